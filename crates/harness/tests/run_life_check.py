#!/usr/bin/env python3
"""Runs the run-life fixture one interference at a time and checks from outside that the run
still tells the truth: a terminating signal a test raises gets an account and ends the process
by that signal; signals ignored at start stay ignored; a test that closes the harness's
descriptors gets none of its reports in its own files, nor its record; the child mode cannot be
entered from outside, nor under another protocol version, and a forged record is no result; an
isolated run with SIGCHLD ignored still waits for its children; what an isolated test starts is
ended, even out of its group or session, and when the parent is killed; a process that joined its
group ends with it; one report that fails leaves the others.

Usage: run_life_check.py RUN_LIFE_FIXTURE [--sanitized] [--group NAME]
(--sanitized leaves out the signals, which a sanitizer runtime may take itself, and the stolen
descriptors, a race with the harness that ThreadSanitizer reports; --group NAME runs one group
of checks, named in GROUPS; --list-groups names them)."""

import argparse
import json
import os
import signal
import subprocess
import time
import xml.etree.ElementTree as ElementTree

from report_check import run_groups, test_environment

FAILED = 101
LONG_NAME = "life_has_a_long_name_" + "x" * (200 * 1024)


def run(fixture, *arguments, env=None, timeout=60, **options):
    """The finished run; a run that outlives `timeout` is killed and reads as status None."""
    try:
        return subprocess.run([fixture, *arguments], capture_output=True, env=test_environment(env), check=False,
                              timeout=timeout, **options)
    except subprocess.TimeoutExpired as expired:
        return subprocess.CompletedProcess(expired.cmd, None, expired.stdout or b"", expired.stderr or b"")


def lines_of(result):
    return result.stdout.decode("utf-8", "replace").splitlines()


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as file:
            return file.read().rsplit(")", 1)[-1].split()[0] != "Z"
    except OSError:
        return False


def noted_pids(path):
    try:
        with open(path, encoding="utf-8") as file:
            return [int(line) for line in file if line.strip()]
    except OSError:
        return []


def expect_line(check, what, result, line):
    count = lines_of(result).count(line)
    check.expect(count == 1, f"{what}: the line {line!r} stands {count} times\n"
                 f"--- stdout ---\n{result.stdout.decode('utf-8', 'replace')}"
                 f"--- stderr ---\n{result.stderr.decode('utf-8', 'replace')}")


def check_raised_signals(check, fixture, scratch):
    """Each terminating signal a test raises: its test fails with the signal, the JSON stream is
    complete with a summary, the JUnit file is written, and the process ends by the signal."""
    for test, number in (("life_writes_to_a_closed_pipe", signal.SIGPIPE), ("life_leaves_an_alarm_armed", signal.SIGALRM),
                         ("life_raises_sigusr1", signal.SIGUSR1), ("life_exceeds_the_file_size_limit", signal.SIGXFSZ)):
        name = signal.Signals(number).name
        xml = os.path.join(scratch, f"{test}.xml")
        pretty = run(fixture, "--exact", test, "life_passes", "--test-threads", "1", env={"XML_OUTPUT_FILE": xml})
        check.expect(pretty.returncode == -number, f"{test}: status {pretty.returncode}, wanted -{number}")
        expect_line(check, test, pretty, f"test {test} ... FAILED (signal {name})")
        try:
            cases = {case.get("name"): case for case in ElementTree.parse(xml).getroot().iter("testcase")}
            check.expect(cases.keys() == {test, "life_passes"} and cases[test].find("failure") is not None,
                         f"{test}: JUnit cases {sorted(cases)}")
        except (OSError, ElementTree.ParseError) as error:
            check.expect(False, f"{test}: no JUnit file ({error})")
        streamed = run(fixture, "--exact", test, "life_passes", "--format", "json", "--test-threads", "1")
        try:
            events = [json.loads(line) for line in lines_of(streamed)]
            check.expect(events and events[-1].get("type") == "suite" and events[-1].get("failed") == 1,
                         f"{test}: JSON ends {events[-1:]}")
        except json.JSONDecodeError as error:
            check.expect(False, f"{test}: JSON does not parse ({error})")
        isolated = run(fixture, "--exact", test, "--isolate")
        check.expect(isolated.returncode == FAILED, f"{test} isolated: status {isolated.returncode}")
        expect_line(check, f"{test} isolated", isolated, f"test {test} ... FAILED (signal {name})")


