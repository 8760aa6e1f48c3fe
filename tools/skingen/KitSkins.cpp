// The skins of the control kit: buttons, combo, indicators, displays, pages, edits and view
// backgrounds in the program's dark instrument look (graphite faces, cyan lights, amber for a
// mixed state), with masks for the rounded outlines.
#include <cairo.h>

#include <cmath>
#include <string>

#include "controls/KitSkinIds.h"
#include "tools/skingen/SkinCanvas.h"

namespace {

// The normal face runs from kFaceTop down to kFaceBottom. ButtonFrame also uses kFaceTop as the
// grey lamp of a disabled toggle, so a change here shows in both places.
constexpr Rgb kFaceTop{0.255, 0.275, 0.322};
constexpr Rgb kFaceBottom{0.176, 0.192, 0.227};

// Column 1 is pressed, 2 is disabled and any other value is normal. The panel colour is painted
// over the whole cell first, so the corners outside the rounded outline blend with the panel
// behind the control.
void Face(cairo_t* cr, double w, double h, int column, double radius) {
  Set(cr, kPanel);
  cairo_paint(cr);
  const bool pressed = column == 1;
  const bool disabled = column == 2;
  // The half-pixel inset puts the 1-pixel outline exactly on whole pixels: in a 22-wide cell the
  // path runs from 0.5 to 21.5 and the stroke covers columns 0 and 21. On whole coordinates the
  // line would smear over two columns.
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
  // The pressed gradient goes from dark to light, the reverse of the other two states, which makes
  // the face look sunken.
  if (pressed) {
    cairo_pattern_add_color_stop_rgb(g, 0, 0.13, 0.14, 0.17);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.19, 0.205, 0.24);
  } else if (disabled) {
    cairo_pattern_add_color_stop_rgb(g, 0, 0.19, 0.2, 0.225);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.16, 0.17, 0.195);
  } else {
    cairo_pattern_add_color_stop_rgb(g, 0, kFaceTop.r, kFaceTop.g, kFaceTop.b);
    cairo_pattern_add_color_stop_rgb(g, 1, kFaceBottom.r, kFaceBottom.g, kFaceBottom.b);
  }
  cairo_set_source(cr, g);
  // The path is kept so that the stroke below outlines the same shape; a plain fill would clear it
  // and leave nothing to stroke.
  cairo_fill_preserve(cr);
  // This drops only the local reference. The context holds its own while the pattern is its
  // source, so the order is valid.
  cairo_pattern_destroy(g);
  Set(cr, kEdge);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  if (!pressed && !disabled) {  // the light catching the top edge
    RoundRect(cr, 1.5, 1.5, w - 3, h - 3, radius - 1);
    cairo_pattern_t* hl = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgba(hl, 0, 1, 1, 1, 0.18);
    cairo_pattern_add_color_stop_rgba(hl, 0.5, 1, 1, 1, 0.0);
    cairo_set_source(cr, hl);
    cairo_stroke(cr);
    cairo_pattern_destroy(hl);
  }
}

// A null lit pointer means an unlit lamp. The rim is drawn first as a disc one pixel larger, and
// the lens then covers all but its outer ring.
void Led(cairo_t* cr, double cx, double cy, double r, const Rgb* lit) {
  cairo_arc(cr, cx, cy, r + 1, 0, 2 * kPi);
  Set(cr, kEdge);
  cairo_fill(cr);
  if (!lit) {
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_set_source_rgb(cr, 0.09, 0.1, 0.12);
    cairo_fill(cr);
    return;
  }
  // The halo reaches 2.2 radii and fades to zero alpha there, so it ends without a visible ring.
  // For the button lamp, r = 2.5 gives a halo of 5.5 pixels that also tints the rim, which is why
  // it comes after the rim and before the core.
  cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, 0, cx, cy, r * 2.2);
  cairo_pattern_add_color_stop_rgba(glow, 0, lit->r, lit->g, lit->b, 0.55);
  cairo_pattern_add_color_stop_rgba(glow, 1, lit->r, lit->g, lit->b, 0.0);
  cairo_set_source(cr, glow);
  cairo_arc(cr, cx, cy, r * 2.2, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(glow);
  // The inner centre sits 0.3 r up and to the left, giving an off-centre white spot that becomes
  // the lamp colour at 45% and falls to 60% brightness at the edge.
  cairo_pattern_t* core = cairo_pattern_create_radial(cx - r * 0.3, cy - r * 0.3, 0, cx, cy, r);
  cairo_pattern_add_color_stop_rgb(core, 0, 1, 1, 1);
  cairo_pattern_add_color_stop_rgb(core, 0.45, lit->r, lit->g, lit->b);
  cairo_pattern_add_color_stop_rgb(core, 1, lit->r * 0.6, lit->g * 0.6, lit->b * 0.6);
  cairo_set_source(cr, core);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(core);
}

