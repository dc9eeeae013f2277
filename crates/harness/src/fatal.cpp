#include "fatal.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "platform.hpp"
#include "report_format.hpp"
#include "service/harness/check_failure.hpp"

namespace service::harness {
namespace {

// How long the account waits for the run loop to finish an event, or for a test to finish an
// append to its output, before it goes on without.
constexpr std::uint64_t LOCK_PATIENCE_NS = 200'000'000;
constexpr std::size_t WRITER_BUFFER = 2048;

// Text collected in a fixed buffer and written with write(2): usable in a signal handler.
class RawWriter {
 public:
  explicit RawWriter(int fd) noexcept : fd_(fd) {}
  ~RawWriter() { flush(); }
  RawWriter(const RawWriter&) = delete;
  RawWriter& operator=(const RawWriter&) = delete;
  RawWriter(RawWriter&&) = delete;
  RawWriter& operator=(RawWriter&&) = delete;

  void append(std::string_view text) noexcept {
    while (!text.empty()) {
      if (used_ == buffer_.size()) {
        flush();
      }
      const std::size_t count = std::min(text.size(), buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, text.data(), count);
      used_ += count;
      text.remove_prefix(count);
    }
  }

  void flush() noexcept {
    static_cast<void>(platform::write_all(fd_, {buffer_.data(), used_}));
    used_ = 0;
  }

