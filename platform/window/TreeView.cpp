// The tree view: a hierarchy of items shown as indented rows with buttons and lines.
#include "platform/window/TreeView.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/window/WindowHelpers.h"
#include "platform/window/detail/ControlsInternal.h"
#include "platform/window/detail/ItemViews.h"
#include "platform/window/detail/ScrollBars.h"

// A node of the tree, and also what an HTREEITEM handle points to. Siblings form a doubly linked
// list whose ends the parent holds in first and last. Top-level items have TvState::root as their
// parent, not null.
struct TREEITEM {
  TREEITEM* parent = nullptr;
  TREEITEM* first = nullptr;
  TREEITEM* last = nullptr;
  TREEITEM* next = nullptr;
  TREEITEM* prev = nullptr;
  std::u16string text;
  // The label is asked from the parent window whenever it is needed, and text stays empty.
  bool callback = false;
  int image = 0;
  int selectedImage = 0;
  int children = 0;  // as set with TVIF_CHILDREN: 0, 1 or I_CHILDRENCALLBACK
  bool childrenSet = false;
  LPARAM data = 0;
  // TVIS_ bits, with the state image's index from bit 12 up; index 2 is a ticked check box.
  UINT state = 0;
  // A negative width means it must be measured again. Changes of text, state or font and an
  // accepted label edit reset it; a callback label that changes by itself does not.
  int width = -1;  // the label's text width, measured once
};

using namespace controls;

