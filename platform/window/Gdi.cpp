// Drawing over cairo image surfaces. Blits and fills run on the pixels themselves so that every
// ternary raster operation is exact; lines, ellipses and text go through cairo and Pango.
#include "platform/window/Gdi.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/window/detail/GdiInternal.h"

// ---------------------------------------------------------------- rectangles


BOOL SetRect(RECT* r, int left, int top, int right, int bottom) {
  // The parameter is tested before the write, so SetRectEmpty, which forwards here, also returns
  // FALSE for a null pointer.
  if (!r) return FALSE;
  *r = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }
// A null pointer counts as empty, and so does a rectangle whose edges touch or are reversed.
// Callers that go on to subtract edges use this to rule out zero and negative sizes.
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
// The rectangle is half open: left and top belong to it, right and bottom do not. With {0, 0, 10,
// 10} the point (9, 9) is inside and (10, 9) is not, so two rectangles sharing an edge never both
// claim a point.
BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
// Positive amounts grow the rectangle on both sides, so its width changes by twice dx. Negative
// amounts shrink it, which DrawEdge uses to step one pixel inwards. Nothing stops a large negative
// amount from reversing the edges.
BOOL InflateRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  // The result is built in a local first, so out may be the same rectangle as a or b. For {0, 0,
  // 10, 10} and {5, 5, 20, 20} it is {5, 5, 10, 10}.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(out);
    return FALSE;
  }
  *out = r;
  return TRUE;
}
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
  // An empty operand is ignored instead of stretching the result towards its coordinates: the
  // union of {0, 0, 0, 0} and {50, 50, 60, 60} is the second rectangle, not {0, 0, 60, 60}. If
  // both are empty, out receives b and the result is FALSE.
  if (IsRectEmpty(a)) {
    *out = *b;
  } else if (IsRectEmpty(b)) {
    *out = *a;
  } else {
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return !IsRectEmpty(out);
}
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

namespace {

// A negative count means the text ends at its terminating zero; otherwise exactly count units are
// taken without looking for a terminator. Null text gives an empty view whatever the count. The
// view only borrows the caller's buffer.
std::u16string_view TextView(LPCWSTR text, int count) {
  if (!text) return {};
  if (count < 0) return std::u16string_view(text);
  return std::u16string_view(text, static_cast<size_t>(count));
}

// COLORREF keeps red in the low byte while surface pixels are 0xRRGGBB, so red and blue change
// places. RGB(1, 2, 3) is the COLORREF 0x030201 and becomes the pixel 0x010203. Comparing or
// storing one form as the other would swap the two channels.
inline uint32_t ColourToPixel(COLORREF c) {
  return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}
inline COLORREF PixelToColour(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

void SetSourceColour(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// Reference counts of objects held by DCs (selected or kept in a saved state).
void Ref(GdiObject* o) {
  if (o) ++o->selectedIn;
}
void Unref(GdiObject* o) {
  if (o) --o->selectedIn;
}
// The clip region is left out because it is not counted: each DcState owns its own copy and frees
// it directly. Every RefState must be matched by one UnrefState on the same four handles, or
// DeleteObject would refuse an object for good or free one still in use.
void RefState(const DcState& s) {
  Ref(s.pen);
  Ref(s.brush);
  Ref(s.font);
  Ref(s.bitmap);
}
void UnrefState(const DcState& s) {
  Unref(s.pen);
  Unref(s.brush);
  Unref(s.font);
  Unref(s.bitmap);
}

// Null is kept as null because a missing clip means "no restriction", whereas an empty region
// means "nothing visible".
cairo_region_t* CopyRegion(const cairo_region_t* r) { return r ? cairo_region_copy(r) : nullptr; }

}  // namespace

// The caller owns the returned region. Empty or reversed rectangles give an empty region, not
// null, so the result can go straight into the combining functions and cairo is not handed a
// negative size.
cairo_region_t* RegionFromRect(const RECT& r) {
  if (IsRectEmpty(&r)) return cairo_region_create();
  const cairo_rectangle_int_t cr{r.left, r.top, r.right - r.left, r.bottom - r.top};
  return cairo_region_create_rectangle(&cr);
}

RECT RectFromCairo(const cairo_rectangle_int_t& r) { return RECT{r.x, r.y, r.x + r.width, r.y + r.height}; }

// ---------------------------------------------------------------- objects

BitmapObject::~BitmapObject() {
  // The surface goes first because it was created over memory and does not own it; freeing the
  // pixels earlier would leave the surface pointing at released storage.
  if (surface) cairo_surface_destroy(surface);
  std::free(memory);
}

// Row 0 is the top of the picture for both orientations: a bottom-up bitmap has a negative stride,
// which is why the offset is computed as ptrdiff_t. There is no range check on y. Code that reads
// rows calls Flush first, and code that writes them calls MarkDirty afterwards.
uint32_t* BitmapObject::Row(int y) const {
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  return reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
}

// A pattern brush owns its tile, which CreatePatternBrush makes as a private copy.
BrushObject::~BrushObject() { delete pattern; }

namespace {

// Allocates zeroed, therefore black, 32-bit pixels and wraps a cairo surface around them.
// Monochrome bitmaps use the same storage and differ only by a flag. Sizes outside 1 to 32768 give
// null, which also keeps the stride, at most 131072 bytes, well within an int.
BitmapObject* NewBitmap(int width, int height, bool bottomUp) {
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return nullptr;
  auto* b = new BitmapObject;
  b->width = width;
  b->height = height;
  b->bottomUp = bottomUp;
  const int stride = width * 4;
  // The product is formed as size_t, because the largest permitted bitmap needs 4 GiB, more than
  // an int can count.
  b->memory = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(stride) * height, 1));
  if (!b->memory) {
    delete b;
    return nullptr;
  }
  b->bits = b->memory;
  if (bottomUp) {
    // For bottom-up storage the surface starts at the last row in memory and walks backwards. With
    // height 3, surface row 0 is memory row 2 and surface row 2 is memory row 0, so bits still
    // points at the lowest picture row as DIB callers expect.
    b->surface = cairo_image_surface_create_for_data(b->memory + static_cast<ptrdiff_t>(height - 1) * stride,
                                                     CAIRO_FORMAT_RGB24, width, height, -stride);
  } else {
    b->surface = cairo_image_surface_create_for_data(b->memory, CAIRO_FORMAT_RGB24, width, height, stride);
  }
  if (cairo_surface_status(b->surface) != CAIRO_STATUS_SUCCESS) {
    delete b;
    return nullptr;
  }
  return b;
}

// The flag makes DeleteObject report success without freeing, so shared objects survive callers
// that delete every handle they were given.
GdiObject* MakeStock(GdiObject* o) {
  o->stock = true;
  return o;
}

HPEN StockPen(bool null, COLORREF c) {
  auto* p = new PenObject;
  p->style = null ? PS_NULL : PS_SOLID;
  p->colour = c;
  MakeStock(p);
  return p;
}

HBRUSH StockBrush(bool null, COLORREF c) {
  auto* b = new BrushObject;
  b->null = null;
  b->colour = c;
  MakeStock(b);
  return b;
}

FontObject* NewFont(const LOGFONTW& lf) {
  auto* f = new FontObject;
  f->logFont = lf;
  f->family = MapFontFace(std::u16string_view(lf.lfFaceName));
  // A negative height is the em size in pixels, so -11 gives 11. A positive one is a cell height
  // and is reduced to the em size: 16 gives about 13.7. Zero selects the default of 11.
  if (lf.lfHeight < 0) {
    f->pixelSize = -lf.lfHeight;
  } else if (lf.lfHeight > 0) {
    // A cell height: DejaVu's ascent plus descent is 1.164 em.
    f->pixelSize = lf.lfHeight / 1.164;
  } else {
    f->pixelSize = 11.0;
  }
  return f;
}

HFONT DefaultGuiFont() {
  // The font is built once, on first use, and then shared by every DC that has no other font. The
  // copy of the face name below includes its terminator, since NewFont reads lfFaceName as a
  // terminated string.
  static HFONT font = [] {
    LOGFONTW lf;
    lf.lfHeight = -11;
    const char16_t face[] = u"MS Shell Dlg";
    std::memcpy(lf.lfFaceName, face, sizeof(face));
    FontObject* f = NewFont(lf);
    MakeStock(f);
    return f;
  }();
  return font;
}

}  // namespace

// Maps a requested face to one of four DejaVu families by looking for words in the lower-cased
// name. The tests run in order, so a name containing both "mono" and "condensed" is treated as
// fixed width. Unknown names fall through to the plain sans family.
std::string MapFontFace(std::u16string_view face) {
  std::string name = WideToUtf8(face);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.find("courier") != std::string::npos || name.find("mono") != std::string::npos ||
      name.find("console") != std::string::npos || name.find("fixed") != std::string::npos) {
    return "DejaVu Sans Mono";
  }
  // "serif" must start the name, otherwise "MS Sans Serif" would be mapped to a serif face; there
  // the word is found at position 8 and the search goes on to the sans default.
  if (name.find("times") != std::string::npos || name.find("serif") == 0 || name == "georgia") {
    return "DejaVu Serif";
  }
  if (name.find("condensed") != std::string::npos || name.find("narrow") != std::string::npos) {
    return "DejaVu Sans Condensed";
  }
  return "DejaVu Sans";
}

HGDIOBJ GetStockObject(int id) {
  // These statics are created together on the first call, whichever id is asked for, and the same
  // handle is returned from then on. Callers can therefore compare stock handles by address.
  static HBRUSH white = StockBrush(false, RGB(255, 255, 255));
  static HBRUSH ltgray = StockBrush(false, RGB(192, 192, 192));
  static HBRUSH gray = StockBrush(false, RGB(128, 128, 128));
  static HBRUSH dkgray = StockBrush(false, RGB(64, 64, 64));
  static HBRUSH black = StockBrush(false, RGB(0, 0, 0));
  static HBRUSH nullBrush = StockBrush(true, 0);
  static HPEN whitePen = StockPen(false, RGB(255, 255, 255));
  static HPEN blackPen = StockPen(false, 0);
  static HPEN nullPen = StockPen(true, 0);
  switch (id) {
    case WHITE_BRUSH: return white;
    case LTGRAY_BRUSH: return ltgray;
    case GRAY_BRUSH: return gray;
    case DKGRAY_BRUSH: return dkgray;
    case BLACK_BRUSH: return black;
    case NULL_BRUSH: return nullBrush;
    case WHITE_PEN: return whitePen;
    case BLACK_PEN: return blackPen;
    case NULL_PEN: return nullPen;
    case DEFAULT_GUI_FONT: return DefaultGuiFont();
    default: return nullptr;
  }
}

