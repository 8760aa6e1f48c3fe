#pragma once
// Reverb building blocks: Schroeder allpasses on the framework's delay line, an allpass chain, the
// early-reflection tap unit with its ten reflection profiles, the stereo reverb tail and the
// low-level noise source that keeps recursive paths out of denormal numbers.
//
// Thread: Init (allocation) runs in the processor's constructor on the effect loader thread;
// everything else runs on the audio thread and never allocates.

#include <cstdint>
#include <memory>

#include "effects/base/TsFxBlocks.h"
#include "effects/base/TsFxParams.h"
#include "effects/kit/TsFxKit.h"

// ---- allpass ticks on a delay line whose allpass coefficient sits in its feedback field

// Advances the line; d = the delayed value; stores w = a + d x feedback; returns d - w x feedback.
// With feedback = -g: the Schroeder allpass w = a - g d, y = d + g w.
inline float TsFxTickAllpass(TsFxDelayLine& line, float a) {
  const int32_t last = line.length - 1;
  const int32_t r = line.readIndex == last ? 0 : line.readIndex + 1;
  const int32_t w = line.writeIndex == last ? 0 : line.writeIndex + 1;
  line.readIndex = r;
  line.writeIndex = w;
  const float d = line.buffer[r];
  const float v = a + d * line.feedback;
  line.buffer[w] = v;
  line.output = d - v * line.feedback;
  return line.output;
}

// As TsFxTickAllpass, with d read at the line's fractional delay.
inline float TsFxTickAllpassInterpolated(TsFxDelayLine& line, float a) {
  const int32_t last = line.length - 1;
  const int32_t r = line.readIndex == last ? 0 : line.readIndex + 1;
  const int32_t w = line.writeIndex == last ? 0 : line.writeIndex + 1;
  line.readIndex = r;
  line.writeIndex = w;
  const float x0 = line.buffer[r];
  const float x1 = line.buffer[r == 0 ? last : r - 1];
  const float d = x0 + (x1 - x0) * line.fraction;
  const float v = a + d * line.feedback;
  line.buffer[w] = v;
  line.output = d - v * line.feedback;
  return line.output;
}

// ---- an ordered chain of allpasses

inline constexpr int kTsFxMaxAllpassStages = 6;

struct TsFxAllpassChain {
  TsFxDelayLine stages[kTsFxMaxAllpassStages];
  int32_t count = 0;
  float output = 0.0f;

  // Allocates `n` stages with the given maximum delays; false when any allocation failed.
  bool Allocate(int n, const int32_t* maxDelays);
  bool Allocated() const;
  float Tick(float a) {
    for (int32_t i = 0; i < count; ++i) a = TsFxTickAllpass(stages[i], a);
    output = a;
    return a;
  }
  float TickInterpolated(float a) {
    for (int32_t i = 0; i < count; ++i) a = TsFxTickAllpassInterpolated(stages[i], a);
    output = a;
    return a;
  }
  // Every stage's allpass coefficient (its feedback field), clamped to [-1, 1].
  void SetFeedback(float f) {
    for (int32_t i = 0; i < count; ++i) stages[i].SetFeedback(f);
  }
  void Clear();
};

// ---- early reflections

inline constexpr int kTsFxReflectionModes = 10;  // profiles 0 to 9; stored mode 10 reads as 0
inline constexpr int kTsFxMaxTaps = 32;
// The profile names in mode order (list items of the mode parameters).
extern const char16_t* const kTsFxReflectionModeNames[kTsFxReflectionModes];

class TsFxReflectionTaps {
 public:
  // Allocates a tap line of 0.95 s; false when it could not be allocated.
  bool Init(int32_t rate);
  bool Allocated() const { return buffer != nullptr; }
  void SetMode(int32_t m);
  void SetPreDelay(float seconds);
  void SetRoomSize(float s);
  void Clear();

  float Tick(float a) {
    int32_t w = writeIndex - 1;
    if (w < 0) w = size - 1;
    writeIndex = w;
    float* const line = buffer.get();
    line[w] = a;
    float y = 0.0f;
    for (int32_t k = 0; k < tapCount; ++k) {
      int32_t i = w + taps[k];
      if (i >= size) i -= size;
      y += gains[k] * line[i];
    }
    return y;
  }

