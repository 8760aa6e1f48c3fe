// User-interface thread.
#include "controls/DibScrollbar.h"

#include <algorithm>

#include "controls/DibPotentiometer.h"
#include "controls/DibSpinner.h"
#include "controls/KitHelpers.h"
#include "controls/MemDC.h"

// Draws and drives a scroll bar made of bitmaps, and a button that repeats its click while held.
// SetRange, SetValue and OnFrameSizeChanged keep thumb_ in step with the value through
// LayoutThumb, and hit tests, drags and painting all read the rectangles stored there. A press
// goes through Press, then RepeatStep or mouse moves, then Release; they share pressed_, and the
// changes in between use oneGesture false because Press and Release send the begin and end. In
// both controls losing the mouse capture ends the press.
CDibScrollbar::CDibScrollbar(uint32_t trackId, uint32_t thumbId, uint32_t endArrowId, uint32_t startArrowId,
                             uint32_t arrowMaskId, int thumbInset)
    : CDibValuedControl(trackId, 0, 1),
      thumbId_(thumbId),
      endId_(endArrowId),
      startId_(startArrowId),
      arrowMaskId_(arrowMaskId),
      thumbInset_(thumbInset) {
  if (thumbId_) thumbDib_ = CDibCache::Acquire(thumbId_, 0, 0);
  if (endId_) endDib_ = CDibCache::Acquire(endId_, arrowMaskId_, 0);
  if (startId_) startDib_ = CDibCache::Acquire(startId_, arrowMaskId_, 0);
  if (Entry()) vertical_ = Entry()->height > Entry()->width;
  minimum_[0] = TesselValue::Long(0);
  maximum_[0] = TesselValue::Long(100);
  current_[0] = TesselValue::Long(0);
  page_ = std::max(1, (Maximum() - Minimum()) / 10);
}

CDibScrollbar::~CDibScrollbar() {
  if (thumbId_) CDibCache::Release(thumbId_, 0);
  if (endId_) CDibCache::Release(endId_, arrowMaskId_);
  if (startId_) CDibCache::Release(startId_, arrowMaskId_);
}

void CDibScrollbar::SetRange(int minimum, int maximum, int page, int line) {
  minimum_[0] = TesselValue::Long(minimum);
  maximum_[0] = TesselValue::Long(maximum);
  page_ = page;
  line_ = line;
  // std::clamp needs a low bound not above the high one, so a reversed range collapses to its
  // minimum: with 10 and 5 the value becomes 10.
  current_[0] = TesselValue::Long(std::clamp(Value(), minimum, std::max(minimum, maximum)));
  LayoutThumb();
  if (m_hWnd) Invalidate(TRUE);
}

void CDibScrollbar::SetValue(int, const TesselValue& value, bool notify, bool oneGesture) {
  const int lo = Minimum();
  const int hi = std::max(lo, Maximum());
  const int next = std::clamp(TesselValueToInt(value), lo, hi);
  // Clamping comes first, so a step past an end yields the value already held and leaves here with
  // no message at all, neither begin nor end.
  if (current_[0].kind == kTesselValueLong && next == Value()) return;
  if (notify && oneGesture) Notify(NotifyBeginEdit, 0);
  current_[0] = TesselValue::Long(next);
  if (m_hWnd) {
    // The thumb is invalidated twice, once for its old place, which would otherwise keep a stale
    // image, and once for the new. UpdateWindow paints before the parent hears of the change.
    InvalidateRect(&thumb_, FALSE);
    LayoutThumb();
    InvalidateRect(&thumb_, FALSE);
    UpdateWindow();
  }
  if (notify) {
    Notify(NotifyChanged, 0);
    if (oneGesture) Notify(NotifyEndEdit, 0);
  }
}

int CDibScrollbar::ArrowLength(const DibBitmap* arrow) const {
  if (!arrow) return 0;
  return vertical_ ? arrow->height : arrow->width / 3;
}

// The track is what the arrows leave: a vertical bar 142 high with arrows of 16 gets a track from
// 16 to 126.
void CDibScrollbar::OnFrameSizeChanged() {
  RECT client{};
  if (m_hWnd) GetClientRect(&client);
  endArrow_ = startArrow_ = client;
  if (vertical_) {
    endArrow_.top = client.bottom - ArrowLength(endDib_);
    startArrow_.bottom = client.top + ArrowLength(startDib_);
    track_ = RECT{client.left, startArrow_.bottom, client.right, endArrow_.top};
  } else {
    endArrow_.left = client.right - ArrowLength(endDib_);
    startArrow_.right = client.left + ArrowLength(startDib_);
    track_ = RECT{startArrow_.right, client.top, endArrow_.left, client.bottom};
  }
  LayoutThumb();
}

