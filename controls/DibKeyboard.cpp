// User-interface thread.
#include "controls/DibKeyboard.h"

#include <algorithm>

#include "controls/MemDC.h"

namespace {
// Semitones within an octave counted from C = 0: first the white keys, then the black ones.
constexpr int kWhiteClasses[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr int kBlackClasses[5] = {1, 3, 6, 8, 10};
constexpr bool kIsWhite[12] = {true, false, true, false, true, true, false, true, false, true, false, true};
// The % operator keeps the sign of a negative note, so 12 is added: -1 gives 11, a B.
int PitchClass(int note) { return ((note % 12) + 12) % 12; }
// Rounds down where / rounds towards zero: -1 over 12 gives -1, and -13 gives -2. The divisor must
// be positive.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
}  // namespace

bool IsWhiteKey(int note) { return kIsWhite[PitchClass(note)]; }

std::u16string KeyboardNoteName(int note) {
  static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  // Note 60 gives 60 / 12 - 2 = 3, so "C3", and note 0 is "C-2".
  const std::string text = std::string(kNames[PitchClass(note)]) + std::to_string(FloorDiv(note, 12) - 2);
  return std::u16string(text.begin(), text.end());
}

CDibKeyboard::CDibKeyboard(int lastKey, int firstKey, uint32_t bitmapId, int whiteWidth, int blackWidth,
                           int blackHeight, const int blackOffsets[5])
    : CDibControl(bitmapId, 0),
      whiteWidth_(whiteWidth),
      blackWidth_(blackWidth),
      blackHeight_(blackHeight),
      first_(firstKey),
      last_(lastKey) {
  std::copy(blackOffsets, blackOffsets + 5, blackOffsets_);
  for (int n = first_; n <= last_; ++n)
    if (IsWhiteKey(n)) ++whiteCount_;
  // The keys that are not white are black: 36 to 60 is 25 keys, 15 white and 10 black. The lower
  // bound of 0 covers a last key below the first.
  blackCount_ = std::max(last_ - first_ + 1 - whiteCount_, 0);
  whiteNotes_.assign(static_cast<size_t>(whiteCount_), 0);
  blackNotes_.assign(static_cast<size_t>(blackCount_), 0);
  whiteRects_.assign(static_cast<size_t>(whiteCount_), RECT{});
  blackRects_.assign(static_cast<size_t>(blackCount_), RECT{});
  // A virtual call in a constructor runs this class's version, so a subclass that changes the grid
  // must lay the keys out again.
  OnFrameSizeChanged();
}

void CDibKeyboard::PreSubclassWindow() {
  ModifyStyle(WS_TABSTOP, 0);
  CDibControl::PreSubclassWindow();
}

// Rebuilds each key's note and rectangle from the first key and the frame height. For a first key
// of 53 (F) the octave o0 is 4, pc is 5, w0 is 3 and b0 is 2.
void CDibKeyboard::OnFrameSizeChanged() {
  const int o0 = FloorDiv(first_, 12);
  const int pc = PitchClass(first_);
  int w0 = 0;
  for (int i = 0; i < 7; ++i)
    if (kWhiteClasses[i] <= pc) w0 = i;
  // Stays 5 when the first key is a B, as no black key follows in that octave. The division by 5
  // below then moves on to the next octave's C#.
  int b0 = 5;
  for (int i = 4; i >= 0; --i)
    if (kBlackClasses[i] >= pc) b0 = i;
  const int h = frameHeight_;
  for (int l = 0; l < whiteCount_; ++l) {
    const int k = l + w0;
    // From first key 53, white key 0 has k = 3 and note 5 + 48 = 53. White key 4 has k = 7, which
    // wraps to C of the next octave, note 60.
    whiteNotes_[static_cast<size_t>(l)] = kWhiteClasses[k % 7] + (o0 + k / 7) * 12;
    whiteRects_[static_cast<size_t>(l)] = RECT{l * whiteWidth_, 0, l * whiteWidth_ + whiteWidth_, h};
  }
  for (int l = 0; l < blackCount_; ++l) {
    const int c = b0 + l;
    const int o = o0 + c / 5;
    blackNotes_[static_cast<size_t>(l)] = kBlackClasses[c % 5] + o * 12;
    // The offsets are measured from the left edge of the octave's C. From first key 53, black key
    // 3 has c = 5 and o = 5, so its C lies (7 - 3) white widths from the left.
    const int left = ((o - o0) * 7 - w0) * whiteWidth_ + blackOffsets_[c % 5];
    blackRects_[static_cast<size_t>(l)] = RECT{left, 0, left + blackWidth_, blackHeight_};
  }
}

void CDibKeyboard::SetToolTipCtrl(CWnd* tooltip) {
  tooltip_ = tooltip;
  if (!tooltip_) return;
  tool_ = TOOLINFOW{};
  tool_.cbSize = sizeof(TOOLINFOW);
  tool_.uFlags = TTF_IDISHWND;
  // The handle is copied here, so the keyboard's window must exist before the tooltip is set.
  tool_.hwnd = m_hWnd;
  tool_.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
  tool_.hinst = CDibCache::ResourceModule();
  // The tip asks for its text when it needs it. The WM_NOTIFY case in WindowProc answers with the
  // key under the mouse.
  tool_.lpszText = LPSTR_TEXTCALLBACKW;
}

RECT CDibKeyboard::GetKeyRect(int note) const {
  // The layout holds unshifted keys. With octaveShift_ 1, note 72 is looked up as key 60, and
  // KeyFromPoint adds the 12 back. A note off the keyboard gives an empty rectangle.
  const int key = note - octaveShift_ * 12;
  if (key < first_ || key > last_) return RECT{};
  const bool white = IsWhiteKey(key);
  const std::vector<int>& notes = white ? whiteNotes_ : blackNotes_;
  const std::vector<RECT>& rects = white ? whiteRects_ : blackRects_;
  for (size_t i = 0; i < notes.size(); ++i)
    if (notes[i] == key) return rects[i];
  return RECT{};
}

int CDibKeyboard::KeyFromPoint(POINT point) const {
  RECT client{};
  if (m_hWnd) GetClientRect(&client);
  if (!PtInRect(&client, point)) return -1;
  // Black keys lie over the white rectangles, so they must be tested first.
  for (size_t i = 0; i < blackRects_.size(); ++i)
    if (PtInRect(&blackRects_[i], point)) return blackNotes_[i] + octaveShift_ * 12;
  for (size_t i = 0; i < whiteRects_.size(); ++i)
    if (PtInRect(&whiteRects_[i], point)) return whiteNotes_[i] + octaveShift_ * 12;
  return -1;
}

void CDibKeyboard::GetToolTipText(std::u16string& text) {
  // With no key under the mouse the caller's text is left unchanged.
  if (current_ != -1) text = KeyboardNoteName(current_);
}

void CDibKeyboard::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT client;
  GetClientRect(&client);
  {
    // The inner scope ends the memory context before EndPaint gives up the dc it was made from.
    CMemDC mem(dc, client);
    DrawFrame(mem, 0, 0);
  }
  ::EndPaint(m_hWnd, &ps);
}

