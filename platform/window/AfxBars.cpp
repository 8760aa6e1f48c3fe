// Toolbars, rebars, status bars, static splitters, dialogs and property sheets, tool and splash
// windows. User-interface thread only.
#include "platform/window/AfxBars.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/window/AfxApp.h"
#include "platform/window/Dialog.h"
#include "platform/window/WindowBackend.h"
#include "platform/window/detail/Theme.h"

namespace {

// Implements the windows around a frame's view: control bars, splitter panes, dialogs, tabbed
// sheets and self-deleting popups. Bars compute their item rectangles from stored data and use the
// same calculation for painting, hit tests and invalidation, so a change to one shows in all.
// Command updates flow from the frame through OnUpdateCmdUI into button and pane styles, while
// clicks go back to it as posted WM_COMMAND messages. Modal dialogs and sheets share AfxModalLoop
// and end by setting ended_, after which DoModal destroys the window. Tool and splash windows must
// come from new, since PostNcDestroy deletes them.
constexpr int kBarPad = 3;
constexpr int kSeparatorWidth = 8;

// A stock font, so no caller deletes it. Measuring and drawing both use it, which keeps computed
// widths true to the drawn text.
HFONT BarFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// Measures on the screen's device context, so it works before any bar window exists. The old font
// goes back in before the context is released.
int TextWidth(const std::u16string& text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, BarFont());
  SIZE s;
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return s.cx;
}

int TextHeight() {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, BarFont());
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return tm.tmHeight;
}

// A string resource's part: 0 the status text, 1 the tip ("status\ntip").
std::u16string ResourcePart(UINT id, int part) {
  const std::u16string text = LoadResourceString(nullptr, id);
  const size_t nl = text.find(u'\n');
  // A text without a newline is all status text: substr(0, npos) returns it whole, and the tip is
  // empty. "Open a file\nOpen" gives "Open a file" for part 0 and "Open" for part 1.
  if (part == 0) return text.substr(0, nl);
  return nl == std::u16string::npos ? std::u16string() : text.substr(nl + 1);
}

// Takes the rectangle by value, so the caller's copy stays as it was. DT_NOPREFIX draws ampersands
// as they are.
void DrawLabel(HDC dc, const std::u16string& text, RECT r, COLORREF colour, UINT format) {
  HGDIOBJ old = SelectObject(dc, BarFont());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  SelectObject(dc, old);
}

// Turns the generic command-update calls into pane styles and text, so a handler written for a
// menu item also works for a pane. The caller sets bar and m_nIndex before each DoUpdate; a check
// appears as SBPS_POPOUT, which Paint draws as an accented border.
class CStatusCmdUI : public CCmdUI {
 public:
  CStatusBar* bar = nullptr;
  void Enable(BOOL on) override {
    const UINT style = bar->GetPaneStyle(static_cast<int>(m_nIndex));
    bar->SetPaneStyle(static_cast<int>(m_nIndex), on ? (style & ~SBPS_DISABLED) : (style | SBPS_DISABLED));
    m_bEnableChanged = TRUE;
  }
  void SetCheck(int check) override {
    const UINT style = bar->GetPaneStyle(static_cast<int>(m_nIndex));
    bar->SetPaneStyle(static_cast<int>(m_nIndex), check ? (style | SBPS_POPOUT) : (style & ~SBPS_POPOUT));
  }
  void SetRadio(BOOL on) override { SetCheck(on ? 1 : 0); }
  void SetText(LPCWSTR text) override { bar->SetPaneText(static_cast<int>(m_nIndex), text ? text : u""); }
};

// Has no background brush: the bars answer WM_ERASEBKGND with 1 and fill their whole client area
// in WM_PAINT, which avoids flicker.
LPCWSTR BarClass() { return AfxRegisterWndClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW), nullptr); }

}  // namespace

// ================================================================ CToolBar

CToolBar::CToolBar() = default;

CToolBar::~CToolBar() {
  if (images_) ImageList_Destroy(images_);
}

// UpdateTips does nothing until tip_ exists, so buttons set before this call get their tips at the
// next Layout, for example on WM_SIZE.
BOOL CToolBar::CreateEx(CWnd* parent, DWORD ctrlStyle, DWORD style, UINT id) {
  ctrlStyle_ = ctrlStyle;
  m_dwStyle = style & (CBRS_ALIGN_ANY | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_FIXED);
  if (!CreateEx_(parent, style, id)) return FALSE;
  if (m_dwStyle & CBRS_TOOLTIPS) {
    tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, u"", WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0,
                           m_hWnd, nullptr, nullptr, nullptr);
  }
  return TRUE;
}

BOOL CToolBar::LoadBitmap(UINT resourceId) {
  HBITMAP strip = static_cast<HBITMAP>(LoadImageW(nullptr, MAKEINTRESOURCEW(resourceId), IMAGE_BITMAP, 0, 0, 0));
  if (!strip) return FALSE;
  const BOOL ok = SetBitmap(strip);
  // The image list keeps its own copy of the pixels, so the loaded strip can go whether or not
  // SetBitmap succeeded.
  DeleteObject(strip);
  return ok;
}

// Cuts the strip into images of the present image_ size, so call SetSizes first when the size
// differs; SetSizes does not rebuild the list. Pixels in the key colour become transparent. The
// caller keeps ownership of the strip.
BOOL CToolBar::SetBitmap(HBITMAP strip, COLORREF key) {
  if (!strip) return FALSE;
  if (images_) ImageList_Destroy(images_);
  images_ = ImageList_Create(image_.cx, image_.cy, ILC_COLOR32 | ILC_MASK, 8, 8);
  const BOOL ok = ImageList_AddMasked(images_, strip, key) >= 0;
  Invalidate();
  return ok;
}

void CToolBar::SetSizes(SIZE button, SIZE image) {
  button_ = button;
  image_ = image;
  Layout();
}

// Images are numbered across real buttons alone: ids A, separator, B get images 0, -1 and 1, so
// the strip needs no blank for a separator. A null ids makes count separators.
BOOL CToolBar::SetButtons(const UINT* ids, int count) {
  buttons_.clear();
  int image = 0;
  for (int i = 0; i < count; ++i) {
    const UINT id = ids ? ids[i] : ID_SEPARATOR;
    if (id == ID_SEPARATOR) buttons_.push_back(Button{0, TBBS_SEPARATOR, -1, u""});
    else buttons_.push_back(Button{id, TBBS_BUTTON, image++, ResourcePart(id, 1)});
  }
  // Both are indexes into the old button list and would point at the wrong button, or past the
  // end, in the new one.
  hot_ = pressed_ = -1;
  Layout();
  return TRUE;
}

UINT CToolBar::GetItemID(int index) const {
  return index >= 0 && index < GetCount() ? buttons_[static_cast<size_t>(index)].id : 0;
}

int CToolBar::CommandToIndex(UINT id) const {
  for (int i = 0; i < GetCount(); ++i)
    if (buttons_[static_cast<size_t>(i)].id == id && id != ID_SEPARATOR) return i;
  return -1;
}

UINT CToolBar::GetButtonStyle(int index) const {
  return index >= 0 && index < GetCount() ? buttons_[static_cast<size_t>(index)].style : 0;
}

