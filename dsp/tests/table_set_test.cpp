/*
 * Checks the constant lists and the lookup tables built from them for one pair of sample rate and
 * block length. The raw lists are compared by count and sum first; a fixture then builds a set at
 * 44100 Hz with 441-frame blocks and reads single entries, lookup edges, tunings and interpolation
 * kernels from it. Many expected values contain the block's 0.01 s, so they hold for that pair
 * alone. The last test covers how sets are shared and let go.
 */
#include "dsp/TesselTableSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>

#include "model/TesselTableData.h"

namespace {

namespace data = tessel_table_data;

// The 0.0 start value makes accumulate add in double; an integer 0 would cut the fraction off
// after every addition.
template <class T, std::size_t N>
double Sum(const T (&a)[N]) {
  return std::accumulate(a, a + N, 0.0);
}

// Count and sum of every transcribed list, against figures taken from the printed text by hand:
// a dropped, doubled or mistyped value changes one of them.
TEST(TableData, TranscribedListsHaveTheirCountsAndSums) {
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t expectedCount;
    double sum;
    double expectedSum;
  };
  const Case cases[] = {
      {"envelope times", std::size(data::kEnvelopeTimes), 128, Sum(data::kEnvelopeTimes), 2002.324},
      {"lfo rates", std::size(data::kLfoRates), 128, Sum(data::kLfoRates), 729.888},
      {"glide times", std::size(data::kGlideTimes), 128, Sum(data::kGlideTimes), 400.701},
      {"mod delay times", std::size(data::kModDelayTimes), 128, Sum(data::kModDelayTimes), 544.987},
      {"vexa breakpoints", std::size(data::kVexaBreakpoints), 107, Sum(data::kVexaBreakpoints), -3556.991},
      {"pan breakpoints", std::size(data::kPanBreakpoints), 64, Sum(data::kPanBreakpoints), -603.837},
      {"controller bytes", std::size(data::kControllerLogBytes), 128, Sum(data::kControllerLogBytes), 12752.0},
      {"sync beats", std::size(data::kSyncBeats), 25, Sum(data::kSyncBeats), 154.1875},
      {"limiter attack", std::size(data::kLimiterAttack), 9, Sum(data::kLimiterAttack), 8.713},
      {"limiter release", std::size(data::kLimiterRelease), 9, Sum(data::kLimiterRelease), 8.999713},
      {"gamelan", std::size(data::kGamelanOffsets), 12, Sum(data::kGamelanOffsets), 75.328},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.count, c.expectedCount) << c.name;
    // The tolerance only absorbs rounding in the additions: a slip of 0.001 in one entry is a
    // million times larger.
    EXPECT_NEAR(c.sum, c.expectedSum, 1e-9) << c.name;
  }
  EXPECT_EQ(data::kEnvelopeTimes[127], 163.6);
  EXPECT_EQ(data::kVexaBeyondDb, -0.797);
  EXPECT_EQ(data::kClassicPanOverrideDb[1], -34.597);
  EXPECT_STREQ(data::kTuningNames[12], "Al Farabi 12");
}

class TableSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables = BuildTesselTables(44100, 441);  // 10 ms blocks
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference the
    // set without checking it again.
    ASSERT_TRUE(tables);
  }
  TesselTableRef tables;
};

