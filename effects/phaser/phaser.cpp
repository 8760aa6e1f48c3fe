// "Phaser": per channel a chain of 3 to 12 first-order all-pass sections whose common coefficient
// a sine LFO sweeps around 0.5, with feedback; the right sweep follows the LFO, its quadrature or
// its inverse.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include "effects/kit/TsFxKit.h"

namespace {

// Each channel runs through its own chain of all-pass sections, and mixing the result with the dry
// signal creates the moving notches. For each frame Render takes one LFO step, derives a left and
// a right coefficient from it, and feeds each chain its input plus a share of that chain's
// previous output. ApplyParameter and the modulation polls at the start of a block both set the
// sweep width, rate and feedback that Render reads. Section states, last outputs and LFO position
// persist between blocks until ClearState.
const char16_t* const kStages[] = {u"3", u"6", u"9", u"12"};
const char16_t* const kPhases[] = {u"0 degrees", u"90 degrees", u"180 degrees"};

constexpr TsFxWord kBlock[] = {TsFxF(0.1f), TsFxF(50.0f), TsFxF(75.0f), TsFxF(0.4f),
                               TsFxF(50.0f), TsFxI(1),     TsFxI(1)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 50, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Depth", u"%", kTsFxKindLinear, 0, 100, 1, 50,
                   u"Controls the amount of LFO modulation of the phase effect", 2),
    TsFxFloatParam(u"Rate", u"Hz", kTsFxKindLogarithmic, 0, 20, 0.01f, 0.4f,
                   u"Adjusts the rate of the modulating LFO", 3),
    TsFxFloatParam(u"Feedback", u"%", kTsFxKindLinear, -99, 99, 1, -30,
                   u"Controls the amount of recirculation in the effect", 4),
    TsFxListParam(u"Stages", 3, 1, u"Selects the number of phase-shift stages", 5, kStages),
    TsFxListParam(u"LFO L/R Phase", 2, 1,
                  u"Selects the phase relationship between the left and right modulating LFOs", 6,
                  kPhases),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Depth", u"Rate", u"Feedback"};

constexpr TsFxEffectSpec kSpec = {u"Phaser", TsFxGuidFromText("{CE0273CF-C7F9-4073-8F71-42B1AD62F5FC}"),
                                  1, 0, kBlock, kParams, kModDests};

// 4 and 5 are the kParams positions of the two list parameters, Stages and LFO L/R Phase.
constexpr TsFxItemMap kItemMaps[] = {{4, TsFxItemRule::kFirst}, {5, TsFxItemRule::kFirst}};

// Must cover the largest Stages item: item 3 gives 3 x 3 + 3 = 12 sections.
constexpr int kMaxSections = 12;

struct Section {
  float coefficient = 0.0f;
  float state = 0.0f;
};

class CTsFxPhaser : public TsFxKitData {
 public:
  CTsFxPhaser() : TsFxKitData(kSpec, kItemMaps) {}
};

class CTsFxPhaserRT : public TsFxProcessor {
 public:
  CTsFxPhaserRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    lfo_.Init(rate > 0 ? rate : 1);
    mix_.Init(master, rate, true);
    // The input numbers 1 to 3 follow the order of kModDests, with the mix as input 0.
    depth_.Init(master, 1, 1.0f, 0.0f, 1.0f);
    rate_.Init(master, 2, 20.0f, 0.0f, 20.0f);
    feedback_.Init(master, 3, 1.0f, -0.99f, 0.99f);
    Start(true, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      // Depth is halved because the sweep is centred on 0.5: 75 % gives 0.375, so the coefficient
      // moves between 0.125 and 0.875. Full depth spans 0 to 1; the clamp keeps the base depth
      // from going beyond that.
      case 1: half_ = depth_.SetBase(TsFxClamp(v, 0.0f, 100.0f) * 0.01f) * 0.5f; break;
      case 2: lfo_.SetRate(rate_.SetBase(v)); break;
      case 3: feedbackGain_ = feedback_.SetBase(v * 0.01f); break;
      case 4: {
        const int32_t n = ParamInt(4);
        // Items 0 to 3 become 3, 6, 9 and 12 sections; out-of-range items go to the nearest end,
        // so Chain never runs past the arrays.
        stages_ = n < 0 ? 3 : (n > 3 ? 3 : n) * 3 + 3;
        break;
      }
      case 5: {
        const int32_t m = ParamInt(5);
        mode_ = m < 0 ? 0 : (m > 2 ? 2 : m);
        break;
      }
      default: break;
    }
  }

  // Sends one sample through n sections, entering at section n - 1 and leaving at section 0. Each
  // section computes (z^-1 - a) / (1 - a z^-1), which changes phase but not level for a steady a
  // below 1. With a = 0.5 and an empty state, an input of 1 gives -0.5, and a following 0 gives
  // 0.75.
  static float Chain(Section* sections, int32_t n, float a, float x) {
    for (int32_t k = n - 1; k >= 0; --k) {
      Section& s = sections[k];
      s.coefficient = a;
      const float u = x + a * s.state;
      const float y = s.state - a * u;
      // Stored after y is computed, because y needs the state from the previous frame.
      s.state = u;
      x = y;
    }
    return x;
  }

  void Render(float* frames, int32_t count) override {
    mix_.Poll();
    if (depth_.Poll()) half_ = depth_.value * 0.5f;
    if (rate_.Poll()) lfo_.SetRate(rate_.value);
    if (feedback_.Poll()) feedbackGain_ = feedback_.value;
    const float h = half_, g = feedbackGain_;
    const int32_t n = stages_, mode = mode_;
    float lastL = lastL_, lastR = lastR_;
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      // The same small offset is taken from both channels, and the dry path uses the offset
      // samples too.
      const float d = NextDenormalOffset();
      const float l = f[0] - d;
      const float r = f[1] - d;
      const float s = static_cast<float>(lfo_.Next());
      const float c = static_cast<float>(lfo_.c);
      const float w = s * h;
      // The right sweep follows the left, the quadrature output c, or the inverse. With s = 1 and
      // h = 0.375, mode 2 puts the left coefficient at 0.875 and the right at 0.125.
      const float v = mode == 0 ? w : (mode == 1 ? c * h : -w);
      // Feedback takes the chain output of the previous frame, before the wet gain, so the mix
      // setting does not alter the recirculation.
      lastL = Chain(left_, n, w + 0.5f, l + g * lastL);
      lastR = Chain(right_, n, v + 0.5f, r + g * lastR);
      f[0] = wetGain * lastL + dryGain * l;
      f[1] = wetGain * lastR + dryGain * r;
    }
    lastL_ = lastL;
    lastR_ = lastR;
  }

  // All twelve sections are cleared, not just the selected ones, so a later increase in stages
  // finds no old signal. Coefficients need no reset because Chain writes them before use.
  void ClearState() override {
    lfo_.Reset();
    for (int k = 0; k < kMaxSections; ++k) left_[k].state = right_[k].state = 0.0f;
    lastL_ = lastR_ = 0.0f;
  }

 private:
  TsFxQuadratureSine lfo_;
  Section left_[kMaxSections];
  Section right_[kMaxSections];
  int32_t stages_ = 6;
  int32_t mode_ = 0;
  float half_ = 0.0f;
  float feedbackGain_ = 0.0f;
  float lastL_ = 0.0f, lastR_ = 0.0f;
  TsFxKitMix mix_;
  TsFxModParam depth_, rate_, feedback_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxPhaser, CTsFxPhaserRT)
