// User-interface thread.
#include "controls/DibPotentiometer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "controls/KitHelpers.h"
#include "controls/MemDC.h"
#include "controls/UiUtilities.h"
#include "platform/window/Controls.h"

// Copies at most size - 1 characters and terminates the result, so longer text is cut. A null
// buffer or a size of 0 leaves everything untouched.
void CopyToolTipText(const std::u16string& text, WCHAR* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  for (size_t i = 0; i < n; ++i) buffer[i] = text[i];
  buffer[n] = 0;
}

namespace kitvalue {

bool IsNumber(const TesselValue& v) {
  return v.kind == kTesselValueFloat || v.kind == kTesselValueLong || v.kind == kTesselValueDouble;
}

double ToDouble(const TesselValue& v) { return IsNumber(v) ? v.AsDouble() : 0.0; }

// The value's kind decides how all three are read. An empty range gives 0, and the result is not
// clamped: 150 in 0..100 gives 1.5.
double Fraction(const TesselValue& value, const TesselValue& minimum, const TesselValue& maximum) {
  switch (value.kind) {
    case kTesselValueFloat: {
      const float span = maximum.AsFloat() - minimum.AsFloat();
      if (span == 0.0f) return 0.0;
      return static_cast<double>((value.AsFloat() - minimum.AsFloat()) / span);
    }
    case kTesselValueLong: {
      // 64-bit arithmetic, because the distance between two int32_t bounds can exceed 32 bits.
      const int64_t span = static_cast<int64_t>(maximum.AsLong()) - minimum.AsLong();
      if (span == 0) return 0.0;
      return static_cast<double>(static_cast<int64_t>(value.AsLong()) - minimum.AsLong()) / static_cast<double>(span);
    }
    case kTesselValueDouble: {
      const double span = maximum.AsDouble() - minimum.AsDouble();
      if (span == 0.0) return 0.0;
      return (value.AsDouble() - minimum.AsDouble()) / span;
    }
    default: return 0.0;
  }
}

TesselValue RangeCentre(const TesselValue& minimum, const TesselValue& maximum) {
  switch (minimum.kind) {
    case kTesselValueLong: {
      const int64_t lo = minimum.AsLong();
      const int64_t hi = maximum.AsLong();
      // Bounds of different parity have no whole centre, so the upper neighbour is taken: 0..127
      // gives 128/2 = 64, and -64..63 gives -64 + 64 = 0. With equal parity 0..10 gives 5.
      const bool sameParity = ((lo ^ hi) & 1) == 0;
      return TesselValue::Long(static_cast<int32_t>(lo + (hi - lo + (sameParity ? 0 : 1)) / 2));
    }
    case kTesselValueFloat: {
      const float lo = minimum.AsFloat();
      const float hi = maximum.AsFloat();
      const bool sameParity = ((RoundFloatToInt(lo) ^ RoundFloatToInt(hi)) & 1) == 0;
      return TesselValue::Float(lo + (hi - lo + (sameParity ? 0.0f : 1.0f)) / 2.0f);
    }
    case kTesselValueDouble: {
      const double lo = minimum.AsDouble();
      const double hi = maximum.AsDouble();
      const bool sameParity = ((RoundDoubleToInt(lo) ^ RoundDoubleToInt(hi)) & 1) == 0;
      return TesselValue::Double(lo + (hi - lo + (sameParity ? 0.0 : 1.0)) / 2.0);
    }
    default: return TesselValue{};
  }
}

// Computes a * b / c with a 64-bit product, rounding halves away from zero: 2 * 30 / 120 gives 1
// and 2 * -30 / 120 gives -1. Division by zero or a result outside int returns -1, which a caller
// cannot tell from a genuine -1.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const int64_t p = static_cast<int64_t>(a) * b;
  const int64_t half = (c < 0 ? -static_cast<int64_t>(c) : c) / 2;
  int64_t q;
  if ((p < 0) != (c < 0)) {
    q = -((std::llabs(p) + half) / std::llabs(static_cast<int64_t>(c)));
  } else {
    q = (std::llabs(p) + half) / std::llabs(static_cast<int64_t>(c));
  }
  if (q > std::numeric_limits<int>::max() || q < std::numeric_limits<int>::min()) return -1;
  return static_cast<int>(q);
}

}  // namespace kitvalue

