// The instrument bridge's other commands: Undo and Redo with their menu texts, audition of the
// selected samples and presets, the MIDI modes, the status bar's channel, Preferences, and storing
// and loading multisetups. User-interface thread.
#include <string>
#include <vector>

#include "browser/TesselAppServices.h"
#include "browser/TesselBrowserStrings.h"
#include "browser/TesselInstrumentStrings.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "browser/TesselMemoryBridges.h"
#include "browser/TesselObjectNumbers.h"
#include "controls/RegisteredMessages.h"
#include "controls/RvxMsgBox.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "hub/K8Command.h"
#include "hub/K8ParameterCommands.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselHubStrings.h"
#include "hub/TesselNexus.h"
#include "hub/TesselSettings.h"
#include "model/TesselData.h"
#include "model/TesselDataManager.h"
#include "platform/PlatformText.h"

namespace {

// The kind that AuditionSelected sends to kAuditionMemory when asked to play from the start; the
// other kinds IsSampleKind accepts go to kAudition.
constexpr int kKindMemorySample = 7;

bool IsSampleKind(int kind) {
  return kind == kKindMemorySample || kind == TesselNode::kKindCdBankSample || kind == TesselNode::kKindBankSample ||
         kind == TesselNode::kKindLibrarySample;
}

// The preset preview is active: the data manager holds preview data with a preset at its
// preview index.
bool PresetPreviewActive(TesselNexus* hub) {
  // Each pointer on the way may be null, and so may a slot within range, so the index is checked
  // against Count before GetAt and the entry itself is the last test.
  CTesselDataManager* data = hub ? hub->GetDataManager() : nullptr;
  if (!data || !data->GetPreview() || !data->GetBank() || !data->GetBank()->presets) return false;
  const int index = data->GetPreviewPresetIndex();
  return index >= 0 && index < data->GetBank()->presets->Count() && data->GetBank()->presets->GetAt(index);
}

// Gathered afresh on each call, so a menu update or a command sees the selection as it stands at
// that moment.
std::vector<CTesselUiBridge*> Selection() {
  std::vector<CTesselUiBridge*> selection;
  CTesselUiBridge::CollectSelectedBridges(selection);
  return selection;
}

// Null for no selection, for several objects and for a bridge without a node, so callers have one
// pointer to test.
TesselNode* SingleSelectedNode(const std::vector<CTesselUiBridge*>& selection) {
  return selection.size() == 1 && selection.front() ? selection.front()->GetNode() : nullptr;
}

}  // namespace

