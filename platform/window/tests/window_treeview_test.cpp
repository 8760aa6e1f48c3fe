// The tree view: notifications and values for scripted clicks, keys and messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/TreeView.h"

namespace {

// Drives a tree view with injected clicks and keys and with direct messages, and checks the
// notifications its parent receives and the state it ends in. ParentProc turns each notification
// into a Note and appends it to the fixture's list through gNotes; tests then pick out one kind
// with Of. The last two fields depend on the code: item data before and after, with -1 for no
// item, but screen position for a context menu and level and data for custom drawing. The globals
// gRefuse and gPopulate let a test change how the parent answers.
struct Note {
  UINT code;
  UINT action;
  LPARAM oldData;
  LPARAM newData;
};
std::vector<Note>* gNotes = nullptr;
LRESULT gRefuse = 0;  // a code the parent answers TRUE to
int gPopulate = 0;    // children the parent adds when an item first expands
// Text from the last finished label edit, or "<null>" when the edit was cancelled.
std::u16string gEndText;

// Without gNotes everything takes the default path. Otherwise most notifications are recorded at
// the end and answered with 0, which lets the view go on; label edits and custom drawing need
// other answers and return early.
LRESULT ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (gNotes && m == WM_CONTEXTMENU) {
    // The message number itself serves as the code, so Of(WM_CONTEXTMENU) finds it among the
    // notifications.
    gNotes->push_back(Note{m, 0, GET_X_LPARAM(l), GET_Y_LPARAM(l)});
    return 0;
  }
  if (!gNotes || m != WM_NOTIFY) return DefWindowProcW(h, m, w, l);
  const auto* nm = reinterpret_cast<const NMHDR*>(l);
  Note n{nm->code, 0, -1, -1};
  switch (nm->code) {
    case TVN_SELCHANGINGW:
    case TVN_SELCHANGEDW:
    case TVN_ITEMEXPANDINGW:
    case TVN_ITEMEXPANDEDW:
    case TVN_DELETEITEMW:
    case TVN_BEGINDRAGW: {
      const auto* tv = reinterpret_cast<const NMTREEVIEWW*>(l);
      n.action = tv->action;
      // The data of an item means something only when its handle is set, so a null handle is
      // recorded as -1.
      n.oldData = tv->itemOld.hItem ? tv->itemOld.lParam : -1;
      n.newData = tv->itemNew.hItem ? tv->itemNew.lParam : -1;
      // Children are loaded on demand, only when an item is opening and has never been expanded.
      // They are inserted while the view waits for the answer, so they are in place when the
      // expansion goes on. The first gets data 900, the next 901.
      if (nm->code == TVN_ITEMEXPANDINGW && tv->action == TVE_EXPAND && gPopulate > 0 &&
          !(tv->itemNew.state & TVIS_EXPANDEDONCE)) {
        for (int i = 0; i < gPopulate; ++i) {
          TVINSERTSTRUCTW ins;
          ins.hParent = tv->itemNew.hItem;
          ins.hInsertAfter = TVI_LAST;
          ins.item.mask = TVIF_TEXT | TVIF_PARAM;
          ins.item.pszText = const_cast<LPWSTR>(u"Loaded");
          ins.item.lParam = 900 + i;
          SendMessageW(nm->hwndFrom, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins));
        }
      }
      break;
    }
    case TVN_ENDLABELEDITW: {
      const auto* di = reinterpret_cast<const NMTVDISPINFOW*>(l);
      // A null text means the edit was cancelled.
      gEndText = di->item.pszText ? std::u16string(di->item.pszText) : u"<null>";
      n.newData = di->item.lParam;
      gNotes->push_back(n);
      // TRUE accepts the new text. With 0 the view would keep the old label.
      return TRUE;
    }
    case TVN_GETINFOTIPW: {
      auto* tip = reinterpret_cast<NMTVGETINFOTIPW*>(const_cast<NMHDR*>(nm));
      // The tip ends in the last digit of the item's data, so a test can tell which item was asked
      // about: data 2 gives "Tip for 2".
      const std::u16string text = u"Tip for " + std::u16string(1, static_cast<char16_t>(u'0' + tip->lParam % 10));
      std::copy(text.begin(), text.end(), tip->pszText);
      // The copy above leaves out the terminator, so it is added by hand.
      tip->pszText[text.size()] = 0;
      n.newData = tip->lParam;
      break;
    }
    case NM_CUSTOMDRAW: {
      const auto* cd = reinterpret_cast<const NMTVCUSTOMDRAW*>(l);
      n.action = cd->nmcd.dwDrawStage;
      n.oldData = cd->iLevel;
      n.newData = cd->nmcd.lItemlParam;
      gNotes->push_back(n);
      // Drawing notices must be asked for step by step: the answer to the first asks for one
      // before each row, and the answer to that asks for one after the row. With anything less,
      // the later notices would not come.
      return cd->nmcd.dwDrawStage == CDDS_PREPAINT ? CDRF_NOTIFYITEMDRAW : CDRF_NOTIFYPOSTPAINT;
    }
    default: break;
  }
  gNotes->push_back(n);
  // Recorded before it is refused, so a refused step still shows up in the notes.
  return nm->code == static_cast<UINT>(gRefuse) ? TRUE : 0;
}

