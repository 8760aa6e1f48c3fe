// The right-pane list view: binding to a bridge, update hints, idle work, commands and drops.
#include "browser/TesselListView.h"

#include <algorithm>

#include "browser/TesselBrowserStrings.h"
#include "browser/TesselDragDrop.h"
#include "browser/TesselUiBridge.h"
#include "browser/ViewSupport.h"
#include "controls/RegisteredMessages.h"
#include "controls/RvxMsgBox.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNode.h"
#include "platform/window/AfxApp.h"
#include "platform/window/AfxFrame.h"

using namespace browser_views;

namespace {

// Keeps the rows of a list in step with the node tree and turns clicks, keys and drags into
// commands. Hints reach OnUpdate, which changes single rows at once and leaves heavier work as
// bits in pending_ through Kick. RWM_IDLE_UPDATE later brings control to RunIdleUpdate, which
// clears those bits and does the work once for all the hints gathered. A command goes to the
// bridge of a single selected row first, then to this view, then to the base class.
constexpr UINT kCmdBack = 32782;
constexpr UINT kCmdRename = 32786;
constexpr UINT kCmdDelete = 32789;
constexpr UINT kCmdOpen = 32792;
constexpr UINT kCmdSelectAll = 32827;
constexpr UINT kMessageObjectGone = 163;

}  // namespace

CTesselListView::CTesselListView() = default;

CTesselListView::~CTesselListView() = default;

// The pointer held by the list only supplies the node. The result is looked up again through
// FindBridge, so it can be null while the list still has a bridge attached.
CTesselUiBridge* CTesselListView::ListedBridge() const {
  CTesselUiBridge* bridge = const_cast<CTesselListView*>(this)->List().GetBridge();
  return bridge ? FindBridge(this, bridge->GetNode()) : nullptr;
}

void CTesselListView::AttachBridge(CTesselUiBridge* bridge) { List().AttachBridge(bridge); }

// Bits only add up here, so several hints before the next idle update cost one sort or one refill.
void CTesselListView::Kick(int bits) {
  pending_ |= bits;
  KickIdle();
}

void CTesselListView::RunIdleUpdate() {
  CTesselListCtrl& list = List();
  // Refill sorts the new rows itself, so it takes the other two bits with it: with pending_ at 7
  // only Refill runs, with 3 the rows are sorted and then redrawn.
  if (pending_ & kPendingRefill) {
    pending_ &= ~(kPendingRefill | kPendingSort | kPendingRedraw);
    list.Refill();
  }
  if (pending_ & kPendingSort) {
    // The bit is cleared before the work, so a Kick made while sorting is kept and not wiped out
    // afterwards.
    pending_ &= ~kPendingSort;
    list.Resort();
    // Sorting can carry the selected row out of sight, so the first selected row is scrolled back
    // into view.
    const int first = FirstSelected();
    if (first >= 0) list.EnsureVisible(first, FALSE);
  }
  // Drawing comes back last, after the sort, and ends the WM_SETREDRAW FALSE that hint 2 sent.
  if (pending_ & kPendingRedraw) {
    pending_ &= ~kPendingRedraw;
    SendMessage(WM_SETREDRAW, TRUE);
    Invalidate();
  }
}

int CTesselListView::SelectedCount() const { return const_cast<CTesselListView*>(this)->List().GetSelectedCount(); }

int CTesselListView::FirstSelected() const {
  return const_cast<CTesselListView*>(this)->List().GetNextItem(-1, LVNI_SELECTED);
}

// The name in column 0 comes from the node, the other columns from its bridge. Without a bridge
// only the name is refreshed.
void CTesselListView::RefreshRow(int row, TesselNode* node) {
  CTesselListCtrl& list = List();
  list.SetItemText(row, 0, node->GetName().c_str());
  if (CTesselUiBridge* bridge = FindBridge(this, node)) bridge->FillListRow(&list, row);
}

// Hint 0 is the full refill, so the first fill takes the same path as later ones.
void CTesselListView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

