// The bitmap cache, mask regions, blits, skin frames with their overlays, and the value model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "KitTestSupport.h"
#include "controls/DibControl.h"
#include "controls/KitSkinIds.h"
#include "controls/ValuedControl.h"

using namespace kittest;

namespace {

// A monochrome-style 32-bit bitmap: `inside(x, y)` pixels black, the rest white.
template <typename F>
HBITMAP MaskBitmap(int w, int h, F inside) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = inside(x, y) ? 0x000000 : 0xFFFFFF;
  return CreateBitmap(w, h, 1, 32, px.data());
}

TEST(BitmapToRegion, WhiteIsOutsideBlackInsideAndBatchesMatchOneRegion) {
  EXPECT_EQ(BitmapToRegion(nullptr, 0xFFFFFF, 0), nullptr);

  HBITMAP white = MaskBitmap(8, 6, [](int, int) { return false; });
  HRGN none = BitmapToRegion(white, 0xFFFFFF, 0);
  ASSERT_NE(none, nullptr);
  RECT box;
  EXPECT_EQ(GetRgnBox(none, &box), NULLREGION);

  HBITMAP black = MaskBitmap(8, 6, [](int, int) { return true; });
  HRGN full = BitmapToRegion(black, 0xFFFFFF, 0);
  HRGN expect = CreateRectRgn(0, 0, 8, 6);
  EXPECT_TRUE(EqualRgn(full, expect));

  // A checkerboard of 1-pixel runs: 90 x 90 gives 4050 runs, three batches.
  HBITMAP checks = MaskBitmap(90, 90, [](int x, int y) { return (x + y) % 2 == 0; });
  HRGN batched = BitmapToRegion(checks, 0xFFFFFF, 0);
  HRGN direct = CreateRectRgn(0, 0, 0, 0);
  for (int y = 0; y < 90; ++y)
    for (int x = y % 2; x < 90; x += 2) {
      HRGN one = CreateRectRgn(x, y, x + 1, y + 1);
      CombineRgn(direct, direct, one, RGN_OR);
      DeleteObject(one);
    }
  EXPECT_TRUE(EqualRgn(batched, direct));
  EXPECT_TRUE(PtInRegion(batched, 0, 0));
  EXPECT_FALSE(PtInRegion(batched, 1, 0));

  // Tolerance: pixels near the colour count as in range.
  std::vector<uint32_t> grey{0x808080, 0x848484, 0x909090};
  HBITMAP g = CreateBitmap(3, 1, 1, 32, grey.data());
  HRGN tol = BitmapToRegion(g, RGB(0x80, 0x80, 0x80), RGB(4, 4, 4));
  HRGN only = CreateRectRgn(2, 0, 3, 1);
  EXPECT_TRUE(EqualRgn(tol, only));
  for (HGDIOBJ o : {(HGDIOBJ)white, (HGDIOBJ)none, (HGDIOBJ)black, (HGDIOBJ)full, (HGDIOBJ)expect, (HGDIOBJ)checks,
                    (HGDIOBJ)batched, (HGDIOBJ)direct, (HGDIOBJ)g, (HGDIOBJ)tol, (HGDIOBJ)only})
    DeleteObject(o);
}

class DibCacheTest : public KitTest {};