COLORREF GetSysColor(int index) {
  // The layer's dark desktop theme: the standard controls draw with these colours too.
  switch (index) {
    case COLOR_WINDOW: return RGB(30, 32, 37);
    case COLOR_MENU: return RGB(40, 43, 49);
    case COLOR_WINDOWTEXT:
    case COLOR_MENUTEXT:
    case COLOR_BTNTEXT: return RGB(226, 229, 235);
    case COLOR_APPWORKSPACE: return RGB(34, 36, 41);
    case COLOR_HIGHLIGHT: return RGB(46, 104, 190);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(44, 47, 54);
    case COLOR_BTNSHADOW: return RGB(24, 26, 30);
    case COLOR_GRAYTEXT: return RGB(122, 128, 138);
    case COLOR_BTNHIGHLIGHT: return RGB(78, 83, 93);
    default: return RGB(0, 0, 0);
  }
}

// Indices 0 to 30 have a brush; anything else gives null. The brushes take their colours from
// GetSysColor once, so they hold the values it returned at the first call. call_once ensures that
// concurrent first callers wait for the full table.
HBRUSH GetSysColorBrush(int index) {
  // A plain array, so the stock brushes stay reachable until the process ends.
  static HBRUSH brushes[31] = {};
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 31; ++i) brushes[i] = StockBrush(false, GetSysColor(i));
  });
  return index >= 0 && index < 31 ? brushes[index] : nullptr;
}

namespace {
// FillRect accepts a system colour index + 1 in place of a brush.
HBRUSH ResolveBrush(HBRUSH b) {
  // Values 1 to 31 cannot be real brush objects here and are read as index + 1, so 1 means system
  // colour 0. Zero stays null. Resolving a handle twice is harmless, since a real address passes
  // through unchanged. This must run before any field of the brush is read.
  const auto v = reinterpret_cast<uintptr_t>(b);
  if (v > 0 && v <= 31) return GetSysColorBrush(static_cast<int>(v - 1));
  return b;
}
}  // namespace

BOOL DeleteObject(HGDIOBJ handle) {
  GdiObject* obj = static_cast<GdiObject*>(handle);
  if (!obj) return FALSE;
  // Stock objects are tested before the use count, so deleting one reports success even while a DC
  // has it selected, and nothing is freed.
  if (obj->stock) return TRUE;
  if (obj->selectedIn > 0) return FALSE;  // still selected into a DC
  delete obj;
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ handle) { return handle ? static_cast<GdiObject*>(handle)->type : 0; }

HPEN CreatePen(int style, int width, COLORREF c) {
  auto* p = new PenObject;
  p->style = style;
  // Width 0 asks for the thinnest line and is stored as 1, so LineTo sends it to the pixel routine
  // and Rectangle still reserves one pixel for the border.
  p->width = std::max(1, width);
  p->colour = c & 0xFFFFFF;
  return p;
}

HBRUSH CreateSolidBrush(COLORREF c) {
  auto* b = new BrushObject;
  b->colour = c & 0xFFFFFF;
  return b;
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  if (!bitmap) return nullptr;
  auto* b = new BrushObject;
  // The brush takes its own top-down copy of the pixels, so the caller may delete or repaint the
  // bitmap afterwards without changing the brush. Copying through Row hides the orientation of the
  // original.
  BitmapObject* copy = NewBitmap(bitmap->width, bitmap->height, false);
  if (!copy) {
    delete b;
    return nullptr;
  }
  bitmap->Flush();
  for (int y = 0; y < bitmap->height; ++y) {
    std::memcpy(copy->Row(y), bitmap->Row(y), static_cast<size_t>(bitmap->width) * 4);
  }
  // The flag has to travel with the pixels: PatternSource::At uses it to decide whether the tile
  // carries real colours or stands for the text and background colours of the DC painted on.
  copy->monochrome = bitmap->monochrome;
  copy->MarkDirty();
  b->pattern = copy;
  return b;
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) { return lf ? NewFont(*lf) : nullptr; }

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
  LOGFONTW lf;
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  if (face) {
    const std::u16string_view f(face);
    // At most 31 units of the face name are taken and a longer name is cut, because NewFont later
    // reads the array as a terminated string.
    std::copy_n(f.begin(), std::min<size_t>(f.size(), 31), lf.lfFaceName);
  }
  return NewFont(lf);
}

// With a null out pointer the size needed is returned, so callers can ask first and fetch later. A
// buffer that is too small yields 0 and is not written. Only bitmaps and fonts are described;
// other object types give 0.
int GetObjectW(HGDIOBJ handle, int size, void* out) {
  GdiObject* obj = static_cast<GdiObject*>(handle);
  if (!obj) return 0;
  if (obj->type == OBJ_BITMAP) {
    auto* b = static_cast<BitmapObject*>(obj);
    if (!out) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm;
    bm.bmWidth = b->width;
    bm.bmHeight = b->height;
    // The row size is always four bytes per pixel, even when one bit per pixel is reported,
    // because monochrome bitmaps are also held as 32-bit pixels. Code that walks bmBits has to use
    // this value, not one worked out from the bit depth.
    bm.bmWidthBytes = b->width * 4;
    bm.bmBitsPixel = b->monochrome ? 1 : 32;
    bm.bmBits = b->bits;
    std::memcpy(out, &bm, sizeof(bm));
    return sizeof(BITMAP);
  }
  if (obj->type == OBJ_FONT) {
    if (!out) return sizeof(LOGFONTW);
    if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
    std::memcpy(out, &static_cast<FontObject*>(obj)->logFont, sizeof(LOGFONTW));
    return sizeof(LOGFONTW);
  }
  return 0;
}

// ---------------------------------------------------------------- bitmaps

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32)) return nullptr;
  BitmapObject* b = NewBitmap(width, height, false);
  if (!b) return nullptr;
  b->monochrome = bitsPerPixel == 1;
  const auto* src = static_cast<const unsigned char*>(bits);
  if (b->monochrome) {
    // A width of 17 needs (17 + 15) / 16 = 2 words, so 4 bytes per row. Within a byte the leftmost
    // pixel is the highest bit: x = 0 reads bit 7 and x = 9 reads bit 6 of the second byte. Set
    // bits become white, the rest black.
    const int rowBytes = ((width + 15) / 16) * 2;  // rows are WORD aligned
    for (int y = 0; y < height; ++y) {
      uint32_t* row = b->Row(y);
      for (int x = 0; x < width; ++x) {
        const bool set = src ? (src[y * rowBytes + x / 8] >> (7 - x % 8)) & 1 : false;
        row[x] = set ? 0xFFFFFF : 0;
      }
    }
  } else if (src) {
    // Colour input is taken as tightly packed rows from the top down. Without input the bitmap
    // stays black from its zeroed allocation.
    for (int y = 0; y < height; ++y) std::memcpy(b->Row(y), src + static_cast<size_t>(y) * width * 4, width * 4u);
  }
  b->MarkDirty();
  return b;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  // As on the platform this stands in for: a memory DC that still holds its default bitmap gives a
  // monochrome bitmap.
  if (hdc && hdc->memory && hdc->state.bitmap == hdc->defaultBitmap) return CreateBitmap(width, height, 1, 1, nullptr);
  // A null DC, a window DC, or a memory DC with some other bitmap selected gives a 32-bit bitmap.
  // The test above compares with the default bitmap itself, so selecting another monochrome bitmap
  // still leads here.
  return NewBitmap(width, height, false);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
  // The output is cleared before the checks, so every failure leaves the caller with null and not
  // a stale pointer.
  if (bits) *bits = nullptr;
  if (!info || info->bmiHeader.biBitCount != 32 || info->bmiHeader.biCompression != BI_RGB) return nullptr;
  const LONG h = info->bmiHeader.biHeight;
  if (h == 0) return nullptr;
  // The sign of the height picks the row order: positive means the first row in memory is the
  // bottom of the picture, negative means it is the top. The stored height is always positive. The
  // returned bits pointer is the bitmap's own memory and lives only as long as the bitmap.
  BitmapObject* b = NewBitmap(info->bmiHeader.biWidth, h > 0 ? h : -h, h > 0);
  if (!b) return nullptr;
  if (bits) *bits = b->bits;
  return b;
}

BOOL GetBitmapDimensionEx(HBITMAP bitmap, SIZE* size) {
  if (!bitmap || !size) return FALSE;
  *size = SIZE{bitmap->width, bitmap->height};
  return TRUE;
}

namespace {
struct PngReader {
  const unsigned char* data;
  size_t size;
  size_t pos;
};
// Delivers exactly length bytes or fails; a short read is never reported as success, so a
// truncated image ends in an error status. pos carries the progress from call to call.
cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->pos + length > r->size) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

HBITMAP CreateBitmapFromPng(const void* data, size_t size) {
  if (!data || size == 0) return nullptr;
  // The reader can live on the stack because cairo consumes the stream completely before the
  // create call returns.
  PngReader reader{static_cast<const unsigned char*>(data), size, 0};
  cairo_surface_t* png = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    // cairo reports failure through an error surface, not null, so the surface is released on this
    // path as well.
    cairo_surface_destroy(png);
    return nullptr;
  }
  const int w = cairo_image_surface_get_width(png);
  const int h = cairo_image_surface_get_height(png);
  BitmapObject* b = NewBitmap(w, h, true);
  if (b) {
    // Transparent pixels of the image become black; bitmaps have no alpha.
    cairo_t* cr = cairo_create(b->surface);
    // Painting blends over the zeroed black pixels, so partly transparent areas darken: white at
    // half opacity comes out as mid grey.
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    b->Flush();
  }
  cairo_surface_destroy(png);
  return b;
}

