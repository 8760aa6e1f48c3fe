// The message box, the file and folder dialogs, the desktop opener and the mount watcher, headless.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/AfxDialogs.h"

namespace fs = std::filesystem;

namespace {

// Owns one fresh directory per test. The constructor creates it and the destructor deletes it with
// all it holds, so files and subfolders made inside need no cleanup of their own. The tests
// declare it before the dialogs or the watcher, so it is destroyed after them.
class TempFolder {
 public:
  TempFolder() {
    // Must be a writable array, because mkdtemp replaces the six X characters in place with the
    // unique name it created.
    char pattern[] = "/tmp/calder-filedlg-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { fs::remove_all(path_); }
  // The temporary stream is destroyed at the end of its statement, so the one-byte file is written
  // and closed before the path is returned.
  std::string Touch(const std::string& name) const {
    std::ofstream(path_ + "/" + name) << "x";
    return path_ + "/" + name;
  }
  // With no argument this gives the folder itself without a trailing slash, the form GetFolderPath
  // is compared with.
  std::u16string U(const std::string& rest = "") const { return Utf8ToWide(rest.empty() ? path_ : path_ + "/" + rest); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Keys typed at a message box: Enter answers the default button, Esc answers Cancel where the box
// has one and OK in a box of OK alone, and is ignored by a box of Yes and No (Enter then answers).
TEST(MessageBox, EnterAndEscAnswerAsItsButtonsSay) {
  // Queues a key press followed by its release; only the press carries a character.
  const auto press = [](int vk, char16_t ch) {
    InjectKeyInput(vk, true, ch);
    InjectKeyInput(vk, false);
  };
  const struct {
    const char* what;
    UINT type;
    std::vector<int> keys;
    int answer;
  } cases[] = {
      {"yes/no/cancel, Enter", MB_YESNOCANCEL, {VK_RETURN}, IDYES},
      {"yes/no/cancel, Esc", MB_YESNOCANCEL, {VK_ESCAPE}, IDCANCEL},
      {"ok/cancel, Esc", MB_OKCANCEL, {VK_ESCAPE}, IDCANCEL},
      {"ok, Esc", MB_OK, {VK_ESCAPE}, IDOK},
      {"yes/no, Esc then Enter", MB_YESNO, {VK_ESCAPE, VK_RETURN}, IDYES},
      {"yes/no with No the default, Enter", MB_YESNO | MB_DEFBUTTON2, {VK_RETURN}, IDNO},
      {"yes/no with No the default, Tab and Enter", MB_YESNO | MB_DEFBUTTON2, {VK_TAB, VK_RETURN}, IDYES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The keys go in before the box opens, because AfxMessageBox returns only once it is answered.
    // A key added to the table needs its own branch here, since anything but Enter and Esc is sent
    // with a tab character.
    for (int vk : c.keys) press(vk, vk == VK_RETURN ? u'\r' : vk == VK_ESCAPE ? u'\x1b' : u'\t');
    EXPECT_EQ(AfxMessageBox(u"Save the changes?", c.type | MB_ICONQUESTION), c.answer);
  }
}

TEST(FileDialog, FiltersParseAndMatchWithoutRegardToCase) {
  // Names and pattern lists alternate between the bars. The blank after the semicolon is trimmed
  // from the second pattern, and the empty name at the double bar ends the list, so the pair after
  // it is not counted and two filters remain.
  const auto filters = ParseFileFilter(u"Banks (*.kvb;*.kvt)|*.kvb; *.kvt|All files (*.*)|*.*||ignored|*.x|");
  // Fatal on a mismatch, because both entries are indexed below.
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].name, u"Banks (*.kvb;*.kvt)");
  EXPECT_EQ(filters[0].patterns, (std::vector<std::u16string>{u"*.kvb", u"*.kvt"}));
  struct Case {
    std::u16string name;
    bool bank;
    bool all;
  } cases[] = {
      {u"Strings.kvb", true, true}, {u"PADS.KVT", true, true}, {u"notes.txt", false, true},
      {u"README", false, true},     {u"a.kvb.bak", false, true},
  };
  // A pattern has to cover the whole name, so a.kvb.bak fails *.kvb. The pattern *.* takes every
  // name, even README, which has no dot.
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesFilePatterns(c.name, filters[0].patterns), c.bank) << WideToUtf8(c.name);
    EXPECT_EQ(MatchesFilePatterns(c.name, filters[1].patterns), c.all) << WideToUtf8(c.name);
  }
  // A question mark in a pattern stands for exactly one character, which may itself be a question
  // mark. In take12.wav two characters stand where the pattern allows one.
  EXPECT_TRUE(MatchesFilePatterns(u"take?.wav", {u"take?.wav"}));
  EXPECT_TRUE(MatchesFilePatterns(u"take1.wav", {u"take?.wav"}));
  EXPECT_FALSE(MatchesFilePatterns(u"take12.wav", {u"take?.wav"}));
}

TEST(FileDialog, TypedNamesResolveAgainstTheFolderAndTakeTheDefaultExtension) {
  // Pins the home folder, so the expansion of ~ gives the same path on every machine. The setting
  // lasts for the rest of the process.
  setenv("HOME", "/home/player", 1);
  struct Case {
    std::u16string typed;
    std::u16string ext;
    std::u16string expected;
  } cases[] = {
      {u"Strings", u"kvb", u"/banks/Strings.kvb"},
      {u"Strings", u".kvb", u"/banks/Strings.kvb"},     // a dotted default extension too
      {u"Strings.kvt", u"kvb", u"/banks/Strings.kvt"},  // an extension of its own stays
      {u"  Pads  ", u"kvb", u"/banks/Pads.kvb"},        // spaces around are dropped
      {u".hidden", u"kvb", u"/banks/.hidden.kvb"},      // a leading dot is no extension
      {u"../Other/Bass", u"kvb", u"/Other/Bass.kvb"},
      {u"/abs/./x/../Keys", u"", u"/abs/Keys"},
      {u"~/Banks/Lead", u"kvb", u"/home/player/Banks/Lead.kvb"},
      {u"sub/", u"kvb", u"/banks/sub/"},  // a folder gets none
  };
  // The folder is joined first, then dot segments are folded, so ../Other/Bass goes from
  // /banks/../Other/Bass to /Other/Bass and gains .kvb. An empty default extension adds nothing,
  // as /abs/Keys shows.
  for (const Case& c : cases)
    EXPECT_EQ(ResolveTypedPath(u"/banks", c.typed, c.ext), c.expected) << WideToUtf8(c.typed);
}

// Stands in for the user: questions are recorded and answered from a field instead of opening a
// box, so PressOK returns without waiting, and the hooks count their calls.
class RecordingDialog : public CFileDialog {
 public:
  using CFileDialog::CFileDialog;
  std::vector<std::u16string> asked;
  // Starts as No, so a test that wants a file replaced has to set IDYES first.
  int answer = IDNO;
  int nameChanges = 0;
  int folderChanges = 0;
  bool refuse = false;
  // A nonzero result means the name is refused and the dialog stays open; FALSE accepts it.
  BOOL OnFileNameOK() override { return refuse; }
  void OnFileNameChange() override { ++nameChanges; }
  void OnFolderChange() override { ++folderChanges; }

