// The instrument bridge's other commands: Undo and Redo with their texts and progress, the MIDI
// modes, the status bar's channel, Preferences and audition.
#include <gtest/gtest.h>

#include "browser/tests/BridgeFixture.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "hub/TesselSettings.h"
#include "model/TesselProgressClient.h"

namespace calder::testing {
namespace {

// A progress display that records its texts and holds.
struct ProgressLog : TesselProgressClient {
  void SetText(const std::u16string& text) override { texts.push_back(text); }
  void SetHold(bool hold) override { holds.push_back(hold); }
  void Begin(int32_t, bool) override {}
  bool SetPosition(int32_t) override { return false; }
  bool Step() override { return false; }
  void End() override {}
  // Both lists keep call order, so a test can compare whole sequences: a missing, extra or swapped
  // call shows up as a mismatch.
  std::vector<std::u16string> texts;
  std::vector<bool> holds;
};

class InstrumentCommandsTest : public BridgeFixture {};

TEST_F(InstrumentCommandsTest, UndoAndRedoNameTheirCommands) {
  TesselNexus& hub = OpenFrame();
  ProgressLog progress;
  hub.SetProgressClient(&progress);
  // One step and the state expected right after it. The rows share one hub and each builds on the
  // history the earlier ones left, so their order matters.
  struct Row {
    const char* what;
    std::function<void()> step;
    bool undo;
    const char16_t* undoText;
    bool redo;
    const char16_t* redoText;
  };
  // Rename and add put two commands on the history. The first undo takes back the add, so Undo
  // names Rename and Redo names New Object. The second leaves nothing to undo. The redo brings
  // back Rename alone, with New Object still waiting.
  const Row rows[] = {
      {"empty", [] {}, false, u"&Undo ", false, u"&Redo "},
      {"renamed", [&] { ASSERT_TRUE(hub.Submit(new K8SetObjectNameCommand(&hub, kTagPreset, 1, u"X", u"Saw Lead"), true)); },
       true, u"&Undo Rename", false, u"&Redo "},
      {"added", [&] { ASSERT_TRUE(hub.Submit(new K8AddObjectCommand(&hub, kTagPreset, 0), true)); }, true,
       u"&Undo New Object", false, u"&Redo "},
      {"undone", [&] { Run(CTesselInstrumentUiBridge::kUndo); }, true, u"&Undo Rename", true, u"&Redo New Object"},
      {"undone twice", [&] { Run(CTesselInstrumentUiBridge::kUndo); }, false, u"&Undo ", true, u"&Redo Rename"},
      {"redone", [&] { Run(CTesselInstrumentUiBridge::kRedo); }, true, u"&Undo Rename", true, u"&Redo New Object"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // An ASSERT inside a step returns from its lambda only, so the checks below still run after a
    // failed step.
    row.step();
    const UpdateState undo = Update(CTesselInstrumentUiBridge::kUndo);
    const UpdateState redo = Update(CTesselInstrumentUiBridge::kRedo);
    EXPECT_EQ(undo.enabled, row.undo);
    // The text is compared for disabled commands too: with nothing to undo it falls back to the
    // bare verb and its trailing space.
    EXPECT_EQ(undo.text, row.undoText);
    EXPECT_EQ(redo.enabled, row.redo);
    EXPECT_EQ(redo.text, row.redoText);
  }
  // Three of the steps run Undo or Redo, giving one text each. The submitted edits must add none,
  // as the whole list is compared.
  EXPECT_EQ(progress.texts, (std::vector<std::u16string>{u"Undoing New Object...", u"Undoing Rename...",
                                                         u"Redoing Rename..."}));
  // Each of the three commands sets the hold and releases it again, which makes six entries.
  EXPECT_EQ(progress.holds, (std::vector<bool>{true, false, true, false, true, false}));
  // The last step redid the rename, so preset 1 carries the new name again.
  EXPECT_EQ(Bank().presets->At(1)->GetName(), u"X");
  // The log is a local of this test, so the hub must let go of it before the body returns.
  hub.SetProgressClient(nullptr);
}

TEST_F(InstrumentCommandsTest, MidiModesAndTheChannelPane) {
  TesselNexus& hub = OpenFrame();
  CTesselMidi& midi = *hub.GetMidi();
  EXPECT_TRUE(Update(CTesselInstrumentUiBridge::kMultiMode).radio);
  EXPECT_FALSE(Update(CTesselInstrumentUiBridge::kPolyMode).radio);
  // Hints sent while the frame opened would spoil the exact comparison below.
  hints.codes.clear();
  Run(CTesselInstrumentUiBridge::kMultiMode);
  EXPECT_EQ(midi.Ring2().GetMidiMode(), 0);
  EXPECT_EQ(hints.codes, std::vector<int>{12}) << "settings changed, even with nothing to change";
  Run(CTesselInstrumentUiBridge::kOmniMode);
  EXPECT_EQ(midi.Ring2().GetMidiMode(), 2);
  EXPECT_TRUE(Update(CTesselInstrumentUiBridge::kOmniMode).radio);
  EXPECT_FALSE(Update(CTesselInstrumentUiBridge::kMultiMode).radio);
  EXPECT_EQ(Update(CTesselInstrumentUiBridge::kChannelPane).text, u"Ch. 1");
  // The model counts channels from 0 and the pane from 1, so 9 shows as 10.
  midi.SetBasicChannel(9);
  EXPECT_EQ(Update(CTesselInstrumentUiBridge::kChannelPane).text, u"Ch. 10");
  // The memory preset's Select on Current Channel plays it on that channel.
  Run(CMemoryPresetUiBridge::kSelectOnChannel, frame_->map.Find(Instrument().FindMemoryObject(kTagPreset, 4)));
  // The program lands on part 9, the basic channel set above, and its number is that of the preset
  // object, 4.
  EXPECT_EQ(hub.GetPartProgram(9), 4);
  // Counted since the clear above, so the mode changes, the channel change and the selection
  // together send a single 16.
  EXPECT_EQ(hints.Count(16), 1);
}

TEST_F(InstrumentCommandsTest, PreferencesWriteTheBusCountOnceChanged) {
  OpenFrame();
  ScriptedServices services;
  ScriptedMessages box;
  Run(CTesselInstrumentUiBridge::kPreferences);
  EXPECT_EQ(services.preferencesRuns, 1);
  EXPECT_TRUE(box.texts.empty());
  // The scripted answer stays at 3 for both remaining runs: the first changes the count, the
  // second finds it already stored.
  services.preferencesBuses = 3;
  Run(CTesselInstrumentUiBridge::kPreferences);
  // Fatal on purpose, because the next line reads the first text.
  ASSERT_EQ(box.texts.size(), 1u);
  EXPECT_NE(box.texts[0].find(u"not take effect until the next time you start Calder Nova."), std::u16string::npos);
  // Read back through a separate settings object on the document's key, which shows that the value
  // was stored.
  EXPECT_EQ(TesselSettings(document_->GetSettingsKey()).GetInt(kSettingOutputBuses), 3);
  Run(CTesselInstrumentUiBridge::kPreferences);
  EXPECT_EQ(box.texts.size(), 1u) << "shown once";
}

TEST_F(InstrumentCommandsTest, AuditionFollowsTheSelection) {
  TesselNexus& hub = OpenFrame();
  FileNode outside(nullptr, Wide(demoPath_));
  auto* sample = new ObjectNode(&outside, kTagSample, 1, u"", &outside, TesselNode::kKindBankSample);
  auto* other = new ObjectNode(&outside, kTagSample, 2, u"", &outside, TesselNode::kKindBankSample);
  CRootUiBridge sampleBridge(sample, nullptr, &frame_->map);
  CRootUiBridge otherBridge(other, nullptr, &frame_->map);
  // The selection holds plain pointers to bridges on this test's stack.
  frame_->selection = {&sampleBridge, &otherBridge};
  EXPECT_FALSE(Update(CTesselInstrumentUiBridge::kAudition).enabled) << "two items";
  EXPECT_FALSE(Update(CTesselInstrumentUiBridge::kPlayFromStart).enabled);
  frame_->selection = {&sampleBridge};
  EXPECT_TRUE(Update(CTesselInstrumentUiBridge::kAudition).enabled);
  EXPECT_EQ(Update(CTesselInstrumentUiBridge::kAudition).text, u"&Audition");
  EXPECT_TRUE(Update(CTesselInstrumentUiBridge::kPlayFromStart).enabled);
  Run(CTesselInstrumentUiBridge::kPlayFromStart);
  // The hub's agent and the engine each report the audition, and the two must agree.
  EXPECT_TRUE(hub.GetAuditionAgent().IsAuditioning());
  EXPECT_TRUE(hub.GetExecution()->IsAuditionActive());
  EXPECT_EQ(Update(CTesselInstrumentUiBridge::kAudition).text, u"&Stop Audition");
  EXPECT_TRUE(Update(CTesselInstrumentUiBridge::kStopAudition).enabled);
  EXPECT_FALSE(Update(CTesselInstrumentUiBridge::kPlayFromStart).enabled) << "something plays";
  // Audition while one plays stops it and starts nothing.
  Run(CTesselInstrumentUiBridge::kAudition);
  EXPECT_FALSE(hub.GetAuditionAgent().IsAuditioning());
  // Audition stops the sound by sending the frame a stop command. The list was never cleared, so
  // starting the playback sent the frame nothing.
  EXPECT_EQ(frame_->commands, std::vector<UINT>{CTesselInstrumentUiBridge::kStopAudition});
  // A preset previewed on the current channel, then taken back.
  auto* preset = new ObjectNode(&outside, kTagPreset, 2, u"", &outside);
  CRootUiBridge presetBridge(preset, nullptr, &frame_->map);
  frame_->selection = {&presetBridge};
  EXPECT_EQ(Update(CTesselInstrumentUiBridge::kAuditionOnChannel).text, u"&Audition on Current Channel");
  const int part = hub.EditingPart();
  // Taken before the preview, as the second run must bring back exactly this program.
  const int before = hub.GetPartProgram(part);
  hints.codes.clear();
  Run(CTesselInstrumentUiBridge::kAuditionOnChannel);
  // Only a difference is checked, so the test does not depend on which program number the preview
  // uses.
  EXPECT_NE(hub.GetPartProgram(part), before) << "the preview plays on the current channel";
  EXPECT_EQ(Update(CTesselInstrumentUiBridge::kAuditionOnChannel).text, u"&Stop Audition");
  Run(CTesselInstrumentUiBridge::kAuditionOnChannel);
  EXPECT_EQ(hub.GetPartProgram(part), before);
  EXPECT_EQ(Update(CTesselInstrumentUiBridge::kAuditionOnChannel).text, u"&Audition on Current Channel");
  // One hint for the preview and one for taking it back, counted since the clear above.
  EXPECT_EQ(hints.Count(16), 2);
}

}  // namespace
}  // namespace calder::testing
