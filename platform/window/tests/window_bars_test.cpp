// Bars, splitters, property sheets, tool and splash windows, headless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/AfxApp.h"
#include "platform/window/AfxBars.h"

namespace {

// Builds real windows headless, drives them with sent messages and compares the state they report.
// BarFrame supplies the command and update handlers; a changed flag reaches buttons and panes when
// a test calls OnIdle, and rectangles are read after RecalcLayout has placed the windows. Frames
// and the document are stack objects, so m_bAutoDelete is cleared on them before their windows go
// away. The ids below are shared between toolbars and status panes; kUnmapped deliberately has no
// handler.
constexpr UINT kNew = 300, kMute = 301, kSolo = 302, kMode = 303, kUnmapped = 399;

// Returns a 32-bit strip of 16 x 15 cells that the caller must delete. The negative height makes
// rows run from the top down; three images give 48 x 15 = 720 pixels, all the same colour.
HBITMAP Strip(int images) {
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 16 * images;
  info.bmiHeader.biHeight = -15;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* px = static_cast<uint32_t*>(bits);
  for (int i = 0; i < 16 * images * 15; ++i) px[i] = 0xFF40A0E0;
  return b;
}

// The handlers read the flags at the moment of an update, so a test changes a flag and runs an
// idle pass to see the effect.
class BarFrame : public CFrameWnd {
 public:
  BarFrame() {
    MapCommand(kNew, [this](UINT) { ++news; });
    MapUpdate(kMute, [this](CCmdUI* ui) { ui->Enable(muteEnabled); });
    // The empty handler keeps Mute a mapped command, in contrast to kUnmapped, which the idle pass
    // is expected to disable.
    MapCommand(kMute, [](UINT) {});
    MapUpdate(kSolo, [this](CCmdUI* ui) { ui->SetCheck(solo ? 1 : 0); });
    MapCommand(kSolo, [](UINT) {});
    MapUpdate(kMode, [](CCmdUI* ui) { ui->SetText(u"Poly"); });
  }
  // Records owner-draw requests and answers them here; everything else must go on to the base
  // class, which runs the mapped commands.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_DRAWITEM) {
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      drawnPanes.push_back(dis->itemID);
      return TRUE;
    }
    return CFrameWnd::WindowProc(message, wParam, lParam);
  }
  int news = 0;
  bool muteEnabled = false;
  bool solo = true;
  std::vector<UINT> drawnPanes;
};

// Drains the queue and returns at once when it is empty, so anything a click has posted is handled
// before the next expectation.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

