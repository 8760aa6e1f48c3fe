// User-interface thread.
#include "hub/TesselNexus.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "controls/BusyCursor.h"
#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "engine/TesselVoiceExecution.h"
#include "hub/TsSamplerCdVolume.h"
#include "hub/TesselEngineLink.h"
#include "model/TesselCdFile.h"
#include "model/TesselDataManager.h"
#include "model/TesselHandleList.h"
#include "model/TesselPCFile.h"
#include "model/TesselStreamManager.h"
#include "platform/PlatformText.h"

namespace fs = std::filesystem;
using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;

namespace {

// Only the last four characters are copied and only A to Z are folded, so "DISK1.B8K" gives ".b8k"
// and matches. The length test also keeps size() - 4 from wrapping below zero on a short path.
bool EndsWithB8k(const std::u16string& path) {
  if (path.size() < 4) return false;
  std::u16string tail = path.substr(path.size() - 4);
  for (char16_t& c : tail)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return tail == u".b8k";
}

// The hub's own bank and the path name the same file (however they are spelled).
bool SameFile(const std::u16string& name, const std::u16string& path) {
  // The error-code overload does not throw when a file cannot be examined. Such a failure counts
  // as "not the same", which is the answer for an untitled bank that has no file yet.
  std::error_code error;
  const bool same = fs::equivalent(fs::path(WideToUtf8(name)), fs::path(WideToUtf8(path)), error);
  return !error && same;
}

}  // namespace

TesselNexus::TesselNexus() : auditionAgent_(this) {}

TesselNexus::~TesselNexus() {
  Clear();
  SampleIpcAgent::ForgetCurrent(this);
  // The engine has to stop while the data manager still exists, because StopEngine hands
  // dataManager_ to the engine link to detach it. StopEngine returns early without an engine, so
  // the members it would have deleted are deleted again below; after a full stop they are null and
  // the deletes do nothing.
  StopEngine();
  delete driver_;  // a driver handed over without an engine
  driver_ = nullptr;
  delete output_;
  output_ = nullptr;
  delete midiSink_;
  midiSink_ = nullptr;
  // The data manager first: it tells the streamer to let go of its stream manager.
  delete dataManager_;
  dataManager_ = nullptr;
  delete streamer_;
  streamer_ = nullptr;
  delete sharedHandles_;  // its handles with it
  sharedHandles_ = nullptr;
}

CTesselData* TesselNexus::GetBank() const { return dataManager_ ? dataManager_->GetBank() : nullptr; }

// Both flags are copied before the call so that nothing reads the command once the processor has
// had it. A failed command still sets executed_, but modified_ changes only for a successful,
// recorded, undoable command that marks the bank.
bool TesselNexus::Submit(Command* command, bool record) {
  if (!command) return false;
  const bool recorded = record && command->undoable;
  const bool marks = command->marksModified;
  const bool result = CommandProcessor::Submit(command, record);
  if (result && recorded && marks) modified_ = true;
  executed_ = true;
  return result;
}

// A hint with tag -1 is dropped, as is any hint while no instrument subscriber is set.
void TesselNexus::OnCommandUpdate(CommandUpdateHint* hint) {
  if (instrumentSubscriber_ && hint && hint->tag != -1) instrumentSubscriber_->Update(hint);
}

// ---- Engine start and stop -----------------------------------------------------------------------

