// The skins of the effect panels (rows, labels, value edits, sliders, drop-down lists, scroll bar
// and trigger button) and of the filter plot: dark graphite rows with pale backlit label plates
// that carry the panels' dark label text, cyan bars and amber accents.
#include <cairo.h>

#include <cmath>
#include <string>

#include "controls/TvSkinIds.h"
#include "tools/skingen/SkinCanvas.h"

namespace {

// Fills the current path with a top-to-bottom blend and uses the path up, so callers that also
// want an outline build the path a second time. y0 and y1 are frame positions, not path bounds;
// past them cairo continues the end colours.
void Vertical(cairo_t* cr, double y0, double y1, const Rgb& top, const Rgb& bottom) {
  cairo_pattern_t* g = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgb(g, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(g, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
}

// s is half the base, and the height is s + 0.5. Pointing down with s 3 at (6, 6.5), the base runs
// from (3, 5) to (9, 5) and the tip is at (6, 8.5). The current path must be empty on entry, or
// its shapes are filled too.
void Triangle(cairo_t* cr, double cx, double cy, double s, bool up, const Rgb& c, double alpha) {
  if (up) {
    cairo_move_to(cr, cx - s, cy + s / 2);
    cairo_line_to(cr, cx + s, cy + s / 2);
    cairo_line_to(cr, cx, cy - s / 2 - 0.5);
  } else {
    cairo_move_to(cr, cx - s, cy - s / 2);
    cairo_line_to(cr, cx + s, cy - s / 2);
    cairo_line_to(cr, cx, cy + s / 2 + 0.5);
  }
  cairo_close_path(cr);
  Set(cr, c, alpha);
  cairo_fill(cr);
}

// The panel: a recessed well the rows sit in, the scroll bar's lane on the right.
void PanelBack(cairo_t* cr, int w, int h, int, int) {
  cairo_set_source_rgb(cr, 0.06, 0.066, 0.082);
  cairo_paint(cr);
  cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
  cairo_set_line_width(cr, 1);
  Set(cr, kEdge);
  cairo_stroke(cr);
  // Painted after the outline, so the lane covers the outline's right side and the right ends of
  // its top and bottom.
  cairo_rectangle(cr, w - tvskin::kScrollWidth, 0, tvskin::kScrollWidth, h);
  cairo_set_source_rgb(cr, 0.075, 0.082, 0.1);
  cairo_fill(cr);
}

// A row: a graphite strip with a coloured mark at its left end by kind (slider cyan, list amber,
// trigger violet) and a hairline below.
void RowBack(cairo_t* cr, int w, int h, int column, int) {
  cairo_set_source_rgb(cr, 0.06, 0.066, 0.082);
  cairo_paint(cr);
  // The height of h - 2 ends the outline on pixel row h - 2, so the last pixel row keeps the dark
  // ground and forms the hairline between rows.
  RoundRect(cr, 0.5, 0.5, w - 1, h - 2, 2.5);
  Vertical(cr, 0, h, Rgb{0.15, 0.163, 0.195}, Rgb{0.118, 0.129, 0.157});
  RoundRect(cr, 0.5, 0.5, w - 1, h - 2, 2.5);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.05);
  cairo_stroke(cr);
  const Rgb mark = column == 0 ? kCyan : (column == 1 ? kAmber : Rgb{0.66, 0.52, 0.95});
  cairo_rectangle(cr, 1, 3, 1.5, 8);
  Set(cr, mark, 0.9);
  cairo_fill(cr);
}

// A backlit label plate for the dark label text; the value edit is brighter.
void Plate(cairo_t* cr, int w, int h, bool bright) {
  // The sheets have no alpha, so the pixels outside the round corners need a solid colour. This is
  // the top colour of RowBack's gradient, which lets the corners blend into a row.
  Set(cr, Rgb{0.15, 0.163, 0.195});
  cairo_paint(cr);
  RoundRect(cr, 0, 0, w, h, 2);
  if (bright) Vertical(cr, 0, h, Rgb{0.86, 0.95, 0.97}, Rgb{0.74, 0.87, 0.91});
  else Vertical(cr, 0, h, Rgb{0.64, 0.79, 0.84}, Rgb{0.55, 0.71, 0.77});
}

void NamePlate(cairo_t* cr, int w, int h, int, int) { Plate(cr, w, h, false); }
void EditPlate(cairo_t* cr, int w, int h, int, int) { Plate(cr, w, h, true); }

// Filled slider: column 0 empty, 1 lit; row 1 disabled.
void SliderBar(cairo_t* cr, int w, int h, int column, int row) {
  Set(cr, Rgb{0.15, 0.163, 0.195});
  cairo_paint(cr);
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 3);
  Vertical(cr, 0, h, Rgb{0.04, 0.045, 0.06}, Rgb{0.085, 0.095, 0.115});
  // Vertical consumed the first path, so the outline needs its own.
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 3);
  cairo_set_line_width(cr, 1);
  Set(cr, kEdge);
  cairo_stroke(cr);
  // Row matters only for the lit bar; the two empty frames are identical. The bar is inset by 2
  // pixels so that the well's edge stays visible around it.
  if (column == 1) {
    const Rgb c = row == 1 ? Rgb{0.4, 0.45, 0.5} : kCyan;
    RoundRect(cr, 2, 2, w - 4, h - 4, 2);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(g, 0, c.r * 0.55, c.g * 0.55, c.b * 0.55);
    // The brightest stop sits just above the middle and both ends fall to about half, which makes
    // the flat bar look round.
    cairo_pattern_add_color_stop_rgb(g, 0.45, c.r, c.g, c.b);
    cairo_pattern_add_color_stop_rgb(g, 1, c.r * 0.5, c.g * 0.5, c.b * 0.5);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
  // Nineteen marks split the width into twentieths, each snapped to a pixel centre: at w 180 the
  // first is at 9.5 and the second at 18.5. Every fifth mark spans the bar from y 2, the others
  // are just the last 2 pixels above h - 2. In column 0 the alpha is 0, so the marks leave no
  // trace.
  for (int i = 1; i < 20; ++i) {
    const double x = std::floor(w * i / 20.0) + 0.5;
    cairo_move_to(cr, x, i % 5 == 0 ? 2 : h - 4);
    cairo_line_to(cr, x, h - 2);
    cairo_set_source_rgba(cr, 0, 0, 0, column == 1 ? 0.3 : 0.0);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

// Works in the order of SliderBar: solid ground for the corners, gradient fill, then the outline
// on a rebuilt path.
void ComboFace(cairo_t* cr, int w, int h, int, int) {
  Set(cr, Rgb{0.15, 0.163, 0.195});
  cairo_paint(cr);
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 2.5);
  Vertical(cr, 0, h, Rgb{0.05, 0.056, 0.072}, Rgb{0.09, 0.1, 0.12});
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 2.5);
  cairo_set_line_width(cr, 1);
  Set(cr, Rgb{0.25, 0.32, 0.36});
  cairo_stroke(cr);
}

void ListRow(cairo_t* cr, int w, int h, int, int) {
  cairo_set_source_rgb(cr, 0.07, 0.078, 0.095);
  cairo_paint(cr);
  // The separator is the frame's last pixel row, so rows stacked without a gap are divided by one
  // line.
  cairo_rectangle(cr, 0, h - 1, w, 1);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.04);
  cairo_fill(cr);
}

