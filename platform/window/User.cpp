// The window core: window objects, classes, message queues, timers, input routing and painting.
#include "platform/window/User.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/window/Controls.h"
#include "platform/window/Menus.h"
#include "platform/window/WindowBackend.h"
#include "platform/window/detail/GdiInternal.h"

namespace {

struct ClassRecord {
  WNDCLASSW wc;
  std::u16string name;
  ATOM atom = 0;
};

struct ThreadQueue;

struct QueuedMessage {
  MSG msg;
  bool raw = false;  // input not yet routed to a window
  uint64_t serial = 0;
};

}  // namespace

struct WindowObject {
  uintptr_t handle = 0;
  std::shared_ptr<ClassRecord> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  WindowObject* parent = nullptr;
  WindowObject* owner = nullptr;
  std::vector<WindowObject*> children;  // front = top of the z-order
  RECT rect;                            // parent client coordinates; screen for top-level windows
  std::u16string text;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  std::vector<LONG_PTR> extra;
  cairo_region_t* shape = nullptr;  // window region, window coordinates; null = the whole rectangle
  cairo_region_t* update = cairo_region_create();
  bool erase = false;
  bool internalPaint = false;
  bool destroying = false;
  bool redraw = true;
  uint64_t paints = 0;  // BeginPaint calls, to tell a procedure that did not paint
  std::map<std::u16string, HANDLE> props;
  ThreadQueue* queue = nullptr;
  cairo_surface_t* surface = nullptr;  // top-level windows: the backing pixels
  uintptr_t nativeParent = 0;
  HWND lastActivePopup = nullptr;

  HWND Handle() const { return reinterpret_cast<HWND>(handle); }
  bool IsChild() const { return (style & WS_CHILD) != 0 && parent; }
  int Width() const { return rect.right - rect.left; }
  int Height() const { return rect.bottom - rect.top; }
  ~WindowObject() {
    cairo_region_destroy(update);
    if (shape) cairo_region_destroy(shape);
    if (surface) cairo_surface_destroy(surface);
  }
};

namespace {

struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;  // guarded by the receiving queue's mutex
  ThreadQueue* sender;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT period;
  TIMERPROC proc;
  uint64_t due;
  uint64_t order;
};

struct InvalidateRequest {
  HWND hwnd;
  bool whole;
  RECT rect;
  UINT flags;
};

struct ThreadQueue {
  DWORD id = 0;
  int wakeFd = -1;
  std::mutex mutex;
  uint64_t serial = 0;
  std::deque<QueuedMessage> posted;
  std::deque<SentMessage*> sent;
  std::vector<InvalidateRequest> invalidations;
  bool cursorRequest = false;
  uintptr_t requestedCursor = 0;
  bool quit = false;
  int quitCode = 0;
  // Owned by the queue's thread:
  std::vector<WindowObject*> topLevels;  // front = top
  std::vector<Timer> timers;
  std::vector<HWND> timerHolds;  // HoldTimers: the innermost hold's window is let through
  uint64_t timerOrder = 0;
  UINT_PTR nextTimerId = 0x7FFF0000;
  HWND capture = nullptr;
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND tracking = nullptr;  // TrackMouseEvent(TME_LEAVE)
  HWND lastMouse = nullptr;
  HWND lastClickWindow = nullptr;
  UINT lastClickMessage = 0;
  uint64_t lastClickTime = 0;
  POINT lastClickPoint;
  BYTE keys[256] = {};
  HCURSOR cursor = nullptr;
  int sendDepth = 0;
  ThreadMessageHandler handler;
  DWORD attachedTo = 0;

  ThreadQueue() { wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
  ~ThreadQueue() {
    if (wakeFd >= 0) close(wakeFd);
  }
  void Wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof(one));
  }
  void Drain() const {
    uint64_t v;
    [[maybe_unused]] const ssize_t n = read(wakeFd, &v, sizeof(v));
  }
};

// ---- process-wide state ----
std::mutex gLock;  // handle table, classes, atoms, registered messages, queue registry
std::unordered_map<uintptr_t, WindowObject*> gWindows;
uintptr_t gNextHandle = 0x10000;
std::map<std::u16string, std::shared_ptr<ClassRecord>> gClasses;
ATOM gNextClassAtom = 0xC000;
std::map<std::u16string, ATOM> gAtoms;
std::map<ATOM, std::pair<std::u16string, int>> gAtomNames;
ATOM gNextAtom = 0xC000;
std::map<std::u16string, UINT> gRegisteredMessages;
UINT gNextRegistered = WM_REGISTERED_FIRST;
std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> gQueues;
DWORD gNextQueueId = 1;
std::atomic<WindowClock*> gClock{nullptr};
std::atomic<WindowCreateHook> gCreateHook{nullptr};
std::unique_ptr<WindowBackend> gBackend;
POINT gCursorPos;

std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    {
      std::lock_guard<std::mutex> lock(gLock);
      gQueues.erase(queue->id);
    }
    // Threads still waiting for an answer from this one get 0.
    std::lock_guard<std::mutex> lock(queue->mutex);
    for (SentMessage* s : queue->sent) {
      s->done = true;
      s->sender->Wake();
    }
    queue->sent.clear();
  }
};
thread_local QueueHolder tQueue;

ThreadQueue& Queue() {
  if (!tQueue.queue) {
    auto q = std::make_shared<ThreadQueue>();
    std::lock_guard<std::mutex> lock(gLock);
    q->id = gNextQueueId++;
    gQueues[q->id] = q;
    tQueue.queue = q;
  }
  return *tQueue.queue;
}

std::shared_ptr<ThreadQueue> FindQueue(DWORD id) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gQueues.find(id);
  return it == gQueues.end() ? nullptr : it->second;
}

