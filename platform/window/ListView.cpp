// The list view: items laid out as icons, small icons, a list or report rows under a header.
#include "platform/window/ListView.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/WindowHelpers.h"
#include "platform/window/detail/ControlsInternal.h"
#include "platform/window/detail/ItemViews.h"
#include "platform/window/detail/ScrollBars.h"

using namespace controls;

namespace {

// Smallest room, in characters, that EndEdit gives the parent for rewriting an edited label. The
// buffer made there is one longer, for the terminator.
constexpr size_t kLabelBufferLength = 1023;

// Gap between a cell's edge and its content. LeadWidth, ItemParts, AutoWidth and the sub-item text
// rectangles share it, so measured widths and painted positions agree.
constexpr int kPad = 6;
constexpr int kBox = 13;  // check box
// A pause longer than this between two characters starts a new type-ahead prefix.
constexpr DWORD kTypeAheadMs = 1000;
// Both timers run on the list view's own window and arrive in the same WM_TIMER case, so their ids
// must differ.
constexpr UINT_PTR kEditTimer = 1;
constexpr UINT kEditDelayMs = 450;
constexpr UINT_PTR kTipTimer = 2;
constexpr UINT kTipDelayMs = 500;
constexpr int kIconCellMin = 76;
// Caps the measured label width in list mode. A width set through LVM_SETCOLUMNWIDTH is not held
// to it.
constexpr int kListCellMax = 260;

// One row or icon. Selection, focus and the check box travel inside the item, so sorting or
// erasing needs no separate bookkeeping for them, unlike the indexes kept in LvState.
struct LvItem {
  std::u16string text;
  // Applies to the whole item: ItemText then asks the parent for the sub-items too, and the stored
  // texts are not used.
  bool callback = false;  // text asked of the parent
  int image = 0;
  LPARAM data = 0;
  // LVIS_ bits. Bits 12 to 15 hold the state image index, which serves as the check box: 1 is
  // unchecked, 2 is checked, 0 means no box was assigned.
  UINT state = 0;
  int indent = 0;
  // May be shorter than the column list. ItemText reads a missing entry as empty, and SetText
  // grows the vector when needed.
  std::vector<std::u16string> sub;  // sub-item texts, [0] = column 1
};

struct LvColumn {
  int fmt = LVCFMT_LEFT;
  int width = 100;
  std::u16string text;
  // Kept for the caller and passed to the header as its lParam. Texts are looked up by column
  // position, not by this number.
  int subItem = 0;
  int image = -1;
};

// Everything one list view window remembers. Several fields are item indexes (mark, editItem,
// hoverItem, tipItem, pressItem), so code that inserts, removes or reorders items has to adjust or
// reset the ones that outlive the change.
struct LvState {
  std::vector<LvItem> items;
  std::vector<LvColumn> columns;
  HWND header = nullptr;
  HIMAGELIST normal = nullptr;
  HIMAGELIST small = nullptr;
  HIMAGELIST stateImages = nullptr;
  DWORD exStyle = 0;
  // Anchor of Shift selections, -1 for none. Insert, delete and sort move it along with its item.
  int mark = -1;
  // A row index, not pixels. Layout limits it so that the last page stays full where there are
  // enough rows.
  int top = 0;      // report: first row shown
  int scrollX = 0;  // pixels
  int scrollY = 0;  // pixels (icon modes)
  int listCell = 0;  // list mode: column width set by LVM_SETCOLUMNWIDTH (0: measured)
  // Widest label found in list mode, capped, or -1 when it has to be measured again. Whatever
  // changes labels, the font or the set of items must set it back to -1, or list columns keep a
  // stale width.
  int measuredCell = -1;
  InnerScrollBar vbar;
  InnerScrollBar hbar;
  bool focused = false;
  // The open label edit, null when there is none. It is cleared before the edit window is
  // destroyed, so messages sent during destruction find no edit to end.
  HWND edit = nullptr;
  int editItem = -1;
  // Mouse.
  bool pressing = false;
  bool rpressing = false;
  // Item under the last button press, -1 for empty space. The drag, click and right-click
  // notifications report it rather than the item under the pointer later on.
  int pressItem = -1;
  POINT pressPoint;
  // Set when a plain press lands on an item that is already selected. The other items are
  // deselected on release, so a drag can still carry the whole selection.
  bool deferSelect = false;
  // Set on a press that may turn into a rename. The release then starts kEditTimer, and a drag or
  // a new press clears it.
  bool armEdit = false;
  std::u16string typed;
  DWORD typedAt = 0;
  // Info tips.
  ItemTip tip;
  // Item the pointer rests on, and the one the tip timer will show. A tip is scheduled when this
  // changes, so a tip hidden by a click stays away until the pointer reaches another item.
  int hoverItem = -1;
  int tipItem = -1;
  bool hotTracked = false;
  // CLR_DEFAULT follows the theme and lets the parent supply a brush; CLR_NONE shows the parent's
  // background through.
  COLORREF bk = CLR_DEFAULT;
  COLORREF text = CLR_DEFAULT;
  COLORREF textBk = CLR_DEFAULT;
  FontSlot font;
};

DWORD Mode(HWND h) { return Style(h) & LVS_TYPEMASK; }
bool Report(HWND h) { return Mode(h) == LVS_REPORT; }
bool Checks(LvState* s) { return (s->exStyle & LVS_EX_CHECKBOXES) != 0; }
int Count(LvState* s) { return static_cast<int>(s->items.size()); }
bool Valid(LvState* s, int i) { return i >= 0 && i < Count(s); }
LvItem& At(LvState* s, int i) { return s->items[static_cast<size_t>(i)]; }
// Gives a real colour even for CLR_NONE, since callers fill with it or compare against it. Paint
// handles the see-through case before it comes here.
COLORREF Background(LvState* s) { return s->bk == CLR_DEFAULT || s->bk == CLR_NONE ? theme::kField : s->bk; }
COLORREF TextColour(LvState* s) { return s->text == CLR_DEFAULT ? theme::kText : s->text; }

LRESULT Notify(HWND h, NMHDR* header, UINT code) { return SendNotify(h, header, code); }

// The text of an item or sub-item, asked of the parent for callback items.
std::u16string ItemText(HWND h, LvState* s, int i, int sub) {
  if (!Valid(s, i)) return {};
  LvItem& it = At(s, i);
  if (sub == 0 && !it.callback) return it.text;
  // Column 1 is stored at index 0, so column 3 reads sub[2]; with two stored texts that is past
  // the end and gives an empty string.
  if (sub > 0 && !it.callback) return sub - 1 < static_cast<int>(it.sub.size()) ? it.sub[static_cast<size_t>(sub - 1)] : u"";
  WCHAR buffer[512] = {};
  NMLVDISPINFOW di;
  di.item.mask = LVIF_TEXT;
  di.item.iItem = i;
  di.item.iSubItem = sub;
  di.item.pszText = buffer;
  di.item.cchTextMax = 512;
  di.item.lParam = it.data;
  // The parent runs its own code here and may change the list, so the item reference is not used
  // after this call.
  Notify(h, &di.hdr, LVN_GETDISPINFOW);
  // The parent may fill the buffer or point pszText at a string of its own, so the result is read
  // through the pointer. The callback marker is a special value, not an address, and must not be
  // read.
  if (!di.item.pszText || di.item.pszText == LPSTR_TEXTCALLBACKW) return {};
  return std::u16string(di.item.pszText);
}

// ---------------------------------------------------------------- geometry

int RowHeight(LvState* s) {
  int cy = 0;
  if (s->small) ImageList_GetIconSize(s->small, nullptr, &cy);
  return std::max({theme::LineHeight(s->font.Get()) + 8, cy + 4, kBox + 7});
}

// The fallback stands in when there is no image list. Callers pass 0 where no icon should take up
// space, and 16 or 32 where the layout still wants a nominal size.
SIZE IconSize(HIMAGELIST list, int fallback) {
  int cx = 0;
  int cy = 0;
  if (list) ImageList_GetIconSize(list, &cx, &cy);
  if (!list) cx = cy = fallback;
  return SIZE{cx, cy};
}

// What comes before a label in a row: the check box and the small icon.
int LeadWidth(LvState* s) {
  int w = kPad;
  if (Checks(s)) w += kBox + 6;
  if (s->small) w += IconSize(s->small, 0).cx + 4;
  return w;
}

// A width set by the caller wins; otherwise the widest label is measured once and cached. With 16
// pixel icons, no check boxes and a widest label of 300, the label is capped at 260 and the cell
// is 26 + 260 + 6 + 4 = 296.
int ListCellWidth(HWND h, LvState* s) {
  if (s->listCell > 0) return s->listCell;
  if (s->measuredCell < 0) {
    int widest = 40;
    HDC dc = CreateCompatibleDC(nullptr);
    // Callback items send a notification for each label measured, which is the cost the cache
    // avoids. The count is read again on each round because the parent runs code in between.
    for (int i = 0; i < Count(s); ++i) widest = std::max<int>(widest, theme::TextSize(dc, s->font.Get(), ItemText(h, s, i, 0)).cx);
    DeleteDC(dc);
    s->measuredCell = std::min(kListCellMax, widest);
  }
  return LeadWidth(s) + s->measuredCell + kPad + 4;
}

int ContentWidthReport(LvState* s) {
  int w = 0;
  for (const LvColumn& c : s->columns) w += c.width;
  return w;
}

// A snapshot of the layout for the current size, style, items and columns. It goes stale as soon
// as one of those changes, so methods measure afresh instead of storing it in LvState.
struct Geometry {
  RECT inner;  // inside the border
  RECT view;   // where items show
  int headerHeight = 0;
  int cellW = 0;
  int cellH = 0;
  // At least 1, because it is used as a divisor in the layout and in hit testing.
  int perLine = 1;  // items a row (icon modes), a column (list), rows a page (report)
  int contentW = 0;
  int contentH = 0;
  bool vbar = false;
  bool hbar = false;
};

// Works out cell sizes, the view and which scroll bars are needed, without touching the scroll
// offsets or the child windows. Use it for step sizes; use Update when positions have to be right.
Geometry Measure(HWND h, LvState* s) {
  Geometry g;
  g.inner = Client(h);
  if ((Style(h) & WS_BORDER) || (ExStyle(h) & WS_EX_CLIENTEDGE)) InflateRect(&g.inner, -1, -1);
  const DWORD mode = Mode(h);
  const int n = Count(s);
  if (mode == LVS_REPORT && !(Style(h) & LVS_NOCOLUMNHEADER)) g.headerHeight = theme::LineHeight(s->font.Get()) + 10;
  const bool scrolls = !(Style(h) & LVS_NOSCROLL);
  if (mode == LVS_ICON) {
    const SIZE icon = IconSize(s->normal, 32);
    // With the fallback icon of 32 the sum is 72, so the minimum of 76 applies; a 48 pixel icon
    // gives 88.
    g.cellW = std::max(kIconCellMin, static_cast<int>(icon.cx) + 40);
    g.cellH = icon.cy + 10 + 2 * theme::LineHeight(s->font.Get()) + 8;
  } else if (mode == LVS_REPORT) {
    g.cellH = RowHeight(s);
  } else {
    g.cellW = ListCellWidth(h, s);
    g.cellH = RowHeight(s);
  }
  // One scroll bar takes room from the view and can make the other necessary. Ten report rows of
  // 20 fit a view 200 high, but once wide columns bring in the horizontal bar fewer than ten fit,
  // and the next pass adds the vertical one. Three passes are enough for both to appear.
  for (int pass = 0; pass < 3; ++pass) {
    g.view = g.inner;
    g.view.top += g.headerHeight;
    if (g.vbar) g.view.right -= kScrollBarWidth;
    if (g.hbar) g.view.bottom -= kScrollBarWidth;
    // A window smaller than its header and bars would give zero or negative sizes; at least one
    // pixel keeps the divisions below meaningful.
    const int vw = std::max<int>(1, RectWidth(g.view));
    const int vh = std::max<int>(1, RectHeight(g.view));
    bool needV = false;
    bool needH = false;
    if (mode == LVS_REPORT) {
      g.perLine = std::max(1, vh / g.cellH);
      g.contentW = ContentWidthReport(s);
      g.contentH = n * g.cellH;
      needV = n > g.perLine;
      needH = g.contentW > vw;
    } else if (mode == LVS_LIST) {
      g.perLine = std::max(1, vh / g.cellH);
      // Rounds up: 10 items at 4 to a column need (10 + 3) / 4 = 3 columns.
      const int cols = (n + g.perLine - 1) / g.perLine;
      g.contentW = cols * g.cellW;
      g.contentH = g.perLine * g.cellH;
      needH = g.contentW > vw;
    } else {
      g.perLine = std::max(1, vw / g.cellW);
      const int rows = (n + g.perLine - 1) / g.perLine;
      g.contentW = g.perLine * g.cellW;
      g.contentH = rows * g.cellH;
      needV = g.contentH > vh;
    }
    // LVS_NOSCROLL removes the bars but not the offsets: EnsureVisible and LVM_SCROLL can still
    // move the content.
    needV = needV && scrolls;
    needH = needH && scrolls;
    if (needV == g.vbar && needH == g.hbar) break;
    // Bars are added and not taken away again, so the passes cannot swing between two layouts when
    // a bar is needed only because of the space it takes.
    g.vbar = g.vbar || needV;
    g.hbar = g.hbar || needH;
  }
  return g;
}

// Keeps the scroll offsets inside the content and places the bars and the header.
void Layout(HWND h, LvState* s, const Geometry& g) {
  const int vw = RectWidth(g.view);
  const int vh = RectHeight(g.view);
  const DWORD mode = Mode(h);
  s->scrollX = std::clamp(s->scrollX, 0, std::max(0, g.contentW - vw));
  if (mode == LVS_REPORT) {
    // With 50 rows and 12 to a page the top row is at most 38, which leaves the last page full.
    s->top = std::clamp(s->top, 0, std::max(0, Count(s) - g.perLine));
    // The offset that the current mode does not use is cleared, so a change of view does not start
    // from a leftover position.
    s->scrollY = 0;
  } else {
    s->scrollY = std::clamp(s->scrollY, 0, std::max(0, g.contentH - vh));
    s->top = 0;
  }
  s->vbar.vertical = true;
  s->vbar.rect = RECT{g.inner.right - kScrollBarWidth, g.view.top, g.inner.right, g.view.bottom};
  if (mode == LVS_REPORT) {
    // The vertical bar counts rows in report mode and pixels in the others. Positions coming back
    // from the bar are in the same unit, which is why callers store them in top or in scrollY
    // depending on the mode.
    s->vbar.model = ScrollModel{0, std::max(0, Count(s) - 1), g.perLine, s->top};
  } else {
    s->vbar.model = ScrollModel{0, std::max(0, g.contentH - 1), std::max(1, vh), s->scrollY};
  }
  s->hbar.vertical = false;
  // Ends at the view's right edge, leaving the corner free when both bars show. Paint fills that
  // corner.
  s->hbar.rect = RECT{g.inner.left, g.inner.bottom - kScrollBarWidth, g.view.right, g.inner.bottom};
  s->hbar.model = ScrollModel{0, std::max(0, g.contentW - 1), std::max(1, vw), s->scrollX};
  if (s->header) {
    const bool show = mode == LVS_REPORT && !(Style(h) & LVS_NOCOLUMNHEADER);
    if (show) {
      // Wide enough to reach across the view and over the top of the vertical bar, even when the
      // columns are narrower or the content is scrolled.
      const int width = std::max(g.contentW, vw + s->scrollX) + kScrollBarWidth;
      // Shifted left by the horizontal offset, so the header items stay above their columns.
      const RECT want{g.inner.left - s->scrollX, g.inner.top, g.inner.left - s->scrollX + width, g.inner.top + g.headerHeight};
      RECT now;
      GetWindowRect(s->header, &now);
      // GetWindowRect answers in screen coordinates, so the rectangle is brought into client
      // coordinates before the comparison.
      POINT origin{0, 0};
      ClientToScreen(h, &origin);
      OffsetRect(&now, -origin.x, -origin.y);
      // Painting and hit testing come through here too, so the header is moved only when its
      // rectangle really differs; otherwise each paint or mouse move would reposition a child
      // window.
      if (!EqualRect(&now, &want)) {
        SetWindowPos(s->header, nullptr, want.left, want.top, width, g.headerHeight, SWP_NOZORDER | SWP_NOACTIVATE);
      }
    }
    if ((IsWindowVisible(s->header) != FALSE) != show) ShowWindow(s->header, show ? SW_SHOWNA : SW_HIDE);
  }
}

// The usual first step before item rectangles are used: ItemBounds reads the scroll offsets, and
// they are in range only after Layout has run.
Geometry Update(HWND h, LvState* s) {
  const Geometry g = Measure(h, s);
  Layout(h, s, g);
  return g;
}

// The whole item: a row in report mode (across the columns), its cell otherwise.
RECT ItemBounds(HWND h, LvState* s, const Geometry& g, int i) {
  const DWORD mode = Mode(h);
  if (mode == LVS_REPORT) {
    const int y = g.view.top + (i - s->top) * g.cellH;
    return RECT{g.view.left - s->scrollX, y, g.view.left - s->scrollX + std::max(g.contentW, 1), y + g.cellH};
  }
  int col = 0;
  int row = 0;
  // List mode fills downwards, so with 10 to a column item 23 stands in column 2, row 3. The icon
  // modes fill across, so with 10 to a row the same item is in row 2, column 3.
  if (mode == LVS_LIST) {
    col = i / g.perLine;
    row = i % g.perLine;
  } else {
    col = i % g.perLine;
    row = i / g.perLine;
  }
  const int x = g.view.left + col * g.cellW - s->scrollX;
  const int y = g.view.top + row * g.cellH - s->scrollY;
  return RECT{x, y, x + g.cellW, y + g.cellH};
}

// The cell of column c in a report row.
RECT ColumnCell(LvState* s, const RECT& row, int c) {
  int x = row.left;
  for (int k = 0; k < c && k < static_cast<int>(s->columns.size()); ++k) x += s->columns[static_cast<size_t>(k)].width;
  const int w = c < static_cast<int>(s->columns.size()) ? s->columns[static_cast<size_t>(c)].width : 0;
  return RECT{x, row.top, x + w, row.bottom};
}

// The parts of an item: check box, icon and label.
struct Parts {
  RECT check;
  RECT icon;
  RECT label;
};

// Painting, hit testing, tips, label editing and LVM_GETITEMRECT all take their rectangles from
// here, so what is drawn and what reacts to the mouse stay the same.
Parts ItemParts(HWND h, LvState* s, const Geometry& g, int i) {
  Parts p;
  const RECT b = ItemBounds(h, s, g, i);
  if (Mode(h) == LVS_ICON) {
    const SIZE icon = IconSize(s->normal, 32);
    const int ix = b.left + (RectWidth(b) - icon.cx) / 2;
    p.icon = RECT{ix, b.top + 4, ix + icon.cx, b.top + 4 + icon.cy};
    // The box hangs to the left of the icon, level with its bottom edge, and takes no width from
    // the label.
    if (Checks(s)) p.check = RECT{p.icon.left - kBox - 2, p.icon.bottom - kBox, p.icon.left - 2, p.icon.bottom};
    p.label = RECT{b.left + 2, p.icon.bottom + 4, b.right - 2, b.bottom - 2};
    return p;
  }
  RECT cell = Report(h) ? ColumnCell(s, b, 0) : b;
  if (Report(h) && s->columns.empty()) cell.right = cell.left;
  int x = cell.left + kPad;
  const int cy = (b.top + b.bottom) / 2;
  if (Checks(s)) {
    p.check = RECT{x, cy - kBox / 2, x + kBox, cy - kBox / 2 + kBox};
    x += kBox + 6;
  }
  // Indent counts steps of one small icon, or of 16 pixels without an image list: indent 2 then
  // moves the icon and label 32 pixels. The check box is placed before this and stays in line.
  const int indent = Report(h) ? At(s, i).indent * IconSize(s->small, 16).cx : 0;
  x += indent;
  if (s->small) {
    const SIZE icon = IconSize(s->small, 16);
    p.icon = RECT{x, cy - icon.cy / 2, x + icon.cx, cy - icon.cy / 2 + icon.cy};
    x += icon.cx + 4;
  } else {
    // Without images the icon is an empty strip at the label's start, so LVIR_ICON and
    // LVIR_SELECTBOUNDS still have a left edge to report.
    p.icon = RECT{x, b.top, x, b.bottom};
  }
  // In a column narrower than the lead the label shrinks to nothing instead of getting a right
  // edge left of its left one.
  p.label = RECT{x - 2, b.top + 1, std::max<int>(x - 2, cell.right - 2), b.bottom - 1};
  return p;
}

// The range of items that may show.
std::pair<int, int> VisibleRange(HWND h, LvState* s, const Geometry& g) {
  const int n = Count(s);
  const DWORD mode = Mode(h);
  // One more than a full page, for the row cut off by the bottom edge.
  if (mode == LVS_REPORT) return {s->top, std::min(n, s->top + g.perLine + 1)};
  if (mode == LVS_LIST) {
    const int first = s->scrollX / g.cellW;
    // The two extra columns cover those cut at the left and right edges. With cells of 100, a view
    // of 250 and an offset of 150, the range starts at column 1 and spans 4, while columns 1 to 3
    // are in sight.
    const int cols = RectWidth(g.view) / g.cellW + 2;
    return {std::min(n, first * g.perLine), std::min(n, (first + cols) * g.perLine)};
  }
  const int first = s->scrollY / g.cellH;
  const int rows = RectHeight(g.view) / g.cellH + 2;
  return {std::min(n, first * g.perLine), std::min(n, (first + rows) * g.perLine)};
}

// Returns the item index or -1, with flags telling which part was hit or on which side of the view
// the point lies. Only items in the visible range are tried, so the cost does not grow with the
// list.
int HitTest(HWND h, LvState* s, POINT p, UINT* flags, int* sub) {
  const Geometry g = Update(h, s);
  *flags = LVHT_NOWHERE;
  if (sub) *sub = 0;
  // The view starts below the header, so a point on the header counts as above. The vertical sides
  // are tested first and win in the corners.
  if (p.y < g.view.top) *flags = LVHT_ABOVE;
  else if (p.y >= g.view.bottom) *flags = LVHT_BELOW;
  else if (p.x < g.view.left) *flags = LVHT_TOLEFT;
  else if (p.x >= g.view.right) *flags = LVHT_TORIGHT;
  if (*flags != LVHT_NOWHERE) return -1;
  const auto [first, last] = VisibleRange(h, s, g);
  for (int i = first; i < last; ++i) {
    const RECT b = ItemBounds(h, s, g, i);
    if (!PtInRect(&b, p)) continue;
    const Parts parts = ItemParts(h, s, g, i);
    int column = 0;
    if (Report(h)) {
      for (int c = 0; c < static_cast<int>(s->columns.size()); ++c) {
        const RECT cell = ColumnCell(s, b, c);
        // Cells are half open, so a border pixel belongs to one column and a column of width 0
        // cannot be hit.
        if (p.x >= cell.left && p.x < cell.right) column = c;
      }
      if (sub) *sub = column;
    }
    if (Checks(s) && PtInRect(&parts.check, p)) {
      *flags = LVHT_ONITEMSTATEICON;
    } else if (PtInRect(&parts.icon, p)) {
      *flags = LVHT_ONITEMICON;
    } else if (Mode(h) == LVS_ICON || PtInRect(&parts.label, p) || (Report(h) && column > 0) ||
               (s->exStyle & LVS_EX_FULLROWSELECT)) {
      *flags = LVHT_ONITEMLABEL;
    } else if (p.x < parts.label.left) {
      *flags = LVHT_ONITEMICON;
    } else {
      *flags = LVHT_NOWHERE;
      // What remains of the cell, such as the margin right of the label, counts as empty space, so
      // a plain click there clears the selection.
      return -1;
    }
    return i;
  }
  return -1;
}

// ---------------------------------------------------------------- state changes

void Invalidate(HWND h) { InvalidateRect(h, nullptr, FALSE); }

// Changes the state bits under mask of one item with LVN_ITEMCHANGING (which may refuse) and
// LVN_ITEMCHANGED. Keeps one focused item and, with LVS_SINGLESEL, one selected item.
bool SetState(HWND h, LvState* s, int i, UINT state, UINT mask) {
  if (!Valid(s, i)) return false;
  const UINT old = At(s, i).state;
  const UINT now = (old & ~mask) | (state & mask);
  if (now == old) return true;
  const UINT changed = old ^ now;
  // The other holder of the focus loses it first, through a call of its own with its own
  // notifications. That inner call clears a bit, so it does not come back into this branch and the
  // recursion ends.
  if ((changed & LVIS_FOCUSED) && (now & LVIS_FOCUSED)) {
    for (int k = 0; k < Count(s); ++k) {
      if (k != i && (At(s, k).state & LVIS_FOCUSED)) SetState(h, s, k, 0, LVIS_FOCUSED);
    }
  }
  if ((changed & LVIS_SELECTED) && (now & LVIS_SELECTED) && (Style(h) & LVS_SINGLESEL)) {
    for (int k = 0; k < Count(s); ++k) {
      if (k != i && (At(s, k).state & LVIS_SELECTED)) SetState(h, s, k, 0, LVIS_SELECTED);
    }
  }
  // Handlers called for the other items may have deleted some, so the index is checked again; the
  // same goes for the check after LVN_ITEMCHANGING.
  if (!Valid(s, i)) return false;
  NMLISTVIEW nm;
  nm.iItem = i;
  nm.uChanged = LVIF_STATE;
  nm.uOldState = old;
  nm.uNewState = now;
  nm.lParam = At(s, i).data;
  if (Notify(h, &nm.hdr, LVN_ITEMCHANGING)) return false;
  if (!Valid(s, i)) return false;
  At(s, i).state = now;
  Invalidate(h);
  NMLISTVIEW done = nm;
  Notify(h, &done.hdr, LVN_ITEMCHANGED);
  return true;
}

int FocusedItem(LvState* s) {
  for (int i = 0; i < Count(s); ++i) {
    if (At(s, i).state & LVIS_FOCUSED) return i;
  }
  return -1;
}

// Clears the others first, then selects and focuses in a single SetState, so the parent hears of
// one change for the item rather than two. The item also becomes the anchor for later Shift
// selections.
void SelectOnly(HWND h, LvState* s, int i) {
  for (int k = 0; k < Count(s); ++k) {
    if (k != i && (At(s, k).state & LVIS_SELECTED)) SetState(h, s, k, 0, LVIS_SELECTED);
  }
  SetState(h, s, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  s->mark = i;
}

// Leaves the mark alone so that repeated Shift moves pivot on it: with the mark at 3, going to 6
// selects 3 to 6, and then going to 1 selects 1 to 3 and drops 4 to 6 unless keepOthers is set.
// The focus ends on the far end.
void SelectRange(HWND h, LvState* s, int from, int to, bool keepOthers) {
  const int a = std::min(from, to);
  const int b = std::max(from, to);
  for (int k = 0; k < Count(s); ++k) {
    const bool want = k >= a && k <= b;
    if (want) SetState(h, s, k, LVIS_SELECTED, LVIS_SELECTED);
    else if (!keepOthers && (At(s, k).state & LVIS_SELECTED)) SetState(h, s, k, 0, LVIS_SELECTED);
  }
  SetState(h, s, to, LVIS_FOCUSED, LVIS_FOCUSED);
}

void ToggleCheck(HWND h, LvState* s, int i) {
  if (!Valid(s, i)) return;
  // The index sits 12 bits up, so 0x2000 reads as 2, checked. Any other value, including 0,
  // becomes checked. Going through SetState lets the parent refuse the tick.
  const UINT image = (At(s, i).state & LVIS_STATEIMAGEMASK) >> 12;
  SetState(h, s, i, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
}

// Scrolls by the least amount that brings the item in. In report mode rows are whole steps and
// partialOk is not consulted.
void EnsureVisible(HWND h, LvState* s, int i, bool partialOk) {
  if (!Valid(s, i)) return;
  Geometry g = Update(h, s);
  if (Report(h)) {
    if (i < s->top) s->top = i;
    else if (i >= s->top + g.perLine) s->top = i - g.perLine + 1;
  } else {
    const RECT b = ItemBounds(h, s, g, i);
    if (partialOk && b.bottom > g.view.top && b.top < g.view.bottom && b.right > g.view.left && b.left < g.view.right) return;
    if (b.top < g.view.top) s->scrollY -= g.view.top - b.top;
    else if (b.bottom > g.view.bottom) s->scrollY += std::min<int>(b.bottom - g.view.bottom, b.top - g.view.top);
    if (b.left < g.view.left) s->scrollX -= g.view.left - b.left;
    else if (b.right > g.view.right) s->scrollX += std::min<int>(b.right - g.view.right, b.left - g.view.left);
  }
  // The offsets were changed without limits; this second pass clamps them and moves the header and
  // bars to match.
  Update(h, s);
  Invalidate(h);
}

// ---------------------------------------------------------------- info tips

void HideTip(HWND h, LvState* s) {
  KillTimer(h, kTipTimer);
  s->tipItem = -1;
  s->tip.Hide(h);
}

// The tip of an item: the parent's info tip (LVN_GETINFOTIPW, with LVS_EX_INFOTIP), else with
// LVS_EX_LABELTIP the whole label when it is cut. Shown under the item's label.
void ShowTip(HWND h, LvState* s, int i) {
  if (!Valid(s, i)) return;
  WCHAR buffer[1024] = {};
  if (s->exStyle & LVS_EX_INFOTIP) {
    NMLVGETINFOTIPW nm;
    nm.pszText = buffer;
    nm.cchTextMax = 1024;
    nm.iItem = i;
    nm.lParam = At(s, i).data;
    Notify(h, &nm.hdr, LVN_GETINFOTIPW);
    // The parent wrote into the buffer, so the last character is forced to zero before it is read
    // as a string.
    buffer[1023] = 0;
  }
  // The notification may have removed the item or destroyed the window.
  if (!Valid(s, i) || !IsWindow(h)) return;
  const Geometry g = Update(h, s);
  const Parts p = ItemParts(h, s, g, i);
  std::u16string text = buffer;
  if (text.empty() && (s->exStyle & LVS_EX_LABELTIP) && Mode(h) != LVS_ICON) {
    const std::u16string label = ItemText(h, s, i, 0);
    // The label may run past the edge of the view as well as past its column; the nearer of the
    // two decides whether the text is cut.
    const int room = std::min<int>(p.label.right, g.view.right) - p.label.left - 8;
    if (theme::TextSize(nullptr, s->font.Get(), label).cx > room) text = label;
  }
  if (text.empty()) return;
  POINT at{p.label.left, p.label.bottom + 2};
  ClientToScreen(h, &at);
  s->tip.Show(h, at, text.c_str());
  s->tipItem = i;
}

// ---------------------------------------------------------------- label editing

void EndEdit(HWND h, LvState* s, bool keep) {
  // The fields are emptied before anything else happens. The notification, the destruction and the
  // focus change below can all lead back here, and the second call then finds no edit and returns.
  HWND edit = std::exchange(s->edit, nullptr);
  const int i = std::exchange(s->editItem, -1);
  if (!edit) return;
  // Focus and text have to be read while the edit window still exists.
  const bool hadFocus = GetFocus() == edit;
  std::u16string text = GetWindowString(edit);
  NMLVDISPINFOW di;
  di.item.mask = LVIF_TEXT | LVIF_PARAM;
  di.item.iItem = i;
  // The parent may put another text into the buffer (the form the item is to show).
  std::u16string buffer = text;
  buffer.resize(std::max<size_t>(text.size(), kLabelBufferLength) + 1, u'\0');
  di.item.pszText = keep ? buffer.data() : nullptr;
  di.item.cchTextMax = static_cast<int>(buffer.size());
  di.item.lParam = Valid(s, i) ? At(s, i).data : 0;
  const LRESULT take = Notify(h, &di.hdr, LVN_ENDLABELEDITW);
  // The index is checked again because the parent may have deleted items in its handler. A stored
  // text turns a callback item into an ordinary one.
  if (keep && take && Valid(s, i)) {
    At(s, i).text = std::u16string(buffer.c_str());
    At(s, i).callback = false;
    s->measuredCell = -1;
  }
  if (IsWindow(edit)) DestroyWindow(edit);
  // The focus comes back only if the edit had it; when the user has moved to another window it is
  // left there.
  if (hadFocus && IsWindow(h)) SetFocus(h);
  Invalidate(h);
}

// Returns the edit window, or null if the index is bad, the edit could not be made or the parent
// refused.
HWND EditLabel(HWND h, LvState* s, int i) {
  // An edit already open is finished first and its text kept. Its notification may change the
  // list, which is why the index is checked after this and not before.
  if (s->edit) EndEdit(h, s, true);
  if (!Valid(s, i)) return nullptr;
  // The edit is placed on the label's rectangle, so the item has to be scrolled into view before
  // that is computed.
  EnsureVisible(h, s, i, false);
  const Geometry g = Update(h, s);
  const Parts p = ItemParts(h, s, g, i);
  RECT r = p.label;
  const int lh = theme::LineHeight(s->font.Get()) + 8;
  if (Mode(h) == LVS_ICON) r.bottom = r.top + lh;
  else r = RECT{r.left, (r.top + r.bottom - lh) / 2, std::max<int>(r.right, r.left + 80), (r.top + r.bottom - lh) / 2 + lh};
  HWND edit = CreateLabelEdit(h, r, ItemText(h, s, i, 0), s->font.Get());
  if (!edit) return nullptr;
  // Recorded before the notification, so the parent can fetch the edit with LVM_GETEDITCONTROL
  // from its LVN_BEGINLABELEDITW handler.
  s->edit = edit;
  s->editItem = i;
  NMLVDISPINFOW di;
  di.item.mask = LVIF_TEXT | LVIF_PARAM;
  di.item.iItem = i;
  std::u16string text = ItemText(h, s, i, 0);
  di.item.pszText = text.data();
  di.item.lParam = At(s, i).data;
  // A non-zero answer refuses the edit. The handler may also have ended it already, in which case
  // s->edit no longer matches and the fields are left alone.
  if (Notify(h, &di.hdr, LVN_BEGINLABELEDITW) || s->edit != edit) {
    if (s->edit == edit) {
      s->edit = nullptr;
      s->editItem = -1;
    }
    if (IsWindow(edit)) DestroyWindow(edit);
    return nullptr;
  }
  SetFocus(edit);
  return edit;
}

// ---------------------------------------------------------------- items and columns

void ApplyItem(LvItem* it, const LVITEMW& in) {
  if (in.mask & LVIF_TEXT) {
    // The marker is compared as a pointer before the text is read, and a null text becomes an
    // empty one.
    it->callback = in.pszText == LPSTR_TEXTCALLBACKW;
    it->text = it->callback || !in.pszText ? u"" : in.pszText;
  }
  if (in.mask & LVIF_IMAGE) it->image = in.iImage;
  if (in.mask & LVIF_PARAM) it->data = in.lParam;
  if (in.mask & LVIF_INDENT) it->indent = std::max(0, in.iIndent);
}

// Returns the index where the item ended up, which with a sort style may differ from the one asked
// for, or -1 for a null or sub-item request.
int InsertItem(HWND h, LvState* s, const LVITEMW* in) {
  if (!in || in->iSubItem != 0) return -1;
  LvItem it;
  ApplyItem(&it, *in);
  // New items start unchecked; the caller's state is merged afterwards and can override it if its
  // mask covers the state image bits.
  if (Checks(s)) it.state = INDEXTOSTATEIMAGEMASK(1);
  if (in->mask & LVIF_STATE) it.state = (it.state & ~in->stateMask) | (in->state & in->stateMask);
  int at = std::clamp(in->iItem, 0, Count(s));
  const DWORD style = Style(h);
  if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
    // After the items that sort with or before it (the list is kept in order).
    const std::u16string key = FoldCase(it.text);
    const bool down = (style & LVS_SORTDESCENDING) != 0;
    // upper_bound puts the new item after its equals: inserting b into a, b, b, c in ascending
    // order gives index 3. The search needs the list to be in this order already. Callback items
    // hold no text, so they sort by an empty key.
    const auto place = std::upper_bound(s->items.begin(), s->items.end(), key, [&](const std::u16string& k, const LvItem& other) {
      const std::u16string o = FoldCase(other.text);
      return down ? o < k : k < o;
    });
    at = static_cast<int>(place - s->items.begin());
  }
  const UINT focus = it.state & LVIS_FOCUSED;
  // The bits are cleared directly, with no item-changed notifications for the items that lose
  // focus or selection here.
  if (focus) {
    for (LvItem& other : s->items) other.state &= ~LVIS_FOCUSED;
  }
  if ((it.state & LVIS_SELECTED) && (style & LVS_SINGLESEL)) {
    for (LvItem& other : s->items) other.state &= ~LVIS_SELECTED;
  }
  HideTip(h, s);
  s->hoverItem = -1;
  s->items.insert(s->items.begin() + at, std::move(it));
  // Items from the insertion point on move one down, so an index at or after it follows. The value
  // -1 is below any position and stays.
  if (s->mark >= at) ++s->mark;
  if (s->editItem >= at) ++s->editItem;
  s->measuredCell = -1;
  NMLISTVIEW nm;
  nm.iItem = at;
  nm.lParam = At(s, at).data;
  Notify(h, &nm.hdr, LVN_INSERTITEM);
  Invalidate(h);
  return at;
}

// The parent is told before the item goes, so it can still read it and release what its data
// refers to. Each notification may change the list, hence the repeated index checks.
bool DeleteItem(HWND h, LvState* s, int i) {
  if (!Valid(s, i)) return false;
  // An edit on the item being removed is cancelled rather than stored.
  if (s->editItem == i) EndEdit(h, s, false);
  if (!Valid(s, i)) return false;
  NMLISTVIEW nm;
  nm.iItem = i;
  nm.lParam = At(s, i).data;
  Notify(h, &nm.hdr, LVN_DELETEITEM);
  if (!Valid(s, i)) return false;
  HideTip(h, s);
  s->hoverItem = -1;
  s->items.erase(s->items.begin() + i);
  if (s->mark == i) s->mark = -1;
  else if (s->mark > i) --s->mark;
  if (s->editItem > i) --s->editItem;
  s->measuredCell = -1;
  Invalidate(h);
  return true;
}

// Empties the list and returns to the scroll origin. The columns are kept.
void DeleteAll(HWND h, LvState* s, bool notify) {
  if (s->edit) EndEdit(h, s, false);
  if (notify && Count(s) > 0) {
    NMLISTVIEW nm;
    nm.iItem = -1;
    // A non-zero answer means the parent does not want a notification per item. Otherwise they are
    // sent while the items are still in place, so the indexes are those the parent knows.
    if (!Notify(h, &nm.hdr, LVN_DELETEALLITEMS)) {
      for (int i = 0; i < Count(s); ++i) {
        NMLISTVIEW one;
        one.iItem = i;
        one.lParam = At(s, i).data;
        Notify(h, &one.hdr, LVN_DELETEITEM);
      }
    }
  }
  HideTip(h, s);
  s->hoverItem = -1;
  s->items.clear();
  s->mark = -1;
  s->top = 0;
  s->scrollX = s->scrollY = 0;
  s->measuredCell = -1;
  Invalidate(h);
}

// Fills the fields named in the mask. A text request without a buffer is passed over while the
// other fields are still answered.
bool GetItem(HWND h, LvState* s, LVITEMW* out) {
  if (!out || !Valid(s, out->iItem)) return false;
  LvItem& it = At(s, out->iItem);
  if (out->mask & LVIF_TEXT) {
    if (out->pszText && out->cchTextMax > 0) {
      const std::u16string t = ItemText(h, s, out->iItem, out->iSubItem);
      // Leaves room for the terminator: a text of 10 characters in a buffer of 8 gives 7 and a
      // zero.
      const int n = std::min(static_cast<int>(t.size()), out->cchTextMax - 1);
      std::copy_n(t.begin(), n, out->pszText);
      out->pszText[n] = 0;
    }
  }
  if (out->mask & LVIF_IMAGE) out->iImage = it.image;
  if (out->mask & LVIF_PARAM) out->lParam = it.data;
  if (out->mask & LVIF_INDENT) out->iIndent = it.indent;
  if (out->mask & LVIF_STATE) out->state = it.state & out->stateMask;
  return true;
}

// Stores the text without repainting; the callers invalidate. A negative column or a bad index is
// refused.
bool SetText(LvState* s, int i, int sub, LPCWSTR text) {
  if (!Valid(s, i) || sub < 0) return false;
  LvItem& it = At(s, i);
  if (sub == 0) {
    it.callback = text == LPSTR_TEXTCALLBACKW;
    it.text = it.callback || !text ? u"" : text;
    s->measuredCell = -1;
    return true;
  }
  // Setting column 3 on an item without sub-texts grows the vector to 3, leaving columns 1 and 2
  // empty.
  if (static_cast<int>(it.sub.size()) < sub) it.sub.resize(static_cast<size_t>(sub));
  it.sub[static_cast<size_t>(sub - 1)] = text && text != LPSTR_TEXTCALLBACKW ? text : u"";
  return true;
}

bool SetItem(HWND h, LvState* s, const LVITEMW* in) {
  if (!in || !Valid(s, in->iItem)) return false;
  // For a sub-item the text is the only field taken from the request.
  if (in->iSubItem > 0) {
    if (in->mask & LVIF_TEXT) SetText(s, in->iItem, in->iSubItem, in->pszText);
    Invalidate(h);
    return true;
  }
  LVITEMW copy = *in;
  copy.mask &= ~LVIF_STATE;
  ApplyItem(&At(s, in->iItem), copy);
  if (in->mask & LVIF_TEXT) s->measuredCell = -1;
  // State goes through SetState so that the notifications are sent and the single focus and
  // selection rules hold. A refusal by the parent does not change the result returned here.
  if (in->mask & LVIF_STATE) SetState(h, s, in->iItem, in->state, in->stateMask);
  Invalidate(h);
  return true;
}

// Copies one column to the header item at the same position. The column must already be in
// s->columns, and header items and columns have to keep the same order, because header
// notifications are matched back by index.
void SyncHeaderItem(LvState* s, int c, bool insert) {
  if (!s->header) return;
  const LvColumn& col = s->columns[static_cast<size_t>(c)];
  HDITEMW hd;
  hd.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT | HDI_LPARAM;
  hd.cxy = col.width;
  hd.pszText = const_cast<LPWSTR>(col.text.c_str());
  hd.fmt = HDF_STRING | (col.fmt & LVCFMT_JUSTIFYMASK);
  hd.lParam = col.subItem;
  if (!insert) {
    // Keep flags the header's owner set (owner drawing, sort arrows).
    HDITEMW now;
    now.mask = HDI_FORMAT;
    SendMessageW(s->header, HDM_GETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&now));
    // Alignment and the string flag come from the column; the remaining format bits are taken over
    // from the header item.
    hd.fmt |= now.fmt & ~(HDF_JUSTIFYMASK | HDF_STRING);
  }
  SendMessageW(s->header, insert ? HDM_INSERTITEMW : HDM_SETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&hd));
}

