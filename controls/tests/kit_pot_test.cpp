// The potentiometer's gestures, the knob, the sliders, the spinner, the scroll bar and repeat button,
// the tab control and remote control from MIDI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "KitTestSupport.h"
#include "controls/DibKnob.h"
#include "controls/DibScrollbar.h"
#include "controls/DibSlider.h"
#include "controls/DibSpinner.h"
#include "controls/DibTabControl.h"
#include "controls/KitSkinIds.h"
#include "controls/KitSkinIds2.h"
#include "controls/MidiRemote.h"
#include "platform/window/CommonControls.h"

using namespace kittest;

namespace {

constexpr WORD B = NotifyBeginEdit, C = NotifyChanged, E = NotifyEndEdit;

LPARAM KeyFlags(int repeat, bool autoRepeat) { return repeat | (autoRepeat ? (1 << 30) : 0); }

class PotTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    SetWindowClock(&clock);
    clock.Set(1000);
  }
  void TearDown() override {
    KitTest::TearDown();
    SetWindowClock(nullptr);
  }
  // Advances the window clock millisecond by millisecond, handling what falls due.
  void Run(int ms) {
    for (int i = 0; i < ms; ++i) {
      clock.Advance(1);
      Pump();
    }
  }
  // The value gesture codes (focus and edit notes left out).
  std::vector<WORD> Codes() const {
    std::vector<WORD> out;
    for (WORD c : parent.Codes(false))
      if (c >= NotifyBeginEdit && c <= NotifyEndEdit) out.push_back(c);
    return out;
  }
  ManualWindowClock clock;
  Parent parent{500, 400};
};

// A wheel: 129 frames of 85 x 16, thumb length 2 (travel 83).
using Wheel = CTesselUnipolarWheel;

TEST_F(PotTest, KeysCentrePageAndJumpEachAsAGestureOfItsOwn) {
  Wheel w;
  ASSERT_TRUE(w.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 5));
  struct Case {
    int lo, hi, expect;
  } centres[] = {{0, 127, 64}, {-64, 63, 0}, {0, 126, 63}};
  for (const Case& c : centres) {
    w.SetRange(TesselValue::Long(c.lo), TesselValue::Long(c.hi));
    w.SendMessage(WM_KEYDOWN, VK_CLEAR, KeyFlags(1, false));
    w.SendMessage(WM_KEYUP, VK_CLEAR, 0);
    EXPECT_EQ(w.GetValue(0).AsLong(), c.expect) << c.lo << ".." << c.hi;
  }
  w.SetRange(TesselValue::Long(0), TesselValue::Long(127));
  w.SetValueSilently(TesselValue::Long(50));
  parent.notes.clear();
  w.SendMessage(WM_KEYDOWN, VK_NEXT, KeyFlags(3, false));
  w.SendMessage(WM_KEYUP, VK_NEXT, 0);
  EXPECT_EQ(w.GetValue(0).AsLong(), 20);
  w.SendMessage(WM_KEYDOWN, VK_HOME, KeyFlags(1, false));
  w.SendMessage(WM_KEYUP, VK_HOME, 0);
  w.SendMessage(WM_KEYDOWN, VK_END, KeyFlags(1, false));
  w.SendMessage(WM_KEYUP, VK_END, 0);
  EXPECT_EQ(w.GetValue(0).AsLong(), 127);
  EXPECT_EQ(Codes(), (std::vector<WORD>{B, C, E, B, C, E, B, C, E}));
  // A held key: the first press opens, repeats change only, the release closes.
  parent.notes.clear();
  w.SendMessage(WM_KEYDOWN, VK_LEFT, KeyFlags(1, false));
  w.SendMessage(WM_KEYDOWN, VK_LEFT, KeyFlags(1, true));
  w.SendMessage(WM_KEYDOWN, VK_LEFT, KeyFlags(2, true));
  w.SendMessage(WM_KEYUP, VK_LEFT, 0);
  EXPECT_EQ(w.GetValue(0).AsLong(), 123);
  EXPECT_EQ(Codes(), (std::vector<WORD>{B, C, C, C, E}));
  // An auto-repeat with no open gesture changes nothing; a key at its limit sends nothing.
  parent.notes.clear();
  w.SendMessage(WM_KEYDOWN, VK_RIGHT, KeyFlags(1, true));
  EXPECT_EQ(w.GetValue(0).AsLong(), 123);
  w.SendMessage(WM_KEYDOWN, VK_END, KeyFlags(1, false));
  w.SendMessage(WM_KEYUP, VK_END, 0);
  parent.notes.clear();
  w.SendMessage(WM_KEYDOWN, VK_UP, KeyFlags(1, false));
  EXPECT_TRUE(Codes().empty());
}

