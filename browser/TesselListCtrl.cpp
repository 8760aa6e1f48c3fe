// The bridge-driven list control and the view that hosts it.
#include "browser/TesselListCtrl.h"

#include <algorithm>

#include "browser/TesselBrowserStrings.h"
#include "browser/TesselUiBridge.h"
#include "browser/ViewSupport.h"
#include "controls/BusyCursor.h"
#include "controls/KitHelpers.h"
#include "controls/RegisteredMessages.h"
#include "hub/TesselNode.h"
#include "platform/window/Controls.h"
#include "platform/window/Menus.h"

using namespace browser_views;

namespace {

// Runs a list whose rows stand for nodes and whose columns, texts, menus and edits come from
// bridges. Each row carries its node pointer as item data, and the bridge is looked up from it at
// each use, so a row without a bridge is simply passed over. The control works either on a window
// of its own or on the window of a hosting view, which forwards messages and notifications to the
// same two handlers. To show a folder, AttachBridge sets up the columns with redrawing off, then
// Refill adds and sorts the rows and turns redrawing on.
constexpr int kMenuListSpace = 166;
constexpr int kMenuFileDialog = 170;
constexpr UINT kEditorId = 0x7142;

int Width(const RECT& r) { return r.right - r.left; }

}  // namespace

CTesselListCtrl::CTesselListCtrl() = default;

CTesselListCtrl::~CTesselListCtrl() {
  if (large_) ImageList_Destroy(large_);
  if (small_) ImageList_Destroy(small_);
}

void CTesselListCtrl::AttachToWindow(HWND window, CWnd* host) {
  m_hWnd = window;
  host_ = host;
  if (!window) return;
  // The view type is a number within LVS_TYPEMASK, not separate bits, so the old one is cleared
  // first: LVS_REPORT (1) added to LVS_SMALLICON (2) would give 3, which is LVS_LIST.
  const DWORD add = LVS_REPORT | LVS_SHOWSELALWAYS | LVS_AUTOARRANGE | LVS_EDITLABELS;
  ::SetWindowLongW(window, GWL_STYLE, static_cast<LONG>((GetStyle() & ~LVS_TYPEMASK) | add));
  SetExtendedStyle(GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
  if (const HWND header = GetHeaderCtrl(); header && !header_.m_hWnd) header_.SubclassWindow(header);
  // No image is added to these lists here. Their 32 and 16 pixel sizes make the control keep room
  // for the icons, which OnCustomDraw paints itself.
  if (!large_) large_ = ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, 1, 1);
  if (!small_) small_ = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
  SetImageList(large_, LVSIL_NORMAL);
  SetImageList(small_, LVSIL_SMALL);
}

// Lets go of the window without destroying it. The child windows may already be gone when this
// runs, hence the IsWindow checks, and a second call finds only nulls, as when the view's
// destructor follows WM_NCDESTROY.
void CTesselListCtrl::ReleaseWindow() {
  if (header_.m_hWnd && ::IsWindow(header_.m_hWnd)) header_.UnsubclassWindow();
  header_.m_hWnd = nullptr;
  if (renameEdit_.m_hWnd && ::IsWindow(renameEdit_.m_hWnd)) renameEdit_.UnsubclassWindow();
  renameEdit_.m_hWnd = nullptr;
  m_hWnd = nullptr;
  host_ = nullptr;
}

// With a host, the window procedure belongs to the host object, so the default handling must go
// through it. Its DefWindowProc is called and not its WindowProc, which would lead straight back
// into HandleMessage.
LRESULT CTesselListCtrl::Default(UINT message, WPARAM wParam, LPARAM lParam) {
  return host_ ? host_->DefWindowProc(message, wParam, lParam) : DefWindowProc(message, wParam, lParam);
}

CTesselUiBridge* CTesselListCtrl::BridgeOf(const TesselNode* node) const {
  return node && m_hWnd ? FindBridge(this, node) : nullptr;
}