 private:
  int fd_;
  std::array<char, WRITER_BUFFER> buffer_{};
  std::size_t used_ = 0;
};

bool lock_patiently(SpinLock& lock) noexcept {
  const std::uint64_t give_up = platform::monotonic_nanoseconds() + LOCK_PATIENCE_NS;
  while (!lock.try_lock()) {
    if (platform::monotonic_nanoseconds() > give_up) {
      return false;
    }
  }
  return true;
}

// One test as the account reports it, read from its context.
struct Entry {
  const TestContext* context = nullptr;
  bool finished = false;  // finished before the end, not yet reported
  Outcome outcome = Outcome::Failed;
  std::string_view how{};     // why it failed, when it did not finish
  std::string_view detail{};  // more text for the culprit
  std::string_view failure{};
  std::string_view output{};
  std::string_view message{};  // a skipped test's reason
  bool output_locked = false;
  std::uint64_t elapsed_ns = 0;
};

constexpr std::string_view UNAVAILABLE = "(its output could not be read safely)\n";

// Reads an entry; its capture lock stays held (when it could be taken) until release_entry.
Entry read_entry(TestContext* context, const FatalAccount::Ending& ending, std::uint64_t now_ns,
                 std::uint64_t run_started_ns) noexcept {
  Entry entry{.context = context};
  entry.finished = context->phase.load(std::memory_order_acquire) == Phase::Finished;
  entry.output_locked = lock_patiently(context->lock);
  if (entry.output_locked) {
    entry.output = context->output;
    entry.failure = context->static_failure.empty() ? std::string_view(context->failure) : context->static_failure;
    entry.message = context->skip_reason;
  } else {
    entry.output = UNAVAILABLE;
  }
  if (entry.finished) {
    entry.outcome = context->outcome;
    entry.elapsed_ns = static_cast<std::uint64_t>(context->elapsed.count());
  } else {
    entry.outcome = Outcome::Failed;
    entry.how = ending.how;
    entry.detail = ending.culprit == nullptr || ending.culprit == context ? ending.detail : std::string_view{};
    entry.elapsed_ns = now_ns - std::min(now_ns, run_started_ns);
  }
  return entry;
}

void release_entry(Entry& entry) noexcept {
  if (entry.output_locked) {
    const_cast<TestContext*>(entry.context)->lock.unlock();  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    entry.output_locked = false;
  }
}

// The failure text of an unfinished entry, in parts: "thread 'NAME' failed:\n" HOW [\n DETAIL].
struct FailureParts {
  std::string_view stopped;
  std::string_view how;
  std::string_view detail_break;
  std::string_view detail;
};

constexpr std::string_view STOPPED_ELSEWHERE = "the run was stopped by another test: ";

std::atomic<FatalAccount*> armed_account{nullptr};
std::atomic<bool> ending_started{false};
thread_local bool writing_account = false;
int armed_status = 0;
std::terminate_handler previous_terminate = nullptr;
std::string premature_exit_path;  // set once at arming, before any test thread starts

// Writes the account once, from whichever thread gets here first, and ends the process.
[[noreturn]] void end_run(const FatalAccount::Ending& ending) noexcept {
  if (writing_account) {
    platform::end_process_now(armed_status);  // a fault while writing the account
  }
  writing_account = true;
  if (ending_started.exchange(true)) {
    platform::wait_forever();  // another thread is writing the account and will end the process
  }
  if (FatalAccount* account = armed_account.load()) {
    account->write(ending);
  }
  platform::end_process_now(armed_status);
}

const TestContext* culprit_here() noexcept { return current_role().context.get(); }

void on_fatal_signal(int signal) {
  std::size_t count = 0;
  const platform::FatalSignal* signals = platform::fatal_signals(count);
  std::string_view how = "signal";
  for (std::size_t i = 0; i < count; ++i) {
    if (signals[i].number == signal) {  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
      how = signals[i].name;            // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    }
  }
  // "signal SIGSEGV" without allocating.
  std::array<char, 32> text{};
  constexpr std::string_view PREFIX = "signal ";
  std::memcpy(text.data(), PREFIX.data(), PREFIX.size());
  const std::size_t length = std::min(how.size(), text.size() - PREFIX.size());
  std::memcpy(text.data() + PREFIX.size(), how.data(), length);
  end_run({.how = std::string_view(text.data(), PREFIX.size() + length), .detail = {}, .culprit = culprit_here()});
}

void on_exit_called(int status) {
  if (armed_account.load() == nullptr) {
    return;
  }
  std::array<char, 48> text{};
  std::size_t used = 0;
  struct Fill {
    std::array<char, 48>& buffer;
    std::size_t& used;
    void append(std::string_view part) noexcept {
      const std::size_t count = std::min(part.size(), buffer.size() - used);
      std::memcpy(buffer.data() + used, part.data(), count);
      used += count;
    }
  } fill{text, used};
  constexpr int QUICK_EXIT = -2;
  if (status == QUICK_EXIT) {
    fill.append("called quick_exit()");
  } else if (status < 0) {
    fill.append("called exit()");
  } else {
    fill.append("called exit(");
    text::append_decimal(fill, static_cast<std::uint64_t>(status));
    fill.append(")");
  }
  end_run({.how = std::string_view(text.data(), used), .detail = {}, .culprit = culprit_here()});
}

void on_terminate() {
  std::string detail;
  try {
    if (const std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const CheckFailure& failure) {
        detail = failure_header(location_text(failure.where())) + failure.message();
      } catch (const std::exception& error) {
        detail = std::string("uncaught exception: ") + error.what();
      } catch (...) {
        detail = "uncaught exception not derived from std::exception";
      }
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): no memory for the detail; the ending is still reported
  }
  end_run({.how = "std::terminate called", .detail = detail, .culprit = culprit_here()});
}

}  // namespace

void FatalAccount::add_target(const FatalTarget& target) noexcept {
  if (target_count_ < targets_.size()) {
    targets_[target_count_++] = target;
  }
}

void FatalAccount::prepare(std::size_t slots, std::size_t filtered_out, bool one_line_per_test) {
  slots_ = std::make_unique<std::atomic<TestContext*>[]>(slots);  // NOLINT(modernize-avoid-c-arrays)
  slot_count_ = slots;
  // Left uninitialised: large blocks are mapped lazily, so unused stacks cost no memory.
  signal_stacks_.reset(new char[slots * SIGNAL_STACK_SIZE]);  // NOLINT(cppcoreguidelines-owning-memory)
  free_slots_.clear();
  free_slots_.reserve(slots);
  for (std::size_t i = slots; i-- > 0;) {
    free_slots_.push_back(i);
  }
  filtered_out_ = filtered_out;
  one_line_per_test_ = one_line_per_test;
  started_ns_ = platform::monotonic_nanoseconds();
}

std::size_t FatalAccount::claim(TestContext* context) noexcept {
  const std::size_t slot = free_slots_.back();
  free_slots_.pop_back();
  slots_[slot].store(context, std::memory_order_release);
  return slot;
}

void FatalAccount::release(std::size_t slot, Outcome outcome) noexcept {
  slots_[slot].store(nullptr, std::memory_order_release);
  free_slots_.push_back(slot);  // never beyond the capacity reserved by prepare
  count(outcome);
}

void FatalAccount::count(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::Passed: ++passed_; return;
    case Outcome::Failed: ++failed_; return;
    case Outcome::Ignored: ++ignored_; return;
  }
}

