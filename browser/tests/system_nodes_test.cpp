// The desktop branch of the tree over real folders: what becomes a node, the flags, the order,
// refreshing after changes on disk, bank files opening into their objects, and the drives.
#include <stdlib.h>

#include <filesystem>

#include "BrowserFixture.h"
#include "browser/ShellItems.h"
#include "browser/TesselNodeTags.h"
#include "browser/TesselSystemNodes.h"
#include "model/TesselToc.h"

namespace fs = std::filesystem;

namespace calder::testing {
namespace {

// Builds real folders and bank files under the fixture's directory, opens nodes over them, and
// compares the names, kinds, flags and order of what appears. The tests write to disk first,
// because a folder node made through the helper reads its contents at once; later changes show up
// only after a refresh. Nodes hang under one shared root and populate level by level, so a test
// opens a parent before it looks at the children. The desktop test also swaps the process-wide
// home directory and mount table, and puts the home directory back at its end. The drive parsing
// test needs none of this and works on a string.
class SystemNodesTest : public BrowserFixture {
 protected:
  // Populates the node before handing it back, so whatever a test wants listed must already be on
  // disk when it calls this.
  TesselSystemFolderNode* Folder(const std::string& relative) {
    auto* node = new TesselSystemFolderNode(&root_, Path(relative));
    node->EnsurePopulated();
    return node;
  }
  TestRoot root_;
};

TEST_F(SystemNodesTest, AFolderShowsItsFoldersAndBankFilesInOrderAndNothingElse) {
  WriteFile("A/x.wav", "RIFF");                   // audio only: an expand button, no children
  WriteDemoBank("B/y.K8B", kTesselFormatLegacy);  // the extension in any case
  WriteFile("c.txt", "text");
  // The extension is that of a bank, so only the leading dot can keep this file out; c.txt above
  // has no dot and drops out by its extension.
  WriteFile(".hidden.kvb", "x");
  fs::create_directories(Path(".hiddenfolder"));
  // A plain byte comparison would put "a2" after "SamplePool"; its place between "A" and "B" shows
  // that case is ignored. The GetChild numbers below rely on that order: 2 is "B", 3 is "empty", 6
  // is "z.kvb".
  fs::create_directories(Path("a2"));
  WriteDemoBank("z.kvb");
  WriteDemoBank("Mid.kvb");
  fs::create_directories(Path("empty"));

  TesselSystemFolderNode* top = Folder("");
  // Folders first, then files, each by name without regard to case (the sample pool is a folder).
  EXPECT_EQ(ChildNames(top), (std::vector<std::u16string>{u"A", u"a2", u"B", u"empty", u"SamplePool", u"Mid.kvb", u"z.kvb"}));

  TesselNode* a = top->GetChild(0);
  EXPECT_EQ(a->GetKind(), TesselNode::kKindFolder);
  const uint32_t want = TesselNode::kHasChildren | TesselNode::kFileFolder | TesselNode::kShellItem |
                        TesselNode::kRenamable | TesselNode::kDeletable;
  // Compared whole, so an extra flag fails as well as a missing one. kPopulated is masked out
  // because it tells whether the folder has been read, not what it is.
  EXPECT_EQ(a->GetFlags() & ~TesselNode::kPopulated, want);
  // True means the folder was read, not that it holds nodes: "A" has kHasChildren because of
  // x.wav, yet ends with no children.
  EXPECT_TRUE(a->EnsurePopulated());
  EXPECT_EQ(a->GetChildCount(), 0);
  EXPECT_FALSE(top->GetChild(3)->GetFlags() & TesselNode::kHasChildren);  // "empty"

  TesselNode* b = top->GetChild(2);
  ASSERT_TRUE(b->EnsurePopulated());
  ASSERT_EQ(b->GetChildCount(), 1);
  TesselNode* legacy = b->GetChild(0);
  EXPECT_EQ(legacy->GetKind(), TesselNode::kKindKvFile);
  EXPECT_EQ(legacy->GetTag(), kNodeTagLegacyBank);
  EXPECT_EQ(legacy->GetName(), u"y.K8B");
  EXPECT_EQ(top->GetChild(6)->GetTag(), kNodeTagNativeBank);
  EXPECT_EQ(legacy->GetFlags() & (TesselNode::kFile | TesselNode::kObjectFolder | TesselNode::kHasChildren),
            TesselNode::kFile | TesselNode::kObjectFolder | TesselNode::kHasChildren);
  std::u16string path;
  EXPECT_EQ(legacy->GetPath(path), Wide(Path("B/y.K8B")));
}

TEST_F(SystemNodesTest, ABankFileOpensIntoItsPresetsAndMultisetupsInTableOrder) {
  WriteDemoBank("Demo.kvb");
  WriteFile("Broken.kvb", "not a bank at all");
  TesselSystemFolderNode* top = Folder("");
  // Index 2 follows from the sorting: SamplePool is 0, Broken.kvb 1, Demo.kvb 2. The cast gives
  // null if anything but a bank file sits there.
  auto* bank = dynamic_cast<TesselSystemKvFileNode*>(top->GetChild(2));
  ASSERT_NE(bank, nullptr);
  ASSERT_EQ(bank->GetName(), u"Demo.kvb");
  ASSERT_TRUE(bank->EnsurePopulated());
  ASSERT_EQ(bank->GetChildCount(), 2);
  TesselNode* presets = bank->GetChild(0);
  TesselNode* multisetups = bank->GetChild(1);
  EXPECT_EQ(presets->GetKind(), TesselNode::kKindBankPresets);
  EXPECT_EQ(multisetups->GetKind(), TesselNode::kKindBankMultisetups);
  EXPECT_TRUE(presets->GetFlags() & TesselNode::kReadOnly);
  ASSERT_TRUE(presets->EnsurePopulated());
  ASSERT_TRUE(multisetups->EnsurePopulated());

  // The objects as the table of contents lists them, named without trailing blanks.
  const CTesselTocEntryList& toc = bank->GetToc();
  // Must stop the test on a mismatch, since the loop dereferences the NthOfKind result for each
  // child.
  ASSERT_EQ(presets->GetChildCount(), toc.CountOfKind(kTesselGroupPresets));
  // At least three presets are needed, because child 2 is read by name below.
  ASSERT_GT(presets->GetChildCount(), 2);
  for (int i = 0; i < presets->GetChildCount(); ++i) {
    auto* preset = dynamic_cast<TesselSystemBankObjectNode*>(presets->GetChild(i));
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->GetKind(), TesselNode::kKindBankPreset);
    // NthOfKind counts within the group, so i is the position among the presets and not in the
    // whole table.
    EXPECT_EQ(preset->GetName(), TocEntryName(*toc.NthOfKind(i, kTesselGroupPresets)));
    EXPECT_EQ(preset->GetObjectNumber(), static_cast<uint16_t>(toc.NthOfKind(i, kTesselGroupPresets)->index));
    // The source is the bank file's node, not the presets folder that is the direct parent.
    EXPECT_EQ(preset->GetSourceNode(), bank);
    EXPECT_EQ(preset->GetFlags(), TesselNode::kBankObject | TesselNode::kShellItem);
  }
  EXPECT_EQ(presets->GetChild(0)->GetName(), u"Sine Pad");
  EXPECT_EQ(presets->GetChild(2)->GetName(), u"Pluck");
  ASSERT_EQ(multisetups->GetChildCount(), toc.CountOfKind(kTesselGroupMultiSetups));
  ASSERT_GE(multisetups->GetChildCount(), 1);
  EXPECT_EQ(multisetups->GetChild(0)->GetKind(), TesselNode::kKindBankMultisetup);

