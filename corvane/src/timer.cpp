#include "timer.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

// Cycle mark and latest reading; the mark starts at the zero time so that the first
// call never pauses.
static struct timeval tvb = {0, 0};
static struct timeval tve = {0, 0};

int tvsub(const struct timeval* later, const struct timeval* earlier) {
  return static_cast<int>((later->tv_sec - earlier->tv_sec) * 1000 +
                          (later->tv_usec - earlier->tv_usec) / 1000);
}

void ms_pause(int milliseconds) {
  struct timeval start;
  struct timeval now;
  gettimeofday(&start, nullptr);
  int elapsed = 0;
  do {
    // The rest of the pause in one sleep, never less than 5 ms: a waking every
    // 5 ms would cost an idle simulator about a percent of a core.
    int rest = milliseconds - elapsed;
    usleep(static_cast<useconds_t>(rest > 5 ? rest : 5) * 1000);
    gettimeofday(&now, nullptr);
    elapsed = tvsub(&now, &start);
  } while (elapsed < milliseconds - 5);
}

int int_time(int ms) {
  gettimeofday(&tve, nullptr);
  int elapsed = tvsub(&tve, &tvb);
  tvb = tve;
  if (elapsed < 0 || ms - elapsed <= 0) return 0;
  ms_pause(ms - elapsed);
  gettimeofday(&tvb, nullptr);
  return ms - elapsed;
}

int cycle_time() { return int_time(100); }

int timeout_value = 0;
long time_of_last_activity = -1;

void check_timeout(int activity) {
  long now = static_cast<long>(time(nullptr));
  if (time_of_last_activity == -1) time_of_last_activity = now;
  if (activity) time_of_last_activity = now;
  if (timeout_value != 0 && now - time_of_last_activity > timeout_value) {
    printf("Timeout value has been exceeded: simulator exiting.\n");
    fflush(stdout);
    exit(0);
  }
}
