// The file operations against real folders: the freedesktop Trash through GIO, a file system
// without a Trash (/dev/shm), copies and moves across file systems, and names.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "BrowserFixture.h"
#include "browser/FileOperations.h"
#include "model/TesselPCFile.h"

namespace fs = std::filesystem;
using namespace calder::fileops;

namespace calder::testing {
namespace {

class FileOperationsTest : public BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    shm_ = "/dev/shm/calder-browser-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(shm_);
  }
  void TearDown() override {
    fs::remove_all(shm_);
    BrowserFixture::TearDown();
  }
  static std::string Text(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string shm_;
};

TEST_F(FileOperationsTest, DeletedItemsLandInTheTrashWhereAFileManagerRestoresThem) {
  WriteFile("Strings.kvb", "bank bytes");
  WriteFile("Loops/a.wav", "wave");
  const DeleteReport report = DeleteItems({Path("Strings.kvb"), Path("Loops")}, nullptr);
  EXPECT_EQ(report.deleted.size(), 2u);
  EXPECT_TRUE(report.kept.empty());
  EXPECT_FALSE(fs::exists(Path("Strings.kvb")));

  // The Trash of the freedesktop specification: the item under files/, where it came from under
  // info/ (the path as a URI path), which is all a file manager needs to put it back.
  const std::string trash = TestDataHome() + "/Trash";
  EXPECT_EQ(Text(trash + "/files/Strings.kvb"), "bank bytes");
  EXPECT_EQ(Text(trash + "/files/Loops/a.wav"), "wave");
  const std::string info = Text(trash + "/info/Strings.kvb.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
  EXPECT_NE(info.find("Path=" + Path("Strings.kvb")), std::string::npos) << info;
  EXPECT_NE(info.find("DeletionDate="), std::string::npos);
  fs::rename(trash + "/files/Strings.kvb", Path("Strings.kvb"));  // restored as a file manager does
  EXPECT_EQ(Text(Path("Strings.kvb")), "bank bytes");
}

TEST_F(FileOperationsTest, WithoutATrashNothingGoesUntilTheUserSaysDeleteForGood) {
  std::ofstream(shm_ + "/a.kvb") << "a";
  std::ofstream(shm_ + "/b.kvb") << "b";
  WriteFile("here.kvb", "c");
  std::vector<std::string> asked;
  DeleteReport refused = DeleteItems({shm_ + "/a.kvb", shm_ + "/b.kvb", Path("here.kvb")},
                                     [&](const std::vector<std::string>& items) {
                                       asked = items;
                                       return false;
                                     });
  EXPECT_EQ(asked, (std::vector<std::string>{shm_ + "/a.kvb", shm_ + "/b.kvb"}));  // asked once, for both
  EXPECT_EQ(refused.deleted, std::vector<std::string>{Path("here.kvb")});        // the one with a Trash
  EXPECT_EQ(refused.kept.size(), 2u);
  EXPECT_TRUE(fs::exists(shm_ + "/a.kvb"));
  EXPECT_TRUE(fs::exists(shm_ + "/b.kvb"));
  // No one to ask: kept too.
  EXPECT_EQ(DeleteItems({shm_ + "/a.kvb"}, nullptr).kept.size(), 1u);

  const DeleteReport confirmed = DeleteItems({shm_ + "/a.kvb"}, [](const auto&) { return true; });
  EXPECT_EQ(confirmed.deleted.size(), 1u);
  EXPECT_FALSE(fs::exists(shm_ + "/a.kvb"));
  EXPECT_TRUE(fs::exists(shm_ + "/b.kvb"));
  // A missing item is reported, not deleted.
  const DeleteReport missing = DeleteItems({Path("none.kvb")}, nullptr);
  EXPECT_EQ(missing.kept.size(), 1u);
  EXPECT_FALSE(missing.error.empty());
}

TEST_F(FileOperationsTest, CopiesAndMovesCrossFileSystemsAndNeverLoseTheSource) {
  WriteFile("Kit/SamplePool/KitSL001.kbl", std::string(300000, 'p'));
  WriteFile("Kit/Kit.kvb", "kit");
  fs::create_directories(Path("Kit/empty"));
  fs::create_symlink("Kit.kvb", Path("Kit/link.kvb"));

  // Copy to another file system, with progress to the end.
  int64_t lastDone = 0, total = 0;
  TransferResult copy = CopyItem(Path("Kit"), shm_, false, [&](int64_t done, int64_t all) {
    lastDone = done;
    total = all;
    return true;
  });
  ASSERT_TRUE(copy.ok) << copy.error;
  EXPECT_EQ(copy.target, shm_ + "/Kit");
  EXPECT_EQ(total, 300003);
  EXPECT_EQ(lastDone, total);
  EXPECT_EQ(Text(shm_ + "/Kit/SamplePool/KitSL001.kbl").size(), 300000u);
  EXPECT_TRUE(fs::is_directory(shm_ + "/Kit/empty"));
  EXPECT_EQ(fs::read_symlink(shm_ + "/Kit/link.kvb"), "Kit.kvb");
  EXPECT_EQ(fs::last_write_time(shm_ + "/Kit/Kit.kvb"), fs::last_write_time(Path("Kit/Kit.kvb")));

  // The same name again: refused, or a "Copy of" name.
  EXPECT_FALSE(CopyItem(Path("Kit"), shm_, false).ok);
  TransferResult second = CopyItem(Path("Kit/Kit.kvb"), shm_ + "/Kit", true);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.target, shm_ + "/Kit/Copy of Kit.kvb");

  // A cancelled copy leaves nothing behind.
  TransferResult cancelled = CopyItem(Path("Kit"), Path(""), true, [](int64_t done, int64_t) { return done < 100000; });
  EXPECT_FALSE(cancelled.ok);
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_FALSE(fs::exists(cancelled.target));

  // A move across file systems that cannot copy everything (a pipe is no file to copy) keeps the
  // source whole and removes the partial copy.
  ASSERT_EQ(::mkfifo(Path("Kit/pipe").c_str(), 0600), 0);
  fs::remove_all(shm_ + "/Kit");
  TransferResult failed = MoveItem(Path("Kit"), shm_, false);
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(fs::exists(shm_ + "/Kit"));
  EXPECT_TRUE(fs::exists(Path("Kit/SamplePool/KitSL001.kbl")));
  fs::remove(Path("Kit/pipe"));

  // Now it moves: the copy is there, the source gone.
  TransferResult moved = MoveItem(Path("Kit"), shm_, false);
  ASSERT_TRUE(moved.ok) << moved.error;
  EXPECT_FALSE(fs::exists(Path("Kit")));
  EXPECT_EQ(Text(shm_ + "/Kit/Kit.kvb"), "kit");
  // Within one file system a move is a rename; into itself it is refused; onto its own folder a no-op.
  fs::create_directories(Path("Back"));
  ASSERT_TRUE(MoveItem(shm_ + "/Kit", Path("Back"), false).ok);
  EXPECT_FALSE(MoveItem(Path("Back/Kit"), Path("Back/Kit/empty"), false).ok);
  EXPECT_FALSE(CopyItem(Path("Back/Kit"), Path("Back/Kit/empty"), false).ok);
  TransferResult stay = MoveItem(Path("Back/Kit"), Path("Back"), false);
  EXPECT_TRUE(stay.ok);
  EXPECT_EQ(stay.target, Path("Back/Kit"));
}

TEST_F(FileOperationsTest, PathsLongerThanTheOldLimitAreUsedWhole) {
  // Nested folders of 100 characters each: the file's path is over 400 characters long.
  std::string relative;
  for (char c : {'a', 'b', 'c', 'd'}) relative += std::string(100, c) + "/";
  WriteFile(relative + "Bank.kvb", "deep");
  const std::string deep = Path(relative + "Bank.kvb");
  ASSERT_GT(deep.size(), 400u);
  TransferResult copy = CopyItem(deep, Path(relative), true);
  ASSERT_TRUE(copy.ok) << copy.error;
  EXPECT_EQ(copy.target, Path(relative + "Copy of Bank.kvb"));
  std::string renamed;
  ASSERT_TRUE(RenameItem(copy.target, "Second.kvb", &renamed));
  EXPECT_EQ(Text(renamed), "deep");
  EXPECT_EQ(MoveToTrash(renamed), TrashResult::kTrashed);
  EXPECT_EQ(Text(TestDataHome() + "/Trash/files/Second.kvb"), "deep");
}

TEST_F(FileOperationsTest, NamesRenamesAndPoolFilesFollowTheirRules) {
  // The next new folder name: taken names count whether they are folders or files.
  fs::create_directories(Path("New Folder"));
  EXPECT_EQ(FirstFreeName(folder_, "New Folder", "New Folder (%d)"), Path("New Folder (2)"));
  WriteFile("New Folder (2)", "");
  EXPECT_EQ(FirstFreeName(folder_, "New Folder", "New Folder (%d)"), Path("New Folder (3)"));

  WriteFile("a.kvb", "a");
  WriteFile("b.kvb", "b");
  std::string error;
  for (const char* bad : {"", ".", "..", "x/y", "b.kvb"}) EXPECT_FALSE(RenameItem(Path("a.kvb"), bad, nullptr, &error)) << bad;
  std::string renamed;
  ASSERT_TRUE(RenameItem(Path("a.kvb"), "A.kvb", &renamed));
  EXPECT_EQ(renamed, Path("A.kvb"));

  // A bank's pool files are exactly "<its name>SL<digits>.kbl": another bank whose name begins the
  // same, another spelling of the name, or a name without digits are not its own.
  for (const char* pool : {"BassSL001.kbl", "BassSL002.kbl", "BassSlapSL001.kbl", "bassSL003.kbl", "BassSL.kbl",
                           "BassSL004.txt"})
    WriteFile(std::string("SamplePool/") + pool, "s");
  EXPECT_EQ(CTesselPCFile::PoolFilesOf(Path("Bass.kvb")),
            (std::vector<std::string>{Path("SamplePool/BassSL001.kbl"), Path("SamplePool/BassSL002.kbl")}));
  EXPECT_EQ(CTesselPCFile::PoolFilesOf(Path("BassSlap.kvb")), std::vector<std::string>{Path("SamplePool/BassSlapSL001.kbl")});
  EXPECT_TRUE(CTesselPCFile::PoolFilesOf(Path("Other.kvb")).empty());
}

}  // namespace
}  // namespace calder::testing