bool SaveBitmapPng(HBITMAP bitmap, const std::string& path) {
  if (!bitmap) return false;
  bitmap->Flush();
  // The pixels are copied to a plain top-down surface first, which gives the PNG writer ordinary
  // rows whatever the bitmap's storage order. The flush before touching the data and the
  // mark_dirty after it are cairo's rule for direct pixel access.
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap->width, bitmap->height);
  cairo_surface_flush(out);
  unsigned char* data = cairo_image_surface_get_data(out);
  const int stride = cairo_image_surface_get_stride(out);
  for (int y = 0; y < bitmap->height; ++y) {
    std::memcpy(data + static_cast<ptrdiff_t>(y) * stride, bitmap->Row(y), bitmap->width * 4u);
  }
  cairo_surface_mark_dirty(out);
  const bool ok = cairo_surface_write_to_png(out, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(out);
  return ok;
}

// ---------------------------------------------------------------- device contexts

DeviceContext::DeviceContext() {
  // The constructor only stores these handles; it does not count them. CreateWindowDc and
  // CreateCompatibleDC call RefState once the state is complete, to balance the UnrefState in the
  // destructor. Any new way of creating a DC must do the same.
  state.font = DefaultGuiFont();
  state.pen = static_cast<HPEN>(GetStockObject(BLACK_PEN));
  state.brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
}

DeviceContext::~DeviceContext() {
  // The counts are dropped before defaultBitmap is deleted, because the current or a saved state
  // may still refer to that bitmap and UnrefState writes to it. The clips of all states are freed
  // here too, since each state owns its own.
  UnrefState(state);
  cairo_region_destroy(state.clip);
  for (DcState& s : saved) {
    UnrefState(s);
    cairo_region_destroy(s.clip);
  }
  cairo_region_destroy(systemClip);
  if (target) cairo_surface_destroy(target);
  delete defaultBitmap;
}

// A memory DC draws on whichever bitmap is selected at the moment, so the answer changes with
// SelectObject; a window DC keeps one target. The result can be null and is borrowed, not
// referenced.
cairo_surface_t* DeviceContext::Surface() const {
  if (memory) return state.bitmap ? state.bitmap->surface : nullptr;
  return target;
}

int DeviceContext::SurfaceWidth() const {
  cairo_surface_t* s = Surface();
  return s ? cairo_image_surface_get_width(s) : 0;
}
int DeviceContext::SurfaceHeight() const {
  cairo_surface_t* s = Surface();
  return s ? cairo_image_surface_get_height(s) : 0;
}

// Returns a new region, owned by the caller, in surface pixels: the surface bounds cut by the
// system clip and by the selected clip. Because the bounds are always included, a point or
// rectangle inside it can be written through raw pixel pointers without a further range check.
cairo_region_t* DeviceContext::EffectiveClip() const {
  const cairo_rectangle_int_t bounds{0, 0, SurfaceWidth(), SurfaceHeight()};
  cairo_region_t* r = cairo_region_create_rectangle(&bounds);
  if (systemClip) {
    cairo_region_t* s = cairo_region_copy(systemClip);
    // Both clips are kept relative to the device origin and are shifted on a copy, so the stored
    // ones stay unchanged. With the origin at (10, 20), a clip starting at (0, 0) begins at
    // surface pixel (10, 20).
    cairo_region_translate(s, deviceOrigin.x, deviceOrigin.y);
    cairo_region_intersect(r, s);
    cairo_region_destroy(s);
  }
  if (state.clip) {
    cairo_region_t* c = cairo_region_copy(state.clip);
    cairo_region_translate(c, deviceOrigin.x, deviceOrigin.y);
    cairo_region_intersect(r, c);
    cairo_region_destroy(c);
  }
  return r;
}

// The caller owns the context and must destroy it. It comes with the effective clip applied and
// user space set to logical coordinates, so callers pass their own x and y unchanged.
cairo_t* DeviceContext::CreateCairo() const {
  cairo_t* cr = cairo_create(Surface());
  cairo_region_t* clip = EffectiveClip();
  const int n = cairo_region_num_rectangles(clip);
  cairo_new_path(cr);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(clip, i, &r);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  }
  // The clip rectangles are in surface pixels, so they must be applied before the translation
  // below. When the region is empty the path is empty as well, and clipping to it hides all
  // drawing, which is what an empty clip should do.
  cairo_clip(cr);
  cairo_region_destroy(clip);
  cairo_translate(cr, deviceOrigin.x - state.windowOrg.x, deviceOrigin.y - state.windowOrg.y);
  // Shapes get hard pixel edges by default; the text functions switch grey antialiasing on just
  // before they draw the glyphs.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  return cr;
}

// The DC takes its own reference to the surface but takes over systemClip itself, which the
// destructor frees. The caller must not use or destroy that region afterwards.
HDC CreateWindowDc(HWND window, cairo_surface_t* surface, POINT origin, cairo_region_t* systemClip) {
  auto* dc = new DeviceContext;
  RefState(dc->state);
  dc->window = window;
  dc->target = surface ? cairo_surface_reference(surface) : nullptr;
  dc->deviceOrigin = origin;
  dc->systemClip = systemClip;
  return dc;
}

HDC CreateCompatibleDC(HDC) {
  auto* dc = new DeviceContext;
  dc->memory = true;
  dc->defaultBitmap = NewBitmap(1, 1, false);
  dc->defaultBitmap->monochrome = true;
  // The default bitmap has to be in the state before RefState runs, or it would be released later
  // without having been counted. It is a single monochrome pixel, so a real bitmap must be
  // selected before drawing anything useful.
  dc->state.bitmap = dc->defaultBitmap;
  RefState(dc->state);
  return dc;
}

BOOL DeleteDC(HDC hdc) {
  delete hdc;
  return hdc ? TRUE : FALSE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle) {
  GdiObject* obj = static_cast<GdiObject*>(handle);
  if (!hdc || !obj) return nullptr;
  HGDIOBJ old = nullptr;
  switch (obj->type) {
    case OBJ_PEN:
      old = hdc->state.pen;
      hdc->state.pen = static_cast<HPEN>(obj);
      break;
    case OBJ_BRUSH:
      old = hdc->state.brush;
      hdc->state.brush = static_cast<HBRUSH>(obj);
      break;
    case OBJ_FONT:
      old = hdc->state.font;
      hdc->state.font = static_cast<HFONT>(obj);
      break;
    case OBJ_BITMAP:
      // Only memory DCs can change bitmaps, as a window DC draws on its fixed target. Returning
      // here leaves all counts untouched.
      if (!hdc->memory) return nullptr;
      old = hdc->state.bitmap;
      hdc->state.bitmap = static_cast<HBITMAP>(obj);
      break;
    case OBJ_REGION: {
      // The region is copied into the state and not counted, so the caller may delete it at once.
      // The return value for regions is the kind of the resulting clip dressed up as a handle; it
      // must not be selected back or deleted.
      SelectClipRgn(hdc, static_cast<HRGN>(obj));
      cairo_region_t* clip = hdc->EffectiveClip();
      const int n = cairo_region_num_rectangles(clip);
      cairo_region_destroy(clip);
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION));
    }
    default: return nullptr;
  }
  // The DC's hold moves from the old object to the new one. Selecting the object that is already
  // current raises and lowers the same count, leaving it as it was. The old object can be deleted
  // once no state counts it.
  Ref(obj);
  Unref(static_cast<GdiObject*>(old));
  return old;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  if (!hdc) return nullptr;
  switch (type) {
    case OBJ_PEN: return hdc->state.pen;
    case OBJ_BRUSH: return hdc->state.brush;
    case OBJ_FONT: return hdc->state.font;
    case OBJ_BITMAP: return hdc->state.bitmap;
    default: return nullptr;
  }
}

int SaveDC(HDC hdc) {
  if (!hdc) return 0;
  DcState copy = hdc->state;
  // Copying the struct shares the clip pointer, so the copy needs a region of its own; otherwise
  // changing or freeing the current clip would damage the saved state.
  copy.clip = CopyRegion(hdc->state.clip);
  RefState(copy);
  hdc->saved.push_back(copy);
  // The depth returned is the 1-based number that RestoreDC accepts: the first save gives 1.
  return static_cast<int>(hdc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
  if (!hdc) return FALSE;
  const int count = static_cast<int>(hdc->saved.size());
  // Negative values count back from the newest save. With three saved, -1 becomes 3 and -2 becomes
  // 2, while a positive value is used directly. Anything outside 1 to count, zero included, fails
  // and changes nothing.
  const int index = saved < 0 ? count + saved + 1 : saved;  // 1-based
  if (index < 1 || index > count) return FALSE;
  // Saves newer than the wanted one are thrown away with their counts and clips. Restoring 1 of 3
  // discards 3 and 2, then takes 1, leaving the stack empty.
  while (static_cast<int>(hdc->saved.size()) > index) {
    UnrefState(hdc->saved.back());
    cairo_region_destroy(hdc->saved.back().clip);
    hdc->saved.pop_back();
  }
  // The state being replaced gives up its own counts and clip first. The saved one is then moved
  // without counting again, so popping it must not release anything.
  UnrefState(hdc->state);
  cairo_region_destroy(hdc->state.clip);
  hdc->state = hdc->saved.back();  // the references move with it
  hdc->saved.pop_back();
  return TRUE;
}

BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* old) {
  if (!hdc) return FALSE;
  if (old) *old = hdc->state.windowOrg;
  hdc->state.windowOrg = POINT{x, y};
  return TRUE;
}
BOOL GetWindowOrgEx(HDC hdc, POINT* org) {
  if (!hdc || !org) return FALSE;
  *org = hdc->state.windowOrg;
  return TRUE;
}
BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, POINT* old) {
  if (!hdc) return FALSE;
  if (old) *old = hdc->state.windowOrg;
  hdc->state.windowOrg.x += dx;
  hdc->state.windowOrg.y += dy;
  return TRUE;
}
BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* old) {
  if (!hdc) return FALSE;
  if (old) *old = hdc->state.brushOrg;
  hdc->state.brushOrg = POINT{x, y};
  return TRUE;
}
COLORREF SetTextColor(HDC hdc, COLORREF c) {
  // The setters hand back the previous value so that callers can restore it later. Colours are
  // masked to 24 bits, which keeps a stored colour distinct from the CLR_INVALID returned for a
  // null DC.
  if (!hdc) return CLR_INVALID;
  return std::exchange(hdc->state.textColour, c & 0xFFFFFF);
}
COLORREF GetTextColor(HDC hdc) { return hdc ? hdc->state.textColour : CLR_INVALID; }
COLORREF SetBkColor(HDC hdc, COLORREF c) {
  if (!hdc) return CLR_INVALID;
  return std::exchange(hdc->state.bkColour, c & 0xFFFFFF);
}
COLORREF GetBkColor(HDC hdc) { return hdc ? hdc->state.bkColour : CLR_INVALID; }
int SetBkMode(HDC hdc, int mode) { return hdc ? std::exchange(hdc->state.bkMode, mode) : 0; }
int GetBkMode(HDC hdc) { return hdc ? hdc->state.bkMode : 0; }
int SetStretchBltMode(HDC hdc, int mode) { return hdc ? std::exchange(hdc->state.stretchMode, mode) : 0; }
UINT SetTextAlign(HDC hdc, UINT align) { return hdc ? std::exchange(hdc->state.textAlign, align) : 0; }

