// The equalisers: magnitude responses against the closed form of their sections, clamping,
// modulation, and the design at and above half the sample rate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "effects/base/TsFxBiquad.h"
#include "effects/tests/FxLibraryHarness.h"

namespace {

// |H| of one cookbook section at hz, straight from the formulas in double precision.
double SectionMagnitude(int type, double gainDb, double f0, double fs, double bw, double hz) {
  // Dividing by 40 rather than 20 makes A the square root of the linear gain. A reaches the
  // numerator directly and the denominator inverted, so the two combine to A * A: 15 dB gives A =
  // 2.371 and A * A = 5.623, which is 15 dB again.
  const double A = std::pow(10.0, gainDb / 40.0);
  const double w0 = 2.0 * M_PI * f0 / fs;
  const double sn = std::sin(w0), cs = std::cos(w0);
  // The factor w0 / sn widens the band to make up for the frequency warping of the bilinear
  // transform, so bw stays in octaves near the top of the range. It divides by sn, so f0 has to
  // lie strictly between 0 and half the sample rate.
  const double alpha = sn * std::sinh(std::log(2.0) / 2.0 * bw * w0 / sn);
  // This is the shelf term at a slope of 1. It does not depend on bw, so whatever bandwidth a
  // caller passes for types 1 and 2 has no effect.
  const double beta = sn * std::sqrt(2.0 * A);
  double b[3], a[3];
  if (type == 0) {
    b[0] = 1 + alpha * A, b[1] = -2 * cs, b[2] = 1 - alpha * A;
    a[0] = 1 + alpha / A, a[1] = -2 * cs, a[2] = 1 - alpha / A;
  } else if (type == 1) {
    // The low shelf reaches A * A at zero frequency and 1 at half the sample rate. The last branch
    // is its mirror image, with the signs of the cosine terms exchanged.
    b[0] = A * ((A + 1) - (A - 1) * cs + beta), b[1] = 2 * A * ((A - 1) - (A + 1) * cs);
    b[2] = A * ((A + 1) - (A - 1) * cs - beta);
    a[0] = (A + 1) + (A - 1) * cs + beta, a[1] = -2 * ((A - 1) + (A + 1) * cs);
    a[2] = (A + 1) + (A - 1) * cs - beta;
  } else {
    b[0] = A * ((A + 1) + (A - 1) * cs + beta), b[1] = -2 * A * ((A - 1) + (A + 1) * cs);
    b[2] = A * ((A + 1) + (A - 1) * cs - beta);
    a[0] = (A + 1) - (A - 1) * cs + beta, a[1] = 2 * ((A - 1) - (A + 1) * cs);
    a[2] = (A + 1) - (A - 1) * cs - beta;
  }
  // z1 is one sample of delay at the probed frequency, a point on the unit circle. The
  // coefficients are not divided by a[0], which is harmless here because the ratio below cancels
  // any common factor.
  const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / fs);
  const std::complex<double> z2 = z1 * z1;
  return std::abs((b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2));
}

double Db(double x) { return 20.0 * std::log10(x); }

// The highest probe, 19000 Hz, stays below half of 44100 Hz, the lowest rate these probes are used
// with.
const double kProbeHz[] = {30, 70, 120, 250, 400, 700, 1000, 1800, 2500, 4000, 7000, 10000, 15000, 19000};

// The result is cut off after `frames` samples, so the caller must pick a length in which the
// filter has died away. Otherwise the magnitudes computed from it are wrong, above all for low or
// narrow bands.
std::vector<float> ImpulseResponse(const FxLibrary& lib, TsFxData* data, TsFxRTMaster* master,
                                   int32_t rate, std::size_t frames) {
  FxRTPtr rt = FxMakeRT(lib, data, master, rate, rate / 100);
  std::vector<float> impulse(frames, 0.0f);
  impulse[0] = 1.0f;
  return FxChannel(FxRun(*rt, rate / 100, FxStereo(impulse)), 0);
}

