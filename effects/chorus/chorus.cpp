// "Chorus": each channel through its own 10-50 ms delay line; one LFO (triangle or sine) sweeps
// the two delays in opposite directions.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include "effects/kit/TsFxKit.h"

namespace {

// Delays each channel by a base time plus or minus a shared LFO offset and mixes the result with
// the dry input. ApplyParameter converts the stored values to samples, gains and rates; Render
// refreshes the modulated ones once per block, then moves both delays on every frame. The delay
// lines and oscillators hold their own copies of feedback and rate, so a new value has to go
// through SetFeedback or SetRate to be heard. The lines must be allocated before Start lets
// Process run.
const char16_t* const kWaveforms[] = {u"Triangle", u"Sine"};

constexpr TsFxWord kBlock[] = {TsFxF(0.1f), TsFxF(50.0f), TsFxF(15.0f), TsFxF(12.0f),
                               TsFxF(1.0f), TsFxF(0.0f),  TsFxI(0)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 50, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Initial Delay", u"ms", kTsFxKindLinear, 10, 50, 1, 15,
                   u"Adjusts the initial delay time of the effect signal", 2),
    TsFxFloatParam(u"Modulation Depth", u"%", kTsFxKindLinear, 0, 100, 1, 12,
                   u"Controls the amount of LFO modulation of the delay time", 3),
    TsFxFloatParam(u"Modulation Rate", u"Hz", kTsFxKindLogarithmic, 0, 15, 0.1f, 2,
                   u"Adjusts the rate of the modulating LFO", 4),
    TsFxFloatParam(u"Feedback", u"%", kTsFxKindLinear, -99, 99, 1, 0,
                   u"Controls the amount of recirculation in the effect", 5),
    TsFxListParam(u"LFO Waveform", 1, 0, u"Selects the modulating LFO waveform type", 6, kWaveforms),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Rate", u"Feedback"};

constexpr TsFxEffectSpec kSpec = {u"Chorus", TsFxGuidFromText("{D57861E0-048D-42A7-AFE9-8A0B8C3710D3}"),
                                  1, 0, kBlock, kParams, kModDests};

// Any nonzero item reads "Sine".
constexpr TsFxItemMap kItemMaps[] = {{5, TsFxItemRule::kLast}};

class CTsFxChorus : public TsFxKitData {
 public:
  CTsFxChorus() : TsFxKitData(kSpec, kItemMaps) {}
};

class CTsFxChorusRT : public TsFxProcessor {
 public:
  CTsFxChorusRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    // The longest delay is 50 ms plus a full 10 ms sweep; 61 ms and 4 samples leave headroom. At
    // 44.1 kHz that is 2694 samples against 2646 needed.
    const int32_t max = static_cast<int32_t>(static_cast<double>(rate) * 0.061 + 4.0);
    bool ok = rate > 0 && lineL_.Allocate(max);
    // The earlier result is tested last so that the right line is allocated even when the left one
    // failed.
    ok = rate > 0 && lineR_.Allocate(max) && ok;
    triangle_.Init(rate > 0 ? rate : 1);
    sine_.Init(rate > 0 ? rate : 1);
    baseDelay_ = 0.01f * static_cast<float>(rate);
    depth_ = 0.005f * static_cast<float>(rate);
    mix_.Init(master, rate, true);
    rate_.Init(master, 1, 15.0f, 0.0f, 15.0f);
    // Base plus modulation is held within 0.99 either way, so the recirculation gain stays below
    // 1.
    feedback_.Init(master, 2, 1.0f, -0.99f, 0.99f);
    // A failed allocation gives status 0, and Process then returns before Render can use the
    // lines.
    Start(ok, status);
  }

 protected:
  void SetRate(float hz) {
    const float f = TsFxClamp(hz, 0.0f, 15.0f);
    triangle_.SetRate(f);
    sine_.SetRate(f);
  }
  void SetFeedback(float g) {
    lineL_.SetFeedback(g);
    lineR_.SetFeedback(g);
  }

  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    const float sr = static_cast<float>(sampleRate);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      // Milliseconds to samples, fraction kept: 15 ms at 44.1 kHz is 661.5.
      case 1: baseDelay_ = TsFxClamp(v, 10.0f, 50.0f) * sr * 0.001f; break;
      // Full depth is 10 ms: 12% at 44.1 kHz is 52.92 samples, or 1.2 ms. With the shortest base
      // of 10 ms, full depth can bring a delay down to 0.
      case 2: depth_ = TsFxClamp(v, 0.0f, 100.0f) * sr * 0.0001f; break;
      case 3: SetRate(rate_.SetBase(v)); break;
      case 4: SetFeedback(feedback_.SetBase(v * 0.01f)); break;
      // This field holds an integer word, so it is read with ParamInt and not through v.
      case 5: sineSelected_ = ParamInt(5) != 0; break;
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    mix_.Poll();
    if (rate_.Poll()) SetRate(rate_.value);
    if (feedback_.Poll()) SetFeedback(feedback_.value);
    const float base = baseDelay_, depth = depth_;
    const bool sine = sineSelected_;
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      const float d = NextDenormalOffset();
      const float l = f[0] - d;
      const float r = f[1] - d;
      // Only the selected oscillator advances; the other keeps its phase until it is chosen again.
      const float v = sine ? static_cast<float>(sine_.Next()) : triangle_.Next();
      const float a = v * depth;
      // With base 661.5, depth 52.92 and an LFO value of 1, the left delay is 714.42 and the right
      // 608.58 samples.
      lineL_.SetDelay(base + a);
      lineR_.SetDelay(base - a);
      const float yL = lineL_.Tick(l);
      const float yR = lineR_.Tick(r);
      f[0] = dryGain * l + wetGain * yL;
      f[1] = dryGain * r + wetGain * yR;
    }
  }

  void ClearState() override {
    lineL_.Clear();
    triangle_.Reset();
    sine_.Reset();
    lineR_.Clear();
  }

 private:
  TsFxDelayLine lineL_, lineR_;
  TsFxTriangleLfo triangle_;
  TsFxQuadratureSine sine_;
  bool sineSelected_ = false;
  float baseDelay_ = 0.0f, depth_ = 0.0f;
  TsFxKitMix mix_;
  TsFxModParam rate_, feedback_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxChorus, CTsFxChorusRT)