void CTesselListView::OnUpdate(CView*, LPARAM hintCode, CObject* hintObject) {
  // A missing or foreign hint object gives a null node, and the cases that need a node then change
  // no row.
  const auto* hint = dynamic_cast<const CTesselHint*>(hintObject);
  TesselNode* node = hint ? hint->node : nullptr;
  CTesselUiBridge* listed = ListedBridge();
  TesselNode* folder = listed ? listed->GetNode() : nullptr;
  CTesselListCtrl& list = List();
  switch (static_cast<int>(hintCode & 0xFFFF)) {
    case 0: list.Refill(); break;
    case 1:
      if (node && folder && TesselNode::IsSelfOrAncestorIn(folder, node)) list.Refill();
      break;
    case 2: {
      // Only direct children of the listed folder get a row, and a node that already has one is
      // not added twice.
      if (!node || !folder || node->GetParent() != folder || list.FindNodeRow(node) >= 0) break;
      // Both ways out below queue kPendingRedraw, which turns drawing on again. Leaving without it
      // would keep the list frozen.
      SendMessage(WM_SETREDRAW, FALSE);
      if (!listed->AddListRow(node, &list, list.GetItemCount(), false)) {
        Kick(kPendingRedraw);
        break;
      }
      const int row = list.FindNodeRow(node);
      if (row >= 0) {
        // A waiting sort is taken as a sign of a batch in progress. If three nodes arrive before
        // the next idle update, the first replaces the old selection and the other two join it.
        if (pending_ & kPendingSort) {
          list.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
        } else {
          for (int i = FirstSelected(); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED))
            list.SetItemState(i, 0, LVIS_SELECTED | LVIS_FOCUSED);
          list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        }
      }
      Kick(kPendingRedraw | kPendingSort);
      break;
    }
    // Removing a row leaves the others in order, so no sort is queued.
    case 3:
      if (node && folder && node->GetParent() == folder) {
        const int row = list.FindNodeRow(node);
        if (row >= 0) list.DeleteItem(row);
      }
      break;
    case 4:
      if (node && folder && node->GetParent() == folder) {
        const int row = list.FindNodeRow(node);
        if (row >= 0) {
          // The texts change at once, but the sort waits for idle time because the new name may
          // belong in another place.
          RefreshRow(row, node);
          Kick(kPendingSort);
        }
      }
      break;
    case 5: {
      const CommandUpdateHint* update = hint ? hint->update : nullptr;
      if (!update) break;
      // Kinds 0 and 6 only reorder the rows. Kinds 2, 3 and 5 also read the texts of the affected
      // row again, and still sort when that row is not found.
      if (update->kind == 0 || update->kind == 6) {
        Kick(kPendingSort);
      } else if (update->kind == 2 || update->kind == 3 || update->kind == 5) {
        const int row = node ? list.FindNodeRow(node) : -1;
        if (row >= 0) RefreshRow(row, node);
        Kick(kPendingSort);
      }
      break;
    }
    case 6: AttachBridge(nullptr); break;
    case 9:
    case 13:
      // The subtree holding the listed folder is about to go: let go of its rows and bridge.
      if (node && ((node->GetFlags() & TesselNode::kInstrumentMemory) ||
                   (folder && TesselNode::IsSelfOrAncestorIn(folder, node)))) {
        // A node flagged kInstrumentMemory empties the list even if the listed folder lies outside
        // it. The bridge is detached first, while the columns whose widths it keeps are still
        // there.
        AttachBridge(nullptr);
        list.DeleteAllItems();
      }
      break;
    case 14: Kick(kPendingSort); break;
    // A library node queues a refill whichever folder is listed.
    case 15:
      if (node && (node->GetFlags() & TesselNode::kLibrary)) Kick(kPendingRefill);
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- commands

bool CTesselListView::CanRename() const {
  // The single selected row must also hold the focus, since the two can be on different rows. The
  // node itself must then carry kRenamable.
  CTesselListCtrl& list = const_cast<CTesselListView*>(this)->List();
  if (SelectedCount() != 1) return false;
  const int row = FirstSelected();
  if (row < 0 || !(list.GetItemState(row, LVIS_FOCUSED) & LVIS_FOCUSED)) return false;
  TesselNode* node = list.GetRowNode(row);
  return node && (node->GetFlags() & TesselNode::kRenamable);
}

void CTesselListView::Open() {
  const int row = FirstSelected();
  CTesselUiBridge* bridge = row >= 0 ? List().GetRowBridge(row) : nullptr;
  if (CWnd* frame = FrameWindow(this); frame && bridge)
    frame->SendMessage(RWM_SELECT_BRIDGE, reinterpret_cast<WPARAM>(bridge), 0);
}

BOOL CTesselListView::OnCmdMsg(UINT id, int code, void* extra) {
  if (m_hWnd && SelectedCount() == 1) {
    if (CTesselUiBridge* bridge = List().GetRowBridge(FirstSelected()); bridge && bridge->OnCmdMsg(id, code, extra))
      return TRUE;
  }
  // Serves three kinds of call with one entry: a state update enables or disables the item, a
  // command with a probe only records this view as the handler, and a plain command runs. The
  // enabled value is not looked at when running.
  auto handle = [&](bool enabled, auto run) -> BOOL {
    if (code == CN_UPDATE_COMMAND_UI) {
      static_cast<CCmdUI*>(extra)->Enable(enabled);
      return TRUE;
    }
    if (code != CN_COMMAND) return FALSE;
    if (auto* probe = static_cast<CmdHandlerProbe*>(extra)) {
      probe->target = this;
      return TRUE;
    }
    run();
    return TRUE;
  };
  if (m_hWnd) {
    if (id == kCmdOpen) {
      const int row = FirstSelected();
      CTesselUiBridge* bridge = row >= 0 ? List().GetRowBridge(row) : nullptr;
      return handle(bridge && bridge->GetListViewClass(), [this] { Open(); });
    }
    if (id == kCmdRename) {
      return handle(CanRename(), [this] {
        // Checked again because handle runs the action without regard to the enabled state.
        if (CanRename()) List().EditLabel(FirstSelected());
      });
    }
    // Only the command itself is taken here; a state update for this id goes on to the base class.
    if (id == kCmdSelectAll && code == CN_COMMAND) {
      return handle(true, [this] {
        CTesselListCtrl& list = List();
        for (int i = 0, n = list.GetItemCount(); i < n; ++i) list.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
        if (list.GetItemCount() > 0) list.SetItemState(0, LVIS_FOCUSED, LVIS_FOCUSED);
      });
    }
  }
  return CTesselListCtrlView::OnCmdMsg(id, code, extra);
}

void CTesselListView::OnDoubleClick() {
  CTesselListCtrl& list = List();
  POINT p;
  ::GetCursorPos(&p);
  // The notification's own point is not passed in, so the cursor position is used and turned into
  // client coordinates for the hit test.
  ScreenToClient(&p);
  LVHITTESTINFO hit;
  hit.pt = p;
  const int row = list.HitTest(&hit);
  if (row < 0) return;
  TesselNode* node = list.GetRowNode(row);
  // The row has outlived its object: it is removed before the message is shown, and nothing is
  // opened.
  if (!node) {
    list.DeleteItem(row);
    std::u16string text;
    LoadMessageText(TesselBrowserModule(), kMessageObjectGone, text);
    RvxMsgBox(text, 0, kIconWarning, {kButtonOk | kButtonDefault});
    return;
  }
  CTesselUiBridge* bridge = FindBridge(this, node);
  if (CWnd* frame = FrameWindow(this); frame && bridge)
    frame->SendMessage(RWM_SELECT_BRIDGE, reinterpret_cast<WPARAM>(bridge), 0);
}

void CTesselListView::OnBeginDrag() {
  CTesselListCtrl& list = List();
  CTesselUiBridgeDataSource& source = ListViewsDataSource();
  bool any = false;
  // Rows without a bridge are left out, and no drag starts if that leaves nothing.
  for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED)) {
    if (CTesselUiBridge* bridge = list.GetRowBridge(i)) {
      source.AddBridge(bridge);
      any = true;
    }
  }
  if (any) source.StartDrag();
}

