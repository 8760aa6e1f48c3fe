// The main frame: the selection history, menus per bridge, command routing, fitting to the editor
// pane, the bridges kept with the tree, and closing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/MainFrame.h"
#include "app/TesselDocTemplate.h"
#include "app/TesselExplorerApp.h"
#include "app/tests/AppTestSupport.h"
#include "controls/RegisteredMessages.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNexus.h"
#include "platform/window/WindowBackend.h"

// Runs a real frame, built by the application object, against small replacement pane classes. The
// frame creates its panes itself from the registered classes, so tests steer and observe them
// through static fields: set a static, act on the frame, read the counters. The fixture registers
// the classes before the first frame is made and takes the frames down before the documents and
// the application. Statics outlive a test: SetUp resets the size and the attach count, and the
// tests that use the others reset them themselves.
HINSTANCE CalderResources_kit();

namespace {

// The panes the frame makes: a left pane and an editor placeholder that answers a size.
class LeftPane : public CView {};
class EditorPane : public CView {
 public:
  // Counts the idle message and still passes it on, so the base view's own handling is unchanged.
  LRESULT OnDocumentMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == RWM_IDLE_UPDATE) ++gIdleUpdates;
    return CView::OnDocumentMessage(message, wParam, lParam);
  }
  static inline int gIdleUpdates = 0;
  // The cast yields null for a missing object or one of another type, and the condition then stops
  // before h->node is read. Refreshes without a node are not recorded.
  void OnUpdate(CView*, LPARAM hint, CObject* object) override {
    if (auto* h = dynamic_cast<CTesselHint*>(object); h && hint == kHintNodeRefreshed && h->node)
      gRefreshed.push_back(h->node->GetKind());
  }
  static inline std::vector<int> gRefreshed;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == RWM_GET_VIEW_SIZE) return gSize;
    if (message == RWM_ATTACH_BRIDGE) ++gAttached;
    // wParam carries a pointer to the caller's vector. The pane only appends, so old contents must
    // have been cleared before it is asked.
    if (message == RWM_GET_SELECTED_BRIDGES) {
      reinterpret_cast<std::vector<CTesselUiBridge*>*>(wParam)->push_back(gSelected);
      return 1;
    }
    return CView::WindowProc(message, wParam, lParam);
  }
  // Width in the low 16 bits, height in the high 16 bits; 0 states no preference.
  static inline LRESULT gSize = 0;
  static inline int gAttached = 0;
  static inline CTesselUiBridge* gSelected = nullptr;
};
// Adds no behaviour. Being a distinct class is enough for a dynamic_cast to tell whether the pane
// was really replaced.
class OtherEditorPane : public EditorPane {};

class TestNode : public TesselNode {
 public:
  explicit TestNode(TesselNode* parent) : TesselNode(parent, 0) {}
  int GetKind() const override { return 99; }
};

class TestBridge : public CTesselUiBridge {
 public:
  TestBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map, int menu = -1)
      : CTesselUiBridge(node, parent, map) {
    // With the default of -1 the bridge adds no menus, and the bar keeps just its fixed ones.
    frameMenuId_ = menu;
  }
};

// Records which target saw a command.
struct Trail {
  std::vector<std::string> seen;
};

class SizeObserver : public Observer<CMainFrame, SIZE> {
 public:
  // Stores a copy of each size, so both the number of notifications and their values can be
  // checked after the fit.
  void Update(CMainFrame*, SIZE* size) override { sizes.push_back(*size); }
  std::vector<SIZE> sizes;
};

