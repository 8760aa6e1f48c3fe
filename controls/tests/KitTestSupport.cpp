/*
 * Reads one pixel from a capture of the top-level window, after dispatching pending messages.
 */
#include "KitTestSupport.h"

namespace kittest {

COLORREF PixelOf(HWND window, int x, int y) {
  Pump();
  const HWND top = GetAncestor(window, GA_ROOT);
  POINT p{x, y};
  MapWindowPoints(window, top, &p, 1);
  HBITMAP shot = CaptureWindowBitmap(top);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, shot);
  const COLORREF c = GetPixel(dc, p.x, p.y);
  // The bitmap must leave the DC before it can be deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(shot);
  return c;
}

}  // namespace kittest