namespace {

TesselValue Midpoint(const TesselValue& minimum, const TesselValue& maximum) {
  switch (minimum.kind) {
    case kTesselValueFloat: return TesselValue::Float((maximum.AsFloat() + minimum.AsFloat()) / 2.0f);
    case kTesselValueLong:
      // Unlike RangeCentre this truncates towards zero, so 0..127 gives 63.
      return TesselValue::Long(static_cast<int32_t>((static_cast<int64_t>(maximum.AsLong()) + minimum.AsLong()) / 2));
    case kTesselValueDouble: return TesselValue::Double((maximum.AsDouble() + minimum.AsDouble()) / 2.0);
    default: return TesselValue{};
  }
}

// Characters outside ASCII become '?', which stops the number parsers at that place.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string Widen(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

// The codes from VK_PRIOR to VK_DOWN are consecutive and cover page up, page down, end, home and
// the four arrows.
bool IsNavigationKey(int key) { return key == VK_CLEAR || (key >= VK_PRIOR && key <= VK_DOWN); }

}  // namespace

CDibPotentiometer::CDibPotentiometer(uint32_t bitmapId, uint32_t maskId) : CDibValuedControl(bitmapId, maskId, 1) {
  tool_.cbSize = sizeof(TOOLINFOW);
}

CDibPotentiometer::~CDibPotentiometer() = default;

// The new bounds are stored first because everything after reads them: the current value is pulled
// inside them, and the cached text length is dropped before MaxTextLength measures again for the
// linked edit. The default moves to the middle only for numeric kinds.
void CDibPotentiometer::SetRange(const TesselValue& minimum, const TesselValue& maximum) {
  minimum_[0] = minimum;
  maximum_[0] = maximum;
  const TesselValue mid = Midpoint(minimum, maximum);
  if (mid.kind != 0) SetDefault(0, mid);
  current_[0] = ClampValue(current_[0], minimum_[0], maximum_[0]);
  textLength_ = 0;
  if (linkedEdit_ && linkedEdit_->m_hWnd)
    linkedEdit_->SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(MaxTextLength(linkedEdit_)));
  if (m_hWnd) Invalidate(FALSE);
}

void CDibPotentiometer::FillToolRecord() {
  tool_ = TOOLINFOW{};
  tool_.cbSize = sizeof(TOOLINFOW);
  tool_.uFlags = TTF_IDISHWND;
  tool_.hwnd = m_hWnd;
  // With TTF_IDISHWND the tool is identified by the window handle, so SetToolTipCtrl has to be
  // called once the window exists.
  tool_.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
  tool_.hinst = CDibCache::ResourceModule();
  // The callback marker makes the tooltip ask for its text with TTN_NEEDTEXTW, which WindowProc
  // answers from the current value.
  tool_.lpszText = LPSTR_TEXTCALLBACKW;
}

void CDibPotentiometer::SetToolTipCtrl(CWnd* tooltip) {
  tooltip_ = tooltip;
  if (tooltip_) FillToolRecord();
}

// The one path by which the value changes for mouse, keys, wheel and text. With oneGesture the
// change is wrapped in its own begin and end; callers that already have a gesture open pass false.
void CDibPotentiometer::SetValue(int, const TesselValue& value, bool notify, bool oneGesture) {
  // While the user is holding a gesture, silent updates are dropped so they cannot pull the value
  // away.
  if (gesture_ && !notify) return;
  const TesselValue clamped = ClampValue(value, minimum_[0], maximum_[0]);
  // The comparison uses the clamped value, so dragging on past an end sends nothing more. While
  // force_ is set, even an equal value goes through.
  if (!(clamped == current_[0]) || force_) {
    if (notify && oneGesture) Notify(NotifyBeginEdit, 0);
    current_[0] = clamped;
    if (notify) {
      // Sent after current_ is stored, so a parent that reads the value back gets the new one.
      Notify(NotifyChanged, 0);
      if (oneGesture) Notify(NotifyEndEdit, 0);
    }
    if (m_hWnd) {
      Invalidate(FALSE);
      UpdateWindow();
    }
  }
  // Runs even when nothing changed: if 200 is typed into a 0..127 control already at 127, the edit
  // must go back to 127.
  UpdateLinkedText();
}

