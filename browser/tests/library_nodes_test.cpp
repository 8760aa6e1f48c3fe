// The library branch over the real library index (SQLite through ODBC): one query's rows become the
// banks and presets folders, files gone from the disk are left out or pruned.
#include <chrono>
#include <filesystem>
#include <thread>

#include "BrowserFixture.h"
#include "browser/TesselLibraryNodes.h"
#include "browser/TesselNodeTags.h"
#include "browser/TesselSystemNodes.h"
#include "hub/TesselLibIndex.h"
#include "model/TesselPreset.h"

namespace fs = std::filesystem;

namespace calder::testing {
namespace {

class LibraryNodesTest : public BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    index_ = std::make_unique<CTesselWinLibIndex>(Wide(Path("Library.db")));
    ASSERT_EQ(index_->Init(), 0);
  }
  void TearDown() override {
    index_.reset();
    BrowserFixture::TearDown();
  }

  TesselLibraryNode* Library(VTesselLibIndex* index) {
    auto* library = new TesselLibraryNode(&root_, index);
    library->SetPollInterval(1);
    EXPECT_TRUE(library->EnsurePopulated());
    return library;
  }

  std::unique_ptr<CTesselWinLibIndex> index_;
  TestRoot root_;
};

TEST_F(LibraryNodesTest, TheIndexsBanksAndPresetsThatStillExistBecomeSortedFolders) {
  WriteNamedBank("lib/b/Brass.kvb", {u"Pad", u"Strings  "}, u"Ensemble ");
  WriteNamedBank("lib/a/Analog.kvb", {u"Warm Pad", u"Pad"}, u"Synth");
  WriteNamedBank("lib/Gone.kvb", {u"Lost"}, u"Synth");
  IndexFolder(*index_, "lib");
  fs::remove(Path("lib/Gone.kvb"));

  TesselLibraryNode* library = Library(index_.get());
  EXPECT_EQ(library->GetFlags() & ~TesselNode::kPopulated,
            TesselNode::kReadOnly | TesselNode::kHasChildren | TesselNode::kLibrary);
  ASSERT_EQ(library->GetChildCount(), 2);
  auto* banks = dynamic_cast<TesselLibraryBanksFolderNode*>(library->GetChild(0));
  TesselNode* presets = library->GetChild(1);
  ASSERT_NE(banks, nullptr);
  EXPECT_EQ(presets->GetKind(), TesselNode::kKindLibraryPresets);
  EXPECT_EQ(banks->GetTag(), kNodeTagBank);
  EXPECT_EQ(presets->GetTag(), kNodeTagPresets);
  EXPECT_TRUE(banks->GetFlags() & TesselNode::kPopulated);

  // The banks are bank file nodes of the file system; the gone bank and its preset are absent,
  // and no sample row made a node.
  EXPECT_EQ(ChildNames(banks), (std::vector<std::u16string>{u"Analog.kvb", u"Brass.kvb"}));
  EXPECT_EQ(banks->GetChild(0)->GetKind(), TesselNode::kKindKvFile);
  EXPECT_EQ(banks->GetChild(0)->GetTag(), kNodeTagNativeBank);
  EXPECT_EQ(ChildNames(presets), (std::vector<std::u16string>{u"Pad", u"Pad", u"Strings", u"Warm Pad"}));

  // Each preset knows its bank, category and number; the two "Pad" come from different banks.
  std::vector<std::u16string> bankNames;
  for (int i = 0; i < presets->GetChildCount(); ++i) {
    auto* preset = dynamic_cast<TesselLibraryObjectNode*>(presets->GetChild(i));
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->GetKind(), TesselNode::kKindLibraryPreset);
    EXPECT_EQ(preset->GetFlags(), TesselNode::kBankObject);
    ASSERT_NE(preset->GetSourceNode(), nullptr);
    std::u16string path;
    EXPECT_EQ(preset->GetSourceNode()->GetPath(path), preset->GetBankPath());
    bankNames.push_back(preset->GetSourceNode()->GetName());
  }
  EXPECT_EQ(std::set<std::u16string>(bankNames.begin(), bankNames.begin() + 2),
            (std::set<std::u16string>{u"Analog.kvb", u"Brass.kvb"}));
  auto* strings = dynamic_cast<TesselLibraryObjectNode*>(presets->GetChild(2));
  EXPECT_EQ(strings->GetCategory(), u"Ensemble");
  EXPECT_EQ(strings->GetObjectNumber(), 1);
  // Bank paths are compared exactly: another letter case is another bank.
  std::u16string upper = strings->GetBankPath();
  for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  EXPECT_EQ(banks->FindBank(upper), nullptr);

  // A bank deleted from the disk: the banks folder prunes it, then the presets folder its presets.
  fs::remove(Path("lib/b/Brass.kvb"));
  banks->Refresh();
  presets->Refresh();
  EXPECT_EQ(ChildNames(banks), std::vector<std::u16string>{u"Analog.kvb"});
  EXPECT_EQ(ChildNames(presets), (std::vector<std::u16string>{u"Pad", u"Warm Pad"}));
}

TEST_F(LibraryNodesTest, AnEmptyOrMissingIndexGivesTwoEmptyFolders) {
  for (VTesselLibIndex* index : {static_cast<VTesselLibIndex*>(index_.get()), static_cast<VTesselLibIndex*>(nullptr)}) {
    VTesselLibIndex* saved = gTesselLibIndex;
    gTesselLibIndex = nullptr;
    TesselLibraryNode* library = Library(index);
    gTesselLibIndex = saved;
    ASSERT_EQ(library->GetChildCount(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(library->GetChild(i)->GetChildCount(), 0);
      EXPECT_FALSE(library->GetChild(i)->GetFlags() & TesselNode::kPopulated);
    }
    delete library;
  }
}

TEST(LibraryRows, RowTypesGoToTheirFolders) {
  EXPECT_EQ(LibraryFolderTag(LibIndexTag("K9B0")), kNodeTagBank);
  EXPECT_EQ(LibraryFolderTag(LibIndexTag("K8Br")), kNodeTagBank);
  EXPECT_EQ(LibraryFolderTag(LibIndexTag("K9P1")), kNodeTagPresets);
  EXPECT_EQ(LibraryFolderTag(LibIndexTag("KjP0")), kNodeTagPresets);
  EXPECT_EQ(LibraryFolderTag(LibIndexTag("WAVE")), kNodeTagSamples);
  EXPECT_EQ(LibraryFolderTag(kLibTypePreset), kNodeTagPresets);  // already a folder tag
  EXPECT_EQ(LibraryFolderTag(LibIndexTag("K8P1")), HintTag("K8P1"));  // not in the table: unchanged
}

}  // namespace
}  // namespace calder::testing
