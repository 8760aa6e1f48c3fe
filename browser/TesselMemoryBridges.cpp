// The memory folder and object bridges. User-interface thread.
#include "browser/TesselMemoryBridges.h"

#include <algorithm>
#include <cstdio>

#include "browser/TesselAppServices.h"
#include "browser/TesselBrowserStrings.h"
#include "browser/TesselCdNodes.h"
#include "browser/TesselDragDrop.h"
#include "browser/TesselInstrumentStrings.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "browser/TesselObjectClipboard.h"
#include "browser/TesselObjectNumbers.h"
#include "browser/TesselSystemNodes.h"
#include "controls/BusyCursor.h"
#include "controls/RegisteredMessages.h"
#include "controls/RvxMsgBox.h"
#include "hub/K8Command.h"
#include "hub/K8ParameterCommands.h"
#include "hub/TesselNexus.h"
#include "model/TesselClipboard.h"
#include "model/TesselData.h"
#include "platform/PlatformText.h"
#include "platform/window/User.h"

// Connects memory folders and their presets and multisetups to lists, menus, column editors and
// drops, and turns user actions into hub commands. A folder action reads the selection, narrows it
// to objects, builds one command for each and submits them together as one nested command. Sorting
// and view hints follow only once the hub has accepted the work. Object bridges take over
// single-object work such as renaming and renumbering, and their index serves both as the id and
// as the source of the bank and program text.
const char16_t kCategoryCharacters[] =
    u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*(){}[]-=_+;:'<>,.\" `~/?\\";

namespace {

std::u16string Number(int value) { return calder::platform::Utf8ToWide(std::to_string(value)); }

// The kind is checked before the cast, so callers may pass any node, or null, and get null back
// for whatever is not a preset or multisetup.
TesselMemoryObjectNode* MemoryObject(TesselNode* node) {
  if (!node) return nullptr;
  const int kind = node->GetKind();
  return kind == TesselNode::kKindMemoryPreset || kind == TesselNode::kKindMemoryMultisetup
             ? static_cast<TesselMemoryObjectNode*>(node)
             : nullptr;
}

int CompareIndexes(LPARAM first, LPARAM second, LPARAM ascending) {
  const TesselMemoryObjectNode* a = MemoryObject(reinterpret_cast<TesselNode*>(first));
  const TesselMemoryObjectNode* b = MemoryObject(reinterpret_cast<TesselNode*>(second));
  if (!a || !b) return 0;
  // Both indexes are read as unsigned 16-bit numbers, so one that arrives as -1 counts as 65535
  // and sorts last. The difference of two such values fits an int.
  const int order = static_cast<uint16_t>(a->ObjectIndex()) - static_cast<uint16_t>(b->ObjectIndex());
  const int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
  // For indexes 3 and 7 the sign is -1; an ascending sort returns it as it is, a descending one
  // returns 1.
  return ascending ? sign : -sign;
}

int CompareCategories(LPARAM first, LPARAM second, LPARAM ascending) {
  const TesselMemoryObjectNode* a = MemoryObject(reinterpret_cast<TesselNode*>(first));
  const TesselMemoryObjectNode* b = MemoryObject(reinterpret_cast<TesselNode*>(second));
  if (!a || !b) return 0;
  // The comparison goes by character code, so capitals come before small letters, and an empty
  // category comes first in ascending order.
  const int order = a->GetCategory().compare(b->GetCategory());
  const int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
  return ascending ? sign : -sign;
}

// The instrument bridge of the frame that shows `node`.
CTesselInstrumentUiBridge* InstrumentBridgeOf(const CTesselUiBridge& bridge) {
  // Null when the node lies under no instrument, or when the bridge found for it is of another
  // class. Callers have to check.
  TesselInstrumentNode* instrument = CTesselUiBridge::FindInstrumentNode(bridge.GetNode());
  return instrument ? dynamic_cast<CTesselInstrumentUiBridge*>(bridge.BridgeOf(instrument)) : nullptr;
}

std::vector<CTesselUiBridge*> DraggedBridges(HGLOBAL data) { return CTesselUiBridgeDataSource::DraggedBridges(data); }

// A drag of exactly one instrument, the one that `target` belongs to.
bool IsOwnInstrumentDrag(const CTesselUiBridge& target, HGLOBAL data) {
  const std::vector<CTesselUiBridge*> dragged = DraggedBridges(data);
  if (dragged.size() != 1 || !dragged.front()) return false;
  TesselNode* node = dragged.front()->GetNode();
  return node && node->GetKind() == TesselNode::kKindInstrument &&
         node == CTesselUiBridge::FindInstrumentNode(target.GetNode());
}

}  // namespace

