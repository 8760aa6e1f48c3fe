// User-interface thread.
#include "controls/DibSpinner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "controls/DibPotentiometer.h"
#include "controls/MemDC.h"
#include "platform/window/Controls.h"

// Steps one typed value, current_[0], from mouse presses, arrow keys and calls by a linked edit.
// These routes meet in SetValue, which stores the value, sends the notifications and refreshes the
// edit's text. A mouse press opens a gesture, steps once through RepeatStep, then repeats on a
// timer until EndPress closes it; an arrow key opens one on key down and closes it on key up. up_
// and down_ hold the pressed half, pick the frame to draw and block a second gesture, while
// pressing_ marks the mouse's.
double NextRepeatInterval(double interval) {
  // The first periods run 250, about 221.8, then about 196.8 ms.
  return std::max(interval / kRepeatAcceleration, static_cast<double>(kRepeatFloorMs));
}

CDibSpinner::CDibSpinner(uint32_t bitmapId, uint32_t maskId) : CDibValuedControl(bitmapId, maskId, 1) {
  rows_ = 1;
  columns_ = 3;
  RecomputeFrameSize();
}

void CDibSpinner::SetRange(const TesselValue& minimum, const TesselValue& maximum) {
  minimum_[0] = minimum;
  maximum_[0] = maximum;
  // Zero marks the length as unmeasured, so MaxTextLength below measures the new limits.
  textLength_ = 0;
  if (linkedEdit_ && linkedEdit_->m_hWnd)
    linkedEdit_->SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(MaxTextLength(linkedEdit_)));
}

void CDibSpinner::SetValue(int, const TesselValue& value, bool notify, bool oneGesture) {
  // A notifying change is clamped to the range; a silent one is stored as given.
  const TesselValue next = notify ? ClampValue(value, minimum_[0], maximum_[0]) : value;
  if (!(next == current_[0]) || force_) {
    // oneGesture wraps the change in its own begin and end; callers inside an open gesture pass
    // false.
    if (notify && oneGesture) Notify(NotifyBeginEdit, 0);
    current_[0] = next;
    if (notify) {
      Notify(NotifyChanged, 0);
      if (oneGesture) Notify(NotifyEndEdit, 0);
    }
  }
  // Runs even without a change, so a typed "007" goes back to "7" when the value stays at 7.
  UpdateLinkedText();
}

void CDibSpinner::ResetToDefault() { SetValue(0, ConvertValue(0, default_[0], true), true, true); }

void CDibSpinner::UpdateLinkedText() {
  if (!linkedEdit_ || !linkedEdit_->m_hWnd) return;
  std::u16string text;
  // While force_ is set the text stays empty, which blanks the edit.
  if (!force_) FormatValue(current_[0], text);
  if (GetWindowString(linkedEdit_->m_hWnd) != text) {
    ::SetWindowTextW(linkedEdit_->m_hWnd, text.c_str());
    ::UpdateWindow(linkedEdit_->m_hWnd);
  }
}

std::u16string CDibSpinner::AllowedChars() {
  std::u16string chars = u"0123456789";
  if (kitvalue::IsNumber(minimum_[0]) && minimum_[0].AsDouble() < 0.0) chars += u'-';
  const int32_t kind = current_[0].kind ? current_[0].kind : minimum_[0].kind;
  if (kind == kTesselValueFloat || kind == kTesselValueDouble) chars += u'.';
  return chars;
}

void CDibSpinner::HitTest(POINT point) {
  up_ = down_ = false;
  RECT client;
  GetClientRect(&client);
  if (!PtInRect(&client, point)) return;
  if (point.y < frameHeight_ / 2) {
    up_ = true;
  } else {
    down_ = true;
  }
}

