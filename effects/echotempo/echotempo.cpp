// "Delay (BPM)": the stereo echo with each time a note division of the host tempo; every change
// of time crossfades over 33 ms to a second read tap instead of jumping.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include <cmath>

#include "effects/kit/TsFxEcho.h"
#include "effects/kit/TsFxKit.h"

namespace {

constexpr TsFxWord kBlock[] = {TsFxF(1.0f), TsFxF(25.0f), TsFxI(4),   TsFxI(4),
                               TsFxI(0),    TsFxF(0.0f),  TsFxF(1.0f)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 0, kTsFxWetDryHelp, 1),
    TsFxListParam(u"Left Delay Division", 20, 4, u"Adjusts the length of the left side echoes", 2,
                  kTsFxNoteDivisionNames),
    TsFxListParam(u"Right Delay Division", 20, 4, u"Adjusts the length of the right side echoes", 3,
                  kTsFxNoteDivisionNames),
    TsFxListParam(u"Mode", 3, 0, u"Selects the topology of the inputs and feedback", 4,
                  kTsFxEchoModes),
    TsFxFloatParam(u"Feedback", u"%", kTsFxKindLinear, 0, 99.9f, 1, 0,
                   u"Controls the amount of recirculation in the effect", 5),
    TsFxFloatParam(u"HF Damping", u"", kTsFxKindLinear, 0, 1, 0.01f, 1,
                   u"Adjusts the high frequency content of repeating echoes", 6),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Left Delay Division",
                                     u"Right Delay Division", u"Feedback"};

constexpr TsFxEffectSpec kSpec = {u"Delay (BPM)",
                                  TsFxGuidFromText("{E4B7D228-F840-44B6-8ADF-F40CFD672B7B}"), 1, 0,
                                  kBlock, kParams, kModDests};

constexpr TsFxItemMap kItemMaps[] = {
    {1, TsFxItemRule::kClamp}, {2, TsFxItemRule::kClamp}, {3, TsFxItemRule::kClamp}};

// A delay line with two read taps (A: the line's read index, B: a second index) crossfaded by a
// 33 ms ramp, so that a new delay fades in instead of jumping. A new delay asked for during a
// crossfade waits (the latest one wins) until the crossfade ends.
class TsFxTapFadeLine {
 public:
  bool Allocate(int32_t rate) {
    sampleRate_ = rate;
    ramp_.Init(0.033f, rate);
    damper.Init(static_cast<float>(rate));
    if (!line_.Allocate(static_cast<int32_t>(4.0 * rate + 1.5))) return false;
    tapB_ = line_.readIndex;
    current_ = static_cast<int32_t>(line_.maxDelay) - 2;
    return true;
  }

  // The line's delay for the tempo, division and time step: halved until it fits the line.
  void Retime() {
    const double tempo = tempo_ > 0.0001f ? tempo_ : 0.0001;
    double frames = static_cast<double>(step_) * kTsFxNoteDivisions[division_].length * 240.0 /
                    tempo * sampleRate_;
    const double max = line_.maxDelay;
    if (!(frames >= 0.0)) frames = 0.0;
    while (std::trunc(frames) > max) frames *= 0.5;
    Retarget(static_cast<int32_t>(frames));
  }

  void SetDivision(int32_t d) {
    division_ = d < 0 ? 0 : (d > 20 ? 20 : d);
    Retime();
  }
  void SetTempo(float t) {
    tempo_ = t;
    Retime();
  }
  void SetStep(float s) {
    step_ = s;
    Retime();
  }

  // One frame: advances the taps, returns the damped crossfaded read and writes `input`.
  float Step(float input) {
    if (ramp_.ramping) {
      const float x = ramp_.Step();
      weightA_ = 1.0f - x;
      weightB_ = x;
      if (!ramp_.ramping && pending_ != 0) {
        const int32_t n = pending_;
        pending_ = 0;
        Retarget(n);
      }
    }
    const int32_t last = line_.length - 1;
    line_.readIndex = line_.readIndex == last ? 0 : line_.readIndex + 1;
    line_.writeIndex = line_.writeIndex == last ? 0 : line_.writeIndex + 1;
    tapB_ = tapB_ == last ? 0 : tapB_ + 1;
    const float d = weightB_ * line_.buffer[tapB_] + weightA_ * line_.buffer[line_.readIndex];
    line_.output = d;
    const float y = damper.Process(d);
    line_.buffer[line_.writeIndex] = input;
    return y;
  }