def check_ignored_at_start(check, fixture):
    """A stop signal ignored when the run started (nohup, a background job) stays ignored. The
    runs wait side by side, each for its signal."""
    runs = []
    for number in (signal.SIGHUP, signal.SIGINT):
        for mode in ([], ["--isolate", "--nocapture"]):
            def ignore(number=number):
                signal.signal(number, signal.SIG_IGN)
            process = subprocess.Popen([fixture, "life_waits_a_moment", *mode], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=test_environment(), preexec_fn=ignore)
            runs.append((number, mode, process))
    for number, mode, process in runs:
        process.stderr.readline()  # "ready"
        process.send_signal(number)
    for number, mode, process in runs:
        out, _ = process.communicate(timeout=60)
        what = f"{signal.Signals(number).name} ignored {' '.join(mode)}"
        check.expect(process.returncode == 0, f"{what}: status {process.returncode}")
        check.expect("test life_waits_a_moment ... ok" in out.decode().splitlines(), f"{what}:\n{out.decode()}")


def check_stolen_descriptors(check, fixture, scratch):
    """A test closes every inherited descriptor and opens a file: the reports never reach it; a
    test that ran beside it is not blamed; a premature end meanwhile names the lost reports and
    renames no incomplete file into place."""
    xml = os.path.join(scratch, "beside.xml")
    beside = run(fixture, "--exact", "life_closes_inherited_descriptors", "life_naps", "--test-threads", "2",
                 env={"XML_OUTPUT_FILE": xml})
    expect_line(check, "stolen beside another", beside, "test life_naps ... ok")
    crashed = run(fixture, "--exact", "life_closes_inherited_descriptors", "life_crashes_a_moment_later",
                  "--test-threads", "2", env={"XML_OUTPUT_FILE": xml})
    errors = crashed.stderr.decode("utf-8", "replace").splitlines()
    check.expect(crashed.returncode == FAILED and not os.path.exists(xml) and
                 any(line.startswith("error: could not write the XML_OUTPUT_FILE report") for line in errors),
                 f"stolen, then a crash: status {crashed.returncode}, XML left: {os.path.exists(xml)}, {errors}")
    for arguments in (["--format", "json"], ["--format", "junit"], []):
        xml = os.path.join(scratch, "stolen.xml")
        result = run(fixture, "--exact", "life_closes_inherited_descriptors", "life_passes", *arguments,
                     env={"XML_OUTPUT_FILE": xml})
        what = f"stolen descriptors {' '.join(arguments)}"
        out = result.stdout.decode("utf-8", "replace")
        errors = result.stderr.decode("utf-8", "replace")
        check.expect(result.returncode == FAILED, f"{what}: status {result.returncode}")
        check.expect("the data file holds 4 bytes" in out + errors, f"{what}: the test's file was written into\n{out}{errors}")
        check.expect(any(line.startswith("error: could not write ") and "closed or replaced" in line
                         for line in errors.splitlines()), f"{what}: no error line naming the lost report\n{errors}")


def check_the_programs_own(check, fixture, scratch):
    """What the program set up before the run is its own: a handler it installed stays, a copy a
    test forks dies by its signal without a word in the reports, a helper it started outlives
    the run."""
    for mode in ([], ["--isolate"]):
        what = " ".join(mode)
        handled = run(fixture, "--exact", "life_raises_sigusr1_for_its_program", *mode, env={"RUN_LIFE_OWN_HANDLER": "1"})
        check.expect(handled.returncode == 0, f"the program's own handler {what}: status {handled.returncode}")
        forked = run(fixture, "--exact", "life_forks_a_copy_that_gets_sigpipe", "life_passes", "--format", "json", *mode)
        suites = [line for line in lines_of(forked) if line.startswith('{"type":"suite"')]
        check.expect(forked.returncode == 0 and len(suites) == 2,
                     f"a forked copy's SIGPIPE {what}: status {forked.returncode}, suite lines {suites}")
    helped = run(fixture, "--exact", "life_passes", "life_passes_too", "--isolate", "--test-threads", "1",
                 env={"RUN_LIFE_HELPER": "1"})
    check.expect(helped.returncode == 0 and b"the helper outlived the run\n" in helped.stderr,
                 f"a helper the program started: status {helped.returncode}, {helped.stderr!r}")


