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

namespace service::harness::format {

inline constexpr int MACHINE_DECIMALS = 6;  // JSON and JUnit
// Why a test that was selected did not run, where a format gives each test a place.
inline constexpr std::string_view NOT_RUN_MESSAGE = "not run: the run ended early";
// Opens the account of an ending no test is blamed for, among the failures outside any test.
inline constexpr std::string_view UNBLAMED_ENDING = "the run ended: ";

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

}  // namespace service::harness::format