uint64_t Now() {
  WindowClock* c = gClock.load();
  if (c) return c->NowMilliseconds();
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

WindowObject* Find(HWND hwnd) {
  if (!hwnd) return nullptr;
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gWindows.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == gWindows.end() ? nullptr : it->second;
}

// The window if it belongs to the calling thread.
WindowObject* Own(HWND hwnd) {
  WindowObject* w = Find(hwnd);
  return w && w->queue == &Queue() ? w : nullptr;
}

class HeadlessBackend : public WindowBackend {
 public:
  bool CreateNative(HWND, uintptr_t) override { return true; }
  void DestroyNative(HWND) override {}
  void ShowNative(HWND, bool) override {}
  void MoveNative(HWND, const RECT&) override {}
  void Present(HWND, const RECT&) override {}
  void SetCursorShape(uintptr_t) override {}
  bool ReparentNative(HWND, uintptr_t) override { return true; }  // no native windows to move
};

WindowBackend& Backend() {
  if (!gBackend) gBackend = std::make_unique<HeadlessBackend>();
  return *gBackend;
}

// ---- geometry within the tree ----

bool VisibleInTree(const WindowObject* w) {
  for (; w; w = w->IsChild() ? w->parent : nullptr) {
    if (!(w->style & WS_VISIBLE)) return false;
  }
  return true;
}

WindowObject* TopOf(WindowObject* w) {
  while (w->IsChild()) w = w->parent;
  return w;
}

// Offset of the window's client origin within its top-level window.
POINT OriginInTop(const WindowObject* w) {
  POINT p;
  for (; w->IsChild(); w = w->parent) {
    p.x += w->rect.left;
    p.y += w->rect.top;
  }
  return p;
}

POINT OriginOnScreen(const WindowObject* w) {
  const POINT o = OriginInTop(w);
  const WindowObject* top = w;
  while (top->IsChild()) top = top->parent;
  return POINT{o.x + top->rect.left, o.y + top->rect.top};
}

// The area a window covers, in its top-level's coordinates.
cairo_region_t* CoverInTop(const WindowObject* w) {
  const POINT o = OriginInTop(w);
  const RECT r{o.x, o.y, o.x + w->Width(), o.y + w->Height()};
  cairo_region_t* region = RegionFromRect(r);
  if (w->shape) {
    cairo_region_t* s = cairo_region_copy(w->shape);
    cairo_region_translate(s, o.x, o.y);
    cairo_region_intersect(region, s);
    cairo_region_destroy(s);
  }
  return region;
}

// What of a window can be seen, in its client coordinates: its rectangle and region, cut by its
// ancestors, by siblings above it and (when asked) by its visible children.
cairo_region_t* VisibleRegion(const WindowObject* w, bool clipChildren) {
  if (!VisibleInTree(w)) return cairo_region_create();
  cairo_region_t* r = CoverInTop(w);
  for (const WindowObject* cur = w; cur->IsChild(); cur = cur->parent) {
    const WindowObject* p = cur->parent;
    cairo_region_t* pc = CoverInTop(p);
    cairo_region_intersect(r, pc);
    cairo_region_destroy(pc);
    for (const WindowObject* s : p->children) {
      if (s == cur) break;
      if (!(s->style & WS_VISIBLE)) continue;
      // A sibling that does not overlap covers nothing of it (most of a page's controls).
      RECT overlap;
      if (!IntersectRect(&overlap, &s->rect, &cur->rect)) continue;
      cairo_region_t* sc = CoverInTop(s);
      cairo_region_subtract(r, sc);
      cairo_region_destroy(sc);
    }
  }
  if (clipChildren) {
    const RECT client{0, 0, w->Width(), w->Height()};
    for (const WindowObject* c : w->children) {
      if (!(c->style & WS_VISIBLE)) continue;
      RECT overlap;
      if (!IntersectRect(&overlap, &c->rect, &client)) continue;
      cairo_region_t* cc = CoverInTop(c);
      cairo_region_subtract(r, cc);
      cairo_region_destroy(cc);
    }
  }
  const POINT o = OriginInTop(w);
  cairo_region_translate(r, -o.x, -o.y);
  return r;
}

bool Contains(const WindowObject* w, POINT clientPt) {
  if (clientPt.x < 0 || clientPt.y < 0 || clientPt.x >= w->Width() || clientPt.y >= w->Height()) return false;
  return !w->shape || cairo_region_contains_point(w->shape, clientPt.x, clientPt.y);
}

// The deepest visible, enabled window under a point given in w's client coordinates.
WindowObject* HitChild(WindowObject* w, POINT p) {
  for (WindowObject* c : w->children) {
    if (!(c->style & WS_VISIBLE) || (c->style & WS_DISABLED)) continue;
    if ((c->exStyle & WS_EX_TRANSPARENT)) continue;
    const POINT cp{p.x - c->rect.left, p.y - c->rect.top};
    if (Contains(c, cp)) return HitChild(c, cp);
  }
  return w;
}

WindowObject* HitTest(ThreadQueue& q, POINT screen) {
  for (WindowObject* top : q.topLevels) {
    if (!(top->style & WS_VISIBLE)) continue;
    const POINT p{screen.x - top->rect.left, screen.y - top->rect.top};
    if (Contains(top, p)) return HitChild(top, p);
  }
  return nullptr;
}

void Present(WindowObject* w, const cairo_region_t* clientRegion) {
  WindowObject* top = TopOf(w);
  if (!top->surface) return;
  cairo_rectangle_int_t box;
  cairo_region_get_extents(clientRegion, &box);
  if (box.width <= 0 || box.height <= 0) return;
  const POINT o = OriginInTop(w);
  cairo_surface_flush(top->surface);
  Backend().Present(top->Handle(), RECT{box.x + o.x, box.y + o.y, box.x + o.x + box.width, box.y + o.y + box.height});
}

// ---- invalidation ----

void AddUpdate(WindowObject* w, const cairo_region_t* region, bool erase) {
  cairo_region_t* r = cairo_region_copy(region);
  const cairo_rectangle_int_t client{0, 0, w->Width(), w->Height()};
  cairo_region_intersect_rectangle(r, &client);
  if (!cairo_region_is_empty(r)) {
    cairo_region_union(w->update, r);
    if (erase) w->erase = true;
  }
  cairo_region_destroy(r);
}

void InvalidateTree(WindowObject* w, const cairo_region_t* region, bool erase, bool allChildren) {
  AddUpdate(w, region, erase);
  if (!allChildren) return;
  for (WindowObject* c : w->children) {
    cairo_region_t* r = cairo_region_copy(region);
    cairo_region_translate(r, -c->rect.left, -c->rect.top);
    InvalidateTree(c, r, erase, true);
    cairo_region_destroy(r);
  }
}

void ValidateTree(WindowObject* w, const cairo_region_t* region, bool allChildren) {
  cairo_region_subtract(w->update, region);
  if (cairo_region_is_empty(w->update)) w->erase = false;
  if (!allChildren) return;
  for (WindowObject* c : w->children) {
    cairo_region_t* r = cairo_region_copy(region);
    cairo_region_translate(r, -c->rect.left, -c->rect.top);
    ValidateTree(c, r, true);
    cairo_region_destroy(r);
  }
}

// Invalidates what a child covers (or covered) in its parent, so the parent repaints it.
void ExposeInParent(WindowObject* w) {
  if (w->IsChild()) {
    cairo_region_t* r = RegionFromRect(w->rect);
    if (w->shape) {
      cairo_region_t* s = cairo_region_copy(w->shape);
      cairo_region_translate(s, w->rect.left, w->rect.top);
      cairo_region_intersect(r, s);
      cairo_region_destroy(s);
    }
    InvalidateTree(w->parent, r, true, true);
    cairo_region_destroy(r);
  }
}

void InvalidateWhole(WindowObject* w, bool erase, bool allChildren) {
  cairo_region_t* r = RegionFromRect(RECT{0, 0, w->Width(), w->Height()});
  InvalidateTree(w, r, erase, allChildren);
  cairo_region_destroy(r);
}

bool ApplyRedraw(WindowObject* w, const RECT* r, HRGN rgn, UINT flags);

void ProcessRequests(ThreadQueue& q) {
  std::vector<InvalidateRequest> requests;
  bool cursor = false;
  uintptr_t shape = 0;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    requests.swap(q.invalidations);
    cursor = std::exchange(q.cursorRequest, false);
    shape = q.requestedCursor;
  }
  for (const InvalidateRequest& req : requests) {
    if (!req.hwnd) {
      for (WindowObject* top : q.topLevels) InvalidateWhole(top, (req.flags & RDW_ERASE) != 0, true);
      continue;
    }
    WindowObject* w = Own(req.hwnd);
    if (w) ApplyRedraw(w, req.whole ? nullptr : &req.rect, nullptr, req.flags);
  }
  if (cursor) SetCursor(reinterpret_cast<HCURSOR>(shape));
}

// ---- message delivery ----

LRESULT Deliver(WindowObject* w, UINT message, WPARAM wParam, LPARAM lParam) {
  ThreadQueue& q = Queue();
  ++q.sendDepth;
  const LRESULT r = CallWindowProcW(w->proc, w->Handle(), message, wParam, lParam);
  --q.sendDepth;
  return r;
}

void ProcessSent(ThreadQueue& q) {
  for (;;) {
    SentMessage* s = nullptr;
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      if (q.sent.empty()) return;
      s = q.sent.front();
      q.sent.pop_front();
    }
    WindowObject* w = Own(s->hwnd);
    const LRESULT result = w ? Deliver(w, s->message, s->wParam, s->lParam) : 0;
    ThreadQueue* sender = s->sender;
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      s->result = result;
      s->done = true;
    }
    sender->Wake();
  }
}

void WaitForWork(ThreadQueue& q, int timeoutMs) {
  pollfd fds[2];
  fds[0] = pollfd{q.wakeFd, POLLIN, 0};
  int n = 1;
  const int backendFd = Backend().EventFd();
  if (backendFd >= 0) {
    fds[1] = pollfd{backendFd, POLLIN, 0};
    n = 2;
  }
  poll(fds, static_cast<nfds_t>(n), timeoutMs);
}

bool InRange(UINT message, UINT first, UINT last) {
  if (first == 0 && last == 0) return true;
  return message >= first && message <= last;
}

// Whether a hold keeps the timers of this window back (see HoldTimers).
bool TimerHeld(const ThreadQueue& q, HWND hwnd) {
  if (q.timerHolds.empty()) return false;
  const HWND open = q.timerHolds.back();
  return !(open && hwnd && (hwnd == open || IsChild(open, hwnd)));
}

bool MatchesWindow(HWND msgHwnd, HWND filter) {
  if (!filter) return true;
  if (reinterpret_cast<intptr_t>(filter) == -1) return msgHwnd == nullptr;
  if (msgHwnd == filter) return true;
  WindowObject* w = Find(msgHwnd);
  WindowObject* f = Find(filter);
  for (; w && f; w = w->IsChild() ? w->parent : nullptr) {
    if (w == f) return true;
  }
  return false;
}

WPARAM MouseKeys(const ThreadQueue& q) {
  WPARAM k = 0;
  if (q.keys[VK_LBUTTON] & 0x80) k |= MK_LBUTTON;
  if (q.keys[VK_RBUTTON] & 0x80) k |= MK_RBUTTON;
  if (q.keys[VK_MBUTTON] & 0x80) k |= MK_MBUTTON;
  if (q.keys[VK_SHIFT] & 0x80) k |= MK_SHIFT;
  if (q.keys[VK_CONTROL] & 0x80) k |= MK_CONTROL;
  return k;
}

void SetKey(ThreadQueue& q, int vk, bool down) {
  BYTE& k = q.keys[vk & 0xFF];
  if (down && !(k & 0x80)) k ^= 0x01;  // toggled on every press
  k = static_cast<BYTE>(down ? (k | 0x80) : (k & ~0x80));
}

bool TopEnabled(WindowObject* w) {
  for (; w; w = w->IsChild() ? w->parent : nullptr) {
    if (w->style & WS_DISABLED) return false;
  }
  return true;
}

void PostLeave(ThreadQueue& q) {
  if (!q.tracking) return;
  QueuedMessage leave;
  leave.msg.hwnd = q.tracking;
  leave.msg.message = WM_MOUSELEAVE;
  leave.msg.time = static_cast<DWORD>(Now());
  q.tracking = nullptr;
  std::lock_guard<std::mutex> lock(q.mutex);
  leave.serial = ++q.serial;
  q.posted.push_back(leave);
}

