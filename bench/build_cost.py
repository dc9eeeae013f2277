#!/usr/bin/env python3
"""The CPU time of a clean build of the harness library alone, as an adopter's build makes it,
against a clean build of GoogleTest and GoogleMock from Debian's sources (/usr/src/googletest:
gtest, gtest_main, gmock and gmock_main), both configured here with the same compiler, build
type, flags and C++ standard. The harness library must cost at most what GoogleTest and
GoogleMock cost together. The two builds alternate in paired rounds, the order rotated each
round; the goal is judged on the interquartile range of the per-round ratios (bench/spread.py):
met, MISSED or undecided.

  bench/build_cost.py BUILD_DIR [--rounds 5] [--jobs 4] [--sources /usr/src/googletest]

BUILD_DIR is a configured tree of this project: its CMakeCache.txt gives the compiler, the build
type and CMAKE_CXX_FLAGS. CPU time is user plus system of every process of a build (CMake, Ninja,
the compiler's driver, compiler, assembler and archiver), from the resource usage of waited-for
children; the configure steps run once, before the rounds, and are not counted."""

import argparse
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

from spread import paired_spread, verdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# At most GoogleTest's and GoogleMock's CPU time together.
GOAL_RATIO = 1.0
# An adopter building through FetchContent or add_subdirectory gets the harness and nothing else,
# and no -Werror.
HARNESS_OPTIONS = ["-DSERVICE_BUILD_TESTS=OFF", "-DSERVICE_BUILD_HARNESS=ON", "-DSERVICE_BUILD_BENCHMARKS=OFF",
                   "-DSERVICE_BUILD_EXAMPLES=OFF", "-DSERVICE_BUILD_FUZZERS=OFF", "-DSERVICE_INSTALL=OFF",
                   "-DSERVICE_WARNINGS_AS_ERRORS=OFF"]
# The harness needs C++20; GoogleTest builds with whatever standard it is given, so it gets the same.
STANDARD = "20"


def cache_value(build, name):
    text = open(os.path.join(build, "CMakeCache.txt")).read()
    found = re.search(rf"^{name}:[A-Z]+=(.*)$", text, re.MULTILINE)
    return found[1] if found else ""


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def quiet(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def clean_build(tree, targets, jobs):
    """CPU and wall seconds of one clean build of `targets` in `tree`."""
    quiet("cmake", "--build", tree, "--target", "clean")
    before, start = children_cpu(), time.perf_counter()
    quiet("cmake", "--build", tree, "-j", str(jobs), "--target", *targets)
    return children_cpu() - before, time.perf_counter() - start


def compile_units(tree, targets):
    """How many translation units building `targets` compiles."""
    commands = subprocess.run(["ninja", "-C", tree, "-t", "commands", *targets], capture_output=True, text=True,
                              check=True).stdout
    return sum(1 for line in commands.splitlines() if " -c " in line)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--sources", default="/usr/src/googletest", help="GoogleTest's source tree")
    parser.add_argument("-D", dest="defines", action="append", default=[], metavar="NAME=VALUE",
                        help="a cache entry for the harness's tree only, to compare a setting")
    options = parser.parse_args()
    if not os.path.isfile(os.path.join(options.sources, "CMakeLists.txt")):
        print(f"  [not judged] the harness library's build against GoogleTest's: no sources in {options.sources}"
              " (Debian's googletest)")
        return 0
    build = os.path.abspath(options.build)
    compiler = cache_value(build, "CMAKE_CXX_COMPILER")
    build_type = cache_value(build, "CMAKE_BUILD_TYPE")
    flags = cache_value(build, "CMAKE_CXX_FLAGS")
    common = ["-G", "Ninja", f"-DCMAKE_CXX_COMPILER={compiler}", f"-DCMAKE_BUILD_TYPE={build_type}",
              f"-DCMAKE_CXX_FLAGS={flags}", f"-DCMAKE_CXX_STANDARD={STANDARD}", "-DCMAKE_CXX_STANDARD_REQUIRED=ON"]
    version = subprocess.run([compiler, "--version"], capture_output=True, text=True, check=True).stdout.split("\n")[0]
    with tempfile.TemporaryDirectory() as scratch:
        trees = {
            "harness": (os.path.join(scratch, "harness"), ["service_harness"], ROOT,
                        [*HARNESS_OPTIONS, *(f"-D{define}" for define in options.defines)]),
            "googletest": (os.path.join(scratch, "googletest"), ["gtest", "gtest_main", "gmock", "gmock_main"],
                           options.sources, ["-DINSTALL_GTEST=OFF"]),
        }
        for tree, _, source, extra in trees.values():
            quiet("cmake", "-S", source, "-B", tree, *common, *extra)
        units = {name: compile_units(tree, targets) for name, (tree, targets, _, _) in trees.items()}
        cpu = {name: [] for name in trees}
        wall = {name: [] for name in trees}
        order = list(trees)
        for round_number in range(options.rounds):
            for name in order[round_number % len(order):] + order[:round_number % len(order)]:
                tree, targets, _, _ = trees[name]
                seconds, elapsed = clean_build(tree, targets, options.jobs)
                cpu[name].append(seconds)
                wall[name].append(elapsed)
    rounds = list(zip(cpu["harness"], cpu["googletest"]))
    ratio = paired_spread([ours / theirs for ours, theirs in rounds])
    difference = statistics.median(ours - theirs for ours, theirs in rounds)
    print(f"clean build of the harness library against GoogleTest and GoogleMock ({version}, {build_type or 'no'}"
          f" build type, -std=c++{STANDARD}, -j{options.jobs}; CPU: user and system of the whole build,"
          f" {options.rounds} paired round{'' if options.rounds == 1 else 's'}, order rotated):")
    print(f"  {'build':<46} {'units':>5} {'CPU (median)':>13} {'CPU min-max':>15} {'wall (median)':>14}")
    labels = {"harness": "service harness (libservice_harness.a)",
              "googletest": "GoogleTest and GoogleMock (and their mains)"}
    for name, label in labels.items():
        print(f"  {label:<46} {units[name]:>5} {statistics.median(cpu[name]):12.2f}s"
              f" {f'{min(cpu[name]):.2f}-{max(cpu[name]):.2f}s':>15} {statistics.median(wall[name]):13.2f}s")
    judged = verdict(ratio, GOAL_RATIO)
    print(f"  [{judged}] the harness library at most the CPU time of GoogleTest and GoogleMock:"
          f" {difference:+.2f}s (median of the differences); {ratio.middle:.2f}x, {ratio.kind}"
          f" {ratio.low:.2f}x to {ratio.high:.2f}x")
    return 0 if judged == "met" else 1


if __name__ == "__main__":
    sys.exit(main())
