/* The load beside bench/run's measurements under load: N processes that spin until stopped.
   `bench_busy_load N` forks N spinning children, writes one line to standard output once they
   are all started, and kills and reaps them all when its standard input closes (bench/run holds
   the other end, so the load ends with bench/run however it ends). A child whose parent dies is
   killed by the kernel too. */

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

enum { MAX_PROCESSES = 1024, BUFFER_BYTES = 64 };

static void spin(void) {
  volatile unsigned long counter = 0;
  for (;;) {
    counter = counter + 1;
  }
}

int main(int argc, char** argv) {
  const long processes = argc == 2 ? strtol(argv[1], NULL, 10) : -1;
  if (processes < 0 || processes > MAX_PROCESSES) {
    fprintf(stderr, "usage: %s N (0 to %d busy processes, stopped when standard input closes)\n", argv[0],
            MAX_PROCESSES);
    return 2;
  }
  pid_t children[MAX_PROCESSES];
  const pid_t parent = getpid();
  for (long i = 0; i < processes; ++i) {
    children[i] = fork();
    if (children[i] < 0) {
      perror("fork");
      for (long j = 0; j < i; ++j) {
        kill(children[j], SIGKILL);
      }
      return 1;
    }
    if (children[i] == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) { /* the parent died before the line above */
        _exit(0);
      }
      spin();
    }
  }
  printf("%ld busy processes started\n", processes);
  fflush(stdout);
  char buffer[BUFFER_BYTES];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  for (long i = 0; i < processes; ++i) {
    kill(children[i], SIGKILL);
  }
  for (long i = 0; i < processes; ++i) {
    waitpid(children[i], NULL, 0);
  }
  return 0;
}
