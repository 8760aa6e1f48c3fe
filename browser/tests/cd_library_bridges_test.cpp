// The bridges of disc banks (rows, the bank copied out as it lies on the disc, objects written as
// bank files in their bank's format) and of the library (the name and category filters, also after
// the library is filled again), the browser's branches under a document's root, and the drives
// following the mount table.
#include <stdlib.h>

#include <filesystem>
#include <set>

#include "BrowserFixture.h"
#include "browser/ShellItems.h"
#include "browser/TesselBrowserBranches.h"
#include "browser/TesselCdBridges.h"
#include "browser/TesselCdNodes.h"
#include "browser/TesselLibraryBridges.h"
#include "browser/TesselLibraryNodes.h"
#include "browser/TesselNodeTags.h"
#include "browser/TesselSystemNodes.h"
#include "browser/tests/BridgeTestSupport.h"
#include "hub/TesselLibIndex.h"
#include "hub/TesselNexus.h"
#include "model/TesselPCFile.h"
#include "model/TesselPreset.h"
#include "model/TesselProgressClient.h"
#include "testing/UlvImageBuilder.h"

namespace fs = std::filesystem;

namespace calder::testing {
namespace {

// A list control that keeps the texts written into it (no window).
struct RowTexts {
  std::vector<std::u16string> Fill(CTesselUiBridge* bridge, int columns) {
    HWND parent = CreateWindowExW(0, WC_STATICW, u"", WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr, nullptr, nullptr);
    std::vector<std::u16string> texts;
    {
      CListCtrl list;
      EXPECT_TRUE(list.Create(WS_VISIBLE | LVS_REPORT, RECT{0, 0, 400, 200}, CWnd::FromHandle(parent), 1));
      for (int c = 0; c < columns; ++c) list.InsertColumn(c, u"c");
      list.InsertItem(LVIF_TEXT | LVIF_PARAM, 0, bridge->GetNode()->GetName().c_str(), 0, 0, 0,
                      reinterpret_cast<LPARAM>(bridge->GetNode()));
      bridge->FillListRow(&list, 0);
      for (int c = 0; c < columns; ++c) texts.push_back(list.GetItemText(0, c));
    }
    DestroyWindow(parent);
    return texts;
  }
};

class CdBridgesTest : public BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    root_.UiClients().push_back(&keeper_);
    root_.nexus = &hub_;
    hub_.SetProgressClient(&progress_);
    // The demo bank as an older ULV bank, one preset renumbered to 130 (bank 1, program 2).
    std::unique_ptr<CTesselData> bank(MakeDemoBank());
    bank->presets->InsertAt(bank->presets->DetachAt(2), 130);
    fs::create_directories(Path("src"));
    ASSERT_EQ(TsSaveBankFile(*bank, Path("src/demo.k8b"), kTesselFormatLegacy), 0);
    legacy_ = ReadBytes(Path("src/demo.k8b"));
    UlvFolder banks{"BANKS"};
    banks.files.push_back(UlvFile{"DEMO", "K8B0", legacy_});
    banks.files.push_back(UlvFile{"BIG", "K8B0", std::vector<uint8_t>(600 * 1024, 5)});
    banks.files.push_back(UlvFile{"OLDER", "K7B0", legacy_});
    fs::create_directories(Path("discs"));
    ASSERT_TRUE(UlvImageBuilder().Write({banks}, Path("discs/disc.iso")));
    auto* discs = new TesselSystemFolderNode(&root_, Path("discs"));
    ASSERT_TRUE(discs->EnsurePopulated());
    TesselNode* disc = discs->GetChild(0);
    ASSERT_TRUE(disc->EnsurePopulated());
    folder_ = disc->GetChild(0);
    ASSERT_TRUE(folder_->EnsurePopulated());
    ASSERT_EQ(folder_->GetChildCount(), 3);
  }
  void TearDown() override {
    root_.DeleteChildren();
    root_.UiClients().clear();
    BrowserFixture::TearDown();
  }

  BridgeKeeper keeper_;
  TesselNexus hub_;
  RecordingProgress progress_;
  TesselRootNode root_;
  TesselNode* folder_ = nullptr;
  std::vector<uint8_t> legacy_;
};

