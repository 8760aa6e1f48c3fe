// Thread: audio thread (see TesselCord.h); the tables are built once on the construction thread.
#include "engine/TesselCord.h"

#include <mutex>

#include "dsp/TesselRTFilter.h"
#include "engine/TesselRTPreset.h"
#include "engine/TesselRTVoice.h"
#include "model/TesselModulation.h"

namespace {

using VoiceBinder = void (*)(CTesselRTVoiceRouting&);
using PresetBinder = void (*)(CTesselRTPresetRouting&);

// Each table is indexed by the source or destination id of a cord. A null entry means the id has
// no binding, and a cord that uses it ends up idle.
struct BinderTables {
  VoiceBinder voiceSource[kTesselVoiceSourceIds] = {};
  VoiceBinder voiceDestination[kTesselVoiceDestinationIds] = {};
  PresetBinder presetSource[kTesselPresetSourceIds] = {};
  PresetBinder presetDestination[kTesselPresetDestinationIds] = {};
};

// Shared by all voice and preset cords. After the build the tables are read without a lock, so
// nothing may write to them later.
BinderTables gTables;
std::once_flag gTablesBuilt;

// Centres of the source kinds.
constexpr float kCentreUnipolar = 0.0f;     // "+"
constexpr float kCentreCentred = 0.5f;      // "~" envelopes and function generators
// A source from 0 to 1 acts as -1 to 0, so it has no effect at its top and the most at its bottom.
constexpr float kCentreNegative = 1.0f;     // "<"
// A source value of 60/127 gives zero modulation, with lower keys negative and higher ones
// positive. A value of 72/127 gives 12/127, about 0.094.
constexpr float kCentreKey = 60.0f / 127.0f;
// Works like the key centre, with the neutral point at 90/127.
constexpr float kCentreVelocity = 90.0f / 127.0f;

}  // namespace

// The binder routines reach into the voice and the preset as their friend.
struct CTesselCordBinders {
  // The owner is dereferenced unchecked, so it must be set before a table entry runs. Bind stores
  // it ahead of BindModel for that reason.
  static CTesselRTVoice& V(CTesselRTVoiceRouting& c) { return *c.owner; }
  static CTesselRTPreset& P(CTesselRTPresetRouting& c) { return *c.owner; }

  // Stores the address and not the value, so later updates read the live source. The object
  // pointed to has to stay in place for as long as the cord is bound.
  static void Source(CTesselRTRouting& c, const float* value, float centre) {
    c.sourceValue = value;
    c.centre = centre;
  }
  // For sources that are themselves modulation sums. sourceValue stays null, which makes BindModel
  // choose the update routine that asks the destination for its value.
  static void SourceDestination(CTesselRTRouting& c, CTesselDestination* d, float centre) {
    c.sourceDestination = d;
    c.centre = centre;
  }

