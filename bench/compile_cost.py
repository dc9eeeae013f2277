#!/usr/bin/env python3
"""The CPU time to build (compile and link) a file of N self-registered tests, one check each,
against the same tests written for GoogleTest, with the same compiler and flags: the harness's
build must cost at most a tenth of GoogleTest's. Then a file of M tests that check with matchers
(two each, of every kind in turn) and with the checks that name their expressions (two each,
SERVICE_EXPECT_EQ and its kin) against the same tests with GoogleTest and GoogleMock's
EXPECT_THAT, EXPECT_EQ and ASSERT_LT alike: it must cost less. Prints each pair, their ratio, and met, missed or undecided,
judged on the range of the runs (min-max): met when the whole range is within the goal, missed
when none of it is, undecided otherwise.

  bench/compile_cost.py BUILD_DIR [--tests 1000] [--matcher-tests 100] [--runs 3]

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
MATCHER_GOAL_RATIO = 1.0  # less than GoogleTest with GoogleMock's CPU time

# The same check in both: (declaration, harness check, GoogleMock check), {i} the test's number.
VALUES = "const std::vector<int> values{{{i}, {i} + 1, {i} + 2}};"
TEXT = 'const std::string text = "test_{i}";'
RATIO = "const double ratio = 0.5 + {i} * 0.001;"
MATCHER_CHECKS = (
    (VALUES, "expect_that(values, elements_are({i}, {i} + 1, {i} + 2))", "EXPECT_THAT(values, ElementsAre({i}, {i} + 1, {i} + 2))"),
    (VALUES, "expect_that(values, each(gt({i} - 1)))", "EXPECT_THAT(values, Each(Gt({i} - 1)))"),
    (VALUES, "expect_that(values, contains({i} + 1))", "EXPECT_THAT(values, Contains({i} + 1))"),
    (VALUES, "expect_that(values, size_is(3U))", "EXPECT_THAT(values, SizeIs(3U))"),
    (VALUES, "expect_that(values, unordered_elements_are({i} + 2, {i}, {i} + 1))",
     "EXPECT_THAT(values, UnorderedElementsAre({i} + 2, {i}, {i} + 1))"),
    (VALUES, "expect_that(values, not_(is_empty()))", "EXPECT_THAT(values, Not(IsEmpty()))"),
    (VALUES, "expect_that(values, all_of(contains({i}), each(lt({i} + 3))))",
     "EXPECT_THAT(values, AllOf(Contains({i}), Each(Lt({i} + 3))))"),
    (VALUES, "expect_that(values, any_of(size_is(0U), contains(ge({i}))))",
     "EXPECT_THAT(values, AnyOf(SizeIs(0U), Contains(Ge({i}))))"),
    (TEXT, 'expect_that(text, has_substr("test"))', 'EXPECT_THAT(text, HasSubstr("test"))'),
    (TEXT, 'expect_that(text, all_of(starts_with("test_"), ends_with("{i}")))',
     'EXPECT_THAT(text, AllOf(StartsWith("test_"), EndsWith("{i}")))'),
    (TEXT, 'expect_that(text, matches_regex("test_[0-9]+"))', 'EXPECT_THAT(text, MatchesRegex("test_[0-9]+"))'),
    (RATIO, "expect_that(ratio, near(0.5 + {i} * 0.001, 1e-9))", "EXPECT_THAT(ratio, DoubleNear(0.5 + {i} * 0.001, 1e-9))"),
)
MATCHERS_PER_TEST = 2
# The checks that name their expressions, beside the matchers in the same tests: (declaration,
# harness check, GoogleTest check), each relation, fatal and not, one with a message.
NAMED_CHECKS = (
    (VALUES, "SERVICE_EXPECT_EQ(values.size(), 3U)", "EXPECT_EQ(values.size(), 3U)"),
    (VALUES, "SERVICE_CHECK_LT(values[0], values[2])", "ASSERT_LT(values[0], values[2])"),
    (TEXT, 'SERVICE_EXPECT_NE(text, "test")', 'EXPECT_NE(text, "test")'),
    (VALUES, "SERVICE_CHECK_GE(values[1], {i})", "ASSERT_GE(values[1], {i})"),
    (RATIO, "SERVICE_EXPECT_GT(ratio, 0.25)", "EXPECT_GT(ratio, 0.25)"),
    (VALUES, 'SERVICE_CHECK_EQ(values.back(), {i} + 2, "the last value")',
     'ASSERT_EQ(values.back(), {i} + 2) << "the last value"'),
    (TEXT, "SERVICE_EXPECT_LE(text.size(), 16U)", "EXPECT_LE(text.size(), 16U)"),
    (VALUES, "SERVICE_CHECK(values.front() == {i})", "ASSERT_EQ(values.front(), {i})"),
)
NAMED_PER_TEST = 2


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


def in_turn(kinds, per_test, i):
    """Test i's `per_test` checks of `kinds`, taken in turn across the tests."""
    return [kinds[(i * per_test + k) % len(kinds)] for k in range(per_test)]


