// The library update dialogs: the locations list on a real SQLite index (a root listed once, a
// duplicate added once), Clear Library, the indexing pass's progress dialog, and the whole command
// indexing a folder of banks.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "DialogTestSupport.h"
#include "app/dialogs/LibraryDialogs.h"
#include "hub/TesselLibIndex.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"
#include "platform/window/AfxDialogs.h"
#include "platform/window/ListView.h"
#include "tools/calder-bank/DemoBank.h"

using namespace dialogtest;
namespace fs = std::filesystem;
using calder::platform::Utf8ToWide;

namespace {

// Each line of the table follows the Linux mountinfo layout: the mount point is the fifth field
// and the file system type comes after the lone dash. The expected list drops proc, sysfs, tmpfs
// and squashfs mounts, and it drops "/" as well, although that one is ext4.
TEST(LibraryLocations, LocalFileSystemsOnlyAndNeverTheRoot) {
  const std::string table =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /proc rw - proc proc rw\n"
      "24 22 0:21 / /sys rw - sysfs sysfs rw\n"
      "25 22 0:22 / /run rw - tmpfs tmpfs rw\n"
      "26 22 8:17 / /data rw - ext4 /dev/sdb1 rw\n"
      "27 22 8:33 / /media/ana/My\\040Banks rw - vfat /dev/sdc1 rw\n"
      "28 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
      "29 22 0:40 / /home/ana/tmp rw - tmpfs tmpfs rw\n";
  // The home folder comes first, without its trailing slash, then the accepted mounts in table
  // order. The kernel writes a space in a mount point as the octal escape \040, so "My\040Banks"
  // has to come back as "My Banks". /home/ana/tmp is left out because it is a tmpfs, even though
  // it lies inside the home folder.
  EXPECT_EQ(LocalLibraryLocations(table, u"/home/ana/"),
            (std::vector<std::u16string>{u"/home/ana", u"/data", u"/media/ana/My Banks"}));
  EXPECT_EQ(NormalLocation(u"/data/banks/../banks/"), u"/data/banks");
  EXPECT_EQ(NormalLocation(u"/"), u"/");
  // /proc/self also lies under the ext4 root, so the deeper /proc mount has to decide. By the
  // table alone /no/such/folder would count as ext4, so its refusal can't come from the file
  // system type.
  EXPECT_FALSE(IsLocalFolder(u"/proc/self", table));
  EXPECT_FALSE(IsLocalFolder(u"/no/such/folder", table));
  // The root passes as a local folder even though the list above never offers it: the two
  // functions answer different questions.
  EXPECT_TRUE(IsLocalFolder(u"/", table));
}

// An index whose answers the test sets.
class ScriptedIndex : public VTesselLibIndex {
 public:
  int32_t CreateQuery(int32_t, const std::u16string&, const std::u16string&, CQuery**) override { return 1; }
  int32_t DeleteQuery(CQuery*) override { return 0; }
  int32_t GetResults(CQuery*, LibraryIndexRows&, bool*) override { return 0; }
  int32_t ClearIndex() override {
    ++clears;
    return 0;
  }
  // The root is recorded before the scripted result is returned, so a refused start is logged too.
  // started.size() is therefore the one-based number of the current pass, and resetting polls
  // makes each pass read its script from the beginning.
  int32_t StartUpdate(const std::u16string& root) override {
    started.push_back(root);
    polls = 0;
    return startResult;
  }
  int32_t StopUpdate() override {
    ++stops;
    return 0;
  }
  // State 1 means the pass is still running and 0 that it has ended. The list index is zero-based,
  // while stateOf and onPoll get the count after the increment, so the first poll is number 1 to
  // them. Past the end of the lists the answers are 0 and an empty text, which ends a pass whose
  // script has run out.
  int32_t GetStatus(int32_t* state, std::u16string* text) override {
    const size_t at = static_cast<size_t>(polls++);
    *state = stateOf ? stateOf(started.size(), polls) : at < states.size() ? states[at] : 0;
    if (text) *text = at < texts.size() ? texts[at] : u"";
    // Called last, once state and text are written, so a hook that reacts to a poll can't alter
    // the answer to that same poll.
    if (onPoll) onPoll(polls);
    return 0;
  }
  int32_t GetCategories(std::vector<std::u16string>*) override { return 0; }
  int32_t GetRoots(std::vector<std::u16string>* out) override {
    *out = roots;
    return 0;
  }
  int32_t startResult = 0;
  std::vector<int32_t> states;
  std::vector<std::u16string> texts;
  std::vector<std::u16string> roots;
  std::vector<std::u16string> started;
  std::function<void(int)> onPoll;
  // When set, this takes precedence over states. It is needed where passes must behave
  // differently, since states is replayed from its first entry for each pass.
  std::function<int32_t(size_t pass, int poll)> stateOf;
  int polls = 0, clears = 0, stops = 0;
};

class TestUpdateDialog : public CLibraryUpdateDialog {
 public:
  using CLibraryUpdateDialog::CLibraryUpdateDialog;
  std::u16string picked;

