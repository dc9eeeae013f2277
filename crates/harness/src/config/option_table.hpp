#pragma once
// The table of a test executable's options: each option's names, its help line, how the parser
// applies it and how the rerun line repeats it. The parser, the --help text and the rerun line
// all read this one table, so that no option is spelled twice. Rows keep the --help order; the
// rerun line has an order of its own, given by each row's place in it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/options.hpp"

namespace service::harness {

struct ParsedArguments;  // what the command line says so far: the parser's own record

// Applies an option's value to what is parsed so far; a value it refuses, it answers with what
// the option expects ("a positive whole number"), which the parser words into the error.
using ApplyOption = std::optional<std::string> (*)(ParsedArguments& parsed, std::string_view value);

// What the rerun line says of an option: nothing (none), the option alone (""), or its value.
using RepeatOption = std::optional<std::string> (*)(const Options& options);

struct OptionInfo {
  std::string_view long_name;
  char short_name;              // '\0' when there is none
  std::string_view value_name;  // empty for a flag
  bool repeatable;
  std::string_view help;
  ApplyOption apply;              // nullptr for --help, which the parser answers itself
  std::uint8_t rerun_place = 0;   // 0: not in the rerun line; else its place there, from 1
  RepeatOption repeat = nullptr;  // set exactly when rerun_place is
};

// Every option, in the order --help lists them.
[[nodiscard]] std::span<const OptionInfo> option_table() noexcept;
// The options the rerun line can repeat, in the order it writes them.
[[nodiscard]] std::span<const OptionInfo* const> rerun_rows() noexcept;

}  // namespace service::harness