TesselValue CDibPotentiometer::StepValue(int, int steps) {
  const TesselValue& v = current_[0];
  switch (v.kind) {
    case kTesselValueFloat: return TesselValue::Float(v.AsFloat() + static_cast<float>(steps) * stepSize_);
    case kTesselValueLong: {
      // The product is truncated towards zero, so with a step size of 0.5 one step moves nothing
      // and three steps move 1.
      const double product = std::trunc(static_cast<double>(steps) * stepSize_);
      const double sum = static_cast<double>(v.AsLong()) + product;
      // Limited to the int32_t range before the cast, which would otherwise be undefined; the
      // control's own range is applied later by SetValue.
      const double clamped = std::fmax(std::fmin(sum, 2147483647.0), -2147483648.0);
      return TesselValue::Long(static_cast<int32_t>(clamped));
    }
    case kTesselValueDouble: return TesselValue::Double(v.AsDouble() + static_cast<double>(steps) * stepSize_);
    default: return v;
  }
}

void CDibPotentiometer::ResetToDefault() { SetValue(0, ConvertValue(0, default_[0], true), true, true); }

void CDibPotentiometer::UpdateLinkedText() {
  if (!linkedEdit_ || !linkedEdit_->m_hWnd) return;
  std::u16string text;
  if (!force_) FormatValue(current_[0], text);
  // Setting a window's text resets the caret, so the edit is written only when the text differs.
  // In the force_ state it is emptied.
  if (GetWindowString(linkedEdit_->m_hWnd) != text) {
    ::SetWindowTextW(linkedEdit_->m_hWnd, text.c_str());
    ::InvalidateRect(linkedEdit_->m_hWnd, nullptr, TRUE);
    ::UpdateWindow(linkedEdit_->m_hWnd);
  }
}

TesselValue CDibPotentiometer::ValueFromPoint(POINT) { return minimum_[0]; }

void CDibPotentiometer::PointFromValue(const TesselValue&, int* column, int* row) {
  *column = 0;
  *row = 0;
}

// Parses by the current value's kind and accepts a leading number, so "12abc" gives 12. It returns
// false when no number starts the text or a floating one is not finite; the range is not checked
// here.
bool CDibPotentiometer::ValueFromText(const std::u16string& text, TesselValue* value) {
  const std::string s = Narrow(text);
  const char* begin = s.c_str();
  char* end = nullptr;
  switch (current_[0].kind) {
    case kTesselValueFloat:
    case kTesselValueDouble: {
      const double d = std::strtod(begin, &end);
      if (end == begin || !std::isfinite(d)) return false;
      *value = current_[0].kind == kTesselValueFloat ? TesselValue::Float(static_cast<float>(d)) : TesselValue::Double(d);
      return true;
    }
    case kTesselValueLong: {
      const long l = std::strtol(begin, &end, 10);
      if (end == begin) return false;
      const long c = l > 2147483647L ? 2147483647L : (l < -2147483647L - 1 ? -2147483647L - 1 : l);
      *value = TesselValue::Long(static_cast<int32_t>(c));
      return true;
    }
    default: *value = current_[0]; return true;
  }
}

// Long values print as whole numbers and floating ones with two decimals, 0.5 as "0.50". For other
// kinds the caller's text is left as it was.
void CDibPotentiometer::FormatValue(const TesselValue& value, std::u16string& text) {
  char buffer[64];
  switch (value.kind) {
    case kTesselValueLong: std::snprintf(buffer, sizeof buffer, "%d", value.AsLong()); break;
    case kTesselValueFloat:
    case kTesselValueDouble: std::snprintf(buffer, sizeof buffer, "%.2f", value.AsDouble()); break;
    default: return;
  }
  text = Widen(buffer);
}

// The minus sign is offered only when the minimum is negative, and the point only for floating
// kinds. Before a value has a kind, the minimum's kind decides.
std::u16string CDibPotentiometer::AllowedChars() {
  std::u16string chars = u"0123456789";
  if (kitvalue::IsNumber(minimum_[0]) && minimum_[0].AsDouble() < 0.0) chars += u'-';
  const int32_t kind = current_[0].kind ? current_[0].kind : minimum_[0].kind;
  if (kind == kTesselValueFloat || kind == kTesselValueDouble) chars += u'.';
  return chars;
}

void CDibPotentiometer::SetLinkedEdit(CWnd* edit) {
  linkedEdit_ = edit;
  // Takes this control out of the Tab order once an edit is linked; this works only if the window
  // already exists.
  if (edit && m_hWnd) ModifyStyle(WS_TABSTOP, 0);
}

