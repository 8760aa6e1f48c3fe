#include "engine/TesselRTModulators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/TesselTableSet.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 64;

class Modulators : public ::testing::Test {
 protected:
  Modulators() : tables_(kRate, kBlock) { context_.tables = &tables_; }
  TesselTableSet tables_;
  CTesselModulationContext context_;
};

// A sine LFO swings +-0.5 with the period of its table rate; the first step starts it.
TEST_F(Modulators, SineLfoPeriodAndRange) {
  CTesselLFOSettings s;
  s.shape = CTesselRTLFO::kSine;
  s.rate = 0.5f;
  CTesselRTLFO lfo(&context_);
  lfo.Prepare(s, 0);
  lfo.Trigger();
  const double perBlock = lfo.RatePerBlock();
  ASSERT_GT(perBlock, 0.0);
  float lo = 1.0f;
  float hi = -1.0f;
  int crossings = 0;
  float previous = 0.0f;
  const int blocks = 20000;
  for (int b = 0; b < blocks; ++b) {
    lfo.Step();
    const float v = lfo.Output();
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (b > 0 && previous < 0.0f && v >= 0.0f) ++crossings;
    previous = v;
  }
  EXPECT_NEAR(hi, 0.5f, 0.01f);
  EXPECT_NEAR(lo, -0.5f, 0.01f);
  EXPECT_NEAR(crossings, blocks * perBlock / 2.0, 1.5);
}

// Shapes at known phases: a step sequence plays its steps in order over one cycle; the pulse
// shapes start high; "Random" changes only where the phase crosses zero going up.
TEST_F(Modulators, ShapesStepsAndRandom) {
  CTesselLFOSettings s;
  s.shape = CTesselRTLFO::kOctaves;
  s.rate = 0.5f;
  CTesselRTLFO lfo(&context_);
  lfo.Prepare(s, 0);
  lfo.Trigger();
  std::vector<float> seen;
  for (int b = 0; b < 4000 && seen.size() < 5; ++b) {
    lfo.Step();
    if (seen.empty() || seen.back() != lfo.Output()) seen.push_back(lfo.Output());
  }
  EXPECT_EQ(seen, (std::vector<float>{0.0f, 1.0f, 0.0f, -1.0f, 0.0f}));

  s.shape = CTesselRTLFO::kPulse25;
  lfo.Prepare(s, 0);
  lfo.Trigger();
  EXPECT_EQ(lfo.Output(), 1.0f);

  s.shape = CTesselRTLFO::kRandom;
  lfo.Prepare(s, 0);
  lfo.Trigger();
  int changes = 0;
  int upCrossings = 0;
  float value = lfo.Output();
  float phase = lfo.Phase();
  for (int b = 0; b < 5000; ++b) {
    lfo.Step();
    if (phase < 0.0f && lfo.Phase() >= 0.0f) ++upCrossings;
    if (lfo.Output() != value) ++changes;
    value = lfo.Output();
    phase = lfo.Phase();
  }
  EXPECT_GT(upCrossings, 5);
  EXPECT_EQ(changes, upCrossings);
  EXPECT_STREQ(CTesselRTLFO::ShapeName(15), "Hemi-quaver");
}

// Key sync: two notes started in the same block share the phase; a later block moves it.
TEST_F(Modulators, KeySyncFollowsTheBlockClock) {
  uint32_t counter = 1234;
  context_.blockCounter = &counter;
  CTesselLFOSettings s;
  s.shape = CTesselRTLFO::kTriangle;
  s.keySync = 1;
  CTesselRTLFO a(&context_, 3);
  CTesselRTLFO b(&context_, 7);
  a.Prepare(s, 0);
  b.Prepare(s, 0);
  a.Trigger();
  b.Trigger();
  EXPECT_EQ(a.Phase(), b.Phase());
  counter += 10;
  b.Trigger();
  EXPECT_NE(a.Phase(), b.Phase());
}

class FuncGen : public Modulators {
 protected:
  CTesselRTFuncGen& Start(int direction, int length) {
    for (int i = 0; i < 64; ++i) steps_[i] = static_cast<float>(i) / 64.0f;
    settings_.steps = steps_;
    settings_.triggers = triggers_;
    settings_.direction = direction;
    settings_.length = length;
    settings_.rate = 1.0f;  // fastest table rate
    gen_.Prepare(settings_, 0, 0);
    gen_.Trigger();
    return gen_;
  }
  float steps_[64] = {};
  bool triggers_[64] = {};
  CTesselFuncGenSettings settings_;
  CTesselRTFuncGen gen_{&context_, 11};
};

TEST_F(FuncGen, DirectionsLengthAndOneShot) {
  // Forward over 4 steps: 0, 1, 2, 3, 0, ...
  CTesselRTFuncGen& g = Start(0, 3);
  std::vector<int> order{g.StepIndex()};
  for (int b = 0; b < 2000 && order.size() < 6; ++b) {
    g.Step();
    if (g.StepIndex() != order.back()) order.push_back(g.StepIndex());
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 0, 1}));

  // Length 0 stays on step 0.
  Start(0, 0);
  for (int b = 0; b < 2000; ++b) gen_.Step();
  EXPECT_EQ(gen_.StepIndex(), 0);

  // One-shot stops at its last step.
  Start(5, 5);
  for (int b = 0; b < 20000; ++b) gen_.Step();
  EXPECT_EQ(gen_.StepIndex(), 5);
  EXPECT_FLOAT_EQ(gen_.Output(), 5.0f / 64.0f);

  // A random walk steps back about one time in ten.
  Start(4, 63);
  int back = 0;
  int moves = 0;
  int last = gen_.StepIndex();
  for (int b = 0; b < 200000 && moves < 4000; ++b) {
    gen_.Step();
    const int now = gen_.StepIndex();
    if (now == last) continue;
    ++moves;
    if (now == last - 1 || (last == 0 && now == 63)) ++back;
    last = now;
  }
  EXPECT_NEAR(static_cast<double>(back) / moves, 0.1, 0.03);
}

}  // namespace