TEST(Bars, ToolbarAndStatusBarFollowUpdatesClicksAndFlyByText) {
  CWinApp app(u"Bars");
  BarFrame frame;
  frame.m_bAutoDelete = false;
  ASSERT_TRUE(frame.Create(nullptr, u"Bars", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 500, 300}));
  // The idle pass starts from the main window, so this must be set before OnIdle can update the
  // bars.
  app.m_pMainWnd = &frame;
  CToolBar toolbar;
  ASSERT_TRUE(toolbar.CreateEx(&frame));
  HBITMAP strip = Strip(3);
  toolbar.SetBitmap(strip);
  // The test still owns the strip and deletes it while the toolbar is alive, so later painting
  // cannot rely on this handle.
  DeleteObject(strip);
  // Separators count as positions: New is 0, Mute 2, Solo 3 and the unmapped button 4 in the calls
  // below.
  const UINT buttons[] = {kNew, ID_SEPARATOR, kMute, kSolo, kUnmapped};
  toolbar.SetButtons(buttons, 5);
  toolbar.SetButtonStyle(3, TBBS_CHECKBOX);
  CStatusBar status;
  ASSERT_TRUE(status.Create(&frame));
  const UINT panes[] = {ID_SEPARATOR, kMode, kMute};
  status.SetIndicators(panes, 3);
  status.SetPaneInfo(2, kMute, SBPS_OWNERDRAW, 40);
  frame.RecalcLayout();

  // The idle pass: Mute disabled, Solo checked, the unmapped button disabled, the mode pane's text.
  app.OnIdle(0);
  EXPECT_TRUE(toolbar.GetButtonStyle(2) & TBBS_DISABLED);
  EXPECT_TRUE(toolbar.GetButtonStyle(3) & TBBS_CHECKED);
  EXPECT_FALSE(toolbar.GetButtonStyle(0) & TBBS_DISABLED);
  EXPECT_TRUE(toolbar.GetButtonStyle(4) & TBBS_DISABLED);
  EXPECT_EQ(status.GetPaneText(1), u"Poly");
  // The second pass flips both flags, showing that an update clears a disabled or checked state as
  // well as setting it.
  frame.muteEnabled = true;
  frame.solo = false;
  app.OnIdle(0);
  EXPECT_FALSE(toolbar.GetButtonStyle(2) & TBBS_DISABLED);
  EXPECT_FALSE(toolbar.GetButtonStyle(3) & TBBS_CHECKED);

  // Layout: toolbar on top, status bar at the bottom; panes from the right, the first stretches.
  RECT tb, sb, client;
  frame.GetClientRect(&client);
  toolbar.GetWindowRect(&tb);
  status.GetWindowRect(&sb);
  // GetWindowRect gives screen coordinates, which have to be converted before they can be compared
  // with the client area.
  frame.ScreenToClient(&tb);
  frame.ScreenToClient(&sb);
  EXPECT_EQ(tb.top, 0);
  EXPECT_EQ(sb.bottom, client.bottom);
  RECT p0, p1, p2;
  status.GetItemRect(0, &p0);
  status.GetItemRect(1, &p1);
  status.GetItemRect(2, &p2);
  EXPECT_LT(p0.right, p1.left);
  EXPECT_LT(p1.right, p2.left);
  // The width given to SetPaneInfo is not the whole pane: 40 comes back as a rectangle 52 wide.
  EXPECT_EQ(RectWidth(p2), 40 + 12);

  // A click on New sends its command; hovering shows the fly-by text in the first pane.
  RECT newRect;
  toolbar.GetItemRect(0, &newRect);
  // A point four pixels inside the button's corner, packed with x in the low word and y in the
  // high word.
  const LPARAM at = MAKELPARAM(static_cast<WORD>(newRect.left + 4), static_cast<WORD>(newRect.top + 4));
  toolbar.SendMessage(WM_MOUSEMOVE, 0, at);
  EXPECT_EQ(status.GetPaneText(0), frame.GetMessageString(kNew));
  toolbar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
  toolbar.SendMessage(WM_LBUTTONUP, 0, at);
  Pump();
  EXPECT_EQ(frame.news, 1);
  // A press released elsewhere sends nothing; a disabled button takes no press.
  toolbar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
  toolbar.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(400, 5));
  frame.muteEnabled = false;
  // Without this pass the button would still be enabled from the earlier one, since the flag alone
  // changes nothing.
  app.OnIdle(0);
  RECT muteRect;
  toolbar.GetItemRect(2, &muteRect);
  const LPARAM atMute = MAKELPARAM(static_cast<WORD>(muteRect.left + 4), static_cast<WORD>(muteRect.top + 4));
  toolbar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, atMute);
  toolbar.SendMessage(WM_LBUTTONUP, 0, atMute);
  Pump();
  EXPECT_EQ(frame.news, 1);

  // The owner-drawn pane is painted by the frame.
  frame.drawnPanes.clear();
  status.Invalidate();
  // Invalidate merely marks the area; UpdateWindow paints it immediately, so the vector is filled
  // before the comparison.
  status.UpdateWindow();
  EXPECT_EQ(frame.drawnPanes, std::vector<UINT>{2});
  // Cleared first so the application does not keep pointing at a frame that is being destroyed.
  app.m_pMainWnd = nullptr;
  frame.DestroyWindow();
}

