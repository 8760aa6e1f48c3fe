// Image lists (a strip of images with alpha, drawn plain, transparent or blended) and DrawState.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/CommonControls.h"
#include "platform/window/detail/ControlsInternal.h"
#include "platform/window/detail/GdiInternal.h"

// Holds equally sized images as 32-bit pixels and draws them through cairo, and also draws text,
// bitmaps and icons in normal, disabled or one-colour form. Transparency is worked out when an
// image is added, from a mask, a key colour or an icon, so drawing needs the stored pixels alone.
// Those pixels carry straight colour and are multiplied by alpha only while being drawn. A list
// handle is the pointer made by ImageList_Create and is good until ImageList_Destroy. DrawStateW
// uses no list: it draws directly or paints colours through an alpha mask.
struct IMAGELIST {
  int cx = 16;
  int cy = 16;
  UINT flags = 0;
  COLORREF background = CLR_NONE;
  std::vector<std::vector<uint32_t>> images;  // premultiplied ARGB, cx * cy each
};

namespace {

// The handle is the object's own address, so the test is for null alone.
bool Live(HIMAGELIST list) { return list != nullptr; }

// Reads a cx x cy cell of a bitmap; pixels under a mask's white, or of the key colour, become
// transparent; a 32-bit image with some alpha keeps its alpha.
std::vector<uint32_t> Cell(HBITMAP image, int x0, int cx, int cy, HBITMAP mask, COLORREF key, bool useKey) {
  // Starts fully transparent, so the part of a cell that lies beyond the bitmap stays so: a 16 x
  // 16 cell over a bitmap 10 pixels high keeps rows 10 to 15 at 0.
  std::vector<uint32_t> out(static_cast<size_t>(cx) * static_cast<size_t>(cy), 0);
  image->Flush();
  if (mask) mask->Flush();
  // COLORREF holds red in the low byte while a row pixel holds blue there, so the key is reordered
  // before comparing: RGB(255, 0, 128) becomes 0xFF0080.
  const uint32_t keyPixel = (static_cast<uint32_t>(GetRValue(key)) << 16) | (static_cast<uint32_t>(GetGValue(key)) << 8) | GetBValue(key);
  for (int y = 0; y < cy && y < image->height; ++y) {
    const uint32_t* row = image->Row(y);
    const uint32_t* mrow = mask && y < mask->height ? mask->Row(y) : nullptr;
    for (int x = 0; x < cx && x0 + x < image->width; ++x) {
      // The top byte is dropped, so the key comparison sees colour only and a shown pixel always
      // gets alpha 255.
      const uint32_t p = row[x0 + x] & 0xFFFFFF;
      bool shown = true;
      // Pixels outside a smaller mask keep the default and are shown.
      if (mrow && x0 + x < mask->width) shown = (mrow[x0 + x] & 0xFFFFFF) == 0;  // black in the mask: shown
      if (useKey && p == keyPixel) shown = false;
      out[static_cast<size_t>(y) * static_cast<size_t>(cx) + static_cast<size_t>(x)] = shown ? (0xFF000000u | p) : 0;
    }
  }
  return out;
}

// Cuts the bitmap into whole cells from left to right. With 16-pixel cells a width of 50 gives 3
// images and leaves the last 2 columns unused; a width of 10 still gives one image, padded with
// transparent pixels.
void AddStrip(HIMAGELIST list, HBITMAP image, HBITMAP mask, COLORREF key, bool useKey) {
  const int count = std::max(1, image->width / list->cx);
  for (int i = 0; i < count; ++i) list->images.push_back(Cell(image, i * list->cx, list->cx, list->cy, mask, key, useKey));
}

COLORREF Highlight() { return GetSysColor(COLOR_HIGHLIGHT); }

}  // namespace

// The two unnamed counts are ignored because the vector grows as needed. Refusing sizes below 1
// here is what keeps the division in AddStrip and the buffer sizes valid.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
  if (cx <= 0 || cy <= 0) return nullptr;
  auto* list = new IMAGELIST;
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  return list;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  if (!Live(list)) return FALSE;
  delete list;
  return TRUE;
}

// Returns the index of the first image added, or -1. The mask counts only if the list was created
// with ILC_MASK; without that flag each copied pixel becomes opaque.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
  if (!Live(list) || !image) return -1;
  const int first = static_cast<int>(list->images.size());
  AddStrip(list, image, (list->flags & ILC_MASK) ? mask : nullptr, 0, false);
  return first;
}

// Needs no ILC_MASK, since the key colour is turned into alpha 0 inside the cell itself.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF key) {
  if (!Live(list) || !image) return -1;
  const int first = static_cast<int>(list->images.size());
  AddStrip(list, image, nullptr, key, true);
  return first;
}