// Columns are normal, pressed and disabled. The pressed arrow moves half a pixel to the right
// only, since the vertical half pixel is added in each state; the disabled arrow fades to 0.35.
void ComboButton(cairo_t* cr, int w, int h, int column, int) {
  Set(cr, Rgb{0.07, 0.078, 0.095});
  cairo_paint(cr);
  Face(cr, 0, 0, w, h, 2, column == 1, column == 2);
  Triangle(cr, w / 2.0 + (column == 1 ? 0.5 : 0), h / 2.0 + 0.5, 3, false, kCyan, column == 2 ? 0.35 : 1.0);
}

void ScrollTrack(cairo_t* cr, int w, int h, int, int) {
  cairo_set_source_rgb(cr, 0.075, 0.082, 0.1);
  cairo_paint(cr);
  // With an odd w the line fills one pixel column; with an even w it spreads over two at half
  // strength. Nothing here depends on y, so stacked copies join into one line.
  cairo_rectangle(cr, w / 2.0 - 0.5, 0, 1, h);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.05);
  cairo_fill(cr);
}

// The frames are the top cap, the middle and the bottom cap of a thumb of any length. At h 6 the
// shape runs from 1 to 12, from -6 to 12 and from -6 to 5; Write's clip cuts off what lies outside
// the frame, so only the caps show round ends and the middle has straight sides.
void ScrollThumb(cairo_t* cr, int w, int h, int c, int) {
  cairo_set_source_rgb(cr, 0.075, 0.082, 0.1);
  cairo_paint(cr);
  const double y = c == 0 ? 1 : -6;
  const double hh = c == 1 ? h + 12 : h + 5;
  RoundRect(cr, 3, y, w - 6, hh, 3);
  Set(cr, Rgb{0.33, 0.36, 0.42});
  cairo_fill(cr);
}

