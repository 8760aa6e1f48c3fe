// The list and tree control classes of the framework: their members reach the controls, and an
// owner-drawn header column of a list control is drawn by the header's own object.
#include <gtest/gtest.h>

#include <string>

#include "platform/window/AfxCtrls.h"

namespace {

// Drives the list, tree and check-list wrapper classes against real windows and checks what comes
// back. The AfxCtrls fixture supplies a fresh top-level parent for the list, tree and view tests;
// the check-list test makes its own parent, because it has to see the notifications. The small
// classes here record callbacks: a header's draw requests, a view's initial update, a parent's
// check changes. Controls and views are local objects, so their windows are destroyed or detached
// before the test function ends.
class DrawnHeader : public CWnd {
 public:
  int drawn = 0;
  // Counts the draw requests for a header column that are handed back to the header's object. TRUE
  // marks the message as handled; anything else returns FALSE and is left to the usual handling.
  // lParam is dereferenced only once the message is known to be WM_DRAWITEM.
  BOOL OnChildNotify(UINT message, WPARAM, LPARAM lParam, LRESULT* result) override {
    const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (message != WM_DRAWITEM || !d || d->CtlType != ODT_HEADER) return FALSE;
    ++drawn;
    *result = TRUE;
    return TRUE;
  }
};

// Compares the items' data, which the list test sets to the length of each name. A negative result
// puts a first, so 4 (Bass) precedes 5 (Piano) and 7 (Strings).
int ByNameLength(LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(a - b); }

class AfxCtrls : public ::testing::Test {
 protected:
  void SetUp() override {
    top = CreateWindowExW(0, WC_DIALOGW, u"", WS_POPUP | WS_VISIBLE, 40, 40, 500, 400, nullptr, nullptr, nullptr, nullptr);
    // The tests need a CWnd as parent, while the window was made as a plain handle; TearDown
    // therefore destroys it by handle.
    parent = CWnd::FromHandle(top);
  }
  void TearDown() override { DestroyWindow(top); }
  HWND top = nullptr;
  CWnd* parent = nullptr;
};

TEST_F(AfxCtrls, ListCtrlMembersAndItsOwnerDrawnHeader) {
  CListCtrl list;
  ASSERT_TRUE(list.Create(WS_VISIBLE | WS_BORDER | LVS_REPORT, RECT{10, 10, 410, 210}, parent, 5));
  list.SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  EXPECT_EQ(list.InsertColumn(0, u"Name", LVCFMT_LEFT, 160), 0);
  EXPECT_EQ(list.InsertColumn(1, u"Size", LVCFMT_RIGHT, 80), 1);
  const char16_t* names[] = {u"Piano", u"Bass", u"Strings"};
  for (int i = 0; i < 3; ++i) {
    const int at = list.InsertItem(i, names[i]);
    list.SetItemText(at, 1, u"12");
    // The length stored here is what SortItems later passes to ByNameLength.
    list.SetItemData(at, std::u16string(names[i]).size());
  }
  EXPECT_EQ(list.GetItemCount(), 3);
  EXPECT_EQ(list.GetItemText(2, 0), u"Strings");
  EXPECT_EQ(list.GetItemText(2, 1), u"12");
  EXPECT_EQ(list.GetItemData(1), 4u);
  list.SetCheck(1);
  EXPECT_TRUE(list.GetCheck(1));
  EXPECT_FALSE(list.GetCheck(0));
  // The last argument is the mask of the bits to change, the one before it their new values.
  list.SetItemState(2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 2);
  list.SortItems(&ByNameLength, 0);
  EXPECT_EQ(list.GetItemText(0, 0), u"Bass");
  EXPECT_EQ(list.GetItemText(2, 0), u"Strings");
  // Strings has the longest name and stays at index 2, so the selection must still be found there
  // after the sort.
  EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 2);
  RECT cell;
  ASSERT_TRUE(list.GetSubItemRect(1, 1, LVIR_BOUNDS, cell));
  // The cell starts after the 1-pixel border and the 160-pixel first column, at 161.
  EXPECT_EQ(cell.left, 1 + 160);
  POINT inside{cell.left + 4, cell.top + 4};
  // The point lies in the second column, so this also checks that a hit outside the first column
  // finds the row.
  EXPECT_EQ(list.HitTest(inside), 1);
  // The header, subclassed by its own object, draws its owner-drawn column when the list paints.
  DrawnHeader header;
  ASSERT_TRUE(header.SubclassWindow(list.GetHeaderCtrl()));
  HDITEMW item;
  // The mask limits the change to the format, so the column's text and width are left alone.
  item.mask = HDI_FORMAT;
  item.fmt = HDF_OWNERDRAW;
  header.SendMessage(HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  header.Invalidate(FALSE);
  // Paints at once, without a message loop. One of the two columns is owner-drawn, so one paint
  // gives one draw request.
  header.UpdateWindow();
  EXPECT_EQ(header.drawn, 1);
  // The header window belongs to the list and goes with it, so the local object lets go of it
  // first.
  header.UnsubclassWindow();
  list.DestroyWindow();
}

// Larger item data first: Two holds 2 and One holds 1, so Two moves to the front.
int Descending(LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(b - a); }

TEST_F(AfxCtrls, TreeCtrlMembers) {
  CTreeCtrl tree;
  ASSERT_TRUE(tree.Create(WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT, RECT{10, 10, 260, 260}, parent, 6));
  HTREEITEM banks = tree.InsertItem(u"Banks");
  HTREEITEM one = tree.InsertItem(u"One", banks);
  HTREEITEM two = tree.InsertItem(u"Two", banks);
  tree.SetItemData(one, 1);
  tree.SetItemData(two, 2);
  EXPECT_EQ(tree.GetCount(), 3u);
  EXPECT_EQ(tree.GetRootItem(), banks);
  EXPECT_EQ(tree.GetChildItem(banks), one);
  EXPECT_EQ(tree.GetNextSiblingItem(one), two);
  EXPECT_EQ(tree.GetParentItem(two), banks);
  EXPECT_NE(tree.ItemHasChildren(banks), 0);
  EXPECT_EQ(tree.ItemHasChildren(one), 0);
  RECT r;
  EXPECT_FALSE(tree.GetItemRect(two, &r, TRUE));  // under a collapsed parent
  // Selecting an item under a collapsed parent expands the parent, which is why the checks after
  // it find a rectangle.
  EXPECT_TRUE(tree.SelectItem(two));                // shows it
  EXPECT_EQ(tree.GetItemState(banks, TVIS_EXPANDED), TVIS_EXPANDED);
  EXPECT_TRUE(tree.GetItemRect(two, &r, TRUE));
  // TRUE above asked for the rectangle of the text alone, so this point is on the label and not on
  // the button or the indent.
  EXPECT_EQ(tree.HitTest(POINT{r.left + 2, r.top + 2}), two);
  EXPECT_EQ(tree.GetSelectedItem(), two);
  TVSORTCB sort;
  // Sorts the children of this one item, not the whole tree.
  sort.hParent = banks;
  sort.lpfnCompare = &Descending;
  tree.SortChildrenCB(&sort);
  EXPECT_EQ(tree.GetChildItem(banks), two);
  tree.SetItemText(two, u"Second");
  EXPECT_EQ(tree.GetItemText(two), u"Second");
  EXPECT_TRUE(tree.DeleteAllItems());
  EXPECT_EQ(tree.GetCount(), 0u);
  tree.DestroyWindow();
}

// A list view of a document view kind: the control paints it and its members reach it.
class PresetView : public CListView {
 public:
  // The tests keep views as local objects, so a view must not delete itself when its window is
  // destroyed.
  PresetView() { m_bAutoDelete = false; }
  int initial = 0;
  // Fills the list when WM_INITIALUPDATE arrives. No frame or document exists here to send it, so
  // the test does; until then the list has no column and no item.
  void OnInitialUpdate() override {
    ++initial;
    GetListCtrl().InsertColumn(0, u"Preset", LVCFMT_LEFT, 120);
    GetListCtrl().InsertItem(0, u"Warm Pad");
  }
};

class FolderView : public CTreeView {
 public:
  FolderView() { m_bAutoDelete = false; }
};

TEST_F(AfxCtrls, ListAndTreeViewsAreTheirControls) {
  PresetView list;
  ASSERT_TRUE(list.Create(nullptr, u"", WS_VISIBLE | LVS_REPORT, RECT{10, 10, 210, 210}, parent, 7));
  char16_t name[32] = {};
  GetClassNameW(list.m_hWnd, name, 32);
  // The view's own window is of the list view class, not a wrapper around a child control.
  EXPECT_EQ(std::u16string(name), WC_LISTVIEWW);
  list.SendMessage(WM_INITIALUPDATE);
  EXPECT_EQ(list.initial, 1);
  EXPECT_EQ(list.GetListCtrl().GetItemText(0, 0), u"Warm Pad");
  EXPECT_NE(list.GetListCtrl().GetHeaderCtrl(), nullptr);
  list.Invalidate(FALSE);
  list.UpdateWindow();  // painted by the list view itself
  RECT r;
  EXPECT_TRUE(list.GetListCtrl().GetItemRect(0, &r, LVIR_BOUNDS));
  EXPECT_EQ(list.GetListCtrl().HitTest(POINT{r.left + 20, r.top + 2}), 0);
  FolderView tree;
  ASSERT_TRUE(tree.Create(nullptr, u"", WS_VISIBLE | TVS_HASBUTTONS, RECT{220, 10, 420, 210}, parent, 8));
  HTREEITEM root = tree.GetTreeCtrl().InsertItem(u"Library");
  tree.GetTreeCtrl().InsertItem(u"Banks", root);
  EXPECT_TRUE(tree.GetTreeCtrl().Expand(root, TVE_EXPAND));
  // Counts every item in the tree, the root and its child.
  EXPECT_EQ(tree.GetTreeCtrl().GetCount(), 2u);
  tree.UpdateWindow();
  tree.DestroyWindow();
  list.DestroyWindow();
}

// The check-list box class: lines, checks and item data through its members; a click on a line's
// box and Space toggle it and tell the parent.
class CheckParent : public CWnd {
 public:
  int changes = 0;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    // The high word of wParam is the notification code and the low word the control's id, the 429
    // given to Create below.
    if (HIWORD(wParam) == CLBN_CHKCHANGE && LOWORD(wParam) == 429) ++changes;
    return CWnd::OnCommand(wParam, lParam);
  }
};