# The child mode's protocol version, and the request a parent writes for one test.
CHILD_PROTOCOL = "2"
NOT_A_CHILD = ("error: SERVICE_HARNESS_CHILD is set, but this process was not started by the test harness as one of "
               "its children; unset it to run the tests")


def child_request(token, test):
    return f"service-harness-request 1\ntoken {token}\ntest {len(test)}\n{test}\nend\n".encode()


def check_child_mode_from_outside(check, fixture, scratch):
    """The child variable copied from a child's environment, or naming another protocol version
    beside a request that is valid: nothing runs, one error line. The same request under this
    version runs its test and writes the record."""
    token = "0123456789abcdef" * 2
    request = os.path.join(scratch, "request")
    with open(request, "wb") as file:
        file.write(child_request(token, "life_passes"))
    record = os.path.join(scratch, "record")
    for version, with_request, obeyed in ((CHILD_PROTOCOL, False, False), ("1", True, False), ("3", True, False),
                                          (CHILD_PROTOCOL, True, True)):
        what = f"child from outside, version {version}{' with a request' if with_request else ''}"
        open(record, "wb").close()
        # The request on descriptor 4 and the record's file on 3, as a parent lays them.
        shell = 'exec "$0" life_passes 3>"$1" 4<"$2"' if with_request else 'exec "$0" life_passes'
        result = run("bash", "-c", shell, fixture, record, request, env={"SERVICE_HARNESS_CHILD": version})
        errors = result.stderr.decode("utf-8", "replace").splitlines()
        with open(record, "rb") as file:
            written = file.read()
        if obeyed:
            check.expect(result.returncode == 0 and written.startswith(
                f"service-harness-result 4\ntoken {token}\noutcome passed\n".encode()),
                f"{what}: status {result.returncode}, record {written[:200]!r}, {errors}")
            continue
        check.expect(result.returncode == FAILED and result.stdout == b"" and written == b"",
                     f"{what}: status {result.returncode}, stdout {result.stdout!r}, record {written!r}")
        check.expect(errors == [NOT_A_CHILD], f"{what}: {errors}")


def check_forged_record(check, fixture):
    result = run(fixture, "life_forges_a_record", "--isolate")
    check.expect(result.returncode == FAILED, f"forged record: status {result.returncode}")
    expect_line(check, "forged record", result,
                "test life_forges_a_record ... FAILED (what it sent is not a result; exited with status 0)")
    # A record of an older or a newer version is refused, and the line names both versions.
    for version in ("3", "5"):
        result = run(fixture, "life_sends_a_record_of_another_version", "--isolate",
                     env={"RUN_LIFE_RECORD_VERSION": version})
        expect_line(check, f"a record of version {version}", result,
                    f"test life_sends_a_record_of_another_version ... FAILED (what it sent is a record of version "
                    f"{version}, where this harness reads version 4; exited with status 0)")
    # Nor can a program the test runs write into the record's pipe: it inherits none of it.
    result = run(fixture, "--exact", "life_runs_a_program", "--isolate")
    expect_line(check, "a program the test runs", result, "test life_runs_a_program ... ok")


def check_record_descriptor_taken(check, fixture, scratch):
    """A test puts a file of its own on the descriptor its child writes the record to: the file
    holds only what the test wrote, and the record still comes, failing the test for taking it."""
    own = os.path.join(scratch, "own")
    result = run(fixture, "--exact", "life_puts_its_file_on_the_record_descriptor", "--isolate",
                 env={"RUN_LIFE_OWN_FILE": own})
    with open(own, "rb") as file:
        written = file.read()
    check.expect(result.returncode == FAILED and written == b"mine",
                 f"record descriptor taken: status {result.returncode}, the test's file holds {written[:200]!r}")
    expect_line(check, "record descriptor taken", result,
                "test life_puts_its_file_on_the_record_descriptor ... FAILED (closed or replaced report descriptor 3)")