TesselNode* CTesselListCtrl::GetRowNode(int row) const {
  if (row < 0 || row >= GetItemCount()) return nullptr;
  LVITEMW item;
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (!GetItem(&item)) return nullptr;
  return reinterpret_cast<TesselNode*>(item.lParam);
}

CTesselUiBridge* CTesselListCtrl::GetRowBridge(int row) const { return BridgeOf(GetRowNode(row)); }

int CTesselListCtrl::FindNodeRow(const TesselNode* node) const {
  if (!node) return -1;
  LVFINDINFOW find;
  find.flags = LVFI_PARAM;
  find.lParam = reinterpret_cast<LPARAM>(node);
  return FindItem(&find, -1);
}

// ---------------------------------------------------------------- bridges and rows

void CTesselListCtrl::StoreColumnWidths() {
  if (!bridge_ || !m_hWnd || !header_.m_hWnd) return;
  const int columns = static_cast<int>(header_.SendMessage(HDM_GETITEMCOUNT));
  for (int i = 0; i < columns && i < kRememberedColumns; ++i) bridge_->columnWidths[i] = GetColumnWidth(i);
}

void CTesselListCtrl::AttachBridge(CTesselUiBridge* bridge) {
  // The old bridge's widths have to be read before its columns are deleted below.
  if (bridge_) StoreColumnWidths();
  bridge_ = bridge;
  if (!bridge || !m_hWnd) return;
  // Redrawing is still off when this method returns; Refill turns it on again once the rows are in
  // place.
  SendMessage(WM_SETREDRAW, FALSE);
  while (DeleteColumn(0)) {
  }
  SetView(static_cast<DWORD>(bridge->listStyle) & LVS_TYPEMASK);
  const int columns = bridge->InsertListColumns(this);
  for (int i = 0; i < columns && i < kRememberedColumns; ++i) {
    const int width = bridge->columnWidths[i];
    // Widths at or below the minimum count as not remembered, and the column keeps the width
    // InsertListColumns gave it.
    if (width > kMinimumRememberedWidth) SetColumnWidth(i, width);
  }
  header_.SetSortColumn(bridge->sortColumn, bridge->sortAscending);
}

void CTesselListCtrl::Refill() {
  // Goes on only when looking up the bridge's node gives back this same bridge; OnColumnClick
  // applies the same test.
  if (!bridge_ || BridgeOf(bridge_->GetNode()) != bridge_) return;
  BusyCursorScope busy(500, m_hWnd);
  SendMessage(WM_SETREDRAW, FALSE);
  bridge_->FillListView(this);
  Resort();
  SendMessage(WM_SETREDRAW, TRUE);
  Invalidate();
}

// Sorts by the column and direction the header holds, which AttachBridge took from the bridge. A
// column of -1 means unsorted, and a column without a comparison leaves the rows in their order.
// The comparison receives the node pointers of two rows, and 1 or 0 for ascending.
void CTesselListCtrl::Resort() {
  if (!bridge_ || !bridge_->GetNode() || bridge_->GetNode()->GetChildCount() < 2) return;
  const int column = header_.SortColumn();
  if (column == -1) return;
  const bool ascending = header_.Ascending();
  PFNLVCOMPARE compare = bridge_->GetColumnCompareFunc(column);
  header_.SetSortColumn(column, ascending);
  if (compare) SortItems(compare, ascending ? 1 : 0);
}

void CTesselListCtrl::OnColumnClick(int column) {
  if (!bridge_ || BridgeOf(bridge_->GetNode()) != bridge_) return;
  // A new column starts ascending and a repeated click flips it: with column 2 ascending, clicking
  // 2 gives descending, clicking 2 again ascending, and clicking 1 sorts column 1 ascending.
  const bool ascending = column != header_.SortColumn() || !header_.Ascending();
  PFNLVCOMPARE compare = bridge_->GetColumnCompareFunc(column);
  header_.SetSortColumn(column, ascending);
  if (compare) SortItems(compare, ascending ? 1 : 0);
  bridge_->sortColumn = column;
  bridge_->sortAscending = ascending;
}

// ---------------------------------------------------------------- editing