TEST(Bars, ARebarStacksItsBandsAndPassesUpdatesToThem) {
  CWinApp app(u"Rebar");
  BarFrame frame;
  frame.m_bAutoDelete = false;
  frame.Create(nullptr, u"Rebar", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 600, 300});
  CToolBar a, b, c;
  for (CToolBar* t : {&a, &b, &c}) {
    ASSERT_TRUE(t->CreateEx(&frame, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR + 10));
    // Mute is at index 1 here, which the idle check on the third toolbar relies on.
    const UINT ids[] = {kNew, kMute};
    t->SetButtons(ids, 2);
  }
  CReBar rebar;
  ASSERT_TRUE(rebar.Create(&frame));
  rebar.AddBar(&a, u"Edit");
  rebar.AddBar(&b, nullptr, RBBS_GRIPPERALWAYS);  // shares the first row
  rebar.AddBar(&c, u"Parts", RBBS_BREAK);         // a row of its own
  frame.RecalcLayout();
  ASSERT_EQ(rebar.GetBandCount(), 3);
  RECT r0, r1, r2;
  rebar.GetBandRect(0, &r0);
  rebar.GetBandRect(1, &r1);
  rebar.GetBandRect(2, &r2);
  EXPECT_EQ(r0.top, r1.top);
  EXPECT_EQ(r0.right, r1.left);
  EXPECT_EQ(r2.top, r0.bottom);
  EXPECT_EQ(r2.left, 0);
  // The frame lays out the rebar alone (its bands are no longer the frame's bars).
  EXPECT_EQ(frame.GetBarState(), 1u);
  app.m_pMainWnd = &frame;
  app.OnIdle(0);
  // The update has to travel from the frame through the rebar to a toolbar on its second row;
  // muteEnabled starts out false.
  EXPECT_TRUE(c.GetButtonStyle(1) & TBBS_DISABLED);
  app.m_pMainWnd = nullptr;
  frame.DestroyWindow();
}

class PaneA : public CView {};
// A second view class lets the test tell the replacement from the original by type and count its
// initial updates.
class PaneB : public CView {
 public:
  void OnInitialUpdate() override { ++initialUpdates; }
  int initialUpdates = 0;
};

TEST(Bars, StaticSplittersPlacePanesAndReplaceTheirViews) {
  CDocument doc;
  // Both views come and go during the test, and a self-deleting document would be freed with its
  // last view.
  doc.m_bAutoDelete = false;
  CFrameWnd frame;
  frame.m_bAutoDelete = false;
  frame.Create(nullptr, u"Split", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 403, 300});
  CSplitterWnd split;
  ASSERT_TRUE(split.CreateStatic(&frame, 1, 2));
  CCreateContext context;
  context.m_pCurrentDoc = &doc;
  // The first column asks for 150; the last one asks for 0 and gets the rest, from 150 plus the
  // bar up to 403.
  ASSERT_TRUE(split.CreateView(0, 0, RUNTIME_CLASS(PaneA), SIZE{150, 0}, &context));
  ASSERT_TRUE(split.CreateView(0, 1, RUNTIME_CLASS(PaneA), SIZE{0, 0}, &context));
  frame.RecalcLayout();
  RECT left, right;
  split.GetPaneRect(0, 0, &left);
  split.GetPaneRect(0, 1, &right);
  EXPECT_EQ(RectWidth(left), 150);
  EXPECT_EQ(right.left, 150 + CSplitterWnd::kBarWidth);
  EXPECT_EQ(right.right, 403);
  EXPECT_EQ(doc.Views().size(), 2u);
  // Activating the pane about to be replaced makes ReplaceView hand the active role to the new
  // view.
  frame.SetActiveView(dynamic_cast<CView*>(split.GetPane(0, 1)));

  CView* replaced = split.ReplaceView(0, 1, RUNTIME_CLASS(PaneB));
  ASSERT_NE(replaced, nullptr);
  auto* b = dynamic_cast<PaneB*>(replaced);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(split.GetPane(0, 1), replaced);
  EXPECT_EQ(b->GetDocument(), &doc);
  EXPECT_EQ(b->initialUpdates, 1);
  EXPECT_EQ(frame.GetActiveView(), replaced);
  // Still two: the old view has left the document's list and the new one has joined it.
  EXPECT_EQ(doc.Views().size(), 2u);
  RECT now;
  replaced->GetWindowRect(&now);
  split.ScreenToClient(&now);
  EXPECT_TRUE(EqualRect(&now, &right));
  // A 3 x 1 splitter: the last row takes what is left.
  CSplitterWnd rows;
  rows.CreateStatic(&frame, 3, 1, WS_CHILD | WS_VISIBLE, AFX_IDW_PANE_FIRST + 1);
  rows.MoveWindow(0, 0, 100, 300);
  // Row 2 gets no height of its own, so it starts after 50 + 80 and two bars and ends at 300.
  rows.SetRowInfo(0, 50, 10);
  rows.SetRowInfo(1, 80, 10);
  rows.RecalcLayout();
  RECT last;
  rows.GetPaneRect(2, 0, &last);
  EXPECT_EQ(last.top, 50 + 80 + 2 * CSplitterWnd::kBarWidth);
  EXPECT_EQ(last.bottom, 300);
  frame.DestroyWindow();
}

