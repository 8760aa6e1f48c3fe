// The instrument strip: its two-line text, what it follows of the frame's selection, and the
// click, drag and menu of real pointer input, and drops on its row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/InstrumentListView.h"
#include "browser/TesselDragDrop.h"
#include "browser/TesselTreeView.h"
#include "browser/tests/ViewsTestSupport.h"

HINSTANCE CalderResources_browsertest();

namespace calder::testing {
namespace {

// The instrument's bridge with the test menu ("E&xplore" 32771, ...): not shown in the trees.
struct InstrumentBridge : CTesselUiBridge {
  InstrumentBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map, std::vector<UINT>* log)
      : CTesselUiBridge(node, parent, map) {
    shownInTree_ = false;
    contextMenuId_ = 9901;
    MapCommand(32771, [log](UINT id) { log->push_back(id); });
  }
};

class StripTest : public ViewsTest {
 protected:
  void MakeStripFrame() {
    SetDefaultResourceModule(CalderResources_browsertest());
    MakeFrame(RUNTIME_CLASS(CNullView), SIZE{960, 600},
              [this](TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map) -> CTesselUiBridge* {
                return node->GetKind() == TesselNode::kKindInstrument ? new InstrumentBridge(node, parent, map, &commands_)
                                                                      : nullptr;
              });
  }
  void TearDown() override {
    SetDefaultResourceModule(nullptr);
    ViewsTest::TearDown();
  }
  CInstrumentListView* Strip(int page) {
    auto* left = dynamic_cast<CTesselLeftSplitterView*>(frame_->Left()->Page(page));
    return dynamic_cast<CInstrumentListView*>(left->Pane(0));
  }
  // The middle of the strip's row, on the screen.
  POINT RowPoint(CInstrumentListView* strip) {
    RECT r{};
    strip->GetListCtrl().GetItemRect(0, &r, LVIR_BOUNDS);
    POINT p{r.left + 60, (r.top + r.bottom) / 2};
    strip->ClientToScreen(&p);
    return p;
  }
  bool Selected(CInstrumentListView* strip) {
    return (strip->GetListCtrl().GetItemState(0, LVIS_SELECTED) & LVIS_SELECTED) != 0;
  }

