#!/usr/bin/env python3
"""Runs fixtures with --format tap under prove, the TAP consumer that Perl ships, and checks that
its verdict matches the run's: passing, failing, ignored and crashing tests, and runs cut short by
their time budget, each read from the report itself (prove's counts of failed and skipped tests,
and its account of a bail-out).

Usage: tap_check.py HARNESS_FIXTURE FAULT_FIXTURE [--sanitized]
(--sanitized leaves out the crash, which a sanitizer runtime reports itself)."""

import argparse
import concurrent.futures
import os
import shlex
import shutil
import subprocess
import tempfile

from report_check import Check, test_environment

OUT_OF_TIME = ["Bailout called.  Further testing stopped:  the run ended early: the run's time budget was about to run out"]
CASES = [
    # name, fixture (0: harness, 1: fault), tests and options, environment, whether prove passes it, lines prove
    # must print
    ("passing", 0, ["fixture_passes", "fixture_passes_with_output"], {}, True, ["All tests successful."]),
    ("ignored", 0, ["fixture_passes", "fixture_ignored_until_enabled"], {}, True, ["All tests successful."]),
    ("failing", 0, ["fixture_passes", "fixture_fails_on_equality"], {}, False, ["  Failed test:  1"]),
    ("crashing", 1, ["fault_passes", "fault_aborts"], {}, False,
     ["Bailout called.  Further testing stopped:  the run ended early: signal SIGABRT"]),
    # The run's own loop ends these, on threads and in the isolated parent, and closes the report itself.
    ("out_of_time", 1, ["fault_passes", "ending_a_hangs"], {"TEST_TIMEOUT": "1"}, False, OUT_OF_TIME),
    ("out_of_time_isolated", 1, ["--isolate", "fault_passes", "ending_a_hangs"], {"TEST_TIMEOUT": "1"}, False,
     OUT_OF_TIME),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("harness_fixture")
    parser.add_argument("fault_fixture")
    parser.add_argument("--sanitized", action="store_true")
    arguments = parser.parse_args()
    check = Check()
    prove = shutil.which("prove")
    check.expect(prove is not None, "prove is not installed (Debian: perl)")
    with tempfile.TemporaryDirectory() as scratch:
        def one(case):
            name, which, tests, env, passes, wanted = case
            fixture = os.path.abspath((arguments.harness_fixture, arguments.fault_fixture)[which])
            environment = test_environment(env, ends_early=any(line.startswith("Bailout called.") for line in wanted))
            script = os.path.join(scratch, f"{name}.sh")
            with open(script, "w", encoding="utf-8") as file:
                file.write(f"exec {shlex.quote(fixture)} --format tap --test-threads 1 --exact "
                           + " ".join(shlex.quote(test) for test in tests) + "\n")
            own = subprocess.run([fixture, "--format", "tap", "--test-threads", "1", "--exact", *tests],
                                 capture_output=True, env=environment, check=False, timeout=60)
            verdict = subprocess.run([prove, "--exec", "/bin/sh", "-v", script], capture_output=True,
                                     env=environment, check=False, timeout=60, cwd=scratch)
            said = verdict.stdout.decode("utf-8", "replace") + verdict.stderr.decode("utf-8", "replace")
            check.expect((own.returncode == 0) == passes, f"{name}: the run's status {own.returncode}")
            check.expect((verdict.returncode == 0) == passes, f"{name}: prove's status {verdict.returncode}\n{said}")
            for line in wanted:
                check.expect(line in said.splitlines(), f"{name}: prove did not say {line!r}\n{said}")
            if name == "ignored":
                check.expect(any(line.startswith("ok 1 - fixture_ignored_until_enabled # SKIP")
                                 for line in said.splitlines()), f"{name}: the ignored test is not skipped\n{said}")

        # Side by side: the runs cut short by their budget wait for it.
        cases = [case for case in CASES if not (case[0] == "crashing" and arguments.sanitized)] if prove else []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(cases))) as pool:
            for future in [pool.submit(one, case) for case in cases]:
                future.result()
    return check.finish("tap")


if __name__ == "__main__":
    raise SystemExit(main())
