// The per-test floor: creates and joins the given number of threads, each running nothing, with
// at most CONCURRENCY alive at once (default 1: one after another), as the harness would.
//
//   bench_thread_floor COUNT [CONCURRENCY]

#include <cstdlib>
#include <deque>
#include <thread>

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  const long concurrency = argc > 2 ? std::max(1L, std::strtol(argv[2], nullptr, 10)) : 1;
  std::deque<std::thread> alive;
  for (long i = 0; i < count; ++i) {
    if (static_cast<long>(alive.size()) == concurrency) {
      alive.front().join();
      alive.pop_front();
    }
    alive.emplace_back([] {});
  }
  for (std::thread& thread : alive) {
    thread.join();
  }
  return 0;
}
