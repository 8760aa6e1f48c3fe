// The explorer trees: filling from the node tree, the update hints, batching of redraws and
// re-sorts at idle time, population on expansion, selection, renaming in place, context menus,
// command routing, dragging from and dropping onto items.
#include "browser/TesselTreeView.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "browser/TesselDragDrop.h"
#include "browser/TesselUiBridge.h"
#include "browser/ViewSupport.h"
#include "controls/BusyCursor.h"
#include "controls/RegisteredMessages.h"
#include "hub/K8Command.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNode.h"
#include "platform/window/AfxApp.h"
#include "platform/window/AfxFrame.h"
#include "platform/window/Controls.h"
#include "platform/window/Menus.h"

using namespace browser_views;

namespace {

// Mirrors the document's nodes under one top node into a tree control: items_ maps a node to its
// item, and the item's parameter leads back to the node. Document changes arrive as hint codes in
// OnUpdate, which edits the items and leaves sorting and most repainting as pending bits for
// RunIdleUpdate. Expanding or selecting an item populates its node. A selection is sent to the
// frame as a bridge, unless settingFocus_ or a highlighted drop target marks it as temporary.
// Labels, menus, commands and drops go through the item's bridge.
constexpr UINT kCmdBack = 32782;
constexpr UINT kCmdRename = 32786;
constexpr UINT kCmdDelete = 32789;
constexpr UINT kCmdStop = 32882;
constexpr UINT kCmdPlayFromStart = 32883;
constexpr UINT kCmdPlayFromCursor = 32884;
constexpr UINT kCmdPlayTransport = 33305;
constexpr int kEdgeBand = 10;
constexpr int kHoverTicksToExpand = 10;

// The rank of every node among its parent's children, for one sort pass: the comparison answers
// from the ranks without searching the parent's list for each pair.
struct ChildRanks {
  std::unordered_map<const TesselNode*, int> rank;
  void Add(const TesselNode* node) {
    // The first sibling added ranks the whole family, so the others return here at once and a
    // family is walked a single time.
    if (!node || rank.count(node)) return;
    const TesselNode* parent = node->GetParent();
    if (!parent) {
      rank[node] = 0;
      return;
    }
    for (int i = 0, n = parent->GetChildCount(); i < n; ++i) rank[parent->GetChild(i)] = i;
  }
};

int CompareChildOrder(LPARAM first, LPARAM second, LPARAM data) {
  const auto* a = reinterpret_cast<const TesselNode*>(first);
  const auto* b = reinterpret_cast<const TesselNode*>(second);
  if (!a || !b || a == b) return 0;
  const auto& ranks = reinterpret_cast<const ChildRanks*>(data)->rank;
  const auto ra = ranks.find(a);
  const auto rb = ranks.find(b);
  // Nodes without a rank compare as equal instead of failing the sort.
  if (ra == ranks.end() || rb == ranks.end()) return 0;
  return ra->second < rb->second ? -1 : ra->second > rb->second ? 1 : 0;
}

// Gives null for a null object or another hint class; OnUpdate then works without a node.
const CTesselHint* HintOf(CObject* object) { return dynamic_cast<const CTesselHint*>(object); }

}  // namespace

// ---------------------------------------------------------------- construction

CTesselTreeView::CTesselTreeView() = default;

CTesselTreeView::~CTesselTreeView() {
  dropTarget_.Revoke();
  // The tree control does not destroy an image list set with TVM_SETIMAGELIST, so the view does.
  if (images_) ImageList_Destroy(images_);
}

BOOL CTesselTreeView::PreCreateWindow(CREATESTRUCTW& cs) {
  cs.style |= WS_CHILD | WS_VISIBLE | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_EDITLABELS |
              TVS_SHOWSELALWAYS | TVS_NOTOOLTIPS | TVS_INFOTIP;
  return CTreeView::PreCreateWindow(cs);
}

CTesselDoc* CTesselTreeView::Doc() const { return DocumentOf(this); }

TesselNode* CTesselTreeView::GetTopNode() {
  // The node is cached once found; until then each call searches again, since the document may not
  // have it yet. Hint 3 in OnUpdate clears the cache when that node goes away.
  if (topNode_) return topNode_;
  const int kind = TopKind();
  CTesselDoc* doc = Doc();
  if (!kind || !doc) return nullptr;
  TesselNode* node = doc->rootNode.FindChildByKind(kind);
  if (node && node->GetKind() == kind) topNode_ = node;
  return topNode_;
}

int CTesselInstrumentTreeView::TopKind() const { return TesselNode::kKindInstrument; }
int CTesselSystemTreeView::TopKind() const { return TesselNode::kKindDesktop; }
int CTesselLibraryTreeView::TopKind() const { return TesselNode::kKindLibrary; }

// ---------------------------------------------------------------- items and nodes

HTREEITEM CTesselTreeView::FindItem(const TesselNode* node) const {
  if (!node) return nullptr;
  const auto it = items_.find(node);
  return it == items_.end() ? nullptr : it->second;
}

TesselNode* CTesselTreeView::NodeOfItem(HTREEITEM item) {
  if (!item) return nullptr;
  // TVI_ROOT is no real item and has no parameter. It stands for the top node here, which lets
  // RefillItem treat the whole tree like a single item.
  if (item == TVI_ROOT) return GetTopNode();
  TVITEMW info;
  info.mask = TVIF_PARAM | TVIF_HANDLE;
  info.hItem = item;
  if (!SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info))) return nullptr;
  return reinterpret_cast<TesselNode*>(info.lParam);
}

CTesselUiBridge* CTesselTreeView::BridgeOf(TesselNode* node) const { return node ? FindBridge(this, node) : nullptr; }

