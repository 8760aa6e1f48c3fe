// The file-system and bank-file bridges over real folders: list order by every column, New Folder,
// Delete to the Trash with a bank's own pool files, renaming a bank with its pool, and what each
// kind of drop onto a folder writes (and that a drop that wrote nothing has no effect).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "BrowserFixture.h"
#include "browser/TesselCdNodes.h"
#include "browser/TesselDragDrop.h"
#include "browser/TesselNodeTags.h"
#include "browser/TesselSystemBridges.h"
#include "browser/TesselSystemNodes.h"
#include "browser/tests/BridgeTestSupport.h"
#include "controls/RvxMsgBox.h"
#include "hub/TesselNexus.h"
#include "model/TesselPCFile.h"
#include "model/TesselProgressClient.h"
#include "testing/UlvImageBuilder.h"

namespace fs = std::filesystem;

namespace calder::testing {
namespace {

class SystemBridgesTest : public BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    root_.UiClients().push_back(&keeper_);
    root_.nexus = &hub_;
    hub_.SetProgressClient(&progress_);
  }
  void TearDown() override {
    root_.DeleteChildren();
    root_.UiClients().clear();
    BrowserFixture::TearDown();
  }
  TesselSystemFolderNode* Folder(const std::string& relative) {
    fs::create_directories(Path(relative));
    auto* node = new TesselSystemFolderNode(&root_, Path(relative));
    node->EnsurePopulated();
    return node;
  }
  CTesselSystemFolderUiBridge* FolderBridge(TesselNode* node) { return dynamic_cast<CTesselSystemFolderUiBridge*>(keeper_[node]); }
  static TesselNode* Child(TesselNode* parent, const std::u16string& name) { return ChildNamed(parent, name); }
  // A drop of the nodes' bridges onto the folder through its handler for the first node's format,
  // as a view's drop runs it: the effect the handler answers.
  int DropNodes(CTesselSystemFolderUiBridge* target, const std::vector<TesselNode*>& nodes, int command) {
    CTesselUiBridgeDataSource source;
    for (TesselNode* node : nodes) source.bridges.push_back(keeper_[node]);
    source.OpenSession();
    const UINT format = source.bridges.front()->GetDragFormat();
    source.DelayRenderData(format);
    COleDataObject data(&source);
    const CTesselUiBridge::DropHandler* handler = target->FindDropHandler(format);
    if (!handler) return -1;
    EXPECT_EQ((target->*(handler->query))(nullptr), DROPEFFECT_COPY);
    HANDLE block = data.GetGlobalData(format);
    const int effect = (target->*(handler->drop))(block, DROPEFFECT_COPY, command);
    GlobalFree(block);
    source.CloseSession();
    return effect;
  }

  BridgeKeeper keeper_;
  TesselNexus hub_;
  RecordingProgress progress_;
  TesselRootNode root_;
};

TEST_F(SystemBridgesTest, FolderListsSortFoldersFirstAndFoldersByNameInEveryColumn) {
  fs::create_directories(Path("list/b"));
  fs::create_directories(Path("list/A"));
  WriteFile("list/c.kvb", std::string(10, 'c'));
  WriteFile("list/d.k8b", std::string(5, 'd'));
  fs::last_write_time(Path("list/c.kvb"), fs::file_time_type::clock::now() - std::chrono::hours(2));
  TesselSystemFolderNode* list = Folder("list");
  CTesselUiBridge* bridge = keeper_[list];
  ASSERT_NE(FolderBridge(list), nullptr);
  std::vector<TesselNode*> rows;
  for (int i = 0; i < list->GetChildCount(); ++i) rows.push_back(list->GetChild(i));

  struct Case {
    int column;
    bool ascending;
    std::vector<std::u16string> order;
  };
  const Case cases[] = {
      {0, true, {u"A", u"b", u"c.kvb", u"d.k8b"}},  {0, false, {u"d.k8b", u"c.kvb", u"b", u"A"}},
      {1, true, {u"A", u"b", u"d.k8b", u"c.kvb"}},  {1, false, {u"c.kvb", u"d.k8b", u"b", u"A"}},
      {2, true, {u"A", u"b", u"c.kvb", u"d.k8b"}},  {2, false, {u"d.k8b", u"c.kvb", u"b", u"A"}},  // Tamberline < ULV
      {3, true, {u"A", u"b", u"c.kvb", u"d.k8b"}},  {3, false, {u"d.k8b", u"c.kvb", u"b", u"A"}},  // c is older
  };
  for (const Case& c : cases) {
    PFNLVCOMPARE compare = bridge->GetColumnCompareFunc(c.column);
    std::vector<TesselNode*> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [&](TesselNode* x, TesselNode* y) {
      return compare(reinterpret_cast<LPARAM>(x), reinterpret_cast<LPARAM>(y), c.ascending) < 0;
    });
    std::vector<std::u16string> names;
    for (TesselNode* n : sorted) names.push_back(n->GetName());
    EXPECT_EQ(names, c.order) << "column " << c.column << (c.ascending ? " ascending" : " descending");
  }
  // Rows of other classes are left where they are.
  EXPECT_EQ(CompareShellName(reinterpret_cast<LPARAM>(list), reinterpret_cast<LPARAM>(&root_), 1), 0);

  // Status texts and a bank file's row.
  std::u16string status;
  bridge->GetStatusText(status);
  EXPECT_EQ(status, u"list (4 items)");
  keeper_[Child(list, u"c.kvb")]->GetStatusText(status);
  EXPECT_EQ(status, u"c.kvb (10 bytes)");
}

