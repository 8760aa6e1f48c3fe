// The chain and the progress window: user-interface thread. The busy cursor's delay thread only
// waits on its event and sets the cursor through the attached input of the user-interface thread.
#include "controls/BusyCursor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/PlatformText.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"

namespace {
// Keeps a per-window linked list of subclass procedures, and builds on it a busy cursor that
// appears after a delay, next to a progress window that a running operation updates and polls. The
// list's newest entry hangs on the window as a property under this name, so chain functions find
// their state from the window handle alone. The busy cursor shares one record between its delay
// thread and its chained procedure, from Begin to End. The progress window gets its messages only
// when the operation pumps, and reports a cancel through a flag.
constexpr const char16_t* kChainAtomName = u"cur_sub_root";

// The atom stands in for the property's name. Null until the first installation has added it,
// which callers read as an empty chain.
LPCWSTR ChainProperty() {
  const ATOM atom = GlobalFindAtomW(kChainAtomName);
  return atom ? MAKEINTATOM(atom) : nullptr;
}

SubclassChainEntry* Head(HWND window) {
  LPCWSTR name = ChainProperty();
  return name ? static_cast<SubclassChainEntry*>(GetPropW(window, name)) : nullptr;
}

WNDPROC CurrentProcedure(HWND window) { return reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)); }

// Shared by all progress windows; while null, nothing is disabled or brought to the foreground.
HWND gMainWindow = nullptr;
}  // namespace

// ---- chain ----

SubclassChainEntry* FindSubclassEntry(HWND window, WNDPROC procedure) {
  // Newest entry first, following the links to older ones.
  for (SubclassChainEntry* e = Head(window); e; e = e->next)
    if (e->procedure == procedure) return e;
  return nullptr;
}

// Fills the entry and swaps the window's procedure, but does not link the entry: the caller must
// follow with SetSubclassChainHead or undo the swap. A zero previous procedure counts as failure.
bool InitSubclassEntry(WNDPROC procedure, void* data, SubclassChainEntry* next, SubclassChainEntry* entry, HWND window) {
  entry->procedure = procedure;
  entry->data = data;
  entry->next = next;
  entry->uses = 1;
  entry->previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
  return entry->previous != nullptr;
}

bool SetSubclassChainHead(HWND window, SubclassChainEntry* entry) {
  const ATOM atom = GlobalAddAtomW(kChainAtomName);
  if (!atom) return false;
  RemovePropW(window, MAKEINTATOM(atom));
  // A null entry means the chain is now empty, so the window is left without the property.
  if (!entry) return true;
  SetPropW(window, MAKEINTATOM(atom), entry);
  // Reading the property back tells whether it was stored.
  return GetPropW(window, MAKEINTATOM(atom)) == entry;
}

bool SubclassWindowChain(HWND window, WNDPROC procedure, void* data) {
  // A second installation keeps the first one's data and ignores the new pointer. After two
  // installations uses is 2, and two unforced removals are needed.
  if (SubclassChainEntry* e = FindSubclassEntry(window, procedure)) {
    ++e->uses;
    return true;
  }
  // The procedure is in place without an entry. Installing it again would make it its own previous
  // procedure, and passing a message on would never end.
  if (CurrentProcedure(window) == procedure) return false;
  if (!GlobalAddAtomW(kChainAtomName)) return false;
  auto* entry = new (std::nothrow) SubclassChainEntry;
  if (!entry) return false;
  if (!InitSubclassEntry(procedure, data, Head(window), entry, window)) {
    delete entry;
    return false;
  }
  if (!SetSubclassChainHead(window, entry)) {
    // Without an entry the procedure could not find where to pass messages, so the old one goes
    // back before the entry is deleted.
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(entry->previous));
    delete entry;
    return false;
  }
  return true;
}

bool UnsubclassWindowChain(HWND window, WNDPROC procedure, bool force) {
  SubclassChainEntry* entry = FindSubclassEntry(window, procedure);
  if (!entry) return false;
  // With uses at 2, this call leaves 1 and the procedure stays; with 1 it drops to 0 and removal
  // goes on. A forced call skips the count.
  if (!force && --entry->uses >= 1) return true;
  SubclassChainEntry* head = Head(window);
  // An older entry is bypassed through the next newer one. With A installed, then B, B's previous
  // is A; removing A gives B the procedure A had replaced, while the window itself keeps B.
  if (entry != head) {
    SubclassChainEntry* newer = head;
    while (newer && newer->next != entry) newer = newer->next;
    // If the newer entry replaced some other procedure, one was put between the two outside the
    // chain, and relinking would cut it out.
    if (!newer || newer->previous != procedure) return false;
    newer->next = entry->next;
    newer->previous = entry->previous;
  } else {
    // Something outside the chain sits on top; restoring the older procedure would drop it.
    if (CurrentProcedure(window) != procedure) return false;
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(entry->previous));
    SetSubclassChainHead(window, entry->next);
  }
  delete entry;
  return true;
}

