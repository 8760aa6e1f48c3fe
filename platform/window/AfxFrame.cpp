// Frame windows and control bars. User-interface thread only.
#include "platform/window/AfxFrame.h"

#include <algorithm>

#include "platform/window/AfxApp.h"
#include "platform/window/WindowBackend.h"

// Runs frame windows and the bars around their content. A frame's Create leads to WM_CREATE, where
// OnCreateClient makes the view from the creation context; InitialUpdateFrame later picks the
// active view, sends the initial update and shows the frame. Bars created directly in a frame
// enter its bars_ list, and RecalcLayout cuts their strips from the client area in list order
// before giving the rest to the first pane. The active view steers commands, focus and the title.
// Closing goes from OnClose through DestroyWindow to PostNcDestroy, which ends the message loop if
// the frame was the application's main window.
CFrameWnd* CWnd::GetParentFrame() const {
  if (!m_hWnd) return nullptr;
  for (HWND h = ::GetParent(m_hWnd); h; h = ::GetParent(h)) {
    if (auto* frame = dynamic_cast<CFrameWnd*>(FromHandlePermanent(h))) return frame;
    // The style is tested after the frame check, so a top-level frame is still found. The walk
    // goes no further than the first window without WS_CHILD, so a popup does not report the frame
    // of its owner.
    if (!(GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) break;
  }
  return nullptr;
}

// ================================================================ control bars

CFrameWnd* CControlBar::GetDockingFrame() const {
  // The frame the bar sits in, directly or inside a rebar.
  return GetParentFrame();
}

LRESULT CControlBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_IDLEUPDATECMDUI:
      // This tests the bar's own style bit, so a hidden bar spends no time on its items during the
      // idle pass.
      if (GetStyle() & WS_VISIBLE) {
        if (CFrameWnd* frame = GetDockingFrame()) OnUpdateCmdUI(frame, static_cast<BOOL>(wParam));
      }
      return 0;
    case WM_COMMAND:
    case WM_NOTIFY:
      // A bar's own children and buttons speak to the frame.
      if (CFrameWnd* frame = GetDockingFrame()) {
        LRESULT result = 0;
        // The bar's own message map goes first, and the frame gets only what it leaves unhandled.
        // Without a frame above it, the bar treats the message like any other window.
        if (OnWndMsg(message, wParam, lParam, &result)) return result;
        return frame->SendMessage(message, wParam, lParam);
      }
      break;
    case WM_CREATE:
      // Bars made right in a frame are laid out by it; those in a rebar by the rebar.
      if (auto* frame = dynamic_cast<CFrameWnd*>(FromHandlePermanent(::GetParent(m_hWnd)))) frame->bars_.push_back(this);
      break;
    // bars_ holds plain pointers, so the bar must leave the list before it goes. A bar inside a
    // rebar was never listed; the erase then finds nothing and changes nothing.
    case WM_DESTROY:
      if (CFrameWnd* frame = GetDockingFrame()) {
        auto& bars = frame->bars_;
        bars.erase(std::remove(bars.begin(), bars.end(), this), bars.end());
      }
      break;
    default: break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// ================================================================ placement

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
  if (!placement || !IsWindow(hwnd)) return FALSE;
  *placement = WINDOWPLACEMENT{};
  // Only shown or hidden is reported, never minimised or maximised.
  placement->showCmd = IsWindowVisible(hwnd) ? SW_SHOWNORMAL : SW_HIDE;
  placement->ptMinPosition = POINT{-1, -1};
  placement->ptMaxPosition = POINT{-1, -1};
  GetWindowRect(hwnd, &placement->rcNormalPosition);
  return TRUE;
}

