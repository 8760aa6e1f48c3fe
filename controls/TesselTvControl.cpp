// User-interface thread.
#include "controls/TesselTvControl.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "controls/KitHelpers.h"
#include "controls/MemDC.h"
#include "controls/MidiRemote.h"
#include "controls/TvSkinIds.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Gdi.h"

namespace {

// Builds a scrolling panel of parameter rows, each a name with a slider and value edit, a list, or
// a trigger button. The Add methods create a row's controls as children of the panel and pass the
// row to AppendRow, which renews the scroll range and places the rows. firstRow_ is the shared
// scroll state: the scroll bar changes it through OnScroll, and LayoutRows, Paint and HitRow
// derive positions from it. Value notifications from the rows are relayed to the panel's parent.
// The panel needs its window before rows are added, because a control that cannot be created is
// dropped.
constexpr UINT kRowControlId = 0xFFFF;
constexpr DWORD kRowStyle = WS_VISIBLE | WS_TABSTOP;

// Turns 0xAARRGGBB into a COLORREF, which has red in the lowest byte; the top byte is dropped.
COLORREF LabelColourRef() {
  const uint32_t c = CTesselTvControl::kLabelColour;
  return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

// Creates a control in `parent` at `at`; the control is dropped (null) when it cannot be created.
template <typename T>
bool CreateIn(std::unique_ptr<T>& control, CWnd* parent, POINT at) {
  // Null here means that the allocation, made with std::nothrow, failed.
  if (!control) return false;
  if (!control->Create(kRowStyle, at, parent, kRowControlId)) {
    control.reset();
    return false;
  }
  return true;
}

}  // namespace

// ---- slider ----

CTesselTvSlider::CTesselTvSlider(uint32_t bitmapId) : CDibFilledSlider(bitmapId, false) { SetDefault(0, minimum_[0]); }

// For a logarithmic slider the parameter's range moves into logLow_ and logHigh_, and the slider
// itself then runs over 0..1 in steps of 0.01. A range of 0..10 gives low 0.05 and high 10.05. It
// reads the current range, so SetRange has to come first.
void CTesselTvSlider::SetLinear(bool linear) {
  if (linear == linear_) return;
  if (!linear) {
    const float minimum = minimum_[0].AsFloat();
    const float low = minimum > 0.05f ? minimum : 0.05f;
    const float high = maximum_[0].AsFloat() + low;
    // A taper needs high / low above 1: a range that ends at or below 0 stays linear.
    if (!(high > low)) return;
    logLow_ = low;
    logHigh_ = high;
    SetRange(TesselValue::Float(0.0f), TesselValue::Float(1.0f));
    stepSize_ = 0.01f;
  }
  linear_ = linear;
  if (m_hWnd) Invalidate(FALSE);
}

// Translates between the slider's 0..1 travel and the parameter's value; with incoming false the
// result is the parameter's value. Linear sliders and empty values pass through unchanged.
TesselValue CTesselTvSlider::ConvertValue(int, const TesselValue& value, bool incoming) {
  if (linear_ || value.kind == 0) return value;
  return TesselValue::Float(LogTaper(true, value.AsFloat(), logLow_, logHigh_, incoming));
}

void CTesselTvSlider::FormatValue(const TesselValue& value, std::u16string& text) {
  if (value.kind == 0) {
    text.clear();
    return;
  }
  // The value as the parameter has it (the taper applied for a logarithmic slider).
  const TesselValue shown = ConvertValue(0, value, false);
  // A sign is shown only when the range reaches below zero: 3.5 then reads "+3.50". A logarithmic
  // slider has minimum 0 and so shows none.
  const bool negative = kitvalue::IsNumber(minimum_[0]) && minimum_[0].AsDouble() < 0.0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, negative ? "%+.2f" : "%.2f", shown.AsDouble());
  std::u16string s(buffer, buffer + std::char_traits<char>::length(buffer));
  // The edit has room for six characters. 12345.678 prints as "12345.68", is cut to "12345.", and
  // then loses the dangling point.
  if (s.size() > 6) s.resize(6);
  if (!s.empty() && s.back() == u'.') s.pop_back();
  text = s;
}

