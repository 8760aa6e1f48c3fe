// A small class framework over the window layer, in the manner the user-interface code is written:
// CWnd objects attached to windows, a virtual WindowProc, creation through PreCreateWindow,
// subclassing of existing windows, self-deletion after WM_NCDESTROY, and notifications that a
// parent hands back to the child that sent them (OnChildNotify). User-interface thread only.
#pragma once

#include "platform/window/AfxCmd.h"
#include "platform/window/Gdi.h"
#include "platform/window/Resources.h"
#include "platform/window/User.h"
#include "platform/window/WindowHelpers.h"

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // The object attached to a window; FromHandle gives a temporary wrapper for a window without one
  // (valid until the window is destroyed or the thread ends).
  static CWnd* FromHandle(HWND hwnd);
  static CWnd* FromHandlePermanent(HWND hwnd);
  BOOL Attach(HWND hwnd);
  HWND Detach();
  // Routes an existing window's messages through this object (PreSubclassWindow runs first).
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  virtual BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                        CWnd* parent, UINT id, void* param = nullptr);
  virtual BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                      void* param = nullptr);
  virtual BOOL DestroyWindow();

  // Framework overridables.
  virtual BOOL PreCreateWindow(CREATESTRUCTW& cs);
  virtual void PreSubclassWindow() {}
  virtual void PostNcDestroy() {}
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // WM_COMMAND, WM_NOTIFY and WM_CTLCOLOR* from a child first go to the child's OnChildNotify;
  // when it returns TRUE the parent uses its result and sees nothing.
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // By default a command (menu, accelerator, control notification) goes through OnCmdMsg.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL PreTranslateMessage(MSG* msg);
  // The procedure the window had before this object (or DefWindowProcW).
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  // Helpers on the attached window.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }
  void Invalidate(BOOL erase = TRUE) const { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void InvalidateRect(const RECT* r, BOOL erase = TRUE) const { ::InvalidateRect(m_hWnd, r, erase); }
  void ValidateRect(const RECT* r) const { ::ValidateRect(m_hWnd, r); }
  void UpdateWindow() const { ::UpdateWindow(m_hWnd); }
  BOOL RedrawWindow(const RECT* r = nullptr, HRGN rgn = nullptr, UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) const {
    return ::RedrawWindow(m_hWnd, r, rgn, flags);
  }
  void GetClientRect(RECT* r) const { ::GetClientRect(m_hWnd, r); }
  void GetWindowRect(RECT* r) const { ::GetWindowRect(m_hWnd, r); }
  void ScreenToClient(POINT* p) const { ::ScreenToClient(m_hWnd, p); }
  void ScreenToClient(RECT* r) const;
  void ClientToScreen(POINT* p) const { ::ClientToScreen(m_hWnd, p); }
  void ClientToScreen(RECT* r) const;
  BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) const {
    return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
  }
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) const {
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }
  void MoveWindow(const RECT& r, BOOL repaint = TRUE) const { MoveWindow(r.left, r.top, RectWidth(r), RectHeight(r), repaint); }
  BOOL ShowWindow(int command) const { return ::ShowWindow(m_hWnd, command); }
  BOOL EnableWindow(BOOL enable = TRUE) const { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
  CWnd* SetFocus() const { return FromHandle(::SetFocus(m_hWnd)); }
  static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
  CWnd* SetCapture() const { return FromHandle(::SetCapture(m_hWnd)); }
  static CWnd* GetCapture() { return FromHandle(::GetCapture()); }
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) const { return ::SetTimer(m_hWnd, id, elapse, proc); }
  BOOL KillTimer(UINT_PTR id) const { return ::KillTimer(m_hWnd, id); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
  void SetWindowText(LPCWSTR text) const { ::SetWindowTextW(m_hWnd, text); }
  int GetWindowText(LPWSTR buffer, int size) const { return ::GetWindowTextW(m_hWnd, buffer, size); }
  std::u16string GetWindowText() const { return GetWindowString(m_hWnd); }
  DWORD GetStyle() const { return static_cast<DWORD>(GetWindowLongW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0) const;
  int SetWindowRgn(HRGN rgn, BOOL redraw) const { return ::SetWindowRgn(m_hWnd, rgn, redraw); }
  void SetFont(HFONT font, BOOL redraw = TRUE) const {
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
  }
  HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
  // Centres over the given window, else over the owner or parent, else over the work area.
  void CenterWindow(CWnd* alternate = nullptr) const {
    ::CenterWindowOver(m_hWnd, alternate ? alternate->m_hWnd : ::GetParent(m_hWnd));
  }
  void CalcWindowRect(RECT* r) const { ::AdjustWindowRectEx(r, GetStyle(), FALSE, GetExStyle()); }
  HDC GetDC() const { return ::GetDC(m_hWnd); }
  // The top-level window above this one (itself when it is one).
  CWnd* GetTopLevelParent() const { return FromHandle(::GetAncestor(m_hWnd, GA_ROOT)); }
  // The nearest frame window above this one (CFrameWnd), or null.
  class CFrameWnd* GetParentFrame() const;
  // Sends a message to every child (and, with deep, to their children, parents first).
  void SendMessageToDescendants(UINT message, WPARAM wParam = 0, LPARAM lParam = 0, BOOL deep = TRUE) const;
  // Offers the message to PreTranslateMessage of the window it is for and of each parent up to
  // (and including) `stop`; TRUE when one took it.
  static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);
  // Builds a dialog from a template with this object attached to the dialog window (a form view
  // or a property page); modeless, child of `parent` when the template is a child style.
  BOOL CreateDlgIndirect(const DialogTemplate& dialog, CWnd* parent, HINSTANCE instance = nullptr);
  int ReleaseDC(HDC hdc) const { return ::ReleaseDC(m_hWnd, hdc); }

 protected:
  WNDPROC m_pfnSuper = nullptr;

 private:
  friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
  friend void AfxCreateHook(HWND);
};

// The procedure every framework window runs.
LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Registers (once) a window class with the style, cursor, background and icon; returns its name.
LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr, HICON icon = nullptr);
inline HINSTANCE AfxGetResourceHandle() { return GetDefaultResourceModule(); }
inline HINSTANCE AfxGetInstanceHandle() { return GetDefaultResourceModule(); }

// The paint context of a WM_PAINT (BeginPaint / EndPaint) and a window's client DC.
class CPaintDC {
 public:
  explicit CPaintDC(CWnd* wnd) : m_hWnd(wnd->m_hWnd), m_hDC(::BeginPaint(m_hWnd, &m_ps)) {}
  ~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  operator HDC() const { return m_hDC; }
  HWND m_hWnd;
  PAINTSTRUCT m_ps;
  HDC m_hDC;
};

class CClientDC {
 public:
  explicit CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr), m_hDC(::GetDC(m_hWnd)) {}
  ~CClientDC() { ::ReleaseDC(m_hWnd, m_hDC); }
  CClientDC(const CClientDC&) = delete;
  CClientDC& operator=(const CClientDC&) = delete;
  operator HDC() const { return m_hDC; }
  HWND m_hWnd;
  HDC m_hDC;
};
