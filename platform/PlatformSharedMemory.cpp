/*
 * Maps named POSIX shared memory into the process and takes it down again. Create and open build
 * the same object name from the same text and map it with MAP_SHARED, so both sides see the same
 * bytes. The descriptor is the handle the caller keeps until close, which needs it to find the
 * size to unmap and the record of a created name. That list of records, guarded by its mutex,
 * decides whether a close also unlinks.
 */
#include "platform/PlatformSharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/PlatformText.h"

namespace calder::platform {
namespace {

// Only the leading slash may stay in an object name, so a/b becomes /calder-a_b, the same object
// as a_b.
std::string ObjectName(const char16_t* name) {
  std::string utf8 = WideToUtf8(name ? std::u16string_view(name) : std::u16string_view());
  for (char& c : utf8)
    if (c == '/') c = '_';
  return "/calder-" + utf8;
}

// Regions this process created: descriptor and name, so that closing unlinks them.
struct Created {
  int fd;
  std::string name;
};
std::mutex gCreatedMutex;
std::vector<Created> gCreated;

void* MapWhole(int fd, std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* view = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return view == MAP_FAILED ? nullptr : view;
}

std::size_t RegionSize(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size <= 0) return 0;
  return static_cast<std::size_t>(info.st_size);
}

}  // namespace

bool CreateSharedMemory(SharedMapping* mapping, void** view, const char16_t* name,
                        std::size_t bytes) noexcept {
  *mapping = kNoMapping;
  *view = nullptr;
  try {
    const std::string object = ObjectName(name);
    bool created = true;
    // O_EXCL tells the creator from an opener; only the creator is recorded below and later
    // unlinks the name.
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      created = false;
      fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0600);
    }
    if (fd < 0) return false;
    *mapping = fd;
    if (created) {
      std::lock_guard<std::mutex> lock(gCreatedMutex);
      gCreated.push_back({fd, object});
    }
    // A new object has size 0, and touching pages past its end would fault. A larger existing one
    // is not shrunk.
    if (RegionSize(fd) < bytes && ftruncate(fd, static_cast<off_t>(bytes)) != 0) return false;
    *view = MapWhole(fd, bytes);
    return *view != nullptr;
  } catch (...) {
    return false;
  }
}

bool OpenSharedMemory(SharedMapping* mapping, void** view, const char16_t* name) noexcept {
  *mapping = kNoMapping;
  *view = nullptr;
  try {
    const int fd = shm_open(ObjectName(name).c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    *mapping = fd;
    *view = MapWhole(fd, RegionSize(fd));
    return *view != nullptr;
  } catch (...) {
    return false;
  }
}

void CloseSharedMemory(SharedMapping mapping, void* view) noexcept {
  if (mapping < 0) return;
  if (view) munmap(view, RegionSize(mapping));
  {
    std::lock_guard<std::mutex> lock(gCreatedMutex);
    // The record must go before close, after which the same number may be given to another file.
    for (auto it = gCreated.begin(); it != gCreated.end(); ++it) {
      if (it->fd == mapping) {
        shm_unlink(it->name.c_str());
        gCreated.erase(it);
        break;
      }
    }
  }
  close(mapping);
}

}  // namespace calder::platform
