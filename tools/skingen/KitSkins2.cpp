// The skins of the continuous controls, scroll bars, repeat buttons, tabs, the keyboard and the
// meters, in the kit's dark instrument look (graphite, cyan light, amber for clip and forced).
#include <cairo.h>

#include <cmath>
#include <string>

#include "controls/KitSkinIds2.h"
#include "tools/skingen/SkinCanvas.h"

namespace {


// Returns the colour unchanged unless disabled. Otherwise its weighted brightness is squeezed into
// a narrow, slightly blue grey band: pure red has brightness 0.3 and becomes 0.355, 0.355, 0.375,
// while black gives 0.25 and white 0.6 in red and green.
Rgb Dim(const Rgb& c, bool disabled) {
  if (!disabled) return c;
  const double l = 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
  return Rgb{0.25 + l * 0.35, 0.25 + l * 0.35, 0.27 + l * 0.35};
}

// Size is half the base, and the tip reaches one pixel further than the base does from the centre.
// With size 3.5 pointing up, the base is 7 wide at cy + 1.75 and the tip is at cy - 2.75. Any
// direction outside 0 to 2 points right.
void Triangle(cairo_t* cr, double cx, double cy, double size, int direction, const Rgb& c, double alpha) {
  // direction: 0 up, 1 down, 2 left, 3 right
  const double s = size;
  switch (direction) {
    case 0: cairo_move_to(cr, cx - s, cy + s / 2); cairo_line_to(cr, cx + s, cy + s / 2); cairo_line_to(cr, cx, cy - s / 2 - 1); break;
    case 1: cairo_move_to(cr, cx - s, cy - s / 2); cairo_line_to(cr, cx + s, cy - s / 2); cairo_line_to(cr, cx, cy + s / 2 + 1); break;
    case 2: cairo_move_to(cr, cx + s / 2, cy - s); cairo_line_to(cr, cx + s / 2, cy + s); cairo_line_to(cr, cx - s / 2 - 1, cy); break;
    default: cairo_move_to(cr, cx - s / 2, cy - s); cairo_line_to(cr, cx - s / 2, cy + s); cairo_line_to(cr, cx + s / 2 + 1, cy); break;
  }
  cairo_close_path(cr);
  Set(cr, c, alpha);
  cairo_fill(cr);
}

// Fills a rounded rectangle into a coverage surface, then turns it into a black and white PNG:
// black where a pixel is at least half covered, white elsewhere. Returns false if the file cannot
// be written.
bool WriteRoundMask(const std::string& folder, uint32_t id, int w, int h, double radius) {
  cairo_surface_t* a = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(a);
  RoundRect(cr, 0, 0, w, h, radius);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Needed before the coverage bytes are read through the raw pointer.
  cairo_surface_flush(a);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  const unsigned char* src = cairo_image_surface_get_data(a);
  unsigned char* dst = cairo_image_surface_get_data(out);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = src[y * cairo_image_surface_get_stride(a) + x] >= 128;
      // The row offset is in bytes and so is added before the cast, while x indexes 32-bit pixels.
      reinterpret_cast<uint32_t*>(dst + y * cairo_image_surface_get_stride(out))[x] = inside ? 0x000000 : 0xFFFFFF;
    }
  cairo_surface_mark_dirty(out);
  // The status is kept until both surfaces are destroyed, so a failed write leaks neither.
  const bool ok = cairo_surface_write_to_png(out, (folder + "/" + std::to_string(id) + ".png").c_str()) ==
                  CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(out);
  cairo_surface_destroy(a);
  return ok;
}

