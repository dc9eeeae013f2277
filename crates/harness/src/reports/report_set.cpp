#include "reports/report_set.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "config/rerun.hpp"
#include "config/setup.hpp"
#include "platform/platform.hpp"
#include "reports/formats.hpp"
#include "run/threads/capture.hpp"
#include "text/text.hpp"

namespace service::harness {
namespace {

bool use_color(ColorChoice choice, const Environment& environment) {
  switch (choice) {
    case ColorChoice::Always: return true;
    case ColorChoice::Never: return false;
    case ColorChoice::Auto: return platform::is_terminal(STDOUT_FILENO) && !environment.no_color;
  }
  return false;
}

// XML_OUTPUT_FILE for one of many runs that share it (one per test under CTest): the path with
// the filters' names before its extension, kept to safe characters, and their hash, so that
// different names never meet in one file.
std::string per_test_path(const std::string& path, const std::vector<std::string>& filters) {
  constexpr std::string_view EXTENSION = ".xml";
  std::string joined;
  for (const std::string& filter : filters) {
    joined += (joined.empty() ? "" : "+") + filter;
  }
  std::string safe = file_name_text(joined, text::Dots::Replaced);
  constexpr std::size_t HASH_DIGITS = 8;
  std::string hash;
  text::append_hex(hash, name_hash(joined), HASH_DIGITS, text::DigitOrder::LowestFirst);
  const bool has_extension = path.size() >= EXTENSION.size() && path.ends_with(EXTENSION);
  const std::string stem = has_extension ? path.substr(0, path.size() - EXTENSION.size()) : path;
  // The file's name stays within what file systems allow, with room for the partial file's
  // suffix; the hash keeps shortened names apart.
  constexpr std::size_t NAME_LIMIT = 200;
  const std::size_t slash = stem.find_last_of('/');
  const std::size_t stem_name = stem.size() - (slash == std::string::npos ? 0 : slash + 1);
  const std::size_t fixed = stem_name + 1 + 1 + HASH_DIGITS + EXTENSION.size();
  safe.resize(fixed < NAME_LIMIT ? std::min(safe.size(), NAME_LIMIT - fixed) : 0);
  return stem + '.' + safe + '-' + hash + std::string(EXTENSION);
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void ReportSet::FanOut::on_event(const Event& event) {
  for (const auto& sink : sinks_) {
    sink->on_event(event);
  }
}

ReportSet::ReportSet(const Options& options, const RunSettings& settings, const Environment& environment,
                     const RunState& state, std::string_view program)
    : options_(options),
      settings_(settings),
      suite_(base_name(program)),
      state_(state),
      program_(program),
      rerun_options_(rerun_options(options)),
      owns_standard_output_(format_row(options.format).owns_standard_output),
      account_(state) {
  // A machine-readable report on stdout goes to a private copy of descriptor 1 (see
  // divert_standard_output).
  console_fd_ = owns_standard_output_ ? platform::duplicate_fd(STDOUT_FILENO) : STDOUT_FILENO;
  if (console_fd_ < 0) {
    throw SetupError{joined({"cannot duplicate standard output: ", platform::error_text(-console_fd_)})};
  }
  add(open(console_fd_, "the console report", owns_standard_output_), options.format,
      use_color(options.color, environment));
  if (options.logfile) {
    add(open_file(*options.logfile, "log file", Staying::Checked), options.format, false);
  }
  if (const auto& path = environment.xml_output_file) {
    const std::string file = options.xml_output_per_test ? per_test_path(*path, options.filters) : *path;
    add(open_complete_file(file, "XML_OUTPUT_FILE report"), OutputFormat::Junit, false);
  }
}

ReportSet::~ReportSet() = default;

Output& ReportSet::open(int fd, std::string name, bool owned, std::string path) {
  outputs_.push_back(std::make_unique<Output>(fd, std::move(name), owned, std::move(path)));
  return *outputs_.back();
}

// A file written where it stands must still stand there at the end (`Staying::Checked`); one
// renamed into place is checked by its rename.
Output& ReportSet::open_file(const std::string& path, std::string_view what, Staying staying) {
  const int fd = platform::open_for_writing(path);
  if (fd < 0) {
    throw SetupError{joined({"cannot write the ", what, " '", path, "': ", platform::error_text(-fd)})};
  }
  return open(fd, "the " + std::string(what) + " '" + path + "'", true,
              staying == Staying::Checked ? path : std::string());
}

// A file a build system reads once it exists: written beside it and renamed into place when
// complete, so a run killed on the way leaves no file at `path`. A path that is not a file (a
// device, a pipe) is written as it is, and a link is followed to the file it names, which is
// then the one replaced.
Output& ReportSet::open_complete_file(const std::string& path, std::string_view what) {
  const platform::PathKind kind = platform::path_kind(path);
  if (kind == platform::PathKind::Directory) {
    throw SetupError{joined({"cannot write the ", what, " '", path, "': ", platform::error_text(EISDIR)})};
  }
  if (kind == platform::PathKind::Other) {
    return open_file(path, what, Staying::Checked);
  }
  const std::string target = platform::followed_path(path);
  std::string partial = target + ".partial." + decimal_text(platform::process_id());
  Output& out = open_file(partial, what, Staying::Renamed);
  renames_.push_back({.out = &out, .partial = std::move(partial), .path = target});
  return out;
}

void ReportSet::add(Output& out, OutputFormat format, bool color) {
  const FormatRow& row = format_row(format);
  std::unique_ptr<ReportWriter> writer = row.make(out,
                                                  {.state = state_,
                                                   .options = options_,
                                                   .settings = settings_,
                                                   .color = color,
                                                   .console = out.fd() == console_fd_,
                                                   .program = program_,
                                                   .rerun_options = rerun_options_,
                                                   .suite = suite_},
                                                  row);
  account_.add_target(*writer, out.name(), out.path().c_str());
  for (const Rename& rename : renames_) {
    if (rename.out == &out) {
      account_.add_rename(*writer, rename.partial, rename.path);
    }
  }
  writers_.push_back(writer.get());
  sinks_.add(std::move(writer));
}

void ReportSet::divert_standard_output() const noexcept {
  send_uncaptured_output_to_stderr(owns_standard_output_);
  if (owns_standard_output_) {
    static_cast<void>(platform::redirect_fd(STDERR_FILENO, STDOUT_FILENO));
  }
}

void ReportSet::restore_standard_output() const noexcept {
  if (owns_standard_output_ && !platform::guarded_and_replaced(console_fd_)) {
    static_cast<void>(platform::redirect_fd(console_fd_, STDOUT_FILENO));
  }
}

bool ReportSet::close_all() {
  bool written = true;
  for (const auto& out : outputs_) {
    out->close();
    if (out->error() != 0) {
      std::fprintf(stderr, "error: could not write %s: %s\n", out->name().c_str(),
                   platform::error_text(out->error()).c_str());
      written = false;
    }
  }
  for (const ReportWriter* writer : writers_) {
    if (const std::string_view failure = writer->failure(); !failure.empty()) {
      std::fprintf(stderr, "error: %.*s\n", static_cast<int>(failure.size()), failure.data());
      written = false;
    }
  }
  for (const auto& [out, partial, path] : renames_) {
    if (out->error() != 0) {
      platform::remove_file(partial);
    } else if (const int error = platform::rename_file(partial, path); error != 0) {
      std::fprintf(stderr, "error: could not rename '%s' to '%s': %s\n", partial.c_str(), path.c_str(),
                   platform::error_text(error).c_str());
      platform::remove_file(partial);
      written = false;
    }
  }
  return written;
}

}  // namespace service::harness
