#!/usr/bin/env python3
"""Checks from outside what a test author uses to debug a failure, on debugging_fixture:

- --fail-fast: after the first failed test no other starts, the running one finishes, and the
  rest are reported as not run, with counts that add up, in the pretty, JSON, JUnit and TAP
  reports, on threads and with --isolate, on one thread and on two, and with --retries, where a
  test that fails after the first failure is reported at once, with no retry;
- the failure block in the order of events: each failure a test goes on after sits in its output
  where it happened, a fatal one after what the unwinding printed, in every run mode, and an
  early end's account after them, each once;
- --break: under `gdb -batch` (where gdb is installed) a failed check stops in on_failure, with the
  check and the test's body, named by the test, in the backtrace, and the run goes on after
  `continue`; without a debugger it says so on one line and reports exactly as without it.

Usage: debugging_check.py FIXTURE [--schema JUNIT_XSD] [--sanitized]"""

import argparse
import json
import os
import re
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree

from report_check import Check, test_environment

FAILED = 101
WAITS = "debugging_a_waits_for_the_failure"
STEPS = "debugging_b_fails_in_steps"
PASSES = "debugging_c_passes"
FAILS = "debugging_d_fails"
ALL = [WAITS, STEPS, PASSES, FAILS]
NOT_RUN = [PASSES, FAILS]
EXITS = "debugging_exits_after_going_on"
NOT_RUN_MESSAGE = "not run: the run ended early"
SOURCE = "crates/harness/tests/debugging_fixture.cpp"
LOCATION = re.escape(SOURCE) + r":\d+:\d+"


def run(fixture, arguments, env=None, merged=False):
    """Exit status, standard output and standard error (merged into the output when asked)."""
    result = subprocess.run([fixture, *arguments], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                            env=test_environment(env), check=False, timeout=120)
    return (result.returncode, result.stdout.decode("utf-8", "replace"),
            "" if merged else result.stderr.decode("utf-8", "replace"))


def step_block_pattern(first_line_only=False):
    """What debugging_b_fails_in_steps shows, in the order it happened."""
    header = r"thread 'debugging_b_fails_in_steps' failed at " + LOCATION + r":\n"
    lines = [
        r"first print\n",
        header + r"assertion `left == right` failed\n  left: 2\n right: 3\n",
        r"second print, not ended by a newline\n",
        header + r"assertion failed: the second failure\n",
        r"third print, on standard error\n",
        r"released while the fatal failure leaves the test\n",
        header + r"assertion `left == right` failed\n  left: \"fatal\"\n right: \"failure\"\n",
    ]
    return "".join(lines[:1] if first_line_only else lines)


EXIT_BLOCK = re.compile(r"\n---- debugging_exits_after_going_on stdout ----\nbefore the failure\n"
                        r"thread 'debugging_exits_after_going_on' failed at " + LOCATION +
                        r":\nassertion `left == right` failed\n  left: 1\n right: 2\nbefore exit, not ended by a newline\n"
                        r"thread 'debugging_exits_after_going_on' failed:\ncalled exit\(0\)\n\n")


def check_fail_fast(check, fixture, schema, scratch):
    """Every format, both run modes, one thread and two (where a running test must finish)."""
    setups = {
        "one_thread": (["--test-threads", "1"], False),
        "two_threads": (["--test-threads", "2"], True),
        "one_thread_retried": (["--test-threads", "1", "--retries", "1"], False),
    }
    for mode in (["--isolate"], []):
        for setup, (arguments, with_marker) in setups.items():
            for report_format in ("pretty", "json", "junit", "tap"):
                what = f"fail-fast {' '.join(mode) or 'threads'} {setup} {report_format}"
                env = {}
                if with_marker:
                    env["DEBUGGING_MARKER"] = os.path.join(scratch, f"marker-{len(os.listdir(scratch))}")
                code, out, _ = run(fixture, ["--fail-fast", "--exact", *mode, *arguments, "--format", report_format,
                                             *ALL], env)
                check.expect(code == FAILED, f"{what}: exit status {code}")
                tries = 2 if "--retries" in arguments else 1
                CHECKERS[report_format](check, what, out, tries, schema, scratch)


def check_fail_fast_retries_no_more(check, fixture, scratch):
    """With --fail-fast and --retries, a test that fails after another test's failure is reported
    at once with its one try, never held for a retry: the tests take turns by the run's log (a
    failure, then the waiter's failure, then a pass that waits for the waiter's result line)."""
    for mode in (["--isolate"], []):
        what = f"fail-fast retries {' '.join(mode) or 'threads'}"
        log = os.path.join(scratch, f"turns-{len(mode)}.log")
        code, out, _ = run(fixture, ["--fail-fast", "--retries", "1", "--test-threads", "3", "--logfile", log,
                                     "--exact", *mode, WAITS, STEPS, PASSES], {"DEBUGGING_LOG": log})
        results = [line for line in out.splitlines() if line.startswith("test ")]
        wanted = [f"test {STEPS} ... FAILED (failed all 2 tries)", f"test {WAITS} ... FAILED", f"test {PASSES} ... ok"]
        check.expect(code == FAILED and results[:3] == wanted, f"{what}: status {code}, {results}")