int TesselNexus::StartEngine(const TesselEngineStartParams& params) {
  useOptimalBlockSize_ = params.useOptimalBlockSize;
  int result = 0;
  TesselEngineStartHooks hooks = engineHooks;
  // The default goes into the local copy, so engineHooks keeps exactly what its owner set and a
  // later start chooses afresh.
  if (!hooks.makeExecution) hooks.makeExecution = &MakeTesselVoiceExecution;
  if (starter_) {
    // The stand-alone program: the engine comes with the device that plays it.
    const TesselNexusEngineStarter::Started started = starter_->Start(params, hooks);
    // SetDriver deletes a driver left from an earlier start, and the old output is deleted the
    // same way below. After this the hub owns whichever of the two the starter made, even when it
    // returned no engine.
    SetDriver(started.driver);
    delete output_;
    output_ = started.output;
    directSound_ = output_ != nullptr;
    engine_ = started.engine;
    result = started.result;
  } else {
    // Without a starter only kind 2 builds an engine. Any other kind leaves here with 0, before
    // engine_ is touched and without telling the observers.
    if (params.engineKind != 2) return result;
    engine_ = StartTesselEngine(params, hooks);
  }
  if (!engine_) return 3;
  engine_->SetDataManagerGate(-1);
  midi_ = engine_->GetMidi();
  execution_ = engine_->GetExecution();
  // The data manager, streamer and handle list are made once and survive StopEngine, so the bank
  // is still there after an engine restart. The preroll therefore stays as the first start
  // computed it: 44100 Hz and 250 ms give 11025 frames, whatever rate a later start uses.
  if (!dataManager_) {
    // Frames of preload: rate x milliseconds / 1000, in 64 bits (so it converts back exactly).
    prerollFrames_ = static_cast<int64_t>(params.sampleRate) * static_cast<int64_t>(params.prerollMs) / 1000;
    // The data manager takes an int, so the count is limited to 0 up to INT32_MAX here, while
    // prerollFrames_ keeps the full 64-bit value.
    const int preload = static_cast<int>(std::clamp<int64_t>(prerollFrames_, 0, INT32_MAX));
    streamer_ = new CTesselPCSampleStreamer();
    dataManager_ = new CTesselDataManager(params.streamedSampleLimit, true, streamer_, preload,
                                          params.streaming ? kTesselLoadStreamed : kTesselLoadMemory);
    dataManager_->Clear();
    sharedHandles_ = new CTsSharedPtrHandleList();
  }
  dataManager_->SetSampleRate(params.sampleRate);
  AttachBank(true);
  // An idle driver is restarted with the bank out of the engine, and the bank is attached again
  // afterwards with a rebuild.
  if (driver_ && !driver_->IsRunning()) {
    DetachBank();
    driver_->Stop();
    driver_->Start(engine_);
    AttachBank(true);
  }
  // A changed condition replaces the starter's own result, so a start that would have returned 1
  // returns 2.
  if (driver_ && driver_->ConditionChanged()) result = 2;
  if (execution_) {
    // Decibels of headroom become a linear gain: 0 dB gives 1.0, 6 dB gives about 0.501 and 20 dB
    // gives 0.1.
    TesselEngineLink::SetHeadroomGain(engine_, std::pow(10.0f, -params.headroomDb / 20.0f));
    TesselEngineLink::SetHighQuality(engine_, params.highQuality != 0);
  }
  // The sink is made on the first start and kept across engine stops, which only disconnect it, so
  // GetMidiSink returns the same object after a restart.
  if (!midiSink_) midiSink_ = new TesselMidiSink(0);
  // The engine is set before the port is joined, so the first message to arrive already finds it.
  // Without a starter and with port 0 the sink is given no engine.
  if (starter_ || params.midiInputPort != 0) midiSink_->SetEngine(engine_);
  midiSink_->Connect(params.midiInputPort);
  NotifyObservers(kNexusEngineStarted);
  return result;
}

// Observers are told before the engine check, so they hear this event even when no engine runs.
// With an engine they are told while it is still whole and can stop whatever drives it.
void TesselNexus::StopEngine() {
  NotifyObservers(kNexusEngineStopping);
  if (!engine_) return;
  // The port is left first, while the sink still knows the engine, because leaving it silences
  // that engine. Only then is the pointer cleared, so no callback can reach an engine about to be
  // deleted.
  if (midiSink_) {
    midiSink_->Disconnect();
    midiSink_->SetEngine(nullptr);
  }
  auditionAgent_.Stop();
  TesselEngineLink::Silence(engine_);
  // This calls the link directly and not DetachBank, which would do nothing inside a bank batch;
  // the engine must let go of the bank here in every case.
  TesselEngineLink::Detach(engine_, dataManager_, true);
  // The driver and the output play the engine, so both are gone before StopTesselEngine ends it.
  delete driver_;
  driver_ = nullptr;
  delete output_;
  output_ = nullptr;
  directSound_ = false;
  StopTesselEngine(engine_);
  engine_ = nullptr;
  midi_ = nullptr;
  execution_ = nullptr;
}