// One list shared by several pages, so the order of events across pages is kept.
struct PageLog {
  std::vector<std::string> events;
};

// Builds its dialog template in memory, hence the resource id 0, and logs its calls as
// "name:event". The log is borrowed and must outlive the page.
class TestPage : public CPropertyPage {
 public:
  TestPage(const char* name, PageLog* log) : CPropertyPage(0, Utf8ToWide(name)), name_(name), log_(log) {
    DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION;
    t.rect = RECT{0, 0, 180, 90};
    DialogItemTemplate edit;
    edit.className = u"Edit";
    edit.id = 1000;
    edit.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    edit.rect = RECT{10, 10, 100, 24};
    t.items = {edit};
    SetTemplate(t);
  }
  BOOL OnSetActive() override {
    log_->events.push_back(name_ + ":set");
    return TRUE;
  }
  BOOL OnKillActive() override {
    log_->events.push_back(name_ + ":kill");
    // Returning false vetoes leaving the page, yet the attempt has already been logged.
    return valid;
  }
  void OnOK() override { log_->events.push_back(name_ + ":ok"); }
  void OnCancel() override { log_->events.push_back(name_ + ":cancel"); }
  bool valid = true;

 private:
  std::string name_;
  PageLog* log_;
};

TEST(Bars, PropertySheetsActivateLeaveAndApplyTheirPagesInOrder) {
  PageLog log;
  TestPage audio("audio", &log), midi("midi", &log), files("files", &log), look("look", &log);
  CPropertySheet sheet(u"Settings");
  for (TestPage* p : {&audio, &midi, &files, &look}) sheet.AddPage(p);
  ASSERT_TRUE(sheet.Create());
  EXPECT_EQ(SendMessageW(sheet.GetTabControl(), TCM_GETITEMCOUNT, 0, 0), 4);
  EXPECT_EQ(log.events, std::vector<std::string>{"audio:set"});
  EXPECT_EQ(midi.m_hWnd, nullptr) << "pages are made when first shown";
  EXPECT_TRUE(sheet.SetActivePage(2));
  // A page whose values are not valid keeps the sheet on it.
  files.valid = false;
  EXPECT_FALSE(sheet.SetActivePage(1));
  EXPECT_EQ(sheet.GetActiveIndex(), 2);
  EXPECT_FALSE(sheet.PressOK());
  EXPECT_FALSE(sheet.IsEnded());
  files.valid = true;
  // Drops the refused attempts, leaving the events of the accepted OK to be compared.
  log.events.clear();
  // OK: the active page agrees, then every page that was shown applies; the others never existed.
  sheet.SendMessage(WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(sheet.IsEnded());
  EXPECT_EQ(sheet.GetResult(), IDOK);
  EXPECT_EQ(log.events, (std::vector<std::string>{"files:kill", "audio:ok", "files:ok"}));
  EXPECT_EQ(midi.m_hWnd, nullptr);
  // The page sits inside the tab's display area.
  RECT tab, page;
  GetWindowRect(sheet.GetTabControl(), &tab);
  files.GetWindowRect(&page);
  EXPECT_GE(page.top, tab.top + 10);
  EXPECT_LE(page.bottom, tab.bottom);
  sheet.DestroyWindow();

  // Through the modal loop: Cancel is pressed from inside the loop, each shown page hears of it.
  log.events.clear();
  // The sheet opens on page 1, so page "one" is never shown and logs nothing.
  CPropertySheet modal(u"Settings", nullptr, 1);
  TestPage one("one", &log), two("two", &log);
  modal.AddPage(&one);
  modal.AddPage(&two);
  // Set before DoModal, which blocks; the modal loop itself dispatches the timer, and the callback
  // kills it so it fires once.
  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    PostMessageW(GetActiveWindow(), WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(modal.DoModal(), IDCANCEL);
  // There is no "two:kill": cancelling does not ask the page for permission.
  EXPECT_EQ(log.events, (std::vector<std::string>{"two:set", "two:cancel"}));
  EXPECT_EQ(modal.m_hWnd, nullptr);
}

TEST(Bars, ToolWindowsDeleteThemselvesAndSplashWindowsTakeTheirBitmapsShape) {
  CFrameWnd owner;
  owner.m_bAutoDelete = false;
  owner.Create(nullptr, u"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 300, 200});
  CToolWindow* keyboard = nullptr;
  // On the heap because closing the window deletes the object; tool must not be used after
  // WM_CLOSE.
  auto* tool = new CToolWindow;
  ASSERT_TRUE(tool->CreateTool(&owner, u"Keyboard", RECT{10, 10, 210, 90}, &keyboard));
  EXPECT_EQ(keyboard, tool);
  EXPECT_TRUE(tool->GetExStyle() & WS_EX_TOOLWINDOW);
  tool->SendMessage(WM_CLOSE);  // deletes it; the owner's pointer is cleared (ASan checks the rest)
  EXPECT_EQ(keyboard, nullptr);

  // A 20 x 10 bitmap whose left half is the key colour: the window covers the right half only.
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 20;
  info.bmiHeader.biHeight = -10;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP splashBits = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* px = static_cast<uint32_t*>(bits);
  // Columns 0 to 9 get the key colour and 10 to 19 a dark one, which is why (5, 5) is outside the
  // region and (15, 5) inside.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) px[y * 20 + x] = x < 10 ? 0xFFFF00FF : 0xFF203040;
  HRGN shape = CreateRegionFromBitmap(splashBits, RGB(255, 0, 255));
  ASSERT_NE(shape, nullptr);
  EXPECT_FALSE(PtInRegion(shape, 5, 5));
  EXPECT_TRUE(PtInRegion(shape, 15, 5));
  DeleteObject(shape);
  CSplashWnd* splash = CSplashWnd::ShowSplash(splashBits, 0, &owner);
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(CSplashWnd::Current(), splash);
  EXPECT_TRUE(splash->GetExStyle() & WS_EX_TOPMOST);
  MSG key;
  key.message = WM_KEYDOWN;
  // The key is addressed to the owner, not the splash window, and still closes it.
  key.hwnd = owner.m_hWnd;
  CSplashWnd::PreTranslateAppMessage(&key);  // any key closes it
  EXPECT_EQ(CSplashWnd::Current(), nullptr);
  DeleteObject(splashBits);
  owner.DestroyWindow();
}

}  // namespace
