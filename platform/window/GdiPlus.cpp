// The GDI+-style drawing over cairo: everything goes to the device context's surface under its
// clipping and window origin, and under the graphics' own clip.
#include "platform/window/GdiPlus.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/window/detail/GdiInternal.h"

namespace Gdiplus {

namespace {

// Color keeps each channel as a byte, while cairo wants 0.0 to 1.0, so each is divided by 255: an
// alpha of 51 becomes 0.2.
void SetSource(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0, c.GetA() / 255.0);
}

// Returns false for a null brush as well as for one that is not a SolidBrush, since dynamic_cast
// gives null in both cases. The callers rely on this instead of testing the brush themselves.
bool SetBrush(cairo_t* cr, const Brush* brush) {
  const auto* solid = dynamic_cast<const SolidBrush*>(brush);
  if (!solid) return false;
  SetSource(cr, solid->GetColor());
  return true;
}

// Loads colour, width and dashes into a fresh context from Begin. A solid pen sets no dash,
// because a new cairo context starts without one.
void SetPen(cairo_t* cr, const Pen* pen) {
  SetSource(cr, pen->GetColor());
  // Thinner pens are raised to one pixel, so a width of 0 still draws a line.
  const double w = std::max(1.0f, pen->GetWidth());
  cairo_set_line_width(cr, w);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  if (pen->GetDashStyle() == DashStyleDot) {
    const double dash[] = {w, w};
    cairo_set_dash(cr, dash, 2, 0);
  } else if (pen->GetDashStyle() == DashStyleDash) {
    // Dash lengths grow with the pen: at width 2 a dash is 6 units on and 2 off.
    const double dash[] = {3 * w, w};
    cairo_set_dash(cr, dash, 2, 0);
  } else if (pen->GetDashStyle() == DashStyleDashDot) {
    const double dash[] = {3 * w, w, w, w};
    cairo_set_dash(cr, dash, 4, 0);
  }
}

// Ends a successful drawing call: drops the context that Begin made, then tells cairo that the
// surface's pixels have changed. Paths that fail before drawing call cairo_destroy alone.
void Finish(HDC hdc, cairo_t* cr) {
  cairo_destroy(cr);
  cairo_surface_mark_dirty(hdc->Surface());
}

}  // namespace

// A null device context is passed on as a null font, which the next constructor turns into a font
// from a default LOGFONTW.
Font::Font(HDC hdc) : Font(hdc, hdc ? hdc->state.font : nullptr) {}

// Builds a new font from the description of the given one instead of keeping the handle. The
// destructor therefore deletes an object of its own, and the caller's font stays the caller's.
Font::Font(HDC, HFONT font) {
  LOGFONTW lf;
  if (font) lf = font->logFont;
  font_ = CreateFontIndirectW(&lf);
}

Font::Font(const LOGFONTW& lf) : font_(CreateFontIndirectW(&lf)) {}

Font::Font(const WCHAR* family, REAL emSize, INT style, Unit unit) {
  LOGFONTW lf;
  // Points are converted at 96 pixels per inch: 9 points give 12 pixels. Any other unit is taken
  // as pixels already.
  const double px = unit == UnitPoint ? emSize * 96.0 / 72.0 : emSize;
  // A negative lfHeight asks for the character height rather than the cell height, as in Win32. It
  // holds whole pixels only, so 10 points (13.33 pixels) are stored as -13.
  lf.lfHeight = -static_cast<LONG>(std::lround(px));
  lf.lfWeight = (style & FontStyleBold) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (style & FontStyleItalic) ? 1 : 0;
  if (family) {
    const std::u16string_view f(family);
    // At most 31 characters are copied, which leaves the last of the 32 places in lfFaceName for
    // the terminator.
    std::copy_n(f.begin(), std::min<size_t>(f.size(), 31), lf.lfFaceName);
  }
  font_ = CreateFontIndirectW(&lf);
  // Keeps the size before rounding, such as 13.33, next to the whole number in lfHeight.
  if (font_) static_cast<FontObject*>(font_)->pixelSize = px;
}

Font::~Font() { DeleteObject(font_); }

Graphics::Graphics(HDC hdc) : hdc_(hdc) {}

Graphics::~Graphics() { DeleteObject(clip_); }

// Each drawing method gets its context here and must release it, through Finish or cairo_destroy.
// A null result means there is no device context or no surface, which the callers report as
// GenericError.
cairo_t* Graphics::Begin() const {
  if (!hdc_ || !hdc_->Surface()) return nullptr;
  cairo_t* cr = hdc_->CreateCairo();
  // The region's rectangles are gathered into one path and clipped once. Calling cairo_clip for
  // each would intersect them, and two separate rectangles would leave nothing. An empty region
  // gives an empty path, so nothing is drawn.
  if (clip_) {
    const int n = cairo_region_num_rectangles(clip_->region);
    cairo_new_path(cr);
    for (int i = 0; i < n; ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(clip_->region, i, &r);
      cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    }
    cairo_clip(cr);
  }
  const bool smooth = smoothing_ == SmoothingModeAntiAlias || smoothing_ == SmoothingModeHighQuality;
  // Smoothing is off unless one of two modes asks for it, so SmoothingModeDefault draws hard
  // edges.
  cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  return cr;
}

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  smoothing_ = mode;
  return Ok;
}

