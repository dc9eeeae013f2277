#!/usr/bin/env python3
"""A project's own report format, reporter_fixture.cpp's `events`, run to every kind of end on
threads and with --isolate; its whole report on standard output is compared with a golden file.
On threads a crash, exit(0) or an outside signal leaves the reporter with what it was told before;
with --isolate every started test ends and the run end says how the run ended. The rest: what
tests print never reaches the report, --logfile gets the same report, a hook that throws fails the
run, a name already taken or no format name stops it, and --format, its error and --help know the
user's name.

Usage: reporter_check.py FIXTURE GOLDEN_DIR MASKS CLASH_FIXTURE... [--sanitized] [--update] [--group GROUP]
Each CLASH_FIXTURE is the fixture built to register a second name, one per row of CLASHES.
With --update (or SERVICE_UPDATE_GOLDENS=1) the golden files are rewritten from this run."""

import argparse
import concurrent.futures
import os
import re
import signal
import subprocess

from ending_check import compare_with_golden, masked, read_masks, terminate_when_ready
from report_check import run_groups, test_environment

FAILED = 101
A, B, C, W = "reporter_a_passes", "reporter_b_fails", "reporter_c_ignored", "reporter_c_writes_to_standard_output"
CRASH, EXIT, HANG, E = "reporter_d_crashes", "reporter_d_exits", "reporter_d_hangs", "reporter_e_passes_after_the_end"
BUDGET = {"TEST_TIMEOUT": "3"}
# Leaves a sanitized child on a busy machine time to start and say it hangs.
BUDGET_ISOLATED = {"TEST_TIMEOUT": "4"}
# A clash fixture's case (its name after this prefix): the error line its second registration
# stops the run with, its positions as <line>.
CLASH_PREFIX = "harness_reporter_clash_"
SITE = "crates/harness/tests/reporter_fixture.cpp:<line>"
CLASHES = {
    "built_in": f"the reporter 'tap' registered at {SITE} is the name of a built-in format",
    "twice": f"the reporter 'events' is registered twice, at {SITE} and at {SITE}",
    "not_a_name": f"the reporter 'two.words' registered at {SITE} is not a format name (letters, digits, '_' and '-')",
    "built_in_case": f"the reporter 'JSON' registered at {SITE} differs only in case from the built-in format 'json'",
    "twice_case": f"the reporter 'Events' registered at {SITE} differs only in case from the reporter 'events' "
                  f"registered at {SITE}",
}

# What a user's report says on standard error when the process ends before the reporter can be told.
EARLY_END_LINE = "error: the run ended early"
TOLD_NOTHING_MORE = "; the report format 'events' was told nothing more\n"
WORKER, THROWS = "reporter_b_fails_on_a_worker", "reporter_b_throws"
LIVES, ROW_THROWS = "reporter_b_death_statement_lives", "reporter_b_row_throws"
# The hanging test's limit, and also the others': long enough for a death statement's child on a
# busy machine or in a sanitizer build.
TIMEOUT = ["--timeout", "3"]

# group: {golden name: (tests and options, environment, status, signalled from outside, in sanitizer
# builds, what standard error must hold once, with {log} for the log file's path)}; each runs on
# one thread, with --format events.
CASES = {
    "threads": {
        "normal": ([A, B, C, E], {}, FAILED, False, True, None),
        "crash": ([A, B, CRASH, E], {}, FAILED, False, False,
                  f"error: the run ended early: test '{CRASH}': signal SIGSEGV{TOLD_NOTHING_MORE}"),
        "exit": ([A, EXIT, E], {}, FAILED, False, True,
                 f"error: the run ended early: test '{EXIT}': called exit(0){TOLD_NOTHING_MORE}"),
        "sigterm": ([A, HANG, E], {}, -signal.SIGTERM, True, False,
                    f"error: the run ended early: stopped by SIGTERM{TOLD_NOTHING_MORE}"),
        "budget": ([A, HANG, E], BUDGET, FAILED, False, True, None),
        "fail_fast": ([A, B, E, "--fail-fast"], {}, FAILED, False, True, None),
    },
    "isolated": {
        "crash_isolated": ([A, B, CRASH, E, "--isolate"], {}, FAILED, False, False, None),
        "exit_isolated": ([A, EXIT, E, "--isolate"], {}, FAILED, False, True, None),
        "sigterm_isolated": ([A, HANG, E, "--isolate"], {}, -signal.SIGTERM, True, False, None),
        "budget_isolated": ([A, HANG, E, "--isolate"], BUDGET_ISOLATED, FAILED, False, True, None),
    },
    "fields": {
        "retries": ([B, "--retries", "1"], {}, FAILED, False, True, None),
        "failure_fields": ([WORKER, THROWS, LIVES, ROW_THROWS, HANG, *TIMEOUT], {}, FAILED, False, True, None),
        "repeat_shown_shuffled": ([A, "--repeat", "3", "--show-output", "--shuffle-seed", "5"], {}, 0, False, True, None),
    },
    "destinations": {
        "nocapture": ([A, W, "--nocapture"], {}, 0, False, True, "output of a passing test\nprintf from a test\n"),
        "nocapture_isolated": ([A, W, "--nocapture", "--isolate"], {}, 0, False, True, "printf from a test\n"),
        "throws": ([A], {"REPORTER_THROW_AT_END": "1"}, FAILED, False, True,
                   "error: the report format 'events' (the console report) failed: the run's end could not be written\n"
                   "error: the report format 'events' (the log file '{log}') failed: the run's end could not be "
                   "written\n"),
        # A check in a hook fails the format; recorded, it would wait for the lock its caller holds.
        "check_fails": ([A], {"REPORTER_CHECK_AT_END": "1"}, FAILED, False, True,
                        "error: the report format 'events' (the console report) failed a check: assertion `left == "
                        "right` failed: nothing passed\n"
                        "error: the report format 'events' (the log file '{log}') failed a check: assertion `left == "
                        "right` failed: nothing passed\n"),
    },
}


