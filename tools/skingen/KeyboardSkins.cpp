// The floating keyboard's skins (six keyboards, the panel, the latch, the wheels, the octave
// buttons and display) and the About box's page.
#include <cairo.h>

#include <cmath>
#include <string>

#include "SkinCanvas.h"
#include "controls/FloatingKeyboardSkinIds.h"

namespace {

using namespace fkskin;

// Indexed by the note number modulo 12, counted from C. The two lists below hold the same split as
// sorted pitch classes, so the three tables have to agree.
constexpr bool kBlackClass[12] = {false, true, false, true, false, false, true, false, true, false, true, false};
constexpr int kWhiteClasses[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr int kBlackClasses[5] = {1, 3, 6, 8, 10};

// A keyboard from `first` to `last` (its layout as the keyboard control computes it).
void DrawRange(cairo_t* cr, int w, int h, int first, int last, bool held) {
  cairo_set_source_rgb(cr, 0.05, 0.055, 0.07);
  cairo_paint(cr);
  // The frame's width decides how many white keys are drawn, so it has to be a whole multiple of
  // kWhite; DrawKeyboardSkins works it out from the same range.
  const int whites = w / kWhite;
  for (int i = 0; i < whites; ++i) {
    const double x = i * kWhite;
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
    if (held) {
      cairo_pattern_add_color_stop_rgb(g, 0, 0.50, 0.78, 0.98);
      cairo_pattern_add_color_stop_rgb(g, 1, 0.24, 0.56, 0.92);
    } else {
      cairo_pattern_add_color_stop_rgb(g, 0, 0.76, 0.77, 0.79);
      cairo_pattern_add_color_stop_rgb(g, 0.82, 0.94, 0.94, 0.93);
      cairo_pattern_add_color_stop_rgb(g, 1, 0.66, 0.67, 0.68);
    }
    // Starting 3 pixels above the frame puts the rounded upper corners out of sight, so only the
    // lower ones show. The pixel taken off the width lets the dark ground through as the gap
    // between keys.
    RoundRect(cr, x + 0.5, -3, kWhite - 1, h + 2.5, 2);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
  // Black keys where the control puts them.
  const int o0 = first / 12;
  const int pc = first % 12;
  // w0 is the place within its octave of the white key at or below the first note: for pitch class
  // 5 it is 3.
  int w0 = 0;
  for (int i = 0; i < 7; ++i)
    if (kWhiteClasses[i] <= pc) w0 = i;
  // b0 is the first black key at or above the first note: for class 5 it is 2, the key of class 6.
  // For class 11 there is none left in the octave and b0 stays 5, which the division by 5 below
  // turns into the first black key of the next octave.
  int b0 = 5;
  for (int i = 4; i >= 0; --i)
    if (kBlackClasses[i] >= pc) b0 = i;
  int blacks = 0;
  for (int k = first; k <= last; ++k) blacks += kBlackClass[k % 12] ? 1 : 0;
  for (int l = 0; l < blacks; ++l) {
    // c counts black keys from the start of the first octave, five to each. With first 41, w0 is 3
    // and b0 is 2, so l 3 gives c 5: the next octave, at 4 white widths plus the first offset.
    const int c = b0 + l;
    const int o = o0 + c / 5;
    const double x = ((o - o0) * 7 - w0) * kWhite + kBlackOffsets[c % 5];
    cairo_pattern_t* g = cairo_pattern_create_linear(x, 0, x + kBlack, 0);
    if (held) {
      cairo_pattern_add_color_stop_rgb(g, 0, 0.14, 0.42, 0.78);
      cairo_pattern_add_color_stop_rgb(g, 1, 0.22, 0.55, 0.90);
    } else {
      cairo_pattern_add_color_stop_rgb(g, 0, 0.07, 0.075, 0.09);
      cairo_pattern_add_color_stop_rgb(g, 0.5, 0.24, 0.25, 0.28);
      cairo_pattern_add_color_stop_rgb(g, 1, 0.06, 0.065, 0.08);
    }
    // Drawn after all the white keys, since each black key overlaps its neighbours.
    RoundRect(cr, x, -3, kBlack, kBlackHeight + 3, 1.5);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
  // The felt strip along the top.
  cairo_rectangle(cr, 0, 0, w, 2);
  cairo_set_source_rgb(cr, 0.42, 0.10, 0.12);
  cairo_fill(cr);
}

// A frame function is given only its size, column and row, so the range comes in as a template
// argument and each keyboard gets a function of its own. Row 1 is the keyboard with its keys held.
template <int Size>
void DrawKeyboardOfSize(cairo_t* cr, int w, int h, int, int row) {
  DrawRange(cr, w, h, kRanges[Size].first, kRanges[Size].last, row == 1);
}

void CentredText(cairo_t* cr, const char* text, double cx, double cy, double size, const Rgb& colour, double alpha = 1.0) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  // Centres the ink, not the advance width or the baseline, so cx and cy are the true middle of
  // the visible letters. The bearings are subtracted because the ink does not start at the pen
  // position.
  cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, cy - e.height / 2 - e.y_bearing);
  Set(cr, colour, alpha);
  cairo_show_text(cr, text);
}

void DrawPanel(cairo_t* cr, int w, int h, int, int) {
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.17, 0.18, 0.21);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.11, 0.12, 0.14);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  // The wheels' wells and the seam to the keys.
  for (double x : {49.5, 62.5}) {
    RoundRect(cr, x, 5.5, 14, 54, 3);
    Set(cr, kEdge);
    cairo_fill(cr);
  }
  cairo_rectangle(cr, w - 1, 0, 1, h);
  Set(cr, kEdge);
  cairo_fill(cr);
  CentredText(cr, "PB", 56.5, 61, 5, kText, 0.45);
  CentredText(cr, "MOD", 69.5, 61, 5, kText, 0.45);
  CentredText(cr, "OCT", 23, 4.5, 5.5, kText, 0.55);
}

