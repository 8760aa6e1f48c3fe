// The UI bridge base: routing, lists, tree items, menus, hints and drop handlers.
// User-interface thread.
#include "browser/TesselUiBridge.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeindex>
#include <unordered_map>

#include "browser/TesselBridgeIcons.h"
#include "browser/TesselDragDrop.h"
#include "browser/TesselListCtrl.h"
#include "controls/BusyCursor.h"
#include "controls/RegisteredMessages.h"
#include "controls/RestrictedEdit.h"
#include "platform/PlatformText.h"
#include "platform/window/AfxApp.h"
#include "platform/window/AfxFrame.h"
#include "platform/window/Menus.h"

namespace {

constexpr int kNameStringId = 407;
constexpr int kNameColumnWidth = 180;
constexpr int kRefreshBusyDelayMs = 100;

// One entry a TesselPaneView role, indexed by the enum's value: kNone is 0 and kMultisetupPage is
// 4, so a new role needs a longer array. An entry stays null until Set names a class for it.
const CRuntimeClass* gPaneViews[5] = {};

}  // namespace

void TesselPaneViews::Set(TesselPaneView role, const CRuntimeClass* viewClass) {
  gPaneViews[static_cast<int>(role)] = viewClass;
}

const CRuntimeClass* TesselPaneViews::Get(TesselPaneView role) { return gPaneViews[static_cast<int>(role)]; }

// ---- the map -------------------------------------------------------------------------------------------

CTesselUiBridgeMap::~CTesselUiBridgeMap() { DeleteAll(); }

// Null stands for "no bridge": BridgeOf passes it on, and AddListRow and HasVisibleChildren skip
// such a node.
CTesselUiBridge* CTesselUiBridgeMap::Find(const TesselNode* node) const {
  const auto it = bridges_.find(node);
  return it == bridges_.end() ? nullptr : it->second;
}

CTesselUiBridge* CTesselUiBridgeMap::Take(const TesselNode* node) {
  const auto it = bridges_.find(node);
  if (it == bridges_.end()) return nullptr;
  // The pointer is read out before the erase, which ends the iterator's life. The bridge itself is
  // not deleted here.
  CTesselUiBridge* bridge = it->second;
  bridges_.erase(it);
  return bridge;
}

void CTesselUiBridgeMap::DeleteAll() {
  // Children before their parents: each round deletes the bridges that are no held bridge's
  // parent, until none is left.
  while (!bridges_.empty()) {
    // Counts the held bridges by parent; a bridge that appears as a key still has a child in the
    // map. With an instrument above a folder above a preset, round one deletes the preset, round
    // two the folder and round three the instrument. The counts are built anew each round because
    // every deletion can free a parent.
    std::unordered_map<const CTesselUiBridge*, int> parents;
    for (const auto& [node, bridge] : bridges_)
      if (bridge && bridge->GetParentBridge()) ++parents[bridge->GetParentBridge()];
    // The nodes are gathered first and deleted afterwards, since Take erases from the map and
    // would upset a loop running over it.
    std::vector<const TesselNode*> leaves;
    for (const auto& [node, bridge] : bridges_)
      if (!parents.count(bridge)) leaves.push_back(node);
    // Take removes the entry before the bridge is deleted, so a lookup made during the destructor
    // no longer finds the dying bridge.
    for (const TesselNode* node : leaves) delete Take(node);
  }
}

// ---- formats --------------------------------------------------------------------------------------------

UINT CTesselUiBridge::FormatOfTypeName(const char* mangled) {
  // The cache is keyed by the address of the type name, not by its text. The same name at another
  // address only costs a second registration, as Windows returns the same format number for the
  // same name.
  static std::unordered_map<const char*, UINT> formats;
  const auto it = formats.find(mangled);
  if (it != formats.end()) return it->second;
  // The format is named after the class as the program spells it ("TesselMemoryPresetNode").
  int status = 0;
  // typeid gives the encoded spelling, such as "22TesselMemoryPresetNode"; demangling turns it
  // into "TesselMemoryPresetNode". When that fails, the encoded spelling itself names the format.
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  const std::string name = status == 0 && readable ? readable : mangled;
  // The demangler allocates its result with malloc, so it is released with free, and only after
  // name has copied it. Freeing null after a failure does nothing.
  std::free(readable);
  const UINT format = RegisterClipboardFormatW(calder::platform::Utf8ToWide(name).c_str());
  formats.emplace(mangled, format);
  return format;
}

