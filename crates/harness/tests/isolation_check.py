#!/usr/bin/env python3
"""Runs the isolation fixture with --isolate and checks from outside that each fault fails only
its own test, with its cause, while the run goes on: every report parsed (JSON line by line,
JUnit against the schema), retries and flaky results, the rerun line pasted back into a shell,
an outside SIGTERM and the run's time budget, and no process left behind.

Usage: isolation_check.py ISOLATION_FIXTURE [--schema JUNIT_XSD] [--sanitized] [--group NAME]
(--sanitized leaves out the faults a sanitizer runtime reports itself: crashes and memory;
--group runs one group of checks, named in GROUPS; --list-groups names them)."""

import argparse
import json
import os
import signal
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ElementTree

from report_check import left_running, run_groups, still_left_running, test_environment

FAILED = 101
# Every test at once with a retry. The hanging test costs the timeout on each of its tries: the
# runs take the shortest there is, except the one that tells the causes apart, where a test that
# takes long for what it does (running out of memory) must not time out even on a busy machine.
ARGUMENTS = ["--isolate", "--test-threads", "4", "--retries", "1", "--timeout", "1"]
CAUSES_ARGUMENTS = ["--isolate", "--test-threads", "4", "--retries", "1", "--timeout", "2"]
SANITIZER_FAULTS = ["isolated_overflows_a_plain_threads_stack", "isolated_resets_the_crash_signals",
                    "isolated_runs_out_of_memory"]


def environment(scratch, **extra):
    return test_environment({"ISOLATION_COUNT_DIR": tempfile.mkdtemp(dir=scratch), **extra})


def expect_lines(check, what, out, lines):
    have = out.splitlines()
    for line in lines:
        check.expect(have.count(line) == 1, f"{what}: the line {line!r} stands {have.count(line)} times\n{out}")


def check_pretty(check, fixture, scratch, skips, sanitized):
    result = subprocess.run([fixture, *CAUSES_ARGUMENTS, *skips], capture_output=True, env=environment(scratch),
                            check=False, timeout=120)
    out = result.stdout.decode("utf-8", "replace")
    check.expect(result.returncode == FAILED, f"pretty: exit status {result.returncode}")
    lines = [
        "test isolated_passes ... ok",
        "test isolated_fails ... FAILED (failed all 2 tries)",
        "test isolated_exits_quietly ... FAILED (exited with status 0 before the test finished; failed all 2 tries)",
        "test isolated_forks_and_the_copy_returns ... ok",
        "test isolated_forks_and_the_copy_exits ... ok",
        "test isolated_moves_its_standard_descriptors ... FAILED (failed all 2 tries)",
        "test isolated_aborts ... FAILED (signal SIGABRT; failed all 2 tries)",
        "test isolated_calls_exit ... FAILED (called exit(0); failed all 2 tries)",
        f"test isolated_raises_a_signal_without_a_name ... FAILED (signal {signal.SIGRTMIN + 1}; failed all 2 tries)",
        # A real-time signal has no name, and the child's account still tells it.
        f"signal {signal.SIGRTMIN + 1}",
        "test isolated_fails_on_a_plain_thread ... FAILED (std::terminate called; failed all 2 tries)",
        "test isolated_prints_around_the_capture ... ok",
        "test isolated_hangs_in_a_thread_local_destructor ... FAILED (failed all 2 tries)",
        "test isolated_passes_on_the_second_try ... ok (flaky: passed on try 2 of 2)",
        "test isolated_ignored ... ignored, not today",
        "timed out after 2s",
        "  left: 3",  # the report of a test that moved its descriptors away
        "lost: the test process ended without a result (exited with status 0 before the test finished)",
        "1 test was flaky, passing only on a retry: isolated_passes_on_the_second_try",
    ]
    if not sanitized:
        lines += [
            "test isolated_overflows_a_plain_threads_stack ... FAILED (signal SIGSEGV; failed all 2 tries)",
            "test isolated_resets_the_crash_signals ... FAILED (signal SIGSEGV; failed all 2 tries)",
            "test isolated_runs_out_of_memory ... FAILED (failed all 2 tries)",
        ]
    expect_lines(check, "pretty", out, lines)
    failed = 10 if sanitized else 13
    check.expect(f"\ntest result: FAILED. 9 passed; {failed} failed; 1 ignored; 0 measured; " in out,
                 f"pretty: the summary\n{out}")
    left = left_running()
    check.expect(not left, f"pretty: processes left running: {left}")


