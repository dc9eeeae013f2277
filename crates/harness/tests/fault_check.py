#!/usr/bin/env python3
"""Runs the fault fixture one fault at a time and checks that the verdict stays honest: exit
status 0 only when every selected test ran and passed and every report was written, every
finished result survives whatever comes after it, and a premature end names the tests that
were running. Also checks discovery of awkward test names through a real CTest run, and that
a broken registry is refused.

Usage: fault_check.py FAULT_FIXTURE AWKWARD_FIXTURE BAD_REGISTRY_FIXTURE DISCOVER_SCRIPT [--sanitized] [--group NAME]
(--sanitized leaves out the cases a sanitizer runtime handles itself: signals and memory exhaustion;
--group runs one group of checks, named in GROUPS; --list-groups names them)."""

import argparse
import fcntl
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import termios
import threading
import time
import xml.etree.ElementTree as ElementTree

from report_check import run, run_groups, test_environment

FAILED = 101


def text(result):
    return result.stdout.decode("utf-8", "replace")


def errors(result):
    return result.stderr.decode("utf-8", "replace")


def run_to_file(binary, scratch, *arguments, env=None, close_stdout=False, close_stdin=False, ends_early=False):
    """Runs with stdout in a file, as CI does; returns (status, stdout text, stderr text). With
    `ends_early`, a test ends the run (see test_environment)."""
    path = os.path.join(scratch, "stdout.txt")
    environment = test_environment(env, ends_early=ends_early)
    closed = [fd for fd, close in ((0, close_stdin), (1, close_stdout)) if close]
    with open(path, "wb") as out:
        result = subprocess.run([binary, *arguments], stdout=out, stderr=subprocess.PIPE, env=environment,
                                check=False, preexec_fn=(lambda: [os.close(fd) for fd in closed]) if closed else None,
                                timeout=60)
    with open(path, "rb") as out:
        return result.returncode, out.read().decode("utf-8", "replace"), errors(result)


def expect_lines(check, what, output, *wanted):
    for line in wanted:
        check.expect(line in output, f"{what}: lacks {line!r}\n--- output ---\n{output}--- end ---")


def expect_whole_lines(check, what, output, *wanted):
    """Each wanted line stands in the output as a line of its own, exactly once."""
    lines = output.splitlines()
    for line in wanted:
        count = lines.count(line)
        check.expect(count == 1, f"{what}: the line {line!r} stands {count} times\n--- output ---\n{output}--- end ---")


def json_events(check, what, out):
    try:
        return [json.loads(line) for line in out.splitlines()]
    except json.JSONDecodeError as error:
        check.expect(False, f"{what}: not JSON lines ({error}):\n{out}")
        return []


def junit_root(check, what, document):
    try:
        return ElementTree.fromstring(document)
    except ElementTree.ParseError as error:
        check.expect(False, f"{what}: not XML ({error}): {document!r}")
        return ElementTree.Element("testsuites")