TEST_F(CdBridgesTest, RowsShowPositionsNumbersAndSizes) {
  RowTexts rows;
  CTesselUiBridge* big = keeper_[folder_->GetChild(1)];
  EXPECT_EQ(rows.Fill(big, 3), (std::vector<std::u16string>{u"BIG", u"1", u"600 KB"}));
  std::u16string status;
  big->GetStatusText(status);
  EXPECT_EQ(status, u"BIG (600 KB)");

  TesselNode* demo = folder_->GetChild(0);
  ASSERT_TRUE(demo->EnsurePopulated());
  TesselNode* presets = demo->GetChild(0);
  TesselNode* samples = demo->GetChild(1);
  EXPECT_EQ(presets->GetName(), u"Presets");
  EXPECT_EQ(samples->GetName(), u"Samples");
  ASSERT_TRUE(presets->EnsurePopulated());
  ASSERT_TRUE(samples->EnsurePopulated());
  TesselNode* moved = nullptr;
  for (int i = 0; i < presets->GetChildCount(); ++i)
    if (presets->GetChild(i)->GetName() == u"Pluck") moved = presets->GetChild(i);
  ASSERT_NE(moved, nullptr);
  const auto preset = rows.Fill(keeper_[moved], 4);
  EXPECT_EQ(preset[1], u"P130");
  EXPECT_EQ(preset[2], u"001:002");
  EXPECT_NE(preset[3].find(u" bytes"), std::u16string::npos);
  const auto sample = rows.Fill(keeper_[samples->GetChild(0)], 3);
  EXPECT_EQ(sample[1].substr(0, 1), u"S");
  EXPECT_NE(sample[2].find(u" KB"), std::u16string::npos);

  // Sorting the folder by bank position, and refusing other rows.
  EXPECT_LT(CompareCdBankPosition(reinterpret_cast<LPARAM>(folder_->GetChild(0)), reinterpret_cast<LPARAM>(folder_->GetChild(2)), 1), 0);
  EXPECT_GT(CompareCdBankPosition(reinterpret_cast<LPARAM>(folder_->GetChild(0)), reinterpret_cast<LPARAM>(folder_->GetChild(2)), 0), 0);
  EXPECT_EQ(CompareCdBankSize(reinterpret_cast<LPARAM>(folder_), reinterpret_cast<LPARAM>(folder_->GetChild(2)), 1), 0);
}

TEST_F(CdBridgesTest, DraggedOutBanksAreTheDiscsBytesAndObjectsKeepTheirBanksFormat) {
  auto* big = dynamic_cast<CTesselK8CdBankUiBridge*>(keeper_[folder_->GetChild(1)]);
  ASSERT_NE(big, nullptr);
  HGLOBAL block = nullptr;
  ASSERT_TRUE(big->RenderFileContents(0, &block));
  EXPECT_EQ(GlobalSize(block), 600u * 1024);
  EXPECT_EQ(progress_.begun, 600 * 1024);  // a large bank shows its progress
  GlobalFree(block);
  progress_.cancelAt = 100 * 1024;
  block = nullptr;
  EXPECT_FALSE(big->RenderFileContents(0, &block));
  EXPECT_EQ(block, nullptr);
  progress_.cancelAt = 0;

  std::u16string path;
  ASSERT_TRUE(keeper_[folder_->GetChild(0)]->ExportToFolder(Wide(Path("")), &path));
  EXPECT_EQ(path, Wide(Path("DEMO.k8b")));
  EXPECT_EQ(ReadBytes(Path("DEMO.k8b")), legacy_);

  // A preset of an older ULV bank leaves as an older ULV bank holding it and its samples.
  TesselNode* demo = folder_->GetChild(0);
  ASSERT_TRUE(demo->EnsurePopulated());
  TesselNode* presets = demo->GetChild(0);
  ASSERT_TRUE(presets->EnsurePopulated());
  ASSERT_TRUE(keeper_[presets->GetChild(0)]->ExportToFolder(Wide(Path("")), &path));
  EXPECT_EQ(path, Wide(Path("Sine Pad.k8b")));
  CTesselTocEntryList toc;
  {
    CTesselFileStream stream(new CTesselPCFile(Path("Sine Pad.k8b")), true, kTesselFileRead);
    CTesselData::ScanToc(stream, toc);
  }
  EXPECT_EQ(toc.CountOfKind(kTesselGroupPresets), 1);
  EXPECT_GE(toc.CountOfKind(kTesselGroupSamples), 1);
  HGLOBAL one = nullptr;
  ASSERT_TRUE(keeper_[presets->GetChild(0)]->RenderFileContents(0, &one));
  EXPECT_EQ(GlobalSize(one), fs::file_size(Path("Sine Pad.k8b")));
  GlobalFree(one);

  // Objects of other bank types cannot leave the disc as files.
  TesselNode* older = folder_->GetChild(2);
  ASSERT_TRUE(older->EnsurePopulated());
  ASSERT_TRUE(older->GetChild(0)->EnsurePopulated());
  ASSERT_GT(older->GetChild(0)->GetChildCount(), 0);
  EXPECT_FALSE(keeper_[older->GetChild(0)->GetChild(0)]->ExportToFolder(Wide(Path("")), &path));
  EXPECT_EQ(CdObjectFormatCode(HintTag("K8B0")), 4);
  EXPECT_EQ(CdObjectFormatCode(HintTag("K9B0")), 1);
  EXPECT_EQ(CdObjectFormatCode(HintTag("K8Br")), 0);
}

