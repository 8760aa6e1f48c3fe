// Pieces the standard controls share. Not for use outside the window layer.
#pragma once

#include <memory>
#include <string>

#include "platform/window/Controls.h"
#include "platform/window/detail/Theme.h"

namespace controls {

// Each control keeps its state object in the first extra slot of its window; it is made at
// WM_NCCREATE and deleted at WM_NCDESTROY.
template <class T>
T* StateOf(HWND hwnd) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, 0));
}
template <class T>
T* Attach(HWND hwnd) {
  auto* s = new T;
  SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(s));
  return s;
}
template <class T>
void Detach(HWND hwnd) {
  delete StateOf<T>(hwnd);
  SetWindowLongPtrW(hwnd, 0, 0);
}

// Registers a control class with one extra pointer slot.
void RegisterControlClass(const char16_t* name, WNDPROC proc, UINT style = CS_DBLCLKS, uintptr_t cursor = IDC_ARROW);

inline DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
inline DWORD ExStyle(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)); }
inline RECT Client(HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  return r;
}
inline bool Enabled(HWND hwnd) { return IsWindowEnabled(hwnd) != FALSE; }
inline POINT PointOf(LPARAM lp) { return POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}; }
inline bool KeyHeld(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

// The background of a control as its parent wants it (WM_CTLCOLOR* with the null brush making
// it transparent); `fallback` when the parent does not answer. Sets the DC's text colour from
// the parent's answer and returns it.
COLORREF PaintBackground(HWND hwnd, HDC dc, UINT ctlColor, const RECT& r, COLORREF fallback, COLORREF text);

// A font handle stored by WM_SETFONT (null = default GUI font).
struct FontSlot {
  HFONT font = nullptr;
  HFONT Get() const { return font ? font : theme::DefaultFont(); }
};

// Sets the mouse-leave tracking once the pointer enters; true when this made the control hot.
bool TrackHot(HWND hwnd, bool* hot);

}  // namespace controls
