#pragma once
// Page allocator and system memory figures. Any thread; the page allocator makes system calls and
// is not for the audio thread.

#include <cstddef>
#include <cstdint>

namespace calder::platform {

// Zero-filled, read-write, page-aligned block of at least `bytes` bytes (mmap), or null.
// The allocator remembers the size of every block, so freeing needs only the pointer.
void* AllocatePages(std::size_t bytes) noexcept;

// The same for large blocks written whole soon after: the block starts on a 2 MiB boundary and
// its whole 2 MiB stretches are backed by transparent huge pages where the system allows it (one
// page fault and one page-table entry for each instead of 512). Freed by FreePages.
void* AllocateHugePages(std::size_t bytes) noexcept;

// Size of a huge page block (AllocateHugeBlocks).
inline constexpr std::size_t kHugeBlockBytes = std::size_t{2} << 20;
// Maps `count` blocks of kHugeBlockBytes, each on a 2 MiB boundary with transparent huge pages
// advised, in one mapping (a few system calls for all of them, where AllocateHugePages takes three
// for each), into blocks[0..count). Nothing is touched. Each block is released on its own by
// FreeHugeBlock. False, with nothing mapped, when the mapping fails.
bool AllocateHugeBlocks(std::size_t count, void** blocks) noexcept;
void FreeHugeBlock(void* block) noexcept;

// Reserves one mapping for `count` blocks: blocks[i] is where a block of bytes[i] bytes will be,
// with the header page FreePages needs in front of it, so that every block is freed on its own.
// The mapping starts on a 2 MiB boundary and takes transparent huge pages where the system allows
// it: many blocks written soon after (the samples of a bank) share huge pages instead of faulting
// in 4 KiB at a time. Nothing is touched: each block is made by TakePageBlock, on any thread (the
// thread that will write it, so that its pages are zeroed there), and every block must be made
// before it is freed. False, with nothing reserved, when the mapping fails.
bool ReservePageBlocks(const std::size_t* bytes, void** blocks, std::size_t count) noexcept;
// Makes the reserved block at `block` (ReservePageBlocks gave it for `bytes`) by writing its
// header; from then on FreePages frees it.
void TakePageBlock(void* block, std::size_t bytes) noexcept;
// Faults in the pages of `bytes` bytes at `at` for writing in one call (MADV_POPULATE_WRITE where
// the system has it) instead of one fault a page under the first write.
void PopulatePages(void* at, std::size_t bytes) noexcept;

// Releases a block of AllocatePages, AllocateHugePages or TakePageBlock whole; null is ignored.
void FreePages(void* block) noexcept;

// The size AllocatePages was asked for, 0 for null.
std::size_t PageBlockSize(const void* block) noexcept;

// Physical memory figures in bytes from /proc/meminfo (MemAvailable, MemTotal), each capped by the
// cgroup v2 limit of this process (memory.max, and memory.max - memory.current for the free figure)
// when one is set.
uint64_t AvailableMemoryBytes() noexcept;
uint64_t TotalMemoryBytes() noexcept;

// The parsing behind the two figures above, given the texts of the files (null when absent).
struct MemoryFigures {
  uint64_t available = 0;
  uint64_t total = 0;
};
MemoryFigures ParseMemoryFigures(const char* meminfo, const char* cgroupMax,
                                 const char* cgroupCurrent) noexcept;

}  // namespace calder::platform