std::u16string CTesselTvSlider::AllowedChars() {
  const bool negative = kitvalue::IsNumber(minimum_[0]) && minimum_[0].AsDouble() < 0.0;
  return negative ? u"+-.0123456789" : u".0123456789";
}

// Opens a gesture that EndEdit must close, so the changes of one edit stay bracketed.
void CTesselTvSlider::BeginEdit() { OpenGesture(true); }

void CTesselTvSlider::EndEdit() {
  CloseGesture();
  StartTooltipHideTimer();
}

bool CTesselTvSlider::HandleMidi(const MidiShortMessage& message) {
  bool consumed;
  // The mask drops the channel: 0xB3 & 0xF0 is 0xB0, so Data Entry (controller 6) is taken on
  // every channel.
  if (!linear_ && (message.status & 0xF0) == 0xB0 && message.data1 == 6) {
    // Data Entry moves a logarithmic slider across its travel: the data byte is a position, not a
    // parameter value to be tapered again.
    force_ = false;
    SetValue(0, DataEntryValue(minimum_[0], maximum_[0], message.data2), true, false);
    consumed = false;
  } else {
    consumed = HandleControlMidi(this, message);
  }
  RefreshToolTip();
  return consumed;
}

// ---- trigger button ----

CTvTriggerButton::CTvTriggerButton() : CDibButton(tvskin::kTrigger, 0, 1, 1, 0, 3, 3) {}

// Ends a press, from the button-up or from the timer, whichever comes first. Holding the capture
// marks a press in progress, so the later of the two returns at once and the value goes back to 0
// only once.
void CTvTriggerButton::Release() {
  if (::GetCapture() != m_hWnd) return;
  // Given up before the value is set, so a Release reached during the notification finds no
  // capture and does nothing.
  ReleaseCapture();
  SetValue(0, TesselValue::Long(0), true, false);
  pressed_ = false;
  Invalidate(FALSE);
  if (timer_) KillTimer(timer_);
  timer_ = 0;
}

LRESULT CTvTriggerButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // The parent receives the click while the value is still 0; then the value goes to 1 and stays
    // there until Release.
    case WM_LBUTTONDOWN:
      ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID() & 0xFFFF, NotifyClicked),
                     reinterpret_cast<LPARAM>(m_hWnd));
      SetFocus();
      // With the capture the button-up arrives even when the mouse has left the button.
      SetCapture();
      SetValue(0, TesselValue::Long(1), true, false);
      timer_ = SetTimer(kReleaseTimer, kReleaseMs);
      pressed_ = true;
      Invalidate(FALSE);
      return 0;
    case WM_LBUTTONUP: Release(); return 0;
    case WM_TIMER:
      if (wParam == kReleaseTimer) {
        Release();
        return 0;
      }
      return CDibButton::WindowProc(message, wParam, lParam);
    // Kept from the base class, so moving the mouse has no effect on a press.
    case WM_MOUSEMOVE: return 0;
    default: return CDibButton::WindowProc(message, wParam, lParam);
  }
}

// ---- panel ----

