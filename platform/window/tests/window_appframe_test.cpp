// The application framework, headless: command routing and update passes, documents and views
// made from a template, hints, frames (layout, title, size limits, placement, embedding), the
// application's loop with idle passes, thread messages, the recent-file list and the command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/window/AfxApp.h"
#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"
#include "platform/window/detail/ScrollBars.h"
#include "platform/window/WindowBackend.h"

namespace {

// Each id is handled at one level of the route, except kSharedCmd, which the view, document and
// application all handle, and kUnhandledCmd, which no target takes. TestFrame leaves kSharedCmd
// out on purpose of the routing check: a shared command that passes the frame must reach the
// application.
constexpr UINT kViewCmd = 100;
constexpr UINT kChainCmd = 101;
constexpr UINT kDocCmd = 102;
constexpr UINT kFrameCmd = 103;
constexpr UINT kAppCmd = 104;
constexpr UINT kSharedCmd = 105;
constexpr UINT kUnhandledCmd = 106;

// The handlers below capture nothing, so they report through this pointer. A test points it at a
// local vector and must set it back to null before that vector goes; while it is null, Log drops
// the text.
std::vector<std::string>* gLog = nullptr;
void Log(const std::string& s) {
  if (gLog) gLog->push_back(s);
}

// Views are kept as bare pointers and compared by identity, so a record is only good while the
// test's views live.
struct HintRecord {
  CView* view;
  CView* sender;
  LPARAM hint;
};
// Set only around the UpdateAllViews call under test, so updates from creating or first showing
// the views are not recorded.
std::vector<HintRecord>* gHints = nullptr;

class TestDoc : public CDocument {
 public:
  TestDoc() {
    MapCommand(kDocCmd, [](UINT) { Log("doc"); });
    MapCommand(kSharedCmd, [](UINT) { Log("doc-shared"); });
  }
  // Gives the tests an open that fails on demand: a path containing "missing" returns FALSE before
  // the base class sees it, and any other path takes the normal route.
  BOOL OnOpenDocument(const std::u16string& path) override {
    if (path.find(u"missing") != std::u16string::npos) return FALSE;
    return CDocument::OnOpenDocument(path);
  }
};

class TestView : public CView {
 public:
  TestView() {
    MapCommand(kViewCmd, [](UINT) { Log("view"); });
    MapCommand(kSharedCmd, [](UINT) { Log("view-shared"); });
  }
  void OnInitialUpdate() override {
    ++initialUpdates;
    CView::OnInitialUpdate();
  }
  // Records the call instead of passing it to the base class. The object argument is not kept, as
  // the tests compare only sender and hint.
  void OnUpdate(CView* sender, LPARAM hint, CObject*) override {
    if (gHints) gHints->push_back(HintRecord{this, sender, hint});
  }
  void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView) override {
    activations += activate ? 1 : 0;
    CView::OnActivateView(activate, activateView, deactiveView);
  }
  int initialUpdates = 0;
  int activations = 0;
};

class TestFrame : public CFrameWnd {
 public:
  TestFrame() { MapCommand(kFrameCmd, [](UINT) { Log("frame"); }); }
};

class TestApp : public CWinApp {
 public:
  TestApp() : CWinApp(u"Framework Test") {
    MapCommand(kAppCmd, [](UINT) { Log("app"); });
    MapCommand(kSharedCmd, [](UINT) { Log("app-shared"); });
  }
  // The count is the number of the idle pass, from 0, so count 1 is the second pass. The quit code
  // 3 posted there is what Run returns in the loop test.
  BOOL OnIdle(LONG count) override {
    ++idlePasses;
    if (quitOnSecondPass && count == 1) PostQuitMessage(3);
    return CWinApp::OnIdle(count);
  }
  int idlePasses = 0;
  bool quitOnSecondPass = false;
};

// A command target that is neither window, document nor application. Commands reach it only once a
// test puts it in a view's m_commandChain.
class ChainTarget : public CCmdTarget {
 public:
  ChainTarget() { MapCommand(kChainCmd, [](UINT) { Log("chain"); }); }
};

// Points the settings store at a fresh temporary folder for as long as the object lives. Declare
// it before any application that loads or saves settings, so that it is destroyed after them.
class RegistryFolder {
 public:
  RegistryFolder() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/calder-appframe-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", folder_.c_str(), 1);
  }
  ~RegistryFolder() {
    std::filesystem::remove_all(folder_);
    unsetenv("CALDER_REGISTRY_DIR");
  }

 private:
  std::string folder_;
};

// A template whose document, frame and view come from their run-time classes.
CSingleDocTemplate* MakeTemplate() {
  auto* tmpl = new CSingleDocTemplate(0, RUNTIME_CLASS(TestDoc), RUNTIME_CLASS(TestFrame), RUNTIME_CLASS(TestView));
  // The fields are separated by newlines. The fourth is the filter name and the fifth the
  // extensions, from which FileFilter builds "Banks (*.kvb)|*.kvb;*.kvt|". Callers hand the
  // returned template to AddDocTemplate and do not delete it themselves.
  tmpl->SetDocStrings(u"Framework Test\nBank\nBank\nBanks (*.kvb)\n.kvb;.kvt\nCalder.Bank\nCalder Bank");
  return tmpl;
}