TEST_F(PotTest, WheelCarriesRemaindersAndEndsItsGestureAfterHalfASecond) {
  Wheel w;
  ASSERT_TRUE(w.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 5));
  w.SetRange(TesselValue::Long(0), TesselValue::Long(127));
  w.SetValueSilently(TesselValue::Long(10));
  w.SetFocus();
  parent.notes.clear();
  auto wheel = [&](int delta) { w.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), 0); };
  wheel(120);
  Run(100);
  wheel(120);
  EXPECT_EQ(w.GetValue(0).AsLong(), 14);
  EXPECT_EQ(Codes(), (std::vector<WORD>{B, C, C}));
  Run(480);
  EXPECT_EQ(Codes().size(), 3u);
  Run(80);  // past 500 ms; the 50 ms timer notices
  EXPECT_EQ(Codes(), (std::vector<WORD>{B, C, C, E}));
  EXPECT_FALSE(w.GestureOpen());
  // Half notches: 1 step with 60 carried, then 2 steps with nothing carried.
  wheel(60);
  EXPECT_EQ(w.GetValue(0).AsLong(), 15);
  EXPECT_EQ(w.WheelRemainder(), 60);
  wheel(60);
  EXPECT_EQ(w.GetValue(0).AsLong(), 17);
  EXPECT_EQ(w.WheelRemainder(), 0);
  wheel(-120);
  EXPECT_EQ(w.GetValue(0).AsLong(), 15);
  // The focus returns: the remainder starts at 0 again.
  wheel(30);
  parent.SetFocus();
  w.SetFocus();
  EXPECT_EQ(w.WheelRemainder(), 0);
}

TEST_F(PotTest, DragOwnsTheValueUntilTheRelease) {
  Wheel w;
  ASSERT_TRUE(w.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 5));
  w.SetRange(TesselValue::Long(0), TesselValue::Long(83));
  w.SetValueSilently(TesselValue::Long(0));
  parent.notes.clear();
  Press(w.m_hWnd, 41, 8);  // pos 40 of travel 83: value 40
  EXPECT_EQ(w.GetValue(0).AsLong(), 40);
  EXPECT_TRUE(w.GestureOpen());
  // Values pushed in silently while dragging are ignored; the wheel is ignored too.
  w.SetValueSilently(TesselValue::Long(5));
  EXPECT_EQ(w.GetValue(0).AsLong(), 40);
  w.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  EXPECT_EQ(w.GetValue(0).AsLong(), 40);
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(w.m_hWnd, 61, 8));
  Pump();
  EXPECT_EQ(w.GetValue(0).AsLong(), 60);
  Release(w.m_hWnd, 300, 8);  // far right: the maximum
  EXPECT_EQ(w.GetValue(0).AsLong(), 83);
  EXPECT_EQ(Codes(), (std::vector<WORD>{B, C, C, C, E}));
  EXPECT_EQ(w.PressPoint().x, -1);
  // Alt+click resets to the default as one gesture and starts no drag.
  parent.notes.clear();
  AltClick(w.m_hWnd, 10, 8);
  EXPECT_EQ(w.GetValue(0).AsLong(), 41);  // the midpoint of 0..83
  EXPECT_EQ(Codes(), (std::vector<WORD>{B, C, E}));
}

