#pragma once
// One sounding note of one voice layer of a preset on one part: its envelopes, controller lags,
// modulation cords and destinations, gain and pan, and the sound source it renders each block.
//
// Thread: audio thread (Start, Retrigger, Release, RenderBlock, the ramps); ApplyParameter and
// SetTempo from the execution core's parameter and tempo paths, under its handshake. A voice is
// made once per pool slot when the engine starts; nothing here allocates afterwards.
//
// A voice plays the sample zones of its layer through its voice filter; a layer without zones
// (tests, tools) plays a test oscillator (DC or sine) at the note's pitch instead.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/TesselDestination.h"
#include "dsp/TesselRTOscillator.h"
#include "engine/TesselCord.h"
#include "engine/TesselEnvelope.h"
#include "engine/TesselExecution.h"
#include "engine/TesselNoteHandler.h"
#include "engine/TesselRTCCLag.h"
#include "engine/TesselRTModulators.h"
#include "model/TesselIntrusiveList.h"
#include "model/TesselModulation.h"
#include "model/TesselVoiceBlocks.h"

class CTesselBuffer;
class CTesselFilterPluginList;
class CTesselRTFilter;
class CTesselRTPreset;
class CTesselRTSampleZone;
class UTesselCreator;
struct CTesselPartControls;

// What a voice layer plays, as the real-time voice reads it from the model voice.
struct CTesselRTVoiceSettings {
  enum TestOscillator : uint8_t { kTestDC = 0, kTestSine = 1 };

  CTesselEnvelopeSettings envelopes[3];  // amp, filter, aux
  bool envelopeActive[3] = {true, false, false};
  CTesselLFOSettings lfos[2];
  bool lfoActive[2] = {false, false};
  // The eight tempo clocks (kinds 7..14: tempo-synced LFOs) and the three function generators
  // (kinds 23..25; their steps and triggers are kept here, the settings point at them when a voice
  // starts).
  CTesselLFOSettings clocks[8];
  bool clockActive[8] = {};
  CTesselFuncGenSettings funcGens[3];
  bool funcGenActive[3] = {};
  float funcGenSteps[3][64] = {};
  bool funcGenTriggers[3][64] = {};
  // Voice lags 1, 2 (kinds 5, 6), randoms 1, 2 (15, 16) and the processors (17..22), in use when
  // active.
  bool lagActive[2] = {false, false};
  CTesselModulatorSettings lagBase[2];
  float lagRate[2] = {0.0f, 0.0f};
  bool randomActive[2] = {false, false};
  CTesselModulatorSettings randomBase[2];
  float randomRate[2] = {1.0f, 0.125f};
  bool processorActive[6] = {};
  const CTesselRouting* cords = nullptr;  // up to 36
  int32_t cordCount = 0;
  // Amplifier.
  float volumeDb = 0.0f;  // -96..+10
  float pan = 0.5f;
  uint8_t envelopeDynamics = 0;  // fixed cord 0's amount is (32 - value) / 32
  bool classicResponse = true;
  float bendUp = 2.0f;    // semitones
  float bendDown = 2.0f;  // semitones
  float sendMain = 1.0f;
  float sendAux[3] = {0, 0, 0};
  float wetDry = 1.0f;
  CTesselNoteWindow realtimeWindow;
  // Oscillator block.
  int8_t transpose = 0;
  int8_t coarseTune = 0;
  float fineTune = 0.0f;
  float glideRate = 0.0f;  // position in the glide table
  uint8_t glideCurve = 0;
  uint8_t fixedPitch = 0;
  float keyDelay = 0.0f;   // seconds, or a tempo index with keyDelayMode 1
  uint8_t keyDelayMode = 0;
  float chorusAmount = 0.0f;
  float chorusItd = 0.0f;
  float sampleOffset = 0.0f;
  float loopSelect = 0.0f;
  bool loopSelectJump = false;  // the loop selection at note start jumps (at once)
  float speed = 0.0f;         // slice speed (0: off)
  float speedOctaves = 0.0f;  // the same as the Osc Speed base, in octaves
  bool tempoPlayback = false; // the preset's own tempo-playback setting (the part's channel mode -1)
  float chorusWidth = 1.0f;
  // The layer's sample zones (copies of the model's, bound to the bank's samples) and filter
  // block; a layer that does not play zones plays the test oscillator.
  bool playsZones = false;
  std::vector<CTesselSampleZone> zones;
  CTesselFilter filter;
  // The test sound source.
  uint8_t testOscillator = kTestDC;
  float testLevel = 1.0f;
};

