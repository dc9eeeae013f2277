#!/usr/bin/env python3
"""Checks what a test carries besides its name, from outside: its tags become its CTest labels
through a real discovery and CTest run, and its own timeout replaces --timeout's for it, on
threads and with --isolate.

Usage: selection_check.py SELECTION_FIXTURE TIMEOUT_FIXTURE DISCOVER_SCRIPT [--group NAME]"""

import argparse
import os
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

from report_check import run, run_groups

FAILED = 101
# Far below the hanging test's sleep, far above its one-second timeout.
STOPPED_WITHIN_S = 10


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


def check_timeouts(check, fixture):
    # (test, its options, whether it passes, the time it timed out after): its own timeout, shorter
    # or longer than --timeout's or without it, and --timeout's for a test that has none.
    cases = (
        ("hangs_past_its_own_timeout", [], False, 1),
        ("hangs_past_its_own_timeout", ["--timeout", "20"], False, 1),
        ("outlasts_the_runs_timeout", ["--timeout", "1"], True, None),
        ("sleeps_a_while", ["--timeout", "1"], False, 1),
        ("sleeps_a_while", [], True, None),
    )
    runs = [(name, [*options, *mode], passes, limit) for mode in ([], ["--isolate"])
            for name, options, passes, limit in cases]

    def timed(arguments):
        started = time.monotonic()
        result = run(fixture, "--exact", *arguments)
        return result, time.monotonic() - started

    # Side by side: each run mostly waits for its timeout or its sleep.
    with ThreadPoolExecutor(max_workers=len(runs)) as pool:
        results = list(pool.map(timed, ([name, *options] for name, options, _, _ in runs)))
    for (name, options, passes, limit), (result, took) in zip(runs, results):
        what = " ".join([name, *options])
        output = result.stdout.decode("utf-8", "replace")
        line = f"test {name} ... {'ok' if passes else 'FAILED'}\n"
        check.expect(result.returncode == (0 if passes else FAILED) and line in output,
                     f"{what}: exit status {result.returncode}, output {output!r}")
        if limit is not None:
            check.expect(f"\ntimed out after {limit}s\n" in output, f"{what}: no timeout of {limit}s in {output!r}")
        check.expect(took < STOPPED_WITHIN_S, f"{what}: took {took:.1f}s")


# name: (the check, whether it runs in a sanitizer build).
GROUPS = {
    "labels": (lambda a, check, scratch: check_labels(check, a.fixture, a.discover_script, scratch), True),
    "timeouts": (lambda a, check, scratch: check_timeouts(check, a.timeout_fixture), True),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture")
    parser.add_argument("timeout_fixture")
    parser.add_argument("discover_script")
    parser.add_argument("--sanitized", action="store_true")
    return run_groups("selection", parser, GROUPS)


if __name__ == "__main__":
    raise SystemExit(main())
