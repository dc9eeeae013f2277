// The floor of a run with a process per test: posix_spawns PROGRAM with ARGS COUNT times, with at
// most CONCURRENCY children alive at once, and reaps each, doing nothing else. The children's
// output goes to /dev/null. It fails (status 1) when a spawn fails or a child does not exit with
// status 0, so a floor that timed failures is never reported as a floor.
//
//   bench_spawn_floor COUNT CONCURRENCY PROGRAM [ARGS...]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

constexpr int FIRST_CHILD_ARGUMENT = 3;
constexpr int FAILED = 1;

// Reaps one child; false when it did not end with status 0.
bool reap_one() {
  int status = 0;
  while (waitpid(-1, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("bench_spawn_floor: waitpid");
      return false;
    }
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "bench_spawn_floor: a child was killed by signal %d\n", WTERMSIG(status));
    return false;
  }
  if (WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_spawn_floor: a child exited with status %d\n", WEXITSTATUS(status));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc <= FIRST_CHILD_ARGUMENT) {
    std::fprintf(stderr, "usage: bench_spawn_floor COUNT CONCURRENCY PROGRAM [ARGS...]\n");
    return FAILED;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  const long concurrency = std::max(1L, std::strtol(argv[2], nullptr, 10));
  std::vector<char*> child_argv(argv + FIRST_CHILD_ARGUMENT, argv + argc);
  child_argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

  bool all_passed = true;
  long alive = 0;
  for (long i = 0; i < count && all_passed; ++i) {
    if (alive == concurrency) {
      --alive;
      if (!reap_one()) {
        all_passed = false;
        break;
      }
    }
    pid_t child = 0;
    const int error = posix_spawn(&child, child_argv.front(), &actions, nullptr, child_argv.data(), environ);
    if (error != 0) {
      std::fprintf(stderr, "bench_spawn_floor: cannot start %s: %s\n", child_argv.front(), std::strerror(error));
      all_passed = false;
      break;
    }
    ++alive;
  }
  for (; alive > 0; --alive) {
    all_passed = reap_one() && all_passed;
  }
  posix_spawn_file_actions_destroy(&actions);
  return all_passed ? 0 : FAILED;
}
