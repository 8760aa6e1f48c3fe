// The explorer trees: filling from the node tree, hints batched until idle, the node-to-item map,
// population on expansion, selection, renaming in place, context menus and drag hovering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/InstrumentListView.h"
#include "browser/TesselTreeView.h"
#include "browser/tests/BridgeTestSupport.h"
#include "browser/tests/ViewsTestSupport.h"
#include "hub/TesselSettings.h"
#include "platform/window/AfxApp.h"
#include "model/TesselData.h"
#include "model/TesselList.h"

HINSTANCE CalderResources_browsertest();

namespace calder::testing {
namespace {

// A bridge with the test menu ("E&xplore", "Rena&me" 32772, ...) that notes the node a command
// reaches and what the tree showed highlighted meanwhile.
struct MenuBridge : CTesselUiBridge {
  MenuBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map, std::vector<TesselNode*>* log)
      : CTesselUiBridge(node, parent, map) {
    contextMenuId_ = 9901;
    MapCommand(32772, [this, log](UINT) { log->push_back(GetNode()); });
  }
};

class TreeViewTest : public ViewsTest {
 protected:
  CTesselTreeView* Tree(int page) {
    auto* left = dynamic_cast<CTesselLeftSplitterView*>(frame_->Left()->Page(page));
    return left ? dynamic_cast<CTesselTreeView*>(left->Pane(left->GetRowCount() - 1)) : nullptr;
  }
  // The labels of an item's children, in the tree's order.
  std::vector<std::u16string> Labels(CTesselTreeView* tree, HTREEITEM parent = TVI_ROOT) {
    std::vector<std::u16string> out;
    CTreeCtrl& ctrl = tree->GetTreeCtrl();
    for (HTREEITEM i = ctrl.GetChildItem(parent); i; i = ctrl.GetNextSiblingItem(i)) out.push_back(ctrl.GetItemText(i));
    return out;
  }
  std::vector<TesselNode*> Nodes(CTesselTreeView* tree, HTREEITEM parent) {
    std::vector<TesselNode*> out;
    CTreeCtrl& ctrl = tree->GetTreeCtrl();
    for (HTREEITEM i = ctrl.GetChildItem(parent); i; i = ctrl.GetNextSiblingItem(i))
      out.push_back(reinterpret_cast<TesselNode*>(ctrl.GetItemData(i)));
    return out;
  }
  // `count` free preset numbers from the top down.
  std::vector<int> FreePresetIndexes(int count) {
    std::vector<int> out;
    CTesselList* presets = hub_->GetBank()->presets;
    for (int i = 127; i >= 0 && static_cast<int>(out.size()) < count; --i)
      if (i >= presets->Count() || !presets->GetAt(i)) out.push_back(i);
    return out;
  }
  TesselNode* AddPreset(int index) {
    EXPECT_TRUE(hub_->Submit(new K8AddObjectCommand(hub_, kTagPreset, index), true));
    return Presets()->FindChildByIndex(static_cast<uint16_t>(index));
  }
  static std::vector<TesselNode*> Children(TesselNode* node) {
    std::vector<TesselNode*> out;
    for (int i = 0; i < node->GetChildCount(); ++i) out.push_back(node->GetChild(i));
    return out;
  }
};

TEST_F(TreeViewTest, EachTreeShowsItsOwnSubtree) {
  doc_->GetLibraryNode()->EnsurePopulated();
  MakeFrame();
  CTesselTreeView* instrument = Tree(0);
  CTesselTreeView* system = Tree(1);
  CTesselTreeView* library = Tree(2);
  ASSERT_TRUE(instrument && system && library);
  // The instrument's folders at the root level; the instrument itself is the strip above.
  EXPECT_EQ(Nodes(instrument, TVI_ROOT), Children(Instrument()));
  // One item, the desktop.
  EXPECT_EQ(Nodes(system, TVI_ROOT), std::vector<TesselNode*>{doc_->GetDesktopNode()});
  EXPECT_EQ(Nodes(library, TVI_ROOT), Children(doc_->GetLibraryNode()));
}

TEST_F(TreeViewTest, AddedNodesAreAppendedAtOnceAndSortedOnceAtIdleTime) {
  MakeFrame();
  CTesselTreeView* tree = Tree(0);
  CTreeCtrl& ctrl = tree->GetTreeCtrl();
  const HTREEITEM folder = tree->FindItem(Presets());
  ASSERT_NE(folder, nullptr);
  ctrl.Expand(folder, TVE_EXPAND);
  Idle();
  ASSERT_EQ(Nodes(tree, folder), Children(Presets()));
  const size_t before = Nodes(tree, folder).size();

  // Ten presets numbered from the top down: each one's node goes before the others in the folder.
  std::vector<TesselNode*> added;
  for (int index : FreePresetIndexes(10)) added.push_back(AddPreset(index));
  EXPECT_EQ(tree->PendingWork(), CTesselTreeView::kPendingRedraw | CTesselTreeView::kPendingSort);
  EXPECT_EQ(tree->PendingSortItem(), folder);
  std::vector<TesselNode*> shown = Nodes(tree, folder);
  ASSERT_EQ(shown.size(), before + 10);
  EXPECT_EQ(std::vector<TesselNode*>(shown.end() - 10, shown.end()), added) << "appended as they came";
  for (TesselNode* node : added) EXPECT_NE(tree->FindItem(node), nullptr);

  Idle();
  EXPECT_EQ(tree->PendingWork(), 0);
  EXPECT_EQ(Nodes(tree, folder), Children(Presets())) << "the node tree's order after the one sort";

  // A second report of a node that has its item inserts nothing.
  frame_->Hint(kHintNodeAdded, added.front());
  EXPECT_EQ(Nodes(tree, folder).size(), before + 10);
  // Removing a node takes its item (and only its item) away.
  ASSERT_TRUE(hub_->Submit(new K8DeleteObjectCommand(hub_, kTagPreset, added.front()->ObjectIndex()), true));
  Idle();
  EXPECT_EQ(Nodes(tree, folder), Children(Presets()));
}

TEST_F(TreeViewTest, HintsOutsideATreesSubtreeLeaveItAlone) {
  doc_->GetLibraryNode()->EnsurePopulated();
  MakeFrame();
  CTesselTreeView* instrument = Tree(0);
  CTesselTreeView* library = Tree(2);
  const std::vector<TesselNode*> instrumentItems = Nodes(instrument, TVI_ROOT);
  const std::vector<TesselNode*> libraryItems = Nodes(library, TVI_ROOT);
  ASSERT_FALSE(instrumentItems.empty());
  ASSERT_FALSE(libraryItems.empty());

  // A library node renamed: only the library tree relabels.
  TesselNode* banks = doc_->GetLibraryNode()->GetChild(0);
  banks->SetName(u"Renamed Banks");
  frame_->Hint(kHintNodeRenamed, banks);
  EXPECT_EQ(library->GetTreeCtrl().GetItemText(library->FindItem(banks)), u"Renamed Banks");
  EXPECT_EQ(Nodes(instrument, TVI_ROOT), instrumentItems);

  // Codes that are not the trees' business change nothing anywhere.
  for (int code : {7, 8, 10, 11, 12, 16, 32}) {
    frame_->Hint(code, Presets());
    frame_->Hint(code, banks);
  }
  EXPECT_EQ(Nodes(instrument, TVI_ROOT), instrumentItems);
  EXPECT_EQ(Nodes(library, TVI_ROOT), libraryItems);
  // A command's update for a voice, a zone or a link has no item to touch.
  for (int32_t tag : {HintTag("K8V1"), HintTag("K8Z1"), HintTag("K8L1")}) {
    CommandUpdateHint update;
    update.kind = 2;
    update.tag = tag;
    CTesselHint hint(Presets()->GetChild(0), 0, &update);
    doc_->UpdateAllViews(nullptr, kHintNodeUpdated, &hint);
  }
  EXPECT_EQ(instrument->PendingWork() & CTesselTreeView::kPendingSort, 0);

  // The instrument about to be replaced: its tree empties, the others keep their items.
  frame_->Hint(kHintInstrumentReplacing, Instrument());
  EXPECT_TRUE(Nodes(instrument, TVI_ROOT).empty());
  EXPECT_EQ(Nodes(library, TVI_ROOT), libraryItems);
  EXPECT_EQ(instrument->FindItem(Presets()), nullptr) << "the map forgets deleted items";
  // Code 1 for the instrument refills the whole tree: its folders, no item for the instrument.
  frame_->Hint(kHintNodeRefreshed, Instrument());
  EXPECT_EQ(Nodes(instrument, TVI_ROOT), instrumentItems);
  // The library rebuilt: only the library tree empties.
  frame_->Hint(kHintLibraryRebuilding, doc_->GetLibraryNode());
  EXPECT_TRUE(Nodes(library, TVI_ROOT).empty());
  EXPECT_EQ(Nodes(instrument, TVI_ROOT), instrumentItems);
  frame_->Hint(kHintNodeRefreshed, doc_->GetLibraryNode());
  EXPECT_EQ(Nodes(library, TVI_ROOT), libraryItems);
}

TEST_F(TreeViewTest, CodeOneInsertsAMissingItemAndWaitsWhileALabelIsEdited) {
  MakeFrame();
  CTesselTreeView* tree = Tree(0);
  CTreeCtrl& ctrl = tree->GetTreeCtrl();
  TesselNode* presets = Presets();
  // The folder's item gone (as after a deletion the tree was not told of): code 1 makes it again.
  ctrl.DeleteItem(tree->FindItem(presets));
  ASSERT_EQ(tree->FindItem(presets), nullptr);
  frame_->Hint(kHintNodeRefreshed, presets);
  const HTREEITEM item = tree->FindItem(presets);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Nodes(tree, item), Children(presets));

