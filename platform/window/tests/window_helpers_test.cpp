// Deferred positioning, centring and dialog units.
#include <gtest/gtest.h>

#include "platform/window/WindowHelpers.h"

namespace {

// Gives each test a 200 by 100 popup at (100, 100) with two 10 by 10 children at its origin, so a
// child's screen position is 100 plus its offset. TearDown destroys only the popup, because
// children go with it, and does so before unregistering the class.
class Helpers : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"HelpersTest";
    RegisterClassW(&wc);
    top = CreateWindowExW(0, u"HelpersTest", u"", WS_POPUP, 100, 100, 200, 100, nullptr, nullptr, nullptr, nullptr);
    a = CreateWindowExW(0, u"HelpersTest", u"", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
    b = CreateWindowExW(0, u"HelpersTest", u"", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(top);
    UnregisterClassW(u"HelpersTest", nullptr);
  }
  HWND top = nullptr;
  HWND a = nullptr;
  HWND b = nullptr;
};

TEST_F(Helpers, DeferredPositionsApplyTogetherAndABadWindowSpoilsTheBatch) {
  HDWP d = BeginDeferWindowPos(2);
  // The returned handle replaces the old one at each step, because it may differ or be null after
  // a failure.
  d = DeferWindowPos(d, a, nullptr, 5, 6, 20, 30, SWP_NOZORDER);
  d = DeferWindowPos(d, b, nullptr, 50, 60, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
  RECT r;
  GetWindowRect(a, &r);
  EXPECT_EQ(r.left, 100);  // nothing moves before the end
  ASSERT_TRUE(EndDeferWindowPos(d));
  GetWindowRect(a, &r);
  // The popup's left edge at 100 plus the offset 5.
  EXPECT_EQ(r.left, 105);
  EXPECT_EQ(RectHeight(r), 30);
  GetWindowRect(b, &r);
  // 100 plus 60. The zero width and height passed for this window are ignored because of
  // SWP_NOSIZE, so it stays 10 wide.
  EXPECT_EQ(r.top, 160);
  EXPECT_EQ(RectWidth(r), 10);
  HDWP bad = BeginDeferWindowPos(1);
  // A handle that belongs to no window makes the call return null, and ending a null batch fails
  // in turn.
  EXPECT_EQ(DeferWindowPos(bad, reinterpret_cast<HWND>(12345), nullptr, 0, 0, 0, 0, 0), nullptr);
  EXPECT_FALSE(EndDeferWindowPos(nullptr));
}

TEST_F(Helpers, CentringUsesTheOtherWindowOrTheWorkArea) {
  HWND pop = CreateWindowExW(0, u"HelpersTest", u"", WS_POPUP, 0, 0, 40, 20, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(top, SW_SHOW);
  ASSERT_TRUE(CenterWindowOver(pop, top));
  RECT r;
  GetWindowRect(pop, &r);
  // Half the spare space is added to the popup's corner: 100 + 80 = 180 across and 100 + 40 = 140
  // down.
  EXPECT_EQ(r.left, 100 + (200 - 40) / 2);
  EXPECT_EQ(r.top, 100 + (100 - 20) / 2);
  ASSERT_TRUE(CenterWindowOver(pop, nullptr));
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(pop, &r);
  // Without a window to centre over, the work area is used; the formula counts on its left edge
  // being 0.
  EXPECT_EQ(r.left, (RectWidth(work) - 40) / 2);
  DestroyWindow(pop);
}

TEST_F(Helpers, DialogUnitsFollowTheFontMetrics) {
  const LONG units = GetDialogBaseUnits();
  const int bx = LOWORD(static_cast<uintptr_t>(units));
  const int by = HIWORD(static_cast<uintptr_t>(units));
  // Ranges rather than exact values, because the units come from the metrics of the font in use.
  EXPECT_GE(bx, 5);
  EXPECT_LE(bx, 8);
  EXPECT_GE(by, 11);
  EXPECT_LE(by, 16);
  // One base unit spans 4 horizontal or 8 vertical dialog units, so 44 across gives 11 times bx
  // and 24 down gives 3 times by.
  RECT r{4, 8, 44, 24};
  MapDialogRect(nullptr, &r);
  EXPECT_EQ(r.left, bx);
  EXPECT_EQ(r.top, by);
  EXPECT_EQ(r.right, bx * 11);
  EXPECT_EQ(r.bottom, by * 3);
  NONCLIENTMETRICSW m;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(m), &m, 0));
  EXPECT_EQ(std::u16string(m.lfMessageFont.lfFaceName), u"Tahoma");
  // The metrics keep reporting Tahoma, and the mapping to another face is a separate step.
  EXPECT_EQ(MapFontFace(m.lfMessageFont.lfFaceName), "DejaVu Sans");
}

}  // namespace