// The scan code (bits 0 to 7) and extended bit (bit 8) of a virtual key, as key messages carry them.
DWORD ScanCodeBits(int vk) {
  const DWORD scan = MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC) & 0xFF;
  switch (vk) {
    case VK_PRIOR: case VK_NEXT: case VK_END: case VK_HOME: case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN:
    case VK_INSERT: case VK_DELETE: case VK_DIVIDE: case VK_NUMLOCK: case VK_APPS: return scan | 0x100;
    default: return scan;
  }
}

// Routes raw input to its window; false when nobody takes it.
bool Route(ThreadQueue& q, MSG& m) {
  const UINT message = m.message;
  if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) {
    const int vk = static_cast<int>(m.wParam);
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    const bool wasDown = (q.keys[vk & 0xFF] & 0x80) != 0;
    SetKey(q, vk, down);
    HWND target = q.focus ? q.focus : q.active;
    if (!Own(target)) return false;
    m.hwnd = target;
    // Repeat count 1, the previous key state in bit 30, the transition state in bit 31.
    DWORD lp = 1 | (ScanCodeBits(vk) << 16);
    if (wasDown) lp |= 1u << 30;
    if (!down) lp |= 1u << 31;
    // Keys pressed with Alt held (and without Ctrl) are system keys, with the context bit 29.
    const bool alt = (q.keys[VK_MENU] & 0x80) != 0 || (vk == VK_MENU && !down);
    if (alt && !(q.keys[VK_CONTROL] & 0x80)) {
      lp |= 1u << 29;
      m.message = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    } else if (vk == VK_F10 || vk == VK_MENU) {
      m.message = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    }
    m.lParam = static_cast<LPARAM>(lp);
    return true;
  }
  const POINT screen = m.pt;
  gCursorPos = screen;
  if (message == WM_MOUSEWHEEL) {
    WindowObject* target = Own(q.focus);
    if (!target) target = HitTest(q, screen);
    if (!target || !TopEnabled(target)) return false;
    m.hwnd = target->Handle();
    m.wParam = MAKEWPARAM(static_cast<WORD>(MouseKeys(q)), static_cast<WORD>(static_cast<int16_t>(m.wParam)));
    m.lParam = PointToLParam(screen);
    return true;
  }
  bool down = false;
  int buttonVk = 0;
  switch (message) {
    case WM_LBUTTONDOWN: down = true; [[fallthrough]];
    case WM_LBUTTONUP: buttonVk = VK_LBUTTON; break;
    case WM_RBUTTONDOWN: down = true; [[fallthrough]];
    case WM_RBUTTONUP: buttonVk = VK_RBUTTON; break;
    case WM_MBUTTONDOWN: down = true; [[fallthrough]];
    case WM_MBUTTONUP: buttonVk = VK_MBUTTON; break;
    default: break;
  }
  if (buttonVk) SetKey(q, buttonVk, down);
  WindowObject* target = Own(q.capture);
  const bool captured = target != nullptr;
  if (!target) {
    target = HitTest(q, screen);
    if (!target || !TopEnabled(target)) {
      if (q.tracking && message == WM_MOUSEMOVE) PostLeave(q);
      return false;
    }
  }
  if (q.tracking && q.tracking != target->Handle()) PostLeave(q);
  q.lastMouse = target->Handle();
  if (!captured) {
    SendMessageW(target->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(target->Handle()),
                 MAKELPARAM(HTCLIENT, static_cast<WORD>(message)));
    target = Own(q.lastMouse);
    if (!target) return false;
  }
  UINT routed = message;
  if (down) {
    const uint64_t now = m.time;
    const bool dbl = (target->cls->wc.style & CS_DBLCLKS) && q.lastClickWindow == target->Handle() &&
                     q.lastClickMessage == message && now - q.lastClickTime <= 500 &&
                     std::abs(screen.x - q.lastClickPoint.x) <= 2 && std::abs(screen.y - q.lastClickPoint.y) <= 2;
    if (dbl) {
      routed = message + 2;  // the DBLCLK message of the same button
      q.lastClickWindow = nullptr;
    } else {
      q.lastClickWindow = target->Handle();
      q.lastClickMessage = message;
      q.lastClickTime = now;
      q.lastClickPoint = screen;
    }
  }
  const POINT o = OriginOnScreen(target);
  m.hwnd = target->Handle();
  m.message = routed;
  m.wParam = MouseKeys(q);
  m.lParam = PointToLParam(POINT{screen.x - o.x, screen.y - o.y});
  return true;
}

// Windows of the queue that want WM_PAINT, parents before children.
WindowObject* FindPaint(WindowObject* w, HWND filter) {
  if (!(w->style & WS_VISIBLE) || !w->redraw) return nullptr;
  if ((!cairo_region_is_empty(w->update) || w->internalPaint) && MatchesWindow(w->Handle(), filter)) return w;
  for (WindowObject* c : w->children) {
    if (WindowObject* r = FindPaint(c, filter)) return r;
  }
  return nullptr;
}

bool Retrieve(MSG* out, HWND filter, UINT first, UINT last, bool remove, bool wait) {
  ThreadQueue& q = Queue();
  for (;;) {
    q.Drain();
    ProcessSent(q);
    ProcessRequests(q);
    Backend().DispatchEvents();
    // Posted messages and input, in order.
    {
      std::unique_lock<std::mutex> lock(q.mutex);
      for (size_t i = 0; i < q.posted.size(); ++i) {
        QueuedMessage& qm = q.posted[i];
        if (qm.raw) {
          if (!InRange(qm.msg.message, first, last) && !InRange(qm.msg.message + 2, first, last)) continue;
          MSG m = qm.msg;
          const uint64_t serial = qm.serial;
          lock.unlock();
          const bool ok = Route(q, m);
          lock.lock();
          // Routing may have queued messages (WM_MOUSELEAVE); find this entry again.
          auto it = std::find_if(q.posted.begin(), q.posted.end(),
                                 [&](const QueuedMessage& e) { return e.serial == serial; });
          if (it == q.posted.end()) break;
          i = static_cast<size_t>(it - q.posted.begin());
          if (!ok) {
            q.posted.erase(it);
            --i;
            continue;
          }
          it->raw = false;
          it->msg = m;
        }
        QueuedMessage& cur = q.posted[i];
        if (!InRange(cur.msg.message, first, last) || !MatchesWindow(cur.msg.hwnd, filter)) continue;
        *out = cur.msg;
        if (remove) q.posted.erase(q.posted.begin() + static_cast<ptrdiff_t>(i));
        return true;
      }
      if (q.quit && (filter == nullptr) && InRange(WM_QUIT, first, last)) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = static_cast<WPARAM>(q.quitCode);
        if (remove) q.quit = false;
        return true;
      }
    }
    // Painting.
    if (InRange(WM_PAINT, first, last)) {
      for (WindowObject* top : q.topLevels) {
        if (WindowObject* w = FindPaint(top, filter)) {
          *out = MSG{};
          out->hwnd = w->Handle();
          out->message = WM_PAINT;
          out->time = static_cast<DWORD>(Now());
          if (remove) w->internalPaint = false;
          return true;
        }
      }
    }
    // Timers: the earliest due first, equal times in the order they were set.
    const uint64_t now = Now();
    uint64_t nextDue = UINT64_MAX;
    if (InRange(WM_TIMER, first, last)) {
      Timer* best = nullptr;
      for (Timer& t : q.timers) {
        if (!MatchesWindow(t.hwnd, filter) || TimerHeld(q, t.hwnd)) continue;
        if (t.due <= now) {
          if (!best || t.due < best->due || (t.due == best->due && t.order < best->order)) best = &t;
        } else {
          nextDue = std::min(nextDue, t.due);
        }
      }
      if (best) {
        *out = MSG{};
        out->hwnd = best->hwnd;
        out->message = WM_TIMER;
        out->wParam = best->id;
        out->lParam = reinterpret_cast<LPARAM>(best->proc);
        out->time = static_cast<DWORD>(now);
        if (remove) {
          best->due = now + best->period;
          best->order = q.timerOrder++;
        }
        return true;
      }
    }
    if (!wait) return false;
    // Nothing of any window is left to do: what waits for the program to settle may be answered.
    if (!filter && first == 0 && last == 0) Backend().Idle();
    int timeout = -1;
    WindowClock* clock = gClock.load();
    if (nextDue != UINT64_MAX && !(clock && clock->IsManual())) {
      timeout = static_cast<int>(std::min<uint64_t>(nextDue - now, 60000));
    }
    WaitForWork(q, timeout);
  }
}

}  // namespace

// ================================================================ public functions

uint64_t ManualWindowClock::NowMilliseconds() { return now_.load(); }

void ManualWindowClock::Advance(uint64_t ms) {
  now_.fetch_add(ms);
  std::lock_guard<std::mutex> lock(gLock);
  for (auto& [id, q] : gQueues) q->Wake();
}

void ManualWindowClock::Set(uint64_t ms) {
  now_.store(ms);
  std::lock_guard<std::mutex> lock(gLock);
  for (auto& [id, q] : gQueues) q->Wake();
}

void SetWindowClock(WindowClock* clock) { gClock.store(clock); }
DWORD GetWindowTickCount() { return static_cast<DWORD>(Now()); }

