// Anti-aliased and translucent drawing in the manner of GDI+: graphics on a device context, pens
// and brushes with alpha, dotted pens, clipping by region, lines and text. Drawn with cairo.
// Pixel centres lie on integer coordinates, so a one-pixel line at y = 3 fills the row 3.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window/Gdi.h"

// Declared here so that users of this header need not include cairo. It repeats cairo's own
// typedef, which C++ allows when both are included.
typedef struct _cairo cairo_t;

namespace Gdiplus {

using REAL = float;
using ARGB = uint32_t;

enum Status { Ok = 0, GenericError = 1, InvalidParameter = 2, OutOfMemory = 3, NotImplemented = 6 };
enum DashStyle { DashStyleSolid = 0, DashStyleDash = 1, DashStyleDot = 2, DashStyleDashDot = 3 };
// SmoothingModeHighQuality and SmoothingModeAntiAlias turn smoothing on; the others draw hard
// edges.
enum SmoothingMode {
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4
};
// How SetClip joins a new region to the current clip. Exclude takes the new region away from it.
enum CombineMode {
  CombineModeReplace = 0,
  CombineModeIntersect = 1,
  CombineModeUnion = 2,
  CombineModeXor = 3,
  CombineModeExclude = 4
};
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5
};
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
// Bits that may be combined: no wrapping and no clipping together are 0x5000.
enum StringFormatFlags { StringFormatFlagsNoWrap = 0x00001000, StringFormatFlagsNoClip = 0x00004000 };
// Bits as well: bold italic is 3.
enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2 };
enum Unit { UnitPixel = 2, UnitPoint = 3 };

// A colour packed into 32 bits with alpha on top: alpha 128 with full red is 0x80FF0000. The
// channels are not premultiplied by alpha.
class Color {
 public:
  Color() = default;
  explicit Color(ARGB argb) : value_(argb) {}
  Color(BYTE r, BYTE g, BYTE b) : value_(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : value_(MakeARGB(a, r, g, b)) {}
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    // The casts come before the shifts because a BYTE would otherwise be promoted to int, and an
    // alpha of 128 or more would be shifted into the sign bit.
    return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) | (static_cast<ARGB>(g) << 8) | b;
  }
  BYTE GetA() const { return static_cast<BYTE>(value_ >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(value_ >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(value_ >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(value_); }
  ARGB GetValue() const { return value_; }

 private:
  // Opaque black until set.
  ARGB value_ = 0xFF000000;
};

struct Point {
  INT X = 0;
  INT Y = 0;
};
struct PointF {
  REAL X = 0;
  REAL Y = 0;
};
struct Rect {
  INT X = 0;
  INT Y = 0;
  INT Width = 0;
  INT Height = 0;
};
// As a text box, a Width of 0 means no wrapping, and a Width or Height of 0 means no clipping and
// no alignment in that direction.
struct RectF {
  REAL X = 0;
  REAL Y = 0;
  REAL Width = 0;
  REAL Height = 0;
};

// The virtual destructor lets a brush be deleted through this base, and makes the type
// polymorphic, which the dynamic_cast in the drawing code needs.
class Brush {
 public:
  virtual ~Brush() = default;
  Status GetLastStatus() const { return Ok; }
};

// The kind of brush that the fill and text methods accept; another subclass makes them return
// InvalidParameter.
class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& c) : colour_(c) {}
  const Color& GetColor() const { return colour_; }
  void SetColor(const Color& c) { colour_ = c; }

 private:
  Color colour_;
};

// A plain value: nothing is created in cairo until a drawing method reads it. The width is kept as
// given, and the minimum of one pixel is applied on drawing.
class Pen {
 public:
  explicit Pen(const Color& c, REAL width = 1.0f) : colour_(c), width_(width) {}
  Status SetDashStyle(DashStyle s) {
    dash_ = s;
    return Ok;
  }
  DashStyle GetDashStyle() const { return dash_; }
  const Color& GetColor() const { return colour_; }
  REAL GetWidth() const { return width_; }
  Status GetLastStatus() const { return Ok; }

