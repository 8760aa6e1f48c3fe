// User-interface thread.
#include "controls/DibCombo.h"

#include <algorithm>

#include "controls/MemDC.h"
#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"

namespace {
// Runs a skinned combo box from three windows: the face that paints the chosen item, a child push
// button, and a popup list that exists only while open. A button click or F4 reaches the combo as
// WM_COMMAND and opens the list, which takes focus and mouse capture. The list reads the combo's
// items and reports choices through SetCurSel, which updates the value and notifies. Losing the
// focus is what closes the list: it posts itself WM_CLOSE, and its last message clears the combo's
// dropList_ and deletes it. The two point at each other, so whichever goes first must cut the
// link.
constexpr int kButtonId = 100;
constexpr int kScrollId = 101;

bool AltDown() { return GetKeyState(VK_MENU) < 0; }

// Folds only a to z; other characters, accented letters included, compare as they are.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Virtual key codes of digits and letters equal their upper-case ASCII codes, so a key can be
// compared with a character directly.
bool IsLetterKey(int key) { return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'); }
}  // namespace

// The button is a push button (toggle 0) without focus frame (-1), with three state columns and
// one row.
CDibCombo::CDibCombo(const DibComboSkin& skin)
    : CDibValuedControl(skin.comboBitmap, 0, 1), button_(skin.buttonBitmap, 0, 0, -1, 0, 3, 1), skin_(skin) {}

CDibCombo::~CDibCombo() {
  // An open list goes first, so that it never reaches a half-destroyed combo.
  if (dropList_) {
    CDibDropList* list = dropList_;
    dropList_ = nullptr;
    // With combo_ null the list's PostNcDestroy leaves the combo alone and only deletes the list,
    // so list must not be used after DestroyWindow.
    list->combo_ = nullptr;
    list->DestroyWindow();
  }
  if (ownsItems_) items_.clear();
  if (button_.m_hWnd) button_.DestroyWindow();
  // Done in this body because, once it ends, virtual calls no longer reach this class's
  // WindowProc.
  if (m_hWnd) DestroyWindow();
}

void CDibCombo::AddItem(const std::u16string& text, const TesselValue& value) { AddItem(text, value, nullptr); }

void CDibCombo::AddItem(const std::u16string& text, const TesselValue& value, std::unique_ptr<DibArtist> artist) {
  // An open list fixed its row count and scroll range when it opened, so it is closed before the
  // items change.
  CloseList();
  if (ownsItems_) {
    auto item = std::make_unique<DibComboItem>();
    item->text = text;
    item->value = value;
    item->artist = std::move(artist);
    items_.push_back(std::move(item));
  }
  if (items_.size() == 1) SetDefault(0, value);
}

// Leaves current_ as it is and sends no notification.
void CDibCombo::ResetContent() {
  CloseList();
  if (ownsItems_) items_.clear();
  selection_ = -1;
}

std::u16string CDibCombo::GetItemText(int index) const {
  return index >= 0 && index < GetItemCount() ? items_[static_cast<size_t>(index)]->text : std::u16string();
}

TesselValue CDibCombo::GetItemValue(int index) const {
  return index >= 0 && index < GetItemCount() ? items_[static_cast<size_t>(index)]->value : TesselValue{};
}

// Selects by index; an index outside the items, such as -1, shows no text and keeps the current
// value. The same index again does nothing, so callers may pass an unchanged selection freely.
void CDibCombo::SetCurSel(int index, bool notify) {
  if (index == selection_) return;
  selection_ = index;
  if (m_hWnd) {
    const RECT text = TextArea();
    InvalidateRect(&text, FALSE);
  }
  const bool valid = index >= 0 && index < GetItemCount();
  if (valid) current_[0] = items_[static_cast<size_t>(index)]->value;
  // Sent after selection_ and current_ are set, so that a handler reading the combo sees the new
  // choice.
  if (notify) Notify(NotifySelChange, 0);
  if (m_hWnd) SetWindowText(valid ? items_[static_cast<size_t>(index)]->text.c_str() : u"");
}

// Keeps the value even when no item has it: the selection becomes -1 but current_ holds the
// converted value. The first of several equal items wins.
void CDibCombo::SelectByValue(const TesselValue& incoming, bool notify) {
  // Brought to the kind of the current value first, so that the comparison below is between values
  // of one kind.
  const TesselValue value = ConvertTesselKind(incoming, current_[0].kind);
  current_[0] = value;
  int found = -1;
  for (int i = 0; i < GetItemCount(); ++i)
    if (items_[static_cast<size_t>(i)]->value == value) {
      found = i;
      break;
    }
  SetCurSel(found, notify);
}

void CDibCombo::SetValue(int, const TesselValue& value, bool notify, bool) { SelectByValue(value, notify); }

void CDibCombo::ResetToDefault() { SelectByValue(ConvertValue(0, default_[0], false), true); }

// Closing is not immediate: the list is hidden now, but dropList_ stays set until the posted
// WM_CLOSE is handled, and OpenList refuses to run until then.
void CDibCombo::CloseList() {
  if (!dropList_) return;
  ::ShowWindow(dropList_->m_hWnd, SW_HIDE);
  if (::GetFocus() == dropList_->m_hWnd) {
    // Taking the focus away makes the list post its own WM_CLOSE; without the focus it must be
    // posted directly.
    if (m_hWnd) SetFocus();
    else ::SetFocus(nullptr);
  } else {
    dropList_->PostMessage(WM_CLOSE);
  }
}

// The face without the button's strip. With a client 120 wide and the button starting at 100, the
// text area ends at 100; the vertical form cuts at the button's top instead. The max keeps the
// rectangle from turning inside out.
RECT CDibCombo::TextArea() const {
  RECT r{};
  if (!m_hWnd) return r;
  GetClientRect(&r);
  if (!button_.m_hWnd) return r;
  RECT b;
  button_.GetWindowRect(&b);
  ScreenToClient(&b);
  if (skin_.vertical) {
    r.bottom = std::max(r.top, b.top);
  } else {
    r.right = std::max(r.left, b.left);
  }
  return r;
}

// Centres the button across the face and leaves the same margin at the end. A 120 by 20 face with
// a 16 by 16 button has margin 2, so the button goes to x 102, y 2.
void CDibCombo::PlaceButton() {
  const SIZE face = GetFrameSize();
  const SIZE b = button_.GetFrameSize();
  if (skin_.vertical) {
    const int margin = (face.cx - b.cx) / 2;
    button_.SetWindowPos(nullptr, margin, face.cy - b.cy - margin, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  } else {
    const int margin = (face.cy - b.cy) / 2;
    button_.SetWindowPos(nullptr, face.cx - b.cx - margin, margin, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }
}

// Shared by the face and the list rows. An index outside the items draws no content, but the
// highlight and focus frame are still drawn if asked for.
void CDibCombo::DrawItem(HDC dc, int index, RECT r, bool highlight, bool focusFrame) {
  if (index >= 0 && index < GetItemCount()) {
    DibComboItem& item = *items_[static_cast<size_t>(index)];
    if (item.artist) {
      item.artist->Draw(dc, r);
    } else if (!item.text.empty()) {
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, skin_.textColour);
      HGDIOBJ old = SelectObject(dc, font_ ? font_ : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
      // The text is anchored at the bottom left corner; nothing here turns it, so any rotation has
      // to come from font_.
      if (skin_.vertical) {
        RECT clip = r;
        clip.left += 2;
        clip.bottom -= 2;
        const UINT align = SetTextAlign(dc, TA_LEFT | TA_BOTTOM);
        ExtTextOutW(dc, r.left + 2, r.bottom - 2, ETO_CLIPPED, &clip, item.text.c_str(),
                    static_cast<UINT>(item.text.size()), nullptr);
        // DrawTextW expects the default alignment, so the old one is put back for later drawing on
        // this DC.
        SetTextAlign(dc, align);
      } else {
        RECT t = r;
        t.left += 2;
        // DT_NOPREFIX shows an ampersand as itself instead of underlining the next letter.
        DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &t,
                  DT_SINGLELINE | DT_VCENTER | DT_NOCLIP | DT_NOPREFIX);
      }
      SelectObject(dc, old);
    }
  }
  // Painted over the item, so the item shows through only as far as the colour's alpha allows.
  if (highlight) {
    Gdiplus::Graphics graphics(dc);
    Gdiplus::SolidBrush brush{Gdiplus::Color(skin_.highlightColour)};
    graphics.FillRectangle(&brush, r.left, r.top, RectWidth(r), RectHeight(r));
  }
  if (focusFrame) DrawFocusOverlay(this, dc, r);
}

// Searches after `from`, then wraps to the start, leaving `from` itself out. With Apple, Berry,
// Avocado and key A, from 0 finds 2 and from 2 finds 0. From -1 the first loop covers the whole
// list.
int CDibCombo::FindByLetter(int key, int from) const {
  const int n = GetItemCount();
  const auto starts = [&](int i) {
    const std::u16string& t = items_[static_cast<size_t>(i)]->text;
    return !t.empty() && Upper(t[0]) == static_cast<char16_t>(key);
  };
  for (int i = from + 1; i < n; ++i)
    if (starts(i)) return i;
  for (int i = 0; i < from && i < n; ++i)
    if (starts(i)) return i;
  return -1;
}

void CDibCombo::KeyDown(int key) {
  const int n = GetItemCount();
  const int s = selection_;
  int result = s;
  switch (key) {
    case VK_PRIOR:
    case VK_HOME: result = 0; break;
    case VK_NEXT:
    case VK_END: result = n - 1; break;
    case VK_LEFT:
    case VK_UP: result = s - 1; break;
    case VK_RIGHT:
    case VK_DOWN: result = s + 1; break;
    // Takes the same path as a click on the button, so both obey the same conditions.
    case VK_F4: SendMessage(WM_COMMAND, MAKEWPARAM(kButtonId, NotifyClicked), 0); return;
    default:
      if (!IsLetterKey(key)) return;
      result = FindByLetter(key, s);
      if (result < 0) return;  // a letter no item starts with changes nothing
  }
  // The empty case must leave before the clamp, whose upper bound would be -1.
  if (result == s || n == 0) return;
  // Up from the first item gives -1, clamped back to 0, which SetCurSel ignores; Down with nothing
  // selected goes from -1 to 0.
  result = std::clamp(result, 0, n - 1);
  SetCurSel(result, true);
}

void CDibCombo::OpenList() {
  if (dropList_ || items_.empty() || !m_hWnd) return;
  auto* list = new CDibDropList(this);
  list->highlighted_ = selection_;
  list->border_ = skin_.borderColour;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // At least 1, because the next line divides by it and a skin that failed to load may have no
  // height.
  const int rowHeight = std::max(1, list->frameHeight_);
  const int fit = std::max(1, RectHeight(work) / rowHeight);
  const int count = GetItemCount();
  // A work area 1040 high with rows of 20 fits 52, so 60 items show 52 rows and scroll.
  list->visible_ = std::min(count, fit);
  RECT mine;
  GetWindowRect(&mine);
  RECT r{mine.left, mine.bottom, mine.left + list->frameWidth_, mine.bottom + list->visible_ * rowHeight};
  // One pixel on each side for the border that the list paints itself.
  InflateRect(&r, 1, 1);
  // Slides the list up when it would pass the bottom of the work area: a bottom of 1101 against
  // 1040 moves it by 61, over the combo if need be.
  if (r.bottom > work.bottom) OffsetRect(&r, 0, work.bottom - r.bottom);
  // Starts at the selected row but leaves no blank rows at the end: of 60 items with 52 visible,
  // selection 57 gives top 8. No selection gives 0.
  list->top_ = std::max(0, std::min(list->highlighted_, count - list->visible_));
  // The fields above must be set before the window is created, because WM_CREATE sizes and
  // positions the scroll bar from them.
  dropList_ = list;
  LPCWSTR cls = AfxRegisterWndClass(CS_SAVEBITS | CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW));
  if (!list->CreateEx(WS_EX_TOOLWINDOW, cls, u"", WS_POPUP | WS_VISIBLE, r, nullptr, 0)) {
    dropList_ = nullptr;
    delete list;
    return;
  }
  list->SetFocus();
  // With the capture the list also receives clicks outside its window, which is how it learns to
  // close.
  list->SetCapture();
  // Remembered because Windows can send a mouse move when a window appears under a resting
  // pointer; the list ignores moves at this spot.
  GetCursorPos(&list->openingCursor_);
  POINT p = list->openingCursor_;
  ScreenToClient(&p);
  const RECT text = TextArea();
  // If the pointer rests on the text when the list opens, the first button release without a move
  // is ignored rather than taken as a choice.
  list->waitingForMove_ = PtInRect(&text, p);
}

LRESULT CDibCombo::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const LRESULT r = CDibValuedControl::WindowProc(message, wParam, lParam);
      button_.Create(WS_VISIBLE | WS_TABSTOP, POINT{0, 0}, this, kButtonId);
      // Follows Create, since TextArea and later painting read the button's real position.
      PlaceButton();
      return r;
    }
    case WM_PAINT: {
      CPaintDC dc(this);
      const RECT text = TextArea();
      {
        CMemDC memory(dc, text);
        // Source and destination are the same rectangle, so the face is copied in place and the
        // strip under the button is left to the button.
        BlitDib(text, memory, Entry(), text, false);
        const bool focused = ::GetFocus() == m_hWnd && IsWindowEnabled();
        RECT inner = text;
        InflateRect(&inner, -1, -1);
        // While force_ is set no item is drawn, though the focus highlight and frame remain.
        DrawItem(memory, force_ ? -1 : selection_, inner, focused, focused);
        RECT client;
        GetClientRect(&client);
        DibDrawVeil(memory, client, this);
      }
      return 0;
    }
    case WM_GETDLGCODE:
      // Lets a dialog pass arrow keys and characters here instead of using them for navigation.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
      KeyDown(static_cast<int>(wParam));
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus();
      if (AltDown()) ResetToDefault();
      return 0;
    case WM_LBUTTONDBLCLK:
      NotifyParent(NotifyDoubleClicked);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kButtonId && HIWORD(wParam) == NotifyClicked) {
        if (AltDown()) {
          ResetToDefault();
        } else if (!dropList_ && !items_.empty()) {
          OpenList();
        }
        return 0;
      }
      return CDibValuedControl::WindowProc(message, wParam, lParam);
    case WM_CONTEXTMENU:
      SetFocus();
      ShowDefaultMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_ENABLE: {
      const LRESULT r = CDibValuedControl::WindowProc(message, wParam, lParam);
      Invalidate(TRUE);
      if (button_.m_hWnd) button_.EnableWindow(static_cast<BOOL>(wParam));
      return r;
    }
    case WM_DESTROY: {
      const LRESULT r = CDibValuedControl::WindowProc(message, wParam, lParam);
      // The list is created without a parent or owner, so Windows would not destroy it along with
      // the combo.
      if (dropList_) dropList_->DestroyWindow();
      if (button_.m_hWnd) button_.DestroyWindow();
      return r;
    }
    default:
      return CDibValuedControl::WindowProc(message, wParam, lParam);
  }
}