// True for the top node and what lies below it; false while there is no top node.
bool CTesselTreeView::InSubtree(TesselNode* node) {
  TesselNode* top = GetTopNode();
  return node && top && TesselNode::IsSelfOrAncestorIn(node, top);
}

HTREEITEM CTesselTreeView::Insert(CTesselUiBridge* bridge, HTREEITEM parent) {
  // New items go to the end of their parent. Where the node order matters, the caller follows with
  // RequestSort.
  HTREEITEM item = bridge->InsertTreeItem(&GetTreeCtrl(), parent, TVI_LAST);
  if (item) items_[bridge->GetNode()] = item;
  return item;
}

void CTesselTreeView::DeleteAllItems() {
  // Deleting sends TVN_DELETEITEM, whose handler edits the same members and can set
  // pendingSortItem_ to the root. They are therefore reset after the call, not before.
  GetTreeCtrl().DeleteAllItems();
  items_.clear();
  savedCaret_ = nullptr;
  pendingSortItem_ = nullptr;
}

void CTesselTreeView::SetItemLabel(HTREEITEM item, CTesselUiBridge* bridge) {
  if (!item || item == TVI_ROOT || !bridge) return;
  std::u16string name;
  bridge->GetDisplayName(name);
  GetTreeCtrl().SetItemText(item, name.c_str());
}

void CTesselTreeView::UpdateChildren(CTesselUiBridge* bridge, HTREEITEM item) {
  if (bridge && item && item != TVI_ROOT) bridge->UpdateTreeItemChildren(item, &GetTreeCtrl());
}

// ---------------------------------------------------------------- batching

void CTesselTreeView::SetRedraw(bool on) { SendMessage(WM_SETREDRAW, on ? TRUE : FALSE); }

void CTesselTreeView::Kick(int bits) {
  // Bits add up until the idle pass, so a burst of hints costs one sort and one repaint.
  pending_ |= bits;
  KickIdle();
}

HTREEITEM CTesselTreeView::CommonAncestor(HTREEITEM a, HTREEITEM b) {
  CTreeCtrl& tree = GetTreeCtrl();
  // Returns whichever item contains the other; failing that, b climbs one level and the test
  // repeats. For R/X/1 and R/Y/2, b goes from 2 to Y to R, which is above a, so the result is R.
  // Items from separate top-level branches run out of parents and give TVI_ROOT.
  while (true) {
    if (!a || !b || a == TVI_ROOT || b == TVI_ROOT) return TVI_ROOT;
    if (a == b) return a;
    for (HTREEITEM up = a; up; up = tree.GetParentItem(up))
      if (up == b) return b;
    for (HTREEITEM up = b; up; up = tree.GetParentItem(up))
      if (up == a) return a;
    b = tree.GetParentItem(b);
  }
}

void CTesselTreeView::RequestSort(HTREEITEM under) {
  if (!under) under = TVI_ROOT;
  // A second request before the idle pass widens the range to the common ancestor, so one pass
  // covers both places. With no sort pending, the old item is ignored.
  pendingSortItem_ = (pending_ & kPendingSort) ? CommonAncestor(pendingSortItem_, under) : under;
  Kick(kPendingSort);
}

void CTesselTreeView::SortSubtree(HTREEITEM item) {
  CTreeCtrl& tree = GetTreeCtrl();
  ChildRanks ranks;
  std::vector<HTREEITEM> parents{item};
  // Every item with children under `item`, deepest last; sorted from the deepest up.
  for (size_t i = 0; i < parents.size(); ++i) {
    for (HTREEITEM child = tree.GetChildItem(parents[i]); child; child = tree.GetNextSiblingItem(child)) {
      ranks.Add(reinterpret_cast<const TesselNode*>(tree.GetItemData(child)));
      if (tree.GetChildItem(child)) parents.push_back(child);
    }
  }
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    TVSORTCB sort;
    sort.hParent = *it;
    sort.lpfnCompare = &CompareChildOrder;
    sort.lParam = reinterpret_cast<LPARAM>(&ranks);
    // The message sorts the direct children of one item, hence one call per collected parent.
    SendMessage(TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort));
  }
}

void CTesselTreeView::RunIdleUpdate() {
  if (pending_ & kPendingSort) {
    // The bit is cleared before the work, so a request made during the sort stays pending for the
    // next pass. Sorting comes before redraw is switched on, which keeps the reordering off the
    // screen.
    pending_ &= ~kPendingSort;
    // DeleteAllItems leaves a null item behind with the bit still set; that means the whole tree.
    HTREEITEM under = pendingSortItem_ ? pendingSortItem_ : TVI_ROOT;
    pendingSortItem_ = nullptr;
    if (under == TVI_ROOT || NodeOfItem(under)) SortSubtree(under);
  }
  if (pending_ & kPendingRedraw) {
    pending_ &= ~kPendingRedraw;
    SetRedraw(true);
    Invalidate();
  }
}

// ---------------------------------------------------------------- filling

void CTesselTreeView::Fill(TesselNode* node, HTREEITEM parent) {
  if (!node) return;
  TesselNode* top = GetTopNode();
  for (int i = 0, n = node->GetChildCount(); i < n; ++i) {
    TesselNode* child = node->GetChild(i);
    if (!child || !top || !TesselNode::IsSelfOrAncestorIn(child, top)) {
      // Only the top node's subtree is shown; the path down to it is walked through.
      if (child && top && TesselNode::IsSelfOrAncestorIn(top, child)) Fill(child, parent);
      continue;
    }
    CTesselUiBridge* bridge = BridgeOf(child);
    // A hidden node is left out together with its whole subtree.
    if (!bridge || bridge->IsHidden()) continue;
    HTREEITEM item = parent;
    // A node that is not hidden but also not shown gets no item, and its children move up. With A
    // > B > C and B not shown, C becomes a child item of A.
    if (bridge->IsShownInTree()) {
      item = Insert(bridge, parent);
      if (!item) continue;
    }
    Fill(child, item);
    UpdateChildren(bridge, item);
  }
}

