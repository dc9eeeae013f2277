// Self-registered tests whose failures are read from outside: checks that go on, the
// expression's own text, named rows, a fixture, rows registered as tests, kept and removed
// temporary directories, C stdio under a machine report, and an escaping exception's type.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/harness/harness.hpp"
#include "service/harness/temp_dir.hpp"

namespace {

namespace harness = service::harness;

// Registers tests that mostly fail or skip on purpose, and leaves choosing and running them to the
// harness through run_all. The expect_ forms note a failure and let the body go on, while the
// check_ forms end it, so the lines a test still prints show which kind it met. PARSE_CASES and
// count_keys serve two table styles, one test that loops over the rows and one test per row.
SERVICE_TEST("goes_on_after_failures") {
  harness::expect_eq(1 + 1, 3);
  std::cout << "still running after the first failure\n";
  harness::expect_lt(10, 5, "the second one");
  harness::expect(false, "the third one");
  harness::check_eq(std::string_view("done"), "done");
}

SERVICE_TEST("stops_at_a_fatal_check_after_non_fatal_ones") {
  harness::expect_ne(7, 7);
  // Ends the body with a second failure already behind it, so the print below is not reached.
  harness::check_gt(1, 2);
  std::cout << "never written\n";
}

struct Parser {
  std::vector<std::string> keys{"a", "b"};
  [[nodiscard]] std::size_t size() const { return keys.size(); }
};

SERVICE_TEST("quotes_the_expression") {
  const Parser parser;
  SERVICE_EXPECT(parser.size() == 3);
  const int* missing = nullptr;
  SERVICE_EXPECT(missing);
  SERVICE_CHECK(parser.keys.front() != "a");
}

struct ParseCase {
  std::string_view name;
  std::string_view text;
  std::size_t keys;
};

// The counts are picked so that some rows fail: count_keys gives 2 for "two keys" against 3, and 0
// for "comment only" against 1.
constexpr ParseCase PARSE_CASES[] = {
    {.name = "empty", .text = "", .keys = 0},
    {.name = "one key", .text = "a=1", .keys = 1},
    {.name = "two keys", .text = "a=1\nb=2", .keys = 3},
    {.name = "comment only", .text = "# a=1", .keys = 1},
};

std::size_t count_keys(std::string_view text) {
  std::size_t keys = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    keys += !line.starts_with('#') && line.find('=') != std::string_view::npos ? 1U : 0U;
    // Without a newline `end` is npos, and npos + 1 wraps to 0, so the plain substr would return
    // the same text and the loop would not end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return keys;
}

SERVICE_TEST("names_each_failing_row") {
  harness::for_each_row(PARSE_CASES, [](const ParseCase& row) {
    harness::check_eq(count_keys(row.text), row.keys);
    // This row has already passed its check, 0 against 0, so its failure comes from the exception
    // alone.
    if (row.name == "empty") {
      throw std::invalid_argument("a row that throws");
    }
  });
}

SERVICE_TEST_ROWS("parse", PARSE_CASES, const ParseCase& row) { harness::check_eq(count_keys(row.text), row.keys); }

// Set-up and tear-down shared by the tests that name it, announced so the order shows.
class Settings {
 public:
  Settings() { std::cout << "set up\n"; }
  // A copy would print a second "torn down" for one "set up".
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;
  Settings(Settings&&) = delete;
  Settings& operator=(Settings&&) = delete;
  ~Settings() { std::cout << "torn down\n"; }

 protected:
  // Test bodies use this name directly, so they have a derived class's access; private would shut
  // them out.
  std::string section_ = "main";
};

SERVICE_TEST_F(Settings, "fixture_around_a_failing_test") {
  std::cout << "body sees section " << section_ << '\n';
  harness::check_eq(section_, "other");
}

SERVICE_TEST_F(Settings, "fixture_around_a_passing_test") { harness::check_eq(section_, "main"); }

SERVICE_TEST("keeps_its_directory_after_failing") {
  std::ofstream(harness::temp_dir() / "left.txt") << "kept for a look\n";
  harness::check(false, "the directory is kept");
}

// The body checks nothing and so passes, which is the wrong outcome for a test expected to fail.
SERVICE_TEST("keeps_its_directory_after_not_failing_as_expected", .expected = harness::Expectation::Fail) {
  std::ofstream(harness::temp_dir() / "left.txt") << "kept for a look\n";
}

SERVICE_TEST("removes_its_directory_after_passing") {
  const std::filesystem::path directory = harness::temp_dir();
  std::ofstream(directory / "gone.txt") << "removed\n";
  std::cout << directory.string() << '\n';  // read by the check, which finds it gone
  harness::check(harness::temp_dir() == directory, "one directory per test");
}

SERVICE_TEST("prints_with_c_stdio") {
  std::printf("printf output {\"not\": \"the report\"}\n");
  // Pushes the text out while the test still runs; a buffered stdout could otherwise hold it until
  // exit.
  std::fflush(stdout);
}

SERVICE_TEST("lets_an_exception_escape") { throw std::out_of_range("key 'port' not found"); }

SERVICE_TEST("lets_a_non_standard_exception_escape") { throw 42; }

SERVICE_TEST("compares_near_and_texts") {
  harness::expect_near(0.1 + 0.2, 0.3, 1e-15);
  harness::expect_near(1.0, 1.25, 0.1);
  // The tolerance comes to about 1 here, while the values are 1000 apart.
  harness::expect_near(1e6, 1.001e6, {.relative = 1e-6});
  harness::expect_contains("key = value", "value ");
  harness::expect_starts_with("[section]", "section");
  harness::expect_ends_with("settings.ini", ".ini");
  harness::expect_eq(std::string("[main]\nport = 80\nhost = a\nmode = fast"),
                     std::string_view("[main]\nport = 8080\nhost = a\nmode = fast\nextra = 1"));
}

SERVICE_TEST("needs_a_network", .ignored = true, .ignore_message = "offline") { harness::check(false); }

SERVICE_TEST("skips_at_run_time") { harness::skip("no remote configured"); }

}  // namespace

int main(int argc, char** argv) { return harness::run_all(argc, argv); }