int CDibPotentiometer::MaxTextLength(CWnd*) {
  // 0 marks the cache as empty. The longer of the two formatted bounds wins, so -100..5 gives 4;
  // SetRange clears the cache because the bounds decide it.
  if (textLength_ == 0) {
    std::u16string a, b;
    FormatValue(minimum_[0], a);
    FormatValue(maximum_[0], b);
    textLength_ = static_cast<int>(a.size() > b.size() ? a.size() : b.size());
  }
  return textLength_;
}

std::u16string CDibPotentiometer::AllowedChars(CWnd*) { return AllowedChars(); }

void CDibPotentiometer::CommitText(CWnd*, const std::u16string& text) {
  // Empty text is not a value, so the edit gets the old one back.
  if (text.empty()) {
    UpdateLinkedText();
    return;
  }
  TesselValue parsed;
  if (!ValueFromText(text, &parsed)) {
    UpdateLinkedText();  // not a number: the old value stays and shows again
    return;
  }
  SetValue(0, ConvertValue(0, parsed, true), true, true);
}

void CDibPotentiometer::BeginEdit(CWnd*) { Notify(NotifyBeginEdit, 0); }
void CDibPotentiometer::EndEdit(CWnd*) { Notify(NotifyEndEdit, 0); }

void CDibPotentiometer::Step(CWnd*, int count, bool pages) {
  // No gesture is opened here, so the edit has to bracket its steps with BeginEdit and EndEdit.
  SetValue(0, StepValue(0, pages ? count * pageStep_ : count), true, false);
}

void CDibPotentiometer::ResetToDefault(CWnd*) { ResetToDefault(); }

void CDibPotentiometer::GetToolTipText(std::u16string& text) {
  if (linkedEdit_ || force_) return;
  FormatValue(current_[0], text);
}

// The flag must be set before the tool is added, since the tooltip takes its flags from the
// record. HideToolTip deletes the tool again, so it is registered only while shown.
void CDibPotentiometer::ShowToolTip(bool centred) {
  if (!tooltip_ || !tooltip_->m_hWnd) return;
  if (centred) {
    tool_.uFlags |= TTF_CENTERTIP;
  } else {
    tool_.uFlags &= ~TTF_CENTERTIP;
  }
  tooltip_->SendMessage(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool_));
  tooltip_->SendMessage(TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool_));
}

void CDibPotentiometer::RefreshToolTip() {
  if (tooltip_ && tooltip_->m_hWnd) {
    tooltip_->SendMessage(TTM_TRACKPOSITION, 0, 0);
    tooltip_->SendMessage(TTM_UPDATE, 0, 0);
  }
  UpdateLinkedText();
}

void CDibPotentiometer::HideToolTip() {
  if (!tooltip_ || !tooltip_->m_hWnd) return;
  tooltip_->SendMessage(TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool_));
  tooltip_->SendMessage(TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool_));
}

void CDibPotentiometer::StartTooltipHideTimer() {
  if (!tooltip_) return;
  // Setting a timer under an id already in use restarts it, so repeated releases extend the delay.
  tooltipHideTimer_ = SetTimer(kTooltipHideTimer, kTooltipHideMs);
}

void CDibPotentiometer::OpenGesture(bool centred) {
  Notify(NotifyBeginEdit, 0);
  gesture_ = true;
  ShowToolTip(centred);
}

void CDibPotentiometer::CloseGesture() {
  if (!gesture_) return;
  // Cleared before the parent is told, so a silent SetValue made from its end handler is no longer
  // dropped. The check above keeps a second close from sending a second end.
  gesture_ = false;
  Notify(NotifyEndEdit, 0);
}

void CDibPotentiometer::PreSubclassWindow() {
  CDibControl::PreSubclassWindow();
  // Without SS_NOTIFY a static control is transparent to hit tests and its clicks go to the
  // parent.
  ModifyStyle(0, SS_NOTIFY);
}

void CDibPotentiometer::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT client;
  GetClientRect(&client);
  {
    CMemDC mem(dc, client);
    // With a mask the frame leaves parts of the rectangle uncovered, so the parent's background
    // goes under it first.
    if (MaskRegion()) PaintParentBackground(m_hWnd, mem, client);
    int column = 0, row = 0;
    PointFromValue(current_[0], &column, &row);
    DrawFrame(mem, column, row);
  }
  // Drawn on dc itself once the buffer's block has ended, so that it lies over the finished
  // picture.
  if (!noFocusFrame_) DrawFocusOverlay(this, dc, client);
  ::EndPaint(m_hWnd, &ps);
}