namespace {

// Surface pixel access of a DC (flushes the surface; caller marks it dirty after writing).
struct PixelView {
  // data stays null when there is no DC or no surface, and users test it before anything else. The
  // view holds raw pointers, so it is valid only while the same surface remains selected and
  // alive.
  unsigned char* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
  bool monochrome = false;
  explicit PixelView(HDC dc) {
    cairo_surface_t* s = dc ? dc->Surface() : nullptr;
    if (!s) return;
    cairo_surface_flush(s);
    data = cairo_image_surface_get_data(s);
    stride = cairo_image_surface_get_stride(s);
    width = cairo_image_surface_get_width(s);
    height = cairo_image_surface_get_height(s);
    monochrome = dc->memory && dc->state.bitmap && dc->state.bitmap->monochrome;
  }
  // No bounds are checked: the coordinates must be surface pixels already known to lie inside,
  // normally by way of EffectiveClip. The stride can be negative, for bottom-up bitmaps.
  uint32_t& At(int x, int y) const {
    return reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride)[x];
  }
};

int RegionKind(const cairo_region_t* r) {
  const int n = cairo_region_num_rectangles(r);
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

}  // namespace

COLORREF GetPixel(HDC hdc, int x, int y) {
  PixelView v(hdc);
  if (!v.data) return CLR_INVALID;
  const POINT p = hdc->ToSurface(x, y);
  cairo_region_t* clip = hdc->EffectiveClip();
  const bool inside = cairo_region_contains_point(clip, p.x, p.y);
  cairo_region_destroy(clip);
  // A clipped point fails just like one outside the surface, even though a pixel may exist there.
  if (!inside) return CLR_INVALID;
  return PixelToColour(v.At(p.x, p.y));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c) {
  PixelView v(hdc);
  if (!v.data) return CLR_INVALID;
  const POINT p = hdc->ToSurface(x, y);
  cairo_region_t* clip = hdc->EffectiveClip();
  const bool inside = cairo_region_contains_point(clip, p.x, p.y);
  cairo_region_destroy(clip);
  if (!inside) return CLR_INVALID;
  uint32_t px = ColourToPixel(c);
  // A monochrome surface holds only black and white: the DC's background colour and pure white
  // become white, everything else black. With a white background, setting red stores 0, and the
  // value returned is the black actually written, not the red asked for.
  if (v.monochrome) px = px == ColourToPixel(hdc->state.bkColour) || px == 0xFFFFFF ? 0xFFFFFF : 0;
  v.At(p.x, p.y) = px;
  cairo_surface_mark_dirty(hdc->Surface());
  return PixelToColour(px);
}

// ---------------------------------------------------------------- clipping

int SelectClipRgn(HDC hdc, HRGN rgn) { return ExtSelectClipRgn(hdc, rgn, RGN_COPY); }

// Changes the selected clip, which is kept relative to the device origin, and reports the kind of
// the effective clip. The result therefore also reflects the surface bounds and the system clip: a
// non-empty region can still give NULLREGION.
int ExtSelectClipRgn(HDC hdc, HRGN rgn, int mode) {
  if (!hdc) return ERROR;
  cairo_region_t*& clip = hdc->state.clip;
  if (mode == RGN_COPY) {
    cairo_region_destroy(clip);
    // Copying leaves the caller's region independent of the DC. A null region in copy mode removes
    // the clip altogether; the other modes need a region and fail without one.
    clip = rgn ? cairo_region_copy(rgn->region) : nullptr;
  } else {
    if (!rgn) return ERROR;
    if (!clip) {
      // No clip region yet: the whole surface is visible.
      const cairo_rectangle_int_t all{-hdc->deviceOrigin.x, -hdc->deviceOrigin.y, hdc->SurfaceWidth(),
                                      hdc->SurfaceHeight()};
      // The starting rectangle is shifted back by the device origin because EffectiveClip adds it
      // again. With the origin at (10, 20), a 640 by 480 surface starts at (-10, -20) here and
      // lands on (0, 0) there.
      clip = cairo_region_create_rectangle(&all);
    }
    switch (mode) {
      case RGN_AND: cairo_region_intersect(clip, rgn->region); break;
      case RGN_OR: cairo_region_union(clip, rgn->region); break;
      case RGN_XOR: cairo_region_xor(clip, rgn->region); break;
      case RGN_DIFF: cairo_region_subtract(clip, rgn->region); break;
      default: return ERROR;
    }
  }
  cairo_region_t* eff = hdc->EffectiveClip();
  const int kind = RegionKind(eff);
  cairo_region_destroy(eff);
  return kind;
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  if (!hdc) return ERROR;
  // The arguments are logical while the clip is in device units, so the window origin is taken
  // off: with the origin at x = 100, a left edge of 120 becomes 20. The clip does not move if the
  // window origin is changed later.
  RECT r{left - hdc->state.windowOrg.x, top - hdc->state.windowOrg.y, right - hdc->state.windowOrg.x,
         bottom - hdc->state.windowOrg.y};
  RegionObject rgn(RegionFromRect(r));
  return ExtSelectClipRgn(hdc, &rgn, RGN_AND);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  if (!hdc) return ERROR;
  RECT r{left - hdc->state.windowOrg.x, top - hdc->state.windowOrg.y, right - hdc->state.windowOrg.x,
         bottom - hdc->state.windowOrg.y};
  RegionObject rgn(RegionFromRect(r));
  return ExtSelectClipRgn(hdc, &rgn, RGN_DIFF);
}

// Gives the bounding box of what can be drawn, in logical coordinates. For a COMPLEXREGION result
// the box also covers pixels that are clipped away.
int GetClipBox(HDC hdc, RECT* r) {
  if (!hdc || !r) return ERROR;
  cairo_region_t* eff = hdc->EffectiveClip();
  cairo_rectangle_int_t box;
  cairo_region_get_extents(eff, &box);
  const int kind = RegionKind(eff);
  cairo_region_destroy(eff);
  *r = RectFromCairo(box);
  if (kind == NULLREGION) *r = RECT{};
  // Surface pixels are turned back into logical units by the reverse of the drawing shift. With
  // device origin 10 and window origin 100, a surface edge at 10 is reported as 100.
  OffsetRect(r, hdc->state.windowOrg.x - hdc->deviceOrigin.x, hdc->state.windowOrg.y - hdc->deviceOrigin.y);
  return kind;
}

// Returns 1 with a copy of the selected clip, 0 if none is selected, in which case rgn is left
// alone, and -1 for a null argument. The system clip is not included, and the coordinates are in
// device units.
int GetClipRgn(HDC hdc, HRGN rgn) {
  if (!hdc || !rgn) return -1;
  if (!hdc->state.clip) return 0;
  cairo_region_destroy(rgn->region);
  rgn->region = cairo_region_copy(hdc->state.clip);
  return 1;
}

BOOL PtVisible(HDC hdc, int x, int y) {
  if (!hdc) return FALSE;
  const POINT p = hdc->ToSurface(x, y);
  cairo_region_t* eff = hdc->EffectiveClip();
  const bool inside = cairo_region_contains_point(eff, p.x, p.y);
  cairo_region_destroy(eff);
  return inside ? TRUE : FALSE;
}

// ---------------------------------------------------------------- regions

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  // The edges are sorted first, so corners given in either order describe the same area. Equal
  // edges make an empty region, which is still a valid handle.
  return new RegionObject(RegionFromRect(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right),
                                              std::max(top, bottom)}));
}
HRGN CreateRectRgnIndirect(const RECT* r) { return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : nullptr; }

HRGN ExtCreateRegion(const void*, DWORD size, const RGNDATA* data) {
  if (!data || size < sizeof(RGNDATAHEADER) || data->rdh.iType != RDH_RECTANGLES) return nullptr;
  // The capacity is found by division, so a huge nCount cannot overflow a multiplication and slip
  // past the check. The count has to fit in the bytes the caller declared before any rectangle is
  // read.
  const DWORD room = (size - sizeof(RGNDATAHEADER)) / sizeof(RECT);
  if (data->rdh.nCount > room) return nullptr;
  std::vector<cairo_rectangle_int_t> rects;
  rects.reserve(data->rdh.nCount);
  const RECT* rs = data->Buffer;
  for (DWORD i = 0; i < data->rdh.nCount; ++i) {
    // Empty and reversed rectangles add no area and are skipped, which keeps negative sizes from
    // reaching cairo. If none remain, the result is a valid empty region.
    if (IsRectEmpty(&rs[i])) continue;
    rects.push_back(cairo_rectangle_int_t{rs[i].left, rs[i].top, rs[i].right - rs[i].left, rs[i].bottom - rs[i].top});
  }
  return new RegionObject(cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size())));
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  if (!dest || !a) return ERROR;
  // The work is done on a copy and stored only at the end. dest may therefore be the same region
  // as a or b, and every error leaves it unchanged. dest must already exist; its old contents are
  // freed, and b is ignored for RGN_COPY.
  cairo_region_t* r = cairo_region_copy(a->region);
  if (mode != RGN_COPY) {
    if (!b) {
      cairo_region_destroy(r);
      return ERROR;
    }
    switch (mode) {
      case RGN_AND: cairo_region_intersect(r, b->region); break;
      case RGN_OR: cairo_region_union(r, b->region); break;
      case RGN_XOR: cairo_region_xor(r, b->region); break;
      case RGN_DIFF: cairo_region_subtract(r, b->region); break;
      default: cairo_region_destroy(r); return ERROR;
    }
  }
  cairo_region_destroy(dest->region);
  dest->region = r;
  return RegionKind(r);
}

