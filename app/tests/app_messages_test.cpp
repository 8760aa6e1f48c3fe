// The application's message side: the space bar as the audition command, the Knobsync relay, the
// driver's messages, object numbers, the manual and the web links.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/TesselExplorerApp.h"
#include "app/tests/AppTestSupport.h"
#include "controls/RegisteredMessages.h"
#include "platform/RegistryStore.h"
#include "platform/window/AfxBars.h"
#include "platform/window/Controls.h"

namespace {

using calder::platform::RegistryRoot;
namespace reg = calder::platform;

// Drains the queue without blocking: PeekMessageW returns false once nothing is left, where
// GetMessageW would wait. Whatever was posted or injected before the call has reached its window
// procedure by the time this returns, which is why the tests pump before they look at results.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// The main window: counts audition commands (answering `handles`) and the messages it and its
// children receive.
class MainWindow : public CWnd {
 public:
  MainWindow() { CreateEx(0, nullptr, u"main", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr, 0); }
  // The check skips a window that is already gone.
  ~MainWindow() override {
    if (m_hWnd) DestroyWindow();
  }
  // The audition command stops here and is answered with 1 or 0 from handles, so a test decides
  // whether the application sees it as taken. The object number message is counted and still
  // passed on to the base class.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND && LOWORD(wParam) == CTesselExplorerApp::kAuditionCommand) {
      ++auditions;
      return handles ? 1 : 0;
    }
    if (message == RWM_OBJECT_NUMBERS_CHANGED) ++numberMessages;
    return CWnd::WindowProc(message, wParam, lParam);
  }
  int auditions = 0;
  bool handles = true;
  int numberMessages = 0;
};

// A window that records what arrives and passes everything on. A null class name gives a plain
// window, while WC_EDITW gives a real edit control, which is what the typing case needs.
class Child : public CWnd {
 public:
  Child(CWnd* parent, const char16_t* cls, UINT id) {
    CreateEx(0, cls, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 100, 20}, parent, id);
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == RWM_OBJECT_NUMBERS_CHANGED) ++numberMessages;
    // wParam holds the whole packed MIDI message, so the vector keeps both the content and the
    // order of what was relayed.
    if (message == RWM_KNOBSYNC_MIDI) relayed.push_back(static_cast<uint32_t>(wParam));
    return CWnd::WindowProc(message, wParam, lParam);
  }
  int numberMessages = 0;
  std::vector<uint32_t> relayed;
};

// Builds a space bar message. The low word of lParam is the repeat count, hence the 1. Bit 30 in
// flags says that the key was already down, which marks an auto-repeat.
MSG Key(UINT message, LPARAM flags = 0) {
  MSG m;
  m.message = message;
  m.wParam = VK_SPACE;
  m.lParam = flags | 1;
  return m;
}

class AppMessages : public apptest::Scratch {};

