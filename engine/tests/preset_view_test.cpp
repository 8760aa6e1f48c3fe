/*
 * Builds presets from the model classes and checks what the engine makes of them, first as the
 * plain note settings a CTesselPresetView gives, then as voices started by notes. For the second
 * part a fixture gives each model voice a looped sample, passes the presets to the voice system
 * and selects preset 0 on part 0. Notes are sent to the execution object, and each Block call then
 * admits waiting voices and renders once.
 */
#include <gtest/gtest.h>

#include <memory>

#include "dsp/tests/SoundTestSupport.h"
#include "engine/TesselExecution.h"
#include "engine/TesselPresetView.h"
#include "engine/TesselVoiceSystem.h"
#include "model/TesselList.h"
#include "model/TesselPreset.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"

namespace {

constexpr int kRate = 44100;
// 441 frames at 44100 Hz are 10 ms, so 100 blocks make a second.
constexpr int kBlock = 441;

TEST(PresetView, CopiesLayersCordsAndLinks) {
  CTesselPreset preset;
  CTesselVoice& voice = *preset.voices->At(0);
  voice.oscillator.SetKeyMode(5);
  voice.oscillator.assignGroup = 15;
  voice.keyWindow = CTesselTrapWin(36, 0, 0, 72);
  voice.envelopes[0]->segments[3].level = 0.25f;
  // The link holds only a preset number; the view copies the 3 although no such preset exists
  // here.
  CTesselVoice* link = preset.AddLink(3);
  ASSERT_NE(link, nullptr);
  link->oscillator.transpose = 12;
  preset.transpose = -2;

  CTesselPresetView view(preset);
  const CTesselNotePreset& notes = view.Notes();
  ASSERT_EQ(notes.layerCount, 1);
  EXPECT_EQ(notes.layers[0].keyMode, 5);
  EXPECT_EQ(notes.layers[0].assignGroup, 15);
  EXPECT_EQ(notes.layers[0].keyWindow.low, 36);
  EXPECT_EQ(notes.layers[0].keyWindow.high, 72);
  ASSERT_NE(notes.layers[0].settings, nullptr);
  EXPECT_FLOAT_EQ(notes.layers[0].settings->envelopes[0].level[3], 0.25f);
  EXPECT_EQ(notes.layers[0].settings->cordCount, voice.cords->Count());
  EXPECT_EQ(notes.transpose, -2);
  ASSERT_EQ(notes.linkCount, 1);
  EXPECT_EQ(notes.links[0].preset, 3);
  EXPECT_EQ(notes.links[0].transpose, 12);
}

// A bank of model presets played through an engine with the voice side installed.
class ModelPresets : public ::testing::Test {
 protected:
  ModelPresets() : execution_(kRate, kBlock, 16, nullptr), voices_(execution_) {}

  // Every voice of the preset plays a looped sine sample.
  CTesselPreset* WithSample(CTesselPreset* p) {
    if (sample_ == nullptr) {
      // 441 Hz has a period of 100 frames, so the loop over frames 0 to 999 holds ten whole
      // periods and joins without a step.
      sample_ = sound_test::SineSample(441.0, kRate, 1000);
      sample_->loopKind = 1;
      sample_->SetLoop(0, 999);
    }
    for (int i = 0; i < p->voices->Count(); ++i) {
      auto* zone = new CTesselSampleZone;
      zone->sample = sample_.get();
      p->voices->At(i)->zones->Append(zone);
    }
    return p;
  }

  void Play(std::vector<CTesselPreset*> presets) {
    for (CTesselPreset* p : presets) WithSample(p);
    // The views copy the presets, so the zones must be in place by now. Each view has its own
    // allocation, which keeps the addresses taken below valid when the vector grows.
    for (CTesselPreset* p : presets) views_.push_back(std::make_unique<CTesselPresetView>(*p));
    std::vector<const CTesselNotePreset*> notes;
    std::vector<const CTesselRTPresetSettings*> parts;
    for (auto& v : views_) {
      notes.push_back(&v->Notes());
      parts.push_back(&v->PartSettings());
    }
    voices_.SetPresets(notes, parts);
    ASSERT_TRUE(voices_.Install());
    voices_.SelectPartPreset(0, 0);
  }

  void Block() {
    execution_.AdmitWaitingVoices(true, 1.0, 0.0, 1e9, 1e9);
    execution_.RenderBlock();
  }

  std::unique_ptr<CTesselSample> sample_;
  // Must stay above voices_, whose constructor takes a reference to it: members are built in this
  // order.
  CTesselExecution execution_;
  CTesselVoiceSystem voices_;
  std::vector<std::unique_ptr<CTesselPresetView>> views_;
};

TEST_F(ModelPresets, DefaultPresetSoundsAndEnds) {
  CTesselPreset preset;
  Play({&preset});
  execution_.NoteOn(0, 60, 100, 0);
  Block();
  Block();
  EXPECT_EQ(execution_.GetVoiceCount(), 1);
  EXPECT_GT(execution_.GetHeldPeak(0), 0.0f);
  execution_.NoteOff(0, 60, 0);
  // The limit of 200 blocks, two seconds, makes a voice that never ends fail the check below
  // instead of hanging the test.
  for (int i = 0; i < 200 && execution_.GetVoiceCount() > 0; ++i) Block();
  EXPECT_EQ(execution_.GetVoiceCount(), 0);
}

TEST_F(ModelPresets, ABankSwapStopsTheOldVoicesFirst) {
  CTesselPresetList first;
  first.Append(WithSample(new CTesselPreset()));
  ASSERT_TRUE(voices_.Install());
  ASSERT_TRUE(voices_.UsePresetList(first));
  voices_.SelectPartPreset(0, 0);
  execution_.NoteOn(0, 60, 100, 0);
  Block();
  EXPECT_EQ(execution_.GetVoiceCount(), 1);
  {
    // This list is destroyed at the closing brace, yet note 62 must still sound later, so playing
    // cannot depend on the list object.
    CTesselPresetList second;
    second.Append(WithSample(new CTesselPreset()));
    second.Append(WithSample(new CTesselPreset()));
    ASSERT_TRUE(voices_.UsePresetList(second));
  }
  Block();  // the old voice is gone; nothing reads the old copies
  EXPECT_EQ(execution_.GetVoiceCount(), 0);
  execution_.NoteOn(0, 62, 100, 0);
  Block();
  EXPECT_EQ(execution_.GetVoiceCount(), 1);
}

TEST_F(ModelPresets, PresetsLinkingInALoopEnd) {
  CTesselPreset a;
  CTesselPreset b;
  a.AddLink(1);
  b.AddLink(0);
  Play({&a, &b});
  execution_.NoteOn(0, 60, 100, 0);  // returns: each link is followed once, A-B-A ends
  Block();
  // One voice each for A, for B through A's link, and for A again through B's link.
  EXPECT_EQ(execution_.GetVoiceCount(), 3);
  execution_.NoteOff(0, 60, 0);
  execution_.NoteOff(0, 60, 0);  // a duplicate note-off
  // The second note-off must leave the count at 0, not take it to -1.
  EXPECT_EQ(voices_.Notes()->HeldKeys(0), 0);
}

}  // namespace
