// "Early Reflections": the early-reflection unit alone on each channel.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include "effects/kit/TsFxKit.h"
#include "effects/kit/TsFxReverb.h"

namespace {

// Computes a separate set of reflections for the left and the right channel and mixes them with
// the dry input in place. Settings reach the two tap units through ApplyParameter, with the same
// mode for both but room sizes that may differ. Render works in chunks: it first fills two stack
// buffers with reflections, then mixes them frame by frame while stepping any ramp of the wet/dry
// gains.
constexpr TsFxWord kBlock[] = {TsFxF(1.0f), TsFxF(50.0f), TsFxI(0), TsFxF(1.0f), TsFxF(-0.05f),
                               TsFxF(0.0f)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 0, kTsFxWetDryHelp, 1),
    TsFxListParam(u"Mode", 9, 0, u"Selects the early reflections profile", 2,
                  kTsFxReflectionModeNames),
    TsFxFloatParam(u"Room Size", u"", kTsFxKindLinear, 0, 1, 0.1f, 0,
                   u"Adjusts the spacing (density) of the early reflections", 3),
    TsFxFloatParam(u"L/R Offset", u"%", kTsFxKindLinear, -50, 50, 1, 0,
                   u"Scales the spacing (density) of the left vs. the right early reflections", 4),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix"};

constexpr TsFxEffectSpec kSpec = {u"Early Reflections",
                                  TsFxGuidFromText("{AE5F09E0-F975-48A5-954B-F20BC72852EF}"), 1, 0,
                                  kBlock, kParams, kModDests};

class CTsFxFirstbounce : public TsFxTableData {
 public:
  CTsFxFirstbounce() : TsFxTableData(kSpec) {}
};

class CTsFxFirstbounceRT : public TsFxProcessor {
 public:
  CTsFxFirstbounceRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    bool units = rate > 0 && tapsL_.Init(rate);
    // Init is called before units is tested, so the right unit is set up whatever the left one
    // returned.
    units = rate > 0 && tapsR_.Init(rate) && units;
    mix_.Init(master, rate, true);
    Start(units, status);
  }

 protected:
  void ApplyParameter(int32_t index) override {
    switch (index) {
      case 0: mix_.SetPercent(ParamFloat(0)); break;
      case 1:
        tapsL_.SetMode(ParamInt(1));
        tapsR_.SetMode(ParamInt(1));
        break;
      case 2:
      case 3: {
        // Both parameters lead here because each room size depends on the two of them, so both are
        // read again whichever one changed.
        const float s = ParamFloat(2);
        const float a = TsFxClamp(ParamFloat(3), -50.0f, 50.0f);
        // The offset shrinks one side and leaves the other at full size. With a size of 0.8, an
        // offset of -25 gives 0.6 on the left and 0.8 on the right; +25 swaps them.
        tapsL_.SetRoomSize(s * (a < 0.0f ? (a + 100.0f) * 0.01f : 1.0f));
        tapsR_.SetRoomSize(s * (a > 0.0f ? (100.0f - a) * 0.01f : 1.0f));
        break;
      }
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    mix_.Poll();
    const int32_t limit = tapsL_.RunLimit() < tapsR_.RunLimit() ? tapsL_.RunLimit()
                                                                : tapsR_.RunLimit();
    // Keeps a run within the smaller limit of the two units and within the stack buffers. The
    // result must be at least 1, or the loop below would not advance. With a chunk of 64, 150
    // frames are handled as 64, 64 and 22.
    const int32_t chunk = limit < kChunk ? limit : kChunk;
    float reflL[kChunk], reflR[kChunk];
    for (int32_t start = 0; start < count; start += chunk) {
      const int32_t n = count - start < chunk ? count - start : chunk;
      float* const block = frames + 2 * start;
      // Reads every second float, starting one further on for the right channel. Both runs must
      // finish before the mixing loop overwrites the block, as they need the dry input.
      tapsL_.Run(block, 2, 1.0f, reflL, n);
      tapsR_.Run(block + 1, 2, 1.0f, reflR, n);
      for (int32_t i = 0; i < n; ++i) {
        if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
        float* f = block + 2 * i;
        f[0] = reflL[i] * wetGain + f[0] * dryGain;
        f[1] = reflR[i] * wetGain + f[1] * dryGain;
      }
    }
  }

  void ClearState() override {
    tapsL_.Clear();
    tapsR_.Clear();
  }

 private:
  static constexpr int32_t kChunk = 64;  // frames of reflections computed ahead on the stack
  TsFxReflectionTaps tapsL_, tapsR_;
  TsFxKitMix mix_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxFirstbounce, CTsFxFirstbounceRT)
