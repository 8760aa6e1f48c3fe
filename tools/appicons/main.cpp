// appicons: draws the application's toolbar images and program icon as resources: one family of
// thin line icons in the palette's secondary text colour with the accent for what is new or
// active, anti-aliased, on a transparent ground. The toolbar layouts (TOOLBAR/<id>.bin: version,
// image width, height, item count, then one command word per item) name the command of each image.
//
//   appicons <folder>    writes <folder>/bitmaps/<id>.png, <folder>/TOOLBAR/<id>.bin and
//                        <folder>/stamp
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/Palette.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};
// A COLORREF keeps red in its low byte, then green, then blue, so each shift picks one channel and
// the division maps 0..255 to cairo's 0..1. For example 0x00FF8000 gives r 0, g 128/255 or about
// 0.5, and b 1.
constexpr Rgb FromRef(COLORREF c) {
  return Rgb{(c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0};
}
constexpr Rgb kLine = FromRef(palette::kTextDim);
constexpr Rgb kBright = FromRef(palette::kText);
constexpr Rgb kAccent = FromRef(palette::kAccentHot);
constexpr Rgb kWarn = FromRef(palette::kWarning);

void Set(cairo_t* cr, const Rgb& c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Strokes the current path and leaves it empty, because cairo_stroke consumes it. The glyphs rely
// on that: the next shape starts without a line joining it to the last one. The colour and width
// set here stay in the context until changed or restored.
void Stroke(cairo_t* cr, const Rgb& c, double width = 1.2) {
  Set(cr, c);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

void Fill(cairo_t* cr, const Rgb& c, double alpha = 1.0) {
  Set(cr, c, alpha);
  cairo_fill(cr);
}

// Adds a closed outline to the path and draws nothing, so the caller follows with Stroke or Fill.
// The arcs run clockwise on screen from the top right corner, and cairo joins each to the next
// with the straight side. Keep r within half the shorter side, or the corner arcs overlap.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Starts a fresh sub-path, since cairo_arc would otherwise draw a line from any current point,
  // such as the one left behind by cairo_show_text.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void Line(cairo_t* cr, double x0, double y0, double x1, double y1, const Rgb& c, double width = 1.2) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  Stroke(cr, c, width);
}

// An arrow head at (x, y) pointing along angle a.
void Head(cairo_t* cr, double x, double y, double a, const Rgb& c, double size = 3.2) {
  // The barbs lie 2.5 radians, about 143 degrees, either side of the direction, so they trail
  // behind the tip. With a = 0 and size 3.2 they end about 2.6 left of the tip and 1.9 above and
  // below it. Since y grows downwards, -kPi / 2 points up.
  cairo_move_to(cr, x + size * std::cos(a + 2.5), y + size * std::sin(a + 2.5));
  cairo_line_to(cr, x, y);
  cairo_line_to(cr, x + size * std::cos(a - 2.5), y + size * std::sin(a - 2.5));
  Stroke(cr, c, 1.3);
}

void Page(cairo_t* cr, double x, double y, double w, double h, const Rgb& c) {
  // The corner is shown by cutting it off diagonally, so w and h must both exceed this value for
  // the outline to keep its shape.
  const double fold = 3.0;
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x + w - fold, y);
  cairo_line_to(cr, x + w, y + fold);
  cairo_line_to(cr, x + w, y + h);
  cairo_line_to(cr, x, y + h);
  cairo_close_path(cr);
  Stroke(cr, c);
}

// The tab takes the first 4.5 units of the top edge and slopes down 1.5 to the body by x + 6, so w
// must be more than 6. The height h includes the tab.
void Folder(cairo_t* cr, double x, double y, double w, double h, const Rgb& c) {
  cairo_move_to(cr, x, y + h);
  cairo_line_to(cr, x, y);
  cairo_line_to(cr, x + 4.5, y);
  cairo_line_to(cr, x + 6, y + 1.5);
  cairo_line_to(cr, x + w, y + 1.5);
  cairo_line_to(cr, x + w, y + h);
  cairo_close_path(cr);
  Stroke(cr, c);
}

// Centres the drawn ink on (cx, cy), not the font's advance or line box, so a narrow "i" and a
// wide "M" both sit in the middle of their frames.
void Text(cairo_t* cr, const char* text, double cx, double cy, double size, const Rgb& c, bool bold = true) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  // cairo places text by its baseline origin, and the bearings give the offset from there to the
  // ink's top left corner. With cy 7.8, height 7 and y_bearing -7 the baseline lands at 11.3, so
  // the ink spans 4.3 to 11.3.
  cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, cy - e.height / 2 - e.y_bearing);
  Set(cr, c);
  cairo_show_text(cr, text);
}