bool TesselNexus::GetStreamReadError(std::string* file, std::string* reason) const {
  const CTsSampleStreamManager* streams = dataManager_ ? dataManager_->GetStreamManager() : nullptr;
  return streams != nullptr && streams->FirstReadError(file, reason);
}

// The hub takes ownership. Handing over the driver it already holds must not delete it, hence the
// comparison.
void TesselNexus::SetDriver(TesselNexusDriver* driver) {
  if (driver_ != driver) delete driver_;
  driver_ = driver;
}

bool TesselNexus::GetOutputBusName(int bus, std::u16string& name, bool& active) const {
  active = false;
  if (driver_) {
    // A bus is a pair of output channels, so bus b needs channel 2 * b to exist. With 8 channels,
    // bus 3 passes (6 < 8) and bus 4 fails (8 >= 8); on failure the name is left as it was.
    if (2 * bus >= driver_->OutputChannelCount() || bus < 0) return false;
    if (driver_->MarksActivity()) active = driver_->OutputPairActive(bus);
    name = driver_->OutputPairName(bus).substr(0, 32);
    return true;
  }
  if (!directSound_) {
    name = u"Bus " + Utf8ToWide(std::to_string(bus + 1));
    return true;
  }
  name = u"DirectSound";
  return true;
}

namespace {

// The MIDI input's controller map slot of a hub slot: 0-15 the real-time controllers, 16-19
// pitch, mod, pressure, pedal, 20-22 the footswitches.
int MapSlot(int slot) {
  // The three ranges fill the map's slots 0 to 22 without overlap: hub slots 0-15 go to 7-22,
  // 16-19 to 0-3 and 20-22 to 4-6. Changing one range means moving the others.
  if (slot < 16) return 7 + slot;
  if (slot < 20) return slot - 16;
  return 4 + (slot - 20);
}

}  // namespace

// Reading goes through three different getters, while SetControllerAssignment writes every slot
// through MapSlot. Without an engine, or for a slot outside 0 to 22, the answer is kNoController.
int TesselNexus::GetControllerAssignment(int slot) const {
  if (!midi_ || slot < 0 || slot >= kControllerSlots) return kNoController;
  if (slot < 16) return midi_->GetControllerAssignment(slot);
  if (slot < 20) return midi_->Ring2().GetControllerMapEntry(MapSlot(slot));
  return midi_->GetFootswitchAssignment(slot - 20);
}

void TesselNexus::SetControllerAssignment(int slot, int controller) {
  if (!midi_ || slot < 0 || slot >= kControllerSlots) return;
  midi_->SetControllerAssignment(MapSlot(slot), controller);
}

void TesselNexus::ResetAsioBuffers() {
  if (driver_) driver_->Start(engine_);
}

// ---- Bank operations --------------------------------------------------------------------------

void TesselNexus::StopAuditionIfRunning() {
  if (auditionAgent_.IsAuditioning()) auditionAgent_.Stop();
}

void TesselNexus::DetachBank() {
  if (bankBatch_ == 0) TesselEngineLink::Detach(engine_, dataManager_, true);
}

void TesselNexus::AttachBank(bool rebuild) {
  // Within a batch the wish for a rebuild is only collected, and it sticks: attaches with false,
  // true and false leave batchRebuild_ true for the final attach.
  if (bankBatch_ == 0)
    TesselEngineLink::Attach(engine_, dataManager_, rebuild);
  else
    batchRebuild_ = batchRebuild_ || rebuild;
}

void TesselNexus::BeginBankBatch() {
  if (bankBatch_++ == 0) {
    batchRebuild_ = false;
    TesselEngineLink::Detach(engine_, dataManager_, true);
  }
}

