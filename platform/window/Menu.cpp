// Menus on screen: the popup menu windows and their modal tracking, menu bars, item
// information, the system menu, accelerator tables and key names.
#include "platform/window/Menus.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"
#include "platform/window/WindowHelpers.h"
#include "platform/window/detail/ControlsInternal.h"
#include "platform/window/detail/MenuInternal.h"

using namespace controls;

namespace {

constexpr const char16_t* kPopupClass = u"#32768";
constexpr const char16_t* kBarClass = u"CalderMenuBar";
// Pixel sizes used on both sides of a popup: Layout reserves the check and arrow columns with
// them, PaintLevel draws marks and chevrons into the same columns, and OpenSubmenu lines a child
// popup up by kPadding.
constexpr int kItemHeight = 24;
constexpr int kSeparatorHeight = 9;
constexpr int kCheckColumn = 28;
constexpr int kArrowColumn = 22;
constexpr int kPadding = 4;

using Item = HMENU__::Item;

bool IsSeparator(const Item& it) { return (it.flags & MF_SEPARATOR) != 0; }
// Either bit counts as greyed. Such an item can still be highlighted, but Mouse, Key and
// OpenSubmenu refuse to choose it or to open its popup.
bool IsGrayed(const Item& it) { return (it.flags & (MF_GRAYED | MF_DISABLED)) != 0; }
bool IsOwnerDraw(const Item& it) { return (it.flags & MF_OWNERDRAW) != 0; }

// One string holds label and shortcut, split at the first tab: "&Close\tAlt+F4" gives "&Close"
// here and "Alt+F4" from Shortcut. Text without a tab is the label as a whole and has an empty
// shortcut.
std::u16string Label(const Item& it) {
  const size_t tab = it.text.find(u'\t');
  return tab == std::u16string::npos ? it.text : it.text.substr(0, tab);
}
std::u16string Shortcut(const Item& it) {
  const size_t tab = it.text.find(u'\t');
  return tab == std::u16string::npos ? std::u16string() : it.text.substr(tab + 1);
}

// The mnemonic letter of a label ("&File" gives 'f'), 0 for none.
char16_t Mnemonic(const std::u16string& text) {
  // A doubled ampersand stands for a literal one, so both characters are skipped: "Save && E&xit"
  // gives 'x'. The bound i + 1 < size keeps an ampersand at the very end from reading past the
  // text. A to Z is folded to lower case because Key and TranslateMenuBarKey compare with a
  // character passed through LowerChar.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] == u'&') {
      ++i;
      continue;
    }
    char16_t c = text[i + 1];
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  }
  return 0;
}
char16_t LowerChar(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

HFONT MenuFont() { return theme::DefaultFont(); }

// ---- the tracking state ----

struct Level {
  HMENU menu = nullptr;
  HWND window = nullptr;
  // Index into menu->items, -1 for none. rects has one entry per item as Layout found them, so the
  // same index serves both vectors.
  int hot = -1;
  std::vector<RECT> rects;  // item rectangles in the popup's client coordinates
  SIZE size{0, 0};
};

// State of one tracking, living on the stack of TrackPopupMenuEx or TrackBar. levels is the chain
// of open popups: entry 0 is the root and each later entry is the submenu of the highlighted item
// before it. Mouse and Key change the chain and set done; TrackDone then ends the modal loop, and
// Track turns chosen into a result or a WM_COMMAND.
struct Tracker {
  HWND owner = nullptr;
  UINT flags = 0;
  std::vector<Level> levels;
  bool done = false;
  // Has a meaning only together with haveChoice. An item may have the id 0, which by itself could
  // not be told from a dismissed menu.
  UINT_PTR chosen = 0;
  bool haveChoice = false;
  bool entered = false;  // the pointer went down (or moved) inside a popup
  // Opened from a menu bar: the bar and the switch asked for when the tracking ends.
  HWND bar = nullptr;
  int barIndex = -1;
  // -1 cannot serve as "none": Left on bar item 0 asks for item -1, which TrackBar wraps round to
  // the last one.
  int barSwitch = -2;  // -2 none; otherwise the bar item to open next
  RECT barItem;
  UINT mouseButtons = MK_LBUTTON;
  bool selectFirst = false;  // opened from the keyboard: the first item is highlighted
};

// The tracking now running on this thread, null when there is none. PopupProc finds its level
// through it, EndMenu ends it, and TrackPopupMenuEx and TrackBar refuse to start while it is set.
thread_local Tracker* tTracker = nullptr;

bool Notify(Tracker* t) { return !(t->flags & TPM_NONOTIFY); }

// Tells the owner which item is highlighted. A null menu or a negative index sends 0xFFFF as flags
// with a zero lParam, which in Win32 says that the menu closed. Items with a popup are reported by
// position and the others by id, as WM_MENUSELECT expects.
void SendMenuSelect(Tracker* t, HMENU menu, int index) {
  if (!Notify(t) || !IsWindow(t->owner)) return;
  if (!menu || index < 0) {
    SendMessageW(t->owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    return;
  }
  const Item& it = menu->items[static_cast<size_t>(index)];
  const WORD idOrIndex = it.popup ? static_cast<WORD>(index) : static_cast<WORD>(it.id);
  SendMessageW(t->owner, WM_MENUSELECT, MAKEWPARAM(idOrIndex, static_cast<WORD>((it.flags & 0xFFFF) | MF_HILITE | (it.popup ? MF_POPUP : 0))),
               reinterpret_cast<LPARAM>(menu));
}

// Lays a menu out: item rectangles in columns (MF_MENUBREAK / MF_MENUBARBREAK start one).
void Layout(Tracker* t, Level* level) {
  // Works in two passes: the first measures the items and notes where columns begin, the second
  // places the rectangles, since the widest label and shortcut must be known before a width can be
  // set. The owner receives WM_MEASUREITEM during the first pass.
  HMENU menu = level->menu;
  level->rects.assign(menu->items.size(), RECT{});
  struct ColumnInfo {
    size_t first;
    size_t last;
    int width;
  };
  std::vector<ColumnInfo> columns;
  std::vector<SIZE> sizes(menu->items.size());
  int labelWidth = 0;
  int shortcutWidth = 0;
  for (size_t i = 0; i < menu->items.size(); ++i) {
    const Item& it = menu->items[i];
    // Item 0 opens a column whatever its flags, so columns.back() is valid for the items that
    // follow.
    if (i == 0 || (it.flags & (MF_MENUBREAK | MF_MENUBARBREAK))) columns.push_back(ColumnInfo{i, i, 0});
    columns.back().last = i;
    if (IsSeparator(it)) {
      sizes[i] = SIZE{0, kSeparatorHeight};
    } else if (IsOwnerDraw(it)) {
      // The owner may overwrite the 100 by kItemHeight given here; if it does not, those values
      // stand. The check column is added on top, so an answer of 150 makes the item 178 wide.
      MEASUREITEMSTRUCT mi;
      mi.CtlType = ODT_MENU;
      mi.itemID = static_cast<UINT>(it.id);
      mi.itemWidth = 100;
      mi.itemHeight = kItemHeight;
      mi.itemData = it.data;
      SendMessageW(t->owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mi));
      sizes[i] = SIZE{static_cast<LONG>(mi.itemWidth) + kCheckColumn, static_cast<LONG>(mi.itemHeight)};
    } else {
      const SIZE label = theme::TextSize(nullptr, MenuFont(), Label(it));
      const SIZE shortcut = theme::TextSize(nullptr, MenuFont(), Shortcut(it));
      labelWidth = std::max<int>(labelWidth, label.cx);
      shortcutWidth = std::max<int>(shortcutWidth, shortcut.cx);
      sizes[i] = SIZE{0, kItemHeight};
    }
  }
  // With a widest label of 80 and a widest shortcut of 40 this is 28 + 80 + 28 + 40 + 22 = 198.
  // With no shortcuts in the menu the gap goes too, leaving 28 + 80 + 22 = 130. The columns share
  // this minimum, and a wider owner-drawn item stretches just its own column.
  const int textWidth = kCheckColumn + labelWidth + (shortcutWidth ? 28 + shortcutWidth : 0) + kArrowColumn;
  int x = 1 + kPadding;
  int height = 0;
  for (ColumnInfo& col : columns) {
    int width = textWidth;
    for (size_t i = col.first; i <= col.last; ++i) width = std::max<int>(width, sizes[i].cx);
    int y = 1 + kPadding;
    for (size_t i = col.first; i <= col.last; ++i) {
      level->rects[i] = RECT{x, y, x + width, y + sizes[i].cy};
      y += sizes[i].cy;
    }
    height = std::max(height, y);
    // One pixel is left between columns. PaintLevel draws the MF_MENUBARBREAK line there, at
    // r.left - 1 of the item that starts the next column.
    x += width + (col.last + 1 < menu->items.size() ? 1 : 0);
  }
  // Adds the right and bottom margin to match the 5 pixels at the left and top. A single 198 by 24
  // item has the rectangle {5, 5, 203, 29} and makes a popup of 208 by 34.
  level->size = SIZE{x + kPadding + 1, height + kPadding + 1};
}

// Draws from the rectangles Layout stored, so the item list must still match level->rects.
// Separators and owner-drawn items leave the loop early; for the latter the owner paints
// highlight, mark and text itself, guided by itemState.
void PaintLevel(Tracker* t, Level* level, HDC dc) {
  const RECT c = Client(level->window);
  theme::Fill(dc, c, theme::kMenu);
  theme::Frame(dc, c, theme::kBorderStrong);
  HMENU menu = level->menu;
  for (size_t i = 0; i < menu->items.size(); ++i) {
    const Item& it = menu->items[i];
    const RECT r = level->rects[i];
    // A column break with a bar draws a line between the columns.
    if ((it.flags & MF_MENUBARBREAK) && i > 0) theme::VLine(dc, r.left - 1, c.top + kPadding, c.bottom - kPadding, theme::kSeparator);
    if (IsSeparator(it)) {
      theme::HLine(dc, r.left + 8, r.right - 8, r.top + kSeparatorHeight / 2, theme::kSeparator);
      continue;
    }
    const bool hot = static_cast<int>(i) == level->hot;
    const bool grayed = IsGrayed(it);
    if (IsOwnerDraw(it)) {
      DRAWITEMSTRUCT d;
      d.CtlType = ODT_MENU;
      d.itemID = static_cast<UINT>(it.id);
      d.itemAction = ODA_DRAWENTIRE;
      d.itemState = (hot ? ODS_SELECTED : 0) | (grayed ? ODS_GRAYED | ODS_DISABLED : 0) | ((it.flags & MF_CHECKED) ? ODS_CHECKED : 0);
      // For menus, Win32 passes the menu handle in hwndItem, so the owner must not treat it as a
      // window.
      d.hwndItem = reinterpret_cast<HWND>(menu);
      d.hDC = dc;
      d.rcItem = r;
      d.itemData = it.data;
      SendMessageW(t->owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&d));
      continue;
    }
    if (hot) {
      RECT h = r;
      InflateRect(&h, -1, 0);
      theme::Round(dc, h, 3, grayed ? theme::kHover : theme::kSelection, CLR_INVALID);
    }
    const COLORREF text = grayed ? theme::kTextDisabled : hot ? RGB(255, 255, 255) : theme::kText;
    const RECT check{r.left, r.top, r.left + kCheckColumn, r.bottom};
    // An item's own bitmap, picked by its checked state, wins over the built-in mark. The dot or
    // tick is drawn just for a checked item without a bitmap, and an unchecked item without one
    // shows an empty column.
    HBITMAP mark = (it.flags & MF_CHECKED) ? it.checked : it.unchecked;
    if (mark) {
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(mem, mark);
      BITMAP bm;
      GetObjectW(mark, sizeof(bm), &bm);
      BitBlt(dc, check.left + (kCheckColumn - bm.bmWidth) / 2, check.top + (RectHeight(check) - bm.bmHeight) / 2, bm.bmWidth,
             bm.bmHeight, mem, 0, 0, SRCCOPY);
      // The old bitmap goes back first, so that the mark is no longer selected into a device
      // context when this one is deleted.
      SelectObject(mem, old);
      DeleteDC(mem);
    } else if (it.flags & MF_CHECKED) {
      RECT box = check;
      InflateRect(&box, -7, -5);
      if (it.flags & MFT_RADIOCHECK) theme::Dot(dc, box, text);
      else theme::CheckMark(dc, box, text);
    }
    HFONT font = MenuFont();
    HFONT bold = nullptr;
    // The default item is drawn with a bold copy of the menu font, made for this one item and
    // deleted right after its label. The menu font itself is not deleted here.
    if (it.flags & MF_DEFAULT) {
      LOGFONTW lf;
      GetObjectW(font, sizeof(lf), &lf);
      lf.lfWeight = FW_BOLD;
      bold = CreateFontIndirectW(&lf);
    }
    // Label and shortcut share this rectangle, one aligned left and the other right. Layout
    // reserved the sum of the widest of each plus a gap, which keeps them apart.
    const RECT label{r.left + kCheckColumn, r.top, r.right - kArrowColumn, r.bottom};
    theme::Text(dc, bold ? bold : font, Label(it), label, DT_SINGLELINE | DT_VCENTER | DT_LEFT, text);
    if (bold) DeleteObject(bold);
    const std::u16string sc = Shortcut(it);
    if (!sc.empty()) {
      theme::Text(dc, font, sc, label, DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX,
                  grayed ? theme::kTextDisabled : hot ? RGB(225, 235, 250) : theme::kTextDim);
    }
    if (it.popup) theme::Chevron(dc, RECT{r.right - kArrowColumn, r.top, r.right - 4, r.bottom}, theme::kRight, text, 3.5);
  }
}

