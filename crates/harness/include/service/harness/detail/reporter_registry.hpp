#pragma once
// What register_reporter (reporter.hpp) needs from the harness: the formats table's entry for a
// reporter of the user's own, and the hand-over of the stream a reporter writes to.

#include <iosfwd>
#include <memory>
#include <string_view>

#include "service/harness/source_location.hpp"

namespace service::harness {

class Reporter;

namespace detail {

// Makes one reporter for one destination of a run.
using ReporterFactory = std::unique_ptr<Reporter> (*)();

// Adds `name` to the formats; false (and the run refused, naming `where`) when it cannot be one.
bool add_reporter(std::string_view name, SourceLocation where, ReporterFactory make);

void bind_stream(Reporter& reporter, std::ostream& out) noexcept;

}  // namespace detail
}  // namespace service::harness
