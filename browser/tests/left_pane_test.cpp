// The left pane: the tab view with its three pages and equal tab widths, commands to the visible
// page, the fixed-row pages, the library filter form and the library page's first activation, and
// the empty right pane.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "browser/InstrumentListView.h"
#include "browser/TesselLibraryBridges.h"
#include "browser/TesselTreeView.h"
#include "browser/tests/BridgeTestSupport.h"
#include "browser/tests/ViewsTestSupport.h"
#include "controls/RvxMsgBox.h"
#include "hub/TesselLibIndex.h"
#include "model/TesselPreset.h"
#include "platform/window/AfxApp.h"

namespace calder::testing {
namespace {

// Each accessor looks its object up in the current frame, so the helpers still work after a test
// destroys the frame and makes another. They need MakeFrame to have run.
class LeftPaneTest : public ViewsTest {
 protected:
  void TearDown() override {
    // The global pointer is cleared before the index it points to is destroyed, so nothing run
    // later in the teardown can reach a dead index through it.
    gTesselLibIndex = nullptr;
    index_.reset();
    ViewsTest::TearDown();
  }
  CTesselLibraryUiBridge* Library() { return dynamic_cast<CTesselLibraryUiBridge*>(BridgeOf(doc_->GetLibraryNode())); }
  CTesselTabView* Tabs() { return frame_->Left(); }
  CTesselLeftSplitterView* Page(int i) { return dynamic_cast<CTesselLeftSplitterView*>(Tabs()->Page(i)); }
  // The library page has three rows: the strip at 0, this form at 1 and the tree at 2. The other
  // two pages have no form, so their tree is pane 1.
  CTesselLibraryFilterView* Filter() { return dynamic_cast<CTesselLibraryFilterView*>(Page(2)->Pane(1)); }
  // Reads the texts back from the combo box itself, in list order, so the tests check what the
  // user would see. An empty list gives an empty vector.
  std::vector<std::u16string> Categories() {
    std::vector<std::u16string> out;
    const HWND combo = ::GetDlgItem(Filter()->m_hWnd, CTesselLibraryFilterView::kCategoryCombo);
    const int n = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      // CB_GETLBTEXT takes no buffer size, so a category must fit in 127 characters and the
      // terminator.
      char16_t text[128] = {};
      ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      out.push_back(text);
    }
    return out;
  }
  // The zero-based row selected in the combo box, or CB_ERR (-1) when none is.
  int CategorySelection() {
    const HWND combo = ::GetDlgItem(Filter()->m_hWnd, CTesselLibraryFilterView::kCategoryCombo);
    return static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0));
  }
  // An index of two banks, one of basses and one of pads, made the process's library index.
  void IndexTwoBanks() {
    // The ASSERT checks in this helper return from the helper alone; a test that calls it carries
    // on after a failure here.
    index_ = std::make_unique<CTesselWinLibIndex>(Wide(Path("Library.db")));
    ASSERT_EQ(index_->Init(), 0);
    for (const auto& [file, category] : {std::pair<std::string, std::u16string>{"Lib/Bass.kvb", u"Bass"},
                                         std::pair<std::string, std::u16string>{"Lib/Pads.kvb", u"Pad"}}) {
      std::filesystem::create_directories(std::filesystem::path(Path(file)).parent_path());
      std::unique_ptr<CTesselData> bank(MakeDemoBank());
      // Every preset of a bank gets the same category, so choosing one category later keeps
      // exactly one bank's presets. SetCategory takes the length first, 4 for "Bass" and 3 for
      // "Pad".
      for (int i = 0; i < bank->presets->Count(); ++i)
        if (auto* preset = static_cast<CTesselPreset*>(bank->presets->GetAt(i)))
          preset->SetCategory(static_cast<int>(category.size()), category.c_str());
      ASSERT_EQ(TsSaveBankFile(*bank, Path(file), kTesselFormatNative), 0);
    }
    ASSERT_EQ(index_->StartUpdate(Wide(Path("Lib"))), 0);
    int32_t state = kLibUpdateRunning;
    // The update goes on after StartUpdate returns, so its state is polled every 2 ms until it is
    // no longer running. Stopping earlier could leave a bank out of the index.
    while (state == kLibUpdateRunning) {
      ASSERT_EQ(index_->GetStatus(&state, nullptr), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(index_->StopUpdate(), 0);
    // Published last, when both banks are in. A frame or library filled before this call does not
    // have them and must be made again or refreshed.
    gTesselLibIndex = index_.get();
  }

  std::unique_ptr<CTesselWinLibIndex> index_;
};

TEST_F(LeftPaneTest, ThreePagesShareThePaneWidthEqually) {
  // Three tabs of 82 pixels take 246 of the 250, which leaves 4 over.
  EXPECT_EQ(CTesselTabView::TabWidth(250, 1, 3), 82);
  MakeFrame();
  CTesselTabView* tabs = Tabs();
  ASSERT_EQ(tabs->Tabs().Views().size(), 3u);
  EXPECT_NE(dynamic_cast<CTesselInstrumentView*>(tabs->Page(0)), nullptr);
  EXPECT_NE(dynamic_cast<CTesselSystemView*>(tabs->Page(1)), nullptr);
  EXPECT_NE(dynamic_cast<CTesselLibraryView*>(tabs->Page(2)), nullptr);
  // Page 0 shows; the others are hidden and disabled.
  EXPECT_TRUE(tabs->Page(0)->IsWindowVisible());
  for (int i : {1, 2}) {
    EXPECT_FALSE(tabs->Page(i)->IsWindowVisible());
    EXPECT_FALSE(tabs->Page(i)->IsWindowEnabled());
  }
  // Asks the tab control for the rectangle it really uses, so the widths are checked as laid out
  // and not just as computed by TabWidth.
  auto tabWidth = [&](int i) {
    RECT r{};
    tabs->Tabs().SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    return static_cast<int>(r.right - r.left);
  };
  RECT client;
  tabs->Tabs().GetClientRect(&client);
  ASSERT_EQ(client.right - client.left, 250);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tabWidth(i), 82) << i;
  // A narrower pane: the widths follow.
  tabs->MoveWindow(0, 0, 190, 500);
  // 3 * 62 = 186 of the 190 pixels, with the same 4 left over as at 250.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tabWidth(i), 62) << i;

  // A second first update adds no pages.
  tabs->OnInitialUpdate();
  EXPECT_EQ(tabs->Tabs().Views().size(), 3u);
  // Choosing a tab shows its page only.
  tabs->ChoosePage(1);
  EXPECT_TRUE(tabs->Page(1)->IsWindowVisible());
  EXPECT_FALSE(tabs->Page(0)->IsWindowVisible());
}

