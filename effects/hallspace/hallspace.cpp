// "Early Reflections Reverb": early reflections per channel, damped, feeding the stereo reverb
// tail; the output blends reflections and tail.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include "effects/kit/TsFxKit.h"
#include "effects/kit/TsFxReverb.h"

namespace {

// Builds a reverb in two stages: reflection taps for each channel, then a stereo tail fed by the
// filtered reflections. Render handles the frames in chunks, passing them through taps, damping
// filters and tail in that order before the final blend, with stack buffers holding the results
// between stages. ApplyParameter sets the taps and filters directly, while decay and diffusion go
// through mods_, which also applies their modulation to the tail. The two damping settings act on
// both the reflections and the tail.
const char16_t* const kStereoModes[] = {u"Independent", u"Figure Eight", u"Matrix"};

// Block fields: 0 reserved lead, then the parameters out of index order; 13 is reserved.
constexpr TsFxWord kBlock[] = {TsFxF(0.1f),  TsFxF(50.0f), TsFxI(0),     TsFxF(0.5f),  TsFxF(-12.0f),
                               TsFxF(50.0f), TsFxF(0.5f),  TsFxF(0.5f),  TsFxF(0.8f),  TsFxF(0.7f),
                               TsFxI(1),     TsFxF(0.1f),  TsFxF(50.0f), TsFxF(0.0f)};

// Table position gives the index for ApplyParameter, and the number after the help text gives the
// place in kBlock. Pre-Delay, for example, is parameter 1 but is stored in kBlock[12].
constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 0, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Pre-Delay", u"ms", kTsFxKindLinear, 0, 200, 1, 1,
                   u"Adjusts the delay until the onset of reverberant sound", 12),
    TsFxListParam(u"Early Reflections Mode", 9, 0, u"Selects the early reflections profile", 2,
                  kTsFxReflectionModeNames),
    TsFxFloatParam(u"ER Room Size", u"", kTsFxKindLinear, 0, 1, 0.1f, 0,
                   u"Adjusts the spacing (density) of the early reflections", 3),
    TsFxFloatParam(u"ER L/R Spread", u"%", kTsFxKindLinear, -50, 50, 1, 0,
                   u"Scales the spacing (density) of the left vs. the right early reflections", 4),
    TsFxFloatParam(u"ER / Tail Balance", u"%", kTsFxKindLinear, 0, 100, 1, 0,
                   u"Blends the output of early reflections with the diffuse tail", 5),
    TsFxFloatParam(u"HF Damping", u"", kTsFxKindLinear, 0, 1, 0.01f, 1,
                   u"Tailors the high frequency content of the reverb", 8),
    TsFxFloatParam(u"LF Damping", u"", kTsFxKindLinear, 0, 1, 0.01f, 1,
                   u"Tailors the low frequency content of the reverb", 11),
    TsFxFloatParam(u"Tail Decay", u"", kTsFxKindLinear, 0, 0.95f, 0.01f, 0,
                   u"Adjusts the decay time of the diffuse reverb tail", 6),
    TsFxFloatParam(u"Tail Diffusion", u"", kTsFxKindLinear, 0.15f, 0.85f, 0.01f, 0.72f,
                   u"Controls the diffuse characteristics of the reverb", 7),
    TsFxFloatParam(u"Tail Room Size", u"", kTsFxKindLinear, 0.2f, 1, 0.01f, 1,
                   u"Adjusts the spacing (density) of the tail reflections", 9),
    TsFxListParam(u"Tail Stereo Mode", 2, 0,
                  u"Controls the interaction of the left and right sides of the stereo tail", 10,
                  kStereoModes),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Decay", u"Diffusion"};

constexpr TsFxEffectSpec kSpec = {u"Early Reflections Reverb",
                                  TsFxGuidFromText("{F63249E6-46E8-4D60-BFA2-142ED9DA7AF0}"),
                                  1, 0, kBlock, kParams, kModDests};

class CTsFxHallspace : public TsFxTableData {
 public:
  CTsFxHallspace() : TsFxTableData(kSpec) {}
};