  // While a label is being edited, code 1 is ignored.
  TesselNode* multisetups = Instrument()->FindMemoryFolder(kTagMultiSetup);
  multisetups->SetFlags(TesselNode::kRenamable);
  ASSERT_NE(ctrl.EditLabel(tree->FindItem(multisetups)), nullptr);
  ctrl.DeleteItem(tree->FindItem(presets));
  frame_->Hint(kHintNodeRefreshed, presets);
  EXPECT_EQ(tree->FindItem(presets), nullptr);
  ctrl.EndEditLabelNow(TRUE);
  frame_->Hint(kHintNodeRefreshed, presets);
  EXPECT_NE(tree->FindItem(presets), nullptr);
}

TEST_F(TreeViewTest, SelectingPopulatesAndExpandsAsTheSettingSays) {
  WriteFile("Folders/A/Inner/x.txt", "x");
  WriteFile("Folders/B/Inner/y.txt", "y");
  MakeFrame();
  CTesselTreeView* tree = Tree(1);
  CTreeCtrl& ctrl = tree->GetTreeCtrl();
  // Two folders of the file system, shown under the desktop as the system tree shows them.
  auto* parent = new TesselSystemFolderNode(doc_->GetDesktopNode(), Path("Folders"));
  parent->EnsurePopulated();
  ASSERT_EQ(parent->GetChildCount(), 2);
  TesselNode* a = parent->GetChild(0);
  TesselNode* b = parent->GetChild(1);
  const HTREEITEM itemA = tree->FindItem(a);
  const HTREEITEM itemB = tree->FindItem(b);
  ASSERT_TRUE(itemA && itemB);
  ASSERT_EQ(ctrl.GetChildItem(itemA), nullptr) << "not populated before it is opened";

  // Off (the default): the folder gets its children but stays closed; the frame hears it.
  ctrl.SelectItem(itemA);
  EXPECT_EQ(a->GetChildCount(), 1);
  EXPECT_EQ(Nodes(tree, itemA), Children(a));
  EXPECT_FALSE(ctrl.GetItemState(itemA, TVIS_EXPANDED) & TVIS_EXPANDED);
  ASSERT_FALSE(frame_->selections.empty());
  EXPECT_EQ(frame_->selections.back(), BridgeOf(a));

  // On: the next folder selected opens.
  TesselSettings(doc_->GetSettingsKey()).SetInt(u"Expand Tree Items When Selected", 1);
  ctrl.SelectItem(itemB);
  EXPECT_EQ(Nodes(tree, itemB), Children(b));
  EXPECT_TRUE(ctrl.GetItemState(itemB, TVIS_EXPANDED) & TVIS_EXPANDED);
  EXPECT_EQ(frame_->selections.back(), BridgeOf(b));
  TesselSettings(doc_->GetSettingsKey()).SetInt(u"Expand Tree Items When Selected", 0);

  // The frame's selection coming back (SelectBridge) moves the caret without a new report.
  const size_t reports = frame_->selections.size();
  tree->SelectBridge(BridgeOf(a));
  EXPECT_EQ(ctrl.GetSelectedItem(), itemA);
  EXPECT_EQ(frame_->selections.size(), reports + 1) << "the tree reports what the user selects";
  // A bridge the tree has no item for clears the caret.
  tree->SelectBridge(BridgeOf(Presets()));
  EXPECT_EQ(ctrl.GetSelectedItem(), nullptr);
}

