#!/usr/bin/env python3
"""Runs the long-values fixture in every report format and checks from outside that a failed
check on a huge value carries the value's head and tail and its length, not the whole value;
that the failure reads the same in the console, JSON, JUnit and TAP (and in each test's captured
output); and that the line that differs between two long texts is still listed.

Usage: long_values_check.py LONG_VALUES_FIXTURE"""

import argparse
import json
import subprocess
import xml.etree.ElementTree as ElementTree

from report_check import Check, test_environment

FAILED = 101
HUGE = "huge_text_lacks_a_substring"
LONG = "long_texts_differ_in_one_line"
# Far above what the two bounded reports take, far below the 4 MiB value written once.
MAX_RUN_BYTES = 64 * 1024
HEAD = "  value: \"" + "a" * 2047 + "<... 4190210 of 4194306 bytes left out ...>" + "a" * 2047 + "\""
DIFFERING = "\n lines that differ (- left, + right):\n  - 50000: \"line 50000\"\n  + 50000: \"changed\""


def run(fixture, report_format):
    result = subprocess.run([fixture, "--test-threads", "1", "--format", report_format], capture_output=True,
                            env=test_environment(), check=False, timeout=60)
    return result.returncode, result.stdout.decode("utf-8")


def pretty_failures(out):
    """Each failed test's captured output, the block under its "---- NAME stdout ----" line."""
    failures = {}
    for block in out.split("\n---- ")[1:]:
        heading, _, body = block.partition("\n")
        failures[heading.removesuffix(" stdout ----")] = body.split("\n\n", 1)[0].rstrip("\n") + "\n"
    return failures


def json_failures(out):
    events = [json.loads(line) for line in out.splitlines()]
    return {event["name"]: (event["failure"], event["stdout"])
            for event in events if event["type"] == "test" and event["event"] == "failed"}


def junit_failures(out):
    return {case.get("name"): (case.find("failure").text, case.find("system-out").text)
            for case in ElementTree.fromstring(out).iter("testcase")}


def tap_failures(out):
    failures = {}
    name = None
    for line in out.splitlines():
        if line.startswith("not ok "):
            name = line.split(" - ", 1)[1]
        for key in ("message", "output"):
            if line.startswith(f"  {key}: \""):
                failures.setdefault(name, {})[key] = json.loads(line.split(": ", 1)[1])
    return {name: (fields["message"], fields["output"]) for name, fields in failures.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture")
    arguments = parser.parse_args()
    check = Check()
    reports = {}
    for report_format, read in (("json", json_failures), ("junit", junit_failures), ("tap", tap_failures)):
        status, out = run(arguments.fixture, report_format)
        check.expect(status == FAILED, f"{report_format}: exit status {status}")
        check.expect(len(out) < MAX_RUN_BYTES, f"{report_format}: {len(out)} bytes written")
        reports[report_format] = read(out)
    status, out = run(arguments.fixture, "pretty")
    check.expect(status == FAILED and len(out) < MAX_RUN_BYTES, f"pretty: exit status {status}, {len(out)} bytes")
    console = pretty_failures(out)
    for name in (HUGE, LONG):
        shown = {report_format: failures.get(name) for report_format, failures in reports.items()}
        failure, output = shown["json"] or ("", "")
        check.expect(all(each == (failure, output) for each in shown.values()),
                     f"{name}: the reports differ: {shown}")
        check.expect(output == failure + "\n" and console.get(name) == output,
                     f"{name}: the captured output is not the report: {output!r}, console {console.get(name)!r}")
    huge = (reports["json"].get(HUGE) or ("",))[0]
    check.expect(f"\n{HEAD}\n  expected: has substring \"b\"" in huge, f"{HUGE}: {huge[:300]!r}")
    long = (reports["json"].get(LONG) or ("",))[0]
    check.expect(long.endswith(DIFFERING) and "bytes left out ...>" in long, f"{LONG}: {long[-300:]!r}")
    return check.finish("long values")


if __name__ == "__main__":
    raise SystemExit(main())
