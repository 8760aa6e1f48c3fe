// The window core driven by synthetic input on the headless back end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "GoldenImage.h"
#include "platform/window/User.h"

namespace {

// Injected mouse input and a hand-driven clock exercise hit testing, capture, timers and painting
// on a parent with two children, one of them shaped by a region. The window procedures write what
// they receive through gLog into the fixture's Log, and the tests compare that record with the
// expected one. Input, timers and repaints take effect when Pump runs on the test's thread, so a
// test injects or advances the clock, pumps, then checks. The WindowQueue test stands apart: it
// has no fixture and waits in real time.
struct Event {
  HWND hwnd;
  UINT message;
  int x;
  int y;
  // Lets whole event lists be compared at once, so order, target window and coordinates must all
  // agree.
  bool operator==(const Event&) const = default;
};

// A timer entry pairs the timer id with the tick count at delivery. paintThreads gets one entry
// for each paint of a child; the parent's own paints are not recorded, which matters where tests
// count them.
struct Log {
  std::vector<Event> mouse;
  std::vector<std::pair<UINT_PTR, DWORD>> timers;
  std::vector<std::thread::id> paintThreads;
  std::vector<HWND> captureChanged;
};
// The window procedures use this without a null check. It must be set before the first window is
// created and stay set until the last one is destroyed.
Log* gLog = nullptr;
COLORREF gShapedColour = RGB(200, 40, 40);

// WM_MOUSELEAVE lies outside the WM_MOUSEFIRST to WM_MOUSELAST range, so it is tested separately.
bool IsMouse(UINT m) { return (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || m == WM_MOUSELEAVE; }

LRESULT CALLBACK_Parent(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsMouse(message)) gLog->mouse.push_back({hwnd, message, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  if (message == WM_TIMER) gLog->timers.push_back({wParam, GetWindowTickCount()});
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT band{0, 70, 140, 90};
    HBRUSH b = CreateSolidBrush(RGB(30, 60, 120));
    FillRect(dc, &band, b);
    DeleteObject(b);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK_Child(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsMouse(message)) gLog->mouse.push_back({hwnd, message, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  switch (message) {
    case WM_LBUTTONDOWN: SetCapture(hwnd); return 0;
    case WM_LBUTTONUP:
      // The button can come up over a child that never took the capture, so it releases just its
      // own. The release brings WM_CAPTURECHANGED, logged below.
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    case WM_CAPTURECHANGED: gLog->captureChanged.push_back(hwnd); return 0;
    case WM_TIMER: gLog->timers.push_back({wParam, GetWindowTickCount()}); return 0;
    case WM_PAINT: {
      gLog->paintThreads.push_back(std::this_thread::get_id());
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      // The id comes from the menu argument at creation: 2 is the child with the region.
      const bool shaped = GetDlgCtrlID(hwnd) == 2;
      HBRUSH b = CreateSolidBrush(shaped ? gShapedColour : RGB(40, 160, 60));
      FillRect(dc, &r, b);
      DeleteObject(b);
      HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
      HGDIOBJ old = SelectObject(dc, pen);
      MoveToEx(dc, 0, 0, nullptr);
      LineTo(dc, r.right, r.bottom);
      // The pen must be out of the device context before it is deleted.
      SelectObject(dc, old);
      DeleteObject(pen);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

class WindowTree : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWindowClock(&clock);
    gLog = &log;
    gShapedColour = RGB(200, 40, 40);
    WNDCLASSW pc;
    pc.lpfnWndProc = CALLBACK_Parent;
    pc.lpszClassName = u"TreeParent";
    // A class may name a system colour instead of a brush, given as the colour index plus one so
    // that index 0 differs from no brush.
    pc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
    RegisterClassW(&pc);
    WNDCLASSW cc;
    cc.lpfnWndProc = CALLBACK_Child;
    cc.lpszClassName = u"TreeChild";
    // Without this style the children would get a plain WM_LBUTTONDOWN for the second click of a
    // pair.
    cc.style = CS_DBLCLKS;
    RegisterClassW(&cc);
    parent = CreateWindowExW(0, u"TreeParent", u"tree", WS_POPUP | WS_VISIBLE, 100, 100, 140, 90, nullptr, nullptr,
                             nullptr, nullptr);
    plain = CreateWindowExW(0, u"TreeChild", u"", WS_CHILD | WS_VISIBLE, 10, 10, 40, 40, parent,
                            reinterpret_cast<HMENU>(1), nullptr, nullptr);
    shaped = CreateWindowExW(0, u"TreeChild", u"", WS_CHILD | WS_VISIBLE, 70, 10, 50, 50, parent,
                             reinterpret_cast<HMENU>(2), nullptr, nullptr);
    // A diamond-like region: three stacked bars, the middle one full width.
    HRGN rgn = CreateRectRgn(15, 0, 35, 15);
    HRGN mid = CreateRectRgn(0, 15, 50, 35);
    HRGN low = CreateRectRgn(15, 35, 35, 50);
    CombineRgn(rgn, rgn, mid, RGN_OR);
    CombineRgn(rgn, rgn, low, RGN_OR);
    DeleteObject(mid);
    DeleteObject(low);
    // From here the window owns rgn, so it is not deleted, unlike mid and low, which were merely
    // combined into it.
    SetWindowRgn(shaped, rgn, TRUE);
    Pump();
    // The first paints came during SetUp's Pump. Resetting the log afterwards lets tests count
    // from zero.
    log = Log{};
  }
  void TearDown() override {
    // The children go with the parent. This comes first because a class cannot be unregistered
    // while it has windows.
    DestroyWindow(parent);
    UnregisterClassW(u"TreeParent", nullptr);
    UnregisterClassW(u"TreeChild", nullptr);
    SetWindowClock(nullptr);
    gLog = nullptr;
  }
  // Takes screen points and leaves the input in the queue; the caller pumps. A test can thus move
  // the clock between clicks before anything is dispatched.
  void Click(int x, int y) {
    InjectMouseInput(WM_LBUTTONDOWN, POINT{x, y});
    InjectMouseInput(WM_LBUTTONUP, POINT{x, y});
  }

  ManualWindowClock clock;
  Log log;
  HWND parent = nullptr;
  HWND plain = nullptr;
  HWND shaped = nullptr;
};

TEST_F(WindowTree, ClicksReachTheWindowUnderThePointHonouringRegions) {
  // The shaped child starts at screen (170, 110). Point (172, 112) is its (2, 2), but the top bar
  // covers x 15 to 35, so the click falls through to the parent. Point (171, 130) is its (1, 20),
  // in the full-width middle bar.
  struct Case {
    POINT screen;
    HWND* expected;
    POINT client;
  };
  // Screen = parent origin (100, 100) + parent client point.
  const Case cases[] = {
      {{115, 115}, &plain, {5, 5}},     // inside the plain child
      {{172, 112}, &parent, {72, 12}},  // the shaped child's corner, outside its region
      {{195, 135}, &shaped, {25, 25}},  // the middle of the shaped child
      {{171, 130}, &shaped, {1, 20}},   // the middle bar reaches the edge
      {{105, 180}, &parent, {5, 80}},   // the parent's own area
  };
  for (const Case& c : cases) {
    log.mouse.clear();
    Click(c.screen.x, c.screen.y);
    Pump();
    // Exactly two events also proves that no second window saw the click.
    ASSERT_EQ(log.mouse.size(), 2u) << c.screen.x << "," << c.screen.y;
    EXPECT_EQ(log.mouse[0], (Event{*c.expected, WM_LBUTTONDOWN, c.client.x, c.client.y}));
    EXPECT_EQ(log.mouse[1], (Event{*c.expected, WM_LBUTTONUP, c.client.x, c.client.y}));
  }
  // A point outside every window reaches nobody.
  log.mouse.clear();
  Click(20, 20);
  Pump();
  EXPECT_TRUE(log.mouse.empty());
}

TEST_F(WindowTree, CaptureFollowsADragAndIsReleased) {
  InjectMouseInput(WM_LBUTTONDOWN, POINT{195, 135});
  InjectMouseInput(WM_MOUSEMOVE, POINT{115, 115});  // over the plain child
  InjectMouseInput(WM_MOUSEMOVE, POINT{50, 400});   // off every window
  InjectMouseInput(WM_LBUTTONUP, POINT{50, 400});
  InjectMouseInput(WM_MOUSEMOVE, POINT{115, 115});  // capture is gone: the plain child
  Pump();
  // Captured moves stay relative to the shaped child at (170, 110), even outside it: 115 - 170 =
  // -55 and 400 - 110 = 290. The coordinates must therefore be read as signed values.
  const std::vector<Event> expected = {
      {shaped, WM_LBUTTONDOWN, 25, 25}, {shaped, WM_MOUSEMOVE, -55, 5}, {shaped, WM_MOUSEMOVE, -120, 290},
      {shaped, WM_LBUTTONUP, -120, 290}, {plain, WM_MOUSEMOVE, 5, 5}};
  EXPECT_EQ(log.mouse, expected);
  EXPECT_EQ(log.captureChanged, std::vector<HWND>{shaped});
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(GetKeyState(VK_LBUTTON) & 0x8000, 0);
}

TEST_F(WindowTree, SecondClickWithinTheTimeIsADoubleClickForClassesThatAskForIt) {
  Click(115, 115);
  // All three clicks are pumped together at the end, so the gaps count from when the input was
  // injected. 200 ms makes a pair; 600 ms starts a new single click.
  clock.Advance(200);
  Click(115, 115);
  clock.Advance(600);
  Click(115, 115);
  Pump();
  std::vector<UINT> messages;
  for (const Event& e : log.mouse) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP,
                                         WM_LBUTTONDOWN, WM_LBUTTONUP}));
}

TEST_F(WindowTree, MouseLeaveComesOnceWhenThePointerLeavesATrackedWindow) {
  // Tracking needs the pointer inside the window first, otherwise the leave would be due at once.
  InjectMouseInput(WM_MOUSEMOVE, POINT{115, 115});
  Pump();
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_LEAVE;
  tme.hwndTrack = plain;
  ASSERT_TRUE(TrackMouseEvent(&tme));
  InjectMouseInput(WM_MOUSEMOVE, POINT{120, 120});
  InjectMouseInput(WM_MOUSEMOVE, POINT{105, 180});
  // A second move outside must bring no further leave, because tracking ends with the first one.
  InjectMouseInput(WM_MOUSEMOVE, POINT{106, 180});
  Pump();
  int leaves = 0;
  for (const Event& e : log.mouse) leaves += e.message == WM_MOUSELEAVE && e.hwnd == plain;
  EXPECT_EQ(leaves, 1);
}

TEST_F(WindowTree, InvalidateFromAWorkerThreadRepaintsOnTheUserInterfaceThread) {
  // A new colour makes the repaint visible in the pixel read below. That pixel, (25, 20), lies in
  // the middle bar and off the black diagonal.
  gShapedColour = RGB(20, 20, 220);
  std::thread worker([this] { EXPECT_TRUE(InvalidateRect(shaped, nullptr, TRUE)); });
  worker.join();
  EXPECT_TRUE(log.paintThreads.empty());  // nothing painted yet: the request waits in the queue
  Pump();
  ASSERT_EQ(log.paintThreads.size(), 1u);
  EXPECT_EQ(log.paintThreads[0], std::this_thread::get_id());
  HDC dc = GetDC(shaped);
  EXPECT_EQ(GetPixel(dc, 25, 20), RGB(20, 20, 220));
  ReleaseDC(shaped, dc);
}

TEST_F(WindowTree, TimersFireInOrderOfTheInjectedClock) {
  SetTimer(plain, 7, 100, nullptr);
  SetTimer(shaped, 8, 30, nullptr);
  SetTimer(parent, 9, 50, nullptr);
  SetTimer(plain, 10, 3, nullptr);  // clamped to the minimum period of 10 ms
  // Pumping after every 10 ms step keeps missed periods from merging: the clamped timer 10 fires
  // in all 12 steps.
  for (int i = 0; i < 12; ++i) {
    clock.Advance(10);
    Pump();
  }
  KillTimer(plain, 10);
  std::vector<std::pair<UINT_PTR, DWORD>> slow;
  int fast = 0;
  for (const auto& t : log.timers) {
    if (t.first == 10) {
      ++fast;
    } else {
      slow.push_back(t);
    }
  }
  EXPECT_EQ(fast, 12);
  // At 100 both 7 and 9 are due, and 7 comes first because it was set first.
  const std::vector<std::pair<UINT_PTR, DWORD>> expected = {{8, 30}, {9, 50}, {8, 60}, {8, 90},
                                                            {7, 100}, {9, 100}, {8, 120}};
  EXPECT_EQ(slow, expected);
  // Killed timers stay silent; equal due times keep the order they were set in.
  log.timers.clear();
  KillTimer(plain, 7);
  KillTimer(shaped, 8);
  KillTimer(parent, 9);
  // The higher id is set first, so the result shows that setting order decides and not the id.
  SetTimer(shaped, 2, 20, nullptr);
  SetTimer(plain, 1, 20, nullptr);
  clock.Advance(20);
  Pump();
  ASSERT_EQ(log.timers.size(), 2u);
  EXPECT_EQ(log.timers[0].first, 2u);
  EXPECT_EQ(log.timers[1].first, 1u);
}

// A loop that waits for messages and then peeks them wakes for its timers as GetMessage does.
TEST(WindowQueue, WaitMessageReturnsWhenATimerFallsDue) {
  SetWindowClock(nullptr);
  // Without a window the requested id is ignored; the returned one is needed to kill the timer.
  const UINT_PTR timer = SetTimer(nullptr, 0, 30, nullptr);
  // Should the wait not end, a message from another thread ends it after a while.
  const DWORD self = GetCurrentThreadQueueId();
  std::atomic<bool> waited{false};
  std::thread rescue([&] {
    // Up to 300 sleeps of 10 ms, about 3 seconds. A wait that misses the timer then fails the
    // checks below instead of hanging the test run.
    for (int i = 0; i < 300 && !waited.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!waited.load()) PostThreadMessageW(self, WM_USER, 0, 0);
  });
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitMessage());
  const auto waitedFor = std::chrono::steady_clock::now() - begin;
  waited = true;
  rescue.join();
  MSG m{};
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) << "the message stays queued";
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_LT(waitedFor, std::chrono::milliseconds(1500));
  KillTimer(nullptr, timer);
  // Empties the queue so that no leftover message reaches a later test on this thread.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST_F(WindowTree, HeldTimersWaitAndFireOnceTheHoldEnds) {
  SetTimer(plain, 1, 20, nullptr);
  SetTimer(shaped, 2, 20, nullptr);
  SetTimer(parent, 3, 20, nullptr);
  {
    // Only the held-open window and the windows inside it get their timers.
    TimerHoldScope hold(plain);
    // All three timers are due at 20, but just timer 1 of the open window comes through.
    clock.Advance(20);
    Pump();
    ASSERT_EQ(log.timers.size(), 1u);
    EXPECT_EQ(log.timers[0].first, 1u);
    {
      TimerHoldScope none(nullptr);  // nested: nothing comes through
      clock.Advance(20);
      Pump();
      EXPECT_EQ(log.timers.size(), 1u);
    }
    log.timers.clear();
    TimerHoldScope parentOpen(parent);  // a window's children are inside it
    Pump();
    // The innermost scope decides, so the parent and both children are open now. Timers 2 and 3
    // missed the ticks at 20 and 40 yet fire once each, as does timer 1.
    EXPECT_EQ(log.timers.size(), 3u);
  }
  log.timers.clear();
  KillTimer(plain, 1);
  KillTimer(shaped, 2);
  KillTimer(parent, 3);
  SetTimer(shaped, 2, 20, nullptr);
  {
    TimerHoldScope hold(parent);
    ReleaseTimers();  // the scope's own hold went early; a further release is harmless
    ReleaseTimers();
  }
  clock.Advance(20);
  Pump();
  ASSERT_EQ(log.timers.size(), 1u);  // the held timer was not lost: it fires after the hold
  EXPECT_EQ(log.timers[0].first, 2u);
}

TEST_F(WindowTree, HeadlessRenderingEqualsTheGoldenImage) {
  HBITMAP shot = CaptureWindowBitmap(parent);
  ASSERT_NE(shot, nullptr);
  // A failed match does not stop the test, so the bitmap is still deleted. Changes to the colours,
  // sizes or region in the fixture change this picture too.
  EXPECT_TRUE(golden::Matches(shot, "window_tree.png"));
  DeleteObject(shot);
}

TEST_F(WindowTree, ParentInvalidationRepaintsChildrenUnlessTheParentClipsThem) {
  InvalidateRect(parent, nullptr, TRUE);
  Pump();
  // Without WS_CLIPCHILDREN the parent paints over its children, so they must paint again after
  // it.
  EXPECT_EQ(log.paintThreads.size(), 2u);  // both children painted again
  log.paintThreads.clear();
  // The new bit is added to the current style, which keeps the window visible.
  SetWindowLongW(parent, GWL_STYLE, static_cast<LONG>(GetWindowLongW(parent, GWL_STYLE) | WS_CLIPCHILDREN));
  InvalidateRect(parent, nullptr, TRUE);
  Pump();
  EXPECT_TRUE(log.paintThreads.empty());
  // With redrawing switched off a window keeps its invalid area until it is switched on again.
  SendMessageW(plain, WM_SETREDRAW, FALSE, 0);
  InvalidateRect(plain, nullptr, TRUE);
  Pump();
  EXPECT_TRUE(log.paintThreads.empty());
  SendMessageW(plain, WM_SETREDRAW, TRUE, 0);
  Pump();
  // No new invalidation was made, so this one paint comes from the area remembered while redrawing
  // was off.
  EXPECT_EQ(log.paintThreads.size(), 1u);
}

TEST_F(WindowTree, HiddenAndDestroyedChildrenLeaveTheirAreaToTheParent) {
  ShowWindow(plain, SW_HIDE);
  Pump();
  HDC dc = GetDC(parent);
  // Parent point (20, 20) lay under the plain child and above the band at y 70, so the class
  // background must show there.
  EXPECT_EQ(GetPixel(dc, 20, 20), GetSysColor(COLOR_BTNFACE));
  ReleaseDC(parent, dc);
  DestroyWindow(shaped);
  EXPECT_FALSE(IsWindow(shaped));
  // This was the middle of the shaped child; with the child gone the same point belongs to the
  // parent.
  Click(195, 135);
  Pump();
  ASSERT_FALSE(log.mouse.empty());
  EXPECT_EQ(log.mouse[0].hwnd, parent);
}

}  // namespace
