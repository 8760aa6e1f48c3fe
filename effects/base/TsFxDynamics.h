#pragma once
// The gain computer of the compressor and the limiter: a multiplicative gain state that shrinks at
// the attack rate while the louder channel is over the threshold and grows at the release rate
// while it is under; the compressor shapes it with a ratio curve held in three tables.
//
// Thread: the audio thread. Time constants become per-sample factors and the curve a table, so
// the sample loops call no transcendental function.

#include <cstdint>

#include "effects/base/TsFxEffect.h"
#include "effects/base/TsFxParams.h"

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

// The processor part the compressor and the limiter share: the core, built with or without the
// ratio curve, the threshold, attack and release at parameter indices 0 to 2 (threshold up to
// `maxThresholdDb`), and the output gain.
class TsFxDynamicsProcessor : public TsFxProcessor {
 public:
  TsFxDynamicsProcessor(TsFxData* data, TsFxRTMaster* master, int32_t sampleRate,
                        int32_t blockSize, int* status, bool withCurve, float maxThresholdDb)
      : TsFxProcessor(data, master, sampleRate, blockSize, status),
        maxThresholdDb_(maxThresholdDb) {
    core_.Init(static_cast<float>(sampleRate), withCurve);
  }

 protected:
  // Applies threshold, attack or release; false for any other index.
  bool ApplyTimes(int32_t index) {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: core_.SetThreshold(TsFxClamp(v, -50.0f, maxThresholdDb_)); return true;
      case 1: core_.SetAttack(TsFxClamp(v * 0.001f, 0.0f, 1.0f)); return true;
      case 2: core_.SetRelease(TsFxClamp(v, 0.0f, 1.0f)); return true;
      default: return false;
    }
  }
  // Output Gain in dB, -24 to 12.
  void SetOutputGain(float dB);

  void ClearState() override { core_.gain = 1.0f; }

  TsFxDynamicsCore core_;
  float outputGain_ = 1.0f;

 private:
  float maxThresholdDb_;
};