void CDibKeyboard::OnMouseMove(POINT point) {
  const int previous = current_;
  current_ = KeyFromPoint(point);
  // While dragging, the parent hears of a key only when it differs from the last one. Moving off
  // the keys sends nothing, and coming back onto a key does.
  if (::GetCapture() == m_hWnd && current_ != -1 && current_ != previous) NotifyParent(NotifyChanged);
  // No previous key counts as entering. Leave tracking ends after one WM_MOUSELEAVE, so it has to
  // be requested again here.
  if (previous == -1) {
    TRACKMOUSEEVENT tme{};
    tme.cbSize = sizeof(tme);
    tme.dwFlags = TME_LEAVE;
    tme.hwndTrack = m_hWnd;
    TrackMouseEvent(&tme);
    if (tooltip_ && tooltip_->m_hWnd) {
      tooltip_->SendMessage(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool_));
      tooltip_->SendMessage(TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool_));
    }
  }
  if (tooltip_ && tooltip_->m_hWnd) {
    tooltip_->SendMessage(TTM_TRACKPOSITION, 0, 0);
    tooltip_->SendMessage(TTM_UPDATE, 0, 0);
  }
}

LRESULT CDibKeyboard::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (message) {
    case WM_PAINT: OnPaint(); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // Capture keeps the moves and the release coming when the drag goes outside the window.
      SetCapture();
      // Set before the notification, so the pressed key is current while the parent handles it.
      current_ = KeyFromPoint(point);
      NotifyParent(NotifyBeginEdit);
      return 0;
    case WM_MOUSEMOVE: OnMouseMove(point); return 0;
    case WM_MOUSELEAVE:
      current_ = -1;
      if (tooltip_ && tooltip_->m_hWnd) {
        tooltip_->SendMessage(TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool_));
        tooltip_->SendMessage(TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool_));
      }
      return 0;
    case WM_LBUTTONUP:
      if (::GetCapture() == m_hWnd) ReleaseCapture();
      // Cleared first, so no key is current when the parent receives NotifyEndEdit.
      current_ = -1;
      NotifyParent(NotifyEndEdit);
      return 0;
    case WM_NOTIFY: {
      auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
      if (info && info->hdr.code == TTN_NEEDTEXTW) {
        std::u16string text;
        GetToolTipText(text);
        CopyToolTipText(text, info->szText, 80);
        // Points at the buffer inside the notification itself, which outlives the local string.
        info->lpszText = info->szText;
        return 0;
      }
      break;
    }
    default: break;
  }
  return CDibControl::WindowProc(message, wParam, lParam);
}

