// "Flanger (BPM)": the stereo flanger core with its LFO locked to a note division of the host
// tempo, restartable at zero phase by a trigger parameter or a modulation input.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include "effects/kit/TsFxFlangerCore.h"
#include "effects/kit/TsFxKit.h"

namespace {

// The position in this list is the mode number handed to SetMode.
const char16_t* const kThroughZero[] = {u"Off", u"On", u"On (out of phase)"};
const char16_t* const kSync[] = {u"Sync"};

// Holds the lead and six fields for seven parameters: the Sync trigger has no stored value. The
// two list parameters are integer words, the others floats.
constexpr TsFxWord kBlock[] = {TsFxF(0.1f), TsFxF(50.0f), TsFxF(1.1f), TsFxF(50.0f),
                               TsFxI(4),    TsFxF(-30.0f), TsFxI(0)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 50, kTsFxWetDryHelp, 1),
    TsFxFloatParam(u"Initial Delay", u"ms", kTsFxKindLinear, 0, 4, 0.05f, 1.1f,
                   u"Adjusts the initial delay time of the effect signal", 2),
    TsFxFloatParam(u"Depth", u"%", kTsFxKindLinear, 0, 100, 1, 50,
                   u"Controls the amount of LFO modulation of the delay time", 3),
    TsFxListParam(u"LFO Note Division", 20, 4, u"Adjusts the rate of the modulating LFO", 4,
                  kTsFxNoteDivisionNames),
    TsFxFloatParam(u"Feedback", u"%", kTsFxKindLinear, -99, 99, 1, -30,
                   u"Controls the amount of recirculation in the effect", 5),
    TsFxListParam(u"Through Zero", 2, 0, u"Enables the through-zero flanging effect", 6,
                  kThroughZero),
    TsFxTriggerParam(u"Sync (LFO Phase)", u"Re-syncs the LFO at zero phase", kSync),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Sync", u"Rate", u"Feedback"};

constexpr TsFxEffectSpec kSpec = {u"Flanger (BPM)",
                                  TsFxGuidFromText("{46BE22AB-FAA7-41B0-BE38-BDDF3639CE14}"), 1, 0,
                                  kBlock, kParams, kModDests};

// The first number is an index into kParams, here the two list parameters, so it has to follow if
// rows are moved.
constexpr TsFxItemMap kItemMaps[] = {{3, TsFxItemRule::kClamp}, {5, TsFxItemRule::kItem, 1}};

class CTsFxSweeptempo : public TsFxKitData {
 public:
  CTsFxSweeptempo() : TsFxKitData(kSpec, kItemMaps) {}
};

class CTsFxSweeptempoRT : public TsFxProcessor {
 public:
  CTsFxSweeptempoRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    // 0.004 is in seconds and matches the 4 ms maximum of Initial Delay.
    const bool ok = core_.Allocate(rate, 0.004);
    core_.depth = 0.1f;
    core_.SetCentre(0.001f);
    mix_.Init(master, rate, true);
    // Input numbers follow kModDests; input 0 is Wet/Dry Mix. The feedback limits are the row's
    // -99..99 % as fractions.
    sync_.Init(master, 1, 1.0f, 0.0f, 1.0f);
    step_.Init(master, 2, 1.0f, -1.0f, 1.0f);
    feedback_.Init(master, 3, 1.0f, -0.99f, 0.99f);
    Start(ok, status);
  }

 protected:
  // The oscillator rate depends on division, tempo and step factor together, so code that changes
  // one of them must call this afterwards.
  void Rate() { core_.lfo.SetRate(TsFxTempoRate(division_, tempo_, stepFactor_)); }

  void ApplyParameter(int32_t index) override {
    const float v = ParamFloat(index);
    switch (index) {
      case 0: mix_.SetPercent(v); break;
      case 1: core_.SetCentre(v * 0.001f); break;
      case 2: core_.SetDepth(TsFxClamp(v, 0.0f, 100.0f) * 0.01f); break;
      case 3: {
        const int32_t d = ParamInt(3);
        // Keeps the index within 0..20, the range of the list parameter.
        division_ = d < 0 ? 0 : (d > 20 ? 20 : d);
        Rate();
        break;
      }
      case 4: core_.SetFeedback(feedback_.SetBase(v * 0.01f)); break;
      case 5: core_.SetMode(ParamInt(5)); break;
      // Applying the trigger is itself the event; its value is not used.
      case 6: core_.lfo.Sync(); break;
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    const float tempo = master != nullptr ? master->GetTempo() : 0.0f;
    // Both tempo fields start at 120, so a host at 120 causes no recalculation here, while a move
    // to 90 causes exactly one.
    if (tempo != previousTempo_) {
      previousTempo_ = tempo;
      tempo_ = tempo;
      Rate();
    }
    mix_.Poll();
    if (sync_.Poll()) {
      // Restarts the phase only on a rise from zero or below to above zero. Inputs of 0, 0.6, 0.8,
      // 0 and 0.3 in successive blocks restart it at 0.6 and at 0.3, but not at 0.8.
      if (previousSync_ <= 0.0f && sync_.value > 0.0f) core_.lfo.Sync();
      previousSync_ = sync_.value;
    }
    if (step_.Poll()) {
      // The input is first turned into a step index, so the rate moves in steps instead of
      // gliding. Until the input reports a change, the factor stays 1.
      stepFactor_ = TsFxRateStep(TsFxRateStepIndex(step_.value));
      Rate();
    }
    if (feedback_.Poll()) core_.SetFeedback(feedback_.value);
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      const float d = NextDenormalOffset();
      // The two differences are worked out before the call, so the core can write its output over
      // the same frame.
      core_.Tick(f[0] - d, f[1] - d, dryGain, wetGain, f[0], f[1]);
    }
  }

  // Division, tempo, step factor and the last sync value survive a reset, so the edge detection
  // does not see a held input as a new rise.
  void ClearState() override { core_.Clear(); }

 private:
  TsFxFlangerCore core_;
  int32_t division_ = 4;
  float tempo_ = 120.0f;
  float stepFactor_ = 1.0f;
  float previousTempo_ = 120.0f;
  float previousSync_ = 0.0f;
  TsFxKitMix mix_;
  TsFxModParam sync_, step_, feedback_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxSweeptempo, CTsFxSweeptempoRT)