namespace {

// The least room, in characters, that the parent gets for rewriting an edited label.
constexpr size_t kLabelBufferLength = 1023;

constexpr int kBox = 13;
constexpr DWORD kTypeAheadMs = 1000;
constexpr UINT_PTR kEditTimer = 1;
constexpr UINT_PTR kTipTimer = 2;
// The wait leaves time for a second click, which cancels the edit and counts as a double click.
constexpr UINT kEditDelayMs = 450;
constexpr UINT kTipDelayMs = 500;
constexpr COLORREF kLine = RGB(72, 77, 88);

// The state of one tree window, attached at WM_NCCREATE and detached at WM_NCDESTROY. Sending a
// notification can run parent code that changes the tree, so item pointers held across one are
// checked against live before further use.
struct TvState {
  // A hidden node that holds the top-level items. It is not in live, so code that accepts it as a
  // parent has to test for it separately.
  TREEITEM root;
  // The items that exist, which this set owns. A handle from a message is looked up here before it
  // is dereferenced.
  std::unordered_set<TREEITEM*> live;
  // The selected item or null. Its TVIS_SELECTED bit has to agree, so selection changes go through
  // Select.
  TREEITEM* caret = nullptr;
  TREEITEM* drop = nullptr;
  int top = 0;  // first row shown
  int scrollX = 0;
  bool vShown = false;  // the scroll bars, as the last layout placed them
  bool hShown = false;
  InnerScrollBar hbar;
  int indent = 19;
  int itemHeight = 0;  // 0: from the font and images
  HIMAGELIST normal = nullptr;
  HIMAGELIST stateImages = nullptr;
  // Usable only after BuildRows: while rowsDirty is set, it can still hold pointers to deleted
  // items. The levels run parallel to it, index for index.
  std::vector<TREEITEM*> rows;  // the items shown when scrolled through, in order
  std::vector<int> levels;
  // To be set by whatever links, unlinks, expands or collapses items. The next BuildRows then
  // rebuilds both lists.
  bool rowsDirty = true;
  InnerScrollBar vbar;
  bool focused = false;
  HWND edit = nullptr;
  TREEITEM* editItem = nullptr;
  // The left button went down on an item and the window took the capture. It ends as a click, a
  // drag or a lost capture.
  bool pressing = false;
  bool rpressing = false;
  TREEITEM* pressItem = nullptr;
  POINT pressPoint;
  // Set by a press on the label of an item that was already selected; the release then starts the
  // edit timer.
  bool armEdit = false;
  ItemTip tip;
  // The item under the pointer, whose tip may still be waiting for the timer. The tip on screen
  // belongs to tipItem.
  TREEITEM* hoverItem = nullptr;
  TREEITEM* tipItem = nullptr;
  bool hotTracked = false;
  std::u16string typed;
  DWORD typedAt = 0;
  // CLR_DEFAULT stands for the theme's colour, here and in text.
  COLORREF bk = CLR_DEFAULT;
  COLORREF text = CLR_DEFAULT;
  FontSlot font;
  HFONT bold = nullptr;
  // The font that bold was derived from, which shows when bold is out of date.
  HFONT boldFor = nullptr;
};

// Compares the pointer without reading through it, so a handle to a deleted item can be tested.
bool Live(TvState* s, HTREEITEM item) { return item && s->live.count(item) != 0; }
// A parent handle: TVI_ROOT or null is the root; otherwise an item of this tree, else null.
TREEITEM* ParentOf(TvState* s, HTREEITEM item) {
  if (!item || item == TVI_ROOT) return &s->root;
  return Live(s, item) ? item : nullptr;
}
COLORREF Background(TvState* s) { return s->bk == CLR_DEFAULT ? theme::kField : s->bk; }
COLORREF TextColour(TvState* s) { return s->text == CLR_DEFAULT ? theme::kText : s->text; }
void Invalidate(HWND h) { InvalidateRect(h, nullptr, FALSE); }
LRESULT Notify(HWND h, NMHDR* header, UINT code) { return SendNotify(h, header, code); }

// The bold font is made on first use and kept until the base font's handle changes. If it cannot
// be created, the base font serves and the next call tries again. WM_NCDESTROY deletes it.
HFONT BoldFont(TvState* s) {
  HFONT base = s->font.Get();
  if (s->bold && s->boldFor == base) return s->bold;
  if (s->bold) DeleteObject(s->bold);
  LOGFONTW lf;
  GetObjectW(base, sizeof(lf), &lf);
  lf.lfWeight = FW_BOLD;
  s->bold = CreateFontIndirectW(&lf);
  s->boldFor = base;
  return s->bold ? s->bold : base;
}

// For a callback label the parent may fill the buffer or point pszText at a string of its own, so
// the result is read through pszText. The buffer starts zeroed, so no answer gives an empty label.
std::u16string ItemText(HWND h, TREEITEM* it) {
  if (!it->callback) return it->text;
  WCHAR buffer[512] = {};
  NMTVDISPINFOW di;
  di.item.mask = TVIF_TEXT;
  di.item.hItem = it;
  di.item.pszText = buffer;
  di.item.cchTextMax = 512;
  di.item.lParam = it->data;
  Notify(h, &di.hdr, TVN_GETDISPINFOW);
  // LPSTR_TEXTCALLBACKW is a marker value and not a string, so it must not be read as text.
  if (!di.item.pszText || di.item.pszText == LPSTR_TEXTCALLBACKW) return {};
  return std::u16string(di.item.pszText);
}

// Whether the item shows a button: it has children, or says it has (asking the parent for a
// callback count).
bool HasChildren(HWND h, TREEITEM* it) {
  // Real children settle the question without asking the parent, whatever count was set.
  if (it->first) return true;
  if (!it->childrenSet) return false;
  if (it->children != I_CHILDRENCALLBACK) return it->children > 0;
  NMTVDISPINFOW di;
  di.item.mask = TVIF_CHILDREN;
  di.item.hItem = it;
  di.item.lParam = it->data;
  Notify(h, &di.hdr, TVN_GETDISPINFOW);
  return di.item.cChildren > 0;
}

TVITEMW Info(TREEITEM* it) {
  TVITEMW t;
  // Null stands for no item, as in a selection change that starts from nothing.
  if (!it) return t;
  t.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
  t.hItem = it;
  t.state = it->state;
  t.stateMask = 0xFFFF;
  t.lParam = it->data;
  return t;
}

// ---------------------------------------------------------------- rows and geometry

void BuildRows(TvState* s) {
  if (!s->rowsDirty) return;
  s->rows.clear();
  s->levels.clear();
  // Walks the tree depth first with its own stack. Children are pushed last to first so that the
  // first one is popped next. With A expanded over A1 and A2, followed by B, the rows come out as
  // A, A1, A2, B with levels 0, 1, 1, 0.
  std::vector<std::pair<TREEITEM*, int>> stack;
  for (TREEITEM* c = s->root.last; c; c = c->prev) stack.emplace_back(c, 0);
  while (!stack.empty()) {
    auto [it, level] = stack.back();
    stack.pop_back();
    s->rows.push_back(it);
    s->levels.push_back(level);
    if (it->state & TVIS_EXPANDED) {
      for (TREEITEM* c = it->last; c; c = c->prev) stack.emplace_back(c, level + 1);
    }
  }
  s->rowsDirty = false;
}

// Returns -1 for an item that has no row because one of its ancestors is collapsed.
int RowOf(TvState* s, TREEITEM* it) {
  BuildRows(s);
  const auto at = std::find(s->rows.begin(), s->rows.end(), it);
  return at == s->rows.end() ? -1 : static_cast<int>(at - s->rows.begin());
}

// A height set by message wins. Otherwise the row fits the font and the icon: a line height of 15
// with 16-pixel icons gives the largest of 21, 19 and 18.
int RowHeight(TvState* s) {
  if (s->itemHeight > 0) return s->itemHeight;
  int cy = 0;
  if (s->normal) ImageList_GetIconSize(s->normal, nullptr, &cy);
  return std::max({theme::LineHeight(s->font.Get()) + 6, cy + 3, 18});
}

// Leaves out the one-pixel frame that Paint draws inside the client area.
RECT Inner(HWND h) {
  RECT r = Client(h);
  if ((Style(h) & WS_BORDER) || (ExStyle(h) & WS_EX_CLIENTEDGE)) InflateRect(&r, -1, -1);
  return r;
}

RECT ViewRect(HWND, TvState* s);
// Counts whole rows, so a view of 100 with rows of 21 holds 4. The minimum of 1 keeps paging and
// the scroll limits working in a tiny window.
int PerPage(HWND h, TvState* s) { return std::max(1, static_cast<int>(RectHeight(ViewRect(h, s))) / RowHeight(s)); }
bool HScrolls(HWND h) { return !(Style(h) & (TVS_NOSCROLL | TVS_NOHSCROLL)); }

// Relies on the bars as the last Layout decided them, so run Layout first when sizes, styles or
// rows may have changed.
RECT ViewRect(HWND h, TvState* s) {
  RECT r = Inner(h);
  if (s->vShown) r.right -= kScrollBarWidth;
  if (s->hShown) r.bottom -= kScrollBarWidth;
  return r;
}

bool RootLines(HWND h) { return (Style(h) & TVS_LINESATROOT) != 0; }

// Where an item's content (after its button column) starts at a level, from the view's left edge
// before scrolling.
int LevelOffset(HWND h, TvState* s, int level) { return 4 + (level + (RootLines(h) ? 1 : 0)) * s->indent; }
// In client coordinates, so it moves with scrolling. With an indent of 19 and lines at the root,
// level 2 starts 4 + 3 * 19 = 61 from the inner edge, less scrollX.
int ContentLeft(HWND h, TvState* s, int level) { return Inner(h).left - s->scrollX + LevelOffset(h, s, level); }

HFONT ItemFont(TvState* s, TREEITEM* it) { return (it->state & TVIS_BOLD) ? BoldFont(s) : s->font.Get(); }

// The dc may be null when the width is not yet known, because TextSize then makes its own.
// Measuring may ask the parent for the label.
int TextWidth(HWND h, TvState* s, TREEITEM* it, HDC dc) {
  if (it->width < 0) it->width = static_cast<int>(theme::TextSize(dc, ItemFont(s, it), ItemText(h, it)).cx);
  return it->width;
}

// The width of everything shown when scrolled through: the widest row's label end.
int ContentWidth(HWND h, TvState* s) {
  // These widths must match the columns that ItemParts lays out before the label.
  int lead = 0;
  if (Style(h) & TVS_CHECKBOXES) lead += kBox + 4;
  if (s->normal) {
    int cx = 0;
    ImageList_GetIconSize(s->normal, &cx, nullptr);
    lead += cx + 3;
  }
  HDC dc = nullptr;
  int widest = 0;
  for (size_t r = 0; r < s->rows.size(); ++r) {
    TREEITEM* it = s->rows[r];
    // The DC is made for the first row without a known width, so a pass over measured rows creates
    // none.
    if (it->width < 0 && !dc) dc = CreateCompatibleDC(nullptr);
    // ItemParts ends the label 8 past its text; 12 leaves a little space beyond that.
    widest = std::max(widest, LevelOffset(h, s, s->levels[r]) + lead + TextWidth(h, s, it, dc) + 12);
  }
  if (dc) DeleteDC(dc);
  return widest;
}

// Decides which scroll bars show, keeps the scroll positions inside and places the bars.
void Layout(HWND h, TvState* s) {
  BuildRows(s);
  const int n = static_cast<int>(s->rows.size());
  const RECT in = Inner(h);
  const int rh = RowHeight(s);
  // Measuring visits all rows, so it is skipped when the style rules out sideways scrolling.
  const int contentW = HScrolls(h) ? ContentWidth(h, s) : 0;
  bool v = false;
  bool hb = false;
  // One bar can make the other necessary by taking its space. Five rows of 20 fit a height of 100,
  // but a bottom bar leaves room for four, so the side bar appears as well. Flags only turn on
  // within the loop, so two passes can add the two bars and the third confirms them.
  for (int pass = 0; pass < 3; ++pass) {
    const int vh = static_cast<int>(RectHeight(in)) - (hb ? kScrollBarWidth : 0);
    const int vw = static_cast<int>(RectWidth(in)) - (v ? kScrollBarWidth : 0);
    const bool needV = !(Style(h) & TVS_NOSCROLL) && n > std::max(1, vh / rh);
    const bool needH = HScrolls(h) && contentW > vw;
    if (needV == v && needH == hb) break;
    v = v || needV;
    hb = hb || needH;
  }
  s->vShown = v;
  s->hShown = hb;
  // Must come after vShown and hShown are stored, because ViewRect and PerPage read them.
  const RECT view = ViewRect(h, s);
  // Callers may set top out of range and leave the correction to this line: 50 rows at 10 a page
  // allow 0 to 40.
  s->top = std::clamp(s->top, 0, std::max(0, n - PerPage(h, s)));
  s->scrollX = hb ? std::clamp(s->scrollX, 0, std::max(0, contentW - static_cast<int>(RectWidth(view)))) : 0;
  s->vbar.vertical = true;
  // Ends at the view's bottom and not the inner one, which leaves the corner free when both bars
  // show.
  s->vbar.rect = RECT{in.right - kScrollBarWidth, in.top, in.right, view.bottom};
  // Positions are rows here and pixels in the horizontal model. The thumb is placed from this
  // copy, so a new top shows on the bar after the next Layout.
  s->vbar.model = ScrollModel{0, std::max(0, n - 1), PerPage(h, s), s->top};
  s->hbar.vertical = false;
  s->hbar.rect = RECT{in.left, in.bottom - kScrollBarWidth, view.right, in.bottom};
  s->hbar.model = ScrollModel{0, std::max(0, contentW - 1), std::max(1, static_cast<int>(RectWidth(view))), s->scrollX};
}

// Where the pieces of one row lie, in client coordinates. Painting, hit testing, tips and label
// editing share it, so what is drawn and what can be clicked agree.
struct Parts {
  RECT row;
  RECT button;  // empty without a button
  RECT check;
  RECT icon;
  RECT label;
};

// The row must be a valid index into up-to-date rows, but it need not be on screen. With top at 5
// and rows of 21, row 7 starts 42 below the view's top. Finding out about a button or a label may
// send notifications to the parent.
Parts ItemParts(HWND h, TvState* s, int row, HDC measure = nullptr) {
  Parts p;
  const RECT view = ViewRect(h, s);
  const int rh = RowHeight(s);
  const int y = view.top + (row - s->top) * rh;
  p.row = RECT{view.left, y, view.right, y + rh};
  TREEITEM* it = s->rows[static_cast<size_t>(row)];
  const int level = s->levels[static_cast<size_t>(row)];
  int x = ContentLeft(h, s, level);
  const int cy = y + rh / 2;
  // Without lines at the root, level 0 has no column in which a button could stand.
  if ((Style(h) & TVS_HASBUTTONS) && (level > 0 || RootLines(h)) && HasChildren(h, it)) {
    // The button is centred half an indent before the content, on the column where PaintLines
    // draws the vertical line.
    const int bx = x - s->indent / 2;
    p.button = RECT{bx - 6, cy - 6, bx + 6, cy + 6};
  }
  if (Style(h) & TVS_CHECKBOXES) {
    p.check = RECT{x, cy - kBox / 2, x + kBox, cy - kBox / 2 + kBox};
    x += kBox + 4;
  }
  if (s->normal) {
    int cx = 0;
    int icy = 0;
    ImageList_GetIconSize(s->normal, &cx, &icy);
    p.icon = RECT{x, cy - icy / 2, x + cx, cy - icy / 2 + icy};
    x += cx + 3;
  } else {
    // A zero-width icon cannot be hit, yet its left edge still marks where the content starts.
    p.icon = RECT{x, y, x, y + rh};
  }
  const int tw = TextWidth(h, s, it, measure);
  // With sideways scrolling the label gets its full width. Without it the label stops just inside
  // the view, at least 8 wide, and the text is drawn with an ellipsis.
  const int right = HScrolls(h) ? x + tw + 8 : std::min<int>(x + tw + 8, std::max<int>(x + 8, view.right - 1));
  p.label = RECT{x, y + 1, right, y + rh - 1};
  return p;
}

// Gives the item on the row under the point, even when the point is in the indent or right of the
// label. Callers must look at flags to learn whether the item itself was hit.
TREEITEM* HitTest(HWND h, TvState* s, POINT p, UINT* flags) {
  Layout(h, s);
  const RECT view = ViewRect(h, s);
  *flags = 0;
  if (p.y < view.top) *flags |= TVHT_ABOVE;
  if (p.y >= view.bottom) *flags |= TVHT_BELOW;
  if (p.x < view.left) *flags |= TVHT_TOLEFT;
  if (p.x >= view.right) *flags |= TVHT_TORIGHT;
  // Outside the view the flags can combine, such as above and to the left, and there is no item.
  if (*flags) return nullptr;
  // A point 50 below the view's top, with rows of 21 and top at 5, falls on row 5 + 2 = 7.
  const int row = s->top + static_cast<int>(p.y - view.top) / RowHeight(s);
  if (row < 0 || row >= static_cast<int>(s->rows.size())) {
    *flags = TVHT_NOWHERE;
    return nullptr;
  }
  const Parts parts = ItemParts(h, s, row);
  // The first match wins, from the button rightwards. The button counts over the row's full height
  // and two pixels more on either side, which makes it easier to hit.
  if (!IsRectEmpty(&parts.button) && p.x >= parts.button.left - 2 && p.x < parts.button.right + 2) *flags = TVHT_ONITEMBUTTON;
  else if ((Style(h) & TVS_CHECKBOXES) && PtInRect(&parts.check, p)) *flags = TVHT_ONITEMSTATEICON;
  else if (p.x >= parts.icon.left && p.x < parts.icon.right) *flags = TVHT_ONITEMICON;
  else if (p.x >= parts.label.left && p.x < parts.label.right) *flags = TVHT_ONITEMLABEL;
  else if (p.x < parts.check.left || p.x < parts.icon.left) *flags = TVHT_ONITEMINDENT;
  else *flags = TVHT_ONITEMRIGHT;
  return s->rows[static_cast<size_t>(row)];
}

// ---------------------------------------------------------------- structure

void Unlink(TREEITEM* it) {
  // Where a neighbour is missing, the parent's first or last is moved instead, so both ends of the
  // list stay right. The item keeps its parent pointer; the sibling links are cleared.
  TREEITEM* p = it->parent;
  if (it->prev) it->prev->next = it->next;
  else p->first = it->next;
  if (it->next) it->next->prev = it->prev;
  else p->last = it->prev;
  it->next = it->prev = nullptr;
}

// A null after puts the item first. Otherwise after must already be a child of parent. The item
// must not be in a list at this point, since its old neighbours are not updated.
void LinkAfter(TREEITEM* parent, TREEITEM* after, TREEITEM* it) {
  it->parent = parent;
  if (!after) {  // first
    it->prev = nullptr;
    it->next = parent->first;
    if (parent->first) parent->first->prev = it;
    else parent->last = it;
    parent->first = it;
    return;
  }
  it->prev = after;
  it->next = after->next;
  if (after->next) after->next->prev = it;
  else parent->last = it;
  after->next = it;
}

// An item is not its own ancestor, and a null item has none.
bool IsAncestor(TREEITEM* ancestor, TREEITEM* it) {
  for (TREEITEM* p = it ? it->parent : nullptr; p; p = p->parent) {
    if (p == ancestor) return true;
  }
  return false;
}

bool Select(HWND h, TvState* s, TREEITEM* it, UINT action);
void EnsureVisible(HWND h, TvState* s, TREEITEM* it);

void EndEdit(HWND h, TvState* s, bool keep);

// Deletes an item and its children (TVN_DELETEITEMW for each, children first).
void DeleteTree(HWND h, TvState* s, TREEITEM* it) {
  while (it->first) DeleteTree(h, s, it->first);
  // An open edit is cancelled while the item still exists, so its end can be reported with the
  // item.
  if (s->editItem == it) EndEdit(h, s, false);
  NMTREEVIEWW nm;
  nm.itemOld = Info(it);
  Notify(h, &nm.hdr, TVN_DELETEITEMW);
  // The parent may have deleted the item itself while handling the notification, and then there is
  // nothing left to do.
  if (!Live(s, it)) return;
  Unlink(it);
  s->live.erase(it);
  // Pointers to the item are cleared before it is freed. A new field in TvState that refers to an
  // item needs the same treatment here.
  if (s->caret == it) s->caret = nullptr;
  if (s->drop == it) s->drop = nullptr;
  if (s->pressItem == it) s->pressItem = nullptr;
  if (s->hoverItem == it) s->hoverItem = nullptr;
  if (s->tipItem == it) {
    s->tipItem = nullptr;
    s->tip.Hide(h);
  }
  delete it;
  s->rowsDirty = true;
}

// Null and TVI_ROOT both mean the whole tree. For a single item, a selection within the deleted
// part moves to an item that stays.
bool DeleteItem(HWND h, TvState* s, HTREEITEM handle) {
  if (!handle || handle == TVI_ROOT) {
    while (s->root.first) DeleteTree(h, s, s->root.first);
    s->caret = nullptr;
    s->top = 0;
    Invalidate(h);
    return true;
  }
  if (!Live(s, handle)) return false;
  TREEITEM* it = handle;
  // Worked out before deletion, while the parent links that IsAncestor follows still exist.
  const bool caretGoes = s->caret == it || IsAncestor(it, s->caret);
  // The next sibling is preferred, then the previous one, then the parent. The hidden root is
  // never chosen.
  TREEITEM* heir = it->next ? it->next : it->prev ? it->prev : it->parent != &s->root ? it->parent : nullptr;
  // With the caret cleared first, the selection change that follows reports no old item.
  if (caretGoes) s->caret = nullptr;
  DeleteTree(h, s, it);
  // The heir may have been deleted by the parent during the notifications, so it is checked again.
  if (caretGoes && heir && Live(s, heir)) Select(h, s, heir, TVC_UNKNOWN);
  Invalidate(h);
  return true;
}

void ApplyItem(TREEITEM* it, const TVITEMW& in) {
  // State counts as well as text, because TVIS_BOLD changes the font and so the label's width.
  if (in.mask & (TVIF_TEXT | TVIF_STATE)) it->width = -1;
  if (in.mask & TVIF_TEXT) {
    // The marker is compared as a pointer before the text is read. A null pointer gives an empty
    // label.
    it->callback = in.pszText == LPSTR_TEXTCALLBACKW;
    it->text = it->callback || !in.pszText ? u"" : in.pszText;
  }
  if (in.mask & TVIF_IMAGE) it->image = in.iImage;
  if (in.mask & TVIF_SELECTEDIMAGE) it->selectedImage = in.iSelectedImage;
  if (in.mask & TVIF_PARAM) it->data = in.lParam;
  if (in.mask & TVIF_CHILDREN) {
    it->children = in.cChildren;
    it->childrenSet = true;
  }
  if (in.mask & TVIF_STATE) {
    const UINT mask = in.stateMask & ~TVIS_SELECTED;  // the caret moves by selection only
    // Bits outside the mask keep their value: state 0x50 with mask 0x10 and new bits 0 becomes
    // 0x40.
    it->state = (it->state & ~mask) | (in.state & mask);
  }
}

// Returns null when there is no input or the parent handle is unknown. The new item becomes a
// valid handle once it is in live, after it has been linked.
HTREEITEM Insert(HWND h, TvState* s, const TVINSERTSTRUCTW* in) {
  if (!in) return nullptr;
  TREEITEM* parent = ParentOf(s, in->hParent);
  if (!parent) return nullptr;
  auto* it = new TREEITEM;
  ApplyItem(it, in->item);
  // A new item is not s->drop, so it must not start with the drop highlight.
  it->state &= ~(TVIS_DROPHILITED);
  // The default is the end of the list. It also applies when hInsertAfter is an unknown item or
  // one under another parent.
  TREEITEM* after = parent->last;
  if (in->hInsertAfter == TVI_FIRST) {
    after = nullptr;
  } else if (in->hInsertAfter == TVI_SORT) {
    const std::u16string key = FoldCase(ItemText(h, it));
    after = nullptr;
    // Goes past labels that sort before or equal to the new one, so equal labels keep the order of
    // insertion. It stops at the first larger label, which gives a sorted result only if the
    // siblings are sorted already.
    for (TREEITEM* c = parent->first; c && FoldCase(ItemText(h, c)) <= key; c = c->next) after = c;
  } else if (Live(s, in->hInsertAfter) && in->hInsertAfter->parent == parent) {
    after = in->hInsertAfter;
  }
  LinkAfter(parent, after, it);
  s->live.insert(it);
  s->rowsDirty = true;
  Invalidate(h);
  return it;
}

// Sorts the children (and, with recurse, theirs) by the callback on their data, or by label.
void SortChildren(HWND h, TvState* s, TREEITEM* parent, PFNTVCOMPARE compare, LPARAM data, bool recurse) {
  // The keys are copied first, so a callback that changes the tree cannot upset the sort.
  struct Kid {
    TREEITEM* item;
    LPARAM data;
    std::u16string label;
  };
  std::vector<Kid> kids;
  // The folded label is fetched only when labels are the sort key, which avoids needless requests
  // for callback labels.
  for (TREEITEM* c = parent->first; c; c = c->next) kids.push_back({c, c->data, compare ? u"" : FoldCase(ItemText(h, c))});
  if (compare) {
    // The callback returns a negative number when a goes before b. A stable sort leaves equal
    // items in their present order.
    std::stable_sort(kids.begin(), kids.end(), [&](const Kid& a, const Kid& b) { return compare(a.data, b.data, data) < 0; });
  } else {
    std::stable_sort(kids.begin(), kids.end(), [](const Kid& a, const Kid& b) { return a.label < b.label; });
  }
  // Relink only the items still here.
  if (!Live(s, parent) && parent != &s->root) return;
  std::vector<TREEITEM*> still;
  // Keeps an item from being linked twice and tells the second loop which children are not placed
  // yet.
  std::unordered_set<TREEITEM*> placed;
  for (const Kid& k : kids) {
    if (Live(s, k.item) && k.item->parent == parent && placed.insert(k.item).second) still.push_back(k.item);
  }
  for (TREEITEM* c = parent->first; c; c = c->next) {
    if (!placed.count(c)) still.push_back(c);  // added meanwhile
  }
  // The list is rebuilt from empty, and LinkAfter restores first and last along the way.
  parent->first = parent->last = nullptr;
  TREEITEM* after = nullptr;
  for (TREEITEM* c : still) {
    c->next = c->prev = nullptr;
    LinkAfter(parent, after, c);
    after = c;
  }
  if (recurse) {
    for (TREEITEM* c : still) SortChildren(h, s, c, compare, data, true);
  }
  s->rowsDirty = true;
  Invalidate(h);
}

// Removes an item's children (a collapse-reset): the caret, when it was among them, moves up to
// the item first; the item forgets that it was expanded.
void DropChildren(HWND h, TvState* s, TREEITEM* it, UINT action) {
  // Moving the caret first lets the parent hear of the change. DeleteTree alone would just clear
  // it.
  if (s->caret && IsAncestor(it, s->caret)) Select(h, s, it, action);
  while (Live(s, it) && it->first) DeleteTree(h, s, it->first);
  // Forgetting the earlier expansion means that the next expand by message notifies the parent
  // again, which gives it the chance to refill the item.
  if (Live(s, it)) it->state &= ~TVIS_EXPANDEDONCE;
  s->rowsDirty = true;
}

// Expands or collapses. A change made by the user always asks the parent first
// (TVN_ITEMEXPANDINGW) and reports it; one made by message does so only until the item has
// been expanded once.
bool Expand(HWND h, TvState* s, TREEITEM* it, UINT code, bool user) {
  // Returns true when the item ends in the wanted state, including when it was there already.
  // False means an unknown item, no action in code, nothing to expand or a refusal by the parent.
  if (!Live(s, it)) return false;
  const bool expanded = (it->state & TVIS_EXPANDED) != 0;
  // TVE_TOGGLE has both the collapse and the expand bit, so it also serves as the mask that
  // separates the action from flags such as TVE_COLLAPSERESET.
  const UINT action = code & TVE_TOGGLE;
  const bool want = action == TVE_TOGGLE ? !expanded : action == TVE_EXPAND;
  if (action == 0) return false;
  // Nothing is reported when the state does not change, but a collapse-reset still removes the
  // children of an item that is already collapsed.
  if (want == expanded) {
    if (!want && (code & TVE_COLLAPSERESET)) DropChildren(h, s, it, user ? TVC_BYMOUSE : TVC_UNKNOWN);
    return true;
  }
  if (want && !HasChildren(h, it)) return false;
  const bool notify = user || !(it->state & TVIS_EXPANDEDONCE);
  NMTREEVIEWW nm;
  nm.action = want ? TVE_EXPAND : TVE_COLLAPSE;
  nm.itemNew = Info(it);
  // A nonzero reply refuses the change. This is also where a parent can insert children on demand,
  // so whether there are any is checked after it.
  if (notify && (Notify(h, &nm.hdr, TVN_ITEMEXPANDINGW) || !Live(s, it))) return false;
  if (want) {
    it->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    if (!it->first) {
      // Nothing came in: the item has no children after all, and no button.
      it->state &= ~TVIS_EXPANDED;
      it->children = 0;
      it->childrenSet = true;
    }
  } else {
    it->state &= ~TVIS_EXPANDED;
    if (code & TVE_COLLAPSERESET) DropChildren(h, s, it, user ? TVC_BYMOUSE : TVC_UNKNOWN);
  }
  s->rowsDirty = true;
  // The number of rows has changed, so the bars and the top row are settled before the repaint.
  Layout(h, s);
  Invalidate(h);
  // The caret must not stay hidden under a collapsed item, so the collapsed item takes over the
  // selection.
  if (!want && s->caret && IsAncestor(it, s->caret)) Select(h, s, it, user ? TVC_BYMOUSE : TVC_UNKNOWN);
  if (notify && Live(s, it)) {
    NMTREEVIEWW done;
    done.action = nm.action;
    done.itemNew = Info(it);
    Notify(h, &done.hdr, TVN_ITEMEXPANDEDW);
  }
  return true;
}

// Expands as the user would, so the parent is asked for each item and can fill in the next level
// before the loop reaches it.
void ExpandAll(HWND h, TvState* s, TREEITEM* it) {
  Expand(h, s, it, TVE_EXPAND, true);
  if (!Live(s, it)) return;
  // The children are copied first because the notifications can change the sibling list; an item
  // that has gone is then skipped.
  std::vector<TREEITEM*> kids;
  for (TREEITEM* c = it->first; c; c = c->next) kids.push_back(c);
  for (TREEITEM* c : kids) {
    if (Live(s, c)) ExpandAll(h, s, c);
  }
}

void EnsureVisible(HWND h, TvState* s, TREEITEM* it) {
  if (!Live(s, it)) return;
  // Collapsed ancestors are opened by message and not as a user action, so the parent is asked
  // only about those not expanded before.
  for (TREEITEM* p = it->parent; p && p != &s->root; p = p->parent) {
    if (!(p->state & TVIS_EXPANDED)) Expand(h, s, p, TVE_EXPAND, false);
  }
  // No row at this point means that an ancestor did not expand, for instance because the parent
  // refused.
  const int row = RowOf(s, it);
  if (row < 0) return;
  Layout(h, s);
  // Scrolls no further than needed. With 10 rows a page and top at 0, row 12 moves top to 12 - 10
  // + 1 = 3.
  if (row < s->top) s->top = row;
  else if (row >= s->top + PerPage(h, s)) s->top = row - PerPage(h, s) + 1;
  if (s->hShown) {
    // Its label's start comes into view, and as much of the label as fits.
    const Parts p = ItemParts(h, s, row);
    const RECT view = ViewRect(h, s);
    // Scrolling right is limited by the distance from here to the view's left edge, so the start
    // of the label stays in view. A label that overhangs by 50 and starts 30 in moves by 30.
    const int start = p.icon.left - 4;
    if (start < view.left) s->scrollX -= view.left - start;
    else if (p.label.right > view.right) s->scrollX += std::min<int>(p.label.right - view.right, start - view.left);
  }
  // The second Layout brings the adjusted positions into range and updates the bars' models.
  Layout(h, s);
  Invalidate(h);
}

// Changes the selection in the order ask, change, report; a null item clears it. Returns false
// when the item is unknown, the parent refuses or the item disappears while the parent is asked.
bool Select(HWND h, TvState* s, TREEITEM* it, UINT action) {
  if (it && !Live(s, it)) return false;
  // Selecting the caret again brings it into view but sends no selection notifications.
  if (it == s->caret) {
    if (it) EnsureVisible(h, s, it);
    return true;
  }
  NMTREEVIEWW nm;
  nm.action = action;
  nm.itemOld = Info(s->caret);
  nm.itemNew = Info(it);
  if (Notify(h, &nm.hdr, TVN_SELCHANGINGW)) return false;
  if (it && !Live(s, it)) return false;
  // The caret is read afresh here, because the parent's handler may have changed it.
  if (s->caret && Live(s, s->caret)) s->caret->state &= ~TVIS_SELECTED;
  TREEITEM* old = s->caret;
  s->caret = it;
  if (it) {
    it->state |= TVIS_SELECTED;
    EnsureVisible(h, s, it);
  }
  Invalidate(h);
  NMTREEVIEWW done;
  done.action = action;
  // EnsureVisible can notify the parent too, so the old item may be gone by now and is then
  // reported as none.
  done.itemOld = Info(old && Live(s, old) ? old : nullptr);
  done.itemNew = Info(it);
  Notify(h, &done.hdr, TVN_SELCHANGEDW);
  return true;
}

// The drop target is kept apart from the selection and changes without notifying the parent. Null
// removes the highlight.
void SetDrop(HWND h, TvState* s, TREEITEM* it) {
  if (s->drop && Live(s, s->drop)) s->drop->state &= ~TVIS_DROPHILITED;
  s->drop = it;
  if (it) it->state |= TVIS_DROPHILITED;
  Invalidate(h);
}

void ToggleCheck(HWND h, TREEITEM* it) {
  const UINT image = (it->state & TVIS_STATEIMAGEMASK) >> 12;
  // Index 2 goes to 1 and everything else to 2, so an item without a state image becomes ticked on
  // the first toggle.
  it->state = (it->state & ~TVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2);
  Invalidate(h);
}

// ---------------------------------------------------------------- label editing

void EndEdit(HWND h, TvState* s, bool keep) {
  // Both fields are emptied before anything else happens. If destroying the edit or notifying the
  // parent leads back here, the second call finds no edit and returns.
  HWND edit = std::exchange(s->edit, nullptr);
  TREEITEM* it = std::exchange(s->editItem, nullptr);
  if (!edit) return;
  // Noted now because the answer is lost once the edit is destroyed; the tree takes the focus back
  // only if the edit had it.
  const bool hadFocus = GetFocus() == edit;
  std::u16string text = GetWindowString(edit);
  NMTVDISPINFOW di;
  di.item = Info(it && Live(s, it) ? it : nullptr);
  di.item.mask |= TVIF_TEXT;
  // The parent may put another text into the buffer (the form the item is to show).
  std::u16string buffer = text;
  // Room for at least 1023 characters and a null: a text of 5 gets a buffer of 1024, one of 2000
  // gets 2001.
  buffer.resize(std::max<size_t>(text.size(), kLabelBufferLength) + 1, u'\0');
  // A null text tells the parent that the edit was cancelled.
  di.item.pszText = keep ? buffer.data() : nullptr;
  di.item.cchTextMax = static_cast<int>(buffer.size());
  const LRESULT take = Notify(h, &di.hdr, TVN_ENDLABELEDITW);
  // The label changes only when the edit was kept, the parent replied nonzero and the item still
  // exists.
  if (keep && take && it && Live(s, it)) {
    it->text = std::u16string(buffer.c_str());
    // The accepted text is now stored in the item, so the parent is no longer asked for it.
    it->callback = false;
    it->width = -1;
  }
  if (IsWindow(edit)) DestroyWindow(edit);
  if (hadFocus && IsWindow(h)) SetFocus(h);
  Invalidate(h);
}

HWND EditLabel(HWND h, TvState* s, TREEITEM* it) {
  // An edit already open is finished and kept. Its notification can delete items, so the new one
  // is checked after it.
  if (s->edit) EndEdit(h, s, true);
  if (!Live(s, it)) return nullptr;
  EnsureVisible(h, s, it);
  const int row = RowOf(s, it);
  if (row < 0) return nullptr;
  const Parts p = ItemParts(h, s, row);
  const RECT view = ViewRect(h, s);
  // The box ends 40 past the label or 120 past its start, whichever is further, but not beyond the
  // view. A label from 100 to 160 gives an end of 220.
  const RECT r{p.label.left - 2, p.row.top, std::min<int>(view.right, std::max<int>(p.label.right + 40, p.label.left + 120)), p.row.bottom};
  HWND edit = CreateLabelEdit(h, r, ItemText(h, it), s->font.Get());
  if (!edit) return nullptr;
  // Stored before the parent is notified, so TVM_GETEDITCONTROL already returns the edit during
  // TVN_BEGINLABELEDITW.
  s->edit = edit;
  s->editItem = it;
  NMTVDISPINFOW di;
  di.item = Info(it);
  std::u16string text = ItemText(h, it);
  di.item.mask |= TVIF_TEXT;
  di.item.pszText = text.data();
  // A nonzero reply refuses the edit. The parent's handler may also have ended it, in which case
  // s->edit no longer holds this window.
  if (Notify(h, &di.hdr, TVN_BEGINLABELEDITW) || s->edit != edit) {
    if (s->edit == edit) {
      // Cleared before the window is destroyed, so a closing message from the edit is not taken
      // for the end of a real edit.
      s->edit = nullptr;
      s->editItem = nullptr;
    }
    if (IsWindow(edit)) DestroyWindow(edit);
    return nullptr;
  }
  SetFocus(edit);
  return edit;
}

// ---------------------------------------------------------------- info tips

void HideTip(HWND h, TvState* s) {
  // Stops a tip that is still waiting as well as one on screen. The hover item stays, so the same
  // item does not start the timer again until the pointer has left it.
  KillTimer(h, kTipTimer);
  s->tipItem = nullptr;
  s->tip.Hide(h);
}

// The parent's text comes first. If there is none, a label cut by the view's edge is shown whole,
// unless the style turns tooltips off. Otherwise no tip appears.
void ShowTip(HWND h, TvState* s, TREEITEM* it) {
  const int row = RowOf(s, it);
  if (row < 0) return;
  WCHAR buffer[1024] = {};
  if (Style(h) & TVS_INFOTIP) {
    NMTVGETINFOTIPW nm;
    nm.pszText = buffer;
    nm.cchTextMax = 1024;
    nm.hItem = it;
    nm.lParam = it->data;
    Notify(h, &nm.hdr, TVN_GETINFOTIPW);
    // Ends the text even if the parent filled the whole buffer.
    buffer[1023] = 0;
  }
  // The parent may have changed the tree when asked; the tip is dropped if the item is gone or on
  // another row.
  if (!Live(s, it) || RowOf(s, it) != row) return;
  const Parts p = ItemParts(h, s, row);
  std::u16string text = buffer;
  if (text.empty() && !(Style(h) & TVS_NOTOOLTIPS)) {
    // A label cut by the view's edge shows whole.
    const RECT view = ViewRect(h, s);
    if (p.label.right > view.right || p.label.left < view.left) text = ItemText(h, it);
  }
  if (text.empty()) return;
  POINT at{p.label.left, p.row.bottom + 2};
  ClientToScreen(h, &at);
  s->tip.Show(h, at, text.c_str());
  s->tipItem = it;
}

// ---------------------------------------------------------------- painting

LRESULT CustomDraw(HWND h, NMTVCUSTOMDRAW* cd, DWORD stage) {
  cd->nmcd.dwDrawStage = stage;
  // The CDRF_ reply tells the caller what to skip and which later stages the parent wants to hear
  // about.
  return Notify(h, &cd->nmcd.hdr, NM_CUSTOMDRAW);
}

// Draws the lines in this row's strip only. Neighbouring rows meet at the row edges, which makes
// the lines look continuous.
void PaintLines(HWND h, TvState* s, HDC dc, int row, const Parts& p) {
  TREEITEM* it = s->rows[static_cast<size_t>(row)];
  const int level = s->levels[static_cast<size_t>(row)];
  if (level == 0 && !RootLines(h)) return;
  const int mid = (p.row.top + p.row.bottom) / 2;
  const int x = ContentLeft(h, s, level) - s->indent / 2;
  // The item's own stub and the line down to its next sibling, leaving room for its button.
  const bool first = it->parent == &s->root && !it->prev;
  const bool button = !IsRectEmpty(&p.button);
  // A button leaves a gap one pixel larger than itself above and below. Without one the two halves
  // meet at mid.
  const int gapTop = button ? p.button.top - 1 : mid;
  const int gapBottom = button ? p.button.bottom + 1 : mid + 1;
  // The first top-level item has nothing above it to connect to.
  if (!first) theme::VLine(dc, x, p.row.top, gapTop, kLine);
  if (it->next) theme::VLine(dc, x, gapBottom, p.row.bottom, kLine);
  if (!button) theme::VLine(dc, x, first ? mid : p.row.top, mid + 1, kLine);
  theme::HLine(dc, button ? p.button.right + 1 : x, ContentLeft(h, s, level) - 2, mid, kLine);
  // Lines of the ancestors that have siblings further down.
  int k = level - 1;
  // Here k follows the ancestor's level as the loop climbs. A line passes through this row only
  // where an ancestor has a later sibling to lead to.
  for (TREEITEM* a = it->parent; a && a != &s->root; a = a->parent, --k) {
    if (a->next && (k > 0 || RootLines(h))) {
      const int ax = ContentLeft(h, s, k) - s->indent / 2;
      theme::VLine(dc, ax, p.row.top, p.row.bottom, kLine);
    }
  }
}

void PaintRow(HWND h, TvState* s, HDC dc, int row, LRESULT prepaint) {
  TREEITEM* it = s->rows[static_cast<size_t>(row)];
  const Parts p = ItemParts(h, s, row, dc);
  const bool selected = it == s->caret;
  const bool drop = (it->state & TVIS_DROPHILITED) != 0;
  // The selection shows with the focus or under TVS_SHOWSELALWAYS, and gives way while another
  // item is the drop target.
  const bool showSel = selected && (s->focused || (Style(h) & TVS_SHOWSELALWAYS)) && !(s->drop && s->drop != it);
  NMTVCUSTOMDRAW cd;
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = p.row;
  cd.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(it);
  cd.nmcd.uItemState = (selected ? CDIS_SELECTED : 0) | (selected && s->focused ? CDIS_FOCUS : 0) | (Enabled(h) ? 0 : CDIS_DISABLED);
  cd.nmcd.lItemlParam = it->data;
  // The parent may change these two colours at the prepaint stage. They are compared with the
  // defaults further down to see whether it did.
  cd.clrText = TextColour(s);
  cd.clrTextBk = Background(s);
  cd.iLevel = s->levels[static_cast<size_t>(row)];
  // The parent may change the DC while drawing, so the ways out of this function below here must
  // restore it.
  const int saved = SaveDC(dc);
  // Alternate rows are shaded only on the theme's own background, not on one set by the program.
  if ((row & 1) && s->bk == CLR_DEFAULT) theme::Fill(dc, p.row, theme::kFieldAlternate);
  HFONT font = (it->state & TVIS_BOLD) ? BoldFont(s) : s->font.Get();
  SelectObject(dc, font);
  LRESULT item = CDRF_DODEFAULT;
  // The parent hears about single items only if it asked for that at the control's prepaint stage.
  if (prepaint & CDRF_NOTIFYITEMDRAW) item = CustomDraw(h, &cd, CDDS_ITEMPREPAINT);
  // The parent may have deleted the item in reply, and what follows reads it.
  if (!Live(s, it)) {
    RestoreDC(dc, saved);
    return;
  }
  if (!(item & CDRF_SKIPDEFAULT)) {
    // The parent has selected a font of its own into the DC; it is picked up here because Text
    // selects the font it is given.
    if (item & CDRF_NEWFONT) font = reinterpret_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT));
    if (Style(h) & TVS_HASLINES) PaintLines(h, s, dc, row, p);
    if (!IsRectEmpty(&p.button)) {
      const bool open = (it->state & TVIS_EXPANDED) != 0;
      theme::Chevron(dc, p.button, open ? theme::kDown : theme::kRight, theme::kTextDim, 3.5);
    }
    RECT sel = p.label;
    if (Style(h) & TVS_FULLROWSELECT) sel = RECT{p.row.left + 2, p.row.top + 1, p.row.right - 2, p.row.bottom - 1};
    if (showSel || drop) {
      // The drop highlight takes precedence over the selection's colours.
      const COLORREF fill = drop ? theme::kAccentDown : s->focused ? theme::kSelectionRow : theme::kSelectionInactive;
      theme::Round(dc, sel, 3, fill, drop ? theme::kFocus : CLR_INVALID);
    } else if (cd.clrTextBk != Background(s) && cd.clrTextBk != CLR_DEFAULT && cd.clrTextBk != CLR_NONE) {
      // A background set by the parent shows only on rows without a highlight.
      theme::Fill(dc, sel, cd.clrTextBk);
    }
    if (Style(h) & TVS_CHECKBOXES) {
      const bool on = ((it->state & TVIS_STATEIMAGEMASK) >> 12) == 2;
      PaintItemCheck(dc, p.check, on);
    }
    if (s->normal) {
      const int image = selected ? it->selectedImage : it->image;
      // A negative index leaves the icon's place empty, and an item that has been cut is drawn
      // half blended.
      if (image >= 0) ImageList_Draw(s->normal, image, dc, p.icon.left, p.icon.top, ILD_TRANSPARENT | ((it->state & TVIS_CUT) ? ILD_BLEND50 : 0));
    }
    // White text is used on a focused highlight only if the parent left the text colour alone. Its
    // own colour wins, except in a disabled control.
    const COLORREF colour = !Enabled(h)                                                     ? theme::kTextDisabled
                            : (showSel || drop) && s->focused && cd.clrText == TextColour(s) ? RGB(255, 255, 255)
                                                                                            : cd.clrText;
    const RECT tr{p.label.left + 4, p.row.top, p.label.right - 2, p.row.bottom};
    theme::Text(dc, font, ItemText(h, it), tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS, colour);
    if (selected && s->focused && !s->edit && (Style(h) & TVS_FULLROWSELECT)) theme::Round(dc, sel, 3, CLR_INVALID, theme::kFocus);
  }
  if ((item & CDRF_NOTIFYPOSTPAINT) && Live(s, it)) CustomDraw(h, &cd, CDDS_ITEMPOSTPAINT);
  RestoreDC(dc, saved);
}

