// Thread names, helper threads, the recursive mutex and the timer manager over the platform's threads and one
// condition variable on the steady clock.

#include "model/TesselUtil.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

int32_t TsUtilStatus(int32_t code) { return code; }

// ---------------------------------------------------------------------------------------------
// Thread names

namespace {
struct ShortName {
  const char* longName;
  const char* shortName;
};
// Long names are matched exactly, case included. Each short name must fit the 15 bytes Linux
// keeps; the longest here has 14.
constexpr ShortName kShortNames[] = {
    {"Main Thread", "clnv-main"},
    {"CTesselPCSampleStreamer::DoStream", "clnv-stream"},
    {"CTesselPCEffectLoader::DoLoad", "clnv-fxload"},
    {"CTsUtilWinTimerTask::WorkerThreadGlue", "clnv-timer"},
    {"UpdateIndexThreadGlue", "clnv-index"},
    {"QueryThreadGlue", "clnv-query"},
    {"Update MIDI Lights", "clnv-midilight"},
    {"DirectSound::FillThreadGlue", "clnv-dsfill"},
};
}  // namespace

// Returns either a literal or the caller's own pointer, so the result is valid as long as the
// argument is. Null gives an empty string.
const char* TsShortThreadName(const char* name) {
  if (name == nullptr) return "";
  for (const ShortName& entry : kShortNames) {
    if (std::strcmp(entry.longName, name) == 0) return entry.shortName;
  }
  return name;
}

void TsSetThreadName(const char* name, uint32_t threadId) {
  // Only the calling thread can be named portably; other ids are left alone, as a debugger that
  // does not listen leaves them.
  if (threadId != kTsCurrentThread || name == nullptr) return;
  calder::platform::SetCurrentThreadName(TsShortThreadName(name));
}

// ---------------------------------------------------------------------------------------------
// Helper threads

unsigned CTsHelperThreads::Start(unsigned count, const char* name, const std::function<void()>& work) {
  // Each thread gets its own copy of work but just the pointer to name, which must therefore
  // outlive the thread. If the system refuses the third of four threads, the result is 2 and those
  // two keep running.
  unsigned started = 0;
  for (; started < count; ++started) {
    try {
      threads_.emplace_back([work, name] {
        TsSetThreadName(name);
        work();
      });
    } catch (const std::system_error&) {
      break;  // fewer threads: the work is shared among those there are
    }
  }
  return started;
}

void CTsHelperThreads::Join() {
  for (std::thread& thread : threads_) thread.join();
  // Emptying the list makes a second Join, such as the destructor's, do nothing; a thread can't be
  // joined twice.
  threads_.clear();
}

unsigned CTsHelperThreads::CountFor(int64_t parts, unsigned most, unsigned reserved) {
  // hardware_concurrency may return 0 when the count is unknown, which is taken as one core.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned free = cores > reserved ? cores - reserved : 1u;
  // With 8 cores, 2 reserved, most 4 and parts 3: 6 are free, 4 allowed, 3 returned. Zero or
  // negative parts give 0.
  return static_cast<unsigned>(std::clamp<int64_t>(std::min(free, most), 0, std::max<int64_t>(parts, 0)));
}

// ---------------------------------------------------------------------------------------------
// Mutex

CTsUtilWinMutex* CTsUtilWinMutex::Create() { return new (std::nothrow) CTsUtilWinMutex(); }

CTsUtilWinMutex::~CTsUtilWinMutex() { delete osMutex; }

// A repeated call keeps the existing lock, so a thread holding it isn't left with a different one.
int32_t CTsUtilWinMutex::Init() {
  if (osMutex != nullptr) return 0;
  osMutex = new (std::nothrow) std::recursive_mutex();
  return osMutex != nullptr ? 0 : TsUtilStatus(kTsUtilErrNoObject);
}

// Fails until Init has made the lock. Each successful Lock needs its own Unlock from the same
// thread, because the lock counts nested holds.
int32_t CTsUtilWinMutex::Lock() {
  if (osMutex == nullptr) return TsUtilStatus(kTsUtilErrNoObject);
  osMutex->lock();
  return 0;
}