// Measures the text of the whole list in one column, so with many or callback items it is costly.
int AutoWidth(HWND h, LvState* s, int c, bool useHeader) {
  HDC dc = CreateCompatibleDC(nullptr);
  int w = 0;
  for (int i = 0; i < Count(s); ++i) w = std::max<int>(w, theme::TextSize(dc, s->font.Get(), ItemText(h, s, i, c)).cx);
  w += 2 * kPad + 4;
  // The first column also holds the check box and icon. LeadWidth already contains one kPad, so it
  // is subtracted: a 100 pixel label with 16 pixel icons needs 100 + 16 + 20 = 136.
  if (c == 0) w += LeadWidth(s) - kPad;
  if (useHeader) {
    w = std::max<int>(w, theme::TextSize(dc, s->font.Get(), s->columns[static_cast<size_t>(c)].text).cx + 16 + 14);
    if (c == static_cast<int>(s->columns.size()) - 1) {
      // The last column fills what is left of the view.
      const Geometry g = Measure(h, s);
      const int others = ContentWidthReport(s) - s->columns[static_cast<size_t>(c)].width;
      // With a view of 500 and 300 taken by the other columns, the last one becomes at least 200
      // wide.
      w = std::max(w, static_cast<int>(RectWidth(g.view)) - others);
    }
  }
  DeleteDC(dc);
  return w;
}

