#pragma once
// Critical sections, auto- and manual-reset events, named threads with bounded joins.
// Any thread. Only the critical sections and Event::Set are meant for the audio thread, and only
// where the caller's design names them.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace calder::platform {

// A caller-owned critical section: recursive, like the system's own. Initialise before use and
// delete when done.
struct CriticalSection {
  pthread_mutex_t mutex;
};
void InitCriticalSection(CriticalSection* section) noexcept;
void DeleteCriticalSection(CriticalSection* section) noexcept;
void EnterCriticalSection(CriticalSection* section) noexcept;
void LeaveCriticalSection(CriticalSection* section) noexcept;

// Holds a critical section for a scope.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection* section) noexcept : section_(section) {
    EnterCriticalSection(section_);
  }
  ~CriticalSectionLock() { LeaveCriticalSection(section_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection* section_;
};

// An event: an auto-reset event lets one waiter through per Set and clears itself; a manual-reset
// event stays set until Reset.
class Event {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  explicit Event(bool manualReset = false, bool initiallySet = false) noexcept
      : manualReset_(manualReset), set_(initiallySet) {}
  void Set() noexcept;
  void Reset() noexcept;
  // True when the event was set within the time (kInfinite waits for ever).
  bool Wait(uint32_t timeoutMs = kInfinite) noexcept;

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  const bool manualReset_;
  bool set_;
};

// Gives the calling thread a name; the kernel keeps the first 15 bytes.
void SetCurrentThreadName(const char* name) noexcept;
std::string CurrentThreadName();

// Starts `body` on `thread`, which must not hold a thread yet. False, with `thread` left empty,
// when it does or when the system gives no thread (std::thread reports that by throwing; a loaded
// machine can run out of threads or of memory for a stack): a start then fails as a start, and no
// caller can overwrite a running thread.
template <typename Body>
bool TryStartThread(std::thread& thread, Body&& body) {
  if (thread.joinable()) return false;
  try {
    thread = std::thread(std::forward<Body>(body));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// A thread with a name and a join that gives up after a time.
class Thread {
 public:
  Thread() = default;
  ~Thread();  // joins a finished thread, detaches one still running
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts body on a new thread named `name`; false when one is already running or creation fails.
  bool Start(const char* name, std::function<void()> body);
  // Waits at most timeoutMs for the thread to finish; true when it finished (and was joined).
  bool Join(uint32_t timeoutMs = Event::kInfinite);
  bool IsRunning() const noexcept { return started_ && !joined_; }

 private:
  struct State {
    Event finished{true, false};
    std::function<void()> body;
    std::string name;
  };
  static void* Entry(void* argument);

  std::shared_ptr<State> state_;
  pthread_t thread_{};
  bool started_ = false;
  bool joined_ = false;
};

}  // namespace calder::platform
