// Thread: see TesselVoiceExecution.h.
#include "engine/TesselVoiceExecution.h"

#include "engine/TesselMidi.h"
#include "engine/TesselRTVoice.h"

// Puts voices behind an execution core: calls that arrive for a part are passed to the voice
// system this class holds, and from there to the part's voices and real-time preset. A controller
// setter rejects a bad part, stores the value in the part's controls and then tells the voices
// already playing. Bank and program calls swap or select presets, while preset edits are queued in
// the voice system and take effect on the audio thread. The core must be valid before voices are
// installed.
CTesselVoiceExecution::CTesselVoiceExecution(int sampleRate, int blockSize, int partCount,
                                             CTesselMidi* midi)
    : CTesselExecution(sampleRate, blockSize, partCount, midi), voices_(*this) {
  if (IsValid()) voices_.Install();
}

// Members are destroyed before the base class, so voices_ goes while the execution still holds the
// note handler and voices, which its destructor needs to kill the parts.
CTesselVoiceExecution::~CTesselVoiceExecution() = default;

void CTesselVoiceExecution::UseTestPreset(uint8_t oscillator, const CTesselEnvelopeSettings& amp) {
  testSettings_.testOscillator = oscillator;
  testSettings_.envelopes[0] = amp;
  testLayer_.settings = &testSettings_;
  testPreset_.layers = &testLayer_;
  testPreset_.layerCount = 1;
  // No part settings are passed, so the SelectPartPreset calls below give each real-time preset
  // null settings together with index 0.
  voices_.SetPresets({&testPreset_});
  for (int p = 0; p < GetPartCount(); ++p) voices_.SelectPartPreset(p, 0);
}

void CTesselVoiceExecution::SetTuning(float semitones) {
  CTesselExecution::SetTuning(semitones);
  // Passes on what the base now reports, not the argument, so the voices and the base hold the
  // same tuning.
  voices_.SetTuning(GetTuning());
}

// The callers have checked the part and stored the value. The two lag numbers come from different
// classes and are not interchangeable; the part may have no real-time preset.
void CTesselVoiceExecution::ControllerChanged(int part, int voiceLag, int presetLag, float value) {
  for (CTesselSingleLinkObject* o = PartVoices(part).head; o != nullptr; o = o->next) {
    static_cast<CTesselRTVoice*>(o)->ControllerChanged(voiceLag, value);
  }
  if (CTesselRTPreset* preset = voices_.PartPreset(part)) preset->ControllerChanged(presetLag, value);
}

void CTesselVoiceExecution::SetPartVolume(int part, float value) {
  if (part < 0 || part >= GetPartCount()) return;
  // The curve is applied before storing, so the part's controls and the glide target hold the same
  // curved value. Without MIDI state the raw value is used.
  const float curved = GetMidi() != nullptr ? GetMidi()->ApplyVolumeCurve(value) : value;
  voices_.PartControls(part).volume = curved;
  ControllerChanged(part, CTesselRTVoice::kLagVolume, CTesselRTPreset::kLagVolume, curved);
}

void CTesselVoiceExecution::SetPartPan(int part, float value) {
  if (part < 0 || part >= GetPartCount()) return;
  voices_.PartControls(part).pan = value;
  ControllerChanged(part, CTesselRTVoice::kLagPan, CTesselRTPreset::kLagPan, value);
}

void CTesselVoiceExecution::SetPartExpression(int part, float value) {
  if (part < 0 || part >= GetPartCount()) return;
  voices_.PartControls(part).expression = value;
  ControllerChanged(part, CTesselRTVoice::kLagExpression, CTesselRTPreset::kLagExpression, value);
}

void CTesselVoiceExecution::SetPartPitchWheel(int part, float value) {
  if (part < 0 || part >= GetPartCount()) return;
  voices_.PartControls(part).pitchWheel = value;
  ControllerChanged(part, CTesselRTVoice::kLagPitchWheel, CTesselRTPreset::kLagPitchWheel, value);
}

void CTesselVoiceExecution::SetPartModWheel(int part, float value) {
  if (part < 0 || part >= GetPartCount()) return;
  voices_.PartControls(part).modWheel = value;
  ControllerChanged(part, CTesselRTVoice::kLagModWheel, CTesselRTPreset::kLagModWheel, value);
}

void CTesselVoiceExecution::SetPartPressure(int part, float value) {
  if (part < 0 || part >= GetPartCount()) return;
  voices_.PartControls(part).pressure = value;
  ControllerChanged(part, CTesselRTVoice::kLagPressure, CTesselRTPreset::kLagPressure, value);
}

void CTesselVoiceExecution::SetPartPedal(int part, float value) {
  if (part < 0 || part >= GetPartCount()) return;
  // Stored first, because SwitchesChanged below is handed the whole control set and not the single
  // new value.
  voices_.PartControls(part).pedal = value;
  for (CTesselSingleLinkObject* o = PartVoices(part).head; o != nullptr; o = o->next) {
    static_cast<CTesselRTVoice*>(o)->PedalChanged(value);
  }
  if (CTesselRTPreset* preset = voices_.PartPreset(part)) preset->SwitchesChanged(voices_.PartControls(part));
}