// Key messages go straight to PreTranslateMessage instead of through the queue, so the return
// value and the changed message can be checked for each row.
TEST_F(AppMessages, TheSpaceBarAuditionsTheSelectionUnlessTypingOrBusy) {
  CTesselExplorerApp app(TesselBuild::Plugin);
  MainWindow main;
  app.m_pMainWnd = &main;
  Child list(&main, nullptr, 1);
  Child edit(&main, WC_EDITW, 2);

  // handled is the answer the main window gives, auditions is how many commands it should receive.
  // The two differ in the last row: the command is sent once but refused, so the key is not taken
  // and its key-up passes through.
  struct Case {
    const char* name;
    HWND focus;
    bool shift;
    LPARAM repeat;
    bool popup;
    bool handled;
    int auditions;
    bool keyUpSwallowed;
  };
  const Case cases[] = {
      {"list, plain", list.m_hWnd, false, 0, false, true, 1, true},
      {"shift held", list.m_hWnd, true, 0, false, true, 0, false},
      {"auto-repeat", list.m_hWnd, false, 1 << 30, false, true, 0, false},
      {"edit taking blanks", edit.m_hWnd, false, 0, false, true, 0, false},
      {"modal popup", list.m_hWnd, false, 0, true, true, 0, false},
      {"not handled", list.m_hWnd, false, 0, false, false, 1, false},
  };
  for (const Case& c : cases) {
    main.auditions = 0;
    main.handles = c.handled;
    ::SetFocus(c.focus);
    // Shift goes in as injected input and is pumped before the space arrives, so that it counts as
    // held. It is released the same way at the end of the row, or the following rows would run
    // with Shift down.
    if (c.shift) {
      InjectKeyInput(VK_SHIFT, true);
      Pump();
    }
    std::unique_ptr<CWnd> popup;
    // Opening and activating the popup may move the focus, so it is put back on the list. That
    // leaves the popup as the one difference from the first row.
    if (c.popup) {
      popup = std::make_unique<CWnd>();
      popup->CreateEx(0, nullptr, u"question", WS_POPUP | WS_CAPTION | WS_VISIBLE, RECT{10, 10, 100, 60}, &main, 0);
      ::SetActiveWindow(popup->m_hWnd);
      ::SetFocus(c.focus);
    }
    MSG down = Key(WM_KEYDOWN, c.repeat);
    const BOOL took = app.PreTranslateMessage(&down);
    // The key-up follows its own key-down, because whether it is swallowed depends on what
    // happened to that key-down. Swallowing shows as the message being turned into WM_NULL.
    MSG up = Key(WM_KEYUP);
    app.PreTranslateMessage(&up);
    EXPECT_EQ(main.auditions, c.auditions) << c.name;
    // Sending the command is not enough for the key to count as taken: the main window must also
    // have answered that it handled it.
    EXPECT_EQ(took != FALSE, c.auditions == 1 && c.handled) << c.name;
    EXPECT_EQ(up.message == WM_NULL, c.keyUpSwallowed) << c.name;
    if (c.shift) {
      InjectKeyInput(VK_SHIFT, false);
      Pump();
    }
    if (popup) popup->DestroyWindow();
  }
  // The window is declared after the application and so is destroyed first. Clearing the pointer
  // keeps the application from holding a dead window during its own destruction.
  app.m_pMainWnd = nullptr;
}

// Checks the filter alone first, then the same table through a real frame and splitter, so a wrong
// result can be placed in the filter or in the routing.
TEST_F(AppMessages, KnobsyncRelaysNotesAndThreeControllersToTheEditorPaneWhileInFront) {
  struct Case {
    uint32_t packed;
    bool relayed;
  };
  // The status is the low byte, followed by the two data bytes. 0x403C93 is status 0x93, a note-on
  // on the fourth channel, with note 0x3C = 60 and velocity 0x40 = 64. The accepted controllers
  // are 0x06, 0x60 and 0x61, on differing channels. Controller 7, pitch bend, channel pressure,
  // key pressure and program change are refused.
  const Case table[] = {
      {0x403C93, true},  {0x003C84, true},  {0x7F06B0, true},  {0x4060B5, true},  {0x4061BF, true},
      {0x4007B0, false}, {0x4000E0, false}, {0x0040D0, false}, {0x403CA0, false}, {0x0005C0, false},
  };
  for (const Case& c : table) EXPECT_EQ(CTesselExplorerApp::IsKnobsyncMessage(c.packed), c.relayed) << std::hex << c.packed;

  CTesselExplorerApp app(TesselBuild::Standalone);
  CFrameWnd frame;
  // The frame lives on the stack, so it must not delete itself when its window is destroyed, as a
  // CFrameWnd otherwise does.
  frame.m_bAutoDelete = false;
  frame.Create(nullptr, u"frame", WS_POPUP, RECT{0, 0, 400, 300});
  CSplitterWnd splitter;
  ASSERT_TRUE(splitter.CreateStatic(&frame, 1, 2));
  // A splitter finds its panes by child id, so both ids must come from IdFromRowCol. The
  // right-hand pane, column 1, is the one that should hear the relay.
  Child left(&splitter, nullptr, CSplitterWnd::IdFromRowCol(0, 0));
  Child editor(&splitter, nullptr, CSplitterWnd::IdFromRowCol(0, 1));
  app.m_pMainWnd = &frame;
  bool front = true;
  // The hook replaces the real foreground check. It captures the flag by reference, so setting
  // front later changes the answer without installing a new hook.
  app.isForeground = [&front] { return front; };
  for (const Case& c : table) app.OnMidiInput(c.packed, 7);
  EXPECT_EQ(editor.relayed, (std::vector<uint32_t>{0x403C93, 0x003C84, 0x7F06B0, 0x4060B5, 0x4061BF}));
  front = false;
  app.OnMidiInput(0x403C90, 8);
  EXPECT_EQ(editor.relayed.size(), 5u) << "another program in front: dropped";

  // The MIDI thread posts only while edit-learn is on; the loop hands it to the relay.
  front = true;
  app.OnKnobsyncMidi(0x403C91, 9);
  Pump();
  EXPECT_EQ(editor.relayed.size(), 5u);
  // The same message that left no trace a moment ago now arrives, so edit-learn is the one thing
  // that changed between the two calls.
  app.SetEditLearn(true);
  app.OnKnobsyncMidi(0x403C91, 9);
  Pump();
  EXPECT_EQ(editor.relayed.back(), 0x403C91u);
  EXPECT_TRUE(left.relayed.empty());
  app.m_pMainWnd = nullptr;
  frame.DestroyWindow();
}