void CToolBar::SetButtonStyle(int index, UINT style) {
  if (index < 0 || index >= GetCount()) return;
  Button& b = buttons_[static_cast<size_t>(index)];
  // The update pass runs at idle time and mostly finds nothing new; returning here spares a
  // repaint on every pass.
  if (b.style == style) return;
  b.style = style;
  RECT r;
  GetItemRect(index, &r);
  InvalidateRect(&r, TRUE);
}

// Adds up the widths of the items before it, with one pixel between neighbours. Buttons 24 wide
// give 4 to 28 for the first and 29 to 53 for the second. An index out of range yields an empty
// rectangle.
void CToolBar::GetItemRect(int index, RECT* r) const {
  int x = kBarPad + 1;
  for (int i = 0; i < GetCount(); ++i) {
    const int w = (buttons_[static_cast<size_t>(i)].style & TBBS_SEPARATOR) ? kSeparatorWidth : button_.cx;
    if (i == index) {
      *r = RECT{x, kBarPad, x + w, kBarPad + button_.cy};
      return;
    }
    x += w + 1;
  }
  *r = RECT{};
}

void CToolBar::SetButtonTip(UINT id, const std::u16string& tip) {
  const int i = CommandToIndex(id);
  if (i < 0) return;
  buttons_[static_cast<size_t>(i)].tip = tip;
  UpdateTips();
}

// Separators are skipped, so a result of 0 or more is a real button and callers need not check for
// that again.
int CToolBar::HitTest(POINT p) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (buttons_[static_cast<size_t>(i)].style & TBBS_SEPARATOR) continue;
    RECT r;
    GetItemRect(i, &r);
    if (PtInRect(&r, p)) return i;
  }
  return -1;
}

// The extra pixel holds the shadow line that Paint draws along the bottom edge: buttons 22 high
// make a bar 29 thick.
SIZE CToolBar::CalcFixedLayout(int length, BOOL horizontal) {
  const int thick = button_.cy + 2 * kBarPad + 1;
  return horizontal ? SIZE{length, thick} : SIZE{thick, length};
}

void CToolBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) {
  CToolCmdUI ui;
  ui.m_pOther = this;
  ui.m_nIndexMax = static_cast<UINT>(GetCount());
  for (int i = 0; i < GetCount(); ++i) {
    const Button& b = buttons_[static_cast<size_t>(i)];
    if (b.style & TBBS_SEPARATOR) continue;
    ui.m_nIndex = static_cast<UINT>(i);
    ui.m_nID = b.id;
    // The pressed bit belongs to the mouse handling, not to the command's state. It is kept from
    // the update handlers and merged back afterwards, so an update in mid-click does not lose it.
    ui.style = b.style & ~TBBS_PRESSED;
    ui.DoUpdate(target, disableIfNoHandler);
    SetButtonStyle(i, ui.style | (b.style & TBBS_PRESSED));
  }
}

void CToolBar::Layout() {
  UpdateTips();
  Invalidate();
}