// Runs until the queue is empty, so messages posted while others are being handled are handled
// too.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}
// Takes a point in the window's own coordinates and converts it, as injected input is in screen
// coordinates. The queue is pumped after each event, so the view has reacted before the next one.
void Mouse(HWND h, UINT message, POINT p) {
  ClientToScreen(h, &p);
  InjectMouseInput(message, p);
  Pump();
}
void Click(HWND h, POINT p) {
  Mouse(h, WM_LBUTTONDOWN, p);
  Mouse(h, WM_LBUTTONUP, p);
}
void Key(int vk, char16_t ch = 0) {
  InjectKeyInput(vk, true, ch);
  InjectKeyInput(vk, false);
  Pump();
}
// Sleeps first and pumps afterwards, so timers that fell due in the meantime are delivered in that
// one pass.
void Wait(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  Pump();
}

class TreeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNotes = &notes;
    // These globals outlive a test, so a value left by one must not change the parent's answers in
    // the next.
    gRefuse = 0;
    gPopulate = 0;
    WNDCLASSW wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"TreeViewTestParent";
    RegisterClassW(&wc);
    top = CreateWindowExW(0, u"TreeViewTestParent", u"", WS_POPUP | WS_VISIBLE, 50, 50, 500, 400, nullptr, nullptr,
                          nullptr, nullptr);
    tv = CreateWindowExW(0, WC_TREEVIEWW, u"",
                         WS_CHILD | WS_VISIBLE | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_EDITLABELS |
                             TVS_SHOWSELALWAYS,
                         10, 10, 300, 200, top, reinterpret_cast<HMENU>(static_cast<intptr_t>(3)), nullptr, nullptr);
  }
  void TearDown() override {
    // Destroying the parent takes the tree view with it. gNotes is cleared only afterwards, since
    // notifications sent during destruction still reach ParentProc.
    DestroyWindow(top);
    UnregisterClassW(u"TreeViewTestParent", nullptr);
    gNotes = nullptr;
  }
  // Inserts an item and returns its handle, or null when the view refuses the parent. The default
  // -2 for children means not given: the value is then left out of the mask and ignored, which
  // keeps 0, 1 and the callback value -1 usable.
  HTREEITEM Add(HTREEITEM parent, const char16_t* text, LPARAM data, HTREEITEM after = TVI_LAST, int children = -2) {
    TVINSERTSTRUCTW ins;
    ins.hParent = parent;
    ins.hInsertAfter = after;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM | (children != -2 ? TVIF_CHILDREN : 0);
    ins.item.pszText = const_cast<LPWSTR>(text);
    ins.item.lParam = data;
    ins.item.cChildren = children;
    return reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
  }
  // The start item may be null for codes that concern the whole view, such as the root, the caret
  // or the first visible row.
  HTREEITEM Next(HTREEITEM item, UINT code) const {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
  }
  // Gives -1 when the view refuses the handle, the same mark the notes use for no item.
  LPARAM Data(HTREEITEM item) const {
    TVITEMW it;
    it.mask = TVIF_PARAM;
    it.hItem = item;
    return SendMessageW(tv, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)) ? it.lParam : -1;
  }
  std::u16string Text(HTREEITEM item) const {
    WCHAR buffer[64] = {};
    TVITEMW it;
    it.mask = TVIF_TEXT;
    it.hItem = item;
    it.pszText = buffer;
    it.cchTextMax = 64;
    SendMessageW(tv, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    return buffer;
  }
  UINT State(HTREEITEM item, UINT mask) const { return static_cast<UINT>(SendMessageW(tv, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), mask)); }
  RECT ItemRect(HTREEITEM item, bool label) const {
    RECT r{};
    // The message reads the item handle from the start of the rectangle it will fill, so the
    // handle's bytes are copied over the first fields before sending.
    std::memcpy(static_cast<void*>(&r), &item, sizeof(item));
    // A refusal, as for an item under a collapsed parent, becomes an empty rectangle. Centre would
    // then give (0, 0), so use it only for items that are shown.
    if (!SendMessageW(tv, TVM_GETITEMRECT, label, reinterpret_cast<LPARAM>(&r))) return RECT{};
    return r;
  }
  POINT Centre(HTREEITEM item) const {
    const RECT r = ItemRect(item, true);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Copies the matching notes in order of arrival, so an index or back() follows the order of
  // events.
  std::vector<Note> Of(UINT code) const {
    std::vector<Note> out;
    for (const Note& n : notes) {
      if (n.code == code) out.push_back(n);
    }
    return out;
  }
  std::vector<Note> notes;
  HWND top = nullptr;
  HWND tv = nullptr;
};

