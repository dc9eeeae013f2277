#!/usr/bin/env python3
"""Runs the discovery script on a fixture listing, once per row of settings, and checks each
entry it wrote as CTest reads it (`ctest --show-only=json-v1`): named PREFIX + the test's name,
running the executable with the row's extra arguments first, then --exact and
--fail-if-no-tests, then `--` and the test's name alone; carrying the row's labels and
properties; disabled when the test is ignored. Then runs the entries of a stand-in executable
through CTest: a run that ends with the summary of a test that skipped itself is Skipped, and a
failed run whose output only quotes such a summary stays Failed. Discovery of the project's own
tests does not run again when only the script changes, so nothing else notices an entry that
lost an argument."""

import argparse
import json
import os
import stat
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

# The fixture's tests: name, ignored.
TESTS = [("backs off", False), ("narrows", False), ("needs a network", True)]

# Settings a caller of service_discover_tests may give, and what every entry must then carry.
ROWS = [
    {"prefix": "plain.", "extra": [], "labels": [], "properties": {}},
    {"prefix": "shaped.", "extra": ["--test-threads", "1", "--skip", "two words"], "labels": ["fast", "smoke"],
     "properties": {"TIMEOUT": 30}},
]


def bracket(text):
    return f"[==[{text}]==]"


SKIPPED_SUMMARY = "test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 1 filtered out; finished in 0.00s\n"
SKIPPED_JSON = ('{"type":"test","event":"ignored","name":"t","message":"no device here"}\n'
                '{"type":"suite","event":"ok","passed":0,"failed":0,"ignored":1,"measured":0,"filtered_out":1,'
                '"exec_time":0.000335}\n')
FAILED_SUMMARY = ("failures:\n    t\n\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 1 filtered out; "
                  "finished in 0.00s\nrerun the failed tests: ./t --exact 't'\n")

# What a run of one test prints and its exit status, and the verdict CTest must give it.
RUNS = [
    ("skips", f"running 1 test\ntest t ... ignored, no device here\n\n{SKIPPED_SUMMARY}", 0, "notrun"),
    ("skips tersely", f"running 1 test\ni\n\n{SKIPPED_SUMMARY}", 0, "notrun"),
    ("skips, json", '{"type":"suite","event":"started","format_version":1,"test_count":1}\n' + SKIPPED_JSON, 0,
     "notrun"),
    ("skips, no test ran", f"running 1 test\ni\n\n{SKIPPED_SUMMARY}error: no test ran\n", 101, "notrun"),
    ("passes", "running 1 test\ntest t ... ok\n\ntest result: ok. 1 passed; 0 failed; 0 ignored\n", 0, "run"),
    ("fails quoting a skip",
     f"running 1 test\ntest t ... FAILED\n\n---- t stdout ----\n{SKIPPED_SUMMARY}{SKIPPED_JSON}"
     f"assertion `left == right` failed\n\n{FAILED_SUMMARY}", 101, "fail"),
]


def write_lister(scratch, tests, runs=()):
    listing = os.path.join(scratch, "listing.json")
    with open(listing, "w", encoding="utf-8") as file:
        file.write(json.dumps({"type": "list", "format_version": 1, "test_count": len(tests)}) + "\n")
        for name, ignored in tests:
            file.write(json.dumps({"type": "test", "name": name, "ignored": ignored, "file": "fixture.cpp",
                                   "line": 1, "column": 1}) + "\n")
    # Stands in for a test executable: its listing, and for a run of one test (its name last) the
    # output and status that RUNS give it.
    script = f"#!/bin/sh\n[ \"$1\" = --list ] && exec cat '{listing}'\nfor name; do :; done\ncase $name in\n"
    for index, (name, output, status, _) in enumerate(runs):
        output_file = os.path.join(scratch, f"run{index}.txt")
        with open(output_file, "w", encoding="utf-8") as file:
            file.write(output)
        script += f"'{name}') cat '{output_file}'; exit {status} ;;\n"
    script += "esac\nexit 99\n"
    lister = os.path.join(scratch, "lister")
    with open(lister, "w", encoding="utf-8") as file:
        file.write(script)
    os.chmod(lister, stat.S_IRWXU)
    return lister