void CDibPotentiometer::OnLButtonDown(POINT point) {
  if (gesture_) return;
  if (MaskRegion() && !PtInRegion(MaskRegion(), point.x, point.y)) return;
  // Stored before ValueFromPoint is called, because CDibKnob measures its drags from the press
  // point.
  press_ = point;
  if (GetKeyState(VK_MENU) < 0) {
    SetFocus();
    ResetToDefault();
    return;
  }
  // Changing focus runs the previous control's kill-focus handling at once, so its gesture ends
  // before this one begins.
  SetFocus();
  SetCapture();
  OpenGesture(false);
  SetValue(0, ValueFromPoint(point), true, false);
  RefreshToolTip();
}

void CDibPotentiometer::OnMouseMove(POINT point) {
  if (!HasCapture() || !gesture_) return;
  SetValue(0, ValueFromPoint(point), true, false);
  RefreshToolTip();
}

void CDibPotentiometer::OnLButtonUp() {
  // A release whose press did not start a drag, such as an Alt click or one outside the mask, is
  // ignored.
  if (!HasCapture()) return;
  ReleaseCapture();
  CloseGesture();
  StartTooltipHideTimer();
  press_ = POINT{-1, -1};
}

void CDibPotentiometer::OnKeyDown(int key, int repeat, bool autoRepeat) {
  TesselValue next = current_[0];
  switch (key) {
    case VK_CLEAR: next = kitvalue::RangeCentre(minimum_[0], maximum_[0]); break;
    case VK_PRIOR: next = StepValue(0, repeat * pageStep_); break;
    case VK_NEXT: next = StepValue(0, -(repeat * pageStep_)); break;
    case VK_END: next = maximum_[0]; break;
    case VK_HOME: next = minimum_[0]; break;
    case VK_LEFT:
    case VK_DOWN: next = StepValue(0, -repeat); break;
    case VK_UP:
    case VK_RIGHT: next = StepValue(0, repeat); break;
    default: return;
  }
  next = ClampValue(next, minimum_[0], maximum_[0]);
  // At the end of the range the key changes nothing, so no empty gesture is opened.
  if (next == current_[0]) return;
  // The first press opens a gesture that auto-repeats share until OnKeyUp. A repeat arriving with
  // no gesture open, as after the focus moved here with the key held, changes no value.
  if (!autoRepeat && !gesture_) {
    Notify(NotifyBeginEdit, 0);
    gesture_ = true;
  }
  if (gesture_) {
    SetValue(0, next, true, false);
    RefreshToolTip();
  }
  ShowToolTip(true);
}

bool CDibPotentiometer::OnKeyUp(int key) {
  if (!IsNavigationKey(key)) return false;
  // Only a keyboard gesture ends here: capture means the mouse owns it, and a running wheel timer
  // means the wheel does.
  if (!HasCapture() && wheelTimer_ == 0 && gesture_) CloseGesture();
  StartTooltipHideTimer();
  return true;
}

void CDibPotentiometer::OnWheel(int delta) {
  if (HasCapture()) return;
  // A wheel has no release message, so the first turn starts a 50 ms timer that watches for the
  // end. If a key gesture is already open, the turn joins it and the key's release closes it.
  if (wheelTimer_ == 0 && !gesture_) {
    wheelTimer_ = SetTimer(kWheelGestureTimer, 50);
    OpenGesture(true);
  }
  lastWheelTime_ = GetWindowTickCount();
  const int accumulated = wheelRemainder_ + delta;
  wheelRemainder_ = accumulated % 120;
  // One full notch of 120 gives 2 * 120 / 120 = 2 steps.
  const int steps = kitvalue::MulDiv(2, accumulated, 120);
  SetValue(0, StepValue(0, steps), true, false);
  RefreshToolTip();
}

