#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselTableSet.h"
#include "dsp/tests/SoundTestSupport.h"
#include "engine/TesselCreator.h"
#include "engine/TesselMidi.h"
#include "engine/TesselRTSampleZone.h"
#include "engine/TesselRTVoice.h"
#include "model/TesselVoiceBlocks.h"
#include "testing/CountingAllocator.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 64;

// A zone of a stereo sample: width 0.5 centred sends 0.75 of each channel to its own side and
// 0.25 to the other, each side then scaled by the pan law; a muted zone moves on in silence.
TEST(SampleZone, StereoWidthAndMute) {
  TesselTableSet tables(kRate, kBlock);
  auto sample = sound_test::SineSample(441.0, kRate, 5000);
  sample->channelMode = 3;
  ASSERT_TRUE(sample->AllocateChannelData(5000, 2));
  CTesselSampleZone model;
  model.rootKey = 69;
  model.sample = sample.get();
  TesselOscillatorTuning tuning;
  UTsRTOscillatorCreator creator;
  UTesselPCCreator factory(kRate, kBlock);
  CTesselRTSampleZone zone(&tables, kRate, kBlock, &creator, &factory);
  zone.Setup(&tuning, false, &model, sample.get(), 69.0f, 1.0f, false, 0.5f);
  zone.Start(1.0f, 0.5f);
  const float* m = zone.PanGains();
  const TesselPanGains law = TesselTableSet::PanGains(0.5, *tables.pan);
  EXPECT_FLOAT_EQ(zone.IsStereo(), true);
  // Width only applies to a chorus pair; an unpaired stereo zone has width 1.
  EXPECT_FLOAT_EQ(m[0], law.left);
  EXPECT_FLOAT_EQ(m[2], 0.0f);

  TesselOscillatorTuning chorus;
  chorus.chorusAmount = 1.0f;
  zone.Setup(&chorus, false, &model, sample.get(), 69.0f, 1.0f, false, 0.5f);
  zone.Start(1.0f, 0.5f);
  EXPECT_TRUE(zone.IsPaired());
  EXPECT_FLOAT_EQ(m[0], 0.75f * law.left);
  EXPECT_FLOAT_EQ(m[1], 0.75f * law.right);
  EXPECT_FLOAT_EQ(m[2], 0.25f * law.right);
  EXPECT_FLOAT_EQ(m[3], 0.25f * law.left);

  model.mute = true;
  auto mono = sound_test::SineSample(441.0, kRate, 5000);
  model.sample = mono.get();
  zone.Setup(&tuning, false, &model, mono.get(), 69.0f, 1.0f, false, 1.0f);
  zone.Start(1.0f, 0.5f);
  CTesselBuffer buffer(kBlock, true);
  CTesselBuffer out(kBlock, true);
  out.Clear();
  for (int b = 0; b < 4; ++b) {
    zone.RenderBlock(&buffer);
    zone.Mix(&buffer, 1.0f, 0.5f, &out);
  }
  EXPECT_EQ(out.Peak(), 0.0f);
  EXPECT_GT(zone.Oscillator(0).PositionLeft(), 3.0 * kBlock);
}