TEST_F(SystemBridgesTest, NewFolderTakesTheNextFreeNumber) {
  fs::create_directories(Path("work/New Folder"));
  fs::create_directories(Path("work/New Folder (2)"));
  TesselSystemFolderNode* work = Folder("work");
  auto* bridge = FolderBridge(work);
  TesselNode* made = bridge->NewFolder();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetName(), u"New Folder (3)");
  EXPECT_TRUE(fs::is_directory(Path("work/New Folder (3)")));
  EXPECT_EQ(made->GetParent(), work);
  EXPECT_NE(keeper_[made], nullptr);  // its bridge is there to rename it in place
  // A file of the next name counts as taken.
  WriteFile("work/New Folder (4)", "");
  EXPECT_EQ(bridge->NewFolder()->GetName(), u"New Folder (5)");
}

TEST_F(SystemBridgesTest, DeletingABankTakesOnlyItsOwnPoolFilesToTheTrash) {
  WriteFile("banks/Bass.kvb", "bass");
  WriteFile("banks/BassSlap.kvb", "slap");
  WriteFile("banks/SamplePool/BassSL001.kbl", "1");
  WriteFile("banks/SamplePool/BassSlapSL001.kbl", "2");
  TesselSystemFolderNode* banks = Folder("banks");
  TesselNode* bass = Child(banks, u"Bass.kvb");
  ASSERT_NE(bass, nullptr);
  EXPECT_TRUE(bass->HasFlags(TesselNode::kDeletable));
  EXPECT_EQ(dynamic_cast<CTesselSystemUiBridge*>(keeper_[banks])->DeleteBridges({keeper_[bass]}), 2);
  EXPECT_FALSE(fs::exists(Path("banks/Bass.kvb")));
  EXPECT_FALSE(fs::exists(Path("banks/SamplePool/BassSL001.kbl")));
  EXPECT_TRUE(fs::exists(Path("banks/BassSlap.kvb")));
  EXPECT_TRUE(fs::exists(Path("banks/SamplePool/BassSlapSL001.kbl")));
  EXPECT_TRUE(fs::exists(TestDataHome() + "/Trash/files/BassSL001.kbl"));
  EXPECT_EQ(Child(banks, u"Bass.kvb"), nullptr);  // the folder was read again
  EXPECT_NE(Child(banks, u"BassSlap.kvb"), nullptr);
}

TEST_F(SystemBridgesTest, WithoutATrashTheUserDecides) {
  const std::string shm = "/dev/shm/calder-bridges-" + std::to_string(::getpid());
  fs::create_directories(shm + "/f");
  { std::ofstream(shm + "/Old.kvb") << "x"; }
  auto* folder = new TesselSystemFolderNode(&root_, shm);
  folder->EnsurePopulated();
  auto* bridge = dynamic_cast<CTesselSystemUiBridge*>(keeper_[folder]);
  std::vector<std::u16string> asked;
  int answer = kButtonNo;
  RvxMessagePresenter previous = SetRvxMessagePresenter([&](const RvxMessage& message) {
    asked.push_back(message.PlainText());
    return answer;
  });
  EXPECT_EQ(bridge->DeleteBridges({keeper_[Child(folder, u"Old.kvb")], keeper_[Child(folder, u"f")]}), 0);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find(u"2 of the items"), std::u16string::npos);
  EXPECT_TRUE(fs::exists(shm + "/Old.kvb"));
  answer = kButtonYes;
  EXPECT_EQ(bridge->DeleteBridges({keeper_[Child(folder, u"Old.kvb")]}), 1);
  EXPECT_FALSE(fs::exists(shm + "/Old.kvb"));
  SetRvxMessagePresenter(previous);
  fs::remove_all(shm);
}

