#!/usr/bin/env python3
"""Checks the test-author layer from outside: per-test directories kept after a failure and
removed after a pass, C stdio kept out of a JSON report on stdout, a runtime skip as <skipped>
in JUnit, self-registered tests listed at their own lines, the static fallback and a build with
unused sections collected listing what the linker section lists, and every faulty registry refused with the positions involved."""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree


sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from report_check import Check, test_environment  # noqa: E402 (the shared checks live one folder up)


def run(binary, *arguments, env=None):
    return subprocess.run([binary, *arguments], capture_output=True, text=True, env=test_environment(env), timeout=60)


def directories(check, fixture):
    with tempfile.TemporaryDirectory() as base:
        root = os.path.join(base, "not yet made")
        result = run(fixture, "--exact", "--show-output", "keeps_its_directory_after_failing",
                     "removes_its_directory_after_passing", env={"TEST_TMPDIR": root})
        check.expect(result.returncode == 101, f"directories: status {result.returncode}")
        kept = re.findall(r"^temporary directory kept: (.*)$", result.stdout, re.M)
        check.expect(len(kept) == 1, f"directories: one kept directory expected:\n{result.stdout}")
        for path in kept:
            check.expect(os.path.dirname(path) == root, f"directories: {path} is not under TEST_TMPDIR {root}")
            check.expect(os.path.basename(path).startswith("keeps_its_directory_after_failing."),
                         f"directories: {path} is not named after its test")
            check.expect(os.path.isfile(os.path.join(path, "left.txt")), f"directories: {path}/left.txt was not kept")
        removed = [line for line in result.stdout.splitlines() if line.startswith(root) and "removes_its" in line]
        check.expect(len(removed) == 1, f"directories: the passing test printed no directory:\n{result.stdout}")
        for path in removed:
            check.expect(not os.path.exists(path), f"directories: {path} stayed after its test passed")
        check.expect(sorted(os.listdir(root)) == [os.path.basename(p) for p in kept],
                     f"directories: {root} holds {os.listdir(root)}")
        # Concurrent tests, each writing the same file name in its own directory, never collide.
        for _ in range(20):
            again = run(fixture, "--exact", "removes_its_directory_after_passing", "keeps_its_directory_after_failing",
                        "--test-threads", "2", env={"TEST_TMPDIR": root})
            check.expect("one directory per test" not in again.stdout, "directories: a test saw another directory")


def verdict_before_directory(check, fixture):
    """A test that did not fail as expected reports that first; the kept directory follows."""
    name = "keeps_its_directory_after_not_failing_as_expected"
    with tempfile.TemporaryDirectory() as base:
        result = run(fixture, "--exact", name, env={"TEST_TMPDIR": base})
    lines = result.stdout.splitlines()
    block = lines[lines.index(f"---- {name} stdout ----") + 1:] if f"---- {name} stdout ----" in lines else []
    check.expect(block[:2] == [f"thread '{name}' failed:", "test did not fail as expected"]
                 and len(block) > 2 and block[2].startswith("temporary directory kept: "),
                 f"verdict: the report does not open with the verdict:\n{result.stdout}")


def machine_stdout(check, fixture):
    result = run(fixture, "--format", "json", "--exact", "prints_with_c_stdio")
    check.expect(result.returncode == 0, f"json: status {result.returncode}")
    for line in result.stdout.splitlines():
        try:
            json.loads(line)
        except ValueError:
            check.expect(False, f"json: stdout holds a line that is not JSON: {line!r}")
    check.expect("printf output" in result.stderr, f"json: printf's line went nowhere: {result.stderr!r}")
    junit = run(fixture, "--format", "junit", "skips_at_run_time", "prints_with_c_stdio")
    try:
        cases = {case.get("name"): case for case in ElementTree.fromstring(junit.stdout).iter("testcase")}
    except ElementTree.ParseError as error:
        check.expect(False, f"junit: not a document ({error}):\n{junit.stdout}")
        return
    skipped = cases.get("skips_at_run_time")
    check.expect(skipped is not None and skipped.find("skipped") is not None
                 and skipped.find("skipped").get("message") == "skipped: no remote configured",
                 f"junit: the runtime skip is not <skipped message=\"skipped: no remote configured\"/>:\n{junit.stdout}")


