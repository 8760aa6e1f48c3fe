// The instrument bridge: its construction, commands, and the loads and merges of banks and dropped
// objects. User-interface thread.
#include "browser/TesselInstrumentUiBridge.h"

#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "browser/TesselAppServices.h"
#include "browser/TesselBrowserStrings.h"
#include "browser/TesselCdNodes.h"
#include "browser/TesselDragDrop.h"
#include "browser/TesselLibraryNodes.h"
#include "browser/TesselSystemNodes.h"
#include "browser/TesselInstrumentStrings.h"
#include "controls/BusyCursor.h"
#include "controls/RegisteredMessages.h"
#include "controls/RvxMsgBox.h"
#include "controls/UiUtilities.h"
#include "hub/K8Command.h"
#include "hub/K8LoadMergeCommand.h"
#include "hub/TesselNexus.h"
#include "hub/TesselSettings.h"
#include "model/TesselProgressClient.h"
#include "model/TesselToc.h"
#include "platform/PlatformText.h"
#include "platform/window/AfxApp.h"
#include "platform/window/AfxDialogs.h"
#include "platform/window/AfxFrame.h"
#include "platform/window/User.h"

namespace fs = std::filesystem;
using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;

namespace {

// The extension of a path's last element with its dot; empty when it has none.
std::u16string ExtensionOf(const std::u16string& path) {
  // A dot counts only after the last separator, so "/my.banks/Piano" has no extension and does not
  // pass for a bank.
  const size_t slash = path.find_last_of(u"/\\");
  const size_t dot = path.rfind(u'.');
  return dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash) ? std::u16string()
                                                                                      : path.substr(dot);
}

// A bank file by its extension's type: native and older banks (what a drop takes).
bool HasBankType(const std::u16string& path) {
  const uint32_t tag = TagFromExtension(ExtensionOf(path));
  return tag == MakeFileTag('K', '9', 'B', '0') || tag == MakeFileTag('K', '8', 'B', '0');
}

// The bank files Open and Merge take: those and the older floppy banks.
bool HasBankExtension(const std::u16string& path) {
  // Works on a lower-case copy, so "PIANO.B8K" is accepted while the path keeps its spelling.
  std::u16string extension = ExtensionOf(path);
  for (char16_t& c : extension)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return HasBankType(path) || extension == u".b8k";
}

// The node's bank object interface, or null.
TesselBankObjectInterface* BankObjectOf(const CTesselUiBridge* bridge) {
  // Not every node that can be selected or dragged is a bank object, so the cast may fail; callers
  // skip or set aside those that give null.
  return bridge && bridge->GetNode() ? dynamic_cast<TesselBankObjectInterface*>(bridge->GetNode()) : nullptr;
}