void TesselNexus::EndBankBatch() {
  // An end without a begin is ignored. Otherwise the depth drops by one and only the outermost end
  // goes on: after two begins, the first end takes the depth to 1 and returns, and the second
  // reaches 0 and attaches the bank.
  if (bankBatch_ == 0 || --bankBatch_ > 0) return;
  TesselEngineLink::Attach(engine_, dataManager_, batchRebuild_);
  batchRebuild_ = false;
}

void TesselNexus::RestartIdleDriver() {
  if (!driver_ || driver_->IsRunning()) return;
  DetachBank();
  driver_->Stop();
  driver_->Start(engine_);
  AttachBank(true);
}

int TesselNexus::GetPartProgram(int part) const { return TesselEngineLink::GetPartProgram(engine_, part); }

int TesselNexus::EditingPart() const { return midi_ ? midi_->Ring2().GetBasicChannel() : 0; }

int TesselNexus::LoadBank(const std::u16string& path, bool merge, const CTesselTocEntryList* selection) {
  if (!dataManager_ || !engine_) return 6;
  if (path.empty()) return 6;
  // The load mode belongs to the data manager and outlasts this call, so the floppy mode chosen
  // for a .b8k file is put back after the load whatever its result.
  const int mode = dataManager_->GetLoadMode();
  if (EndsWithB8k(path)) dataManager_->SetLoadMode(kTesselLoadFloppy);
  const int result = LoadBankFromFile(new CTesselPCFile(WideToUtf8(path)), path, merge, selection);
  dataManager_->SetLoadMode(mode);
  return result;
}

int TesselNexus::LoadBankFromFile(CTesselFile* file, const std::u16string& path, bool merge,
                                  const CTesselTocEntryList* selection) {
  // The file belongs to this method from the moment it is called, so it is deleted even when
  // nothing can be loaded.
  if (!dataManager_ || !engine_ || !file) {
    delete file;
    return 6;
  }
  StopAuditionIfRunning();
  EndPreview(false);
  DetachBank();
  const std::u16string previousName = name_;
  if (!merge) name_ = kUntitled;
  // The preset object each part plays now.
  const CTesselObject* playing[kPartCount] = {};
  CTesselData* data = dataManager_->GetBank();
  // Objects are remembered, not numbers, because a merge can put a different preset under the same
  // number. The pointers are only compared later and never followed, so they may outlive what they
  // point to.
  for (int part = 0; part < kPartCount; ++part) {
    const int program = GetPartProgram(part);
    if (program >= 0 && program < data->presets->Count()) playing[part] = data->presets->GetAt(program);
  }
  int result;
  if (merge) {
    // The merge gets the address of the pointer and can clear it when it takes the file, which
    // makes the delete below harmless. A plain load passes the file itself and gives it away.
    result = dataManager_->MergeBank(&file, selection, progress_);
    delete file;  // a file the merge did not take (it did not exist)
  } else {
    result = dataManager_->LoadBank(file, progress_);
  }
  executed_ = true;
  // Results 0 and 7 both go on as a changed bank; any other result restores the name and attaches
  // without a rebuild, so the parts keep their programs.
  if (result != 0 && result != 7) {
    // The bank held before is kept, and with it its name.
    name_ = previousName;
    AttachBank(false);
    return result;
  }
  modified_ = merge;
  AttachBank(!merge);
  if (merge) {
    data = dataManager_->GetBank();
    for (int part = 0; part < kPartCount; ++part) {
      const int program = GetPartProgram(part);
      const CTesselObject* now =
          program >= 0 && program < data->presets->Count() ? data->presets->GetAt(program) : nullptr;
      // If part 3 plays program 12 and the merge put another preset at 12, the pointers differ and
      // the preset is selected anew. A part whose preset object is unchanged is left alone and
      // plays on.
      if (program >= 0 && now != playing[part]) TesselEngineLink::SelectPartPreset(engine_, part, program);
    }
  }
  engine_->NotifyAllPartPrograms();
  RestartIdleDriver();
  if (!merge) name_ = path;
  return result;
}

