#pragma once
// Named objects shared between the processes of one user: a shared memory region with a robust
// process-shared mutex at its head, named auto-reset events, and a private folder for local
// sockets. Names are "/<prefix>-<name>-<uid>"; the prefix is "calder" unless the environment
// variable CALDER_SHARED_PREFIX gives another (tests use their own so they never meet a real
// program's objects).
//
// Threads: any thread but the audio thread.

#include <semaphore.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace calder::platform {

std::string SharedObjectPrefix();
// "/<prefix>-<name>-<uid>"
std::string SharedObjectName(const std::string& name);

class CRobustSharedRegion {
 public:
  CRobustSharedRegion() = default;
  ~CRobustSharedRegion() { Close(); }
  CRobustSharedRegion(const CRobustSharedRegion&) = delete;
  CRobustSharedRegion& operator=(const CRobustSharedRegion&) = delete;

  // Opens the region, creating it when missing; the creator runs `initialise` on the zeroed bytes
  // before anyone else can use them. Returns 0 or an errno value.
  int Open(const std::string& name, size_t bytes, const std::function<void(uint8_t*)>& initialise);
  void Close();
  // Takes the mutex (infinite wait). ownerDied is set when the last owner died holding it; the
  // caller then repairs what that owner may have left half done. Returns 0 or an errno value.
  int Lock(bool* ownerDied);
  void Unlock();
  uint8_t* Data() const { return data_; }
  static void Unlink(const std::string& name);

 private:
  struct Header;
  Header* header_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t mappedBytes_ = 0;
};

// An auto-reset event with a name: Set lets one Wait through.
class CNamedEvent {
 public:
  CNamedEvent() = default;
  ~CNamedEvent() { Close(); }
  CNamedEvent(const CNamedEvent&) = delete;
  CNamedEvent& operator=(const CNamedEvent&) = delete;
  // create: make it when missing (not set). False when it cannot be opened.
  bool Open(const std::string& name, bool create);
  void Close();
  bool Set();
  // True when the event was set within the time; it is then clear again.
  bool Wait(uint32_t timeoutMs);
  static void Unlink(const std::string& name);
  // Opens, sets and closes an event by name; false when it does not exist.
  static bool SetByName(const std::string& name);

 private:
  sem_t* semaphore_ = nullptr;
};

// The user's private folder for local sockets ($XDG_RUNTIME_DIR/<prefix>-midi, else
// /tmp/<prefix>-midi-<uid>), made with mode 0700 and checked to belong to the user and be no
// link. Empty when it cannot be had.
std::string UserSocketFolder();

}  // namespace calder::platform
