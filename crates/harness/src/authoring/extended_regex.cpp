/*
 * Wraps the system's regcomp, regexec and regfree. compile() yields either an owner of a compiled
 * expression or the error text, so a pattern that failed never reaches found_in(). The regex_t
 * stays on the heap, so moving an ExtendedRegex moves only a pointer.
 */
#include "authoring/extended_regex.hpp"

#include <regex.h>

#include <array>

namespace service::harness {

struct ExtendedRegex::Compiled {
  regex_t expression{};
};

void ExtendedRegex::Release::operator()(Compiled* compiled) const noexcept {
  ::regfree(&compiled->expression);
  delete compiled;  // NOLINT(cppcoreguidelines-owning-memory): owned by the unique_ptr this deleter serves
}

std::variant<ExtendedRegex, std::string> ExtendedRegex::compile(std::string_view pattern) {
  // regcomp stops at the first NUL, so "a\0b" would otherwise compile as just "a".
  if (pattern.find('\0') != std::string_view::npos) {
    return std::string("a pattern cannot hold a NUL byte");
  }
  // Held with the plain deleter until regcomp succeeds, since regfree may only be given an
  // expression that compiled; the return below hands it to Release.
  auto compiled = std::make_unique<Compiled>();
  const std::string terminated(pattern);
  if (const int error = ::regcomp(&compiled->expression, terminated.c_str(), REG_EXTENDED | REG_NEWLINE); error != 0) {
    constexpr std::size_t REASON_ROOM = 256;
    std::array<char, REASON_ROOM> reason{};
    ::regerror(error, &compiled->expression, reason.data(), reason.size());
    return std::string(reason.data());
  }
  return ExtendedRegex(std::unique_ptr<Compiled, Release>(compiled.release()));
}

bool ExtendedRegex::found_in(std::string_view text) const noexcept {
  // The bounds say where the text ends, so that a NUL byte in it ends nothing.
  std::array<regmatch_t, 1> bounds{};
  bounds[0].rm_so = 0;
  bounds[0].rm_eo = static_cast<regoff_t>(text.size());
  // An empty view may hold a null pointer, which regexec must not be given.
  const char* start = text.empty() ? "" : text.data();
  return ::regexec(&compiled_->expression, start, bounds.size(), bounds.data(), REG_STARTEND) == 0;
}

}  // namespace service::harness
