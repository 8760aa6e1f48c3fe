// Keys on an X server whose releases this program never sees: a window manager's shortcut takes
// the keyboard and keeps the release of its modifier (Alt+F4 under openbox). The key is held in
// the layer only until the server says it is up: by the state of the next key, or by the keyboard
// when the focus comes back. The test runs itself again under Xvfb with the X11 back end; a second
// connection sends the key events to the window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/window/User.h"
#include "platform/window/WindowBackend.h"

// After the layer's declarations: X.h's macros (CursorShape, None) would clash with them.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

std::vector<std::pair<UINT, WPARAM>> gKeys;  // key-down messages the window got

LRESULT KeyProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) gKeys.emplace_back(m, w);
  return DefWindowProcW(h, m, w, l);
}

// Dispatches until `done` (bounded: a failure ends the wait, not a pace).
bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Window FindTop(Display* d, const char* title) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name && std::strcmp(name, title) == 0) found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

void SendKey(Display* d, Window w, int type, KeySym sym, unsigned state) {
  XEvent e;
  std::memset(&e, 0, sizeof(e));
  e.xkey.type = type;
  e.xkey.window = w;
  e.xkey.root = DefaultRootWindow(d);
  e.xkey.time = CurrentTime;
  e.xkey.same_screen = True;
  e.xkey.keycode = XKeysymToKeycode(d, sym);
  e.xkey.state = state;
  XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  XFlush(d);
}

TEST(X11Keys, AModifierReleasedWhereThisProgramDidNotSeeItIsLetGo) {
  if (!std::getenv("CALDER_KEYS_SESSION")) {
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    // Again, inside an X server of its own.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "CALDER_KEYS_SESSION=1 ASAN_OPTIONS=detect_leaks=0 xvfb-run -a '" + self +
                                "' --gtest_filter=X11Keys.AModifierReleasedWhereThisProgramDidNotSeeItIsLetGo";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    return;
  }
  ASSERT_TRUE(UseX11Backend());
  WNDCLASSW wc;
  wc.lpfnWndProc = KeyProc;
  wc.lpszClassName = u"KeysTest";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"KeysTest", u"Keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  SetFocus(window);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  Window native = 0;
  ASSERT_TRUE(PumpUntil([&] { return (native = FindTop(other, "Keys")) != 0; }));
  const auto keyAfter = [&](size_t count) { return PumpUntil([&] { return gKeys.size() > count; }) ? gKeys[count] : std::pair<UINT, WPARAM>{}; };

  // Alt down, and Esc with Alt held (the state says so): a system key.
  SendKey(other, native, KeyPress, XK_Alt_L, 0);
  EXPECT_EQ(keyAfter(0), (std::pair<UINT, WPARAM>{WM_SYSKEYDOWN, VK_MENU}));
  SendKey(other, native, KeyPress, XK_Escape, Mod1Mask);
  EXPECT_EQ(keyAfter(1), (std::pair<UINT, WPARAM>{WM_SYSKEYDOWN, VK_ESCAPE}));
  SendKey(other, native, KeyRelease, XK_Escape, Mod1Mask);
  // Alt's release went to another client: the next Esc comes without Alt, a plain key.
  SendKey(other, native, KeyPress, XK_Escape, 0);
  EXPECT_EQ(keyAfter(2), (std::pair<UINT, WPARAM>{WM_KEYDOWN, VK_ESCAPE}));
  EXPECT_GE(GetKeyState(VK_MENU), 0);
  SendKey(other, native, KeyRelease, XK_Escape, 0);

  // Ctrl down, then the focus comes back after a time elsewhere with no key down on the server.
  SendKey(other, native, KeyPress, XK_Control_L, 0);
  EXPECT_EQ(keyAfter(3), (std::pair<UINT, WPARAM>{WM_KEYDOWN, VK_CONTROL}));
  EXPECT_LT(GetKeyState(VK_CONTROL), 0);
  XEvent focus;
  std::memset(&focus, 0, sizeof(focus));
  focus.xfocus.type = FocusIn;
  focus.xfocus.window = native;
  focus.xfocus.mode = NotifyUngrab;
  focus.xfocus.detail = NotifyNonlinear;
  XSendEvent(other, native, True, FocusChangeMask, &focus);
  XFlush(other);
  EXPECT_TRUE(PumpUntil([] { return GetKeyState(VK_CONTROL) >= 0; }));

  XCloseDisplay(other);
  DestroyWindow(window);
}

}  // namespace