int LevelOf(Tracker* t, HWND window) {
  for (size_t i = 0; i < t->levels.size(); ++i) {
    if (t->levels[i].window == window) return static_cast<int>(i);
  }
  return -1;
}

LRESULT PopupProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Popup windows carry no state of their own: the window is looked up in the running tracker's
  // levels. A window not in the list, such as one being created or destroyed, gets li = -1 and
  // paints nothing.
  Tracker* t = tTracker;
  const int li = t ? LevelOf(t, h) : -1;
  switch (m) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (li >= 0) PaintLevel(t, &t->levels[static_cast<size_t>(li)], dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_MOUSEACTIVATE: return 3;  // MA_NOACTIVATE
    default: return DefWindowProcW(h, m, w, l);
  }
}

void CloseLevelsFrom(Tracker* t, size_t from) {
  // Closes from the deepest popup upward. The handles are copied before pop_back ends the Level's
  // life, and the level leaves the list before its window goes, so messages sent during the
  // destruction no longer find it.
  while (t->levels.size() > from) {
    Level& last = t->levels.back();
    HWND window = last.window;
    HMENU menu = last.menu;
    t->levels.pop_back();
    if (window) DestroyWindow(window);
    if (Notify(t) && IsWindow(t->owner)) SendMessageW(t->owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  }
  // The root popup holds the mouse capture for the whole chain. It is taken back here if another
  // window has it, so that moves and presses outside the popups still reach Mouse.
  if (!t->levels.empty() && t->levels[0].window && GetCapture() != t->levels[0].window) SetCapture(t->levels[0].window);
}

// Opens a menu as a popup at a screen point (its left top), or beside `exclude` when it would
// not fit.
void OpenLevel(Tracker* t, HMENU menu, POINT at, const RECT* exclude, int indexInParent) {
  // The owner may fill, change or destroy the menu while it handles this message. That is why
  // liveness and done are tested after it, and why Layout runs later still.
  if (Notify(t)) SendMessageW(t->owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(static_cast<WORD>(std::max(0, indexInParent)), 0));
  if (!menus::IsLive(menu) || t->done) return;
  Level level;
  level.menu = menu;
  Layout(t, &level);
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  work.right = std::max<LONG>(work.right, screen.cx);
  int x = at.x;
  int y = at.y;
  // With a right limit of 1920, a popup 208 wide asked for at x = 1800 would end at 2008. A
  // submenu then moves to the left side of its parent item, exclude->left - 208; without exclude
  // it moves to 1712.
  if (x + level.size.cx > work.right) x = exclude ? exclude->left - level.size.cx : work.right - level.size.cx;
  // Going above the excluded rectangle is chosen if the popup fits between it and the top of the
  // work area. Otherwise the popup is pushed up until its bottom edge touches the limit.
  if (y + level.size.cy > work.bottom) y = exclude && exclude->top - level.size.cy >= work.top ? exclude->top - level.size.cy : work.bottom - level.size.cy;
  // The left and top limits come last and so win: a popup larger than the work area shows its
  // first items and runs off at the right or bottom.
  x = std::max<int>(x, work.left);
  y = std::max<int>(y, work.top);
  HWND owner = t->owner && IsWindow(t->owner) ? GetAncestor(t->owner, GA_ROOT) : nullptr;
  level.window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kPopupClass, u"", WS_POPUP, x, y, level.size.cx, level.size.cy,
                                 owner, nullptr, nullptr, nullptr);
  // Must come before ShowWindow, since PopupProc paints a window only if it finds it among the
  // levels.
  t->levels.push_back(level);
  ShowWindow(level.window, SW_SHOWNA);
  // Submenus do not take the capture. Mouse messages then arrive at the root popup wherever the
  // pointer is, and HitAt works out the popup that is really under it.
  if (t->levels.size() == 1) SetCapture(level.window);
}