TEST_F(TreeViewTest, AFolderThatTurnsOutEmptyLosesItsButton) {
  doc_->GetLibraryNode()->EnsurePopulated();
  MakeFrame();
  CTesselTreeView* tree = Tree(2);
  CTreeCtrl& ctrl = tree->GetTreeCtrl();
  // The library's banks folder: without an index it has nothing to show.
  TesselNode* banks = doc_->GetLibraryNode()->GetChild(0);
  const HTREEITEM item = tree->FindItem(banks);
  ASSERT_NE(item, nullptr);
  banks->SetFlags(TesselNode::kHasChildren);
  banks->ClearFlags(TesselNode::kPopulated);
  BridgeOf(banks)->UpdateTreeItemChildren(item, &ctrl);
  ASSERT_TRUE(ctrl.ItemHasChildren(item));
  ctrl.Expand(item, TVE_EXPAND);
  EXPECT_FALSE(ctrl.ItemHasChildren(item));
}

TEST_F(TreeViewTest, RenamingInPlaceRejectsForbiddenCharactersAndShowsTheNewName) {
  MakeFrame();
  CTesselTreeView* tree = Tree(0);
  CTreeCtrl& ctrl = tree->GetTreeCtrl();
  auto* node = new PlainNode(Instrument(), u"Scratch", 100, TesselNode::kRenamable);
  node->SetForbidden(u"/?", 32);
  const HTREEITEM item = tree->FindItem(node);
  ASSERT_NE(item, nullptr);
  CWnd* edit = ctrl.EditLabel(item);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->GetWindowText(), u"Scratch");
  // The node's forbidden characters never reach the text.
  edit->SetWindowText(u"");
  for (char16_t c : std::u16string(u"My/Set?s")) edit->SendMessage(WM_CHAR, c, 0);
  EXPECT_EQ(edit->GetWindowText(), u"MySets");
  ctrl.EndEditLabelNow(FALSE);
  EXPECT_EQ(node->GetName(), u"MySets");
  EXPECT_EQ(ctrl.GetItemText(item), u"MySets");
  EXPECT_GT(frame_->titleUpdates, 0);

  // A node that may not be renamed gets no editor; Rename (32786) is greyed for it.
  TesselNode* multisetups = Instrument()->FindMemoryFolder(kTagMultiSetup);
  multisetups->ClearFlags(TesselNode::kRenamable);
  EXPECT_EQ(ctrl.EditLabel(tree->FindItem(multisetups)), nullptr);
  ctrl.SelectItem(tree->FindItem(multisetups));
  struct Probe : CCmdUI {
    BOOL enabled = -1;
    void Enable(BOOL on) override { enabled = on; }
  } probe;
  probe.m_nID = 32786;
  EXPECT_TRUE(tree->OnCmdMsg(32786, CN_UPDATE_COMMAND_UI, &probe));
  EXPECT_EQ(probe.enabled, FALSE);
  ctrl.SelectItem(item);
  EXPECT_TRUE(tree->OnCmdMsg(32786, CN_UPDATE_COMMAND_UI, &probe));
  EXPECT_EQ(probe.enabled, TRUE);
  EXPECT_TRUE(tree->OnCmdMsg(32786, CN_COMMAND, nullptr));
  EXPECT_NE(ctrl.GetEditControl(), nullptr) << "Rename opens the editor on the caret item";
  ctrl.EndEditLabelNow(TRUE);
}

