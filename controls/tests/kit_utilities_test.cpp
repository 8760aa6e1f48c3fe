// Rounding, byte sizes, the extension table, path helpers, item-ID lists and the binding map.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "KitTestSupport.h"
#include "controls/KitHelpers.h"
#include "controls/KitSkinIds.h"
#include "controls/UiUtilities.h"
#include "controls/ValueBindingMap.h"
#include "platform/PlatformText.h"

using namespace kittest;
using calder::platform::Utf8ToWide;

namespace {

// Checks the kit's helpers for numbers, file names, paths and item lists by their results, and
// then the map that ties controls to value keys. The helpers that touch the disk get a fresh
// temporary folder for each test. The map test is one long sequence on real child windows: every
// step relies on the entries left by the ones before it, so steps cannot be moved or dropped
// without changing the expected counts. Its control stub counts the calls it receives, which shows
// whom a change reached and whether the parent was told.
TEST(UiUtilities, RoundingHalvesAwayFromZero) {
  EXPECT_EQ(RoundFloatToInt(2.5f), 3);
  EXPECT_EQ(RoundFloatToInt(-2.5f), -3);
  EXPECT_EQ(RoundFloatToInt(-0.5f), -1);
  // Just under 0.5 plus 0.5 is just under 1, which cuts to 0. In single precision that sum would
  // round up to 1.
  EXPECT_EQ(RoundFloatToInt(std::nextafter(0.5f, 0.0f)), 0);  // the sum stays in double precision
  EXPECT_EQ(RoundDoubleToInt(1.4999), 1);
  EXPECT_EQ(RoundDoubleToInt(-7.5), -8);
}

TEST(UiUtilities, ByteSizesAndGrouping) {
  // Automatic sizes are cut, not rounded: 1048575 bytes is one short of 1 MB and shows as 1023 KB.
  // A negative size keeps its sign and stays in bytes.
  struct Case {
    int64_t bytes;
    int unit;
    const char16_t* text;
  } cases[] = {
      {1023, kByteSizeAuto, u"1023 bytes"}, {1024, kByteSizeAuto, u"1 KB"},   {1048575, kByteSizeAuto, u"1023 KB"},
      {1048576, kByteSizeAuto, u"1 MB"},    {-5, kByteSizeAuto, u"-5 bytes"}, {5, kByteSizeNone, u""},
      {3LL << 30, kByteSizeAuto, u"3 GB"},  {4096, kByteSizeBytes, u"4096 bytes"}, {5 << 20, kByteSizeKB, u"5120 KB"},
  };
  // Without a locale of the user's (the test environment's "C") numbers carry no separator.
  for (const Case& c : cases) EXPECT_EQ(FormatByteSize(c.bytes, c.unit), c.text) << c.bytes;
  EXPECT_EQ(FormatNumberGroupedWith(1023, u",", 3), u"1,023");
  EXPECT_EQ(FormatNumberGroupedWith(-1234567, u".", 3), u"-1.234.567");
  EXPECT_EQ(FormatNumberGroupedWith(999, u",", 3), u"999");
}

TEST(UiUtilities, ExtensionTableAndFileNames) {
  size_t count = 0;
  ExtensionTable(&count);
  // A row added to or removed from the table needs this number changed too.
  EXPECT_EQ(count, 17u);
  // The lookup ignores case, unlike the check in FileNameForObject below for an extension that is
  // already there.
  EXPECT_EQ(TagFromExtension(u".AIF"), MakeFileTag('A', 'I', 'F', 'F'));
  EXPECT_EQ(TagFromExtension(u".kvb"), MakeFileTag('K', '9', 'B', '0'));  // the first row wins
  EXPECT_EQ(TagFromExtension(u".txt"), kNullFileTag);
  EXPECT_EQ(TagFromExtension(u"kvb"), kNullFileTag);  // the dot is part of the extension
  EXPECT_EQ(FileNameForObject(u"Strings/Pad", MakeFileTag('K', '8', 'P', '1')), u"Strings-Pad.kvb");
  EXPECT_EQ(FileNameForObject(u"Pad.kvb", MakeFileTag('K', '9', 'P', '1')), u"Pad.kvb");
  EXPECT_EQ(FileNameForObject(u"Pad.KVB", MakeFileTag('K', '9', 'P', '1')), u"Pad.KVB.kvb");  // case-sensitive
  // A tag without a row in the table adds no extension.
  EXPECT_EQ(FileNameForObject(u"Loop", MakeFileTag('x', 'x', 'x', 'x')), u"Loop");
  EXPECT_EQ(ReplaceInvalidPathChars(u"a:b*c?d\"e<f>g|h\\i/j"), u"a-b-c-d-e-f-g-h-i-j");
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("kit-utilities-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left behind.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::u16string W(const std::filesystem::path& p) const { return Utf8ToWide(p.string()); }
  std::filesystem::path dir;
};

TEST_F(TempDir, CreateDirectoryPathMakesParentsAndStopsAtFiles) {
  EXPECT_TRUE(CreateDirectoryPath(W(dir / "a/b/c/")));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(CreateDirectoryPath(W(dir / "a/b/c")));  // exists already
  std::ofstream(dir / "file").put('x');
  // Zeroed so that the value checked below comes from this call. The parent "file" exists but is
  // no directory, which gives EEXIST.
  errno = 0;
  EXPECT_FALSE(CreateDirectoryPath(W(dir / "file/d")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(CreateDirectoryPath(W(dir / "file")));
}

TEST_F(TempDir, UniqueCopyPathsAndItemIdLists) {
  std::ofstream(dir / "a.kvb").put('x');
  // A free name comes back unchanged. The function creates no file itself, so the test makes each
  // one to force the next name.
  EXPECT_EQ(MakeUniqueCopyPath(W(dir), u"b.kvb"), W(dir / "b.kvb"));
  EXPECT_EQ(MakeUniqueCopyPath(W(dir), u"a.kvb"), W(dir / "Copy of a.kvb"));
  std::ofstream(dir / "Copy of a.kvb").put('x');
  EXPECT_EQ(MakeUniqueCopyPath(W(dir) + u"/", u"a.kvb"), W(dir / "Copy (2) of a.kvb"));

  const std::u16string items[] = {u"123456789", u"abcdefghijklmn"};  // 20 and 30 bytes
  ItemIdList list = ItemIdList::FromItems(items, 2);
  // Each item takes two bytes per character plus a two-byte length: 9 * 2 + 2 = 20 and 14 * 2 + 2
  // = 30. The two-byte end marker brings the list to 52.
  EXPECT_EQ(list.GetSize(), 52u);
  ItemIdList parent, last;
  ASSERT_TRUE(list.SplitLast(&parent, &last));
  EXPECT_EQ(parent.GetSize(), 22u);
  EXPECT_EQ(last.GetSize(), 32u);
  // Both halves carry an end marker of their own, and joining them keeps one: 22 + 32 - 2 = 52.
  EXPECT_TRUE(parent.Concat(last).IsEqual(list));
  ItemIdList empty;
  EXPECT_EQ(empty.GetSize(), 0u);
  ItemIdList combined;
  combined.Combine(empty, last);
  EXPECT_TRUE(combined.IsEqual(last));
  combined.Combine(empty, empty);
  EXPECT_EQ(combined.Get(), nullptr);

  ItemIdList file;
  ASSERT_TRUE(file.ParseDisplayName(W(dir / "a.kvb")));
  std::u16string name;
  ASSERT_TRUE(file.GetDisplayName(&name));
  // Compared with the canonical path because the temporary directory may itself be reached through
  // a symbolic link.
  EXPECT_EQ(name, W(std::filesystem::canonical(dir / "a.kvb")));
  EXPECT_FALSE(file.ParseDisplayName(W(dir / "missing")));
  // A failed parse also drops the item that the list held before.
  EXPECT_EQ(file.Get(), nullptr);
}

TEST(UiUtilities, PadAndDescendants) {
  std::u16string s = u"ab";
  PadWithSpaces(s, 4);
  EXPECT_EQ(s, u"ab  ");
  PadWithSpaces(s, 2);
  // A width below the current length leaves the text alone instead of cutting it.
  EXPECT_EQ(s, u"ab  ");
  EXPECT_FALSE(IsWindowDescendantOf(nullptr, nullptr));
}

// A single-value control over a tiny skin, recording the sets it gets.
class Bound : public CDibValuedControl {
 public:
  Bound() : CDibValuedControl(kitskin::kLed, 0, 1) {}
  // Ignores the index and stores into the one slot. Passing notify on to the parent lets the test
  // tell a silent set from a loud one.
  void SetValue(int, const TesselValue& value, bool notify, bool) override {
    current_[0] = value;
    ++sets;
    if (notify) Notify(NotifyChanged, 0);
  }
  void UpdateLinkedText() override { ++texts; }
  int sets = 0;
  int texts = 0;
};

class BindingMapTest : public KitTest {};

TEST_F(BindingMapTest, OrdersKeysBindsOncePropagatesSilentlyAndMarksDisagreement) {
  Parent parent;
  Bound a, b, c, dead;
  for (Bound* x : {&a, &b, &c, &dead}) x->Create(WS_VISIBLE, POINT{0, 0}, &parent, 1);
  ValueBindingMap map;
  // The second field sorts first: 0, 1, 0xFFFF gives the order k1, k2, k3, although the first
  // fields run 5, 3, 7 and the binding below goes backwards.
  const ValueLinkKey k1{5, 0}, k2{3, 1}, k3{7, 0xFFFF};
  BindValuedControl(map, &c, &k3);
  BindValuedControl(map, &b, &k2);
  BindValuedControl(map, &a, &k1);
  BindValuedControl(map, &a, &k1);  // again: no second entry
  EXPECT_EQ(map.size(), 3u);
  BindValuedControl(map, &dead, &k1);
  // Destroying the window leaves its entry in the map. That entry counts towards the 6 expected
  // below: three first bindings, this one, and the two added for b and c.
  dead.DestroyWindow();
  ValueLinkKey keys[8];
  ASSERT_EQ(CollectBoundKeys(map, keys), 3u);
  EXPECT_TRUE(keys[0] == k1);
  EXPECT_TRUE(keys[1] == k2);
  EXPECT_TRUE(keys[2] == k3);

  // Three controls on one key: a change in the first reaches the other two silently.
  BindValuedControl(map, &b, &k1);
  BindValuedControl(map, &c, &k1);
  EXPECT_EQ(map.size(), 6u);  // b and c keep their old entries until unbound
  parent.notes.clear();
  const TesselValue v = TesselValue::Long(9);
  // The last argument is the control the change came from, and it is passed over, so a gets no
  // set.
  PropagateBoundValue(map, &k1, 1, &v, &a);
  EXPECT_EQ(a.sets, 0);
  EXPECT_TRUE(b.current_[0] == v);
  EXPECT_TRUE(c.current_[0] == v);
  // The stub would have notified the parent had it been asked to, so no notes means that the sets
  // were silent.
  EXPECT_TRUE(parent.notes.empty());

  // Disagreement marks the control once; agreement leaves it alone, forced or not.
  b.force_ = false;
  c.force_ = true;
  const TesselValue other = TesselValue::Long(4);
  SetBoundControlValues(map, &k1, &v, 1);
  EXPECT_FALSE(b.force_);
  EXPECT_TRUE(c.force_);
  SetBoundControlValues(map, &k1, &other, 1);
  EXPECT_TRUE(b.force_);
  EXPECT_EQ(b.texts, 1);
  EXPECT_EQ(c.texts, 0);  // already forced
  EXPECT_TRUE(b.current_[0] == v);  // no value stored

  // Takes out both entries of b, under k2 and k1, so 6 becomes 4.
  UnbindValuedControl(&b, map);
  EXPECT_FALSE(b.keys_[0].IsBound());
  EXPECT_EQ(map.size(), 4u);
}

}  // namespace
