#pragma once
// The gain computer of the compressor and the limiter: a multiplicative gain state that shrinks at
// the attack rate while the louder channel is over the threshold and grows at the release rate
// while it is under; the compressor shapes it with a ratio curve held in three tables.
//
// Thread: the audio thread. Time constants become per-sample factors and the curve a table, so
// the sample loops call no transcendental function.

#include <cstdint>

inline constexpr int kTsFxCurveTableSize = 101;

struct TsFxDynamicsCore {
  float gain = 1.0f;  // gain state g
  float threshold = 1.0f;
  float releaseFactor = 1.0f;  // > 1
  float attackFactor = 1.0f;   // < 1
  float sampleRate = 44100.0f;
  float threshold2 = 2.0f, threshold3 = 3.0f, threshold4 = 4.0f;
  // For e = 1 - 1/ratio and i = 0 to 100: A[i] = (i/100)^e, B[i] = (i/10^4)^e, C[i] = (i/10^6)^e,
  // one table after the other.
  float curve[3 * kTsFxCurveTableSize] = {};
  float ratio = 3.0f;

  // Creation state: threshold 0 dB, attack 0.01 s, release 0.5 s, gain 1; with `curve` also
  // ratio 3 and its tables.
  void Init(float rate, bool withCurve);
  // The per-sample factor that multiplies to 0.2 over t seconds (t clamped to 0.00001 to 10).
  float TimeFactor(float seconds) const;
  void SetThreshold(float dB);
  void SetAttack(float seconds) { attackFactor = TimeFactor(seconds); }
  void SetRelease(float seconds) { releaseFactor = 1.0f / TimeFactor(seconds); }
  void SetRatio(float r);
  // The compressor's applied gain for a gain state g < 1 (1 for g at or above 1).
  float Curve(float g) const {
    if (g >= 1.0f) return 1.0f;
    const float* table = curve;
    float x;
    if (g >= 0.01f) {
      x = g * 100.0f;
    } else if (g >= 0.0001f) {
      x = g * 10000.0f;
      table += kTsFxCurveTableSize;
    } else {
      x = g * 1000000.0f;
      table += 2 * kTsFxCurveTableSize;
    }
    int32_t i = static_cast<int32_t>(x);
    if (i < 0) i = 0;  // only a negative or NaN state, which the loops never produce
    if (i > kTsFxCurveTableSize - 2) i = kTsFxCurveTableSize - 2;
    return table[i] + (x - static_cast<float>(i)) * (table[i + 1] - table[i]);
  }
};