TEST_F(TreeViewTest, StructureOrderAndCheckedHandles) {
  HTREEITEM b = Add(TVI_ROOT, u"Banks", 1);
  HTREEITEM a = Add(TVI_ROOT, u"Audio", 2, TVI_FIRST);
  HTREEITEM p = Add(TVI_ROOT, u"presets", 3, TVI_SORT);
  Add(TVI_ROOT, u"Multis", 4, TVI_SORT);
  EXPECT_EQ(Next(nullptr, TVGN_ROOT), a);
  std::vector<std::u16string> order;
  for (HTREEITEM i = Next(nullptr, TVGN_ROOT); i; i = Next(i, TVGN_NEXT)) order.push_back(Text(i));
  // Multis is inserted last but by label, so it lands between Banks and presets. A sorted
  // insertion relies on the siblings already being in order.
  EXPECT_EQ(order, (std::vector<std::u16string>{u"Audio", u"Banks", u"Multis", u"presets"}));
  HTREEITEM c1 = Add(b, u"Piano", 10);
  HTREEITEM c2 = Add(b, u"Organ", 11, c1);
  EXPECT_EQ(Next(b, TVGN_CHILD), c1);
  EXPECT_EQ(Next(c1, TVGN_NEXT), c2);
  EXPECT_EQ(Next(c2, TVGN_PREVIOUS), c1);
  EXPECT_EQ(Next(c2, TVGN_PARENT), b);
  EXPECT_EQ(Next(b, TVGN_PARENT), nullptr);
  EXPECT_EQ(SendMessageW(tv, TVM_GETCOUNT, 0, 0), 6);
  // Deleting a parent deletes (and reports) its children; its handles are refused afterwards.
  SendMessageW(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(b));
  // One note for the item and one for each of its two children. The parent's own, with data 1,
  // comes last, so children are reported first.
  ASSERT_EQ(Of(TVN_DELETEITEMW).size(), 3u);
  EXPECT_EQ(Of(TVN_DELETEITEMW)[2].oldData, 1);
  EXPECT_EQ(SendMessageW(tv, TVM_GETCOUNT, 0, 0), 3);
  // The old handles now point at nothing. The view must recognise that and refuse them in each of
  // these calls.
  EXPECT_EQ(Data(c1), -1);
  EXPECT_EQ(Add(c1, u"Orphan", 99), nullptr);
  EXPECT_FALSE(SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(c2)));
  EXPECT_FALSE(SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(b)));
  EXPECT_EQ(Next(p, TVGN_NEXT), nullptr);
}

