// Windows and messages: window classes and procedures, per-thread message queues with re-entrant
// SendMessage, posted and thread messages, timers on an injectable clock, capture, focus, keyboard
// state, hit testing that honours window regions, invalidation and painting.
//
// Threads: a window belongs to the thread that created it and is used on that thread. From any
// thread one may call PostMessageW, PostThreadMessageW, SendMessageW (it waits for the owner),
// InvalidateRect / InvalidateRgn / RedrawWindow (posted to the owner), IsWindow and SetCursor
// after AttachThreadInput (posted to the attached thread).
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/window/Gdi.h"
#include "platform/window/WinTypes.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSW {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;  // a brush, or (HBRUSH)(COLOR_x + 1)
  LPCWSTR lpszMenuName = nullptr;
  LPCWSTR lpszClassName = nullptr;
};

struct CREATESTRUCTW {
  void* lpCreateParams = nullptr;
  HINSTANCE hInstance = nullptr;
  HMENU hMenu = nullptr;
  HWND hwndParent = nullptr;
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  LONG style = 0;
  LPCWSTR lpszName = nullptr;
  LPCWSTR lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
  DWORD lPrivate = 0;  // the character of a key-down, for TranslateMessage
};

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  BOOL fErase = FALSE;
  RECT rcPaint;
};

struct NMHDR {
  HWND hwndFrom = nullptr;
  UINT_PTR idFrom = 0;
  UINT code = 0;
};

struct TRACKMOUSEEVENT {
  DWORD cbSize = sizeof(TRACKMOUSEEVENT);
  DWORD dwFlags = 0;
  HWND hwndTrack = nullptr;
  DWORD dwHoverTime = 0;
};

struct WINDOWPOS {
  HWND hwnd = nullptr;
  HWND hwndInsertAfter = nullptr;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
};

// ---- classes and windows ----
ATOM RegisterClassW(const WNDCLASSW* wc);
BOOL UnregisterClassW(LPCWSTR name, HINSTANCE instance);
BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR name, WNDCLASSW* out);
int GetClassNameW(HWND hwnd, LPWSTR buffer, int size);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menuOrId, HINSTANCE instance, void* param);
// A top-level window placed inside a window of another program (an X11 window id on X11), as a
// plug-in editor needs. It has no parent in this layer; its coordinates are relative to the host.
HWND CreateEmbeddedWindowW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                           int width, int height, uintptr_t nativeParent, void* param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// Called on the creating thread as soon as a new window has its handle, before WM_NCCREATE (the
// class framework attaches its objects here).
using WindowCreateHook = void (*)(HWND hwnd);
void SetWindowCreateHook(WindowCreateHook hook);
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
inline LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, index)); }
inline LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}

// ---- messages ----
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
inline LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(hwnd, message, wParam, lParam);
}
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(hwnd, message, wParam, lParam);
}
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT first, UINT last);  // FALSE on WM_QUIT
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove);
BOOL WaitMessage();
LRESULT DispatchMessageW(const MSG* msg);
BOOL TranslateMessage(const MSG* msg);
UINT RegisterWindowMessageW(LPCWSTR name);
BOOL InSendMessage();
// The id of the calling thread's message queue (also what GetWindowThreadProcessId gives).
DWORD GetCurrentThreadQueueId();
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
// Thread messages (posted with a null window) reach this handler from DispatchMessageW, so that a
// modal loop of any kind delivers them too.
using ThreadMessageHandler = std::function<void(const MSG&)>;
void SetThreadMessageHandler(ThreadMessageHandler handler);
BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL doAttach);
// A filter of the calling thread that sees every message GetMessageW and PeekMessageW(PM_REMOVE)
// take, in every loop (modal ones too), before the caller does; returning true uses the message up.
// It stands where a program would hook the thread's message retrieval. Null removes it.
using MessageFilter = std::function<bool(MSG*)>;
void SetMessageFilter(MessageFilter filter);