class Observer : public AsioMessageObserver {
 public:
  void OnAsioMessage(int code, int value) override { seen.emplace_back(code, value); }
  std::vector<std::pair<int, int>> seen;
};

TEST_F(AppMessages, DriverMessagesReachTheObserversInOrder) {
  CTesselExplorerApp app(TesselBuild::Standalone);
  Observer first, second;
  app.AddAsioObserver(&first);
  app.AddAsioObserver(&second);
  // Adding the same observer twice must not double its messages: first is expected to see each one
  // once, just like second.
  app.AddAsioObserver(&first);
  // Posting only queues the message, so nothing reaches the observers until Pump runs. Two
  // messages with different values make their order visible.
  TesselPostToUiThread(RWM_ASIO_MESSAGE, 3, 0);
  TesselPostToUiThread(RWM_ASIO_MESSAGE, 7, 12);
  Pump();
  EXPECT_EQ(first.seen, (std::vector<std::pair<int, int>>{{3, 0}, {7, 12}}));
  EXPECT_EQ(second.seen, first.seen);
  app.RemoveAsioObserver(&second);
  // A direct call takes the same path to the observers without the queue. The removed one stays at
  // its two earlier messages.
  app.OnAsioMessage(1, 2);
  EXPECT_EQ(second.seen.size(), 2u);
}

TEST_F(AppMessages, ObjectNumbersTellEveryWindowAndAreKept) {
  CTesselExplorerApp app(TesselBuild::Plugin);
  MainWindow main;
  Child a(&main, nullptr, 1);
  // This child sits inside the other child, so the count shows that the message goes down the
  // whole window tree and not just to direct children.
  Child b(&a, nullptr, 2);
  app.m_pMainWnd = &main;
  EXPECT_TRUE(app.OnCmdMsg(32924, CN_COMMAND, nullptr));
  EXPECT_EQ(app.GetObjectNumberDisplay(), 2);
  EXPECT_EQ(a.numberMessages, 1);
  EXPECT_EQ(b.numberMessages, 1);
  // The fallback of 9 is not a value the test stores, so reading 2 proves that the setting was
  // written at once, without a save or an exit.
  EXPECT_EQ(reg::RegistryGetDword(RegistryRoot::CurrentUser, app.GetSettingsKey(), u"Show Object Numbers", 9), 2u);
  CCmdUI ui;
  ui.m_nID = 32923;
  app.OnCmdMsg(32923, CN_UPDATE_COMMAND_UI, &ui);
  app.m_pMainWnd = nullptr;
}

