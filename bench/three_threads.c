/* The limit for three tests on three threads: a static C program that starts three threads and
   joins them, and does nothing else. */

#include <pthread.h>
#include <stddef.h>

static void* nothing(void* argument) { return argument; }

int main(void) {
  enum { THREADS = 3 };
  pthread_t threads[THREADS];
  for (int i = 0; i < THREADS; ++i) {
    if (pthread_create(&threads[i], NULL, nothing, NULL) != 0) {
      return 1;
    }
  }
  for (int i = 0; i < THREADS; ++i) {
    pthread_join(threads[i], NULL);
  }
  return 0;
}