class CTesselRTVoice : public CTesselPartVoice {
 public:
  static constexpr int kCordSlots = 38;
  static constexpr int kControllerLags = 25;
  enum ControllerLag {
    kLagPitchWheel = 16,
    kLagModWheel = 17,
    kLagPressure = 18,
    kLagVolume = 19,
    kLagPan = 20,
    kLagExpression = 21,
    kLagVoiceVolume = 22,
    kLagVoicePan = 23,
    kLagMaster = 24,
  };

  // presets: the part's real-time presets (by part); controls: the parts' controller values.
  // The context is shared by the voices of one engine; SetTempo writes its tempo.
  CTesselRTVoice(CTesselModulationContext* context, int32_t sampleRate, int32_t blockSize,
                 CTesselRTPreset* const* presets, const CTesselPartControls* controls);
  ~CTesselRTVoice() override;

  void Start(const CTesselVoiceStart& start) override;
  void Retrigger(int32_t key, int32_t transposeOffset, float velocity, int32_t glideBaseKey) override;
  void NoteEvent(int32_t key, float velocity) override;
  void Release(float releaseVelocity) override;
  void FadeOut() override;
  void ReleaseZones() override;
  void ReturnZones() override;
  void SetKeyCCWin(float value) override { keyCCWin_ = value; }
  // A channel controller moved: its lag glides to the new value (audio thread).
  void ControllerChanged(int lag, float value) {
    lags_[lag].GlideTo(value);
    gainLagsMoving_ = true;
  }
  void FootswitchChanged(int index, float value, float toggle) {
    footswitch_[index] = value;
    footswitchToggle_[index] = toggle;
  }
  void PedalChanged(float value) { pedal_ = value; }

  // Where the voice reads how long its key was held (the Poly Key Timer); null: never held long.
  void SetNoteHandler(const CTesselNoteHandler* notes) { notes_ = notes; }
  float PolyKeyTimer() const { return polyKeyTimer_; }

  // One block into the output buffer; true when the voice has finished.
  bool RenderBlock();
  // The execution core's part render: one block, mixed into the part's buffers.
  TesselVoiceBlock RenderInto(const TesselPartMix& mix) override;
  // The same in two steps (see CTesselPartVoice): the block waits for its filter when it plays one
  // zone, mono, through a single filter section without the limiter.
  bool StartBlock(int set, TesselFilterJob* job) override;
  TesselVoiceBlock FinishBlock(const TesselPartMix& mix) override;
  void PrefetchHead() const override;
  void PrefetchState() const override;
  // Voices are cut from slabs of 2 MiB pages (see TesselRTVoice.cpp); made and deleted off the
  // audio thread.
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;
  // All sound off: stop at once (the voice then goes back to the pool).
  void Kill();
  void SetTempo(float bpm) override;
  // An edited parameter (ids of the parameter table) re-read from the voice's settings, which the
  // voice system has brought up to date; other ids go to the filter or the zones.
  void ApplyParameter(int32_t id);

  // The voice's output of the last block (stereo, blockSize frames). After a part render it lies
  // in the engine's shared block storage, valid until the next voice renders.
  CTesselBuffer* Output() const { return output_; }
  // Gain at the start of the block and the per-frame step toward this block's main gain.
  void MainGainRamp(bool auxRoutingToMaster, float* start, float* step);
  // Through the part's insert effects: the wet share (main) and, when split, the dry share with
  // its own ramp; true when the signal is split.
  bool WetDryRamps(bool auxRoutingToMaster, float insertFadeGain, float* mainStart, float* mainStep,
                   float* dryStart, float* dryStep);
  // Aux send i (1..3): Send Aux i x (channel volume x expression)^2, as a ramp.
  void AuxSendRamp(int i, float* start, float* step) {
    const float next = AuxSendTarget(i);
    *start = auxGain_[i - 1];
    *step = (next - auxGain_[i - 1]) / static_cast<float>(blockSize_);
    auxGain_[i - 1] = next;
  }

