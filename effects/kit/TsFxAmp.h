#pragma once
// Pieces of the amplifier models: the oversampled parabolic soft clipper and the level follower
// that drives their compression.
//
// Thread: the audio thread (set up in the processor's constructor); nothing allocates.

#include <cstdint>

// f(x) = c (2 - |c|) with c = clamp(x, -1, 1): a parabolic soft clip reaching +-1 at +-1.
inline float TsFxSoftClip(float x) {
  const float a = x + 1.0f;
  const float b = x - 1.0f;
  const float c = ((a < 0.0f ? -a : a) - (b < 0.0f ? -b : b)) * 0.5f;
  return c * (2.0f - (c < 0.0f ? -c : c));
}

// The shape evaluated n times per sample along a straight line from the previous input to the
// new one, and averaged (n = 200000 / sample rate in integer division).
struct TsFxSoftClipper {
  float acc = 0.0f;       // current input
  float previous = 0.0f;  // previous input / n
  float step = 0.0f;
  float inverseN = 1.0f;
  float sum = 0.0f;
  float inverseN2 = 1.0f;
  int32_t n = 1;

  void Init(int32_t sampleRate) {
    n = sampleRate > 0 ? 200000 / sampleRate : 1;
    if (n < 1) n = 1;
    inverseN = inverseN2 = 1.0f / static_cast<float>(n);
    Clear();
  }
  void Clear() { acc = previous = step = sum = 0.0f; }

  float Process(float x) {
    if (n < 2) return TsFxSoftClip(x);
    const float scaled = x * inverseN;
    step = scaled - previous;
    previous = scaled;
    float a = acc;
    float s = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
      a += step;
      s += TsFxSoftClip(a);
    }
    acc = a;
    sum = 0.0f;
    return s * inverseN2;
  }
};

// Level follower: grows by the attack factor per sample while the level is above it, else decays
// by the release factor down to a floor. The factors are referenced to 48 kHz.
struct TsFxLevelFollower {
  static constexpr float kFloor = 0.03f;
  float env = kFloor;
  float attack = 1.0f;
  float release = 1.0f;

  void Init(int32_t sampleRate) {
    const double ratio = sampleRate > 0 ? 48000.0 / sampleRate : 1.0;
    attack = static_cast<float>(1.0 + 0.00909091 * ratio);
    release = static_cast<float>(1.0 - 0.00008500304 * ratio);
    env = kFloor;
  }
  // Attack while `above`, else release (not below the floor).
  void Follow(bool above) {
    if (above) {
      env *= attack;
    } else {
      env *= release;
      if (env < kFloor) env = kFloor;
    }
  }
};
