// "Ring Modulator": both channels multiplied by a sine carrier whose frequency can follow an
// envelope of the input.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include "effects/kit/TsFxKit.h"

namespace {

// Follows the level of the averaged input with a multiplicative envelope, turns it into a carrier
// frequency and blends the product with the dry signal. ApplyParameter sets base values; Render
// polls the modulation inputs once per block, then for each frame runs envelope, frequency,
// carrier and mix in that order. Envelope and carrier phase carry on from block to block until
// ClearState.
constexpr TsFxWord kBlock[] = {TsFxF(1.0f), TsFxF(100.0f), TsFxF(125.0f), TsFxF(0.0f),
                               TsFxF(0.0f)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 0, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Frequency", u"Hz", kTsFxKindLogarithmic, 0, 5000, 1, 125,
                   u"Adjusts the initial frequency of the modulation oscillator", 2),
    TsFxFloatParam(u"Envelope follower", u"X", kTsFxKindLinear, -10, 10, 0.1f, 0,
                   u"Sets the depth of envelope follower modulation of the oscillator frequency", 3),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Frequency", u"Envelope Amount"};

constexpr TsFxEffectSpec kSpec = {u"Ring Modulator",
                                  TsFxGuidFromText("{1CF14A51-33F6-4AFB-88CC-7F326F56EC9A}"), 1, 0,
                                  kBlock, kParams, kModDests};

// Factors per frame: the envelope doubles in about 78 frames on attack and halves in about 69,300
// on release, near 1.6 s at 44.1 kHz.
constexpr float kAttack = 1.009f;
constexpr float kRelease = 0.99999f;
// The envelope grows only by multiplication, so it could never rise again from zero.
constexpr float kFloor = 0.03f;

class CTsFxBellmixer : public TsFxTableData {
 public:
  CTsFxBellmixer() : TsFxTableData(kSpec) {}
};

class CTsFxBellmixerRT : public TsFxProcessor {
 public:
  CTsFxBellmixerRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    carrier_.Init(rate > 0 ? rate : 1);
    mix_.Init(master, rate, false);
    frequency_.Init(master, 1, 5000.0f, 0.0f, 5000.0f);
    amount_.Init(master, 2, 10.0f, -10.0f, 10.0f);
    // Comes last because it sets the base values, which the Init calls above would reset to zero.
    Start(true, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      case 1: frequency_.SetBase(v); break;
      case 2: amount_.SetBase(v); break;
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    mix_.Poll();
    frequency_.Poll();
    amount_.Poll();
    const float base = frequency_.value, amount = amount_.value;
    // Frequencies above 0.46 of the sample rate are mirrored back, which keeps them below half the
    // rate. At 44.1 kHz the limit is 20,286 Hz and 25,000 Hz becomes 40,572 - 25,000 = 15,572 Hz.
    const float limit = 0.46f * static_cast<float>(sampleRate);
    const float fold = 0.92f * static_cast<float>(sampleRate);
    float env = envelope_;
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      const float m = (f[0] + f[1]) * 0.5f;
      if ((m < 0.0f ? -m : m) > env) {
        env *= kAttack;
      } else {
        env *= kRelease;
        if (env < kFloor) env = kFloor;
      }
      float hz = (amount * env + 1.0f) * base;
      if (hz > limit) hz = fold - hz;
      // A negative amount or the mirroring can give a negative frequency: base 125, amount -10 and
      // envelope 0.5 give -500, used as 500 Hz.
      if (hz < 0.0f) hz = -hz;
      carrier_.SetRate(hz);
      const float s = static_cast<float>(carrier_.Next());
      f[0] = wetGain * (f[0] * s) + dryGain * f[0];
      f[1] = wetGain * (f[1] * s) + dryGain * f[1];
    }
    envelope_ = env;
  }

  void ClearState() override {
    carrier_.Reset();
    envelope_ = kFloor;
  }

 private:
  float envelope_ = kFloor;
  TsFxQuadratureSine carrier_;
  TsFxKitMix mix_;
  TsFxModParam frequency_, amount_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxBellmixer, CTsFxBellmixerRT)