// Drop handlers are found by exact format, so a handler registered with FormatOfClass for a base
// class does not match a node of a derived class. A null node gives 0, which the constructor then
// stores as the drag format.
UINT CTesselUiBridge::FormatOfNode(const TesselNode* node) { return node ? FormatOfTypeName(typeid(*node).name()) : 0; }

// ---- construction --------------------------------------------------------------------------------

CTesselUiBridge::CTesselUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : node_(node), parent_(parent), map_(map), dragFormat_(FormatOfNode(node)) {}

CTesselUiBridge::~CTesselUiBridge() { CTesselUiBridgeDataSource::ForgetBridge(this); }

CRootUiBridge::CRootUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselUiBridge(node, parent, map) {
  // HasVisibleChildren reads this flag and does not count a bridge that has it off.
  shownInTree_ = false;
}

TesselBridgeFrame* CTesselUiBridge::GetFrame() const {
  // The map's frame comes first; the main window is only a fallback, and gives null when it is not
  // a TesselBridgeFrame.
  if (map_ && map_->frame) return map_->frame;
  return dynamic_cast<TesselBridgeFrame*>(AfxGetMainWnd());
}

// Tries the map's document, then the document of the map's frame, then the active document of the
// main window. Once the map has a frame, its answer is final, even a null one. NotifyViews does
// nothing when the result is null.
CDocument* CTesselUiBridge::GetDocument() const {
  if (map_ && map_->document) return map_->document;
  if (map_ && map_->frame) return map_->frame->GetTesselDocument();
  auto* frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
  return frame ? frame->GetActiveDocument() : nullptr;
}

const CRuntimeClass* CTesselUiBridge::GetListViewClass() const { return TesselPaneViews::Get(listView_); }

// ---- routing ---------------------------------------------------------------------------------------

BOOL CTesselUiBridge::OnCmdMsg(UINT id, int code, void* extra) {
  // Refresh is answered here, before the climb to the parent, so it acts on the bridge that was
  // asked and not on one of its ancestors.
  if (code == CN_COMMAND && id == ID_TESSEL_REFRESH) {
    // With a probe in extra the caller only wants to know who would handle the command: the bridge
    // names itself and nothing is refreshed.
    if (auto* probe = static_cast<CmdHandlerProbe*>(extra)) {
      probe->target = this;
      return TRUE;
    }
    RefreshSubtree();
    return TRUE;
  }
  if (code == CN_UPDATE_COMMAND_UI && id == ID_TESSEL_REFRESH) {
    if (auto* ui = static_cast<CCmdUI*>(extra)) ui->Enable(TRUE);
    return TRUE;
  }
  // The bridge's own handlers go first, so a child can override what its parent does with the same
  // command. The call on the parent is virtual and repeats these steps there; the climb ends with
  // FALSE at the bridge without a parent.
  if (DispatchOwnCommand(id, code, extra)) return TRUE;
  return parent_ ? parent_->OnCmdMsg(id, code, extra) : FALSE;
}

// ---- names and hints -----------------------------------------------------------------------------

bool CTesselUiBridge::Rename(const char16_t* text) {
  // Without a node there is nothing to name, and this counts as success whatever the text is. With
  // a node, a null text is treated as an empty name and refused.
  if (!node_) return true;
  const std::u16string name = text ? text : u"";
  // A rename that comes around the edit control (which filters as the user types) is held to the
  // same rules: never an empty name, one too long, or one with a forbidden character.
  if (name.empty() || static_cast<int>(name.size()) > node_->GetMaxNameLength() ||
      name.find_first_of(node_->GetForbiddenNameChars()) != std::u16string::npos)
    return false;
  // The name is set before the views are told, so that they read the new one. A refused name
  // changes nothing and sends no hint.
  node_->SetName(name);
  NotifyViews(kHintNodeRenamed, 0);
  return true;
}

void CTesselUiBridge::GetDisplayName(std::u16string& out) { out = node_ ? node_->GetName() : std::u16string(); }

void CTesselUiBridge::GetStatusText(std::u16string& out) { GetDisplayName(out); }

// The hint lives on the stack and is gone when UpdateAllViews returns, so a view must copy what it
// needs and not keep the pointer. The null sender means that no view is left out, not even the one
// that caused the change.
void CTesselUiBridge::NotifyViews(int code, int32_t value) {
  CDocument* document = GetDocument();
  if (!document) return;
  CTesselHint hint(node_, value);
  document->UpdateAllViews(nullptr, code, &hint);
}

void CTesselUiBridge::NotifyViews(int code, const CommandUpdateHint* update) {
  CDocument* document = GetDocument();
  if (!document) return;
  CTesselHint hint(node_, 0, update);
  document->UpdateAllViews(nullptr, code, &hint);
}

