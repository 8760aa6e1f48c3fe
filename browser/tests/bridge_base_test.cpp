// The UI bridge base: the factory, command routing up the bridge chain, lists, tree items, menus,
// renames and hints, and bridges that go with their nodes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/TesselBridgeFactory.h"
#include "browser/TesselBridgeIcons.h"
#include "browser/TesselUiBridge.h"
#include "browser/tests/BridgeTestSupport.h"
#include "controls/RestrictedEdit.h"
#include "platform/window/Menus.h"

// Drives UI bridges through real nodes, lists, trees and menus and checks what they show or
// report. A node created under a watched root reaches the keeper, which makes its bridge, and
// `keeper_[node]` hands that bridge out. Bridges report changes through the document to its view,
// so the tests clear `view_.hints`, act, and then read which hints arrived. Where a test needs
// special editing rules or a menu id, it builds a small bridge subclass by hand instead of taking
// one from the keeper.
HINSTANCE CalderResources_browsertest();

namespace calder::testing {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  // The root is built before the keeper becomes its client, so it has to be announced by hand.
  // Nodes created later get their bridges without such a call.
  void SetUp() override {
    document_.AddView(&view_);
    root_.UiClients().push_back(&keeper_);
    keeper_.NodeAdded(&root_);
  }
  // Takes the view off the document before the members are destroyed, since the view goes first
  // and the document would be left pointing at it.
  void TearDown() override { document_.RemoveView(&view_); }

  CDocument document_;
  HintView view_;
  // Declared before `root_`, so it is destroyed after it: the root still lists the keeper as a
  // client while its nodes go.
  BridgeKeeper keeper_{&document_};
  TesselRootNode root_;
};

TEST_F(BridgeTest, TheFactoryMakesTheRootBridgeAndNoneForUnknownKinds) {
  CTesselUiBridge* rootBridge = keeper_[&root_];
  ASSERT_NE(rootBridge, nullptr);
  EXPECT_NE(dynamic_cast<CRootUiBridge*>(rootBridge), nullptr);
  EXPECT_FALSE(rootBridge->IsShownInTree());
  EXPECT_EQ(rootBridge->GetParentBridge(), nullptr);
  EXPECT_EQ(rootBridge->GetFrame(), &keeper_);
  for (int kind : {2, 7, 51, 0}) {  // kinds no bridge class answers
    // A parentless node and a map of its own keep the keeper out of this: an unknown kind must
    // give null and also leave no entry behind in the map.
    PlainNode node(nullptr, u"x", kind);
    CTesselUiBridgeMap map;
    EXPECT_EQ(CreateUiBridgeForNode(&map, &node, rootBridge), nullptr) << kind;
    EXPECT_EQ(map.Size(), 0u) << kind;
  }
}

TEST_F(BridgeTest, CommandsClimbTheBridgeChain) {
  auto* folder = new PlainNode(&root_, u"Folder");
  auto* leaf = new PlainNode(folder, u"Leaf");
  CTesselUiBridge* folderBridge = keeper_[folder];
  CTesselUiBridge* leafBridge = keeper_[leaf];
  ASSERT_EQ(leafBridge->GetParentBridge(), folderBridge);
  ASSERT_EQ(folderBridge->GetParentBridge(), keeper_[&root_]);

  int ran = 0;
  folderBridge->MapCommand(40001, [&](UINT) { ++ran; });
  folderBridge->MapUpdate(40001, [](CCmdUI* ui) { ui->SetCheck(1); });
  // The leaf has no entry for 40001, so the command climbs to the folder, which does. A null last
  // argument means run the handler.
  EXPECT_TRUE(leafBridge->OnCmdMsg(40001, CN_COMMAND, nullptr));
  EXPECT_EQ(ran, 1) << "the parent's handler, once";
  // With a probe the call only asks whether a handler exists, so it answers true while `ran` stays
  // at 1.
  CmdHandlerProbe probe;
  EXPECT_TRUE(leafBridge->OnCmdMsg(40001, CN_COMMAND, &probe));
  EXPECT_EQ(ran, 1) << "a probe runs nothing";
  CCmdUI ui;
  // Update requests climb the same chain, with the id also carried in the CCmdUI.
  ui.m_nID = 40001;
  EXPECT_TRUE(leafBridge->OnCmdMsg(40001, CN_UPDATE_COMMAND_UI, &ui));
  // Nobody on the chain: not handled, so the frame and the application get it next.
  EXPECT_FALSE(leafBridge->OnCmdMsg(40002, CN_COMMAND, nullptr));
  ui.m_nID = 40002;
  EXPECT_FALSE(leafBridge->OnCmdMsg(40002, CN_UPDATE_COMMAND_UI, &ui));

  // Refresh is every bridge's own: the node reads itself again and the views hear code 1.
  view_.hints.clear();
  EXPECT_TRUE(leafBridge->OnCmdMsg(ID_TESSEL_REFRESH, CN_COMMAND, nullptr));
  ASSERT_EQ(view_.hints.size(), 1u);
  EXPECT_EQ(view_.hints[0], std::make_pair(static_cast<int>(kHintNodeRefreshed), static_cast<TesselNode*>(leaf)));
}

