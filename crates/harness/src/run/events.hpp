#pragma once
// The events a run emits, in order: RunStarted, then TestStarted and TestReported for each test
// (with at most one TestSlow between them), then RunFinished. The run loop calls its sink from
// one thread only, so a sink needs no locking. A test's result (TestFinished) goes to the run
// state; the reports read it there.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "run/result.hpp"
#include "service/harness/source_location.hpp"
#include "service/harness/test_descriptor.hpp"

namespace service::harness {

struct Summary {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::chrono::nanoseconds elapsed{0};

  friend bool operator==(const Summary&, const Summary&) = default;
};

struct RunStarted {
  std::size_t test_count = 0;
  std::size_t thread_limit = 1;
  std::optional<std::uint64_t> shuffle_seed{};  // set when the order is shuffled
};

struct TestStarted {
  const TestDescriptor* test = nullptr;
  std::size_t index = 0;  // in the selection: the start order
};

// The test is still running after the run's slow threshold.
struct TestSlow {
  const TestDescriptor* test = nullptr;
  std::size_t index = 0;
  std::chrono::nanoseconds threshold{0};
};

// A test's result, as the run loop hands it to the run state.
struct TestFinished {
  const TestDescriptor* test = nullptr;
  std::size_t index = 0;
  TestResult result{};
};

// A test's result is in the run state: its reports may write it now.
struct TestReported {
  const TestDescriptor* test = nullptr;
  std::size_t index = 0;
};

// The reports write their closing part from the run state; the summary is its tally.
struct RunFinished {
  Summary summary;
  std::string ended_early{};  // how the run was cut short ("stopped by SIGTERM"); empty after a normal end
};

using Event = std::variant<RunStarted, TestStarted, TestSlow, TestReported, RunFinished>;

class EventSink {
 public:
  EventSink() = default;
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;
  EventSink(EventSink&&) = delete;
  EventSink& operator=(EventSink&&) = delete;
  virtual ~EventSink() = default;

  virtual void on_event(const Event& event) = 0;
};

}  // namespace service::harness