  // Entries are lambdas without captures because the tables hold plain function pointers. An entry
  // shared by a range of ids therefore cannot remember its loop variable and works out its index
  // from the id in c.model when it is called. Ids that are not assigned here keep their null
  // entry.
  static void Build(BinderTables& t) {
    VoiceBinder* vs = t.voiceSource;
    vs[4] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).crossfadeRandom_, 0.0f); };
    vs[8] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).keyNorm_, kCentreUnipolar); };
    // Ids 8 and 9 read the same key value and differ in the centre alone; the velocity ids 10 to
    // 12 work the same way.
    vs[9] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).keyNorm_, kCentreKey); };
    vs[10] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).velocity_, kCentreUnipolar); };
    vs[11] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).velocity_, kCentreVelocity); };
    vs[12] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).velocity_, kCentreNegative); };
    vs[13] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).releaseVelocity_, 0.0f); };
    vs[14] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).gateSource_, 0.0f); };
    // For ids 16 to 18 the lag index equals the id. The controller ids below do not follow that
    // pattern.
    vs[16] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[16].current, 0.0f); };
    vs[17] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[17].current, 0.0f); };
    vs[18] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[18].current, 0.0f); };
    vs[19] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).pedal_, 0.0f); };
    // "MIDI A" .. "MIDI P": controller lags 0..15.
    vs[20] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[0].current, 0.0f); };
    vs[21] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[1].current, 0.0f); };
    // The ids are not contiguous: 20 and 21 map to lags 0 and 1, 32 to 37 to lags 2 to 7, and 40
    // to 47 to lags 8 to 15. The preset table computes the same mapping by formula, so the two
    // must agree.
    vs[32] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[2].current, 0.0f); };
    vs[33] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[3].current, 0.0f); };
    vs[34] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[4].current, 0.0f); };
    vs[35] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[5].current, 0.0f); };
    vs[36] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[6].current, 0.0f); };
    vs[37] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[7].current, 0.0f); };
    vs[40] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[8].current, 0.0f); };
    vs[41] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[9].current, 0.0f); };
    vs[42] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[10].current, 0.0f); };
    vs[43] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[11].current, 0.0f); };
    vs[44] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[12].current, 0.0f); };
    vs[45] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[13].current, 0.0f); };
    vs[46] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[14].current, 0.0f); };
    vs[47] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[15].current, 0.0f); };
    // The third footswitch has id 38 and its toggle id 39, apart from the first two pairs at 22 to
    // 25.
    vs[22] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).footswitch_[0], 0.0f); };
    vs[23] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).footswitch_[1], 0.0f); };
    vs[38] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).footswitch_[2], 0.0f); };
    vs[24] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).footswitchToggle_[0], 0.0f); };
    vs[25] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).footswitchToggle_[1], 0.0f); };
    vs[39] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).footswitchToggle_[2], 0.0f); };
    vs[26] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[19].current, 0.0f); };
    vs[27] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[20].current, 0.0f); };
    vs[28] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).lags_[21].current, 0.0f); };
    vs[48] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).keyGlide_, 0.0f); };
    vs[49] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).keyCCWin_, 0.0f); };
    // Envelopes: "+", "~", "<".
    vs[72] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).envelopes_[0].OutputPointer(), kCentreUnipolar); };
    vs[73] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).envelopes_[0].OutputPointer(), kCentreCentred); };
    vs[74] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).envelopes_[0].OutputPointer(), kCentreNegative); };
    vs[80] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).envelopes_[1].OutputPointer(), kCentreUnipolar); };
    vs[81] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).envelopes_[1].OutputPointer(), kCentreCentred); };
    vs[82] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).envelopes_[1].OutputPointer(), kCentreNegative); };
    vs[88] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).envelopes_[2].OutputPointer(), kCentreUnipolar); };
    vs[89] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).envelopes_[2].OutputPointer(), kCentreCentred); };
    vs[90] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).envelopes_[2].OutputPointer(), kCentreNegative); };
    vs[100] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).keyRandom_[0], 0.0f); };
    vs[101] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).keyRandom_[1], 0.0f); };
    vs[96] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).lfos_[0].OutputPointer(), 0.0f); };
    // A negative centre adds to the source: subtracting -0.5 raises the output by 0.5. Ids 96 and
    // 97 therefore read the same LFO with a constant difference of half a unit.
    vs[97] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).lfos_[0].OutputPointer(), -0.5f); };
    vs[104] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).lfos_[1].OutputPointer(), 0.0f); };
    vs[105] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).lfos_[1].OutputPointer(), -0.5f); };
    // The part's channel lag 1, ramp and channel lag 2.
    vs[128] = [](CTesselRTVoiceRouting& c) {
      // Without a part preset no source is set, so BindModel leaves the cord idle and reserves
      // nothing at its destination.
      if (c.preset != nullptr) Source(c, c.preset->ChannelLagOutput(0), 0.0f);
    };
    vs[129] = [](CTesselRTVoiceRouting& c) {
      if (c.preset != nullptr) Source(c, c.preset->ChannelRampOutput(), 0.0f);
    };
    vs[130] = [](CTesselRTVoiceRouting& c) {
      if (c.preset != nullptr) Source(c, c.preset->ChannelLagOutput(1), 0.0f);
    };
    vs[98] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).randoms_[0].OutputPointer(), 0.0f); };
    vs[99] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).randoms_[1].OutputPointer(), 0.0f); };
    // Ids 106 and 108 read the sum going into a lag, while 107 and 109 read the lag's output.
    vs[106] = [](CTesselRTVoiceRouting& c) { SourceDestination(c, &V(c).voiceLags_[0].Input(), 0.0f); };
    vs[107] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).voiceLags_[0].OutputPointer(), 0.0f); };
    vs[108] = [](CTesselRTVoiceRouting& c) { SourceDestination(c, &V(c).voiceLags_[1].Input(), 0.0f); };
    vs[109] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).voiceLags_[1].OutputPointer(), 0.0f); };
    for (int id = 162; id <= 167; ++id) {
      vs[id] = [](CTesselRTVoiceRouting& c) {
        // Ids 162 to 167 select processors 0 to 5.
        Source(c, V(c).processors_[c.model->source - 162].OutputPointer(), 0.0f);
      };
    }
    // Clocks of kinds 7..14 are sources 151, 150, 144..149 (raw output -0.5..0.5).
    vs[151] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).clocks_[0].OutputPointer(), -0.5f); };
    vs[150] = [](CTesselRTVoiceRouting& c) { Source(c, V(c).clocks_[1].OutputPointer(), -0.5f); };
    for (int id = 144; id <= 149; ++id) {
      vs[id] = [](CTesselRTVoiceRouting& c) {
        // Two clocks are taken by ids 151 and 150, so this run starts at index 2: id 144 is clock
        // 2 and id 149 is clock 7.
        Source(c, V(c).clocks_[c.model->source - 144 + 2].OutputPointer(), -0.5f);
      };
    }
    // Function generators: "+", "~", "<", trigger and gate, five ids each from 208.
    for (int id = 208; id <= 222; ++id) {
      vs[id] = [](CTesselRTVoiceRouting& c) {
        // The quotient picks the generator and the remainder its output. Id 216 gives 8 / 5 = 1
        // and 8 % 5 = 3, the trigger of generator 1.
        const int g = (c.model->source - 208) / 5;
        const int which = (c.model->source - 208) % 5;
        CTesselRTFuncGen& f = V(c).funcGens_[g];
        if (which == 3) {
          Source(c, f.TriggerOutputPointer(), 0.0f);
        } else if (which == 4) {
          Source(c, f.GateOutputPointer(), 0.0f);
        } else {
          // The first three ids of a generator share one output and differ only in the centre.
          Source(c, f.OutputPointer(), which == 0 ? kCentreUnipolar : which == 1 ? kCentreCentred : kCentreNegative);
        }
      };
    }
    vs[131] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).polyKeyTimer_, 0.0f); };
    vs[160] = [](CTesselRTVoiceRouting& c) { Source(c, &V(c).dcOffset_, 0.0f); };
    // Reads the summing amp's total; cords with destination 161 contribute to that same sum.
    vs[161] = [](CTesselRTVoiceRouting& c) { SourceDestination(c, &V(c).summingAmp_, 0.0f); };

    VoiceBinder* vd = t.voiceDestination;
    vd[8] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).keySustain_; };
    // 10 and 12 are explicitly unbound.
    vd[16] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).loopSelectContinuous_; };
    vd[17] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).loopSelectJump_; };
    vd[47] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).finePitch_; };
    vd[48] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).pitchDest_; };
    vd[49] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).glideRate_; };
    vd[50] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).chorusAmount_; };
    vd[51] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).chorusItd_; };
    vd[52] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).sampleStart_; };
    vd[53] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).sampleLoop_; };
    vd[54] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).retriggerMinus_; };
    vd[59] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).retriggerPlus_; };
    vd[55] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).oscSpeed_; };
    // The target lies inside the object that filter_ refers to at bind time, so a cord has to be
    // bound again if that object is replaced.
    vd[56] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).filter_->Frequency(); };
    vd[57] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).filter_->NoteOnResonance(); };
    vd[58] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).filter_->RealtimeResonance(); };
    vd[64] = [](CTesselRTVoiceRouting& c) {
      // "Amp Volume" lands in one of three sums by the kind of source.
      const int32_t source = c.model != nullptr ? c.model->source : 0;
      // Source 20 goes to the controller sum, source 107 to the lag sum, and source 72, an
      // envelope, to the general sum. The choice is made once, at bind time.
      if (source >= 16 && source <= 47) {
        c.target = &V(c).ampControllers_;
      } else if (source >= 106 && source <= 131) {
        c.target = &V(c).ampLags_;
      } else {
        c.target = &V(c).ampGeneral_;
      }
    };
    vd[65] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).ampPan_; };
    vd[66] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).ampCrossfade_; };
    vd[68] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).sends_[0]; };
    vd[69] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).sends_[1]; };
    vd[70] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).sends_[2]; };
    vd[71] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).sends_[3]; };
    // Envelope rates, attack, decay, release, sustain and trigger, for amp (72), filter (80) and
    // aux (88).
    vd[72] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[0].Rates(); };
    vd[73] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[0].Attack(); };
    vd[74] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[0].Decay(); };
    vd[75] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[0].ReleaseRate(); };
    vd[76] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[0].Sustain(); };
    vd[80] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[1].Rates(); };
    vd[81] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[1].Attack(); };
    vd[82] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[1].Decay(); };
    vd[83] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[1].ReleaseRate(); };
    vd[84] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[1].Sustain(); };
    // Trigger targets sit six ids above the rates entry of their envelope: 80 and 86 here, 88 and
    // 94 for the next.
    vd[86] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[1].TriggerDestination(); };
    vd[88] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[2].Rates(); };
    vd[89] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[2].Attack(); };
    vd[90] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[2].Decay(); };
    vd[91] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[2].ReleaseRate(); };
    vd[92] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[2].Sustain(); };
    vd[94] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).envelopes_[2].TriggerDestination(); };
    vd[96] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).lfos_[0].RateDestination(); };
    vd[97] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).lfos_[0].TriggerDestination(); };
    vd[104] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).lfos_[1].RateDestination(); };
    vd[105] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).lfos_[1].TriggerDestination(); };
    vd[106] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).voiceLags_[0].Input(); };
    vd[108] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).voiceLags_[1].Input(); };
    // Source and destination ids are separate number spaces. As a destination 109 is the rate of
    // the first lag; as a source it is the output of the second.
    vd[109] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).voiceLags_[0].Rate(); };
    vd[110] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).voiceLags_[1].Rate(); };
    for (int id = 162; id <= 167; ++id) {
      vd[id] = [](CTesselRTVoiceRouting& c) {
        // The destination side of the processors uses the same ids as their outputs, so 162 is
        // processor 0 in both tables.
        c.target = &V(c).processors_[c.model->destination - 162].Input();
      };
    }
    // Function generators: rate, retrigger, length and direction, from 112, 117 and 122.
    for (int id : {112, 113, 114, 115, 117, 118, 119, 120, 122, 123, 124, 125}) {
      vd[id] = [](CTesselRTVoiceRouting& c) {
        // Id 119 gives 7 / 5 = 1 and 7 % 5 = 2, the length of generator 1.
        const int g = (c.model->destination - 112) / 5;
        CTesselRTFuncGen& f = V(c).funcGens_[g];
        switch ((c.model->destination - 112) % 5) {
          case 0: c.target = &f.RateDestination(); break;
          case 1: c.target = &f.TriggerDestination(); break;
          case 2: c.target = &f.LengthDestination(); break;
          // Remainder 3 is the one case left for the default, because ids 116 and 121, with
          // remainder 4, are not in the list.
          default: c.target = &f.DirectionDestination(); break;
        }
      };
    }
    vd[132] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).keyTimerRate_; };
    vd[144] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).wetDry_; };
    vd[161] = [](CTesselRTVoiceRouting& c) { c.target = &V(c).summingAmp_; };
    // "Cord 01 Amt" .. "Cord 36 Amt": the amount of voice cord slots 2..37.
    for (int id = 168; id <= 203; ++id) {
      vd[id] = [](CTesselRTVoiceRouting& c) {
        // Id 168 reaches slot 2 and id 203 slot 37, so the amounts of slots 0 and 1 cannot be
        // targeted through these ids.
        const int32_t slot = c.model->destination - 168 + 2;
        // The target is the amount of another cord in the same voice, which lets one cord scale
        // another.
        c.target = &V(c).cords_[slot].amount;
      };
    }

    // Preset sources use the same ids as the matching voice sources but point at the preset's own
    // values. Per-voice sources such as keys, envelopes and LFOs have no entry here.
    PresetBinder* ps = t.presetSource;
    ps[16] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).lags_[16].current, 0.0f); };
    ps[17] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).lags_[17].current, 0.0f); };
    ps[18] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).lags_[18].current, 0.0f); };
    const int controllerIds[16] = {20, 21, 32, 33, 34, 35, 36, 37, 40, 41, 42, 43, 44, 45, 46, 47};
    for (int id : controllerIds) {
      ps[id] = [](CTesselRTPresetRouting& c) {
        const int32_t id = c.model->source;
        // Folds the three id runs onto lags 0 to 15: 21 gives 1, 32 gives 2, 37 gives 7, 40 gives
        // 8 and 47 gives 15.
        const int32_t index = id <= 21 ? id - 20 : (id <= 37 ? id - 30 : id - 32);
        Source(c, &P(c).lags_[index].current, 0.0f);
      };
    }
    ps[26] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).lags_[19].current, 0.0f); };
    ps[27] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).lags_[20].current, 0.0f); };
    ps[28] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).lags_[21].current, 0.0f); };
    ps[19] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).pedal_, 0.0f); };
    ps[22] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).footswitch_[0], 0.0f); };
    ps[23] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).footswitch_[1], 0.0f); };
    ps[38] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).footswitch_[2], 0.0f); };
    ps[24] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).footswitchToggle_[0], 0.0f); };
    ps[25] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).footswitchToggle_[1], 0.0f); };
    ps[39] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).footswitchToggle_[2], 0.0f); };
    // Voice cords reach these same three ids through the part's preset, and preset cords read them
    // directly from their owner.
    ps[128] = [](CTesselRTPresetRouting& c) { Source(c, P(c).channelLag_[0].OutputPointer(), 0.0f); };
    ps[129] = [](CTesselRTPresetRouting& c) { Source(c, P(c).channelRamp_.OutputPointer(), 0.0f); };
    ps[130] = [](CTesselRTPresetRouting& c) { Source(c, P(c).channelLag_[1].OutputPointer(), 0.0f); };
    ps[160] = [](CTesselRTPresetRouting& c) { Source(c, &P(c).dcOffset_, 0.0f); };

    PresetBinder* pd = t.presetDestination;
    // The ids equal those of the voice sends, but a preset cord adds to the preset's own send
    // sums.
    pd[68] = [](CTesselRTPresetRouting& c) { c.target = &P(c).sends_[0]; };
    pd[69] = [](CTesselRTPresetRouting& c) { c.target = &P(c).sends_[1]; };
    pd[70] = [](CTesselRTPresetRouting& c) { c.target = &P(c).sends_[2]; };
    pd[71] = [](CTesselRTPresetRouting& c) { c.target = &P(c).sends_[3]; };
    // Inputs are 128 and 133 and rates 129 and 134, five apart for the two lags. The ramp has a
    // rate destination at 131 and no input.
    pd[128] = [](CTesselRTPresetRouting& c) { c.target = &P(c).channelLag_[0].Input(); };
    pd[133] = [](CTesselRTPresetRouting& c) { c.target = &P(c).channelLag_[1].Input(); };
    pd[129] = [](CTesselRTPresetRouting& c) { c.target = &P(c).channelLag_[0].Rate(); };
    pd[134] = [](CTesselRTPresetRouting& c) { c.target = &P(c).channelLag_[1].Rate(); };
    pd[131] = [](CTesselRTPresetRouting& c) { c.target = &P(c).channelRamp_.Rate(); };
    // Four destinations for each of two effect slots: id 142 is entry 2 of the first and id 158 is
    // entry 2 of the second.
    for (int i = 0; i < 4; ++i) {
      pd[140 + i] = [](CTesselRTPresetRouting& c) {
        c.target = &P(c).fxModulation_[0][c.model->destination - 140];
      };
      pd[156 + i] = [](CTesselRTPresetRouting& c) {
        c.target = &P(c).fxModulation_[1][c.model->destination - 156];
      };
    }
  }
};

