#pragma once
// Helpers of long user-interface operations: a delayed busy cursor (shown only when the operation
// takes longer than its delay), a chain that lets several procedures subclass one window and leave
// in any order, and a small progress window with a Cancel button that the operation updates and
// polls while it runs on the user-interface thread.

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>

#include "platform/window/Afx.h"

// ---- the window-procedure chain ----
struct SubclassChainEntry {
  WNDPROC procedure = nullptr;
  WNDPROC previous = nullptr;  // the window's procedure when this one was installed
  void* data = nullptr;
  SubclassChainEntry* next = nullptr;  // the entry installed before this one
  int uses = 0;
};
// Installs `procedure` over the window (a second installation only counts up); false when it is
// installed outside the chain or cannot be installed.
bool SubclassWindowChain(HWND window, WNDPROC procedure, void* data);
// Counts down (or, forced, removes); false when the procedure is missing or another procedure was
// put over it outside the chain.
bool UnsubclassWindowChain(HWND window, WNDPROC procedure, bool force);
// What an installed procedure calls for every message it does not handle.
LRESULT CallNextWindowProc(UINT message, HWND window, WNDPROC procedure, WPARAM wParam, LPARAM lParam);
// The entry of `procedure` on the window, null when none.
SubclassChainEntry* FindSubclassEntry(HWND window, WNDPROC procedure);
bool SetSubclassChainHead(HWND window, SubclassChainEntry* entry);
bool InitSubclassEntry(WNDPROC procedure, void* data, SubclassChainEntry* next, SubclassChainEntry* entry, HWND window);

// ---- the delayed busy cursor ----
struct DelayedBusyCursor {
  int delay = 500;                          // ms; 0 or less: at once
  const char16_t* cursorFileName = nullptr;  // a cursor file of the system's cursors, or null
  HWND window = nullptr;                    // answers WM_SETCURSOR with the busy cursor while active

  std::thread* thread = nullptr;
  struct Event {
    std::mutex mutex;
    std::condition_variable signal;
    bool set = false;
  }* event = nullptr;
  DWORD uiThread = 0;
  HCURSOR loaded = nullptr;

  static void Begin(DelayedBusyCursor* record);
  static void End(DelayedBusyCursor* record);
  static void ShowNow(DelayedBusyCursor* record);
  static void ThreadProc(DelayedBusyCursor* record);
};
// A cursor file in the system's cursor folder; null (the system wait cursor stands in) here.
HCURSOR LoadWindowsCursorFile(const char16_t* name);
LRESULT BusyCursorWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Begin on construction, End on every way out.
class BusyCursorScope {
 public:
  explicit BusyCursorScope(int delay = 500, HWND window = nullptr) {
    record_.delay = delay;
    record_.window = window;
    DelayedBusyCursor::Begin(&record_);
  }
  ~BusyCursorScope() { DelayedBusyCursor::End(&record_); }
  BusyCursorScope(const BusyCursorScope&) = delete;
  BusyCursorScope& operator=(const BusyCursorScope&) = delete;

 private:
  DelayedBusyCursor record_;
};

// ---- the progress window ----
class CProgressWnd : public CWnd {
 public:
  static constexpr int kCancelId = 10, kTextId = 11, kBarId = 12;
  CProgressWnd(CWnd* parent, const std::u16string& title, const std::u16string& text);
  ~CProgressWnd() override;

  bool Create(CWnd* parent, const std::u16string& title, bool smooth, bool show);
  using CWnd::Create;
  // Shows the window in modal fashion: the main window (`SetMainWindow`) is disabled meanwhile.
  bool GoModal(const char16_t* title, bool smooth);
  void SetRange(int lower, int upper, int step = 1);
  int SetPos(int position);
  void SetText(const char16_t* format, ...);
  void Show();
  void Hide();
  // Dispatches the waiting messages; Esc (when asked) or a click on an enabled Cancel cancels.
  void PumpMessages(bool cancelOnEsc);
  bool Cancelled() const { return cancelled_; }
  // A new run of steps: the cancel flag is cleared.
  void ResetCancel() { cancelled_ = false; }
  // Hides the window and ends its modal state: the main window is enabled again and brought to
  // the foreground.
  void EndModal();
  bool IsModal() const { return modal_; }
  BOOL DestroyWindow() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  HWND CancelButton() const { return cancel_; }
  HWND TextControl() const { return text_; }
  HWND Bar() const { return bar_; }
  int lines_ = 4;

  // The application's main window (what GoModal disables); null by default.
  static void SetMainWindow(HWND main);
  static HWND MainWindow();

 private:
  void Layout(int lines, int width);
  void CancelSteps();
  void ReenableMain();

  bool cancelled_ = false;
  bool modal_ = false;
  int position_ = 0;
  int step_ = 1;
  int upper_ = 100;
  int lower_ = 0;
  HWND text_ = nullptr;
  HWND bar_ = nullptr;
  HWND cancel_ = nullptr;
  std::u16string title_;
  std::u16string message_;
  std::u16string cancelLabel_ = u" Cancel ";
  HFONT font_ = nullptr;
  CWnd* parent_;
  HWND disabledMain_ = nullptr;
};