// The item itself is kept and its children are rebuilt, so its handle stays valid. For the root,
// the control is emptied and the top node's children are filled in.
void CTesselTreeView::RefillItem(HTREEITEM item) {
  TesselNode* node = NodeOfItem(item);
  CTesselUiBridge* bridge = BridgeOf(node);
  if (!node || !bridge) return;
  CTreeCtrl& tree = GetTreeCtrl();
  if (item == TVI_ROOT) {
    DeleteAllItems();
  } else {
    SetItemLabel(item, bridge);
    while (HTREEITEM child = tree.GetChildItem(item)) tree.DeleteItem(child);
  }
  Fill(node, item);
  UpdateChildren(bridge, item);
}

void CTesselTreeView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

void CTesselTreeView::OnUpdate(CView*, LPARAM hintCode, CObject* hintObject) {
  const CTesselHint* hint = HintOf(hintObject);
  TesselNode* node = hint ? hint->node : nullptr;
  TesselNode* top = GetTopNode();
  // Hints for nodes neither below nor above the top node belong to another tree. Hints without a
  // node pass on.
  if (node && top && !TesselNode::IsSelfOrAncestorIn(node, top) && !TesselNode::IsSelfOrAncestorIn(top, node)) return;
  // A hint for a node above the top node concerns this view only when it is the top node's
  // ancestor chain that changes (the instrument's replacement, the library's rebuild).
  const int code = static_cast<int>(hintCode & 0xFFFF);
  CTreeCtrl& tree = GetTreeCtrl();
  switch (code) {
    case 0: {
      // Redraw stays off until RunIdleUpdate turns it on again, so a path that switches it off has
      // to set kPendingRedraw.
      SetRedraw(false);
      DeleteAllItems();
      if (CTesselDoc* doc = Doc()) Fill(&doc->rootNode, TVI_ROOT);
      Kick(kPendingRedraw);
      break;
    }
    case 1: {
      // While a label is being edited the refill is skipped, as it could delete the item under the
      // edit control.
      if (!node || tree.GetEditControl()) break;
      if (node != top && !InSubtree(node)) break;
      HTREEITEM item = FindItem(node);
      CTesselUiBridge* bridge = BridgeOf(node);
      // The node may have become visible since the last fill, so its item is made now, under the
      // parent bridge's item or at the top level.
      if (!item && bridge && bridge->IsShownInTree() && !bridge->IsHidden()) {
        CTesselUiBridge* parentBridge = bridge->GetParentBridge();
        HTREEITEM parentItem = parentBridge ? FindItem(parentBridge->GetNode()) : nullptr;
        if (!parentItem) parentItem = TVI_ROOT;
        item = Insert(bridge, parentItem);
        UpdateChildren(parentBridge, parentItem);
      }
      // A node that still has no item causes the whole tree to be refilled.
      if (!item) item = TVI_ROOT;
      RefillItem(item);
      DelayUpdateFrameTitle(this);
      break;
    }
    case 2: {
      if (!node || !InSubtree(node)) break;
      CTesselUiBridge* bridge = BridgeOf(node);
      if (!bridge || !bridge->IsShownInTree() || bridge->IsHidden()) {
        Kick(kPendingRedraw);
        break;
      }
      CTesselUiBridge* parentBridge = bridge->GetParentBridge();
      HTREEITEM parentItem = parentBridge ? FindItem(parentBridge->GetNode()) : nullptr;
      if (!parentItem) parentItem = TVI_ROOT;
      SetRedraw(false);
      const HTREEITEM existing = FindItem(node);
      // GetParentItem reports null for a top-level item while parentItem holds TVI_ROOT, so the
      // root is translated before comparing. A match means the item is already in place and a
      // second one must not be added.
      if (existing && tree.GetParentItem(existing) == (parentItem == TVI_ROOT ? nullptr : parentItem)) {
        Kick(kPendingRedraw);
        break;
      }
      if (HTREEITEM item = Insert(bridge, parentItem)) {
        UpdateChildren(parentBridge, parentItem);
        UpdateChildren(bridge, item);
        const TesselNode* parent = node->GetParent();
        // Insert appended the item, so its place is corrected for parents with either of these
        // flags; under other parents it stays last.
        if (parent && (parent->GetFlags() & (0x400u | 0x800u))) RequestSort(parentItem);
      }
      Kick(kPendingRedraw);
      break;
    }
    case 3: {
      if (!node) break;
      HTREEITEM item = FindItem(node);
      if (item && BridgeOf(node)) {
        SetRedraw(false);
        // The resulting TVN_DELETEITEM removes the map entries of the item and its descendants.
        tree.DeleteItem(item);
        Kick(kPendingRedraw);
      }
      // Drops the cached pointer so that it does not outlive the node; GetTopNode searches again
      // on its next call.
      if (node == topNode_) topNode_ = nullptr;
      break;
    }
    case 4: {
      if (!node || !InSubtree(node)) break;
      SetItemLabel(FindItem(node), BridgeOf(node));
      break;
    }
    case 5: {
      const CommandUpdateHint* update = hint ? hint->update : nullptr;
      if (!node || !update) break;
      // Changes with these three tags leave the tree as it is.
      if (update->tag == HintTag("K8V1") || update->tag == HintTag("K8Z1") || update->tag == HintTag("K8L1"))
        break;
      if (update->kind == 2) {
        SetItemLabel(FindItem(node), BridgeOf(node));
        // Sorting starts at the parent, because it is the node's place among its siblings that may
        // have changed. A parent without an item gives null, which RequestSort takes as the whole
        // tree.
        RequestSort(node->GetParent() ? FindItem(node->GetParent()) : nullptr);
      } else if (update->kind == 0 || update->kind == 3 || update->kind == 6) {
        RequestSort(node->GetParent() ? FindItem(node->GetParent()) : nullptr);
      }
      break;
    }
    case 6: {
      SetRedraw(false);
      DeleteAllItems();
      Kick(kPendingRedraw);
      break;
    }
    case 9:
    case 13: {
      CTesselDoc* doc = Doc();
      if (!doc || !node || node != top) break;
      // Code 9 concerns the instrument and code 13 the library; a tree with a different top node
      // ignores them.
      const bool ours = code == 9 ? node == doc->rootNode.FindChildByKind(TesselNode::kKindInstrument)
                                  : node == doc->GetLibraryNode();
      if (!ours) break;
      // With the selection cleared first, deleting the items cannot move the caret to a neighbour
      // and report that as a new selection.
      tree.SelectItem(nullptr);
      SetRedraw(false);
      DeleteAllItems();
      Kick(kPendingRedraw);
      break;
    }
    case 14: {
      HTREEITEM item = node ? FindItem(node) : nullptr;
      RequestSort(item ? item : TVI_ROOT);
      break;
    }
    case 15: {
      HTREEITEM item = node ? FindItem(node) : nullptr;
      // Unlike code 1, a node without an item is ignored here and does not cause a full refill.
      if (!item) break;
      SetRedraw(false);
      RefillItem(item);
      Kick(kPendingRedraw);
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------- selection

void CTesselTreeView::SelectBridge(CTesselUiBridge* bridge) {
  CTreeCtrl& tree = GetTreeCtrl();
  HTREEITEM item = bridge ? FindItem(bridge->GetNode()) : nullptr;
  if (item) tree.EnsureVisible(item);
  // SelectItem comes back through OnSelChanged, which messages the frame; the comparison keeps a
  // repeated call for the same bridge from starting that again. A null or unlisted bridge clears
  // the selection.
  if (item != tree.GetSelectedItem()) tree.SelectItem(item);
  // The new selection replaces the caret remembered for a context menu, so closing the menu will
  // not bring the old one back.
  if (item) savedCaret_ = nullptr;
}

void CTesselTreeView::Populate(HTREEITEM item, TesselNode* node) {
  CTreeCtrl& tree = GetTreeCtrl();
  // An item that already has child items is taken as populated. Otherwise the node is asked to
  // make its children; items for new nodes are added by hint 2.
  if (!item || !node || tree.GetChildItem(item)) return;
  BusyCursorScope busy(500, m_hWnd);
  node->EnsurePopulated();
}

LRESULT CTesselTreeView::OnItemExpanding(NMTREEVIEWW* nm) {
  // The low byte holds the action and the higher bits are modifiers. Collapsing passes through
  // untouched, and returning 0 lets the control go ahead.
  if ((nm->action & 0xFF) != TVE_EXPAND) return 0;
  HTREEITEM item = nm->itemNew.hItem;
  TesselNode* node = NodeOfItem(item);
  CTesselUiBridge* bridge = BridgeOf(node);
  if (!bridge) return 0;
  SetRedraw(false);
  Populate(item, node);
  UpdateChildren(BridgeOf(node), item);
  // Redraw returns at once rather than at idle, so the opened branch is painted as part of the
  // user's click.
  SetRedraw(true);
  Invalidate();
  UpdateWindow();
  return 0;
}

void CTesselTreeView::OnSelChanged(NMTREEVIEWW* nm) {
  const bool nowSelected = (nm->itemNew.state & TVIS_SELECTED) != 0 || nm->itemNew.hItem != nullptr;
  const bool wasSelected = nm->itemOld.hItem && nm->itemOld.hItem == nm->itemNew.hItem;
  // settingFocus_ marks caret moves the view makes itself, which must not reach the frame.
  if (!nowSelected || wasSelected || settingFocus_) return;
  CTreeCtrl& tree = GetTreeCtrl();
  // A highlighted item means a drag or an open context menu, during which the frame's selection
  // stays put.
  if (tree.GetDropHilightItem()) return;
  HTREEITEM item = nm->itemNew.hItem;
  if (item) {
    // Opening an item for the first time populates it through OnItemExpanding. With the option
    // off, the node is populated directly and the item stays closed, but its child state is
    // brought up to date.
    if (ExpandTreeItemsWhenSelected(this)) {
      tree.Expand(item, TVE_EXPAND);
    } else {
      Populate(item, NodeOfItem(item));
      UpdateChildren(BridgeOf(NodeOfItem(item)), item);
    }
  }
  // The caret is read again because expanding or populating can have changed it.
  HTREEITEM caret = tree.GetSelectedItem();
  CTesselUiBridge* bridge = caret ? BridgeOf(NodeOfItem(caret)) : nullptr;
  if (CWnd* frame = FrameWindow(this)) frame->SendMessage(RWM_SELECT_BRIDGE, reinterpret_cast<WPARAM>(bridge), 0);
}

void CTesselTreeView::OnSetFocus(HWND) {
  settingFocus_ = true;
  CTesselUiBridge* current = CurrentBridge(this);
  // The control may have picked an item by itself on gaining focus. If the frame's current bridge
  // has no item in this tree, that choice is taken back, unreported thanks to settingFocus_.
  if (!current || !FindItem(current->GetNode())) GetTreeCtrl().SelectItem(nullptr);
  settingFocus_ = false;
}

// ---------------------------------------------------------------- renaming

LRESULT CTesselTreeView::OnBeginLabelEdit(NMTVDISPINFOW* di) {
  TesselNode* node = NodeOfItem(di->item.hItem);
  CTesselUiBridge* bridge = BridgeOf(node);
  // Returning 1 cancels the edit, so nodes without the rename flag and items without a bridge
  // refuse it however it was started.
  if (!bridge || !(node->GetFlags() & TesselNode::kRenamable)) return 1;
  CTreeCtrl& tree = GetTreeCtrl();
  HWND edit = tree.GetEditControl() ? tree.GetEditControl()->m_hWnd : nullptr;
  if (!edit) return 0;
  ::SendMessageW(edit, EM_LIMITTEXT, static_cast<WPARAM>(node->GetMaxNameLength()), 0);
  // The control makes a new edit window per edit, so a hook left from an earlier one is released
  // first. The edit then receives the node's own name, not the display form shown in the label.
  if (renameEdit_.m_hWnd) renameEdit_.UnsubclassWindow();
  renameEdit_.SubclassWindow(edit);
  renameEdit_.SetInvalidChars(node->GetForbiddenNameChars());
  ::SetWindowTextW(edit, node->GetName().c_str());
  ::SendMessageW(edit, EM_SETSEL, 0, -1);
  ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  return 0;
}

LRESULT CTesselTreeView::OnEndLabelEdit(NMTVDISPINFOW* di) {
  LRESULT result = 0;
  TesselNode* node = NodeOfItem(di->item.hItem);
  CTesselUiBridge* bridge = BridgeOf(node);
  // A null text means the user cancelled. The result then stays 0 and the old label is kept.
  if (di->item.pszText && bridge) {
    result = bridge->Rename(di->item.pszText) ? 1 : 0;
    // The label shows the display form of the new name.
    if (bridge == BridgeOf(node) && di->item.cchTextMax > 0) {
      // Returning nonzero makes the control take its label from pszText, so the display name is
      // written into that buffer. It is cut to fit: with cchTextMax 260, at most 259 characters
      // and the terminator.
      std::u16string shown;
      bridge->GetDisplayName(shown);
      const size_t n = std::min(shown.size(), static_cast<size_t>(di->item.cchTextMax - 1));
      std::copy_n(shown.begin(), n, di->item.pszText);
      di->item.pszText[n] = 0;
    }
    DelayUpdateFrameTitle(this);
  }
  // Runs for accepted, refused and cancelled edits alike, releasing the hook before the control
  // destroys its edit window.
  if (renameEdit_.m_hWnd) renameEdit_.UnsubclassWindow();
  return result;
}

void CTesselTreeView::OnRename() {
  CTreeCtrl& tree = GetTreeCtrl();
  HTREEITEM item = TargetItem();
  if (item) tree.EditLabel(item);
}

HTREEITEM CTesselTreeView::TargetItem() const {
  CTreeCtrl& tree = GetTreeCtrl();
  // The highlighted item, such as one just right-clicked, wins over the caret, so a menu command
  // acts on it without changing the selection.
  HTREEITEM item = tree.GetDropHilightItem();
  return item ? item : tree.GetSelectedItem();
}

void CTesselTreeView::OnEditLabel(CTesselUiBridge* bridge) {
  TesselNode* node = bridge ? bridge->GetNode() : nullptr;
  if (!node || !BridgeOf(node) || !node->GetParent()) return;
  CTreeCtrl& tree = GetTreeCtrl();
  HTREEITEM parentItem = FindItem(node->GetParent());
  HTREEITEM item = FindItem(node);
  // Both items must exist already, so a node whose parent has no item cannot be edited this way.
  if (!parentItem || !item) return;
  tree.Expand(parentItem, TVE_EXPAND);
  tree.EnsureVisible(item);
  tree.EditLabel(item);
}

// Relabels what lies below the item, not the item itself; calling it with TVI_ROOT covers the
// whole tree.
void CTesselTreeView::Relabel(HTREEITEM item) {
  CTreeCtrl& tree = GetTreeCtrl();
  for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child)) {
    SetItemLabel(child, BridgeOf(NodeOfItem(child)));
    Relabel(child);
  }
}

// ---------------------------------------------------------------- menus and commands

void CTesselTreeView::OnContextMenu(POINT screen) {
  CTreeCtrl& tree = GetTreeCtrl();
  HTREEITEM item = nullptr;
  // Both coordinates are -1 when the menu is opened from the keyboard; it then appears at the top
  // left corner of the caret item's label.
  if (screen.x == -1 && screen.y == -1) {
    item = tree.GetSelectedItem();
    if (!item) return;
    RECT r{};
    tree.GetItemRect(item, &r, TRUE);
    POINT corner{r.left, r.top};
    ClientToScreen(&corner);
    screen = corner;
  } else {
    POINT client = screen;
    ScreenToClient(&client);
    TVHITTESTINFO hit;
    hit.pt = client;
    item = tree.HitTest(&hit);
    if (!item) return;
    // A right click on another item highlights it instead of selecting it, so the editor keeps
    // showing the current object while the menu acts on this one.
    if (item != tree.GetSelectedItem()) {
      savedCaret_ = tree.GetSelectedItem();
      tree.SelectDropTarget(item);
    }
  }
  CTesselUiBridge* bridge = BridgeOf(NodeOfItem(item));
  if (HMENU menu = bridge ? bridge->CreateContextMenu(false) : nullptr) {
    CWnd* frame = FrameWindow(this);
    const HWND owner = frame ? frame->m_hWnd : m_hWnd;
    // TPM_RETURNCMD hands back the chosen id instead of posting it. The command is sent below
    // while the item is still highlighted, which is how OnCmdMsg and TargetItem find their target.
    const UINT chosen = static_cast<UINT>(
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, owner, nullptr));
    ::DestroyMenu(menu);
    if (frame) frame->UpdateWindow();
    if (chosen && ::IsWindow(owner)) ::SendMessageW(owner, WM_COMMAND, chosen, 0);
  }
  // The command may have destroyed this window, so nothing below may touch the tree before this
  // test.
  if (!::IsWindow(m_hWnd)) return;
  if (tree.GetDropHilightItem()) {
    tree.SelectDropTarget(nullptr);
    // The saved caret is null by now if its item was deleted or SelectBridge chose another item;
    // then nothing is restored. Otherwise the caret returns without being reported.
    if (savedCaret_) {
      settingFocus_ = true;
      tree.SelectItem(savedCaret_);
      settingFocus_ = false;
      savedCaret_ = nullptr;
    }
  }
}