TEST_F(TableSetTest, SpotValues) {
  const TesselTableSet& t = *tables;
  EXPECT_EQ(t.envelope->data[0], 1.0);
  EXPECT_DOUBLE_EQ(t.envelope->data[1], 0.01 / 0.012);
  // Entry 255 lies 128 places past the list's last time, 163.6, and is expected 128 steps of
  // 2^(1/12) longer. Entries are the share covered per block, so longer times give smaller values.
  EXPECT_DOUBLE_EQ(t.envelope->data[255], 0.01 / (163.6 * std::pow(2.0, 128.0 / 12.0)));
  EXPECT_DOUBLE_EQ(t.trapWindow->data[127], 1.0);
  // Both window checks fit sin((i + 1) * pi / 256): entry 0 is just above zero and entry 127
  // reaches exactly 1.
  EXPECT_DOUBLE_EQ(t.trapWindow->data[0], std::sin(std::numbers::pi / 256.0));
  EXPECT_DOUBLE_EQ(t.lfo->data[127], 0.01 * 2.0 * 18.147);
  EXPECT_EQ(t.vexaAmp->data[0], 0.0);
  EXPECT_DOUBLE_EQ(t.vexaAmp->data[511], std::pow(10.0, -0.797 / 20.0));
  EXPECT_DOUBLE_EQ(t.vexaAmp->scale, 511.0 * 96.0 / 107.0);
  EXPECT_EQ(t.gmAmp->data[0], -96.0);
  EXPECT_NEAR(t.gmAmp->data[511], 0.0, 1e-12);
  EXPECT_NEAR(t.dbToGain->Lookup(t.dbToGain->scale), 1.0, 1e-4);  // 1.0 x scale reads 0 dB
  EXPECT_EQ(t.glide->data[0], 0.0);
  EXPECT_DOUBLE_EQ(t.glide->data[1], 12.0 * 0.01 / 0.002);
  EXPECT_EQ(t.modDelay->data[1], 1.0);  // 6 ms is shorter than a 10 ms block
  EXPECT_DOUBLE_EQ(t.modDelay->data[127], 0.01 / 21.694);
  // Multiplying a factor by the tempo in beats per minute gives cycles per block: at 120, 120 *
  // 0.01 / 60 = 0.02 of a quarter. The table index is one above the beat list's.
  EXPECT_DOUBLE_EQ(t.syncFactors[10], (0.01 / 60.0) / 1.0);  // beats[9] = one quarter
  EXPECT_EQ(t.pan->data[0], 0.0f);
  EXPECT_FLOAT_EQ(t.pan->data[1], static_cast<float>(std::pow(10.0, -74.78 / 20.0)));
  // The top of this curve is above unity, 0.965 dB or about 1.12, whereas the gmPan curve ends at
  // exactly 1.
  EXPECT_FLOAT_EQ(t.pan->data[256], static_cast<float>(std::pow(10.0, 0.965 / 20.0)));
  EXPECT_FLOAT_EQ(t.classicMonoPan->data[0], static_cast<float>(std::pow(10.0, -135.421 / 20.0)));
  EXPECT_FLOAT_EQ(t.gmPan->data[256], 1.0f);
  // Entry 64 is the centre with ratio 1; twelve entries up, 76, is an octave and doubles it.
  EXPECT_FLOAT_EQ(t.coarse->data[64], 1.0f);
  EXPECT_FLOAT_EQ(t.coarse->data[76], 2.0f);
  EXPECT_FLOAT_EQ(t.fine->data[400], static_cast<float>(std::pow(2.0, 1.0 / 12.0)));
  EXPECT_FLOAT_EQ(t.cc7Log->data[1], 6.0f / 127.0f);
  EXPECT_FLOAT_EQ(t.lag->data[0], 1.0f);
  EXPECT_FLOAT_EQ(t.lag->data[2], 2.0f);
  EXPECT_DOUBLE_EQ(t.envelopeTempo->data[7], 0.01 / (60.0 / 16.0));
  EXPECT_DOUBLE_EQ(t.envelopeTempo->data[19], 0.01 / (60.0 * 2.0 / 16.0));
  EXPECT_DOUBLE_EQ(t.envelopeTempo->data[1], 0.01 / (60.0 * (4.0 / 3.0) / 32.0));
  EXPECT_FLOAT_EQ(t.gamelan->data[12], 14.0f);
  EXPECT_FLOAT_EQ(t.gamelan->data[127], 128.874f);
}

TEST_F(TableSetTest, LookupsClampAndInterpolate) {
  const CTesselDoubleTable& env = *tables->envelope;
  EXPECT_EQ(env.Lookup(-3.0), env.data[0]);
  // Clamping has to come before the split into index and fraction: truncating -0.5 to index 0
  // would leave a negative fraction and extrapolate below the first entry.
  EXPECT_EQ(env.Lookup(-0.5), env.data[0]);
  EXPECT_EQ(env.Lookup(std::nan("")), env.data[0]);
  EXPECT_EQ(env.Lookup(1e9), env.data[255]);
  EXPECT_DOUBLE_EQ(env.Lookup(1.5), (env.data[1] + env.data[2]) / 2);

  const CTesselFloatTable& sine = *tables->sine;  // wraps
  EXPECT_FLOAT_EQ(sine.LookupCentered(0.0), sine.data[512]);
  EXPECT_FLOAT_EQ(sine.LookupCentered(-0.5), (sine.data[511] + sine.data[512]) / 2);
  // Position 511.5 + 512 = 1023.5 blends entries 1023 and 0. The expected half of entry 1023
  // relies on entry 0 being zero.
  EXPECT_FLOAT_EQ(sine.LookupCentered(511.5), sine.data[1023] / 2);  // halfway back to entry 0
  EXPECT_EQ(sine.LookupCentered(512.0), sine.data[0]);
  // Wrapping joins only the last entry to the first. Inputs out of range give entry 0 and are not
  // reduced modulo 1024, which would turn -600 into entry 936.
  EXPECT_EQ(sine.LookupCentered(-600.0), sine.data[0]);
  const CTesselFloatTable& coarse = *tables->coarse;  // holds
  EXPECT_EQ(coarse.LookupCentered(70.0), coarse.data[127]);
  EXPECT_EQ(coarse.At(-1), coarse.data[0]);
  EXPECT_EQ(coarse.At(200), coarse.data[127]);

  const TesselPanGains centre = TesselTableSet::PanGains(0.5, *tables->gmPan);
  EXPECT_FLOAT_EQ(centre.left, centre.right);
  const TesselPanGains right = TesselTableSet::PanGains(1.0, *tables->gmPan);
  EXPECT_FLOAT_EQ(right.right, 1.0f);
  EXPECT_FLOAT_EQ(right.left, 0.0f);
}