// The column carries the state and the row carries the value. Face draws the body in place, and
// only the lamp and text move one pixel down and right when pressed, so the outline still fits the
// button mask.
void ButtonFrame(cairo_t* cr, int w, int h, int column, int row, const char* label, bool led) {
  Face(cr, w, h, column, 4);
  const double shift = column == 1 ? 1 : 0;
  const double textAlpha = column == 2 ? 0.4 : 1.0;
  if (led) {
    static const Rgb kMixed = kAmber;
    // Row 1 is on (cyan), row 2 is mixed (amber), and every other row leaves the pointer null,
    // which Led draws as a dark lamp.
    const Rgb* lit = row == 1 ? &kCyan : row == 2 ? &kMixed : nullptr;
    if (column == 2 && lit) lit = row == 1 ? &kFaceTop : &kFaceTop;
    Led(cr, 10 + shift, h / 2.0 + shift, 2.5, lit);
    // The text is centred 5 pixels right of the middle to make room for the lamp at x = 10. It
    // turns cyan only when on and enabled; a mixed toggle keeps the plain text colour.
    Label(cr, label, w / 2.0 + 5 + shift, h / 2.0 + shift, 9, row == 1 && column != 2 ? kCyan : kText, textAlpha);
  } else {
    Label(cr, label, w / 2.0 + shift, h / 2.0 + shift, 9, kText, textAlpha);
  }
}

// Draws a downward triangle where size is half the base. With size 4 it is 8 wide and 5 tall, from
// cy - 2 to the tip at cy + 3.
void Arrow(cairo_t* cr, double cx, double cy, double size, const Rgb& c, double alpha) {
  cairo_move_to(cr, cx - size, cy - size / 2);
  cairo_line_to(cr, cx + size, cy - size / 2);
  cairo_line_to(cr, cx, cy + size / 2 + 1);
  cairo_close_path(cr);
  Set(cr, c, alpha);
  cairo_fill(cr);
}

// A recessed screen: dark glass with a faint inner gradient.
void Screen(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // Nothing is drawn outside the rounded outline here, so callers paint the panel colour first or
  // the corners stay unpainted.
  RoundRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, radius);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, y, 0, y + h);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.045, 0.055, 0.07);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.075, 0.09, 0.11);
  cairo_set_source(cr, g);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(g);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, 0.03, 0.035, 0.045);
  cairo_stroke(cr);
  // The bottom lip catching light.
  cairo_move_to(cr, x + radius, y + h - 0.5);
  // The lip stops one radius short of each side to keep clear of the curved corners: a 110-wide
  // screen with radius 3 gets a line from 3 to 107. It is drawn last so that it lies over the dark
  // edge.
  cairo_line_to(cr, x + w - radius, y + h - 0.5);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.08);
  cairo_stroke(cr);
}

