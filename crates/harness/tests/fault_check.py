#!/usr/bin/env python3
"""Runs the fault fixture one fault at a time and checks that the verdict stays honest: exit
status 0 only when every selected test ran and passed and every report was written, every
finished result survives whatever comes after it, and a premature end names the tests that
were running. Also checks discovery of awkward test names through a real CTest run, and that
a broken registry is refused.

Usage: fault_check.py FAULT_FIXTURE AWKWARD_FIXTURE BAD_REGISTRY_FIXTURE DISCOVER_SCRIPT [--sanitized]
(--sanitized leaves out the cases a sanitizer runtime handles itself: signals and memory exhaustion)."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree

from report_check import Check, run

FAILED = 101


def text(result):
    return result.stdout.decode("utf-8", "replace")


def errors(result):
    return result.stderr.decode("utf-8", "replace")


def run_to_file(binary, scratch, *arguments, env=None, close_stdout=False):
    """Runs with stdout in a file, as CI does; returns (status, stdout text, stderr text)."""
    path = os.path.join(scratch, "stdout.txt")
    environment = {k: v for k, v in os.environ.items() if not k.startswith(("TEST_", "GTEST_", "XML_OUTPUT"))}
    environment.update(env or {})
    with open(path, "wb") as out:
        result = subprocess.run([binary, *arguments], stdout=out, stderr=subprocess.PIPE, env=environment,
                                check=False, preexec_fn=(lambda: os.close(1)) if close_stdout else None,
                                timeout=60)
    with open(path, "rb") as out:
        return result.returncode, out.read().decode("utf-8", "replace"), errors(result)


def expect_lines(check, what, output, *wanted):
    for line in wanted:
        check.expect(line in output, f"{what}: lacks {line!r}\n--- output ---\n{output}--- end ---")


def check_recorded_failures(check, fixture):
    swallowed = run(fixture, "--exact", "fault_swallows_a_failed_check")
    check.expect(swallowed.returncode == FAILED, f"swallowed check: exit status {swallowed.returncode}")
    expect_lines(check, "swallowed check", text(swallowed), "test fault_swallows_a_failed_check ... FAILED",
                 '  left: "swallowed"')

    worker = run(fixture, "--exact", "fault_fails_on_a_harness_thread")
    check.expect(worker.returncode == FAILED, f"service::harness::Thread: exit status {worker.returncode}")
    block = text(worker).split("---- fault_fails_on_a_harness_thread stdout ----\n", 1)[-1]
    expect_lines(check, "service::harness::Thread", block, "the worker's output\nthread 'worker' failed at ",
                 '  left: "from the worker"')

    memory = run(fixture, "fault_lets_bad_alloc_out", "fault_passes")
    check.expect(memory.returncode == FAILED, f"bad_alloc: exit status {memory.returncode}")
    expect_lines(check, "bad_alloc", text(memory), "test fault_lets_bad_alloc_out ... FAILED",
                 "memory ran out", "1 passed; 1 failed")


def check_premature_ends(check, fixture, scratch, sanitized):
    marker = os.path.join(scratch, "premature")
    status, out, _ = run_to_file(fixture, scratch, "--test-threads", "1", "fault_a_check_fails", "fault_then_calls_exit",
                                 env={"TEST_PREMATURE_EXIT_FILE": marker})
    check.expect(status == FAILED, f"exit(0): exit status {status}")
    expect_lines(check, "exit(0)", out, "test fault_a_check_fails ... FAILED\n",
                 "test fault_then_calls_exit ... FAILED (called exit(0))\n", "output before exit\n",
                 "test result: FAILED. 0 passed; 2 failed;")
    check.expect(os.path.exists(marker), "exit(0): TEST_PREMATURE_EXIT_FILE was removed")

    status, out, _ = run_to_file(fixture, scratch, "--format", "junit", "fault_a_check_fails", "fault_then_calls_exit")
    check.expect(status == FAILED, f"exit(0), junit: exit status {status}")
    try:
        suite = ElementTree.fromstring(out.encode())
        check.expect(suite.get("failures") == "2" and suite.get("tests") == "2", f"exit(0), junit: counts {suite.attrib}")
    except ElementTree.ParseError as error:
        check.expect(False, f"exit(0), junit: not XML ({error}):\n{out}")

    clean = os.path.join(scratch, "clean")
    status, _, _ = run_to_file(fixture, scratch, "--exact", "fault_passes", env={"TEST_PREMATURE_EXIT_FILE": clean})
    check.expect(status == 0 and not os.path.exists(clean), "a normal end leaves TEST_PREMATURE_EXIT_FILE behind")

    for test, how in (("fault_fails_on_a_plain_thread", '  left: "from a plain thread"'),
                      ("fault_fails_in_noexcept", "  left: 3")):
        status, out, _ = run_to_file(fixture, scratch, "--exact", test)
        check.expect(status == FAILED, f"{test}: exit status {status}")
        expect_lines(check, test, out, f"test {test} ... FAILED (std::terminate called)", how,
                     "assertion `left == right` failed")

    if sanitized:
        return
    for test, signal in (("fault_aborts", "SIGABRT"), ("fault_writes_through_null", "SIGSEGV"),
                         ("fault_overflows_its_stack", "SIGSEGV")):
        status, out, _ = run_to_file(fixture, scratch, "--test-threads", "3", test, "fault_a_check_fails", "fault_passes")
        check.expect(status == FAILED, f"{test}: exit status {status}")
        expect_lines(check, test, out, "test fault_passes ... ok\n", "test fault_a_check_fails ... FAILED\n",
                     f"test {test} ... FAILED (signal {signal})\n", f"---- {test} stdout ----\n",
                     "2 failed;")
    status, out, _ = run_to_file(fixture, scratch, "--format", "json", "--test-threads", "3", "fault_aborts",
                                 "fault_passes")
    events = [json.loads(line) for line in out.splitlines()]  # every line parses
    check.expect(status == FAILED and events[-1]["event"] == "failed" and events[-1]["failed"] == 1,
                 f"abort, json: status {status}, last {events[-1] if events else None}")
    check.expect({"type": "test", "event": "ok", "name": "fault_passes"}.items() <=
                 next((e for e in events if e.get("name") == "fault_passes" and e["event"] != "started"), {}).items(),
                 "abort, json: the finished test's result is lost")


def check_deadlines(check, fixture, scratch):
    status, out, _ = run_to_file(fixture, scratch, "--timeout", "1", "fault_hangs", "fault_passes")
    check.expect(status == FAILED, f"--timeout: exit status {status}")
    expect_lines(check, "--timeout", out, "test fault_hangs ... FAILED\n", "output before the hang\n",
                 "timed out after 1s", "1 passed; 1 failed;")
    status, out, _ = run_to_file(fixture, scratch, "--test-threads", "1", "fault_hangs", "fault_passes",
                                 env={"TEST_TIMEOUT": "2"})
    check.expect(status == FAILED, f"TEST_TIMEOUT: exit status {status}")
    expect_lines(check, "TEST_TIMEOUT", out, "the run's time budget was about to run out",
                 "0 passed; 1 failed;", "\n1 test did not run: fault_passes\n")


def check_reports_written(check, fixture, scratch):
    result = run(fixture, "--exact", "fault_passes", "--logfile", "/dev/full")
    check.expect(result.returncode == FAILED, f"--logfile /dev/full: exit status {result.returncode}")
    check.expect(errors(result) == "error: could not write the log file '/dev/full': No space left on device\n",
                 f"--logfile /dev/full: stderr {errors(result)!r}")

    xml_path = os.path.join(scratch, "closed.xml")
    status, _, err = run_to_file(fixture, scratch, "--exact", "fault_passes", env={"XML_OUTPUT_FILE": xml_path},
                                 close_stdout=True)
    check.expect(status == 0, f"stdout closed: exit status {status}, stderr {err!r}")
    with open(xml_path, "rb") as file:
        document = file.read()
    try:
        check.expect(ElementTree.fromstring(document).get("tests") == "1", "stdout closed: the JUnit counts")
    except ElementTree.ParseError as error:
        check.expect(False, f"stdout closed: the JUnit file is not XML ({error}): {document!r}")

    # A closed pipe with SIGPIPE ignored: the write fails with EPIPE, and that is an error.
    read_end, write_end = os.pipe()
    os.close(read_end)
    broken = subprocess.run([fixture, "--exact", "fault_passes"], stdout=write_end, stderr=subprocess.PIPE,
                            preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN), check=False)
    os.close(write_end)
    check.expect(broken.returncode == FAILED and
                 errors(broken) == "error: could not write the console report: Broken pipe\n",
                 f"closed pipe: {broken.returncode} {errors(broken)!r}")

    status, out, _ = run_to_file(fixture, scratch, "fault_leaves_a_detached_writer", "fault_outlasts_the_detached_writer")
    check.expect(status == 0 and "written by a detached thread\n" in out, f"detached writer: {status}\n{out}")

    result = run(fixture, "--test-threads", "1152921504606846975", "fault_passes")
    check.expect(result.returncode == 0, f"huge --test-threads: {result.returncode} {errors(result)!r}")

    result = run(fixture, "--nocapture", "--format", "json", "fault_fails_on_a_harness_thread", "fault_a_check_fails")
    try:
        events = [json.loads(line) for line in text(result).splitlines()]
        check.expect(events[-1]["failed"] == 2, "--nocapture json: counts")
    except json.JSONDecodeError as error:
        check.expect(False, f"--nocapture json: stdout is not JSON lines ({error}): {text(result)!r}")
    check.expect("the failing test's output" in errors(result), "--nocapture json: test output not on stderr")


def check_thread_limits(check, fixture, sanitized):
    """Thread creation failing (EAGAIN), under a process limit for an unprivileged user: root
    ignores the limit, so this needs root to switch users, and it is skipped elsewhere."""
    if sanitized or os.geteuid() != 0 or not shutil.which("setpriv") or not shutil.which("prlimit"):
        return
    # A user of its own: the process limit counts every process of the user, so runs at once must not share one.
    user = 200_000 + os.getpid() % 100_000
    as_nobody = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "prlimit"]
    none = subprocess.run([*as_nobody, "--nproc=1", fixture, "fault_passes", "fault_a_check_fails"],
                          capture_output=True, check=False)
    if b"running 2 tests" not in none.stdout:
        print(f"thread limits: skipped, the fixture does not run as an unprivileged user here: {none.stderr!r}")
        return
    check.expect(none.returncode == FAILED, f"no thread at all: exit status {none.returncode}")
    expect_lines(check, "no thread at all", text(none), "test fault_passes ... FAILED\n",
                 "could not start a thread: Resource temporarily unavailable", "0 passed; 2 failed;")
    one = subprocess.run([*as_nobody, "--nproc=2", fixture, "--test-threads", "4", "fault_passes", "fault_a_check_fails",
                          "fault_swallows_a_failed_check"], capture_output=True, check=False)
    check.expect(one.returncode == FAILED, f"one thread at a time: exit status {one.returncode}")
    expect_lines(check, "one thread at a time", text(one), "test fault_passes ... ok\n", "1 passed; 2 failed;")
    check.expect("could not start" not in text(one), "one thread at a time: a test was not retried")


def check_discovery(check, awkward, discover_script, scratch):
    tests_file = os.path.join(scratch, "awkward_tests.cmake")
    settings = os.path.join(scratch, "settings.cmake")
    with open(settings, "w", encoding="utf-8") as file:
        file.write("set(TEST_PREFIX [==[awkward.]==])\nset(DISCOVERY_TIMEOUT 10)\n")
    subprocess.run(["cmake", f"-DEXE={awkward}", f"-DSETTINGS={settings}", f"-DOUT={tests_file}", "-P",
                    discover_script], check=True, capture_output=True)
    with open(os.path.join(scratch, "CTestTestfile.cmake"), "w", encoding="utf-8") as file:
        file.write(f'include("{tests_file}")\n')
    junit = os.path.join(scratch, "ctest.xml")
    reports = os.path.join(scratch, "reports")
    os.mkdir(reports)
    subprocess.run(["ctest", "--test-dir", scratch, "--output-junit", junit], capture_output=True, check=False,
                   env=dict(os.environ, XML_OUTPUT_FILE=os.path.join(reports, "junit.xml")))
    # Each entry wrote its own JUnit file, holding its own test.
    written = sorted(os.listdir(reports))
    check.expect(len(written) == 8, f"discovery: XML_OUTPUT_FILE files {written}")
    for name in written:
        cases = ElementTree.parse(os.path.join(reports, name)).getroot().findall(".//testcase")
        check.expect(len(cases) == 1, f"discovery: {name} holds {len(cases)} test cases")
    results = {case.get("name"): case.get("status") for case in ElementTree.parse(junit).getroot().iter("testcase")}
    expected = {"with space": "run", "semi;colon": "run", "case;fails": "fail", "a[b": "run",
                "close]=]bracket": "run", "hash#dollar$brace${x}": "run", "quote\"s'and\\backslash": "run",
                "\u00fcnic\u00f6de \u2713": "run"}
    check.expect(results == {"awkward." + name: status for name, status in expected.items()},
                 f"discovery: ctest saw {results}")
    gone = run(awkward, "--exact", "--fail-if-no-tests", "--", "no longer exists")
    check.expect(gone.returncode == FAILED, f"a discovered test that disappeared: exit status {gone.returncode}")
    unmatched = run(awkward, "no longer exists")
    check.expect(unmatched.returncode == 0 and "note: the filter 'no longer exists' matched no test" in text(unmatched),
                 "an unmatched filter is not named")


def check_registry(check, bad_registry):
    for which, message in (
            ("empty", "error: the test registered at crates/harness/tests/bad_registry_fixture.cpp:12 has an empty name\n"),
            ("control", 'error: the test name "line\\nbreak" (crates/harness/tests/bad_registry_fixture.cpp:13) '
                        "contains a control character\n"),
            ("duplicate", 'error: the test name "twice" is registered twice '
                          "(crates/harness/tests/bad_registry_fixture.cpp:15 and "
                          "crates/harness/tests/bad_registry_fixture.cpp:17)\n")):
        result = run(bad_registry, which)
        check.expect(result.returncode == FAILED and errors(result) == message and not result.stdout,
                     f"registry {which}: {result.returncode} {errors(result)!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture")
    parser.add_argument("awkward")
    parser.add_argument("bad_registry")
    parser.add_argument("discover_script")
    parser.add_argument("--sanitized", action="store_true")
    arguments = parser.parse_args()
    check = Check()
    with tempfile.TemporaryDirectory() as scratch:
        check_recorded_failures(check, arguments.fixture)
        check_premature_ends(check, arguments.fixture, scratch, arguments.sanitized)
        check_deadlines(check, arguments.fixture, scratch)
        check_reports_written(check, arguments.fixture, scratch)
        check_thread_limits(check, arguments.fixture, arguments.sanitized)
        check_discovery(check, arguments.awkward, arguments.discover_script, scratch)
        check_registry(check, arguments.bad_registry)
    return check.finish("faults")


if __name__ == "__main__":
    raise SystemExit(main())