void FatalAccount::write(const Ending& ending) noexcept {
  const bool locked = lock_patiently(lock_);
  for (std::size_t i = 0; i < target_count_; ++i) {
    switch (targets_[i].format) {
      case OutputFormat::Pretty:
      case OutputFormat::Terse: write_console(targets_[i], ending); break;
      case OutputFormat::Json: write_json(targets_[i], ending); break;
      case OutputFormat::Junit: write_junit(targets_[i], ending); break;
    }
  }
  if (locked) {
    lock_.unlock();
  }
}

namespace {

// Calls `visit(entry)` for each test in a slot, in slot order, and returns the counts the
// summary shows with them included.
template <class Visit>
Summary each_entry(std::atomic<TestContext*>* slots, std::size_t slot_count, const FatalAccount::Ending& ending,
                   std::uint64_t started_ns, Summary counts, Visit visit) noexcept {
  const std::uint64_t now = platform::monotonic_nanoseconds();
  for (std::size_t i = 0; i < slot_count; ++i) {
    TestContext* context =
        slots[i].load(std::memory_order_acquire);  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    if (context == nullptr) {
      continue;
    }
    Entry entry = read_entry(context, ending, now, started_ns);
    switch (entry.outcome) {
      case Outcome::Passed: ++counts.passed; break;
      case Outcome::Failed: ++counts.failed; break;
      case Outcome::Ignored: ++counts.ignored; break;
    }
    visit(entry);
    release_entry(entry);
  }
  counts.elapsed = std::chrono::nanoseconds(now - std::min(now, started_ns));
  return counts;
}

FailureParts failure_parts(const Entry& entry, const FatalAccount::Ending& ending) noexcept {
  const bool elsewhere = ending.culprit != nullptr && ending.culprit != entry.context;
  return {.stopped = elsewhere ? STOPPED_ELSEWHERE : std::string_view{},
          .how = entry.how,
          .detail_break = entry.detail.empty() ? std::string_view{} : "\n",
          .detail = entry.detail};
}

template <class Sink>
void failure_header_parts(Sink& out, const Entry& entry) {
  out.append("thread '");
  out.append(entry.context->test->name.text);
  out.append("' failed:\n");
}

}  // namespace

void FatalAccount::write_console(const FatalTarget& target, const Ending& ending) noexcept {
  RawWriter out(target.fd);
  bool line_open = one_line_per_test_ && target.format == OutputFormat::Pretty;
  if (target.format == OutputFormat::Terse) {
    out.append("\n");
  }
  const Summary base{.passed = passed_, .failed = failed_, .ignored = ignored_, .filtered_out = filtered_out_};
  // Result lines first.
  const Summary counts = each_entry(slots_.get(), slot_count_, ending, started_ns_, base, [&](const Entry& entry) {
    if (!line_open) {
      out.append("test ");
      out.append(entry.context->test->name.text);
      out.append(" ... ");
    }
    line_open = false;
    if (entry.finished) {
      out.append(entry.outcome == Outcome::Failed ? "FAILED\n" : "ok\n");
      return;
    }
    const FailureParts parts = failure_parts(entry, ending);
    out.append("FAILED (");
    out.append(parts.stopped);
    out.append(parts.how);
    out.append(")\n");
  });
  // Then what each failed test wrote, and the list.
  out.append("\nfailures:\n\n");
  each_entry(slots_.get(), slot_count_, ending, started_ns_, base, [&](const Entry& entry) {
    if (entry.outcome != Outcome::Failed) {
      return;
    }
    out.append("---- ");
    out.append(entry.context->test->name.text);
    out.append(" stdout ----\n");
    out.append(entry.output);
    if (!entry.output.empty() && entry.output.back() != '\n') {
      out.append("\n");
    }
    if (!entry.finished) {
      const FailureParts parts = failure_parts(entry, ending);
      failure_header_parts(out, entry);
      out.append(parts.stopped);
      out.append(parts.how);
      out.append(parts.detail_break);
      out.append(parts.detail);
      out.append("\n");
    }
    out.append("\n");
  });
  out.append("failures:\n");
  each_entry(slots_.get(), slot_count_, ending, started_ns_, base, [&](const Entry& entry) {
    if (entry.outcome == Outcome::Failed) {
      out.append("    ");
      out.append(entry.context->test->name.text);
      out.append("\n");
    }
  });
  format::console_summary(out, "FAILED", counts);
}