void Paint(HWND h, TvState* s, HDC dc) {
  // Positions and bars have to be current before anything is drawn, since the row geometry comes
  // from them.
  Layout(h, s);
  const RECT c = Client(h);
  bool transparent = false;
  // A null stock brush makes the tree transparent, so the parent's background is drawn. A normal
  // brush applies only if no background colour was set on the tree.
  HBRUSH brush = theme::ParentColours(h, dc, WM_CTLCOLORLISTBOX, TextColour(s), &transparent);
  if (transparent) theme::PaintParentBackground(h, dc);
  else if (brush && s->bk == CLR_DEFAULT) FillRect(dc, &c, brush);
  else theme::Fill(dc, c, Background(s));
  NMTVCUSTOMDRAW cd;
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = c;
  const LRESULT prepaint = CustomDraw(h, &cd, CDDS_PREPAINT);
  const RECT view = ViewRect(h, s);
  const int saved = SaveDC(dc);
  // Keeps the last, partly visible row and labels scrolled sideways off the bars and the border.
  IntersectClipRect(dc, view.left, view.top, view.right, view.bottom);
  if (!(prepaint & CDRF_SKIPDEFAULT)) {
    BuildRows(s);
    // One row more than a page covers the part of a row at the bottom: a view of 100 with rows of
    // 21 has 4 whole rows and 16 pixels left over.
    const int last = std::min(static_cast<int>(s->rows.size()), s->top + PerPage(h, s) + 1);
    for (int row = s->top; row < last; ++row) {
      PaintRow(h, s, dc, row, prepaint);
      BuildRows(s);  // the parent may have changed the tree while drawing
      // The row count may have shrunk during the last row, and the next index has to stay within
      // the list.
      if (row >= static_cast<int>(s->rows.size())) break;
    }
  }
  RestoreDC(dc, saved);
  if (s->vShown) PaintScrollBar(dc, s->vbar.rect, true, s->vbar.model, s->vbar.hot, s->vbar.dragging);
  if (s->hShown) PaintScrollBar(dc, s->hbar.rect, false, s->hbar.model, s->hbar.hot, s->hbar.dragging);
  if (s->vShown && s->hShown) {
    // Neither bar covers the corner between them, so it is filled here.
    theme::Fill(dc, RECT{s->vbar.rect.left, s->hbar.rect.top, s->vbar.rect.right, s->hbar.rect.bottom}, Background(s));
  }
  if (prepaint & CDRF_NOTIFYPOSTPAINT) CustomDraw(h, &cd, CDDS_POSTPAINT);
  // The frame goes last and lies over whatever was drawn at the edge.
  if ((Style(h) & WS_BORDER) || (ExStyle(h) & WS_EX_CLIENTEDGE)) theme::Frame(dc, c, s->focused ? theme::kFocus : theme::kBorder);
}