// Restores a saved placement. A wrong length or an empty rectangle is refused before the window is
// touched.
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
  if (!placement || placement->length != sizeof(WINDOWPLACEMENT) || !IsWindow(hwnd)) return FALSE;
  RECT r = placement->rcNormalPosition;
  if (RectWidth(r) <= 0 || RectHeight(r) <= 0) return FALSE;
  if (!(GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)) {
    const RECT work = GetWindowBackend().WorkArea();
    // The size is cut to the work area first, which keeps the upper bound of each clamp below from
    // falling under its lower bound. With a work area of 1920 by 1040 at the origin, a 400 by 300
    // window saved at (1800, 100) has its x clamped to 1520 and ends at the right edge.
    const LONG w = std::min(RectWidth(r), RectWidth(work));
    const LONG h = std::min(RectHeight(r), RectHeight(work));
    const LONG x = std::clamp(r.left, work.left, work.right - w);
    const LONG y = std::clamp(r.top, work.top, work.bottom - h);
    r = RECT{x, y, x + w, y + h};
  }
  SetWindowPos(hwnd, nullptr, r.left, r.top, RectWidth(r), RectHeight(r), SWP_NOZORDER | SWP_NOACTIVATE);
  switch (placement->showCmd) {
    case SW_HIDE: ShowWindow(hwnd, SW_HIDE); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE: break;  // no minimised state on this layer: the window stays as it is
    default: ShowWindow(hwnd, SW_SHOW); break;
  }
  return TRUE;
}

// Shifts the rectangle without changing its size, and treats the two axes apart. With distance 10
// and a work area starting at 0, a left edge at 7 or at -7 moves to 0. If both opposite edges are
// near, left wins over right and top over bottom. False also means the rectangle already lay on
// the edge.
bool SnapRectToEdges(RECT* r, const RECT& work, int distance) {
  if (!r || distance <= 0) return false;
  LONG dx = 0;
  LONG dy = 0;
  if (std::abs(r->left - work.left) <= distance) dx = work.left - r->left;
  else if (std::abs(r->right - work.right) <= distance) dx = work.right - r->right;
  if (std::abs(r->top - work.top) <= distance) dy = work.top - r->top;
  else if (std::abs(r->bottom - work.bottom) <= distance) dy = work.bottom - r->bottom;
  if (!dx && !dy) return false;
  OffsetRect(r, dx, dy);
  return true;
}

// ================================================================ CFrameWnd

const RECT CFrameWnd::rectDefault{INT32_MIN, INT32_MIN, 0, 0};

CFrameWnd::CFrameWnd() = default;

// Covers a frame object deleted without passing through PostNcDestroy, so the application keeps no
// pointer to it.
CFrameWnd::~CFrameWnd() {
  if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
}

BOOL CFrameWnd::Create(LPCWSTR className, LPCWSTR title, DWORD style, const RECT& rect, CWnd* parent, HMENU menu,
                       DWORD exStyle, CCreateContext* context) {
  if (title) m_strTitle = title;
  RECT r = rect;
  // Only the left value marks the default rectangle. The frame is then centred at 800 by 600, or
  // less on a small work area: with 1920 by 1040 at the origin it becomes (560, 220, 1360, 820).
  if (rect.left == INT32_MIN) {
    const RECT work = GetWindowBackend().WorkArea();
    const LONG w = std::min<LONG>(800, RectWidth(work));
    const LONG h = std::min<LONG>(600, RectHeight(work));
    r = RECT{work.left + (RectWidth(work) - w) / 2, work.top + (RectHeight(work) - h) / 2, 0, 0};
    r.right = r.left + w;
    r.bottom = r.top + h;
  }
  if (!className) className = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW), nullptr);
  // The frame's style bits live in the low word, which top-level windows do not otherwise use.
  if (!CreateEx(exStyle, className, m_strTitle.c_str(), style & ~WS_VISIBLE, r, parent, 0, context)) return FALSE;
  if (menu) ::SetMenu(m_hWnd, menu);
  RecalcLayout();
  if (style & WS_VISIBLE) ShowWindow(SW_SHOW);
  return TRUE;
}

