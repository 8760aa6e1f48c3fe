// Saving over another bank (every step can fail and nothing is lost), saving to the bank's own
// file under another spelling, previews, and the MIDI input sink.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <vector>

#include "engine/TesselMidi.h"
#include "hub/K8Command.h"
#include "hub/tests/HubFixture.h"
#include "model/TesselPCFile.h"

namespace calder::testing {
namespace {

namespace fs = std::filesystem;

// Maps the relative path of each regular file under the folder to its full bytes. Comparing two of
// these maps shows changed contents as well as files added or lost; an empty folder left behind
// does not show.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), folder).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// One step of the file layer fails: the chosen one of the steps that are not writes and of every
// 50th write.
int gFailAt = -1;
// gSteps counts writes alone, while gPoints counts the places where a failure may be injected.
// Both start again at 0 for each save attempt.
int gSteps = 0;
int gPoints = 0;
// The short circuit keeps other steps from advancing gSteps, so only writes 50, 100, 150 and so on
// become points. gPoints moves on at points alone: with gFailAt = 2 the first two points pass and
// the third fails. With gFailAt = -1 nothing fails, since gPoints counts up from 0.
bool FailOneStep(const char* step) {
  const bool point = std::string_view(step) != "write" || ++gSteps % 50 == 0;
  return point && gPoints++ == gFailAt;
}

using SaveTest = HubFixture;

// Moves the failing point forward one at a time until a save gets through. No attempt restores the
// folder, because each failed save must leave it exactly as it was for the next one.
TEST_F(SaveTest, ASaveOverAnotherBankThatFailsAtAnyStepLeavesItIntact) {
  const std::string otherFolder = folder_ + "/other";
  fs::create_directories(otherFolder);
  {
    std::unique_ptr<CTesselData> other(MakeDemoBank());
    // Makes the old bank distinguishable: preset 0 of the demo bank is "Sine Pad", and the reload
    // at the end must find that name again instead of "Other".
    other->presets->At(0)->SetName(5, u"Other");
    ASSERT_EQ(TsSaveBankFile(*other, otherFolder + "/Other.kvb", kTesselFormatNative), 0);
  }
  const auto before = Snapshot(otherFolder);
  ASSERT_GE(before.size(), 3u) << "the bank and its pool files";

  TesselNexus& hub = StartHub();
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  // The rename gives the hub a modified state and a history entry, so the test can see that
  // failures keep the first and that success under a new name clears the second.
  ASSERT_TRUE(hub.Submit(new K8SetObjectNameCommand(&hub, kTagPreset, 1, u"Saved Over", u"Saw Lead"), true));
  TsSetFileFaultHook(&FailOneStep);
  int failures = 0;
  // Has no end condition of its own: once gFailAt is past the last point of a complete save,
  // nothing fails, SaveBank returns true and the loop breaks.
  for (gFailAt = 0;; ++gFailAt) {
    // Without this reset the points would be numbered on from the previous attempt, and gFailAt
    // would no longer select a place within this save.
    gSteps = gPoints = 0;
    std::u16string path = Wide(otherFolder + "/Other.kvb");
    const bool saved = hub.SaveBank(path, TesselNexus::kFormatNative, nullptr);
    if (saved) break;
    ++failures;
    EXPECT_EQ(Snapshot(otherFolder), before) << "failed at step " << gFailAt;
    EXPECT_EQ(hub.GetName(), Wide(demoPath_));
    EXPECT_TRUE(hub.IsModified());
    // Bounds the sweep, which would otherwise run on for as long as saves keep failing.
    ASSERT_LT(gFailAt, 200);
  }
  TsSetFileFaultHook(nullptr);
  EXPECT_GE(failures, 10) << "the file creations, writes, flushes and the final rename";
  EXPECT_EQ(hub.GetName(), Wide(otherFolder + "/Other.kvb"));
  EXPECT_EQ(hub.HistoryCount(), 0) << "saved under another name";
  // Nothing is left beside the bank but the bank and its pool.
  for (const auto& entry : fs::directory_iterator(otherFolder))
    EXPECT_TRUE(entry.path().filename() == "Other.kvb" || entry.path().filename() == "SamplePool")
        << entry.path();
  CTesselData* reloaded = nullptr;
  ASSERT_EQ(TsLoadBankFile(otherFolder + "/Other.kvb", 0, &reloaded), 0);
  // The loader hands back a raw pointer that the caller must free; the owner does so even when a
  // later ASSERT leaves the test early.
  std::unique_ptr<CTesselData> owner(reloaded);
  EXPECT_EQ(reloaded->presets->At(1)->GetName(), u"Saved Over");
  EXPECT_EQ(reloaded->presets->At(0)->GetName(), u"Sine Pad");
  ASSERT_NE(reloaded->samples->At(1), nullptr);
  EXPECT_TRUE(reloaded->samples->At(1)->HasAudioData());
}

// A selection saved over another bank and an older-format export over an older bank: any step
// can fail and the file at the path stays as it was, with its pool; the hub's own samples keep
// their own pool files.
TEST_F(SaveTest, ASelectionOrExportOverAnotherFileThatFailsAtAnyStepLeavesItIntact) {
  const std::string otherFolder = folder_ + "/other";
  fs::create_directories(otherFolder);
  {
    std::unique_ptr<CTesselData> other(MakeDemoBank());
    other->presets->At(0)->SetName(5, u"Other");
    ASSERT_EQ(TsSaveBankFile(*other, otherFolder + "/Other.kvb", kTesselFormatNative), 0);
    ASSERT_EQ(TsSaveBankFile(*other, otherFolder + "/Older.k8b", kTesselFormatLegacy), 0);
  }
  const auto before = Snapshot(otherFolder);
  TesselNexus& hub = StartHub();
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  const auto ownPool = Snapshot(folder_ + "/SamplePool");
  // Records the pool number of every sample slot in memory, with -2 for an empty slot, so a slot
  // that is emptied or filled shows up in the comparison as well as a renumbered one.
  std::vector<int> ownNumbers;
  for (int i = 0; i < Bank().samples->Count(); ++i)
    ownNumbers.push_back(Bank().samples->At(i) ? Bank().samples->At(i)->poolNumber : -2);
  const char16_t noName[kTesselNameChars] = {};
  CTesselTocEntryList selection;
  // The 3 is the preset number: the reloaded file must hold "Pluck Echo" at index 3.
  selection.Append(new CTesselTocEntry(TesselTag("K9P1"), 0, 0, 3, noName));
  struct Case {
    const char* file;
    int format;
    const CTesselTocEntryList* selection;
  };
  for (const Case& c : {Case{"Other.kvb", TesselNexus::kFormatNative, &selection},
                        Case{"Older.k8b", TesselNexus::kFormatLegacy, nullptr}}) {
    SCOPED_TRACE(c.file);
    // The sweep of the first case ends with a successful save over Other.kvb, so the second case
    // needs the original files put back. Removing the folder first also drops pool files which
    // that save added.
    fs::remove_all(otherFolder);
    for (const auto& [name, bytes] : before) {
      fs::create_directories((fs::path(otherFolder) / name).parent_path());
      // The stream is a temporary that closes at the end of the statement, so the bytes are on
      // disk before the next snapshot reads them.
      std::ofstream(fs::path(otherFolder) / name, std::ios::binary) << bytes;
    }
    const auto start = Snapshot(otherFolder);
    TsSetFileFaultHook(&FailOneStep);
    int failures = 0;
    for (gFailAt = 0;; ++gFailAt) {
      gSteps = gPoints = 0;
      std::u16string path = Wide(otherFolder + "/" + c.file);
      if (hub.SaveBank(path, c.format, c.selection)) break;
      ++failures;
      // Stops at the first difference, since later attempts would start from a folder that is
      // already damaged and report nothing useful.
      ASSERT_EQ(Snapshot(otherFolder), start) << "failed at step " << gFailAt;
      ASSERT_LT(gFailAt, 200);
    }
    TsSetFileFaultHook(nullptr);
    EXPECT_GE(failures, 3);
    CTesselData* saved = nullptr;
    ASSERT_EQ(TsLoadBankFile(otherFolder + "/" + c.file, 0, &saved), 0);
    std::unique_ptr<CTesselData> owner(saved);
    // Holds for both cases: the selection keeps its preset at number 3 instead of moving it to 0,
    // and the export without a selection has it there as part of the whole bank.
    EXPECT_EQ(saved->presets->At(3)->GetName(), u"Pluck Echo");
  }
  EXPECT_EQ(Snapshot(folder_ + "/SamplePool"), ownPool);
  // Writing other files must not leave their pool numbers in the hub's samples, because the bank
  // at demoPath_ still finds its audio through the old ones.
  for (int i = 0; i < Bank().samples->Count(); ++i)
    EXPECT_EQ(Bank().samples->At(i) ? Bank().samples->At(i)->poolNumber : -2, ownNumbers[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(hub.GetName(), Wide(demoPath_));
}

TEST_F(SaveTest, TheSameBankUnderAnotherSpellingIsTheSameBank) {
  TesselNexus& hub = StartHub();
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  ASSERT_TRUE(hub.Submit(new K8SetObjectNameCommand(&hub, kTagPreset, 0, u"Respelled", u"Sine Pad"), true));
  const auto poolBefore = Snapshot(folder_ + "/SamplePool");
  // The extra "/./" makes the text differ from demoPath_ while naming the same file. A plain
  // string comparison would take this for a save under another name, which clears the history.
  std::u16string path = Wide(folder_ + "/./Demo.kvb");
  ASSERT_TRUE(hub.SaveBank(path, TesselNexus::kFormatNative, nullptr));
  EXPECT_EQ(hub.HistoryCount(), 1) << "the own bank keeps its history";
  // An equal file count shows that saving in place leaves no second set of pool files next to the
  // first.
  EXPECT_EQ(Snapshot(folder_ + "/SamplePool").size(), poolBefore.size());
  hub.SetAutoclear(true);
  ASSERT_TRUE(hub.SaveBank(path, TesselNexus::kFormatNative, nullptr));
  EXPECT_EQ(hub.HistoryCount(), 0) << "unless the history is cleared after every save";
  CTesselData* reloaded = nullptr;
  // Loads through the original spelling, which proves that the save reached that very file.
  ASSERT_EQ(TsLoadBankFile(demoPath_, 0, &reloaded), 0);
  std::unique_ptr<CTesselData> owner(reloaded);
  EXPECT_EQ(reloaded->presets->At(0)->GetName(), u"Respelled");
  EXPECT_TRUE(reloaded->samples->At(1)->HasAudioData());
}

TEST_F(SaveTest, OlderFormatsChangeNeitherNameNorModified) {
  TesselNexus& hub = StartHub();
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  // Set by hand, so that the check below can tell a flag left alone from one that the save
  // cleared.
  hub.SetModified(true);
  std::u16string path = Wide(folder_ + "/Old.k8b");
  hub.SaveBank(path, TesselNexus::kFormatLegacy, nullptr);
  EXPECT_EQ(hub.GetName(), Wide(demoPath_));
  EXPECT_TRUE(hub.IsModified());
}

// A selection saves the chosen preset with the samples it plays at their own numbers; a floppy
// image holds the whole bank in the older format with its samples inside. The hub's own bank,
// name and state stay as they were.
TEST_F(SaveTest, SelectionAndFloppyImageWriteWhatTheyHold) {
  TesselNexus& hub = StartHub();
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  const char16_t noName[kTesselNameChars] = {};
  CTesselTocEntryList selection;
  selection.Append(new CTesselTocEntry(TesselTag("K9P1"), 0, 0, 3, noName));
  std::u16string path = Wide(folder_ + "/Selection.kvb");
  ASSERT_TRUE(hub.SaveBank(path, TesselNexus::kFormatNative, &selection));
  EXPECT_EQ(hub.GetName(), Wide(demoPath_));
  CTesselData* saved = nullptr;
  ASSERT_EQ(TsLoadBankFile(platform::WideToUtf8(path), 0, &saved), 0);
  EXPECT_EQ(saved->presets->CountUsed(), 1);
  // The preset keeps its number 3 although it is the only one in the file, so slots 0 to 2 exist
  // but are empty.
  ASSERT_NE(saved->presets->At(3), nullptr);
  EXPECT_EQ(saved->presets->At(3)->GetName(), u"Pluck Echo");
  EXPECT_GE(saved->samples->CountUsed(), 1);
  delete saved;

  // In a folder of its own: no sample pool beside it, every sample inside the image.
  fs::create_directories(folder_ + "/floppy");
  std::u16string floppy = Wide(folder_ + "/floppy/Floppy.k8b");
  ASSERT_TRUE(hub.SaveBank(floppy, TesselNexus::kFormatFloppy, nullptr));
  EXPECT_FALSE(fs::exists(folder_ + "/floppy/SamplePool"));
  CTesselData* image = nullptr;
  ASSERT_EQ(TsLoadBankFile(platform::WideToUtf8(floppy), 0, &image), 0);
  // Equal counts make sure the loop below does not pass merely because samples are absent from the
  // image.
  ASSERT_EQ(image->samples->CountUsed(), Bank().samples->CountUsed());
  for (int i = 0; i < image->samples->Count(); ++i)
    if (image->samples->At(i)) {
      EXPECT_GT(image->samples->At(i)->frameCount, 0u) << i;
    }
  delete image;
  EXPECT_EQ(Bank().presets->CountUsed(), demoPresets_);
  EXPECT_EQ(hub.GetName(), Wide(demoPath_));
}

using PreviewTest = HubFixture;

TEST_F(PreviewTest, EndingAPreviewGivesThePartBackItsProgramAndControllers) {
  TesselNexus& hub = StartHub();
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  const int part = hub.EditingPart();
  const int program = hub.GetPartProgram(part);
  // A recognisable value set before any preview starts; ending the preview must bring back exactly
  // this 0.25.
  hub.GetMidi()->controller[part][5] = 0.25f;
  hub.EndPreview(false);  // none runs: nothing changes
  EXPECT_EQ(hub.GetPartProgram(part), program);
  const int presets = hub.GetBank()->presets->CountUsed();
  // Starts three previews without ending one in between. Each replaces the one before, so the bank
  // never holds more than one extra preset. The state to restore must be the one from before the
  // first: had the second preview saved it afresh, the end would bring back 0.75 and the program
  // of the first preview.
  for (int number : {2, 1, 0}) {
    hub.PreviewPresetFromPath(Wide(demoPath_), number);
    hub.GetMidi()->controller[part][5] = 0.75f;
    ASSERT_GE(hub.GetDataManager()->GetPreviewPresetIndex(), 0);
    EXPECT_EQ(hub.GetPartProgram(part), hub.GetDataManager()->GetPreviewPresetIndex());
    EXPECT_EQ(hub.GetBank()->presets->CountUsed(), presets + 1);
  }
  std::u16string name;
  hub.GetPreviewName(name);
  // The last number in the loop was 0, and preset 0 of the demo bank is "Sine Pad".
  EXPECT_EQ(name, u"Sine Pad");
  hub.EndPreview(false);
  EXPECT_EQ(hub.GetPartProgram(part), program);
  EXPECT_EQ(hub.GetMidi()->controller[part][5], 0.25f);
  EXPECT_EQ(hub.GetBank()->presets->CountUsed(), presets) << "the preview is gone";
  EXPECT_EQ(hub.GetPreviewProgram(), -1);

  hub.PreviewPresetFromPath(Wide(demoPath_), 2);
  // Read before the preview ends, because the index goes back to -1 even when the preset is kept.
  const int kept = hub.GetDataManager()->GetPreviewPresetIndex();
  // With true the preset stays in its slot as an ordinary one; with false, as above, it is taken
  // out again.
  hub.EndPreview(true);
  EXPECT_EQ(hub.GetBank()->presets->At(kept)->GetName(), u"Pluck") << "kept";
  EXPECT_EQ(hub.GetDataManager()->GetPreviewPresetIndex(), -1) << "nothing is previewed any more";
}

// Unlike a preset preview, which adds a preset to the bank while it runs, a sample preview leaves
// the bank's count alone. Its lifetime hangs on the audition: stopping the agent also releases the
// preview, without a call to EndPreview.
TEST_F(PreviewTest, ASamplePreviewAuditionsApartFromTheBankAndGoesWhenItEnds) {
  TesselNexus& hub = StartHub();
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  const int samples = hub.GetBank()->samples->CountUsed();
  hub.PreviewSampleFromPath(Wide(demoPath_), 1);
  ASSERT_NE(hub.GetDataManager()->GetPreview(), nullptr);
  EXPECT_GE(hub.GetDataManager()->GetPreviewSampleIndex(), 0);
  EXPECT_EQ(hub.GetBank()->samples->CountUsed(), samples) << "held apart from the bank";
  EXPECT_TRUE(hub.GetAuditionAgent().IsAuditioning());
  hub.GetAuditionAgent().Stop();
  EXPECT_FALSE(hub.GetAuditionAgent().IsAuditioning());
  EXPECT_EQ(hub.GetDataManager()->GetPreview(), nullptr) << "the ended audition takes the preview with it";
  EXPECT_EQ(hub.GetBank()->samples->CountUsed(), samples);

  // An audition through the agent plays both channels of the sample again.
  CTesselSample* sample = hub.GetBank()->samples->At(1);
  ASSERT_NE(sample, nullptr);
  // Switched off first, so that finding it on afterwards can only be the work of the audition.
  sample->channelEnabled[1] = 0;
  hub.GetAuditionAgent().AuditionSampleAt(1, 60);
  EXPECT_EQ(sample->channelEnabled[0], 1);
  EXPECT_EQ(sample->channelEnabled[1], 1);
  hub.GetAuditionAgent().Stop();
}

// A port library that records what the sink asks of it.
struct FakePorts : TesselMidiPortService {
  // Returning true tells the sink that the port did open, so its connect sequence runs to the end.
  bool OpenInput(TesselMidiPort port) override {
    calls.push_back("open " + std::to_string(port));
    return true;
  }
  void CloseInput(TesselMidiPort port) override { calls.push_back("close " + std::to_string(port)); }
  // Ignores the sink pointer, so no message ever arrives through this fake; the port tests look at
  // the calls alone.
  void Subscribe(TesselMidiPort port, TesselMidiSink*) override {
    calls.push_back("subscribe " + std::to_string(port));
  }
  void Unsubscribe(TesselMidiPort port, TesselMidiSink*) override {
    calls.push_back("unsubscribe " + std::to_string(port));
  }
  std::u16string PortName(TesselMidiPort) override { return u"Keys"; }
  // One list shared by all four recording methods, which makes the order between different kinds
  // of call visible.
  std::vector<std::string> calls;
};

using MidiSinkTest = HubFixture;

TEST_F(MidiSinkTest, MessagesLightTheirChannelAndReachTheEngineWhenEnabled) {
  TesselNexus& hub = StartHub();
  TesselMidiSink sink(0);
  TesselMidiActivityObserver lights;
  sink.Attach(&lights);
  // A note-on: the high nibble 9 is the message type and the low nibble 9 the channel counted from
  // 0, followed by key 60 and velocity 100. That is why channel 9 lights up below.
  const uint8_t note[] = {0x99, 60, 100};
  sink.OnMessage(note, 0);
  EXPECT_TRUE(lights.TakeActivity(9)) << "a sink without engine still notifies";
  EXPECT_FALSE(lights.TakeActivity(9)) << "taking clears it";
  CTesselMidiBuffer& ring = hub.GetMidi()->Ring2();
  sink.SetEngine(hub.GetEngine());
  if (ring.HasUnread()) ring.Parse();  // what a block would have read (the start's ring reset)
  // Disabling blocks the way to the engine only; the observers are still notified.
  sink.SetEnabled(false);
  sink.OnMessage(note, 0);
  EXPECT_TRUE(lights.Peek(9));
  EXPECT_FALSE(ring.HasUnread()) << "disabled: nothing reaches the engine";
  // The MIDI timing clock, a single byte that carries no channel.
  const uint8_t clock[] = {0xF8};
  sink.OnSystemMessage(clock, 0);
  EXPECT_TRUE(ring.HasUnread()) << "system messages go in even when disabled";
  // The observer is declared after the sink and is therefore destroyed first; detaching keeps the
  // sink from holding a pointer to it.
  sink.Detach(&lights);
}

TEST_F(MidiSinkTest, ConnectingLeavesTheOldPortFirstAndIgnoresTheSamePort) {
  FakePorts ports;
  SetTesselMidiPortService(&ports);
  {
    // This inner scope destroys the sink while the fake is still registered, so the calls made by
    // its destructor are recorded too.
    TesselMidiSink sink(0);
    sink.silenceWaitMs = 0;
    sink.Connect(3);
    // Must add nothing to the list: connecting again to the current port neither closes nor
    // reopens it.
    sink.Connect(3);
    sink.Connect(4);
    // The old port is closed and then unsubscribed before the new one is touched, and a port is
    // subscribed before it is opened.
    EXPECT_EQ(ports.calls, (std::vector<std::string>{"subscribe 3", "open 3", "close 3", "unsubscribe 3",
                                                     "subscribe 4", "open 4"}));
  }
  EXPECT_EQ(ports.calls.back(), "unsubscribe 4") << "the destructor leaves the port";
  // The fake lives on this function's stack, so the registration has to go before it does.
  SetTesselMidiPortService(nullptr);
}

}  // namespace
}  // namespace calder::testing