void CTesselUiBridge::RefreshSubtree() {
  if (!node_) return;
  // The scope object lasts to the end of the method, so it also covers the views' work on the
  // hint.
  BusyCursorScope busy(kRefreshBusyDelayMs);
  // The node is brought up to date before the loop, which asks for the child count on each pass
  // and so walks the children as they stand after the refresh. The views hear of it once, at the
  // end, and not for each child.
  node_->UpdateSelf();
  node_->Refresh();
  for (int i = 0; i < node_->GetChildCount(); ++i) node_->GetChild(i)->RefreshTree(false);
  NotifyViews(kHintNodeRefreshed, 0);
}

void CTesselUiBridge::SetNodeNameFromString(int id) {
  // Goes straight to the node: the name is not held to the rules of Rename, and the views get no
  // hint.
  if (node_) node_->SetName(TesselBrowserString(static_cast<uint32_t>(id)));
}

void CTesselUiBridge::SetIcons(int id) {
  smallIcon_ = TesselBridgeIcon(id, 16);
  largeIcon_ = TesselBridgeIcon(id, 32);
}

TesselInstrumentNode* CTesselUiBridge::FindInstrumentNode(TesselNode* node) {
  // The search begins with the node itself, so an instrument node finds itself. A null node, or a
  // chain without an instrument, gives null.
  for (TesselNode* n = node; n; n = n->GetParent())
    if (n->GetKind() == TesselNode::kKindInstrument) return static_cast<TesselInstrumentNode*>(n);
  return nullptr;
}

void CTesselUiBridge::CollectSelectedBridges(std::vector<CTesselUiBridge*>& out) {
  // Emptied first, so that without a main window the caller gets an empty list and not its old
  // contents. The message is sent, not posted: the receiver writes through the vector's address,
  // which must still be valid then.
  out.clear();
  if (CWnd* main = AfxGetMainWnd())
    main->SendMessage(RWM_GET_SELECTED_BRIDGES, reinterpret_cast<WPARAM>(&out), 0);
}

// ---- lists ----------------------------------------------------------------------------------------------

int CompareByName(LPARAM first, LPARAM second, LPARAM ascending) {
  const auto* a = reinterpret_cast<const TesselNode*>(first);
  const auto* b = reinterpret_cast<const TesselNode*>(second);
  if (!a || !b) return 0;
  // The comparison ignores case. For a descending sort the sign is turned around, so names that
  // compare equal stay equal in both directions.
  const int order = calder::platform::CompareWideNoCase(a->GetName(), b->GetName());
  return ascending ? order : -order;
}

int CompareByPath(LPARAM first, LPARAM second, LPARAM ascending) {
  const auto* a = reinterpret_cast<const TesselNode*>(first);
  const auto* b = reinterpret_cast<const TesselNode*>(second);
  if (!a || !b) return 0;
  std::u16string pa;
  std::u16string pb;
  // The two strings are separate buffers for GetPath, since both paths are needed at the same
  // time.
  const int order = calder::platform::CompareWideNoCase(a->GetPath(pa), b->GetPath(pb));
  return ascending ? order : -order;
}

// The sort direction is ignored: child order has only one direction.
int CompareByChildOrder(LPARAM first, LPARAM second, LPARAM /*ascending*/) {
  const auto* a = reinterpret_cast<const TesselNode*>(first);
  const auto* b = reinterpret_cast<const TesselNode*>(second);
  if (!a || !b || a == b) return 0;
  return a->IndexInParent() < b->IndexInParent() ? -1 : 1;
}

int CompareNone(LPARAM, LPARAM, LPARAM) { return 0; }

int CTesselUiBridge::FillListView(CListCtrl* list) {
  if (!list) return 0;
  list->DeleteAllItems();
  if (node_) {
    // Each row goes in at the current item count, not at i, because AddListRow skips hidden
    // children. With A, a hidden B and C, C is added at index 1. Sorting is off for the single
    // rows and done once after the loop.
    for (int i = 0; i < node_->GetChildCount(); ++i) AddListRow(node_->GetChild(i), list, list->GetItemCount(), false);
  }
  SortByChildOrder(list);
  return list->GetItemCount();
}

