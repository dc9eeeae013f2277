#!/usr/bin/env python3
"""Runs the discovery script on a fixture listing, once per row of settings, and checks each
entry it wrote as CTest reads it (`ctest --show-only=json-v1`): named PREFIX + the test's name,
running the executable with the row's extra arguments first, then --exact and
--fail-if-no-tests, then `--` and the test's name alone; carrying the row's labels and
properties; disabled when the test is ignored. Discovery of the project's own tests does not run
again when only the script changes, so nothing else notices an entry that lost an argument."""

import argparse
import json
import os
import stat
import subprocess
import sys
import tempfile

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


def write_lister(scratch):
    listing = os.path.join(scratch, "listing.json")
    with open(listing, "w", encoding="utf-8") as file:
        file.write(json.dumps({"type": "list", "format_version": 1, "test_count": len(TESTS)}) + "\n")
        for name, ignored in TESTS:
            file.write(json.dumps({"type": "test", "name": name, "ignored": ignored, "file": "fixture.cpp",
                                   "line": 1, "column": 1}) + "\n")
    # Stands in for a test executable: discovery only asks it for its listing.
    lister = os.path.join(scratch, "lister")
    with open(lister, "w", encoding="utf-8") as file:
        file.write(f"#!/bin/sh\nexec cat '{listing}'\n")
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
        lister = write_lister(scratch)
        for index, row in enumerate(ROWS):
            found = entries(tools, lister, row, os.path.join(scratch, str(index)))
            if len(found) != len(TESTS):
                problems.append(f"{row['prefix']}: {len(found)} entries, expected {len(TESTS)}")
                continue
            for entry, (name, ignored) in zip(found, TESTS):
                problems.extend(problems_of(entry, lister, row, name, ignored))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    raise SystemExit(main())
