#pragma once
// The record a child process sends its parent through a pipe of its own, never mixed with what
// the test prints: versioned text, every field in a fixed order and every text with its length,
// so any byte survives. A record that is cut short or malformed is no record: the parent then
// says the result was lost, and never invents one.
//
//   service-harness-result 1
//   outcome failed
//   elapsed 1234
//   in-output 1
//   where 42 11 31
//   crates/harness/tests/fixture.cpp
//   failure 57
//   <57 bytes>
//   message 0
//
//   cause 0
//
//   end

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "events.hpp"
#include "state.hpp"
#include "text.hpp"

namespace service::harness::isolation {

inline constexpr std::string_view RECORD_HEADER = "service-harness-result 2\n";

struct ChildResult {
  Outcome outcome = Outcome::Failed;
  std::uint64_t elapsed_ns = 0;
  std::optional<std::uint32_t> line{};
  std::uint32_t column = 0;
  std::string file{};
  std::string failure{};
  std::string message{};
  std::string cause{};  // how the child's run ended early, when it did: "signal SIGSEGV"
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
void write_record(Sink& out, const TestView& view) {
  out.append(RECORD_HEADER);
  out.append("outcome ");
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
  out.append("end\n");
}

// The record in `bytes`, or nothing when it is incomplete or malformed.
[[nodiscard]] std::optional<ChildResult> read_record(std::string_view bytes);

}  // namespace service::harness::isolation
