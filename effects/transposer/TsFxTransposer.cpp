// "Pitch Shifter (mono)": two crossfaded, swept delay-line taps shift the mono sum of the input;
// part of the result feeds back, a square-law pan places it and a square-law mix blends it with
// the dry signal. The data object runs on the user-interface thread; the processor's
// ApplyParameter and Render on the audio thread (see effects/base/TsFxEffect.h).
#include <cmath>

#include "effects/base/TsFxBlocks.h"
#include "effects/base/TsFxEffect.h"

namespace {

const TsFxWord kBlock[] = {
    TsFxWord::Float(1.0f),   // reserved lead
    TsFxWord::Float(50.0f),  // Wet/Dry Mix
    TsFxWord::Float(0.0f),   // Pitch Shift
    TsFxWord::Float(0.0f),   // Feedback
    TsFxWord::Float(0.0f),   // Pan
};

constexpr TsFxParamSpec Continuous(const char16_t* name, const char16_t* units, float lo, float hi,
                                   float step, const char16_t* description, int32_t field) {
  return TsFxParamSpec{name, units, kTsFxKindLinear, kTsFxDisplayFloatSlider, lo, hi, step, 0.0f,
                       description, field, kTsFxValueFloat};
}

const TsFxParamSpec kParams[] = {
    Continuous(u"Wet/Dry Mix", u"%", 0, 100, 1, u"Adjusts the wet/dry mix", 1),
    Continuous(u"Pitch Shift", u"semi", -36, 24, 0.01f,
               u"Adjusts the pitch of the effected signal", 2),
    Continuous(u"Feedback", u"%", 0, 90, 1, u"Controls the amount of recirculation in the effect",
               3),
    Continuous(u"Pan", u"%", -100, 100, 1,
               u"Controls the stereo position of the pitch shifted signal", 4),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Pitch", u"Feedback", u"Pan"};

const TsFxEffectSpec kSpec{u"Pitch Shifter (mono)",
                           TsFxGuidFromText("{67D391EB-74E4-4A42-B475-630DA02F5F92}"),
                           1,
                           0,
                           kBlock,
                           kParams,
                           kModDests};

constexpr int kWindowSize = 34;

}  // namespace

// One rotating tap: a delay line read at a delay that sweeps linearly with the phase (-1 to 1),
// faded in and out by a half-sine window over the sweep.
struct TsFxPitchVoice {
  TsFxDelayLine line;
  int32_t sampleRate = 0;
  float centre = 0.0f;  // delay at phase 0
  float sweep = 0.0f;   // delay change per unit of phase (negative)
  struct {
    int32_t rate = 0;
    float phaseInc = 0.0f;
    float phase = 0.0f;
    float table[kWindowSize] = {};
  } window;

  // startPhase 0 or 180 (degrees). False when the delay line could not be allocated.
  bool Init(int32_t rate, int32_t startPhase) {
    sampleRate = rate;
    const bool ok = line.Allocate(rate / 8 + 10);
    window.rate = rate;
    for (int i = 0; i < kWindowSize; ++i) {
      window.table[i] = static_cast<float>(std::sin(i * 3.14159265358979323846 / 32.0));
    }
    window.phase = startPhase == 0 ? -1.0f : 0.0f;
    window.phaseInc = 0.0f;
    centre = static_cast<float>(rate / 16 + 5);
    sweep = static_cast<float>(rate / -16);
    return ok;
  }

  float Render(float input) {
    float phase = window.phase + window.phaseInc;
    if (phase >= 1.0f) {
      phase -= 2.0f;
    } else if (phase <= -1.0f) {
      phase += 2.0f;
    }
    window.phase = phase;
    line.SetDelay(sweep * phase + centre);
    const float y = line.Tick(input);
    // The phase stays within [-1, 1], so w lies in [0, 32] and table[i + 1] exists.
    const float w = (phase + 1.0f) * 16.0f;
    int32_t i = static_cast<int32_t>(w);
    if (i < 0) i = 0;
    if (i > kWindowSize - 2) i = kWindowSize - 2;
    const float g = window.table[i] + (w - static_cast<float>(i)) * (window.table[i + 1] - window.table[i]);
    return g * y;
  }
};

// Two voices half a sweep apart.
struct TsFxRotatingTaps {
  TsFxPitchVoice voice[2];