  std::vector<UINT> commands_;
};

TEST(InstrumentText, NameAndFileNameOnTwoLines) {
  struct Case {
    const char16_t* name;
    const char16_t* path;
    const char16_t* text;
  } cases[] = {
      {u"Sampler", u"/b/Piano.kvb", u"Sampler\r\n(Piano.kvb)"},
      {u"Sampler", u"", u"Sampler\r\n(Untitled)"},
      {u"Calder Nova", u"Strings.k8b", u"Calder Nova\r\n(Strings.k8b)"},
  };
  for (const Case& c : cases) EXPECT_EQ(CInstrumentListView::InstrumentText(c.name, c.path), c.text);
}

TEST_F(StripTest, TheRowFollowsTheInstrumentsNameAndFile) {
  Instrument()->SetName(u"Calder Nova");
  MakeStripFrame();
  CInstrumentListView* strip = Strip(1);
  EXPECT_EQ(strip->RowText(), u"Calder Nova\r\n(Demo.kvb)");
  EXPECT_EQ(strip->InstrumentBridge(), BridgeOf(Instrument()));

  // Saved under another name: codes 1 and 4 for the instrument relabel the row, others do not.
  doc_->SetPathName(Wide(Path("Other.kvb")), false);
  frame_->Hint(kHintNodeUpdated, Instrument());
  EXPECT_EQ(strip->RowText(), u"Calder Nova\r\n(Demo.kvb)");
  frame_->Hint(kHintNodeRenamed, Instrument());
  EXPECT_EQ(strip->RowText(), u"Calder Nova\r\n(Other.kvb)");
  doc_->SetPathName(u"", false);
  Instrument()->SetName(u"Sampler");
  frame_->Hint(kHintNodeRefreshed, Instrument());
  EXPECT_EQ(strip->RowText(), u"Sampler\r\n(Untitled)");
  // A hint for another node leaves it.
  Instrument()->SetName(u"Changed");
  frame_->Hint(kHintNodeRenamed, Presets());
  EXPECT_EQ(strip->RowText(), u"Sampler\r\n(Untitled)");
}

TEST_F(StripTest, TheRowShowsWhetherTheInstrumentIsTheFramesSelection) {
  MakeStripFrame();
  CInstrumentListView* strip = Strip(0);
  strip->SelectBridge(BridgeOf(Instrument()));
  EXPECT_EQ(strip->GetListCtrl().GetItemState(0, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
  strip->SelectBridge(BridgeOf(Presets()));
  EXPECT_FALSE(Selected(strip));
  strip->SelectBridge(BridgeOf(Instrument()));
  strip->SelectBridge(nullptr);
  EXPECT_FALSE(Selected(strip));
}

TEST_F(StripTest, PressAndReleaseSelectsPressAndMoveDragsTheRightButtonOpensTheMenu) {
  MakeStripFrame();
  CInstrumentListView* strip = Strip(0);
  const POINT at = RowPoint(strip);

  // Press and release without moving: the instrument becomes the frame's selection, once.
  InjectMouseInput(WM_MOUSEMOVE, at);
  InjectMouseInput(WM_LBUTTONDOWN, at);
  InjectMouseInput(WM_LBUTTONUP, at);
  Pump();
  EXPECT_TRUE(Selected(strip));
  EXPECT_EQ(frame_->selections, std::vector<CTesselUiBridge*>{BridgeOf(Instrument())});
  EXPECT_EQ(strip->DropHighlightRow(), -1);

  // Press, move beyond the drag distance, release over another window: a drag of the instrument.
  strip->SelectBridge(nullptr);
  Catcher catcher;
  catcher.Register(frame_->Right());
  POINT target{0, 0};
  frame_->Right()->ClientToScreen(&target);
  target.x += 100;
  target.y += 100;
  InjectMouseInput(WM_LBUTTONDOWN, at);
  InjectMouseInput(WM_MOUSEMOVE, POINT{at.x + 20, at.y});
  InjectMouseInput(WM_MOUSEMOVE, target);
  InjectMouseInput(WM_LBUTTONUP, target);
  Pump();
  EXPECT_EQ(catcher.dropped, std::vector<CTesselUiBridge*>{BridgeOf(Instrument())});
  EXPECT_FALSE(Selected(strip)) << "a drag selects nothing";
  EXPECT_EQ(frame_->selections.size(), 1u);
  catcher.Revoke();

  // A release above the strip, after a move that never starts a drag (negative coordinates): the
  // loop holds the pointer, so it still ends there, as a click.
  strip->SelectBridge(nullptr);
  InjectMouseInput(WM_MOUSEMOVE, at);
  InjectMouseInput(WM_LBUTTONDOWN, at);
  InjectMouseInput(WM_MOUSEMOVE, POINT{at.x, at.y - 60});
  InjectMouseInput(WM_LBUTTONUP, POINT{at.x, at.y - 60});
  Pump();
  EXPECT_TRUE(Selected(strip));

  // Right press and release: the instrument's menu; "E&xplore" reaches the frame's routing.
  InjectMouseInput(WM_MOUSEMOVE, at);
  InjectMouseInput(WM_RBUTTONDOWN, at);
  InjectMouseInput(WM_RBUTTONUP, at);
  ChooseByMnemonic(u'x');
  Pump();
  EXPECT_EQ(commands_, std::vector<UINT>{32771});
  EXPECT_EQ(strip->DropHighlightRow(), -1) << "the highlight goes with the menu";
}

TEST_F(StripTest, DropsOnTheRowGoToTheInstrumentBridge) {
  MakeStripFrame();
  CInstrumentListView* strip = Strip(1);
  RECT r{};
  strip->GetListCtrl().GetItemRect(0, &r, LVIR_BOUNDS);
  strip->OnDragOver(nullptr, 0, POINT{r.left + 40, (r.top + r.bottom) / 2});
  EXPECT_EQ(strip->DropHighlightRow(), 0);
  RECT client;
  strip->GetClientRect(&client);
  EXPECT_EQ(strip->OnDragOver(nullptr, 0, POINT{client.right - 2, client.bottom + 40}), DROPEFFECT_NONE);
  EXPECT_EQ(strip->DropHighlightRow(), -1);
  strip->OnDragLeave();
}

}  // namespace
}  // namespace calder::testing

namespace calder::testing {
namespace {

TEST_F(ViewsTest, ABankFileDroppedOnTheStripOfAnyTabOpensAsOnTheInstrument) {
  WriteDemoBank("Other.kvb");
  MakeFrame();
  auto* left = dynamic_cast<CTesselLeftSplitterView*>(frame_->Left()->Page(1));
  auto* strip = dynamic_cast<CInstrumentListView*>(left->Pane(0));
  ASSERT_NE(strip->InstrumentBridge(), nullptr);
  RECT r{};
  strip->GetListCtrl().GetItemRect(0, &r, LVIR_BOUNDS);
  // Another program drops the file on the System tab's strip.
  ASSERT_TRUE(PostDroppedFiles(strip->m_hWnd, POINT{r.left + 40, (r.top + r.bottom) / 2}, {Wide(Path("Other.kvb"))}));
  Pump();
  EXPECT_EQ(doc_->GetPathName(), Wide(Path("Other.kvb")));
  EXPECT_NE(strip->RowText().find(u"(Other.kvb)"), std::u16string::npos) << Narrow(strip->RowText());
  // The other strips show it too, and the instrument tree holds the new bank's folders.
  auto* sampler = dynamic_cast<CTesselLeftSplitterView*>(frame_->Left()->Page(0));
  EXPECT_EQ(dynamic_cast<CInstrumentListView*>(sampler->Pane(0))->RowText(), strip->RowText());
  Idle();
  auto* tree = dynamic_cast<CTesselTreeView*>(sampler->Pane(1));
  EXPECT_NE(tree->FindItem(Presets()), nullptr);
}

}  // namespace
}  // namespace calder::testing
