#include "junit_report.hpp"

#include <algorithm>

#include "output.hpp"
#include "report_format.hpp"

namespace service::harness {
void JunitReport::on_event(const Event& event) {
  if (const auto* started = std::get_if<TestStarted>(&event)) {
    start_order_.emplace(started->test, start_order_.size());
  } else if (const auto* finished = std::get_if<TestFinished>(&event)) {
    const std::size_t offset = cases_.size();
    format::junit_case(cases_, suite_name_, finished->test->name.text, finished->outcome,
                       format::nanoseconds(finished->elapsed), finished->failure, {finished->failure},
                       finished->message, {finished->output});
    pieces_.push_back({.started = start_order_.at(finished->test), .offset = offset, .length = cases_.size() - offset});
  } else if (const auto* run = std::get_if<RunFinished>(&event)) {
    std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return a.started < b.started; });
    std::string document;
    format::junit_open(document, suite_name_, pieces_.size(), run->summary);
    document.reserve(document.size() + cases_.size());
    for (const Piece& piece : pieces_) {
      document.append(cases_, piece.offset, piece.length);
    }
    format::junit_close(document);
    out_.write(document);
    out_.flush();
    cases_.clear();
    pieces_.clear();
    start_order_.clear();
  }
}

}  // namespace service::harness