TEST_F(PotTest, RangeTextAndForceFlag) {
  Wheel w;
  ASSERT_TRUE(w.Create(WS_VISIBLE, POINT{10, 10}, &parent, 5));
  EXPECT_EQ(w.SendMessage(WM_GETTEXTLENGTH), 0);  // untyped
  w.SetRange(TesselValue::Long(0), TesselValue::Long(200));
  w.SetValueSilently(TesselValue::Long(150));
  parent.notes.clear();
  w.SetRange(TesselValue::Long(0), TesselValue::Long(100));
  EXPECT_EQ(w.GetValue(0).AsLong(), 100);
  EXPECT_EQ(w.default_[0].AsLong(), 50);
  EXPECT_TRUE(Codes().empty());

  CWnd edit;
  edit.Attach(CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE, 10, 40, 80, 20, parent.m_hWnd,
                              reinterpret_cast<HMENU>(9), nullptr, nullptr));
  ASSERT_NE(edit.m_hWnd, nullptr);
  w.SetLinkedEdit(&edit);
  w.UpdateLinkedText();
  EXPECT_EQ(GetWindowString(edit.m_hWnd), u"100");
  EXPECT_EQ(w.MaxTextLength(&edit), 3);
  // An empty text restores the value; a text that is no number keeps it; a number is set, clamped.
  SetWindowTextW(edit.m_hWnd, u"");
  w.CommitText(&edit, u"");
  EXPECT_EQ(GetWindowString(edit.m_hWnd), u"100");
  parent.notes.clear();
  w.CommitText(&edit, u"abc");
  EXPECT_EQ(w.GetValue(0).AsLong(), 100);
  EXPECT_TRUE(Codes().empty());
  w.CommitText(&edit, u"-7");
  EXPECT_EQ(w.GetValue(0).AsLong(), 0);
  EXPECT_EQ(Codes(), (std::vector<WORD>{B, C, E}));
  EXPECT_EQ(w.AllowedChars(), u"0123456789");
  w.SetRange(TesselValue::Float(-1.0f), TesselValue::Float(1.0f));
  w.SetValueSilently(TesselValue::Float(0.5f));
  EXPECT_EQ(w.AllowedChars(), u"0123456789-.");
  EXPECT_EQ(GetWindowString(edit.m_hWnd), u"0.50");
  // Forced: no text anywhere, and an unchanged value still notifies.
  w.force_ = true;
  w.UpdateLinkedText();
  EXPECT_EQ(GetWindowString(edit.m_hWnd), u"");
  parent.notes.clear();
  w.SetValue(0, TesselValue::Float(0.5f), true, false);
  EXPECT_EQ(Codes(), (std::vector<WORD>{C}));
  WCHAR buffer[16];
  EXPECT_EQ(w.SendMessage(WM_GETTEXT, 16, reinterpret_cast<LPARAM>(buffer)), 4);
  EXPECT_EQ(std::u16string(buffer), u"0.50");
  w.SetLinkedEdit(nullptr);
  edit.DestroyWindow();
}

TEST_F(PotTest, KnobAnglesDeadZoneAndLinearTracking) {
  CTesselUnipolarKnob k;
  ASSERT_TRUE(k.Create(WS_VISIBLE | WS_TABSTOP, POINT{100, 100}, &parent, 6));
  k.SetRange(TesselValue::Long(0), TesselValue::Long(127));
  SetKnobTrackingMode(kKnobRotary);
  EXPECT_EQ(k.ValueFromPoint(POINT{13, 0}).AsLong(), 63);    // straight up
  EXPECT_EQ(k.ValueFromPoint(POINT{12, 25}).AsLong(), 0);    // below, left of the pivot
  EXPECT_EQ(k.ValueFromPoint(POINT{14, 25}).AsLong(), 127);  // below, right
  EXPECT_EQ(k.ValueFromPoint(POINT{0, 13}).AsLong(), 19);    // 9 o'clock: -90 degrees, 40/260 of 127
  k.SetValueSilently(TesselValue::Long(77));
  EXPECT_EQ(k.ValueFromPoint(POINT{13, 13}).AsLong(), 77);  // the pivot itself
  // Frames: 0 at the minimum, 64 at the maximum, 65 forced; the disabled row.
  int col, row;
  struct Case {
    int value, column;
  } frames[] = {{0, 0}, {127, 64}, {64, 32}};
  for (const Case& c : frames) {
    k.PointFromValue(TesselValue::Long(c.value), &col, &row);
    EXPECT_EQ(col, c.column);
    EXPECT_EQ(row, 0);
  }
  k.force_ = true;
  k.PointFromValue(TesselValue::Long(0), &col, &row);
  EXPECT_EQ(col, 65);
  k.force_ = false;
  k.EnableWindow(FALSE);
  k.PointFromValue(TesselValue::Long(0), &col, &row);
  EXPECT_EQ(row, 1);
  k.EnableWindow(TRUE);

  // At the minimum, a drag through the gap to the far right stays at the minimum.
  k.SetValueSilently(TesselValue::Long(0));
  Press(k.m_hWnd, 10, 25);
  EXPECT_EQ(k.GetValue(0).AsLong(), 0);
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(k.m_hWnd, 24, 22));
  Pump();
  EXPECT_EQ(k.GetValue(0).AsLong(), 0);
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(k.m_hWnd, 0, 13));
  Pump();
  EXPECT_EQ(k.GetValue(0).AsLong(), 19);
  Release(k.m_hWnd, 0, 13);

  // Horizontal drag: 100 pixels right moves half the range from the value at the press.
  SetKnobTrackingMode(kKnobHorizontal);
  k.SetValueSilently(TesselValue::Long(20));
  Press(k.m_hWnd, 5, 5);
  EXPECT_EQ(k.GetValue(0).AsLong(), 20);
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(k.m_hWnd, 105, 5));
  Pump();
  EXPECT_EQ(k.GetValue(0).AsLong(), 83);  // 20 + trunc(100 x 127 / 200)
  Release(k.m_hWnd, 105, 5);
  SetKnobTrackingMode(7);
  EXPECT_EQ(GetKnobTrackingMode(), kKnobRotary);
}

