// Placement helpers: deferred positioning of several windows, centring, system parameters and
// dialog units. Windows of this layer have no non-client area: window and client rectangles
// have the same size.
#include "platform/window/WindowHelpers.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

// Collects window moves and applies them in one pass, and answers metric, dialog unit and centring
// queries. A batch lives on the heap from BeginDeferWindowPos until EndDeferWindowPos, or a
// DeferWindowPos given a bad window, deletes it, so callers must carry on with the handle each
// call returns. The dialog unit functions share BaseUnits, and CenterWindowOver takes its limits
// from SystemParametersInfoW.
struct HDWP__ {
  std::vector<WINDOWPOS> moves;
};

HDWP BeginDeferWindowPos(int count) {
  auto* d = new HDWP__;
  // The count just reserves space: a negative one becomes 0, and a batch may grow past it.
  d->moves.reserve(static_cast<size_t>(std::max(0, count)));
  return d;
}

HDWP DeferWindowPos(HDWP info, HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  if (!info) return nullptr;
  if (!IsWindow(hwnd)) {
    // As the platform does: a bad window spoils the whole batch.
    delete info;
    return nullptr;
  }
  info->moves.push_back(WINDOWPOS{hwnd, after, x, y, cx, cy, flags});
  return info;
}

BOOL EndDeferWindowPos(HDWP info) {
  if (!info) return FALSE;
  BOOL ok = TRUE;
  // A move that fails does not stop the later ones; it just turns the result to FALSE.
  for (const WINDOWPOS& m : info->moves) {
    if (!SetWindowPos(m.hwnd, m.hwndInsertAfter, m.x, m.y, m.cx, m.cy, m.flags)) ok = FALSE;
  }
  delete info;
  return ok;
}

BOOL AdjustWindowRectEx(RECT* r, DWORD, BOOL, DWORD) { return r ? TRUE : FALSE; }

BOOL SystemParametersInfoW(UINT action, UINT, void* out, UINT) {
  if (!out) return FALSE;
  switch (action) {
    case SPI_GETWORKAREA: {
      *static_cast<RECT*>(out) = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYFULLSCREEN)};
      return TRUE;
    }
    case SPI_GETNONCLIENTMETRICS: {
      auto* m = static_cast<NONCLIENTMETRICSW*>(out);
      LOGFONTW lf;
      lf.lfHeight = -12;
      const char16_t face[] = u"Tahoma";
      // std::end lies past the terminating null, so the null is copied too.
      std::copy(std::begin(face), std::end(face), lf.lfFaceName);
      m->iBorderWidth = 1;
      m->iScrollWidth = 17;
      m->iScrollHeight = 17;
      m->iCaptionWidth = 22;
      m->iCaptionHeight = 22;
      m->iMenuWidth = 19;
      m->iMenuHeight = GetSystemMetrics(SM_CYMENU);
      m->lfCaptionFont = lf;
      m->lfSmCaptionFont = lf;
      m->lfMenuFont = lf;
      m->lfStatusFont = lf;
      m->lfMessageFont = lf;
      // Set after the copies above, so the small caption, menu, status and message fonts keep
      // their weight.
      m->lfCaptionFont.lfWeight = FW_BOLD;
      return TRUE;
    }
    default: return FALSE;
  }
}

namespace {
// Dialog base units of a font: the average width of the Latin letters and the character height.
SIZE BaseUnits(HFONT font) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SIZE letters;
  GetTextExtentPoint32W(dc, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  if (old) SelectObject(dc, old);
  DeleteDC(dc);
  // 52 letters were measured, so dividing by 26 gives twice the average, and adding 1 before
  // halving rounds it: an extent of 338 gives 13, then 14 / 2 = 7.
  return SIZE{(letters.cx / 26 + 1) / 2, tm.tmHeight};
}
}  // namespace

SIZE GetFontDialogBaseUnits(HFONT font) { return BaseUnits(font); }

LONG GetDialogBaseUnits() {
  const SIZE s = BaseUnits(nullptr);
  return static_cast<LONG>(MAKELONG(static_cast<WORD>(s.cx), static_cast<WORD>(s.cy)));
}

BOOL MapDialogRect(HWND dialog, RECT* r) {
  if (!r) return FALSE;
  // A dialog that answers WM_GETFONT with 0 is measured like a null one, in the font a new DC
  // starts with.
  const SIZE s = BaseUnits(dialog ? reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)) : nullptr);
  // With a base width of 6, 50 units become 50 * 6 / 4 = 75 pixels.
  auto scaleX = [&](LONG v) { return static_cast<LONG>(std::lround(v * s.cx / 4.0)); };
  auto scaleY = [&](LONG v) { return static_cast<LONG>(std::lround(v * s.cy / 8.0)); };
  *r = RECT{scaleX(r->left), scaleY(r->top), scaleX(r->right), scaleY(r->bottom)};
  return TRUE;
}

BOOL CenterWindowOver(HWND hwnd, HWND over) {
  RECT mine;
  if (!GetWindowRect(hwnd, &mine)) return FALSE;
  RECT area;
  // For a hidden window, area already holds its rectangle; the work area overwrites it.
  if (!over || !GetWindowRect(over, &area) || !IsWindowVisible(over)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  int x = area.left + (RectWidth(area) - RectWidth(mine)) / 2;
  int y = area.top + (RectHeight(area) - RectHeight(mine)) / 2;
  // Keep it on the screen.
  RECT screen;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen, 0);
  // The outer max wins for a window wider than the screen: width 1400 on 0..1280 gives min -120,
  // then 0, so its left edge stays visible.
  x = std::max<int>(screen.left, std::min<int>(x, screen.right - RectWidth(mine)));
  y = std::max<int>(screen.top, std::min<int>(y, screen.bottom - RectHeight(mine)));
  POINT p{x, y};
  // SetWindowPos takes a child's position relative to its parent, while x and y are screen
  // coordinates so far.
  if (HWND parent = GetAncestor(hwnd, GA_PARENT)) ScreenToClient(parent, &p);
  return SetWindowPos(hwnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
