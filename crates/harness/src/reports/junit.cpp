#include "reports/junit.hpp"

#include "output.hpp"
#include "reports/format.hpp"

namespace service::harness {

int JunitReport::fd() const noexcept { return out_.fd(); }

template <class Sink>
void JunitReport::document(Sink& out, const EndView* end) const {
  const bool unblamed = end != nullptr && end->unblamed();
  const std::size_t unowned = state_.unowned_failures().size() + (unblamed ? 1 : 0);
  format::junit_open(out, suite_name_, state_.tally(end), unowned);
  for (std::size_t i = 0; i < state_.records().size(); ++i) {
    const TestView view = state_.view(i, end);
    if (!view.ran()) {
      format::junit_case(out, suite_name_, view.test->name.text, Outcome::Ignored, 0, {}, format::NOT_RUN_MESSAGE, {});
      continue;
    }
    format::junit_case(out, suite_name_, view.test->name.text, view.outcome, view.elapsed_ns, view.failure,
                       view.message, view.output, view.failed_tries, view.flaky);
  }
  if (unowned != 0) {
    out.append("    <system-err>");
    for (const std::string& failure : state_.unowned_failures()) {
      text::append_xml(out, failure);
      out.append("\n");
    }
    if (unblamed) {
      format::append_xml_parts(out, {format::UNBLAMED_ENDING, end->ending().how, "\n", end->ending().detail});
    }
    out.append("</system-err>\n");
  }
  format::junit_close(out);
}

void JunitReport::on_event(const Event& event) {
  if (std::holds_alternative<RunFinished>(event)) {
    std::string text;
    document(text, nullptr);
    out_.write(text);
    out_.flush();
  }
}

void JunitReport::write_early_end(RawWriter& out, const EndView& end) noexcept { document(out, &end); }

}  // namespace service::harness
