// The look of the standard controls: one dark palette and the drawing pieces every control
// shares (fields, buttons, marks, arrows, focus rings, text). Not for use outside the window layer.
#pragma once

#include <string>
#include <string_view>

#include "platform/window/Gdi.h"
#include "platform/window/Palette.h"
#include "platform/window/User.h"

typedef struct _cairo cairo_t;

namespace theme {

// The palette (platform/window/Palette.h) under the names the controls use.
using namespace palette;

// Spacing.
constexpr int kRadius = 3;
constexpr int kCheckSize = 14;

// Fills and 1-px frames on whole pixels.
void Fill(HDC dc, const RECT& r, COLORREF c);
void Frame(HDC dc, const RECT& r, COLORREF c);
void HLine(HDC dc, int x0, int x1, int y, COLORREF c);
void VLine(HDC dc, int x, int y0, int y1, COLORREF c);
// A rounded rectangle inside r: filled (unless fill is CLR_INVALID) and framed with a 1-px line
// (unless border is CLR_INVALID), anti-aliased corners.
void Round(HDC dc, const RECT& r, double radius, COLORREF fill, COLORREF border);
// The focus ring: a 1-px accent line just inside r, rounded.
void FocusRing(HDC dc, const RECT& r, double radius = kRadius);
// A check mark, a dash (indeterminate) and a radio dot centred in r.
void CheckMark(HDC dc, const RECT& r, COLORREF c);
void Dash(HDC dc, const RECT& r, COLORREF c);
void Dot(HDC dc, const RECT& r, COLORREF c);
void Circle(HDC dc, const RECT& r, COLORREF fill, COLORREF border);
// A chevron arrow centred in r, pointing 0 up, 1 down, 2 left, 3 right.
enum Direction { kUp = 0, kDown = 1, kLeft = 2, kRight = 3 };
void Chevron(HDC dc, const RECT& r, Direction d, COLORREF c, double size = 4.0);
// A solid triangle centred in r.
void Triangle(HDC dc, const RECT& r, Direction d, COLORREF c, double size = 4.0);
// The sunken field of an edit or a list: background and border (accent when focused).
void FieldFrame(HDC dc, const RECT& r, bool focused, bool enabled, COLORREF background = kField);
// A push button face in its states.
void ButtonFace(HDC dc, const RECT& r, bool pressed, bool hot, bool isDefault, bool enabled);
// Text in the font and colour, drawn transparently with DrawText's format.
void Text(HDC dc, HFONT font, std::u16string_view text, RECT r, UINT format, COLORREF c);
SIZE TextSize(HDC dc, HFONT font, std::u16string_view text);
int LineHeight(HFONT font);
// A size grip in the bottom-right corner of r.
void SizeGrip(HDC dc, const RECT& r);

// The font of a control: what WM_SETFONT gave, else the default GUI font.
HFONT DefaultFont();

// Paints the parent's background under a control (for transparent controls): WM_ERASEBKGND to
// the parent on this DC with the origin moved to the parent's client origin.
void PaintParentBackground(HWND control, HDC dc);
// Asks the parent for the control's colours (WM_CTLCOLOR*): returns the brush (null when the
// parent does not answer) and sets *transparent for the null brush. The DC's text colour is
// set to `text` before asking, so that what the parent sets wins.
HBRUSH ParentColours(HWND control, HDC dc, UINT message, COLORREF text, bool* transparent);

}  // namespace theme