TEST_F(DibCacheTest, SharesRecordsPerPairAndLivesWhileReferenced) {
  ASSERT_EQ(CDibCache::Instance(), nullptr);
  DibBitmap* a = CDibCache::Acquire(kitskin::kToggle, kitskin::kButtonMask, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->bitmap, nullptr);
  EXPECT_EQ(a->width, 3 * kitskin::kButtonWidth);
  EXPECT_EQ(a->height, 3 * kitskin::kButtonHeight);
  EXPECT_NE(a->region, nullptr);
  // The same pair with other flags: the first record, unchanged.
  EXPECT_EQ(CDibCache::Acquire(kitskin::kToggle, kitskin::kButtonMask, LR_LOADMAP3DCOLORS), a);
  EXPECT_EQ(CDibCache::Instance()->Find(kitskin::kToggle, kitskin::kButtonMask)->references, 2);
  EXPECT_EQ(CDibCache::Instance()->Find(kitskin::kToggle, kitskin::kButtonMask)->flags, 0u);
  // Another mask: a second record of its own, without a region for mask 0.
  DibBitmap* b = CDibCache::Acquire(kitskin::kToggle, 0, 0);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->region, nullptr);
  EXPECT_NE(b->bitmap, a->bitmap);
  // A missing resource is cached all the same, empty.
  DibBitmap* missing = CDibCache::Acquire(9999, 0, 0);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->bitmap, nullptr);
  EXPECT_EQ(missing->width, 0);

  CDibCache::Release(9999, 0);
  CDibCache::Release(kitskin::kToggle, 0);
  CDibCache::Release(kitskin::kToggle, kitskin::kButtonMask);
  ASSERT_NE(CDibCache::Instance(), nullptr);
  CDibCache::Release(kitskin::kToggle, kitskin::kButtonMask);
  EXPECT_EQ(CDibCache::Instance(), nullptr);
  CDibCache::Release(kitskin::kToggle, kitskin::kButtonMask);  // nothing cached: nothing happens
  DibBitmap* again = CDibCache::Acquire(kitskin::kLed, 0, 0);
  ASSERT_NE(CDibCache::Instance(), nullptr);
  EXPECT_NE(again->bitmap, nullptr);
  CDibCache::Release(kitskin::kLed, 0);
  EXPECT_EQ(CDibCache::Instance(), nullptr);
}

TEST_F(DibCacheTest, BlitClipsToTheMaskAndStretchesOnlyWhenAllowed) {
  // A 4 x 4 red source with a mask that keeps only the left half.
  std::vector<uint32_t> red(16, 0xFF0000);
  DibBitmap dib;
  dib.bitmap = CreateBitmap(4, 4, 1, 32, red.data());
  dib.width = dib.height = 4;
  HBITMAP half = MaskBitmap(4, 4, [](int x, int) { return x < 2; });
  dib.region = BitmapToRegion(half, 0xFFFFFF, 0);
  DeleteObject(half);

  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateCompatibleBitmap(nullptr, 20, 20);
  HGDIOBJ old = SelectObject(dc, target);
  RECT all{0, 0, 20, 20};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  BlitDib(RECT{10, 10, 18, 18}, dc, &dib, RECT{0, 0, 4, 4}, false);
  EXPECT_EQ(GetPixel(dc, 10, 10), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 11, 13), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 12, 10), RGB(0, 0, 0));  // outside the mask
  EXPECT_EQ(GetPixel(dc, 10, 15), RGB(0, 0, 0));  // not stretched: only 4 rows
  // The region is back where it was and the clipping is gone.
  EXPECT_TRUE(PtInRegion(dib.region, 0, 0));
  EXPECT_FALSE(PtInRegion(dib.region, 10, 10));
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(GetPixel(dc, 15, 15), RGB(0, 0, 0));
  // Stretched to 8 x 8: the mask still lies at the destination's corner in source size.
  BlitDib(RECT{0, 0, 8, 8}, dc, &dib, RECT{0, 0, 4, 4}, true);
  EXPECT_EQ(GetPixel(dc, 1, 3), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 1, 7), RGB(0, 0, 0));  // below the mask's four rows
  EXPECT_EQ(GetPixel(dc, 6, 1), RGB(0, 0, 0));
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
  dib.Free();
}

// A control showing frame (column, row) of its sheet.
class FrameControl : public CDibControl {
 public:
  FrameControl(uint32_t bitmap, uint32_t mask, int columns, int rows) : CDibControl(bitmap, mask) {
    columns_ = columns;
    rows_ = rows;
    RecomputeFrameSize();
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_PAINT) {
      CPaintDC dc(this);
      RECT r;
      GetClientRect(&r);
      DrawFrame(dc, column, 0);
      DibDrawVeil(dc, r, this);
      DrawFocusOverlay(this, dc, r);
      return 0;
    }
    return CDibControl::WindowProc(message, wParam, lParam);
  }
  int column = 0;
};

class SkinFrameTest : public KitTest {};

