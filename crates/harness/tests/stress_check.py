#!/usr/bin/env python3
"""Runs the stress fixture (stress_fixture.cpp, whose parameters are mirrored below) with the
given harness arguments and checks its report: every test reported exactly once with the right
outcome, the counts, captured output never mixed between tests, the thread limit reached exactly
(the fixture's tests fail on one thread too many or too few), and the exit status."""

import os
import re
import subprocess
import sys

from report_check import Check

# The same as in stress_fixture.cpp.
TEST_COUNT = 3000
FAIL_EVERY, PRINT_EVERY, IGNORE_EVERY = 7, 11, 101
MEGABYTE_TEST, PRINTED_LINES, MEGABYTE_LINES = 1234, 20, 16384


def name(index):
    return f"stress_{index:04d}"


def expected_outcome(index):
    if index % IGNORE_EVERY == 0:
        return "ignored"
    return "FAILED" if index % FAIL_EVERY == 3 else "ok"


def main():
    binary, arguments = sys.argv[1], sys.argv[2:]
    limit = 1
    for i, argument in enumerate(arguments):
        if argument == "--test-threads":
            limit = int(arguments[i + 1])
            break
    else:
        limit = os.cpu_count() or 1
    environment = dict(os.environ, STRESS_THREAD_LIMIT=str(limit))
    run = subprocess.run([binary, "--show-output", *arguments], env=environment, capture_output=True, check=False)
    out = run.stdout.decode()
    check = Check()
    expect = check.expect

    expect(run.returncode == 101, f"exit status {run.returncode}, expected 101")
    expect(run.stderr == b"", f"stderr not empty: {run.stderr[:500]!r}")
    expect(out.startswith(f"running {TEST_COUNT} tests\n"), "no 'running' line")

    results = re.findall(r"^test (stress_\d{4}) \.\.\. (ok|FAILED|ignored)$", out, re.MULTILINE)
    seen = {}
    for test, outcome in results:
        expect(test not in seen, f"{test} reported twice")
        seen[test] = outcome
    for index in range(TEST_COUNT):
        got = seen.get(name(index))
        expect(got == expected_outcome(index), f"{name(index)}: {got}, expected {expected_outcome(index)}")

    outcomes = [expected_outcome(i) for i in range(TEST_COUNT)]
    summary = (f"test result: FAILED. {outcomes.count('ok')} passed; {outcomes.count('FAILED')} failed; "
               f"{outcomes.count('ignored')} ignored; 0 measured; 0 filtered out; finished in ")
    expect(summary in out, f"summary line missing: {summary}")

    # Captured output: each section holds only lines of its own test, and all of them.
    sections = re.split(r"^---- (stress_\d{4}) stdout ----$", out, flags=re.MULTILINE)
    captured = {}
    for test, body in zip(sections[1::2], sections[2::2]):
        body = re.split(r"^(?:successes|failures):$", body, maxsplit=1, flags=re.MULTILINE)[0]
        expect(test not in captured, f"{test} has two output sections")
        captured[test] = body
        foreign = set(re.findall(r"stress_\d{4}", body)) - {test}
        expect(not foreign, f"{test}'s output holds lines of {sorted(foreign)[:3]}")
    for index in range(TEST_COUNT):
        body = captured.get(name(index), "")
        if index % IGNORE_EVERY == 0:
            continue
        if index % PRINT_EVERY == PRINT_EVERY // 2:
            lines = [f"{name(index)} line {line}" for line in range(PRINTED_LINES)]
            expect(all(line in body for line in lines), f"{name(index)} lost printed lines")
        if index == MEGABYTE_TEST:
            expect(body.count(name(index) + ".") == MEGABYTE_LINES, f"{name(index)} lost part of its megabyte")
        if index % FAIL_EVERY == 3:
            expect(f"thread '{name(index)}' failed at " in body and f"  left: {index}\n right: {index + 1}" in body,
                   f"{name(index)} lacks its failure report")

    return check.finish(f"stress run of {binary} {' '.join(arguments)} with thread limit {limit}")


if __name__ == "__main__":
    sys.exit(main())
