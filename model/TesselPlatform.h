/*
 * CTesselPlatform fixes a table of virtual services and CTesselPCPlatform fills it, mostly with
 * one-line calls into calder::platform or the C and C++ libraries. Callers hold the base pointer
 * gTesselPlatform, so each request goes through a slot to the implementation. The page block and
 * its size sit in file-level variables beside the implementation, not in the object, so two live
 * objects would share them. The base destructor clears the global pointer, so work that uses the
 * services has to end before the object is deleted.
 */
#pragma once
// The platform services object: every portable part of the system reaches the operating system
// through it (heap and page memory, the microsecond clock, byte reversal, text, critical sections,
// shared memory, the SSE probe, a few math functions).
//
// Any thread may call it without locking: apart from the process-wide values its constructor
// writes once, it has no state. GetMicroseconds, ReverseBytes, the copy slots and the math slots
// are safe on the audio thread (no allocation, no blocking).
//
// Start-up: the application creates one CTesselPCPlatform when gTesselPlatform is null and stores
// it there; deleting it clears gTesselPlatform. Tests do the same:
//     if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);

#include <cstddef>
#include <cstdint>

#include "platform/PlatformSharedMemory.h"
#include "platform/PlatformSync.h"

class CTesselHandle;
class CTesselPtrHandle;

using TsCriticalSection = calder::platform::CriticalSection;
using TsSharedMapping = calder::platform::SharedMapping;

// The virtual operations in slot order; the destructor is the last slot.
class CTesselPlatform {
 public:
  CTesselPlatform() = default;
  // Copying is barred; a copy's destructor would release the page block while the first object was
  // still in use.
  CTesselPlatform(const CTesselPlatform&) = delete;
  CTesselPlatform& operator=(const CTesselPlatform&) = delete;