// ---- the window tree ----
HWND GetParent(HWND hwnd);  // the parent of a child, the owner of a pop-up
HWND SetParent(HWND hwnd, HWND parent);
HWND GetAncestor(HWND hwnd, UINT flags);
HWND GetWindow(HWND hwnd, UINT relation);
HWND GetTopWindow(HWND hwnd);
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);  // returns whether it was disabled
BOOL ShowWindow(HWND hwnd, int command);    // returns whether it was visible
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND hwnd, RECT* r);  // screen coordinates
BOOL GetClientRect(HWND hwnd, RECT* r);
BOOL ScreenToClient(HWND hwnd, POINT* p);
BOOL ClientToScreen(HWND hwnd, POINT* p);
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw);  // the window takes the region
int GetWindowRgn(HWND hwnd, HRGN rgn);
HWND WindowFromPoint(POINT screen);
HWND ChildWindowFromPoint(HWND parent, POINT client);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size);
int GetWindowTextLengthW(HWND hwnd);
std::u16string GetWindowString(HWND hwnd);
// Properties named by a string or by an atom (pass the atom as (LPCWSTR)(uintptr_t)atom).
BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE value);
HANDLE GetPropW(HWND hwnd, LPCWSTR name);
HANDLE RemovePropW(HWND hwnd, LPCWSTR name);
ATOM GlobalAddAtomW(LPCWSTR name);
ATOM GlobalFindAtomW(LPCWSTR name);
ATOM GlobalDeleteAtom(ATOM atom);
inline LPCWSTR MAKEINTATOM(ATOM a) { return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(a)); }

// ---- painting ----
BOOL InvalidateRect(HWND hwnd, const RECT* r, BOOL erase);
BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* r);
BOOL ValidateRgn(HWND hwnd, HRGN rgn);
BOOL UpdateWindow(HWND hwnd);
BOOL RedrawWindow(HWND hwnd, const RECT* r, HRGN rgn, UINT flags);
BOOL GetUpdateRect(HWND hwnd, RECT* r, BOOL erase);
int GetUpdateRgn(HWND hwnd, HRGN rgn, BOOL erase);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
HDC GetDC(HWND hwnd);  // null: a memory DC of the screen's format
int ReleaseDC(HWND hwnd, HDC hdc);

// ---- input ----
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
HWND GetLastActivePopup(HWND hwnd);
int16_t GetKeyState(int vk);
int16_t GetAsyncKeyState(int vk);
BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme);
BOOL GetCursorPos(POINT* p);
BOOL SetCursorPos(int x, int y);  // the window under the point gets WM_SETCURSOR
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
HCURSOR LoadCursorW(HINSTANCE instance, uintptr_t id);  // stock cursors: LoadCursorW(nullptr, IDC_WAIT)
uintptr_t CursorShape(HCURSOR cursor);                  // the IDC_ value a cursor shows
BOOL MessageBeep(UINT type);
int GetSystemMetrics(int index);

// Synthetic input, as the back ends deliver it (and tests): queued on the calling thread, routed
// to a window when it is retrieved (to the capture, else to the window under the point; wheel and
// keys to the focus). Points are screen coordinates. A mouse message is WM_MOUSEMOVE or a button
// message (down or up); `wheel` is the delta of WM_MOUSEWHEEL.
void InjectMouseInput(UINT message, POINT screen, int wheel = 0);
void InjectKeyInput(int vk, bool down, char16_t ch = 0);

// ---- timers ----
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);
constexpr UINT USER_TIMER_MINIMUM = 10;
// Layer extension: while a hold is in place on this thread, WM_TIMER comes only for `window` and
// the windows inside it (null: for none); every other timer stays due and fires once the last hold
// has gone. A long operation that pumps messages holds the timers back so that no view re-reads a
// model the operation has half changed. Holds nest; the innermost one's window is let through.
void HoldTimers(HWND window);
void ReleaseTimers();
class TimerHoldScope {
 public:
  explicit TimerHoldScope(HWND window) { HoldTimers(window); }
  ~TimerHoldScope() { ReleaseTimers(); }
  TimerHoldScope(const TimerHoldScope&) = delete;
  TimerHoldScope& operator=(const TimerHoldScope&) = delete;
};

// The clock of window timers and message times. Tests install a ManualWindowClock.
class WindowClock {
 public:
  virtual ~WindowClock() = default;
  virtual uint64_t NowMilliseconds() = 0;
  // A manual clock never passes by itself: waiting queues wait for it to be advanced.
  virtual bool IsManual() const { return false; }
};
class ManualWindowClock : public WindowClock {
 public:
  uint64_t NowMilliseconds() override;
  bool IsManual() const override { return true; }
  void Advance(uint64_t ms);  // wakes every waiting queue
  void Set(uint64_t ms);

 private:
  std::atomic<uint64_t> now_{0};
};
// Installs a clock (null: the steady system clock). The clock must outlive its use.
void SetWindowClock(WindowClock* clock);
DWORD GetWindowTickCount();

// Copies the pixels of a top-level window (children included) into a new bitmap; null for a
// child window. The headless back end shows what this returns.
HBITMAP CaptureWindowBitmap(HWND topLevel);
