// "EQ - 4 Band": high shelf, two peaking bands and a low shelf in series on both channels, mixed
// with the dry input. The data object runs on the user-interface thread; the processor's
// ApplyParameter and Render on the audio thread (see effects/base/TsFxEffect.h).
#include "effects/base/TsFxBiquad.h"
#include "effects/base/TsFxEffect.h"

namespace {

// Both channels pass through four filter bands in series, each band working on the output of the
// one before, and the result is mixed with the unfiltered input. ApplyParameter sends gains,
// frequencies and bandwidths to the bands, with the gains going through modulation inputs first.
// Render polls those inputs once per call, runs the block on local copies of the filter sections
// and then stores them back. The Band order ties together the filter types, the modulation inputs
// and the signal path.
constexpr float kMix = 100.0f;

// Word 0 is reserved, so the parameter at position i of kParams is stored in word i + 1.
const TsFxWord kBlock[] = {
    TsFxWord::Float(1.0f),      // reserved lead
    TsFxWord::Float(kMix),      // Wet/Dry Mix
    TsFxWord::Float(0.0f),      // High Gain
    TsFxWord::Float(10000.0f),  // High Frequency
    TsFxWord::Float(0.0f),      // HiMid Gain
    TsFxWord::Float(3000.0f),   // HiMid Frequency
    TsFxWord::Float(2.0f),      // HiMid Bandwidth
    TsFxWord::Float(0.0f),      // LoMid Gain
    TsFxWord::Float(500.0f),    // LoMid Frequency
    TsFxWord::Float(2.0f),      // LoMid Bandwidth
    TsFxWord::Float(0.0f),      // Low Gain
    TsFxWord::Float(100.0f),    // Low Frequency
};

// Fills in what every parameter here shares: linear scale, float slider, float value and a 0 after
// the step. field is the parameter's word index in kBlock.
constexpr TsFxParamSpec Continuous(const char16_t* name, const char16_t* units, float lo, float hi,
                                   float step, const char16_t* description, int32_t field) {
  return TsFxParamSpec{name, units, kTsFxKindLinear, kTsFxDisplayFloatSlider, lo, hi, step, 0.0f,
                       description, field, kTsFxValueFloat};
}

// ApplyParameter switches on the position in this table, so inserting or moving an entry means
// renumbering its cases as well as the field values.
const TsFxParamSpec kParams[] = {
    Continuous(u"Wet/Dry Mix", u"%", 0, 100, 1, u"Adjusts the wet/dry mix", 1),
    Continuous(u"High Gain", u"dB", -24, 15, 0.1f,
               u"Adjusts the boost or cut of the high band filter", 2),
    Continuous(u"High Frequency", u"Hz", 4000, 16000, 1,
               u"Adjusts the corner frequency of the high band filter", 3),
    Continuous(u"HiMid Gain", u"dB", -24, 15, 0.1f,
               u"Adjusts the boost or cut of the high mid band filter", 4),
    Continuous(u"HiMid Frequency", u"Hz", 1000, 8000, 1,
               u"Adjusts the center frequency of the high mid band filter", 5),
    Continuous(u"HiMid Bandwidth", u"oct", 0.01f, 2, 0.01f,
               u"Controls the bandwidth of the high mid band filter, in octaves", 6),
    Continuous(u"LoMid Gain", u"dB", -24, 15, 0.1f,
               u"Adjusts the boost or cut of the low mid band filter", 7),
    Continuous(u"LoMid Frequency", u"Hz", 200, 3000, 1,
               u"Adjusts the center frequency of the low mid band filter", 8),
    Continuous(u"LoMid Bandwidth", u"oct", 0.01f, 2, 0.01f,
               u"Controls the bandwidth of the low mid band filter, in octaves", 9),
    Continuous(u"Low Gain", u"dB", -24, 15, 0.1f,
               u"Adjusts the boost or cut of the low band filter", 10),
    Continuous(u"Low Frequency", u"Hz", 40, 800, 1,
               u"Adjusts the corner frequency of the low band filter", 11),
};

// Must stay in Band order, because the constructor uses the band number as the modulation input
// number.
const char16_t* const kModDests[] = {u"High Gain", u"HiMid Gain", u"LoMid Gain", u"Low Gain"};

const TsFxEffectSpec kSpec{u"EQ - 4 Band",
                           TsFxGuidFromText("{AA5A9081-06F6-4933-AAF1-EF915A6FBCCB}"),
                           1,
                           0,
                           kBlock,
                           kParams,
                           kModDests};

// Bands in signal order.
enum Band { kHigh, kHiMid, kLoMid, kLow, kBandCount };

}  // namespace

class CTsFxQuadtone : public TsFxTableData {
 public:
  CTsFxQuadtone() : TsFxTableData(kSpec) {}
};