bool TesselNexus::WriteNative(const std::string& path) {
  // The bank goes to a new file beside the path, its new samples to pool files no bank names, and
  // replaces what was at the path only when complete: a failed or killed save leaves the old bank
  // whole, with its own pool files. The data manager keeps the file it saved to.
  auto* file = new CTesselPCFile(path);
  const bool written = dataManager_->SaveBank(file, kFormatNative, progress_) == 0;
  // Ownership is settled by asking which file the data manager holds, not by the result, so a file
  // it did not keep is freed after a failure and after a success alike.
  if (dataManager_->GetBankFile() != file) delete file;
  return written;
}

bool TesselNexus::SaveBank(std::u16string& path, int formatCode, const CTesselTocEntryList* selection) {
  // This is decided before anything is written or path is extended, while name_ still tells which
  // file the bank came from.
  const bool same = SameFile(name_, path);
  if (!engine_ || !dataManager_ || path.empty()) return false;
  std::error_code error;
  // For a new "Banks/Piano.kvb" the folder "Banks/Piano.kvb" is made and path becomes
  // "Banks/Piano.kvb/Piano.kvb", which the caller sees through the reference. Only one folder
  // level is created, so a missing "Banks" makes the save fail before the engine is detached.
  if (formatCode == kFormatNative && !fs::exists(fs::path(WideToUtf8(path)), error)) {
    // A new native bank goes into a folder of its own name.
    const fs::path folder(WideToUtf8(path));
    if (!fs::create_directory(folder, error)) return false;
    path += u"/" + Utf8ToWide(folder.filename().string());
  }
  StopAuditionIfRunning();
  EndPreview(false);
  DetachBank();
  const std::string file = WideToUtf8(path);
  bool saved = false;
  // A selection with entries takes precedence over the format: it is saved by SaveSelection even
  // for the legacy and floppy codes.
  if (selection && selection->Count() > 0) {
    saved = dataManager_->SaveSelection(selection, new CTesselPCFile(file), formatCode, progress_) == 0;
  } else if (formatCode == kFormatLegacy || formatCode == kFormatFloppy) {
    saved = dataManager_->ExportLegacyBank(new CTesselPCFile(file), formatCode, progress_) == 0;
  } else {
    // Deleted samples of this very bank have their pool files marked for deletion by the write;
    // those of a bank saved under another name are let go only once the new bank is written.
    if (same) dataManager_->ReleaseDeletedSamples(false, dataManager_->GetBankFile());
    saved = WriteNative(file);
    if (saved && !same) dataManager_->ReleaseDeletedSamples(true, dataManager_->GetBankFile());
  }
  AttachBank(false);
  // The bank is attached again before this return, so a failed save leaves the engine playing and
  // the name and modified flag as they were.
  if (!saved) return false;
  const bool whole = !selection || selection->Count() == 0;
  if (formatCode == kFormatNative && !selection) {
    name_ = path;
    modified_ = false;
  }
  // Under another name the deleted samples were let go just above, so the command history is
  // cleared too. A save over the bank's own file keeps the history unless autoclear_ is set.
  if ((!same || autoclear_) && formatCode == kFormatNative && whole) Clear();
  return true;
}

bool TesselNexus::NewBank() {
  if (!engine_ || !dataManager_) return false;
  StopAuditionIfRunning();
  // The preview ends before the data is emptied, since ending it puts the part back on its own
  // program and controllers.
  EndPreview(false);
  DetachBank();
  dataManager_->Clear();
  AttachBank(true);
  RestartIdleDriver();
  modified_ = false;
  Clear();
  name_ = kUntitled;
  return true;
}

bool TesselNexus::IsEmpty() const {
  if (!dataManager_) return true;
  const CTesselData* data = dataManager_->GetBank();
  if (!data) return true;
  // Used entries are counted, not slots, so lists that hold only unused slots still make an empty
  // bank, as do missing lists.
  return (!data->presets || data->presets->CountUsed() == 0) &&
         (!data->samples || data->samples->CountUsed() == 0) &&
         (!data->multisetups || data->multisetups->CountUsed() == 0);
}