void ArrowButton(cairo_t* cr, int w, int h, int c, bool up) {
  cairo_set_source_rgb(cr, 0.075, 0.082, 0.1);
  cairo_paint(cr);
  Face(cr, 0, 0, w, h, 3, c == 1, c == 2);
  // The pressed arrow moves half a pixel both right and down, to look pushed in with the face.
  const double s = c == 1 ? 0.5 : 0;
  Triangle(cr, w / 2.0 + s, h / 2.0 + s, 3, up, kCyan, c == 2 ? 0.35 : 1.0);
}

// Trigger: columns normal, pressed, disabled; rows off, on, forced. The lamp lights while on.
void Trigger(cairo_t* cr, int w, int h, int column, int row) {
  Set(cr, Rgb{0.15, 0.163, 0.195});
  cairo_paint(cr);
  Face(cr, 0, 0, w, h, 3, column == 1, column == 2);
  const double shift = column == 1 ? 0.5 : 0;
  const Rgb lamp = row == 1 ? kAmber : (row == 2 ? Rgb{0.6, 0.45, 0.2} : Rgb{0.25, 0.2, 0.15});
  cairo_arc(cr, 8 + shift, h / 2.0 + shift, 2.5, 0, 2 * kPi);
  Set(cr, lamp, column == 2 ? 0.5 : 1.0);
  cairo_fill(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 7.5);
  cairo_text_extents_t e;
  cairo_text_extents(cr, "FIRE", &e);
  Set(cr, kText, column == 2 ? 0.4 : 0.95);
  // The text is centred on x 26 and not on the frame's middle, 22, to leave room for the lamp,
  // which ends at 10.5. The shift is added before rounding, so the pressed text moves by a whole
  // pixel or not at all.
  cairo_move_to(cr, std::round(26 - e.width / 2 - e.x_bearing + shift),
                std::round(h / 2.0 - e.height / 2 - e.y_bearing + shift));
  cairo_show_text(cr, "FIRE");
}

// The item selection dialog's view-mode buttons, 16 x 15 each on the toolbar's transparent grey:
// large icons, small icons, list, details.
void ViewModes(cairo_t* cr, int, int, int column, int) {
  cairo_set_source_rgb(cr, 192 / 255.0, 192 / 255.0, 192 / 255.0);
  cairo_paint(cr);
  // Without this, edge pixels would blend with the grey, no longer match the transparent colour
  // exactly and show as a fringe.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  const Rgb ink{0.78, 0.82, 0.88};
  const Rgb accent{0.31, 0.80, 0.95};
  auto box = [&](double x, double y, double w, double h, const Rgb& c) {
    cairo_rectangle(cr, x, y, w, h);
    Set(cr, c);
    cairo_fill(cr);
  };
  switch (column) {
    case 0:
      box(2, 2, 5, 5, accent);
      box(9, 2, 5, 5, accent);
      box(2, 9, 5, 5, accent);
      box(9, 9, 5, 5, accent);
      break;
    case 1:
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
          // Four entries in two columns 8 pixels apart; the right-hand line starts at 13 and ends
          // at 16, exactly the frame's edge.
          box(1 + 8 * c, 3 + 6 * r, 3, 3, accent);
          box(5 + 8 * c, 4 + 6 * r, 3, 1, ink);
        }
      break;
    case 2:
      for (int r = 0; r < 4; ++r) {
        box(2, 2 + 3 * r, 2, 2, accent);
        box(5, 2 + 3 * r, 8, 1, ink);
      }
      break;
    default:
      for (int r = 0; r < 4; ++r) {
        box(1, 2 + 3 * r, 2, 2, accent);
        box(4, 2 + 3 * r, 5, 1, ink);
        box(11, 2 + 3 * r, 4, 1, ink);
      }
      break;
  }
}

}  // namespace