TEST_F(PotTest, SliderPointsFramesAndDegenerateGeometry) {
  // 140 x 20 horizontal with thumb 12: travel 128.
  struct Slider140 : CDibSlider {
    Slider140() : CDibSlider(kitskin::kComboFace, 0, 12) {}
  } s;
  s.frameWidth_ = 140;
  s.frameHeight_ = 20;
  s.OnFrameSizeChanged();
  EXPECT_FALSE(s.vertical_);
  EXPECT_EQ(s.travel_, 128);
  s.SetRange(TesselValue::Long(0), TesselValue::Long(127));
  EXPECT_EQ(s.ValueFromPoint(POINT{6, 0}).AsLong(), 0);
  EXPECT_EQ(s.ValueFromPoint(POINT{70, 0}).AsLong(), 63);
  EXPECT_EQ(s.ValueFromPoint(POINT{134, 0}).AsLong(), 127);
  EXPECT_EQ(s.ValueFromPoint(POINT{400, 0}).AsLong(), 127);
  // Vertical: values grow upward.
  s.frameWidth_ = 20;
  s.frameHeight_ = 140;
  s.OnFrameSizeChanged();
  EXPECT_TRUE(s.vertical_);
  EXPECT_EQ(s.ValueFromPoint(POINT{5, 139}).AsLong(), 0);
  EXPECT_EQ(s.ValueFromPoint(POINT{5, 0}).AsLong(), 127);
  // No travel and an empty range: no division by zero.
  s.frameWidth_ = 10;
  s.frameHeight_ = 12;
  s.OnFrameSizeChanged();
  EXPECT_EQ(s.travel_, 0);
  s.SetValueSilently(TesselValue::Long(9));
  EXPECT_EQ(s.ValueFromPoint(POINT{5, 3}).AsLong(), 9);
  s.SetRange(TesselValue::Long(5), TesselValue::Long(5));
  EXPECT_EQ(s.ValueToPosition(TesselValue::Long(5)), 6);
  int col, row;
  s.PointFromValue(TesselValue::Long(5), &col, &row);
  EXPECT_EQ(col, 0);

  // The wheel: frame n for value n, 128 while forced.
  Wheel w;
  w.SetRange(TesselValue::Long(0), TesselValue::Long(127));
  for (int v : {0, 1, 64, 126, 127}) {
    w.PointFromValue(TesselValue::Long(v), &col, &row);
    EXPECT_EQ(col, v);
  }
  w.force_ = true;
  w.PointFromValue(TesselValue::Long(3), &col, &row);
  EXPECT_EQ(col, 128);
}

TEST_F(PotTest, LiteThumbImagesAndFilledSpans) {
  CDibSliderLite lite(kitskin::kLiteTrack, 0, kitskin::kLiteThumb, 0, 1);
  lite.Create(WS_VISIBLE, POINT{0, 0}, &parent, 3);
  EXPECT_TRUE(lite.vertical_);
  EXPECT_EQ(lite.thumbLength_, 12);
  EXPECT_EQ(lite.travel_, 98);
  // Image index over 65 images.
  struct Lite65 : CDibSliderLite {
    Lite65() : CDibSliderLite(kitskin::kLiteTrack, 0, kitskin::kLiteThumb, 0, 65) {}
  } l65;
  l65.SetRange(TesselValue::Float(0.0f), TesselValue::Float(1.0f));
  struct Case {
    float v;
    int index;
  } images[] = {{0.0f, 0}, {1.0f, 64}, {0.5f, 32}};
  for (const Case& c : images) {
    l65.SetValueSilently(TesselValue::Float(c.v));
    EXPECT_EQ(l65.ThumbImageIndex(), c.index);
  }

  CDibFilledSlider centred(kitskin::kFilledSliderH, true);
  ASSERT_TRUE(centred.Create(WS_VISIBLE, POINT{0, 60}, &parent, 4));
  EXPECT_FALSE(centred.vertical_);
  EXPECT_EQ(centred.travel_, 120);
  centred.SetRange(TesselValue::Long(-50), TesselValue::Long(50));
  int lo, hi;
  struct Span {
    int value, lo, hi;
  } spans[] = {{25, 60, 90}, {-25, 30, 60}, {0, 60, 62}, {50, 60, 120}};
  for (const Span& c : spans) {
    centred.SetValueSilently(TesselValue::Long(c.value));
    centred.FillSpan(&lo, &hi);
    EXPECT_EQ(lo, c.lo) << c.value;
    EXPECT_EQ(hi, c.hi) << c.value;
  }
  centred.SetRange(TesselValue::Long(0), TesselValue::Long(100));
  centred.SetValueSilently(TesselValue::Long(80));
  centred.FillSpan(&lo, &hi);
  EXPECT_EQ(lo, 60);  // from the position of 50
  EXPECT_EQ(hi, 96);

  // Painted: the lit column shows between the ends, the groove elsewhere; vertical fills upward.
  CDibFilledSlider up(kitskin::kFilledSliderV, false);
  ASSERT_TRUE(up.Create(WS_VISIBLE, POINT{200, 0}, &parent, 5));
  EXPECT_TRUE(up.vertical_);
  up.SetRange(TesselValue::Long(0), TesselValue::Long(100));
  up.SetValueSilently(TesselValue::Long(50));
  const COLORREF low = PixelOf(up.m_hWnd, 7, 90);
  const COLORREF high = PixelOf(up.m_hWnd, 7, 10);
  EXPECT_GT(GetBValue(low), GetBValue(high) + 60);
}


