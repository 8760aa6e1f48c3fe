#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/tests/SoundTestSupport.h"
#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "engine/TesselRTVoice.h"
#include "engine/TesselVoiceExecution.h"
#include "engine/TesselVoiceSystem.h"
#include "engine/tests/RecordingExecution.h"
#include "testing/CountingAllocator.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 441;  // 10 ms

float Entry(int i) { return static_cast<float>(i) / 255.0f; }

// An engine with the voice side installed and one preset of one layer playing a DC test source.
class EngineVoices : public ::testing::Test {
 protected:
  EngineVoices() : execution_(kRate, kBlock, 16, nullptr), voices_(execution_) {
    CTesselEnvelopeSettings& amp = settings_.envelopes[0];
    const float rates[6] = {Entry(17), 0, 0, Entry(30), Entry(17), 0};  // 0.15 s, -, -, 0.36 s, 0.15 s
    const float levels[6] = {1, 1, 1, 0.5f, 0, 0};
    for (int i = 0; i < 6; ++i) {
      amp.rate[i] = rates[i];
      amp.level[i] = levels[i];
    }
    layer_.settings = &settings_;
    preset_.layers = &layer_;
    preset_.layerCount = 1;
    voices_.SetPresets({&preset_});
  }

  void SetUp() override {
    ASSERT_TRUE(voices_.Install());
    voices_.SelectPartPreset(0, 0);
  }

  // One engine block: admission with an ample budget, then the render. Returns bus 0's left
  // sample at the block's last frame.
  float Block() {
    execution_.AdmitWaitingVoices(true, 1.0, 0.0, 1e9, 1e9);
    execution_.RenderBlock();
    return execution_.GetBusSamples(0)[2 * (kBlock - 1)];
  }

  CTesselExecution execution_;
  CTesselVoiceSystem voices_;
  CTesselRTVoiceSettings settings_;
  CTesselNoteLayer layer_;
  CTesselNotePreset preset_;
};

TEST_F(EngineVoices, LevelFollowsTheEnvelopeAndTheVoiceCountReturnsToZero) {
  const float centre = std::sin(3.14159265f / 4.0f);  // equal-power pan at the centre
  execution_.NoteOn(0, 60, 127, 0);
  std::vector<float> levels;
  for (int i = 0; i < 100; ++i) levels.push_back(Block() / centre);
  EXPECT_EQ(execution_.GetVoiceCount(), 1);
  // Classic response: the level is the square of the (attack-curved) envelope.
  const float midAttack = std::sin(8.0f / 15.0f * 3.14159265f / 2.0f);
  EXPECT_NEAR(levels[7], midAttack * midAttack, 0.02);
  EXPECT_NEAR(levels[15], 1.0f, 0.01);
  EXPECT_NEAR(levels[99], 0.25f, 1e-3);  // sustain 0.5, squared
  execution_.NoteOff(0, 60, 64);
  int blocks = 0;
  while (execution_.GetVoiceCount() > 0 && blocks < 100) {
    Block();
    ++blocks;
  }
  EXPECT_NEAR(blocks, 9, 2);  // release from 0.5 over half of 0.15 s
  EXPECT_EQ(execution_.GetVoiceCount(), 0);
  EXPECT_EQ(execution_.VoicePool().count, CTesselExecution::kPoolSize);
  EXPECT_NEAR(Block(), 0.0f, 1e-6);
}

TEST_F(EngineVoices, KeyTimerReleaseTriggerSkipsNotesHeldLong) {
  layer_.keyMode = 13;
  preset_.polyKeyTimerRate = Entry(17);  // reaches 1 after 15 blocks held
  struct Case {
    int heldBlocks;
    bool sounds;
  };
  for (const Case& c : {Case{5, true}, Case{20, false}}) {
    execution_.NoteOn(0, 60, 100, 0);
    for (int i = 0; i < c.heldBlocks; ++i) Block();
    EXPECT_EQ(execution_.GetVoiceCount(), 0);  // a release-trigger layer waits for the note-off
    execution_.NoteOff(0, 60, 100);
    Block();
    Block();
    EXPECT_EQ(execution_.GetVoiceCount() > 0, c.sounds) << c.heldBlocks;
    execution_.KillPart(0);
  }
}

