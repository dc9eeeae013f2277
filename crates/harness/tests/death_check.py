#!/usr/bin/env python3
"""Runs the death fixture on threads and with --isolate and reads each test's JSON event: the
death statements that hold pass, and each one that does not fails its test with a report saying
how the child ended (an exit status, a signal, a callable that returned or threw, a statement the
child never reached) and the end of the child's standard error, line for line. Afterwards the
run's temporary base is empty and no child is left running.

Usage: death_check.py DEATH_FIXTURE [--sanitized]
(--sanitized leaves out the fault, which a sanitizer runtime reports itself)."""

import argparse
import json
import os
import subprocess
import tempfile

from report_check import Check, left_running, still_left_running, test_environment

FAILED = 101
FIXTURE_FILE = "crates/harness/tests/death_fixture.cpp"
# What death_shows_the_end_of_much_output writes, and the end of it its report shows: at most
# 4096 bytes, from the first whole line among them.
MANY_LINES = "".join(f"line {number}\n" for number in range(20000)) + "the end\n"
SHOWN_LINES = MANY_LINES[-4096:].split("\n", 1)[1]

PASSING = [
    "death_exits_with_a_status",
    "death_aborts",
    "death_by_the_harnesss_own_signals_and_hooks",
    "death_by_a_signal_its_thread_blocked",
    "death_callable_leaves_a_process",
    "death_statements_count_in_order",
    "death_sees_the_tests_own_files",
    "death_rows/one",
    "death_rows/two",
    "death_rows/largest",
    "death_finds_the_pattern_after_much_output",
    "death_on_a_thread_of_the_test",
    "death_quoted_statements",
]
FAULT = "death_faults"
HANGS = "death_callable_hangs"

# Each failing test's report, after its header line: one entry a failed statement.
FAILING = {
    "death_exits_with_another_status": [
        "death statement 1: expected the child to exit with status 3, but it exited with status 2",
        "  stderr (17 bytes):",
        "    usage: tool FILE",
    ],
    "death_by_another_signal": [
        "death statement 1: expected the child to be killed by signal SIGABRT, but it was killed by signal SIGTERM: "
        "the parser aborts",
        "  stderr: (empty)",
    ],
    "death_exits_where_a_signal_was_expected": [
        "death statement 1: expected the child to be killed by signal SIGABRT, but it exited with status 1",
        "  stderr: (empty)",
    ],
    "death_without_the_pattern": [
        'death statement 1: expected the child to exit with status 3 and its stderr to match "bad input", but its '
        "stderr has no match for the pattern",
        "  stderr (24 bytes):",
        "    something else",
        "    entirely",
    ],
    # What the test wrote before the statement, and what the callable printed, are not the child's stderr.
    "death_shows_only_the_callables_stderr": [
        "death statement 1: expected the child to exit with status 5, but it exited with status 4",
        "  stderr (24 bytes):",
        "    written by the callable",
    ],
    "death_shows_the_end_of_much_output": [
        "death statement 1: expected the child to exit with status 5, but it exited with status 4",
        f"  stderr (the last {len(SHOWN_LINES)} of {len(MANY_LINES)} bytes):",
        *("    " + line for line in SHOWN_LINES.splitlines()),
    ],
    "death_callable_returns": [
        "death statement 1: expected the child to be killed by signal SIGABRT, but the callable returned: the child "
        "did not die",
        "  stderr (12 bytes):",
        "    still alive",
    ],
    "death_callable_returns_with_its_file_on_the_record_descriptor": [
        "death statement 1: expected the child to exit with status 0, but the callable returned: the child did not die",
        "  stderr: (empty)",
    ],
    "death_callable_throws": [
        "death statement 1: expected the child to exit with status 1, but the callable threw std::runtime_error: no "
        "such key: the child did not die",
        "  stderr: (empty)",
    ],
    "death_statement_not_reached_in_the_child": [
        "death statement 1: expected the child to exit with status 1, but the child's run of the test ended before "
        "it reached the statement, which it must reach as the parent did",
        "  in the child the test failed:",
        "    thread 'death_statement_not_reached_in_the_child' failed at " + FIXTURE_FILE + ":LINE",
        "    assertion failed: the first process to run this test",
        "  stderr: (empty)",
    ],
    "death_predictions_that_never_hold": [
        "death statement 1: exited_with(256) can never hold: an exit status is 0 to 255",
        "death statement 2: killed_by(0) can never hold: no signal has that number",
        'death statement 3: the pattern "(unclosed" is not an extended regular expression: Unmatched ( or \\(',
    ],
    "death_quoted_statements_that_do_not_hold": [
        "death statement `std::exit(0)`: exited_with(256) can never hold: an exit status is 0 to 255",
        'death statement `complain_and_exit("usage: tool FILE\\n", 2)`: expected the child to exit with status 1, '
        "but it exited with status 2",
        "  stderr (17 bytes):",
        "    usage: tool FILE",
        "death statement `std::raise(SIGTERM)`: expected the child to be killed by signal SIGABRT, but it was killed "
        "by signal SIGTERM: the parser aborts",
        "  stderr: (empty)",
    ],
    "death_statements_do_not_nest": [
        "death statement 1: expected the child to exit with status 0, but it exited with status 101",
        "  stderr (111 bytes):",
        "    error: death statement 2 was reached while the callable of death statement 1 ran; death statements do "
        "not nest",
    ],
}