// The bar of a filled slider: empty groove (column 0) or lit (column 1).
void FilledBar(cairo_t* cr, int w, int h, int column, int row) {
  // Row 1 is the disabled look, but it changes only the lit column; the empty groove is the same
  // in both rows.
  Set(cr, kPanel);
  cairo_paint(cr);
  Groove(cr, 0, 0, w, h, 3);
  if (column == 1) {
    const bool vertical = h > w;
    // The gradient runs across the thin side, whichever way the bar lies, so the fill looks like a
    // lit tube. A square bar counts as horizontal.
    cairo_pattern_t* g = vertical ? cairo_pattern_create_linear(0, 0, w, 0) : cairo_pattern_create_linear(0, 0, 0, h);
    const Rgb c = Dim(kCyan, row == 1);
    cairo_pattern_add_color_stop_rgb(g, 0, c.r * 0.55, c.g * 0.55, c.b * 0.55);
    cairo_pattern_add_color_stop_rgb(g, 0.45, c.r, c.g, c.b);
    cairo_pattern_add_color_stop_rgb(g, 1, c.r * 0.5, c.g * 0.5, c.b * 0.5);
    // The 2-pixel inset leaves the groove's rim visible: a 120 by 14 bar gets a fill of 116 by 10.
    RoundRect(cr, 2, 2, w - 4, h - 4, 2);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
  // Scale ticks.
  const bool vertical = h > w;
  const int length = vertical ? h : w;
  for (int i = 1; i < 10; ++i) {
    // Nine ticks at the tenths of the length, snapped to pixel centres so they stay one pixel
    // sharp: a length of 120 gives 12.5, 24.5 and so on to 108.5.
    const double at = std::floor(length * i / 10.0) + 0.5;
    // Alpha zero hides the ticks on the empty groove; they darken only the lit fill.
    cairo_set_source_rgba(cr, 0, 0, 0, column == 1 ? 0.35 : 0.0);
    if (vertical) {
      cairo_move_to(cr, 2, at);
      cairo_line_to(cr, w - 2, at);
    } else {
      cairo_move_to(cr, at, 2);
      cairo_line_to(cr, at, h - 2);
    }
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

// Row 1 shows every key held and row 0 shows every key released. Only the colours differ, so a key
// occupies the same pixels in both rows. The column is not used.
void DrawKeyboard(cairo_t* cr, int w, int h, int, int row) {
  using namespace kitskin;
  const bool held = row == 1;
  cairo_set_source_rgb(cr, 0.05, 0.055, 0.07);
  cairo_paint(cr);
  // Integer division drops a partial key at the right end, leaving the dark background there.
  const int whites = w / kKeyboardWhite;
  for (int i = 0; i < whites; ++i) {
    const double x = i * kKeyboardWhite;
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
    if (held) {
      cairo_pattern_add_color_stop_rgb(g, 0, 0.55, 0.85, 0.95);
      cairo_pattern_add_color_stop_rgb(g, 1, 0.3, 0.7, 0.9);
    } else {
      cairo_pattern_add_color_stop_rgb(g, 0, 0.78, 0.79, 0.8);
      cairo_pattern_add_color_stop_rgb(g, 0.85, 0.93, 0.93, 0.92);
      cairo_pattern_add_color_stop_rgb(g, 1, 0.7, 0.7, 0.7);
    }
    // Starting 3 pixels above the image hides the upper rounded corners, and the height of h + 2.5
    // brings the lower end to h - 0.5. Taking one pixel off the width leaves a dark gap between
    // neighbours.
    RoundRect(cr, x + 0.5, -3, kKeyboardWhite - 1, h + 2.5, 1.5);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
  // Black keys by octave from the first (a C).
  for (int octave = 0; octave * 7 < whites; ++octave) {
    for (int k = 0; k < 5; ++k) {
      // Each octave is seven white keys wide, and the offsets place its five black keys. They are
      // drawn after all the white keys so that they lie on top.
      const double x = octave * 7 * kKeyboardWhite + kKeyboardOffsets[k];
      // Drops black keys that would cross the right edge. With 36 white keys there are five full
      // octaves and one extra key, so a sixth pass starts at white key 35.
      if (x + kKeyboardBlack > w) continue;
      // Pattern coordinates are those of the image, not the key, so each black key needs its own
      // gradient starting at its x.
      cairo_pattern_t* g = cairo_pattern_create_linear(x, 0, x + kKeyboardBlack, 0);
      if (held) {
        cairo_pattern_add_color_stop_rgb(g, 0, 0.12, 0.45, 0.6);
        cairo_pattern_add_color_stop_rgb(g, 1, 0.2, 0.6, 0.75);
      } else {
        cairo_pattern_add_color_stop_rgb(g, 0, 0.08, 0.085, 0.1);
        cairo_pattern_add_color_stop_rgb(g, 0.5, 0.22, 0.23, 0.26);
        cairo_pattern_add_color_stop_rgb(g, 1, 0.06, 0.065, 0.08);
      }
      RoundRect(cr, x, -3, kKeyboardBlack, kKeyboardBlackHeight + 3, 1.2);
      cairo_set_source(cr, g);
      cairo_fill(cr);
      cairo_pattern_destroy(g);
    }
  }
  // The felt strip along the top.
  cairo_rectangle(cr, 0, 0, w, 2);
  // Painted last, so the strip covers the tops of white and black keys alike.
  cairo_set_source_rgb(cr, 0.45, 0.1, 0.1);
  cairo_fill(cr);
}

// Meter: unlit column 0, lit column 1 (green, amber near the top, red clip lamp).
void Meter(cairo_t* cr, int w, int h, int column, int clipLamp, bool reversed) {
  cairo_set_source_rgb(cr, 0.03, 0.035, 0.045);
  cairo_paint(cr);
  const bool vertical = h > w;
  const int length = vertical ? h : w;
  // Each segment is two lit pixels plus a one-pixel gap. A remainder shorter than a segment stays
  // dark: a length of 100 holds 33 segments and leaves one pixel.
  const int segment = 3;
  for (int at = 0; at + segment <= length; at += segment) {
    // Position along the level axis, from the bar's start.
    const double along = reversed ? (length - at - segment) : at;
    // The colour depends on the segment's middle as a fraction of the length. In an unreversed
    // 120-pixel bar, the segment at 84 gives 0.7125 and stays green, 87 gives 0.7375 and turns
    // amber, and 108 gives 0.9125 and turns red.
    const double f = (along + segment / 2.0) / length;
    Rgb c{0.3, 0.9, 0.45};
    if (f > 0.72) c = kAmber;
    if (f > 0.9) c = Rgb{1.0, 0.3, 0.25};
    const bool lamp = clipLamp > 0 && (vertical ? at < clipLamp : at >= length - clipLamp);
    if (lamp) c = Rgb{1.0, 0.22, 0.2};
    // Both columns draw the same segments and differ only in alpha, so the lit image lines up
    // exactly over the unlit one.
    const double alpha = column == 1 ? 1.0 : 0.16;
    Set(cr, c, alpha);
    if (vertical) {
      // Image y grows downwards, so an unreversed vertical bar is flipped: in a height of 120 the
      // first segment lands at y = 117, at the bottom.
      const double y = vertical && !reversed ? h - at - segment : at;
      cairo_rectangle(cr, 1, y, w - 2, segment - 1);
    } else {
      cairo_rectangle(cr, at, 1, segment - 1, h - 2);
    }
    cairo_fill(cr);
  }
}

}  // namespace

// The first failed write makes ok false, and that skips every later one, also inside the arrow
// loop. Files already written are not removed.
bool DrawKitSkins2(const std::string& folder) {
  using namespace kitskin;
  bool ok = true;
  ok = ok && Write(folder, kFilledSliderH, 120, 14, 2, 2, FilledBar);
  ok = ok && Write(folder, kFilledSliderV, 14, 100, 2, 2, FilledBar);
  ok = ok && Write(folder, kLiteTrack, 24, 110, 1, 1, [](cairo_t* cr, int w, int h, int, int) {
    Set(cr, kPanel);
    cairo_paint(cr);
    Groove(cr, w / 2.0 - 3, 4, 6, h - 8, 3);
    for (int i = 0; i <= 10; ++i) {
      // Eleven marks run from 6 to h - 6: with a height of 110 the first is at 6.5 and the last at
      // 104.5. The step of 9.8 is floored, so gaps vary by a pixel.
      const double y = std::floor(6 + (h - 12) * i / 10.0) + 0.5;
      cairo_move_to(cr, 2, y);
      // Marks 0, 5 and 10 are longer. Even these end at 7, short of the groove that starts at x =
      // 9.
      cairo_line_to(cr, i % 5 == 0 ? 7 : 5, y);
      cairo_move_to(cr, w - 2, y);
      cairo_line_to(cr, w - (i % 5 == 0 ? 7 : 5), y);
      Set(cr, kText, 0.35);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
  });
  ok = ok && Write(folder, kLiteThumb, 24, 12, 1, 2, [](cairo_t* cr, int w, int h, int, int row) {
    Set(cr, kPanel);
    cairo_paint(cr);
    // The thumb has a single column, so here the row carries the disabled state.
    Face(cr, 1, 0, w - 2, h, 2.5, false, row == 1);
    cairo_rectangle(cr, 4, h / 2.0 - 0.5, w - 8, 1);
    Set(cr, row == 1 ? kText : kCyan, row == 1 ? 0.3 : 1.0);
    cairo_fill(cr);
  });
  ok = ok && Write(folder, kScrollTrackV, 16, 32, 1, 1, [](cairo_t* cr, int w, int h, int, int) {
    cairo_set_source_rgb(cr, 0.075, 0.082, 0.1);
    cairo_paint(cr);
    cairo_rectangle(cr, w / 2.0 - 0.5, 0, 1, h);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.04);
    cairo_fill(cr);
  });
  ok = ok && Write(folder, kScrollTrackH, 32, 16, 1, 1, [](cairo_t* cr, int w, int h, int, int) {
    cairo_set_source_rgb(cr, 0.075, 0.082, 0.1);
    cairo_paint(cr);
    cairo_rectangle(cr, 0, h / 2.0 - 0.5, w, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.04);
    cairo_fill(cr);
  });
  // Thumb pieces: caps round off the ends, the middle is stretched.
  ok = ok && Write(folder, kScrollThumbV, 16, 6, 3, 1, [](cairo_t* cr, int w, int h, int c, int) {
    cairo_set_source_rgb(cr, 0.075, 0.082, 0.1);
    cairo_paint(cr);
    // Each piece is a longer bar of which only the 6-pixel cell shows. The first runs from 1 to 12
    // and keeps its round top, the last from -6 to 5 and keeps its round bottom. The middle runs
    // from -6 to 12 with both round ends outside, so it is uniform along its length and can be
    // stretched.
    const double y = c == 0 ? 1 : (c == 2 ? -6 : -6);
    const double hh = c == 1 ? h + 12 : h + 5;
    RoundRect(cr, 3, y, w - 6, hh, 3);
    Set(cr, Rgb{0.33, 0.36, 0.42});
    cairo_fill(cr);
  });
  ok = ok && Write(folder, kScrollThumbH, 6, 16, 3, 1, [](cairo_t* cr, int w, int h, int c, int) {
    cairo_set_source_rgb(cr, 0.075, 0.082, 0.1);
    cairo_paint(cr);
    // The same trick sideways: left cap, middle and right cap.
    const double x = c == 0 ? 1 : -6;
    const double ww = c == 1 ? w + 12 : w + 5;
    RoundRect(cr, x, 3, ww, h - 6, 3);
    Set(cr, Rgb{0.33, 0.36, 0.42});
    cairo_fill(cr);
  });
  struct ArrowSkin {
    uint32_t id;
    int direction;
  };
  for (const ArrowSkin& a : {ArrowSkin{kScrollUp, 0}, ArrowSkin{kScrollDown, 1}, ArrowSkin{kScrollLeft, 2},
                             ArrowSkin{kScrollRight, 3}}) {
    // A static can be read by a lambda without being captured, so the lambda still converts to a
    // plain function pointer.
    static int direction;
    // Must be assigned on each pass, before the write. An initialiser on the static would run only
    // once, and all four buttons would point up.
    direction = a.direction;
    ok = ok && Write(folder, a.id, 16, 16, 3, 1, [](cairo_t* cr, int w, int h, int c, int) {
      Set(cr, kPanel);
      cairo_paint(cr);
      Face(cr, 0, 0, w, h, 3, c == 1, c == 2);
      const double s = c == 1 ? 0.5 : 0;
      Triangle(cr, w / 2.0 + s, h / 2.0 + s, 3.5, direction, kCyan, c == 2 ? 0.35 : 1.0);
    });
  }
  // One mask serves all four arrows because they share their size and corner radius.
  ok = ok && WriteRoundMask(folder, kScrollArrowMask, 16, 16, 3.5);
  ok = ok && Write(folder, kRepeatPlus, 22, 22, 3, 1, [](cairo_t* cr, int w, int h, int c, int) {
    Set(cr, kPanel);
    cairo_paint(cr);
    Face(cr, 0, 0, w, h, 4, c == 1, c == 2);
    // The comparison counts as 1 when pressed, moving the sign one pixel right and down.
    Label(cr, "+", w / 2.0 + (c == 1), h / 2.0 + (c == 1), 14, kText, c == 2 ? 0.4 : 1.0);
  });
  ok = ok && Write(folder, kRepeatMinus, 22, 22, 3, 1, [](cairo_t* cr, int w, int h, int c, int) {
    Set(cr, kPanel);
    cairo_paint(cr);
    Face(cr, 0, 0, w, h, 4, c == 1, c == 2);
    // This is the true minus sign, which matches the plus in width where a hyphen would look too
    // short.
    Label(cr, "\u2212", w / 2.0 + (c == 1), h / 2.0 + (c == 1), 14, kText, c == 2 ? 0.4 : 1.0);
  });
  ok = ok && Write(folder, kTabs, 240, 22, 2, 3, [](cairo_t* cr, int w, int h, int c, int r) {
    Set(cr, kPanel);
    cairo_paint(cr);
    static const char* const kNames[3] = {"MAIN", "FILTER", "EFFECTS"};
    // Integer division: 240 gives 80 per tab. A width not divisible by three would leave a bare
    // strip on the right.
    const int tw = w / 3;
    for (int i = 0; i < 3; ++i) {
      const bool selected = i == r;
      const bool disabled = c == 1;
      // Every cell holds the whole strip, with the row naming the selected tab. All faces end 4
      // pixels below the image, hiding their lower corners: at height 22 the selected one spans 0
      // to 26 and the others 2 to 26. Unselected tabs borrow the pressed look, and a disabled
      // selected tab keeps its normal face while its bar and text fade.
      Face(cr, i * tw + 1, selected ? 0 : 2, tw - 2, h - (selected ? 0 : 2) + 4, 4, !selected, disabled && !selected);
      if (selected) {
        cairo_rectangle(cr, i * tw + 8, h - 3, tw - 16, 2);
        Set(cr, disabled ? kText : kCyan, disabled ? 0.3 : 1.0);
        cairo_fill(cr);
      }
      Label(cr, kNames[i], i * tw + tw / 2.0, h / 2.0 + (selected ? 0 : 1), 8.5,
            selected && !disabled ? kCyan : kText, disabled ? 0.35 : (selected ? 1.0 : 0.7));
    }
  });
  // The width is a whole number of white keys, so DrawKeyboard finds exactly 36 and leaves no
  // remainder.
  ok = ok && Write(folder, kKeyboard, kKeyboardWhite * 36, kKeyboardHeight, 1, 2, DrawKeyboard);
  ok = ok && Write(folder, kMeterH, 100, 8, 2, 1, [](cairo_t* cr, int w, int h, int c, int) { Meter(cr, w, h, c, 0, true); });
  ok = ok && Write(folder, kMeterV, 10, 120, 2, 1, [](cairo_t* cr, int w, int h, int c, int) { Meter(cr, w, h, c, 10, false); });
  return ok;
}