def check_faults_inside_tests(check, fixture, scratch):
    """Faults inside a test that once falsified, lost or corrupted a result."""
    result = run(fixture, "--exact", "fault_swallows_a_check_whose_value_cannot_print")
    check.expect(result.returncode == FAILED, f"unprintable value: exit status {result.returncode}")
    expect_whole_lines(check, "unprintable value", text(result),
                       "test fault_swallows_a_check_whose_value_cannot_print ... FAILED",
                       "  left: <the value could not be rendered: std::runtime_error: no text for this value>")

    result = run(fixture, "--test-threads", "1", "--exact", "fault_throws_an_exception_without_text", "fault_passes")
    check.expect(result.returncode == FAILED, f"null what(): exit status {result.returncode}")
    expect_whole_lines(check, "null what()", text(result), "test fault_throws_an_exception_without_text ... FAILED",
                       "exception escaped: (anonymous namespace)::NullText: (null)", "test fault_passes ... ok")

    result = run(fixture, "--exact", "fault_fails_again_while_unwinding")
    out = text(result)
    expect_whole_lines(check, "unwinding", out, "test fault_fails_again_while_unwinding ... FAILED (std::terminate called)",
                       "  left: 1", "  left: 3")
    check.expect(out.find("  left: 1\n") < out.find("  left: 3\n"), f"unwinding: the first failure is not first\n{out}")

    xml_path = os.path.join(scratch, "thread_local.xml")
    status, out, _ = run_to_file(fixture, scratch, "--exact", "fault_fails_in_a_thread_local_destructor",
                                 env={"XML_OUTPUT_FILE": xml_path}, ends_early=True)
    check.expect(status == FAILED, f"thread_local destructor: exit status {status}")
    expect_whole_lines(check, "thread_local destructor", out,
                       "test fault_fails_in_a_thread_local_destructor ... FAILED (std::terminate called)", "  left: 5")
    with open(xml_path, "rb") as file:
        check.expect(junit_root(check, "thread_local destructor", file.read()).get("failures") == "1",
                     "thread_local destructor: JUnit does not count the failure")

    for how, arguments, env, why in (("--timeout", ["--timeout", "1"], {}, "timed out after 1s"),
                                     ("TEST_TIMEOUT", [], {"TEST_TIMEOUT": "2"}, "the run's time budget was about to run out")):
        status, out, _ = run_to_file(fixture, scratch, "--test-threads", "1", *arguments, "--exact",
                                     "fault_blocks_in_a_thread_local_destructor", "fault_passes", env=env)
        check.expect(status == FAILED, f"blocking thread_local destructor, {how}: exit status {status}")
        expect_whole_lines(check, f"blocking thread_local destructor, {how}", out, why,
                           "test fault_blocks_in_a_thread_local_destructor ... FAILED")

    result = run(fixture, "--test-threads", "1", "--exact", "fault_keeps_a_helper_thread",
                 "fault_runs_while_the_helper_fails")
    out = text(result)
    check.expect(result.returncode == FAILED, f"kept helper: exit status {result.returncode}")
    expect_whole_lines(check, "kept helper", out, "test fault_keeps_a_helper_thread ... ok",
                       "test fault_runs_while_the_helper_fails ... FAILED", "  left: 7")
    check.expect("\nthread 'kept helper' failed at " in out, f"kept helper: the thread is not named\n{out}")

    # A kept helper failing once the run is over: the reports are written, the status still fails.
    result = run(fixture, "--exact", "fault_keeps_a_helper_thread")
    check.expect(result.returncode == FAILED and errors(result).startswith(
        "error: a check failed after the run's reports were written:\nthread 'kept helper' failed at "),
                 f"kept helper after the run: {result.returncode} {errors(result)!r}")

    result = run(fixture, "--exact", "fault_fails_inside_std_async")
    check.expect(result.returncode == FAILED, f"std::async: exit status {result.returncode}")
    expect_whole_lines(check, "std::async", text(result), "test fault_fails_inside_std_async ... FAILED", "  left: 9")

    result = run(fixture, "--test-threads", "1", "--format", "json", "fault_stdio_sync")
    events = json_events(check, "sync_with_stdio", text(result))
    failed = [e for e in events if e.get("event") == "failed" and e.get("type") == "test"]
    check.expect(len(failed) == 1 and "printed after the sync was turned off\n" in failed[0].get("stdout", ""),
                 f"sync_with_stdio: the later test's output is not captured: {text(result)}")

    result = run(fixture, "--exact", "fault_fails_under_a_grouping_locale")
    expect_whole_lines(check, "grouping locale", text(result), "  left: 1234567 units")

    result = run(fixture, "--exact", "--format", "json", "fault_prints_with_printf")
    events = json_events(check, "printf under JSON", text(result))
    check.expect(result.returncode == 0 and events and events[-1].get("event") == "ok" and
                 "printed with printf\n" in errors(result), f"printf under JSON: {result.returncode} {errors(result)!r}")

    nested_xml = os.path.join(scratch, "nested.xml")
    status, out, _ = run_to_file(fixture, scratch, "--exact", "--format", "json", "fault_calls_the_entry_point_again",
                                 env={"XML_OUTPUT_FILE": nested_xml})
    events = json_events(check, "nested run", out)
    failed = [e for e in events if e.get("event") == "failed" and e.get("type") == "test"]
    check.expect(status == FAILED and len(failed) == 1 and
                 "run_all was called from inside a test" in failed[0].get("failure", ""),
                 f"nested run: status {status}, stdout {out!r}")
    with open(nested_xml, "rb") as file:
        check.expect(junit_root(check, "nested run", file.read()).get("tests") == "1", "nested run: XML_OUTPUT_FILE replaced")

    # Paths from the environment hold whatever directory a test moves to.
    moved = os.path.join(scratch, "moved")
    os.makedirs(moved, exist_ok=True)
    result = subprocess.run([fixture, "--exact", "fault_changes_directory"], cwd=scratch, capture_output=True,
                            check=False, env=dict(os.environ, TEST_PREMATURE_EXIT_FILE="premature-relative",
                                                  FAULT_CHANGE_DIRECTORY=moved))
    left = [path for path in (os.path.join(scratch, "premature-relative"), os.path.join(moved, "premature-relative"))
            if os.path.exists(path)]
    check.expect(result.returncode == 0 and not left, f"chdir: status {result.returncode}, left behind {left}")

    result = run(fixture, "--exact", "fault_passes", env={"TEST_PREMATURE_EXIT_FILE": "/nonexistent/premature"})
    check.expect(result.returncode == FAILED and errors(result) ==
                 "error: cannot write the premature exit file '/nonexistent/premature': No such file or directory\n",
                 f"unusable TEST_PREMATURE_EXIT_FILE: {result.returncode} {errors(result)!r}")

    reports = os.path.join(scratch, "long_names")
    os.makedirs(reports, exist_ok=True)
    long_name = next(line.split(": test")[0] for line in text(run(fixture, "--list")).splitlines()
                     if line.startswith("fault_with_a_name_too_long"))
    result = run(fixture, "--exact", "--xml-output-per-test", long_name,
                 env={"XML_OUTPUT_FILE": os.path.join(reports, "report.xml")})
    written = os.listdir(reports)
    check.expect(result.returncode == 0 and len(written) == 1 and len(written[0]) <= 255,
                 f"long name: status {result.returncode} {errors(result)!r}, files {written}")

    # A bystander is stopped by the culprit's ending; the culprit's failure stays the culprit's.
    result = run(fixture, "--test-threads", "2", "--exact", "fault_terminates_while_another_runs", "fault_hangs")
    out = text(result)
    expect_whole_lines(check, "bystander", out,
                       "test fault_hangs ... FAILED (stopped: the run ended because 'fault_terminates_while_another_runs' failed "
                       "(std::terminate called))",
                       "test fault_terminates_while_another_runs ... FAILED (std::terminate called)")
    bystander_block = out.split("---- fault_hangs stdout ----\n", 1)[-1].split("\n\n", 1)[0]
    check.expect("left: 3" not in bystander_block, f"bystander: shows the culprit's failure\n{out}")

    result = run(fixture, env={"TESTBRIDGE_TEST_ONLY": "fault_passes"})
    expect_whole_lines(check, "TESTBRIDGE_TEST_ONLY", text(result), "running 1 test", "test fault_passes ... ok")


