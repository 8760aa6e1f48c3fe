// DSP checks of the reverbs and the amplifier models, measured from the libraries' output.
#include <cmath>

#include "effects/tests/fx2_support.h"

namespace {

constexpr std::size_t kSettle = 1000;  // frames past the 10 ms fade-in of the wet path

TEST(Fx2Reflections, TapsSitAtTheProfileTimesWithNormalisedGains) {
  struct Case {
    const char* label;
    float mode, room, offset;
    std::vector<std::size_t> left, right;  // tap delays in frames at 44.1 kHz
    float gain;                            // of every tap (equal weights)
  };
  const std::vector<Case> cases = {
      {"6 Tap", 6, 1, 0, {4410, 8820, 13230, 17640, 22050, 26460}, {4410, 8820, 13230, 17640, 22050, 26460}, 1.0f / 6},
      {"6 Tap, offset -50 halves the left", 6, 1, -50, {2205, 4410, 6615, 8820, 11025, 13230},
       {4410, 8820, 13230, 17640, 22050, 26460}, 1.0f / 6},
      {"6 Tap, offset +50 halves the right", 6, 1, 50, {4410, 8820, 13230, 17640, 22050, 26460},
       {2205, 4410, 6615, 8820, 11025, 13230}, 1.0f / 6},
      {"room size 0 is a single tap of gain 1", 4, 0, 0, {0}, {0}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto fx = Fx2Make("firstbounce", {{0, 100}, {1, c.mode}, {2, c.room}, {3, c.offset}});
    ASSERT_TRUE(fx);
    const auto out = fx->RunMono(Fx2Impulse(kSettle + 30000, kSettle));
    for (int ch = 0; ch < 2; ++ch) {
      const auto y = FxChannel(out, ch);
      std::vector<std::size_t> want = ch == 0 ? c.left : c.right;
      for (std::size_t& t : want) t += kSettle;
      EXPECT_EQ(Fx2Above(y, 1e-6f), want) << "channel " << ch;
      for (std::size_t t : want) EXPECT_NEAR(y[t], c.gain, 1e-6f);
    }
  }
}

TEST(Fx2Reflections, StoredModeTenIsHallOneAndSilenceStaysSilent) {
  auto hall1 = Fx2Make("firstbounce", {{0, 100}, {1, 0}, {2, 1}, {3, 0}});
  auto ten = Fx2Make("firstbounce", {{0, 100}, {1, 10}, {2, 1}, {3, 0}});
  ASSERT_TRUE(hall1 && ten);
  const auto input = FxStereo(Fx2Impulse(kSettle + 30000, kSettle));
  const auto a = hall1->Run(input);
  const auto b = ten->Run(input);
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
  // Hall 1 starts at 50 ms with weight 8 of 100.
  EXPECT_NEAR(a[2 * (kSettle + 2205)], 0.08f, 1e-6f);
  EXPECT_EQ(Fx2Peak(hall1->RunMono(std::vector<float>(20000, 0.0f)), 0, SIZE_MAX), 0.0f);
}

// hallspace: reflections only (balance 0), no damping; the input gain of 2 reaches the output.
TEST(Fx2Hallspace, PreDelayAndSpreadPlaceTheReflections) {
  auto fx = Fx2Make("hallspace",
                    {{0, 100}, {1, 100}, {2, 6}, {3, 1}, {4, -50}, {5, 0}, {6, 1}, {7, 0}});
  ASSERT_TRUE(fx);
  const auto out = fx->RunMono(Fx2Impulse(kSettle + 20000, kSettle));
  const auto left = FxChannel(out, 0);
  const auto right = FxChannel(out, 1);
  // 100 ms pre-delay, then taps every 50 ms on the left (halved room) and 100 ms on the right.
  EXPECT_LT(Fx2Peak(left, 0, kSettle + 4410 + 2205), 1e-5f);
  EXPECT_NEAR(left[kSettle + 4410 + 2205], 2.0f / 6, 1e-4f);
  EXPECT_NEAR(left[kSettle + 4410 + 4410], 2.0f / 6, 1e-4f);
  EXPECT_LT(Fx2Peak(right, 0, kSettle + 8820), 1e-5f);
  EXPECT_NEAR(right[kSettle + 8820], 2.0f / 6, 1e-4f);
}

// With balance 100 only the tail is heard; it starts once the reflections feed it.
TEST(Fx2Hallspace, TailAloneStartsAfterThePreDelay) {
  auto fx = Fx2Make("hallspace", {{0, 100}, {1, 100}, {2, 4}, {3, 0}, {5, 100}, {8, 0.8f}});
  ASSERT_TRUE(fx);
  const auto y = FxChannel(fx->RunMono(Fx2Impulse(kSettle + 40000, kSettle)), 0);
  EXPECT_LT(Fx2Peak(y, 0, kSettle + 4410), 1e-5f);
  EXPECT_GT(Fx2Peak(y, kSettle + 4410, kSettle + 40000), 0.01f);
}

TEST(Fx2Largeroom, PreDelaySitsInTheLoop) {
  for (float ms : {200.0f, 50.0f}) {
    SCOPED_TRACE(ms);
    auto fx = Fx2Make("largeroom", {{0, 100}, {4, 0}, {5, ms}});
    ASSERT_TRUE(fx);
    const auto y = FxChannel(fx->RunMono(Fx2Impulse(kSettle + 12000, kSettle)), 0);
    const auto loop = static_cast<std::size_t>(44100 * ms / 1000);
    EXPECT_LT(Fx2Peak(y, 0, kSettle + loop), 1e-5f);
    // Damped and passed through six allpasses, whose direct path is the diffusion each.
    EXPECT_GT(std::fabs(y[kSettle + loop]), 0.005f);
  }
}

TEST(Fx2Smallroom, PreDelayAndPan) {
  auto fx = Fx2Make("smallroom", {{0, 100}, {1, 50}, {2, 0}, {6, -100}});
  ASSERT_TRUE(fx);
  const auto out = fx->RunMono(Fx2Impulse(kSettle + 8000, kSettle));
  const auto left = FxChannel(out, 0);
  EXPECT_LT(Fx2Peak(left, 0, kSettle + 2205), 1e-5f);
  EXPECT_GT(Fx2Peak(left, kSettle + 2205, kSettle + 2206), 0.05f);
  // Pan -100: the right channel carries nothing of the reverb.
  EXPECT_LT(Fx2Peak(FxChannel(out, 1), 0, SIZE_MAX), 1e-5f);
}

// The stereo modes of the tail: "Independent" keeps a left impulse on the left; "Figure Eight"
// and "Matrix" carry it over to the right.
TEST(Fx2Largeroom, StereoModesCrossTheSides) {
  for (float mode : {0.0f, 1.0f, 2.0f}) {
    auto fx = Fx2Make("largeroom", {{0, 100}, {1, 0.8f}, {4, 0}, {5, 20}, {8, mode}});
    ASSERT_TRUE(fx);
    std::vector<float> x(2 * (kSettle + 44100), 0.0f);
    x[2 * kSettle] = 1.0f;
    const auto right = FxChannel(fx->Run(x), 1);
    if (mode == 0.0f) {
      EXPECT_LT(Fx2Peak(right, 0, SIZE_MAX), 1e-5f);
    } else {
      EXPECT_GT(Fx2Peak(right, 0, SIZE_MAX), 1e-3f) << mode;
    }
  }
}

// A second of loud noise: the longest decays stay bounded; a short one dies away.
TEST(Fx2Reverbs, DecayStaysBoundedAndAShortOneDies) {
  struct Case { const char* library; std::vector<std::pair<int32_t, float>> params; bool dies; };
  const std::vector<Case> cases = {
      {"hallspace", {{0, 100}, {8, 0.95f}, {11, 2}}, false},
      {"largeroom", {{0, 100}, {1, 0.95f}, {8, 2}}, false},
      {"smallroom", {{0, 100}, {2, 0.95f}}, false},
      {"hallspace", {{0, 100}, {8, 0.2f}, {11, 1}}, true},
      {"largeroom", {{0, 100}, {1, 0.2f}, {8, 1}}, true},
      {"smallroom", {{0, 100}, {2, 0.2f}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    auto fx = Fx2Make(c.library, c.params, 48000, 480);
    ASSERT_TRUE(fx);
    std::vector<float> x(48000 * 10, 0.0f);
    uint32_t seed = 7;
    for (std::size_t i = 0; i < 48000; ++i) {
      seed = seed * 1664525u + 1013904223u;
      x[i] = static_cast<float>(static_cast<int32_t>(seed)) * 4.6566129e-10f;
    }
    const auto y = fx->RunMono(x);
    EXPECT_LT(Fx2Peak(y, 0, SIZE_MAX), 20.0f);
    if (c.dies) {
      EXPECT_LT(Fx2Peak(y, y.size() - 48000, y.size()), 1e-3f);
    }
  }
}

// Tube at bias 0 clips symmetrically: a sine gains odd harmonics only; a bias adds even ones.
TEST(Fx2Tube, BiasZeroGivesNoEvenHarmonics) {
  for (int32_t rate : {48000, 96000}) {
    for (float bias : {0.0f, 0.5f}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, bias " + std::to_string(bias));
      auto fx = Fx2Make("tube", {{0, 100}, {1, 4}, {2, 1}, {3, 1}, {4, 0}, {5, bias}}, rate,
                        rate / 100);
      ASSERT_TRUE(fx);
      const double hz = rate / 48.0;  // 48 samples a period
      std::vector<float> x(static_cast<std::size_t>(rate));
      for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(i) / 48.0));
      }
      auto y = FxChannel(fx->RunMono(x), 0);
      y.erase(y.begin(), y.begin() + rate / 2);  // the follower settled
      const double fundamental = FxMagnitudeAt(y, hz, rate);
      const double second = FxMagnitudeAt(y, 2 * hz, rate) / fundamental;
      const double third = FxMagnitudeAt(y, 3 * hz, rate) / fundamental;
      const double fourth = FxMagnitudeAt(y, 4 * hz, rate) / fundamental;
      EXPECT_GT(third, 0.01);
      if (bias == 0.0f) {
        EXPECT_LT(second, 1e-4);
        EXPECT_LT(fourth, 1e-4);
      } else {
        EXPECT_GT(second, 1e-3);
      }
    }
  }
}

// The clipper's shape reached through the tube: at 192 kHz it does not oversample, so a held
// input gives f(x) = c (2 - |c|) scaled by the output level.
TEST(Fx2Tube, ClipperShapeAtFullRate) {
  struct Case { float in, want; };
  for (const Case& c : {Case{0.5f, 0.75f}, Case{2.0f, 1.0f}, Case{-2.0f, -1.0f}, Case{-0.25f, -0.4375f}}) {
    auto fx = Fx2Make("tube", {{0, 100}, {1, 1}, {2, 1}, {3, 1}, {4, 0}, {5, 0}}, 192000, 1920);
    ASSERT_TRUE(fx);
    const auto y = FxChannel(fx->RunMono(std::vector<float>(4000, c.in)), 0);
    EXPECT_NEAR(y.back(), c.want, 1e-6f) << c.in;
  }
}

// Twin with compression 0: the follower does not touch the signal, so a loud start changes
// nothing later on; with compression 1 it does.
TEST(Fx2Twin, CompressionZeroIgnoresTheFollower) {
  for (float compression : {0.0f, 1.0f}) {
    auto quiet = Fx2Make("twin", {{0, 100}, {9, compression}});
    auto loud = Fx2Make("twin", {{0, 100}, {9, compression}});
    ASSERT_TRUE(quiet && loud);
    std::vector<float> x(44100);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.05f * std::sin(0.07f * static_cast<float>(i));
    std::vector<float> burst = x;
    for (std::size_t i = 0; i < 4410; ++i) burst[i] = std::sin(0.07f * static_cast<float>(i));
    const auto a = FxChannel(quiet->RunMono(x), 0);
    const auto b = FxChannel(loud->RunMono(burst), 0);
    const float diff = std::fabs(a[6000] - b[6000]) + std::fabs(a[6001] - b[6001]);
    if (compression == 0.0f) {
      EXPECT_LT(diff, 1e-4f);
    } else {
      EXPECT_GT(diff, 1e-3f);
    }
  }
}

}  // namespace