TEST_F(SkinFrameTest, SizesShapesReportsFocusAndVeilsWhenDisabled) {
  Parent parent;
  FrameControl c(kitskin::kPush, kitskin::kButtonMask, 3, 1);
  ASSERT_TRUE(c.Create(WS_VISIBLE | WS_TABSTOP, POINT{20, 30}, &parent, 7));
  RECT r;
  c.GetWindowRect(&r);
  EXPECT_EQ(RectWidth(r), kitskin::kButtonWidth);
  EXPECT_EQ(RectHeight(r), kitskin::kButtonHeight);
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  EXPECT_NE(GetWindowRgn(c, shape), ERROR);
  EXPECT_FALSE(PtInRegion(shape, 0, 0));  // the rounded corner is cut away
  EXPECT_TRUE(PtInRegion(shape, 10, 10));
  DeleteObject(shape);

  c.SetFocus();
  Pump();
  ::SetFocus(parent);
  Pump();
  ASSERT_EQ(parent.notes.size(), 2u);
  EXPECT_EQ(parent.notes[0].code, NotifySetFocus);
  EXPECT_EQ(parent.notes[0].high, 7);
  EXPECT_EQ(parent.notes[1].code, NotifyKillFocus);

  // The veil: (alpha << 24) | C0C0C0 over the frame, inside the mask only.
  const COLORREF plain = PixelOf(c, 28, 2);
  c.EnableWindow(FALSE);
  SetDibVeilAlpha(64);
  c.Invalidate();
  const COLORREF veiled = PixelOf(c, 28, 2);
  auto blend = [](int under) { return (under * 191 + 0xC0 * 64 + 127) / 255; };
  EXPECT_NEAR(GetRValue(veiled), blend(GetRValue(plain)), 2);
  EXPECT_NEAR(GetBValue(veiled), blend(GetBValue(plain)), 2);
  EXPECT_EQ(PixelOf(c, 0, 0), parent.background);  // outside the mask: the parent
  // A dark veil dims the frame instead.
  SetDibVeilColour(RGB(20, 40, 60));
  c.Invalidate();
  const COLORREF dimmed = PixelOf(c, 28, 2);
  auto toward = [](int under, int over) { return (under * 191 + over * 64 + 127) / 255; };
  EXPECT_NEAR(GetRValue(dimmed), toward(GetRValue(plain), 20), 2);
  EXPECT_NEAR(GetBValue(dimmed), toward(GetBValue(plain), 60), 2);
  SetDibVeilColour(RGB(0xC0, 0xC0, 0xC0));
  SetDibVeilAlpha(128);

  // A new sheet on a live control resizes it.
  c.columns_ = 4;
  c.SetBitmap(kitskin::kLed, kitskin::kLedMask);
  c.GetWindowRect(&r);
  EXPECT_EQ(RectWidth(r), 14);
  EXPECT_EQ(RectHeight(r), 14);
}

// A value model with one float value and a window (a bare skinned control).
class Valued : public CDibValuedControl {
 public:
  explicit Valued(int count) : CDibValuedControl(kitskin::kLed, 0, count) {}
  void SetValue(int index, const TesselValue& value, bool notify, bool) override {
    current_[index] = value;
    if (notify) Notify(NotifyChanged, index);
  }
  void ResetToDefault() override { SetValue(0, default_[0], true, false); }
};

class ValueModelTest : public KitTest {};

TEST_F(ValueModelTest, NotificationsGoThroughTheRegisteredMessageOnlyWhenBound) {
  Parent parent;
  Valued two(2);
  two.Create(WS_VISIBLE, POINT{0, 0}, &parent, 12);
  two.Notify(NotifyChanged, 0);  // unbound: WM_COMMAND only
  ASSERT_EQ(parent.notes.size(), 1u);
  EXPECT_FALSE(parent.notes[0].registered);
  EXPECT_EQ(parent.notes[0].high, 12);

  parent.notes.clear();
  two.keys_[1] = ValueLinkKey{5, 0};
  two.Notify(NotifyBeginEdit, 1);  // bound, declined: both, registered first, index in the high word
  ASSERT_EQ(parent.notes.size(), 2u);
  EXPECT_TRUE(parent.notes[0].registered);
  EXPECT_EQ(parent.notes[0].high, 1);
  EXPECT_EQ(parent.notes[0].code, NotifyBeginEdit);
  EXPECT_FALSE(parent.notes[1].registered);

  parent.notes.clear();
  parent.answer = 1;
  EXPECT_EQ(two.Notify(NotifyEndEdit, -1), 1);  // the whole control; taken by the parent
  ASSERT_EQ(parent.notes.size(), 1u);
  EXPECT_EQ(parent.notes[0].high, 0xFFFF);
  EXPECT_EQ(two.Notify(NotifyEndEdit, 7), 0);  // out of range: unbound

  Valued none(0);
  none.Create(WS_VISIBLE, POINT{0, 0}, &parent, 13);
  parent.notes.clear();
  none.Notify(NotifyClicked, -1);
  ASSERT_EQ(parent.notes.size(), 1u);
  EXPECT_FALSE(parent.notes[0].registered);
}

