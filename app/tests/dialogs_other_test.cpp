// The small dialogs: the About box's version and credits scroll, the category dialogs' preselection
// (an exact match first) and their results, Store Multisetup, and the audition area of the open
// dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DialogTestSupport.h"
#include "app/dialogs/OtherDialogs.h"
#include "app/dialogs/PersistentDialog.h"
#include "hub/TesselSettings.h"
#include "platform/PlatformText.h"
#include "platform/window/ListView.h"
#include "platform/window/WindowBackend.h"

using namespace dialogtest;

namespace {

TEST(ShortVersion, UpToTheSecondDot) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"2.0.1.7", u"2.0"}, {u"2.0", u"2.0"}, {u"2", u"2"}, {u"", u""}, {u"10.4.0", u"10.4"}};
  for (const auto& [version, shortened] : cases) EXPECT_EQ(ShortVersion(version), shortened);
}

// The result is an index into the given list, or -1 when nothing fits. "str" finds "Strings" at 3
// because the prefix comparison ignores case, while an empty text selects nothing although it is
// formally a prefix of every entry.
TEST(Preselect, ExactMatchFirstThenAPrefixIgnoringCase) {
  // In character-code order "PADS" comes before "pad": a prefix search alone finds "PADS".
  const std::vector<std::u16string> set = {u"Bass", u"PADS", u"pad", u"Strings"};
  EXPECT_EQ(PreselectIndex(set, u"pad"), 2);
  EXPECT_EQ(PreselectIndex(set, u"PADS"), 1);
  EXPECT_EQ(PreselectIndex(set, u"str"), 3);
  EXPECT_EQ(PreselectIndex(set, u"Organ"), -1);
  EXPECT_EQ(PreselectIndex(set, u""), -1);
}

class OtherDialogsTest : public DialogTest {};

TEST_F(OtherDialogsTest, CategoryFilterMapsAllToNoFilterAndKeepsAnUntouchedOne) {
  const std::set<std::u16string> categories = {u"PADS", u"pad", u"Strings"};
  struct Case {
    std::u16string filter;
    int select;  // -1: leave the list as it opened
    int expectSelected;
    std::u16string result;
  } cases[] = {
      // The list: "<All>", then the set in its order: PADS, Strings, pad.
      {u"", -1, 0, u""},              // no filter: "<All>" is preselected, OK gives none
      {u"pad", -1, 3, u"pad"},        // the exact entry, not "PADS", which begins with it
      {u"Organ", -1, -1, u"Organ"},   // begins no entry: nothing selected, OK keeps the filter
      {u"pa", -1, 1, u"pa"},          // only a beginning: marked, but untouched the filter stays
      {u"pad", 2, 3, u"Strings"},     // a chosen entry is the new filter
      {u"pad", 0, 3, u""},            // "<All>" chosen: no filter
  };
  // Each case needs a new dialog, since the filter is both its input and its result. The filter is
  // printed with a failure to show which row of the table broke.
  for (const Case& c : cases) {
    CCategoryFilterDialog dialog(nullptr, categories);
    dialog.filter = c.filter;
    const INT_PTR result = RunModal(dialog, [&](HWND h) {
      HWND list = GetDlgItem(h, CCategoryFilterDialog::kIdList);
      EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 4);
      std::u16string first(16, u'\0');
      // LB_GETTEXT writes a terminator and returns the length without it, so the 16-character
      // buffer is cut to the 5 characters of "<All>" before the comparison.
      first.resize(static_cast<size_t>(SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(first.data()))));
      EXPECT_EQ(first, u"<All>");
      EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), c.expectSelected) << calder::platform::WideToUtf8(c.filter);
      // The row is chosen with a real click because LB_SETCURSEL sends the dialog no selection
      // notification. The dialog has to tell a user's choice from its own preselection, otherwise
      // an untouched "pa" would turn into "PADS".
      if (c.select >= 0) {
        RECT r;
        SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(c.select), reinterpret_cast<LPARAM>(&r));
        Click(list, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
      }
      Press(h, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.filter, c.result) << calder::platform::WideToUtf8(c.filter);
  }
  // A double click acts as OK.
  CCategoryFilterDialog dialog(nullptr, categories);
  EXPECT_EQ(RunModal(dialog, [&](HWND h) {
              HWND list = GetDlgItem(h, CCategoryFilterDialog::kIdList);
              RECT r;
              SendMessageW(list, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
              // Two clicks on the same spot make up the double click. Nothing presses OK here, so
              // the IDOK result can only come from it. Row 2 is "Strings", after "<All>" and
              // "PADS".
              Click(list, 10, (r.top + r.bottom) / 2);
              Click(list, 10, (r.top + r.bottom) / 2);
            }),
            IDOK);
  EXPECT_EQ(dialog.filter, u"Strings");
}

