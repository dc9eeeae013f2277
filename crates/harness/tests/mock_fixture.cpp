// trompeloeil mocks through the adapter: a met expectation passes, and every kind of violation
// fails its own test with trompeloeil's account, at the expectation's position where it has one.
// mock_check.py runs it on threads and with --isolate and compares the report with a golden file.

#include <stdexcept>
#include <string>

#include "service/harness/harness.hpp"
#include "service/harness/thread.hpp"
#include "service/harness/trompeloeil.hpp"

namespace {

using service::harness::check_eq;

class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  Store(Store&&) = delete;
  Store& operator=(Store&&) = delete;
  virtual ~Store() = default;
  virtual int get(const std::string& key) = 0;
  virtual void put(const std::string& key, int value) = 0;
};

class MockStore : public Store {
 public:
  MAKE_MOCK1(get, int(const std::string&), override);
  MAKE_MOCK2(put, void(const std::string&, int), override);
};

// The code under test: adds one to the value kept under `key`.
void increment(Store& store, const std::string& key) { store.put(key, store.get(key) + 1); }

void met() {
  MockStore store;
  REQUIRE_CALL(store, get("hits")).RETURN(41);
  REQUIRE_CALL(store, put("hits", 42));
  increment(store, "hits");
}

// put() with a value no expectation allows: the test stops at the call.
void wrong_argument() {
  MockStore store;
  ALLOW_CALL(store, get("hits")).RETURN(1);
  REQUIRE_CALL(store, put("hits", 3));
  increment(store, "hits");
  check_eq(1, 2, "never reached: the call above ended the test");
}

// An expectation left unmet: reported as it goes out of scope, and the test goes on.
void unmet_then_goes_on() {
  {
    MockStore store;
    REQUIRE_CALL(store, get("hits")).RETURN(1);
  }
  check_eq(1, 2, "reached after the unmet expectation");
}

// Calls out of the order a sequence sets.
void out_of_sequence() {
  MockStore store;
  trompeloeil::sequence order;
  REQUIRE_CALL(store, put("first", 1)).IN_SEQUENCE(order);
  REQUIRE_CALL(store, put("second", 2)).IN_SEQUENCE(order);
  store.put("second", 2);
  store.put("first", 1);
}

// A call no expectation matches, on a thread the test started: the test it belongs to fails.
void unexpected_on_a_thread() {
  MockStore store;
  service::harness::Thread worker("worker", [&] { increment(store, "hits"); });
  worker.join();
}

// The code under test swallows the violation's exception: the test still fails.
void swallowed() {
  MockStore store;
  try {
    static_cast<void>(store.get("hits"));
  } catch (...) {
  }
}

constexpr service::harness::TestDescriptor TESTS[] = {
    {.name = "mock_met", .function = met},
    {.name = "mock_out_of_sequence", .function = out_of_sequence},
    {.name = "mock_swallowed", .function = swallowed},
    {.name = "mock_unexpected_on_a_thread", .function = unexpected_on_a_thread},
    {.name = "mock_unmet_then_goes_on", .function = unmet_then_goes_on},
    {.name = "mock_wrong_argument", .function = wrong_argument},
};

}  // namespace

int main(int argc, char** argv) { return service::harness::run_all(TESTS, argc, argv); }
