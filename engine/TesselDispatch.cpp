// Parameter dispatch, program selection and multisetups of the execution core: the edits and
// setups of the user interface carried into the running engine.
//
// Threads: everything here runs on the user-interface thread except SelectPartProgram,
// ResetPartControllers and the pending-program pass, which also run on the audio thread (the MIDI
// parser and the start of each block). The user interface never touches real-time state: it
// stores single values (atomics), writes the MIDI input's channel state, queues effect changes
// through the effects host, and hands each part's program change to the audio thread through
// the part's request flags, which the audio thread acts on at its next block. Only
// RewirePresetCords holds the audio thread out.

#include <algorithm>
#include <cmath>

#include "engine/TesselEffectsHost.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "model/TesselEffect.h"
#include "model/TesselEffectCreator.h"
#include "model/TesselMultiSetup.h"
#include "model/TesselPreset.h"
#include "model/TesselValue.h"

namespace {

constexpr int kIdTuning = 183;
constexpr int kIdTranspose = 184;
constexpr int kIdTempo = 319;
constexpr int kIdProgram = 321;
constexpr int kIdAuxRouting = 322;
constexpr int kIdVolume = 323;
constexpr int kIdPan = 324;
constexpr int kIdFilterOverride = 551;
constexpr int kIdPartOutputBus = 628;
constexpr int kIdMasterOutputBus = 629;
constexpr int kIdMasterVolume = 681;
constexpr int kIdLimiterOn = 682;
constexpr int kIdLimiterTime = 683;
constexpr int kIdInitialTempo = 750;
constexpr int kIdInsertA = 800;
constexpr int kIdChannelMode = 820;
constexpr int kIdMasterOn = 864;
// Effect blocks: preset effects A and B, master effects 1..3 (type id at the block start, the
// creator's index just before it, wet/dry and parameters 1..24 after it).
constexpr int kPresetEffectBlock[2] = {901, 4997};
// The preset and master blocks start 4096 ids apart and share the low twelve bits 901, so (id &
// 0xFFF) - 902 gives the zero-based parameter in whichever block: 9094 gives 0 and 9118, the last
// one, gives 24.
constexpr int kMasterEffectBlock[3] = {9093, 13189, 17285};
constexpr int kEffectParams = 25;

// The master effect whose block holds id at offset `offset` (0 type, -1 index, 1..25 parameters).
int MasterEffectOf(int id, int first, int last) {
  // The offsets asked for lie between -1 and 25 while the blocks are 4096 apart, so at most one
  // slot can match. With the range 1..25, id 13190 is 4097 past the first block and 1 past the
  // second, which gives slot 1.
  for (int i = 0; i < 3; ++i) {
    const int rel = id - kMasterEffectBlock[i];
    if (rel >= first && rel <= last) return i;
  }
  return -1;
}

// Initial controller k (0..15) of an id, or -1.
int InitialControllerOf(int id) {
  // The sixteen controllers sit in two id ranges: 2..5 give 0..3, and 513..524 give 4..15 (513 -
  // 509 = 4).
  if (id >= 2 && id <= 5) return id - 2;
  if (id >= 513 && id <= 524) return id - 509;
  return -1;
}

// Converting a NaN or an out-of-range float to an integer is undefined in C++, so both are settled
// before the cast. The upper test uses >= because 2147483647 has no exact float and becomes
// 2147483648. Values in range drop their fraction: -2.9 gives -2.
int32_t TruncateToInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bank presets and the effects host

bool CTesselExecution::SetBankPresets(const CTesselPresetList* presets) {
  // If the audio cannot be paused, bankPresets_ keeps the old pointer, and false tells the caller
  // that the old list is still the one in use.
  if (!PauseAudio()) return false;
  if (presets == nullptr) {
    // Notes that came in after the engine was silenced (the bank detached) may have started voices
    // on the presets that go: they go as well, before the bank and the samples they play can.
    for (int p = 0; p < partCount_; ++p) KillPartNow(p);
  }
  // The pointer changes only while the audio thread is held out, since that thread also reaches
  // presets through BankPreset. The parts keep their preset numbers; this method selects no
  // program again.
  bankPresets_ = presets;
  ResumeAudio();
  return true;
}

// Null stands for every kind of missing preset: no bank, the index -1, or a number past the end.
// Callers test the result and need no range check of their own. The pointer is borrowed from the
// bank.
const CTesselPreset* CTesselExecution::BankPreset(int index) const {
  if (bankPresets_ == nullptr || index < 0 || index >= bankPresets_->Count()) return nullptr;
  return bankPresets_->At(index);
}

void CTesselExecution::SetEffectsHost(std::unique_ptr<CTesselEffectsHost> host) {
  effectsHost_ = std::move(host);
}

// The result -1 means either that the part does not exist or that it has no preset.
int CTesselExecution::GetPartPresetIndex(int part) const {
  return part >= 0 && part < partCount_ ? parts_[part].presetIndex.load(std::memory_order_relaxed) : -1;
}

// ---------------------------------------------------------------------------------------------
// Engine-wide values

void CTesselExecution::SetGlobalFloat(int id, float value) {
  // Master volume is the one global value kept as a float; every other id loses its fraction here
  // and goes through the integer path.
  if (id != kIdMasterVolume) {
    SetGlobalInt(id, TruncateToInt(value));
    return;
  }
  // The value is in decibels and the engine wants a linear gain: 0 gives 1.0, 20 gives 10.0 and -6
  // gives about 0.501.
  SetMasterVolume(static_cast<float>(std::pow(10.0, static_cast<double>(value) / 20.0)));
  ApplyVoiceParameter(-1, kIdMasterVolume);
}

void CTesselExecution::SetGlobalInt(int id, int32_t value) {
  switch (id) {
    case kIdTuning:
      // Tuning arrives in hundredths, so 50 becomes 0.5. Id 183 belongs to no special group in
      // OnParameterChanged, so it runs through to the last step there, which updates the voices
      // and then each part. The -1 takes the place of a preset index.
      SetTuning(static_cast<float>(value) / 100.0f);
      OnParameterChanged(-1, kIdTuning);
      break;
    case kIdTranspose: SetTranspose(value); break;
    case kIdLimiterOn: EnableLimiter(value != 0); break;
    case kIdLimiterTime: SetLimiterTime(value); break;
    default: break;
  }
}

TesselValue CTesselExecution::GetGlobalValue(int id) const {
  switch (id) {
    case kIdMasterVolume:
      // Undoes the conversion of SetGlobalFloat: a gain of 0.5 reads as about -6.02 decibels.
      return TesselValue::Float(
          static_cast<float>(20.0 * std::log10(static_cast<double>(masterTarget_.load(std::memory_order_relaxed)))));
    // Rounded rather than cut off, because the float product can land just below the whole number
    // that was set; 28.999998 still reads as 29.
    case kIdTuning: return TesselValue::Long(static_cast<int32_t>(std::lround(GetTuning() * 100.0f)));
    case kIdTranspose: return TesselValue::Long(GetTranspose());
    case kIdLimiterOn: return TesselValue::Long(limiterEnabled_.load(std::memory_order_relaxed) ? 1 : 0);
    case kIdLimiterTime: return TesselValue::Long(limiterTime_.load(std::memory_order_relaxed));
    default: return TesselValue::Long(0);
  }
}

// ---------------------------------------------------------------------------------------------
// Multisetup-level parameters

void CTesselExecution::SetParameter(int id, int part, const TesselValue& value) {
  // Tempo is handled before the general path so that it keeps its fraction (120.5 stays 120.5) and
  // reaches the engine even without a MIDI input, where SetPartParameter would return at once.
  if (id == kIdTempo) {
    if (midi_ != nullptr) midi_->SetTempo(value.AsFloat());
    SetTempo(value.AsFloat());
    return;
  }
  // Offset 0 is the type id, passed on as a float. The index id, one below the block start, is not
  // caught here and reaches SetPartParameter as an integer.
  if (const int slot = MasterEffectOf(id, 0, 0); slot >= 0) {
    SetMasterEffectByType(value.AsFloat(), slot);
    return;
  }
  // For the master effect's parameters the slot comes from the id alone and the part argument is
  // ignored.
  if (const int slot = MasterEffectOf(id, 1, kEffectParams); slot >= 0) {
    SetMasterEffectParameter(slot, id, value);
    return;
  }
  SetPartParameter(id, part, value.AsLong());
}

void CTesselExecution::SetPartParameter(int id, int part, int32_t value) {
  if (midi_ == nullptr) return;
  // Two separate limits: the MIDI arrays are indexed by channel, parts_ by engine part. A channel
  // beyond partCount_ still stores its controller value, but there is no part to notify.
  const bool channel = part >= 0 && part < kTesselMidiChannelCount;
  const bool enginePart = part >= 0 && part < partCount_;
  // Controller values go to the MIDI input; the part's voices take them at the next block.
  auto controllersChanged = [&] {
    // Bit 1 asks for the voices to take the current values, bit 2 for a full controller reset.
    // Or-ing the bit in keeps a reset that is already waiting, where a plain store would wipe it
    // out. The new value must be written before this call so that the audio thread sees it
    // together with the flag.
    if (enginePart) parts_[part].controllersRequest.fetch_or(1, std::memory_order_acq_rel);
  };
  switch (id) {
    case kIdTempo:
      midi_->SetTempo(static_cast<float>(value));
      SetTempo(static_cast<float>(value));
      return;
    case kIdProgram: SelectPartPreset(part, value); return;
    case kIdAuxRouting: SetPartAuxRouting(part, value); return;
    case kIdVolume:
      if (!channel) return;
      // Maps 0..127 to 0..1, so 64 gives about 0.504. The value is not clamped here.
      midi_->volume[part] = static_cast<float>(value) / 127.0f;
      controllersChanged();
      return;
    case kIdPan:
      if (!channel) return;
      midi_->pan[part] = TsBipolarToUnit(value);
      controllersChanged();
      return;
    case kIdFilterOverride:
      if (channel) midi_->filterOverride[part] = static_cast<uint8_t>(value);
      return;
    case kIdPartOutputBus: SetPartOutputBus(part, value); return;
    // For this id the part argument carries the number of a master slot, as in the ApplyMultiSetup
    // loop over masterOutputs.
    case kIdMasterOutputBus: SetMasterOutputBus(part, value); return;
    case kIdInsertA:
    case kIdInsertA + 1:
      if (!enginePart) return;
      // The switch is kept twice: the copy in parts_ answers IsInsertEnabled and is written out by
      // StoreToMultiSetup, the slot's own one is set for the running engine. Both must change
      // together.
      parts_[part].insertEnabled[id - kIdInsertA] = value != 0;
      insertSlots_[part][id - kIdInsertA]->SetEnabled(value != 0);
      return;
    case kIdChannelMode:
      if (channel) midi_->channelMode[part] = static_cast<int16_t>(value);
      return;
    case kIdMasterOn:
    case kIdMasterOn + 1:
    case kIdMasterOn + 2:
      // The slot comes from the id (864..866) and the part argument plays no role. As with the
      // inserts, the stored copy and the slot are set as a pair.
      masterEnabled_[id - kIdMasterOn] = value != 0;
      masterSlots_[id - kIdMasterOn]->SetEnabled(value != 0);
      return;
    default: break;
  }
  int controllerIndex = -1;
  // Controllers 0..11 have the ids 327..338 and controllers 12..15 the ids 677..680, so 678 gives
  // 678 - 677 + 12 = 13.
  if (id >= 327 && id <= 338) controllerIndex = id - 327;
  if (id >= 677 && id <= 680) controllerIndex = id - 677 + 12;
  if (controllerIndex >= 0) {
    if (!channel) return;
    midi_->controller[part][controllerIndex] = static_cast<float>(value) / 127.0f;
    controllersChanged();
    return;
  }
  // What is left is the creator's index, one below each block start: 9092, 13188 and 17284 for
  // slots 0 to 2. An id that matches nothing is ignored.
  if (const int slot = MasterEffectOf(id, -1, -1); slot >= 0) SetMasterEffectByIndex(value, slot);
}

// ---------------------------------------------------------------------------------------------
// Preset edits

void CTesselExecution::OnParameterChanged(int presetIndex, int id) {
  // Each special group returns after its own handling, so ids in it never reach the general voice
  // and part update at the end.
  if (const int k = InitialControllerOf(id); k >= 0) {
    InitialControllerChanged(presetIndex, k);
    return;
  }
  // Preset cords 1..12: amounts follow at once, sources and destinations rewire.
  if (id >= 688 && id <= 723) {
    // Each cord takes three consecutive ids and the third is its amount: 690 - 688 = 2 is the
    // first cord's amount, while 691 leaves remainder 0 and belongs to the second cord's wiring.
    if ((id - 688) % 3 == 2) {
      for (int p = 0; p < partCount_; ++p) ApplyPresetParameter(p, id);
    } else {
      RewirePresetCords(id);
    }
    return;
  }
  if (id == kIdInitialTempo) {
    InitialTempoChanged(presetIndex);
    return;
  }
  for (int slot = 0; slot < 2; ++slot) {
    const int block = kPresetEffectBlock[slot];
    // A new creator index and a new type id both mean a different effect, so the instance is
    // replaced instead of being told about a parameter.
    if (id == block - 1 || id == block) {
      ReloadPresetEffect(presetIndex, slot);
      return;
    }
    if (id > block && id <= block + kEffectParams) {
      PresetEffectParameterChanged(slot, presetIndex, id);
      return;
    }
  }
  ApplyVoiceParameter(presetIndex, id);
  for (int p = 0; p < partCount_; ++p) ApplyPresetParameter(p, id);
}

void CTesselExecution::RewirePresetCords(int id) {
  // Changing a source or destination alters what running voices are wired to, so the voices of
  // each part are ended first, with the audio thread held out for the whole loop. If the pause is
  // refused, no part is touched.
  if (!PauseAudio()) return;
  for (int p = 0; p < partCount_; ++p) {
    KillPartNow(p);
    ApplyPresetParameter(p, id);
  }
  ResumeAudio();
}

void CTesselExecution::InitialControllerChanged(int presetIndex, int k) {
  const CTesselPreset* preset = BankPreset(presetIndex);
  if (midi_ == nullptr || preset == nullptr || k < 0 || k >= CTesselPreset::kControllers) return;
  const int amount = preset->initialControllers[k];
  // An initial amount of -1 means that the preset leaves this controller alone, so the value in
  // force stays.
  if (amount == -1) return;
  for (int p = 0; p < partCount_; ++p) {
    if (parts_[p].presetIndex.load(std::memory_order_relaxed) != presetIndex) continue;
    // Part p listens to MIDI channel p, so one index serves both arrays. An amount of 127 gives
    // 1.0. The request flag follows the write, so the voices pick up the new value.
    midi_->controller[p][k] = static_cast<float>(amount) / 127.0f;
    parts_[p].controllersRequest.fetch_or(1, std::memory_order_acq_rel);
  }
}

void CTesselExecution::InitialTempoChanged(int presetIndex) {
  const CTesselPreset* preset = BankPreset(presetIndex);
  // A preset tempo of 0 means that the preset sets none, and the current tempo stays.
  if (midi_ == nullptr || preset == nullptr || preset->initialTempo == 0.0f) return;
  // Only one channel's preset may drive the tempo. The edit counts when the part on that channel
  // is playing the edited preset; a channel number that names no part ends the call.
  const int p = midi_->presetTempoChannel;
  if (p < 0 || p >= partCount_ || parts_[p].presetIndex.load(std::memory_order_relaxed) != presetIndex) return;
  midi_->SetTempo(preset->initialTempo);
  SetTempo(preset->initialTempo);
}

void CTesselExecution::ReloadPresetEffect(int presetIndex, int slot) {
  const CTesselPreset* preset = BankPreset(presetIndex);
  if (preset == nullptr) return;
  for (int p = 0; p < partCount_; ++p) {
    // The preset's settings may be null, and null is queued as well: that is how taking the effect
    // out of a preset removes it from the parts that play it.
    if (parts_[p].presetIndex.load(std::memory_order_relaxed) == presetIndex)
      QueuePartEffect(preset->effects[slot], p, slot);
  }
}

void CTesselExecution::PresetEffectParameterChanged(int slot, int presetIndex, int id) {
  if (!effectsHost_) return;
  for (int p = 0; p < partCount_; ++p) {
    // Only a running instance has to be told, since it re-reads the value from its settings;
    // without one there is nothing to update.
    if (parts_[p].presetIndex.load(std::memory_order_relaxed) == presetIndex &&
        effectsHost_->HasPartInstance(p, slot))
      effectsHost_->PartParameterChanged(p, slot, id);
  }
}

// ---------------------------------------------------------------------------------------------
// Program selection

void CTesselExecution::SelectPartPreset(int part, int n) {
  if (part < 0 || part >= partCount_) return;
  // A preset number is bank * 128 + program: 300 gives bank 2 and program 44. Selecting none (-1)
  // skips the split, so the channel keeps its last bank and program.
  if (n != -1 && midi_ != nullptr) {
    midi_->bank[part] = static_cast<int16_t>((n >> 7) & 0x3FFF);
    midi_->program[part] = static_cast<int8_t>(n & 0x7F);
  }
  // Stored before ApplyPartPreset, which takes no preset argument and reads the number back from
  // here.
  parts_[part].presetIndex.store(n, std::memory_order_relaxed);
  ApplyPartPreset(part);
}

void CTesselExecution::SelectPartProgram(int part, int bank, int program) {
  if (part < 0 || part >= partCount_) return;
  // The counterpart of the split in SelectPartPreset: bank 2 and program 44 give 300. The MIDI
  // channel's bank and program are not written here.
  parts_[part].presetIndex.store(bank * 128 + program, std::memory_order_relaxed);
  ApplyPartPreset(part);
}

void CTesselExecution::ApplyPartPreset(int part) {
  if (part < 0 || part >= partCount_) return;
  const int index = parts_[part].presetIndex.load(std::memory_order_relaxed);
  if (midi_ != nullptr) {
    // Only "none" is reported as none; a program number naming no preset of the bank keeps its
    // number and leaves the part silent (a multisetup's preset the bank lacks is none, see
    // ApplyMultiSetup).
    midi_->noPreset[part] = index == -1;
    for (int i = 0; i < kTesselFootswitchCount; ++i) midi_->footswitchToggle[part][i] = 0.0f;
  }
  // Controller values and effect changes are put in place before the program request is raised, so
  // the audio thread finds them ready when it binds the preset.
  ResetPartControllers(part, true);
  InstallPresetEffects(part);
  if (IsOnAudioThread()) {
    // Binding now uses the newest preset number, so a request still waiting from the other thread
    // is dropped; otherwise the part would be bound a second time at the next block.
    parts_[part].programRequest.store(false, std::memory_order_relaxed);
    ApplyPartPresetNow(part);
  } else {
    // The release store makes the writes above visible to the thread that takes the flag with the
    // exchange in ApplyPendingPrograms.
    parts_[part].programRequest.store(true, std::memory_order_release);
  }
}

void CTesselExecution::ResetPartControllers(int part, bool applyPresetTempo) {
  if (part < 0 || part >= partCount_) return;
  const CTesselPreset* preset = BankPreset(parts_[part].presetIndex.load(std::memory_order_relaxed));
  if (midi_ != nullptr && preset != nullptr) {
    for (int i = 0; i < CTesselPreset::kControllers; ++i) {
      const int amount = preset->initialControllers[i];
      if (amount != -1) midi_->controller[part][i] = static_cast<float>(amount) / 127.0f;
    }
    // Callers that bring their own tempo pass false: ApplyMultiSetup does so, because it loads the
    // multisetup's tempo right afterwards.
    if (applyPresetTempo && preset->initialTempo != 0.0f && part == midi_->presetTempoChannel) {
      midi_->SetTempo(preset->initialTempo);
      SetTempo(preset->initialTempo);
    }
  }
  // The voices take the values (and the release voices are forgotten) on the audio thread.
  if (IsOnAudioThread()) {
    // A reset covers a waiting request to take the values, so the whole flag word is cleared
    // before it.
    parts_[part].controllersRequest.store(0, std::memory_order_relaxed);
    PartControllersReset(part);
  } else {
    parts_[part].controllersRequest.fetch_or(2, std::memory_order_acq_rel);
  }
}

void CTesselExecution::InstallPresetEffects(int part) {
  const CTesselPreset* preset = BankPreset(parts_[part].presetIndex.load(std::memory_order_relaxed));
  for (int slot = 0; slot < kInsertSlots; ++slot) {
    // A preset without an effect in this slot, or no preset at all, gives null settings, which ask
    // for removal. Null is queued only if the slot is in use, so that a program change does not
    // trouble slots that are already empty.
    CTesselEffect* settings = preset != nullptr ? preset->effects[slot] : nullptr;
    const bool inUse = parts_[part].insertQueued[slot].load(std::memory_order_relaxed) ||
                       (effectsHost_ && (effectsHost_->HasPartInstance(part, slot) ||
                                         effectsHost_->IsPartSlotPending(part, slot)));
    if (settings != nullptr || inUse) QueuePartEffect(settings, part, slot);
  }
}

void CTesselExecution::QueuePartEffect(CTesselEffect* settings, int part, int slot) {
  // Remembers whether the last change put an effect in or took it out. It is kept even without a
  // host, which lets InstallPresetEffects recognise a used slot on its own.
  parts_[part].insertQueued[slot].store(settings != nullptr, std::memory_order_relaxed);
  if (effectsHost_) effectsHost_->SetPartEffect(settings, part, slot);
}

void CTesselExecution::ApplyPartPresetNow(int part) {
  // Must come before the new preset is bound: the old insert instances may run for some blocks
  // yet, and once frozen they return their last modulation values instead of reading them from the
  // preset again.
  if (effectsHost_) effectsHost_->FreezePartModulation(part);
  parts_[part].controllersRequest.store(0, std::memory_order_relaxed);
  PartControllersReset(part);
  BindPartPreset(part, parts_[part].presetIndex.load(std::memory_order_relaxed));
}

void CTesselExecution::ApplyPendingPrograms() {
  for (int p = 0; p < partCount_; ++p) {
    PartState& part = parts_[p];
    // Taking the flag clears it before the work starts, so a program chosen during the work raises
    // it again and is served at the next pass. A program change includes the controller reset,
    // hence the else.
    if (part.programRequest.exchange(false, std::memory_order_acq_rel)) {
      ApplyPartPresetNow(p);
    } else if (part.controllersRequest.load(std::memory_order_relaxed) != 0) {
      const int request = part.controllersRequest.exchange(0, std::memory_order_acq_rel);
      // The reset outranks the plain update: a request of 3 holds both bits and is answered by the
      // reset alone.
      if (request & 2) PartControllersReset(p);
      else SyncPartControllers(p);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Master effects

void CTesselExecution::QueueMasterEffect(CTesselEffect* settings, int slot) {
  // The new reference is taken before the old one is released, so queueing the object that is
  // already in the slot cannot destroy it in between. The host takes a reference of its own.
  if (settings != nullptr) settings->AddRef();
  TsReleaseEffect(masterSettings_[slot]);
  masterSettings_[slot] = settings;
  if (effectsHost_) effectsHost_->SetMasterEffect(settings, slot);
}

void CTesselExecution::SetMasterEffectByIndex(int index, int slot) {
  if (slot < 0 || slot >= kMasterEffects) return;
  // An index for which the creator makes no data queues null and so empties the slot; unlike
  // selection by type, this happens whether or not the slot is in use.
  TsFxData* data = gTsEffectCreator != nullptr ? gTsEffectCreator->NewData(index) : nullptr;
  QueueMasterEffect(data != nullptr ? new CTesselEffect(data) : nullptr, slot);
}

void CTesselExecution::SetMasterEffectByType(float typeId, int slot) {
  if (slot < 0 || slot >= kMasterEffects) return;
  const int index = gTsEffectCreator != nullptr ? gTsEffectCreator->IndexOfTypeId(typeId) : -1;
  TsFxData* data = index >= 0 ? gTsEffectCreator->NewData(index) : nullptr;
  // An unknown type removes the current or coming effect, but for an empty slot with nothing
  // waiting it queues nothing.
  const bool inUse = masterSettings_[slot] != nullptr ||
                     (effectsHost_ && effectsHost_->IsMasterSlotPending(slot));
  if (data != nullptr || inUse) QueueMasterEffect(data != nullptr ? new CTesselEffect(data) : nullptr, slot);
}

void CTesselExecution::SetMasterEffectParameter(int slot, int id, const TesselValue& value) {
  if (slot < 0 || slot >= kMasterEffects || masterSettings_[slot] == nullptr) return;
  // With a host, a change waiting for its instance drops the edit (the new settings win).
  if (effectsHost_ && (effectsHost_->IsMasterSlotPending(slot) || !effectsHost_->HasMasterInstance(slot))) return;
  CTesselEffect* settings = masterSettings_[slot];
  // The extra reference keeps the settings alive until both calls below are done.
  settings->AddRef();
  TesselValue v = value;
  // The settings must hold the new value before the host is told, because the instance reads it
  // from there. Id 9095 addresses index 1.
  settings->AccessParameter(1, (id & 0xFFF) - 902, v);
  if (effectsHost_) effectsHost_->MasterParameterChanged(slot, id);
  settings->Release();
}

bool CTesselExecution::GetMasterEffect(int slot, CTesselEffect** settings) {
  if (settings == nullptr || slot < 0 || slot >= kMasterEffects || masterSettings_[slot] == nullptr) return false;
  if (effectsHost_ && (effectsHost_->IsMasterSlotPending(slot) || !effectsHost_->HasMasterInstance(slot))) return false;
  // On success the caller gets a reference of its own and has to release it. On a false result the
  // caller's pointer is left as it was.
  masterSettings_[slot]->AddRef();
  *settings = masterSettings_[slot];
  return true;
}

bool CTesselExecution::HasPendingMasterEffects() const {
  if (!effectsHost_) return false;
  for (int i = 0; i < kMasterEffects; ++i)
    if (effectsHost_->IsMasterSlotPending(i)) return true;
  return false;
}

bool CTesselExecution::HasPendingInsertEffects() const {
  if (!effectsHost_) return false;
  for (int p = 0; p < partCount_; ++p)
    for (int s = 0; s < kInsertSlots; ++s)
      if (effectsHost_->IsPartSlotPending(p, s)) return true;
  return false;
}

bool CTesselExecution::IsInsertEnabled(int part, int slot) const {
  return part >= 0 && part < partCount_ && slot >= 0 && slot < kInsertSlots && parts_[part].insertEnabled[slot];
}

bool CTesselExecution::IsMasterEnabled(int slot) const {
  return slot >= 0 && slot < kMasterEffects && masterEnabled_[slot];
}

// ---------------------------------------------------------------------------------------------
// Multisetups

void CTesselExecution::ApplyMultiSetup(CTesselMultiSetup* multisetup) {
  if (midi_ == nullptr || multisetup == nullptr) return;
  // Controllers first, so that the multisetup's controller values win over the presets' initial
  // ones; the presets after the mixer, so that their effects see the multisetup's switches.
  for (int p = 0; p < partCount_; ++p) ResetPartControllers(p, false);
  midi_->LoadFromMultiSetup(multisetup);
  SetTempo(midi_->tempo);  // the voices follow the multisetup's tempo too
  for (int p = 0; p < partCount_; ++p) {
    const TesselMultiChannel& ch = multisetup->channels[p];
    // The stored byte is read as signed, so 0xFF comes back as -1.
    SetPartAuxRouting(p, static_cast<int8_t>(ch.aux));
    SetPartOutputBus(p, static_cast<int8_t>(ch.output));
  }
  for (int i = 0; i < kMasterEffects; ++i) SetMasterOutputBus(i, static_cast<int8_t>(multisetup->masterOutputs[i]));
  // Raised once after all part and master buses are set, so that a thread which sees the flag also
  // sees every new assignment.
  busConfigChanged_.store(true, std::memory_order_release);
  for (int p = 0; p < partCount_; ++p) {
    for (int s = 0; s < kInsertSlots; ++s) {
      parts_[p].insertEnabled[s] = multisetup->insertSwitches[p][s];
      insertSlots_[p][s]->SetEnabled(multisetup->insertSwitches[p][s]);
    }
  }
  for (int i = 0; i < kMasterEffects; ++i) {
    masterEnabled_[i] = multisetup->masterSwitches[i];
    masterSlots_[i]->SetEnabled(multisetup->masterSwitches[i]);
    if (multisetup->effects[i] != nullptr) {
      // The slot gets a new object built from the multisetup's effect, so the engine and the
      // multisetup do not hold the same CTesselEffect.
      QueueMasterEffect(new CTesselEffect(*multisetup->effects[i]), i);
    } else if (masterSettings_[i] != nullptr || (effectsHost_ && effectsHost_->IsMasterSlotPending(i))) {
      QueueMasterEffect(nullptr, i);
    }
  }
  for (int p = 0; p < partCount_; ++p) {
    int index = -1;
    // The same numbering as in SelectPartPreset, taken from the values just loaded: bank 2 and
    // program 44 give 300.
    if (!midi_->noPreset[p]) index = static_cast<uint8_t>(midi_->program[p]) + midi_->bank[p] * 128;
    if (index >= 0 && BankPreset(index) == nullptr) {
      midi_->noPreset[p] = true;
      index = -1;
    }
    // The number goes in first because InstallPresetEffects looks the preset up by it.
    // ApplyPartPreset is not used here: it would write the preset's initial controllers over the
    // values the multisetup has just loaded.
    parts_[p].presetIndex.store(index, std::memory_order_relaxed);
    InstallPresetEffects(p);
    if (IsOnAudioThread()) ApplyPartPresetNow(p);
    else parts_[p].programRequest.store(true, std::memory_order_release);
  }
}

void CTesselExecution::StoreToMultiSetup(CTesselMultiSetup* multisetup) {
  if (multisetup == nullptr) return;
  if (midi_ != nullptr) midi_->StoreToMultiSetup(multisetup);
  for (int p = 0; p < partCount_; ++p) {
    TesselMultiChannel& ch = multisetup->channels[p];
    // A routing of -1 is stored as 0xFF, which the signed cast in ApplyMultiSetup turns back into
    // -1.
    ch.aux = static_cast<uint8_t>(parts_[p].auxRouting.load(std::memory_order_relaxed));
    ch.output = static_cast<uint8_t>(parts_[p].outputBus.load(std::memory_order_relaxed));
    for (int s = 0; s < kInsertSlots; ++s) multisetup->insertSwitches[p][s] = parts_[p].insertEnabled[s];
  }
  for (int i = 0; i < kMasterEffects; ++i) {
    multisetup->masterOutputs[i] = static_cast<uint8_t>(masterOutputBus_[i].load(std::memory_order_relaxed));
    multisetup->masterSwitches[i] = masterEnabled_[i];
    // The settings of a pending change, else of the running instance: the last ones queued.
    multisetup->SetEffect(masterSettings_[i], i);
  }
}
