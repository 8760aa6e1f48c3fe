// "KT77-ulator": an early sampler's artefacts. At a fixed period the input is captured and held
// for a few frames (the staircase of crude pitch shifting), then optionally reduced to a few bits.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include "effects/kit/TsFxKit.h"

namespace {

const char16_t* const kResolutions[] = {u"1 bit",  u"2 bits",  u"3 bits",  u"4 bits",
                                        u"5 bits", u"6 bits",  u"7 bits",  u"8 bits",
                                        u"10 bits", u"12 bits", u"High Resolution"};
constexpr int32_t kBits[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 32};

constexpr TsFxWord kBlock[] = {TsFxF(1.0f), TsFxF(100.0f), TsFxF(50.0f), TsFxF(50.0f), TsFxI(10)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 0, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Frequency", u"", kTsFxKindLinear, 0, 100, 1, 0,
                   u"Adjusts the frequency of the KT77 pitch shift effect", 2),
    TsFxFloatParam(u"Depth", u"%", kTsFxKindLinear, 0, 100, 1, 0,
                   u"Adjusts the depth of the KT77 pitch shift effect", 3),
    TsFxListParam(u"Resolution", 10, 10, u"Selects the amount of lo-fi decimation of the signal", 4,
                  kResolutions),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Frequency", u"Depth"};

constexpr TsFxEffectSpec kSpec = {u"KT77-ulator",
                                  TsFxGuidFromText("{7BF18B2C-A8B5-4ED9-8FEA-A19BDC6C7301}"), 1, 0,
                                  kBlock, kParams, kModDests};

constexpr TsFxItemMap kItemMaps[] = {{3, TsFxItemRule::kClamp}};

// The single-precision constant just below 1/3.
constexpr float kThird = 0.3333333f;

// (trunc(v x 32768) AND mask) x 2^-15; the product is held to the int32 range before truncation.
float Quantise(float v, int32_t mask) {
  float x = v * 32768.0f;
  if (!(x > -2147483648.0f)) x = -2147483648.0f;  // also a NaN
  if (x > 2147483520.0f) x = 2147483520.0f;        // the largest float below 2^31
  return static_cast<float>(static_cast<int32_t>(x) & mask) * 3.0517578125e-5f;
}

class CTsFxKT77 : public TsFxKitData {
 public:
  CTsFxKT77() : TsFxKitData(kSpec, kItemMaps) {}
};

class CTsFxKT77RT : public TsFxProcessor {
 public:
  CTsFxKT77RT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    mix_.Init(master, rate, false);
    frequency_.Init(master, 1, 100.0f, 0.0f, 100.0f);
    depth_.Init(master, 2, 100.0f, 0.0f, 100.0f);
    Start(true, status);
  }

 protected:
  void Period() { period_ = 36 - static_cast<int32_t>(frequency_.value * kThird); }
  void Hold() { hold_ = static_cast<int32_t>(depth_.value * 0.1f); }

  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      case 1: frequency_.SetBase(v); Period(); break;
      case 2: depth_.SetBase(v); Hold(); break;
      case 3: {
        const int32_t item = ParamInt(3);
        bits_ = kBits[item < 0 ? 0 : (item > 10 ? 10 : item)];
        if (bits_ < 16) mask_ = -(int32_t{1} << (16 - bits_));
        break;
      }
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    mix_.Poll();
    if (frequency_.Poll()) Period();
    if (depth_.Poll()) Hold();
    const bool quantise = bits_ <= 12;
    const int32_t mask = mask_;
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      if (--periodCounter_ <= 0) {
        holdCounter_ = hold_;
        periodCounter_ = period_;
        heldL_ = f[0];
        heldR_ = f[1];
      }
      float l = f[0];
      float r = f[1];
      if (holdCounter_ > 0) {
        l = heldL_;
        r = heldR_;
        --holdCounter_;  // a counter at 0 stays there: only "above 0" matters
      }
      if (quantise) {
        l = Quantise(l, mask);
        r = Quantise(r, mask);
      }
      f[0] = dryGain * f[0] + wetGain * l;
      f[1] = dryGain * f[1] + wetGain * r;
    }
  }

  void ClearState() override { periodCounter_ = 0; }

 private:
  int32_t period_ = 36;
  int32_t hold_ = 0;
  int32_t periodCounter_ = 0;
  int32_t holdCounter_ = 0;
  float heldL_ = 0.0f, heldR_ = 0.0f;
  int32_t bits_ = 32;
  int32_t mask_ = -1;
  TsFxKitMix mix_;
  TsFxModParam frequency_, depth_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxKT77, CTsFxKT77RT)