// The zone mix over block sizes that end inside each width of its loops (8, 4 and single frames):
// every frame gets (start + step x k) x sample added to what the output held, and the first zone's
// mix (accumulate off) gives exactly what adding to a cleared output gives.
TEST(SampleZone, MixArithmeticIsTheSameAtEveryFrame) {
  for (const int n : {64, 37, 6}) {
    for (const bool stereo : {false, true}) {
      TesselTableSet tables(kRate, n);
      auto sample = sound_test::SineSample(441.0, kRate, 5000);
      if (stereo) {
        sample->channelMode = 3;
        ASSERT_TRUE(sample->AllocateChannelData(5000, 2));
      }
      CTesselSampleZone model;
      model.rootKey = 69;
      model.sample = sample.get();
      TesselOscillatorTuning tuning;
      UTsRTOscillatorCreator creator;
      UTesselPCCreator factory(kRate, n);
      CTesselRTSampleZone zone(&tables, kRate, n, &creator, &factory);
      zone.Setup(&tuning, false, &model, sample.get(), 69.0f, 1.0f, false, 1.0f);
      zone.Start(1.0f, 0.5f);
      CTesselBuffer in(n, stereo);
      CTesselBuffer held(n, true);
      CTesselBuffer out(n, true);
      for (int i = 0; i < in.sampleCount; ++i) in.data[i] = std::sin(0.37f * static_cast<float>(i)) * 0.8f;
      for (int i = 0; i < 2 * n; ++i) held.data[i] = out.data[i] = 0.01f * static_cast<float>(i % 7) - 0.02f;
      float start[4];
      std::copy(zone.PanGains(), zone.PanGains() + 4, start);
      zone.Mix(&in, 0.5f, 0.3f, &out);
      const float* target = zone.PanGains();
      const float inverse = static_cast<float>(1.0 / n);
      float step[4];
      for (int i = 0; i < 4; ++i) step[i] = (target[i] - start[i]) * inverse;
      for (int f = 0; f < n; ++f) {
        const float k = static_cast<float>(f + 1);
        float l;
        float r;
        if (stereo) {
          const float a = in.data[2 * f];
          const float b = in.data[2 * f + 1];
          l = (start[0] + step[0] * k) * a + (start[3] + step[3] * k) * b;
          r = (start[1] + step[1] * k) * b + (start[2] + step[2] * k) * a;
        } else {
          l = (start[0] + step[0] * k) * in.data[f];
          r = (start[1] + step[1] * k) * in.data[f];
        }
        ASSERT_EQ(out.data[2 * f], held.data[2 * f] + l) << n << " " << stereo << " " << f;
        ASSERT_EQ(out.data[2 * f + 1], held.data[2 * f + 1] + r) << n << " " << stereo << " " << f;
      }
      // The same block as a first zone: over an output of leftovers, as if it had been cleared.
      zone.Start(1.0f, 0.5f);
      CTesselBuffer cleared(n, true);
      cleared.Clear();
      zone.Mix(&in, 0.5f, 0.3f, &cleared);
      zone.Start(1.0f, 0.5f);
      zone.Mix(&in, 0.5f, 0.3f, &held, false);
      for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(held.data[i], cleared.data[i]) << n << " " << stereo << " " << i;
    }
  }
}

class SampleVoice : public ::testing::Test {
 protected:
  SampleVoice() : tables_(kRate, kBlock) {
    context_.tables = &tables_;
    for (float& r : settings_.envelopes[0].rate) r = 0.0f;
    settings_.envelopes[0].level[3] = 1.0f;
    layer_.settings = &settings_;
    sample_ = sound_test::SineSample(440.0, kRate, 3 * kRate);
    CTesselSampleZone zone;
    zone.rootKey = 69;
    zone.sample = sample_.get();
    settings_.zones.push_back(zone);
    settings_.playsZones = true;
    zone_ = &settings_.zones[0];
  }

  std::unique_ptr<CTesselRTVoice> Start(int key) {
    settings_.cords = cords_.data();
    settings_.cordCount = static_cast<int32_t>(cords_.size());
    auto voice = std::make_unique<CTesselRTVoice>(&context_, kRate, kBlock, nullptr, nullptr);
    CTesselVoiceStart s;
    s.layer = &layer_;
    s.key = key;
    s.velocity = 1.0f;
    voice->Start(s);
    return voice;
  }

  // Left channel of `blocks` blocks.
  std::vector<float> Render(CTesselRTVoice& voice, int blocks) {
    std::vector<float> out;
    out.reserve(static_cast<size_t>(blocks) * kBlock);
    for (int b = 0; b < blocks; ++b) {
      voice.RenderBlock();
      for (int f = 0; f < kBlock; ++f) out.push_back(voice.Output()->data[2 * f]);
    }
    return out;
  }

  TesselTableSet tables_;
  CTesselModulationContext context_;
  CTesselRTVoiceSettings settings_;
  CTesselNoteLayer layer_;
  std::unique_ptr<CTesselSample> sample_;
  CTesselSampleZone* zone_;
  std::vector<CTesselRouting> cords_;
};