// A mask: black inside the shape (pixels covered at least half), white outside.
bool WriteMask(const std::string& folder, uint32_t id, int w, int h, void (*shape)(cairo_t*, int, int)) {
  // A new image surface starts at zero, and the default source is opaque black, so after the fill
  // each A8 byte holds the shape's coverage of that pixel.
  cairo_surface_t* a = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(a);
  // The callback must only build a path, because the fill happens here. As a plain function
  // pointer it accepts lambdas only if they capture nothing.
  shape(cr, w, h);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Pending drawing must reach memory before the bytes are read directly.
  cairo_surface_flush(a);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  const unsigned char* src = cairo_image_surface_get_data(a);
  unsigned char* dst = cairo_image_surface_get_data(out);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Rows are addressed by stride, not width, since cairo pads them: an A8 row 22 pixels wide
      // takes 24 bytes. The cut at 128 turns soft edges into a strict two-colour mask.
      const bool inside = src[y * cairo_image_surface_get_stride(a) + x] >= 128;
      // The stride counts bytes, so it is applied before the cast; x is then added in whole 32-bit
      // pixels.
      auto* px = reinterpret_cast<uint32_t*>(dst + y * cairo_image_surface_get_stride(out)) + x;
      *px = inside ? 0x000000 : 0xFFFFFF;
    }
  }
  // Tells cairo that the pixels were changed behind its back, before it reads them for the PNG.
  cairo_surface_mark_dirty(out);
  // The result is stored rather than returned at once, so both surfaces are released on failure
  // too.
  const bool ok = cairo_surface_write_to_png(out, (folder + "/" + std::to_string(id) + ".png").c_str()) ==
                  CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(out);
  cairo_surface_destroy(a);
  return ok;
}

}  // namespace