class MainFrameTest : public apptest::Scratch {
 protected:
  void SetUp() override {
    apptest::Scratch::SetUp();
    app_ = std::make_unique<CTesselExplorerApp>(build_);
    // A fixed display answer keeps the start-up independent of the machine's screen; it has to be
    // in place before InitInstance.
    app_->SetDisplayProbe([] { return TesselDisplayMetrics{1280, 24}; });
    app_->SetSingletonSteps({});
    ASSERT_TRUE(app_->InitInstance());
    SetDefaultResourceModule(CalderResources_kit());
    // InitInstance makes no frame, so setting the pane classes here is early enough, but it must
    // come before any NewFrame.
    CMainFrame::leftPaneClass = RUNTIME_CLASS(LeftPane);
    TesselPaneViews::Set(TesselPaneView::kNull, RUNTIME_CLASS(EditorPane));
    EditorPane::gSize = 0;
    EditorPane::gAttached = 0;
  }
  void TearDown() override {
    // A test may have closed a frame already, and NewFrame records a null when creation failed,
    // hence both checks. Frames go while the application and its documents still exist.
    for (CMainFrame* frame : frames_)
      if (frame && IsWindow(frame->m_hWnd)) frame->DestroyWindow();
    app_->CloseAllDocuments(FALSE);
    app_->ExitInstance();
    app_.reset();
    // These registrations are global, not part of the application object, so they have to be
    // withdrawn separately.
    CMainFrame::leftPaneClass = nullptr;
    TesselPaneViews::Set(TesselPaneView::kNull, nullptr);
    apptest::Scratch::TearDown();
  }
  // A document with its tree and a frame over it.
  CMainFrame* NewFrame(CTesselDoc** documentOut = nullptr) {
    CTesselDoc* document = nullptr;
    CMainFrame* frame = nullptr;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. A
    // failed creation therefore still returns, with a null frame.
    EXPECT_TRUE(app_->CreateInstanceWindows(&document, &frame));
    EXPECT_NE(frame, nullptr);
    if (frame) frame->waitHook = [](int) {};
    frames_.push_back(frame);
    if (documentOut) *documentOut = document;
    return frame;
  }
  TesselBuild build_ = TesselBuild::Plugin;
  std::unique_ptr<CTesselExplorerApp> app_;
  std::vector<CMainFrame*> frames_;
};

class StandaloneFrameTest : public MainFrameTest {
 protected:
  // SetUp passes build_ to the application, and GoogleTest runs the constructor before SetUp, so
  // the constructor is the place to change it.
  StandaloneFrameTest() { build_ = TesselBuild::Standalone; }
};

// The Keyboard command's shortcut: F9 in the stand-alone program, none inside a host (a host keeps
// its function keys); the table's other entries stay.
void ExpectKeyboardShortcut(CMainFrame* frame, bool f9) {
  char16_t text[64] = {};
  // Looking up by command finds the item in whichever popup holds it. The shortcut is part of the
  // item's text, after the tab.
  GetMenuStringW(GetMenu(frame->m_hWnd), kCmdKeyboard, text, 64, MF_BYCOMMAND);
  EXPECT_EQ(std::u16string(text), f9 ? u"&Keyboard\tF9" : u"&Keyboard");
  // With a null buffer the call returns the number of entries, which sizes the vector for the
  // second call.
  std::vector<ACCEL> keys(static_cast<size_t>(CopyAcceleratorTableW(frame->m_hAccelTable, nullptr, 0)));
  CopyAcceleratorTableW(frame->m_hAccelTable, keys.data(), static_cast<int>(keys.size()));
  const auto has = [&](WORD key, WORD cmd) {
    return std::any_of(keys.begin(), keys.end(), [&](const ACCEL& a) { return a.key == key && a.cmd == cmd; });
  };
  EXPECT_EQ(has(VK_F9, kCmdKeyboard), f9);
  // Also rules out that the command was moved to some other key when F9 was taken away.
  EXPECT_FALSE(std::any_of(keys.begin(), keys.end(), [](const ACCEL& a) { return a.key != VK_F9 && a.cmd == kCmdKeyboard; }));
  EXPECT_TRUE(has(VK_F1, 57667));
}

TEST_F(MainFrameTest, InsideAHostTheKeyboardCommandHasNoShortcut) { ExpectKeyboardShortcut(NewFrame(), false); }

TEST_F(StandaloneFrameTest, TheStandaloneKeyboardCommandIsF9) { ExpectKeyboardShortcut(NewFrame(), true); }