int32_t CTsUtilWinMutex::Unlock() {
  if (osMutex == nullptr) return TsUtilStatus(kTsUtilErrNoObject);
  osMutex->unlock();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Timer task

CTsUtilWinTimerTask::CTsUtilWinTimerTask(void (*callback)(void*), void* userData)
    : callback_(callback), userData_(userData) {}

CTsUtilWinTimerTask::~CTsUtilWinTimerTask() {
  if (started_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex so that the worker can't miss it between its check and its wait. A
      // pending arming is dropped, but a callback already running is waited for.
      stop_ = true;
    }
    wake_.notify_all();
    thread_.Join();
  }
}

int32_t CTsUtilWinTimerTask::Start() {
  if (started_) return 0;
  if (!thread_.Start(TsShortThreadName("CTsUtilWinTimerTask::WorkerThreadGlue"), [this] { WorkerThread(); })) {
    return TsUtilStatus(kTsUtilErrNoObject);
  }
  // Set only after the thread exists, so the destructor never joins one that failed to start.
  started_ = true;
  return 0;
}

// Replaces any earlier deadline. The notification makes the worker look at dueAt_ again, which
// matters when the new time is sooner than the one it sleeps towards.
int32_t CTsUtilWinTimerTask::Arm(uint32_t delayMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_ = false;
    armed_ = true;
    fired_ = false;
    dueAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
  }
  wake_.notify_all();
  return 0;
}

// Stops a firing that hasn't begun; it doesn't wait for a callback already running.
int32_t CTsUtilWinTimerTask::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }
  wake_.notify_all();
  return 0;
}

int32_t CTsUtilWinTimerTask::State() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_) return 0;
  return fired_ ? 2 : 1;
}

void CTsUtilWinTimerTask::WorkerThread() {
  TsSetThreadName("CTsUtilWinTimerTask::WorkerThreadGlue");
  std::unique_lock<std::mutex> lock(mutex_);
  // Each wake-up, spurious ones included, goes back to the top and checks stop, armed and due time
  // afresh, so a wake-up alone never fires the callback.
  for (;;) {
    if (stop_) return;
    if (!armed_) {
      wake_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < dueAt_) {
      wake_.wait_until(lock, dueAt_);
      continue;
    }
    // The timer fired: it is disarmed before the callback so that the callback can arm it again.
    armed_ = false;
    fired_ = true;
    // The callback runs unlocked because it may call Arm, which takes this non-recursive mutex. It
    // also avoids a deadlock: other threads hold the manager's mutex while they call Arm, and
    // Service takes that mutex from here.
    lock.unlock();
    if (callback_ != nullptr) callback_(userData_);
    lock.lock();
    // If the callback armed the task again, Arm has already set the state for the next round, and
    // it must not be marked idle.
    if (!armed_) idle_ = true;
  }
}

// ---------------------------------------------------------------------------------------------
// Timer manager

int64_t TsUtilSteadyTime100ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

CTsUtilTimerManager::CTsUtilTimerManager(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&TsUtilSteadyTime100ns)) {}

CTsUtilTimerManager* CTsUtilTimerManager::Create(Clock clock) {
  return new (std::nothrow) CTsUtilTimerManager(std::move(clock));
}

CTsUtilTimerManager::~CTsUtilTimerManager() {
  // The task goes first, since its worker may still be inside Service using the mutex. The
  // deleting thread must not hold that mutex, or the join could wait forever for a worker blocked
  // on it.
  delete task;
  delete mutex;
}

// The mutex is made before the worker starts because Service locks it without a null check. On
// failure, what was already made stays for the destructor.
int32_t CTsUtilTimerManager::Init() {
  mutex = CTsUtilWinMutex::Create();
  if (mutex == nullptr) return TsUtilStatus(kTsUtilErrNoObject);
  if (const int32_t status = mutex->Init(); status != 0) return TsUtilStatus(status);
  task = new (std::nothrow) CTsUtilWinTimerTask(&CTsUtilTimerManager::Service, this);
  if (task == nullptr) return TsUtilStatus(kTsUtilErrNoObject);
  if (const int32_t status = task->Start(); status != 0) return TsUtilStatus(status);
  return 0;
}

// The timer must not be in the list already: adding the head again would make it its own
// successor, and walks would never end. The record must stay alive while linked.
int32_t CTsUtilTimerManager::AddTimer(TsUtilTimer* timer) {
  if (mutex == nullptr || timer == nullptr) return TsUtilStatus(kTsUtilErrNoObject);
  const int64_t now = Now();
  mutex->Lock();
  // Adding leaves the timer unarmed and erases an earlier due time, so Rearm has to come after
  // AddTimer.
  timer->due = 0;
  timer->next = timers;
  timers = timer;
  Reschedule(now);
  mutex->Unlock();
  return 0;
}

