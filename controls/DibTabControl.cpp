// User-interface thread.
#include "controls/DibTabControl.h"

#include "controls/MemDC.h"

// Draws a strip of equal tabs from one sheet and switches between them by mouse or arrow keys.
// Both inputs end in Select, which changes current_, repaints and notifies the parent, while
// SetCurTab makes the same change without a notification. current_ picks the sheet row, so one
// frame shows the whole strip, and OnPaint then lays the disabled look over single tabs.
// GetTabRect serves painting and hit testing alike, so the two agree.
CDibTabControl::CDibTabControl(uint32_t bitmapId, uint32_t maskId, int tabCount, bool perTabEnabling, bool horizontal)
    : CDibControl(bitmapId, maskId), horizontal_(horizontal), perTab_(perTabEnabling), count_(tabCount > 0 ? tabCount : 1) {
  rows_ = count_;
  columns_ = perTab_ ? 2 : 1;
  RecomputeFrameSize();
  if (perTab_) enabled_.assign(static_cast<size_t>(count_), 1);
}

bool CDibTabControl::IsTabEnabled(int index) const {
  if (index < 0 || index >= count_) return false;
  return !perTab_ || enabled_[static_cast<size_t>(index)] != 0;
}

void CDibTabControl::EnableTab(bool enable, int index) {
  if (!perTab_ || index < 0 || index >= count_) return;
  int32_t& flag = enabled_[static_cast<size_t>(index)];
  if ((flag != 0) == enable) return;
  flag = enable ? 1 : 0;
  if (m_hWnd) {
    const RECT r = GetTabRect(index);
    InvalidateRect(&r, FALSE);
  }
}

RECT CDibTabControl::GetTabRect(int index) const {
  RECT client{};
  if (m_hWnd) GetClientRect(&client);
  if (horizontal_) {
    // The remainder of the division belongs to no tab: 100 pixels and 3 tabs give 33 each, and
    // pixel 99 selects nothing. The constructor keeps count_ at 1 or more, so this cannot divide
    // by zero.
    const int w = RectWidth(client) / count_;
    return RECT{w * index, 0, w * index + w, client.bottom};
  }
  const int h = RectHeight(client) / count_;
  return RECT{0, h * index, client.right, h * index + h};
}

void CDibTabControl::SetCurTab(int index) {
  if (index < 0 || index >= count_ || index == current_) return;
  current_ = index;
  if (m_hWnd) Invalidate(FALSE);
}

void CDibTabControl::Select(int index) {
  if (index < 0 || index >= count_ || index == current_) return;
  current_ = index;
  Invalidate(FALSE);
  // Paints the new tab before the parent's handler runs, which may take long.
  UpdateWindow();
  NotifyParent(NotifyClicked);
}

void CDibTabControl::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT client;
  GetClientRect(&client);
  {
    CMemDC mem(dc, client);
    DrawFrame(mem, 0, current_);
    if (perTab_ && Entry()) {
      const bool all = !IsWindowEnabled();
      for (int i = 0; i < count_; ++i) {
        if (!all && IsTabEnabled(i)) continue;
        RECT r = GetTabRect(i);
        InflateRect(&r, -2, -2);
        RECT source = r;
        // The disabled look is copied from the same place one frame to the right, in the row of
        // the selected tab: with 80 x 20 frames and tab 2 selected, the offset is (80, 40).
        OffsetRect(&source, frameWidth_, current_ * frameHeight_);
        BlitDib(r, mem, Entry(), source, true);
      }
    }
    RECT focus = GetTabRect(current_);
    InflateRect(&focus, -2, -2);
    DrawFocusOverlay(this, mem, focus);
  }
  ::EndPaint(m_hWnd, &ps);
}

LRESULT CDibTabControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: OnPaint(); return 0;
    case WM_LBUTTONDOWN: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      for (int i = 0; i < count_; ++i) {
        const RECT r = GetTabRect(i);
        if (IsTabEnabled(i) && PtInRect(&r, p)) {
          Select(i);
          break;
        }
      }
      return 0;
    }
    case WM_KEYDOWN: {
      const int key = static_cast<int>(wParam);
      int direction = 0;
      if (key == VK_LEFT || key == VK_UP) direction = -1;
      if (key == VK_RIGHT || key == VK_DOWN) direction = 1;
      if (direction == 0) return 0;
      // Passes over disabled tabs and stops at either end without wrapping.
      for (int i = current_ + direction; i >= 0 && i < count_; i += direction) {
        if (IsTabEnabled(i)) {
          Select(i);
          break;
        }
      }
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    default: break;
  }
  return CDibControl::WindowProc(message, wParam, lParam);
}