bool SetColumnWidth(HWND h, LvState* s, int c, int cx) {
  if (Mode(h) == LVS_LIST) {
    // List mode has one width shared by its columns, addressed as column 0. Zero or a negative
    // value, which includes the autosize codes, goes back to the measured width.
    if (c != 0) return false;
    s->listCell = cx > 0 ? cx : 0;
    s->measuredCell = -1;
    Invalidate(h);
    return true;
  }
  if (c < 0 || c >= static_cast<int>(s->columns.size())) return false;
  // The autosize codes are negative, so they are turned into a real width before the clamp to zero
  // below.
  if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) cx = AutoWidth(h, s, c, cx == LVSCW_AUTOSIZE_USEHEADER);
  // Stored before the header is told: when the header reports the change back, WM_NOTIFY finds the
  // same width and does nothing.
  s->columns[static_cast<size_t>(c)].width = std::max(0, cx);
  SyncHeaderItem(s, c, false);
  Invalidate(h);
  return true;
}

// Cuts the text to fit and terminates it. Without a buffer or with no room nothing is written.
void CopyText(const std::u16string& text, LPWSTR out, int size) {
  if (!out || size <= 0) return;
  const int n = std::min(static_cast<int>(text.size()), size - 1);
  std::copy_n(text.begin(), n, out);
  out[n] = 0;
}

