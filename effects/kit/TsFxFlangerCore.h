#pragma once
// The stereo flanger core of "Flanger" and "Flanger (BPM)": a short delay line per channel swept
// by a triangle LFO, with feedback; in through-zero modes the dry path is itself delayed by the
// centre delay (and inverted in mode 2).
//
// Thread: Allocate in the processor's constructor; everything else on the audio thread.

#include <cmath>
#include <cstdint>

#include "effects/base/TsFxBlocks.h"
#include "effects/base/TsFxParams.h"

struct TsFxFlangerCore {
  TsFxDelayLine mainL, mainR;
  TsFxDelayLine zeroL, zeroR;  // through-zero lines: integer reads, no feedback
  TsFxTriangleLfo lfo;
  float centre = 0.0f;       // whole frames
  float depth = 0.0f;        // fraction D in [0, 1]
  float depthFrames = 0.0f;  // D x centre
  int32_t mode = 0;          // 0 off, 1 on, 2 on (out of phase)
  int32_t sampleRate = 0;

  // Main lines of 8.2 ms; through-zero lines of `zeroSeconds`.
  bool Allocate(int32_t rate, double zeroSeconds) {
    sampleRate = rate;
    lfo.Init(rate > 0 ? rate : 1);
    if (rate <= 0) return false;
    const int32_t main = static_cast<int32_t>(0.0082 * rate);
    const int32_t zero = static_cast<int32_t>(zeroSeconds * rate);
    bool ok = mainL.Allocate(main);
    ok = mainR.Allocate(main) && ok;
    ok = zeroL.Allocate(zero) && ok;
    ok = zeroR.Allocate(zero) && ok;
    return ok;
  }

  // Initial delay in seconds (0 to 4 ms), rounded to whole frames.
  void SetCentre(float seconds) {
    const float s = TsFxClamp(seconds, 0.0f, 0.004f);
    centre = static_cast<float>(std::floor(static_cast<double>(s) * sampleRate + 0.5));
    zeroL.SetDelay(centre);
    zeroR.SetDelay(centre);
    SetDepth(depth);
  }
  void SetDepth(float d) {
    depth = TsFxClamp(d, 0.0f, 1.0f);
    depthFrames = depth * centre;
  }
  void SetFeedback(float g) {
    mainL.SetFeedback(g);
    mainR.SetFeedback(g);
  }
  void SetMode(int32_t m) { mode = m < 0 ? 0 : (m > 2 ? 2 : m); }

  void Clear() {
    mainL.Clear();
    mainR.Clear();
    zeroL.Clear();
    zeroR.Clear();
    lfo.Reset();
  }

  // One frame after the anti-denormal offset: inputs l, r; outputs the mixed frame.
  void Tick(float l, float r, float dry, float wet, float& outL, float& outR) {
    const float v = lfo.Next();
    const float d = centre + v * depthFrames;
    mainL.SetDelay(d);
    mainR.SetDelay(d);
    const float yL = mainL.Tick(l);
    const float yR = mainR.Tick(r);
    float sourceL = l;
    float sourceR = r;
    if (mode != 0) {
      const float sign = mode == 2 ? -1.0f : 1.0f;
      sourceL = zeroL.TickInteger(sign * l);
      sourceR = zeroR.TickInteger(sign * r);
    }
    outL = dry * sourceL + wet * yL;
    outR = dry * sourceR + wet * yR;
  }
};