class CTsFxQuadtoneRT : public TsFxProcessor {
 public:
  CTsFxQuadtoneRT(TsFxData* data, TsFxRTMaster* master, int32_t sampleRate, int32_t blockSize,
                  int* status)
      : TsFxProcessor(data, master, sampleRate, blockSize, status) {
    // Listed in Band order: the shelves sit at the two ends and the peaking bands between them.
    const int32_t types[kBandCount] = {kTsFxBiquadHighShelf, kTsFxBiquadPeaking,
                                       kTsFxBiquadPeaking, kTsFxBiquadLowShelf};
    for (int b = 0; b < kBandCount; ++b) {
      bands_[b].Init(sampleRate, types[b]);
      // The limits match the range of the gain sliders, and 39 is its width in dB: 15 - (-24).
      gains_[b].Init(master, b, 39.0f, -24.0f, 15.0f);
    }
    Start(true, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: SetLinearMix(v); break;
      // The slider value becomes the base of the band's modulation input, and the value that
      // returns sets the filter. The other three gains work the same way.
      case 1: bands_[kHigh].SetGain(gains_[kHigh].SetBase(v)); break;
      // The clamps on frequency and bandwidth repeat the limits in kParams, so a stored value
      // outside the slider range cannot reach the filter design. A change to either range has to
      // be made in both places.
      case 2: bands_[kHigh].SetFrequency(TsFxClamp(v, 4000.0f, 16000.0f)); break;
      case 3: bands_[kHiMid].SetGain(gains_[kHiMid].SetBase(v)); break;
      case 4: bands_[kHiMid].SetFrequency(TsFxClamp(v, 1000.0f, 8000.0f)); break;
      case 5: bands_[kHiMid].SetBandwidth(TsFxClamp(v, 0.01f, 2.0f)); break;
      case 6: bands_[kLoMid].SetGain(gains_[kLoMid].SetBase(v)); break;
      case 7: bands_[kLoMid].SetFrequency(TsFxClamp(v, 200.0f, 3000.0f)); break;
      case 8: bands_[kLoMid].SetBandwidth(TsFxClamp(v, 0.01f, 2.0f)); break;
      case 9: bands_[kLow].SetGain(gains_[kLow].SetBase(v)); break;
      case 10: bands_[kLow].SetFrequency(TsFxClamp(v, 40.0f, 800.0f)); break;
      default: break;
    }
  }

  void Render(float* frames, int32_t frameCount) override {
    // Gain modulation is read once per call, so a band's gain is constant within a block. SetGain
    // is called just for bands whose Poll returns true.
    for (int b = 0; b < kBandCount; ++b) {
      if (gains_[b].Poll()) bands_[b].SetGain(gains_[b].value);
    }
    // The sections are copied after the gain updates, so the block runs with whatever SetGain has
    // left in them. The copies also carry the filter memory, which is why they have to be written
    // back below.
    TsFxBiquadSection left[kBandCount], right[kBandCount];
    for (int b = 0; b < kBandCount; ++b) {
      left[b] = bands_[b].channel[0];
      right[b] = bands_[b].channel[1];
    }
    const float wet = wetGain, dry = dryGain;
    float offset = denormalOffset;
    for (int32_t i = 0; i < frameCount; ++i) {
      const float l = frames[2 * i] - offset;
      const float r = frames[2 * i + 1] - offset;
      // Flipping the sign each frame makes the offset cancel over every two frames, so it adds no
      // DC while still keeping the filters' feedback from decaying into denormals.
      offset = -offset;
      float yl = l, yr = r;
      // The order is high shelf, high mid, low mid, low shelf, and yl and yr carry the signal from
      // one band to the next.
      for (int b = 0; b < kBandCount; ++b) {
        yl = left[b].Tick(yl);
        yr = right[b].Tick(yr);
      }
      // The dry part uses l and r, which hold the input from before the bands, as frames is
      // overwritten in place.
      frames[2 * i] = wet * yl + dry * l;
      frames[2 * i + 1] = wet * yr + dry * r;
    }
    // Saved so that the alternation continues into the next block even after an odd number of
    // frames.
    denormalOffset = offset;
    // Without this copy the next block would start from outdated filter memory, and the output
    // would jump at the block boundary.
    for (int b = 0; b < kBandCount; ++b) {
      bands_[b].channel[0] = left[b];
      bands_[b].channel[1] = right[b];
    }
  }

  // Clears the bands alone; the modulation inputs keep their values.
  void ClearState() override {
    for (TsFxBiquadBand& band : bands_) band.Clear();
  }

 private:
  // Indexed by Band; within a band, channel 0 is left and channel 1 is right.
  TsFxBiquadBand bands_[kBandCount];
  TsFxModParam gains_[kBandCount];
};

TSFX_EFFECT_EXPORTS(CTsFxQuadtone, CTsFxQuadtoneRT)