def listing(check, fixture, source):
    lines = open(source, encoding="utf-8").read().splitlines()
    result = run(fixture, "--list", "--format", "json")
    tests = [json.loads(line) for line in result.stdout.splitlines() if '"type":"test"' in line]
    check.expect(len(tests) == 19, f"listing: {len(tests)} tests listed")
    for test in tests:
        name = test["name"]
        line = lines[test["line"] - 1] if 0 < test["line"] <= len(lines) else ""
        expected = f'"{name.split("/")[0]}"'
        check.expect(expected in line and line.lstrip().startswith("SERVICE_TEST"),
                     f"listing: {name} is listed at line {test['line']}: {line!r}")
        check.expect(test["file"].endswith("authoring/authoring_fixture.cpp"), f"listing: {name} in {test['file']}")
    ignored = [test["name"] for test in tests if test.get("ignored")]
    check.expect(ignored == ["needs_a_network"], f"listing: ignored {ignored}")


def fallback(check, section, static, collected):
    first = run(section, "--list", "--format", "json").stdout
    check.expect(first.count('"type":"test"') > 20, f"fallback: too few tests listed:\n{first}")
    for label, other in (("the static registration", static), ("a build with unused sections collected", collected)):
        listed = run(other, "--list", "--format", "json").stdout
        check.expect(listed == first, f"fallback: {label} lists differently:\n{first}\n---\n{listed}")


def refused(check, bad, source):
    lines = open(source, encoding="utf-8").read().splitlines()

    def line_of(text, occurrence=0):
        found = [number for number, line in enumerate(lines, 1) if text in line]
        return found[occurrence]

    where = os.path.join("crates", "harness", "tests", "authoring", "bad_registration_fixture.cpp")
    twice = 'SERVICE_TEST("twice")'
    empty = 'SERVICE_TEST("")'
    rows = 'SERVICE_TEST_ROWS("rows", ROWS'
    expected = {
        "duplicate": 'error: the test name "twice" is registered twice (',
        "row_duplicate": 'error: the test name "rows/b" is registered twice (',
        "empty": f"error: the test registered at {where}:{line_of(empty)} has an empty name",
        "control": f'error: the test name "rows/tab\\there" ({where}:{line_of(rows, 1)}) contains a control character',
    }
    for name, binary in bad:
        result = run(binary)
        check.expect(result.returncode == 101, f"refused {name}: status {result.returncode}")
        check.expect(result.stderr.startswith(expected[name]),
                     f"refused {name}: stderr is {result.stderr!r}, expected {expected[name]!r}")
        both = {"duplicate": [line_of(twice), line_of(twice, 1)],
                "row_duplicate": [line_of('SERVICE_TEST("rows/b")'), line_of(rows)]}.get(name)
        if both:  # in either order
            positions = re.findall(re.escape(where) + r":(\d+)", result.stderr)
            check.expect(sorted(map(int, positions)) == sorted(both),
                         f"refused {name}: the positions {both} expected in {result.stderr!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--section", required=True)
    parser.add_argument("--static", required=True)
    parser.add_argument("--collected", required=True)
    parser.add_argument("--bad-source", required=True)
    parser.add_argument("--bad", action="append", default=[])
    arguments = parser.parse_args()
    check = Check()
    directories(check, arguments.fixture)
    verdict_before_directory(check, arguments.fixture)
    machine_stdout(check, arguments.fixture)
    listing(check, arguments.fixture, arguments.source)
    fallback(check, arguments.section, arguments.static, arguments.collected)
    refused(check, [entry.split("=", 1) for entry in arguments.bad], arguments.bad_source)
    return check.finish("authoring")


if __name__ == "__main__":
    sys.exit(main())
