// The progress bar, the trackbar, the up-down control and the tooltip.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/CommonControls.h"
#include "platform/window/Resources.h"
#include "platform/window/WindowHelpers.h"
#include "platform/window/detail/ControlsInternal.h"

using namespace controls;

namespace {

// ================================================================ progress bar

struct ProgressState {
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;
  COLORREF bar = CLR_DEFAULT;
  COLORREF back = CLR_DEFAULT;
};

void PaintProgress(HWND h, ProgressState* s, HDC dc) {
  const RECT c = Client(h);
  controls::PaintBackground(h, dc, WM_CTLCOLORSTATIC, c, GetSysColor(COLOR_BTNFACE), theme::kText);
  const bool vertical = (Style(h) & PBS_VERTICAL) != 0;
  theme::Round(dc, c, 3, s->back == CLR_DEFAULT ? theme::kTrack : s->back, theme::kBorder);
  RECT in = c;
  InflateRect(&in, -2, -2);
  const int span = std::max(1, s->high - s->low);
  const int length = vertical ? RectHeight(in) : RectWidth(in);
  const int filled = static_cast<int>(static_cast<int64_t>(length) * std::clamp(s->pos - s->low, 0, span) / span);
  if (filled <= 0) return;
  const COLORREF colour = s->bar == CLR_DEFAULT ? theme::kAccent : s->bar;
  RECT f = vertical ? RECT{in.left, in.bottom - filled, in.right, in.bottom} : RECT{in.left, in.top, in.left + filled, in.bottom};
  if (Style(h) & PBS_SMOOTH) {
    theme::Round(dc, f, 2, colour, CLR_INVALID);
    return;
  }
  // Segments, as a classic progress bar shows its steps.
  const int seg = std::max(4, (vertical ? RectWidth(in) : RectHeight(in)) * 2 / 3);
  const int gap = 2;
  for (int at = 0; at < filled; at += seg + gap) {
    const int end = std::min(filled, at + seg);
    RECT b = vertical ? RECT{in.left, in.bottom - end, in.right, in.bottom - at} : RECT{in.left + at, in.top, in.left + end, in.bottom};
    theme::Round(dc, b, 1.5, colour, CLR_INVALID);
  }
}

LRESULT ProgressProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) Attach<ProgressState>(h);
  ProgressState* s = StateOf<ProgressState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  auto setPos = [&](int pos) {
    const int old = s->pos;
    s->pos = std::clamp(pos, std::min(s->low, s->high), std::max(s->low, s->high));
    if (old != s->pos) InvalidateRect(h, nullptr, FALSE);
    return old;
  };
  switch (m) {
    case WM_NCDESTROY: Detach<ProgressState>(h); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      PaintProgress(h, s, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      const LRESULT old = MAKELONG(static_cast<WORD>(s->low), static_cast<WORD>(s->high));
      if (m == PBM_SETRANGE) {
        s->low = LOWORD(l);
        s->high = HIWORD(l);
      } else {
        s->low = static_cast<int>(w);
        s->high = static_cast<int>(l);
      }
      setPos(s->pos);
      InvalidateRect(h, nullptr, FALSE);
      return old;
    }
    case PBM_GETRANGE: {
      if (l) *reinterpret_cast<PBRANGE*>(l) = PBRANGE{s->low, s->high};
      return w ? s->low : s->high;
    }
    case PBM_SETPOS: return setPos(static_cast<int>(w));
    case PBM_DELTAPOS: return setPos(s->pos + static_cast<int>(w));
    case PBM_GETPOS: return s->pos;
    case PBM_SETSTEP: return std::exchange(s->step, static_cast<int>(w));
    case PBM_STEPIT: {
      // Past the end the bar starts over from the beginning.
      const int old = s->pos;
      int next = s->pos + s->step;
      const int span = s->high - s->low;
      if (span > 0 && next > s->high) next = s->low + (next - s->high) % span;
      if (span > 0 && next < s->low) next = s->high - (s->low - next) % span;
      s->pos = next;
      InvalidateRect(h, nullptr, FALSE);
      return old;
    }
    case PBM_SETBARCOLOR:
      InvalidateRect(h, nullptr, FALSE);
      return static_cast<LRESULT>(std::exchange(s->bar, static_cast<COLORREF>(l)));
    case PBM_SETBKCOLOR:
      InvalidateRect(h, nullptr, FALSE);
      return static_cast<LRESULT>(std::exchange(s->back, static_cast<COLORREF>(l)));
    default: return DefWindowProcW(h, m, w, l);
  }
}

// ================================================================ trackbar

struct TrackState {
  int min = 0;
  int max = 100;
  int pos = 0;
  int line = 1;
  int page = 20;
  int freq = 1;
  std::vector<int> ticks;
  bool focused = false;
  bool dragging = false;
  bool hot = false;
  int grab = 0;
};

constexpr int kThumb = 14;

bool Vertical(HWND h) { return (Style(h) & TBS_VERT) != 0; }