 protected:
  // Add takes its folder from here, so a test chooses the answer by setting picked before it
  // presses the button.
  std::u16string BrowseForFolder() override { return picked; }
};

class LibraryTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // The platform object is a global that outlives a single test, so it is created only if an
    // earlier test has not done so already.
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  }
  const std::vector<std::u16string> places = {u"/", u"/data"};
};

// A list view keeps its check box as a state image index in bits 12 to 15: 1 is unchecked, 2 is
// checked. A checked row gives 0x2000, and 0x2000 >> 12 is 2.
bool Checked(HWND dialog, int row) {
  return (SendDlgItemMessageW(dialog, CLibraryUpdateDialog::kIdList, LVM_GETITEMSTATE, static_cast<WPARAM>(row),
                              LVIS_STATEIMAGEMASK) >> 12) == 2;
}

TEST_F(LibraryTest, ANewLibraryOffersEverythingCheckedAnIndexedOneNothing) {
  ScriptedIndex index;
  TestUpdateDialog fresh(nullptr, &index, &places);
  RunModal(fresh, [&](HWND h) {
    EXPECT_EQ(fresh.Rows(), (std::vector<std::u16string>{u"/", u"/data"}));
    EXPECT_TRUE(Checked(h, 0) && Checked(h, 1));
    EXPECT_TRUE(Enabled(h, IDOK));
    Press(h, IDOK);
  });
  EXPECT_EQ(fresh.checkedLocations, (std::vector<std::u16string>{u"/", u"/data"}));

  // Places come first and roots that are not among them follow, so "/data/banks" lands in row 2
  // although it is the first root.
  index.roots = {u"/data/banks", u"/data"};  // a root that is also a place is listed once
  TestUpdateDialog indexed(nullptr, &index, &places);
  indexed.picked = u"/data/banks/";  // already listed: only checked, no second row
  RunModal(indexed, [&](HWND h) {
    EXPECT_EQ(indexed.Rows(), (std::vector<std::u16string>{u"/", u"/data", u"/data/banks"}));
    EXPECT_FALSE(Checked(h, 0) || Checked(h, 1) || Checked(h, 2));
    EXPECT_FALSE(Enabled(h, IDOK));
    // The trailing slash of picked must not defeat the duplicate check: the row count stays at 3,
    // row 2 becomes checked, and that one check is enough to enable OK.
    Press(h, CLibraryUpdateDialog::kIdAdd);
    EXPECT_EQ(indexed.Rows().size(), 3u);
    EXPECT_TRUE(Checked(h, 2));
    EXPECT_TRUE(Enabled(h, IDOK));
    indexed.picked = u"/srv/samples";
    Press(h, CLibraryUpdateDialog::kIdAdd);
    EXPECT_EQ(indexed.Rows().back(), u"/srv/samples");
    Press(h, IDOK);
  });
  // Only checked rows are reported, in row order. "/" and "/data" were never checked, and the
  // newly added folder was checked without a further click.
  EXPECT_EQ(indexed.checkedLocations, (std::vector<std::u16string>{u"/data/banks", u"/srv/samples"}));
}