CTesselTvControl::CTesselTvControl(uint32_t bitmapId, const TvPanelLayout& layout, uint32_t scrollTrack,
                                   uint32_t scrollThumb, uint32_t scrollEnd, uint32_t scrollStart)
    : CDibDisplay(bitmapId, 0), scrollBar_(scrollTrack, scrollThumb, scrollEnd, scrollStart, 0, 0), layout_(layout) {
  // Balanced by the Release in the destructor, which must name the same skin.
  rowSkin_ = CDibCache::Acquire(layout_.rowSkin, 0, 0);
  // Tahoma's metrics: the condensed face of the system's sans serif keeps six digits inside the
  // value edit.
  font_ = CreateFontW(11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans Condensed");
  // The value edit holds up to six characters in 28 pixels: one pixel smaller.
  editFont_ = CreateFontW(10, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans Condensed");
}

// Child windows go before the panel's own window. Destroying the panel first would take their
// windows down while the control objects still exist.
CTesselTvControl::~CTesselTvControl() {
  if (rowSkin_) CDibCache::Release(layout_.rowSkin, 0);
  rowSkin_ = nullptr;
  rows_.clear();  // each control destroys its window
  if (scrollBar_.m_hWnd) scrollBar_.DestroyWindow();
  if (tooltip_) ::DestroyWindow(tooltip_);
  tooltip_ = nullptr;
  if (m_hWnd) DestroyWindow();
  // WM_SETFONT does not pass ownership, so the fonts are deleted here, after the windows that used
  // them.
  if (font_) DeleteObject(font_);
  if (editFont_) DeleteObject(editFont_);
}

bool CTesselTvControl::HasRowSkin() const { return rowSkin_ && rowSkin_->bitmap; }

// Never below 1, because Create and HitRow divide by it.
int CTesselTvControl::RowHeight() const { return HasRowSkin() ? std::max(rowSkin_->height, 1) : 1; }

// The base class creates the window first, since the client size, the scroll bar and the tooltip
// all depend on it. A scroll bar or tooltip that cannot be created does not make the panel fail.
BOOL CTesselTvControl::Create(DWORD style, POINT point, CWnd* parent, UINT id) {
  if (!CDibDisplay::Create(style, point, parent, id)) return FALSE;
  RECT client;
  GetClientRect(&client);
  const int width = scrollBar_.GetFrameSize().cx;
  if (scrollBar_.Create(WS_VISIBLE | WS_TABSTOP, POINT{client.right - width, 0}, this, kScrollBarId))
    scrollBar_.MoveWindow(client.right - width, 0, width, client.bottom);
  // Counts whole rows between a 1-pixel border at the top and bottom: a client 205 high with rows
  // of 40 gives 203 / 40 = 5.
  visibleRows_ = (client.bottom - 2) / RowHeight();
  scrollBar_.SetRange(0, 0, visibleRows_, 1);
  // The row tooltip: the panel answers its text requests with the hovered row's description.
  tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, 0, 0, 0, 0, m_hWnd, nullptr, nullptr, nullptr);
  if (tooltip_) {
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
    // The text is requested anew through TTN_NEEDTEXTW, so a single tool covering the whole panel
    // can describe whichever row is hovered.
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
  return TRUE;
}

// Creates one control of a row at its place relative to the first visible row. For position (4,
// 2), row 3, no scrolling and rows 40 high, that is (5, 123). Null means the control was dropped
// and its pointer reset; callers then skip its setup.
template <typename T>
T* CTesselTvControl::Place(std::unique_ptr<T>& control, POINT at, int rowIndex, bool setFont) {
  const POINT p{at.x + 1, at.y + 1 + (rowIndex - firstRow_) * RowHeight()};
  if (!CreateIn(control, this, p)) return nullptr;
  if (setFont) control->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font_), 0);
  return control.get();
}

void CTesselTvControl::AddSliderParameter(const TvSliderParameter& parameter) {
  auto row = std::unique_ptr<TvParameterRow>(new (std::nothrow) TvParameterRow);
  if (!row) return;
  // Taken before the row is appended, so it is the index the row will get.
  const int index = RowCount();
  row->name.reset(new (std::nothrow) CDibTextDisplay(layout_.sliderName, kLabelColour, false));
  if (Place(row->name, layout_.namePos, index, true)) row->name->SetWindowText(parameter.name.c_str());
  row->units.reset(new (std::nothrow) CDibTextDisplay(layout_.units, kLabelColour, false));
  if (Place(row->units, layout_.unitsPos, index, true)) row->units->SetWindowText(parameter.units.c_str());
  row->slider.reset(new (std::nothrow) CTesselTvSlider(layout_.slider));
  if (CTesselTvSlider* slider = Place(row->slider, layout_.sliderPos, index, false)) {
    slider->SetRange(TesselValue::Float(parameter.minimum), TesselValue::Float(parameter.maximum));
    slider->SetDefault(0, TesselValue::Float(parameter.defaultValue));
    slider->stepSize_ = parameter.step;
    slider->pageStep_ = 10;
    // Comes last, because it reads the range set above and, for a logarithmic parameter, replaces
    // both the range and the step.
    slider->SetLinear(parameter.logarithmic != 1);
  }
  row->edit.reset(new (std::nothrow) CDibLinkedEdit(layout_.valueEdit, 0, LabelColourRef()));
  if (CDibLinkedEdit* edit = Place(row->edit, layout_.editPos, index, false)) {
    edit->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(editFont_ ? editFont_ : font_), 0);
    // The edit works on the slider, so the slider is created first; without one the edit stays
    // unlinked.
    if (row->slider) {
      edit->SetClient(row->slider.get());
      row->slider->UpdateLinkedText();
    }
  }
  row->description = parameter.description;
  AppendRow(std::move(row));
}