CDibStateKeyboard::CDibStateKeyboard(int lastKey, int firstKey, uint32_t bitmapId, int whiteWidth, int blackWidth,
                                     int blackHeight, const int blackOffsets[5])
    : CDibKeyboard(lastKey, firstKey, bitmapId, whiteWidth, blackWidth, blackHeight, blackOffsets) {
  // The upper row shows released keys and the lower one held keys. The base constructor took the
  // sheet as one row, so both calls below are needed: a sheet 200 high now gives keys laid out for
  // 100.
  rows_ = 2;
  RecomputeFrameSize();
  OnFrameSizeChanged();
}

void CDibStateKeyboard::SetKeyState(int note, bool held) {
  if (note < 0 || note >= 128) return;
  const uint8_t value = held ? 1 : 0;
  if (states_[static_cast<size_t>(note)] == value) return;
  // The state is stored even for a note that is not on the keyboard now, and shows once a shift
  // brings it into range and the keyboard is repainted.
  states_[static_cast<size_t>(note)] = value;
  if (m_hWnd) {
    const RECT r = GetKeyRect(note);
    if (RectWidth(r) > 0) InvalidateRect(&r, FALSE);
  }
}

void CDibStateKeyboard::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  // BeginPaint and EndPaint run even without a sheet, as the window would otherwise stay invalid
  // and be sent WM_PAINT endlessly.
  if (!Entry()) {
    ::EndPaint(m_hWnd, &ps);
    return;
  }
  RECT client;
  GetClientRect(&client);
  {
    CMemDC mem(dc, client);
    const int from = FirstKey() + 12 * octaveShift_;
    const int to = LastKey() + 12 * octaveShift_;
    // White keys are drawn first and black ones over them. A repainted white key covers parts of
    // its black neighbours, which meet the same update rectangle and are restored by the second
    // pass.
    for (int pass = 0; pass < 2; ++pass) {
      for (int note = from; note <= to; ++note) {
        if (IsWhiteKey(note) != (pass == 0)) continue;
        const RECT r = GetKeyRect(note);
        RECT meet;
        if (RectWidth(r) <= 0 || !IntersectRect(&meet, &r, &ps.rcPaint)) continue;
        RECT source = r;
        // A key's place in the sheet equals its place in the window, so a held key is read one
        // frame lower: with frames 100 high, rows 0-100 become 100-200.
        if (KeyState(note)) OffsetRect(&source, 0, frameHeight_);
        BlitDib(r, mem, Entry(), source, false);
      }
    }
  }
  ::EndPaint(m_hWnd, &ps);
}
