// User-interface thread.
#include "hub/K8LoadMergeCommand.h"

#include <algorithm>
#include <memory>

#include "controls/RvxMsgBox.h"
#include "model/TesselDataManager.h"
#include "hub/TesselEngineLink.h"
#include "hub/TesselHubStrings.h"
#include "hub/TesselNexus.h"
#include "hub/TsSamplerCdVolume.h"
#include "hub/TsScsiDevice.h"
#include "model/TesselCdFile.h"
#include "model/TesselData.h"
#include "model/TesselProgressClient.h"

namespace {

// An index stands for an object only while its slot is filled, so a list holding objects at 0 and
// 3 yields {0, 3}. The loop condition tests the pointer before Count, so a null list yields an
// empty set.
std::set<uint16_t> UsedIndexes(const CTesselList* list) {
  std::set<uint16_t> used;
  for (int i = 0; list && i < list->Count(); ++i)
    if (list->GetAt(i)) used.insert(static_cast<uint16_t>(i));
  return used;
}

// std::set_difference needs both ranges sorted, which std::set guarantees. With after {0, 1, 4}
// and before {0, 1} the result is {4}. Only indexes are compared, so a slot filled both before and
// after does not count as added.
std::set<uint16_t> Minus(const std::set<uint16_t>& after, const std::set<uint16_t>& before) {
  std::set<uint16_t> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::inserter(added, added.end()));
  return added;
}

}  // namespace

// The merge flag goes to the base twice: only a merge is recorded for undo, and only a merge marks
// the instrument modified.
K8LoadMergeCommand::K8LoadMergeCommand(TesselNexus* hub, bool merge, bool selectAddedPreset)
    : K8ObjCommand(hub, kNameMerge, merge, merge, kTagWholeBank, 0),
      merge_(merge),
      selectAddedPreset_(selectAddedPreset) {
  SetHints(kHintAdded, kHintDeleted, -1);
}

// The derived class supplies Load; this method brackets it with two snapshots of the filled slots
// and keeps their difference, which is the list Undo works from.
bool K8LoadMergeCommand::Do() {
  if (!hub_) return false;
  hub_->EndPreview(false);
  if (hub_->GetAuditionAgent().IsAuditioning()) hub_->GetAuditionAgent().Stop();
  // Do runs again on a redo, so the sets must start empty to describe only the latest run.
  addedPresets_.clear();
  addedSamples_.clear();
  addedMultiSetups_.clear();
  std::set<uint16_t> presets, samples, multisetups;
  if (merge_ && Data()) {
    presets = UsedIndexes(Data()->presets);
    samples = UsedIndexes(Data()->samples);
    multisetups = UsedIndexes(Data()->multisetups);
  }
  const bool loaded = Load();
  if (loaded && merge_ && Data()) {
    addedPresets_ = Minus(UsedIndexes(Data()->presets), presets);
    addedSamples_ = Minus(UsedIndexes(Data()->samples), samples);
    addedMultiSetups_ = Minus(UsedIndexes(Data()->multisetups), multisetups);
    // A part can show one preset, so the selection moves only when the merge added exactly one.
    if (addedPresets_.size() == 1 && selectAddedPreset_) {
      const int part = hub_->EditingPart();
      // The program has to be read before SelectPartPreset replaces it. In previousProgram_ the
      // value 0xFFFF means that Undo has nothing to reselect.
      previousProgram_ = static_cast<uint16_t>(hub_->GetPartProgram(part));
      hub_->SelectPartPreset(true, part, *addedPresets_.begin());
    }
  }
  return loaded;
}

