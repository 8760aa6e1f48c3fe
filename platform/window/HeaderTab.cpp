// The header control (column titles with sort arrows, resizing, owner drawing) and the tab
// control (a strip of tabs with images, keyboard and TCN_ notifications).
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/CommonControls.h"
#include "platform/window/detail/ControlsInternal.h"

using namespace controls;

namespace {

// ================================================================ header

struct Column {
  // Used when an item is inserted without HDI_WIDTH.
  int width = 100;
  std::u16string text;
  int fmt = HDF_LEFT | HDF_STRING;
  LPARAM lParam = 0;
  // A negative index means no image.
  int image = -1;
  // Stored and handed back for the owner; the control does not delete it.
  HBITMAP bitmap = nullptr;
};

// Everything one header window remembers. A mouse press leads to one of two things: a drag of a
// divider, described by the track fields, or a pressed column.
struct HeaderState {
  std::vector<Column> columns;
  HIMAGELIST images = nullptr;
  // Set only with the HDS_BUTTONS style; without it no press is remembered and no HDN_ITEMCLICKW
  // follows.
  int pressed = -1;
  int hot = -1;
  bool tracking = false;
  int trackItem = -1;
  // Pointer and width at the start of the drag. Each new width is worked out from these two and
  // not from the previous step, so clamping at 0 does not make the divider drift from the pointer.
  int trackStartX = 0;
  int trackStartWidth = 0;
  bool hotTracked = false;
  FontSlot font;
};

// Reach on either side of a divider in pixels, which gives a zone 9 pixels wide.
constexpr int kDividerGrab = 4;

// Columns lie side by side from x = 0, so the left edge is the sum of the widths before it: with
// widths 100 and 50, column 1 spans 100 to 150. The index must be valid.
RECT ColumnRect(HWND h, HeaderState* s, int i) {
  const RECT c = Client(h);
  int x = 0;
  for (int k = 0; k < i; ++k) x += s->columns[static_cast<size_t>(k)].width;
  return RECT{x, c.top, x + s->columns[static_cast<size_t>(i)].width, c.bottom};
}

// The column under x, and whether x is on the divider at its right edge.
int HeaderHit(HWND h, HeaderState* s, POINT p, bool* divider) {
  *divider = false;
  int x = 0;
  const RECT c = Client(h);
  // A point above or below the control hits nothing, so a button released there does not count as
  // a click.
  if (p.y < c.top || p.y >= c.bottom) return -1;
  for (int i = 0; i < static_cast<int>(s->columns.size()); ++i) {
    const int right = x + s->columns[static_cast<size_t>(i)].width;
    // The divider is tested before the column body, and so reaches into the next column: with
    // widths 100 and 50, x = 103 is the divider of column 0 and x = 105 the body of column 1.
    // Where two zones overlap, the left column wins.
    if (std::abs(p.x - right) <= kDividerGrab) {
      *divider = true;
      return i;
    }
    if (p.x >= x && p.x < right) return i;
    x = right;
  }
  return -1;
}

// Returns the answer to the notification. For the begin, track and changing codes the callers take
// non-zero as a refusal.
LRESULT NotifyHeader(HWND h, UINT code, int item, HDITEMW* pitem = nullptr, int button = 0) {
  NMHEADERW nm;
  nm.iItem = item;
  nm.iButton = button;
  nm.pitem = pitem;
  return SendNotify(h, &nm.hdr, code);
}

void PaintHeader(HWND h, HeaderState* s, HDC dc) {
  const RECT c = Client(h);
  theme::Fill(dc, c, RGB(38, 41, 47));
  HFONT font = s->font.Get();
  for (int i = 0; i < static_cast<int>(s->columns.size()); ++i) {
    const Column& col = s->columns[static_cast<size_t>(i)];
    const RECT r = ColumnRect(h, s, i);
    // Columns run from left to right, so all later ones lie outside too.
    if (r.left >= c.right) break;
    // The parent paints the whole cell, separator included, on the same device context. It gets
    // the column's lParam as itemData, and the answer is not used.
    if (col.fmt & HDF_OWNERDRAW) {
      DRAWITEMSTRUCT d;
      d.CtlType = ODT_HEADER;
      d.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
      d.itemID = static_cast<UINT>(i);
      d.itemAction = ODA_DRAWENTIRE;
      d.itemState = s->pressed == i ? ODS_SELECTED : 0;
      d.hwndItem = h;
      d.hDC = dc;
      d.rcItem = r;
      d.itemData = static_cast<UINT_PTR>(col.lParam);
      SendMessageW(GetParent(h), WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
      continue;
    }
    // The pressed look takes precedence over the hover look, which appears only when columns act
    // as buttons.
    if (s->pressed == i) theme::Fill(dc, r, theme::kRaisedDown);
    else if (s->hot == i && (Style(h) & HDS_BUTTONS)) theme::Fill(dc, r, theme::kHover);
    theme::VLine(dc, r.right - 1, r.top + 4, r.bottom - 4, theme::kSeparator);
    RECT tr{r.left + 8, r.top, r.right - 8, r.bottom};
    if ((col.fmt & HDF_IMAGE) && s->images && col.image >= 0) {
      int cx = 0;
      int cy = 0;
      ImageList_GetIconSize(s->images, &cx, &cy);
      // Centred vertically: an image of 16 in a row of 24 starts 4 pixels down.
      ImageList_Draw(s->images, col.image, dc, tr.left, r.top + (RectHeight(r) - cy) / 2, ILD_TRANSPARENT);
      tr.left += cx + 4;
    }
    const bool sorted = (col.fmt & (HDF_SORTUP | HDF_SORTDOWN)) != 0;
    // Makes room for the arrow: the text now ends 22 pixels before the right edge, and the arrow's
    // box begins at 20.
    if (sorted) tr.right -= 14;
    UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
    const int justify = col.fmt & HDF_JUSTIFYMASK;
    fmt |= justify == HDF_RIGHT ? DT_RIGHT : justify == HDF_CENTER ? DT_CENTER : DT_LEFT;
    theme::Text(dc, font, col.text, tr, fmt, theme::kTextDim);
    if (sorted) {
      const RECT ar{r.right - 20, r.top, r.right - 6, r.bottom};
      // If both sort bits are set, the up arrow is drawn.
      theme::Chevron(dc, ar, (col.fmt & HDF_SORTUP) ? theme::kUp : theme::kDown, theme::kText, 3.0);
    }
  }
  // Drawn last, so that column fills and owner-drawn cells do not cover it.
  theme::HLine(dc, c.left, c.right, c.bottom - 1, theme::kBorder);
}

// Fills in just the fields that the caller's mask asks for.
void GetItem(const Column& col, HDITEMW* it) {
  if (it->mask & HDI_WIDTH) it->cxy = col.width;
  if (it->mask & HDI_FORMAT) it->fmt = col.fmt;
  if (it->mask & HDI_LPARAM) it->lParam = col.lParam;
  if (it->mask & HDI_IMAGE) it->iImage = col.image;
  if (it->mask & HDI_BITMAP) it->hbm = col.bitmap;
  if ((it->mask & HDI_TEXT) && it->pszText && it->cchTextMax > 0) {
    // One place is kept for the terminator: a 12-character title read into a buffer of 10 gives 9
    // characters and a zero.
    const int n = std::min(static_cast<int>(col.text.size()), it->cchTextMax - 1);
    std::copy_n(col.text.begin(), n, it->pszText);
    it->pszText[n] = 0;
  }
}

// Changes just the fields in the mask, both for new and for existing columns. HDI_FORMAT replaces
// the whole format, so a caller changing the sort arrow must pass the alignment bits again.
void SetItem(Column* col, const HDITEMW* it) {
  if (it->mask & HDI_WIDTH) col->width = std::max(0, it->cxy);
  if (it->mask & HDI_FORMAT) col->fmt = it->fmt;
  if (it->mask & HDI_LPARAM) col->lParam = it->lParam;
  if (it->mask & HDI_IMAGE) col->image = it->iImage;
  if (it->mask & HDI_BITMAP) col->bitmap = it->hbm;
  // LPSTR_TEXTCALLBACKW is a marker and not a readable pointer, so it is ruled out before the text
  // is touched and the old title stays. A null pointer clears the title.
  if ((it->mask & HDI_TEXT) && it->pszText != LPSTR_TEXTCALLBACKW) col->text = it->pszText ? it->pszText : u"";
}

LRESULT HeaderProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // The state is attached before it is looked up, so WM_NCCREATE itself already finds it. Messages
  // that arrive without state go to the default handler.
  if (m == WM_NCCREATE) Attach<HeaderState>(h);
  HeaderState* s = StateOf<HeaderState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  const int n = static_cast<int>(s->columns.size());
  switch (m) {
    // The state is gone after this, so s must not be used again.
    case WM_NCDESTROY: Detach<HeaderState>(h); return 0;
    // Claims the background as erased, because PaintHeader fills the whole client area; erasing
    // first would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      PaintHeader(h, s, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SETFONT:
      s->font.font = reinterpret_cast<HFONT>(w);
      if (l) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font.font);
    case WM_SETCURSOR: {
      POINT p;
      // WM_SETCURSOR carries no position, so the pointer is asked for and converted to client
      // coordinates.
      GetCursorPos(&p);
      ScreenToClient(h, &p);
      bool divider = false;
      HeaderHit(h, s, p, &divider);
      // During a drag the sizing cursor stays even when the pointer has left the divider.
      if (divider || s->tracking) {
        SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
        return TRUE;
      }
      return DefWindowProcW(h, m, w, l);
    }
    case WM_LBUTTONDOWN: {
      bool divider = false;
      const int i = HeaderHit(h, s, PointOf(l), &divider);
      if (i < 0) return 0;
      // With the capture, moves and the button release arrive even when the pointer is outside the
      // window.
      SetCapture(h);
      if (divider) {
        HDITEMW it;
        it.mask = HDI_WIDTH;
        it.cxy = s->columns[static_cast<size_t>(i)].width;
        // The parent may forbid resizing this column; the capture just taken must then be given
        // back.
        if (NotifyHeader(h, HDN_BEGINTRACKW, i, &it)) {
          ReleaseCapture();
          return 0;
        }
        s->tracking = true;
        s->trackItem = i;
        s->trackStartX = GET_X_LPARAM(l);
        s->trackStartWidth = s->columns[static_cast<size_t>(i)].width;
        return 0;
      }
      if (Style(h) & HDS_BUTTONS) {
        s->pressed = i;
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      bool divider = false;
      const int i = HeaderHit(h, s, PointOf(l), &divider);
      // Only reported: fitting the width to the contents is up to the parent.
      if (i >= 0 && divider) NotifyHeader(h, HDN_DIVIDERDBLCLICKW, i);
      return 0;
    }
    case WM_MOUSEMOVE: {
      const POINT p = PointOf(l);
      if (s->tracking) {
        HDITEMW it;
        it.mask = HDI_WIDTH;
        // A column 100 wide, grabbed at x = 98 and dragged to 130, becomes 132. Dragging far to
        // the left stops at 0.
        it.cxy = std::max(0, s->trackStartWidth + p.x - s->trackStartX);
        // HDN_TRACKW goes out on each move, but the column follows live only with HDS_FULLDRAG;
        // otherwise the width is set on release.
        if (!NotifyHeader(h, HDN_TRACKW, s->trackItem, &it) && (Style(h) & HDS_FULLDRAG)) {
          if (!NotifyHeader(h, HDN_ITEMCHANGINGW, s->trackItem, &it)) {
            // The width is taken back from the item after the notifications, so a value the parent
            // wrote into it takes effect.
            s->columns[static_cast<size_t>(s->trackItem)].width = it.cxy;
            InvalidateRect(h, nullptr, FALSE);
            NotifyHeader(h, HDN_ITEMCHANGEDW, s->trackItem, &it);
          }
        }
        return 0;
      }
      TrackHot(h, &s->hotTracked);
      bool divider = false;
      const int i = HeaderHit(h, s, p, &divider);
      // Repaints only when the pointer enters another column, not on each move.
      if (i != s->hot) {
        s->hot = i;
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      s->hotTracked = false;
      s->hot = -1;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      const POINT p = PointOf(l);
      // Both values are taken out before ReleaseCapture, which brings on WM_CAPTURECHANGED, whose
      // handler resets them. Read afterwards, every drag and click would look cancelled.
      const bool tracking = std::exchange(s->tracking, false);
      const int pressed = std::exchange(s->pressed, -1);
      if (GetCapture() == h) ReleaseCapture();
      if (tracking) {
        HDITEMW it;
        it.mask = HDI_WIDTH;
        it.cxy = std::max(0, s->trackStartWidth + p.x - s->trackStartX);
        // The parent can refuse at either step, and a refused HDN_ENDTRACKW skips
        // HDN_ITEMCHANGINGW. The column then keeps the width it has at that moment.
        if (!NotifyHeader(h, HDN_ENDTRACKW, s->trackItem, &it) && !NotifyHeader(h, HDN_ITEMCHANGINGW, s->trackItem, &it)) {
          s->columns[static_cast<size_t>(s->trackItem)].width = it.cxy;
          InvalidateRect(h, nullptr, FALSE);
          NotifyHeader(h, HDN_ITEMCHANGEDW, s->trackItem, &it);
        }
        return 0;
      }
      InvalidateRect(h, nullptr, FALSE);
      bool divider = false;
      // A click counts only if the button is released over the column where it was pressed; moving
      // away first cancels it.
      if (pressed >= 0 && HeaderHit(h, s, p, &divider) == pressed) NotifyHeader(h, HDN_ITEMCLICKW, pressed);
      return 0;
    }
    // Losing the capture abandons the drag or press without an HDN_ENDTRACKW.
    case WM_CAPTURECHANGED:
      s->tracking = false;
      s->pressed = -1;
      return 0;
    case HDM_GETITEMCOUNT: return n;
    case HDM_INSERTITEMW: {
      const auto* it = reinterpret_cast<const HDITEMW*>(l);
      if (!it) return -1;
      Column col;
      SetItem(&col, it);
      // An index out of range is moved to the nearest end: with 3 columns, 99 appends at 3 and -1
      // inserts at 0.
      const int at = std::clamp(static_cast<int>(w), 0, n);
      s->columns.insert(s->columns.begin() + at, col);
      InvalidateRect(h, nullptr, FALSE);
      return at;
    }
    case HDM_DELETEITEM:
      // The index is compared as an int, so a -1 passed in the unsigned WPARAM is rejected as
      // negative.
      if (static_cast<int>(w) < 0 || static_cast<int>(w) >= n) return FALSE;
      s->columns.erase(s->columns.begin() + static_cast<ptrdiff_t>(w));
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    case HDM_GETITEMW: {
      auto* it = reinterpret_cast<HDITEMW*>(l);
      if (!it || static_cast<int>(w) < 0 || static_cast<int>(w) >= n) return FALSE;
      GetItem(s->columns[w], it);
      return TRUE;
    }
    case HDM_SETITEMW: {
      const auto* it = reinterpret_cast<const HDITEMW*>(l);
      if (!it || static_cast<int>(w) < 0 || static_cast<int>(w) >= n) return FALSE;
      // The handlers get a writable copy, so the caller's structure stays untouched.
      HDITEMW copy = *it;
      // A non-zero answer refuses the change before anything is stored; HDN_ITEMCHANGEDW follows
      // only after a real change.
      if (NotifyHeader(h, HDN_ITEMCHANGINGW, static_cast<int>(w), &copy)) return FALSE;
      SetItem(&s->columns[w], it);
      InvalidateRect(h, nullptr, FALSE);
      NotifyHeader(h, HDN_ITEMCHANGEDW, static_cast<int>(w), &copy);
      return TRUE;
    }
    case HDM_GETITEMRECT:
      if (!l || static_cast<int>(w) < 0 || static_cast<int>(w) >= n) return FALSE;
      *reinterpret_cast<RECT*>(l) = ColumnRect(h, s, static_cast<int>(w));
      return TRUE;
    case HDM_HITTEST: {
      auto* ht = reinterpret_cast<HDHITTESTINFO*>(l);
      if (!ht) return -1;
      bool divider = false;
      // The column is returned and also stored in the structure; the flags tell whether the point
      // was on its divider or its body.
      ht->iItem = HeaderHit(h, s, ht->pt, &divider);
      ht->flags = ht->iItem < 0 ? HHT_NOWHERE : divider ? HHT_ONDIVIDER : HHT_ONHEADER;
      return ht->iItem;
    }
    // Works out where the header belongs but does not move it; the caller applies pwpos. The
    // rectangle is shortened from the top to what remains: a line height of 16 gives a header of
    // 26, so a top of 0 becomes 26. With HDS_HIDDEN the height is 0.
    case HDM_LAYOUT: {
      auto* lay = reinterpret_cast<HDLAYOUT*>(l);
      if (!lay || !lay->prc || !lay->pwpos) return FALSE;
      const int height = (Style(h) & HDS_HIDDEN) ? 0 : theme::LineHeight(s->font.Get()) + 10;
      lay->pwpos->hwnd = h;
      lay->pwpos->x = lay->prc->left;
      lay->pwpos->y = lay->prc->top;
      lay->pwpos->cx = RectWidth(*lay->prc);
      lay->pwpos->cy = height;
      lay->prc->top += height;
      return TRUE;
    }
    // Returns the previous list; the control does not destroy it.
    case HDM_SETIMAGELIST: return reinterpret_cast<LRESULT>(std::exchange(s->images, reinterpret_cast<HIMAGELIST>(l)));
    case HDM_GETIMAGELIST: return reinterpret_cast<LRESULT>(s->images);
    default: return DefWindowProcW(h, m, w, l);
  }
}

// ================================================================ tab control

struct Tab {
  std::u16string text;
  int image = -1;
  LPARAM lParam = 0;
  // Bits kept for the owner and reached through the item's state mask; painting does not look at
  // them.
  DWORD state = 0;
};

struct TabState {
  std::vector<Tab> tabs;
  // Index of the selected tab, or -1 when there is none, as at first or after the selected tab was
  // deleted.
  int cur = -1;
  int focusTab = -1;
  int hot = -1;
  bool hotTracked = false;
  bool focused = false;
  HIMAGELIST images = nullptr;
  // Set by TCM_SETITEMSIZE. A zero means that the size is measured from font and text.
  SIZE fixed{0, 0};
  FontSlot font;
};

// A set height applies with or without TCS_FIXEDWIDTH. Otherwise a line height of 16 gives 28.
int TabHeight(TabState* s) { return s->fixed.cy > 0 ? s->fixed.cy : theme::LineHeight(s->font.Get()) + 12; }
bool Bottom(HWND h) { return (Style(h) & TCS_BOTTOM) != 0; }

// Walks the single row from the left, measuring each tab up to i, as widths can differ. The row
// starts at 2 with gaps of 2, so with a fixed width of 80 tab 2 begins at 2 + 2 * 82 = 166. The
// results change with the font, texts and images, and are not cached.
RECT TabRect(HWND h, TabState* s, int i) {
  const RECT c = Client(h);
  int x = 2;
  int iconW = 0;
  int iconH = 0;
  if (s->images) ImageList_GetIconSize(s->images, &iconW, &iconH);
  for (int k = 0; k <= i; ++k) {
    const Tab& t = s->tabs[static_cast<size_t>(k)];
    int w = s->fixed.cx;
    if (!(Style(h) & TCS_FIXEDWIDTH) || w <= 0) {
      // The 24 pixels are the 12 on each side that PaintTabs leaves around the contents, and the 4
      // below are its gap after the icon. Change them together, or titles are cut short.
      w = theme::TextSize(nullptr, s->font.Get(), t.text).cx + 24;
      if (s->images && t.image >= 0) w += iconW + 4;
    }
    if (k == i) {
      const int height = TabHeight(s);
      return Bottom(h) ? RECT{x, c.bottom - height, x + w, c.bottom} : RECT{x, c.top, x + w, c.top + height};
    }
    x += w + 2;
  }
  return RECT{};
}

void NotifyTab(HWND h, UINT code) {
  NMHDR nm;
  SendNotify(h, &nm, code);
}

// Selects a tab as the user does: TCN_SELCHANGING may refuse, TCN_SELCHANGE follows.
void UserSelect(HWND h, TabState* s, int i) {
  // Callers may pass an index past either end, as the arrow keys do; it is ignored, as is the tab
  // already selected, so no notification goes out.
  if (i < 0 || i >= static_cast<int>(s->tabs.size()) || i == s->cur) return;
  NMHDR nm;
  if (SendNotify(h, &nm, TCN_SELCHANGING)) return;
  // The parent may have destroyed the window while answering, and the state with it, so s must not
  // be touched before this check.
  if (!IsWindow(h)) return;
  // Stored before TCN_SELCHANGE, so a handler asking for the current tab gets the new one.
  s->cur = s->focusTab = i;
  InvalidateRect(h, nullptr, FALSE);
  NotifyTab(h, TCN_SELCHANGE);
}

void PaintTabs(HWND h, TabState* s, HDC dc) {
  const RECT c = Client(h);
  controls::PaintBackground(h, dc, WM_CTLCOLORSTATIC, c, GetSysColor(COLOR_BTNFACE), theme::kText);
  const int height = TabHeight(s);
  // The page area under the strip.
  RECT page = c;
  if (Bottom(h)) page.bottom -= height;
  else page.top += height;
  theme::Round(dc, page, 4, theme::kFace, theme::kBorder);
  for (int i = 0; i < static_cast<int>(s->tabs.size()); ++i) {
    const Tab& t = s->tabs[static_cast<size_t>(i)];
    RECT r = TabRect(h, s, i);
    const bool sel = i == s->cur;
    // The style holds for all tabs: the parent paints each of them, while background and page are
    // still drawn here.
    if (Style(h) & TCS_OWNERDRAWFIXED) {
      DRAWITEMSTRUCT d;
      d.CtlType = ODT_TAB;
      d.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
      d.itemID = static_cast<UINT>(i);
      d.itemAction = ODA_DRAWENTIRE;
      d.itemState = sel ? ODS_SELECTED : 0;
      d.hwndItem = h;
      d.hDC = dc;
      d.rcItem = r;
      d.itemData = static_cast<UINT_PTR>(t.lParam);
      SendMessageW(GetParent(h), WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
      continue;
    }
    RECT face = r;
    // The visible face is 2 pixels shorter than the tab at top and bottom, though the full
    // rectangle reacts to the mouse.
    InflateRect(&face, 0, -2);
    if (sel) {
      theme::Round(dc, face, 4, theme::kRaised, theme::kBorder);
      // The accent line on the page side marks the current tab.
      const int y = Bottom(h) ? face.bottom - 2 : face.top + 1;
      theme::Fill(dc, RECT{face.left + 4, y, face.right - 4, y + 2}, theme::kAccent);
    } else if (i == s->hot) {
      theme::Round(dc, face, 4, theme::kHover, CLR_INVALID);
    }
    RECT tr = face;
    tr.left += 12;
    tr.right -= 12;
    if (s->images && t.image >= 0) {
      int cx = 0;
      int cy = 0;
      ImageList_GetIconSize(s->images, &cx, &cy);
      ImageList_Draw(s->images, t.image, dc, tr.left, face.top + (RectHeight(face) - cy) / 2, ILD_TRANSPARENT);
      tr.left += cx + 4;
    }
    theme::Text(dc, s->font.Get(), t.text, tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS,
                sel ? theme::kText : theme::kTextDim);
    // Keyboard focus is shown on the selected tab, so with no selection there is no ring.
    if (sel && s->focused) {
      RECT ring = face;
      InflateRect(&ring, -2, -2);
      theme::FocusRing(dc, ring);
    }
  }
}

void GetTab(const Tab& t, TCITEMW* it) {
  if (it->mask & TCIF_IMAGE) it->iImage = t.image;
  if (it->mask & TCIF_PARAM) it->lParam = t.lParam;
  // Only the state bits named in dwStateMask are reported.
  if (it->mask & TCIF_STATE) it->dwState = t.state & it->dwStateMask;
  if ((it->mask & TCIF_TEXT) && it->pszText && it->cchTextMax > 0) {
    const int n = std::min(static_cast<int>(t.text.size()), it->cchTextMax - 1);
    std::copy_n(t.text.begin(), n, it->pszText);
    it->pszText[n] = 0;
  }
}

void SetTab(Tab* t, const TCITEMW* it) {
  if (it->mask & TCIF_IMAGE) t->image = it->iImage;
  if (it->mask & TCIF_PARAM) t->lParam = it->lParam;
  // Bits outside the mask keep their value: state 1 with mask 2 and new value 2 becomes 3.
  if (it->mask & TCIF_STATE) t->state = (t->state & ~it->dwStateMask) | (it->dwState & it->dwStateMask);
  if (it->mask & TCIF_TEXT) t->text = it->pszText ? it->pszText : u"";
}

LRESULT TabProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) Attach<TabState>(h);
  TabState* s = StateOf<TabState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  const int n = static_cast<int>(s->tabs.size());
  // Returns the tab under a point, or -1 in the gaps between tabs and on the page.
  auto hit = [&](POINT p) {
    for (int i = 0; i < n; ++i) {
      const RECT r = TabRect(h, s, i);
      if (PtInRect(&r, p)) return i;
    }
    return -1;
  };
  switch (m) {
    case WM_NCDESTROY: Detach<TabState>(h); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      PaintTabs(h, s, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SETFONT:
      s->font.font = reinterpret_cast<HFONT>(w);
      if (l) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font.font);
    // Asks a dialog to leave the arrow keys to this control; it would otherwise use them to move
    // the focus.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      s->focused = m == WM_SETFOCUS;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN: {
      const int i = hit(PointOf(l));
      if (i < 0) return 0;
      // The focus moves before the selection, so it is already here when the parent hears of the
      // new tab.
      if (!(Style(h) & TCS_FOCUSNEVER)) SetFocus(h);
      UserSelect(h, s, i);
      NMHDR nm;
      // Sent for a press on any tab, including the current one or one whose selection was refused.
      SendNotify(h, &nm, NM_CLICK);
      return 0;
    }
    case WM_RBUTTONUP: {
      NMHDR nm;
      SendNotify(h, &nm, NM_RCLICK);
      return 0;
    }
    case WM_MOUSEMOVE: {
      TrackHot(h, &s->hotTracked);
      const int i = hit(PointOf(l));
      if (i != s->hot) {
        s->hot = i;
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      s->hotTracked = false;
      s->hot = -1;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_KEYDOWN: {
      // The header comes first because SendNotify passes a pointer to it, from which the receiver
      // reaches the key code behind it.
      struct {
        NMHDR hdr;
        WORD wVKey;
        UINT flags;
      } kd{};
      kd.wVKey = static_cast<WORD>(w);
      // The parent hears of the key before it moves the selection.
      SendNotify(h, &kd.hdr, TCN_KEYDOWN);
      // Relies on the range check in UserSelect: the ends do not wrap round, and with nothing
      // selected the right arrow goes from -1 to tab 0.
      if (w == VK_LEFT || w == VK_UP) UserSelect(h, s, s->cur - 1);
      if (w == VK_RIGHT || w == VK_DOWN) UserSelect(h, s, s->cur + 1);
      if (w == VK_HOME) UserSelect(h, s, 0);
      if (w == VK_END) UserSelect(h, s, n - 1);
      return 0;
    }
    case TCM_GETITEMCOUNT: return n;
    case TCM_INSERTITEMW: {
      const auto* it = reinterpret_cast<const TCITEMW*>(l);
      if (!it || static_cast<int>(w) < 0) return -1;
      Tab t;
      SetTab(&t, it);
      const int at = std::min(static_cast<int>(w), n);
      s->tabs.insert(s->tabs.begin() + at, t);
      // Keeps the same tab selected when one is inserted before or at it: with tab 1 current, an
      // insert at 0 makes it 2.
      if (s->cur >= at) ++s->cur;
      // With no selection, tab 0 becomes current without any notification, so the first tab added
      // is selected.
      if (s->cur < 0) s->cur = 0;
      InvalidateRect(h, nullptr, FALSE);
      return at;
    }
    case TCM_DELETEITEM:
      if (static_cast<int>(w) < 0 || static_cast<int>(w) >= n) return FALSE;
      s->tabs.erase(s->tabs.begin() + static_cast<ptrdiff_t>(w));
      // Deleting the current tab leaves no selection and sends nothing, so the program has to
      // choose another. Deleting an earlier one shifts the index: 2 becomes 1.
      if (s->cur == static_cast<int>(w)) s->cur = -1;
      else if (s->cur > static_cast<int>(w)) --s->cur;
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    case TCM_DELETEALLITEMS:
      s->tabs.clear();
      s->cur = -1;
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    case TCM_GETITEMW: {
      auto* it = reinterpret_cast<TCITEMW*>(l);
      if (!it || static_cast<int>(w) < 0 || static_cast<int>(w) >= n) return FALSE;
      GetTab(s->tabs[w], it);
      return TRUE;
    }
    case TCM_SETITEMW: {
      const auto* it = reinterpret_cast<const TCITEMW*>(l);
      if (!it || static_cast<int>(w) < 0 || static_cast<int>(w) >= n) return FALSE;
      SetTab(&s->tabs[w], it);
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case TCM_GETCURSEL: return s->cur;
    case TCM_SETCURSEL: {
      // Set by the program: no notification.
      const int old = s->cur;
      // An index out of range leaves the selection alone. The -1 can also come from the return
      // below, when nothing was selected before.
      if (static_cast<int>(w) < 0 || static_cast<int>(w) >= n) return -1;
      s->cur = s->focusTab = static_cast<int>(w);
      InvalidateRect(h, nullptr, FALSE);
      return old;
    }
    case TCM_GETCURFOCUS: return s->focusTab >= 0 ? s->focusTab : s->cur;
    // Unlike TCM_SETCURSEL this selects as a user would, so the parent is notified and may refuse.
    case TCM_SETCURFOCUS: UserSelect(h, s, static_cast<int>(w)); return 0;
    case TCM_GETITEMRECT:
      if (!l || static_cast<int>(w) < 0 || static_cast<int>(w) >= n) return FALSE;
      *reinterpret_cast<RECT*>(l) = TabRect(h, s, static_cast<int>(w));
      return TRUE;
    case TCM_HITTEST: {
      auto* ht = reinterpret_cast<TCHITTESTINFO*>(l);
      if (!ht) return -1;
      const int i = hit(ht->pt);
      ht->flags = i < 0 ? TCHT_NOWHERE : TCHT_ONITEM;
      return i;
    }
    case TCM_ADJUSTRECT: {
      // TRUE: the window rectangle for a display area; FALSE: the display area of a window rectangle.
      auto* r = reinterpret_cast<RECT*>(l);
      if (!r) return 0;
      const int height = TabHeight(s);
      // The two directions undo each other. With a strip of 28 on top, the window rectangle 0, 0,
      // 200, 100 gives the display area 4, 32, 196, 96, and that gives the first one back. The 4
      // is the margin around the page.
      if (w) {
        if (Bottom(h)) r->bottom += height;
        else r->top -= height;
        InflateRect(r, 4, 4);
      } else {
        if (Bottom(h)) r->bottom -= height;
        else r->top += height;
        InflateRect(r, -4, -4);
      }
      return 0;
    }
    case TCM_SETITEMSIZE: {
      // The previous size is returned packed, width in the low word and height in the high word,
      // as the new one arrives in l.
      const LRESULT old = MAKELONG(static_cast<WORD>(s->fixed.cx), static_cast<WORD>(s->fixed.cy));
      s->fixed = SIZE{LOWORD(l), HIWORD(l)};
      InvalidateRect(h, nullptr, FALSE);
      return old;
    }
    case TCM_SETIMAGELIST: {
      // The previous list goes back to the caller. Icons count towards the tab widths, hence the
      // repaint.
      HIMAGELIST old = std::exchange(s->images, reinterpret_cast<HIMAGELIST>(l));
      InvalidateRect(h, nullptr, FALSE);
      return reinterpret_cast<LRESULT>(old);
    }
    case TCM_GETIMAGELIST: return reinterpret_cast<LRESULT>(s->images);
    default: return DefWindowProcW(h, m, w, l);
  }
}

}  // namespace

// Ties the two class names to their window procedures; it has to run before a window of either
// class is created.
void RegisterCommonControls() {
  RegisterControlClass(WC_HEADERW, HeaderProc);
  RegisterControlClass(WC_TABCONTROLW, TabProc);
}