def entries(tools, lister, row, directory):
    os.mkdir(directory)
    settings = os.path.join(directory, "settings.cmake")
    properties = [word for pair in row["properties"].items() for word in map(str, pair)]
    with open(settings, "w", encoding="utf-8") as file:
        for name, words in (("TEST_PREFIX", [row["prefix"]]), ("EXTRA_ARGS", row["extra"]),
                            ("PROPERTIES", properties), ("LABELS", row["labels"]), ("DISCOVERY_TIMEOUT", ["10"])):
            file.write(f"set({name} {bracket(';'.join(words))})\n")
    out = os.path.join(directory, "entries.cmake")
    discovery = subprocess.run([tools.cmake, f"-DEXE={lister}", f"-DSETTINGS={settings}", f"-DOUT={out}", "-P",
                                tools.script], capture_output=True, text=True, check=False)
    if discovery.returncode != 0:
        raise SystemExit(f"{row['prefix']}: the discovery script failed ({discovery.returncode}):\n{discovery.stderr}")
    with open(os.path.join(directory, "CTestTestfile.cmake"), "w", encoding="utf-8") as file:
        file.write(f"include({bracket(out)})\n")
    shown = subprocess.run([tools.ctest, "--show-only=json-v1"], cwd=directory, check=True, capture_output=True,
                           text=True)
    return json.loads(shown.stdout)["tests"]


def verdict_problems(tools, scratch):
    """CTest's verdict on each of RUNS, read from its own JUnit report."""
    folder = os.path.join(scratch, "verdicts")
    os.mkdir(folder)
    lister = write_lister(folder, [(name, False) for name, *_ in RUNS], RUNS)
    row = {"prefix": "", "extra": [], "labels": [], "properties": {}}
    entries(tools, lister, row, os.path.join(folder, "entries"))
    report = os.path.join(folder, "ctest.xml")
    subprocess.run([tools.ctest, "--output-junit", report], cwd=os.path.join(folder, "entries"), check=False,
                   capture_output=True, text=True)
    verdicts = {case.get("name"): case.get("status") for case in ElementTree.parse(report).iter("testcase")}
    return [f"{name!r}: CTest says {verdicts.get(name)!r}, expected {wanted!r}"
            for name, _, _, wanted in RUNS if verdicts.get(name) != wanted]


def problems_of(entry, lister, row, name, ignored):
    problems = []
    command = entry["command"]
    separator = command.index("--") if "--" in command else len(command)
    options, operands = command[1:separator], command[separator + 1:]
    properties = {item["name"]: item["value"] for item in entry.get("properties", [])}
    expected = {
        "name": (entry["name"], row["prefix"] + name),
        "program": (command[0], lister),
        "after --": (operands, [name]),
        "leading options": (options[:len(row["extra"])], row["extra"]),
        "--exact": ("--exact" in options, True),
        "--fail-if-no-tests": ("--fail-if-no-tests" in options, True),
        "labels": (properties.get("LABELS", []), row["labels"]),
        "disabled": (properties.get("DISABLED", False), ignored),
    }
    for key, value in row["properties"].items():
        expected[key] = (properties.get(key), value)
    for what, (actual, wanted) in expected.items():
        if actual != wanted:
            problems.append(f"{row['prefix']}{name}: {what} is {actual!r}, expected {wanted!r} (command {command})")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("script", help="cmake/service_discover_tests.cmake")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--ctest", default="ctest")
    tools = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        lister = write_lister(scratch, TESTS)
        for index, row in enumerate(ROWS):
            found = entries(tools, lister, row, os.path.join(scratch, str(index)))
            if len(found) != len(TESTS):
                problems.append(f"{row['prefix']}: {len(found)} entries, expected {len(TESTS)}")
                continue
            for entry, (name, ignored) in zip(found, TESTS):
                problems.extend(problems_of(entry, lister, row, name, ignored))
        problems.extend(verdict_problems(tools, scratch))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    raise SystemExit(main())