// The voice plays its zone's sample at the key's pitch through its filter, without allocating.
TEST_F(SampleVoice, PlaysTheZoneAtTheKeysPitch) {
  for (int key : {69, 81}) {
    auto voice = Start(key);
    ASSERT_EQ(voice->ActiveZoneCount(), 1);
    std::vector<float> out;
    out.reserve(700 * kBlock);
    calder::testing::AllocationScope scope;
    for (int b = 0; b < 700; ++b) {
      ASSERT_FALSE(voice->RenderBlock());
      for (int f = 0; f < kBlock; ++f) out.push_back(voice->Output()->data[2 * f]);
    }
    EXPECT_EQ(scope.Count(), 0u);
    EXPECT_NEAR(sound_test::MeasureFrequency(out, kRate), key == 69 ? 440.0 : 880.0, 0.5);
  }
}

// A low-pass at its lowest cutoff: the 440 Hz tone loses most of its level against no filter.
TEST_F(SampleVoice, PlaysThroughTheFilter) {
  auto open = Start(69);
  const std::vector<float> dry = Render(*open, 200);
  settings_.filter.type = 2;  // 6-pole low-pass
  settings_.filter.frequency = 0.0f;
  auto closed = Start(69);
  const std::vector<float> wet = Render(*closed, 200);
  const double a = sound_test::Rms(dry.data() + 100 * kBlock, 100 * kBlock);
  const double b = sound_test::Rms(wet.data() + 100 * kBlock, 100 * kBlock);
  EXPECT_LT(20.0 * std::log10(b / a), -20.0);
}

// A one-shot zone ends the voice one tail after the sample end, although the envelope holds.
TEST_F(SampleVoice, OneShotEndsTheVoice) {
  zone_->playMode = 4;
  auto voice = Start(69);
  int blocks = 0;
  while (!voice->RenderBlock() && blocks < 10000) ++blocks;
  EXPECT_NEAR(blocks, 3 * kRate / kBlock, 3);
}

// LFO 1 (sine) into Pitch with amount 1/16: the 32-semitone pitch scale makes it +-1 semitone.
// The measured frequency swings between 440 x 2^(-1/12) and 440 x 2^(1/12) at the LFO's rate.
TEST_F(SampleVoice, LfoToPitchModulatesTheFrequency) {
  settings_.lfoActive[0] = true;
  settings_.lfos[0].shape = CTesselRTLFO::kSine;
  settings_.lfos[0].rate = 0.3f;
  cords_ = {CTesselRouting(96, 48, 1.0f / 16.0f)};
  auto voice = Start(69);
  const double lfoHz = voice->Lfo(0).RatePerBlock() / 2.0 * kRate / kBlock;
  ASSERT_GT(lfoHz, 1.0);
  ASSERT_LT(lfoHz, 20.0);
  const std::vector<float> out = Render(*voice, 3 * kRate / kBlock);
  // Instantaneous frequency from successive upward zero crossings.
  std::vector<double> times;
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i - 1] < 0.0f && out[i] >= 0.0f) times.push_back((i - 1) + out[i - 1] / (out[i - 1] - out[i]));
  }
  std::vector<double> hz;
  for (size_t i = 1; i < times.size(); ++i) hz.push_back(kRate / (times[i] - times[i - 1]));
  const double hi = *std::max_element(hz.begin() + 50, hz.end());
  const double lo = *std::min_element(hz.begin() + 50, hz.end());
  EXPECT_NEAR(hi, 440.0 * std::pow(2.0, 1.0 / 12), 2.0);
  EXPECT_NEAR(lo, 440.0 * std::pow(2.0, -1.0 / 12), 2.0);
  // The modulation rate: upward crossings of the centre frequency over the measured span.
  int cycles = 0;
  double first = -1.0;
  double last = 0.0;
  for (size_t i = 51; i < hz.size(); ++i) {
    if (hz[i - 1] < 440.0 && hz[i] >= 440.0) {
      if (first < 0.0) first = times[i];
      last = times[i];
      ++cycles;
    }
  }
  ASSERT_GT(cycles, 2);
  EXPECT_NEAR((cycles - 1) * kRate / (last - first), lfoHz, 0.05 * lfoHz);
}

}  // namespace