void SetWindowBackend(std::unique_ptr<WindowBackend> backend) { gBackend = std::move(backend); }
WindowBackend& GetWindowBackend() { return Backend(); }

namespace {
std::string gAppInstanceName;
std::string gAppClassName;
std::vector<uint32_t> gAppIcon;
}  // namespace

void SetNativeApplicationIdentity(const std::string& instanceName, const std::string& className) {
  gAppInstanceName = instanceName;
  gAppClassName = className;
}
void SetNativeApplicationIcon(std::vector<uint32_t> icon) { gAppIcon = std::move(icon); }
std::string GetNativeApplicationName() {
  if (!gAppInstanceName.empty()) return gAppInstanceName;
  return program_invocation_short_name ? program_invocation_short_name : "calder";
}
std::string GetNativeApplicationClass() { return gAppClassName.empty() ? std::string("Calder") : gAppClassName; }
const std::vector<uint32_t>& GetNativeApplicationIcon() { return gAppIcon; }
int GetScreenBitsPerPixel() { return Backend().ScreenDepth(); }

// ---- classes ----

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
  std::lock_guard<std::mutex> lock(gLock);
  const std::u16string key = Lower(wc->lpszClassName);
  if (gClasses.count(key)) return 0;
  auto rec = std::make_shared<ClassRecord>();
  rec->wc = *wc;
  rec->name = wc->lpszClassName;
  rec->wc.lpszClassName = rec->name.c_str();
  rec->wc.lpszMenuName = nullptr;
  rec->atom = gNextClassAtom++;
  gClasses[key] = rec;
  return rec->atom;
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
  if (!name) return FALSE;
  std::lock_guard<std::mutex> lock(gLock);
  return gClasses.erase(Lower(name)) ? TRUE : FALSE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR name, WNDCLASSW* out) {
  if (!name || !out) return FALSE;
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gClasses.find(Lower(name));
  if (it == gClasses.end()) return FALSE;
  *out = it->second->wc;
  return TRUE;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int size) {
  WindowObject* w = Find(hwnd);
  if (!w || !buffer || size <= 0) return 0;
  const std::u16string& n = w->cls->name;
  const int count = std::min(static_cast<int>(n.size()), size - 1);
  std::copy_n(n.begin(), count, buffer);
  buffer[count] = 0;
  return count;
}

// ---- creation and destruction ----

namespace {

HWND CreateWindowInternal(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parentHandle, HMENU menuOrId, HINSTANCE instance, void* param,
                          uintptr_t nativeParent) {
  // The standard control classes register themselves before the first window is made.
  static std::once_flag controls;
  std::call_once(controls, [] { InitCommonControls(); });
  std::shared_ptr<ClassRecord> cls;
  {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = className ? gClasses.find(Lower(className)) : gClasses.end();
    if (it == gClasses.end()) return nullptr;
    cls = it->second;
  }
  ThreadQueue& q = Queue();
  WindowObject* parent = Find(parentHandle);
  if (parentHandle && !parent) return nullptr;
  if ((style & WS_CHILD) && !parent) return nullptr;
  auto* w = new WindowObject;
  w->cls = cls;
  w->proc = cls->wc.lpfnWndProc;
  w->style = style;
  w->exStyle = exStyle;
  w->queue = &q;
  w->instance = instance;
  w->nativeParent = nativeParent;
  w->extra.assign(static_cast<size_t>(std::max(0, cls->wc.cbWndExtra) + 7) / 8, 0);
  w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
  if (style & WS_CHILD) {
    w->parent = parent;
    w->id = reinterpret_cast<LONG_PTR>(menuOrId);
  } else {
    // A pop-up's parent handle names its owner (the top-level window of it).
    w->owner = parent ? TopOf(parent) : nullptr;
    w->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, w->Width()), std::max(1, w->Height()));
  }
  {
    std::lock_guard<std::mutex> lock(gLock);
    w->handle = gNextHandle++;
    gWindows[w->handle] = w;
  }
  if (w->parent) {
    w->parent->children.insert(w->parent->children.begin(), w);
  } else {
    q.topLevels.insert(q.topLevels.begin(), w);
    Backend().CreateNative(w->Handle(), nativeParent);
  }
  const HWND h = w->Handle();
  if (WindowCreateHook hook = gCreateHook.load()) hook(h);
  CREATESTRUCTW cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menuOrId;
  cs.hwndParent = parentHandle;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  if (!SendMessageW(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(h);
    return nullptr;
  }
  if (SendMessageW(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;
  SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(w->Width()), static_cast<WORD>(w->Height())));
  SendMessageW(h, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(w->rect.left), static_cast<WORD>(w->rect.top)));
  if (style & WS_VISIBLE) {
    w->style &= ~WS_VISIBLE;
    ShowWindow(h, SW_SHOW);
  }
  return IsWindow(h) ? h : nullptr;
}

void SendDestroy(WindowObject* w) {
  const HWND h = w->Handle();
  SendMessageW(h, WM_DESTROY, 0, 0);
  w = Find(h);
  if (!w) return;
  const std::vector<WindowObject*> children = w->children;
  for (WindowObject* c : children) {
    if (Find(c->Handle())) SendDestroy(c);
  }
}

}  // namespace

void ReleaseWindowScrollInfo(HWND hwnd);

namespace {

void FreeWindow(WindowObject* w) {
  const std::vector<WindowObject*> children = w->children;
  for (WindowObject* c : children) FreeWindow(c);
  ThreadQueue& q = *w->queue;
  const HWND h = w->Handle();
  SendMessageW(h, WM_NCDESTROY, 0, 0);
  GetSystemMenu(h, TRUE);  // the window's own system menu, when it had one, goes with it
  if (q.capture == h) q.capture = nullptr;
  if (q.focus == h) q.focus = nullptr;
  if (q.active == h) q.active = nullptr;
  if (q.tracking == h) q.tracking = nullptr;
  if (q.lastMouse == h) q.lastMouse = nullptr;
  q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == h; }),
                 q.timers.end());
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), [&](const QueuedMessage& m) { return m.msg.hwnd == h; }),
                   q.posted.end());
  }
  if (w->parent) {
    auto& sib = w->parent->children;
    sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
  } else {
    q.topLevels.erase(std::remove(q.topLevels.begin(), q.topLevels.end(), w), q.topLevels.end());
    Backend().DestroyNative(h);
  }
  ReleaseWindowScrollInfo(h);
  {
    std::lock_guard<std::mutex> lock(gLock);
    gWindows.erase(w->handle);
  }
  delete w;
}

}  // namespace

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menuOrId, HINSTANCE instance, void* param) {
  return CreateWindowInternal(exStyle, className, windowName, style, x, y, width, height, parent, menuOrId, instance,
                              param, 0);
}

HWND CreateEmbeddedWindowW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                           int width, int height, uintptr_t nativeParent, void* param) {
  return CreateWindowInternal(exStyle, className, windowName, style & ~WS_CHILD, x, y, width, height, nullptr,
                              nullptr, nullptr, param, nativeParent);
}

BOOL DestroyWindow(HWND hwnd) {
  WindowObject* w = Own(hwnd);
  if (!w) return FALSE;
  if (w->destroying) return TRUE;
  w->destroying = true;
  ThreadQueue& q = Queue();
  // Owned pop-ups go first.
  const std::vector<WindowObject*> tops = q.topLevels;
  for (WindowObject* t : tops) {
    if (t->owner == w && Find(t->Handle())) DestroyWindow(t->Handle());
  }
  if (w->style & WS_VISIBLE) {
    ExposeInParent(w);
    if (!w->parent) Backend().ShowNative(hwnd, false);
  }
  // Capture and focus leave the dying windows.
  if (q.capture && (q.capture == hwnd || IsChild(hwnd, q.capture))) ReleaseCapture();
  if (q.focus && (q.focus == hwnd || IsChild(hwnd, q.focus))) {
    SendMessageW(q.focus, WM_KILLFOCUS, 0, 0);
    q.focus = nullptr;
  }
  for (WindowObject* t : q.topLevels) {
    if (t->owner == w) t->owner = nullptr;
  }
  SendDestroy(w);
  if (!Find(hwnd)) return TRUE;
  FreeWindow(w);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) ? TRUE : FALSE; }

void SetWindowCreateHook(WindowCreateHook hook) { gCreateHook.store(hook); }

