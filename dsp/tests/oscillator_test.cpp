#include "dsp/TesselRTOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselTableSet.h"
#include "dsp/tests/SoundTestSupport.h"
#include "model/TesselVoiceBlocks.h"
#include "testing/CountingAllocator.h"

namespace {

using sound_test::MeasureFrequency;
using sound_test::SineSample;

constexpr int32_t kBlock = 64;

struct Player {
  Player(int32_t rate, bool highQuality)
      : tables(BuildTesselTables(rate, kBlock)), buffer(kBlock, true), oscillator(&creator, tables.get(), rate, kBlock) {
    creator.SetHighQuality(highQuality);
    zone.rootKey = 69;
  }
  void Start(CTesselSample* sample, float key) {
    zone.sample = sample;
    oscillator.Setup(&tuning, false, &zone, sample, key);
    oscillator.SetStartPosition(0.0f);
  }
  // Renders blocks until `frames` frames are out or the note ends; returns the left channel.
  std::vector<float> Render(int frames, int* soundingBlocks = nullptr) {
    std::vector<float> out;
    int blocks = 0;
    while (static_cast<int>(out.size()) < frames) {
      bool starved = false;
      const bool sounding = oscillator.RenderBlock(&buffer, &starved);
      const int step = buffer.stereo ? 2 : 1;
      for (int f = 0; f < kBlock; ++f) out.push_back(buffer.data[f * step]);
      ++blocks;
      if (!sounding) break;
    }
    if (soundingBlocks) *soundingBlocks = blocks;
    return out;
  }