  bool Init(int32_t rate) {
    const bool first = voice[0].Init(rate, 0);
    const bool second = voice[1].Init(rate, 180);
    return first && second;
  }

  // The read taps run at 2^(s/12) times the write speed.
  void SetPitch(float semitones) {
    const double a = (std::pow(2.0, static_cast<double>(semitones) / 12.0) - 1.0) * 8.0;
    for (TsFxPitchVoice& v : voice) {
      v.window.phaseInc = static_cast<float>(2.0 * a / v.sampleRate);
      v.sweep = static_cast<float>(v.sampleRate / -16);
    }
  }

  void Clear() {
    voice[0].line.Clear();
    voice[1].line.Clear();
    voice[0].window.phase = -1.0f;
    voice[1].window.phase = 0.0f;
  }
};

class CTsFxTransposer : public TsFxTableData {
 public:
  CTsFxTransposer() : TsFxTableData(kSpec) {}
};

class CTsFxTransposerRT : public TsFxProcessor {
 public:
  CTsFxTransposerRT(TsFxData* data, TsFxRTMaster* master, int32_t sampleRate, int32_t blockSize,
                    int* status)
      : TsFxProcessor(data, master, sampleRate, blockSize, status) {
    const bool ok = sampleRate > 0 && taps_.Init(sampleRate);
    pan_.SetPan(0.0f);
    mixParam_.Init(master, 0, 1.0f, 0.0f, 1.0f, 0.01f, sampleRate);
    pitch_.Init(master, 1, 24.0f, -36.0f, 24.0f);
    feedback_.Init(master, 2, 1.0f, 0.0f, 0.9f);
    panParam_.Init(master, 3, 2.0f, -1.0f, 1.0f);
    Start(ok, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mixParam_.SetBase(v * 0.01f); break;
      case 1: taps_.SetPitch(pitch_.SetBase(v)); break;
      case 2:
        feedback_.SetBase(v * 0.01f);
        UpdateFeedback();
        break;
      case 3: pan_.SetPan(panParam_.SetBase(v * 0.01f)); break;
      default: break;
    }
  }

  void Render(float* frames, int32_t frameCount) override {
    mixParam_.Poll();
    if (pitch_.Poll()) taps_.SetPitch(pitch_.value);
    if (feedback_.Poll()) UpdateFeedback();
    if (panParam_.Poll()) pan_.SetPan(panParam_.value);

    const float panLeft = pan_.first, panRight = pan_.second;
    const float coefficient = feedbackCoefficient_;
    float last = lastOutput_;
    float offset = denormalOffset;
    for (int32_t i = 0; i < frameCount; ++i) {
      if (mixParam_.ramp.ramping) {
        const float c = mixParam_.Step();
        mix = c;
        dryGain = 1.0f - c * c;
        wetGain = c * (2.0f - c);
      }
      const float l = frames[2 * i] - offset;
      const float r = frames[2 * i + 1] - offset;
      offset = -offset;
      const float x = (l + r) * 0.5f + last * coefficient;
      const float y = taps_.voice[0].Render(x) + taps_.voice[1].Render(x);
      last = y;
      frames[2 * i] = y * panLeft * wetGain + l * dryGain;
      frames[2 * i + 1] = y * panRight * wetGain + r * dryGain;
    }
    denormalOffset = offset;
    lastOutput_ = last;
  }

  void ClearState() override {
    taps_.Clear();
    lastOutput_ = 0.0f;
  }

 private:
  // Near zero shift the taps barely move; the feedback is raised a little there.
  void UpdateFeedback() {
    const float p = std::fabs(pitch_.value);
    const float f = feedback_.value;
    feedbackCoefficient_ = p < 0.4f ? -(f * (p * 0.5f + 0.8f)) : -f;
  }

  TsFxRotatingTaps taps_;
  TsFxSquareLawGains pan_;
  float feedbackCoefficient_ = 0.0f;
  float lastOutput_ = 0.0f;
  TsFxSmoothedParam mixParam_;
  TsFxModParam pitch_;
  TsFxModParam feedback_;
  TsFxModParam panParam_;
};

TSFX_EFFECT_EXPORTS(CTsFxTransposer, CTsFxTransposerRT)
