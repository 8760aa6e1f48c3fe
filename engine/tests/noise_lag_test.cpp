/*
 * Checks the noise generator's exact number sequence and range, and how many blocks the controller
 * lag needs to reach its target.
 */
#include <gtest/gtest.h>

#include "dsp/TesselTableSet.h"
#include "engine/TesselNoise.h"
#include "engine/TesselRTCCLag.h"

namespace {

TEST(Noise, SequenceFromSeedZero) {
  CTesselNoise noise(0);
  EXPECT_EQ(noise.NextSigned(), 0.776702880859375f);  // low 16 bits of 907633515 = 0x636B
  // Zero times the multiplier vanishes, so the first draw from seed 0 leaves the state at the
  // increment; the second is worked out from there.
  uint32_t seed = 907633515u;
  seed = seed * 1926314165u + 907633515u;
  EXPECT_EQ(noise.NextSigned(), static_cast<int16_t>(seed & 0xFFFF) / 32768.0f);
  CTesselNoise magnitude(0);
  for (int i = 0; i < 1000; ++i) {
    const float v = magnitude.NextMagnitude();
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
  CTesselNoise timed;
  EXPECT_LT(timed.seed, 59u);
}

TEST(RTCCLag, SlewsLinearlyAndStops) {
  TesselTableRef tables = BuildTesselTables(44100, 441);
  ASSERT_TRUE(tables);
  const double slew = CTesselRTCCLag::SlewFor(*tables);
  EXPECT_DOUBLE_EQ(slew, tables->envelope->Lookup(0.0078125 * 255));

  CTesselRTCCLag still(slew, 0.5f);
  still.GlideTo(0.5f);
  EXPECT_FALSE(still.Step());  // target equals current: stops at the first step

  auto blocksToArrive = [slew](float from, float to) {
    CTesselRTCCLag lag(slew, from);
    lag.GlideTo(to);
    // Step returns false on the step that arrives, so the count starts at 1 to include that last
    // block.
    int blocks = 1;
    while (lag.Step()) ++blocks;
    EXPECT_EQ(lag.current, to);
    return blocks;
  };
  const int up = blocksToArrive(0.0f, 0.5f);
  EXPECT_EQ(blocksToArrive(1.0f, 0.5f), up);         // same distance, same block
  // Arrival is rounded to whole blocks, hence the tolerance of one.
  EXPECT_NEAR(blocksToArrive(0.0f, 1.0f), 2 * up, 1);  // twice the distance, twice the time
  EXPECT_GT(up, 1);

  CTesselRTCCLag jump(0.0, 0.0f);  // no slew: arrives in one step
  jump.GlideTo(0.8f);
  EXPECT_FALSE(jump.Step());
  EXPECT_EQ(jump.current, 0.8f);
}

}  // namespace