  // Read by tests and the render.
  float Gain() const { return gain_; }
  float PanPosition() const { return pan_; }
  float Pitch() const { return pitch_; }
  int32_t SoundingKey() const { return soundingKey_; }
  const CTesselRTEnvelope& AmpEnvelope() const { return envelopes_[0]; }
  CTesselRTEnvelope& Envelope(int i) { return envelopes_[i]; }
  CTesselRTLFO& Lfo(int i) { return lfos_[i]; }
  CTesselRTLFO& Clock(int i) { return clocks_[i]; }
  CTesselRTFuncGen& FuncGen(int i) { return funcGens_[i]; }
  CTesselRTVoiceRouting& Cord(int slot) { return cords_[slot]; }
  // A cord of this voice was bound again: the list of cords updated each block is rebuilt.
  void CordsRebound() { liveCordsStale_ = true; }
  int32_t CordCount() const { return cordCount_; }
  CTesselRTCCLag& ControllerLag(int i) { return lags_[i]; }
  CTesselDestination& SummingAmp() { return summingAmp_; }
  CTesselRTLag& VoiceLag(int i) { return voiceLags_[i]; }
  CTesselRTProcessor& Processor(int i) { return processors_[i]; }
  // Amp Volume: 0 general, 1 from controllers, 2 from lags; 3 the envelope gain.
  CTesselDestination& AmpVolume(int which) {
    return which == 0 ? ampGeneral_ : which == 1 ? ampControllers_ : which == 2 ? ampLags_ : ampEnvelopeGain_;
  }
  CTesselDestination& KeySustain() { return keySustain_; }
  // Sample zones playing now (the i-th of the voice's list), and the voice filter.
  int32_t ActiveZoneCount() const { return zones_.count; }
  CTesselRTSampleZone* Zone(int i);
  CTesselRTFilter* Filter() { return filter_.get(); }
  // Zones of the voice's own pool when the engine shares none.
  static constexpr int kOwnZones = 4;

 private:
  friend struct CTesselCordBinders;

  // The destinations the block reads, watched (see CTesselDestination::Watch): a bit of changed_
  // is set when one changes, and watched_ holds each one's value as last read.
  enum Watched : int {
    kWKeySustain, kWPitch, kWFinePitch, kWPitchBend, kWAmpPan, kWEnvelopeGain, kWAmpControllers,
    kWAmpLags, kWAmpGeneral, kWAmpCrossfade, kWSampleLoop, kWLoopContinuous, kWLoopJump,
    kWOscSpeed, kWRetriggerMinus, kWRetriggerPlus, kWChorusAmount, kWSendMain, kWSendAux1,
    kWSendAux2, kWSendAux3, kWWetDry, kWatchedCount
  };
  // The destination's current value: read again only when it changed since the last read.
  float Value(CTesselDestination& d, int w) {
    const uint32_t bit = 1u << w;
    if ((changed_ & bit) != 0) {
      changed_ &= ~bit;
      watched_[w] = d.GetValue();
    }
    return watched_[w];
  }
  void WatchDestinations();

  void UpdateCords();
  // The held phase ends: the zones leave their sustain loops, the modulators release.
  void ReleaseHeld();
  void UpdatePolyKeyTimer();
  void GlideStep();
  float AuxSendTarget(int i) {
    float cv = lags_[kLagVolume].current * lags_[kLagExpression].current;
    if (cv < 0.0f) cv = 0.0f;
    return Value(sends_[i], kWSendMain + i) * cv * cv;
  }
  void ComputeGainAndPan();
  static constexpr int kGainInputs = 8;
  void ComputeCost();
  // Takes the zones of the layer that the key and velocity select (fadeIn: a re-key's new zones).
  void SelectZones(int32_t key, float velocity, bool fadeIn);
  // The zones, filtered and mixed into the output; true when the voice has finished. With
  // filterJob_ set, a block that can wait for its filter stops before it (filterDeferred_) and
  // FinishDeferredZone completes it.
  bool RenderZones();
  bool FinishDeferredZone();
  bool EndZones(bool rendered);
  // The block's sound source into the output (RenderBlock silences what it leaves unwritten).
  bool RenderSource();
  void RebuildLiveCords();
  void UpdateZonesFromDestinations();
  void RestartSamples();
  // A legato re-key: the zones the new key selects continue where they match the sounding ones.
  void ContinueZones(int32_t key, float velocity);
  void ReturnZone(CTesselRTSampleZone* zone);