LRESULT CTesselListCtrl::OnBeginLabelEdit(NMLVDISPINFOW* di) {
  TesselNode* node = GetRowNode(di->item.iItem);
  // Returning 1 tells the list control to cancel the edit; 0 lets it go on.
  if (!BridgeOf(node) || !(node->GetFlags() & TesselNode::kRenamable)) return 1;
  if (CWnd* edit = GetEditControl()) {
    edit->SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(node->GetMaxNameLength()));
    // One window object can subclass only one window at a time, so a former edit control is
    // released first.
    if (renameEdit_.m_hWnd) renameEdit_.UnsubclassWindow();
    renameEdit_.SubclassWindow(edit->m_hWnd);
    renameEdit_.SetInvalidChars(node->GetForbiddenNameChars());
  }
  return 0;
}

// Takes the end of both kinds of edit: column 0 is the list's own label edit, other columns the
// in-place cell editor. A null text means the edit was cancelled, so nothing is applied and the
// result stays 0.
LRESULT CTesselListCtrl::OnEndLabelEdit(NMLVDISPINFOW* di) {
  LRESULT result = 0;
  const int column = di->item.iSubItem;
  if (column != 0) columnEditor_ = nullptr;
  CTesselUiBridge* bridge = GetRowBridge(di->item.iItem);
  if (di->item.pszText && bridge) {
    if (column != 0) {
      result = bridge->ApplyColumnEdit(column, di->item.pszText) ? 1 : 0;
      if (result) Resort();
    } else {
      result = bridge->Rename(di->item.pszText) ? 1 : 0;
      // The row shows the node's name as the bridge set it.
      TesselNode* node = GetRowNode(di->item.iItem);
      if (result && node && di->item.cchTextMax > 0) {
        const std::u16string& name = node->GetName();
        // One place is kept for the closing 0: a buffer of 260 takes at most 259 characters of the
        // name. The control takes its new label from this buffer when the result is 1.
        const size_t n = std::min(name.size(), static_cast<size_t>(di->item.cchTextMax - 1));
        std::copy_n(name.begin(), n, di->item.pszText);
        di->item.pszText[n] = 0;
      }
    }
  }
  if (renameEdit_.m_hWnd) renameEdit_.UnsubclassWindow();
  return result;
}

bool CTesselListCtrl::CellFromPoint(POINT client, int* row, int* column) const {
  if ((GetStyle() & LVS_TYPEMASK) != LVS_REPORT || !header_.m_hWnd) return false;
  const int count = GetItemCount();
  const int top = GetTopIndex();
  // One row more than fits on the page, so a partly visible last row can be hit too.
  const int last = std::min(count, top + GetCountPerPage() + 1);
  for (int r = top; r < last; ++r) {
    // The row: its top and bottom, from its left edge across all its columns.
    RECT bounds{};
    if (!GetItemRect(r, &bounds, LVIR_BOUNDS) || client.y < bounds.top || client.y >= bounds.bottom) continue;
    const int columns = static_cast<int>(header_.SendMessage(HDM_GETITEMCOUNT));
    // The row's left edge is negative when the list is scrolled sideways. With the edge at -20 and
    // widths of 100 and 50, column 0 covers -20 to 79 and column 1 covers 80 to 129, so x = 90 is
    // in column 1.
    int x = bounds.left;
    for (int c = 0; c < columns; ++c) {
      const int w = GetColumnWidth(c);
      if (client.x >= x && client.x < x + w) {
        *row = r;
        *column = c;
        return true;
      }
      x += w;
    }
    // The point is in this row but beyond its last column, so no other row can match.
    return false;
  }
  return false;
}

