// Banks and objects on a ULV disc image through the instrument bridge: a whole bank loaded or
// merged, chosen presets merged as one undo step, a preset previewed on the current channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser/TesselCdNodes.h"
#include "browser/TesselSystemNodes.h"
#include "browser/tests/BridgeFixture.h"
#include "testing/UlvImageBuilder.h"

namespace calder::testing {
namespace {

namespace fs = std::filesystem;

class InstrumentCdTest : public BridgeFixture {
 protected:
  // A disc image holding the demo bank in the older format as F1/BANK1; its bank node.
  TesselK8CdBankNode* DiscBank() {
    const std::string legacyPath = folder_ + "/demo.k8b";
    EXPECT_EQ(TsSaveBankFile(*std::unique_ptr<CTesselData>(MakeDemoBank()), legacyPath, kTesselFormatLegacy), 0);
    std::ifstream in(legacyPath, std::ios::binary);
    const std::vector<uint8_t> legacy((std::istreambuf_iterator<char>(in)), {});
    UlvFolder f1{"F1"};
    f1.files.push_back(UlvFile{"BANK1", "K8B0", legacy});
    fs::create_directories(folder_ + "/discs");
    EXPECT_TRUE(UlvImageBuilder().Write({f1}, folder_ + "/discs/Disc.iso"));
    auto* discs = new TesselSystemFolderNode(&root_, folder_ + "/discs");
    discs->EnsurePopulated();
    TesselNode* drive = discs->GetChild(0);
    drive->EnsurePopulated();
    TesselNode* f1Node = drive->GetChild(0);
    f1Node->EnsurePopulated();
    auto* bank = dynamic_cast<TesselK8CdBankNode*>(f1Node->GetChild(0));
    if (bank) bank->EnsurePopulated();
    return bank;
  }
  // The bank's preset nodes, by number.
  TesselK8CdBankObjectNode* CdPreset(TesselK8CdBankNode* bank, int number) {
    for (int f = 0; f < bank->GetChildCount(); ++f) {
      TesselNode* folder = bank->GetChild(f);
      if (folder->GetKind() != TesselNode::kKindCdBankPresets) continue;
      folder->EnsurePopulated();
      for (int i = 0; i < folder->GetChildCount(); ++i) {
        auto* object = dynamic_cast<TesselK8CdBankObjectNode*>(folder->GetChild(i));
        if (object && object->GetObjectNumber() == number) return object;
      }
    }
    return nullptr;
  }

  PlainNode root_{nullptr, u"root", TesselNode::kKindRoot};
};

TEST_F(InstrumentCdTest, LoadMergeAndPreviewFromADisc) {
  TesselNexus& hub = OpenFrame(false);
  TesselK8CdBankNode* bank = DiscBank();
  ASSERT_NE(bank, nullptr);
  ScriptedMessages box;
  // The whole bank, loaded: not undoable, not modified, not a recent file.
  ASSERT_TRUE(Bridge().LoadBankNode(bank, false));
  EXPECT_EQ(Bank().presets->CountUsed(), demoPresets_);
  EXPECT_EQ(hub.HistoryCount(), 0);
  EXPECT_FALSE(hub.IsModified());
  EXPECT_TRUE(recentFiles.empty());
  EXPECT_EQ(Presets()->GetChildCount(), demoPresets_);
  // Two of its presets merged: one undo step.
  CRootUiBridge one(CdPreset(bank, 1), nullptr, &frame_->map);
  CRootUiBridge three(CdPreset(bank, 3), nullptr, &frame_->map);
  ASSERT_TRUE(Bridge().MergeCdObjects({&one, &three}));
  EXPECT_EQ(Bank().presets->CountUsed(), demoPresets_ + 2);
  EXPECT_EQ(hub.HistoryCount(), 1);
  // Merge of the selection routes CD objects to the CD merge.
  frame_->selection = {&one};
  Run(CTesselInstrumentUiBridge::kMergeSelected);
  EXPECT_EQ(Bank().presets->CountUsed(), demoPresets_ + 3);
  // A preset of the disc on the current channel, and back.
  const int part = hub.EditingPart();
  const int before = hub.GetPartProgram(part);
  frame_->selection = {&three};
  Run(CTesselInstrumentUiBridge::kAuditionOnChannel);
  EXPECT_NE(hub.GetPartProgram(part), before);
  Run(CTesselInstrumentUiBridge::kAuditionOnChannel);
  EXPECT_EQ(hub.GetPartProgram(part), before);
  EXPECT_TRUE(box.texts.empty());
}

}  // namespace
}  // namespace calder::testing
