#!/usr/bin/env python3
"""Compares the whole report of every way a run can end with its golden file: exit(0) after a
failure, std::terminate from a plain thread, SIGSEGV, abort, --timeout, TEST_TIMEOUT and SIGTERM
from outside, the last two also with --isolate; each in the pretty, JSON, JUnit and TAP formats;
each with the ending's test alone at the default thread count (as a discovered CTest entry runs it)
and with two more tests on two threads (with --isolate: on one thread, where they never start). Every report is also parsed: JSON line by line, JUnit as XML, TAP by its plan and test
lines, with counts that add up.

Usage: ending_check.py FAULT_FIXTURE GOLDEN_DIR MASKS [--schema JUNIT_XSD] [--sanitized] [--update] [--group ENDING]
With --group, only one ending's reports are checked (--list-groups names the endings). With --update (or SERVICE_UPDATE_GOLDENS=1 in the environment) the golden files are rewritten
from this run instead; review the difference before committing it."""

import argparse
import concurrent.futures
import difflib
import json
import os
import re
import signal
import subprocess
import time
import xml.etree.ElementTree as ElementTree

from report_check import run_groups, test_environment

FAILED = 101

# name: (test, extra arguments, extra environment, expected status, whether a sanitizer takes it over)
ENDINGS = {
    "exit_after_failure": ("ending_a_exits_after_a_failure", [], {}, FAILED, False),
    "terminate_from_plain_thread": ("ending_a_terminates_from_a_plain_thread", [], {}, FAILED, False),
    "sigsegv": ("ending_a_writes_through_null", [], {}, FAILED, True),
    "abort": ("ending_a_aborts", [], {}, FAILED, True),
    "timeout": ("ending_a_hangs", ["--timeout", "1"], {}, FAILED, False),
    "test_timeout": ("ending_a_hangs", [], {"TEST_TIMEOUT": "2"}, FAILED, False),
    # Under ThreadSanitizer a process-directed signal may land on the runtime's own thread and
    # wait there: the sanitizer builds leave outside signals to the ordinary builds.
    "sigterm": ("ending_a_hangs", [], {}, -signal.SIGTERM, True),
    # With --isolate the parent's own run loop ends these runs, and closes the reports itself. Its
    # budget leaves a sanitized child on a busy machine time to start and say it hangs.
    "test_timeout_isolated": ("ending_a_hangs", ["--isolate"], {"TEST_TIMEOUT": "4"}, FAILED, False),
    "sigterm_isolated": ("ending_a_hangs", ["--isolate"], {}, -signal.SIGTERM, True),
}
OTHERS = ["ending_b_fails", "ending_c_passes"]
FORMATS = {"pretty": "txt", "json": "json", "junit": "xml", "tap": "tap"}


def read_masks(path):
    masks = []
    with open(path, encoding="utf-8") as file:
        for line in file.read().splitlines():
            if line and not line.startswith("#"):
                pattern, replacement = line.split("\t", 1)
                masks.append((re.compile(pattern), replacement))
    return masks


def masked(text, masks):
    for pattern, replacement in masks:
        text = pattern.sub(replacement, text)
    return text


def compare_with_golden(check, golden, name, text, update):
    """Expects `text` to be the golden file's; with `update`, writes it there instead."""
    if update:
        with open(golden, "w", encoding="utf-8") as file:
            file.write(text)
        return
    try:
        with open(golden, encoding="utf-8") as file:
            expected = file.read()
    except FileNotFoundError:
        expected = ""
    difference = "".join(difflib.unified_diff(expected.splitlines(True), text.splitlines(True), golden, "this run"))
    check.expect(not difference, f"{name}: differs from its golden file\n{difference}")


def terminate_when_ready(process, ready):
    """Sends SIGTERM once the fixture's hanging test has written `ready` (or ended, or 30 s passed)."""
    deadline = time.monotonic() + 30
    while not os.path.exists(ready) and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.005)
    process.send_signal(signal.SIGTERM)


def run_case(fixture, scratch, arguments, env, terminate):
    environment = test_environment(env, ends_early=True)
    ready = os.path.join(scratch, "ready")
    if os.path.exists(ready):
        os.remove(ready)
    if terminate:
        environment["FAULT_READY_FILE"] = ready
    out_path = os.path.join(scratch, "stdout")
    with open(out_path, "wb") as out:
        process = subprocess.Popen([fixture, *arguments], stdout=out, stderr=subprocess.DEVNULL, env=environment)
        if terminate:
            terminate_when_ready(process, ready)
        process.wait(timeout=60)
    with open(out_path, "rb") as out:
        return process.returncode, out.read().decode("utf-8", "replace")