// The tooltip control stores each button's rectangle, so any change of layout means removing the
// old entries and adding all again. tipIds_ remembers what was registered, because buttons_ may
// already hold a different set.
void CToolBar::UpdateTips() {
  if (!tip_ || !m_hWnd) return;
  for (UINT id : tipIds_) {
    TOOLINFOW ti;
    ti.hwnd = m_hWnd;
    ti.uId = id;
    SendMessageW(tip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
  tipIds_.clear();
  for (int i = 0; i < GetCount(); ++i) {
    Button& b = buttons_[static_cast<size_t>(i)];
    if ((b.style & TBBS_SEPARATOR) || b.tip.empty()) continue;
    TOOLINFOW ti;
    ti.hwnd = m_hWnd;
    ti.uId = b.id;
    GetItemRect(i, &ti.rect);
    ti.lpszText = b.tip.data();
    SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    tipIds_.push_back(b.id);
  }
}

// The old button must be invalidated before hot_ changes and the new one after, as each loses or
// gains its highlight. -1 stands for no button and brings back the idle message.
void CToolBar::SetHot(int index) {
  if (index == hot_) return;
  RECT r;
  if (hot_ >= 0) {
    GetItemRect(hot_, &r);
    InvalidateRect(&r, TRUE);
  }
  hot_ = index;
  if (hot_ >= 0) {
    GetItemRect(hot_, &r);
    InvalidateRect(&r, TRUE);
  }
  // Fly-by help: the status bar names the command under the pointer.
  if (m_dwStyle & CBRS_FLYBY) {
    if (CFrameWnd* frame = GetDockingFrame())
      frame->SendMessage(WM_SETMESSAGESTRING, hot_ >= 0 ? GetItemID(hot_) : AFX_IDS_IDLEMESSAGE, 0);
  }
}

void CToolBar::Paint(HDC dc) {
  RECT client;
  GetClientRect(&client);
  theme::Fill(dc, client, theme::kFace);
  theme::HLine(dc, client.left, client.right, client.bottom - 1, theme::kShadow);
  const bool flat = (ctrlStyle_ & TBSTYLE_FLAT) != 0;
  for (int i = 0; i < GetCount(); ++i) {
    const Button& b = buttons_[static_cast<size_t>(i)];
    RECT r;
    GetItemRect(i, &r);
    if (b.style & TBBS_SEPARATOR) {
      const int x = (r.left + r.right) / 2;
      theme::VLine(dc, x, r.top + 3, r.bottom - 3, theme::kSeparator);
      continue;
    }
    const bool disabled = (b.style & TBBS_DISABLED) != 0;
    // A held button looks pressed while the pointer is over it and pops up when dragged off,
    // matching WM_LBUTTONUP, which sends no command in that case. A disabled button is drawn
    // neither down nor hot.
    const bool down = !disabled && ((b.style & (TBBS_CHECKED | TBBS_INDETERMINATE)) || (pressed_ == i && hot_ == i));
    const bool hot = !disabled && hot_ == i;
    if (down) theme::Round(dc, r, theme::kRadius, theme::kRaisedDown, theme::kAccent);
    else if (hot) theme::Round(dc, r, theme::kRadius, theme::kRaisedHot, theme::kBorderStrong);
    else if (!flat) theme::Round(dc, r, theme::kRadius, theme::kRaised, theme::kBorder);
    if (images_ && b.image >= 0 && b.image < ImageList_GetImageCount(images_)) {
      // The image is centred and moves one pixel right and down with a pressed button: a 16-wide
      // image in a 24-wide button starts 4 pixels in, or 5 when down.
      const int x = r.left + (RectWidth(r) - image_.cx) / 2 + (down ? 1 : 0);
      const int y = r.top + (RectHeight(r) - image_.cy) / 2 + (down ? 1 : 0);
      if (disabled) ImageList_DrawEx(images_, b.image, dc, x, y, 0, 0, CLR_NONE, theme::kFace, ILD_TRANSPARENT | ILD_BLEND50);
      else ImageList_Draw(images_, b.image, dc, x, y, ILD_TRANSPARENT);
    }
  }
}

LRESULT CToolBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The tooltip learns of the pointer through these relayed messages, which must happen before the
  // switch because its mouse cases return directly.
  if (tip_ && (message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)) {
    MSG m;
    m.hwnd = m_hWnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    SendMessageW(tip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  }
  switch (message) {
    case WM_PAINT: {
      CPaintDC dc(this);
      Paint(dc);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEMOVE: {
      const int i = HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      SetHot(i);
      // Leave tracking ends once WM_MOUSELEAVE has been delivered, so it is requested again on
      // every move.
      TRACKMOUSEEVENT tme;
      tme.dwFlags = TME_LEAVE;
      tme.hwndTrack = m_hWnd;
      TrackMouseEvent(&tme);
      return 0;
    }
    case WM_MOUSELEAVE:
      if (pressed_ < 0) SetHot(-1);
      return 0;
    case WM_LBUTTONDOWN: {
      const int i = HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      if (i >= 0 && !(buttons_[static_cast<size_t>(i)].style & TBBS_DISABLED)) {
        pressed_ = i;
        SetHot(i);
        // Capture brings the button-up message here even when the pointer has left the bar;
        // otherwise pressed_ would stay set.
        SetCapture();
        RECT r;
        GetItemRect(i, &r);
        InvalidateRect(&r, TRUE);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      const int was = pressed_;
      if (was < 0) return 0;
      // Cleared before ReleaseCapture, so that anything this sends back to the window already
      // finds no button pressed.
      pressed_ = -1;
      ReleaseCapture();
      const int i = HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      RECT r;
      GetItemRect(was, &r);
      InvalidateRect(&r, TRUE);
      // Released over another place: the click is given up and no command goes out.
      if (i != was) {
        SetHot(i);
        return 0;
      }
      Button& b = buttons_[static_cast<size_t>(was)];
      if (b.style & TBBS_CHECKBOX) {
        // A check button turns; the update pass has the last word.
        if (b.style & TBBS_GROUP) {
          // All TBBS_GROUP buttons of the bar form one radio group, even across separators.
          for (Button& other : buttons_)
            if (other.style & TBBS_GROUP) other.style &= ~TBBS_CHECKED;
          b.style |= TBBS_CHECKED;
        } else {
          b.style ^= TBBS_CHECKED;
        }
        Invalidate();
      }
      // Posted, not sent, so the command runs after this handler has finished with the button
      // reference; the command may replace the buttons or close the frame.
      if (CFrameWnd* frame = GetDockingFrame()) frame->PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(b.id), 0), 0);
      return 0;
    }
    case WM_SIZE: Layout(); break;
    case WM_DESTROY:
      if (tip_) {
        ::DestroyWindow(tip_);
        tip_ = nullptr;
      }
      break;
    default: break;
  }
  return CControlBar::WindowProc(message, wParam, lParam);
}

// ================================================================ CControlBar creation

BOOL CControlBar::CreateEx_(CWnd* parent, DWORD style, UINT id) {
  // The CBRS bits are the bar's own and are kept in m_dwStyle; they are masked out because the
  // window would read the same bits as window styles. The bar starts with an empty rectangle and
  // gets its size from the layout.
  return CWnd::CreateEx(0, BarClass(), u"", (style & ~(CBRS_ALIGN_ANY | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_FIXED)) |
                                                  WS_CHILD | WS_CLIPSIBLINGS,
                        RECT{0, 0, 0, 0}, parent, id);
}

// ================================================================ CReBar

BOOL CReBar::Create(CWnd* parent, DWORD style, UINT id) {
  m_dwStyle = style & CBRS_ALIGN_ANY;
  return CreateEx_(parent, style, id);
}

// Both windows must exist already. The child is laid out at once, and the frame then recalculates
// because another band may have changed the rebar's height.
BOOL CReBar::AddBar(CWnd* bar, LPCWSTR text, UINT bandStyle) {
  if (!bar || !bar->m_hWnd || !m_hWnd) return FALSE;
  // The bar leaves the frame's own list: the rebar places it now.
  if (auto* controlBar = dynamic_cast<CControlBar*>(bar)) {
    if (CFrameWnd* frame = GetDockingFrame()) frame->RemoveControlBar(controlBar);
  }
  ::SetParent(bar->m_hWnd, m_hWnd);
  bands_.push_back(Band{bar, text ? text : u"", bandStyle, RECT{}});
  RECT client;
  GetClientRect(&client);
  Layout(RectWidth(client));
  if (CFrameWnd* frame = GetDockingFrame()) frame->RecalcLayout();
  return TRUE;
}

// Text height plus 6 is the floor, so a band with nothing but a label is readable: text 16 high
// gives 22, and a toolbar that wants 29 raises the band to 29.
int CReBar::BandHeight(const Band& b) const {
  int h = TextHeight() + 6;
  if (auto* bar = dynamic_cast<CControlBar*>(b.child)) {
    h = std::max<int>(h, bar->CalcFixedLayout(100, TRUE).cy);
  } else if (b.child->m_hWnd) {
    RECT r;
    b.child->GetWindowRect(&r);
    h = std::max<int>(h, RectHeight(r) + 4);
  }
  return h;
}

// The 4 or 10 pixels before the text must agree with the offset used in WM_PAINT, or the label
// would run under the child window.
int CReBar::LabelWidth(const Band& b) const {
  int w = (b.style & RBBS_NOGRIPPER) ? 4 : 10;
  if (!b.text.empty()) w += TextWidth(b.text) + 8;
  return w;
}

// Splits the bands into rows, giving each row the height of its tallest band. With a width of 600,
// a 10-pixel label area and a child 200 wide, the first of two bands spans 0 to 210 and the second
// 210 to 600.
void CReBar::Layout(int width) {
  int y = 0;
  size_t i = 0;
  while (i < bands_.size()) {
    // One row: this band and the following ones without a break.
    size_t end = i + 1;
    while (end < bands_.size() && !(bands_[end].style & RBBS_BREAK)) ++end;
    int rowHeight = 0;
    for (size_t k = i; k < end; ++k) rowHeight = std::max(rowHeight, BandHeight(bands_[k]));
    // Bands before the last take their natural width; the last takes the rest of the row.
    int x = 0;
    for (size_t k = i; k < end; ++k) {
      Band& b = bands_[k];
      int w = width - x;
      if (k + 1 < end) {
        RECT cr;
        b.child->GetWindowRect(&cr);
        int natural = RectWidth(cr);
        // A toolbar's window may be stretched to any width, so its natural width comes from the
        // right edge of its last button.
        if (auto* tb = dynamic_cast<CToolBar*>(b.child)) {
          RECT last;
          tb->GetItemRect(tb->GetCount() - 1, &last);
          natural = last.right + kBarPad;
        }
        // Capped at what is left of the row, so bands that do not fit shrink, down to nothing,
        // instead of running past the edge.
        w = std::min(width - x, LabelWidth(b) + natural);
      }
      b.rect = RECT{x, y, x + w, y + rowHeight};
      const int left = x + LabelWidth(b);
      b.child->MoveWindow(left, y + 1, std::max(0, x + w - left - 2), rowHeight - 2);
      x += w;
    }
    y += rowHeight;
    i = end;
  }
  Invalidate();
}

void CReBar::GetBandRect(int index, RECT* r) const {
  *r = index >= 0 && index < GetBandCount() ? bands_[static_cast<size_t>(index)].rect : RECT{};
}

// Groups bands into rows exactly as Layout does; the two must change together, or the frame would
// reserve a height that the rows do not fill. RBBS_BREAK on the first band has no effect, as a row
// starts there anyway.
SIZE CReBar::CalcFixedLayout(int length, BOOL horizontal) {
  int height = 0;
  size_t i = 0;
  while (i < bands_.size()) {
    size_t end = i + 1;
    while (end < bands_.size() && !(bands_[end].style & RBBS_BREAK)) ++end;
    int rowHeight = 0;
    for (size_t k = i; k < end; ++k) rowHeight = std::max(rowHeight, BandHeight(bands_[k]));
    height += rowHeight;
    i = end;
  }
  return horizontal ? SIZE{length, height} : SIZE{height, length};
}

// AddBar took these bars off the frame's list, so updates reach them through the rebar.
void CReBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) {
  for (Band& b : bands_)
    if (auto* bar = dynamic_cast<CControlBar*>(b.child)) bar->OnUpdateCmdUI(target, disableIfNoHandler);
}

LRESULT CReBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: Layout(LOWORD(lParam)); break;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      CPaintDC dc(this);
      RECT client;
      GetClientRect(&client);
      theme::Fill(dc, client, theme::kFace);
      for (const Band& b : bands_) {
        if (!(b.style & RBBS_NOGRIPPER)) {
          // The gripper: two rows of dots.
          for (int y = b.rect.top + 5; y < b.rect.bottom - 4; y += 3) {
            theme::Fill(dc, RECT{b.rect.left + 3, y, b.rect.left + 5, y + 1}, theme::kBorderStrong);
          }
        }
        if (!b.text.empty()) {
          RECT t = b.rect;
          t.left += (b.style & RBBS_NOGRIPPER) ? 4 : 10;
          DrawLabel(dc, b.text, t, theme::kTextDim, DT_LEFT);
        }
        theme::HLine(dc, b.rect.left, b.rect.right, b.rect.bottom - 1, theme::kShadow);
        if (b.rect.left > 0) theme::VLine(dc, b.rect.left, b.rect.top + 2, b.rect.bottom - 2, theme::kSeparator);
      }
      return 0;
    }
    default: break;
  }
  return CControlBar::WindowProc(message, wParam, lParam);
}

