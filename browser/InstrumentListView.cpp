// The instrument strip: its row, the click-drag-menu loop, drops and command routing.
#include "browser/InstrumentListView.h"

#include <cstdlib>

#include "browser/TesselBridgeIcons.h"
#include "browser/TesselBrowserStrings.h"
#include "browser/TesselDragDrop.h"
#include "browser/TesselUiBridge.h"
#include "browser/ViewSupport.h"
#include "controls/RegisteredMessages.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNode.h"
#include "platform/PlatformText.h"
#include "platform/window/AfxFrame.h"
#include "platform/window/Controls.h"
#include "platform/window/Menus.h"
#include "platform/window/Palette.h"

using namespace browser_views;

namespace {

// Shows the document's instrument as a single two-line row and makes it selectable, draggable and
// a drop target. OnUpdate fills the row once and later rewrites its text, keeping
// instrumentBridge_ in step; menus, drags, drops and unhandled commands go to that bridge. Mouse
// presses run in ClickLoop, a message loop of its own that ends in a selection, a drag or a menu.
// A selection is reported to the frame by message, while SelectBridge takes the frame's choice
// back without an echo.
constexpr UINT kStringUntitled = 61443;

std::u16string FileNamePart(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"/\\");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

}  // namespace

CInstrumentListView::CInstrumentListView() = default;

CInstrumentListView::~CInstrumentListView() {
  if (boldFont_) ::DeleteObject(boldFont_);
  if (images_) ImageList_Destroy(images_);
}

// The line break is what OnCustomDraw splits the label at. A name "Strings" with the path
// "/home/Set.x" gives "Strings" above "(Set.x)"; an unsaved document shows the untitled string
// instead.
std::u16string CInstrumentListView::InstrumentText(const std::u16string& name, const std::u16string& documentPath) {
  std::u16string file = FileNamePart(documentPath);
  if (file.empty()) file = TesselBrowserString(kStringUntitled);
  return name + u"\r\n(" + file + u")";
}

BOOL CInstrumentListView::PreCreateWindow(CREATESTRUCTW& cs) {
  cs.style |= LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_AUTOARRANGE | LVS_NOCOLUMNHEADER;
  return CListView::PreCreateWindow(cs);
}

TesselNode* CInstrumentListView::InstrumentNode() const {
  CTesselDoc* doc = DocumentOf(this);
  return doc ? doc->rootNode.FindChildByKind(TesselNode::kKindInstrument) : nullptr;
}

std::u16string CInstrumentListView::CurrentText() const {
  TesselNode* node = InstrumentNode();
  CTesselDoc* doc = DocumentOf(this);
  if (!node || !doc) return {};
  return InstrumentText(node->GetName(), doc->GetPathName());
}

std::u16string CInstrumentListView::RowText() const {
  CListCtrl& list = GetListCtrl();
  return list.GetItemCount() > 0 ? list.GetItemText(0, 0) : std::u16string();
}

// Column 0 doubles as the mark that the list is filled: once GetColumn finds it, later calls
// return at once. Without an instrument node no column is made, so a later update can still fill
// the list.
void CInstrumentListView::FirstFill() {
  TesselNode* node = InstrumentNode();
  CListCtrl& list = GetListCtrl();
  LVCOLUMNW column;
  column.mask = LVCF_WIDTH;
  if (!node || list.GetColumn(0, &column)) return;
  list.DeleteAllItems();
  list.SetImageList(images_, LVSIL_SMALL);
  RECT client;
  GetClientRect(&client);
  list.InsertColumn(0, u"", LVCFMT_LEFT, client.right - client.left);
  const std::u16string text = CurrentText();
  // The row carries the node pointer as its item data, which SelectBridge reads back to compare
  // with a bridge's node.
  list.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, 0, text.c_str(), 0, 0, 0, reinterpret_cast<LPARAM>(node));
  instrumentBridge_ = FindBridge(this, node);
}

void CInstrumentListView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

// The low 16 bits of the hint hold the code. Code 0 fills the list; 1 and 4 rewrite the row, and
// only when the hint's node is an instrument. Other codes change nothing.
void CInstrumentListView::OnUpdate(CView*, LPARAM hintCode, CObject* hintObject) {
  const int code = static_cast<int>(hintCode & 0xFFFF);
  if (code == 0) {
    FirstFill();
    return;
  }
  if (code != 1 && code != 4) return;
  const auto* hint = dynamic_cast<const CTesselHint*>(hintObject);
  if (!hint || !hint->node || hint->node->GetKind() != TesselNode::kKindInstrument) return;
  CListCtrl& list = GetListCtrl();
  if (list.GetItemCount() > 0) {
    list.SetItemText(0, 0, CurrentText().c_str());
    // The bridge of a replaced instrument node is a new one.
    instrumentBridge_ = FindBridge(this, hint->node);
  }
}

