#!/usr/bin/env python3
"""Checks one sharded `bazel test` run of a harness executable from what Bazel kept of it.

Usage: shards_check.py TESTLOGS_DIR EXECUTABLE SHARDS SCHEMA

Every test EXECUTABLE lists ran in exactly one shard; each shard's test.xml is the harness's own
JUnit document (its suite named after the executable, its test cases the listed names), valid
against SCHEMA; each shard touched TEST_SHARD_STATUS_FILE, which Bazel keeps as test.shard.
Every problem is printed with what was expected and what was found.
"""

import collections
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree


def listed_tests(executable):
    listing = subprocess.run([executable, "--list"], capture_output=True, text=True, check=True).stdout
    return [line[: -len(": test")] for line in listing.splitlines() if line.endswith(": test")]


def main():
    testlogs, executable, shards, schema = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    program = os.path.basename(executable)
    problems = []
    ran = collections.Counter()
    for index in range(1, shards + 1):
        shard = os.path.join(testlogs, f"shard_{index}_of_{shards}")
        document = os.path.join(shard, "test.xml")
        if not os.path.isfile(document):
            problems.append(f"{shard}: expected test.xml, found none")
            continue
        validation = subprocess.run(["xmllint", "--noout", "--schema", schema, document], capture_output=True, text=True)
        if validation.returncode != 0:
            problems.append(f"{document}: expected a document valid against {schema}, found:\n{validation.stderr}")
        root = ElementTree.parse(document).getroot()
        if root.tag != "testsuites" or root.get("name") != program:
            problems.append(
                f"{document}: expected the harness's <testsuites name=\"{program}\">, "
                f"found <{root.tag} name=\"{root.get('name')}\">"
            )
        names = [case.get("name") for case in root.iter("testcase")]
        if not names:
            problems.append(f"{document}: expected some of the {program} tests in this shard, found none")
        ran.update(names)
        if not os.path.isfile(os.path.join(shard, "test.shard")):
            problems.append(f"{shard}: expected test.shard (TEST_SHARD_STATUS_FILE touched), found none")

    expected = listed_tests(executable)
    missing = sorted(set(expected) - set(ran))
    unknown = sorted(set(ran) - set(expected))
    repeated = sorted(name for name, count in ran.items() if count > 1)
    if missing:
        problems.append(f"expected every listed test in one shard; {len(missing)} in none: {missing[:5]}")
    if unknown:
        problems.append(f"expected only listed tests; found others: {unknown[:5]}")
    if repeated:
        problems.append(f"expected each test exactly once; {len(repeated)} ran more often: {repeated[:5]}")
    if len(expected) < shards:
        problems.append(f"expected at least {shards} tests to shard, found {len(expected)}")

    if problems:
        print(f"shards_check: {program} over {shards} shards", *problems, sep="\n  ", file=sys.stderr)
        return 1
    print(f"shards_check: {program}: {len(expected)} tests over {shards} shards, each once; every test.xml valid")
    return 0


if __name__ == "__main__":
    sys.exit(main())