// ================================================================ CStatusBar

BOOL CStatusBar::Create(CWnd* parent, DWORD style, UINT id) {
  m_dwStyle = style & CBRS_ALIGN_ANY;
  return CreateEx_(parent, style, id);
}

// The first pane stretches and has no border, as it carries the frame's messages. Each other pane
// takes its width from its indicator text here; SetPaneText does not change that width later, so
// longer text needs SetPaneInfo.
BOOL CStatusBar::SetIndicators(const UINT* ids, int count) {
  panes_.clear();
  for (int i = 0; i < count; ++i) {
    const UINT id = ids[i];
    Pane p{id, i == 0 ? SBPS_STRETCH | SBPS_NOBORDERS : SBPS_NORMAL, 0, u""};
    if (id != ID_SEPARATOR) {
      p.text = ResourcePart(id, 0);
      p.width = TextWidth(p.text);
    }
    panes_.push_back(p);
  }
  Invalidate();
  return TRUE;
}

void CStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width) {
  if (index < 0 || index >= GetCount()) return;
  Pane& p = panes_[static_cast<size_t>(index)];
  p.id = id;
  p.style = style;
  p.width = width;
  Invalidate();
}

// An index out of range leaves the three outputs untouched, so callers should give them values
// first.
void CStatusBar::GetPaneInfo(int index, UINT& id, UINT& style, int& width) const {
  if (index < 0 || index >= GetCount()) return;
  const Pane& p = panes_[static_cast<size_t>(index)];
  id = p.id;
  style = p.style;
  width = p.width;
}

UINT CStatusBar::GetPaneStyle(int index) const {
  return index >= 0 && index < GetCount() ? panes_[static_cast<size_t>(index)].style : 0;
}

void CStatusBar::SetPaneStyle(int index, UINT style) {
  if (index < 0 || index >= GetCount() || panes_[static_cast<size_t>(index)].style == style) return;
  panes_[static_cast<size_t>(index)].style = style;
  RECT r;
  GetItemRect(index, &r);
  InvalidateRect(&r, TRUE);
}

// Unchanged text counts as success without a repaint, which matters for texts set on every idle
// pass. With update false the text is stored and appears at the next paint.
BOOL CStatusBar::SetPaneText(int index, const std::u16string& text, BOOL update) {
  if (index < 0 || index >= GetCount()) return FALSE;
  Pane& p = panes_[static_cast<size_t>(index)];
  if (p.text == text) return TRUE;
  p.text = text;
  if (update && m_hWnd) {
    RECT r;
    GetItemRect(index, &r);
    InvalidateRect(&r, TRUE);
  }
  return TRUE;
}

std::u16string CStatusBar::GetPaneText(int index) const {
  return index >= 0 && index < GetCount() ? panes_[static_cast<size_t>(index)].text : u"";
}

int CStatusBar::CommandToIndex(UINT id) const {
  for (int i = 0; i < GetCount(); ++i)
    if (panes_[static_cast<size_t>(i)].id == id) return i;
  return -1;
}

// In a client 400 wide, a last pane with text 30 wide takes 42 with padding and spans 354 to 396.
// The next edge is then 352, so a stretching first pane spans 2 to 352. Before the window exists
// the client counts as empty.
std::vector<RECT> CStatusBar::PaneRects() const {
  RECT client{};
  if (m_hWnd) GetClientRect(&client);
  std::vector<RECT> rects(panes_.size());
  constexpr int kGap = 2;
  constexpr int kTextPad = 6;
  // Fixed panes from the right; the stretching pane gets what is left.
  int right = client.right - 4;
  int stretch = -1;
  for (int i = GetCount() - 1; i >= 0; --i) {
    const Pane& p = panes_[static_cast<size_t>(i)];
    // The scan runs from the right, so the rightmost stretching pane gets the spare room; any
    // further one is placed by its stored width.
    if ((p.style & SBPS_STRETCH) && stretch < 0) {
      stretch = i;
      continue;
    }
    const int w = p.width + 2 * kTextPad;
    rects[static_cast<size_t>(i)] = RECT{right - w, client.top + 3, right, client.bottom - 2};
    right -= w + kGap;
  }
  if (stretch >= 0) {
    int left = client.left + 2;
    for (int i = 0; i < stretch; ++i) left = std::max<int>(left, rects[static_cast<size_t>(i)].right + kGap);
    // In a window too narrow for its fixed panes this gives an empty rectangle instead of one with
    // its right edge before its left.
    rects[static_cast<size_t>(stretch)] = RECT{left, client.top + 3, std::max(left, right), client.bottom - 2};
  }
  return rects;
}

void CStatusBar::GetItemRect(int index, RECT* r) const {
  const std::vector<RECT> rects = PaneRects();
  *r = index >= 0 && index < GetCount() ? rects[static_cast<size_t>(index)] : RECT{};
}

// The 10 extra pixels leave room for the top line, the pane borders and the gap around the text:
// 16 high text gives a bar 26 thick.
SIZE CStatusBar::CalcFixedLayout(int length, BOOL horizontal) {
  const int thick = TextHeight() + 10;
  return horizontal ? SIZE{length, thick} : SIZE{thick, length};
}

void CStatusBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) {
  CStatusCmdUI ui;
  ui.bar = this;
  ui.m_pOther = this;
  ui.m_nIndexMax = static_cast<UINT>(GetCount());
  for (int i = 0; i < GetCount(); ++i) {
    const UINT id = panes_[static_cast<size_t>(i)].id;
    if (id == ID_SEPARATOR) continue;  // the message pane is set by the frame
    ui.m_nIndex = static_cast<UINT>(i);
    ui.m_nID = id;
    ui.DoUpdate(target, FALSE);
  }
  (void)disableIfNoHandler;  // panes without a handler keep their indicator text
}