  virtual uint64_t GetFreeMemory() = 0;                                            // 0
  virtual uint64_t GetTotalMemory() = 0;                                           // 1
  // Random32 seeds itself from the low 32 bits of this value. They wrap after about 4295 seconds,
  // but the seed check compares for equality, so the wrap needs no handling.
  virtual int64_t GetMicroseconds() = 0;                                           // 2
  // Gives back the constructor's argument unchanged, even when it was zero or negative and no
  // block was allocated.
  virtual int32_t GetBlockSize() = 0;                                              // 3
  virtual int32_t HasSSE() = 0;                                                    // 4
  virtual void InitCriticalSection(TsCriticalSection* section) = 0;                // 5
  virtual void DeleteCriticalSection(TsCriticalSection* section) = 0;              // 6
  virtual void EnterCriticalSection(TsCriticalSection* section) = 0;               // 7
  virtual void LeaveCriticalSection(TsCriticalSection* section) = 0;               // 8
  virtual void Sleep(uint32_t milliseconds) = 0;                                   // 9
  // Uses the nothrow form of operator new, so failure comes back as null and not as an exception.
  // Test the result, and release it with Free.
  virtual void* Allocate(std::size_t bytes) = 0;                                   // 10
  virtual void* AllocateMore(std::size_t bytes) = 0;                               // 11
  // Null is ignored. Blocks from the page slots go to FreePages instead, since this slot ends in
  // operator delete.
  virtual void Free(void* block) = 0;                                              // 12
  virtual void* AllocatePages(std::size_t bytes, int32_t flag) = 0;                // 13
  // Chooses by size: 2097152 bytes takes huge pages, 2097151 goes through AllocatePages. The flag
  // plays no part in the choice.
  virtual void* AllocateDataPages(std::size_t bytes, int32_t flag) = 0;            // 14
  // The implementation frees by address alone and ignores the size.
  virtual void FreePages(void* block, std::size_t bytes) = 0;                      // 15
  virtual bool CreateSharedMemory(TsSharedMapping* mapping, void** view, const char16_t* name,
                                  uint32_t bytes) = 0;                             // 16
  // Clears the view whenever *view is non-null after the create call, whatever that call returned,
  // so contents already there are lost.
  virtual bool CreateSharedMemoryZeroed(TsSharedMapping* mapping, void** view,
                                        const char16_t* name, uint32_t bytes) = 0;  // 17
  virtual bool OpenSharedMemory(TsSharedMapping* mapping, void** view,
                                const char16_t* name) = 0;                         // 18
  virtual void CloseSharedMemory(TsSharedMapping mapping, void* view) = 0;         // 19
  // A null source gives a null result, and so does a failed allocation of the handle object.
  virtual CTesselPtrHandle* NewHandleCopy(const CTesselHandle* source) = 0;        // 20
  virtual CTesselPtrHandle* NewHandleOver(void* memory, uint32_t bytes) = 0;       // 21
  virtual CTesselPtrHandle* NewHandle(uint32_t bytes) = 0;                         // 22
  virtual CTesselPtrHandle* NewHandleSized(uint32_t bytes) = 0;                    // 23
  // Built on memmove, so the ranges may overlap. With n of 0 neither pointer is followed and dst
  // is returned.
  virtual void* MoveBytes(void* dst, const void* src, std::size_t n) = 0;          // 24
  virtual int32_t ZeroBytes(void* dst, std::size_t n) = 0;                         // 25
  // Built on memcpy, so the ranges must not overlap; use MoveBytes when they can. The result is n,
  // not dst.
  virtual std::size_t CopyBytes(void* dst, const void* src, std::size_t n) = 0;    // 26
  virtual char16_t* CopyWideN(char16_t* dst, const char16_t* src, std::size_t n) = 0;  // 27
  // Follows strncpy: a shorter source is padded with zeros up to n, while a source of n or more
  // characters leaves dst without a terminator. Copying "abcd" with n of 4 stores four letters and
  // no zero.
  virtual char* CopyAnsiN(char* dst, const char* src, std::size_t n) = 0;          // 28
  virtual char16_t* CopyWide(char16_t* dst, const char16_t* src) = 0;              // 29
  virtual char* CopyAnsi(char* dst, const char* src) = 0;                          // 30
  virtual int32_t WideLength(const char16_t* text) = 0;                            // 31
  virtual int32_t AnsiLength(const char* text) = 0;                                // 32
  virtual int32_t AnsiToWide(char16_t* dst, const char* src, int32_t dstChars) = 0;  // 33
  virtual int32_t WideToAnsi(char* dst, const char16_t* src, int32_t dstBytes) = 0;  // 34
  // Zeroes the last unit first, so the search for the terminator has to stop inside the field. Six
  // units holding a, b, 0, x, y, z become a, b and four zeros. A null field or a count below 1 is
  // ignored.
  virtual void CleanWideField(char16_t* field, int32_t chars) = 0;                 // 35
  // Swaps in place from both ends inward unless byteOrder is 1: 11 22 33 44 becomes 44 33 22 11.
  // Null or fewer than 2 bytes changes nothing.
  virtual void ReverseBytes(void* value, int32_t bytes, int32_t byteOrder) = 0;    // 36
  virtual double Abs(double x) = 0;                                                // 37
  virtual double Sin(double x) = 0;                                                // 38
  virtual double Cos(double x) = 0;                                                // 39
  virtual double Tan(double x) = 0;                                                // 40
  virtual double Exp(double x) = 0;                                                // 41
  virtual double Pow2(double x) = 0;                                               // 42
  virtual double Log10(double x) = 0;                                              // 43
  // Computed as log10(x) / log10(2), so a power of two may come out a rounding step away from a
  // whole number; do not truncate the result.
  virtual double Log2(double x) = 0;                                               // 44
  virtual double Pow(double a, double b) = 0;                                      // 45
  virtual double Sqrt(double x) = 0;                                               // 46
  // Joins two 15-bit draws as high << 16 | low, so bits 15 and 31 are zero and the result is not
  // negative. If a thread's first two draws both see a clock of 1, the first gives (214013 +
  // 2531011) >> 16 = 41, the second continues the sequence with 18467, and the result is 41 x
  // 65536 + 18467 = 2705443.
  virtual int32_t Random32() = 0;                                                  // 47
  // The derived destructor runs first and frees the page block; this one then clears
  // gTesselPlatform, provided it still points to this object.
  virtual ~CTesselPlatform();                                                      // 48
};

