// User-interface thread.
#include "hub/K8Command.h"

#include <algorithm>

#include "model/TesselDataManager.h"
#include "hub/TesselEngineLink.h"
#include "hub/TesselHubStrings.h"
#include "hub/TesselNexus.h"
#include "model/TesselData.h"

namespace {

// Carries out the bank's whole-object edits as undoable commands, addressing objects by tag and
// slot number. The tag picks the preset, sample or multisetup list, and the object is looked up
// again at each run because its pointer may have changed meanwhile. Commands that put objects into
// slots or take them out hold a DetachedBank during the change, and a K8NestedCommand puts one
// batch around many such changes. Samples take their own route: the data manager places them and
// keeps deleted ones, while a deleted preset or multisetup is held by the command.
constexpr int kNameChars = 32;

std::u16string Clip(const std::u16string& text, size_t chars) {
  return text.substr(0, std::min(text.size(), chars));
}

// The bank is detached from the silenced engine for the life of this object (when there is an
// engine), so objects can be deleted or replaced; it is attached again at the end.
class DetachedBank {
 public:
  // Without a hub or an engine `hub_` stays null and the destructor does nothing either, so detach
  // and attach stay paired, early returns included.
  explicit DetachedBank(TesselNexus* hub) : hub_(hub && hub->GetEngine() ? hub : nullptr) {
    if (hub_) hub_->DetachBank();
  }
  ~DetachedBank() {
    if (hub_) hub_->AttachBank(false);
  }
  DetachedBank(const DetachedBank&) = delete;
  DetachedBank& operator=(const DetachedBank&) = delete;

 private:
  TesselNexus* hub_;
};

}  // namespace

K8Command::K8Command(TesselNexus* hub, int32_t nameId, bool undoable, bool marksModified)
    : Command(nameId, undoable, marksModified, hub), hub_(hub) {}

K8NestedCommand::K8NestedCommand(TesselNexus* hub, int32_t nameId, std::vector<Command*>& children, bool undoable)
    : NestedCommand(nameId, children, undoable), hub_(hub) {}

// The batch stays open across everything NestedCommand::Do does, including its message boxes and
// the rollback after a partial failure. Without an engine there is nothing to bracket and the
// plain version runs.
bool K8NestedCommand::Do() {
  if (!hub_ || !hub_->GetEngine()) return NestedCommand::Do();
  hub_->BeginBankBatch();
  const bool result = NestedCommand::Do();
  hub_->EndBankBatch();
  return result;
}

bool K8NestedCommand::Undo() {
  if (!hub_ || !hub_->GetEngine()) return NestedCommand::Undo();
  hub_->BeginBankBatch();
  const bool result = NestedCommand::Undo();
  hub_->EndBankBatch();
  return result;
}

// Slot numbers are kept in 16 bits. A second number of 40000 is stored as -25536, and the renumber
// command casts it back to uint16_t to get 40000 again, so `second_` must not be used as a slot
// number without that cast.
K8ObjCommand::K8ObjCommand(TesselNexus* hub, int32_t nameId, bool undoable, bool marksModified,
                           int32_t tag, int index, int second)
    : K8Command(hub, nameId, undoable, marksModified),
      tag_(tag),
      dataManager_(hub ? hub->GetDataManager() : nullptr),
      index_(static_cast<uint16_t>(index)),
      second_(static_cast<int16_t>(second)) {}

CTesselData* K8ObjCommand::Data() const { return dataManager_ ? dataManager_->GetBank() : nullptr; }

// Takes ownership of the sample whatever the outcome, so a caller must not touch its pointer
// afterwards. The data manager gets the address of `holder` because it may exchange the object.
bool K8ObjCommand::PlaceSample(CTesselSample* sample, int index) {
  if (!dataManager_ || !sample) {
    delete sample;
    return false;
  }
  CTesselSample* holder = sample;
  dataManager_->LoadSampleData(&holder, index);
  // The data manager may put another object in its place (the sample read back from the pool file
  // it was written to), or keep it from memory when that read fails: placed is what the bank holds.
  CTesselData* data = dataManager_->GetBank();
  const bool placed = data && holder && data->samples->At(index) == holder;
  if (!placed) delete holder;
  return placed;
}

// A tag without a list gives null, which the commands treat like a missing bank and answer with
// false.
CTesselList* K8ObjCommand::List() const {
  CTesselData* data = Data();
  if (!data) return nullptr;
  if (tag_ == kTagPreset) return data->presets;
  if (tag_ == kTagSample) return data->samples;
  if (tag_ == kTagMultiSetup) return data->multisetups;
  return nullptr;
}