TEST_F(TreeViewTest, ExpandingAsksFirstAndOnlyOnceByMessage) {
  gPopulate = 2;
  HTREEITEM folder = Add(TVI_ROOT, u"Folder", 1, TVI_LAST, 1);  // children to come
  // Claims to have children while having none, so the view shows a button and asks the parent when
  // the item is opened.
  HTREEITEM empty = Add(TVI_ROOT, u"Empty", 2, TVI_LAST, 1);
  ASSERT_TRUE(SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder)));
  ASSERT_EQ(Of(TVN_ITEMEXPANDINGW).size(), 1u);
  EXPECT_EQ(Of(TVN_ITEMEXPANDINGW)[0].action, TVE_EXPAND);
  EXPECT_EQ(Of(TVN_ITEMEXPANDEDW).size(), 1u);
  // The second flag remembers that the item has been open before; the silence of the later
  // messages depends on it.
  EXPECT_EQ(State(folder, TVIS_EXPANDED | TVIS_EXPANDEDONCE), TVIS_EXPANDED | TVIS_EXPANDEDONCE);
  EXPECT_EQ(Data(Next(folder, TVGN_CHILD)), 900);
  // By message, once expanded once: no more notifications.
  SendMessageW(tv, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(folder));
  SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder));
  EXPECT_EQ(Of(TVN_ITEMEXPANDINGW).size(), 1u);
  // By the user (the button), always; the parent may refuse.
  const RECT row = ItemRect(folder, false);
  const RECT label = ItemRect(folder, true);
  // 19 / 2 is 9 in whole numbers, so the point lies 13 pixels left of the label at mid-row. The
  // hit test confirms that it is on the button before anything is clicked.
  const POINT button{label.left - 19 / 2 - 4, (row.top + row.bottom) / 2};
  TVHITTESTINFO ht;
  ht.pt = button;
  SendMessageW(tv, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht));
  EXPECT_EQ(ht.flags, TVHT_ONITEMBUTTON);
  Click(tv, button);
  EXPECT_EQ(State(folder, TVIS_EXPANDED), 0u);
  EXPECT_EQ(Of(TVN_ITEMEXPANDINGW).size(), 2u);
  EXPECT_EQ(Of(TVN_ITEMEXPANDINGW)[1].action, TVE_COLLAPSE);
  // The item is collapsed now, so this click would open it; the parent's TRUE must leave it
  // closed.
  gRefuse = TVN_ITEMEXPANDINGW;
  Click(tv, button);
  EXPECT_EQ(State(folder, TVIS_EXPANDED), 0u);
  gRefuse = 0;
  // An item that populates to nothing loses its button.
  gPopulate = 0;
  SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(empty));
  EXPECT_EQ(State(empty, TVIS_EXPANDED), 0u);
  TVITEMW it;
  it.mask = TVIF_CHILDREN;
  it.hItem = empty;
  SendMessageW(tv, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  // The item was inserted with 1. Expanding it found no children, so the view corrected the value.
  EXPECT_EQ(it.cChildren, 0);
  // Collapse-reset removes the children and forgets the first expansion; the caret, on a child,
  // moves up to the folder.
  SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder));
  SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Next(folder, TVGN_CHILD)));
  SendMessageW(tv, TVM_EXPAND, TVE_COLLAPSE | TVE_COLLAPSERESET, reinterpret_cast<LPARAM>(folder));
  EXPECT_EQ(Next(folder, TVGN_CHILD), nullptr);
  // With the flag cleared, the next expansion counts as a first one again and would ask the parent
  // for children.
  EXPECT_EQ(State(folder, TVIS_EXPANDEDONCE), 0u);
  EXPECT_EQ(Next(nullptr, TVGN_CARET), folder);
  EXPECT_EQ(State(folder, TVIS_SELECTED), TVIS_SELECTED);
}