def check_rerun(check, fixture, scratch, skips):
    """The rerun line, pasted into a shell, runs exactly the failed tests again."""
    result = subprocess.run([fixture, *ARGUMENTS, *skips], capture_output=True, env=environment(scratch),
                            check=False, timeout=120)
    out = result.stdout.decode("utf-8", "replace")
    rerun = next((line for line in out.splitlines() if line.startswith("rerun the failed tests: ")), None)
    check.expect(rerun is not None, f"rerun: no rerun line\n{out}")
    if rerun is None:
        return
    wanted = sorted(line.split(" ... ")[0][len("test "):] for line in out.splitlines()
                    if line.startswith("test ") and " ... FAILED" in line)
    again = subprocess.run(["bash", "-c", rerun[len("rerun the failed tests: "):]], capture_output=True,
                           env=environment(scratch), check=False, timeout=120)
    again_out = again.stdout.decode("utf-8", "replace")
    ran = sorted(line.split(" ... ")[0][len("test "):] for line in again_out.splitlines()
                 if line.startswith("test ") and " ... " in line)
    check.expect(again.returncode == FAILED and ran == wanted, f"rerun: ran {ran}, wanted {wanted}")


def check_machine_reports(check, fixture, scratch, skips, schema):
    result = subprocess.run([fixture, *ARGUMENTS, *skips, "--format", "json"], capture_output=True,
                            env=environment(scratch), check=False, timeout=120)
    try:
        events = [json.loads(line) for line in result.stdout.decode().splitlines()]
    except (json.JSONDecodeError, UnicodeDecodeError) as error:
        check.expect(False, f"json: not JSON lines ({error}): {result.stdout!r}")
        return
    suite = events[-1]
    total = sum(suite.get(key, 0) for key in ("passed", "failed", "ignored", "not_run"))
    check.expect(total == events[0]["test_count"], f"json: counts {suite} against {events[0]}")
    flaky = [e for e in events if e.get("name") == "isolated_passes_on_the_second_try" and e["event"] == "ok"]
    check.expect(len(flaky) == 1 and flaky[0].get("flaky") is True and flaky[0].get("tries") == 2,
                 f"json: the flaky test's event {flaky}")

    result = subprocess.run([fixture, *ARGUMENTS, *skips, "--format", "junit"], capture_output=True,
                            env=environment(scratch), check=False, timeout=120)
    document = os.path.join(scratch, "isolated.xml")
    with open(document, "wb") as file:
        file.write(result.stdout)
    try:
        root = ElementTree.fromstring(result.stdout)
    except ElementTree.ParseError as error:
        check.expect(False, f"junit: not XML ({error})")
        return
    case = next((c for c in root.iter("testcase") if c.get("name") == "isolated_passes_on_the_second_try"), None)
    check.expect(case is not None and case.find("flakyFailure") is not None and case.find("failure") is None,
                 "junit: the flaky test has no flakyFailure")
    failed = next((c for c in root.iter("testcase") if c.get("name") == "isolated_fails"), None)
    check.expect(failed is not None and failed.find("rerunFailure") is not None, "junit: no rerunFailure")
    if schema:
        valid = subprocess.run(["xmllint", "--noout", "--schema", schema, document], capture_output=True, check=False)
        check.expect(valid.returncode == 0, f"junit: not valid against the schema: {valid.stderr!r}")


