#pragma once
// The execution core of one engine: parts, their voices and insert effect slots, the master
// effect returns, the output buses the host reads, the output limiters and the master level.
//
// Threads:
// - Audio thread: RenderBlock and everything it calls, and the note and controller calls of the
//   MIDI parser. It allocates nothing and takes no lock.
// - User-interface thread: construction, Silence, RefreshOutputBusUsage, KillPart, ReleasePart,
//   the structural setters (voices, presets, slots) and settings.
// Mutual exclusion is the pause handshake on two sequentially consistent flags: the audio thread
// sets `rendering` and only then reads `paused`; a paused block clears `rendering` at once and
// leaves the buses silent without touching parts or voices. The user-interface thread sets
// `paused` and waits (1 ms polls, at most 2000) until `rendering` is clear before it touches
// voices, parts or the bus configuration, and holds the pause for the whole operation. When the
// audio thread does not let go within the polls, the operation is not done and reports failure.
// Single values (levels, bus numbers, limiter settings, tempo) are atomics that the audio thread
// picks up at the start of its next block. The bus buffers are written by the audio thread only.
//
// Seams to the subsystems that render voices and hold presets and effects:
// - CTesselNoteHandler: notes, voice admission and stealing, and the part voice lists and pools;
//   the execution forwards the note calls, kills and releases to it and renders its part lists.
// - CTesselPartVoice: a sounding voice that renders itself into its part's mix.
// - CTesselPartPreset: a part's real-time preset as the part render reads it (level ramps).
// - CTesselRTEffectSlot: an insert or master effect slot; the execution's own slots are the
//   effects manager's (CTesselEffectsManager, made with the execution), which load effects on the
//   effect loader thread and swap them in between blocks.
// - CTesselAuditionVoice: the audition voice, rendered into bus 0 while it is active; the
//   execution makes the sample audition voice (CTesselRTAudition).

#include <atomic>
#include <cstdint>
#include <memory>

#include "dsp/TesselTableSet.h"
#include "engine/TesselNoise.h"
#include "engine/TesselNoteHandler.h"
#include "engine/TesselRTCCLag.h"
#include "model/TesselConfig.h"
#include "model/TesselIntrusiveList.h"

class CTesselMidi;
class CTesselMultiSetup;
class CTesselEffect;
class CTesselEffectsHost;
class CTesselPreset;
class CTesselPresetList;
struct TesselValue;
class CTesselDataManager;
class CTesselBuffer;
class CTesselExecution;
struct TesselFilterJob;
class CTesselEffectsManager;
class CTesselFilter;
class UTsRTOscillatorCreator;

// ---------------------------------------------------------------------------------------------
// Output limiter

// A stereo peak limiter with a per-frame gain: over the threshold the gain falls by the attack
// factor each frame, below it recovers by the release factor up to 1.
class CStereoLimiter {
 public:
  static constexpr float kThreshold = 0.63f;
  static constexpr int kDefaultTime = 50;
  static constexpr int kTimeSteps = 9;

  CStereoLimiter() { Reset(); }
  virtual ~CStereoLimiter() = default;

  virtual void Reset();
  virtual void Enable(bool on);
  // One frame, whatever the enabled flag.
  virtual void Process(float* left, float* right);
  // Every frame of interleaved stereo, when enabled.
  virtual void ProcessInterleaved(float* samples, int32_t frames);
  // "Limiter Release" 0..107 picks one of nine attack/release pairs; settings outside that range
  // use the nearest pair.
  void SetTimeSetting(int setting);

  bool enabled = false;
  float gain = 1.0f;
  float threshold = kThreshold;
  float releaseFactor = 1.0f;
  float attackFactor = 1.0f;
  int timeSetting = kDefaultTime;
  float lowestGain = 1.0f;
};

// ---------------------------------------------------------------------------------------------
// Seams

