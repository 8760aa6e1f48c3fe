// The settings table over the registry store: defaults on a fresh account, values kept as written,
// clamping and signed reads, writes of changed values only (two instances), the templates copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hub/TesselSettings.h"
#include "platform/RegistryStore.h"

namespace {

using calder::platform::RegistryRoot;
namespace reg = calder::platform;

// Gives each test an empty registry and data folder of its own by pointing two environment
// variables into a temporary directory. Tests therefore neither see each other's values nor touch
// the settings of the account that runs them. The variables must be set before the first settings
// object is built.
class SettingsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calder-settings-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable array and
    // not a literal.
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CALDER_REGISTRY_DIR");
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(folder_);
  }
  // Writes a value directly to the store, past the settings class. The key is created first, and
  // an empty subkey means the main key itself. It returns void because ASSERT macros need that.
  void Store(const std::u16string& subkey, const char16_t* name, uint32_t value) {
    const std::u16string path = subkey.empty() ? key_ : key_ + u"\\" + subkey;
    ASSERT_EQ(reg::RegistryCreateKey(RegistryRoot::CurrentUser, path), 0);
    ASSERT_EQ(reg::RegistrySetDword(RegistryRoot::CurrentUser, path, name, value), 0);
  }
  uint32_t Stored(const char16_t* name) {
    // The fallback marks a missing value, as it equals none of the numbers the tests expect.
    return reg::RegistryGetDword(RegistryRoot::CurrentUser, key_, name, 0xDEADBEEF);
  }

  std::string folder_;
  const std::u16string key_ = TesselSettingsRegistryPath(kTesselVstAppTitle);
};

TEST_F(SettingsTable, AFreshAccountReadsEveryDefault) {
  TesselSettings settings(key_);
  int rows = 0;
  // Compares each row of the table with what a fresh object returns, strings by name and numbers
  // by subkey and name. Binary rows are skipped here; one of them is checked below to read as
  // empty.
  for (const TesselSettingSpec& spec : TesselSettingsTable()) {
    ++rows;
    if (spec.type == TesselSettingType::String) {
      EXPECT_EQ(settings.GetString(spec.name), TesselSettingDefaultText(spec));
    } else if (spec.type != TesselSettingType::Binary) {
      EXPECT_EQ(settings.GetInt(spec.subkey, spec.name), spec.defaultValue);
    }
  }
  EXPECT_GT(rows, 43);
  EXPECT_EQ(settings.GetInt(u"Sample Rate"), 44100);
  EXPECT_EQ(settings.GetInt(u"Buffer Size"), 128);
  EXPECT_EQ(settings.GetInt(u"CPU Cap"), 60);
  EXPECT_EQ(settings.GetInt(u"Select Preset When Editing in Multi Mode"), 1);
  EXPECT_EQ(settings.GetString(u"Bank Directory"), TesselProgramFolder());
  EXPECT_FALSE(settings.GetString(u"Recording Directory").empty());
  int32_t controller = 0;
  // TryGetInt reports whether a value exists, which GetInt cannot show because it fills in the
  // default.
  EXPECT_FALSE(settings.TryGetInt(u"Controller A", &controller)) << "missing keeps the built-in assignment";
  EXPECT_TRUE(settings.GetBinary(u"Window Placement").empty());
  // Reading made nothing.
  EXPECT_NE(reg::RegistryOpenKey(RegistryRoot::CurrentUser, key_), 0);
}

