// User-interface thread.
#include "hub/K8ParameterCommands.h"

#include <algorithm>
#include <memory>

#include "hub/TesselEngineLink.h"
#include "hub/TesselNexus.h"
#include "model/TesselData.h"

namespace {

// Gives the command its own records, so the caller's array need not outlive the constructor. A
// null array or a count of zero or less gives an empty vector.
std::vector<TesselParameterRecord> Copy(const TesselParameterRecord* records, int count) {
  return records && count > 0 ? std::vector<TesselParameterRecord>(records, records + count)
                              : std::vector<TesselParameterRecord>();
}

// The hints point straight into the vectors' storage instead of copying it. The vectors must
// therefore live as long as the command and must not be resized or reassigned after this call.
void ParameterHints(Command& command, int32_t tag, int index,
                    const std::vector<TesselParameterRecord>* doRecords,
                    const std::vector<TesselParameterRecord>* undoRecords) {
  command.doHint.kind = command.undoHint.kind = kHintParameters;
  command.doHint.tag = command.undoHint.tag = tag;
  command.doHint.index = command.undoHint.index = index;
  if (doRecords) {
    command.doHint.params = doRecords->data();
    command.doHint.count = static_cast<int32_t>(doRecords->size());
  }
  if (undoRecords) {
    command.undoHint.params = undoRecords->data();
    command.undoHint.count = static_cast<int32_t>(undoRecords->size());
  }
}

constexpr int kLabelChars = 8;

}  // namespace

// ---- System parameters --------------------------------------------------------------------------

K8GetSystemParametersCommand::K8GetSystemParametersCommand(TesselNexus* hub, int count,
                                                           TesselParameterRecord* records)
    : K8ObjCommand(hub, 0, false, false, kTagSystem, 0), count_(count), records_(records) {}

// Writes into the caller's own array, which must hold count_ records and still exist when the
// command runs. Success means only that there was an engine; single ids are not checked.
bool K8GetSystemParametersCommand::Do() {
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  if (!engine) return false;
  for (int i = 0; i < count_; ++i) TesselEngineLink::GetGlobalValue(engine, records_[i].id, records_[i].value);
  return true;
}

// The comparison is between array addresses, not contents: the same array passed twice gives an
// unrecorded command, while a null old array with a real new one gives a recorded one.
K8SetSystemParametersCommand::K8SetSystemParametersCommand(TesselNexus* hub, int count,
                                                           const TesselParameterRecord* oldRecords,
                                                           const TesselParameterRecord* newRecords)
    : K8ObjCommand(hub, kNameEditMaster, oldRecords != newRecords, false, kTagSystem, 0),
      old_(Copy(oldRecords, count)),
      new_(Copy(newRecords, count)) {
  if (!oldRecords) {
    // Copying new_ supplies the ids; the get command then overwrites the values with the engine's
    // current ones, which Undo will write back.
    old_ = new_;
    K8GetSystemParametersCommand(hub, count, old_.data()).Do();
  }
  // Has to follow the assignment to old_ above, which could move the storage the hints point to.
  ParameterHints(*this, kTagSystem, -1, &new_, &old_);
}

bool K8SetSystemParametersCommand::Write(const std::vector<TesselParameterRecord>& records) {
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  if (!engine) return false;
  // Records of any other value kind are passed over, so a value that was never read is not written
  // to the engine.
  for (const TesselParameterRecord& record : records)
    if (record.value.kind == kTesselValueFloat || record.value.kind == kTesselValueLong)
      TesselEngineLink::SetGlobalValue(engine, record.id, record.value);
  return true;
}

// ---- Preset parameters --------------------------------------------------------------------------

K8GetPresetParametersCommand::K8GetPresetParametersCommand(TesselNexus* hub, int preset, int count,
                                                           TesselParameterRecord* records)
    : K8ObjCommand(hub, 0, false, false, kTagPreset, preset), count_(count), records_(records) {}

bool K8GetPresetParametersCommand::Do() {
  CTesselPreset* preset = Preset(index_);
  if (!preset) return false;
  bool all = true;
  for (int i = 0; i < count_; ++i) {
    TesselParameterRecord& record = records_[i];
    // Kind 0 marks a value as not read. Clearing it first keeps a value left in the caller's
    // record from passing for a fresh one.
    record.value.kind = 0;
    // An id the preset does not know still reads as long 0, and makes the command report false.
    if (!preset->AccessParameter(0, record.id, record.value)) all = false;
    // A negative value for these two ids is replaced by a fixed one: a stored -1 reads as 60 for
    // id 781 and as 61 for id 782. The kind is tested first, so AsLong is asked only of a value
    // that was read.
    if ((record.id == 781 || record.id == 782) && record.value.kind != 0 && record.value.AsLong() < 0)
      record.value = TesselValue::Long(record.id == 781 ? 60 : 61);
    if (record.value.kind == 0) all = false;
  }
  return all;
}

