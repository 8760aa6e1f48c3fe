// The pitch shifter: the shift itself, the delay at rest, the pan law, the feedback and the
// fade-in of a new processor.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/tests/FxLibraryHarness.h"

namespace {

constexpr float kOffset = 3.7252902984619140625e-9f;  // 2^-28

// Share of the energy between 100 and 2000 Hz that lies within 25 Hz of hz, on a 2 Hz grid.
double EnergyShareNear(const std::vector<float>& x, double rate, double hz) {
  double near = 0.0, total = 0.0;
  for (double f = 100.0; f <= 2000.0; f += 2.0) {
    const double m = FxMagnitudeAt(x, f, rate);
    total += m * m;
    if (std::fabs(f - hz) <= 25.0) near += m * m;
  }
  return near / total;
}

TEST(FxTransposer, ShiftsASineByTheEffectivePitch) {
  const FxLibrary* lib = FxLoad("transposer");
  ASSERT_NE(lib, nullptr);
  struct Case { float semitones, input1; int32_t rate; double wantHz; };
  for (const Case& c : {Case{12, 0, 44100, 880}, Case{-12, 0, 44100, 220}, Case{0, 0.5f, 48000, 880},
                        Case{7, 0, 96000, 440 * std::pow(2.0, 7.0 / 12.0)}}) {
    SCOPED_TRACE(::testing::Message() << c.semitones << " semitones, input " << c.input1);
    FxDataPtr data = FxMakeData(*lib, {{0, 100}, {1, c.semitones}});
    FxTestMaster master;
    master.inputs[1] = c.input1;
    FxRTPtr rt = FxMakeRT(*lib, data.get(), &master, c.rate, c.rate / 100);
    std::vector<float> sine(static_cast<std::size_t>(c.rate) * 3 / 4);
    for (std::size_t n = 0; n < sine.size(); ++n) {
      sine[n] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * n / c.rate));
    }
    const std::vector<float> out = FxChannel(FxRun(*rt, c.rate / 100, FxStereo(sine)), 0);
    // The last half second, after the taps have filled. The two taps cross-fade at 8 (r - 1) Hz,
    // which spreads the shifted tone into sidebands that close to it.
    const std::vector<float> tail(out.end() - c.rate / 2, out.end());
    EXPECT_GT(EnergyShareNear(tail, c.rate, c.wantHz), 0.9);
    EXPECT_LT(EnergyShareNear(tail, c.rate, 440.0), 0.01);
  }
}

TEST(FxTransposer, AtRestTheWetSignalIsTheMonoInputDelayed) {
  const FxLibrary* lib = FxLoad("transposer");
  ASSERT_NE(lib, nullptr);
  // Pan in percent, the expected left and right gains, and the feedback coefficient's echo.
  struct Case { float pan, feedback, left, right, echo; };
  for (const Case& c : {Case{0, 0, 0.75f, 0.75f, 0}, Case{-100, 0, 1, 0, 0},
                        Case{100, 90, 0, 1, -0.72f}}) {
    SCOPED_TRACE(c.pan);
    FxDataPtr data = FxMakeData(*lib, {{0, 100}, {3, c.pan}, {2, c.feedback}});
    FxTestMaster master;
    FxRTPtr rt = FxMakeRT(*lib, data.get(), &master, 44100, 441);
    std::vector<float> in(9000 * 2, 0.0f);
    in[2 * 1000] = 2.0f;  // mono sum 1 (left only), after the 10 ms fade-in
    const std::vector<float> out = FxRun(*rt, 441, in);
    const std::size_t first = 1000 + 44100 / 16 + 5;  // 2761 frames later
    const std::size_t echo = first + 1 + 2761;        // through the feedback path once more
    for (std::size_t n = 0; n < 9000; ++n) {
      float want = 0.0f;
      if (n == 1000) want = 0.0f;  // dry gain 0 at 100 % wet
      if (n == first) want = 1.0f;
      if (n == echo) want = c.echo;
      ASSERT_NEAR(out[2 * n], want * c.left, 1e-5) << n;
      ASSERT_NEAR(out[2 * n + 1], want * c.right, 1e-5) << n;
    }
  }
}

TEST(FxTransposer, ANewProcessorFadesInOverTenMilliseconds) {
  const FxLibrary* lib = FxLoad("transposer");
  ASSERT_NE(lib, nullptr);
  FxDataPtr data = FxMakeData(*lib, {{0, 100}});
  FxTestMaster master;
  FxRTPtr rt = FxMakeRT(*lib, data.get(), &master, 44100, 441);
  // Dry only as the mix ramps from 0 to 1: dry gain 1 - c^2 with c = (n + 1) / 441.
  const std::vector<float> out = FxRun(*rt, 441, std::vector<float>(2 * 1000, 1.0f));
  for (int n : {0, 100, 220, 439, 440, 600}) {
    const float c = std::min(1.0f, static_cast<float>(n + 1) / 441.0f);
    const float offset = n % 2 == 0 ? kOffset : -kOffset;
    EXPECT_NEAR(out[2 * n], (1.0f - offset) * (1.0f - c * c), 1e-5) << n;
  }
}

}  // namespace