  void Clear() {
    line_.Clear();
    damper.Clear();
    ramp_.current = ramp_.target = 0.0f;
    ramp_.remaining = 0;
    ramp_.ramping = false;
    pending_ = 0;
    activeB_ = false;
    if (line_.Allocated()) {
      line_.SetDelay(static_cast<float>(current_));
      tapB_ = line_.readIndex;
    }
  }

  TsFxOnePole damper;
  int32_t Current() const { return current_; }

 private:
  void Retarget(int32_t n) {
    if (!line_.Allocated()) return;
    if (ramp_.ramping) {
      pending_ = n;
      return;
    }
    if (n == current_) return;
    activeB_ = !activeB_;
    if (activeB_) {
      const int32_t max = static_cast<int32_t>(line_.maxDelay);
      const int32_t delay = n < 2 ? 2 : (n > max ? max : n);
      tapB_ = line_.writeIndex - delay;
      if (tapB_ < 0) tapB_ += line_.length;
      ramp_.Start(1.0f);
    } else {
      line_.SetDelay(static_cast<float>(n));
      ramp_.Start(0.0f);
    }
    current_ = n;
    pending_ = 0;
  }

  TsFxDelayLine line_;
  int32_t tapB_ = 0;
  TsFxRamp ramp_;
  float weightA_ = 1.0f, weightB_ = 0.0f;
  bool activeB_ = false;
  int32_t current_ = 0;
  int32_t pending_ = 0;
  int32_t sampleRate_ = 0;
  int32_t division_ = 4;
  float tempo_ = 120.0f;
  float step_ = 1.0f;
};

class CTsFxEchotempo : public TsFxKitData {
 public:
  CTsFxEchotempo() : TsFxKitData(kSpec, kItemMaps) {}
};

class CTsFxEchotempoRT : public TsFxProcessor {
 public:
  CTsFxEchotempoRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    bool ok = rate > 0 && left_.Allocate(rate);
    ok = rate > 0 && right_.Allocate(rate) && ok;
    mix_.Init(master, rate, true);
    stepL_.Init(master, 1, 1.0f, -1.0f, 1.0f);
    stepR_.Init(master, 2, 1.0f, -1.0f, 1.0f);
    feedback_.Init(master, 3, 1.0f, 0.0f, 1.0f);
    Start(ok, status);
  }

 protected:
  // Modulation -1 gives 16 times the time, 0 the time itself, +1 a sixteenth.
  static float TimeStep(float v) { return TsFxRateStep(8 - TsFxRateStepIndex(v)); }

  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      case 1: left_.SetDivision(ParamInt(1)); break;
      case 2: right_.SetDivision(ParamInt(2)); break;
      case 3: {
        const int32_t m = ParamInt(3);
        mode_ = m < 0 ? 0 : (m > 3 ? 3 : m);
        break;
      }
      case 4: feedback_.SetBase(v * 0.01f); break;
      case 5:
        left_.damper.Set(TsFxEchoDampingHz(v));
        right_.damper.Set(TsFxEchoDampingHz(v));
        break;
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    const float tempo = master != nullptr ? master->GetTempo() : 0.0f;
    if (tempo != previousTempo_) {
      previousTempo_ = tempo;
      left_.SetTempo(tempo);
      right_.SetTempo(tempo);
    }
    mix_.Poll();
    if (stepL_.Poll()) left_.SetStep(TimeStep(stepL_.value));
    if (stepR_.Poll()) right_.SetStep(TimeStep(stepR_.value));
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

 private:
  TsFxTapFadeLine left_, right_;
  int32_t mode_ = 0;
  float oL_ = 0.0f, oR_ = 0.0f;
  float previousTempo_ = 120.0f;
  TsFxKitMix mix_;
  TsFxModParam stepL_, stepR_, feedback_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxEchotempo, CTsFxEchotempoRT)
