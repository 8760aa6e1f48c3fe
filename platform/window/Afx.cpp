// The class framework: the map from windows to their objects and the common window procedure.
#include "platform/window/Afx.h"

#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

// Per user-interface thread, as windows are.
thread_local std::unordered_map<HWND, CWnd*> tPermanent;
// Owns the wrappers made by FromHandle. They are not in tPermanent, so deleting one leaves its
// window alone.
thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>> tTemporary;
// The object waiting for its window: set just before a create call and taken by AfxCreateHook.
thread_local CWnd* tCreating = nullptr;

// Unlike the window maps, shared by the whole process. Map nodes do not move, so the name pointers
// returned by AfxRegisterWndClass stay valid as more classes are added.
std::map<std::u16string, std::u16string>& RegisteredClasses() {
  static std::map<std::u16string, std::u16string> classes;
  return classes;
}

}  // namespace

void AfxCreateHook(HWND hwnd) {
  CWnd* w = tCreating;
  if (!w) return;
  // Cleared before anything else, so windows created while this one is being built, such as a
  // dialog's controls, are not attached to the same object.
  tCreating = nullptr;
  w->Attach(hwnd);
  // Comes after Attach because AfxWndProc looks the object up by handle. The replaced class
  // procedure is kept as the target of DefWindowProc.
  w->m_pfnSuper = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
}

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* w = CWnd::FromHandlePermanent(hwnd);
  if (!w) return DefWindowProcW(hwnd, message, wParam, lParam);
  const LRESULT result = w->WindowProc(message, wParam, lParam);
  // The handler may have detached or deleted the object, so the map is asked again and w is only
  // compared, not dereferenced, until it is known to be still attached.
  if (message == WM_NCDESTROY && CWnd::FromHandlePermanent(hwnd) == w) {
    // Detached first, so when PostNcDestroy deletes the object the destructor finds no window and
    // does not try to destroy it again.
    w->Detach();
    w->m_pfnSuper = nullptr;
    w->PostNcDestroy();  // may delete the object
  }
  return result;
}

LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
  // Equal arguments give an equal key and so share one class: style 8 with three null handles
  // becomes "CalderWnd:8:0:0:0".
  const std::u16string key = Utf8ToWide("CalderWnd:" + std::to_string(classStyle) + ":" +
                                         std::to_string(reinterpret_cast<uintptr_t>(cursor)) + ":" +
                                         std::to_string(reinterpret_cast<uintptr_t>(background)) + ":" +
                                         std::to_string(reinterpret_cast<uintptr_t>(icon)));
  auto& classes = RegisteredClasses();
  auto it = classes.find(key);
  if (it != classes.end()) return it->second.c_str();
  WNDCLASSW wc;
  wc.style = classStyle;
  // The class itself knows nothing of CWnd; AfxCreateHook puts AfxWndProc in front for each
  // window, and this procedure becomes its m_pfnSuper.
  wc.lpfnWndProc = DefWindowProcW;
  wc.hCursor = cursor;
  wc.hbrBackground = background;
  wc.hIcon = icon;
  wc.lpszClassName = key.c_str();
  RegisterClassW(&wc);
  // Returns the map's copy of the name, since the local key dies with this call.
  return classes.emplace(key, key).first->second.c_str();
}

CWnd::~CWnd() {
  if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
    // Destroyed with its window still alive: the window goes too (its messages no longer reach
    // this object, which is half destroyed).
    const HWND h = m_hWnd;
    Detach();
    // Gives the window back to its earlier procedure, so that one sees the destruction messages
    // and can release its own state. PostNcDestroy does not run on this path.
    if (m_pfnSuper) SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    ::DestroyWindow(h);
  }
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  auto it = tPermanent.find(hwnd);
  return it == tPermanent.end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  if (CWnd* w = FromHandlePermanent(hwnd)) return w;
  if (!IsWindow(hwnd)) return nullptr;
  // Temporary wrappers of windows that died are dropped here.
  for (auto it = tTemporary.begin(); it != tTemporary.end();) {
    // Each lookup that gets this far sweeps the whole map; erase returns the next iterator, so the
    // loop survives removals.
    it = IsWindow(it->first) ? std::next(it) : tTemporary.erase(it);
  }
  auto& slot = tTemporary[hwnd];
  if (!slot) {
    slot = std::make_unique<CWnd>();
    // Set directly instead of through Attach: the wrapper receives no messages, and a real object
    // can still be attached to the window later.
    slot->m_hWnd = hwnd;
  }
  return slot.get();
}

