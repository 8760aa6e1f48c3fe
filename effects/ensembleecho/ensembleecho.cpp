// "Chorus / Delay (mono)": the mono sum runs through one delay line of up to a second swept by a
// triangle LFO; the delayed signal is panned (optionally swept by the LFO) over the dry input.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include "effects/kit/TsFxKit.h"

namespace {

// Averages the two input channels, sends the result through one delay line whose length follows an
// LFO, and spreads the delayed sample over both outputs by a pair of pan gains. ApplyParameter
// converts the parameter values to frames, gains and LFO settings, and Render polls the modulated
// ones once per call before its frame loop. Within a frame the LFO moves first, then the delay is
// set, then the line ticks, and the pan may follow the same LFO value. The dry part stays in
// stereo.
constexpr TsFxWord kBlock[] = {TsFxF(0.1f),  TsFxF(50.0f), TsFxF(250.0f), TsFxF(10.0f),
                               TsFxF(1.0f),  TsFxF(20.0f), TsFxF(0.0f),   TsFxF(0.0f)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 50, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Initial Delay", u"ms", kTsFxKindLinear, 10, 1000, 1, 250,
                   u"Adjusts the initial delay time of the effect signal", 2),
    TsFxFloatParam(u"Modulation Depth", u"%", kTsFxKindLinear, 0, 100, 1, 12,
                   u"Adjusts the amount of LFO modulation of the delay time", 3),
    TsFxFloatParam(u"Modulation Rate", u"Hz", kTsFxKindLogarithmic, 0, 15, 0.1f, 2,
                   u"Adjusts the rate of the modulating LFO", 4),
    TsFxFloatParam(u"Feedback", u"%", kTsFxKindLinear, -99, 99, 1, 0,
                   u"Controls the amount of recirculation in the effect", 5),
    TsFxFloatParam(u"Pan", u"%", kTsFxKindLinear, -100, 100, 1, 0,
                   u"Adjusts the stereo position of the delayed signal", 6),
    TsFxFloatParam(u"LFO -> Pan", u"%", kTsFxKindLinear, 0, 100, 1, 0,
                   u"Adjusts the amount of LFO modulation of the pan position of the delayed signal",
                   7),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Rate", u"Feedback", u"Pan"};

constexpr TsFxEffectSpec kSpec = {u"Chorus / Delay (mono)",
                                  TsFxGuidFromText("{73BAB74B-ADBE-4CFD-85D7-A82DF9F18117}"), 1, 0,
                                  kBlock, kParams, kModDests};

class CTsFxEnsembleecho : public TsFxTableData {
 public:
  CTsFxEnsembleecho() : TsFxTableData(kSpec) {}
};

class CTsFxEnsembleechoRT : public TsFxProcessor {
 public:
  CTsFxEnsembleechoRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block,
                      int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    // The longest delay in use is 1000 ms plus a 10 ms sweep. At 48 kHz that is 48480 frames, and
    // this asks for about 48532.
    const bool ok =
        rate > 0 && line_.Allocate(static_cast<int32_t>(static_cast<double>(rate) * 1.011 + 4.0));
    // Gives the LFO a usable rate even when the real one is zero or negative; ok is already false
    // in that case.
    lfo_.Init(rate > 0 ? rate : 1);
    baseDelay_ = 0.01f * static_cast<float>(rate);
    depth_ = 0.005f * static_cast<float>(rate);
    pan_.SetPan(0.0f);
    mix_.Init(master, rate, true);
    // The bounds match the scaled parameter ranges: 0 to 15 Hz here, then -0.99 to 0.99 for
    // feedback and -1 to 1 for pan. The second argument is the position in kModDests.
    rate_.Init(master, 1, 15.0f, 0.0f, 15.0f);
    feedback_.Init(master, 2, 1.0f, -0.99f, 0.99f);
    panParam_.Init(master, 3, 2.0f, -1.0f, 1.0f);
    Start(ok, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    const float sr = static_cast<float>(sampleRate);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      case 1: baseDelay_ = TsFxClamp(v, 10.0f, 1000.0f) * sr * 0.001f; break;
      // Full depth is 0.01 s. With the 10 ms minimum above, an LFO value of -1 brings the delay
      // down to zero but not below it. A depth of 10 % at 48 kHz is 48 frames.
      case 2: depth_ = TsFxClamp(v, 0.0f, 100.0f) * sr * 0.0001f; break;
      case 3: lfo_.SetRate(rate_.SetBase(v)); break;
      case 4: line_.SetFeedback(feedback_.SetBase(v * 0.01f)); break;
      // Uses the LFO's current value, so a new pan setting takes effect without moving the LFO.
      case 5: panParam_.SetBase(v * 0.01f); Pan(lfo_.value); break;
      case 6:
        lfoToPan_ = TsFxClamp(ParamFloat(6), 0.0f, 100.0f) * 0.01f;
        Pan(lfo_.value);
        break;
      default: break;
    }
  }

  // The sum can leave the pan range, hence the clamp: an amount of 0.5, an LFO value of 1 and a
  // pan of 0.8 give 1.3, held at 1.
  void Pan(float lfo) { pan_.SetPan(TsFxClamp(lfoToPan_ * lfo + panParam_.value, -1.0f, 1.0f)); }

  void Render(float* frames, int32_t count) override {
    mix_.Poll();
    if (rate_.Poll()) lfo_.SetRate(rate_.value);
    if (feedback_.Poll()) line_.SetFeedback(feedback_.value);
    // Poll must stay on the left of the test so that it runs even while the LFO drives the pan. In
    // that case the frame loop picks up the new value through Pan.
    if (panParam_.Poll() && lfoToPan_ == 0.0f) pan_.SetPan(panParam_.value);
    const float base = baseDelay_, depth = depth_, amount = lfoToPan_;
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      const float d = NextDenormalOffset();
      const float l = f[0] - d;
      const float r = f[1] - d;
      const float v = lfo_.Next();
      line_.SetDelay(base + v * depth);
      const float y = line_.Tick((l + r) * 0.5f);
      // Has to come before the output lines, which read the gains it sets.
      if (amount != 0.0f) Pan(v);
      f[0] = wetGain * pan_.first * y + dryGain * l;
      f[1] = wetGain * pan_.second * y + dryGain * r;
    }
  }

  void ClearState() override {
    line_.Clear();
    lfo_.Reset();
  }

 private:
  TsFxDelayLine line_;
  TsFxTriangleLfo lfo_;
  float baseDelay_ = 0.0f, depth_ = 0.0f;
  TsFxSquareLawGains pan_;
  float lfoToPan_ = 0.0f;
  TsFxKitMix mix_;
  TsFxModParam rate_, feedback_, panParam_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxEnsembleecho, CTsFxEnsembleechoRT)
