#!/usr/bin/env python3
"""Runs the unowned fixture on two threads and checks that a kept helper's failed check, made
while two tests run, fails the run as a failure outside any test, not one of those tests.

Usage: unowned_check.py UNOWNED_FIXTURE"""

import subprocess
import sys

from report_check import Check, test_environment

FAILED = 101


def main():
    check = Check()
    result = subprocess.run([sys.argv[1], "--test-threads", "2"], capture_output=True, env=test_environment(),
                            check=False, timeout=60)
    out = result.stdout.decode("utf-8", "replace")
    lines = out.splitlines()
    check.expect(result.returncode == FAILED, f"status {result.returncode}\n{out}")
    for line in ("test unowned_1_keeps_a_failing_helper ... ok", "test unowned_2_runs_beside_the_helper ... ok",
                 "test unowned_3_runs_beside_the_helper ... ok", "failures outside any test:", "  left: 7"):
        check.expect(lines.count(line) == 1, f"the line {line!r} stands {lines.count(line)} times\n{out}")
    return check.finish("unowned")


if __name__ == "__main__":
    raise SystemExit(main())