void CDibPotentiometer::OnTimer(UINT_PTR id) {
  if (id == kWheelGestureTimer) {
    if (!gesture_) return;
    const DWORD now = GetWindowTickCount();
    // A clock reading below the last one means the counter wrapped, so the quiet time is counted
    // afresh from now.
    if (now < lastWheelTime_) {
      lastWheelTime_ = now;
    } else if (now - lastWheelTime_ > kWheelGestureEndMs) {
      CloseGesture();
      HideToolTip();
      KillTimer(kWheelGestureTimer);
      wheelTimer_ = 0;
    }
  } else if (id == kTooltipHideTimer) {
    KillTimer(kTooltipHideTimer);
    tooltipHideTimer_ = 0;
    HideToolTip();
  }
}

void CDibPotentiometer::OnKillFocus() {
  // Ends the gesture so the parent gets its end even if the release never arrives. If the mouse
  // still holds capture, OnMouseMove then does nothing and OnLButtonUp sends no second end.
  if (gesture_) {
    CloseGesture();
    HideToolTip();
  }
  if (wheelTimer_) {
    KillTimer(kWheelGestureTimer);
    wheelTimer_ = 0;
  }
  if (tooltipHideTimer_) {
    KillTimer(kTooltipHideTimer);
    tooltipHideTimer_ = 0;
  }
  HideToolTip();
}

LRESULT CDibPotentiometer::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Meaningful only for the mouse messages. The macros keep the sign, which matters because
  // capture delivers points left of or above the window as negative numbers.
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (message) {
    case WM_PAINT: OnPaint(); return 0;
    case WM_LBUTTONDOWN: OnLButtonDown(point); return 0;
    case WM_LBUTTONUP: OnLButtonUp(); return 0;
    case WM_KEYDOWN: {
      const int key = static_cast<int>(wParam);
      if (IsNavigationKey(key)) {
        const int repeat = static_cast<int>(lParam & 0xFFFF);
        // The low word is the repeat count, raised to at least 1; bit 30 is set when the key was
        // already down, which marks an auto-repeat.
        OnKeyDown(key, repeat > 0 ? repeat : 1, (lParam & (1 << 30)) != 0);
        return 0;
      }
      break;
    }
    case WM_KEYUP:
      if (OnKeyUp(static_cast<int>(wParam))) return 0;
      break;
    case WM_MOUSEMOVE: OnMouseMove(point); return 0;
    case WM_MOUSEWHEEL: OnWheel(GET_WHEEL_DELTA_WPARAM(wParam)); return 0;
    case WM_TIMER:
      if (wParam == kWheelGestureTimer || wParam == kTooltipHideTimer) {
        OnTimer(wParam);
        return 0;
      }
      break;
    case WM_SETFOCUS: {
      const LRESULT r = CDibValuedControl::WindowProc(message, wParam, lParam);
      wheelRemainder_ = 0;
      return r;
    }
    case WM_KILLFOCUS: {
      // The base class handles the focus change first, then the gesture and timers are closed.
      const LRESULT r = CDibValuedControl::WindowProc(message, wParam, lParam);
      OnKillFocus();
      return r;
    }
    // Without this a dialog would use the arrow keys to move the focus and OnKeyDown would not get
    // them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_NOTIFY: {
      auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
      if (info && info->hdr.code == TTN_NEEDTEXTW) {
        std::u16string text;
        if (!force_) FormatValue(current_[0], text);
        // szText holds 80 characters, so at most 79 are copied plus the terminator.
        CopyToolTipText(text, info->szText, 80);
        info->lpszText = info->szText;
        return 0;
      }
      break;
    }
    case WM_GETTEXT: {
      std::u16string text;
      FormatValue(current_[0], text);
      auto* buffer = reinterpret_cast<WCHAR*>(lParam);
      const size_t size = static_cast<size_t>(wParam);
      if (!buffer || size == 0) return 0;
      CopyToolTipText(text, buffer, size);
      // The size includes the terminator but the result does not: "127" into a buffer of 3 copies
      // "12" and returns 2.
      return static_cast<LRESULT>(text.size() < size - 1 ? text.size() : size - 1);
    }
    case WM_GETTEXTLENGTH: {
      std::u16string text;
      FormatValue(current_[0], text);
      return static_cast<LRESULT>(text.size());
    }
    case WM_CONTEXTMENU:
      SetFocus();
      // These are screen coordinates, or -1, -1 when the menu was opened from the keyboard.
      ShowDefaultMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      Invalidate(FALSE);
      return 0;
    default: break;
  }
  return CDibValuedControl::WindowProc(message, wParam, lParam);
}