def check_pretty(check, what, out, tries, _schema, _scratch):
    lines = out.splitlines()
    check.expect("test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 1 filtered out; finished in "
                 in "\n".join(lines), f"{what}: summary in\n{out}")
    check.expect(f"2 tests did not run: {PASSES}, {FAILS}" in lines, f"{what}: not-run line in\n{out}")
    check.expect(f"test {WAITS} ... ok" in lines, f"{what}: the running test finished\n{out}")
    verdict = f"test {STEPS} ... FAILED" + (f" (failed all {tries} tries)" if tries > 1 else "")
    check.expect(verdict in lines, f"{what}: {verdict!r} in\n{out}")
    check.expect(not any(line.startswith((f"test {PASSES} ", f"test {FAILS} ")) for line in lines),
                 f"{what}: a test started after the failure\n{out}")


def check_json(check, what, out, _tries, _schema, _scratch):
    events = [json.loads(line) for line in out.splitlines()]
    started = [event["name"] for event in events if event.get("event") == "started" and event["type"] == "test"]
    not_run = [event["name"] for event in events if event.get("event") == "not_run"]
    check.expect(sorted(started) == [WAITS, STEPS], f"{what}: started {started}")
    check.expect(not_run == NOT_RUN, f"{what}: not run {not_run}")
    suite = events[-1]
    check.expect({key: suite.get(key) for key in ("event", "passed", "failed", "ignored", "not_run")} ==
                 {"event": "failed", "passed": 1, "failed": 1, "ignored": 0, "not_run": 2}, f"{what}: suite {suite}")


def check_junit(check, what, out, _tries, schema, scratch):
    root = ElementTree.fromstring(out.encode())
    check.expect((root.get("tests"), root.get("failures"), root.get("skipped")) == ("4", "1", "2"),
                 f"{what}: counts {root.attrib}")
    skipped = {case.get("name"): case.find("skipped").get("message") for case in root.iter("testcase")
               if case.find("skipped") is not None}
    check.expect(skipped == {name: NOT_RUN_MESSAGE for name in NOT_RUN}, f"{what}: skipped {skipped}")
    if schema:
        document = os.path.join(scratch, "report.xml")
        with open(document, "w", encoding="utf-8") as file:
            file.write(out)
        result = subprocess.run(["xmllint", "--noout", "--schema", schema, document], capture_output=True, check=False)
        check.expect(result.returncode == 0, f"{what}: not valid against the schema: {result.stderr!r}")


def check_tap(check, what, out, _tries, _schema, _scratch):
    lines = out.splitlines()
    results = [line for line in lines if line.startswith(("ok ", "not ok "))]
    check.expect(lines[:2] == ["TAP version 13", "1..4"], f"{what}: plan {lines[:2]}")
    check.expect(results[2:] == [f"ok 3 - {PASSES} # SKIP {NOT_RUN_MESSAGE}", f"ok 4 - {FAILS} # SKIP {NOT_RUN_MESSAGE}"],
                 f"{what}: test lines {results}")
    check.expect(sorted(results[:2]) == sorted([f"ok 1 - {WAITS}", f"not ok 2 - {STEPS}"]) or
                 sorted(results[:2]) == sorted([f"ok 2 - {WAITS}", f"not ok 1 - {STEPS}"]), f"{what}: {results}")
    check.expect(not any(line.startswith("Bail out!") for line in lines), f"{what}: a bail-out\n{out}")


CHECKERS = {"pretty": check_pretty, "json": check_json, "junit": check_junit, "tap": check_tap}


def check_order(check, fixture):
    """The block of the test that fails in steps, captured (on threads and isolated) and not."""
    block = re.compile(r"\n---- debugging_b_fails_in_steps stdout ----\n" + step_block_pattern() + r"\n")
    for mode in ([], ["--isolate"]):
        code, out, _ = run(fixture, ["--exact", STEPS, *mode])
        check.expect(code == FAILED and block.search(out), f"order {mode}: exit status {code}, block in\n{out}")
        code, out, _ = run(fixture, ["--exact", STEPS, "--format", "json", *mode])
        finished = [event for event in map(json.loads, out.splitlines())
                    if event["type"] == "test" and event.get("event") == "failed"]
        check.expect(len(finished) == 1 and re.fullmatch(step_block_pattern(), finished[0].get("stdout", "")),
                     f"order {mode} json: {finished}")
        # An early end after a failure shown at once: the failure once, then how the run ended.
        code, out, _ = run(fixture, ["--exact", EXITS, *mode])
        check.expect(code == FAILED and re.search(EXIT_BLOCK, out), f"order {mode} early end: {code}, block in\n{out}")
        # Without capture, what the test writes and its reports reach the console as they happen.
        code, out, _ = run(fixture, ["--exact", STEPS, "--nocapture", *mode], merged=True)
        check.expect(code == FAILED and re.search(step_block_pattern(), out),
                     f"order {mode} --nocapture: exit status {code}, output\n{out}")