void CTesselListCtrl::OnButtonUp(POINT client) {
  if (!pressed_) return;
  pressed_ = false;
  // A click: the pointer came up within the drag distance of where it went down.
  const int dx = ::GetSystemMetrics(SM_CXDRAG);
  const int dy = ::GetSystemMetrics(SM_CYDRAG);
  // With a drag width of 4 the pointer may have moved up to 3 pixels (4 / 2 + 1) and still count
  // as a click.
  if (std::abs(client.x - pressPoint_.x) > dx / 2 + 1 || std::abs(client.y - pressPoint_.y) > dy / 2 + 1) return;
  int row = -1;
  int column = -1;
  // The cell is the one under the press, not the release. Column 0 is left to the list's own label
  // editing.
  if (!CellFromPoint(pressPoint_, &row, &column) || column == 0) return;
  CTesselUiBridge* bridge = GetRowBridge(row);
  if (!bridge || !bridge->CanEditColumn(column)) return;
  bridge->BeginColumnEdit(this, row, column);
}

// Makes the row the only selected and focused one, scrolls the cell into view and lays an edit
// control over it. Returns null when the row is out of range, the column is narrower than 5 pixels
// or the control cannot be created.
CInPlaceEdit* CTesselListCtrl::BeginColumnEdit(int row, int column) {
  if (!m_hWnd || row < 0 || row >= GetItemCount()) return nullptr;
  const int count = GetItemCount();
  for (int i = 0; i < count; ++i) {
    const UINT want = i == row ? (LVIS_SELECTED | LVIS_FOCUSED) : 0u;
    // Only rows whose state differs are set, which spares the change notifications of the others.
    if (GetItemState(i, LVIS_SELECTED | LVIS_FOCUSED) != want) SetItemState(i, want, LVIS_SELECTED | LVIS_FOCUSED);
  }
  if (!EnsureVisible(row, FALSE)) return nullptr;
  const int width = GetColumnWidth(column);
  if (width < 5) return nullptr;
  int x = 0;
  for (int c = 0; c < column; ++c) x += GetColumnWidth(c);
  RECT bounds{};
  GetItemRect(row, &bounds, LVIR_BOUNDS);
  RECT client;
  GetClientRect(&client);
  int left = bounds.left + x;
  // Scrolling by the cell's own offset brings it to the left edge: a cell at -50 scrolls by -50
  // and ends at 0. The row's bounds are stale after that and are read again.
  if (left < 0 || left > client.right) {
    Scroll(SIZE{left, 0});
    GetItemRect(row, &bounds, LVIR_BOUNDS);
    left = bounds.left + x;
  }
  LVCOLUMNW info;
  info.mask = LVCF_FMT;
  GetColumn(column, &info);
  const int justify = info.fmt & LVCFMT_JUSTIFYMASK;
  const DWORD align = justify == LVCFMT_RIGHT ? ES_RIGHT : justify == LVCFMT_CENTER ? ES_CENTER : ES_LEFT;
  // The editor is cut at the client edge: a cell from 250 to 350 in a client area 300 wide gets an
  // editor from 250 to 300.
  RECT cell{left, bounds.top, std::min<LONG>(left + width, client.right), bounds.bottom};
  auto* editor = new CInPlaceEdit(row, column, GetItemText(row, column));
  if (!editor->CreateEdit(WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | align, cell, this, kEditorId)) {
    delete editor;
    return nullptr;
  }
  columnEditor_ = editor;
  return editor;
}

void CTesselListCtrl::OnEditLabel(CTesselUiBridge* bridge) {
  // Only a direct child of the bridge on show can have a row here.
  if (!bridge || !bridge_ || bridge->GetParentBridge() != bridge_) return;
  const int count = GetItemCount();
  if (!bridge_->AddListRow(bridge->GetNode(), this, count, true)) return;
  // The row is looked up by its node, not assumed to be the last one, since its place is up to the
  // control and the bridge.
  const int row = FindNodeRow(bridge->GetNode());
  if (row < 0) return;
  EnsureVisible(row, FALSE);
  EditLabel(row);
}

// ---------------------------------------------------------------- menus and drawing

