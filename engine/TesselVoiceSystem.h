#pragma once
// The voice side of one engine, installed into its execution core: the pool of real-time voices,
// a real-time preset per part, the note handler behind the execution's note seam, and the part
// controller values and presets that note handling and the voices read.
//
// Threads: built and installed on the user-interface thread (Install takes the execution's pause
// through its setters); the presets and part programs are set the same way. Everything the audio
// thread reaches through it (NoteOn, admission, the voices, the real-time presets) allocates
// nothing.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/TesselModulator.h"
#include "model/TesselConfig.h"
#include "engine/TesselNoteHandler.h"
#include "engine/TesselRTPreset.h"

class CTesselBuffer;
class CTesselRTVoice;
class CTesselPresetList;
class CTesselPresetView;

class CTesselVoiceSystem : public CTesselNoteHost {
 public:
  explicit CTesselVoiceSystem(CTesselExecution& execution);
  ~CTesselVoiceSystem() override;
  CTesselVoiceSystem(const CTesselVoiceSystem&) = delete;
  CTesselVoiceSystem& operator=(const CTesselVoiceSystem&) = delete;

  // Makes the voices and presets and hands them to the execution. False when the execution could
  // not be paused or is not valid; nothing is then installed.
  bool Install();

  // The presets a part can play, by bank index (the caller keeps them alive and unchanged while
  // the engine may read them; change them only with the audio thread held out).
  void SetPresets(std::vector<const CTesselNotePreset*> presets,
                  std::vector<const CTesselRTPresetSettings*> partSettings = {});
  // The presets of a bank: copies them for the real-time side and swaps them in with the audio
  // thread held out; sounding voices of the old presets are stopped first. False when the audio
  // thread could not be held out (nothing changed then).
  bool UsePresetList(const CTesselPresetList& presets);
  // Program selection: the part plays the preset at this index (-1: none); the part's real-time
  // preset rebuilds at its next block.
  void SelectPartPreset(int32_t part, int32_t presetIndex);

  // Edits, in the order the user interface makes them (user-interface thread). The audio thread
  // carries them out at the start of its next block (ApplyPendingEdits), so that no block ever
  // sees half an edit and the audio thread neither allocates nor waits for one:
  // - QueuePresetEdit: the preset at presetIndex changed in the model. Its real-time image is
  //   read again here; the audio thread takes the new values in place when the preset kept its
  //   shape (layers, links, cords and zones), otherwise it puts the new image in the old one's
  //   place and stops the voices still playing the old one.
  // - QueueVoiceParameter: the sounding voices of the preset (every voice for -1) re-read id.
  // - QueuePresetParameter: the part's real-time preset re-reads id.
  // When the audio thread has not taken the queue for a long time (no blocks run), the queued
  // edits are carried out here with the audio thread held out.
  void QueuePresetEdit(int32_t presetIndex, const CTesselPreset& preset);
  void QueueVoiceParameter(int32_t presetIndex, int32_t id);
  void QueuePresetParameter(int32_t part, int32_t id);
  // Audio thread, at the start of a block (or the user-interface thread under the pause).
  void ApplyPendingEdits();
  CTesselPartControls& PartControls(int32_t part) { return controls_[part]; }
  CTesselNoteHandler* Notes() const { return notes_; }
  CTesselRTPreset* PartPreset(int32_t part) const { return rtPresets_[part]; }
  void SetTempo(float bpm) { context_.tempo = bpm; }
  // Engine tuning in semitones; the voices read it at their next block.
  void SetTuning(float semitones) { context_.tuning.store(semitones, std::memory_order_relaxed); }

  // CTesselNoteHost.
  const CTesselNotePreset* FindPreset(int32_t presetIndex) override;
  int32_t PartPresetIndex(int32_t part) override;
  float ChannelValue(int32_t part, int32_t code) override;
  void FirstNoteOfPhrase(int32_t part) override;
  int64_t NowMicroseconds() override;
  int32_t EngineTranspose() override;
  bool ZonePoolEmpty() override { return zonePool_.head == nullptr; }

 private:
  struct PendingEdit {
    enum Kind { kRefresh, kVoices, kPartPreset };
    Kind kind = kRefresh;
    int32_t index = -1;  // preset index (kRefresh, kVoices; -1 every voice) or part
    int32_t id = 0;
    // kRefresh: the image taking the values (or, replacing, the new image); kVoices: the image
    // whose voices re-read id.
    CTesselPresetView* target = nullptr;
    std::unique_ptr<CTesselPresetView> fresh;    // in place: the new values
    std::unique_ptr<CTesselPresetView> retired;  // replacing: the old image, freed once done
    std::atomic<bool> done{false};
  };
  static constexpr uint32_t kEditRing = 1024;

  // Room for one more edit; false when the audio thread could not be held out to make room.
  bool ReserveEdit();
  void PushEdit(std::unique_ptr<PendingEdit> edit);
  void ReclaimEdits();
  void ApplyEdit(PendingEdit& edit);

  CTesselExecution& execution_;
  CTesselModulationContext context_;
  CTesselPartControls controls_[CTesselExecution::kMaxParts];
  CTesselRTPreset* rtPresets_[CTesselExecution::kMaxParts] = {};
  int32_t partPreset_[CTesselExecution::kMaxParts];
  std::vector<const CTesselNotePreset*> presets_;
  std::vector<const CTesselRTPresetSettings*> presetSettings_;
  std::vector<std::unique_ptr<CTesselPresetView>> views_;
  CTesselNoteHandler* notes_ = nullptr;  // owned by the execution once installed
  // The RT sample zones all voices share, taken at note start and given back when they end.
  CTesselRTSampleZoneList zonePool_;
  // The voices' shared scratch blocks (see CTesselModulationContext).
  std::unique_ptr<CTesselBuffer> zoneScratch_[kTesselVoiceGroup];
  std::unique_ptr<CTesselBuffer> filterScratch_[kTesselVoiceGroup];
  std::unique_ptr<float[]> blockScratch_;  // the sets' blocks lie in it
  TesselVoiceScratch scratchSets_[kTesselVoiceGroup];
  int32_t scratchFrames_ = 0;
  float masterTarget_ = 1.0f;
  // The edit queue: the user-interface thread owns the edits (freed once done, in order) and
  // writes the ring's head; the audio thread reads from its tail.
  std::deque<std::unique_ptr<PendingEdit>> edits_;
  PendingEdit* ring_[kEditRing] = {};
  std::atomic<uint32_t> ringHead_{0};
  std::atomic<uint32_t> ringTail_{0};
};
