// DSP checks of the chorus, flanger, phaser, ring modulator, growl, tremolo and lo-fi effects,
// measured from the libraries' output.
#include <cmath>

#include "effects/tests/fx2_support.h"

namespace {

constexpr std::size_t kSettle = 1000;  // frames past the 10 ms fade-in of the wet path
constexpr float kSlope = 1e-5f;        // of the ramp input that reads delays back

// x[n] = n x kSlope: a delay line reading it (interpolating linearly) returns (n - d) x kSlope.
std::vector<float> Ramp(std::size_t length) {
  std::vector<float> x(length);
  for (std::size_t i = 0; i < length; ++i) x[i] = static_cast<float>(i) * kSlope;
  return x;
}

// The delay in frames that turned the ramp into `y`.
std::vector<double> DelaysOf(const std::vector<float>& y) {
  std::vector<double> d(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) d[i] = static_cast<double>(i) - y[i] / kSlope;
  return d;
}

// Frames where `d` crosses `level` upwards, after `from`.
std::vector<double> RisingCrossings(const std::vector<double>& d, double level, std::size_t from) {
  std::vector<double> at;
  for (std::size_t i = from + 1; i < d.size(); ++i) {
    if (d[i - 1] < level && d[i] >= level) {
      at.push_back(static_cast<double>(i - 1) + (level - d[i - 1]) / (d[i] - d[i - 1]));
    }
  }
  return at;
}

TEST(Fx2Flangers, CombNotchesOfTheCentreDelay) {
  // Depth 0, feedback 0, 50 % mix: H = 0.75 (1 + z^-D) with D = 48 frames (1 ms at 48 kHz):
  // notches at odd multiples of 500 Hz, peaks of 1.5 at multiples of 1000 Hz.
  for (const char* library : {"flanger", "sweeptempo"}) {
    SCOPED_TRACE(library);
    auto fx = Fx2Make(library, {{0, 50}, {1, 1}, {2, 0}, {4, 0}, {5, 0}}, 48000, 480);
    ASSERT_TRUE(fx);
    auto y = FxChannel(fx->RunMono(Fx2Impulse(kSettle + 512, kSettle)), 0);
    y.erase(y.begin(), y.begin() + kSettle);
    for (double hz : {500.0, 1500.0, 7500.0}) EXPECT_LT(FxMagnitudeAt(y, hz, 48000), 1e-4) << hz;
    for (double hz : {1000.0, 4000.0}) EXPECT_NEAR(FxMagnitudeAt(y, hz, 48000), 1.5, 1e-4) << hz;
  }
}

TEST(Fx2Flangers, OutOfPhaseThroughZeroCancelsAtDepthZero) {
  auto fx = Fx2Make("flanger", {{0, 50}, {1, 2}, {2, 0}, {4, 0}, {5, 2}});
  ASSERT_TRUE(fx);
  std::vector<float> x(20000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.01f * static_cast<float>(i * i % 9973));
  EXPECT_LT(Fx2Peak(fx->RunMono(x), 2 * kSettle, SIZE_MAX), 1e-6f);
}

// The LFO period read back from the swept delay: rate in Hz, or a note division of the tempo.
TEST(Fx2Flangers, SweepPeriodFollowsRateTempoAndDivision) {
  struct Case {
    const char* label;
    const char* library;
    float rateOrDivision;
    float tempo;
    float rateModulation;
    double period;  // frames at 48 kHz
  };
  const std::vector<Case> cases = {
      {"2 Hz", "flanger", 2.0f, 120, 0, 24000},
      {"120 BPM, 1/4", "sweeptempo", 4, 120, 0, 24000},
      {"60 BPM, 1/4", "sweeptempo", 4, 60, 0, 48000},
      {"120 BPM, 1/4 dotted", "sweeptempo", 16, 120, 0, 36000},
      {"120 BPM, 1/4, rate +1", "sweeptempo", 4, 120, 1, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto fx = Fx2Make(c.library, {{0, 100}, {1, 4}, {2, 100}, {3, c.rateOrDivision}, {4, 0}, {5, 0}},
                      48000, 480, c.tempo);
    ASSERT_TRUE(fx);
    fx->master.inputs[2] = c.rateModulation;
    const auto d = DelaysOf(FxChannel(fx->RunMono(Ramp(static_cast<std::size_t>(c.period * 2.6))), 0));
    const auto up = RisingCrossings(d, 192.0, kSettle);
    ASSERT_GE(up.size(), 2u);
    EXPECT_NEAR(up[1] - up[0], c.period, 2.0);
    // Depth 100 % of a 4 ms centre sweeps up to twice the centre.
    double top = 0.0;
    for (std::size_t i = kSettle; i < d.size(); ++i) top = std::max(top, d[i]);
    EXPECT_NEAR(top, 384.0, 1.0);
  }
}

TEST(Fx2Flangers, SyncModulationRestartsOnlyOnARisingValue) {
  auto fx = Fx2Make("sweeptempo", {{0, 100}, {1, 4}, {2, 100}, {3, 4}, {4, 0}, {5, 0}}, 48000, 480);
  ASSERT_TRUE(fx);
  // One continuous ramp through every call; a restart puts the LFO at -1, so the delay drops to
  // its minimum of 2 frames at the start of the block.
  std::size_t at = 0;
  const auto restarts = [&](float input) {
    fx->master.inputs[1] = input;
    std::vector<float> x(2400);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(at + i) * kSlope;
    const auto y = FxChannel(fx->RunMono(x), 0);
    const double first = static_cast<double>(at) - y[0] / kSlope;
    at += x.size();
    return first < 3.0;
  };
  EXPECT_TRUE(restarts(0.0f));  // the Sync parameter of a new processor starts it at zero phase
  EXPECT_FALSE(restarts(0.0f));
  EXPECT_TRUE(restarts(0.5f));
  EXPECT_FALSE(restarts(0.5f));
  EXPECT_FALSE(restarts(0.8f));
  EXPECT_FALSE(restarts(0.0f));
  EXPECT_TRUE(restarts(0.5f));
}

TEST(Fx2Chorus, DelaysMoveInOppositeDirections) {
  for (float depth : {0.0f, 100.0f}) {
    auto fx = Fx2Make("chorus", {{0, 100}, {1, 15}, {2, depth}, {3, 1}, {4, 0}});
    ASSERT_TRUE(fx);
    const auto out = fx->RunMono(Ramp(44100));
    const auto left = DelaysOf(FxChannel(out, 0));
    const auto right = DelaysOf(FxChannel(out, 1));
    double spread = 0.0;
    for (std::size_t i = kSettle; i < left.size(); ++i) {
      ASSERT_NEAR(left[i] + right[i], 2 * 661.5, 0.05) << i;
      spread = std::max(spread, left[i] - right[i]);
    }
    // 100 % sweeps each delay by 10 ms (441 frames) either way.
    EXPECT_NEAR(spread, depth == 0.0f ? 0.0 : 2 * 441.0, 0.5);
  }
}

TEST(Fx2Ensembleecho, EchoTimeFeedbackAndPan) {
  auto fx = Fx2Make("ensembleecho", {{0, 100}, {1, 250}, {2, 0}, {3, 0}, {4, 50}, {5, -100}, {6, 0}});
  ASSERT_TRUE(fx);
  const auto out = fx->RunMono(Fx2Impulse(kSettle + 23000, kSettle));
  const auto left = FxChannel(out, 0);
  // 250 ms is 11025 frames up to the rounding of the float product (a thousandth of a frame).
  EXPECT_EQ(Fx2Above(left, 1e-2f), (std::vector<std::size_t>{kSettle + 11025, kSettle + 22050}));
  EXPECT_NEAR(left[kSettle + 11025], 1.0f, 2e-3f);
  EXPECT_NEAR(left[kSettle + 22050], 0.5f, 2e-3f);
  EXPECT_LT(Fx2Peak(FxChannel(out, 1), 0, SIZE_MAX), 1e-6f);
}

TEST(Fx2Phaser, AllPassChainIsFlatAndHasThreeFramesOfDelayPerSection) {
  struct Case { float stored; double sections; };
  for (const Case& c : {Case{0, 3}, Case{1, 6}, Case{2, 9}, Case{3, 12}, Case{7, 12}}) {
    SCOPED_TRACE(c.stored);
    auto fx = Fx2Make("phaser", {{0, 100}, {1, 0}, {3, 0}, {4, c.stored}}, 48000, 480);
    ASSERT_TRUE(fx);
    auto y = FxChannel(fx->RunMono(Fx2Impulse(kSettle + 2048, kSettle)), 0);
    y.erase(y.begin(), y.begin() + kSettle);
    for (double hz : {20.0, 440.0, 3000.0, 12000.0, 21000.0}) {
      EXPECT_NEAR(FxMagnitudeAt(y, hz, 48000), 1.0, 1e-4) << hz;
    }
    // Group delay at DC of (z^-1 - a) / (1 - a z^-1) with a = 0.5: (1 + a) / (1 - a) = 3.
    double sum = 0.0, moment = 0.0;
    for (std::size_t n = 0; n < y.size(); ++n) {
      sum += y[n];
      moment += static_cast<double>(n) * y[n];
    }
    EXPECT_NEAR(moment / sum, 3 * c.sections, 1e-3);
  }
}

TEST(Fx2Bellmixer, SidebandsOfTheCarrierReplaceTheInput) {
  auto fx = Fx2Make("bellmixer", {{0, 100}, {1, 125}, {2, 0}}, 48000, 480);
  ASSERT_TRUE(fx);
  std::vector<float> x(2000 + 48000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0));
  }
  auto y = FxChannel(fx->RunMono(x), 0);
  y.erase(y.begin(), y.begin() + 2000);
  const double n = static_cast<double>(y.size());
  EXPECT_NEAR(FxMagnitudeAt(y, 875, 48000) / n, 0.125, 1e-3);
  EXPECT_NEAR(FxMagnitudeAt(y, 1125, 48000) / n, 0.125, 1e-3);
  EXPECT_LT(FxMagnitudeAt(y, 1000, 48000) / n, 1e-4);
  EXPECT_LT(FxMagnitudeAt(y, 1250, 48000) / n, 1e-4);

