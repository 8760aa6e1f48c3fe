// The stand-alone program's frame: the toolbars dialog changing the bars at once, the placement and
// toolbar states kept in the settings, the size limit taken after the first fit, and closing with
// the save question's Cancel and No.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/MainFrame.h"
#include "app/StandaloneFrame.h"
#include "app/TesselDocTemplate.h"
#include "app/TesselExplorerApp.h"
#include "app/ToolbarDialog.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/DialogTestSupport.h"
#include "controls/RegisteredMessages.h"
#include "hub/TesselDoc.h"
#include "platform/window/WindowBackend.h"

namespace {

// Runs the stand-alone application in process and reads the outcome from its windows and stored
// settings. SetUp starts an app, NewFrame gives it a document and a frame, and StopApp followed by
// StartApp acts as a restart across which the settings carry the frame's state. The pane classes,
// the size limit and the single-instance hook are static members that outlive an app, so TearDown
// puts them back for the next test. The placement check needs none of this: it hands raw records
// straight to SavedFramePosition.
class StandalonePane : public CView {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == RWM_GET_VIEW_SIZE) return gSize;
    return CView::WindowProc(message, wParam, lParam);
  }
  // Page size the pane reports, width in the low word and height in the high word. It is static
  // because the frame creates the pane from its runtime class, so a test sets it before NewFrame
  // for the first fit to see it.
  static inline LRESULT gSize = 0;
};
class StandaloneLeft : public CView {};

class StandaloneMainFrame : public apptest::Scratch {
 protected:
  void SetUp() override {
    apptest::Scratch::SetUp();
    Drain();
    CMainFrame::maxFrameSize = SIZE{0, 0};
    StartApp();
  }
  void StartApp() {
    app_ = std::make_unique<CTesselExplorerApp>(TesselBuild::Standalone);
    app_->SetDisplayProbe([] { return TesselDisplayMetrics{1280, 24}; });
    app_->SetSingletonSteps({});
    ASSERT_TRUE(app_->InitInstance());
    SetDefaultResourceModule(CalderResources_kit());
    // Both pane classes have to be registered before NewFrame builds the frame that uses them.
    CMainFrame::leftPaneClass = RUNTIME_CLASS(StandaloneLeft);
    TesselPaneViews::Set(TesselPaneView::kNull, RUNTIME_CLASS(StandalonePane));
  }
  // A stand-alone frame's end posts WM_QUIT: nothing of it may reach the next modal loop.
  static void Drain() {
    MSG m;
    // The null window filter also takes thread messages that belong to no window, which is how
    // WM_QUIT arrives.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void StopApp() {
    // The handle is read through frame_, so a test whose frame has already closed must set frame_
    // to null first.
    if (frame_ && IsWindow(frame_->m_hWnd)) frame_->DestroyWindow();
    frame_ = nullptr;
    Drain();
    app_->CloseAllDocuments(FALSE);
    app_->ExitInstance();
    app_.reset();
  }
  void TearDown() override {
    // Stopping comes first, while the pane classes and hooks the frame may still use are in place.
    StopApp();
    CMainFrame::leftPaneClass = nullptr;
    CMainFrame::releaseSingleInstance = nullptr;
    CMainFrame::maxFrameSize = SIZE{0, 0};
    TesselPaneViews::Set(TesselPaneView::kNull, nullptr);
    StandalonePane::gSize = 0;
    apptest::Scratch::TearDown();
  }
  CMainFrame* NewFrame() {
    CTesselDoc* document = nullptr;
    // EXPECT is used because ASSERT needs a function returning void; a failed creation shows as a
    // null result, which the callers check.
    EXPECT_TRUE(app_->CreateInstanceWindows(&document, &frame_));
    if (frame_) frame_->waitHook = [](int) {};
    // StopApp clears frame_ but not document_, so document_ holds good only from NewFrame to the
    // next StopApp.
    document_ = document;
    return frame_;
  }
  TesselSettings Settings() { return TesselSettings(app_->GetSettingsKey()); }

  std::unique_ptr<CTesselExplorerApp> app_;
  CMainFrame* frame_ = nullptr;
  CTesselDoc* document_ = nullptr;
};

// A click on the check box of a check-list line.
void ClickLine(HWND dialog, int line) {
  HWND list = GetDlgItem(dialog, CToolbarDialog::kIdBars);
  RECT r{};
  SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(line), reinterpret_cast<LPARAM>(&r));
  // The rectangle is in the list's own client coordinates; eight pixels in from its left edge
  // lands on the check box rather than the text.
  dialogtest::Click(list, r.left + 8, (r.top + r.bottom) / 2);
}