TEST_F(SystemBridgesTest, RenamingABankRenamesItsPoolAndRefusesTakenNames) {
  WriteDemoBank("r/Piano.kvb");
  WriteFile("r/Taken.kvb", "t");
  const auto pool = CTesselPCFile::PoolFilesOf(Path("r/Piano.kvb"));
  ASSERT_FALSE(pool.empty());
  TesselSystemFolderNode* folder = Folder("r");
  TesselNode* piano = Child(folder, u"Piano.kvb");
  CTesselUiBridge* bridge = keeper_[piano];
  RvxMessagePresenter previous = SetRvxMessagePresenter([](const RvxMessage&) { return kButtonOk; });
  EXPECT_FALSE(bridge->Rename(u"Taken.kvb"));
  EXPECT_FALSE(bridge->Rename(u"a:b.kvb"));  // a forbidden character
  SetRvxMessagePresenter(previous);
  ASSERT_TRUE(bridge->Rename(u"Grand.kvb"));
  EXPECT_EQ(piano->GetName(), u"Grand.kvb");
  std::u16string path;
  EXPECT_EQ(piano->GetPath(path), Wide(Path("r/Grand.kvb")));
  EXPECT_EQ(CTesselPCFile::PoolFilesOf(Path("r/Grand.kvb")).size(), pool.size());
  EXPECT_TRUE(CTesselPCFile::PoolFilesOf(Path("r/Piano.kvb")).empty());
  // The bank still opens whole under its new name.
  CTesselData* loaded = nullptr;
  EXPECT_EQ(TsLoadBankFile(Path("r/Grand.kvb"), kTesselLoadMemory, &loaded), kTesselOk);
  delete loaded;
}

TEST_F(SystemBridgesTest, DropsOntoAFolderWriteFilesOrHaveNoEffect) {
  WriteDemoBank("src/Demo.kvb");
  TesselSystemFolderNode* src = Folder("src");
  TesselSystemFolderNode* dst = Folder("dst");
  auto* target = FolderBridge(dst);
  TesselNode* demo = Child(src, u"Demo.kvb");
  ASSERT_NE(demo, nullptr);

  // A bank file copied (the left-button default) brings its pool; again: a "Copy of" name.
  EXPECT_EQ(DropNodes(target, {demo}, ID_DROP_COPY), DROPEFFECT_COPY);
  EXPECT_EQ(DropNodes(target, {demo}, -1), DROPEFFECT_COPY);
  EXPECT_NE(Child(dst, u"Demo.kvb"), nullptr);
  EXPECT_NE(Child(dst, u"Copy of Demo.kvb"), nullptr);
  EXPECT_EQ(CTesselPCFile::PoolFilesOf(Path("dst/Copy of Demo.kvb")).size(), CTesselPCFile::PoolFilesOf(Path("src/Demo.kvb")).size());
  CTesselData* loaded = nullptr;
  EXPECT_EQ(TsLoadBankFile(Path("dst/Copy of Demo.kvb"), kTesselLoadMemory, &loaded), kTesselOk);
  delete loaded;

  // Moved: the source file and its node are gone. Moved onto its own folder: no effect.
  TesselNode* copy = Child(dst, u"Copy of Demo.kvb");
  EXPECT_EQ(DropNodes(FolderBridge(src), {copy}, ID_DROP_MOVE), DROPEFFECT_MOVE);
  EXPECT_FALSE(fs::exists(Path("dst/Copy of Demo.kvb")));
  EXPECT_EQ(Child(dst, u"Copy of Demo.kvb"), nullptr);
  EXPECT_NE(Child(src, u"Copy of Demo.kvb"), nullptr);
  EXPECT_EQ(DropNodes(FolderBridge(src), {Child(src, u"Demo.kvb")}, ID_DROP_MOVE), DROPEFFECT_NONE);

  // Presets dragged out of a bank file: one bank file each (never a folder), a taken name gets
  // "Copy of"; each holds its preset and the samples it uses.
  demo = Child(src, u"Demo.kvb");
  ASSERT_TRUE(demo->EnsurePopulated());
  TesselNode* presets = demo->GetChild(0);
  ASSERT_TRUE(presets->EnsurePopulated());
  EXPECT_EQ(DropNodes(target, {presets->GetChild(0), presets->GetChild(2)}, -1), DROPEFFECT_COPY);
  EXPECT_EQ(DropNodes(target, {presets->GetChild(0)}, -1), DROPEFFECT_COPY);
  for (const char* name : {"Sine Pad.kvb", "Pluck.kvb", "Copy of Sine Pad.kvb"}) {
    ASSERT_TRUE(fs::is_regular_file(Path(std::string("dst/") + name))) << name;
    CTesselData* one = nullptr;
    ASSERT_EQ(TsLoadBankFile(Path(std::string("dst/") + name), kTesselLoadMemory, &one), kTesselOk) << name;
    EXPECT_EQ(one->presets->CountUsed(), 1) << name;
    EXPECT_GE(one->samples->CountUsed(), 1) << name;
    delete one;
  }
  EXPECT_TRUE(progress_.texts.size() >= 2 && progress_.texts[0] == u"Extracting Sine Pad...");
  EXPECT_FALSE(progress_.held);  // held over the drop, let go at its end

  // A preset whose bank file is gone writes nothing: no effect.
  fs::remove(Path("src/Demo.kvb"));
  EXPECT_EQ(DropNodes(target, {presets->GetChild(1)}, -1), DROPEFFECT_NONE);
  EXPECT_FALSE(fs::exists(Path("dst/Saw Lead.kvb")));

  // Files from a file manager: copied through the view's path for other programs.
  WriteFile("outside/loop.wav", "RIFF");
  EXPECT_EQ(DropFiles(target, {Wide(Path("outside/loop.wav")), Wide(Path("outside/none.wav"))}), DROPEFFECT_COPY);
  EXPECT_TRUE(fs::exists(Path("dst/loop.wav")));
  RvxMessagePresenter previous = SetRvxMessagePresenter([](const RvxMessage&) { return kButtonOk; });
  EXPECT_EQ(DropFiles(target, {Wide(Path("outside/none.wav"))}), DROPEFFECT_NONE);
  SetRvxMessagePresenter(previous);
}