// Title, menu and accelerators share one resource id. An empty string keeps the title already set,
// and an accelerator table installed earlier is not replaced.
BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext* context) {
  std::u16string title = resourceId ? LoadResourceString(nullptr, resourceId) : std::u16string();
  title = title.substr(0, title.find(u'\n'));  // a document string starts with the window title
  if (!title.empty()) m_strTitle = title;
  HMENU menu = resourceId ? LoadMenuW(nullptr, MAKEINTRESOURCEW(resourceId)) : nullptr;
  if (resourceId && !m_hAccelTable) m_hAccelTable = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(resourceId));
  return Create(nullptr, m_strTitle.c_str(), style, rectDefault, parent, menu, 0, context);
}

// A frame without a view class is valid and succeeds. FALSE means a wanted view could not be made,
// which makes WM_CREATE answer -1 and the frame's creation fail.
BOOL CFrameWnd::OnCreateClient(CREATESTRUCTW*, CCreateContext* context) {
  if (context && context->m_pNewViewClass) return CreateView(context, AFX_IDW_PANE_FIRST) != nullptr;
  return TRUE;
}

CWnd* CFrameWnd::CreateView(CCreateContext* context, UINT id) {
  if (!context || !context->m_pNewViewClass) return nullptr;
  CObject* object = context->m_pNewViewClass->CreateObject();
  auto* view = dynamic_cast<CWnd*>(object);
  // The cast gives null both when no object was made and when the object is no window; deleting a
  // null pointer does nothing.
  if (!view) {
    delete object;
    return nullptr;
  }
  // The empty rectangle is enough because RecalcLayout sizes the pane by its id.
  if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{0, 0, 0, 0}, this, id, context)) {
    delete view;  // its window never came up, so nothing deletes it
    return nullptr;
  }
  return view;
}

// Each step shrinks client, and what remains is the pane's. For an 800 by 600 client with a menu
// bar of 20, a top bar of 30 and a bottom bar of 22, the pane gets (0, 50, 800, 578).
void CFrameWnd::RecalcLayout(BOOL) {
  if (!m_hWnd) return;
  RECT client;
  GetClientRect(&client);
  if (HWND bar = ::GetDlgItem(m_hWnd, kMenuBarId)) {
    ::MoveWindow(bar, client.left, client.top, RectWidth(client), GetMenuBarHeight(), TRUE);
    client.top += GetMenuBarHeight();
  }
  // Bars in the order they were made: top ones stack downwards, bottom ones upwards, and so on.
  for (CControlBar* bar : bars_) {
    // A hidden bar takes no room but keeps its place in the list, so it returns to the same
    // position when shown.
    if (!bar->m_hWnd || !(bar->GetStyle() & WS_VISIBLE)) continue;
    const DWORD align = bar->GetBarStyle() & CBRS_ALIGN_ANY;
    if (align & (CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM)) {
      const SIZE s = bar->CalcFixedLayout(RectWidth(client), TRUE);
      // The height is limited to what is left, so client never turns inside out in a small window;
      // later bars and the pane may end up with zero height.
      const LONG h = std::min<LONG>(s.cy, RectHeight(client));
      if (align & CBRS_ALIGN_TOP) {
        bar->MoveWindow(client.left, client.top, RectWidth(client), h);
        client.top += h;
      } else {
        bar->MoveWindow(client.left, client.bottom - h, RectWidth(client), h);
        client.bottom -= h;
      }
    } else if (align & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT)) {
      // FALSE asks for a vertical layout, measured against the height left by the bars before it.
      // A bar with no alignment bit is not moved at all.
      const SIZE s = bar->CalcFixedLayout(RectHeight(client), FALSE);
      const LONG w = std::min<LONG>(s.cx, RectWidth(client));
      if (align & CBRS_ALIGN_LEFT) {
        bar->MoveWindow(client.left, client.top, w, RectHeight(client));
        client.left += w;
      } else {
        bar->MoveWindow(client.right - w, client.top, w, RectHeight(client));
        client.right -= w;
      }
    }
  }
  if (HWND pane = ::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST)))
    ::MoveWindow(pane, client.left, client.top, RectWidth(client), RectHeight(client), TRUE);
}