void CStatusBar::Paint(HDC dc) {
  RECT client;
  GetClientRect(&client);
  theme::Fill(dc, client, theme::kFace);
  theme::HLine(dc, client.left, client.right, client.top, theme::kShadow);
  const std::vector<RECT> rects = PaneRects();
  for (int i = 0; i < GetCount(); ++i) {
    const Pane& p = panes_[static_cast<size_t>(i)];
    const RECT r = rects[static_cast<size_t>(i)];
    if (!(p.style & SBPS_NOBORDERS)) theme::Round(dc, r, 2, theme::kTrack, (p.style & SBPS_POPOUT) ? theme::kAccent : theme::kSeparator);
    // The parent draws this pane. itemData points into the pane's string, so it holds good during
    // the message and must not be kept. Saving the context and clipping to the pane stop the
    // drawing code from affecting its neighbours.
    if (p.style & SBPS_OWNERDRAW) {
      DRAWITEMSTRUCT dis;
      dis.CtlType = ODT_STATIC;
      dis.CtlID = static_cast<UINT>(GetDlgCtrlID());
      dis.itemID = static_cast<UINT>(i);
      dis.itemAction = 1;  // ODA_DRAWENTIRE
      dis.hwndItem = m_hWnd;
      dis.hDC = dc;
      dis.rcItem = r;
      dis.itemData = reinterpret_cast<UINT_PTR>(p.text.c_str());
      const int saved = SaveDC(dc);
      IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
      if (HWND owner = ::GetParent(m_hWnd)) ::SendMessageW(owner, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
      RestoreDC(dc, saved);
      continue;
    }
    if (p.style & SBPS_DISABLED) continue;  // a disabled pane shows no text
    RECT t = r;
    InflateRect(&t, -6, 0);
    DrawLabel(dc, p.text, t, i == 0 ? theme::kText : theme::kTextDim, (p.style & SBPS_STRETCH) ? DT_LEFT | DT_END_ELLIPSIS : DT_CENTER);
  }
}

LRESULT CStatusBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      CPaintDC dc(this);
      Paint(dc);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_SIZE: Invalidate(); break;
    case WM_SETTEXT:
      // The frame's messages go to the first pane.
      if (GetCount() > 0) SetPaneText(0, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
      // Returns without the default handling: pane 0 is the bar's text, and WM_GETTEXT and
      // WM_GETTEXTLENGTH read it from there as well.
      return TRUE;
    case WM_GETTEXT: {
      const std::u16string text = GetPaneText(0);
      auto* out = reinterpret_cast<LPWSTR>(lParam);
      if (!out || wParam == 0) return 0;
      // wParam counts the terminating null too: a buffer of 5 receives "Read" from "Ready" and the
      // result is 4.
      const size_t n = std::min<size_t>(text.size(), wParam - 1);
      std::copy_n(text.data(), n, out);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(GetPaneText(0).size());
    default: break;
  }
  return CControlBar::WindowProc(message, wParam, lParam);
}

// ================================================================ CSplitterWnd

BOOL CSplitterWnd::CreateStatic(CWnd* parent, int rows, int cols, DWORD style, UINT id) {
  // One to 16 rows and columns are allowed. The size lists are filled before the window is made,
  // because WM_SIZE leads to RecalcLayout, which reads them.
  if (rows < 1 || cols < 1 || rows > 16 || cols > 16) return FALSE;
  rows_ = rows;
  cols_ = cols;
  rowInfo_.assign(static_cast<size_t>(rows), Info{});
  colInfo_.assign(static_cast<size_t>(cols), Info{});
  RECT r{};
  if (parent) parent->GetClientRect(&r);
  return CWnd::CreateEx(0, BarClass(), u"", style | WS_CHILD | WS_CLIPCHILDREN, r, parent, id);
}

// Fills one empty cell; an occupied one is refused, so ReplaceView has to destroy the old window
// first. The ideal size belongs to the whole row and column, so the view created last in a row
// sets that row's height.
BOOL CSplitterWnd::CreateView(int row, int col, const CRuntimeClass* viewClass, SIZE initial, CCreateContext* context) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ || !viewClass || GetPane(row, col)) return FALSE;
  CObject* object = viewClass->CreateObject();
  auto* view = dynamic_cast<CWnd*>(object);
  // The runtime class made something that is not a window, or nothing; deleting null is harmless.
  if (!view) {
    delete object;
    return FALSE;
  }
  rowInfo_[static_cast<size_t>(row)].ideal = initial.cy;
  colInfo_[static_cast<size_t>(col)].ideal = initial.cx;
  if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{0, 0, initial.cx, initial.cy}, this,
                    IdFromRowCol(row, col), context)) {
    delete view;
    return FALSE;
  }
  RecalcLayout();
  return TRUE;
}

// Everything needed from the old view (document, frame, active state) is read before it is
// destroyed. If the new view cannot be created the cell stays empty and null is returned. Null
// also comes back when the new pane is a window but not a CView; that window stays in place.
CView* CSplitterWnd::ReplaceView(int row, int col, const CRuntimeClass* viewClass) {
  CWnd* old = GetPane(row, col);
  if (!old || !viewClass) return nullptr;
  auto* oldView = dynamic_cast<CView*>(old);
  CDocument* doc = oldView ? oldView->GetDocument() : nullptr;
  CFrameWnd* frame = GetParentFrame();
  const bool wasActive = frame && oldView && frame->GetActiveView() == oldView;
  RECT r;
  GetPaneRect(row, col, &r);
  old->DestroyWindow();  // a framework view deletes itself
  CCreateContext context;
  context.m_pNewViewClass = viewClass;
  context.m_pCurrentDoc = doc;
  context.m_pCurrentFrame = frame;
  const SIZE keep{colInfo_[static_cast<size_t>(col)].ideal, rowInfo_[static_cast<size_t>(row)].ideal};
  if (!CreateView(row, col, viewClass, keep, &context)) return nullptr;
  auto* view = dynamic_cast<CView*>(GetPane(row, col));
  if (view) {
    // The view gets its initial update before it is made active, so activation finds it already
    // set up.
    view->SendMessage(WM_INITIALUPDATE);
    if (wasActive) frame->SetActiveView(view);
  }
  return view;
}

// Panes are found by child id and not kept in a table, so a destroyed pane simply yields null.
CWnd* CSplitterWnd::GetPane(int row, int col) const {
  HWND h = ::GetDlgItem(m_hWnd, static_cast<int>(IdFromRowCol(row, col)));
  return h ? FromHandlePermanent(h) : nullptr;
}

// Stores the wish and moves nothing; it takes effect at the next RecalcLayout.
void CSplitterWnd::SetRowInfo(int row, int ideal, int min) {
  if (row < 0 || row >= rows_) return;
  rowInfo_[static_cast<size_t>(row)] = Info{ideal, min};
}

void CSplitterWnd::SetColumnInfo(int col, int ideal, int min) {
  if (col < 0 || col >= cols_) return;
  colInfo_[static_cast<size_t>(col)] = Info{ideal, min};
}