LRESULT CallNextWindowProc(UINT message, HWND window, WNDPROC procedure, WPARAM wParam, LPARAM lParam) {
  SubclassChainEntry* entry = FindSubclassEntry(window, procedure);
  if (!entry) return 0;
  // Read before the removal below, which deletes the entry.
  const WNDPROC previous = entry->previous;
  // The entry leaves the chain as the window dies, yet this message still reaches the older
  // procedure.
  if (message == WM_DESTROY || message == WM_NCDESTROY) UnsubclassWindowChain(window, procedure, true);
  return previous ? CallWindowProcW(previous, window, message, wParam, lParam) : 0;
}

// ---- busy cursor ----

HCURSOR LoadWindowsCursorFile(const char16_t* name) {
  // The system has no folder of cursor files: the caller falls back to the wait cursor.
  (void)name;
  return nullptr;
}

// The record must stay in place until End, since the thread and the chain entry both keep its
// address.
void DelayedBusyCursor::Begin(DelayedBusyCursor* r) {
  r->thread = nullptr;
  r->event = nullptr;
  r->uiThread = GetCurrentThreadQueueId();
  r->loaded = r->cursorFileName ? LoadWindowsCursorFile(r->cursorFileName) : nullptr;
  if (r->delay > 0) {
    r->event = new (std::nothrow) Event;
    if (r->event) {
      // A thread that cannot start is no error: the cursor is then shown at once, as with a delay
      // of 0 or less.
      try {
        r->thread = new std::thread(&DelayedBusyCursor::ThreadProc, r);
      } catch (...) {
        r->thread = nullptr;
      }
    }
  }
  if (!r->thread) SetCursor(r->loaded ? r->loaded : LoadCursorW(nullptr, IDC_WAIT));
  if (r->window && IsWindow(r->window)) SubclassWindowChain(r->window, &BusyCursorWndProc, r);
}

// Waits twice on the same event: first up to the delay, then until the end. With a delay of 500,
// an operation stopped after 300 ms never shows this cursor, while one of 800 ms shows it for
// about the last 300.
void DelayedBusyCursor::ThreadProc(DelayedBusyCursor* r) {
  {
    std::unique_lock<std::mutex> lock(r->event->mutex);
    // True means the stop came before the delay ran out. The predicate also keeps a spurious
    // wake-up from counting as either.
    if (r->event->signal.wait_for(lock, std::chrono::milliseconds(r->delay), [r] { return r->event->set; })) return;
  }
  const DWORD me = GetCurrentThreadQueueId();
  AttachThreadInput(me, r->uiThread, TRUE);
  SetCursor(r->loaded ? r->loaded : LoadCursorW(nullptr, IDC_WAIT));
  {
    std::unique_lock<std::mutex> lock(r->event->mutex);
    // The thread stays attached until the stop, and detaches only then.
    r->event->signal.wait(lock, [r] { return r->event->set; });
  }
  AttachThreadInput(me, r->uiThread, FALSE);
}

namespace {
void StopThread(DelayedBusyCursor* r) {
  if (r->event) {
    // Set under the lock, so the thread cannot miss the signal between testing the flag and going
    // to sleep.
    std::lock_guard<std::mutex> lock(r->event->mutex);
    r->event->set = true;
    r->event->signal.notify_all();
  }
  if (r->thread) {
    // The join comes before the event is deleted, because the thread still uses its mutex while
    // waking. Both pointers end up null, so a later call, such as End after ShowNow, does nothing.
    r->thread->join();
    delete r->thread;
    r->thread = nullptr;
  }
  delete r->event;
  r->event = nullptr;
}
}  // namespace

// Cuts the delay short: the thread is stopped first and the cursor is then set from the calling
// thread.
void DelayedBusyCursor::ShowNow(DelayedBusyCursor* r) {
  StopThread(r);
  SetCursor(r->loaded ? r->loaded : LoadCursorW(nullptr, IDC_WAIT));
}

