// The banks of a ULV disc image in the tree: the image as a drive in its folder, the volume's
// folders and banks, and each bank's presets and samples read from its table of contents.
#include <filesystem>

#include "BrowserFixture.h"
#include "browser/TesselCdNodes.h"
#include "browser/TesselNodeTags.h"
#include "browser/TesselSystemNodes.h"
#include "hub/TsSamplerCdVolume.h"
#include "model/TesselCdFile.h"
#include "testing/UlvImageBuilder.h"

namespace fs = std::filesystem;

namespace calder::testing {
namespace {

// Writes a small ULV disc image to the test folder and walks it as nodes, from the image file down
// to single presets and samples. Each level reads its children only when EnsurePopulated is
// called, so the tests populate a node before looking below it. SetUp makes the image, `Disc()`
// turns it into a drive node under `root_`, and the bytes kept in `legacy_` serve as the reference
// for what is read back. One test follows readable banks to the end, the other covers a bank
// without usable contents and an image that disappears.
class CdNodesTest : public BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    WriteDemoBank("src/demo.k8b", kTesselFormatLegacy);
    legacy_ = ReadBytes(Path("src/demo.k8b"));
    UlvFolder f1{"F1"};
    f1.files.push_back(UlvFile{"BANK1", "K8B0", legacy_});
    // A sound file between two banks, so that leaving it out and keeping the banks' order can both
    // be checked.
    f1.files.push_back(UlvFile{"SND", "WAVE", std::vector<uint8_t>(100, 1)});
    f1.files.push_back(UlvFile{"BANK2", "K8B0", legacy_});
    UlvFolder f2{"F2"};
    // 64 filler bytes under a bank type: the node is recognized as a bank, but there is no table
    // of contents to read.
    f2.files.push_back(UlvFile{"OLD", "K7B0", std::vector<uint8_t>(64, 7)});
    fs::create_directories(Path("discs"));
    ASSERT_TRUE(UlvImageBuilder().Write({f1, f2}, Path("discs/Library Disc.iso")));
    WriteFile("discs/other.iso", std::string(4096, 'x'));  // an image of something else
  }

  // The drive node of the disc image in the folder "discs".
  TesselSystemDriveNode* Disc() {
    // The folder node is created under `root_`, and populating it is what examines the files
    // inside. Only the ULV image may appear; other.iso is passed over.
    auto* discs = new TesselSystemFolderNode(&root_, Path("discs"));
    EXPECT_TRUE(discs->EnsurePopulated());
    EXPECT_EQ(ChildNames(discs), std::vector<std::u16string>{u"Library Disc.iso"});
    // Null when the folder is empty or the child is no drive node, so callers check the result
    // before using it.
    return discs->GetChildCount() ? dynamic_cast<TesselSystemDriveNode*>(discs->GetChild(0)) : nullptr;
  }

  std::vector<uint8_t> legacy_;
  TestRoot root_;
};

