// The list box (with the check-list variant), the combo box with its drop-down list, and the
// scroll bar control.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/Controls.h"
#include "platform/window/WindowHelpers.h"
#include "platform/window/detail/ControlsInternal.h"
#include "platform/window/detail/ScrollBars.h"

using namespace controls;

namespace {

// Implements the list box, check-list box, combo box and scroll bar as window procedures, each
// working on a state object attached at WM_NCCREATE and detached at WM_NCDESTROY. Messages change
// that state, recompute the scroll layout and invalidate; painting then reads the state, and the
// parent hears of user actions through notifications. A combo box's drop list is a separate popup
// that works on the combo's state. Ordinary windows keep scroll values in window properties, freed
// by ReleaseWindowScrollInfo. RegisterListControls must run before such controls are created.
constexpr int kPad = 6;
constexpr DWORD kTypeAheadMs = 1000;

// Shared by the list box and the combo box. The combo box uses text and data alone; selected
// counts only in multiple-selection lists, and check is painted only by the check-list.
struct Item {
  std::u16string text;
  LPARAM data = 0;
  bool selected = false;
  int check = 0;
};

// Folds A to Z only, so searching and sorting treat accented capitals as different from their
// small letters.
std::u16string Lower(std::u16string s) {
  for (char16_t& c : s) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return s;
}

// The first item from `start + 1` (wrapping) whose text starts with (or equals) the text;
// case-insensitive; -1 when none.
int FindItem(const std::vector<Item>& items, int start, const std::u16string& text, bool exact) {
  const int n = static_cast<int>(items.size());
  if (n == 0) return -1;
  const std::u16string key = Lower(text);
  for (int k = 1; k <= n; ++k) {
    // The double remainder keeps the index in range for a negative start: with 5 items, start -1
    // gives 0 first and start -2 gives 4. The start item itself comes last, when k equals n.
    const int i = ((start + k) % n + n) % n;
    const std::u16string t = Lower(items[static_cast<size_t>(i)].text);
    // An item shorter than the key does not match as a prefix, and an empty key matches the first
    // item visited.
    if (exact ? t == key : t.compare(0, key.size(), key) == 0) return i;
  }
  return -1;
}

// Where a new string goes: at the end, or in sorted order.
int InsertPlace(const std::vector<Item>& items, const std::u16string& text, bool sorted) {
  if (!sorted) return static_cast<int>(items.size());
  const std::u16string key = Lower(text);
  // Equal texts are passed over, so a duplicate lands after the ones already there. Adding "B" to
  // "a", "b", "c" gives place 2.
  int i = 0;
  while (i < static_cast<int>(items.size()) && Lower(items[static_cast<size_t>(i)].text) <= key) ++i;
  return i;
}

// Three pixels above and below the line of text, on average; used whenever no item height was set.
int ItemHeightFor(HFONT font) { return theme::LineHeight(font) + 6; }

// Incremental type-ahead: characters typed within a second extend the search text.
int TypeAhead(std::u16string* typed, DWORD* last, char16_t c, const std::vector<Item>& items, int from) {
  // Updates the search text and time kept by the caller and returns the matching index or -1.
  // Unsigned subtraction gives the right interval even when the tick count wraps.
  const DWORD now = GetWindowTickCount();
  if (now - *last > kTypeAheadMs) typed->clear();
  *last = now;
  typed->push_back(c);
  // Repeating one letter cycles through the items that start with it.
  const bool repeat = typed->size() > 1 && std::all_of(typed->begin(), typed->end(), [&](char16_t x) { return x == c; });
  // Typing b twice therefore looks for the next item starting with b, not for one starting with
  // "bb".
  if (repeat) return FindItem(items, from, std::u16string(1, c), false);
  // A new search starts after the current item; a longer one may stay on it.
  return FindItem(items, typed->size() == 1 ? from : from - 1, *typed, false);
}

// ================================================================ list box

struct ListState {
  std::vector<Item> items;
  int cur = -1;     // single selection
  // The item that keyboard moves start from. It stays 0 in an empty list, so code that uses it as
  // an index must check the count.
  int caret = 0;
  // The fixed end of a Shift range; extending the range moves the caret and leaves this alone.
  int anchor = 0;
  // Index of the first visible row, kept in range by Layout.
  int top = 0;
  // 0 means the height follows the font.
  int itemHeight = 0;
  bool focused = false;
  // Set while the button is held after a click on an item, so that dragging goes on selecting.
  bool tracking = false;
  InnerScrollBar bar;
  std::u16string typed;
  DWORD typedAt = 0;
  FontSlot font;
};

bool Multi(HWND h) { return (Style(h) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }
// The check-list shares ListProc with the plain list box, so the class name is what tells them
// apart.
bool CheckList(HWND h) {
  char16_t name[20] = {};
  GetClassNameW(h, name, 20);
  return std::u16string_view(name) == WC_CHECKLISTBOXW;
}
bool OwnerDraw(HWND h) { return (Style(h) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }

// The fallback keeps the result above 0, which the divisions in PerPage and IndexAt need.
int Height(HWND, ListState* s) { return s->itemHeight > 0 ? s->itemHeight : ItemHeightFor(s->font.Get()); }
// The border is painted inside the client area by PaintList, so one pixel on each side is kept
// free of rows.
RECT Inner(HWND h) {
  RECT r = Client(h);
  if ((Style(h) & WS_BORDER) || (ExStyle(h) & WS_EX_CLIENTEDGE)) InflateRect(&r, -1, -1);
  return r;
}
// Counts whole rows only: 100 pixels with rows of 22 give 4. At least 1 is returned, so paging
// still moves in a very low window.
int PerPage(HWND h, ListState* s) { return std::max(1, static_cast<int>(RectHeight(Inner(h))) / Height(h, s)); }

// Must run after any change of the items, the size or top. It limits top so that the last page
// stays full: 10 items at 4 per page allow a top of 6 at most. The model is built with the old
// top, so its position is set again after the limit.
void Layout(HWND h, ListState* s) {
  const RECT in = Inner(h);
  const int count = static_cast<int>(s->items.size());
  s->bar.vertical = true;
  s->bar.model = ScrollModel{0, std::max(0, count - 1), PerPage(h, s), s->top};
  s->bar.rect = RECT{in.right - kScrollBarWidth, in.top, in.right, in.bottom};
  const int maxTop = std::max(0, count - PerPage(h, s));
  s->top = std::clamp(s->top, 0, maxTop);
  s->bar.model.pos = s->top;
}
// Relies on the model from the last Layout, so call that first if the item count or the size has
// changed.
bool BarShown(HWND h, ListState* s) { return (Style(h) & WS_VSCROLL) && s->bar.model.Needed(); }

// Rows outside the view get a rectangle above or below it, not an error. With top 3 and rows of
// 22, item 5 starts 44 pixels below the inner top.
RECT ItemRect(HWND h, ListState* s, int i) {
  const RECT in = Inner(h);
  const int ih = Height(h, s);
  const int y = in.top + (i - s->top) * ih;
  return RECT{in.left, y, in.right - (BarShown(h, s) ? kScrollBarWidth : 0), y + ih};
}

// Single-selection lists are judged by cur and others by the flag in each item; an index out of
// range counts as not selected.
bool Selected(HWND h, ListState* s, int i) {
  if (i < 0 || i >= static_cast<int>(s->items.size())) return false;
  return Multi(h) ? s->items[static_cast<size_t>(i)].selected : s->cur == i;
}

// Scrolls by the least amount that shows the row: at 4 rows per page and top 0, item 9 sets top to
// 6.
void EnsureVisible(HWND h, ListState* s, int i) {
  if (i < 0) return;
  if (i < s->top) s->top = i;
  if (i >= s->top + PerPage(h, s)) s->top = i - PerPage(h, s) + 1;
  Layout(h, s);
}

void PaintItem(HWND h, ListState* s, HDC dc, int i) {
  const RECT r = ItemRect(h, s, i);
  const Item& it = s->items[static_cast<size_t>(i)];
  const bool sel = Selected(h, s, i);
  const bool enabled = Enabled(h);
  // The parent paints the whole row, so neither the highlight nor the check box below is drawn for
  // owner-drawn lists.
  if (OwnerDraw(h)) {
    DRAWITEMSTRUCT d;
    d.CtlType = ODT_LISTBOX;
    d.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
    d.itemID = static_cast<UINT>(i);
    d.itemAction = ODA_DRAWENTIRE;
    d.itemState = (sel ? ODS_SELECTED : 0) | (s->focused && s->caret == i ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
    d.hwndItem = h;
    d.hDC = dc;
    d.rcItem = r;
    d.itemData = static_cast<UINT_PTR>(it.data);
    SendMessageW(GetParent(h), WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
    return;
  }
  RECT row = r;
  InflateRect(&row, -2, 0);
  if (sel) theme::Round(dc, row, 3, s->focused ? theme::kSelection : theme::kSelectionInactive, CLR_INVALID);
  // In a single-selection list the highlight already marks the current item; with multiple
  // selection the caret can sit on an unselected row and needs its own outline.
  if (s->focused && s->caret == i && Multi(h)) theme::Round(dc, row, 3, CLR_INVALID, theme::kFocus);
  RECT tr = r;
  tr.left += kPad;
  if (CheckList(h)) {
    const int box = 13;
    // Centred in the row: at a height of 22 the box of 13 starts (22 - 13) / 2 = 4 pixels down.
    const RECT mark{tr.left, r.top + (RectHeight(r) - box) / 2, tr.left + box, r.top + (RectHeight(r) - box) / 2 + box};
    const bool on = it.check == BST_CHECKED;
    theme::Round(dc, mark, 3, on ? theme::kAccent : theme::kField, on ? theme::kAccent : theme::kBorderStrong);
    if (on) theme::CheckMark(dc, mark, RGB(255, 255, 255));
    // The text now starts 6 + 13 + 6 = 25 pixels from the left edge of the row.
    tr.left = mark.right + 6;
  }
  UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
  if (Style(h) & LBS_USETABSTOPS) fmt |= DT_EXPANDTABS;
  theme::Text(dc, s->font.Get(), it.text, tr, fmt,
              !enabled ? theme::kTextDisabled : sel && s->focused ? RGB(255, 255, 255) : theme::kText);
}

void PaintList(HWND h, ListState* s, HDC dc) {
  // Brings top and the bar up to date before they are read, as a new font, for example, changes
  // the rows per page without a layout.
  Layout(h, s);
  const RECT c = Client(h);
  bool transparent = false;
  HBRUSH brush = theme::ParentColours(h, dc, WM_CTLCOLORLISTBOX, theme::kText, &transparent);
  const bool bordered = (Style(h) & WS_BORDER) || (ExStyle(h) & WS_EX_CLIENTEDGE);
  if (transparent) {
    theme::PaintParentBackground(h, dc);
  } else if (brush) {
    FillRect(dc, &c, brush);
  } else {
    theme::Fill(dc, c, theme::kField);
  }
  const RECT in = Inner(h);
  const int saved = SaveDC(dc);
  // Keeps a partly visible last row from painting over the border. The clip is lifted again before
  // the frame is drawn, because the frame lies outside it.
  IntersectClipRect(dc, in.left, in.top, in.right, in.bottom);
  // One row more than fits, for the one cut off at the bottom: with top 0 and 4 whole rows, items
  // 0 to 4 are painted.
  const int last = std::min(static_cast<int>(s->items.size()), s->top + PerPage(h, s) + 1);
  for (int i = s->top; i < last; ++i) PaintItem(h, s, dc, i);
  if (BarShown(h, s)) PaintScrollBar(dc, s->bar.rect, true, s->bar.model, s->bar.hot, s->bar.dragging);
  RestoreDC(dc, saved);
  if (bordered) theme::Frame(dc, c, s->focused ? theme::kFocus : theme::kBorder);
}

// The result is not limited. A point above gives top - 1, which may be -1, and one below the last
// row gives an index past the end, so callers check or clamp it.
int IndexAt(HWND h, ListState* s, POINT p) {
  const RECT in = Inner(h);
  if (p.y < in.top) return s->top - 1;
  const int i = s->top + static_cast<int>(p.y - in.top) / Height(h, s);
  return i;
}

// Without LBS_NOTIFY the parent still hears of focus and check changes, but not of selection
// changes or double clicks.
void Notify(HWND h, WORD code) {
  if ((Style(h) & LBS_NOTIFY) || code == LBN_SETFOCUS || code == LBN_KILLFOCUS || code == CLBN_CHKCHANGE) {
    SendCommandNotify(h, code);
  }
}

// Moves the caret (and the selection) to an item as a key or click does.
void SelectTo(HWND h, ListState* s, int i, bool shift, bool ctrl, bool notify) {
  const int n = static_cast<int>(s->items.size());
  if (n == 0 || (Style(h) & LBS_NOSEL)) return;
  // Callers may pass a target past either end, such as caret - 1 on the first row.
  i = std::clamp(i, 0, n - 1);
  bool changed = false;
  const DWORD style = Style(h);
  if (style & LBS_EXTENDEDSEL) {
    if (shift) {
      // Shift selects everything between the anchor and the item, in either direction: anchor 5
      // and item 2 give 2 to 5. Items outside that range are deselected unless Ctrl is held too.
      const int a = std::min(s->anchor, i);
      const int b = std::max(s->anchor, i);
      for (int k = 0; k < n; ++k) {
        const bool want = k >= a && k <= b;
        if (s->items[static_cast<size_t>(k)].selected != want && (!ctrl || want)) {
          s->items[static_cast<size_t>(k)].selected = want;
          changed = true;
        }
      }
    } else if (!ctrl) {
      for (int k = 0; k < n; ++k) {
        const bool want = k == i;
        if (s->items[static_cast<size_t>(k)].selected != want) {
          s->items[static_cast<size_t>(k)].selected = want;
          changed = true;
        }
      }
      s->anchor = i;
    } else {
      // Ctrl alone leaves all selection flags untouched; the click handler calls Toggle afterwards
      // to flip the item.
      s->anchor = i;
    }
  } else if (!(style & LBS_MULTIPLESEL)) {
    // Lists with LBS_MULTIPLESEL skip this branch, so for them only the caret moves here.
    changed = s->cur != i;
    s->cur = i;
    s->anchor = i;
  }
  s->caret = i;
  EnsureVisible(h, s, i);
  InvalidateRect(h, nullptr, FALSE);
  // Comes last, when the state is complete, since the parent's handler may query or change the
  // list.
  if (changed && notify) Notify(h, LBN_SELCHANGE);
}

// Flips one item and leaves the others alone. Both caret and anchor move to it, so a following
// Shift selection starts here.
void Toggle(HWND h, ListState* s, int i, bool notify) {
  if (i < 0 || i >= static_cast<int>(s->items.size())) return;
  s->items[static_cast<size_t>(i)].selected = !s->items[static_cast<size_t>(i)].selected;
  s->caret = s->anchor = i;
  InvalidateRect(h, nullptr, FALSE);
  if (notify) Notify(h, LBN_SELCHANGE);
}

// Any state other than checked becomes checked. The parent is told each time, even without
// LBS_NOTIFY.
void ToggleCheck(HWND h, ListState* s, int i) {
  if (i < 0 || i >= static_cast<int>(s->items.size())) return;
  int& c = s->items[static_cast<size_t>(i)].check;
  c = c == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  InvalidateRect(h, nullptr, FALSE);
  Notify(h, CLBN_CHKCHANGE);
}

LRESULT ListProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // The state exists from this message on; messages without a state go to the default handling
  // below.
  if (m == WM_NCCREATE) Attach<ListState>(h);
  ListState* s = StateOf<ListState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  // The count as the message arrives. Handlers that insert or delete go on using this old value,
  // so n - 1 is the count after a deletion.
  const int n = static_cast<int>(s->items.size());
  // The cast turns a WPARAM of -1 into a negative number, so it is rejected instead of passing as
  // a huge index.
  auto valid = [&](WPARAM i) { return static_cast<int>(i) >= 0 && static_cast<int>(i) < n; };
  switch (m) {
    case WM_NCDESTROY: Detach<ListState>(h); return 0;
    case WM_CREATE:
      if (Style(h) & LBS_OWNERDRAWFIXED) {
        MEASUREITEMSTRUCT mi;
        mi.CtlType = ODT_LISTBOX;
        mi.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
        // Filled in before asking, so a parent that does not answer leaves the height that follows
        // from the font.
        mi.itemHeight = static_cast<UINT>(ItemHeightFor(s->font.Get()));
        SendMessageW(GetParent(h), WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
        s->itemHeight = static_cast<int>(mi.itemHeight);
      }
      return 0;
    // Claims the background as erased, because PaintList covers the whole client area itself;
    // erasing first would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      PaintList(h, s, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SIZE: Layout(h, s); InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_SETFONT:
      s->font.font = reinterpret_cast<HFONT>(w);
      // The height is not stored here: with itemHeight 0 it is read from the new font at the next
      // layout.
      if (l) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font.font);
    case WM_ENABLE: InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      s->focused = true;
      InvalidateRect(h, nullptr, FALSE);
      Notify(h, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      InvalidateRect(h, nullptr, FALSE);
      Notify(h, LBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != h) SetFocus(h);
      // Taking the focus runs the parent's handlers, which may destroy this window and its state,
      // so that is checked before the state is used again.
      if (!IsWindow(h)) return 0;
      const POINT p = PointOf(l);
      Layout(h, s);
      int pos = 0;
      // The bar is tried first, since the row index is worked out from the vertical position alone
      // and would match a click on the bar too.
      if (BarShown(h, s) && s->bar.Down(p, &pos)) {
        s->top = pos;
        Layout(h, s);
        if (s->bar.dragging) SetCapture(h);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
      }
      const int i = IndexAt(h, s, p);
      // Clicks on the empty area below the last item change nothing.
      if (i < 0 || i >= n) return 0;
      // The first click of the pair has already selected the item, so only the notification is
      // left to send.
      if (m == WM_LBUTTONDBLCLK) {
        Notify(h, LBN_DBLCLK);
        return 0;
      }
      // The check area covers the left padding, the box and 3 pixels more: the first 6 + 13 + 3 =
      // 22 pixels of the row.
      if (CheckList(h) && p.x < ItemRect(h, s, i).left + kPad + 13 + 3) {
        ToggleCheck(h, s, i);
        SelectTo(h, s, i, false, false, true);
        return 0;
      }
      if (Style(h) & LBS_MULTIPLESEL) {
        Toggle(h, s, i, true);
      } else {
        SelectTo(h, s, i, KeyHeld(VK_SHIFT), KeyHeld(VK_CONTROL), true);
        // With Ctrl alone SelectTo has only moved the caret and anchor; the flip of the item
        // happens here.
        if ((Style(h) & LBS_EXTENDEDSEL) && KeyHeld(VK_CONTROL) && !KeyHeld(VK_SHIFT)) Toggle(h, s, i, true);
      }
      // With LBS_MULTIPLESEL each click flips one item, so dragging must not select.
      s->tracking = !(Style(h) & LBS_MULTIPLESEL);
      SetCapture(h);
      return 0;
    }
    case WM_MOUSEMOVE: {
      const POINT p = PointOf(l);
      int pos = 0;
      if (s->bar.dragging && s->bar.Move(p, &pos)) {
        s->top = pos;
        Layout(h, s);
        InvalidateRect(h, nullptr, FALSE);
      } else if (s->tracking && GetCapture() == h) {
        // In an extended list a drag acts like Shift and stretches the range from the anchor;
        // elsewhere the selection follows the pointer. Above the list the index is top - 1, so
        // each move scrolls back by one row.
        SelectTo(h, s, IndexAt(h, s, p), (Style(h) & LBS_EXTENDEDSEL) != 0, false, true);
      }
      return 0;
    }
    case WM_LBUTTONUP:
      // Both drags are ended before the capture is released, as releasing it sends
      // WM_CAPTURECHANGED to this procedure.
      s->bar.Up();
      s->tracking = false;
      if (GetCapture() == h) ReleaseCapture();
      return 0;
    case WM_CAPTURECHANGED:
      s->bar.Up();
      s->tracking = false;
      return 0;
    case WM_MOUSEWHEEL:
      // One wheel notch is 120, so it moves three rows; Layout then limits top.
      s->top -= GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA * 3;
      Layout(h, s);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_KEYDOWN: {
      const bool shift = KeyHeld(VK_SHIFT);
      const bool ctrl = KeyHeld(VK_CONTROL);
      int target = -2;
      switch (w) {
        case VK_UP: target = s->caret - 1; break;
        case VK_DOWN: target = s->caret + 1; break;
        // A page move keeps one row of overlap: with 4 rows per page the caret goes from 10 to 7.
        case VK_PRIOR: target = s->caret - PerPage(h, s) + 1; break;
        case VK_NEXT: target = s->caret + PerPage(h, s) - 1; break;
        case VK_HOME: target = 0; break;
        case VK_END: target = n - 1; break;
        case VK_SPACE:
          if (CheckList(h)) {
            ToggleCheck(h, s, s->caret);
          } else if (Style(h) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
            Toggle(h, s, s->caret, true);
          }
          return 0;
        default: return 0;
      }
      if (n == 0) return 0;
      // Here the keys move only the caret; Space does the selecting.
      if (Style(h) & LBS_MULTIPLESEL) {
        s->caret = std::clamp(target, 0, n - 1);
        EnsureVisible(h, s, s->caret);
        InvalidateRect(h, nullptr, FALSE);
      } else {
        SelectTo(h, s, target, shift, ctrl, true);
      }
      return 0;
    }
    case WM_CHAR: {
      const auto c = static_cast<char16_t>(w);
      // Space is dropped because WM_KEYDOWN uses it for toggling, and owner-drawn lists are not
      // searched by typing.
      if (c <= u' ' || OwnerDraw(h)) return 0;
      const int hit = TypeAhead(&s->typed, &s->typedAt, c, s->items, std::max(0, s->caret));
      if (hit >= 0) SelectTo(h, s, hit, false, false, true);
      return 0;
    }
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      Item it;
      // Without LBS_HASSTRINGS the parameter is the item's data value and must not be read as
      // text.
      if (OwnerDraw(h) && !(Style(h) & LBS_HASSTRINGS)) {
        it.data = l;
      } else {
        it.text = l ? reinterpret_cast<LPCWSTR>(l) : u"";
      }
      int at = m == LB_ADDSTRING ? InsertPlace(s->items, it.text, (Style(h) & LBS_SORT) != 0)
                                 : (static_cast<int>(w) < 0 ? n : std::min(static_cast<int>(w), n));
      // An insertion index may equal the count, which appends, but not exceed it; a negative one
      // also appends.
      if (m == LB_INSERTSTRING && static_cast<int>(w) > n) return LB_ERR;
      s->items.insert(s->items.begin() + at, it);
      // Keeps the selection on the same item: with item 3 selected, an insertion at 1 makes it 4.
      if (s->cur >= at) ++s->cur;
      Layout(h, s);
      InvalidateRect(h, nullptr, FALSE);
      return at;
    }
    case LB_DELETESTRING:
      if (!valid(w)) return LB_ERR;
      s->items.erase(s->items.begin() + static_cast<ptrdiff_t>(w));
      // Deleting the selected item leaves no selection; deleting one before it moves the index
      // down so that it still names the same item.
      if (s->cur == static_cast<int>(w)) s->cur = -1;
      else if (s->cur > static_cast<int>(w)) --s->cur;
      // With the old count n, the last index left is n - 2; the inner limit covers the list that
      // is now empty.
      s->caret = std::clamp(s->caret, 0, std::max(0, n - 2));
      Layout(h, s);
      InvalidateRect(h, nullptr, FALSE);
      return n - 1;
    case LB_RESETCONTENT:
      s->items.clear();
      s->cur = -1;
      s->caret = s->anchor = s->top = 0;
      Layout(h, s);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case LB_GETCOUNT: return n;
    case LB_GETTEXT:
      if (!valid(w)) return LB_ERR;
      // The buffer must hold the text and a terminator. The returned length leaves the terminator
      // out, so a caller adds 1 to LB_GETTEXTLEN; a null buffer just gets the length.
      if (l) {
        const std::u16string& t = s->items[w].text;
        std::copy(t.begin(), t.end(), reinterpret_cast<LPWSTR>(l));
        reinterpret_cast<LPWSTR>(l)[t.size()] = 0;
      }
      return static_cast<LRESULT>(s->items[w].text.size());
    case LB_GETTEXTLEN: return valid(w) ? static_cast<LRESULT>(s->items[w].text.size()) : LB_ERR;
    case LB_GETITEMDATA: return valid(w) ? s->items[w].data : LB_ERR;
    case LB_SETITEMDATA:
      if (!valid(w)) return LB_ERR;
      s->items[w].data = l;
      return TRUE;
    case LB_SETCURSEL:
      if (Multi(h)) return LB_ERR;
      // An index that is not valid clears the selection. Only -1 counts as a request to do so and
      // returns 0; others return LB_ERR.
      if (!valid(w)) {
        s->cur = -1;
        InvalidateRect(h, nullptr, FALSE);
        return static_cast<int>(w) == -1 ? 0 : LB_ERR;
      }
      // Sends no LBN_SELCHANGE: that is for user actions, and a parent setting the selection in
      // its own handler would otherwise be called again.
      s->cur = s->caret = s->anchor = static_cast<int>(w);
      EnsureVisible(h, s, s->cur);
      InvalidateRect(h, nullptr, FALSE);
      return s->cur;
    // With multiple selection there is no single current item, so the caret is given instead.
    case LB_GETCURSEL: return Multi(h) ? (n ? s->caret : LB_ERR) : s->cur;
    case LB_SETSEL: {
      if (!Multi(h)) return LB_ERR;
      const int i = static_cast<int>(static_cast<int32_t>(l));
      // -1 sets or clears all items at once, depending on w.
      if (i == -1) {
        for (Item& it : s->items) it.selected = w != 0;
      } else if (i >= 0 && i < n) {
        s->items[static_cast<size_t>(i)].selected = w != 0;
      } else {
        return LB_ERR;
      }
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    }
    case LB_GETSEL: return valid(w) ? (Selected(h, s, static_cast<int>(w)) ? 1 : 0) : LB_ERR;
    case LB_GETSELCOUNT: {
      if (!Multi(h)) return LB_ERR;
      return std::count_if(s->items.begin(), s->items.end(), [](const Item& it) { return it.selected; });
    }
    case LB_GETSELITEMS: {
      if (!Multi(h)) return LB_ERR;
      auto* out = reinterpret_cast<int*>(l);
      int k = 0;
      // w is the room in the caller's array, counted in ints; indices come out in ascending order
      // and stop when it is full.
      for (int i = 0; i < n && k < static_cast<int>(w); ++i) {
        if (s->items[static_cast<size_t>(i)].selected) out[k++] = i;
      }
      return k;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING: {
      // w names the item before the first one searched, so -1 begins at item 0 and the search
      // wraps round.
      const int hit = FindItem(s->items, static_cast<int>(static_cast<int32_t>(w)), l ? reinterpret_cast<LPCWSTR>(l) : u"",
                               m == LB_FINDSTRINGEXACT);
      if (hit < 0) return LB_ERR;
      // In a multiple-selection list the match is returned but nothing is selected.
      if (m == LB_SELECTSTRING && !Multi(h)) SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(hit), 0);
      return hit;
    }
    case LB_GETTOPINDEX: return s->top;
    case LB_SETTOPINDEX:
      // An empty list accepts any index, as Layout brings top back to 0.
      if (!valid(w) && n) return LB_ERR;
      s->top = static_cast<int>(w);
      Layout(h, s);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case LB_GETITEMRECT:
      if (!valid(w) || !l) return LB_ERR;
      *reinterpret_cast<RECT*>(l) = ItemRect(h, s, static_cast<int>(w));
      return 1;
    case LB_SETCARETINDEX:
      if (!valid(w)) return LB_ERR;
      s->caret = static_cast<int>(w);
      EnsureVisible(h, s, s->caret);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case LB_GETCARETINDEX: return s->caret;
    case LB_SETITEMHEIGHT:
      // The minimum of 1 keeps a height of 0 from being taken as following the font.
      s->itemHeight = std::max(1, static_cast<int>(LOWORD(l)));
      Layout(h, s);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case LB_GETITEMHEIGHT: return Height(h, s);
    case LB_ITEMFROMPOINT: {
      const int i = IndexAt(h, s, PointOf(l));
      const bool outside = i < 0 || i >= n;
      // The low word is the nearest existing item and the high word tells whether the point was
      // above or below the items. An empty list gives 0 and 1.
      return MAKELONG(static_cast<WORD>(std::clamp(i, 0, std::max(0, n - 1))), outside ? 1 : 0);
    }
    case LB_SETCHECK:
      if (!valid(w)) return LB_ERR;
      s->items[w].check = static_cast<int>(l);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case LB_GETCHECK: return valid(w) ? s->items[w].check : LB_ERR;
    default: return DefWindowProcW(h, m, w, l);
  }
}

// ================================================================ combo box

struct ComboState {
  std::vector<Item> items;
  int cur = -1;
  // True from the opening until CloseDrop begins; several handlers test it to tell a closing list
  // from an open one.
  bool dropped = false;
  HWND popup = nullptr;
  // Null for the type without a text field; whether it is set decides who holds the text and the
  // focus.
  HWND edit = nullptr;
  // The edit control's original procedure, to which ComboEditProc passes what it does not use.
  WNDPROC editProc = nullptr;
  int hot = -1;  // the highlighted item of the drop list
  int top = 0;
  int itemHeight = 0;
  // Height wanted for the drop list, taken at creation from the part of the window height that the
  // field does not need.
  int dropHeight = 0;
  // A least width: OpenDrop uses the wider of this and the field.
  int droppedWidth = 0;
  bool entered = false;  // the pointer has been over the drop list since it opened
  bool focused = false;
  bool hotField = false;
  std::u16string typed;
  DWORD typedAt = 0;
  FontSlot font;
  InnerScrollBar bar;
};

constexpr const char16_t* kDropClass = u"ComboLBox";

// The low two style bits hold the type as a number, so they must be compared as a whole and not
// tested as separate flags.
DWORD ComboType(HWND h) { return Style(h) & 0x3; }
bool Editable(HWND h) { return ComboType(h) == CBS_DROPDOWN || ComboType(h) == CBS_SIMPLE; }
int ComboItemHeight(ComboState* s) { return s->itemHeight > 0 ? s->itemHeight : ItemHeightFor(s->font.Get()); }
int FieldHeight(ComboState* s) { return theme::LineHeight(s->font.Get()) + 10; }
RECT ButtonRect(HWND h) {
  const RECT c = Client(h);
  return RECT{c.right - 22, c.top, c.right, c.bottom};
}

void CloseDrop(HWND h, ComboState* s, bool accept);

void SetEditText(HWND h, ComboState* s) {
  if (!s->edit) return;
  // With nothing selected the field becomes empty.
  const std::u16string t = s->cur >= 0 ? s->items[static_cast<size_t>(s->cur)].text : u"";
  SetWindowTextW(s->edit, t.c_str());
  SendMessageW(s->edit, EM_SETSEL, 0, -1);
  (void)h;
}

void ChooseItem(HWND h, ComboState* s, int i, bool notify) {
  // Choosing the current item again does nothing, so CBN_SELCHANGE is sent only for a real change.
  if (i < 0 || i >= static_cast<int>(s->items.size()) || i == s->cur) return;
  s->cur = i;
  SetEditText(h, s);
  InvalidateRect(h, nullptr, FALSE);
  // Sent after the field has its new text, so the parent's handler reads the chosen item.
  if (notify) SendCommandNotify(h, CBN_SELCHANGE);
}

int DropVisibleCount(ComboState* s) {
  const int ih = ComboItemHeight(s);
  // Eight rows if no height was set. A height of 100 with rows of 22 gives 4; the next line cuts
  // that to the item count, but an empty list still shows one blank row.
  const int wanted = std::max(1, (s->dropHeight > 0 ? s->dropHeight : ih * 8) / ih);
  return std::max(1, std::min(wanted, static_cast<int>(s->items.size())));
}

void DropLayout(ComboState* s) {
  if (!s->popup) return;
  const RECT c = Client(s->popup);
  const int count = static_cast<int>(s->items.size());
  // The 2 pixels are the frame, one at the top and one at the bottom.
  const int per = std::max(1, static_cast<int>(RectHeight(c) - 2) / ComboItemHeight(s));
  s->top = std::clamp(s->top, 0, std::max(0, count - per));
  s->bar.vertical = true;
  s->bar.model = ScrollModel{0, std::max(0, count - 1), per, s->top};
  s->bar.rect = RECT{c.right - 1 - kScrollBarWidth, c.top + 1, c.right - 1, c.bottom - 1};
}

// Only works while the popup exists; a highlight of -1 leaves the scrolling as it is.
void DropEnsureVisible(ComboState* s, int i) {
  if (!s->popup || i < 0) return;
  const int per = std::max(1, static_cast<int>(RectHeight(Client(s->popup)) - 2) / ComboItemHeight(s));
  if (i < s->top) s->top = i;
  if (i >= s->top + per) s->top = i - per + 1;
  DropLayout(s);
  InvalidateRect(s->popup, nullptr, FALSE);
}

void OpenDrop(HWND h, ComboState* s) {
  if (s->dropped || ComboType(h) == CBS_SIMPLE) return;
  // Sent before anything is measured, because parents often fill the list in this handler. The
  // same handler may destroy the combo box, hence the check that follows.
  SendCommandNotify(h, CBN_DROPDOWN);
  if (!IsWindow(h)) return;
  RECT r;
  GetWindowRect(h, &r);
  const int ih = ComboItemHeight(s);
  const int height = DropVisibleCount(s) * ih + 2;
  const int width = std::max<int>(RectWidth(r), s->droppedWidth);
  int y = r.bottom + 2;
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Opens upwards only if the list does not fit below and does fit above; otherwise it stays
  // below. For a field from 970 to 1000, a height of 90 and a work area ending at 1040, 1002 + 90
  // is too low, so y becomes 878.
  if (y + height > work.bottom && r.top - 2 - height >= work.top) y = r.top - 2 - height;  // opens upwards
  s->dropped = true;
  s->hot = s->cur;
  s->entered = false;
  s->top = 0;
  // The last argument hands the combo's handle to DropProc, which stores it during WM_NCCREATE.
  s->popup = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kDropClass, u"", WS_POPUP, r.left, y, width, height,
                             h, nullptr, nullptr, h);
  if (!s->popup) {
    s->dropped = false;
    return;
  }
  DropLayout(s);
  DropEnsureVisible(s, s->hot);
  // Shown without being activated, so the keyboard focus stays with the combo box or its edit.
  ShowWindow(s->popup, SW_SHOWNA);
  // With the capture, clicks outside the list arrive at DropProc, which closes it.
  SetCapture(s->popup);
  InvalidateRect(h, nullptr, FALSE);
}

void CloseDrop(HWND h, ComboState* s, bool accept) {
  if (!s->dropped) return;
  // Cleared before the capture is released; otherwise WM_CAPTURECHANGED would post another request
  // to close.
  s->dropped = false;
  // Taken out of the state first, so code that runs during the destruction finds no popup.
  HWND popup = std::exchange(s->popup, nullptr);
  if (GetCapture() == popup) ReleaseCapture();
  if (popup) DestroyWindow(popup);
  InvalidateRect(h, nullptr, FALSE);
  const int chosen = s->hot;
  // Accepting with nothing highlighted counts as cancelling.
  if (accept && chosen >= 0) {
    // The parent sees the outcome first, then the closing, and CBN_SELCHANGE last, by which time
    // the list is gone.
    SendCommandNotify(h, CBN_SELENDOK);
    SendCommandNotify(h, CBN_CLOSEUP);
    if (chosen != s->cur) {
      ChooseItem(h, s, chosen, true);
    } else {
      // The same item was picked again, but the user may have typed something else into the edit,
      // so its text is restored.
      SetEditText(h, s);
    }
  } else {
    SendCommandNotify(h, CBN_SELENDCANCEL);
    SendCommandNotify(h, CBN_CLOSEUP);
  }
}

void PaintCombo(HWND h, ComboState* s, HDC dc) {
  const RECT c = Client(h);
  const bool enabled = Enabled(h);
  controls::PaintBackground(h, dc, WM_CTLCOLORBTN, c, GetSysColor(COLOR_BTNFACE), theme::kText);
  const RECT b = ButtonRect(h);
  // The edit child paints the text itself; only the frame and the line beside the button are drawn
  // here.
  if (Editable(h)) {
    theme::FieldFrame(dc, c, s->focused || s->dropped, enabled);
    theme::VLine(dc, b.left, c.top + 4, c.bottom - 4, theme::kSeparator);
  } else {
    theme::ButtonFace(dc, c, s->dropped, s->hotField, false, enabled);
    if (s->focused) theme::FocusRing(dc, c);
    RECT tr{c.left + 8, c.top, b.left - 2, c.bottom};
    const std::u16string t = s->cur >= 0 ? s->items[static_cast<size_t>(s->cur)].text : u"";
    if (Style(h) & CBS_OWNERDRAWFIXED) {
      DRAWITEMSTRUCT d;
      d.CtlType = ODT_COMBOBOX;
      d.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
      // With nothing selected this is -1 as an unsigned number, and the item data is 0, so an
      // owner-drawing parent must handle that.
      d.itemID = static_cast<UINT>(s->cur);
      d.itemAction = ODA_DRAWENTIRE;
      d.itemState = ODS_COMBOBOXEDIT | (s->focused ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
      d.hwndItem = h;
      d.hDC = dc;
      d.rcItem = tr;
      d.itemData = s->cur >= 0 ? static_cast<UINT_PTR>(s->items[static_cast<size_t>(s->cur)].data) : 0;
      SendMessageW(GetParent(h), WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
    } else {
      theme::Text(dc, s->font.Get(), t, tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS,
                  enabled ? theme::kText : theme::kTextDisabled);
    }
  }
  theme::Chevron(dc, b, s->dropped ? theme::kUp : theme::kDown, enabled ? theme::kTextDim : theme::kTextDisabled, 3.5);
}

void PaintDrop(HWND popup, ComboState* s, HDC dc) {
  // Refreshes top and the bar first, since items may have been added or removed while the list is
  // open.
  DropLayout(s);
  const RECT c = Client(popup);
  theme::Fill(dc, c, theme::kMenu);
  theme::Frame(dc, c, theme::kBorderStrong);
  const int ih = ComboItemHeight(s);
  const bool bar = s->bar.model.Needed();
  const int right = c.right - 1 - (bar ? kScrollBarWidth : 0);
  // The popup's own long value holds the combo's handle; style, control id and parent for owner
  // drawing are the combo's, not the popup's.
  HWND combo = reinterpret_cast<HWND>(GetWindowLongPtrW(popup, 0));
  for (int i = s->top; i < static_cast<int>(s->items.size()); ++i) {
    const int y = 1 + (i - s->top) * ih;
    // Stops at the bottom frame; a row that starts above it is still drawn.
    if (y >= c.bottom - 1) break;
    RECT r{1, y, right, y + ih};
    const bool hot = i == s->hot;
    if (Style(combo) & CBS_OWNERDRAWFIXED) {
      DRAWITEMSTRUCT d;
      d.CtlType = ODT_COMBOBOX;
      d.CtlID = static_cast<UINT>(GetDlgCtrlID(combo));
      d.itemID = static_cast<UINT>(i);
      d.itemAction = ODA_DRAWENTIRE;
      d.itemState = hot ? ODS_SELECTED : 0;
      d.hwndItem = combo;
      d.hDC = dc;
      d.rcItem = r;
      d.itemData = static_cast<UINT_PTR>(s->items[static_cast<size_t>(i)].data);
      SendMessageW(GetParent(combo), WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
      continue;
    }
    RECT row = r;
    InflateRect(&row, -2, 0);
    if (hot) theme::Round(dc, row, 3, theme::kSelection, CLR_INVALID);
    RECT tr = r;
    tr.left += 8;
    theme::Text(dc, s->font.Get(), s->items[static_cast<size_t>(i)].text, tr,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS, hot ? RGB(255, 255, 255) : theme::kText);
  }
  if (bar) PaintScrollBar(dc, s->bar.rect, true, s->bar.model, s->bar.hot, s->bar.dragging);
}

LRESULT DropProc(HWND popup, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(l);
    // Stored at the first message so that later ones can find the combo box and its state.
    SetWindowLongPtrW(popup, 0, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return DefWindowProcW(popup, m, w, l);
  }
  HWND combo = reinterpret_cast<HWND>(GetWindowLongPtrW(popup, 0));
  // Looked up again for each message, because the combo box can be gone while the popup still
  // receives some.
  ComboState* s = combo && IsWindow(combo) ? StateOf<ComboState>(combo) : nullptr;
  if (!s) return DefWindowProcW(popup, m, w, l);
  const int ih = ComboItemHeight(s);
  // The 1 is the top frame line. With top 3 and rows of 22, y = 45 gives 3 + 44 / 22 = 5. The
  // result can lie past the last item, so users check it.
  auto indexAt = [&](POINT p) { return s->top + static_cast<int>(p.y - 1) / ih; };
  const RECT c = Client(popup);
  switch (m) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(popup, &ps);
      PaintDrop(popup, s, dc);
      EndPaint(popup, &ps);
      return 0;
    }
    case WM_MOUSEMOVE: {
      const POINT p = PointOf(l);
      int pos = 0;
      if (s->bar.dragging && s->bar.Move(p, &pos)) {
        s->top = pos;
        DropLayout(s);
        InvalidateRect(popup, nullptr, FALSE);
        return 0;
      }
      // The highlight follows the pointer over the rows; outside the list or over the bar it stays
      // on the last one.
      if (PtInRect(&c, p) && !(s->bar.model.Needed() && PtInRect(&s->bar.rect, p))) {
        s->entered = true;
        const int i = indexAt(p);
        if (i != s->hot && i < static_cast<int>(s->items.size())) {
          s->hot = i;
          InvalidateRect(popup, nullptr, FALSE);
        }
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      const POINT p = PointOf(l);
      // Reached through the capture: a press outside cancels the list.
      if (!PtInRect(&c, p)) {
        CloseDrop(combo, s, false);
        return 0;
      }
      int pos = 0;
      if (s->bar.model.Needed() && s->bar.Down(p, &pos)) {
        s->top = pos;
        DropLayout(s);
        InvalidateRect(popup, nullptr, FALSE);
        return 0;
      }
      s->entered = true;
      return 0;
    }
    case WM_LBUTTONUP: {
      const POINT p = PointOf(l);
      // Letting go of the bar must not choose the item that happens to lie at that height.
      if (s->bar.dragging) {
        s->bar.Up();
        return 0;
      }
      // The press that opened the list ends with a release here too. It is ignored until the
      // pointer has been over the list, so a simple click on the field leaves it open.
      if (PtInRect(&c, p) && s->entered) {
        const int i = indexAt(p);
        if (i >= 0 && i < static_cast<int>(s->items.size())) {
          s->hot = i;
          CloseDrop(combo, s, true);
        }
      }
      return 0;
    }
    case WM_MOUSEWHEEL:
      s->top -= GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA * 3;
      DropLayout(s);
      InvalidateRect(popup, nullptr, FALSE);
      return 0;
    // The request is posted, so the list closes after the capture has finished changing hands.
    case WM_CAPTURECHANGED:
      // Capture taken elsewhere (another window, a menu): the list closes.
      if (s->dropped && reinterpret_cast<HWND>(l) != popup) PostMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
      return 0;
    default: return DefWindowProcW(popup, m, w, l);
  }
}

// Keys for the combo box, from itself or from its edit; true when used.
bool ComboKey(HWND h, ComboState* s, WPARAM vk) {
  const int n = static_cast<int>(s->items.size());
  const bool alt = KeyHeld(VK_MENU);
  // F4 and Alt with an arrow open the list or close it again; closing this way accepts the
  // highlighted item.
  if (vk == VK_F4 || (alt && (vk == VK_DOWN || vk == VK_UP))) {
    if (s->dropped) CloseDrop(h, s, true);
    else OpenDrop(h, s);
    return true;
  }
  if (s->dropped) {
    switch (vk) {
      case VK_RETURN: CloseDrop(h, s, true); return true;
      case VK_ESCAPE: CloseDrop(h, s, false); return true;
      case VK_UP:
      case VK_DOWN:
      case VK_PRIOR:
      case VK_NEXT:
      case VK_HOME:
      case VK_END: {
        // An empty list still uses up the key, so that it does not reach the edit or the dialog.
        if (n == 0) return true;
        const int page = DropVisibleCount(s);
        // With nothing highlighted the first move goes to item 0, except End, which goes to the
        // last.
        int i = s->hot < 0 ? 0 : s->hot;
        if (s->hot >= 0) {
          i += vk == VK_UP ? -1 : vk == VK_DOWN ? 1 : vk == VK_PRIOR ? -page : vk == VK_NEXT ? page : 0;
        }
        if (vk == VK_HOME) i = 0;
        if (vk == VK_END) i = n - 1;
        // While the list is open only the highlight moves; the selection changes when CloseDrop
        // accepts it, so Escape has nothing to undo.
        s->hot = std::clamp(i, 0, n - 1);
        DropEnsureVisible(s, s->hot);
        return true;
      }
      default: return false;
    }
  }
  if (Editable(h) && (vk == VK_HOME || vk == VK_END)) return false;  // the edit moves its caret
  // With the list closed the keys change the selection at once. From no selection, both Up and
  // Down lead to item 0.
  int i = s->cur;
  switch (vk) {
    case VK_UP: i = std::max(0, s->cur - 1); break;
    case VK_DOWN: i = std::min(n - 1, s->cur + 1); break;
    case VK_PRIOR: i = std::max(0, s->cur - DropVisibleCount(s)); break;
    case VK_NEXT: i = std::min(n - 1, s->cur + DropVisibleCount(s)); break;
    case VK_HOME: i = 0; break;
    case VK_END: i = n - 1; break;
    default: return false;
  }
  // The key counts as used even in an empty list, where i may be -1.
  if (n) ChooseItem(h, s, i, true);
  return true;
}

LRESULT ComboEditProc(HWND e, UINT m, WPARAM w, LPARAM l) {
  HWND h = GetParent(e);
  ComboState* s = StateOf<ComboState>(h);
  if (!s) return DefWindowProcW(e, m, w, l);
  // Copied before anything else runs, because closing the list or notifying the parent can change
  // or free the state.
  const WNDPROC base = s->editProc;
  // The combo box sees each key first, so arrows move through the list; what it does not use, such
  // as plain letters, goes on to the edit.
  if (m == WM_KEYDOWN && ComboKey(h, s, w)) return 0;
  // Arrows pressed with Alt come as system keys; others are left alone so that menus keep working.
  if (m == WM_SYSKEYDOWN && (w == VK_DOWN || w == VK_UP) && ComboKey(h, s, w)) return 0;
  if (m == WM_CHAR && s->dropped && (w == u'\r' || w == 27)) return 0;
  if (m == WM_GETDLGCODE) {
    LRESULT code = CallWindowProcW(base, e, m, w, l);
    // While the list is open Enter and Escape belong to it and must not press a dialog's buttons.
    if (s->dropped) code |= DLGC_WANTALLKEYS;
    return code;
  }
  if (m == WM_SETFOCUS || m == WM_KILLFOCUS) {
    const LRESULT r = CallWindowProcW(base, e, m, w, l);
    const HWND other = reinterpret_cast<HWND>(w);
    // Focus moving between the combo box, its children and the popup is not a change for the
    // parent.
    if (other != h && !IsChild(h, other) && other != s->popup) {
      s->focused = m == WM_SETFOCUS;
      // Leaving the control cancels an open list.
      if (m == WM_KILLFOCUS && s->dropped) CloseDrop(h, s, false);
      InvalidateRect(h, nullptr, FALSE);
      SendCommandNotify(h, m == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
    }
    return r;
  }
  return CallWindowProcW(base, e, m, w, l);
}

void PlaceEdit(HWND h, ComboState* s) {
  if (!s->edit) return;
  const RECT c = Client(h);
  // The 26 pixels are the button of 22 and a 2-pixel margin on each side: a width of 200 leaves
  // 174. The limits keep the size from going negative in a tiny window.
  MoveWindow(s->edit, 2, 2, std::max(0, static_cast<int>(RectWidth(c)) - 26), std::max(0, static_cast<int>(RectHeight(c)) - 4), TRUE);
}

// The window is always as high as its field, whatever height was asked for. The resize sends
// WM_SIZE, which places the edit again.
void FitHeight(HWND h, ComboState* s) {
  RECT r;
  GetWindowRect(h, &r);
  const int want = FieldHeight(s);
  if (RectHeight(r) != want) SetWindowPos(h, nullptr, 0, 0, RectWidth(r), want, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT ComboProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) Attach<ComboState>(h);
  ComboState* s = StateOf<ComboState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  const int n = static_cast<int>(s->items.size());
  auto valid = [&](WPARAM i) { return static_cast<int>(i) >= 0 && static_cast<int>(i) < n; };
  switch (m) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(l);
      // The height given at creation includes the drop list: 200 with a field of 27 leaves 173 for
      // it. At least four rows are granted, even when only the field's height was given.
      s->dropHeight = std::max(cs->cy - FieldHeight(s), ComboItemHeight(s) * 4);
      if (Editable(h)) {
        s->edit = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 10, 10, h,
                                  reinterpret_cast<HMENU>(static_cast<intptr_t>(kComboEditId)), nullptr, nullptr);
        // The old procedure is returned by the swap and kept for ComboEditProc.
        s->editProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(s->edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ComboEditProc)));
      }
      FitHeight(h, s);
      PlaceEdit(h, s);
      return 0;
    }
    case WM_NCDESTROY:
      if (s->popup) DestroyWindow(s->popup);
      Detach<ComboState>(h);
      return 0;
    case WM_DESTROY:
      if (s->popup) {
        DestroyWindow(s->popup);
        // Cleared so that WM_NCDESTROY, which comes later, does not destroy the popup a second
        // time.
        s->popup = nullptr;
        s->dropped = false;
      }
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      PaintCombo(h, s, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SIZE: PlaceEdit(h, s); InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_SETFONT:
      s->font.font = reinterpret_cast<HFONT>(w);
      // The edit needs the same font as the field, whose height is then fitted to it.
      if (s->edit) SendMessageW(s->edit, WM_SETFONT, w, l);
      FitHeight(h, s);
      if (l) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font.font);
    case WM_ENABLE:
      if (s->edit) EnableWindow(s->edit, w ? TRUE : FALSE);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS | (s->dropped ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS:
      if (s->edit) {
        SetFocus(s->edit);
        SendMessageW(s->edit, EM_SETSEL, 0, -1);
        return 0;
      }
      s->focused = true;
      InvalidateRect(h, nullptr, FALSE);
      SendCommandNotify(h, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // Focus goes on to the edit here, and its procedure reports the loss when it leaves the
      // control.
      if (s->edit) return 0;
      s->focused = false;
      if (s->dropped && reinterpret_cast<HWND>(w) != s->popup) CloseDrop(h, s, false);
      InvalidateRect(h, nullptr, FALSE);
      SendCommandNotify(h, CBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (s->edit) {
        const RECT b = ButtonRect(h);
        // Clicks beside the edit, on the frame, do nothing; only the button opens the list.
        if (!PtInRect(&b, PointOf(l))) return 0;
        SetFocus(s->edit);
      } else if (GetFocus() != h) {
        SetFocus(h);
      }
      // Setting the focus may run handlers that destroy the window, and the state with it.
      if (!IsWindow(h)) return 0;
      if (s->dropped) CloseDrop(h, s, false);
      else OpenDrop(h, s);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (TrackHot(h, &s->hotField)) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_MOUSELEAVE:
      s->hotField = false;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_MOUSEWHEEL:
      if (!s->dropped && GetFocus() == h && n) {
        // Turning the wheel up selects an earlier item, one for each notch of 120, stopping at
        // either end.
        ChooseItem(h, s, std::clamp(s->cur - GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA, 0, n - 1), true);
        return 0;
      }
      return DefWindowProcW(h, m, w, l);
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // Unused system keys must reach the default handling, or Alt combinations would stop working
      // while the combo box has the focus.
      if (!ComboKey(h, s, w) && m == WM_SYSKEYDOWN) return DefWindowProcW(h, m, w, l);
      return 0;
    case WM_CHAR: {
      const auto c = static_cast<char16_t>(w);
      if (c <= u' ') return 0;
      // Searches from the highlight while the list is open and from the selection otherwise; the
      // hit below goes to the same one.
      const int from = s->dropped ? std::max(0, s->hot) : std::max(0, s->cur);
      const int hit = TypeAhead(&s->typed, &s->typedAt, c, s->items, from);
      if (hit < 0) return 0;
      if (s->dropped) {
        s->hot = hit;
        DropEnsureVisible(s, hit);
      } else {
        ChooseItem(h, s, hit, true);
      }
      return 0;
    }
    case WM_COMMAND:
      // The edit's notifications become the combo box's.
      if (reinterpret_cast<HWND>(l) == s->edit && s->edit) {
        if (HIWORD(w) == EN_CHANGE) {
          SendCommandNotify(h, CBN_EDITCHANGE);
          // Typing looks the text up as a prefix in the list.
          if (s->dropped && IsWindow(h)) {
            // A start of -1 searches from the first item. Only the highlight moves; what the user
            // typed is left as it is.
            const int hit = FindItem(s->items, -1, GetWindowString(s->edit), false);
            if (hit >= 0) {
              s->hot = hit;
              DropEnsureVisible(s, hit);
            }
          }
        }
        if (HIWORD(w) == EN_UPDATE) SendCommandNotify(h, CBN_EDITUPDATE);
      }
      return 0;
    case WM_SETTEXT:
      // With a text field the window's text is the edit's, both for setting and for reading.
      if (s->edit) return SendMessageW(s->edit, WM_SETTEXT, w, l);
      return DefWindowProcW(h, m, w, l);
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      if (s->edit) return SendMessageW(s->edit, m, w, l);
      const std::u16string t = s->cur >= 0 ? s->items[static_cast<size_t>(s->cur)].text : u"";
      if (m == WM_GETTEXTLENGTH) return static_cast<LRESULT>(t.size());
      auto* buffer = reinterpret_cast<LPWSTR>(l);
      const int size = static_cast<int>(w);
      if (!buffer || size <= 0) return 0;
      // Leaves room for the terminator: a buffer of 5 receives "appl" from "apple". The count
      // returned leaves the terminator out.
      const int count = std::min(static_cast<int>(t.size()), size - 1);
      std::copy_n(t.begin(), count, buffer);
      buffer[count] = 0;
      return count;
    }
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      Item it;
      // Without CBS_HASSTRINGS the parameter is a data value, not a text pointer.
      if ((Style(h) & CBS_OWNERDRAWFIXED) && !(Style(h) & CBS_HASSTRINGS)) {
        it.data = l;
      } else {
        it.text = l ? reinterpret_cast<LPCWSTR>(l) : u"";
      }
      // Checked before anything is inserted; an index equal to the count appends, as does a
      // negative one.
      if (m == CB_INSERTSTRING && static_cast<int>(w) > n) return CB_ERR;
      const int at = m == CB_ADDSTRING ? InsertPlace(s->items, it.text, (Style(h) & CBS_SORT) != 0)
                                       : (static_cast<int>(w) < 0 ? n : static_cast<int>(w));
      s->items.insert(s->items.begin() + at, it);
      // Keeps the selection on the same item when a new one goes in at or before it.
      if (s->cur >= at) ++s->cur;
      if (s->popup) InvalidateRect(s->popup, nullptr, FALSE);
      return at;
    }
    case CB_DELETESTRING:
      if (!valid(w)) return CB_ERR;
      s->items.erase(s->items.begin() + static_cast<ptrdiff_t>(w));
      // The edit keeps its text when the selected item is deleted; only the index is dropped.
      if (s->cur == static_cast<int>(w)) {
        s->cur = -1;
        InvalidateRect(h, nullptr, FALSE);
      } else if (s->cur > static_cast<int>(w)) {
        --s->cur;
      }
      return n - 1;
    case CB_RESETCONTENT:
      s->items.clear();
      s->cur = -1;
      if (s->edit) SetWindowTextW(s->edit, u"");
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case CB_GETCOUNT: return n;
    case CB_GETCURSEL: return s->cur;
    case CB_SETCURSEL:
      // Any index that is not valid clears the selection and the field. CB_ERR is returned even
      // for -1, unlike in the list box.
      if (!valid(w)) {
        s->cur = -1;
        if (s->edit) SetWindowTextW(s->edit, u"");
        InvalidateRect(h, nullptr, FALSE);
        return CB_ERR;
      }
      s->cur = static_cast<int>(w);
      // No CBN_SELCHANGE follows, since the change comes from the program and not from the user.
      SetEditText(h, s);
      InvalidateRect(h, nullptr, FALSE);
      return s->cur;
    case CB_GETLBTEXT:
      if (!valid(w)) return CB_ERR;
      // The caller's buffer must hold CB_GETLBTEXTLEN characters and a terminator.
      if (l) {
        const std::u16string& t = s->items[w].text;
        std::copy(t.begin(), t.end(), reinterpret_cast<LPWSTR>(l));
        reinterpret_cast<LPWSTR>(l)[t.size()] = 0;
      }
      return static_cast<LRESULT>(s->items[w].text.size());
    case CB_GETLBTEXTLEN: return valid(w) ? static_cast<LRESULT>(s->items[w].text.size()) : CB_ERR;
    case CB_GETITEMDATA: return valid(w) ? s->items[w].data : CB_ERR;
    case CB_SETITEMDATA:
      if (!valid(w)) return CB_ERR;
      s->items[w].data = l;
      return TRUE;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING: {
      const int hit = FindItem(s->items, static_cast<int>(static_cast<int32_t>(w)), l ? reinterpret_cast<LPCWSTR>(l) : u"",
                               m == CB_FINDSTRINGEXACT);
      if (hit < 0) return CB_ERR;
      // Goes through CB_SETCURSEL so that the field's text follows the selection.
      if (m == CB_SELECTSTRING) SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(hit), 0);
      return hit;
    }
    case CB_SHOWDROPDOWN:
      if (w) OpenDrop(h, s);
      else CloseDrop(h, s, false);
      return TRUE;
    case CB_GETDROPPEDSTATE: return s->dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT:
      if (l) {
        RECT r;
        GetWindowRect(h, &r);
        // The field and the list together as when it opens downwards; the 4 pixels are the gap of
        // 2 and the frame of 2.
        r.bottom += DropVisibleCount(s) * ComboItemHeight(s) + 4;
        *reinterpret_cast<RECT*>(l) = r;
      }
      return TRUE;
    case CB_SETITEMHEIGHT:
      // An index of -1 means the field itself, whose height follows the font, so it is ignored.
      if (static_cast<int>(w) >= 0) s->itemHeight = std::max(1, static_cast<int>(l));
      return 0;
    case CB_GETITEMHEIGHT: return ComboItemHeight(s);
    case CB_SETDROPPEDWIDTH: s->droppedWidth = static_cast<int>(w); return s->droppedWidth;
    case CB_LIMITTEXT: return s->edit ? SendMessageW(s->edit, EM_LIMITTEXT, w, 0) : TRUE;
    case CB_GETEDITSEL: return s->edit ? SendMessageW(s->edit, EM_GETSEL, w, l) : CB_ERR;
    case CB_SETEDITSEL:
      if (!s->edit) return CB_ERR;
      // The halves are widened as signed 16-bit numbers, so 0xFFFF arrives as -1 and an end of -1
      // selects to the end of the text.
      SendMessageW(s->edit, EM_SETSEL, static_cast<WPARAM>(static_cast<int16_t>(LOWORD(l))),
                   static_cast<LPARAM>(static_cast<int16_t>(HIWORD(l))));
      return TRUE;
    default: return DefWindowProcW(h, m, w, l);
  }
}