// Must finish before the first cord is bound, because an empty table leaves every id unbound.
// Repeated calls are harmless: call_once runs the build a single time and makes concurrent callers
// wait for it.
void BuildTesselBinderTables() {
  std::call_once(gTablesBuilt, [] { CTesselCordBinders::Build(gTables); });
}

// ---------------------------------------------------------------------------------------------
// Binding

void CTesselRTRouting::BindModel(const CTesselRouting* cord) {
  model = cord;
  // Forgetting the last source and amount keeps a pair left from an earlier binding from being
  // taken for the present one.
  lastSource = kNeverSeen;
  lastAmount = kNeverSeen;
  update = &UpdatePlain;
  sourceValue = nullptr;
  sourceDestination = nullptr;
  centre = 0.0f;
  target = nullptr;
  // No contribution is held until ReserveContribution returns an index of zero or more.
  slot = -1;
  // A null cord is a valid way to switch a slot off; the pointers are already cleared by then.
  if (cord == nullptr) {
    update = &UpdateNothing;
    return;
  }
  // BindSource dispatches to the voice or preset version, which fills in a source pointer or
  // leaves both null for an unknown id.
  if (cord->source < sourceLimit) BindSource(cord->source);
  // The destination is looked up only once a source exists, so a cord with nothing to read does
  // not use up one of the destination's contributions.
  if (cord->destination < destinationLimit && (sourceValue != nullptr || sourceDestination != nullptr)) {
    BindDestination(cord->destination);
    if (target != nullptr) {
      slot = target->ReserveContribution();
      if (slot < 0) target = nullptr;  // a full destination leaves the cord idle
    }
  }
  // A binder sets one kind of source or the other, and the update routine is picked here so that
  // the audio loop need not test for it again.
  if (target != nullptr && sourceDestination != nullptr) {
    update = &UpdateFromDestination;
  } else if (target != nullptr && sourceValue != nullptr) {
    update = &UpdatePlain;
  } else {
    update = &UpdateNothing;
  }
}

