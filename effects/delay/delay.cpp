// "Delay": two delay lines of up to 2 s with HF-damped repeats and four routing topologies.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include <cmath>

#include "effects/kit/TsFxEcho.h"
#include "effects/kit/TsFxKit.h"

namespace {

// Runs interleaved stereo frames in place through two damped delay lines and blends the echoes
// with the input. The data class hands the tables below to the kit; the processor takes their
// values one index at a time in ApplyParameter and turns them into delays, damper cutoffs, a
// topology number and a feedback base. Render polls the modulated values once per call, then
// passes the frames one by one to TsFxEchoTopology. The last outputs live in oL_ and oR_ between
// calls.
constexpr TsFxWord kBlock[] = {TsFxF(1.0f), TsFxF(25.0f), TsFxF(250.0f), TsFxF(250.0f),
                               TsFxI(0),    TsFxF(0.0f),  TsFxF(1.0f)};

// A parameter's position here is the index used in ApplyParameter; the number after its help text
// is its position in kBlock. Mode is parameter 3 but kBlock[4].
constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 0, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Left Delay", u"msec", kTsFxKindLinear, 0, 2000, 1, 250,
                   u"Adjusts the length of the left side echoes", 2),
    TsFxFloatParam(u"Right Delay", u"msec", kTsFxKindLinear, 0, 2000, 1, 250,
                   u"Adjusts the length of the right side echoes", 3),
    TsFxListParam(u"Mode", 3, 0, u"Selects the topology of the inputs and feedback", 4,
                  kTsFxEchoModes),
    TsFxFloatParam(u"Feedback", u"%", kTsFxKindLinear, 0, 99.9f, 1, 0,
                   u"Controls the amount of recirculation in the effect", 5),
    TsFxFloatParam(u"HF Damping", u"", kTsFxKindLinear, 0, 1, 0.01f, 1,
                   u"Adjusts the high frequency content of repeating echoes", 6),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Feedback"};

constexpr TsFxEffectSpec kSpec = {u"Delay", TsFxGuidFromText("{03203A9D-F122-42E5-AEBA-B060E08BC00C}"), 1,
                                  0, kBlock, kParams, kModDests};

constexpr TsFxItemMap kItemMaps[] = {{3, TsFxItemRule::kClamp}};

class CTsFxDelay : public TsFxKitData {
 public:
  CTsFxDelay() : TsFxKitData(kSpec, kItemMaps) {}
};

class CTsFxDelayRT : public TsFxProcessor {
 public:
  CTsFxDelayRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    // The longest delay, 2000 ms, is 96000 frames at 48 kHz; 2.005 s gives about 240 frames of
    // headroom.
    const int32_t max = static_cast<int32_t>(2.005 * rate);
    bool ok = rate > 0 && left_.line.Allocate(max);
    // Allocate stands before ok, so the right line is allocated even if the left one failed.
    ok = rate > 0 && right_.line.Allocate(max) && ok;
    left_.damper.Init(static_cast<float>(rate));
    right_.damper.Init(static_cast<float>(rate));
    mix_.Init(master, rate, true);
    feedback_.Init(master, 1, 1.0f, 0.0f, 1.0f);
    Start(ok, status);
  }

 protected:
  float Frames(float ms) const {
    // Drops the fraction so the delay is a whole number of frames: 1 ms at 44100 Hz is 44.1, which
    // becomes 44.
    return std::trunc(static_cast<float>(sampleRate) * ms * 0.001f);
  }

  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      case 1: left_.line.SetDelay(Frames(v)); break;
      case 2: right_.line.SetDelay(Frames(v)); break;
      case 3: {
        const int32_t m = ParamInt(3);
        mode_ = m < 0 ? 0 : (m > 3 ? 3 : m);
        break;
      }
      case 4: feedback_.SetBase(v * 0.01f); break;
      case 5:
        left_.damper.Set(TsFxEchoDampingHz(v));
        right_.damper.Set(TsFxEchoDampingHz(v));
        break;
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    mix_.Poll();
    feedback_.Poll();
    const float g = feedback_.value;
    const int32_t mode = mode_;
    // Starts from the outputs of the previous call, so the echoes carry on across a block
    // boundary.
    float oL = oL_, oR = oR_;
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      const float d = NextDenormalOffset();
      const float l = f[0] - d;
      const float r = f[1] - d;
      TsFxEchoTopology(mode, left_, right_, l, r, g, oL, oR);
      f[0] = dryGain * l + wetGain * oL;
      f[1] = dryGain * r + wetGain * oR;
    }
    oL_ = oL;
    oR_ = oR;
  }

  void ClearState() override {
    left_.Clear();
    right_.Clear();
    // The saved outputs must go too, or the first frame after a clear would start from old sound.
    oL_ = oR_ = 0.0f;
  }

 private:
  TsFxDampedLine left_, right_;
  int32_t mode_ = 0;
  float oL_ = 0.0f, oR_ = 0.0f;
  TsFxKitMix mix_;
  TsFxModParam feedback_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxDelay, CTsFxDelayRT)
