/*
 * Wraps dlopen, dlsym and dlclose, and copies the text of a failure into a string of the calling
 * thread, because dlerror() hands out each error only once.
 */
#include "platform/PlatformLibrary.h"

#include <dlfcn.h>

namespace calder::platform {
namespace {
thread_local std::string tLastError;

void Remember() noexcept {
  const char* text = dlerror();
  try {
    tLastError = text ? text : "";
  } catch (...) {
  }
}
}  // namespace

void* LoadLibrary(const char* path) noexcept {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) Remember();
  return library;
}

void* LibraryEntry(void* library, const char* name) noexcept {
  if (!library) return nullptr;
  // Discards an older error, so that Remember() can only pick up one from this lookup.
  dlerror();
  void* entry = dlsym(library, name);
  if (!entry) Remember();
  return entry;
}

void FreeLibrary(void* library) noexcept {
  if (library) dlclose(library);
}

std::string LibraryError() { return tLastError; }

}  // namespace calder::platform
