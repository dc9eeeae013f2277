#pragma once
// Failures the authoring pieces record that are not a check's, though recorded like one, with
// the position and contexts of where they happened: a death statement's, and an exception that
// escaped a row of a table.

#include <string>
#include <string_view>

#include "service/harness/detail/check_impl.hpp"
#include "service/harness/failure.hpp"

namespace service::harness::detail {

// As report_plain, for a failure of `kind`, with `lines` (each after a newline) below the statement.
void report_plain_of(FailureKind kind, Severity severity, std::string_view text, Message message, SourceLocation where,
                     std::string lines = {});

}  // namespace service::harness::detail