BOOL CTesselTreeView::OnCmdMsg(UINT id, int code, void* extra) {
  CTreeCtrl& tree = GetTreeCtrl();
  if (m_hWnd) {
    // A highlighted item's bridge gets the first chance at a command. Without a highlight, the
    // four playback commands are offered to the editor view, so they work while the tree has the
    // focus.
    if (HTREEITEM drop = tree.GetDropHilightItem()) {
      if (CTesselUiBridge* bridge = BridgeOf(NodeOfItem(drop)); bridge && bridge->OnCmdMsg(id, code, extra)) return TRUE;
    } else if (id == kCmdStop || id == kCmdPlayFromStart || id == kCmdPlayFromCursor || id == kCmdPlayTransport) {
      if (CView* editor = EditorView(this); editor && editor != this && editor->OnCmdMsg(id, code, extra)) return TRUE;
    }
  }
  if (id == kCmdRename) {
    HTREEITEM item = m_hWnd ? TargetItem() : nullptr;
    TesselNode* node = NodeOfItem(item);
    if (code == CN_UPDATE_COMMAND_UI) {
      static_cast<CCmdUI*>(extra)->Enable(node && (node->GetFlags() & TesselNode::kRenamable));
      return TRUE;
    }
    if (code == CN_COMMAND) {
      // A CN_COMMAND with extra data asks who would handle the command; it is answered by naming
      // this view, without starting the rename.
      if (auto* probe = static_cast<CmdHandlerProbe*>(extra)) {
        probe->target = this;
        return TRUE;
      }
      OnRename();
      return TRUE;
    }
  }
  return CTreeView::OnCmdMsg(id, code, extra);
}