// Connects a fixed source without a model cord, so no id lookup takes place. The destination must
// not be null, since it is used at once to reserve a contribution.
void CTesselRTRouting::BindDirect(const float* source, float sourceCentre, CTesselDestination* destination) {
  model = nullptr;
  lastSource = kNeverSeen;
  lastAmount = kNeverSeen;
  sourceValue = source;
  sourceDestination = nullptr;
  centre = sourceCentre;
  target = destination;
  slot = target->ReserveContribution();
  // As in BindModel, a destination with no room left makes the cord idle and is not treated as an
  // error.
  if (slot < 0) target = nullptr;
  update = target != nullptr ? &UpdatePlain : &UpdateNothing;
}

// Needs a bound target and a valid slot, which holds because the updating routines are installed
// only after a reservation succeeded.
void CTesselRTRouting::ApplyChanged(float s, float a) {
  lastSource = s;
  lastAmount = a;
  // With amount 0.5, source 0.75 and centre 0.5 the contribution is 0.125.
  float v = a * (s - centre);
  // In a product destination the neutral factor is 1, so the example becomes 1.125 and an amount
  // of zero leaves the product unchanged.
  if (target->Mode() == CTesselDestination::kModeProduct) v += 1.0f;
  // Different inputs can give the same result, for instance any source at amount zero, and then
  // the destination is left untouched.
  if (v != target->Contribution(slot)) target->SetContribution(slot, v);
}

