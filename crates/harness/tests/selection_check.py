#!/usr/bin/env python3
"""Checks what a test carries besides its name, from outside: its tags become its CTest labels
through a real discovery and CTest run.

Usage: selection_check.py SELECTION_FIXTURE DISCOVER_SCRIPT [--group NAME]"""

import argparse
import os
import subprocess

from report_check import run_groups


def listed_by_label(scratch, label):
    """The tests CTest lists for `ctest -N -L LABEL` in `scratch`, by name (an ignored test's too:
    it is registered disabled)."""
    listing = subprocess.run(["ctest", "--test-dir", scratch, "-N", "-L", label], capture_output=True, check=True)
    names = []
    for line in listing.stdout.decode().splitlines():
        if line.strip().startswith("Test") and ": " in line:
            names.append(line.split(": ", 1)[1].strip().removesuffix(" (Disabled)"))
    return sorted(names)


def check_labels(check, fixture, discover_script, scratch):
    tests_file = os.path.join(scratch, "selection_tests.cmake")
    settings = os.path.join(scratch, "settings.cmake")
    with open(settings, "w", encoding="utf-8") as file:
        file.write("set(TEST_PREFIX [==[selection.]==])\nset(LABELS [==[suite;quick]==])\nset(DISCOVERY_TIMEOUT 10)\n")
    subprocess.run(["cmake", f"-DEXE={fixture}", f"-DSETTINGS={settings}", f"-DOUT={tests_file}", "-P",
                    discover_script], check=True, capture_output=True)
    with open(os.path.join(scratch, "CTestTestfile.cmake"), "w", encoding="utf-8") as file:
        file.write(f'include("{tests_file}")\n')
    everything = ["selection.db_fails", "selection.db_reads", "selection.db_writes_slowly",
                  "selection.network_fetch", "selection.untagged"]
    for label, expected in (
            ("^db$", ["selection.db_fails", "selection.db_reads", "selection.db_writes_slowly"]),
            ("^slow$", ["selection.db_writes_slowly", "selection.network_fetch"]),
            ("^net$", ["selection.network_fetch"]),
            ("^suite$", everything),  # LABELS stay on tagged and untagged tests alike
            ("^quick$", everything)):
        found = listed_by_label(scratch, label)
        check.expect(found == expected, f"label {label}: ctest lists {found}")


# name: (the check, whether it runs in a sanitizer build).
GROUPS = {
    "labels": (lambda a, check, scratch: check_labels(check, a.fixture, a.discover_script, scratch), True),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture")
    parser.add_argument("discover_script")
    parser.add_argument("--sanitized", action="store_true")
    return run_groups("selection", parser, GROUPS)


if __name__ == "__main__":
    raise SystemExit(main())
