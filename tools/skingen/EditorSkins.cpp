// The skins of the two editor pages: their backgrounds with the panels and captions the controls
// sit in, the strip area in its three view modes, tabs, lights, channel numbers, displays and
// edits, slider tracks and thumbs, the meters, the toggles and steppers — in the kit's dark
// instrument look (graphite panels, pale text, cyan light, amber for bypass and clip).
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "app/editor/EditorSkinIds.h"
#include "controls/TvSkinIds.h"
#include "tools/skingen/SkinCanvas.h"

namespace {

// Channels run from 0 to 1, as cairo takes them. Each frame below starts from one of these
// grounds, chosen to match the surface the control lies on, so that its corners blend in.
constexpr Rgb kPage{0.086, 0.094, 0.114};
constexpr Rgb kPanelTop{0.137, 0.149, 0.18};
constexpr Rgb kRow{0.106, 0.116, 0.14};
constexpr Rgb kRowAlt{0.122, 0.133, 0.16};
constexpr Rgb kGreen{0.3, 0.9, 0.45};
constexpr Rgb kRed{1.0, 0.3, 0.25};

enum Align { kLeft, kCentre, kRight };

// Small-caps captions: bold, `size` pixels, the baseline at y.
void Caption(cairo_t* cr, const char* text, double x, double y, Align align, double size = 7.5,
             const Rgb& c = kText, double alpha = 0.55) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  // x is the left edge, the centre or the right edge of the text, by align. The advance width is
  // used, not the ink, so side bearings count: a caption 30 pixels wide centred on 375 starts at
  // 360.
  double at = x;
  if (align == kCentre) at = x - e.x_advance / 2;
  if (align == kRight) at = x - e.x_advance;
  Set(cr, c, alpha);
  // Whole-pixel starts keep small letters even from caption to caption. Halves round away from
  // zero, so a baseline given as 6.5 lands on 7.
  cairo_move_to(cr, std::round(at), std::round(y));
  cairo_show_text(cr, text);
}

// cairo_paint ignores the path and covers everything drawn so far, so this has to come first in a
// frame.
void Fill(cairo_t* cr, const Rgb& c) {
  Set(cr, c);
  cairo_paint(cr);
}

void VerticalFill(cairo_t* cr, double x, double y, double w, double h, const Rgb& top, const Rgb& bottom) {
  // The gradient's end points are in the same coordinates as the rectangle, so it runs exactly
  // from the top edge to the bottom edge wherever the rectangle lies.
  cairo_pattern_t* g = cairo_pattern_create_linear(0, y, 0, y + h);
  cairo_pattern_add_color_stop_rgb(g, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(g, 1, bottom.r, bottom.g, bottom.b);
  cairo_rectangle(cr, x, y, w, h);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  // cairo_set_source holds its own reference, so ours has to be dropped here or each gradient
  // would leak.
  cairo_pattern_destroy(g);
}

// A panel the controls of one group sit on: a lighter graphite plate with a hairline edge and an
// optional title in the accent.
void Panel(cairo_t* cr, double x, double y, double w, double h, const char* title = nullptr) {
  // The half-pixel inset puts the one-pixel edge stroke on whole pixels: a path at x + 0.5 is
  // covered from x to x + 1, and on the far side from x + w - 1 to x + w. Without it the line
  // would smear over two pixels at half strength.
  RoundRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, 4);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, y, 0, y + h);
  cairo_pattern_add_color_stop_rgb(g, 0, kPanelTop.r, kPanelTop.g, kPanelTop.b);
  cairo_pattern_add_color_stop_rgb(g, 1, kPanel.r, kPanel.g, kPanel.b);
  cairo_set_source(cr, g);
  // Preserve keeps the path, which the edge stroke below uses again.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(g);
  Set(cr, kEdge);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // A faint highlight one pixel inside the edge; it relies on the line width of 1 set for the
  // edge.
  RoundRect(cr, x + 1.5, y + 1.5, w - 3, h - 3, 3);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.035);
  cairo_stroke(cr);
  if (title) Caption(cr, title, x + 8, y + 13, kLeft, 8, kCyan, 0.9);
}

// A recessed value field (displays and edits).
void Field(cairo_t* cr, int w, int h) {
  Fill(cr, kPanel);
  // The corner radius is a quarter of the height but at most 3: a field 13 high would get 3.25 and
  // is held to 3.
  Groove(cr, 0, 0, w, h, std::min(3.0, h / 4.0));
}

// A skin of one frame.
bool One(const std::string& folder, uint32_t id, int w, int h, FrameFn draw) { return Write(folder, id, w, h, 1, 1, draw); }

// ---- strips, tabs, small controls ----

