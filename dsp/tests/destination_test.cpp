/*
 * Checks how a destination combines a base value with its contributions, when it recomputes the
 * result and how it tells a watcher of a change. A contribution is written by reserving a slot and
 * then setting its value; GetValue returns the combined result. The first tests cover the
 * arithmetic of each mode, the reuse of a computed value and the limit on slots. The last one
 * checks that changes set the watcher's bit while a read leaves it clear.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dsp/TesselDestination.h"

namespace {

// One row of the table below. The two scales matter only for modes 2 and 3, and the name becomes
// part of the test's name, so it must be unique and hold only letters and digits.
struct CombineCase {
  const char* name;
  int32_t mode;
  float base;
  float scale;
  float negativeScale;
  std::vector<float> contributions;
  float expected;
};

class CombineTest : public ::testing::TestWithParam<CombineCase> {};

TEST_P(CombineTest, CombinesBaseAndContributions) {
  const CombineCase& c = GetParam();
  CTesselScaledDestination scaled(c.mode, c.scale, c.negativeScale);
  CTesselDestination plain(c.mode, c.base);
  // Modes 2 and 3 need the scales, so they run on the derived class and the rest on the plain one.
  CTesselDestination& d = (c.mode == 2 || c.mode == 3) ? scaled : plain;
  // Reset has to come before the reservations, because it frees every slot. It also gives the
  // scaled destination its base, which its constructor doesn't take.
  d.Reset(c.base);
  for (float v : c.contributions) {
    const int32_t slot = d.ReserveContribution();
    ASSERT_GE(slot, 0);
    d.SetContribution(slot, v);
  }
  EXPECT_FLOAT_EQ(d.GetValue(), c.expected);
}

// In the scaled modes the scale applies to the contributions and not to the base: 1 + (0.25 +
// 0.25) x 32 = 17. In the signed mode a negative contribution takes the negative scale, -0.5 x 12
// = -6, while a positive one takes the other, 0.5 x 2 = 1. Clamping acts on the total, so 0.8 +
// 0.5 yields 1 and 0.8 - 1 yields 0.
INSTANTIATE_TEST_SUITE_P(
    Modes, CombineTest,
    ::testing::Values(
        CombineCase{"SumAddsInOrder", 0, 0.25f, 0, 0, {0.5f, -0.125f}, 0.625f},
        CombineCase{"ProductWithoutContributionsIsBase", 1, 0.7f, 0, 0, {}, 0.7f},
        // A cord into a product writes amount x (source - offset) + 1.
        CombineCase{"ProductScalesBase", 1, 0.8f, 0, 0, {1.0f + 0.5f * (0.6f - 0.0f)}, 0.8f * 1.3f},
        CombineCase{"ClampedSumTopsAtOne", 4, 0.8f, 0, 0, {0.5f}, 1.0f},
        CombineCase{"ClampedSumFloorsAtZero", 4, 0.8f, 0, 0, {-1.0f}, 0.0f},
        CombineCase{"ScaledSumTimesScale", 2, 1.0f, 32.0f, 0, {0.25f, 0.25f}, 17.0f},
        CombineCase{"SignedUsesNegativeScale", 3, 0.0f, 2.0f, 12.0f, {-0.5f}, -6.0f},
        CombineCase{"SignedNegativeScaleZeroIgnoresNegative", 3, 0.3f, 2.0f, 0.0f, {-0.5f}, 0.3f},
        CombineCase{"SignedPositiveUsesScale", 3, 0.0f, 2.0f, 12.0f, {0.5f}, 1.0f},
        CombineCase{"UnknownModeYieldsBase", 7, 0.4f, 0, 0, {0.5f}, 0.4f},
        CombineCase{"ScaledWithoutContributionsIsBase", 2, 0.4f, 0, 0, {}, 0.4f}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts recombinations to show that reading does not recombine a clean destination.
class CountingDestination : public CTesselDestination {
 public:
  using CTesselDestination::CTesselDestination;
  // GetValue reaches this override when it has to recombine, so the count rises once per
  // recomputation while the base class still does the work.
  void Combine() noexcept override {
    ++combines;
    CTesselDestination::Combine();
  }
  int combines = 0;
};

TEST(Destination, RecombinesOncePerChange) {
  CountingDestination d(CTesselDestination::kModeSum, 1.0f);
  const int32_t slot = d.ReserveContribution();
  d.SetContribution(slot, 2.0f);
  // Reserving and setting the slot cost a single recombination, done at this first read; the
  // second read reuses the 3.
  EXPECT_FLOAT_EQ(d.GetValue(), 3.0f);
  EXPECT_FLOAT_EQ(d.GetValue(), 3.0f);
  EXPECT_EQ(d.combines, 1);
  d.SetBase(2.0f);
  EXPECT_FLOAT_EQ(d.GetValue(), 4.0f);
  EXPECT_EQ(d.combines, 2);
}

TEST(Destination, HoldsAtMostThirtySixContributions) {
  CTesselDestination d(CTesselDestination::kModeSum, 0.0f);
  for (int i = 0; i < kTesselMaxContributions; ++i) {
    // Slots are handed out in order from 0, so the loop index can serve as the slot number.
    EXPECT_EQ(d.ReserveContribution(), i);
    d.SetContribution(i, 1.0f);
  }
  // A full destination answers -1 and keeps its count and its contributions, so the sum is still
  // 36.
  EXPECT_EQ(d.ReserveContribution(), -1);
  EXPECT_EQ(d.ContributionCount(), kTesselMaxContributions);
  EXPECT_FLOAT_EQ(d.GetValue(), 36.0f);
  // A reset for the next note frees every slot.
  d.Reset(0.5f);
  EXPECT_EQ(d.ContributionCount(), 0);
  EXPECT_FLOAT_EQ(d.GetValue(), 0.5f);
}

}  // namespace

namespace {

// A watcher re-reads a destination only when its bit is set: every change must set it, and
// reading must not.
TEST(DestinationWatch, EveryChangeSetsTheWatchersBitAndReadingDoesNot) {
  struct Change {
    const char* name;
    void (*apply)(CTesselScaledDestination&);
  };
  const Change changes[] = {
      {"SetBase", [](CTesselScaledDestination& d) { d.SetBase(0.5f); }},
      {"SetMode", [](CTesselScaledDestination& d) { d.SetMode(CTesselDestination::kModeScaledSigned); }},
      {"Reserve", [](CTesselScaledDestination& d) { d.ReserveContribution(); }},
      {"SetContribution", [](CTesselScaledDestination& d) { d.SetContribution(0, 0.25f); }},
      {"Reset", [](CTesselScaledDestination& d) { d.Reset(0.0f); }},
      {"SetScales", [](CTesselScaledDestination& d) { d.SetScales(4.0f, 2.0f); }},
      {"MarkDirty", [](CTesselScaledDestination& d) { d.MarkDirty(); }},
  };
  for (const Change& c : changes) {
    CTesselScaledDestination d(CTesselDestination::kModeScaled, 2.0f, 2.0f);
    // Slot 0 is reserved up front because the SetContribution change writes to it.
    ASSERT_EQ(d.ReserveContribution(), 0);
    uint32_t word = 0;
    d.Watch(&word, 1u << 5);
    EXPECT_EQ(word, 1u << 5) << "watching starts with the bit set";
    // The bit is cleared by hand, as a watcher would do, and the read leaves the destination up to
    // date. The change is thus applied to a clean destination, and comparing the whole word also
    // shows that no other bit was touched.
    word = 0;
    d.GetValue();
    EXPECT_EQ(word, 0u) << c.name << ": reading set the bit";
    c.apply(d);
    EXPECT_EQ(word, 1u << 5) << c.name;
  }
  // Without a watcher nothing is written anywhere.
  CTesselDestination plain;
  plain.SetBase(1.0f);
  EXPECT_FLOAT_EQ(plain.GetValue(), 1.0f);
}

}  // namespace
