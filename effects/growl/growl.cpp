// "Growl": a short delay per channel whose delay time is moved by the channel's own pre-filtered
// signal; the right channel's delay moves opposite to its signal.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include <cmath>

#include "effects/kit/TsFxKit.h"

namespace {

// Modulates two short delay lines with the sound itself: a filtered sample sets the delay time of
// its channel's line and is then fed into that line. Initial gives the centre of the movement and
// Depth its width, held together as frame counts in centre_ and depthFrames_. ApplyParameter and
// the polling in Render both update the width and the feedback, so the two paths must use the same
// formulas. The dry part of the mix bypasses the filters.
constexpr TsFxWord kBlock[] = {TsFxF(0.1f), TsFxF(50.0f), TsFxF(5.0f), TsFxF(12.0f), TsFxF(0.0f),
                               TsFxF(0.9f)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 50, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Initial", u"ms", kTsFxKindLinear, 0, 15, 1, 5,
                   u"Adjusts the initial delay time of the effect", 2),
    TsFxFloatParam(u"Depth", u"%", kTsFxKindLinear, 0, 100, 1, 12,
                   u"Adjusts the depth of the growl modulation", 3),
    TsFxFloatParam(u"Color", u"%", kTsFxKindLinear, -99, 99, 1, 0,
                   u"Tailors the amount of recirculation in the effect", 4),
    TsFxFloatParam(u"Pre-Filter", u"", kTsFxKindLinear, 0, 1, 0.01f, 0.9f,
                   u"Tames the wild aliasing lurking within the growler", 5),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Depth", u"Color"};

constexpr TsFxEffectSpec kSpec = {u"Growl", TsFxGuidFromText("{FE357AB7-26F4-4886-B9A6-3008539099C7}"),
                                  1, 0, kBlock, kParams, kModDests};

class CTsFxGrowl : public TsFxTableData {
 public:
  CTsFxGrowl() : TsFxTableData(kSpec) {}
};

class CTsFxGrowlRT : public TsFxProcessor {
 public:
  CTsFxGrowlRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    for (TsFxTwoPole* p : {&filterL_, &filterR_}) {
      p->Init(static_cast<float>(rate));
      p->SetRadius(0.2f);
      p->SetFrequency(20000.0f);
    }
    mix_.Init(master, rate, false);
    depth_.Init(master, 1, 1.0f, 0.0f, 1.0f);
    color_.Init(master, 2, 1.0f, -1.0f, 1.0f);
    // Rounds 32 ms to the nearest frame: 1411.2 becomes 1411 at 44100 Hz. A 15 ms centre at full
    // depth reaches 30 ms when the filtered sample is 1, so this leaves 2 ms spare.
    const int32_t max = static_cast<int32_t>(std::floor(0.032 * rate + 0.5));
    bool ok = rate > 0 && lineL_.Allocate(max);
    ok = rate > 0 && lineR_.Allocate(max) && ok;
    if (ok) {
      for (TsFxTwoPole* p : {&filterL_, &filterR_}) {
        p->SetRadius(0.5f);
        p->SetFrequency(0.0f);
      }
    }
    Start(ok, status);
  }

 protected:
  void SetColor(float c) {
    // The factor keeps the loop gain below 1: a Color of 99 % gives 0.891. For c between -1 and 1
    // the clamp has no effect.
    const float g = TsFxClamp(c * 0.9f, -1.0f, 1.0f);
    lineL_.SetFeedback(g);
    lineR_.SetFeedback(g);
  }

  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      case 1:
        centre_ = TsFxClamp(v, 0.0f, 15.0f) * static_cast<float>(sampleRate) * 0.001f;
        // The depth in frames is a share of the centre, so a new centre must also refresh it.
        [[fallthrough]];
      // Reads parameter 2 by number because v holds the Initial value when control falls through
      // from above. With 5 ms at 48 kHz and 12 % the result is 240 * 0.12 = 28.8 frames.
      case 2: depthFrames_ = depth_.SetBase(ParamFloat(2) * 0.01f) * centre_; break;
      case 3: SetColor(color_.SetBase(v * 0.01f)); break;
      case 4: {
        const float p = TsFxClamp(v, 0.0f, 1.0f);
        for (TsFxTwoPole* f : {&filterL_, &filterR_}) {
          // The setting moves radius and frequency together, from 0.3 and 0 Hz up to 0.9 and 1500
          // Hz. At 0.9 they are 0.84 and 1350 Hz.
          f->SetRadius(0.3f + 0.6f * p);
          f->SetFrequency(1500.0f * p);
        }
        break;
      }
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    mix_.Poll();
    if (depth_.Poll()) depthFrames_ = depth_.value * centre_;
    if (color_.Poll()) SetColor(color_.value);
    const float c = centre_, depth = depthFrames_;
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      const float d = NextDenormalOffset();
      const float l = f[0] - d;
      const float r = f[1] - d;
      const float fL = filterL_.Process(l);
      // The delay is set before the tick, so a sample shapes its own read. With a centre of 240, a
      // depth of 28.8 and a filtered sample of 0.5, the left delay is 254.4 frames; the minus sign
      // below makes it 225.6 on the right.
      lineL_.SetDelay(c + fL * depth);
      const float yL = lineL_.Tick(fL);
      const float fR = filterR_.Process(r);
      lineR_.SetDelay(c - fR * depth);
      const float yR = lineR_.Tick(fR);
      f[0] = dryGain * l + wetGain * yL;
      f[1] = dryGain * r + wetGain * yR;
    }
  }

  void ClearState() override {
    lineL_.Clear();
    lineR_.Clear();
    // The filters steer the delay times, so old filter state would still shift them after the
    // lines are empty.
    filterL_.Clear();
    filterR_.Clear();
  }

 private:
  TsFxTwoPole filterL_, filterR_;
  TsFxDelayLine lineL_, lineR_;
  float centre_ = 0.0f, depthFrames_ = 0.0f;
  TsFxKitMix mix_;
  TsFxModParam depth_, color_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxGrowl, CTsFxGrowlRT)
