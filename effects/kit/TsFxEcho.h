#pragma once
// Pieces of the echo effects: the damped delay line step, the four routing topologies and the
// lists shared by "Delay" and "Delay (BPM)".
//
// Thread: the audio thread (lines allocated in the processor's constructor).

#include <cstdint>

#include "effects/base/TsFxBlocks.h"
#include "effects/base/TsFxEffect.h"
#include "effects/base/TsFxParams.h"
#include "effects/kit/TsFxKit.h"

inline constexpr const char16_t* kTsFxEchoModes[] = {u"Discrete stereo", u"Ping Pong, stereo",
                                                      u"Ping Pong, mono, L->R",
                                                      u"Ping Pong, mono, R->L"};

// HF Damping h (0 to 1) gives a corner of 6000 to 20000 Hz; at 1 the repeats are not filtered.
inline float TsFxEchoDampingHz(float h) { return TsFxClamp(h, 0.0f, 1.0f) * 14000.0f + 6000.0f; }

// A delay line with integer delay, no feedback of its own, and a one-pole damper on its output.
struct TsFxDampedLine {
  TsFxDelayLine line;
  TsFxOnePole damper;

  // Advances, reads the delayed value, writes `input` and returns the damped value.
  float Step(float input) { return damper.Process(line.TickInteger(input)); }
  void Clear() {
    line.Clear();
    damper.Clear();
  }
};

// The routing topologies of the stereo echoes. Each line is stepped with the value to write and
// returns its damped output; g is the feedback; o holds the previous frame's outputs on entry
// and this frame's on return.
template <typename Line>
inline void TsFxEchoTopology(int32_t mode, Line& left, Line& right, float l, float r, float g,
                             float& oL, float& oR) {
  switch (mode) {
    case 1: {  // "Ping Pong, stereo"
      const float a = left.Step(r + g * oR);
      oR = right.Step(l + g * a);
      oL = a;
      break;
    }
    case 2: {  // "Ping Pong, mono, L->R"
      const float a = left.Step((l + r) * 0.5f + g * oR);
      oR = right.Step(a);
      oL = a;
      break;
    }
    case 3: {  // "Ping Pong, mono, R->L"
      const float b = right.Step((l + r) * 0.5f + g * oL);
      oL = left.Step(b);
      oR = b;
      break;
    }
    default: {  // "Discrete stereo"
      const float a = left.Step(l + g * oL);
      const float b = right.Step(r + g * oR);
      oL = a;
      oR = b;
      break;
    }
  }
}

// The processor of a stereo echo on two lines of type Line (each with a `damper` and Step and
// Clear): the square-law wet/dry mix, the routing mode, the modulated feedback and the damping,
// at the parameter indices both echoes share (0 mix, 3 mode, 4 feedback, 5 damping). The effect
// applies its delay parameters (1 and 2) itself and polls its own inputs before RenderEcho.
template <typename Line>
class TsFxEchoProcessor : public TsFxProcessor {
 public:
  TsFxEchoProcessor(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status,
                    int32_t feedbackInput)
      : TsFxProcessor(data, master, rate, block, status) {
    mix_.Init(master, rate, true);
    feedback_.Init(master, feedbackInput, 1.0f, 0.0f, 1.0f);
  }

 protected:
  // Applies a shared parameter; false for the effect's own.
  bool ApplyEchoParameter(int32_t index) {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mix_.SetPercent(v); return true;
      case 3: {
        const int32_t m = ParamInt(3);
        mode_ = m < 0 ? 0 : (m > 3 ? 3 : m);
        return true;
      }
      case 4: feedback_.SetBase(v * 0.01f); return true;
      case 5:
        left_.damper.Set(TsFxEchoDampingHz(v));
        right_.damper.Set(TsFxEchoDampingHz(v));
        return true;
      default: return false;
    }
  }

  // Polls the mix and the feedback, then runs the block.
  void RenderEcho(float* frames, int32_t count) {
    mix_.Poll();
    feedback_.Poll();
    const float g = feedback_.value;
    const int32_t mode = mode_;
    float oL = oL_, oR = oR_;
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      const float d = NextDenormalOffset();
      const float l = f[0] - d;
      const float r = f[1] - d;
      TsFxEchoTopology(mode, left_, right_, l, r, g, oL, oR);
      f[0] = dryGain * l + wetGain * oL;
      f[1] = dryGain * r + wetGain * oR;
    }
    oL_ = oL;
    oR_ = oR;
  }

  void ClearState() override {
    left_.Clear();
    right_.Clear();
    oL_ = oR_ = 0.0f;
  }

  Line left_, right_;
  int32_t mode_ = 0;
  float oL_ = 0.0f, oR_ = 0.0f;
  TsFxKitMix mix_;
  TsFxModParam feedback_;
};