// The hint is accepted and dropped; no state changes.
Status Graphics::SetTextRenderingHint(TextRenderingHint) { return Ok; }

// Keeps a private copy of the region, so the caller still owns rgn and may delete it as soon as
// this returns.
Status Graphics::SetClip(HRGN rgn, CombineMode mode) {
  if (!rgn) return Record(InvalidParameter);
  if (!clip_ || mode == CombineModeReplace) {
    // CombineRgn writes into an existing region, so an empty one has to be made first.
    if (!clip_) clip_ = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(clip_, rgn, nullptr, RGN_COPY);
    return Ok;
  }
  // The current clip is the first operand below, so RGN_DIFF removes rgn from the clip and not the
  // other way round.
  const int op = mode == CombineModeIntersect ? RGN_AND : mode == CombineModeUnion ? RGN_OR
               : mode == CombineModeXor       ? RGN_XOR
                                              : RGN_DIFF;
  CombineRgn(clip_, clip_, rgn, op);
  return Ok;
}

Status Graphics::SetClip(const Rect& r, CombineMode mode) {
  // Right and bottom are exclusive: X = 10 with Width = 5 covers the columns 10 to 14.
  HRGN rgn = CreateRectRgn(r.X, r.Y, r.X + r.Width, r.Y + r.Height);
  const Status s = SetClip(rgn, mode);
  DeleteObject(rgn);
  return s;
}

Status Graphics::ResetClip() {
  // The pointer must be cleared after the delete, because Begin tests it and the destructor
  // deletes it again.
  DeleteObject(clip_);
  clip_ = nullptr;
  return Ok;
}

Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
  const Point pts[2] = {{x1, y1}, {x2, y2}};
  return DrawLines(pen, pts, 2);
}

Status Graphics::DrawLines(const Pen* pen, const Point* points, INT count) {
  // Checked before the vector is sized, since a negative count cast to size_t would become huge.
  if (!pen || !points || count < 2) return Record(InvalidParameter);
  std::vector<PointF> f(static_cast<size_t>(count));
  for (INT i = 0; i < count; ++i) f[static_cast<size_t>(i)] = PointF{static_cast<REAL>(points[i].X), static_cast<REAL>(points[i].Y)};
  return DrawLines(pen, f.data(), count);
}

// The other line methods end up here. All segments go into one path that is stroked once, so
// corners get a proper join and a translucent pen does not darken where segments meet.
Status Graphics::DrawLines(const Pen* pen, const PointF* points, INT count) {
  if (!pen || !points || count < 2) return Record(InvalidParameter);
  cairo_t* cr = Begin();
  if (!cr) return Record(GenericError);
  SetPen(cr, pen);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  // Cairo's integer coordinates lie on pixel edges. The half-pixel shift puts a one-pixel line at
  // y = 3 on 3.5, where it covers exactly 3 to 4.
  cairo_move_to(cr, points[0].X + 0.5, points[0].Y + 0.5);
  for (INT i = 1; i < count; ++i) cairo_line_to(cr, points[i].X + 0.5, points[i].Y + 0.5);
  cairo_stroke(cr);
  Finish(hdc_, cr);
  return Ok;
}

Status Graphics::DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height) {
  if (!pen) return Record(InvalidParameter);
  cairo_t* cr = Begin();
  if (!cr) return Record(GenericError);
  SetPen(cr, pen);
  // The outline reaches one pixel further than a fill of the same size: with x = 0 and width = 10
  // the vertical edges are centred on 0.5 and 10.5 and cover the columns 0 and 10.
  cairo_rectangle(cr, x + 0.5, y + 0.5, width, height);
  cairo_stroke(cr);
  Finish(hdc_, cr);
  return Ok;
}

Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
  cairo_t* cr = Begin();
  if (!cr) return Record(GenericError);
  // The brush is tested after Begin, so the context has to be destroyed on this path.
  if (!SetBrush(cr, brush)) {
    cairo_destroy(cr);
    return Record(InvalidParameter);
  }
  // No half-pixel shift here: a fill is bounded by pixel edges, so x = 0 and width = 10 fill the
  // columns 0 to 9.
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
  Finish(hdc_, cr);
  return Ok;
}

Status Graphics::DrawEllipse(const Pen* pen, INT x, INT y, INT width, INT height) {
  // A zero size would give cairo_scale a factor of 0, which makes the matrix impossible to invert
  // and puts the context into an error state.
  if (!pen || width <= 0 || height <= 0) return Record(InvalidParameter);
  cairo_t* cr = Begin();
  if (!cr) return Record(GenericError);
  SetPen(cr, pen);
  // The ellipse is a unit circle drawn under a scaled matrix. The path survives cairo_restore but
  // the scale does not, so the stroke below has an even width; stroking before the restore would
  // stretch the pen too.
  cairo_save(cr);
  cairo_translate(cr, x + 0.5 + width / 2.0, y + 0.5 + height / 2.0);
  cairo_scale(cr, width / 2.0, height / 2.0);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_stroke(cr);
  Finish(hdc_, cr);
  return Ok;
}