// MapCommands calls this last. The handlers hold only this bridge and fetch the hub when they run,
// because it can be missing when a menu is updated.
void CTesselInstrumentUiBridge::MapCommands7125() {
  MapCommand(kUndo, [this](UINT) { UndoOrRedo(false); });
  MapCommand(kRedo, [this](UINT) { UndoOrRedo(true); });
  MapUpdate(kUndo, [this](CCmdUI* ui) {
    TesselNexus* hub = GetHub();
    Command* command = hub ? hub->UndoCommand() : nullptr;
    std::u16string name;
    if (command) command->GetName(name);
    // Undo needs a command that is marked undoable, the same test UndoOrRedo makes before it acts.
    // Without a command the text is formatted with an empty name.
    ui->Enable(command && command->undoable);
    ui->SetText(FormatTesselBrowserString(kStringUndoMenu, {name}).c_str());
  });
  MapUpdate(kRedo, [this](CCmdUI* ui) {
    TesselNexus* hub = GetHub();
    Command* command = hub ? hub->RedoCommand() : nullptr;
    std::u16string name;
    if (command) command->GetName(name);
    // Redo has no undoable test: a command that waits to be redone is enough, here and in
    // UndoOrRedo.
    ui->Enable(command != nullptr);
    ui->SetText(FormatTesselBrowserString(kStringRedoMenu, {name}).c_str());
  });

  // Audition.
  for (UINT id : {kAudition, kAuditionMemory}) {
    // Both ids work as a switch. AuditionSelected begins with StopAudition and returns if that
    // ended something, so the same menu item starts and stops, and its text follows IsPlaying.
    MapCommand(id, [this](UINT command) { AuditionSelected(command); });
    MapUpdate(id, [this](CCmdUI* ui) {
      ui->Enable(Selection().size() == 1);
      ui->SetText(TesselBrowserString(IsPlaying() ? kStringStopAudition : kStringAudition).c_str());
    });
  }
  MapCommandRange(kPlayFromStart, kPlayFromStart, [this](UINT) { AuditionSelected(kPlayFromStart); });
  // Passed on as kPlayFromStart, so AuditionSelected needs one branch for both ids.
  MapCommand(kPlayFromStartCd, [this](UINT) { AuditionSelected(kPlayFromStart); });
  MapUpdate(kPlayFromStart, [this](CCmdUI* ui) {
    const TesselNode* node = SingleSelectedNode(Selection());
    // Disabled during playback, since AuditionSelected would then stop the sound instead of
    // starting it.
    ui->Enable(node && IsSampleKind(node->GetKind()) && !IsPlaying());
  });
  MapCommand(kStopAudition, [this](UINT) { StopAudition(); });
  MapUpdate(kStopAudition, [this](CCmdUI* ui) { ui->Enable(IsPlaying()); });
  MapCommand(kAuditionOnChannel, [this](UINT) { AuditionSelected(kAuditionOnChannel); });
  MapUpdate(kAuditionOnChannel, [this](CCmdUI* ui) {
    ui->Enable(Selection().size() == 1);
    // This item follows the preset preview and not IsPlaying, because the preview is what
    // AuditionSelected ends for this command.
    ui->SetText(TesselBrowserString(PresetPreviewActive(GetHub()) ? kStringStopAudition : kStringAuditionOnChannel).c_str());
  });

  // MIDI modes.
  const UINT modes[] = {kMultiMode, kPolyMode, kOmniMode};
  // The position in the array is also the mode number: kMultiMode is 0, kPolyMode 1, kOmniMode 2.
  // It is captured by value because the handlers outlive the loop.
  for (int mode = 0; mode < 3; ++mode) {
    MapCommand(modes[mode], [this, mode](UINT) { SetMidiMode(mode); });
    MapUpdate(modes[mode], [this, mode](CCmdUI* ui) {
      TesselNexus* hub = GetHub();
      CTesselMidi* midi = hub ? hub->GetMidi() : nullptr;
      // Without a MIDI object mode 0 counts as current, so the first of the three items carries
      // the mark.
      ui->SetRadio((midi ? midi->Ring2().GetMidiMode() : 0) == mode);
    });
  }

  // The status bar's channel.
  MapUpdate(kChannelPane, [this](CCmdUI* ui) {
    TesselNexus* hub = GetHub();
    if (!hub) return;
    // Parts count from 0 and the pane from 1: part 0 shows as 1, part 9 as 10. Without a MIDI
    // object the pane shows 1.
    const int channel = hub->GetMidi() ? hub->EditingPart() : 0;
    ui->SetText(FormatTesselBrowserString(kStringChannelPane, {calder::platform::Utf8ToWide(std::to_string(channel + 1))}).c_str());
  });

  MapCommand(kPreferences, [this](UINT) { RunPreferences(); });
  MapCommand(kStoreMultisetup, [this](UINT) {
    TesselNexus* hub = GetHub();
    CTesselData* bank = hub && hub->GetDataManager() ? hub->GetBank() : nullptr;
    if (!bank || !bank->multisetups) return;
    TesselInstrumentNode* instrument = FindInstrumentNode(node_);
    // The free slot and the default name are the starting values handed to the dialog;
    // StoreMultisetup gets whatever they hold once it is accepted.
    int slot = bank->multisetups->FindFreeSlot(0);
    std::u16string name = TesselHubString(kStringNewMultiSetup);
    if (!GetTesselAppServices().ChooseMultisetupSlot(FrameWindow(), instrument ? instrument->FindMemoryFolder(kTagMultiSetup) : nullptr,
                                                     slot, name))
      return;
    // Paints what the closed dialog uncovered before the store keeps this thread busy.
    RepaintFrame();
    StoreMultisetup(slot, name.c_str());
  });

  // Importing and acquiring audio: no menu of this program offers these commands; they are routed
  // so that nothing else takes them, and do nothing.
  for (UINT id : {kImport, kAcquire, kImportSelected, kAcquireSelected}) {
    MapCommand(id, [](UINT) {});
    MapUpdate(id, [](CCmdUI* ui) { ui->Enable(FALSE); });
  }
}