// A small flat button face in its state (0 normal, 1 pressed, 2 disabled).
void ButtonFace(cairo_t* cr, int w, int h, int state) {
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 2.5);
  // Only pressed changes the face. A disabled button looks like a normal one here, and the callers
  // fade its text or chevron instead.
  const double base = state == 1 ? 0.20 : 0.27;
  cairo_set_source_rgb(cr, base, base + 0.02, base + 0.05);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, 0.38, 0.40, 0.45);
  cairo_stroke(cr);
}

// column is the button's state and row the latch itself, so the lamp stays lit in every state
// while the latch is on.
void DrawLatch(cairo_t* cr, int w, int h, int column, int row) {
  ButtonFace(cr, w, h, column);
  const bool on = row == 1;
  cairo_arc(cr, 8, h / 2.0, 3, 0, 2 * kPi);
  if (on) {
    cairo_set_source_rgb(cr, 0.30, 0.62, 1.0);
  } else {
    cairo_set_source_rgb(cr, 0.12, 0.14, 0.18);
  }
  cairo_fill(cr);
  CentredText(cr, "LATCH", 24, h / 2.0, 7, kText, column == 2 ? 0.4 : 0.9);
}

void DrawWheel(cairo_t* cr, int w, int h, int column, int) {
  // The wheel's body with ridges that roll with the position.
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, w, 0);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.10, 0.11, 0.13);
  cairo_pattern_add_color_stop_rgb(g, 0.5, 0.30, 0.32, 0.36);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.10, 0.11, 0.13);
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 3);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  // The last frame is not a position but the forced state: the mark rests in the middle, in amber.
  const bool forced = column == kWheelFrames - 1;
  // The other frames spread evenly from 0 to 1, which needs kWheelFrames to be at least 3, or the
  // divisor would be 0.
  const double f = forced ? 0.5 : column / static_cast<double>(kWheelFrames - 2);
  // Flipped, since y grows downwards. With h 50 the mark's top goes from 45 at the bottom position
  // to 3 at the top, and its 3 pixels stay inside the body.
  const double y = 3 + (1 - f) * (h - 8);
  for (int i = -6; i <= 6; ++i) {
    // The ridges are placed relative to the mark, 4 pixels apart, and so move with it from frame
    // to frame; those that would touch the rounded ends are left out.
    const double ry = y + i * 4 + 2;
    if (ry < 2 || ry > h - 2) continue;
    cairo_rectangle(cr, 2, ry, w - 4, 1);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_fill(cr);
  }
  cairo_rectangle(cr, 1.5, y, w - 3, 3);
  if (forced) {
    Set(cr, kAmber);
  } else {
    cairo_set_source_rgb(cr, 0.30, 0.62, 1.0);
  }
  cairo_fill(cr);
}

void DrawOctaveDisplay(cairo_t* cr, int w, int h, int, int) {
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 2);
  Set(cr, kEdge);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, 0.30, 0.32, 0.36);
  cairo_stroke(cr);
}

