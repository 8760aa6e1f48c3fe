// Keyboard, wheel, cursors, modality, z-order and the window-procedure chain.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/window/User.h"

namespace {

// Checks where injected keys, wheel turns, clicks and cursor requests end up. The fixture builds a
// pop-up with two overlapping children that share one window procedure, and that procedure records
// selected messages in the vector gSeen points at. Injected input waits in the queue until a
// message loop runs, so a test injects, pumps and then reads the record by message number. The
// record is emptied once the windows exist, so counts start from the test's own actions.
struct Msg {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Msg>* gSeen = nullptr;
bool gParentTakesCursor = false;

// Records before handling, so a message that the default procedure hands to a parent shows up once
// for each window it visits.
LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  const bool interesting = (m >= WM_KEYDOWN && m <= WM_CHAR) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) ||
                           m == WM_ENABLE || m == WM_SETFOCUS || m == WM_KILLFOCUS;
  if (gSeen && interesting) gSeen->push_back({h, m, w, l});
  // Default handling of WM_SETCURSOR offers it to the parent first, and TRUE ends it there, so the
  // cross wins over the class's hand cursor.
  if (m == WM_SETCURSOR && gParentTakesCursor && GetParent(h) == nullptr) {
    SetCursor(LoadCursorW(nullptr, IDC_CROSS));
    return TRUE;
  }
  if (m == WM_MOUSEWHEEL && GetDlgCtrlID(h) == 2) return 0;  // child 2 takes the wheel itself
  return DefWindowProcW(h, m, w, l);
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen = &seen;
    gParentTakesCursor = false;
    WNDCLASSW wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"InputTest";
    wc.hCursor = LoadCursorW(nullptr, IDC_HAND);
    RegisterClassW(&wc);
    top = CreateWindowExW(0, u"InputTest", u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    a = CreateWindowExW(0, u"InputTest", u"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top, reinterpret_cast<HMENU>(1),
                        nullptr, nullptr);
    // a covers 10 to 60 and b covers 40 to 90 on both axes, so they share 40 to 60. With top at
    // the screen's origin, its client points and screen points are the same numbers.
    b = CreateWindowExW(0, u"InputTest", u"", WS_CHILD | WS_VISIBLE, 40, 40, 50, 50, top, reinterpret_cast<HMENU>(2),
                        nullptr, nullptr);
    Pump();
    seen.clear();
  }
  void TearDown() override {
    // A test may have destroyed top already. The window has to go before its class can be
    // unregistered.
    if (IsWindow(top)) DestroyWindow(top);
    UnregisterClassW(u"InputTest", nullptr);
    gSeen = nullptr;
  }
  std::vector<Msg> Of(UINT message) const {
    std::vector<Msg> out;
    for (const Msg& m : seen) {
      if (m.message == message) out.push_back(m);
    }
    return out;
  }
  std::vector<Msg> seen;
  HWND top = nullptr;
  HWND a = nullptr;
  HWND b = nullptr;
};

TEST_F(Input, KeysGoToTheFocusWithRepeatAndTransitionBitsAndCharacters) {
  SetFocus(a);
  InjectKeyInput(VK_SHIFT, true);
  InjectKeyInput('A', true, u'A');
  InjectKeyInput('A', true, u'A');  // held: auto-repeat
  InjectKeyInput('A', false);
  InjectKeyInput(VK_SHIFT, false);
  MSG m;
  int16_t shiftWhileA = 0;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    // Read inside the loop, because key state follows the messages taken from the queue: once the
    // loop ends, Shift's release has been taken too.
    if (m.message == WM_KEYDOWN && m.wParam == 'A') shiftWhileA = GetKeyState(VK_SHIFT);
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  EXPECT_LT(shiftWhileA, 0);  // high bit: down
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
  const auto downs = Of(WM_KEYDOWN);
  // Shift, 'A' and the repeated 'A', so index 1 is the first 'A'.
  ASSERT_EQ(downs.size(), 3u);
  for (const Msg& d : downs) EXPECT_EQ(d.hwnd, a);
  EXPECT_EQ(downs[1].lParam & 0xFFFF, 1);
  EXPECT_EQ((downs[1].lParam >> 30) & 1, 0);  // 'A' was up before
  EXPECT_EQ((downs[2].lParam >> 30) & 1, 1);  // and down before the repeat
  const auto ups = Of(WM_KEYUP);
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ((static_cast<uintptr_t>(ups[0].lParam) >> 31) & 1, 1u);
  const auto chars = Of(WM_CHAR);
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>(u'A'));
}

