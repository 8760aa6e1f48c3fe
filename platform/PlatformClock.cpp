/*
 * Turns CLOCK_MONOTONIC into whole microseconds, and sleeps with nanosleep, going on with the
 * remaining time whenever a signal interrupts the wait.
 */
#include "platform/PlatformClock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace calder::platform {

int64_t MonotonicMicroseconds() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SleepMilliseconds(uint32_t milliseconds) noexcept {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  // 1500 ms becomes 1 s and 500000000 ns; nanosleep rejects a nanosecond part of a full second or
  // more.
  timespec request{static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
  timespec rest{};
  while (nanosleep(&request, &rest) != 0 && errno == EINTR) request = rest;
}

}  // namespace calder::platform
