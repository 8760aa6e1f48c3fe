// Internal representation of the drawing objects. Not for use outside the window layer.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "platform/window/Gdi.h"

struct GdiObject {
  explicit GdiObject(DWORD t) : type(t) {}
  virtual ~GdiObject() = default;
  DWORD type;
  bool stock = false;  // stock objects ignore DeleteObject
  int selectedIn = 0;  // number of DCs that hold the object selected
};

// A bitmap is a 32-bit cairo image surface (x8r8g8b8: bytes blue, green, red, unused). DIB sections
// with a positive height keep their rows bottom-up in memory, as the DIB format says; the surface
// then walks them with a negative stride. Monochrome bitmaps hold 0x000000 and 0xFFFFFF only.
struct BitmapObject : GdiObject {
  BitmapObject() : GdiObject(OBJ_BITMAP) {}
  ~BitmapObject() override;
  cairo_surface_t* surface = nullptr;
  unsigned char* memory = nullptr;  // owned pixel block (null when cairo owns it)
  int width = 0;
  int height = 0;
  bool monochrome = false;
  bool bottomUp = false;
  unsigned char* bits = nullptr;  // what CreateDIBSection hands out
  uint32_t* Row(int y) const;
  void Flush() const { cairo_surface_flush(surface); }
  void MarkDirty() const { cairo_surface_mark_dirty(surface); }
};

struct PenObject : GdiObject {
  PenObject() : GdiObject(OBJ_PEN) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF colour = 0;
};

struct BrushObject : GdiObject {
  BrushObject() : GdiObject(OBJ_BRUSH) {}
  ~BrushObject() override;
  bool null = false;
  COLORREF colour = 0;
  BitmapObject* pattern = nullptr;  // owned copy of the pattern bitmap (8 x 8)
};

struct FontObject : GdiObject {
  FontObject() : GdiObject(OBJ_FONT) {}
  LOGFONTW logFont;
  std::string family;
  double pixelSize = 11.0;  // em size in pixels
  // The font's metrics, measured once (a font never changes).
  bool hasMetrics = false;
  TEXTMETRICW metrics{};
};

struct RegionObject : GdiObject {
  RegionObject() : GdiObject(OBJ_REGION), region(cairo_region_create()) {}
  explicit RegionObject(cairo_region_t* r) : GdiObject(OBJ_REGION), region(r) {}
  ~RegionObject() override { cairo_region_destroy(region); }
  cairo_region_t* region;
};

struct WindowObject;

struct DcState {
  POINT windowOrg;
  POINT brushOrg;
  cairo_region_t* clip = nullptr;  // owned; null = no clip region
  HPEN pen = nullptr;
  HBRUSH brush = nullptr;
  HFONT font = nullptr;
  HBITMAP bitmap = nullptr;
  COLORREF textColour = 0;
  COLORREF bkColour = 0xFFFFFF;
  int bkMode = OPAQUE;
  int stretchMode = BLACKONWHITE;
  UINT textAlign = TA_LEFT | TA_TOP;
  POINT current;
};

struct DeviceContext {
  DeviceContext();
  ~DeviceContext();
  bool memory = false;
  HWND window = nullptr;            // the window of a window DC
  cairo_surface_t* target = nullptr;  // for window DCs: the top-level surface (referenced)
  POINT deviceOrigin;               // where the DC's device (0, 0) lies on the target surface
  cairo_region_t* systemClip = nullptr;  // owned; device coordinates; null = whole target
  DcState state;
  std::vector<DcState> saved;
  BitmapObject* defaultBitmap = nullptr;  // a memory DC's 1 x 1 monochrome bitmap

  cairo_surface_t* Surface() const;  // what drawing goes to
  int SurfaceWidth() const;
  int SurfaceHeight() const;
  // The clip in surface pixels: system clip, clip region and surface bounds. Caller destroys it.
  cairo_region_t* EffectiveClip() const;
  // A cairo context on the surface with device-to-surface translation, the window origin and the
  // effective clip applied. Caller destroys it.
  cairo_t* CreateCairo() const;
  POINT ToSurface(int x, int y) const {
    return POINT{x - state.windowOrg.x + deviceOrigin.x, y - state.windowOrg.y + deviceOrigin.y};
  }
};

// Window DCs: created by the window core with a surface, origin and system clip.
HDC CreateWindowDc(HWND window, cairo_surface_t* surface, POINT origin, cairo_region_t* systemClip);

// A Pango layout of the text in the font, on the cairo context (caller unrefs it); the font null
// means the default GUI font.
typedef struct _PangoLayout PangoLayout;
PangoLayout* CreateTextLayout(cairo_t* cr, const FontObject* font, const std::string& utf8);

// Pixel helpers shared by the back ends and tests.
cairo_region_t* RegionFromRect(const RECT& r);
RECT RectFromCairo(const cairo_rectangle_int_t& r);