TEST(AfxCheckList, MembersChecksAndToggles) {
  CheckParent parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, u"", WS_POPUP | WS_VISIBLE, RECT{40, 40, 300, 240}, nullptr, 0));
  CCheckListBox list;
  ASSERT_TRUE(list.Create(WS_VISIBLE | WS_BORDER | LBS_NOTIFY, RECT{10, 10, 210, 150}, &parent, 429));
  EXPECT_EQ(list.AddString(u"Status"), 0);
  EXPECT_EQ(list.AddString(u"Standard"), 1);
  // Inserting at 1 pushes Standard to index 2, so the check set on 2 below is Standard's.
  EXPECT_EQ(list.InsertString(1, u"MIDI Mode"), 1);
  list.SetItemData(1, 8);
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetText(1), u"MIDI Mode");
  EXPECT_EQ(list.GetItemData(1), 8u);
  EXPECT_EQ(list.SetCheck(2, BST_CHECKED), 0);
  // Index 7 is past the three lines and must be refused with an error.
  EXPECT_EQ(list.SetCheck(7, BST_CHECKED), LB_ERR);
  EXPECT_EQ(list.GetCheck(2), static_cast<int>(BST_CHECKED));
  EXPECT_EQ(list.GetCheck(0), static_cast<int>(BST_UNCHECKED));
  RECT line{};
  list.SendMessage(LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&line));
  // Eight pixels from the line's left edge and halfway down it, a point on the check box. The
  // rectangle is in client coordinates, hence the conversion to screen coordinates before the
  // input is injected.
  POINT box{line.left + 8, (line.top + line.bottom) / 2};
  ClientToScreen(list, &box);
  InjectMouseInput(WM_LBUTTONDOWN, box);
  InjectMouseInput(WM_LBUTTONUP, box);
  // The injected click waits in the queue until it is dispatched; the loop runs until the queue is
  // empty.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(list.GetCheck(0), static_cast<int>(BST_CHECKED));
  EXPECT_EQ(list.GetCurSel(), 0);
  list.SetFocus();
  list.SendMessage(WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ(list.GetCheck(0), static_cast<int>(BST_UNCHECKED));
  // The click and the Space count, while the SetCheck calls do not: a change made by the program
  // sends no notification.
  EXPECT_EQ(parent.changes, 2);
  list.ResetContent();
  EXPECT_EQ(list.GetCount(), 0);
  // Asking for a line that is gone gives an empty string.
  EXPECT_EQ(list.GetText(0), u"");
  // Destroys the list's window too, as it is a child of this one.
  parent.DestroyWindow();
}

}  // namespace