BOOL CWnd::Attach(HWND hwnd) {
  // Keeps the pairing one to one: an object that has a window, or a window that has an object, is
  // refused.
  if (!hwnd || m_hWnd || FromHandlePermanent(hwnd)) return FALSE;
  m_hWnd = hwnd;
  tPermanent[hwnd] = this;
  // Frees the window's temporary wrapper, so pointers FromHandle returned for it earlier must not
  // be used any more.
  tTemporary.erase(hwnd);
  return TRUE;
}

// Leaves the window procedure as it is: while AfxWndProc is still installed, the window's messages
// go to DefWindowProcW. UnsubclassWindow also restores the procedure.
HWND CWnd::Detach() {
  const HWND h = m_hWnd;
  if (h) tPermanent.erase(h);
  m_hWnd = nullptr;
  return h;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  if (!Attach(hwnd)) return FALSE;
  // The object is attached here, but messages still go to the old procedure until the next line
  // swaps it.
  PreSubclassWindow();
  m_pfnSuper = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND item = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
  return item ? SubclassWindow(item) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  if (!m_hWnd) return nullptr;
  if (m_pfnSuper) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

// Overrides may edit the creation values, or return FALSE to cancel before a window exists. A null
// class name gets a shared class with double clicks and the arrow cursor.
BOOL CWnd::PreCreateWindow(CREATESTRUCTW& cs) {
  if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW));
  return TRUE;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, void* param) {
  if (m_hWnd) return FALSE;
  CREATESTRUCTW cs;
  cs.dwExStyle = exStyle;
  cs.lpszClass = className;
  cs.lpszName = windowName;
  cs.style = static_cast<LONG>(style);
  cs.x = rect.left;
  cs.y = rect.top;
  cs.cx = RectWidth(rect);
  cs.cy = RectHeight(rect);
  cs.hwndParent = parent ? parent->m_hWnd : nullptr;
  // For child windows, Win32 takes the control id in the menu field.
  cs.hMenu = reinterpret_cast<HMENU>(static_cast<uintptr_t>(id));
  cs.lpCreateParams = param;
  if (!PreCreateWindow(cs)) return FALSE;
  SetWindowCreateHook(AfxCreateHook);
  tCreating = this;
  const HWND h = CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y,
                                 cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  // If creation failed before the hook ran, the object would still be waiting and the next window
  // made on this thread would be attached to it.
  tCreating = nullptr;
  // The handle is tested first, so m_hWnd is not read when creation failed, where PostNcDestroy
  // may already have deleted the object.
  return h && m_hWnd == h ? TRUE : FALSE;
}

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  void* param) {
  return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id, param);
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcW(m_pfnSuper ? m_pfnSuper : DefWindowProcW, m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

// TRUE means handled, with the answer in *result; FALSE makes WindowProc fall back to
// DefWindowProc. The switch finds the child that caused the message, and other messages leave at
// once.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  HWND child = nullptr;
  switch (message) {
    case WM_COMMAND: child = reinterpret_cast<HWND>(lParam); break;
    case WM_NOTIFY: {
      const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
      child = nm ? nm->hwndFrom : nullptr;
      break;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: child = reinterpret_cast<HWND>(lParam); break;
    case WM_DRAWITEM: {  // owner-drawn controls draw themselves (menu items go to their owner)
      const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // For menu items hwndItem holds a menu handle, not a window.
      child = d && d->CtlType != ODT_MENU ? d->hwndItem : nullptr;
      break;
    }
    default: return FALSE;
  }
  if (child && child != m_hWnd) {
    // Only attached objects are asked, as a temporary wrapper has no override. If the child
    // declines, WM_COMMAND and WM_NOTIFY go on to this window's own handlers, and colour and draw
    // messages to the default procedure.
    CWnd* c = FromHandlePermanent(child);
    if (c && c->OnChildNotify(message, wParam, lParam, result)) return TRUE;
  }
  if (message == WM_COMMAND) {
    if (OnCommand(wParam, lParam)) {
      *result = 0;
      return TRUE;
    }
    return FALSE;
  }
  if (message == WM_NOTIFY) return OnNotify(wParam, lParam, result);
  return FALSE;
}

BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }
// A control's notification keeps its code from the high word. An accelerator for command 100
// arrives as wParam 0x00010064 with lParam 0: the id is 100, and the code 1 is replaced by
// CN_COMMAND.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  int code = HIWORD(wParam);
  // Menus send 0 and accelerators 1: both are commands.
  if (lParam == 0) code = CN_COMMAND;
  return OnCmdMsg(LOWORD(wParam), code, nullptr);
}

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL deep) const {
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    ::SendMessageW(child, message, wParam, lParam);
    // The child may have been destroyed by the message, in which case FromHandle would return
    // null. FromHandle also wraps children without an object, so their descendants are reached
    // too.
    if (deep && ::IsWindow(child)) FromHandle(child)->SendMessageToDescendants(message, wParam, lParam, TRUE);
  }
}

BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg) {
  for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
    // Windows without an attached object are passed over but do not end the walk. The test against
    // `stop` comes after the offer, so `stop` itself is asked; a null `stop` lets the walk run to
    // the top-level window.
    if (CWnd* w = FromHandlePermanent(h); w && w->PreTranslateMessage(msg)) return TRUE;
    if (h == stop) break;
    // A top-level window ends the walk: its owner is not its parent.
    if (!(GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) break;
  }
  return FALSE;
}

// Attaches through the same hook as CreateEx, but PreCreateWindow is not called.
BOOL CWnd::CreateDlgIndirect(const DialogTemplate& dialog, CWnd* parent, HINSTANCE instance) {
  if (m_hWnd) return FALSE;
  SetWindowCreateHook(AfxCreateHook);
  tCreating = this;
  const HWND h = CreateDialogIndirectParamW(instance, &dialog, parent ? parent->m_hWnd : nullptr,
                                            [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
  tCreating = nullptr;
  return h && m_hWnd == h ? TRUE : FALSE;
}
BOOL CWnd::OnNotify(WPARAM, LPARAM, LRESULT*) { return FALSE; }
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// Converts both corners: with the client origin at screen (100, 50), the rectangle 110, 60, 210,
// 90 becomes 10, 10, 110, 40.
void CWnd::ScreenToClient(RECT* r) const {
  POINT a{r->left, r->top};
  POINT b{r->right, r->bottom};
  ::ScreenToClient(m_hWnd, &a);
  ::ScreenToClient(m_hWnd, &b);
  *r = RECT{a.x, a.y, b.x, b.y};
}

void CWnd::ClientToScreen(RECT* r) const {
  POINT a{r->left, r->top};
  POINT b{r->right, r->bottom};
  ::ClientToScreen(m_hWnd, &a);
  ::ClientToScreen(m_hWnd, &b);
  *r = RECT{a.x, a.y, b.x, b.y};
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) const {
  const DWORD old = GetStyle();
  // A bit named in both masks ends up set, since `add` is applied last: 5 with remove 4 and add 2
  // gives 3.
  const DWORD style = (old & ~remove) | add;
  if (style == old) return FALSE;
  SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(style));
  // The window keeps its place, size and order; the call exists for the caller's extra flags, such
  // as SWP_FRAMECHANGED to have the frame recalculated.
  if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}