void CTesselTreeView::OnActivateView(BOOL activate, CView* activateView, CView* deactiveView) {
  // Losing activation ends a drag in progress over the tree, clearing its timer and highlight.
  if (!activate) OnDragLeave();
  CTreeView::OnActivateView(activate, activateView, deactiveView);
}

void CTesselTreeView::OnKeyDown(WPARAM key, LPARAM lParam) {
  CTreeCtrl& tree = GetTreeCtrl();
  CWnd* main = AfxGetMainWnd();
  switch (key) {
    case VK_BACK:
      if (main) main->SendMessage(WM_COMMAND, kCmdBack, 0);
      return;
    case VK_DELETE:
      if (main) main->SendMessage(WM_COMMAND, kCmdDelete, 0);
      return;
    case VK_LEFT: {
      HTREEITEM caret = tree.GetSelectedItem();
      if (!caret) return;
      // Left closes an open item first; on a closed one it moves to the parent.
      if (tree.GetItemState(caret, TVIS_EXPANDED) & TVIS_EXPANDED) {
        tree.Expand(caret, TVE_COLLAPSE);
      } else if (HTREEITEM parent = tree.GetParentItem(caret)) {
        tree.EnsureVisible(parent);
        tree.SelectItem(parent);
      }
      return;
    }
    case VK_RIGHT: {
      HTREEITEM caret = tree.GetSelectedItem();
      if (HTREEITEM child = caret ? tree.GetChildItem(caret) : nullptr) {
        // Making the child visible opens the caret item, so Right both expands and steps in. An
        // item without child items does nothing.
        tree.EnsureVisible(child);
        tree.SelectItem(child);
      }
      return;
    }
    default: DefWindowProc(WM_KEYDOWN, key, lParam);
  }
}