using Glyph = std::function<void(cairo_t*)>;

// ---- the glyphs (16 x 15, pixel centres at .5) ----

const Glyph kUp = [](cairo_t* cr) {
  Folder(cr, 1.5, 4.5, 13, 9, kLine);
  Line(cr, 8, 12, 8, 6.2, kAccent, 1.4);
  Head(cr, 8, 6, -kPi / 2, kAccent);
};
const Glyph kBack = [](cairo_t* cr) {
  Line(cr, 13.5, 7.5, 3, 7.5, kBright, 1.5);
  Head(cr, 2.8, 7.5, kPi, kBright, 4.0);
};
const Glyph kForward = [](cairo_t* cr) {
  Line(cr, 2.5, 7.5, 13, 7.5, kBright, 1.5);
  Head(cr, 13.2, 7.5, 0, kBright, 4.0);
};
const Glyph kNew = [](cairo_t* cr) {
  Page(cr, 3.5, 1.5, 9, 12, kLine);
  Line(cr, 11.5, 9.5, 11.5, 14.5, kAccent, 1.4);
  Line(cr, 9, 12, 14, 12, kAccent, 1.4);
};
const Glyph kOpen = [](cairo_t* cr) {
  Folder(cr, 1.5, 3.5, 12, 9, kLine);
  cairo_move_to(cr, 3.5, 12.5);
  cairo_line_to(cr, 5.5, 7.5);
  cairo_line_to(cr, 15, 7.5);
  cairo_line_to(cr, 13.5, 12.5);
  cairo_close_path(cr);
  // Part transparent, so the back of the folder drawn first still shows through the front flap.
  Fill(cr, kAccent, 0.55);
};
const Glyph kSave = [](cairo_t* cr) {
  RoundRect(cr, 2.5, 1.5, 11, 12, 1.5);
  Stroke(cr, kLine);
  cairo_rectangle(cr, 5, 2, 6, 3.5);
  Fill(cr, kLine, 0.8);
  cairo_rectangle(cr, 5.5, 8.5, 5, 4);
  Fill(cr, kAccent, 0.8);
};
const Glyph kCut = [](cairo_t* cr) {
  cairo_arc(cr, 5, 11, 2.2, 0, 2 * kPi);
  Stroke(cr, kLine);
  cairo_arc(cr, 11, 11, 2.2, 0, 2 * kPi);
  Stroke(cr, kLine);
  Line(cr, 6.3, 9.3, 11.5, 1.5, kBright);
  Line(cr, 9.7, 9.3, 4.5, 1.5, kBright);
};
const Glyph kCopy = [](cairo_t* cr) {
  Page(cr, 1.5, 1.5, 8, 9, kLine);
  cairo_rectangle(cr, 6.5, 4.5, 8, 9);
  // The front sheet is filled with an opaque colour first, to hide the lines of the page behind
  // it; without this both outlines would cross. The preserving fill keeps the rectangle in the
  // path for the outline that follows. Only this sheet is opaque, so its colour has to suit the
  // toolbar behind it.
  Set(cr, FromRef(palette::kFace));
  cairo_fill_preserve(cr);
  Stroke(cr, kBright);
};
const Glyph kPaste = [](cairo_t* cr) {
  RoundRect(cr, 2.5, 2.5, 10, 11, 1.2);
  Stroke(cr, kLine);
  cairo_rectangle(cr, 5.5, 1, 4, 3);
  Fill(cr, kLine);
  cairo_rectangle(cr, 7.5, 6.5, 7, 8);
  // As in kCopy, the opaque fill covers the board's edge behind the sheet, and the kept path is
  // then outlined.
  Set(cr, FromRef(palette::kFace));
  cairo_fill_preserve(cr);
  Stroke(cr, kAccent);
};
// Draws one arrow for both directions. The shape is laid out pointing left, and right mirrors it,
// so a change to the curve applies to undo and redo alike.
void Curve(cairo_t* cr, bool right) {
  const double s = right ? -1 : 1;
  cairo_save(cr);
  if (right) {
    // Together these map x to 16 - x, a mirror within the 16 wide cell: the head at 3.8 moves to
    // 12.2 and its leftward angle turns to the right. The translation must come first, or the
    // mirrored shape would land outside the cell.
    cairo_translate(cr, 16, 0);
    cairo_scale(cr, -1, 1);
  }
  cairo_move_to(cr, 4, 5.5);
  cairo_curve_to(cr, 9, 5.5, 13.5, 6, 13.5, 9.5);
  cairo_curve_to(cr, 13.5, 12, 11, 13, 8, 13);
  Stroke(cr, kBright, 1.4);
  Head(cr, 3.8, 5.5, kPi, kBright, 3.6);
  cairo_restore(cr);
  (void)s;
}
const Glyph kUndo = [](cairo_t* cr) { Curve(cr, false); };
const Glyph kRedo = [](cairo_t* cr) { Curve(cr, true); };
// Draws three rows at y 3.5, 7.5 and 11.5, each with the given number of squares before its line.
// The line starts at 2.5, 6.5 or 10.5 for 0, 1 or 2 marks and ends at 14; a third mark would push
// the start to 14.5, past the end.
void Rows(cairo_t* cr, int marks) {
  for (int i = 0; i < 3; ++i) {
    const double y = 3.5 + i * 4;
    double x = 2;
    for (int m = 0; m < marks; ++m) {
      cairo_rectangle(cr, x, y - 1.5, 3, 3);
      Fill(cr, kAccent);
      x += 4;
    }
    Line(cr, x + 0.5, y, 14, y, kLine, 1.4);
  }
}
const Glyph kNamesOnly = [](cairo_t* cr) { Rows(cr, 0); };
const Glyph kObjectNumbers = [](cairo_t* cr) { Rows(cr, 1); };
const Glyph kBankProgram = [](cairo_t* cr) { Rows(cr, 2); };
const Glyph kLargeIcons = [](cairo_t* cr) {
  for (int i = 0; i < 4; ++i) {
    // The remainder picks the column and the quotient the row: i = 3 gives x 9 and y 8.
    RoundRect(cr, 2.5 + (i % 2) * 6.5, 1.5 + (i / 2) * 6.5, 4.5, 4.5, 1);
    Stroke(cr, kLine);
  }
};
const Glyph kSmallIcons = [](cairo_t* cr) {
  for (int i = 0; i < 6; ++i) {
    const double x = 1.5 + (i % 2) * 7, y = 2 + (i / 2) * 4.5;
    cairo_rectangle(cr, x, y, 2.5, 2.5);
    Fill(cr, kLine);
    Line(cr, x + 3.5, y + 1.25, x + 6, y + 1.25, kLine);
  }
};
const Glyph kList = [](cairo_t* cr) {
  for (int i = 0; i < 4; ++i) {
    const double y = 2.5 + i * 3.3;
    cairo_rectangle(cr, 2, y - 1, 2, 2);
    Fill(cr, kLine);
    Line(cr, 5.5, y, 13.5, y, kLine);
  }
};
const Glyph kDetails = [](cairo_t* cr) {
  cairo_rectangle(cr, 1.5, 1.5, 13, 3);
  Fill(cr, kLine, 0.5);
  for (int i = 0; i < 3; ++i) {
    const double y = 7 + i * 3;
    Line(cr, 2, y, 7, y, kLine);
    Line(cr, 9, y, 14, y, kLine, 1.0);
  }
};
const Glyph kKeyboard = [](cairo_t* cr) {
  RoundRect(cr, 1.5, 2.5, 13, 10, 1);
  Stroke(cr, kLine);
  // Four dividers 2.6 apart split the 13 wide frame into five keys. They start at 7.5, exactly
  // where the raised keys below end, so the two do not overlap.
  for (int i = 1; i < 5; ++i) Line(cr, 1.5 + i * 2.6, 7.5, 1.5 + i * 2.6, 12.5, kLine, 1.0);
  for (double x : {3.6, 6.2, 10.0, 12.6}) {
    cairo_rectangle(cr, x - 0.8, 3, 1.6, 4.5);
    Fill(cr, kBright);
  }
};
const Glyph kHelp = [](cairo_t* cr) {
  cairo_arc(cr, 8, 7.5, 6, 0, 2 * kPi);
  Stroke(cr, kAccent, 1.3);
  Text(cr, "?", 8, 7.8, 9, kBright);
};
void Letter(cairo_t* cr, const char* letter) {
  RoundRect(cr, 1.5, 1.5, 13, 12, 2.5);
  Stroke(cr, kLine);
  Text(cr, letter, 8, 7.6, 8.5, kBright);
}
const Glyph kMulti = [](cairo_t* cr) { Letter(cr, "M"); };
const Glyph kPoly = [](cairo_t* cr) { Letter(cr, "P"); };
const Glyph kOmni = [](cairo_t* cr) { Letter(cr, "O"); };
const Glyph kMerge = [](cairo_t* cr) {
  Line(cr, 3, 2, 8, 8, kLine, 1.4);
  Line(cr, 13, 2, 8, 8, kLine, 1.4);
  Line(cr, 8, 8, 8, 13, kAccent, 1.4);
  Head(cr, 8, 13.3, kPi / 2, kAccent);
};
const Glyph kSaveAs = [](cairo_t* cr) {
  // Reuses the whole save glyph and adds a stroke on top, so any change to kSave shows here too.
  kSave(cr);
  Line(cr, 10, 14, 15, 9, kAccent, 1.6);
};
const Glyph kExport = [](cairo_t* cr) {
  RoundRect(cr, 1.5, 4.5, 9, 9, 1);
  Stroke(cr, kLine);
  Line(cr, 6, 9, 13.5, 2.5, kAccent, 1.4);
  Head(cr, 13.7, 2.3, -kPi / 4, kAccent);
};
const Glyph kImport = [](cairo_t* cr) {
  RoundRect(cr, 5.5, 4.5, 9, 9, 1);
  Stroke(cr, kLine);
  Line(cr, 1.5, 2.5, 9, 9, kAccent, 1.4);
  Head(cr, 9.2, 9.2, kPi / 4, kAccent);
};
const Glyph kPreferences = [](cairo_t* cr) {
  for (int i = 0; i < 3; ++i) {
    const double x = 3.5 + i * 4.5;
    Line(cr, x, 2, x, 13, kLine, 1.1);
    // Sets the three knobs at different heights, 5, 10 and 7, all within the tracks that run from
    // 2 to 13.
    const double y = i == 0 ? 5 : i == 1 ? 10 : 7;
    cairo_rectangle(cr, x - 1.8, y - 1.2, 3.6, 2.4);
    Fill(cr, kAccent);
  }
};
const Glyph kAllSoundOff = [](cairo_t* cr) {
  cairo_move_to(cr, 1.5, 5.5);
  cairo_line_to(cr, 4.5, 5.5);
  cairo_line_to(cr, 8, 2);
  cairo_line_to(cr, 8, 13);
  cairo_line_to(cr, 4.5, 9.5);
  cairo_line_to(cr, 1.5, 9.5);
  cairo_close_path(cr);
  Stroke(cr, kLine);
  Line(cr, 10, 5, 14.5, 10, kWarn, 1.4);
  Line(cr, 14.5, 5, 10, 10, kWarn, 1.4);
};
const Glyph kAbout = [](cairo_t* cr) {
  cairo_arc(cr, 8, 7.5, 6, 0, 2 * kPi);
  Stroke(cr, kLine, 1.2);
  Text(cr, "i", 8, 7.8, 9, kBright);
};