int32_t CTsUtilTimerManager::RemoveTimer(TsUtilTimer* timer, bool* found) {
  if (mutex == nullptr) return TsUtilStatus(kTsUtilErrNoObject);
  const int64_t now = Now();
  mutex->Lock();
  bool was = false;
  // Walking the links rather than the records lets the head be removed like any other element. A
  // timer that isn't found still gives status 0; found tells the difference.
  for (TsUtilTimer** link = &timers; *link != nullptr; link = &(*link)->next) {
    if (*link == timer) {
      *link = timer->next;
      timer->next = nullptr;
      was = true;
      break;
    }
  }
  Reschedule(now);
  mutex->Unlock();
  if (found != nullptr) *found = was;
  return 0;
}

int32_t CTsUtilTimerManager::Rearm(TsUtilTimer* timer, uint32_t delayMs) {
  if (mutex == nullptr || timer == nullptr) return TsUtilStatus(kTsUtilErrNoObject);
  const int64_t now = Now();
  mutex->Lock();
  // One millisecond is 10000 units, so 250 ms adds 2500000. The widening comes before the
  // multiplication, which would overflow 32 bits for long delays. A timer outside the list gets
  // its due time but isn't scheduled.
  timer->due = now + static_cast<int64_t>(delayMs) * 10000;
  Reschedule(now);
  mutex->Unlock();
  return 0;
}

bool CTsUtilTimerManager::Contains(const TsUtilTimer* timer) {
  if (mutex == nullptr) return false;
  mutex->Lock();
  bool found = false;
  // Compares addresses without reading the record asked about; null gives false.
  for (const TsUtilTimer* t = timers; t != nullptr; t = t->next) found = found || t == timer;
  mutex->Unlock();
  return found;
}

void CTsUtilTimerManager::Service(void* data) {
  auto* self = static_cast<CTsUtilTimerManager*>(data);
  const int64_t now = self->Now();
  // Held during the callbacks too. Being recursive, it lets a callback call AddTimer, Rearm or
  // RemoveTimer on this manager, while other threads wait until the pass is over.
  self->mutex->Lock();
  for (TsUtilTimer** link = &self->timers; *link != nullptr;) {
    TsUtilTimer* timer = *link;
    // A due time of 0 means not armed, so such timers stay linked and are passed over.
    if (timer->due > 0 && timer->due <= now) {
      *link = timer->next;  // unlinked before the call: the callback may add it again
      timer->next = nullptr;
      if (timer->callback != nullptr) timer->callback(timer->userData);
      link = &self->timers;  // the callback may have changed the list: walk it again
      continue;
    }
    link = &timer->next;
  }
  self->Reschedule(now);
  self->mutex->Unlock();
}

// Called with the mutex held, since it walks the list. One task serves all timers by being set to
// the earliest due time.
void CTsUtilTimerManager::Reschedule(int64_t now) {
  if (task == nullptr) return;
  // Only armed timers count: a registered timer that was never armed would otherwise make the
  // worker fire at once, again and again, without anything to call.
  int64_t earliest = INT64_MAX;
  for (const TsUtilTimer* t = timers; t != nullptr; t = t->next) {
    if (t->due > 0 && t->due < earliest) earliest = t->due;
  }
  if (earliest == INT64_MAX) {
    task->Cancel();
    return;
  }
  // An overdue timer gives a delay of 0 instead of a negative one, so the worker fires at once.
  const int64_t delay100ns = earliest <= now ? 0 : earliest - now;
  // Rounded up so that the worker never wakes before the earliest timer is due.
  const int64_t delayMs = (delay100ns + 9999) / 10000;
  // A delay of 25000 units was rounded up to 3 ms. The cap keeps the value within 32 bits; if the
  // worker wakes before a very distant timer is due, Service calls nothing and schedules the rest.
  if (task->Arm(static_cast<uint32_t>(delayMs > 0xFFFFFFF0LL ? 0xFFFFFFF0LL : delayMs)) != 0) {
    // A failed arm leaves the task idle; the next reschedule tries again.
  }
}
