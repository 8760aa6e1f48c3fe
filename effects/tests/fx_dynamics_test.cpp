// The compressor's static curve and the limiter's staged attack and ceiling.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/base/TsFxDynamics.h"
#include "effects/tests/FxLibraryHarness.h"

namespace {

double Db(double x) { return 20.0 * std::log10(x); }
float Level(double dB) { return static_cast<float>(std::pow(10.0, dB / 20.0)); }

// A constant level on both channels for `seconds`; returns the left output.
std::vector<float> RunConstant(const FxLibrary& lib, TsFxData* data, float level, int32_t rate,
                               double seconds) {
  FxTestMaster master;
  FxRTPtr rt = FxMakeRT(lib, data, &master, rate, rate / 100);
  const std::size_t frames = static_cast<std::size_t>(seconds * rate);
  return FxChannel(FxRun(*rt, rate / 100, std::vector<float>(frames * 2, level)), 0);
}

TEST(FxDynamics, TimeFactorsAndThresholds) {
  TsFxDynamicsCore core;
  core.Init(48000.0f, true);
  EXPECT_FLOAT_EQ(core.TimeFactor(0.001f), static_cast<float>(std::pow(0.2, 1.0 / 48.0)));
  EXPECT_NEAR(core.TimeFactor(0.001f), 0.967f, 5e-4f);
  EXPECT_EQ(core.TimeFactor(0.0f), core.TimeFactor(0.00001f));
  EXPECT_EQ(core.TimeFactor(100.0f), core.TimeFactor(10.0f));
  core.SetThreshold(-200.0f);
  EXPECT_EQ(core.threshold, 0.0001f);
  core.SetThreshold(30.0f);
  EXPECT_EQ(core.threshold, 16.0f);
  EXPECT_EQ(core.threshold4, 64.0f);
  core.SetRatio(1.0f);  // exponent 0: every entry is 1, 0^0 included
  for (float v : core.curve) ASSERT_EQ(v, 1.0f);
}

TEST(FxCompressor, StaticCurveReducesLevelsAboveTheThresholdByTheRatio) {
  const FxLibrary* lib = FxLoad("compressor");
  ASSERT_NE(lib, nullptr);
  struct Case { float threshold, input, ratio, outputGain, want; };
  const Case cases[] = {
      {-20, -4, 4, 0, -16},   // T + (in - T) / r
      {-20, -4, 2, 0, -12},
      {-10, 0, 10, 0, -9},
      {-30, -10, 1, 6, -4},   // ratio 1: only the output gain
      {-20, -30, 4, 0, -30},  // under the threshold: untouched
      {-20, -10, 0.5f, 0, 0},  // a ratio below 1 expands
      {-20, -10, 4, -24, -41.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threshold << " dB, " << c.input << " dB in, ratio "
                                      << c.ratio);
    FxDataPtr data = FxMakeData(*lib, {{0, c.threshold}, {1, 200}, {2, 1}, {3, c.ratio},
                                       {4, c.outputGain}});
    const std::vector<float> out = RunConstant(*lib, data.get(), Level(c.input), 44100, 3.0);
    EXPECT_NEAR(Db(out.back()), c.want, 0.1);
  }
}

TEST(FxCompressor, SilenceAndTheLowestRatios) {
  const FxLibrary* lib = FxLoad("compressor");
  ASSERT_NE(lib, nullptr);
  FxDataPtr data = FxMakeData(*lib, {});
  for (float v : RunConstant(*lib, data.get(), 0.0f, 44100, 0.1)) ASSERT_EQ(v, 0.0f);

  // A stored ratio of 0 (below what the panel offers) works as the lowest ratio, 0.2, instead of
  // an infinite exponent.
  FxDataPtr zero = FxMakeData(*lib, {{0, -20}, {3, 0}});
  FxDataPtr lowest = FxMakeData(*lib, {{0, -20}, {3, 0.2f}});
  const std::vector<float> a = RunConstant(*lib, zero.get(), 0.2f, 44100, 0.5);
  EXPECT_EQ(a, RunConstant(*lib, lowest.get(), 0.2f, 44100, 0.5));
  for (float v : a) ASSERT_TRUE(std::isfinite(v));

  // An expander driven far over a low threshold takes the gain state below the last table step.
  FxDataPtr loud = FxMakeData(*lib, {{0, -50}, {1, 1}, {3, 0.5f}});
  for (float v : RunConstant(*lib, loud.get(), 1.0e5f, 44100, 0.5)) ASSERT_TRUE(std::isfinite(v));
}

TEST(FxLimiter, AttackSpeedsUpInStagesWithTheOvershoot) {
  const FxLibrary* lib = FxLoad("limiter");
  ASSERT_NE(lib, nullptr);
  const float attack = static_cast<float>(std::pow(0.2, 1.0 / (0.02 * 44100)));  // 20 ms
  struct Case { float level; std::vector<float> factors; };
  // The factor of each of the first four samples at a constant level (threshold 0 dB: T = 1).
  const Case cases[] = {
      {4.5f, {0.45f, 0.92f, attack, attack}},  // 4.5 T, 2.025 T, then under 2 T
      {3.5f, {0.72f, 0.92f, 0.92f, 0.92f}},    // 3.5 T, 2.52 T, 2.32 T, 2.13 T
      {2.5f, {0.92f, 0.92f, 0.92f, attack}},   // 2.5 T, 2.3 T, 2.12 T, 1.95 T
      {1.5f, {attack, attack, attack, attack}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    FxDataPtr data = FxMakeData(*lib, {});
    const std::vector<float> out = RunConstant(*lib, data.get(), c.level, 44100, 0.01);
    float g = 1.0f;
    for (std::size_t n = 0; n < c.factors.size(); ++n) {
      g *= c.factors[n];
      EXPECT_FLOAT_EQ(out[n], c.level * g) << n;
    }
  }
}

TEST(FxLimiter, OutputSettlesAtTheCeiling) {
  const FxLibrary* lib = FxLoad("limiter");
  ASSERT_NE(lib, nullptr);
  struct Case { float threshold, outputGain; int32_t rate; };
  for (const Case& c : {Case{-6, 0, 44100}, Case{-20, 6, 48000}, Case{0, -24, 96000}}) {
    FxDataPtr data = FxMakeData(*lib, {{0, c.threshold}, {1, 20}, {2, 0.2f}, {3, c.outputGain}});
    const std::vector<float> out = RunConstant(*lib, data.get(), 3.0f, c.rate, 0.5);
    // The gain state hovers where the level meets the threshold: one attack step below it at
    // most, one release step above it.
    const double ceiling = c.threshold + c.outputGain;
    for (std::size_t n = out.size() / 2; n < out.size(); ++n) {
      ASSERT_NEAR(Db(out[n]), ceiling, 0.05) << n;
    }
  }
  // Under the threshold with the gain state at rest, only the output gain applies.
  FxDataPtr data = FxMakeData(*lib, {{3, -24}});
  for (float v : RunConstant(*lib, data.get(), 0.5f, 44100, 0.05)) {
    ASSERT_FLOAT_EQ(v, 0.5f * Level(-24));
  }
}

}  // namespace
