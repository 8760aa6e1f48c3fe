// Bank object commands and parameter commands through the hub.
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "engine/TesselEngine.h"
#include "hub/K8Command.h"
#include "hub/K8ParameterCommands.h"
#include "hub/tests/HubFixture.h"
#include "model/TesselClipboard.h"
#include "model/TesselMultiSetup.h"

namespace calder::testing {
namespace {

// Edits the demo bank by submitting commands to the hub, then checks the bank, the running engine,
// the update hints and the undo history. Submit's result tells whether a command worked, and Undo
// and Redo replay the recorded ones, so the order of submissions within a test decides what each
// Undo takes back. Hints arrive through this log, which stores copies so that a test can look at
// them after Submit has returned. The last test swaps in an engine that records parameter calls,
// to check the path as well as the result.
struct HintLog : CommandUpdateSubscriber {
  void Update(CommandUpdateHint* hint) override { hints.push_back(*hint); }
  std::vector<CommandUpdateHint> hints;
};

class BankCommandsTest : public HubFixture {
 protected:
  // The base SetUp must come first because it writes the demo file that LoadBank reads. The log is
  // attached after the load, so it holds only what the tests cause. The hub gets the address of
  // node_; TearDown destroys the hub while node_ still exists.
  void SetUp() override {
    HubFixture::SetUp();
    StartHub();
    ASSERT_EQ(hub_->LoadBank(Wide(demoPath_), false, nullptr), 0);
    hub_->SetInstrumentSubscriber(&node_);
  }
  TesselNexus& Hub() { return *hub_; }
  HintLog node_;
};

// The number given is where the search starts, not a demand: three presets asked for at 5 land at
// 5, 6 and 7, and a sample asked for at 0 lands at 1.
TEST_F(BankCommandsTest, AddTakesTheFirstFreeSlotAndNamesNewObjects) {
  TesselNexus& hub = Hub();
  ASSERT_TRUE(hub.NewBank());
  ASSERT_TRUE(hub.Submit(new K8AddObjectCommand(&hub, kTagSample, 0), true));
  EXPECT_NE(Bank().samples->At(1), nullptr) << "samples are numbered from 1";
  const std::u16string five = u"Five";
  ASSERT_TRUE(hub.Submit(new K8AddObjectCommand(&hub, kTagPreset, 5, &five), true));
  ASSERT_TRUE(hub.Submit(new K8AddObjectCommand(&hub, kTagPreset, 5), true));
  // Emptied so that the size check counts the hints of the third add alone.
  node_.hints.clear();
  ASSERT_TRUE(hub.Submit(new K8AddObjectCommand(&hub, kTagPreset, 5), true));
  ASSERT_EQ(node_.hints.size(), 1u);
  EXPECT_EQ(node_.hints[0].kind, kHintAdded);
  EXPECT_EQ(node_.hints[0].index, 7);
  // The cast holds because the add just submitted is the newest command in the history. Its undo
  // hint must carry the slot that was really used, 7, rather than the requested 5.
  EXPECT_EQ(static_cast<K8AddObjectCommand*>(hub.UndoCommand())->undoHint.index, 7);
  EXPECT_EQ(Bank().presets->At(5)->GetName(), u"Five");
  EXPECT_EQ(Bank().presets->At(6)->GetName(), u"New Preset");
  ASSERT_TRUE(hub.Submit(new K8AddObjectCommand(&hub, kTagMultiSetup, 0), true));
  EXPECT_EQ(std::u16string(Bank().multisetups->At(0)->name), u"New Multisetup");
  // Undo runs newest first: this one removes the multisetup, the next one preset 7.
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(Bank().multisetups->At(0), nullptr);
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(Bank().presets->At(7), nullptr);
}

// The source name has 30 characters, so with the 8 of the prefix the copy would need 38. The
// expected name stops at 31: the prefix and the 23 letters A to W.
TEST_F(BankCommandsTest, DuplicateNamesTheCopyWithinThirtyTwoCharacters) {
  TesselNexus& hub = Hub();
  const std::u16string thirty = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  ASSERT_TRUE(hub.Submit(new K8SetObjectNameCommand(&hub, kTagPreset, 0, thirty, u"Sine Pad"), true));
  // Read before the command runs, since the duplicate takes this slot and the first free index
  // then moves on.
  const int free = Bank().presets->FirstFreeIndex();
  ASSERT_TRUE(hub.Submit(new K8DuplicateObjectCommand(&hub, kTagPreset, 0), true));
  // "Copy of " and 24 characters; the name field keeps 31 and its terminator.
  EXPECT_EQ(Bank().presets->At(free)->GetName(), u"Copy of ABCDEFGHIJKLMNOPQRSTUVW");
  const int freeSample = Bank().samples->FirstFreeIndex();
  ASSERT_TRUE(hub.Submit(new K8DuplicateObjectCommand(&hub, kTagSample, 1), true));
  EXPECT_EQ(Bank().samples->At(freeSample)->GetName(), u"Copy of Sine 440");
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(Bank().samples->At(freeSample), nullptr);
}

// The last two numbers of the paste are the clipboard slot and the bank slot. A refused paste must
// leave both the bank and the history alone, hence the count of 0 before the successful paste into
// slot 9.
TEST_F(BankCommandsTest, PasteOntoAnOccupiedSlotFailsAndLeavesTheBank) {
  TesselNexus& hub = Hub();
  CTesselPresetList clipboard;
  clipboard.SetAt(0, new CTesselPreset(*Bank().presets->At(2)));
  EXPECT_FALSE(hub.Submit(new K8PasteObjectCommand(&hub, kTagPreset, &clipboard, 0, 1), true));
  EXPECT_EQ(Bank().presets->At(1)->GetName(), u"Saw Lead");
  EXPECT_EQ(hub.HistoryCount(), 0);
  ASSERT_TRUE(hub.Submit(new K8PasteObjectCommand(&hub, kTagPreset, &clipboard, 0, 9), true));
  EXPECT_EQ(Bank().presets->At(9)->GetName(), u"Pluck");
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(Bank().presets->At(9), nullptr);
  ASSERT_TRUE(hub.Redo());
  EXPECT_EQ(Bank().presets->At(9)->GetName(), u"Pluck");
}

// The part's program is checked along with the name, to show that the paste carries the channel
// contents across and not just a named, empty multisetup.
TEST_F(BankCommandsTest, AMultisetupPastesFromTheProcessClipboard) {
  TesselNexus& hub = Hub();
  CTesselClipboard clipboard;
  CTesselMultiSetup setup;
  setup.SetName(4, u"Live");
  setup.channels[3].program = 2;
  clipboard.AddMultiSetup(&setup, 0);
  const int free = Bank().multisetups->FirstFreeIndex();
  ASSERT_TRUE(hub.Submit(new K8PasteObjectCommand(&hub, kTagMultiSetup, clipboard.multisetups, 0, free), true));
  ASSERT_NE(Bank().multisetups->At(free), nullptr);
  EXPECT_EQ(Bank().multisetups->At(free)->GetName(), u"Live");
  EXPECT_EQ(Bank().multisetups->At(free)->channels[3].program, 2);
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(Bank().multisetups->At(free), nullptr);
}

TEST_F(BankCommandsTest, RenumberMovesTheReferencesAndNeverOverwrites) {
  TesselNexus& hub = Hub();
  // Part 1 has to use preset 1 beforehand; otherwise the later check for 20 would say nothing
  // about references being moved.
  ASSERT_EQ(Bank().currentMultiSetup->channels[1].program, 1);
  EXPECT_FALSE(hub.Submit(new K8RenumberObjectCommand(&hub, kTagPreset, 1, 2), true))
      << "slot 2 holds a preset";
  EXPECT_EQ(Bank().presets->At(2)->GetName(), u"Pluck");
  // Three places must agree after the move from 1 to 20: the preset list, the bank's current
  // multisetup and the program the hub reports for the part. Undo has to bring back the preset and
  // the part together.
  ASSERT_TRUE(hub.Submit(new K8RenumberObjectCommand(&hub, kTagPreset, 1, 20), true));
  EXPECT_EQ(Bank().presets->At(20)->GetName(), u"Saw Lead");
  EXPECT_EQ(Bank().currentMultiSetup->channels[1].program, 20);
  EXPECT_EQ(hub.GetPartProgram(1), 20) << "the current multisetup is loaded again";
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(Bank().presets->At(1)->GetName(), u"Saw Lead");
  EXPECT_EQ(hub.GetPartProgram(1), 1);

  // A sample: every zone that used its number follows it.
  ASSERT_TRUE(hub.Submit(new K8RenumberObjectCommand(&hub, kTagSample, 1, 30), true));
  // This pointer is kept across the undo, so the test relies on renumbering to edit the zone in
  // place. Number and sample pointer are checked separately because a zone holds both, and they
  // must name the same sample.
  const CTesselSampleZone* zone = Bank().presets->At(0)->voices->At(0)->zones->At(0);
  EXPECT_EQ(zone->sampleNumber, 30);
  EXPECT_EQ(zone->sample, Bank().samples->At(30));
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(zone->sampleNumber, 1);
  EXPECT_EQ(zone->sample, Bank().samples->At(1));
}

// A deleted sample is parked rather than destroyed, which is what lets undo bring it back with its
// audio. It survives a save to the bank's own file; loading a bank is what lets it go, and from
// then on the undo fails.
TEST_F(BankCommandsTest, DeleteUndoesUntilASaveReleasesTheSample) {
  TesselNexus& hub = Hub();
  ASSERT_TRUE(hub.Submit(new K8DeleteObjectCommand(&hub, kTagPreset, 2), true));
  EXPECT_EQ(Bank().presets->At(2), nullptr);
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(Bank().presets->At(2)->GetName(), u"Pluck");

  ASSERT_TRUE(hub.Submit(new K8DeleteObjectCommand(&hub, kTagSample, 3), true));
  EXPECT_EQ(Bank().parkedSamples->CountUsed(), 1);
  ASSERT_TRUE(hub.Undo());
  EXPECT_NE(Bank().samples->At(3), nullptr);
  // The preset's zone must point at the restored sample again, not merely find slot 3 filled.
  EXPECT_EQ(Bank().presets->At(2)->voices->At(0)->zones->At(0)->sample, Bank().samples->At(3));

  // Deletes the sample again, so the save below happens while it is parked.
  ASSERT_TRUE(hub.Redo());
  // With this off, the history is expected to outlast both the save and the load that follow.
  hub.SetAutoclear(false);
  std::u16string path = Wide(demoPath_);
  ASSERT_TRUE(hub.SaveBank(path, TesselNexus::kFormatNative, nullptr));
  ASSERT_EQ(hub.HistoryCount(), 1) << "a save to the bank's own file keeps the history";
  ASSERT_TRUE(hub.Undo()) << "and the deleted sample with it";
  ASSERT_NE(Bank().samples->At(3), nullptr);
  EXPECT_TRUE(Bank().samples->At(3)->HasAudioData());
  ASSERT_TRUE(hub.Redo());
  // Loading a bank lets go of the samples the bank before it had deleted.
  ASSERT_EQ(hub.LoadBank(path, false, nullptr), 0);
  // The command is still listed after the load although its sample is gone, so Undo has to report
  // failure instead of restoring an empty slot.
  EXPECT_EQ(hub.HistoryCount(), 1);
  EXPECT_FALSE(hub.Undo()) << "the sample is gone: the undo reports failure";
  EXPECT_EQ(Bank().samples->At(3), nullptr);
}

// Effect slot 0 is filled and slot 1 is empty, so a swap is visible from the null pointers alone.
// The preset is prepared directly, without commands, which leaves the swap as the only thing to
// undo.
TEST_F(BankCommandsTest, SwappingEffectsTwiceGivesBackEffectsAndCords) {
  TesselNexus& hub = Hub();
  CTesselPreset* preset = Bank().presets->At(0);
  preset->SetEffect(0, new CTesselEffect());
  preset->SetEffect(1, nullptr);
  // Cords aimed at an effect must follow it to the other slot. The two effects' destinations lie
  // 16 apart: 140 becomes 156, 159 becomes 143 and 141 becomes 157, while 12 belongs to neither
  // effect and stays.
  const int destinations[] = {140, 143, 156, 159, 12, 141};
  for (int i = 0; i < 6; ++i) {
    TesselValue value = TesselValue::Long(destinations[i]);
    // A first argument of 1 writes and 0 reads. Each cord takes three parameter ids, so cord 0's
    // destination is 689 and cord 5's is 704.
    preset->AccessParameter(1, 689 + 3 * i, value);
  }
  const auto destination = [&](int cord) {
    TesselValue value;
    preset->AccessParameter(0, 689 + 3 * cord, value);
    return value.AsLong();
  };
  ASSERT_TRUE(hub.Submit(new K8SwapPresetEffectsCommand(&hub, 0), true));
  EXPECT_EQ(preset->effects[0], nullptr);
  EXPECT_NE(preset->effects[1], nullptr);
  const int swapped[] = {156, 159, 140, 143, 12, 157};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(destination(i), swapped[i]) << i;
  ASSERT_TRUE(hub.Undo());
  EXPECT_NE(preset->effects[0], nullptr);
  EXPECT_EQ(preset->effects[1], nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(destination(i), destinations[i]) << i;
}

TEST_F(BankCommandsTest, PresetParameters) {
  TesselNexus& hub = Hub();
  TesselParameterRecord set[] = {{781, TesselValue::Long(-1)}, {1, TesselValue::Float(-6.0f)}};
  // The null stands for the old values: the command collects them itself when it runs, and the
  // undo below depends on that.
  ASSERT_TRUE(hub.Submit(new K8SetPresetParametersCommand(&hub, 0, 2, nullptr, set), true));
  EXPECT_TRUE(hub.IsModified());
  TesselParameterRecord get[] = {{781, {}}, {782, {}}, {1, {}}};
  ASSERT_TRUE(hub.Submit(new K8GetPresetParametersCommand(&hub, 0, 3, get), true));
  EXPECT_EQ(get[0].value.kind, kTesselValueLong);
  EXPECT_EQ(get[0].value.AsLong(), 60) << "a key window below 0 reads as 60";
  EXPECT_EQ(get[1].value.AsLong(), 61);
  EXPECT_NEAR(get[2].value.AsFloat(), -6.0f, 1e-4);
  EXPECT_EQ(hub.HistoryCount(), 1) << "a get is never recorded";
  ASSERT_TRUE(hub.Undo());
  ASSERT_TRUE(hub.Submit(new K8GetPresetParametersCommand(&hub, 0, 3, get), true));
  // 20 * log10(0.45) is about -6.94 dB, far enough from the -6 dB set above for the tolerance to
  // tell a restored value from one left in place.
  EXPECT_NEAR(get[2].value.AsFloat(), 20.0f * std::log10(0.45f), 1e-4) << "the value from before the command (the demo preset's volume)";

  // An id the preset does not know reads as long 0 (the preset's own read), and the command
  // reports it by returning false while still filling the other records.
  TesselParameterRecord unknown[] = {{1, {}}, {5555, {}}};
  EXPECT_FALSE(hub.Submit(new K8GetPresetParametersCommand(&hub, 0, 2, unknown), false));
  EXPECT_NEAR(unknown[0].value.AsFloat(), 20.0f * std::log10(0.45f), 1e-4);
  EXPECT_EQ(unknown[1].value.kind, kTesselValueLong);
  EXPECT_EQ(unknown[1].value.AsLong(), 0);

  // Built with the same array for old and new: runs once, never recorded.
  ASSERT_TRUE(hub.Submit(new K8SetPresetParametersCommand(&hub, 0, 2, set, set), true));
  // The one entry is the set command undone earlier: HistoryCount includes commands that can still
  // be redone.
  EXPECT_EQ(hub.HistoryCount(), 1);
  // There is no preset 77, so the command fails.
  EXPECT_FALSE(hub.Submit(new K8SetPresetParametersCommand(&hub, 77, 2, nullptr, set), true));
}

// Labels keep 8 characters, so "Brightness12" reads back as "Brightne". Controllers run from 0 to
// 15; number 16 is accepted without storing anything, reads back empty, and its undo still
// succeeds.
TEST_F(BankCommandsTest, ControllerLabels) {
  TesselNexus& hub = Hub();
  ASSERT_TRUE(hub.Submit(new K8SetPresetControllerLabelCommand(&hub, 0, 3, u"Brightness12"), true));
  std::u16string label;
  ASSERT_TRUE(hub.Submit(new K8GetPresetControllerLabelCommand(&hub, 0, 3, &label), false));
  EXPECT_EQ(label, u"Brightne");
  ASSERT_TRUE(hub.Undo());
  ASSERT_TRUE(hub.Submit(new K8GetPresetControllerLabelCommand(&hub, 0, 3, &label), false));
  EXPECT_EQ(label, u"");
  ASSERT_TRUE(hub.Submit(new K8SetPresetControllerLabelCommand(&hub, 0, 16, u"X"), true));
  ASSERT_TRUE(hub.Submit(new K8GetPresetControllerLabelCommand(&hub, 0, 16, &label), false));
  EXPECT_EQ(label, u"");
  EXPECT_TRUE(hub.Undo()) << "nothing to restore above 15";
}

// These values live in the engine, so the set must leave the bank unmodified. Undo has to return
// all three to what they were before: 0 dB, 0 and 50.
TEST_F(BankCommandsTest, SystemParametersRoundTripThroughTheEngine) {
  TesselNexus& hub = Hub();
  TesselParameterRecord set[] = {{681, TesselValue::Float(-12.0f)}, {682, TesselValue::Long(1)},
                                 {683, TesselValue::Long(24)}};
  ASSERT_TRUE(hub.Submit(new K8SetSystemParametersCommand(&hub, 3, nullptr, set), true));
  EXPECT_FALSE(hub.IsModified()) << "master settings are not the bank's";
  TesselParameterRecord get[] = {{681, {}}, {682, {}}, {683, {}}};
  ASSERT_TRUE(hub.Submit(new K8GetSystemParametersCommand(&hub, 3, get), false));
  EXPECT_NEAR(get[0].value.AsFloat(), -12.0f, 1e-4);
  EXPECT_EQ(get[1].value.AsLong(), 1);
  EXPECT_EQ(get[2].value.AsLong(), 24);
  ASSERT_TRUE(hub.Undo());
  ASSERT_TRUE(hub.Submit(new K8GetSystemParametersCommand(&hub, 3, get), false));
  EXPECT_NEAR(get[0].value.AsFloat(), 0.0f, 1e-4);
  EXPECT_EQ(get[1].value.AsLong(), 0);
  EXPECT_EQ(get[2].value.AsLong(), 50);
}

TEST_F(BankCommandsTest, MultisetupsStoreLoadAndEdit) {
  TesselNexus& hub = Hub();
  const int used = Bank().multisetups->CountUsed();
  const int empty = Bank().multisetups->FirstFreeIndex();
  node_.hints.clear();
  ASSERT_TRUE(hub.Submit(new K8WriteMultisetupCommand(&hub, empty, u"Stored"), true));
  EXPECT_EQ(node_.hints.back().kind, kHintAdded);
  EXPECT_EQ(std::u16string(Bank().multisetups->At(empty)->name), u"Stored");
  // The write takes a snapshot of the current parts, so part 1's program 1 must be in the stored
  // multisetup.
  EXPECT_EQ(Bank().multisetups->At(empty)->channels[1].program, 1);
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(node_.hints.back().kind, kHintDeleted);
  EXPECT_EQ(Bank().multisetups->At(empty), nullptr);
  EXPECT_EQ(Bank().multisetups->CountUsed(), used);

  // Part 1's program through the multisetup parameters (scope 2 is part 1), then load and undo.
  hub.SetModified(false);
  TesselParameterRecord read[] = {{321, {}}, {323, {}}};
  ASSERT_TRUE(hub.Submit(new K8GetMultisetupParametersCommand(&hub, 2, 2, read), false));
  EXPECT_EQ(read[0].value.AsLong(), 1);
  // The undo above freed this slot again. The snapshot is taken while part 1 still plays program
  // 1, which gives the later load something different from the edited state to bring back.
  ASSERT_TRUE(hub.Submit(new K8WriteMultisetupCommand(&hub, empty, u"Before"), true));
  TesselParameterRecord program[] = {{321, TesselValue::Long(2)}};
  ASSERT_TRUE(hub.Submit(new K8SetMultisetupParametersCommand(&hub, 2, 1, nullptr, program), true));
  EXPECT_TRUE(hub.IsModified()) << "a multisetup edit changes what a save writes";
  EXPECT_EQ(hub.GetPartProgram(1), 2);
  // Cleared once more because the edit set the flag; only then does the check after the load show
  // that loading leaves it alone.
  hub.SetModified(false);
  ASSERT_TRUE(hub.Submit(new K8LoadMultisetupCommand(&hub, empty), true));
  EXPECT_EQ(hub.GetPartProgram(1), 1);
  EXPECT_FALSE(hub.IsModified()) << "loading a stored multisetup leaves the bank unmodified";
  // Part 1 steps back through its states: undoing the load returns the edited program 2, and
  // undoing the edit returns 1.
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(node_.hints.back().kind, kHintMultiSetupLoaded);
  EXPECT_EQ(hub.GetPartProgram(1), 2);
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(hub.GetPartProgram(1), 1);
}


// An engine that records what reaches its parameter operation (the path a host's automation
// hears) and then does what the engine does.
class RecordingEngine : public CTesselEngine {
 public:
  using CTesselEngine::CTesselEngine;
  // The call is logged and then passed on. Without the forward the engine would keep its old
  // value, and the read-backs and the final save would fail.
  void SetParameter(int id, int channel, const TesselValue& value) override {
    calls.push_back({id, channel, value.AsLong()});
    CTesselEngine::SetParameter(id, channel, value);
  }
  struct Call {
    int id, channel;
    int32_t value;
    // Comparing whole vectors of calls needs this operator.
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
};

// Uses HubFixture directly, because BankCommandsTest's SetUp would already have started a hub with
// the ordinary engine.
TEST_F(HubFixture, MultisetupParametersGoThroughTheEnginesParameterOperation) {
  hub_ = std::make_unique<TesselNexus>();
  // The hook has to be in place before StartEngine, which is where the engine is made. It also
  // makes the later cast to RecordingEngine valid.
  hub_->engineHooks.makeEngine = [](int rate, int block, int parts, const CTesselEngine::ExecutionMaker& make) {
    return new RecordingEngine(rate, block, parts, make);
  };
  TesselEngineStartParams params;
  params.bufferSize = 441;
  ASSERT_EQ(hub_->StartEngine(params), 0);
  TesselNexus& hub = *hub_;
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  auto& engine = static_cast<RecordingEngine&>(*hub.GetEngine());
  struct Case {
    int scope, id, value;
  };
  // Part volume, pan and a real-time controller of part 2, part 1's output bus, master effect 1's
  // switch: each reaches the engine as (id, part, value), part -1 for the multisetup as a whole.
  const Case cases[] = {{3, 323, 90}, {3, 324, -20}, {3, 329, 33}, {2, 628, 0}, {0, 864, 0}};
  // The scope is the part number plus one: scope 3 reaches the engine as part 2, and scope 0 as
  // -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    TesselParameterRecord before[] = {{c.id, {}}};
    ASSERT_TRUE(hub.Submit(new K8GetMultisetupParametersCommand(&hub, c.scope, 1, before), false));
    // Emptied after the read, so the comparison below also proves that the set makes exactly one
    // engine call.
    engine.calls.clear();
    TesselParameterRecord record[] = {{c.id, TesselValue::Long(c.value)}};
    ASSERT_TRUE(hub.Submit(new K8SetMultisetupParametersCommand(&hub, c.scope, 1, nullptr, record), true));
    ASSERT_EQ(engine.calls, (std::vector<RecordingEngine::Call>{{c.id, c.scope - 1, c.value}}));
    TesselParameterRecord after[] = {{c.id, {}}};
    ASSERT_TRUE(hub.Submit(new K8GetMultisetupParametersCommand(&hub, c.scope, 1, after), false));
    EXPECT_EQ(after[0].value.AsLong(), c.value) << "the engine holds the new value";
    // Undo writes the old value back along the same path.
    engine.calls.clear();
    ASSERT_TRUE(hub.Undo());
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0].value, before[0].value.AsLong());
    // Puts the new value back, since the checks after the save expect all five edits to be in
    // force.
    ASSERT_TRUE(hub.Redo());
  }
  // The engine's state is what a save stores into the bank's current multisetup.
  std::u16string path = Wide(demoPath_);
  ASSERT_TRUE(hub.SaveBank(path, TesselNexus::kFormatNative, nullptr));
  const CTesselMultiSetup& current = *Bank().currentMultiSetup;
  EXPECT_EQ(current.channels[2].volume, 90);
  // The cast reads the stored byte as signed: -20 is held as 236.
  EXPECT_EQ(static_cast<int8_t>(current.channels[2].pan), -20);
  EXPECT_EQ(current.channels[2].controllers[2], 33);
  EXPECT_EQ(current.channels[1].output, 0);
  EXPECT_FALSE(current.masterSwitches[0]);
}

}  // namespace
}  // namespace calder::testing