TEST_F(SystemBridgesTest, DiscBanksAndObjectsBecomeFilesAndACancelledCopyLeavesNone) {
  WriteDemoBank("src/demo.k8b", kTesselFormatLegacy);
  const std::vector<uint8_t> legacy = ReadBytes(Path("src/demo.k8b"));
  UlvFolder banks{"BANKS"};
  banks.files.push_back(UlvFile{"DEMO", "K8B0", legacy});
  banks.files.push_back(UlvFile{"BIG", "K8B0", std::vector<uint8_t>(600 * 1024, 3)});
  fs::create_directories(Path("discs"));
  ASSERT_TRUE(UlvImageBuilder().Write({banks}, Path("discs/disc.iso")));
  TesselSystemFolderNode* discs = Folder("discs");
  TesselNode* disc = Child(discs, u"disc.iso");
  ASSERT_NE(disc, nullptr);
  ASSERT_TRUE(disc->EnsurePopulated());
  TesselNode* folder = disc->GetChild(0);
  ASSERT_TRUE(folder->EnsurePopulated());
  TesselNode* demo = Child(folder, u"DEMO");
  TesselNode* big = Child(folder, u"BIG");
  TesselSystemFolderNode* dst = Folder("dst");
  auto* target = FolderBridge(dst);

  // A bank copied as it lies on the disc, named for its type.
  EXPECT_EQ(DropNodes(target, {demo}, -1), DROPEFFECT_COPY);
  EXPECT_EQ(ReadBytes(Path("dst/DEMO.k8b")), legacy);
  // A large one shows its progress; cancelled part-way, nothing of it stays.
  progress_.cancelAt = 200 * 1024;
  const int ended = progress_.ended;
  EXPECT_EQ(DropNodes(target, {big}, -1), DROPEFFECT_NONE);
  EXPECT_EQ(progress_.begun, 600 * 1024);
  EXPECT_FALSE(fs::exists(Path("dst/BIG.k8b")));
  EXPECT_EQ(progress_.ended, ended + 1);
  progress_.cancelAt = 0;
  EXPECT_EQ(DropNodes(target, {big}, -1), DROPEFFECT_COPY);
  EXPECT_EQ(fs::file_size(Path("dst/BIG.k8b")), 600u * 1024);

  // A preset of a disc bank: a bank file of its own.
  ASSERT_TRUE(demo->EnsurePopulated());
  TesselNode* presets = demo->GetChild(0);
  ASSERT_TRUE(presets->EnsurePopulated());
  EXPECT_EQ(DropNodes(target, {presets->GetChild(2)}, -1), DROPEFFECT_COPY);
  CTesselData* one = nullptr;
  ASSERT_EQ(TsLoadBankFile(Path("dst/Pluck.kvb"), kTesselLoadMemory, &one), kTesselOk);
  EXPECT_EQ(one->presets->CountUsed(), 1);
  delete one;
}

}  // namespace
}  // namespace calder::testing