// ================================================================ scroll bar control

struct BarState {
  InnerScrollBar bar;
  bool focused = false;
  // The thumb's place during a drag. It is kept apart from the model's position, which the parent
  // sets when it answers the scroll message.
  int trackPos = 0;
};

void SendScroll(HWND h, WORD code, int pos) {
  // The orientation picks the message; the control's handle goes along so that the parent can tell
  // it from a window's own bars. The position is cut to 16 bits, so for larger ranges the parent
  // should read nTrackPos.
  const UINT msg = (Style(h) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  SendMessageW(GetParent(h), msg, MAKEWPARAM(code, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(h));
}

LRESULT ScrollBarProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) Attach<BarState>(h);
  BarState* s = StateOf<BarState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  // Refreshed at each message, so neither a resize nor a style change needs handling of its own.
  s->bar.vertical = (Style(h) & SBS_VERT) != 0;
  s->bar.rect = Client(h);
  switch (m) {
    case WM_NCDESTROY: Detach<BarState>(h); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      ScrollModel shown = s->bar.model;
      // Drawn from a copy, so the thumb follows the pointer even if the parent does not update the
      // position.
      if (s->bar.dragging) shown.pos = s->trackPos;
      PaintScrollBar(dc, Client(h), s->bar.vertical, shown, s->bar.hot, s->bar.dragging);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      int pos = 0;
      // Read before the press is handled, to tell which side of the thumb was hit.
      const int before = s->bar.model.pos;
      if (!s->bar.Down(PointOf(l), &pos)) return 0;
      SetCapture(h);
      if (s->bar.dragging) {
        s->trackPos = pos;
      } else {
        SendScroll(h, pos < before ? SB_PAGEUP : SB_PAGEDOWN, 0);
      }
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (TrackHot(h, &s->bar.hot)) InvalidateRect(h, nullptr, FALSE);
      int pos = 0;
      // Sends nothing while the position stays the same, so small pointer moves do not flood the
      // parent.
      if (s->bar.Move(PointOf(l), &pos) && pos != s->trackPos) {
        s->trackPos = pos;
        InvalidateRect(h, nullptr, FALSE);
        SendScroll(h, SB_THUMBTRACK, pos);
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      s->bar.hot = false;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == h) ReleaseCapture();
      if (s->bar.dragging) {
        s->bar.Up();
        // The final position follows the tracking messages, then SB_ENDSCROLL closes the action,
        // as it does after a page click.
        SendScroll(h, SB_THUMBPOSITION, s->trackPos);
      }
      SendScroll(h, SB_ENDSCROLL, 0);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      const bool v = s->bar.vertical;
      switch (w) {
        // Arrows across the bar's direction send no line message; the paging keys, Home and End
        // work for both directions.
        case VK_UP: if (v) SendScroll(h, SB_LINEUP, 0); break;
        case VK_DOWN: if (v) SendScroll(h, SB_LINEDOWN, 0); break;
        case VK_LEFT: if (!v) SendScroll(h, SB_LINELEFT, 0); break;
        case VK_RIGHT: if (!v) SendScroll(h, SB_LINERIGHT, 0); break;
        case VK_PRIOR: SendScroll(h, SB_PAGEUP, 0); break;
        case VK_NEXT: SendScroll(h, SB_PAGEDOWN, 0); break;
        case VK_HOME: SendScroll(h, SB_TOP, 0); break;
        case VK_END: SendScroll(h, SB_BOTTOM, 0); break;
        default: return 0;
      }
      SendScroll(h, SB_ENDSCROLL, 0);
      return 0;
    }
    case SBM_SETPOS: {
      const int old = s->bar.model.pos;
      s->bar.model.pos = static_cast<int>(w);
      // Brings a position outside the range back in, so the stored value can differ from the one
      // passed; the old one is returned.
      s->bar.model.Clamp();
      if (l) InvalidateRect(h, nullptr, FALSE);
      return old;
    }
    case SBM_GETPOS: return s->bar.model.pos;
    case SBM_SETRANGE:
      s->bar.model.min = static_cast<int>(w);
      s->bar.model.max = static_cast<int>(l);
      s->bar.model.Clamp();
      InvalidateRect(h, nullptr, FALSE);
      return s->bar.model.pos;
    case SBM_GETRANGE:
      if (w) *reinterpret_cast<int*>(w) = s->bar.model.min;
      if (l) *reinterpret_cast<int*>(l) = s->bar.model.max;
      return 0;
    case SBM_SETSCROLLINFO: {
      const auto* si = reinterpret_cast<const SCROLLINFO*>(l);
      if (!si) return 0;
      if (si->fMask & SIF_RANGE) {
        s->bar.model.min = si->nMin;
        s->bar.model.max = si->nMax;
      }
      if (si->fMask & SIF_PAGE) s->bar.model.page = static_cast<int>(si->nPage);
      if (si->fMask & SIF_POS) s->bar.model.pos = si->nPos;
      // Done once, after all fields are taken over: limiting the position against the old range
      // could spoil a valid new one.
      s->bar.model.Clamp();
      if (w) InvalidateRect(h, nullptr, FALSE);
      return s->bar.model.pos;
    }
    case SBM_GETSCROLLINFO: {
      auto* si = reinterpret_cast<SCROLLINFO*>(l);
      if (!si) return FALSE;
      if (si->fMask & SIF_RANGE) {
        si->nMin = s->bar.model.min;
        si->nMax = s->bar.model.max;
      }
      if (si->fMask & SIF_PAGE) si->nPage = static_cast<UINT>(s->bar.model.page);
      if (si->fMask & SIF_POS) si->nPos = s->bar.model.pos;
      // Outside a drag the tracked position is simply the current one.
      if (si->fMask & SIF_TRACKPOS) si->nTrackPos = s->bar.dragging ? s->trackPos : s->bar.model.pos;
      return TRUE;
    }
    default: return DefWindowProcW(h, m, w, l);
  }
}