TEST(AppFramework, DocumentTemplatesMakeTheFrameViewAndDocumentFromRunTimeClasses) {
  TestApp app;
  CSingleDocTemplate* tmpl = MakeTemplate();
  app.AddDocTemplate(tmpl);
  CDocument* doc = app.OpenDocumentFile(u"/banks/Strings.kvb");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->Views().size(), 1u);
  auto* view = dynamic_cast<TestView*>(doc->Views()[0]);
  ASSERT_NE(view, nullptr);
  // Opening through the template must send the first update exactly once; a second would make a
  // view set itself up twice.
  EXPECT_EQ(view->initialUpdates, 1);
  CFrameWnd* frame = view->GetParentFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetActiveView(), view);
  EXPECT_EQ(frame->GetActiveDocument(), doc);
  // The title carries the file's name without its folder.
  EXPECT_EQ(frame->GetWindowText(), u"Framework Test - Strings.kvb");
  EXPECT_TRUE(frame->IsWindowVisible());
  // The view fills the client area below the menu bar (no menu here): all of it.
  RECT client;
  RECT pane;
  frame->GetClientRect(&client);
  view->GetWindowRect(&pane);
  // One rectangle is in screen and the other in client coordinates, so only widths and heights can
  // be compared.
  EXPECT_EQ(RectWidth(pane), RectWidth(client));
  EXPECT_EQ(RectHeight(pane), RectHeight(client));

  // Document strings, filter, and matching by extension.
  std::u16string s;
  EXPECT_TRUE(tmpl->GetDocString(s, CDocTemplate::filterName));
  EXPECT_EQ(s, u"Banks (*.kvb)");
  EXPECT_EQ(tmpl->FileFilter(), u"Banks (*.kvb)|*.kvb;*.kvt|");
  // Extensions match without regard to case: .KVT is taken by the .kvt entry. An extension outside
  // the list is still offered as a foreign type, not refused.
  EXPECT_EQ(tmpl->MatchDocType(u"/x/A.KVT", nullptr), CDocTemplate::yesAttemptNative);
  EXPECT_EQ(tmpl->MatchDocType(u"/x/a.wav", nullptr), CDocTemplate::maybeAttemptForeign);
  CDocument* open = nullptr;
  // A path that is already open is reported with its document through the second argument, so a
  // caller can bring it forward instead of loading it again.
  EXPECT_EQ(tmpl->MatchDocType(u"/banks/Strings.kvb", &open), CDocTemplate::yesAlreadyOpen);
  EXPECT_EQ(open, doc);

  // A file that fails to open leaves the open document as it was.
  EXPECT_EQ(app.OpenDocumentFile(u"/banks/missing.kvb"), nullptr);
  EXPECT_EQ(doc->GetPathName(), u"/banks/Strings.kvb");

  // Closing the document takes its frame and view.
  const HWND frameHwnd = frame->m_hWnd;
  app.CloseAllDocuments(FALSE);
  EXPECT_FALSE(IsWindow(frameHwnd));
  EXPECT_TRUE(tmpl->Documents().empty());
}

TEST(AppFramework, CommandsRouteFromTheViewThroughItsChainAndDocumentToTheFrameAndApplication) {
  std::vector<std::string> log;
  gLog = &log;
  TestApp app;
  app.AddDocTemplate(MakeTemplate());
  CDocument* doc = app.OpenDocumentFile(u"/banks/a.kvb");
  ASSERT_NE(doc, nullptr);
  auto* view = dynamic_cast<TestView*>(doc->Views()[0]);
  ChainTarget chain;
  // The view stores a bare pointer to a local that is destroyed before app. CloseAllDocuments at
  // the end therefore has to take the view down while the chain target still exists.
  view->m_commandChain.push_back(&chain);
  CFrameWnd* frame = view->GetParentFrame();
  // kSharedCmd goes last and must log "view-shared" alone: the first target that handles a command
  // ends the route, so the document's and application's handlers stay silent.
  for (UINT id : {kViewCmd, kChainCmd, kDocCmd, kFrameCmd, kAppCmd, kSharedCmd})
    frame->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
  // An accelerator (code 1) is a command too.
  frame->SendMessage(WM_COMMAND, MAKEWPARAM(kAppCmd, 1), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"view", "chain", "doc", "frame", "app", "view-shared", "app"}));

  // Without an active view the frame and application still answer.
  log.clear();
  // The document is reached through the active view. With none set, its handler for kSharedCmd is
  // skipped too, the frame has none, and the application answers.
  frame->SetActiveView(nullptr);
  frame->SendMessage(WM_COMMAND, kSharedCmd, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"app-shared"}));
  // Cleared before the documents close, so nothing can log into the vector from here on.
  gLog = nullptr;
  app.CloseAllDocuments(FALSE);
}

