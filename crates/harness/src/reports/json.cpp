#include "json_report.hpp"

#include <string>
#include <type_traits>

#include "output.hpp"
#include "report_format.hpp"

namespace service::harness {
void JsonReport::on_event(const Event& event) {
  std::string line;
  std::visit(
      [&](const auto& value) {
        using Type = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Type, RunStarted>) {
          line = R"({"type":"suite","event":"started")";
          format::json_number_field(line, "format_version", FORMAT_VERSION);
          format::json_number_field(line, "test_count", value.test_count);
          format::json_field_name(line, "shuffle_seed");
          line += value.shuffle_seed ? std::to_string(*value.shuffle_seed) : "null";
          line += "}\n";
        } else if constexpr (std::is_same_v<Type, TestStarted>) {
          format::json_test_event(line, "started", value.test->name.text);
          line += "}\n";
        } else if constexpr (std::is_same_v<Type, TestSlow>) {
          format::json_test_event(line, "slow", value.test->name.text);
          format::json_seconds_field(line, "threshold", format::nanoseconds(value.threshold));
          line += "}\n";
        } else if constexpr (std::is_same_v<Type, TestFinished>) {
          const bool with_output = value.outcome == Outcome::Failed || show_output_;
          const format::Location where =
              value.where ? format::Location{value.where->file, value.where->line, value.where->column}
                          : format::Location{};
          format::json_test_finished(line, value.outcome, value.test->name.text, format::nanoseconds(value.elapsed),
                                     {value.failure}, value.message,
                                     {with_output ? std::string_view(value.output) : std::string_view{}},
                                     value.where ? &where : nullptr);
        } else {
          format::json_suite_finished(line, value.summary);
        }
      },
      event);
  out_.write(line);
  out_.flush();
}

}  // namespace service::harness
