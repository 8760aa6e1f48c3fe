// The template dialogs over a real template folder: the save dialog's overwrite question, the
// organise mode's buttons, moves, renames (refused ones too), deletes, Esc after a change and the
// dialog's remembered size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DialogTestSupport.h"
#include "app/dialogs/TemplateDialogs.h"
#include "hub/TesselTemplateStore.h"
#include "platform/RegistryStore.h"

using namespace dialogtest;
namespace fs = std::filesystem;

namespace {

class TemplateTest : public DialogTest {
 protected:
  void Make(std::initializer_list<const char*> names) {
    fs::create_directories(Folder());
    for (const char* n : names) std::ofstream(Folder() / (std::string(n) + ".xml")) << "<template/>";
  }
  fs::path Folder() const { return TemplateModuleFolder(u"Effects"); }
  std::vector<std::u16string> Listed() const {
    std::vector<std::u16string> names;
    ListTemplates(u"Effects", names);
    return names;
  }
  static constexpr int kList = CTemplateManagementDialog::kIdList;
};

TEST_F(TemplateTest, SaveAsksBeforeReplacingAndKeepsTheExistingSpelling) {
  Make({"Bright", "Dark"});
  CSaveTemplateDialog dialog(nullptr, u"Effects");
  messages.answers = {kButtonNewName, kButtonOverwrite};
  const INT_PTR result = RunModal(dialog, [&](HWND h) {
    EXPECT_EQ(GetWindowString(h), u"Save Effects Template");
    EXPECT_EQ(SendDlgItemMessageW(h, CSaveTemplateDialog::kIdNames, CB_GETCOUNT, 0, 0), 2);
    EXPECT_FALSE(Enabled(h, IDOK));  // nothing typed yet
    SetFocus(GetDlgItem(GetDlgItem(h, CSaveTemplateDialog::kIdNames), kComboEditId));
    TypeText(u"bri/g:ht");  // the slash and the colon are refused as they are typed
    EXPECT_EQ(ItemText(h, CSaveTemplateDialog::kIdNames), u"bright");
    EXPECT_TRUE(Enabled(h, IDOK));
    Press(h, IDOK);  // "Enter a New Name": the dialog stays with the text
    ASSERT_TRUE(IsWindow(h));
    EXPECT_EQ(ItemText(h, CSaveTemplateDialog::kIdNames), u"bright");
    Press(h, IDOK);  // "Overwrite"
  });
  EXPECT_EQ(result, IDOK);
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_NE(messages.shown[0].PlainText().find(u"A template named 'bright' already exists."), std::u16string::npos);
  EXPECT_EQ(messages.shown[0].DefaultId(), static_cast<int>(kButtonNewName));
  // Bright.xml is replaced, not joined by a bright.xml on a case-sensitive file system.
  EXPECT_EQ(dialog.name, u"Bright");
  // A new name closes the dialog without a question.
  CSaveTemplateDialog fresh(nullptr, u"Effects");
  EXPECT_EQ(RunModal(fresh, [&](HWND h) {
              SetDlgItemTextW(h, CSaveTemplateDialog::kIdNames, u"Warm");
              Press(h, IDOK);
            }),
            IDOK);
  EXPECT_EQ(fresh.name, u"Warm");
  EXPECT_EQ(messages.shown.size(), 2u);
}

TEST_F(TemplateTest, OrganiseButtonsFollowTheSelectionAndMovesReorderOnOk) {
  Make({"a", "b", "c", "d"});
  CTemplateManagementDialog dialog(nullptr, u"Effects", false);
  const INT_PTR result = RunModal(dialog, [&](HWND h) {
    HWND list = GetDlgItem(h, kList);
    EXPECT_EQ(GetWindowString(h), u"Organize Templates");
    struct Row {
      std::initializer_list<int> selected;
      bool del, rename, up, down;
    } rows[] = {{{}, false, false, false, false},
                {{1}, true, true, true, true},
                {{0}, true, true, false, true},
                {{3}, true, true, true, false},
                {{1, 2}, true, false, true, true}};
    for (const Row& r : rows) {
      SelectRows(list, r.selected);
      EXPECT_EQ(Enabled(h, CTemplateManagementDialog::kIdDelete), r.del);
      EXPECT_EQ(Enabled(h, CTemplateManagementDialog::kIdRename), r.rename);
      EXPECT_EQ(Enabled(h, CTemplateManagementDialog::kIdMoveUp), r.up);
      EXPECT_EQ(Enabled(h, CTemplateManagementDialog::kIdMoveDown), r.down);
      EXPECT_TRUE(Enabled(h, IDCANCEL));
    }
    SelectRows(list, {2, 3});
    Press(h, CTemplateManagementDialog::kIdMoveUp);
    EXPECT_EQ(dialog.RowNames(), (std::vector<std::u16string>{u"a", u"c", u"d", u"b"}));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 1, LVIS_SELECTED), static_cast<LRESULT>(LVIS_SELECTED));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 2, LVIS_SELECTED), static_cast<LRESULT>(LVIS_SELECTED));
    EXPECT_FALSE(Enabled(h, IDCANCEL));  // the files' order changed: only OK closes
    SelectRows(list, {0});
    Press(h, CTemplateManagementDialog::kIdMoveDown);
    EXPECT_EQ(dialog.RowNames(), (std::vector<std::u16string>{u"c", u"a", u"d", u"b"}));
    Press(h, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"c", u"a", u"d", u"b"}));
}

