// Load and merge commands, and how their problems are reported.
#include <gtest/gtest.h>

#include "controls/RvxMsgBox.h"
#include "hub/K8Command.h"
#include "hub/K8LoadMergeCommand.h"
#include "hub/tests/HubFixture.h"
#include "hub/TesselNexus.h"
#include "model/TesselCdFile.h"
#include "hub/TsSamplerCdVolume.h"
#include "hub/TsScsiTransports.h"
#include "platform/window/Resources.h"
#include "testing/UlvImageBuilder.h"

#include <fstream>
#include <iterator>

namespace calder::testing {
namespace {

// While it lives, message boxes are not shown: each text is recorded and answered with the box's
// cancel button. The presenter holds a pointer to this object, so it has to stay where it was
// built, and the destructor puts the former presenter back.
struct ScriptedBox {
  ScriptedBox() {
    previous = SetRvxMessagePresenter([this](const RvxMessage& message) {
      texts.push_back(message.text);
      return message.CancelId();
    });
  }
  ~ScriptedBox() { SetRvxMessagePresenter(previous); }
  RvxMessagePresenter previous;
  std::vector<std::u16string> texts;
};

using LoadMergeTest = HubFixture;

TEST_F(LoadMergeTest, ALoadRunsOnceAMergeIsAnUndoStep) {
  TesselNexus& hub = StartHub();
  // The first flag chooses between load and merge, the second selects the added preset. A load
  // replaces the bank and leaves nothing to undo: the history stays empty, the bank counts as
  // unmodified, and the hub takes the file's path as its name.
  ASSERT_TRUE(hub.Submit(new K8LoadFileObjectsCommand(&hub, false, false, Wide(demoPath_)), true));
  EXPECT_EQ(hub.HistoryCount(), 0);
  EXPECT_FALSE(hub.IsModified());
  EXPECT_EQ(hub.GetName(), Wide(demoPath_));

  // A one-preset bank merged with select-added-preset: the part plays it; undo takes it away.
  {
    std::unique_ptr<CTesselData> one(new CTesselData());
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    // Detaching moves the preset and the sample out of the demo bank, so that each has a single
    // owner when both banks are destroyed.
    one->presets->SetAt(0, demo->presets->DetachAt(2));
    one->samples->SetAt(3, demo->samples->DetachAt(3));
    ASSERT_EQ(TsSaveBankFile(*one, folder_ + "/One.kvb", kTesselFormatNative), 0);
  }
  const int part = hub.EditingPart();
  const int before = hub.GetPartProgram(part);
  const int presets = Bank().presets->CountUsed();
  const int samples = Bank().samples->CountUsed();
  // The pointer is still used after Submit; the history keeps a successful merge for undo and
  // redo.
  auto* merge = new K8LoadFileObjectsCommand(&hub, true, true, Wide(folder_ + "/One.kvb"));
  ASSERT_TRUE(hub.Submit(merge, true));
  ASSERT_EQ(merge->AddedPresets().size(), 1u);
  ASSERT_EQ(merge->AddedSamples().size(), 1u);
  // The merge picks the slot itself, so the test asks the command which one it took instead of
  // assuming the slot number of the file.
  const int added = *merge->AddedPresets().begin();
  EXPECT_EQ(Bank().presets->At(added)->GetName(), u"Pluck");
  EXPECT_EQ(hub.GetPartProgram(part), added);
  EXPECT_TRUE(hub.IsModified());
  EXPECT_EQ(hub.HistoryCount(), 1);
  std::u16string name;
  hub.UndoCommand()->GetName(name);
  EXPECT_EQ(name, u"Merge");
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(Bank().presets->CountUsed(), presets);
  EXPECT_EQ(Bank().samples->CountUsed(), samples);
  EXPECT_EQ(Bank().parkedSamples->CountUsed(), 1) << "the added sample waits among the deleted";
  EXPECT_EQ(hub.GetPartProgram(part), before);
  ASSERT_TRUE(hub.Redo());
  EXPECT_EQ(Bank().presets->CountUsed(), presets + 1);
}

TEST_F(LoadMergeTest, ProblemsAreReportedWithThePathShownAsWritten) {
  // The program's own module is the default one (a program sets its skins' module so): the hub's
  // texts are still the hub's.
  const HINSTANCE programDefault = GetDefaultResourceModule();
  SetDefaultResourceModule(RegisterResourceModule(nullptr, 0));
  // Puts the default module back even when an ASSERT leaves the test early, so later tests are not
  // affected.
  struct Restore {
    HINSTANCE module;
    ~Restore() { SetDefaultResourceModule(module); }
  } restore{programDefault};
  TesselNexus& hub = StartHub();
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  ScriptedBox box;
  // Backslashes, braces and letters outside ASCII all need escaping in RTF, so this path tests
  // each kind at once.
  const std::u16string path = u"C:\\Banks\\{odd} Gr\u00FC\u00DFe.kvb";
  K8LoadFileObjectsCommand merge(&hub, true, false, path);
  // The result says whether the command may go on. Code 4 shows the opening error and stops it, 7
  // warns about missing sample link files and lets it continue, and 0 passes without a box, which
  // leaves two texts.
  EXPECT_FALSE(merge.ReportLoadProblem(path, 4));
  EXPECT_TRUE(merge.ReportLoadProblem(path, 7));
  EXPECT_TRUE(merge.ReportLoadProblem(path, 0));
  ASSERT_EQ(box.texts.size(), 2u);
  RvxMessage shown;
  shown.text = box.texts[0];
  EXPECT_NE(shown.PlainText().find(u"An error occurred while opening " + path + u"."), std::u16string::npos)
      << platform::WideToUtf8(shown.PlainText());
  // The raw text is RTF: backslashes are doubled, braces get a backslash, and the two letters
  // become their decimal code units, 252 for U+00FC and 223 for U+00DF. The question mark after
  // each is what a reader without Unicode shows. PlainText has to undo all of this.
  EXPECT_NE(box.texts[0].find(u"C:\\\\Banks\\\\\\{odd\\} Gr\\u252?\\u223?e.kvb"), std::u16string::npos);
  shown.text = box.texts[1];
  // rfind limited to position 0 tests whether the text starts with these words.
  EXPECT_EQ(shown.PlainText().rfind(u"One or more sample link files could not be found.", 0), 0u);

  // Out of memory or cancelled before a load (not a merge) leaves an empty instrument.
  K8LoadFileObjectsCommand load(&hub, false, false, path);
  EXPECT_FALSE(load.ReportLoadProblem(path, 9));
  EXPECT_EQ(box.texts.size(), 2u) << "a cancel shows nothing";
  EXPECT_TRUE(hub.IsEmpty());
  // Code 9 has just emptied the instrument, so the bank is loaded again; otherwise the check after
  // code 8 would hold without that call doing anything.
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  EXPECT_FALSE(load.ReportLoadProblem(path, 8));
  EXPECT_TRUE(hub.IsEmpty());
  shown.text = box.texts.back();
  EXPECT_NE(shown.PlainText().find(u"There is not enough available memory to open\n'" + path + u"'."),
            std::u16string::npos);

  // A missing file through the command: reported, failed, nothing recorded, the bank kept.
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  EXPECT_FALSE(hub.Submit(new K8LoadFileObjectsCommand(&hub, true, false, Wide(folder_ + "/gone.kvb")), true));
  EXPECT_EQ(hub.HistoryCount(), 0);
  EXPECT_EQ(Bank().presets->CountUsed(), demoPresets_);
}

TEST_F(LoadMergeTest, ACdBankLoadsUnderANameAFileCanHold) {
  // Slash and colon cannot stand in a file name on every platform, so both become hyphens. The
  // same rule turns the disc file "DEMO:ONE" into the hub's name "DEMO-ONE" below.
  EXPECT_EQ(K8LoadCdObjectsCommand::LoadPathFor(u"a/b:c"), u"a-b-c");
  for (auto set : {&TsSetDeviceTimerManager, &TsSetVolumeTimerManager}) {
    CTsUtilTimerManager* manager = CTsUtilTimerManager::Create();
    ASSERT_EQ(manager->Init(), 0);
    set(manager);
  }
  // The demo bank as a file of a ULV disc in an emulated drive.
  std::ifstream in(demoPath_, std::ios::binary);
  std::vector<uint8_t> bank((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  UlvFolder folder{"BANKS"};
  folder.files.push_back(UlvFile{"DEMO:ONE", "K9B0", bank});
  auto target = std::make_shared<MemoryScsiTarget>(UlvImageBuilder().Build({folder}));
  target->blockLength = 2048;
  auto drive = std::make_shared<PassThroughDevice>(1, 2, 0, 5, 0, 3, "/dev/sr9",
                                                   std::make_unique<EmulatedScsiPort>(target));
  ASSERT_EQ(drive->Initialize(), 0);
  {
    TesselNexus& hub = StartHub();
    ASSERT_TRUE(hub.Submit(new K8LoadCdObjectsCommand(&hub, false, false, drive, {u"BANKS"}, u"DEMO:ONE"), true));
    EXPECT_EQ(Bank().presets->CountUsed(), demoPresets_);
    EXPECT_EQ(hub.GetName(), u"DEMO-ONE");
    // A name the disc does not hold and a missing drive both make the command fail.
    EXPECT_FALSE(hub.Submit(new K8LoadCdObjectsCommand(&hub, false, false, drive, {u"BANKS"}, u"NONE"), true));
    EXPECT_FALSE(hub.Submit(new K8LoadCdObjectsCommand(&hub, false, false, nullptr, {}, u"DEMO"), true));
    // The hub goes before the drive it loaded from. The reference named hub is dead from here on,
    // and the next block starts a new one.
    hub_.reset();
  }
  drive.reset();

  // A preset previewed from a bank on a ULV disc image, as the library browses a CD.
  std::unique_ptr<CTesselData> demo(MakeDemoBank());
  const std::string legacy = folder_ + "/demo.k8b";
  ASSERT_EQ(TsSaveBankFile(*demo, legacy, kTesselFormatLegacy), 0);
  std::ifstream legacyIn(legacy, std::ios::binary);
  UlvFolder banks{"BANKS"};
  banks.files.push_back(UlvFile{"DEMO.K8B", "K8B0", std::vector<uint8_t>((std::istreambuf_iterator<char>(legacyIn)),
                                                                        std::istreambuf_iterator<char>())});
  const std::string image = folder_ + "/disc.iso";
  ASSERT_TRUE(UlvImageBuilder().Write({banks}, image));
  {
    TesselNexus& hub = StartHub();
    // The path joins the image file, a colon and the path inside the image. Preset 2 of the demo
    // bank is "Pluck", which the check below expects.
    hub.PreviewPresetFromPath(Wide(image + ":/BANKS/DEMO.K8B"), 2);
    ASSERT_GE(hub.GetDataManager()->GetPreviewPresetIndex(), 0);
    EXPECT_EQ(Bank().presets->At(hub.GetDataManager()->GetPreviewPresetIndex())->GetName(), u"Pluck");
    EXPECT_EQ(hub.GetPartProgram(hub.EditingPart()), hub.GetDataManager()->GetPreviewPresetIndex());
    hub.EndPreview(false);
    EXPECT_EQ(hub.GetDataManager()->GetPreviewPresetIndex(), -1);
    hub.PreviewPresetFromPath(Wide(image + ":/BANKS/NONE.K8B"), 2);  // no such file: no preview
    EXPECT_EQ(hub.GetDataManager()->GetPreviewPresetIndex(), -1);

    // The same through the disc's file object, as a mounted CD's bank is read; a sample preview
    // ends a running preset preview (the part plays its own program again) and auditions the sample.
    TsCdImageLocation location;
    ASSERT_TRUE(TsIsCdImagePath(image + ":/BANKS/DEMO.K8B", &location));
    // Returns 1 when the opened file is not of the disc's file type, and 0 once the preview was
    // asked for. The pointer is passed by reference: setting it to null tells TsWithCdImageFile
    // that the file now has another owner, so it must happen before returning.
    const auto preview = [&](bool sample, int number) {
      return TsWithCdImageFile(location, [&](CTesselFile*& file) {
        auto* cdFile = dynamic_cast<CTesselTsFSFile*>(file);
        if (!cdFile) return 1;
        file = nullptr;  // the preview takes it
        if (sample)
          hub.PreviewSampleFromTsFSFile(cdFile, u"BANKS/DEMO.K8B", number);
        else
          hub.PreviewPresetFromTsFSFile(cdFile, u"BANKS/DEMO.K8B", number);
        return 0;
      });
    };
    const int part = hub.EditingPart();
    // Read before any preview, because a preview replaces the part's program for a while; the
    // sample preview further down has to bring this value back.
    const int before = hub.GetPartProgram(part);
    ASSERT_EQ(preview(false, 2), 0);
    const int previewed = hub.GetDataManager()->GetPreviewPresetIndex();
    ASSERT_GE(previewed, 0);
    EXPECT_EQ(Bank().presets->At(previewed)->GetName(), u"Pluck");
    EXPECT_EQ(hub.GetPartProgram(part), previewed);
    ASSERT_EQ(preview(true, 1), 0);
    EXPECT_EQ(hub.GetPartProgram(part), before);
    EXPECT_EQ(hub.GetDataManager()->GetPreviewPresetIndex(), -1);
    EXPECT_GE(hub.GetDataManager()->GetPreviewSampleIndex(), 0);
    EXPECT_TRUE(hub.GetAuditionAgent().IsAuditioning());
    // Stopping the audition also ends the preview, so no separate EndPreview is needed here.
    hub.GetAuditionAgent().Stop();
    EXPECT_EQ(hub.GetDataManager()->GetPreview(), nullptr);
    // The call still gives 0, since the callback reports only that the preview was asked for;
    // whether anything plays shows in the audition agent.
    ASSERT_EQ(preview(true, 99), 0);  // no such sample: nothing plays
    EXPECT_FALSE(hub.GetAuditionAgent().IsAuditioning());
    hub_.reset();
  }
  // Disc access is shut down last, after both hubs and the drive are gone.
  TsShutdownCdAccess();
}

}  // namespace
}  // namespace calder::testing