class LibraryBridgesTest : public BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    document_.AddView(&view_);
    root_.UiClients().push_back(&keeper_);
    index_ = std::make_unique<CTesselWinLibIndex>(Wide(Path("Library.db")));
    ASSERT_EQ(index_->Init(), 0);
    WriteNamedBank("lib/PadBank.kvb", {u"Warm Pad", u"PADS 1"}, u"Bass");
    WriteNamedBank("lib/Other.kvb", {u"Strings"}, u"BASS");
    WriteNamedBank("lib/pads.kvb", {u"Pad Lead"}, u"Bass Synth");
    IndexFolder(*index_, "lib");
    library_ = new TesselLibraryNode(&root_, index_.get());
    library_->SetPollInterval(1);
    ASSERT_TRUE(library_->EnsurePopulated());
    bridge_ = dynamic_cast<CTesselLibraryUiBridge*>(keeper_[library_]);
    ASSERT_NE(bridge_, nullptr);
    bridge_->RebuildFilterLists();
  }
  void TearDown() override {
    root_.DeleteChildren();
    root_.UiClients().clear();
    document_.RemoveView(&view_);
    index_.reset();
    BrowserFixture::TearDown();
  }
  // The names of a folder's children whose bridges are not hidden.
  std::set<std::u16string> Shown(int folder) {
    std::set<std::u16string> names;
    TesselNode* node = library_->GetChild(folder);
    for (int i = 0; i < node->GetChildCount(); ++i)
      if (!keeper_[node->GetChild(i)]->IsHidden()) names.insert(node->GetChild(i)->GetName());
    return names;
  }

  CDocument document_;
  HintView view_;
  BridgeKeeper keeper_{&document_};
  TesselRootNode root_;
  std::unique_ptr<CTesselWinLibIndex> index_;
  TesselLibraryNode* library_ = nullptr;
  CTesselLibraryUiBridge* bridge_ = nullptr;
};

