#pragma once
// Clamping, ramps and modulated parameters of the effect processors.
//
// Thread: the audio thread (and the processor's constructor). None of these allocate.

#include <cstdint>

#include "effects/include/TsFx.h"

// lo if x < lo, else x; then hi if hi < that. hi wins when lo > hi; a NaN x gives lo.
inline float TsFxClamp(float x, float lo, float hi) {
  const float m = (x < lo || x != x) ? lo : x;
  return hi < m ? hi : m;
}

// Moves an output linearly to each new target over a fixed number of frames.
struct TsFxRamp {
  float time = 0.0f;        // seconds; 0 or less: values jump
  float increment = 0.0f;   // change per frame of the running ramp
  float current = 0.0f;     // current output
  float target = 0.0f;      // where the ramp goes
  int32_t sampleRate = 0;
  int32_t remaining = 0;    // frames left
  int32_t length = 0;       // frames of a ramp: trunc(sampleRate x time)
  bool ramping = false;

  void Init(float seconds, int32_t rate) {
    time = seconds;
    sampleRate = rate;
    length = static_cast<int32_t>(static_cast<float>(rate) * seconds);
    increment = current = target = 0.0f;
    remaining = 0;
    ramping = false;
  }

  // Starts a ramp from the present output. A ramp shorter than one frame jumps.
  void Start(float t) {
    if (time > 0.0f && length > 0) {
      target = t;
      remaining = length;
      increment = (t - current) / static_cast<float>(length);
      ramping = increment != 0.0f;
    } else {
      current = target = t;
      remaining = 0;
      increment = 0.0f;
      ramping = false;
    }
  }

  // Once per frame while ramping: reaches the target exactly after `length` frames and clears
  // the flag one frame later.
  float Step() {
    const int32_t r = remaining;
    if (r > 0) remaining = r - 1;
    ramping = r > 0;
    current = target - static_cast<float>(remaining) * increment;
    return current;
  }
};

// The common part of a modulated parameter: the input read once per block and the clamped
// effective value clamp(base + modulation x depth, min, max), which Derived::Update takes on.
template <typename Derived>
struct TsFxModulated {
  TsFxRTMaster* master = nullptr;
  int32_t input = 0;
  float value = 0.0f;
  float base = 0.0f;
  float modulation = 0.0f;
  float depth = 0.0f;
  float minimum = 0.0f;
  float maximum = 0.0f;

  void InitInput(TsFxRTMaster* m, int32_t in, float d, float lo, float hi) {
    master = m;
    input = in;
    depth = d;
    minimum = lo;
    maximum = hi;
    value = base = modulation = 0.0f;
  }
  float Effective() const { return TsFxClamp(depth * modulation + base, minimum, maximum); }
  float SetBase(float b) {
    base = b;
    static_cast<Derived*>(this)->Update();
    return value;
  }
  // Reads the input once (at the start of a block); true when it changed and the value was
  // recomputed.
  bool Poll() {
    const float m = master != nullptr ? master->GetModulation(input) : 0.0f;
    if (m == modulation) return false;
    modulation = m;
    static_cast<Derived*>(this)->Update();
    return true;
  }
};

// A parameter moved by one modulation input: value = clamp(base + modulation x depth, min, max).
struct TsFxModParam : TsFxModulated<TsFxModParam> {
  void Init(TsFxRTMaster* m, int32_t in, float d, float lo, float hi) {
    InitInput(m, in, d, lo, hi);
  }
  void Update() { value = Effective(); }
};

// A modulated parameter whose output ramps to each new effective value; `value` is the ramp's
// output, which the processor advances with Step once per frame while `ramp.ramping`.
struct TsFxSmoothedParam : TsFxModulated<TsFxSmoothedParam> {
  TsFxRamp ramp;

  void Init(TsFxRTMaster* m, int32_t in, float d, float lo, float hi, float rampSeconds,
            int32_t sampleRate) {
    InitInput(m, in, d, lo, hi);
    ramp.Init(rampSeconds, sampleRate);
  }
  void Update() {
    ramp.Start(Effective());
    value = ramp.current;
  }
  float Step() {
    value = ramp.Step();
    return value;
  }
};
