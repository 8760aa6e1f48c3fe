// "Compressor": stereo-linked gain computer with a ratio curve and an output gain. The data object
// runs on the user-interface thread; the processor's ApplyParameter and Render on the audio
// thread (see effects/base/TsFxEffect.h).
#include <cmath>

#include "effects/base/TsFxDynamics.h"
#include "effects/base/TsFxEffect.h"

namespace {

// Tracks one gain state for both channels, shapes it with the ratio curve and scales each frame by
// the result and the output gain. The shared base handles the first three parameters and this
// class the ratio and output gain. Render works on local copies, since parameters change only
// between blocks, and writes the gain state back for the next one.
const TsFxWord kBlock[] = {
    TsFxWord::Float(1.0f),    // reserved lead
    TsFxWord::Float(100.0f),  // reserved (a wet/dry value no parameter reaches)
    TsFxWord::Float(0.0f),    // Threshold
    TsFxWord::Float(20.0f),   // Attack
    TsFxWord::Float(0.5f),    // Release
    TsFxWord::Float(2.0f),    // Ratio
    TsFxWord::Float(0.0f),    // Output Gain
};

// Row order is fixed by the code: ApplyTimes takes rows 0 to 2 as threshold, attack and release.
const TsFxParamSpec kParams[] = {
    {u"Threshold", u"dB", kTsFxKindLinear, kTsFxDisplayFloatSlider, -50, 6, 0.1f, 0,
     u"Adjusts the threshold", 2, kTsFxValueFloat},
    {u"Attack", u"msec", kTsFxKindLinear, kTsFxDisplayFloatSlider, 1, 200, 1, 20,
     u"Adjusts the attack time", 3, kTsFxValueFloat},
    {u"Release", u"sec", kTsFxKindLinear, kTsFxDisplayFloatSlider, 0.2f, 1, 0.01f, 0.5f,
     u"Adjusts the release time", 4, kTsFxValueFloat},
    {u"Ratio", u": 1", kTsFxKindLinear, kTsFxDisplayFloatSlider, 0.2f, 10, 0.1f, 2,
     u"Adjusts the compression ratio", 5, kTsFxValueFloat},
    {u"Output Gain", u"dB", kTsFxKindLinear, kTsFxDisplayFloatSlider, -24, 12, 0.1f, 0,
     u"Adjusts the final output level", 6, kTsFxValueFloat},
};

const TsFxEffectSpec kSpec{u"Compressor",
                           TsFxGuidFromText("{B7AA0CC6-BB52-4852-B634-E5C8E701E0EE}"),
                           0,
                           0,
                           kBlock,
                           kParams,
                           {}};

}  // namespace

class CTsFxCompressor : public TsFxTableData {
 public:
  CTsFxCompressor() : TsFxTableData(kSpec) {}
};

class CTsFxCompressorRT : public TsFxDynamicsProcessor {
 public:
  CTsFxCompressorRT(TsFxData* data, TsFxRTMaster* master, int32_t sampleRate, int32_t blockSize,
                    int* status)
      : TsFxDynamicsProcessor(data, master, sampleRate, blockSize, status, true, 6.0f) {
    Start(true, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    if (ApplyTimes(index)) return;
    switch (index) {
      // The lowest ratio the panel offers: a stored 0 would make the curve's exponent infinite.
      case 3: core_.SetRatio(TsFxClamp(ParamFloat(3), 0.2f, 99.0f)); break;
      case 4: SetOutputGain(ParamFloat(4)); break;
      default: break;
    }
  }

  void Render(float* frames, int32_t frameCount) override {
    const float threshold = core_.threshold;
    const float attack = core_.attackFactor;
    const float release = core_.releaseFactor;
    const float out = outputGain_;
    float gain = core_.gain;
    for (int32_t i = 0; i < frameCount; ++i) {
      float l = frames[2 * i];
      float r = frames[2 * i + 1];
      // Both channels get the gain of the louder one, which keeps the stereo balance.
      const float p = std::fmax(std::fabs(l), std::fabs(r));
      float g = gain;
      bool shaped = true;
      // The level is tested after the gain state, so the state settles near threshold / p. At four
      // times the threshold it nears 0.25; ratio 2 gives the exponent 0.5, an applied gain of 0.5
      // and an output at twice the threshold.
      if (threshold > g * p) {
        g *= release;
        // Recovery stops at 1, so the state never amplifies, and the curve lookup is skipped.
        if (g > 1.0f) {
          gain = 1.0f;
          shaped = false;
        }
      } else {
        // With a 20 ms attack at 44.1 kHz, the state falls to 0.2 of its value in 882 frames.
        g *= attack;
      }
      if (shaped) {
        gain = g;
        const float c = core_.Curve(g);
        l *= c;
        r *= c;
      }
      frames[2 * i] = l * out;
      frames[2 * i + 1] = r * out;
    }
    core_.gain = gain;
  }
};

TSFX_EFFECT_EXPORTS(CTsFxCompressor, CTsFxCompressorRT)
