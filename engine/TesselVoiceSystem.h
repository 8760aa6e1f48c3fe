#pragma once
// The voice side of one engine, installed into its execution core: the pool of real-time voices,
// a real-time preset per part, the note handler behind the execution's note seam, and the part
// controller values and presets that note handling and the voices read.
//
// Threads: built and installed on the user-interface thread (Install takes the execution's pause
// through its setters); the presets and part programs are set the same way. Everything the audio
// thread reaches through it (NoteOn, admission, the voices, the real-time presets) allocates
// nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/TesselModulator.h"
#include "engine/TesselNoteHandler.h"
#include "engine/TesselRTPreset.h"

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

 private:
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
  float masterTarget_ = 1.0f;
};
