// Blended icons by pixel: the icon, then the overlay over it, each blended with the highlight
// colour a quarter (selected) or a half; transparent parts leave the background alone.
#include <gtest/gtest.h>

#include "KitTestSupport.h"
#include "controls/KitHelpers.h"
#include "platform/window/CommonControls.h"

using namespace kittest;

namespace {

// A 16 x 16 icon of one colour, shown where `shown` says.
template <typename Shown>
HICON SolidIcon(COLORREF colour, Shown shown) {
  // One device context paints both bitmaps in turn. The colour bitmap is filled completely, so the
  // visible shape comes from the mask alone.
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP image = CreateCompatibleBitmap(nullptr, 16, 16);
  HBITMAP mask = CreateCompatibleBitmap(nullptr, 16, 16);
  HGDIOBJ old = SelectObject(mem, image);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) SetPixel(mem, x, y, colour);
  SelectObject(mem, mask);
  // In an icon mask black means opaque and white means transparent, so `shown` returning true
  // paints black.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) SetPixel(mem, x, y, shown(x, y) ? RGB(0, 0, 0) : RGB(255, 255, 255));
  // A bitmap still selected into a device context can be neither used freely elsewhere nor
  // deleted, so the old one goes back before the icon is built.
  SelectObject(mem, old);
  DeleteDC(mem);
  ICONINFO info;
  info.hbmColor = image;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect makes its own copies of both bitmaps, so these two still belong to this
  // function and are freed whether or not the icon was made.
  DeleteObject(image);
  DeleteObject(mask);
  return icon;
}

// The two weights add up to 256, so a channel cannot leave 0 to 255, and the shift rounds down.
// With amount 64, a channel of 40 and a tint of 215 give (40 * 192 + 215 * 64) >> 8 = 83.
COLORREF Blend(COLORREF c, COLORREF tint, int amount) {
  auto mix = [&](int a, int b) { return static_cast<BYTE>((a * (256 - amount) + b * amount) >> 8); };
  return RGB(mix(GetRValue(c), GetRValue(tint)), mix(GetGValue(c), GetGValue(tint)), mix(GetBValue(c), GetBValue(tint)));
}

class Canvas {
 public:
  Canvas() : dc_(CreateCompatibleDC(nullptr)), bitmap_(CreateCompatibleBitmap(nullptr, 64, 40)) {
    old_ = SelectObject(dc_, bitmap_);
    Clear();
  }
  ~Canvas() {
    // The original bitmap is selected back first, because GDI does not delete a bitmap that is
    // still selected.
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  void Clear() {
    HBRUSH b = CreateSolidBrush(kGround);
    const RECT all{0, 0, 64, 40};
    FillRect(dc_, &all, b);
    DeleteObject(b);
  }
  HDC dc() const { return dc_; }
  COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }
  static constexpr COLORREF kGround = RGB(40, 44, 52);

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

class BlendedIcons : public KitTest {};

TEST_F(BlendedIcons, IconThenOverlayBlendedByTheSelection) {
  const COLORREF red = RGB(220, 40, 30);
  const COLORREF blue = RGB(30, 90, 230);
  HICON icon = SolidIcon(red, [](int x, int) { return x < 8; });        // left half
  HICON overlay = SolidIcon(blue, [](int, int y) { return y >= 10; });  // bottom stripe
  ASSERT_NE(icon, nullptr);
  ASSERT_NE(overlay, nullptr);
  const COLORREF tint = GetSysColor(COLOR_HIGHLIGHT);
  Canvas canvas;
  for (const bool selected : {true, false}) {
    const int amount = selected ? 64 : 128;
    canvas.Clear();
    DrawBlendedIcons(16, overlay, canvas.dc(), POINT{4, 6}, selected, icon);
    EXPECT_EQ(canvas.At(4 + 2, 6 + 2), Blend(red, tint, amount)) << selected;    // the icon alone
    EXPECT_EQ(canvas.At(4 + 12, 6 + 2), Canvas::kGround) << selected;            // neither
    // Both icons are opaque here. The expected colour holds no red, so the overlay replaces the
    // icon's pixel instead of mixing with it.
    EXPECT_EQ(canvas.At(4 + 2, 6 + 12), Blend(blue, tint, amount)) << selected;  // overlay over the icon
    EXPECT_EQ(canvas.At(4 + 12, 6 + 12), Blend(blue, tint, amount)) << selected;
    EXPECT_EQ(canvas.At(3, 6), Canvas::kGround) << selected;                     // outside
    // The first column past the 16 pixel width, in a row where the overlay is opaque, so an image
    // drawn too wide would show.
    EXPECT_EQ(canvas.At(4 + 16, 6 + 12), Canvas::kGround) << selected;
  }
  // Without an overlay only the icon; without an icon only the overlay; neither draws nothing.
  canvas.Clear();
  DrawBlendedIcons(16, nullptr, canvas.dc(), POINT{4, 6}, false, icon);
  EXPECT_EQ(canvas.At(4 + 2, 6 + 12), Blend(red, tint, 128));
  canvas.Clear();
  DrawBlendedIcons(16, overlay, canvas.dc(), POINT{4, 6}, false, nullptr);
  EXPECT_EQ(canvas.At(4 + 2, 6 + 2), Canvas::kGround);
  EXPECT_EQ(canvas.At(4 + 2, 6 + 12), Blend(blue, tint, 128));
  canvas.Clear();
  DrawBlendedIcons(16, nullptr, canvas.dc(), POINT{4, 6}, false, nullptr);
  // Both calls draw on the same cleared canvas, and the pixel checked next is opaque in both
  // icons, so a mark left by either call would be seen.
  DrawBlendedIcons(0, overlay, canvas.dc(), POINT{4, 6}, false, icon);
  EXPECT_EQ(canvas.At(4 + 2, 6 + 12), Canvas::kGround);
  // Success here shows that the drawing calls left both icons to the caller.
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_TRUE(DestroyIcon(overlay));
  EXPECT_FALSE(DestroyIcon(icon));
}

TEST_F(BlendedIcons, StockIconsKeepTheirShape) {
  HICON stock = LoadIconW(nullptr, IDI_ERROR);
  Canvas direct;
  DrawIconEx(direct.dc(), 0, 0, stock, 32, 32, 0, nullptr, DI_NORMAL);
  Canvas blended;
  DrawBlendedIcons(32, nullptr, blended.dc(), POINT{0, 0}, true, stock);
  int drawn = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const bool there = direct.At(x, y) != Canvas::kGround;
      drawn += there;
      ASSERT_EQ(blended.At(x, y) != Canvas::kGround, there) << x << "," << y;
    }
  }
  // Two empty canvases would also agree pixel by pixel, so this makes sure that about half of the
  // 1024 pixels were really drawn.
  EXPECT_GT(drawn, 500);
  EXPECT_EQ(blended.At(16, 16), Blend(GetPixel(direct.dc(), 16, 16), GetSysColor(COLOR_HIGHLIGHT), 64));
}

}  // namespace
