// User-interface thread.
#include "hub/TesselEngineLink.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "dsp/TesselRTOscillator.h"
#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "model/TesselDataManager.h"
#include "model/TesselMultiSetup.h"

namespace {

// The bank's own preset list goes to the engine (program numbers index it, gaps included); the
// engine follows each edit through OnParameterChanged.
bool UseBankPresets(CTesselEngine* engine, CTesselData* data) {
  // Without an execution core nothing can refuse the list, so the result is true. With one, the
  // result is that of SetBankPresets, and Attach gives up when it is false. A null `data` hands
  // over a null list, which is how Detach lets go of the bank.
  CTesselExecution* execution = engine->GetExecution();
  return !execution || execution->SetBankPresets(data ? data->presets : nullptr);
}

// Neither checks the part nor notifies anyone. SelectPartPreset does both itself, and
// SelectMultiSetup keeps its loop within the part count.
void SelectProgram(CTesselEngine* engine, int part, int program) {
  // Through the execution core: the MIDI input's record now, the part's preset at the audio
  // thread's next block (never written into the voices from here while a block renders).
  if (CTesselExecution* execution = engine->GetExecution()) execution->SelectPartPreset(part, program);
}

}  // namespace

// The preset list goes in before the data manager, so a refusal returns while the engine is still
// unattached and the caller has nothing to undo.
bool TesselEngineLink::Attach(CTesselEngine* engine, CTesselDataManager* bank, bool rebuild) {
  if (!engine || !bank || !bank->GetBank()) return false;
  if (!UseBankPresets(engine, bank->GetBank())) return false;
  engine->AttachDataManager(bank, false);
  // The multisetup passed here is the bank's current one, so SelectMultiSetup skips its copy step
  // and the engine takes over what the bank already holds.
  if (rebuild) SelectMultiSetup(engine, bank, bank->GetBank()->currentMultiSetup);
  return true;
}

// The order matters: the live state is stored while the engine still has it, then the data manager
// goes, and the preset list last. Without a bank or a current multisetup the storing is skipped,
// but the engine is still detached.
void TesselEngineLink::Detach(CTesselEngine* engine, CTesselDataManager* bank, bool silence) {
  if (!engine) return;
  if (bank && bank->GetBank() && bank->GetBank()->currentMultiSetup)
    StoreToMultiSetup(engine, bank, bank->GetBank()->currentMultiSetup);
  // The state is stored above (with the programs the engine plays); the engine's own detach must
  // not store it a second time from a data manager that may already hold another bank.
  engine->SetStoreStateOnDetach(false);
  engine->DetachDataManager(silence);
  UseBankPresets(engine, nullptr);
}

// False also stands for a missing engine or execution core, not just for a Silence that failed.
bool TesselEngineLink::Silence(CTesselEngine* engine) {
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  return execution ? execution->Silence(true) : false;
}

int TesselEngineLink::GetPartProgram(CTesselEngine* engine, int part) {
  return engine ? engine->GetPartProgram(part) : -1;
}

// A part outside 0 to GetPartCount() - 1 is ignored. The notification carries the part number
// without the program, so it has to follow the selection.
void TesselEngineLink::SelectPartPreset(CTesselEngine* engine, int part, int program) {
  if (!engine || part < 0 || part >= engine->GetPartCount()) return;
  SelectProgram(engine, part, program);
  engine->NotifyPartProgram(part);
}