void CTesselRTRouting::UpdatePlain(CTesselRTRouting& cord) { cord.Apply(*cord.sourceValue); }

// The value is requested at each update because a destination is a sum of contributions and not a
// plain float that can be pointed at.
void CTesselRTRouting::UpdateFromDestination(CTesselRTRouting& cord) {
  cord.Apply(cord.sourceDestination->GetValue());
}

// The owner and the part preset are stored first because the table entries called from BindModel
// read both of them.
void CTesselRTVoiceRouting::Bind(const CTesselRouting* cord, CTesselRTVoice* voice,
                                 CTesselRTPreset* partPreset) {
  owner = voice;
  preset = partPreset;
  BindModel(cord);
  // The voice is told after binding is complete, and also when a null cord has just emptied the
  // slot.
  if (owner != nullptr) owner->CordsRebound();
}

// An id out of range or without an entry changes nothing. Both source pointers then stay null from
// BindModel, which turns the cord idle.
void CTesselRTVoiceRouting::BindSource(int32_t id) {
  if (id >= 0 && id < kTesselVoiceSourceIds && gTables.voiceSource[id] != nullptr) {
    gTables.voiceSource[id](*this);
  }
}

// Runs after BindSource succeeded. An unknown id leaves target null, so no contribution is
// reserved.
void CTesselRTVoiceRouting::BindDestination(int32_t id) {
  if (id >= 0 && id < kTesselVoiceDestinationIds && gTables.voiceDestination[id] != nullptr) {
    gTables.voiceDestination[id](*this);
  }
}

// Follows the same order as the voice version, owner first, but sends no notice to the preset
// afterwards.
void CTesselRTPresetRouting::Bind(const CTesselRouting* cord, CTesselRTPreset* preset) {
  owner = preset;
  BindModel(cord);
}

// Uses the preset tables, so an id that exists for voices alone, such as 72, finds no entry and
// the cord stays idle.
void CTesselRTPresetRouting::BindSource(int32_t id) {
  if (id >= 0 && id < kTesselPresetSourceIds && gTables.presetSource[id] != nullptr) {
    gTables.presetSource[id](*this);
  }
}

// Checks the range before the lookup because ids come from the model cord, and BindModel tests
// only the upper limit.
void CTesselRTPresetRouting::BindDestination(int32_t id) {
  if (id >= 0 && id < kTesselPresetDestinationIds && gTables.presetDestination[id] != nullptr) {
    gTables.presetDestination[id](*this);
  }
}
