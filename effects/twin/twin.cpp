// "Twin (mono)": a two-stage valve amplifier model with tone stack (treble, mid, bass), presence,
// master volume and pan.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include "effects/kit/TsFxAmp.h"
#include "effects/kit/TsFxKit.h"

namespace {

// The kParams entries refer to words 1 to 10; words 0 and 11 belong to none of them. The starting
// values include volume 4, treble 7, mid 1.5, bass 5 and second stage gain 4.
constexpr TsFxWord kBlock[] = {TsFxF(1.0f), TsFxF(100.0f), TsFxF(4.0f), TsFxF(7.0f),
                               TsFxF(1.5f), TsFxF(5.0f),   TsFxF(4.0f), TsFxF(6.0f),
                               TsFxF(5.0f), TsFxF(0.0f),   TsFxF(0.17f), TsFxF(0.0f)};

// ApplyParameter switches on the position in this table, which is one less than the word number in
// the last argument.
constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 0, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Volume", u"", kTsFxKindLinear, 0, 10, 0.5f, 5,
                   u"Controls the gain of the input tube stage", 2),
    TsFxFloatParam(u"Treble", u"", kTsFxKindLinear, 0, 10, 0.5f, 1,
                   u"Adjusts the high frequency content of the signal", 3),
    TsFxFloatParam(u"Mid", u"", kTsFxKindLinear, 0, 10, 0.1f, 0,
                   u"Adjusts the mid frequency content of the signal", 4),
    TsFxFloatParam(u"Bass", u"", kTsFxKindLinear, 0, 10, 0.1f, 1,
                   u"Adjusts the low frequency content of the signal", 5),
    TsFxFloatParam(u"2nd Stage Gain", u"", kTsFxKindLinear, 0, 10, 0.1f, 1,
                   u"Controls the gain of the 2nd tube stage", 6),
    TsFxFloatParam(u"Presence", u"", kTsFxKindLinear, 0, 10, 0.1f, 1,
                   u"Tailors the high frequency content at the output of the model", 7),
    TsFxFloatParam(u"Master Volume", u"", kTsFxKindLinear, 0, 10, 0.1f, 1,
                   u"Controls the ultimate output level of the model", 8),
    TsFxFloatParam(u"Pan", u"%", kTsFxKindLinear, -100, 100, 1, 0,
                   u"Controls the stereo positioning of the model's signal", 9),
    TsFxFloatParam(u"Compression", u"", kTsFxKindLinear, 0, 1, 0.01f, 0,
                   u"Tailors the amount of tube compression within the model", 10),
};

// One destination, number 1, moves the gains of both stages; Gains adds its value to each knob.
const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Gains 1 & 2", u"Master Volume", u"Pan"};

constexpr TsFxEffectSpec kSpec = {u"Twin (mono)",
                                  TsFxGuidFromText("{6C2D6A15-8142-455E-8A22-D44A7888F62E}"), 1, 0,
                                  kBlock, kParams, kModDests};

constexpr float kOffset = 3.7252902984619140625e-9f;  // 2^-28

// Knob values are held to 0 to 10 before they become factors or filter frequencies.
float Limit(float v) { return TsFxClamp(v, 0.0f, 10.0f); }

class CTsFxTwin : public TsFxTableData {
 public:
  CTsFxTwin() : TsFxTableData(kSpec) {}
};

