#pragma once
// Failures the authoring pieces record that are not a check's, though recorded like one, with
// the position and contexts of where they happened: a death statement's, and an exception that
// escaped a row of a table; and the pieces of a check's report its kinds share.

#include <cstddef>
#include <string>
#include <string_view>

#include "service/harness/detail/check_impl.hpp"
#include "service/harness/failure.hpp"

namespace service::harness::detail {

// As report_plain, for a failure of `kind`, with `lines` (each after a newline) below the statement.
void report_plain_of(FailureKind kind, Severity severity, std::string_view text, Message message, SourceLocation where,
                     std::string lines = {});

// As report_failure, with `first_line` the report's first line exactly.
void report_values(Severity severity, std::string_view first_line, const Shown* values, std::size_t count,
                   Message message, SourceLocation where);

// " from `STATEMENT`" for a quoted statement, nothing for a callable (an empty one).
[[nodiscard]] std::string from_statement(std::string_view statement);

}  // namespace service::harness::detail
