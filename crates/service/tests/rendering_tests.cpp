// The library's renderings whatever the caller's stream is set to: flags, fill, width and locale
// change no rendering, and every one of them but the width (consumed, as a standard inserter
// consumes it) is left as it was found.

#include <functional>
#include <iomanip>
#include <ios>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "service/duration.hpp"
#include "service/harness/harness.hpp"
#include "service/runtime/runtime_state.hpp"
#include "service/runtime/saved_state.hpp"
#include "service/runtime/startup.hpp"
#include "service/scheduling/backoff_policy.hpp"
#include "service/scheduling/jitter.hpp"
#include "service/scheduling/scheduler.hpp"
#include "service/sync_status/sync_status_policy.hpp"
#include "service/wall_time.hpp"

namespace {

using service::Duration;
using service::WallTime;
using service::harness::check_eq;
using service::harness::Context;

// Groups digits in threes with '.', as several national locales do.
class GroupingPunctuation : public std::numpunct<char> {
 protected:
  [[nodiscard]] char do_thousands_sep() const override { return '.'; }
  // The byte of value 3, not the digit, is the group size, and the last size given repeats, so a
  // plain insertion of 1234567 would print 1.234.567.
  [[nodiscard]] std::string do_grouping() const override { return "\3"; }
};

// A named change to a stream, applied before a value is inserted. The reported cases look settings
// up by this name, so the two spellings must agree exactly.
struct Setting {
  std::string_view name;
  std::function<void(std::ostream&)> apply;
};

// A fill of '1' looks like part of a number: a two-digit field holding 1, padded on the
// left-aligned stream's terms, would read 11 and not 01.
const std::vector<Setting> SETTINGS{
    {"left, width 30, fill 1", [](std::ostream& out) { out << std::left << std::setw(30) << std::setfill('1'); }},
    {"hex", [](std::ostream& out) { out << std::hex; }},
    {"showpos", [](std::ostream& out) { out << std::showpos; }},
    {"digit grouping",
     [](std::ostream& out) { out.imbue(std::locale(std::locale::classic(), new GroupingPunctuation)); }},
    {"all at once",
     [](std::ostream& out) {
       // The locale owns the facet and deletes it with the last locale that uses it, so nothing
       // here frees it.
       out.imbue(std::locale(std::locale::classic(), new GroupingPunctuation));
       // The manipulators after setw do not consume the width, so 50 is still pending when the
       // value is inserted.
       out << std::right << std::setw(50) << std::setfill('*') << std::hex << std::uppercase << std::showpos
           << std::showbase << std::boolalpha;
     }},
};

// Renders on a new stream with no setting applied, for comparison with literal text.
template <class Value>
std::string plain(const Value& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Renders the value under the setting and also checks what the insertion leaves behind on the
// stream. The snapshot is taken after apply and before the insertion, so it holds the caller's
// settings and not the stream's defaults.
template <class Value>
std::string rendered_with(const Setting& setting, const Value& value) {
  std::ostringstream out;
  setting.apply(out);
  const std::ios_base::fmtflags flags = out.flags();
  const char fill = out.fill();
  const std::streamsize precision = out.precision();
  // A locale built with an added facet has no name and equals only its own copies, so the later
  // comparison fails even for a lookalike with the same grouping.
  const std::locale locale = out.getloc();
  out << value;
  check_eq(out.flags() == flags, true, "the flags are left as they were");
  check_eq(out.fill(), fill, "the fill is left as it was");
  check_eq(out.precision(), precision);
  check_eq(out.getloc() == locale, true, "the locale is left as it was");
  // Width is the one setting not restored: setw(30) must be back to 0 after a single value, or it
  // would pad whatever is inserted next.
  check_eq(out.width(), 0, "a width is consumed");
  return out.str();
}

// Pairs one value with one setting and compares with literal text, so a rendering that is wrong in
// the same way under every setting is still caught here.
void the_reported_cases_render_plainly() {
  struct Case {
    std::string_view setting;
    std::function<std::string(const Setting&)> render;
    std::string_view expected;
  };
  const WallTime one_two_three = WallTime::UNIX_EPOCH + Duration::from_secs(3'723);  // 1970-01-01T01:02:03Z
  // What each setting could spoil: 300 in hex is 12c, and 1234567 grouped is 1.234.567.
  const std::vector<Case> cases{
      {"left, width 30, fill 1", [&](const Setting& s) { return rendered_with(s, one_two_three); },
       "1970-01-01T01:02:03Z"},
      {"hex", [](const Setting& s) { return rendered_with(s, Duration::from_secs(300)); }, "300s"},
      {"showpos", [&](const Setting& s) { return rendered_with(s, one_two_three); }, "1970-01-01T01:02:03Z"},
      {"digit grouping", [](const Setting& s) { return rendered_with(s, Duration::from_secs(1'234'567)); }, "1234567s"},
  };
  for (const Case& item : cases) {
    const Context context(item.setting);
    for (const Setting& setting : SETTINGS) {
      // A case runs only under the setting it names; the others are passed over.
      if (setting.name == item.setting) {
        check_eq(item.render(setting), item.expected);
      }
    }
  }
}

void every_library_rendering_ignores_the_stream_settings() {
  service::SyncStatusPolicy policy(Duration::from_secs(43'200));
  // Must be taken before record_success, so that the renderings include a status with no success
  // recorded as well as one with it.
  const service::SyncStatus before = policy.status_at(WallTime::UNIX_EPOCH);
  policy.record_success(WallTime::from_ticks(123'456'789'012'345'678));
  // The values give the settings something to alter: a last tick of 1 that prints as .0000001, a
  // half-second interval and a ten-digit count.
  const service::RuntimeState runtime{.synced = true,
                                      .last_success = WallTime::from_ticks(133'000'000'000'000'001),
                                      .interval = Duration(1'234'567, 500'000'000),
                                      .activity_count = 1'234'567'890};
  // Each entry hides its value's type behind one signature. Some capture the locals above by
  // reference and are called once per setting, so those locals must stay unchanged until the loops
  // end.
  const std::vector<std::function<std::string(const Setting&)>> renderings{
      [](const Setting& s) { return rendered_with(s, Duration(1'234'567, 1'000)); },
      [](const Setting& s) { return rendered_with(s, Duration(0, 250'000'000)); },
      [](const Setting& s) { return rendered_with(s, WallTime::from_ticks(-1)); },
      [](const Setting& s) { return rendered_with(s, WallTime::from_ticks(std::numeric_limits<std::int64_t>::max())); },
      [](const Setting& s) { return rendered_with(s, WallTime::UNIX_EPOCH.duration_since(WallTime::from_ticks(0))); },
      [](const Setting& s) { return rendered_with(s, service::DEFAULT_BACKOFF); },
      [](const Setting& s) { return rendered_with(s, service::Scheduler(service::DEFAULT_SCHEDULER_CONFIG)); },
      [&](const Setting& s) { return rendered_with(s, before); },
      [&](const Setting& s) { return rendered_with(s, policy.status_at(WallTime::UNIX_EPOCH)); },
      [](const Setting& s) { return rendered_with(s, service::SyncState::Stale); },
      [](const Setting& s) { return rendered_with(s, service::ServiceRuntime().health()); },
      [](const Setting& s) { return rendered_with(s, service::Jitter::Decorrelated); },
      [&](const Setting& s) { return rendered_with(s, runtime); },
      [&](const Setting& s) {
        return rendered_with(s, service::SavedState{.runtime = runtime, .consecutive_failures = 4'000'000'000});
      },
  };
  // Applies nothing, so the baseline goes through rendered_with and its stream checks like the
  // other renderings.
  const Setting untouched{"untouched", [](std::ostream& /*out*/) {}};
  for (std::size_t index = 0; index < renderings.size(); ++index) {
    // The expected text comes from the library itself, so this loop proves only that settings make
    // no difference, not that the text is right.
    const std::string expected = renderings[index](untouched);
    for (const Setting& setting : SETTINGS) {
      const Context context("rendering " + std::to_string(index) + ", " + std::string(setting.name));
      check_eq(renderings[index](setting), expected);
    }
  }
  // Literal anchors for the loop above. 1'000 ns is .000001000 of a second: the leading zeros stay
  // and the trailing ones are dropped.
  check_eq(plain(Duration(1'234'567, 1'000)), "1234567.000001s");
  check_eq(plain(runtime),
           "RuntimeState { synced: true, last_success: 2022-06-18T04:26:40.0000001Z, interval: "
           "1234567.5s, activity_count: 1234567890 }");
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "the_reported_cases_render_plainly", .function = the_reported_cases_render_plainly},
    {.name = "every_library_rendering_ignores_the_stream_settings",
     .function = every_library_rendering_ignores_the_stream_settings},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