TEST_F(BridgeTest, ListsAndTreeItems) {
  auto* folder = new PlainNode(&root_, u"Folder", 100, TesselNode::kHasChildren);
  CTesselUiBridge* bridge = keeper_[folder];
  // Gives the list and the tree a window to live in.
  HWND parent = CreateWindowExW(0, WC_STATICW, u"", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  CListCtrl list;
  ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_REPORT, RECT{0, 0, 300, 200}, CWnd::FromHandle(parent), 1));

  // The base's columns: one, "Name", 180 wide.
  EXPECT_EQ(bridge->InsertListColumns(&list), 1);
  // The mask picks the fields to be read back, and the text is copied into the caller's buffer, so
  // both pointer and size must be set first.
  LVCOLUMNW column;
  WCHAR text[32] = {};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.pszText = text;
  column.cchTextMax = 32;
  ASSERT_TRUE(list.GetColumn(0, &column));
  EXPECT_EQ(std::u16string(text), u"Name");
  EXPECT_EQ(column.cx, 180);

  // No children: an empty list, still sorted.
  EXPECT_EQ(bridge->FillListView(&list), 0);
  auto* b = new PlainNode(folder, u"beta");
  auto* a = new PlainNode(folder, u"Alpha");
  auto* hidden = new PlainNode(folder, u"Hidden");
  keeper_[hidden]->SetHidden(true);
  // Rows in child order, the hidden child left out.
  EXPECT_EQ(bridge->FillListView(&list), 2);
  // Each row's item data is its node pointer. The sort callbacks receive that value, which is why
  // the comparisons below are called with nodes cast to LPARAM.
  EXPECT_EQ(list.GetItemData(0), reinterpret_cast<DWORD_PTR>(b));
  EXPECT_EQ(list.GetItemData(1), reinterpret_cast<DWORD_PTR>(a));
  // Hidden and null nodes are refused with false, and no row is added.
  EXPECT_FALSE(bridge->AddListRow(hidden, &list, 0, true));
  EXPECT_FALSE(bridge->AddListRow(nullptr, &list, 0, true));
  // Sorting by name ignores case; the other columns do not sort.
  list.SortItems(bridge->GetColumnCompareFunc(0), 1);
  EXPECT_EQ(list.GetItemText(0, 0), u"Alpha");
  list.SortItems(bridge->GetColumnCompareFunc(0), 0);
  EXPECT_EQ(list.GetItemText(0, 0), u"beta");
  EXPECT_EQ(bridge->GetColumnCompareFunc(1)(reinterpret_cast<LPARAM>(a), reinterpret_cast<LPARAM>(b), 1), 0);
  // "beta" was created first, so it is child 0 and comes before "Alpha", child 1, whatever their
  // names say. A null node compares as equal instead of being read.
  EXPECT_EQ(CompareByChildOrder(reinterpret_cast<LPARAM>(b), reinterpret_cast<LPARAM>(a), 1), -1);
  EXPECT_EQ(CompareByChildOrder(reinterpret_cast<LPARAM>(a), reinterpret_cast<LPARAM>(a), 1), 0);
  EXPECT_EQ(CompareByName(0, reinterpret_cast<LPARAM>(a), 1), 0);

  // Expand buttons: a folder not yet populated may have children; once populated, only shown and
  // unhidden children count.
  EXPECT_TRUE(bridge->HasVisibleChildren());
  // From here the answer depends on the children: true with both shown, false once both are
  // hidden, and true again when "beta" comes back.
  folder->SetFlags(TesselNode::kPopulated);
  EXPECT_TRUE(bridge->HasVisibleChildren());
  keeper_[a]->SetHidden(true);
  keeper_[b]->SetHidden(true);
  EXPECT_FALSE(bridge->HasVisibleChildren()) << "only hidden children";
  keeper_[b]->SetHidden(false);
  EXPECT_TRUE(bridge->HasVisibleChildren());

  CTreeCtrl tree;
  ASSERT_TRUE(tree.Create(WS_VISIBLE, RECT{0, 0, 300, 200}, CWnd::FromHandle(parent), 2));
  HTREEITEM item = bridge->InsertTreeItem(&tree, TVI_ROOT, TVI_LAST);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(tree.GetItemText(item), u"Folder");
  EXPECT_EQ(tree.GetItemData(item), reinterpret_cast<DWORD_PTR>(folder));
  // "beta" is the one child still shown, and that is enough for an expand button.
  EXPECT_NE(tree.ItemHasChildren(item), 0);
  keeper_[b]->SetHidden(true);
  // Brings an item already in the tree up to date after its last shown child was hidden.
  bridge->UpdateTreeItemChildren(item, &tree);
  EXPECT_EQ(tree.ItemHasChildren(item), 0);
  // The list and tree windows are children of this one and go with it.
  DestroyWindow(parent);
}