void DelayedBusyCursor::End(DelayedBusyCursor* r) {
  StopThread(r);
  r->loaded = nullptr;
  // Unforced, so another installation on the same window keeps the procedure until its own
  // removal.
  if (r->window && IsWindow(r->window)) UnsubclassWindowChain(r->window, &BusyCursorWndProc, false);
  POINT p{};
  GetCursorPos(&p);
  // Putting the pointer where it already is prompts a new WM_SETCURSOR, so the window below picks
  // its own cursor. This follows the unsubclassing, or the busy procedure would answer it.
  SetCursorPos(p.x, p.y);
}

LRESULT BusyCursorWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETCURSOR) {
    if (SubclassChainEntry* e = FindSubclassEntry(window, &BusyCursorWndProc)) {
      // The pointer is over the window and messages are being handled, so the busy cursor appears
      // even if the delay is not over. TRUE stops further handling that would replace it.
      DelayedBusyCursor::ShowNow(static_cast<DelayedBusyCursor*>(e->data));
      return TRUE;
    }
  }
  return CallNextWindowProc(message, window, &BusyCursorWndProc, wParam, lParam);
}

// ---- progress window ----

void CProgressWnd::SetMainWindow(HWND main) { gMainWindow = main; }
HWND CProgressWnd::MainWindow() { return gMainWindow; }

CProgressWnd::CProgressWnd(CWnd* parent, const std::u16string& title, const std::u16string& text)
    : title_(title), message_(text), parent_(parent) {
  NONCLIENTMETRICSW metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  // Made before any window exists because Layout measures with it; this object owns it until the
  // destructor.
  font_ = CreateFontIndirectW(&metrics.lfMessageFont);
}

CProgressWnd::~CProgressWnd() {
  // The window goes before the font its controls use.
  if (m_hWnd) DestroyWindow();
  ReenableMain();
  if (font_) DeleteObject(font_);
}

// Enables only a window this object disabled itself; the handle is cleared, so repeated calls do
// nothing.
void CProgressWnd::ReenableMain() {
  if (disabledMain_ && IsWindow(disabledMain_)) ::EnableWindow(disabledMain_, TRUE);
  disabledMain_ = nullptr;
}

BOOL CProgressWnd::DestroyWindow() {
  if (m_hWnd && modal_) {
    modal_ = false;
    // Enabled before the window goes: a disabled main window could not be activated in its place.
    ReenableMain();
  }
  return CWnd::DestroyWindow();
}

bool CProgressWnd::Create(CWnd* parent, const std::u16string& title, bool smooth, bool show) {
  LPCWSTR cls = AfxRegisterWndClass(CS_OWNDC | CS_HREDRAW | CS_VREDRAW, LoadCursorW(nullptr, IDC_APPSTARTING));
  if (parent) parent_ = parent;
  title_ = title;
  // The size is provisional, and the controls start at 1 by 1; Layout sets the final sizes.
  if (!CreateEx(WS_EX_DLGMODALFRAME, cls, title_.c_str(), WS_POPUP | WS_CAPTION, RECT{0, 0, 390, 130},
                parent_, 0))
    return false;
  text_ = CreateWindowExW(0, WC_STATICW, message_.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, 0,
                          1, 1, m_hWnd, reinterpret_cast<HMENU>(static_cast<uintptr_t>(kTextId)), nullptr, nullptr);
  bar_ = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_CHILD | WS_VISIBLE | (smooth ? PBS_SMOOTH : 0), 0, 0, 1, 1, m_hWnd,
                         reinterpret_cast<HMENU>(static_cast<uintptr_t>(kBarId)), nullptr, nullptr);
  // Cancel starts disabled. Until the caller enables it through CancelButton(), PumpMessages
  // ignores both Esc and clicks.
  cancel_ = CreateWindowExW(0, WC_BUTTONW, cancelLabel_.c_str(), WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_TABSTOP, 0, 0,
                            1, 1, m_hWnd, reinterpret_cast<HMENU>(static_cast<uintptr_t>(kCancelId)), nullptr, nullptr);
  if (!text_ || !bar_ || !cancel_) return false;
  ::SendMessageW(cancel_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  ::SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  Layout(lines_, 390);
  CenterWindow();
  if (show) Show();
  return true;
}

