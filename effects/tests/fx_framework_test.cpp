// The effect framework and the building blocks, linked directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effects/base/TsFxBlocks.h"
#include "effects/base/TsFxEffect.h"
#include "testing/CountingAllocator.h"

namespace {

// A power of two is exact in float, so the silence test can compare with equality. It is about
// -169 dB relative to full scale.
constexpr float kOffset = 3.7252902984619140625e-9f;  // 2^-28

// In the fourth case the limits are crossed, 10 and 0, and the result is 0 because the upper limit
// has the last word. NAN fails every ordered comparison and must still come out as the lower
// limit, -24.
TEST(FxParams, ClampLetsTheUpperLimitWin) {
  struct Case { float x, lo, hi, want; };
  for (const Case& c : {Case{150, 0, 100, 100}, Case{-5, 0, 100, 0}, Case{50, 0, 100, 50},
                        Case{5, 10, 0, 0}, Case{NAN, -24, 15, -24}}) {
    EXPECT_EQ(TsFxClamp(c.x, c.lo, c.hi), c.want) << c.x << " in " << c.lo << ".." << c.hi;
  }
}

// The master counts its reads, which shows that a poll asks for the input once and that setting
// the base does not ask at all.
TEST(FxParams, ModulatedValueIsClampedAndPolledOnlyOnChange) {
  struct Master : TsFxRTMaster {
    float input1 = 1.0f;
    int reads = 0;
    float GetModulation(int32_t input) override {
      ++reads;
      return input == 1 ? input1 : 0.0f;
    }
  } master;
  TsFxModParam p;
  // The arguments are the master, the input number, the depth added at a full input, and the
  // limits. A depth of 39 spans the whole range from -24 to 15.
  p.Init(&master, 1, 39.0f, -24.0f, 15.0f);
  EXPECT_EQ(p.SetBase(10.0f), 10.0f);
  // The first poll reports a change because no input has been taken into account yet.
  EXPECT_TRUE(p.Poll());
  EXPECT_EQ(p.value, 15.0f);  // 10 + 39, clamped
  EXPECT_FALSE(p.Poll());     // same input: nothing recomputed
  // 10 - 39 is -29, which the lower limit raises to -24.
  master.input1 = -1.0f;
  EXPECT_TRUE(p.Poll());
  EXPECT_EQ(p.value, -24.0f);
  EXPECT_EQ(master.reads, 3);

  TsFxModParam none;
  // With no master there is nothing to read: the poll must report no change and leave the base as
  // the value.
  none.Init(nullptr, 0, 39.0f, -24.0f, 15.0f);
  none.SetBase(3.0f);
  EXPECT_FALSE(none.Poll());
  EXPECT_EQ(none.value, 3.0f);
}

TEST(FxParams, RampReachesItsTargetExactlyAndRestartsFromItsOutput) {
  TsFxRamp ramp;
  ramp.Init(0.01f, 44100);
  ASSERT_EQ(ramp.length, 441);
  ramp.Start(1.0f);
  // Adding a rounded increment 441 times would not land exactly on 1, so the ramp has to end on
  // the stored target. The ramping flag outlives the last moving step and drops on the one after
  // it.
  for (int i = 0; i < 441; ++i) {
    ASSERT_TRUE(ramp.ramping);
    ramp.Step();
  }
  EXPECT_EQ(ramp.current, 1.0f);
  EXPECT_TRUE(ramp.ramping);
  ramp.Step();
  EXPECT_FALSE(ramp.ramping);
  EXPECT_EQ(ramp.current, 1.0f);

  // Halfway through a ramp down, a new target continues from the present output.
  ramp.Start(0.0f);
  // After 220 of 441 steps down from 1 the output is 221 / 441, about 0.501. Starting again from
  // there avoids a jump in the signal.
  for (int i = 0; i < 220; ++i) ramp.Step();
  const float halfway = ramp.current;
  EXPECT_NEAR(halfway, 221.0f / 441.0f, 1e-5f);
  ramp.Start(1.0f);
  // A ramp's output is its target less the increments still to come, so this expression is the
  // value the new ramp starts from.
  EXPECT_FLOAT_EQ(ramp.target - ramp.remaining * ramp.increment, halfway);
  ramp.Step();
  EXPECT_GT(ramp.current, halfway);

  TsFxRamp jump;
  // A zero duration leaves no steps to take, so Start itself must set the output and leave the
  // ramp idle.
  jump.Init(0.0f, 44100);
  jump.Start(0.7f);
  EXPECT_EQ(jump.current, 0.7f);
  EXPECT_EQ(jump.target, 0.7f);
  EXPECT_FALSE(jump.ramping);
}

// A processor with two parameters: the mix and a "gain" held as a pair of fields that must always
// agree (like a filter's coefficients).
const TsFxWord kTestBlock[] = {TsFxWord::Float(1.0f), TsFxWord::Float(0.0f), TsFxWord::Float(1.0f)};
// The number after the description is the word of the block that holds the value. Word 0 belongs
// to no parameter, so parameter 0 reads word 1 and parameter 1 reads word 2.
const TsFxParamSpec kTestParams[] = {
    {u"Wet/Dry Mix", u"%", kTsFxKindLinear, kTsFxDisplayFloatSlider, 0, 100, 1, 0,
     u"Adjusts the wet/dry mix", 1, kTsFxValueFloat},
    {u"Gain", u"", kTsFxKindLinear, kTsFxDisplayFloatSlider, 0, 4, 0.1f, 0, u"Gain", 2,
     kTsFxValueFloat},
};
const TsFxEffectSpec kTestSpec{u"Test", TsFxGuid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 1, 0,
                               kTestBlock, kTestParams, {}};

// Counts the calls it receives, so that tests can tell when a parameter is applied or the state
// cleared, and on which side of a block that happens.
class TestRT : public TsFxProcessor {
 public:
  // Passing false for `ok` plays the part of a derived class whose own allocation failed.
  TestRT(TsFxData* d, TsFxRTMaster* m, int32_t rate, int32_t block, int* status, bool ok = true)
      : TsFxProcessor(d, m, rate, block, status) {
    // Start applies the parameters through a virtual method, so it has to run in this constructor:
    // during the base constructor the override would not be reached. By now the member
    // initialisers have run, so they cannot overwrite the applied gains.
    Start(ok, status);
  }
  float gainA = 0.0f, gainB = 0.0f;
  int applied = 0, cleared = 0;