TEST_F(OtherDialogsTest, CategoryEditKeepsTheCategoryUnlessTheUserChangesIt) {
  const std::set<std::u16string> categories = {u"PADS", u"pad", u"Strings"};
  // "pa" is the critical value: it is a prefix of existing entries, and completing it to one of
  // them would silently change the category when the user just presses OK.
  for (const std::u16string current : {u"pad", u"pa", u""}) {
    CEditCategoriesDialog dialog(nullptr, categories);
    dialog.category = current;
    RunModal(dialog, [&](HWND h) {
      EXPECT_EQ(ItemText(h, CEditCategoriesDialog::kIdCombo), current);
      Press(h, IDOK);
    });
    EXPECT_EQ(dialog.category, current);
  }
  CEditCategoriesDialog dialog(nullptr, categories);
  dialog.category = u"pad";
  RunModal(dialog, [&](HWND h) {
    // Unlike the filter list, the combo has no "<All>" entry in front, so "pad" is at 2 here and
    // not at 3.
    EXPECT_EQ(SendDlgItemMessageW(h, CEditCategoriesDialog::kIdCombo, CB_GETCURSEL, 0, 0), 2);
    HWND edit = GetDlgItem(GetDlgItem(h, CEditCategoriesDialog::kIdCombo), kComboEditId);
    SetFocus(edit);
    // Selecting the whole text first makes the typing replace "pad" instead of adding to it.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    TypeText(u"Choir and a name far longer than thirty-two characters");
    Press(h, IDOK);
  });
  // The typed name is longer than the limit and is cut after 32 characters, which here falls
  // exactly at the end of the word "than".
  EXPECT_EQ(dialog.category, u"Choir and a name far longer than");
  EXPECT_EQ(dialog.category.size(), 32u);
}

