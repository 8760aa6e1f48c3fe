// The class framework: objects attached before the first message, reflected notifications,
// subclassing, self-deleting windows.
#include <gtest/gtest.h>

#include <vector>

#include "platform/window/Afx.h"

namespace {

// Notification codes that travel in the high word of wParam. The child claims the first and
// declines the second, which sends the latter on to the parent.
constexpr WORD kReflectedCode = 0x0300;
constexpr WORD kPlainCode = 0x0100;

// Logs each message before CWnd handles it, so the list keeps the order of arrival. One class
// plays both roles: commands fills up in a parent, reflected counts in a child.
class Recorder : public CWnd {
 public:
  std::vector<UINT> seen;
  std::vector<WPARAM> commands;
  int reflected = 0;
  // Points to a flag outside the object, which can still be read after the object is gone.
  bool* deleted = nullptr;
  bool selfDelete = false;
  ~Recorder() override {
    if (deleted) *deleted = true;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    seen.push_back(message);
    return CWnd::WindowProc(message, wParam, lParam);
  }
  BOOL OnCommand(WPARAM wParam, LPARAM) override {
    commands.push_back(wParam);
    return TRUE;
  }
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM, LRESULT* result) override {
    // FALSE leaves the notification to the parent's OnCommand; TRUE ends it here, with *result as
    // the answer.
    if (message != WM_COMMAND || HIWORD(wParam) != kReflectedCode) return FALSE;
    ++reflected;
    *result = 0;
    return TRUE;
  }
  void PostNcDestroy() override {
    // Only for objects made with new. Recorders on the stack leave the flag false, or they would
    // be destroyed twice.
    if (selfDelete) delete this;
  }
};

TEST(Framework, ObjectsAreAttachedBeforeTheFirstMessage) {
  Recorder top;
  ASSERT_TRUE(top.CreateEx(0, nullptr, u"top", WS_POPUP, RECT{0, 0, 100, 60}, nullptr, 0));
  ASSERT_GE(top.seen.size(), 2u);
  // Both creation messages are sent while CreateEx is still running, so the object must be
  // attached before that call returns.
  EXPECT_EQ(top.seen[0], WM_NCCREATE);
  EXPECT_EQ(top.seen[1], WM_CREATE);
  EXPECT_EQ(CWnd::FromHandle(top.m_hWnd), &top);
  EXPECT_EQ(top.GetWindowText(), u"top");
  // Copied because m_hWnd is cleared on destruction. The check below uses FromHandlePermanent,
  // since FromHandle may supply a temporary wrapper.
  const HWND h = top.m_hWnd;
  top.DestroyWindow();
  EXPECT_EQ(top.m_hWnd, nullptr);
  EXPECT_EQ(top.seen.back(), WM_NCDESTROY);
  EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
}

TEST(Framework, ChildNotificationsAreReflectedWhenTheChildTakesThem) {
  Recorder top;
  Recorder child;
  top.CreateEx(0, nullptr, u"", WS_POPUP, RECT{0, 0, 100, 60}, nullptr, 0);
  child.Create(nullptr, u"", WS_VISIBLE, RECT{5, 5, 20, 20}, &top, 42);
  const LPARAM from = reinterpret_cast<LPARAM>(child.m_hWnd);
  // Sent to the parent, as a control would do, with the child's id in the low word and its handle
  // in lParam.
  top.SendMessage(WM_COMMAND, MAKEWPARAM(42, kReflectedCode), from);
  top.SendMessage(WM_COMMAND, MAKEWPARAM(42, kPlainCode), from);
  top.SendMessage(WM_COMMAND, MAKEWPARAM(7, 0), 0);  // a menu command: no child
  EXPECT_EQ(child.reflected, 1);
  // The reflected code is absent because the child consumed it; the other two reached the parent
  // in order.
  EXPECT_EQ(top.commands, (std::vector<WPARAM>{MAKEWPARAM(42, kPlainCode), MAKEWPARAM(7, 0)}));
  top.DestroyWindow();
  EXPECT_EQ(child.m_hWnd, nullptr);  // children go with their parent
}

TEST(Framework, SubclassedWindowsPassUnhandledMessagesToTheirOldProcedure) {
  // Static, because a lambda used as a window procedure cannot capture local variables.
  static int oldProcCalls = 0;
  WNDCLASSW wc;
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER) ++oldProcCalls;
    return DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = u"FrameworkPlain";
  RegisterClassW(&wc);
  const HWND plain = CreateWindowExW(0, u"FrameworkPlain", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  {
    Recorder r;
    ASSERT_TRUE(r.SubclassWindow(plain));
    EXPECT_FALSE(r.SubclassWindow(plain));  // one object per window
    SendMessageW(plain, WM_USER, 0, 0);
    EXPECT_EQ(r.seen.back(), WM_USER);
    // A single message was seen by both: the object logged it, then CWnd passed it to the old
    // procedure.
    EXPECT_EQ(oldProcCalls, 1);
    EXPECT_EQ(r.UnsubclassWindow(), plain);
  }
  EXPECT_TRUE(IsWindow(plain));  // an unsubclassed object leaves the window alone
  SendMessageW(plain, WM_USER, 0, 0);
  // With the object gone the old procedure gets the message directly, raising the count from 1 to
  // 2.
  EXPECT_EQ(oldProcCalls, 2);
  // A temporary wrapper serves a window without an object.
  CWnd* temp = CWnd::FromHandle(plain);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->m_hWnd, plain);
  // The window goes first, since a class with living windows cannot be unregistered.
  DestroyWindow(plain);
  UnregisterClassW(u"FrameworkPlain", nullptr);
}

TEST(Framework, ObjectsMayDeleteThemselvesAfterTheLastMessage) {
  bool deleted = false;
  auto* r = new Recorder;
  r->deleted = &deleted;
  r->selfDelete = true;
  ASSERT_TRUE(r->CreateEx(0, nullptr, u"", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
  // Only queued here; the loop below dispatches it, which destroys the window and leads to
  // PostNcDestroy and the delete. After that r must not be used.
  PostMessageW(r->m_hWnd, WM_CLOSE, 0, 0);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_TRUE(deleted);
}

}  // namespace
