// "Reverb Lite (mono)": one pre-delay line in a feedback loop with three slowly modulated
// interpolating allpasses and a damping low-pass, panned into the stereo field.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include "effects/kit/TsFxKit.h"
#include "effects/kit/TsFxReverb.h"

#include <cmath>

namespace {

// Indexed by the field number that ends each row of kParams: Room Size has field 5 and so starts
// at 0.42.
constexpr TsFxWord kBlock[] = {TsFxF(1.0f),  TsFxF(25.0f), TsFxF(80.0f), TsFxF(0.3f),
                               TsFxF(0.7f),  TsFxF(0.42f), TsFxF(1.0f),  TsFxF(0.0f)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 0, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Pre Delay", u"msec", kTsFxKindLinear, 10, 200, 1, 0,
                   u"Adjusts the delay until the onset of reverberant sound", 2),
    TsFxFloatParam(u"Decay", u"", kTsFxKindLinear, 0, 0.95f, 0.01f, 0,
                   u"Adjusts the decay time of the reverb tail", 3),
    TsFxFloatParam(u"Diffusion", u"", kTsFxKindLinear, 0.15f, 0.8f, 0.01f, 0.72f,
                   u"Controls the diffuse characteristics of the reverb", 4),
    TsFxFloatParam(u"Room Size", u"", kTsFxKindLinear, 0.2f, 1, 0.01f, 1,
                   u"Adjusts the spacing (density) of the reflections", 5),
    TsFxFloatParam(u"HF Damping", u"", kTsFxKindLinear, 0, 1, 0.1f, 1,
                   u"Tailors the high frequency content of the reverb", 6),
    TsFxFloatParam(u"Pan", u"%", kTsFxKindLinear, -100, 100, 1, 0,
                   u"Controls the stereo position of the reverb signal", 7),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Decay", u"Pan"};

constexpr TsFxEffectSpec kSpec = {u"Reverb Lite (mono)",
                                  TsFxGuidFromText("{21646DF3-6361-4D38-8122-9D3093EA46C2}"), 1, 0,
                                  kBlock, kParams, kModDests};

constexpr int kStages = 3;
// Stage lengths in frames at 48 kHz; the constructor scales them to the running rate. At 44100 Hz
// they become 1837, 2958 and 4281 after truncation.
constexpr int32_t kBaseDelays48k[kStages] = {2000, 3220, 4660};
// The rates differ so that the stages do not sweep in step.
constexpr float kLfoRates[kStages] = {0.3f, 0.7f, 1.1f};

class CTsFxSmallroom : public TsFxTableData {
 public:
  CTsFxSmallroom() : TsFxTableData(kSpec) {}
};

class CTsFxSmallroomRT : public TsFxProcessor {
 public:
  CTsFxSmallroomRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    pan_.SetPan(0.0f);
    damping_.Init(static_cast<float>(rate));
    // Construction goes on after a bad rate, which is reported only through Start, so the
    // oscillators are given 1 instead of zero or a negative number.
    for (TsFxTriangleLfo& lfo : lfos_) lfo.Init(rate > 0 ? rate : 1);
    mix_.Init(master, rate, true);
    decay_.Init(master, 1, 1.0f, 0.0f, 0.95f);
    panParam_.Init(master, 2, 2.0f, -1.0f, 1.0f);
    // Slightly more than the 200 ms maximum of Pre Delay: 9040 frames at 44100 Hz, where 200 ms
    // takes 8820.
    bool ok = rate > 0 && preDelay_.Allocate(static_cast<int32_t>(0.205 * rate));
    int32_t bases[kStages];
    for (int i = 0; i < kStages; ++i) {
      bases[i] = static_cast<int32_t>(static_cast<double>(rate) * kBaseDelays48k[i] / 48000.0);
      base_[i] = static_cast<float>(bases[i]);
    }
    // Allocate stands first so that it runs even when ok is already false; an earlier failure is
    // still kept.
    ok = chain_.Allocate(kStages, bases) && ok;
    Start(ok, status);
    if (Ready()) {
      depth_ = 10.0f;
      for (int i = 0; i < kStages; ++i) {
        // Render calls Next once per block, not once per frame, so the rate is multiplied by the
        // block size to keep the sweep speed independent of it. With 441 frames, 0.3 becomes
        // 132.3.
        lfos_[i].SetRate(kLfoRates[i] * static_cast<float>(block));
      }
    }
  }

 protected:
  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      case 1:
        // Truncated to whole frames, because Render reads this line with TickInteger: 15 ms at
        // 44100 Hz is 661.5 frames and becomes 661.
        preDelay_.SetDelay(static_cast<float>(
            std::trunc(static_cast<double>(sampleRate) * static_cast<double>(v) * 0.001)));
        break;
      // The loop gain is negative, so the signal is inverted on every pass: a decay of 0.3 gives
      // -0.3. Render derives it again for each block so that modulation is included.
      case 2: feedback_ = -decay_.SetBase(v); break;
      case 3: chain_.SetFeedback(-TsFxClamp(v, 0.15f, 0.8f)); break;
      // Only stored here; the stage delays follow when the next block starts.
      case 4: roomSize_ = TsFxClamp(v, 0.0f, 1.0f); break;
      case 5: damping_.Set(TsFxHighDampingHz(TsFxClamp(v, 0.0f, 1.0f))); break;
      case 6: pan_.SetPan(panParam_.SetBase(v * 0.01f)); break;
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    mix_.Poll();
    decay_.Poll();
    feedback_ = -decay_.value;
    if (panParam_.Poll()) pan_.SetPan(panParam_.value);
    for (int i = 0; i < kStages; ++i) {
      const float v = lfos_[i].Next();
      // Room size scales the base length, while the sweep depth stays the same in frames. At 44100
      // Hz and room size 0.42 the first stage sits at 771.54 frames plus v times 10; such
      // fractions are why the chain is read with interpolation.
      chain_.stages[i].SetDelay(base_[i] * roomSize_ + v * depth_);
    }
    const float feedback = feedback_;
    const float panL = pan_.first;
    const float panR = pan_.second;
    float last = last_;
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      const float n = noise_.Next();
      const float l = f[0] + n;
      const float r = f[1] + n;
      // The order closes the loop: the mono input plus the fed-back output enters the pre-delay,
      // then passes the allpasses and the damping. Since last is taken after the damping, high
      // frequencies fade further with each pass.
      const float v = preDelay_.TickInteger((l + r) * 0.5f + feedback * last);
      const float y = damping_.Process(chain_.TickInterpolated(v));
      last = y;
      f[0] = y * panL * wetGain + l * dryGain;
      f[1] = y * panR * wetGain + r * dryGain;
    }
    last_ = last;
  }

  // The last output used for feedback keeps its value.
  void ClearState() override {
    preDelay_.Clear();
    chain_.Clear();
    damping_.Clear();
    for (TsFxTriangleLfo& lfo : lfos_) lfo.Reset();
  }

 private:
  TsFxNoise noise_;
  TsFxDelayLine preDelay_;
  TsFxAllpassChain chain_;
  TsFxTriangleLfo lfos_[kStages];
  // Unscaled stage lengths at the running rate, kept so that Render can apply room size afresh for
  // each block.
  float base_[kStages] = {};
  float depth_ = 0.0f;
  float roomSize_ = 1.0f;
  TsFxOnePole damping_;
  float feedback_ = 0.0f;
  float last_ = 0.0f;
  TsFxSquareLawGains pan_;
  TsFxKitMix mix_;
  TsFxModParam decay_;
  TsFxModParam panParam_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxSmallroom, CTsFxSmallroomRT)