  // The most frames one Run may take: a block no longer than size - (longest tap) never
  // overwrites a sample that one of its own frames still reads.
  int32_t RunLimit() const { return size - maxTap; }
  // Runs n frames (n at most RunLimit()) as n calls of Tick(scale x in[stride x j]) would,
  // writing their outputs to out: all inputs are stored first, then each tap is added to every
  // frame in turn, so the sums keep Tick's order of additions and the tap loop vectorises.
  void Run(const float* in, int32_t stride, float scale, float* out, int32_t n) {
    float* const line = buffer.get();
    const int32_t w0 = writeIndex == 0 ? size - 1 : writeIndex - 1;  // the first frame's index
    int32_t w = writeIndex;
    for (int32_t j = 0; j < n; ++j) {
      w = w == 0 ? size - 1 : w - 1;
      line[w] = scale * in[stride * j];
      out[j] = 0.0f;
    }
    writeIndex = w;
    for (int32_t k = 0; k < tapCount; ++k) {
      const float g = gains[k];
      int32_t i0 = w0 + taps[k];
      if (i0 >= size) i0 -= size;
      // Frame j reads i0 - j, wrapping once below 0.
      const int32_t m = n < i0 + 1 ? n : i0 + 1;
      const float* a = line + i0;
      for (int32_t j = 0; j < m; ++j) out[j] += g * a[-j];
      const float* b = line + i0 + size;
      for (int32_t j = m; j < n; ++j) out[j] += g * b[-j];
    }
  }

  int32_t size = 0;
  int32_t writeIndex = 0;
  std::unique_ptr<float[]> buffer;
  float gains[kTsFxMaxTaps] = {};
  int32_t taps[kTsFxMaxTaps] = {};
  int32_t tapCount = 0;
  int32_t maxTap = 0;  // the longest of taps
  int32_t sampleRate = 0;
  int32_t mode = 0;
  float preDelay = 0.0f;
  int32_t maxDelay = 0;
  float roomSize = 1.0f;

 private:
  void Build();
};

// ---- noise: a 32-bit LCG scaled to +-2^-26

struct TsFxNoise {
  uint32_t state = 59;
  float amplitude = 1.4901161193847656e-8f;  // 2^-26

  float Next() {
    state = state * 1926314165u + 907633515u;
    const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(state >> 16));
    return static_cast<float>(v) * amplitude * 3.0517578125e-5f;  // 2^-15
  }
};

// ---- the stereo reverb tail

// Damping cutoffs of the reverbs' HF and LF damping controls (0 to 1).
inline float TsFxHighDampingHz(float h) { return 2000.0f + 18000.0f * h * h; }
inline float TsFxLowDampingHz(float l) { return 1500.0f * l * l; }

class TsFxReverbTail {
 public:
  static constexpr int kStages = 6;

  // Loop lines of trunc(rate x loopFactor) frames and two chains of six allpasses; false when any
  // buffer is missing.
  bool Init(int32_t rate, double loopFactor);
  bool Allocated() const;
  void SetDecay(float d);
  void SetMode(int32_t m);
  void SetDiffusion(float g);
  void SetSize(float s);
  void SetHighDamping(float hz);
  void SetLowDamping(float hz);
  void SetStageTaps(float b);
  void SetLoopDelay(float seconds);
  void Clear();

  // One frame: inputs iL, iR; outputs oL, oR.
  void Tick(float iL, float iR, float& oL, float& oR) {
    const float uL = chainL.output;
    const float uR = chainR.output;
    const float vL = loopL.TickInteger(c1 * uR + c2 * uL + iL);
    const float vR = loopR.TickInteger(c3 * uR + c4 * uL + iR);
    const float pL = hfL.Process(vL);
    const float pR = hfR.Process(vR);
    float yL = chainL.Tick(pL - lfL.Process(pL));
    float yR = chainR.Tick(pR - lfR.Process(pR));
    if (stageTaps) {
      float sL = 0.0f;
      float sR = 0.0f;
      for (int i = 0; i < kStages; ++i) {
        sL += chainL.stages[i].output;
        sR += chainR.stages[i].output;
      }
      yL = tapChain * yL - 0.55f * tapStages * sL;
      yR = tapChain * yR - 0.55f * tapStages * sR;
    }
    oL = yL;
    oR = yR;
  }

  // n frames as n calls of Tick, with the running state held in locals for the block.
  void Process(const float* iL, const float* iR, float* oL, float* oR, int32_t n) {
    if (stageTaps) {
      Run<true>(iL, iR, oL, oR, n);
    } else {
      Run<false>(iL, iR, oL, oR, n);
    }
  }

  int32_t sampleRate = 0;
  int32_t stageCount = kStages;
  TsFxDelayLine loopL, loopR;
  TsFxAllpassChain chainL, chainR;
  float c1 = 0.0f, c2 = -0.5f, c3 = -0.5f, c4 = 0.0f;
  float decay = 0.5f;
  float diffusion = -0.72f;  // the negated diffusion
  int32_t mode = 0;
  bool stageTaps = false;
  float size = 1.0f;
  TsFxOnePole hfL, hfR, lfL, lfR;
  float tapBalance = 0.0f;  // b
  float tapChain = 1.0f;    // 1 - b^2
  float tapStages = 0.0f;   // b (2 - b)

 private:
  // A delay line's running state copied out for a block.
  struct Cursor {
    float* buffer;
    int32_t last, r, w;
    float feedback, output;