// ---- procedures ----

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowObject* w = Own(hwnd);
  if (!w) return 0;
  switch (message) {
    case WM_NCCREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      if (cs && cs->lpszName) w->text = cs->lpszName;
      return TRUE;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = w->cls->wc.hbrBackground;
      if (!brush) return 0;
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
      return 1;
    }
    case WM_SETTEXT:
      w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      if (!w->IsChild()) Backend().SetTitle(hwnd, WideToUtf8(w->text));
      return TRUE;
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      const int size = static_cast<int>(wParam);
      if (!buffer || size <= 0) return 0;
      const int count = std::min(static_cast<int>(w->text.size()), size - 1);
      std::copy_n(w->text.begin(), count, buffer);
      buffer[count] = 0;
      return count;
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_SETCURSOR:
      if (w->IsChild() && SendMessageW(w->parent->Handle(), WM_SETCURSOR, wParam, lParam)) return TRUE;
      if (LOWORD(static_cast<uintptr_t>(lParam)) == HTCLIENT && w->cls->wc.hCursor) {
        SetCursor(w->cls->wc.hCursor);
        return TRUE;
      }
      return FALSE;
    case WM_MOUSEWHEEL:
    case WM_CONTEXTMENU:
      if (w->IsChild()) return SendMessageW(w->parent->Handle(), message, wParam, lParam);
      return 0;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_NCHITTEST: return HTCLIENT;
    case WM_SETREDRAW:
      // While off, the window collects invalidation but does not paint.
      w->redraw = wParam != 0;
      return 0;
    default: return 0;
  }
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  WindowObject* w = Find(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->IsChild() ? w->parent->Handle() : w->owner ? w->owner->Handle() : nullptr);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA: return w->userData;
    default:
      if (index >= 0 && static_cast<size_t>(index / 8) < w->extra.size()) return w->extra[static_cast<size_t>(index / 8)];
      return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  WindowObject* w = Own(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: {
      const auto old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    }
    case GWLP_ID: return std::exchange(w->id, value);
    case GWL_STYLE: {
      const DWORD old = w->style;
      w->style = (static_cast<DWORD>(value) & ~WS_VISIBLE) | (old & WS_VISIBLE);  // visibility via ShowWindow
      return static_cast<LONG_PTR>(static_cast<LONG>(old));
    }
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(std::exchange(w->exStyle, static_cast<DWORD>(value))));
    case GWLP_USERDATA: return std::exchange(w->userData, value);
    default:
      if (index >= 0 && static_cast<size_t>(index / 8) < w->extra.size()) {
        return std::exchange(w->extra[static_cast<size_t>(index / 8)], value);
      }
      return 0;
  }
}

// ---- messages ----

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowObject* w = Find(hwnd);
  if (!w) return 0;
  ThreadQueue& self = Queue();
  if (w->queue == &self) return Deliver(w, message, wParam, lParam);
  // Another thread's window: queue the message there and, while waiting, answer messages sent to
  // this thread, so two threads sending to each other do not deadlock.
  std::shared_ptr<ThreadQueue> target;
  {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gWindows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == gWindows.end()) return 0;
    target = gQueues.count(it->second->queue->id) ? gQueues[it->second->queue->id] : nullptr;
  }
  if (!target) return 0;
  SentMessage s{hwnd, message, wParam, lParam, 0, false, &self};
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    target->sent.push_back(&s);
  }
  target->Wake();
  for (;;) {
    self.Drain();
    ProcessSent(self);
    {
      std::lock_guard<std::mutex> lock(target->mutex);
      if (s.done) return s.result;
      // A window destroyed before its thread took the message never answers it.
      if (!IsWindow(hwnd)) {
        auto it = std::find(target->sent.begin(), target->sent.end(), &s);
        if (it != target->sent.end()) {
          target->sent.erase(it);
          return 0;
        }
      }
    }
    WaitForWork(self, 100);
  }
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> target;
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!hwnd) {
      target = tQueue.queue;
    } else {
      auto it = gWindows.find(reinterpret_cast<uintptr_t>(hwnd));
      if (it == gWindows.end()) return FALSE;
      auto q = gQueues.find(it->second->queue->id);
      if (q == gQueues.end()) return FALSE;
      target = q->second;
    }
  }
  if (!target) {
    Queue();
    target = tQueue.queue;
  }
  QueuedMessage m;
  m.msg.hwnd = hwnd;
  m.msg.message = message;
  m.msg.wParam = wParam;
  m.msg.lParam = lParam;
  m.msg.time = static_cast<DWORD>(Now());
  m.msg.pt = gCursorPos;
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    m.serial = ++target->serial;
    target->posted.push_back(m);
  }
  target->Wake();
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> target = FindQueue(threadId);
  if (!target) return FALSE;
  QueuedMessage m;
  m.msg.message = message;
  m.msg.wParam = wParam;
  m.msg.lParam = lParam;
  m.msg.time = static_cast<DWORD>(Now());
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    m.serial = ++target->serial;
    target->posted.push_back(m);
  }
  target->Wake();
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  ThreadQueue& q = Queue();
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.quit = true;
    q.quitCode = exitCode;
  }
  q.Wake();
}

namespace {
thread_local MessageFilter tMessageFilter;

// The filter sees each message taken from the queue (not WM_QUIT); true: it used it up.
bool Filtered(MSG* m) {
  if (!tMessageFilter || m->message == WM_QUIT) return false;
  const MessageFilter filter = tMessageFilter;  // it may replace itself
  return filter(m);
}
}  // namespace

void SetMessageFilter(MessageFilter filter) { tMessageFilter = std::move(filter); }

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT first, UINT last) {
  if (!msg) return FALSE;
  do {
    Retrieve(msg, hwnd, first, last, true, true);
  } while (Filtered(msg));
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  MSG m;
  const bool take = (remove & PM_REMOVE) != 0;
  bool got = Retrieve(&m, hwnd, first, last, take, false);
  while (got && take && Filtered(&m)) got = Retrieve(&m, hwnd, first, last, true, false);
  if (got && msg) *msg = m;
  return got ? TRUE : FALSE;
}

BOOL WaitMessage() {
  // Waits as GetMessage does (a timer falling due ends the wait) and leaves the message queued.
  MSG m;
  Retrieve(&m, nullptr, 0, 0, false, true);
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  // A timer with a procedure (thread timers too) calls it.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (!msg->hwnd) {
    ThreadQueue& q = Queue();
    if (q.handler) q.handler(*msg);
    return 0;
  }
  WindowObject* w = Own(msg->hwnd);
  if (!w) return 0;
  const uint64_t paints = w->paints;
  const LRESULT r = Deliver(w, msg->message, msg->wParam, msg->lParam);
  if (msg->message == WM_PAINT && (w = Own(msg->hwnd)) != nullptr && w->paints == paints) {
    // A procedure that did not paint: validate, so WM_PAINT does not come back for ever.
    ValidateRect(msg->hwnd, nullptr);
  }
  return r;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) || msg->lPrivate == 0) return FALSE;
  WindowObject* w = Own(msg->hwnd);
  if (!w) return FALSE;
  // The character comes before input that is still waiting, as a posted message does, so a key
  // typed ahead of a Tab reaches the control that had the focus when it was pressed.
  ThreadQueue& q = Queue();
  QueuedMessage m;
  m.msg.hwnd = msg->hwnd;
  m.msg.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  m.msg.wParam = msg->lPrivate;
  m.msg.lParam = msg->lParam;
  m.msg.time = msg->time;
  m.msg.pt = msg->pt;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    m.serial = ++q.serial;
    auto at = std::find_if(q.posted.begin(), q.posted.end(), [](const QueuedMessage& e) { return e.raw; });
    q.posted.insert(at, m);
  }
  q.Wake();
  return TRUE;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) return 0;
  std::lock_guard<std::mutex> lock(gLock);
  const std::u16string key = Lower(name);
  auto it = gRegisteredMessages.find(key);
  if (it != gRegisteredMessages.end()) return it->second;
  const UINT id = gNextRegistered++;
  gRegisteredMessages[key] = id;
  return id;
}

BOOL InSendMessage() { return FALSE; }

DWORD GetCurrentThreadQueueId() { return Queue().id; }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  if (processId) *processId = static_cast<DWORD>(getpid());
  WindowObject* w = Find(hwnd);
  return w ? w->queue->id : 0;
}

void SetThreadMessageHandler(ThreadMessageHandler handler) { Queue().handler = std::move(handler); }

BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL doAttach) {
  if (attach != GetCurrentThreadQueueId()) return FALSE;
  Queue().attachedTo = doAttach ? attachTo : 0;
  return TRUE;
}

// ---- the tree ----

HWND GetParent(HWND hwnd) {
  WindowObject* w = Find(hwnd);
  if (!w) return nullptr;
  if (w->IsChild()) return w->parent->Handle();
  return w->owner ? w->owner->Handle() : nullptr;
}

HWND SetParent(HWND hwnd, HWND parent) {
  WindowObject* w = Own(hwnd);
  WindowObject* p = Own(parent);
  if (!w || !p || !w->IsChild()) return nullptr;
  WindowObject* old = w->parent;
  ExposeInParent(w);
  auto& sib = old->children;
  sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
  w->parent = p;
  p->children.insert(p->children.begin(), w);
  InvalidateWhole(w, true, true);
  return old->Handle();
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  WindowObject* w = Find(hwnd);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return w->IsChild() ? w->parent->Handle() : nullptr;
  return TopOf(w)->Handle();
}