// Shares out the space after the bars from the first entry on; the last takes the remainder
// whatever its own ideal and min. With ideals 100 and 50 in a total of 300, the first gets 100 and
// the second 200 less one bar. An ideal of 20 with a min of 50 counts as 50. Too little space
// gives zero sizes, not negative ones.
std::vector<int> CSplitterWnd::Sizes(const std::vector<Info>& info, int total) const {
  std::vector<int> sizes(info.size());
  int left = total - kBarWidth * static_cast<int>(info.size() - 1);
  for (size_t i = 0; i < info.size(); ++i) {
    if (i + 1 == info.size()) {
      sizes[i] = std::max(0, left);
    } else {
      sizes[i] = std::clamp(std::max(info[i].ideal, info[i].min), 0, std::max(0, left));
      left -= sizes[i];
    }
  }
  return sizes;
}

// row and col must lie within the grid, since they index the size lists unchecked.
void CSplitterWnd::GetPaneRect(int row, int col, RECT* r) const {
  RECT client;
  GetClientRect(&client);
  const std::vector<int> heights = Sizes(rowInfo_, RectHeight(client));
  const std::vector<int> widths = Sizes(colInfo_, RectWidth(client));
  int x = 0;
  for (int c = 0; c < col; ++c) x += widths[static_cast<size_t>(c)] + kBarWidth;
  int y = 0;
  for (int rr = 0; rr < row; ++rr) y += heights[static_cast<size_t>(rr)] + kBarWidth;
  *r = RECT{x, y, x + widths[static_cast<size_t>(col)], y + heights[static_cast<size_t>(row)]};
}

void CSplitterWnd::RecalcLayout() {
  if (!m_hWnd) return;
  for (int row = 0; row < rows_; ++row) {
    for (int col = 0; col < cols_; ++col) {
      if (CWnd* pane = GetPane(row, col)) {
        RECT r;
        GetPaneRect(row, col, &r);
        pane->MoveWindow(r);
      }
    }
  }
  Invalidate();
}

LRESULT CSplitterWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: RecalcLayout(); break;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      // The bars between the panes.
      CPaintDC dc(this);
      RECT client;
      GetClientRect(&client);
      theme::Fill(dc, client, theme::kShadow);
      return 0;
    }
    case WM_COMMAND:
    case WM_NOTIFY:
      // Panes speak to the frame.
      if (CWnd* parent = GetParent()) return parent->SendMessage(message, wParam, lParam);
      break;
    default: break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// ================================================================ CDialog

bool CDialog::LoadTemplate(DialogTemplate* out) const {
  // A template given in memory wins over a resource id; with neither, the result is false and the
  // dialog is not created.
  if (hasTemplate_) {
    *out = template_;
    return true;
  }
  return templateId_ && LoadDialogTemplate(nullptr, MAKEINTRESOURCEW(templateId_), out);
}

// Returns -1 when the dialog cannot be made, otherwise the value passed to EndDialog, or IDCANCEL
// if the window vanished without one.
INT_PTR CDialog::DoModal() {
  DialogTemplate dialog;
  if (!LoadTemplate(&dialog)) return -1;
  CWnd* owner = parent_ ? parent_ : AfxGetMainWnd();
  const HWND ownerHwnd = owner ? owner->m_hWnd : nullptr;
  dialog.style |= WS_VISIBLE;
  // These are set before creation because OnInitDialog may already call EndDialog: ended_ then
  // stays true, and the loop returns without waiting.
  modal_ = true;
  ended_ = false;
  result_ = IDCANCEL;
  const bool ownerWasEnabled = ownerHwnd && ::IsWindowEnabled(ownerHwnd);
  if (!CreateDlgIndirect(dialog, owner)) {
    modal_ = false;
    return -1;
  }
  // Disabled after creation has succeeded, so a failure cannot leave the owner locked. An owner
  // that was disabled before stays that way at the end.
  if (ownerWasEnabled) ::EnableWindow(ownerHwnd, FALSE);
  AfxModalLoop(m_hWnd, [this] { return ended_ || !m_hWnd; });
  // The owner is enabled before the dialog is destroyed; in the other order the system could not
  // activate it and would bring some other window forward.
  if (ownerWasEnabled) {
    ::EnableWindow(ownerHwnd, TRUE);
    ::SetActiveWindow(ownerHwnd);
  }
  if (m_hWnd) DestroyWindow();
  modal_ = false;
  return result_;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  templateId_ = templateId;
  DialogTemplate dialog;
  if (!LoadTemplate(&dialog)) return FALSE;
  return CreateIndirect(dialog, parent);
}

BOOL CDialog::CreateIndirect(const DialogTemplate& dialog, CWnd* parent) {
  parent_ = parent;
  modal_ = false;
  return CreateDlgIndirect(dialog, parent);
}

// A modal dialog is merely marked as ended, and DoModal destroys it once its loop has returned, so
// the calling handler still has a window. A modeless one is destroyed right here.
void CDialog::EndDialog(INT_PTR result) {
  result_ = result;
  ended_ = true;
  if (!modal_ && m_hWnd) DestroyWindow();
}

// Handles just the keyboard messages of the dialog and its children. IsDialogMessageW gives Tab,
// Enter, Escape and the arrows their dialog meaning, and its TRUE stops the loop from dispatching
// the key again.
BOOL CDialog::PreTranslateMessage(MSG* msg) {
  if (msg->message >= WM_KEYDOWN && msg->message <= WM_SYSCHAR && (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd)))
    return IsDialogMessageW(m_hWnd, msg);
  return FALSE;
}