void CTesselUiBridge::SortByChildOrder(CListCtrl* list) const {
  // Child order is the rows' order from FillListView already; the sort puts rows added later in
  // their places. Positions are looked up once, not for every comparison.
  std::unordered_map<const TesselNode*, int> position;
  if (node_)
    for (int i = 0; i < node_->GetChildCount(); ++i) position.emplace(node_->GetChild(i), i);
  // Carries the position table through the one data value a list sort passes to its callback. The
  // callback captures nothing, as it must convert to a plain function pointer. The object may be
  // local because SortItems finishes before it returns.
  struct Order {
    const std::unordered_map<const TesselNode*, int>* position;
  } order{&position};
  list->SortItems(
      [](LPARAM a, LPARAM b, LPARAM data) {
        const auto& pos = *reinterpret_cast<const Order*>(data)->position;
        const auto ia = pos.find(reinterpret_cast<const TesselNode*>(a));
        const auto ib = pos.find(reinterpret_cast<const TesselNode*>(b));
        // A row whose node is not among this node's children has no position in the table, so the
        // pair is compared by the nodes' own indexes instead.
        if (ia == pos.end() || ib == pos.end()) return CompareByChildOrder(a, b, 1);
        return ia->second < ib->second ? -1 : ia->second > ib->second ? 1 : 0;
      },
      reinterpret_cast<DWORD_PTR>(&order));
}

int CTesselUiBridge::InsertListColumns(CListCtrl* list) {
  static const int formats[] = {0};
  static const int strings[] = {kNameStringId};
  static const int widths[] = {kNameColumnWidth};
  InsertColumns(formats, list, 1, strings, widths);
  return 1;
}

PFNLVCOMPARE CTesselUiBridge::GetColumnCompareFunc(int column) {
  // Only the name column can be sorted here; CompareNone calls all rows equal. A bridge with more
  // columns overrides this together with InsertListColumns.
  return column == 0 ? CompareByName : CompareNone;
}

// The three arrays run in parallel and must each hold count entries. A format of 1 aligns the
// column right, any other value left.
void CTesselUiBridge::InsertColumns(const int formats[], CListCtrl* list, int count, const int stringIds[], const int widths[]) {
  if (!list) return;
  for (int i = 0; i < count; ++i) {
    const std::u16string text = TesselBrowserString(static_cast<uint32_t>(stringIds[i]));
    list->InsertColumn(i, text.c_str(), formats[i] == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT, widths[i], i);
  }
}

bool CTesselUiBridge::AddListRow(TesselNode* child, CListCtrl* list, int index, bool sortNow) {
  if (!list || !child) return false;
  CTesselUiBridge* bridge = BridgeOf(child);
  // A false result also covers a child that is left out on purpose, not just a failed insertion.
  if (!bridge || bridge->IsHidden()) return false;
  // The node pointer is stored as the row's item data; the compare callbacks cast it back, so the
  // rows must not outlive their nodes.
  const int row = list->InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, index, child->GetName().c_str(), 0, 0, 0,
                                   reinterpret_cast<LPARAM>(child));
  if (sortNow) SortByChildOrder(list);
  return row >= 0;
}

CWnd* CTesselUiBridge::BeginColumnEdit(CListCtrl* list, int row, int column) {
  if (!list || !CanEditColumn(column)) return nullptr;
  CInPlaceEdit* edit = nullptr;
  if (auto* tessel = dynamic_cast<CTesselListCtrl*>(list)) {
    // The explorer's list places the editor itself (the row selected and scrolled into view, the
    // column's alignment).
    edit = tessel->BeginColumnEdit(row, column);
    if (!edit) return nullptr;
  } else {
    RECT cell{};
    list->GetSubItemRect(row, column, LVIR_LABEL, cell);
    // Until CreateEdit succeeds the object belongs to this method, which deletes it on failure.
    edit = new CInPlaceEdit(row, column, u"");
    if (!edit->CreateEdit(WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, cell, list, 1)) {
      delete edit;
      return nullptr;
    }
  }
  // The character filter and the length limit are set before InitColumnEdit, and the selection
  // comes last, so that text InitColumnEdit puts in is selected whole. A null character set or a
  // limit of 0 leaves the editor unrestricted in that respect.
  if (const char16_t* allowed = GetColumnAllowedChars(column)) edit->SetValidChars(allowed);
  if (const int limit = GetColumnMaxLength(column); limit > 0) edit->SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(limit));
  InitColumnEdit(column, edit);
  edit->SendMessage(EM_SETSEL, 0, static_cast<LPARAM>(-1));
  edit->SendMessage(EM_SCROLLCARET);
  return edit;
}

// ---- trees ---------------------------------------------------------------------------------------------