// Setting an item's state notifies OnItemChanged before the call returns. following_ is true
// meanwhile, so the frame is not sent the selection it is just handing out. A null bridge only
// clears the selection.
void CInstrumentListView::SelectBridge(CTesselUiBridge* bridge) {
  following_ = true;
  CListCtrl& list = GetListCtrl();
  const int selected = list.GetNextItem(-1, LVNI_SELECTED);
  TesselNode* selectedNode = selected >= 0 ? reinterpret_cast<TesselNode*>(list.GetItemData(selected)) : nullptr;
  if (selected >= 0 && (!bridge || selectedNode != bridge->GetNode()))
    list.SetItemState(selected, 0, LVIS_SELECTED | LVIS_FOCUSED);
  if (bridge && bridge == instrumentBridge_ && list.GetItemCount() > 0)
    list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  following_ = false;
}

// The view and its base get the command first; the bridge sees only what they leave unhandled.
BOOL CInstrumentListView::OnCmdMsg(UINT id, int code, void* extra) {
  if (CListView::OnCmdMsg(id, code, extra)) return TRUE;
  return instrumentBridge_ && instrumentBridge_->OnCmdMsg(id, code, extra);
}

// ---------------------------------------------------------------- the click loop

bool CInstrumentListView::RowHit(POINT client) const {
  // HitTest gives the row index or -1, so 0 means the one row was hit.
  LVHITTESTINFO hit;
  hit.pt = client;
  return GetListCtrl().HitTest(&hit) == 0;
}

// A press only highlights the row as a drop row; the selection waits for the release, so a drag or
// a menu does not change it. The press position is not hit-tested, so a press beside the row
// counts for it too.
void CInstrumentListView::ClickLoop(POINT point, bool rightButton) {
  CListCtrl& list = GetListCtrl();
  if (list.GetItemCount() == 0) return;
  if (!(list.GetItemState(0, LVIS_SELECTED) & LVIS_SELECTED)) SetDropRow(0);
  const int dx = ::GetSystemMetrics(SM_CXDRAG);
  const int dy = ::GetSystemMetrics(SM_CYDRAG);
  // PtInRect leaves out the right and bottom edges, hence the + 1. With a drag width of 4, a press
  // at x = 100 gives 96 to 105, and moves from 96 to 104 still count as a click.
  const RECT dragRect{point.x - dx, point.y - dy, point.x + dx + 1, point.y + dy + 1};
  // The pointer is captured for the loop, so a release anywhere ends it; losing the capture or
  // Esc ends it too.
  SetCapture();
  bool ended = false;
  bool clicked = false;
  // Dispatched messages may destroy the view, so the window is tested before each round.
  while (!ended && ::IsWindow(m_hWnd)) {
    MSG msg;
    // GetMessage gives 0 for WM_QUIT and has then consumed it; it is posted again so that the
    // outer loop ends too.
    if (!::GetMessageW(&msg, nullptr, 0, 0)) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.hwnd == m_hWnd && msg.message >= WM_MOUSEMOVE && msg.message <= WM_MBUTTONDBLCLK) {
      const POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      if (msg.message == WM_LBUTTONUP) {
        clicked = true;
        ended = true;
      } else if (msg.message == WM_RBUTTONUP) {
        if (::GetCapture() == m_hWnd) ::ReleaseCapture();
        // The menu opens where the button went down, not where it was released.
        POINT screen = point;
        ClientToScreen(&screen);
        ContextMenu(screen);
        return;
      } else if (msg.message == WM_MOUSEMOVE && p.x >= 0 && p.y >= 0 && !::PtInRect(&dragRect, p)) {
        if (::GetCapture() == m_hWnd) ::ReleaseCapture();
        StartDrag();
        if (::IsWindow(m_hWnd)) SetDropRow(-1);
        return;
      }
      // The view's other mouse messages are dropped here, so a second press cannot start a nested
      // ClickLoop.
      continue;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) break;
    if (msg.message == WM_CAPTURECHANGED && msg.hwnd == m_hWnd) break;
    if (msg.hwnd != m_hWnd && msg.message >= WM_MOUSEMOVE && msg.message <= WM_MBUTTONDBLCLK) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
    // A dispatched message may have taken the capture away, and a release outside the view would
    // then go unnoticed.
    if (::GetCapture() != m_hWnd) break;
  }
  (void)rightButton;
  if (!::IsWindow(m_hWnd)) return;
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  // Selecting the row sends LVN_ITEMCHANGED, and OnItemChanged passes the bridge to the frame. If
  // the row was selected already, nothing changes and nothing is sent.
  if (clicked) {
    SetDropRow(-1);
    list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  } else {
    SetDropRow(-1);
  }
  Invalidate(FALSE);
  UpdateWindow();
}