// An effect slot as the block render uses it. The effect-hosting subsystem derives the real slot;
// the slots made by the execution core are empty and pass the signal through.
class CTesselRTEffectSlot {
 public:
  virtual ~CTesselRTEffectSlot() = default;
  // A new instance waits to be swapped in (user interface queued a change).
  virtual bool HasPending() const { return false; }
  // Audio thread: swaps the pending instance in.
  virtual void SwapInPending() {}
  // Not bypassed and holding an instance.
  virtual bool IsActive() const { return false; }
  // Audio thread: processes one block of interleaved stereo in place.
  virtual void Process(float* /*samples*/, int32_t /*frames*/) {}
  // Clears the instance's delay lines and filter states.
  virtual void Reset() {}
  // The slot's switch (a multisetup's insert or master effect switch): a disabled slot is
  // bypassed, and IsActive of a slot that runs an instance reports false while it is off.
  void SetEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
  bool IsEnabled() const { return enabled_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> enabled_{true};
};

// What a sounding voice mixes into during its part's render.
struct TesselPartMix {
  CTesselBuffer* partBuffer;   // dry path (and the input of the insert effects)
  CTesselBuffer* sendBuffer;   // wet share when the voice splits; clear before first use
  bool* sendUsed;              // set when sendBuffer was cleared and used in this block
  bool insertActive;           // the part renders through its insert path
  bool feedsMasterEffects;     // aux routing -1: the voice also sends to the master effects
  CTesselBuffer* masterEffectBuffer[3];  // null where the effect has no active output
  int32_t blockCounter;
};

struct TesselVoiceBlock {
  int channels = 0;       // voices rendered, counted by channel
  double cost = 0.0;      // render cost of this block
  bool finished = false;  // the voice's sound has ended; the execution removes it
};

// A sounding voice as the part render sees it: the note handler's voice that can also render. The
// real-time voice derives from it; it renders one block and mixes it (with its own ramps, start
// offset and carried frames) into the given targets. Voices on the part lists that do not derive
// from it are not rendered.
class CTesselPartVoice : public CTesselNoteVoice {
 public:
  virtual TesselVoiceBlock RenderInto(const TesselPartMix& mix) = 0;
  // RenderInto in two steps, so that the part render can run the filters of a few voices in one
  // pass: StartBlock renders the block up to the voice filter in scratch set `set`
  // (0..kTesselVoiceGroup - 1) and returns true when the block waits for its filter (described in
  // job); the part render runs the waiting filters (CTesselRTFilter::ProcessGroup), then
  // FinishBlock completes the block and mixes it as RenderInto would. A voice without the first
  // step renders everything in FinishBlock.
  virtual bool StartBlock(int /*set*/, TesselFilterJob* /*job*/) { return false; }
  virtual TesselVoiceBlock FinishBlock(const TesselPartMix& mix) { return RenderInto(mix); }
  virtual void SetTempo(float /*bpm*/) {}
  CTesselPartVoice* AsPartVoice() final { return this; }
};

// The audition voice as the block render uses it: it plays one sample into bus 0 after the parts.
class CTesselAuditionVoice {
 public:
  virtual ~CTesselAuditionVoice() = default;
  // Audio thread: adds one block into the bus; false when the sound has finished.
  virtual bool Render(CTesselBuffer* bus) = 0;
  // Stops the oscillator and clears the playing flag (called with the audio thread held out).
  virtual void Stop() {}
};

// A part's real-time preset as the part render reads it. A ramp runs from last block's value to
// this block's over the block.
struct TesselRamp {
  float from;
  float to;
};

class CTesselPartPreset {
 public:
  virtual ~CTesselPartPreset() = default;
  // Per-block work at the start of the part's render.
  virtual void Update() {}
  // master volume x (expression x volume)^2, given the master gain ramp of this block.
  virtual TesselRamp PartGain(TesselRamp master) { return master; }
  virtual TesselRamp MainSend() { return {1.0f, 1.0f}; }
  virtual TesselRamp AuxSend(int /*effect*/) { return {0.0f, 0.0f}; }
};

// ---------------------------------------------------------------------------------------------
// The execution core

class CTesselExecution {
 public:
  static constexpr int kMaxParts = 64;
  static constexpr int kMasterEffects = 3;
  static constexpr int kInsertSlots = 2;
  static constexpr int kPoolSize = kTesselMaxVoices;
  static constexpr int kSilencePolls = 2000;