TEST_F(TreeViewTest, CaretMovesByMouseKeysAndMessagesWithTheirActions) {
  HTREEITEM a = Add(TVI_ROOT, u"Alpha", 1);
  HTREEITEM a1 = Add(a, u"One", 11);
  HTREEITEM a2 = Add(a, u"Two", 12);
  HTREEITEM b = Add(TVI_ROOT, u"Beta", 2);
  // Injected keys go to the window with the focus, so the view needs it before the key steps.
  SetFocus(tv);
  ASSERT_TRUE(SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a)));
  ASSERT_EQ(Of(TVN_SELCHANGEDW).size(), 1u);
  EXPECT_EQ(Of(TVN_SELCHANGEDW)[0].action, TVC_UNKNOWN);
  // Nothing was selected before, so there is no old item.
  EXPECT_EQ(Of(TVN_SELCHANGEDW)[0].oldData, -1);
  EXPECT_EQ(Of(TVN_SELCHANGEDW)[0].newData, 1);
  // Right expands, Right again goes to the first child, Down to the next; Left goes up, Left
  // collapses; Backspace goes to the parent.
  struct Step {
    int key;
    HTREEITEM caret;
    bool expanded;
  };
  // The steps form one walk, each starting where the last one ended. Down from Two leaves the
  // branch and reaches Beta, and Up comes back to Two because Alpha is still open. The multiply
  // key opens the item and leaves the caret where it is.
  const Step steps[] = {{VK_RIGHT, a, true},  {VK_RIGHT, a1, true}, {VK_DOWN, a2, true}, {VK_DOWN, b, true},
                        {VK_UP, a2, true},    {VK_LEFT, a, true},   {VK_LEFT, a, false}, {VK_END, b, false},
                        {VK_HOME, a, false},  {VK_MULTIPLY, a, true}, {VK_DOWN, a1, true}, {VK_BACK, a, true}};
  for (const Step& s : steps) {
    Key(s.key);
    EXPECT_EQ(Next(nullptr, TVGN_CARET), s.caret) << "key " << s.key;
    EXPECT_EQ(State(a, TVIS_EXPANDED) != 0, s.expanded) << "key " << s.key;
  }
  // Each key press is reported to the parent, also one that only opens or closes an item.
  EXPECT_EQ(Of(TVN_KEYDOWN).size(), std::size(steps));
  EXPECT_EQ(Of(TVN_SELCHANGEDW).back().action, TVC_BYKEYBOARD);
  // The menu key asks the parent for a context menu at the selection.
  Key(VK_APPS);
  ASSERT_EQ(Of(WM_CONTEXTMENU).size(), 1u);
  // A position of -1, -1 says that the request came from the keyboard, so the parent has to choose
  // the place itself.
  EXPECT_EQ(Of(WM_CONTEXTMENU)[0].oldData, -1);
  EXPECT_EQ(Of(WM_CONTEXTMENU)[0].newData, -1);
  // A click on a label selects by mouse; the parent may refuse.
  Click(tv, Centre(b));
  EXPECT_EQ(Next(nullptr, TVGN_CARET), b);
  EXPECT_EQ(Of(TVN_SELCHANGEDW).back().action, TVC_BYMOUSE);
  // Refusing the notice sent before the change keeps the caret on Beta.
  gRefuse = TVN_SELCHANGINGW;
  Click(tv, Centre(a));
  EXPECT_EQ(Next(nullptr, TVGN_CARET), b);
  gRefuse = 0;
  // Collapsing the caret's parent moves the caret up; deleting the caret moves it on.
  SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a2));
  SendMessageW(tv, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(a));
  EXPECT_EQ(Next(nullptr, TVGN_CARET), a);
  SendMessageW(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(a));
  EXPECT_EQ(Next(nullptr, TVGN_CARET), b);
  EXPECT_EQ(State(b, TVIS_SELECTED), TVIS_SELECTED);
  // The drop highlight is apart from the caret.
  HTREEITEM c = Add(TVI_ROOT, u"Gamma", 3);
  SendMessageW(tv, TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(c));
  EXPECT_EQ(Next(nullptr, TVGN_DROPHILITE), c);
  EXPECT_EQ(State(c, TVIS_DROPHILITED), TVIS_DROPHILITED);
  EXPECT_EQ(Next(nullptr, TVGN_CARET), b);
  // A null item clears the highlight, and the item that had it loses its state flag.
  SendMessageW(tv, TVM_SELECTITEM, TVGN_DROPHILITE, 0);
  EXPECT_EQ(State(c, TVIS_DROPHILITED), 0u);
}