// Sorts with the callback given the items' data (or, for LVM_SORTITEMSEX, their indexes). The
// merge sort stays within the items whatever the callback answers.
void Sort(HWND h, LvState* s, PFNLVCOMPARE compare, LPARAM data, bool byIndex) {
  if (!compare) return;
  // The keys are copied first: the callback may even change the list without upsetting the sort.
  std::vector<LPARAM> keys;
  keys.reserve(s->items.size());
  for (size_t i = 0; i < s->items.size(); ++i) keys.push_back(byIndex ? static_cast<LPARAM>(i) : s->items[i].data);
  std::vector<int> order(s->items.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts positions instead of the items, so the callback is never run on a half-moved list. Items
  // it calls equal keep their order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return compare(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)], data) < 0;
  });
  if (order.size() != s->items.size()) return;  // the callback changed the items
  std::vector<LvItem> sorted;
  sorted.reserve(order.size());
  int mark = -1;
  int edit = -1;
  for (size_t k = 0; k < order.size(); ++k) {
    // order[k] is the old index of the item now at k. With the order 2, 0, 1 a mark on item 0
    // moves to position 1.
    if (order[k] == s->mark) mark = static_cast<int>(k);
    if (order[k] == s->editItem) edit = static_cast<int>(k);
    sorted.push_back(std::move(s->items[static_cast<size_t>(order[k])]));
  }
  HideTip(h, s);
  s->hoverItem = -1;
  s->items = std::move(sorted);
  s->mark = mark;
  s->editItem = edit;
  Invalidate(h);
}

// The search begins after start, so -1 begins at the first item. A match on lParam takes
// precedence over a match on text, and -1 means nothing was found.
int FindItem(HWND h, LvState* s, int start, const LVFINDINFOW* f) {
  if (!f) return -1;
  const int n = Count(s);
  const std::u16string key = (f->flags & (LVFI_STRING | LVFI_PARTIAL)) && f->psz ? FoldCase(f->psz) : u"";
  // With 10 items and start 3, a plain search looks at 4 to 9. With LVFI_WRAP it goes on from 0 to
  // 3, trying the start item last.
  const int last = (f->flags & LVFI_WRAP) ? n : n - std::max(0, start + 1);
  for (int k = 0; k < last; ++k) {
    const int i = (start + 1 + k) % std::max(1, n);
    if (f->flags & LVFI_PARAM) {
      if (At(s, i).data == f->lParam) return i;
    } else if (f->flags & (LVFI_STRING | LVFI_PARTIAL)) {
      const std::u16string t = FoldCase(ItemText(h, s, i, 0));
      // A label shorter than the key compares as different, and an empty key matches the first
      // item tried when searching by prefix.
      if ((f->flags & LVFI_PARTIAL) ? t.compare(0, key.size(), key) == 0 : t == key) return i;
    }
  }
  return -1;
}

// The item next to i in a direction, by the layout.
int Neighbour(HWND h, LvState* s, int i, UINT direction) {
  const Geometry g = Measure(h, s);
  const DWORD mode = Mode(h);
  int step = 0;
  if (mode == LVS_REPORT) {
    step = direction == LVNI_ABOVE ? -1 : direction == LVNI_BELOW ? 1 : 0;
  } else if (mode == LVS_LIST) {
    // Columns fill downwards, so a sideways step is a whole column. Up and down may cross from one
    // column into the next.
    step = direction == LVNI_ABOVE ? -1 : direction == LVNI_BELOW ? 1 : direction == LVNI_TOLEFT ? -g.perLine : g.perLine;
  } else {
    step = direction == LVNI_TOLEFT ? -1 : direction == LVNI_TORIGHT ? 1 : direction == LVNI_ABOVE ? -g.perLine : g.perLine;
  }
  // A sideways step in the icon modes must stay in its row: with 5 to a row, item 4 has no right
  // neighbour, since item 5 starts the next one.
  if (step == 0 || (mode != LVS_LIST && mode != LVS_REPORT && (direction == LVNI_TOLEFT || direction == LVNI_TORIGHT) &&
                    (i + step) / g.perLine != i / g.perLine)) {
    return -1;
  }
  const int j = i + step;
  return Valid(s, j) ? j : -1;
}

// Finds the next item that has all the wanted state bits; with none given any item matches. With a
// direction it walks the layout from start, otherwise it goes up by index, and -1 as start
// includes the first item.
int NextItem(HWND h, LvState* s, int start, UINT flags) {
  const UINT direction = flags & (LVNI_ABOVE | LVNI_BELOW | LVNI_TOLEFT | LVNI_TORIGHT);
  const UINT want = flags & (LVNI_FOCUSED | LVNI_SELECTED | LVNI_CUT | LVNI_DROPHILITED);
  auto matches = [&](int i) { return (At(s, i).state & want) == want; };
  if (direction) {
    for (int i = Neighbour(h, s, start, direction); i >= 0; i = Neighbour(h, s, i, direction)) {
      if (matches(i)) return i;
    }
    return -1;
  }
  for (int i = std::max(0, start + 1); i < Count(s); ++i) {
    if (matches(i)) return i;
  }
  return -1;
}

