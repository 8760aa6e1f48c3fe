#pragma once
// The engine's pseudo-random generator: a 32-bit linear congruential generator whose low 16 bits
// give values in -1..+1. Audio thread (note randoms, LFOs, random modulators, the voice filter);
// one generator belongs to one thread.

#include <cstdint>

class CTesselNoise {
 public:
  // Seeded with the platform's microsecond time stamp modulo 59.
  CTesselNoise();
  explicit CTesselNoise(uint32_t seedValue) : seed(seedValue) {}
  virtual ~CTesselNoise() = default;

  // -1..+1, +1 excluded.
  float NextSigned() {
    seed = seed * 1926314165u + 907633515u;
    return static_cast<float>(static_cast<int16_t>(seed & 0xFFFFu)) * 0.000030517578125f;
  }

  // 0..1.
  float NextMagnitude() {
    const float v = NextSigned();
    return v < 0.0f ? -v : v;
  }

  uint32_t seed;
};