// Only spaces at the end are removed: "Pad  " becomes "Pad", and a name of spaces alone becomes
// empty. Null text also gives an empty name.
void SetNodeNameTrimmed(const char16_t* text, TesselNode* node) {
  if (!node) return;
  std::u16string name = text ? text : u"";
  while (!name.empty() && name.back() == u' ') name.pop_back();
  node->SetName(name);
}

// ---- folders ------------------------------------------------------------------------------------

CMemoryFolderUiBridge::CMemoryFolderUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselUiBridge(node, parent, map) {
  listView_ = TesselPaneView::kList;
  SetIcons(kIcon);
  // Lists of this folder start out sorted by the id column.
  sortColumn = 1;
  MapFolderCommands();
}

int CMemoryFolderUiBridge::InsertListColumns(CListCtrl* list) {
  static const int formats[] = {0, 0, 0, 0};
  static const int strings[] = {kStringColumnName, kStringColumnId, kStringColumnBankProgram, kStringColumnCategory};
  static const int widths[] = {130, 60, 90, 130};
  // A preset folder shows all four columns, other folders only the first two. FillListRow and
  // GetColumnCompareFunc count on this order.
  const int count = node_ && node_->GetTag() == kTagPreset ? 4 : 2;
  InsertColumns(formats, list, count, strings, widths);
  return count;
}

PFNLVCOMPARE CMemoryFolderUiBridge::GetColumnCompareFunc(int column) {
  switch (column) {
    case 0: return CompareByName;
    case 1:
    // The bank and program text is worked out from the index, so both columns sort by the same
    // comparison.
    case 2: return CompareIndexes;
    case 3: return node_ && node_->GetTag() == kTagPreset ? CompareCategories : CompareNone;
    default: return CompareNone;
  }
}

TesselNexus* CMemoryFolderUiBridge::GetHub() const {
  TesselInstrumentNode* instrument = FindInstrumentNode(node_);
  return instrument ? instrument->GetNexus() : nullptr;
}

CTesselList* CMemoryFolderUiBridge::GetObjectList() const {
  // The cast is unchecked: this bridge must be built on a memory folder node.
  return node_ ? static_cast<TesselMemoryFolderNode*>(node_)->GetObjectList() : nullptr;
}

CTesselInstrumentUiBridge* CMemoryFolderUiBridge::GetInstrumentBridge() const { return InstrumentBridgeOf(*this); }

std::vector<CTesselUiBridge*> CMemoryFolderUiBridge::SelectedBridges() const {
  std::vector<CTesselUiBridge*> selection;
  CollectSelectedBridges(selection);
  return selection;
}

bool CMemoryFolderUiBridge::SelectionIsObjects(const std::vector<CTesselUiBridge*>& selection) const {
  // Only the first entry is tested. If that is this folder's own bridge, the folder itself is
  // selected and not objects in it.
  return !selection.empty() && selection.front() != this;
}

std::set<int> CMemoryFolderUiBridge::SelectedIndexes(const std::vector<CTesselUiBridge*>& selection) const {
  // The set drops duplicates and runs in ascending order, so commands built from it go from the
  // lowest index to the highest. Objects of other folders are left out.
  std::set<int> indexes;
  if (!SelectionIsObjects(selection)) return indexes;
  for (CTesselUiBridge* bridge : selection)
    if (const TesselMemoryObjectNode* object = bridge ? MemoryObject(bridge->GetNode()) : nullptr)
      if (object->GetParent() == node_) indexes.insert(static_cast<uint16_t>(object->ObjectIndex()));
  return indexes;
}

void CMemoryFolderUiBridge::SendExpandNode(TesselNode* node) {
  TesselBridgeFrame* frame = GetFrame();
  CWnd* window = frame ? frame->GetFrameWnd() : nullptr;
  // The message goes down through all levels of child windows, because the sender does not know
  // which of them shows the node.
  if (window && window->m_hWnd) window->SendMessageToDescendants(RWM_EXPAND_NODE, reinterpret_cast<WPARAM>(node), 0, TRUE);
}

bool CMemoryFolderUiBridge::CanCopy() const {
  const std::vector<CTesselUiBridge*> selection = SelectedBridges();
  if (!SelectionIsObjects(selection)) return false;
  // One entry that is read-only or not an object rules out the whole selection.
  return std::all_of(selection.begin(), selection.end(), [](CTesselUiBridge* bridge) {
    const TesselNode* node = bridge ? MemoryObject(bridge->GetNode()) : nullptr;
    return node && !(node->GetFlags() & TesselNode::kReadOnly);
  });
}