TEST(AppFramework, UpdatePassesSetMenuItemsAndThePopupFirstItemRule) {
  TestApp app;
  app.AddDocTemplate(MakeTemplate());
  CDocument* doc = app.OpenDocumentFile(u"/banks/a.kvb");
  ASSERT_NE(doc, nullptr);
  CView* view = doc->Views()[0];
  CFrameWnd* frame = view->GetParentFrame();
  constexpr UINT kChecked = 200, kRadio = 201, kRenamed = 202, kDisabled = 203, kSubFirst = 210, kSubSecond = 211,
                 kOpenSubFirst = 220;
  // Update handlers may sit on any target of the route: these two are on the view and the next
  // ones on the frame, and one pass has to find both.
  view->MapUpdate(kChecked, [](CCmdUI* ui) { ui->SetCheck(1); });
  view->MapUpdate(kRadio, [](CCmdUI* ui) { ui->SetRadio(TRUE); });
  frame->MapUpdate(kRenamed, [](CCmdUI* ui) { ui->SetText(u"&Undo Rename"); });
  frame->MapUpdate(kDisabled, [](CCmdUI* ui) { ui->Enable(FALSE); });
  // These empty handlers matter: an item with no command handler is greyed by the pass, whatever
  // its update handler sets for check mark or text.
  frame->MapCommand(kChecked, [](UINT) {});
  frame->MapCommand(kRadio, [](UINT) {});
  frame->MapCommand(kRenamed, [](UINT) {});
  // The first submenu's first item is disabled: the popup item itself greys.
  frame->MapUpdate(kSubFirst, [](CCmdUI* ui) { ui->Enable(FALSE); });
  frame->MapCommand(kSubSecond, [](UINT) {});
  // There is no command handler for this id; the explicit Enable(TRUE) is enough to keep the item,
  // and so its popup, from being greyed.
  frame->MapUpdate(kOpenSubFirst, [](CCmdUI* ui) { ui->Enable(TRUE); });

  // The checks below go by position: 0 checked, 1 radio, 2 renamed, 3 disabled, 4 no handler, 5
  // separator, 6 greyed popup, 7 open popup. Adding an item in the middle shifts them.
  HMENU popup = CreatePopupMenu();
  AppendMenuW(popup, MF_STRING, kChecked, u"Checked");
  AppendMenuW(popup, MF_STRING, kRadio, u"Radio");
  AppendMenuW(popup, MF_STRING, kRenamed, u"Undo");
  AppendMenuW(popup, MF_STRING, kDisabled, u"Disabled");
  AppendMenuW(popup, MF_STRING, kUnhandledCmd, u"No handler");
  AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, kSubFirst, u"First");
  AppendMenuW(sub, MF_STRING, kSubSecond, u"Second");
  AppendMenuW(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"Greyed popup");
  HMENU open = CreatePopupMenu();
  AppendMenuW(open, MF_STRING, kOpenSubFirst, u"First");
  AppendMenuW(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(open), u"Open popup");

  // The frame runs its update pass when a popup is about to open, so sending this message stands
  // for the user opening the menu.
  frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
  auto state = [&](int pos) { return GetMenuState(popup, static_cast<UINT>(pos), MF_BYPOSITION); };
  EXPECT_TRUE(state(0) & MF_CHECKED);
  EXPECT_FALSE(state(0) & MF_GRAYED);
  EXPECT_TRUE(state(1) & MF_CHECKED);
  // A radio item has the checked state like any other; the bullet is part of the item's type and
  // has to be asked for separately.
  MENUITEMINFOW info;
  info.fMask = MIIM_FTYPE;
  GetMenuItemInfoW(popup, 1, TRUE, &info);
  EXPECT_TRUE(info.fType & MFT_RADIOCHECK);
  char16_t text[64] = {};
  GetMenuStringW(popup, 2, text, 64, MF_BYPOSITION);
  EXPECT_EQ(std::u16string(text), u"&Undo Rename");
  EXPECT_TRUE(state(3) & MF_GRAYED);
  EXPECT_TRUE(state(4) & MF_GRAYED) << "an item no target takes is disabled";
  EXPECT_TRUE(state(6) & MF_GRAYED) << "the popup follows its first item";
  EXPECT_FALSE(state(7) & MF_GRAYED);
  // The submenu's own items are left to their own pass.
  EXPECT_FALSE(GetMenuState(sub, 0, MF_BYPOSITION) & MF_GRAYED);

  // Turning automatic disabling off leaves items without handlers alone.
  frame->m_bAutoMenuEnable = FALSE;
  // The first pass left this item greyed, so it is enabled by hand first. Only then does the check
  // show that the second pass did not touch it.
  EnableMenuItem(popup, 4, MF_BYPOSITION | MF_ENABLED);
  frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
  EXPECT_FALSE(state(4) & MF_GRAYED);
  // Destroying the popup takes both submenus with it, so they are not destroyed separately.
  DestroyMenu(popup);
  app.CloseAllDocuments(FALSE);
}