TEST_F(StandaloneMainFrame, TheToolbarsDialogChangesTheBarsAtOnce) {
  CMainFrame* frame = NewFrame();
  ASSERT_NE(frame, nullptr);
  frame->SetBarFlags(0);
  std::vector<int> seen;
  CToolbarDialog dialog(frame->GetBarFlags(), frame, frame);
  dialogtest::RunModal(dialog, [&](HWND d) {
    // Lines in order Status, Standard, MIDI Mode, none checked; flat off.
    HWND list = GetDlgItem(d, CToolbarDialog::kIdBars);
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(IsDlgButtonChecked(d, CToolbarDialog::kIdFlat), BST_UNCHECKED);
    dialogtest::ClickItem(d, CToolbarDialog::kIdFlat);
    seen.push_back(frame->GetBarFlags());
    ClickLine(d, 0);  // Status
    seen.push_back(frame->GetBarFlags());
    ClickLine(d, 2);  // MIDI Mode
    seen.push_back(frame->GetBarFlags());
    dialogtest::ClickItem(d, CToolbarDialog::kIdFlat);
    seen.push_back(frame->GetBarFlags());
    dialogtest::Press(d, IDOK);
  });
  // Each value was read while the dialog was still open, so the bars follow a click without
  // waiting for OK. Flat adds 1, Status 4 (1 + 4 = 5) and MIDI Mode 8 (5 + 8 = 13); clearing flat
  // takes the 1 away and leaves 12.
  EXPECT_EQ(seen, (std::vector<int>{1, 5, 13, 12}));
  EXPECT_EQ(dialog.GetFlags(), 12);
  EXPECT_EQ(frame->StandardBar().GetStyle() & WS_VISIBLE, 0u);
  EXPECT_NE(frame->ModeBar().GetStyle() & WS_VISIBLE, 0u);
  EXPECT_EQ(frame->ModeBar().GetStyle() & TBSTYLE_FLAT, 0u) << "not flat: both toolbars in the normal style";
  // Saved by hand, since StopApp destroys the window without sending it WM_CLOSE.
  frame->SaveFrameState();
  int32_t stored = 0;
  EXPECT_TRUE(Settings().TryGetInt(u"Toolbar States", &stored));
  EXPECT_EQ(stored, 12);

  // The next start shows the bars as they were left.
  StopApp();
  StartApp();
  // The local frame pointer belongs to the stopped app, so the checks from here on go through
  // frame_.
  ASSERT_NE(NewFrame(), nullptr);
  EXPECT_EQ(frame_->GetBarFlags(), 12);
  EXPECT_EQ(frame_->StandardBar().GetStyle() & WS_VISIBLE, 0u);
}

TEST(StandalonePlacement, SavedCornerWithinTheWidenedWorkArea) {
  const RECT work{0, 0, 1280, 800};
  struct Case {
    LONG x, y;
    bool used;
  };
  // With a work width of 1280 and a caption of 24, x = -1270 is still used but -2560 is not, and y
  // = -20 is used but -40 is not. The right and bottom edges themselves, 1280 and 800, are already
  // outside.
  const Case cases[] = {
      {100, 60, true},
      {-(1280 - 10), 40, true},   // a monitor left of the primary one
      {-2 * 1280, 40, false},     // further away
      {100, -20, true},           // within a caption's height above
      {100, -40, false},
      {1280, 40, false},
      {100, 800, false},
  };
  for (const Case& c : cases) {
    WINDOWPLACEMENT p;
    p.rcNormalPosition = RECT{c.x, c.y, c.x + 300, c.y + 200};
    std::vector<uint8_t> record(sizeof p);
    std::memcpy(record.data(), &p, sizeof p);
    POINT corner{-1, -1};
    EXPECT_EQ(SavedFramePosition(record, work, 24, &corner), c.used) << c.x << "," << c.y;
    if (c.used) {
      EXPECT_EQ(corner.x, c.x);
      EXPECT_EQ(corner.y, c.y);
    }
  }
  POINT corner;
  // A Win32 WINDOWPLACEMENT takes 44 bytes, so 40 are too few. Read as a corner the zeros would
  // give 0,0, which lies inside the work area, so the size has to be what refuses them.
  EXPECT_FALSE(SavedFramePosition(std::vector<uint8_t>(40, 0), work, 24, &corner)) << "not a placement record";
  EXPECT_FALSE(SavedFramePosition({}, work, 24, &corner));
}