void CMemoryFolderUiBridge::MapFolderCommands() {
  MapCommand(kNewObject, [this](UINT) { NewObject(); });
  // At least one slot must still be free.
  MapUpdate(kNewObject, [this](CCmdUI* ui) { ui->Enable(node_ && node_->GetChildCount() < kObjectSlots); });
  MapCommand(kDelete, [this](UINT) { Delete(); });
  MapUpdate(kDelete, [this](CCmdUI* ui) {
    const std::vector<CTesselUiBridge*> selection = SelectedBridges();
    // The test for an empty selection is needed because all_of is true for an empty range.
    ui->Enable(!selection.empty() && std::all_of(selection.begin(), selection.end(), [](CTesselUiBridge* bridge) {
      return bridge && bridge->GetNode() && (bridge->GetNode()->GetFlags() & TesselNode::kDeletable);
    }));
  });
  MapCommand(kCopy, [this](UINT) { Copy(); });
  MapCommand(kCut, [this](UINT) { Cut(); });
  MapUpdate(kCopy, [this](CCmdUI* ui) { ui->Enable(CanCopy()); });
  MapUpdate(kCut, [this](CCmdUI* ui) { ui->Enable(CanCopy()); });
  MapCommand(kPaste, [this](UINT) { Paste(); });
  MapUpdate(kPaste, [this](CCmdUI* ui) {
    const CTesselList* clip = node_ ? TesselClipboardList(node_->GetTag()) : nullptr;
    const int held = clip ? clip->CountUsed() : 0;
    // Everything on the clipboard must fit: with 3 objects held, the folder may have at most
    // kObjectSlots - 3 children. A null node_ gives a count of 0, so the first test fails and
    // node_ is not touched.
    ui->Enable(held >= 1 && node_->GetChildCount() + held <= kObjectSlots);
  });
  MapCommand(kDuplicate, [this](UINT) { Duplicate(); });
  MapUpdate(kDuplicate, [this](CCmdUI* ui) {
    const std::vector<CTesselUiBridge*> selection = SelectedBridges();
    // Each selected object needs a free slot for its copy, and a single read-only one disables the
    // command.
    ui->Enable(SelectionIsObjects(selection) &&
               static_cast<int>(selection.size()) + node_->GetChildCount() <= kObjectSlots &&
               std::none_of(selection.begin(), selection.end(), [](CTesselUiBridge* bridge) {
                 return bridge && bridge->GetNode() && (bridge->GetNode()->GetFlags() & TesselNode::kReadOnly);
               }));
  });
  MapCommand(kCategory, [this](UINT) { EditCategory(); });
  MapUpdate(kCategory, [this](CCmdUI* ui) {
    const std::vector<CTesselUiBridge*> selection = SelectedBridges();
    ui->Enable(SelectionIsObjects(selection) &&
               std::none_of(selection.begin(), selection.end(), [](CTesselUiBridge* bridge) {
                 return bridge && bridge->GetNode() && (bridge->GetNode()->GetFlags() & TesselNode::kReadOnly);
               }));
  });
}

bool CMemoryFolderUiBridge::NewObject() {
  TesselNexus* hub = GetHub();
  if (!hub || !node_) return false;
  auto* command = new K8AddObjectCommand(hub, node_->GetTag(), 0);
  if (!hub->Submit(command, true)) return false;
  // A recorded command stays in the history: its new index can be read.
  const int created = command->GetCreatedIndex();
  // Hint 14 makes the list view queue a sort, which brings the new object to its place.
  NotifyViews(14, 0);
  // Without a usable index nothing is selected, but the object counts as made and the result stays
  // true.
  TesselNode* added = created >= 0 ? node_->FindChildByIndex(static_cast<uint16_t>(created)) : nullptr;
  if (added) {
    if (CTesselUiBridge* bridge = BridgeOf(added))
      if (TesselBridgeFrame* frame = GetFrame()) frame->SelectBridge(bridge, true, true);
    SendExpandNode(added);
  }
  return true;
}

bool CMemoryFolderUiBridge::Delete() {
  TesselNexus* hub = GetHub();
  const std::vector<CTesselUiBridge*> selection = SelectedBridges();
  if (!hub || selection.empty()) return false;
  BusyCursorScope busy(500);
  // Selected entries that are not memory objects are skipped. The tag is taken from each object,
  // not from this folder.
  std::vector<Command*> commands;
  for (CTesselUiBridge* bridge : selection)
    if (const TesselMemoryObjectNode* object = bridge ? MemoryObject(bridge->GetNode()) : nullptr)
      commands.push_back(new K8DeleteObjectCommand(hub, object->GetTag(), static_cast<uint16_t>(object->ObjectIndex())));
  // A selection without any memory object submits nothing.
  if (commands.empty()) return false;
  return hub->Submit(new K8NestedCommand(hub, kNameDelete, commands, true), true);
}

