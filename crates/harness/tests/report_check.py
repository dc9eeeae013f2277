#!/usr/bin/env python3
"""Checks the harness's machine-readable reports and its sharding from outside, with real
parsers: `json`, `junit` and `shards`, each given the fixture executable, and `schema`, given
any harness executable; `junit` and `schema` also take the schema its documents must satisfy."""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

SOURCE_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
TRICKY = "fixture_fails_with_tricky_output"
# What the tricky test writes, as a report must carry it: invalid UTF-8 bytes replaced by U+FFFD.
TRICKY_TEXT = ("quote \" apostrophe ' backslash \\ <tag> & amp\n"
               "tab\t bell\a escape\x1b[31m nul\0 end\n"
               "utf-8 \u00e9 \u2713 invalid \ufffd\ufffd\ufffd end\n")


# Every process a check starts with test_environment() carries this variable, so that one that
# outlives its run (a test's process that escaped, a run killed for hanging) is found by it, and
# told from the processes of another check running meanwhile.
RUN_MARK = ("HARNESS_CHECK_RUN", str(os.getpid()))
# How long processes that are still ending (by their parent's end, say) have before they count
# as left running.
LEFT_RUNNING_PATIENCE_S = 5
POLL_INTERVAL_S = 0.05


def left_running():
    """The processes this check started that are still alive, zombies aside: "PID (NAME)" each."""
    mark = "=".join(RUN_MARK).encode()
    left = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as file:
                marked = mark in file.read().split(b"\0")
            with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as file:
                stat = file.read()
        except OSError:
            continue  # gone meanwhile, or not ours to read
        name, state = stat[stat.find("(") + 1:stat.rfind(")")], stat[stat.rfind(")") + 1:].split()[0]
        if marked and state != "Z":
            left.append(f"{pid} ({name})")
    return left


def still_left_running(patience=LEFT_RUNNING_PATIENCE_S):
    """left_running() once what is left has had `patience` seconds to end."""
    deadline = time.monotonic() + patience
    while left_running() and time.monotonic() < deadline:
        time.sleep(POLL_INTERVAL_S)
    return left_running()


def end_left_running():
    """Ends (SIGKILL) the processes this check started that are still running after a grace, so
    that none outlives the check; the ones it ended."""
    left = still_left_running()
    for process in left:
        try:
            os.kill(int(process.split()[0]), signal.SIGKILL)
        except OSError:
            pass  # gone meanwhile
    return left


class Check:
    def __init__(self):
        self.problems = []

    def expect(self, condition, message):
        if not condition:
            self.problems.append(message)

    def finish(self, what):
        """Prints the verdict and returns the status, once no process this check started is left
        running: one that is fails the check, and is ended."""
        left = end_left_running()
        self.expect(not left, f"processes outlived their run, ended now: {', '.join(left)}")
        if self.problems:
            print(f"{what}: {len(self.problems)} problems")
            print("\n".join(self.problems[:40]))
            return 1
        print(f"{what}: ok")
        return 0


def run_groups(what, parser, groups):
    """A check script's main: runs every group of `groups` (name: (check, whether it runs in a
    sanitizer build), each check called with the parsed arguments, the Check and a scratch
    folder), or only the one --group names, so that the build can register one test entry per
    group and run them side by side. --list-groups [--sanitized] prints the names that apply,
    one a line, for the build to register."""
    if "--list-groups" in sys.argv[1:]:
        sanitized = "--sanitized" in sys.argv[1:]
        print("\n".join(name for name, (_, in_sanitizer_builds) in groups.items() if in_sanitizer_builds or not sanitized))
        return 0
    parser.add_argument("--group", choices=groups, help="run this group of checks only")
    arguments = parser.parse_args()
    sanitized = getattr(arguments, "sanitized", False)
    if arguments.group and sanitized and not groups[arguments.group][1]:
        parser.error(f"the group {arguments.group} does not run in a sanitizer build")
    check = Check()
    with tempfile.TemporaryDirectory() as scratch:
        for name, (function, in_sanitizer_builds) in groups.items():
            if arguments.group in (None, name) and (in_sanitizer_builds or not sanitized):
                function(arguments, check, scratch)
    return check.finish(f"{what} {arguments.group}" if arguments.group else what)