// The current value's kind picks the parser. Trailing characters are ignored, so "12x" gives 12;
// the text fails when no number starts it.
bool CDibSpinner::ValueFromText(const std::u16string& text, TesselValue* value) {
  std::string s;
  for (char16_t c : text) s.push_back(c < 128 ? static_cast<char>(c) : '?');
  char* end = nullptr;
  switch (current_[0].kind) {
    case kTesselValueFloat:
    case kTesselValueDouble: {
      const double d = std::strtod(s.c_str(), &end);
      // strtod also accepts "inf" and "nan" and overflows to infinity, hence the finite test.
      if (end == s.c_str() || !std::isfinite(d)) return false;
      *value = current_[0].kind == kTesselValueFloat ? TesselValue::Float(static_cast<float>(d)) : TesselValue::Double(d);
      return true;
    }
    case kTesselValueLong: {
      const long l = std::strtol(s.c_str(), &end, 10);
      if (end == s.c_str()) return false;
      *value = TesselValue::Long(static_cast<int32_t>(std::clamp<long>(l, INT32_MIN, INT32_MAX)));
      return true;
    }
    default: *value = current_[0]; return true;
  }
}

void CDibSpinner::FormatValue(const TesselValue& value, std::u16string& text) {
  char buffer[64];
  switch (value.kind) {
    case kTesselValueLong: std::snprintf(buffer, sizeof buffer, "%d", value.AsLong()); break;
    case kTesselValueFloat:
    case kTesselValueDouble: std::snprintf(buffer, sizeof buffer, "%.2f", value.AsDouble()); break;
    default: return;
  }
  text.clear();
  for (const char* p = buffer; *p; ++p) text.push_back(static_cast<char16_t>(*p));
}

void CDibSpinner::SetLinkedEdit(CWnd* edit) {
  linkedEdit_ = edit;
  // With an edit linked, a mouse press moves the focus there, so the spinner leaves the tab order.
  if (edit && m_hWnd) ModifyStyle(WS_TABSTOP, 0);
}

int CDibSpinner::MaxTextLength(CWnd*) {
  if (textLength_ == 0) {
    std::u16string a, b;
    FormatValue(minimum_[0], a);
    FormatValue(maximum_[0], b);
    // For floats from -12 to 6, "-12.00" has 6 characters and "6.00" has 4, so the limit is 6.
    textLength_ = static_cast<int>(std::max(a.size(), b.size()));
  }
  return textLength_;
}

std::u16string CDibSpinner::AllowedChars(CWnd*) { return AllowedChars(); }

void CDibSpinner::CommitText(CWnd*, const std::u16string& text) {
  TesselValue parsed;
  if (text.empty() || !ValueFromText(text, &parsed)) {
    UpdateLinkedText();
    return;
  }
  SetValue(0, ConvertValue(0, parsed, true), true, true);
}

void CDibSpinner::BeginEdit(CWnd*) { Notify(NotifyBeginEdit, 0); }
void CDibSpinner::EndEdit(CWnd*) { Notify(NotifyEndEdit, 0); }
void CDibSpinner::ResetToDefault(CWnd*) { ResetToDefault(); }

void CDibSpinner::Step(CWnd*, int count, bool pages) {
  // Sends no begin or end, so the caller brackets its steps with BeginEdit and EndEdit; two pages
  // are 20 steps.
  SetValue(0, StepValue(0, pages ? count * 10 : count), true, false);
}

bool CDibSpinner::RepeatStep() {
  const bool wasUp = up_;
  const bool wasDown = down_;
  POINT p;
  GetCursorPos(&p);
  ScreenToClient(&p);
  // Tests the live cursor, since a timer message carries no position. Outside the control neither
  // half is set and no step is made, but the timer keeps running.
  HitTest(p);
  if (up_) {
    SetValue(0, StepValue(0, 1), true, false);
  } else if (down_) {
    SetValue(0, StepValue(0, -1), true, false);
  }
  if (wasUp != up_ || wasDown != down_) {
    interval_ = kRepeatStartMs;
    Invalidate(FALSE);
    return true;
  }
  return false;
}