std::set<int> CMemoryFolderUiBridge::Copy() {
  TesselNexus* hub = GetHub();
  const std::set<int> indexes = SelectedIndexes(SelectedBridges());
  if (!hub || indexes.empty()) return {};
  // The clipboard is cleared only once there is something to copy, so a copy with no objects
  // selected leaves its contents alone.
  if (gTesselClipboard) gTesselClipboard->Clear();
  return TesselCopyObjectsToClipboard(indexes, hub->GetBank(), node_->GetTag(), -1, 0xFFFF);
}

// The copy is made directly and is not part of the submitted command, which holds only the
// deletions.
bool CMemoryFolderUiBridge::Cut() {
  TesselNexus* hub = GetHub();
  if (!hub) return false;
  // Only what the copy really put on the clipboard is deleted.
  const std::set<int> held = Copy();
  if (held.empty()) return false;
  BusyCursorScope busy(500);
  std::vector<Command*> commands;
  for (int index : held) commands.push_back(new K8DeleteObjectCommand(hub, node_->GetTag(), index));
  return hub->Submit(new K8NestedCommand(hub, kNameDelete, commands, true), true);
}

// Finds the node of the one object that a paste or an add has made, also inside a nested command.
// Null means that there was none, that there were several, or that the node is not found.
TesselNode* ObjectMadeBy(const Command* command, const TesselInstrumentNode& instrument) {
  const auto makes = [](const Command* c) {
    return dynamic_cast<const K8PasteObjectCommand*>(c) != nullptr || dynamic_cast<const K8AddObjectCommand*>(c) != nullptr;
  };
  const Command* made = nullptr;
  if (const auto* nested = dynamic_cast<const NestedCommand*>(command)) {
    // The renumberings that made room for a paste come first; a paste of several objects
    // selected none of them.
    for (const Command* child : nested->Children()) {
      if (!makes(child)) continue;
      // With the children renumber, renumber, paste the paste is chosen; a second paste or add
      // ends the search with null.
      if (made) return nullptr;
      made = child;
    }
    // A child that has not run has made no object to look for.
    if (made && !made->executed) return nullptr;
  } else if (makes(command)) {
    made = command;
  }
  // Tag and index are taken from the command's hint, and only if that hint reports an addition.
  if (!made || made->doHint.kind != kHintAdded) return nullptr;
  return instrument.FindMemoryObject(made->doHint.tag, made->doHint.index);
}

bool CMemoryFolderUiBridge::MakeRoom(std::vector<Command*>& commands, const CTesselList& list,
                                     const std::set<int>& targets) {
  TesselNexus* hub = GetHub();
  std::vector<std::pair<int, int>> moves;
  // The callback tells which slots are taken. On failure nothing has been appended, so the caller
  // can simply give up.
  if (!hub || !MakeRoomMoves(targets, list.Count(), [&list](int slot) { return list.GetAt(slot) != nullptr; }, moves))
    return false;
  // The moves are kept in the order given and stand before the pastes that the caller appends, so
  // the targets are free when those run.
  for (const auto& [from, to] : moves) commands.push_back(new K8RenumberObjectCommand(hub, node_->GetTag(), from, to));
  return true;
}

bool CMemoryFolderUiBridge::Paste() {
  TesselNexus* hub = GetHub();
  if (!hub || !node_) return false;
  const int32_t tag = node_->GetTag();
  // The selected indexes are only a proposal. ChoosePasteTargets may change the set, and a false
  // result ends the paste before anything is touched.
  std::set<int> targets = SelectedIndexes(SelectedBridges());
  TesselBridgeFrame* frame = GetFrame();
  if (!GetTesselAppServices().ChoosePasteTargets(frame ? frame->GetFrameWnd() : nullptr, hub->GetDataManager(), tag,
                                                 targets))
    return false;
  // Repaints the frame right away, so the area under the closed dialog does not stay blank while
  // the commands run.
  if (CWnd* window = frame ? frame->GetFrameWnd() : nullptr; window && window->m_hWnd) window->UpdateWindow();
  CTesselList* list = GetObjectList();
  CTesselList* clip = TesselClipboardList(tag);
  if (!list || !clip || targets.empty()) return false;
  std::vector<Command*> commands;
  if (!MakeRoom(commands, *list, targets)) return false;
  int next = 0;
  for (int target : targets) {
    // Used clipboard slots are matched with targets in ascending order: with slots 2 and 5 used
    // and targets 10 and 11, slot 2 goes to 10, next becomes 3, and slot 5 goes to 11.
    const int slot = clip->FindUsedSlot(next);
    // If there are more targets than clipboard objects, the remaining targets get no paste.
    if (slot < 0 || slot >= clip->Count()) break;
    commands.push_back(new K8PasteObjectCommand(hub, tag, clip, slot, target));
    next = slot + 1;
  }
  if (!hub->Submit(new K8NestedCommand(hub, kNamePaste, commands, true), true)) return false;
  // NumberWidth reads the highest index from the last child, so the children must be in order
  // before the views are told.
  node_->SortChildren();
  NotifyViews(14, 0);
  // Only a single pasted object is selected and expanded; after a larger paste the selection is
  // left to the views.
  if (targets.size() == 1)
    if (TesselNode* pasted = node_->FindChildByIndex(static_cast<uint16_t>(*targets.begin()))) {
      if (frame) frame->SelectNode(pasted, true);
      SendExpandNode(pasted);
    }
  return true;
}

