/*
 * Wraps pthread mutexes, an event on a condition variable and a named thread whose join can time
 * out. A started thread and its Thread object share one State: the thread runs the body and then
 * sets the event in it, and Join and the destructor look at that event before they touch the
 * pthread handle.
 */
#include "platform/PlatformSync.h"

#include <chrono>
#include <cstring>

namespace calder::platform {

void InitCriticalSection(CriticalSection* section) noexcept {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void DeleteCriticalSection(CriticalSection* section) noexcept {
  pthread_mutex_destroy(&section->mutex);
}

void EnterCriticalSection(CriticalSection* section) noexcept {
  pthread_mutex_lock(&section->mutex);
}

void LeaveCriticalSection(CriticalSection* section) noexcept {
  pthread_mutex_unlock(&section->mutex);
}

void Event::Set() noexcept {
  {
    // Changed under the mutex, so that a waiter between its test and its sleep cannot miss the
    // notification.
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  if (manualReset_)
    condition_.notify_all();
  else
    condition_.notify_one();
}

void Event::Reset() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Event::Wait(uint32_t timeoutMs) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeoutMs == kInfinite) {
    condition_.wait(lock, [this] { return set_; });
  } else if (!condition_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return set_; })) {
    return false;
  }
  // Consumed under the same lock, so one Set lets one waiter through; two Sets before a wait count
  // once.
  if (!manualReset_) set_ = false;
  return true;
}

void SetCurrentThreadName(const char* name) noexcept {
  char shortName[16];
  std::strncpy(shortName, name, 15);
  shortName[15] = 0;
  pthread_setname_np(pthread_self(), shortName);
}

std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

void* Thread::Entry(void* argument) {
  auto* held = static_cast<std::shared_ptr<State>*>(argument);
  // The thread's own reference keeps State alive when the Thread object is destroyed first and
  // detaches it.
  std::shared_ptr<State> state = std::move(*held);
  delete held;
  SetCurrentThreadName(state->name.c_str());
  state->body();
  // Destroys what the body captured before finished is set, so it is gone when Join returns true.
  state->body = nullptr;
  state->finished.Set();
  return nullptr;
}

bool Thread::Start(const char* name, std::function<void()> body) {
  if (IsRunning()) return false;
  state_ = std::make_shared<State>();
  state_->body = std::move(body);
  state_->name = name ? name : "";
  auto* held = new std::shared_ptr<State>(state_);
  if (pthread_create(&thread_, nullptr, &Thread::Entry, held) != 0) {
    delete held;
    state_.reset();
    return false;
  }
  started_ = true;
  joined_ = false;
  return true;
}

bool Thread::Join(uint32_t timeoutMs) {
  if (!started_ || joined_) return true;
  // pthread_join has no time limit, so the bounded wait is on the event.
  if (!state_->finished.Wait(timeoutMs)) return false;
  pthread_join(thread_, nullptr);
  joined_ = true;
  return true;
}

Thread::~Thread() {
  if (started_ && !joined_) {
    if (state_->finished.Wait(0))
      pthread_join(thread_, nullptr);
    else
      pthread_detach(thread_);
  }
}

}  // namespace calder::platform