// The thumb takes page / (range + page) of the track, and the value places it in the room left.
// With 0 to 100, page 10, a track of 110 and caps of 4, the raw length 10 becomes 8, the room is
// 102 and value 50 gives offset 51.
void CDibScrollbar::LayoutThumb() {
  const int lo = Minimum();
  const int hi = Maximum();
  const int page = std::max(page_, 1);
  const double total = static_cast<double>(hi) - lo + page;
  const double ratio = std::max(total / page, 1.0);
  const int trackLength = std::max(vertical_ ? RectHeight(track_) : RectWidth(track_), 0);
  int cap = 1;
  if (thumbDib_) cap = vertical_ ? thumbDib_->height : thumbDib_->width / 3;
  cap = std::max(cap, 1);
  int length = static_cast<int>(trackLength / ratio);
  // Rounds the length to a multiple of the cap, downwards at an exact half: with a cap of 4, 10
  // gives 8 and 11 gives 12.
  const int remainder = length % cap;
  length -= remainder;
  if (remainder > cap / 2) length += cap;
  // Two caps are the least OnPaint can draw without the lead and trail pieces overlapping.
  length = std::max(length, 2 * cap);
  const int span = hi - lo > 0 ? hi - lo : 1;
  // A thumb that fills the track (or more) has no room to move: it stays at the start.
  const int room = std::max(trackLength - length, 0);
  const int offset = std::max(kitvalue::MulDiv(Value() - lo, room, span), 0);
  thumb_ = track_;
  if (vertical_) {
    thumb_.top = track_.top + offset;
    // The rectangle is one pixel longer than length, so the drag code, which measures thumb_,
    // finds one pixel less room than this method.
    thumb_.bottom = thumb_.top + length + 1;
    thumb_.left += thumbInset_;
    thumb_.right -= thumbInset_;
  } else {
    thumb_.left = track_.left + offset;
    thumb_.right = thumb_.left + length + 1;
    thumb_.top += thumbInset_;
    thumb_.bottom -= thumbInset_;
  }
}

// The arrows come before the thumb, which can run over the end arrow on a very short bar. Whatever
// misses all three counts as track, even a point outside the window during capture.
int CDibScrollbar::HitTest(POINT point) const {
  if (PtInRect(&startArrow_, point)) return kStartArrow;
  if (PtInRect(&endArrow_, point)) return kEndArrow;
  if (PtInRect(&thumb_, point)) return kThumb;
  const bool before = vertical_ ? point.y < thumb_.top : point.x < thumb_.left;
  return before ? kTrackBefore : kTrackAfter;
}

// Reads the cursor's present place, since timers call it too. It steps only over the part first
// pressed: paging stops once the thumb arrives under the cursor, and an arrow left by the cursor
// is drawn released but steps again on its return, because the timer runs on.
void CDibScrollbar::RepeatStep() {
  POINT p;
  GetCursorPos(&p);
  ScreenToClient(&p);
  const int part = HitTest(p);
  if (part != pressed_) {
    if (startPressed_ || endPressed_) {
      startPressed_ = endPressed_ = false;
      Invalidate(FALSE);
    }
    return;
  }
  int change = 0;
  switch (part) {
    case kStartArrow:
      change = -line_;
      if (!startPressed_) Invalidate(FALSE);
      startPressed_ = true;
      break;
    case kTrackBefore: change = -page_; break;
    case kTrackAfter: change = page_; break;
    case kEndArrow:
      change = line_;
      if (!endPressed_) Invalidate(FALSE);
      endPressed_ = true;
      break;
    default: break;
  }
  SetValue(0, TesselValue::Long(Value() + change), true, false);
}

void CDibScrollbar::Press(POINT point) {
  if (GetStyle() & WS_TABSTOP) SetFocus();
  SetCapture();
  Notify(NotifyBeginEdit, 0);
  pressed_ = HitTest(point);
  if (pressed_ == kThumb) {
    // Keeps the grabbed pixel under the mouse: a thumb at 67 pressed at 70 stores 3, which the
    // drag subtracts again.
    grabOffset_ = vertical_ ? point.y - thumb_.top : point.x - thumb_.left;
    return;
  }
  repeatTimer_ = SetTimer(kScrollFirstRepeatTimer, 500);
  RepeatStep();
}

