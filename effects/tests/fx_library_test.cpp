// Every registered effect library, loaded as the host loads it: its exports, info record,
// parameter table, state chunk, and a processor's behaviour on silence, at the edges of its
// parameters and without allocating.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "effects/base/TsFxEffect.h"
#include "effects/tests/FxLibraryHarness.h"
#include "testing/CountingAllocator.h"

namespace {

// Each TEST_P body below runs once per FxCase, and the expected values come from that case. A
// failed load stops the test in SetUp, so the bodies use lib_ without checking it; the fixture
// never releases it.
class FxLibraryTest : public ::testing::TestWithParam<FxCase> {
 protected:
  void SetUp() override {
    lib_ = FxLoad(GetParam().library);
    ASSERT_NE(lib_, nullptr);
  }
  const FxLibrary* lib_ = nullptr;
};

// Stops at the capacity as well as at the terminator, so a field that was never terminated gives a
// long wrong string instead of a read past its end.
std::u16string Text(const char16_t* text, int capacity) {
  std::u16string s;
  for (int i = 0; i < capacity && text[i] != u'\0'; ++i) s += text[i];
  return s;
}

// Cuts each UTF-16 unit to one char, so only ASCII survives; use it for failure messages, not for
// comparisons.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The display kind chooses the representation: a float slider keeps the float, everything else is
// cut toward zero to an integer, so 2.9 becomes 2. Callers compare bits, which also tells 0.0 from
// -0.0.
TsFxWord Expected(float v, int32_t display) {
  return display == kTsFxDisplayFloatSlider ? TsFxWord::Float(v)
                                            : TsFxWord::Int(static_cast<int32_t>(v));
}

TEST_P(FxLibraryTest, ExportsExactlyTheTwoFactories) {
  const std::string command = std::string(CALDER_NM) + " -D --defined-only " + lib_->path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], type[8], name[400];
    // The widths are one below the buffer sizes to leave room for the terminator. Lines without
    // all three fields are skipped.
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
  }
  // A failed command would leave the set empty and look like missing exports, so its exit status
  // is checked first.
  ASSERT_EQ(pclose(pipe), 0) << command;
  // Set equality also fails on an additional export, not just on a missing factory.
  EXPECT_EQ(names, (std::set<std::string>{"DataFactory", "RTFactory"}));
}