// Scroll values of windows that are not scroll bar controls (SB_VERT, SB_HORZ).
constexpr const char16_t* kScrollProp[2] = {u"CalderScrollH", u"CalderScrollV"};

SCROLLINFO* WindowScroll(HWND h, int bar, bool create) {
  // The two bar codes also serve as the index into kScrollProp, so anything else must be turned
  // away here.
  if (bar != SB_HORZ && bar != SB_VERT) return nullptr;
  auto* si = static_cast<SCROLLINFO*>(GetPropW(h, kScrollProp[bar]));
  if (!si && create && IsWindow(h)) {
    // The property owns this object until ReleaseWindowScrollInfo deletes it. Only setters ask for
    // creation, so a query does not allocate.
    si = new SCROLLINFO;
    SetPropW(h, kScrollProp[bar], si);
  }
  return si;
}

}  // namespace

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  if (!info) return 0;
  // With SB_CTL the handle is the scroll bar control itself, which keeps its own values.
  if (bar == SB_CTL) return static_cast<int>(SendMessageW(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(info)));
  SCROLLINFO* si = WindowScroll(hwnd, bar, true);
  if (!si) return 0;
  if (info->fMask & SIF_RANGE) {
    si->nMin = info->nMin;
    si->nMax = info->nMax;
  }
  if (info->fMask & SIF_PAGE) si->nPage = info->nPage;
  if (info->fMask & SIF_POS) si->nPos = info->nPos;
  // A temporary model applies the same limits as the control does. The position returned is the
  // limited one, and redraw has no effect for these windows.
  ScrollModel model{si->nMin, si->nMax, static_cast<int>(si->nPage), si->nPos};
  model.Clamp();
  si->nPos = model.pos;
  return si->nPos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  if (!info) return FALSE;
  if (bar == SB_CTL) return static_cast<BOOL>(SendMessageW(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)));
  SCROLLINFO* si = WindowScroll(hwnd, bar, false);
  // A window whose values were never set has nothing to report, and the caller's structure stays
  // as it was.
  if (!si) return FALSE;
  const UINT mask = info->fMask;
  if (mask & SIF_RANGE) {
    info->nMin = si->nMin;
    info->nMax = si->nMax;
  }
  if (mask & SIF_PAGE) info->nPage = si->nPage;
  if (mask & SIF_POS) info->nPos = si->nPos;
  // These windows track no drag of their own, so the current position stands in.
  if (mask & SIF_TRACKPOS) info->nTrackPos = si->nPos;
  return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  SCROLLINFO si;
  // With only this flag set, the range and page already stored are kept, and the same structure
  // serves for reading the old position and writing the new one.
  si.fMask = SIF_POS;
  GetScrollInfo(hwnd, bar, &si);
  const int old = si.nPos;
  si.nPos = pos;
  SetScrollInfo(hwnd, bar, &si, redraw);
  return old;
}