// Puts larger data first. It compares and does not subtract, since a difference of two LPARAM
// values may not fit into the int result.
int ByDataDescending(LPARAM a, LPARAM b, LPARAM) { return a > b ? -1 : a < b ? 1 : 0; }

TEST_F(TreeViewTest, SortChildrenByCallbackAndByLabel) {
  HTREEITEM root = Add(TVI_ROOT, u"Root", 0);
  HTREEITEM x = Add(root, u"b", 1);
  Add(root, u"C", 3);
  Add(root, u"a", 2);
  Add(x, u"z", 5);
  Add(x, u"y", 6);
  TVSORTCB cb;
  cb.hParent = root;
  cb.lpfnCompare = &ByDataDescending;
  // TRUE asks for the levels below as well, so y with 6 must come before z with 5 under the first
  // item.
  ASSERT_TRUE(SendMessageW(tv, TVM_SORTCHILDRENCB, TRUE, reinterpret_cast<LPARAM>(&cb)));
  std::vector<LPARAM> order;
  for (HTREEITEM i = Next(root, TVGN_CHILD); i; i = Next(i, TVGN_NEXT)) order.push_back(Data(i));
  EXPECT_EQ(order, (std::vector<LPARAM>{3, 2, 1}));
  EXPECT_EQ(Data(Next(x, TVGN_CHILD)), 6);  // recursed
  SendMessageW(tv, TVM_SORTCHILDREN, FALSE, reinterpret_cast<LPARAM>(root));
  order.clear();
  for (HTREEITEM i = Next(root, TVGN_CHILD); i; i = Next(i, TVGN_NEXT)) order.push_back(Data(i));
  // Upper and lower case count as equal here; by character code, C would come first.
  EXPECT_EQ(order, (std::vector<LPARAM>{2, 1, 3}));  // a, b, C
  // A made-up handle that no insertion returned must be refused, not followed.
  cb.hParent = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(0x1234));
  EXPECT_FALSE(SendMessageW(tv, TVM_SORTCHILDRENCB, FALSE, reinterpret_cast<LPARAM>(&cb)));
}