HTREEITEM CTesselUiBridge::InsertTreeItem(CTreeCtrl* tree, HTREEITEM parentItem, HTREEITEM insertAfter) {
  if (!tree || !node_) return nullptr;
  std::u16string text;
  GetDisplayName(text);
  TVINSERTSTRUCTW insert;
  insert.hParent = parentItem;
  insert.hInsertAfter = insertAfter;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
  // The text buffer is local; this works because the tree control copies the text while inserting
  // the item.
  insert.item.pszText = text.data();
  insert.item.lParam = reinterpret_cast<LPARAM>(node_);
  insert.item.iImage = 0;
  insert.item.iSelectedImage = 0;
  // A first answer from the node's flag alone; UpdateTreeItemChildren replaces it below with one
  // that also looks at the children's bridges.
  insert.item.cChildren = node_->HasFlags(TesselNode::kHasChildren) ? 1 : 0;
  HTREEITEM item = tree->InsertItem(&insert);
  if (item) UpdateTreeItemChildren(item, tree);
  return item;
}

bool CTesselUiBridge::HasVisibleChildren() const {
  if (!node_) return false;
  // Children that have not been read yet are assumed to be visible, so that the item gets its
  // expand button and the user can ask for them. After they are read, one child that is shown in
  // the tree and not hidden is enough.
  if (node_->HasFlags(TesselNode::kHasChildren) && !node_->HasFlags(TesselNode::kPopulated)) return true;
  for (int i = 0; i < node_->GetChildCount(); ++i) {
    const CTesselUiBridge* bridge = BridgeOf(node_->GetChild(i));
    if (bridge && bridge->IsShownInTree() && !bridge->IsHidden()) return true;
  }
  return false;
}

void CTesselUiBridge::UpdateTreeItemChildren(HTREEITEM item, CTreeCtrl* tree) {
  if (!tree || !item) return;
  const bool visible = HasVisibleChildren();
  TVITEMW it;
  it.mask = TVIF_CHILDREN;
  it.hItem = item;
  it.cChildren = visible ? 1 : 0;
  tree->SetItem(&it);
  // Children to come but none made yet: the next expansion asks for them again.
  if (visible && node_ && node_->GetChildCount() == 0) tree->SetItemState(item, 0, TVIS_EXPANDED | TVIS_EXPANDEDONCE);
}

// ---- menus ---------------------------------------------------------------------------------------------

HMENU CTesselUiBridge::CreateContextMenu(bool hideNewFolder) {
  if (contextMenuId_ == -1) return nullptr;
  HMENU loaded = LoadBrowserMenu(contextMenuId_);
  if (!loaded) return nullptr;
  HMENU popup = GetSubMenu(loaded, 0);
  // RemoveMenu detaches the popup without destroying it. Without this step DestroyMenu would
  // destroy it along with the loaded menu, and the caller would get a dead handle.
  if (popup) RemoveMenu(loaded, 0, MF_BYPOSITION);  // the popup leaves with the caller
  DestroyMenu(loaded);
  if (!popup) return nullptr;
  if (hideNewFolder) {
    RemoveMenu(popup, ID_TESSEL_NEW_FOLDER, MF_BYCOMMAND);
    // Runs from the bottom up, so a removal does not shift the entries still to be visited. For
    // Open, separator, separator, Rename, the separator at 2 stays because Rename follows it, and
    // the one at 1 goes because another separator follows.
    for (int i = GetMenuItemCount(popup) - 1; i >= 0; --i) {
      if (!(GetMenuState(popup, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR)) continue;
      // The count is asked for again on each pass, since earlier removals shorten the menu.
      const bool last = i == GetMenuItemCount(popup) - 1;
      const bool doubled = !last && (GetMenuState(popup, static_cast<UINT>(i + 1), MF_BYPOSITION) & MF_SEPARATOR);
      if (last || doubled) RemoveMenu(popup, static_cast<UINT>(i), MF_BYPOSITION);
    }
  }
  return popup;
}

// ---- drop handlers -------------------------------------------------------------------------------

void CTesselUiBridge::AddDropHandler(UINT format, QueryMember query, DropMember drop) {
  // One handler a format: a second registration replaces the first, so a subclass can override a
  // handler its base class added.
  dropHandlers_[format] = DropHandler{query, drop};
}

// The leading colons are needed: without them the name would find this member instead of the free
// function.
DROPEFFECT CTesselUiBridge::QueryDrop(DWORD keyState, COleDataObject* data) { return ::QueryDrop(keyState, this, data); }

int CTesselUiBridge::Drop(COleDataObject* data, DROPEFFECT effect, DROPEFFECT allowed) {
  return ::Drop(this, data, effect, allowed);
}

const CTesselUiBridge::DropHandler* CTesselUiBridge::FindDropHandler(UINT format) const {
  const auto it = dropHandlers_.find(format);
  // The pointer leads into the map and stays valid when other handlers are added.
  return it == dropHandlers_.end() ? nullptr : &it->second;
}