TEST_F(OtherDialogsTest, StoreMultisetupFillsFromTheListAndRefusesNumbersOutOfRange) {
  CSaveMultisetupDialog dialog(nullptr, {{0, u"Init"}, {4, u"Live"}, {17, u"Strings Split"}});
  int refused = 0;
  const INT_PTR result = RunModal(dialog, [&](HWND h) {
    HWND list = GetDlgItem(h, CSaveMultisetupDialog::kIdList);
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
    std::u16string text(32, u'\0');
    LVITEMW item;
    item.iSubItem = 0;
    item.pszText = text.data();
    item.cchTextMax = 32;
    // The row index and the multisetup number are different things: row 1 holds number 4. The list
    // pads the number to three digits, whereas the number field filled from it further down shows
    // a plain "4".
    text.resize(static_cast<size_t>(SendMessageW(list, LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&item))));
    EXPECT_EQ(text, u"004 Live");
    EXPECT_EQ(ItemText(h, CSaveMultisetupDialog::kIdNumber), u"");
    Press(h, IDOK);  // no number yet
    // A refusal must leave the dialog open, so each one is counted by checking that the window
    // still exists after OK. The box count checked at the end shows that each refusal also gave a
    // message.
    refused += IsWindow(h) ? 1 : 0;
    SetFocus(GetDlgItem(h, CSaveMultisetupDialog::kIdNumber));
    // The "x" is dropped and five digits remain. 40000 fits the field but exceeds 32767, so the
    // range check on OK has to catch it, not the input filter.
    TypeText(u"4x0000");  // digits only, at most five
    EXPECT_EQ(ItemText(h, CSaveMultisetupDialog::kIdNumber), u"40000");
    Press(h, IDOK);
    refused += IsWindow(h) ? 1 : 0;
    SelectRows(list, {1});
    EXPECT_EQ(ItemText(h, CSaveMultisetupDialog::kIdNumber), u"4");
    EXPECT_EQ(ItemText(h, CSaveMultisetupDialog::kIdName), u"Live");
    SetFocus(GetDlgItem(h, CSaveMultisetupDialog::kIdName));
    SendDlgItemMessageW(h, CSaveMultisetupDialog::kIdName, EM_SETSEL, 0, -1);
    TypeText(u"Live Set With A Long Name");
    Press(h, IDOK);
  });
  EXPECT_EQ(refused, 2);
  ASSERT_EQ(messages.boxes.size(), 2u);
  EXPECT_EQ(messages.boxes[0], u"Please enter an integer between 0 and 32767.");
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.number, 4);
  EXPECT_EQ(dialog.name, u"Live Set With A ");  // 16 characters
}

// The timer callback can't capture locals, so it reaches the box and leaves its findings through
// this global, and the test checks them once DoModal has returned. The initial values of the flags
// and of firstLineAtEnd make the test fail if the callback never ran.
struct AboutSeen {
  CAboutBox* box = nullptr;
  std::u16string title, build, credits;
  bool openAfterCtrlOk = false, scrollingAfterCtrlOk = false;
  int steps = 0, firstLineAtEnd = -1;
} gAbout;