void CTesselTvControl::AddListParameter(const TvListParameter& parameter) {
  auto row = std::unique_ptr<TvParameterRow>(new (std::nothrow) TvParameterRow);
  if (!row) return;
  const int index = RowCount();
  row->name.reset(new (std::nothrow) CDibTextDisplay(layout_.listName, kLabelColour, false));
  if (Place(row->name, layout_.namePos, index, true)) row->name->SetWindowText(parameter.name.c_str());
  row->list.reset(new (std::nothrow) CTesselCombo(layout_.list));
  if (CTesselCombo* list = Place(row->list, layout_.listPos, index, true)) {
    // Names and values are paired by position; surplus entries in the longer list are ignored.
    const size_t count = std::min(parameter.itemNames.size(), parameter.itemValues.size());
    for (size_t i = 0; i < count; ++i) list->AddItem(parameter.itemNames[i], TesselValue::Long(parameter.itemValues[i]));
    list->SetDefault(0, TesselValue::Long(parameter.defaultItem));
    list->SelectByValue(list->current_[0], false);
  }
  row->description = parameter.description;
  AppendRow(std::move(row));
}

void CTesselTvControl::AddTriggerParameter(const TvTriggerParameter& parameter) {
  auto row = std::unique_ptr<TvParameterRow>(new (std::nothrow) TvParameterRow);
  if (!row) return;
  const int index = RowCount();
  row->name.reset(new (std::nothrow) CDibTextDisplay(layout_.triggerName, kLabelColour, false));
  if (Place(row->name, layout_.namePos, index, true)) row->name->SetWindowText(parameter.name.c_str());
  row->trigger.reset(new (std::nothrow) CTvTriggerButton);
  if (CTvTriggerButton* trigger = Place(row->trigger, layout_.triggerPos, index, false))
    trigger->SetValueSilently(TesselValue::Long(0));
  row->description = parameter.description;
  AppendRow(std::move(row));
}

// The row must be in rows_ before the range is counted. UpdateScrollRange returns to the top, so
// adding a row also undoes any scrolling. Rows missing some controls are kept; LayoutRows skips
// what is null.
void CTesselTvControl::AppendRow(std::unique_ptr<TvParameterRow> row) {
  rows_.push_back(std::move(row));
  UpdateScrollRange();
  LayoutRows();
}

void CTesselTvControl::RemoveAllParameters() {
  // The hovered index would refer to a row that no longer exists.
  hoverRow_ = -1;
  rows_.clear();
  if (scrollBar_.m_hWnd) scrollBar_.SetRange(0, 0, visibleRows_, 1);
  firstRow_ = 0;
  if (m_hWnd) Invalidate(TRUE);
}

void CTesselTvControl::UpdateScrollRange() {
  // The highest position is the number of rows that do not fit: 8 rows with 5 visible scroll over
  // 0..3, and 3 rows give 0.
  scrollBar_.SetRange(0, std::max(0, RowCount() - visibleRows_), visibleRows_, 1);
  scrollBar_.force_ = false;
  // Set without notification, so OnScroll does not run; firstRow_ is therefore reset by hand to
  // match.
  scrollBar_.SetValue(0, TesselValue::Long(0), false, false);
  firstRow_ = 0;
}