def read_slowly(stream, chunks, first_pause=0.0):
    time.sleep(first_pause)
    while True:
        chunk = stream.read(16384)
        if not chunk:
            return
        chunks.append(chunk)
        time.sleep(0.02)


def check_slow_readers(check, fixture):
    """A report written to a slow reader: a crash meanwhile waits for the line being written, even
    while the reader pauses longer than the wait for a holder that makes no progress, and a
    non-blocking descriptor is waited on, never dropped."""
    process = subprocess.Popen([fixture, "--format", "json", "--test-threads", "2", "--exact",
                                "fault_fails_with_a_long_output", "fault_crashes_a_moment_later"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    chunks = []
    read_slowly(process.stdout, chunks, first_pause=3.0)
    process.wait(timeout=60)
    out = b"".join(chunks).decode("utf-8", "replace")
    events = json_events(check, "slow reader and a crash", out)
    names = sorted(e["name"] for e in events if e.get("type") == "test" and e.get("event") == "failed")
    check.expect(process.returncode == FAILED and
                 names == ["fault_crashes_a_moment_later", "fault_fails_with_a_long_output"] and
                 events[-1].get("type") == "suite", f"slow reader and a crash: {process.returncode} {names}")

    read_end, write_end = os.pipe()
    flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    process = subprocess.Popen([fixture, "--exact", "fault_fails_with_a_long_output"], stdout=write_end,
                               stderr=subprocess.PIPE)
    os.close(write_end)
    wait_until_full(read_end, process)
    chunks = []
    with os.fdopen(read_end, "rb") as reader:
        collector = threading.Thread(target=lambda: chunks.append(reader.read()))
        collector.start()
        process.wait(timeout=60)
        collector.join()
    out = b"".join(chunks).decode("utf-8", "replace")
    stderr = process.stderr.read().decode("utf-8", "replace")
    check.expect(process.returncode == FAILED and "\ntest result: FAILED. 0 passed; 1 failed;" in out and not stderr,
                 f"non-blocking stdout: {process.returncode} {stderr!r}, {len(out)} bytes")


def check_stop_while_closing(check, fixture):
    """A stop signal that arrives while the JUnit document is written, held up by a reader that
    does not read yet: the document stays whole, and then the run ends by the signal, on threads
    and with --isolate."""
    for mode in ([], ["--isolate"]):
        what = f"SIGTERM while closing {' '.join(mode) or 'threads'}"
        read_end, write_end = os.pipe()
        process = subprocess.Popen([fixture, "--format", "junit", "--exact", "fault_fails_with_a_long_output", *mode],
                                   stdout=write_end, stderr=subprocess.DEVNULL, env=test_environment())
        os.close(write_end)
        wait_until_full(read_end, process)  # the document's write waits for room: every test has ended
        process.send_signal(signal.SIGTERM)
        with os.fdopen(read_end, "rb") as reader:
            document = reader.read()
        process.wait(timeout=60)
        check.expect(process.returncode == -signal.SIGTERM, f"{what}: ended with {process.returncode}")
        check.expect(junit_root(check, what, document).get("failures") == "1", f"{what}: the document's counts")


# The signals that ask a run to stop, each told as a stop of every running test alike.
STOP_SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]


def check_stop_signals(check, fixture, scratch):
    """Each stop signal, sent while two tests hang side by side: both are stopped by it (neither
    is blamed, none is a bystander), and the run ends by it, on threads and with --isolate."""
    for number in STOP_SIGNALS:
        name = signal.Signals(number).name
        for mode in ([], ["--isolate"]):
            what = f"{name} {' '.join(mode) or 'threads'}"
            out_path = os.path.join(scratch, "stopped.txt")
            with open(out_path, "wb") as out:
                # At its default action, whatever this check inherited (a shell's background job ignores SIGINT).
                process = subprocess.Popen([fixture, "--exact", "--test-threads", "2", "--nocapture", *mode,
                                            "ending_a_hangs", "fault_hangs"], stdout=out, stderr=subprocess.DEVNULL,
                                           env=test_environment(ends_early=True),
                                           preexec_fn=lambda number=number: signal.signal(number, signal.SIG_DFL))
                # Both are running once each has printed.
                deadline = time.monotonic() + 30
                while process.poll() is None and time.monotonic() < deadline:
                    with open(out_path, encoding="utf-8", errors="replace") as file:
                        if file.read().splitlines().count("output before the hang") == 2:
                            break
                    time.sleep(0.005)
                process.send_signal(number)
                process.wait(timeout=60)
            with open(out_path, encoding="utf-8", errors="replace") as file:
                out = file.read()
            check.expect(process.returncode == -number, f"{what}: ended with {process.returncode}")
            expect_whole_lines(check, what, out, f"test ending_a_hangs ... FAILED (stopped by {name})",
                               f"test fault_hangs ... FAILED (stopped by {name})")


def wait_until_full(read_end, process):
    """Until the pipe holds all it can, so that its non-blocking writer is told to wait, or the
    writer has ended. A pipe is full when every one of its pages is in use, which it is once it
    holds more than all of them but one."""
    room = fcntl.fcntl(read_end, fcntl.F_GETPIPE_SZ) - os.sysconf("SC_PAGE_SIZE")
    deadline = time.monotonic() + 30
    while process.poll() is None and time.monotonic() < deadline:
        held = struct.unpack("i", fcntl.ioctl(read_end, termios.FIONREAD, bytes(4)))[0]
        if held > room:
            return
        time.sleep(0.005)


def wait_for(path, process):
    for _ in range(2000):
        if os.path.exists(path) or process.poll() is not None:
            return
        time.sleep(0.005)


def wait_for_line(path, line, process):
    for _ in range(2000):
        with open(path, encoding="utf-8", errors="replace") as file:
            if line in file.read().splitlines() or process.poll() is not None:
                return
        time.sleep(0.005)


def check_outside_signals(check, fixture, scratch):
    """SIGTERM: the same account, the process ended by SIGTERM. SIGKILL: no XML file at all."""
    ready = os.path.join(scratch, "ready")
    xml_path = os.path.join(scratch, "terminated.xml")
    marker = os.path.join(scratch, "premature-terminated")
    for path in (ready, xml_path):
        if os.path.exists(path):
            os.remove(path)
    out_path = os.path.join(scratch, "terminated.txt")
    with open(out_path, "wb") as out:
        process = subprocess.Popen([fixture, "--exact", "ending_a_hangs", "fault_passes"], stdout=out,
                                   stderr=subprocess.DEVNULL,
                                   env=dict(os.environ, FAULT_READY_FILE=ready, XML_OUTPUT_FILE=xml_path,
                                            TEST_PREMATURE_EXIT_FILE=marker))
        wait_for(ready, process)
        # The passing test finishes first, so that the signal stops only the hanging one.
        wait_for_line(out_path, "test fault_passes ... ok", process)
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=60)
    with open(out_path, encoding="utf-8") as file:
        out = file.read()
    check.expect(process.returncode == -signal.SIGTERM, f"SIGTERM: ended with {process.returncode}")
    expect_whole_lines(check, "SIGTERM", out, "test fault_passes ... ok",
                       "test ending_a_hangs ... FAILED (stopped by SIGTERM)", "output before the hang",
                       "stopped by SIGTERM")
    check.expect(os.path.exists(marker), "SIGTERM: TEST_PREMATURE_EXIT_FILE was removed")
    if os.path.exists(xml_path):
        with open(xml_path, "rb") as file:
            check.expect(junit_root(check, "SIGTERM", file.read()).get("failures") == "1", "SIGTERM: the XML counts")
    else:
        check.expect(False, "SIGTERM: no XML file")

    os.remove(ready)
    killed_xml = os.path.join(scratch, "killed.xml")
    process = subprocess.Popen([fixture, "--exact", "ending_a_hangs"], stdout=subprocess.DEVNULL,
                               env=dict(os.environ, FAULT_READY_FILE=ready, XML_OUTPUT_FILE=killed_xml,
                                        TEST_TMPDIR=scratch))  # a run killed by SIGKILL removes nothing
    wait_for(ready, process)
    process.kill()
    process.wait(timeout=60)
    check.expect(not os.path.exists(killed_xml), "SIGKILL: a file stands at XML_OUTPUT_FILE's path")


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
                                 env={"TEST_PREMATURE_EXIT_FILE": marker}, ends_early=True)
    check.expect(status == FAILED, f"exit(0): exit status {status}")
    expect_lines(check, "exit(0)", out, "test fault_a_check_fails ... FAILED\n",
                 "test fault_then_calls_exit ... FAILED (called exit(0))\n", "output before exit\n",
                 "test result: FAILED. 0 passed; 2 failed;")
    check.expect(os.path.exists(marker), "exit(0): TEST_PREMATURE_EXIT_FILE was removed")

    status, out, _ = run_to_file(fixture, scratch, "--format", "junit", "fault_a_check_fails", "fault_then_calls_exit",
                                 ends_early=True)
    check.expect(status == FAILED, f"exit(0), junit: exit status {status}")
    try:
        suite = ElementTree.fromstring(out.encode())
        check.expect(suite.get("failures") == "2" and suite.get("tests") == "2", f"exit(0), junit: counts {suite.attrib}")
    except ElementTree.ParseError as error:
        check.expect(False, f"exit(0), junit: not XML ({error}):\n{out}")

    clean = os.path.join(scratch, "clean")
    status, _, _ = run_to_file(fixture, scratch, "--exact", "fault_passes", env={"TEST_PREMATURE_EXIT_FILE": clean})
    check.expect(status == 0 and not os.path.exists(clean), "a normal end leaves TEST_PREMATURE_EXIT_FILE behind")

    status, out, _ = run_to_file(fixture, scratch, "--exact", "fault_calls_exit_3", ends_early=True)
    check.expect(status == FAILED, f"exit(3): exit status {status}")
    expect_whole_lines(check, "exit(3)", out, "test fault_calls_exit_3 ... FAILED (called exit(3))")
    # A failure never recorded keeps its position in the terminate report.
    status, out, _ = run_to_file(fixture, scratch, "--exact", "fault_throws_an_unrecorded_failure_on_a_plain_thread",
                                 ends_early=True)
    check.expect(status == FAILED and "\nthread '<unnamed>' failed at crates/harness/tests/fault_fixture.cpp:" in out
                 and "\nbuilt by hand\n" in out, f"unrecorded failure: {status}\n{out}")

    for test, how in (("fault_fails_on_a_plain_thread", '  left: "from a plain thread"'),
                      ("fault_fails_in_noexcept", "  left: 3")):
        status, out, _ = run_to_file(fixture, scratch, "--exact", test, ends_early=True)
        check.expect(status == FAILED, f"{test}: exit status {status}")
        expect_lines(check, test, out, f"test {test} ... FAILED (std::terminate called)", how,
                     "assertion `left == right` failed")

    if sanitized:
        return
    for test, signal in (("fault_aborts", "SIGABRT"), ("fault_writes_through_null", "SIGSEGV"),
                         ("fault_overflows_its_stack", "SIGSEGV"), ("fault_raises_sigfpe", "SIGFPE"),
                         ("fault_overflows_a_harness_threads_stack", "SIGSEGV")):
        status, out, _ = run_to_file(fixture, scratch, "--test-threads", "3", test, "fault_a_check_fails", "fault_passes",
                                     ends_early=True)
        check.expect(status == FAILED, f"{test}: exit status {status}")
        expect_lines(check, test, out, "test fault_passes ... ok\n", "test fault_a_check_fails ... FAILED\n",
                     f"test {test} ... FAILED (signal {signal})\n", f"---- {test} stdout ----\n",
                     "2 failed;")
    status, out, _ = run_to_file(fixture, scratch, "--format", "json", "--test-threads", "3", "fault_aborts",
                                 "fault_passes", ends_early=True)
    events = [json.loads(line) for line in out.splitlines()]  # every line parses
    check.expect(status == FAILED and events[-1]["event"] == "failed" and events[-1]["failed"] == 1,
                 f"abort, json: status {status}, last {events[-1] if events else None}")
    check.expect({"type": "test", "event": "ok", "name": "fault_passes"}.items() <=
                 next((e for e in events if e.get("name") == "fault_passes" and e["event"] != "started"), {}).items(),
                 "abort, json: the finished test's result is lost")

    # Memory gone for good after a test: the summary and every report are still written.
    xml = os.path.join(scratch, "memory-gone.xml")
    status, out, errors_text = run_to_file(fixture, scratch, "--exact", "--test-threads", "1",
                                           "fault_exhausts_memory_for_good", "fault_passes",
                                           env={"XML_OUTPUT_FILE": xml}, ends_early=True)
    check.expect(status == FAILED and not errors_text, f"memory gone: status {status}, stderr {errors_text!r}")
    expect_whole_lines(check, "memory gone", out, "the run ended: memory ran out for good",
                       "1 test did not run: fault_passes")
    check.expect("\ntest result: FAILED. 1 passed; 0 failed; 0 ignored; 0 measured; " in out, f"memory gone:\n{out}")
    try:
        suite = ElementTree.parse(xml).getroot()
        check.expect(suite.get("tests") == "2", f"memory gone, JUnit: {suite.attrib}")
    except (OSError, ElementTree.ParseError) as error:
        check.expect(False, f"memory gone: no JUnit file ({error})")


