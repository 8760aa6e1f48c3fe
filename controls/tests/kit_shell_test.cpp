// The folder picker run modally with a scripted user, and the file commands of item lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "controls/FolderDialog.h"
#include "controls/KitHelpers.h"
#include "controls/ShellContextMenu.h"
#include "platform/PlatformText.h"
#include "platform/window/Controls.h"

using namespace kittest;

namespace {

namespace fs = std::filesystem;

// Runs the modal folder browser and the file verbs of item lists against real folders and files in
// a temporary directory. In the picker tests a script runs inside DoModal and posts button
// presses, which the modal loop handles once the script has returned, so results and records are
// read after DoModal. In the menu tests a small shell script stands in for the opener and writes
// its arguments to a file that the test waits for. Each fixture owns its tree of folders, built
// before the test body and deleted with the fixture, so every test starts from the same layout.
class TempTree {
 public:
  TempTree() : path_(fs::temp_directory_path() / ("calder-shell-" + std::to_string(::getpid()))) {
    // Banks is one of the two entries behind the "2 items" that the properties tests expect;
    // ItemMenu adds the other, a file.
    fs::create_directories(path_ / "Library" / "Banks");
    fs::create_directories(path_ / "Other");
  }
  ~TempTree() { fs::remove_all(path_); }
  // An empty rel is handled apart because joining a path with an empty one would append a
  // separator.
  std::u16string U(const std::string& rel = "") const {
    return calder::platform::Utf8ToWide(rel.empty() ? path_.string() : (path_ / rel).string());
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// A picker whose user is a script run when the browser opens; it records what it is told.
class ScriptedPicker : public CFolderDialog {
 public:
  using CFolderDialog::CFolderDialog;
  void OnInitialized() override {
    ++inits;
    if (script) script(*this);
  }
  // Records the path first, so a refused folder still shows up in selections. Selecting "Other"
  // disables OK and selecting "Library/Banks" enables it again.
  void OnSelChanged(const ItemIdList& item) override {
    std::u16string path;
    item.GetDisplayName(&path);
    selections.push_back(path);
    // As the library-location picker does: only some folders may be chosen.
    EnableOK(path.find(u"Other") == std::u16string::npos);
  }
  // The return value decides what the browser does with a name that is no folder: true closes it
  // and DoModal gives IDCANCEL, false keeps it open for another try.
  bool OnValidateFailed(const std::u16string& typed) override {
    typedNames.push_back(typed);
    return closeOnInvalid;
  }
  // Posted rather than sent, so that presses made in the script are handled after it returns and
  // in the order they were made. The low word carries the button id and the high word the click
  // code, as for a real button.
  void Press(int id) const { PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

  std::function<void(ScriptedPicker&)> script;
  int inits = 0;
  std::vector<std::u16string> selections;
  std::vector<std::u16string> typedNames;
  bool closeOnInvalid = true;
};

class FolderPicker : public KitTest {
 protected:
  TempTree tree;
};

TEST_F(FolderPicker, TheChosenFolderComesBackWithItsItemList) {
  ScriptedPicker picker(CSIDL_DESKTOP, kCopyOfStringId, BIF_RETURNONLYFSDIRS | BIF_VALIDATE, nullptr);
  // The title is the string resource as it stands; its %s is not filled in.
  EXPECT_EQ(picker.GetTitle(), u"Copy of %s");
  picker.script = [&](ScriptedPicker& p) {
    EXPECT_TRUE(p.SetSelection(tree.U("Library")));
    p.Press(IDOK);
  };
  ASSERT_EQ(picker.DoModal(), IDOK);
  EXPECT_EQ(picker.inits, 1);
  // Exactly one entry: SetSelection reports the change once and pressing OK does not report it
  // again.
  EXPECT_EQ(picker.selections, std::vector<std::u16string>{tree.U("Library")});
  EXPECT_EQ(picker.GetFolderPath(), tree.U("Library"));
  EXPECT_EQ(picker.GetDisplayName(), u"Library");
  std::u16string chosen;
  // The item list names the full path, while the picker's own GetDisplayName gives just the last
  // part, "Library".
  ASSERT_TRUE(picker.GetSelectedItem().GetDisplayName(&chosen));
  EXPECT_EQ(chosen, tree.U("Library"));
  EXPECT_EQ(picker.m_hWnd, nullptr);
}

TEST_F(FolderPicker, OkFollowsThePickerAndCancelChoosesNothing) {
  ScriptedPicker picker(CSIDL_DESKTOP, kCopyOfStringId, 0, nullptr);
  // Starts as true so that the check below fails if the script never ran.
  bool okShownEnabled = true;
  picker.script = [&](ScriptedPicker& p) {
    p.SetSelection(tree.U("Other"));
    // Can be read straight away because SetSelection calls OnSelChanged before it returns.
    okShownEnabled = IsWindowEnabled(GetDlgItem(p.m_hWnd, IDOK));
    p.Press(IDOK);  // refused: the picker disabled it
    // Ends the modal loop, which would otherwise go on waiting after the refused OK.
    p.Press(IDCANCEL);
  };
  EXPECT_EQ(picker.DoModal(), IDCANCEL);
  EXPECT_FALSE(okShownEnabled);
  // A cancelled picker gives back neither path nor item, although "Other" had been selected.
  EXPECT_EQ(picker.GetFolderPath(), u"");
  EXPECT_EQ(picker.GetSelectedItem().Get(), nullptr);
}

TEST_F(FolderPicker, TypedNamesThatAreNoFolderReachTheValidation) {
  // Declared outside the script because the posted WM_SETTEXT carries just a pointer to these
  // characters, and it is handled after the script has returned.
  const std::u16string banks = tree.U("Library/Banks");
  for (const bool close : {true, false}) {
    ScriptedPicker picker(CSIDL_DESKTOP, kCopyOfStringId, BIF_EDITBOX | BIF_VALIDATE, nullptr);
    picker.closeOnInvalid = close;
    picker.script = [&](ScriptedPicker& p) {
      HWND edit = GetDlgItem(p.m_hWnd, CBrowseForFolderDialog::kPathEdit);
      SetWindowTextW(edit, u"no such folder");
      SetFocus(edit);
      p.Press(IDOK);
      if (!close) {
        // Then a real one: the browser goes there and stays open.
        PostMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(banks.c_str()));
        p.Press(IDOK);
        // The second OK merely moves the browser to the typed folder, so a cancel has to end it.
        // That is why both passes expect IDCANCEL.
        p.Press(IDCANCEL);
      }
    };
    EXPECT_EQ(picker.DoModal(), IDCANCEL) << close;
    // One entry in both passes: the real folder typed later does not go through the validation.
    EXPECT_EQ(picker.typedNames, std::vector<std::u16string>{u"no such folder"}) << close;
    if (!close) {
      EXPECT_EQ(picker.selections.back(), banks);
    }
  }
}

TEST_F(FolderPicker, ThePickersMessageMapSeesTheBrowsersCommandsFirst) {
  ScriptedPicker picker(CSIDL_DESKTOP, kCopyOfStringId, 0, nullptr);
  int ups = 0;
  picker.MapCommand(CBrowseForFolderDialog::kUpButton, [&](UINT) { ++ups; });
  picker.script = [&](ScriptedPicker& p) {
    p.SetSelection(tree.U("Library/Banks"));
    p.Press(CBrowseForFolderDialog::kUpButton);  // taken by the picker: the browser stays
    p.Press(IDOK);
  };
  ASSERT_EQ(picker.DoModal(), IDOK);
  EXPECT_EQ(ups, 1);
  // Had the browser acted on the Up button as well, the result would be Library instead of
  // Library/Banks.
  EXPECT_EQ(picker.GetFolderPath(), tree.U("Library/Banks"));
}

TEST_F(FolderPicker, ARootKeepsTheBrowserInsideIt) {
  const char* home = std::getenv("HOME");
  // Copied at once, since setenv may invalidate the pointer that getenv returned.
  const std::string savedHome = home ? home : "";
  // Must come before the picker is built and run, so that the profile root is the test's Library
  // folder and Other lies outside it.
  setenv("HOME", (tree.Path() / "Library").c_str(), 1);
  ScriptedPicker picker(CSIDL_PROFILE, kCopyOfStringId, 0, nullptr);
  bool outside = true;
  picker.script = [&](ScriptedPicker& p) {
    outside = p.SetSelection(tree.U("Other"));
    p.Press(CBrowseForFolderDialog::kUpButton);  // already at the root
    p.Press(IDOK);
  };
  // The result is kept and HOME put back before the assertion, because a failing ASSERT leaves the
  // test at once and later tests would run with the changed HOME.
  const INT_PTR result = picker.DoModal();
  setenv("HOME", savedHome.c_str(), 1);
  ASSERT_EQ(result, IDOK);
  EXPECT_FALSE(outside);
  // Nothing was selected successfully, so OK returns the root itself.
  EXPECT_EQ(picker.GetFolderPath(), tree.U("Library"));
}

TEST_F(FolderPicker, UnknownRootsAndMissingTitlesThrow) {
  struct Case {
    int root;
    UINT title;
    CFolderDialogException::Kind kind;
  } cases[] = {{0x7777, kCopyOfStringId, CFolderDialogException::kRootFolder},
               {CSIDL_DESKTOP, 65000, CFolderDialogException::kTitle}};
  // Each case has one bad argument and one good one, so the kind tells which of the two was
  // refused. The exception comes from the constructor, before any window is shown.
  for (const Case& c : cases) {
    try {
      CFolderDialog picker(c.root, c.title, 0, nullptr);
      ADD_FAILURE() << "no exception for root " << c.root;
    } catch (const CFolderDialogException& e) {
      EXPECT_EQ(e.GetKind(), c.kind) << e.what();
    }
  }
}

// ---------------------------------------------------------------- item context menus

class ItemMenu : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    // A registry of the test's own: the instrument registers its bank files' type on start, and a
    // user's registered types would change "KVB File".
    if (const char* registry = std::getenv("CALDER_REGISTRY_DIR")) savedRegistry = registry;
    setenv("CALDER_REGISTRY_DIR", (tree.Path() / "registry").c_str(), 1);
    // The space and the semicolon would split this name into several commands if a shell read it.
    // Its 1234567 bytes are the size that the properties test looks for.
    std::ofstream(tree.Path() / "Library" / "Piano; rm -rf x.kvb", std::ios::binary) << std::string(1234567, 'x');
    // The opener writes one argument per line to a .tmp file and then renames it, so a waiting
    // reader never sees a half-written list.
    const std::string script = (tree.Path() / "opener.sh").string();
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " << Args() << ".tmp\nmv "
                          << Args() << ".tmp " << Args() << "\n";
    fs::permissions(script, fs::perms::owner_all);
    opener = script;
  }
  // Restores the variable exactly, removing it if it was not set before. The tree is still there
  // at this point and goes with the fixture's members.
  void TearDown() override {
    if (savedRegistry) setenv("CALDER_REGISTRY_DIR", savedRegistry->c_str(), 1);
    else unsetenv("CALDER_REGISTRY_DIR");
    KitTest::TearDown();
  }
  std::optional<std::string> savedRegistry;
  std::string Args() const { return (tree.Path() / "args").string(); }
  // The arguments the opener was started with, once it has run.
  std::vector<std::string> OpenerArgs() {
    // Waits up to 12000 times 10 ms, which is two minutes, because the opener runs in a process of
    // its own. If it never runs, the result is an empty list and the caller's comparison fails.
    for (int i = 0; i < 12000 && !fs::exists(Args()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(Args());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Removed so that the next call waits for the next run instead of reading the old arguments.
    fs::remove(Args());
    return lines;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The result can
  // therefore be null, and callers check it before use.
  std::unique_ptr<CShellContextMenu> MenuOf(const std::u16string& path) {
    ItemIdList list;
    EXPECT_TRUE(list.ParseDisplayName(path));
    std::unique_ptr<CShellContextMenu> menu;
    EXPECT_EQ(list.GetUIObjectOf(IID_IContextMenu, &menu, nullptr), S_OK);
    if (menu) menu->SetOpener(opener);
    return menu;
  }
  // Returns an empty string both when the clipboard cannot be opened and when it holds no Unicode
  // text.
  static std::u16string ClipboardText() {
    std::u16string text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
      // The text is copied while the handle is locked; the memory still belongs to the clipboard
      // and is not freed here.
      text = static_cast<const char16_t*>(GlobalLock(h));
      GlobalUnlock(h);
    }
    CloseClipboard();
    return text;
  }
  TempTree tree;
  std::string opener;
};

TEST_F(ItemMenu, OnlyAnExistingItemHasAMenu) {
  std::unique_ptr<CShellContextMenu> menu;
  ItemIdList file;
  ASSERT_TRUE(file.ParseDisplayName(tree.U("Library/Piano; rm -rf x.kvb")));
  EXPECT_EQ(file.GetUIObjectOf(5, &menu, nullptr), E_NOINTERFACE);
  EXPECT_EQ(ItemIdList().GetUIObjectOf(IID_IContextMenu, &menu, nullptr), E_INVALIDARG);
  const std::u16string gone[] = {u"tmp", u"calder-no-such-folder", u"a.kvb"};
  // FromItems builds a list without looking at the disk, so it is the request for the menu that
  // fails.
  EXPECT_EQ(ItemIdList::FromItems(gone, 3).GetUIObjectOf(IID_IContextMenu, &menu, nullptr), E_FAIL);
  EXPECT_EQ(menu, nullptr);
  ASSERT_EQ(file.GetUIObjectOf(IID_IContextMenu, &menu, nullptr), S_OK);
  EXPECT_EQ(menu->GetPath(), tree.U("Library/Piano; rm -rf x.kvb"));
}

TEST_F(ItemMenu, TheMenuHoldsTheVerbsFromTheFirstId) {
  auto menu = MenuOf(tree.U("Library"));
  ASSERT_NE(menu, nullptr);
  HMENU popup = CreatePopupMenu();
  AppendMenuW(popup, MF_STRING, 1, u"&Rename");
  // The return value is the number of verbs added. They go in at position 0, ahead of Rename, and
  // take the ids 100 to 103.
  EXPECT_EQ(menu->QueryContextMenu(popup, 0, 100, 200, CMF_NORMAL), 4);
  ASSERT_EQ(GetMenuItemCount(popup), 5);
  const char16_t* texts[] = {u"&Open", u"Open Containing &Folder", u"&Copy Path", u"P&roperties", u"&Rename"};
  for (int i = 0; i < 5; ++i) {
    WCHAR text[64] = {};
    GetMenuStringW(popup, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    EXPECT_EQ(std::u16string(text), texts[i]);
    EXPECT_EQ(GetMenuItemID(popup, i), i < 4 ? static_cast<UINT>(100 + i) : 1u);
  }
  std::string verb;
  // Takes the offset from the first id, not the id itself: 103 - 100 = 3 is the properties verb,
  // and 4 is past the end.
  EXPECT_EQ(menu->GetCommandString(3, &verb), S_OK);
  EXPECT_EQ(verb, "properties");
  EXPECT_EQ(menu->GetCommandString(4, &verb), E_INVALIDARG);
  DestroyMenu(popup);

  struct Case {
    UINT idLast;
    UINT flags;
    HRESULT used;
  } cases[] = {{101, CMF_NORMAL, 2}, {200, CMF_DEFAULTONLY, 1}, {99, CMF_NORMAL, E_INVALIDARG}};
  // Ids 100 to 101 leave room for two verbs, the default-only flag allows one, and a last id below
  // the first is an error. The error code is negative, so the expected item count falls back to 0.
  for (const Case& c : cases) {
    HMENU m = CreatePopupMenu();
    EXPECT_EQ(menu->QueryContextMenu(m, 0, 100, c.idLast, c.flags), c.used) << c.idLast;
    EXPECT_EQ(GetMenuItemCount(m), c.used > 0 ? c.used : 0) << c.idLast;
    DestroyMenu(m);
  }
}

TEST_F(ItemMenu, VerbsOpenCopyAndRefuse) {
  auto menu = MenuOf(tree.U("Library/Piano; rm -rf x.kvb"));
  ASSERT_NE(menu, nullptr);
  CMINVOKECOMMANDINFO info;
  info.lpVerb = "open";
  ASSERT_EQ(menu->InvokeCommand(info), S_OK);
  // The path is the opener's one argument, never read by a shell.
  EXPECT_EQ(OpenerArgs(), std::vector<std::string>{(tree.Path() / "Library" / "Piano; rm -rf x.kvb").string()});
  // A small number in place of the name pointer is the verb's offset; 1 is the containing folder,
  // so the opener gets Library and not the file.
  info.lpVerb = MAKEINTRESOURCEA(1);
  ASSERT_EQ(menu->InvokeCommand(info), S_OK);
  EXPECT_EQ(OpenerArgs(), std::vector<std::string>{(tree.Path() / "Library").string()});
  // Verb names are matched without regard to case, but as a whole: "open; reboot" below is
  // refused.
  info.lpVerb = "CopyPath";
  ASSERT_EQ(menu->InvokeCommand(info), S_OK);
  EXPECT_EQ(ClipboardText(), tree.U("Library/Piano; rm -rf x.kvb"));
  for (const char* bad : {"delete", "", "open; reboot"}) {
    info.lpVerb = bad;
    EXPECT_EQ(menu->InvokeCommand(info), E_INVALIDARG) << bad;
  }
  info.lpVerb = MAKEINTRESOURCEA(9);
  EXPECT_EQ(menu->InvokeCommand(info), E_INVALIDARG);
  menu->SetOpener((tree.Path() / "no-such-opener").string());
  info.lpVerb = "open";
  // An opener that cannot be started is reported by InvokeCommand itself.
  EXPECT_EQ(menu->InvokeCommand(info), E_FAIL);
}

TEST_F(ItemMenu, TheMenuOnScreenRunsTheChosenVerb) {
  Parent owner;
  ItemIdList list;
  ASSERT_TRUE(list.ParseDisplayName(tree.U("Other")));
  std::unique_ptr<CShellContextMenu> menu;
  ASSERT_EQ(list.GetUIObjectOf(IID_IContextMenu, &menu, owner.m_hWnd), S_OK);
  // The keys are queued beforehand because TrackAndInvoke does not return while the menu is up.
  // The first Down selects Open, so the third one lands on Copy Path.
  for (int i = 0; i < 3; ++i) {
    InjectKeyInput(VK_DOWN, true);
    InjectKeyInput(VK_DOWN, false);
  }
  InjectKeyInput(VK_RETURN, true, u'\r');
  InjectKeyInput(VK_RETURN, false);
  EXPECT_EQ(menu->TrackAndInvoke(POINT{40, 40}), "copypath");
  EXPECT_EQ(ClipboardText(), tree.U("Other"));
  InjectKeyInput(VK_ESCAPE, true);
  InjectKeyInput(VK_ESCAPE, false);
  EXPECT_EQ(menu->TrackAndInvoke(POINT{40, 40}), "");
}

TEST_F(ItemMenu, PropertiesDescribeFilesAndFolders) {
  const auto file = CShellPropertiesDialog::Describe(tree.U("Library/Piano; rm -rf x.kvb"));
  ASSERT_EQ(file.size(), 5u);
  const char16_t* labels[] = {u"Name:", u"Type:", u"Location:", u"Size:", u"Modified:"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(file[i].label, labels[i]);
  EXPECT_EQ(file[0].value, u"Piano; rm -rf x.kvb");
  EXPECT_EQ(file[1].value, u"KVB File");
  EXPECT_EQ(file[2].value, tree.U("Library"));
  // Compares from the bracket on, leaving out the rounded size before it. Building the expected
  // number with FormatNumberGrouped keeps the check independent of the locale's separator.
  EXPECT_EQ(file[3].value.substr(file[3].value.find(u'(')), u"(" + FormatNumberGrouped(1234567) + u" bytes)");
  EXPECT_EQ(file[4].value.size(), 16u);  // 2026-12-17 14:05
  const auto folder = CShellPropertiesDialog::Describe(tree.U("Library"));
  ASSERT_EQ(folder.size(), 5u);
  EXPECT_EQ(folder[1].value, u"Folder");
  EXPECT_EQ(folder[3].value, u"2 items");
  EXPECT_TRUE(CShellPropertiesDialog::Describe(tree.U("missing")).empty());
}

// Global because the timer callback is a plain function with no way to receive the test's own
// data.
std::vector<std::u16string> gShownValues;
void CloseActiveDialog(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = GetActiveWindow();
  // No window is active yet: the timer keeps running and the next tick tries again.
  if (!dialog) return;
  // Stopped before the values are collected, so that they are gathered once and the count stays at
  // six: five values and the title.
  KillTimer(nullptr, id);
  for (int i = 0; i < 5; ++i)
    gShownValues.push_back(GetWindowString(GetDlgItem(dialog, CShellPropertiesDialog::kFirstValue + i)));
  gShownValues.push_back(GetWindowString(dialog));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

TEST_F(ItemMenu, ThePropertiesVerbShowsTheDialog) {
  Parent owner;
  auto menu = MenuOf(tree.U("Library"));
  ASSERT_NE(menu, nullptr);
  gShownValues.clear();
  // Set before InvokeCommand, which returns only when the dialog has closed; the dialog's own
  // message loop delivers the ticks.
  SetTimer(nullptr, 0, 20, CloseActiveDialog);
  CMINVOKECOMMANDINFO info;
  info.hwnd = owner.m_hWnd;
  info.lpVerb = "Properties";
  ASSERT_EQ(menu->InvokeCommand(info), S_OK);
  ASSERT_EQ(gShownValues.size(), 6u);
  EXPECT_EQ(gShownValues[0], u"Library");
  EXPECT_EQ(gShownValues[3], u"2 items");
  EXPECT_EQ(gShownValues[5], u"Library Properties");
}

}  // namespace