void SetHot(Tracker* t, size_t li, int index) {
  Level& level = t->levels[li];
  // Pointer moves within one item end here, so the owner gets one WM_MENUSELECT per change and the
  // popup is not repainted for nothing. An index of -1 clears the highlight.
  if (level.hot == index) return;
  level.hot = index;
  InvalidateRect(level.window, nullptr, FALSE);
  SendMenuSelect(t, level.menu, index);
}

// Copies the id instead of keeping the item, because the result is used after the popups have
// closed. The id is delivered by Track, not from here.
void Choose(Tracker* t, const Item& it) {
  t->chosen = it.id;
  t->haveChoice = true;
  t->done = true;
}

void OpenSubmenu(Tracker* t, size_t li, bool selectFirst) {
  Level& level = t->levels[li];
  if (level.hot < 0) return;
  const Item& it = level.menu->items[static_cast<size_t>(level.hot)];
  if (!it.popup || IsGrayed(it)) return;
  // The submenu is already open. Without this test each pointer move over the parent item would
  // close and rebuild it.
  if (li + 1 < t->levels.size() && t->levels[li + 1].menu == it.popup) return;
  // Closes a submenu of another item at this depth first. Entries up to li stay in place, so the
  // reference level remains valid across this call.
  CloseLevelsFrom(t, li + 1);
  RECT r = level.rects[static_cast<size_t>(level.hot)];
  POINT tl{r.left, r.top};
  POINT br{r.right, r.bottom};
  ClientToScreen(level.window, &tl);
  ClientToScreen(level.window, &br);
  const RECT item{tl.x, tl.y, br.x, br.y};
  const int index = level.hot;
  // A popup's first item starts 1 + kPadding = 5 pixels below its window top, so raising the
  // window by 5 puts that item level with its parent item. OpenLevel appends to levels, which may
  // move the vector: level must not be used after this call, and the code below fetches the child
  // again by index.
  OpenLevel(t, it.popup, POINT{br.x + kPadding, tl.y - kPadding - 1}, &item, index);
  // The size test is needed because OpenLevel adds nothing when the menu has been destroyed or the
  // tracking ended. A first item that is greyed is still highlighted; separators are passed over.
  if (selectFirst && t->levels.size() > li + 1) {
    Level& sub = t->levels[li + 1];
    for (size_t i = 0; i < sub.menu->items.size(); ++i) {
      if (!IsSeparator(sub.menu->items[i])) {
        SetHot(t, li + 1, static_cast<int>(i));
        break;
      }
    }
  }
}

// The popup level and item under a screen point.
bool HitAt(Tracker* t, POINT screen, int* li, int* item) {
  // Searches from the deepest level, as a submenu may lie over its parents. Returns true for a
  // point on a border or separator as well, with *item left at -1; callers must test both results.
  for (int i = static_cast<int>(t->levels.size()) - 1; i >= 0; --i) {
    Level& level = t->levels[static_cast<size_t>(i)];
    RECT w;
    GetWindowRect(level.window, &w);
    if (!PtInRect(&w, screen)) continue;
    *li = i;
    *item = -1;
    POINT p = screen;
    ScreenToClient(level.window, &p);
    for (size_t k = 0; k < level.rects.size(); ++k) {
      if (PtInRect(&level.rects[k], p) && !IsSeparator(level.menu->items[k])) *item = static_cast<int>(k);
    }
    return true;
  }
  return false;
}

int BarItemAt(HWND bar, POINT screen);

void Mouse(Tracker* t, const MSG* m) {
  if (t->levels.empty()) return;
  // The message holds client coordinates of the window that received it, usually the capturing
  // root popup. They are turned into screen coordinates so that they can be compared with the
  // popups and the bar.
  POINT screen{GET_X_LPARAM(m->lParam), GET_Y_LPARAM(m->lParam)};
  ClientToScreen(m->hwnd, &screen);
  int li = -1;
  int item = -1;
  const bool inside = HitAt(t, screen, &li, &item);
  const bool rightOk = (t->flags & TPM_RIGHTBUTTON) != 0;
  switch (m->message) {
    case WM_MOUSEMOVE:
      if (inside) {
        if (item >= 0) t->entered = true;
        // Crossing a separator or border clears the highlight in the deepest popup, but not in a
        // parent. There the highlighted item is the one whose submenu is open, and the keys depend
        // on it.
        if (item >= 0 || static_cast<size_t>(li) + 1 == t->levels.size()) SetHot(t, static_cast<size_t>(li), item);
        if (item >= 0) {
          const Item& it = t->levels[static_cast<size_t>(li)].menu->items[static_cast<size_t>(item)];
          if (it.popup) {
            OpenSubmenu(t, static_cast<size_t>(li), false);
          } else {
            CloseLevelsFrom(t, static_cast<size_t>(li) + 1);
          }
        }
      } else if (t->bar) {
        // While a menu opened from the bar is up, pointing at another bar item ends this tracking
        // and asks TrackBar to open that one. Pointing at the item already open changes nothing.
        const int other = BarItemAt(t->bar, screen);
        if (other >= 0 && other != t->barIndex) {
          t->barSwitch = other;
          t->done = true;
        }
      }
      return;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (!inside) {
        // A press on the bar item that opened the menu closes it; anywhere else dismisses it.
        t->done = true;
        return;
      }
      t->entered = true;
      return;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      // A right release chooses only when the caller passed TPM_RIGHTBUTTON.
      if (m->message == WM_RBUTTONUP && !rightOk) return;
      if (!inside || item < 0) return;
      {
        const Item& it = t->levels[static_cast<size_t>(li)].menu->items[static_cast<size_t>(item)];
        if (it.popup) {
          OpenSubmenu(t, static_cast<size_t>(li), false);
          return;
        }
        // Ignores the release of the click that opened the menu, when it happens to land on an
        // item. The pointer must first have moved over an item or pressed a button inside a popup.
        if (!t->entered) return;
        if (IsGrayed(it)) return;
        Choose(t, it);
      }
      return;
    default: return;
  }
}

int NextItem(const HMENU menu, int from, int step) {
  // Looks at no more than n items, wrapping at both ends, and gives -1 for a menu that is empty or
  // has nothing but separators. With three items, 2 and step 1 gives 0, and 0 and step -1 gives
  // ((-1) % 3 + 3) % 3 = 2. A negative from starts at the first or last item according to step.
  const int n = static_cast<int>(menu->items.size());
  if (n == 0) return -1;
  int i = from;
  for (int k = 0; k < n; ++k) {
    i = i < 0 ? (step > 0 ? 0 : n - 1) : ((i + step) % n + n) % n;
    if (!IsSeparator(menu->items[static_cast<size_t>(i)])) return i;
  }
  return -1;
}

