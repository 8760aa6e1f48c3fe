/*
 * Maps page-aligned memory straight from the kernel and reports how much memory the process may
 * use. Ordinary blocks have a header page in front, from which FreePages and PageBlockSize recover
 * the sizes; blocks from AllocateHugeBlocks have none and go back through FreeHugeBlock.
 * ReservePageBlocks cuts one mapping into several ordinary blocks, and each needs TakePageBlock to
 * write its header before those two functions can use it. The memory figures combine /proc/meminfo
 * with the cgroup limit of the process.
 */
#include "platform/PlatformMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace calder::platform {
namespace {

// Every block carries one header page in front of it holding the requested size; the caller's
// pointer is the page after it, so it stays page-aligned.
std::size_t PageSize() noexcept {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// bytes is the size asked for; mapped is the length to unmap, header page included.
struct PageHeader {
  std::size_t bytes;
  std::size_t mapped;
};

bool ReadSmallFile(const char* path, std::string& out) {
  FILE* f = std::fopen(path, "re");
  if (!f) return false;
  // Files under /proc give no useful size in advance, so the text is read in pieces until nothing
  // more comes.
  char buffer[4096];
  out.clear();
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return true;
}

// Value of "Key:   1234 kB" in bytes, 0 when missing.
uint64_t MeminfoField(const char* text, const char* key) noexcept {
  const std::size_t keyLength = std::strlen(key);
  for (const char* line = text; line && *line;) {
    // The colon must follow directly, so a key does not match a longer one that begins with the
    // same letters.
    if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
      char* end = nullptr;
      const unsigned long long kb = std::strtoull(line + keyLength + 1, &end, 10);
      return static_cast<uint64_t>(kb) * 1024u;
    }
    line = std::strchr(line, '\n');
    if (line) ++line;
  }
  return 0;
}

// A cgroup figure: a number of bytes, or 0 for "max", absent or unreadable.
uint64_t CgroupNumber(const char* text) noexcept {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  // "max" means no limit and ends up here, as does an empty file.
  if (*text < '0' || *text > '9') return 0;
  return static_cast<uint64_t>(std::strtoull(text, nullptr, 10));
}

// The cgroup v2 folder of this process ("0::/path" in /proc/self/cgroup).
std::string CgroupFolder() {
  std::string text;
  if (!ReadSmallFile("/proc/self/cgroup", text)) return {};
  const std::size_t at = text.find("0::");
  if (at == std::string::npos) return {};
  std::size_t end = text.find('\n', at);
  if (end == std::string::npos) end = text.size();
  // "0::/user.slice" gives "/sys/fs/cgroup/user.slice"; the 3 skips the "0::".
  return "/sys/fs/cgroup" + text.substr(at + 3, end - at - 3);
}

}  // namespace

void* AllocatePages(std::size_t bytes) noexcept {
  const std::size_t page = PageSize();
  // Keeps the rounding and the added header page below from wrapping around to a small size.
  if (bytes > SIZE_MAX - 2 * page) return nullptr;
  // With 4096-byte pages, 5000 bytes round up to 8192 and the header makes 12288. Zero bytes map
  // the header page alone, so the pointer returned then must not be dereferenced.
  const std::size_t mapped = page + (bytes + page - 1) / page * page;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  auto* header = static_cast<PageHeader*>(base);
  header->bytes = bytes;
  header->mapped = mapped;
  return static_cast<char*>(base) + page;
}

