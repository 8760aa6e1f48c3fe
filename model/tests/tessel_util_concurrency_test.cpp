// Thread names, the recursive mutex and the timer manager (real worker thread, short delays).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/TesselUtil.h"

namespace {

using namespace std::chrono_literals;

// Names of every thread of this process, from /proc.
std::vector<std::string> ThreadNames() {
  // A thread may end between the directory scan and the opening of its comm file; the read then
  // fails and an empty name is stored, which matches no name a test looks for.
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(in, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Polls about once a millisecond and asks done() before looking at the clock, so a condition that
// already holds succeeds even with a limit of zero.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// What the timer callbacks leave behind for the test thread. The mutex guards both vectors; calls
// is atomic so that a test can poll it without the lock.
struct Recorder {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::atomic<int> calls{0};
};

// The data pointer of a timer. Timers and probes are locals of the test body, which ends before
// TearDown, so a fixture test must see them fired or removed before it returns.
struct Probe {
  Recorder* recorder;
  int id;
};

void Record(void* data) {
  auto* probe = static_cast<Probe*>(data);
  std::lock_guard<std::mutex> lock(probe->recorder->mutex);
  probe->recorder->order.push_back(probe->id);
  probe->recorder->threads.push_back(std::this_thread::get_id());
  // Counted last, after both vectors have grown: a test that has seen the expected count can read
  // them without taking the mutex.
  probe->recorder->calls.fetch_add(1);
}

TEST(ThreadNameTest, LongNamesMapToShortKernelNamesAndOthersAreCut) {
  EXPECT_STREQ(TsShortThreadName("CTesselPCSampleStreamer::DoStream"), "clnv-stream");
  EXPECT_STREQ(TsShortThreadName("CTsUtilWinTimerTask::WorkerThreadGlue"), "clnv-timer");
  // Renaming happens on a thread of its own, so the test runner's thread keeps its name. The
  // kernel holds 15 characters and a terminator, hence the cut after "a-thread-name-l".
  std::thread t([] {
    TsSetThreadName("CTesselPCEffectLoader::DoLoad");
    EXPECT_EQ(calder::platform::CurrentThreadName(), "clnv-fxload");
    TsSetThreadName("a-thread-name-longer-than-fifteen");
    EXPECT_EQ(calder::platform::CurrentThreadName(), "a-thread-name-l");
    TsSetThreadName("other", 1234);  // another thread: no effect, returns normally
    EXPECT_EQ(calder::platform::CurrentThreadName(), "a-thread-name-l");
  });
  t.join();
}

TEST(UtilMutexTest, IsRecursiveAndExcludesOtherThreads) {
  CTsUtilWinMutex* m = CTsUtilWinMutex::Create();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Lock(), kTsUtilErrNoObject);  // not initialised yet
  ASSERT_EQ(m->Init(), 0);
  ASSERT_EQ(m->Lock(), 0);
  ASSERT_EQ(m->Lock(), 0);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    m->Lock();
    entered = true;
    m->Unlock();
  });
  // Gives the other thread time to reach Lock(). If it starts late the check still passes, so a
  // slow machine causes no false failure.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(entered.load());
  m->Unlock();
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(entered.load());  // still held once
  m->Unlock();
  // After the join the result no longer depends on timing, and nobody uses the mutex when it is
  // deleted.
  other.join();
  EXPECT_TRUE(entered.load());
  delete m;
}

class TimerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = CTsUtilTimerManager::Create();
    ASSERT_NE(manager, nullptr);
    // A fatal failure here skips the test body, but TearDown still runs and deletes whatever
    // Create() returned; deleting null does nothing.
    ASSERT_EQ(manager->Init(), 0);
  }
  void TearDown() override { delete manager; }

  // Adds and arms a timer under the manager's mutex, as callers do.
  void AddArmed(TsUtilTimer* t, uint32_t ms) {
    manager->GetMutex()->Lock();
    manager->AddTimer(t);
    manager->Rearm(t, ms);
    manager->GetMutex()->Unlock();
  }

  CTsUtilTimerManager* manager = nullptr;
  Recorder recorder;
};