    explicit Cursor(const TsFxDelayLine& l)
        : buffer(l.buffer), last(l.length - 1), r(l.readIndex), w(l.writeIndex),
          feedback(l.feedback), output(l.output) {}
    void Store(TsFxDelayLine& l) const {
      l.readIndex = r;
      l.writeIndex = w;
      l.output = output;
    }
    void Advance() {
      r = r == last ? 0 : r + 1;
      w = w == last ? 0 : w + 1;
    }
    float TickInteger(float input) {
      Advance();
      output = buffer[r];
      buffer[w] = input + output * feedback;
      return output;
    }
    float TickAllpass(float a) {
      Advance();
      const float d = buffer[r];
      const float v = a + d * feedback;
      buffer[w] = v;
      output = d - v * feedback;
      return output;
    }
  };

  template <bool kTaps>
  void Run(const float* iL, const float* iR, float* oL, float* oR, int32_t n) {
    Cursor lineL(loopL), lineR(loopR);
    Cursor sL[kStages] = {Cursor(chainL.stages[0]), Cursor(chainL.stages[1]),
                          Cursor(chainL.stages[2]), Cursor(chainL.stages[3]),
                          Cursor(chainL.stages[4]), Cursor(chainL.stages[5])};
    Cursor sR[kStages] = {Cursor(chainR.stages[0]), Cursor(chainR.stages[1]),
                          Cursor(chainR.stages[2]), Cursor(chainR.stages[3]),
                          Cursor(chainR.stages[4]), Cursor(chainR.stages[5])};
    const float k1 = c1, k2 = c2, k3 = c3, k4 = c4;
    const float hA = hfL.a, hB = hfL.b, lA = lfL.a, lB = lfL.b;
    const float hAR = hfR.a, hBR = hfR.b, lAR = lfR.a, lBR = lfR.b;
    float hyL = hfL.y, hyR = hfR.y, lyL = lfL.y, lyR = lfR.y;
    float uL = chainL.output, uR = chainR.output;
    const float tc = tapChain, ts = tapStages;
    for (int32_t i = 0; i < n; ++i) {
      const float vL = lineL.TickInteger(k1 * uR + k2 * uL + iL[i]);
      const float vR = lineR.TickInteger(k3 * uR + k4 * uL + iR[i]);
      hyL = hA * vL + hB * hyL;
      hyR = hAR * vR + hBR * hyR;
      const float pL = hyL, pR = hyR;
      lyL = lA * pL + lB * lyL;
      lyR = lAR * pR + lBR * lyR;
      float aL = pL - lyL;
      float aR = pR - lyR;
#pragma GCC unroll 6
      for (int s = 0; s < kStages; ++s) aL = sL[s].TickAllpass(aL);
#pragma GCC unroll 6
      for (int s = 0; s < kStages; ++s) aR = sR[s].TickAllpass(aR);
      uL = aL;
      uR = aR;
      float yL = aL, yR = aR;
      if constexpr (kTaps) {
        float tL = 0.0f, tR = 0.0f;
#pragma GCC unroll 6
        for (int s = 0; s < kStages; ++s) {
          tL += sL[s].output;
          tR += sR[s].output;
        }
        yL = tc * yL - 0.55f * ts * tL;
        yR = tc * yR - 0.55f * ts * tR;
      }
      oL[i] = yL;
      oR[i] = yR;
    }
    lineL.Store(loopL);
    lineR.Store(loopR);
    for (int s = 0; s < kStages; ++s) {
      sL[s].Store(chainL.stages[s]);
      sR[s].Store(chainR.stages[s]);
    }
    chainL.output = uL;
    chainR.output = uR;
    hfL.y = hyL;
    hfR.y = hyR;
    lfL.y = lyL;
    lfR.y = lyR;
  }

  void Matrix();
};

// Left and right tail allpass delays at 48 kHz.
extern const int32_t kTsFxTailDelaysLeft[TsFxReverbTail::kStages];
extern const int32_t kTsFxTailDelaysRight[TsFxReverbTail::kStages];

// The modulation inputs of the reverbs built on the tail: the wet/dry mix (input 0), the decay
// (input 1) and the diffusion (input 2), the latter two passed on to the tail.
struct TsFxReverbMods {
  TsFxKitMix mix;
  TsFxModParam decay;
  TsFxModParam diffusion;

  void Init(TsFxRTMaster* master, int32_t rate) {
    mix.Init(master, rate, true);
    decay.Init(master, 1, 1.0f, 0.0f, 0.95f);
    diffusion.Init(master, 2, 0.70000005f, 0.15f, 0.85f);
  }
  void SetDecay(TsFxReverbTail& tail, float v) { tail.SetDecay(decay.SetBase(v)); }
  void SetDiffusion(TsFxReverbTail& tail, float v) { tail.SetDiffusion(diffusion.SetBase(v)); }
  // At the start of a block.
  void Poll(TsFxReverbTail& tail) {
    mix.Poll();
    if (decay.Poll()) tail.SetDecay(decay.value);
    if (diffusion.Poll()) tail.SetDiffusion(diffusion.value);
  }
};