// `value` is left untouched when there is no execution core or the id is not handled. Callers that
// test `kind` afterwards, as RestartEngine does, must therefore pass in a fresh value.
void TesselEngineLink::GetGlobalValue(CTesselEngine* engine, int id, TesselValue& value) {
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  if (!execution) return;
  switch (id) {
    case 681: {
      const float gain = execution->GetMasterVolume();
      // The core keeps a linear gain while the parameter is in dB: 1.0 reads as 0 dB and 0.5 as
      // about -6.02 dB. Zero has no logarithm, so a gain of 0 or below reads as -96 dB.
      value = TesselValue::Float(gain > 0.0f ? 20.0f * std::log10(gain) : -96.0f);
      break;
    }
    case 682: value = TesselValue::Long(execution->IsLimiterEnabled() ? 1 : 0); break;
    case 683: value = TesselValue::Long(execution->GetLimiterTime()); break;
    case 183:  // master tune (cents)
    case 184:  // master transpose
      value = execution->GetGlobalValue(id);
      break;
    default: break;  // kind stays as it was: the engine does not keep this id
  }
}

void TesselEngineLink::SetGlobalValue(CTesselEngine* engine, int id, const TesselValue& value) {
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  if (!execution) return;
  switch (id) {
    // The reverse of the conversion in GetGlobalValue: 0 dB gives a gain of 1.0, -6 dB about
    // 0.501.
    case 681: execution->SetMasterVolume(std::pow(10.0f, value.AsFloat() / 20.0f)); break;
    case 682: execution->EnableLimiter(value.AsLong() != 0); break;
    case 683: execution->SetLimiterTime(value.AsLong()); break;
    // Tune and transpose (183, 184) also take this way, through the engine and not the core,
    // although GetGlobalValue reads them from the core.
    default: engine->SetGlobalValue(id, value); break;
  }
}

void TesselEngineLink::PresetChanged(CTesselEngine* engine, CTesselDataManager*, int preset, int id) {
  if (CTesselExecution* execution = engine ? engine->GetExecution() : nullptr)
    execution->OnParameterChanged(preset, id);
}

void TesselEngineLink::SetParameter(CTesselEngine* engine, CTesselDataManager*, int id, int part,
                                    const TesselValue& value) {
  if (engine) engine->SetParameter(id, part, value);
}

// Builds the result in three layers, each written over the one before: the bank's current
// multisetup, the state held by the execution core, then the part programs.
void TesselEngineLink::StoreToMultiSetup(CTesselEngine* engine, CTesselDataManager* bank,
                                         CTesselMultiSetup* multisetup) {
  if (!engine || !multisetup) return;
  CTesselMultiSetup* live = bank ? bank->GetBank()->currentMultiSetup : nullptr;
  // This fills in the fields the core does not write. When the target is the bank's current
  // multisetup itself there is nothing to copy.
  if (live && live != multisetup) multisetup->CopyFrom(*live);
  if (CTesselExecution* execution = engine->GetExecution()) execution->StoreToMultiSetup(multisetup);
  // Bounded by both counts, since the engine may have a different number of parts than a
  // multisetup has channels. The narrowing keeps -1 (no program), and bank 2 with program 5, which
  // is 2 x 128 + 5 = 261, fits as well.
  for (int part = 0; part < engine->GetPartCount() && part < CTesselMultiSetup::kChannels; ++part)
    multisetup->channels[part].program = static_cast<int16_t>(engine->GetPartProgram(part));
}

void TesselEngineLink::SelectMultiSetup(CTesselEngine* engine, CTesselDataManager* bank,
                                        CTesselMultiSetup* multisetup) {
  if (!engine || !multisetup) return;
  CTesselMultiSetup* live = bank ? bank->GetBank()->currentMultiSetup : nullptr;
  // Makes the bank's current multisetup match the one selected, so a later StoreToMultiSetup
  // starts from the right base. RestartEngine relies on this when it passes its saved copy.
  if (live && live != multisetup) live->CopyFrom(*multisetup);
  engine->SelectMultiSetup(multisetup);
  // The programs are selected after the engine has taken the multisetup, through the same path as
  // a single program change.
  for (int part = 0; part < engine->GetPartCount() && part < CTesselMultiSetup::kChannels; ++part)
    SelectProgram(engine, part, multisetup->channels[part].program);
}