// With delay set the layout stays as it was, so a caller can switch several bars and run
// RecalcLayout once at the end.
void CFrameWnd::ShowControlBar(CControlBar* bar, BOOL show, BOOL delay) {
  if (!bar || !bar->m_hWnd) return;
  bar->ShowWindow(show ? SW_SHOWNA : SW_HIDE);
  if (!delay) RecalcLayout();
}

// Only takes the bar off the layout list; it neither hides the bar nor lays out the frame again.
void CFrameWnd::RemoveControlBar(CControlBar* bar) { bars_.erase(std::remove(bars_.begin(), bars_.end(), bar), bars_.end()); }

// Bit i stands for the bar at index i of bars_, up to 32 bars. Three bars with the second hidden
// give 1 + 4 = 5. A saved value fits only a frame whose bars are created in the same order.
DWORD CFrameWnd::GetBarState() const {
  DWORD state = 0;
  for (size_t i = 0; i < bars_.size() && i < 32; ++i)
    if (bars_[i]->m_hWnd && (bars_[i]->GetStyle() & WS_VISIBLE)) state |= 1u << i;
  return state;
}

// Reverses GetBarState: 5 shows the first and third bars and hides the second. Bars past the 32nd
// keep their state.
void CFrameWnd::SetBarState(DWORD state) {
  for (size_t i = 0; i < bars_.size() && i < 32; ++i)
    if (bars_[i]->m_hWnd) bars_[i]->ShowWindow((state >> i) & 1 ? SW_SHOWNA : SW_HIDE);
  RecalcLayout();
}

void CFrameWnd::SetActiveView(CView* view, BOOL notify) {
  CView* old = activeView_;
  if (view == old) return;
  // The new view is stored before either view is told, so a handler that asks the frame already
  // sees the new state.
  activeView_ = view;
  if (notify && old && old->m_hWnd) old->OnActivateView(FALSE, view, old);
  if (notify && view && view->m_hWnd) view->OnActivateView(TRUE, view, old);
  OnUpdateFrameTitle(TRUE);
}

CDocument* CFrameWnd::GetActiveDocument() {
  if (activeView_) return activeView_->GetDocument();
  // Before any view was activated: the document of the first pane.
  if (auto* view = dynamic_cast<CView*>(FromHandlePermanent(::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST)))))
    return view->GetDocument();
  return nullptr;
}

void CFrameWnd::InitialUpdateFrame(CDocument*, BOOL makeVisible) {
  // The first view found becomes the active one.
  if (!activeView_) {
    HWND pane = ::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST));
    CView* first = dynamic_cast<CView*>(FromHandlePermanent(pane));
    if (!first && pane) {
      // A splitter: its first view.
      for (HWND h = ::GetWindow(pane, GW_CHILD); h && !first; h = ::GetWindow(h, GW_HWNDNEXT))
        first = dynamic_cast<CView*>(FromHandlePermanent(h));
    }
    // No notice goes out here, because the views have not had their initial update yet; the
    // activation call comes at the end, once the frame is shown.
    if (first) SetActiveView(first, FALSE);
  }
  // The views fill themselves here, before the frame is laid out and shown.
  SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE);
  RecalcLayout();
  OnUpdateFrameTitle(TRUE);
  if (makeVisible) {
    ShowWindow(SW_SHOW);
    // Called directly because SetActiveView returns early for a view that is already active. With
    // makeVisible off, this notice is not sent.
    if (activeView_) activeView_->OnActivateView(TRUE, activeView_, activeView_);
  }
}

