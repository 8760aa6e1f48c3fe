// The browser's icon set, drawn with cairo on a 16-unit grid and scaled to the size asked for.
// User-interface thread.
#include "browser/TesselBridgeIcons.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "platform/window/Gdi.h"
#include "platform/window/Palette.h"

namespace {

// Draws the browser's icons as vector shapes and turns them into icon handles that are kept by
// glyph and size. TesselBridgeIcon maps an id to a glyph, TesselGlyphIcon looks in its cache, and
// on a miss MakeIcon lets DrawGlyph paint a scaled cairo surface and converts its pixels for the
// bitmap. The shape helpers share one cairo context; those that draw a whole shape finish with a
// fill or stroke that empties the path, so the next shape starts afresh.
struct Rgba {
  double r, g, b, a;
};

// Cairo wants channels from 0 to 1, so a byte of 51 becomes 0.2. The alpha is given separately
// because the colour's own bytes carry none.
Rgba FromColour(COLORREF c, double alpha) {
  return Rgba{GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0, alpha};
}

// The inks: the secondary text colour for lines, the accent for the detail that tells the kinds
// apart, a faint wash of the text colour for filled shapes.
Rgba Ink() { return FromColour(palette::kTextDim, 1.0); }
Rgba Accent() { return FromColour(palette::kAccentHot, 1.0); }
// Being mostly transparent, this wash lets what lies beneath show through and grows stronger where
// two shapes overlap.
Rgba Faint() { return FromColour(palette::kText, 0.16); }

void Set(cairo_t* cr, const Rgba& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Only adds to the path; the caller fills or strokes it. The new sub-path keeps cairo from drawing
// a line from an earlier point to the first arc, and cairo itself joins the four corner arcs with
// the straight sides. The radius should not exceed half the shorter side.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void Stroke(cairo_t* cr, const Rgba& c) {
  Set(cr, c);
  cairo_stroke(cr);
}

void FillStroke(cairo_t* cr, const Rgba& fill, const Rgba& line) {
  Set(cr, fill);
  // Keeps the path, which a plain fill would clear, so that the outline can follow the same shape.
  cairo_fill_preserve(cr);
  Stroke(cr, line);
}

void Folder(cairo_t* cr, bool open) {
  cairo_move_to(cr, 1.5, 4.0);
  cairo_line_to(cr, 1.5, 13.5);
  cairo_line_to(cr, 14.5, 13.5);
  cairo_line_to(cr, 14.5, 5.0);
  cairo_line_to(cr, 7.5, 5.0);
  cairo_line_to(cr, 6.0, 3.0);
  cairo_line_to(cr, 2.5, 3.0);
  cairo_close_path(cr);
  FillStroke(cr, Faint(), Ink());
  // The open folder gets a slanted front flap over the same body; the closed one gets a straight
  // line across it.
  if (open) {
    cairo_move_to(cr, 1.5, 13.5);
    cairo_line_to(cr, 3.5, 7.5);
    cairo_line_to(cr, 15.0, 7.5);
    cairo_line_to(cr, 13.0, 13.5);
    cairo_close_path(cr);
    FillStroke(cr, Faint(), Ink());
  } else {
    cairo_move_to(cr, 1.5, 7.0);
    cairo_line_to(cr, 14.5, 7.0);
    Stroke(cr, Ink());
  }
}

// A small keyboard: three white keys' worth of outline and two black keys.
void Keys(cairo_t* cr, double x, double y, double w, double h) {
  RoundRect(cr, x, y, w, h, 1.0);
  FillStroke(cr, Faint(), Ink());
  // The width is split in quarters: with x = 1.5 and w = 13 the step is 3.25 and the dividers
  // stand at 4.75, 8 and 11.25.
  const double step = w / 4;
  for (int i = 1; i < 4; ++i) {
    cairo_move_to(cr, x + step * i, y + h * 0.55);
    cairo_line_to(cr, x + step * i, y + h);
  }
  Stroke(cr, Ink());
  Set(cr, Ink());
  // Each black key is centred on a divider and reaches down to 0.58 of the height, just past the
  // divider's start at 0.55, so no gap shows between them.
  for (int i = 1; i < 4; ++i) cairo_rectangle(cr, x + step * i - step * 0.28, y, step * 0.56, h * 0.58);
  cairo_fill(cr);
}

// Draws two full sine periods whose height shrinks steadily to 0.45 of amp at the right end. x1
// must be greater than x0, since the width is a divisor.
void Wave(cairo_t* cr, double x0, double x1, double mid, double amp, const Rgba& c) {
  cairo_move_to(cr, x0, mid);
  for (double x = x0; x <= x1; x += 0.25) {
    const double t = (x - x0) / (x1 - x0);
    // The sine is subtracted because y grows downwards. With x0 = 3, x1 = 13, mid = 8 and amp =
    // 3.5, the first crest, at t = 0.125, lies near y = 4.74.
    cairo_line_to(cr, x, mid - amp * std::sin(t * 4 * M_PI) * (1.0 - 0.55 * t));
  }
  Set(cr, c);
  cairo_stroke(cr);
}

void Lock(cairo_t* cr) {
  cairo_rectangle(cr, 9.5, 10.0, 5.0, 4.5);
  FillStroke(cr, Accent(), Accent());
  // With y pointing down, the angles from pi to two pi trace the upper half circle, which forms
  // the shackle.
  cairo_arc(cr, 12.0, 10.0, 1.6, M_PI, 2 * M_PI);
  Stroke(cr, Accent());
}

void Bank(cairo_t* cr, int variant) {
  // Three stacked cards: a bank of objects; the front card's band tells the format apart.
  for (int i = 2; i >= 0; --i) {
    // Goes from the back card to the front one: i = 2 starts at (5.5, 1.5), i = 0 at (2.5, 4.5).
    RoundRect(cr, 2.5 + i * 1.5, 4.5 - i * 1.5, 9.0, 9.0, 1.2);
    // The front card is filled with an opaque colour so that it hides the cards behind it; a faint
    // wash would let their outlines through.
    FillStroke(cr, i == 0 ? FromColour(palette::kField, 1.0) : Faint(), Ink());
  }
  cairo_rectangle(cr, 3.0, 10.0, 8.0, 3.0);
  Set(cr, variant == 0 ? Accent() : Ink());
  cairo_fill(cr);
  if (variant == 2) {  // a floppy bank: the shutter
    cairo_rectangle(cr, 5.0, 5.0, 4.0, 2.5);
    Set(cr, Ink());
    cairo_fill(cr);
  }
}

void Drive(cairo_t* cr, bool removable) {
  RoundRect(cr, 1.5, 5.5, 13.0, 6.0, 1.5);
  FillStroke(cr, Faint(), Ink());
  cairo_arc(cr, 12.0, 8.5, 0.9, 0, 2 * M_PI);
  Set(cr, removable ? Accent() : Ink());
  cairo_fill(cr);
  cairo_move_to(cr, 3.5, 8.5);
  cairo_line_to(cr, 8.5, 8.5);
  Stroke(cr, Ink());
}

void Disc(cairo_t* cr) {
  cairo_arc(cr, 8.0, 8.0, 6.5, 0, 2 * M_PI);
  FillStroke(cr, Faint(), Ink());
  cairo_arc(cr, 8.0, 8.0, 2.0, 0, 2 * M_PI);
  Stroke(cr, Accent());
  // A short arc in the upper left, between the hub and the rim, serves as the shine.
  cairo_arc(cr, 8.0, 8.0, 4.5, -M_PI * 0.9, -M_PI * 0.55);
  Stroke(cr, Ink());
}

void Sheet(cairo_t* cr) {
  cairo_move_to(cr, 3.5, 1.5);
  cairo_line_to(cr, 10.0, 1.5);
  cairo_line_to(cr, 12.5, 4.0);
  cairo_line_to(cr, 12.5, 14.5);
  cairo_line_to(cr, 3.5, 14.5);
  cairo_close_path(cr);
  FillStroke(cr, Faint(), Ink());
}

void DrawGlyph(cairo_t* cr, TesselGlyph glyph) {
  // Line widths are in grid units and scale with the icon: 1.0 is one pixel at size 16 and two at
  // size 32.
  cairo_set_line_width(cr, 1.0);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  switch (glyph) {
    case TesselGlyph::kFolder:
      Folder(cr, false);
      break;
    case TesselGlyph::kOpenFolder:
      Folder(cr, true);
      break;
    case TesselGlyph::kPreset:
      // A note over a sheet: one playable sound.
      RoundRect(cr, 2.5, 1.5, 11.0, 13.0, 1.5);
      FillStroke(cr, Faint(), Ink());
      cairo_arc(cr, 7.0, 10.5, 1.8, 0, 2 * M_PI);
      Set(cr, Accent());
      cairo_fill(cr);
      cairo_move_to(cr, 8.8, 10.5);
      cairo_line_to(cr, 8.8, 4.0);
      cairo_line_to(cr, 11.0, 5.0);
      Stroke(cr, Accent());
      break;
    case TesselGlyph::kMultisetup:
      // Three faders: the mixer setup.
      for (int i = 0; i < 3; ++i) {
        const double x = 4.0 + i * 4.0;
        cairo_move_to(cr, x, 2.0);
        cairo_line_to(cr, x, 14.0);
        Stroke(cr, Ink());
        // The middle knob sits highest and is the one in the accent colour; each is 3.6 wide and
        // centred on its track.
        cairo_rectangle(cr, x - 1.8, (i == 1 ? 4.0 : i == 0 ? 8.5 : 10.0), 3.6, 2.5);
        Set(cr, i == 1 ? Accent() : Ink());
        cairo_fill(cr);
      }
      break;
    case TesselGlyph::kSample:
    case TesselGlyph::kSampleReadOnly:
      RoundRect(cr, 1.5, 2.5, 13.0, 11.0, 1.5);
      FillStroke(cr, Faint(), Ink());
      cairo_set_line_width(cr, 1.2);
      Wave(cr, 3.0, 13.0, 8.0, 3.5, glyph == TesselGlyph::kSample ? Accent() : Ink());
      // Back to the common width before the lock is drawn, so its outline does not take on the
      // wave's 1.2.
      cairo_set_line_width(cr, 1.0);
      if (glyph == TesselGlyph::kSampleReadOnly) Lock(cr);
      break;
    case TesselGlyph::kInstrument:
      Keys(cr, 1.5, 4.5, 13.0, 8.0);
      cairo_move_to(cr, 3.0, 2.5);
      cairo_line_to(cr, 13.0, 2.5);
      Stroke(cr, Accent());
      break;
    case TesselGlyph::kBankNative:
      Bank(cr, 0);
      break;
    case TesselGlyph::kBankOlder:
      Bank(cr, 1);
      break;
    case TesselGlyph::kBankFloppy:
      Bank(cr, 2);
      break;
    case TesselGlyph::kBankOther:
      Bank(cr, 3);
      break;
    case TesselGlyph::kComputer:
      RoundRect(cr, 1.5, 2.5, 13.0, 8.5, 1.2);
      FillStroke(cr, Faint(), Ink());
      cairo_move_to(cr, 8.0, 11.0);
      cairo_line_to(cr, 8.0, 13.5);
      // A second move starts a separate sub-path, so one stroke draws both the stand and the foot.
      cairo_move_to(cr, 4.5, 13.5);
      cairo_line_to(cr, 11.5, 13.5);
      Stroke(cr, Ink());
      cairo_rectangle(cr, 3.5, 4.5, 9.0, 4.5);
      Set(cr, Accent());
      cairo_fill(cr);
      break;
    case TesselGlyph::kDesktop:
      // A house: the user's home folder.
      cairo_move_to(cr, 1.5, 8.0);
      cairo_line_to(cr, 8.0, 2.0);
      cairo_line_to(cr, 14.5, 8.0);
      Stroke(cr, Ink());
      cairo_rectangle(cr, 3.5, 7.5, 9.0, 6.5);
      FillStroke(cr, Faint(), Ink());
      cairo_rectangle(cr, 7.0, 10.0, 2.5, 4.0);
      Set(cr, Accent());
      cairo_fill(cr);
      break;
    case TesselGlyph::kDrive:
      Drive(cr, false);
      break;
    case TesselGlyph::kRemovableDrive:
      Drive(cr, true);
      break;
    case TesselGlyph::kCdDrive:
      Disc(cr);
      break;
    case TesselGlyph::kLibrary:
      // Books on a shelf.
      cairo_rectangle(cr, 2.5, 3.5, 3.0, 10.0);
      cairo_rectangle(cr, 6.0, 2.5, 3.0, 11.0);
      FillStroke(cr, Faint(), Ink());
      // Points are transformed as they enter the path, and restoring the context does not undo
      // them. The book therefore stays tilted by 0.3 radians, while the stroke below uses the
      // normal matrix again.
      cairo_save(cr);
      cairo_translate(cr, 11.5, 3.5);
      cairo_rotate(cr, 0.3);
      cairo_rectangle(cr, 0, 0, 2.5, 10.0);
      cairo_restore(cr);
      FillStroke(cr, Accent(), Accent());
      cairo_move_to(cr, 1.5, 14.0);
      cairo_line_to(cr, 14.5, 14.0);
      Stroke(cr, Ink());
      break;
    case TesselGlyph::kFile:
      Sheet(cr);
      break;
    case TesselGlyph::kAudioFile:
      Sheet(cr);
      Wave(cr, 5.0, 11.0, 9.0, 2.5, Accent());
      break;
    case TesselGlyph::kNone:
      // A ring with a bar through it: no object.
      cairo_arc(cr, 8.0, 8.0, 5.5, 0, 2 * M_PI);
      Stroke(cr, Ink());
      // The ends lie on the ring: 5.5 divided by the square root of two is about 3.9, which gives
      // 8 - 3.9 = 4.1 and 8 + 3.9 = 11.9.
      cairo_move_to(cr, 4.1, 11.9);
      cairo_line_to(cr, 11.9, 4.1);
      Stroke(cr, Ink());
      break;
  }
}

HICON MakeIcon(TesselGlyph glyph, int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, size / 16.0, size / 16.0);
  DrawGlyph(cr, glyph);
  cairo_destroy(cr);
  // Pending drawing has to reach the pixel memory before it is read directly below.
  cairo_surface_flush(surface);