// ---------------------------------------------------------------- painting

LRESULT CustomDraw(HWND h, NMLVCUSTOMDRAW* cd, DWORD stage) {
  cd->nmcd.dwDrawStage = stage;
  return Notify(h, &cd->nmcd.hdr, NM_CUSTOMDRAW);
}

// A parent answering CDRF_NEWFONT has selected its font into the device context, and this reads it
// back for measuring and drawing.
HFONT CurrentFont(HDC dc) { return reinterpret_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT)); }

// Where the label of a large icon shows: centred under the icon, as tall as its lines (two at
// most unless it is selected, when it shows whole).
RECT IconLabelRect(HDC dc, HFONT font, const std::u16string& text, const RECT& label, bool whole) {
  RECT calc{label.left + 4, label.top, label.right - 4, label.top};
  HGDIOBJ old = SelectObject(dc, font);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &calc, DT_CALCRECT | DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  const int width = std::min<int>(RectWidth(calc), RectWidth(label) - 8);
  const int height = std::min<int>(RectHeight(calc), whole ? RectHeight(label) : 2 * theme::LineHeight(font));
  // Makes the rectangle 8 pixels wider than the text, 4 on each side, and centres it in the label.
  const int left = label.left + (RectWidth(label) - width) / 2 - 4;
  return RECT{left, label.top, left + width + 8, label.top + std::max(height, 1) + 2};
}

// Draws one item in layers: stripe, parent's prepaint, highlight, the columns, focus ring,
// parent's postpaint. The parent can skip or recolour steps through the custom draw answers.
void PaintItem(HWND h, LvState* s, HDC dc, const Geometry& g, int i, LRESULT prepaint) {
  const LvItem& it = At(s, i);
  const bool selected = (it.state & LVIS_SELECTED) != 0;
  const bool drop = (it.state & LVIS_DROPHILITED) != 0;
  const bool focus = (it.state & LVIS_FOCUSED) && s->focused;
  const bool checked = ((it.state & LVIS_STATEIMAGEMASK) >> 12) == 2;
  // Without the focus the selection is hidden unless LVS_SHOWSELALWAYS is set.
  const bool showSel = selected && (s->focused || (Style(h) & LVS_SHOWSELALWAYS));
  const RECT bounds = ItemBounds(h, s, g, i);
  const Parts parts = ItemParts(h, s, g, i);
  NMLVCUSTOMDRAW cd;
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = bounds;
  cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(i);
  cd.nmcd.uItemState = (selected ? CDIS_SELECTED : 0) | (focus ? CDIS_FOCUS : 0) | (checked ? CDIS_CHECKED : 0) |
                       (Enabled(h) ? 0 : CDIS_DISABLED);
  cd.nmcd.lItemlParam = it.data;
  cd.clrText = TextColour(s);
  cd.clrTextBk = s->textBk == CLR_DEFAULT ? Background(s) : s->textBk;
  // The parent and the code below select fonts and colours; restoring on both ways out keeps one
  // item's settings from reaching the next.
  const int saved = SaveDC(dc);
  // Odd rows get the alternate shade, but not when the caller chose colours of its own. It is
  // painted before the prepaint notification, so the parent can draw over it.
  if (Report(h) && (i & 1) && s->bk == CLR_DEFAULT && s->textBk == CLR_DEFAULT) theme::Fill(dc, bounds, theme::kFieldAlternate);
  SelectObject(dc, s->font.Get());
  LRESULT item = CDRF_DODEFAULT;
  if (prepaint & CDRF_NOTIFYITEMDRAW) item = CustomDraw(h, &cd, CDDS_ITEMPREPAINT);
  // The handler may have deleted items, so the index is checked before the drawing goes on.
  if (!Valid(s, i)) {
    RestoreDC(dc, saved);
    return;
  }
  if (!(item & CDRF_SKIPDEFAULT)) {
    HFONT font = (item & CDRF_NEWFONT) ? CurrentFont(dc) : s->font.Get();
    const bool fullRow = Report(h) && (s->exStyle & LVS_EX_FULLROWSELECT);
    RECT selRect = parts.label;
    if (fullRow) selRect = RECT{bounds.left + 2, bounds.top + 1, bounds.right - 2, bounds.bottom - 1};
    else if (Mode(h) != LVS_ICON) selRect.right = std::min<int>(selRect.right, parts.label.left + 8 + theme::TextSize(dc, font, ItemText(h, s, i, 0)).cx + 8);
    else selRect = IconLabelRect(dc, font, ItemText(h, s, i, 0), parts.label, showSel || drop);
    const COLORREF selColour = drop ? theme::kAccentDown : s->focused ? theme::kSelectionRow : theme::kSelectionInactive;
    if (showSel || drop) {
      // A drop target is highlighted even when the selection is hidden, and gets an outline to
      // tell it apart.
      theme::Round(dc, selRect, 3, selColour, drop ? theme::kFocus : CLR_INVALID);
    } else if (cd.clrTextBk != Background(s) && cd.clrTextBk != CLR_NONE && cd.clrTextBk != CLR_DEFAULT) {
      theme::Fill(dc, fullRow ? bounds : parts.label, cd.clrTextBk);
    }
    // Text on a focused highlight turns white only while the parent has left the default colour; a
    // colour it set is kept.
    const COLORREF textColour = !Enabled(h)           ? theme::kTextDisabled
                                : (showSel || drop) && s->focused && cd.clrText == TextColour(s) ? RGB(255, 255, 255)
                                                                                                 : cd.clrText;
    // A report without columns still goes round once, for the check box and icon.
    const int columns = Report(h) ? std::max(1, static_cast<int>(s->columns.size())) : 1;
    for (int c = 0; c < columns; ++c) {
      const RECT cell = Report(h) ? ColumnCell(s, bounds, c) : bounds;
      // Columns scrolled out on the left are skipped, which also saves their notifications. Later
      // ones may still be in view, so the loop goes on.
      if (Report(h) && cell.right <= g.view.left) continue;
      if (Report(h) && (item & CDRF_NOTIFYSUBITEMDRAW)) {
        cd.iSubItem = c;
        cd.nmcd.rc = cell;
        const LRESULT r = CustomDraw(h, &cd, CDDS_ITEMPREPAINT | CDDS_SUBITEM);
        if (!Valid(s, i)) break;
        if (r & CDRF_SKIPDEFAULT) continue;
      }
      const std::u16string text = ItemText(h, s, i, c);
      if (c == 0) {
        if (Checks(s)) PaintItemCheck(dc, parts.check, checked);
        HIMAGELIST images = Mode(h) == LVS_ICON ? s->normal : s->small;
        if (images && it.image >= 0) {
          UINT style = ILD_TRANSPARENT;
          if (it.state & LVIS_CUT) style |= ILD_BLEND50;
          ImageList_Draw(images, it.image, dc, parts.icon.left, parts.icon.top, style);
        }
        RECT tr = parts.label;
        if (Mode(h) == LVS_ICON) {
          const UINT fmt = DT_CENTER | DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX;
          tr = RECT{parts.label.left + 4, selRect.top + 1, parts.label.right - 4, selRect.bottom};
          theme::Text(dc, font, text, tr, fmt, textColour);
        } else {
          tr.left += 4;
          tr.right -= 2;
          theme::Text(dc, font, text, tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS, textColour);
        }
      } else {
        const int justify = s->columns[static_cast<size_t>(c)].fmt & LVCFMT_JUSTIFYMASK;
        RECT tr{cell.left + kPad, cell.top, cell.right - kPad, cell.bottom};
        UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
        fmt |= justify == LVCFMT_RIGHT ? DT_RIGHT : justify == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
        // Sub-item text is dimmer than the label, unless the row is highlighted as a whole or the
        // parent set a colour.
        const COLORREF colour = fullRow ? textColour : (Enabled(h) ? (cd.clrText == TextColour(s) ? theme::kTextDim : cd.clrText) : theme::kTextDisabled);
        theme::Text(dc, font, text, tr, fmt, colour);
      }
    }
    // Drawn after the columns so that neither images nor text cover it.
    if (focus && Valid(s, i)) theme::Round(dc, selRect, 3, CLR_INVALID, theme::kFocus);
  }
  if ((item & CDRF_NOTIFYPOSTPAINT) && Valid(s, i)) {
    // Sub-item drawing narrowed the rectangle to a cell; the last stage gets the whole item again.
    cd.nmcd.rc = bounds;
    cd.iSubItem = 0;
    CustomDraw(h, &cd, CDDS_ITEMPOSTPAINT);
  }
  RestoreDC(dc, saved);
}

// Paints the background, then the items and grid clipped to the view, then the bars and border.
// The update comes first because the item positions depend on offsets that are in range.
void Paint(HWND h, LvState* s, HDC dc) {
  const Geometry g = Update(h, s);
  const RECT c = Client(h);
  bool transparent = false;
  HBRUSH brush = theme::ParentColours(h, dc, WM_CTLCOLORLISTBOX, TextColour(s), &transparent);
  // A see-through list takes the parent's background, a parent's brush is used only with the
  // default colour, and otherwise the list's own colour fills the window.
  if (s->bk == CLR_NONE || transparent) theme::PaintParentBackground(h, dc);
  else if (brush && s->bk == CLR_DEFAULT) FillRect(dc, &c, brush);
  else theme::Fill(dc, c, Background(s));
  NMLVCUSTOMDRAW cd;
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = c;
  // Sent once the background is down, so what the parent draws here lies under the items.
  const LRESULT prepaint = CustomDraw(h, &cd, CDDS_PREPAINT);
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, g.view.left, g.view.top, g.view.right, g.view.bottom);
  if (!(prepaint & CDRF_SKIPDEFAULT)) {
    const auto [first, last] = VisibleRange(h, s, g);
    // The count is read again on each round because the custom draw handlers may remove items.
    for (int i = first; i < last && i < Count(s); ++i) PaintItem(h, s, dc, g, i, prepaint);
    if (Report(h) && (s->exStyle & LVS_EX_GRIDLINES)) {
      int x = g.view.left - s->scrollX;
      for (const LvColumn& col : s->columns) {
        x += col.width;
        theme::VLine(dc, x - 1, g.view.top, g.view.bottom, theme::kSeparator);
      }
      // Follows the row height down to the bottom of the view, so the grid also covers the space
      // below the last row.
      for (int y = g.view.top + g.cellH - 1; y < g.view.bottom; y += g.cellH) {
        theme::HLine(dc, g.view.left, g.view.right, y, theme::kSeparator);
      }
    }
  }
  // Lifts the clip to the view; the bars and the border lie outside it.
  RestoreDC(dc, saved);
  if (g.vbar) PaintScrollBar(dc, s->vbar.rect, true, s->vbar.model, s->vbar.hot, s->vbar.dragging);
  if (g.hbar) PaintScrollBar(dc, s->hbar.rect, false, s->hbar.model, s->hbar.hot, s->hbar.dragging);
  if (g.vbar && g.hbar) {
    theme::Fill(dc, RECT{s->vbar.rect.left, s->hbar.rect.top, s->vbar.rect.right, s->hbar.rect.bottom}, Background(s));
  }
  if (prepaint & CDRF_NOTIFYPOSTPAINT) CustomDraw(h, &cd, CDDS_POSTPAINT);
  if ((Style(h) & WS_BORDER) || (ExStyle(h) & WS_EX_CLIENTEDGE)) {
    theme::Frame(dc, c, s->focused ? theme::kFocus : theme::kBorder);
  }
}

// ---------------------------------------------------------------- scrolling and input

void ScrollBy(HWND h, LvState* s, int dx, int dy) {
  const Geometry g = Measure(h, s);
  if (Report(h)) {
    // Report mode moves by whole rows, rounded to the nearest in both directions: with rows of 20,
    // 29 pixels give 1 row, 30 give 2 and -30 give -2.
    const int rows = dy >= 0 ? (dy + g.cellH / 2) / g.cellH : -((-dy + g.cellH / 2) / g.cellH);
    s->top += rows;
    s->scrollX += dx;
  } else if (Mode(h) == LVS_LIST) {
    s->scrollX += dx;
  } else {
    s->scrollX += dx;
    s->scrollY += dy;
  }
  Update(h, s);
  Invalidate(h);
}