void TesselNexus::SelectPartPreset(bool markModified, int part, int program) {
  if (markModified && dataManager_ && dataManager_->GetBank()->currentMultiSetup) {
    const CTesselMultiSetup* current = dataManager_->GetBank()->currentMultiSetup;
    // The new program is compared with the one stored in the current multisetup, not with the one
    // playing: if 5 is stored, choosing 9 marks the bank modified and choosing 5 does not. A part
    // outside the channels counts as storing -1.
    const int stored = part >= 0 && part < CTesselMultiSetup::kChannels ? current->channels[part].program : -1;
    if (stored != program) modified_ = true;
  }
  if (engine_ && midi_ && execution_ && GetPartProgram(part) != program)
    TesselEngineLink::SelectPartPreset(engine_, part, program);
}

// ---- Previews --------------------------------------------------------------------------------

int TesselNexus::LoadPreviewFromPath(const std::u16string& path, const CTesselTocEntry& entry) {
  if (!dataManager_ || !engine_ || path.empty()) return 6;
  const std::string file = WideToUtf8(path);
  TsCdImageLocation location;
  if (TsIsCdImagePath(file, &location)) {
    return TsWithCdImageFile(location,
                             [&](CTesselFile*& volumeFile) { return LoadPreview(&volumeFile, path, entry); });
  }
  CTesselFile* holder = new CTesselPCFile(file);
  const int result = LoadPreview(&holder, path, entry);
  delete holder;  // a file the preview did not take (it did not exist)
  return result;
}

int TesselNexus::LoadPreview(CTesselFile** file, const std::u16string& path, const CTesselTocEntry& entry) {
  if (!dataManager_ || !engine_ || !file || !*file) return 6;
  DelayedBusyCursor busy;
  DelayedBusyCursor::Begin(&busy);
  // Each path from here on has to reach the AttachBank and the cursor's End below; the refusals
  // come before both, so they need no undoing.
  DetachBank();
  const int mode = dataManager_->GetLoadMode();
  if (EndsWithB8k(path)) {
    dataManager_->SetLoadMode(kTesselLoadFloppy);
  } else if (mode == kTesselLoadStreamed && dynamic_cast<CTesselTsFSFile*>(*file) != nullptr) {
    // A file of a CD-ROM volume is read whole: nothing streams from a volume that is released
    // after the load.
    dataManager_->SetLoadMode(kTesselLoadMemory);
  }
  int result = dataManager_->LoadPreview(file, new CTesselTocEntry(entry), progress_);
  dataManager_->SetLoadMode(mode);
  AttachBank(false);
  // A load can succeed and still find nothing under the entry's tag and number. Both preview
  // indexes are then negative, and the caller must not select or audition anything.
  if (result == 0 && dataManager_->GetPreviewPresetIndex() < 0 && dataManager_->GetPreviewSampleIndex() < 0)
    result = 5;  // the file holds no such object
  DelayedBusyCursor::End(&busy);
  return result;
}

void TesselNexus::PreviewPreset(int presetNumber, const std::function<int(const CTesselTocEntry&)>& load) {
  auditionAgent_.Stop();
  CTesselTocEntry entry;
  entry.tag = TesselTag("K9P1");
  entry.index = static_cast<int16_t>(presetNumber);
  const int part = EditingPart();
  // Only the first of several previews saves the part's state. If the part plays 12 and presets 3
  // and 8 are previewed in turn, previewProgram_ stays 12 and EndPreview returns there. -1 means
  // nothing is saved, so a part without a program is stored as -2.
  if (previewProgram_ == -1) {
    previewProgram_ = GetPartProgram(part);
    for (int c = 0; c < 16; ++c)
      previewControllers_[c] = midi_ ? static_cast<float>(midi_->controller[part][c]) : 0.0f;
    if (previewProgram_ == -1) previewProgram_ = -2;  // a part without a program: none to restore
  }
  if (!dataManager_ || !engine_) return;
  if (load(entry) == 0) SelectPartPreset(false, part, dataManager_->GetPreviewPresetIndex());
}

