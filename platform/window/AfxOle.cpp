// Drag and drop inside the program, and files dropped from others. User-interface thread only.
#include "platform/window/AfxOle.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "platform/window/Controls.h"
#include "platform/window/WindowBackend.h"

struct HDROP__ {
  POINT point;
  std::vector<std::u16string> files;
};

namespace {

thread_local std::unordered_map<HWND, COleDropTarget*> tTargets;

constexpr UINT_PTR kDragTimer = 0xD7A6;
constexpr UINT kDragRepeatMs = 50;

DWORD KeyState() {
  DWORD k = 0;
  if (GetKeyState(VK_LBUTTON) < 0) k |= MK_LBUTTON;
  if (GetKeyState(VK_RBUTTON) < 0) k |= MK_RBUTTON;
  if (GetKeyState(VK_SHIFT) < 0) k |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) < 0) k |= MK_CONTROL;
  return k;
}

HANDLE CopyBlock(HANDLE from) {
  const size_t size = GlobalSize(from);
  HANDLE to = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!to) return nullptr;
  void* dst = GlobalLock(to);
  void* src = GlobalLock(from);
  if (size) std::memcpy(dst, src, size);
  GlobalUnlock(from);
  GlobalUnlock(to);
  return to;
}

// The target for a window: its own, or the nearest parent's.
COleDropTarget* TargetAt(HWND h) {
  for (; h; h = GetParent(h)) {
    if (COleDropTarget* t = COleDropTarget::FromWindow(h)) return t;
    if (!(GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) break;
  }
  return nullptr;
}

LRESULT CALLBACK_Tracker(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

}  // namespace

// ================================================================ data source

COleDataSource::~COleDataSource() {
  for (auto& [format, data] : cache_)
    if (data) GlobalFree(data);
}

void COleDataSource::CacheGlobalData(UINT format, HANDLE data) {
  auto it = cache_.find(format);
  if (it != cache_.end() && it->second) GlobalFree(it->second);
  if (it == cache_.end()) order_.push_back(format);
  cache_[format] = data;
}

void COleDataSource::Empty() {
  for (auto& [format, data] : cache_)
    if (data) GlobalFree(data);
  cache_.clear();
  order_.clear();
}

void COleDataSource::CacheText(UINT format, const std::u16string& text) {
  HANDLE h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  auto* p = static_cast<char16_t*>(GlobalLock(h));
  std::copy(text.begin(), text.end(), p);
  p[text.size()] = 0;
  GlobalUnlock(h);
  CacheGlobalData(format, h);
}

void COleDataSource::DelayRenderData(UINT format) {
  auto it = cache_.find(format);
  if (it != cache_.end() && it->second) GlobalFree(it->second);
  if (it == cache_.end()) order_.push_back(format);
  cache_[format] = nullptr;
}

bool COleDataSource::OnRenderGlobalData(UINT, HANDLE*) { return false; }

bool COleDataSource::HasFormat(UINT format) const { return cache_.count(format) != 0; }

std::vector<UINT> COleDataSource::Formats() const { return order_; }

HANDLE COleDataSource::GetGlobalData(UINT format) {
  auto it = cache_.find(format);
  if (it == cache_.end()) return nullptr;
  if (it->second) return CopyBlock(it->second);
  HANDLE rendered = nullptr;
  if (!OnRenderGlobalData(format, &rendered) || !rendered) return nullptr;
  ++rendered_[format];
  return rendered;
}

int COleDataSource::RenderCount(UINT format) const {
  auto it = rendered_.find(format);
  return it == rendered_.end() ? 0 : it->second;
}

std::u16string COleDataObject::GetText(UINT format) const {
  HANDLE h = GetGlobalData(format);
  if (!h) return u"";
  const auto* p = static_cast<const char16_t*>(GlobalLock(h));
  const size_t max = GlobalSize(h) / sizeof(char16_t);
  size_t n = 0;
  while (n < max && p[n]) ++n;
  std::u16string text(p, n);
  GlobalUnlock(h);
  GlobalFree(h);
  return text;
}

DROPEFFECT COleDataSource::DoDragDrop(DROPEFFECT allowed) {
  static const bool registered = [] {
    WNDCLASSW wc;
    wc.lpfnWndProc = CALLBACK_Tracker;
    wc.lpszClassName = u"CalderDragTracker";
    RegisterClassW(&wc);
    return true;
  }();
  (void)registered;
  // A hidden window at the screen's origin takes the pointer for the whole drag, so its client
  // points are screen points.
  HWND tracker = CreateWindowExW(0, u"CalderDragTracker", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (!tracker) return DROPEFFECT_NONE;
  SetCapture(tracker);
  SetTimer(tracker, kDragTimer, kDragRepeatMs, nullptr);
  COleDataObject data(this);
  COleDropTarget* current = nullptr;
  DROPEFFECT effect = DROPEFFECT_NONE;
  DROPEFFECT result = DROPEFFECT_NONE;
  POINT last;
  GetCursorPos(&last);
  // The button that drags: the right one when it alone is held as the drag begins.
  const DWORD startKeys = KeyState();
  const DWORD button = (startKeys & MK_RBUTTON) && !(startKeys & MK_LBUTTON) ? MK_RBUTTON : MK_LBUTTON;
  const UINT release = button == MK_RBUTTON ? WM_RBUTTONUP : WM_LBUTTONUP;
  DWORD keys = startKeys | button;
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  const HCURSOR no = LoadCursorW(nullptr, IDC_CROSS);
  // A source that offers files may be dropped on other programs' windows too (as a copy).
  WindowBackend& backend = GetWindowBackend();
  const UINT uriList = RegisterClipboardFormatW(u"text/uri-list");
  const bool offersFiles = HasFormat(uriList) && (allowed & DROPEFFECT_COPY);
  bool foreign = false;  // the pointer is over another program's window that takes the files
  if (offersFiles) {
    backend.BeginForeignDrag([this, uriList](std::string* out) {
      HANDLE h = GetGlobalData(uriList);
      if (!h) return false;
      out->assign(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
      GlobalUnlock(h);
      GlobalFree(h);
      return !out->empty();
    });
  }

  auto track = [&](POINT screen, bool moved) {
    // Another program's window lying over ours at the point is where the files would go.
    const HWND under = offersFiles && backend.OtherProgramAt(screen) ? nullptr : WindowFromPoint(screen);
    COleDropTarget* target = TargetAt(under);
    // Over no window of this program (the point of a pointer that left every one is out of
    // reach): another program's window may take the files.
    const bool nowhere = screen.x == -32768 && screen.y == -32768;
    if (offersFiles && !under && !nowhere) {
      if (current) current->OnDragLeave(current->GetWindow());
      current = nullptr;
      foreign = backend.ForeignDragOver(screen);
      effect = foreign ? DROPEFFECT_COPY : DROPEFFECT_NONE;
      SetCursor(foreign ? arrow : no);
      return;
    }
    if (foreign || (offersFiles && under)) {
      if (foreign) backend.ForeignDragLeave();
      foreign = false;
    }
    if (target != current) {
      if (current) current->OnDragLeave(current->GetWindow());
      current = target;
      effect = DROPEFFECT_NONE;
      if (current) {
        current->hoverPoint_ = screen;
        current->hoverSince_ = GetWindowTickCount();
        current->scrolling_ = false;
        POINT p = screen;
        ScreenToClient(current->GetWindow()->m_hWnd, &p);
        effect = current->OnDragEnter(current->GetWindow(), &data, keys, p);
      }
    } else if (current) {
      if (moved && (screen.x != current->hoverPoint_.x || screen.y != current->hoverPoint_.y)) {
        current->hoverPoint_ = screen;
        current->hoverSince_ = GetWindowTickCount();
      }
      POINT p = screen;
      ScreenToClient(current->GetWindow()->m_hWnd, &p);
      const DROPEFFECT scroll = current->OnDragScroll(current->GetWindow(), keys, p);
      effect = current->OnDragOver(current->GetWindow(), &data, keys, p) | (scroll & DROPEFFECT_SCROLL);
    }
    effect &= allowed | DROPEFFECT_SCROLL;
    SetCursor((effect & ~DROPEFFECT_SCROLL) ? arrow : no);
  };

  track(last, true);
  bool done = false;
  MSG m;
  while (!done) {
    if (!GetMessageW(&m, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(m.wParam));
      if (current) current->OnDragLeave(current->GetWindow());
      break;
    }
    switch (m.message) {
      case WM_MOUSEMOVE:
        last = POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
        if (m.hwnd != tracker) ClientToScreen(m.hwnd, &last);
        keys = KeyState() | button;
        track(last, true);
        break;
      case WM_LBUTTONUP:
      case WM_RBUTTONUP: {
        if (m.message != release) break;  // the other button: ignored
        last = POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
        if (m.hwnd != tracker) ClientToScreen(m.hwnd, &last);
        // The targets still see the dragging button (a right-button drop asks with a menu).
        keys = (KeyState() & ~static_cast<DWORD>(MK_LBUTTON | MK_RBUTTON)) | (button == MK_RBUTTON ? MK_RBUTTON : 0u);
        const DROPEFFECT chosen = effect & ~DROPEFFECT_SCROLL;
        if (foreign) {
          result = backend.ForeignDrop(last) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
          foreign = false;
        } else if (current && chosen != DROPEFFECT_NONE) {
          POINT p = last;
          ScreenToClient(current->GetWindow()->m_hWnd, &p);
          result = current->OnDrop(current->GetWindow(), &data, chosen, p) ? chosen : DROPEFFECT_NONE;
        } else if (current) {
          current->OnDragLeave(current->GetWindow());
        }
        done = true;
        break;
      }
      case WM_KEYDOWN:
      case WM_KEYUP:
        if (m.message == WM_KEYDOWN && m.wParam == static_cast<WPARAM>(VK_ESCAPE)) {
          if (current) current->OnDragLeave(current->GetWindow());
          if (foreign) backend.ForeignDragLeave();
          foreign = false;
          done = true;
          break;
        }
        keys = KeyState() | button;
        track(last, false);
        break;
      case WM_TIMER:
        if (m.hwnd == tracker && m.wParam == kDragTimer) {
          track(last, false);
          break;
        }
        DispatchMessageW(&m);
        break;
      default:
        if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) break;  // other buttons: ignored
        DispatchMessageW(&m);
        break;
    }
  }
  if (foreign) backend.ForeignDragLeave();
  if (offersFiles) backend.EndForeignDrag();
  KillTimer(tracker, kDragTimer);
  if (GetCapture() == tracker) ReleaseCapture();
  DestroyWindow(tracker);
  SetCursor(arrow);
  return result;
}

// ================================================================ drop targets

COleDropTarget::~COleDropTarget() { Revoke(); }

BOOL COleDropTarget::Register(CWnd* wnd) {
  if (!wnd || !wnd->m_hWnd || tTargets.count(wnd->m_hWnd)) return FALSE;
  Revoke();
  wnd_ = wnd;
  tTargets[wnd->m_hWnd] = this;
  return TRUE;
}

void COleDropTarget::Revoke() {
  for (auto it = tTargets.begin(); it != tTargets.end();) it = it->second == this ? tTargets.erase(it) : std::next(it);
  wnd_ = nullptr;
}

COleDropTarget* COleDropTarget::FromWindow(HWND hwnd) {
  auto it = tTargets.find(hwnd);
  if (it == tTargets.end()) return nullptr;
  if (!IsWindow(hwnd)) {  // the window went without revoking
    tTargets.erase(it);
    return nullptr;
  }
  return it->second;
}

DROPEFFECT COleDropTarget::OnDragEnter(CWnd*, COleDataObject*, DWORD, POINT) { return DROPEFFECT_NONE; }
DROPEFFECT COleDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD, POINT) { return DROPEFFECT_NONE; }
void COleDropTarget::OnDragLeave(CWnd*) {}
BOOL COleDropTarget::OnDrop(CWnd*, COleDataObject*, DROPEFFECT, POINT) { return FALSE; }

DROPEFFECT COleDropTarget::DefaultEffect(DWORD keyState, DROPEFFECT allowed) {
  DROPEFFECT wanted = DROPEFFECT_MOVE;
  if ((keyState & MK_CONTROL) && (keyState & MK_SHIFT)) wanted = DROPEFFECT_LINK;
  else if (keyState & MK_CONTROL) wanted = DROPEFFECT_COPY;
  if (allowed & wanted) return wanted;
  // Otherwise the first the source allows, in the order move, copy, link.
  for (DROPEFFECT e : {DROPEFFECT_MOVE, DROPEFFECT_COPY, DROPEFFECT_LINK})
    if (allowed & e) return e;
  return DROPEFFECT_NONE;
}

DWORD COleDropTarget::HoverTime() const { return GetWindowTickCount() - hoverSince_; }

DROPEFFECT COleDropTarget::OnDragScroll(CWnd* wnd, DWORD, POINT client) {
  RECT r;
  wnd->GetClientRect(&r);
  RECT inner = r;
  InflateRect(&inner, -m_nScrollInset, -m_nScrollInset);
  if (!PtInRect(&r, client) || PtInRect(&inner, client)) {
    scrolling_ = false;
    return DROPEFFECT_NONE;
  }
  const DWORD now = GetWindowTickCount();
  if (!scrolling_) {
    scrolling_ = true;
    scrollStart_ = now;
    lastScroll_ = 0;
    return DROPEFFECT_NONE;
  }
  if (now - scrollStart_ < m_nScrollDelay) return DROPEFFECT_NONE;
  if (lastScroll_ && now - lastScroll_ < m_nScrollInterval) return DROPEFFECT_SCROLL;
  lastScroll_ = now;
  if (client.y < inner.top) wnd->SendMessage(WM_VSCROLL, SB_LINEUP, 0);
  else if (client.y >= inner.bottom) wnd->SendMessage(WM_VSCROLL, SB_LINEDOWN, 0);
  if (client.x < inner.left) wnd->SendMessage(WM_HSCROLL, SB_LINEUP, 0);
  else if (client.x >= inner.right) wnd->SendMessage(WM_HSCROLL, SB_LINEDOWN, 0);
  return DROPEFFECT_SCROLL;
}

// ================================================================ dropped files

void DragAcceptFiles(HWND hwnd, BOOL accept) {
  const LONG ex = GetWindowLongW(hwnd, GWL_EXSTYLE);
  SetWindowLongW(hwnd, GWL_EXSTYLE, accept ? (ex | static_cast<LONG>(WS_EX_ACCEPTFILES)) : (ex & ~static_cast<LONG>(WS_EX_ACCEPTFILES)));
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size) {
  if (!drop) return 0;
  if (index == 0xFFFFFFFF) return static_cast<UINT>(drop->files.size());
  if (index >= drop->files.size()) return 0;
  const std::u16string& f = drop->files[index];
  if (!buffer) return static_cast<UINT>(f.size());
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(f.size(), size - 1);
  std::copy_n(f.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, POINT* client) {
  if (!drop || !client) return FALSE;
  *client = drop->point;
  return TRUE;
}

void DragFinish(HDROP drop) { delete drop; }

bool PostDroppedFiles(HWND hwnd, POINT client, const std::vector<std::u16string>& files) {
  if (files.empty()) return false;
  POINT screen = client;
  ClientToScreen(hwnd, &screen);
  for (HWND h = hwnd; h; h = GetParent(h)) {
    if (GetWindowLongW(h, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_ACCEPTFILES)) {
      auto* drop = new HDROP__{screen, files};
      ScreenToClient(h, &drop->point);
      if (PostMessageW(h, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) return true;
      delete drop;
      return false;
    }
    if (!(GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) break;
  }
  return false;
}

std::string MakeUriList(const std::vector<std::u16string>& files) {
  static const char* hex = "0123456789ABCDEF";
  std::string list;
  for (const std::u16string& file : files) {
    list += "file://";
    for (unsigned char c : WideToUtf8(file)) {
      if (std::isalnum(c) || std::strchr("/-_.~", c)) {
        list += static_cast<char>(c);
      } else {
        list += '%';
        list += hex[c >> 4];
        list += hex[c & 15];
      }
    }
    list += "\r\n";
  }
  return list;
}

std::vector<std::u16string> ParseUriList(const std::string& text) {
  std::vector<std::u16string> files;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) line.pop_back();
    if (line.empty() || line[0] == '#' || line.rfind("file://", 0) != 0) continue;
    std::string rest = line.substr(7);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) continue;
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;  // another machine's file
    rest = rest.substr(slash);
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
      auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
      if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
        path += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
        i += 2;
      } else {
        path += rest[i];
      }
    }
    if (path.find('\0') != std::string::npos) continue;  // no name holds a NUL
    files.push_back(Utf8ToWide(path));
  }
  return files;
}
