// The list views' drops: the drop target, the highlighted row and the scrolling drag timer.
#include "browser/DropListView.h"

#include "browser/TesselDragDrop.h"

namespace {

constexpr UINT_PTR kDragTimerId = 0x7142;
constexpr UINT kDragTimerMs = 75;
// In client pixels: in a view 200 high, y = 5 scrolls up, y = 195 scrolls down, and 10 to 190 does
// neither.
constexpr int kEdgeBand = 10;

}  // namespace

CDropListView::~CDropListView() { dropTarget_.Revoke(); }

// An unchanged row returns early, so repeated drag-over calls cause no repaint. The old row is
// checked against the current count because the list may have shrunk since it was highlighted.
// Passing -1 only clears.
void CDropListView::SetDropRow(int row) {
  CListCtrl& list = GetListCtrl();
  if (dropRow_ == row) return;
  if (dropRow_ >= 0 && dropRow_ < list.GetItemCount()) list.SetItemState(dropRow_, 0, LVIS_DROPHILITED);
  dropRow_ = row;
  if (row >= 0 && row < list.GetItemCount()) list.SetItemState(row, LVIS_DROPHILITED, LVIS_DROPHILITED);
  Invalidate(FALSE);
}

// Entering accepts nothing yet, since OnDragOver works out the effect for the row under the
// pointer.
DROPEFFECT CDropListView::OnDragEnter(COleDataObject*, DWORD, POINT) {
  if (!dragTimer_) dragTimer_ = SetTimer(kDragTimerId, kDragTimerMs);
  return DROPEFFECT_NONE;
}

DROPEFFECT CDropListView::OnDragOver(COleDataObject* data, DWORD keyState, POINT point) {
  int row = -1;
  CTesselUiBridge* target = DropTargetAt(point, &row);
  SetDropRow(row);
  return target ? QueryDrop(keyState, target, data) : DROPEFFECT_NONE;
}

// The target is looked up again at the drop point. The effect is reported only if the bridge took
// the drop, and the timer and highlight end either way.
DROPEFFECT CDropListView::OnDrop(COleDataObject* data, DROPEFFECT effect, DROPEFFECT allowed, POINT point) {
  int row = -1;
  CTesselUiBridge* target = DropTargetAt(point, &row);
  const DROPEFFECT result = target && Drop(target, data, effect, allowed) ? effect : DROPEFFECT_NONE;
  StopDrag();
  return result;
}

// Leaving, dropping and destroying the window all end here. The window calls are skipped once the
// handle is gone.
void CDropListView::StopDrag() {
  if (dragTimer_ && m_hWnd) KillTimer(kDragTimerId);
  dragTimer_ = 0;
  if (m_hWnd) SetDropRow(-1);
}

void CDropListView::OnDragLeave() { StopDrag(); }

void CDropListView::OnDragTimer() {
  POINT cursor;
  ::GetCursorPos(&cursor);
  ScreenToClient(&cursor);
  RECT client;
  GetClientRect(&client);
  if (cursor.y < client.top + kEdgeBand) SendMessage(WM_VSCROLL, SB_LINEUP, 0);
  else if (cursor.y > client.bottom - kEdgeBand) SendMessage(WM_VSCROLL, SB_LINEDOWN, 0);
  if (cursor.x < client.left + kEdgeBand) SendMessage(WM_HSCROLL, SB_LINELEFT, 0);
  else if (cursor.x > client.right - kEdgeBand) SendMessage(WM_HSCROLL, SB_LINERIGHT, 0);
}

LRESULT CDropListView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const LRESULT r = CListView::WindowProc(message, wParam, lParam);
      // A result of -1 means the window is not being created, so there is nothing to register.
      if (r != -1) {
        dropTarget_.Register(this);
        DragAcceptFiles(m_hWnd, TRUE);
      }
      return r;
    }
    case WM_DESTROY:
      // Runs before the base class handles the message, while the timer and the list can still be
      // reached.
      StopDrag();
      dropTarget_.Revoke();
      break;
    case WM_TIMER:
      if (wParam == kDragTimerId) {
        OnDragTimer();
        return 0;
      }
      break;
    case WM_DROPFILES: {
      // Files another program dropped: to the bridge under the point, as a drag of them would go.
      auto drop = reinterpret_cast<HDROP>(wParam);
      POINT point{};
      DragQueryPoint(drop, &point);
      int row = -1;
      // The row is needed only for the lookup, as nothing is highlighted for these files.
      DropFilesFromMessage(DropTargetAt(point, &row), drop);
      return 0;
    }
    default: break;
  }
  return CListView::WindowProc(message, wParam, lParam);
}
