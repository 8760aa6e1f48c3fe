// "Delay (mono)": one delay line fed by the mono sum, with HF-damped, panned repeats.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include <cmath>

#include "effects/kit/TsFxEcho.h"
#include "effects/kit/TsFxKit.h"

namespace {

// Words are in field order, so a row's last number in kParams picks its default here: Delay Time
// has field 2 and starts at 250 ms.
constexpr TsFxWord kBlock[] = {TsFxF(1.0f), TsFxF(20.0f), TsFxF(250.0f), TsFxF(0.0f), TsFxF(1.0f),
                               TsFxF(0.0f)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 0, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Delay Time", u"msec", kTsFxKindLinear, 0, 1999, 1, 250,
                   u"Adjusts the length of the echoes", 2),
    TsFxFloatParam(u"Feedback", u"%", kTsFxKindLinear, 0, 99.9f, 1, 0,
                   u"Controls the amount of recirculation in the effect", 3),
    TsFxFloatParam(u"HF Damping", u"", kTsFxKindLinear, 0, 1, 0.01f, 1,
                   u"Adjusts the high frequency content of repeating echoes", 4),
    TsFxFloatParam(u"Pan", u"%", kTsFxKindLinear, -100, 100, 1, 0,
                   u"Adjusts the stereo position of the delay signal", 5),
};

// Position is the modulation input number; the constructor binds feedback to 1 and pan to 2.
const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Feedback", u"Pan"};

constexpr TsFxEffectSpec kSpec = {u"Delay (mono)",
                                  TsFxGuidFromText("{8CAE9573-F0BF-4548-AF17-4AA147532007}"), 1, 0,
                                  kBlock, kParams, kModDests};

class CTsFxSingleecho : public TsFxTableData {
 public:
  CTsFxSingleecho() : TsFxTableData(kSpec) {}
};

class CTsFxSingleechoRT : public TsFxProcessor {
 public:
  CTsFxSingleechoRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    // Room for the longest delay: at 44100 Hz this asks for 88201 frames, while 1999 ms needs
    // 88156. A rate of zero or less skips the allocation and reaches Start as a failure.
    const bool ok = rate > 0 && echo_.line.Allocate(static_cast<int32_t>(2.0 * rate + 1.5));
    echo_.damper.Init(static_cast<float>(rate));
    pan_.SetPan(0.0f);
    mix_.Init(master, rate, true);
    feedback_.Init(master, 1, 1.0f, 0.0f, 0.999f);
    panParam_.Init(master, 2, 2.0f, -1.0f, 1.0f);
    Start(ok, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      case 1: {
        const double t = TsFxClamp(v, 0.0f, 1999.0f);
        // Adding 0.5 before truncation rounds to whole frames: 1 ms at 44100 Hz is 44.1 frames and
        // becomes 44.
        echo_.line.SetDelay(static_cast<float>(std::trunc(t * 0.001 * sampleRate + 0.5)));
        break;
      }
      case 2: feedback_.SetBase(v * 0.01f); break;
      case 3: echo_.damper.Set(TsFxEchoDampingHz(v)); break;
      // Maps -100..100 to -1..1. Feedback is read from its modulator in Render, but pan has to be
      // turned into two gains here; the centre gives 0.75 on both sides.
      case 4: pan_.SetPan(panParam_.SetBase(v * 0.01f)); break;
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    mix_.Poll();
    feedback_.Poll();
    if (panParam_.Poll()) pan_.SetPan(panParam_.value);
    const float g = feedback_.value, panL = pan_.first, panR = pan_.second;
    float y = previous_;
    for (int32_t i = 0; i < count; ++i) {
      // Must come before the output lines, which read the gains it moves.
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      const float d = NextDenormalOffset();
      const float l = f[0] - d;
      const float r = f[1] - d;
      // y still holds the previous frame's output, so a repeat comes one frame later than the
      // delay alone: with 11025 frames, an impulse returns after 11025 and again after 22051.
      y = echo_.Step((l + r) * 0.5f + g * y);
      f[0] = y * panL * wetGain + dryGain * l;
      f[1] = y * panR * wetGain + dryGain * r;
    }
    previous_ = y;
  }

  void ClearState() override {
    echo_.Clear();
    // Without this the last output before the reset would re-enter the emptied line through the
    // feedback.
    previous_ = 0.0f;
  }

 private:
  TsFxDampedLine echo_;
  float previous_ = 0.0f;
  TsFxSquareLawGains pan_;
  TsFxKitMix mix_;
  TsFxModParam feedback_, panParam_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxSingleecho, CTsFxSingleechoRT)