void ScrollMessage(HWND h, LvState* s, bool vertical, WORD code, int thumb) {
  const Geometry g = Measure(h, s);
  const int line = vertical ? g.cellH : (Mode(h) == LVS_LIST ? g.cellW : 16);
  // A page is the view less one line, so a line from the old page stays in sight.
  const int page = vertical ? std::max(g.cellH, static_cast<int>(RectHeight(g.view)) - g.cellH)
                            : std::max(line, static_cast<int>(RectWidth(g.view)) - line);
  int delta = 0;
  switch (code) {
    case SB_LINEUP: delta = -line; break;
    case SB_LINEDOWN: delta = line; break;
    case SB_PAGEUP: delta = -page; break;
    case SB_PAGEDOWN: delta = page; break;
    // Far beyond any normal content; the clamp in Layout turns it into the first or last position.
    case SB_TOP: delta = -1 << 28; break;
    case SB_BOTTOM: delta = 1 << 28; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      // The thumb position is in the bar's own unit, rows in report mode and pixels elsewhere, so
      // it is stored without conversion.
      if (vertical && Report(h)) s->top = thumb;
      else if (vertical) s->scrollY = thumb;
      else s->scrollX = thumb;
      Update(h, s);
      Invalidate(h);
      return;
    default: return;
  }
  if (vertical && Report(h)) {
    // Rows, not pixels; the layout keeps the top row in range.
    s->top = std::abs(delta) >= (1 << 28) ? (delta < 0 ? 0 : Count(s)) : s->top + delta / std::max(1, line);
    Update(h, s);
    Invalidate(h);
    return;
  }
  ScrollBy(h, s, vertical ? 0 : delta, vertical ? delta : 0);
}

POINT ScreenPoint(HWND h, POINT p) {
  ClientToScreen(h, &p);
  return p;
}

// Takes -1 for a click on empty space; the item data is then 0.
void SendActivate(HWND h, LvState* s, UINT code, int i, int sub, POINT p) {
  NMITEMACTIVATE nm;
  nm.iItem = i;
  nm.iSubItem = sub;
  nm.ptAction = p;
  nm.lParam = Valid(s, i) ? At(s, i).data : 0;
  nm.uKeyFlags = (KeyHeld(VK_SHIFT) ? 0x0004u : 0u) | (KeyHeld(VK_CONTROL) ? 0x0001u : 0u);
  Notify(h, &nm.hdr, code);
}

// Moves the focus to an item as the keys do: plain moves select it alone, Shift extends from the
// selection mark, Ctrl moves the focus only.
void MoveFocus(HWND h, LvState* s, int target, bool shift, bool ctrl) {
  if (Count(s) == 0) return;
  // Callers may pass an index before the start or past the end, as Up on the first item does; it
  // stops at the nearest end.
  target = std::clamp(target, 0, Count(s) - 1);
  const bool multi = !(Style(h) & LVS_SINGLESEL);
  if (multi && shift) {
    // Without an anchor the focused item becomes one, or the first item if nothing has the focus.
    if (!Valid(s, s->mark)) s->mark = std::max(0, FocusedItem(s));
    SelectRange(h, s, s->mark, target, ctrl);
  } else if (multi && ctrl) {
    SetState(h, s, target, LVIS_FOCUSED, LVIS_FOCUSED);
  } else {
    SelectOnly(h, s, target);
  }
  EnsureVisible(h, s, target, false);
}

void KeyDown(HWND h, LvState* s, WPARAM key) {
  HideTip(h, s);
  NMLVKEYDOWN kd;
  kd.wVKey = static_cast<WORD>(key);
  // The parent hears of the key before the list acts on it. It may change the list or destroy the
  // window, so the count, focus and layout are read after this.
  Notify(h, &kd.hdr, LVN_KEYDOWN);
  if (!IsWindow(h)) return;
  const bool shift = KeyHeld(VK_SHIFT);
  const bool ctrl = KeyHeld(VK_CONTROL);
  const Geometry g = Update(h, s);
  const int n = Count(s);
  const int focus = FocusedItem(s);
  const int from = focus < 0 ? 0 : focus;
  const DWORD mode = Mode(h);
  int target = -2;
  switch (key) {
    // In the icon modes up and down move by a row of perLine items, elsewhere by one item.
    case VK_UP: target = mode == LVS_ICON || mode == LVS_SMALLICON ? from - g.perLine : from - 1; break;
    case VK_DOWN: target = mode == LVS_ICON || mode == LVS_SMALLICON ? from + g.perLine : from + 1; break;
    case VK_LEFT:
      // A report has no items side by side, so left and right scroll it instead.
      if (mode == LVS_REPORT) {
        ScrollBy(h, s, -16, 0);
        return;
      }
      target = mode == LVS_LIST ? from - g.perLine : from - 1;
      break;
    case VK_RIGHT:
      if (mode == LVS_REPORT) {
        ScrollBy(h, s, 16, 0);
        return;
      }
      target = mode == LVS_LIST ? from + g.perLine : from + 1;
      break;
    // In report and list mode a page step is one short of a page, which keeps the old item in
    // sight; the floor of 1 lets it move even when only one row fits.
    case VK_PRIOR: target = from - std::max(1, (mode == LVS_REPORT || mode == LVS_LIST) ? g.perLine - 1 : g.perLine); break;
    case VK_NEXT: target = from + std::max(1, (mode == LVS_REPORT || mode == LVS_LIST) ? g.perLine - 1 : g.perLine); break;
    case VK_HOME: target = 0; break;
    case VK_END: target = n - 1; break;
    case VK_SPACE:
      if (focus < 0) return;
      // With check boxes Space ticks the focused item. Ctrl+Space toggles its selection instead,
      // as the way to pick items after moving the focus with Ctrl.
      if (Checks(s) && !ctrl) {
        ToggleCheck(h, s, focus);
      } else if (ctrl && !(Style(h) & LVS_SINGLESEL)) {
        SetState(h, s, focus, (At(s, focus).state & LVIS_SELECTED) ? 0 : LVIS_SELECTED, LVIS_SELECTED);
        s->mark = focus;
      } else {
        SelectOnly(h, s, focus);
      }
      return;
    case VK_F2:
      if ((Style(h) & LVS_EDITLABELS) && focus >= 0) EditLabel(h, s, focus);
      return;
    case VK_RETURN: {
      NMHDR nm;
      Notify(h, &nm, NM_RETURN);
      if (IsWindow(h) && focus >= 0) SendActivate(h, s, LVN_ITEMACTIVATE, focus, 0, POINT{});
      return;
    }
    default: return;
  }
  if (n == 0) return;
  // With no focused item the step was counted from 0 and would skip the first item, so it goes to
  // the first one.
  if (focus < 0 && (key == VK_DOWN || key == VK_RIGHT)) target = 0;
  MoveFocus(h, s, target, shift, ctrl);
}

void TypeAhead(HWND h, LvState* s, char16_t c) {
  const DWORD now = GetWindowTickCount();
  // The unsigned difference stays right when the tick counter wraps round.
  if (now - s->typedAt > kTypeAheadMs) s->typed.clear();
  s->typedAt = now;
  s->typed.push_back(c);
  const int focus = FocusedItem(s);
  LVFINDINFOW f;
  f.flags = LVFI_PARTIAL | LVFI_WRAP;
  // Pressing one letter again and again looks for that single letter, moving on from item to item,
  // rather than for a label starting with it doubled.
  const bool repeat = s->typed.size() > 1 && std::all_of(s->typed.begin(), s->typed.end(), [&](char16_t x) { return x == c; });
  const std::u16string key = repeat ? std::u16string(1, c) : s->typed;
  f.psz = key.c_str();
  const int found = FindItem(h, s, repeat || s->typed.size() == 1 ? focus : focus - 1, &f);
  if (found >= 0) MoveFocus(h, s, found, false, false);
}