TEST_F(LeftPaneTest, CommandsGoToTheVisiblePageFirst) {
  MakeFrame();
  auto* instrumentTree = dynamic_cast<CTesselTreeView*>(Page(0)->Pane(1));
  auto* systemTree = dynamic_cast<CTesselTreeView*>(Page(1)->Pane(1));
  ASSERT_TRUE(instrumentTree && systemTree);
  // A renamable item selected in both trees.
  auto* mine = new PlainNode(Instrument(), u"Mine", 100, TesselNode::kRenamable);
  auto* theirs = new PlainNode(doc_->GetDesktopNode(), u"Theirs", 100, TesselNode::kRenamable);
  // With a renamable item selected in both trees, either could carry out Rename, so the visible
  // page alone decides which one does.
  instrumentTree->GetTreeCtrl().SelectItem(instrumentTree->FindItem(mine));
  systemTree->GetTreeCtrl().SelectItem(systemTree->FindItem(theirs));

  Tabs()->ChoosePage(1);
  EXPECT_TRUE(Tabs()->OnCmdMsg(32786, CN_COMMAND, nullptr)) << "Rename";
  EXPECT_NE(systemTree->GetTreeCtrl().GetEditControl(), nullptr);
  EXPECT_EQ(instrumentTree->GetTreeCtrl().GetEditControl(), nullptr);
  // TRUE cancels the edit, so the item keeps its name and no edit box is open when the selection
  // changes below.
  systemTree->GetTreeCtrl().EndEditLabelNow(TRUE);

  // The frame's selection reaches every page: each tree and strip shows it if it holds it.
  Tabs()->SelectBridge(BridgeOf(mine));
  EXPECT_EQ(instrumentTree->GetTreeCtrl().GetSelectedItem(), instrumentTree->FindItem(mine));
  // The system tree does not hold this node, so it drops its earlier selection of "Theirs" instead
  // of keeping a stale one.
  EXPECT_EQ(systemTree->GetTreeCtrl().GetSelectedItem(), nullptr);
}

TEST_F(LeftPaneTest, PagesKeepTheirRowsAndTheirBarsCannotBeDragged) {
  MakeFrame();
  CTesselLeftSplitterView* library = Page(2);
  ASSERT_EQ(library->GetRowCount(), 3);
  ASSERT_EQ(library->Splitter().GetRowCount(), 3);
  // Measures a row afresh at each call, in the page's client coordinates, so rectangles taken
  // before and after the drag can be compared.
  auto paneRect = [&](int row) {
    RECT r{};
    library->Pane(row)->GetWindowRect(&r);
    library->ScreenToClient(&r);
    return r;
  };
  EXPECT_EQ(paneRect(0).bottom - paneRect(0).top, CInstrumentListView::kStripHeight);
  EXPECT_EQ(paneRect(1).bottom - paneRect(1).top, 104);
  const RECT before = paneRect(1);
  // A press on the bar between the strip and the form, and a drag down: nothing moves.
  const int bar = paneRect(0).bottom + 1;
  CSplitterWnd& splitter = library->Splitter();
  ::SetCursor(nullptr);
  // The cursor was cleared just before, so the arrow found afterwards must have been set in answer
  // to this message.
  splitter.SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(splitter.m_hWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_ARROW)) << "the plain arrow, no splitter cursor";
  splitter.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, bar));
  splitter.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(20, bar + 60));
  splitter.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(20, bar + 60));
  const RECT after = paneRect(1);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(after.bottom, before.bottom);
  // The last row takes what the others leave.
  RECT client;
  library->GetClientRect(&client);
  EXPECT_EQ(paneRect(2).bottom, client.bottom);
}