 protected:
  int Ask(const std::u16string& text, UINT) override {
    asked.push_back(text);
    return answer;
  }
};

// The steps on one dialog build on each other: its folder, its filter and the list of recorded
// questions carry over from step to step.
TEST(FileDialog, OpenAndSaveApplyTheirFlagsToTheNameTyped) {
  TempFolder dir;
  dir.Touch("Strings.kvb");
  dir.Touch("Pads.kvt");
  dir.Touch("notes.txt");
  fs::create_directory(dir.path() + "/Sub");
  const char16_t* filter = u"Banks (*.kvb)|*.kvb|Templates (*.kvt)|*.kvt|All files (*.*)|*.*||";

  // Open: the listing follows the filter; a missing file is refused with a message.
  RecordingDialog open(TRUE, u"kvb", nullptr, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST, filter);
  // Set before the window is created, so the first listing already shows the temporary folder.
  open.m_initialDir = dir.U();
  ASSERT_TRUE(open.CreateModeless());
  // Folders come first, marked with a slash, and are listed whatever the filter says.
  EXPECT_EQ(open.ListedNames(), (std::vector<std::u16string>{u"Sub/", u"Strings.kvb"}));
  // Filters are numbered from 1, so 3 is the last of the three, All files.
  open.SelectFilter(3);
  // Names sort by character code, not by alphabet: the lower-case n of notes.txt comes after the
  // capitals P and S.
  EXPECT_EQ(open.ListedNames(), (std::vector<std::u16string>{u"Sub/", u"Pads.kvt", u"Strings.kvb", u"notes.txt"}));
  open.SelectFilter(1);
  open.SetFileNameText(u"Missing");
  EXPECT_FALSE(open.PressOK());
  ASSERT_EQ(open.asked.size(), 1u);
  // The default extension is added before the file is looked for, so the message names Missing.kvb
  // although only Missing was typed.
  EXPECT_NE(open.asked[0].find(u"Missing.kvb\nFile not found."), std::u16string::npos);
  // A folder typed is entered; a name in another folder that does not exist is refused.
  open.SetFileNameText(u"Sub");
  // False here means only that the dialog is still open: it has moved into Sub and cleared the
  // name field.
  EXPECT_FALSE(open.PressOK());
  EXPECT_EQ(open.GetFolderPath(), dir.U("Sub"));
  EXPECT_EQ(open.GetFileNameText(), u"");
  // Relative to Sub, where the dialog now stands, this leads to Nowhere beside it, which was never
  // created.
  open.SetFileNameText(u"../Nowhere/x");
  EXPECT_FALSE(open.PressOK());
  EXPECT_NE(open.asked.back().find(u"The path does not exist."), std::u16string::npos);
  // A pattern typed filters the list.
  open.Navigate(dir.U());
  open.SetFileNameText(u"*.txt");
  EXPECT_FALSE(open.PressOK());
  // The typed pattern takes the place of the selected *.kvb filter, while the subfolder stays
  // listed.
  EXPECT_EQ(open.ListedNames(), (std::vector<std::u16string>{u"Sub/", u"notes.txt"}));
  // The extension hook may refuse; then the name is taken.
  open.SetFileNameText(u"Strings");
  open.refuse = true;
  EXPECT_FALSE(open.PressOK());
  // A refused name must not show up as the result.
  EXPECT_EQ(open.GetPathName(), u"");
  open.refuse = false;
  // The name field kept its text through the refusal, so pressing OK again is enough.
  EXPECT_TRUE(open.PressOK());
  // The default extension applies even though the list is still narrowed to *.txt.
  EXPECT_EQ(open.GetPathName(), dir.U("Strings.kvb"));
  EXPECT_EQ(open.GetFileName(), u"Strings.kvb");
  EXPECT_EQ(open.GetFileExt(), u"kvb");
  EXPECT_GT(open.nameChanges, 0);
  // Entering Sub and coming back already make two changes; the exact total is left open.
  EXPECT_GT(open.folderChanges, 1);
  EXPECT_EQ(open.m_hWnd, nullptr) << "a modeless dialog closes on OK";

  // Save: replacing an existing file asks first; No keeps the dialog, Yes takes the name.
  RecordingDialog save(FALSE, u"kvb", u"Strings", OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, filter);
  save.m_initialDir = dir.U();
  ASSERT_TRUE(save.CreateModeless());
  // The suggested name is shown as given; the extension is added only on OK.
  EXPECT_EQ(save.GetFileNameText(), u"Strings");
  save.answer = IDNO;
  EXPECT_FALSE(save.PressOK());
  ASSERT_EQ(save.asked.size(), 1u);
  // The question gives the completed file name without its folder.
  EXPECT_EQ(save.asked[0], u"Strings.kvb already exists.\nDo you want to replace it?");
  save.answer = IDYES;
  EXPECT_TRUE(save.PressOK());
  EXPECT_EQ(save.GetPathName(), dir.U("Strings.kvb"));
  // A new name is taken without a question.
  RecordingDialog fresh(FALSE, u"kvb", nullptr, OFN_OVERWRITEPROMPT, filter);
  fresh.m_initialDir = dir.U();
  fresh.CreateModeless();
  fresh.SetFileNameText(u"New Bank");
  EXPECT_TRUE(fresh.PressOK());
  EXPECT_TRUE(fresh.asked.empty());
  EXPECT_EQ(fresh.GetPathName(), dir.U("New Bank.kvb"));
}

TEST(FileDialog, TheExtraAreaSitsBelowAndItsCommandsReachTheDialog) {
  TempFolder dir;
  RecordingDialog dlg(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST, u"Samples (*.wav)|*.wav||");
  dlg.m_initialDir = dir.U();
  DialogTemplate extra;
  extra.rect = RECT{0, 0, 200, 20};
  DialogItemTemplate play;
  play.className = WC_BUTTONW;
  play.text = u"Play";
  // The same id ties the template item, the mapped command and the later lookup of the button
  // together.
  play.id = CFileDialog::kExtraFirst;
  play.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  play.rect = RECT{0, 0, 40, 14};
  extra.items = {play};
  // The template and the command are both handed over before creation, which is when the controls
  // are made.
  dlg.SetExtraTemplate(extra);
  int plays = 0;
  dlg.MapCommand(CFileDialog::kExtraFirst, [&](UINT) { ++plays; });
  ASSERT_TRUE(dlg.CreateModeless());
  HWND button = GetDlgItem(dlg.m_hWnd, CFileDialog::kExtraFirst);
  ASSERT_NE(button, nullptr);
  RECT b, ok;
  GetWindowRect(button, &b);
  // This rectangle is the Cancel button's, used as the lower edge of the built-in buttons. Both
  // rectangles are in screen coordinates, so they compare directly.
  GetWindowRect(GetDlgItem(dlg.m_hWnd, IDCANCEL), &ok);
  EXPECT_GT(b.top, ok.bottom);
  // Sends what a click on the button would send. SendMessageW returns after the handler has run,
  // so the count can be checked at once.
  SendMessageW(dlg.m_hWnd, WM_COMMAND, MAKEWPARAM(CFileDialog::kExtraFirst, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  EXPECT_EQ(plays, 1);
  dlg.DestroyWindow();
}

TEST(FolderDialog, OkFollowsTheFilterAsTheUserMoves) {
  TempFolder dir;
  fs::create_directories(dir.path() + "/Library/Banks");
  fs::create_directories(dir.path() + "/Other");
  CBrowseForFolderDialog dlg(u"Choose the library folder", dir.U());
  // Searches the whole path, so folders below Library pass as well. The six random characters of
  // the temporary name are too few to spell the seven-letter word by chance.
  dlg.m_okFilter = [](const std::u16string& folder) { return folder.find(u"Library") != std::u16string::npos; };
  ASSERT_TRUE(dlg.CreateModeless());
  // Only direct subfolders are listed; Banks lies one level deeper.
  EXPECT_EQ(dlg.ListedFolders(), (std::vector<std::u16string>{u"Library", u"Other"}));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg.m_hWnd, IDOK)));
  // A direct call goes past the disabled button, so OnOK has to apply the filter itself.
  dlg.OnOK();  // refused while the filter says no
  EXPECT_NE(dlg.m_hWnd, nullptr);
  EXPECT_TRUE(dlg.Navigate(u"Library"));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg.m_hWnd, IDOK)));
  EXPECT_EQ(dlg.ListedFolders(), std::vector<std::u16string>{u"Banks"});
  // A failed move leaves the dialog in Library, as the path after OK confirms.
  EXPECT_FALSE(dlg.Navigate(u"Missing"));
  dlg.OnOK();
  EXPECT_EQ(dlg.GetFolderPath(), dir.U("Library"));
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST(Desktop, TheOpenerGetsTheTargetAsOneArgument) {
  TempFolder dir;
  const std::string script = dir.path() + "/opener.sh";
  const std::string out = dir.path() + "/args";
  // Writes each argument on a line of its own to a side file, then renames it, so the file the
  // test waits for appears only when complete.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << out << ".tmp\nmv " << out
                        << ".tmp " << out << "\n";
  // The script needs execute permission to be started as a program.
  fs::permissions(script, fs::perms::owner_all);
  // Polls every 10 ms, for 12000 rounds or about two minutes at most, because the script may still
  // be running when ShellOpen returns. Removing the file afterwards makes the next call wait for
  // fresh output.
  auto readArgs = [&] {
    for (int i = 0; i < 12000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(out);
    return lines;
  };
  // A shell would split this at the blanks and run what follows the semicolon; a single line
  // coming back shows it arrived as one argument.
  ASSERT_TRUE(ShellOpen("/banks/My Bank; rm -rf x.kvb", script));
  EXPECT_EQ(readArgs(), std::vector<std::string>{"/banks/My Bank; rm -rf x.kvb"});
  ASSERT_TRUE(ShellOpen("--help", script));
  // The ./ in front keeps a name that starts with dashes from being read as an option.
  EXPECT_EQ(readArgs(), std::vector<std::string>{"./--help"});
  EXPECT_FALSE(ShellOpen("x", dir.path() + "/no-such-opener"));
}

TEST(Desktop, TheMountWatcherPostsWhenFileSystemsComeAndGo) {
  const std::string info =
      "22 1 0:21 / /proc rw - proc proc rw\n"
      "25 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
  // The mount point is the fifth field here, and the result is sorted: /proc comes first in the
  // text but second in the list.
  EXPECT_EQ(CMountWatcher::MountPoints(info), (std::vector<std::string>{"/", "/proc"}));
  // The shorter mounts format is understood too, with the mount point in the second field.
  EXPECT_EQ(CMountWatcher::MountPoints("/dev/sdb1 /media/usb vfat rw 0 0\n"), std::vector<std::string>{"/media/usb"});

  TempFolder dir;
  const std::string table = dir.path() + "/mountinfo";
  // The table has to exist before Start, and what it holds then is the baseline: the mounts
  // already there cause no notice.
  std::ofstream(table) << info;
  CWnd target;
  target.CreateEx(0, nullptr, u"", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0);
  std::vector<WPARAM> notices;
  const UINT message = RegisterWindowMessageW(u"MountChangeTest");
  CMountWatcher watcher;
  ASSERT_TRUE(watcher.Start(target.m_hWnd, message, table, 20));
  auto waitFor = [&](size_t count) {
    // Pumps the queue until enough notices have arrived, or for 300 rounds of 10 ms, about three
    // seconds. Other messages are removed and dropped without being dispatched.
    for (int i = 0; i < 300 && notices.size() < count; ++i) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        if (m.message == message) notices.push_back(m.wParam);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  // Each table is written whole and put in place at once, as the kernel's table changes.
  auto replace = [&](const std::string& text) {
    std::ofstream(table + ".new") << text;
    fs::rename(table + ".new", table);
  };
  replace(info + "40 25 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n");
  // Waits for the arrival before the table is put back; two quick replacements could otherwise
  // look like no change at all.
  waitFor(1);
  replace(info);
  waitFor(2);
  // Stopped before the target window is destroyed, so no notice is posted to a dead handle.
  watcher.Stop();
  EXPECT_EQ(notices, (std::vector<WPARAM>{DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE}));
  EXPECT_FALSE(watcher.Start(target.m_hWnd, message, dir.path() + "/missing"));
  target.DestroyWindow();
}

}  // namespace