def matcher_bodies(count, column):
    """Each test's body: MATCHERS_PER_TEST checks of MATCHER_CHECKS's kinds in turn, then NAMED_PER_TEST
    of NAMED_CHECKS's, each in its own block."""
    for i in range(count):
        checks = in_turn(MATCHER_CHECKS, MATCHERS_PER_TEST, i) + in_turn(NAMED_CHECKS, NAMED_PER_TEST, i)
        yield i, "".join(f"\n  {{\n    {check[0].format(i=i)}\n    {check[column].format(i=i)};\n  }}" for check in checks)


def matchers_source(count):
    tests = "".join(f'SERVICE_TEST("test_{i}") {{{body}\n}}\n' for i, body in matcher_bodies(count, 1))
    return ('#include <string>\n#include <vector>\n\n#include "service/harness/harness.hpp"\n'
            '#include "service/harness/matchers.hpp"\n\nnamespace {\n\nusing namespace service::harness;\n\n'
            + tests + "}  // namespace\n\n"
            "int main(int argc, char** argv) { return service::harness::run_all(argc, argv); }\n")


def gmock_source(count):
    tests = "".join(f"TEST(Generated, test_{i}) {{{body}\n}}\n" for i, body in matcher_bodies(count, 2))
    return ("#include <gmock/gmock.h>\n#include <gtest/gtest.h>\n\n#include <string>\n#include <vector>\n\n"
            "namespace {\n\nusing namespace testing;\n\n" + tests + "}  // namespace\n\n"
            "int main(int argc, char** argv) {\n  testing::InitGoogleMock(&argc, argv);\n"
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
    parser.add_argument("--matcher-tests", type=int, default=100)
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
        cpu = build_pair(compiler, flags, scratch, options,
                         {"harness": (harness_source(options.tests), [library, "-pthread"]),
                          "googletest": (gtest_source(options.tests), ["-lgtest", "-pthread"])}, options.tests)
        if cpu is None:
            print("  [not judged] build cost against GoogleTest: it is not installed (libgtest-dev)")
            return 0
        judged = [judge(cpu, options.runs, f"{options.tests:,} tests, one check each",
                        (("harness", "service harness (SERVICE_TEST)"), ("googletest", "GoogleTest (TEST)")),
                        GOAL_RATIO, f"at most {GOAL_RATIO:g}x GoogleTest's CPU time", 31)]
        cpu = build_pair(compiler, flags, scratch, options,
                         {"matchers": (matchers_source(options.matcher_tests), [library, "-pthread"]),
                          "googlemock": (gmock_source(options.matcher_tests), ["-lgmock", "-lgtest", "-pthread"])},
                         options.matcher_tests)
        if cpu is None:
            print("  [not judged] matchers' build cost against GoogleMock: it is not installed (libgmock-dev)")
        else:
            judged.append(judge(cpu, options.runs, f"{options.matcher_tests:,} tests, {MATCHERS_PER_TEST} matcher"
                                f" and {NAMED_PER_TEST} named-expression checks each",
                                (("matchers", "service harness (expect_that, SERVICE_EXPECT_EQ)"),
                                 ("googlemock", "GoogleTest and GoogleMock (EXPECT_THAT, EXPECT_EQ)")),
                                MATCHER_GOAL_RATIO, "less than GoogleTest with GoogleMock's CPU time", 51))
    return 0 if all(verdict == "met" for verdict in judged) else 1


def build_pair(compiler, flags, scratch, options, programs, count):
    """CPU samples of building each of `programs` (name: (source, link arguments)), each checked to
    list `count` tests; None when the second, GoogleTest's, does not build (it is not installed)."""
    cpu = {}
    for at, (name, (text, link)) in enumerate(programs.items()):
        source = os.path.join(scratch, f"{name}.cpp")
        with open(source, "w") as file:
            file.write(text)
        obj = os.path.join(scratch, f"{name}.o")
        exe = os.path.join(scratch, name)
        try:
            cpu[name] = build_cpu([[compiler, *flags, "-c", source, "-o", obj], [compiler, obj, "-o", exe, *link]],
                                  options.runs)
        except subprocess.CalledProcessError:
            if at == 1:
                return None
            raise
        ours = at == 0
        listed = subprocess.run([exe, "--list" if ours else "--gtest_list_tests"], capture_output=True, text=True,
                                check=True).stdout
        found = listed.count(": test") if ours else listed.count("  test_")
        if found != count:
            raise SystemExit(f"{name}: the built program lists {found} tests, not {count}")
    return cpu


def judge(cpu, runs, what, labels, goal_ratio, goal_text, width):
    """Prints both builds' CPU time and the verdict on their ratio; returns the verdict."""
    (ours, _), (theirs, _) = labels
    ratio = unpaired_spread(cpu[ours], cpu[theirs])
    median = {name: statistics.median(samples) for name, samples in cpu.items()}
    print(f"build of {what} (compile and link, CPU, median and min-max of {runs} runs):")
    for name, label in labels:
        print(f"  {label:<{width}} {median[name]:8.2f}s  {min(cpu[name]):.2f}-{max(cpu[name]):.2f}s")
    judged = verdict(ratio, goal_ratio)
    print(f"  [{judged}] {goal_text}: {median[theirs] - median[ours]:.2f}s"
          f" less; {ratio.middle:.3f}x, {ratio.kind} {ratio.low:.3f}x to {ratio.high:.3f}x")
    return judged


if __name__ == "__main__":
    sys.exit(main())