  // Frequency 0 with no envelope: the carrier stays at 0 and the wet path is silent.
  auto still = Fx2Make("bellmixer", {{0, 100}, {1, 0}, {2, 0}}, 48000, 480);
  ASSERT_TRUE(still);
  EXPECT_EQ(Fx2Peak(still->RunMono(x), 2 * kSettle, SIZE_MAX), 0.0f);
}

TEST(Fx2Growl, ColorSetsTheRecirculationOfTheFilteredCopy) {
  // Depth 0 and Pre-Filter 0 (unity gain at zero frequency): a constant input settles at
  // 1 / (1 - 0.9 x color) times itself.
  struct Case { float color; double gain; };
  for (const Case& c : {Case{0, 1.0}, Case{99, 1.0 / (1.0 - 0.891)}, Case{-99, 1.0 / (1.0 + 0.891)}}) {
    auto fx = Fx2Make("growl", {{0, 100}, {1, 5}, {2, 0}, {3, c.color}, {4, 0}});
    ASSERT_TRUE(fx);
    const auto y = FxChannel(fx->RunMono(std::vector<float>(88200, 0.05f)), 0);
    EXPECT_NEAR(y.back(), 0.05 * c.gain, 1e-4 * c.gain) << c.color;
  }
}

TEST(Fx2Ampwobble, TremoloPeriodFollowsTheTempo) {
  struct Case { float tempo; float phase; double period; };
  for (const Case& c : {Case{120, 0, 22050}, Case{60, 0, 44100}, Case{120, 2, 22050}}) {
    SCOPED_TRACE(std::to_string(c.tempo) + " BPM, L/R item " + std::to_string(c.phase));
    // Square, no lag, tremolo only, 100 % wet, on a constant input.
    auto fx = Fx2Make("ampwobble", {{0, 100}, {1, 4}, {2, 5}, {3, 0}, {4, c.phase}, {5, 0}},
                      44100, 441, c.tempo);
    ASSERT_TRUE(fx);
    const auto out = fx->RunMono(std::vector<float>(static_cast<std::size_t>(c.period * 2.2), 1.0f));
    const auto left = FxChannel(out, 0);
    const auto right = FxChannel(out, 1);
    const auto edge = [](const std::vector<float>& y, std::size_t from, bool falling) {
      for (std::size_t i = from + 1; i < y.size(); ++i) {
        if (falling ? (y[i - 1] >= 0.5f && y[i] < 0.5f) : (y[i - 1] < 0.5f && y[i] >= 0.5f)) return i;
      }
      return y.size();
    };
    // Full level for the first half of each period, silence for the second; the table's linear
    // interpolation blurs each edge over 1/128 of the period.
    const double blur = c.period / 128;
    EXPECT_NEAR(static_cast<double>(edge(left, 0, true)), c.period / 2, blur);
    EXPECT_NEAR(static_cast<double>(edge(left, 0, false)), c.period, blur);
    if (c.phase == 2) {  // "180 degrees": the right side is half a period away
      EXPECT_NEAR(static_cast<double>(edge(right, 0, false)), c.period / 2, blur);
    } else {
      EXPECT_EQ(left, right);
    }
  }
}

