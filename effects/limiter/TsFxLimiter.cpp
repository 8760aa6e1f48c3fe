// "Limiter": stereo-linked gain state applied directly, with an attack that speeds up in three
// fixed steps as the overshoot grows, and an output gain. The data object runs on the
// user-interface thread; the processor's ApplyParameter and Render on the audio thread (see
// effects/base/TsFxEffect.h).
#include <cmath>

#include "effects/base/TsFxDynamics.h"
#include "effects/base/TsFxEffect.h"

namespace {

const TsFxWord kBlock[] = {
    TsFxWord::Float(1.0f),    // reserved lead
    TsFxWord::Float(100.0f),  // reserved
    TsFxWord::Float(0.0f),    // Threshold
    TsFxWord::Float(20.0f),   // Attack
    TsFxWord::Float(0.5f),    // Release
    TsFxWord::Float(0.0f),    // Output Gain
};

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

class CTsFxLimiterRT : public TsFxProcessor {
 public:
  CTsFxLimiterRT(TsFxData* data, TsFxRTMaster* master, int32_t sampleRate, int32_t blockSize,
                 int* status)
      : TsFxProcessor(data, master, sampleRate, blockSize, status) {
    core_.Init(static_cast<float>(sampleRate), false);
    Start(true, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: core_.SetThreshold(TsFxClamp(v, -50.0f, 24.0f)); break;
      case 1: core_.SetAttack(TsFxClamp(v * 0.001f, 0.0f, 1.0f)); break;
      case 2: core_.SetRelease(TsFxClamp(v, 0.0f, 1.0f)); break;
      case 3:
        outputGain_ = static_cast<float>(
            std::pow(10.0, static_cast<double>(TsFxClamp(v, -24.0f, 12.0f)) * 0.05));
        break;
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
      const float p = std::fmax(std::fabs(l), std::fabs(r));
      if (!(gain == 1.0f && p < threshold)) {
        float g = gain;
        if (threshold > g * p) {
          g *= release;
          if (g > 1.0f) g = 1.0f;
        } else {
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
      frames[2 * i] = l * out;
      frames[2 * i + 1] = r * out;
    }
    core_.gain = gain;
  }

  void ClearState() override { core_.gain = 1.0f; }

 private:
  TsFxDynamicsCore core_;
  float outputGain_ = 1.0f;
};

TSFX_EFFECT_EXPORTS(CTsFxLimiter, CTsFxLimiterRT)