  // Insert-change fade states.
  enum FadeState : int32_t {
    kFadeSilentAfterSwap = 0,
    kFadeIn = 1,
    kFadeSettle = 2,
    kFadeOut = 4,
    kFadeSilentBeforeSwap = 5,
    kFadeSteady = 6,
    kFadeSwap = 8,
  };

  // partCount is clamped to 1..64; the bus count is partCount + 3.
  CTesselExecution(int sampleRate, int blockSize, int partCount, CTesselMidi* midi);
  virtual ~CTesselExecution();
  CTesselExecution(const CTesselExecution&) = delete;
  CTesselExecution& operator=(const CTesselExecution&) = delete;

  // False when a buffer could not be allocated (the execution then renders nothing).
  bool IsValid() const { return valid_; }

  // Notes (the parser passes part, key, curved velocity and sample offset); forwarded to the
  // note handler.
  virtual void NoteOn(int part, int key, int velocity, int sampleOffset, bool releasePass = false,
                      bool linked = false, bool keepLatch = false, int linkedPreset = -1,
                      int transposeAdd = 0, float gainFactor = 1.0f, float panOffset = 0.5f,
                      float pitchOffset = 0.0f, float crossfadeRandom = 0.0f);
  virtual void NoteOff(int part, int key, int velocity);
  virtual void AdmitWaitingVoices(bool realTime, double timePerCostUnit, double averageBlockUs,
                                  double allowedTimeUs, double overloadThresholdUs);

  // One block into the output buses (audio thread).
  virtual void RenderBlock();

  // All sound off everywhere, under the pause. False when the audio thread did not let go within
  // the polls: then nothing was done.
  virtual bool Silence(bool stopAudition);
  // All sound off / all notes off on one part. From the user-interface thread they take the
  // pause themselves; on the audio thread (the MIDI parser) they run directly.
  virtual void KillPart(int part);
  virtual void ReleasePart(int part);
  virtual void ReleaseAllParts();
  // Clamped to 20..240; every voice gets it at the start of the next block.
  virtual void SetTempo(float bpm);
  virtual void SelectPartProgram(int part, int bank, int program);
  virtual void ResetPartControllers(int part, bool applyPresetTempo);

  // Part controllers from the MIDI parser.
  virtual void SetPartVolume(int part, float value);
  virtual void SetPartPan(int part, float value);
  virtual void SetPartExpression(int part, float value);
  virtual void SetPartPitchWheel(int part, float value);
  virtual void SetPartModWheel(int part, float value);
  virtual void SetPartPressure(int part, float value);
  virtual void SetPartPedal(int part, float value);
  virtual void SetPartController(int index, int part, float value);
  virtual void SetPartFootswitch(int part, int index, float value, float toggle);

  // Engine-wide settings (single values, picked up by the next block).
  virtual void SetGlobalFloat(int id, float value);
  virtual void SetGlobalInt(int id, int32_t value);
  virtual void SetTuning(float semitones);
  virtual void SetTranspose(int semitones);
  // Output limiter 0 and the master effects' limiters 1-3 together.
  virtual void EnableLimiter(bool on);
  virtual void SetLimiterTime(int timeSetting);
  // Master volume as a gain; the master lag glides to it.
  void SetMasterVolume(float gain) { masterTarget_.store(gain, std::memory_order_relaxed); }
  float GetMasterVolume() const { return masterTarget_.load(std::memory_order_relaxed); }
  // Master gain factor from the headroom setting; it scales the master volume.
  void SetHeadroomGain(float gain) { headroomGain_.store(gain, std::memory_order_relaxed); }
  float GetHeadroomGain() const { return headroomGain_.load(std::memory_order_relaxed); }
  bool IsLimiterEnabled() const { return limiterEnabled_.load(std::memory_order_relaxed); }
  int GetLimiterTime() const { return limiterTime_.load(std::memory_order_relaxed); }
  float GetTuning() const { return tuning_.load(std::memory_order_relaxed); }
  int GetTranspose() const { return transpose_.load(std::memory_order_relaxed); }

