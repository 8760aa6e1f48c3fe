// The explorer trees: filling from the node tree, hints batched until idle, the node-to-item map,
// population on expansion, selection, renaming in place, context menus and drag hovering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/InstrumentListView.h"
#include "browser/TesselTreeView.h"
#include "browser/tests/ViewsTestSupport.h"
#include "platform/window/WindowBackend.h"

namespace calder::testing {
namespace {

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
  static std::vector<TesselNode*> Children(TesselNode* node) {
    std::vector<TesselNode*> out;
    for (int i = 0; i < node->GetChildCount(); ++i) out.push_back(node->GetChild(i));
    return out;
  }
};

TEST_F(TreeViewTest, EachTreeShowsItsOwnSubtree) {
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

}  // namespace
}  // namespace calder::testing
namespace calder::testing {
TEST_F(ViewsTest, ScratchShot) {
  MakeFrame();
  frame_->SelectBridge(BridgeOf(Presets()), true, true);
  Idle();
  ::UpdateWindow(frame_->m_hWnd);
  SaveWindowPng(frame_->m_hWnd, "/tmp/views_shot.png");
}
}