  // Into a 32-bit top-down bitmap with straight alpha in the top byte.
  BITMAPINFO info;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, 0, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  const unsigned char* src = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  auto* dst = static_cast<uint32_t*>(bits);
  for (int y = 0; y < size; ++y) {
    // The source stride is in bytes and may include padding, so each row is found through it and
    // not by counting pixels.
    const auto* row = reinterpret_cast<const uint32_t*>(src + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < size; ++x) {
      const uint32_t p = row[x];
      const uint32_t a = p >> 24;
      uint32_t out = 0;
      // A fully transparent pixel stays zero, which also keeps the division below from dividing by
      // zero.
      if (a) {
        // Cairo stores colours multiplied by alpha; this divides it out again, rounding to the
        // nearest value. With a = 128 and c = 64 the result is (16320 + 64) / 128 = 128. The limit
        // of 255 keeps a channel from spilling into its neighbour.
        const auto un = [a](uint32_t c) { return std::min<uint32_t>(255u, (c * 255u + a / 2) / a); };
        out = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
      }
      // The target rows follow each other without padding, since each pixel takes four bytes.
      dst[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)] = out;
    }
  }
  cairo_surface_destroy(surface);
  ICONINFO icon;
  icon.hbmColor = bitmap;
  HICON made = CreateIconIndirect(&icon);
  DeleteObject(bitmap);
  return made;
}

}  // namespace

