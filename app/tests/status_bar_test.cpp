// The status bar's meters: the over flag held 500 ms past the last overload, panes repainted only
// when what they show changed, the bar clipped at 100 %, and the overloaded label in red.
#include <gtest/gtest.h>

#include "app/TesselStatusBar.h"
#include "platform/window/Palette.h"

namespace {

constexpr unsigned kCpuBit = 1u << CTesselStatusBar::kCpu;
constexpr unsigned kDiskBit = 1u << CTesselStatusBar::kDisk;
constexpr unsigned kVoicesBit = 1u << CTesselStatusBar::kVoices;

TesselMeterReadings Reading(double cpu, double disk = 0.0, bool late = false, int voices = 0) {
  TesselMeterReadings r;
  r.valid = true;
  r.cpuLoad = cpu;
  r.cpuCap = 60;
  r.diskLoad = disk;
  r.streamingLate = late;
  r.voices = voices;
  return r;
}

TEST(StatusBarMeters, TheCpuMeterIsOverAboveTheCapAndStaysSoForItsHold) {
  struct Tick {
    uint64_t t;
    double load;
    bool over;
    bool repainted;
  };
  const Tick ticks[] = {
      {0, 0.60, false, true},    // 60 %: exactly the cap is not over
      {100, 0.60, false, false}, // nothing changed: no repaint
      {200, 0.61, true, true},   // one above the cap
      {300, 0.10, true, true},   // the level falls; the flag holds
      {600, 0.10, true, false},  // still inside the 500 ms hold
      {700, 0.10, false, true},  // the hold has passed
  };
  CTesselStatusBar bar;
  for (const Tick& tick : ticks) {
    const unsigned changed = bar.UpdateMeters(Reading(tick.load), tick.t);
    EXPECT_EQ(bar.Cpu().over, tick.over) << "t=" << tick.t;
    EXPECT_EQ((changed & kCpuBit) != 0, tick.repainted) << "t=" << tick.t;
  }
  EXPECT_EQ(bar.Cpu().percent, 10);
  // Without an engine nothing is read and nothing repaints.
  EXPECT_EQ(bar.UpdateMeters(TesselMeterReadings{}, 800), 0u);
}

TEST(StatusBarMeters, AStreamingOverrunReddensTheDiskMeterAndVoicesRepaintOnChange) {
  CTesselStatusBar bar;
  EXPECT_TRUE(bar.UpdateMeters(Reading(0.1, 0.25, true, 1), 0) & kDiskBit);
  EXPECT_TRUE(bar.Disk().over);
  EXPECT_EQ(bar.Disk().percent, 25);
  EXPECT_FALSE(bar.UpdateMeters(Reading(0.1, 0.25, false, 1), 400) & (kDiskBit | kVoicesBit));
  EXPECT_TRUE(bar.Disk().over);
  const unsigned changed = bar.UpdateMeters(Reading(0.1, 0.25, false, 2), 500);
  EXPECT_FALSE(bar.Disk().over);
  EXPECT_TRUE(changed & kDiskBit);
  EXPECT_TRUE(changed & kVoicesBit);
  EXPECT_EQ(bar.VoicesShown(), 2);
}

// Paints a meter pane into an 80 x 18 bitmap and reads its pixels.
class PanePixels {
 public:
  explicit PanePixels(const CTesselStatusBar& bar, int pane) {
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    bitmap_ = CreateCompatibleBitmap(screen, 80, 18);
    ReleaseDC(nullptr, screen);
    old_ = SelectObject(dc_, bitmap_);
    bar.DrawMeterPane(dc_, RECT{0, 0, 80, 18}, pane);
  }
  ~PanePixels() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }
  // The first column from the right where row y shows colour c (-1: none).
  int LastColumnOf(COLORREF c, int y) const {
    for (int x = 79; x >= 0; --x)
      if (At(x, y) == c) return x;
    return -1;
  }
  int FirstColumnOf(COLORREF c, int y) const {
    for (int x = 0; x < 80; ++x)
      if (At(x, y) == c) return x;
    return -1;
  }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

TEST(StatusBarMeters, TheBarFillsItsShareOfTheRestAndIsClippedAtTheEnd) {
  CTesselStatusBar bar;
  bar.UpdateMeters(Reading(0.30), 0);  // 30 %: green, under three quarters of the cap
  {
    PanePixels pixels(bar, CTesselStatusBar::kCpu);
    const int first = pixels.FirstColumnOf(palette::kMeterLow, 9);
    const int last = pixels.LastColumnOf(palette::kMeterLow, 9);
    ASSERT_GE(first, 0);
    // The bar's track runs from `first` to 2 pixels inside the pane's 1-pixel inset.
    const int track = (80 - 1 - 2) - first;
    EXPECT_NEAR(last - first + 1, track * 30 / 100, 1);
  }
  bar.UpdateMeters(Reading(1.8), 100);  // 180 %: over, red, never beyond the pane
  {
    PanePixels pixels(bar, CTesselStatusBar::kCpu);
    EXPECT_EQ(pixels.LastColumnOf(palette::kMeterHigh, 9), 80 - 1 - 2 - 1);
    EXPECT_EQ(pixels.At(1, 2), palette::kWarning) << "the label's ground is red while over";
    EXPECT_EQ(pixels.At(0, 0), palette::kFace);
  }
  bar.UpdateMeters(Reading(0.0), 700);
  PanePixels idle(bar, CTesselStatusBar::kCpu);
  EXPECT_NE(idle.At(1, 2), palette::kWarning);
  EXPECT_EQ(idle.FirstColumnOf(palette::kMeterLow, 9), -1) << "no bar at 0 %";
}

}  // namespace
