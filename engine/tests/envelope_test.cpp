/*
 * Drives the envelope generator block by block and checks its state, output and increment against
 * times worked out by hand. Each test takes the same base settings, changes a few rates or levels,
 * and hands them to an envelope with Prepare before Trigger or Continue starts it. Step then
 * advances one 10 ms block, so block counts stand for segment times, and Release or FastRelease
 * begins the way to the done state. The envelopes share one modulation context, which supplies the
 * tables and the tempo.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/TesselTableSet.h"
#include "engine/TesselEnvelope.h"

namespace {

// 10 ms blocks, so a segment of t seconds takes t / 0.01 blocks.
class EnvelopeTest : public ::testing::Test {
 protected:
  // 441 frames at 44100 Hz make the 10 ms block that the expected counts rest on; another block
  // size would change them all.
  EnvelopeTest() : tables_(44100, 441) { context_.tables = &tables_; }

  // Envelope-table position of entry i (entry i lasts the i-th table time).
  static float Entry(int i) { return static_cast<float>(i) / 255.0f; }

  CTesselEnvelopeSettings Adsr() const {
    CTesselEnvelopeSettings s;
    // attack 1: 0 -> 1 in 0.15 s (entry 17); attack 2 and decay 1 skipped (time 0);
    // decay 2: 1 -> 0.5 in 0.3 s (entry 30 is 0.36 s); release 1: 0.5 -> 0 in 0.15 s.
    const float rates[6] = {Entry(17), 0, 0, Entry(30), Entry(17), 0};
    // A level is the target its segment ends on, so index 3, the end of decay 2, is also the
    // sustain level, and index 5 is where the envelope comes to rest.
    const float levels[6] = {1, 1, 1, 0.5f, 0, 0};
    for (int i = 0; i < 6; ++i) {
      s.rate[i] = rates[i];
      s.level[i] = levels[i];
    }
    return s;
  }

  // Returns 0 when the envelope is already in the state. Reaching the limit is not reported as a
  // failure, so a caller has to check the state or the count itself.
  int StepUntilState(CTesselRTEnvelope& e, int state, int limit = 10000) {
    int blocks = 0;
    while (e.GetState() != state && blocks < limit) {
      e.Step();
      ++blocks;
    }
    return blocks;
  }

  TesselTableSet tables_;
  CTesselModulationContext context_;
};

TEST_F(EnvelopeTest, FollowsAttackDecaySustainRelease) {
  CTesselRTEnvelope e(&context_, false);
  e.Prepare(Adsr());
  e.Trigger();
  EXPECT_EQ(e.GetState(), CTesselRTEnvelope::kAttack1);
  EXPECT_FLOAT_EQ(e.Output(), 0.0f);
  // Halfway through the attack the level is about halfway.
  for (int i = 0; i < 7; ++i) e.Step();
  // Seven of the 15 blocks of a 0.15 s attack give 7/15, about 0.467.
  EXPECT_NEAR(e.Output(), 7.0 / 15.0, 1e-4);
  const int attackBlocks = 7 + StepUntilState(e, CTesselRTEnvelope::kDecay2);
  EXPECT_NEAR(attackBlocks, 15, 1);  // float steps may need one more block
  EXPECT_FLOAT_EQ(e.Output(), 1.0f);
  const int decayBlocks = StepUntilState(e, CTesselRTEnvelope::kSustain);
  // A rate gives the time of a full 0 to 1 swing, so falling only from 1 to 0.5 takes 18 of the 36
  // blocks.
  EXPECT_NEAR(decayBlocks, 0.36 / 0.01 * 0.5, 1.0);  // half of a full-scale 0.36 s segment
  for (int i = 0; i < 50; ++i) e.Step();
  EXPECT_FLOAT_EQ(e.Output(), 0.5f);
  e.Release();
  EXPECT_EQ(e.GetState(), CTesselRTEnvelope::kRelease1);
  const int releaseBlocks = StepUntilState(e, CTesselRTEnvelope::kDone);
  // The same scaling applies here: 0.5 down to 0 is half a swing, about 7.5 of 15 blocks.
  EXPECT_NEAR(releaseBlocks, 15 * 0.5, 1.0);
  EXPECT_FLOAT_EQ(e.Output(), 0.0f);
  EXPECT_TRUE(e.IsFinished());
}

TEST_F(EnvelopeTest, AllTimesZeroLandOnSustainAtTrigger) {
  CTesselEnvelopeSettings s = Adsr();
  for (float& r : s.rate) r = 0.0f;
  CTesselRTEnvelope e(&context_, true);
  e.Prepare(s);
  e.Trigger();
  EXPECT_EQ(e.GetState(), CTesselRTEnvelope::kSustain);
  EXPECT_FLOAT_EQ(e.Output(), 0.5f);
  // The sustain destination moves the held level.
  const int32_t slot = e.Sustain().ReserveContribution();
  // The contribution adds to the level setting, 0.5 + 0.25 = 0.75, and is read after the next
  // Step.
  e.Sustain().SetContribution(slot, 0.25f);
  e.Step();
  EXPECT_FLOAT_EQ(e.Output(), 0.75f);
  // Release with all times 0 ends at once.
  e.Release();
  EXPECT_TRUE(e.IsFinished());
}

TEST_F(EnvelopeTest, FlatFirstAttackWaitsThenSecondAttackStartsAtItsLevel) {
  CTesselEnvelopeSettings s = Adsr();
  s.level[0] = 0.0f;         // flat attack 1 of 0.15 s
  s.rate[1] = Entry(17);     // attack 2: 0 -> 1 in 0.15 s
  CTesselRTEnvelope e(&context_, false);
  e.Prepare(s);
  e.Trigger();
  int waited = 0;
  // Start and target are both 0, so the output cannot show when the segment ends; only its time
  // can, and the limit of 100 stops a segment that never does.
  while (e.GetState() == CTesselRTEnvelope::kAttack1 && waited < 100) {
    EXPECT_EQ(e.Output(), 0.0f);
    e.Step();
    ++waited;
  }
  EXPECT_NEAR(waited, 15, 1);
  EXPECT_EQ(e.GetState(), CTesselRTEnvelope::kAttack2);
  EXPECT_FLOAT_EQ(e.Output(), 0.0f);
  e.Step();
  EXPECT_NEAR(e.Output(), 1.0 / 15.0, 1e-5);
}

TEST_F(EnvelopeTest, RepeatOneCyclesWhileHeldAndReleaseLeavesTheCycle) {
  CTesselEnvelopeSettings s = Adsr();
  s.repeat = CTesselRTEnvelope::kRepeatAttack;
  CTesselRTEnvelope e(&context_, false);
  e.Prepare(s);
  e.Trigger();
  StepUntilState(e, CTesselRTEnvelope::kDecay2);
  // Sustain is never held: it goes straight back to attack 1 from the sustain level.
  int attacks = 0;
  int previous = e.GetState();
  for (int i = 0; i < 200; ++i) {
    e.Step();
    // Counts entries into attack 1, not blocks spent there, by comparing with the state one block
    // earlier.
    if (e.GetState() == CTesselRTEnvelope::kAttack1 && previous != CTesselRTEnvelope::kAttack1) ++attacks;
    previous = e.GetState();
  }
  // Even a full cycle of 15 attack and 18 decay blocks fits six times into 200, so three is a
  // loose lower bound.
  EXPECT_GE(attacks, 3);
  e.Release();
  StepUntilState(e, CTesselRTEnvelope::kDone);
  EXPECT_TRUE(e.IsFinished());
}

TEST_F(EnvelopeTest, RepeatTwoGoesOnToReleaseAndIgnoresNoteOff) {
  CTesselEnvelopeSettings s = Adsr();
  s.repeat = CTesselRTEnvelope::kRepeatRelease;
  CTesselRTEnvelope e(&context_, false);
  e.Prepare(s);
  e.Trigger();
  e.Release();  // ignored
  EXPECT_EQ(e.GetState(), CTesselRTEnvelope::kAttack1);
  // Nothing else is called from here on: the envelope must pass sustain and run its release by
  // itself.
  StepUntilState(e, CTesselRTEnvelope::kDone, 1000);
  EXPECT_TRUE(e.IsFinished());
}

TEST_F(EnvelopeTest, FastReleaseFromNegativeOutputRisesToZeroAndStops) {
  CTesselEnvelopeSettings s = Adsr();
  for (float& r : s.rate) r = 0.0f;
  // With all times 0 the trigger lands on this sustain level at once, so the fast release starts
  // below zero and its increment has to be positive.
  s.level[3] = -0.5f;
  CTesselRTEnvelope e(&context_, false);
  e.Prepare(s);
  e.Trigger();
  ASSERT_FLOAT_EQ(e.Output(), -0.5f);
  e.FastRelease(true);
  EXPECT_GT(e.Increment(), 0.0f);
  StepUntilState(e, CTesselRTEnvelope::kDone, 1000);
  EXPECT_EQ(e.Output(), 0.0f);
  EXPECT_TRUE(e.IsFinished());
  // A further step must not carry the finished envelope past zero.
  e.Step();
  EXPECT_EQ(e.Output(), 0.0f);
}

TEST_F(EnvelopeTest, NonZeroFinalLevelNeverReportsFinished) {
  CTesselEnvelopeSettings s = Adsr();
  // Release 2 now climbs from 0 to 0.2 and stays there. The state becomes done, but a level that
  // still sounds must not count as finished.
  s.level[5] = 0.2f;
  s.rate[5] = Entry(17);
  CTesselRTEnvelope e(&context_, false);
  e.Prepare(s);
  e.Trigger();
  e.Release();
  StepUntilState(e, CTesselRTEnvelope::kDone, 1000);
  EXPECT_EQ(e.GetState(), CTesselRTEnvelope::kDone);
  EXPECT_FLOAT_EQ(e.Output(), 0.2f);
  EXPECT_FALSE(e.IsFinished());
}

TEST_F(EnvelopeTest, TempoModeIncrementFollowsTempoCappedAtOne) {
  CTesselEnvelopeSettings s = Adsr();
  s.mode = 2;
  s.rate[0] = 0.5f;
  CTesselRTEnvelope e(&context_, false);
  context_.tempo = 60.0f;
  e.Prepare(s);
  e.Trigger();
  const float slow = e.Increment();
  context_.tempo = 120.0f;
  // Prepare and Trigger run again after the tempo change, so the new increment belongs to the same
  // first attack segment as the one saved in slow.
  e.Prepare(s);
  e.Trigger();
  EXPECT_GT(slow, 0.0f);
  EXPECT_NEAR(e.Increment(), 2.0f * slow, 1e-6);
  // At this tempo the increment reaches its cap of 1, which covers the whole segment in one block.
  context_.tempo = 1e9f;
  e.Prepare(s);
  e.Trigger();
  // A rate of 1 skips the segment.
  EXPECT_NE(e.GetState(), CTesselRTEnvelope::kAttack1);
}

TEST_F(EnvelopeTest, AmpAttackIsCurvedAndReleaseStartsFromTheCurvedLevel) {
  CTesselRTEnvelope e(&context_, true);
  e.Prepare(Adsr());
  e.Trigger();
  for (int i = 0; i < 5; ++i) e.Step();
  const float p = e.Output();
  // After 5 of 15 blocks p is about 1/3, and sin(pi/6) gives a curved level of 0.5.
  EXPECT_NEAR(e.CurvedOutput(), std::sin(p * 3.14159265358979 / 2.0), 1e-3);
  const float curved = e.CurvedOutput();
  e.Release();
  // The linear output takes over the curved level, about 0.33 to 0.5, so what is heard does not
  // jump at note off; from then on both outputs agree.
  EXPECT_FLOAT_EQ(e.Output(), curved);
  EXPECT_FLOAT_EQ(e.CurvedOutput(), curved);
}

TEST_F(EnvelopeTest, ContinueTakesOverTheLevelAndRestartsAReleasedEnvelope) {
  CTesselRTEnvelope previous(&context_, false);
  previous.Prepare(Adsr());
  previous.Trigger();
  StepUntilState(previous, CTesselRTEnvelope::kSustain);
  CTesselRTEnvelope next(&context_, false);
  next.Prepare(Adsr());
  // Continue stands in for Trigger: the new envelope joins at the state and level of the previous
  // one and skips the attack.
  next.Continue(previous);
  EXPECT_EQ(next.GetState(), CTesselRTEnvelope::kSustain);
  EXPECT_FLOAT_EQ(next.Output(), 0.5f);
  previous.Release();
  previous.Step();
  // The previous envelope is now in its release, which is not carried over; the next one goes back
  // to attack 1 and rises.
  next.Continue(previous);
  EXPECT_EQ(next.GetState(), CTesselRTEnvelope::kAttack1);
  EXPECT_GT(next.Increment(), 0.0f);
}

}  // namespace