// ---- the drop list ----

CDibDropList::CDibDropList(CDibCombo* combo) : DibWindow(this), combo_(combo) {
  // The list skin's frame size is also the row size, which OpenList reads right after
  // construction.
  SetBitmap(combo->skin_.listBitmap, 0);
  NONCLIENTMETRICSW metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  scrollWidth_ = metrics.iScrollWidth > 0 ? metrics.iScrollWidth : 14;
}

CDibDropList::~CDibDropList() {
  if (m_hWnd) DestroyWindow();
}

void CDibDropList::PostNcDestroy() {
  CDibCombo* combo = combo_;
  if (combo) {
    // Cleared before the focus moves, so that focus handlers already see the list as closed.
    combo->dropList_ = nullptr;
    // The focus returns to the combo unless it went on to another window (Tab).
    const HWND focus = ::GetFocus();
    if (combo->m_hWnd && (!focus || focus == m_hWnd)) combo->SetFocus();
  }
  // Nothing may touch the object after this, and a list must therefore come from new.
  delete this;
}

// Gives an empty rectangle for a row scrolled out of view. With top_ 8 and rows of 20, index 10 is
// the third row and spans 41 to 61, one pixel down for the border.
RECT CDibDropList::RowRect(int index) const {
  const int r = index - top_;
  if (r < 0 || r >= visible_) return RECT{};
  RECT client;
  GetClientRect(&client);
  InflateRect(&client, -1, -1);
  client.top = r * frameHeight_ + 1;
  client.bottom = client.top + frameHeight_;
  if (scroll_) client.right -= scrollWidth_;
  return client;
}

