/*
 * Provides the shared drawing helpers of the skins and turns per-frame drawing functions into PNG
 * sprite sheets. Write owns the surface and the context; for each cell it moves the origin to the
 * cell's corner, clips to the cell and calls the frame function. Groove, Face and Label are
 * building blocks for such functions. They leave their colour, line width or font set in the
 * context, and Write's save and restore keeps those changes inside one frame.
 */
#include "tools/skingen/SkinCanvas.h"

#include <cmath>

// A recessed groove.
void Groove(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // The half-pixel inset puts the 1-pixel outline on pixel centres: with x 0 and w 12 it runs from
  // 0.5 to 11.5 and covers pixels 0 and 11 fully instead of blurring over two.
  RoundRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, radius);
  cairo_pattern_t* g = cairo_pattern_create_linear(x, y, x, y + h);
  cairo_pattern_add_color_stop_rgb(g, 0, 0.04, 0.045, 0.06);
  cairo_pattern_add_color_stop_rgb(g, 1, 0.085, 0.095, 0.115);
  cairo_set_source(cr, g);
  // Keeps the path, because the edge stroke below needs it again.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(g);
  cairo_set_line_width(cr, 1);
  Set(cr, kEdge);
  cairo_stroke(cr);
}

// A raised graphite face; pressed faces are darker, disabled ones flat.
void Face(cairo_t* cr, double x, double y, double w, double h, double radius, bool pressed, bool disabled) {
  RoundRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, radius);
  cairo_pattern_t* g = cairo_pattern_create_linear(x, y, x, y + h);
  if (pressed) {
    cairo_pattern_add_color_stop_rgb(g, 0, 0.13, 0.14, 0.17);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.19, 0.205, 0.24);
  } else if (disabled) {
    cairo_pattern_add_color_stop_rgb(g, 0, 0.19, 0.2, 0.225);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.16, 0.17, 0.195);
  } else {
    cairo_pattern_add_color_stop_rgb(g, 0, 0.3, 0.32, 0.37);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.18, 0.195, 0.23);
  }
  cairo_set_source(cr, g);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(g);
  cairo_set_line_width(cr, 1);
  Set(cr, kEdge);
  cairo_stroke(cr);
}

void Label(cairo_t* cr, const char* text, double cx, double cy, double size, const Rgb& c, double alpha, bool bold) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  Set(cr, c, alpha);
  // The bearings are the offset from the pen position to the ink box, so subtracting them centres
  // the visible ink and not the advance box.
  cairo_move_to(cr, std::round(cx - e.width / 2 - e.x_bearing), std::round(cy - e.height / 2 - e.y_bearing));
  cairo_show_text(cr, text);
}


bool Write(const std::string& folder, uint32_t id, int w, int h, int columns, int rows, FrameFn draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w * columns, h * rows);
  cairo_t* cr = cairo_create(s);
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      cairo_save(cr);
      cairo_translate(cr, col * w, row * h);
      cairo_rectangle(cr, 0, 0, w, h);
      cairo_clip(cr);
      draw(cr, w, h, col, row);
      cairo_restore(cr);
    }
  }
  cairo_destroy(cr);
  // cairo reports a failed surface through its status, never as null, so an impossible size also
  // ends here as false.
  const bool ok = cairo_surface_write_to_png(s, (folder + "/" + std::to_string(id) + ".png").c_str()) ==
                  CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}