void CFrameWnd::OnUpdateFrameTitle(BOOL addToTitle) {
  if (!m_hWnd) return;
  std::u16string text = m_strTitle;
  CDocument* doc = GetActiveDocument();
  // For a frame titled "Editor" and a document "a.txt", FWS_PREFIXTITLE gives "a.txt - Editor";
  // without that bit it is "Editor - a.txt". With no document or an empty document title, the
  // frame's title stands alone.
  if (addToTitle && (GetStyle() & FWS_ADDTOTITLE) && doc && !doc->GetTitle().empty()) {
    text = (GetStyle() & FWS_PREFIXTITLE) ? doc->GetTitle() + u" - " + m_strTitle
                                          : m_strTitle + u" - " + doc->GetTitle();
  }
  if (GetWindowText() != text) SetWindowText(text.c_str());
}

std::u16string CFrameWnd::GetMessageString(UINT id) const {
  std::u16string text = LoadResourceString(nullptr, id);
  return text.substr(0, text.find(u'\n'));  // "status text\ntooltip"
}

void CFrameWnd::SetMessageText(const std::u16string& text) {
  if (HWND bar = ::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_STATUS_BAR)))
    ::SendMessageW(bar, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// The first target that returns TRUE ends the search, so the active view can override the frame,
// and the frame the application.
BOOL CFrameWnd::OnCmdMsg(UINT id, int code, void* extra) {
  if (activeView_ && activeView_->OnCmdMsg(id, code, extra)) return TRUE;
  if (CWnd::OnCmdMsg(id, code, extra)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app && app->OnCmdMsg(id, code, extra);
}

BOOL CFrameWnd::PreTranslateMessage(MSG* msg) {
  if (msg->message >= WM_KEYDOWN && msg->message <= WM_SYSCHAR) {
    // Accelerators are tried before the menu bar's keys, so a key claimed by both runs the
    // accelerator.
    if (m_hAccelTable && TranslateAcceleratorW(m_hWnd, m_hAccelTable, msg)) return TRUE;
    if (TranslateMenuBarKey(m_hWnd, msg)) return TRUE;
  }
  return FALSE;
}

// Asks before anything is destroyed, so a refusal leaves all as it was. The main frame asks for
// every document of the application, any other frame only for its active document, and only if
// that is modified.
void CFrameWnd::OnClose() {
  CWinApp* app = AfxGetApp();
  const bool main = app && app->m_pMainWnd == this;
  if (main) {
    if (!app->SaveAllModified()) return;
  } else if (CDocument* doc = GetActiveDocument(); doc && doc->IsModified() && !doc->SaveModified()) {
    return;
  }
  if (main) {
    app->CloseAllDocuments(FALSE);
    if (!m_hWnd) return;  // closing the documents took the frame
  }
  // This can end in PostNcDestroy deleting the object, so no member may be used after it.
  DestroyWindow();
}

// Turns the frame into a plain area inside a native window. The caption and sizing borders go,
// snapping stops, and activating the frame no longer makes it the application's main window.
BOOL CFrameWnd::EmbedInto(uintptr_t nativeParent) {
  if (!m_hWnd || !nativeParent) return FALSE;
  ModifyStyle(WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_POPUP, 0);
  m_nSnapDistance = 0;
  m_bMainOnActivate = FALSE;
  if (!SetNativeParent(m_hWnd, nativeParent)) return FALSE;
  // Moves the frame to the new parent's origin and keeps its size.
  SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}

LRESULT CFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      // The base class handles creation first; if it refuses with -1, no view is made.
      const LRESULT r = CWnd::WindowProc(message, wParam, lParam);
      if (r == -1) return r;
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      auto* context = cs ? static_cast<CCreateContext*>(cs->lpCreateParams) : nullptr;
      // Set before OnCreateClient, so the view being created can find its frame in the context.
      if (context) context->m_pCurrentFrame = this;
      return OnCreateClient(cs, context) ? 0 : -1;
    }
    case WM_SIZE:
      CWnd::WindowProc(message, wParam, lParam);
      RecalcLayout();
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_INITMENUPOPUP:
      UpdateMenuCommandUI(reinterpret_cast<HMENU>(wParam), this, m_bAutoMenuEnable != FALSE);
      return 0;
    case WM_IDLEUPDATECMDUI:
      SendMessageToDescendants(WM_IDLEUPDATECMDUI, wParam, 0, TRUE);
      return 0;
    case WM_MENUSELECT: {
      // Fly-by help: the item's status text while it is highlighted, the idle text after.
      const UINT id = LOWORD(wParam);
      const UINT flags = HIWORD(wParam);
      // Flags of 0xFFFF with no menu handle mean the menu has closed. Submenus and separators set
      // the id to 0, which sends nothing, so the status bar keeps its last text.
      if (flags == 0xFFFF && lParam == 0) idleMessage_ = AFX_IDS_IDLEMESSAGE;
      else if (!(flags & (MF_POPUP | MF_SEPARATOR)) && id) idleMessage_ = id;
      else idleMessage_ = 0;
      if (idleMessage_) SendMessage(WM_SETMESSAGESTRING, idleMessage_, 0);
      return 0;
    }
    case WM_SETMESSAGESTRING: {
      std::u16string text;
      // A given text wins over a string id; with neither, the empty text clears the status bar.
      if (lParam) text = reinterpret_cast<LPCWSTR>(lParam);
      else if (wParam) text = GetMessageString(static_cast<UINT>(wParam));
      SetMessageText(text);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      if (info && m_minTrackSize.cx > 0) info->ptMinTrackSize = POINT{m_minTrackSize.cx, m_minTrackSize.cy};
      if (info && m_maxTrackSize.cx > 0) info->ptMaxTrackSize = POINT{m_maxTrackSize.cx, m_maxTrackSize.cy};
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      // The size limits hold whoever resizes the frame.
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      // With SWP_NOSIZE the size fields carry no request and must be left alone. The maximum is
      // applied after the minimum and so wins if they conflict: 200 with minimum 400 and maximum
      // 300 becomes 300.
      if (pos && !(pos->flags & SWP_NOSIZE)) {
        if (m_minTrackSize.cx > 0) pos->cx = std::max<int>(pos->cx, m_minTrackSize.cx);
        if (m_minTrackSize.cy > 0) pos->cy = std::max<int>(pos->cy, m_minTrackSize.cy);
        if (m_maxTrackSize.cx > 0) pos->cx = std::min<int>(pos->cx, m_maxTrackSize.cx);
        if (m_maxTrackSize.cy > 0) pos->cy = std::min<int>(pos->cy, m_maxTrackSize.cy);
      }
      break;
    }
    case WM_MOVING:
      if (m_nSnapDistance > 0 && lParam) {
        // The rectangle is changed in place, and TRUE tells the sender to use it.
        SnapRectToEdges(reinterpret_cast<RECT*>(lParam), GetWindowBackend().WorkArea(), m_nSnapDistance);
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      // The frame activated last becomes the main window, which also decides which frame's end
      // quits the application.
      if (LOWORD(wParam) != WA_INACTIVE && m_bMainOnActivate) {
        if (CWinApp* app = AfxGetApp()) app->m_pMainWnd = this;
      }
      break;
    case WM_SETFOCUS:
      // The active view takes the focus the frame gets.
      if (activeView_ && activeView_->m_hWnd) {
        activeView_->SetFocus();
        return 0;
      }
      break;
    case WM_DESTROY:
      // Cleared before the child windows go, since views may delete themselves with their windows
      // and the pointer would dangle.
      activeView_ = nullptr;
      break;
    default: break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// The last step for a destroyed frame. The main window pointer is cleared and the quit message
// posted while the members still exist; the deletion must stay last. A frame held as a member or
// on the stack needs m_bAutoDelete cleared.
void CFrameWnd::PostNcDestroy() {
  if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
    app->m_pMainWnd = nullptr;
    PostQuitMessage(0);
  }
  if (m_bAutoDelete) delete this;
}