// ---------------------------------------------------------------- dragging

void CTesselTreeView::OnBeginDrag(NMTREEVIEWW* nm) {
  CTesselUiBridge* bridge = BridgeOf(NodeOfItem(nm->itemNew.hItem));
  if (!bridge) return;
  CTesselUiBridgeDataSource& source = TreeViewsDataSource();
  source.AddBridge(bridge);
  source.StartDrag();
}

DROPEFFECT CTesselTreeView::OnDragEnter(COleDataObject*, DWORD, POINT) {
  if (!dragTimer_) dragTimer_ = SetTimer(kDragTimerId, kDragTimerMs);
  // A position outside the client area makes the first timer tick count as movement, which starts
  // the hover count afresh.
  lastCursor_ = POINT{-1, -1};
  hoverTicks_ = 0;
  return DROPEFFECT_NONE;
}

DROPEFFECT CTesselTreeView::OnDragOver(COleDataObject* data, DWORD keyState, POINT point) {
  CTreeCtrl& tree = GetTreeCtrl();
  TVHITTESTINFO hit;
  hit.pt = point;
  HTREEITEM item = tree.HitTest(&hit);
  // The caret is remembered the first time the pointer is over another item, and later moves do
  // not overwrite it.
  if (item && item != tree.GetSelectedItem() && !savedCaret_) savedCaret_ = tree.GetSelectedItem();
  if (item != tree.GetDropHilightItem()) tree.SelectDropTarget(item);
  if (!item) return DROPEFFECT_NONE;
  CTesselUiBridge* bridge = BridgeOf(NodeOfItem(item));
  return bridge ? QueryDrop(keyState, bridge, data) : DROPEFFECT_NONE;
}