CTesselObject* K8ObjCommand::Object(int index) const {
  CTesselList* list = List();
  return list ? list->GetAt(index) : nullptr;
}

CTesselPreset* K8ObjCommand::Preset(int index) const {
  CTesselData* data = Data();
  return data && data->presets ? data->presets->At(index) : nullptr;
}

// Both directions get the same tag and numbers and differ only in kind. The renumber command fills
// its hints itself because its two numbers trade places on undo.
void K8ObjCommand::SetHints(int32_t doKind, int32_t undoKind, int32_t index, int32_t index2) {
  doHint.kind = doKind;
  undoHint.kind = undoKind;
  doHint.tag = undoHint.tag = tag_;
  doHint.index = undoHint.index = index;
  doHint.index2 = undoHint.index2 = index2;
}

// ---- Rename and category ------------------------------------------------------------------------

K8SetObjectNameCommand::K8SetObjectNameCommand(TesselNexus* hub, int32_t tag, int index,
                                               const std::u16string& newName,
                                               const std::u16string& oldName)
    : K8ObjCommand(hub, kNameRename, true, true, tag, index),
      newName_(Clip(newName, kNameChars)),
      oldName_(Clip(oldName, kNameChars)) {
  SetHints(kHintChanged, kHintChanged, index);
}

// The casts rely on `tag_` having selected the list the object came from. An emptied slot makes
// the rename fail without changing anything.
bool K8SetObjectNameCommand::Apply(const std::u16string& name) {
  CTesselObject* object = Object(index_);
  if (!object) return false;
  const int length = static_cast<int>(name.size());
  if (tag_ == kTagPreset)
    static_cast<CTesselPreset*>(object)->SetName(length, name.c_str());
  else if (tag_ == kTagSample)
    static_cast<CTesselSample*>(object)->SetName(name.c_str(), length);
  else if (tag_ == kTagMultiSetup)
    static_cast<CTesselMultiSetup*>(object)->SetName(length, name.c_str());
  else
    return false;
  return true;
}

K8SetObjectCategoryCommand::K8SetObjectCategoryCommand(TesselNexus* hub, int32_t tag, int index,
                                                       const std::u16string& newCategory,
                                                       const std::u16string& oldCategory)
    : K8ObjCommand(hub, kNameEditCategory, true, true, tag, index),
      new_(Clip(newCategory, kNameChars)),
      old_(Clip(oldCategory, kNameChars)) {
  SetHints(kHintCategory, kHintCategory, index);
}

bool K8SetObjectCategoryCommand::Apply(const std::u16string& category) {
  CTesselObject* object = Object(index_);
  if (!object) return false;
  const int length = static_cast<int>(category.size());
  if (tag_ == kTagPreset)
    static_cast<CTesselPreset*>(object)->SetCategory(length, category.c_str());
  else if (tag_ == kTagSample)
    static_cast<CTesselSample*>(object)->SetCategory(category.c_str(), length);
  else
    return false;  // multisetups have no category
  return true;
}

// ---- Delete -------------------------------------------------------------------------------------

K8DeleteObjectCommand::K8DeleteObjectCommand(TesselNexus* hub, int32_t tag, int index)
    : K8ObjCommand(hub, kNameDelete, true, true, tag, index) {
  SetHints(kHintDeleted, kHintAdded, index);
}

// Frees a preset or multisetup that is still deleted when the command leaves the history. A parked
// sample is not freed here, since the data manager holds it.
K8DeleteObjectCommand::~K8DeleteObjectCommand() { delete removed_; }

bool K8DeleteObjectCommand::Do() {
  CTesselList* list = List();
  // Checked before detaching, so an empty slot does not disturb the engine.
  if (!list || !list->GetAt(index_)) return false;
  DetachedBank detached(hub_);
  CTesselObject* object = list->DetachAt(index_);
  if (tag_ == kTagSample) {
    // The bank keeps it among its deleted samples until the next save.
    dataManager_->ParkDeletedSample(static_cast<CTesselSample*>(object));
    parked_ = object;
  } else {
    // Undo hands the object back and leaves null here, so a redo normally has nothing to free.
    delete removed_;
    removed_ = object;
  }
  return true;
}