bool TesselGlyphOfIcon(int id, TesselGlyph* glyph) {
  static const std::map<int, TesselGlyph> kIcons = {
      {kIconBankK9, TesselGlyph::kBankNative},     {kIconBankK8, TesselGlyph::kBankOlder},
      {kIconBankK8Floppy, TesselGlyph::kBankFloppy}, {kIconBankK7, TesselGlyph::kBankOther},
      {kIconFolder, TesselGlyph::kFolder},         {kIconMultisetup, TesselGlyph::kMultisetup},
      {kIconPreset, TesselGlyph::kPreset},         {kIconSample, TesselGlyph::kSample},
      {kIconInstrument, TesselGlyph::kInstrument}, {kIconSampleReadOnly, TesselGlyph::kSampleReadOnly},
      {kIconNone, TesselGlyph::kNone},
  };
  const auto it = kIcons.find(id);
  // An unknown id leaves the caller's glyph unwritten, so the result must be checked before the
  // glyph is used.
  if (it == kIcons.end()) return false;
  *glyph = it->second;
  return true;
}

HICON TesselGlyphIcon(TesselGlyph glyph, int size) {
  // The cache keeps each handle for later calls and hands the same one to all callers, so a caller
  // must not destroy it.
  static std::map<std::pair<TesselGlyph, int>, HICON> cache;
  // Checked before the lookup, so that a bad size adds no entry.
  if (size <= 0) return nullptr;
  // A new key starts with a null handle. If MakeIcon fails the null stays, and the next request
  // for that glyph and size tries again.
  HICON& icon = cache[{glyph, size}];
  if (!icon) icon = MakeIcon(glyph, size);
  return icon;
}

HICON TesselBridgeIcon(int id, int size) {
  TesselGlyph glyph;
  return TesselGlyphOfIcon(id, &glyph) ? TesselGlyphIcon(glyph, size) : nullptr;
}
