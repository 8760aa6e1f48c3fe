// Replacement of the global operator new family that counts allocations per thread.
#include "testing/CountingAllocator.h"

#include <cstdlib>
#include <new>

namespace {
// Each form of new goes through CountedAllocate, which bumps the calling thread's counter and
// takes memory from malloc or aligned_alloc; each delete gives it back with free. The counter
// never goes down, so a caller compares two readings of AllocationsOnThisThread.
thread_local std::size_t tAllocations = 0;

void* CountedAllocate(std::size_t bytes, std::size_t alignment) {
  ++tAllocations;
  // malloc(0) may return null, which the throwing forms would report as bad_alloc.
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  // The forms without an alignment pass 0 and land here, as malloc already aligns for max_align_t.
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(bytes);
  } else {
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 give 163 / 64 * 64 = 128.
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    p = std::aligned_alloc(alignment, rounded);
  }
  return p;
}
}  // namespace

namespace calder::testing {
std::size_t AllocationsOnThisThread() noexcept { return tAllocations; }
}  // namespace calder::testing

void* operator new(std::size_t n) {
  if (void* p = CountedAllocate(n, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = CountedAllocate(n, 0)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = CountedAllocate(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  if (void* p = CountedAllocate(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
// A failed allocation reaches the caller as null here, not as bad_alloc.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedAllocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedAllocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return CountedAllocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return CountedAllocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// free also takes memory from aligned_alloc, so the alignment is not needed.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
// The language calls this form when a constructor throws after a nothrow new.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
