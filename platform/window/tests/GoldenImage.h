// Comparison of rendered pixels with golden PNG files under tests/golden/. Set
// CALDER_UPDATE_GOLDEN=1 to write the golden files from the current rendering (then review them).
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/window/Gdi.h"
#include "platform/window/detail/GdiInternal.h"

namespace golden {

// Compares rendered bitmaps with stored PNG images, pixel by pixel, for tests. Matches finds the
// golden file through Path, checks that it can be read and has the bitmap's size, then walks both
// images row by row; each of its failures saves the rendering under ScratchPath first. With
// CALDER_UPDATE_GOLDEN set it writes the golden file and compares nothing. DifferingPixels does a
// stricter count between two files, with no tolerance. Both directories come from environment
// variables with a fixed fallback, so without CALDER_SOURCE_DIR the golden path depends on the
// working directory.
inline std::string Path(const std::string& name) {
  const char* root = std::getenv("CALDER_SOURCE_DIR");
  return std::string(root ? root : "../../..") + "/platform/window/tests/golden/" + name;
}

// Failed renderings go here and not beside the golden files, so a failing run leaves the expected
// images as they were.
inline std::string ScratchPath(const std::string& name) {
  const char* bin = std::getenv("CALDER_BINARY_DIR");
  return std::string(bin ? bin : "/tmp") + "/" + name;
}

// Compares a bitmap with the golden image: every channel of every pixel within `tolerance`, and at
// most `maxDiffering` pixels beyond it. On failure the rendering is written next to the build.
inline ::testing::AssertionResult Matches(HBITMAP bitmap, const std::string& name, int tolerance = 0,
                                          int maxDiffering = 0) {
  const std::string path = Path(name);
  // The variable's presence is what counts: a value of 0 or an empty one also switches to writing.
  if (std::getenv("CALDER_UPDATE_GOLDEN")) {
    SaveBitmapPng(bitmap, path);
    return ::testing::AssertionSuccess() << "golden written";
  }
  cairo_surface_t* g = cairo_image_surface_create_from_png(path.c_str());
  // On failure cairo returns a surface in an error state, not null, so the status is the test and
  // the surface still has to be destroyed.
  if (cairo_surface_status(g) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(g);
    SaveBitmapPng(bitmap, ScratchPath(name));
    return ::testing::AssertionFailure() << "cannot read " << path;
  }
  const int w = cairo_image_surface_get_width(g);
  const int h = cairo_image_surface_get_height(g);
  // The loops below index both images with the golden's width and height, so unequal sizes must
  // end here.
  if (w != bitmap->width || h != bitmap->height) {
    cairo_surface_destroy(g);
    SaveBitmapPng(bitmap, ScratchPath(name));
    return ::testing::AssertionFailure() << "size " << bitmap->width << "x" << bitmap->height << ", golden " << w
                                         << "x" << h;
  }
  bitmap->Flush();
  const unsigned char* data = cairo_image_surface_get_data(g);
  const int stride = cairo_image_surface_get_stride(g);
  int differing = 0;
  int worst = 0;
  int firstX = -1;
  int firstY = -1;
  for (int y = 0; y < h; ++y) {
    // The stride is in bytes and may exceed w * 4, so each row is found from it.
    const auto* grow = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    const uint32_t* row = bitmap->Row(y);
    for (int x = 0; x < w; ++x) {
      int d = 0;
      // Shifts 0, 8 and 16 compare blue, green and red; the top byte is ignored. For 0x102030
      // against 0x102233 the differences are 3, 2 and 0, so d is 3: beyond a tolerance of 2,
      // within one of 3.
      for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((grow[x] >> shift) & 0xFF);
        const int b = static_cast<int>((row[x] >> shift) & 0xFF);
        d = std::max(d, std::abs(a - b));
      }
      worst = std::max(worst, d);
      if (d > tolerance) {
        // The old count is zero just once, which records the first differing pixel in reading
        // order.
        if (differing++ == 0) {
          firstX = x;
          firstY = y;
        }
      }
    }
  }
  // Must follow the loop, since grow points into this surface's memory.
  cairo_surface_destroy(g);
  if (differing > maxDiffering) {
    SaveBitmapPng(bitmap, ScratchPath(name));
    return ::testing::AssertionFailure() << differing << " pixels differ (first at " << firstX << "," << firstY
                                         << ", worst " << worst << "); rendering written to " << ScratchPath(name);
  }
  return ::testing::AssertionSuccess();
}

// Counts the pixels whose red, green or blue differ between two PNG files; -1 when either cannot
// be read or the sizes differ.
inline long DifferingPixels(const std::string& a, const std::string& b) {
  cairo_surface_t* sa = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* sb = cairo_image_surface_create_from_png(b.c_str());
  long differing = -1;
  // Sizes are read once both statuses are good; otherwise the result stays -1.
  if (cairo_surface_status(sa) == CAIRO_STATUS_SUCCESS && cairo_surface_status(sb) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_width(sa) == cairo_image_surface_get_width(sb) &&
      cairo_image_surface_get_height(sa) == cairo_image_surface_get_height(sb)) {
    differing = 0;
    const int w = cairo_image_surface_get_width(sa);
    const int h = cairo_image_surface_get_height(sa);
    for (int y = 0; y < h; ++y) {
      const auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(sa) +
                                                         static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(sa));
      const auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(sb) +
                                                         static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(sb));
      // Each comparison adds 0 or 1, with the top byte masked off.
      for (int x = 0; x < w; ++x) differing += (ra[x] & 0xFFFFFF) != (rb[x] & 0xFFFFFF);
    }
  }
  cairo_surface_destroy(sa);
  cairo_surface_destroy(sb);
  return differing;
}

}  // namespace golden