// As with system parameters, passing one array for both old and new makes the edit unrecorded.
// Unlike them, a preset edit marks the instrument modified.
K8SetPresetParametersCommand::K8SetPresetParametersCommand(TesselNexus* hub, int preset, int count,
                                                           const TesselParameterRecord* oldRecords,
                                                           const TesselParameterRecord* newRecords)
    : K8ObjCommand(hub, kNameEditPreset, oldRecords != newRecords, true, kTagPreset, preset),
      old_(Copy(oldRecords, count)),
      new_(Copy(newRecords, count)) {
  // Without old values the preset is read now, at construction, so the command must be built
  // before the preset is changed by other means.
  if (!oldRecords) {
    old_ = new_;
    K8GetPresetParametersCommand(hub, preset, count, old_.data()).Do();
  }
  ParameterHints(*this, kTagPreset, preset, &new_, &old_);
}

// Do and Undo both come here and differ only in the records they pass. The index is resolved to a
// preset on each call, so no preset pointer is kept between them.
bool K8SetPresetParametersCommand::Write(const std::vector<TesselParameterRecord>& records) {
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  CTesselPreset* preset = Preset(index_);
  if (!engine || !preset) return false;
  for (const TesselParameterRecord& record : records) {
    // AccessParameter takes the value by reference for reading (0) as well as writing (1), so it
    // gets a copy and the stored records stay intact for the next undo or redo.
    TesselValue value = record.value;
    preset->AccessParameter(1, record.id, value);
    TesselEngineLink::PresetChanged(engine, dataManager_, index_, record.id);
    // The wait sits inside the loop, so records after one of these ids are written only once the
    // engine has caught up.
    if (record.id == 901 || record.id == 4997) TesselEngineLink::WaitForPendingEffects(engine);
  }
  return true;
}

// ---- Controller labels --------------------------------------------------------------------------

K8GetPresetControllerLabelCommand::K8GetPresetControllerLabelCommand(TesselNexus* hub, int preset,
                                                                     int controller,
                                                                     std::u16string* label)
    : K8ObjCommand(hub, 0, false, false, kTagPreset, preset, controller), label_(label) {}

namespace {

// A label of eight characters fills its field with no terminator, so the search for the zero stops
// at the field's end. "Vib" followed by zeros gives three characters, a full field gives all
// eight. A controller outside 0 to 15 gives an empty label.
std::u16string LabelOf(const CTesselPreset& preset, int controller) {
  if (controller < 0 || controller > 15) return {};
  const char16_t* field = preset.controllerLabels[controller];
  const char16_t* end = std::find(field, field + kLabelChars, u'\0');
  return std::u16string(field, end);
}

}  // namespace

// Fails for a missing preset or a null target. An out-of-range controller still succeeds and
// returns an empty label.
bool K8GetPresetControllerLabelCommand::Do() {
  CTesselPreset* preset = Preset(index_);
  if (!preset || !label_) return false;
  *label_ = LabelOf(*preset, second_);
  return true;
}

K8SetPresetControllerLabelCommand::K8SetPresetControllerLabelCommand(TesselNexus* hub, int preset,
                                                                     int controller,
                                                                     const std::u16string& label)
    : K8ObjCommand(hub, kNameEditPreset, true, true, kTagPreset, preset, controller), new_(label) {
  // A label is not a parameter record, so these hints name the preset but point to no records.
  doHint.kind = undoHint.kind = kHintParameters;
  doHint.tag = undoHint.tag = kTagPreset;
  doHint.index = undoHint.index = preset;
}

bool K8SetPresetControllerLabelCommand::Do() {
  CTesselPreset* preset = Preset(index_);
  if (!preset) return false;
  // Read on each Do, so a redo saves the label that is in place at that moment.
  old_ = LabelOf(*preset, second_);
  // Longer text is cut to the field width: "Resonance" is stored as "Resonanc".
  const std::u16string label = new_.substr(0, std::min<size_t>(new_.size(), kLabelChars));
  preset->SetControllerLabel(second_, static_cast<int>(label.size()), label.c_str());
  return true;
}