Status Graphics::FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height) {
  if (width <= 0 || height <= 0) return Record(InvalidParameter);
  cairo_t* cr = Begin();
  if (!cr) return Record(GenericError);
  if (!SetBrush(cr, brush)) {
    cairo_destroy(cr);
    return Record(InvalidParameter);
  }
  cairo_save(cr);
  // Centred without the half-pixel shift of DrawEllipse: x = 0 and width = 10 give the centre 5
  // and a span from 0 to 10.
  cairo_translate(cr, x + width / 2.0, y + height / 2.0);
  cairo_scale(cr, width / 2.0, height / 2.0);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_fill(cr);
  Finish(hdc_, cr);
  return Ok;
}

namespace {
// A negative length means that the text ends at its terminator; otherwise exactly length
// characters are read, terminator or not. Null gives an empty string.
std::string TextOf(const WCHAR* text, INT length) {
  if (!text) return {};
  return WideToUtf8(length < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<size_t>(length)));
}

// Sets the wrapping width, and must run before Place, which reads that width back to learn whether
// the text wraps. A box width of 0 means no limit.
void Arrange(PangoLayout* layout, const RectF& box, const StringFormat* format) {
  const bool noWrap = format && (format->GetFormatFlags() & StringFormatFlagsNoWrap);
  if (box.Width > 0 && !noWrap) {
    // Pango measures in units of 1/1024 pixel, so a 100-pixel box becomes 102400.
    pango_layout_set_width(layout, static_cast<int>(box.Width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  }
}

// Where the layout goes inside the box for the format's alignments.
void Place(PangoLayout* layout, const RectF& box, const StringFormat* format, double* x, double* y) {
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  *x = box.X;
  *y = box.Y;
  if (!format) return;
  const bool wrapped = pango_layout_get_width(layout) > 0;
  if (box.Width > 0) {
    // Wrapped text is aligned line by line by Pango within the layout width, so x stays at the
    // box's left edge. Unwrapped text has no such width and is moved as a block: 40 pixels of text
    // centred in 100 start 30 further right.
    if (wrapped) {
      pango_layout_set_alignment(layout, format->GetAlignment() == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                         : format->GetAlignment() == StringAlignmentFar  ? PANGO_ALIGN_RIGHT
                                                                                         : PANGO_ALIGN_LEFT);
    } else if (format->GetAlignment() == StringAlignmentCenter) {
      *x += (box.Width - w) / 2.0;
    } else if (format->GetAlignment() == StringAlignmentFar) {
      *x += box.Width - w;
    }
  }
  // Without a height there is nothing to align to and y stays at the top. Text taller than the box
  // gets a negative offset: 30 in a box of 20, centred, starts 5 above it.
  if (box.Height > 0) {
    if (format->GetLineAlignment() == StringAlignmentCenter) {
      *y += (box.Height - h) / 2.0;
    } else if (format->GetLineAlignment() == StringAlignmentFar) {
      *y += box.Height - h;
    }
  }
}
}  // namespace

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layoutBox,
                            const StringFormat* format, const Brush* brush) {
  if (!text || !font) return Record(InvalidParameter);
  cairo_t* cr = Begin();
  if (!cr) return Record(GenericError);
  if (!SetBrush(cr, brush)) {
    cairo_destroy(cr);
    return Record(InvalidParameter);
  }
  const bool noClip = format && (format->GetFormatFlags() & StringFormatFlagsNoClip);
  // Narrows the clip that Begin set up. A box without width or height counts as unbounded and does
  // not clip, which the overload taking a point depends on.
  if (!noClip && layoutBox.Width > 0 && layoutBox.Height > 0) {
    cairo_rectangle(cr, layoutBox.X, layoutBox.Y, layoutBox.Width, layoutBox.Height);
    cairo_clip(cr);
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  PangoLayout* layout = CreateTextLayout(cr, font->Handle(), TextOf(text, length));
  Arrange(layout, layoutBox, format);
  double x = 0;
  double y = 0;
  Place(layout, layoutBox, format, &x, &y);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  Finish(hdc_, cr);
  return Ok;
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush) {
  // The empty box switches off wrapping, clipping and alignment, so origin is the top left corner
  // of the text.
  return DrawString(text, length, font, RectF{origin.X, origin.Y, 0, 0}, nullptr, brush);
}

// Runs the same Arrange and Place steps as DrawString, so both agree on wrapping and position.
// Being const, it returns its error without recording it.
Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layoutBox,
                               const StringFormat* format, RectF* bounds) const {
  if (!text || !font || !bounds) return InvalidParameter;
  // A one-pixel scratch surface is enough, since nothing is drawn; measuring therefore works
  // without a device context.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(s);
  PangoLayout* layout = CreateTextLayout(cr, font->Handle(), TextOf(text, length));
  Arrange(layout, layoutBox, format);
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  double x = 0;
  double y = 0;
  Place(layout, layoutBox, format, &x, &y);
  *bounds = RectF{static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w), static_cast<REAL>(h)};
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return Ok;
}

}  // namespace Gdiplus