void* AllocateHugePages(std::size_t bytes) noexcept {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t page = PageSize();
  if (bytes > SIZE_MAX - 2 * page - kHuge) return nullptr;
  const std::size_t mapped = page + (bytes + page - 1) / page * page;
  // Mapped with room to move the block onto a 2 MiB boundary, then trimmed to the header page
  // before it and the block.
  auto* raw = static_cast<char*>(
      mmap(nullptr, mapped + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (raw == MAP_FAILED) return nullptr;
  // Adding the page before rounding leaves room for the header in front. With 4 KiB pages and raw
  // at 0x201000, block is 0x400000 and base 0x3ff000, so base never lies before raw.
  auto* block = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + page + kHuge - 1) & ~(kHuge - 1));
  char* base = block - page;
  if (base > raw) munmap(raw, static_cast<std::size_t>(base - raw));
  char* const end = raw + mapped + kHuge;
  if (base + mapped < end) munmap(base + mapped, static_cast<std::size_t>(end - (base + mapped)));
#ifdef MADV_HUGEPAGE
  // Only whole 2 MiB pieces are advised: 4 MiB of a 5 MiB block. This is a hint, so its result is
  // ignored and the block works either way.
  if (bytes >= kHuge) madvise(block, bytes / kHuge * kHuge, MADV_HUGEPAGE);
#endif
  auto* header = reinterpret_cast<PageHeader*>(base);
  header->bytes = bytes;
  header->mapped = mapped;
  return block;
}

bool AllocateHugeBlocks(std::size_t count, void** blocks) noexcept {
  // The upper bound leaves space for the extra block added to the mapping, so neither the product
  // nor the sum can overflow.
  if (count == 0 || count > (SIZE_MAX / 2) / kHugeBlockBytes - 1) return false;
  const std::size_t bytes = count * kHugeBlockBytes;
  // Mapped with room to move the blocks onto a 2 MiB boundary, then trimmed to them.
  auto* raw = static_cast<char*>(
      mmap(nullptr, bytes + kHugeBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (raw == MAP_FAILED) return false;
  // No page is added before rounding, since these blocks have no header. The mask needs
  // kHugeBlockBytes to be a power of two.
  auto* base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + kHugeBlockBytes - 1) & ~(kHugeBlockBytes - 1));
  if (base > raw) munmap(raw, static_cast<std::size_t>(base - raw));
  char* const end = raw + bytes + kHugeBlockBytes;
  if (base + bytes < end) munmap(base + bytes, static_cast<std::size_t>(end - (base + bytes)));
#ifdef MADV_HUGEPAGE
  madvise(base, bytes, MADV_HUGEPAGE);
#endif
  // The blocks lie side by side in one mapping, yet each can be unmapped alone because its length
  // is fixed.
  for (std::size_t i = 0; i < count; ++i) blocks[i] = base + i * kHugeBlockBytes;
  return true;
}

void FreeHugeBlock(void* block) noexcept {
  if (block != nullptr) munmap(block, kHugeBlockBytes);
}

namespace {
// A block's header page and its pages.
std::size_t BlockSpan(std::size_t bytes) noexcept {
  // Must round as AllocatePages does, because FreePages unmaps the length stored from here.
  const std::size_t page = PageSize();
  return page + (bytes + page - 1) / page * page;
}
}  // namespace

// Lays the blocks one behind the other, each after its own header page, and only the first is
// aligned to 2 MiB. With 4096-byte pages, sizes 5000 and 100 span 12288 and 8192 bytes, so the
// blocks start at base + 4096 and base + 16384. The headers are not written here.
bool ReservePageBlocks(const std::size_t* bytes, void** blocks, std::size_t count) noexcept {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t page = PageSize();
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // With both terms held to a quarter of the range, the addition below cannot wrap.
    if (bytes[i] > SIZE_MAX / 4 || total > SIZE_MAX / 4) return false;
    total += BlockSpan(bytes[i]);
  }
  if (count == 0 || total > SIZE_MAX / 2) return false;
  auto* raw = static_cast<char*>(
      mmap(nullptr, total + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (raw == MAP_FAILED) return false;
  // The first block starts on a 2 MiB boundary; what the alignment leaves over goes back.
  char* base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + page + kHuge - 1) & ~(kHuge - 1)) - page;
  if (base > raw) munmap(raw, static_cast<std::size_t>(base - raw));
  char* const end = raw + total + kHuge;
  if (base + total < end) munmap(base + total, static_cast<std::size_t>(end - (base + total)));
#ifdef MADV_HUGEPAGE
  if (total - page >= kHuge) madvise(base + page, (total - page) / kHuge * kHuge, MADV_HUGEPAGE);