// Function generator 1 (forward, four steps) into Amp Pan: the pan walks the steps at the
// generator's rate; the quarter-note clock into Amp Pan swings it between its two values.
TEST_F(SampleVoice, FunctionGeneratorsAndClocksDriveTheirCords) {
  settings_.funcGenActive[0] = true;
  settings_.funcGens[0].length = 3;
  settings_.funcGens[0].rate = 0.6f;
  const float steps[] = {0.0f, 0.25f, -0.25f, 0.5f};
  for (int k = 0; k < 4; ++k) settings_.funcGenSteps[0][k] = steps[k];
  cords_ = {CTesselRouting(208, 65, 0.5f)};  // "Func Gen 1 +" -> "Amp Pan"
  auto voice = Start(69);
  std::vector<float> seen;
  for (int b = 0; b < 2000 && seen.size() < 6; ++b) {
    voice->RenderBlock();
    if (seen.empty() || seen.back() != voice->PanPosition()) seen.push_back(voice->PanPosition());
  }
  ASSERT_GE(seen.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(seen[i], 0.5f + 0.5f * steps[i % 4]) << i;

  settings_.funcGenActive[0] = false;
  settings_.clockActive[5] = true;  // kind 12: "Clk Quarter Note"
  settings_.clocks[5].synced = true;
  settings_.clocks[5].shape = CTesselRTLFO::kSquare;
  settings_.clocks[5].tempoIndex = 16;
  cords_ = {CTesselRouting(147, 65, 0.5f)};
  auto clocked = Start(69);
  float low = 1.0f;
  float high = 0.0f;
  int changes = 0;
  float last = -1.0f;
  const double perBlock = clocked->Clock(5).RatePerBlock();  // of the phase's span of 2
  ASSERT_GT(perBlock, 0.0);
  const int blocks = static_cast<int>(std::min(20000.0, 4.0 / perBlock + 2.0));  // two cycles
  for (int b = 0; b < blocks; ++b) {
    clocked->RenderBlock();
    const float p = clocked->PanPosition();
    low = std::min(low, p);
    high = std::max(high, p);
    if (last >= 0.0f && p != last) ++changes;
    last = p;
  }
  EXPECT_FLOAT_EQ(low, 0.5f);
  EXPECT_FLOAT_EQ(high, 1.0f);
  EXPECT_GE(changes, 2);
}

// Voices take their zones from the engine's shared pool: a voice plays as many overlapping zones
// as its layer has (not a fixed handful), a voice that finds the pool empty plays the zones it got,
// and each zone in play counts one use of its sample until it goes back to the pool.
TEST_F(SampleVoice, ZonesComeFromTheSharedPoolAndCountTheirSamplesUses) {
  std::unique_ptr<UTesselCreator> ownFactory;
  UTesselCreator* factory = TesselCreatorOrOwn(kRate, kBlock, &ownFactory);
  ASSERT_NE(factory, nullptr);
  std::unique_ptr<UTsRTOscillatorCreator> creator(factory->NewOscillatorCreator(TesselUseSse(), kBlock));
  CTesselRTSampleZoneList pool;  // owns its zones
  for (int i = 0; i < 8; ++i) pool.PushBack(new CTesselRTSampleZone(&tables_, kRate, kBlock, creator.get(), factory));
  context_.zonePool = &pool;

  auto single = Start(69);
  ASSERT_EQ(single->ActiveZoneCount(), 1);
  const std::vector<float> one = Render(*single, 40);
  single->ReturnZones();
  EXPECT_EQ(sample_->useCount, 0);
  EXPECT_EQ(pool.count, 8);

  for (int i = 1; i < 6; ++i) settings_.zones.push_back(settings_.zones[0]);  // six zones on the key
  auto first = Start(69);
  EXPECT_EQ(first->ActiveZoneCount(), 6);
  EXPECT_EQ(pool.count, 2);
  EXPECT_EQ(sample_->useCount, 6);
  const std::vector<float> six = Render(*first, 40);
  EXPECT_NEAR(sound_test::Rms(six.data() + 20 * kBlock, 20 * kBlock) / sound_test::Rms(one.data() + 20 * kBlock, 20 * kBlock),
              6.0, 0.01);

  auto second = Start(69);
  EXPECT_EQ(second->ActiveZoneCount(), 2);  // what was left
  EXPECT_EQ(pool.count, 0);
  EXPECT_EQ(sample_->useCount, 8);
  first->ReturnZones();
  EXPECT_EQ(pool.count, 6);
  EXPECT_EQ(sample_->useCount, 2);
  second->ReturnZones();
  EXPECT_EQ(pool.count, 8);
  EXPECT_EQ(sample_->useCount, 0);
  context_.zonePool = nullptr;
}

// The zone-dependent steps of a note start: the sample start offset places the oscillator, and
// the loop choice picks one of the sample's loop zones at once (forced), the jump also moving the
// position to the chosen loop's start.
TEST_F(SampleVoice, NoteStartPlacesTheZoneAndChoosesItsLoop) {
  sample_->loopKind = 1;
  sample_->loopInRelease = 1;
  sample_->SetLoop(1000, 39999);                                        // loop zone 0
  sample_->loopZones->InsertAt(new CTsSampleLoopZone(50000, 60000), 1);  // 1
  sample_->loopZones->InsertAt(new CTsSampleLoopZone(70000, 80000), 2);  // 2
  const double frames = sample_->frameCount;
  struct Case {
    float offset;
    float select;
    bool jump;
    int index;
    double loopStart, loopEnd, position;
  };
  const Case cases[] = {
      {0.25f, 0.5f, false, 1, 50000, 60000, 0.25 * frames}, {0.25f, 0.5f, true, 1, 50000, 60000, 50000},
      {0.0f, 0.9f, false, 2, 70000, 80000, 0},               {0.0f, 0.0f, false, 0, 1000, 40000, 0},
      {0.5f, 0.0f, true, 0, 1000, 40000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " select " << c.select << " jump " << c.jump);
    settings_.sampleOffset = c.offset;
    settings_.loopSelect = c.select;
    settings_.loopSelectJump = c.jump;
    auto voice = Start(69);
    ASSERT_EQ(voice->ActiveZoneCount(), 1);
    const CTesselRTOscillator& osc = voice->Zone(0)->Oscillator(0);
    EXPECT_TRUE(osc.IsLooping());
    EXPECT_EQ(osc.LoopZoneIndex(), c.index);
    EXPECT_EQ(osc.LoopStart(), c.loopStart);
    EXPECT_EQ(osc.LoopEnd(), c.loopEnd);
    EXPECT_NEAR(osc.PositionLeft(), c.position, 1.0);
  }
}

// "Sample Retrigger (+)" rising above 0 restarts the zone's sample from its start, once per rise.
TEST_F(SampleVoice, RetriggerDestinationRestartsTheSample) {
  cords_ = {CTesselRouting(20, 59, 1.0f)};  // "MIDI A" -> "Sample Retrigger (+)"
  auto voice = Start(69);
  ASSERT_EQ(voice->ActiveZoneCount(), 1);
  const CTesselRTOscillator& osc = voice->Zone(0)->Oscillator(0);
  for (int b = 0; b < 200; ++b) voice->RenderBlock();
  const double before = osc.PositionLeft();
  ASSERT_GT(before, 150.0 * kBlock);
  voice->ControllerChanged(0, 1.0f);
  int restartedAt = -1;
  double last = before;
  for (int b = 0; b < 40 && restartedAt < 0; ++b) {
    voice->RenderBlock();
    if (osc.PositionLeft() < last) restartedAt = b;
    last = osc.PositionLeft();
  }
  ASSERT_GE(restartedAt, 0);
  EXPECT_LE(osc.PositionLeft(), 2.0 * kBlock);
  // Held high it does not restart again.
  for (int b = 0; b < 100; ++b) voice->RenderBlock();
  EXPECT_GT(osc.PositionLeft(), 90.0 * kBlock);
}

// A legato re-key keeps a zone the new key plays too: the same zone object continues, steady,
// its oscillator moving on from where it was (no restart, no fade out and in).
TEST_F(SampleVoice, LegatoReKeyContinuesTheZone) {
  settings_.zones[0].keyWindow = CTesselTrapWin{0, 0, 127, 127};
  auto voice = Start(69);
  for (int b = 0; b < 20; ++b) voice->RenderBlock();
  CTesselRTSampleZone* before = voice->Zone(0);
  const double position = before->Oscillator(0).PositionLeft();
  voice->Retrigger(72, 0, 1.0f, 69);
  ASSERT_EQ(voice->ActiveZoneCount(), 1);
  EXPECT_EQ(voice->Zone(0), before);
  EXPECT_EQ(before->Fade(), CTesselRTSampleZone::kSteady);
  EXPECT_FALSE(before->IsEnded());
  EXPECT_GE(before->Oscillator(0).PositionLeft(), position);
  voice->RenderBlock();
  EXPECT_GT(before->Oscillator(0).PositionLeft(), position);
  EXPECT_NEAR(before->Oscillator(0).RatioLeft(), std::pow(2.0, 3.0 / 12.0), 1e-3);
}

// The part's filter-type override (the MIDI input's per-channel byte) replaces the layer's type.
TEST_F(SampleVoice, PartFilterOverrideApplies) {
  CTesselMidi midi;
  context_.midi = &midi;
  midi.filterOverride[0] = 2;  // 6-pole low-pass over the layer's "no filter"
  settings_.filter.frequency = 0.0f;
  auto voice = Start(69);
  ASSERT_NE(voice->Filter()->Type(), nullptr);
  EXPECT_GT(voice->Filter()->SectionCount(), 0);
  const std::vector<float> out = Render(*voice, 200);
  EXPECT_LT(sound_test::Rms(out.data() + 100 * kBlock, 100 * kBlock), 0.05);
  context_.midi = nullptr;
}

// Tempo playback: the part's channel mode decides (-1 takes the preset's own setting, 1 is on,
// anything else off). With it a sliced zone plays its slices at the engine's tempo (120 over the
// recorded 60: the slice clock runs twice as fast); without it the zone plays straight.
TEST_F(SampleVoice, ChannelModeDecidesTempoPlayback) {
  auto beats = sound_test::BeatSample(440.0, kRate, 60.0, 3);
  zone_->sample = beats.get();
  zone_->originalTempo = 60.0;
  CTesselMidi midi;
  struct Case {
    bool withMidi;
    int16_t channelMode;
    bool presetSetting;
    bool expected;
  };
  const Case cases[] = {
      {false, -1, true, true}, {false, -1, false, false}, {true, -1, true, true}, {true, -1, false, false},
      {true, 1, false, true},  {true, 1, true, true},     {true, 0, true, false}, {true, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "midi " << c.withMidi << " mode " << c.channelMode << " preset "
                                    << c.presetSetting);
    context_.midi = c.withMidi ? &midi : nullptr;
    midi.channelMode[0] = c.channelMode;
    settings_.tempoPlayback = c.presetSetting;
    auto voice = Start(69);
    ASSERT_EQ(voice->ActiveZoneCount(), 1);
    const CTesselRTOscillator& osc = voice->Zone(0)->Oscillator(0);
    EXPECT_EQ(osc.IsTempoSynced(), c.expected);
    EXPECT_EQ(osc.IsSliceMode(), c.expected);
    const std::vector<float> out = Render(*voice, 100);
    EXPECT_GT(sound_test::Rms(out.data(), out.size()), 0.1);
    if (c.expected) {
      EXPECT_NEAR(osc.SliceRatio(), 2.0, 1e-6);
    }
  }
  context_.midi = nullptr;
}