TEST_F(Input, TheWheelGoesToTheFocusAndUpThroughParentsThatDoNotTakeIt) {
  SetFocus(a);
  InjectMouseInput(WM_MOUSEWHEEL, POINT{70, 70}, -WHEEL_DELTA);  // over b, but a has the focus
  Pump();
  auto wheels = Of(WM_MOUSEWHEEL);
  // a has id 1, so Proc leaves the wheel to the default procedure, which hands it to top; top has
  // no parent and the walk ends.
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(wheels[0].hwnd, a);
  EXPECT_EQ(wheels[1].hwnd, top);  // passed up by the default procedure
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[0].wParam), -WHEEL_DELTA);
  // Client coordinates of a would give 60 here, since a starts at 10.
  EXPECT_EQ(GET_X_LPARAM(wheels[0].lParam), 70);  // screen coordinates
  seen.clear();
  SetFocus(b);
  InjectMouseInput(WM_MOUSEWHEEL, POINT{20, 20}, WHEEL_DELTA);
  Pump();
  wheels = Of(WM_MOUSEWHEEL);
  ASSERT_EQ(wheels.size(), 1u);  // b keeps it
  EXPECT_EQ(wheels[0].hwnd, b);
}

TEST_F(Input, ZOrderDecidesWhoGetsOverlappingPointsAndCanBeChanged) {
  // b was created last and lies on top where the two overlap.
  EXPECT_EQ(WindowFromPoint(POINT{45, 45}), b);
  EXPECT_EQ(GetWindow(top, GW_CHILD), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(WindowFromPoint(POINT{45, 45}), a);
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  SetWindowPos(a, b, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // just below b
  EXPECT_EQ(WindowFromPoint(POINT{45, 45}), b);
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{15, 15}), a);
  // Inside top but outside both children, so the parent itself is the answer.
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{95, 5}), top);
}

TEST_F(Input, DisablingAnOwnerMakesAPopupModal) {
  HWND popup = CreateWindowExW(0, u"InputTest", u"", WS_POPUP | WS_VISIBLE, 200, 0, 50, 50, top, nullptr, nullptr,
                               nullptr);
  EXPECT_EQ(GetParent(popup), top);  // the owner
  EXPECT_FALSE(EnableWindow(top, FALSE));
  EXPECT_FALSE(IsWindowEnabled(top));
  EXPECT_TRUE(EnableWindow(top, FALSE));  // it was disabled already
  InjectMouseInput(WM_LBUTTONDOWN, POINT{20, 20});
  InjectMouseInput(WM_LBUTTONDOWN, POINT{220, 20});
  Pump();
  auto downs = Of(WM_LBUTTONDOWN);
  // The point (20, 20) lies in a, whose parent is disabled, so that press reaches no window; (220,
  // 20) is 20 pixels into the pop-up.
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].hwnd, popup);
  // The second EnableWindow changed no state and so sent no message. The count must be taken
  // before top is enabled again.
  ASSERT_EQ(Of(WM_ENABLE).size(), 1u);
  // Closing the owner takes its pop-ups along.
  EnableWindow(top, TRUE);
  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(popup));
}