// An index of -1 appends, an existing index is overwritten, and any other value fails with -1 and
// leaves the list unchanged.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
  if (!Live(list) || !icon || index < -1 || index >= static_cast<int>(list->images.size())) return -1;
  // The icon drawn on black and on white: where the two differ the icon is partly transparent.
  std::vector<uint32_t> onBlack;
  std::vector<uint32_t> onWhite;
  for (const COLORREF ground : {RGB(0, 0, 0), RGB(255, 255, 255)}) {
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateCompatibleBitmap(nullptr, list->cx, list->cy);
    // The previous bitmap is kept so that it can be selected back before the canvas is deleted; a
    // bitmap still selected into a DC must not be deleted.
    HGDIOBJ old = SelectObject(mem, canvas);
    HBRUSH brush = CreateSolidBrush(ground);
    const RECT all{0, 0, list->cx, list->cy};
    FillRect(mem, &all, brush);
    DeleteObject(brush);
    const bool drawn = DrawIconEx(mem, 0, 0, icon, list->cx, list->cy, 0, nullptr, DI_NORMAL);
    canvas->Flush();
    // Black is 0, so a non-zero ground means the white pass.
    std::vector<uint32_t>& out = ground ? onWhite : onBlack;
    for (int y = 0; drawn && y < list->cy; ++y) out.insert(out.end(), canvas->Row(y), canvas->Row(y) + list->cx);
    SelectObject(mem, old);
    DeleteObject(canvas);
    DeleteDC(mem);
    // Tested only after the GDI objects of this pass are released.
    if (!drawn) return -1;
  }
  std::vector<uint32_t> cell(onBlack.size());
  for (size_t i = 0; i < cell.size(); ++i) {
    const uint32_t b = onBlack[i];
    const uint32_t w = onWhite[i];
    // On black a channel shows c * a, on white c * a + (255 - a), so white minus black is 255 - a.
    // Green 100 on black and 227 on white differ by 127, which gives alpha 128.
    const int spread = static_cast<int>((w >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF);  // green
    const uint32_t a = static_cast<uint32_t>(std::clamp(255 - spread, 0, 255));
    // Skips a division by zero; the cell already holds 0 there.
    if (a == 0) continue;
    // Undoes the blend with black: 100 * 255 / 128 gives 199. The cap at 255 keeps a rounding
    // excess from spilling into the neighbouring channel.
    auto channel = [&](int shift) { return std::min<uint32_t>(255, ((b >> shift) & 0xFF) * 255 / a); };
    cell[i] = (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
  }
  if (index == -1) {
    list->images.push_back(std::move(cell));
    return static_cast<int>(list->images.size()) - 1;
  }
  list->images[static_cast<size_t>(index)] = std::move(cell);
  return index;
}

// Takes only the leftmost cell of the bitmap, and uses a given mask whether or not the list has
// ILC_MASK.
BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask) {
  if (!Live(list) || !image || index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
  list->images[static_cast<size_t>(index)] = Cell(image, 0, list->cx, list->cy, mask, 0, false);
  return TRUE;
}

// An index of -1 empties the list. Removing one image moves each later one down by one, so indices
// that callers kept for those change.
BOOL ImageList_Remove(HIMAGELIST list, int index) {
  if (!Live(list)) return FALSE;
  if (index == -1) {
    list->images.clear();
    return TRUE;
  }
  if (index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
  list->images.erase(list->images.begin() + index);
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST list) { return Live(list) ? static_cast<int>(list->images.size()) : 0; }

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  if (!Live(list)) return FALSE;
  if (cx) *cx = list->cx;
  if (cy) *cy = list->cy;
  return TRUE;
}

// Returns the previous colour. CLR_NONE is the result both for a null list and for a list whose
// background was never set.
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF colour) {
  if (!Live(list)) return CLR_NONE;
  return std::exchange(list->background, colour);
}
COLORREF ImageList_GetBkColor(HIMAGELIST list) { return Live(list) ? list->background : CLR_NONE; }

BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int cx, int cy, COLORREF background,
                      COLORREF foreground, UINT style) {
  if (!Live(list) || !dc || index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
  // The size given is an area to fill and clip, not a scale. A width of 8 shows the left half of a
  // 16-pixel image; a width of 32 leaves 16 pixels of background beside it.
  if (cx <= 0) cx = list->cx;
  if (cy <= 0) cy = list->cy;
  const std::vector<uint32_t>& src = list->images[static_cast<size_t>(index)];
  // The image with blending applied, premultiplied for cairo.
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, list->cx, list->cy);
  unsigned char* data = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  // Weight of the tint out of 256, so 128 is half and 64 a quarter; if both styles are set, the 50
  // percent one wins.
  int blend = 0;
  if (style & ILD_BLEND50) blend = 128;
  else if (style & ILD_BLEND25) blend = 64;
  const COLORREF tint = foreground == CLR_DEFAULT || foreground == CLR_NONE ? Highlight() : foreground;
  for (int yy = 0; yy < list->cy; ++yy) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(yy) * stride);
    for (int xx = 0; xx < list->cx; ++xx) {
      uint32_t p = src[static_cast<size_t>(yy) * static_cast<size_t>(list->cx) + static_cast<size_t>(xx)];
      const uint32_t a = p >> 24;
      // The mask style draws a black silhouette: any alpha above 0 becomes fully opaque.
      if (style & ILD_MASK) {
        row[xx] = a ? 0xFF000000u : 0;
        continue;
      }
      uint32_t r = (p >> 16) & 0xFF;
      uint32_t g = (p >> 8) & 0xFF;
      uint32_t b = p & 0xFF;
      if (blend && a) {
        // With red 100, tint 200 and a weight of 64 this is (100 * 192 + 200 * 64) >> 8 = 125.
        // Alpha is left alone, so the shape stays the same.
        r = (r * (256 - blend) + GetRValue(tint) * static_cast<uint32_t>(blend)) >> 8;
        g = (g * (256 - blend) + GetGValue(tint) * static_cast<uint32_t>(blend)) >> 8;
        b = (b * (256 - blend) + GetBValue(tint) * static_cast<uint32_t>(blend)) >> 8;
      }
      // Cairo's ARGB32 format wants colour already multiplied by alpha: red 200 at alpha 128 is
      // written as 100.
      row[xx] = (a << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
    }
  }
  // Cairo must be told that its pixels were written behind its back before the surface is used as
  // a source.
  cairo_surface_mark_dirty(img);
  // CLR_DEFAULT means the list's own colour, and if that is CLR_NONE no background is filled.
  const COLORREF back = background == CLR_DEFAULT ? list->background : background;
  cairo_t* cr = dc->CreateCairo();
  if (!(style & ILD_TRANSPARENT) && back != CLR_NONE && !(style & ILD_MASK)) {
    cairo_rectangle(cr, x, y, cx, cy);
    cairo_set_source_rgb(cr, GetRValue(back) / 255.0, GetGValue(back) / 255.0, GetBValue(back) / 255.0);
    cairo_fill(cr);
  }
  // The rectangle is added again because cairo_fill clears the path.
  cairo_rectangle(cr, x, y, cx, cy);
  cairo_clip(cr);
  cairo_set_source_surface(cr, img, x, y);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(img);
  cairo_surface_mark_dirty(dc->Surface());
  return TRUE;
}