TEST_F(AppMessages, TheManualIsLookedForBesideTheProgramThenInTheInstallation) {
  CTesselExplorerApp app(TesselBuild::Standalone);
  std::vector<std::u16string> opened;
  // Records each target in place of launching anything. Returning true reports success, so an
  // opened file raises no message.
  app.SetShellOpener([&](const std::u16string& target) {
    opened.push_back(target);
    return true;
  });
  const std::string program = folder_ + "/program";
  const std::string installed = folder_ + "/installed";
  // At first the manual exists only under the installation folder. The program folder has not even
  // been created, so the search has to go on to the Path value.
  std::filesystem::create_directories(installed + "/Documents");
  std::ofstream(installed + "/Documents/Manual.pdf") << "%PDF";
  app.SetModuleFolder(calder::platform::Utf8ToWide(program));
  ASSERT_EQ(reg::RegistryCreateKey(RegistryRoot::LocalMachine, app.GetAppRegistryPath()), 0);
  reg::RegistrySetString(RegistryRoot::LocalMachine, app.GetAppRegistryPath(), u"Path",
                         calder::platform::Utf8ToWide(installed));
  // Two command ids lead to the manual. This one is used for the installed copy and 57670 for the
  // copy beside the program.
  app.OnCmdMsg(57667, CN_COMMAND, nullptr);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], calder::platform::Utf8ToWide(installed + "/Documents/Manual.pdf"));
  // The copy beside the program comes first.
  std::filesystem::create_directories(program + "/Documents");
  std::ofstream(program + "/Documents/Manual.pdf") << "%PDF";
  app.OnCmdMsg(57670, CN_COMMAND, nullptr);
  EXPECT_EQ(opened.back(), calder::platform::Utf8ToWide(program + "/Documents/Manual.pdf"));
  // Another name that exists nowhere: the message names the path.
  ASSERT_EQ(reg::RegistryCreateKey(RegistryRoot::CurrentUser, app.GetAppRegistryPath()), 0);
  // The user's value replaces the file name. The braces check that a name is shown as it stands in
  // the message and is not itself taken for a placeholder.
  reg::RegistrySetString(RegistryRoot::CurrentUser, app.GetAppRegistryPath(), u"Help File", u"Guide {2}.pdf");
  app.OpenManual();
  // Still two from the earlier commands, so a missing file never reaches the opener.
  EXPECT_EQ(opened.size(), 2u);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(apptest::Contains(messages_[0], u"The file does not exist.")) << calder::platform::WideToUtf8(messages_[0]);
  EXPECT_TRUE(apptest::Contains(messages_[0], u"Guide {2}.pdf")) << calder::platform::WideToUtf8(messages_[0]);
}

TEST_F(AppMessages, WebLinksOpenTheirAddressesAndNothingElse) {
  CTesselExplorerApp app(TesselBuild::Standalone);
  std::vector<std::u16string> opened;
  app.SetShellOpener([&](const std::u16string& target) {
    opened.push_back(target);
    return true;
  });
  const std::u16string urls = app.GetAppRegistryPath() + u"\\URLs";
  ASSERT_EQ(reg::RegistryCreateKey(RegistryRoot::CurrentUser, urls), 0);
  reg::RegistrySetString(RegistryRoot::CurrentUser, urls, u"Buy Sounds", u"https://sounds.example/bank?id=3");
  // A value that is not a web address. The command must fall back to its built-in address instead
  // of handing this path to the shell.
  reg::RegistrySetString(RegistryRoot::CurrentUser, urls, u"Upgrade", u"/usr/bin/xterm");
  app.OnCmdMsg(32954, CN_COMMAND, nullptr);
  app.OnCmdMsg(32955, CN_COMMAND, nullptr);
  // No value was stored for a third link, so this command shows the built-in address being used
  // when the registry has nothing.
  app.OnCmdMsg(32956, CN_COMMAND, nullptr);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], u"https://sounds.example/bank?id=3");
  // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
  // address starts with https.
  EXPECT_EQ(opened[1].rfind(u"https://", 0), 0u) << "a program path is not run: the built-in address";
  EXPECT_EQ(opened[2].rfind(u"https://", 0), 0u);
}

}  // namespace