TEST_F(TreeViewTest, HoldingADragStillOverAnItemOpensItAfterTenTicks) {
  MakeFrame();
  CTesselTreeView* tree = Tree(1);
  CTreeCtrl& ctrl = tree->GetTreeCtrl();
  const HTREEITEM item = tree->FindItem(doc_->GetDesktopNode());
  RECT r{};
  ctrl.GetItemRect(item, &r, TRUE);
  POINT at{r.left + 4, (r.top + r.bottom) / 2};
  POINT screen = at;
  tree->ClientToScreen(&screen);
  SetCursorPos(screen.x, screen.y);
  tree->OnDragEnter(nullptr, 0, at);
  for (int tick = 0; tick < 9; ++tick) tree->OnDragTimer();
  EXPECT_FALSE(ctrl.GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED);
  // One pixel further: the count starts again.
  SetCursorPos(screen.x + 1, screen.y);
  tree->OnDragTimer();
  for (int tick = 0; tick < 9; ++tick) tree->OnDragTimer();
  EXPECT_FALSE(ctrl.GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED);
  tree->OnDragTimer();
  EXPECT_TRUE(ctrl.GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED);
  tree->OnDragLeave();
}

TEST_F(TreeViewTest, AMenuOnAnotherItemActsOnThatItemAndGivesTheCaretBack) {
  SetDefaultResourceModule(CalderResources_browsertest());
  std::vector<TesselNode*> reached;
  MakeFrame(RUNTIME_CLASS(CNullView), SIZE{960, 600},
            [&](TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map) -> CTesselUiBridge* {
              return node->GetKind() == 100 ? new MenuBridge(node, parent, map, &reached) : nullptr;
            });
  CTesselTreeView* tree = Tree(0);
  CTreeCtrl& ctrl = tree->GetTreeCtrl();
  auto* first = new PlainNode(Instrument(), u"First");
  auto* second = new PlainNode(Instrument(), u"Second");
  const HTREEITEM firstItem = tree->FindItem(first);
  const HTREEITEM secondItem = tree->FindItem(second);
  ctrl.SelectItem(firstItem);
  frame_->SetActiveView(tree);
  tree->SetFocus();
  ASSERT_EQ(ctrl.GetSelectedItem(), firstItem) << "the focus keeps the frame's current item";
  RECT r{};
  ctrl.GetItemRect(secondItem, &r, TRUE);
  POINT at{r.left + 4, (r.top + r.bottom) / 2};
  tree->ClientToScreen(&at);

  // "Rena&me" chosen by its mnemonic while the menu is open.
  ChooseByMnemonic(u'm');
  tree->SendMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tree->m_hWnd), MAKELPARAM(at.x, at.y));
  EXPECT_EQ(reached, std::vector<TesselNode*>{second}) << "the command reached the item under the pointer";
  EXPECT_EQ(ctrl.GetSelectedItem(), firstItem) << "the caret came back";
  EXPECT_EQ(ctrl.GetDropHilightItem(), nullptr);

  // From the keyboard the menu is the caret item's.
  EXPECT_EQ(::GetFocus(), tree->m_hWnd) << "the menu gives the keyboard back";
  ChooseByMnemonic(u'm');
  tree->SendMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tree->m_hWnd), MAKELPARAM(-1, -1));
  EXPECT_EQ(reached, (std::vector<TesselNode*>{second, first}));
  SetDefaultResourceModule(nullptr);
}

}  // namespace
}  // namespace calder::testing