void CTesselInstrumentUiBridge::UndoOrRedo(bool redo) {
  TesselNexus* hub = GetHub();
  if (!hub) return;
  // Taken before the run, because ObjectMadeBy needs this very command afterwards, when the hub
  // may already offer another one. For a redo the pointer must therefore still be valid after
  // hub->Redo returns.
  Command* command = redo ? hub->RedoCommand() : hub->UndoCommand();
  if (!command || (!redo && !command->undoable)) return;
  // Stops the audition before the command changes the data it may be playing.
  if (hub->GetAuditionAgent().IsAuditioning()) hub->GetAuditionAgent().Stop();
  std::u16string name;
  command->GetName(name);
  ShowProgressText(FormatTesselBrowserString(redo ? kStringRedoing : kStringUndoing, {name}));
  // The hold spans just the hub call and is released on success and failure alike; a return added
  // between the two calls would leave it on.
  SetProgressHold(true);
  const bool done = redo ? hub->Redo() : hub->Undo();
  SetProgressHold(false);
  // A redone paste or new object selects what it made, as it did when it first ran: the tree's
  // caret went where the renumberings and removals on the way left it.
  TesselInstrumentNode* instrument = FindInstrumentNode(node_);
  // Stays null after an undo or a failed redo, and the selection is then left as it is.
  TesselNode* made = done && redo && instrument ? ObjectMadeBy(command, *instrument) : nullptr;
  if (!made) return;
  if (TesselBridgeFrame* frame = GetFrame()) frame->SelectNode(made, true);
  // The message carries the node's address, which is sound because sending waits until the windows
  // have handled it.
  SendToFrameDescendants(RWM_EXPAND_NODE, reinterpret_cast<WPARAM>(made), 0);
}

// Sound can come from two places, this bridge's own player_ and the engine's audition, and either
// one counts.
bool CTesselInstrumentUiBridge::IsPlaying() const {
  if (player_.IsPlaying()) return true;
  TesselNexus* hub = GetHub();
  CTesselExecution* execution = hub ? hub->GetExecution() : nullptr;
  return execution && execution->IsAuditionActive();
}

// Returns whether something was playing; AuditionSelected relies on that to act as a switch.
// player_ is looked at first, and a call that stops it does not go on to the engine.
bool CTesselInstrumentUiBridge::StopAudition() {
  if (player_.IsPlaying()) {
    player_.Stop();
    player_.Close();
    return true;
  }
  TesselNexus* hub = GetHub();
  CTesselExecution* execution = hub ? hub->GetExecution() : nullptr;
  if (execution && execution->IsAuditionActive()) {
    // The agent is stopped before the frame gets the command, and sending waits for the handler,
    // so whoever handles kStopAudition finds the agent already stopped.
    if (hub->GetAuditionAgent().IsAuditioning()) hub->GetAuditionAgent().Stop();
    SendToFrame(WM_COMMAND, kStopAudition, 0);
    return true;
  }
  return false;
}

void CTesselInstrumentUiBridge::AuditionSelected(UINT command) {
  TesselNexus* hub = GetHub();
  if (!hub) return;
  // Handled ahead of StopAudition, since this command switches the preset preview on and off
  // whatever else is playing.
  if (command == kAuditionOnChannel) {
    if (PresetPreviewActive(hub)) {
      hub->EndPreview(false);
      NotifyViews(16, 0);
      return;
    }
    TesselNode* node = SingleSelectedNode(Selection());
    auto* object = node ? dynamic_cast<TesselBankObjectInterface*>(node) : nullptr;
    if (!object) return;
    if (node->GetFlags() & TesselNode::kOnCdRom) {
      // An object on a CD goes through AuditionCdObject, where the flag chooses between preset
      // (false) and sample (true). Other objects are found by the path of their source and their
      // number in it.
      AuditionCdObject(node, false);
    } else if (TesselNode* source = object->GetSourceNode()) {
      std::u16string path;
      source->GetPath(path);
      hub->PreviewPresetFromPath(path, object->GetObjectNumber());
    }
    NotifyViews(16, 0);
    return;
  }
  if (StopAudition()) return;
  const std::vector<CTesselUiBridge*> selection = Selection();
  // Calls itself once with the command that fits the first selected object. Neither of those
  // commands enters this branch again, so it goes one level deep; a kind that is no sample does
  // nothing.
  if (command == kPlayFromStart) {
    if (selection.empty() || !selection.front() || !selection.front()->GetNode()) return;
    const int kind = selection.front()->GetNode()->GetKind();
    if (kind == kKindMemorySample)
      AuditionSelected(kAuditionMemory);
    else if (IsSampleKind(kind))
      AuditionSelected(kAudition);
    return;
  }
  TesselNode* node = SingleSelectedNode(selection);
  if (!node) return;
  if (command == kAuditionMemory) {
    // Only a sample in instrument memory with a valid index may go on, as the index is what the
    // agent is given.
    if (!(node->GetFlags() & TesselNode::kInstrumentMemory) || node->ObjectIndex() < 0) return;
    // Both a running preview and a running audition are ended before the new one starts.
    hub->EndPreview(false);
    if (hub->GetAuditionAgent().IsAuditioning()) hub->GetAuditionAgent().Stop();
    hub->GetAuditionAgent().AuditionSampleAt(node->ObjectIndex(), 60);
    return;
  }
  auto* object = dynamic_cast<TesselBankObjectInterface*>(node);
  if (!object) return;
  if (node->GetFlags() & TesselNode::kOnCdRom) {
    AuditionCdObject(node, true);
  } else if (TesselNode* source = object->GetSourceNode()) {
    std::u16string path;
    source->GetPath(path);
    hub->PreviewSampleFromPath(path, object->GetObjectNumber());
  }
}

