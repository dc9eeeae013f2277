#pragma once
// SectionTracker: which sections a test's runs have taken. Each run of the test enters, at every
// level, the first section whose paths are not all done yet, and no other beside it; the test
// runs again while a path is left. Lives on the test's thread for the test's runs.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace service::harness {

class SectionTracker {
 public:
  struct Node {
    std::string name{};
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children{};  // in the order the runs met them
    bool done = false;                              // every path through it has run
    bool entered_this_run = false;                  // a child of it was entered on this run
  };

  SectionTracker() noexcept;  // the tracker of this thread's test, until destroyed
  ~SectionTracker();
  SectionTracker(const SectionTracker&) = delete;
  SectionTracker& operator=(const SectionTracker&) = delete;
  SectionTracker(SectionTracker&&) = delete;
  SectionTracker& operator=(SectionTracker&&) = delete;

  // Runs of one test at most: sections named anew on every run would never be done.
  static constexpr std::size_t MAX_RUNS = 10'000;

  // Starts a run of the test. False once every path has run, or after MAX_RUNS; the first run
  // always starts.
  [[nodiscard]] bool start_run();
  // Whether the runs stopped at MAX_RUNS with paths left.
  [[nodiscard]] bool gave_up() const noexcept { return gave_up_; }
  // The run ended by an exception: the sections after the one it left may not be known yet.
  void run_ended_early() noexcept { last_run_returned_ = false; }

  // The section `name` in the one entered last: its node when this run enters it, else null.
  Node* enter(std::string_view name);
  // Leaves `node`, which enter() returned; `unwinding` when an exception leaves it.
  void leave(Node* node, bool unwinding) noexcept;

  // The tracker of the test running on this thread; null elsewhere.
  [[nodiscard]] static SectionTracker* current() noexcept;

 private:
  static void clear_entered(Node& node) noexcept;
  [[nodiscard]] static bool all_done(const Node& node) noexcept;

  Node root_;
  Node* inside_ = &root_;
  bool started_ = false;
  bool entered_any_ = false;       // on the last run
  bool last_run_returned_ = true;  // the last run reached the test's end
  std::size_t runs_ = 0;
  bool gave_up_ = false;
  SectionTracker* outer_;
};

}  // namespace service::harness
