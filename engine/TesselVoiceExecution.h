#pragma once
// The execution core with the voice side installed: its voice pool, real-time presets and note
// handler come from a CTesselVoiceSystem, and the part controller calls of the MIDI parser reach
// the part's voices and real-time preset. Engines that play voices are built with it
// (MakeTesselVoiceExecution as the engine's execution maker).
//
// Threads: as CTesselExecution; the controller setters run on the audio thread (MIDI parse).

#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "engine/TesselRTVoice.h"
#include "engine/TesselVoiceSystem.h"

class CTesselVoiceExecution : public CTesselExecution {
 public:
  CTesselVoiceExecution(int sampleRate, int blockSize, int partCount, CTesselMidi* midi);
  ~CTesselVoiceExecution() override;

  CTesselVoiceSystem& Voices() { return voices_; }
  // Every part plays a built-in test preset: one layer of the test oscillator (DC or sine) with
  // the given amp envelope. User-interface thread, before rendering or under the pause.
  void UseTestPreset(uint8_t oscillator, const CTesselEnvelopeSettings& amp);

  void SetTuning(float semitones) override;
  void SetPartVolume(int part, float value) override;
  void SetPartPan(int part, float value) override;
  void SetPartExpression(int part, float value) override;
  void SetPartPitchWheel(int part, float value) override;
  void SetPartModWheel(int part, float value) override;
  void SetPartPressure(int part, float value) override;
  void SetPartPedal(int part, float value) override;
  void SetPartController(int index, int part, float value) override;
  void SetPartFootswitch(int part, int index, float value, float toggle) override;

  // The bank's presets: copied for the voices and indexed by program numbers.
  bool SetBankPresets(const CTesselPresetList* presets) override;
  // A preset edit: the voice side's image of the preset is brought up to date (at the audio
  // thread's next block, before the dispatch's own calls for the edit take effect).
  void OnParameterChanged(int presetIndex, int id) override;

 protected:
  void BindPartPreset(int part, int presetIndex) override;
  void PartControllersReset(int part) override;
  void SyncPartControllers(int part) override;
  void ApplyVoiceParameter(int presetIndex, int id) override;
  void ApplyPresetParameter(int part, int id) override;
  void ApplyPendingEdits() override { voices_.ApplyPendingEdits(); }

 private:
  // Stores the value and lets the part's voices and real-time preset glide to it.
  void ControllerChanged(int part, int voiceLag, int presetLag, float value);

  CTesselVoiceSystem voices_;
  CTesselRTVoiceSettings testSettings_;
  CTesselNoteLayer testLayer_;
  CTesselNotePreset testPreset_;
};

// An engine execution maker that builds a CTesselVoiceExecution (null when it is not valid).
CTesselExecution* MakeTesselVoiceExecution(int sampleRate, int blockSize, int partCount, CTesselMidi* midi);