  // Multisetups and the data manager. ApplyMultiSetup sets the mixer and the MIDI channel state
  // at once and hands each part's new preset to the audio thread, which binds it at its next
  // block; StoreToMultiSetup writes the live state back.
  virtual void ApplyMultiSetup(CTesselMultiSetup* multisetup);
  virtual void StoreToMultiSetup(CTesselMultiSetup* multisetup);

  // ---- Parameter dispatch and program selection (user-interface thread unless noted) ----
  // The bank's presets that program numbers index (not owned; null for none). The caller keeps
  // them alive while they are set and reports edits through OnParameterChanged. Null takes every
  // part's voices with them (the audio thread held out), so the bank may go on return.
  virtual bool SetBankPresets(const CTesselPresetList* presets);
  const CTesselPreset* BankPreset(int index) const;
  // The effect-hosting seam (owned); null leaves the effect slots as they are.
  void SetEffectsHost(std::unique_ptr<CTesselEffectsHost> host);
  CTesselEffectsHost* GetEffectsHost() const { return effectsHost_.get(); }

  // Engine-wide values by id: 681 master volume (dB), 183 tuning (cents), 184 transpose,
  // 682 limiter on, 683 limiter time.
  TesselValue GetGlobalValue(int id) const;
  // A multisetup-level parameter of a part (tempo, master effects, then SetPartParameter).
  virtual void SetParameter(int id, int part, const TesselValue& value);
  virtual void SetPartParameter(int id, int part, int32_t value);
  // A parameter of the preset at presetIndex (-1: none) changed in the model.
  virtual void OnParameterChanged(int presetIndex, int id);

  // Program number n = bank x 128 + program (-1: none). Program changes from the MIDI parser
  // arrive on the audio thread through SelectPartProgram and apply at once; from the user
  // interface the real-time part of the change waits for the next block.
  void SelectPartPreset(int part, int n);
  void ApplyPartPreset(int part);
  int GetPartPresetIndex(int part) const;
  // Master effect slots 0..2.
  void SetMasterEffectByIndex(int index, int slot);
  void SetMasterEffectByType(float typeId, int slot);
  void SetMasterEffectParameter(int slot, int id, const TesselValue& value);
  // The running master effect's settings with a reference added; false while a change is
  // pending or the slot is empty.
  bool GetMasterEffect(int slot, CTesselEffect** settings);
  bool HasPendingMasterEffects() const;
  bool HasPendingInsertEffects() const;
  bool IsInsertEnabled(int part, int slot) const;
  bool IsMasterEnabled(int slot) const;
  // Audio thread, before the block's MIDI is parsed: marks the calling thread as the audio
  // thread and applies the program changes the user interface handed over.
  void BeginBlock();
  void SetDataManager(CTesselDataManager* manager) { dataManager_ = manager; }
  CTesselDataManager* GetDataManager() const { return dataManager_; }

  // Output routing (configured copy; RefreshOutputBusUsage commits it). A part's bus is clamped
  // to -1..partCount-1, a master effect's to -1..busCount-1; invalid parts are ignored.
  void SetPartOutputBus(int part, int bus);
  int GetPartOutputBus(int part) const;
  void SetPartAuxRouting(int part, int routing);
  void SetMasterOutputBus(int effect, int bus);
  int GetMasterOutputBus(int effect) const;

  // Output buses: interleaved stereo floats, blockSize frames each, valid after RenderBlock.
  // Holds the pause for the whole refresh; `changed` stays false when the pause failed.
  virtual void RefreshOutputBusUsage(bool* changed);
  virtual bool IsOutputBusUsed(int bus) const;
  virtual const float* GetBusSamples(int bus) const;
  bool IsBusConfigChanged() const { return busConfigChanged_.load(std::memory_order_acquire); }

