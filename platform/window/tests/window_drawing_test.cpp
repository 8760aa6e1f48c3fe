// Drawing: blits and raster operations, regions and clipping, pens and brushes with alpha,
// anti-aliased lines and text, checked pixel by pixel and against golden images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "GoldenImage.h"
#include "platform/window/GdiPlus.h"

namespace {

// A memory DC over a top-down 32-bit DIB section.
struct Canvas {
  Canvas(int w, int h, COLORREF background = RGB(255, 255, 255)) {
    BITMAPINFO bi;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
    RECT r{0, 0, w, h};
    HBRUSH b = CreateSolidBrush(background);
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
  HBITMAP bitmap = nullptr;
  void* bits = nullptr;
  HDC dc = nullptr;
  HGDIOBJ old = nullptr;
};

// A 16 x 16 source with four coloured quadrants.
void PaintQuadrants(HDC dc, int x, int y, int size) {
  const COLORREF colours[4] = {RGB(220, 30, 30), RGB(30, 180, 30), RGB(30, 30, 220), RGB(230, 200, 20)};
  for (int i = 0; i < 4; ++i) {
    RECT r{x + (i % 2) * size / 2, y + (i / 2) * size / 2, x + (i % 2 + 1) * size / 2, y + (i / 2 + 1) * size / 2};
    HBRUSH b = CreateSolidBrush(colours[i]);
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
}

TEST(Blits, RasterOperationsCombinePatternSourceAndDestination) {
  struct Case {
    DWORD rop;
    COLORREF expected;  // source 0xF0F0F0-ish, destination, brush as below
  };
  const COLORREF src = RGB(0xF0, 0x0F, 0x33);
  const COLORREF dst = RGB(0xCC, 0xAA, 0x55);
  const COLORREF pat = RGB(0x0F, 0xFF, 0x00);
  const Case cases[] = {
      {SRCCOPY, src},
      {SRCAND, RGB(0xF0 & 0xCC, 0x0F & 0xAA, 0x33 & 0x55)},
      {SRCPAINT, RGB(0xF0 | 0xCC, 0x0F | 0xAA, 0x33 | 0x55)},
      {SRCINVERT, RGB(0xF0 ^ 0xCC, 0x0F ^ 0xAA, 0x33 ^ 0x55)},
      {NOTSRCCOPY, RGB(0x0F, 0xF0, 0xCC)},
      {DSTINVERT, RGB(0x33, 0x55, 0xAA)},
      {PATCOPY, pat},
      {PATINVERT, RGB(0x0F ^ 0xCC, 0xFF ^ 0xAA, 0x00 ^ 0x55)},
      {MERGECOPY, RGB(0xF0 & 0x0F, 0x0F & 0xFF, 0x33 & 0x00)},
      {BLACKNESS, RGB(0, 0, 0)},
      {WHITENESS, RGB(255, 255, 255)},
      // PSDPxax: ((D ^ P) & S) ^ P, bit by bit.
      {PSDPxax, RGB(((0xCC ^ 0x0F) & 0xF0) ^ 0x0F, ((0xAA ^ 0xFF) & 0x0F) ^ 0xFF, ((0x55 ^ 0x00) & 0x33) ^ 0x00)},
  };
  for (const Case& c : cases) {
    Canvas from(4, 4, src);
    Canvas to(4, 4, dst);
    HBRUSH brush = CreateSolidBrush(pat);
    HGDIOBJ old = SelectObject(to.dc, brush);
    EXPECT_TRUE(BitBlt(to.dc, 1, 1, 2, 2, from.dc, 0, 0, c.rop));
    SelectObject(to.dc, old);
    DeleteObject(brush);
    EXPECT_EQ(to.At(1, 1), c.expected) << std::hex << c.rop;
    EXPECT_EQ(to.At(2, 2), c.expected) << std::hex << c.rop;
    EXPECT_EQ(to.At(0, 0), dst) << "outside the blit " << std::hex << c.rop;
    EXPECT_EQ(to.At(3, 3), dst) << "outside the blit " << std::hex << c.rop;
  }
}

TEST(Blits, MonochromeMaskPaintsThePatternWhereBlackAndKeepsTheDestinationWhereWhite) {
  // A check mark drawn the way menus draw it: a monochrome mask, an 8 x 8 pattern brush, PSDPxax.
  const BYTE maskBits[8 * 2] = {0xFF, 0, 0xFD, 0, 0xF9, 0, 0x73, 0, 0x27, 0, 0x8F, 0, 0xDF, 0, 0xFF, 0};
  HBITMAP mask = CreateBitmap(8, 8, 1, 1, maskBits);
  HDC maskDc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldMask = SelectObject(maskDc, mask);
  const BYTE patternBits[8 * 2] = {0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0};
  HBITMAP patternBitmap = CreateBitmap(8, 8, 1, 1, patternBits);
  HBRUSH pattern = CreatePatternBrush(patternBitmap);
  Canvas to(8, 8, RGB(10, 100, 200));
  SetTextColor(to.dc, RGB(255, 0, 0));  // pattern 0 bits
  SetBkColor(to.dc, RGB(255, 255, 0));  // pattern 1 bits
  HGDIOBJ oldBrush = SelectObject(to.dc, pattern);
  // The monochrome source is expanded with the same colours: 0 bits text colour, 1 bits background.
  // For PSDPxax to keep the destination where the mask is white the colours must be white and black.
  SetTextColor(to.dc, RGB(0, 0, 0));
  SetBkColor(to.dc, RGB(255, 255, 255));
  ASSERT_TRUE(BitBlt(to.dc, 0, 0, 8, 8, maskDc, 0, 0, PSDPxax));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool maskSet = (maskBits[y * 2] >> (7 - x)) & 1;
      const bool patternSet = (patternBits[y * 2] >> (7 - x)) & 1;
      const COLORREF expected = maskSet ? RGB(10, 100, 200) : patternSet ? RGB(255, 255, 255) : RGB(0, 0, 0);
      EXPECT_EQ(to.At(x, y), expected) << x << "," << y;
    }
  }
  SelectObject(to.dc, oldBrush);
  DeleteObject(pattern);
  DeleteObject(patternBitmap);
  SelectObject(maskDc, oldMask);
  DeleteDC(maskDc);
  DeleteObject(mask);
}

TEST(Blits, BlitThroughAMaskRegionAndAStretchMatchTheGoldenImage) {
  Canvas source(16, 16);
  PaintQuadrants(source.dc, 0, 0, 16);
  Canvas to(64, 40, RGB(250, 250, 250));
  // A plus-shaped region from a rectangle list, as a mask region is built.
  struct {
    RGNDATAHEADER rdh;
    RECT rects[3];
  } data;
  data.rdh.nCount = 3;
  data.rects[0] = RECT{6, 2, 12, 6};
  data.rects[1] = RECT{2, 6, 16, 12};
  data.rects[2] = RECT{6, 12, 12, 16};
  HRGN rgn = ExtCreateRegion(nullptr, sizeof(data), reinterpret_cast<const RGNDATA*>(&data));
  ASSERT_NE(rgn, nullptr);
  OffsetRgn(rgn, 2, 2);
  SaveDC(to.dc);
  EXPECT_EQ(ExtSelectClipRgn(to.dc, rgn, RGN_AND), COMPLEXREGION);
  BitBlt(to.dc, 2, 2, 16, 16, source.dc, 0, 0, SRCCOPY);
  RestoreDC(to.dc, -1);
  DeleteObject(rgn);
  EXPECT_EQ(to.At(3, 3), RGB(250, 250, 250));  // cut away by the region
  EXPECT_EQ(to.At(9, 9), RGB(220, 30, 30));
  // Nearest-pixel stretch of the 16 x 16 source to 40 x 24: source x = dx * 16 / 40.
  SetStretchBltMode(to.dc, COLORONCOLOR);
  StretchBlt(to.dc, 22, 4, 40, 24, source.dc, 0, 0, 16, 16, SRCCOPY);
  EXPECT_EQ(to.At(22 + 19, 4), RGB(220, 30, 30));   // 19 * 16 / 40 = 7
  EXPECT_EQ(to.At(22 + 20, 4), RGB(30, 180, 30));   // 20 * 16 / 40 = 8
  EXPECT_EQ(to.At(22, 4 + 12), RGB(30, 30, 220));   // 12 * 16 / 24 = 8
  EXPECT_TRUE(golden::Matches(to.bitmap, "blit_mask_stretch.png"));
}

TEST(Blits, HalftoneStretchAveragesWhenShrinkingAndBlendsWhenGrowing) {
  // A one-pixel black and white checkerboard.
  Canvas source(8, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) SetPixel(source.dc, x, y, (x + y) % 2 ? RGB(255, 255, 255) : RGB(0, 0, 0));
  }
  Canvas to(40, 20, RGB(9, 9, 9));
  // Halved and quartered: every pixel is the mean grey; nearest-pixel keeps pure black or white.
  SetStretchBltMode(to.dc, HALFTONE);
  StretchBlt(to.dc, 0, 0, 4, 4, source.dc, 0, 0, 8, 8, SRCCOPY);
  StretchBlt(to.dc, 4, 0, 2, 2, source.dc, 0, 0, 8, 8, SRCCOPY);
  for (const POINT p : {POINT{0, 0}, POINT{3, 3}, POINT{1, 2}, POINT{4, 0}, POINT{5, 1}}) {
    EXPECT_EQ(to.At(p.x, p.y), RGB(128, 128, 128)) << p.x << "," << p.y;
  }
  SetStretchBltMode(to.dc, COLORONCOLOR);
  StretchBlt(to.dc, 8, 0, 4, 4, source.dc, 0, 0, 8, 8, SRCCOPY);
  EXPECT_EQ(to.At(8, 0), RGB(0, 0, 0));
  // A third (not a whole number of source pixels): still the mean within rounding.
  SetStretchBltMode(to.dc, HALFTONE);
  StretchBlt(to.dc, 12, 0, 3, 3, source.dc, 0, 0, 8, 8, SRCCOPY);
  for (int x = 12; x < 15; ++x) EXPECT_NEAR(GetRValue(to.At(x, 1)), 128, 16);
  // Grown from black | white to 16 wide: a smooth ramp from black to white, no steps of more
  // than a blend's share, left half dark, right half light.
  Canvas pair(2, 1);
  SetPixel(pair.dc, 0, 0, RGB(0, 0, 0));
  SetPixel(pair.dc, 1, 0, RGB(255, 255, 255));
  StretchBlt(to.dc, 0, 10, 16, 4, pair.dc, 0, 0, 2, 1, SRCCOPY);
  EXPECT_EQ(to.At(0, 10), RGB(0, 0, 0));
  EXPECT_EQ(to.At(15, 13), RGB(255, 255, 255));
  int previous = -1;
  for (int x = 0; x < 16; ++x) {
    const int v = GetRValue(to.At(x, 11));
    EXPECT_GE(v, previous);
    EXPECT_LE(v - std::max(previous, 0), 40);
    previous = v;
  }
  EXPECT_LT(GetRValue(to.At(7, 11)), 128);
  EXPECT_GT(GetRValue(to.At(8, 11)), 128);
  // The same size under HALFTONE copies exactly.
  StretchBlt(to.dc, 20, 0, 8, 8, source.dc, 0, 0, 8, 8, SRCCOPY);
  EXPECT_EQ(to.At(21, 0), RGB(255, 255, 255));
  EXPECT_EQ(to.At(22, 0), RGB(0, 0, 0));
}

