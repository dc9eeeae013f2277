#!/usr/bin/env python3
"""Runs the isolation fixture with --repeat, on threads and with --isolate, and checks from
outside: the result line of a test that passed every run and of one that failed on a run, its
failure and the exit status, the five counts (tests, not runs), the runs in JSON and JUnit
(validated against the schema), and --repeat with --retries and --flaky-result.

Usage: repeat_check.py ISOLATION_FIXTURE [--schema JUNIT_XSD]"""

import argparse
import json
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree

from report_check import Check, test_environment

FAILED = 101
PASSES = "isolated_passes"
FAILS_ON_RUN_3 = "isolated_fails_from_its_third_run"


def run(fixture, scratch, *arguments):
    environment = test_environment({"ISOLATION_COUNT_DIR": tempfile.mkdtemp(dir=scratch)})
    result = subprocess.run([fixture, "--exact", *arguments], capture_output=True, env=environment, check=False,
                            timeout=120)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def expect_lines(check, what, out, lines):
    have = out.splitlines()
    for line in lines:
        check.expect(have.count(line) == 1, f"{what}: the line {line!r} stands {have.count(line)} times\n{out}")


def check_lines(check, fixture, scratch, mode):
    """Each test's line says what its runs came to; the counts count tests."""
    what = f"repeat {' '.join(mode) or 'threads'}"
    status, out = run(fixture, scratch, *mode, "--repeat", "5", PASSES, FAILS_ON_RUN_3)
    check.expect(status == FAILED, f"{what}: exit status {status}")
    expect_lines(check, what, out, [
        f"test {PASSES} ... ok (passed all 5 runs)",
        f"test {FAILS_ON_RUN_3} ... FAILED (failed on run 3 of 5)",
        "assertion `left == right` failed: only the first two runs pass",
        "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; "
        + out.split("0 measured; ", 1)[-1].split("\n", 1)[0],
    ])
    check.expect(f"--repeat 5 '{FAILS_ON_RUN_3}'" in out, f"{what}: the rerun line repeats as this run did\n{out}")
    # Terse and TAP, whose result lines say nothing of runs, say them once each.
    _, out = run(fixture, scratch, *mode, "--repeat", "5", "--format", "terse", PASSES, FAILS_ON_RUN_3)
    expect_lines(check, f"{what} terse", out, ["each test ran up to 5 times, until a run failed (--repeat)",
                                               f"1 test failed on a run after the first: {FAILS_ON_RUN_3}"])
    _, out = run(fixture, scratch, *mode, "--repeat", "5", "--format", "tap", PASSES, FAILS_ON_RUN_3)
    expect_lines(check, f"{what} tap", out, [f"# {PASSES} passed all 5 runs", f"# {FAILS_ON_RUN_3} failed on run 3 of 5"])
    # With a retry each run may take two tries: the third run fails both (the fixture counts tries).
    status, out = run(fixture, scratch, *mode, "--repeat", "5", "--retries", "1", FAILS_ON_RUN_3)
    check.expect(status == FAILED, f"{what} with a retry: exit status {status}")
    expect_lines(check, f"{what} with a retry", out,
                 [f"test {FAILS_ON_RUN_3} ... FAILED (failed all 2 tries; failed on run 3 of 5)"])


def check_stopped_runs(check, fixture, scratch, mode):
    """A run the harness stops is the run it was: its number, and the time of every run."""
    what = f"repeat stopped {' '.join(mode) or 'threads'}"
    status, out = run(fixture, scratch, *mode, "--repeat", "5", "--timeout", "1", "--format", "json",
                      "isolated_hangs_on_its_third_run")
    check.expect(status == FAILED, f"{what}: exit status {status}")
    failed = [event for event in map(json.loads, out.splitlines())
              if event.get("type") == "test" and event["event"] == "failed"]
    check.expect(len(failed) == 1 and failed[0].get("runs") == 3 and failed[0]["exec_time"] >= 1.0,
                 f"{what}: {failed}")
    check.expect(failed and failed[0]["failure"].endswith("timed out after 1s"), f"{what}: {failed}")
    # An ignored test names no runs: it made none.
    _, out = run(fixture, scratch, *mode, "--repeat", "3", "--format", "json", "isolated_ignored")
    ignored = [event for event in map(json.loads, out.splitlines()) if event.get("event") == "ignored"]
    check.expect(len(ignored) == 1 and "runs" not in ignored[0], f"{what}: ignored {ignored}")