void Key(Tracker* t, const MSG* m) {
  // Keys act on the deepest open popup. The caller must have checked that levels is not empty,
  // because size() - 1 would wrap round otherwise.
  const size_t li = t->levels.size() - 1;
  Level& level = t->levels[li];
  if (m->message == WM_KEYDOWN || m->message == WM_SYSKEYDOWN) {
    switch (m->wParam) {
      case VK_DOWN: SetHot(t, li, NextItem(level.menu, level.hot, 1)); return;
      case VK_UP: SetHot(t, li, NextItem(level.menu, level.hot, -1)); return;
      case VK_HOME: SetHot(t, li, NextItem(level.menu, -1, 1)); return;
      case VK_END: SetHot(t, li, NextItem(level.menu, -1, -1)); return;
      case VK_RIGHT:
        if (level.hot >= 0 && level.menu->items[static_cast<size_t>(level.hot)].popup) {
          OpenSubmenu(t, li, true);
        } else if (t->bar) {
          t->barSwitch = t->barIndex + 1;
          t->done = true;
        }
        return;
      case VK_LEFT:
        if (li > 0) {
          // Drops just the deepest popup; its parent keeps its highlight and receives the keys
          // from then on.
          CloseLevelsFrom(t, li);
        } else if (t->bar) {
          t->barSwitch = t->barIndex - 1;
          t->done = true;
        }
        return;
      case VK_RETURN:
      case VK_SPACE:
        if (level.hot < 0) return;
        if (level.menu->items[static_cast<size_t>(level.hot)].popup) {
          OpenSubmenu(t, li, true);
        } else if (!IsGrayed(level.menu->items[static_cast<size_t>(level.hot)])) {
          Choose(t, level.menu->items[static_cast<size_t>(level.hot)]);
        }
        return;
      case VK_ESCAPE:
        if (li > 0) CloseLevelsFrom(t, li);
        else t->done = true;
        return;
      case VK_MENU:
      case VK_F10: t->done = true; return;
      default: return;
    }
  }
  if (m->message != WM_CHAR && m->message != WM_SYSCHAR) return;
  const char16_t ch = LowerChar(static_cast<char16_t>(m->wParam));
  // Enter, Escape and Space were already handled as WM_KEYDOWN. TrackFilter's TranslateMessage
  // also turns them into characters, which would otherwise count as unknown mnemonics and beep.
  if (ch == u'\r' || ch == 27 || ch == u' ') return;
  std::vector<int> matches;
  for (size_t i = 0; i < level.menu->items.size(); ++i) {
    const Item& it = level.menu->items[i];
    if (!IsSeparator(it) && !IsOwnerDraw(it) && Mnemonic(it.text) == ch) matches.push_back(static_cast<int>(i));
  }
  if (matches.empty()) {
    // The owner may know owner-drawn items by their letter.
    const LRESULT r = SendMessageW(t->owner, WM_MENUCHAR, MAKEWPARAM(static_cast<WORD>(m->wParam), MF_POPUP),
                                   reinterpret_cast<LPARAM>(level.menu));
    // The owner's answer holds the action in the high word and an item position in the low word.
    // MNC_SELECT highlights that item, MNC_EXECUTE also opens or chooses it, and an action not
    // handled here or a position past the end beeps.
    const WORD action = HIWORD(static_cast<uintptr_t>(r));
    const int index = LOWORD(static_cast<uintptr_t>(r));
    if (action == MNC_CLOSE) {
      t->done = true;
    } else if ((action == MNC_EXECUTE || action == MNC_SELECT) && index < static_cast<int>(level.menu->items.size())) {
      SetHot(t, li, index);
      if (action == MNC_EXECUTE) {
        const Item& it = level.menu->items[static_cast<size_t>(index)];
        if (it.popup) OpenSubmenu(t, li, true);
        else if (!IsGrayed(it)) Choose(t, it);
      }
    } else {
      MessageBeep(0);
    }
    return;
  }
  if (matches.size() > 1) {
    // Several items share the letter: it moves between them.
    auto next = std::upper_bound(matches.begin(), matches.end(), level.hot);
    // matches is in ascending order, so upper_bound finds the next one after the highlight. With
    // matches 1 and 4, a highlight of 1 moves to 4, while 4 wraps back to 1 and no highlight (-1)
    // gives 1. Nothing is chosen; that takes Enter.
    SetHot(t, li, next == matches.end() ? matches.front() : *next);
    return;
  }
  SetHot(t, li, matches.front());
  const Item& it = level.menu->items[static_cast<size_t>(matches.front())];
  if (it.popup) OpenSubmenu(t, li, true);
  else if (!IsGrayed(it)) Choose(t, it);
}

// Asked by the modal loop. Besides done it ends the tracking when the root popup is gone, for
// instance destroyed along with its owner window.
bool TrackDone(void* c) {
  auto* t = static_cast<Tracker*>(c);
  return t->done || t->levels.empty() || !IsWindow(t->levels[0].window);
}

// Returns true for messages the menu has used up. Keyboard messages are taken whatever window they
// are meant for, so typing does not reach the focused control while a menu is open; mouse messages
// are taken only when sent to one of the popups.
bool TrackFilter(MSG* m, void* c) {
  auto* t = static_cast<Tracker*>(c);
  if (t->levels.empty()) return false;
  switch (m->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      TranslateMessage(m);  // the characters come as WM_CHAR for the mnemonics
      Key(t, m);
      return true;
    case WM_CHAR:
    case WM_SYSCHAR:
      Key(t, m);
      return true;
    case WM_KEYUP:
    case WM_SYSKEYUP: return true;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
      if (m->hwnd && LevelOf(t, m->hwnd) >= 0) {
        MSG copy = *m;
        // Mouse handles presses and releases but no double clicks. The second press of a fast pair
        // is therefore passed on as an ordinary press.
        if (copy.message == WM_LBUTTONDBLCLK) copy.message = WM_LBUTTONDOWN;
        if (copy.message == WM_RBUTTONDBLCLK) copy.message = WM_RBUTTONDOWN;
        Mouse(t, &copy);
        return true;
      }
      return false;
    default: return false;
  }
}