TEST(AppFramework, HintsReachEveryViewButTheSender) {
  std::vector<HintRecord> hints;
  TestDoc doc;
  // The document, frame and views are locals, so each must be told not to delete itself when it is
  // closed or its window is destroyed.
  doc.m_bAutoDelete = false;
  TestFrame frame;
  frame.m_bAutoDelete = false;
  ASSERT_TRUE(frame.Create(nullptr, u"Hints", WS_OVERLAPPEDWINDOW, RECT{0, 0, 300, 200}));
  TestView a, b, c;
  CCreateContext context;
  context.m_pCurrentDoc = &doc;
  for (TestView* v : {&a, &b, &c}) {
    v->m_bAutoDelete = false;
    // The context's m_pCurrentDoc is what attaches the new view to the document; the document then
    // lists its views in order of creation.
    ASSERT_TRUE(v->Create(nullptr, nullptr, WS_VISIBLE, RECT{0, 0, 50, 50}, &frame, 1, &context));
  }
  ASSERT_EQ(doc.Views().size(), 3u);
  gHints = &hints;
  // With b as the sender, only a and c are told, in the order they were attached. Skipping the
  // sender lets a view that has already redrawn its own edit avoid doing so twice.
  doc.UpdateAllViews(&b, 42, nullptr);
  gHints = nullptr;
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(hints[0].view, &a);
  EXPECT_EQ(hints[1].view, &c);
  for (const HintRecord& h : hints) {
    EXPECT_EQ(h.sender, &b);
    EXPECT_EQ(h.hint, 42);
  }
  // Only views that are told (through WM_INITIALUPDATE) get their first update.
  frame.InitialUpdateFrame(&doc, TRUE);
  // One update for each of the three views, and none had been given at creation.
  EXPECT_EQ(a.initialUpdates + b.initialUpdates + c.initialUpdates, 3);
  // A click makes a view the active one; its document is then the frame's.
  RECT r;
  c.GetWindowRect(&r);
  // The three views cover the same rectangle, so the click is sent straight to c and does not
  // depend on which one lies on top.
  c.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_EQ(frame.GetActiveView(), &c);
  EXPECT_EQ(frame.GetActiveDocument(), &doc);
  frame.DestroyWindow();
  EXPECT_TRUE(doc.Views().size() == 3u);  // the views outlive their windows here; they are members
}

// A bar with a fixed thickness. Laid out horizontally it is as wide as the length offered and
// thickness_ high; vertically the two swap. It also counts its update passes.
class BarStub : public CControlBar {
 public:
  explicit BarStub(int thickness) : thickness_(thickness) {}
  SIZE CalcFixedLayout(int length, BOOL horizontal) override {
    return horizontal ? SIZE{length, thickness_} : SIZE{thickness_, length};
  }
  void OnUpdateCmdUI(CFrameWnd*, BOOL) override { ++updates; }
  int updates = 0;

 private:
  int thickness_;
};