  // A file that is no bank: its folders are there and empty.
  auto* broken = top->GetChild(1);
  ASSERT_EQ(broken->GetName(), u"Broken.kvb");
  ASSERT_TRUE(broken->EnsurePopulated());
  ASSERT_EQ(broken->GetChildCount(), 2);
  EXPECT_TRUE(broken->GetChild(0)->EnsurePopulated());
  EXPECT_EQ(broken->GetChild(0)->GetChildCount(), 0);
  EXPECT_EQ(broken->GetChild(1)->GetChildCount(), 0);
}

TEST_F(SystemNodesTest, RefreshKeepsWhatStayedAndFollowsRenamesOnDisk) {
  fs::create_directories(Path("Keep"));
  fs::create_directories(Path("Old"));
  WriteDemoBank("Bank.kvb");
  TesselSystemFolderNode* top = Folder("");
  ASSERT_EQ(ChildNames(top), (std::vector<std::u16string>{u"Keep", u"Old", u"SamplePool", u"Bank.kvb"}));
  TesselNode* keep = top->GetChild(0);
  TesselNode* bank = top->GetChild(3);

  fs::rename(Path("Old"), Path("New"));
  fs::remove(Path("Bank.kvb"));
  // Takes index 3, which Bank.kvb held before, so a refresh that matched nodes by position would
  // hand back the old bank's node and fail below.
  WriteDemoBank("Another.kvb");
  top->Refresh();
  EXPECT_EQ(ChildNames(top), (std::vector<std::u16string>{u"Keep", u"New", u"SamplePool", u"Another.kvb"}));
  EXPECT_EQ(top->GetChild(0), keep);  // unchanged items keep their nodes
  for (int i = 0; i < top->GetChildCount(); ++i) EXPECT_NE(top->GetChild(i), bank);
}

TEST_F(SystemNodesTest, TheDesktopIsTheHomeFolderWithTheComputerFirst) {
  fs::create_directories(Path("home/Banks"));
  fs::create_directories(Path("home/aaa"));
  // In a mount table \040 is an octal escape for a space, so the third line must give the path
  // "/media/me/Sound Library" and, from its last part, the drive name. The proc and squashfs lines
  // must give no drive.
  WriteFile("mounts",
            "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
            "21 20 0:5 / /proc rw - proc proc rw\n"
            "22 20 8:17 / /media/me/Sound\\040Library rw shared:1 - ext4 /dev/sdb1 rw\n"
            "23 20 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n");
  calder::shell::SetMountTableForTesting(Path("mounts"));
  const char* oldHome = getenv("HOME");
  // Copied because setenv may invalidate the pointer getenv returned. Afterwards oldHome is only
  // tested for null, which tells an unset HOME from an empty one.
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", Path("home").c_str(), 1);

  auto* desktop = new TesselDesktopNode(&root_);
  EXPECT_TRUE(desktop->GetFlags() & TesselNode::kExpandEagerly);
  EXPECT_FALSE(desktop->GetFlags() & (TesselNode::kRenamable | TesselNode::kDeletable));
  ASSERT_TRUE(desktop->EnsurePopulated());
  EXPECT_EQ(ChildNames(desktop), (std::vector<std::u16string>{u"Computer", u"aaa", u"Banks"}));
  TesselNode* computer = desktop->GetChild(0);
  EXPECT_EQ(computer->GetKind(), TesselNode::kKindComputer);
  EXPECT_TRUE(computer->GetFlags() & TesselNode::kReadOnly);
  ASSERT_TRUE(computer->EnsurePopulated());
  EXPECT_EQ(ChildNames(computer), (std::vector<std::u16string>{u"File System", u"Sound Library"}));
  auto* drive = dynamic_cast<TesselSystemDriveNode*>(computer->GetChild(1));
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->NativePath(), "/media/me/Sound Library");
  EXPECT_FALSE(drive->GetFlags() & (TesselNode::kRenamable | TesselNode::kDeletable));
  EXPECT_FALSE(drive->HoldsUlvVolume());
  // The search starts at the node itself, so a drive finds itself.
  EXPECT_EQ(FindDriveNode(drive), drive);