def check_help(check, fixture):
    code, out, _ = run(fixture, ["--help"])
    lines = out.splitlines()
    for line in ("      --fail-fast           Start no test after one fails; those not started are reported as not run",
                 "      --break               Stop in an attached debugger at each failed check; without one, a note"):
        check.expect(code == 0 and line in lines, f"--help: {line!r} missing from\n{out}")


def check_break_without_debugger(check, fixture):
    code, out, err = run(fixture, ["--exact", STEPS, "--break"])
    plain_code, plain_out, _ = run(fixture, ["--exact", STEPS])
    check.expect(err.splitlines() == ["note: --break: no debugger is attached, so a failed check is reported as usual "
                                      "and the run goes on"], f"--break without a debugger: stderr {err!r}")
    check.expect((code, re.sub(r"finished in \S+", "", out)) == (plain_code, re.sub(r"finished in \S+", "", plain_out)),
                 f"--break without a debugger: {code}\n{out}\nagainst {plain_code}\n{plain_out}")
    code, out, err = run(fixture, ["--break", "--isolate"])
    check.expect((code, out, err) == (FAILED, "", "error: options '--break' and '--isolate' exclude each other\n"),
                 f"--break --isolate: {code} {out!r} {err!r}")


def check_break_under_gdb(check, fixture):
    gdb = shutil.which("gdb")
    if gdb is None:
        print("debugging: gdb is not installed; the --break check under a debugger is left out")
        return
    # Stop at the first failure, read the backtrace (locals too), then let the run go on to its end.
    commands = ["set pagination off", "set print frame-arguments scalars", "run", "bt", "bt full",
                "delete", "continue", "continue", "continue"]
    arguments = [gdb, "-nx", "-batch", *[part for command in commands for part in ("-ex", command)],
                 "--args", fixture, "--exact", STEPS, "--break", "--test-threads", "1"]
    result = subprocess.run(arguments, capture_output=True, env=test_environment(), check=False, timeout=120)
    out = result.stdout.decode("utf-8", "replace")
    frames = [line for line in out.splitlines() if re.match(r"#\d+ ", line)]
    check.expect(bool(frames) and re.match(r"#0 .*service::harness::on_failure \(report=0x[0-9a-f]+ \"thread "
                                           r"'debugging_b_fails_in_steps' failed at " + LOCATION, frames[0]),
                 f"gdb: frame 0 is not on_failure with the report:\n{out}")
    body = [line for line in frames if "service_test_" in line and SOURCE in line]
    check.expect(any(re.search(r"expect_eq<int, int> ", line) for line in frames),
                 f"gdb: the check's frame is missing:\n{out}")
    check.expect(bool(body), f"gdb: the test's body is missing:\n{out}")
    # The name: the body's argument where the compiler kept it, and always a variable of the entry's frame.
    check.expect(re.search(r'\n\s+service_test_name = 0x[0-9a-f]+ "debugging_b_fails_in_steps"\n', out) is not None,
                 f"gdb: the test's name is not in the backtrace:\n{out}")
    check.expect(out.count("received signal SIGTRAP") == 3, f"gdb: not one stop per failed check:\n{out}")
    check.expect(re.search(r"\[Inferior 1 \(process \d+\) exited with code 0145\]", out) is not None,
                 f"gdb: the run did not go on to its end with status 101:\n{out}")
    # Not captured, each failure reaches the terminal as it happens, and the stop does not repeat it.
    result = subprocess.run([*arguments, "--nocapture"], capture_output=True, env=test_environment(), check=False,
                            timeout=120)
    both = result.stdout.decode("utf-8", "replace") + result.stderr.decode("utf-8", "replace")
    headers = len(re.findall(f"^thread '{STEPS}' failed at ", both, re.MULTILINE))  # not gdb's frames
    check.expect(headers == 3 and both.count("received signal SIGTRAP") == 3,
                 f"gdb --nocapture: {headers} failure headers for 3 failures, each at its stop:\n{both}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture")
    parser.add_argument("--schema")
    parser.add_argument("--sanitized", action="store_true")
    arguments = parser.parse_args()
    check = Check()
    with tempfile.TemporaryDirectory() as scratch:
        check_fail_fast(check, arguments.fixture, arguments.schema, scratch)
        check_fail_fast_retries_no_more(check, arguments.fixture, scratch)
    check_order(check, arguments.fixture)
    check_help(check, arguments.fixture)
    check_break_without_debugger(check, arguments.fixture)
    if not arguments.sanitized:  # a sanitizer runtime's own threads and signals are not this check's subject
        check_break_under_gdb(check, arguments.fixture)
    return check.finish("debugging")


if __name__ == "__main__":
    raise SystemExit(main())
