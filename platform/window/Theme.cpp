// The shared drawing pieces of the standard controls.
#include "platform/window/detail/Theme.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/window/Controls.h"
#include "platform/window/detail/GdiInternal.h"

namespace theme {

namespace {

// COLORREF channels run from 0 to 255, cairo's from 0 to 1.
void Source(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// A cairo context on the DC, or null when it has no surface.
struct Cairo {
  // A non-null cr implies a non-null hdc with a surface, which the destructor relies on. The
  // drawing functions test cr and return when it is null.
  explicit Cairo(HDC dc) : hdc(dc), cr(dc && dc->Surface() ? dc->CreateCairo() : nullptr) {}
  ~Cairo() {
    // Runs as each drawing function returns. The context is destroyed first, then the surface is
    // marked dirty so that cairo rereads the pixels instead of using what it may have cached.
    if (cr) {
      cairo_destroy(cr);
      cairo_surface_mark_dirty(hdc->Surface());
    }
  }
  HDC hdc;
  cairo_t* cr;
};

// The radius is held to half the shorter side so that opposite corners cannot overlap: a 10 by 6
// box with radius 5 gets radius 3. A radius of zero or less gives a plain rectangle.
void RoundPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Without a new sub-path, cairo would draw a line from the current point to the first arc. The
  // four arcs then run clockwise from the top right, and cairo joins them with the straight sides.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

void Fill(HDC dc, const RECT& r, COLORREF c) {
  if (IsRectEmpty(&r)) return;
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// The frame lies inside r. The vertical lines leave out the top and bottom rows, which the
// horizontal ones already cover: in a box 5 high they fill rows 1 to 3.
void Frame(HDC dc, const RECT& r, COLORREF c) {
  if (IsRectEmpty(&r)) return;
  HLine(dc, r.left, r.right, r.top, c);
  HLine(dc, r.left, r.right, r.bottom - 1, c);
  VLine(dc, r.left, r.top + 1, r.bottom - 1, c);
  VLine(dc, r.right - 1, r.top + 1, r.bottom - 1, c);
}

// The end coordinate is exclusive. A reversed or zero-length run makes an empty rectangle, which
// Fill skips.
void HLine(HDC dc, int x0, int x1, int y, COLORREF c) { Fill(dc, RECT{x0, y, x1, y + 1}, c); }
void VLine(HDC dc, int x, int y0, int y1, COLORREF c) { Fill(dc, RECT{x, y0, x + 1, y1}, c); }

// CLR_INVALID for either colour leaves that part out, so one call can draw a face, an outline or
// both.
void Round(HDC dc, const RECT& r, double radius, COLORREF fill, COLORREF border) {
  Cairo c(dc);
  if (!c.cr || IsRectEmpty(&r)) return;
  const double w = RectWidth(r);
  const double h = RectHeight(r);
  if (fill != CLR_INVALID) {
    RoundPath(c.cr, r.left, r.top, w, h, radius);
    Source(c.cr, fill);
    cairo_fill(c.cr);
  }
  if (border != CLR_INVALID) {
    // A stroke is centred on its path, so the path moves in by half a pixel to cover whole pixels.
    // For a box from 0 to 10 it runs from 0.5 to 9.5 and the line fills pixels 0 and 9.
    RoundPath(c.cr, r.left + 0.5, r.top + 0.5, w - 1, h - 1, std::max(0.0, radius - 0.5));
    Source(c.cr, border);
    cairo_set_line_width(c.cr, 1.0);
    cairo_stroke(c.cr);
  }
}

void FocusRing(HDC dc, const RECT& r, double radius) { Round(dc, r, radius, CLR_INVALID, kFocus); }

// The mark is laid out as fractions of the largest square that fits, centred in r, so it keeps its
// shape in an oblong box. The line never gets thinner than 1.6: side 10 would give 1.4, side 20
// gives 2.8.
void CheckMark(HDC dc, const RECT& r, COLORREF col) {
  Cairo c(dc);
  if (!c.cr) return;
  const double s = std::min(RectWidth(r), RectHeight(r));
  const double x = r.left + (RectWidth(r) - s) / 2.0;
  const double y = r.top + (RectHeight(r) - s) / 2.0;
  cairo_move_to(c.cr, x + s * 0.24, y + s * 0.52);
  cairo_line_to(c.cr, x + s * 0.43, y + s * 0.71);
  cairo_line_to(c.cr, x + s * 0.77, y + s * 0.31);
  Source(c.cr, col);
  cairo_set_line_width(c.cr, std::max(1.6, s * 0.14));
  cairo_set_line_cap(c.cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(c.cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(c.cr);
}

// A bar two pixels high and half as wide as r, but at least 4. In a 12 by 12 box it is 6 long,
// starts 3 in and covers rows 5 and 6.
void Dash(HDC dc, const RECT& r, COLORREF col) {
  const int w = RectWidth(r);
  const int h = RectHeight(r);
  const int len = std::max(4, w / 2);
  const int x = r.left + (w - len) / 2;
  const int y = r.top + h / 2 - 1;
  Fill(dc, RECT{x, y, x + len, y + 2}, col);
}

void Circle(HDC dc, const RECT& r, COLORREF fill, COLORREF border) {
  Cairo c(dc);
  if (!c.cr) return;
  const double s = std::min(RectWidth(r), RectHeight(r));
  const double cx = r.left + RectWidth(r) / 2.0;
  const double cy = r.top + RectHeight(r) / 2.0;
  if (fill != CLR_INVALID) {
    cairo_arc(c.cr, cx, cy, s / 2.0, 0, 2 * M_PI);
    Source(c.cr, fill);
    cairo_fill(c.cr);
  }
  if (border != CLR_INVALID) {
    // Half a pixel less radius keeps the one-pixel outline within the circle's own size.
    cairo_arc(c.cr, cx, cy, s / 2.0 - 0.5, 0, 2 * M_PI);
    Source(c.cr, border);
    cairo_set_line_width(c.cr, 1.0);
    cairo_stroke(c.cr);
  }
}

void Dot(HDC dc, const RECT& r, COLORREF col) {
  const int s = std::min(RectWidth(r), RectHeight(r));
  // Three sevenths of the shorter side, in whole pixels and at least 4: a side of 14 gives a dot
  // of 6.
  const int d = std::max(4, s * 3 / 7);
  const int x = r.left + (RectWidth(r) - d) / 2;
  const int y = r.top + (RectHeight(r) - d) / 2;
  Circle(dc, RECT{x, y, x + d, y + d}, col, CLR_INVALID);
}

// The size is half the width across the opening, and the depth equals it: 3.5 draws an arrow 7
// wide and 3.5 deep, centred in r whatever r's size.
void Chevron(HDC dc, const RECT& r, Direction d, COLORREF col, double size) {
  Cairo c(dc);
  if (!c.cr) return;
  const double cx = r.left + RectWidth(r) / 2.0;
  const double cy = r.top + RectHeight(r) / 2.0;
  const double a = size;
  const double b = size / 2.0;
  switch (d) {
    case kUp:
      cairo_move_to(c.cr, cx - a, cy + b);
      cairo_line_to(c.cr, cx, cy - b);
      cairo_line_to(c.cr, cx + a, cy + b);
      break;
    case kDown:
      cairo_move_to(c.cr, cx - a, cy - b);
      cairo_line_to(c.cr, cx, cy + b);
      cairo_line_to(c.cr, cx + a, cy - b);
      break;
    case kLeft:
      cairo_move_to(c.cr, cx + b, cy - a);
      cairo_line_to(c.cr, cx - b, cy);
      cairo_line_to(c.cr, cx + b, cy + a);
      break;
    case kRight:
      cairo_move_to(c.cr, cx - b, cy - a);
      cairo_line_to(c.cr, cx + b, cy);
      cairo_line_to(c.cr, cx - b, cy + a);
      break;
  }
  Source(c.cr, col);
  cairo_set_line_width(c.cr, 1.5);
  cairo_set_line_cap(c.cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(c.cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(c.cr);
}

// Uses the same three points as Chevron, but closes the path and fills it.
void Triangle(HDC dc, const RECT& r, Direction d, COLORREF col, double size) {
  Cairo c(dc);
  if (!c.cr) return;
  const double cx = r.left + RectWidth(r) / 2.0;
  const double cy = r.top + RectHeight(r) / 2.0;
  const double a = size;
  const double b = size / 2.0;
  switch (d) {
    case kUp:
      cairo_move_to(c.cr, cx - a, cy + b);
      cairo_line_to(c.cr, cx, cy - b);
      cairo_line_to(c.cr, cx + a, cy + b);
      break;
    case kDown:
      cairo_move_to(c.cr, cx - a, cy - b);
      cairo_line_to(c.cr, cx, cy + b);
      cairo_line_to(c.cr, cx + a, cy - b);
      break;
    case kLeft:
      cairo_move_to(c.cr, cx + b, cy - a);
      cairo_line_to(c.cr, cx - b, cy);
      cairo_line_to(c.cr, cx + b, cy + a);
      break;
    case kRight:
      cairo_move_to(c.cr, cx - b, cy - a);
      cairo_line_to(c.cr, cx + b, cy);
      cairo_line_to(c.cr, cx - b, cy + a);
      break;
  }
  cairo_close_path(c.cr);
  Source(c.cr, col);
  cairo_fill(c.cr);
}

void FieldFrame(HDC dc, const RECT& r, bool focused, bool enabled, COLORREF background) {
  Round(dc, r, kRadius, enabled ? background : kFieldDisabled, focused ? kFocus : kBorder);
}

// Disabled overrides everything else, then the default button's accent colours apply. Within the
// fill colours, pressed wins over hot.
void ButtonFace(HDC dc, const RECT& r, bool pressed, bool hot, bool isDefault, bool enabled) {
  COLORREF fill = kRaised;
  COLORREF border = kBorder;
  if (!enabled) {
    fill = kFieldDisabled;
    border = kSeparator;
  } else if (isDefault) {
    fill = pressed ? kAccentDown : hot ? kAccentHot : kAccent;
    border = pressed ? kAccentDown : kAccentHot;
  } else {
    fill = pressed ? kRaisedDown : hot ? kRaisedHot : kRaised;
    border = hot ? kBorderStrong : kBorder;
  }
  Round(dc, r, kRadius, fill, border);
  if (enabled && !pressed) {
    // A faint top highlight gives the face some depth.
    const COLORREF light = isDefault ? RGB(98, 160, 244) : RGB(82, 87, 98);
    // The line sits just under the top border and stops short of the rounded corners at both ends.
    HLine(dc, r.left + kRadius, r.right - kRadius, r.top + 1, light);
  }
}

// The DC's font, background mode and text colour are put back afterwards, so callers can draw text
// without saving the DC. The rectangle is a copy, since DrawTextW can write to it with some
// formats.
void Text(HDC dc, HFONT font, std::u16string_view text, RECT r, UINT format, COLORREF c) {
  if (text.empty()) return;
  HGDIOBJ old = SelectObject(dc, font ? font : DefaultFont());
  const int mode = SetBkMode(dc, TRANSPARENT);
  const COLORREF oldColour = SetTextColor(dc, c);
  // A string_view need not end in a null, so DrawTextW gets a terminated copy.
  const std::u16string s(text);
  DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &r, format);
  SetTextColor(dc, oldColour);
  SetBkMode(dc, mode);
  SelectObject(dc, old);
}

// A null dc is allowed: a memory DC is made for the measurement and deleted here. The old font is
// selected back first, so the measured font is no longer in use when the DC goes.
SIZE TextSize(HDC dc, HFONT font, std::u16string_view text) {
  const bool own = dc == nullptr;
  if (own) dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? font : DefaultFont());
  SIZE s;
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &s);
  SelectObject(dc, old);
  if (own) DeleteDC(dc);
  return s;
}

int LineHeight(HFONT font) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? font : DefaultFont());
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  return tm.tmHeight;
}

void SizeGrip(HDC dc, const RECT& r) {
  // Three diagonal rows of dots.
  for (int row = 0; row < 3; ++row) {
    // Within a row, the steps left and the steps up add up to row, which makes the row diagonal.
    // Row 0 is the single dot nearest the corner; row 2 has dots at (-12, -4), (-8, -8) and (-4,
    // -12) from it.
    for (int i = 0; i <= row; ++i) {
      const int x = r.right - 4 - (row - i) * 4;
      const int y = r.bottom - 4 - i * 4;
      Fill(dc, RECT{x - 1, y - 1, x + 1, y + 1}, kBorderStrong);
    }
  }
}

// This is a shared stock object, so callers select it but do not own it.
HFONT DefaultFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

void PaintParentBackground(HWND control, HDC dc) {
  HWND parent = GetParent(control);
  if (!parent || (GetWindowLongW(control, GWL_STYLE) & WS_CHILD) == 0) return;
  POINT p{0, 0};
  MapWindowPoints(control, parent, &p, 1);
  const int saved = SaveDC(dc);
  POINT old;
  // Moves the origin so that the parent draws in its own coordinates. For a control at (30, 40) in
  // the parent, the parent's pixel (30, 40) lands on the control's (0, 0). RestoreDC undoes the
  // shift.
  OffsetWindowOrgEx(dc, p.x, p.y, &old);
  SendMessageW(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RestoreDC(dc, saved);
}

// The parent answers the colour message with a brush and may change the DC's text colour, which is
// why the default is set before asking. Null means there is no brush to use, as for a window that
// is not a child; a null stock brush sets transparent instead.
HBRUSH ParentColours(HWND control, HDC dc, UINT message, COLORREF text, bool* transparent) {
  *transparent = false;
  SetTextColor(dc, text);
  HWND parent = GetParent(control);
  if (!parent || (GetWindowLongW(control, GWL_STYLE) & WS_CHILD) == 0) return nullptr;
  auto brush = reinterpret_cast<HBRUSH>(
      SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
  if (brush && brush == GetStockObject(NULL_BRUSH)) *transparent = true;
  return brush;
}

}  // namespace theme
