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
//   service-harness-result 4
//   token 5f0c...e1
//   outcome failed
//   elapsed 1234
//   failures 1             each failure's fields, in the order they were recorded
//   failure check          its kind
//   where 42 11 31         line, column, the file name's length (only with a position)
//   crates/harness/tests/fixture.cpp
//   thread 4
//   main
//   statement 32
//   assertion `left == right` failed
//   message 0
//
//   parts 2                each a label and a text
//   label 6
//     left
//   text 1
//   3
//   label 6
//    right
//   text 1
//   4
//   diff 0
//
//   note 0
//
//   contexts 0             each as "context N" and its bytes
//   attributed 0           1: raised on a thread no test owns, and given to this test
//   reason 0               why it was ignored
//
//   cause 0
//
//   leftover 0             the processes the test left running, which the child ended
//
//   shown 1                the child's own standard error, which the parent reads, showed the failures
//   account 0              the bytes at the end of the output that are the child's own account of a stop
//   end
//
// A record that is cut short, malformed or without the token is no record: the parent then
// says the result was lost, and never invents one; of another version, it says which.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/events.hpp"
#include "run/state.hpp"
#include "text/failure.hpp"
#include "text/sink_ref.hpp"
#include "text/text.hpp"

namespace service::harness::isolation {

inline constexpr std::string_view RECORD_OPENING = "service-harness-result ";
inline constexpr std::uint32_t RECORD_VERSION = 4;
inline constexpr std::string_view RECORD_HEADER = "service-harness-result 4\n";
// The header spells the version: one bumped without the other would refuse every record.
static_assert(RECORD_VERSION < 10 && RECORD_HEADER.size() == RECORD_OPENING.size() + 2 &&
              RECORD_HEADER.starts_with(RECORD_OPENING) &&
              RECORD_HEADER[RECORD_OPENING.size()] == static_cast<char>('0' + RECORD_VERSION) &&
              RECORD_HEADER.back() == '\n');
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
  std::vector<std::string>
      files{};                // each failure's file name (empty without a position), which its `where` is to point into
  std::string leftover{};     // "1234 (sleep)" for each process the test left running, one a line
  bool shown = true;          // the child showed the failures on the output the parent reads
  std::uint64_t account = 0;  // the bytes at the end of that output that are the child's account of its stop
};

// What the child knows beside the test's view.
struct RecordExtras {
  std::string_view leftover{};
  bool shown = true;
  std::uint64_t account = 0;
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

template <class Sink>
void write_number_field(Sink& out, std::string_view name, std::uint64_t value) {
  out.append(name);
  out.append(" ");
  text::append_decimal(out, value);
  out.append("\n");
}

// One failure's fields, each on lines of its own; written once for every sink.
[[gnu::cold]] void write_failure(text::SinkRef out, const text::FailureView& failure);

// One test's record, from its view; allocates nothing, so a premature end can write it too.
// Written once for a string and a RawWriter alike.
void write_record(text::SinkRef out, std::string_view token, const TestView& view, const RecordExtras& extras = {});

// Why `bytes` is refused when it opens a record of another version than this harness reads:
// "a record of version 3, where this harness reads version 4"; nothing when it is of this
// version, or no record at all.
[[nodiscard]] std::optional<std::string> version_refusal(std::string_view bytes);

// The record in `bytes`, or nothing when it is incomplete, malformed or lacks `token`.
[[nodiscard]] std::optional<ChildRecord> read_record(std::string_view bytes, std::string_view token);

}  // namespace service::harness::isolation