// Works from the text down. With width 390 the text spans x 10 to 400 and the client area is 410
// wide. If four lines measure 64 high, the text ends at 74 and Cancel starts at 84, flush right,
// with the bar filling the space to its left.
void CProgressWnd::Layout(int lines, int width) {
  HDC dc = ::GetDC(m_hWnd);
  HGDIOBJ old = SelectObject(dc, font_);
  std::u16string sample;
  // One M per line, so four lines give the height of four rows whatever the message says.
  for (int i = 0; i < lines; ++i) sample += i ? u"\nM" : u"M";
  RECT text{10, 10, 10 + width, 10};
  DrawTextW(dc, sample.c_str(), static_cast<int>(sample.size()), &text, DT_CALCRECT | DT_NOPREFIX | DT_NOCLIP);
  // DT_CALCRECT shrank the rectangle to the sample's width; only its height is wanted.
  text.right = 10 + width;
  const std::u16string label = cancelLabel_ + u"  ";
  SIZE extent{};
  GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &extent);
  SelectObject(dc, old);
  ::ReleaseDC(m_hWnd, dc);
  const int edgeX = GetSystemMetrics(SM_CXEDGE), edgeY = GetSystemMetrics(SM_CYEDGE);
  const SIZE button{extent.cx + 4 * edgeX, extent.cy + 3 * edgeY};
  const RECT cancel{text.right - button.cx, text.bottom + 10, text.right, text.bottom + 10 + button.cy};
  const RECT bar{text.left, cancel.top + edgeY, cancel.left - 10, cancel.bottom - edgeY};
  RECT client{0, 0, RectWidth(text) + 20, cancel.bottom + 10};
  // Grows the client size by caption and borders, as SetWindowPos takes the outer size.
  AdjustWindowRectEx(&client, GetStyle(), FALSE, GetExStyle());
  SetWindowPos(nullptr, 0, 0, RectWidth(client), RectHeight(client), SWP_NOMOVE | SWP_NOZORDER);
  ::MoveWindow(text_, text.left, text.top, RectWidth(text), RectHeight(text), TRUE);
  ::MoveWindow(cancel_, cancel.left, cancel.top, RectWidth(cancel), RectHeight(cancel), TRUE);
  ::MoveWindow(bar_, bar.left, bar.top, RectWidth(bar), RectHeight(bar), TRUE);
}

bool CProgressWnd::GoModal(const char16_t* title, bool smooth) {
  if (title) title_ = title;
  if (gMainWindow) ::UpdateWindow(gMainWindow);
  if (!m_hWnd && !Create(CWnd::FromHandle(gMainWindow), title_, smooth, true)) return false;
  // A main window that is this window's parent, or is already disabled, is not touched and not
  // recorded, so ReenableMain later leaves it alone too.
  if (gMainWindow && gMainWindow != ::GetParent(m_hWnd) && ::IsWindowEnabled(gMainWindow)) {
    ::EnableWindow(gMainWindow, FALSE);
    disabledMain_ = gMainWindow;
  }
  EnableWindow(TRUE);
  CenterWindow();
  Show();
  UpdateWindow();
  modal_ = true;
  return true;
}

// Without a window the call is dropped, range and step included, so it belongs after Create or
// GoModal.
void CProgressWnd::SetRange(int lower, int upper, int step) {
  if (!m_hWnd) return;
  ::SendMessageW(bar_, PBM_SETRANGE32, static_cast<WPARAM>(lower), upper);
  lower_ = lower;
  upper_ = upper;
  step_ = step;
  ::SendMessageW(bar_, PBM_SETSTEP, static_cast<WPARAM>(step), 0);
}

// Returns the bar's former position. Without a window it stores nothing and returns the last one.
// The bar is painted at once, since the operation may not pump messages soon.
int CProgressWnd::SetPos(int position) {
  if (!m_hWnd) return position_;
  Show();
  position_ = position;
  const int previous = static_cast<int>(::SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(position), 0));
  ::UpdateWindow(bar_);
  return previous;
}