def check_long_name(check, fixture):
    """A name longer than the system's argument limit still runs isolated."""
    result = run(fixture, "life_has_a_long_name", "--isolate")
    check.expect(result.returncode == 0, f"long name: status {result.returncode}: {result.stderr[:300]!r}")
    expect_line(check, "long name", result, f"test {LONG_NAME} ... ok")


def check_exit_after_passing(check, fixture):
    result = run(fixture, "life_exits_nonzero_after_passing", "--isolate")
    check.expect(result.returncode == FAILED, f"exit 3 after passing: status {result.returncode}")
    expect_line(check, "exit 3 after passing", result,
                "test life_exits_nonzero_after_passing ... FAILED (exited with status 3 after the test passed)")


def check_relative_temporary_base(check, fixture, scratch):
    """A relative TEST_TMPDIR is made absolute when the run starts, before any test's chdir."""
    base = os.path.join(scratch, "relative-base")
    os.mkdir(base)
    for mode in ([], ["--isolate", "--show-output"]):
        result = run(fixture, "life_changes_directory_first", *mode, env={"TEST_TMPDIR": "tmp"}, cwd=base)
        errors = (result.stderr + result.stdout).decode("utf-8", "replace").splitlines()
        where = [line.split(": ", 1)[1] for line in errors if line.startswith("temporary directory: ")]
        check.expect(result.returncode == 0 and len(where) == 1 and
                     os.path.dirname(where[0]) == os.path.join(base, "tmp"),
                     f"relative TEST_TMPDIR {' '.join(mode)}: status {result.returncode}, {errors}")


# A run that ends before its test does, and whether that test's temporary directory stays (a
# failed test's, named in its report) or goes with the run.
TEMPORARY_DIRECTORY_ENDS = (
    ("crash", ["life_fills_its_directory_and_crashes"], False),
    ("raised signal", ["--exact", "life_exceeds_the_file_size_limit"], False),
    ("exit()", ["life_fills_its_directory_and_exits"], False),
    ("abandoned past its timeout", ["life_fills_its_directory_and_ignores_sigterm", "--timeout", "1"], False),
    ("isolated crash", ["life_fills_its_directory_and_crashes", "--isolate"], False),
    ("isolated exit()", ["life_fills_its_directory_and_exits", "--isolate"], False),
    ("isolated, killed past its timeout", ["life_fills_its_directory_and_ignores_sigterm", "--isolate", "--timeout", "1"],
     False),
    ("failed", ["life_fills_its_directory_and_fails"], True),
    ("isolated, failed", ["life_fills_its_directory_and_fails", "--isolate"], True),
)


