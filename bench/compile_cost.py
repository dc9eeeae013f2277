#!/usr/bin/env python3
"""The CPU time to build (compile and link) a file of N self-registered tests, one check each,
against the same tests written for GoogleTest, with the same compiler and flags: the harness's
build must cost at most a tenth of GoogleTest's. Prints both, their ratio, and met, missed or
undecided, judged on the range of the runs (min-max): met when the whole range is within the
goal, missed when none of it is, undecided otherwise.

  bench/compile_cost.py BUILD_DIR [--tests 1000] [--runs 3]

BUILD_DIR is a configured and built tree of this project (its compile_commands.json gives the
compiler and flags, its libservice_harness.a the harness)."""

import argparse
import json
import os
import resource
import shlex
import statistics
import subprocess
import sys
import tempfile

from spread import unpaired_spread, verdict

GOAL_RATIO = 0.1  # at most a tenth of GoogleTest's CPU time


def harness_source(count):
    tests = "".join(f'SERVICE_TEST("test_{i}") {{ service::harness::expect_eq({i} + 1, {i + 1}); }}\n'
                    for i in range(count))
    return ('#include "service/harness/harness.hpp"\n\nnamespace {\n' + tests + "}  // namespace\n\n"
            "int main(int argc, char** argv) { return service::harness::run_all(argc, argv); }\n")


def gtest_source(count):
    tests = "".join(f"TEST(Generated, test_{i}) {{ EXPECT_EQ({i} + 1, {i + 1}); }}\n" for i in range(count))
    return ("#include <gtest/gtest.h>\n\nnamespace {\n" + tests + "}  // namespace\n\n"
            "int main(int argc, char** argv) {\n  testing::InitGoogleTest(&argc, argv);\n"
            "  return RUN_ALL_TESTS();\n}\n")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def build_cpu(commands, runs):
    """CPU seconds (user and system, of every child) of each of `runs` runs of `commands` in order."""
    samples = []
    for _ in range(runs):
        before = children_cpu()
        for command in commands:
            subprocess.run(command, check=True)
        samples.append(children_cpu() - before)
    return samples


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--tests", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    commands = json.load(open(os.path.join(build, "compile_commands.json")))
    entry = next(e for e in commands if e["file"].endswith("crates/service/tests/scheduler_tests.cpp"))
    arguments = shlex.split(entry["command"])
    compiler = arguments[0]
    flags = [a for a in arguments[1:arguments.index("-o")] if a not in ("-MD",)]
    if "-MF" in flags:
        at = flags.index("-MF")
        del flags[at:at + 2]
    if "-MT" in flags:
        at = flags.index("-MT")
        del flags[at:at + 2]
    library = os.path.join(build, "crates", "harness", "libservice_harness.a")
    with tempfile.TemporaryDirectory() as scratch:
        sources = {"harness": harness_source(options.tests), "googletest": gtest_source(options.tests)}
        links = {"harness": [library, "-pthread"], "googletest": ["-lgtest", "-pthread"]}
        cpu = {}
        for name, text in sources.items():
            source = os.path.join(scratch, f"{name}.cpp")
            with open(source, "w") as file:
                file.write(text)
            obj = os.path.join(scratch, f"{name}.o")
            exe = os.path.join(scratch, name)
            try:
                cpu[name] = build_cpu([[compiler, *flags, "-c", source, "-o", obj],
                                       [compiler, obj, "-o", exe, *links[name]]], options.runs)
            except subprocess.CalledProcessError:
                if name == "googletest":
                    print("  [not judged] build cost against GoogleTest: it is not installed (libgtest-dev)")
                    return 0
                raise
            listed = subprocess.run([exe, "--list" if name == "harness" else "--gtest_list_tests"], capture_output=True,
                                    text=True, check=True).stdout
            found = listed.count(": test") if name == "harness" else listed.count("  test_")
            if found != options.tests:
                print(f"{name}: the built program lists {found} tests, not {options.tests}")
                return 1
    ratio = unpaired_spread(cpu["harness"], cpu["googletest"])
    median = {name: statistics.median(samples) for name, samples in cpu.items()}
    print(f"build of {options.tests:,} tests, one check each (compile and link, CPU, median and min-max of"
          f" {options.runs} runs):")
    for name, label in (("harness", "service harness (SERVICE_TEST)"), ("googletest", "GoogleTest (TEST)")):
        print(f"  {label:<31} {median[name]:8.2f}s  {min(cpu[name]):.2f}-{max(cpu[name]):.2f}s")
    judged = verdict(ratio, GOAL_RATIO)
    print(f"  [{judged}] at most {GOAL_RATIO:g}x GoogleTest's CPU time: {median['googletest'] - median['harness']:.2f}s"
          f" less; {ratio.middle:.3f}x, {ratio.kind} {ratio.low:.3f}x to {ratio.high:.3f}x")
    return 0 if judged == "met" else 1


if __name__ == "__main__":
    sys.exit(main())
