// skingen: draws the program's control skins (sprite sheets and their masks) as PNG files named
// by resource id, at the geometries and frame counts the controls expect. The artwork is the
// project's own: simple shaded knobs, wheels and spinner buttons.
//
//   skingen <folder>    writes <folder>/bitmaps/<id>.png and <folder>/stamp
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

// Declared by hand, so the parameters must match the definitions in the other sources (DrawTvSkins
// is in TvSkins.cpp) or the link fails. Each takes the bitmaps folder and returns false on
// failure.
bool DrawKitSkins(const std::string& folder);
bool DrawKitSkins2(const std::string& folder);
bool DrawTvSkins(const std::string& folder);
bool DrawEditorSkins(const std::string& folder);
bool DrawKeyboardSkins(const std::string& folder);

namespace {

constexpr double kPi = 3.14159265358979323846;

enum class Kind { Knob, Wheel, Spinner };

// One PNG of columns x rows frames: sheet 4336 is 26 * 66 = 1716 pixels wide and 26 * 2 = 52 high.
// The column is handed to the drawing function as its frame number. Knob frames must be square,
// since DrawKnob gets only the width.
struct Sheet {
  int id;
  Kind kind;
  // Fills the value from the centre instead of from the low end; the spinner ignores it.
  bool bipolar;
  int frameWidth;
  int frameHeight;
  int columns;
  int rows;
};

// Knobs: row 0 enabled, row 1 disabled; frames 0-64 the positions, frame 65 the forced state.
// Wheels: frames 0-127 the positions, 128 the forced state. Spinner: normal, up and down pressed.
constexpr Sheet kSheets[] = {
    {4336, Kind::Knob, false, 26, 26, 66, 2},   {4335, Kind::Knob, true, 26, 26, 66, 2},
    {4320, Kind::Knob, true, 20, 20, 66, 2},    {4331, Kind::Wheel, false, 85, 16, 129, 1},
    {4330, Kind::Wheel, true, 85, 16, 129, 1},  {4304, Kind::Spinner, false, 9, 14, 3, 1},
};

// The outline of a single frame, not of a whole sheet, so width and height must equal the frame
// size of the sheets it is used with.
struct Mask {
  int id;
  Kind kind;
  int width;
  int height;
};
constexpr Mask kMasks[] = {{4334, Kind::Knob, 26, 26}, {4321, Kind::Knob, 20, 20}, {4305, Kind::Spinner, 9, 14}};

struct Rgb {
  double r, g, b;
};

// Squeezes the colour's brightness into the range 0.35 to 0.75 with a slight blue tint, so
// disabled parts lose contrast as well as colour. The pointer's (0.97, 0.97, 0.95) has brightness
// 0.968 and becomes about (0.74, 0.74, 0.76).
Rgb Grey(const Rgb& c, bool disabled) {
  if (!disabled) return c;
  const double l = 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
  return Rgb{0.35 + l * 0.4, 0.35 + l * 0.4, 0.37 + l * 0.4};
}

void Set(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Paints from back to front: ground, ring track, value arc, body, pointer. The pointer and the arc
// use the same angle.
void DrawKnob(cairo_t* cr, int size, bool bipolar, int frame, bool disabled) {
  const double c = size / 2.0;
  const double r = size / 2.0 - 0.5;
  const bool forced = frame == 65;
  // Frame 0 gives -130 degrees, frame 32 points straight up and frame 64 gives 130. The forced
  // frame takes the middle position, as 65 / 64 would run past the end.
  const double value = forced ? 0.5 : frame / 64.0;
  // Angles measured from straight up, clockwise; the sweep is 260 degrees.
  auto toCairo = [](double deg) { return (deg - 90.0) * kPi / 180.0; };
  const double angle = -130.0 + 260.0 * value;
  // The background outside the disc (the mask cuts it away).
  Set(cr, Rgb{0.19, 0.2, 0.24});
  cairo_paint(cr);
  // The value ring.
  cairo_set_line_width(cr, 2.0);
  Set(cr, Grey(Rgb{0.1, 0.1, 0.12}, disabled));
  cairo_arc(cr, c, c, r - 1.0, toCairo(-130.0), toCairo(130.0));
  cairo_stroke(cr);
  Set(cr, Grey(forced ? Rgb{0.95, 0.45, 0.15} : Rgb{0.35, 0.75, 0.95}, disabled));
  const double from = bipolar ? 0.0 : -130.0;
  // One frame step is about 4 degrees, so this drops just the frame that sits on the arc's start.
  // The direction matters: cairo_arc adds full turns when the end angle is below the start, so
  // values left of a bipolar centre need the negative variant.
  if (std::fabs(angle - from) > 0.5) {
    if (angle > from) {
      cairo_arc(cr, c, c, r - 1.0, toCairo(from), toCairo(angle));
    } else {
      cairo_arc_negative(cr, c, c, r - 1.0, toCairo(from), toCairo(angle));
    }
    cairo_stroke(cr);
  }
  // The body with a soft top light.
  cairo_pattern_t* body = cairo_pattern_create_radial(c - r * 0.3, c - r * 0.35, 0.5, c, c, r - 2.5);
  const Rgb hi = Grey(Rgb{0.62, 0.64, 0.7}, disabled);
  const Rgb lo = Grey(Rgb{0.22, 0.23, 0.27}, disabled);
  cairo_pattern_add_color_stop_rgb(body, 0.0, hi.r, hi.g, hi.b);
  cairo_pattern_add_color_stop_rgb(body, 1.0, lo.r, lo.g, lo.b);
  cairo_set_source(cr, body);
  // The ring is 2 pixels wide around r - 1 and ends inside at r - 2; the body stops at r - 3,
  // which leaves a 1-pixel gap between them.
  cairo_arc(cr, c, c, r - 3.0, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(body);
  // The pointer.
  cairo_set_line_width(cr, size >= 24 ? 2.0 : 1.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  Set(cr, Grey(Rgb{0.97, 0.97, 0.95}, disabled));
  const double a = toCairo(angle);
  cairo_move_to(cr, c + std::cos(a) * (r * 0.25), c + std::sin(a) * (r * 0.25));
  // At size 26 the line ends at 8.5 and its round cap adds 1, which just reaches the body's edge
  // at 9.5.
  cairo_line_to(cr, c + std::cos(a) * (r - 4.0), c + std::sin(a) * (r - 4.0));
  cairo_stroke(cr);
}

void DrawWheel(cairo_t* cr, int w, int h, bool bipolar, int frame) {
  const bool forced = frame == 128;
  const double travel = w - 2;  // the thumb is 2 pixels long
  // Maps 0-127 onto the travel, rounded to whole pixels; the added and subtracted 1 cancel out. At
  // w 85 the travel is 83: frame 0 gives x 0, frame 64 gives 42 and frame 127 gives 83, so the
  // thumb's 2 pixels end at the right edge. The forced frame uses position 64.
  const double x = 1 + std::floor(travel * (forced ? 64 : frame) / 127.0 + 0.5) - 1;
  cairo_pattern_t* groove = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(groove, 0.0, 0.1, 0.1, 0.12);
  cairo_pattern_add_color_stop_rgb(groove, 0.5, 0.3, 0.31, 0.35);
  cairo_pattern_add_color_stop_rgb(groove, 1.0, 0.1, 0.1, 0.12);
  cairo_set_source(cr, groove);
  cairo_paint(cr);
  cairo_pattern_destroy(groove);
  // Ridges of the wheel surface.
  for (int i = 1; i < w; i += 4) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_rectangle(cr, i, 2, 1, h - 4);
    cairo_fill(cr);
  }
  // The filled part: from the left end, or from the centre for a bipolar wheel.
  const double from = bipolar ? std::floor(w / 2.0) : 1.0;
  // The span takes in the thumb on whichever side of the start it lies. For a bipolar wheel of w
  // 85 the start is 42: frame 0 fills 0 to 42 and frame 127 fills 42 to 85.
  const double left = std::min(from, x);
  const double right = std::max(from, x + 2);
  cairo_set_source_rgba(cr, forced ? 0.95 : 0.35, forced ? 0.45 : 0.75, forced ? 0.15 : 0.95, 0.45);
  cairo_rectangle(cr, left, 3, right - left, h - 6);
  cairo_fill(cr);
  // The thumb.
  cairo_set_source_rgb(cr, 0.97, 0.97, 0.95);
  cairo_rectangle(cr, x, 1, 2, h - 2);
  cairo_fill(cr);
}

// Two flat graphite halves with light chevrons; the pressed half darker with its chevron in the accent.
void DrawSpinner(cairo_t* cr, int w, int h, int frame) {
  const double half = h / 2.0;
  cairo_set_source_rgb(cr, 0.055, 0.063, 0.078);
  cairo_paint(cr);
  for (int part = 0; part < 2; ++part) {
    // Frame 1 presses part 0, the upper half, and frame 2 presses part 1; frame 0 matches neither.
    const bool pressed = frame == part + 1;
    if (pressed)
      cairo_set_source_rgb(cr, 0.165, 0.176, 0.204);
    else
      cairo_set_source_rgb(cr, 0.243, 0.259, 0.294);
    cairo_rectangle(cr, 0.5, part * half + 0.5, w - 1, half - 1);
    cairo_fill(cr);
    if (pressed)
      cairo_set_source_rgb(cr, 0.31, 0.80, 0.95);
    else
      cairo_set_source_rgb(cr, 0.86, 0.88, 0.91);
    const double cy = part * half + half / 2.0;
    // y grows downward, so -1 puts the tip above the base. At h 14 the upper half has cy 3.5, its
    // base at 4.75 and its tip at 2.25.
    const double dir = part == 0 ? -1.0 : 1.0;
    cairo_move_to(cr, w / 2.0 - 2.5, cy - dir * 1.25);
    cairo_line_to(cr, w / 2.0 + 2.5, cy - dir * 1.25);
    cairo_line_to(cr, w / 2.0, cy + dir * 1.25);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
}

bool WriteSheet(const Sheet& s, const std::string& folder) {
  cairo_surface_t* sheet =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.frameWidth * s.columns, s.frameHeight * s.rows);
  cairo_t* cr = cairo_create(sheet);
  for (int row = 0; row < s.rows; ++row) {
    for (int col = 0; col < s.columns; ++col) {
      // A clip can only shrink until it is restored; without the save and restore pair the second
      // cell would be cut to its overlap with the first and stay empty.
      cairo_save(cr);
      cairo_translate(cr, col * s.frameWidth, row * s.frameHeight);
      cairo_rectangle(cr, 0, 0, s.frameWidth, s.frameHeight);
      cairo_clip(cr);
      switch (s.kind) {
        case Kind::Knob: DrawKnob(cr, s.frameWidth, s.bipolar, col, row == 1); break;
        case Kind::Wheel: DrawWheel(cr, s.frameWidth, s.frameHeight, s.bipolar, col); break;
        case Kind::Spinner: DrawSpinner(cr, s.frameWidth, s.frameHeight, col); break;
      }
      cairo_restore(cr);
    }
  }
  cairo_destroy(cr);
  const std::string path = folder + "/" + std::to_string(s.id) + ".png";
  const bool ok = cairo_surface_write_to_png(sheet, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(sheet);
  return ok;
}

// Masks are black inside the control's outline and white outside, without grey.
bool WriteMask(const Mask& m, const std::string& folder) {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_RGB24, m.width, m.height);
  cairo_t* cr = cairo_create(mask);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // Turns off blending at the edges, so each pixel ends up fully black or fully white.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, 0, 0, 0);
  if (m.kind == Kind::Knob) {
    // The circle takes the full width, half a pixel more on each side than the ring DrawKnob
    // paints, so the ring's outer edge stays inside the mask.
    cairo_arc(cr, m.width / 2.0, m.height / 2.0, m.width / 2.0, 0, 2 * kPi);
  } else {
    const double r = 2.0;
    cairo_new_sub_path(cr);
    cairo_arc(cr, m.width - r, r, r, -kPi / 2, 0);
    cairo_arc(cr, m.width - r, m.height - r, r, 0, kPi / 2);
    cairo_arc(cr, r, m.height - r, r, kPi / 2, kPi);
    cairo_arc(cr, r, r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
  }
  cairo_fill(cr);
  cairo_destroy(cr);
  const std::string path = folder + "/" + std::to_string(m.id) + ".png";
  const bool ok = cairo_surface_write_to_png(mask, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(mask);
  return ok;
}

}  // namespace

// Returns 2 for wrong usage, 1 when a skin could not be written and 0 on success.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: skingen <folder>\n");
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/bitmaps";
  std::error_code ec;
  // Also creates the target folder itself, which the stamp below needs. A folder that already
  // exists is no error, and the error code overload reports failures without throwing.
  std::filesystem::create_directories(folder, ec);
  bool ok = !ec;
  // After the first failure the remaining skins are skipped, here and in the calls below.
  for (const Sheet& s : kSheets) ok = ok && WriteSheet(s, folder);
  for (const Mask& m : kMasks) ok = ok && WriteMask(m, folder);
  ok = ok && DrawKitSkins(folder);
  ok = ok && DrawKitSkins2(folder);
  ok = ok && DrawTvSkins(folder);
  ok = ok && DrawEditorSkins(folder);
  ok = ok && DrawKeyboardSkins(folder);
  if (!ok) {
    std::fprintf(stderr, "skingen: cannot write the skins to %s\n", folder.c_str());
    return 1;
  }
  // Reached only after all skins were written; opening for writing creates the empty file or
  // truncates an old one.
  FILE* stamp = std::fopen((std::string(argv[1]) + "/stamp").c_str(), "w");
  if (stamp) std::fclose(stamp);
  return 0;
}