RECT CDibDropList::RowsArea() const {
  RECT client;
  GetClientRect(&client);
  if (scroll_) client.right -= scrollWidth_;
  return client;
}

// Does not check the range; callers pass a top that is already clamped.
void CDibDropList::SetTop(int top) {
  top_ = top;
  if (skinScroll_) {
    // Without notification, since a reported change would come back as WM_COMMAND and set the rows
    // again.
    skinScroll_->SetValue(0, TesselValue::Long(top), false, false);
  } else if (scroll_) {
    SCROLLINFO info;
    info.fMask = SIF_POS;
    info.nPos = top;
    SetScrollInfo(scroll_, SB_CTL, &info, TRUE);
  }
  Invalidate(FALSE);
}

void CDibDropList::Paint() {
  CPaintDC dc(this);
  RECT client;
  GetClientRect(&client);
  CMemDC memory(dc, client);
  HPEN pen = CreatePen(PS_SOLID, 1, border_);
  HGDIOBJ oldPen = SelectObject(memory, pen);
  HGDIOBJ oldBrush = SelectObject(memory, GetStockObject(NULL_BRUSH));
  Rectangle(memory, client.left, client.top, client.right, client.bottom);
  // The pen must be out of the DC before it can be deleted.
  SelectObject(memory, oldBrush);
  SelectObject(memory, oldPen);
  DeleteObject(pen);
  if (!combo_) return;
  for (int i = top_; i < top_ + visible_ && i < combo_->GetItemCount(); ++i) {
    RECT row = RowRect(i);
    BlitDib(row, memory, Entry(), RECT{0, 0, frameWidth_, frameHeight_}, false);
    InflateRect(&row, -1, -1);
    combo_->DrawItem(memory, i, row, i == highlighted_, false);
  }
}