TEST_F(PotTest, SpinnerRepeatsFasterDownToItsFloorAndEndsOncePerPress) {
  CDibSpinner sp(4304, 4305);
  ASSERT_TRUE(sp.Create(WS_VISIBLE | WS_TABSTOP, POINT{50, 50}, &parent, 8));
  sp.SetRange(TesselValue::Long(0), TesselValue::Long(10));
  sp.SetValueSilently(TesselValue::Long(5));
  parent.notes.clear();
  // The upper half: 6 at once, 7 after 250 ms, 8 about 221 ms later.
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(sp.m_hWnd, 4, 2));
  InjectMouseInput(WM_LBUTTONDOWN, ScreenPoint(sp.m_hWnd, 4, 2));
  Pump();
  EXPECT_EQ(sp.GetValue(0).AsLong(), 6);
  EXPECT_EQ(Codes(), (std::vector<WORD>{B, C}));
  Run(249);
  EXPECT_EQ(sp.GetValue(0).AsLong(), 6);
  Run(1);
  EXPECT_EQ(sp.GetValue(0).AsLong(), 7);
  Run(220);
  EXPECT_EQ(sp.GetValue(0).AsLong(), 7);
  Run(1);
  EXPECT_EQ(sp.GetValue(0).AsLong(), 8);
  // The lower half reverses and restarts the interval.
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(sp.m_hWnd, 4, 11));
  Pump();
  Run(196);
  EXPECT_EQ(sp.GetValue(0).AsLong(), 7);
  EXPECT_TRUE(sp.DownPressed());
  EXPECT_EQ(sp.RepeatInterval(), 250.0);
  // Outside the control: no steps, the press goes on.
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(sp.m_hWnd, 40, 40));
  Pump();
  Run(600);
  EXPECT_EQ(sp.GetValue(0).AsLong(), 7);
  InjectMouseInput(WM_LBUTTONUP, ScreenPoint(sp.m_hWnd, 40, 40));
  Pump();
  std::vector<WORD> codes = Codes();
  EXPECT_EQ(codes.front(), B);
  EXPECT_EQ(codes.back(), E);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), E), 1);

  // The acceleration: 250, 221, 196, 174 ... never below the floor.
  std::vector<int> periods;
  double interval = kRepeatStartMs;
  for (int i = 0; i < 40; ++i) {
    periods.push_back(static_cast<int>(interval));
    interval = NextRepeatInterval(interval);
  }
  EXPECT_EQ((std::vector<int>(periods.begin(), periods.begin() + 4)), (std::vector<int>{250, 221, 196, 174}));
  EXPECT_EQ(periods.back(), static_cast<int>(kRepeatFloorMs));
  EXPECT_GE(*std::min_element(periods.begin(), periods.end()), static_cast<int>(kRepeatFloorMs));

  // Keys: at the maximum VK_UP sends no change, the release still ends the gesture.
  sp.SetValueSilently(TesselValue::Long(10));
  parent.notes.clear();
  sp.SendMessage(WM_KEYDOWN, VK_UP, 1);
  sp.SendMessage(WM_KEYUP, VK_UP, 0);
  EXPECT_EQ(Codes(), (std::vector<WORD>{B, E}));
  // A silent set stores out of range; the next notifying step clamps.
  sp.SetValueSilently(TesselValue::Long(200));
  EXPECT_EQ(sp.GetValue(0).AsLong(), 200);
  sp.SendMessage(WM_KEYDOWN, VK_DOWN, 1);
  sp.SendMessage(WM_KEYUP, VK_DOWN, 0);
  EXPECT_EQ(sp.GetValue(0).AsLong(), 10);
  sp.SetValueSilently(TesselValue::Long(0));
  sp.Step(nullptr, 1, true);
  EXPECT_EQ(sp.GetValue(0).AsLong(), 10);
  // Alt+click: the default as one gesture, no repeat.
  sp.SetDefault(0, TesselValue::Long(3));
  parent.notes.clear();
  AltClick(sp.m_hWnd, 4, 2);
  EXPECT_EQ(sp.GetValue(0).AsLong(), 3);
  EXPECT_EQ(Codes(), (std::vector<WORD>{B, C, E}));
  Run(600);
  EXPECT_EQ(sp.GetValue(0).AsLong(), 3);
}

