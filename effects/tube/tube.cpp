// "Tube": one stereo tube stage with gain, bias, compression, presence and output level.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include "effects/kit/TsFxAmp.h"
#include "effects/kit/TsFxKit.h"

namespace {

// The last argument of each kParams entry gives the word that holds its value. Word 0 belongs to
// no parameter, so a fresh block starts at mix 100, gain 2, output 0.4, presence 1, compression 0
// and bias 0.
constexpr TsFxWord kBlock[] = {TsFxF(1.0f), TsFxF(100.0f), TsFxF(2.0f), TsFxF(0.4f),
                               TsFxF(1.0f), TsFxF(0.0f),   TsFxF(0.0f)};

// The position in this table is the index that ApplyParameter switches on, so entries and cases
// have to be reordered together.
constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 0, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Gain", u"", kTsFxKindLinear, 0.25f, 50, 0.25f, 1,
                   u"Adjusts the input gain to the tube model", 2),
    TsFxFloatParam(u"Output Level", u"", kTsFxKindLinear, 0, 1, 0.01f, 0.4f,
                   u"Controls the output volume of the tube model", 3),
    TsFxFloatParam(u"Presence", u"", kTsFxKindLinear, 0, 1, 0.05f, 1,
                   u"Adjusts the high frequency content at the output of the tube", 4),
    TsFxFloatParam(u"Compression", u"", kTsFxKindLinear, 0, 1, 0.01f, 0,
                   u"Controls the amount of compression within the tube stage", 5),
    TsFxFloatParam(u"Bias", u"", kTsFxKindLinear, 0, 1, 0.01f, 0, u"Adjusts the DC bias on the tube",
                   6),
};

// Positions match the destination numbers given to gain_ (1) and level_ (2) in the processor's
// constructor.
const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Gain", u"Output Level"};

constexpr TsFxEffectSpec kSpec = {u"Tube", TsFxGuidFromText("{77760391-F661-4F5D-A539-33B9407E423F}"), 1,
                                  0, kBlock, kParams, kModDests};

class CTsFxTube : public TsFxTableData {
 public:
  CTsFxTube() : TsFxTableData(kSpec) {}
};

// Both channels share one envelope follower but have their own clipper and presence filter, so
// gain and bias move together while the audio stays stereo.
class CTsFxTubeRT : public TsFxProcessor {
 public:
  CTsFxTubeRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    clipL_.Init(rate);
    clipR_.Init(rate);
    follower_.Init(rate);
    for (TsFxTwoPole* r : {&presenceL_, &presenceR_}) {
      r->Init(static_cast<float>(rate));
      r->SetFrequency(20000.0f);
      r->SetRadius(0.2f);
      r->SetRadius(0.5f);
    }
    mix_.Init(master, rate, false);
    // The span comes before the limits: 50 - 0.25 = 49.75.
    gain_.Init(master, 1, 49.75f, 0.25f, 50.0f);
    level_.Init(master, 2, 1.0f, 0.0f, 1.0f);
    Start(true, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      case 1: gain_.SetBase(v); break;
      case 2: level_.SetBase(v); break;
      case 3:
        // The 0 to 1 control maps linearly to 0 to 18000 Hz, so 0.5 gives 9000 Hz.
        presenceL_.SetFrequency(TsFxClamp(v, 0.0f, 1.0f) * 18000.0f);
        presenceR_.SetFrequency(TsFxClamp(v, 0.0f, 1.0f) * 18000.0f);
        // At full presence the filters are bypassed instead of being run at their highest setting.
        presenceOn_ = v < 1.0f;
        break;
      case 4: compression_ = TsFxClamp(v, 0.0f, 1.0f); break;
      case 5:
        bias_ = TsFxClamp(v, 0.0f, 1.0f);
        // Render feeds env * bias into the clippers. This constant is the clipped value of that
        // bias at an envelope of 0.03, and it is subtracted after clipping.
        dcCorrection_ = TsFxSoftClip(bias_ * 0.03f);
        break;
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    mix_.Poll();
    gain_.Poll();
    level_.Poll();
    // These copies hold for the whole block; within it the mix gains can still move from frame to
    // frame.
    const float gain = gain_.value, level = level_.value, comp = compression_, bias = bias_;
    const float dc = dcCorrection_;
    const bool presence = presenceOn_;
    float d = offset_;
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      // The mono average drives the follower. Opposite channels cancel here, so 0.5 and -0.5 count
      // as silence.
      const float m = (f[0] + f[1]) * 0.5f;
      follower_.Follow(follower_.env < (m < 0.0f ? -m : m));
      const float env = follower_.env;
      const float b = env * bias;
      // Compression blends constant gain with gain divided by the envelope. With comp 0.5 and env
      // 0.25 the factor is 0.5 / 0.25 + 0.5 = 2.5 times gain, so env must not be zero.
      const float k = (comp / env + 1.0f - comp) * gain;
      float yL = clipL_.Process(b + k * f[0]) - dc;
      float yR = clipR_.Process(b + k * f[1]) - dc;
      if (presence) {
        // The tiny offset changes sign each frame to keep the recursive filters out of denormals
        // without adding a steady level.
        d = -d;
        yL = presenceL_.Process(yL + d);
        yR = presenceR_.Process(yR + d);
      }
      f[0] = yL * level * wetGain + f[0] * dryGain;
      f[1] = yR * level * wetGain + f[1] * dryGain;
    }
    offset_ = d;
  }

  void ClearState() override {
    clipL_.Clear();
    clipR_.Clear();
    presenceL_.Clear();
    presenceR_.Clear();
    // The envelope returns to its floor and not to zero because Render divides by it.
    follower_.env = TsFxLevelFollower::kFloor;
  }

 private:
  float compression_ = 0.0f, bias_ = 0.0f, dcCorrection_ = 0.0f;
  bool presenceOn_ = false;
  TsFxSoftClipper clipL_, clipR_;
  TsFxLevelFollower follower_;
  TsFxTwoPole presenceL_, presenceR_;
  float offset_ = 3.7252902984619140625e-9f;  // 2^-28
  TsFxKitMix mix_;
  TsFxModParam gain_, level_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxTube, CTsFxTubeRT)
