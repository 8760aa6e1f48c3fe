// User-interface thread.
#include "controls/DibControl.h"

namespace {
// Both values are shared by all DibWindow objects and read when a veil is drawn. The setters
// repaint nothing, so a change shows with a control's next paint.
BYTE gVeilAlpha = 128;
COLORREF gVeilColour = RGB(0xC0, 0xC0, 0xC0);
}

BYTE GetDibVeilAlpha() { return gVeilAlpha; }
void SetDibVeilAlpha(BYTE alpha) { gVeilAlpha = alpha; }
COLORREF GetDibVeilColour() { return gVeilColour; }
void SetDibVeilColour(COLORREF colour) { gVeilColour = colour; }

DibWindow::~DibWindow() { ReleaseBitmap(); }

void DibWindow::SetBitmap(uint32_t bitmapId, uint32_t maskId) {
  if (bitmapId_) CDibCache::Release(bitmapId_, maskId_);
  entry_ = nullptr;
  bitmapId_ = bitmapId;
  maskId_ = maskId;
  DibBitmap* dib = CDibCache::Acquire(bitmapId, maskId, 0);
  entry_ = dib;
  // Without a sheet the earlier frame size and window size stay as they were.
  if (!dib) return;
  RecomputeFrameSize();
  ResizeToFrame();
}

// Clearing the ids makes a second call return at once, so a derived destructor may call this
// before ~DibWindow does.
void DibWindow::ReleaseBitmap() {
  if (!bitmapId_) return;
  CDibCache::Release(bitmapId_, maskId_);
  bitmapId_ = 0;
  maskId_ = 0;
  entry_ = nullptr;
}

void DibWindow::RecomputeFrameSize() {
  if (!entry_) return;
  // A sheet 100 wide with 3 columns gives frames of 33, and the last pixel column belongs to no
  // frame. A grid count of 0 gives size 0 instead of a division by zero.
  frameWidth_ = columns_ > 0 ? entry_->width / columns_ : 0;
  frameHeight_ = rows_ > 0 ? entry_->height / rows_ : 0;
}

void DibWindow::ResizeToFrame() {
  const HWND hwnd = DibHwnd();
  if (!hwnd || !IsWindow(hwnd)) return;
  const SIZE size = GetFrameSize();
  ::SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW);
  // Called directly because WM_SIZE does not arrive when the window already had this size. After a
  // real resize CDibControl runs the hook twice, so overrides must bear repetition.
  OnFrameSizeChanged();
  ::InvalidateRect(hwnd, nullptr, TRUE);
}

void DibWindow::ApplyWindowRegion() {
  const HWND hwnd = DibHwnd();
  if (!hwnd || !entry_ || !entry_->region) return;
  // SetWindowRgn takes ownership of the region it is given, so the window gets a copy and the
  // cached region stays with its entry.
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(copy, entry_->region, nullptr, RGN_COPY);
  ::SetWindowRgn(hwnd, copy, IsWindowVisible(hwnd));
}

void DibWindow::DrawFrame(HDC dc, int column, int row) {
  if (!entry_) return;
  RECT client{};
  if (const HWND hwnd = DibHwnd()) ::GetClientRect(hwnd, &client);
  // With frames of 20 x 10, column 2 and row 1 give the source (40, 10)-(60, 20).
  const RECT source{column * frameWidth_, row * frameHeight_, (column + 1) * frameWidth_, (row + 1) * frameHeight_};
  BlitDib(client, dc, entry_, source, true);
}

void DibWindow::DrawFocusFrame(Gdiplus::Graphics& graphics, const RECT& r) {
  const HWND hwnd = DibHwnd();
  if (!hwnd || ::GetFocus() != hwnd) return;
  Gdiplus::Pen dark(Gdiplus::Color(0x80000000u), 1.0f);
  // GDI+ draws the right and bottom edges at x + width and y + height, so the size less 1 keeps
  // the frame inside r.
  graphics.DrawRectangle(&dark, r.left, r.top, RectWidth(r) - 1, RectHeight(r) - 1);
  Gdiplus::Pen light(Gdiplus::Color(0x80FFFFFFu), 1.0f);
  light.SetDashStyle(Gdiplus::DashStyleDot);
  graphics.DrawRectangle(&light, r.left, r.top, RectWidth(r) - 1, RectHeight(r) - 1);
}