int OffsetRgn(HRGN rgn, int dx, int dy) {
  if (!rgn) return ERROR;
  cairo_region_translate(rgn->region, dx, dy);
  return RegionKind(rgn->region);
}

BOOL PtInRegion(HRGN rgn, int x, int y) { return rgn && cairo_region_contains_point(rgn->region, x, y) ? TRUE : FALSE; }

BOOL RectInRegion(HRGN rgn, const RECT* r) {
  if (!rgn || !r) return FALSE;
  const cairo_rectangle_int_t cr{r->left, r->top, r->right - r->left, r->bottom - r->top};
  // Partial overlap is enough: the result is FALSE only when the rectangle lies entirely outside
  // the region.
  return cairo_region_contains_rectangle(rgn->region, &cr) != CAIRO_REGION_OVERLAP_OUT ? TRUE : FALSE;
}

int GetRgnBox(HRGN rgn, RECT* r) {
  if (!rgn || !r) return ERROR;
  cairo_rectangle_int_t box;
  cairo_region_get_extents(rgn->region, &box);
  *r = RectFromCairo(box);
  return RegionKind(rgn->region);
}

BOOL EqualRgn(HRGN a, HRGN b) { return a && b && cairo_region_equal(a->region, b->region) ? TRUE : FALSE; }

BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom) {
  if (!rgn) return FALSE;
  cairo_region_destroy(rgn->region);
  rgn->region = RegionFromRect(RECT{left, top, right, bottom});
  return TRUE;
}

DWORD GetRegionData(HRGN rgn, DWORD size, RGNDATA* data) {
  if (!rgn) return 0;
  const int n = cairo_region_num_rectangles(rgn->region);
  // Calling with no buffer or size 0 returns the bytes needed. A buffer that is too small returns
  // 0 and is not written, so callers should ask, allocate and call again without changing the
  // region in between.
  const DWORD needed = static_cast<DWORD>(sizeof(RGNDATAHEADER) + sizeof(RECT) * static_cast<size_t>(n));
  if (!data || size == 0) return needed;
  if (size < needed) return 0;
  data->rdh = RGNDATAHEADER{};
  data->rdh.nCount = static_cast<DWORD>(n);
  data->rdh.nRgnSize = static_cast<DWORD>(sizeof(RECT) * static_cast<size_t>(n));
  GetRgnBox(rgn, &data->rdh.rcBound);
  RECT* out = data->Buffer;
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(rgn->region, i, &r);
    out[i] = RectFromCairo(r);
  }
  return needed;
}

// ---------------------------------------------------------------- blits

namespace {

// The operation index sits in bits 16 to 23. The source matters only if two index bits that differ
// just in S, two places apart, are unequal. For 0xCC, 0xCC >> 2 is 0x33, the XOR is 0xFF and the
// mask leaves 0x33, so the source is needed. For 0xF0 the XOR is 0xCC and the mask leaves 0.
bool RopUsesSource(DWORD rop) { return (((rop >> 2) ^ rop) & 0x330000) != 0; }

// The ternary operation on whole pixels: each result bit is bit (P << 2 | S << 1 | D) of the index.
inline uint32_t Rop3(uint32_t index, uint32_t p, uint32_t s, uint32_t d) {
  // Four common operations are answered directly. The loop below ORs together one term for each
  // set index bit, for all 32 bits at once: 0x88 has bits 3 and 7 set, giving (~p & s & d) | (p &
  // s & d), which is s & d.
  switch (index) {
    case 0xCC: return s;
    case 0xF0: return p;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFFFF;
    default: break;
  }
  uint32_t r = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    if (!((index >> i) & 1)) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r;
}

struct PatternSource {
  bool solid = true;
  uint32_t colour = 0;
  const BitmapObject* pattern = nullptr;
  uint32_t fore = 0;  // monochrome pattern: 0 bits
  uint32_t back = 0;  // monochrome pattern: 1 bits
  int originX = 0;
  int originY = 0;
  uint32_t At(int x, int y) const {
    if (solid) return colour;
    // C++ remainders keep the sign of the left operand, so the width is added and the remainder
    // taken again. With a tile 8 wide and its origin at 5, x = 3 gives -2, then 6, which is a
    // valid column to the left of the origin.
    const int px = ((x - originX) % pattern->width + pattern->width) % pattern->width;
    const int py = ((y - originY) % pattern->height + pattern->height) % pattern->height;
    const uint32_t v = pattern->Row(py)[px] & 0xFFFFFF;
    if (pattern->monochrome) return v ? back : fore;
    return v;
  }
};

PatternSource MakePattern(HDC dest, HBRUSH brush) {
  PatternSource ps;
  brush = ResolveBrush(brush);
  // Without a usable brush the pattern stays solid with colour 0. Callers that should paint
  // nothing with a null brush have to test for it beforehand, as FillRect does.
  if (!brush || brush->null) return ps;
  if (brush->pattern) {
    ps.solid = false;
    ps.pattern = brush->pattern;
    brush->pattern->Flush();
    // A monochrome tile gets its colours from the destination DC at the time of painting, so the
    // same brush can look different on two DCs.
    ps.fore = ColourToPixel(dest->state.textColour);
    ps.back = ColourToPixel(dest->state.bkColour);
    // The origin is in surface pixels, because At is called with those. It ignores the window
    // origin, so scrolling by SetWindowOrgEx does not shift the tiles unless the brush origin is
    // changed too.
    ps.originX = dest->deviceOrigin.x + dest->state.brushOrg.x;
    ps.originY = dest->deviceOrigin.y + dest->state.brushOrg.y;
  } else {
    ps.colour = ColourToPixel(brush->colour);
  }
  return ps;
}

// The source pixels, with their weights, that make each of `dst` pixels along an axis of `src`.
struct Tap {
  int index;
  float weight;
};
// Works out the weights once per axis so that Resample need not repeat them for every row. The
// weights of each destination pixel add up to 1, apart from rounding, which keeps a uniform area
// at its own colour.
std::vector<std::vector<Tap>> AxisTaps(int src, int dst) {
  std::vector<std::vector<Tap>> taps(static_cast<size_t>(dst));
  if (dst < src) {
    // Shrinking: the average of the source area each pixel covers.
    const double scale = static_cast<double>(src) / dst;
    // From 3 pixels to 2 the scale is 1.5. Pixel 0 covers 0 to 1.5, taking source 0 with weight
    // 2/3 and source 1 with 1/3; pixel 1 takes source 1 with 1/3 and source 2 with 2/3.
    for (int d = 0; d < dst; ++d) {
      const double lo = d * scale;
      const double hi = (d + 1) * scale;
      for (int i = static_cast<int>(lo); i < src && i < hi; ++i) {
        const double cover = std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i));
        // Slivers produced by rounding at the boundaries are dropped, as they would add a tap with
        // practically no weight.
        if (cover > 1e-9) taps[static_cast<size_t>(d)].push_back({i, static_cast<float>(cover / scale)});
      }
    }
    return taps;
  }
  // Growing (or the same size): linear between the two nearest pixel centres.
  for (int d = 0; d < dst; ++d) {
    // The halves line up pixel centres. From 2 pixels to 4, pixel 1 sits at 1.5 * 2 / 4 - 0.5 =
    // 0.25 and mixes 0.75 of source 0 with 0.25 of source 1. Pixels 0 and 3 fall beyond the outer
    // centres and are clamped to them.
    const double pos = std::clamp((d + 0.5) * src / dst - 0.5, 0.0, static_cast<double>(src - 1));
    const int i0 = static_cast<int>(pos);
    const int i1 = std::min(i0 + 1, src - 1);
    const float f = static_cast<float>(pos - i0);
    auto& t = taps[static_cast<size_t>(d)];
    t.push_back({i0, 1.0f - f});
    if (f > 0 && i1 != i0) t.push_back({i1, f});
  }
  return taps;
}

// The HALFTONE stretch: w x h pixels resampled from sw x sh (0xRRGGBB), one axis at a time.
std::vector<uint32_t> Resample(const std::vector<uint32_t>& src, int sw, int sh, int w, int h) {
  const auto xs = AxisTaps(sw, w);
  const auto ys = AxisTaps(sh, h);
  // The first pass narrows or widens each source row to w pixels, and the second combines those
  // rows vertically. The intermediate values stay as floats so that rounding happens only once,
  // when the result is packed.
  std::vector<float> rows(static_cast<size_t>(w) * sh * 3, 0.0f);
  for (int j = 0; j < sh; ++j) {
    const uint32_t* in = &src[static_cast<size_t>(j) * sw];
    float* out = &rows[static_cast<size_t>(j) * w * 3];
    for (int x = 0; x < w; ++x) {
      float r = 0, g = 0, b = 0;
      for (const Tap& t : xs[static_cast<size_t>(x)]) {
        const uint32_t v = in[t.index];
        r += t.weight * static_cast<float>((v >> 16) & 0xFF);
        g += t.weight * static_cast<float>((v >> 8) & 0xFF);
        b += t.weight * static_cast<float>(v & 0xFF);
      }
      out[x * 3] = r;
      out[x * 3 + 1] = g;
      out[x * 3 + 2] = b;
    }
  }
  std::vector<uint32_t> result(static_cast<size_t>(w) * h, 0);
  auto channel = [](float v) { return static_cast<uint32_t>(std::clamp(static_cast<int>(v + 0.5f), 0, 255)); };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float r = 0, g = 0, b = 0;
      for (const Tap& t : ys[static_cast<size_t>(y)]) {
        const float* p = &rows[(static_cast<size_t>(t.index) * w + x) * 3];
        r += t.weight * p[0];
        g += t.weight * p[1];
        b += t.weight * p[2];
      }
      result[static_cast<size_t>(y) * w + x] = (channel(r) << 16) | (channel(g) << 8) | channel(b);
    }
  }
  return result;
}

