#!/usr/bin/env python3
"""Runs the mock fixture (trompeloeil mocks through the harness's adapter) on one thread, with
--isolate, and in JSON, and compares each whole report with its golden file: every violation is
its own test's failure, at the expectation's position where it has one.

Usage: mock_check.py FIXTURE GOLDEN_DIR MASKS [--update]
With --update (or SERVICE_UPDATE_GOLDENS=1) the golden files are rewritten from this run."""

import argparse
import os
import re
import subprocess

from ending_check import compare_with_golden, masked, read_masks
from report_check import Check, test_environment

FAILED = 101
# trompeloeil names positions in its own account as FILE:LINE.
ACCOUNT_POSITION = (re.compile(r"(mock_fixture\.cpp):[0-9]+"), r"\1:<line>")
# golden name: the options of the run
RUNS = {
    "threads": ["--test-threads", "1"],
    "isolated": ["--isolate", "--test-threads", "1"],
    "json": ["--test-threads", "1", "--format", "json"],
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture")
    parser.add_argument("golden_dir")
    parser.add_argument("masks")
    parser.add_argument("--update", action="store_true")
    arguments = parser.parse_args()
    update = arguments.update or os.environ.get("SERVICE_UPDATE_GOLDENS") == "1"
    masks = [*read_masks(arguments.masks), ACCOUNT_POSITION]
    check = Check()
    for name, options in RUNS.items():
        result = subprocess.run([arguments.fixture, *options], capture_output=True, env=test_environment(),
                                check=False, timeout=60)
        out = masked(result.stdout.decode("utf-8", "replace"), masks)
        check.expect(result.returncode == FAILED, f"{name}: status {result.returncode}\n{out}")
        check.expect(not result.stderr, f"{name}: standard error\n{result.stderr.decode('utf-8', 'replace')}")
        extension = "json" if name == "json" else "txt"
        compare_with_golden(check, os.path.join(arguments.golden_dir, f"{name}.{extension}"), name, out, update)
    return check.finish("mocks")


if __name__ == "__main__":
    raise SystemExit(main())