// One toolbar position. WriteStrip dereferences glyph for each non-zero command, so it must then
// be set; it may be null for a separator, or where the items go straight to WriteBin as in
// WriteUpgrade. The pointer is not owned and refers to a glyph at namespace scope.
struct Item {
  uint16_t command;  // 0: a separator (no image)
  const Glyph* glyph;
};

// Writes the layout as 16-bit words, where the item count includes separators. The three mode
// buttons give 1, 16, 15, 3, 32948, 32949, 32950, which is 14 bytes.
bool WriteBin(const std::string& path, int width, int height, const std::vector<Item>& items) {
  std::vector<uint16_t> words = {1, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                 static_cast<uint16_t>(items.size())};
  for (const Item& item : items) words.push_back(item.command);
  std::ofstream out(path, std::ios::binary);
  for (uint16_t w : words) {
    // Splitting each word by hand puts the low byte first whatever the host's byte order: 32784,
    // or 0x8010, is written as 10 80. Binary mode above keeps the bytes from being translated as
    // text.
    const char bytes[2] = {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
    out.write(bytes, 2);
  }
  return static_cast<bool>(out);
}

// Draws the items' images side by side in one PNG and writes the matching layout from the same
// list, so the order of images and commands agrees. The PNG goes first, and if it fails no layout
// is written.
bool WriteStrip(const std::string& folder, int id, const std::vector<Item>& items) {
  int images = 0;
  // Separators take no room in the image, so the width comes from this count and not from
  // items.size(). The standard bar has 27 items but 20 images, making a strip 320 pixels wide.
  for (const Item& item : items)
    if (item.command) ++images;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16 * images, 15);
  cairo_t* cr = cairo_create(s);
  // Set before the per-cell save, so every glyph starts with round caps and joins.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Counts images, not items. In the standard bar kNew is item 4 counting from 0, but it follows a
  // separator, so it is image 3 and is drawn at x 48.
  int index = 0;
  for (const Item& item : items) {
    if (!item.command) continue;
    // The restore below undoes both the shift and the clip. Clips only ever narrow, so without it
    // the second cell would be clipped against the first and come out empty.
    cairo_save(cr);
    cairo_translate(cr, 16 * index, 0);
    cairo_rectangle(cr, 0, 0, 16, 15);
    cairo_clip(cr);
    (*item.glyph)(cr);
    cairo_restore(cr);
    ++index;
  }
  cairo_destroy(cr);
  const std::string png = folder + "/bitmaps/" + std::to_string(id) + ".png";
  // This also catches an earlier failure to create the surface: cairo returns a surface in an
  // error state instead of null, drawing on it does nothing, and the write reports the error.
  const bool ok = cairo_surface_write_to_png(s, png.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok && WriteBin(folder + "/TOOLBAR/" + std::to_string(id) + ".bin", 16, 15, items);
}

// The upgrade bar's one wide button: a pill in the accent with its label.
bool WriteUpgrade(const std::string& folder) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 95, 15);
  cairo_t* cr = cairo_create(s);
  // The radius is half the height of 14, which turns each end into a half circle. The 0.5 inset
  // centres the 94 by 14 shape in the 95 by 15 image.
  RoundRect(cr, 0.5, 0.5, 94, 14, 7);
  Fill(cr, FromRef(palette::kAccent));
  Text(cr, "Upgrade Now", 47.5, 7.8, 9.5, Rgb{1, 1, 1});
  cairo_destroy(cr);
  const bool ok =
      cairo_surface_write_to_png(s, (folder + "/bitmaps/114.png").c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  // Goes straight to WriteBin with the image's own width of 95, so the null glyph is never called.
  return ok && WriteBin(folder + "/TOOLBAR/114.bin", 95, 15, {{32955, nullptr}});
}