void CTesselTvControl::LayoutRows() {
  if (!HasRowSkin()) return;
  const int count = RowCount();
  const int last = std::min(count, firstRow_ + visibleRows_);
  // Goes through all rows, not just the visible ones, because a row scrolled out of view has to be
  // hidden. With firstRow_ at 2, row 1 gets an offset of minus one row height and is hidden.
  for (int i = 0; i < count; ++i) {
    TvParameterRow& row = *rows_[static_cast<size_t>(i)];
    const int offset = (i - firstRow_) * RowHeight();
    const bool shown = i >= firstRow_ && i < last;
    auto move = [&](CWnd* control, POINT at) {
      if (!control || !control->m_hWnd) return;
      control->SetWindowPos(nullptr, at.x + 1, at.y + 1 + offset, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      control->ShowWindow(shown ? SW_SHOWNA : SW_HIDE);
    };
    move(row.name.get(), layout_.namePos);
    move(row.units.get(), layout_.unitsPos);
    move(row.edit.get(), layout_.editPos);
    move(row.slider.get(), layout_.sliderPos);
    move(row.list.get(), layout_.listPos);
    move(row.trigger.get(), layout_.triggerPos);
  }
}

int CTesselTvControl::HitRow(POINT point) const {
  if (!HasRowSkin()) return -1;
  const int row = (point.y - 1) / RowHeight() + firstRow_;
  // The test for y is needed because integer division rounds toward zero: at y = 0, -1 / 40 is 0
  // and would hit the first visible row. At y = 85 with firstRow_ at 2, 84 / 40 + 2 gives row 4.
  return point.y >= 1 && row < RowCount() ? row : -1;
}

std::u16string CTesselTvControl::HoverText() const {
  if (hoverRow_ < 0 || hoverRow_ >= RowCount()) return {};
  std::u16string text = rows_[static_cast<size_t>(hoverRow_)]->description;
  // The tooltip's buffer holds 80 characters, the last being the terminator.
  if (text.size() > 79) text.resize(79);
  return text;
}

void CTesselTvControl::OnScroll() {
  const int value = TesselValueToInt(scrollBar_.GetValue(0));
  if (value == firstRow_) return;
  firstRow_ = value;
  // Painting is held back while the rows move one by one. Turning it on again repaints nothing by
  // itself, hence the RedrawWindow that includes the children.
  SendMessage(WM_SETREDRAW, FALSE, 0);
  LayoutRows();
  SendMessage(WM_SETREDRAW, TRUE, 0);
  RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void CTesselTvControl::Paint() {
  CPaintDC dc(this);
  RECT client;
  GetClientRect(&client);
  {
    CMemDC memory(dc, client);
    DrawFrame(memory, 0, 0);
    if (HasRowSkin()) {
      const int third = rowSkin_->width / 3;
      const int last = std::min(firstRow_ + visibleRows_, RowCount());
      for (int i = firstRow_; i < last; ++i) {
        const TvParameterRow& row = *rows_[static_cast<size_t>(i)];
        // The skin holds three row pictures side by side: slider, list, trigger. With a skin 600
        // wide each is 200, and a list row uses 200 to 399.
        const int column = row.list ? 1 : (row.trigger ? 2 : 0);
        const int y = 1 + (i - firstRow_) * RowHeight();
        const RECT to{1, y, 1 + third, y + RowHeight()};
        const RECT from{column * third, 0, (column + 1) * third, RowHeight()};
        BlitDib(to, memory, rowSkin_, from, false);
      }
    }
    // The scroll bar paints itself.
    if (scrollBar_.m_hWnd) {
      RECT bar;
      scrollBar_.GetWindowRect(&bar);
      ScreenToClient(&bar);
      // The clip goes on dc while memory is still in scope, so the buffered picture leaves the
      // bar's area alone when it is copied at the closing brace.
      ExcludeClipRect(dc, bar.left, bar.top, bar.right, bar.bottom);
    }
  }
}

LRESULT CTesselTvControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The row controls notify the panel as their parent; the message is passed on unchanged so that
  // the panel's own parent receives it.
  if (message == RWM_VALUE_NOTIFY) return ::SendMessageW(::GetParent(m_hWnd), message, wParam, lParam);
  switch (message) {
    case WM_MOUSEMOVE:
      // Remembered for the tooltip, whose later text request does not say which row is meant.
      hoverRow_ = HitRow(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return CDibDisplay::WindowProc(message, wParam, lParam);
    case WM_SHOWWINDOW:
      if (wParam)
        for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
          ::InvalidateRect(child, nullptr, FALSE);
      return CDibDisplay::WindowProc(message, wParam, lParam);
    case WM_PAINT: Paint(); return 0;
    case WM_COMMAND:
      // Row controls share one id, so only the scroll bar can be told apart here.
      if (LOWORD(wParam) == kScrollBarId && HIWORD(wParam) == NotifyChanged) {
        OnScroll();
        return 0;
      }
      return CDibDisplay::WindowProc(message, wParam, lParam);
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header && header->code == TTN_NEEDTEXTW) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        // Copied into the buffer of the notification itself, because the string from HoverText is
        // gone after this statement.
        CopyToolTipText(HoverText(), info->szText, sizeof info->szText / sizeof info->szText[0]);
        info->lpszText = info->szText;
        return 0;
      }
      return CDibDisplay::WindowProc(message, wParam, lParam);
    }
    case WM_DESTROY:
      if (scrollBar_.m_hWnd) scrollBar_.DestroyWindow();
      return CDibDisplay::WindowProc(message, wParam, lParam);
    default: return CDibDisplay::WindowProc(message, wParam, lParam);
  }
}

