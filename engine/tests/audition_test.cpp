// The audition voice: one sample on its own into bus 0 at the master level, started through the
// engine, finishing by itself and giving the sample's use back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "dsp/TesselBuffer.h"
#include "dsp/tests/SoundTestSupport.h"
#include "engine/TesselCreator.h"
#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "engine/TesselRTAudition.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 64;

// A one-shot stereo sine: left at amplitude 0.5, right at 0.25.
std::unique_ptr<CTesselSample> StereoSine(int frames) {
  sound_test::EnsurePlatform();
  auto s = std::make_unique<CTesselSample>();
  s->channelMode = 3;
  s->sampleRate = kRate;
  if (!s->AllocateChannelData(frames, 4)) return nullptr;
  for (int f = 0; f < frames; ++f) {
    const float v = static_cast<float>(std::sin(2.0 * 3.14159265358979 * 441.0 * f / kRate));
    static_cast<float*>(s->GetChannelData(0))[f] = 0.5f * v;
    static_cast<float*>(s->GetChannelData(1))[f] = 0.25f * v;
  }
  return s;
}

// Peaks of the left and right channels of bus 0 over blocks until the audition ends.
struct Heard {
  float left = 0.0f;
  float right = 0.0f;
  bool leftEqualsRight = true;
  int blocks = 0;
};
Heard RenderAudition(CTesselExecution& e, int limit = 400) {
  Heard h;
  while (e.IsAuditionActive() && h.blocks < limit) {
    e.RenderBlock();
    ++h.blocks;
    const float* bus = e.GetBusSamples(0);
    for (int i = 0; i < kBlock; ++i) {
      h.left = std::max(h.left, std::fabs(bus[2 * i]));
      h.right = std::max(h.right, std::fabs(bus[2 * i + 1]));
      h.leftEqualsRight = h.leftEqualsRight && bus[2 * i] == bus[2 * i + 1];
    }
  }
  return h;
}

class AuditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sound_test::EnsurePlatform();
    CreateTesselCreator(kRate, kBlock);
    engine_ = std::make_unique<CTesselEngine>(kRate, kBlock, 16);
    ASSERT_NE(engine_->GetExecution(), nullptr);
  }
  void TearDown() override {
    engine_.reset();
    DeleteTesselCreator();
  }
  CTesselExecution& Execution() { return *engine_->GetExecution(); }
  std::unique_ptr<CTesselEngine> engine_;
};

TEST_F(AuditionTest, AMonoSampleIsHeardEquallyOnBothChannelsAndEndsByItself) {
  auto sample = sound_test::SineSample(441.0, kRate, 4410, 4, 0.5);
  ASSERT_NE(sample, nullptr);
  engine_->AuditionSample(sample.get(), sample->rootKey);
  EXPECT_TRUE(Execution().IsAuditionActive());
  EXPECT_EQ(sample->useCount, 1);
  const Heard h = RenderAudition(Execution());
  EXPECT_FALSE(Execution().IsAuditionActive());  // a one-shot ends by itself
  EXPECT_LT(h.blocks, 4410 / kBlock + 4);
  EXPECT_NEAR(h.left, 0.5f, 0.02f);
  EXPECT_TRUE(h.leftEqualsRight);
  EXPECT_EQ(sample->useCount, 0);
}

TEST_F(AuditionTest, AStereoSampleWithItsSecondChannelOffIsHeardOnTheLeftOnly) {
  auto sample = StereoSine(2205);
  ASSERT_NE(sample, nullptr);
  engine_->AuditionSample(sample.get(), sample->rootKey);
  Heard h = RenderAudition(Execution());
  EXPECT_NEAR(h.left, 0.5f, 0.02f);
  EXPECT_NEAR(h.right, 0.25f, 0.02f);
  sample->channelEnabled[1] = 0;
  engine_->AuditionSample(sample.get(), sample->rootKey);
  h = RenderAudition(Execution());
  EXPECT_NEAR(h.left, 0.5f, 0.02f);
  EXPECT_EQ(h.right, 0.0f);
  EXPECT_EQ(sample->useCount, 0);
}

TEST_F(AuditionTest, StartingAnotherAuditionGivesThePreviousSampleBack) {
  auto first = sound_test::SineSample(441.0, kRate, 44100, 4, 0.5);
  auto second = sound_test::SineSample(882.0, kRate, 2205, 4, 0.5);
  engine_->AuditionSample(first.get(), 60);
  for (int i = 0; i < 10; ++i) Execution().RenderBlock();
  EXPECT_EQ(first->useCount, 1);
  engine_->AuditionSample(second.get(), 60);
  EXPECT_EQ(first->useCount, 0);
  EXPECT_EQ(second->useCount, 1);
  RenderAudition(Execution());
  EXPECT_EQ(second->useCount, 0);
  // Stopping: the next block finishes the audition.
  engine_->AuditionSample(first.get(), 60);
  ASSERT_TRUE(Execution().StopAudition());
  EXPECT_FALSE(Execution().IsAuditionActive());
  engine_->AuditionSample(nullptr, 60);  // nothing to play: stays idle
  EXPECT_FALSE(Execution().IsAuditionActive());
  engine_.reset();  // the voice gives back the sample it still held
  EXPECT_EQ(first->useCount, 0);
}

// The audition takes bus 0 over while it plays: its block replaces what the parts wrote there,
// and a voice without a sample clears the bus as it finishes.
TEST_F(AuditionTest, TheAuditionReplacesBusZeroAndWithoutASampleClearsIt) {
  CTesselRTAudition voice(&Execution(), kRate, kBlock, nullptr, nullptr);
  ASSERT_TRUE(voice.IsReady());
  std::unique_ptr<CTesselBuffer> bus(TesselCreator()->NewBuffer(TesselUseSse(), kBlock, true));
  ASSERT_NE(bus, nullptr);
  const auto fill = [&] { std::fill(bus->data, bus->data + 2 * kBlock, 1.0f); };
  const auto peak = [&] {
    float p = 0.0f;
    for (int i = 0; i < 2 * kBlock; ++i) p = std::max(p, std::fabs(bus->data[i]));
    return p;
  };
  auto sample = StereoSine(2205);
  ASSERT_NE(sample, nullptr);
  voice.Start(sample.get(), sample->rootKey);
  for (int block = 0; block < 4; ++block) {
    fill();
    ASSERT_TRUE(voice.Render(bus.get()));
    EXPECT_LE(peak(), 0.51f) << "block " << block << " was mixed into the bus, not written over it";
  }
  voice.Stop();
  fill();
  EXPECT_FALSE(voice.Render(bus.get()));
  EXPECT_EQ(sample->useCount, 0);
  fill();
  EXPECT_FALSE(voice.Render(bus.get()));  // no sample
  EXPECT_EQ(peak(), 0.0f);
}

}  // namespace