TEST_P(FxLibraryTest, InfoRecordAndParameterTableAreTheEffects) {
  const FxCase& c = GetParam();
  FxDataPtr data(lib_->dataFactory());
  ASSERT_TRUE(data);

  TsFxInfo info;
  // The fill makes a member that GetInfo leaves unwritten show up as a mismatch instead of passing
  // as a lucky zero.
  std::memset(&info, 0xAB, sizeof info);
  data->GetInfo(&info);
  EXPECT_EQ(Text(info.name, kTsFxNameChars), c.name);
  // The parameter is a reference to 39 chars, so the case's text must be exactly 38 characters
  // plus the terminator that c_str() supplies.
  EXPECT_EQ(info.guid, TsFxGuidFromText(*reinterpret_cast<const char(*)[39]>(c.guid.c_str())));
  EXPECT_EQ(info.hasKnobParam, c.hasKnobParam);
  EXPECT_EQ(info.knobParamIndex, c.knobParamIndex);

  int32_t count = -1;
  data->GetParamCount(&count);
  // Fatal because the loop indexes c.params up to the library's count.
  ASSERT_EQ(count, static_cast<int32_t>(c.params.size()));
  for (int32_t i = 0; i < count; ++i) {
    const FxParamRow& want = c.params[i];
    SCOPED_TRACE(Narrow(want.name));
    TsFxParamInfo p;
    std::memset(&p, 0xAB, sizeof p);
    data->GetParamInfo(i, &p);
    EXPECT_EQ(p.index, i);
    EXPECT_EQ(Text(p.name, kTsFxNameChars), want.name);
    EXPECT_EQ(Text(p.units, kTsFxNameChars), want.units);
    EXPECT_EQ(Text(p.description, kTsFxDescriptionChars), want.description);
    EXPECT_EQ(p.kind, want.kind);
    EXPECT_EQ(p.display, want.display);
    EXPECT_EQ(p.minimum.bits, Expected(want.minimum, want.display).bits);
    EXPECT_EQ(p.maximum.bits, Expected(want.maximum, want.display).bits);
    EXPECT_EQ(p.step.bits, Expected(want.step, want.display).bits);
    EXPECT_EQ(p.defaultValue.bits, Expected(want.defaultValue, want.display).bits);

    // The data object is fresh, so the value read here must be the default held in the case's
    // block. The odd starting type shows whether the call wrote one.
    TsFxValue v{-7, TsFxWord{0}};
    data->GetParamValue(i, &v);
    EXPECT_EQ(v.type, want.valueType);
    // A trigger has no field (-1) and reports 0.
    EXPECT_EQ(v.value.bits, want.field < 0 ? 0u : c.block.at(want.field).bits);

    int32_t items = -1;
    data->GetListCount(i, &items);
    ASSERT_EQ(items, static_cast<int32_t>(want.items.size()));
    for (int32_t k = 0; k < items; ++k) {
      char16_t name[kTsFxNameChars];
      data->GetListItemName(i, k, name);
      EXPECT_EQ(Text(name, kTsFxNameChars), want.items[k]);
    }
  }

  // An index outside the parameters writes only the index and leaves a value record alone.
  for (int32_t bad : {-1, count}) {
    TsFxParamInfo p;
    std::memset(&p, 0xAB, sizeof p);
    data->GetParamInfo(bad, &p);
    EXPECT_EQ(p.index, bad);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&p);
    // Starts after the index, which must therefore stay the record's first member; padding bytes
    // are compared too.
    for (std::size_t b = sizeof(int32_t); b < sizeof p; ++b) ASSERT_EQ(bytes[b], 0xAB) << b;
    TsFxValue v{-7, TsFxWord{99}};
    data->GetParamValue(bad, &v);
    EXPECT_EQ(v.type, -7);
    EXPECT_EQ(v.value.bits, 99u);
  }

  int32_t dests = -1;
  data->GetModDestCount(&dests);
  ASSERT_EQ(dests, static_cast<int32_t>(c.modDests.size()));
  // Runs one step past the last destination, where an empty name is expected. The non-zero fill
  // means the call itself must write that terminator.
  for (int32_t i = 0; i <= dests; ++i) {
    char16_t name[kTsFxNameChars];
    std::memset(name, 0xAB, sizeof name);
    data->GetModDestName(i, name);
    EXPECT_EQ(Text(name, kTsFxNameChars), i < dests ? c.modDests[i] : u"");
  }
}

TEST_P(FxLibraryTest, ChunkIsTheBlockAndAForeignSizeIsIgnored) {
  const FxCase& c = GetParam();
  FxDataPtr data(lib_->dataFactory());
  ASSERT_TRUE(data);
  const int32_t bytes = static_cast<int32_t>(c.block.size() * 4);

  void* chunk = nullptr;
  ASSERT_EQ(data->GetChunk(&chunk), bytes);
  ASSERT_NE(chunk, nullptr);
  std::vector<TsFxWord> words(c.block.size());
  // The words are copied out first because the chunk goes back to the library through FreeChunk
  // and can't be read afterwards.
  std::memcpy(words.data(), chunk, static_cast<std::size_t>(bytes));
  data->FreeChunk(chunk);
  for (std::size_t f = 0; f < words.size(); ++f) EXPECT_EQ(words[f].bits, c.block[f].bits) << f;

  // Each parameter lands in its own field.
  for (std::size_t i = 0; i < c.params.size(); ++i) {
    // A new object per parameter keeps earlier writes out of the comparison, so a write to a wrong
    // field can't hide.
    FxDataPtr probe(lib_->dataFactory());
    probe->SetParamValue(static_cast<int32_t>(i), TsFxValue{2, TsFxWord{0x12345678u}});
    void* changed = nullptr;
    ASSERT_EQ(probe->GetChunk(&changed), bytes);
    std::vector<TsFxWord> after(c.block.size());
    std::memcpy(after.data(), changed, static_cast<std::size_t>(bytes));
    probe->FreeChunk(changed);
    for (std::size_t f = 0; f < after.size(); ++f) {
      // A trigger's field is -1 and matches no f, so setting it must leave the whole block at its
      // defaults. The pattern is expected back unchanged, so setting a value must not clamp it.
      const bool mine = static_cast<int32_t>(f) == c.params[i].field;
      EXPECT_EQ(after[f].bits, mine ? 0x12345678u : c.block[f].bits)
          << Narrow(c.params[i].name) << " field " << f;
    }
  }

  // A block of another size changes nothing; the right size replaces every field.
  std::vector<unsigned char> other(static_cast<std::size_t>(bytes) + 1, 0x5A);
  data->SetChunk(other.data(), bytes + 1);
  data->SetChunk(other.data(), bytes - 1);
  data->SetChunk(other.data(), 0);
  void* same = nullptr;
  ASSERT_EQ(data->GetChunk(&same), bytes);
  EXPECT_EQ(std::memcmp(same, c.block.data(), static_cast<std::size_t>(bytes)), 0);
  data->FreeChunk(same);
  data->SetChunk(other.data(), bytes);
  void* replaced = nullptr;
  ASSERT_EQ(data->GetChunk(&replaced), bytes);
  EXPECT_EQ(std::memcmp(replaced, other.data(), static_cast<std::size_t>(bytes)), 0);
  data->FreeChunk(replaced);
}