bool CMemoryFolderUiBridge::Duplicate() {
  TesselNexus* hub = GetHub();
  const std::set<int> indexes = SelectedIndexes(SelectedBridges());
  if (!hub || indexes.empty()) return false;
  std::vector<Command*> commands;
  // The command is given only the source index. Where the copy lands is not read back, so no copy
  // is selected here.
  for (int index : indexes) commands.push_back(new K8DuplicateObjectCommand(hub, node_->GetTag(), index));
  if (!hub->Submit(new K8NestedCommand(hub, kNameDuplicate, commands, true), true)) return false;
  node_->SortChildren();
  NotifyViews(14, 0);
  return true;
}

bool CMemoryFolderUiBridge::EditCategory() {
  TesselNexus* hub = GetHub();
  const std::vector<CTesselUiBridge*> selection = SelectedBridges();
  if (!hub || !SelectionIsObjects(selection)) return false;
  // The categories in use in this folder, without duplicates or empty ones, are handed to the
  // editor along with the starting text.
  std::set<std::u16string> categories;
  for (int i = 0; i < node_->GetChildCount(); ++i)
    if (const TesselMemoryObjectNode* object = MemoryObject(node_->GetChild(i)))
      if (!object->GetCategory().empty()) categories.insert(object->GetCategory());
  std::vector<TesselMemoryObjectNode*> objects;
  for (CTesselUiBridge* bridge : selection)
    if (TesselMemoryObjectNode* object = bridge ? MemoryObject(bridge->GetNode()) : nullptr) objects.push_back(object);
  if (objects.empty()) return false;
  std::u16string text = objects.front()->GetCategory();
  // The editor starts with the category that all selected objects share. "Bass", "Bass" and "Lead"
  // differ, so it starts empty.
  for (const TesselMemoryObjectNode* object : objects)
    if (object->GetCategory() != text) text.clear();
  TesselBridgeFrame* frame = GetFrame();
  CWnd* window = frame ? frame->GetFrameWnd() : nullptr;
  // The text goes in as the starting value and comes back as the new one. A false result leaves
  // every object as it was.
  if (!GetTesselAppServices().EditCategory(window, categories, text)) return false;
  if (window && window->m_hWnd) window->UpdateWindow();
  std::vector<Command*> commands;
  // Each command carries the new text and the object's present category, so the old value is not
  // lost when the objects differed.
  for (const TesselMemoryObjectNode* object : objects)
    commands.push_back(new K8SetObjectCategoryCommand(hub, object->GetTag(), static_cast<uint16_t>(object->ObjectIndex()),
                                                      text, object->GetCategory()));
  return hub->Submit(new K8NestedCommand(hub, kNameEditCategory, commands, true), true);
}

DROPEFFECT CMemoryFolderUiBridge::QueryObjectDrop(HGLOBAL) {
  // The drag is accepted without looking at its data, since Initialize ties this handler to the
  // formats it can merge.
  dropMenuId_ = IDR_DROP_MERGE;
  return DROPEFFECT_COPY;
}

int CMemoryFolderUiBridge::DropBankObjects(HGLOBAL data, DROPEFFECT, int) {
  CTesselInstrumentUiBridge* instrument = GetInstrumentBridge();
  // The folder does no merging itself: the instrument's bridge does it, and 1 reports success.
  // Without that bridge the drop gives 0.
  return instrument && instrument->MergeDroppedObjects(DraggedBridges(data)) ? 1 : 0;
}

int CMemoryFolderUiBridge::DropCdObjects(HGLOBAL data, DROPEFFECT, int) {
  CTesselInstrumentUiBridge* instrument = GetInstrumentBridge();
  return instrument && instrument->MergeCdObjects(DraggedBridges(data)) ? 1 : 0;
}

CMemoryPresetsUiBridge::CMemoryPresetsUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CMemoryFolderUiBridge(node, parent, map) {
  frameMenuId_ = kFrameMenu;
  SetNodeNameFromString(kName);
}