// Every step is guarded by ok, so the first failed write skips all later ones and the function
// returns false. Images written before that stay in the folder.
bool DrawKitSkins(const std::string& folder) {
  using namespace kitskin;
  bool ok = true;
  // Three columns (normal, pressed, disabled) by three rows (off, on, mixed) must match the tests
  // in ButtonFrame.
  ok = ok && Write(folder, kToggle, kButtonWidth, kButtonHeight, 3, 3, [](cairo_t* cr, int w, int h, int c, int r) {
    ButtonFrame(cr, w, h, c, r, "LOOP", true);
  });
  ok = ok && Write(folder, kPush, kButtonWidth, kButtonHeight, 3, 1, [](cairo_t* cr, int w, int h, int c, int r) {
    ButtonFrame(cr, w, h, c, r, "RESET", false);
  });
  ok = ok && Write(folder, kDialogButton, kButtonWidth, kButtonHeight, 3, 1,
                   [](cairo_t* cr, int w, int h, int c, int r) { ButtonFrame(cr, w, h, c, r, "EDIT\u2026", false); });
  // Radius 4.5 follows the outer edge of the outline in Face: a path of radius 4 inset by half a
  // pixel, plus half the line width. Change both together, and likewise for the menu button mask.
  ok = ok && WriteMask(folder, kButtonMask, kButtonWidth, kButtonHeight,
                       [](cairo_t* cr, int w, int h) { RoundRect(cr, 0, 0, w, h, 4.5); });
  ok = ok && Write(folder, kMenuButton, 22, 22, 3, 1, [](cairo_t* cr, int w, int h, int c, int) {
    Face(cr, w, h, c, 4);
    const double s = c == 1 ? 1 : 0;
    Arrow(cr, w / 2.0 + s, h / 2.0 + s, 4, kText, c == 2 ? 0.4 : 1.0);
  });
  ok = ok && WriteMask(folder, kMenuButtonMask, 22, 22, [](cairo_t* cr, int w, int h) { RoundRect(cr, 0, 0, w, h, 4.5); });
  ok = ok && Write(folder, kTextDisplay, 110, 22, 1, 1, [](cairo_t* cr, int w, int h, int, int) {
    Set(cr, kPanel);
    cairo_paint(cr);
    Screen(cr, 0, 0, w, h, 3);
  });
  ok = ok && Write(folder, kComboFace, 150, 22, 1, 1, [](cairo_t* cr, int w, int h, int, int) {
    Set(cr, kPanel);
    cairo_paint(cr);
    Screen(cr, 0, 0, w, h, 3);
  });
  ok = ok && Write(folder, kComboList, 150, 18, 1, 1, [](cairo_t* cr, int w, int h, int, int) {
    cairo_set_source_rgb(cr, 0.09, 0.1, 0.125);
    cairo_paint(cr);
    // The divider takes the last pixel row and stops 4 pixels short of each side, so it spans 4 to
    // 146 on the 150-wide strip.
    cairo_rectangle(cr, 4, h - 1, w - 8, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.05);
    cairo_fill(cr);
  });
  ok = ok && Write(folder, kComboButton, 18, 18, 3, 1, [](cairo_t* cr, int w, int h, int c, int) {
    Face(cr, w, h, c, 3);
    const double s = c == 1 ? 1 : 0;
    Arrow(cr, w / 2.0 + s, h / 2.0 + s, 3.5, kCyan, c == 2 ? 0.35 : 1.0);
  });
  ok = ok && Write(folder, kLed, 14, 14, 4, 1, [](cairo_t* cr, int w, int h, int c, int) {
    Set(cr, kPanel);
    cairo_paint(cr);
    static const Rgb kGreen{0.35, 0.9, 0.45};
    static const Rgb kRed{1.0, 0.3, 0.25};
    // Indexed by column, so the array needs one entry for each of the four columns; a fifth column
    // without an entry would read past its end.
    const Rgb* lit[] = {nullptr, &kGreen, &kAmber, &kRed};
    Led(cr, w / 2.0, h / 2.0, 4, lit[c]);
  });
  // The 6.5 radius is wider than the lamp's rim (4 + 1), so part of the halo stays inside the
  // mask. The halo would reach 8.8 and is cut while still faintly visible.
  ok = ok && WriteMask(folder, kLedMask, 14, 14, [](cairo_t* cr, int w, int h) { cairo_arc(cr, w / 2.0, h / 2.0, 6.5, 0, 2 * kPi); });
  ok = ok && Write(folder, kDisplay, 150, 40, 1, 1, [](cairo_t* cr, int w, int h, int, int) {
    Set(cr, kPanel);
    cairo_paint(cr);
    Screen(cr, 0, 0, w, h, 4);
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    Label(cr, "44.1 kHz", w / 2.0, h / 2.0 - 5, 12, kCyan);
    Label(cr, "STEREO  \u00b7  32 VOICES", w / 2.0, h / 2.0 + 10, 7, kText, 0.7, false);
  });
  ok = ok && Write(folder, kPage, 260, 150, 1, 2, [](cairo_t* cr, int w, int h, int, int r) {
    cairo_set_source_rgb(cr, 0.07, 0.075, 0.09);
    cairo_paint(cr);
    RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 6);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.165, 0.18, 0.21);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.125, 0.135, 0.16);
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    // Row 1 marks the page with a translucent cyan outline; row 0 has the ordinary opaque edge.
    // The rest of the page is the same in both.
    Set(cr, r == 1 ? kCyan : kEdge, r == 1 ? 0.6 : 1.0);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Title strip.
    cairo_rectangle(cr, 8, 22, w - 16, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.07);
    cairo_fill(cr);
    Label(cr, "CHANNEL STRIP", 60, 12, 8, kText, 0.75);
    for (int i = 0; i < 3; ++i) {  // screw heads in the corners
      (void)i;
    }
  });
  ok = ok && Write(folder, kEdit, 80, 20, 1, 1, [](cairo_t* cr, int w, int h, int, int) {
    Set(cr, kPanel);
    cairo_paint(cr);
    Screen(cr, 0, 0, w, h, 3);
  });
  ok = ok && Write(folder, kViewTile, 32, 32, 1, 1, [](cairo_t* cr, int w, int h, int, int) {
    cairo_set_source_rgb(cr, 0.1, 0.108, 0.13);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.035);
    // Only the bottom and right edges get a line, so repeated tiles form a grid with single lines;
    // drawing all four sides would double them at each seam.
    cairo_move_to(cr, 0, h - 0.5);
    cairo_line_to(cr, w, h - 0.5);
    cairo_move_to(cr, w - 0.5, 0);
    cairo_line_to(cr, w - 0.5, h);
    cairo_stroke(cr);
  });
  ok = ok && Write(folder, kViewPage, 300, 200, 1, 1, [](cairo_t* cr, int w, int h, int, int) {
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.16, 0.175, 0.205);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.12, 0.13, 0.155);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    Set(cr, kEdge);
    cairo_stroke(cr);
  });
  ok = ok && Write(folder, kDialogBack, 400, 300, 1, 1, [](cairo_t* cr, int w, int h, int, int) {
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.15, 0.16, 0.19);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.1, 0.108, 0.13);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
    Label(cr, "CALDER NOVA", w / 2.0, 24, 11, kText, 0.8);
  });
  ok = ok && Write(folder, kPlotPanel, 180, 72, 1, 1, [](cairo_t* cr, int w, int h, int, int) {
    Set(cr, kPanel);
    cairo_paint(cr);
    Screen(cr, 0, 0, w, h, 4);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 0.31, 0.80, 0.95, 0.08);
    for (int x = 1; x < 6; ++x) {  // the graticule
      // Rounding and adding 0.5 keeps each line one pixel sharp: a width of 180 gives 30.5, 60.5
      // and so on to 150.5. The lines stop 4 pixels from the border.
      cairo_move_to(cr, std::round(w * x / 6.0) + 0.5, 4);
      cairo_line_to(cr, std::round(w * x / 6.0) + 0.5, h - 4);
    }
    for (int y = 1; y < 4; ++y) {
      cairo_move_to(cr, 4, std::round(h * y / 4.0) + 0.5);
      cairo_line_to(cr, w - 4, std::round(h * y / 4.0) + 0.5);
    }
    // The whole grid is one path and one stroke, so crossings are not blended twice and stay as
    // faint as the lines.
    cairo_stroke(cr);
  });
  // Menu images on the mask grey (192, 192, 192): a tuning fork, a fraction, a triangle, a circle.
  ok = ok && Write(folder, kToolbar, 16, 16, 4, 1, [](cairo_t* cr, int w, int h, int c, int) {
    // Dividing by 255 makes each channel exactly 192, the value the mask grey needs.
    cairo_set_source_rgb(cr, 192 / 255.0, 192 / 255.0, 192 / 255.0);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1.6);
    Set(cr, kCyan);
    switch (c) {
      case 0:
        cairo_move_to(cr, 5, 2);
        cairo_line_to(cr, 5, 8);
        // The negative direction takes the arc from (5, 8) down through (8, 11) to (11, 8),
        // forming the U that the handle joins at its lowest point. cairo_arc would go over the top
        // instead.
        cairo_arc_negative(cr, 8, 8, 3, kPi, 0);
        cairo_line_to(cr, 11, 2);
        cairo_move_to(cr, 8, 11);
        cairo_line_to(cr, 8, 15);
        cairo_stroke(cr);
        break;
      case 1:
        cairo_move_to(cr, 3, 13);
        cairo_line_to(cr, 13, 3);
        // The slash is stroked separately because the dots are filled. The two arcs share one
        // subpath, but the line joining them encloses no area, so the fill shows just two discs.
        cairo_stroke(cr);
        cairo_arc(cr, 4.5, 4.5, 2, 0, 2 * kPi);
        cairo_arc(cr, 11.5, 11.5, 2, 0, 2 * kPi);
        cairo_fill(cr);
        break;
      case 2:
        cairo_move_to(cr, w / 2.0, 2.5);
        cairo_line_to(cr, 13.5, 13.5);
        cairo_line_to(cr, 2.5, 13.5);
        cairo_close_path(cr);
        cairo_stroke(cr);
        break;
      default:
        // Replaces the cyan set before the switch, since the source colour in force at the stroke
        // is what counts.
        Set(cr, kAmber);
        cairo_arc(cr, w / 2.0, h / 2.0, 5, 0, 2 * kPi);
        cairo_stroke(cr);
        break;
    }
  });
  return ok;
}