void CTesselVoiceExecution::SetPartController(int index, int part, float value) {
  if (part < 0 || part >= GetPartCount() || index < 0 || index >= 16) return;
  voices_.PartControls(part).controllers[index] = value;
  // The controller index doubles as the lag number for voice and preset, so lags 0 to 15 of both
  // must stay the controllers' own. Note that index comes before part here, unlike in
  // SetPartFootswitch.
  ControllerChanged(part, index, index, value);
}

void CTesselVoiceExecution::SetPartFootswitch(int part, int index, float value, float toggle) {
  if (part < 0 || part >= GetPartCount() || index < 0 || index >= 3) return;
  CTesselPartControls& c = voices_.PartControls(part);
  c.footswitch[index] = value;
  c.footswitchToggle[index] = toggle;
  for (CTesselSingleLinkObject* o = PartVoices(part).head; o != nullptr; o = o->next) {
    static_cast<CTesselRTVoice*>(o)->FootswitchChanged(index, value, toggle);
  }
  if (CTesselRTPreset* preset = voices_.PartPreset(part)) preset->SwitchesChanged(c);
}

bool CTesselVoiceExecution::SetBankPresets(const CTesselPresetList* presets) {
  // This pause spans both steps, so no block runs between the voice side's swap and the base's.
  // UsePresetList pauses again inside it. If the voice side fails, the base keeps its old bank.
  if (!PauseAudio()) return false;
  bool done = true;
  if (presets != nullptr) done = voices_.UsePresetList(*presets);
  else voices_.SetPresets({});
  if (done) done = CTesselExecution::SetBankPresets(presets);
  ResumeAudio();
  return done;
}

void CTesselVoiceExecution::BindPartPreset(int part, int presetIndex) {
  voices_.SelectPartPreset(part, presetIndex);
  if (CTesselNoteHandler* notes = voices_.Notes()) {
    const CTesselNotePreset* preset = voices_.FindPreset(presetIndex);
    // The key is -1 without a preset or with its window off; a window that is on with a low end of
    // 36 passes 36.
    const int key = preset != nullptr && preset->keyCCWindowOn ? preset->keyCCWindowLow : -1;
    notes->ResetPartProgram(part, key);
  }
}

void CTesselVoiceExecution::SyncPartControllers(int part) {
  CTesselMidi* midi = GetMidi();
  if (midi == nullptr || part < 0 || part >= GetPartCount()) return;
  // Replaying through the setters gives the voices and the real-time preset the values too, and
  // sends the volume through its curve.
  SetPartVolume(part, midi->volume[part]);
  SetPartPan(part, midi->pan[part]);
  SetPartExpression(part, midi->expression[part]);
  SetPartPitchWheel(part, midi->pitchWheel[part]);
  SetPartModWheel(part, midi->modWheel[part]);
  SetPartPressure(part, midi->pressure[part]);
  SetPartPedal(part, midi->pedal[part]);
  for (int i = 0; i < kTesselRealTimeControllerCount; ++i) SetPartController(i, part, midi->controller[part][i]);
  for (int i = 0; i < kTesselFootswitchCount; ++i)
    SetPartFootswitch(part, i, midi->footswitch[part][i], midi->footswitchToggle[part][i]);
}

void CTesselVoiceExecution::PartControllersReset(int part) {
  SyncPartControllers(part);
  // The part is checked again because SyncPartControllers returns quietly on a bad one. Without
  // MIDI state the release voices are still cleared.
  if (CTesselNoteHandler* notes = voices_.Notes(); notes != nullptr && part >= 0 && part < GetPartCount())
    notes->ClearReleaseVoices(part);
}

void CTesselVoiceExecution::OnParameterChanged(int presetIndex, int id) {
  // Queued ahead of the base call, since the parameter re-reads go into the same ordered queue and
  // must run after the new values are in place.
  if (const CTesselPreset* preset = BankPreset(presetIndex)) voices_.QueuePresetEdit(presetIndex, *preset);
  CTesselExecution::OnParameterChanged(presetIndex, id);
}

// Both go through the voice system's edit queue, so that they reach the audio thread after the
// preset's new values.
void CTesselVoiceExecution::ApplyVoiceParameter(int presetIndex, int id) {
  voices_.QueueVoiceParameter(presetIndex, id);
}

void CTesselVoiceExecution::ApplyPresetParameter(int part, int id) { voices_.QueuePresetParameter(part, id); }

CTesselExecution* MakeTesselVoiceExecution(int sampleRate, int blockSize, int partCount, CTesselMidi* midi) {
  auto* execution = new CTesselVoiceExecution(sampleRate, blockSize, partCount, midi);
  // A constructor cannot return failure, so validity is tested here; a valid execution belongs to
  // the caller.
  if (!execution->IsValid()) {
    delete execution;
    return nullptr;
  }
  return execution;
}
