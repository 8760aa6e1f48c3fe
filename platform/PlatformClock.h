#pragma once
// Monotonic clock and sleeping. Any thread; MonotonicMicroseconds() is safe on the audio thread.

#include <cstdint>

namespace calder::platform {

// Microseconds since an arbitrary fixed point (CLOCK_MONOTONIC); never goes backwards.
int64_t MonotonicMicroseconds() noexcept;

// Sleeps for at least the given number of milliseconds (0 yields the processor).
void SleepMilliseconds(uint32_t milliseconds) noexcept;

}  // namespace calder::platform