// The channel the thumb's centre runs along.
RECT Channel(HWND h) {
  const RECT c = Client(h);
  if (Vertical(h)) {
    const int x = c.left + RectWidth(c) / 2;
    return RECT{x - 2, c.top + kThumb / 2 + 2, x + 2, c.bottom - kThumb / 2 - 2};
  }
  const DWORD st = Style(h);
  int y = c.top + RectHeight(c) / 2;
  if (!(st & TBS_NOTICKS) && !(st & TBS_BOTH)) y += (st & TBS_TOP) ? 3 : -3;
  return RECT{c.left + kThumb / 2 + 2, y - 2, c.right - kThumb / 2 - 2, y + 2};
}

int PixelOf(HWND h, TrackState* s, int value) {
  const RECT ch = Channel(h);
  const int span = std::max(1, s->max - s->min);
  if (Vertical(h)) return ch.top + static_cast<int>(static_cast<int64_t>(RectHeight(ch)) * (value - s->min) / span);
  return ch.left + static_cast<int>(static_cast<int64_t>(RectWidth(ch)) * (value - s->min) / span);
}

int ValueAt(HWND h, TrackState* s, int pixel) {
  const RECT ch = Channel(h);
  const int length = std::max(1, static_cast<int>(Vertical(h) ? RectHeight(ch) : RectWidth(ch)));
  const int offset = pixel - (Vertical(h) ? ch.top : ch.left);
  const int span = s->max - s->min;
  return std::clamp(s->min + static_cast<int>(std::lround(static_cast<double>(offset) * span / length)), s->min, s->max);
}

RECT ThumbRect(HWND h, TrackState* s) {
  const RECT ch = Channel(h);
  const int p = PixelOf(h, s, s->pos);
  if (Vertical(h)) {
    const int x = (ch.left + ch.right) / 2;
    return RECT{x - kThumb / 2, p - kThumb / 2, x + kThumb / 2, p + kThumb / 2};
  }
  const int y = (ch.top + ch.bottom) / 2;
  return RECT{p - kThumb / 2, y - kThumb / 2, p + kThumb / 2, y + kThumb / 2};
}

void PaintTrack(HWND h, TrackState* s, HDC dc) {
  const RECT c = Client(h);
  const bool enabled = Enabled(h);
  controls::PaintBackground(h, dc, WM_CTLCOLORSTATIC, c, GetSysColor(COLOR_BTNFACE), theme::kText);
  const RECT ch = Channel(h);
  theme::Round(dc, ch, 2, theme::kTrack, theme::kBorder);
  // The part up to the thumb in the accent colour.
  const int p = PixelOf(h, s, s->pos);
  RECT done = Vertical(h) ? RECT{ch.left, p, ch.right, ch.bottom} : RECT{ch.left, ch.top, p, ch.bottom};
  if (Vertical(h)) done = RECT{ch.left, ch.top, ch.right, p};
  if (enabled && !IsRectEmpty(&done)) theme::Round(dc, done, 2, theme::kAccent, CLR_INVALID);
  // Ticks.
  const DWORD st = Style(h);
  if (!(st & TBS_NOTICKS)) {
    std::vector<int> values;
    if (st & TBS_AUTOTICKS) {
      for (int v = s->min; v <= s->max && s->freq > 0; v += s->freq) values.push_back(v);
      if (values.empty() || values.back() != s->max) values.push_back(s->max);
    } else {
      values = s->ticks;
      values.push_back(s->min);
      values.push_back(s->max);
    }
    const bool before = (st & TBS_TOP) || (st & TBS_BOTH);
    const bool after = !(st & TBS_TOP) || (st & TBS_BOTH);
    for (int v : values) {
      const int at = PixelOf(h, s, v);
      if (Vertical(h)) {
        if (before) theme::HLine(dc, ch.left - kThumb / 2 - 5, ch.left - kThumb / 2 - 1, at, theme::kBorderStrong);
        if (after) theme::HLine(dc, ch.right + kThumb / 2 + 1, ch.right + kThumb / 2 + 5, at, theme::kBorderStrong);
      } else {
        if (before) theme::VLine(dc, at, ch.top - kThumb / 2 - 5, ch.top - kThumb / 2 - 1, theme::kBorderStrong);
        if (after) theme::VLine(dc, at, ch.bottom + kThumb / 2 + 1, ch.bottom + kThumb / 2 + 5, theme::kBorderStrong);
      }
    }
  }
  if (!(st & TBS_NOTHUMB)) {
    const RECT t = ThumbRect(h, s);
    const COLORREF face = !enabled ? theme::kFieldDisabled : s->dragging ? RGB(210, 216, 226) : s->hot ? RGB(244, 246, 250) : RGB(226, 230, 238);
    theme::Circle(dc, t, face, enabled ? (s->focused ? theme::kFocus : theme::kShadow) : theme::kSeparator);
    if (s->focused) {
      RECT ring = t;
      InflateRect(&ring, 2, 2);
      theme::Circle(dc, ring, CLR_INVALID, theme::kFocus);
    }
  }
}

