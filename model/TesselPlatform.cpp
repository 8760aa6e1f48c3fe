#include "model/TesselPlatform.h"

#include <cmath>
#include <cstring>
#include <new>

#include "model/TesselHandle.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformCpu.h"
#include "platform/PlatformMemory.h"
#include "platform/PlatformText.h"

CTesselPlatform* gTesselPlatform = nullptr;

CTesselPlatform::~CTesselPlatform() {
  if (gTesselPlatform == this) gTesselPlatform = nullptr;
}

namespace {

// Process-wide values, written by the constructor and released by the destructor.
void* gPlatformBlock = nullptr;
int32_t gBlockSize = 0;
// Clock ticks (nanoseconds of CLOCK_MONOTONIC) per microsecond; 0 would mean no fine clock.
double gTicksPerMicrosecond = 0.0;

// Per-thread state of the runtime's linear congruential generator (seed x 214013 + 2531011).
thread_local uint32_t tRandomSeed = 0;
thread_local uint32_t tLastRandomSeedClock = 0;
thread_local bool tRandomSeeded = false;

int32_t NextRandom(uint32_t clockLow) {
  // The generator is reseeded from the clock; when the clock has not moved since the last reseed
  // of this thread the sequence goes on instead, so that two calls within one microsecond do not
  // return the same identifier.
  if (!tRandomSeeded || clockLow != tLastRandomSeedClock) {
    tRandomSeed = clockLow;
    tLastRandomSeedClock = clockLow;
    tRandomSeeded = true;
  }
  tRandomSeed = tRandomSeed * 214013u + 2531011u;
  return static_cast<int32_t>((tRandomSeed >> 16) & 0x7FFF);
}

}  // namespace

CTesselPCPlatform::CTesselPCPlatform(int32_t blockSize) {
  gPlatformBlock = blockSize > 0 ? calder::platform::AllocatePages(static_cast<size_t>(blockSize))
                                 : nullptr;
  gBlockSize = blockSize;
  gTicksPerMicrosecond = 1000.0;
}

CTesselPCPlatform::~CTesselPCPlatform() {
  calder::platform::FreePages(gPlatformBlock);
  gPlatformBlock = nullptr;
}

uint64_t CTesselPCPlatform::GetFreeMemory() { return calder::platform::AvailableMemoryBytes(); }
uint64_t CTesselPCPlatform::GetTotalMemory() { return calder::platform::TotalMemoryBytes(); }

int64_t CTesselPCPlatform::GetMicroseconds() {
  return calder::platform::MonotonicMicroseconds();
}

int32_t CTesselPCPlatform::GetBlockSize() { return gBlockSize; }
int32_t CTesselPCPlatform::HasSSE() { return calder::platform::HasSSE() ? 1 : 0; }

void CTesselPCPlatform::InitCriticalSection(TsCriticalSection* section) {
  calder::platform::InitCriticalSection(section);
}
void CTesselPCPlatform::DeleteCriticalSection(TsCriticalSection* section) {
  calder::platform::DeleteCriticalSection(section);
}
void CTesselPCPlatform::EnterCriticalSection(TsCriticalSection* section) {
  calder::platform::EnterCriticalSection(section);
}
void CTesselPCPlatform::LeaveCriticalSection(TsCriticalSection* section) {
  calder::platform::LeaveCriticalSection(section);
}
void CTesselPCPlatform::Sleep(uint32_t milliseconds) {
  calder::platform::SleepMilliseconds(milliseconds);
}

// Heap blocks go through the global operator new so that the test allocator counts them.
void* CTesselPCPlatform::Allocate(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }
void* CTesselPCPlatform::AllocateMore(std::size_t bytes) { return Allocate(bytes); }
void CTesselPCPlatform::Free(void* block) {
  if (block) ::operator delete(block);
}

void* CTesselPCPlatform::AllocatePages(std::size_t bytes, int32_t) {
  return calder::platform::AllocatePages(bytes);
}
void* CTesselPCPlatform::AllocateDataPages(std::size_t bytes, int32_t flag) {
  // Data blocks are written soon after they are made: a bank's samples and a streamed sample's
  // preloads right away. Their pages are populated here, in one call, instead
  // of faulting in one at a time under the copy (where page faults are dear, as in virtual
  // machines, a fresh 64 KiB stream buffer took longer to fault in than to read from the disk).
  // Blocks of 2 MiB and more take transparent huge pages: one fault and one page-table entry
  // for each 2 MiB, and a block that follows a freed one, as when a bank replaces another, is
  // written at memory speed.
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  void* block = bytes >= kHuge ? calder::platform::AllocateHugePages(bytes) : AllocatePages(bytes, flag);
  calder::platform::PopulatePages(block, bytes);
  return block;
}

void CTesselPCPlatform::FreePages(void* block, std::size_t) { calder::platform::FreePages(block); }