void CDibSpinner::EndPress() {
  if (!pressing_) return;
  // Cleared before notifying, and tested above, because releasing the capture runs this method
  // through WM_CAPTURECHANGED before WM_LBUTTONUP calls it again; the end must be sent once.
  pressing_ = false;
  Notify(NotifyEndEdit, 0);
  if (repeatTimer_) KillTimer(kSpinnerRepeatTimer);
  repeatTimer_ = 0;
  up_ = down_ = false;
  Invalidate(FALSE);
}

void CDibSpinner::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT client;
  GetClientRect(&client);
  {
    CMemDC mem(dc, client);
    if (MaskRegion()) SelectClipRgn(mem, MaskRegion());
    DrawFrame(mem, up_ ? 1 : (down_ ? 2 : 0), 0);
    DrawFocusOverlay(this, mem, client);
    DibDrawVeil(mem, client, this);
  }
  ::EndPaint(m_hWnd, &ps);
}

LRESULT CDibSpinner::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: OnPaint(); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (up_ || down_ || pressing_) return 0;
      if (GetStyle() & WS_TABSTOP) {
        SetFocus();
      } else if (linkedEdit_ && linkedEdit_->m_hWnd) {
        ::SetFocus(linkedEdit_->m_hWnd);
      }
      // Alt with a click resets the value as a complete gesture of its own, so neither capture nor
      // timer starts.
      if (GetKeyState(VK_MENU) < 0) {
        ResetToDefault();
        return 0;
      }
      SetCapture();
      pressing_ = true;
      // The begin must precede RepeatStep, whose changes carry none of their own.
      Notify(NotifyBeginEdit, 0);
      RepeatStep();
      interval_ = kRepeatStartMs;
      repeatTimer_ = SetTimer(kSpinnerRepeatTimer, static_cast<UINT>(interval_));
      Invalidate(FALSE);
      return 0;
    }
    case WM_LBUTTONUP:
      if (::GetCapture() == m_hWnd) ReleaseCapture();
      EndPress();
      return 0;
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lParam) != m_hWnd) EndPress();
      return 0;
    case WM_TIMER:
      if (wParam != kSpinnerRepeatTimer) break;
      if (!RepeatStep()) {
        interval_ = NextRepeatInterval(interval_);
      }
      // A handler run by RepeatStep may have ended the press, which zeroes repeatTimer_; the timer
      // must then stay stopped.
      if (repeatTimer_) {
        // A change of half (or leaving the control) starts again at the first period.
        KillTimer(kSpinnerRepeatTimer);
        repeatTimer_ = SetTimer(kSpinnerRepeatTimer, static_cast<UINT>(interval_));
      }
      return 0;
    case WM_KEYDOWN: {
      const int key = static_cast<int>(wParam);
      int steps = 0;
      if (key == VK_UP || key == VK_RIGHT) {
        steps = 1;
      } else if (key == VK_LEFT || key == VK_DOWN) {
        steps = -1;
      } else {
        break;
      }
      const TesselValue stepped = StepValue(0, steps);
      if (!up_ && !down_) {
        Notify(NotifyBeginEdit, 0);
        Invalidate(FALSE);
      }
      up_ = steps > 0;
      down_ = steps < 0;
      // When the step leaves the value as it was, no change is sent, but the gesture stays open
      // until key up.
      if (!(stepped == current_[0])) SetValue(0, stepped, true, false);
      return 0;
    }
    case WM_KEYUP: {
      const int key = static_cast<int>(wParam);
      if (key < VK_LEFT || key > VK_DOWN) break;
      if ((up_ || down_) && !pressing_) Notify(NotifyEndEdit, 0);
      if (!pressing_) {
        up_ = down_ = false;
        Invalidate(FALSE);
      }
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_CONTEXTMENU:
      SetFocus();
      ShowDefaultMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      Invalidate(FALSE);
      return 0;
    default: break;
  }
  return CDibValuedControl::WindowProc(message, wParam, lParam);
}
