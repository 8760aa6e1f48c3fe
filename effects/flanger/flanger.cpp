// "Flanger": the stereo flanger core with its LFO rate in Hz.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include "effects/kit/TsFxFlangerCore.h"
#include "effects/kit/TsFxKit.h"

namespace {

// Wraps the shared flanger core, which does the delay, the sweep and the final wet/dry mix itself.
// The processor's part is to convert units, follow modulation and step the mix gains:
// ApplyParameter sets base values, and Render polls for modulated changes once per call before
// ticking the core frame by frame. The signal state sits in the core, so clearing that is enough.
const char16_t* const kThroughZero[] = {u"Off", u"On", u"On (out of phase)"};

constexpr TsFxWord kBlock[] = {TsFxF(0.1f), TsFxF(50.0f), TsFxF(1.1f), TsFxF(50.0f),
                               TsFxF(0.4f), TsFxF(-30.0f), TsFxI(0)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 50, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Initial Delay", u"ms", kTsFxKindLinear, 0, 4, 0.05f, 1.1f,
                   u"Adjusts the initial delay time of the effect signal", 2),
    TsFxFloatParam(u"Depth", u"%", kTsFxKindLinear, 0, 100, 1, 50,
                   u"Controls the amount of LFO modulation of the delay time", 3),
    TsFxFloatParam(u"Rate", u"Hz", kTsFxKindLogarithmic, 0, 20, 0.01f, 0.4f,
                   u"Adjusts the rate of the modulating LFO", 4),
    TsFxFloatParam(u"Feedback", u"%", kTsFxKindLinear, -99, 99, 1, -30,
                   u"Controls the amount of recirculation in the effect", 5),
    TsFxListParam(u"Through Zero", 2, 0, u"Enables the through-zero flanging effect", 6,
                  kThroughZero),
};

// These positions are the numbers passed to Init in the constructor and differ from the parameter
// indices: Depth is destination 1 but parameter 2.
const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Depth", u"Rate", u"Feedback"};

constexpr TsFxEffectSpec kSpec = {u"Flanger", TsFxGuidFromText("{465838D5-9971-4141-97E0-83B49E109C27}"),
                                  1, 0, kBlock, kParams, kModDests};

// Items other than 0 and 2 read "On".
constexpr TsFxItemMap kItemMaps[] = {{5, TsFxItemRule::kItem, 1}};

class CTsFxFlanger : public TsFxKitData {
 public:
  CTsFxFlanger() : TsFxKitData(kSpec, kItemMaps) {}
};

class CTsFxFlangerRT : public TsFxProcessor {
 public:
  CTsFxFlangerRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    // Room for 4.1 ms, slightly more than the 4 ms upper end of Initial Delay.
    const bool ok = core_.Allocate(rate, 0.0041);
    mix_.Init(master, rate, true);
    depth_.Init(master, 1, 1.0f, 0.0f, 1.0f);
    rate_.Init(master, 2, 20.0f, 0.0f, 20.0f);
    feedback_.Init(master, 3, 1.0f, -0.99f, 0.99f);
    Start(ok, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      // The core takes the delay in seconds, not frames: 1.1 ms becomes 0.0011.
      case 1: core_.SetCentre(v * 0.001f); break;
      // SetBase returns the value handed on to the core, so a new setting is in force before the
      // next Poll reports a change. Rate and Feedback work the same way.
      case 2: core_.SetDepth(depth_.SetBase(TsFxClamp(v, 0.0f, 100.0f) * 0.01f)); break;
      case 3: core_.lfo.SetRate(rate_.SetBase(v)); break;
      case 4: core_.SetFeedback(feedback_.SetBase(v * 0.01f)); break;
      case 5: core_.SetMode(ParamInt(5)); break;
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    mix_.Poll();
    // The core is touched only when Poll reports a change; otherwise the depth set earlier stays
    // in force.
    if (depth_.Poll()) core_.SetDepth(depth_.value);
    if (rate_.Poll()) core_.lfo.SetRate(rate_.value);
    if (feedback_.Poll()) core_.SetFeedback(feedback_.value);
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      const float d = NextDenormalOffset();
      // The two inputs are computed as separate values before the call, so the core can write its
      // results over the same frame.
      core_.Tick(f[0] - d, f[1] - d, dryGain, wetGain, f[0], f[1]);
    }
  }

  void ClearState() override { core_.Clear(); }

 private:
  TsFxFlangerCore core_;
  TsFxKitMix mix_;
  TsFxModParam depth_, rate_, feedback_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxFlanger, CTsFxFlangerRT)