TEST(Blits, DibSectionsWithPositiveHeightStoreTheBottomRowFirst) {
  BITMAPINFO bi;
  bi.bmiHeader.biWidth = 3;
  bi.bmiHeader.biHeight = 2;
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bits, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  SetPixel(dc, 0, 1, RGB(1, 2, 3));  // bottom row
  SetPixel(dc, 2, 0, RGB(4, 5, 6));  // top row
  const auto* px = static_cast<const uint32_t*>(bits);
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x010203u);      // blue, green, red bytes: 0x00RRGGBB
  EXPECT_EQ(px[3 + 2] & 0xFFFFFF, 0x040506u);  // the second row in memory is the top row
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(b);
}

TEST(Regions, CombineOffsetAndRoundTripThroughRectangleData) {
  HRGN a = CreateRectRgn(0, 0, 10, 10);
  HRGN b = CreateRectRgn(5, 5, 15, 15);
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  struct Case {
    int mode;
    int kind;
    POINT in;
    POINT out;
  };
  const Case cases[] = {{RGN_AND, SIMPLEREGION, {7, 7}, {2, 2}},
                        {RGN_OR, COMPLEXREGION, {12, 12}, {12, 2}},
                        {RGN_DIFF, COMPLEXREGION, {2, 2}, {7, 7}},
                        {RGN_XOR, COMPLEXREGION, {12, 12}, {7, 7}},
                        {RGN_COPY, SIMPLEREGION, {2, 2}, {12, 12}}};
  for (const Case& c : cases) {
    EXPECT_EQ(CombineRgn(r, a, b, c.mode), c.kind) << c.mode;
    EXPECT_TRUE(PtInRegion(r, c.in.x, c.in.y)) << c.mode;
    EXPECT_FALSE(PtInRegion(r, c.out.x, c.out.y)) << c.mode;
  }
  CombineRgn(r, a, b, RGN_XOR);
  const DWORD size = GetRegionData(r, 0, nullptr);
  std::vector<unsigned char> buffer(size);
  auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
  ASSERT_EQ(GetRegionData(r, size, data), size);
  HRGN copy = ExtCreateRegion(nullptr, size, data);
  EXPECT_TRUE(EqualRgn(copy, r));
  OffsetRgn(copy, 3, 0);
  EXPECT_FALSE(EqualRgn(copy, r));
  RECT box;
  EXPECT_EQ(GetRgnBox(copy, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 3);
  EXPECT_EQ(box.right, 18);
  // A truncated buffer is refused.
  EXPECT_EQ(ExtCreateRegion(nullptr, sizeof(RGNDATAHEADER), data), nullptr);
  for (HRGN h : {a, b, r, copy}) DeleteObject(h);
}

TEST(DeviceContexts, SavedStatesBringBackClipOriginAndObjects) {
  Canvas c(20, 20);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  const int level = SaveDC(c.dc);
  SetWindowOrgEx(c.dc, -5, -5, nullptr);  // logical (0, 0) is device (5, 5)
  IntersectClipRect(c.dc, 0, 0, 4, 4);
  HGDIOBJ oldBrush = SelectObject(c.dc, red);
  EXPECT_FALSE(DeleteObject(red));  // still selected
  PatBlt(c.dc, -5, -5, 20, 20, PATCOPY);
  RestoreDC(c.dc, level);
  EXPECT_EQ(GetCurrentObject(c.dc, OBJ_BRUSH), oldBrush);
  EXPECT_TRUE(DeleteObject(red));
  RECT clip;
  GetClipBox(c.dc, &clip);
  EXPECT_EQ(clip.right, 20);
  EXPECT_EQ(c.At(5, 5), RGB(255, 0, 0));
  EXPECT_EQ(c.At(8, 8), RGB(255, 0, 0));
  EXPECT_EQ(c.At(9, 9), RGB(255, 255, 255));  // clipped
  EXPECT_EQ(c.At(4, 4), RGB(255, 255, 255));
}

TEST(Overlays, AlphaVeilFocusFramesAndAntiAliasedLinesMatchTheGoldenImage) {
  Canvas c(60, 40, RGB(40, 90, 160));
  {
    Gdiplus::Graphics g(c.dc);
    // The grey veil of a disabled control, limited to a region.
    HRGN rgn = CreateRectRgn(2, 2, 26, 20);
    g.SetClip(rgn, Gdiplus::CombineModeReplace);
    DeleteObject(rgn);
    Gdiplus::SolidBrush veil(Gdiplus::Color((128u << 24) | 0xC0C0C0u));
    g.FillRectangle(&veil, 0, 0, 30, 30);
    g.ResetClip();
    // A focus frame: a half-black solid outline under a half-white dotted one.
    Gdiplus::Pen solid(Gdiplus::Color(0x80000000u));
    Gdiplus::Pen dotted(Gdiplus::Color(0x80FFFFFFu));
    dotted.SetDashStyle(Gdiplus::DashStyleDot);
    g.DrawRectangle(&solid, 32, 2, 25, 15);
    g.DrawRectangle(&dotted, 32, 2, 25, 15);
    // Anti-aliased polyline.
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::Pen line(Gdiplus::Color(255, 255, 230, 0), 1.5f);
    const Gdiplus::Point pts[] = {{2, 37}, {15, 24}, {30, 34}, {57, 22}};
    g.DrawLines(&line, pts, 4);
    EXPECT_EQ(g.GetLastStatus(), Gdiplus::Ok);
  }
  // GDI's dotted focus rectangle inverts every other pixel.
  RECT focus{34, 26, 50, 36};
  DrawFocusRect(c.dc, &focus);
  // Half of 0xC0 over the background, within rounding.
  const COLORREF v = c.At(10, 10);
  EXPECT_NEAR(GetRValue(v), (40 + 192) / 2, 1);
  EXPECT_NEAR(GetGValue(v), (90 + 192) / 2, 1);
  EXPECT_NEAR(GetBValue(v), (160 + 192) / 2, 1);
  EXPECT_EQ(c.At(27, 10), RGB(40, 90, 160));  // outside the veil's clip
  // The focus frame: the top-left corner is solid plus dotted, the next pixel solid only.
  EXPECT_NE(c.At(32, 2), c.At(33, 2));
  EXPECT_EQ(c.At(34, 26), RGB(255 - 40, 255 - 90, 255 - 160));
  EXPECT_EQ(c.At(35, 26), RGB(40, 90, 160));
  // A smooth line leaves partly covered pixels.
  bool partial = false;
  for (int y = 20; y < 40; ++y) {
    for (int x = 0; x < 60; ++x) {
      const COLORREF p = c.At(x, y);
      partial = partial || (GetGValue(p) > 90 && GetGValue(p) < 220 && GetBValue(p) < 150);
    }
  }
  EXPECT_TRUE(partial);
  EXPECT_TRUE(golden::Matches(c.bitmap, "overlays.png", 2, 4));
}

TEST(Text, DrawsWithMeasuredExtentsInDejaVu) {
  EXPECT_EQ(MapFontFace(u"MS Sans Serif"), "DejaVu Sans");
  EXPECT_EQ(MapFontFace(u"Tahoma"), "DejaVu Sans");
  EXPECT_EQ(MapFontFace(u"Courier New"), "DejaVu Sans Mono");
  EXPECT_EQ(MapFontFace(u"Arial Narrow"), "DejaVu Sans Condensed");
  Canvas c(120, 40);
  HFONT font = CreateFontW(-13, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma");
  HGDIOBJ old = SelectObject(c.dc, font);
  SIZE extent;
  ASSERT_TRUE(GetTextExtentPoint32W(c.dc, u"Cutoff 440 Hz", -1, &extent));
  EXPECT_GT(extent.cx, 70);
  EXPECT_LT(extent.cx, 115);
  EXPECT_GE(extent.cy, 13);
  EXPECT_LE(extent.cy, 20);
  SIZE longer;
  GetTextExtentPoint32W(c.dc, u"Cutoff 440 Hz!", -1, &longer);
  EXPECT_GT(longer.cx, extent.cx);
  RECT calc{4, 4, 4, 4};
  DrawTextW(c.dc, u"Cutoff 440 Hz", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(calc.right - calc.left, extent.cx);
  EXPECT_EQ(calc.bottom - calc.top, extent.cy);
  SetBkMode(c.dc, TRANSPARENT);
  SetTextColor(c.dc, RGB(0, 0, 0));
  RECT r{4, 4, 116, 36};
  DrawTextW(c.dc, u"Cutoff 440 Hz", -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  // All ink lies inside the measured box, centred in r.
  const int left = 4 + (112 - extent.cx) / 2;
  const int top = 4 + (32 - extent.cy) / 2;
  int ink = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 120; ++x) {
      if (c.At(x, y) == RGB(255, 255, 255)) continue;
      ++ink;
      EXPECT_TRUE(x >= left && x < left + extent.cx && y >= top && y < top + extent.cy) << x << "," << y;
    }
  }
  EXPECT_GT(ink, 100);
  // The ellipsis keeps a long text inside a narrow box.
  Canvas narrow(40, 20);
  SelectObject(narrow.dc, font);
  RECT nr{0, 0, 30, 20};
  DrawTextW(narrow.dc, u"A very long preset name", -1, &nr, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  for (int y = 0; y < 20; ++y) {
    for (int x = 30; x < 40; ++x) EXPECT_EQ(narrow.At(x, y), RGB(255, 255, 255));
  }
  SelectObject(narrow.dc, GetStockObject(DEFAULT_GUI_FONT));
  EXPECT_TRUE(golden::Matches(c.bitmap, "text.png", 24, 12));
  SelectObject(c.dc, old);
  DeleteObject(font);
}

}  // namespace
