#pragma once
// UserReport: a reporter of the project's own (reporter.hpp) as one of the run's reports. It
// turns the run's events into the reporter's hooks, with views of the run state, and hands the
// reporter a stream that writes to the report's destination, flushed after each hook. At a
// premature end on threads the reporter is told nothing (user code cannot run safely in a dying
// process), so the report on standard output says on standard error how the run ended instead.
// A hook that throws is never called again, and its error line, naming the destination, fails
// the run when it closes.

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "reports/writer.hpp"
#include "service/harness/failure.hpp"
#include "service/harness/reporter.hpp"

namespace service::harness {

class Output;

class UserReport final : public ReportWriter {
 public:
  // `console`: the report on standard output, the one that explains a premature end.
  UserReport(Output& out, const RunState& state, std::string format, std::unique_ptr<Reporter> reporter, bool console);

  void on_event(const Event& event) override;
  [[nodiscard]] int fd() const noexcept override;
  // Writes only the line on standard error, from the console's report alone: the ending once.
  [[gnu::cold]] void write_early_end(RawWriter& out, const EndView& end) noexcept override;

  // "the report format 'csv' (the log file 'PATH') failed: WHAT" once a hook threw; empty while none has.
  [[nodiscard]] std::string_view failure() const noexcept override { return error_; }

 private:
  // Writes what the reporter streams into the report's Output, which buffers it itself.
  class Buffer final : public std::streambuf {
   public:
    explicit Buffer(Output& out) noexcept : out_(out) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

   private:
    Output& out_;
  };

  void deliver(const Event& event);

  Output& out_;
  const RunState& state_;
  std::string format_;
  std::unique_ptr<Reporter> reporter_;
  Buffer buffer_;
  std::ostream stream_;
  std::vector<const TestDescriptor*> plan_;
  std::string output_;  // the ended test's output, composed for its hook
  std::string error_;
  bool console_;
};

}  // namespace service::harness
