// User-interface thread.
#include "controls/DibTextDisplay.h"

#include <cmath>

#include "controls/KitHelpers.h"
#include "platform/window/Controls.h"

// Paints the window's text through GDI+ and reports clicks to the parent. Draw fills the
// background first, from the parent or the bitmap, then reads the text and font from the window
// itself, so nothing is cached and a change needs just a repaint. MeasureText uses the same font
// and the same shortened text, and GetToolTipText compares its width with the client area to
// decide whether to offer the text.
CDibTextDisplay::CDibTextDisplay(uint32_t bitmapId, uint32_t colour, bool transparent)
    : CDibControl(bitmapId, 0), colour_(colour), transparent_(transparent) {}

void CDibTextDisplay::PreSubclassWindow() {
  ResizeToFrame();
  ApplyWindowRegion();
  // A disabled window gets no mouse input, so the click notifications below need the window to be
  // enabled first.
  ModifyStyle(WS_TABSTOP, WS_DISABLED);
}

namespace {
std::u16string WindowText(HWND hwnd) {
  std::u16string text = GetWindowString(hwnd);
  if (text.size() > 256) text.resize(256);
  return text;
}
}  // namespace

int CDibTextDisplay::MeasureText() {
  const std::u16string text = WindowText(m_hWnd);
  if (text.empty()) return 0;
  HDC dc = ::GetDC(m_hWnd);
  HFONT font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
  int width = 0;
  {
    // These objects must be gone before the device context is released, hence the inner scope.
    Gdiplus::Graphics graphics(dc);
    Gdiplus::Font gfont = font ? Gdiplus::Font(dc, font) : Gdiplus::Font(dc);
    Gdiplus::RectF bounds;
    // The very wide layout keeps a long text from wrapping, so the width is that of the unwrapped
    // line.
    graphics.MeasureString(text.c_str(), static_cast<INT>(text.size()), &gfont, Gdiplus::RectF{0, 0, 10000, 1000}, nullptr,
                           &bounds);
    width = static_cast<int>(std::ceil(bounds.Width));
  }
  ::ReleaseDC(m_hWnd, dc);
  return width;
}

void CDibTextDisplay::GetToolTipText(std::u16string& text) {
  RECT client;
  GetClientRect(&client);
  // Six pixels are kept as a margin: in a client width of 100, a text of 94 fits and one of 95
  // gets the tooltip. When it fits, text is left untouched.
  if (MeasureText() + 6 > RectWidth(client)) text = WindowText(m_hWnd);
}

void CDibTextDisplay::Draw(HDC dc) {
  RECT client;
  GetClientRect(&client);
  if (transparent_) {
    PaintParentBackground(m_hWnd, dc, client);
  } else if (Entry()) {
    BlitDib(client, dc, Entry(), RECT{0, 0, RectWidth(client), RectHeight(client)}, false);
  }
  const std::u16string text = WindowText(m_hWnd);
  if (text.empty()) return;
  HFONT font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
  Gdiplus::Graphics graphics(dc);
  Gdiplus::Font gfont = font ? Gdiplus::Font(dc, font) : Gdiplus::Font(dc);
  Gdiplus::SolidBrush brush{Gdiplus::Color(colour_)};
  Gdiplus::StringFormat format;
  const DWORD style = GetStyle();
  if ((style & SS_TYPEMASK) == SS_CENTER) {
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
  } else if ((style & SS_TYPEMASK) == SS_RIGHT) {
    format.SetAlignment(Gdiplus::StringAlignmentFar);
  }
  graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
  const Gdiplus::RectF layout{static_cast<Gdiplus::REAL>(client.left), static_cast<Gdiplus::REAL>(client.top),
                              static_cast<Gdiplus::REAL>(RectWidth(client) + 1),
                              static_cast<Gdiplus::REAL>(RectHeight(client) + 1)};
  graphics.DrawString(text.c_str(), static_cast<INT>(text.size()), &gfont, layout, &format, &brush);
  DrawFocusFrame(graphics, client);
}

LRESULT CDibTextDisplay::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(m_hWnd, &ps);
      Draw(dc);
      ::EndPaint(m_hWnd, &ps);
      return 0;
    }
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      if (GetWindowString(m_hWnd) == std::u16string(text ? text : u"")) return TRUE;
      // This just marks the area; painting comes later, when the base class has stored the new
      // text.
      Invalidate(FALSE);
      return CDibControl::WindowProc(message, wParam, lParam);
    }
    case WM_LBUTTONDOWN: NotifyParent(NotifyClicked); return 0;
    case WM_LBUTTONDBLCLK: NotifyParent(NotifyDoubleClicked); return 0;
    default: return CDibControl::WindowProc(message, wParam, lParam);
  }
}