// Refuses a plain load, then takes out what the index sets name. The sets are left as they are,
// and the next Do rebuilds them.
bool K8LoadMergeCommand::Undo() {
  if (!merge_ || !hub_ || !Data()) return false;
  CTesselData* data = Data();
  // The removals run between DetachBank and AttachBank, so an early return belongs above this
  // line; one added further down would leave the bank detached.
  hub_->DetachBank();
  // Progress appears only for two or more samples, but its total covers all three sets: 2 presets,
  // 5 samples and 1 multisetup make 8 steps. The loops therefore step for emptied slots too, or
  // the count would fall short.
  TesselProgressClient* progress = addedSamples_.size() > 1 ? hub_->GetProgressClient() : nullptr;
  if (progress)
    progress->Begin(static_cast<int32_t>(addedPresets_.size() + addedSamples_.size() + addedMultiSetups_.size()),
                    false);
  for (uint16_t index : addedPresets_) {
    // DetachAt hands the object to the caller, who deletes it. A slot emptied since the merge is
    // passed over.
    if (data->presets->GetAt(index)) delete data->presets->DetachAt(index);
    if (progress) progress->Step();
  }
  bool removedSample = false;
  for (uint16_t index : addedSamples_) {
    if (auto* sample = static_cast<CTesselSample*>(data->samples->DetachAt(index))) {
      // Samples are parked with the data manager instead of being deleted here, unlike presets and
      // multisetups.
      dataManager_->ParkDeletedSample(sample);
      removedSample = true;
    }
    if (progress) progress->Step();
  }
  // Done once after the loop, and only if a sample really left the bank.
  if (removedSample) dataManager_->UpdateStreamBudget();
  for (uint16_t index : addedMultiSetups_) {
    if (data->multisetups->GetAt(index)) delete data->multisetups->DetachAt(index);
    if (progress) progress->Step();
  }
  if (progress) progress->End();
  hub_->AttachBank(false);
  // Reselecting waits until the bank is attached again and the merged preset is gone from it.
  if (previousProgram_ != 0xFFFF) {
    const int program = previousProgram_ == 0xFFFF ? -1 : static_cast<int16_t>(previousProgram_);
    hub_->SelectPartPreset(true, hub_->EditingPart(), program);
  }
  return merge_;
}

// Turns a load result into the success flag that Do returns. Any code other than 0, 7, 8 and 9
// falls through to the general "open failed" message.
bool K8LoadMergeCommand::ReportLoadProblem(const std::u16string& path, int result) {
  if (result == 0) return true;
  TesselHubModule();  // the message texts
  // A merge skips this because the hub still holds the bank that was being merged into.
  if ((result == 8 || result == 9) && !merge_ && hub_) hub_->NewBank();
  // A cancelled load returns before the message box, as the user already knows about it.
  if (result == 9) return false;
  const uint32_t message = result == 7 ? kMessageMissingSampleLinks
                           : result == 8 ? kMessageOutOfMemory
                                         : kMessageOpenFailed;
  std::u16string text;
  LoadMessageText(TesselHubModule(), message, text);
  // The path goes into rich text: braces and backslashes escaped, other characters as \uN.
  RvxMsgBox(FormatMessageText(text, {RtfEscape(path)}), 0, kIconWarning, {kButtonOk | kButtonIsCancel});
  // With missing sample links the objects are still loaded, so Do must go on to record what was
  // added.
  return result == 7;
}

// ---- From a bank file ---------------------------------------------------------------------------

K8LoadFileObjectsCommand::K8LoadFileObjectsCommand(TesselNexus* hub, bool merge, bool selectAddedPreset,
                                                   const std::u16string& path,
                                                   const CTesselTocEntryList& entries)
    : K8LoadMergeCommand(hub, merge, selectAddedPreset), path_(path), entries_(entries) {}

// Leaves entries_ empty, which Load takes to mean the whole bank.
K8LoadFileObjectsCommand::K8LoadFileObjectsCommand(TesselNexus* hub, bool merge, bool selectAddedPreset,
                                                   const std::u16string& path)
    : K8LoadMergeCommand(hub, merge, selectAddedPreset), path_(path) {}