int GetScrollPos(HWND hwnd, int bar) {
  SCROLLINFO si;
  si.fMask = SIF_POS;
  // Also 0 when the window has no scroll values.
  return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw) {
  SCROLLINFO si;
  // The page and position are kept, but SetScrollInfo moves the position if it no longer fits the
  // new range.
  si.fMask = SIF_RANGE;
  si.nMin = min;
  si.nMax = max;
  SetScrollInfo(hwnd, bar, &si, redraw);
  return TRUE;
}

void ReleaseWindowScrollInfo(HWND hwnd) {
  // Covers SB_HORZ (0) and SB_VERT (1). Removing the property returns its pointer, and deleting
  // null for a bar that was never used does nothing.
  for (int bar = 0; bar < 2; ++bar) delete static_cast<SCROLLINFO*>(RemovePropW(hwnd, kScrollProp[bar]));
}

void RegisterListControls() {
  RegisterControlClass(WC_LISTBOXW, ListProc);
  // Same procedure as the plain list box; CheckList tells the two apart by this class name.
  RegisterControlClass(WC_CHECKLISTBOXW, ListProc);
  RegisterControlClass(WC_COMBOBOXW, ComboProc);
  RegisterControlClass(kDropClass, DropProc, CS_SAVEBITS);
  RegisterControlClass(WC_SCROLLBARW, ScrollBarProc);
}