namespace calder::testing {
namespace {

TEST_F(TreeViewTest, KeysAndTheFramesMessages) {
  CWinApp app(u"Views");
  MakeFrame();
  app.m_pMainWnd = frame_.get();
  std::vector<UINT> commands;
  frame_->MapCommandRange(32782, 32789, [&](UINT id) { commands.push_back(id); });
  CTesselTreeView* tree = Tree(0);
  CTreeCtrl& ctrl = tree->GetTreeCtrl();
  auto* folder = new PlainNode(Instrument(), u"Folder", 100, TesselNode::kRenamable);
  auto* child = new PlainNode(folder, u"Child", 100, TesselNode::kRenamable);
  const HTREEITEM folderItem = tree->FindItem(folder);
  const HTREEITEM childItem = tree->FindItem(child);
  ASSERT_TRUE(folderItem && childItem);

  // Backspace and Delete go to the main window as Back and Delete.
  tree->SendMessage(WM_KEYDOWN, VK_BACK, 0);
  tree->SendMessage(WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(commands, (std::vector<UINT>{32782, 32789}));
  // Right goes to the first child, Left back to the parent, and Left on an open item closes it.
  ctrl.SelectItem(folderItem);
  tree->SendMessage(WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(ctrl.GetSelectedItem(), childItem);
  tree->SendMessage(WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(ctrl.GetSelectedItem(), folderItem);
  ASSERT_TRUE(ctrl.GetItemState(folderItem, TVIS_EXPANDED) & TVIS_EXPANDED);
  tree->SendMessage(WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_FALSE(ctrl.GetItemState(folderItem, TVIS_EXPANDED) & TVIS_EXPANDED);

  // RWM_EXPAND_NODE opens the node's item; RWM_EDIT_LABEL opens its parent and edits it.
  tree->SendMessage(RWM_EXPAND_NODE, reinterpret_cast<WPARAM>(folder), 0);
  EXPECT_TRUE(ctrl.GetItemState(folderItem, TVIS_EXPANDED) & TVIS_EXPANDED);
  ctrl.Expand(folderItem, TVE_COLLAPSE);
  tree->SendMessage(RWM_EDIT_LABEL, 0, reinterpret_cast<LPARAM>(BridgeOf(child)));
  EXPECT_TRUE(ctrl.GetItemState(folderItem, TVIS_EXPANDED) & TVIS_EXPANDED);
  ASSERT_NE(ctrl.GetEditControl(), nullptr);
  EXPECT_EQ(ctrl.GetEditControl()->GetWindowText(), u"Child");
  ctrl.EndEditLabelNow(TRUE);

  // The selected bridges: the caret item's.
  std::vector<CTesselUiBridge*> selected{nullptr, nullptr};
  tree->SendMessage(RWM_GET_SELECTED_BRIDGES, reinterpret_cast<WPARAM>(&selected), 0);
  EXPECT_EQ(selected, std::vector<CTesselUiBridge*>{BridgeOf(folder)});
  // The object numbers shown or not: every item takes its bridge's display name again.
  child->SetName(u"Renumbered");
  tree->SendMessage(RWM_OBJECT_NUMBERS_CHANGED, 0, 0);
  EXPECT_EQ(ctrl.GetItemText(childItem), u"Renumbered");
  // A double click asks the frame to make the editor pane active.
  NMHDR nm;
  nm.hwndFrom = tree->m_hWnd;
  nm.idFrom = static_cast<UINT_PTR>(tree->GetDlgCtrlID());
  nm.code = NM_DBLCLK;
  ::SendMessageW(::GetParent(tree->m_hWnd), WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm));
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  EXPECT_EQ(frame_->editorActivations, 1);
  app.m_pMainWnd = nullptr;
}

}  // namespace
}  // namespace calder::testing

namespace calder::testing {
namespace {

TEST_F(TreeViewTest, ADraggedItemCarriesItsBridge) {
  MakeFrame();
  CTesselTreeView* tree = Tree(0);
  const HTREEITEM item = tree->FindItem(Presets());
  RECT r{};
  tree->GetTreeCtrl().GetItemRect(item, &r, TRUE);
  POINT from{r.left + 6, (r.top + r.bottom) / 2};
  tree->ClientToScreen(&from);
  Catcher catcher;
  catcher.Register(frame_->Right());
  POINT to{100, 100};
  frame_->Right()->ClientToScreen(&to);
  DragWithPointer(from, to);
  EXPECT_EQ(catcher.dropped, std::vector<CTesselUiBridge*>{BridgeOf(Presets())});
  catcher.Revoke();
}

}  // namespace
}  // namespace calder::testing