TEST_F(BridgeTest, AnEditableColumnOpensAnEditorWithTheColumnsRules) {
  // Allows editing in column 1 only, with "12" as the starting text, digits as the accepted
  // characters and a limit of 3.
  struct NumberBridge : CTesselUiBridge {
    using CTesselUiBridge::CTesselUiBridge;
    bool CanEditColumn(int column) override { return column == 1; }
    void InitColumnEdit(int, CWnd* edit) override { edit->SetWindowText(u"12"); }
    const char16_t* GetColumnAllowedChars(int) override { return u"0123456789"; }
    int GetColumnMaxLength(int) override { return 3; }
  };
  HWND parent = CreateWindowExW(0, WC_STATICW, u"", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  CListCtrl list;
  ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_REPORT, RECT{0, 0, 300, 200}, CWnd::FromHandle(parent), 1));
  list.InsertColumn(0, u"Name", LVCFMT_LEFT, 100, 0);
  list.InsertColumn(1, u"Number", LVCFMT_LEFT, 60, 1);
  PlainNode node(nullptr, u"Pad");
  // Declared after the node it points to, so it is destroyed first.
  NumberBridge bridge(&node, nullptr, &keeper_.map);
  list.InsertItem(0, u"Pad");
  EXPECT_EQ(bridge.BeginColumnEdit(&list, 0, 0), nullptr) << "not an editable column";
  CWnd* edit = bridge.BeginColumnEdit(&list, 0, 1);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->GetWindowText(), u"12");
  // The limit from GetColumnMaxLength has reached the edit control itself.
  EXPECT_EQ(edit->SendMessage(EM_GETLIMITTEXT), 3);
  // BeginColumnEdit returns a plain CWnd, so the cast is needed to ask about the allowed
  // characters: '7' is in the bridge's string, 'x' is not.
  auto* restricted = dynamic_cast<CRestrictedEdit*>(edit);
  ASSERT_NE(restricted, nullptr);
  EXPECT_TRUE(restricted->IsCharAllowed(u'7'));
  EXPECT_FALSE(restricted->IsCharAllowed(u'x'));
  DestroyWindow(parent);
}

TEST_F(BridgeTest, TheContextMenuLosesNewFolderAndItsDoubledSeparator) {
  // This module is process-wide state, so it is set back to null at the end of the test to keep
  // later tests unaffected.
  SetDefaultResourceModule(CalderResources_browsertest());
  // Exposes the base's menu id, which a resource menu is loaded by.
  struct MenuBridge : CTesselUiBridge {
    using CTesselUiBridge::CTesselUiBridge;
    void UseMenu(int id) { contextMenuId_ = id; }
  };
  PlainNode node(nullptr, u"x");
  MenuBridge bridge(&node, nullptr, &keeper_.map);
  EXPECT_EQ(bridge.CreateContextMenu(false), nullptr) << "no menu id";
  bridge.UseMenu(9901);
  // Lists a menu's items by position, because separators have no text or useful id to look up;
  // they appear as "-".
  const auto texts = [](HMENU menu) {
    std::vector<std::u16string> out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      if (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) {
        out.push_back(u"-");
        continue;
      }
      WCHAR text[64] = {};
      GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
      out.push_back(text);
    }
    return out;
  };
  HMENU full = bridge.CreateContextMenu(false);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(GetMenuItemCount(full), 10);
  // Each menu returned belongs to the caller, who must destroy it.
  DestroyMenu(full);
  // Of the 10 items 8 remain: New Folder goes, and so does one of the two separators that would
  // then stand side by side.
  HMENU cut = bridge.CreateContextMenu(true);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(texts(cut), (std::vector<std::u16string>{u"E&xplore", u"-", u"Rena&me", u"&Delete", u"-", u"Re&fresh", u"-",
                                                     u"Prope&rties"}));
  DestroyMenu(cut);
  bridge.UseMenu(9999);
  EXPECT_EQ(bridge.CreateContextMenu(true), nullptr) << "a missing resource";
  SetDefaultResourceModule(nullptr);
}