TEST(AppFramework, FramesLayOutBarsAndPaneKeepSizeLimitsAndBarState) {
  TestApp app;
  // On the heap, since this frame keeps automatic deletion and frees itself when its window is
  // destroyed.
  auto* frame = new TestFrame;
  ASSERT_TRUE(frame->Create(nullptr, u"Layout", WS_OVERLAPPEDWINDOW, RECT{10, 10, 410, 310}));
  // The idle pass further down finds the bars through the main window, so the frame must be set
  // here.
  app.m_pMainWnd = frame;
  HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), u"&File");
  struct MenuOwner {
    HMENU menu;
    ~MenuOwner() { DestroyMenu(menu); }
  } owner{bar};
  SetMenu(frame->m_hWnd, bar);
  BarStub top(20), bottom(16), left(30);
  top.SetBarStyle(CBRS_TOP);
  bottom.SetBarStyle(CBRS_BOTTOM);
  left.SetBarStyle(CBRS_LEFT);
  top.Create(nullptr, nullptr, WS_VISIBLE, RECT{}, frame, AFX_IDW_TOOLBAR);
  bottom.Create(nullptr, nullptr, WS_VISIBLE, RECT{}, frame, AFX_IDW_STATUS_BAR);
  left.Create(nullptr, nullptr, WS_VISIBLE, RECT{}, frame, AFX_IDW_CONTROLBAR_FIRST + 5);
  CWnd pane;
  pane.Create(nullptr, nullptr, WS_VISIBLE, RECT{}, frame, AFX_IDW_PANE_FIRST);
  frame->RecalcLayout();
  // Gives a child's rectangle in the frame's client coordinates, so the expected numbers do not
  // depend on the frame standing at 10,10.
  auto place = [&](const CWnd& w) {
    RECT r;
    w.GetWindowRect(&r);
    frame->ScreenToClient(&r);
    return r;
  };
  // The frame is 400 by 300 and the menu bar takes the top of that area. The bars then take 20 at
  // the top, 16 at the bottom and 30 at the left, which leaves the pane from 30 to 400 across and
  // from menu + 20 to 284 down.
  const int menu = GetMenuBarHeight();
  const RECT paneRect = place(pane);
  EXPECT_EQ(place(top).top, menu);
  EXPECT_EQ(place(bottom).bottom, 300);
  EXPECT_EQ(paneRect.left, 30);
  EXPECT_EQ(paneRect.top, menu + 20);
  EXPECT_EQ(paneRect.bottom, 300 - 16);
  EXPECT_EQ(paneRect.right, 400);

  // The bar state word: hiding the top bar gives its room to the pane, and comes back.
  const DWORD all = frame->GetBarState();
  // One bit for each visible bar: three bars give 7, and hiding the top one clears the lowest bit
  // and leaves 6.
  EXPECT_EQ(all, 7u);
  frame->ShowControlBar(&top, FALSE);
  EXPECT_EQ(frame->GetBarState(), 6u);
  EXPECT_EQ(place(pane).top, menu);
  frame->SetBarState(all);
  EXPECT_EQ(place(pane).top, menu + 20);

  // Idle passes reach the bars.
  app.OnIdle(0);
  EXPECT_EQ(top.updates, 1);

  // Size limits hold when the frame is resized.
  frame->m_minTrackSize = SIZE{300, 200};
  frame->m_maxTrackSize = SIZE{600, 500};
  frame->SetWindowPos(nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
  RECT r;
  frame->GetWindowRect(&r);
  EXPECT_EQ(RectWidth(r), 300);
  EXPECT_EQ(RectHeight(r), 200);
  frame->SetWindowPos(nullptr, 0, 0, 2000, 2000, SWP_NOMOVE | SWP_NOZORDER);
  frame->GetWindowRect(&r);
  EXPECT_EQ(RectWidth(r), 600);
  EXPECT_EQ(RectHeight(r), 500);
  MINMAXINFO mmi{};
  frame->SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  EXPECT_EQ(mmi.ptMinTrackSize.x, 300);
  EXPECT_EQ(mmi.ptMaxTrackSize.y, 500);

  // Embedding strips the caption and frame and moves the frame to the host's corner.
  EXPECT_TRUE(frame->EmbedInto(0x1234));
  EXPECT_EQ(frame->GetStyle() & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU), 0u);
  frame->GetWindowRect(&r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  frame->DestroyWindow();  // deletes the frame; the main frame's end quits the loop
  MSG m;
  // Taking the message out of the queue also keeps it from ending the loop of a later test on this
  // thread.
  EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST(AppFramework, PlacementRecordsRoundTripAndLandOnTheWorkArea) {
  CFrameWnd a, b;
  a.m_bAutoDelete = b.m_bAutoDelete = false;
  a.Create(nullptr, u"a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{40, 50, 540, 450});
  b.Create(nullptr, u"b", WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100});
  WINDOWPLACEMENT saved;
  ASSERT_TRUE(GetWindowPlacement(a.m_hWnd, &saved));
  // Through the 44 bytes a setting stores.
  unsigned char bytes[44];
  std::memcpy(bytes, &saved, sizeof bytes);
  WINDOWPLACEMENT restored;
  std::memcpy(&restored, bytes, sizeof bytes);
  // b was created hidden at another place. The record carries the show state as well as the
  // rectangle, so b must end up visible, at 40,50 and 500 wide.
  ASSERT_TRUE(SetWindowPlacement(b.m_hWnd, &restored));
  RECT r;
  b.GetWindowRect(&r);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(RectWidth(r), 500);
  EXPECT_TRUE(b.IsWindowVisible());

  // A placement from a larger screen lands on this one; a record of another size is refused.
  const RECT work = GetWindowBackend().WorkArea();
  // This 400 by 300 rectangle lies wholly beyond the work area, and it is moved back until its
  // right and bottom edges touch the area's own.
  restored.rcNormalPosition = RECT{work.right + 500, work.bottom + 300, work.right + 900, work.bottom + 600};
  ASSERT_TRUE(SetWindowPlacement(b.m_hWnd, &restored));
  b.GetWindowRect(&r);
  EXPECT_EQ(r.right, work.right);
  EXPECT_EQ(r.bottom, work.bottom);
  // The length field is how a record's format is recognised: 40 is not 44, so the call fails.
  restored.length = 40;
  EXPECT_FALSE(SetWindowPlacement(b.m_hWnd, &restored));
  a.DestroyWindow();
  b.DestroyWindow();
}

TEST(AppFramework, MovingFramesSnapToTheWorkAreasEdges) {
  const RECT work{0, 0, 1000, 700};
  struct Case {
    RECT in;
    RECT out;
  } cases[] = {
      {{5, 300, 205, 400}, {0, 300, 200, 400}},        // left edge within reach
      {{790, 8, 990, 108}, {800, 0, 1000, 100}},       // top and right
      {{100, 300, 300, 400}, {100, 300, 300, 400}},    // far from every edge
      {{-9, 595, 191, 709}, {0, 586, 200, 700}},       // past the edges snaps back
  };
  for (const Case& c : cases) {
    RECT r = c.in;
    // An edge within 12 of the work area's edge moves onto it and the rectangle keeps its size. In
    // the second case the right edge 990 is 10 short of 1000, so both sides move by 10, and the
    // top moves from 8 to 0. In the last, the bottom 709 goes back to 700 and the top from 595 to
    // 586.
    SnapRectToEdges(&r, work, 12);
    EXPECT_TRUE(EqualRect(&r, &c.out)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST(AppFramework, ActivationSwitchesTheMainWindow) {
  TestApp app;
  CFrameWnd a, b;
  a.m_bAutoDelete = b.m_bAutoDelete = false;
  a.Create(nullptr, u"a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 100, 100});
  b.Create(nullptr, u"b", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 100, 100});
  SetActiveWindow(a.m_hWnd);
  EXPECT_EQ(AfxGetMainWnd(), &a);
  SetActiveWindow(b.m_hWnd);
  EXPECT_EQ(AfxGetMainWnd(), &b);
  // With this off, activating b no longer makes it the main window. Going to a first and then to b
  // shows that a stays in place.
  b.m_bMainOnActivate = FALSE;
  SetActiveWindow(a.m_hWnd);
  SetActiveWindow(b.m_hWnd);
  EXPECT_EQ(AfxGetMainWnd(), &a);
  // The end of the main frame's window posts WM_QUIT. Clearing the pointer first keeps these two
  // frames from leaving one behind.
  app.m_pMainWnd = nullptr;
  a.DestroyWindow();
  b.DestroyWindow();
}

// Counts the idle kicks a modal loop sends. lParam is the pass number from 0, and a nonzero answer
// asks for another pass: 0 and 1 ask for more and 2 does not, which makes three. If
// finishAfterKicks is set, the third pass posts command 1, which the test maps to ending its loop.
class KickRecorder : public CWnd {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_KICKIDLE) {
      ++kicks;
      if (lParam == 2 && finishAfterKicks) PostMessage(WM_COMMAND, 1, 0);
      return lParam < 2;  // wants three passes
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
  int kicks = 0;
  bool finishAfterKicks = false;
};

TEST(AppFramework, LoopsRunIdlePassesThreadMessagesAndThePreDispatchFilter) {
  TestApp app;
  const UINT registered = RegisterWindowMessageW(u"AppFrameworkTestMessage");
  std::vector<WPARAM> delivered;
  app.MapThreadMessage(registered, [&](WPARAM w, LPARAM) { delivered.push_back(w); });
  std::vector<UINT> filtered;
  // The filter sees a message before it is dispatched, and returning true drops it. WM_USER + 7 is
  // therefore recorded as filtered but goes no further.
  app.SetPreDispatchFilter([&](MSG* m) {
    filtered.push_back(m->message);
    return m->message == WM_USER + 7;  // used up
  });
  KickRecorder window;
  window.CreateEx(0, nullptr, u"", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0);
  bool done = false;
  window.MapCommand(1, [&](UINT) { done = true; });

  // A modal loop: idle kicks until the window has had enough, then thread messages and posted
  // commands arrive; the filter sees them first.
  PostThreadMessageW(app.m_nThreadID, registered, 5, 0);
  PostMessageW(window.m_hWnd, WM_USER + 7, 0, 0);
  PostMessageW(window.m_hWnd, WM_COMMAND, 1, 0);
  // The loop runs until the condition holds. Command 1 was posted last, so both earlier messages
  // have been handled by the time it sets done.
  EXPECT_TRUE(AfxModalLoop(window.m_hWnd, [&] { return done; }));
  EXPECT_EQ(delivered, std::vector<WPARAM>{5});
  EXPECT_EQ(filtered, (std::vector<UINT>{registered, WM_USER + 7, WM_COMMAND}));

  // Idle held (a progress pump): no kicks.
  done = false;
  window.kicks = 0;
  // Each HoldIdle needs its ReleaseIdle. The command is posted before the loop starts, because
  // with idle held no kick would come to end it.
  app.HoldIdle();
  PostMessageW(window.m_hWnd, WM_COMMAND, 1, 0);
  EXPECT_TRUE(AfxModalLoop(window.m_hWnd, [&] { return done; }));
  EXPECT_EQ(window.kicks, 0);
  app.ReleaseIdle();
  // With nothing waiting the window gets its passes; it ends the loop after the third.
  done = false;
  // The queue is empty this time, so only the third kick's own command can end the loop. kicks is
  // still 0 from the held run.
  window.finishAfterKicks = true;
  AfxModalLoop(window.m_hWnd, [&] { return done; });
  EXPECT_EQ(window.kicks, 3);

  // The application's loop: idle passes before it waits, thread messages, and WM_QUIT ends it.
  app.SetPreDispatchFilter(nullptr);
  PostThreadMessageW(app.m_nThreadID, registered, 6, 0);
  app.idlePasses = 0;
  app.quitOnSecondPass = true;
  // The thread message is delivered first, then idle passes 0 and 1 run. The second posts the quit
  // code, so Run returns 3 after exactly two passes.
  EXPECT_EQ(app.Run(), 3);
  EXPECT_EQ(delivered, (std::vector<WPARAM>{5, 6}));
  EXPECT_EQ(app.idlePasses, 2);
  // Held idle runs no pass.
  app.HoldIdle();
  app.idlePasses = 0;
  // Returning FALSE means no further pass is wanted. quitOnSecondPass is still set, but count 0
  // does not trigger it.
  EXPECT_FALSE(app.OnIdle(0));
  app.ReleaseIdle();
  window.DestroyWindow();
}

TEST(AppFramework, RecentFilesFillTheMenuOpenByCommandAndPersist) {
  // Declared ahead of both applications, so the second one reads what the first one wrote.
  RegistryFolder folder;
  std::vector<std::u16string> dir;
  {
    TestApp app;
    app.AddDocTemplate(MakeTemplate());
    app.LoadStdProfileSettings(10);
    ASSERT_NE(app.m_pRecentFileList, nullptr);
    CRecentFileList& list = *app.m_pRecentFileList;
    EXPECT_EQ(list.GetSize(), 10);
    // Twelve names go into ten places, so b0 and b1 drop out and b11 stands first. Adding b5 again
    // moves it instead of listing it twice: b5, b11, b10, and so on down to b2 in the last place.
    for (int i = 0; i < 12; ++i) list.Add(u"/banks/b" + Utf8ToWide(std::to_string(i)) + u".kvb");
    list.Add(u"/banks/b5.kvb");  // again: moves to the front
    EXPECT_EQ(list.GetCount(), 10);
    EXPECT_EQ(list[0], u"/banks/b5.kvb");
    EXPECT_EQ(list[1], u"/banks/b11.kvb");
    // Entries are numbered from 1 with the digit as the access key. The tenth underlines its 0,
    // since 1 is already taken by the first.
    EXPECT_EQ(list.GetDisplayName(0), u"&1 b5.kvb");
    EXPECT_EQ(list.GetDisplayName(9), u"1&0 b2.kvb");

    // The menu: "Open", the entry stand-in, "Exit"; the update puts the list in its place.
    auto* frame = new TestFrame;
    frame->Create(nullptr, u"Recent", WS_OVERLAPPEDWINDOW, RECT{0, 0, 200, 100});
    app.m_pMainWnd = frame;
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, ID_FILE_OPEN, u"Open");
    AppendMenuW(file, MF_STRING, ID_FILE_MRU_FILE1, u"Recent File");
    AppendMenuW(file, MF_STRING, ID_APP_EXIT, u"Exit");
    frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), 0);
    ASSERT_EQ(GetMenuItemCount(file), 12);
    EXPECT_EQ(GetMenuItemID(file, 1), ID_FILE_MRU_FILE1);
    EXPECT_EQ(GetMenuItemID(file, 10), ID_FILE_MRU_FILE1 + 9);
    EXPECT_EQ(GetMenuItemID(file, 11), ID_APP_EXIT);
    EXPECT_FALSE(GetMenuState(file, 11, MF_BYPOSITION) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(file, 0, MF_BYPOSITION) & MF_GRAYED) << "no handler for Open here";
    frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), 0);
    EXPECT_EQ(GetMenuItemCount(file), 12) << "a second pass replaces the entries";

    // Command 57616 opens the first entry; an entry that does not open leaves the list.
    frame->SendMessage(WM_COMMAND, ID_FILE_MRU_FILE1, 0);
    ASSERT_EQ(app.DocTemplates()[0]->Documents().size(), 1u);
    EXPECT_EQ(app.DocTemplates()[0]->Documents()[0]->GetPathName(), u"/banks/b5.kvb");
    // The list is full, so this pushes b2 off the end. The failed open then removes the missing
    // file itself, which leaves nine entries with b5 in front again.
    list.Add(u"/banks/missing.kvb");
    frame->SendMessage(WM_COMMAND, ID_FILE_MRU_FILE1, 0);
    EXPECT_EQ(list[0], u"/banks/b5.kvb");
    // Copied out because the list goes away with app at the end of this block.
    dir.assign({list[0], list[1]});
    app.CloseAllDocuments(FALSE);
    DestroyMenu(file);
    app.ExitInstance();  // writes the list
    // Destroying the main frame posts WM_QUIT, which is taken out of the queue just below so that
    // it does not reach a later loop.
    if (app.m_pMainWnd) app.m_pMainWnd->DestroyWindow();
    MSG m;
    PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  }
  TestApp again;
  again.LoadStdProfileSettings(10);
  ASSERT_EQ(again.m_pRecentFileList->GetCount(), 9);  // the missing file left
  EXPECT_EQ((*again.m_pRecentFileList)[0], dir[0]);
  EXPECT_EQ((*again.m_pRecentFileList)[1], dir[1]);
  // An empty list shows one greyed stand-in.
  CRecentFileList empty(ID_FILE_MRU_FILE1, u"Recent File List", u"File%d", 4);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, ID_FILE_MRU_FILE1, u"Recent File");
  CCmdUI ui;
  ui.m_pMenu = menu;
  empty.UpdateMenu(&ui);
  EXPECT_EQ(GetMenuItemCount(menu), 1);
  EXPECT_TRUE(GetMenuState(menu, 0, MF_BYPOSITION) & MF_GRAYED);
  DestroyMenu(menu);
}