// Core of BitBlt, StretchBlt and PatBlt. Coordinates are logical.
BOOL Blit(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop, HBRUSH brush) {
  // An empty destination succeeds without drawing, provided that there is a DC. Negative sizes are
  // not mirrored here; PatBlt turns them round before calling.
  if (!dest || w <= 0 || h <= 0) return dest ? TRUE : FALSE;
  const bool useSrc = RopUsesSource(rop);
  if (useSrc && (!src || sw <= 0 || sh <= 0)) return FALSE;
  PixelView dv(dest);
  if (!dv.data) return FALSE;
  const uint32_t index = (rop >> 16) & 0xFF;
  const POINT d = dest->ToSurface(x, y);

  cairo_region_t* clip = dest->EffectiveClip();
  const cairo_rectangle_int_t area{d.x, d.y, w, h};
  // Cutting the clip to the destination area makes every rectangle used below lie both on the
  // surface and within the w by h block. The raw reads and writes of dv depend on this.
  cairo_region_intersect_rectangle(clip, &area);
  const int n = cairo_region_num_rectangles(clip);
  cairo_rectangle_int_t extents;
  cairo_region_get_extents(clip, &extents);
  bool stretch = useSrc && (sw != w || sh != h);

  // Source pixels are read before anything is written, so a blit within one surface is safe. A
  // blit of the same size reads only the part the clip lets through (a control repainting its
  // parent's background under itself reads the control's rectangle, not the whole page); a
  // stretch reads the whole source rectangle. srcCopy holds (cx, cy, cw, ch) of the source
  // rectangle.
  std::vector<uint32_t> srcCopy;
  int cx = 0, cy = 0, cw = sw, ch = sh;
  bool monoSource = false;
  if (useSrc && n > 0) {
    if (!stretch) {
      // If the block starts at 10 and the clip lets through 30 to 50, cx is 20 and cw is 20, so
      // only 20 columns are fetched, starting at sx + 20. Later steps subtract cx and cy again to
      // index srcCopy.
      cx = extents.x - d.x;
      cy = extents.y - d.y;
      cw = extents.width;
      ch = extents.height;
    }
    PixelView sv(src);
    if (!sv.data) {
      cairo_region_destroy(clip);
      return FALSE;
    }
    monoSource = sv.monochrome;
    const POINT s = src->ToSurface(sx + cx, sy + cy);
    // The copy starts out black, and positions beyond the edges of the source are skipped, so
    // these parts of the block take part in the operation as zeros.
    srcCopy.assign(static_cast<size_t>(cw) * ch, 0);
    // Colour pixels going to a monochrome surface are compared with the source DC's background
    // colour, whereas monochrome pixels going to colour use the destination's text and background
    // colours.
    const uint32_t srcBk = ColourToPixel(src->state.bkColour);
    const uint32_t fore = ColourToPixel(dest->state.textColour);
    const uint32_t back = ColourToPixel(dest->state.bkColour);
    for (int j = 0; j < ch; ++j) {
      const int yy = s.y + j;
      if (yy < 0 || yy >= sv.height) continue;
      if (!sv.monochrome && !dv.monochrome) {
        // Colour to colour: the row's pixels inside the source, as they are.
        const int i0 = std::max(0, -s.x), i1 = std::min(cw, sv.width - s.x);
        const uint32_t* in = &sv.At(0, yy);
        uint32_t* out = &srcCopy[static_cast<size_t>(j) * cw];
        for (int i = i0; i < i1; ++i) out[i] = in[s.x + i] & 0xFFFFFF;
        continue;
      }
      for (int i = 0; i < cw; ++i) {
        const int xx = s.x + i;
        if (xx < 0 || xx >= sv.width) continue;
        uint32_t v = sv.At(xx, yy) & 0xFFFFFF;
        if (sv.monochrome && !dv.monochrome) {
          v = v ? back : fore;  // 0 bits take the text colour, 1 bits the background colour
        } else if (!sv.monochrome && dv.monochrome) {
          v = v == srcBk ? 0xFFFFFF : 0;  // the background colour becomes white
        }
        srcCopy[static_cast<size_t>(j) * cw + i] = v;
      }
    }
  }
  const PatternSource pattern = MakePattern(dest, brush ? brush : dest->state.brush);

  if (stretch && dest->state.stretchMode == HALFTONE && !monoSource && !dv.monochrome && n > 0) {
    // The resampled copy already has the size of the destination, and cx and cy are still 0 after
    // a stretch read. Clearing stretch therefore lets the same-size paths below use it directly.
    srcCopy = Resample(srcCopy, sw, sh, w, h);
    cw = sw = w;
    ch = sh = h;
    stretch = false;
  }
  // The two operations nearly every paint is made of, without the general pixel operation: a
  // colour copy of the same size and a solid fill.
  const bool plainCopy = index == 0xCC && useSrc && !stretch && !monoSource && !dv.monochrome;
  // A monochrome destination takes neither shortcut, because its results must first be reduced to
  // black or white.
  const bool plainFill = index == 0xF0 && pattern.solid && !dv.monochrome;
  for (int k = 0; k < n; ++k) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(clip, k, &r);
    if (plainCopy) {
      for (int py = r.y; py < r.y + r.height; ++py) {
        const uint32_t* in =
            &srcCopy[static_cast<size_t>(py - d.y - cy) * cw + static_cast<size_t>(r.x - d.x - cx)];
        std::memcpy(&dv.At(r.x, py), in, static_cast<size_t>(r.width) * sizeof(uint32_t));
      }
      continue;
    }
    if (plainFill) {
      const uint32_t colour = pattern.colour & 0xFFFFFF;
      for (int py = r.y; py < r.y + r.height; ++py) std::fill_n(&dv.At(r.x, py), r.width, colour);
      continue;
    }
    for (int py = r.y; py < r.y + r.height; ++py) {
      uint32_t* row = &dv.At(0, py);
      // Without HALFTONE each position picks one source row by integer division: for sh = 3 and h
      // = 6, rows 0 to 5 take source rows 0, 0, 1, 1, 2, 2. The product is computed in 64 bits so
      // that large sizes cannot overflow.
      const int j = stretch ? static_cast<int>((static_cast<int64_t>(py - d.y) * sh) / h) : py - d.y - cy;
      for (int px = r.x; px < r.x + r.width; ++px) {
        uint32_t s = 0;
        if (useSrc) {
          const int i = stretch ? static_cast<int>((static_cast<int64_t>(px - d.x) * sw) / w) : px - d.x - cx;
          s = srcCopy[static_cast<size_t>(j) * cw + i];
        }
        uint32_t v = Rop3(index, pattern.At(px, py), s, row[px]) & 0xFFFFFF;
        // Monochrome pixels are stored as all ones or all zeros, so the lowest bit is enough to
        // decide, and writing the full value back keeps that rule for the next operation.
        if (dv.monochrome) v = (v & 1) ? 0xFFFFFF : 0;
        row[px] = v;
      }
    }
  }
  cairo_region_destroy(clip);
  cairo_surface_mark_dirty(dest->Surface());
  return TRUE;
}

}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  return Blit(dest, x, y, width, height, src, srcX, srcY, width, height, rop, nullptr);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
  // HALFTONE averages the source area under each pixel when shrinking and interpolates between
  // pixels when growing; every other mode picks the nearest source pixel.
  return Blit(dest, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight, rop, nullptr);
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  // A negative size extends to the left or upwards from the given point: x = 10 with width -4
  // becomes x = 6 with width 4, covering columns 6 to 9.
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  // There is no source DC here, so operations that need one are refused, not run with a made-up
  // source.
  if (RopUsesSource(rop)) return FALSE;
  return Blit(hdc, x, y, width, height, nullptr, 0, 0, 0, 0, rop, nullptr);
}

// ---------------------------------------------------------------- primitives

int FillRect(HDC hdc, const RECT* r, HBRUSH brush) {
  if (!hdc || !r) return 0;
  // Resolving comes first because the argument may be a small number and not an object, and the
  // next test reads a field of it. A null-style brush counts as success and paints nothing; a
  // missing brush is a failure.
  brush = ResolveBrush(brush);
  if (!brush) return 0;
  if (brush->null) return 1;
  return Blit(hdc, r->left, r->top, r->right - r->left, r->bottom - r->top, nullptr, 0, 0, 0, 0, PATCOPY, brush);
}

BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush) {
  if (!hdc || !rgn) return FALSE;
  const int n = cairo_region_num_rectangles(rgn->region);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(rgn->region, i, &r);
    RECT rr = RectFromCairo(r);
    // FillRect expects logical coordinates and the region is in device units, so the window origin
    // added here cancels the one removed during drawing.
    OffsetRect(&rr, hdc->state.windowOrg.x, hdc->state.windowOrg.y);  // region in device units
    FillRect(hdc, &rr, brush);
  }
  return TRUE;
}

int FrameRect(HDC hdc, const RECT* r, HBRUSH brush) {
  if (!hdc || !r || IsRectEmpty(r)) return 0;
  // Each edge is one pixel thick and lies inside the rectangle, since right and bottom are
  // exclusive. The corners are painted twice, which does no harm because a plain fill gives the
  // same pixels both times.
  const RECT edges[4] = {{r->left, r->top, r->right, r->top + 1},
                         {r->left, r->bottom - 1, r->right, r->bottom},
                         {r->left, r->top, r->left + 1, r->bottom},
                         {r->right - 1, r->top, r->right, r->bottom}};
  for (const RECT& e : edges) FillRect(hdc, &e, brush);
  return 1;
}

BOOL InvertRect(HDC hdc, const RECT* r) {
  if (!r) return FALSE;
  // Inverting is its own reverse: a second call with the same rectangle and clip restores the
  // pixels.
  return PatBlt(hdc, r->left, r->top, r->right - r->left, r->bottom - r->top, DSTINVERT);
}

