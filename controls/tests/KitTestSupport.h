// Shared helpers of the kit's tests: a parent window that records what its controls send, scripted
// input, and the kit's resource module (skins, menus and strings).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/DibCache.h"
#include "controls/ValuedControl.h"
#include "platform/window/Afx.h"
#include "platform/window/Controls.h"

HINSTANCE CalderResources_kit();

namespace kittest {

struct Note {
  bool registered;  // RWM_VALUE_NOTIFY (else WM_COMMAND)
  WORD code;
  WORD high;  // the index of a registered note, the control id of a command
};

// A top-level window recording notifications; answers RWM_VALUE_NOTIFY with `answer`.
class Parent : public CWnd {
 public:
  explicit Parent(int width = 400, int height = 300) {
    CreateEx(0, nullptr, u"kit", WS_POPUP | WS_VISIBLE, RECT{0, 0, width, height}, nullptr, 0);
  }
  ~Parent() override {
    if (m_hWnd) DestroyWindow();
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == RWM_VALUE_NOTIFY) {
      notes.push_back({true, LOWORD(wParam), HIWORD(wParam)});
      return answer;
    }
    if (message == WM_COMMAND && lParam) notes.push_back({false, HIWORD(wParam), LOWORD(wParam)});
    if (message == WM_ERASEBKGND) {
      RECT r;
      GetClientRect(&r);
      HBRUSH b = CreateSolidBrush(background);
      FillRect(reinterpret_cast<HDC>(wParam), &r, b);
      DeleteObject(b);
      return 1;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
  std::vector<WORD> Codes(bool registered) const {
    std::vector<WORD> out;
    for (const Note& n : notes)
      if (n.registered == registered) out.push_back(n.code);
    return out;
  }
  std::vector<Note> notes;
  LRESULT answer = 0;
  COLORREF background = RGB(10, 20, 30);
};

inline void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

inline POINT ScreenPoint(HWND h, int x, int y) {
  POINT p{x, y};
  ClientToScreen(h, &p);
  return p;
}

inline void Press(HWND h, int x, int y) {
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(h, x, y));
  InjectMouseInput(WM_LBUTTONDOWN, ScreenPoint(h, x, y));
  Pump();
}
inline void Release(HWND h, int x, int y) {
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(h, x, y));
  InjectMouseInput(WM_LBUTTONUP, ScreenPoint(h, x, y));
  Pump();
}
inline void Click(HWND h, int x = 5, int y = 5) {
  Press(h, x, y);
  Release(h, x, y);
}

inline void Key(int vk, char16_t ch = 0) {
  InjectKeyInput(vk, true, ch);
  InjectKeyInput(vk, false);
  Pump();
}

inline void AltClick(HWND h, int x = 5, int y = 5) {
  InjectKeyInput(VK_MENU, true);
  Click(h, x, y);
  InjectKeyInput(VK_MENU, false);
  Pump();
}

// Every test of the kit loads skins from the kit's module.
class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDefaultResourceModule(CalderResources_kit());
    CDibCache::SetResourceModule(CalderResources_kit());
  }
  void TearDown() override { Pump(); }
};

// The colour of a pixel of a window as its top-level window shows it.
COLORREF PixelOf(HWND window, int x, int y);

}  // namespace kittest