TEST_F(TemplateTest, RenamesRefusedByNameOrByTheFileSystemKeepTheOldName) {
  Make({"a", "b", "c"});
  // A folder in the way makes the file system refuse the rename to "New".
  fs::create_directories(Folder() / "New.xml");
  CTemplateManagementDialog dialog(nullptr, u"Effects", false);
  auto renameTo = [&](HWND h, int row, const std::u16string& typed) {
    SelectRows(GetDlgItem(h, kList), {row});
    dialog.Rename();
    HWND edit = reinterpret_cast<HWND>(SendDlgItemMessageW(h, kList, LVM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(edit, nullptr);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    TypeText(typed);
    Key(VK_RETURN, u'\r');
  };
  const INT_PTR result = RunModal(dialog, [&](HWND h) {
    renameTo(h, 0, u"B");  // another row's name, in other letter case
    renameTo(h, 0, u"New");
    EXPECT_EQ(dialog.RowNames(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    EXPECT_FALSE(dialog.HasChanged());
    ASSERT_EQ(messages.shown.size(), 1u);  // the refused file gets a message, the taken name a beep
    EXPECT_NE(messages.LastText().find(u"could not be renamed"), std::u16string::npos);
    renameTo(h, 0, u"");  // an empty name is refused too
    renameTo(h, 2, u"x/y");  // the slash is refused as it is typed
    EXPECT_EQ(dialog.RowNames(), (std::vector<std::u16string>{u"a", u"b", u"xy"}));
    EXPECT_TRUE(dialog.HasChanged());
    // Esc after a change keeps the order file in step with the files, as OK does (the dialog's
    // loop takes the key once the script has returned).
    InjectKeyInput(VK_ESCAPE, true, 27);
    InjectKeyInput(VK_ESCAPE, false);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(fs::exists(Folder() / "xy.xml"));
  EXPECT_TRUE(fs::exists(Folder() / "a.xml"));
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"a", u"b", u"xy"}));
  std::ifstream toc(Folder() / "template.toc");
  const std::string text((std::istreambuf_iterator<char>(toc)), {});
  EXPECT_NE(text.find("<item>xy</item>"), std::string::npos);
  EXPECT_EQ(text.find("<item>c</item>"), std::string::npos);
  EXPECT_EQ(text.find("New"), std::string::npos);
}

TEST_F(TemplateTest, DeletingEveryTemplateLeavesAnEmptyOrderAndTheSizeIsKept) {
  Make({"a", "b"});
  CTemplateManagementDialog dialog(nullptr, u"Effects", false);
  messages.answers = {kButtonNo, kButtonYes};
  SIZE shown{};
  RunModal(dialog, [&](HWND h) {
    SelectRows(GetDlgItem(h, kList), {0, 1});
    Press(h, CTemplateManagementDialog::kIdDelete);  // "No" changes nothing
    EXPECT_EQ(dialog.RowNames().size(), 2u);
    EXPECT_TRUE(Enabled(h, IDCANCEL));
    Press(h, CTemplateManagementDialog::kIdDelete);
    EXPECT_TRUE(dialog.RowNames().empty());
    // Grown by the user: remembered when the dialog closes.
    RECT r;
    GetWindowRect(h, &r);
    SetWindowPos(h, nullptr, 0, 0, RectWidth(r) + 120, RectHeight(r) + 60, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(h, &r);
    shown = SIZE{r.right, r.bottom};
    Press(h, IDOK);
  });
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_NE(messages.shown[0].PlainText().find(u"the selected items"), std::u16string::npos);
  EXPECT_TRUE(Listed().empty());
  EXPECT_TRUE(fs::exists(Folder() / "template.toc"));
  using namespace calder::platform;
  EXPECT_EQ(RegistryGetDword(RegistryRoot::CurrentUser, dialog.SizeKey(), u"Width", 0), static_cast<uint32_t>(shown.cx));
  // It reopens at that size; a stored size smaller than the template's is raised to it.
  CTemplateManagementDialog again(nullptr, u"Effects", false);
  SIZE reopened{}, minimum{};
  RunModal(again, [&](HWND h) {
    RECT r;
    GetClientRect(h, &r);
    reopened = SIZE{r.right, r.bottom};
    Press(h, IDCANCEL);
  });
  EXPECT_EQ(reopened.cx, shown.cx);
  EXPECT_EQ(reopened.cy, shown.cy);
  RegistrySetDword(RegistryRoot::CurrentUser, again.SizeKey(), u"Width", 10);
  RegistrySetDword(RegistryRoot::CurrentUser, again.SizeKey(), u"Height", 10);
  CTemplateManagementDialog small(nullptr, u"Effects", false);
  RunModal(small, [&](HWND h) {
    RECT r;
    GetClientRect(h, &r);
    minimum = SIZE{r.right, r.bottom};
    Press(h, IDCANCEL);
  });
  EXPECT_GT(minimum.cx, 100);
  EXPECT_GT(minimum.cy, 100);
}

TEST_F(TemplateTest, SelectModeGivesTheChosenRowAndADoubleClickActsAsOk) {
  Make({"One", "Two", "Three"});
  CTemplateManagementDialog dialog(nullptr, u"Effects", true);
  const INT_PTR result = RunModal(dialog, [&](HWND h) {
    HWND list = GetDlgItem(h, kList);
    RECT item{};
    item.left = 0;  // LVIR_BOUNDS
    SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
    const int x = (item.left + item.right) / 2, y = (item.top + item.bottom) / 2;
    Click(list, x, y);
    EXPECT_TRUE(Enabled(h, IDOK));
    InjectMouseInput(WM_LBUTTONDOWN, ScreenPoint(list, x, y));
    InjectMouseInput(WM_LBUTTONUP, ScreenPoint(list, x, y));
    Pump();
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.selectedIndex, 1);
}

}  // namespace