 protected:
  // Both gains are written in the same call, so a block cannot see one new and one old value as
  // long as changes are applied between blocks.
  void ApplyParameter(int32_t index) override {
    ++applied;
    if (index == 0) SetLinearMix(ParamFloat(0));
    if (index == 1) gainA = gainB = TsFxClamp(ParamFloat(1), 0.0f, 4.0f);
  }
  void Render(float* frames, int32_t n) override {
    for (int32_t i = 0; i < n; ++i) {
      // One offset serves both channels of a frame. With a mix of 0 and silent input the output is
      // therefore exactly -d, which the next test relies on.
      const float d = NextDenormalOffset();
      const float l = frames[2 * i] - d, r = frames[2 * i + 1] - d;
      frames[2 * i] = wetGain * l * gainA + dryGain * l;
      frames[2 * i + 1] = wetGain * r * gainB + dryGain * r;
    }
  }
  void ClearState() override { ++cleared; }
};

TEST(FxProcessor, SilenceWithDryMixAlternatesTheDenormalOffset) {
  TsFxTableData data(kTestSpec);
  TsFxRTMaster master;
  // The start value is neither 0 nor 1, so the check proves that the constructor wrote the status.
  int status = -1;
  TestRT rt(&data, &master, 44100, 8, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(rt.applied, 2);
  std::vector<float> frames(16, 0.0f);
  rt.Process(frames.data());
  for (int i = 0; i < 8; ++i) {
    const float want = (i % 2 == 0) ? -kOffset : kOffset;
    EXPECT_EQ(frames[2 * i], want);
    EXPECT_EQ(frames[2 * i + 1], want);
  }
  rt.Process(frames.data());  // the offset keeps alternating across blocks
  EXPECT_NE(frames[0], 0.0f);
}

// The notes on a changed parameter may come from another thread than the audio, so they just mark
// work that Process does at the start of a block. Two notes for the same index merge into one
// application.
TEST(FxProcessor, ChangesAndResetWaitForTheNextBlock) {
  TsFxTableData data(kTestSpec);
  TsFxRTMaster master;
  int status = 0;
  TestRT rt(&data, &master, 48000, 4, &status);
  data.SetParamValue(1, TsFxValue{kTsFxValueFloat, TsFxWord::Float(3.0f)});
  rt.ParameterChanged(1);
  rt.ParameterChanged(1);
  rt.ParameterChanged(7);   // outside the parameters: ignored
  rt.ParameterChanged(-1);
  rt.Reset();
  EXPECT_EQ(rt.gainA, 1.0f);  // nothing applied on the calling thread
  EXPECT_EQ(rt.cleared, 0);
  std::vector<float> frames(8, 0.0f);
  // The scope opens after the frames have been allocated, so it counts what Process does and
  // nothing else.
  calder::testing::AllocationScope scope;
  rt.Process(frames.data());
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(rt.gainA, 3.0f);
  EXPECT_EQ(rt.gainB, 3.0f);
  EXPECT_EQ(rt.applied, 3);  // once at creation per parameter, once for the two notes of index 1
  EXPECT_EQ(rt.cleared, 1);
  // The marks were used up by the first block; a second one must not apply or clear again.
  rt.Process(frames.data());
  EXPECT_EQ(rt.applied, 3);
  EXPECT_EQ(rt.cleared, 1);
}

TEST(FxProcessor, WithoutBuffersOrFramesTheSignalPassesUntouched) {
  TsFxTableData data(kTestSpec);
  TsFxRTMaster master;
  const std::vector<float> input{0.5f, -0.25f, 1.0f, 2.0f};
  struct Case { int32_t block; bool ok; int32_t rate; int wantStatus; int wantApplied; };
  // A failed allocation and a rate of 0 both give status 0 and apply no parameter. A block of 0
  // frames is a valid start, with status 1 and both parameters applied, yet there is nothing to
  // render.
  for (const Case& c : {Case{2, false, 44100, 0, 0}, Case{0, true, 44100, 1, 2},
                        Case{2, true, 0, 0, 0}}) {
    int status = -1;
    TestRT rt(&data, &master, c.rate, c.block, &status, c.ok);
    EXPECT_EQ(status, c.wantStatus);
    EXPECT_EQ(rt.applied, c.wantApplied);
    std::vector<float> frames = input;
    rt.Process(frames.data());
    // A reset requested in this state must not make the next Process touch the signal either.
    rt.Reset();
    rt.Process(frames.data());
    EXPECT_EQ(frames, input);
    EXPECT_EQ(rt.ReservedConstant(), 2000);
    EXPECT_EQ(rt.ReservedQuery(1, 2, 3), 0);
  }
}

TEST(FxTableData, ChunkAndValuesFollowTheBlock) {
  TsFxTableData data(kTestSpec);
  void* chunk = nullptr;
  // Three words of four bytes make 12. The chunk is handed to the caller, who gives it back
  // through FreeChunk.
  ASSERT_EQ(data.GetChunk(&chunk), 12);
  float fields[3];
  std::memcpy(fields, chunk, 12);
  EXPECT_EQ(fields[0], 1.0f);
  EXPECT_EQ(fields[2], 1.0f);
  fields[1] = 42.0f;
  // A chunk one byte short or long is refused as a whole, so parameter 0 still reads 0 rather than
  // 42.
  data.SetChunk(fields, 11);
  data.SetChunk(fields, 13);
  TsFxValue v{-1, TsFxWord{0}};
  data.GetParamValue(0, &v);
  EXPECT_EQ(v.value.AsFloat(), 0.0f);
  data.SetChunk(fields, 12);
  data.GetParamValue(0, &v);
  EXPECT_EQ(v.type, kTsFxValueFloat);
  EXPECT_EQ(v.value.AsFloat(), 42.0f);
  data.FreeChunk(chunk);

  // Out-of-range values are stored unchanged; the processor clamps them when it applies them.
  data.SetParamValue(1, TsFxValue{kTsFxValueFloat, TsFxWord::Float(99.0f)});
  data.GetParamValue(1, &v);
  EXPECT_EQ(v.value.AsFloat(), 99.0f);
  TsFxRTMaster master;
  int status = 0;
  TestRT rt(&data, &master, 44100, 1, &status);
  EXPECT_EQ(rt.gainA, 4.0f);
}

// ---- building blocks

TEST(FxDelayLine, DelayIsClampedAndReadsInterpolated) {
  TsFxDelayLine line;
  ASSERT_TRUE(line.Allocate(100));
  // The buffer has two frames more than the longest delay. The usable range is 2 to 100, and NAN
  // falls to the lower end like any value that is too small.
  EXPECT_EQ(line.length, 102);
  EXPECT_EQ(line.intDelay, 100);
  line.SetDelay(0.0f);
  EXPECT_EQ(line.intDelay, 2);
  line.SetDelay(105.0f);
  EXPECT_EQ(line.intDelay, 100);
  line.SetDelay(NAN);
  EXPECT_EQ(line.intDelay, 2);

  // Full-range delay over many wraps: the input of exactly intDelay frames ago.
  line.SetDelay(100.0f);
  // 400 frames pass the end of the 102-frame buffer three times, which exercises the wrap of both
  // positions. The first 100 outputs are the zeros of the empty line.
  for (int n = 0; n < 400; ++n) {
    const float y = line.Tick(static_cast<float>(n));
    ASSERT_EQ(y, n >= 100 ? static_cast<float>(n - 100) : 0.0f) << n;
  }
  // The delay splits into 2 whole frames and a fraction of 0.25. out[10] belongs to input 410 and
  // is 407.75.
  line.SetDelay(2.25f);
  std::vector<float> out;
  for (int n = 400; n < 420; ++n) out.push_back(line.Tick(static_cast<float>(n)));
  // 0.75 x input of 2 frames ago + 0.25 x input of 3 frames ago.
  EXPECT_FLOAT_EQ(out[10], 0.75f * 408.0f + 0.25f * 407.0f);
  // The integer read ignores the fraction of 0.25 still set: input 420 returns 418.
  EXPECT_EQ(line.TickInteger(420.0f), 418.0f);

  line.Clear();
  EXPECT_EQ(line.output, 0.0f);
  EXPECT_EQ(line.Tick(1.0f), 0.0f);

  TsFxDelayLine echo;
  ASSERT_TRUE(echo.Allocate(4));
  echo.SetDelay(4.0f);
  echo.SetFeedback(7.0f);
  EXPECT_EQ(echo.feedback, 1.0f);
  echo.SetFeedback(0.5f);
  std::vector<float> ir;
  // A single impulse comes back every 4 frames, halved by the feedback on each further pass: 1,
  // 0.5, 0.25.
  for (int n = 0; n < 13; ++n) ir.push_back(echo.TickInteger(n == 0 ? 1.0f : 0.0f));
  EXPECT_EQ(ir[4], 1.0f);
  EXPECT_EQ(ir[8], 0.5f);
  EXPECT_EQ(ir[12], 0.25f);

  TsFxDelayLine bad;
  EXPECT_FALSE(bad.Allocate(-1));
  bad.Clear();  // skips the missing buffer
}

TEST(FxOscillators, TriangleLfoPhaseAndRestarts) {
  TsFxTriangleLfo lfo;
  lfo.Init(48000.0);
  // The phase is a 32-bit counter that wraps once per cycle. At the initial 1 Hz the step is 2^32
  // / 48000 = 89478.49, cut to 89478.
  EXPECT_EQ(lfo.increment, 89478u);
  lfo.Reset();
  const float a = lfo.Next(), b = lfo.Next();
  EXPECT_NEAR(a, 0.0f, 1e-4f);
  EXPECT_GT(b, a);
  // Reset starts at the rising zero crossing, whereas Sync starts at the trough, -1.
  lfo.Sync();
  const float c = lfo.Next(), d = lfo.Next();
  EXPECT_NEAR(c, -1.0f, 1e-4f);
  EXPECT_GT(d, c);
  float peak = -2.0f, trough = 2.0f;
  // 48000 steps are one full cycle at 1 Hz, enough to meet both extremes.
  for (int i = 0; i < 48000; ++i) {
    const float v = lfo.Next();
    peak = std::max(peak, v);
    trough = std::min(trough, v);
  }
  EXPECT_NEAR(peak, 1.0f, 1e-4f);
  EXPECT_NEAR(trough, -1.0f, 1e-4f);
  lfo.SetRate(0.0f);
  const float held = lfo.Next();
  EXPECT_EQ(lfo.Next(), held);
  lfo.SetRate(-1e9f);  // magnitude, limited to 0.46 x the rate
  EXPECT_EQ(lfo.increment, static_cast<uint32_t>(0.46 * 4294967296.0));
}

TEST(FxOscillators, QuadratureSineReturnsAfterAPeriodAndPeaksAtQuarterRate) {
  TsFxQuadratureSine osc;
  osc.Init(48000.0);
  for (int i = 0; i < 48000; ++i) osc.Next();
  EXPECT_NEAR(osc.s, 0.0, 1e-3);
  EXPECT_NEAR(osc.c, 0.999999, 1e-3);
  // At a quarter of the sample rate the output peaks at the square root of 2 instead of 1, so its
  // amplitude depends on the rate. The reset makes the phase start from a known point.
  osc.SetRate(12000.0f);
  osc.Reset();
  double peak = 0.0;
  for (int i = 0; i < 64; ++i) peak = std::max(peak, std::fabs(osc.Next()));
  EXPECT_NEAR(peak, 1.414, 1e-3);
}

TEST(FxTempo, DivisionsAndRateSteps) {
  // A quarter note at 120 beats per minute gives 2 Hz. Division 16 is the dotted quarter, 1.5
  // times as long, hence 4/3 Hz.
  EXPECT_FLOAT_EQ(TsFxTempoRate(kTsFxDefaultNoteDivision, 120.0f, 1.0f), 2.0f);
  EXPECT_FLOAT_EQ(TsFxTempoRate(16, 120.0f, 1.0f), 4.0f / 3.0f);
  EXPECT_FLOAT_EQ(TsFxTempoRate(4, 120.0f, TsFxRateStep(TsFxRateStepIndex(1.0f))), 32.0f);
  // An input from -1 to 1 maps to the steps 0 to 8, and step k multiplies the rate by 2^(k - 4).
  // So 0.25 gives step 5 and a factor of 2, while -5 is held at step 0.
  struct Case { float v; int32_t k; float step; };
  for (const Case& c : {Case{-1, 0, 0.0625f}, Case{-5, 0, 0.0625f}, Case{0, 4, 1}, Case{1, 8, 16},
                        Case{0.25f, 5, 2}}) {
    EXPECT_EQ(TsFxRateStepIndex(c.v), c.k) << c.v;
    EXPECT_EQ(TsFxRateStep(c.k), c.step) << c.k;
  }
  EXPECT_EQ(kTsFxNoteDivisions[9].length, 1.0f / 3.0f);
  EXPECT_EQ(std::u16string(kTsFxNoteDivisionNames[20]), u"1/64 dotted");
}

TEST(FxFilters, GainsAndPoles) {
  TsFxSquareLawGains g;
  // The gains are 1 - x^2 and 1 - (1 - x)^2: at x = 0.5 both are 0.75, more than half, which lifts
  // the middle. A pan of -1 to 1 is mapped to x from 0 to 1 and limited there.
  g.Set(0.5f);
  EXPECT_EQ(g.first, 0.75f);
  EXPECT_EQ(g.second, 0.75f);
  g.SetPan(-1.0f);
  EXPECT_EQ(g.first, 1.0f);
  EXPECT_EQ(g.second, 0.0f);
  g.SetPan(3.0f);
  EXPECT_EQ(g.first, 0.0f);
  EXPECT_EQ(g.second, 1.0f);

  TsFxOnePole one;
  one.Init(44100.0f);
  // At this cutoff the filter becomes a plain pass-through. At 6000 Hz it is a true one-pole with
  // b near 0.425, and a + b = 1 keeps the gain at zero frequency at 1.
  one.Set(20000.0f);
  EXPECT_EQ(one.a, 1.0f);
  EXPECT_EQ(one.b, 0.0f);
  one.Set(6000.0f);
  const float p = static_cast<float>(std::exp(-2.0 * M_PI * 6000.0 / 44100.0));
  EXPECT_FLOAT_EQ(one.b, p);
  EXPECT_FLOAT_EQ(one.a, 1.0f - p);

  TsFxTwoPole two;
  two.Init(44100.0f);
  two.SetRadius(0.9f);
  two.SetFrequency(1000.0f);
  float y = 0.0f;
  // A constant input held long enough for the poles to settle shows the gain at zero frequency
  // directly.
  for (int i = 0; i < 20000; ++i) y = two.Process(1.0f);
  EXPECT_NEAR(y, 1.0f, 1e-4f);  // unity gain at zero frequency
  two.Clear();
  EXPECT_EQ(two.y1, 0.0f);
}

}  // namespace