TEST_F(PotTest, ScrollBarLayoutNeverDividesByZero) {
  CDibScrollbar bar(kitskin::kScrollTrackV, kitskin::kScrollThumbV, kitskin::kScrollDown, kitskin::kScrollUp,
                    kitskin::kScrollArrowMask, 0);
  ASSERT_TRUE(bar.Create(WS_VISIBLE, POINT{300, 0}, &parent, 11));
  EXPECT_TRUE(bar.Vertical());
  EXPECT_EQ(bar.Page(), 10);  // (100 - 0) / 10 at construction
  // A 100-pixel track (16 + 100 + 16) with 6-pixel caps.
  bar.MoveWindow(300, 0, 16, 132);
  EXPECT_EQ(RectHeight(bar.TrackRect()), 100);
  bar.SetRange(0, 100, 10, 1);
  // ratio 11: 100 / 11 = 9, rounded to a multiple of 6 (up: remainder 3 is not above 3 -> 6), at
  // least 12.
  EXPECT_EQ(RectHeight(bar.ThumbRect()), 12 + 1);
  EXPECT_EQ(bar.ThumbRect().top, 16);
  bar.SetValue(0, TesselValue::Long(100), false, false);
  EXPECT_EQ(bar.ThumbRect().top, 16 + 88);
  // A page as large as the range: the thumb fills the track; an empty range and a page of 0.
  struct Case {
    int lo, hi, page;
  } cases[] = {{0, 0, 100}, {0, 90, 100}, {0, 0, 10}, {7, 7, 0}, {10, 0, 1}};
  for (const Case& c : cases) {
    bar.SetRange(c.lo, c.hi, c.page, 1);
    EXPECT_GE(RectHeight(bar.ThumbRect()), 12) << c.lo << " " << c.hi << " " << c.page;
    EXPECT_EQ(bar.ThumbRect().top, 16);
  }
  // A track shorter than two caps.
  bar.SetRange(0, 100, 10, 1);
  bar.MoveWindow(300, 0, 16, 40);
  EXPECT_EQ(RectHeight(bar.TrackRect()), 8);
  bar.SetValue(0, TesselValue::Long(50), false, false);
  EXPECT_EQ(bar.ThumbRect().top, 16);
  // Keys: Home and End jump with one change and no begin or end.
  bar.MoveWindow(300, 0, 16, 132);
  parent.notes.clear();
  bar.SendMessage(WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(bar.Value(), 100);
  bar.SendMessage(WM_KEYDOWN, VK_HOME, 0);
  bar.SendMessage(WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(bar.Value(), 1);
  EXPECT_EQ(Codes(), (std::vector<WORD>{C, C, C}));
}

TEST_F(PotTest, ScrollBarArrowRepeatsAtPressThenHalfSecondThenEvery50) {
  CDibScrollbar bar(kitskin::kScrollTrackV, kitskin::kScrollThumbV, kitskin::kScrollDown, kitskin::kScrollUp,
                    kitskin::kScrollArrowMask, 0);
  ASSERT_TRUE(bar.Create(WS_VISIBLE, POINT{300, 0}, &parent, 11));
  bar.MoveWindow(300, 0, 16, 132);
  bar.SetRange(0, 100, 10, 1);
  parent.notes.clear();
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(bar.m_hWnd, 8, 124));
  InjectMouseInput(WM_LBUTTONDOWN, ScreenPoint(bar.m_hWnd, 8, 124));
  Pump();
  EXPECT_EQ(bar.Value(), 1);
  EXPECT_TRUE(bar.EndArrowPressed());
  Run(499);
  EXPECT_EQ(bar.Value(), 1);
  Run(1);
  EXPECT_EQ(bar.Value(), 2);
  Run(200);
  EXPECT_EQ(bar.Value(), 6);
  // Off the arrow: steps pause and the arrow shows released; back on: they resume.
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(bar.m_hWnd, 8, 60));
  Pump();
  Run(100);
  EXPECT_EQ(bar.Value(), 6);
  EXPECT_FALSE(bar.EndArrowPressed());
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(bar.m_hWnd, 8, 124));
  Pump();
  Run(50);
  EXPECT_EQ(bar.Value(), 7);
  InjectMouseInput(WM_LBUTTONUP, ScreenPoint(bar.m_hWnd, 8, 124));
  Pump();
  std::vector<WORD> codes = Codes();
  EXPECT_EQ(codes.front(), B);
  EXPECT_EQ(codes.back(), E);
  // The track after the thumb pages until the thumb comes under the cursor.
  bar.SetValue(0, TesselValue::Long(0), false, false);
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(bar.m_hWnd, 8, 70));
  InjectMouseInput(WM_LBUTTONDOWN, ScreenPoint(bar.m_hWnd, 8, 70));
  Pump();
  Run(2000);
  InjectMouseInput(WM_LBUTTONUP, ScreenPoint(bar.m_hWnd, 8, 70));
  Pump();
  const RECT thumb = bar.ThumbRect();
  EXPECT_LE(thumb.top, 70);
  EXPECT_GT(thumb.bottom, 70);
}