// ---------------------------------------------------------------- input

void ScrollTo(HWND h, TvState* s, int top) {
  // Callers may pass a position out of range, such as a negative one, because Layout brings it
  // back.
  s->top = top;
  Layout(h, s);
  Invalidate(h);
}

void ScrollSideways(HWND h, TvState* s, int x) {
  s->scrollX = x;
  Layout(h, s);
  Invalidate(h);
}

// The row is clamped, so moving past either end gives the first or last item. Null means that the
// tree is empty.
TREEITEM* RowItem(TvState* s, int row) {
  BuildRows(s);
  if (s->rows.empty()) return nullptr;
  return s->rows[static_cast<size_t>(std::clamp(row, 0, static_cast<int>(s->rows.size()) - 1))];
}

void SelectByKey(HWND h, TvState* s, TREEITEM* it) {
  if (it) Select(h, s, it, TVC_BYKEYBOARD);
}

void KeyDown(HWND h, TvState* s, WPARAM key) {
  // The parent hears of the key first, and the caret and rows are read after that, since its
  // handler may change them.
  HideTip(h, s);
  NMTVKEYDOWN kd;
  kd.wVKey = static_cast<WORD>(key);
  Notify(h, &kd.hdr, TVN_KEYDOWN);
  // The parent may have destroyed the window in response, and the state goes with it.
  if (!IsWindow(h)) return;
  BuildRows(s);
  TREEITEM* caret = s->caret;
  const int row = caret ? RowOf(s, caret) : -1;
  // One row less than a page, so a row from the old view stays in sight: 10 visible rows move by
  // 9.
  const int page = std::max(1, PerPage(h, s) - 1);
  switch (key) {
    // Without a caret, up and down both start at the first row.
    case VK_UP: SelectByKey(h, s, RowItem(s, row < 0 ? 0 : row - 1)); return;
    case VK_DOWN: SelectByKey(h, s, RowItem(s, row < 0 ? 0 : row + 1)); return;
    case VK_PRIOR: SelectByKey(h, s, RowItem(s, row - page)); return;
    case VK_NEXT: SelectByKey(h, s, RowItem(s, row < 0 ? page : row + page)); return;
    case VK_HOME: SelectByKey(h, s, RowItem(s, 0)); return;
    case VK_END: SelectByKey(h, s, RowItem(s, static_cast<int>(s->rows.size()) - 1)); return;
    default: break;
  }
  if (!caret) return;
  switch (key) {
    case VK_LEFT:
      // Left closes an open item first; on one already closed, it goes to the parent.
      if ((caret->state & TVIS_EXPANDED) && caret->first) Expand(h, s, caret, TVE_COLLAPSE, true);
      else if (caret->parent != &s->root) SelectByKey(h, s, caret->parent);
      return;
    case VK_RIGHT:
      // Right opens a closed item first; on one already open, it goes to the first child.
      if (!(caret->state & TVIS_EXPANDED)) {
        if (HasChildren(h, caret)) Expand(h, s, caret, TVE_EXPAND, true);
      } else if (caret->first) {
        SelectByKey(h, s, caret->first);
      }
      return;
    case VK_BACK:
      if (caret->parent != &s->root) SelectByKey(h, s, caret->parent);
      return;
    case VK_ADD: Expand(h, s, caret, TVE_EXPAND, true); return;
    case VK_SUBTRACT: Expand(h, s, caret, TVE_COLLAPSE, true); return;
    case VK_MULTIPLY: ExpandAll(h, s, caret); return;
    case VK_SPACE:
      if (Style(h) & TVS_CHECKBOXES) ToggleCheck(h, caret);
      return;
    case VK_F2:
      if (Style(h) & TVS_EDITLABELS) EditLabel(h, s, caret);
      return;
    case VK_RETURN: {
      NMHDR nm;
      Notify(h, &nm, NM_RETURN);
      return;
    }
    default: return;
  }
}