  // Back to the state after construction, under the pause: all sound off (audition included),
  // master level 1, every part without preset and output bus (part 0 on bus 0), insert fades
  // steady, no data manager, meters and buses cleared. False when the pause could not be had.
  bool ResetMixer();
  // The response of a voice filter setting at `count` points from 20 Hz to 20 kHz (log spaced):
  // frequencies in Hz and levels in dB, as the filter of a note on `part` would have it (the
  // part's filter-type override applies; a part outside the engine uses the setting's own type).
  // Builds a filter of its own; any thread.
  void ComputeFilterResponse(int part, const CTesselFilter& settings, int count, float* frequencies,
                             float* levels) const;

  // Meters and load.
  virtual void ClearLevelMeters();
  float GetHeldPeak(int channel) const;
  void RequestPeakReset() { peakResetRequest_.store(true, std::memory_order_relaxed); }
  double GetCostSum() const { return costSum_.load(std::memory_order_relaxed); }
  int GetVoiceCount() const { return voiceCount_.load(std::memory_order_relaxed); }
  int32_t GetBlockCounter() const { return blockCounter_.load(std::memory_order_relaxed); }
  void SetMetersEnabled(bool on) { metersEnabled_.store(on, std::memory_order_relaxed); }
  bool MetersEnabled() const { return metersEnabled_.load(std::memory_order_relaxed); }
  // The output limiter's lowest gain since the user interface last took it (1 while it has not
  // reduced); taking it starts a new record with the next block.
  float TakeLimiterLowestGain() {
    limiterRecordReset_.store(true, std::memory_order_relaxed);
    return limiterLowest_.load(std::memory_order_relaxed);
  }

  int GetSampleRate() const { return sampleRate_; }
  int GetBlockSize() const { return blockSize_; }
  int GetPartCount() const { return partCount_; }
  int GetBusCount() const { return busCount_; }
  CTesselMidi* GetMidi() const { return midi_; }
  const TesselTableRef& Tables() const { return tables_; }
  // The oscillator creator of this engine (from the factory; high-quality interpolation on until
  // the engine start applies the "High Quality Interpolation" setting).
  UTsRTOscillatorCreator* OscillatorCreator() const { return oscillatorCreator_.get(); }
  // The anti-denormal noise block that voices attach to their buffers (2 x blockSize floats).
  const float* NoiseBlock() const { return noiseBlock_; }
  CTesselNoise& NoteNoise() { return noise2_; }

  // Structure, for the subsystems behind the seams. Lists and pools belong to the audio thread
  // while it runs; the user-interface thread changes them only under the pause. With a note
  // handler the lists are the handler's; without one the execution keeps lists of its own.
  CTesselRTVoiceList& PartVoices(int part) {
    return noteHandler_ ? noteHandler_->PartVoices(part) : voices_[part];
  }
  CTesselRTVoiceList& VoicePool() { return noteHandler_ ? noteHandler_->VoicePool() : voicePool_; }
  CTesselRTVoiceList& WaitingVoices() {
    return noteHandler_ ? noteHandler_->WaitingVoices() : waitingVoices_;
  }
  CTesselNoteHandler* GetNoteHandler() const { return noteHandler_.get(); }
  CTesselRTSampleZoneList& ZonePool() { return zonePool_; }
  // The setters take the pause; false (and the object dropped) when it could not be had.
  bool SetNoteHandler(std::unique_ptr<CTesselNoteHandler> handler);
  bool SetPartPreset(int part, std::unique_ptr<CTesselPartPreset> preset);
  CTesselPartPreset* GetPartPreset(int part) const;
  // A slot set here replaces the effects manager's, which then no longer loads into it.
  bool SetInsertSlot(int part, int slot, std::unique_ptr<CTesselRTEffectSlot> effectSlot);
  bool SetMasterSlot(int effect, std::unique_ptr<CTesselRTEffectSlot> effectSlot);
  // The effects manager of the insert and master slots (null when it could not be made).
  CTesselEffectsManager* GetEffectsManager() const { return effects_.get(); }
  // The master level of this block (audio thread).
  float MasterGain() const { return masterLag_.current; }
  bool SetAuditionVoice(std::unique_ptr<CTesselAuditionVoice> voice);
  CTesselAuditionVoice* GetAuditionVoice() const { return audition_.get(); }
  // The audition voice has been started: the audio thread renders it until it finishes. Start it
  // only while IsAuditionActive() is false (after StopAudition).
  void ActivateAudition() { auditionActive_.store(true, std::memory_order_release); }
  bool IsAuditionActive() const { return auditionActive_.load(std::memory_order_acquire); }
  // Stops a running audition under the pause; false when the pause could not be had.
  bool StopAudition();
  CTesselRTEffectSlot* GetInsertSlot(int part, int slot) const;
  CTesselRTEffectSlot* GetMasterSlot(int effect) const;
  int32_t GetInsertFadeState(int part) const { return parts_[part].fadeState; }
  float GetInsertFadeGain(int part) const { return parts_[part].fadeGain; }