void Chevron(cairo_t* cr, int w, int h, int column, bool up) {
  ButtonFace(cr, w, h, column);
  const double cx = w / 2.0, cy = h / 2.0;
  // An open path that is stroked, not filled; up only mirrors the three points about the middle.
  cairo_move_to(cr, cx - 2.5, up ? cy + 1.5 : cy - 1.5);
  cairo_line_to(cr, cx, up ? cy - 1.5 : cy + 1.5);
  cairo_line_to(cr, cx + 2.5, up ? cy + 1.5 : cy - 1.5);
  cairo_set_line_width(cr, 1.4);
  Set(cr, kText, column == 2 ? 0.35 : 0.9);
  cairo_stroke(cr);
}
void DrawOctaveUp(cairo_t* cr, int w, int h, int column, int) { Chevron(cr, w, h, column, true); }
void DrawOctaveDown(cairo_t* cr, int w, int h, int column, int) { Chevron(cr, w, h, column, false); }

void DrawAboutPage(cairo_t* cr, int w, int h, int, int) {
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.14, 0.15, 0.18);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.08, 0.085, 0.10);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  // A band of waveform lines behind the name.
  cairo_set_line_width(cr, 1.2);
  for (int k = 0; k < 5; ++k) {
    cairo_move_to(cr, 0, 95);
    for (int x = 0; x <= w; x += 2) {
      // Each line is a sine under a bell-shaped envelope that peaks at 45 percent of the width, x
      // 234 on a page of 520. From k 0 to 4 the waves get longer, their height falls from 26 to 10
      // and their opacity rises from 0.18 to 0.58. At x 0 the sine is 0, so the line joins its
      // starting point without a step.
      const double y = 95 + std::sin(x / (22.0 + k * 7)) * (26 - k * 4) * std::exp(-std::pow((x - w * 0.45) / 260.0, 2));
      cairo_line_to(cr, x, y);
    }
    cairo_set_source_rgba(cr, 0.30, 0.62, 1.0, 0.18 + 0.1 * k);
    cairo_stroke(cr);
  }
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 38);
  cairo_move_to(cr, 34, 82);
  Set(cr, kText);
  cairo_show_text(cr, "Calder Nova");
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 13);
  cairo_move_to(cr, 37, 108);
  cairo_set_source_rgb(cr, 0.55, 0.70, 0.92);
  cairo_show_text(cr, "multi-timbral sampler");
  // The panel the credits scroll in, and the seam above the build line.
  RoundRect(cr, 180.5, 160.5, 320, 160, 6);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
  cairo_fill(cr);
  cairo_rectangle(cr, 30, 334, w - 60, 1);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.08);
  cairo_fill(cr);
}

}  // namespace

bool DrawKeyboardSkins(const std::string& folder) {
  bool ok = true;
  // Takes the bitmap id and the width from the range table. The size passed here and the template
  // argument of fn have to be the same, or the frame would be sized for one range and drawn for
  // another.
  auto keys = [&](int size, FrameFn fn) {
    ok = ok && Write(folder, kRanges[size].bitmap, WhiteKeys(kRanges[size].first, kRanges[size].last) * kWhite, kHeight, 1, 2, fn);
  };
  // Written out one by one because a template argument has to be a constant, which a loop variable
  // is not.
  keys(0, DrawKeyboardOfSize<0>);
  keys(1, DrawKeyboardOfSize<1>);
  keys(2, DrawKeyboardOfSize<2>);
  keys(3, DrawKeyboardOfSize<3>);
  keys(4, DrawKeyboardOfSize<4>);
  keys(5, DrawKeyboardOfSize<5>);
  ok = ok && Write(folder, kKeyboardPanel, kPanelWidth, kHeight, 1, 1, DrawPanel);
  ok = ok && Write(folder, kLatch, 40, 20, 3, 2, DrawLatch);
  // The column count has to be the same kWheelFrames that DrawWheel uses to recognise its last
  // frame.
  ok = ok && Write(folder, kWheel, 11, 50, kWheelFrames, 1, DrawWheel);
  ok = ok && Write(folder, kOctaveDisplay, 19, 14, 1, 1, DrawOctaveDisplay);
  ok = ok && Write(folder, kOctaveUp, 10, 14, 3, 1, DrawOctaveUp);
  ok = ok && Write(folder, kOctaveDown, 10, 14, 3, 1, DrawOctaveDown);
  ok = ok && Write(folder, kAboutPage, 520, 390, 1, 1, DrawAboutPage);
  return ok;
}
