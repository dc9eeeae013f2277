// Fuzzes Duration and WallTime arithmetic against exact 128-bit arithmetic: every result must
// equal the reference, and the only failures are the documented overflows, exactly where the
// result does not fit, with their messages.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "exact_time.hpp"
#include "service/duration.hpp"
#include "service/wall_time.hpp"

namespace {

using service::Duration;
using service::WallTime;

using exact_time::clamped;
using exact_time::MAX_NANOS;
using exact_time::NANOS;
using exact_time::SignedWide;
using exact_time::total_nanos;
using exact_time::Wide;

void require(bool condition) {
  // A trap stops the process at once, so it can't be swallowed by the catch blocks around some of
  // these checks.
  if (!condition) {
    __builtin_trap();
  }
}

// Reads the next value of type T from the input, or zero once it runs out.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <class T>
  T next() {
    T value{};
    // A tail shorter than T fills only the first bytes of the value and leaves the rest zero; with
    // nothing left, the count is 0 and neither member moves.
    const std::size_t count = std::min(sizeof(T), size_);
    std::memcpy(&value, data_, count);
    data_ += count;
    size_ -= count;
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// The carrying constructor, or nothing when it threw its overflow.
std::optional<Duration> construct(std::uint64_t seconds, std::uint32_t nanoseconds) {
  try {
    // Only the overflow becomes nothing; another exception type would escape and end the run.
    return Duration(seconds, nanoseconds);
  } catch (const std::overflow_error& error) {
    require(std::string_view(error.what()) == "overflow in Duration::new");
    return std::nullopt;
  }
}

void check_construction(std::uint64_t seconds, std::uint32_t nanoseconds) {
  // Widened before multiplying, since the product can pass 64 bits. Nanoseconds may exceed a
  // second: 1 s and 1,500,000,000 ns total 2.5 s.
  const Wide exact = Wide{seconds} * NANOS + nanoseconds;
  const std::optional<Duration> built = construct(seconds, nanoseconds);
  require(built.has_value() == (exact <= MAX_NANOS));
  if (built) {
    require(total_nanos(*built) == exact);
    // The total alone would also match a value whose nanoseconds were never carried into seconds.
    require(built->nanoseconds() < Duration::NANOS_PER_SECOND);
  }
}

void check_arithmetic(Duration a, Duration b, std::uint32_t factor) {
  require(total_nanos(a.saturating_add(b)) == total_nanos(clamped(total_nanos(a) + total_nanos(b))));
  // Wide is unsigned, so the comparison comes first; subtracting a larger b would wrap around.
  require(total_nanos(a.saturating_sub(b)) == (total_nanos(a) > total_nanos(b) ? total_nanos(a) - total_nanos(b) : 0));
  require(total_nanos(a.saturating_mul(factor)) == total_nanos(clamped(total_nanos(a) * factor)));
  require((a < b) == (total_nanos(a) < total_nanos(b)));
  require((a == b) == (total_nanos(a) == total_nanos(b)));
}

void check_instants(std::int64_t ticks, std::int64_t other_ticks, Duration span) {
  const WallTime instant = WallTime::from_ticks(ticks);
  // The division drops any part of the span below one tick. A span is never negative, so only the
  // upper limit can be crossed.
  const SignedWide exact = SignedWide{ticks} + static_cast<SignedWide>(total_nanos(span) / WallTime::NANOS_PER_TICK);
  const bool fits = exact <= std::numeric_limits<std::int64_t>::max();
  try {
    const WallTime sum = instant + span;
    require(fits && sum.ticks() == exact);
  } catch (const std::overflow_error& error) {
    require(!fits && std::string_view(error.what()) == "overflow when adding duration to instant");
  }

  const WallTime other = WallTime::from_ticks(other_ticks);
  // Widened first, because the difference of two 64-bit tick counts can need 65 bits.
  const SignedWide difference = SignedWide{ticks} - SignedWide{other_ticks};
  const auto magnitude = static_cast<Wide>(difference < 0 ? -difference : difference);
  const service::DurationSince since = instant.duration_since(other);
  require(since.ok() == (difference >= 0));
  // Either outcome carries the distance as a positive span: ticks 3 and 5 differ by -2, so the
  // error holds 2 ticks. Equal instants succeed with zero.
  require(total_nanos(since.ok() ? since.value() : since.error()) == magnitude * WallTime::NANOS_PER_TICK);
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader reader(data, size);
  // The order and widths of these reads are the input layout, 44 bytes in all; changing them gives
  // saved inputs another meaning.
  const auto seconds_a = reader.next<std::uint64_t>();
  const auto nanos_a = reader.next<std::uint32_t>();
  const auto seconds_b = reader.next<std::uint64_t>();
  const auto nanos_b = reader.next<std::uint32_t>();
  const auto factor = reader.next<std::uint32_t>();
  const auto ticks = reader.next<std::int64_t>();
  const auto other_ticks = reader.next<std::int64_t>();

  check_construction(seconds_a, nanos_a);
  check_construction(seconds_b, nanos_b);
  // Clamping gives the later checks a valid Duration even where the constructor throws, so
  // oversized inputs exercise them at the maximum.
  const Duration a = clamped(Wide{seconds_a} * NANOS + nanos_a);
  const Duration b = clamped(Wide{seconds_b} * NANOS + nanos_b);
  check_arithmetic(a, b, factor);
  check_instants(ticks, other_ticks, a);
  return 0;
}