  TesselTableRef tables;
  UTsRTOscillatorCreator creator;
  CTesselBuffer buffer;
  CTesselRTOscillator oscillator;
  TesselOscillatorTuning tuning;
  CTesselSampleZone zone;
};

// The main road: a 440 Hz sample rooted at 69 plays 440 Hz at 69 and 880 Hz at 81, with either
// interpolator, also when the sample's rate differs from the engine's.
TEST(Oscillator, PlaysAtTheKeysPitch) {
  struct Case {
    uint32_t sampleRate;
    float key;
    bool highQuality;
    double expected;
  } cases[] = {
      {44100, 69, false, 440.0}, {44100, 81, false, 880.0}, {44100, 69, true, 440.0},
      {44100, 81, true, 880.0},  {48000, 69, false, 440.0}, {48000, 81, true, 880.0},
      {22050, 57, true, 220.0},
  };
  for (const Case& c : cases) {
    auto sample = SineSample(440.0, c.sampleRate, 3 * c.sampleRate);
    Player p(44100, c.highQuality);
    p.Start(sample.get(), c.key);
    const std::vector<float> out = p.Render(44100);
    EXPECT_NEAR(MeasureFrequency(out, 44100.0), c.expected, 0.5)
        << "rate " << c.sampleRate << " key " << c.key << " hq " << c.highQuality;
  }
}

// A sample looped over a whole number of periods renders without a step at its wraps: no
// sample-to-sample change exceeds what the sine itself makes. Held, then released: playback
// leaves the loop at its end, runs on to the zone end without a jump and stops one tail later.
TEST(Oscillator, LoopWrapsAreSeamlessAndReleasePlaysOut) {
  for (bool hq : {false, true}) {
    for (int loopStart : {0, 2000}) {
      // 441 Hz at 44100: 100 frames a period; the loop spans 50 periods.
      auto sample = SineSample(441.0, 44100, 20000, 2, 0.5);
      sample->loopKind = 1;
      sample->SetLoop(loopStart, loopStart + 5000 - 1);
      Player p(44100, hq);
      p.Start(sample.get(), 69.37f);  // a ratio that does not divide the loop
      const std::vector<float> held = p.Render(44100);
      const double maxStep = 2.0 * 3.14159265 * 441.0 * 1.0215 / 44100.0 * 0.5;
      double worst = 0.0;
      for (size_t i = 1; i < held.size(); ++i) worst = std::max(worst, std::fabs(double(held[i]) - held[i - 1]));
      EXPECT_LT(worst, maxStep * 1.05) << "hq " << hq << " loop start " << loopStart;
      EXPECT_GT(p.oscillator.PositionLeft(), loopStart);

      p.oscillator.Release();
      int blocks = 0;
      const std::vector<float> tail = p.Render(44100 * 2, &blocks);
      double tailWorst = 0.0;
      size_t lastLoud = 0;
      for (size_t i = 1; i < tail.size(); ++i) {
        if (tail[i] != 0.0f) lastLoud = i;
      }
      // Up to the last frames before the sample end, where the taps read the silence after it.
      for (size_t i = 1; i + 8 < lastLoud; ++i) {
        tailWorst = std::max(tailWorst, std::fabs(double(tail[i]) - tail[i - 1]));
      }
      EXPECT_LT(tailWorst, maxStep * 1.05);
      // It played on past the loop to the sample end (about 20000 - loop end frames at 1.0215).
      EXPECT_GT(lastLoud, 1000u);
      EXPECT_LT(static_cast<int>(tail.size()), 44100 * 2) << "the released note ended";
    }
  }
}

// A one-shot plays to the zone end, is silent from there, and reports its end at the second pass
// over the 64-frame tail; a limit of 2 at ratio 1.5 becomes 3.
TEST(Oscillator, OneShotEndsOneTailAfterTheZoneEnd) {
  auto sample = SineSample(441.0, 44100, 1000);
  Player p(44100, false);
  p.zone.playMode = CTesselRTOscillator::kOneShot;
  p.Start(sample.get(), 69.0f);
  int blocks = 0;
  const std::vector<float> out = p.Render(10000, &blocks);
  // Frame 1000 ends the zone; frame 1064 is the second tail pass, in block 16.
  EXPECT_EQ(blocks, 17);
  for (size_t i = 1000; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_NE(out[999 - 25], 0.0f);

  Player q(44100, false);
  q.zone.playMode = CTesselRTOscillator::kOneShot;
  q.Start(sample.get(), 69.0f + 7.02f);  // ratio just above 1.5
  q.oscillator.SetEndCountLimit(2);
  q.Render(10000);
  EXPECT_EQ(q.oscillator.EndCountLimit(), 3);
}

// Starting offsets, guard frames and kernel choice.
TEST(Oscillator, StartOffsetGuardFramesAndKernelChoice) {
  auto sample = SineSample(441.0, 44100, 1001);
  Player p(44100, true);
  p.zone.playMode = CTesselRTOscillator::kOneShot;
  p.Start(sample.get(), 69.0f);
  p.oscillator.SetStartPosition(0.5f);
  EXPECT_DOUBLE_EQ(p.oscillator.PositionLeft(), 501.0);  // (frame count + 1) / 2

  // A loop from frame 0 to the end: the frames before 0 are those before the end, the frames
  // after the end are those from the loop start.
  auto looped = SineSample(441.0, 44100, 1000);
  looped->loopKind = 1;
  looped->SetLoop(0, 999);
  Player q(44100, true);
  q.Start(looped.get(), 69.0f);
  const auto* d = static_cast<const int16_t*>(looped->GetChannelData(0));
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(d[-k], d[1000 - k]);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(d[1000 + k], d[k]);

  const CTesselBandLimitedTable& bl = *p.tables->bandLimited;
  EXPECT_EQ(p.oscillator.KernelFor(1.0f), 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(p.oscillator.KernelFor(bl.threshold[k]), k);
  EXPECT_EQ(p.oscillator.KernelFor(2.83f), 6);
  EXPECT_EQ(p.oscillator.KernelFor(3.0f), 6);
  EXPECT_EQ(p.oscillator.KernelFor(std::numeric_limits<float>::quiet_NaN()), 6);
  EXPECT_FLOAT_EQ(CTesselRTOscillator(nullptr, p.tables.get(), 44100, 128).StreamingRatioCap(), 32.0f);
  EXPECT_FLOAT_EQ(CTesselRTOscillator(nullptr, p.tables.get(), 44100, 1024).StreamingRatioCap(), 16.0f);
  EXPECT_FLOAT_EQ(CTesselRTOscillator(nullptr, p.tables.get(), 44100, 4096).StreamingRatioCap(), 4.0f);
}

// The 8-tap path band-limits: a sine at 0.4 of the sample's rate played 16 semitones up lies above
// the output's Nyquist frequency, so everything that comes out is alias. Linear interpolation
// lets it through at about -4 dB; the 8-tap path keeps it below -40 dB (about -49 dB).
TEST(Oscillator, EightTapAliasesFarLessThanLinear) {
  auto sample = SineSample(0.4 * 44100, 44100, 4 * 44100, 4, 1.0);
  double level[2] = {};
  for (bool hq : {false, true}) {
    Player p(44100, hq);
    p.Start(sample.get(), 85.0f);  // ratio 2.52: the tone lands at 1.008 of the output rate
    const std::vector<float> out = p.Render(44100);
    level[hq] = 20.0 * std::log10(sound_test::Rms(out.data(), out.size()) * std::sqrt(2.0));
  }
  EXPECT_GT(level[0], -10.0);
  EXPECT_LT(level[1], -40.0);
}

// A chorus pair: the left oscillator a quarter of the detune below, the right one above, each
// writing its own channel; the right channel's start delay writes zeros first.
TEST(Oscillator, ChorusPairRendersOneChannelEach) {
  auto sample = SineSample(440.0, 44100, 3 * 44100);
  Player left(44100, false);
  Player right(44100, false);
  left.tuning.chorusAmount = right.tuning.chorusAmount = 1.0f;
  left.Start(sample.get(), 69.0f);
  right.Start(sample.get(), 69.0f);
  right.oscillator.SetRightChannel(true);
  right.oscillator.SetChorusDelay(-100);
  left.oscillator.SetPitch(0.0f, 4.0f);
  right.oscillator.SetPitch(0.0f, 4.0f);
  EXPECT_NEAR(left.oscillator.RatioLeft(), std::pow(2.0, -1.0 / 12), 1e-5);
  EXPECT_NEAR(right.oscillator.RatioRight(), std::pow(2.0, 1.0 / 12), 1e-5);
  CTesselBuffer buffer(kBlock, true);
  std::vector<float> l;
  std::vector<float> r;
  l.reserve(700 * kBlock);
  r.reserve(700 * kBlock);
  calder::testing::AllocationScope scope;
  for (int b = 0; b < 700; ++b) {
    bool starved = false;
    left.oscillator.RenderBlock(&buffer, &starved);
    right.oscillator.RenderBlock(&buffer, &starved);
    for (int f = 0; f < kBlock; ++f) {
      l.push_back(buffer.data[2 * f]);
      r.push_back(buffer.data[2 * f + 1]);
    }
  }
  EXPECT_EQ(scope.Count(), 0u);
  for (int f = 0; f < 100; ++f) ASSERT_EQ(r[f], 0.0f);
  EXPECT_NE(r[101], 0.0f);
  EXPECT_NEAR(MeasureFrequency(l, 44100.0), 440.0 * std::pow(2.0, -1.0 / 12), 0.5);
  EXPECT_NEAR(MeasureFrequency(r, 44100.0), 440.0 * std::pow(2.0, 1.0 / 12), 0.5);
}

}  // namespace