// Repaints just the two rows concerned. It neither scrolls nor changes the combo's selection, so
// moving the mouse over rows commits nothing.
void CDibDropList::MoveHighlight(int to) {
  if (to == highlighted_) return;
  RECT old = RowRect(highlighted_);
  RECT now = RowRect(to);
  highlighted_ = to;
  InvalidateRect(&old, FALSE);
  InvalidateRect(&now, FALSE);
}

void CDibDropList::KeyDown(int key) {
  if (!combo_) return;
  const int count = combo_->GetItemCount();
  int result = highlighted_;
  switch (key) {
    case VK_TAB: {
      const HWND dialog = ::GetParent(combo_->m_hWnd);
      const HWND next = GetNextDlgTabItem(dialog, combo_->m_hWnd, GetKeyState(VK_SHIFT) < 0);
      ::SetFocus(next ? next : combo_->m_hWnd);
      return;
    }
    case VK_RETURN:
    case VK_ESCAPE:
    // Enter and Escape act alike: arrow keys have already selected their item, and a row merely
    // under the mouse is dropped.
    case VK_F4: combo_->SetFocus(); return;
    case VK_PRIOR:
    case VK_HOME: result = 0; break;
    case VK_NEXT:
    case VK_END: result = count - 1; break;
    case VK_LEFT:
    case VK_UP: result = highlighted_ - 1; break;
    case VK_RIGHT:
    case VK_DOWN: result = highlighted_ + 1; break;
    default:
      if (!IsLetterKey(key)) return;
      // Searches from the combo's selection, not from the highlight, which the mouse may have
      // moved.
      result = combo_->FindByLetter(key, combo_->GetCurSel());
      if (result < 0) return;
  }
  if (count == 0) return;
  result = std::clamp(result, 0, count - 1);
  if (result == highlighted_) return;
  if (result < top_) {
    highlighted_ = result;
    SetTop(result);
  } else if (result >= top_ + visible_) {
    highlighted_ = result;
    // Scrolls just far enough to make the new row the last visible one: with 5 rows from top 0,
    // row 5 gives top 1.
    SetTop(result - visible_ + 1);
  } else {
    MoveHighlight(result);
  }
  highlighted_ = result;
  // The selection follows the keys at once, with a notification for each step, while the list
  // stays open.
  combo_->SetCurSel(result, true);
}