// The program's icon at a size: a dark rounded tile with a waveform over three key tops.
bool WriteProgramIcon(const std::string& folder, int id, int size) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  // Everything below is laid out on a 48 unit square and scaled to the requested size, stroke
  // widths included: the waveform's 3.0 becomes 8 pixels at 128 and 1 pixel at 16.
  const double k = size / 48.0;
  cairo_scale(cr, k, k);
  RoundRect(cr, 2, 2, 44, 44, 9);
  cairo_pattern_t* ground = cairo_pattern_create_linear(0, 2, 0, 46);
  const Rgb top = FromRef(palette::kRaised), bottom = FromRef(palette::kField);
  cairo_pattern_add_color_stop_rgb(ground, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(ground, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, ground);
  cairo_fill(cr);
  // cairo_set_source took its own reference, so this only drops ours.
  cairo_pattern_destroy(ground);
  // Key tops along the bottom.
  for (int i = 0; i < 4; ++i) {
    // The tops start at 7, 16, 25 and 34 and the last ends at 41.5, inside the tile's right edge
    // at 46.
    RoundRect(cr, 7 + i * 9, 30, 7.5, 11, 1.5);
    Fill(cr, kBright, 0.9);
  }
  // The waveform.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 7, 18);
  for (int x = 0; x <= 34; ++x) {
    const double t = x / 34.0;
    // One and a half sine periods fading to about a fifth of their height; subtracting makes the
    // first swing go up. At x = 17, t is 0.5, the sine is -1 and the decay 0.45, so y is about 22,
    // which keeps the thick stroke clear of the key tops at 30.
    const double y = 18 - 9 * std::sin(t * 2 * kPi * 1.5) * std::exp(-1.6 * t);
    cairo_line_to(cr, 7 + x, y);
  }
  Stroke(cr, kAccent, 3.0);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(s, (folder + "/bitmaps/" + std::to_string(id) + ".png").c_str()) ==
                  CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: appicons <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  // Folders that already exist are accepted, so a repeated run writes over its earlier output.
  // Both must be there before the writers run, as none of them creates a folder.
  std::filesystem::create_directories(folder + "/bitmaps");
  std::filesystem::create_directories(folder + "/TOOLBAR");
  // The order here is the order of both the images and the command words. A new button needs only
  // an entry with its glyph; image positions follow from the list.
  const std::vector<Item> standard = {
      {32784, &kUp},          {32782, &kBack},        {32783, &kForward},    {0, nullptr},         {32809, &kNew},
      {32810, &kOpen},        {32811, &kSave},        {0, nullptr},          {57635, &kCut},       {57634, &kCopy},
      {57637, &kPaste},       {0, nullptr},           {57643, &kUndo},       {57644, &kRedo},      {0, nullptr},
      {32922, &kNamesOnly},   {32923, &kObjectNumbers}, {32924, &kBankProgram}, {0, nullptr},      {59409, &kLargeIcons},
      {59408, &kSmallIcons},  {59410, &kList},        {59411, &kDetails},    {0, nullptr},         {32988, &kKeyboard},
      {0, nullptr},           {57667, &kHelp},
  };
  const std::vector<Item> modes = {{32948, &kMulti}, {32949, &kPoly}, {32950, &kOmni}};
  const std::vector<Item> menuOnly = {{32814, &kMerge},       {32812, &kSaveAs},      {32816, &kExport},
                                      {32788, &kImport},      {32803, &kPreferences}, {32804, &kAllSoundOff},
                                      {57664, &kAbout}};
  // The chain stops at the first failure, so later files are not attempted, while those already
  // written stay in the folder.
  bool ok = WriteStrip(folder, 101, standard) && WriteStrip(folder, 405, modes) && WriteStrip(folder, 169, menuOnly) &&
            WriteUpgrade(folder);
  // The program's icon: 128 (bitmap 130), 48 (131), 32 (132), 16 (133).
  ok = ok && WriteProgramIcon(folder, 130, 128) && WriteProgramIcon(folder, 131, 48) &&
       WriteProgramIcon(folder, 132, 32) && WriteProgramIcon(folder, 133, 16);
  if (!ok) {
    std::fprintf(stderr, "appicons: could not write into %s\n", folder.c_str());
    return 1;
  }
  // Comes last, after every writer has reported success, so a run that fails in one of them
  // returns without writing it.
  std::ofstream(folder + "/stamp") << "appicons\n";
  return 0;
}