void Tabs(cairo_t* cr, int w, int h, int column, int row, const char* const* names, int count) {
  Fill(cr, kPage);
  // One frame holds the whole bar, with row naming the selected tab. The width is kept as a
  // fraction and only each left edge is rounded, so a count that does not divide w spreads the
  // error instead of adding it up at the right end.
  const double tw = static_cast<double>(w) / count;
  for (int i = 0; i < count; ++i) {
    const bool selected = i == row;
    const bool disabled = column == 1;
    const double x = std::round(i * tw);
    // The face runs 4 pixels past the frame's height, which puts its lower rounded corners below
    // the frame, so the tab looks joined to the page. An unselected tab starts 2 pixels lower: at
    // h 18 the faces cover 0 to 22 and 2 to 22.
    Face(cr, x + 1, selected ? 0 : 2, tw - 2, h + 4 - (selected ? 0 : 2), 4, !selected, disabled && !selected);
    if (selected) {
      cairo_rectangle(cr, x + 8, h - 3, tw - 16, 2);
      // A disabled bar still marks its selected tab, but in faded text colour instead of the
      // accent.
      Set(cr, disabled ? kText : kCyan, disabled ? 0.3 : 1.0);
      cairo_fill(cr);
    }
    Label(cr, names[i], x + tw / 2.0, h / 2.0 + (selected ? -0.5 : 0.5), 8, selected && !disabled ? kCyan : kText,
          disabled ? 0.3 : (selected ? 1.0 : 0.65));
  }
}

// Lit, the lamp is a radial gradient whose bright spot sits a third of the radius up and to the
// left. Unlit, it keeps the same hue at 22 percent with a dark rim, so it still shows which light
// it would be.
void Led(cairo_t* cr, double cx, double cy, double r, bool lit, const Rgb& c) {
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  if (lit) {
    cairo_pattern_t* g = cairo_pattern_create_radial(cx - r / 3, cy - r / 3, 0.5, cx, cy, r);
    // The bright spot is 85 percent white plus 15 percent of the colour: a channel of 0.3 becomes
    // 0.895.
    cairo_pattern_add_color_stop_rgb(g, 0, 0.85 + c.r * 0.15, 0.85 + c.g * 0.15, 0.85 + c.b * 0.15);
    cairo_pattern_add_color_stop_rgb(g, 1, c.r * 0.8, c.g * 0.8, c.b * 0.8);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  } else {
    Set(cr, Rgb{c.r * 0.22, c.g * 0.22, c.b * 0.22});
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 0.8);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_stroke(cr);
  }
}

// A toggle: columns normal, pressed, disabled; rows off, on. An LED and an optional legend.
void Toggle(cairo_t* cr, int w, int h, int column, int row, const char* legend, const Rgb& light) {
  Fill(cr, kPanel);
  const bool pressed = column == 1, disabled = column == 2, on = row == 1;
  Face(cr, 0, 0, w, h, 3, pressed, disabled);
  // Pressed, the lamp or legend moves half a pixel down and right, along with the sunken face.
  const double off = pressed ? 0.5 : 0;
  // A null or an empty legend both lead to the LED form; the null test has to stand first, before
  // the pointer is read.
  if (legend && *legend) {
    // A lettered switch: lit, its face takes a glow of the light and the letters the light itself.
    if (on && !disabled) {
      RoundRect(cr, 1.5, 1.5, w - 3, h - 3, 2);
      Set(cr, light, 0.22);
      cairo_fill(cr);
    }
    // A switch that is on but disabled keeps letters in the light's colour, faded to 0.3 and
    // without the glow, so its state can still be read.
    Label(cr, legend, w / 2.0 + off, h / 2.0 + off, std::min(8.0, h * 0.55), on ? light : kText,
          disabled ? 0.3 : (on ? 1.0 : 0.6));
    return;
  }
  // The radius follows the height but never falls below 2: a button 15 high gets about 2.7. When
  // disabled, the lamp is drawn unlit in grey even if the toggle is on.
  Led(cr, w / 2.0 + off, h / 2.0 + off, std::max(2.0, h / 5.5), on && !disabled, disabled ? kText : light);
}

// Draws a black rounded shape on a white ground. Size and radius have to agree with the skin it
// belongs to; a radius of half the size, as for the 8 by 8 light, gives a disc.
void RoundMask(cairo_t* cr, int w, int h, double radius) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // Without this the curve would get grey pixels, and the mask has to hold just black and white.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  RoundRect(cr, 0, 0, w, h, radius);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_fill(cr);
}