// The lo-fi wet path on a ramp: a capture every P frames held for H frames.
TEST(Fx2KT77, StaircaseOfCapturePeriodAndHold) {
  struct Case { float frequency, depth; std::size_t period, hold; };
  for (const Case& c : {Case{100, 100, 3, 10}, Case{4, 100, 35, 10}, Case{3, 100, 36, 10},
                        Case{0, 55, 36, 5}, Case{50, 0, 20, 0}}) {
    SCOPED_TRACE(std::to_string(c.frequency) + ", " + std::to_string(c.depth));
    auto fx = Fx2Make("KT77", {{0, 100}, {1, c.frequency}, {2, c.depth}, {3, 10}});
    ASSERT_TRUE(fx);
    const auto x = Ramp(4000);
    const auto y = FxChannel(fx->RunMono(x), 0);
    for (std::size_t n = kSettle; n < y.size(); ++n) {
      const std::size_t capture = n - n % c.period;
      const float want = n - capture < c.hold ? x[capture] : x[n];
      ASSERT_EQ(y[n], want) << n;
    }
  }
}

TEST(Fx2KT77, ResolutionMasksTheTopBits) {
  struct Case { float item; float in, want; };
  const std::vector<Case> cases = {
      {7, 0.3f, 0.296875f},     {7, -0.3f, -0.3046875f},       // 8 bits: multiples of 1/128
      {9, 0.3f, 0.2998046875f},  {9, -0.3f, -0.30029296875f},  // 12 bits: of 1/2048
      {0, 0.3f, 0.0f},           {0, -0.3f, -1.0f},             // 1 bit
      {0, -1e-6f, 0.0f},  // truncation toward zero comes first: a tiny negative gives 0
      {-3, -0.3f, -1.0f},  // items outside the list behave as its nearest end
      {10, 0.123456f, 0.123456f}, {25, -0.3f, -0.3f},           // high resolution passes
  };
  for (const Case& c : cases) {
    auto fx = Fx2Make("KT77", {{0, 100}, {1, 0}, {2, 0}, {3, c.item}});
    ASSERT_TRUE(fx);
    const auto y = FxChannel(fx->RunMono(std::vector<float>(2000, c.in)), 0);
    EXPECT_EQ(y.back(), c.want) << c.item << " " << c.in;
  }
}

}  // namespace