void TypeAhead(HWND h, TvState* s, char16_t c) {
  const DWORD now = GetWindowTickCount();
  // The unsigned difference stays right when the tick count wraps round to zero.
  if (now - s->typedAt > kTypeAheadMs) s->typed.clear();
  s->typedAt = now;
  s->typed.push_back(c);
  BuildRows(s);
  const int n = static_cast<int>(s->rows.size());
  if (n == 0) return;
  // The same letter typed repeatedly steps through the items that begin with it, so the key is
  // then that one letter.
  const bool repeat = s->typed.size() > 1 && std::all_of(s->typed.begin(), s->typed.end(), [&](char16_t x) { return x == c; });
  const std::u16string key = FoldCase(repeat ? std::u16string(1, c) : s->typed);
  const int from = s->caret ? RowOf(s, s->caret) : -1;
  // A single letter starts searching after the caret so that it moves on. A longer text starts at
  // the caret: if B selected "Beta", adding E still matches it and the selection stays.
  const int start = repeat || s->typed.size() == 1 ? from + 1 : std::max(0, from);
  for (int k = 0; k < n; ++k) {
    // Wraps round the end, so each row is tried once and the caret's own row can still match.
    TREEITEM* it = s->rows[static_cast<size_t>((start + k) % n)];
    if (FoldCase(ItemText(h, it)).compare(0, key.size(), key) == 0) {
      SelectByKey(h, s, it);
      return;
    }
  }
}