BOOL CDialog::OnCmdMsg(UINT id, int code, void* extra) {
  // Mapped handlers come first, so mapping IDOK or IDCANCEL replaces the calls to OnOK and
  // OnCancel below.
  if (CWnd::OnCmdMsg(id, code, extra)) return TRUE;
  // With extra set nothing is run: the caller learns whether a command would be handled, and OK
  // and Cancel answer yes.
  if (code != CN_COMMAND || extra) return (code == CN_COMMAND && extra && (id == IDOK || id == IDCANCEL)) ? TRUE : FALSE;
  if (id == IDOK) {
    OnOK();
    return TRUE;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // The result of OnInitDialog is passed on as the message's answer: TRUE lets the default
      // focus be set, FALSE means the dialog has placed it itself.
      const BOOL focus = OnInitDialog();
      DefWindowProc(message, wParam, lParam);
      return focus;
    }
    case WM_CLOSE:
      OnCancel();
      return 0;
    default: break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// ================================================================ property sheets

namespace {

constexpr int kSheetTabId = 0x3020;
constexpr int kTabHeaderDu = 16;

}  // namespace

// The sheet keeps the bare pointer, so the page must live as long as the sheet uses it. Once the
// tab control exists the page also gets its tab, at the index it has in pages_.
void CPropertySheet::AddPage(CPropertyPage* page) {
  if (!page) return;
  page->sheet_ = this;
  pages_.push_back(page);
  if (tab_) {
    std::u16string caption = page->GetCaption();
    TCITEMW item;
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    ::SendMessageW(tab_, TCM_INSERTITEMW, pages_.size() - 1, reinterpret_cast<LPARAM>(&item));
  }
}

// Needs tab_. Takes the tab control's rectangle in sheet coordinates and has the control reduce it
// to the area below its headers.
RECT CPropertySheet::PageRect() const {
  RECT r;
  ::GetWindowRect(tab_, &r);
  ScreenToClient(&r);
  RECT display = r;
  ::SendMessageW(tab_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  if (EqualRect(&display, &r)) display.top += 26;  // a tab control without the adjustment
  return display;
}

BOOL CPropertySheet::Create() {
  if (m_hWnd) return TRUE;
  // Size the sheet for its largest page (dialog units).
  int cx = 120;
  int cy = 60;
  std::vector<DialogTemplate> templates(pages_.size());
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (!pages_[i]->LoadTemplate(&templates[i])) return FALSE;
    cx = std::max<int>(cx, RectWidth(templates[i].rect));
    cy = std::max<int>(cy, RectHeight(templates[i].rect));
  }
  DialogTemplate sheet;
  sheet.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  sheet.caption = caption_;
  // The pages' font sets the units the sheet is measured in, so the pages fit its display area.
  for (const DialogTemplate& t : templates) {
    if (t.pointSize > 0) {
      sheet.pointSize = t.pointSize;
      sheet.fontFace = t.fontFace;
      break;
    }
  }
  // In dialog units, the smallest page of 120 by 60 gives a sheet of 134 by 114. The tab spans 7
  // to 127 across and 7 to 83 down, the buttons start at 90, OK runs from 23 to 73 and Cancel from
  // 77 to 127.
  sheet.rect = RECT{0, 0, cx + 14, cy + kTabHeaderDu + 14 + 24};
  DialogItemTemplate tab;
  tab.className = WC_TABCONTROLW;
  tab.id = kSheetTabId;
  tab.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  tab.rect = RECT{7, 7, 7 + cx, 7 + cy + kTabHeaderDu};
  DialogItemTemplate ok;
  ok.className = WC_BUTTONW;
  ok.text = u"OK";
  ok.id = IDOK;
  ok.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
  const int buttonsTop = tab.rect.bottom + 7;
  ok.rect = RECT{sheet.rect.right - 7 - 50 - 4 - 50, buttonsTop, sheet.rect.right - 7 - 50 - 4, buttonsTop + 14};
  DialogItemTemplate cancel = ok;
  cancel.text = u"Cancel";
  cancel.id = IDCANCEL;
  cancel.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  cancel.rect = RECT{sheet.rect.right - 7 - 50, buttonsTop, sheet.rect.right - 7, buttonsTop + 14};
  sheet.items = {tab, ok, cancel};
  sheet.style |= DS_CENTER;
  SetTemplate(sheet);
  CWnd* owner = parent_ ? parent_ : AfxGetMainWnd();
  if (!CreateDlgIndirect(sheet, owner)) return FALSE;
  tab_ = ::GetDlgItem(m_hWnd, kSheetTabId);
  for (size_t i = 0; i < pages_.size(); ++i) {
    // The page's own caption goes before the one in its template. The outcome is stored in the
    // page, so GetCaption and the tab agree from now on.
    std::u16string caption = pages_[i]->GetCaption().empty() ? templates[i].caption : pages_[i]->GetCaption();
    pages_[i]->caption_ = caption;
    TCITEMW item;
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    ::SendMessageW(tab_, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  // No page is active yet; with 0 here, SetActivePage(0) would take the first page for shown and
  // return early.
  active_ = -1;
  if (!pages_.empty()) SetActivePage(std::min<int>(static_cast<int>(startPage_), GetPageCount() - 1));
  // The template lacks WS_VISIBLE, so the sheet appears once its first page is in place.
  ShowWindow(SW_SHOW);
  return TRUE;
}

BOOL CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= GetPageCount()) return FALSE;
  if (index == active_) return TRUE;
  CPropertyPage* leaving = GetActivePage();
  // The page being left can veto the change. The tab control may have moved its selection already,
  // so it is set back to the page that stays.
  if (leaving && leaving->m_hWnd && !leaving->OnKillActive()) {
    ::SendMessageW(tab_, TCM_SETCURSEL, static_cast<WPARAM>(active_), 0);
    return FALSE;
  }
  CPropertyPage* page = pages_[static_cast<size_t>(index)];
  if (!page->m_hWnd) {
    // Made when first shown: a child of the sheet without a caption, over the tab's display area.
    DialogTemplate dialog;
    if (!page->LoadTemplate(&dialog)) return FALSE;
    dialog.style = (dialog.style & ~(WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE)) |
                   WS_CHILD | DS_CONTROL;
    // Lets Tab and the mnemonics pass into the page's controls as if they stood on the sheet
    // itself.
    dialog.exStyle |= WS_EX_CONTROLPARENT;
    if (!page->CreateDlgIndirect(dialog, this)) return FALSE;
    page->MoveWindow(PageRect(), FALSE);
    // The page lies over the tab control's display area, so it goes above the tab control (a
    // window is clipped by the siblings above it): the keys reach the page's controls first.
    ::SetWindowPos(page->m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  // The new page is asked before anything visible changes, so a refusal leaves the old page shown
  // and active_ as it was. The window made above is kept for the next try.
  if (!page->OnSetActive()) return FALSE;
  if (leaving && leaving->m_hWnd) leaving->ShowWindow(SW_HIDE);
  active_ = index;
  ::SendMessageW(tab_, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  page->ShowWindow(SW_SHOW);
  return TRUE;
}

BOOL CPropertySheet::PressOK() {
  CPropertyPage* page = GetActivePage();
  // Checking the current page is enough, since each earlier one had to pass OnKillActive before it
  // could be left.
  if (page && page->m_hWnd && !page->OnKillActive()) return FALSE;
  for (CPropertyPage* p : pages_)
    if (p->m_hWnd) p->OnOK();  // every page that was shown applies its values
  result_ = IDOK;
  ended_ = true;
  return TRUE;
}

void CPropertySheet::PressCancel() {
  for (CPropertyPage* p : pages_)
    if (p->m_hWnd) p->OnCancel();
  result_ = IDCANCEL;
  ended_ = true;
}

// Follows CDialog::DoModal, but the pages' windows go first. Clearing tab_ and active_ at the end
// lets the same sheet run again, with page windows made anew when shown.
INT_PTR CPropertySheet::DoModal() {
  CWnd* owner = parent_ ? parent_ : AfxGetMainWnd();
  const HWND ownerHwnd = owner ? owner->m_hWnd : nullptr;
  ended_ = false;
  result_ = IDCANCEL;
  if (!Create()) return -1;
  const bool ownerWasEnabled = ownerHwnd && ::IsWindowEnabled(ownerHwnd);
  if (ownerWasEnabled) ::EnableWindow(ownerHwnd, FALSE);
  AfxModalLoop(m_hWnd, [this] { return ended_ || !m_hWnd; });
  if (ownerWasEnabled) {
    ::EnableWindow(ownerHwnd, TRUE);
    ::SetActiveWindow(ownerHwnd);
  }
  for (CPropertyPage* p : pages_)
    if (p->m_hWnd) p->DestroyWindow();
  if (m_hWnd) DestroyWindow();
  tab_ = nullptr;
  active_ = -1;
  return result_;
}

LRESULT CPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NOTIFY: {
      const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
      if (nm && nm->hwndFrom == tab_) {
        if (nm->code == TCN_SELCHANGING) {
          // The page being left may refuse (its values are not valid).
          CPropertyPage* page = GetActivePage();
          // TRUE makes the tab control keep its present selection.
          return page && page->m_hWnd && !page->OnKillActive() ? TRUE : FALSE;
        }
        if (nm->code == TCN_SELCHANGE) {
          const int index = static_cast<int>(::SendMessageW(tab_, TCM_GETCURSEL, 0, 0));
          // OnKillActive already said yes: switch without asking again.
          CPropertyPage* leaving = GetActivePage();
          const int before = active_;
          // With no active page, SetActivePage sees nothing to leave and skips OnKillActive. It
          // then hides nothing either, so the old page is hidden below, or put back as active if
          // the new one refuses.
          active_ = -1;
          if (!SetActivePage(index)) {
            active_ = before;
            ::SendMessageW(tab_, TCM_SETCURSEL, static_cast<WPARAM>(before), 0);
          } else if (leaving && leaving->m_hWnd && leaving != GetActivePage()) {
            leaving->ShowWindow(SW_HIDE);
          }
          return 0;
        }
      }
      break;
    }
    case WM_DESTROY: tab_ = nullptr; break;
    default: break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

// ================================================================ tool windows

BOOL CToolWindow::CreateTool(CWnd* owner, LPCWSTR title, const RECT& rect, CToolWindow** selfPointer) {
  // The caller's pointer is filled in after creation succeeds and cleared in PostNcDestroy, so it
  // can serve as the test for whether the window is open.
  selfPointer_ = selfPointer;
  if (!CreateEx(WS_EX_TOOLWINDOW, nullptr, title, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, rect, owner, 0)) return FALSE;
  if (selfPointer_) *selfPointer_ = this;
  return TRUE;
}

BOOL CToolWindow::PreCreateWindow(CREATESTRUCTW& cs) {
  // Supplies a class with a face-coloured background when none was named, as CreateTool does by
  // passing null; a class chosen by a derived window is kept.
  if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW), GetSysColorBrush(COLOR_BTNFACE));
  return TRUE;
}

LRESULT CToolWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    DestroyWindow();
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

void CToolWindow::PostNcDestroy() {
  // Cleared only if it still points here, because the variable may hold a newer window by now.
  if (selfPointer_ && *selfPointer_ == this) *selfPointer_ = nullptr;
  delete this;
}

// ================================================================ splash windows

namespace {
// One splash per thread. ShowSplash sets it and PostNcDestroy clears it, so it is null whenever no
// splash is up.
thread_local CSplashWnd* tSplash = nullptr;
constexpr UINT_PTR kSplashTimer = 1;
}  // namespace

// Needs a 32-bit bitmap whose pixels are in memory and returns null for others; ShowSplash then
// keeps the plain rectangle. The caller owns the region.
HRGN CreateRegionFromBitmap(HBITMAP bitmap, COLORREF key) {
  BITMAP bm;
  if (!bitmap || !GetObjectW(bitmap, sizeof(bm), &bm) || !bm.bmBits || bm.bmBitsPixel != 32) return nullptr;
  std::vector<RECT> runs;
  const auto* bits = static_cast<const uint8_t*>(bm.bmBits);
  // A COLORREF has red in its low byte, while a pixel here has blue there, so the channels are
  // swapped: RGB(255, 0, 128) becomes 0xFF0080. The comparisons mask off the pixel's top byte.
  const uint32_t keyPixel = (static_cast<uint32_t>(GetRValue(key)) << 16) | (static_cast<uint32_t>(GetGValue(key)) << 8) | GetBValue(key);
  for (LONG y = 0; y < bm.bmHeight; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(bits + static_cast<size_t>(y) * static_cast<size_t>(bm.bmWidthBytes));
    LONG x = 0;
    // Collects runs of visible pixels, one rectangle of height 1 each. A row of key, key, x, x,
    // key, x gives the runs 2 to 4 and 5 to 6, right ends excluded.
    while (x < bm.bmWidth) {
      while (x < bm.bmWidth && (row[x] & 0xFFFFFF) == keyPixel) ++x;
      const LONG start = x;
      while (x < bm.bmWidth && (row[x] & 0xFFFFFF) != keyPixel) ++x;
      if (x > start) runs.push_back(RECT{start, y, x, y + 1});
    }
  }
  // Space for at least one rectangle is reserved, so the buffer has a body even if every pixel has
  // the key colour.
  std::vector<uint8_t> buffer(sizeof(RGNDATAHEADER) + std::max<size_t>(1, runs.size()) * sizeof(RECT));
  auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
  data->rdh = RGNDATAHEADER{};
  data->rdh.nCount = static_cast<DWORD>(runs.size());
  data->rdh.nRgnSize = static_cast<DWORD>(runs.size() * sizeof(RECT));
  data->rdh.rcBound = RECT{0, 0, bm.bmWidth, bm.bmHeight};
  if (!runs.empty()) std::memcpy(data->Buffer, runs.data(), runs.size() * sizeof(RECT));
  return ExtCreateRegion(nullptr, static_cast<DWORD>(buffer.size()), data);
}

CSplashWnd* CSplashWnd::ShowSplash(HBITMAP bitmap, UINT milliseconds, CWnd* owner, COLORREF key) {
  BITMAP bm;
  if (!bitmap || !GetObjectW(bitmap, sizeof(bm), &bm)) return nullptr;
  // Closes the previous splash first; its PostNcDestroy resets tSplash before the new window is
  // recorded.
  if (tSplash) tSplash->DestroyWindow();
  auto* splash = new CSplashWnd;
  // The handle is stored as given and WM_PAINT draws from it, so the bitmap must stay valid while
  // the splash is up.
  splash->bitmap_ = bitmap;
  const RECT work = GetWindowBackend().WorkArea();
  // Centres on the work area: a bitmap 400 wide in an area from 0 to 1920 starts at 760.
  const LONG x = work.left + (RectWidth(work) - bm.bmWidth) / 2;
  const LONG y = work.top + (RectHeight(work) - bm.bmHeight) / 2;
  if (!splash->CreateEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, nullptr, u"", WS_POPUP, RECT{x, y, x + bm.bmWidth, y + bm.bmHeight},
                        owner, 0)) {
    delete splash;
    return nullptr;
  }
  if (HRGN shape = CreateRegionFromBitmap(bitmap, key)) splash->SetWindowRgn(shape, FALSE);
  tSplash = splash;
  // With 0 there is no timer, and the splash stays until input or a DestroyWindow call closes it.
  if (milliseconds) splash->SetTimer(kSplashTimer, milliseconds);
  // SW_SHOWNA leaves the activation where it is. UpdateWindow then paints at once, because the
  // message loop may not run for a while during startup.
  splash->ShowWindow(SW_SHOWNA);
  splash->UpdateWindow();
  return splash;
}

CSplashWnd* CSplashWnd::Current() { return tSplash; }

// Meant for the messages of the whole thread, whichever window they are for: a key or mouse press
// closes the splash.
BOOL CSplashWnd::PreTranslateAppMessage(MSG* msg) {
  if (!tSplash) return FALSE;
  switch (msg->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      tSplash->DestroyWindow();
      return FALSE;  // the input still goes where it was going
    default: return FALSE;
  }
}

LRESULT CSplashWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kSplashTimer) {
        // The timer message destroys the window, which ends in delete this, so nothing may touch
        // the object after this call.
        DestroyWindow();
        return 0;
      }
      break;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      CPaintDC dc(this);
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(mem, bitmap_);
      RECT r;
      GetClientRect(&r);
      BitBlt(dc, 0, 0, RectWidth(r), RectHeight(r), mem, 0, 0, SRCCOPY);
      SelectObject(mem, old);
      DeleteDC(mem);
      return 0;
    }
    default: break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

void CSplashWnd::PostNcDestroy() {
  if (tSplash == this) tSplash = nullptr;
  delete this;
}
