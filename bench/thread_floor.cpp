// The per-test floor: creates and joins the given number of threads, one after another, each
// running nothing.

#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  for (long i = 0; i < count; ++i) {
    std::thread([] {}).join();
  }
  return 0;
}