TEST(ValueModel, ClampStepAndCrossKindComparisons) {
  const TesselValue lo = TesselValue::Long(0), hi = TesselValue::Long(10);
  struct Case {
    TesselValue in, min, max, out;
  } cases[] = {
      {TesselValue{}, lo, hi, TesselValue{}},
      {TesselValue::Long(-3), lo, hi, lo},
      {TesselValue::Long(12), lo, hi, hi},
      {TesselValue::Long(4), lo, hi, TesselValue::Long(4)},
      {TesselValue::Long(4), hi, lo, lo},  // minimum above maximum: the maximum
      // Across kinds the bounds compare numerically in their own kind.
      {TesselValue::Float(2.5f), TesselValue::Long(3), TesselValue::Long(9), TesselValue::Long(3)},
      {TesselValue::Float(0.5f), TesselValue::Float(0.0f), TesselValue::Long(2), TesselValue::Float(0.5f)},
  };
  for (const Case& c : cases) EXPECT_TRUE(ValuedControl::ClampValue(c.in, c.min, c.max) == c.out);
  EXPECT_TRUE(TesselValue::Long(1) < TesselValue::Float(1.5f));
  EXPECT_TRUE(TesselValue::Float(2.0f) > TesselValue::Long(1));
  EXPECT_FALSE(TesselValue::Bool(true) < TesselValue::Long(1));
  EXPECT_TRUE(TesselValue::Double(-1.0) < TesselValue::Bool(false));

  Valued v(1);
  v.current_[0] = TesselValue::Bool(true);
  EXPECT_TRUE(v.StepValue(0, 0) == TesselValue::Bool(false));
  EXPECT_TRUE(v.StepValue(0, 3) == TesselValue::Bool(true));
  v.current_[0] = TesselValue::Float(1.5f);
  EXPECT_TRUE(v.StepValue(0, -2) == TesselValue::Float(-0.5f));
  v.current_[0] = TesselValue{};
  EXPECT_EQ(v.StepValue(0, 2).kind, 0);
  EXPECT_TRUE(ConvertTesselKind(TesselValue::Float(2.7f), kTesselValueLong) == TesselValue::Long(2));
  v.SetDefault(0, TesselValue::Long(3));
  EXPECT_TRUE(v.GetValue(0) == TesselValue::Long(3));
}

TEST_F(ValueModelTest, DefaultMenuResetsLikeAltClickAndDismissingChangesNothing) {
  Parent parent;
  Valued v(1);
  v.Create(WS_VISIBLE, POINT{0, 0}, &parent, 3);
  v.default_[0] = TesselValue::Long(5);
  v.current_[0] = TesselValue::Long(1);
  InjectKeyInput(VK_ESCAPE, true);
  InjectKeyInput(VK_ESCAPE, false);
  v.ShowDefaultMenu(50, 50);
  EXPECT_TRUE(v.current_[0] == TesselValue::Long(1));
  InjectKeyInput(VK_DOWN, true);
  InjectKeyInput(VK_DOWN, false);
  InjectKeyInput(VK_RETURN, true, u'\r');
  InjectKeyInput(VK_RETURN, false);
  v.ShowDefaultMenu(50, 50);
  EXPECT_TRUE(v.current_[0] == TesselValue::Long(5));
}

}  // namespace