void CMemoryPresetsUiBridge::Initialize() {
  // Presets from a system bank and from a CD bank share the same query but are merged by different
  // methods, so each format has its own drop handler.
  AddDropHandler(FormatOfClass<TesselSystemBankPresetNode>(), &CMemoryFolderUiBridge::QueryObjectDrop,
                 &CMemoryFolderUiBridge::DropBankObjects);
  AddDropHandler(FormatOfClass<TesselK8CdBankPresetNode>(), &CMemoryFolderUiBridge::QueryObjectDrop,
                 &CMemoryFolderUiBridge::DropCdObjects);
}

CMemoryMultisetupsUiBridge::CMemoryMultisetupsUiBridge(TesselNode* node, CTesselUiBridge* parent,
                                                       CTesselUiBridgeMap* map)
    : CMemoryFolderUiBridge(node, parent, map) {
  contextMenuId_ = kContextMenu;
  SetNodeNameFromString(kName);
}

void CMemoryMultisetupsUiBridge::Initialize() {
  // Dropping the instrument on the folder stores a new multisetup, while dropping bank multisetups
  // merges them.
  AddDropHandler(FormatOfClass<TesselInstrumentNode>(), &CMemoryMultisetupsUiBridge::QueryStoreDrop,
                 &CMemoryMultisetupsUiBridge::DropStoreNewMultisetup);
  AddDropHandler(FormatOfClass<TesselSystemBankMultisetupNode>(), &CMemoryFolderUiBridge::QueryObjectDrop,
                 &CMemoryFolderUiBridge::DropBankObjects);
}

DROPEFFECT CMemoryMultisetupsUiBridge::QueryStoreDrop(HGLOBAL data) {
  // Another instrument, or a drag of several items, is refused before the menu is chosen.
  if (!IsOwnInstrumentDrag(*this, data)) return DROPEFFECT_NONE;
  dropMenuId_ = kInstrumentDropMenu;
  return DROPEFFECT_COPY;
}

int CMemoryMultisetupsUiBridge::DropStoreNewMultisetup(HGLOBAL data, DROPEFFECT, int) {
  // The store goes into this folder's instrument, whatever bridge was dragged.
  CTesselInstrumentUiBridge* instrument = GetInstrumentBridge();
  if (!instrument || !IsOwnInstrumentDrag(*this, data)) return 0;
  // The index -1 stands for no particular multisetup; a drop on a multisetup passes that object's
  // own index instead.
  return instrument->StoreMultisetup(-1, nullptr) ? 1 : 0;
}

// ---- objects ------------------------------------------------------------------------------------

CMemoryObjectUiBridge::CMemoryObjectUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselUiBridge(node, parent, map) {
  TesselInstrumentNode* instrument = FindInstrumentNode(node);
  // Looked up once, when the bridge is built. It stays null for a node outside any instrument, so
  // the methods below test it before submitting.
  hub_ = instrument ? instrument->GetNexus() : nullptr;
}

int CMemoryObjectUiBridge::NumberWidth() const {
  const TesselNode* folder = node_ ? node_->GetParent() : nullptr;
  const int count = folder ? folder->GetChildCount() : 0;
  // The last child is taken as the one with the highest index, which holds only while the folder's
  // children are sorted. An empty folder counts as 0.
  const int highest = count > 0 ? static_cast<uint16_t>(folder->GetChild(count - 1)->ObjectIndex()) : 0;
  return ObjectNumberWidth(highest);
}

bool CMemoryObjectUiBridge::Rename(const char16_t* text) {
  if (!hub_ || !node_ || !text) return false;
  // The hub is asked first, so a refused rename leaves the node's name as it was. The old name
  // goes along with the new one.
  if (!hub_->Submit(new K8SetObjectNameCommand(hub_, node_->GetTag(), GetIndex(), text, node_->GetName()), true))
    return false;
  SetNodeNameTrimmed(text, node_);
  // Hint 4 makes the list view refresh this object's row and queue a sort.
  NotifyViews(4, 0);
  return true;
}

bool CMemoryObjectUiBridge::Renumber(int number) {
  if (!hub_ || !node_) return false;
  auto* folder = static_cast<TesselMemoryFolderNode*>(node_->GetParent());
  const CTesselList* list = folder ? folder->GetObjectList() : nullptr;
  // Entering the number the object already has changes nothing and returns false.
  if (!list || number == GetIndex()) return false;
  bool ask = false;
  // The slot found can differ from the number asked for, and ask then tells whether the user must
  // agree to it. A negative slot means that there is no place to go.
  const int slot = RenumberTarget(GetIndex(), number, node_->GetTag() == kTagSample, list->Count(),
                                  [list](int i) { return list->GetAt(i) != nullptr; }, &ask);
  if (slot < 0) return false;
  if (ask) {
    std::u16string id;
    FormatObjectNumber(id, slot);
    // The message names the slot that would be used. Any answer other than kStringUseNextId keeps
    // the old number.
    if (ShowTesselBrowserMessage(kMessageIdInUse, kIconQuestion,
                                 {kStringUseNextId | kButtonDefault, kStringEnterNewId | kButtonIsCancel}, {id}) !=
        static_cast<int>(kStringUseNextId))
      return false;
  }
  // Index and parent are copied before Submit, because members of this bridge are not to be relied
  // on afterwards.
  const int index = GetIndex();
  CTesselUiBridge* parent = parent_;
  if (!hub_->Submit(new K8RenumberObjectCommand(hub_, node_->GetTag(), index, slot), true)) return false;
  // The command's hints may have replaced this bridge's node: only the folder is used now.
  folder->SortChildren();
  if (parent) parent->NotifyViews(14, 0);
  return true;
}