TEST_F(OtherDialogsTest, AboutShowsTheVersionAndCtrlOkRollsTheCreditsBackToTheTop) {
  CAboutBox about;
  gAbout = AboutSeen();
  gAbout.box = &about;
  // The box runs its own modal loop: the script comes in from a timer.
  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    const HWND h = gAbout.box->Window();
    gAbout.title = GetWindowString(h);
    gAbout.build = ItemText(h, CAboutBox::kIdBuild);
    gAbout.credits = ItemText(h, CAboutBox::kIdCredits);
    // Optional: a picture of the box is saved only when the environment variable names a folder.
    // It is taken before the credits are replaced, and the window is painted first so that the
    // picture is complete.
    if (const char* folder = std::getenv("CALDER_DIALOG_SHOTS"); folder && *folder) {
      UpdateWindow(h);
      Pump();
      SaveWindowPng(h, std::string(folder) + "/about.png");
    }
    // Credits longer than the panel, so that they roll.
    std::u16string many;
    for (int i = 0; i < 30; ++i) many += u"line\n";
    SetDlgItemTextW(h, CAboutBox::kIdCredits, many.c_str());
    // The key press goes through the input queue, so it has to be pumped before OK is sent;
    // otherwise the dialog might not yet see Ctrl as held and would close.
    InjectKeyInput(VK_CONTROL, true);
    Pump();
    SendMessageW(h, WM_COMMAND, IDOK, 0);  // with Ctrl held OK rolls the credits instead
    gAbout.openAfterCtrlOk = IsWindow(h) && IsWindowVisible(h);
    gAbout.scrollingAfterCtrlOk = gAbout.box->Scrolling();
    // The steps are made by hand instead of waiting for the timer. The limit of 100 keeps a roll
    // that never ends from hanging the test, and the later check on steps reports that case.
    for (; gAbout.box->Scrolling() && gAbout.steps < 100; ++gAbout.steps) gAbout.box->ScrollStep();
    gAbout.firstLineAtEnd = static_cast<int>(SendDlgItemMessageW(h, CAboutBox::kIdCredits, EM_GETFIRSTVISIBLELINE, 0, 0));
    // Ctrl has to be up again before the last OK. While it is held OK only rolls the credits, and
    // DoModal would not return.
    InjectKeyInput(VK_CONTROL, false);
    Pump();
    SendMessageW(h, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(about.DoModal(nullptr), IDOK);
  EXPECT_EQ(gAbout.title, u"About Calder Nova");
  ASSERT_FALSE(about.VersionText().empty());
  EXPECT_NE(gAbout.build.find(u"Build " + about.VersionText()), std::u16string::npos);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // credits begin with the name and the short version.
  EXPECT_EQ(gAbout.credits.rfind(u"Calder Nova v" + ShortVersion(about.VersionText()), 0), 0u);
  EXPECT_TRUE(gAbout.openAfterCtrlOk);
  EXPECT_TRUE(gAbout.scrollingAfterCtrlOk);
  EXPECT_LT(gAbout.steps, 100);
  EXPECT_EQ(gAbout.firstLineAtEnd, 0);  // back at the first line, the timer stopped
  EXPECT_FALSE(about.Scrolling());
}

TEST_F(OtherDialogsTest, AutoplayIsKeptAtOnceAndAFolderClosesTheAuditionedFile) {
  const auto folder = settings.Folder() / "sounds";
  std::filesystem::create_directories(folder / "Drums");
  // A short WAV file the player can open.
  {
    // The inner scope closes the stream, so the whole file is on disk before the dialog opens it.
    // The numbers are written in the machine's byte order, which matches WAV on a little-endian
    // one.
    std::ofstream wav(folder / "Kick.wav", std::ios::binary);
    const uint32_t frames = 4410;
    auto u32 = [&](uint32_t v) { wav.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { wav.write(reinterpret_cast<const char*>(&v), 2); };
    wav << "RIFF";
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header plus 4410 * 2 = 8820 bytes
    // of samples is 8864, less 8 is 8856, or 36 + 8820. The sound lasts a tenth of a second.
    u32(36 + frames * 2);
    wav << "WAVEfmt ";
    u32(16);
    // Format 1 is uncompressed PCM, followed by one channel. The byte rate has to agree with the
    // other fields: 44100 frames of 2 bytes each give 88200.
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    wav << "data";
    u32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) u16(0);
  }
  // The dialog takes ownership of the player, so the test reaches it through dialog.Player(). The
  // player receives a factory for its sink, not a finished one.
  CAudioFileDialog dialog(TRUE, u"wav", nullptr, OFN_FILEMUSTEXIST, u"Audio Files (*.wav)|*.wav||", nullptr,
                          std::make_unique<MciAudioPlayer>([] { return std::make_unique<calder::platform::NullPlaybackSink>(); }));
  dialog.m_initialDir = calder::platform::Utf8ToWide(folder.string());
  RunModal(dialog, [&](HWND h) {
    EXPECT_FALSE(Enabled(h, CAudioFileDialog::kIdPlay));
    // Entering the name of an existing file is enough to open it in the player, without pressing
    // Play. A folder name entered afterwards has to close it again and disable Play, so that the
    // button never refers to the previous file.
    dialog.SetFileNameText(u"Kick.wav");
    EXPECT_TRUE(dialog.Player().IsOpen());
    EXPECT_TRUE(Enabled(h, CAudioFileDialog::kIdPlay));
    EXPECT_TRUE(Enabled(h, CAudioFileDialog::kIdStop));
    dialog.SetFileNameText(u"Drums");
    EXPECT_FALSE(dialog.Player().IsOpen());
    EXPECT_FALSE(Enabled(h, CAudioFileDialog::kIdPlay));
    ClickItem(h, CAudioFileDialog::kIdAutoplay);
    Press(h, IDCANCEL);
  });
  // Stored although the dialog was cancelled.
  TesselSettings stored(PersistentDialog::SettingsKey());
  EXPECT_EQ(stored.GetInt(u"Autoplay"), 1);
}

}  // namespace