  // What every block reads and writes comes first, in a few neighbouring cache lines; set-up
  // data, the modulators' and destinations' bodies and the idle cords follow.
  CTesselModulationContext* context_;
  const TesselTableSet* tables_;
  int32_t sampleRate_;
  int32_t blockSize_;
  CTesselRTPreset* const* presets_;
  const CTesselPartControls* controls_;
  const CTesselRTVoiceSettings* settings_ = nullptr;
  uint32_t changed_ = 0;
  float watched_[kWatchedCount] = {};

  // Flags.
  bool sustained_ = false;
  bool chorusOn_ = false;
  bool speedOn_ = false;
  bool releaseTriggerStarted_ = false;
  bool gainLagsMoving_ = false;
  bool lagsMoved_ = false;  // the channel lags stepped since the last gain computation
  bool sendLagsMoved_ = true;  // ... since the last aux send gains
  bool outputWritten_ = false;
  bool gainKnown_ = false;
  bool firstBlock_ = true;
  bool endAfterCarry_ = false;     // the sound ended; the carried frames still go out
  bool tempoPlayback_ = false;
  bool liveCordsStale_ = true;
  bool filterDeferred_ = false;    // the block waits for its filter (StartBlock)
  bool deferredSounding_ = false;  // ... and its zone still sounds
  bool startFinished_ = false;     // StartBlock rendered the whole block and the voice finished
  int32_t activeCount_ = 0;
  int32_t liveCordCount_ = 0;
  int32_t liveCordsFor_ = -1;  // the cord count the list was built for
  int32_t cordCount_ = 0;
  int32_t soundingKey_ = 0;
  int32_t carriedFrames_ = 0;

  // Output.
  CTesselBuffer* output_ = nullptr;
  float* wide_ = nullptr;          // 4 x blockSize floats: this block, then the carried frames
  float* scratch_ = nullptr;       // the engine's shared block storage (null: wide_)
  CTesselRTSampleZoneList zones_;  // taken from the pool; never deletes them
  std::unique_ptr<CTesselRTFilter> filter_;
  CTesselBuffer* zoneBuffer_ = nullptr;    // the engine's shared scratch, or the voice's own
  CTesselBuffer* filterBuffer_ = nullptr;
  const TesselVoiceScratch* scratchSets_ = nullptr;  // the engine's, or null
  TesselFilterJob* filterJob_ = nullptr;  // where a block waiting for its filter says so
  float pitch_ = 0.0f;
  float gain_ = 0.0f;
  float pan_ = 0.5f;
  float renderedGain_[2] = {0.0f, 0.0f};  // left and right gains at the end of the last block
  float mainGain_ = 0.0f;
  float auxGain_[3] = {};
  float dryGain_ = 0.0f;
  float lastWet_ = 1.0f;
  // The inputs of the last gain computation (bit patterns), valid when gainKnown_.
  uint32_t gainInputs_[kGainInputs] = {};
  float panOffset_ = 0.5f;
  float pitchOffset_ = 0.0f;
  float gainFactor_ = 1.0f;
  float windowWeight_ = 1.0f;

  // Glide.
  float glideKey_ = 0.0f;
  float glideRateVariable_ = 0.0f;
  // Retrigger memory, and the zone destinations' values as the zones last took them.
  float lastRetrigger_[2] = {};
  float lastSampleLoop_ = 0.0f;
  float lastLoopSelect_[2] = {};  // continuous, jump
  float lastOscSpeed_ = 0.0f;

  // Key delay.
  double delayElapsed_ = 0.0;
  double delayTarget_ = 0.0;
  double delayIncrement_ = 0.0;

  // Note values, and source values read by cords.
  float keyNorm_ = 0.0f;
  int32_t glideStartKey_ = 0;
  float velocity_ = 0.0f;
  float releaseVelocity_ = 0.0f;
  float crossfadeRandom_ = 0.0f;
  float gateSource_ = 0.0f;
  float pedal_ = 0.0f;
  float footswitch_[3] = {};
  float footswitchToggle_[3] = {};
  float keyGlide_ = 0.0f;
  float keyCCWin_ = 0.0f;
  float keyRandom_[2] = {};
  float polyKeyTimer_ = 0.0f;
  float dcOffset_ = 1.0f;