// Reached from leaving, dropping, deactivation and window destruction, so it has to bear being
// called with no drag active.
void CTesselTreeView::StopDrag() {
  if (dragTimer_) KillTimer(kDragTimerId);
  dragTimer_ = 0;
  if (m_hWnd && GetTreeCtrl().GetDropHilightItem()) GetTreeCtrl().SelectDropTarget(nullptr);
}

void CTesselTreeView::OnDragLeave() { StopDrag(); }

DROPEFFECT CTesselTreeView::OnDrop(COleDataObject* data, DROPEFFECT effect, DROPEFFECT allowed, POINT point) {
  CTreeCtrl& tree = GetTreeCtrl();
  TVHITTESTINFO hit;
  hit.pt = point;
  HTREEITEM item = tree.HitTest(&hit);
  CTesselUiBridge* bridge = item ? BridgeOf(NodeOfItem(item)) : nullptr;
  // The timer and highlight end before the drop runs, since OnSelChanged ignores selection changes
  // while an item is highlighted.
  StopDrag();
  return bridge && Drop(bridge, data, effect, allowed) ? effect : DROPEFFECT_NONE;
}

void CTesselTreeView::OnDragTimer() {
  CTreeCtrl& tree = GetTreeCtrl();
  POINT cursor;
  ::GetCursorPos(&cursor);
  ScreenToClient(&cursor);
  RECT client;
  GetClientRect(&client);
  const HTREEITEM firstBefore = tree.GetFirstVisibleItem();
  // In a client 300 high, a cursor above y 10 scrolls up and one below 290 scrolls down, including
  // positions outside the window.
  if (cursor.y < client.top + kEdgeBand) SendMessage(WM_VSCROLL, SB_LINEUP, 0);
  else if (cursor.y > client.bottom - kEdgeBand) SendMessage(WM_VSCROLL, SB_LINEDOWN, 0);
  // A tick that scrolled does not count as hovering, because another item now lies under the
  // cursor. At the end of the range nothing moves and the hover count goes on.
  if (tree.GetFirstVisibleItem() != firstBefore) return;
  if (cursor.x == lastCursor_.x && cursor.y == lastCursor_.y) {
    // The first tick at a position only records it, so the item opens on the eleventh tick there.
    // The count then restarts.
    if (++hoverTicks_ >= kHoverTicksToExpand) {
      hoverTicks_ = 0;
      TVHITTESTINFO hit;
      hit.pt = cursor;
      if (HTREEITEM item = tree.HitTest(&hit)) tree.Expand(item, TVE_EXPAND);
    }
  } else {
    lastCursor_ = cursor;
    hoverTicks_ = 0;
  }
}

// ---------------------------------------------------------------- painting

void CTesselTreeView::OnCustomDraw(NMTVCUSTOMDRAW* cd, LRESULT* result) {
  // Item stages are sent only if this first stage asks for them.
  if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
    *result = CDRF_NOTIFYITEMDRAW;
    return;
  }
  *result = CDRF_DODEFAULT;
  if (cd->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return;
  auto item = reinterpret_cast<HTREEITEM>(cd->nmcd.dwItemSpec);
  CTesselUiBridge* bridge = BridgeOf(reinterpret_cast<TesselNode*>(cd->nmcd.lItemlParam));
  HICON icon = bridge ? bridge->GetSmallIcon() : nullptr;
  if (!icon) return;
  RECT label{};
  if (!GetTreeCtrl().GetItemRect(item, &label, TRUE)) return;
  const int indent = static_cast<int>(SendMessage(TVM_GETINDENT));
  // The icon goes into the space left of the label, at most 20 pixels back: label at 60 with
  // indent 19 gives x 41, with indent 30 gives 40. In an 18 high row it sits 1 pixel down.
  const int x = label.left - std::min(indent, 20);
  const int y = label.top + (RectHeight(label) - 16) / 2;
  ::DrawIconEx(cd->nmcd.hdc, x, y, icon, 16, 16, 0, nullptr, DI_NORMAL);
}

// ---------------------------------------------------------------- messages