// Each step runs only while ok is still true, so the first failure skips the remaining sheets but
// leaves the files written before it. The folder must already exist, because Write does not create
// it.
bool DrawTvSkins(const std::string& folder) {
  using namespace tvskin;
  bool ok = true;
  // PanelBack gives kScrollWidth of this width to the scroll bar's lane, which leaves the row
  // width plus 2 pixels for the rows.
  ok = ok && Write(folder, kMasterPanel, kMasterRowWidth + 2 + kScrollWidth, kPanelHeight, 1, 1, PanelBack);
  ok = ok && Write(folder, kPresetPanel, kPresetRowWidth + 2 + kScrollWidth, kPanelHeight, 1, 1, PanelBack);
  ok = ok && Write(folder, kMasterRow, kMasterRowWidth, kRowHeight, 3, 1, RowBack);
  ok = ok && Write(folder, kPresetRow, kPresetRowWidth, kRowHeight, 3, 1, RowBack);
  ok = ok && Write(folder, kMasterName, 104, 11, 1, 1, NamePlate);
  ok = ok && Write(folder, kListName, 104, 11, 1, 1, NamePlate);
  ok = ok && Write(folder, kPresetName, 140, 11, 1, 1, NamePlate);
  ok = ok && Write(folder, kPresetListName, 140, 11, 1, 1, NamePlate);
  ok = ok && Write(folder, kMasterUnits, 42, 11, 1, 1, NamePlate);
  ok = ok && Write(folder, kPresetUnits, 42, 11, 1, 1, NamePlate);
  ok = ok && Write(folder, kMasterEdit, 28, 11, 1, 1, EditPlate);
  ok = ok && Write(folder, kPresetEdit, 28, 11, 1, 1, EditPlate);
  ok = ok && Write(folder, kMasterSlider, 180, 12, 2, 2, SliderBar);
  ok = ok && Write(folder, kPresetSlider, 218, 12, 2, 2, SliderBar);
  ok = ok && Write(folder, kMasterCombo, 150, 14, 1, 1, ComboFace);
  ok = ok && Write(folder, kPresetCombo, 180, 14, 1, 1, ComboFace);
  ok = ok && Write(folder, kMasterList, 150, 14, 1, 1, ListRow);
  ok = ok && Write(folder, kPresetList, 180, 14, 1, 1, ListRow);
  ok = ok && Write(folder, kComboButton, 12, 12, 3, 1, ComboButton);
  ok = ok && Write(folder, kPresetButton, 12, 12, 3, 1, ComboButton);
  ok = ok && Write(folder, kScrollTrack, kScrollWidth, 32, 1, 1, ScrollTrack);
  ok = ok && Write(folder, kScrollThumb, kScrollWidth, 6, 3, 1, ScrollThumb);
  // FrameFn has no parameter for the arrow's direction, so a lambda supplies it; it must stay free
  // of captures to convert to a plain function pointer.
  ok = ok && Write(folder, kScrollStart, kScrollWidth, kScrollWidth, 3, 1,
                   [](cairo_t* cr, int w, int h, int c, int) { ArrowButton(cr, w, h, c, true); });
  ok = ok && Write(folder, kScrollEnd, kScrollWidth, kScrollWidth, 3, 1,
                   [](cairo_t* cr, int w, int h, int c, int) { ArrowButton(cr, w, h, c, false); });
  ok = ok && Write(folder, kTrigger, 44, 15, 3, 3, Trigger);
  ok = ok && Write(folder, 9003, 16, 15, 4, 1, ViewModes);
  return ok;
}