void CTesselInstrumentUiBridge::SetMidiMode(int mode) {
  TesselNexus* hub = GetHub();
  if (CTesselMidi* midi = hub ? hub->GetMidi() : nullptr) {
    // A change releases every part (waiting voices dropped, controllers reset, sounding voices
    // released).
    if (midi->Ring2().GetMidiMode() != mode) midi->SetMidiMode(mode);
  }
  // Sent even when the mode was already the chosen one or there is no MIDI object.
  NotifyViews(kHintSettingsChanged, 0);
}

void CTesselInstrumentUiBridge::SelectPresetOnCurrentChannel(int presetNumber) {
  TesselNexus* hub = GetHub();
  if (!hub) return;
  // Falls back to channel 0 when there is no MIDI object to have an editing part.
  hub->SelectPartPreset(true, hub->GetMidi() ? hub->EditingPart() : 0, presetNumber);
}

bool CTesselInstrumentUiBridge::LoadMultisetup(int index) {
  TesselNexus* hub = GetHub();
  if (!hub || index < 0 || index > kLastObjectNumber) return false;
  // The command is handed over to the hub; nothing here keeps or deletes it. The same holds for
  // the other Submit calls.
  return hub->Submit(new K8LoadMultisetupCommand(hub, index), true);
}

bool CTesselInstrumentUiBridge::StoreMultisetup(int index, const char16_t* name) {
  TesselNexus* hub = GetHub();
  CTesselData* bank = hub ? hub->GetBank() : nullptr;
  if (!bank || !bank->multisetups) return false;
  // An index of -1 asks for the first free slot. The answer goes through the range check below, so
  // a search that finds nothing and returns a negative number is refused there.
  if (index == -1) index = bank->multisetups->FindFreeSlot(0);
  if (index < 0 || index > kLastObjectNumber) return false;
  const std::u16string text = name ? std::u16string(name) : TesselHubString(kStringNewMultiSetup);
  if (!hub->Submit(new K8WriteMultisetupCommand(hub, index, text), true)) return false;
  // The store has already succeeded here, so a missing folder or bridge only skips the refresh.
  // The children are sorted before the views are told, so that they show the new order.
  if (TesselInstrumentNode* instrument = FindInstrumentNode(node_))
    if (TesselNode* folder = instrument->FindMemoryFolder(kTagMultiSetup)) {
      folder->SortChildren();
      if (CTesselUiBridge* bridge = BridgeOf(folder)) bridge->NotifyViews(14, 0);
    }
  return true;
}

void CTesselInstrumentUiBridge::RunPreferences() {
  TesselNexus* hub = GetHub();
  if (!hub || !hub->GetEngine() || !hub->GetDataManager()) return;
  auto* document = dynamic_cast<CTesselDoc*>(GetDocument());
  if (!document) return;
  // Kept to compare with the dialog's result: the engine settings are saved after every accepted
  // dialog, the bus count only when it changed.
  const int before = document->Settings().GetInt(kSettingOutputBuses);
  int buses = before;
  if (!GetTesselAppServices().RunPreferences(this, FrameWindow(), buses)) return;
  RepaintFrame();
  SaveEngineSettings(*document);
  if (buses != before) {
    ShowTesselBrowserMessage(kMessageBusCountChanged, kIconWarning, {kButtonOk | kButtonDefault | kButtonIsCancel},
                             {GetTesselAppServices().ApplicationName()});
    document->Settings().SetInt(kSettingOutputBuses, buses);
  }
}
