/*
 * Passes the run's events to a reporter's hooks and carries what the hooks stream to the report's
 * Output. on_event() guards each delivery: deliver() picks the hook and builds its argument from
 * the run state, and anything thrown becomes the text in error_. That text doubles as the failed
 * flag, since every later event is dropped once it is set. What a hook streams passes from stream_
 * through buffer_ into out_.
 */
#include "reports/user_reporter.hpp"

#include <unistd.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "reports/output.hpp"
#include "run/threads/running_test.hpp"
#include "service/harness/check_failure.hpp"
#include "text/text.hpp"

namespace service::harness {

// The buffer never sets up a put area, so single characters arrive here one at a time. An eof
// argument writes nothing, and not_eof() turns it into another value, because returning eof would
// tell the stream that the write failed.
UserReport::Buffer::int_type UserReport::Buffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    const char character = traits_type::to_char_type(c);
    out_.write(std::string_view(&character, 1));
  }
  return traits_type::not_eof(c);
}

// Reports the full count as taken, so the stream's own state does not show what became of the text
// in out_.
std::streamsize UserReport::Buffer::xsputn(const char* text, std::streamsize count) {
  out_.write(std::string_view(text, static_cast<std::size_t>(count)));
  return count;
}

UserReport::UserReport(Output& out, const RunState& state, std::string format, std::unique_ptr<Reporter> reporter,
                       bool console)
    : out_(out),
      state_(state),
      format_(std::move(format)),
      reporter_(std::move(reporter)),
      buffer_(out),
      stream_(&buffer_),
      console_(console) {
  // The stream has to be bound before the first hook runs. `reporter_` is dereferenced here, so it
  // must not be null.
  detail::bind_stream(*reporter_, stream_);
}

int UserReport::fd() const noexcept { return out_.fd(); }

void UserReport::on_event(const Event& event) {
  if (!error_.empty()) {
    return;
  }
  try {
    // A check failing in a hook fails the format, not a test: recorded, it would wait for the
    // run state's lock, which the hook's caller holds.
    const UnrecordedChecks unrecorded;
    deliver(event);
  } catch (const CheckFailure& failure) {
    // Only the first line of the check's message is kept, so the error stays on one line; without
    // a newline, find() gives npos and substr() takes it all.
    const std::string_view message = failure.message();
    error_ = joined({"the report format '", format_, "' (", out_.name(),
                     ") failed a check: ", message.substr(0, message.find('\n'))});
  } catch (const std::exception& error) {
    error_ = joined({"the report format '", format_, "' (", out_.name(), ") failed: ", error.what()});
  } catch (...) {
    error_ = joined({"the report format '", format_, "' (", out_.name(), ") failed"});
  }
  // Reached after a throw as well, so what the hook streamed before failing still goes out. Buffer
  // does not override sync(), so the flush of out_ is the one that counts.
  stream_.flush();
  out_.flush();
}

void UserReport::write_early_end(RawWriter& /*out*/, const EndView& end) noexcept {
  if (!console_) {
    return;
  }
  // A writer of its own, since `out` is not meant for standard error. With a test 'a' to blame and
  // the format 'csv', the line reads "error: the run ended early: test 'a': HOW; the report format
  // 'csv' was told nothing more".
  RawWriter line(STDERR_FILENO);
  line.append("error: the run ended early: ");
  // An outside signal stops every running test alike: none is to blame.
  if (const RunningTest* blamed = end.blamed(); blamed != nullptr && !end.ending().from_outside) {
    line.append("test '");
    line.append(blamed->test->name.text);
    line.append("': ");
  }
  line.append(end.ending().how);
  line.append("; the report format '");
  line.append(format_);
  line.append("' was told nothing more\n");
}

// Calls at most one hook per event; TestSlow has none and falls through. The event gives only the
// test and its index, so the run state must already hold the result when TestReported arrives, as
// RunFeed::finished() ensures.
void UserReport::deliver(const Event& event) {
  if (const auto* started = std::get_if<RunStarted>(&event)) {
    // Rebuilt in the order of the records. As a member, the list stays alive after the hook
    // returns.
    plan_.clear();
    for (const TestRecord& record : state_.records()) {
      plan_.push_back(record.test);
    }
    reporter_->on_run_start(
        {.tests = plan_, .thread_limit = started->thread_limit, .shuffle_seed = started->shuffle_seed});
  } else if (const auto* test_started = std::get_if<TestStarted>(&event)) {
    reporter_->on_test_start(*test_started->test);
  } else if (const auto* reported = std::get_if<TestReported>(&event)) {
    const TestResult& result = state_.records()[reported->index].result;
    // One string serves every test in turn; without the clear, a hook would also get the output of
    // the tests before it.
    output_.clear();
    state_.view(reported->index, nullptr).append_output(output_);
    reporter_->on_test_end({.test = *reported->test,
                            .outcome = result.outcome,
                            .elapsed = result.elapsed,
                            .output = output_,
                            .message = result.message,
                            .cause = result.cause,
                            .tries = result.tries,
                            .flaky = result.flaky,
                            .runs = result.runs,
                            .failures = result.failures,
                            .failed_tries = result.failed_tries});
  } else if (const auto* finished = std::get_if<RunFinished>(&event)) {
    // The counts come from a fresh tally because the event's Summary has no field for tests not
    // run; only the elapsed time and the reason for an early end are taken from the event.
    const Tally tally = state_.tally(nullptr);
    reporter_->on_run_end({.passed = tally.summary.passed,
                           .failed = tally.summary.failed,
                           .ignored = tally.summary.ignored,
                           .not_run = tally.not_run,
                           .filtered_out = tally.summary.filtered_out,
                           .elapsed = finished->summary.elapsed,
                           .early_end = finished->ended_early});
  }
}

}  // namespace service::harness
