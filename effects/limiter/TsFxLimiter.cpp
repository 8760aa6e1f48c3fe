// "Limiter": stereo-linked gain state applied directly, with an attack that speeds up in three
// fixed steps as the overshoot grows, and an output gain. The data object runs on the
// user-interface thread; the processor's ApplyParameter and Render on the audio thread (see
// effects/base/TsFxEffect.h).
#include <cmath>

#include "effects/base/TsFxDynamics.h"
#include "effects/base/TsFxEffect.h"

namespace {

// One gain, shared by both channels, is lowered while the scaled peak is at or above the threshold
// and raised back towards 1 while it is below. Render updates that gain frame by frame and applies
// it to the same frame, so there is no look-ahead. The thresholds and the attack and release
// factors live in core_, which ApplyTimes and the base class maintain. The gain is also kept there
// between blocks, so limiting carries on across Render calls.
const TsFxWord kBlock[] = {
    TsFxWord::Float(1.0f),    // reserved lead
    TsFxWord::Float(100.0f),  // reserved
    TsFxWord::Float(0.0f),    // Threshold
    TsFxWord::Float(20.0f),   // Attack
    TsFxWord::Float(0.5f),    // Release
    TsFxWord::Float(0.0f),    // Output Gain
};

// The field numbers start at 2 because words 0 and 1 of kBlock are reserved.
const TsFxParamSpec kParams[] = {
    {u"Threshold", u"dB", kTsFxKindLinear, kTsFxDisplayFloatSlider, -50, 20, 0.1f, 0,
     u"Adjusts the threshold", 2, kTsFxValueFloat},
    {u"Attack", u"msec", kTsFxKindLinear, kTsFxDisplayFloatSlider, 1, 200, 1, 20,
     u"Adjusts the attack time", 3, kTsFxValueFloat},
    {u"Release", u"sec", kTsFxKindLinear, kTsFxDisplayFloatSlider, 0.2f, 1, 0.01f, 0.5f,
     u"Adjusts the release time", 4, kTsFxValueFloat},
    {u"Output Gain", u"dB", kTsFxKindLinear, kTsFxDisplayFloatSlider, -24, 12, 0.1f, 0,
     u"Adjusts the final output level", 5, kTsFxValueFloat},
};

const TsFxEffectSpec kSpec{u"Limiter",
                           TsFxGuidFromText("{C0AB0AE3-46B7-49F6-A4F6-BE73C8254350}"),
                           0,
                           0,
                           kBlock,
                           kParams,
                           {}};

}  // namespace

class CTsFxLimiter : public TsFxTableData {
 public:
  CTsFxLimiter() : TsFxTableData(kSpec) {}
};

class CTsFxLimiterRT : public TsFxDynamicsProcessor {
 public:
  CTsFxLimiterRT(TsFxData* data, TsFxRTMaster* master, int32_t sampleRate, int32_t blockSize,
                 int* status)
      : TsFxDynamicsProcessor(data, master, sampleRate, blockSize, status, false, 24.0f) {
    Start(true, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    // The base class gets first refusal on each index; a true result means it has dealt with the
    // parameter, and index 3 is the one handled here.
    if (ApplyTimes(index)) return;
    switch (index) {
      case 3: SetOutputGain(ParamFloat(3)); break;
      default: break;
    }
  }

  void Render(float* frames, int32_t frameCount) override {
    const float threshold = core_.threshold, threshold2 = core_.threshold2;
    const float threshold3 = core_.threshold3, threshold4 = core_.threshold4;
    const float attack = core_.attackFactor, release = core_.releaseFactor;
    const float out = outputGain_;
    float gain = core_.gain;
    for (int32_t i = 0; i < frameCount; ++i) {
      float l = frames[2 * i];
      float r = frames[2 * i + 1];
      // Taking the louder channel gives both sides the same gain, so the stereo image does not
      // shift while limiting.
      const float p = std::fmax(std::fabs(l), std::fabs(r));
      // At unity gain and below the threshold there is nothing to change, so the frame skips the
      // gain update.
      if (!(gain == 1.0f && p < threshold)) {
        float g = gain;
        // The test uses the peak after the current gain, so release can begin while the input
        // itself is still above the threshold. The cap at 1 keeps recovery from turning into a
        // boost.
        if (threshold > g * p) {
          g *= release;
          if (g > 1.0f) g = 1.0f;
        } else {
          // The tests rely on the thresholds rising in order. Each frame takes one step: a peak
          // that stays at or above threshold4 brings a gain of 1 to 0.45, then to 0.2025. A value
          // equal to the threshold counts as overshoot.
          const float q = g * p;
          if (q < threshold2) {
            g *= attack;
          } else if (q < threshold3) {
            g *= 0.92f;
          } else if (q < threshold4) {
            g *= 0.72f;
          } else {
            g *= 0.45f;
          }
        }
        gain = g;
        l *= g;
        r *= g;
      }
      // Output gain is applied to every frame, including those that skipped limiting, and stays
      // out of the level detection.
      frames[2 * i] = l * out;
      frames[2 * i + 1] = r * out;
    }
    core_.gain = gain;
  }
};

TSFX_EFFECT_EXPORTS(CTsFxLimiter, CTsFxLimiterRT)