HWND GetWindow(HWND hwnd, UINT relation) {
  WindowObject* w = Find(hwnd);
  if (!w) return nullptr;
  const std::vector<WindowObject*>& sib = w->IsChild() ? w->parent->children : w->queue->topLevels;
  // A walk along the siblings (GW_HWNDNEXT after GW_HWNDNEXT) asks for the one after the last
  // answer: found without searching the whole list again.
  thread_local const std::vector<WindowObject*>* lastList = nullptr;
  thread_local size_t lastIndex = 0;
  auto it = sib.end();
  if (lastList == &sib) {
    for (size_t i : {lastIndex + 1, lastIndex, lastIndex - 1})
      if (i < sib.size() && sib[i] == w) {
        it = sib.begin() + static_cast<ptrdiff_t>(i);
        break;
      }
  }
  if (it == sib.end()) it = std::find(sib.begin(), sib.end(), w);
  if (it != sib.end()) {
    lastList = &sib;
    lastIndex = static_cast<size_t>(it - sib.begin());
  }
  switch (relation) {
    case GW_HWNDFIRST: return sib.empty() ? nullptr : sib.front()->Handle();
    case GW_HWNDLAST: return sib.empty() ? nullptr : sib.back()->Handle();
    case GW_HWNDNEXT: return it != sib.end() && it + 1 != sib.end() ? (*(it + 1))->Handle() : nullptr;
    case GW_HWNDPREV: return it != sib.end() && it != sib.begin() ? (*(it - 1))->Handle() : nullptr;
    case GW_OWNER: return w->owner ? w->owner->Handle() : nullptr;
    case GW_CHILD: return w->children.empty() ? nullptr : w->children.front()->Handle();
    default: return nullptr;
  }
}

HWND GetTopWindow(HWND hwnd) {
  if (!hwnd) {
    ThreadQueue& q = Queue();
    return q.topLevels.empty() ? nullptr : q.topLevels.front()->Handle();
  }
  return GetWindow(hwnd, GW_CHILD);
}

HWND GetDlgItem(HWND parent, int id) {
  WindowObject* p = Find(parent);
  if (!p) return nullptr;
  for (WindowObject* c : p->children) {
    if (c->id == id) return c->Handle();
  }
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  WindowObject* w = Find(hwnd);
  return w && w->IsChild() ? static_cast<int>(w->id) : 0;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  WindowObject* p = Find(parent);
  WindowObject* w = Find(hwnd);
  if (!p || !w) return FALSE;
  for (; w->IsChild(); w = w->parent) {
    if (w->parent == p) return TRUE;
  }
  return FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  WindowObject* w = Find(hwnd);
  return w && VisibleInTree(w) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  WindowObject* w = Find(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  WindowObject* w = Own(hwnd);
  if (!w) return FALSE;
  const bool wasDisabled = (w->style & WS_DISABLED) != 0;
  if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
  ThreadQueue& q = Queue();
  if (!enable) {
    w->style |= WS_DISABLED;
    if (q.focus && (q.focus == hwnd || IsChild(hwnd, q.focus))) SetFocus(nullptr);
    if (q.capture && (q.capture == hwnd || IsChild(hwnd, q.capture))) ReleaseCapture();
  } else {
    w->style &= ~WS_DISABLED;
  }
  if (Find(hwnd)) SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int command) {
  WindowObject* w = Own(hwnd);
  if (!w) return FALSE;
  const bool wasVisible = (w->style & WS_VISIBLE) != 0;
  const bool show = command != SW_HIDE;
  if (show == wasVisible) return wasVisible ? TRUE : FALSE;
  SendMessageW(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  if (!(w = Own(hwnd))) return wasVisible ? TRUE : FALSE;
  if (show) {
    w->style |= WS_VISIBLE;
    InvalidateWhole(w, true, true);
    if (!w->parent) {
      Backend().ShowNative(hwnd, true);
      if (command != SW_SHOWNA && !(w->style & WS_CHILD)) Queue().active = hwnd;
    }
  } else {
    ExposeInParent(w);
    w->style &= ~WS_VISIBLE;
    if (!w->parent) Backend().ShowNative(hwnd, false);
    ThreadQueue& q = Queue();
    if (q.focus && (q.focus == hwnd || IsChild(hwnd, q.focus))) SetFocus(nullptr);
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  WindowObject* w = Own(hwnd);
  if (!w) return FALSE;
  if (!w->IsChild() && (flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) {
    // A top-level window may change where it goes or how large it gets (size limits).
    WINDOWPOS pos{hwnd, after, x, y, cx, cy, flags};
    SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    if (!(w = Own(hwnd))) return FALSE;
    x = pos.x;
    y = pos.y;
    cx = pos.cx;
    cy = pos.cy;
  }
  const RECT old = w->rect;
  RECT r = old;
  if (!(flags & SWP_NOMOVE)) {
    r.right = x + (r.right - r.left);
    r.bottom = y + (r.bottom - r.top);
    r.left = x;
    r.top = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    r.right = r.left + std::max(0, cx);
    r.bottom = r.top + std::max(0, cy);
  }
  const bool moved = r.left != old.left || r.top != old.top;
  const bool sized = RectWidth(r) != RectWidth(old) || RectHeight(r) != RectHeight(old);
  const bool visible = (w->style & WS_VISIBLE) != 0;
  const bool redraw = !(flags & SWP_NOREDRAW);
  bool reordered = false;
  if (!(flags & SWP_NOZORDER)) {
    std::vector<WindowObject*>& sib = w->parent ? w->parent->children : w->queue->topLevels;
    sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
    WindowObject* a = Find(after);
    if (after == HWND_BOTTOM) {
      sib.push_back(w);
    } else if (a && std::find(sib.begin(), sib.end(), a) != sib.end()) {
      sib.insert(std::find(sib.begin(), sib.end(), a) + 1, w);
    } else {
      sib.insert(sib.begin(), w);
    }
    reordered = true;
  }
  if ((moved || sized || reordered) && visible && redraw) ExposeInParent(w);
  w->rect = r;
  if (!w->parent && sized) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, RectWidth(r)), std::max(1, RectHeight(r)));
    cairo_t* cr = cairo_create(s);
    cairo_set_source_surface(cr, w->surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(w->surface);
    w->surface = s;
  }
  if (!w->parent && (moved || sized)) Backend().MoveNative(hwnd, r);
  if (sized) {
    cairo_region_t* clip = RegionFromRect(RECT{0, 0, RectWidth(r), RectHeight(r)});
    cairo_region_intersect(w->update, clip);
    cairo_region_destroy(clip);
  }
  if ((moved || sized || reordered) && visible && redraw) InvalidateWhole(w, true, true);
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  if (!Find(hwnd)) return TRUE;
  if (moved) SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(r.left), static_cast<WORD>(r.top)));
  if (sized) {
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(RectWidth(r)), static_cast<WORD>(RectHeight(r))));
  }
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND hwnd, RECT* r) {
  WindowObject* w = Find(hwnd);
  if (!w || !r) return FALSE;
  const POINT o = OriginOnScreen(w);
  *r = RECT{o.x, o.y, o.x + w->Width(), o.y + w->Height()};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* r) {
  WindowObject* w = Find(hwnd);
  if (!w || !r) return FALSE;
  *r = RECT{0, 0, w->Width(), w->Height()};
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* p) {
  WindowObject* w = Find(hwnd);
  if (!w || !p) return FALSE;
  const POINT o = OriginOnScreen(w);
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* p) {
  WindowObject* w = Find(hwnd);
  if (!w || !p) return FALSE;
  const POINT o = OriginOnScreen(w);
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  POINT a;
  POINT b;
  if (from) ClientToScreen(from, &a);
  if (to) ClientToScreen(to, &b);
  const int dx = a.x - b.x;
  const int dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(static_cast<int16_t>(dx)), static_cast<WORD>(static_cast<int16_t>(dy)));
}

int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw) {
  WindowObject* w = Own(hwnd);
  if (!w) return 0;
  const bool visible = VisibleInTree(w);
  if (visible && redraw) ExposeInParent(w);
  if (w->shape) cairo_region_destroy(w->shape);
  w->shape = nullptr;
  if (rgn) {
    w->shape = cairo_region_copy(rgn->region);
    DeleteObject(rgn);  // the window owns the region from now on
  }
  // A top-level window takes the outline on the screen too (a shaped splash window).
  if (!w->IsChild()) {
    std::vector<RECT> outline;
    for (int i = 0; w->shape && i < cairo_region_num_rectangles(w->shape); ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(w->shape, i, &r);
      outline.push_back(RECT{r.x, r.y, r.x + r.width, r.y + r.height});
    }
    Backend().ShapeNative(hwnd, w->shape ? &outline : nullptr);
  }
  if (visible && redraw) InvalidateWhole(w, true, true);
  return 1;
}