void CTesselListCtrl::ShowContextMenu(CWnd* owner, POINT screen, bool fileDialogMenu) {
  int row = -1;
  // Coordinates of -1, -1 mean the menu was asked for from the keyboard: it opens at the pointer
  // but belongs to the first selected row.
  if (screen.x == -1 && screen.y == -1) {
    ::GetCursorPos(&screen);
    row = GetNextItem(-1, LVNI_SELECTED);
  } else {
    POINT client = screen;
    ScreenToClient(&client);
    LVHITTESTINFO hit;
    hit.pt = client;
    row = HitTest(&hit);
    if (hit.flags & LVHT_NOWHERE) row = -1;
  }
  HMENU menu = nullptr;
  if (row >= 0 && !fileDialogMenu) {
    CTesselUiBridge* bridge = GetRowBridge(row);
    if (!bridge) return;
    menu = bridge->CreateContextMenu(true);
  } else {
    HMENU loaded = LoadBrowserMenu(row < 0 ? kMenuListSpace : kMenuFileDialog);
    if (loaded) {
      HMENU first = ::GetSubMenu(loaded, 0);
      // DestroyMenu also destroys submenus, so the wanted one is detached before the loaded menu
      // goes. It is destroyed separately after tracking.
      if (first) ::RemoveMenu(loaded, 0, MF_BYPOSITION);
      ::DestroyMenu(loaded);
      menu = first;
    }
  }
  if (!menu) return;
  ::TrackPopupMenu(menu, TPM_RIGHTBUTTON, screen.x, screen.y, 0, owner ? owner->m_hWnd : m_hWnd, nullptr);
  ::DestroyMenu(menu);
}

// Asks for item notifications at the first stage and for a post-paint one per item at the second,
// so the icon is painted over what the control has already drawn.
void CTesselListCtrl::OnCustomDraw(NMLVCUSTOMDRAW* cd, LRESULT* result) {
  switch (cd->nmcd.dwDrawStage) {
    case CDDS_PREPAINT: *result = CDRF_NOTIFYITEMDRAW; return;
    case CDDS_ITEMPREPAINT: *result = CDRF_NOTIFYPOSTPAINT; return;
    case CDDS_ITEMPOSTPAINT: break;
    default: *result = CDRF_DODEFAULT; return;
  }
  *result = CDRF_DODEFAULT;
  const int row = static_cast<int>(cd->nmcd.dwItemSpec);
  CTesselUiBridge* bridge = BridgeOf(reinterpret_cast<const TesselNode*>(cd->nmcd.lItemlParam));
  if (!bridge) return;
  RECT icon{};
  if (!GetItemRect(row, &icon, LVIR_ICON)) return;
  const bool large = (GetStyle() & LVS_TYPEMASK) == LVS_ICON;
  const int size = large ? 32 : 16;
  HICON image = large ? bridge->GetLargeIcon() : bridge->GetSmallIcon();
  if (!image) return;
  // Centres the icon in its rectangle: 16 pixels in a height of 20 start 2 pixels down. Large
  // icons are centred across the width as well.
  POINT at{icon.left, icon.top + (icon.bottom - icon.top - size) / 2};
  if (large) at.x = icon.left + (Width(icon) - size) / 2;
  const bool selected = (GetItemState(row, LVIS_SELECTED) & LVIS_SELECTED) != 0;
  if (selected) DrawBlendedIcons(size, nullptr, cd->nmcd.hdc, at, ::GetFocus() == m_hWnd, image);
  else ::DrawIconEx(cd->nmcd.hdc, at.x, at.y, image, size, size, 0, nullptr, DI_NORMAL);
}

// ---------------------------------------------------------------- messages

bool CTesselListCtrl::HandleReflectedNotify(NMHDR* h, LRESULT* result) {
  switch (h->code) {
    case NM_CUSTOMDRAW: OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(h), result); return true;
    case LVN_BEGINLABELEDITW: *result = OnBeginLabelEdit(reinterpret_cast<NMLVDISPINFOW*>(h)); return true;
    case LVN_ENDLABELEDITW: *result = OnEndLabelEdit(reinterpret_cast<NMLVDISPINFOW*>(h)); return true;
    case LVN_COLUMNCLICK: OnColumnClick(reinterpret_cast<NMLISTVIEW*>(h)->iSubItem); *result = 0; return true;
    case LVN_INSERTITEM: {
      const int row = reinterpret_cast<NMLISTVIEW*>(h)->iItem;
      // The bridge fills the row's texts as soon as the row exists. This works only when the node
      // pointer was given with the insertion, since the bridge is found through it.
      if (CTesselUiBridge* bridge = GetRowBridge(row)) bridge->FillListRow(this, row);
      *result = 0;
      return true;
    }
    default: return false;
  }
}