bool K8DeleteObjectCommand::Undo() {
  CTesselList* list = List();
  if ((!removed_ && !parked_) || !list) return false;
  DetachedBank detached(hub_);
  // The exchange empties `removed_` as the bank takes the object; otherwise the destructor would
  // delete something the bank still uses.
  if (tag_ != kTagSample) return list->SetAt(index_, std::exchange(removed_, nullptr));
  // A save released the deleted sample: it cannot come back, and the undo says so.
  // Named by its address only: it is dereferenced only once the bank has been found to hold it.
  auto* sample = static_cast<CTesselSample*>(const_cast<void*>(std::exchange(parked_, nullptr)));
  if (!dataManager_->UnparkDeletedSample(sample)) return false;
  list->SetAt(index_, sample);
  // Zones refer to samples by number and also hold a pointer, which has to be looked up again now
  // that the slot is filled.
  Data()->ResolveZoneSamples();
  return true;
}

// ---- Add and duplicate ------------------------------------------------------------------------

K8AddObjectCommand::K8AddObjectCommand(TesselNexus* hub, int32_t tag, int index,
                                       const std::u16string* name)
    : K8ObjCommand(hub, kNameNewObject, true, true, tag, index),
      name_(name ? *name : std::u16string()),
      hasName_(name != nullptr) {}

bool K8AddObjectCommand::Do() {
  CTesselList* list = List();
  if (!list) return false;
  // For samples a search that would begin at slot 0 begins at 1; presets and multisetups begin at
  // the given number itself.
  const int from = tag_ == kTagSample && index_ == 0 ? 1 : index_;
  created_ = list->FindFreeSlot(from);
  if (created_ >= 0xFFFF) return false;
  // The hints wait until here because the slot is known only after the search, and a redo searches
  // again.
  SetHints(kHintAdded, kHintDeleted, created_);
  CTesselObject* object = nullptr;
  if (tag_ == kTagPreset) {
    auto* preset = new CTesselPreset();
    const std::u16string name = Clip(hasName_ ? name_ : TesselHubString(kStringNewPreset), 33);
    preset->SetName(static_cast<int>(name.size()), name.c_str());
    object = preset;
  } else if (tag_ == kTagSample) {
    object = new CTesselSample();
  } else if (tag_ == kTagMultiSetup) {
    auto* multisetup = new CTesselMultiSetup();
    const std::u16string name = hasName_ ? name_ : TesselHubString(kStringNewMultiSetup);
    multisetup->SetName(static_cast<int>(name.size()), name.c_str());
    object = multisetup;
  }
  if (!object) return false;
  // The new object is complete by now, so the engine is without its bank just for the insertion.
  DetachedBank detached(hub_);
  return list->SetAt(created_, object);
}

// Borrows a temporary delete command. Its destructor frees the removed preset or multisetup once
// the bank is attached again, while a sample is parked with the data manager. The temporary's own
// hints are not sent; the caller reports this command's undoHint. A redo builds a new object.
bool K8AddObjectCommand::Undo() {
  if (created_ < 0) return false;
  K8DeleteObjectCommand remove(hub_, tag_, created_);
  return remove.Do();
}

K8DuplicateObjectCommand::K8DuplicateObjectCommand(TesselNexus* hub, int32_t tag, int index)
    : K8ObjCommand(hub, kNameDuplicate, true, true, tag, index) {}

bool K8DuplicateObjectCommand::Do() {
  CTesselList* list = List();
  CTesselObject* source = Object(index_);
  if (!list || !source) return false;
  // The slot is chosen afresh at each run, a redo included, and Undo removes whatever sits at the
  // number stored here.
  created_ = list->FirstFreeIndex();
  if (created_ < 0 || created_ >= 0xFFFF) return false;
  CTesselObject* copy = list->CreateCopy(*source);
  if (!copy) return false;
  std::u16string sourceName;
  if (tag_ == kTagPreset) sourceName = static_cast<CTesselPreset*>(source)->GetName();
  if (tag_ == kTagSample) sourceName = static_cast<CTesselSample*>(source)->GetName();
  if (tag_ == kTagMultiSetup) {
    const auto* m = static_cast<CTesselMultiSetup*>(source);
    // The search is bounded because a name that fills all 32 characters has no terminator.
    sourceName.assign(m->name, std::find(m->name, m->name + kNameChars, u'\0'));
  }
  // The prefix has 8 characters, and with at most 24 of the source name the result fits the 32 of
  // kNameChars. A 30-character name loses its last 6.
  const std::u16string name = u"Copy of " + Clip(sourceName, 24);
  const int length = static_cast<int>(name.size());
  DetachedBank detached(hub_);
  bool placed = false;
  if (tag_ == kTagSample) {
    auto* sample = static_cast<CTesselSample*>(copy);
    // A copy without audio is refused and freed here, since it has not been handed to PlaceSample
    // yet.
    if (!sample->HasAudioData()) {
      delete sample;
      return false;
    }
    // Named before placing, because PlaceSample may write the sample out, exchange it or delete
    // it.
    sample->SetName(name.c_str(), length);
    placed = PlaceSample(sample, created_);
  } else {
    if (tag_ == kTagPreset) static_cast<CTesselPreset*>(copy)->SetName(length, name.c_str());
    if (tag_ == kTagMultiSetup) static_cast<CTesselMultiSetup*>(copy)->SetName(length, name.c_str());
    placed = list->SetAt(created_, copy);
  }
  // Senders pass the hint on even after a failed Do, so it is filled only on success. After a
  // failed first run its tag is still -1, the empty hint.
  if (placed) SetHints(kHintAdded, kHintDeleted, created_);
  return placed;
}