TEST_F(TimerManagerTest, TimersFireInDueOrderOnTheWorkerAndLeaveTheList) {
  Probe late{&recorder, 50}, early{&recorder, 20};
  TsUtilTimer a{&Record, &late}, b{&Record, &early};
  // The later timer is added first, so the order 20, 50 can only come from the due times and not
  // from the order of insertion.
  AddArmed(&a, 50);
  AddArmed(&b, 20);
  ASSERT_TRUE(WaitFor([&] { return recorder.calls.load() == 2; }));
  EXPECT_EQ(recorder.order, (std::vector<int>{20, 50}));
  EXPECT_NE(recorder.threads[0], std::this_thread::get_id());
  EXPECT_FALSE(manager->Contains(&a));
  EXPECT_FALSE(manager->Contains(&b));
  bool workerNamed = false;
  for (const std::string& name : ThreadNames()) workerNamed = workerNamed || name == "clnv-timer";
  EXPECT_TRUE(workerNamed);
}

TEST_F(TimerManagerTest, RearmMovesTheDueTimeAndRemoveCancels) {
  Probe moved{&recorder, 1}, removed{&recorder, 2};
  TsUtilTimer a{&Record, &moved}, b{&Record, &removed};
  AddArmed(&a, 30);
  AddArmed(&b, 30);
  // Moves the due time from 30 ms to 120 ms while the timer is already listed.
  manager->Rearm(&a, 120);
  bool found = false;
  manager->RemoveTimer(&b, &found);
  EXPECT_TRUE(found);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return recorder.calls.load() == 1; }));
  // The clock was read shortly after the rearm, so the measured wait may be a little under 120 ms.
  // The bound of 100 ms allows for that and still rules out the old 30 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  // Time for a removed timer to fire wrongly; its own 30 ms passed long ago.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.order, std::vector<int>{1});

  // Removing a timer that is not listed reports it and changes nothing.
  found = true;
  // found is preset to true, so the false checked below must have been written by this call.
  manager->RemoveTimer(&b, &found);
  EXPECT_FALSE(found);
}

TEST_F(TimerManagerTest, ATimerNeverArmedDoesNotWakeTheWorker) {
  Probe idle{&recorder, 7};
  TsUtilTimer t{&Record, &idle};
  manager->AddTimer(&t);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(recorder.calls.load(), 0);
  EXPECT_EQ(manager->GetTask()->State(), 0);  // idle, not spinning
  EXPECT_TRUE(manager->Contains(&t));
  // The timer is still listed because it never fired, and it must leave the list before this local
  // goes out of scope.
  bool found = false;
  manager->RemoveTimer(&t, &found);
  EXPECT_TRUE(found);
}

TEST(TimerManagerClockTest, ServiceFiresOnlyArmedTimersDueOnTheInjectedClock) {
  std::atomic<int64_t> now{1000000};
  CTsUtilTimerManager* manager = CTsUtilTimerManager::Create([&] { return now.load(); });
  ASSERT_EQ(manager->Init(), 0);
  Recorder recorder;
  Probe p5{&recorder, 5}, p2{&recorder, 2}, p0{&recorder, 0};
  TsUtilTimer five{&Record, &p5}, two{&Record, &p2}, never{&Record, &p0};
  manager->GetMutex()->Lock();
  manager->AddTimer(&never);
  manager->AddTimer(&five);
  manager->Rearm(&five, 5000);
  manager->AddTimer(&two);
  manager->Rearm(&two, 2000);
  manager->GetMutex()->Unlock();
  // The clock counts 10000 units per millisecond, so this moves it from 1000000 to 21000000, just
  // when the 2000 ms timer is due. The next step reaches 51000000 for the 5000 ms one.
  now += 2000 * 10000LL;
  CTsUtilTimerManager::Service(manager);
  now += 3000 * 10000LL;
  CTsUtilTimerManager::Service(manager);
  EXPECT_EQ(recorder.order, (std::vector<int>{2, 5}));
  EXPECT_TRUE(manager->Contains(&never));
  // One timer is still listed here, so the manager goes while the timers, probes and clock it was
  // given are alive.
  delete manager;
}

}  // namespace