void CDibScrollbar::Release() {
  // ReleaseCapture sends WM_CAPTURECHANGED before it returns, and that handler calls Release
  // again. The inner call finishes the press and sets pressed_ to kNone, so the outer one stops at
  // the test below and the parent gets a single end.
  if (::GetCapture() == m_hWnd) ReleaseCapture();
  if (repeatTimer_) {
    KillTimer(kScrollFirstRepeatTimer);
    KillTimer(kScrollFastRepeatTimer);
    repeatTimer_ = 0;
  }
  if (pressed_ == kNone) return;
  Notify(NotifyEndEdit, 0);
  pressed_ = kNone;
  startPressed_ = endPressed_ = false;
  Invalidate(FALSE);
  UpdateWindow();
}

void CDibScrollbar::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT client;
  GetClientRect(&client);
  {
    CMemDC mem(dc, client);
    if (MaskRegion()) SelectClipRgn(mem, MaskRegion());
    if (const DibBitmap* track = Entry()) {
      const int skin = vertical_ ? track->height : track->width;
      const int length = vertical_ ? RectHeight(client) : RectWidth(client);
      if (length > skin && skin > 0) {
        for (int at = 0; at < length; at += skin) {
          RECT dest = client;
          if (vertical_) {
            dest.top = client.top + at;
            dest.bottom = std::min(dest.top + skin, static_cast<int>(client.bottom));
          } else {
            dest.left = client.left + at;
            dest.right = std::min(dest.left + skin, static_cast<int>(client.right));
          }
          BlitDib(dest, mem, track, RECT{0, 0, RectWidth(dest), RectHeight(dest)}, false);
        }
      } else {
        BlitDib(client, mem, track, RECT{0, 0, RectWidth(client), RectHeight(client)}, false);
      }
    }
    auto arrow = [&](const DibBitmap* dib, const RECT& r, bool down) {
      if (!dib) return;
      const int w = dib->width / 3;
      BlitDib(r, mem, dib, RECT{down ? w : 0, 0, (down ? w : 0) + w, dib->height}, false);
    };
    arrow(startDib_, startArrow_, startPressed_);
    arrow(endDib_, endArrow_, endPressed_);
    // The three thumb frames lie side by side for both directions: lead cap, middle, trailing cap.
    // The vertical cap is therefore the bitmap's full height, the horizontal one a third of its
    // width.
    if (thumbDib_) {
      const int w = thumbDib_->width / 3;
      const int h = thumbDib_->height;
      const int cap = vertical_ ? h : w;
      RECT lead = thumb_, middle = thumb_, trail = thumb_;
      if (vertical_) {
        lead.bottom = lead.top + cap;
        trail.top = trail.bottom - cap;
        middle.top = lead.bottom;
        middle.bottom = trail.top;
      } else {
        lead.right = lead.left + cap;
        trail.left = trail.right - cap;
        middle.left = lead.right;
        middle.right = trail.left;
      }
      BlitDib(lead, mem, thumbDib_, RECT{0, 0, w, h}, false);
      if (RectWidth(middle) > 0 && RectHeight(middle) > 0) BlitDib(middle, mem, thumbDib_, RECT{w, 0, 2 * w, h}, true);
      BlitDib(trail, mem, thumbDib_, RECT{2 * w, 0, 3 * w, h}, false);
    }
    RECT focus = thumb_;
    InflateRect(&focus, -2, -2);
    DrawFocusOverlay(this, mem, focus);
    DibDrawVeil(mem, client, this);
  }
  ::EndPaint(m_hWnd, &ps);
}