int GetWindowRgn(HWND hwnd, HRGN rgn) {
  WindowObject* w = Find(hwnd);
  if (!w || !rgn || !w->shape) return ERROR;
  CombineRgn(rgn, rgn, nullptr, RGN_COPY);
  cairo_region_destroy(rgn->region);
  rgn->region = cairo_region_copy(w->shape);
  const int n = cairo_region_num_rectangles(w->shape);
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

HWND WindowFromPoint(POINT screen) {
  WindowObject* w = HitTest(Queue(), screen);
  return w ? w->Handle() : nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT client) {
  WindowObject* p = Find(parent);
  if (!p || !Contains(p, client)) return nullptr;
  for (WindowObject* c : p->children) {
    const POINT cp{client.x - c->rect.left, client.y - c->rect.top};
    if (Contains(c, cp)) return c->Handle();
  }
  return parent;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size) {
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}
int GetWindowTextLengthW(HWND hwnd) { return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }
std::u16string GetWindowString(HWND hwnd) {
  std::u16string s(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, u'\0');
  const int n = GetWindowTextW(hwnd, s.data(), static_cast<int>(s.size()));
  s.resize(static_cast<size_t>(std::max(0, n)));
  return s;
}

namespace {
std::u16string PropKey(LPCWSTR name) {
  const auto v = reinterpret_cast<uintptr_t>(name);
  if (v < 0x10000) return u"#" + Utf8ToWide(std::to_string(v));
  return Lower(name);
}
}  // namespace

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE value) {
  WindowObject* w = Own(hwnd);
  if (!w || !name) return FALSE;
  w->props[PropKey(name)] = value;
  return TRUE;
}
HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
  WindowObject* w = Find(hwnd);
  if (!w || !name) return nullptr;
  auto it = w->props.find(PropKey(name));
  return it == w->props.end() ? nullptr : it->second;
}
HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
  WindowObject* w = Own(hwnd);
  if (!w || !name) return nullptr;
  auto it = w->props.find(PropKey(name));
  if (it == w->props.end()) return nullptr;
  HANDLE v = it->second;
  w->props.erase(it);
  return v;
}

ATOM GlobalAddAtomW(LPCWSTR name) {
  if (!name) return 0;
  std::lock_guard<std::mutex> lock(gLock);
  const std::u16string key = Lower(name);
  auto it = gAtoms.find(key);
  if (it != gAtoms.end()) {
    ++gAtomNames[it->second].second;
    return it->second;
  }
  const ATOM a = gNextAtom++;
  gAtoms[key] = a;
  gAtomNames[a] = {key, 1};
  return a;
}
ATOM GlobalFindAtomW(LPCWSTR name) {
  if (!name) return 0;
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gAtoms.find(Lower(name));
  return it == gAtoms.end() ? 0 : it->second;
}
ATOM GlobalDeleteAtom(ATOM atom) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gAtomNames.find(atom);
  if (it == gAtomNames.end()) return atom;
  if (--it->second.second <= 0) {
    gAtoms.erase(it->second.first);
    gAtomNames.erase(it);
  }
  return 0;
}

// ---- painting ----

namespace {

bool ApplyRedraw(WindowObject* w, const RECT* r, HRGN rgn, UINT flags) {
  cairo_region_t* region = rgn ? cairo_region_copy(rgn->region)
                               : RegionFromRect(r ? *r : RECT{0, 0, w->Width(), w->Height()});
  // As the platform does: children are included unless the parent clips them or the caller says no.
  const bool all = (flags & RDW_ALLCHILDREN) != 0 ||
                   (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN) && (flags & RDW_INVALIDATE));
  if (flags & RDW_INVALIDATE) InvalidateTree(w, region, (flags & RDW_ERASE) != 0, all);
  if (flags & RDW_VALIDATE) ValidateTree(w, region, all);
  if (flags & RDW_INTERNALPAINT) w->internalPaint = true;
  cairo_region_destroy(region);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) UpdateWindow(w->Handle());
  return true;
}

// Invalidation from a thread that does not own the window: posted to the owner.
bool PostRedraw(HWND hwnd, const RECT* r, UINT flags) {
  std::shared_ptr<ThreadQueue> target;
  {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = gWindows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == gWindows.end()) return false;
    auto q = gQueues.find(it->second->queue->id);
    if (q == gQueues.end()) return false;
    target = q->second;
  }
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    target->invalidations.push_back(InvalidateRequest{hwnd, r == nullptr, r ? *r : RECT{}, flags & ~(RDW_UPDATENOW | RDW_ERASENOW)});
  }
  target->Wake();
  return true;
}

}  // namespace

BOOL RedrawWindow(HWND hwnd, const RECT* r, HRGN rgn, UINT flags) {
  if (!hwnd) {
    ThreadQueue& q = Queue();
    for (WindowObject* top : q.topLevels) ApplyRedraw(top, r, rgn, flags | RDW_ALLCHILDREN);
    return TRUE;
  }
  WindowObject* w = Own(hwnd);
  if (!w) {
    if (rgn) {
      RECT box;
      GetRgnBox(rgn, &box);
      return PostRedraw(hwnd, &box, flags) ? TRUE : FALSE;
    }
    return PostRedraw(hwnd, r, flags) ? TRUE : FALSE;
  }
  return ApplyRedraw(w, r, rgn, flags) ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* r, BOOL erase) {
  return RedrawWindow(hwnd, r, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}
BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
  return RedrawWindow(hwnd, nullptr, rgn, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}
BOOL ValidateRect(HWND hwnd, const RECT* r) { return RedrawWindow(hwnd, r, nullptr, RDW_VALIDATE); }
BOOL ValidateRgn(HWND hwnd, HRGN rgn) { return RedrawWindow(hwnd, nullptr, rgn, RDW_VALIDATE); }

BOOL UpdateWindow(HWND hwnd) {
  WindowObject* w = Own(hwnd);
  if (!w) return FALSE;
  if (VisibleInTree(w) && w->redraw && (!cairo_region_is_empty(w->update) || w->internalPaint)) {
    w->internalPaint = false;
    const uint64_t paints = w->paints;
    SendMessageW(hwnd, WM_PAINT, 0, 0);
    if ((w = Own(hwnd)) != nullptr && w->paints == paints) ValidateRect(hwnd, nullptr);
  }
  if (!(w = Own(hwnd))) return TRUE;
  const std::vector<WindowObject*> children = w->children;
  for (WindowObject* c : children) {
    if (Find(c->Handle())) UpdateWindow(c->Handle());
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* r, BOOL erase) {
  WindowObject* w = Own(hwnd);
  if (!w) return FALSE;
  cairo_rectangle_int_t box;
  cairo_region_get_extents(w->update, &box);
  const bool empty = cairo_region_is_empty(w->update);
  if (r) *r = empty ? RECT{} : RectFromCairo(box);
  if (erase && !empty && w->erase) {
    HDC dc = GetDC(hwnd);
    cairo_region_t* clip = cairo_region_copy(w->update);
    RegionObject rgn(clip);
    SelectClipRgn(dc, &rgn);
    w->erase = false;
    SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    ReleaseDC(hwnd, dc);
  }
  return empty ? FALSE : TRUE;
}

int GetUpdateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
  WindowObject* w = Own(hwnd);
  if (!w || !rgn) return ERROR;
  cairo_region_destroy(rgn->region);
  rgn->region = cairo_region_copy(w->update);
  GetUpdateRect(hwnd, nullptr, erase);
  const int n = cairo_region_num_rectangles(rgn->region);
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  WindowObject* w = Own(hwnd);
  if (!w || !ps) return nullptr;
  ++w->paints;
  cairo_region_t* clip = VisibleRegion(w, true);
  cairo_region_intersect(clip, w->update);
  const bool erase = w->erase;
  cairo_region_destroy(w->update);
  w->update = cairo_region_create();
  w->erase = false;
  w->internalPaint = false;
  cairo_rectangle_int_t box;
  cairo_region_get_extents(clip, &box);
  WindowObject* top = TopOf(w);
  HDC dc = CreateWindowDc(hwnd, top->surface, OriginInTop(w), clip);
  ps->hdc = dc;
  ps->rcPaint = cairo_region_is_empty(clip) ? RECT{} : RectFromCairo(box);
  ps->fErase = TRUE;
  if (erase) ps->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps || !ps->hdc) return FALSE;
  WindowObject* w = Own(hwnd);
  if (w && ps->hdc->systemClip) Present(w, ps->hdc->systemClip);
  DeleteDC(ps->hdc);
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  if (!hwnd) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP screen = CreateCompatibleBitmap(nullptr, 1, 1);
    SelectObject(dc, screen);  // a colour surface, so compatible bitmaps are colour bitmaps
    return dc;
  }
  WindowObject* w = Own(hwnd);
  if (!w) return nullptr;
  return CreateWindowDc(hwnd, TopOf(w)->surface, OriginInTop(w), VisibleRegion(w, true));
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  if (!hdc) return 0;
  if (!hwnd && hdc->memory) {
    HBITMAP screen = hdc->state.bitmap;
    SelectObject(hdc, hdc->defaultBitmap);
    DeleteObject(screen);
    DeleteDC(hdc);
    return 1;
  }
  WindowObject* w = Own(hwnd);
  if (w && hdc->systemClip) Present(w, hdc->systemClip);
  DeleteDC(hdc);
  return 1;
}

// ---- input state ----

