// The pause handshake between a render thread and the user-interface thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ExecutionStubs.h"
#include "engine/TesselExecution.h"

namespace {

using calder::testing::GeneratorSlot;

constexpr int kBlock = 32;

// A render thread runs blocks while this thread silences the engine and refreshes the bus usage a
// thousand times each, moving part 0 between two buses. Every block is either paused (all buses
// silent, counter unchanged) or whole (exactly one bus carries the part), and the user interface
// never resets an effect while the audio thread is inside it.
TEST(ExecutionConcurrency, SilenceAndRefreshAgainstARenderThread) {
  CTesselExecution e(44100, kBlock, 16, nullptr);
  ASSERT_TRUE(e.IsValid());
  auto generator = std::make_unique<GeneratorSlot>();
  GeneratorSlot* slot = generator.get();
  ASSERT_TRUE(e.SetInsertSlot(0, 0, std::move(generator)));

  std::atomic<bool> stop{false};
  std::atomic<int> pausedBlocks{0};
  std::atomic<int> renderedBlocks{0};
  std::atomic<int> badPaused{0};
  std::atomic<int> badRendered{0};
  std::thread audio([&] {
    while (!stop.load()) {
      const int32_t before = e.GetBlockCounter();
      e.RenderBlock();
      const int32_t after = e.GetBlockCounter();
      double total = 0;
      int loudBuses = 0;
      for (int bus = 0; bus < e.GetBusCount(); ++bus) {
        const float* s = e.GetBusSamples(bus);
        double sum = 0;
        for (int i = 0; i < 2 * kBlock; ++i) sum += s[i];
        total += sum;
        loudBuses += sum != 0.0;
      }
      if (after == before) {
        pausedBlocks.fetch_add(1);
        if (total != 0.0) badPaused.fetch_add(1);
      } else {
        renderedBlocks.fetch_add(1);
        if (after != before + 1 || loudBuses != 1 || total != 0.5 * 2 * kBlock) {
          badRendered.fetch_add(1);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });

  int failures = 0;
  for (int i = 0; i < 1000; ++i) {
    failures += !e.Silence(true);
    e.SetPartOutputBus(0, i % 2 == 0 ? 2 : 0);
    bool changed = false;
    e.RefreshOutputBusUsage(&changed);
    failures += e.IsBusConfigChanged();
  }
  // Let a few whole blocks through at the end.
  const int32_t counter = e.GetBlockCounter();
  while (e.GetBlockCounter() < counter + 3) std::this_thread::yield();
  stop.store(true);
  audio.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(badPaused.load(), 0);
  EXPECT_EQ(badRendered.load(), 0);
  EXPECT_GT(renderedBlocks.load(), 0);
  EXPECT_EQ(slot->overlaps.load(), 0);
}

// When the audio thread does not leave its block within the polls, Silence reports failure and
// leaves the voices alone instead of changing them under the running block.
TEST(ExecutionConcurrency, SilenceGivesUpOnAStuckBlock) {
  struct StuckSlot : CTesselRTEffectSlot {
    bool IsActive() const override { return true; }
    void Process(float*, int32_t) override {
      entered.store(true);
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
  };
  CTesselExecution e(44100, kBlock, 16, nullptr);
  auto stuck = std::make_unique<StuckSlot>();
  StuckSlot* slot = stuck.get();
  ASSERT_TRUE(e.SetInsertSlot(0, 0, std::move(stuck)));
  e.PartVoices(0).PushBack(new calder::testing::QuietVoice);

  std::thread audio([&] { e.RenderBlock(); });
  while (!slot->entered.load()) std::this_thread::yield();
  EXPECT_FALSE(e.Silence(true));  // about two seconds of polls
  EXPECT_EQ(e.PartVoices(0).count, 1);
  bool changed = true;
  slot->release.store(true);
  audio.join();
  e.RefreshOutputBusUsage(&changed);  // free again: works
  EXPECT_EQ(e.PartVoices(0).count, 0);
}

}  // namespace
