#pragma once
// Small system helpers used across the program: thread names for debuggers and tools, helper
// threads that share a piece of work, the status convention, an unnamed recursive mutex, and a
// timer manager that calls registered callbacks at their due times from one worker thread (the
// CD-ROM code closes idle devices this way).
//
// Status results: 0 success, a system error number (errno) for a failed system call, or a
// negative code of the program's own (kTsUtilErrNoObject: an object of the layer could not be
// made). Every non-zero status passes through TsUtilStatus.
//
// Threads: the mutex and the timer manager may be used from any thread; timer callbacks run on
// the manager's worker thread with the manager's mutex held.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/PlatformSync.h"

inline constexpr int32_t kTsUtilErrNoObject = -10005;

// The one place every failing status goes through (returns its argument).
int32_t TsUtilStatus(int32_t code);

// The thread id that means "the calling thread".
inline constexpr uint32_t kTsCurrentThread = 0xFFFFFFFFu;

// Names a thread. Linux keeps 15 bytes of a thread name, so the program's long names are mapped
// to short ones ("CTesselPCSampleStreamer::DoStream" becomes "clnv-stream"); other names are cut
// to 15 bytes. Only the calling thread can be named here; another thread id does nothing.
void TsSetThreadName(const char* name, uint32_t threadId = kTsCurrentThread);
// The name the kernel is given for a long name (the map above, else the first 15 bytes).
const char* TsShortThreadName(const char* name);

// A few helper threads sharing one piece of work, each running `work` once (the work takes its
// parts from a shared counter until none is left, so that any number of threads, none included,
// finishes it). Joined by Join or the destructor. Used by one thread.
class CTsHelperThreads {
 public:
  CTsHelperThreads() = default;
  ~CTsHelperThreads() { Join(); }
  CTsHelperThreads(const CTsHelperThreads&) = delete;
  CTsHelperThreads& operator=(const CTsHelperThreads&) = delete;

  // Starts up to `count` threads named `name` (a literal); returns how many started (fewer when
  // the system refuses more).
  unsigned Start(unsigned count, const char* name, const std::function<void()>& work);
  // Waits for every thread started to finish.
  void Join();
  // Threads for work that a thread of its own would take `parts` times: one a core up to `most`,
  // less `reserved` cores (those of the caller and of whoever else works meanwhile), at least
  // one, and no more than `parts`.
  static unsigned CountFor(int64_t parts, unsigned most, unsigned reserved);

 private:
  std::vector<std::thread> threads_;
};

// ---------------------------------------------------------------------------------------------

class VTsUtilMutex {
 public:
  virtual ~VTsUtilMutex() = default;
  virtual int32_t Init() = 0;
  virtual int32_t Lock() = 0;
  virtual int32_t Unlock() = 0;
};

// A recursive mutex: a thread that holds it may lock it again.
class CTsUtilWinMutex : public VTsUtilMutex {
 public:
  // A new mutex object without its lock yet (Init makes it); null when it cannot be allocated.
  static CTsUtilWinMutex* Create();
  ~CTsUtilWinMutex() override;
  int32_t Init() override;
  int32_t Lock() override;
  int32_t Unlock() override;

 private:
  CTsUtilWinMutex() = default;
  std::recursive_mutex* osMutex = nullptr;
};

// ---------------------------------------------------------------------------------------------

// A timer record: owned by the caller, linked into the manager's list while registered.
struct TsUtilTimer {
  void (*callback)(void* userData) = nullptr;
  void* userData = nullptr;
  int64_t due = 0;  // 100-ns units of the manager's clock; 0 = not armed
  TsUtilTimer* next = nullptr;
};

class VTsUtilTimerTask {
 public:
  virtual ~VTsUtilTimerTask() = default;
  virtual int32_t Start() = 0;
  virtual int32_t Arm(uint32_t delayMs) = 0;
  virtual int32_t Cancel() = 0;
  // 0 idle (not armed or already fired), 1 armed and waiting, 2 fired.
  virtual int32_t State() = 0;
};

// One worker thread that calls a callback once per arming, when the delay has passed.
class CTsUtilWinTimerTask : public VTsUtilTimerTask {
 public:
  CTsUtilWinTimerTask(void (*callback)(void*), void* userData);
  // Stops the worker and joins it.
  ~CTsUtilWinTimerTask() override;
  int32_t Start() override;
  int32_t Arm(uint32_t delayMs) override;
  int32_t Cancel() override;
  int32_t State() override;

 private:
  void WorkerThread();

  void (*callback_)(void*);
  void* userData_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool armed_ = false;   // the waitable timer is set
  bool fired_ = false;   // it fired since the last Arm
  bool idle_ = true;
  std::chrono::steady_clock::time_point dueAt_{};
  calder::platform::Thread thread_;
  bool started_ = false;
};

class VTsUtilTimerManager {
 public:
  virtual ~VTsUtilTimerManager() = default;
  virtual int32_t Init() = 0;
  virtual VTsUtilMutex* GetMutex() = 0;
  virtual int32_t AddTimer(TsUtilTimer* timer) = 0;
  virtual int32_t RemoveTimer(TsUtilTimer* timer, bool* found) = 0;
  virtual int32_t Rearm(TsUtilTimer* timer, uint32_t delayMs) = 0;
};

class CTsUtilTimerManager : public VTsUtilTimerManager {
 public:
  // The clock in 100-ns units; tests inject their own.
  using Clock = std::function<int64_t()>;

  // An empty manager (no mutex, task or timers); null when it cannot be allocated.
  static CTsUtilTimerManager* Create(Clock clock = nullptr);
  // Deletes the task (stopping and joining its thread), then the mutex.
  ~CTsUtilTimerManager() override;
  int32_t Init() override;
  VTsUtilMutex* GetMutex() override { return mutex; }
  int32_t AddTimer(TsUtilTimer* timer) override;
  int32_t RemoveTimer(TsUtilTimer* timer, bool* found) override;
  int32_t Rearm(TsUtilTimer* timer, uint32_t delayMs) override;

  // The worker's pass: every armed timer due at or before now is called and unlinked (a fired
  // timer must be added again to be used again); then the task is re-armed for the next one.
  static void Service(void* manager);
  // Whether the timer is in the list (under the mutex).
  bool Contains(const TsUtilTimer* timer);
  int64_t Now() const { return clock_(); }
  VTsUtilTimerTask* GetTask() const { return task; }

 private:
  explicit CTsUtilTimerManager(Clock clock);
  void Reschedule(int64_t now);

  CTsUtilWinMutex* mutex = nullptr;
  CTsUtilWinTimerTask* task = nullptr;
  TsUtilTimer* timers = nullptr;
  Clock clock_;
};

// The system clock of the timer manager: steady time in 100-ns units.
int64_t TsUtilSteadyTime100ns();
