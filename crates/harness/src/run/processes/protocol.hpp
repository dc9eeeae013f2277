#pragma once
// What a parent and the child it starts for one test say to each other, never mixed with what
// the test prints: versioned text, every field in a fixed order and every text with its length,
// so any byte survives.
//
// The request, in a file the child reads at REQUEST_FD before anything runs (a file, not the
// environment, so that a name of any length fits and no process the test starts inherits it):
//
//   service-harness-request 1
//   token 5f0c...e1        32 hexadecimal digits, new for each child
//   test 13
//   <13 bytes>
//   death 2                only for a death statement's child (death.hpp): the statement to run
//   end
//
// The record, through a pipe of the child's own, once the test has ended however it ended. It
// carries the request's token: bytes a test writes to that pipe can never pass for a result.
//
//   service-harness-result 3
//   token 5f0c...e1
//   outcome failed
//   elapsed 1234
//   where 42 11 31         line, column, the file name's length (only after a failed check)
//   crates/harness/tests/fixture.cpp
//   failure 57
//   <57 bytes>
//   message 0
//
//   cause 0
//
//   leftover 0             the processes the test left running, which the child ended
//
//   end
//
// A record that is cut short, malformed or without the token is no record: the parent then
// says the result was lost, and never invents one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run/events.hpp"
#include "run/state.hpp"
#include "text/text.hpp"

namespace service::harness::isolation {

inline constexpr std::string_view RECORD_HEADER = "service-harness-result 3\n";
inline constexpr std::string_view REQUEST_HEADER = "service-harness-request 1\n";
// Hexadecimal digits of a token.
inline constexpr std::size_t TOKEN_DIGITS = 32;

struct ChildRequest {
  std::string token;
  std::string test;
  std::optional<std::uint64_t> death_statement{};  // counted from 1, in the order the test reaches them
};

void write_request(std::string& out, const ChildRequest& request);
// The request in `bytes`, or nothing when it is incomplete or malformed.
[[nodiscard]] std::optional<ChildRequest> read_request(std::string_view bytes);
// A new token, unpredictable to the test.
[[nodiscard]] std::string new_token();

// The test's result as the child sent it (its output comes through a pipe of its own), with
// what only a child knows.
struct ChildRecord {
  TestResult result{.outcome = Outcome::Failed};
  std::string file{};      // the failed check's file name, which `result.where` is to point into
  std::string leftover{};  // "1234 (sleep)" for each process the test left running, one a line
};

[[nodiscard]] constexpr std::string_view outcome_word(Outcome outcome) noexcept { return to_string(outcome); }

template <class Sink>
void write_text_field(Sink& out, std::string_view name, const Parts& parts) {
  std::uint64_t size = 0;
  for (const std::string_view part : parts) {
    size += part.size();
  }
  out.append(name);
  out.append(" ");
  text::append_decimal(out, size);
  out.append("\n");
  for (const std::string_view part : parts) {
    out.append(part);
  }
  out.append("\n");
}

// One test's record, from its view; allocates nothing, so a premature end can write it too.
template <class Sink>
void write_record(Sink& out, std::string_view token, const TestView& view, std::string_view leftover = {}) {
  out.append(RECORD_HEADER);
  out.append("token ");
  out.append(token);
  out.append("\noutcome ");
  out.append(outcome_word(view.outcome));
  out.append("\nelapsed ");
  text::append_decimal(out, view.elapsed_ns);
  out.append("\n");
  if (view.where) {
    out.append("where ");
    text::append_decimal(out, view.where->line);
    out.append(" ");
    text::append_decimal(out, view.where->column);
    out.append(" ");
    text::append_decimal(out, view.where->file.size());
    out.append("\n");
    out.append(view.where->file);
    out.append("\n");
  }
  write_text_field(out, "failure", view.failure);
  write_text_field(out, "message", {view.message});
  write_text_field(out, "cause", view.cause);
  write_text_field(out, "leftover", {leftover});
  out.append("end\n");
}

// The record in `bytes`, or nothing when it is incomplete, malformed or lacks `token`.
[[nodiscard]] std::optional<ChildRecord> read_record(std::string_view bytes, std::string_view token);

}  // namespace service::harness::isolation