TEST_F(BridgeTest, RenamesKeepTheNodesRulesAndTellTheViews) {
  auto* node = new PlainNode(&root_, u"Pad");
  // Sets the forbidden characters and a longest length of 8: "Strings" has 7 characters and fits,
  // "Too long name" has 13 and does not.
  node->SetForbidden(u"/\\:*?\"<>|", 8);
  CTesselUiBridge* bridge = keeper_[node];
  view_.hints.clear();
  EXPECT_TRUE(bridge->Rename(u"Strings"));
  EXPECT_EQ(node->GetName(), u"Strings");
  ASSERT_EQ(view_.hints.size(), 1u);
  EXPECT_EQ(view_.hints[0], std::make_pair(static_cast<int>(kHintNodeRenamed), static_cast<TesselNode*>(node)));
  // One name for each rule: empty, a forbidden character, too long. The node must keep its earlier
  // name each time.
  for (const char16_t* refused : {u"", u"a/b", u"Too long name"}) {
    EXPECT_FALSE(bridge->Rename(refused)) << std::string(refused, refused + std::char_traits<char16_t>::length(refused));
    EXPECT_EQ(node->GetName(), u"Strings");
  }
  // Still the one hint from the successful rename; a refused one tells the views nothing.
  EXPECT_EQ(view_.hints.size(), 1u);
  std::u16string shown;
  bridge->GetStatusText(shown);
  EXPECT_EQ(shown, u"Strings");
}

TEST_F(BridgeTest, BridgesGoWithTheirNodesAndWithTheTree) {
  // Uses a root and keeper of its own, on the heap, because the test deletes the whole tree
  // itself.
  auto* root = new TesselRootNode();
  BridgeKeeper keeper;
  root->UiClients().push_back(&keeper);
  keeper.NodeAdded(root);
  auto* a = new PlainNode(root, u"a");
  new PlainNode(new PlainNode(a, u"b"), u"c");
  // The root, a, b and c have one bridge each.
  EXPECT_EQ(keeper.map.Size(), 4u);
  delete a;
  EXPECT_EQ(keeper.map.Size(), 1u) << "the subtree's bridges went with it";
  new PlainNode(new PlainNode(root, u"d"), u"e");
  // Deleting the tree tells no client of each node, but the keeper lets every bridge go.
  delete root;
  EXPECT_EQ(keeper.map.Size(), 0u);

  // A map deleted with bridges in it deletes them, children first.
  CTesselUiBridgeMap map;
  PlainNode parent(nullptr, u"p");
  auto* parentBridge = new CTesselUiBridge(&parent, nullptr, &map);
  map.Set(&parent, parentBridge);
  PlainNode child(nullptr, u"c");
  map.Set(&child, new CTesselUiBridge(&child, parentBridge, &map));
  // Called while both nodes are alive: the map was declared before them, so its own destructor
  // would run after they are gone. The child's bridge holds a pointer to the parent's, hence the
  // order.
  map.DeleteAll();
  EXPECT_EQ(map.Size(), 0u);
}

TEST(BridgeIcons, TheSetDrawsBlendedIconsAtBothSizes) {
  // An id outside the set gives null, not a substitute icon.
  EXPECT_EQ(TesselBridgeIcon(99999, 16), nullptr);
  HICON small = TesselBridgeIcon(kIconPreset, 16);
  HICON large = TesselBridgeIcon(kIconPreset, 32);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_NE(small, large);
  // Repeated calls return the same handle, so a caller must not destroy it.
  EXPECT_EQ(TesselBridgeIcon(kIconPreset, 16), small) << "shared";
  // Drawn over a field: some pixels take the ink, the corners stay the field, and the edges blend.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 32, 32);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const COLORREF field = GetSysColor(COLOR_WINDOW);
  HBRUSH brush = CreateSolidBrush(field);
  const RECT all{0, 0, 32, 32};
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  ASSERT_TRUE(DrawIconEx(dc, 0, 0, large, 32, 32, 0, nullptr, DI_NORMAL));
  int inked = 0;
  int blended = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const COLORREF c = GetPixel(dc, x, y);
      if (c == field) continue;
      ++inked;
      // Counts the in-between shades by their red part: more than 8 above the field and below 200.
      // With a field at 30, levels 39 to 199 count as blended.
      const int level = GetRValue(c);
      if (level > GetRValue(field) + 8 && level < 200) ++blended;
    }
  EXPECT_EQ(GetPixel(dc, 0, 31), field);
  EXPECT_GT(inked, 100);
  EXPECT_GT(blended, 10) << "anti-aliased edges";
  // A bitmap must be out of the device context before it can be deleted, so the old one is
  // selected back first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace
}  // namespace calder::testing
