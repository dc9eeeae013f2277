"""harness_test: a cc_test whose main hands its registry to the service harness."""

# The harness's headers need C++20; a consumer's own .bazelrc may say so for every target instead.
_CXX20 = ["-std=c++20"]

def harness_test(
        name,
        srcs,
        deps = [],
        copts = [],
        size = "small",
        shard_count = None,
        harness = Label("//:harness"),
        **kwargs):
    """Declares a cc_test on the service harness.

    The harness honours Bazel's test protocol itself (sharding, XML_OUTPUT_FILE, TEST_TIMEOUT,
    TEST_PREMATURE_EXIT_FILE, --test_filter), so the target needs no wrapper.

    Args:
      name: the target's name.
      srcs: the test sources; one of them defines main() and calls service::harness::run_all.
      deps: further libraries, typically @service//:service.
      copts: compiler options after -std=c++20.
      size: the Bazel test size; "small" gives a 60-second TEST_TIMEOUT, which the harness
        turns into a report of the tests still running shortly before it runs out.
      shard_count: executors to spread the tests over; unset runs one process, which already
        runs the tests in parallel on threads of its own.
      harness: the harness library to link.
      **kwargs: passed to cc_test (args, data, env, tags, timeout, ...).
    """
    native.cc_test(
        name = name,
        srcs = srcs,
        deps = deps + [harness],
        copts = _CXX20 + copts,
        size = size,
        shard_count = shard_count,
        # One executable with the project's libraries in it: a test program starts faster than
        # with a shared object per library.
        linkstatic = True,
        **kwargs
    )

def repository_path(path):
    """A directory of this repository as the compiler sees it, from this or a dependent workspace.

    Args:
      path: the directory, relative to this repository's root.

    Returns:
      The path relative to the execution root, for a private -iquote that dependents never see.
    """
    root = Label("//:WORKSPACE").workspace_root
    return root + "/" + path if root else path