  // The pause handshake (user-interface thread). Pauses nest; true when the audio thread is out.
  bool PauseAudio();
  void ResumeAudio();

 protected:
  struct PartState {
    std::atomic<int> outputBus{-1};
    std::atomic<int> auxRouting{-1};
    std::atomic<int> presetIndex{-1};
    // Insert-change fade (audio thread).
    int32_t fadeState = kFadeSteady;
    float fadeProgress = 1.0f;
    float fadeGain = 1.0f;
    float fadePreviousGain = 1.0f;
    bool insertActive = false;
    bool hasReleaseVoices = false;
    // Handed from the user-interface thread to the audio thread: bind the part's preset again,
    // take its controller values from the MIDI input.
    std::atomic<bool> programRequest{false};
    std::atomic<int> controllersRequest{0};  // bit 0: take the values, bit 1: also a reset
    std::atomic<bool> insertQueued[2] = {false, false};  // the last queued settings were not null
    bool insertEnabled[2] = {true, true};
  };

  // Hooks of the voice side (see CTesselVoiceExecution). Audio thread: the part now plays
  // presetIndex (real-time preset rebound, key switch and alternation reset); the part's
  // controller values are taken again from the MIDI input and its release voices forgotten.
  virtual void BindPartPreset(int /*part*/, int /*presetIndex*/) {}
  virtual void PartControllersReset(int /*part*/) {}
  // Audio thread: the part's controller values are taken again from the MIDI input (after the
  // user interface changed them there).
  virtual void SyncPartControllers(int /*part*/) {}
  // User-interface thread: the voices and real-time presets re-read parameter id of the preset.
  virtual void ApplyVoiceParameter(int /*presetIndex*/, int /*id*/) {}
  // Every part's real-time preset re-reads parameter id (its cords bind again at the next block).
  virtual void ApplyPresetParameter(int /*part*/, int /*id*/) {}
  // Audio thread, at the start of a block: the edits the user interface handed over.
  virtual void ApplyPendingEdits() {}

  void RewirePresetCords(int id);
  void InitialControllerChanged(int presetIndex, int k);
  void InitialTempoChanged(int presetIndex);
  void ReloadPresetEffect(int presetIndex, int slot);
  void PresetEffectParameterChanged(int slot, int presetIndex, int id);
  void InstallPresetEffects(int part);
  // The audio thread's half of a program change.
  void ApplyPartPresetNow(int part);
  void ApplyPendingPrograms();
  void QueuePartEffect(CTesselEffect* settings, int part, int slot);
  void QueueMasterEffect(CTesselEffect* settings, int slot);

  // One part into its bus and the master effect sends; returns the voices rendered.
  int RenderPart(int part, double* cost);
  bool CheckInsertPath(int part);
  void StepInsertFade(int part);
  void KillPartNow(int part);
  void ReleasePartNow(int part);
  void RemoveVoice(int part, CTesselNoteVoice* voice);
  void ApplyPendingSettings();
  void ClearBusesForBlock(bool paused);
  bool IsOnAudioThread() const;