void TesselNexus::PreviewPresetFromPath(const std::u16string& path, int presetNumber) {
  PreviewPreset(presetNumber, [&](const CTesselTocEntry& entry) { return LoadPreviewFromPath(path, entry); });
}

void TesselNexus::PreviewPresetFromTsFSFile(CTesselTsFSFile* file, const std::u16string& path, int presetNumber) {
  CTesselFile* holder = file;
  PreviewPreset(presetNumber, [&](const CTesselTocEntry& entry) { return LoadPreview(&holder, path, entry); });
  // LoadPreview clears holder when the data manager takes the file, so this frees only a file that
  // was left over.
  delete holder;
}

namespace {
CTesselTocEntry SampleEntry(int sampleNumber) {
  CTesselTocEntry entry;
  entry.tag = TesselTag("K9S1");
  entry.index = static_cast<int16_t>(sampleNumber);
  return entry;
}
}  // namespace

void TesselNexus::PreviewSampleFromPath(const std::u16string& path, int sampleNumber) {
  EndPreview(false);
  if (LoadPreviewFromPath(path, SampleEntry(sampleNumber)) == 0) {
    auditionAgent_.Stop();
    auditionAgent_.AuditionSampleAt(0, 60);
  }
}

void TesselNexus::PreviewSampleFromTsFSFile(CTesselTsFSFile* file, const std::u16string& path, int sampleNumber) {
  // As from a path, a running preset preview ends first: loading the sample replaces the preview
  // data, and the part would otherwise keep playing a preset that is no longer there.
  EndPreview(false);
  CTesselFile* holder = file;
  const int result = LoadPreview(&holder, path, SampleEntry(sampleNumber));
  delete holder;
  if (result == 0) {
    auditionAgent_.Stop();
    auditionAgent_.AuditionSampleAt(0, 60);
  }
}

void TesselNexus::EndPreview(bool keep) {
  // Both a loaded preview preset and a saved program are needed. A sample preview has no preset
  // index and is removed by DiscardSamplePreview instead.
  if (!dataManager_ || dataManager_->GetPreviewPresetIndex() < 0 || previewProgram_ == -1) return;
  const int part = EditingPart();
  if (!keep) {
    // The part leaves the preview preset before DiscardPreview removes it below. A saved -2 turns
    // back into -1, no program.
    SelectPartPreset(false, part, previewProgram_ >= 0 ? previewProgram_ : -1);
    if (midi_) {
      for (int c = 0; c < 16; ++c) {
        const float value = previewControllers_[c];
        midi_->controller[part][c] = value;
        // The value is set in the MIDI state and in the execution core, so that both agree on the
        // part's controllers.
        if (execution_) execution_->SetPartController(c, part, value);
      }
    }
  }
  // Sounding notes are silenced before the bank is detached and the preview data is kept or
  // dropped.
  TesselEngineLink::Silence(engine_);
  DetachBank();
  if (keep)
    dataManager_->KeepPreview();
  else
    dataManager_->DiscardPreview();
  AttachBank(false);
  previewProgram_ = -1;
}

void TesselNexus::DiscardSamplePreview() {
  if (!dataManager_ || dataManager_->GetPreviewSampleIndex() < 0) return;
  DetachBank();
  dataManager_->DiscardPreview();
  AttachBank(false);
}

void TesselNexus::GetPreviewName(std::u16string& name) const {
  if (!dataManager_ || previewProgram_ == -1) return;
  const CTesselData* data = dataManager_->GetBank();
  const int index = dataManager_->GetPreviewPresetIndex();
  if (index < 0 || index >= data->presets->Count() || !data->presets->At(index)) return;
  // The preset's name is appended to what the caller passed in, and without a preset preview the
  // string stays unchanged.
  name += data->presets->At(index)->GetName();
}