TEST_F(EngineVoices, NoteStartsAtItsFrameOffsetAndCarriesItsTail) {
  CTesselEnvelopeSettings& amp = settings_.envelopes[0];
  for (float& r : amp.rate) r = 0.0f;  // full level at once, silent at once on release
  amp.level[3] = 1.0f;
  execution_.NoteOn(0, 60, 127, 100);
  Block();
  const float* bus = execution_.GetBusSamples(0);
  EXPECT_EQ(bus[2 * 99], 0.0f);
  const float level = bus[2 * 100];
  EXPECT_GT(level, 0.5f);
  EXPECT_FLOAT_EQ(bus[2 * (kBlock - 1)], level);
  Block();
  EXPECT_FLOAT_EQ(bus[0], level);
  EXPECT_FLOAT_EQ(bus[2 * (kBlock - 1)], level);
  // Released: the gain ramps to 0 over the block, shifted like the rest; the frames it pushed
  // past the block end go out in one more block, and then the voice is gone.
  execution_.NoteOff(0, 60, 0);
  Block();
  EXPECT_FLOAT_EQ(bus[2 * 99], level);
  EXPECT_LT(bus[2 * (kBlock - 1)], 0.3f * level);
  Block();
  EXPECT_GT(bus[0], 0.0f);
  EXPECT_LT(bus[0], 0.3f * level);
  EXPECT_EQ(bus[2 * 100], 0.0f);
  Block();
  EXPECT_EQ(execution_.GetVoiceCount(), 0);
  EXPECT_EQ(execution_.VoicePool().count, CTesselExecution::kPoolSize);
}

TEST_F(EngineVoices, KillPartReturnsEveryVoice) {
  for (int key = 40; key < 80; ++key) execution_.NoteOn(0, key, 100, 0);
  Block();
  EXPECT_EQ(execution_.GetVoiceCount(), 40);
  execution_.KillPart(0);
  Block();
  EXPECT_EQ(execution_.GetVoiceCount(), 0);
  EXPECT_EQ(voices_.Notes()->HeldKeys(0), 0);
  EXPECT_EQ(execution_.VoicePool().count, CTesselExecution::kPoolSize);
}

// The voices share one pool of sample zones: once it is used up, a new note steals a voice (the
// oldest held one) and sounds all its zones, instead of starting a voice with none.
TEST_F(EngineVoices, ANoteFindingTheZonePoolEmptyStealsAVoice) {
  std::unique_ptr<CTesselSample> sample = sound_test::SineSample(440.0, kRate, kRate);
  CTesselSampleZone zone;
  zone.rootKey = 69;
  zone.sample = sample.get();
  settings_.zones.assign(4, zone);  // four zones on every key
  settings_.playsZones = true;
  const int room = CTesselExecution::kPoolSize / 4;  // notes the zone pool holds
  for (int key = 0; key < room + 16; ++key) {
    execution_.NoteOn(0, key, 100, 0);
    Block();
  }
  EXPECT_EQ(sample->useCount, CTesselExecution::kPoolSize);
  int voices = 0;
  int lowest = 128;
  for (CTesselSingleLinkObject* o = execution_.PartVoices(0).head; o != nullptr; o = o->next) {
    auto* voice = static_cast<CTesselRTVoice*>(o);
    EXPECT_EQ(voice->ActiveZoneCount(), 4) << "key " << voice->key;
    lowest = std::min(lowest, voice->key);
    ++voices;
  }
  EXPECT_EQ(voices, room);
  EXPECT_EQ(lowest, 16) << "the oldest notes were stolen";
  execution_.KillPart(0);
  Block();
  EXPECT_EQ(sample->useCount, 0);
  settings_.zones.clear();
}