TEST_F(MainFrameTest, TheHistoryKeepsTheLastHundredAndDropsWhatLiesAhead) {
  CMainFrame* frame = NewFrame();
  TesselRootNode root;
  std::vector<std::unique_ptr<TestBridge>> bridges;
  // One more than the limit: selecting 101 bridges leaves bridges[1] to bridges[100], 100 entries
  // with the last one current.
  for (int i = 0; i < 101; ++i) bridges.push_back(std::make_unique<TestBridge>(&root, nullptr, nullptr));
  for (auto& b : bridges) frame->SelectBridge(b.get(), false, true);
  ASSERT_EQ(frame->History().size(), 100u);
  EXPECT_EQ(frame->History().front(), bridges[1].get()) << "the first selected fell out";
  EXPECT_EQ(frame->GetCurrentBridge(), bridges[100].get());
  // From the last entry 99 steps reach the first; the other 21 must do nothing.
  for (int i = 0; i < 120; ++i) frame->GoBack();
  EXPECT_EQ(frame->GetCurrentBridge(), bridges[1].get()) << "Back stops at the second one selected";
  EXPECT_FALSE(frame->CanGoBack());
  EXPECT_TRUE(frame->CanGoForward());
  frame->GoForward();
  frame->GoForward();
  frame->GoForward();  // at entry 3
  frame->GoBack();
  frame->GoBack();
  frame->GoBack();  // at entry 0 again, 99 ahead
  TestBridge fresh(&root, nullptr, nullptr);
  // Selecting from entry 0 drops the 99 entries ahead and appends the new one, leaving bridges[1]
  // and fresh.
  frame->SelectBridge(&fresh, false, true);
  EXPECT_EQ(frame->History().size(), 2u) << "what lay ahead is gone";
  EXPECT_FALSE(frame->CanGoForward());
  EXPECT_EQ(frame->GetCurrentBridge(), &fresh);
  // The history holds plain pointers to this test's local bridges, so clearing it also lets go of
  // them before they are destroyed.
  frame->ClearHistory();
  EXPECT_EQ(frame->GetCurrentBridge(), frame->GetInstrumentUiBridge()) << "none current: the instrument's";
}

TEST_F(MainFrameTest, ANodeThatGoesTakesItsBridgeOutOfTheHistory) {
  CMainFrame* frame = NewFrame();
  CTesselUiBridgeMap& map = *frame->GetBridgeMap();
  TesselRootNode root;
  auto na = std::make_unique<TestNode>(&root);
  auto nb = std::make_unique<TestNode>(&root);
  auto nc = std::make_unique<TestNode>(&root);
  TesselNode* a = na.get();
  TesselNode* b = nb.get();
  TesselNode* c = nc.get();
  // The bridges are handed to the map, while the nodes stay with their unique_ptrs. NodeRemoved is
  // called by hand here, with the node still alive.
  for (TesselNode* n : {a, b, c}) map.Set(n, new TestBridge(n, nullptr, &map));
  CTesselUiBridge* ba = map.Find(a);
  CTesselUiBridge* bb = map.Find(b);
  CTesselUiBridge* bc = map.Find(c);
  frame->SelectBridge(ba, false, true);
  frame->SelectBridge(bb, false, true);
  frame->SelectBridge(bc, false, true);
  frame->SelectBridge(bb, false, true);
  frame->GoBack();  // current: c (entry 2 of a, b, c, b)
  ASSERT_EQ(frame->GetCurrentBridge(), bc);
  // Erasing entry 2 from a, b, c, b moves the last b into its place, so the position stays 2. The
  // two equal neighbours are not merged.
  frame->NodeRemoved(c);
  EXPECT_EQ(map.Find(c), nullptr);
  EXPECT_EQ(frame->History(), (std::vector<CTesselUiBridge*>{ba, bb, bb}));
  EXPECT_EQ(frame->GetCurrentBridge(), bb) << "the entry that followed becomes current";
  frame->GoForward();
  // Position 2 was already the last entry, so the step forward changed nothing. Removing b now
  // erases both of its entries, the current one included, and leaves position 1 in a history of
  // size 1.
  frame->NodeRemoved(b);
  EXPECT_EQ(frame->History(), std::vector<CTesselUiBridge*>{ba});
  EXPECT_EQ(frame->HistoryPosition(), 1u) << "no current entry";
  TestBridge later(&root, nullptr, nullptr);
  // Because the position is past the end, even the remaining entry for a is dropped; the result is
  // not a followed by later.
  frame->SelectBridge(&later, false, true);
  EXPECT_EQ(frame->History(), std::vector<CTesselUiBridge*>{&later}) << "with none current the history restarts";
  frame->NodeRemoved(a);
  // The tree goes with the document: every bridge with it.
  EXPECT_GT(map.Size(), 0u);
  // The bridges still in the map belong to the document's own tree. Deleting the document must
  // empty the map and clear the frame's pointer to it.
  CTesselDoc* document = frame->GetTesselDocument();
  delete document;
  EXPECT_EQ(map.Size(), 0u);
  EXPECT_EQ(frame->GetTesselDocument(), nullptr);
}