// Zero sizes select the list's image size, and CLR_DEFAULT selects the list's background and the
// system highlight as tint.
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style) {
  return ImageList_DrawEx(list, index, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

// ---- DrawState ----

namespace {

// The drawing's shape as an alpha mask: the pixels a draw changes on a white-on-black canvas.
cairo_surface_t* ShapeOf(HDC dc, LPARAM data, WPARAM wData, int cx, int cy, UINT kind) {
  // The caller owns the returned surface and must destroy it. The drawing is made on a scratch
  // canvas first, so the target DC is only read here.
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP canvas = CreateCompatibleBitmap(nullptr, cx, cy);
  HGDIOBJ oldBitmap = SelectObject(mem, canvas);
  RECT all{0, 0, cx, cy};
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  if (kind == DST_TEXT || kind == DST_PREFIXTEXT) {
    // The target's font is used so that the text fits the size DrawStateW measured with it.
    SelectObject(mem, GetCurrentObject(dc, OBJ_FONT));
    SetBkMode(mem, TRANSPARENT);
    SetTextColor(mem, RGB(255, 255, 255));
    const auto* text = reinterpret_cast<LPCWSTR>(data);
    // A count of 0 means the text ends at its terminator, which DrawTextW expects as -1.
    const int count = wData ? static_cast<int>(wData) : -1;
    DrawTextW(mem, text, count, &all, DT_SINGLELINE | DT_LEFT | DT_TOP | (kind == DST_TEXT ? DT_NOPREFIX : 0));
  } else if (kind == DST_BITMAP) {
    HDC src = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(src, reinterpret_cast<HBITMAP>(data));
    BitBlt(mem, 0, 0, cx, cy, src, 0, 0, SRCCOPY);
    SelectObject(src, old);
    DeleteDC(src);
  } else if (kind == DST_ICON) {
    DrawIconEx(mem, 0, 0, reinterpret_cast<HICON>(data), cx, cy, 0, nullptr, DI_NORMAL);
  }
  canvas->Flush();
  cairo_surface_t* shape = cairo_image_surface_create(CAIRO_FORMAT_A8, cx, cy);
  unsigned char* out = cairo_image_surface_get_data(shape);
  const int stride = cairo_image_surface_get_stride(shape);
  for (int y = 0; y < cy; ++y) {
    const uint32_t* row = canvas->Row(y);
    for (int x = 0; x < cx; ++x) {
      const uint32_t p = row[x];
      // Text: its coverage; pictures: everything not black, darker pixels weigh more (so a
      // dark glyph on a light face embosses as the platform does).
      const int luma = static_cast<int>(((p >> 16) & 0xFF) * 3 + ((p >> 8) & 0xFF) * 6 + (p & 0xFF)) / 10;
      // White text on black gives its coverage directly. For pictures a brightness of 8 or less is
      // left out, 100 gives 255 after the cap, and 200 gives 255 - 100 + 64 = 219.
      out[static_cast<ptrdiff_t>(y) * stride + x] =
          static_cast<unsigned char>(kind == DST_TEXT || kind == DST_PREFIXTEXT ? luma : (luma > 8 ? std::min(255, 255 - luma / 2 + 64) : 0));
    }
  }
  cairo_surface_mark_dirty(shape);
  SelectObject(mem, oldBitmap);
  DeleteObject(canvas);
  DeleteDC(mem);
  return shape;
}

// The colour is painted at the strength of each mask pixel, so soft glyph edges stay soft.
void PaintShape(HDC dc, cairo_surface_t* shape, int x, int y, COLORREF c) {
  cairo_t* cr = dc->CreateCairo();
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  cairo_mask_surface(cr, shape, x, y);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(dc->Surface());
}

}  // namespace

BOOL DrawStateW(HDC dc, HBRUSH brush, void*, LPARAM data, WPARAM wData, int x, int y, int cx, int cy, UINT flags) {
  if (!dc) return FALSE;
  const UINT kind = flags & 0x000F;
  // Missing sizes are taken from the content, each on its own: a given width is kept when only the
  // height is 0.
  if ((kind == DST_TEXT || kind == DST_PREFIXTEXT) && (cx <= 0 || cy <= 0)) {
    SIZE s;
    const auto* text = reinterpret_cast<LPCWSTR>(data);
    GetTextExtentPoint32W(dc, text, wData ? static_cast<int>(wData) : -1, &s);
    if (cx <= 0) cx = s.cx;
    if (cy <= 0) cy = s.cy;
  }
  if (kind == DST_BITMAP && (cx <= 0 || cy <= 0)) {
    BITMAP bm;
    GetObjectW(reinterpret_cast<HBITMAP>(data), sizeof(bm), &bm);
    if (cx <= 0) cx = bm.bmWidth;
    if (cy <= 0) cy = bm.bmHeight;
  }
  // An icon is not measured; if either size is missing, both become 32.
  if (kind == DST_ICON && (cx <= 0 || cy <= 0)) cx = cy = 32;
  // Reached with no size by kinds that are not measured above, so callers must give those a width
  // and height.
  if (cx <= 0 || cy <= 0) return FALSE;
  if (!(flags & (DSS_DISABLED | DSS_MONO))) {
    if (kind == DST_BITMAP) {
      HDC src = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(src, reinterpret_cast<HBITMAP>(data));
      BitBlt(dc, x, y, cx, cy, src, 0, 0, SRCCOPY);
      SelectObject(src, old);
      DeleteDC(src);
      return TRUE;
    }
    if (kind == DST_ICON) return DrawIconEx(dc, x, y, reinterpret_cast<HICON>(data), cx, cy, 0, nullptr, DI_NORMAL);
    RECT r{x, y, x + cx, y + cy};
    // Transparent mode keeps the text from filling its own background; the caller's mode is put
    // back afterwards.
    const int mode = SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, reinterpret_cast<LPCWSTR>(data), wData ? static_cast<int>(wData) : -1, &r,
              DT_SINGLELINE | DT_LEFT | DT_TOP | (kind == DST_TEXT ? DT_NOPREFIX : 0));
    SetBkMode(dc, mode);
    return TRUE;
  }
  cairo_surface_t* shape = ShapeOf(dc, data, wData, cx, cy, kind);
  // Tested before the disabled form, so one-colour drawing wins when both flags are set. Without a
  // brush the DC's text colour is used.
  if (flags & DSS_MONO) {
    PaintShape(dc, shape, x, y, brush ? brush->colour : GetTextColor(dc));
  } else {
    // The light copy goes first, one pixel right and down, so that the grey one covers all but its
    // edge and looks engraved.
    PaintShape(dc, shape, x + 1, y + 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    PaintShape(dc, shape, x, y, GetSysColor(COLOR_GRAYTEXT));
  }
  cairo_surface_destroy(shape);
  return TRUE;
}