// Returns true when the message is finished and result holds the answer; false lets the caller go
// on with its normal handling.
bool CTesselListCtrl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_LBUTTONDOWN:
      *result = Default(message, wParam, lParam);
      pressed_ = true;
      pressPoint_ = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      return true;
    case WM_LBUTTONUP:
      *result = Default(message, wParam, lParam);
      OnButtonUp(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return true;
    case WM_HSCROLL:
    case WM_VSCROLL:
      *result = Default(message, wParam, lParam);
      // An open editor would stay in place while the rows move beneath it, so the list takes the
      // focus from it.
      if (GetEditControl() || columnEditor_) ::SetFocus(m_hWnd);
      return true;
    case WM_SHOWWINDOW:
      // Hiding the list is a moment to save the widths; false lets the message run its normal
      // course.
      if (!wParam) StoreColumnWidths();
      return false;
    default: break;
  }
  if (message == RWM_EDIT_LABEL && message != kTesselNoMessage) {
    OnEditLabel(reinterpret_cast<CTesselUiBridge*>(lParam));
    *result = 0;
    return true;
  }
  return false;
}

LRESULT CTesselListCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleMessage(message, wParam, lParam, &result)) return result;
  return CListCtrl::WindowProc(message, wParam, lParam);
}

BOOL CTesselListCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_NOTIFY) {
    auto* h = reinterpret_cast<NMHDR*>(lParam);
    // The header is a child of this window and sends notifications of its own; the sender check
    // keeps them out.
    if (h->hwndFrom == m_hWnd && HandleReflectedNotify(h, result)) return TRUE;
  }
  return CListCtrl::OnChildNotify(message, wParam, lParam, result);
}

// ================================================================ the hosting view

CTesselListCtrlView::CTesselListCtrlView() : list_(new CLC) {}

CTesselListCtrlView::~CTesselListCtrlView() {
  // The control never owned the window: it is cleared first so the window goes once.
  list_->ReleaseWindow();
  delete list_;
}

// These two are hooks for derived views: returning true ends the handling before the list control
// sees the message or notification.
bool CTesselListCtrlView::ViewMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }
bool CTesselListCtrlView::ViewNotify(NMHDR*, LRESULT*) { return false; }

LRESULT CTesselListCtrlView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    // The base class handles creation first, and -1 means it failed, so the control is attached
    // only to a window that will stay.
    const LRESULT r = CDropListView::WindowProc(message, wParam, lParam);
    if (r != -1) list_->AttachToWindow(m_hWnd, this);
    return r;
  }
  // The control lets go before the window handle dies. Its handle is then null, so this message
  // skips it below and still reaches the base class.
  if (message == WM_NCDESTROY) list_->ReleaseWindow();
  LRESULT result = 0;
  if (ViewMessage(message, wParam, lParam, &result)) return result;
  if (list_->m_hWnd && list_->HandleMessage(message, wParam, lParam, &result)) return result;
  return CDropListView::WindowProc(message, wParam, lParam);
}

BOOL CTesselListCtrlView::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_NOTIFY) {
    auto* h = reinterpret_cast<NMHDR*>(lParam);
    if (h->hwndFrom == m_hWnd) {
      *result = 0;
      if (ViewNotify(h, result)) return TRUE;
      if (list_->HandleReflectedNotify(h, result)) return TRUE;
    }
  }
  return CListView::OnChildNotify(message, wParam, lParam, result);
}

BOOL CTesselListCtrlView::OnCmdMsg(UINT id, int code, void* extra) {
  // Commands the view does not handle are offered to the list object's own command handlers.
  if (CListView::OnCmdMsg(id, code, extra)) return TRUE;
  return list_->CCmdTarget::OnCmdMsg(id, code, extra);
}
