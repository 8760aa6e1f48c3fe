#include "engine/TesselExecution.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "ExecutionStubs.h"
#include "engine/TesselMidi.h"
#include "model/TesselTableData.h"
#include "testing/CountingAllocator.h"

namespace {
thread_local int tMutexLocks = 0;
}  // namespace

// Counts the mutex locks taken by the calling thread (forwards to the real lock).
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  ++tMutexLocks;
  return real(mutex);
}

namespace {

using calder::testing::ConstantVoice;
using calder::testing::GeneratorSlot;
using calder::testing::QueuedSlot;

constexpr int kRate = 44100;
constexpr int kBlock = 64;

double BusSum(const CTesselExecution& e, int bus) {
  const float* s = e.GetBusSamples(bus);
  double sum = 0;
  for (int i = 0; i < 2 * e.GetBlockSize(); ++i) sum += s[i];
  return sum;
}

ConstantVoice* AddVoice(CTesselExecution& e, int part, float level) {
  auto* voice = new ConstantVoice(level);
  e.PartVoices(part).PushBack(voice);
  return voice;
}

TEST(Execution, SixteenPartsNineteenBusesAndRouting) {
  CTesselExecution e(kRate, kBlock, 16, nullptr);
  ASSERT_TRUE(e.IsValid());
  EXPECT_EQ(e.GetBusCount(), 19);
  EXPECT_NE(e.GetBusSamples(18), nullptr);
  EXPECT_EQ(e.GetBusSamples(19), nullptr);
  EXPECT_TRUE(e.IsOutputBusUsed(0));
  EXPECT_FALSE(e.IsOutputBusUsed(1));

  AddVoice(e, 1, 0.25f);  // part 1 starts without an output bus: nothing is heard
  e.RenderBlock();
  for (int bus = 0; bus < 19; ++bus) EXPECT_EQ(BusSum(e, bus), 0.0) << bus;

  e.SetPartOutputBus(1, 3);
  EXPECT_TRUE(e.IsBusConfigChanged());
  e.SetPartOutputBus(1, 19);  // beyond the parts: the last part's bus
  EXPECT_EQ(e.GetPartOutputBus(1), 15);
  e.SetPartOutputBus(1, 3);
  // Moved before the hosts refresh the bus usage: the bus is still cleared every block.
  e.RenderBlock();
  e.RenderBlock();
  EXPECT_DOUBLE_EQ(BusSum(e, 3), 0.25 * 2 * kBlock);
  bool changed = false;
  e.RefreshOutputBusUsage(&changed);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(e.IsBusConfigChanged());
  EXPECT_EQ(BusSum(e, 3), 0.25 * 2 * kBlock);  // the refresh leaves the clearing to the audio side
  e.RenderBlock();  // the refresh silenced the part's voices
  EXPECT_EQ(BusSum(e, 3), 0.0);
  e.RefreshOutputBusUsage(&changed);
  EXPECT_FALSE(changed);
}

TEST(Execution, PausedBlocksAreSilentAndDoNotAdvance) {
  CTesselExecution e(kRate, kBlock, 16, nullptr);
  AddVoice(e, 0, 0.5f);
  e.RenderBlock();
  EXPECT_GT(BusSum(e, 0), 0.0);
  EXPECT_EQ(e.GetBlockCounter(), 1);
  EXPECT_EQ(e.GetVoiceCount(), 2);

  ASSERT_TRUE(e.PauseAudio());
  e.RenderBlock();
  EXPECT_EQ(BusSum(e, 0), 0.0);
  EXPECT_EQ(e.GetBlockCounter(), 1);
  e.ResumeAudio();
  e.RenderBlock();
  EXPECT_GT(BusSum(e, 0), 0.0);
  EXPECT_EQ(e.GetBlockCounter(), 2);

  ASSERT_TRUE(e.Silence(true));  // no block runs: returns at once, every voice gone
  EXPECT_EQ(e.PartVoices(0).count, 0);
  EXPECT_EQ(e.VoicePool().count, 1);
}

TEST(Execution, FinishedVoicesReturnToThePool) {
  CTesselExecution e(kRate, kBlock, 16, nullptr);
  ConstantVoice* voice = AddVoice(e, 0, 0.5f);
  voice->blocksLeft = 2;
  e.RenderBlock();
  EXPECT_EQ(e.PartVoices(0).count, 1);
  e.RenderBlock();
  EXPECT_EQ(e.PartVoices(0).count, 0);
  EXPECT_EQ(e.VoicePool().head, voice);
}

// Gain trace of the limiter on a constant full-scale signal: it falls by the attack factor per
// frame until the limited level is at the threshold, then holds there; when the signal drops it
// recovers by the release factor per frame, never above 1. One case per time setting.
TEST(Execution, LimiterFollowsAttackAndReleaseTables) {
  struct Case {
    int setting;
    int index;
  };
  const Case cases[] = {{0, 0}, {50, 4}, {59, 4}, {60, 5}, {107, 8}, {500, 8}, {-5, 0}};
  for (const Case& c : cases) {
    CStereoLimiter limiter;
    limiter.SetTimeSetting(c.setting);
    limiter.Enable(true);
    const float attack = static_cast<float>(tessel_table_data::kLimiterAttack[c.index]);
    const float release = static_cast<float>(1.0 / tessel_table_data::kLimiterRelease[c.index]);
    std::vector<float> block(2 * 4000, 1.0f);
    limiter.ProcessInterleaved(block.data(), 4000);
    float expected = 1.0f;
    int frame = 0;
    for (; expected > 0.63f; ++frame) {  // the attack phase, frame by frame
      expected *= attack;
      ASSERT_EQ(block[2 * frame], expected) << c.setting << " frame " << frame;
      ASSERT_EQ(block[2 * frame + 1], expected);
    }
    EXPECT_EQ(frame, static_cast<int>(std::ceil(std::log(0.63) / std::log(attack))))
        << c.setting;
    for (int f = frame; f < 4000; ++f) {  // then it holds at the threshold
      ASSERT_LE(block[2 * f], 0.63f / attack * release) << f;
      ASSERT_GE(block[2 * f], 0.63f * attack * attack) << f;
    }
    EXPECT_LE(limiter.lowestGain, 0.63f);

    const float held = limiter.gain;
    std::vector<float> quiet(2 * 100, 0.1f);
    limiter.ProcessInterleaved(quiet.data(), 100);
    float g = held;
    for (int f = 0; f < 100; ++f) {
      g = std::min(1.0f, g * release);
      ASSERT_EQ(quiet[2 * f], 0.1f * g) << c.setting << " release frame " << f;
    }
  }
}

TEST(Execution, LimiterZeroRunsOnBusZeroWhenEnabled) {
  CTesselExecution e(kRate, kBlock, 16, nullptr);
  AddVoice(e, 0, 1.0f);
  e.RenderBlock();
  EXPECT_EQ(e.GetBusSamples(0)[2 * kBlock - 1], 1.0f);
  e.EnableLimiter(true);
  e.SetLimiterTime(90);  // index 7: attack 0.92 per frame
  e.RenderBlock();
  const float* bus = e.GetBusSamples(0);
  EXPECT_FLOAT_EQ(bus[0], 0.92f);
  EXPECT_LE(bus[2 * kBlock - 1], 0.64f);
  EXPECT_FLOAT_EQ(e.GetHeldPeak(0), 1.0f);  // held from the first block
  e.RequestPeakReset();
  e.RenderBlock();
  EXPECT_LE(e.GetHeldPeak(0), 0.64f);
}

// A queued insert change fades the part out, stays silent, swaps once, stays silent, fades in and
// settles, without a jump in the output.
TEST(Execution, InsertChangeFadesThroughItsStates) {
  CTesselExecution e(kRate, kBlock, 16, nullptr);
  AddVoice(e, 0, 1.0f);
  auto queued = std::make_unique<QueuedSlot>();
  QueuedSlot* slot = queued.get();
  ASSERT_TRUE(e.SetInsertSlot(0, 0, std::move(queued)));

  std::vector<int> states;
  float previous = 1.0f;
  float largestJump = 0.0f;
  bool heardSilence = false;
  for (int block = 0; block < 400 && (states.empty() || states.back() != 6); ++block) {
    e.RenderBlock();
    const int state = e.GetInsertFadeState(0);
    if (states.empty() || states.back() != state) states.push_back(state);
    const float* bus = e.GetBusSamples(0);
    for (int f = 0; f < kBlock; ++f) {
      largestJump = std::max(largestJump, std::fabs(bus[2 * f] - previous));
      previous = bus[2 * f];
      heardSilence = heardSilence || bus[2 * f] == 0.0f;
    }
  }
  EXPECT_EQ(states, (std::vector<int>{4, 5, 8, 0, 1, 2, 6}));
  EXPECT_EQ(slot->swaps, 1);
  EXPECT_TRUE(heardSilence);
  EXPECT_LT(largestJump, 0.05f);
  EXPECT_EQ(e.GetBusSamples(0)[0], 1.0f);  // steady again through the now active slot
}

TEST(Execution, MasterEffectReturnsFollowTheMasterLevel) {
  CTesselExecution e(kRate, kBlock, 16, nullptr);
  // Part 0 feeds the master effects at its preset's aux send level; effect 1 returns into bus 5.
  struct Sends : CTesselPartPreset {
    TesselRamp AuxSend(int effect) override { return effect == 1 ? TesselRamp{0.5f, 0.5f} : TesselRamp{0, 0}; }
  };
  e.SetPartPreset(0, std::make_unique<Sends>());
  e.SetMasterOutputBus(1, 5);
  bool changed = false;
  e.RefreshOutputBusUsage(&changed);
  EXPECT_TRUE(changed);
  AddVoice(e, 0, 1.0f);
  e.RenderBlock();
  EXPECT_EQ(e.GetBusSamples(0)[0], 1.0f);
  EXPECT_EQ(e.GetBusSamples(5)[0], 0.5f);  // pass-through slot: the send comes back as it went
  EXPECT_EQ(BusSum(e, 4), 0.0);

  e.SetMasterVolume(0.5f);  // both the parts and the returns follow the lag, frame by frame
  for (int i = 0; i < 200; ++i) e.RenderBlock();
  EXPECT_FLOAT_EQ(e.GetBusSamples(0)[2 * kBlock - 1], 0.5f);
  EXPECT_FLOAT_EQ(e.GetBusSamples(5)[2 * kBlock - 1], 0.5f * 0.5f);  // the send is taken before the part level
}

// The block render allocates nothing and takes no lock, with every path in use.
TEST(Execution, RenderingAllocatesNothingAndTakesNoLock) {
  CTesselExecution e(kRate, kBlock, 16, nullptr);
  for (int p = 0; p < 16; ++p) {
    AddVoice(e, p, 0.01f);
    e.SetPartOutputBus(p, p);
  }
  e.SetInsertSlot(2, 1, std::make_unique<GeneratorSlot>());
  e.SetInsertSlot(3, 0, std::make_unique<QueuedSlot>());
  e.SetMasterOutputBus(0, 17);
  bool changed = false;
  e.RefreshOutputBusUsage(&changed);
  for (int p = 0; p < 16; ++p) AddVoice(e, p, 0.01f);  // the refresh silenced the first ones
  e.EnableLimiter(true);
  e.SetMasterVolume(0.7f);
  e.SetTempo(90.0f);

  {  // the lock probe itself works
    std::mutex m;
    const int before = tMutexLocks;
    m.lock();
    m.unlock();
    ASSERT_GT(tMutexLocks, before);
  }
  calder::testing::AllocationScope scope;
  const int locksBefore = tMutexLocks;
  for (int i = 0; i < 300; ++i) {
    e.NoteOn(0, 60, 100, 0);
    e.RenderBlock();
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(tMutexLocks - locksBefore, 0);
  EXPECT_EQ(e.GetVoiceCount(), 32);
}

}  // namespace

namespace {

// With a note handler the part lists are the handler's: the render plays them, a finished voice
// goes back through the handler, and silencing kills through it.
TEST(Execution, RendersTheNoteHandlersVoices) {
  struct Host : CTesselNoteHost {
    const CTesselNotePreset* FindPreset(int32_t) override { return nullptr; }
    int32_t PartPresetIndex(int32_t) override { return -1; }
    float ChannelValue(int32_t, int32_t) override { return 0.0f; }
    int64_t NowMicroseconds() override { return 0; }
  } host;
  CTesselExecution e(kRate, kBlock, 16, nullptr);
  auto handler = std::make_unique<CTesselNoteHandler>(16, kBlock, e.Tables().get(), &host);
  CTesselNoteHandler* notes = handler.get();
  ASSERT_TRUE(e.SetNoteHandler(std::move(handler)));

  auto* ending = new ConstantVoice(0.25f);
  ending->blocksLeft = 1;
  auto* lasting = new ConstantVoice(0.25f);
  lasting->part = 1;
  notes->PartVoices(0).PushBack(ending);
  notes->PartVoices(1).PushBack(lasting);
  e.SetPartOutputBus(1, 0);
  e.NoteOn(0, 60, 100, 0);  // no preset anywhere: nothing starts
  e.RenderBlock();
  EXPECT_DOUBLE_EQ(BusSum(e, 0), 0.5 * 2 * kBlock);
  EXPECT_EQ(notes->PartVoices(0).count, 0);
  EXPECT_EQ(notes->VoicePool().count, 1);
  ASSERT_TRUE(e.Silence(true));
  EXPECT_EQ(notes->PartVoices(1).count, 0);
  EXPECT_EQ(notes->VoicePool().count, 2);
}

}  // namespace

namespace {

TEST(Execution, KillPartClearsThatPartsFootswitchToggles) {
  CTesselMidi midi;
  CTesselExecution e(kRate, kBlock, 16, &midi);
  midi.footswitchToggle[3][1] = 1.0f;
  midi.footswitchToggle[4][1] = 1.0f;
  e.KillPart(3);
  EXPECT_EQ(static_cast<float>(midi.footswitchToggle[3][1]), 0.0f);
  EXPECT_EQ(static_cast<float>(midi.footswitchToggle[4][1]), 1.0f);
}

}  // namespace

namespace {

// Limiters 1-3 follow limiter 0's settings and each limits its master effect's output bus with a
// gain of its own: a loud return on bus 4 is limited while a quiet bus 0 keeps its level.
TEST(Execution, MasterEffectLimitersKeepTheirOwnGain) {
  CTesselExecution e(kRate, kBlock, 16, nullptr);
  struct Sends : CTesselPartPreset {
    TesselRamp AuxSend(int effect) override { return effect == 2 ? TesselRamp{4.0f, 4.0f} : TesselRamp{0, 0}; }
  };
  e.SetPartPreset(0, std::make_unique<Sends>());
  e.SetMasterOutputBus(2, 4);
  bool changed = false;
  e.RefreshOutputBusUsage(&changed);
  AddVoice(e, 0, 0.25f);
  e.EnableLimiter(true);
  e.RenderBlock();
  EXPECT_EQ(e.GetBusSamples(0)[2 * kBlock - 1], 0.25f);  // under the threshold: untouched
  const float* ret = e.GetBusSamples(4);
  EXPECT_FLOAT_EQ(ret[0], 1.0f * 0.99f);  // time setting 50: attack 0.99 per frame
  EXPECT_LT(ret[2 * kBlock - 1], ret[0]);
}

}  // namespace

namespace {

// The audition plays into bus 0 until it reports its end; silencing stops it only when asked to.
TEST(Execution, AuditionPlaysIntoBusZeroUntilItEnds) {
  struct Audition : CTesselAuditionVoice {
    bool Render(CTesselBuffer* bus) override {
      for (int i = 0; i < bus->sampleCount; ++i) bus->data[i] += 0.3f;
      return --blocksLeft > 0;
    }
    void Stop() override { stopped = true; }
    int blocksLeft = 2;
    bool stopped = false;
  };
  CTesselExecution e(kRate, kBlock, 16, nullptr);
  auto voice = std::make_unique<Audition>();
  Audition* audition = voice.get();
  ASSERT_TRUE(e.SetAuditionVoice(std::move(voice)));
  e.ActivateAudition();
  e.RenderBlock();
  EXPECT_FLOAT_EQ(e.GetBusSamples(0)[5], 0.3f);
  e.RenderBlock();
  EXPECT_FALSE(e.IsAuditionActive());  // finished in this block
  e.RenderBlock();
  EXPECT_EQ(e.GetBusSamples(0)[5], 0.0f);

  audition->blocksLeft = 100;
  e.ActivateAudition();
  ASSERT_TRUE(e.Silence(false));
  EXPECT_TRUE(e.IsAuditionActive());
  ASSERT_TRUE(e.Silence(true));
  EXPECT_FALSE(e.IsAuditionActive());
  EXPECT_TRUE(audition->stopped);
}

}  // namespace