bool K8DuplicateObjectCommand::Undo() {
  if (created_ < 0) return false;
  K8DeleteObjectCommand remove(hub_, tag_, created_);
  return remove.Do();
}

// ---- Renumber -----------------------------------------------------------------------------------

K8RenumberObjectCommand::K8RenumberObjectCommand(TesselNexus* hub, int32_t tag, int from, int to)
    : K8ObjCommand(hub, kNameRenumber, true, true, tag, from, to) {
  // The indices are mirrored: moving 5 to 12 reports 5, 12 on do and 12, 5 on undo.
  doHint.kind = undoHint.kind = kHintMoved;
  doHint.tag = undoHint.tag = tag;
  doHint.index = from;
  doHint.index2 = to;
  undoHint.index = to;
  undoHint.index2 = from;
}

// Do and Undo both come here with the numbers exchanged. The object moves first, then the stored
// numbers that named it are rewritten. Equal numbers are refused too, because the object itself
// occupies the target.
bool K8RenumberObjectCommand::Move(int from, int to) {
  CTesselList* list = List();
  if (!list || !list->GetAt(from) || to < 0) return false;
  if (list->GetAt(to)) return false;  // never overwrite what sits at the target
  CTesselData* data = Data();
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  DetachedBank detached(hub_);
  // The inner call empties the old slot before the outer one fills the new slot, so the object
  // never sits in both.
  list->SetAt(to, list->DetachAt(from));
  if (tag_ == kTagPreset) {
    // Presets are named by number in two places: the link voices of other presets and the channels
    // of multisetups. After moving 5 to 12, a link or channel that said 5 says 12.
    for (int p = 0; p < data->presets->Count(); ++p) {
      CTesselPreset* preset = data->presets->At(p);
      if (preset)
        for (CTesselVoice* link : preset->Links())
          if (CTesselPreset::LinkedPresetIndex(*link) == from) link->oscillator.sampleRef = static_cast<int16_t>(to);
    }
    for (int m = 0; m < data->multisetups->Count(); ++m)
      if (CTesselMultiSetup* multisetup = data->multisetups->At(m))
        for (TesselMultiChannel& channel : multisetup->channels)
          if (channel.program == from) channel.program = static_cast<int16_t>(to);
    bool currentChanged = false;
    // The current multisetup is reached through its own pointer, apart from the list above. The
    // engine is made to select it again only if one of its channels changed.
    if (CTesselMultiSetup* current = data->currentMultiSetup) {
      for (TesselMultiChannel& channel : current->channels)
        if (channel.program == from) {
          channel.program = static_cast<int16_t>(to);
          currentChanged = true;
        }
      if (currentChanged && engine) TesselEngineLink::SelectMultiSetup(engine, dataManager_, current);
    }
  } else if (tag_ == kTagSample) {
    for (int p = 0; p < data->presets->Count(); ++p) {
      CTesselPreset* preset = data->presets->At(p);
      for (int v = 0; preset && v < preset->voices->Count(); ++v) {
        CTesselVoice* voice = preset->voices->At(v);
        for (int z = 0; voice && voice->zones && z < voice->zones->Count(); ++z) {
          CTesselSampleZone* zone = voice->zones->At(z);
          if (!zone || zone->sampleNumber != from) continue;
          zone->sampleNumber = static_cast<int16_t>(to);
          // The zone's pointer is cleared along with the number change, and ResolveZoneSamples
          // looks the samples up after the last zone has been rewritten.
          if (to != from) zone->sample = nullptr;
        }
      }
    }
    data->ResolveZoneSamples();
  }
  return true;
}