namespace {

// Item numbers outside a list: each list names them by its own rule.
TEST(Fx2Lists, ItemsOutsideAListFollowItsRule) {
  struct Case { const char* library; int32_t index, item; const char16_t* want; };
  const std::vector<Case> cases = {
      {"chorus", 5, 7, u"Sine"},          {"chorus", 5, -1, u"Sine"},
      {"flanger", 5, 9, u"On"},           {"flanger", 5, -2, u"On"},
      {"sweeptempo", 3, 40, u"1/64 dotted"}, {"sweeptempo", 3, -1, u"4/1"},
      {"phaser", 4, 9, u"3"},             {"phaser", 5, -1, u"0 degrees"},
      {"ampwobble", 2, -1, u"Triangle"},  {"ampwobble", 2, 8, u"Pulse 75"},
      {"KT77", 3, 11, u"High Resolution"}, {"KT77", 3, -5, u"1 bit"},
      {"delay", 3, 4, u"Ping Pong, mono, R->L"}, {"echotempo", 1, 21, u"1/64 dotted"},
      {"hallspace", 0, 0, u""},           {"singleecho", 1, 3, u""},
  };
  for (const Case& c : cases) {
    const FxLibrary* lib = FxLoad(c.library);
    ASSERT_NE(lib, nullptr);
    FxDataPtr data(lib->dataFactory());
    char16_t name[kTsFxNameChars];
    data->GetListItemName(c.index, c.item, name);
    EXPECT_EQ(std::u16string(name), std::u16string(c.want)) << c.library << " " << c.item;
  }
}

}  // namespace
