#pragma once
// Rounding helpers shared by every layer. Any thread, allocation-free.

#include <cmath>
#include <cstdint>

// The nearest integer, halves away from zero; values beyond the 32-bit range saturate, NaN gives 0.
inline int32_t RoundDoubleToInt(double value) noexcept {
  if (!(value == value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= 2147483647.0) return INT32_MAX;
  if (rounded <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(rounded);
}
inline int32_t RoundFloatToInt(float value) noexcept {
  return RoundDoubleToInt(static_cast<double>(value));
}