TEST_F(MainFrameTest, EachBridgeBringsItsOwnMenusBetweenViewAndOptions) {
  CMainFrame* frame = NewFrame();
  HMENU bar = GetMenu(frame->m_hWnd);
  ASSERT_EQ(GetMenuItemCount(bar), CMainFrame::kFixedMenus);
  TesselRootNode root;
  // Loaded only to count its popups, so the expectations follow the resource. A menu attached to
  // no window has to be destroyed by whoever loaded it.
  HMENU probe = LoadBrowserMenu(9005);
  ASSERT_NE(probe, nullptr);
  const int popups = GetMenuItemCount(probe);
  DestroyMenu(probe);
  TestBridge withMenu(&root, nullptr, nullptr, 9005);
  TestBridge without(&root, nullptr, nullptr);
  // The second round shows that the popups come back at the same position and do not pile up after
  // being removed once.
  for (int round = 0; round < 2; ++round) {
    frame->SelectBridge(&withMenu, false, true);
    EXPECT_EQ(GetMenuItemCount(bar), CMainFrame::kFixedMenus + popups);
    char16_t text[64] = {};
    GetMenuStringW(bar, CMainFrame::kBridgeMenuPosition, text, 64, MF_BYPOSITION);
    EXPECT_EQ(std::u16string(text), u"Pot Context");
    GetMenuStringW(bar, CMainFrame::kBridgeMenuPosition + popups, text, 64, MF_BYPOSITION);
    EXPECT_EQ(std::u16string(text), u"&Options");
    frame->SelectBridge(&without, false, true);
    EXPECT_EQ(GetMenuItemCount(bar), CMainFrame::kFixedMenus);
    GetMenuStringW(bar, 2, text, 64, MF_BYPOSITION);
    EXPECT_EQ(std::u16string(text), u"&View");
  }
}

TEST_F(MainFrameTest, CommandsGoViewBridgeInstrumentFrameApplication) {
  CTesselDoc* document = nullptr;
  CMainFrame* frame = NewFrame(&document);
  CTesselUiBridgeMap& map = *frame->GetBridgeMap();
  TesselNode* instrumentNode = document->rootNode.GetInstrumentNode();
  ASSERT_NE(instrumentNode, nullptr);
  // Take hands the bridge over to the caller, who must delete it. This frees the instrument's node
  // for the test's own bridge.
  delete map.Take(instrumentNode);
  auto* instrument = new TestBridge(instrumentNode, nullptr, &map);
  map.Set(instrumentNode, instrument);
  auto owned = std::make_unique<TestNode>(instrumentNode);
  TestNode* node = owned.get();
  // This one is not put in the map, so the test deletes it itself at the end.
  auto* parent = new TestBridge(instrumentNode, instrument, &map);
  map.Set(node, new TestBridge(node, parent, &map));
  CTesselUiBridge* current = map.Find(node);
  frame->SelectBridge(current, false, true);
  auto* view = dynamic_cast<CView*>(frame->GetEditorPane());
  ASSERT_NE(view, nullptr);
  frame->SetActiveView(view);

  Trail trail;
  // Command 1: the view's; 2: the bridge's parent's; 3: the instrument's; 4: the frame's; 5: the
  // application's; 6: nobody's.
  view->MapCommand(1, [&](UINT) { trail.seen.push_back("view"); });
  parent->MapCommand(2, [&](UINT) { trail.seen.push_back("parent bridge"); });
  instrument->MapCommand(1, [&](UINT) { trail.seen.push_back("instrument"); });
  instrument->MapCommand(2, [&](UINT) { trail.seen.push_back("instrument"); });
  instrument->MapCommand(3, [&](UINT) { trail.seen.push_back("instrument"); });
  frame->MapCommand(3, [&](UINT) { trail.seen.push_back("frame"); });
  frame->MapCommand(4, [&](UINT) { trail.seen.push_back("frame"); });
  app_->MapCommand(4, [&](UINT) { trail.seen.push_back("app"); });
  app_->MapCommand(5, [&](UINT) { trail.seen.push_back("app"); });
  // Commands 1 to 4 are mapped in more than one place, so a single trail entry for each proves
  // that the first taker ends the route. Command 2, for example, reaches the parent bridge and
  // never the instrument.
  for (UINT id = 1; id <= 6; ++id) EXPECT_EQ(frame->OnCmdMsg(id, CN_COMMAND, nullptr) != FALSE, id != 6) << id;
  EXPECT_EQ(trail.seen, (std::vector<std::string>{"view", "parent bridge", "instrument", "frame", "app"}));
  frame->SetActiveView(nullptr);
  // The child bridge goes first, since it was built with a pointer to its parent.
  delete map.Take(node);
  delete parent;
}