namespace {

void FillSolid(HDC hdc, const RECT& r, COLORREF c) {
  // A temporary brush is passed straight to Blit and never selected, so the DC's brush and the use
  // counts are left alone.
  BrushObject b;
  b.colour = c;
  Blit(hdc, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, 0, 0, 0, 0, PATCOPY, &b);
}

bool PenVisible(HDC hdc) { return hdc->state.pen && hdc->state.pen->style != PS_NULL; }

// A one-pixel line from (x0, y0) to (x1, y1) without its last point, as GDI draws it.
void PixelLine(HDC hdc, int x0, int y0, int x1, int y1) {
  // The pen is read without a test, so callers check PenVisible first, as LineTo does.
  const HPEN pen = hdc->state.pen;
  PixelView v(hdc);
  if (!v.data) return;
  cairo_region_t* clip = hdc->EffectiveClip();
  const uint32_t colour = ColourToPixel(pen->colour);
  const int dx = std::abs(x1 - x0);
  const int dy = -std::abs(y1 - y0);
  const int stepX = x0 < x1 ? 1 : -1;
  const int stepY = y0 < y1 ? 1 : -1;
  // An integer error term decides when to step in x, y or both. From (0, 0) to (3, 1) dx is 3, dy
  // is -1 and err starts at 2; the pixels set are (0, 0), (1, 0) and (2, 1), and the loop ends on
  // reaching (3, 1). Equal end points draw nothing.
  int err = dx + dy;
  int x = x0;
  int y = y0;
  int count = 0;
  while (x != x1 || y != y1) {
    // A dotted pen sets every second pixel, counted from the start of each line, including clipped
    // ones, so clipping does not shift the dots. Other visible styles are drawn solid here.
    const bool on = pen->style != PS_DOT || (count % 2) == 0;
    if (on) {
      const POINT p = hdc->ToSurface(x, y);
      if (cairo_region_contains_point(clip, p.x, p.y)) v.At(p.x, p.y) = colour;
    }
    ++count;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += stepX;
    }
    if (e2 <= dx) {
      err += dx;
      y += stepY;
    }
  }
  cairo_region_destroy(clip);
  cairo_surface_mark_dirty(hdc->Surface());
}

void CairoLine(HDC hdc, int x0, int y0, int x1, int y1) {
  cairo_t* cr = hdc->CreateCairo();
  SetSourceColour(cr, hdc->state.pen->colour);
  cairo_set_line_width(cr, hdc->state.pen->width);
  // Whole coordinates in cairo fall between pixels, so half a pixel is added to run the stroke
  // through pixel centres.
  cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
  cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
  cairo_stroke(cr);
  cairo_destroy(cr);
}

}  // namespace

BOOL MoveToEx(HDC hdc, int x, int y, POINT* old) {
  if (!hdc) return FALSE;
  if (old) *old = hdc->state.current;
  hdc->state.current = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  if (!hdc) return FALSE;
  if (PenVisible(hdc)) {
    const POINT from = hdc->state.current;
    if (hdc->state.pen->width <= 1) {
      PixelLine(hdc, from.x, from.y, x, y);
    } else {
      CairoLine(hdc, from.x, from.y, x, y);
    }
  }
  // The current position moves even when the pen is invisible, so the next line starts in the
  // right place.
  hdc->state.current = POINT{x, y};
  return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
  if (!hdc || !points || count < 2) return FALSE;
  // LineTo moves the current position, so it is put back afterwards. As each line omits its last
  // point, a joint is drawn once, by the segment that starts there, and the final point of the
  // chain stays unset.
  const POINT saved = hdc->state.current;
  MoveToEx(hdc, points[0].x, points[0].y, nullptr);
  for (int i = 1; i < count; ++i) LineTo(hdc, points[i].x, points[i].y);
  hdc->state.current = saved;
  return TRUE;
}