bool K8SetPresetControllerLabelCommand::Undo() {
  CTesselPreset* preset = Preset(index_);
  if (!preset) return false;
  // LabelOf accepts such a controller and returns an empty label, so there is nothing to restore;
  // the test also keeps the array index in range.
  if (second_ < 0 || second_ > 15) return true;
  char16_t* field = preset->controllerLabels[second_];
  // Clearing the whole field first matters when the old label is shorter. Putting "Vib" back over
  // "Resonanc" without it would leave "Vibonanc".
  std::fill(field, field + CTesselPreset::kLabelChars, u'\0');
  std::copy_n(old_.begin(), std::min<size_t>(old_.size(), kLabelChars), field);
  return true;
}

// ---- Multisetup parameters ----------------------------------------------------------------------

K8GetMultisetupParametersCommand::K8GetMultisetupParametersCommand(TesselNexus* hub, int scope,
                                                                   int count,
                                                                   TesselParameterRecord* records)
    : K8ObjCommand(hub, 0, false, false, kTagCurrentMultiSetup, 0, scope),
      count_(count),
      records_(records) {}

// The current multisetup lives in the engine, so its state is first stored into a temporary object
// and the parameters are read from that. The temporary is freed on return, and the bank's stored
// multisetups are not involved.
bool K8GetMultisetupParametersCommand::Do() {
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  if (!Data() || !engine) return false;
  auto state = std::make_unique<CTesselMultiSetup>();
  TesselEngineLink::StoreToMultiSetup(engine, dataManager_, state.get());
  // Scope 0 wraps to 65535, which stands for the multisetup as a whole; scope 1 gives channel 0
  // and scope 3 gives channel 2.
  const int channel = static_cast<uint16_t>(second_ - 1);
  bool all = true;
  for (int i = 0; i < count_; ++i) {
    records_[i].value.kind = 0;
    state->AccessParameter(records_[i].id, channel, records_[i].value, 0);
    // The kind tells whether the read worked. One unread record makes the whole command report
    // false, but the remaining records are still filled in.
    if (records_[i].value.kind == 0) all = false;
  }
  return all;
}

K8SetMultisetupParametersCommand::K8SetMultisetupParametersCommand(
    TesselNexus* hub, int scope, int count, const TesselParameterRecord* oldRecords,
    const TesselParameterRecord* newRecords)
    // Multisetup edits change what a save writes: they mark the instrument modified.
    : K8ObjCommand(hub, kNameEditMultiSetup, true, true, kTagCurrentMultiSetup, 0, scope),
      old_(Copy(oldRecords, count)),
      new_(Copy(newRecords, count)) {
  if (!oldRecords) {
    // The same two steps as for presets: the copy brings the ids, the get command replaces the
    // values with the current state.
    old_ = new_;
    K8GetMultisetupParametersCommand(hub, scope, count, old_.data()).Do();
  }
  // No record pointers are set here, so the hints tell that multisetup parameters changed but not
  // which ones.
  doHint.kind = undoHint.kind = kHintParameters;
  doHint.tag = undoHint.tag = kTagMultiSetup;
}

// Sends each record to the engine in order, then makes sure there are output buffers if the batch
// touched an output.
bool K8SetMultisetupParametersCommand::Write(const std::vector<TesselParameterRecord>& records) {
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  if (!engine || !Data()) return false;
  bool outputs = false;
  for (const TesselParameterRecord& record : records) {
    TesselEngineLink::SetParameter(engine, dataManager_, record.id, second_ - 1, record.value);
    if (record.id == 9093 || record.id == 13189 || record.id == 17285)
      TesselEngineLink::WaitForPendingEffects(engine);
    // Only noted here and handled after the loop, so a batch that sets both ids restarts the
    // driver at most once.
    if (record.id == 628 || record.id == 629) outputs = true;
  }
  // Buffers for the buses now in use: the stand-alone program restarts a driver that created
  // none; the plug-in looks at its configured bus count (it has no driver to restart).
  TesselNexusDriver* driver = hub_->GetDriver();
  if (outputs && (driver ? driver->CreatedOutputBuffers() == 0 : hub_->GetOutputBuses() == 0)) {
    // The engine is silenced before its driver stops, and also in the plug-in, where no restart
    // follows.
    TesselEngineLink::Silence(engine);
    if (driver) {
      driver->Stop();
      driver->Start(engine);
    }
  }
  return true;
}