TEST_F(StandaloneMainFrame, AMinimisedFrameComesBackNormalAtItsSavedCorner) {
  CMainFrame* frame = NewFrame();
  ASSERT_NE(frame, nullptr);
  const RECT work = GetWindowBackend().WorkArea();
  // An offset from the work area's own corner stays within the accepted range wherever that area
  // begins, and is unlikely to match a default position.
  frame->SetWindowPos(nullptr, work.left + 37, work.top + 29, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  frame->ShowWindow(SW_SHOW);
  frame->ShowWindow(SW_MINIMIZE);
  frame->SaveFrameState();
  const std::vector<uint8_t> record = Settings().GetBinary(u"Window Placement");
  ASSERT_EQ(record.size(), sizeof(WINDOWPLACEMENT));
  WINDOWPLACEMENT saved;
  std::memcpy(&saved, record.data(), sizeof saved);
  // The record must not say minimised, or the next start would bring the frame up as an icon.
  EXPECT_EQ(saved.showCmd, static_cast<UINT>(SW_SHOWNORMAL));

  StopApp();
  StartApp();
  ASSERT_NE(NewFrame(), nullptr);
  RECT r;
  frame_->GetWindowRect(&r);
  EXPECT_EQ(r.left, work.left + 37);
  EXPECT_EQ(r.top, work.top + 29);
}

TEST_F(StandaloneMainFrame, TheSizeLimitFollowsTheFitsSoThePageIsNeverClipped) {
  // A page larger than the frame's first size.
  StandalonePane::gSize = MAKELONG(980, 700);
  CMainFrame* frame = NewFrame();
  ASSERT_NE(frame, nullptr);
  RECT pane;
  frame->GetEditorPane()->GetWindowRect(&pane);
  EXPECT_EQ(RectWidth(pane), 980);
  EXPECT_EQ(RectHeight(pane), 700);
  RECT r;
  frame->GetWindowRect(&r);
  // The limit is the frame's outer size after the fit, borders and bars included, not the 980 x
  // 700 of the page.
  EXPECT_EQ(frame->m_maxTrackSize.cx, RectWidth(r));
  EXPECT_EQ(frame->m_maxTrackSize.cy, RectHeight(r));
  // Fitting again keeps the page whole; nothing makes the frame larger than that.
  frame->FitToEditorView();
  frame->GetEditorPane()->GetWindowRect(&pane);
  EXPECT_EQ(RectWidth(pane), 980);
  // Asks for 200 pixels more each way; the width has to stay where the limit holds it.
  frame->SetWindowPos(nullptr, 0, 0, RectWidth(r) + 200, RectHeight(r) + 200, SWP_NOMOVE | SWP_NOZORDER);
  RECT after;
  frame->GetWindowRect(&after);
  EXPECT_EQ(RectWidth(after), RectWidth(r));
  // A larger page later raises the limit with it.
  StandalonePane::gSize = MAKELONG(1000, 720);
  frame->FitToEditorView();
  frame->GetEditorPane()->GetWindowRect(&pane);
  EXPECT_EQ(RectWidth(pane), 1000);
  EXPECT_EQ(RectHeight(pane), 720);
}

TEST_F(StandaloneMainFrame, CloseAsksWithCancelAndNoGoesOn) {
  int released = 0;
  CMainFrame::releaseSingleInstance = [&] { ++released; };
  CMainFrame* frame = NewFrame();
  ASSERT_NE(frame, nullptr);
  int asked = 0;
  bool answer = false;  // Cancel (or a save that failed)
  // The answer is captured by reference, so changing the variable later changes the reply: false
  // stops the close, true lets it go on.
  document_->querySaveModified = [&] {
    ++asked;
    return answer;
  };
  frame->createKeyboard = [](CMainFrame& owner) {
    auto* keyboard = new CFrameWnd;
    keyboard->Create(nullptr, u"Keyboard", WS_OVERLAPPEDWINDOW, RECT{0, 0, 200, 100}, &owner);
    return static_cast<CWnd*>(keyboard);
  };
  frame->SendMessage(WM_COMMAND, kCmdKeyboard, 0);
  ASSERT_TRUE(frame->IsKeyboardOpen());

  frame->SendMessage(WM_CLOSE);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(frame->IsClosed()) << "Cancel keeps the program running";
  EXPECT_TRUE(IsWindow(frame->m_hWnd));
  // The question has to come before anything is taken down: after Cancel the document, the
  // keyboard and the instance's claim are all as they were.
  EXPECT_EQ(frame->GetTesselDocument(), document_);
  EXPECT_TRUE(frame->IsKeyboardOpen());
  EXPECT_EQ(released, 0);
  EXPECT_EQ(app_->GetMainTemplate()->Documents().size(), 1u);

  answer = true;  // No
  // Copied beforehand, because the frame object may not be read once the close has gone through.
  const HWND window = frame->m_hWnd;
  frame->SendMessage(WM_CLOSE);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(IsWindow(window)) << "the window goes (and the program with it)";
  frame_ = nullptr;
  EXPECT_EQ(released, 1) << "later starts no longer find this instance";
  EXPECT_TRUE(app_->GetMainTemplate()->Documents().empty());
  int32_t show = -1;
  // Only the presence of the value is checked: nothing in this test called SaveFrameState, so the
  // close itself must have written it.
  EXPECT_TRUE(Settings().TryGetInt(u"Toolbar States", &show));
  EXPECT_EQ(Settings().GetInt(u"Floating Keyboard", u"Show"), 1) << "open at the close: it comes back next time";
  EXPECT_EQ(Settings().GetBinary(u"Window Placement").size(), sizeof(WINDOWPLACEMENT));
  MSG m;
  // PeekMessageW returns nonzero for WM_QUIT too, unlike GetMessage, so the loop empties the whole
  // queue and the flag remembers whether one passed.
  bool quit = false;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) quit = quit || m.message == WM_QUIT;
  EXPECT_TRUE(quit);
}

}  // namespace