TEST_F(EngineVoices, AFullEngineBlockAllocatesNothing) {
  settings_.testOscillator = CTesselRTVoiceSettings::kTestSine;
  voices_.SelectPartPreset(1, 0);
  execution_.SetPartOutputBus(1, 0);
  calder::testing::AllocationScope scope;
  for (int part = 0; part < 2; ++part) {
    for (int key = 0; key < 128; ++key) execution_.NoteOn(part, key, 100, 0);
  }
  Block();
  EXPECT_EQ(execution_.GetVoiceCount(), kTesselMaxVoices);
  Block();
  execution_.NoteOff(0, 60, 0);
  Block();
  EXPECT_EQ(scope.Count(), 0u);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Through the engine: MIDI bytes in, engine blocks, the output bus out.


namespace {

CTesselEnvelopeSettings TestAdsr() {
  CTesselEnvelopeSettings amp;
  const float rates[6] = {Entry(17), 0, 0, Entry(30), Entry(17), 0};
  const float levels[6] = {1, 1, 1, 0.5f, 0, 0};
  for (int i = 0; i < 6; ++i) {
    amp.rate[i] = rates[i];
    amp.level[i] = levels[i];
  }
  return amp;
}

// An engine built with the voice execution, every part playing the test preset.
class EngineMidi : public ::testing::Test {
 protected:
  EngineMidi() : engine_(kRate, kBlock, kTesselPartCount, &MakeTesselVoiceExecution) {
    execution_ = static_cast<CTesselVoiceExecution*>(engine_.GetExecution());
    execution_->UseTestPreset(CTesselRTVoiceSettings::kTestDC, TestAdsr());
    engine_.SetRealTime(false);  // offline: a preempted block never holds a voice back
  }
  void Send(uint8_t status, uint8_t a, uint8_t b) {
    const uint8_t bytes[3] = {status, a, b};
    engine_.GetMidi()->Ring1().WriteBytes(bytes, 3);
  }
  float Block() {
    engine_.ProcessBlock();
    return execution_->GetBusSamples(0)[2 * (kBlock - 1)];
  }

  calder::testing::ScopedPlatform<> platform_;
  CTesselEngine engine_;
  CTesselVoiceExecution* execution_;
};

TEST_F(EngineMidi, NoteFromTheRingSoundsAndTheVoiceCountReturnsToZero) {
  Send(0x90, 60, 127);
  float peak = 0.0f;
  float level = 0.0f;
  for (int i = 0; i < 60; ++i) {
    level = Block();
    peak = std::max(peak, std::fabs(level));
  }
  EXPECT_EQ(execution_->GetVoiceCount(), 1);
  EXPECT_GT(peak, 0.5f);
  EXPECT_NEAR(level / std::sin(3.14159265f / 4.0f), 0.25f, 0.01f);  // sustain 0.5, squared
  Send(0x80, 60, 0);
  int blocks = 0;
  do {
    Block();
    ++blocks;
  } while (execution_->GetVoiceCount() > 0 && blocks < 100);
  EXPECT_EQ(execution_->GetVoiceCount(), 0);
  EXPECT_LT(blocks, 20);
}

TEST_F(EngineMidi, EngineTuningMovesThePitch) {
  execution_->SetTuning(0.5f);
  Send(0x90, 60, 127);
  Block();
  auto* voice = static_cast<CTesselRTVoice*>(execution_->PartVoices(0).head);
  ASSERT_NE(voice, nullptr);
  EXPECT_FLOAT_EQ(voice->Pitch(), 60.5f);
}

TEST_F(EngineMidi, ChannelVolumeGlidesThePartLevelDown) {
  Send(0x90, 60, 127);
  float full = 0.0f;
  for (int i = 0; i < 60; ++i) full = Block();
  Send(0xB0, 7, 0);  // volume to 0: the part gain follows (volume x expression)^2
  const float next = Block();
  EXPECT_LT(next, full);
  EXPECT_GT(next, 0.0f);  // a glide, not a jump
  float level = next;
  for (int i = 0; i < 400; ++i) level = Block();
  EXPECT_NEAR(level, 0.0f, 1e-6);
  EXPECT_EQ(execution_->GetVoiceCount(), 1);  // still held, only silent
}

}  // namespace