def check_stopping(check, fixture, scratch):
    out_path = os.path.join(scratch, "stopped.txt")
    with open(out_path, "wb") as out:
        process = subprocess.Popen([fixture, "--isolate", "--exact", "isolated_hangs_in_a_thread_local_destructor",
                                    "isolated_passes"], stdout=out, stderr=subprocess.DEVNULL, env=environment(scratch))
        # The passing test finishes first, so that the signal stops only the hanging one.
        deadline = time.monotonic() + 30
        while process.poll() is None and time.monotonic() < deadline:
            with open(out_path, encoding="utf-8", errors="replace") as file:
                if "test isolated_passes ... ok" in file.read().splitlines():
                    break
            time.sleep(0.005)
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=60)
    with open(out_path, encoding="utf-8", errors="replace") as file:
        text = file.read()
    check.expect(process.returncode == -signal.SIGTERM, f"SIGTERM: ended with {process.returncode}")
    expect_lines(check, "SIGTERM", text, ["test isolated_hangs_in_a_thread_local_destructor ... FAILED (stopped by SIGTERM)",
                                          "test isolated_passes ... ok"])
    left = left_running()
    check.expect(not left, f"SIGTERM: processes left running: {left}")

    # A stop signal while the budget's stop waits out a child's grace still ends the run by it:
    # the budget (2s) stops the child at 1.8s, and one that ignores SIGTERM is killed a second later.
    started = time.monotonic()
    process = subprocess.Popen([fixture, "--isolate", "--exact", "isolated_ignores_sigterm"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=environment(scratch, TEST_TIMEOUT="2"))
    time.sleep(max(0.0, 2.2 - (time.monotonic() - started)))
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=60)
    check.expect(process.returncode == -signal.SIGTERM,
                 f"SIGTERM after the budget's stop: ended with {process.returncode}")
    left = still_left_running()
    check.expect(not left, f"SIGTERM after the budget's stop: processes left running: {left}")


def check_time_budget_and_nocapture(check, fixture, scratch):
    result = subprocess.run([fixture, "--isolate", "--exact", "isolated_hangs_in_a_thread_local_destructor"],
                            capture_output=True, env=environment(scratch, TEST_TIMEOUT="2"), check=False, timeout=60)
    expect_lines(check, "TEST_TIMEOUT", result.stdout.decode("utf-8", "replace"),
                 ["the run's time budget was about to run out"])
    left = left_running()
    check.expect(result.returncode == FAILED and not left, f"TEST_TIMEOUT: status {result.returncode}, left running {left}")

    result = subprocess.run([fixture, "--isolate", "--nocapture", "--exact", "isolated_prints_around_the_capture"],
                            capture_output=True, env=environment(scratch), check=False, timeout=60)
    check.expect(result.returncode == 0 and b"printed with printf\n" in result.stdout,
                 f"--nocapture: the child's output does not come through: {result.stdout!r}")


def check_thread_retries(check, fixture, scratch):
    """Without --isolate a retry runs on a fresh thread; --flaky-result fail makes a flaky test fail."""
    for flaky_result, status, line in (("pass", 0, "test isolated_passes_on_the_second_try ... ok (flaky: passed on try 2 of 3)"),
                                       ("fail", FAILED,
                                        "test isolated_passes_on_the_second_try ... FAILED (flaky: passed on try 2 of 3)")):
        result = subprocess.run([fixture, "--retries", "2", "--flaky-result", flaky_result, "--exact",
                                 "isolated_passes_on_the_second_try"], capture_output=True, env=environment(scratch),
                                check=False, timeout=60)
        out = result.stdout.decode("utf-8", "replace")
        check.expect(result.returncode == status, f"thread retries, {flaky_result}: exit status {result.returncode}")
        expect_lines(check, f"thread retries, {flaky_result}", out, [line])


def run_isolated(fixture, scratch, *arguments, timeout=60):
    return subprocess.run([fixture, "--isolate", "--exact", *arguments], capture_output=True,
                          env=environment(scratch), check=False, timeout=timeout)