void CInstrumentListView::StartDrag() {
  if (!instrumentBridge_) return;
  CTesselUiBridgeDataSource& source = InstrumentListDataSource();
  CListCtrl& list = GetListCtrl();
  // ClickLoop sets the drop row only when the row was not selected, so without one the selection
  // decides what is dragged.
  if (DropHighlightRow() < 0) {
    for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED))
      source.AddBridge(instrumentBridge_);
  } else {
    source.AddBridge(instrumentBridge_);
  }
  source.StartDrag();
}

void CInstrumentListView::ContextMenu(POINT screen) {
  // Coordinates of -1, -1 mean that the menu was asked for by keyboard; it then opens at the
  // pointer.
  if (screen.x == -1 && screen.y == -1) ::GetCursorPos(&screen);
  SetDropRow(0);
  HMENU menu = instrumentBridge_ ? instrumentBridge_->CreateContextMenu(true) : nullptr;
  if (menu) {
    CWnd* frame = FrameWindow(this);
    const HWND owner = frame ? frame->m_hWnd : m_hWnd;
    // TPM_RETURNCMD returns the chosen id instead of posting it, and 0 when the menu is dismissed.
    // The id then goes to the frame as an ordinary WM_COMMAND.
    const UINT chosen = static_cast<UINT>(
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, owner, nullptr));
    ::DestroyMenu(menu);
    if (frame) frame->UpdateWindow();
    if (chosen && ::IsWindow(owner)) ::SendMessageW(owner, WM_COMMAND, chosen, 0);
  }
  if (::IsWindow(m_hWnd)) SetDropRow(-1);
}

// ---------------------------------------------------------------- drawing