  // The cords whose update does something, in slot order: the block touches only these. A plain
  // cord whose source holds the value it last applied and whose amount did not change (its bit in
  // amountsChanged_, which the amounts set when they change) is settled without reading the cord.
  struct LiveCord {
    const float* source;  // a plain cord's source; other cords: a NaN (they update every block)
    CTesselRTRouting* cord;
    float last;           // the source value the cord last applied
    int32_t slot;
  };
  uint32_t amountsChanged_[(kCordSlots + 31) / 32] = {};
  uint32_t liveMask_[(kCordSlots + 31) / 32] = {};  // the live cords' amount bits
  // The modulators stepped this block.
  CTesselRTModulator* active_[26] = {};
  LiveCord liveCords_[kCordSlots] = {};

  // Set-up.
  CTesselRTPreset* preset_ = nullptr;
  const CTesselNoteHandler* notes_ = nullptr;
  const CTesselNotePreset* notePreset_ = nullptr;
  double phase_ = 0.0;
  TesselOscillatorTuning tuning_;
  float* carryStorage_ = nullptr;  // the allocation wide_ lies in
  CTesselRTSampleZoneList* pool_ = nullptr;

  // Destinations.
  CTesselScaledDestination pitchDest_{CTesselDestination::kModeScaled, 32.0f, 0.0f};
  CTesselScaledDestination pitchBend_{CTesselDestination::kModeScaledSigned, 2.0f, 2.0f};
  CTesselDestination finePitch_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination ampGeneral_{CTesselDestination::kModeProduct, 1.0f};
  CTesselDestination ampControllers_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination ampLags_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination ampEnvelopeGain_{CTesselDestination::kModeProduct, 1.0f};
  CTesselDestination ampCrossfade_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination ampPan_{CTesselDestination::kModeSum, 0.5f};
  CTesselDestination chorusAmount_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination chorusItd_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination sends_[4] = {CTesselDestination{CTesselDestination::kModeClampedSum, 1.0f},
                                  CTesselDestination{CTesselDestination::kModeClampedSum, 0.0f},
                                  CTesselDestination{CTesselDestination::kModeClampedSum, 0.0f},
                                  CTesselDestination{CTesselDestination::kModeClampedSum, 0.0f}};
  CTesselDestination wetDry_{CTesselDestination::kModeClampedSum, 1.0f};
  CTesselDestination glideRate_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination sampleStart_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination sampleLoop_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination loopSelectContinuous_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination loopSelectJump_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination keySustain_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination retriggerMinus_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination retriggerPlus_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination summingAmp_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination keyTimerRate_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination oscSpeed_{CTesselDestination::kModeSum, 0.0f};

  // Modulators and lags.
  CTesselRTEnvelope envelopes_[3];
  CTesselRTLFO lfos_[2];
  CTesselRTLag voiceLags_[2];
  CTesselRTRandom randoms_[2];
  CTesselRTProcessor processors_[6];
  CTesselRTLFO clocks_[8];
  CTesselRTFuncGen funcGens_[3];
  CTesselFuncGenSettings funcGenSettings_[3];  // the layer's, with its steps and triggers
  CTesselRTCCLag lags_[kControllerLags];

  // Cords: slot 0 the amp envelope into the envelope gain, slot 1 the pitch wheel into the bend.
  CTesselRouting fixedCords_[2];
  CTesselRTVoiceRouting cords_[kCordSlots];

  // Owned parts.
  std::unique_ptr<CTesselRTSampleZoneList> ownPool_;
  std::unique_ptr<UTsRTOscillatorCreator> ownOscillatorCreator_;
  std::unique_ptr<UTesselCreator> ownFactory_;
  std::shared_ptr<const CTesselFilterPluginList> filterTypes_;
  std::unique_ptr<CTesselBuffer> ownZoneBuffer_;
  std::unique_ptr<CTesselBuffer> ownFilterBuffer_;
};
