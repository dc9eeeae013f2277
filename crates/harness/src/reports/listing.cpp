/*
 * Writes the selected tests in the requested format: JSON lines for Json, and plain "NAME: test"
 * lines for any other. Either way the text is gathered in one string, then written and flushed
 * once at the end.
 */
#include "reports/listing.hpp"

#include <string>

#include "output.hpp"
#include "reports/json.hpp"
#include "text.hpp"

namespace service::harness {

// Sharding affects the plain lines alone; the JSON branch does not look at it.
void write_list(Output& out, const Selection& selection, OutputFormat format, const std::optional<Sharding>& sharding) {
  std::string text;
  if (format == OutputFormat::Json) {
    text = R"({"type":"list","format_version":)" + std::to_string(JsonReport::FORMAT_VERSION) + R"(,"test_count":)" +
           std::to_string(selection.tests.size()) + "}\n";
    for (const SelectedTest& selected : selection.tests) {
      const TestDescriptor& test = *selected.test;
      text += R"({"type":"test","name":)" + json_string(test.name.text) + R"(,"ignored":)" +
              (test.ignored ? "true" : "false");
      if (!test.ignore_message.empty()) {
        text += R"(,"ignore_message":)" + json_string(test.ignore_message);
      }
      text += R"(,"file":)" + json_string(test.name.file) + R"(,"line":)" + std::to_string(test.name.line) +
              R"(,"column":)" + std::to_string(test.name.start_column) + "}\n";
    }
  } else {
    for (const SelectedTest& selected : selection.tests) {
      text += std::string(selected.test->name.text) + ": test";
      if (sharding) {
        // The shard number is worked out from the test's name and the shard count, not from its
        // place in the list.
        text += " (shard " + std::to_string(shard_of(selected.test->name.text, sharding->count)) + " of " +
                std::to_string(sharding->count) + ")";
      }
      text += '\n';
    }
    // Only pretty gets the total, after a blank line: one test gives "1 test, 0 benchmarks", none
    // gives "0 tests, 0 benchmarks".
    if (format == OutputFormat::Pretty) {
      const std::size_t count = selection.tests.size();
      // Always 0 benchmarks: the format has a place for them, and this harness runs none.
      text += '\n' + std::to_string(count) + (count == 1 ? " test" : " tests") + ", 0 benchmarks\n";
    }
  }
  out.write(text);
  out.flush();
}

}  // namespace service::harness