// A horizontal slider track with a level gradient (volume) or a centre mark (pan).
// Row 0 the bare track; rows 1 and 2 the groove filled in the accent (2: disabled), of which the
// slider shows the part between the start (or the centre) and its thumb.
void Track(cairo_t* cr, int w, int h, bool centred, int row) {
  Fill(cr, kPanel);
  // The groove is 6 pixels high about the middle, and the accent bar below is 3 high in the same
  // place, so a rim of groove stays visible around the fill.
  Groove(cr, 0, h / 2.0 - 3, w, 6, 3);
  if (row > 0) {
    const Rgb k = row == 2 ? Rgb{0.4, 0.45, 0.5} : kCyan;
    RoundRect(cr, 1.5, h / 2.0 - 1.5, w - 3, 3, 1.5);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, h / 2.0 - 1.5, 0, h / 2.0 + 1.5);
    cairo_pattern_add_color_stop_rgb(g, 0, k.r, k.g, k.b);
    cairo_pattern_add_color_stop_rgb(g, 1, k.r * 0.7, k.g * 0.7, k.b * 0.7);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
  for (int i = 0; i <= 8; ++i) {
    // w - 9 is the travel of the 9-pixel thumb and 4 its middle, so the ticks mark where the
    // thumb's centre can stand. With w 104 they run from 4.5 over 51.5 to 99.5. A thumb of another
    // width needs other numbers here.
    const double x = std::floor(4 + (w - 9) * i / 8.0) + 0.5;
    // A centred track stresses only the middle tick; the other kind stresses both ends and the
    // middle, ticks 0, 4 and 8.
    const bool major = centred ? i == 4 : (i % 4 == 0);
    cairo_move_to(cr, x, major ? 1 : 2.5);
    // The ticks stop a pixel short of the groove: at h 15 the upper ones end at 3.5 and the groove
    // begins at 4.5.
    cairo_line_to(cr, x, h / 2.0 - 4);
    cairo_move_to(cr, x, h / 2.0 + 4);
    cairo_line_to(cr, x, major ? h - 1 : h - 2.5);
    Set(cr, major && centred ? kCyan : kText, major ? 0.5 : 0.22);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

void Thumb(cairo_t* cr, int w, int h, bool disabled, bool vertical) {
  Fill(cr, kPanel);
  Face(cr, 0, 0, w, h, 2.5, false, disabled);
  // vertical names the direction of travel, and the grip line lies across it, so a thumb that
  // moves up and down gets a horizontal line.
  if (vertical) {
    cairo_rectangle(cr, 3, h / 2.0 - 0.5, w - 6, 1);
  } else {
    cairo_rectangle(cr, w / 2.0 - 0.5, 3, 1, h - 6);
  }
  Set(cr, disabled ? kText : kCyan, disabled ? 0.3 : 1.0);
  cairo_fill(cr);
}

// Column 0 is the unlit meter and column 1 the lit one. Both draw the same segments in the same
// colours and differ only in opacity, so they line up when part of one is shown over the other.
// The direction follows from the shape: taller than wide is vertical.
void Meter(cairo_t* cr, int w, int h, int column, int clipLamp) {
  Fill(cr, Rgb{0.03, 0.035, 0.045});
  const bool vertical = h > w;
  const int length = vertical ? h : w;
  const int segment = 2;
  // Only whole segments are drawn; an odd pixel at the end stays dark. A length of 194 gives 97
  // segments and one of 48 gives 24.
  for (int at = 0; at + segment <= length; at += segment) {
    // The level is taken at the segment's middle. On a meter 194 long, offset 158 gives 0.820 and
    // is still green, amber starts at 160 (0.830) and red at 182 (0.943).
    const double f = (at + segment / 2.0) / length;
    Rgb c = kGreen;
    // The top clipLamp pixels of a vertical meter are red whatever the thresholds say. With 194
    // and 8 these are the segments at offsets 186 to 192.
    const bool lamp = clipLamp > 0 && (vertical ? (h - at - segment) < clipLamp : false);
    if (f > 0.82) c = kAmber;
    if (f > 0.94) c = kRed;
    // This replaces the choice made by the two thresholds above, so it has to follow them. On the
    // meter 48 wide, red starts at offset 28, where 29/48 passes 0.6.
    if (!vertical) c = f > 0.6 ? kRed : kAmber;  // gain reduction: amber, red when deep
    if (lamp) c = kRed;
    Set(cr, c, column == 1 ? 1.0 : 0.14);
    if (vertical) {
      // Offsets count up from the bottom while cairo's y counts down from the top, hence the
      // subtraction. The pixel left out of each segment is the dark gap to the next one.
      cairo_rectangle(cr, 1, h - at - segment, w - 2, segment - 1);
    } else {
      cairo_rectangle(cr, at, 1, segment - 1, h - 2);
    }
    cairo_fill(cr);
  }
}

void StepperFace(cairo_t* cr, int w, int h, int column, const char* sign) {
  Fill(cr, kPanel);
  Face(cr, 0, 0, w, h, 3, column == 1, column == 2);
  // Column 1 is pressed and column 2 disabled, as for the other buttons; pressed shifts the sign
  // by half a pixel.
  Label(cr, sign, w / 2.0 + (column == 1 ? 0.5 : 0), h / 2.0 + (column == 1 ? 0.5 : 0), 11, kText,
        column == 2 ? 0.3 : 0.9);
}

void DropdownFace(cairo_t* cr, int w, int h, int column) {
  Fill(cr, kPanel);
  Face(cr, 0, 0, w, h, 2.5, column == 1, column == 2);
  const double cx = w / 2.0 + (column == 1 ? 0.5 : 0), cy = h / 2.0 + (column == 1 ? 0.5 : 0);
  cairo_move_to(cr, cx - 3.5, cy - 1.5);
  cairo_line_to(cr, cx + 3.5, cy - 1.5);
  cairo_line_to(cr, cx, cy + 2.5);
  cairo_close_path(cr);
  Set(cr, kCyan, column == 2 ? 0.3 : 1.0);
  cairo_fill(cr);
}

// A section label: frame 0 the name in the panel text, frame 1 (the section is current) in the
// accent with a rule under it.
void SectionLabel(cairo_t* cr, int w, int h, int row, const char* text) {
  // The ground is the upper panel colour because these labels lie near the top of the panels,
  // where the gradient is lightest.
  Fill(cr, kPanelTop);
  Caption(cr, text, 1, h - 4, kLeft, 8.5, row == 1 ? kCyan : kText, row == 1 ? 1.0 : 0.7);
  if (row == 1) {
    cairo_rectangle(cr, 1, h - 1.5, w - 2, 1);
    Set(cr, kCyan, 0.6);
    cairo_fill(cr);
  }
}

// ---- page backgrounds ----

void MixerPage(cairo_t* cr, int w, int) {
  Fill(cr, kPage);
  // The header is 25 pixels high with its hairline in the last row. The strip page is placed at
  // (1, 25) and is 286 high, so it ends at 311, just above the panels that start at 316. The
  // captions and panels here are at fixed page positions and have to move with the controls.
  VerticalFill(cr, 0, 0, w, 25, Rgb{0.125, 0.137, 0.164}, Rgb{0.1, 0.11, 0.132});
  cairo_rectangle(cr, 0, 24, w, 1);
  Set(cr, kEdge);
  cairo_fill(cr);
  // The controllers of the current channel.
  Panel(cr, 6, 316, 308, 252, "CONTROLLERS");
  for (int k = 0; k < 16; ++k) {
    // Four rows of four cells, 76 apart across and 57 down: k 5 is row 1, column 1, with its
    // corner at (88, 395). The last cell ends at about (310, 561), inside the panel.
    const int r = k / 4, c = k % 4;
    const double x = 12 + 76 * c, y = 338 + 57 * r;
    RoundRect(cr, x + 0.5, y + 0.5, 70, 52, 3);
    Set(cr, kRow);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.04);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    char n[16];
    std::snprintf(n, sizeof n, "%d", k + 1);
    Caption(cr, n, x + 4, y + 9, kLeft, 7, kCyan, 0.7);
  }
  // The master section.
  Panel(cr, 318, 316, 378, 252);
  Caption(cr, "TUNE", 375, 336, kCentre);
  Caption(cr, "TRANSPOSE", 460, 336, kCentre);
  Caption(cr, "TEMPO", 545, 336, kCentre);
  Caption(cr, "L", 612, 327, kCentre);
  Caption(cr, "R", 630, 327, kCentre);
  Caption(cr, "MASTER", 672, 334, kCentre);
  Caption(cr, "FILTER", 323, 408, kLeft);
  Caption(cr, "AUX OUTPUTS", 486, 412, kLeft);
  Caption(cr, "LOCK", 366, 544, kRight);
  Caption(cr, "LIMITER", 482, 522, kLeft);
  Caption(cr, "GAIN REDUCTION", 625, 556, kCentre, 6.5);
  cairo_rectangle(cr, 476, 400, 1, 158);
  Set(cr, kEdge);
  cairo_fill(cr);
}

// The strip area in view mode `mode`: 0 one channel, 1 the strips, 2 the strips and an effect.
void StripPage(cairo_t* cr, int w, int h, int, int mode) {
  Fill(cr, kPage);
  const double effectLeft = 482;  // page x 483
  // Mode 0 replaces the list with one channel panel. Modes 0 and 2 both leave the part from
  // effectLeft on for the effect; mode 1 uses the full width.
  if (mode == 0) {
    Panel(cr, 2, 2, effectLeft - 8, h - 6, "CHANNEL");
    // Page positions less the strip page's place (1, 25).
    Caption(cr, "PROGRAM", 35, 36, kLeft);
    Caption(cr, "CATEGORY", 186, 36, kRight);
    Caption(cr, "CHANNEL", 253, 36, kLeft);
    Caption(cr, "BANK : PROG", 334, 36, kLeft);
    Caption(cr, "FILTER", 185, 57, kLeft, 6.5);
    Caption(cr, "VOLUME", 97, 184, kLeft);
    Caption(cr, "PAN", 265, 184, kLeft);
    Caption(cr, "OUTPUT", 116, 240, kLeft);
    Caption(cr, "FX A", 273, 240, kCentre);
    Caption(cr, "FX B", 314, 240, kCentre);
    Caption(cr, "AUX", 355, 240, kCentre);
  } else {
    // The list ends at 698 in mode 1 and at 476 in mode 2, which leaves 6 pixels before the effect
    // panel.
    const double right = mode == 1 ? w : effectLeft - 6;
    for (int i = 0; i < 16; ++i) {
      // Sixteen rows of 17 pixels start at 8, below the captions, and end at 280, where the
      // closing rule is drawn.
      const double y = 8 + 17 * i;
      cairo_rectangle(cr, 0, y, right, 17);
      Set(cr, i % 2 ? kRowAlt : kRow);
      cairo_fill(cr);
    }
    cairo_rectangle(cr, 0, 8 + 17 * 16, right, 1);
    Set(cr, kEdge);
    cairo_fill(cr);
    Caption(cr, "PRESET", 34, 6.5, kLeft, 6.5);
    Caption(cr, "VOLUME", 250, 6.5, kCentre, 6.5);
    Caption(cr, "PAN", 393, 6.5, kCentre, 6.5);
    // These columns lie to the right of 476 and so exist only in the full-width list.
    if (mode == 1) {
      Caption(cr, "INSERT FX", 513, 6.5, kCentre, 6.5);
      Caption(cr, "OUTPUT", 590, 6.5, kCentre, 6.5);
      Caption(cr, "AUX", 661, 6.5, kCentre, 6.5);
    }
    for (double x : {196.0, 339.0, 482.0, 546.0, 646.0}) {
      // Dividers beyond the list are dropped: mode 2 keeps only those at 196 and 339.
      if (x >= right) continue;
      cairo_rectangle(cr, x, 8, 1, 17 * 16);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
      cairo_fill(cr);
    }
  }
  if (mode != 1) {
    Panel(cr, effectLeft, 2, w - effectLeft - 1, h - 6, "MASTER EFFECT");
  }
}

void PresetPage(cairo_t* cr, int, int) {
  Fill(cr, kPage);
  // Each entry holds the left, top, right and bottom edges of a section, not its size. The panel
  // is drawn one pixel inside them: 6, 6, 186, 142 becomes a plate at (7, 7) of 178 by 134.
  const struct {
    double l, t, r, b;
  } sections[] = {{6, 6, 186, 142},   {188, 3, 283, 100},  {285, 7, 392, 97},  {4, 145, 186, 236},
                  {188, 97, 393, 237}, {8, 237, 393, 566}, {395, 292, 688, 566}, {396, 6, 685, 291}};
  // All plates go down before the captions, which they would otherwise cover. Order counts among
  // the plates as well: the fifth starts at 97, before the second ends at 100, and is drawn over
  // it.
  for (const auto& s : sections) Panel(cr, s.l + 1, s.t + 1, s.r - s.l - 2, s.b - s.t - 2);
  Caption(cr, "VOLUME", 64, 38, kCentre);
  Caption(cr, "TRANSPOSE", 146, 34, kCentre);
  Caption(cr, "TUNING", 21, 99, kLeft);
  Caption(cr, "ON", 39, 178, kCentre);
  Caption(cr, "LOW", 98, 178, kCentre);
  Caption(cr, "HIGH", 146, 178, kCentre);
  Caption(cr, "LOCK", 237, 47, kCentre);
  Caption(cr, "LAG 1", 226, 131, kCentre);
  Caption(cr, "LAG 2", 316, 131, kCentre);
  Caption(cr, "POLY KEY", 226, 181, kCentre);
  Caption(cr, "RAMP", 316, 181, kCentre);
  for (int i = 0; i < 16; ++i) {
    // Two columns of eight, 187 apart, with rows 37 apart. For i 10 that is x0 187 and y 74, so
    // the number 11 ends at x 218 on baseline 364.
    const int x0 = i < 8 ? 0 : 187;
    const int y = 37 * (i % 8);
    char n[16];
    std::snprintf(n, sizeof n, "%d", i + 1);
    Caption(cr, n, x0 + 31, 290 + y, kRight, 7.5, kCyan, 0.7);
  }
  Caption(cr, "VALUE", 57, 274, kCentre, 6.5);
  Caption(cr, "LABEL", 141, 274, kCentre, 6.5);
  Caption(cr, "VALUE", 244, 274, kCentre, 6.5);
  Caption(cr, "LABEL", 328, 274, kCentre, 6.5);
  Caption(cr, "SOURCE", 424, 336, kLeft, 6.5);
  Caption(cr, "AMOUNT", 538, 336, kCentre, 6.5);
  Caption(cr, "DESTINATION", 572, 336, kLeft, 6.5);
  const char* sends[4] = {"MAIN", "AUX 1", "AUX 2", "AUX 3"};
  for (int k = 0; k < 4; ++k) Caption(cr, sends[k], 662, 41 + 60 * k, kCentre, 6.5);
  cairo_rectangle(cr, 641, 30, 1, 250);
  Set(cr, kEdge);
  cairo_fill(cr);
}

// The frequency-response screen of the mixer's filter graphic.
void PlotScreen(cairo_t* cr, int w, int h) {
  Fill(cr, kPanel);
  Groove(cr, 0, 0, w, h, 3);
  // All grid lines go into one path with a single stroke at the end. Stroking them one by one
  // would draw the translucent white twice at the crossings and leave brighter dots. Flooring plus
  // a half puts each line on one pixel: at w 137 the first is at 22.5.
  for (int i = 1; i < 6; ++i) {
    const double x = std::floor(w * i / 6.0) + 0.5;
    cairo_move_to(cr, x, 2);
    cairo_line_to(cr, x, h - 2);
  }
  for (int i = 1; i < 4; ++i) {
    const double y = std::floor(h * i / 4.0) + 0.5;
    cairo_move_to(cr, 2, y);
    cairo_line_to(cr, w - 2, y);
  }
  cairo_set_source_rgba(cr, 1, 1, 1, 0.05);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

}  // namespace

bool DrawEditorSkins(const std::string& folder) {
  using namespace edskin;
  // Each step runs only while ok holds, so the first failure skips the rest and comes back as
  // false. New skins have to join the same chain.
  bool ok = true;
  // Pages.
  ok = ok && One(folder, kMixerPage, 700, 572, [](cairo_t* cr, int w, int h, int, int) { MixerPage(cr, w, h); });
  // The numbers after the size are the columns and rows of frames. The three rows here reach
  // StripPage as its mode.
  ok = ok && Write(folder, kStripPage, 698, 286, 1, 3, StripPage);
  ok = ok && One(folder, kPresetPage, 694, 572, [](cairo_t* cr, int w, int h, int, int) { PresetPage(cr, w, h); });
  // Tabs.
  ok = ok && Write(folder, kChannelTabs, 168, 18, 1, 2, [](cairo_t* cr, int w, int h, int c, int r) {
    static const char* const names[2] = {"CHANNEL", "STRIPS"};
    Tabs(cr, w, h, c, r, names, 2);
  });
  // Column 1 is the disabled bar, and the four rows are the four tabs that can be selected.
  ok = ok && Write(folder, kEffectsTabs, 192, 18, 2, 4, [](cairo_t* cr, int w, int h, int c, int r) {
    static const char* const names[4] = {"NONE", "FX A", "FX B", "FX C"};
    Tabs(cr, w, h, c, r, names, 4);
  });
  ok = ok && Write(folder, kCordTabs, 104, 16, 1, 2, [](cairo_t* cr, int w, int h, int c, int r) {
    static const char* const names[2] = {"1 - 8", "9 - 16"};
    Tabs(cr, w, h, c, r, names, 2);
  });
  ok = ok && Write(folder, kPresetFxTabs, 104, 16, 1, 2, [](cairo_t* cr, int w, int h, int c, int r) {
    static const char* const names[2] = {"FX A", "FX B"};
    Tabs(cr, w, h, c, r, names, 2);
  });
  // Strips.
  ok = ok && Write(folder, kLight, 8, 8, 2, 1, [](cairo_t* cr, int w, int h, int c, int) {
    // The ground here is the darker row colour, used for every row although the list alternates
    // two shades.
    Fill(cr, kRow);
    Led(cr, w / 2.0, h / 2.0, 3.2, c == 1, kGreen);
  });
  ok = ok && One(folder, kLightMask, 8, 8, [](cairo_t* cr, int w, int h, int, int) { RoundMask(cr, w, h, 4); });
  // Columns 0 to 63 are the plain numbers 1 to 64, and 64 to 127 the same numbers for the current
  // channel. Column 70 is thus a highlighted 7.
  ok = ok && Write(folder, kChannelNumber, 22, 15, 128, 1, [](cairo_t* cr, int w, int h, int c, int) {
    Fill(cr, kRow);
    const bool current = c >= 64;
    RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 3);
    if (current) {
      VerticalFill(cr, 0, 0, w, h, Rgb{0.2, 0.5, 0.62}, Rgb{0.13, 0.36, 0.46});
      // The gradient's fill used up the path, so the outline is built again for the stroke. The
      // gradient is a plain rectangle and also fills the corners, which the mask of the same size
      // and radius leaves out.
      RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 3);
      Set(cr, kCyan);
    } else {
      Set(cr, Rgb{0.15, 0.163, 0.195});
      cairo_fill_preserve(cr);
      Set(cr, kEdge);
    }
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    char n[16];
    std::snprintf(n, sizeof n, "%d", c % 64 + 1);
    Label(cr, n, w / 2.0, h / 2.0, 8.5, current ? Rgb{0.95, 0.98, 1.0} : kText, current ? 1.0 : 0.8);
  });
  ok = ok && One(folder, kChannelNumberMask, 22, 15, [](cairo_t* cr, int w, int h, int, int) { RoundMask(cr, w, h, 3); });
  ok = ok && Write(folder, kVolumeTrack, 104, 15, 1, 3, [](cairo_t* cr, int w, int h, int, int r) { Track(cr, w, h, false, r); });
  ok = ok && Write(folder, kPanTrack, 104, 15, 1, 3, [](cairo_t* cr, int w, int h, int, int r) { Track(cr, w, h, true, r); });
  for (uint32_t id : {kVolumeThumb, kPanThumb})
    ok = ok && Write(folder, id, 9, 13, 1, 2, [](cairo_t* cr, int w, int h, int, int r) { Thumb(cr, w, h, r == 1, false); });
  ok = ok && One(folder, kStripThumbMask, 9, 13, [](cairo_t* cr, int w, int h, int, int) { RoundMask(cr, w, h, 2.5); });
  ok = ok && One(folder, kMasterTrack, 24, 166, [](cairo_t* cr, int w, int h, int, int) {
    Fill(cr, kPanel);
    Groove(cr, w / 2.0 - 3, 4, 6, h - 8, 3);
    for (int i = 0; i <= 10; ++i) {
      // The 6 and 12 are half and all of the master thumb's height, so the marks follow its
      // centre: with h 166 they run from 6.5 to 160.5. Marks 0, 5 and 10 are longer.
      const double y = std::floor(6 + (h - 12) * i / 10.0) + 0.5;
      cairo_move_to(cr, 2, y);
      cairo_line_to(cr, i % 5 == 0 ? 7 : 5, y);
      cairo_move_to(cr, w - 2, y);
      cairo_line_to(cr, w - (i % 5 == 0 ? 7 : 5), y);
      Set(cr, kText, 0.35);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
  });
  ok = ok && Write(folder, kMasterThumb, 24, 12, 1, 2, [](cairo_t* cr, int w, int h, int, int r) { Thumb(cr, w, h, r == 1, true); });
  ok = ok && One(folder, kMasterThumbMask, 24, 12, [](cairo_t* cr, int w, int h, int, int) { RoundMask(cr, w, h, 2.5); });
  ok = ok && Write(folder, kMeterLeft, 12, 194, 2, 1, [](cairo_t* cr, int w, int h, int c, int) { Meter(cr, w, h, c, 8); });
  ok = ok && Write(folder, kMeterRight, 12, 194, 2, 1, [](cairo_t* cr, int w, int h, int c, int) { Meter(cr, w, h, c, 8); });
  // Wider than high, so Meter draws it left to right in the gain-reduction colours; the lamp size
  // has no effect there and is 0.
  ok = ok && Write(folder, kLimitMeter, 48, 9, 2, 1, [](cairo_t* cr, int w, int h, int c, int) { Meter(cr, w, h, c, 0); });
  // Fields: displays and edits.
  struct FieldSkin {
    // A field skin is fully described by its id and size, so a new display or edit needs only an
    // entry in the list below.
    uint32_t id;
    int w, h;
  };
  for (const FieldSkin& f : {FieldSkin{kStripPresetDisplay, 144, 13}, FieldSkin{kStripOutputDisplay, 82, 13},
                             FieldSkin{kVolumeEdit, 32, 13}, FieldSkin{kPanEdit, 32, 13}, FieldSkin{kMasterEdit, 40, 13},
                             FieldSkin{kKnobEdit, 40, 13}, FieldSkin{kControllerEdit, 30, 13},
                             FieldSkin{kControllerLabel, 60, 13}, FieldSkin{kFilterDisplay, 120, 13},
                             FieldSkin{kAuxOutputDisplay, 84, 13}, FieldSkin{kTempoLockDisplay, 72, 13},
                             FieldSkin{kSingleOutputDisplay, 106, 16}, FieldSkin{kCategoryDisplay, 230, 20},
                             FieldSkin{kSinglePresetDisplay, 400, 38}, FieldSkin{kBankProgramDisplay, 96, 26},
                             FieldSkin{kSingleChannelEdit, 44, 26}, FieldSkin{kSinglePresetEdit, 96, 26},
                             FieldSkin{kLabelEdit, 62, 14}, FieldSkin{kGlobalsEdit, 44, 14}, FieldSkin{kKeyEdit, 26, 14},
                             FieldSkin{kCordEdit, 40, 14}, FieldSkin{kCordSourceDisplay, 64, 14},
                             FieldSkin{kCordDestinationDisplay, 94, 14}, FieldSkin{kTuningDisplay, 128, 14}}) {
    ok = ok && Write(folder, f.id, f.w, f.h, 1, 1, [](cairo_t* cr, int w, int h, int, int) { Field(cr, w, h); });
  }
  ok = ok && One(folder, kFilterGraphic, 137, 72, [](cairo_t* cr, int w, int h, int, int) { PlotScreen(cr, w, h); });
  // Buttons.
  ok = ok && Write(folder, kDropdown, 16, 13, 3, 1, [](cairo_t* cr, int w, int h, int c, int) { DropdownFace(cr, w, h, c); });
  // The null legend selects Toggle's LED form; the lettered buttons below share the same layout of
  // three columns and two rows.
  ok = ok && Write(folder, kPlainButton, 28, 15, 3, 2, [](cairo_t* cr, int w, int h, int c, int r) {
    Toggle(cr, w, h, c, r, nullptr, kCyan);
  });
  ok = ok && One(folder, kPlainButtonMask, 28, 15, [](cairo_t* cr, int w, int h, int, int) { RoundMask(cr, w, h, 3); });
  ok = ok && Write(folder, kStripFxA, 28, 15, 3, 2, [](cairo_t* cr, int w, int h, int c, int r) { Toggle(cr, w, h, c, r, "A", kCyan); });
  ok = ok && Write(folder, kStripFxB, 28, 15, 3, 2, [](cairo_t* cr, int w, int h, int c, int r) { Toggle(cr, w, h, c, r, "B", kCyan); });
  ok = ok && Write(folder, kStripAux, 28, 15, 3, 2, [](cairo_t* cr, int w, int h, int c, int r) { Toggle(cr, w, h, c, r, "AUX", kAmber); });
  ok = ok && Write(folder, kBigPlainButton, 38, 20, 3, 2, [](cairo_t* cr, int w, int h, int c, int r) {
    Toggle(cr, w, h, c, r, "ON", kCyan);
  });
  ok = ok && One(folder, kBigPlainButtonMask, 38, 20, [](cairo_t* cr, int w, int h, int, int) { RoundMask(cr, w, h, 3); });
  ok = ok && Write(folder, kBypassButton, 48, 15, 3, 2, [](cairo_t* cr, int w, int h, int c, int r) {
    Toggle(cr, w, h, c, r, "BYPASS", kAmber);
  });
  ok = ok && Write(folder, kIncrement, 16, 16, 3, 1, [](cairo_t* cr, int w, int h, int c, int) { StepperFace(cr, w, h, c, "+"); });
  ok = ok && Write(folder, kDecrement, 16, 16, 3, 1,
                   [](cairo_t* cr, int w, int h, int c, int) { StepperFace(cr, w, h, c, "\u2212"); });
  ok = ok && One(folder, kStepperMask, 16, 16, [](cairo_t* cr, int w, int h, int, int) { RoundMask(cr, w, h, 3); });
  ok = ok && Write(folder, kCategoryButton, 28, 15, 3, 1, [](cairo_t* cr, int w, int h, int c, int) {
    Fill(cr, kPanel);
    Face(cr, 0, 0, w, h, 3, c == 1, c == 2);
    // A funnel.
    const double cx = w / 2.0 + (c == 1 ? 0.5 : 0), cy = h / 2.0 + (c == 1 ? 0.5 : 0);
    cairo_move_to(cr, cx - 6, cy - 4);
    cairo_line_to(cr, cx + 6, cy - 4);
    cairo_line_to(cr, cx + 1.5, cy + 0.5);
    cairo_line_to(cr, cx + 1.5, cy + 4.5);
    cairo_line_to(cr, cx - 1.5, cy + 3);
    cairo_line_to(cr, cx - 1.5, cy + 0.5);
    cairo_close_path(cr);
    Set(cr, kText, c == 2 ? 0.3 : 0.85);
    cairo_fill(cr);
  });
  ok = ok && Write(folder, kCategoryIndicator, 22, 14, 2, 1, [](cairo_t* cr, int w, int h, int c, int) {
    Fill(cr, kPanelTop);
    Led(cr, w / 2.0, h / 2.0, 3.5, c == 1, kCyan);
  });
  // Effect drop-downs, wet/dry, labels.
  ok = ok && One(folder, kFxCombo, 190, 16, [](cairo_t* cr, int w, int h, int, int) { Field(cr, w, h); });
  ok = ok && One(folder, kFxList, 190, 15, [](cairo_t* cr, int w, int h, int, int) {
    Fill(cr, Rgb{0.07, 0.078, 0.095});
    // A faint line in the last pixel row, so that rows stacked in the open list are told apart.
    cairo_rectangle(cr, 0, h - 1, w, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.04);
    cairo_fill(cr);
  });
  ok = ok && One(folder, kPresetFxCombo, 228, 16, [](cairo_t* cr, int w, int h, int, int) { Field(cr, w, h); });
  ok = ok && One(folder, kPresetFxList, 228, 15, [](cairo_t* cr, int w, int h, int, int) {
    Fill(cr, Rgb{0.07, 0.078, 0.095});
    cairo_rectangle(cr, 0, h - 1, w, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.04);
    cairo_fill(cr);
  });
  ok = ok && Write(folder, kFxComboButton, 14, 14, 3, 1, [](cairo_t* cr, int w, int h, int c, int) { DropdownFace(cr, w, h, c); });
  // Column 0 is the empty groove and column 1 the filled one; row 1 is the disabled form, whose
  // fill is grey. Both wet/dry sliders use it, as only their widths differ.
  auto filled = [](cairo_t* cr, int w, int h, int c, int r) {
    Fill(cr, kPanelTop);
    Groove(cr, 0, 0, w, h, 3);
    if (c == 1) {
      const Rgb k = r == 1 ? Rgb{0.4, 0.45, 0.5} : kCyan;
      RoundRect(cr, 2, 2, w - 4, h - 4, 2);
      cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
      cairo_pattern_add_color_stop_rgb(g, 0, k.r * 0.55, k.g * 0.55, k.b * 0.55);
      // The brightest stop lies just above the middle, with darker edges on both sides, which
      // makes the flat bar look round.
      cairo_pattern_add_color_stop_rgb(g, 0.45, k.r, k.g, k.b);
      cairo_pattern_add_color_stop_rgb(g, 1, k.r * 0.5, k.g * 0.5, k.b * 0.5);
      cairo_set_source(cr, g);
      cairo_fill(cr);
      cairo_pattern_destroy(g);
    }
  };
  ok = ok && Write(folder, kWetDrySlider, 120, 10, 2, 2, filled);
  ok = ok && Write(folder, kPresetWetDrySlider, 206, 10, 2, 2, filled);
  // The two labels hold the same pair of looks, but one lays them out as two columns and the other
  // as two rows.
  for (uint32_t id : {kWetDryLabel, kPresetWetDryLabel})
    ok = ok && Write(folder, id, 18, 12, id == kWetDryLabel ? 2 : 1, id == kWetDryLabel ? 1 : 2,
                     [](cairo_t* cr, int w, int h, int c, int r) {
                       Fill(cr, kPanelTop);
                       // The index that is not in use stays 0, so testing both serves either
                       // layout.
                       const bool lit = c == 1 || r == 1;
                       Label(cr, "MIX", w / 2.0, h / 2.0, 6.5, lit ? kCyan : kText, lit ? 1.0 : 0.3);
                     });
  struct Section {
    uint32_t id;
    int w;
    const char* text;
  };
  for (const Section& s : {Section{kGlobalsLabel, 120, "PRESET GLOBALS"}, Section{kKeyWindowLabel, 100, "KEY WINDOW"},
                           Section{kLoopLabel, 84, "TEMPO LOCK"}, Section{kTempoLabel, 96, "INITIAL TEMPO"},
                           Section{kModulatorsLabel, 110, "MODULATORS"}, Section{kControllersLabel, 160, "INITIAL CONTROLLERS"},
                           Section{kCordsLabel, 80, "CORDS"}, Section{kEffectsLabel, 80, "EFFECTS"}}) {
    // The drawing lambda has no capture and reaches the text through this static instead. It has
    // to be set before each Write, and the frames have to be drawn before Write returns.
    static const char* text;
    text = s.text;
    ok = ok && Write(folder, s.id, s.w, 14, 1, 2, [](cairo_t* cr, int w, int h, int, int r) { SectionLabel(cr, w, h, r, text); });
  }
  // Eight numbers 28 pixels apart fill the height of 224. Row 0 shows 1 to 8 and row 1 shows 9 to
  // 16, the two pages of the cord tabs: r 1 and i 2 give 11, centred at 63.5.
  ok = ok && Write(folder, kCordNumbers, 20, 224, 1, 2, [](cairo_t* cr, int w, int, int, int r) {
    Fill(cr, kPanelTop);
    for (int i = 0; i < 8; ++i) {
      char n[16];
      std::snprintf(n, sizeof n, "%d", r * 8 + i + 1);
      Label(cr, n, w / 2.0, 7.5 + 28 * i, 8, kCyan, 0.8);
    }
  });
  return ok;
}