void MouseDown(HWND h, TvState* s, POINT p, bool right) {
  HideTip(h, s);
  // Read before the focus moves, so a click that merely brings the focus here does not start a
  // label edit.
  const bool hadFocus = GetFocus() == h;
  if (s->edit) EndEdit(h, s, true);
  if (GetFocus() != h) SetFocus(h);
  // Ending the edit and moving the focus both notify the parent, which may have destroyed the
  // window.
  if (!IsWindow(h)) return;
  Layout(h, s);
  int pos = 0;
  // The bars come before the items and react only to the left button. A press on the track pages
  // once; a press on the thumb starts a drag, which needs the capture.
  if (!right && s->vShown && s->vbar.Down(p, &pos)) {
    ScrollTo(h, s, pos);
    if (s->vbar.dragging) SetCapture(h);
    return;
  }
  if (!right && s->hShown && s->hbar.Down(p, &pos)) {
    ScrollSideways(h, s, pos);
    if (s->hbar.dragging) SetCapture(h);
    return;
  }
  UINT flags = 0;
  TREEITEM* it = HitTest(h, s, p, &flags);
  s->pressItem = nullptr;
  s->armEdit = false;
  s->pressPoint = p;
  // A right press remembers the item for a drag but does not select it. The release then sends
  // NM_RCLICK.
  if (right) {
    s->pressItem = it;
    s->rpressing = true;
    SetCapture(h);
    return;
  }
  if (!it) return;
  if (flags == TVHT_ONITEMBUTTON) {
    Expand(h, s, it, TVE_TOGGLE, true);
    return;
  }
  if (flags == TVHT_ONITEMSTATEICON) {
    ToggleCheck(h, it);
    return;
  }
  const bool onItem = (flags & TVHT_ONITEM) || (Style(h) & TVS_FULLROWSELECT);
  if (!onItem) return;
  // Decided before Select moves the caret, so only a click on an item that was already selected
  // can lead to editing.
  s->armEdit = hadFocus && it == s->caret && (Style(h) & TVS_EDITLABELS) && flags == TVHT_ONITEMLABEL;
  Select(h, s, it, TVC_BYMOUSE);
  // Selecting notifies the parent, so the window and the item are checked before the press is
  // recorded.
  if (!IsWindow(h) || !Live(s, it)) return;
  s->pressItem = it;
  s->pressing = true;
  SetCapture(h);
}