def test_environment(extra=None, ends_early=False):
    """This process's environment without any test protocol's variables (a check may itself run
    under CTest or Bazel), plus `extra`. ThreadSanitizer is told not to wait a second in every
    process's exit, which would otherwise outlast the checks' short timeouts in isolated runs.
    With `ends_early`, the run is one that a test ends (exit, std::terminate, a fault, a
    deadline): the run's threads are left behind by design, a test that finished a moment before
    among them, so ThreadSanitizer is told not to report them as leaked. RUN_MARK marks every
    process started with it."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith(("TEST_", "TESTBRIDGE_", "GTEST_", "XML_OUTPUT"))}
    tsan = [environment.get("TSAN_OPTIONS"), "atexit_sleep_ms=0", "report_thread_leaks=0" if ends_early else None]
    environment["TSAN_OPTIONS"] = ":".join(filter(None, tsan))
    environment[RUN_MARK[0]] = RUN_MARK[1]
    environment.update(extra or {})
    return environment


def run(binary, *arguments, env=None):
    return subprocess.run([binary, *arguments], capture_output=True, env=test_environment(env), check=False)


def check_json(binary):
    check = Check()
    result = run(binary, "--format", "json", "--test-threads", "3", "--shuffle-seed", "18446744073709551615",
                 "fixture_passes", TRICKY, "fixture_ignored")
    check.expect(result.returncode == 101, f"exit status {result.returncode}")
    lines = result.stdout.decode("utf-8").splitlines()
    events = [json.loads(line) for line in lines]  # every line parses on its own
    check.expect(events[0] == {"type": "suite", "event": "started", "format_version": 1, "test_count": 4,
                               "shuffle_seed": 18446744073709551615}, f"first event {events[0]}")
    last = events[-1]
    check.expect({k: last.get(k) for k in ("type", "event", "passed", "failed", "ignored", "measured",
                                           "filtered_out")} ==
                 {"type": "suite", "event": "failed", "passed": 2, "failed": 1, "ignored": 1, "measured": 0,
                  "filtered_out": 7}, f"last event {last}")
    check.expect(isinstance(last.get("exec_time"), float), "suite exec_time is not a number")

    started, finished = [], {}
    for event in events[1:-1]:
        check.expect(event["type"] == "test", f"unexpected event {event}")
        if event["event"] == "started":
            started.append(event["name"])
        else:
            check.expect(event["name"] in started, f"{event['name']} finished before it started")
            check.expect(event["name"] not in finished, f"{event['name']} finished twice")
            finished[event["name"]] = event
    check.expect(sorted(started) == sorted(finished), "started and finished tests differ")
    check.expect(finished["fixture_passes"]["event"] == "ok", "fixture_passes did not pass")
    check.expect(isinstance(finished["fixture_passes"].get("exec_time"), float), "test exec_time missing")
    check.expect("stdout" not in finished["fixture_passes_with_output"], "a passed test's output shown")
    check.expect(finished["fixture_ignored_until_enabled"] ==
                 {"type": "test", "event": "ignored", "name": "fixture_ignored_until_enabled",
                  "message": "needs a reason to run"}, "ignored event")
    tricky = finished[TRICKY]
    check.expect(tricky["event"] == "failed", "tricky test did not fail")
    check.expect(tricky["stdout"].startswith(TRICKY_TEXT), f"tricky output not carried intact: {tricky['stdout']!r}")
    check.expect(tricky["failure"].startswith(f"thread '{TRICKY}' failed at crates/harness/tests/fixture.cpp:"),
                 f"failure {tricky['failure']!r}")
    check.expect(tricky["failure"].endswith('  left: "<&>"\n right: "\\"quoted\\""'), f"failure {tricky['failure']!r}")
    check.expect(tricky["stdout"].endswith(tricky["failure"] + "\n"), "the failure report is not in the output")
    where = f'{tricky.get("file")}:{tricky.get("line")}:{tricky.get("column")}:'
    check.expect(tricky["failure"].startswith(f"thread '{TRICKY}' failed at {where}\n"),
                 f"the check's file, line and column {where}")

    # The listing: a versioned first line, then each test with where its name is written.
    listing = [json.loads(line) for line in run(binary, "--list", "--format", "json").stdout.decode().splitlines()]
    check.expect(listing[0] == {"type": "list", "format_version": 1, "test_count": 11}, f"listing head {listing[0]}")
    ignored = next((entry for entry in listing if entry.get("name") == "fixture_ignored_until_enabled"), {})
    check.expect(ignored.get("ignored") is True and ignored.get("ignore_message") == "needs a reason to run" and
                 ignored.get("file") == "crates/harness/tests/fixture.cpp" and isinstance(ignored.get("line"), int)
                 and isinstance(ignored.get("column"), int), f"listed test {ignored}")
    check.expect(len(listing) == 12 and all(entry["ignored"] is False for entry in listing[1:] if entry is not ignored),
                 "listing entries")
    # Each entry's line and column are where its name's literal stands in the source.
    for entry in listing[1:]:
        with open(os.path.join(SOURCE_ROOT, entry["file"]), encoding="utf-8") as source:
            line = source.read().splitlines()[entry["line"] - 1]
        start = entry["column"] - 1
        check.expect(line[start - 1:start + len(entry["name"]) + 1] == f'"{entry["name"]}"',
                     f"{entry['name']} is listed at {entry['line']}:{entry['column']}, where the source has {line!r}")
    # Under a filter the count is the selection's; running ignored tests leaves them marked ignored.
    filtered = [json.loads(line) for line in
                run(binary, "--list", "--format", "json", "--include-ignored", "fixture_passes", "fixture_ignored")
                .stdout.decode().splitlines()]
    check.expect(filtered[0].get("test_count") == 3 and
                 [(entry["name"], entry["ignored"]) for entry in filtered[1:]] ==
                 [("fixture_ignored_until_enabled", True), ("fixture_passes", False), ("fixture_passes_with_output", False)],
                 f"filtered listing with ignored tests run {filtered}")

    # The same seed gives the same order, and a filter keeps it.
    def order(*arguments):
        listed = run(binary, "--list", "-q", *arguments).stdout.decode().splitlines()
        return [line.removesuffix(": test") for line in listed]
    everything = order("--shuffle-seed", "7")
    check.expect(everything == order("--shuffle-seed", "7"), "one seed gave two orders")
    check.expect(everything != sorted(everything) or order("--shuffle-seed", "8") != sorted(everything),
                 "shuffling did not reorder")
    subset = order("--shuffle-seed", "7", "fails")
    check.expect(subset == [name for name in everything if "fails" in name], "a filter changed the shuffled order")

    # A shuffled run prints its seed, and that seed reruns the same order; each run picks its own.
    def shuffled(*arguments):
        lines = run(binary, "--test-threads", "1", "--skip", "tricky", *arguments).stdout.decode().splitlines()
        seed = re.fullmatch(r"running 10 tests \(shuffle seed: (\d+)\)", lines[0] if lines else "")
        return (int(seed[1]) if seed else None), [line for line in lines if line.startswith("test ") and not line.startswith("test result: ")]
    seed, results = shuffled("--shuffle")
    check.expect(seed is not None and shuffled("--shuffle-seed", str(seed)) == (seed, results),
                 f"seed {seed}: the printed seed does not rerun the order {results}")
    check.expect(seed != shuffled("--shuffle")[0], f"two shuffled runs both took seed {seed}")

    # Whatever order tests run and finish in, the failures are reported by name.
    out = run(binary, "--test-threads", "4", "--shuffle-seed", "7", "--skip", "tricky").stdout.decode()
    blocks = re.findall(r"^---- (\w+) stdout ----$", out, re.MULTILINE)
    listed = re.findall(r"^    (\w+)$", out.split("\nfailures:\n")[-1], re.MULTILINE)
    check.expect(len(blocks) == 5 and blocks == sorted(blocks) == listed and
                 [name for name in everything if name in blocks] != blocks,
                 f"failures out of order in a shuffled run: {blocks} {listed}")
    return check.finish("json report")


def check_junit(binary, schema):
    check = Check()
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "report.xml")
        result = run(binary, "--format", "junit", "--skip", "thread_named")
        check.expect(result.returncode == 101, f"exit status {result.returncode}")
        with open(path, "wb") as file:
            file.write(result.stdout)
        lint = subprocess.run(["xmllint", "--noout", "--schema", schema, path], capture_output=True, check=False)
        check.expect(lint.returncode == 0, f"xmllint: {lint.stderr.decode()}")

        suites = ElementTree.fromstring(result.stdout)
        suite = suites.find("testsuite")
        counts = {key: suite.get(key) for key in ("name", "tests", "failures", "errors", "skipped")}
        check.expect(counts == {"name": os.path.basename(binary), "tests": "10", "failures": "6", "errors": "0",
                                "skipped": "1"}, f"suite counts {counts}")
        cases = {case.get("name"): case for case in suite.findall("testcase")}
        check.expect(len(cases) == 10, f"{len(cases)} test cases")
        check.expect(list(cases) == sorted(cases), "test cases not in run order")
        skipped = cases["fixture_ignored_until_enabled"].find("skipped")
        check.expect(skipped is not None and skipped.get("message") == "ignored: needs a reason to run",
                     "skipped element")
        check.expect(len(cases["fixture_passes"]) == 0, "a passing case has children")
        failure = cases[TRICKY].find("failure")
        # The message says what failed, with the values, on one line.
        check.expect(failure is not None and failure.get("message") ==
                     'assertion `left == right` failed; left: "<&>"; right: "\\"quoted\\""',
                     f"failure message {failure.get('message') if failure is not None else None!r}")
        exception = cases["fixture_fails_with_standard_exception"].find("failure")
        check.expect(exception is not None and exception.get("message") == "exception escaped: std::runtime_error: attempt to add with overflow",
                     "an exception's failure message")
        check.expect(failure.text.endswith('  left: "<&>"\n right: "\\"quoted\\""'), f"failure text {failure.text!r}")
        output = cases[TRICKY].find("system-out").text
        # XML keeps the bytes that are not UTF-8 as visible text, as it does control characters.
        xml_safe = (TRICKY_TEXT.replace("\a", "\\x07").replace("\x1b", "\\x1b").replace("\0", "\\x00")
                    .replace("\ufffd\ufffd\ufffd", "\\xff\\xfe\\xc3"))
        check.expect(output.startswith(xml_safe), f"system-out {output!r}")
        objects = cases["fixture_fails_after_building_objects"].find("system-out").text
        check.expect(objects.startswith("released second\nreleased first\n"), "objects not released in order")

        # XML_OUTPUT_FILE receives the same document while the console shows the pretty report.
        file_path = os.path.join(scratch, "from_environment.xml")
        pretty = run(binary, "--skip", "thread_named", env={"XML_OUTPUT_FILE": file_path})
        check.expect(pretty.stdout.startswith(b"running 10 tests\n"), "console report changed by XML_OUTPUT_FILE")
        with open(file_path, "rb") as file:
            from_environment = file.read()
        mask = lambda text: re.sub(rb'time="[0-9.]+"', b'time=""', text)
        check.expect(mask(from_environment) == mask(result.stdout), "XML_OUTPUT_FILE document differs")

        # --logfile gets the same report as the console, without colour.
        log_path = os.path.join(scratch, "log.txt")
        logged = run(binary, "--test-threads", "1", "--color", "always", "--logfile", log_path, "fixture_pa")
        with open(log_path, "rb") as file:
            log = file.read()
        strip = lambda text: re.sub(rb"\x1b\[[0-9;]*m", b"", re.sub(rb"finished in [0-9.]+s", b"", text))
        check.expect(b"\x1b[32m" in logged.stdout and b"\x1b" not in log, "colour in the log file")
        check.expect(strip(logged.stdout) == strip(log), f"log file differs: {log!r}")
    return check.finish("junit report")


def check_shards(binary):
    check = Check()

    def names(*arguments, env=None):
        result = run(binary, "--format", "json", "--include-ignored", *arguments, env=env)
        check.expect(result.returncode in (0, 101), f"{arguments} {env}: exit status {result.returncode}")
        events = [json.loads(line) for line in result.stdout.decode().splitlines()]
        ran = [event["name"] for event in events if event["type"] == "test" and event["event"] != "started"]
        check.expect(events[-1]["filtered_out"] == 11 - len(ran), f"{arguments}: filtered-out count")
        return sorted(ran)

    everything = names()
    check.expect(len(everything) == 11, f"unsharded run ran {len(everything)} tests")
    for count in (1, 2, 3, 4, 7):
        shards = [names("--shard-count", str(count), "--shard-index", str(index)) for index in range(count)]
        union = [name for shard in shards for name in shard]
        check.expect(sorted(union) == sorted(everything), f"{count} shards do not cover the run exactly once")
    # The environment protocols select the same shards, and a build system's status file is touched.
    with tempfile.TemporaryDirectory() as scratch:
        status = os.path.join(scratch, "shard_status")
        by_option = names("--shard-count", "4", "--shard-index", "2")
        by_test = names(env={"TEST_TOTAL_SHARDS": "4", "TEST_SHARD_INDEX": "2", "TEST_SHARD_STATUS_FILE": status})
        by_gtest = names(env={"GTEST_TOTAL_SHARDS": "4", "GTEST_SHARD_INDEX": "2"})
        check.expect(by_option == by_test == by_gtest, "the sharding protocols disagree")
        check.expect(os.path.exists(status), "TEST_SHARD_STATUS_FILE was not touched")
    check.expect(names("--shard-count", "4", "--shard-index", "1", env={"TEST_TOTAL_SHARDS": "4",
                                                                        "TEST_SHARD_INDEX": "2"}) ==
                 names("--shard-count", "4", "--shard-index", "1"), "options do not win over the environment")
    # --list shows every test's shard, agreeing with the runs.
    listed = run(binary, "--list", "-q", "--shard-count", "4").stdout.decode().splitlines()
    for line in listed:
        match = re.fullmatch(r"(\w+): test \(shard (\d) of 4\)", line)
        check.expect(match is not None and match[1] in names("--shard-count", "4", "--shard-index", match[2]),
                     f"list line {line!r}")
    for env, message in [
        ({"TEST_TOTAL_SHARDS": "4", "TEST_SHARD_INDEX": "4"},
         "error: environment variable TEST_SHARD_INDEX='4' is not below TEST_TOTAL_SHARDS=4\n"),
        ({"TEST_TOTAL_SHARDS": "0", "TEST_SHARD_INDEX": "0"},
         "error: environment variable TEST_TOTAL_SHARDS='0' is not a positive whole number\n"),
        ({"GTEST_TOTAL_SHARDS": "two", "GTEST_SHARD_INDEX": "0"},
         "error: environment variable GTEST_TOTAL_SHARDS='two' is not a positive whole number\n"),
        ({"TEST_SHARD_INDEX": "1"}, "error: TEST_SHARD_INDEX is set without TEST_TOTAL_SHARDS\n"),
    ]:
        result = run(binary, env=env)
        check.expect(result.returncode == 101 and result.stdout == b"" and result.stderr.decode() == message,
                     f"{env}: {result.returncode} {result.stderr!r}")
    return check.finish("sharding")


def check_schema(binary, schema):
    """Any harness executable's JUnit report satisfies the schema."""
    check = Check()
    result = run(binary, "--format", "junit")
    with tempfile.NamedTemporaryFile(suffix=".xml") as file:
        file.write(result.stdout)
        file.flush()
        lint = subprocess.run(["xmllint", "--noout", "--schema", schema, file.name], capture_output=True, check=False)
    check.expect(lint.returncode == 0, f"xmllint: {lint.stderr.decode()}")
    check.expect(result.returncode in (0, 101), f"exit status {result.returncode}")
    return check.finish(f"{os.path.basename(binary)} junit report")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("mode", choices=("json", "junit", "shards", "schema"))
    parser.add_argument("binary")
    parser.add_argument("schema", nargs="?", help="the JUnit schema, for junit and schema")
    arguments = parser.parse_args()
    if arguments.mode in ("junit", "schema") and not arguments.schema:
        parser.error(f"{arguments.mode} needs the schema")
    if arguments.mode == "schema":
        return check_schema(arguments.binary, arguments.schema)
    if arguments.mode == "json":
        return check_json(arguments.binary)
    if arguments.mode == "junit":
        return check_junit(arguments.binary, arguments.schema)
    return check_shards(arguments.binary)


if __name__ == "__main__":
    sys.exit(main())