TEST_F(SettingsTable, StoredValuesAreClampedAndSignedValuesReadSigned) {
  struct Case {
    const char16_t* subkey;
    const char16_t* name;
    uint32_t stored;
    int32_t reads;
  };
  // Numbers out of range are handled in two ways. Most go to the nearest limit, as Size 9 to 5 or
  // Limiter Release 1000 to 100. Some fall back to 0: Velocity Curve accepts 23 but turns 24 into
  // 0, not 23. The sign matters as well: Master Volume -200 reads as negative and stops at -96,
  // while 0xFFFFFFFF for CPU Cap counts as a huge number and gives 80, not the lower limit.
  const Case cases[] = {
      {u"Floating Keyboard", u"Size", 9, 5},
      {u"Floating Keyboard", u"Size", static_cast<uint32_t>(-3), 0},
      {u"Floating Keyboard", u"Octave", static_cast<uint32_t>(-2), -2},
      {u"Floating Keyboard", u"X", static_cast<uint32_t>(-40), -40},
      {u"", u"Velocity Curve", 24, 0},
      {u"", u"Velocity Curve", 23, 23},
      {u"", u"Tuning", static_cast<uint32_t>(-25), -25},
      {u"", u"Master Volume", static_cast<uint32_t>(-200), -96},
      {u"", u"Headroom", static_cast<uint32_t>(-3), -3},
      {u"", u"Limiter Release", 1000, 100},
      {u"", u"Basic Channel", 40, 15},
      {u"", u"Output Buses", 0, 1},
      {u"", u"CPU Cap", 0xFFFFFFFFu, 80},
      {u"", u"MIDI Mode", 7, 0},
      {u"", u"Knob Tracking", 3, 0},
      {u"", u"Undo Stack Size", 0, 1},
  };
  for (const Case& c : cases) {
    Store(c.subkey, c.name, c.stored);
    // Built after the value is stored and anew for each case, so nothing read in an earlier case
    // can stand in for it.
    TesselSettings settings(key_);
    EXPECT_EQ(settings.GetInt(c.subkey, c.name), c.reads) << c.stored;
  }
  // A value of the wrong type reads as missing.
  ASSERT_EQ(reg::RegistrySetString(RegistryRoot::CurrentUser, key_, u"Undo Stack Size", u"250"), 0);
  ASSERT_EQ(reg::RegistrySetDword(RegistryRoot::CurrentUser, key_, u"Bank Directory", 3), 0);
  TesselSettings settings(key_);
  // The text "250" is not converted to a number; the default of 100 applies.
  EXPECT_EQ(settings.GetInt(u"Undo Stack Size"), 100);
  EXPECT_EQ(settings.GetString(u"Bank Directory"), TesselProgramFolder());
}

TEST_F(SettingsTable, WrittenValuesComeBackUnchanged) {
  {
    TesselSettings settings(key_);
    EXPECT_TRUE(settings.SetString(u"Audio Editor", u"/opt/Åudio Ëditor/bin"));
    EXPECT_TRUE(settings.SetInt(u"Transpose", -7));
    EXPECT_TRUE(settings.SetInt(u"Floating Keyboard", u"Y", -12));
    EXPECT_TRUE(settings.SetBinary(u"Window Placement", std::vector<uint8_t>(44, 7)));
  }
  // A second object, made after the writer is gone, so the values can only come from the store.
  TesselSettings settings(key_);
  EXPECT_EQ(settings.GetString(u"Audio Editor"), u"/opt/Åudio Ëditor/bin");
  EXPECT_EQ(settings.GetInt(u"Transpose"), -7);
  EXPECT_EQ(settings.GetInt(u"Floating Keyboard", u"Y"), -12);
  EXPECT_EQ(settings.GetBinary(u"Window Placement"), std::vector<uint8_t>(44, 7));
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(reg::RegistryQueryValue(RegistryRoot::CurrentUser, key_, u"Transpose", &type, &data), 0);
  EXPECT_EQ(type, reg::kRegDword);
  // The negative number is kept as a plain four-byte DWORD, and the sign is restored on reading.
  EXPECT_EQ(data.size(), 4u);
  ASSERT_EQ(reg::RegistryQueryValue(RegistryRoot::CurrentUser, key_, u"Audio Editor", &type, &data), 0);
  EXPECT_EQ(type, reg::kRegSz);
  // Two bytes for each UTF-16 unit: 21 units and the terminator make 44 bytes.
  EXPECT_EQ(data.size(), (std::u16string(u"/opt/Åudio Ëditor/bin").size() + 1) * 2) << "terminator counted";
}

