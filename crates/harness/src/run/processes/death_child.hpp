#pragma once
// The child of a death statement (death.hpp): a process started for one test and one of its
// death statements, the n-th the test reaches. It runs the test as a child of an isolated run
// does, its output and checks going nowhere, passes the death statements before the n-th
// without running them, and at the n-th leaves the run (the harness's signal handlers, exit
// hook and terminate handler stand down, so the callable's end is its own), gets its standard
// error back and runs the callable. It tells its parent how far it got in a record on
// RESULT_FD, with the request's token:
//
//   service-harness-death 1
//   token 5f0c...e1
//   reached                the callable is about to run
//   returned               it returned: the child did not die
//
// "threw\n" and the exception's description in place of "returned"; or, when the test ended
// without reaching the statement, "ended\n" and how it ended in place of "reached". A text is
// the last field and runs to the end of the record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run/processes/protocol.hpp"
#include "service/harness/test_descriptor.hpp"

namespace service::harness::isolation {

inline constexpr std::string_view DEATH_RECORD_HEADER = "service-harness-death 1\n";

// How far the child got, as its record says.
enum class DeathStage : std::uint8_t {
  NoRecord,    // nothing readable: the child ended before it could say anything
  NotReached,  // the test ended without reaching the statement
  Reached,     // the callable ran, and did not come back
  Returned,    // the callable returned
  Threw,       // the callable threw
};

struct DeathRecord {
  DeathStage stage = DeathStage::NoRecord;
  std::string detail{};  // how the test ended (NotReached), or what was thrown (Threw)
};

[[nodiscard]] DeathRecord read_death_record(std::string_view bytes, std::string_view token);

// The death statement this process was started to run, when it is such a child.
[[nodiscard]] std::optional<std::uint64_t> death_target() noexcept;

// Leaves the run and calls `call(callable)`; if that comes back the process ends, saying how.
[[noreturn]] void die_here(void (*call)(void*), void* callable) noexcept;

// Runs `test` up to the requested death statement (request.death_statement, which is set); the
// process's exit status when the test ends without reaching it.
[[nodiscard]] int run_death_child(const TestDescriptor& test, const ChildRequest& request) noexcept;

}  // namespace service::harness::isolation