BOOL CTesselTreeView::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message != WM_NOTIFY) return CTreeView::OnChildNotify(message, wParam, lParam, result);
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  // Notifications from other windows are left to the base class.
  if (header->hwndFrom != m_hWnd) return CTreeView::OnChildNotify(message, wParam, lParam, result);
  *result = 0;
  switch (header->code) {
    case NM_CUSTOMDRAW: OnCustomDraw(reinterpret_cast<NMTVCUSTOMDRAW*>(lParam), result); return TRUE;
    case NM_RCLICK: {
      POINT p;
      ::GetCursorPos(&p);
      OnContextMenu(p);
      *result = 1;
      return TRUE;
    }
    case NM_DBLCLK:
      // Posted, not sent, so the control finishes its double-click handling before the editor view
      // is activated.
      if (CWnd* frame = FrameWindow(this)) frame->PostMessage(RWM_ACTIVATE_EDITOR_VIEW, 0, 0);
      return TRUE;
    case TVN_BEGINLABELEDITW: *result = OnBeginLabelEdit(reinterpret_cast<NMTVDISPINFOW*>(lParam)); return TRUE;
    case TVN_ENDLABELEDITW: *result = OnEndLabelEdit(reinterpret_cast<NMTVDISPINFOW*>(lParam)); return TRUE;
    case TVN_ITEMEXPANDINGW: *result = OnItemExpanding(reinterpret_cast<NMTREEVIEWW*>(lParam)); return TRUE;
    case TVN_BEGINDRAGW:
    case TVN_BEGINRDRAGW: OnBeginDrag(reinterpret_cast<NMTREEVIEWW*>(lParam)); return TRUE;
    case TVN_SELCHANGEDW: OnSelChanged(reinterpret_cast<NMTREEVIEWW*>(lParam)); return TRUE;
    case TVN_DELETEITEMW: {
      const auto* nm = reinterpret_cast<NMTREEVIEWW*>(lParam);
      // The node may already be destroyed, so the pointer serves as a map key and is not followed.
      const auto* node = reinterpret_cast<const TesselNode*>(nm->itemOld.lParam);
      // The entry is erased only if it still names this item; Insert may have mapped the node to a
      // newer one.
      if (auto it = items_.find(node); it != items_.end() && it->second == nm->itemOld.hItem) items_.erase(it);
      if (savedCaret_ == nm->itemOld.hItem) savedCaret_ = nullptr;
      // A sort waiting on the deleted item widens to the whole tree instead of keeping a dead
      // handle.
      if (pendingSortItem_ == nm->itemOld.hItem) pendingSortItem_ = TVI_ROOT;
      return TRUE;
    }
    case TVN_GETINFOTIPW: {
      auto* tip = reinterpret_cast<NMTVGETINFOTIPW*>(lParam);
      CTesselUiBridge* bridge = BridgeOf(reinterpret_cast<TesselNode*>(tip->lParam));
      if (bridge && tip->pszText && tip->cchTextMax > 0) {
        std::u16string text;
        bridge->GetDisplayName(text);
        const size_t n = std::min(text.size(), static_cast<size_t>(tip->cchTextMax - 1));
        std::copy_n(text.begin(), n, tip->pszText);
        tip->pszText[n] = 0;
      }
      return TRUE;
    }
    default: return CTreeView::OnChildNotify(message, wParam, lParam, result);
  }
}

LRESULT CTesselTreeView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const LRESULT r = CTreeView::WindowProc(message, wParam, lParam);
      if (r == -1) return r;
      // One blank image: the items keep their icon space, the bridges' icons are drawn into it.
      images_ = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
      if (images_) {
        HDC screen = ::GetDC(nullptr);
        HBITMAP blank = ::CreateCompatibleBitmap(screen, 16, 16);
        ::ReleaseDC(nullptr, screen);
        // Black is the mask colour, so black pixels of the blank image are transparent and do not
        // cover the icon drawn by OnCustomDraw.
        ImageList_AddMasked(images_, blank, RGB(0, 0, 0));
        ::DeleteObject(blank);
        SendMessage(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images_));
      }
      dropTarget_.Register(this);
      DragAcceptFiles(m_hWnd, TRUE);
      return r;
    }
    case WM_DESTROY:
      // The timer is stopped while the window still exists; the base class then handles the
      // message.
      StopDrag();
      dropTarget_.Revoke();
      break;
    case WM_DROPFILES: {
      // Files another program dropped: to the bridge of the item under the point.
      auto drop = reinterpret_cast<HDROP>(wParam);
      POINT point{};
      DragQueryPoint(drop, &point);
      TVHITTESTINFO hit;
      hit.pt = point;
      HTREEITEM item = GetTreeCtrl().HitTest(&hit);
      DropFilesFromMessage(item ? BridgeOf(NodeOfItem(item)) : nullptr, drop);
      return 0;
    }
    case WM_KEYDOWN: OnKeyDown(wParam, lParam); return 0;
    case WM_MOUSEACTIVATE:
      // A click during a label edit does not activate the window, so the edit is not disturbed by
      // a change of activation.
      if (GetTreeCtrl().GetEditControl()) return MA_NOACTIVATE;
      break;
    case WM_TIMER:
      if (wParam == kDragTimerId) {
        OnDragTimer();
        return 0;
      }
      break;
    case WM_SETFOCUS: {
      // The control may select an item of its own on gaining focus; the flag keeps that from
      // reaching the frame, and OnSetFocus then corrects it.
      settingFocus_ = true;
      const LRESULT r = CTreeView::WindowProc(message, wParam, lParam);
      settingFocus_ = false;
      OnSetFocus(reinterpret_cast<HWND>(wParam));
      return r;
    }
    case WM_CONTEXTMENU: OnContextMenu(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}); return 0;
    default: break;
  }
  // The second test keeps a message id equal to kTesselNoMessage from matching; the branches below
  // repeat it for the same reason.
  if (message == RWM_IDLE_UPDATE && message != kTesselNoMessage) {
    RunIdleUpdate();
    return 0;
  }
  if (message == RWM_EDIT_LABEL && message != kTesselNoMessage) {
    OnEditLabel(reinterpret_cast<CTesselUiBridge*>(lParam));
    return 0;
  }
  if (message == RWM_EXPAND_NODE && message != kTesselNoMessage) {
    if (HTREEITEM item = FindItem(reinterpret_cast<TesselNode*>(wParam))) GetTreeCtrl().Expand(item, TVE_EXPAND);
    return 0;
  }
  if (message == RWM_OBJECT_NUMBERS_CHANGED && message != kTesselNoMessage) {
    Relabel(TVI_ROOT);
    return 0;
  }
  if (message == RWM_GET_SELECTED_BRIDGES && message != kTesselNoMessage) {
    auto* out = reinterpret_cast<std::vector<CTesselUiBridge*>*>(wParam);
    if (!out) return 0;
    out->clear();
    // At most one bridge is returned. The list was cleared first, so without a target the caller
    // gets an empty one, and 1 still says the request was answered.
    if (CTesselUiBridge* bridge = BridgeOf(NodeOfItem(TargetItem()))) out->push_back(bridge);
    return 1;
  }
  return CTreeView::WindowProc(message, wParam, lParam);
}