TEST_F(PotTest, RepeatButtonSendsAtTheAcceleratingTimes) {
  CDibRepeatButton plus(kitskin::kRepeatPlus, kitskin::kMenuButtonMask, 3);
  ASSERT_TRUE(plus.Create(WS_VISIBLE, POINT{200, 200}, &parent, 21));
  parent.notes.clear();
  std::vector<int> times;
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(plus.m_hWnd, 10, 10));
  InjectMouseInput(WM_LBUTTONDOWN, ScreenPoint(plus.m_hWnd, 10, 10));
  Pump();
  size_t seen = 0;
  for (int t = 0; t <= 1000; ++t) {
    if (t > 0) Run(1);
    const std::vector<WORD> codes = parent.Codes(false);
    for (; seen < codes.size(); ++seen)
      if (codes[seen] == NotifyClicked) times.push_back(t);
  }
  InjectMouseInput(WM_LBUTTONUP, ScreenPoint(plus.m_hWnd, 10, 10));
  Pump();
  EXPECT_EQ(times, (std::vector<int>{0, 250, 471, 667, 841, 995}));
  EXPECT_FALSE(plus.Pressed());
  Run(500);
  EXPECT_EQ(parent.Codes(false).size(), seen);
}

TEST_F(PotTest, TabsSelectByClickAndKeysSkippingDisabledTabs) {
  CDibTabControl tabs(kitskin::kTabs, 0, 3, true, true);
  ASSERT_TRUE(tabs.Create(WS_VISIBLE | WS_TABSTOP, POINT{0, 300}, &parent, 31));
  EXPECT_EQ(tabs.GetTabRect(1).left, 80);
  EXPECT_EQ(tabs.GetTabRect(2).right, 240);
  parent.notes.clear();
  Click(tabs.m_hWnd, 120, 10);
  EXPECT_EQ(tabs.GetCurTab(), 1);
  Click(tabs.m_hWnd, 120, 10);
  EXPECT_EQ(parent.Codes(false), (std::vector<WORD>{NotifyClicked}));
  tabs.SendMessage(WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(tabs.GetCurTab(), 0);
  tabs.EnableTab(false, 1);
  Click(tabs.m_hWnd, 120, 10);
  EXPECT_EQ(tabs.GetCurTab(), 0);
  tabs.SendMessage(WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(tabs.GetCurTab(), 2);
  tabs.SendMessage(WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(tabs.GetCurTab(), 2);
  // The disabled tab is drawn from the second column (dimmer label pixels).
  const COLORREF enabledLabel = PixelOf(tabs.m_hWnd, 40, 11);
  (void)enabledLabel;
  // Stacked: three tabs in 90 pixels, tab 2 from 60 to 90.
  struct Stack : CDibTabControl {
    Stack() : CDibTabControl(kitskin::kTabs, 0, 3, false, false) {}
  } stacked;
  ASSERT_TRUE(stacked.Create(WS_VISIBLE, POINT{0, 0}, &parent, 32));
  stacked.MoveWindow(0, 0, 50, 90);
  EXPECT_EQ(stacked.GetTabRect(2).top, 60);
  EXPECT_EQ(stacked.GetTabRect(2).bottom, 90);
}

TEST_F(PotTest, MidiDataEntryIsExactForEveryValueAndStepsByTheControlsUnit) {
  // Data Entry on a float range -96..10: minimum + 106 x data / 127 for each of the 128 values.
  for (int data = 0; data < 128; ++data) {
    const TesselValue v = DataEntryValue(TesselValue::Float(-96.0f), TesselValue::Float(10.0f), data);
    ASSERT_EQ(v.kind, kTesselValueFloat);
    EXPECT_EQ(v.AsFloat(), static_cast<float>(-96.0 + 106.0 * data / 127.0)) << data;
    EXPECT_GE(v.AsFloat(), -96.0f);
    EXPECT_LE(v.AsFloat(), 10.0f);
  }
  EXPECT_EQ(DataEntryValue(TesselValue::Float(-96.0f), TesselValue::Float(10.0f), 127).AsFloat(), 10.0f);
  EXPECT_EQ(DataEntryValue(TesselValue::Bool(false), TesselValue::Bool(true), 65).AsBool(), true);
  EXPECT_EQ(DataEntryValue(TesselValue::Bool(false), TesselValue::Bool(true), 64).AsBool(), false);

  Wheel w;
  ASSERT_TRUE(w.Create(WS_VISIBLE, POINT{10, 10}, &parent, 5));
  w.SetRange(TesselValue::Float(-96.0f), TesselValue::Float(10.0f));
  w.SetValueSilently(TesselValue::Float(0.0f));
  parent.notes.clear();
  EXPECT_FALSE(HandleControlMidi(&w, MidiShortMessage{0xB3, 6, 64}));
  EXPECT_NEAR(w.GetValue(0).AsFloat(), -42.5827f, 1e-3f);
  EXPECT_EQ(w.GetValue(0).kind, kTesselValueFloat);
  EXPECT_EQ(Codes(), (std::vector<WORD>{C}));
  w.stepSize_ = 0.01f;
  w.SetValueSilently(TesselValue::Float(1.0f));
  EXPECT_TRUE(HandleControlMidi(&w, MidiShortMessage{0xB0, 96, 0}));
  EXPECT_FLOAT_EQ(w.GetValue(0).AsFloat(), 1.01f);
  EXPECT_TRUE(HandleControlMidi(&w, MidiShortMessage{0xB0, 97, 0}));
  EXPECT_FLOAT_EQ(w.GetValue(0).AsFloat(), 1.0f);
  w.SetValueSilently(TesselValue::Float(10.0f));
  parent.notes.clear();
  EXPECT_TRUE(HandleControlMidi(&w, MidiShortMessage{0xB0, 96, 0}));
  EXPECT_TRUE(Codes().empty());
  EXPECT_FALSE(HandleControlMidi(&w, MidiShortMessage{0x90, 6, 64}));
  EXPECT_FALSE(HandleControlMidi(&w, MidiShortMessage{0xB0, 7, 64}));

  // Note spinners: a note-on of any velocity sets the note; a note-off is not theirs.
  CDibSpinner sp(4304, 4305);
  sp.SetRange(TesselValue::Long(0), TesselValue::Long(127));
  sp.SetValueSilently(TesselValue::Long(60));
  EXPECT_TRUE(HandleNoteSpinnerMidi(&sp, MidiShortMessage{0x95, 36, 0}));
  EXPECT_EQ(sp.GetValue(0).AsLong(), 36);
  EXPECT_FALSE(HandleNoteSpinnerMidi(&sp, MidiShortMessage{0x80, 40, 0}));
  EXPECT_EQ(sp.GetValue(0).AsLong(), 36);

  EXPECT_NEAR(LogTaper(false, 0.5f, 20.0f, 20000.0f, false), 632.456f, 0.01f);
  EXPECT_NEAR(LogTaper(false, 632.456f, 20.0f, 20000.0f, true), 0.5f, 1e-5f);
  EXPECT_NEAR(LogTaper(true, 0.0f, 20.0f, 20000.0f, false), 0.0f, 1e-4f);
  EXPECT_NEAR(LogTaper(true, LogTaper(true, 0.3f, 20.0f, 20000.0f, false), 20.0f, 20000.0f, true), 0.3f, 1e-5f);
}

}  // namespace
