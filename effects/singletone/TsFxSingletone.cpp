// "EQ - 1 Band Parametric": one peaking band on both channels, mixed with the dry input. The data
// object runs on the user-interface thread; the processor's ApplyParameter and Render on the
// audio thread (see effects/base/TsFxEffect.h).
#include "effects/base/TsFxBiquad.h"
#include "effects/base/TsFxEffect.h"

namespace {

const TsFxWord kBlock[] = {
    TsFxWord::Float(1.0f),     // reserved lead
    TsFxWord::Float(100.0f),   // Wet/Dry Mix
    TsFxWord::Float(0.0f),     // Gain
    TsFxWord::Float(1000.0f),  // Frequency
    TsFxWord::Float(1.0f),     // Bandwidth
    TsFxWord::Float(0.0f),     // reserved, always 0
};

// Builds a linear float slider row. The 0.0f is the same for all four rows, so the real defaults
// are the ones in kBlock, such as 1000 Hz in field 3.
constexpr TsFxParamSpec Continuous(const char16_t* name, const char16_t* units, float lo, float hi,
                                   float step, const char16_t* description, int32_t field) {
  return TsFxParamSpec{name, units, kTsFxKindLinear, kTsFxDisplayFloatSlider, lo, hi, step, 0.0f,
                       description, field, kTsFxValueFloat};
}

const TsFxParamSpec kParams[] = {
    Continuous(u"Wet/Dry Mix", u"%", 0, 100, 1, u"Adjusts the wet/dry mix", 1),
    Continuous(u"Gain", u"dB", -24, 15, 0.1f, u"Adjusts the boost or cut of the filter", 2),
    Continuous(u"Frequency", u"Hz", 40, 16000, 1, u"Adjusts the center frequency of the filter", 3),
    Continuous(u"Bandwidth", u"oct", 0.01f, 2, 0.01f,
               u"Controls the bandwidth of the filter, in octaves", 4),
};

// Wet/Dry Mix is not a destination, so input numbers run one behind the parameter indices: Gain is
// parameter 1 but input 0. The order must match the Init calls in the constructor.
const char16_t* const kModDests[] = {u"Gain", u"Frequency", u"Bandwidth"};

const TsFxEffectSpec kSpec{u"EQ - 1 Band Parametric",
                           TsFxGuidFromText("{58382393-58FE-4511-AE80-5414653F9719}"),
                           1,
                           0,
                           kBlock,
                           kParams,
                           kModDests};

}  // namespace

class CTsFxSingletone : public TsFxTableData {
 public:
  CTsFxSingletone() : TsFxTableData(kSpec) {}
};

class CTsFxSingletoneRT : public TsFxProcessor {
 public:
  CTsFxSingletoneRT(TsFxData* data, TsFxRTMaster* master, int32_t sampleRate, int32_t blockSize,
                    int* status)
      : TsFxProcessor(data, master, sampleRate, blockSize, status) {
    band_.Init(sampleRate, kTsFxBiquadPeaking);
    // The last two numbers repeat the Gain row's limits, and 39 is the distance between them. A
    // change to the row's range has to be made here too.
    gain_.Init(master, 0, 39.0f, -24.0f, 15.0f);
    frequency_.Init(master, 1, 16000.0f, 40.0f, 16000.0f);
    bandwidth_.Init(master, 2, 2.0f, 0.01f, 2.0f);
    // Nothing in this constructor allocates or reports failure, so success is passed
    // unconditionally.
    Start(true, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: SetLinearMix(v); break;
      // The band gets what SetBase returns, not the raw v, as Render later gives it the
      // modulator's value.
      case 1: band_.SetGain(gain_.SetBase(v)); break;
      case 2: band_.SetFrequency(frequency_.SetBase(v)); break;
      case 3: band_.SetBandwidth(bandwidth_.SetBase(v)); break;
      default: break;
    }
  }

  void Render(float* frames, int32_t frameCount) override {
    // These polls must stay ahead of the section copies below. A setter that changed band_.channel
    // after the copy would miss this block and then be overwritten when the copies are stored
    // back.
    if (gain_.Poll()) band_.SetGain(gain_.value);
    if (frequency_.Poll()) band_.SetFrequency(frequency_.value);
    if (bandwidth_.Poll()) band_.SetBandwidth(bandwidth_.value);
    TsFxBiquadSection left = band_.channel[0], right = band_.channel[1];
    // Read once, so the mix is constant within a block and a new setting takes effect from the
    // next one.
    const float wet = wetGain, dry = dryGain;
    float offset = denormalOffset;
    for (int32_t i = 0; i < frameCount; ++i) {
      const float l = frames[2 * i] - offset;
      const float r = frames[2 * i + 1] - offset;
      // The sign flips after each frame, so the offset cancels over two frames. After an odd
      // block, say three frames with -e, +e, -e, the stored value makes the next block go on with
      // +e.
      offset = -offset;
      frames[2 * i] = wet * left.Tick(l) + dry * l;
      frames[2 * i + 1] = wet * right.Tick(r) + dry * r;
    }
    denormalOffset = offset;
    // The sections carry the filter history. Without storing them, the next block would start from
    // the old state and click at the boundary.
    band_.channel[0] = left;
    band_.channel[1] = right;
  }

  void ClearState() override { band_.Clear(); }

 private:
  TsFxBiquadBand band_;
  TsFxModParam gain_;
  TsFxModParam frequency_;
  TsFxModParam bandwidth_;
};

TSFX_EFFECT_EXPORTS(CTsFxSingletone, CTsFxSingletoneRT)