  // The computer's refresh makes its drives anew; the desktop's keeps the computer first.
  fs::create_directories(Path("home/0 first"));
  desktop->Refresh();
  EXPECT_EQ(ChildNames(desktop), (std::vector<std::u16string>{u"Computer", u"0 first", u"aaa", u"Banks"}));
  calder::shell::SetMountTableForTesting("");
  if (oldHome)
    setenv("HOME", savedHome.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST(ShellDrives, TheMountTableGivesTheDrivesUsersKnow) {
  // Type alone does not decide: /boot/efi is vfat like the USB stick, yet only the stick is
  // expected. The stick's line has two optional fields before the dash and others have none, so
  // the type cannot be read at a fixed position. The last line is malformed and must be passed
  // over.
  const std::string table =
      "1 0 8:1 / / rw - ext4 /dev/vda rw\n"
      "2 1 0:5 / /proc rw - proc proc rw\n"
      "3 1 0:6 / /dev/shm rw - tmpfs tmpfs rw\n"
      "4 1 8:17 / /run/media/me/USB rw shared:1 master:2 - vfat /dev/sdb1 rw\n"
      "5 1 8:18 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "6 1 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n"
      "7 1 11:0 / /mnt/disc rw - iso9660 /dev/sr0 ro\n"
      "8 1 8:19 / /boot/efi rw - vfat /dev/sda1 rw\n"
      "9 1 8:20 / /home/me/My\\040Disk rw - ext4 /dev/sdc1 rw\n"
      "bad line\n";
  // The second argument lists the optical devices. /dev/sr0 is mounted, so it appears once, under
  // /mnt/disc; /dev/sr1 is not in the table, so it comes last under its device path.
  const auto drives = calder::shell::DrivesFromMountTable(table, {"/dev/sr0", "/dev/sr1"});
  std::vector<std::string> paths;
  for (const auto& d : drives) paths.push_back(d.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/run/media/me/USB", "/mnt/disc", "/home/me/My Disk", "/dev/sr1"}));
  EXPECT_EQ(drives[0].name, u"File System");
  EXPECT_EQ(drives[1].name, u"USB");
  EXPECT_TRUE(drives[2].optical);
  EXPECT_TRUE(drives[2].mounted);
  EXPECT_TRUE(drives[4].optical);   // the second optical drive holds no mounted disc
  EXPECT_FALSE(drives[4].mounted);
}

}  // namespace
}  // namespace calder::testing
