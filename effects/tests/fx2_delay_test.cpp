// DSP checks of the delays, and every library at full-scale input and full depth.
#include <cmath>
#include <complex>

#include "effects/tests/fx2_support.h"
#include "testing/CountingAllocator.h"

namespace {

constexpr std::size_t kSettle = 2000;  // past the wet fade-in (and the first 33 ms crossfade)

TEST(Fx2Delay, EchoesRepeatWithTheFeedbackOfThePreviousFrame) {
  auto fx = Fx2Make("delay", {{0, 100}, {1, 250}, {2, 0}, {3, 0}, {4, 50}, {5, 1}});
  ASSERT_TRUE(fx);
  const auto out = fx->RunMono(Fx2Impulse(kSettle + 34000, kSettle));
  const auto left = FxChannel(out, 0);
  // The k-th echo at k x 11025 + (k - 1): the feedback is the previous frame's output.
  EXPECT_EQ(Fx2Above(left, 1e-4f), (std::vector<std::size_t>{kSettle + 11025, kSettle + 22051,
                                                              kSettle + 33077}));
  EXPECT_NEAR(left[kSettle + 11025], 1.0f, 1e-6f);
  EXPECT_NEAR(left[kSettle + 22051], 0.5f, 1e-6f);
  EXPECT_NEAR(left[kSettle + 33077], 0.25f, 1e-6f);
  // A right delay of 0 ms plays 2 frames late (the shortest delay).
  EXPECT_EQ(Fx2Above(FxChannel(out, 1), 1e-4f, 0, kSettle + 10)[0], kSettle + 2);
}

TEST(Fx2Delay, MonoPingPongDelaysTheLeftEchoAgain) {
  for (float mode : {2.0f, 3.0f}) {
    auto fx = Fx2Make("delay", {{0, 100}, {1, 100}, {2, 50}, {3, mode}, {4, 0}, {5, 1}});
    ASSERT_TRUE(fx);
    std::vector<float> x(2 * (kSettle + 8000), 0.0f);
    x[2 * kSettle] = 1.0f;  // left only: the mono sum carries half
    const auto out = fx->Run(x);
    const std::size_t first = mode == 2 ? 4410 : 2205;  // L->R starts on the left line
    const std::size_t second = 4410 + 2205;
    const int firstChannel = mode == 2 ? 0 : 1;
    EXPECT_EQ(Fx2Above(FxChannel(out, firstChannel), 1e-4f, kSettle + 1),
              (std::vector<std::size_t>{kSettle + first}));
    EXPECT_EQ(Fx2Above(FxChannel(out, 1 - firstChannel), 1e-4f, kSettle + 1),
              (std::vector<std::size_t>{kSettle + second}));
    EXPECT_NEAR(out[2 * (kSettle + second) + 1 - firstChannel], 0.5f, 1e-6f);
  }
}

TEST(Fx2Delay, DampingIsAOnePoleAtSixKilohertz) {
  auto fx = Fx2Make("delay", {{0, 100}, {1, 10}, {2, 10}, {3, 0}, {4, 0}, {5, 0}});
  ASSERT_TRUE(fx);
  auto y = FxChannel(fx->RunMono(Fx2Impulse(kSettle + 1024, kSettle)), 0);
  y.erase(y.begin(), y.begin() + kSettle + 441);  // the echo's impulse response
  const double b = std::exp(-2.0 * M_PI * 6000.0 / 44100.0);
  for (double hz : {100.0, 1000.0, 6000.0, 12000.0, 16000.0}) {
    const double w = 2.0 * M_PI * hz / 44100.0;
    const double want = std::abs((1.0 - b) / (1.0 - b * std::polar(1.0, -w)));
    EXPECT_NEAR(20 * std::log10(FxMagnitudeAt(y, hz, 44100)), 20 * std::log10(want), 0.05) << hz;
  }
}

TEST(Fx2Echotempo, EchoTimeIsTheDivisionOfTheTempo) {
  struct Case { float tempo, division; std::size_t frames; };
  // 120 BPM "1/4" and 180 BPM "1/4 dotted": half a second; 60 BPM "4/1" (16 s) is halved twice
  // to fit the 4 s line.
  for (const Case& c : {Case{120, 4, 22050}, Case{180, 16, 22050}, Case{60, 0, 176400}}) {
    SCOPED_TRACE(c.frames);
    auto fx = Fx2Make("echotempo", {{0, 100}, {1, c.division}, {2, c.division}, {4, 0}, {5, 1}},
                      44100, 441, c.tempo);
    ASSERT_TRUE(fx);
    const auto y = FxChannel(fx->RunMono(Fx2Impulse(kSettle + c.frames + 100, kSettle)), 0);
    EXPECT_EQ(Fx2Above(y, 1e-4f), (std::vector<std::size_t>{kSettle + c.frames}));
    EXPECT_NEAR(y[kSettle + c.frames], 1.0f, 1e-6f);
  }
}

TEST(Fx2Echotempo, ChangesDuringACrossfadeWaitAndTheLastOneWins) {
  auto fx = Fx2Make("echotempo", {{0, 100}, {1, 4}, {2, 4}, {4, 0}, {5, 1}});
  ASSERT_TRUE(fx);
  fx->RunMono(std::vector<float>(kSettle, 0.0f));
  fx->Set(1, 5);  // "1/8": a 33 ms crossfade starts
  fx->RunMono(std::vector<float>(441, 0.0f));
  fx->Set(1, 6);  // "1/16": waits
  fx->RunMono(std::vector<float>(441, 0.0f));
  fx->Set(1, 3);  // "1/2": replaces the waiting one
  fx->RunMono(std::vector<float>(4410, 0.0f));  // both crossfades done
  const auto y = FxChannel(fx->RunMono(Fx2Impulse(44200, 10)), 0);
  EXPECT_EQ(Fx2Above(y, 1e-4f), (std::vector<std::size_t>{10 + 44100}));
}

TEST(Fx2Echotempo, TimeStepModulationScalesTheEcho) {
  // Input 1 at +1 gives a sixteenth of the time: "1/4" at 120 BPM becomes 1378 frames.
  auto fx = Fx2Make("echotempo", {{0, 100}, {1, 4}, {2, 4}, {4, 0}, {5, 1}});
  ASSERT_TRUE(fx);
  fx->master.inputs[1] = 1.0f;
  const auto y = FxChannel(fx->RunMono(Fx2Impulse(kSettle + 3000, kSettle)), 0);
  EXPECT_EQ(Fx2Above(y, 1e-4f), (std::vector<std::size_t>{kSettle + 1378}));
}

TEST(Fx2Singleecho, RoundedTimeAndPannedRepeats) {
  struct Case { float pan; float left, right; };
  for (const Case& c : {Case{-100, 1.0f, 0.0f}, Case{0, 0.75f, 0.75f}, Case{100, 0.0f, 1.0f}}) {
    auto fx = Fx2Make("singleecho", {{0, 100}, {1, 250}, {2, 0}, {3, 1}, {4, c.pan}});
    ASSERT_TRUE(fx);
    const auto out = fx->RunMono(Fx2Impulse(kSettle + 12000, kSettle));
    EXPECT_NEAR(out[2 * (kSettle + 11025)], c.left, 1e-6f) << c.pan;
    EXPECT_NEAR(out[2 * (kSettle + 11025) + 1], c.right, 1e-6f) << c.pan;
    EXPECT_LT(Fx2Peak(out, 2 * (kSettle + 1), 2 * (kSettle + 11025)), 1e-6f);
  }
}

// Every library at full-scale input with all parameters at one end and every modulation input at
// full depth: finite output and no allocation (AddressSanitizer watches every buffer read).
TEST(Fx2AllLibraries, FullScaleInputAtFullDepth) {
  for (const FxCase& c : FxCases()) {
    const FxLibrary* lib = FxLoad(c.library);
    ASSERT_NE(lib, nullptr);
    for (int32_t rate : {22050, 44100, 96000}) {
      for (int high = 0; high < 2; ++high) {
        SCOPED_TRACE(c.library + " at " + std::to_string(rate) + (high ? " maximum" : " minimum"));
        std::vector<std::pair<int32_t, float>> settings;
        for (std::size_t i = 0; i < c.params.size(); ++i) {
          const FxParamRow& p = c.params[i];
          const bool top = high == 1 || p.name == u"Wet/Dry Mix";
          settings.emplace_back(static_cast<int32_t>(i), top ? p.maximum : p.minimum);
        }
        FxDataPtr data = FxMakeData(*lib, settings);
        FxTestMaster master;
        for (float& in : master.inputs) in = high ? 1.0f : -1.0f;
        const int32_t block = rate / 100;
        int status = -1;
        FxRTPtr rt = FxMakeRT(*lib, data.get(), &master, rate, block, &status);
        ASSERT_TRUE(rt);
        ASSERT_EQ(status, 1);
        std::vector<float> frames(static_cast<std::size_t>(block) * 2);
        uint32_t seed = 3;
        bool finite = true;
        std::size_t allocations = 0;
        for (int n = 0; n < 100; ++n) {  // 1 s
          for (std::size_t i = 0; i < frames.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            frames[i] = (n / 10) % 2 == 0 ? ((seed >> 31) != 0 ? 1.0f : -1.0f)
                                          : (i / 2 % 64 < 32 ? 1.0f : -1.0f);
          }
          calder::testing::AllocationScope scope;
          rt->Process(frames.data());
          allocations += scope.Count();
          for (float v : frames) finite = finite && std::isfinite(v);
        }
        EXPECT_TRUE(finite);
        EXPECT_EQ(allocations, 0u);
      }
    }
  }
}

}  // namespace