void CProgressWnd::SetText(const char16_t* format, ...) {
  // Formats in UTF-8 (%s takes a char16_t string), at most 511 characters.
  std::string pattern = calder::platform::WideToUtf8(format ? format : u"");
  std::string converted;
  va_list args;
  va_start(args, format);
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A percent sign at the very end is copied as it stands.
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      converted += pattern[i];
      continue;
    }
    size_t j = i + 1;
    std::string conversion = "%";
    while (j < pattern.size() && std::string("-+ #0123456789.l").find(pattern[j]) != std::string::npos) conversion += pattern[j++];
    // A conversion cut off by the end, such as "%5", is dropped.
    if (j >= pattern.size()) break;
    const char kind = pattern[j];
    char buffer[128];
    if (kind == 's') {
      // Flags and widths have no effect on strings.
      converted += calder::platform::WideToUtf8(va_arg(args, const char16_t*));
    } else if (kind == 'd' || kind == 'i' || kind == 'u' || kind == 'x') {
      conversion += kind;
      std::snprintf(buffer, sizeof buffer, conversion.c_str(), va_arg(args, int));
      converted += buffer;
    } else if (kind == 'f' || kind == 'g') {
      conversion += kind;
      std::snprintf(buffer, sizeof buffer, conversion.c_str(), va_arg(args, double));
      converted += buffer;
    } else if (kind == '%') {
      converted += '%';
    }
    // Skips past the kind letter. An unknown kind prints nothing and takes no argument, so the
    // following conversions read the next argument in line.
    i = j;
  }
  va_end(args);
  std::u16string text = calder::platform::Utf8ToWide(converted);
  if (text.size() > 511) text.resize(511);
  // Kept even without a window, so that Create can show it later.
  message_ = text;
  if (m_hWnd) ::SetWindowTextW(text_, message_.c_str());
}

void CProgressWnd::Show() {
  // Makes the call cheap enough for SetPos to repeat at each step.
  if (!m_hWnd || IsWindowVisible()) return;
  ModifyStyle(0, WS_VISIBLE);
  // Shown without being activated, so the focus stays where it is.
  ShowWindow(SW_SHOWNA);
  RedrawWindow(nullptr, nullptr, RDW_FRAME | RDW_ERASE | RDW_INVALIDATE);
}

void CProgressWnd::Hide() {
  if (!m_hWnd || !IsWindowVisible()) return;
  ShowWindow(SW_HIDE);
  ModifyStyle(WS_VISIBLE, 0);
  // The parent repaints the uncovered area now rather than at the next pump.
  if (parent_ && parent_->m_hWnd) parent_->UpdateWindow();
}

void CProgressWnd::EndModal() {
  Hide();
  // Remembered before the flag is cleared: only a modal run brings the main window forward.
  const bool wasModal = modal_;
  modal_ = false;
  ReenableMain();
  if (wasModal && gMainWindow && IsWindow(gMainWindow)) SetForegroundWindow(gMainWindow);
}

// Only raises the flag and hides the window; the operation must notice through Cancelled() and
// stop. The modal state lasts until EndModal or DestroyWindow, and the flag until ResetCancel.
void CProgressWnd::CancelSteps() {
  cancelled_ = true;
  Hide();
  if (gMainWindow && IsWindow(gMainWindow)) SetForegroundWindow(gMainWindow);
}

void CProgressWnd::PumpMessages(bool cancelOnEsc) {
  if (!m_hWnd) return;
  if (modal_ && ::GetFocus() != m_hWnd) SetFocus();
  // The main window takes no input while the operation pumps (it must not close under it).
  const HWND main = gMainWindow && gMainWindow != m_hWnd && ::IsWindowEnabled(gMainWindow) ? gMainWindow : nullptr;
  if (main) ::EnableWindow(main, FALSE);
  MSG m;
  // Looks at each message before removing it, so a cancel is seen whichever window the message is
  // for. The cancelling message is still dispatched, then the loop ends; with the flag already
  // set, nothing is dispatched.
  while (!cancelled_ && PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
    if (cancel_ && ::IsWindowEnabled(cancel_)) {
      bool cancel = cancelOnEsc && m.message == WM_CHAR && m.wParam == VK_ESCAPE;
      if (modal_ && m.message == WM_LBUTTONUP) {
        RECT r;
        ::GetWindowRect(cancel_, &r);
        // The message carries client coordinates of its own window, while the button's rectangle
        // is in screen coordinates.
        POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
        ::ClientToScreen(m.hwnd, &p);
        cancel = cancel || PtInRect(&r, p);
      }
      if (cancel) CancelSteps();
    }
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) break;
    if (m.message == WM_QUIT) {
      // Posted again so that the application's outer loop also sees the quit.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  // Only a window disabled by this call is enabled again, also after a cancel or a quit.
  if (main && IsWindow(main)) ::EnableWindow(main, TRUE);
}

LRESULT CProgressWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      auto dc = reinterpret_cast<HDC>(wParam);
      RECT r;
      GetClipBox(dc, &r);
      // Only the part being repainted is filled, in the dialog colour.
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      return TRUE;
    }
    case WM_COMMAND:
      // Reached when the button itself reports a press, in modal and non-modal use alike.
      if (LOWORD(wParam) == kCancelId) {
        CancelSteps();
        return 0;
      }
      break;
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