#endif
  char* at = base;
  for (std::size_t i = 0; i < count; ++i) {
    blocks[i] = at + page;
    at += BlockSpan(bytes[i]);
  }
  return true;
}

// Must get the same size that was given to ReservePageBlocks for this block: a larger one would
// make FreePages unmap part of its neighbour, a smaller one could leave pages mapped.
void TakePageBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  auto* header = reinterpret_cast<PageHeader*>(static_cast<char*>(block) - PageSize());
  header->bytes = bytes;
  header->mapped = BlockSpan(bytes);
}

void PopulatePages(void* at, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  if (at == nullptr || bytes == 0) return;
  const std::size_t page = PageSize();
  // Widens the range to whole pages, as madvise needs an aligned start: 0x1000 bytes at 0x1800
  // become 0x1000 to 0x3000. A kernel that refuses the advice leaves the pages to be faulted in on
  // first use.
  const auto start = reinterpret_cast<uintptr_t>(at) & ~(page - 1);
  const auto stop = (reinterpret_cast<uintptr_t>(at) + bytes + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(start), stop - start, MADV_POPULATE_WRITE);
#else
  (void)at;
  (void)bytes;
#endif
}

void FreePages(void* block) noexcept {
  if (!block) return;
  void* base = static_cast<char*>(block) - PageSize();
  // The length is read from the header before the call removes that page too. A block cut from a
  // shared reservation gives back only its own span.
  munmap(base, static_cast<PageHeader*>(base)->mapped);
}

std::size_t PageBlockSize(const void* block) noexcept {
  if (!block) return 0;
  // The size as requested, such as 5000, and not the rounded one.
  return static_cast<const PageHeader*>(
             static_cast<const void*>(static_cast<const char*>(block) - PageSize()))
      ->bytes;
}

// Works on text alone, so it can be called with made-up figures; a null pointer stands for a file
// that could not be read.
MemoryFigures ParseMemoryFigures(const char* meminfo, const char* cgroupMax,
                                 const char* cgroupCurrent) noexcept {
  MemoryFigures figures;
  if (meminfo) {
    figures.total = MeminfoField(meminfo, "MemTotal");
    figures.available = MeminfoField(meminfo, "MemAvailable");
    if (figures.available == 0) figures.available = MeminfoField(meminfo, "MemFree");
  }
  const uint64_t limit = CgroupNumber(cgroupMax);
  if (limit > 0) {
    // A limit only lowers the figures. With 16 GiB in the machine, 8 GiB available, a limit of 4
    // GiB and 3 GiB used, the result is 4 GiB total and 1 GiB available.
    if (figures.total == 0 || limit < figures.total) figures.total = limit;
    const uint64_t used = CgroupNumber(cgroupCurrent);
    // Usage can reach or pass the limit, and the unsigned subtraction would then wrap to a huge
    // number.
    const uint64_t left = used < limit ? limit - used : 0;
    if (left < figures.available) figures.available = left;
  }
  return figures;
}

namespace {
MemoryFigures ReadMemoryFigures() noexcept {
  // Building the strings can throw, which must not leave a noexcept function.
  try {
    std::string meminfo, max, current;
    const bool haveInfo = ReadSmallFile("/proc/meminfo", meminfo);
    const std::string folder = CgroupFolder();
    const bool haveMax = !folder.empty() && ReadSmallFile((folder + "/memory.max").c_str(), max);
    const bool haveCurrent =
        !folder.empty() && ReadSmallFile((folder + "/memory.current").c_str(), current);
    return ParseMemoryFigures(haveInfo ? meminfo.c_str() : nullptr, haveMax ? max.c_str() : nullptr,
                              haveCurrent ? current.c_str() : nullptr);
  } catch (...) {
    return {};
  }
}
}  // namespace

// Nothing is cached: each call reads the files again, so the answer follows current usage and
// costs several file reads.
uint64_t AvailableMemoryBytes() noexcept { return ReadMemoryFigures().available; }
uint64_t TotalMemoryBytes() noexcept { return ReadMemoryFigures().total; }

}  // namespace calder::platform