def check_deadlines(check, fixture, scratch):
    status, out, _ = run_to_file(fixture, scratch, "--timeout", "1", "fault_hangs", "fault_passes")
    check.expect(status == FAILED, f"--timeout: exit status {status}")
    expect_lines(check, "--timeout", out, "test fault_hangs ... FAILED\n", "output before the hang\n",
                 "timed out after 1s", "1 passed; 1 failed;")
    budget_marker = os.path.join(scratch, "premature-budget")
    status, out, _ = run_to_file(fixture, scratch, "--test-threads", "1", "fault_hangs", "fault_passes",
                                 env={"TEST_TIMEOUT": "2", "TEST_PREMATURE_EXIT_FILE": budget_marker})
    check.expect(status == FAILED, f"TEST_TIMEOUT: exit status {status}")
    check.expect(os.path.exists(budget_marker), "TEST_TIMEOUT: an early end removed TEST_PREMATURE_EXIT_FILE")
    expect_lines(check, "TEST_TIMEOUT", out, "the run's time budget was about to run out",
                 "0 passed; 1 failed;", "\n1 test did not run: fault_passes\n")
    # The run ends itself before the build system's budget runs out, not when it does.
    finished = re.search(r"; finished in (\d+\.\d+)s\n", out)
    check.expect(finished is not None and float(finished[1]) < 2, f"TEST_TIMEOUT: the run outlasted its budget\n{out}")