TEST_F(LibraryBridgesTest, NameAndCategoryFiltersHideRowsAndHoldAfterARebuild) {
  EXPECT_EQ(bridge_->BankCount(), 3u);
  EXPECT_EQ(bridge_->ObjectCount(), 4u);
  EXPECT_FALSE(bridge_->IsShownInTree());
  EXPECT_EQ(library_->GetChild(0)->GetName(), u"Banks");
  using Names = std::set<std::u16string>;

  view_.hints.clear();
  bridge_->SetNameFilter(u"pad");
  EXPECT_EQ(Shown(1), (Names{u"Warm Pad", u"PADS 1", u"Pad Lead"}));
  EXPECT_EQ(Shown(0), (Names{u"PadBank.kvb", u"pads.kvb"}));
  // The folders are listed anew, once each.
  EXPECT_EQ(std::count(view_.hints.begin(), view_.hints.end(), std::make_pair(int{kHintListAnew}, library_->GetChild(0))), 1);
  EXPECT_EQ(std::count(view_.hints.begin(), view_.hints.end(), std::make_pair(int{kHintListAnew}, library_->GetChild(1))), 1);

  // A category equals without regard to case: "Bass Synth" is another category.
  bridge_->SetCategoryFilter(u"bass");
  EXPECT_EQ(Shown(1), (Names{u"Warm Pad", u"PADS 1"}));
  bridge_->SetNameFilter(u"");
  EXPECT_EQ(Shown(1), (Names{u"Warm Pad", u"PADS 1", u"Strings"}));
  EXPECT_EQ(Shown(0).size(), 3u);

  // The same filter in other letters is no change: nothing is applied again.
  keeper_[library_->GetChild(1)->GetChild(0)]->SetHidden(true);
  bridge_->SetCategoryFilter(u"BASS");
  EXPECT_TRUE(keeper_[library_->GetChild(1)->GetChild(0)]->IsHidden());
  bridge_->SetCategoryFilter(u"<ANY>");  // "<Any>" in any case turns the category filter off
  EXPECT_EQ(Shown(1).size(), 4u);
  bridge_->SetCategoryFilter(u"bass");
  bridge_->SetCategoryFilter(u"");  // and so does an empty one
  EXPECT_EQ(Shown(1).size(), 4u);

  // The library filled again: the new rows start shown, the rebuild applies the filter at once.
  bridge_->SetNameFilter(u"strings");
  library_->DeleteChildren();
  EXPECT_EQ(bridge_->ObjectCount(), 0u);  // the old bridges left the lists with their nodes
  ASSERT_TRUE(library_->EnsurePopulated());
  bridge_->RebuildFilterLists();
  EXPECT_EQ(Shown(1), Names{u"Strings"});
  EXPECT_TRUE(Shown(0).empty());

  // Sorting: bank paths with letter case, categories without.
  TesselNode* presets = library_->GetChild(1);
  auto item = [&](int i) { return reinterpret_cast<LPARAM>(presets->GetChild(i)); };
  EXPECT_EQ(CompareLibraryCategory(item(0), item(0), 1), 0);
  EXPECT_NE(CompareLibraryPath(item(0), item(3), 1), 0);
  EXPECT_EQ(CompareLibraryPath(item(0), reinterpret_cast<LPARAM>(presets), 1), 0);
}

TEST_F(BrowserFixture, TheRootGetsTheBrowserBranchesAndTheComputerFollowsTheMountTable) {
  const char* home = getenv("HOME");
  const std::string savedHome = home ? home : "";
  setenv("HOME", Path("").c_str(), 1);
  WriteFile("mounts", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
  calder::shell::SetMountTableForTesting(Path("mounts"));
  InstallBrowserBranches();
  {
    CTesselDoc document;
    document.rootNode.EnsurePopulated();
    std::vector<int> kinds;
    for (int i = 0; i < document.rootNode.GetChildCount(); ++i) kinds.push_back(document.rootNode.GetChild(i)->GetKind());
    EXPECT_EQ(kinds, (std::vector<int>{TesselNode::kKindInstrument, TesselNode::kKindDesktop, TesselNode::kKindLibrary}));
    TesselNode* computer = document.GetDesktopNode()->GetChild(0);
    ASSERT_TRUE(computer->EnsurePopulated());
    EXPECT_EQ(computer->GetChildCount(), 1);
    {
      // In the home folder's list the computer reads as a folder: no size, no file type.
      CTesselUiBridgeMap map;
      CTesselUiBridge* bridge = CreateUiBridgeForNode(&map, computer, nullptr);
      ASSERT_NE(bridge, nullptr);
      EXPECT_EQ(RowTexts{}.Fill(bridge, 4), (std::vector<std::u16string>{u"Computer", u"", u"Folder", u""}));
    }
    // A file system mounted: the mount watcher's notice has the computer list it.
    fs::create_directories(Path("media/Samples"));
    WriteFile("mounts", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:17 / " + Path("media/Samples") + " rw - vfat /dev/sdb1 rw\n");
    document.RefreshDrives();
    ASSERT_EQ(computer->GetChildCount(), 2);
    EXPECT_EQ(computer->GetChild(1)->GetName(), u"Samples");
    document.RefreshDriveNode(1);
    document.RefreshDriveNode(7);  // no such drive: nothing
  }
  TesselRootNode::SetBranchMaker(nullptr);
  calder::shell::SetMountTableForTesting("");
  setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace calder::testing