  int sampleRate_;
  int blockSize_;
  double blockSizeInverse_;
  int partCount_;
  int busCount_;
  CTesselMidi* midi_;
  CTesselDataManager* dataManager_ = nullptr;
  bool valid_ = true;
  TesselTableRef tables_;

  PartState parts_[kMaxParts];
  CTesselRTVoiceList voices_[kMaxParts];
  CTesselRTVoiceList voicePool_;
  CTesselRTVoiceList waitingVoices_;
  CTesselRTSampleZoneList zonePool_;
  std::unique_ptr<CTesselNoteHandler> noteHandler_;
  std::unique_ptr<CTesselPartPreset> presets_[kMaxParts];
  std::unique_ptr<CTesselEffectsManager> effects_;  // outlives the slots, which it made
  std::unique_ptr<CTesselRTEffectSlot> insertSlots_[kMaxParts][kInsertSlots];
  std::unique_ptr<CTesselRTEffectSlot> masterSlots_[kMasterEffects];
  std::unique_ptr<CTesselAuditionVoice> audition_;
  std::atomic<bool> auditionActive_{false};

  // Bank presets, effects and the master slot state of the dispatch.
  const CTesselPresetList* bankPresets_ = nullptr;
  std::unique_ptr<CTesselEffectsHost> effectsHost_;
  CTesselEffect* masterSettings_[kMasterEffects] = {};  // last queued, one reference each
  bool masterEnabled_[kMasterEffects] = {true, true, true};

  // Buses and master effects.
  std::unique_ptr<CTesselBuffer> busBuffers_[kMaxParts + 3];
  std::unique_ptr<CTesselBuffer> masterEffectBuffers_[kMasterEffects];
  std::unique_ptr<CTesselBuffer> partBuffer_;
  std::unique_ptr<UTsRTOscillatorCreator> oscillatorCreator_;
  std::unique_ptr<CTesselBuffer> sendBuffer_;
  std::atomic<int> masterOutputBus_[kMasterEffects];  // configured copy
  bool busUsed_[kMaxParts + 3] = {};                  // committed under the pause
  int activeMasterOutputBus_[kMasterEffects];         // committed under the pause
  bool renderedBus_[kMaxParts + 3] = {};              // audio thread: buses written last block
  std::atomic<bool> clearAllBusesRequest_{false};
  std::atomic<bool> busConfigChanged_{false};

  // Master level.
  std::atomic<float> masterTarget_{1.0f};
  std::atomic<float> headroomGain_{1.0f};
  CTesselRTCCLag masterLag_;
  float masterPrevious_ = 1.0f;
  std::atomic<float> tuning_{0.0f};
  std::atomic<int> transpose_{0};
  std::atomic<float> tempo_{120.0f};
  float appliedTempo_ = 120.0f;

  // Limiters: 0 on bus 0, 1-3 on the master effects' output buses, each with its own gain.
  CStereoLimiter limiters_[4];
  std::atomic<bool> limiterEnabled_{false};
  std::atomic<int> limiterTime_{CStereoLimiter::kDefaultTime};
  bool appliedLimiterEnabled_ = false;
  int appliedLimiterTime_ = CStereoLimiter::kDefaultTime;

  CTesselNoise noise1_;
  CTesselNoise noise2_;
  float noteRandom_ = 0.0f;
  float* noiseBlock_ = nullptr;
  void* noiseRaw_ = nullptr;

  // Meters and counters.
  std::atomic<float> heldPeak_[2] = {0.0f, 0.0f};
  std::atomic<bool> peakResetRequest_{false};
  std::atomic<bool> metersEnabled_{true};
  std::atomic<float> limiterLowest_{1.0f};
  std::atomic<bool> limiterRecordReset_{false};
  std::atomic<int> voiceCount_{0};
  std::atomic<double> costSum_{0.0};
  std::atomic<int32_t> blockCounter_{0};

  // The handshake.
  std::atomic<bool> rendering_{false};
  std::atomic<bool> paused_{false};
  int pauseDepth_ = 0;  // user-interface thread only
  std::atomic<const void*> audioThread_{nullptr};
};