// ---- Paste --------------------------------------------------------------------------------------

K8PasteObjectCommand::K8PasteObjectCommand(TesselNexus* hub, int32_t tag, CTesselList* clipboard,
                                           int clipboardIndex, int target)
    : K8ObjCommand(hub, kNamePaste, true, true, tag, target), clipboard_(clipboard) {
  // The private copy is made now, so later changes to the clipboard's contents do not alter what
  // is pasted. An empty clipboard slot leaves `copy_` null and Do fails.
  if (clipboard_ && clipboard_->GetAt(clipboardIndex))
    copy_ = clipboard_->CreateCopy(*clipboard_->GetAt(clipboardIndex));
  SetHints(kHintAdded, kHintDeleted, target);
}

K8PasteObjectCommand::~K8PasteObjectCommand() { delete copy_; }

bool K8PasteObjectCommand::Do() {
  CTesselList* list = List();
  if (!list || !copy_ || list->GetAt(index_)) return false;
  // The bank gets a copy of the copy, so `copy_` survives for a redo. The clipboard list is not
  // owned but is used here, so it must outlive this command.
  CTesselObject* object = clipboard_->CreateCopy(*copy_);
  if (!object) return false;
  DetachedBank detached(hub_);
  if (tag_ == kTagSample) {
    auto* sample = static_cast<CTesselSample*>(object);
    if (!sample->HasAudioData()) {
      delete sample;
      return false;
    }
    // Slices and tempo are worked out before placing, as the object may be exchanged or deleted by
    // PlaceSample.
    if (sample->beats && sample->beats->Count() > 0 && sample->beats->At(0)) {
      sample->BuildSlices();
      sample->EstimateTempo();
    }
    return PlaceSample(sample, index_);
  }
  return list->SetAt(index_, object);
}

bool K8PasteObjectCommand::Undo() {
  CTesselList* list = List();
  if (!list) return false;
  DetachedBank detached(hub_);
  // The pasted object can be deleted outright, since a redo makes another from `copy_`.
  delete list->DetachAt(index_);
  return true;
}

// ---- Swap a preset's effects --------------------------------------------------------------------

K8SwapPresetEffectsCommand::K8SwapPresetEffectsCommand(TesselNexus* hub, int preset)
    : K8ObjCommand(hub, kNameSwapEffects, true, true, kTagPreset, preset) {
  SetHints(kHintParameters, kHintParameters, preset);
}

// Swapping twice restores the start, which is why Do and Undo share this method. It needs an
// engine and returns false without one, before changing anything.
bool K8SwapPresetEffectsCommand::Swap() {
  CTesselPreset* preset = Preset(index_);
  if (!preset || !hub_ || !hub_->GetEngine()) return false;
  CTesselEngine* engine = hub_->GetEngine();
  // Both copies exist before either slot is written, so the first SetEffect cannot cost the second
  // its source. An empty slot gives null, and the emptiness moves across too.
  CTesselEffect* copyA = preset->effects[0] ? new CTesselEffect(*preset->effects[0]) : nullptr;
  CTesselEffect* copyB = preset->effects[1] ? new CTesselEffect(*preset->effects[1]) : nullptr;
  TesselEngineLink::Silence(engine);
  preset->SetEffect(0, copyB);
  preset->SetEffect(1, copyA);
  // Cords that went to effect A go to effect B and the reverse.
  for (int id = 689; id <= 722; id += 3) {
    TesselValue value;
    preset->AccessParameter(0, id, value);
    const int destination = value.AsLong();
    int swapped = destination;
    // Both tests look at the original destination, so a swapped value is not swapped back: 141
    // becomes 157, 158 becomes 142, and 144 stays and is not written.
    if (destination >= 140 && destination <= 143) swapped = destination + 16;
    if (destination >= 156 && destination <= 159) swapped = destination - 16;
    if (swapped == destination) continue;
    TesselValue written = TesselValue::Long(swapped);
    preset->AccessParameter(1, id, written);
  }
  // Reported after the effects and cords are both in place, so the engine does not pick up a
  // half-swapped preset from this call.
  TesselEngineLink::PresetChanged(engine, dataManager_, index_, 901);
  TesselEngineLink::WaitForPendingEffects(engine);
  return true;
}