// The one process-wide object, null when none exists.
extern CTesselPlatform* gTesselPlatform;

// The Linux implementation.
class CTesselPCPlatform : public CTesselPlatform {
 public:
  // Commits the platform block of blockSize bytes and reads the clock frequency.
  explicit CTesselPCPlatform(int32_t blockSize);
  ~CTesselPCPlatform() override;

  uint64_t GetFreeMemory() override;
  uint64_t GetTotalMemory() override;
  int64_t GetMicroseconds() override;
  int32_t GetBlockSize() override;
  int32_t HasSSE() override;
  void InitCriticalSection(TsCriticalSection* section) override;
  void DeleteCriticalSection(TsCriticalSection* section) override;
  void EnterCriticalSection(TsCriticalSection* section) override;
  void LeaveCriticalSection(TsCriticalSection* section) override;
  void Sleep(uint32_t milliseconds) override;
  void* Allocate(std::size_t bytes) override;
  void* AllocateMore(std::size_t bytes) override;
  void Free(void* block) override;
  void* AllocatePages(std::size_t bytes, int32_t flag) override;
  void* AllocateDataPages(std::size_t bytes, int32_t flag) override;
  void FreePages(void* block, std::size_t bytes) override;
  bool CreateSharedMemory(TsSharedMapping* mapping, void** view, const char16_t* name,
                          uint32_t bytes) override;
  bool CreateSharedMemoryZeroed(TsSharedMapping* mapping, void** view, const char16_t* name,
                                uint32_t bytes) override;
  bool OpenSharedMemory(TsSharedMapping* mapping, void** view, const char16_t* name) override;
  void CloseSharedMemory(TsSharedMapping mapping, void* view) override;
  CTesselPtrHandle* NewHandleCopy(const CTesselHandle* source) override;
  CTesselPtrHandle* NewHandleOver(void* memory, uint32_t bytes) override;
  CTesselPtrHandle* NewHandle(uint32_t bytes) override;
  CTesselPtrHandle* NewHandleSized(uint32_t bytes) override;
  void* MoveBytes(void* dst, const void* src, std::size_t n) override;
  int32_t ZeroBytes(void* dst, std::size_t n) override;
  std::size_t CopyBytes(void* dst, const void* src, std::size_t n) override;
  char16_t* CopyWideN(char16_t* dst, const char16_t* src, std::size_t n) override;
  char* CopyAnsiN(char* dst, const char* src, std::size_t n) override;
  char16_t* CopyWide(char16_t* dst, const char16_t* src) override;
  char* CopyAnsi(char* dst, const char* src) override;
  int32_t WideLength(const char16_t* text) override;
  int32_t AnsiLength(const char* text) override;
  int32_t AnsiToWide(char16_t* dst, const char* src, int32_t dstChars) override;
  int32_t WideToAnsi(char* dst, const char16_t* src, int32_t dstBytes) override;
  void CleanWideField(char16_t* field, int32_t chars) override;
  void ReverseBytes(void* value, int32_t bytes, int32_t byteOrder) override;
  double Abs(double x) override;
  double Sin(double x) override;
  double Cos(double x) override;
  double Tan(double x) override;
  double Exp(double x) override;
  double Pow2(double x) override;
  double Log10(double x) override;
  double Log2(double x) override;
  double Pow(double a, double b) override;
  double Sqrt(double x) override;
  int32_t Random32() override;
};