TEST(AppFramework, TheCommandLineParserSplitsSwitchesAndFiles) {
  // The third case shows that only the first file name counts and that -nologo is both recorded as
  // a switch and turns the splash off. In the fourth, "--" ends the switches, so "-odd.kvb" is a
  // file, and "--headless=out.png" is stored under the name before the equals sign.
  struct Case {
    std::vector<const char*> argv;
    int command;
    std::u16string file;
    std::vector<std::u16string> switches;
    bool splash;
  } cases[] = {
      {{"app"}, CCommandLineInfo::FileNew, u"", {}, true},
      {{"app", "/banks/a.kvb"}, CCommandLineInfo::FileOpen, u"/banks/a.kvb", {}, true},
      {{"app", "-nologo", "b.kvb", "c.kvb"}, CCommandLineInfo::FileOpen, u"b.kvb", {u"nologo"}, false},
      {{"app", "--headless=out.png", "--", "-odd.kvb"}, CCommandLineInfo::FileOpen, u"-odd.kvb", {u"headless"}, true},
  };
  for (const Case& c : cases) {
    CWinApp app(u"cmdline");
    std::vector<char*> argv;
    for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
    app.SetCommandLine(static_cast<int>(argv.size()), argv.data());
    CCommandLineInfo info;
    app.ParseCommandLine(info);
    EXPECT_EQ(info.m_nShellCommand, c.command);
    EXPECT_EQ(info.m_strFileName, c.file);
    EXPECT_EQ(info.m_switches.size(), c.switches.size());
    for (const auto& s : c.switches) EXPECT_TRUE(info.HasSwitch(s));
    EXPECT_EQ(info.m_bShowSplash != FALSE, c.splash);
  }
  CWinApp app(u"cmdline");
  char* argv[] = {const_cast<char*>("app"), const_cast<char*>("--display=:3")};
  app.SetCommandLine(2, argv);
  CCommandLineInfo info;
  app.ParseCommandLine(info);
  // The value is everything after the equals sign, including the colon.
  EXPECT_EQ(info.m_switches[u"display"], u":3");
}