LRESULT TreeViewProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Messages that arrive before the state is attached or after it is detached go to the default
  // procedure.
  if (m == WM_NCCREATE) Attach<TvState>(h);
  TvState* s = StateOf<TvState>(h);
  if (!s) return DefWindowProcW(h, m, w, l);
  switch (m) {
    case WM_NCDESTROY:
      if (s->bold) DeleteObject(s->bold);
      // Frees whatever WM_DESTROY left, without notifying the parent.
      for (TREEITEM* it : s->live) delete it;
      s->live.clear();
      Detach<TvState>(h);
      return 0;
    case WM_DESTROY:
      if (s->edit) {
        // Taken out of the state first, so the edit's closing message finds no edit to finish and
        // no end of editing is reported.
        HWND edit = std::exchange(s->edit, nullptr);
        s->editItem = nullptr;
        DestroyWindow(edit);
      }
      KillTimer(h, kEditTimer);
      KillTimer(h, kTipTimer);
      s->tip.Destroy();
      // Done while the window still exists, so the parent receives TVN_DELETEITEMW for the items
      // and can free its data.
      DeleteItem(h, s, TVI_ROOT);
      return 0;
    // Paint fills the whole client area itself, so erasing first would only add flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      Paint(h, s, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SIZE: Layout(h, s); Invalidate(h); return 0;
    case WM_SETFONT:
      s->font.font = reinterpret_cast<HFONT>(w);
      // The measured widths belong to the old font. The bold font needs no reset, as BoldFont
      // notices the new base.
      for (TREEITEM* it : s->live) it->width = -1;
      if (l) Invalidate(h);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font.font);
    case WM_ENABLE: Invalidate(h); return 0;
    // In a dialog this brings the arrow keys and characters here instead of to the dialog's
    // navigation.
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
      // The first click of the pair may have started the edit timer.
      KillTimer(h, kEditTimer);
      if (s->edit) EndEdit(h, s, true);
      UINT flags = 0;
      TREEITEM* it = HitTest(h, s, PointOf(l), &flags);
      // Fast clicks on a button count as separate toggles and do not send NM_DBLCLK.
      if (it && flags == TVHT_ONITEMBUTTON) {
        Expand(h, s, it, TVE_TOGGLE, true);
        return 0;
      }
      NMHDR nm;
      const LRESULT handled = Notify(h, &nm, NM_DBLCLK);
      // A nonzero reply stops the built-in toggle. The window and the item are checked because the
      // parent may have removed either.
      if (!handled && IsWindow(h) && it && Live(s, it) && (flags & TVHT_ONITEM)) Expand(h, s, it, TVE_TOGGLE, true);
      return 0;
    }
    case WM_MOUSEMOVE: {
      const POINT p = PointOf(l);
      int pos = 0;
      if (s->vbar.dragging && s->vbar.Move(p, &pos)) {
        ScrollTo(h, s, pos);
        return 0;
      }
      if (s->hbar.dragging && s->hbar.Move(p, &pos)) {
        ScrollSideways(h, s, pos);
        return 0;
      }
      // A press becomes a drag once the pointer has moved further than the system's drag distance
      // on either axis.
      if ((s->pressing || s->rpressing) && GetCapture() == h && s->pressItem && Live(s, s->pressItem) &&
          (std::abs(p.x - s->pressPoint.x) > GetSystemMetrics(SM_CXDRAG) ||
           std::abs(p.y - s->pressPoint.y) > GetSystemMetrics(SM_CYDRAG))) {
        const bool rightDrag = s->rpressing;
        // The press is over before the parent is told of the drag, so the later button release
        // does not count as a click.
        s->pressing = s->rpressing = false;
        s->armEdit = false;
        ReleaseCapture();
        if (!(Style(h) & TVS_DISABLEDRAGDROP)) {
          NMTREEVIEWW nm;
          nm.itemNew = Info(s->pressItem);
          nm.ptDrag = s->pressPoint;
          Notify(h, &nm.hdr, rightDrag ? TVN_BEGINRDRAGW : TVN_BEGINDRAGW);
        }
        return 0;
      }
      // Tips wait while the capture is held, so none appears during a press or a drag.
      if (((Style(h) & TVS_INFOTIP) || !(Style(h) & TVS_NOTOOLTIPS)) && GetCapture() != h) {
        TrackHot(h, &s->hotTracked);
        UINT flags = 0;
        TREEITEM* it = HitTest(h, s, p, &flags);
        if (!(flags & TVHT_ONITEM)) it = nullptr;
        if (it != s->hoverItem) {
          s->hoverItem = it;
          if (s->tipItem != it) HideTip(h, s);
          // Setting the timer again restarts it, so the delay counts from the latest change of
          // item.
          if (it) SetTimer(h, kTipTimer, kTipDelayMs, nullptr);
        }
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      s->hotTracked = false;
      s->hoverItem = nullptr;
      HideTip(h, s);
      return 0;
    case WM_LBUTTONUP: {
      s->vbar.Up();
      s->hbar.Up();
      // Taken before the capture is released, because WM_CAPTURECHANGED clears the flag and the
      // click would be lost.
      const bool pressing = std::exchange(s->pressing, false);
      if (GetCapture() == h) ReleaseCapture();
      if (!pressing) {
        Invalidate(h);
        return 0;
      }
      NMHDR nm;
      Notify(h, &nm, NM_CLICK);
      // Editing waits for the timer, so that a double click can still cancel it.
      if (IsWindow(h) && std::exchange(s->armEdit, false)) SetTimer(h, kEditTimer, kEditDelayMs, nullptr);
      return 0;
    }
    case WM_RBUTTONUP: {
      const bool pressing = std::exchange(s->rpressing, false);
      if (GetCapture() == h) ReleaseCapture();
      if (!pressing) return 0;
      NMHDR nm;
      // A nonzero reply means that the parent dealt with the click, and no context menu is
      // requested. Otherwise the menu message carries screen coordinates.
      if (!Notify(h, &nm, NM_RCLICK) && IsWindow(h)) {
        POINT sp = PointOf(l);
        ClientToScreen(h, &sp);
        SendMessageW(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(sp.x, sp.y));
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Losing the capture, for whatever reason, ends a thumb drag or a press without a click.
      s->vbar.Up();
      s->hbar.Up();
      s->pressing = s->rpressing = false;
      return 0;
    case WM_TIMER:
      if (w == kEditTimer) {
        KillTimer(h, kEditTimer);
        // The focus may have moved during the delay, and then the edit does not open.
        if (s->caret && GetFocus() == h) EditLabel(h, s, s->caret);
        return 0;
      }
      if (w == kTipTimer) {
        // Window timers repeat, so it is stopped to make it fire once.
        KillTimer(h, kTipTimer);
        if (s->hoverItem && Live(s, s->hoverItem) && s->tipItem != s->hoverItem) ShowTip(h, s, s->hoverItem);
        return 0;
      }
      return DefWindowProcW(h, m, w, l);
    case WM_MOUSEWHEEL:
      HideTip(h, s);
      // Three rows a notch, with a positive delta scrolling up: 240 / 120 * 3 moves top back by 6.
      ScrollTo(h, s, s->top - GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA * 3);
      return 0;
    case WM_VSCROLL: {
      const int page = std::max(1, PerPage(h, s) - 1);
      switch (LOWORD(w)) {
        case SB_LINEUP: ScrollTo(h, s, s->top - 1); break;
        case SB_LINEDOWN: ScrollTo(h, s, s->top + 1); break;
        case SB_PAGEUP: ScrollTo(h, s, s->top - page); break;
        case SB_PAGEDOWN: ScrollTo(h, s, s->top + page); break;
        case SB_TOP: ScrollTo(h, s, 0); break;
        // A number far beyond the end, which Layout brings down to the last valid top row.
        case SB_BOTTOM: ScrollTo(h, s, 1 << 28); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: ScrollTo(h, s, static_cast<int16_t>(HIWORD(w))); break;
        default: break;
      }
      return 0;
    }
    case WM_HSCROLL: {
      // The page size comes from the view, so the bars must be settled first.
      Layout(h, s);
      // A page keeps 16 pixels of the old view in sight and never moves by less than 16.
      const int page = std::max(16, static_cast<int>(RectWidth(ViewRect(h, s))) - 16);
      switch (LOWORD(w)) {
        case SB_LINELEFT: ScrollSideways(h, s, s->scrollX - 16); break;
        case SB_LINERIGHT: ScrollSideways(h, s, s->scrollX + 16); break;
        case SB_PAGELEFT: ScrollSideways(h, s, s->scrollX - page); break;
        case SB_PAGERIGHT: ScrollSideways(h, s, s->scrollX + page); break;
        case SB_LEFT: ScrollSideways(h, s, 0); break;
        case SB_RIGHT: ScrollSideways(h, s, 1 << 28); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: ScrollSideways(h, s, static_cast<int16_t>(HIWORD(w))); break;
        default: break;
      }
      return 0;
    }
    case WM_KEYDOWN:
      KeyDown(h, s, w);
      // The menu key asks for the context menu at the selection (the point -1, -1).
      if (w == VK_APPS && IsWindow(h)) SendMessageW(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(-1, -1));
      return 0;
    case WM_SYSKEYDOWN:
      // Shift+F10 asks for the context menu at the selection, like the menu key.
      if (w == VK_F10 && KeyHeld(VK_SHIFT)) {
        SendMessageW(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(-1, -1));
        return 0;
      }
      return DefWindowProcW(h, m, w, l);
    case WM_CHAR:
      // Space and control characters are left out; Space works the check box in KeyDown.
      if (w > 32 && w != 127 && !KeyHeld(VK_CONTROL)) TypeAhead(h, s, static_cast<char16_t>(w));
      return 0;
    case kLabelEditEnd:
      // A message from an edit that is no longer the current one is ignored. A nonzero w keeps the
      // text.
      if (s->edit && reinterpret_cast<HWND>(l) == s->edit) EndEdit(h, s, w != 0);
      return 0;

    // ---- items ----
    case TVM_INSERTITEMW: return reinterpret_cast<LRESULT>(Insert(h, s, reinterpret_cast<const TVINSERTSTRUCTW*>(l)));
    case TVM_DELETEITEM: return DeleteItem(h, s, reinterpret_cast<HTREEITEM>(l)) ? TRUE : FALSE;
    // Counts items at all levels, hidden ones included; the root node is not among them.
    case TVM_GETCOUNT: return static_cast<LRESULT>(s->live.size());
    case TVM_GETITEMW: {
      auto* out = reinterpret_cast<TVITEMW*>(l);
      if (!out || !Live(s, out->hItem)) return FALSE;
      TREEITEM* it = out->hItem;
      if ((out->mask & TVIF_TEXT) && out->pszText && out->cchTextMax > 0) {
        const std::u16string t = ItemText(h, it);
        // The text is cut to leave room for the null: with cchTextMax 5, "Folder" comes back as
        // "Fold".
        const int n = std::min(static_cast<int>(t.size()), out->cchTextMax - 1);
        std::copy_n(t.begin(), n, out->pszText);
        out->pszText[n] = 0;
      }
      if (out->mask & TVIF_IMAGE) out->iImage = it->image;
      if (out->mask & TVIF_SELECTEDIMAGE) out->iSelectedImage = it->selectedImage;
      if (out->mask & TVIF_PARAM) out->lParam = it->data;
      // An empty state mask is taken as a request for the low 16 bits.
      if (out->mask & TVIF_STATE) out->state = it->state & (out->stateMask ? out->stateMask : 0xFFFFu);
      // Real children win over the count that was set. That count comes back as stored, so it may
      // be I_CHILDRENCALLBACK.
      if (out->mask & TVIF_CHILDREN) out->cChildren = it->first ? 1 : it->childrenSet ? it->children : 0;
      return TRUE;
    }
    case TVM_SETITEMW: {
      const auto* in = reinterpret_cast<const TVITEMW*>(l);
      if (!in || !Live(s, in->hItem)) return FALSE;
      ApplyItem(in->hItem, *in);
      // The new state may change TVIS_EXPANDED, and with it the rows.
      s->rowsDirty = true;
      Invalidate(h);
      return TRUE;
    }
    case TVM_GETITEMSTATE: return Live(s, reinterpret_cast<HTREEITEM>(w)) ? static_cast<LRESULT>(reinterpret_cast<HTREEITEM>(w)->state & static_cast<UINT>(l)) : 0;
    case TVM_GETNEXTITEM: {
      auto it = reinterpret_cast<HTREEITEM>(l);
      const UINT code = static_cast<UINT>(w);
      auto out = [](TREEITEM* t) { return reinterpret_cast<LRESULT>(t); };
      // These codes work without a valid item. The ones after the Live check start from a given
      // item.
      switch (code) {
        case TVGN_ROOT: return out(s->root.first);
        case TVGN_CARET: return out(s->caret);
        case TVGN_DROPHILITE: return out(s->drop);
        case TVGN_FIRSTVISIBLE:
          // Layout brings top into range, so indexing with it is valid whenever there are rows.
          Layout(h, s);
          return out(s->rows.empty() ? nullptr : s->rows[static_cast<size_t>(s->top)]);
        case TVGN_LASTVISIBLE:
          BuildRows(s);
          // The last row of the expanded tree, which may lie far below the part on screen.
          return out(s->rows.empty() ? nullptr : s->rows.back());
        case TVGN_CHILD: {
          // Null or TVI_ROOT gives the first top-level item.
          TREEITEM* p = ParentOf(s, it);
          return out(p ? p->first : nullptr);
        }
        default: break;
      }
      if (!Live(s, it)) return 0;
      switch (code) {
        case TVGN_NEXT: return out(it->next);
        case TVGN_PREVIOUS: return out(it->prev);
        // The hidden root is not handed out, so a top-level item reports no parent.
        case TVGN_PARENT: return out(it->parent == &s->root ? nullptr : it->parent);
        case TVGN_NEXTVISIBLE:
        case TVGN_PREVIOUSVISIBLE: {
          const int row = RowOf(s, it);
          if (row < 0) return 0;
          const int next = row + (code == TVGN_NEXTVISIBLE ? 1 : -1);
          return next >= 0 && next < static_cast<int>(s->rows.size()) ? out(s->rows[static_cast<size_t>(next)]) : 0;
        }
        default: return 0;
      }
    }
    case TVM_SELECTITEM: {
      auto it = reinterpret_cast<HTREEITEM>(l);
      if (it && !Live(s, it)) return FALSE;
      switch (w) {
        case TVGN_CARET: return Select(h, s, it, TVC_UNKNOWN) ? TRUE : FALSE;
        case TVGN_DROPHILITE: SetDrop(h, s, it); return TRUE;
        case TVGN_FIRSTVISIBLE: {
          if (!it) return FALSE;
          EnsureVisible(h, s, it);
          const int row = RowOf(s, it);
          // Puts the item at the top where possible; near the end of the list Layout stops at the
          // last full page.
          ScrollTo(h, s, row);
          return TRUE;
        }
        default: return FALSE;
      }
    }
    case TVM_EXPAND: return Expand(h, s, reinterpret_cast<HTREEITEM>(l), static_cast<UINT>(w), false) ? TRUE : FALSE;
    case TVM_ENSUREVISIBLE: {
      auto it = reinterpret_cast<HTREEITEM>(l);
      if (!Live(s, it)) return FALSE;
      EnsureVisible(h, s, it);
      return TRUE;
    }
    case TVM_SORTCHILDREN:
    case TVM_SORTCHILDRENCB: {
      TREEITEM* parent = nullptr;
      PFNTVCOMPARE compare = nullptr;
      LPARAM data = 0;
      if (m == TVM_SORTCHILDRENCB) {
        const auto* cb = reinterpret_cast<const TVSORTCB*>(l);
        if (!cb || !cb->lpfnCompare) return FALSE;
        parent = ParentOf(s, cb->hParent);
        compare = cb->lpfnCompare;
        data = cb->lParam;
      } else {
        parent = ParentOf(s, reinterpret_cast<HTREEITEM>(l));
      }
      if (!parent) return FALSE;
      SortChildren(h, s, parent, compare, data, w != 0);
      return TRUE;
    }

    // ---- geometry ----
    case TVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(l);
      if (!r) return FALSE;
      HTREEITEM it = nullptr;
      // The caller passes the item's handle in the first bytes of the rectangle that receives the
      // answer. It has to be copied out before the result overwrites it.
      std::memcpy(&it, r, sizeof(it));
      if (!Live(s, it)) return FALSE;
      Layout(h, s);
      const int row = RowOf(s, it);
      if (row < 0) return FALSE;
      // A nonzero w asks for the label's rectangle, zero for the full row.
      const Parts p = ItemParts(h, s, row);
      *r = w ? p.label : p.row;
      return TRUE;
    }
    case TVM_HITTEST: {
      auto* ht = reinterpret_cast<TVHITTESTINFO*>(l);
      if (!ht) return 0;
      ht->hItem = HitTest(h, s, ht->pt, &ht->flags);
      return reinterpret_cast<LRESULT>(ht->hItem);
    }
    case TVM_GETVISIBLECOUNT: return PerPage(h, s);
    case TVM_GETINDENT: return s->indent;
    case TVM_SETINDENT: s->indent = std::max(8, static_cast<int>(w)); Invalidate(h); return 0;
    case TVM_GETITEMHEIGHT: return RowHeight(s);
    case TVM_SETITEMHEIGHT: {
      // Taken before the change, because the reply is the earlier height in effect, even if it
      // came from the font.
      const int old = RowHeight(s);
      // Read as a signed word, so -1 and other values below 1 go back to the automatic height.
      s->itemHeight = static_cast<int>(static_cast<int16_t>(LOWORD(w)));
      if (s->itemHeight < 1) s->itemHeight = 0;
      Layout(h, s);
      Invalidate(h);
      return old;
    }
    case TVM_SETIMAGELIST: {
      HIMAGELIST* slot = w == TVSIL_NORMAL ? &s->normal : w == TVSIL_STATE ? &s->stateImages : nullptr;
      if (!slot) return 0;
      // The tree does not destroy the old list; it is handed back to the caller.
      HIMAGELIST old = std::exchange(*slot, reinterpret_cast<HIMAGELIST>(l));
      Invalidate(h);
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETIMAGELIST: return reinterpret_cast<LRESULT>(w == TVSIL_NORMAL ? s->normal : w == TVSIL_STATE ? s->stateImages : nullptr);
    case TVM_SETBKCOLOR: {
      const COLORREF old = s->bk;
      // CLR_NONE has the same value as the -1 returned for a default colour, so passing back an
      // earlier reply restores the theme's colour.
      s->bk = static_cast<COLORREF>(l) == CLR_NONE ? CLR_DEFAULT : static_cast<COLORREF>(l);
      Invalidate(h);
      return static_cast<LRESULT>(old == CLR_DEFAULT ? static_cast<COLORREF>(-1) : old);
    }
    case TVM_GETBKCOLOR: return static_cast<LRESULT>(s->bk == CLR_DEFAULT ? static_cast<COLORREF>(-1) : s->bk);
    case TVM_SETTEXTCOLOR: {
      const COLORREF old = s->text;
      s->text = static_cast<COLORREF>(l) == CLR_NONE ? CLR_DEFAULT : static_cast<COLORREF>(l);
      Invalidate(h);
      return static_cast<LRESULT>(old == CLR_DEFAULT ? static_cast<COLORREF>(-1) : old);
    }
    case TVM_GETTEXTCOLOR: return static_cast<LRESULT>(s->text == CLR_DEFAULT ? static_cast<COLORREF>(-1) : s->text);

    // ---- label editing ----
    case TVM_EDITLABELW: return reinterpret_cast<LRESULT>(EditLabel(h, s, reinterpret_cast<HTREEITEM>(l)));
    case TVM_GETEDITCONTROL: return reinterpret_cast<LRESULT>(s->edit);
    case TVM_GETTOOLTIPS: return reinterpret_cast<LRESULT>(s->tip.Window());
    // Here a zero w keeps the text, the opposite of kLabelEditEnd.
    case TVM_ENDEDITLABELNOW: EndEdit(h, s, w == 0); return TRUE;
    default: return DefWindowProcW(h, m, w, l);
  }
}

}  // namespace

void RegisterTreeViewClass() { RegisterControlClass(WC_TREEVIEWW, TreeViewProc); }
