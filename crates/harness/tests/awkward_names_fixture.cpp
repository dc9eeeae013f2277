// Test names that a build system could split, expand or swallow. Discovery must register each
// exactly, and each registered entry must run exactly its test.

#include "service/harness/harness.hpp"

namespace {

void passes() { service::harness::check_eq(1, 1); }

void fails() { service::harness::check_eq(1, 2); }

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "with space", .function = passes},
    {.name = "semi;colon", .function = passes},
    {.name = "case;fails", .function = fails},
    {.name = "a[b", .function = passes},
    {.name = "close]=]bracket", .function = passes},
    {.name = "hash#dollar$brace${x}", .function = passes},
    {.name = "quote\"s'and\\backslash", .function = passes},
    {.name = "\xc3\xbcnic\xc3\xb6"
             "de \xe2\x9c\x93",
     .function = passes},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
