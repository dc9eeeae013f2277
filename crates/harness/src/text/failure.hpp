#pragma once
// The one writer of a failure's report text: "thread 'NAME' failed at FILE:LINE:COL:\n", the
// statement, ": " and the message, each part as "\nLABEL: TEXT", the line diff, each context as
// "\ncontext: TEXT", and the note on a line of its own. A failure with no thread name (a fixed
// text for memory running out, a note the harness adds) has no header. Everything is written
// from views into any sink with append(string_view), so the premature end writes a report
// without allocating, and a report that escapes its text passes an escaping sink. The writer
// takes the sink as a SinkRef, so it is compiled once for them all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "service/harness/failure.hpp"
#include "text/sink_ref.hpp"
#include "text/text.hpp"

namespace service::harness::text {

// A failure's fields as views: of a Failure, or of texts the premature end holds.
struct FailureView {
  FailureKind kind = FailureKind::Check;
  std::optional<SourceLocation> where{};
  std::string_view thread{};  // empty: no header
  std::string_view statement{};
  std::string_view message{};
  std::span<const FailurePart> parts{};
  std::span<const std::string> contexts{};
  std::string_view diff{};
  std::string_view note{};
  bool attributed = false;
};

[[nodiscard]] inline FailureView view_of(const Failure& failure) noexcept {
  return {.kind = failure.kind,
          .where = failure.where,
          .thread = failure.thread,
          .statement = failure.statement,
          .message = failure.message,
          .parts = failure.parts,
          .contexts = failure.contexts,
          .diff = failure.diff,
          .note = failure.note,
          .attributed = failure.attributed};
}

// How every failure report's first line opens.
inline constexpr std::string_view FAILURE_HEADER_OPENING = "thread '";

// "thread 'NAME' failed at FILE:LINE:COL:\n", or "thread 'NAME' failed:\n" without a position;
// nothing for a failure without a thread name.
[[gnu::cold]] void append_failure_header(SinkRef out, const FailureView& failure);

// The report after its header.
[[gnu::cold]] void append_failure_body(SinkRef out, const FailureView& failure);

[[gnu::cold]] void append_failure(SinkRef out, const FailureView& failure);

// The failures of one test or try, each after the one before it on a line of its own: those
// recorded, then at most ADDED more from views (the fixed text memory running out left, the
// premature end's own account). Holds views only.
class FailureList {
 public:
  static constexpr std::size_t ADDED = 2;

  // User-provided, so that even a value-initialized list leaves its room uninitialized.
  FailureList() noexcept {}  // NOLINT(modernize-use-equals-default)
  explicit FailureList(std::span<const Failure> recorded) noexcept : recorded_(recorded) {}

  // Views past the room are dropped; no caller adds that many.
  void add(const FailureView& failure) noexcept {
    if (added_count_ < ADDED) {
      std::construct_at(&added_.views[added_count_++], failure);
    }
  }
  [[nodiscard]] bool empty() const noexcept { return recorded_.empty() && added_count_ == 0; }
  [[nodiscard]] std::size_t size() const noexcept { return recorded_.size() + added_count_; }

  // Calls visit(view) for each failure, in order.
  template <class Visit>
  void each(Visit visit) const {
    for (const Failure& failure : recorded_) {
      visit(view_of(failure));
    }
    for (std::size_t index = 0; index < added_count_; ++index) {
      visit(added_.views[index]);
    }
  }

  // The last failure; call only when not empty.
  [[nodiscard]] FailureView last() const noexcept {
    return added_count_ > 0 ? added_.views[added_count_ - 1] : view_of(recorded_.back());
  }

  // The test's failed check's position: the first failure's, unless another thread raised it.
  [[nodiscard]] std::optional<SourceLocation> where() const noexcept {
    if (empty()) {
      return std::nullopt;
    }
    const FailureView first = recorded_.empty() ? added_.views[0] : view_of(recorded_.front());
    return first.attributed ? std::nullopt : first.where;
  }

 private:
  // Room left uninitialized until a view is added: every test's view holds lists, and only a
  // premature end adds to them.
  union Added {
    Added() noexcept {}  // NOLINT(modernize-use-equals-default): initializes nothing on purpose
    std::array<FailureView, ADDED> views;
  };
  static_assert(std::is_trivially_copyable_v<FailureView>);

  std::span<const Failure> recorded_{};
  std::size_t added_count_ = 0;
  Added added_;
};

// Every failure of the list, joined by newlines.
[[gnu::cold]] void append_failures(SinkRef out, const FailureList& failures);

// A sink that passes each piece through `escape(out, piece)`: a report's escaping applied to a
// failure written by the one writer.
template <class Sink, class Escape>
class EscapingSink {
 public:
  EscapingSink(Sink& out, Escape escape) noexcept : out_(out), escape_(escape) {}
  void append(std::string_view piece) { escape_(out_, piece); }

 private:
  Sink& out_;
  Escape escape_;
};

// Counts what is appended, and keeps nothing.
struct CountingSink {
  std::uint64_t bytes = 0;
  void append(std::string_view text) noexcept { bytes += text.size(); }
};

// A failure's report, composed.
[[nodiscard]] std::string failure_text(const Failure& failure);
[[nodiscard]] std::string failure_text(const FailureView& failure);

}  // namespace service::harness::text
