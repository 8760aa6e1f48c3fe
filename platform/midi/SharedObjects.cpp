// POSIX named objects: shm_open regions with a robust mutex, named semaphores as events.
#include "platform/midi/SharedObjects.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/PlatformClock.h"

namespace calder::platform {

std::string SharedObjectPrefix() {
  const char* prefix = std::getenv("CALDER_SHARED_PREFIX");
  // An empty variable counts as unset.
  std::string text = prefix && *prefix ? prefix : "calder";
  for (char& c : text)
    if (c == '/') c = '_';
  return text;
}

std::string SharedObjectName(const std::string& name) {
  return "/" + SharedObjectPrefix() + "-" + name + "-" + std::to_string(getuid());
}

// Lies at the start of the mapping, before the caller's bytes. Every process that opens the region
// must agree on this layout.
struct CRobustSharedRegion::Header {
  pthread_mutex_t mutex;
  std::atomic<uint32_t> ready;  // set by the creator once the region is initialised
  uint32_t bytes;
};

namespace {
// A new region is filled with zeros, so it cannot look ready before the creator stores this.
constexpr uint32_t kReady = 0x52454459;  // "REDY"
// Rounds up to a multiple of 64, with 16 bytes allowed for the two fields after the mutex. A mutex
// of 40 bytes gives 119, cut down to 64.
size_t HeaderBytes() { return (sizeof(pthread_mutex_t) + 16 + 63) & ~static_cast<size_t>(63); }
}  // namespace

int CRobustSharedRegion::Open(const std::string& name, size_t bytes,
                              const std::function<void(uint8_t*)>& initialise) {
  Close();
  static_assert(sizeof(std::atomic<uint32_t>) == 4);
  const std::string path = SharedObjectName(name);
  const size_t total = HeaderBytes() + bytes;
  bool created = true;
  // O_EXCL lets exactly one process succeed, and that one becomes the creator; the others open
  // what exists and wait for it.
  int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0600);
  }
  if (fd < 0) return errno;
  if (created && ftruncate(fd, static_cast<off_t>(total)) != 0) {
    // Saved first because close and shm_unlink may change errno. The name is removed so that no
    // unsized object is left for later openers.
    const int error = errno;
    close(fd);
    shm_unlink(path.c_str());
    return error;
  }
  if (!created) {
    // The creator may still be sizing it.
    struct stat st {};
    // Waits for about a second at most. Touching mapped pages beyond the object's end would raise
    // SIGBUS, so the size must be there before the mapping is used.
    for (int i = 0; i < 1000 && fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < total; ++i)
      SleepMilliseconds(1);
    if (static_cast<size_t>(st.st_size) < total) {
      close(fd);
      return EINVAL;
    }
  }
  void* view = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int mapError = errno;
  // The mapping stays valid without the descriptor.
  close(fd);
  if (view == MAP_FAILED) return mapError;
  header_ = static_cast<Header*>(view);
  data_ = static_cast<uint8_t*>(view) + HeaderBytes();
  mappedBytes_ = total;
  if (created) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    // Robust makes the next Lock report an owner that died, where a plain mutex would block
    // forever.
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&header_->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    header_->bytes = static_cast<uint32_t>(bytes);
    if (initialise) initialise(data_);
    // Must come last: the release store pairs with the acquire loads below, so whoever sees kReady
    // also sees the mutex, the size and the initialised data.
    header_->ready.store(kReady, std::memory_order_release);
  } else {
    for (int i = 0; i < 1000 && header_->ready.load(std::memory_order_acquire) != kReady; ++i)
      SleepMilliseconds(1);
    // An opener asking for 1024 bytes of a 4096-byte region passes the size test above, which only
    // wants enough room, and is turned away here.
    if (header_->ready.load(std::memory_order_acquire) != kReady || header_->bytes != bytes) {
      Close();
      return EINVAL;
    }
  }
  return 0;
}

// Gives up this process's mapping only; the name and the mutex stay for the others. A second call
// does nothing.
void CRobustSharedRegion::Close() {
  if (header_) munmap(header_, mappedBytes_);
  header_ = nullptr;
  data_ = nullptr;
  mappedBytes_ = 0;
}

int CRobustSharedRegion::Lock(bool* ownerDied) {
  if (ownerDied) *ownerDied = false;
  if (!header_) return EINVAL;
  const int result = pthread_mutex_lock(&header_->mutex);
  if (result == EOWNERDEAD) {
    // Without this call the mutex would become unusable for everyone at the next unlock.
    pthread_mutex_consistent(&header_->mutex);
    if (ownerDied) *ownerDied = true;
    return 0;
  }
  return result;
}

void CRobustSharedRegion::Unlock() {
  if (header_) pthread_mutex_unlock(&header_->mutex);
}

// Removes the name only. Existing mappings go on working, while the next Open creates a new
// region.
void CRobustSharedRegion::Unlink(const std::string& name) { shm_unlink(SharedObjectName(name).c_str()); }

bool CNamedEvent::Open(const std::string& name, bool create) {
  Close();
  const std::string path = SharedObjectName(name);
  // The starting count of 0 applies only to a new semaphore; an existing one keeps its state.
  sem_t* s = create ? sem_open(path.c_str(), O_CREAT, 0600, 0) : sem_open(path.c_str(), 0);
  if (s == SEM_FAILED) return false;
  semaphore_ = s;
  return true;
}

void CNamedEvent::Close() {
  if (semaphore_) sem_close(semaphore_);
  semaphore_ = nullptr;
}

bool CNamedEvent::Set() {
  if (!semaphore_) return false;
  int value = 0;
  // An event is set or not: a second Set before a Wait adds nothing.
  if (sem_getvalue(semaphore_, &value) == 0 && value > 0) return true;
  return sem_post(semaphore_) == 0;
}

bool CNamedEvent::Wait(uint32_t timeoutMs) {
  if (!semaphore_) return false;
  timespec deadline{};
  // sem_timedwait takes an absolute time on this clock.
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  // The nanoseconds must stay below one second. Waiting 1500 ms from 10.7 s gives 11 s and 1.2
  // billion ns, carried over to 12.2 s.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  int result;
  // The deadline is absolute, so retrying after a signal does not lengthen the wait.
  while ((result = sem_timedwait(semaphore_, &deadline)) != 0 && errno == EINTR) {
  }
  if (result != 0) return false;
  while (sem_trywait(semaphore_) == 0) {  // auto-reset: what piled up counts as one
  }
  return true;
}

void CNamedEvent::Unlink(const std::string& name) { sem_unlink(SharedObjectName(name).c_str()); }

bool CNamedEvent::SetByName(const std::string& name) {
  CNamedEvent event;
  // Opens without creating, so signalling a missing listener leaves no semaphore behind; the
  // destructor closes the event.
  return event.Open(name, false) && event.Set();
}

std::string UserSocketFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime && *runtime
                                 ? std::string(runtime) + "/" + SharedObjectPrefix() + "-midi"
                                 : "/tmp/" + SharedObjectPrefix() + "-midi-" + std::to_string(getuid());
  // An existing folder is accepted at first and then has to pass the checks below.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder is refused. This matters in /tmp, where
  // other users can create names.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
  // A folder left at 0755 has the bits 0055 set for others and is tightened to 0700.
  if ((st.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0) return {};
  return folder;
}

}  // namespace calder::platform
