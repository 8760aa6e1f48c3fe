/*
 * Calls the platform object's slots one group at a time: byte order, handle creation, heap, text,
 * random numbers, maths, pages, shared memory and clock. The fixture creates the global platform
 * if it is missing and lends it to each test through a plain pointer. The last test works without
 * the fixture, because it swaps the global pointer for a platform of its own and must put the old
 * one back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "model/TesselConfig.h"
#include "model/TesselHandle.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformMemory.h"
#include "testing/CountingAllocator.h"

namespace {

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    // Borrowed from the global and not deleted here, since later tests use the same object.
    p = gTesselPlatform;
  }
  CTesselPlatform* p = nullptr;
};

TEST_F(PlatformTest, ReverseBytesHonoursTheByteOrderFlag) {
  struct Case {
    int32_t byteOrder;
    std::vector<uint8_t> in, out;
  };
  // Flag 1 keeps the bytes as they are, while 0 and 2 reverse the whole run, odd lengths included.
  // A single byte reads the same either way.
  const Case cases[] = {
      {1, {0x12, 0x34}, {0x12, 0x34}},
      {1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {0, {0x12, 0x34}, {0x34, 0x12}},
      {0, {1, 2, 3}, {3, 2, 1}},
      {0, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {2, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {-1, {9}, {9}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.in;
    p->ReverseBytes(bytes.data(), static_cast<int32_t>(bytes.size()), c.byteOrder);
    EXPECT_EQ(bytes, c.out) << "order " << c.byteOrder << " size " << c.in.size();
  }
}

TEST_F(PlatformTest, NewHandlesRoundTheirCapacityToSixteen) {
  // A request for 0 bytes still gets one granule, and 100 rounds up to 7 x 16 = 112.
  struct Case {
    uint32_t bytes, capacity;
  } cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {100, 112}};
  for (const Case& c : cases) {
    CTesselPtrHandle* h = p->NewHandle(c.bytes);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->IsValid());
    EXPECT_EQ(h->GetSize(), c.bytes);
    EXPECT_EQ(h->GetCapacity(), c.capacity);
    EXPECT_EQ(h->GetGranularity(), 16u);
    delete h;
  }
  uint8_t caller[40] = {7};
  CTesselPtrHandle* over = p->NewHandleOver(caller, sizeof caller);
  // Over caller memory the capacity is the exact length, not rounded to 48, and the granularity
  // equals it.
  EXPECT_EQ(over->GetCapacity(), 40u);
  EXPECT_EQ(over->GetGranularity(), 40u);
  EXPECT_FALSE(over->OwnsData());
  // The copy gets a block of its own, so the usual rounding is back: 40 bytes need 3 x 16 = 48.
  CTesselPtrHandle* copy = p->NewHandleCopy(over);
  EXPECT_EQ(copy->GetSize(), 40u);
  EXPECT_EQ(copy->GetCapacity(), 48u);
  EXPECT_EQ(static_cast<uint8_t*>(copy->GetData())[0], 7);
  EXPECT_NE(copy->GetData(), static_cast<void*>(caller));
  delete over;  // leaves the caller's memory alone
  delete copy;
  EXPECT_EQ(caller[0], 7);
}

TEST_F(PlatformTest, HeapSlotsGoThroughTheCountedAllocator) {
  calder::testing::AllocationScope scope;
  void* block = p->Allocate(100);
  CTesselPtrHandle* h = p->NewHandle(10);
  // A lower bound, so extra allocations inside these calls do not fail the test.
  EXPECT_GE(scope.Count(), 3u);  // the block, the handle object and its storage
  p->Free(block);
  p->Free(nullptr);
  delete h;
}

TEST_F(PlatformTest, CleanWideFieldZeroesEverythingAfterTheText) {
  char16_t field[32];
  // Filled with a visible character first, so that anything left behind the text would show up
  // below.
  for (char16_t& c : field) c = u'x';
  std::memcpy(field, u"Piano", 6 * sizeof(char16_t));
  field[5] = 0;
  p->CleanWideField(field, 32);
  EXPECT_EQ(std::u16string(field), u"Piano");
  for (int i = 5; i < 32; ++i) EXPECT_EQ(field[i], 0) << i;

  for (char16_t& c : field) c = u'y';  // no terminator at all
  p->CleanWideField(field, 32);
  // Without a terminator the last element is given up for one, which leaves 31 characters of text.
  EXPECT_EQ(field[31], 0);
  EXPECT_EQ(p->WideLength(field), 31);
}

TEST_F(PlatformTest, Random32NeverSetsBits15And31AndDiffersWithinAMicrosecond) {
  int32_t previous = p->Random32();
  int equalNeighbours = 0;
  for (int i = 0; i < 100000; ++i) {
    const int32_t r = p->Random32();
    // With both bits clear the value is never negative, and neither is its low 16-bit half.
    EXPECT_EQ(static_cast<uint32_t>(r) & 0x80008000u, 0u);
    if (r == previous) ++equalNeighbours;
    previous = r;
  }
  // Chance repeats are tolerated; a generator that changed only with the microsecond clock would
  // repeat far more often in a loop this tight.
  EXPECT_LT(equalNeighbours, 5);
}

TEST_F(PlatformTest, MathAndByteSlots) {
  EXPECT_DOUBLE_EQ(p->Log2(8.0), 3.0);
  EXPECT_DOUBLE_EQ(p->Pow2(3.0), 8.0);
  EXPECT_DOUBLE_EQ(p->Abs(-2.5), 2.5);
  EXPECT_DOUBLE_EQ(p->Pow(2.0, 10.0), 1024.0);

  char text[] = "abcdefgh";
  // A plain forward copy would read bytes it had already overwritten and give "abababah".
  p->MoveBytes(text + 2, text, 5);  // overlapping, upward
  EXPECT_STREQ(text, "ababcdeh");
  EXPECT_EQ(p->ZeroBytes(text, 2), 0);
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(p->CopyBytes(text, "xy", 2), 2u);
  EXPECT_EQ(text[1], 'y');
}

TEST_F(PlatformTest, AnsiConversionsUseWindows1252) {
  char16_t wide[8];
  // The result counts the terminator: three characters and a zero make 4.
  EXPECT_EQ(p->AnsiToWide(wide, "\x80\xE9\x41", 8), 4);
  EXPECT_EQ(wide[0], 0x20AC);  // euro sign
  EXPECT_EQ(wide[1], 0x00E9);
  EXPECT_EQ(wide[2], u'A');
  EXPECT_EQ(wide[3], 0);
  // A null target with size 0 asks for the needed length, and nothing is written.
  EXPECT_EQ(p->AnsiToWide(nullptr, "abc", 0), 4);
  EXPECT_EQ(p->AnsiToWide(wide, "abc", 3), 0);  // too small

  char ansi[8];
  // The third character has no Windows-1252 code and becomes one '?', so the result is four bytes
  // and the terminator.
  const char16_t text[] = {0x20AC, 0x0153, 0x4E00, u'z', 0};
  EXPECT_EQ(p->WideToAnsi(ansi, text, 8), 5);
  EXPECT_EQ(static_cast<unsigned char>(ansi[0]), 0x80);
  EXPECT_EQ(static_cast<unsigned char>(ansi[1]), 0x9C);
  EXPECT_EQ(ansi[2], '?');
  EXPECT_STREQ(ansi + 3, "z");
}

// Whether a mapping of this process holds `address` (/proc/self/maps).
static bool IsMapped(const void* address) {
  // Opened anew on each call, so the answer reflects the mappings at that moment.
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    uintptr_t from = 0, to = 0;
    // Each line starts with a hexadecimal range whose end is exclusive, hence the strict
    // comparison with `to`.
    if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 && at >= from && at < to) return true;
  }
  return false;
}

TEST_F(PlatformTest, PagesAreZeroedAlignedAndFreedWhole) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Small blocks, populated ones, and huge-page blocks (2 MiB aligned).
  for (const size_t bytes : {size_t{100000}, (size_t{1} << 20) + 5, (size_t{2} << 20) + 300, (size_t{5} << 20) + 7}) {
    SCOPED_TRACE(bytes);
    auto* block = static_cast<uint8_t*>(p->AllocateDataPages(bytes, 1));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % page, 0u);
    // Blocks from 2 MiB up must start on a 2 MiB boundary, which is stricter than the page check
    // above.
    if (bytes >= (size_t{2} << 20)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (size_t{2} << 20), 0u);
    }
    // The recorded size is the one asked for, not a rounded one.
    EXPECT_EQ(calder::platform::PageBlockSize(block), bytes);
    // The stride is just under 4096, so no full 4 KiB page is skipped and the offset within the
    // page shifts each time. The last byte is checked on its own.
    for (size_t i = 0; i < bytes; i += 4093) EXPECT_EQ(block[i], 0);
    EXPECT_EQ(block[bytes - 1], 0);
    block[0] = 1;
    block[bytes - 1] = 1;
    p->FreePages(block, 0);  // the size given here is ignored
    // Only the address value is used here; the block must not be read any more. Checking both ends
    // catches a release that left the tail mapped.
    EXPECT_FALSE(IsMapped(block));
    EXPECT_FALSE(IsMapped(block + bytes - 1));
  }
  p->FreePages(nullptr, 0);
  EXPECT_EQ(p->GetBlockSize(), kTesselPlatformBlockSize);
}

TEST_F(PlatformTest, SharedMemoryIsSeenThroughASecondView) {
  // The last letter comes from the process id, for example 28 % 26 = 2 gives 'c', which makes a
  // name clash between concurrent runs less likely.
  const std::u16string name = u"platform-test-" + std::u16string(1, char16_t(u'a' + getpid() % 26));
  TsSharedMapping created = -1, opened = -1;
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_TRUE(p->CreateSharedMemoryZeroed(&created, &first, name.c_str(), 4096));
  static_cast<char*>(first)[10] = 42;
  ASSERT_TRUE(p->OpenSharedMemory(&opened, &second, name.c_str()));
  EXPECT_EQ(static_cast<char*>(second)[10], 42);
  // The second view is closed first, while the name still exists; closing the creator's view then
  // removes it.
  p->CloseSharedMemory(opened, second);
  p->CloseSharedMemory(created, first);
  EXPECT_FALSE(p->OpenSharedMemory(&opened, &second, name.c_str()));  // the creator unlinked it
}

TEST_F(PlatformTest, ClockIsMonotonicAndMemoryFiguresAreSane) {
  const int64_t a = p->GetMicroseconds();
  p->Sleep(2);
  const int64_t b = p->GetMicroseconds();
  // Sleep takes milliseconds, so 2 means at least 2000 microseconds. There is no upper limit,
  // because a busy machine may wake the thread late.
  EXPECT_GE(b - a, 2000);
  EXPECT_GT(p->GetTotalMemory(), 0u);
  EXPECT_LE(p->GetFreeMemory(), p->GetTotalMemory());
}

TEST(PlatformLifetime, DestructorClearsTheGlobalPointer) {
  // Kept aside because the destructor below sets the global to null.
  CTesselPlatform* saved = gTesselPlatform;
  auto* own = new CTesselPCPlatform(4096);
  gTesselPlatform = own;
  delete own;
  EXPECT_EQ(gTesselPlatform, nullptr);
  // Tests that run later find the shared platform again instead of creating a second one.
  gTesselPlatform = saved;
}

}  // namespace
