#include "reports/user_reporter.hpp"

#include <exception>
#include <string_view>
#include <utility>
#include <variant>

#include "reports/output.hpp"

namespace service::harness {
namespace {

TestOutcome outcome_of(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::Passed: return TestOutcome::Passed;
    case Outcome::Failed: return TestOutcome::Failed;
    case Outcome::Ignored: return TestOutcome::Ignored;
  }
  return TestOutcome::Failed;
}

}  // namespace

ResultFailures failures_of(const TestDescriptor& test, const TestResult& result) {
  // The kind, until the result keeps it: a failed check has a position, an ending its cause.
  struct CauseKind {
    std::string_view prefix;
    FailureKind kind;
  };
  constexpr CauseKind CAUSE_KINDS[] = {{"signal ", FailureKind::Crash},       {"timed out", FailureKind::Timeout},
                                       {"called exit", FailureKind::Exit},    {"exited", FailureKind::Exit},
                                       {"terminate", FailureKind::Terminate}, {"out of memory", FailureKind::Memory}};
  FailureKind kind = result.cause.empty() ? FailureKind::Exception : FailureKind::Stop;
  for (const CauseKind& cause : CAUSE_KINDS) {
    if (result.cause.starts_with(cause.prefix)) {
      kind = cause.kind;
    }
  }
  const auto failure = [&](const std::string& report, FailureKind report_kind,
                           const std::optional<SourceLocation>& where) {
    return Failure{.kind = report_kind, .where = where, .thread = std::string(test.name.text), .statement = report};
  };
  ResultFailures failures;
  if (result.outcome == Outcome::Failed) {
    failures.failure = failure(result.failure, result.where ? FailureKind::Check : kind, result.where);
  }
  for (const std::string& report : result.failed_tries) {
    failures.failed_tries.push_back(failure(report, FailureKind::Check, std::nullopt));
  }
  return failures;
}

UserReport::Buffer::int_type UserReport::Buffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    const char character = traits_type::to_char_type(c);
    out_.write(std::string_view(&character, 1));
  }
  return traits_type::not_eof(c);
}

std::streamsize UserReport::Buffer::xsputn(const char* text, std::streamsize count) {
  out_.write(std::string_view(text, static_cast<std::size_t>(count)));
  return count;
}

UserReport::UserReport(Output& out, const RunState& state, std::string format, std::unique_ptr<Reporter> reporter)
    : out_(out),
      state_(state),
      format_(std::move(format)),
      reporter_(std::move(reporter)),
      buffer_(out),
      stream_(&buffer_) {
  detail::bind_stream(*reporter_, stream_);
}

int UserReport::fd() const noexcept { return out_.fd(); }

void UserReport::on_event(const Event& event) {
  if (!error_.empty()) {
    return;
  }
  try {
    deliver(event);
  } catch (const std::exception& error) {
    error_ = "the report format '" + format_ + "' failed: " + error.what();
  } catch (...) {
    error_ = "the report format '" + format_ + "' failed";
  }
  stream_.flush();
  out_.flush();
}

void UserReport::deliver(const Event& event) {
  if (const auto* started = std::get_if<RunStarted>(&event)) {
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
    const ResultFailures failures = failures_of(*reported->test, result);
    reporter_->on_test_end({.test = *reported->test,
                            .outcome = outcome_of(result.outcome),
                            .elapsed = result.elapsed,
                            .output = result.output,
                            .message = result.message,
                            .cause = result.cause,
                            .tries = result.tries,
                            .flaky = result.flaky,
                            .runs = result.runs,
                            .failure = failures.failure ? &*failures.failure : nullptr,
                            .failed_tries = failures.failed_tries});
  } else if (const auto* finished = std::get_if<RunFinished>(&event)) {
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