TEST_F(LeftPaneTest, TheCategoryListStartsWithAnyAndTheFormFiltersAsTheUserTypes) {
  // Without an index: no categories, not even "<Any>".
  MakeFrame();
  ASSERT_NE(Filter()->LibraryBridge(), nullptr);
  // The cast matters: a base class part may lie at another address than the whole object, so both
  // sides are compared as TesselLibraryFilter pointers.
  EXPECT_EQ(Filter()->LibraryBridge(), static_cast<TesselLibraryFilter*>(Library()));
  EXPECT_TRUE(Categories().empty());
  // The first frame goes before the index is made, so the next MakeFrame builds a new form that
  // finds the index in place.
  frame_.reset();

  IndexTwoBanks();
  MakeFrame();
  EXPECT_EQ(Categories(), (std::vector<std::u16string>{u"<Any>", u"Bass", u"Pad"}));
  EXPECT_EQ(CategorySelection(), 0);
  Tabs()->ChoosePage(2);
  // Taken after the library page is chosen, because its first activation is what fills the library
  // node. Child 0 is the banks folder, child 1 the presets folder.
  TesselNode* banks = doc_->GetLibraryNode()->GetChild(0);
  ASSERT_EQ(banks->GetChildCount(), 2);
  auto* libraryTree = dynamic_cast<CTesselTreeView*>(Page(2)->Pane(2));
  ASSERT_NE(libraryTree, nullptr);
  // Lists the direct children of a folder as the tree shows them, not as the nodes stand. A folder
  // without an item in the tree gives an empty list.
  auto shown = [&](TesselNode* folder) {
    std::vector<std::u16string> out;
    CTreeCtrl& ctrl = libraryTree->GetTreeCtrl();
    if (HTREEITEM item = libraryTree->FindItem(folder))
      for (HTREEITEM i = ctrl.GetChildItem(item); i; i = ctrl.GetNextSiblingItem(i)) out.push_back(ctrl.GetItemText(i));
    return out;
  };
  auto shownBanks = [&] { return shown(banks); };
  TesselNode* presets = doc_->GetLibraryNode()->GetChild(1);
  // Both folders are expanded before anything is counted, since the counts come from tree items.
  libraryTree->GetTreeCtrl().Expand(libraryTree->FindItem(banks), TVE_EXPAND);
  libraryTree->GetTreeCtrl().Expand(libraryTree->FindItem(presets), TVE_EXPAND);
  EXPECT_EQ(shownBanks().size(), 2u);
  const size_t allPresets = shown(presets).size();
  ASSERT_GT(allPresets, 0u);
  ASSERT_EQ(allPresets % 2, 0u) << "the same presets in both banks";

  // Typing a name filters at every keystroke: "Pa" leaves the pads bank only.
  const HWND edit = ::GetDlgItem(Filter()->m_hWnd, CTesselLibraryFilterView::kNameEdit);
  ::SendMessageW(edit, WM_CHAR, u'P', 0);
  // The bridge gives the filter back in lower case, so "P" typed reads as "p" and "Bass" chosen
  // below reads as "bass".
  EXPECT_EQ(Library()->GetNameFilter(), u"p");
  ::SendMessageW(edit, WM_CHAR, u'a', 0);
  EXPECT_EQ(Library()->GetNameFilter(), u"pa");
  // The filter text changes with the keystroke, but the tree is compared after the document's idle
  // pass. "pa" occurs in "Pads.kvb" and not in "Bass.kvb".
  doc_->OnIdle();
  EXPECT_EQ(shownBanks(), std::vector<std::u16string>{u"Pads.kvb"});
  // A category chosen in the list goes to the bridge as its text.
  ::SetWindowTextW(edit, u"");
  const HWND combo = ::GetDlgItem(Filter()->m_hWnd, CTesselLibraryFilterView::kCategoryCombo);
  ::SendMessageW(combo, CB_SETCURSEL, 1, 0);
  // CB_SETCURSEL does not notify the parent, so the test sends the CBN_SELCHANGE that a user's
  // choice would cause. Row 1 is "Bass", after "<Any>" at 0.
  Filter()->SendMessage(WM_COMMAND, MAKEWPARAM(CTesselLibraryFilterView::kCategoryCombo, CBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(combo));
  EXPECT_EQ(Library()->GetCategoryFilter(), u"bass");
  doc_->OnIdle();
  EXPECT_EQ(shown(presets).size(), allPresets / 2) << "the basses' presets";

  // The library refreshed: the list is made again and "<Any>" selected.
  ::SendMessageW(combo, CB_SETCURSEL, 2, 0);
  // Row 2, "Pad", was selected just before, so finding row 0 afterwards shows that the refresh
  // reset the selection.
  frame_->Hint(kHintNodeRefreshed, doc_->GetLibraryNode());
  EXPECT_EQ(Categories(), (std::vector<std::u16string>{u"<Any>", u"Bass", u"Pad"}));
  EXPECT_EQ(CategorySelection(), 0);
  // A library entry removed leaves the lists.
  const size_t before = Library()->BankCount();
  // Only the hint is sent and the node itself stays, so the lower count comes from the bridge's
  // own handling of the hint.
  frame_->Hint(kHintNodeRemoved, banks->GetChild(0));
  EXPECT_EQ(Library()->BankCount(), before - 1);
}

TEST_F(LeftPaneTest, TheLibraryTabOffersAnIndexWhileItHoldsNoBanks) {
  CWinApp app(u"Views");
  std::vector<std::u16string> asked;
  int answer = kButtonNo;
  // The presenter answers in place of a real message box, which would wait for a user. It reads
  // answer by reference, so changing that variable later changes the reply.
  RvxMessagePresenter previous = SetRvxMessagePresenter([&](const RvxMessage& message) {
    asked.push_back(message.PlainText());
    return answer;
  });
  MakeFrame();
  app.m_pMainWnd = frame_.get();
  std::vector<UINT> updates;
  frame_->MapCommand(CTesselLibraryView::kUpdateLibraryCommand, [&](UINT id) { updates.push_back(id); });
  // Empties the message queue, so that a command posted by the tab is delivered before updates is
  // checked. Without it, an empty list after No would prove nothing.
  auto pump = [] {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  };

  // The first activation fills the library; its banks folder is empty: the question, every time.
  ASSERT_EQ(doc_->GetLibraryNode()->GetChildCount(), 0);
  Tabs()->ChoosePage(2);
  EXPECT_EQ(doc_->GetLibraryNode()->GetChildCount(), 2);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find(u"The Library has not been initialized."), std::u16string::npos);
  auto* libraryTree = dynamic_cast<CTesselTreeView*>(Page(2)->Pane(2));
  EXPECT_EQ(libraryTree->GetTreeCtrl().GetCount(), 2u) << "the library's folders in the tree";
  pump();
  EXPECT_TRUE(updates.empty()) << "No: nothing";
  // Leaving the tab makes the next choice of page 2 a new activation. The log of questions is
  // never cleared, so the second one brings its size to 2.
  Tabs()->ChoosePage(0);
  answer = kButtonYes;
  Tabs()->ChoosePage(2);
  EXPECT_EQ(asked.size(), 2u);
  pump();
  EXPECT_EQ(updates, std::vector<UINT>{CTesselLibraryView::kUpdateLibraryCommand}) << "Yes: Update Library";

  // With a bank indexed, nothing is asked, and the filled library is not filled again.
  IndexTwoBanks();
  // The library was filled while there was no index, so it is refreshed and its banks folder
  // populated by hand before the tab is shown again.
  doc_->GetLibraryNode()->Refresh();
  doc_->GetLibraryNode()->GetChild(0)->EnsurePopulated();
  ASSERT_GT(doc_->GetLibraryNode()->GetChild(0)->GetChildCount(), 0);
  TesselNode* banks = doc_->GetLibraryNode()->GetChild(0);
  Tabs()->ChoosePage(0);
  Tabs()->ChoosePage(2);
  EXPECT_EQ(asked.size(), 2u);
  // The same node as before the tab was chosen: filling the library again would have replaced its
  // folders.
  EXPECT_EQ(doc_->GetLibraryNode()->GetChild(0), banks);
  // The presenter holds references to this test's locals, so the previous one is put back before
  // they go out of scope.
  SetRvxMessagePresenter(previous);
  app.m_pMainWnd = nullptr;
}

TEST_F(LeftPaneTest, TheEmptyRightPaneIsBetweenTheFieldAndPanelColours) {
  // Each channel is the mean of the two colours, rounded down: (255 + 212) / 2 = 233, (255 + 208)
  // / 2 = 231 and (255 + 200) / 2 = 227.
  EXPECT_EQ(CNullView::FillColour(RGB(255, 255, 255), RGB(212, 208, 200)), RGB(233, 231, 227));
}

}  // namespace
}  // namespace calder::testing
