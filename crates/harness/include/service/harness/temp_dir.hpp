#pragma once
// temp_dir(): the running test's own directory, fresh and empty when first asked for, so tests
// that run at once never share a file. It is made under TEST_TMPDIR when that is set, else the
// system's temporary directory, named after the test. Every call in one test (on any of its
// threads) gives the same directory; it is removed with its contents after the test passes, and
// kept after it fails, its path then printed in the failure report.
//
//   const std::filesystem::path file = harness::temp_dir() / "settings.ini";
//
// Outside a test it throws std::logic_error.

#include <filesystem>

namespace service::harness {

[[nodiscard]] std::filesystem::path temp_dir();

}  // namespace service::harness