# What a test printed around its statements, as its output shows it.
OUTPUT = {
    "death_callable_returns": "the statement gave false",  # expect_exit said it did not hold
    "death_shows_only_the_callables_stderr": "printed before the statement",
}
NOT_IN_OUTPUT = {
    "death_callable_throws": "not reached: check_exit ends the test",
    "death_quoted_statements_that_do_not_hold": "not reached: SERVICE_CHECK_EXIT ends the test",
}

MODES = {"threads": ["--test-threads", "4"], "isolated": ["--isolate", "--test-threads", "4"]}


def fixture_environment(base, mark, own):
    return test_environment({"TEST_TMPDIR": base, "DEATH_FIXTURE_MARK": mark, "DEATH_FIXTURE_OWN_FILE": own})


def report_lines(name, failure):
    """The report's lines with each failure header dropped (checked here) and each position in
    a quoted header masked."""
    lines = []
    header = f"thread '{name}' failed at {FIXTURE_FILE}:"
    for line in failure.splitlines():
        if line.startswith(header):
            continue
        quoted = "    " + header
        if line.startswith(quoted):
            line = quoted + "LINE"
        lines.append(line)
    return lines


def check_mode(check, fixture, mode, sanitized, scratch):
    base = tempfile.mkdtemp(dir=scratch)
    mark = os.path.join(scratch, f"{mode}.mark")
    own = os.path.join(scratch, f"{mode}.own")
    skips = ["--skip", HANGS] + (["--skip", FAULT] if sanitized else [])
    result = subprocess.run([fixture, *MODES[mode], *skips, "--format", "json"], capture_output=True,
                            env=fixture_environment(base, mark, own), check=False, timeout=120)
    check.expect(result.returncode == FAILED, f"{mode}: exit status {result.returncode}: {result.stderr[-2000:]!r}")
    try:
        events = [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()]
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        check.expect(False, f"{mode}: not JSON lines ({error}): {result.stdout[-2000:]!r}")
        return
    finished = {e["name"]: e for e in events if e.get("type") == "test" and e["event"] != "started"}
    for name in PASSING + ([] if sanitized else [FAULT]):
        event = finished.get(name, {})
        check.expect(event.get("event") == "ok", f"{mode}: {name} did not pass: {event}")
    for name, expected in FAILING.items():
        event = finished.get(name, {})
        check.expect(event.get("event") == "failed", f"{mode}: {name} did not fail: {event}")
        failure = event.get("failure", "")
        check.expect(failure.startswith(f"thread '{name}' failed at {FIXTURE_FILE}:"),
                     f"{mode}: {name}: the report's header\n{failure}")
        got = report_lines(name, failure)
        check.expect(got == expected, f"{mode}: {name}: the report\n" + "\n".join(got)[:3000])
    for name, line in OUTPUT.items():
        output = finished.get(name, {}).get("stdout", "")
        check.expect(line in output.splitlines(), f"{mode}: {name}: no line {line!r} in its output\n{output}")
    for name, text in NOT_IN_OUTPUT.items():
        output = finished.get(name, {}).get("stdout", "")
        check.expect(text not in output, f"{mode}: {name}: {text!r} in its output\n{output}")
    suite = events[-1] if events else {}
    passed = len(PASSING) + (0 if sanitized else 1)
    check.expect((suite.get("passed"), suite.get("failed")) == (passed, len(FAILING)),
                 f"{mode}: the counts {suite}")
    with open(own, "rb") as file:
        check.expect(file.read() == b"mine", f"{mode}: the record landed in the callable's own file")
    # Each child's temporary base went with it, and every test that passed left its directory.
    left = os.listdir(base)
    check.expect(not left, f"{mode}: left in the temporary base: {left}")
    left = left_running()
    check.expect(not left, f"{mode}: processes left running: {left}")

    # A callable that never ends: the test times out, and its child ends with it.
    result = subprocess.run([fixture, *MODES[mode], "--exact", HANGS, "--timeout", "1"], capture_output=True,
                            env=fixture_environment(base, mark, own), check=False, timeout=60)
    out = result.stdout.decode("utf-8", "replace")
    check.expect(result.returncode == FAILED and f"test {HANGS} ... FAILED" in out.splitlines() and
                 "timed out after 1s" in out.splitlines(),
                 f"{mode}: the hanging callable: status {result.returncode}\n{out}")
    left = still_left_running()  # a child ends by the signal its parent's end sends it
    check.expect(not left, f"{mode}: left running after a timeout: {left}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture")
    parser.add_argument("--sanitized", action="store_true")
    arguments = parser.parse_args()
    check = Check()
    with tempfile.TemporaryDirectory() as scratch:
        for mode in MODES:
            check_mode(check, arguments.fixture, mode, arguments.sanitized, scratch)
    return check.finish("death statements")


if __name__ == "__main__":
    raise SystemExit(main())