void FatalAccount::write_json(const FatalTarget& target, const Ending& ending) noexcept {
  RawWriter out(target.fd);
  const Summary base{.passed = passed_, .failed = failed_, .ignored = ignored_, .filtered_out = filtered_out_};
  Summary counts = each_entry(slots_.get(), slot_count_, ending, started_ns_, base, [&](const Entry& entry) {
    const std::string_view name = entry.context->test->name.text;
    if (entry.finished) {
      format::json_test_finished(out, entry.outcome, name, entry.elapsed_ns, {entry.failure}, entry.message,
                                 {entry.outcome == Outcome::Failed ? entry.output : ""});
      return;
    }
    const FailureParts parts = failure_parts(entry, ending);
    format::json_test_finished(
        out, Outcome::Failed, name, entry.elapsed_ns,
        {"thread '", name, "' failed:\n", parts.stopped, parts.how, parts.detail_break, parts.detail}, {},
        {entry.output});
  });
  counts.failed = std::max<std::size_t>(counts.failed, 1);  // the run failed, even between tests
  format::json_suite_finished(out, counts);
}

void FatalAccount::write_junit(const FatalTarget& target, const Ending& ending) noexcept {
  RawWriter out(target.fd);
  const Summary base{.passed = passed_, .failed = failed_, .ignored = ignored_, .filtered_out = filtered_out_};
  std::size_t tests = passed_ + failed_ + ignored_;
  const Summary counts =
      each_entry(slots_.get(), slot_count_, ending, started_ns_, base, [&](const Entry& /*entry*/) { ++tests; });
  format::junit_open(out, target.suite, tests, counts);
  if (target.junit_cases != nullptr) {
    out.append(*target.junit_cases);
  }
  each_entry(slots_.get(), slot_count_, ending, started_ns_, base, [&](const Entry& entry) {
    const std::string_view name = entry.context->test->name.text;
    if (entry.finished) {
      format::junit_case(out, target.suite, name, entry.outcome, entry.elapsed_ns, entry.failure, {entry.failure},
                         entry.message, {entry.output});
      return;
    }
    const FailureParts parts = failure_parts(entry, ending);
    format::junit_case(out, target.suite, name, Outcome::Failed, entry.elapsed_ns, parts.how,
                       {"thread '", name, "' failed:\n", parts.stopped, parts.how, parts.detail_break, parts.detail},
                       {}, {entry.output});
  });
  format::junit_close(out);
}

void arm_fatal_account(FatalAccount& account, int status, std::optional<std::string> premature_exit_file) {
  armed_status = status;
  if (premature_exit_file) {
    premature_exit_path = std::move(*premature_exit_file);
    const int fd = platform::open_for_writing(premature_exit_path);
    if (fd >= 0) {
      static_cast<void>(platform::close_fd(fd));
    }
  }
  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] { platform::on_exit_call(on_exit_called); });  // exit handlers cannot be removed
  armed_account.store(&account);
  previous_terminate = std::set_terminate(on_terminate);
  platform::handle_fatal_signals(on_fatal_signal);
}

void disarm_fatal_account() noexcept {
  if (armed_account.exchange(nullptr) == nullptr) {
    return;
  }
  platform::default_fatal_signals();
  std::set_terminate(previous_terminate);
  if (!premature_exit_path.empty()) {
    platform::remove_file(premature_exit_path);
    premature_exit_path.clear();
  }
}

}  // namespace service::harness