class TestScrollView : public CScrollView {};

// A form built from a template in memory. The constructor hands the template over, so the controls
// are known before Create makes the window.
class TestForm : public CFormView {
 public:
  static constexpr UINT kName = 1000;
  static constexpr UINT kApply = 1001;
  TestForm() {
    DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;  // a form shows none of this
    t.rect = RECT{0, 0, 160, 60};
    DialogItemTemplate edit;
    edit.className = u"Edit";
    edit.id = kName;
    edit.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    edit.rect = RECT{8, 8, 100, 22};
    DialogItemTemplate button;
    button.className = u"Button";
    button.text = u"&Apply";
    button.id = kApply;
    button.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
    button.rect = RECT{8, 30, 60, 44};
    t.items = {edit, button};
    SetTemplate(t);
    // The button's click arrives as a command in the view's own map, like a menu command would.
    MapCommand(kApply, [](UINT) { Log("apply"); });
  }
};

TEST(AppFramework, ScrollViewsKeepTheirPositionInRangeAndFormViewsRunTheirTemplatesControls) {
  std::vector<std::string> log;
  gLog = &log;
  CDocument doc;
  doc.m_bAutoDelete = false;
  CFrameWnd frame;
  frame.m_bAutoDelete = false;
  ASSERT_TRUE(frame.Create(nullptr, u"Views", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 600, 400}));
  CCreateContext context;
  context.m_pCurrentDoc = &doc;

  // 1000 pixels of content in a view 100 high: lines of 10, pages of 50, the end at 900.
  TestScrollView scroll;
  scroll.m_bAutoDelete = false;
  ASSERT_TRUE(scroll.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{0, 0, 300, 100}, &frame, 1, &context));
  // After the mapping mode come the whole content, the page step and the line step. Vertically the
  // furthest position is 1000 - 100 = 900.
  scroll.SetScrollSizes(MM_TEXT, SIZE{200, 1000}, SIZE{0, 50}, SIZE{0, 10});
  struct Step {
    UINT message;
    WPARAM wParam;
    LONG y;
  } steps[] = {
      {WM_VSCROLL, SB_LINEDOWN, 10}, {WM_VSCROLL, SB_PAGEDOWN, 60},   {WM_VSCROLL, SB_LINEUP, 50},
      {WM_VSCROLL, SB_BOTTOM, 900},  {WM_VSCROLL, SB_LINEDOWN, 900}, {WM_VSCROLL, SB_TOP, 0},
      {WM_VSCROLL, SB_PAGEUP, 0},    {WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 30},
  };
  // The steps build on each other, so their order matters: down a line to 10, a page to 60, up a
  // line to 50, then to the end at 900, where another line changes nothing. One wheel notch down
  // from 0 moves three lines, to 30.
  for (const Step& s : steps) {
    scroll.SendMessage(s.message, s.wParam, 0);
    EXPECT_EQ(scroll.GetScrollPosition().y, s.y) << "after message " << s.message << " code " << s.wParam;
    EXPECT_EQ(scroll.GetScrollPosition().x, 0) << "the content is narrower than the view";
  }
  RECT content = scroll.ContentRect();
  EXPECT_EQ(RectWidth(content), 300 - controls::kScrollBarWidth) << "the vertical bar takes its width";
  // Grown taller than its content: the bar goes and the position comes back into range.
  scroll.MoveWindow(0, 0, 300, 1200);
  EXPECT_EQ(scroll.GetScrollPosition().y, 0);
  content = scroll.ContentRect();
  EXPECT_EQ(RectWidth(content), 300);

  // A form view: the template's controls as children of a captionless child window, in the
  // document, with dialog keyboard navigation and their commands in the view's map.
  TestForm form;
  form.m_bAutoDelete = false;
  ASSERT_TRUE(form.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{310, 0, 600, 200}, &frame, 2, &context));
  EXPECT_EQ(form.GetStyle() & (WS_CAPTION | WS_POPUP), 0u);
  EXPECT_NE(form.GetStyle() & WS_CHILD, 0u);
  EXPECT_EQ(GetDlgCtrlID(form.m_hWnd), 2);
  EXPECT_EQ(doc.Views(), (std::vector<CView*>{&scroll, &form}));
  HWND name = GetDlgItem(form.m_hWnd, TestForm::kName);
  HWND apply = GetDlgItem(form.m_hWnd, TestForm::kApply);
  ASSERT_NE(name, nullptr);
  ASSERT_NE(apply, nullptr);
  SetFocus(name);
  // Builds a Tab key press for a given window. It is handed straight to PreTranslateMessage, so
  // the message queue plays no part.
  const auto key = [](HWND to) {
    MSG m;
    m.hwnd = to;
    m.message = WM_KEYDOWN;
    m.wParam = VK_TAB;
    return m;
  };
  MSG tab = key(name);
  // TRUE means the form has used the key to move the focus to the next tab stop, and the caller
  // must not dispatch it again.
  EXPECT_TRUE(form.PreTranslateMessage(&tab));
  EXPECT_EQ(GetFocus(), apply);
  MSG outside = key(frame.m_hWnd);
  EXPECT_FALSE(form.PreTranslateMessage(&outside)) << "keys of other windows are not the form's";
  SendMessageW(apply, BM_CLICK, 0, 0);
  EXPECT_EQ(log, std::vector<std::string>{"apply"});
  gLog = nullptr;
  // The views and the document are locals. Destroying the frame's window takes the child windows
  // down while those objects still exist.
  frame.DestroyWindow();
}

}  // namespace