void NotifyTrack(HWND h, WORD code, int pos) {
  const UINT msg = Vertical(h) ? WM_VSCROLL : WM_HSCROLL;
  SendMessageW(GetParent(h), msg, MAKEWPARAM(code, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(h));
}

void MoveTrack(HWND h, TrackState* s, int pos, WORD code) {
  pos = std::clamp(pos, s->min, s->max);
  if (pos != s->pos) {
    s->pos = pos;
    InvalidateRect(h, nullptr, FALSE);
  }
  NotifyTrack(h, code, code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? pos : 0);
}

LRESULT TrackProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) Attach<TrackState>(h);
  TrackState* s = StateOf<TrackState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  switch (m) {
    case WM_NCDESTROY: Detach<TrackState>(h); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      PaintTrack(h, s, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_ENABLE: InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      s->focused = m == WM_SETFOCUS;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(h);
      const POINT p = PointOf(l);
      const RECT t = ThumbRect(h, s);
      if (PtInRect(&t, p)) {
        s->dragging = true;
        s->grab = (Vertical(h) ? p.y - (t.top + t.bottom) / 2 : p.x - (t.left + t.right) / 2);
        SetCapture(h);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
      }
      // A click beside the thumb moves a page towards the point.
      const int at = Vertical(h) ? p.y : p.x;
      const int thumbAt = PixelOf(h, s, s->pos);
      if (at < thumbAt) MoveTrack(h, s, s->pos - s->page, TB_PAGEUP);
      else MoveTrack(h, s, s->pos + s->page, TB_PAGEDOWN);
      NotifyTrack(h, TB_ENDTRACK, 0);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (TrackHot(h, &s->hot)) InvalidateRect(h, nullptr, FALSE);
      if (s->dragging) {
        const POINT p = PointOf(l);
        const int v = ValueAt(h, s, (Vertical(h) ? p.y : p.x) - s->grab);
        if (v != s->pos) MoveTrack(h, s, v, TB_THUMBTRACK);
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      s->hot = false;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP:
      if (s->dragging) {
        s->dragging = false;
        ReleaseCapture();
        NotifyTrack(h, TB_THUMBPOSITION, s->pos);
        NotifyTrack(h, TB_ENDTRACK, 0);
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    case WM_CAPTURECHANGED: s->dragging = false; return 0;
    case WM_MOUSEWHEEL: {
      const int steps = GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA;
      if (steps) {
        MoveTrack(h, s, s->pos - steps * s->line, steps > 0 ? TB_LINEUP : TB_LINEDOWN);
        NotifyTrack(h, TB_ENDTRACK, 0);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      switch (w) {
        case VK_LEFT:
        case VK_UP: MoveTrack(h, s, s->pos - s->line, TB_LINEUP); break;
        case VK_RIGHT:
        case VK_DOWN: MoveTrack(h, s, s->pos + s->line, TB_LINEDOWN); break;
        case VK_PRIOR: MoveTrack(h, s, s->pos - s->page, TB_PAGEUP); break;
        case VK_NEXT: MoveTrack(h, s, s->pos + s->page, TB_PAGEDOWN); break;
        case VK_HOME: MoveTrack(h, s, s->min, TB_TOP); break;
        case VK_END: MoveTrack(h, s, s->max, TB_BOTTOM); break;
        default: return 0;
      }
      return 0;
    }
    case WM_KEYUP:
      if (w == VK_LEFT || w == VK_RIGHT || w == VK_UP || w == VK_DOWN || w == VK_PRIOR || w == VK_NEXT || w == VK_HOME ||
          w == VK_END) {
        NotifyTrack(h, TB_ENDTRACK, 0);
      }
      return 0;
    case TBM_GETPOS: return s->pos;
    case TBM_GETRANGEMIN: return s->min;
    case TBM_GETRANGEMAX: return s->max;
    case TBM_SETPOS:
      s->pos = std::clamp(static_cast<int>(l), s->min, s->max);
      if (w) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case TBM_SETRANGE:
      s->min = static_cast<int16_t>(LOWORD(l));
      s->max = static_cast<int16_t>(HIWORD(l));
      s->pos = std::clamp(s->pos, s->min, std::max(s->min, s->max));
      if (w) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case TBM_SETRANGEMIN:
    case TBM_SETRANGEMAX:
      (m == TBM_SETRANGEMIN ? s->min : s->max) = static_cast<int>(l);
      s->pos = std::clamp(s->pos, s->min, std::max(s->min, s->max));
      if (w) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case TBM_SETTIC:
      if (static_cast<int>(l) <= s->min || static_cast<int>(l) >= s->max) return FALSE;
      s->ticks.push_back(static_cast<int>(l));
      std::sort(s->ticks.begin(), s->ticks.end());
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    case TBM_GETTIC: return static_cast<int>(w) < static_cast<int>(s->ticks.size()) ? s->ticks[w] : -1;
    case TBM_CLEARTICS:
      s->ticks.clear();
      if (w) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case TBM_GETNUMTICS: {
      if (Style(h) & TBS_NOTICKS) return 0;
      if (Style(h) & TBS_AUTOTICKS) return s->freq > 0 ? (s->max - s->min + s->freq - 1) / s->freq + 1 : 2;
      return static_cast<LRESULT>(s->ticks.size()) + 2;
    }
    case TBM_SETTICFREQ:
      s->freq = std::max(1, static_cast<int>(w));
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case TBM_SETPAGESIZE: return std::exchange(s->page, static_cast<int>(l));
    case TBM_GETPAGESIZE: return s->page;
    case TBM_SETLINESIZE: return std::exchange(s->line, static_cast<int>(l));
    case TBM_GETLINESIZE: return s->line;
    case TBM_GETTHUMBRECT:
      if (l) *reinterpret_cast<RECT*>(l) = ThumbRect(h, s);
      return 0;
    case TBM_GETCHANNELRECT:
      if (l) *reinterpret_cast<RECT*>(l) = Channel(h);
      return 0;
    default: return DefWindowProcW(h, m, w, l);
  }
}

// ================================================================ up-down

struct UpDownState {
  int low = 0;
  int high = 100;
  int pos = 0;
  HWND buddy = nullptr;
  std::vector<UDACCEL> accel{{0, 1}, {2, 5}, {5, 20}};
  int pressed = 0;  // +1 up, -1 down, 0 none
  DWORD pressedAt = 0;
  bool hot = false;
  int hotPart = 0;
};

constexpr UINT_PTR kRepeatTimer = 1;
constexpr UINT kFirstRepeatMs = 400;

bool Horizontal(HWND h) { return (Style(h) & UDS_HORZ) != 0; }

int PartAt(HWND h, POINT p) {
  const RECT c = Client(h);
  if (Horizontal(h)) return p.x >= RectWidth(c) / 2 ? 1 : -1;
  return p.y < RectHeight(c) / 2 ? 1 : -1;
}

// Reads the buddy's number (with thousands separators allowed).
void ReadBuddy(HWND h, UpDownState* s) {
  if (!s->buddy || !(Style(h) & UDS_SETBUDDYINT)) return;
  std::u16string t = GetWindowString(s->buddy);
  t.erase(std::remove(t.begin(), t.end(), u','), t.end());
  if (t.empty()) return;
  bool neg = false;
  size_t i = 0;
  if (t[0] == u'-') {
    neg = true;
    i = 1;
  }
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') return;
    v = v * 10 + (t[i] - u'0');
    if (v > 0x7FFFFFFF) return;
  }
  s->pos = static_cast<int>(neg ? -v : v);
}

void WriteBuddy(HWND h, UpDownState* s) {
  if (!s->buddy || !(Style(h) & UDS_SETBUDDYINT)) return;
  std::string digits = std::to_string(std::abs(static_cast<int64_t>(s->pos)));
  if (!(Style(h) & UDS_NOTHOUSANDS)) {
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  }
  if (s->pos < 0) digits.insert(0, "-");
  SetWindowTextW(s->buddy, Utf8ToWide(digits).c_str());
}

// The step for how long an arrow has been held.
int AccelStep(UpDownState* s) {
  const DWORD held = GetWindowTickCount() - s->pressedAt;
  int step = 1;
  for (const UDACCEL& a : s->accel) {
    if (held >= a.nSec * 1000) step = static_cast<int>(a.nInc);
  }
  return step;
}

void Spin(HWND h, UpDownState* s, int direction) {
  ReadBuddy(h, s);
  const int lo = std::min(s->low, s->high);
  const int hi = std::max(s->low, s->high);
  // With a reversed range (low above high) "up" goes towards low.
  const int sign = s->low > s->high ? -direction : direction;
  const int delta = sign * AccelStep(s);
  NMUPDOWN nm;
  nm.iPos = s->pos;
  nm.iDelta = delta;
  if (SendNotify(h, &nm.hdr, UDN_DELTAPOS)) return;  // the parent refused the change
  if (!IsWindow(h)) return;
  int next = s->pos + nm.iDelta;
  if (next > hi || next < lo) {
    if (Style(h) & UDS_WRAP) {
      next = next > hi ? lo : hi;
    } else {
      next = std::clamp(next, lo, hi);
    }
  }
  if (next == s->pos && !(Style(h) & UDS_WRAP)) return;
  s->pos = next;
  WriteBuddy(h, s);
  const UINT msg = Horizontal(h) ? WM_HSCROLL : WM_VSCROLL;
  SendMessageW(GetParent(h), msg, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(s->pos)), reinterpret_cast<LPARAM>(h));
}

void PaintUpDown(HWND h, UpDownState* s, HDC dc) {
  const RECT c = Client(h);
  controls::PaintBackground(h, dc, WM_CTLCOLORSTATIC, c, GetSysColor(COLOR_BTNFACE), theme::kText);
  const bool enabled = Enabled(h);
  RECT a = c;
  RECT b = c;
  if (Horizontal(h)) {
    a.right = b.left = c.left + RectWidth(c) / 2;
  } else {
    a.bottom = b.top = c.top + RectHeight(c) / 2;
  }
  auto part = [&](const RECT& r, int dir, theme::Direction arrow) {
    const bool down = s->pressed == dir;
    const bool hot = s->hot && s->hotPart == dir;
    theme::Round(dc, r, 2, !enabled ? theme::kFieldDisabled : down ? theme::kRaisedDown : hot ? theme::kRaisedHot : theme::kRaised,
                 theme::kBorder);
    theme::Chevron(dc, r, arrow, enabled ? theme::kText : theme::kTextDisabled, 3.0);
  };
  if (Horizontal(h)) {
    part(a, -1, theme::kLeft);
    part(b, 1, theme::kRight);
  } else {
    part(a, 1, theme::kUp);
    part(b, -1, theme::kDown);
  }
}

// Places the control beside its buddy, as UDS_ALIGNRIGHT / UDS_ALIGNLEFT ask.
void AlignToBuddy(HWND h, UpDownState* s) {
  if (!s->buddy || !(Style(h) & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
  RECT b;
  GetWindowRect(s->buddy, &b);
  POINT tl{b.left, b.top};
  ScreenToClient(GetParent(h), &tl);
  const int width = 16;
  if (Style(h) & UDS_ALIGNRIGHT) {
    MoveWindow(s->buddy, tl.x, tl.y, RectWidth(b) - width + 1, RectHeight(b), TRUE);
    MoveWindow(h, tl.x + RectWidth(b) - width, tl.y, width, RectHeight(b), TRUE);
  } else {
    MoveWindow(h, tl.x, tl.y, width, RectHeight(b), TRUE);
    MoveWindow(s->buddy, tl.x + width - 1, tl.y, RectWidth(b) - width + 1, RectHeight(b), TRUE);
  }
}

// Arrow keys in the buddy spin the control (UDS_ARROWKEYS).
LRESULT BuddyProc(HWND e, UINT m, WPARAM w, LPARAM l) {
  auto* updown = static_cast<HWND>(GetPropW(e, u"CalderUpDown"));
  auto base = reinterpret_cast<WNDPROC>(GetPropW(e, u"CalderUpDownBase"));
  if (m == WM_KEYDOWN && (w == VK_UP || w == VK_DOWN) && updown && IsWindow(updown)) {
    if (UpDownState* s = StateOf<UpDownState>(updown)) {
      if (!(l & (1 << 30))) s->pressedAt = GetWindowTickCount();  // a new press, not a repeat
      Spin(updown, s, w == VK_UP ? 1 : -1);
      return 0;
    }
  }
  if (m == WM_NCDESTROY) {
    RemovePropW(e, u"CalderUpDown");
    RemovePropW(e, u"CalderUpDownBase");
    SetWindowLongPtrW(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
  }
  return CallWindowProcW(base ? base : DefWindowProcW, e, m, w, l);
}

void SetBuddy(HWND h, UpDownState* s, HWND buddy) {
  if (s->buddy && IsWindow(s->buddy) && GetPropW(s->buddy, u"CalderUpDown") == h) {
    auto base = reinterpret_cast<WNDPROC>(RemovePropW(s->buddy, u"CalderUpDownBase"));
    RemovePropW(s->buddy, u"CalderUpDown");
    if (base) SetWindowLongPtrW(s->buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
  }
  s->buddy = buddy;
  if (!buddy) return;
  if (Style(h) & UDS_ARROWKEYS) {
    SetPropW(buddy, u"CalderUpDown", h);
    SetPropW(buddy, u"CalderUpDownBase",
             reinterpret_cast<HANDLE>(SetWindowLongPtrW(buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BuddyProc))));
  }
  AlignToBuddy(h, s);
}

LRESULT UpDownProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) Attach<UpDownState>(h);
  UpDownState* s = StateOf<UpDownState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  switch (m) {
    case WM_CREATE:
      if (Style(h) & UDS_AUTOBUDDY) {
        // The buddy is the sibling created just before (next in this layer's z-order).
        if (HWND prev = GetWindow(h, GW_HWNDNEXT)) SetBuddy(h, s, prev);
      }
      return 0;
    case WM_DESTROY: SetBuddy(h, s, nullptr); return 0;
    case WM_NCDESTROY: Detach<UpDownState>(h); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      PaintUpDown(h, s, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_ENABLE: InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (s->buddy && GetFocus() != s->buddy) SetFocus(s->buddy);
      s->pressed = PartAt(h, PointOf(l));
      s->pressedAt = GetWindowTickCount();
      SetCapture(h);
      InvalidateRect(h, nullptr, FALSE);
      Spin(h, s, s->pressed);
      SetTimer(h, kRepeatTimer, kFirstRepeatMs, nullptr);
      return 0;
    case WM_TIMER:
      if (w == kRepeatTimer && s->pressed) {
        SetTimer(h, kRepeatTimer, kUpDownRepeatMs, nullptr);
        Spin(h, s, s->pressed);
      }
      return 0;
    case WM_MOUSEMOVE: {
      if (TrackHot(h, &s->hot)) InvalidateRect(h, nullptr, FALSE);
      const int part = PartAt(h, PointOf(l));
      if (part != s->hotPart) {
        s->hotPart = part;
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      s->hot = false;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      if (s->pressed) {
        s->pressed = 0;
        KillTimer(h, kRepeatTimer);
        if (GetCapture() == h) ReleaseCapture();
        InvalidateRect(h, nullptr, FALSE);
        const UINT msg = Horizontal(h) ? WM_HSCROLL : WM_VSCROLL;
        SendMessageW(GetParent(h), msg, MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(s->pos)), reinterpret_cast<LPARAM>(h));
      }
      return 0;
    case UDM_SETRANGE:
      s->high = static_cast<int16_t>(LOWORD(l));
      s->low = static_cast<int16_t>(HIWORD(l));
      return 0;
    case UDM_GETRANGE: return MAKELONG(static_cast<WORD>(s->high), static_cast<WORD>(s->low));
    case UDM_SETRANGE32:
      s->low = static_cast<int>(w);
      s->high = static_cast<int>(l);
      return 0;
    case UDM_GETRANGE32:
      if (w) *reinterpret_cast<int*>(w) = s->low;
      if (l) *reinterpret_cast<int*>(l) = s->high;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      const int old = s->pos;
      const int v = m == UDM_SETPOS ? static_cast<int16_t>(LOWORD(l)) : static_cast<int>(l);
      s->pos = std::clamp(v, std::min(s->low, s->high), std::max(s->low, s->high));
      WriteBuddy(h, s);
      return old;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32:
      ReadBuddy(h, s);
      if (m == UDM_GETPOS32 && l) *reinterpret_cast<BOOL*>(l) = FALSE;
      return m == UDM_GETPOS ? MAKELONG(static_cast<WORD>(s->pos), 0) : s->pos;
    case UDM_SETBUDDY: {
      HWND old = s->buddy;
      SetBuddy(h, s, reinterpret_cast<HWND>(w));
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(s->buddy);
    case UDM_SETACCEL: {
      const auto* a = reinterpret_cast<const UDACCEL*>(l);
      if (!a || w == 0) return FALSE;
      s->accel.assign(a, a + w);
      return TRUE;
    }
    case UDM_GETACCEL: {
      auto* a = reinterpret_cast<UDACCEL*>(l);
      const size_t n = std::min<size_t>(w, s->accel.size());
      for (size_t i = 0; a && i < n; ++i) a[i] = s->accel[i];
      return static_cast<LRESULT>(s->accel.size());
    }
    default: return DefWindowProcW(h, m, w, l);
  }
}

// ================================================================ tooltip

struct Tool {
  TOOLINFOW info;
  std::u16string text;
  bool callback = false;
};

struct TipState {
  std::vector<Tool> tools;
  bool active = true;
  int tracking = -1;  // the tool shown in tracking mode
  int shown = -1;     // the tool shown by hovering
  int pending = -1;   // the tool the pointer rests on, waiting for the delay
  POINT trackPoint;
  int maxWidth = -1;
  UINT initialDelay = 500;
  UINT autoPop = 5000;
  std::u16string current;
};

constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kPopTimer = 2;

bool SameTool(const TOOLINFOW& a, const TOOLINFOW* b) { return a.hwnd == b->hwnd && a.uId == b->uId; }

int FindTool(TipState* s, const TOOLINFOW* ti) {
  if (!ti) return -1;
  for (size_t i = 0; i < s->tools.size(); ++i) {
    if (SameTool(s->tools[i].info, ti)) return static_cast<int>(i);
  }
  return -1;
}

void StoreText(Tool* t, LPWSTR text, HINSTANCE inst) {
  t->callback = text == LPSTR_TEXTCALLBACKW;
  if (t->callback || !text) {
    t->text.clear();
  } else if (IS_INTRESOURCE(text)) {
    t->text = LoadResourceString(inst, static_cast<UINT>(reinterpret_cast<uintptr_t>(text)));
  } else {
    t->text = text;
  }
}

// The text to show: the stored one, or what the owner answers to TTN_NEEDTEXTW.
std::u16string ToolText(HWND h, Tool& t) {
  if (!t.callback) return t.text;
  NMTTDISPINFOW di;
  di.hdr.hwndFrom = h;
  di.hdr.idFrom = t.info.uId;
  di.hdr.code = TTN_NEEDTEXTW;
  di.uFlags = t.info.uFlags;
  di.lParam = t.info.lParam;
  di.lpszText = di.szText;
  SendMessageW(t.info.hwnd, WM_NOTIFY, t.info.uId, reinterpret_cast<LPARAM>(&di));
  di.szText[79] = 0;
  if (!di.lpszText) return {};
  if (IS_INTRESOURCE(di.lpszText)) return LoadResourceString(di.hinst, static_cast<UINT>(reinterpret_cast<uintptr_t>(di.lpszText)));
  return di.lpszText;
}

SIZE TipSize(HWND h, TipState* s) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, theme::DefaultFont());
  RECT r{0, 0, s->maxWidth > 0 ? s->maxWidth : 4000, 0};
  UINT fmt = DT_CALCRECT | DT_NOPREFIX | (s->maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
  DrawTextW(dc, s->current.c_str(), static_cast<int>(s->current.size()), &r, fmt);
  DeleteDC(dc);
  (void)h;
  return SIZE{RectWidth(r) + 16, RectHeight(r) + 10};
}

void ShowTip(HWND h, TipState* s, int index, POINT screen, bool centre) {
  Tool& t = s->tools[static_cast<size_t>(index)];
  s->current = ToolText(h, t);
  if (!IsWindow(h)) return;
  if (s->current.empty()) {
    ShowWindow(h, SW_HIDE);
    return;
  }
  const SIZE size = TipSize(h, s);
  int x = screen.x;
  int y = screen.y;
  if (centre) x -= size.cx / 2;
  const int cx = GetSystemMetrics(SM_CXSCREEN);
  const int cy = GetSystemMetrics(SM_CYSCREEN);
  x = std::clamp(x, 0, std::max(0, cx - static_cast<int>(size.cx)));
  y = std::clamp(y, 0, std::max(0, cy - static_cast<int>(size.cy)));
  NMHDR nm;
  nm.hwndFrom = h;
  nm.idFrom = t.info.uId;
  nm.code = TTN_SHOW;
  const bool wasVisible = IsWindowVisible(h) != FALSE;
  if (!wasVisible) SendMessageW(t.info.hwnd, WM_NOTIFY, t.info.uId, reinterpret_cast<LPARAM>(&nm));
  SetWindowPos(h, HWND_TOPMOST, x, y, size.cx, size.cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(h, nullptr, FALSE);
}

void Pop(HWND h, TipState* s) {
  if (!IsWindowVisible(h)) return;
  const int index = s->tracking >= 0 ? s->tracking : s->shown;
  ShowWindow(h, SW_HIDE);
  s->shown = -1;
  if (index >= 0 && index < static_cast<int>(s->tools.size())) {
    const Tool& t = s->tools[static_cast<size_t>(index)];
    NMHDR nm;
    nm.hwndFrom = h;
    nm.idFrom = t.info.uId;
    nm.code = TTN_POP;
    SendMessageW(t.info.hwnd, WM_NOTIFY, t.info.uId, reinterpret_cast<LPARAM>(&nm));
  }
}

// The tool under a point of a window's client area.
int ToolAt(TipState* s, HWND hwnd, POINT client) {
  for (size_t i = 0; i < s->tools.size(); ++i) {
    const TOOLINFOW& ti = s->tools[i].info;
    if (ti.uFlags & TTF_TRACK) continue;
    if (ti.uFlags & TTF_IDISHWND) {
      if (reinterpret_cast<HWND>(ti.uId) == hwnd) return static_cast<int>(i);
    } else if (ti.hwnd == hwnd && PtInRect(&ti.rect, client)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void Relay(HWND h, TipState* s, const MSG* m) {
  if (!s->active || !m || s->tracking >= 0) return;
  if (m->message == WM_MOUSEMOVE) {
    const int i = ToolAt(s, m->hwnd, POINT{GET_X_LPARAM(m->lParam), GET_Y_LPARAM(m->lParam)});
    if (i == s->shown) return;
    if (s->shown >= 0) Pop(h, s);
    s->pending = i;
    KillTimer(h, kShowTimer);
    if (i >= 0) SetTimer(h, kShowTimer, s->initialDelay, nullptr);
  } else if ((m->message >= WM_LBUTTONDOWN && m->message <= WM_MBUTTONDBLCLK) || m->message == WM_MOUSELEAVE) {
    KillTimer(h, kShowTimer);
    s->pending = -1;
    Pop(h, s);
  }
}

// Tools with TTF_SUBCLASS see their window's mouse messages through this procedure.
LRESULT ToolWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  auto tip = static_cast<HWND>(GetPropW(w, u"CalderTip"));
  auto base = reinterpret_cast<WNDPROC>(GetPropW(w, u"CalderTipBase"));
  if (tip && IsWindow(tip) && ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || m == WM_MOUSELEAVE)) {
    if (m == WM_MOUSEMOVE) {
      TRACKMOUSEEVENT tme;
      tme.dwFlags = TME_LEAVE;
      tme.hwndTrack = w;
      TrackMouseEvent(&tme);
    }
    MSG msg{};
    msg.hwnd = w;
    msg.message = m;
    msg.wParam = wp;
    msg.lParam = lp;
    SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
  }
  if (m == WM_NCDESTROY) {
    RemovePropW(w, u"CalderTip");
    RemovePropW(w, u"CalderTipBase");
    SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
  }
  return CallWindowProcW(base ? base : DefWindowProcW, w, m, wp, lp);
}

void SubclassTool(HWND tip, const TOOLINFOW& ti) {
  if (!(ti.uFlags & TTF_SUBCLASS)) return;
  HWND w = (ti.uFlags & TTF_IDISHWND) ? reinterpret_cast<HWND>(ti.uId) : ti.hwnd;
  if (!w || GetPropW(w, u"CalderTip")) return;
  SetPropW(w, u"CalderTip", tip);
  SetPropW(w, u"CalderTipBase",
           reinterpret_cast<HANDLE>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ToolWindowProc))));
}

LRESULT TipProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) Attach<TipState>(h);
  TipState* s = StateOf<TipState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  auto* ti = reinterpret_cast<TOOLINFOW*>(l);
  switch (m) {
    case WM_NCDESTROY: Detach<TipState>(h); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT c = Client(h);
      theme::Fill(dc, c, RGB(58, 62, 72));
      theme::Frame(dc, c, RGB(98, 104, 116));
      RECT tr = c;
      InflateRect(&tr, -8, -5);
      theme::Text(dc, theme::DefaultFont(), s->current, tr,
                  DT_NOPREFIX | (s->maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER), RGB(240, 242, 246));
      EndPaint(h, &ps);
      return 0;
    }
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_TIMER:
      if (w == kShowTimer) {
        KillTimer(h, kShowTimer);
        if (s->pending >= 0 && s->pending < static_cast<int>(s->tools.size())) {
          POINT p;
          GetCursorPos(&p);
          s->shown = s->pending;
          ShowTip(h, s, s->pending, POINT{p.x, p.y + 20}, false);
          SetTimer(h, kPopTimer, s->autoPop, nullptr);
        }
      } else if (w == kPopTimer) {
        KillTimer(h, kPopTimer);
        if (s->tracking < 0) Pop(h, s);
      }
      return 0;
    case TTM_ACTIVATE:
      s->active = w != 0;
      if (!s->active) Pop(h, s);
      return 0;
    case TTM_ADDTOOLW: {
      if (!ti) return FALSE;
      Tool t;
      t.info = *ti;
      StoreText(&t, ti->lpszText, ti->hinst);
      t.info.lpszText = nullptr;
      const int at = FindTool(s, ti);
      if (at >= 0) s->tools[static_cast<size_t>(at)] = t;
      else s->tools.push_back(t);
      SubclassTool(h, t.info);
      return TRUE;
    }
    case TTM_DELTOOLW: {
      const int at = FindTool(s, ti);
      if (at < 0) return 0;
      if (at == s->tracking || at == s->shown) {
        Pop(h, s);
        s->tracking = -1;
      }
      s->tools.erase(s->tools.begin() + at);
      if (s->tracking > at) --s->tracking;
      s->pending = -1;
      return 0;
    }
    case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(s->tools.size());
    case TTM_NEWTOOLRECTW: {
      const int at = FindTool(s, ti);
      if (at >= 0) s->tools[static_cast<size_t>(at)].info.rect = ti->rect;
      return 0;
    }
    case TTM_GETTOOLINFOW: {
      const int at = FindTool(s, ti);
      if (at < 0) return FALSE;
      LPWSTR buffer = ti->lpszText;
      *ti = s->tools[static_cast<size_t>(at)].info;
      ti->lpszText = buffer;
      if (buffer && buffer != LPSTR_TEXTCALLBACKW) {
        const std::u16string& t = s->tools[static_cast<size_t>(at)].text;
        std::copy(t.begin(), t.end(), buffer);
        buffer[t.size()] = 0;
      }
      return TRUE;
    }
    case TTM_SETTOOLINFOW:
    case TTM_UPDATETIPTEXTW: {
      const int at = FindTool(s, ti);
      if (at < 0) return 0;
      Tool& t = s->tools[static_cast<size_t>(at)];
      if (m == TTM_SETTOOLINFOW) {
        t.info = *ti;
        t.info.lpszText = nullptr;
      }
      StoreText(&t, ti->lpszText, ti->hinst);
      if (at == s->tracking || at == s->shown) SendMessageW(h, TTM_UPDATE, 0, 0);
      return 0;
    }
    case TTM_TRACKACTIVATE: {
      if (!w) {
        Pop(h, s);
        s->tracking = -1;
        return 0;
      }
      const int at = FindTool(s, ti);
      if (at < 0) return 0;
      s->tracking = at;
      if (s->active) ShowTip(h, s, at, s->trackPoint, (s->tools[static_cast<size_t>(at)].info.uFlags & TTF_CENTERTIP) != 0);
      return 0;
    }
    case TTM_TRACKPOSITION:
      s->trackPoint = POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      if (s->tracking >= 0 && s->active) {
        ShowTip(h, s, s->tracking, s->trackPoint,
                (s->tools[static_cast<size_t>(s->tracking)].info.uFlags & TTF_CENTERTIP) != 0);
      }
      return 0;
    case TTM_UPDATE:
      if (s->tracking >= 0 && s->active) {
        ShowTip(h, s, s->tracking, s->trackPoint,
                (s->tools[static_cast<size_t>(s->tracking)].info.uFlags & TTF_CENTERTIP) != 0);
      } else if (s->shown >= 0 && IsWindowVisible(h)) {
        RECT r;
        GetWindowRect(h, &r);
        ShowTip(h, s, s->shown, POINT{r.left, r.top}, false);
      }
      return 0;
    case TTM_POP: Pop(h, s); return 0;
    case TTM_RELAYEVENT: Relay(h, s, reinterpret_cast<const MSG*>(l)); return 0;
    case TTM_SETMAXTIPWIDTH: return std::exchange(s->maxWidth, static_cast<int>(l));
    case TTM_SETDELAYTIME: {
      const UINT v = static_cast<UINT>(static_cast<int16_t>(LOWORD(l)));
      if (w == TTDT_INITIAL || w == TTDT_AUTOMATIC) s->initialDelay = v;
      if (w == TTDT_AUTOPOP) s->autoPop = v;
      return 0;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPWSTR>(l);
      const int size = static_cast<int>(w);
      if (!buffer || size <= 0) return 0;
      const int count = std::min(static_cast<int>(s->current.size()), size - 1);
      std::copy_n(s->current.begin(), count, buffer);
      buffer[count] = 0;
      return count;
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(s->current.size());
    default: return DefWindowProcW(h, m, w, l);
  }
}

}  // namespace

void RegisterBarControls() {
  RegisterControlClass(PROGRESS_CLASSW, ProgressProc);
  RegisterControlClass(TRACKBAR_CLASSW, TrackProc);
  RegisterControlClass(UPDOWN_CLASSW, UpDownProc);
  RegisterControlClass(TOOLTIPS_CLASSW, TipProc, CS_SAVEBITS);
}