def check_parsed(check, what, report_format, text, selected, schema, scratch):
    """The report parses, and its counts cover every selected test."""
    if report_format == "json":
        try:
            events = [json.loads(line) for line in text.splitlines()]
        except json.JSONDecodeError as error:
            check.expect(False, f"{what}: not JSON lines ({error})")
            return
        suite = events[-1] if events else {}
        total = sum(suite.get(key, 0) for key in ("passed", "failed", "ignored", "not_run"))
        check.expect(suite.get("type") == "suite" and total == selected, f"{what}: the suite's counts {suite}")
    elif report_format == "tap":
        lines = text.splitlines()
        plan = lines[1] if len(lines) > 1 else ""
        numbers = [int(line.split()[2 if line.startswith("not ") else 1]) for line in lines
                   if line.startswith(("ok ", "not ok "))]
        check.expect(lines[:1] == ["TAP version 13"] and plan == f"1..{selected}" and
                     numbers == list(range(1, selected + 1)), f"{what}: plan {plan!r}, test lines {numbers}")
    elif report_format == "junit":
        try:
            root = ElementTree.fromstring(text.encode())
        except ElementTree.ParseError as error:
            check.expect(False, f"{what}: not XML ({error})")
            return
        check.expect(root.get("tests") == str(selected) and len(root.findall(".//testcase")) == selected,
                     f"{what}: tests={root.get('tests')}, {len(root.findall('.//testcase'))} cases")
        if schema:
            document = os.path.join(scratch, "report.xml")
            with open(document, "w", encoding="utf-8") as file:
                file.write(text)
            result = subprocess.run(["xmllint", "--noout", "--schema", schema, document], capture_output=True,
                                    check=False)
            check.expect(result.returncode == 0, f"{what}: not valid against the schema: {result.stderr!r}")


def cases(ending):
    """Every (setup, format) of `ending` to run, with its arguments, environment and expected status."""
    test, extra, env, status, _ = ENDINGS[ending]
    isolated = "--isolate" in extra
    setups = {"alone": (["--exact", test], {}, 1)}
    if not isolated:  # the ending waits for the others within its own process
        setups["three_on_two_threads"] = (["--exact", "--test-threads", "2", test, *OTHERS],
                                          {"FAULT_WAIT_FOR_OTHERS": "1"}, 3)
    if ending == "exit_after_failure" or isolated:  # the tests after it never start
        setups["three_on_one_thread"] = (["--exact", "--test-threads", "1", test, *OTHERS], {}, 3)
    for setup, (setup_arguments, setup_env, selected) in setups.items():
        for report_format, extension in FORMATS.items():
            yield (f"{ending}.{setup}.{extension}", [*setup_arguments, *extra, "--format", report_format],
                   {**env, **setup_env}, status, status == -signal.SIGTERM, report_format, selected)


def check_ending(arguments, check, scratch, ending):
    """Every report of `ending`, its cases all run at once (most of them wait on a deadline)."""
    update = arguments.update or os.environ.get("SERVICE_UPDATE_GOLDENS") == "1"
    masks = read_masks(arguments.masks)

    def one(case, scratch):
        golden_name, case_arguments, env, status, terminate, report_format, selected = case
        os.makedirs(scratch)
        code, text = run_case(arguments.fixture, scratch, case_arguments, env, terminate)
        check.expect(code == status, f"{golden_name}: ended with {code}, expected {status}")
        check_parsed(check, golden_name, report_format, text, selected, arguments.schema, scratch)
        text = masked(text, masks)
        compare_with_golden(check, os.path.join(arguments.golden_dir, golden_name), golden_name, text, update)

    every_case = list(cases(ending))
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(every_case)) as pool:
        futures = [pool.submit(one, case, os.path.join(scratch, f"{ending}.{number}"))
                   for number, case in enumerate(every_case)]
        for future in futures:
            future.result()


# One group per ending, each left out of the sanitizer builds where their runtime takes it over.
GROUPS = {ending: (lambda a, check, scratch, ending=ending: check_ending(a, check, scratch, ending), not sanitizer_takes_it)
          for ending, (_, _, _, _, sanitizer_takes_it) in ENDINGS.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture")
    parser.add_argument("golden_dir")
    parser.add_argument("masks")
    parser.add_argument("--schema")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--update", action="store_true")
    return run_groups("endings", parser, GROUPS)


if __name__ == "__main__":
    raise SystemExit(main())