def check_child_details(check, fixture, scratch):
    """What a child's process does around its record: stdout unbuffered up to a crash, nothing of
    the request left to the test, output after the record still read, SIGKILL for a child that
    ignores SIGTERM, and the process it forked out of its group ended once the child is gone."""
    result = run_isolated(fixture, scratch, "isolated_prints_then_aborts", "isolated_sees_no_request")
    expect_lines(check, "child details", result.stdout.decode("utf-8", "replace"),
                 ["printed just before the abort", "test isolated_sees_no_request ... ok"])

    result = run_isolated(fixture, scratch, "isolated_writes_after_its_record", "--show-output")
    lines = result.stdout.decode("utf-8", "replace").splitlines()
    written = sum(1 for line in lines if line and set(line) == {"x"})
    check.expect(result.returncode == 0 and written == 512 and lines.count("the last line, written after the record") == 1,
                 f"output after the record: status {result.returncode}, {written} of 512 lines and the last "
                 f"{lines.count('the last line, written after the record')} times")

    started = time.monotonic()
    try:
        result = run_isolated(fixture, scratch, "isolated_ignores_sigterm", "--timeout", "1", timeout=30)
    except subprocess.TimeoutExpired:
        check.expect(False, "SIGTERM ignored: the child was never killed")
        return
    expect_lines(check, "SIGTERM ignored", result.stdout.decode("utf-8", "replace"),
                 ["test isolated_ignores_sigterm ... FAILED", "timed out after 1s"])
    check.expect(result.returncode == FAILED and time.monotonic() - started < 20,
                 f"SIGTERM ignored: status {result.returncode} after {time.monotonic() - started:.1f}s")
    left = still_left_running()  # the copy it forked is killed as the run ends
    check.expect(not left, f"SIGTERM ignored: processes left running: {left}")


def check_retried_failures(check, fixture, scratch):
    """The earlier tries' failures beside a test's result, each once and in order: <rerunFailure>
    when every try failed, <flakyFailure> when it passed in the end, even when the run fails a
    flaky test; in both modes."""
    name = "isolated_passes_on_the_third_try"
    for mode in (["--isolate"], []):
        for retries, flaky_result, wanted in (("1", "pass", [("failure", 1), ("rerunFailure", 2)]),
                                              ("2", "pass", [("flakyFailure", 1), ("flakyFailure", 2)]),
                                              ("2", "fail", [("failure", 1), ("flakyFailure", 2)])):
            what = f"retries {retries}, flaky {flaky_result} {' '.join(mode)}"
            result = subprocess.run([fixture, *mode, "--exact", name, "--retries", retries, "--flaky-result", flaky_result,
                                     "--format", "junit"], capture_output=True, env=environment(scratch), check=False,
                                    timeout=60)
            try:
                case = next(c for c in ElementTree.fromstring(result.stdout).iter("testcase") if c.get("name") == name)
            except (ElementTree.ParseError, StopIteration) as error:
                check.expect(False, f"{what}: no test case ({error!r}): {result.stdout!r}")
                continue
            # Each element by its tag and the try its report names on its last line.
            elements = [(child.tag, (child.text or "").splitlines()[-1:]) for child in case
                        if child.tag in ("failure", "rerunFailure", "flakyFailure")]
            wanted = [(tag, [f"assertion failed: try {number}"]) for tag, number in wanted]
            check.expect(elements == wanted, f"{what}: {elements}, wanted {wanted}")


# The child that ignores SIGTERM costs a timeout and a grace per try: it runs on its own.
SKIPS = ["--skip", "isolated_ignores_sigterm"]


def skips(arguments):
    """What the runs of every test leave out: the slow one, and under a sanitizer its faults."""
    return SKIPS + ([option for name in SANITIZER_FAULTS for option in ("--skip", name)] if arguments.sanitized else [])


# name: (the check, whether it runs in a sanitizer build; see ending_check.py: a sanitizer's
# thread may take an outside signal).
GROUPS = {
    "pretty": (lambda a, check, scratch: check_pretty(check, a.fixture, scratch, skips(a), a.sanitized), True),
    "rerun": (lambda a, check, scratch: check_rerun(check, a.fixture, scratch, skips(a)), True),
    "machine_reports": (lambda a, check, scratch: check_machine_reports(check, a.fixture, scratch, skips(a), a.schema),
                        True),
    "stopping": (lambda a, check, scratch: check_stopping(check, a.fixture, scratch), False),
    "time_budget_and_nocapture": (lambda a, check, scratch: check_time_budget_and_nocapture(check, a.fixture, scratch),
                                  True),
    "thread_retries": (lambda a, check, scratch: check_thread_retries(check, a.fixture, scratch), True),
    "child_details": (lambda a, check, scratch: check_child_details(check, a.fixture, scratch), True),
    "retried_failures": (lambda a, check, scratch: check_retried_failures(check, a.fixture, scratch), True),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture")
    parser.add_argument("--schema")
    parser.add_argument("--sanitized", action="store_true")
    return run_groups("isolation", parser, GROUPS)


if __name__ == "__main__":
    raise SystemExit(main())