TEST_F(LibraryTest, ClearLibraryAsksAndACancelledDialogStillReportsTheClear) {
  ScriptedIndex index;
  // The answers are used up in order: the first Clear is declined and must leave the index alone,
  // the second is confirmed. The clear takes effect at once, so IDCANCEL can't undo it, and
  // libraryCleared is how the caller learns of it.
  messages.answers = {kButtonNo, kButtonYes};
  TestUpdateDialog dialog(nullptr, &index, &places);
  EXPECT_EQ(RunModal(dialog, [&](HWND h) {
              Press(h, CLibraryUpdateDialog::kIdClear);
              EXPECT_EQ(index.clears, 0);
              EXPECT_FALSE(dialog.libraryCleared);
              Press(h, CLibraryUpdateDialog::kIdClear);
              Press(h, IDCANCEL);
            }),
            IDCANCEL);
  EXPECT_EQ(index.clears, 1);
  EXPECT_TRUE(dialog.libraryCleared);
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(messages.shown[0].DefaultId(), static_cast<int>(kButtonNo));
  EXPECT_NE(messages.LastText().find(u"clear the Library index"), std::u16string::npos);
}

TEST_F(LibraryTest, ThePassPollsUntilTheIndexIsDoneAndAFailedStartIsReported) {
  ScriptedIndex index;
  index.states = {1, 1, 1, 0};
  index.texts = {u"/data/a.kvb", u"/data/a.kvb", u"/data/b.kvb"};
  CLibraryUpdateProgressDlg pass(nullptr, &index, u"/data");
  EXPECT_EQ(RunModal(pass, [&](HWND h) {
              EXPECT_EQ(ItemText(h, CLibraryUpdateProgressDlg::kIdStatus), u"Starting update...");
              // The test polls instead of the 100 ms timer.
              pass.Poll();
              pass.Poll();
              EXPECT_EQ(ItemText(h, CLibraryUpdateProgressDlg::kIdStatus), u"/data/a.kvb");
              pass.Poll();
              EXPECT_EQ(ItemText(h, CLibraryUpdateProgressDlg::kIdStatus), u"/data/b.kvb");
              pass.Poll();
            }),
            IDOK);
  // Four polls give two changes: "a.kvb" counts once although it is reported twice, "b.kvb" counts
  // once, and the empty text of the final poll is not counted.
  EXPECT_EQ(pass.StatusTextChanges(), 2);
  EXPECT_EQ(index.started, (std::vector<std::u16string>{u"/data"}));

  // With a nonzero start result the dialog closes by itself with IDCANCEL, so DoModal is called
  // directly and no script has to press anything.
  index.startResult = 5;
  CLibraryUpdateProgressDlg failed(nullptr, &index, u"/data");
  EXPECT_EQ(failed.DoModal(), IDCANCEL);
  ASSERT_EQ(messages.boxes.size(), 1u);
  EXPECT_EQ(messages.boxes[0], u"The Library index could not be updated.");
}

TEST_F(LibraryTest, CancellingASecondPassSkipsTheThirdAndStopsTheIndex) {
  ScriptedIndex index;
  index.roots = {u"/a"};
  const std::vector<std::u16string> three = {u"/a", u"/b", u"/c"};
  // The first pass ends by itself at its third poll; the second runs until it is cancelled.
  index.stateOf = [](size_t pass, int poll) { return pass == 1 && poll >= 3 ? 0 : 1; };
  // The cancel is posted, not sent, so the poll that triggers it returns before the dialog handles
  // the command.
  index.onPoll = [&](int polls) {
    if (index.started.size() == 2 && polls == 3) PostMessageW(GetActiveWindow(), WM_COMMAND, IDCANCEL, 0);
  };
  TestUpdateDialog dialog(nullptr, &index, &three);
  // The command's loop, with the update dialog answered first.
  std::vector<std::u16string> done;
  // DoModal blocks, so the script has to arrive through a timer that fires inside the modal loop.
  // The callback can't capture anything and finds the dialog as the active window; killing the
  // timer first makes it run once.
  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    HWND h = GetActiveWindow();
    // Because the index already has a root, the dialog opens with nothing checked and OK disabled.
    // State image 2 is the checked box that Checked() looks for.
    for (int row = 0; row < 3; ++row) {
      LVITEMW item;
      item.stateMask = LVIS_STATEIMAGEMASK;
      item.state = INDEXTOSTATEIMAGEMASK(2);
      SendDlgItemMessageW(h, CLibraryUpdateDialog::kIdList, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                          reinterpret_cast<LPARAM>(&item));
    }
    PostMessageW(h, WM_COMMAND, IDOK, 0);
  });
  ASSERT_EQ(dialog.DoModal(), IDOK);
  for (const std::u16string& location : dialog.checkedLocations) {
    CLibraryUpdateProgressDlg pass(nullptr, &index, location);
    if (pass.DoModal() != IDOK) break;
    done.push_back(location);
  }
  EXPECT_EQ(index.started, (std::vector<std::u16string>{u"/a", u"/b"}));
  EXPECT_EQ(done, (std::vector<std::u16string>{u"/a"}));
  // Only the cancelled pass stops the index. The first one ended by itself and must not ask for a
  // stop.
  EXPECT_EQ(index.stops, 1);
}