bool CMemoryObjectUiBridge::CanEditColumn(int column) {
  if (!node_) return false;
  // Column 0 is missing because names are edited as list labels. Only presets have the bank and
  // program and the category columns.
  return node_->GetTag() == kTagPreset ? column >= 1 && column <= 3 : column == 1;
}

std::u16string CMemoryObjectUiBridge::ColumnText(int column) {
  // The editor shows the bare number without the letter and padding of the list, because only
  // digits are accepted back.
  return column == 1 ? Number(GetIndex()) : std::u16string();
}

void CMemoryObjectUiBridge::InitColumnEdit(int column, CWnd* edit) {
  if (edit && edit->m_hWnd) edit->SetWindowText(ColumnText(column).c_str());
}

bool CMemoryObjectUiBridge::ApplyColumnEdit(int column, const char16_t* text) {
  if (!CanEditColumn(column) || !text) return false;
  const std::u16string value = text;
  if (column == 1) {
    if (value.empty()) return false;
    long number = 0;
    for (char16_t c : value) {
      if (c < u'0' || c > u'9') return false;
      // The cap keeps a long entry from overflowing: "12" gives 1 and then 12, while "99999999"
      // reaches 1000000 at the seventh digit and stays there.
      number = std::min<long>(number * 10 + (c - u'0'), 1000000);
    }
    return Renumber(static_cast<int>(number));
  }
  if (column == 2) {
    // Bank and program are turned into one index, so this column ends in the same renumbering as
    // the id column. Unreadable text brings a warning and changes nothing.
    const int number = ParseBankProgram(value);
    if (number < 0) {
      ShowTesselBrowserMessage(kMessageBankProgramUnreadable, kIconWarning, {kButtonOk | kButtonDefault | kButtonIsCancel});
      return false;
    }
    return Renumber(number);
  }
  // Only column 3 is left here, and CanEditColumn lets it through for presets alone.
  auto* object = MemoryObject(node_);
  return object && object->SetCategory(value);
}

const char16_t* CMemoryObjectUiBridge::GetColumnAllowedChars(int column) {
  switch (column) {
    case 1: return u"0123456789";
    // The colon is allowed here because ParseBankProgram reads the text, while the id column takes
    // digits only.
    case 2: return u"0123456789:";
    case 3: return kCategoryCharacters;
    default: return nullptr;
  }
}

int CMemoryObjectUiBridge::GetColumnMaxLength(int column) {
  switch (column) {
    // Five digits are enough for 65535, the highest index that fits 16 bits.
    case 1: return 5;
    case 2: return 7;
    case 3: return 32;
    default: return 0;
  }
}

CMemoryPresetUiBridge::CMemoryPresetUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CMemoryObjectUiBridge(node, parent, map) {
  listView_ = TesselPaneView::kPresetPage;
  contextMenuId_ = kContextMenu;
  frameMenuId_ = kFrameMenu;
  SetIcons(kIcon);
  MapCommand(kExport, [this](UINT) {
    if (CTesselInstrumentUiBridge* instrument = InstrumentBridgeOf(*this)) instrument->ExportPreset(node_);
  });
  MapCommand(kSelectOnChannel, [this](UINT) {
    CTesselInstrumentUiBridge* instrument = InstrumentBridgeOf(*this);
    // The kind is checked again because the command acts on whatever node the bridge holds when it
    // is run.
    if (!instrument || !node_ || node_->GetKind() != TesselNode::kKindMemoryPreset) return;
    instrument->SelectPresetOnCurrentChannel(GetIndex());
    // The list view has no case for hint 16, so its rows stay as they are.
    instrument->NotifyViews(16, 0);
  });
}

void CMemoryPresetUiBridge::FormatObjectNumber(std::u16string& out, int number) {
  // The width follows the highest index in the folder, so the same preset can be written with
  // another width once higher numbers exist.
  out = FormatObjectId(u'P', number, NumberWidth());
}