TEST_F(Input, CursorsComeFromTheClassUnlessAParentSetsOne) {
  InjectMouseInput(WM_MOUSEMOVE, POINT{20, 20});
  Pump();
  EXPECT_EQ(CursorShape(GetCursor()), IDC_HAND);
  gParentTakesCursor = true;
  InjectMouseInput(WM_MOUSEMOVE, POINT{21, 21});
  Pump();
  EXPECT_EQ(CursorShape(GetCursor()), IDC_CROSS);
  // A helper thread attached to this one sets this thread's cursor through the queue.
  const DWORD ui = GetCurrentThreadQueueId();
  // GetCurrentThreadQueueId answers for the calling thread, so the test's own id is read before
  // the helper starts and captured by value.
  std::thread helper([ui] {
    AttachThreadInput(GetCurrentThreadQueueId(), ui, TRUE);
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    AttachThreadInput(GetCurrentThreadQueueId(), ui, FALSE);
  });
  helper.join();
  // The helper has finished, yet its request takes effect only when this thread pumps.
  EXPECT_EQ(CursorShape(GetCursor()), IDC_CROSS);
  Pump();
  EXPECT_EQ(CursorShape(GetCursor()), IDC_WAIT);
}

LRESULT ChainA(HWND h, UINT m, WPARAM w, LPARAM l);
LRESULT ChainB(HWND h, UINT m, WPARAM w, LPARAM l);
// Globals, because the chain stays installed until TearDown destroys the window, and its last
// messages still pass through both saved procedures.
WNDPROC gBeforeA = nullptr;
WNDPROC gBeforeB = nullptr;
std::vector<char> gChain;
LRESULT ChainA(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) gChain.push_back('A');
  return CallWindowProcW(gBeforeA, h, m, w, l);
}
// The added 1 proves that the result came back through here: 0 from the default procedure reaches
// SendMessageW's caller as 1.
LRESULT ChainB(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) gChain.push_back('B');
  return CallWindowProcW(gBeforeB, h, m, w, l) + 1;
}

TEST_F(Input, ProceduresChainThroughSetWindowLongAndCallWindowProc) {
  gBeforeA = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(a, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ChainA)));
  gBeforeB = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(a, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ChainB)));
  EXPECT_EQ(gBeforeA, Proc);
  EXPECT_EQ(SendMessageW(a, WM_USER, 0, 0), 1);
  EXPECT_EQ(gChain, (std::vector<char>{'B', 'A'}));
  // Properties and atoms, as chains keep their heads in a property named by an atom.
  const ATOM atom = GlobalAddAtomW(u"cur_sub_root");
  EXPECT_EQ(GlobalAddAtomW(u"CUR_SUB_ROOT"), atom);
  EXPECT_TRUE(SetPropW(a, MAKEINTATOM(atom), reinterpret_cast<HANDLE>(0x1234)));
  EXPECT_EQ(GetPropW(a, u"cur_sub_root"), nullptr);  // a name and an atom are different keys
  EXPECT_EQ(GetPropW(a, MAKEINTATOM(atom)), reinterpret_cast<HANDLE>(0x1234));
  EXPECT_EQ(RemovePropW(a, MAKEINTATOM(atom)), reinterpret_cast<HANDLE>(0x1234));
  EXPECT_EQ(GetPropW(a, MAKEINTATOM(atom)), nullptr);
  // Adding the name twice counted two references to one atom, so it takes two deletions before the
  // lookup finds none.
  GlobalDeleteAtom(atom);
  GlobalDeleteAtom(atom);
  EXPECT_EQ(GlobalFindAtomW(u"cur_sub_root"), 0);
  // Registered messages: one number per name, whatever its case.
  const UINT r = RegisterWindowMessageW(u"{6C1F0E40-CALDER-RWM}");
  EXPECT_GE(r, WM_REGISTERED_FIRST);
  EXPECT_EQ(RegisterWindowMessageW(u"{6c1f0e40-calder-rwm}"), r);
  EXPECT_NE(RegisterWindowMessageW(u"another"), r);
}

}  // namespace
