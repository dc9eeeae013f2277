#!/usr/bin/env python3
"""Checks typed tests from outside: each listed type is a test of its own, named PREFIX<TYPE>
(or the author's name for it) and listed at the line of its SERVICE_TEST_TYPES; the names
select like any other (a substring filter, --exact); and service_discover_tests' script makes a
CTest entry of each, which runs exactly its test and fails when that test fails."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from report_check import Check, test_environment  # noqa: E402 (the shared checks live one folder up)

# Every typed test of the fixture, by the prefix written in its SERVICE_TEST_TYPES.
TYPED = {
    "sum": ["sum<double>", "sum<int>", "sum<long>"],
    "sum_of_bytes": ["sum_of_bytes<byte>", "sum_of_bytes<signed char>"],
    "halves_exactly": ["halves_exactly<byte>", "halves_exactly<double>", "halves_exactly<int>",
                       "halves_exactly<signed char>"],
    "defaults_compare_equal": ["defaults_compare_equal<std::pair<int, long>>", "defaults_compare_equal<string>"],
}
# The fixture's tests that fail; every other one passes.
FAILING = {"halves_exactly<byte>", "halves_exactly<int>", "halves_exactly<signed char>", "named_check_stops_the_test",
           "named_checks_go_on"}


def run(binary, *arguments):
    return subprocess.run([binary, *arguments], capture_output=True, text=True, env=test_environment(), timeout=60)


def listed(fixture, *filters):
    result = run(fixture, "--list", "--format", "json", *filters)
    return [json.loads(line) for line in result.stdout.splitlines() if '"type":"test"' in line]


def listing(check, fixture, source):
    lines = open(source, encoding="utf-8").read().splitlines()
    tests = listed(fixture)
    by_name = {test["name"]: test for test in tests}
    for prefix, names in TYPED.items():
        starts = [number for number, line in enumerate(lines, 1) if line.startswith(f'SERVICE_TEST_TYPES("{prefix}"')]
        check.expect(len(starts) == 1, f"listing: SERVICE_TEST_TYPES(\"{prefix}\" is written {len(starts)} times")
        # The lines of the macro up to its body's brace: g++ names the first, clang the last.
        written = []
        for number in starts[:1]:
            written.append(number)
            while not lines[written[-1] - 1].rstrip().endswith("{"):
                written.append(written[-1] + 1)
        found = sorted(name for name in by_name if name.startswith(prefix + "<"))
        check.expect(found == names, f"listing: {prefix} lists {found}, expected {names}")
        for name in found:
            test = by_name[name]
            check.expect(test["line"] in written and test["file"].endswith("authoring/named_and_typed_fixture.cpp"),
                         f"listing: {name} is listed at {test['file']}:{test['line']}, expected line {written}")
            check.expect(test["ignored"] is False, f"listing: {name} is listed as ignored")


def selection(check, fixture):
    names = [test["name"] for test in listed(fixture, "sum")]
    check.expect(names == TYPED["sum"] + TYPED["sum_of_bytes"], f"selection: the filter 'sum' selects {names}")
    names = [test["name"] for test in listed(fixture, "<byte>", "--skip", "halves")]
    check.expect(names == ["sum_of_bytes<byte>"], f"selection: '<byte>' without 'halves' selects {names}")
    for name, status, line in (("sum<int>", 0, "test sum<int> ... ok"),
                               ("halves_exactly<int>", 101, "test halves_exactly<int> ... FAILED"),
                               ("defaults_compare_equal<std::pair<int, long>>", 0,
                                "test defaults_compare_equal<std::pair<int, long>> ... ok")):
        result = run(fixture, "--exact", "--test-threads", "1", name)
        lines = result.stdout.splitlines()
        check.expect(result.returncode == status and lines[:2] == ["running 1 test", line],
                     f"selection: --exact {name}: status {result.returncode}:\n{result.stdout}")


def ctest_entries(check, fixture, tools, scratch):
    settings = os.path.join(scratch, "settings.cmake")
    with open(settings, "w", encoding="utf-8") as file:
        file.write("set(TEST_PREFIX [==[typed.]==])\nset(DISCOVERY_TIMEOUT 10)\n")
    entries = os.path.join(scratch, "entries.cmake")
    subprocess.run([tools.cmake, f"-DEXE={fixture}", f"-DSETTINGS={settings}", f"-DOUT={entries}", "-P", tools.script],
                   check=True, capture_output=True)
    with open(os.path.join(scratch, "CTestTestfile.cmake"), "w", encoding="utf-8") as file:
        file.write(f"include([==[{entries}]==])\n")
    shown = json.loads(subprocess.run([tools.ctest, "--show-only=json-v1"], cwd=scratch, check=True,
                                      capture_output=True, text=True).stdout)["tests"]
    every = sorted(test["name"] for test in listed(fixture))
    check.expect(sorted(entry["name"] for entry in shown) == sorted("typed." + name for name in every),
                 f"ctest: entries {[entry['name'] for entry in shown]}")
    for entry in shown:
        command = entry["command"]
        check.expect(command[-2:] == ["--", entry["name"].removeprefix("typed.")],
                     f"ctest: {entry['name']} runs {command}")
    junit = os.path.join(scratch, "ctest.xml")
    subprocess.run([tools.ctest, "--test-dir", scratch, "--output-junit", junit, "-j", "4"], capture_output=True,
                   check=False, env=test_environment())
    statuses = {case.get("name"): case.get("status") for case in ElementTree.parse(junit).getroot().iter("testcase")}
    expected = {"typed." + name: "fail" if name in FAILING else "run" for name in every}
    check.expect(statuses == expected, f"ctest: verdicts {statuses}, expected {expected}")


def name_in_a_backtrace(check, fixture):
    """Under gdb with --break, a typed test's frame holds its name, made at run time."""
    gdb = shutil.which("gdb")
    if gdb is None:
        print("typed tests: gdb is not installed; the name in a backtrace is left out")
        return
    result = subprocess.run([gdb, "-nx", "-batch", "-ex", "run", "-ex", "bt full", "--args", fixture, "--exact",
                             "halves_exactly<int>", "--break"], capture_output=True, text=True,
                            env=test_environment(), timeout=120)
    check.expect(re.search(r'\n\s+service_test_name = 0x[0-9a-f]+ "halves_exactly<int>"\n', result.stdout) is not None,
                 f"gdb: the typed test's name is not in the backtrace:\n{result.stdout}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--script", required=True, help="cmake/service_discover_tests.cmake")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--ctest", default="ctest")
    arguments = parser.parse_args()
    check = Check()
    listing(check, arguments.fixture, arguments.source)
    selection(check, arguments.fixture)
    name_in_a_backtrace(check, arguments.fixture)
    with tempfile.TemporaryDirectory() as scratch:
        ctest_entries(check, arguments.fixture, arguments, scratch)
    return check.finish("typed tests")


if __name__ == "__main__":
    sys.exit(main())