def check_reports_written(check, fixture, scratch):
    result = run(fixture, "--exact", "fault_passes", "--logfile", "/dev/full")
    check.expect(result.returncode == FAILED, f"--logfile /dev/full: exit status {result.returncode}")
    check.expect(errors(result) == "error: could not write the log file '/dev/full': No space left on device\n",
                 f"--logfile /dev/full: stderr {errors(result)!r}")

    with open("/dev/full", "wb") as full:
        listed = subprocess.run([fixture, "--list"], stdout=full, stderr=subprocess.PIPE, check=False)
    check.expect(listed.returncode == FAILED, f"--list to /dev/full: exit status {listed.returncode}")

    for closed, close_stdin in (("stdout", False), ("stdin and stdout", True)):
        xml_path = os.path.join(scratch, "closed.xml")
        status, _, err = run_to_file(fixture, scratch, "--exact", "fault_passes", env={"XML_OUTPUT_FILE": xml_path},
                                     close_stdout=True, close_stdin=close_stdin)
        check.expect(status == 0, f"{closed} closed: exit status {status}, stderr {err!r}")
        with open(xml_path, "rb") as file:
            document = file.read()
        try:
            check.expect(ElementTree.fromstring(document).get("tests") == "1", f"{closed} closed: the JUnit counts")
        except ElementTree.ParseError as error:
            check.expect(False, f"{closed} closed: the JUnit file is not XML ({error}): {document!r}")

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
    unmatched = run(awkward, "no longer exists", "it's\x1b[31m")
    check.expect(unmatched.returncode == 0, f"unmatched filters: exit status {unmatched.returncode}")
    expect_whole_lines(check, "unmatched filters", text(unmatched), "note: the filter 'no longer exists' matched no test",
                       "note: the filter 'it\\'s\\x1b[31m' matched no test")