TEST_F(TreeViewTest, RectanglesHitTestAndEnsureVisible) {
  HTREEITEM parent = Add(TVI_ROOT, u"Parent", 1);
  HTREEITEM child = Add(parent, u"Child", 2);
  EXPECT_EQ(ItemRect(child, true).right, 0);  // hidden under a collapsed parent: no rectangle
  SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
  const RECT pl = ItemRect(parent, true);
  const RECT cl = ItemRect(child, true);
  EXPECT_EQ(cl.left - pl.left, SendMessageW(tv, TVM_GETINDENT, 0, 0));
  EXPECT_EQ(cl.top, pl.bottom + 2);  // the label rectangles are inset a pixel in their rows
  const RECT row = ItemRect(child, false);
  EXPECT_EQ(row.left, 1);
  EXPECT_GT(row.right, cl.right);
  TVHITTESTINFO ht;
  ht.pt = Centre(child);
  EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht))), child);
  EXPECT_EQ(ht.flags, TVHT_ONITEMLABEL);
  // Still inside the child's row but beyond its text, which is a different answer from hitting the
  // label.
  ht.pt = POINT{cl.right + 20, ht.pt.y};
  SendMessageW(tv, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht));
  EXPECT_EQ(ht.flags, TVHT_ONITEMRIGHT);
  // Only two rows are shown and both lie above y = 150, so there is no item to return.
  ht.pt = POINT{100, 150};
  EXPECT_EQ(SendMessageW(tv, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), 0);
  EXPECT_EQ(ht.flags, TVHT_NOWHERE);
  // Forty more items: ensuring the last one visible scrolls it to the bottom row; one under a
  // collapsed parent is shown by expanding the parent.
  HTREEITEM last = nullptr;
  for (int i = 0; i < 40; ++i) last = Add(TVI_ROOT, u"Item", 100 + i);
  HTREEITEM deep = Add(last, u"Deep", 500);
  const int visible = static_cast<int>(SendMessageW(tv, TVM_GETVISIBLECOUNT, 0, 0));
  SendMessageW(tv, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(deep));
  EXPECT_EQ(State(last, TVIS_EXPANDED), TVIS_EXPANDED);
  const RECT dr = ItemRect(deep, false);
  EXPECT_LE(dr.bottom, 199);
  // The same as saying that the gap below the row is smaller than one row height, so the item
  // stands in the last full row.
  EXPECT_GT(dr.bottom, 199 - dr.bottom + dr.top);
  HTREEITEM first = Next(nullptr, TVGN_FIRSTVISIBLE);
  int shown = 0;
  // Walks from the top visible row to the item without counting the item itself, hence one less
  // than the visible count. The null check ends the loop if the item is never met.
  for (HTREEITEM i = first; i && i != deep; i = Next(i, TVGN_NEXTVISIBLE)) ++shown;
  EXPECT_EQ(shown, visible - 1);
}

TEST_F(TreeViewTest, DeepItemsScrollSideways) {
  HTREEITEM parent = TVI_ROOT;
  HTREEITEM first = nullptr;
  for (int level = 0; level < 12; ++level) {
    // Each item becomes the parent of the next, so the label moves one indent to the right per
    // level until it lies beyond the view.
    parent = Add(parent, u"A rather long folder name", level);
    if (!first) first = parent;
  }
  SendMessageW(tv, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(parent));
  RECT deep = ItemRect(parent, true);
  EXPECT_GE(deep.left, 1);
  EXPECT_LT(deep.left, 300);
  EXPECT_LT(ItemRect(first, true).left, 1);  // scrolled away to the left
  // The visible rows lost one to the horizontal bar; SB_LEFT brings the start back.
  EXPECT_EQ(SendMessageW(tv, TVM_GETVISIBLECOUNT, 0, 0), (200 - 2 - 12) / static_cast<int>(SendMessageW(tv, TVM_GETITEMHEIGHT, 0, 0)));
  SendMessageW(tv, WM_HSCROLL, SB_LEFT, 0);
  EXPECT_GE(ItemRect(first, true).left, 1);
  SendMessageW(tv, WM_HSCROLL, SB_RIGHT, 0);
  deep = ItemRect(parent, true);
  EXPECT_LE(deep.right, 300 - 1);
  // Scrolled fully right, the label must end within 20 pixels of the right edge and not run far
  // past or short of it.
  EXPECT_GT(deep.right, 300 - 1 - 20);
  // Resting on a label the view's edge cuts shows it whole (without asking the parent).
  SendMessageW(tv, WM_HSCROLL, SB_LEFT, 0);
  const RECT cut = ItemRect(parent, true);
  ASSERT_GT(cut.right, 300);
  Mouse(tv, WM_MOUSEMOVE, POINT{std::max<int>(cut.left + 10, 0), (cut.top + cut.bottom) / 2});
  // The tip appears only after the mouse has rested, so the wait has to be longer than that delay.
  Wait(700);
  HWND tip = reinterpret_cast<HWND>(SendMessageW(tv, TVM_GETTOOLTIPS, 0, 0));
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(GetWindowString(tip), u"A rather long folder name");
  // The view lacks TVS_INFOTIP here, so it shows the label itself and the parent is not asked.
  EXPECT_TRUE(Of(TVN_GETINFOTIPW).empty());
}

