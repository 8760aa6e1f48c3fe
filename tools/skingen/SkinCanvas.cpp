#include "tools/skingen/SkinCanvas.h"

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
  const bool ok = cairo_surface_write_to_png(s, (folder + "/" + std::to_string(id) + ".png").c_str()) ==
                  CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}