void CTesselListView::SelectNodes(const std::vector<TesselNode*>* nodes) {
  if (!nodes) return;
  CTesselListCtrl& list = List();
  // Matches are added to the current selection, which is not cleared first. The focus ends on the
  // last match, as a list view has one focused item.
  for (int i = 0, n = list.GetItemCount(); i < n; ++i) {
    TesselNode* node = list.GetRowNode(i);
    if (node && std::find(nodes->begin(), nodes->end(), node) != nodes->end())
      list.SetItemState(i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
}

// ---------------------------------------------------------------- messages

bool CTesselListView::ViewNotify(NMHDR* h, LRESULT* result) {
  switch (h->code) {
    case NM_DBLCLK: OnDoubleClick(); *result = 0; return true;
    case NM_RETURN:
      // Going through OnCmdMsg gives the row's bridge the first chance to handle the command,
      // which a direct call to Open would skip.
      if (SelectedCount() == 1) OnCmdMsg(kCmdOpen, CN_COMMAND, nullptr);
      *result = 0;
      return true;
    case LVN_BEGINDRAG:
    case LVN_BEGINRDRAG: OnBeginDrag(); *result = 0; return true;
    default: return false;
  }
}

bool CTesselListView::ViewMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_KEYDOWN:
      if (wParam == VK_BACK || wParam == VK_DELETE) {
        // Both keys become commands of the main window, so they follow the same route as its menu
        // items.
        if (CWnd* main = AfxGetMainWnd()) main->SendMessage(WM_COMMAND, wParam == VK_BACK ? kCmdBack : kCmdDelete, 0);
        *result = 0;
        return true;
      }
      return false;
    case WM_CONTEXTMENU: {
      CWnd* frame = FrameWindow(this);
      // The view is made active before the menu opens, so that the frame routes the chosen command
      // to it.
      if (auto* f = dynamic_cast<CFrameWnd*>(frame)) f->SetActiveView(this);
      List().ShowContextMenu(frame, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, false);
      *result = 0;
      return true;
    }
    default: break;
  }
  // This value is turned away before the comparisons below, so none of them can match it.
  if (message == kTesselNoMessage) return false;
  if (message == RWM_ATTACH_BRIDGE) {
    AttachBridge(reinterpret_cast<CTesselUiBridge*>(wParam));
    *result = 0;
    return true;
  }
  if (message == RWM_IDLE_UPDATE) {
    RunIdleUpdate();
    *result = 0;
    return true;
  }
  if (message == RWM_EDIT_LABEL) {
    // Here the bridge travels in lParam; the other messages below and above carry their pointer in
    // wParam.
    auto* bridge = reinterpret_cast<CTesselUiBridge*>(lParam);
    const int row = bridge ? List().FindNodeRow(bridge->GetNode()) : -1;
    if (row >= 0) {
      List().EnsureVisible(row, FALSE);
      List().EditLabel(row);
    }
    *result = 0;
    return true;
  }
  if (message == RWM_GET_SELECTED_BRIDGES) {
    auto* out = reinterpret_cast<std::vector<CTesselUiBridge*>*>(wParam);
    if (out) {
      // The caller owns the vector. Old entries are dropped first, and the answer is 1 even when
      // nothing is selected.
      out->clear();
      CTesselListCtrl& list = List();
      for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED))
        if (CTesselUiBridge* bridge = list.GetRowBridge(i)) out->push_back(bridge);
    }
    *result = 1;
    return true;
  }
  if (message == RWM_SELECT_ITEMS) {
    SelectNodes(reinterpret_cast<const std::vector<TesselNode*>*>(wParam));
    *result = 0;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- dropping

CTesselUiBridge* CTesselListView::DropTargetAt(POINT point, int* row) {
  CTesselListCtrl& list = List();
  LVHITTESTINFO hit;
  hit.pt = point;
  *row = list.HitTest(&hit);
  // Empty space stands for the listed folder. A row that has no bridge gives null instead and does
  // not fall back on the folder.
  if (*row < 0) return ListedBridge();
  return list.GetRowBridge(*row);
}