TEST_F(LibraryTest, TheCommandIndexesAFolderOfBanksOnTheRealIndex) {
  const fs::path banks = settings.Folder() / "banks";
  // One bank sits in the folder itself and one a level below, so finding both paths later proves
  // that the pass descends into subfolders.
  fs::create_directories(banks / "more");
  {
    std::unique_ptr<CTesselData> bank(MakeDemoBank());
    ASSERT_EQ(TsSaveBankFile(*bank, (banks / "Demo.kvb").string(), kTesselFormatNative), 0);
    ASSERT_EQ(TsSaveBankFile(*bank, (banks / "more" / "Copy.kvb").string(), kTesselFormatNative), 0);
  }
  ASSERT_EQ(CreateLibraryIndex(DefaultLibraryIndexPath()), 0);
  VTesselLibIndex* index = gTesselLibIndex;
  ASSERT_NE(index, nullptr);
  const std::u16string root = Utf8ToWide(banks.string());
  const std::vector<std::u16string> noPlaces;
  // The command: the dialog with the folder added (twice: listed once), then its pass.
  TestUpdateDialog dialog(nullptr, index, &noPlaces);
  dialog.picked = root;
  RunModal(dialog, [&](HWND h) {
    Press(h, CLibraryUpdateDialog::kIdAdd);
    Press(h, CLibraryUpdateDialog::kIdAdd);
    EXPECT_EQ(dialog.Rows().size(), 1u);
    Press(h, IDOK);
  });
  ASSERT_EQ(dialog.checkedLocations, std::vector<std::u16string>{root});
  CLibraryUpdateProgressDlg pass(nullptr, index, root);
  EXPECT_EQ(pass.DoModal(), IDOK);  // the 100 ms poll sees the pass end
  std::vector<std::u16string> roots;
  index->GetRoots(&roots);
  EXPECT_EQ(roots, std::vector<std::u16string>{root});
  VTesselLibIndex::CQuery* query = nullptr;
  ASSERT_EQ(index->CreateQuery(kLibTypeAny, u"", u"", &query), 0);
  LibraryIndexRows rows;
  bool finished = false;
  std::set<std::u16string> paths;
  // Results arrive in portions and a call may bring none, so the loop gathers them until finished
  // is set. Rows are stored before the flag is looked at because the last portion can come
  // together with it. At 10 ms a turn, 12000 turns limit the wait to about two minutes.
  for (int i = 0; i < 12000 && !finished; ++i) {
    LibraryIndexRows more;
    index->GetResults(query, more, &finished);
    for (auto& row : more) paths.insert(row->Path);
    if (!finished) usleep(10000);
  }
  index->DeleteQuery(query);
  EXPECT_TRUE(paths.count(Utf8ToWide((banks / "Demo.kvb").string())));
  EXPECT_TRUE(paths.count(Utf8ToWide((banks / "more" / "Copy.kvb").string())));
  // Indexed again: the dialog now lists the root unchecked.
  TestUpdateDialog again(nullptr, index, &noPlaces);
  RunModal(again, [&](HWND h) {
    EXPECT_EQ(again.Rows(), std::vector<std::u16string>{root});
    EXPECT_FALSE(Checked(h, 0));
    Press(h, IDCANCEL);
  });
  // The index is a global made by CreateLibraryIndex. It is deleted here, after its query, and the
  // local pointer must not be used from this point on.
  DeleteLibraryIndex();
}

}  // namespace