LRESULT CDibScrollbar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (message) {
    case WM_PAINT: OnPaint(); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: Press(point); return 0;
    case WM_MOUSEMOVE:
      if (::GetCapture() == m_hWnd && pressed_ == kThumb) {
        // The thumb's wanted offset in the track, turned into a value by reversing LayoutThumb's
        // sum. With a start arrow of 16 and a grab of 3, the mouse at 70 gives 51, and a room of
        // 101 over 0 to 100 makes that 50. SetValue clamps offsets beyond the track.
        const int position = vertical_ ? point.y - grabOffset_ - ArrowLength(startDib_)
                                       : point.x - ArrowLength(startDib_) - grabOffset_;
        const int room = vertical_ ? RectHeight(track_) - RectHeight(thumb_) : RectWidth(track_) - RectWidth(thumb_);
        // No room to move (a thumb that fills the track): the value stays.
        if (room > 0)
          SetValue(0, TesselValue::Long(Minimum() + kitvalue::MulDiv(position, Maximum() - Minimum(), room)), true,
                   false);
      }
      return 0;
    case WM_LBUTTONUP: Release(); return 0;
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lParam) != m_hWnd && pressed_ != kNone) Release();
      return 0;
    case WM_TIMER:
      if (wParam == kScrollFirstRepeatTimer) {
        // This timer fires once and hands over to the fast one. repeatTimer_ stays set meanwhile,
        // so Release still kills whichever is running.
        KillTimer(kScrollFirstRepeatTimer);
        if (GetKeyState(VK_LBUTTON) < 0 && pressed_ != kNone) {
          SetTimer(kScrollFastRepeatTimer, 50);
          RepeatStep();
        } else {
          repeatTimer_ = 0;
        }
        return 0;
      }
      if (wParam == kScrollFastRepeatTimer) {
        if (GetKeyState(VK_LBUTTON) < 0) RepeatStep();
        return 0;
      }
      break;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      int next = Value();
      // Flips the keys by direction: Right and Up raise a horizontal bar's value, Down and Left a
      // vertical one's. From 50 with page 10, Page Up gives 40 vertically and 60 horizontally.
      const int sign = vertical_ ? 1 : -1;
      switch (static_cast<int>(wParam)) {
        case VK_PRIOR: next -= sign * page_; break;
        case VK_NEXT: next += sign * page_; break;
        case VK_END: next = Maximum(); break;
        case VK_HOME: next = Minimum(); break;
        case VK_LEFT:
        case VK_DOWN: next += sign * line_; break;
        case VK_UP:
        case VK_RIGHT: next -= sign * line_; break;
        default: return CDibValuedControl::WindowProc(message, wParam, lParam);
      }
      SetValue(0, TesselValue::Long(next), true, false);
      return 0;
    }
    default: break;
  }
  return CDibValuedControl::WindowProc(message, wParam, lParam);
}

// ---- repeat button ----

CDibRepeatButton::CDibRepeatButton(uint32_t bitmapId, uint32_t maskId, int focusInset)
    : CDibControl(bitmapId, maskId), focusInset_(focusInset) {
  columns_ = 3;
  rows_ = 1;
  RecomputeFrameSize();
}

void CDibRepeatButton::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT client;
  GetClientRect(&client);
  {
    CMemDC mem(dc, client);
    if (MaskRegion()) PaintParentBackground(m_hWnd, mem, client);
    DrawFrame(mem, !IsWindowEnabled() ? 2 : (pressed_ ? 1 : 0), 0);
    RECT focus = client;
    InflateRect(&focus, -focusInset_, -focusInset_);
    DrawFocusOverlay(this, mem, focus);
  }
  ::EndPaint(m_hWnd, &ps);
}

LRESULT CDibRepeatButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: OnPaint(); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (GetStyle() & WS_TABSTOP) SetFocus();
      SetCapture();
      pressed_ = true;
      Invalidate(FALSE);
      NotifyParent(NotifyClicked);
      interval_ = kRepeatStartMs;
      timer_ = SetTimer(kRepeatButtonTimer, static_cast<UINT>(interval_));
      return 0;
    case WM_TIMER:
      if (wParam != kRepeatButtonTimer) break;
      if (pressed_) NotifyParent(NotifyClicked);
      // The click above runs the parent's code, which may end the press. The capture handler then
      // clears timer_, and this test keeps the timer from starting again.
      if (timer_) {
        KillTimer(kRepeatButtonTimer);
        interval_ = NextRepeatInterval(interval_);
        timer_ = SetTimer(kRepeatButtonTimer, static_cast<UINT>(interval_));
      }
      return 0;
    case WM_LBUTTONUP:
      if (::GetCapture() == m_hWnd) {
        // Cleared first because ReleaseCapture delivers WM_CAPTURECHANGED at once; that handler
        // stops the timer and repaints, just as when another window takes the capture.
        pressed_ = false;
        ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lParam) != m_hWnd) {
        if (timer_) KillTimer(kRepeatButtonTimer);
        timer_ = 0;
        pressed_ = false;
        Invalidate(FALSE);
      }
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    default: break;
  }
  return CDibControl::WindowProc(message, wParam, lParam);
}