def check_registry(check, bad_registry):
    for which, message in (
            ("empty", "error: the test registered at crates/harness/tests/bad_registry_fixture.cpp:12 has an empty name\n"),
            ("control", 'error: the test name "line\\nbreak" (crates/harness/tests/bad_registry_fixture.cpp:13) '
                        "contains a control character\n"),
            ("delete", 'error: the test name "del\\x7f" (crates/harness/tests/bad_registry_fixture.cpp:19) '
                       "contains a control character\n"),
            ("utf8", 'error: the test name "byte\\xff" (crates/harness/tests/bad_registry_fixture.cpp:20) '
                     "is not valid UTF-8\n"),
            ("duplicate", 'error: the test name "twice" is registered twice '
                          "(crates/harness/tests/bad_registry_fixture.cpp:15 and "
                          "crates/harness/tests/bad_registry_fixture.cpp:17)\n")):
        result = run(bad_registry, which)
        check.expect(result.returncode == FAILED and errors(result) == message and not result.stdout,
                     f"registry {which}: {result.returncode} {errors(result)!r}")


# name: (the check, whether it runs in a sanitizer build, whose runtime takes the signals itself).
GROUPS = {
    "recorded_failures": (lambda a, check, scratch: check_recorded_failures(check, a.fixture), True),
    "inside_tests": (lambda a, check, scratch: check_faults_inside_tests(check, a.fixture, scratch), True),
    "outside_signals": (lambda a, check, scratch: check_outside_signals(check, a.fixture, scratch), False),
    "slow_readers": (lambda a, check, scratch: check_slow_readers(check, a.fixture), False),
    "stop_while_closing": (lambda a, check, scratch: check_stop_while_closing(check, a.fixture), False),
    "stop_signals": (lambda a, check, scratch: check_stop_signals(check, a.fixture, scratch), False),
    "premature_ends": (lambda a, check, scratch: check_premature_ends(check, a.fixture, scratch, a.sanitized), True),
    "deadlines": (lambda a, check, scratch: check_deadlines(check, a.fixture, scratch), True),
    "reports_written": (lambda a, check, scratch: check_reports_written(check, a.fixture, scratch), True),
    "thread_limits": (lambda a, check, scratch: check_thread_limits(check, a.fixture, a.sanitized), True),
    "discovery": (lambda a, check, scratch: check_discovery(check, a.awkward, a.discover_script, scratch), True),
    "registry": (lambda a, check, scratch: check_registry(check, a.bad_registry), True),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture")
    parser.add_argument("awkward")
    parser.add_argument("bad_registry")
    parser.add_argument("discover_script")
    parser.add_argument("--sanitized", action="store_true")
    return run_groups("faults", parser, GROUPS)


if __name__ == "__main__":
    raise SystemExit(main())