TEST_P(FxLibraryTest, ProcessorWithoutFramesLeavesTheBufferAndAnswersTheReservedSlots) {
  FxDataPtr data(lib_->dataFactory());
  FxTestMaster master;
  int status = -1;
  FxRTPtr rt = FxMakeRT(*lib_, data.get(), &master, 44100, 0, &status);
  ASSERT_TRUE(rt);
  EXPECT_EQ(status, 1);
  // With a block length of 0, Process must not touch even the first frame.
  float guard[4] = {0.5f, -0.5f, 0.25f, 1.0f};
  rt->Process(guard);
  EXPECT_EQ(guard[0], 0.5f);
  EXPECT_EQ(guard[3], 1.0f);
  EXPECT_EQ(rt->ReservedConstant(), 2000);
  EXPECT_EQ(rt->ReservedQuery(1, 2, 3), 0);
}

// The extremes of every parameter: all at their minimum with every modulation input at -1, all at
// their maximum with the inputs at +1, and alternating with inputs that change every block.
struct Extreme {
  const char* label;
  int pattern;  // 0 minimum, 1 maximum, 2 alternating
  float modulation;
};

TEST_P(FxLibraryTest, SilenceStaysBoundedAtTheExtremesWithoutAllocating) {
  const FxCase& c = GetParam();
  for (int32_t rate : {44100, 48000, 96000}) {
    for (const Extreme& e : {Extreme{"minimum", 0, -1.0f}, Extreme{"maximum", 1, 1.0f},
                             Extreme{"alternating", 2, 0.5f}}) {
      SCOPED_TRACE(std::string(e.label) + " at " + std::to_string(rate));
      std::vector<std::pair<int32_t, float>> settings;
      for (std::size_t i = 0; i < c.params.size(); ++i) {
        const FxParamRow& p = c.params[i];
        // In the alternating pattern even indices take the minimum and odd ones the maximum.
        const bool high = e.pattern == 1 || (e.pattern == 2 && i % 2 == 1);
        settings.emplace_back(static_cast<int32_t>(i), high ? p.maximum : p.minimum);
      }
      FxDataPtr data = FxMakeData(*lib_, settings);
      FxTestMaster master;
      for (float& in : master.inputs) in = e.modulation;
      // Blocks last 10 ms: 441, 480 or 960 frames at the three rates.
      const int32_t block = rate / 100;
      int status = -1;
      FxRTPtr rt = FxMakeRT(*lib_, data.get(), &master, rate, block, &status);
      ASSERT_TRUE(rt);
      ASSERT_EQ(status, 1);
      std::vector<float> frames(static_cast<std::size_t>(block) * 2);
      float peak = 0.0f;
      bool finite = true;
      std::size_t allocations = 0;
      for (int n = 0; n < 1000; ++n) {  // 10 s
        if (e.pattern == 2) {
          // Overwrites the initial 0.5 before the first Process. The four inputs are one step
          // apart in phase, and a full swing takes about 126 blocks, or 1.26 s.
          for (int k = 0; k < 4; ++k) master.inputs[k] = std::sin(0.05f * static_cast<float>(n + k));
          if (n % 50 == 0) {
            // Every half second each parameter is announced again with its value unchanged, so the
            // processor's update path also runs under the allocation count.
            for (std::size_t i = 0; i < c.params.size(); ++i) rt->ParameterChanged(static_cast<int32_t>(i));
          }
        }
        // Process works in place, so without this each block's output would become the next
        // block's input.
        std::fill(frames.begin(), frames.end(), 0.0f);
        // Opened after the setup and read straight after Process, so the test's own allocations
        // stay out of the sum.
        calder::testing::AllocationScope scope;
        rt->Process(frames.data());
        allocations += scope.Count();
        for (float v : frames) {
          // Tracked separately because std::max(peak, NaN) returns peak, so a NaN would never show
          // in the peak.
          finite = finite && std::isfinite(v);
          peak = std::max(peak, std::fabs(v));
        }
      }
      EXPECT_TRUE(finite);
      // Silent input need not give silent output; each case sets its own limit.
      EXPECT_LE(peak, c.silenceBound);
      EXPECT_EQ(allocations, 0u);
    }
  }
}