// The mix at index 0 is set to 100 so that no dry signal blurs the response. The three settings
// cover boosts and cuts, the narrowest bandwidth of 0.01 octave and three sample rates.
TEST(FxEqualiser, FourBandResponseIsTheProductOfItsSections) {
  const FxLibrary* lib = FxLoad("quadtone");
  ASSERT_NE(lib, nullptr);
  struct Setting { float highGain, highHz, hiMidGain, hiMidHz, hiMidBw, loMidGain, loMidHz, loMidBw,
                   lowGain, lowHz; int32_t rate; };
  for (const Setting& s : {Setting{9, 8000, -12, 2500, 1, 6, 400, 0.5f, -6, 150, 44100},
                           Setting{-24, 16000, 15, 1000, 2, -24, 3000, 0.01f, 15, 40, 48000},
                           Setting{3, 4000, -3, 8000, 0.3f, 12, 200, 1.5f, 10, 800, 96000}}) {
    SCOPED_TRACE(s.rate);
    FxDataPtr data = FxMakeData(*lib, {{0, 100}, {1, s.highGain}, {2, s.highHz}, {3, s.hiMidGain},
                                       {4, s.hiMidHz}, {5, s.hiMidBw}, {6, s.loMidGain},
                                       {7, s.loMidHz}, {8, s.loMidBw}, {9, s.lowGain},
                                       {10, s.lowHz}});
    FxTestMaster master;
    const std::vector<float> h = ImpulseResponse(*lib, data.get(), &master, s.rate, 1 << 16);
    for (double hz : kProbeHz) {
      // Sections in series multiply their magnitudes, so the product is formed before the
      // conversion to dB. The 0.5 given to both shelves is a filler, since their formula ignores
      // the bandwidth.
      const double want = Db(SectionMagnitude(2, s.highGain, s.highHz, s.rate, 0.5, hz) *
                             SectionMagnitude(0, s.hiMidGain, s.hiMidHz, s.rate, s.hiMidBw, hz) *
                             SectionMagnitude(0, s.loMidGain, s.loMidHz, s.rate, s.loMidBw, hz) *
                             SectionMagnitude(1, s.lowGain, s.lowHz, s.rate, 0.5, hz));
      EXPECT_NEAR(Db(FxMagnitudeAt(h, hz, s.rate)), want, 0.05) << hz << " Hz";
    }
  }
}

TEST(FxEqualiser, SingleBandPeaksAtItsGain) {
  const FxLibrary* lib = FxLoad("singletone");
  ASSERT_NE(lib, nullptr);
  FxDataPtr data = FxMakeData(*lib, {{1, 15}, {2, 1000}, {3, 1}});
  FxTestMaster master;
  const std::vector<float> h = ImpulseResponse(*lib, data.get(), &master, 44100, 1 << 15);
  EXPECT_NEAR(Db(FxMagnitudeAt(h, 1000, 44100)), 15.0, 0.05);
  // The centre alone would not reveal a wrong bandwidth, so the skirts are compared with the
  // closed form as well.
  for (double hz : kProbeHz) {
    EXPECT_NEAR(Db(FxMagnitudeAt(h, hz, 44100)), Db(SectionMagnitude(0, 15, 1000, 44100, 1, hz)),
                0.05)
        << hz;
  }
}

// At 0 dB A is 1 and the numerator and denominator of a section become equal, which cancels the
// filter whatever its frequency and bandwidth. The gains at indices 1, 3, 6 and 9 are left at
// their stored 0.
TEST(FxEqualiser, FlatGainsPassTheInputForAnyFrequencyAndBandwidth) {
  const FxLibrary* lib = FxLoad("quadtone");
  ASSERT_NE(lib, nullptr);
  FxDataPtr data = FxMakeData(*lib, {{2, 5321}, {4, 1234}, {5, 0.07f}, {7, 2900}, {8, 1.9f}, {10, 41}});
  FxTestMaster master;
  FxRTPtr rt = FxMakeRT(*lib, data.get(), &master, 44100, 441);
  std::vector<float> in(44100 * 2);
  // The sine runs over the interleaved samples, so left and right carry different values and a
  // mix-up of the channels would show.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(0.37 * i) * 0.8);
  const std::vector<float> out = FxRun(*rt, 441, in);
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-5) << i;
}

// Runs noise through a fresh processor of each data object and expects identical outputs.
void ExpectSameOutput(const FxLibrary& lib, TsFxData* a, FxTestMaster& ma, TsFxData* b,
                      FxTestMaster& mb, int32_t rate) {
  FxRTPtr ra = FxMakeRT(lib, a, &ma, rate, 64);
  FxRTPtr rb = FxMakeRT(lib, b, &mb, rate, 64);
  std::vector<float> noise(8192);
  uint32_t seed = 7;
  for (float& v : noise) {
    // The unsigned product wraps modulo 2^32, which is well defined. Read as signed and scaled by
    // 2^-32, the noise lies between -0.5 and 0.5 and is the same on each run.
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(seed)) * 2.3283064e-10f;
  }
  // Exact equality is intended: a clamped value must lead to the very same coefficients as the
  // limit itself, not merely to a similar sound.
  EXPECT_EQ(FxRun(*ra, 64, noise), FxRun(*rb, 64, noise));
}

