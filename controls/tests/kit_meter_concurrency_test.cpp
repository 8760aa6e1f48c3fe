// The meter updater's worker: created once, paused and resumed cooperatively, stopped and joined;
// its repaint requests reach the window's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "controls/DibMeter.h"

namespace {

struct CountingMeter : DibMeter {
  void Update() override { updates.fetch_add(1); }
  void Reset() override { resets.fetch_add(1); }
  std::atomic<int> updates{0};
  std::atomic<int> resets{0};
};

template <typename F>
bool WaitFor(F done) {
  for (int i = 0; i < 120000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

TEST(MeterUpdater, OneWorkerPausedAndResumedWithoutSuspension) {
  CountingMeter a, b;
  CDibMeterUpdater updater(2);
  updater.Add(&a);
  updater.Add(&b);
  EXPECT_FALSE(updater.HasWorker());
  updater.Run(true);
  updater.Run(true);
  EXPECT_EQ(updater.WorkersCreated(), 1);
  EXPECT_EQ(a.resets.load(), 2);
  ASSERT_TRUE(WaitFor([&] { return updater.Rounds() >= 3; }));
  // Paused: no more rounds once the worker has seen the pause.
  updater.Run(false);
  EXPECT_EQ(a.resets.load(), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint64_t paused = updater.Rounds();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(updater.Rounds(), paused);
  // Meters may be added while paused; resuming runs them all on the same worker.
  CountingMeter c;
  updater.Add(&c);
  updater.Run(true);
  EXPECT_EQ(updater.WorkersCreated(), 1);
  ASSERT_TRUE(WaitFor([&] { return c.updates.load() >= 2; }));
  updater.Stop();
  EXPECT_FALSE(updater.HasWorker());
  const int done = a.updates.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(a.updates.load(), done);
  EXPECT_EQ(a.updates.load(), b.updates.load());
}

TEST(MeterUpdater, DestroyingARunningUpdaterStopsItsWorker) {
  CountingMeter a;
  {
    CDibMeterUpdater updater(1);
    updater.Add(&a);
    updater.Run(true);
    ASSERT_TRUE(WaitFor([&] { return a.updates.load() >= 1; }));
  }
  const int done = a.updates.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(a.updates.load(), done);
}

}  // namespace