// Blocks the calling thread and reports nothing: after a timeout it returns just as it does after
// success.
void TesselEngineLink::WaitForPendingEffects(CTesselEngine* engine) {
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  if (!execution) return;
  // A change its loader has not built yet is pending too: the engine's own wait covers the
  // loaders and wakes them, so the edits after an effect type land on the new instance.
  if (execution->GetEffectsManager()) {
    // With an effects manager the polling below is not used, because its slots would not show a
    // change still waiting for a loader.
    engine->WaitForPendingEffects();
    return;
  }
  const auto pending = [execution] {
    // Insert slots of each part first, then the master effects; the first pending one ends the
    // search. A null slot counts as not pending.
    for (int part = 0; part < execution->GetPartCount(); ++part)
      for (int slot = 0; slot < CTesselExecution::kInsertSlots; ++slot)
        if (CTesselRTEffectSlot* s = execution->GetInsertSlot(part, slot); s && s->HasPending())
          return true;
    for (int effect = 0; effect < CTesselExecution::kMasterEffects; ++effect)
      if (CTesselRTEffectSlot* s = execution->GetMasterSlot(effect); s && s->HasPending()) return true;
    return false;
  };
  // The condition is tested before the first sleep, so nothing is lost when no slot is pending. At
  // the limit the wait has lasted about 500 x 10 ms = 5 s.
  for (int poll = 0; poll < 500 && pending(); ++poll)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool TesselEngineLink::AuditionSample(CTesselEngine* engine, CTesselSample* sample, int key) {
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  if (!execution || !sample) return false;
  // The engine stops a running audition under the pause, then starts the voice on the sample.
  engine->AuditionSample(sample, key);
  // The answer is read back from the core after the start, so a sample that could not be started
  // gives false.
  return execution->IsAuditionActive();
}

bool TesselEngineLink::IsAuditionPlaying(CTesselEngine* engine) {
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  return execution && execution->IsAuditionActive();
}

void TesselEngineLink::StopAudition(CTesselEngine* engine) {
  if (CTesselExecution* execution = engine ? engine->GetExecution() : nullptr)
    execution->StopAudition();
}

void TesselEngineLink::SetHeadroomGain(CTesselEngine* engine, float gain) {
  if (CTesselExecution* execution = engine ? engine->GetExecution() : nullptr)
    execution->SetHeadroomGain(gain);
}

float TesselEngineLink::GetHeadroomGain(CTesselEngine* engine) {
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  // 1.0 is the neutral factor, 0 dB of headroom, so a caller without an engine can use the result
  // unchanged.
  return execution ? execution->GetHeadroomGain() : 1.0f;
}

void TesselEngineLink::SetHighQuality(CTesselEngine* engine, bool on) {
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  if (UTsRTOscillatorCreator* creator = execution ? execution->OscillatorCreator() : nullptr)
    creator->SetHighQuality(on);
}

bool TesselEngineLink::GetHighQuality(CTesselEngine* engine) {
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  UTsRTOscillatorCreator* creator = execution ? execution->OscillatorCreator() : nullptr;
  // Without an oscillator creator the answer is true, while SetHighQuality does nothing in that
  // case.
  return creator ? creator->IsHighQuality() : true;
}

// Takes the linear gain as it is. Parameter 681 in SetGlobalValue reaches the same setter but
// expects dB.
void TesselEngineLink::SetMasterGain(CTesselEngine* engine, float gain) {
  if (CTesselExecution* execution = engine ? engine->GetExecution() : nullptr)
    execution->SetMasterVolume(gain);
}

float TesselEngineLink::GetMasterGain(CTesselEngine* engine) {
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  return execution ? execution->GetMasterVolume() : 1.0f;
}

bool TesselEngineLink::GetLimiterEnabled(CTesselEngine* engine) {
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  return execution && execution->IsLimiterEnabled();
}

int TesselEngineLink::GetLimiterTime(CTesselEngine* engine) {
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  // 50 is the fallback without a core, in the unit SetLimiterTime takes.
  return execution ? execution->GetLimiterTime() : 50;
}
