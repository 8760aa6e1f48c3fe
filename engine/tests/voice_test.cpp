/*
 * Tests the synthesis voice at three levels: a single voice with its modulation cords, voices
 * played through the note handler, and the real-time preset of one part. Single-voice tests hand a
 * list of cords to the fixture, which starts a voice on it, and then read the voice's sums, gain
 * or sends, some straight after the start and some after rendering blocks. Played tests send
 * note-ons and note-offs to a handler with a fixed pool and drive admission, rendering and the
 * return of finished voices themselves. Voices reach their settings through pointers into the
 * fixture, so a test edits the settings before it starts the voice or plays the note. Time is
 * counted in blocks of 10 ms, which is how segment times turn into expected block counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselTableSet.h"
#include "engine/TesselRTPreset.h"
#include "engine/TesselRTVoice.h"
#include "model/TesselModulation.h"
#include "testing/CountingAllocator.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 441;  // 10 ms

// Turns a 0 to 255 table index into the 0 to 1 range the rate settings take; Entry(17) is about
// 0.067, which the tests count as a 0.15 s segment.
float Entry(int i) { return static_cast<float>(i) / 255.0f; }

// Attack 1 in 0.15 s to 1, decay 2 in 0.36 s x 0.5 to 0.5, release in 0.15 s x 0.5 to 0.
CTesselEnvelopeSettings AmpAdsr() {
  // Slots 1, 2 and 5 have rate 0 and take no time, so only attack, decay 2 and release last: 15
  // blocks, 0.36 s x 0.5 = 18 blocks and 0.15 s x 0.5 = 7.5 blocks.
  CTesselEnvelopeSettings s;
  const float rates[6] = {Entry(17), 0, 0, Entry(30), Entry(17), 0};
  const float levels[6] = {1, 1, 1, 0.5f, 0, 0};
  for (int i = 0; i < 6; ++i) {
    s.rate[i] = rates[i];
    s.level[i] = levels[i];
  }
  return s;
}

// Every segment time 0: the envelope sits on its sustain level from the trigger on.
CTesselEnvelopeSettings Flat(float sustain) {
  // Only the rates and the sustain in slot 3 are written; the other levels keep their defaults,
  // which go unnoticed because their segments take no time.
  CTesselEnvelopeSettings s;
  for (float& r : s.rate) r = 0.0f;
  s.level[3] = sustain;
  return s;
}

// Owns what a voice points to: tables, context, controls, settings and cords. A voice from
// StartVoice must not outlive the fixture.
class VoiceTest : public ::testing::Test {
 protected:
  VoiceTest() : tables_(kRate, kBlock) {
    context_.tables = &tables_;
    CTesselPartControls& c = controls_[0];
    // The controllers run from 1/32 to 16/32, which floats hold exactly. Like the values below
    // they are non-zero, so a source that is not read shows up as a wrong sum.
    for (int i = 0; i < 16; ++i) c.controllers[i] = static_cast<float>(i + 1) / 32.0f;
    c.pitchWheel = 0.25f;
    c.modWheel = 0.3f;
    c.pressure = 0.4f;
    c.volume = 0.9f;
    c.pan = 0.6f;
    c.expression = 0.8f;
    c.pedal = 0.7f;
    c.footswitch[0] = 0.1f;
    c.footswitch[1] = 0.2f;
    c.footswitch[2] = 0.3f;
    c.footswitchToggle[0] = 0.15f;
    c.footswitchToggle[1] = 0.25f;
    c.footswitchToggle[2] = 0.35f;
    // The three sustains differ so that a cord reading the wrong envelope is caught. Sources 72 to
    // 74 read the first, 80 to 82 the second and 88 to 90 the third.
    settings_.envelopes[0] = Flat(0.5f);
    settings_.envelopes[1] = Flat(0.25f);
    settings_.envelopes[2] = Flat(0.75f);
    settings_.envelopeActive[1] = settings_.envelopeActive[2] = true;
    layer_.settings = &settings_;
  }

  // Starts a voice on key 72 at velocity 0.5 with the given cords. The start values are picked to
  // be recognisable as sources: 0.125 comes back through source 4 and 0.42 through source 49.
  std::unique_ptr<CTesselRTVoice> StartVoice(std::vector<CTesselRouting> cords) {
    // settings_.cords is a bare pointer, so the routings have to live in the member; the argument
    // is gone once the call is over.
    cords_ = std::move(cords);
    settings_.cords = cords_.data();
    settings_.cordCount = static_cast<int32_t>(cords_.size());
    auto voice = std::make_unique<CTesselRTVoice>(&context_, kRate, kBlock, nullptr, controls_);
    CTesselVoiceStart s;
    s.layer = &layer_;
    s.key = 72;
    s.velocity = 0.5f;
    s.crossfadeRandom = 0.125f;
    s.keyCCWin = 0.42f;
    voice->Start(s);
    return voice;
  }

  TesselTableSet tables_;
  CTesselModulationContext context_;
  CTesselPartControls controls_[16];
  CTesselRTVoiceSettings settings_;
  CTesselNoteLayer layer_;
  std::vector<CTesselRouting> cords_;
};

struct SourceCase {
  int source;
  float expected;  // amount 1 x (source - centre)
};

// Each case binds one cord at amount 1 to the Summing Amp (161), so the sum is the source minus
// its centre. The amp envelope at 0.5 shows the three centres: 72 has centre 0 and gives 0.5, 73
// has centre 0.5 and gives 0, 74 has centre 1 and gives -0.5. No block is rendered, so the start
// alone has to bring the sums up to date.
TEST_F(VoiceTest, EachSourceLandsInItsSum) {
  // The same sixteen values the fixture gives the controllers. Their source ids are not
  // contiguous: 20 and 21, then 32 to 37, then 40 to 47.
  const float c[16] = {1 / 32.f, 2 / 32.f, 3 / 32.f, 4 / 32.f, 5 / 32.f, 6 / 32.f, 7 / 32.f, 8 / 32.f,
                       9 / 32.f, 10 / 32.f, 11 / 32.f, 12 / 32.f, 13 / 32.f, 14 / 32.f, 15 / 32.f, 16 / 32.f};
  const SourceCase cases[] = {
      {4, 0.125f}, {8, 72 / 127.f}, {9, 12 / 127.f}, {10, 0.5f}, {11, 0.5f - 90 / 127.f},
      {12, -0.5f}, {13, 0.0f}, {14, 1.0f}, {16, 0.25f}, {17, 0.3f}, {18, 0.4f}, {19, 0.7f},
      {20, c[0]}, {21, c[1]}, {32, c[2]}, {33, c[3]}, {34, c[4]}, {35, c[5]}, {36, c[6]},
      {37, c[7]}, {40, c[8]}, {41, c[9]}, {42, c[10]}, {43, c[11]}, {44, c[12]}, {45, c[13]},
      {46, c[14]}, {47, c[15]}, {22, 0.1f}, {23, 0.2f}, {38, 0.3f}, {24, 0.15f}, {25, 0.25f},
      {39, 0.35f}, {26, 0.9f}, {27, 0.6f}, {28, 0.8f}, {48, 0.0f}, {49, 0.42f},
      {72, 0.5f}, {73, 0.0f}, {74, -0.5f}, {80, 0.25f}, {81, -0.25f}, {82, -0.75f},
      {88, 0.75f}, {89, 0.25f}, {90, -0.25f}, {131, 0.0f}, {160, 1.0f},
      // Sources not bound (yet or ever) contribute nothing.
      {0, 0.0f}, {5, 0.0f}, {222, 0.0f}};
  for (const SourceCase& sc : cases) {
    auto voice = StartVoice({CTesselRouting(static_cast<uint8_t>(sc.source), 161, 1.0f)});
    EXPECT_NEAR(voice->SummingAmp().GetValue(), sc.expected, 1e-6) << "source " << sc.source;
  }
}

TEST_F(VoiceTest, AmpVolumeSumDependsOnTheSource) {
  struct Case {
    int source;
    int sum;  // 0 general, 1 controllers, 2 lags
  };
  // Source 107 is the output of lag 1, so that lag has to be active for its case.
  settings_.lagActive[0] = true;
  for (const Case& c : {Case{17, 1}, Case{20, 1}, Case{107, 2}, Case{131, 2}, Case{160, 0}, Case{72, 0}}) {
    auto voice = StartVoice({CTesselRouting(static_cast<uint8_t>(c.source), 64, 0.5f)});
    // The two other sums are checked to be empty as well, because a cord counted in two sums would
    // act on the volume twice.
    for (int sum = 0; sum < 3; ++sum) {
      EXPECT_EQ(voice->AmpVolume(sum).ContributionCount(), sum == c.sum ? 1 : 0)
          << "source " << c.source << " sum " << sum;
    }
  }
}

TEST_F(VoiceTest, ProductDestinationWithAmountZeroContributesOne) {
  // Classic response: the general amp volume is a product with base 1.
  auto voice = StartVoice({CTesselRouting(72, 64, 0.0f)});
  // 1 is the neutral value of a product: 0 x (0.5 - 0) + 1 = 1, so a cord turned down to 0 leaves
  // the volume alone instead of muting the voice.
  EXPECT_FLOAT_EQ(voice->AmpVolume(0).Contribution(0), 1.0f);
  EXPECT_FLOAT_EQ(voice->AmpVolume(0).GetValue(), 1.0f);
  // A product cord writes amount x (source - centre) + 1: "Amp Env <" (centre 1) at amount 1
  // scales by the envelope value itself, "Amp Env +" by 1 + the envelope.
  voice = StartVoice({CTesselRouting(74, 64, 1.0f)});
  // The envelope sits at 0.5, so centre 1 gives 1 x (0.5 - 1) + 1 = 0.5, and centre 0 in the next
  // case gives 1 x 0.5 + 1 = 1.5.
  EXPECT_FLOAT_EQ(voice->AmpVolume(0).GetValue(), 0.5f);
  voice = StartVoice({CTesselRouting(72, 64, 1.0f)});
  EXPECT_FLOAT_EQ(voice->AmpVolume(0).GetValue(), 1.5f);
}

TEST_F(VoiceTest, CordIsIdleUntilItsSourceOrAmountChanges) {
  auto voice = StartVoice({CTesselRouting(160, 161, 0.5f)});
  // The voice's slots 0 and 1 come before the preset's cords, so the first routing in the list is
  // Cord(2).
  CTesselRTVoiceRouting& cord = voice->Cord(2);
  // Reading the sum first brings it up to date, so a dirty flag after the next Update could only
  // come from the cord writing again.
  EXPECT_FLOAT_EQ(voice->SummingAmp().GetValue(), 0.5f);
  cord.Update();
  EXPECT_FALSE(voice->SummingAmp().IsDirty());  // unchanged: nothing written
  cord.amount.SetBase(-1.0f);
  cord.Update();
  EXPECT_FLOAT_EQ(voice->SummingAmp().GetValue(), -1.0f);
}

TEST_F(VoiceTest, DestinationSourceReadsTheCombinedValue) {
  // DC into the Summing Amp, and the Summing Amp (as a source) into Key Sustain.
  auto voice = StartVoice({CTesselRouting(160, 161, 0.25f), CTesselRouting(161, 8, 2.0f),
                           CTesselRouting(160, 161, 0.5f)});
  // The second DC cord sits after the cord that reads the sum. A reader that saw only the cords
  // before it would pass on 0.25 x 2 = 0.5; the combined value gives 0.75 x 2 = 1.5.
  EXPECT_FLOAT_EQ(voice->SummingAmp().GetValue(), 0.75f);
  voice->RenderBlock();  // cords run every block
  EXPECT_FLOAT_EQ(voice->KeySustain().GetValue(), 1.5f);
}

TEST_F(VoiceTest, LagInputSourceReadsTheCombinedInputNotTheOutput) {
  settings_.lagActive[0] = true;
  settings_.lagRate[0] = 0.5f;
  // DC into "Lag 1 In"; "Lag 1 In" into the Summing Amp; "Lag 1" into Key Sustain.
  auto voice = StartVoice({CTesselRouting(160, 106, 0.5f), CTesselRouting(106, 161, 1.0f),
                           CTesselRouting(107, 8, 1.0f)});
  // Raising the amount steps the lag's input from 0.5 to 1 while its output still has to glide,
  // which pulls the two sources apart. Source 106 must show 1 at once, and source 107 must have
  // left 0.5 without reaching 1.
  voice->Cord(2).amount.SetBase(1.0f);
  voice->RenderBlock();
  voice->RenderBlock();
  EXPECT_FLOAT_EQ(voice->SummingAmp().GetValue(), 1.0f);
  const float lagged = voice->KeySustain().GetValue();
  EXPECT_GT(lagged, 0.5f);
  EXPECT_LT(lagged, 1.0f);
}

TEST(Processors, MapTheirInput) {
  TesselTableSet tables(kRate, kBlock);
  CTesselModulationContext context;
  context.tables = &tables;
  struct Case {
    CTesselRTProcessor::Kind kind;
    float in;
    float out;
  };
  // The quantizer works in sixteenths and rounds toward zero: 0.99 x 16 = 15.84 becomes 15/16 =
  // 0.9375, and -0.99 becomes -0.9375, where rounding down would give -1.
  const Case cases[] = {{CTesselRTProcessor::kSwitch, 0.2f, 1.0f},   {CTesselRTProcessor::kSwitch, 0.0f, 0.0f},
                        {CTesselRTProcessor::kAbsoluteValue, -0.3f, 0.3f}, {CTesselRTProcessor::kDiode, -0.3f, 0.0f},
                        {CTesselRTProcessor::kDiode, 0.3f, 0.3f},    {CTesselRTProcessor::kQuantizer, 0.99f, 0.9375f},
                        {CTesselRTProcessor::kQuantizer, -0.99f, -0.9375f}, {CTesselRTProcessor::kGain4X, -0.25f, -1.0f}};
  for (const Case& c : cases) {
    CTesselRTProcessor p(&context, c.kind);
    p.Prepare(CTesselModulatorSettings{});
    // Trigger resets the processor before the input is set; Step then computes the output from the
    // input's current value.
    p.Trigger();
    p.Input().SetBase(c.in);
    p.Step();
    EXPECT_FLOAT_EQ(p.Output(), c.out) << c.kind << " " << c.in;
  }
  // The flip-flop toggles on falls below 0 only.
  CTesselRTProcessor flip(&context, CTesselRTProcessor::kFlipFlop);
  flip.Prepare(CTesselModulatorSettings{});
  flip.Trigger();
  // Traced from output 0: the first fall to -0.5 switches to 1, the rise changes nothing, and the
  // second fall switches back to 0. The -0.2 follows a value already below 0, so it is no new
  // fall, and the last rise is ignored too.
  const float inputs[] = {0.5f, -0.5f, 0.5f, -0.5f, -0.2f, 0.5f};
  const float outputs[] = {0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 6; ++i) {
    flip.Input().SetBase(inputs[i]);
    flip.Step();
    EXPECT_FLOAT_EQ(flip.Output(), outputs[i]) << i;
  }
}

TEST_F(VoiceTest, CordAmountDestinationsReachOtherCords) {
  // Cord 2 (slot 3) sets the amount of cord 1 (slot 2): "Cord 01 Amt" is id 168.
  auto voice = StartVoice({CTesselRouting(160, 161, 0.5f), CTesselRouting(160, 168, 0.25f)});
  voice->RenderBlock();
  // The amount is itself a sum: its base 0.5 plus 1 x 0.25 from the second cord. The Summing Amp
  // must show the raised amount although the cord being changed comes before the one changing it.
  EXPECT_FLOAT_EQ(voice->Cord(2).amount.GetValue(), 0.75f);
  EXPECT_FLOAT_EQ(voice->SummingAmp().GetValue(), 0.75f);
}

// A cord whose source and amount stand still may be skipped, so this checks that a source, an
// amount cord and a direct base edit each wake the right cords again.
TEST_F(VoiceTest, SettledCordsFollowLaterAmountAndSourceChanges) {
  // DC into the Summing Amp at 0.5; the mod wheel into that cord's amount ("Cord 01 Amt", 168).
  auto voice = StartVoice({CTesselRouting(160, 161, 0.5f), CTesselRouting(17, 168, 1.0f)});
  for (int i = 0; i < 4; ++i) voice->RenderBlock();  // every cord settled
  // The wheel value is read back from the voice's own lag, so the expected sums do not depend on
  // where the lag started.
  const float wheel = voice->ControllerLag(CTesselRTVoice::kLagModWheel).current;
  EXPECT_FLOAT_EQ(voice->SummingAmp().GetValue(), 0.5f + wheel);
  // The wheel glides to 1 (a moving source): the second cord moves the first cord's amount.
  voice->ControllerChanged(CTesselRTVoice::kLagModWheel, wheel == 1.0f ? 0.25f : 1.0f);
  // If the wheel already stood at 1 the target is 0.25 instead, so the source does move.
  const float moved = wheel == 1.0f ? 0.25f : 1.0f;
  // Waits at most 400 blocks, or 4 s, for the glide to stop. The extra block after it carries the
  // lag's final value through both cords into the sum.
  for (int i = 0; i < 400 && voice->ControllerLag(CTesselRTVoice::kLagModWheel).moving; ++i) voice->RenderBlock();
  voice->RenderBlock();
  EXPECT_FLOAT_EQ(voice->SummingAmp().GetValue(), 0.5f + moved);
  // An amount edit while everything is settled (the parameter path sets the base).
  voice->Cord(2).amount.SetBase(-0.5f);
  // Only the base was replaced; the wheel cord's contribution stays on top. With the wheel at 1
  // the sum goes from 0.5 + 1 = 1.5 to -0.5 + 1 = 0.5.
  voice->RenderBlock();
  EXPECT_FLOAT_EQ(voice->SummingAmp().GetValue(), -0.5f + moved);
  // An idle slot's amount changing leaves the live cords as they are.
  voice->Cord(10).amount.SetBase(3.0f);
  voice->RenderBlock();
  EXPECT_FLOAT_EQ(voice->SummingAmp().GetValue(), -0.5f + moved);
}

// A destination holds 36 contributions. A cord beyond that must be refused cleanly: not live, no
// target, and the sum still 36 x 0.01 = 0.36 instead of 1.36.
TEST_F(VoiceTest, ThirtySeventhCordToOneDestinationIsNotBound) {
  auto voice = StartVoice(std::vector<CTesselRouting>(36, CTesselRouting(160, 161, 0.01f)));
  EXPECT_EQ(voice->SummingAmp().ContributionCount(), 36);
  CTesselRouting extra(160, 161, 1.0f);
  CTesselRTVoiceRouting cord;
  // This cord is made by hand, outside the voice's slots, so its amount has to be given a base
  // before Bind.
  cord.amount.Reset(1.0f);
  cord.Bind(&extra, voice.get(), nullptr);
  EXPECT_FALSE(cord.IsLive());
  EXPECT_EQ(cord.target, nullptr);
  EXPECT_NEAR(voice->SummingAmp().GetValue(), 0.36f, 1e-5);
}

TEST_F(VoiceTest, EnvelopeDynamicsSetTheFixedCordAmount) {
  struct Case {
    int dynamics;
    float amount;
  };
  // The points fit 1 - dynamics / 32, held at -1 from below: 16 gives 0.5, and 255 gives -1
  // instead of about -6.97.
  for (const Case& c : {Case{0, 1.0f}, Case{32, 0.0f}, Case{16, 0.5f}, Case{255, -1.0f}}) {
    settings_.envelopeDynamics = static_cast<uint8_t>(c.dynamics);
    auto voice = StartVoice({});
    EXPECT_FLOAT_EQ(voice->Cord(0).amount.GetValue(), c.amount) << c.dynamics;
  }
  // At 32 the envelope no longer shapes the level.
  settings_.envelopeDynamics = 32;
  settings_.envelopes[0] = Flat(0.1f);
  auto voice = StartVoice({});
  // Sum 3 takes the fixed envelope cord and is a product too: 0 x 0.1 + 1 = 1, so even a low
  // envelope leaves the level alone.
  EXPECT_FLOAT_EQ(voice->AmpVolume(3).GetValue(), 1.0f);
}

TEST_F(VoiceTest, ClassicResponseSquaresTheLevelAndStaysBounded) {
  settings_.envelopes[0] = Flat(0.5f);
  auto voice = StartVoice({});
  voice->RenderBlock();
  EXPECT_NEAR(voice->Gain(), 0.25f, 1e-4);  // 0 dB voice volume, envelope 0.5 squared
  settings_.envelopes[0] = Flat(1.0f);
  settings_.volumeDb = 10.0f;
  // Each cord contributes 1 x 1 + 1 = 2, and eight of them would multiply to 256 before the extra
  // 10 dB. The gain has to stop at 16 or below while still being clearly raised.
  voice = StartVoice(std::vector<CTesselRouting>(8, CTesselRouting(160, 64, 1.0f)));
  voice->RenderBlock();
  EXPECT_LE(voice->Gain(), 16.0f);
  EXPECT_GT(voice->Gain(), 3.0f);
  settings_.envelopes[0] = Flat(0.0f);
  voice = StartVoice({});
  voice->RenderBlock();
  // The 10 dB volume is still set here; an envelope at 0 must win over it and give exactly 0, with
  // no residue.
  EXPECT_EQ(voice->Gain(), 0.0f);
}

TEST_F(VoiceTest, ReleaseTriggerVoiceStartsGatedOffAndRunsThroughItsEnvelope) {
  layer_.keyMode = 9;
  settings_.envelopes[0] = AmpAdsr();
  auto voice = StartVoice({});
  EXPECT_FALSE(voice->gate);
  EXPECT_TRUE(voice->releaseTrigger);
  // RenderBlock returns true once the voice has finished. The limit of 1000 keeps the test from
  // hanging if the envelope never gets past sustain.
  int blocks = 0;
  while (!voice->RenderBlock() && blocks < 1000) ++blocks;
  // Attack, decay and release with no note-off: repeat 2 goes on to release at the sustain stage.
  EXPECT_LT(blocks, 1000);
  // The attack alone takes 15 blocks, and all segments together about 15 + 18 + 7.5 = 40, so a
  // voice that ends this early has skipped its envelope.
  EXPECT_GT(blocks, 15);
}

TEST_F(VoiceTest, KeyDelayKeepsTheVoiceSilentUntilItHasElapsed) {
  settings_.keyDelay = 0.05f;  // five blocks
  settings_.envelopes[0] = Flat(1.0f);
  auto voice = StartVoice({});
  int silent = 0;
  // Only the first frame of a block is looked at, so a block whose gain rises from 0 still counts
  // as silent; hence the tolerance of one block.
  while (silent < 20) {
    voice->RenderBlock();
    if (voice->Output()->data[0] != 0.0f) break;
    ++silent;
  }
  EXPECT_NEAR(silent, 5, 1);
}

TEST_F(VoiceTest, AuxSendsScaleWithVolumeTimesExpressionSquared) {
  settings_.sendAux[0] = 0.5f;
  auto voice = StartVoice({});
  float start = 0.0f;
  float step = 0.0f;
  voice->AuxSendRamp(1, &start, &step);
  const float ev = 0.9f * 0.8f;
  // A ramp is a start value and a step per frame, so start + step x kBlock is where the block
  // ends. Here that is 0.5 x 0.72 x 0.72 = 0.2592. Send 1 reads sendAux[0]: the sends count from
  // 1, the settings from 0.
  EXPECT_NEAR(start + step * kBlock, 0.5f * ev * ev, 1e-5);
  voice->MainGainRamp(true, &start, &step);
  EXPECT_NEAR(start + step * kBlock, 1.0f, 1e-5);  // the main send is not scaled
}

// ---------------------------------------------------------------------------------------------
// Voices played through note handling

class PlayHost : public CTesselNoteHost {
 public:
  // Only preset 0 exists, and only parts 0 and 1 point to it; other parts get index -1, for which
  // there is no preset.
  const CTesselNotePreset* FindPreset(int32_t index) override { return index == 0 ? &preset : nullptr; }
  int32_t PartPresetIndex(int32_t part) override { return part < 2 ? 0 : -1; }
  float ChannelValue(int32_t, int32_t) override { return 0.0f; }
  // A clock that moves 10 microseconds per call gives strictly increasing times and the same run
  // every time.
  int64_t NowMicroseconds() override { return now += 10; }
  CTesselNotePreset preset;
  int64_t now = 1;
};

class PlayTest : public ::testing::Test {
 protected:
  // The pool size is a parameter so that a derived fixture can fill the pool. The handler keeps
  // using the tables and the host, and is declared last so that it is destroyed before them.
  explicit PlayTest(int voices = 8) : tables_(kRate, kBlock) {
    context_.tables = &tables_;
    settings_.envelopes[0] = AmpAdsr();
    layer_.settings = &settings_;
    host_.preset.layers = &layer_;
    host_.preset.layerCount = 1;
    handler_ = std::make_unique<CTesselNoteHandler>(16, kBlock, &tables_, &host_);
    for (int i = 0; i < voices; ++i) {
      // Voices are created up front; playing a note only takes one from the pool, and FinishVoice
      // puts it back.
      handler_->AddVoiceToPool(new CTesselRTVoice(&context_, kRate, kBlock, nullptr, controls_));
    }
  }

  // Renders one block of every sounding voice of parts 0 and 1 and returns part 0's first
  // voice's left output at the block's last frame; finished voices go back to the pool.
  float RenderBlock() {
    // Notes wait after NoteOn until they are admitted, so this has to run before the loop for them
    // to sound in this block.
    handler_->AdmitWaitingVoices(true, 1.0, 0.0, 1e9, 1e9);
    float level = 0.0f;
    bool first = true;
    for (int part = 0; part < 2; ++part) {
      for (CTesselSingleLinkObject* o = handler_->PartVoices(part).head; o != nullptr;) {
        auto* v = static_cast<CTesselRTVoice*>(o);
        // The next pointer is taken before rendering because FinishVoice moves the voice to the
        // pool's list, after which its link no longer leads through this part.
        o = o->next;
        const bool finished = v->RenderBlock();
        // The flag spans both parts, so with no voice in part 0 the level is that of part 1's
        // first voice, and with none at all it stays 0.
        if (first) level = v->Output()->data[2 * (kBlock - 1)];
        first = false;
        if (finished) handler_->FinishVoice(v);
      }
    }
    return level;
  }

  // Waiting voices count as well, so a note not yet admitted is not taken for one that has ended.
  int SoundingVoices() {
    return handler_->PartVoices(0).count + handler_->PartVoices(1).count + handler_->WaitingVoices().count;
  }

  TesselTableSet tables_;
  CTesselModulationContext context_;
  CTesselPartControls controls_[16];
  CTesselRTVoiceSettings settings_;
  CTesselNoteLayer layer_;
  PlayHost host_;
  std::unique_ptr<CTesselNoteHandler> handler_;
};

TEST_F(PlayTest, LevelFollowsAttackDecaySustainReleaseAndTheVoiceEnds) {
  const float centre = std::sin(3.14159265f / 4.0f);  // equal-power pan at the centre
  handler_->NoteOn(0, 60, 127, 0);
  std::vector<float> levels;
  for (int i = 0; i < 100; ++i) levels.push_back(RenderBlock() / centre);
  // Classic response: the level is the square of the (attack-curved) envelope.
  const float midAttack = std::sin(8.0f / 15.0f * 3.14159265f / 2.0f);
  // Index 7 is the eighth block of a 15-block attack: sin(8/15 x 90 degrees) is about 0.743,
  // squared about 0.55. Attack and decay end after some 33 blocks, so index 99 lies well inside
  // the sustain.
  EXPECT_NEAR(levels[7], midAttack * midAttack, 0.02);
  EXPECT_NEAR(levels[15], 1.0f, 0.01);
  EXPECT_NEAR(levels[99], 0.25f, 1e-3);  // sustain 0.5 squared
  for (size_t i = 16; i < levels.size(); ++i) EXPECT_LE(levels[i], levels[i - 1] + 1e-6f) << i;
  handler_->NoteOff(0, 60, 64);
  int blocks = 0;
  float last = 1.0f;
  while (SoundingVoices() > 0 && blocks < 100) {
    const float level = RenderBlock() / centre;
    // The level is compared only while a voice is left, so the block in which the voice ends does
    // not enter the falling check.
    if (SoundingVoices() > 0) {
      EXPECT_LE(level, last + 1e-6f);
      last = level;
    }
    ++blocks;
  }
  EXPECT_EQ(SoundingVoices(), 0);
  EXPECT_NEAR(blocks, 8, 2);  // release from 0.5 over half of 0.15 s
  EXPECT_EQ(handler_->VoicePool().count, 8);
}

TEST_F(PlayTest, StolenVoiceFadesOutAndLeaves) {
  layer_.assignGroup = 15;  // "Mono A"
  settings_.envelopes[0] = Flat(1.0f);
  handler_->NoteOn(0, 60, 127, 0);
  RenderBlock();
  handler_->NoteOn(0, 64, 127, 0);
  RenderBlock();
  // The replaced voice is still in the part's list, fading, so for a moment there are two. After
  // the fade only key 64 is left, and the group counts one voice.
  EXPECT_EQ(handler_->PartVoices(0).count, 2);
  for (int i = 0; i < 20; ++i) RenderBlock();
  EXPECT_EQ(handler_->PartVoices(0).count, 1);
  EXPECT_EQ(static_cast<CTesselRTVoice*>(handler_->PartVoices(0).head)->key, 64);
  EXPECT_EQ(handler_->GroupCount(0, 15), 1);
}

TEST_F(PlayTest, SoloGlideMovesThePitchTowardTheNewKey) {
  layer_.keyMode = 2;
  settings_.glideRate = 0.5f;
  settings_.envelopes[0] = Flat(1.0f);
  handler_->NoteOn(0, 60, 127, 0);
  RenderBlock();
  handler_->NoteOn(0, 72, 127, 0);
  auto* v = static_cast<CTesselRTVoice*>(handler_->PartVoices(0).head);
  RenderBlock();
  // One block into the glide the pitch must lie strictly between the keys: at 60 it never started,
  // at 72 it jumped. Later it must land on 72 itself, not just come near it.
  const float early = v->Pitch();
  EXPECT_GT(early, 60.0f);
  EXPECT_LT(early, 72.0f);
  for (int i = 0; i < 500; ++i) RenderBlock();
  EXPECT_FLOAT_EQ(v->Pitch(), 72.0f);
}

TEST_F(PlayTest, FingeredGlideGlidesOnlyFromAHeldKey) {
  layer_.keyMode = 8;
  settings_.glideRate = 0.5f;
  settings_.envelopes[0] = Flat(1.0f);
  handler_->NoteOn(0, 60, 127, 0);
  RenderBlock();
  // The voice is fetched before the second note, so the pitch checked below proves that the legato
  // note went on in the same voice.
  auto* v = static_cast<CTesselRTVoice*>(handler_->PartVoices(0).head);
  handler_->NoteOn(0, 72, 127, 0);  // 60 still held: legato, glides
  RenderBlock();
  EXPECT_LT(v->Pitch(), 72.0f);
  for (int i = 0; i < 500; ++i) RenderBlock();
  handler_->NoteOff(0, 60, 0);
  handler_->NoteOff(0, 72, 0);
  // With all segment times 0 the released voice ends in this block. The count of 1 asserted below
  // then makes sure that the list's head is the new note and not a leftover.
  RenderBlock();
  handler_->NoteOn(0, 48, 127, 0);  // nothing held: no glide
  RenderBlock();
  ASSERT_EQ(handler_->PartVoices(0).count, 1);
  EXPECT_FLOAT_EQ(static_cast<CTesselRTVoice*>(handler_->PartVoices(0).head)->Pitch(), 48.0f);
}

// TEST_F builds its fixture without arguments, so a full-size pool needs a class of its own.
class FullPoolTest : public PlayTest {
 protected:
  FullPoolTest() : PlayTest(kTesselMaxVoices) {}
};

TEST_F(FullPoolTest, RenderingAFullPoolAllocatesNothing) {
  settings_.testOscillator = CTesselRTVoiceSettings::kTestSine;
  // Source 72 is the amp envelope, still in its 15-block attack during the five blocks before the
  // note-off, so the 36 cords, as many as one destination takes, have a moving source to follow.
  // The vector is filled before the counting starts.
  std::vector<CTesselRouting> cords(36, CTesselRouting(72, 161, 0.5f));
  settings_.cords = cords.data();
  settings_.cordCount = 36;
  calder::testing::AllocationScope scope;
  // Note-ons lie inside the counted scope, so starting voices and binding their cords must not
  // allocate either. The 256 notes have to use up the whole pool.
  for (int part = 0; part < 2; ++part) {
    for (int key = 0; key < 128; ++key) handler_->NoteOn(part, key, 100, 0);
  }
  RenderBlock();
  EXPECT_EQ(handler_->PartVoices(0).count + handler_->PartVoices(1).count, kTesselMaxVoices);
  for (int i = 0; i < 4; ++i) RenderBlock();
  handler_->NoteOff(0, 60, 0);
  RenderBlock();
  EXPECT_EQ(scope.Count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The real-time preset

TEST(RTPreset, PartGainIsMasterTimesVolumeTimesExpressionSquared) {
  TesselTableSet tables(kRate, kBlock);
  CTesselPartControls controls;
  float master = 1.0f;
  CTesselRTPreset preset(&tables, 0, kBlock, &controls, &master);
  // RequestRebuild only asks for the rebuild; Update carries it out, so the gain is read after
  // both. Volume 0.5 then gives 1 x (0.5 x 1) squared = 0.25.
  preset.RequestRebuild();
  preset.Update();
  EXPECT_DOUBLE_EQ(preset.PartGain(), 1.0);
  controls.volume = 0.5f;
  preset.RequestRebuild();
  preset.Update();
  EXPECT_DOUBLE_EQ(preset.PartGain(), 0.25);
}

TEST(RTPreset, SendsStayInsideZeroToOne) {
  TesselTableSet tables(kRate, kBlock);
  CTesselPartControls controls;
  CTesselRTPresetSettings settings;
  settings.postFxSends[1] = 0.8f;
  std::vector<CTesselRouting> cords = {CTesselRouting(160, 69, 1.0f), CTesselRouting(160, 70, -1.0f)};
  settings.cords = cords.data();
  settings.cordCount = 2;
  CTesselRTPreset preset(&tables, 0, kBlock, &controls, nullptr);
  preset.SetPreset(&settings, 0);
  preset.Update();
  // Destination 69 feeds send 1 and 70 feeds send 2. The first would be 0.8 + 1 = 1.8 and is held
  // at 1; the second is pushed down by 1 and is held at 0, and its ramp must not end below 0
  // either.
  EXPECT_FLOAT_EQ(preset.Send(1).GetValue(), 1.0f);
  EXPECT_FLOAT_EQ(preset.Send(2).GetValue(), 0.0f);
  float start = 0.0f;
  float step = 0.0f;
  preset.GetAuxSend(2, &start, &step);
  EXPECT_GE(start + step * kBlock, 0.0f);
}

TEST(RTPreset, CordAmountEditsApplyWithoutARebuild) {
  TesselTableSet tables(kRate, kBlock);
  CTesselPartControls controls;
  CTesselRTPresetSettings settings;
  std::vector<CTesselRouting> cords = {CTesselRouting(160, 140, 0.25f)};
  settings.cords = cords.data();
  settings.cordCount = 1;
  // Without a master pointer the master counts as 1, which is why the part gain below starts at
  // 1.0.
  CTesselRTPreset preset(&tables, 0, kBlock, &controls, nullptr);
  preset.SetPreset(&settings, 0);
  preset.Update();
  EXPECT_FLOAT_EQ(preset.GetModulationValue(0, 0), 0.25f);
  // An amount edit updates the bound cord in place.
  cords[0].amount = 0.5f;
  controls.volume = 0.5f;  // would show if the preset were rebuilt
  // Parameter 690 is the amount of the first cord. The changed volume serves as a probe: it
  // reaches the part gain only through a rebuild, so a gain still at 1.0 shows that none took
  // place, and 0.25 after parameter 700 shows that one did.
  preset.ApplyParameter(690);
  preset.Update();
  EXPECT_FLOAT_EQ(preset.GetModulationValue(0, 0), 0.5f);
  EXPECT_DOUBLE_EQ(preset.PartGain(), 1.0);
  // Any other parameter rebuilds at the next block.
  preset.ApplyParameter(700);
  preset.Update();
  EXPECT_DOUBLE_EQ(preset.PartGain(), 0.25);
}

}  // namespace

namespace {

TEST(RTPreset, ChannelLagSmoothsItsInputAndRampRestartsOnTheFirstNote) {
  TesselTableSet tables(kRate, kBlock);
  CTesselPartControls controls;
  CTesselRTPresetSettings settings;
  std::vector<CTesselRouting> cords = {CTesselRouting(17, 128, 1.0f)};  // mod wheel into lag 1
  settings.cords = cords.data();
  settings.cordCount = 1;
  settings.hasLag[0] = true;
  settings.lagRate[0] = 0.5f;
  settings.hasRamp = true;
  settings.rampRate = Entry(17);  // 0.15 s
  CTesselRTPreset preset(&tables, 0, kBlock, &controls, nullptr);
  preset.SetPreset(&settings, 0);
  preset.Update();
  EXPECT_FLOAT_EQ(*preset.ChannelLagOutput(0), 0.0f);
  preset.ControllerChanged(CTesselRTPreset::kLagModWheel, 1.0f);
  preset.Update();  // the cords run after the modulators: the lag sees the input a block later
  preset.Update();
  const float first = *preset.ChannelLagOutput(0);
  EXPECT_GT(first, 0.0f);
  EXPECT_LT(first, 0.5f);
  float previous = first;
  // Runs 30 s of blocks. A lag may never step back on its way up, and it closes in on its target
  // gradually, so the end is checked with a tolerance.
  for (int i = 0; i < 3000; ++i) {
    preset.Update();
    EXPECT_GE(*preset.ChannelLagOutput(0), previous);
    previous = *preset.ChannelLagOutput(0);
  }
  EXPECT_NEAR(previous, 1.0f, 0.01f);

  // The ramp waits for the first note of a phrase, then rises to 1 over its time.
  EXPECT_FLOAT_EQ(*preset.ChannelRampOutput(), 0.0f);
  preset.FirstNoteTrigger();
  for (int i = 0; i < 7; ++i) preset.Update();
  // The rise is linear over 15 blocks, so seven updates give 7/15, about 0.467. Ten more pass the
  // end, and the ramp must hold at 1.
  EXPECT_NEAR(*preset.ChannelRampOutput(), 7.0f / 15.0f, 1e-3f);
  for (int i = 0; i < 10; ++i) preset.Update();
  EXPECT_FLOAT_EQ(*preset.ChannelRampOutput(), 1.0f);
}

}  // namespace