// ---- Load and store multisetups -----------------------------------------------------------------

K8LoadMultisetupCommand::K8LoadMultisetupCommand(TesselNexus* hub, int multisetup)
    : K8ObjCommand(hub, kNameLoadMultiSetup, true, false, kTagMultiSetup, multisetup) {
  // Loading a stored multisetup is a performance action: the bank keeps what was loaded, so
  // switching multisetups leaves it unmodified.
  doHint.kind = undoHint.kind = kHintMultiSetupLoaded;
  doHint.tag = undoHint.tag = kTagMultiSetup;
}

// The snapshot belongs to the command, since SelectMultiSetup receives it only to be applied and
// Undo keeps it.
K8LoadMultisetupCommand::~K8LoadMultisetupCommand() { delete saved_; }

bool K8LoadMultisetupCommand::Do() {
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  if (!engine) return false;
  // Comes before the slot is looked up, so sounding notes stop even if the slot proves empty.
  TesselEngineLink::Silence(engine);
  CTesselData* data = Data();
  CTesselMultiSetup* chosen = data ? data->multisetups->At(index_) : nullptr;
  if (!chosen) return false;
  // Drops the snapshot of an earlier Do. The checks above come first, so a Do that fails keeps the
  // old one.
  delete saved_;
  saved_ = new CTesselMultiSetup();
  // The snapshot has to be taken before SelectMultiSetup overwrites the engine's state.
  TesselEngineLink::StoreToMultiSetup(engine, dataManager_, saved_);
  TesselEngineLink::SelectMultiSetup(engine, dataManager_, chosen);
  TesselEngineLink::WaitForPendingEffects(engine);
  return true;
}

// Applies the snapshot without giving it up, and leaves the bank alone. Before a successful Do
// there is no snapshot, and the undo fails.
bool K8LoadMultisetupCommand::Undo() {
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  if (!saved_ || !engine) return false;
  TesselEngineLink::SelectMultiSetup(engine, dataManager_, saved_);
  TesselEngineLink::WaitForPendingEffects(engine);
  return true;
}

K8WriteMultisetupCommand::K8WriteMultisetupCommand(TesselNexus* hub, int slot, const std::u16string& name)
    : K8ObjCommand(hub, kNameStoreMultiSetup, true, true, kTagCurrentMultiSetup, slot), name_(name) {
  // The hints point at the bank slot being written, not at the current multisetup. Their kind is
  // chosen in Do and Undo, once it is known whether the slot was filled.
  doHint.tag = undoHint.tag = kTagMultiSetup;
  doHint.index = undoHint.index = slot;
}

// Deletes the displaced multisetup while the command still holds it; after an Undo the pointer is
// null and nothing is deleted.
K8WriteMultisetupCommand::~K8WriteMultisetupCommand() { delete replaced_; }

bool K8WriteMultisetupCommand::Do() {
  CTesselData* data = Data();
  if (!data || !data->multisetups) return false;
  auto* written = new CTesselMultiSetup();
  delete replaced_;
  // Detaching moves ownership of the slot's former content to the command. An empty slot gives
  // null, and the hint then says added instead of changed.
  replaced_ = static_cast<CTesselMultiSetup*>(data->multisetups->DetachAt(index_));
  doHint.kind = replaced_ ? kHintChanged : kHintAdded;
  if (CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr)
    TesselEngineLink::StoreToMultiSetup(engine, dataManager_, written);
  // Set after the engine's state is stored, so the given name is the one that stands.
  written->SetName(static_cast<int>(name_.size()), name_.c_str());
  data->multisetups->SetAt(index_, written);
  return true;
}

// Deletes the multisetup that Do wrote, then either puts the former one back or leaves the slot
// empty, with the hint to match. Do builds a new object from the engine on a redo, so the deleted
// one is not needed again.
bool K8WriteMultisetupCommand::Undo() {
  CTesselData* data = Data();
  if (!data || !data->multisetups) return false;
  delete data->multisetups->DetachAt(index_);
  if (replaced_) {
    // Ownership returns to the bank's list. Clearing replaced_ in the same step keeps the
    // destructor and the next Do from deleting an object the bank is using.
    data->multisetups->SetAt(index_, std::exchange(replaced_, nullptr));
    undoHint.kind = kHintChanged;
  } else {
    undoHint.kind = kHintDeleted;
  }
  return true;
}