std::u16string FileNamePart(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CTesselInstrumentUiBridge::CTesselInstrumentUiBridge(TesselNode* node, CTesselUiBridge* parent,
                                                     CTesselUiBridgeMap* map)
    : CTesselUiBridge(node, parent, map) {
  listView_ = TesselPaneView::kMultisetupPage;
  SetIcons(kIcon);
  contextMenuId_ = kContextMenu;
  frameMenuId_ = kFrameMenu;
  dropMenuId_ = IDR_DROP_OPEN_MERGE;
  shownInTree_ = false;
  if (node_) node_->SetName(GetTesselAppServices().ApplicationName());
  // Maps this file's commands and, through MapCommands7125, the remaining ones.
  MapCommands();
  // The document asks this bridge before it closes or replaces the instrument.
  if (auto* document = dynamic_cast<CTesselDoc*>(GetDocument())) {
    // Both functions capture this bridge, so the destructor has to take them back; otherwise the
    // document would call into a destroyed object.
    document->querySaveModified = [this] { return QuerySaveModified(); };
    document->saveModifiedOnClose = [this](CFrameWnd*) { return SaveModifiedOnClose(); };
  }
}

CTesselInstrumentUiBridge::~CTesselInstrumentUiBridge() {
  // Closes the player whether or not a sample is still playing.
  player_.Close();
  if (auto* document = dynamic_cast<CTesselDoc*>(GetDocument())) {
    document->querySaveModified = nullptr;
    document->saveModifiedOnClose = nullptr;
  }
}

void CTesselInstrumentUiBridge::Initialize() {
  // Each dragged format gets a pair of functions. The query answers during the drag and sets the
  // menu to offer; the drop does the work with the command chosen from that menu.
  AddDropHandler(FormatOfClass<TesselK8CdBankNode>(), &CTesselInstrumentUiBridge::QueryBankDrop,
                 &CTesselInstrumentUiBridge::DropBank);
  AddDropHandler(FormatOfClass<TesselSystemKvFileNode>(), &CTesselInstrumentUiBridge::QueryBankDrop,
                 &CTesselInstrumentUiBridge::DropBank);
  AddDropHandler(FormatOfClass<TesselMemoryMultisetupNode>(), &CTesselInstrumentUiBridge::QueryMultisetupDrop,
                 &CTesselInstrumentUiBridge::DropMultisetup);
  AddDropHandler(CF_HDROP, &CTesselInstrumentUiBridge::QueryFileDrop, &CTesselInstrumentUiBridge::DropFiles);
  for (UINT format : {FormatOfClass<TesselSystemBankPresetNode>(), FormatOfClass<TesselSystemBankMultisetupNode>(),
                      FormatOfClass<TesselLibraryPresetNode>()})
    AddDropHandler(format, &CTesselInstrumentUiBridge::QueryObjectDrop, &CTesselInstrumentUiBridge::DropBankObjects);
  // Objects from a CD share the query with the others but are dropped through MergeCdObjects,
  // while those above come from bank files that can be opened by path.
  for (UINT format : {FormatOfClass<TesselK8CdBankPresetNode>(), FormatOfClass<TesselK8CdBankSampleNode>()})
    AddDropHandler(format, &CTesselInstrumentUiBridge::QueryObjectDrop, &CTesselInstrumentUiBridge::DropCdObjects);
}

// Null when the node belongs to no instrument or the instrument has no hub yet, so every caller
// has to test it.
TesselNexus* CTesselInstrumentUiBridge::GetHub() const {
  TesselInstrumentNode* instrument = FindInstrumentNode(node_);
  return instrument ? instrument->GetNexus() : nullptr;
}

// ---- the frame ----------------------------------------------------------------------------------

CWnd* CTesselInstrumentUiBridge::FrameWindow() const {
  TesselBridgeFrame* frame = GetFrame();
  return frame ? frame->GetFrameWnd() : nullptr;
}

void CTesselInstrumentUiBridge::SetTeardown(bool on) {
  if (TesselBridgeFrame* frame = GetFrame()) frame->SetTeardown(on);
}

void CTesselInstrumentUiBridge::ShowProgressText(const std::u16string& text) {
  TesselNexus* hub = GetHub();
  if (TesselProgressClient* progress = hub ? hub->GetProgressClient() : nullptr) progress->SetText(text);
}

void CTesselInstrumentUiBridge::SetProgressHold(bool on) {
  TesselNexus* hub = GetHub();
  if (TesselProgressClient* progress = hub ? hub->GetProgressClient() : nullptr) progress->SetHold(on);
}

void CTesselInstrumentUiBridge::SendToFrame(UINT message, WPARAM wParam, LPARAM lParam) {
  // The window object can exist without a window, before it is created or after it is destroyed,
  // so the handle is tested as well. The call returns only when the message has been handled.
  if (CWnd* frame = FrameWindow(); frame && frame->m_hWnd) ::SendMessageW(frame->m_hWnd, message, wParam, lParam);
}

void CTesselInstrumentUiBridge::SendToFrameDescendants(UINT message, WPARAM wParam, LPARAM lParam) {
  // The last argument makes the message reach windows nested at any depth, not just the frame's
  // direct children.
  if (CWnd* frame = FrameWindow(); frame && frame->m_hWnd) frame->SendMessageToDescendants(message, wParam, lParam, TRUE);
}

void CTesselInstrumentUiBridge::RepaintFrame() {
  // Paints the waiting area at once. It is called when a dialog has closed and long work follows,
  // because normal painting would wait until that work ends.
  if (CWnd* frame = FrameWindow(); frame && frame->m_hWnd) frame->UpdateWindow();
}

void CTesselInstrumentUiBridge::SetDocumentPath(const std::u16string& path, bool addToRecentFiles) {
  if (CDocument* document = GetDocument()) document->SetPathName(path, addToRecentFiles);
  // Comes after the path is set, so that the title is built from the new name.
  if (TesselBridgeFrame* frame = GetFrame()) frame->DelayUpdateFrameTitle();
}

void CTesselInstrumentUiBridge::RefreshDesktop() {
  auto* document = dynamic_cast<CTesselDoc*>(GetDocument());
  if (!document) return;
  // Has the desktop's part of the tree look at the files again, so that a bank just saved shows up
  // there.
  if (TesselNode* desktop = document->GetDesktopNode()) RefreshNodeAndViews(desktop, document);
}

std::u16string CTesselInstrumentUiBridge::BankDirectory() const {
  auto* document = dynamic_cast<CTesselDoc*>(GetDocument());
  const std::u16string folder = document ? document->Settings().GetString(kSettingBankDirectory) : std::u16string();
  // Until a bank has been chosen once the setting is empty, and the program's folder serves
  // instead.
  return folder.empty() ? TesselProgramFolder() : folder;
}

void CTesselInstrumentUiBridge::RememberBankDirectory(const std::u16string& chosenPath) {
  auto* document = dynamic_cast<CTesselDoc*>(GetDocument());
  if (!document) return;
  // Stores the folder only: "/banks/Piano.kvb" is remembered as "/banks".
  document->Settings().SetString(kSettingBankDirectory,
                                 Utf8ToWide(fs::path(WideToUtf8(chosenPath)).parent_path().string()));
}

std::vector<CTesselUiBridge*> CTesselInstrumentUiBridge::DraggedBridges(HGLOBAL data) const {
  return CTesselUiBridgeDataSource::DraggedBridges(data);
}

// ---- commands -----------------------------------------------------------------------------------

void CTesselInstrumentUiBridge::MapCommands() {
  MapCommand(kNew, [this](UINT) { New(); });
  MapCommand(kOpen, [this](UINT) { OpenWithDialog(false); });
  MapCommand(kMerge, [this](UINT) { OpenWithDialog(true); });
  MapCommand(kMergeSelected, [this](UINT) { MergeSelectedObjects(); });
  MapCommand(kSave, [this](UINT) { Save(false); });
  // Save is offered even when nothing has changed.
  MapUpdate(kSave, [](CCmdUI* ui) { ui->Enable(TRUE); });
  MapCommand(kSaveAs, [this](UINT) {
    if (TesselNexus* hub = GetHub()) SaveBankAs(hub->GetName(), kFormatNative);
  });
  MapCommand(kExport, [this](UINT) {
    // Differs from Save As in the format it starts with; the extension the user picks decides in
    // the end.
    if (TesselNexus* hub = GetHub()) SaveBankAs(hub->GetName(), kFormatLegacy);
  });
  MapUpdate(kExport, [](CCmdUI* ui) { ui->Enable(TRUE); });
  MapCommand(kSaveTextListing, [this](UINT) { SaveTextListing(); });
  MapCommand(kExportMultisetup, [this](UINT) { ExportMultisetupPresets(); });
  // Disabled while no channel plays a preset, since the bank would then hold no preset at all.
  MapUpdate(kExportMultisetup, [this](CCmdUI* ui) { ui->Enable(!ChannelPresetNumbers().empty()); });
  MapCommands7125();
}

// ---- new, open, merge ---------------------------------------------------------------------------

void CTesselInstrumentUiBridge::New() {
  TesselNexus* hub = GetHub();
  // The question comes before anything is touched, so Cancel or a failed save leaves the bank, the
  // tree and the views as they were.
  if (!hub || !QuerySaveModified()) return;
  BusyCursorScope busy(500);
  // Teardown goes on and the views are told before the hub replaces the bank. Both ways out below
  // have to switch teardown off again.
  SetTeardown(true);
  NotifyViews(9, 0);
  SendToFrame(RWM_INSTRUMENT_RELOADED, 0, 0);
  if (!hub->NewBank()) {
    SetTeardown(false);
    return;
  }
  // The tree is brought up to date while teardown is still on; the views are told only once it
  // shows the new bank.
  RefreshSubtree();
  SetTeardown(false);
  NotifyViews(1, 0);
  // Not added to the recent files, as a new bank has no file to reopen yet.
  SetDocumentPath(hub->GetName(), false);
}

void CTesselInstrumentUiBridge::OpenWithDialog(bool merge) {
  TesselFileDialogRequest request;
  request.title = merge ? TesselBrowserString(kStringMergeBankTitle) : std::u16string();
  request.flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_ENABLESIZING | (merge ? 0 : OFN_NOCHANGEDIR);
  request.defaultExtension = u"kvb";
  request.filter = TesselBrowserString(kStringBankFilter);
  request.initialFolder = BankDirectory();
  std::u16string path;
  if (!GetTesselAppServices().ChooseFile(FrameWindow(), request, path)) return;
  RepaintFrame();
  LoadBankFile(path, merge);
  // Remembered even if the load was refused or failed, so that the next dialog starts where the
  // user last looked.
  RememberBankDirectory(path);
}

// The tests run from the general to the special, and the first that fails shows its message and
// ends the check. Nothing is changed here, so a refusal needs no cleaning up.
bool CTesselInstrumentUiBridge::CheckBankFile(const std::u16string& path, bool merge) {
  std::error_code error;
  const fs::path file(WideToUtf8(path));
  // status follows links, so a link to a missing file is reported as missing and a link to a
  // folder as no file.
  const fs::file_status status = fs::status(file, error);
  if (error || !fs::exists(status) || fs::is_directory(status)) {
    ShowTesselBrowserMessage(kMessageFileMissing, kIconWarning, {kButtonOk | kButtonDefault | kButtonIsCancel}, {path});
    return false;
  }
  // Judges by the extension alone; the content is first read by the load command.
  if (!HasBankExtension(path)) {
    ShowTesselBrowserMessage(kMessageNotABankFile, kIconWarning, {kButtonOk | kButtonDefault | kButtonIsCancel}, {path});
    return false;
  }
  // The bank merged with itself: the same file, however it is spelled (a link, "..", another case
  // on a file system that ignores it).
  TesselNexus* hub = GetHub();
  // A bank that has never been saved has no file to compare with, so the test does not match and
  // the merge goes on.
  if (merge && hub && fs::equivalent(file, fs::path(WideToUtf8(hub->GetName())), error) && !error) {
    ShowTesselBrowserMessage(kMessageSelfMerge, kIconWarning, {kButtonOk | kButtonDefault | kButtonIsCancel}, {path});
    return false;
  }
  return true;
}

// Callers must have checked that there is a hub and that the path is a bank file. The views are
// told before the command runs, as it changes the objects they show. Teardown is still on at the
// return; LoadFileChecked has FinishLoad switch it off.
bool CTesselInstrumentUiBridge::RunLoadCommand(const std::u16string& path, bool merge) {
  TesselNexus* hub = GetHub();
  SendToFrame(RWM_INSTRUMENT_RELOADED, 0, 0);
  ShowProgressText(FormatTesselBrowserString(merge ? kStringMerging : kStringLoading, {FileNamePart(path)}));
  SetTeardown(true);
  NotifyViews(9, 0);
  return hub->Submit(new K8LoadFileObjectsCommand(hub, merge, merge, path), true);
}

bool CTesselInstrumentUiBridge::LoadOrMergeFile(const std::u16string& path, bool merge) {
  // Checks and runs, but leaves the save question and FinishLoad to its caller; LoadFileChecked is
  // the route that does both.
  return GetHub() && CheckBankFile(path, merge) && RunLoadCommand(path, merge);
}

bool CTesselInstrumentUiBridge::LoadFileChecked(const std::u16string& path, bool merge, int busyDelay) {
  // The checks come before the save question: a request that is refused asks nothing and
  // changes nothing.
  if (!GetHub() || !CheckBankFile(path, merge)) return false;
  // A merge keeps the current bank, so only an open has to ask about unsaved changes.
  if (!merge && !QuerySaveModified()) return false;
  // A negative delay means that the caller shows the busy cursor itself. Otherwise the cursor
  // lives to the end of this function and so covers FinishLoad too.
  std::optional<BusyCursorScope> busy;
  if (busyDelay >= 0) busy.emplace(busyDelay);
  const bool loaded = RunLoadCommand(path, merge);
  // Runs after a failure as well, because RunLoadCommand has switched teardown on and the views
  // wait for the tree.
  FinishLoad(loaded, merge, true);
  return loaded;
}

bool CTesselInstrumentUiBridge::LoadBankFile(const std::u16string& path, bool merge) {
  return LoadFileChecked(path, merge, 500);
}

bool CTesselInstrumentUiBridge::LoadBankNode(TesselNode* node, bool merge) {
  if (!node) return false;
  const int kind = node->GetKind();
  if (kind == TesselNode::kKindKvFile) {
    std::u16string path;
    node->GetPath(path);
    // The drop handler shows the busy cursor.
    return LoadFileChecked(path, merge, -1);
  }
  if (kind == TesselNode::kKindCdBank) {
    // The file route above asks this inside LoadFileChecked; a CD bank does not pass through
    // there, so it has to be asked here.
    if (!merge && !QuerySaveModified()) return false;
    const bool loaded = LoadCdBank(node, merge);
    // A CD bank is kept out of the recent files.
    FinishLoad(loaded, merge, false);
    return loaded;
  }
  return false;
}

// Brings the flag, the path, the tree and the views in step with the hub after a load or merge,
// whether it worked or not. The steps depend on their order: the tree is rebuilt under teardown,
// and only then may windows act on its nodes.
void CTesselInstrumentUiBridge::FinishLoad(bool loaded, bool merge, bool addToRecentFiles) {
  TesselNexus* hub = GetHub();
  if (!hub) return;
  RepaintFrame();
  // The merge flag is the answer itself: a bank just opened matches its source and is unmodified,
  // a bank merged into has changed. A failure leaves the flag alone.
  if (loaded) hub->SetModified(merge);
  if (!merge) {
    hub->Clear();
    // The name is taken from the hub even after a failure, so the title shows what the hub holds;
    // only a bank that did load joins the recent files.
    SetDocumentPath(hub->GetName(), addToRecentFiles && loaded);
  }
  if (!loaded) {
    SetTeardown(true);
    SendToFrame(RWM_INSTRUMENT_RELOADED, 0, 0);
  }
  if (!merge) {
    BusyCursorScope busy(100);
    // An open replaces the whole bank, so the old child nodes are thrown away and made anew; no
    // pointer to one may be kept across this call. A merge refreshes the subtree without that.
    node_->DeleteChildren();
    int event = 0;
    node_->Notify(&event);
    node_->EnsurePopulated();
    NotifyViews(1, 0);
  } else {
    RefreshSubtree();
  }
  SetTeardown(false);
  if (loaded) {
    // Opens the preset folder so that the new presets are in view. This waits until teardown is
    // off and the nodes are the final ones.
    if (TesselInstrumentNode* instrument = FindInstrumentNode(node_))
      if (TesselNode* presets = instrument->FindMemoryFolder(kTagPreset))
        SendToFrameDescendants(RWM_EXPAND_NODE, reinterpret_cast<WPARAM>(presets), 0);
  }
}

void CTesselInstrumentUiBridge::MergeSelectedObjects() {
  std::vector<CTesselUiBridge*> selection;
  CollectSelectedBridges(selection);
  if (selection.empty()) return;
  const TesselNode* first = selection.front()->GetNode();
  // The first selected object decides for all of them, so the selection is expected to come from
  // one kind of source.
  if (first && (first->GetFlags() & TesselNode::kOnCdRom))
    MergeCdObjects(selection);
  else
    MergeDroppedObjects(selection);
}

bool CTesselInstrumentUiBridge::MergeDroppedObjects(const std::vector<CTesselUiBridge*>& objects) {
  // Groups by source bank, in the order the banks first appear; objects that stand in no bank
  // are set aside and named afterwards.
  std::vector<std::pair<TesselNode*, std::vector<CTesselUiBridge*>>> groups;
  std::vector<std::u16string> skipped;
  for (CTesselUiBridge* bridge : objects) {
    TesselBankObjectInterface* object = BankObjectOf(bridge);
    if (!object) {
      if (bridge && bridge->GetNode()) skipped.push_back(bridge->GetNode()->GetName());
      continue;
    }
    TesselNode* source = object->GetSourceNode();
    // A plain search keeps the order of first appearance, which a map sorted by address would not.
    // Objects from banks A, B and A become two groups, A with two objects and B with one, so each
    // bank is read by one command.
    auto group = std::find_if(groups.begin(), groups.end(), [source](const auto& g) { return g.first == source; });
    if (group == groups.end()) {
      groups.emplace_back(source, std::vector<CTesselUiBridge*>{});
      group = groups.end() - 1;
    }
    group->second.push_back(bridge);
  }
  bool result = false;
  for (auto& [source, group] : groups) {
    // A source that has no bridge is no longer in the tree. Only its group is dropped; the other
    // banks are still merged.
    if (!source || !BridgeOf(source)) {
      ShowTesselBrowserMessage(kMessageBankFileGone, kIconWarning, {kButtonOk | kButtonDefault | kButtonIsCancel});
      continue;
    }
    std::u16string path;
    source->GetPath(path);
    result = MergeFromBankFile(path, group);
  }
  if (!skipped.empty()) {
    std::u16string names;
    // The separator goes before every name but the first: "Bass" and "Lead" become "Bass, Lead".
    // One message after the merges names them all.
    for (const std::u16string& name : skipped) names += (names.empty() ? u"" : u", ") + name;
    ShowTesselBrowserMessage(kMessageObjectsSkipped, kIconWarning, {kButtonOk | kButtonDefault | kButtonIsCancel},
                             {names});
  }
  return result;
}

bool CTesselInstrumentUiBridge::MergeFromBankFile(const std::u16string& path,
                                                  const std::vector<CTesselUiBridge*>& group) {
  TesselNexus* hub = GetHub();
  if (!hub) return false;
  ShowProgressText(FormatTesselBrowserString(kStringMergingObjects, {FileNamePart(path)}));
  CTesselTocEntryList entries;
  for (CTesselUiBridge* bridge : group) {
    TesselBankObjectInterface* object = BankObjectOf(bridge);
    if (!object) continue;
    auto* entry = new CTesselTocEntry;
    const int32_t tag = bridge->GetNode()->GetTag();
    // The node's tag is a number with the first character in the top byte: 0x4B395031 unpacks to
    // K, 9, P, 1. Shifting makes the result the same whatever the machine's byte order.
    entry->tag.c[0] = static_cast<char>(tag >> 24);
    entry->tag.c[1] = static_cast<char>(tag >> 16);
    entry->tag.c[2] = static_cast<char>(tag >> 8);
    entry->tag.c[3] = static_cast<char>(tag);
    // The number of the object inside its source bank, narrowed to the entry's 16 bits.
    entry->index = static_cast<int16_t>(object->GetObjectNumber());
    const std::u16string& name = bridge->GetNode()->GetName();
    entry->SetName(static_cast<int>(std::min<size_t>(name.size(), kTesselNameChars)), name.c_str());
    entries.Append(entry);
  }
  // The whole group travels as one command, with the entries naming what to take from the file;
  // both flags are set as for a merge.
  return hub->Submit(new K8LoadFileObjectsCommand(hub, true, true, path, entries), true);
}

// ---- unsaved changes ----------------------------------------------------------------------------

bool CTesselInstrumentUiBridge::QuerySaveModified() {
  // True means the caller may go on and replace the bank: nothing was unsaved, the user gave it
  // up, or it is now saved.
  TesselNexus* hub = GetHub();
  if (!hub || !hub->IsModified()) return true;
  const int answer = ShowTesselBrowserMessage(kMessageSaveChanges, kIconQuestion,
                                              {kButtonYes | kButtonDefault, kButtonNo, kButtonCancel | kButtonIsCancel});
  if (answer == kButtonNo) return true;
  // Cancel, or a box closed without an answer, stops the caller's operation.
  if (answer != kButtonYes) return false;
  // Only a native save keeps everything the bank in memory holds.
  return Save(false) && !hub->IsModified();
}

bool CTesselInstrumentUiBridge::SaveModifiedOnClose() {
  TesselNexus* hub = GetHub();
  if (!hub || !hub->IsModified()) return true;
  // There is no Cancel here, and dismissing the box counts as No, so the closing goes on without a
  // save.
  const int answer =
      ShowTesselBrowserMessage(kMessageSaveChanges, kIconQuestion, {kButtonYes | kButtonDefault, kButtonNo | kButtonIsCancel});
  // Save is called with the dialog forced, so the user confirms the name. A cancelled dialog or a
  // failed save keeps the document open.
  if (answer == kButtonYes && !(Save(true) && !hub->IsModified())) return false;
  // Also reached after No, so that a later check in the same closing does not ask about the same
  // changes again.
  hub->SetModified(false);
  return true;
}

// ---- drops --------------------------------------------------------------------------------------

DROPEFFECT CTesselInstrumentUiBridge::QueryBankDrop(HGLOBAL data) {
  // One bank at a time, because an open replaces what an earlier one loaded.
  if (DraggedBridges(data).size() != 1) return DROPEFFECT_NONE;
  dropMenuId_ = IDR_DROP_OPEN_MERGE;
  return DROPEFFECT_COPY;
}

int CTesselInstrumentUiBridge::DropBank(HGLOBAL data, DROPEFFECT, int command) {
  const std::vector<CTesselUiBridge*> dragged = DraggedBridges(data);
  if (dragged.empty() || !dragged.front()) return 0;
  // LoadBankNode passes -1 for bank files and shows no cursor of its own for CD banks, so this
  // scope serves both.
  BusyCursorScope busy(0);
  // Only the menu's merge command merges; any other value opens the bank in place of the current
  // one.
  return LoadBankNode(dragged.front()->GetNode(), command == static_cast<int>(ID_DROP_MERGE)) ? 1 : 0;
}

DROPEFFECT CTesselInstrumentUiBridge::QueryMultisetupDrop(HGLOBAL data) {
  const std::vector<CTesselUiBridge*> dragged = DraggedBridges(data);
  // Only a multisetup of this instrument.
  if (dragged.size() != 1 || !dragged.front() || !dragged.front()->GetNode() ||
      dragged.front()->GetNode()->GetKind() != TesselNode::kKindMemoryMultisetup ||
      FindInstrumentNode(dragged.front()->GetNode()) != FindInstrumentNode(node_))
    return DROPEFFECT_NONE;
  dropMenuId_ = IDR_DROP_MULTISETUP;
  return DROPEFFECT_COPY;
}

int CTesselInstrumentUiBridge::DropMultisetup(HGLOBAL data, DROPEFFECT, int) {
  const std::vector<CTesselUiBridge*> dragged = DraggedBridges(data);
  if (dragged.size() != 1 || !dragged.front() || !dragged.front()->GetNode()) return 0;
  TesselNode* node = dragged.front()->GetNode();
  // Only a multisetup of this instrument is loaded here.
  if (node->GetKind() != TesselNode::kKindMemoryMultisetup || FindInstrumentNode(node) != FindInstrumentNode(node_))
    return 0;
  // The same tests as in the query are made again on what was really dropped. LoadMultisetup
  // checks the range of the index, so a node without one is refused there.
  return LoadMultisetup(node->ObjectIndex()) ? 1 : 0;
}

DROPEFFECT CTesselInstrumentUiBridge::QueryFileDrop(HGLOBAL data) {
  const std::vector<std::u16string> files = ReadDropFilesBlock(data);
  // Several files are refused during the drag, so the user sees it before letting go.
  if (files.size() != 1 || !HasBankType(files.front())) return DROPEFFECT_NONE;
  dropMenuId_ = IDR_DROP_OPEN_MERGE;
  return DROPEFFECT_COPY;
}

int CTesselInstrumentUiBridge::DropFiles(HGLOBAL data, DROPEFFECT, int command) {
  // The first file's whole name, however long.
  const std::vector<std::u16string> files = ReadDropFilesBlock(data);
  if (files.empty()) return 0;
  // A delay of 0 asks for the busy cursor without a wait; the file's existence and type are
  // checked again on this way.
  return LoadFileChecked(files.front(), command == static_cast<int>(ID_DROP_MERGE), 0) ? 1 : 0;
}

DROPEFFECT CTesselInstrumentUiBridge::QueryObjectDrop(HGLOBAL) {
  // Accepts without looking at the objects; they are sorted on the drop, where MergeDroppedObjects
  // names those it can't take. Merging is the one choice the menu needs, as single objects can't
  // replace a bank.
  dropMenuId_ = IDR_DROP_MERGE;
  return DROPEFFECT_COPY;
}

int CTesselInstrumentUiBridge::DropBankObjects(HGLOBAL data, DROPEFFECT, int) {
  return MergeDroppedObjects(DraggedBridges(data)) ? 1 : 0;
}

int CTesselInstrumentUiBridge::DropCdObjects(HGLOBAL data, DROPEFFECT, int) {
  return MergeCdObjects(DraggedBridges(data)) ? 1 : 0;
}

namespace {

// The command ids under which MapBankLoadCommands gives a bank's bridge its load and merge; they
// must agree with the menus that send them.
constexpr UINT kBankLoad = 32926;
constexpr UINT kBankMerge = 32927;

CTesselInstrumentUiBridge* InstrumentOfFrame(const CTesselUiBridge& bridge) {
  TesselBridgeFrame* frame = bridge.GetFrame();
  // Null without a frame, or when the frame's instrument bridge is missing or of another class.
  return frame ? dynamic_cast<CTesselInstrumentUiBridge*>(frame->GetInstrumentUiBridge()) : nullptr;
}

}  // namespace

// Lets a bank's bridge elsewhere in the tree reach the instrument of its own frame. False also
// covers the case that there is no instrument to load into.
bool LoadBankIntoInstrument(CTesselUiBridge& bankBridge, bool merge) {
  CTesselInstrumentUiBridge* instrument = InstrumentOfFrame(bankBridge);
  return instrument && instrument->LoadBankNode(bankBridge.GetNode(), merge);
}

void MapBankLoadCommands(CTesselUiBridge& bankBridge) {
  // The handlers keep this address and are mapped on the same bridge, so they must not be run once
  // it is gone.
  CTesselUiBridge* bridge = &bankBridge;
  bankBridge.MapCommand(kBankLoad, [bridge](UINT) { LoadBankIntoInstrument(*bridge, false); });
  bankBridge.MapCommand(kBankMerge, [bridge](UINT) { LoadBankIntoInstrument(*bridge, true); });
  // Looks for the instrument at every update, so the two items follow it when it comes or goes.
  const auto enable = [bridge](CCmdUI* ui) { ui->Enable(InstrumentOfFrame(*bridge) != nullptr); };
  bankBridge.MapUpdate(kBankLoad, enable);
  bankBridge.MapUpdate(kBankMerge, enable);
}