BOOL Polygon(HDC hdc, const POINT* points, int count) {
  if (!hdc || !points || count < 2) return FALSE;
  HBRUSH brush = ResolveBrush(hdc->state.brush);
  if (brush && !brush->null && !brush->pattern) {
    cairo_t* cr = hdc->CreateCairo();
    SetSourceColour(cr, brush->colour);
    cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
    for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
  }
  // The outline is drawn after the fill so that it stays on top. The closing line then runs from
  // the last point to the first; it sets the last point, which Polyline left out, and stops short
  // of the first, which is already drawn.
  Polyline(hdc, points, count);
  if (PenVisible(hdc)) {
    const POINT saved = hdc->state.current;
    MoveToEx(hdc, points[count - 1].x, points[count - 1].y, nullptr);
    LineTo(hdc, points[0].x, points[0].y);
    hdc->state.current = saved;
  }
  return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  if (!hdc) return FALSE;
  HBRUSH brush = ResolveBrush(hdc->state.brush);
  // An invisible pen has width 0, so the fill then covers the full rectangle and no border is
  // painted.
  const int pw = PenVisible(hdc) ? hdc->state.pen->width : 0;
  if (brush && !brush->null) {
    const RECT inner{left + pw, top + pw, right - pw, bottom - pw};
    if (!IsRectEmpty(&inner)) FillRect(hdc, &inner, brush);
  }
  if (pw > 0) {
    const COLORREF c = hdc->state.pen->colour;
    // The border lies inside the given rectangle and its four strips do not overlap. For 0, 0, 10,
    // 10 with a pen of 2, the top covers rows 0 and 1, the bottom rows 8 and 9, the sides rows 2
    // to 7, and the brush fills 2, 2 to 8, 8.
    FillSolid(hdc, RECT{left, top, right, top + pw}, c);
    FillSolid(hdc, RECT{left, bottom - pw, right, bottom}, c);
    FillSolid(hdc, RECT{left, top + pw, left + pw, bottom - pw}, c);
    FillSolid(hdc, RECT{right - pw, top + pw, right, bottom - pw}, c);
  }
  return TRUE;
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  if (!hdc || right <= left || bottom <= top) return FALSE;
  cairo_t* cr = hdc->CreateCairo();
  // One is subtracted so that the path runs through the centres of the outermost pixels: from 0 to
  // 10 the width is 9, the centre 5 and the radius 4.5, reaching from 0.5 to 9.5.
  const double w = right - left - 1;
  const double h = bottom - top - 1;
  cairo_save(cr);
  cairo_translate(cr, left + 0.5 + w / 2, top + 0.5 + h / 2);
  // The lower limit avoids a zero scale for a shape one pixel wide or high, which cairo would
  // treat as an invalid matrix. The restore after the arc keeps the path but drops the scaling, so
  // the pen width is not stretched along with the ellipse.
  cairo_scale(cr, std::max(w, 0.5) / 2, std::max(h, 0.5) / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * 3.14159265358979323846);
  cairo_restore(cr);
  HBRUSH brush = ResolveBrush(hdc->state.brush);
  if (brush && !brush->null && !brush->pattern) {
    SetSourceColour(cr, brush->colour);
    cairo_fill_preserve(cr);
  }
  if (PenVisible(hdc)) {
    SetSourceColour(cr, hdc->state.pen->colour);
    cairo_set_line_width(cr, hdc->state.pen->width);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  return TRUE;
}

BOOL DrawFocusRect(HDC hdc, const RECT* r) {
  if (!hdc || !r || IsRectEmpty(r)) return FALSE;
  PixelView v(hdc);
  if (!v.data) return FALSE;
  cairo_region_t* clip = hdc->EffectiveClip();
  // Every other pixel of the outline is inverted, so drawing it twice removes it.
  auto flip = [&](int x, int y) {
    // The choice depends only on the logical position, so a second call with the same rectangle
    // and origin hits the same pixels and undoes the first.
    if (((x + y) & 1) != 0) return;
    const POINT p = hdc->ToSurface(x, y);
    if (cairo_region_contains_point(clip, p.x, p.y)) v.At(p.x, p.y) ^= 0xFFFFFF;
  };
  for (int x = r->left; x < r->right; ++x) {
    flip(x, r->top);
    // When the rectangle is one pixel high, its top and bottom rows coincide; flipping both would
    // cancel out and leave nothing. The side loop takes the same care with a width of one and
    // starts below the top row so that corners are flipped once.
    if (r->bottom - 1 != r->top) flip(x, r->bottom - 1);
  }
  for (int y = r->top + 1; y < r->bottom - 1; ++y) {
    flip(r->left, y);
    if (r->right - 1 != r->left) flip(r->right - 1, y);
  }
  cairo_region_destroy(clip);
  cairo_surface_mark_dirty(hdc->Surface());
  return TRUE;
}

BOOL DrawEdge(HDC hdc, RECT* r, UINT edge, UINT flags) {
  if (!hdc || !r) return FALSE;
  const COLORREF light = RGB(227, 227, 227);
  const COLORREF highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  const COLORREF dark = RGB(105, 105, 105);
  RECT rr = *r;
  auto ring = [&](COLORREF topLeft, COLORREF bottomRight) {
    // The low four bits of flags choose the sides: 1 left, 2 top, 4 right, 8 bottom. Bottom and
    // right are painted last, so their colour wins at the two corners they share with the top and
    // left sides.
    if (flags & 0x2) FillSolid(hdc, RECT{rr.left, rr.top, rr.right, rr.top + 1}, topLeft);
    if (flags & 0x1) FillSolid(hdc, RECT{rr.left, rr.top, rr.left + 1, rr.bottom}, topLeft);
    if (flags & 0x8) FillSolid(hdc, RECT{rr.left, rr.bottom - 1, rr.right, rr.bottom}, bottomRight);
    if (flags & 0x4) FillSolid(hdc, RECT{rr.right - 1, rr.top, rr.right, rr.bottom}, bottomRight);
    // Each ring moves the working rectangle in by one pixel, so the inner ring fits inside the
    // outer one. If no outer ring is requested, the inner one is drawn at the rectangle's own
    // edge. The caller's rectangle is not changed.
    InflateRect(&rr, -1, -1);
  };
  if (edge & BDR_RAISEDOUTER) ring(light, dark);
  else if (edge & BDR_SUNKENOUTER) ring(shadow, highlight);
  if (edge & BDR_RAISEDINNER) ring(highlight, shadow);
  else if (edge & BDR_SUNKENINNER) ring(dark, light);
  return TRUE;
}

// ---------------------------------------------------------------- text

namespace {

// A missing DC still yields a usable font, which lets the measuring functions work without one.
FontObject* CurrentFont(HDC hdc) { return hdc && hdc->state.font ? hdc->state.font : DefaultGuiFont(); }

// Measuring and drawing both build their layout here, so a size obtained beforehand matches the
// text drawn later. The caller owns the layout and releases it with g_object_unref.
PangoLayout* MakeLayout(cairo_t* cr, const FontObject* font, const std::string& text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoContext* ctx = pango_layout_get_context(layout);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(ctx, options);
  pango_cairo_context_set_resolution(ctx, 96.0);
  cairo_font_options_destroy(options);
  // Changes made to the context do not reach an existing layout by themselves; this call makes it
  // drop what it computed under the old settings.
  pango_layout_context_changed(layout);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, font->family.c_str());
  // An absolute size is in device units, so the resolution set above does not scale it again.
  // Pango counts in 1/1024 of a unit, so 11 pixels are passed as 11264.
  pango_font_description_set_absolute_size(desc, font->pixelSize * PANGO_SCALE);
  pango_font_description_set_weight(desc, font->logFont.lfWeight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, font->logFont.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  if (font->logFont.lfUnderline || font->logFont.lfStrikeOut) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (font->logFont.lfUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (font->logFont.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    // The layout keeps its own reference to the list, so the one held here is released.
    pango_attr_list_unref(attrs);
  }
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  return layout;
}

// A cairo context for measuring only.
struct MeasureContext {
  // cr is initialised from surface, so surface has to be declared before it. The destructor
  // releases them in the opposite order, and layouts made from cr are released by their users
  // before that.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(surface);
  ~MeasureContext() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

SIZE LayoutSize(PangoLayout* layout) {
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  return SIZE{w, h};
}

int Baseline(PangoLayout* layout) { return pango_layout_get_baseline(layout) / PANGO_SCALE; }

// Removes the '&' prefixes ("&&" gives one '&').
std::u16string StripPrefixes(std::u16string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      // "&File" becomes "File" and "A&&B" becomes "A&B": the second '&' of a pair is skipped so
      // that it is not taken for a new prefix. A single '&' at the end is dropped.
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        out += u'&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

void FillBackground(cairo_t* cr, COLORREF c, double x, double y, double w, double h) {
  // This leaves the background colour as the current source, so callers set the text colour again
  // before showing the layout.
  SetSourceColour(cr, c);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

}  // namespace

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size) {
  if (!size) return FALSE;
  MeasureContext m;
  PangoLayout* layout = MakeLayout(m.cr, CurrentFont(hdc), WideToUtf8(TextView(text, count)));
  *size = LayoutSize(layout);
  g_object_unref(layout);
  return TRUE;
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm) {
  if (!tm) return FALSE;
  FontObject* font = CurrentFont(hdc);
  // Metrics are worked out once per font object and kept there, so every DC using that font shares
  // them.
  if (font->hasMetrics) {
    *tm = font->metrics;
    return TRUE;
  }
  MeasureContext m;
  PangoLayout* layout = MakeLayout(m.cr, CurrentFont(hdc), "x");
  PangoContext* ctx = pango_layout_get_context(layout);
  PangoFontMetrics* metrics = pango_context_get_metrics(ctx, pango_layout_get_font_description(layout), nullptr);
  // Adding half a unit before dividing rounds to the nearest pixel: an ascent of 10752 Pango units
  // is 10.5 pixels and becomes 11. The height is the sum of the rounded parts, so the three values
  // always agree.
  tm->tmAscent = (pango_font_metrics_get_ascent(metrics) + PANGO_SCALE / 2) / PANGO_SCALE;
  tm->tmDescent = (pango_font_metrics_get_descent(metrics) + PANGO_SCALE / 2) / PANGO_SCALE;
  tm->tmHeight = tm->tmAscent + tm->tmDescent;
  tm->tmAveCharWidth = (pango_font_metrics_get_approximate_char_width(metrics) + PANGO_SCALE / 2) / PANGO_SCALE;
  tm->tmMaxCharWidth = tm->tmAveCharWidth * 2;
  tm->tmInternalLeading = std::max<LONG>(0, tm->tmHeight - static_cast<LONG>(CurrentFont(hdc)->pixelSize + 0.5));
  tm->tmWeight = CurrentFont(hdc)->logFont.lfWeight;
  pango_font_metrics_unref(metrics);
  g_object_unref(layout);
  font->metrics = *tm;
  font->hasMetrics = true;
  return TRUE;
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* r, LPCWSTR text, UINT count, const int*) {
  if (!hdc || !hdc->Surface()) return FALSE;
  cairo_t* cr = hdc->CreateCairo();
  // With ETO_OPAQUE the whole rectangle is painted, whatever the background mode says. It is done
  // before the text, so the glyphs end up on top.
  if (r && (options & ETO_OPAQUE)) FillBackground(cr, hdc->state.bkColour, r->left, r->top, RectWidth(*r), RectHeight(*r));
  if (r && (options & ETO_CLIPPED)) {
    cairo_rectangle(cr, r->left, r->top, RectWidth(*r), RectHeight(*r));
    cairo_clip(cr);
  }
  // A count of all ones turns into -1 and makes TextView read up to the terminating zero.
  PangoLayout* layout = MakeLayout(cr, CurrentFont(hdc), WideToUtf8(TextView(text, static_cast<int>(count))));
  const SIZE size = LayoutSize(layout);
  const UINT align = hdc->state.textAlign;
  double left = x;
  double top = y;
  // The centre and baseline flags share bits with the right and bottom flags, so the full pattern
  // is compared first; testing the single bit first would treat centred text as right-aligned.
  // Halving in integers keeps the text on whole pixels: a width of 15 moves it by 7.
  if ((align & TA_CENTER) == TA_CENTER) {
    left -= size.cx / 2;
  } else if (align & TA_RIGHT) {
    left -= size.cx;
  }
  if ((align & TA_BASELINE) == TA_BASELINE) {
    top -= Baseline(layout);
  } else if (align & TA_BOTTOM) {
    top -= size.cy;
  }
  // In opaque mode only the box of the text itself is filled, at its aligned position. This is
  // skipped when ETO_OPAQUE was given.
  if (hdc->state.bkMode == OPAQUE && !(options & ETO_OPAQUE)) {
    FillBackground(cr, hdc->state.bkColour, left, top, size.cx, size.cy);
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  SetSourceColour(cr, hdc->state.textColour);
  cairo_move_to(cr, left, top);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(hdc->Surface());
  return TRUE;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
  // A negative count is turned into 0 here, so it draws no characters, unlike in DrawTextW, where
  // it means zero-terminated text.
  return ExtTextOutW(hdc, x, y, 0, nullptr, text, static_cast<UINT>(count < 0 ? 0 : count), nullptr);
}

int DrawTextW(HDC hdc, LPCWSTR text, int count, RECT* r, UINT format) {
  if (!hdc || !r) return 0;
  std::u16string s(TextView(text, count));
  if (!(format & DT_NOPREFIX)) s = StripPrefixes(s);
  // Each line break character becomes a space, so "\r\n" leaves two of them and the text stays on
  // one line.
  if (format & DT_SINGLELINE) {
    for (char16_t& c : s) {
      if (c == u'\r' || c == u'\n') c = u' ';
    }
  }
  const bool calc = (format & DT_CALCRECT) != 0;
  MeasureContext m;
  // Calculation only, or a DC without a surface, uses the measuring context. In the second case
  // the text is still laid out and its height returned, but the drawing goes to the throwaway
  // pixel.
  cairo_t* cr = calc || !hdc->Surface() ? m.cr : hdc->CreateCairo();
  PangoLayout* layout = MakeLayout(cr, CurrentFont(hdc), WideToUtf8(s));
  const int width = RectWidth(*r);
  if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) {
    // The width is held to at least 1 because Pango takes a negative width as "no limit", which
    // would switch wrapping off for a reversed rectangle.
    pango_layout_set_width(layout, std::max(width, 1) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    if (format & DT_CENTER) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    if (format & DT_RIGHT) pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
  } else if ((format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS)) && !calc) {
    pango_layout_set_width(layout, std::max(width, 1) * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  const SIZE size = LayoutSize(layout);
  if (calc) {
    // Wrapped text keeps the given width and only the bottom edge moves; otherwise the rectangle
    // is fitted to the text in both directions. Left and top stay as they were.
    if (!(format & DT_WORDBREAK)) r->right = r->left + size.cx;
    r->bottom = r->top + size.cy;
    g_object_unref(layout);
    return size.cy;
  }
  double left = r->left;
  double top = r->top;
  const bool wrapped = pango_layout_get_width(layout) > 0 && (format & DT_WORDBREAK);
  // Pango has already aligned the lines of wrapped text within the layout's width, so shifting the
  // whole layout as well would move them twice.
  if (!wrapped) {
    if (format & DT_CENTER) {
      // With a width of 100 and text of 41 the shift is 59 / 2 = 29. Text wider than the rectangle
      // gives a negative shift and starts to the left of it, where the clip below cuts it off
      // unless DT_NOCLIP is set.
      left += (width - size.cx) / 2;
    } else if (format & DT_RIGHT) {
      left += width - size.cx;
    }
  }
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) {
      top += (RectHeight(*r) - size.cy) / 2;
    } else if (format & DT_BOTTOM) {
      top += RectHeight(*r) - size.cy;
    }
  }
  // The clip is set before the background is painted, so both background and glyphs stay within
  // the rectangle.
  if (!(format & DT_NOCLIP)) {
    cairo_rectangle(cr, r->left, r->top, width, RectHeight(*r));
    cairo_clip(cr);
  }
  if (hdc->state.bkMode == OPAQUE) {
    FillBackground(cr, hdc->state.bkColour, left, top, wrapped ? width : size.cx, size.cy);
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  SetSourceColour(cr, hdc->state.textColour);
  cairo_move_to(cr, left, top);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  // Only a context made for this call is destroyed here; the measuring one belongs to m and is
  // released by its destructor. The layout is released before either.
  if (cr != m.cr) {
    cairo_destroy(cr);
    cairo_surface_mark_dirty(hdc->Surface());
  }
  return size.cy;
}

// Gives other code the same layout settings as the text functions above. A null font selects the
// default one, and the caller releases the returned layout.
PangoLayout* CreateTextLayout(cairo_t* cr, const FontObject* font, const std::string& utf8) {
  return MakeLayout(cr, font ? font : DefaultGuiFont(), utf8);
}