// Runs one tracking; the result as TrackPopupMenuEx gives it.
BOOL Track(Tracker* t, HMENU menu, POINT at, const RECT* exclude) {
  // The previous value is put back at the end. The order of notifications matters to owners:
  // WM_ENTERMENULOOP, then the popups with their init and uninit messages, the closing
  // WM_MENUSELECT, and WM_EXITMENULOOP. For a bar the loop messages are left to TrackBar, which
  // sends them once around all the menus it opens.
  Tracker* outer = tTracker;
  tTracker = t;
  if (Notify(t) && !t->bar) SendMessageW(t->owner, WM_ENTERMENULOOP, TRUE, 0);
  OpenLevel(t, menu, at, exclude, 0);
  if (t->selectFirst && !t->levels.empty()) SetHot(t, 0, NextItem(t->levels[0].menu, -1, 1));
  if (!t->levels.empty()) RunModalLoop(TrackDone, t, TrackFilter);
  // Has to be read before CloseLevelsFrom empties levels. A capture that belongs to some other
  // window is left alone.
  const bool tookMouse = !t->levels.empty() && GetCapture() == t->levels[0].window;
  CloseLevelsFrom(t, 0);
  if (tookMouse && GetCapture()) ReleaseCapture();
  SendMenuSelect(t, nullptr, -1);
  if (Notify(t) && !t->bar && IsWindow(t->owner)) SendMessageW(t->owner, WM_EXITMENULOOP, TRUE, 0);
  tTracker = outer;
  if (!t->haveChoice) return FALSE;
  // With TPM_RETURNCMD the id is the result and no WM_COMMAND is sent, so an item with id 0 looks
  // like no choice to the caller.
  if (t->flags & TPM_RETURNCMD) return static_cast<BOOL>(t->chosen);
  // Posted rather than sent, so the command is handled after this function has returned and the
  // popups are gone.
  PostMessageW(t->owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(t->chosen), 0), 0);
  return TRUE;
}

}  // namespace

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS* params) {
  // One tracking per thread: a call made while a menu is open, for instance from a notification
  // handler, returns FALSE.
  if (!menus::IsLive(menu) || !IsWindow(owner) || tTracker) return FALSE;
  Tracker t;
  t.owner = owner;
  t.flags = flags;
  // Alignment: the menu's size decides where its corner goes.
  Level probe;
  probe.menu = menu;
  Layout(&t, &probe);
  // With a popup 200 wide and x = 500, TPM_CENTERALIGN starts it at 400 and TPM_RIGHTALIGN at 300.
  // Owner-drawn items are measured for this probe and again when the popup opens, so the owner
  // should expect WM_MEASUREITEM more than once.
  if (flags & TPM_CENTERALIGN) x -= probe.size.cx / 2;
  else if (flags & TPM_RIGHTALIGN) x -= probe.size.cx;
  if (flags & TPM_VCENTERALIGN) y -= probe.size.cy / 2;
  else if (flags & TPM_BOTTOMALIGN) y -= probe.size.cy;
  return Track(&t, menu, POINT{x, y}, params ? &params->rcExclude : nullptr);
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

BOOL EndMenu() {
  if (!tTracker) return FALSE;
  tTracker->done = true;
  // Setting done wakes nobody. The posted message gives a waiting message loop something to fetch,
  // after which it can ask TrackDone again.
  if (!tTracker->levels.empty()) PostMessageW(tTracker->levels[0].window, WM_NULL, 0, 0);
  return TRUE;
}

// ================================================================ menu bars

namespace {

struct BarState {
  // hot follows the pointer and open marks the item whose menu is showing; -1 means none for both.
  // PaintBar lets open win when they name the same item.
  int hot = -1;
  int open = -1;
  bool hotTracked = false;
};

// The bar stores no menu handle. It reads the parent's property each time, so SetMenu can exchange
// the menu of an existing bar with a repaint alone.
HMENU BarMenu(HWND bar) { return static_cast<HMENU>(GetPropW(GetParent(bar), u"CalderMenu")); }

// Worked out anew on each call from the current labels, so painting, hit testing and popup
// placement agree after an item changes. A first label 30 wide gets x from 6 to 56, and the next
// item starts at 56. A menu that is no longer live gives an empty list.
std::vector<RECT> BarRects(HWND bar) {
  std::vector<RECT> rects;
  HMENU menu = BarMenu(bar);
  if (!menus::IsLive(menu)) return rects;
  int x = 6;
  const int h = GetMenuBarHeight();
  for (const Item& it : menu->items) {
    const int w = theme::TextSize(nullptr, MenuFont(), Label(it)).cx + 20;
    rects.push_back(RECT{x, 2, x + w, h - 3});
    x += w;
  }
  return rects;
}

int BarItemAt(HWND bar, POINT screen) {
  if (!IsWindow(bar)) return -1;
  POINT p = screen;
  ScreenToClient(bar, &p);
  const std::vector<RECT> rects = BarRects(bar);
  for (size_t i = 0; i < rects.size(); ++i) {
    if (PtInRect(&rects[i], p)) return static_cast<int>(i);
  }
  return -1;
}

// Opens the bar's menus from `index` on, following Left, Right and moves to other items.
void TrackBar(HWND bar, int index, bool fromKeyboard) {
  // Each round opens one bar item's popup with a Tracker of its own. A round that ends with
  // barSwitch set leads to the next; a choice, a dismissal or the loss of the bar window ends the
  // loop.
  BarState* s = StateOf<BarState>(bar);
  HWND owner = GetParent(bar);
  if (!s || tTracker) return;
  SendMessageW(owner, WM_ENTERMENULOOP, FALSE, 0);
  SendMessageW(owner, WM_INITMENU, reinterpret_cast<WPARAM>(BarMenu(bar)), 0);
  for (;;) {
    HMENU menu = BarMenu(bar);
    const int count = menus::IsLive(menu) ? static_cast<int>(menu->items.size()) : 0;
    if (count == 0) break;
    // Brings a request from either end back into range: with four items, -1 becomes 3 and 4
    // becomes 0. The menu and its count are read again in each round because handlers may have
    // changed them.
    index = (index % count + count) % count;
    const Item& it = menu->items[static_cast<size_t>(index)];
    s->open = index;
    InvalidateRect(bar, nullptr, FALSE);
    // Paints the open highlight at once, before the owner's handlers and the modal tracking take
    // over.
    UpdateWindow(bar);
    if (!it.popup || IsGrayed(it)) {
      if (!it.popup && !IsGrayed(it) && !fromKeyboard) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(it.id), 0), 0);
      break;
    }
    const std::vector<RECT> rects = BarRects(bar);
    RECT r = rects[static_cast<size_t>(index)];
    POINT tl{r.left, r.top};
    POINT br{r.right, r.bottom};
    ClientToScreen(bar, &tl);
    ClientToScreen(bar, &br);
    Tracker t;
    t.owner = owner;
    t.bar = bar;
    t.barIndex = index;
    t.barItem = RECT{tl.x, tl.y, br.x, br.y};
    // A menu opened with the pointer starts with entered false, so the click on the bar does not
    // choose an item by itself. Pressing on the bar, dragging into the popup and releasing there
    // does, since the move over an item sets it.
    t.entered = fromKeyboard;
    t.selectFirst = fromKeyboard;
    // tTracker is set while the owner prepares the popup, so an EndMenu from its handler marks
    // this tracker done and OpenLevel then opens nothing. A TrackPopupMenuEx from the same handler
    // is refused.
    tTracker = &t;
    SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(it.popup), MAKELPARAM(static_cast<WORD>(index), 0));
    tTracker = nullptr;
    HMENU popup = it.popup;
    Track(&t, popup, POINT{tl.x, br.y + 2}, &t.barItem);
    if (t.barSwitch == -2 || t.haveChoice || !IsWindow(bar)) break;
    // Left and Right keep the keyboard's way of opening; a pointer moving to another item does not.
    if (t.barSwitch != t.barIndex + 1 && t.barSwitch != t.barIndex - 1) fromKeyboard = false;
    index = t.barSwitch;
  }
  // s belongs to the bar window and is freed with it, so it may be touched here only if the window
  // survived the handlers run above.
  if (IsWindow(bar)) {
    s->open = -1;
    InvalidateRect(bar, nullptr, FALSE);
  }
  if (IsWindow(owner)) SendMessageW(owner, WM_EXITMENULOOP, FALSE, 0);
}

void PaintBar(HWND bar, BarState* s, HDC dc) {
  const RECT c = Client(bar);
  theme::Fill(dc, c, RGB(36, 39, 45));
  theme::HLine(dc, c.left, c.right, c.bottom - 1, theme::kSeparator);
  HMENU menu = BarMenu(bar);
  if (!menus::IsLive(menu)) return;
  const std::vector<RECT> rects = BarRects(bar);
  for (size_t i = 0; i < rects.size(); ++i) {
    const Item& it = menu->items[i];
    const bool open = static_cast<int>(i) == s->open;
    const bool hot = static_cast<int>(i) == s->hot;
    if (open) theme::Round(dc, rects[i], 3, theme::kSelection, CLR_INVALID);
    else if (hot) theme::Round(dc, rects[i], 3, theme::kHover, CLR_INVALID);
    theme::Text(dc, MenuFont(), Label(it), rects[i], DT_SINGLELINE | DT_VCENTER | DT_CENTER,
                IsGrayed(it) ? theme::kTextDisabled : open ? RGB(255, 255, 255) : theme::kText);
  }
}

LRESULT BarProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // The state is attached with the window's first WM_NCCREATE and detached at WM_NCDESTROY.
  // Messages that arrive outside that span find no state and get default handling.
  if (m == WM_NCCREATE) Attach<BarState>(h);
  BarState* s = StateOf<BarState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  switch (m) {
    case WM_NCDESTROY: Detach<BarState>(h); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      PaintBar(h, s, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      POINT p = PointOf(l);
      ClientToScreen(h, &p);
      const int i = BarItemAt(h, p);
      // TrackBar runs the whole menu before it returns, and the bar may be destroyed meanwhile.
      // Nothing after this call uses s.
      if (i >= 0) TrackBar(h, i, false);
      return 0;
    }
    case WM_MOUSEMOVE: {
      TrackHot(h, &s->hotTracked);
      POINT p = PointOf(l);
      ClientToScreen(h, &p);
      const int i = BarItemAt(h, p);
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
    default: return DefWindowProcW(h, m, w, l);
  }
}

LRESULT PopupClassProc(HWND h, UINT m, WPARAM w, LPARAM l) { return PopupProc(h, m, w, l); }

}  // namespace

int GetMenuBarHeight() { return theme::LineHeight(MenuFont()) + 12; }

BOOL SetMenu(HWND hwnd, HMENU menu) {
  if (!IsWindow(hwnd) || (menu && !menus::IsLive(menu))) return FALSE;
  // The property is set first, because the bar takes its items from it. A null menu clears the
  // property and removes the bar; the menu that was set before is not destroyed here.
  SetPropW(hwnd, u"CalderMenu", menu);
  HWND bar = GetDlgItem(hwnd, kMenuBarId);
  if (!menu) {
    if (bar) DestroyWindow(bar);
    return TRUE;
  }
  if (!bar) {
    // Wide enough for any width the window takes; the window clips it.
    bar = CreateWindowExW(0, kBarClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, 8192, GetMenuBarHeight(), hwnd,
                          reinterpret_cast<HMENU>(static_cast<intptr_t>(kMenuBarId)), nullptr, nullptr);
  }
  InvalidateRect(bar, nullptr, FALSE);
  return bar ? TRUE : FALSE;
}

HMENU GetMenu(HWND hwnd) { return static_cast<HMENU>(GetPropW(hwnd, u"CalderMenu")); }

BOOL DrawMenuBar(HWND hwnd) {
  HWND bar = GetDlgItem(hwnd, kMenuBarId);
  if (!bar) return FALSE;
  InvalidateRect(bar, nullptr, FALSE);
  return TRUE;
}