TEST(FxEqualiser, StoredValuesAreClampedAndModulationMovesTheBand) {
  const FxLibrary* quad = FxLoad("quadtone");
  const FxLibrary* single = FxLoad("singletone");
  ASSERT_TRUE(quad && single);
  FxTestMaster quiet;
  // `given` holds the values under test and `same` the in-range values they should act like.
  // `input1` drives modulation input 1 for `given` alone; `same` runs against the quiet master.
  struct Case { const FxLibrary* lib; std::vector<std::pair<int32_t, float>> given, same;
                float input1; };
  const Case cases[] = {
      {quad, {{1, 6}, {2, 2000}}, {{1, 6}, {2, 4000}}, 0},   // High Frequency 2000 -> 4000
      {quad, {{9, -40}}, {{9, -24}}, 0},                     // Low Gain -40 -> -24
      {quad, {{5, 9}, {3, 5}}, {{5, 2}, {3, 5}}, 0},          // bandwidth 9 -> 2
      {single, {{1, 9}, {2, 1000}}, {{1, 9}, {2, 16000}}, 1},  // 1000 + 16000 x 1 -> 16000
      {single, {{1, 9}, {2, 1000}}, {{1, 9}, {2, 9000}}, 0.5f},
  };
  for (const Case& c : cases) {
    FxDataPtr given = FxMakeData(*c.lib, c.given);
    FxDataPtr same = FxMakeData(*c.lib, c.same);
    FxTestMaster master;
    // The input is set before the processors are created, so that the first block already has to
    // match.
    master.inputs[1] = c.input1;
    ExpectSameOutput(*c.lib, given.get(), master, same.get(), quiet, 44100);
  }
}

// At half the sample rate the sine of w0 vanishes and the bandwidth term would divide by it;
// above, the sine turns negative. The design has to yield usable coefficients in both cases.
TEST(FxEqualiser, DesignStaysFiniteAndStableAtAndAboveHalfTheSampleRate) {
  for (int type : {kTsFxBiquadPeaking, kTsFxBiquadLowShelf, kTsFxBiquadHighShelf}) {
    for (double f : {15999.0, 16000.0, 17000.0, 32000.0}) {
      for (double bw : {0.01, 2.0}) {
        for (double gain : {-24.0, 15.0}) {
          const TsFxBiquadCoefficients c = TsFxBiquadDesign(type, gain, f, 32000.0, bw);
          for (float v : {c.b0, c.b1, c.b2, c.a1, c.a2}) {
            ASSERT_TRUE(std::isfinite(v)) << type << " " << f;
          }
          // Poles clearly inside the unit circle.
          EXPECT_LT(std::fabs(c.a2), 0.999f) << type << " " << f << " " << bw << " " << gain;
          // Together with the bound on a2 this is the stability triangle of a second-order section
          // whose a0 is 1: both poles lie inside the unit circle when |a2| < 1 and |a1| < 1 + a2.
          EXPECT_LT(std::fabs(c.a1), 1.0f + c.a2) << type << " " << f << " " << bw << " " << gain;
        }
      }
    }
  }
  // Through the library: 32 kHz, the top frequency pushed further by modulation.
  const FxLibrary* lib = FxLoad("singletone");
  ASSERT_NE(lib, nullptr);
  FxDataPtr data = FxMakeData(*lib, {{1, 15}, {2, 16000}, {3, 2}});
  FxTestMaster master;
  // A full input adds 16000 Hz, as in the clamping cases, so the request is 32000 Hz at a rate of
  // 32000.
  master.inputs[1] = 1.0f;
  FxRTPtr rt = FxMakeRT(*lib, data.get(), &master, 32000, 320);
  std::vector<float> in(32000 * 2);
  // Halving i gives the frame number, so both channels flip sign together from frame to frame. A
  // 15 dB boost turns 0.5 into about 2.8, far below the bound of 100, which is there to catch
  // growth.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = (i / 2) % 2 ? 0.5f : -0.5f;  // Nyquist
  for (float v : FxRun(*rt, 320, in)) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 100.0f);
}

}  // namespace