// The bridges' commands ask the frame for the selection: the active view gives it.
TEST_F(MainFrameTest, TheSelectionComesFromTheActiveView) {
  CTesselDoc* document = nullptr;
  CMainFrame* frame = NewFrame(&document);
  CTesselUiBridge* instrument = frame->GetBridgeMap()->Find(document->rootNode.GetInstrumentNode());
  ASSERT_NE(instrument, nullptr);
  auto* view = dynamic_cast<CView*>(frame->GetEditorPane());
  ASSERT_NE(view, nullptr);
  EditorPane::gSelected = instrument;
  // Starts with two stale entries, so the test fails if the frame does not empty the vector before
  // asking the view.
  std::vector<CTesselUiBridge*> selection{nullptr, nullptr};
  frame->SetActiveView(view);
  EXPECT_EQ(frame->SendMessage(RWM_GET_SELECTED_BRIDGES, reinterpret_cast<WPARAM>(&selection), 0), 1);
  EXPECT_EQ(selection, std::vector<CTesselUiBridge*>{instrument});
  frame->SetActiveView(nullptr);
  // The vector still holds the instrument from the first request; with no view to ask, the frame
  // itself has to clear it.
  frame->SendMessage(RWM_GET_SELECTED_BRIDGES, reinterpret_cast<WPARAM>(&selection), 0);
  EXPECT_TRUE(selection.empty()) << "no view, no selection";
  EditorPane::gSelected = nullptr;
}

TEST_F(MainFrameTest, TheFrameFitsTheEditorPaneWithinTheWorkArea) {
  CMainFrame* frame = NewFrame();
  SizeObserver observer;
  frame->AddSizeObserver(&observer);
  EditorPane::gSize = 0;  // no preference: the default editor size
  frame->FitToEditorView();
  RECT pane;
  frame->GetEditorPane()->GetClientRect(&pane);
  EXPECT_EQ(RectWidth(pane), CMainFrame::kEditorSize.cx);
  EXPECT_EQ(RectHeight(pane), CMainFrame::kEditorSize.cy);
  ASSERT_EQ(observer.sizes.size(), 1u) << "one final size per fit";
  RECT window;
  frame->GetWindowRect(&window);
  EXPECT_EQ(observer.sizes[0].cx, RectWidth(window));
  EXPECT_EQ(observer.sizes[0].cy, RectHeight(window));

  // Height 600 in the high half and width 800 in the low half. This is the size of the pane's
  // client area, so the window comes out larger.
  EditorPane::gSize = static_cast<LRESULT>((600 << 16) | 800);
  frame->FitToEditorView();
  frame->GetEditorPane()->GetClientRect(&pane);
  EXPECT_EQ(RectWidth(pane), 800);
  EXPECT_EQ(RectHeight(pane), 600);
  // Larger than the work area both ways, so the limit applies to the whole window and the window
  // is what gets compared.
  EditorPane::gSize = static_cast<LRESULT>((5000 << 16) | 5000);
  frame->FitToEditorView();
  const RECT work = GetWindowBackend().WorkArea();
  frame->GetWindowRect(&window);
  EXPECT_EQ(RectWidth(window), RectWidth(work));
  EXPECT_EQ(RectHeight(window), RectHeight(work));
  EXPECT_EQ(observer.sizes.size(), 3u);
  // The observer is a local and the frame lives on until TearDown, so it must be unregistered
  // first.
  frame->RemoveSizeObserver(&observer);
}