bool TranslateMenuBarKey(HWND hwnd, const MSG* msg) {
  // To be called with messages before they are dispatched; true means the bar has used the message
  // and its menu has already been shown and closed. The bar is looked up on the root window, so
  // hwnd may be a child such as the focused control.
  if (!msg || !hwnd) return false;
  HWND top = GetAncestor(hwnd, GA_ROOT);
  HWND bar = GetDlgItem(top, kMenuBarId);
  HMENU menu = GetMenu(top);
  if (!bar || !menus::IsLive(menu)) return false;
  // True from the first press of Alt until another key goes down, kept between calls. Alt, then
  // release: the release opens the first menu. Alt, then F: the second WM_SYSKEYDOWN clears it,
  // WM_SYSCHAR opens the menu by its letter, and the release of Alt does nothing more.
  static thread_local bool altAlone = false;
  if (msg->message == WM_SYSKEYDOWN) {
    if (msg->wParam == VK_MENU) {
      // Bit 30 of lParam is set when the key was down before, so the auto-repeat of a held Alt
      // clears the mark. Returning false leaves the message to normal handling.
      altAlone = !(msg->lParam & (1 << 30));
      return false;
    }
    altAlone = false;
    if (msg->wParam == VK_F10) {
      TrackBar(bar, 0, true);
      return true;
    }
    return false;
  }
  if (msg->message == WM_SYSCHAR) {
    const char16_t ch = LowerChar(static_cast<char16_t>(msg->wParam));
    for (size_t i = 0; i < menu->items.size(); ++i) {
      if (Mnemonic(menu->items[i].text) == ch) {
        TrackBar(bar, static_cast<int>(i), true);
        return true;
      }
    }
    return false;
  }
  if (msg->message == WM_SYSKEYUP && msg->wParam == VK_MENU) {
    const bool open = altAlone;
    altAlone = false;
    if (open) {
      TrackBar(bar, 0, true);
      return true;
    }
  }
  if (msg->message == WM_KEYDOWN) altAlone = false;
  return false;
}

// ================================================================ item information

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
  if (!info || !menus::IsLive(menu)) return FALSE;
  Item* it = nullptr;
  if (byPosition) {
    if (item >= menu->items.size()) return FALSE;
    it = &menu->items[item];
  } else {
    const UINT state = GetMenuState(menu, item, MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1)) return FALSE;
    // Ids are matched against items without a popup, first in this menu and then, depth first, in
    // its submenus. By position just this menu counts.
    for (size_t i = 0; i < menu->items.size() && !it; ++i) {
      if (!menu->items[i].popup && menu->items[i].id == item) it = &menu->items[i];
    }
    if (!it) {
      // In a submenu.
      for (Item& sub : menu->items) {
        if (sub.popup && GetMenuItemInfoW(sub.popup, item, FALSE, info)) return TRUE;
      }
      return FALSE;
    }
  }
  const UINT typeMask = MF_BITMAP | MF_MENUBARBREAK | MF_MENUBREAK | MF_OWNERDRAW | MFT_RADIOCHECK | MF_SEPARATOR | MF_RIGHTJUSTIFY;
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = it->flags & typeMask;
  if (info->fMask & MIIM_STATE) info->fState = it->flags & (MFS_GRAYED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
  if (info->fMask & MIIM_ID) info->wID = static_cast<UINT>(it->id);
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = it->popup;
  if (info->fMask & MIIM_CHECKMARKS) {
    info->hbmpChecked = it->checked;
    info->hbmpUnchecked = it->unchecked;
  }
  if (info->fMask & MIIM_DATA) info->dwItemData = it->data;
  if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
    // cch goes in as the buffer size and comes out as the full text length. A text of 10
    // characters with cch 5 copies 4 and a terminator, and sets cch to 10. A null dwTypeData
    // therefore asks for the length, and the caller adds one for the terminator.
    if (info->dwTypeData && info->cch > 0) {
      const size_t n = std::min<size_t>(it->text.size(), info->cch - 1);
      std::copy_n(it->text.begin(), n, info->dwTypeData);
      info->dwTypeData[n] = 0;
    }
    info->cch = static_cast<UINT>(it->text.size());
  }
  return TRUE;
}

namespace {
// Depth-first search that Set functions share. The pointer leads into the menu's item vector, so
// it stops being valid once an item is inserted or removed.
Item* Find(HMENU menu, UINT item, BOOL byPosition) {
  if (!menus::IsLive(menu)) return nullptr;
  if (byPosition) return item < menu->items.size() ? &menu->items[item] : nullptr;
  for (Item& it : menu->items) {
    if (!it.popup && it.id == item) return &it;
    if (it.popup) {
      if (Item* found = Find(it.popup, item, FALSE)) return found;
    }
  }
  return nullptr;
}

void Apply(Item* it, const MENUITEMINFOW* info) {
  // Changes only what fMask names and, within the flags, only the bits of typeMask or stateMask.
  // The type comes first because the text step below tests the new flags: an item just made a
  // separator or owner-drawn takes no text.
  const UINT typeMask = MF_BITMAP | MF_MENUBARBREAK | MF_MENUBREAK | MF_OWNERDRAW | MFT_RADIOCHECK | MF_SEPARATOR | MF_RIGHTJUSTIFY;
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) it->flags = (it->flags & ~typeMask) | (info->fType & typeMask);
  if (info->fMask & MIIM_STATE) {
    const UINT stateMask = MFS_GRAYED | MF_CHECKED | MF_HILITE | MF_DEFAULT;
    it->flags = (it->flags & ~stateMask) | (info->fState & stateMask);
  }
  if (info->fMask & MIIM_ID) it->id = info->wID;
  if (info->fMask & MIIM_SUBMENU) {
    it->popup = info->hSubMenu;
    // MF_POPUP has to agree with the popup handle, so both change together. A submenu that is
    // replaced here is not destroyed.
    it->flags = info->hSubMenu ? it->flags | MF_POPUP : it->flags & ~MF_POPUP;
  }
  if (info->fMask & MIIM_CHECKMARKS) {
    it->checked = info->hbmpChecked;
    it->unchecked = info->hbmpUnchecked;
  }
  if (info->fMask & MIIM_DATA) it->data = info->dwItemData;
  if ((info->fMask & (MIIM_STRING | MIIM_TYPE)) && !(it->flags & (MF_SEPARATOR | MF_OWNERDRAW))) {
    it->text = info->dwTypeData ? info->dwTypeData : u"";
  }
}
}  // namespace

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  Item* it = Find(menu, item, byPosition);
  if (!it || !info) return FALSE;
  Apply(it, info);
  return TRUE;
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  if (!menus::IsLive(menu) || !info) return FALSE;
  size_t at = menu->items.size();
  if (byPosition) {
    // A position past the end appends, so the largest UINT serves as "at the end".
    at = std::min<size_t>(item, menu->items.size());
  } else {
    // By command the new item goes in front of the match. Submenus are not searched, the last of
    // several equal ids wins, and an unknown id leaves at at the end.
    for (size_t i = 0; i < menu->items.size(); ++i) {
      if (!menu->items[i].popup && menu->items[i].id == item) at = i;
    }
  }
  Item it;
  Apply(&it, info);
  menu->items.insert(menu->items.begin() + static_cast<ptrdiff_t>(at), it);
  return TRUE;
}

BOOL SetMenuItemBitmaps(HMENU menu, UINT item, UINT flags, HBITMAP unchecked, HBITMAP checked) {
  // Stores the handles without copying the bitmaps. They must stay valid while the menu can be
  // shown, as PaintLevel draws straight from them.
  Item* it = Find(menu, item, (flags & MF_BYPOSITION) ? TRUE : FALSE);
  if (!it) return FALSE;
  it->unchecked = unchecked;
  it->checked = checked;
  return TRUE;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
  if (!menus::IsLive(menu)) return FALSE;
  bool found = false;
  for (size_t i = 0; i < menu->items.size(); ++i) {
    Item& it = menu->items[i];
    // first, last and check are positions or ids, depending on flags, and the range includes both
    // ends. With 10 to 12 and check 11, items 10 and 12 lose their mark and 11 gets the round one.
    // Items with a popup are left alone.
    const UINT key = (flags & MF_BYPOSITION) ? static_cast<UINT>(i) : static_cast<UINT>(it.id);
    if (it.popup || key < first || key > last) continue;
    found = true;
    if (key == check) it.flags |= MF_CHECKED | MFT_RADIOCHECK;
    else it.flags &= ~MF_CHECKED;
  }
  return found ? TRUE : FALSE;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
  if (!menus::IsLive(menu)) return FALSE;
  // Clearing first keeps it to one default item per menu. An item of -1 stops after this step,
  // which is how a caller removes the default.
  for (Item& it : menu->items) it.flags &= ~MF_DEFAULT;
  if (item == static_cast<UINT>(-1)) return TRUE;
  Item* it = byPosition ? (item < menu->items.size() ? &menu->items[item] : nullptr) : nullptr;
  if (!byPosition) {
    for (Item& i : menu->items) {
      if (!i.popup && i.id == item) it = &i;
    }
  }
  if (!it) return FALSE;
  it->flags |= MF_DEFAULT;
  return TRUE;
}

UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT) {
  if (!menus::IsLive(menu)) return static_cast<UINT>(-1);
  for (size_t i = 0; i < menu->items.size(); ++i) {
    if (menu->items[i].flags & MF_DEFAULT) return byPosition ? static_cast<UINT>(i) : static_cast<UINT>(menu->items[i].id);
  }
  return static_cast<UINT>(-1);
}

BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) {
  if (!menus::IsLive(menu)) return FALSE;
  for (size_t i = 0; i < menu->items.size(); ++i) {
    const Item& it = menu->items[i];
    // Looks in this menu alone, not in submenus. What is erased is the entry: a popup it held is
    // not destroyed here and stays with the caller.
    const bool match = (flags & MF_BYPOSITION) ? i == item : (!it.popup && it.id == item);
    if (match) {
      menu->items.erase(menu->items.begin() + static_cast<ptrdiff_t>(i));
      return TRUE;
    }
  }
  return FALSE;
}

// ================================================================ the system menu

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  if (!IsWindow(hwnd)) return nullptr;
  // The menu is made on first request and kept as a window property, so later calls return the
  // same handle with the caller's changes. With revert it is destroyed and null returned, and the
  // next plain call builds the standard items again.
  auto menu = static_cast<HMENU>(GetPropW(hwnd, u"CalderSysMenu"));
  if (revert) {
    if (menu) DestroyMenu(static_cast<HMENU>(RemovePropW(hwnd, u"CalderSysMenu")));
    return nullptr;
  }
  if (menus::IsLive(menu)) return menu;
  menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, SC_RESTORE, u"&Restore");
  AppendMenuW(menu, MF_STRING, SC_MOVE, u"&Move");
  AppendMenuW(menu, MF_STRING, SC_SIZE, u"&Size");
  AppendMenuW(menu, MF_STRING, SC_MINIMIZE, u"Mi&nimize");
  AppendMenuW(menu, MF_STRING, SC_MAXIMIZE, u"Ma&ximize");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, SC_CLOSE, u"&Close\tAlt+F4");
  SetPropW(hwnd, u"CalderSysMenu", menu);
  return menu;
}

bool IsSystemCloseEnabled(HWND hwnd) {
  auto menu = static_cast<HMENU>(GetPropW(hwnd, u"CalderSysMenu"));
  // A window whose system menu was not asked for has nothing that could disable closing. An
  // SC_CLOSE item that cannot be found counts as enabled too.
  if (!menus::IsLive(menu)) return true;
  const UINT state = GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND);
  return state == static_cast<UINT>(-1) || !(state & (MF_GRAYED | MF_DISABLED));
}

// ================================================================ accelerators and key names

struct HACCEL__ {
  std::vector<ACCEL> entries;
};

namespace {

// One row ties together virtual key, scan code and shown name. extended tells apart keys sharing a
// scan code: 0x35 is "/" without it and "Num /" with it. The names are also what
// ParseAcceleratorText accepts, so changing one changes which accelerator texts can be read.
struct KeyName {
  int vk;
  UINT scan;
  bool extended;
  const char16_t* name;
};

// Scan codes of the usual keyboard (set 1) and the names keys are shown with.
const KeyName kKeys[] = {
    {VK_ESCAPE, 0x01, false, u"Esc"},      {'1', 0x02, false, u"1"},           {'2', 0x03, false, u"2"},
    {'3', 0x04, false, u"3"},              {'4', 0x05, false, u"4"},           {'5', 0x06, false, u"5"},
    {'6', 0x07, false, u"6"},              {'7', 0x08, false, u"7"},           {'8', 0x09, false, u"8"},
    {'9', 0x0A, false, u"9"},              {'0', 0x0B, false, u"0"},           {VK_OEM_MINUS, 0x0C, false, u"-"},
    {VK_OEM_PLUS, 0x0D, false, u"="},      {VK_BACK, 0x0E, false, u"Backspace"}, {VK_TAB, 0x0F, false, u"Tab"},
    {'Q', 0x10, false, u"Q"},              {'W', 0x11, false, u"W"},           {'E', 0x12, false, u"E"},
    {'R', 0x13, false, u"R"},              {'T', 0x14, false, u"T"},           {'Y', 0x15, false, u"Y"},
    {'U', 0x16, false, u"U"},              {'I', 0x17, false, u"I"},           {'O', 0x18, false, u"O"},
    {'P', 0x19, false, u"P"},              {VK_OEM_4, 0x1A, false, u"["},      {VK_OEM_6, 0x1B, false, u"]"},
    {VK_RETURN, 0x1C, false, u"Enter"},    {VK_CONTROL, 0x1D, false, u"Ctrl"}, {'A', 0x1E, false, u"A"},
    {'S', 0x1F, false, u"S"},              {'D', 0x20, false, u"D"},           {'F', 0x21, false, u"F"},
    {'G', 0x22, false, u"G"},              {'H', 0x23, false, u"H"},           {'J', 0x24, false, u"J"},
    {'K', 0x25, false, u"K"},              {'L', 0x26, false, u"L"},           {VK_OEM_1, 0x27, false, u";"},
    {VK_OEM_7, 0x28, false, u"'"},         {VK_OEM_3, 0x29, false, u"`"},      {VK_SHIFT, 0x2A, false, u"Shift"},
    {VK_OEM_5, 0x2B, false, u"\\"},        {'Z', 0x2C, false, u"Z"},           {'X', 0x2D, false, u"X"},
    {'C', 0x2E, false, u"C"},              {'V', 0x2F, false, u"V"},           {'B', 0x30, false, u"B"},
    {'N', 0x31, false, u"N"},              {'M', 0x32, false, u"M"},           {VK_OEM_COMMA, 0x33, false, u","},
    {VK_OEM_PERIOD, 0x34, false, u"."},    {VK_OEM_2, 0x35, false, u"/"},      {VK_MULTIPLY, 0x37, false, u"Num *"},
    {VK_MENU, 0x38, false, u"Alt"},        {VK_SPACE, 0x39, false, u"Space"},  {VK_CAPITAL, 0x3A, false, u"Caps Lock"},
    {VK_F1, 0x3B, false, u"F1"},           {VK_F2, 0x3C, false, u"F2"},        {VK_F3, 0x3D, false, u"F3"},
    {VK_F4, 0x3E, false, u"F4"},           {VK_F5, 0x3F, false, u"F5"},        {VK_F6, 0x40, false, u"F6"},
    {VK_F7, 0x41, false, u"F7"},           {VK_F8, 0x42, false, u"F8"},        {VK_F9, 0x43, false, u"F9"},
    {VK_F10, 0x44, false, u"F10"},         {VK_NUMLOCK, 0x45, true, u"Num Lock"}, {VK_SCROLL, 0x46, false, u"Scroll Lock"},
    {VK_SUBTRACT, 0x4A, false, u"Num -"},  {VK_ADD, 0x4E, false, u"Num +"},    {VK_F11, 0x57, false, u"F11"},
    {VK_F12, 0x58, false, u"F12"},         {VK_DIVIDE, 0x35, true, u"Num /"},  {VK_HOME, 0x47, true, u"Home"},
    {VK_UP, 0x48, true, u"Up"},            {VK_PRIOR, 0x49, true, u"Page Up"}, {VK_LEFT, 0x4B, true, u"Left"},
    {VK_RIGHT, 0x4D, true, u"Right"},      {VK_END, 0x4F, true, u"End"},       {VK_DOWN, 0x50, true, u"Down"},
    {VK_NEXT, 0x51, true, u"Page Down"},   {VK_INSERT, 0x52, true, u"Insert"}, {VK_DELETE, 0x53, true, u"Delete"},
    {VK_APPS, 0x5D, true, u"Application"},
};

const KeyName* ByVk(int vk) {
  for (const KeyName& k : kKeys) {
    if (k.vk == vk) return &k;
  }
  return nullptr;
}

}  // namespace

UINT MapVirtualKeyW(UINT code, UINT mapType) {
  switch (mapType) {
    case MAPVK_VK_TO_VSC: {
      const KeyName* k = ByVk(static_cast<int>(code));
      return k ? k->scan : 0;
    }
    case MAPVK_VSC_TO_VK:
      for (const KeyName& k : kKeys) {
        // Extended keys are left out because the bare scan code cannot name them: 0x35 gives
        // VK_OEM_2 rather than VK_DIVIDE, and 0x48 gives 0.
        if (k.scan == code && !k.extended) return static_cast<UINT>(k.vk);
      }
      return 0;
    case MAPVK_VK_TO_CHAR:
      if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return code;
      return 0;
    default: return 0;
  }
}