TEST_F(TreeViewTest, LabelEditDragCustomDrawAndInfoTips) {
  HTREEITEM a = Add(TVI_ROOT, u"Alpha", 1);
  HTREEITEM b = Add(a, u"Beta", 2);
  SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
  SetFocus(tv);
  SendMessageW(tv, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(b));
  Key(VK_F2);
  HWND edit = reinterpret_cast<HWND>(SendMessageW(tv, TVM_GETEDITCONTROL, 0, 0));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(GetWindowString(edit), u"Beta");
  // The edit opens with its text selected, so one typed letter replaces "Beta" completely.
  Key('G', u'G');
  Key(VK_RETURN, u'\r');
  EXPECT_EQ(gEndText, u"G");
  EXPECT_EQ(Text(b), u"G");
  SendMessageW(tv, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(a));
  // TRUE cancels the edit. The parent answers TRUE here too, so it is the null text that keeps the
  // old label.
  SendMessageW(tv, TVM_ENDEDITLABELNOW, TRUE, 0);
  EXPECT_EQ(gEndText, u"<null>");
  EXPECT_EQ(Text(a), u"Alpha");
  // A press on an item and a move of a few pixels starts a drag of it.
  POINT p = Centre(a);
  Mouse(tv, WM_LBUTTONDOWN, p);
  p.x += 10;
  Mouse(tv, WM_MOUSEMOVE, p);
  Mouse(tv, WM_LBUTTONUP, p);
  ASSERT_EQ(Of(TVN_BEGINDRAGW).size(), 1u);
  EXPECT_EQ(Of(TVN_BEGINDRAGW)[0].newData, 1);
  // Custom draw: each row before and after, with its level and data.
  notes.clear();
  InvalidateRect(tv, nullptr, FALSE);
  UpdateWindow(tv);
  std::vector<Note> draws = Of(NM_CUSTOMDRAW);
  // One notice for the whole view, then one before and one after each of the two rows: 1 + 2 * 2.
  // Index 3 is therefore the second row, the child at level 1.
  ASSERT_EQ(draws.size(), 5u);
  EXPECT_EQ(draws[0].action, CDDS_PREPAINT);
  EXPECT_EQ(draws[1].action, CDDS_ITEMPREPAINT);
  EXPECT_EQ(draws[3].action, CDDS_ITEMPREPAINT);
  EXPECT_EQ(draws[3].oldData, 1);  // level
  EXPECT_EQ(draws[3].newData, 2);
  EXPECT_EQ(draws[4].action, CDDS_ITEMPOSTPAINT);
  // Info tips: resting on an item asks the parent for its tip and shows it.
  SetWindowLongW(tv, GWL_STYLE, GetWindowLongW(tv, GWL_STYLE) | static_cast<LONG>(TVS_INFOTIP));
  Mouse(tv, WM_MOUSEMOVE, Centre(b));
  Wait(700);
  ASSERT_EQ(Of(TVN_GETINFOTIPW).size(), 1u);
  EXPECT_EQ(Of(TVN_GETINFOTIPW)[0].newData, 2);
  HWND tip = reinterpret_cast<HWND>(SendMessageW(tv, TVM_GETTOOLTIPS, 0, 0));
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(GetWindowString(tip), u"Tip for 2");
  // A key press must hide the tip at once, without any mouse movement.
  Key(VK_DOWN);
  EXPECT_FALSE(IsWindowVisible(tip));
}

}  // namespace