TEST_F(MainFrameTest, TheSameViewClassStaysAndTheBridgeIsAttachedAgain) {
  CMainFrame* frame = NewFrame();
  TesselRootNode root;
  TestBridge a(&root, nullptr, nullptr);
  TestBridge b(&root, nullptr, nullptr);
  frame->SelectBridge(&a, false, true);
  CWnd* first = frame->GetEditorPane();
  // Making the frame and selecting the first bridge may attach as well, so only the difference
  // from here counts.
  const int attached = EditorPane::gAttached;
  frame->SelectBridge(&b, false, true);
  EXPECT_EQ(frame->GetEditorPane(), first) << "same class, same document: the view stays";
  EXPECT_EQ(EditorPane::gAttached, attached + 1);
  CView* other = frame->Splitter().ReplaceEditorView(RUNTIME_CLASS(OtherEditorPane), frame->GetTesselDocument());
  EXPECT_NE(other, nullptr);
  EXPECT_NE(dynamic_cast<OtherEditorPane*>(frame->GetEditorPane()), nullptr);
}

TEST_F(MainFrameTest, ClosingOneInstanceLeavesTheOtherAndTheLastClosesEverything) {
  CTesselDoc* first = nullptr;
  CTesselDoc* second = nullptr;
  CMainFrame* a = NewFrame(&first);
  CMainFrame* b = NewFrame(&second);
  ASSERT_EQ(app_->GetFrames().size(), 2u);
  ASSERT_EQ(app_->GetMainTemplate()->Documents().size(), 2u);
  a->OnClose();
  a->OnClose();  // again (as WM_DESTROY runs it): nothing more happens
  // The frame object is still read after closing, so OnClose must not delete it.
  EXPECT_TRUE(a->IsClosed());
  EXPECT_EQ(app_->GetFrames().size(), 1u);
  EXPECT_EQ(app_->m_pMainWnd, b);
  EXPECT_EQ(b->GetTesselDocument(), second) << "the other instance keeps its document";
  EXPECT_GT(b->GetBridgeMap()->Size(), 0u);
  EXPECT_EQ(a->GetBridgeMap()->Size(), 0u) << "a closed frame holds no bridges";
  EXPECT_EQ(app_->GetMainTemplate()->Documents().size(), 2u) << "closing one of two closes no document";
  b->OnClose();
  EXPECT_TRUE(app_->GetMainTemplate()->Documents().empty()) << "the last closes them all";
  EXPECT_TRUE(app_->GetFrames().empty());
  EXPECT_EQ(app_->m_pMainWnd, nullptr);
}

TEST_F(MainFrameTest, InsideAHostTheMeterTimerRunsTheIdlePassEverySecondTick) {
  CTesselDoc* document = nullptr;
  CMainFrame* frame = NewFrame(&document);
  // Reset after the frame exists, so that idle updates during its creation are not counted.
  EditorPane::gIdleUpdates = 0;
  for (int tick = 0; tick < 6; ++tick) frame->OnMeterTimer();
  EXPECT_EQ(EditorPane::gIdleUpdates, 3) << "the document's idle work reaches its views";
  frame->driveIdleFromTimer = false;
  for (int tick = 0; tick < 6; ++tick) frame->OnMeterTimer();
  EXPECT_EQ(EditorPane::gIdleUpdates, 3) << "a program with its own loop does it there";
}

TEST_F(MainFrameTest, AMountThatComesOrGoesRefreshesTheComputersDrives) {
  CTesselDoc* document = nullptr;
  CMainFrame* frame = NewFrame(&document);
  TesselNode* desktop = document->GetDesktopNode();
  if (!desktop) GTEST_SKIP() << "no desktop branch";
  EditorPane::gRefreshed.clear();
  frame->SendMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  frame->SendMessage(WM_DEVICECHANGE, 0x0007, 0);  // another notice: nothing
  // Comparing the whole list shows both that the arrival caused exactly one refresh and that the
  // second message added none.
  EXPECT_EQ(EditorPane::gRefreshed, std::vector<int>{TesselNode::kKindComputer});
  CMainFrame* other = NewFrame();
  app_->m_pMainWnd = other;
  // Cleared again because creating the second frame may itself have refreshed nodes.
  EditorPane::gRefreshed.clear();
  // Windows sends this message to every top-level window, so without the main window check each
  // open instance would refresh for the same drive.
  frame->SendMessage(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
  EXPECT_TRUE(EditorPane::gRefreshed.empty()) << "only the main window answers";
}

}  // namespace