class CTsFxHallspaceRT : public TsFxProcessor {
 public:
  CTsFxHallspaceRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    bool units = rate > 0 && tapsL_.Init(rate);
    // The result so far is tested last, so the right taps are set up even if the left ones failed.
    // The tail is likewise initialised on its own, and the two results meet only in the call to
    // Start.
    units = rate > 0 && tapsR_.Init(rate) && units;
    for (TsFxOnePole* f : {&hfL_, &hfR_, &lfL_, &lfR_}) f->Init(static_cast<float>(rate));
    lfL_.Set(0.0f);
    lfR_.Set(0.0f);
    const bool tail = rate > 0 && tail_.Init(rate, 0.000417);
    mods_.Init(master, rate);
    tail_.SetStageTaps(0.0f);
    Start(units && tail, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mods_.mix.SetPercent(v); break;
      case 1:
        // The taps take seconds, so 50 ms is passed as 0.05.
        tapsL_.SetPreDelay(v * 0.001f);
        tapsR_.SetPreDelay(v * 0.001f);
        break;
      case 2:
        tapsL_.SetMode(ParamInt(2));
        tapsR_.SetMode(ParamInt(2));
        break;
      case 3:
      case 4: {
        const float s = ParamFloat(3);
        const float a = TsFxClamp(ParamFloat(4), -50.0f, 50.0f);
        // A negative spread reduces the left room size and a positive one the right, never both. A
        // size of 0.5 with a spread of -50 gives 0.25 on the left and 0.5 on the right.
        tapsL_.SetRoomSize(s * (a < 0.0f ? (a + 100.0f) * 0.01f : 1.0f));
        tapsR_.SetRoomSize(s * (a > 0.0f ? (100.0f - a) * 0.01f : 1.0f));
        break;
      }
      case 5: {
        const float b = TsFxClamp(v, 0.0f, 100.0f) * 0.01f;
        // The two curves overlap instead of summing to one. At 0 % the gains are 1 and 0, at 100 %
        // they are 0 and 1, and at 50 % both are 0.75, so neither part drops to half in the
        // middle.
        reflectionGain_ = 1.0f - b * b;
        tailGain_ = b * (2.0f - b);
        break;
      }
      case 6: {
        const float f = TsFxHighDampingHz(TsFxClamp(v, 0.0f, 1.0f));
        hfL_.Set(f);
        hfR_.Set(f);
        // The tail gets the same cutoff as the reflection filters, which keeps both parts of the
        // reverb equally damped.
        tail_.SetHighDamping(f);
        break;
      }
      case 7: {
        const float f = TsFxLowDampingHz(TsFxClamp(v, 0.0f, 1.0f));
        lfL_.Set(f);
        lfR_.Set(f);
        tail_.SetLowDamping(f);
        break;
      }
      case 8: mods_.SetDecay(tail_, v); break;
      case 9: mods_.SetDiffusion(tail_, v); break;
      case 10: tail_.SetSize(v); break;
      case 11: {
        const int32_t m = ParamInt(11);
        // Limits the value to 0 to 2, the positions of the three names in kStereoModes.
        tail_.SetMode(m < 0 ? 0 : (m > 2 ? 2 : m));
        break;
      }
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    mods_.Poll(tail_);
    const float reflectionGain = reflectionGain_;
    const float tailGain = tailGain_;
    const int32_t limit = tapsL_.RunLimit() < tapsR_.RunLimit() ? tapsL_.RunLimit()
                                                                : tapsR_.RunLimit();
    // The chunk fits both tap units and the stack buffers, and must be at least 1 for the loop to
    // move on.
    const int32_t chunk = limit < kChunk ? limit : kChunk;
    float reflL[kChunk], reflR[kChunk];
    for (int32_t start = 0; start < count; start += chunk) {
      const int32_t n = count - start < chunk ? count - start : chunk;
      float* const block = frames + 2 * start;
      tapsL_.Run(block, 2, 2.0f, reflL, n);
      tapsR_.Run(block + 1, 2, 2.0f, reflR, n);
      float qL[kChunk], qR[kChunk], oL[kChunk], oR[kChunk];
      for (int32_t i = 0; i < n; ++i) {
        // One noise value goes to both channels ahead of the filters, so that the filters and the
        // tail still get an input when the reflections are silent.
        const float nz = noise_.Next();
        const float pL = hfL_.Process(reflL[i] + nz);
        const float pR = hfR_.Process(reflR[i] + nz);
        // Subtracting the output of the second filter from its input removes the low end, so the
        // two filters together pass a band. The result is buffered because it both feeds the tail
        // and is heard directly as the reflections.
        qL[i] = pL - lfL_.Process(pL);
        qR[i] = pR - lfR_.Process(pR);
      }
      // Needs the whole chunk of filtered reflections, which is why the filtering and the mixing
      // are separate loops.
      tail_.Process(qL, qR, oL, oR, n);
      for (int32_t i = 0; i < n; ++i) {
        if (mods_.mix.Ramping()) mods_.mix.Step(mix, dryGain, wetGain);
        float* f = block + 2 * i;
        // The block still holds the dry input up to this point, since the earlier stages write to
        // their own buffers.
        f[0] = (oL[i] * tailGain + qL[i] * reflectionGain) * wetGain + f[0] * dryGain;
        f[1] = (oR[i] * tailGain + qR[i] * reflectionGain) * wetGain + f[1] * dryGain;
      }
    }
  }

  void ClearState() override {
    tapsL_.Clear();
    tapsR_.Clear();
    // The filters hold past signal as well and would pass it into the cleared tail.
    for (TsFxOnePole* f : {&hfL_, &hfR_, &lfL_, &lfR_}) f->Clear();
    tail_.Clear();
  }

 private:
  static constexpr int32_t kChunk = 64;  // frames of reflections computed ahead on the stack
  TsFxReflectionTaps tapsL_, tapsR_;
  TsFxOnePole hfL_, hfR_, lfL_, lfR_;
  TsFxNoise noise_;
  TsFxReverbTail tail_;
  // These starting gains equal what a balance of 0 % produces: reflections in full and no tail.
  float reflectionGain_ = 1.0f;
  float tailGain_ = 0.0f;
  TsFxReverbMods mods_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxHallspace, CTsFxHallspaceRT)