HWND SetCapture(HWND hwnd) {
  ThreadQueue& q = Queue();
  if (!Own(hwnd)) return nullptr;
  const HWND old = q.capture;
  if (old == hwnd) return old;
  q.capture = hwnd;
  Backend().CaptureNative(TopOf(Own(hwnd))->Handle());
  if (old && Own(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  ThreadQueue& q = Queue();
  const HWND old = std::exchange(q.capture, nullptr);
  if (old) Backend().CaptureNative(nullptr);
  if (old && Own(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() { return Queue().capture; }

HWND SetFocus(HWND hwnd) {
  ThreadQueue& q = Queue();
  if (hwnd && !Own(hwnd)) return nullptr;
  const HWND old = q.focus;
  if (old == hwnd) return old;
  q.focus = hwnd;
  if (old && Own(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd && q.focus == hwnd && Own(hwnd)) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() { return Queue().focus; }
HWND GetActiveWindow() { return Queue().active; }

HWND SetActiveWindow(HWND hwnd) {
  WindowObject* w = Own(hwnd);
  if (!w) return nullptr;
  ThreadQueue& q = Queue();
  const HWND top = TopOf(w)->Handle();
  const HWND old = std::exchange(q.active, top);
  if (WindowObject* t = Find(top); t && t->owner) t->owner->lastActivePopup = top;
  if (old != top) {
    // The window losing activation hears of it first, then the one gaining it.
    if (old && Own(old)) SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(top));
    if (Own(top)) SendMessageW(top, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  }
  return old;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (!SetActiveWindow(hwnd) && GetActiveWindow() != GetAncestor(hwnd, GA_ROOT)) return FALSE;
  const HWND top = GetAncestor(hwnd, GA_ROOT);
  const BOOL placed = SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
  Backend().ActivateNative(top);
  return placed;
}

HWND GetForegroundWindow() { return Queue().active; }

HWND GetLastActivePopup(HWND hwnd) {
  WindowObject* w = Find(hwnd);
  if (!w) return nullptr;
  if (w->lastActivePopup && IsWindow(w->lastActivePopup) && IsWindowVisible(w->lastActivePopup)) return w->lastActivePopup;
  return hwnd;
}

int16_t GetKeyState(int vk) {
  const BYTE k = Queue().keys[vk & 0xFF];
  return static_cast<int16_t>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

int16_t GetAsyncKeyState(int vk) { return static_cast<int16_t>(GetKeyState(vk) & 0x8000); }

BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
  if (!tme) return FALSE;
  ThreadQueue& q = Queue();
  if (tme->dwFlags & TME_CANCEL) {
    if (q.tracking == tme->hwndTrack) q.tracking = nullptr;
    return TRUE;
  }
  if (!(tme->dwFlags & TME_LEAVE) || !Own(tme->hwndTrack)) return FALSE;
  q.tracking = tme->hwndTrack;
  // The pointer is elsewhere already: the leave message comes at once.
  if (q.lastMouse != tme->hwndTrack) PostLeave(q);
  return TRUE;
}

BOOL GetCursorPos(POINT* p) {
  if (!p) return FALSE;
  *p = gCursorPos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  gCursorPos = POINT{x, y};
  ThreadQueue& q = Queue();
  WindowObject* w = Own(q.capture);
  if (!w) w = HitTest(q, gCursorPos);
  if (w && !q.capture) {
    SendMessageW(w->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(w->Handle()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  }
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  ThreadQueue& q = Queue();
  if (q.attachedTo) {
    // A helper thread attached to a user-interface thread sets that thread's cursor.
    std::shared_ptr<ThreadQueue> target = FindQueue(q.attachedTo);
    if (!target) return nullptr;
    {
      std::lock_guard<std::mutex> lock(target->mutex);
      target->cursorRequest = true;
      target->requestedCursor = reinterpret_cast<uintptr_t>(cursor);
    }
    target->Wake();
    return nullptr;
  }
  const HCURSOR old = std::exchange(q.cursor, cursor);
  if (old != cursor) Backend().SetCursorShape(CursorShape(cursor));
  return old;
}

HCURSOR GetCursor() { return Queue().cursor; }

HCURSOR LoadCursorW(HINSTANCE instance, uintptr_t id) {
  if (instance) return nullptr;
  switch (id) {
    case IDC_ARROW:
    case IDC_IBEAM:
    case IDC_WAIT:
    case IDC_CROSS:
    case IDC_SIZEWE:
    case IDC_SIZENS:
    case IDC_SIZENWSE:
    case IDC_HAND:
    case IDC_APPSTARTING: return reinterpret_cast<HCURSOR>(id);
    default: return nullptr;
  }
}

uintptr_t CursorShape(HCURSOR cursor) { return cursor ? reinterpret_cast<uintptr_t>(cursor) : 0; }

BOOL MessageBeep(UINT) { return TRUE; }

int GetSystemMetrics(int index) {
  const SIZE screen = Backend().ScreenSize();
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN: return screen.cx;
    case SM_CYSCREEN: return screen.cy;
    case SM_CYFULLSCREEN: return screen.cy - 40;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CYMENU: return 20;
    case SM_CXMENUCHECK: return 15;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG: return 4;
    default: return 0;
  }
}

void InjectMouseInput(UINT message, POINT screen, int wheel) {
  ThreadQueue& q = Queue();
  QueuedMessage m;
  m.raw = true;
  m.msg.message = message;
  m.msg.pt = screen;
  m.msg.wParam = static_cast<WPARAM>(static_cast<uint16_t>(static_cast<int16_t>(wheel)));
  m.msg.time = static_cast<DWORD>(Now());
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    m.serial = ++q.serial;
    q.posted.push_back(m);
  }
  q.Wake();
}

void InjectKeyInput(int vk, bool down, char16_t ch) {
  ThreadQueue& q = Queue();
  QueuedMessage m;
  m.raw = true;
  m.msg.message = down ? WM_KEYDOWN : WM_KEYUP;
  m.msg.wParam = static_cast<WPARAM>(vk);
  m.msg.pt = gCursorPos;
  m.msg.time = static_cast<DWORD>(Now());
  m.msg.lPrivate = down ? ch : 0;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    m.serial = ++q.serial;
    q.posted.push_back(m);
  }
  q.Wake();
}

// ---- timers ----

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  ThreadQueue& q = Queue();
  if (hwnd && !Own(hwnd)) return 0;
  const UINT period = std::max(elapse, USER_TIMER_MINIMUM);
  if (!hwnd) id = q.nextTimerId++;
  const uint64_t due = Now() + period;
  for (Timer& t : q.timers) {
    if (t.hwnd == hwnd && t.id == id) {
      t.period = period;
      t.proc = proc;
      t.due = due;
      t.order = q.timerOrder++;
      return hwnd ? id : t.id;
    }
  }
  q.timers.push_back(Timer{hwnd, id, period, proc, due, q.timerOrder++});
  return hwnd ? (id ? id : 1) : id;
}

void HoldTimers(HWND window) { Queue().timerHolds.push_back(window); }

void ReleaseTimers() {
  ThreadQueue& q = Queue();
  if (q.timerHolds.empty()) return;
  q.timerHolds.pop_back();
  if (q.timerHolds.empty()) q.Wake();
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  ThreadQueue& q = Queue();
  const auto before = q.timers.size();
  q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }),
                 q.timers.end());
  return q.timers.size() == before ? FALSE : TRUE;
}

// ---- pixels of top-level windows ----

cairo_surface_t* GetTopLevelSurface(HWND top) {
  WindowObject* w = Find(top);
  return w && !w->IsChild() ? w->surface : nullptr;
}

uintptr_t GetWindowNativeParent(HWND top) {
  WindowObject* w = Find(top);
  return w ? w->nativeParent : 0;
}

// A native parent of 0 takes the window out of the other program's window again (a plug-in editor's
// close): it becomes a top-level window of the screen.
BOOL SetNativeParent(HWND top, uintptr_t nativeParent) {
  WindowObject* w = Own(top);
  if (!w || w->IsChild() || (!nativeParent && !w->nativeParent)) return FALSE;
  if (!Backend().ReparentNative(top, nativeParent)) return FALSE;
  w->nativeParent = nativeParent;
  return TRUE;
}

HBITMAP CaptureWindowBitmap(HWND topLevel) {
  cairo_surface_t* s = GetTopLevelSurface(topLevel);
  if (!s) return nullptr;
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s);
  const int h = cairo_image_surface_get_height(s);
  BITMAPINFO bi;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  HBITMAP b = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
  if (!b) return nullptr;
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) std::memcpy(b->Row(y), data + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(w) * 4);
  b->MarkDirty();
  return b;
}

bool SaveWindowPng(HWND top, const std::string& path) {
  HBITMAP b = CaptureWindowBitmap(top);
  if (!b) return false;
  const bool ok = SaveBitmapPng(b, path);
  DeleteObject(b);
  return ok;
}

bool SaveScreenPng(const std::string& path) {
  ThreadQueue& q = Queue();
  RECT all{};
  bool any = false;
  for (WindowObject* t : q.topLevels) {
    if (!(t->style & WS_VISIBLE) || !t->surface) continue;
    if (!any) all = t->rect;
    else UnionRect(&all, &all, &t->rect);
    any = true;
  }
  if (!any || IsRectEmpty(&all)) return false;
  cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, RectWidth(all), RectHeight(all));
  cairo_t* cr = cairo_create(shot);
  cairo_set_source_rgb(cr, 18 / 255.0, 20 / 255.0, 24 / 255.0);
  cairo_paint(cr);
  // Bottom of the z-order first.
  for (auto it = q.topLevels.rbegin(); it != q.topLevels.rend(); ++it) {
    WindowObject* t = *it;
    if (!(t->style & WS_VISIBLE) || !t->surface) continue;
    cairo_surface_flush(t->surface);
    cairo_set_source_surface(cr, t->surface, t->rect.left - all.left, t->rect.top - all.top);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(shot, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(shot);
  return ok;
}
