#include "service/harness/section.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "authoring/section_tracker.hpp"
#include "service/harness/check.hpp"
#include "service/harness/registration.hpp"

namespace service::harness {
namespace {

thread_local SectionTracker* tracker = nullptr;
thread_local int rows_in_progress = 0;  // for_each_row calls running on this thread

constexpr std::string_view IN_ROWS =
    "a section cannot run inside for_each_row, whose rows run in one run of the test: make each row a "
    "test of its own (SERVICE_TEST_ROWS)";

constexpr std::string_view PATH_OPENING = "section \"";

}  // namespace

SectionTracker::SectionTracker() noexcept : outer_(std::exchange(tracker, this)) {}

SectionTracker::~SectionTracker() { tracker = outer_; }

bool SectionTracker::start_run() {
  if (!started_) {  // the first run: nothing is entered or known yet
    started_ = true;
    runs_ = 1;
    return true;
  }
  // A run that entered no section can reach none of those left: running again would repeat it.
  // One that an exception ended may have left sections after it unmet: they are met on the next.
  if (!entered_any_ || (all_done(root_) && last_run_returned_)) {
    return false;
  }
  if (++runs_ > MAX_RUNS) {
    gave_up_ = true;
    return false;
  }
  entered_any_ = false;
  last_run_returned_ = true;
  clear_entered(root_);
  inside_ = &root_;
  return true;
}

bool SectionTracker::all_done(const Node& node) noexcept {
  return std::all_of(node.children.begin(), node.children.end(),
                     [](const std::unique_ptr<Node>& child) { return child->done; });
}

void SectionTracker::clear_entered(Node& node) noexcept {
  node.entered_this_run = false;
  for (const std::unique_ptr<Node>& child : node.children) {
    clear_entered(*child);
  }
}

SectionTracker::Node* SectionTracker::enter(std::string_view name) {
  Node& parent = *inside_;
  const auto known = std::find_if(parent.children.begin(), parent.children.end(),
                                  [&](const std::unique_ptr<Node>& child) { return child->name == name; });
  Node* node =
      known != parent.children.end()
          ? known->get()
          : parent.children.emplace_back(std::make_unique<Node>(Node{.name = std::string(name), .parent = &parent}))
                .get();
  if (node->done || parent.entered_this_run) {
    return nullptr;
  }
  parent.entered_this_run = true;
  entered_any_ = true;
  inside_ = node;
  return node;
}

void SectionTracker::leave(Node* node, bool unwinding) noexcept {
  // Left by an exception, a section may have more sections after the one this run entered in
  // it, met only by running past that one; if this run entered none in it, the exception comes
  // from the section's own code, which every further run would repeat: it is done.
  node->done = unwinding ? !node->entered_this_run : all_done(*node);
  inside_ = node->parent;
}

SectionTracker* SectionTracker::current() noexcept { return tracker; }

namespace detail {

RowsInProgress::RowsInProgress() noexcept { ++rows_in_progress; }

RowsInProgress::~RowsInProgress() { --rows_in_progress; }

}  // namespace detail

Section::Section(std::string_view name, SourceLocation where) {
  if (rows_in_progress > 0) {
    detail::report_plain(detail::Severity::Fatal, IN_ROWS, {}, where);
  }
  SectionTracker* const test = SectionTracker::current();
  if (test == nullptr) {
    entered_ = true;  // not on a test's own thread: a plain block
    return;
  }
  SectionTracker::Node* const node = test->enter(name);
  if (node == nullptr) {
    return;
  }
  node_ = node;
  entered_ = true;
  exceptions_ = std::uncaught_exceptions();
  std::string path(PATH_OPENING);
  path += name;
  path += '"';
  path_.emplace(path);
}

Section::~Section() {
  path_.reset();
  if (node_ != nullptr) {
    if (SectionTracker* const test = SectionTracker::current(); test != nullptr) {
      test->leave(static_cast<SectionTracker::Node*>(node_), std::uncaught_exceptions() > exceptions_);
    }
  }
}

}  // namespace service::harness