// The input is summed to mono, clipped, compressed by its own envelope, split into a treble path
// and a mid path, clipped again, filtered for presence and then panned. The dry signal stays
// stereo.
class CTsFxTwinRT : public TsFxProcessor {
 public:
  CTsFxTwinRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    clip1_.Init(rate);
    clip2_.Init(rate);
    follower_.Init(rate);
    for (TsFxTwoPole* r : {&mid_, &presence_}) {
      r->Init(static_cast<float>(rate));
      r->SetFrequency(20000.0f);
      r->SetRadius(0.2f);
    }
    mid_.SetRadius(0.62f);
    presence_.SetRadius(0.5f);
    lowpass_.Init(static_cast<float>(rate));
    pan_.SetPan(0.0f);
    mix_.Init(master, rate, false);
    gain_.Init(master, 1, 10.0f, 0.0f, 10.0f);
    master_.Init(master, 2, 1.0f, 0.0f, 1.0f);
    panParam_.Init(master, 3, 2.0f, -1.0f, 1.0f);
    // No parameter sets the base of gain_, so its value carries modulation alone and the two knobs
    // are kept in volume_ and secondGain_.
    gain_.SetBase(0.0f);
    Start(true, status);
  }

 protected:
  // Called when either knob or the shared modulation changes, since both stage gains depend on
  // gain_.
  void Gains() {
    // The clamp has to come before the squaring: volume 2 with modulation -5 gives -3, which
    // becomes 0 and not a gain from 9.
    const float a = TsFxClamp(gain_.value + volume_, 0.0f, 10.0f);
    const float b = TsFxClamp(gain_.value + secondGain_, 0.0f, 10.0f);
    // The square gives finer control at the low end. Volume 4 gives 16 * 0.1 = 1.6, and a second
    // stage gain of 4 gives 16 * 0.2 = 3.2.
    g1_ = a * a * 0.1f;
    g2_ = b * b * 0.2f;
  }

  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      case 1: volume_ = v; Gains(); break;
      // Treble 10 gives 0.75, so the mid path keeps at least a quarter of the blend in Render. The
      // lowpass cutoff is fixed and gets its value here.
      case 2: treble_ = Limit(v) * 0.075f; lowpass_.Set(7000.0f); break;
      case 3:
        // The mid knob sets both a level and a frequency: 1.5 gives a factor of 0.15 and 3000 Hz.
        midFactor_ = Limit(v) * 0.1f;
        mid_.SetFrequency(Limit(v) * 2000.0f);
        break;
      case 4: bassFactor_ = Limit(v) * 0.1f; break;
      case 5: secondGain_ = v; Gains(); break;
      case 6: presence_.SetFrequency(Limit(v) * 2000.0f); break;
      case 7: {
        // The master level follows a square law, as in Render after modulation: knob 5 gives 0.5,
        // then 0.25.
        const float m = master_.SetBase(v * 0.1f);
        masterFactor_ = m * m;
        break;
      }
      case 8: pan_.SetPan(panParam_.SetBase(v * 0.01f)); break;
      case 9: compression_ = TsFxClamp(v, 0.0f, 1.0f); break;
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    mix_.Poll();
    if (gain_.Poll()) Gains();
    if (master_.Poll()) masterFactor_ = master_.value * master_.value;
    if (panParam_.Poll()) pan_.SetPan(panParam_.value);
    const float g1 = g1_, g2 = g2_, comp = compression_, treble = treble_;
    // Bass and mid merge into one level for the mid path: bass 5 and mid 1.5 give 0.4 + 0.0375 =
    // 0.4375.
    const float tone = 0.8f * bassFactor_ + 0.25f * midFactor_;
    const float out = masterFactor_;
    const float panL = pan_.first, panR = pan_.second;
    float d1 = d1_, d2 = d2_;
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      const float s = clip1_.Process(g1 * (f[0] + f[1]) * 0.5f);
      // The follower listens to the clipped first stage and not to the input, so compression
      // reacts to the level after the volume knob.
      follower_.Follow((s < 0.0f ? -s : s) > follower_.env);
      // With compression 0.17 and an envelope of 0.5 the factor is 0.34 + 0.83 = 1.17; at
      // compression 0 it is 1 whatever the envelope.
      const float h = s * (comp / follower_.env + 1.0f - comp);
      d1 = -d1;
      const float t = mid_.Process(h + d1);
      const float lp = lowpass_.Process(3.0f * h);
      // Subtracting the lowpass output leaves the highs, which are crossfaded against the toned
      // mid path.
      const float u = treble * (3.0f * h - lp) + (1.0f - treble) * t * tone;
      d2 = -d2;
      // The offset goes in after the clipper, directly ahead of the recursive presence filter it
      // is meant for.
      const float p = presence_.Process(clip2_.Process(g2 * u) + d2);
      const float y = p * out;
      f[0] = y * panL * wetGain + f[0] * dryGain;
      f[1] = y * panR * wetGain + f[1] * dryGain;
    }
    // Saving the signs lets the alternation continue across block boundaries.
    d1_ = d1;
    d2_ = d2;
  }

  void ClearState() override {
    // Render divides by the envelope, so it restarts at the floor and not at zero.
    follower_.env = TsFxLevelFollower::kFloor;
    clip1_.Clear();
    clip2_.Clear();
    mid_.Clear();
    presence_.Clear();
    lowpass_.Clear();
  }

 private:
  float g1_ = 0.0f, g2_ = 0.0f, masterFactor_ = 0.0f, compression_ = 0.0f;
  TsFxSoftClipper clip1_, clip2_;
  TsFxLevelFollower follower_;
  TsFxTwoPole mid_;
  TsFxOnePole lowpass_;
  float treble_ = 0.0f, bassFactor_ = 0.0f, midFactor_ = 0.0f;
  TsFxTwoPole presence_;
  float d1_ = kOffset, d2_ = kOffset;
  TsFxSquareLawGains pan_;
  // Knob values are stored unclamped; Gains limits them after adding the modulation.
  float volume_ = 0.0f, secondGain_ = 0.0f;
  TsFxKitMix mix_;
  TsFxModParam gain_, master_, panParam_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxTwin, CTsFxTwinRT)