TEST_F(CdNodesTest, ADiscImageShowsItsFoldersBanksPresetsAndSamples) {
  TesselSystemDriveNode* disc = Disc();
  ASSERT_NE(disc, nullptr);
  EXPECT_TRUE(disc->HoldsUlvVolume());
  EXPECT_TRUE(disc->IsDiscImage());
  // Masks out these four flags and compares just them; other flags may be set or not.
  EXPECT_EQ(disc->GetFlags() & (TesselNode::kReadOnly | TesselNode::kRemovable | TesselNode::kHasChildren | TesselNode::kFile),
            TesselNode::kReadOnly | TesselNode::kRemovable | TesselNode::kHasChildren | TesselNode::kFile);
  ASSERT_TRUE(disc->EnsurePopulated());
  EXPECT_EQ(ChildNames(disc), (std::vector<std::u16string>{u"F1", u"F2"}));

  TesselNode* f1 = disc->GetChild(0);
  EXPECT_EQ(f1->GetKind(), TesselNode::kKindCdFolder);
  ASSERT_TRUE(f1->EnsurePopulated());
  // Only the banks, in the volume's order (no sorting).
  EXPECT_EQ(ChildNames(f1), (std::vector<std::u16string>{u"BANK1", u"BANK2"}));
  auto* bank = dynamic_cast<TesselK8CdBankNode*>(f1->GetChild(0));
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(bank->GetTag(), kNodeTagLegacyBank);
  EXPECT_GE(bank->GetSize(), legacy_.size());  // whole clusters as the volume reports them
  std::u16string path;
  // The path inside the disc follows the image's own path after ":/", giving "Library
  // Disc.iso:/F1/BANK1" at its end.
  EXPECT_EQ(bank->GetPath(path), Wide(Path("discs/Library Disc.iso") + ":/F1/BANK1"));

  ASSERT_TRUE(bank->EnsurePopulated());
  ASSERT_EQ(bank->GetChildCount(), 2);
  TesselNode* presets = bank->GetChild(0);
  TesselNode* samples = bank->GetChild(1);
  EXPECT_EQ(presets->GetKind(), TesselNode::kKindCdBankPresets);
  EXPECT_EQ(samples->GetKind(), TesselNode::kKindCdBankSamples);
  ASSERT_TRUE(presets->EnsurePopulated());
  ASSERT_TRUE(samples->EnsurePopulated());
  // The counts are compared with the bank's own table instead of fixed numbers, so they hold if
  // the demo bank grows.
  EXPECT_EQ(presets->GetChildCount(), bank->GetToc().CountOfKind(kTesselGroupPresets));
  EXPECT_EQ(samples->GetChildCount(), bank->GetToc().CountOfKind(kTesselGroupSamples));
  ASSERT_GE(presets->GetChildCount(), 3);
  EXPECT_EQ(presets->GetChild(0)->GetName(), u"Sine Pad");  // the table's order, trailing blanks gone
  EXPECT_EQ(presets->GetChild(2)->GetName(), u"Pluck");
  auto* pluck = dynamic_cast<TesselK8CdBankObjectNode*>(presets->GetChild(2));
  ASSERT_NE(pluck, nullptr);
  EXPECT_EQ(pluck->GetKind(), TesselNode::kKindCdBankPreset);
  EXPECT_EQ(pluck->GetObjectNumber(), 2);
  // The source is the bank, two levels up, not the Presets folder that is the direct parent.
  EXPECT_EQ(pluck->GetSourceNode(), bank);
  EXPECT_GT(pluck->GetObjectSize(), 0);
  EXPECT_EQ(samples->GetChild(0)->GetKind(), TesselNode::kKindCdBankSample);

  // Every CD-ROM node refuses drops and says where it lies.
  for (TesselNode* node : {f1, static_cast<TesselNode*>(bank), presets, samples, presets->GetChild(0), samples->GetChild(0)})
    EXPECT_EQ(node->GetFlags() & (TesselNode::kReadOnly | TesselNode::kOnCdRom), TesselNode::kReadOnly | TesselNode::kOnCdRom)
        << Narrow(node->GetName());

  // Where the bank lies, for the hub's CD load, and its file on the volume.
  std::shared_ptr<BlockDevice> device;
  std::vector<std::u16string> folder;
  std::u16string name;
  // The folder comes back as a list of path parts; BANK1 lies one level deep, so there is a single
  // part.
  ASSERT_TRUE(GetCdBankLocation(bank, &device, &folder, &name));
  EXPECT_NE(device, nullptr);
  EXPECT_EQ(folder, std::vector<std::u16string>{u"F1"});
  EXPECT_EQ(name, u"BANK1");
  std::shared_ptr<SamplerCdVolume> volume;
  CTesselTsFSFile* file = OpenCdNodeFile(bank, &volume);
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> head(16);
  // The file is handed over unopened and has to be opened before the first read.
  ASSERT_TRUE(file->Open(kTesselFileRead));
  EXPECT_EQ(file->Read(head.data(), 16), 16);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), legacy_.begin()));
  // The caller owns both results. The file goes first, as it reads from the volume, and then the
  // reference to the volume is given back.
  delete file;
  volume->Release();
}

TEST_F(CdNodesTest, AnUnreadableBankHasEmptyFoldersAndAGoneImageLeavesTheTree) {
  TesselSystemDriveNode* disc = Disc();
  ASSERT_NE(disc, nullptr);
  ASSERT_TRUE(disc->EnsurePopulated());
  TesselNode* f2 = disc->GetChild(1);
  ASSERT_TRUE(f2->EnsurePopulated());
  ASSERT_EQ(ChildNames(f2), std::vector<std::u16string>{u"OLD"});
  TesselNode* old = f2->GetChild(0);
  // The tag follows from the file's type on the disc, K7B0, even though the contents are unusable.
  EXPECT_EQ(old->GetTag(), kNodeTagK7Bank);
  ASSERT_TRUE(old->EnsurePopulated());
  ASSERT_EQ(old->GetChildCount(), 2);
  // Populating succeeds with nothing to show: an unreadable table means empty folders, not a
  // failure.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(old->GetChild(i)->EnsurePopulated());
    EXPECT_EQ(old->GetChild(i)->GetChildCount(), 0);
  }

  // The parent is fetched beforehand because the refresh removes the drive node, after which
  // `disc` and everything below it must not be touched.
  TesselNode* discs = disc->GetParent();
  fs::remove(Path("discs/Library Disc.iso"));
  discs->Refresh();
  EXPECT_EQ(discs->GetChildCount(), 0);
}

}  // namespace
}  // namespace calder::testing