TEST_P(FxLibraryTest, ResetClearsTheSignalState) {
  const FxCase& c = GetParam();
  if (!c.resetSilences) GTEST_SKIP() << "keeps state across Reset";
  FxDataPtr data(lib_->dataFactory());
  FxTestMaster master;
  FxRTPtr rt = FxMakeRT(*lib_, data.get(), &master, 48000, 480);
  ASSERT_TRUE(rt);
  std::vector<float> noise(48000 * 2);
  uint32_t seed = 1;
  for (float& v : noise) {
    // Unsigned arithmetic wraps modulo 2^32, so the noise is the same on every run.
    seed = seed * 1664525u + 1013904223u;
    // Scales the signed 32-bit range to about +-0.5.
    v = static_cast<float>(static_cast<int32_t>(seed)) * 2.3283064e-10f;
  }
  FxRun(*rt, 480, noise);
  rt->Reset();
  // Half a second of stereo silence through the same processor, long enough for signal left in
  // delay lines to come out.
  const std::vector<float> after = FxRun(*rt, 480, std::vector<float>(48000, 0.0f));
  float peak = 0.0f;
  for (float v : after) peak = std::max(peak, std::fabs(v));
  EXPECT_LE(peak, 1e-5f);
}

// A stored block comes from a bank file and may hold anything: every processor clamps what it
// applies, so no field value can drive it to a non-finite output or outside its memory.
TEST_P(FxLibraryTest, GarbageInAStoredBlockIsClampedWhenApplied) {
  const FxCase& c = GetParam();
  // Read as floats, these are a quiet NaN, both infinities, both largest finite values, -0,
  // another NaN and the smallest denormal. As integers they include the int32 extremes, 0x80000000
  // and 0x7FFFFFFF.
  const uint32_t patterns[] = {0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x7F7FFFFFu,
                               0xFF7FFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x00000001u};
  std::vector<float> noise(2 * 4800);
  uint32_t seed = 3;
  for (float& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(seed)) * 1.1641532e-10f;  // +-0.5
  }
  for (uint32_t pattern : patterns) {
    SCOPED_TRACE(::testing::Message() << std::hex << pattern);
    FxDataPtr data(lib_->dataFactory());
    std::vector<uint32_t> block(c.block.size(), pattern);
    // Word 0 keeps its default, so the pattern covers only the fields after it; the block must
    // hold at least one word.
    block[0] = c.block[0].bits;
    // The size has to match exactly, since a block of another size is ignored and the run would
    // only test the defaults.
    data->SetChunk(block.data(), static_cast<int32_t>(block.size() * 4));
    FxTestMaster master;
    int status = -1;
    FxRTPtr rt = FxMakeRT(*lib_, data.get(), &master, 48000, 480, &status);
    ASSERT_TRUE(rt);
    ASSERT_EQ(status, 1);
    for (float v : FxRun(*rt, 480, noise)) ASSERT_TRUE(std::isfinite(v));
  }
}

// The result becomes part of the test name, so library names must be unique and use only letters,
// digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<FxCase>& info) { return info.param.library; }

INSTANTIATE_TEST_SUITE_P(Libraries, FxLibraryTest, ::testing::ValuesIn(FxCases()), CaseName);

TEST(FxLibraries, LoadedLibrariesAllocateThroughTheCountingAllocator) {
  // The allocation checks above rely on the test program's operator new serving the libraries.
  const FxLibrary* lib = FxLoad("quadtone");
  ASSERT_NE(lib, nullptr);
  // Opened after the load, so only the factory call can supply the count. If the library used its
  // own operator new, this would be 0 and the allocation checks would pass without measuring
  // anything.
  calder::testing::AllocationScope scope;
  FxDataPtr data(lib->dataFactory());
  EXPECT_GE(scope.Count(), 1u);
}

}  // namespace