// Follows the rule that SetInt writes only if the value differs from what this instance last read
// or wrote, or if the store has no such value. Otherwise an instance that closes would overwrite
// newer settings of another with its old ones.
TEST_F(SettingsTable, AnInstanceWritesOnlyWhatItChanged) {
  Store(u"", u"Tuning", 10);
  TesselSettings first(key_);
  TesselSettings second(key_);
  const int32_t firstTuning = first.GetInt(u"Tuning");
  const int32_t firstTranspose = first.GetInt(u"Transpose");
  // Makes the second instance know the stored 10, so that setting 40 counts as its own change.
  second.GetInt(u"Tuning");
  EXPECT_TRUE(second.SetInt(u"Tuning", 40));

  // The first instance closes with what it read: the other's newer tuning stays; a value the store
  // lacks is written.
  EXPECT_TRUE(first.SetInt(u"Tuning", firstTuning));
  EXPECT_TRUE(first.SetInt(u"Transpose", firstTranspose));
  EXPECT_EQ(Stored(u"Tuning"), 40u);
  EXPECT_EQ(Stored(u"Transpose"), 0u);
  // What it changed itself is written, last change wins.
  EXPECT_TRUE(first.SetInt(u"Tuning", -5));
  EXPECT_EQ(static_cast<int32_t>(Stored(u"Tuning")), -5);
  // A value this instance never read is left alone when the store holds it already.
  TesselSettings third(key_);
  EXPECT_TRUE(third.SetInt(u"Tuning", -5));
  EXPECT_TRUE(second.SetInt(u"Tuning", 40)) << "unchanged since it wrote it: stays -5";
  EXPECT_EQ(static_cast<int32_t>(Stored(u"Tuning")), -5);
}

TEST_F(SettingsTable, TheTemplatesKeyIsCopiedToTheFamilyKey) {
  const std::u16string app = TesselAppRegistryPath(kTesselAppTitle);
  const std::u16string family = TesselFamilyRegistryPath() + u"\\Templates";
  EXPECT_FALSE(CopyTesselTemplatesKey(app));
  // Without a source the copy fails before it creates even the parent of the target key.
  EXPECT_NE(reg::RegistryOpenKey(RegistryRoot::CurrentUser, TesselFamilyRegistryPath()), 0) << "nothing made";

  const std::u16string source = app + u"\\Templates";
  // Places the values at two depths, one on the Templates key and one two levels below it, so a
  // copy that does not descend into subkeys fails the test.
  ASSERT_EQ(reg::RegistryCreateKey(RegistryRoot::CurrentUser, source + u"\\Preset\\Bright"), 0);
  ASSERT_EQ(reg::RegistrySetDword(RegistryRoot::CurrentUser, source, u"ConvertedToV2", 1), 0);
  ASSERT_EQ(reg::RegistrySetString(RegistryRoot::CurrentUser, source + u"\\Preset\\Bright", u"000", u"Lead"), 0);
  EXPECT_TRUE(CopyTesselTemplatesKey(app));
  EXPECT_EQ(reg::RegistryGetDword(RegistryRoot::CurrentUser, family, u"ConvertedToV2", 0), 1u);
  std::u16string text;
  EXPECT_TRUE(reg::RegistryGetString(RegistryRoot::CurrentUser, family + u"\\Preset\\Bright", u"000", &text));
  EXPECT_EQ(text, u"Lead");
  EXPECT_EQ(reg::RegistryOpenKey(RegistryRoot::CurrentUser, source + u"\\Preset\\Bright"), 0) << "the source stays";
  // The template store reads the same key.
  EXPECT_EQ(family + u"\\", u"Software\\Halvard Ziviridadizu\\\\Tamberline Family\\Templates\\");
}

}  // namespace