def run(binary, scratch, arguments, env, terminate):
    """Status, standard output and standard error of one run; with `terminate`, SIGTERM once the
    hanging test has started."""
    environment = test_environment(env, ends_early=True)
    ready = os.path.join(scratch, "ready")
    environment["FAULT_READY_FILE"] = ready
    with open(os.path.join(scratch, "stdout"), "wb") as out, open(os.path.join(scratch, "stderr"), "wb") as err:
        process = subprocess.Popen([binary, *arguments], stdout=out, stderr=err, env=environment)
        if terminate:
            terminate_when_ready(process, ready)
        process.wait(timeout=60)
    with open(os.path.join(scratch, "stdout"), "rb") as out, open(os.path.join(scratch, "stderr"), "rb") as err:
        return process.returncode, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")


def compare(arguments, check, name, text):
    update = arguments.update or os.environ.get("SERVICE_UPDATE_GOLDENS") == "1"
    compare_with_golden(check, os.path.join(arguments.golden_dir, f"{name}.txt"), name, text, update)


def check_cases(arguments, check, scratch, group):
    masks = read_masks(arguments.masks)

    def one(name, case):
        tests, env, status, terminate, in_sanitizer_builds, stderr = case
        if arguments.sanitized and not in_sanitizer_builds:
            return
        folder = os.path.join(scratch, name)
        os.makedirs(folder)
        logfile = os.path.join(folder, "log")
        code, out, err = run(arguments.fixture, folder,
                             ["--exact", "--test-threads", "1", "--format", "events", "--logfile", logfile, *tests],
                             env, terminate)
        check.expect(code == status, f"{name}: ended with {code}, expected {status}; stderr {err!r}")
        if stderr is not None:
            expected = stderr.replace("{log}", logfile)
            check.expect(err.count(expected) == 1, f"{name}: stderr {err!r} does not hold {expected!r} once")
        if EARLY_END_LINE not in (stderr or ""):
            check.expect(EARLY_END_LINE not in err, f"{name}: stderr {err!r} says the run ended early")
        with open(logfile, encoding="utf-8") as file:
            check.expect(file.read() == out, f"{name}: the log file differs from standard output")
        compare(arguments, check, name, masked(out, masks))

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(CASES[group])) as pool:
        for future in [pool.submit(one, name, case) for name, case in CASES[group].items()]:
            future.result()


def check_names(arguments, check, scratch):
    """The user's name beside the built-in ones: in --help, in the error for an unknown format,
    and refused when it takes a built-in one's."""
    folder = os.path.join(scratch, "names")
    os.makedirs(folder)
    code, out, err = run(arguments.fixture, folder, ["--help"], {}, False)
    check.expect(code == 0 and "Report as pretty, terse, json, junit, tap or events (default: pretty)" in out,
                 f"--help: status {code}, {out!r}")
    code, out, err = run(arguments.fixture, folder, ["--format=xml"], {}, False)
    check.expect((code, out, err) == (FAILED, "", "error: option '--format' expects pretty, terse, json, junit, tap or "
                                                  "events, got 'xml'\n"), f"--format=xml: {code}, {out!r}, {err!r}")
    given = {os.path.basename(path).removeprefix(CLASH_PREFIX): path for path in arguments.clash_fixtures}
    check.expect(sorted(given) == sorted(CLASHES), f"clash fixtures {sorted(given)}, expected {sorted(CLASHES)}")
    for case, path in given.items():
        code, out, err = run(path, folder, ["--format", "events"], {}, False)
        err = re.sub(r"(\.cpp):[0-9]+\b", r"\1:<line>", err)
        check.expect((code, out, err) == (FAILED, "", f"error: {CLASHES.get(case)}\n"), f"{case}: {code}, {out!r}, {err!r}")


GROUPS = {
    **{group: (lambda a, check, scratch, group=group: check_cases(a, check, scratch, group), True) for group in CASES},
    "names": (check_names, True),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture")
    parser.add_argument("golden_dir")
    parser.add_argument("masks")
    parser.add_argument("clash_fixtures", nargs="+")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--update", action="store_true")
    return run_groups("reporter", parser, GROUPS)


if __name__ == "__main__":
    raise SystemExit(main())
