#pragma once
// What the report formats share: their decimals, the texts more than one of them writes, and
// escaping a text in pieces. Each format's own pieces live in its file; all are written against
// any sink with append(std::string_view): a std::string while the run goes on, a RawWriter when
// a premature end closes the report, so that each report's one writer reads the same either way.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/events.hpp"
#include "run/state.hpp"
#include "text/text.hpp"

namespace service::harness::pieces {

inline constexpr int MACHINE_DECIMALS = 6;  // JSON and JUnit
// Why a test that was selected did not run, where a format gives each test a place.
inline constexpr std::string_view NOT_RUN_MESSAGE = "not run: the run ended early";
// Opens the account of an ending no test is blamed for, among the failures outside any test.
inline constexpr std::string_view UNBLAMED_ENDING = "the run ended: ";

// How a repeated test's runs went, of the `runs` planned: "passed all 3 runs", "failed on run 2
// of 3", or "passed 2 of 3 runs" when the run ended before the others.
template <class Sink>
void append_runs(Sink& out, const TestView& view, std::uint32_t runs) {
  const bool all = view.runs == runs;
  out.append(view.outcome == Outcome::Failed ? "failed on run " : all ? "passed all " : "passed ");
  if (view.outcome == Outcome::Failed || !all) {
    text::append_decimal(out, view.runs);
    out.append(" of ");
  }
  text::append_decimal(out, runs);
  out.append(view.outcome == Outcome::Failed ? "" : " runs");
}

template <class Sink>
void append_json_parts(Sink& out, const Parts& parts) {
  for (const std::string_view part : parts) {
    text::append_json(out, part);
  }
}

template <class Sink>
void append_xml_parts(Sink& out, const Parts& parts) {
  for (const std::string_view part : parts) {
    text::append_xml(out, part);
  }
}

// What `write(sink)` writes, through `escape(out, piece)`: a failure or an output, escaped as a
// format needs it, without being composed first.
template <class Sink, class Escape, class Write>
void append_escaped(Sink& out, Escape escape, Write write) {
  text::EscapingSink<Sink, Escape> escaped(out, escape);
  write(escaped);
}

template <class Sink>
void append_json_failures(Sink& out, const text::FailureList& failures) {
  append_escaped(
      out, [](Sink& to, std::string_view piece) { text::append_json(to, piece); },
      [&](auto& escaped) { text::append_failures(escaped, failures); });
}

template <class Sink>
void append_json_output(Sink& out, const TestView& view) {
  append_escaped(
      out, [](Sink& to, std::string_view piece) { text::append_json(to, piece); },
      [&](auto& escaped) { view.append_output(escaped); });
}

template <class Sink>
void append_xml_failures(Sink& out, const text::FailureList& failures) {
  append_escaped(
      out, [](Sink& to, std::string_view piece) { text::append_xml(to, piece); },
      [&](auto& escaped) { text::append_failures(escaped, failures); });
}

template <class Sink>
void append_xml_output(Sink& out, const TestView& view) {
  append_escaped(
      out, [](Sink& to, std::string_view piece) { text::append_xml(to, piece); },
      [&](auto& escaped) { view.append_output(escaped); });
}

}  // namespace service::harness::pieces