LRESULT CDibDropList::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const LRESULT r = CWnd::WindowProc(message, wParam, lParam);
      const int count = combo_ ? combo_->GetItemCount() : 0;
      const uint32_t* skin = combo_ ? combo_->skin_.scrollBar : nullptr;
      // A bar is needed only when some items do not fit, and the skinned one only when the skin
      // names a bitmap for it.
      if (visible_ < count && skin && skin[0]) {
        // The skinned scroll bar: its frame width, the rows' height.
        skinScroll_ = std::make_unique<CDibScrollbar>(skin[0], skin[1], skin[3], skin[2], 0, 0);
        if (skinScroll_->Create(WS_VISIBLE, POINT{0, 0}, this, kScrollId)) {
          scrollWidth_ = skinScroll_->GetFrameSize().cx;
          // The client is two pixels wider than a frame, so this puts the bar against the inside
          // of the right border: frame 150 and bar 14 give x 137 to 151 of 152.
          skinScroll_->MoveWindow(frameWidth_ - scrollWidth_ + 1, 1, scrollWidth_, frameHeight_ * visible_);
          skinScroll_->SetRange(0, count - visible_, visible_, 1);
          skinScroll_->SetValue(0, TesselValue::Long(top_), false, false);
          // scroll_ holds the handle of whichever bar exists; skinScroll_ tells the two kinds
          // apart.
          scroll_ = skinScroll_->m_hWnd;
        } else {
          // Leaves scroll_ null, so the system scroll bar below takes its place.
          skinScroll_.reset();
        }
      }
      if (visible_ < count && !scroll_) {
        scroll_ = CreateWindowExW(0, WC_SCROLLBARW, u"", WS_CHILD | WS_VISIBLE | SBS_VERT,
                                  frameWidth_ - scrollWidth_ + 1, 1, scrollWidth_, frameHeight_ * visible_, m_hWnd,
                                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(kScrollId)), nullptr, nullptr);
        SCROLLINFO info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        info.nMin = 0;
        info.nMax = count - 1;  // with a page of `visible`, positions run 0..count - visible
        info.nPage = static_cast<UINT>(visible_);
        info.nPos = top_;
        SetScrollInfo(scroll_, SB_CTL, &info, FALSE);
      }
      return r;
    }
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      // Paint builds the whole client in memory, so erasing first would only flicker.
      return 1;
    case WM_GETDLGCODE:
      return DLGC_WANTALLKEYS;
    case WM_MOUSEMOVE: {
      // The capture is given up when a click is handed to the scroll bar; the next move over the
      // list takes it back.
      if (::GetCapture() != m_hWnd) SetCapture();
      POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ClientToScreen(&screen);
      if (screen.x == openingCursor_.x && screen.y == openingCursor_.y) return 0;
      waitingForMove_ = false;
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const RECT rows = RowsArea();
      // Captured moves arrive from the whole screen, so positions outside the rows keep the last
      // highlight.
      if (PtInRect(&rows, p) && frameHeight_ > 0 && combo_) {
        // With top_ 8 and rows of 20, y 45 is two rows down and gives item 10.
        const int to = std::min(top_ + p.y / frameHeight_, combo_->GetItemCount() - 1);
        MoveHighlight(to);
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (scroll_) {
        RECT sr;
        ::GetWindowRect(scroll_, &sr);
        ScreenToClient(&sr);
        if (PtInRect(&sr, p)) {
          // The capture steers the click here instead of to the bar, so it is released and the
          // click posted on in the bar's own coordinates.
          ReleaseCapture();
          ::PostMessageW(scroll_, WM_LBUTTONDOWN, wParam, MAKELPARAM(static_cast<WORD>(p.x - sr.left),
                                                                      static_cast<WORD>(p.y - sr.top)));
          return 0;
        }
      }
      RECT client;
      GetClientRect(&client);
      if (!PtInRect(&client, p) && combo_) combo_->SetFocus();  // a click elsewhere closes the list
      return 0;
    }
    case WM_LBUTTONUP: {
      if (waitingForMove_) {
        waitingForMove_ = false;
        return 0;
      }
      // A list already hidden by CloseList must not make a choice while it waits for WM_CLOSE.
      if (!combo_ || !IsWindowVisible()) return 0;
      ShowWindow(SW_HIDE);
      ::UpdateWindow(::GetParent(combo_->m_hWnd));
      combo_->SetCurSel(highlighted_, true);
      // Skipped when a handler has already moved the focus elsewhere; that move closes the list
      // just as well.
      if (::GetFocus() == m_hWnd) combo_->SetFocus();
      return 0;
    }
    case WM_KEYDOWN:
      KeyDown(static_cast<int>(wParam));
      return 0;
    case WM_VSCROLL: {
      if (!scroll_ || !combo_) return 0;
      const int last = combo_->GetItemCount() - visible_;
      int top = top_;
      switch (LOWORD(wParam)) {
        case SB_LINEUP: --top; break;
        case SB_LINEDOWN: ++top; break;
        case SB_PAGEUP: top -= visible_; break;
        case SB_PAGEDOWN: top += visible_; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: top = static_cast<int16_t>(HIWORD(wParam)); break;
        case SB_TOP: top = 0; break;
        case SB_BOTTOM: top = last; break;
        default: return 0;
      }
      // With 60 items and 52 visible, last is 8, so a page down from 5 asks for 57 and gets 8.
      SetTop(std::clamp(top, 0, std::max(0, last)));
      return 0;
    }
    case WM_COMMAND:
      // The skinned scroll bar moved: the rows follow.
      if (skinScroll_ && LOWORD(wParam) == kScrollId && HIWORD(wParam) == NotifyChanged && combo_) {
        // The bar already stands at the new position, so only the rows are moved and SetTop is not
        // needed.
        top_ = std::clamp(skinScroll_->Value(), 0, std::max(0, combo_->GetItemCount() - visible_));
        Invalidate(FALSE);
        return 0;
      }
      return CWnd::WindowProc(message, wParam, lParam);
    case WM_KILLFOCUS: {
      const HWND to = reinterpret_cast<HWND>(wParam);
      // Focus going to the list's own scroll bar keeps it open. The close is posted, so the window
      // is not destroyed in the middle of a focus change.
      if (!(to && scroll_ && to == scroll_)) PostMessage(WM_CLOSE);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow();
      return 0;
    default:
      return CWnd::WindowProc(message, wParam, lParam);
  }
}