bool K8LoadFileObjectsCommand::Load() {
  std::unique_ptr<CTesselTocEntryList> copy;
  // A null list asks for everything. Otherwise LoadBank gets a copy, which this function owns
  // until it returns.
  if (entries_.Count() > 0) copy = std::make_unique<CTesselTocEntryList>(entries_);
  const int result = hub_->LoadBank(path_, merge_, copy.get());
  const bool reported = ReportLoadProblem(path_, result);
  hub_->SetExecuted();
  return reported;
}

// ---- From a CD-ROM volume ---------------------------------------------------------------------

K8LoadCdObjectsCommand::K8LoadCdObjectsCommand(TesselNexus* hub, bool merge, bool selectAddedPreset,
                                               std::shared_ptr<BlockDevice> device,
                                               const std::vector<std::u16string>& folder,
                                               const std::u16string& bankName,
                                               const CTesselTocEntryList& entries)
    : K8LoadMergeCommand(hub, merge, selectAddedPreset),
      device_(std::move(device)),
      folder_(folder),
      bankName_(bankName),
      entries_(entries) {}

K8LoadCdObjectsCommand::K8LoadCdObjectsCommand(TesselNexus* hub, bool merge, bool selectAddedPreset,
                                               std::shared_ptr<BlockDevice> device,
                                               const std::vector<std::u16string>& folder,
                                               const std::u16string& bankName)
    : K8LoadMergeCommand(hub, merge, selectAddedPreset),
      device_(std::move(device)),
      folder_(folder),
      bankName_(bankName) {}

// Replacement is one for one, so the length stays the same: "Bass/Pad: 1" becomes "Bass-Pad- 1".
// The set is the characters Windows forbids in file names, control characters included.
std::u16string K8LoadCdObjectsCommand::LoadPathFor(const std::u16string& bankName) {
  std::u16string path = bankName;
  for (char16_t& c : path) {
    const bool invalid = c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'/' ||
                         c == u'\\' || c == u'|' || c == u'?' || c == u'*';
    if (invalid) c = u'-';
  }
  return path;
}

bool K8LoadCdObjectsCommand::Load() {
  if (!device_) return false;
  // Paired with the Release at the end; the code between has no return, so the device is let go on
  // every path.
  device_->Acquire();
  MountCdVolumes(device_);
  // The volume is held by this load even when a later mount replaces it in the map.
  std::vector<std::shared_ptr<SamplerCdVolume>> volumes = GetCdVolumes(device_.get());
  bool reported = false;
  if (!volumes.empty()) {
    std::shared_ptr<SamplerCdVolume> volume = volumes.front();
    volume->Acquire();
    CdVolumeFile* entry = nullptr;
    if (volume->OpenEntry(folder_, bankName_, &entry) == 0 && entry && entry->Open() == 0) {
      std::unique_ptr<CTesselTocEntryList> copy;
      if (entries_.Count() > 0) copy = std::make_unique<CTesselTocEntryList>(entries_);
      // Stays in force when the data manager or the engine is absent, and is then reported as a
      // failed open.
      int result = 6;
      if (CTesselDataManager* manager = hub_->GetDataManager(); manager && hub_->GetEngine()) {
        // A bank on a CD-ROM is read whole: nothing streams from a volume that is released after
        // the load.
        const int mode = manager->GetLoadMode();
        if (mode == kTesselLoadStreamed) manager->SetLoadMode(kTesselLoadMemory);
        result = hub_->LoadBankFromFile(new CTesselTsFSFile(volume.get(), folder_, bankName_),
                                        LoadPathFor(bankName_), merge_, copy.get());
        // The load mode belongs to the shared data manager, so later loads would inherit the
        // switch to memory if it were not put back.
        manager->SetLoadMode(mode);
      }
      reported = ReportLoadProblem(bankName_, result);
      hub_->SetExecuted();
    }
    // Reached whether or not the entry opened; deleting a null entry does nothing.
    delete entry;
    volume->Release();
  }
  device_->Release();
  return reported;
}
