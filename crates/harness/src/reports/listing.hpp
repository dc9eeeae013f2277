#pragma once
// The --list output. Pretty and terse: one "NAME: test" line per selected test (with its shard
// when sharding), then a count line (pretty only). Json: one object per test with where it is
// declared, after a line that carries the format version.

#include <optional>

#include "options.hpp"
#include "selection.hpp"

namespace service::harness {

class Output;

void write_list(Output& out, const Selection& selection, OutputFormat format, const std::optional<Sharding>& sharding);

}  // namespace service::harness