void DibWindow::DrawDisabledVeil(const RECT& r, Gdiplus::Graphics& graphics) {
  const HWND hwnd = DibHwnd();
  if (!hwnd || IsWindowEnabled(hwnd)) return;
  // Keeps the veil within the mask's outline.
  if (MaskRegion()) graphics.SetClip(MaskRegion(), Gdiplus::CombineModeReplace);
  Gdiplus::SolidBrush veil(Gdiplus::Color(gVeilAlpha, GetRValue(gVeilColour), GetGValue(gVeilColour), GetBValue(gVeilColour)));
  graphics.FillRectangle(&veil, r.left, r.top, RectWidth(r), RectHeight(r));
  graphics.ResetClip();
}

void DrawFocusOverlay(DibWindow* window, HDC dc, const RECT& r) {
  Gdiplus::Graphics graphics(dc);
  window->DrawFocusFrame(graphics, r);
}

void DibDrawVeil(HDC dc, const RECT& r, DibWindow* window) {
  Gdiplus::Graphics graphics(dc);
  window->DrawDisabledVeil(r, graphics);
}

CDibControl::CDibControl(uint32_t bitmapId, uint32_t maskId) : DibWindow(this) { SetBitmap(bitmapId, maskId); }

CDibControl::~CDibControl() {
  ReleaseBitmap();
  // Destroyed here while the CDibControl part still exists, so the closing messages reach this
  // class's WindowProc and no longer a subclass's.
  if (m_hWnd) DestroyWindow();
}

BOOL CDibControl::Create(DWORD style, POINT point, CWnd* parent, UINT id) {
  // The 1 x 1 window is a placeholder that ResizeToFrame enlarges. Without a sheet it keeps that
  // size.
  const RECT r{point.x, point.y, point.x + 1, point.y + 1};
  if (!CWnd::CreateEx(0, nullptr, u"", style | WS_CHILD, r, parent, id)) return FALSE;
  if (Entry()) {
    RecomputeFrameSize();
    ResizeToFrame();
  }
  ApplyWindowRegion();
  return TRUE;
}

BOOL CDibControl::PreCreateWindow(CREATESTRUCTW& cs) {
  cs.lpszClass = AfxRegisterWndClass(ClassStyle() | CS_PARENTDC, LoadCursorW(nullptr, IDC_ARROW));
  return TRUE;
}

// Gives a control attached to an existing window, such as one from a dialog template, the size and
// shape that Create would set.
void CDibControl::PreSubclassWindow() {
  if (Entry()) {
    RecomputeFrameSize();
    ResizeToFrame();
  }
  ApplyWindowRegion();
}

// The send is synchronous, so the parent's handler has finished when this returns. Id 5 with
// NotifyClicked (104) gives wParam 0x00680005.
void CDibControl::NotifyParent(WORD code) const {
  ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID() & 0xFFFF, code),
                 reinterpret_cast<LPARAM>(m_hWnd));
}

LRESULT CDibControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      // Claims the erase without painting, so no background flashes before the frame is drawn.
      return 1;
    case WM_SETFOCUS:
      Invalidate(TRUE);
      NotifyParent(NotifySetFocus);
      return 0;
    case WM_KILLFOCUS:
      Invalidate(TRUE);
      NotifyParent(NotifyKillFocus);
      return 0;
    case WM_ENABLE: {
      const LRESULT r = CWnd::WindowProc(message, wParam, lParam);
      Invalidate(TRUE);
      return r;
    }
    case WM_SIZE:
      OnFrameSizeChanged();
      return 0;
    case WM_SETFONT:
      // Only the handle is stored and nothing here deletes it, so the sender must keep the font
      // alive while the control uses it.
      font_ = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) Invalidate(TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    default:
      return CWnd::WindowProc(message, wParam, lParam);
  }
}