int GetKeyNameTextW(LONG lParam, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // lParam has the layout of a key message: scan code in bits 16 to 23, extended flag in bit 24.
  // 0x01480000 is scan code 0x48 with the flag set, "Up".
  const UINT scan = (static_cast<UINT>(lParam) >> 16) & 0xFF;
  const bool extended = ((static_cast<UINT>(lParam) >> 24) & 1) != 0;
  const char16_t* name = nullptr;
  for (const KeyName& k : kKeys) {
    if (k.scan == scan && k.extended == extended) name = k.name;
  }
  if (!name) {
    // Second try without the extended flag. It names a right Ctrl (0x1D, extended) "Ctrl" and a
    // keypad 8 (0x48, not extended) "Up".
    for (const KeyName& k : kKeys) {
      if (k.scan == scan) name = k.name;
    }
  }
  if (!name) {
    buffer[0] = 0;
    return 0;
  }
  const std::u16string s(name);
  // One place is kept for the terminator, so a buffer of 4 receives "Bac" for Backspace and the
  // result is 3.
  const int n = std::min(static_cast<int>(s.size()), size - 1);
  std::copy_n(s.begin(), n, buffer);
  buffer[n] = 0;
  return n;
}

std::u16string AcceleratorText(const ACCEL& a) {
  std::u16string out;
  // The order Ctrl, Shift, Alt is fixed whatever the bits, so equal accelerators give equal text:
  // FCONTROL, FSHIFT and FVIRTKEY with 'S' read "Ctrl+Shift+S". A key that is not in the table is
  // added as the character with its code.
  if (a.fVirt & FCONTROL) out += u"Ctrl+";
  if (a.fVirt & FSHIFT) out += u"Shift+";
  if (a.fVirt & FALT) out += u"Alt+";
  if (a.fVirt & FVIRTKEY) {
    const KeyName* k = ByVk(a.key);
    if (k) {
      out += k->name;
    } else {
      out += static_cast<char16_t>(a.key);
    }
  } else {
    out += static_cast<char16_t>(a.key);
  }
  return out;
}

HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count) {
  if (!entries || count <= 0) return nullptr;
  auto* t = new HACCEL__;
  // The table holds its own copy, so the caller may free entries at once. It lasts until
  // DestroyAcceleratorTable.
  t->entries.assign(entries, entries + count);
  return t;
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  if (!table) return FALSE;
  delete table;
  return TRUE;
}

int CopyAcceleratorTableW(HACCEL table, ACCEL* out, int count) {
  if (!table) return 0;
  // Without a buffer the result is the number of entries, which lets a caller ask for the size
  // first and copy with a second call.
  if (!out || count <= 0) return static_cast<int>(table->entries.size());
  const int n = std::min(count, static_cast<int>(table->entries.size()));
  std::copy_n(table->entries.begin(), n, out);
  return n;
}

bool ParseAcceleratorText(const std::string& text, std::vector<ACCEL>* out, std::string* error) {
  // Reads one accelerator per line, a key and then a command number, as in "Ctrl+S 100". Blank
  // lines and lines starting with # are skipped. Results gather here and reach *out after the last
  // line, so a failure leaves the caller's vector as it was.
  std::vector<ACCEL> result;
  size_t pos = 0;
  int line = 0;
  auto fail = [&](const std::string& what) {
    if (error) *error = "line " + std::to_string(line) + ": " + what;
    return false;
  };
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(pos, end - pos);
    pos = end + 1;
    ++line;
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.pop_back();
    size_t start = l.find_first_not_of(" \t");
    if (start == std::string::npos || l[start] == '#') {
      if (end == text.size()) break;
      continue;
    }
    l = l.substr(start);
    // The last blank separates key from command, since key names may contain blanks themselves:
    // "Ctrl+Page Up 200" splits into "Ctrl+Page Up" and "200".
    const size_t space = l.find_last_of(" \t");
    if (space == std::string::npos) return fail("no command");
    std::string key = l.substr(0, space);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    const std::string command = l.substr(space + 1);
    char* stop = nullptr;
    // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is 8. The
    // command must fill the whole word and lie in 1 to 0xFFFF, because it is stored as a WORD.
    const long cmd = std::strtol(command.c_str(), &stop, 0);
    if (!stop || *stop || cmd <= 0 || cmd > 0xFFFF) return fail("bad command " + command);
    ACCEL a;
    a.cmd = static_cast<WORD>(cmd);
    // A quoted character such as 'a' makes a character accelerator without FVIRTKEY.
    // TranslateAcceleratorW compares those with WM_CHAR, so case matters.
    if (key.size() == 3 && key[0] == '\'' && key[2] == '\'') {
      a.key = static_cast<unsigned char>(key[1]);
    } else {
      a.fVirt = FVIRTKEY;
      size_t at = 0;
      for (;;) {
        const size_t plus = key.find('+', at);
        // A plus at the very end belongs to the key name. In "Ctrl+Num +" the first plus ends the
        // modifier, and the last one stops the loop and leaves "Num +", which is VK_ADD.
        if (plus == std::string::npos || plus + 1 >= key.size()) break;
        const std::string mod = key.substr(at, plus - at);
        if (mod == "Ctrl") a.fVirt |= FCONTROL;
        else if (mod == "Shift") a.fVirt |= FSHIFT;
        else if (mod == "Alt") a.fVirt |= FALT;
        else return fail("unknown modifier " + mod);
        at = plus + 1;
      }
      const std::u16string name = Utf8ToWide(key.substr(at));
      int vk = 0;
      for (const KeyName& k : kKeys) {
        if (name == k.name) vk = k.vk;
      }
      if (name == u"Del") vk = VK_DELETE;
      if (name == u"Ins") vk = VK_INSERT;
      if (name == u"PgUp") vk = VK_PRIOR;
      if (name == u"PgDn") vk = VK_NEXT;
      if (!vk) return fail("unknown key " + key.substr(at));
      a.key = static_cast<WORD>(vk);
    }
    result.push_back(a);
    if (end == text.size()) break;
  }
  *out = std::move(result);
  return true;
}

HACCEL LoadAcceleratorsW(HINSTANCE module, LPCWSTR name) {
  HRSRC r = FindResourceW(module, name, u"ACCEL");
  if (!r) return nullptr;
  const void* data = LockResource(LoadResource(module, r));
  const DWORD size = SizeofResource(module, r);
  std::vector<ACCEL> entries;
  // The resource is plain text without a terminator, so its length comes from SizeofResource. A
  // text with an error gives null, and so does one without entries, through
  // CreateAcceleratorTableW.
  if (!data || !ParseAcceleratorText(std::string(static_cast<const char*>(data), size), &entries, nullptr)) return nullptr;
  return CreateAcceleratorTableW(entries.data(), static_cast<int>(entries.size()));
}

int TranslateAcceleratorW(HWND hwnd, HACCEL table, const MSG* msg) {
  if (!table || !msg || !hwnd) return 0;
  const bool key = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
  const bool chr = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
  if (!key && !chr) return 0;
  BYTE mods = 0;
  if (GetKeyState(VK_CONTROL) < 0) mods |= FCONTROL;
  if (GetKeyState(VK_SHIFT) < 0) mods |= FSHIFT;
  if (GetKeyState(VK_MENU) < 0) mods |= FALT;
  for (const ACCEL& a : table->entries) {
    bool match = false;
    if (key && (a.fVirt & FVIRTKEY)) {
      // The modifiers must match exactly: with Ctrl+S in the table, Ctrl+Shift+S does not fire it.
      // The first matching entry wins.
      match = a.key == msg->wParam && (a.fVirt & (FCONTROL | FSHIFT | FALT)) == mods;
    } else if (chr && !(a.fVirt & FVIRTKEY)) {
      // Character entries ignore Ctrl and Shift, which already shaped the character. Alt shows in
      // the message: an entry with FALT needs WM_SYSCHAR, one without it WM_CHAR.
      match = a.key == msg->wParam && ((a.fVirt & FALT) != 0) == (msg->message == WM_SYSCHAR);
    }
    if (!match) continue;
    // A command whose menu item is greyed is not sent.
    if (HMENU menu = GetMenu(GetAncestor(hwnd, GA_ROOT))) {
      const UINT state = GetMenuState(menu, a.cmd, MF_BYCOMMAND);
      // Still returns 1, so the caller treats the key as used and it does not end up as input in a
      // control. A command that is not in the menu is sent as usual.
      if (state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED))) return 1;
    }
    // The 1 in the high word marks the command as coming from an accelerator; Track and TrackBar
    // post 0 there for a menu choice.
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
    return 1;
  }
  return 0;
}

// Has to run before the first popup or bar is created, since OpenLevel and SetMenu create their
// windows by these class names.
void RegisterMenuClasses() {
  RegisterControlClass(kPopupClass, PopupClassProc, CS_SAVEBITS);
  RegisterControlClass(kBarClass, BarProc);
}
