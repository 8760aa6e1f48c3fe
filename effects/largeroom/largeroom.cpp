// "Reverb": the stereo reverb tail run directly on the input. Its loop lines give the pre-delay
// and its stage taps the "Early Reflections".
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include "effects/kit/TsFxKit.h"
#include "effects/kit/TsFxReverb.h"

namespace {

// Each stereo frame passes through the shared reverb tail and is then blended with the input.
// ApplyParameter scales and clamps a control value and hands it to the tail, or to the modulation
// inputs for mix, decay and diffusion. Render polls those inputs first, so a modulated change
// reaches the tail before the block is run. It then works through the frames in short chunks:
// noise is added, the tail fills two output arrays, and the mix overwrites the caller's
// interleaved frames.
const char16_t* const kStereoModes[] = {u"Independent", u"Figure Eight", u"Matrix"};

// Words are stored by the field number that ends each kParams entry, not in kParams order: HF
// Damping is word 4 (0.4) although it is parameter 6, and Room Size is word 5.
constexpr TsFxWord kBlock[] = {TsFxF(0.1f), TsFxF(36.0f), TsFxF(0.58f), TsFxF(0.55f), TsFxF(0.4f),
                               TsFxF(0.4f), TsFxF(55.0f), TsFxF(80.0f), TsFxI(1),     TsFxF(0.0f)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 0, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Decay", u"", kTsFxKindLinear, 0, 0.95f, 0.01f, 0,
                   u"Adjusts the decay time of the reverb tail", 2),
    TsFxFloatParam(u"Diffusion", u"", kTsFxKindLinear, 0.15f, 0.85f, 0.01f, 0.72f,
                   u"Controls the diffuse characteristics of the reverb", 3),
    TsFxFloatParam(u"Room Size", u"", kTsFxKindLinear, 0.2f, 1, 0.01f, 1,
                   u"Adjusts the spacing (density) of the reflections", 5),
    TsFxFloatParam(u"Early Reflections", u"%", kTsFxKindLinear, 0, 100, 1, 0,
                   u"Blends the output of early reflections with the diffuse tail", 6),
    TsFxFloatParam(u"Pre-Delay", u"msec", kTsFxKindLinear, 1, 200, 1, 20,
                   u"Adjusts the delay until the onset of reverberant sound", 7),
    TsFxFloatParam(u"HF Damping", u"", kTsFxKindLinear, 0, 1, 0.01f, 1,
                   u"Tailors the high frequency content of the reverb", 4),
    TsFxFloatParam(u"LF Damping", u"", kTsFxKindLinear, 0, 1, 0.01f, 1,
                   u"Tailors the low frequency content of the reverb", 9),
    TsFxListParam(u"Stereo Mode", 2, 0,
                  u"Controls the interaction of the left and right sides of the stereo reverb", 8,
                  kStereoModes),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Decay", u"Diffusion"};

constexpr TsFxEffectSpec kSpec = {u"Reverb", TsFxGuidFromText("{5CC2193C-56B5-4685-84CB-672C78E0B68B}"),
                                  1, 0, kBlock, kParams, kModDests};

class CTsFxLargeroom : public TsFxTableData {
 public:
  CTsFxLargeroom() : TsFxTableData(kSpec) {}
};

class CTsFxLargeroomRT : public TsFxProcessor {
 public:
  CTsFxLargeroomRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    // The loop lines hold 0.201 s, about 9648 frames at 48 kHz, which leaves room for the longest
    // Pre-Delay of 200 ms (9600 frames). A rate of zero or less skips the allocation and hands
    // Start a false.
    const bool tail = rate > 0 && tail_.Init(rate, 0.201);
    mods_.Init(master, rate);
    Start(tail, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mods_.mix.SetPercent(v); break;
      case 1: mods_.SetDecay(tail_, v); break;
      case 2: mods_.SetDiffusion(tail_, v); break;
      case 3: tail_.SetSize(v); break;
      // The percentage becomes the tail's tap balance b. At 55, b = 0.55 weights the chain output
      // by 1 - b^2 = 0.6975 and the stage sum by b (2 - b) = 0.7975; at 0 the chain is heard
      // alone.
      case 4: tail_.SetStageTaps(TsFxClamp(v, 0.0f, 100.0f) * 0.01f); break;
      case 5: tail_.SetLoopDelay(v * 0.001f); break;
      // The control is squared into a cutoff: 0.4 gives 2000 + 18000 x 0.16 = 4880 Hz, and 1 gives
      // 20 kHz, the least damping.
      case 6: tail_.SetHighDamping(TsFxHighDampingHz(TsFxClamp(v, 0.0f, 1.0f))); break;
      // The tail subtracts this low-pass from its signal, so a higher value removes more bass: 0.5
      // gives 375 Hz and 1 gives 1500 Hz.
      case 7: tail_.SetLowDamping(TsFxLowDampingHz(TsFxClamp(v, 0.0f, 1.0f))); break;
      case 8: {
        const int32_t m = ParamInt(8);
        tail_.SetMode(m < 0 ? 0 : (m > 2 ? 2 : m));
        break;
      }
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    mods_.Poll(tail_);
    float inL[kChunk], inR[kChunk], outL[kChunk], outR[kChunk];
    // A call of 150 frames runs as chunks of 64, 64 and 22.
    for (int32_t start = 0; start < count; start += kChunk) {
      const int32_t n = count - start < kChunk ? count - start : kChunk;
      float* const block = frames + 2 * start;
      for (int32_t i = 0; i < n; ++i) {
        // Both channels share one noise value per frame, which keeps the tail's feedback paths out
        // of denormals when the input falls silent.
        const float nz = noise_.Next();
        inL[i] = block[2 * i] + nz;
        inR[i] = block[2 * i + 1] + nz;
      }
      tail_.Process(inL, inR, outL, outR, n);
      for (int32_t i = 0; i < n; ++i) {
        // The ramp advances once per frame, not once per chunk, so the gains move smoothly. The
        // dry signal comes from inL and inR because block is being overwritten here.
        if (mods_.mix.Ramping()) mods_.mix.Step(mix, dryGain, wetGain);
        block[2 * i] = outL[i] * wetGain + inL[i] * dryGain;
        block[2 * i + 1] = outR[i] * wetGain + inR[i] * dryGain;
      }
    }
  }

  void ClearState() override { tail_.Clear(); }

 private:
  // Sizes the four stack buffers in Render, so raising it costs audio-thread stack: 64 frames take
  // 1 KB.
  static constexpr int32_t kChunk = 64;  // frames run through the tail at a time
  TsFxNoise noise_;
  TsFxReverbTail tail_;
  TsFxReverbMods mods_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxLargeroom, CTsFxLargeroomRT)
