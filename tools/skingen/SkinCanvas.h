#pragma once
// The skin generator's canvas: a skin bitmap is a grid of equal frames (states across, variants
// down), each drawn by a function into its own clipped cell and written as "<id>.png".

#include <cairo.h>

#include <cstdint>
#include <string>

constexpr double kPi = 3.14159265358979323846;

// The instrument look's palette, shared by every skin set.
struct Rgb {
  double r, g, b;
};
constexpr Rgb kPanel{0.118, 0.129, 0.157};
constexpr Rgb kEdge{0.055, 0.063, 0.078};
constexpr Rgb kText{0.86, 0.88, 0.91};
constexpr Rgb kCyan{0.31, 0.80, 0.95};
constexpr Rgb kAmber{1.0, 0.66, 0.18};

inline void Set(cairo_t* cr, const Rgb& c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// A rectangle with round corners of radius r, as a new sub-path.
inline void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// A recessed groove: a dark gradient well with the edge colour around it.
void Groove(cairo_t* cr, double x, double y, double w, double h, double radius);
// A raised graphite face; pressed faces are darker, disabled ones flat.
void Face(cairo_t* cr, double x, double y, double w, double h, double radius, bool pressed, bool disabled);
// DejaVu Sans text (bold unless told) of `size` pixels centred on (cx, cy), snapped to whole pixels.
void Label(cairo_t* cr, const char* text, double cx, double cy, double size, const Rgb& c, double alpha = 1.0,
           bool bold = true);

using FrameFn = void (*)(cairo_t*, int w, int h, int column, int row);

// Draws columns x rows frames of w x h and writes them to folder/<id>.png; false on failure.
bool Write(const std::string& folder, uint32_t id, int w, int h, int columns, int rows, FrameFn draw);
