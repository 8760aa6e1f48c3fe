/*
 * Checks the platform layer's basic services against fixed inputs: text conversion and comparison,
 * memory figures and page blocks, the processor switch, library loading and rounding. The tests
 * share no fixture, so each can run alone. Several walk a table of cases and print the case that
 * failed. ASSERT is used where going on would be pointless or would touch a bad pointer, EXPECT
 * elsewhere. The processor test changes the environment of the whole process and puts it back at
 * its end.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/PlatformCpu.h"
#include "platform/PlatformLibrary.h"
#include "platform/PlatformMath.h"
#include "platform/PlatformMemory.h"
#include "platform/PlatformText.h"

namespace calder::platform {
namespace {

TEST(PlatformText, Utf8AndUtf16RoundTripWithSurrogatesAndRepairs) {
  const std::u16string text = u"Grand \u00e9\u20ac \U0001F3B9 end";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  EXPECT_EQ(WideToUtf8(u"\u00e9"), "\xC3\xA9");
  // Built by hand because a string literal cannot contain an unpaired surrogate.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  // EF BF BD is U+FFFD, the replacement character. The literal is split because "b" would
  // otherwise be read as another hex digit.
  EXPECT_EQ(WideToUtf8(lone), "a\xEF\xBF\xBD" "b");
  // The stray FF and the C3 that lacks its second byte each become one replacement character.
  EXPECT_EQ(Utf8ToWide("x\xFF" "y\xC3"), u"x\uFFFDy\uFFFD");
}

// File names in any encoding survive the trip through UTF-16 byte for byte; well-formed UTF-8
// reads as its characters.
TEST(PlatformText, PathsRoundTripByteExactly) {
  // ED B2 80 is the case to watch: decoded plainly it would be U+DC80, the same form an escaped
  // byte 80 takes, and would come back as one byte instead of three.
  const std::string names[] = {
      "Grand \xC3\xA9 \xF0\x9F\x8E\xB9.kvb",  // well-formed
      "Caf\xE9 Latin-1.kvb",                   // a lone high byte
      "\xC0\x80 overlong \xED\xB2\x80 surrogate \xF4\x90\x80\x80 too high",
      "cut short \xE2\x82",
      "\xFF\xFE\x80",
  };
  for (const std::string& name : names) EXPECT_EQ(PathFromWide(PathToWide(name)), name) << name;
  EXPECT_EQ(PathToWide("Grand \xC3\xA9"), u"Grand \u00e9");
  // A byte that is not valid UTF-8 is kept as a lone low surrogate, 0xDC00 plus the byte: E9 gives
  // DCE9.
  EXPECT_EQ(PathToWide("Caf\xE9"), (std::u16string{u'C', u'a', u'f', 0xDCE9}));
  EXPECT_EQ(PathFromWide(u"\U0001F3B9"), "\xF0\x9F\x8E\xB9");
}

TEST(PlatformText, CaseFoldingOrdersNamesAsTheUserReadsThem) {
  struct Case {
    std::u16string a, b;
    int sign;
  };
  // The two signs differ by 0x20, just as upper and lower case do in that range, so folding by a
  // plain offset would wrongly make them equal.
  const Case cases[] = {
      {u"bass", u"BASS", 0},          {u"\u00c4rger", u"\u00e4RGER", 0},  // A with diaeresis
      {u"\u0141\u00f3d\u017a", u"\u0142\u00d3D\u0179", 0},            // Polish capitals both ranges
      {u"\u0391\u03a9", u"\u03b1\u03c9", 0},                            // Greek
      {u"\u0416\u0401", u"\u0436\u0451", 0},                            // Cyrillic
      {u"a", u"B", -1},               {u"Pad", u"pad 2", -1},
      {u"\u00d7", u"\u00f7", -1},                                        // signs are not letters
      {u"\u0178", u"\u00ff", 0},                                         // Y with diaeresis
  };
  for (const Case& c : cases) {
    const int r = CompareWideNoCase(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only its sign matters.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << WideToUtf8(c.a) << " / " << WideToUtf8(c.b);
    // With the operands swapped the result must not be negative in any of these cases, as their
    // signs are 0 or -1.
    EXPECT_EQ(-CompareWideNoCase(c.b, c.a) > 0, c.sign > 0);
  }
  EXPECT_EQ(FoldWide(u"Warm PAD"), u"warm pad");
}

TEST(PlatformText, Cp1252TableCoversTheHighRangeBothWays) {
  // Takes in the bytes that the code page leaves unassigned, such as 0x81; they have to survive
  // the round trip too.
  for (int b = 0; b < 256; ++b) {
    unsigned char back = 0;
    ASSERT_TRUE(WideToCp1252(Cp1252ToWide(static_cast<unsigned char>(b)), back)) << b;
    EXPECT_EQ(back, b);
  }
  EXPECT_EQ(Cp1252ToWide(0x80), 0x20AC);
  EXPECT_EQ(Cp1252ToWide(0x9F), 0x0178);
  unsigned char byte = 0;
  // A character with no byte in the code page is reported, not replaced.
  EXPECT_FALSE(WideToCp1252(0x4E00, byte));
}

TEST(PlatformText, CopyWideNPadsWithZerosLikeWcsncpy) {
  char16_t field[6];
  // The filler shows which elements the copy wrote: n is 5, so the last one must keep its mark.
  for (char16_t& c : field) c = u'#';
  CopyWideN(field, u"ab", 5);
  EXPECT_EQ(field[0], u'a');
  for (int i = 2; i < 5; ++i) EXPECT_EQ(field[i], 0);
  EXPECT_EQ(field[5], u'#');
  // The source is longer than n, so three characters are written and no terminator.
  CopyWideN(field, u"abcdefgh", 3);
  EXPECT_EQ(field[3], 0);  // from the first copy: nothing written past n
}

TEST(PlatformMemory, MeminfoIsCappedByTheCgroupLimit) {
  // The figures are in kB, hence the factor 1024 in the first two cases. With a limit, what is
  // available is limit minus usage: 1073741824 - 73741824 = 1000000000. Usage above the limit must
  // give 0, not wrap around.
  const char* meminfo = "MemTotal:       16000000 kB\nMemFree: 100 kB\nMemAvailable:    8000000 kB\n";
  struct Case {
    const char* max;
    const char* current;
    uint64_t total, available;
  } cases[] = {
      {nullptr, nullptr, 16000000ull * 1024, 8000000ull * 1024},
      {"max\n", "5\n", 16000000ull * 1024, 8000000ull * 1024},
      {"1073741824\n", "73741824\n", 1073741824ull, 1000000000ull},
      {"1073741824\n", "2000000000\n", 1073741824ull, 0},
  };
  for (const Case& c : cases) {
    const MemoryFigures f = ParseMemoryFigures(meminfo, c.max, c.current);
    EXPECT_EQ(f.total, c.total) << (c.max ? c.max : "none");
    EXPECT_EQ(f.available, c.available) << (c.max ? c.max : "none");
  }
  EXPECT_EQ(ParseMemoryFigures(nullptr, nullptr, nullptr).total, 0u);
}

TEST(PlatformMemory, PageBlocksRememberTheirSize) {
  void* block = AllocatePages(12345);
  ASSERT_NE(block, nullptr);
  // The size asked for is returned, not the size rounded up to whole pages.
  EXPECT_EQ(PageBlockSize(block), 12345u);
  FreePages(block);
  EXPECT_EQ(AllocatePages(SIZE_MAX), nullptr);
}

TEST(PlatformMemory, BlocksReservedTogetherAreFreedOneByOne) {
  // Mixes large blocks with one of a single byte, so neighbours of very different sizes share one
  // reservation.
  const std::size_t sizes[] = {3u << 20, 1, 70000, 5u << 20};
  void* blocks[4] = {};
  ASSERT_TRUE(ReservePageBlocks(sizes, blocks, 4));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[0]) % (2u << 20), 0u);  // huge pages can back it
  for (int i = 0; i < 4; ++i) {
    // Each block is taken with its own size before it is filled or freed.
    TakePageBlock(blocks[i], sizes[i]);
    PopulatePages(blocks[i], sizes[i]);
    EXPECT_EQ(PageBlockSize(blocks[i]), sizes[i]);
    // Each block gets its own value, so a write or an unmapping that spills over shows at the
    // neighbours' first and last bytes.
    std::memset(blocks[i], 0x40 + i, sizes[i]);
  }
  // Freeing a block leaves its neighbours whole.
  FreePages(blocks[1]);
  FreePages(blocks[3]);
  const auto* first = static_cast<const unsigned char*>(blocks[0]);
  const auto* third = static_cast<const unsigned char*>(blocks[2]);
  EXPECT_EQ(first[0], 0x40);
  EXPECT_EQ(first[sizes[0] - 1], 0x40);
  EXPECT_EQ(third[0], 0x42);
  EXPECT_EQ(third[sizes[2] - 1], 0x42);
  FreePages(blocks[0]);
  FreePages(blocks[2]);
  // The sum is SIZE_MAX - 1: it does not overflow by itself, but rounding it up to pages would.
  const std::size_t tooMuch[] = {SIZE_MAX / 2, SIZE_MAX / 2};
  EXPECT_FALSE(ReservePageBlocks(tooMuch, blocks, 2));
}

TEST(PlatformMemory, HugeBlocksMadeTogetherAreAlignedAndFreedOneByOne) {
  void* blocks[3] = {};
  ASSERT_TRUE(AllocateHugeBlocks(3, blocks));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % kHugeBlockBytes, 0u) << i;
    PopulatePages(blocks[i], kHugeBlockBytes);
    std::memset(blocks[i], 0x50 + i, kHugeBlockBytes);
  }
  // Freeing the middle block unmaps it and leaves the others whole.
  FreeHugeBlock(blocks[1]);
  unsigned char resident[kHugeBlockBytes / 4096];
  // mincore fails for a range that is not mapped, so the freed address can be tested without
  // reading it.
  EXPECT_NE(mincore(blocks[1], kHugeBlockBytes, resident), 0);
  for (const int i : {0, 2}) {
    const auto* bytes = static_cast<const unsigned char*>(blocks[i]);
    EXPECT_EQ(bytes[0], 0x50 + i);
    EXPECT_EQ(bytes[kHugeBlockBytes - 1], 0x50 + i);
  }
  FreeHugeBlock(blocks[0]);
  FreeHugeBlock(blocks[2]);
  EXPECT_FALSE(AllocateHugeBlocks(0, blocks));
  // The product of count and block size still fits in size_t, so a check for overflow in the
  // multiplication alone would not catch this.
  EXPECT_FALSE(AllocateHugeBlocks(SIZE_MAX / kHugeBlockBytes, blocks));
}

TEST(PlatformCpu, TheEnvironmentForcesThePlainClasses) {
  const char* saved = std::getenv("CALDER_FORCE_PLAIN");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string keep = saved ? saved : "";
  setenv("CALDER_FORCE_PLAIN", "1", 1);
  EXPECT_FALSE(HasSSE());
  setenv("CALDER_FORCE_PLAIN", "0", 1);
  // The value "0" does not force anything, so the processor's own answer comes through.
  EXPECT_EQ(HasSSE(), ProcessorHasSSE());
  // The pointer is only compared with null here, which tells a variable that was unset from one
  // that was empty.
  if (saved)
    setenv("CALDER_FORCE_PLAIN", keep.c_str(), 1);
  else
    unsetenv("CALDER_FORCE_PLAIN");
#if defined(__x86_64__)
  // SSE belongs to the x86-64 baseline.
  EXPECT_TRUE(ProcessorHasSSE());
#endif
}

TEST(PlatformLibrary, MissingLibrariesAndEntriesReportAnError) {
  EXPECT_EQ(LoadLibrary("/nonexistent/libnothing.so"), nullptr);
  // The message must name the library that failed.
  EXPECT_NE(LibraryError().find("libnothing"), std::string::npos);
  void* libm = LoadLibrary("libm.so.6");
  ASSERT_NE(libm, nullptr);
  EXPECT_NE(LibraryEntry(libm, "cos"), nullptr);
  EXPECT_EQ(LibraryEntry(libm, "no_such_entry_point"), nullptr);
  FreeLibrary(libm);
}

TEST(PlatformMath, RoundingGoesHalfAwayFromZeroAndSaturates) {
  // Halves tell this rule from rounding to even, which would turn 2.5 into 2 and -0.5 into 0.
  // Values out of range stop at the int32 limits, and NaN gives 0.
  struct Case {
    double in;
    int32_t out;
  } cases[] = {{2.5, 3},   {-2.5, -3}, {2.49, 2},         {-0.5, -1},
               {0.49, 0},  {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {NAN, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(RoundDoubleToInt(c.in), c.out) << c.in;
    // The halves are exact in float and 2.49 stays below 2.5, so the same results hold after the
    // conversion.
    EXPECT_EQ(RoundFloatToInt(static_cast<float>(c.in)), c.out) << c.in;
  }
}

}  // namespace
}  // namespace calder::platform