 private:
  Color colour_;
  REAL width_;
  DashStyle dash_ = DashStyleSolid;
};

// Owns one font handle from construction to destruction. Copying is disabled because two copies
// would delete the same handle.
class Font {
 public:
  explicit Font(HDC hdc);             // the DC's selected font
  Font(HDC hdc, HFONT font);
  explicit Font(const LOGFONTW& lf);
  // The size is in points unless a unit is given, so 9 means 12 pixels.
  Font(const WCHAR* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  HFONT Handle() const { return font_; }
  // Constructors cannot return a status, so a font that could not be created shows up here as
  // GenericError.
  Status GetLastStatus() const { return font_ ? Ok : GenericError; }

 private:
  HFONT font_ = nullptr;
};

// Layout options for text. Passing no format at all is allowed and gives near alignment with
// wrapping and clipping to the box.
class StringFormat {
 public:
  explicit StringFormat(INT flags = 0) : flags_(flags) {}
  Status SetAlignment(StringAlignment a) {
    align_ = a;
    return Ok;
  }
  Status SetLineAlignment(StringAlignment a) {
    lineAlign_ = a;
    return Ok;
  }
  // Replaces all flags, so pass the ones to keep along with the new ones.
  Status SetFormatFlags(INT flags) {
    flags_ = flags;
    return Ok;
  }
  StringAlignment GetAlignment() const { return align_; }
  StringAlignment GetLineAlignment() const { return lineAlign_; }
  INT GetFormatFlags() const { return flags_; }

 private:
  INT flags_;
  StringAlignment align_ = StringAlignmentNear;
  StringAlignment lineAlign_ = StringAlignmentNear;
};

// Drawing state for one device context, which it uses but does not own, so the context must
// outlive it. Each drawing call opens a fresh cairo context and closes it again, so only the
// smoothing mode, the clip and the last error carry over between calls.
class Graphics {
 public:
  explicit Graphics(HDC hdc);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  // The caller owns the result and must delete it.
  static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }

  Status SetSmoothingMode(SmoothingMode mode);
  SmoothingMode GetSmoothingMode() const { return smoothing_; }
  Status SetTextRenderingHint(TextRenderingHint hint);
  Status SetClip(HRGN rgn, CombineMode mode = CombineModeReplace);
  Status SetClip(const Rect& r, CombineMode mode = CombineModeReplace);
  Status ResetClip();

  Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);
  Status DrawLines(const Pen* pen, const Point* points, INT count);
  Status DrawLines(const Pen* pen, const PointF* points, INT count);
  Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height);
  Status DrawRectangle(const Pen* pen, const Rect& r) { return DrawRectangle(pen, r.X, r.Y, r.Width, r.Height); }
  Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
  Status FillRectangle(const Brush* brush, const Rect& r) { return FillRectangle(brush, r.X, r.Y, r.Width, r.Height); }
  Status DrawEllipse(const Pen* pen, INT x, INT y, INT width, INT height);
  Status FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout, const StringFormat* format,
                    const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush);
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                       const StringFormat* format, RectF* bounds) const;
  // The latest recorded failure. Neither a later success nor reading it resets it to Ok, so it can
  // come from a much earlier call.
  Status GetLastStatus() const { return last_; }

 private:
  cairo_t* Begin() const;  // a cairo context under all clips, null without a surface
  // Hands the status back so that a failing method can record and return it in one statement.
  Status Record(Status s) {
    if (s != Ok) last_ = s;
    return s;
  }
  HDC hdc_;
  SmoothingMode smoothing_ = SmoothingModeDefault;
  HRGN clip_ = nullptr;  // logical coordinates; null = no clip of its own
  Status last_ = Ok;
};

}  // namespace Gdiplus
