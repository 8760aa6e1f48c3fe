#pragma once
// The skin generator's canvas: a skin bitmap is a grid of equal frames (states across, variants
// down), each drawn by a function into its own clipped cell and written as "<id>.png".

#include <cairo.h>

#include <cstdint>
#include <string>

using FrameFn = void (*)(cairo_t*, int w, int h, int column, int row);

// Draws columns x rows frames of w x h and writes them to folder/<id>.png; false on failure.
bool Write(const std::string& folder, uint32_t id, int w, int h, int columns, int rows, FrameFn draw);