void MouseDown(HWND h, LvState* s, POINT p, bool right) {
  HideTip(h, s);
  // Read before the edit is ended and the focus moved, because a click that merely brings the
  // focus here must not lead to a rename.
  const bool hadFocus = GetFocus() == h;
  if (s->edit) EndEdit(h, s, true);
  if (GetFocus() != h) SetFocus(h);
  if (!IsWindow(h)) return;
  const Geometry g = Update(h, s);
  int pos = 0;
  // The scroll bars are part of this window's own client area, so they get the press before the
  // items do. The capture keeps a thumb drag going outside the window.
  if (!right) {
    if (g.vbar && s->vbar.Down(p, &pos)) {
      if (Report(h)) s->top = pos;
      else s->scrollY = pos;
      Update(h, s);
      if (s->vbar.dragging) SetCapture(h);
      Invalidate(h);
      return;
    }
    if (g.hbar && s->hbar.Down(p, &pos)) {
      s->scrollX = pos;
      Update(h, s);
      if (s->hbar.dragging) SetCapture(h);
      Invalidate(h);
      return;
    }
  }
  UINT flags = 0;
  int sub = 0;
  const int i = HitTest(h, s, p, &flags, &sub);
  const bool shift = KeyHeld(VK_SHIFT);
  const bool ctrl = KeyHeld(VK_CONTROL);
  const bool multi = !(Style(h) & LVS_SINGLESEL);
  s->pressItem = i;
  s->pressPoint = p;
  s->deferSelect = false;
  s->armEdit = false;
  if (right) {
    // A right click on a selected item keeps the selection, so a context menu can act on the whole
    // of it; on any other item it selects that one alone.
    if (i >= 0 && !(At(s, i).state & LVIS_SELECTED)) SelectOnly(h, s, i);
    else if (i >= 0) SetState(h, s, i, LVIS_FOCUSED, LVIS_FOCUSED);
    s->rpressing = true;
    SetCapture(h);
    return;
  }
  if (i < 0) {
    // A click on empty space clears the selection, unless Ctrl or Shift shows that the user is
    // adding to it.
    if (!ctrl && !shift) {
      for (int k = 0; k < Count(s); ++k) {
        if (At(s, k).state & LVIS_SELECTED) SetState(h, s, k, 0, LVIS_SELECTED);
      }
    }
  } else if (flags == LVHT_ONITEMSTATEICON) {
    // Returns before pressing is set, so a click on the box leads to no drag, no NM_CLICK and no
    // rename.
    ToggleCheck(h, s, i);
    return;
  } else {
    const UINT state = At(s, i).state;
    const bool wasCurrent = hadFocus && (state & LVIS_SELECTED) && (state & LVIS_FOCUSED);
    if (multi && ctrl && !shift) {
      // Ctrl toggles the item and leaves the others as they are; the focus moves to it either way.
      SetState(h, s, i, (state & LVIS_SELECTED) ? LVIS_FOCUSED : LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      s->mark = i;
    } else if (multi && shift) {
      if (!Valid(s, s->mark)) s->mark = i;
      SelectRange(h, s, s->mark, i, ctrl);
    } else if (multi && (state & LVIS_SELECTED)) {
      // Others stay selected until the button comes up without a drag.
      SetState(h, s, i, LVIS_FOCUSED, LVIS_FOCUSED);
      s->mark = i;
      s->deferSelect = true;
    } else {
      SelectOnly(h, s, i);
    }
    // A rename needs a plain click on the label of the item that was already current, in a window
    // that already had the focus. Full-row hits in other columns do not count.
    s->armEdit = wasCurrent && !ctrl && !shift && (Style(h) & LVS_EDITLABELS) && flags == LVHT_ONITEMLABEL &&
                 (sub == 0 || !Report(h));
  }
  s->pressing = true;
  // With the capture the release and the moves reach this window even outside its edges.
  SetCapture(h);
}

LRESULT ListViewProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // The state is attached at the first creation message. Messages without a state, before that or
  // after WM_NCDESTROY, take the default path.
  if (m == WM_NCCREATE) Attach<LvState>(h);
  LvState* s = StateOf<LvState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  switch (m) {
    case WM_NCDESTROY: Detach<LvState>(h); return 0;
    case WM_CREATE:
      // Created in each mode, without WS_VISIBLE, because the view can change to report later.
      // Layout places and shows it when it is needed.
      s->header = CreateWindowExW(0, WC_HEADERW, u"", WS_CHILD | HDS_BUTTONS | HDS_FULLDRAG, 0, 0, 10, 10, h, nullptr,
                                  nullptr, nullptr);
      Update(h, s);
      return 0;
    case WM_DESTROY:
      // The edit is dropped without LVN_ENDLABELEDITW, and the field is cleared first so that
      // messages from its destruction are ignored.
      if (s->edit) {
        HWND edit = std::exchange(s->edit, nullptr);
        s->editItem = -1;
        DestroyWindow(edit);
      }
      KillTimer(h, kEditTimer);
      KillTimer(h, kTipTimer);
      s->tip.Destroy();
      // The parent still gets the delete notifications, so it can release what the items' data
      // refers to.
      DeleteAll(h, s, true);
      return 0;
    // Paint covers the background itself; reporting it as erased avoids flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      Paint(h, s, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SIZE: Update(h, s); Invalidate(h); return 0;
    case WM_SETFONT:
      s->font.font = reinterpret_cast<HFONT>(w);
      s->measuredCell = -1;
      if (s->header) SendMessageW(s->header, WM_SETFONT, w, l);
      Update(h, s);
      if (l) Invalidate(h);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font.font);
    case WM_ENABLE: Invalidate(h); return 0;
    // Keeps a dialog from using the arrows and characters for its own navigation.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      s->focused = m == WM_SETFOCUS;
      Invalidate(h);
      NMHDR nm;
      Notify(h, &nm, m == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: MouseDown(h, s, PointOf(l), m == WM_RBUTTONDOWN); return 0;
    case WM_LBUTTONDBLCLK: {
      // The first click of a double click may have started the rename timer, and opening an item
      // must not end in an edit.
      KillTimer(h, kEditTimer);
      if (s->edit) EndEdit(h, s, true);
      UINT flags = 0;
      int sub = 0;
      const POINT p = PointOf(l);
      const int i = HitTest(h, s, p, &flags, &sub);
      if (i >= 0 && flags == LVHT_ONITEMSTATEICON) {
        ToggleCheck(h, s, i);
        return 0;
      }
      if (i >= 0 && !(At(s, i).state & LVIS_SELECTED)) SelectOnly(h, s, i);
      SendActivate(h, s, NM_DBLCLK, i, sub, p);
      if (IsWindow(h) && i >= 0) SendActivate(h, s, LVN_ITEMACTIVATE, i, sub, p);
      return 0;
    }
    case WM_MOUSEMOVE: {
      const POINT p = PointOf(l);
      int pos = 0;
      if (s->vbar.dragging && s->vbar.Move(p, &pos)) {
        if (Report(h)) s->top = pos;
        else s->scrollY = pos;
        Update(h, s);
        Invalidate(h);
        return 0;
      }
      if (s->hbar.dragging && s->hbar.Move(p, &pos)) {
        s->scrollX = pos;
        Update(h, s);
        Invalidate(h);
        return 0;
      }
      // The press becomes a drag once the pointer leaves the system's drag box. A press on empty
      // space has no item to drag.
      if ((s->pressing || s->rpressing) && GetCapture() == h && s->pressItem >= 0 &&
          (std::abs(p.x - s->pressPoint.x) > GetSystemMetrics(SM_CXDRAG) ||
           std::abs(p.y - s->pressPoint.y) > GetSystemMetrics(SM_CYDRAG))) {
        const bool rightDrag = s->rpressing;
        // Cleared before the capture is released, so the later button-up is not taken for a click
        // and the deferred selection keeps the dragged items together.
        s->pressing = s->rpressing = false;
        s->deferSelect = s->armEdit = false;
        ReleaseCapture();
        NMLISTVIEW nm;
        nm.iItem = s->pressItem;
        nm.ptAction = s->pressPoint;
        nm.lParam = Valid(s, s->pressItem) ? At(s, s->pressItem).data : 0;
        Notify(h, &nm.hdr, rightDrag ? LVN_BEGINRDRAG : LVN_BEGINDRAG);
        return 0;
      }
      // No tips while a button is held and the mouse captured.
      if ((s->exStyle & (LVS_EX_INFOTIP | LVS_EX_LABELTIP)) && GetCapture() != h) {
        TrackHot(h, &s->hotTracked);
        UINT flags = 0;
        int i = HitTest(h, s, p, &flags, nullptr);
        if (!(flags & LVHT_ONITEM)) i = -1;
        // The delay starts over when the pointer reaches another item. A timer left over after
        // leaving the items does no harm, since WM_TIMER checks the hovered index.
        if (i != s->hoverItem) {
          s->hoverItem = i;
          if (s->tipItem != i) HideTip(h, s);
          if (i >= 0) SetTimer(h, kTipTimer, kTipDelayMs, nullptr);
        }
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      s->hotTracked = false;
      s->hoverItem = -1;
      HideTip(h, s);
      return 0;
    case WM_LBUTTONUP: {
      s->vbar.Up();
      s->hbar.Up();
      // Read before ReleaseCapture, which sends WM_CAPTURECHANGED, and that clears the flag. The
      // right button does the same below.
      const bool pressing = std::exchange(s->pressing, false);
      if (GetCapture() == h) ReleaseCapture();
      // The press went to a scroll bar or a check box, or became a drag, so there is no click to
      // report.
      if (!pressing) {
        Invalidate(h);
        return 0;
      }
      // No drag came, so the click now has its ordinary effect of selecting this item alone.
      if (s->deferSelect && Valid(s, s->pressItem)) SelectOnly(h, s, s->pressItem);
      s->deferSelect = false;
      UINT flags = 0;
      int sub = 0;
      HitTest(h, s, PointOf(l), &flags, &sub);
      SendActivate(h, s, NM_CLICK, s->pressItem, sub, PointOf(l));
      // The wait leaves time for a second click to turn this into a double click. The flag is used
      // up here, so one press starts one timer at most.
      if (IsWindow(h) && std::exchange(s->armEdit, false)) SetTimer(h, kEditTimer, kEditDelayMs, nullptr);
      return 0;
    }
    case WM_RBUTTONUP: {
      const bool pressing = std::exchange(s->rpressing, false);
      if (GetCapture() == h) ReleaseCapture();
      if (!pressing) return 0;
      NMITEMACTIVATE nm;
      nm.iItem = s->pressItem;
      nm.ptAction = PointOf(l);
      nm.lParam = Valid(s, s->pressItem) ? At(s, s->pressItem).data : 0;
      // A non-zero answer means the parent has dealt with the click, and no context menu is asked
      // for.
      if (!Notify(h, &nm.hdr, NM_RCLICK) && IsWindow(h)) {
        const POINT sp = ScreenPoint(h, PointOf(l));
        SendMessageW(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(sp.x, sp.y));
      }
      return 0;
    }
    // Capture lost to another window ends a press or thumb drag without a click.
    case WM_CAPTURECHANGED:
      s->vbar.Up();
      s->hbar.Up();
      s->pressing = s->rpressing = false;
      return 0;
    case WM_TIMER:
      if (w == kEditTimer) {
        // Windows timers repeat until killed, so each is stopped on its first tick.
        KillTimer(h, kEditTimer);
        const int focus = FocusedItem(s);
        // Things may have changed during the delay, so the rename needs a focused, selected item
        // and the keyboard focus to be here still.
        if (focus >= 0 && (At(s, focus).state & LVIS_SELECTED) && GetFocus() == h) EditLabel(h, s, focus);
        return 0;
      }
      if (w == kTipTimer) {
        KillTimer(h, kTipTimer);
        if (Valid(s, s->hoverItem) && s->tipItem != s->hoverItem) ShowTip(h, s, s->hoverItem);
        return 0;
      }
      return DefWindowProcW(h, m, w, l);
    case WM_MOUSEWHEEL: {
      HideTip(h, s);
      const int steps = GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA;
      const Geometry g = Measure(h, s);
      // A list has no vertical scrolling, so the wheel moves it sideways by columns; the other
      // modes move three rows a notch. Turning up gives positive steps and therefore a negative
      // offset.
      if (Mode(h) == LVS_LIST) ScrollBy(h, s, -steps * g.cellW, 0);
      else ScrollBy(h, s, 0, -steps * 3 * g.cellH);
      return 0;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
      ScrollMessage(h, s, m == WM_VSCROLL, LOWORD(w), static_cast<int16_t>(HIWORD(w)));
      return 0;
    case WM_KEYDOWN:
      KeyDown(h, s, w);
      // The menu key asks for the context menu at the selection (the point -1, -1).
      if (w == VK_APPS && IsWindow(h)) SendMessageW(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(-1, -1));
      return 0;
    case WM_SYSKEYDOWN:
      if (w == VK_F10 && KeyHeld(VK_SHIFT)) {
        SendMessageW(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(-1, -1));
        return 0;
      }
      return DefWindowProcW(h, m, w, l);
    case WM_CHAR:
      // Space and control characters are left out: KeyDown already uses Space to tick or select.
      if (w > 32 && w != 127 && !KeyHeld(VK_CONTROL)) TypeAhead(h, s, static_cast<char16_t>(w));
      return 0;
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(l);
      // Notifications from other children, such as the edit, are not the header's and are ignored.
      if (!nm || nm->hwndFrom != s->header) return 0;
      auto* hd = reinterpret_cast<NMHEADERW*>(l);
      const int c = hd->iItem;
      const bool valid = c >= 0 && c < static_cast<int>(s->columns.size());
      switch (nm->code) {
        case HDN_ITEMCLICKW:
          if (valid && !(Style(h) & LVS_NOSORTHEADER)) {
            NMLISTVIEW lv;
            lv.iItem = -1;
            lv.iSubItem = c;
            Notify(h, &lv.hdr, LVN_COLUMNCLICK);
          }
          return 0;
        case HDN_ITEMCHANGEDW:
        case HDN_TRACKW:
          // Equal widths are ignored, which ends the round trip when the list itself has just set
          // the header item. HDN_TRACKW makes the columns follow the divider while it is dragged.
          if (valid && hd->pitem && (hd->pitem->mask & HDI_WIDTH) && s->columns[static_cast<size_t>(c)].width != hd->pitem->cxy) {
            s->columns[static_cast<size_t>(c)].width = hd->pitem->cxy;
            Update(h, s);
            Invalidate(h);
          }
          return 0;
        case HDN_DIVIDERDBLCLICKW:
          if (valid) SetColumnWidth(h, s, c, LVSCW_AUTOSIZE);
          return 0;
        default: return 0;
      }
    }
    case WM_DRAWITEM:
      // The header's owner-drawn columns are drawn by the list view's parent.
      return SendMessageW(GetParent(h), m, w, l);
    case kLabelEditEnd:
      // The handle must match the open edit, so a late message from one that was already ended has
      // no effect.
      if (s->edit && reinterpret_cast<HWND>(l) == s->edit) EndEdit(h, s, w != 0);
      return 0;

    // ---- items ----
    case LVM_GETITEMCOUNT: return Count(s);
    // Only makes room for the expected number of items; the list does not grow.
    case LVM_SETITEMCOUNT: s->items.reserve(static_cast<size_t>(std::max(0, static_cast<int>(w)))); return TRUE;
    case LVM_INSERTITEMW: return InsertItem(h, s, reinterpret_cast<const LVITEMW*>(l));
    case LVM_DELETEITEM: return DeleteItem(h, s, static_cast<int>(w)) ? TRUE : FALSE;
    case LVM_DELETEALLITEMS: DeleteAll(h, s, true); return TRUE;
    case LVM_GETITEMW: return GetItem(h, s, reinterpret_cast<LVITEMW*>(l)) ? TRUE : FALSE;
    case LVM_SETITEMW: return SetItem(h, s, reinterpret_cast<const LVITEMW*>(l)) ? TRUE : FALSE;
    case LVM_GETITEMTEXTW: {
      auto* it = reinterpret_cast<LVITEMW*>(l);
      if (!it || !Valid(s, static_cast<int>(w))) return 0;
      const std::u16string t = ItemText(h, s, static_cast<int>(w), it->iSubItem);
      CopyText(t, it->pszText, it->cchTextMax);
      // Returns the number of characters copied, not counting the terminator, or 0 without a
      // buffer.
      return it->pszText && it->cchTextMax > 0 ? std::min(static_cast<int>(t.size()), it->cchTextMax - 1) : 0;
    }
    case LVM_SETITEMTEXTW: {
      const auto* it = reinterpret_cast<const LVITEMW*>(l);
      if (!it || !SetText(s, static_cast<int>(w), it->iSubItem, it->pszText)) return FALSE;
      Invalidate(h);
      return TRUE;
    }
    case LVM_SETITEMSTATE: {
      const auto* it = reinterpret_cast<const LVITEMW*>(l);
      if (!it) return FALSE;
      // Index -1 applies the change to the whole list, item by item, each with its own
      // notifications.
      if (static_cast<int>(w) == -1) {
        for (int i = 0; i < Count(s); ++i) SetState(h, s, i, it->state, it->stateMask);
        return TRUE;
      }
      if (!Valid(s, static_cast<int>(w))) return FALSE;
      return SetState(h, s, static_cast<int>(w), it->state, it->stateMask) ? TRUE : FALSE;
    }
    case LVM_GETITEMSTATE: return Valid(s, static_cast<int>(w)) ? static_cast<LRESULT>(At(s, static_cast<int>(w)).state & static_cast<UINT>(l)) : 0;
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(s->items.begin(), s->items.end(), [](const LvItem& it) { return (it.state & LVIS_SELECTED) != 0; });
    case LVM_GETNEXTITEM: return NextItem(h, s, static_cast<int>(w), static_cast<UINT>(LOWORD(l)));
    case LVM_GETSELECTIONMARK: return s->mark;
    // Returns the earlier mark. An index outside the list clears it.
    case LVM_SETSELECTIONMARK: return std::exchange(s->mark, Valid(s, static_cast<int>(l)) ? static_cast<int>(l) : -1);
    case LVM_FINDITEMW: return FindItem(h, s, static_cast<int>(w), reinterpret_cast<const LVFINDINFOW*>(l));
    case LVM_SORTITEMS:
    case LVM_SORTITEMSEX:
      Sort(h, s, reinterpret_cast<PFNLVCOMPARE>(l), static_cast<LPARAM>(w), m == LVM_SORTITEMSEX);
      return TRUE;
    case LVM_GETSTRINGWIDTHW: {
      const auto* text = reinterpret_cast<LPCWSTR>(l);
      return text ? theme::TextSize(nullptr, s->font.Get(), text).cx : 0;
    }

    // ---- columns ----
    case LVM_INSERTCOLUMNW: {
      const auto* in = reinterpret_cast<const LVCOLUMNW*>(l);
      if (!in) return -1;
      LvColumn col;
      if (in->mask & LVCF_FMT) col.fmt = in->fmt;
      if (in->mask & LVCF_WIDTH) col.width = std::max(0, in->cx);
      if ((in->mask & LVCF_TEXT) && in->pszText && in->pszText != LPSTR_TEXTCALLBACKW) col.text = in->pszText;
      if (in->mask & LVCF_IMAGE) col.image = in->iImage;
      const int at = std::clamp(static_cast<int>(w), 0, static_cast<int>(s->columns.size()));
      // Without a number from the caller the column's position is used.
      col.subItem = (in->mask & LVCF_SUBITEM) ? in->iSubItem : at;
      s->columns.insert(s->columns.begin() + at, col);
      // The header gets its item after the column is in place, because SyncHeaderItem reads the
      // column by this index.
      SyncHeaderItem(s, at, true);
      Update(h, s);
      Invalidate(h);
      return at;
    }
    case LVM_DELETECOLUMN: {
      const int c = static_cast<int>(w);
      if (c < 0 || c >= static_cast<int>(s->columns.size())) return FALSE;
      s->columns.erase(s->columns.begin() + c);
      if (s->header) SendMessageW(s->header, HDM_DELETEITEM, w, 0);
      // Texts of the following columns move one column left.
      if (c > 0) {
        for (LvItem& it : s->items) {
          if (static_cast<int>(it.sub.size()) >= c) it.sub.erase(it.sub.begin() + (c - 1));
        }
      }
      Update(h, s);
      Invalidate(h);
      return TRUE;
    }
    case LVM_GETCOLUMNW: {
      auto* out = reinterpret_cast<LVCOLUMNW*>(l);
      const int c = static_cast<int>(w);
      if (!out || c < 0 || c >= static_cast<int>(s->columns.size())) return FALSE;
      const LvColumn& col = s->columns[static_cast<size_t>(c)];
      if (out->mask & LVCF_FMT) out->fmt = col.fmt;
      if (out->mask & LVCF_WIDTH) out->cx = col.width;
      if (out->mask & LVCF_TEXT) CopyText(col.text, out->pszText, out->cchTextMax);
      if (out->mask & LVCF_SUBITEM) out->iSubItem = col.subItem;
      if (out->mask & LVCF_IMAGE) out->iImage = col.image;
      if (out->mask & LVCF_ORDER) out->iOrder = c;
      return TRUE;
    }
    case LVM_SETCOLUMNW: {
      const auto* in = reinterpret_cast<const LVCOLUMNW*>(l);
      const int c = static_cast<int>(w);
      if (!in || c < 0 || c >= static_cast<int>(s->columns.size())) return FALSE;
      LvColumn& col = s->columns[static_cast<size_t>(c)];
      if (in->mask & LVCF_FMT) col.fmt = in->fmt;
      if (in->mask & LVCF_WIDTH) col.width = std::max(0, in->cx);
      if ((in->mask & LVCF_TEXT) && in->pszText && in->pszText != LPSTR_TEXTCALLBACKW) col.text = in->pszText;
      if (in->mask & LVCF_SUBITEM) col.subItem = in->iSubItem;
      if (in->mask & LVCF_IMAGE) col.image = in->iImage;
      SyncHeaderItem(s, c, false);
      Update(h, s);
      Invalidate(h);
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: {
      const int c = static_cast<int>(w);
      if (Mode(h) == LVS_LIST) return ListCellWidth(h, s);
      return c >= 0 && c < static_cast<int>(s->columns.size()) ? s->columns[static_cast<size_t>(c)].width : 0;
    }
    // The width arrives in the low word; the signed 16-bit cast brings back the negative autosize
    // codes.
    case LVM_SETCOLUMNWIDTH: return SetColumnWidth(h, s, static_cast<int>(w), static_cast<int16_t>(LOWORD(l))) ? TRUE : FALSE;
    case LVM_GETHEADER: return reinterpret_cast<LRESULT>(s->header);

    // ---- views, images, colours ----
    case LVM_SETVIEW: {
      if (w > LVS_LIST) return -1;
      // The mode lives in the window style and is read from there each time, so changing the style
      // is the whole switch. The cached width and the layout are redone for it.
      SetWindowLongW(h, GWL_STYLE, static_cast<LONG>((Style(h) & ~LVS_TYPEMASK) | static_cast<DWORD>(w)));
      s->measuredCell = -1;
      Update(h, s);
      Invalidate(h);
      return 1;
    }
    case LVM_GETVIEW: return static_cast<LRESULT>(Mode(h));
    case LVM_SETIMAGELIST: {
      HIMAGELIST list = reinterpret_cast<HIMAGELIST>(l);
      HIMAGELIST* slot = w == LVSIL_NORMAL ? &s->normal : w == LVSIL_SMALL ? &s->small : w == LVSIL_STATE ? &s->stateImages : nullptr;
      if (!slot) return 0;
      // The earlier list is handed back to the caller, not destroyed.
      HIMAGELIST old = std::exchange(*slot, list);
      s->measuredCell = -1;
      Update(h, s);
      Invalidate(h);
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(w == LVSIL_NORMAL ? s->normal : w == LVSIL_SMALL ? s->small : w == LVSIL_STATE ? s->stateImages : nullptr);
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      // A mask of 0 means the whole style is replaced; otherwise only the masked bits change.
      const DWORD mask = w ? static_cast<DWORD>(w) : 0xFFFFFFFFu;
      const DWORD old = s->exStyle;
      s->exStyle = (old & ~mask) | (static_cast<DWORD>(l) & mask);
      if ((s->exStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES)) {
        for (LvItem& it : s->items) {
          // Items added before check boxes were switched on get the unchecked image; those that
          // already have a state image keep it.
          if (!(it.state & LVIS_STATEIMAGEMASK)) it.state |= INDEXTOSTATEIMAGEMASK(1);
        }
      }
      Update(h, s);
      Invalidate(h);
      return static_cast<LRESULT>(old);
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return static_cast<LRESULT>(s->exStyle);
    case LVM_SETBKCOLOR: s->bk = static_cast<COLORREF>(l); Invalidate(h); return TRUE;
    case LVM_GETBKCOLOR: return static_cast<LRESULT>(Background(s));
    case LVM_SETTEXTCOLOR: s->text = static_cast<COLORREF>(l); Invalidate(h); return TRUE;
    case LVM_GETTEXTCOLOR: return static_cast<LRESULT>(TextColour(s));
    case LVM_SETTEXTBKCOLOR: s->textBk = static_cast<COLORREF>(l); Invalidate(h); return TRUE;
    case LVM_GETTEXTBKCOLOR: return static_cast<LRESULT>(s->textBk == CLR_DEFAULT ? Background(s) : s->textBk);

    // ---- geometry and scrolling ----
    case LVM_GETITEMRECT:
    case LVM_GETSUBITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(l);
      const int i = static_cast<int>(w);
      if (!r || !Valid(s, i)) return FALSE;
      // The request comes in through the result rectangle: left holds the part code and top the
      // column. Both are read before the rectangle is overwritten.
      const int code = r->left;
      const int sub = m == LVM_GETSUBITEMRECT ? r->top : 0;
      const Geometry g = Update(h, s);
      const RECT b = ItemBounds(h, s, g, i);
      const Parts p = ItemParts(h, s, g, i);
      if (sub > 0) {
        if (!Report(h) || sub >= static_cast<int>(s->columns.size())) return FALSE;
        const RECT cell = ColumnCell(s, b, sub);
        *r = code == LVIR_ICON ? RECT{cell.left, cell.top, cell.left, cell.bottom} : cell;
        return TRUE;
      }
      switch (code) {
        case LVIR_ICON: *r = p.icon; break;
        case LVIR_LABEL: *r = p.label; break;
        case LVIR_SELECTBOUNDS: *r = Report(h) && m == LVM_GETITEMRECT ? RECT{p.icon.left, b.top, p.label.right, b.bottom} : b; break;
        default:
          *r = Report(h) && m == LVM_GETITEMRECT && !s->columns.empty() ? RECT{b.left, b.top, p.label.right + 2, b.bottom} : b;
          if (m == LVM_GETSUBITEMRECT) *r = b;
          break;
      }
      return TRUE;
    }
    case LVM_GETITEMPOSITION: {
      auto* pt = reinterpret_cast<POINT*>(l);
      if (!pt || !Valid(s, static_cast<int>(w))) return FALSE;
      const Geometry g = Update(h, s);
      const RECT b = ItemBounds(h, s, g, static_cast<int>(w));
      *pt = POINT{b.left, b.top};
      return TRUE;
    }
    case LVM_GETVIEWRECT: {
      auto* r = reinterpret_cast<RECT*>(l);
      if (!r) return FALSE;
      const Geometry g = Update(h, s);
      *r = RECT{g.view.left - s->scrollX, g.view.top - s->scrollY, g.view.left - s->scrollX + g.contentW,
                g.view.top - s->scrollY + g.contentH};
      return Mode(h) == LVS_ICON || Mode(h) == LVS_SMALLICON ? TRUE : FALSE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
      auto* ht = reinterpret_cast<LVHITTESTINFO*>(l);
      if (!ht) return -1;
      ht->iItem = HitTest(h, s, ht->pt, &ht->flags, m == LVM_SUBITEMHITTEST ? &ht->iSubItem : nullptr);
      return ht->iItem;
    }
    case LVM_ENSUREVISIBLE: EnsureVisible(h, s, static_cast<int>(w), l != 0); return Valid(s, static_cast<int>(w)) ? TRUE : FALSE;
    case LVM_SCROLL: {
      const Geometry g = Measure(h, s);
      // List mode counts the horizontal amount in columns, the other modes in pixels.
      const int dx = Mode(h) == LVS_LIST ? static_cast<int>(w) * g.cellW : static_cast<int>(w);
      ScrollBy(h, s, dx, static_cast<int>(l));
      return TRUE;
    }
    case LVM_GETTOPINDEX: {
      const Geometry g = Update(h, s);
      if (Report(h)) return Count(s) ? s->top : 0;
      // The first column in view times the items in a column: an offset of 250 with cells of 100
      // and 10 to a column gives item 20.
      if (Mode(h) == LVS_LIST) return std::min(Count(s), s->scrollX / g.cellW * g.perLine);
      return 0;
    }
    case LVM_GETCOUNTPERPAGE: {
      const Geometry g = Update(h, s);
      if (Report(h)) return g.perLine;
      // Whole columns that fit, at least one, times the items in each. The icon modes below simply
      // answer with the full count.
      if (Mode(h) == LVS_LIST) return g.perLine * std::max(1, static_cast<int>(RectWidth(g.view)) / g.cellW);
      return Count(s);
    }
    case LVM_GETORIGIN: {
      auto* pt = reinterpret_cast<POINT*>(l);
      if (!pt) return FALSE;
      *pt = POINT{s->scrollX, s->scrollY};
      return Mode(h) == LVS_ICON || Mode(h) == LVS_SMALLICON ? TRUE : FALSE;
    }
    case LVM_ARRANGE: Invalidate(h); return TRUE;  // items always stand in their grid
    case LVM_UPDATE:
    case LVM_REDRAWITEMS: Invalidate(h); return TRUE;

    // ---- label editing ----
    case LVM_EDITLABELW:
      // Index -1 ends a running edit and offers its text to the parent to keep.
      if (static_cast<int>(w) == -1) {
        EndEdit(h, s, true);
        return 0;
      }
      return reinterpret_cast<LRESULT>(EditLabel(h, s, static_cast<int>(w)));
    case LVM_GETEDITCONTROL: return reinterpret_cast<LRESULT>(s->edit);
    case LVM_GETTOOLTIPS: return reinterpret_cast<LRESULT>(s->tip.Window());
    default: return DefWindowProcW(h, m, w, l);
  }
}

}  // namespace

// Has to run before the first window of this class is created.
void RegisterListViewClass() { RegisterControlClass(WC_LISTVIEWW, ListViewProc); }