bool CTesselPCPlatform::CreateSharedMemory(TsSharedMapping* mapping, void** view,
                                           const char16_t* name, uint32_t bytes) {
  return calder::platform::CreateSharedMemory(mapping, view, name, bytes);
}
bool CTesselPCPlatform::CreateSharedMemoryZeroed(TsSharedMapping* mapping, void** view,
                                                 const char16_t* name, uint32_t bytes) {
  const bool ok = CreateSharedMemory(mapping, view, name, bytes);
  if (*view) std::memset(*view, 0, bytes);
  return ok;
}
bool CTesselPCPlatform::OpenSharedMemory(TsSharedMapping* mapping, void** view,
                                         const char16_t* name) {
  return calder::platform::OpenSharedMemory(mapping, view, name);
}
void CTesselPCPlatform::CloseSharedMemory(TsSharedMapping mapping, void* view) {
  calder::platform::CloseSharedMemory(mapping, view);
}

CTesselPtrHandle* CTesselPCPlatform::NewHandleCopy(const CTesselHandle* source) {
  if (!source) return nullptr;
  return new (std::nothrow) CTesselPtrHandle(CTesselPtrHandle::kDefaultGranularity,
                                             source->GetSize(), source->GetData(), true);
}
CTesselPtrHandle* CTesselPCPlatform::NewHandleOver(void* memory, uint32_t bytes) {
  return new (std::nothrow) CTesselPtrHandle(memory, bytes);
}
CTesselPtrHandle* CTesselPCPlatform::NewHandle(uint32_t bytes) {
  return new (std::nothrow)
      CTesselPtrHandle(CTesselPtrHandle::kDefaultGranularity, bytes, nullptr, true);
}
CTesselPtrHandle* CTesselPCPlatform::NewHandleSized(uint32_t bytes) { return NewHandle(bytes); }

void* CTesselPCPlatform::MoveBytes(void* dst, const void* src, std::size_t n) {
  return n ? std::memmove(dst, src, n) : dst;
}
int32_t CTesselPCPlatform::ZeroBytes(void* dst, std::size_t n) {
  if (n) std::memset(dst, 0, n);
  return 0;
}
std::size_t CTesselPCPlatform::CopyBytes(void* dst, const void* src, std::size_t n) {
  if (n) std::memcpy(dst, src, n);
  return n;
}
char16_t* CTesselPCPlatform::CopyWideN(char16_t* dst, const char16_t* src, std::size_t n) {
  return calder::platform::CopyWideN(dst, src, n);
}
char* CTesselPCPlatform::CopyAnsiN(char* dst, const char* src, std::size_t n) {
  return std::strncpy(dst, src, n);
}
char16_t* CTesselPCPlatform::CopyWide(char16_t* dst, const char16_t* src) {
  return calder::platform::CopyWide(dst, src);
}
char* CTesselPCPlatform::CopyAnsi(char* dst, const char* src) { return std::strcpy(dst, src); }
int32_t CTesselPCPlatform::WideLength(const char16_t* text) {
  return static_cast<int32_t>(calder::platform::WideLength(text));
}
int32_t CTesselPCPlatform::AnsiLength(const char* text) {
  return static_cast<int32_t>(std::strlen(text));
}
int32_t CTesselPCPlatform::AnsiToWide(char16_t* dst, const char* src, int32_t dstChars) {
  return calder::platform::AnsiToWide(dst, src, dstChars);
}
int32_t CTesselPCPlatform::WideToAnsi(char* dst, const char16_t* src, int32_t dstBytes) {
  return calder::platform::WideToAnsi(dst, src, dstBytes);
}

void CTesselPCPlatform::CleanWideField(char16_t* field, int32_t chars) {
  if (!field || chars <= 0) return;
  field[chars - 1] = 0;
  // The text stays where it is; everything after its terminator becomes zero.
  int32_t i = 0;
  while (field[i] != 0) ++i;
  for (; i < chars; ++i) field[i] = 0;
}

void CTesselPCPlatform::ReverseBytes(void* value, int32_t bytes, int32_t byteOrder) {
  if (byteOrder == 1 || !value || bytes < 2) return;
  auto* p = static_cast<unsigned char*>(value);
  for (int32_t i = 0, j = bytes - 1; i < j; ++i, --j) {
    const unsigned char t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

double CTesselPCPlatform::Abs(double x) { return std::fabs(x); }
double CTesselPCPlatform::Sin(double x) { return std::sin(x); }
double CTesselPCPlatform::Cos(double x) { return std::cos(x); }
double CTesselPCPlatform::Tan(double x) { return std::tan(x); }
double CTesselPCPlatform::Exp(double x) { return std::exp(x); }
double CTesselPCPlatform::Pow2(double x) { return std::pow(2.0, x); }
double CTesselPCPlatform::Log10(double x) { return std::log10(x); }
double CTesselPCPlatform::Log2(double x) { return std::log10(x) / std::log10(2.0); }
double CTesselPCPlatform::Pow(double a, double b) { return std::pow(a, b); }
double CTesselPCPlatform::Sqrt(double x) { return std::sqrt(x); }

int32_t CTesselPCPlatform::Random32() {
  const int32_t high = NextRandom(static_cast<uint32_t>(GetMicroseconds()));
  const int32_t low = NextRandom(static_cast<uint32_t>(GetMicroseconds()));
  return (high << 16) | low;
}
