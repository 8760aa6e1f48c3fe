// The hub: engine start and stop, controller assignments, bus names, Submit and hints, bank loads.
#include <gtest/gtest.h>

#include <vector>

#include "engine/TesselEngine.h"
#include "engine/TesselMidi.h"
#include "hub/K8Command.h"
#include "hub/tests/HubFixture.h"
#include "model/TesselHandleList.h"

namespace calder::testing {
namespace {

// Stores the event's value, not the pointer, so the log can still be read after Update returns.
// Tests compare the whole vector, so a missing, extra or reordered event fails them.
struct EventLog : TesselNexusObserver {
  void Update(TesselNexus*, TesselNexusEvent* event) override { events.push_back(*event); }
  std::vector<int> events;
};

// Flattens a hint to the row {kind, tag, index, index2}, copied while the pointer is in hand, so a
// whole sequence can be compared with a literal table. For the renames below index2 stays -1.
struct HintLog : CommandUpdateSubscriber {
  void Update(CommandUpdateHint* hint) override {
    hints.push_back({hint->kind, hint->tag, hint->index, hint->index2});
  }
  std::vector<std::vector<int>> hints;
};

// At 44.1 kHz, 10 ms is 441 frames, so 512 halves to 256. Each expected size is also a multiple of
// four: 441 gives 440, and 1000 gives 200 although 250 divides it too and lasts under 10 ms.
TEST(EngineBlock, ComputeEngineBlockSize) {
  // (441, 44100) lasts exactly 10 ms: no split. 1023 frames have no divisor among the 100 tries:
  // the largest divisor of 1020 that lasts at most 10 ms.
  const int cases[][3] = {{441, 44100, 440}, {512, 44100, 256}, {480, 48000, 480},
                          {4096, 44100, 256}, {1000, 44100, 200}, {1023, 44100, 340}};
  for (const auto& c : cases) EXPECT_EQ(ComputeEngineBlockSize(c[0], c[1]), c[2]) << c[0];
}

using NexusTest = HubFixture;

TEST_F(NexusTest, NewHubAndFirstStart) {
  TesselNexus hub;
  EXPECT_EQ(hub.GetName(), u"Untitled.kvb");
  EXPECT_TRUE(hub.IsEmpty()) << "a hub that never started an engine";
  EXPECT_EQ(hub.GetDepth(), 100);
  EXPECT_EQ(hub.GetPreviewProgram(), -1);
  EXPECT_EQ(hub.GetControllerAssignment(0), TesselNexus::kNoController);
  EXPECT_EQ(hub.GetSharedHandles(), nullptr);
  EventLog log;
  hub.Attach(&log);
  hub.StopEngine();
  EXPECT_EQ(log.events, (std::vector<int>{1})) << "stopping without an engine still tells";

  TesselEngineStartParams params;
  params.sampleRate = 48000;
  params.bufferSize = 1024;
  ASSERT_EQ(hub.StartEngine(params), 0);
  ASSERT_NE(hub.GetEngine(), nullptr);
  // 1024 frames at 48 kHz last 21.3 ms and 512 still last 10.7 ms, so 256 is the first half that
  // fits in 10 ms.
  EXPECT_EQ(hub.GetEngine()->GetBlockSize(), 256);
  CTesselDataManager* bank = hub.GetDataManager();
  TesselMidiSink* sink = hub.GetMidiSink();
  ASSERT_NE(bank, nullptr);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(hub.GetPrerollFrames(), 48000) << "1000 ms at 48 kHz";
  EXPECT_EQ(bank->GetStreamManager()->PreloadFrames(), 48000);
  CTsSharedPtrHandleList* handles = hub.GetSharedHandles();
  ASSERT_NE(handles, nullptr) << "made with the data manager";
  EXPECT_EQ(handles->Count(), 0);
  // Leaves a mark in the list: if the restart emptied or rebuilt it, CountUsed below would no
  // longer be 1.
  handles->Append(new CTsSharedPtrHandle(64));
  hub.StopEngine();
  params.sampleRate = 44100;
  // 333 ms at 44.1 kHz would be about 14685 frames, so the 48000 still expected below shows that
  // neither the new rate nor the new length is applied to the existing bank.
  params.prerollMs = 333;
  ASSERT_EQ(hub.StartEngine(params), 0);
  EXPECT_EQ(hub.GetDataManager(), bank) << "the bank survives a restart";
  EXPECT_EQ(hub.GetMidiSink(), sink);
  EXPECT_EQ(hub.GetSharedHandles(), handles) << "its handles kept across a restart";
  EXPECT_EQ(handles->CountUsed(), 1);
  EXPECT_EQ(hub.GetPrerollFrames(), 48000) << "made once, at the first start";
  EXPECT_EQ(bank->GetStreamManager()->PreloadFrames(), 48000);
  // 1 is a stop and 0 a start: the stop without an engine, the first start, the stop, the restart.
  EXPECT_EQ(log.events, (std::vector<int>{1, 0, 1, 0}));
  // The log is declared after the hub and so is destroyed before it; without this the hub would be
  // left pointing at a dead observer.
  hub.Detach(&log);
}

TEST_F(NexusTest, ControllerAssignmentSlots) {
  TesselNexus& hub = StartHub();
  CTesselMidi* midi = hub.GetMidi();
  for (int slot = 0; slot < TesselNexus::kControllerSlots; ++slot) {
    // Adding 20 gives every slot a different controller that also differs from its slot number, so
    // a swapped slot or a returned index shows up.
    hub.SetControllerAssignment(slot, 20 + slot);
    EXPECT_EQ(hub.GetControllerAssignment(slot), 20 + slot) << slot;
  }
  // The slots land in the MIDI input's map: 0-15 real-time controllers, 16-19 pitch, mod,
  // pressure, pedal, 20-22 the footswitches; both rings carry them.
  EXPECT_EQ(midi->GetControllerAssignment(3), 23);
  // Slot 16 is the first after the real-time controllers and holds 20 + 16 = 36; slot 17 holds 37
  // and is read from the other ring.
  EXPECT_EQ(midi->Ring2().GetControllerMapEntry(0), 36);
  EXPECT_EQ(midi->Ring1().GetControllerMapEntry(1), 37);
  EXPECT_EQ(midi->GetFootswitchAssignment(2), 42);
  // 23 is one past the last slot and -1 one before the first: both answer kNoController.
  EXPECT_EQ(hub.GetControllerAssignment(23), TesselNexus::kNoController);
  EXPECT_EQ(hub.GetControllerAssignment(-1), TesselNexus::kNoController);
}

// Four channels make two stereo pairs. Only the second is active and only the first has an
// overlong name, so the pairs can't be confused; the other overrides return fixed values to
// complete the interface.
struct FakeDriver : TesselNexusDriver {
  int OutputChannelCount() const override { return 4; }
  std::u16string OutputPairName(int pair) const override {
    return pair == 0 ? u"Out 1/2 of a name longer than thirty-two characters" : u"Out 3/4";
  }
  bool OutputPairActive(int pair) const override { return pair == 1; }
  bool MarksActivity() const override { return true; }
  bool IsRunning() const override { return true; }
  bool ConditionChanged() const override { return false; }
  int DeviceIndex() const override { return 0; }
  void Stop() override {}
  void Start(CTesselEngine*) override {}
  void Reopen() override {}
  int SampleRate() const override { return 44100; }
  int PreferredBufferSize() const override { return 512; }
  int CreatedOutputBuffers() const override { return 2; }
  bool TakeResetRequest() override { return false; }
};

TEST_F(NexusTest, OutputBusNames) {
  TesselNexus hub;
  std::u16string name;
  // Starts true so that the false expected below must have been written by the call.
  bool active = true;
  EXPECT_TRUE(hub.GetOutputBusName(3, name, active));
  EXPECT_EQ(name, u"Bus 4");
  EXPECT_FALSE(active);
  hub.SetDirectSoundOutput(true);
  EXPECT_TRUE(hub.GetOutputBusName(0, name, active));
  EXPECT_EQ(name, u"DirectSound");
  // The DirectSound flag is still on here, so the names that follow show that a driver takes
  // precedence over it.
  hub.SetDriver(new FakeDriver);
  EXPECT_TRUE(hub.GetOutputBusName(0, name, active));
  // The driver's 51-character name is cut to 32.
  EXPECT_EQ(name.size(), 32u);
  EXPECT_FALSE(active);
  EXPECT_TRUE(hub.GetOutputBusName(1, name, active));
  EXPECT_EQ(name, u"Out 3/4");
  EXPECT_TRUE(active);
  EXPECT_FALSE(hub.GetOutputBusName(2, name, active)) << "only two pairs";
}

TEST_F(NexusTest, SubmitMarksModifiedOnlyForRecordedEditsAndForwardsSetHints) {
  TesselNexus& hub = StartHub();
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  HintLog node;
  // Attached only after the load, so the log starts with the first rename.
  hub.SetInstrumentSubscriber(&node);
  EXPECT_FALSE(hub.IsModified());
  EXPECT_TRUE(hub.Submit(new K8SetObjectNameCommand(&hub, kTagPreset, 0, u"A", u"Sine Pad"), false));
  EXPECT_FALSE(hub.IsModified()) << "not recorded";
  EXPECT_TRUE(hub.TakeExecuted());
  EXPECT_FALSE(hub.Submit(new K8SetObjectNameCommand(&hub, kTagPreset, 99, u"B", u""), true));
  EXPECT_FALSE(hub.IsModified()) << "failed";
  EXPECT_TRUE(hub.Submit(new K8SetObjectNameCommand(&hub, kTagPreset, 0, u"B", u"A"), true));
  EXPECT_TRUE(hub.IsModified());
  // Cleared so that the undo and redo below start from an unmodified hub; the recorded rename had
  // just set the flag.
  hub.SetModified(false);
  EXPECT_TRUE(hub.Undo());
  EXPECT_TRUE(hub.Redo());
  EXPECT_FALSE(hub.IsModified()) << "undo and redo never set it";
  EXPECT_FALSE(hub.Submit(nullptr, true));
  // A command whose hint was never filled is not forwarded.
  struct Silent : Command {
    Silent() : Command(0, true, false) {}
    bool Do() override { return true; }
    bool Undo() override { return true; }
  };
  auto* silent = new Silent;
  silent->subscriber = &hub;
  // It runs and succeeds with the hub as its subscriber, yet adds no row to the table below.
  hub.Submit(silent, true);
  // A failed command still reports (the processor sends every first run's hint).
  const std::vector<std::vector<int>> expected = {{2, kTagPreset, 0, -1},
                                                  {2, kTagPreset, 99, -1},
                                                  {2, kTagPreset, 0, -1},
                                                  {2, kTagPreset, 0, -1},
                                                  {2, kTagPreset, 0, -1}};
  // The rows are, in order, the unrecorded rename, the failed one on slot 99, the recorded one,
  // its undo and its redo.
  EXPECT_EQ(node.hints, expected);
}

TEST_F(NexusTest, LoadingABank) {
  TesselNexus& hub = StartHub();
  // Puts one entry in the history, so the count of 1 after the load shows that loading neither
  // clears the history nor adds to it.
  hub.Submit(new K8AddObjectCommand(&hub, kTagPreset, 0), true);
  ASSERT_EQ(hub.HistoryCount(), 1);
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  EXPECT_EQ(hub.GetName(), Wide(demoPath_));
  EXPECT_FALSE(hub.IsModified());
  EXPECT_EQ(hub.HistoryCount(), 1) << "loading leaves the history to the load command";
  EXPECT_EQ(Bank().presets->CountUsed(), demoPresets_);
  EXPECT_EQ(hub.GetPartProgram(1), 1) << "the current multisetup's programs";
  EXPECT_FALSE(hub.IsEmpty());

  // A missing or broken file keeps what was held, name included.
  EXPECT_EQ(hub.LoadBank(Wide(folder_ + "/missing.kvb"), false, nullptr), 1);
  EXPECT_EQ(hub.GetName(), Wide(demoPath_));
  EXPECT_EQ(Bank().presets->CountUsed(), demoPresets_);

  // ".B8K" in capitals reads as a floppy image, and the mode comes back afterwards.
  std::filesystem::copy_file(demoPath_, folder_ + "/Floppy.B8K");
  EXPECT_EQ(hub.GetDataManager()->GetLoadMode(), kTesselLoadMemory);
  // The result is not checked, as the copy still holds an ordinary bank; only the load mode before
  // and after matters.
  hub.LoadBank(Wide(folder_ + "/Floppy.B8K"), false, nullptr);
  EXPECT_EQ(hub.GetDataManager()->GetLoadMode(), kTesselLoadMemory);

  ASSERT_TRUE(hub.NewBank());
  EXPECT_TRUE(hub.IsEmpty());
  EXPECT_EQ(hub.GetName(), u"Untitled.kvb");
  // Unlike LoadBank, NewBank also drops the history, here the entry from the add at the top.
  EXPECT_EQ(hub.HistoryCount(), 0);
}

// The merged presets fill free slots in order: incoming 0 takes slot 0, and incoming 1 finds slot
// 1 occupied and takes slot 2. Slot 2 therefore holds Saw Lead, not the preset deleted from it,
// while part 2 still asks for program 2.
TEST_F(NexusTest, MergeReselectsPartsWhosePresetNumberNowNamesAnotherPreset) {
  TesselNexus& hub = StartHub();
  // Parts 0-2 play programs 0-2 of a bank that holds only preset 1: parts 0 and 2 play nothing.
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  hub.Submit(new K8DeleteObjectCommand(&hub, kTagPreset, 0), true);
  hub.Submit(new K8DeleteObjectCommand(&hub, kTagPreset, 2), true);
  // The two recorded deletes set the flag; clearing it ties the later IsModified to the merge
  // alone.
  hub.SetModified(false);
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), true, nullptr), 0);
  EXPECT_TRUE(hub.IsModified()) << "a merge leaves the instrument changed";
  // The bank's presets less the two deleted, plus a full second set.
  EXPECT_EQ(Bank().presets->CountUsed(), 2 * demoPresets_ - 2);
  EXPECT_EQ(Bank().presets->At(0)->GetName(), u"Sine Pad");
  EXPECT_EQ(Bank().presets->At(2)->GetName(), u"Saw Lead");
  EXPECT_EQ(hub.GetPartProgram(0), 0);
  EXPECT_EQ(hub.GetPartProgram(2), 2);
  EXPECT_EQ(hub.GetName(), Wide(demoPath_)) << "a merge keeps the name";
}

}  // namespace
}  // namespace calder::testing