// ---- the program's two panels ----

namespace {

// The two panels share one arrangement. They differ in most of their skins and in the edit and
// units columns, which sit 37 pixels further right in the preset panel (149 against 112, 177
// against 140). In both, the units start 28 pixels after the edit, which is the edit's width.
TvPanelLayout MakeLayout(bool preset) {
  using namespace tvskin;
  TvPanelLayout l;
  l.rowSkin = preset ? kPresetRow : kMasterRow;
  l.sliderName = preset ? kPresetName : kMasterName;
  l.units = preset ? kPresetUnits : kMasterUnits;
  l.valueEdit = preset ? kPresetEdit : kMasterEdit;
  l.slider = preset ? kPresetSlider : kMasterSlider;
  l.listName = preset ? kPresetListName : kListName;
  l.triggerName = kListName;
  l.list.comboBitmap = preset ? kPresetCombo : kMasterCombo;
  l.list.listBitmap = preset ? kPresetList : kMasterList;
  l.list.buttonBitmap = preset ? kPresetButton : kComboButton;
  l.list.scrollBar[0] = kScrollTrack;
  l.list.scrollBar[1] = kScrollThumb;
  // Start stands before end in this array, while the panel's constructor takes the end first.
  l.list.scrollBar[2] = kScrollStart;
  l.list.scrollBar[3] = kScrollEnd;
  l.list.textColour = RGB(174, 186, 210);
  l.list.borderColour = RGB(148, 181, 181);
  l.list.highlightColour = 0x60C0C0C0u;
  l.list.vertical = false;
  l.namePos = POINT{4, 2};
  l.sliderPos = POINT{2, 14};
  l.editPos = POINT{preset ? 149 : 112, 2};
  l.unitsPos = POINT{preset ? 177 : 140, 2};
  l.listPos = POINT{2, 14};
  l.triggerPos = POINT{1, 13};
  return l;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid for any
// panel.
const TvPanelLayout& MasterTvLayout() {
  static const TvPanelLayout layout = MakeLayout(false);
  return layout;
}

const TvPanelLayout& PresetTvLayout() {
  static const TvPanelLayout layout = MakeLayout(true);
  return layout;
}

CTesselMultiTv::CTesselMultiTv()
    : CTesselTvControl(tvskin::kMasterPanel, MasterTvLayout(), tvskin::kScrollTrack, tvskin::kScrollThumb,
                       tvskin::kScrollEnd, tvskin::kScrollStart) {}

CTesselPresetTv::CTesselPresetTv()
    : CTesselTvControl(tvskin::kPresetPanel, PresetTvLayout(), tvskin::kScrollTrack, tvskin::kScrollThumb,
                       tvskin::kScrollEnd, tvskin::kScrollStart) {}