def check_temporary_directories(check, fixture, scratch):
    """However a run ends, it leaves in its temporary base only the directories of tests that
    failed, each named in its report. The runs go side by side, each with a base of its own."""
    runs = []
    for index, (what, arguments, kept) in enumerate(TEMPORARY_DIRECTORY_ENDS):
        base = os.path.join(scratch, f"temporary-base-{index}")
        os.mkdir(base)
        process = subprocess.Popen([fixture, *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   env=test_environment({"TEST_TMPDIR": base}, ends_early=True))
        runs.append((what, kept, base, process))
    for what, kept, base, process in runs:
        try:
            out = process.communicate(timeout=60)[0].decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            process.kill()
            out = process.communicate()[0].decode("utf-8", "replace")
        left = sorted(os.listdir(base))
        named = [line.split(": ", 1)[1] for line in out.splitlines() if line.startswith("temporary directory kept: ")]
        wanted = [os.path.join(base, name) for name in left] if kept else []
        check.expect(process.returncode != 0 and len(left) == int(kept) and named == wanted,
                     f"{what}: status {process.returncode}, left {left}, named kept {named}\n{out}")


def check_outside_signal_to_the_parent(check, fixture):
    """SIGQUIT to an isolated run's parent: every running test stopped, then death by it; a
    second stop signal ends the parent at once."""
    process = subprocess.Popen([fixture, "--exact", "life_waits_a_moment", "--isolate", "--nocapture"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=test_environment(),
                               preexec_fn=lambda: signal.signal(signal.SIGQUIT, signal.SIG_DFL))
    process.stderr.readline()  # "ready"
    process.send_signal(signal.SIGQUIT)
    out, _ = process.communicate(timeout=60)
    check.expect(process.returncode == -signal.SIGQUIT and
                 "test life_waits_a_moment ... FAILED (stopped by SIGQUIT)" in out.decode().splitlines(),
                 f"SIGQUIT to the parent: status {process.returncode}\n{out.decode()}")

    # A second stop signal, once the parent has stopped the test after the first, ends the parent
    # at once (no summary) by it, although the test it stopped still runs.
    process = subprocess.Popen([fixture, "--exact", "life_keeps_going_after_sigterm", "--isolate", "--nocapture"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=test_environment(ends_early=True),
                               preexec_fn=lambda: signal.signal(signal.SIGTERM, signal.SIG_DFL))
    process.stderr.readline()  # "ready"
    process.send_signal(signal.SIGTERM)
    process.stderr.readline()  # "asked to stop"
    process.send_signal(signal.SIGTERM)
    out, _ = process.communicate(timeout=60)
    check.expect(process.returncode == -signal.SIGTERM and not any(line.startswith("test result:")
                                                                   for line in out.decode().splitlines()),
                 f"a second SIGTERM to the parent: status {process.returncode}\n{out.decode()}")


def check_child_signal_ignored_at_start(check, fixture):
    """SIGCHLD ignored when an isolated run starts (as some service managers leave it): the
    run still waits for its children, each test gets its verdict, and a process a test left
    behind is ended as usual."""
    result = run(fixture, "--exact", "life_passes", "life_starts_a_daemon", "life_exits_nonzero_after_passing",
                 "--isolate", timeout=30, preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
    check.expect(result.returncode == FAILED, f"SIGCHLD ignored: status {result.returncode}")
    for line in ("test life_passes ... ok", "test life_starts_a_daemon ... ok",
                 "test life_exits_nonzero_after_passing ... FAILED (exited with status 3 after the test passed)"):
        expect_line(check, "SIGCHLD ignored", result, line)


def check_group_ended_with_the_test(check, fixture):
    """A process that joined an isolated test's process group from outside the test's tree, where
    no sweep of the test's descendants reaches it (nor any on a system without one), ends as the
    test's process is reaped."""
    process = subprocess.Popen([fixture, "--exact", "life_waits_for_a_line", "--isolate", "--nocapture"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=test_environment())
    ready = process.stderr.readline().split()
    joined = subprocess.Popen(["sleep", "60"], env=test_environment(), process_group=int(ready[1]))
    out, _ = process.communicate(b"go\n", timeout=60)
    try:
        joined.wait(timeout=10)
    except subprocess.TimeoutExpired:
        joined.kill()
        joined.wait()
        check.expect(False, "the joined process outlived the test's process group")
    check.expect(process.returncode == 0 and "test life_waits_for_a_line ... ok" in out.decode().splitlines(),
                 f"group ended with the test: status {process.returncode}\n{out.decode()}")


def kill_the_parent(fixture, test, environment, pids):
    """Runs `test` isolated, kills the parent with SIGKILL once the test is ready, and gives what
    it noted 10 s to end; the noted processes still running then."""
    if os.path.exists(pids):
        os.unlink(pids)
    process = subprocess.Popen([fixture, "--exact", test, "--isolate", "--nocapture"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=test_environment(environment))
    while b"ready" not in process.stdout.readline():
        pass
    process.kill()
    process.wait()
    return still_running(pids, 10)


def still_running(pids, patience):
    """The processes noted in `pids` still running once they have had `patience` seconds to end."""
    deadline = time.monotonic() + patience
    while any(alive(pid) for pid in noted_pids(pids)) and time.monotonic() < deadline:
        time.sleep(0.05)
    return [pid for pid in noted_pids(pids) if alive(pid)]


def check_process_tree(check, fixture, scratch, sanitized):
    """What an isolated test starts ends with it: a daemon, a process in another session or
    group under --timeout, and a grandchild when the parent is killed."""
    pids = os.path.join(scratch, "pids")
    # A run killed by SIGKILL settles no temporary directory: the scratch folder takes them.
    environment = {"RUN_LIFE_PID_FILE": pids, "TEST_TMPDIR": scratch}
    started = time.monotonic()
    daemon = run(fixture, "life_starts_a_daemon", "--isolate", "--show-output", env=environment)
    noted = noted_pids(pids)
    check.expect(daemon.returncode == 0 and len(noted) == 1, f"daemon: status {daemon.returncode}, pids {noted}")
    check.expect(not any(alive(pid) for pid in noted), f"daemon: still running: {noted}")
    out = daemon.stdout.decode("utf-8", "replace").splitlines()
    check.expect("note: the test left processes running; they were ended:" in out and
                 any(line == f"{pid} (life_run_life_f)" or line.startswith(f"{pid} (") for pid in noted for line in out),
                 "daemon: not named in the test's output\n" + "\n".join(out))
    for test in ("life_leaves_its_process_group", "life_waits_for_a_process_in_another_session"):
        os.unlink(pids) if os.path.exists(pids) else None
        result = run(fixture, test, "--isolate", "--timeout", "1", env=environment, timeout=30)
        expect_line(check, test, result, f"test {test} ... FAILED")
        check.expect(not still_running(pids, 5), f"{test}: still running: {noted_pids(pids)}")
    check.expect(time.monotonic() - started < 25, "the timed-out tests were not ended in time")
    if sanitized:
        return
    # The parent killed with a grandchild sleeping, also when the test ignores SIGTERM: what the
    # test started ends all the same (the test's own process is noted too when it ignores it).
    for test, noted in (("life_sleeps_with_a_grandchild", 1), ("life_ignores_sigterm_with_a_grandchild", 2)):
        left = kill_the_parent(fixture, test, environment, pids)
        check.expect(len(noted_pids(pids)) == noted and not left, f"{test}, parent killed: still running: {left}")


def check_one_destination_fails(check, fixture, scratch):
    """The console's reader goes away (SIGPIPE ignored, as under many CI runners): the run fails
    with an error line, and the complete JUnit file is still written."""
    xml = os.path.join(scratch, "console-gone.xml")
    reader, writer = os.pipe()
    os.close(reader)
    process = subprocess.run([fixture, "--exact", "life_passes", "life_passes_too"], stdout=writer, stderr=subprocess.PIPE,
                             env=test_environment({"XML_OUTPUT_FILE": xml}), check=False, timeout=60,
                             restore_signals=False, preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    os.close(writer)
    errors = process.stderr.decode("utf-8", "replace").splitlines()
    check.expect(process.returncode == FAILED, f"console gone: status {process.returncode}")
    check.expect(errors == ["error: could not write the console report: Broken pipe"], f"console gone: {errors}")
    try:
        cases = [case.get("name") for case in ElementTree.parse(xml).getroot().iter("testcase")]
        check.expect(cases == ["life_passes", "life_passes_too"], f"console gone: JUnit cases {cases}")
    except (OSError, ElementTree.ParseError) as error:
        check.expect(False, f"console gone: no complete JUnit file ({error})")


# A report destination taken away while the run writes it: the test, the reports asked for
# ("log" for --logfile DIR/log, "xml" for XML_OUTPUT_FILE=DIR/report.xml), more arguments, and
# how the error line for each report ends.
LOST_DESTINATIONS = (
    ("life_removes_the_report_directory", ["log"], [], {"log": "No such file or directory"}),
    ("life_removes_the_report_directory", ["log"], ["--format", "json"], {"log": "No such file or directory"}),
    ("life_removes_the_report_directory", ["log"], ["--format", "junit"], {"log": "No such file or directory"}),
    ("life_removes_the_report_directory", ["log"], ["--isolate"], {"log": "No such file or directory"}),
    ("life_removes_the_report_directory", ["log", "xml"], [],
     {"log": "No such file or directory", "xml": "No such file or directory"}),
    ("life_replaces_the_log_file", ["log"], [], {"log": "another file took its place during the run"}),
    ("life_removes_the_report_directory_and_crashes", ["log", "xml"], [], {"log": "ENOENT", "xml": "ENOENT"}),
)


def check_lost_destinations(check, fixture, scratch):
    """Every report whose file is gone by the end says so in an error line, and the run fails."""
    for index, (test, reports, arguments, endings) in enumerate(LOST_DESTINATIONS):
        directory = os.path.join(scratch, f"reports-{index}")
        os.mkdir(directory)
        log = os.path.join(directory, "log")
        xml = os.path.join(directory, "report.xml")
        environment = {"RUN_LIFE_REPORT_DIR": directory, **({"XML_OUTPUT_FILE": xml} if "xml" in reports else {})}
        result = run(fixture, "--exact", test, *(["--logfile", log] if "log" in reports else []), *arguments,
                     env=environment)
        errors = [line for line in result.stderr.decode("utf-8", "replace").splitlines() if line.startswith("error: ")]
        wanted = []
        if "log" in reports:
            wanted.append(f"error: could not write the log file '{log}': {endings['log']}")
        if "xml" in reports:
            wanted.append(("error: could not rename '", f"' to '{xml}': {endings['xml']}"))
        matched = len(errors) == len(wanted) and all(
            line == want if isinstance(want, str) else line.startswith(want[0] + xml + ".partial.") and line.endswith(want[1])
            for line, want in zip(errors, wanted))
        check.expect(result.returncode == FAILED and matched,
                     f"{test} {reports} {' '.join(arguments)}: status {result.returncode}, errors {errors}, wanted {wanted}")


# name: (the check, whether it runs in a sanitizer build; see the usage above).
GROUPS = {
    "raised_signals": (lambda a, check, scratch: check_raised_signals(check, a.fixture, scratch), False),
    "ignored_at_start": (lambda a, check, scratch: check_ignored_at_start(check, a.fixture), False),
    "stolen_descriptors": (lambda a, check, scratch: check_stolen_descriptors(check, a.fixture, scratch), False),
    "outside_signal_to_the_parent": (lambda a, check, scratch: check_outside_signal_to_the_parent(check, a.fixture),
                                     False),
    "the_programs_own": (lambda a, check, scratch: check_the_programs_own(check, a.fixture, scratch), True),
    "child_mode_from_outside": (lambda a, check, scratch: check_child_mode_from_outside(check, a.fixture, scratch),
                                True),
    "forged_record": (lambda a, check, scratch: check_forged_record(check, a.fixture), True),
    "record_descriptor_taken": (lambda a, check, scratch: check_record_descriptor_taken(check, a.fixture, scratch),
                                True),
    "long_name": (lambda a, check, scratch: check_long_name(check, a.fixture), True),
    "exit_after_passing": (lambda a, check, scratch: check_exit_after_passing(check, a.fixture), True),
    "relative_temporary_base": (lambda a, check, scratch: check_relative_temporary_base(check, a.fixture, scratch), True),
    "child_signal_ignored_at_start": (lambda a, check, scratch: check_child_signal_ignored_at_start(check, a.fixture),
                                      True),
    "group_ended_with_the_test": (lambda a, check, scratch: check_group_ended_with_the_test(check, a.fixture), True),
    "process_tree": (lambda a, check, scratch: check_process_tree(check, a.fixture, scratch, a.sanitized), True),
    "temporary_directories": (lambda a, check, scratch: check_temporary_directories(check, a.fixture, scratch), True),
    "lost_destinations": (lambda a, check, scratch: check_lost_destinations(check, a.fixture, scratch), True),
    "one_destination_fails": (lambda a, check, scratch: check_one_destination_fails(check, a.fixture, scratch), True),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture", type=os.path.abspath)
    parser.add_argument("--sanitized", action="store_true")
    raise SystemExit(run_groups("run life", parser, GROUPS))


if __name__ == "__main__":
    main()