void CMemoryPresetUiBridge::GetDisplayName(std::u16string& out) {
  const std::u16string name = node_ ? node_->GetName() : std::u16string();
  // Setting 1 puts the object id before the name and 2 the bank and program. Any other value shows
  // the name alone.
  switch (GetTesselAppServices().ObjectNumberDisplay()) {
    case 1:
      FormatObjectNumber(out, GetIndex());
      out += u' ' + name;
      break;
    case 2: out = FormatBankProgram(GetIndex()) + u' ' + name; break;
    default: out = name;
  }
}

void CMemoryPresetUiBridge::FillListRow(CListCtrl* list, int row) {
  if (!list) return;
  std::u16string id;
  FormatObjectNumber(id, GetIndex());
  // Columns 1 to 3 match the order in InsertListColumns. Column 0 is left to the caller, which
  // writes the node's name there.
  list->SetItemText(row, 1, id.c_str());
  list->SetItemText(row, 2, FormatBankProgram(GetIndex()).c_str());
  const auto* object = MemoryObject(node_);
  // An empty text is written when there is no object, so no earlier category stays in the cell.
  list->SetItemText(row, 3, object ? object->GetCategory().c_str() : u"");
}

void CMemoryPresetUiBridge::AddDragFormats(CTesselUiBridgeDataSource& source) { source.OfferFiles(); }

bool CMemoryPresetUiBridge::ExportToFolder(const std::u16string& folder, std::u16string* path) {
  CTesselInstrumentUiBridge* instrument = InstrumentBridgeOf(*this);
  return instrument && instrument->ExportPresetToFolder(node_, folder, path);
}

std::u16string CMemoryPresetUiBridge::ColumnText(int column) {
  // The editor starts with the same text as the list cell; ApplyColumnEdit later reads it back
  // through ParseBankProgram.
  if (column == 2) return FormatBankProgram(GetIndex());
  if (column == 3) {
    const auto* object = MemoryObject(node_);
    return object ? object->GetCategory() : std::u16string();
  }
  return CMemoryObjectUiBridge::ColumnText(column);
}

CMemoryMultisetupUiBridge::CMemoryMultisetupUiBridge(TesselNode* node, CTesselUiBridge* parent,
                                                     CTesselUiBridgeMap* map)
    : CMemoryObjectUiBridge(node, parent, map) {
  listView_ = TesselPaneView::kNull;
  contextMenuId_ = kContextMenu;
  SetIcons(kIcon);
  MapCommand(kLoad, [this](UINT) {
    // Loading goes through the hub as a command that names the multisetup by its index, and it
    // does nothing without a hub or node.
    if (hub_ && node_) hub_->Submit(new K8LoadMultisetupCommand(hub_, GetIndex()), true);
  });
}

void CMemoryMultisetupUiBridge::Initialize() {
  AddDropHandler(FormatOfClass<TesselInstrumentNode>(), &CMemoryMultisetupUiBridge::QueryStoreDrop,
                 &CMemoryMultisetupUiBridge::DropStoreMultisetup);
}

void CMemoryMultisetupUiBridge::FormatObjectNumber(std::u16string& out, int number) {
  out = FormatObjectId(u'M', number, NumberWidth());
}

void CMemoryMultisetupUiBridge::GetDisplayName(std::u16string& out) {
  const std::u16string name = node_ ? node_->GetName() : std::u16string();
  // A multisetup has no bank and program form, so settings 1 and 2 both show the id before the
  // name.
  if (GetTesselAppServices().ObjectNumberDisplay() == 0) {
    out = name;
    return;
  }
  FormatObjectNumber(out, GetIndex());
  out += u' ' + name;
}

void CMemoryMultisetupUiBridge::FillListRow(CListCtrl* list, int row) {
  if (!list) return;
  std::u16string id;
  FormatObjectNumber(id, GetIndex());
  // The id is the only text to fill, because a multisetup folder has just the name and id columns.
  list->SetItemText(row, 1, id.c_str());
}

DROPEFFECT CMemoryMultisetupUiBridge::QueryStoreDrop(HGLOBAL data) {
  if (!IsOwnInstrumentDrag(*this, data)) return DROPEFFECT_NONE;
  // The menu is set only once the drag is accepted, so a refused drag leaves the earlier choice in
  // place.
  dropMenuId_ = kInstrumentDropMenu;
  return DROPEFFECT_COPY;
}

int CMemoryMultisetupUiBridge::DropStoreMultisetup(HGLOBAL data, DROPEFFECT, int) {
  CTesselInstrumentUiBridge* instrument = InstrumentBridgeOf(*this);
  // The drag is checked again at the drop itself, so the store does not depend on an earlier
  // query.
  if (!instrument || !IsOwnInstrumentDrag(*this, data)) return 0;
  // Passing this object's index directs the store to this multisetup, where the folder passes -1.
  return instrument->StoreMultisetup(GetIndex(), nullptr) ? 1 : 0;
}
