#pragma once
// ReportSet: the reports of one run and the destinations they write to: the console on
// standard output (or a private copy of it, for a format that owns standard output), the log
// file, and the XML_OUTPUT_FILE, which is written beside its path and renamed into place once
// complete. It hands every event to each report, gives the premature end its view of them
// (the account), and at the end closes every destination, each standing alone: one that fails
// never removes another's complete document.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/environment.hpp"
#include "config/options.hpp"
#include "config/run_settings.hpp"
#include "ending/fatal.hpp"
#include "reports/output.hpp"
#include "run/events.hpp"
#include "run/state.hpp"

namespace service::harness {

class ReportSet {
 public:
  // Opens every destination the options and the environment ask for (a SetupError when one
  // cannot be opened) and makes each one's report. Once, before any test runs: cold, so it is
  // compiled for size.
  [[gnu::cold]] ReportSet(const Options& options, const RunSettings& settings, const Environment& environment,
                          const RunState& state, std::string_view program);
  ~ReportSet();
  ReportSet(const ReportSet&) = delete;
  ReportSet& operator=(const ReportSet&) = delete;
  ReportSet(ReportSet&&) = delete;
  ReportSet& operator=(ReportSet&&) = delete;

  [[nodiscard]] EventSink& sink() noexcept { return sinks_; }
  [[nodiscard]] FatalAccount& account() noexcept { return account_; }

  // While the tests run, descriptor 1 points at standard error when the console format owns
  // standard output, so that neither printf nor a child process can write into the document;
  // afterwards it is standard output again, unless a test took the private copy.
  void divert_standard_output() const noexcept;
  void restore_standard_output() const noexcept;

  // Closes every destination and renames the complete files into place; one error line for each
  // that could not be written in full (its own partial file is removed). False after any error.
  [[nodiscard]] bool close_all();

 private:
  // Hands every event to each report.
  class FanOut final : public EventSink {
   public:
    void add(std::unique_ptr<ReportWriter> sink) { sinks_.push_back(std::move(sink)); }
    void on_event(const Event& event) override;

   private:
    std::vector<std::unique_ptr<ReportWriter>> sinks_;
  };

  struct Rename {
    const Output* out;
    std::string partial;
    std::string path;
  };

  // Whether a file's path is looked at again when the report closes.
  enum class Staying : std::uint8_t { Checked, Renamed };

  Output& open(int fd, std::string name, bool owned, std::string path = {});
  Output& open_file(const std::string& path, std::string_view what, Staying staying);
  Output& open_complete_file(const std::string& path, std::string_view what);
  void add(Output& out, OutputFormat format, bool color);

  const Options& options_;
  const RunSettings& settings_;
  std::string_view suite_;
  const RunState& state_;
  std::string_view program_;
  std::string rerun_options_;
  bool owns_standard_output_ = false;
  int console_fd_ = -1;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<Rename> renames_;
  std::vector<const ReportWriter*> writers_;
  FanOut sinks_;
  FatalAccount account_;
};

}  // namespace service::harness