void CInstrumentListView::OnCustomDraw(NMLVCUSTOMDRAW* cd, LRESULT* result) {
  // The list asks for the individual rows only if this first stage answers CDRF_NOTIFYITEMDRAW.
  if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
    *result = CDRF_NOTIFYITEMDRAW;
    return;
  }
  *result = CDRF_DODEFAULT;
  if (cd->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return;
  *result = CDRF_SKIPDEFAULT;
  const int row = static_cast<int>(cd->nmcd.dwItemSpec);
  CListCtrl& list = GetListCtrl();
  HDC dc = cd->nmcd.hdc;
  const bool lit = (list.GetItemState(row, LVIS_SELECTED | LVIS_DROPHILITED) & (LVIS_SELECTED | LVIS_DROPHILITED)) != 0;
  RECT bounds{};
  list.GetItemRect(row, &bounds, LVIR_BOUNDS);
  RECT client;
  GetClientRect(&client);
  bounds.right = client.right;
  // Selected (or a drop's target) as the lists and trees show their selected rows.
  HBRUSH fill = ::CreateSolidBrush(lit ? palette::kSelectionRow : ::GetSysColor(COLOR_WINDOW));
  ::FillRect(dc, &bounds, fill);
  ::DeleteObject(fill);
  RECT icon{};
  list.GetItemRect(row, &icon, LVIR_ICON);
  int textLeft = icon.right;
  // Leaves at least 4 pixels of the row free: a row 34 high gets an icon of 24 placed 5 below its
  // top, a row 20 high one of 16.
  const int size = std::min<int>(24, bounds.bottom - bounds.top - 4);
  if (HICON image = TesselBridgeIcon(kIconInstrument, size)) {
    const int y = bounds.top + (bounds.bottom - bounds.top - size) / 2;
    ::DrawIconEx(dc, bounds.left + 6, y, image, size, size, 0, nullptr, DI_NORMAL);
    textLeft = bounds.left + 6 + size;
  }
  SIZE space{};
  HGDIOBJ old = ::SelectObject(dc, boldFont_ ? boldFont_ : GetFont());
  ::GetTextExtentPoint32W(dc, u" ", 1, &space);
  RECT text{textLeft + space.cx + 2, bounds.top + 1, bounds.right - space.cx, bounds.bottom};
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, lit ? ::GetSysColor(COLOR_HIGHLIGHTTEXT) : palette::kText);
  const std::u16string label = list.GetItemText(row, 0);
  // Two lines, each ending in an ellipsis when the pane is narrow.
  const size_t cut = label.find(u"\r\n");
  const std::u16string first = cut == std::u16string::npos ? label : label.substr(0, cut);
  const std::u16string second = cut == std::u16string::npos ? std::u16string() : label.substr(cut + 2);
  const int half = (text.bottom - text.top) / 2;
  RECT top{text.left, text.top, text.right, text.top + half};
  RECT bottom{text.left, text.top + half, text.right, text.bottom};
  ::DrawTextW(dc, first.c_str(), static_cast<int>(first.size()), &top, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (!second.empty()) {
    ::SetTextColor(dc, palette::kTextDim);
    ::DrawTextW(dc, second.c_str(), static_cast<int>(second.size()), &bottom,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  ::SelectObject(dc, old);
}

void CInstrumentListView::OnItemChanged(const NMLISTVIEW* nm) {
  if (!(nm->uChanged & LVIF_STATE) || nm->iItem < 0) return;
  RECT r{};
  if (GetListCtrl().GetItemRect(nm->iItem, &r, LVIR_BOUNDS)) {
    InvalidateRect(&r, FALSE);
    UpdateWindow();
  }
  // Only the step from unselected to selected is reported; losing the selection or a mere focus
  // change just repaints the row.
  const bool nowSelected = (nm->uNewState & LVIS_SELECTED) && !(nm->uOldState & LVIS_SELECTED);
  if (!nowSelected || following_) return;
  if (CWnd* frame = FrameWindow(this))
    frame->SendMessage(RWM_SELECT_BRIDGE, reinterpret_cast<WPARAM>(instrumentBridge_), 0);
}

// ---------------------------------------------------------------- dropping

CTesselUiBridge* CInstrumentListView::DropTargetAt(POINT point, int* row) {
  *row = RowHit(point) && instrumentBridge_ ? 0 : -1;
  // Row -1 and a null bridge go together, so there is no target beside the row or before a bridge
  // is known.
  return *row == 0 ? instrumentBridge_ : nullptr;
}

// ---------------------------------------------------------------- messages

BOOL CInstrumentListView::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_NOTIFY) {
    auto* h = reinterpret_cast<NMHDR*>(lParam);
    if (h->hwndFrom == m_hWnd) {
      if (h->code == NM_CUSTOMDRAW) {
        OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lParam), result);
        return TRUE;
      }
      if (h->code == LVN_ITEMCHANGED) {
        OnItemChanged(reinterpret_cast<NMLISTVIEW*>(lParam));
        *result = 0;
        return TRUE;
      }
    }
  }
  return CListView::OnChildNotify(message, wParam, lParam, result);
}

LRESULT CInstrumentListView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      // The base class goes first, because GetFont below needs the created control.
      const LRESULT r = CDropListView::WindowProc(message, wParam, lParam);
      if (r == -1) return r;
      LOGFONTW lf{};
      HFONT base = GetFont();
      if (!base) base = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
      ::GetObjectW(base, sizeof lf, &lf);
      lf.lfWeight = FW_BOLD;
      boldFont_ = ::CreateFontIndirectW(&lf);
      images_ = ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, 1, 1);
      return r;
    }
    case WM_SIZE: {
      const LRESULT r = CDropListView::WindowProc(message, wParam, lParam);
      CListCtrl& list = GetListCtrl();
      LVCOLUMNW column;
      column.mask = LVCF_WIDTH;
      // The column follows the new client width. Before FirstFill has run there is no column to
      // set.
      if (list.GetColumn(0, &column)) list.SetColumnWidth(0, LOWORD(lParam));
      return r;
    }
    // Presses are not passed to the base class, so the list's own click handling does not run and
    // ClickLoop alone decides about the selection.
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // a quick second press is a press too
    case WM_RBUTTONDBLCLK:
      ClickLoop(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, message == WM_RBUTTONDOWN || message == WM_RBUTTONDBLCLK);
      return 0;
    case WM_CONTEXTMENU: ContextMenu(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}); return 0;
    default: break;
  }
  return CDropListView::WindowProc(message, wParam, lParam);
}