// Pitches are fractional key numbers. For type 12, key 68 is eight keys above 60 but sounds a 4/3
// ratio above it, 4.98045 semitones, giving 64.98045. An unknown type such as 99 returns the key
// unchanged.
TEST_F(TableSetTest, KeyToPitch) {
  struct Case {
    int type;
    int key;
    double pitch;
  };
  const Case cases[] = {
      {0, 60, 60.0},  {14, 60, 60.0},          {15, 60, 60.0},         {13, 60, 60.0},
      {11, 75, 63.0}, {1, 61, 61.0 - 0.29328}, {99, 61, 61.0},         {7, 13, 12.0},
      {5, 65, 65.01955}, {12, 68, 68.0 + 12.0 * std::log2(4.0 / 3.0) - 8.0}, {6, 19, 32.71875},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(tables->KeyToPitch(c.type, c.key), c.pitch, 1e-5) << c.type << " " << c.key;
  }
  EXPECT_STREQ(TesselTableSet::TuningName(7), "Gamelan");
}

// Every phase of every kernel passes a constant unchanged; the guard row ends in a zero; a higher
// kernel cuts off lower (a tone at 0.4 cycles per frame, read halfway between frames).
TEST_F(TableSetTest, BandLimitedKernels) {
  const CTesselBandLimitedTable& bl = *tables->bandLimited;
  EXPECT_EQ(bl.FindThresholdIndex(1.0f), 0);
  EXPECT_EQ(bl.FindThresholdIndex(bl.threshold[3]), 3);
  // A threshold belongs to its own kernel, so the next larger float must already select the
  // following one. Ratios past the last switch point, and NaN, use kernel 6.
  EXPECT_EQ(bl.FindThresholdIndex(std::nextafter(bl.threshold[3], 9.0f)), 4);
  EXPECT_EQ(bl.FindThresholdIndex(2.9f), 6);
  EXPECT_EQ(bl.FindThresholdIndex(std::nanf("")), 6);
  EXPECT_NEAR(bl.threshold[0], 1.189, 1e-3);
  EXPECT_NEAR(bl.threshold[6], 3.364, 1e-3);

  double previousGain = 2.0;
  for (int k = 0; k < CTesselBandLimitedTable::kKernelCount; ++k) {
    const float* kernel = bl.kernel[k];
    ASSERT_EQ(reinterpret_cast<uintptr_t>(kernel) % 16, 0u);
    EXPECT_EQ(kernel[16384 + 3], 0.0f);
    // A row holds four coefficients per phase; stepping by 7 samples the phases without visiting
    // only multiples of a power of two.
    for (int p = 0; p < 4096; p += 7) {
      const float* a = kernel + (p << 2);
      // The other four taps come from the mirrored phase, 4096 - p. At p = 0 this reads row 4096,
      // at offsets 16384 to 16387, which is why the guard row must exist.
      const float* b = kernel + (16384 - (p << 2));
      double dc = 0;
      for (int j = 0; j < 4; ++j) dc += a[j] + b[j];
      ASSERT_NEAR(dc, 1.0, 1e-6) << "kernel " << k << " phase " << p;
    }
    // Phase 2048 is its own mirror, so one row serves both sides, with taps at distances 0.5 to
    // 3.5. The symmetry cancels the sine parts, leaving the cosine sum as the whole response.
    const float* a = kernel + (2048 << 2);
    double re = 0;
    for (int j = 0; j < 4; ++j) {
      re += a[j] * std::cos(2 * std::numbers::pi * 0.4 * (-j - 0.5)) +
            a[j] * std::cos(2 * std::numbers::pi * 0.4 * (j + 0.5));
    }
    // Starting from 2.0, each kernel must pass strictly less of the tone than the one before, so
    // kernels out of order fail here.
    EXPECT_LT(std::abs(re), previousGain) << k;
    previousGain = std::abs(re);
  }
}

TEST(TableSetSharing, OneSetPerPairLivesWhileReferenced) {
  TesselTableRef a = BuildTesselTables(48000, 480);
  TesselTableRef b = BuildTesselTables(48000, 480);
  TesselTableRef c = BuildTesselTables(44100, 441);
  ASSERT_TRUE(a && c);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
  // A weak reference observes the set without keeping it alive; a shared one would stop the final
  // expiry check from passing.
  std::weak_ptr<const TesselTableSet> watch = a;
  FreeTesselTables(a);
  EXPECT_FALSE(watch.expired());  // b still holds it: a running engine keeps its tables
  FreeTesselTables(b);
  // Expiry while a and b are still in scope shows that freeing empties the caller's reference and
  // that no hidden owner remains.
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(BuildTesselTables(0, 441));
}

}  // namespace