def check_machine_reports(check, fixture, scratch, mode, schema):
    what = f"repeat {' '.join(mode) or 'threads'}"
    _, out = run(fixture, scratch, *mode, "--repeat", "4", "--format", "json", PASSES, FAILS_ON_RUN_3)
    finished = {event["name"]: event for event in map(json.loads, out.splitlines())
                if event.get("type") == "test" and event["event"] in ("ok", "failed")}
    got = {name: (event["event"], event.get("runs"), event.get("planned_runs")) for name, event in finished.items()}
    check.expect(got == {PASSES: ("ok", 4, 4), FAILS_ON_RUN_3: ("failed", 3, 4)}, f"{what}: JSON runs {got}")
    _, out = run(fixture, scratch, *mode, "--repeat", "4", "--format", "junit", PASSES, FAILS_ON_RUN_3)
    properties = {case.get("name"): {p.get("name"): p.get("value") for p in case.iter("property")}
                  for case in ElementTree.fromstring(out).iter("testcase")}
    check.expect(properties == {PASSES: {"runs": "4", "planned_runs": "4"},
                                FAILS_ON_RUN_3: {"runs": "3", "planned_runs": "4"}}, f"{what}: JUnit {properties}")
    if schema:
        with tempfile.NamedTemporaryFile("w", suffix=".xml", dir=scratch, delete=False) as document:
            document.write(out)
        valid = subprocess.run(["xmllint", "--noout", "--schema", schema, document.name], capture_output=True,
                               check=False)
        check.expect(valid.returncode == 0, f"{what}: JUnit against the schema: {valid.stderr.decode()}")


def check_flaky_failed(check, fixture, scratch, mode):
    """A flaky test that the run fails is still marked flaky in JUnit, JSON and TAP."""
    what = f"flaky failed {' '.join(mode) or 'threads'}"
    flaky = "isolated_passes_on_the_second_try"
    arguments = [*mode, "--retries", "1", "--flaky-result", "fail", "--format"]
    _, out = run(fixture, scratch, *arguments, "junit", flaky)
    case = next(ElementTree.fromstring(out).iter("testcase"))
    properties = {p.get("name"): p.get("value") for p in case.iter("property")}
    check.expect(properties == {"flaky": "1", "tries": "2"}, f"{what}: {properties}")
    check.expect(case.find("failure") is not None, f"{what}: the failure stays\n{out}")
    _, out = run(fixture, scratch, *arguments, "json", flaky)
    finished = [event for event in map(json.loads, out.splitlines())
                if event.get("type") == "test" and event["event"] in ("ok", "failed")]
    got = [(event["event"], event.get("flaky"), event.get("tries")) for event in finished]
    check.expect(got == [("failed", True, 2)], f"{what}: JSON {got}\n{out}")
    _, out = run(fixture, scratch, *arguments, "tap", flaky)
    expect_lines(check, f"{what}: TAP", out, [f"not ok 1 - {flaky}", f"# {flaky} was flaky: it passed on try 2"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture")
    parser.add_argument("--schema")
    arguments = parser.parse_args()
    check = Check()
    with tempfile.TemporaryDirectory() as scratch:
        for mode in ([], ["--isolate"]):
            check_lines(check, arguments.fixture, scratch, mode)
            check_stopped_runs(check, arguments.fixture, scratch, mode)
            check_machine_reports(check, arguments.fixture, scratch, mode, arguments.schema)
            check_flaky_failed(check, arguments.fixture, scratch, mode)
    return check.finish("repeat")


if __name__ == "__main__":
    raise SystemExit(main())
