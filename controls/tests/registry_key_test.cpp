/*
 * Exercises a registry-key class against a store in a temporary folder: opening and creating keys,
 * typed reads, enumeration, and connecting to another machine. Before each test the fixture writes
 * the same small tree through the class itself, and the test then reads it through an object of
 * its own. Failures are checked twice, by the return value and by the error number that
 * GetLastError gives straight after the call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controls/RegistryKey.h"

namespace {

using Root = CRegistryKey::Root;

// Each test gets a new folder, so keys one test creates cannot show up in another. The environment
// variable is set before the first CRegistryKey is constructed.
class RegistryKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/calder-regkey-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", folder_.c_str(), 1);
    CRegistryKey writer(Root::LocalMachine, nullptr);
    ASSERT_TRUE(writer.OpenKey(u"Software\\Sets\\b", true, 0));
    ASSERT_TRUE(writer.OpenKey(u"Software\\Sets\\A", true, 0));
    ASSERT_TRUE(writer.OpenKey(u"Software\\Sets\\c", true, 0));
    // One object holds one open key, so the parent is opened again here; otherwise the values
    // below would land in the subkey c.
    ASSERT_TRUE(writer.OpenKey(u"Software\\Sets", false, 0));
    ASSERT_TRUE(writer.SetString(u"Path", u"/opt/calder/fx"));
    ASSERT_TRUE(writer.SetString(u"Empty", u""));
    ASSERT_TRUE(writer.SetDword(u"Count", 3));
    // The two bytes are in little-endian order: 0x34, 0x12 read back through GetDword as 0x1234.
    const uint8_t two[2] = {0x34, 0x12}, eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(writer.SetValue(u"Two", 3, two, 2));
    ASSERT_TRUE(writer.SetValue(u"Eight", 3, eight, 8));
    ASSERT_TRUE(writer.SetString(u"Long", std::u16string(600, u'x')));  // 1202 bytes
  }
  void TearDown() override {
    std::system(("rm -rf " + folder_).c_str());
    unsetenv("CALDER_REGISTRY_DIR");
  }
  std::string folder_;
};

TEST_F(RegistryKeyTest, OpeningAndCreatingKeys) {
  CRegistryKey key(Root::LocalMachine, nullptr);
  EXPECT_TRUE(key.IsConnected());
  EXPECT_EQ(key.GetRootName(), u"HKEY_LOCAL_MACHINE");
  EXPECT_FALSE(key.GetMachineName().empty());
  // With false as second argument a missing key is not created; the call fails with 2 and leaves
  // no key open.
  EXPECT_FALSE(key.OpenKey(u"Software\\Missing", false, 0));
  EXPECT_EQ(key.GetLastError(), 2);
  EXPECT_FALSE(key.IsKeyOpen());
  uint32_t disposition = 0;
  EXPECT_TRUE(key.CreateKey(u"Software\\New\\Deep", nullptr, 0, 0, nullptr, &disposition));
  EXPECT_EQ(disposition, CRegistryKey::kCreatedNewKey);
  EXPECT_TRUE(key.CreateKey(u"Software\\New\\Deep", nullptr, 0, 0, nullptr, &disposition));
  EXPECT_EQ(disposition, CRegistryKey::kOpenedExistingKey);
  EXPECT_FALSE(key.CreateKey(nullptr, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(key.GetLastError(), 87);
  EXPECT_TRUE(key.OpenKey(nullptr, false, 0));  // the root itself
  EXPECT_EQ(key.GetKeyPath(), u"");
  // This key was never created by name; it exists as the parent made on the way to New\Deep.
  EXPECT_TRUE(key.OpenKey(u"Software\\New", false, 0));
}

TEST_F(RegistryKeyTest, ReadingValues) {
  CRegistryKey key(Root::LocalMachine, nullptr);
  std::u16string text = u"old";
  EXPECT_FALSE(key.GetString(u"Path", text));  // no key open yet
  EXPECT_TRUE(text.empty());
  ASSERT_TRUE(key.OpenKey(u"Software\\Sets", false, 0));
  EXPECT_TRUE(key.GetString(u"Path", text));
  EXPECT_EQ(text, u"/opt/calder/fx");
  EXPECT_FALSE(key.GetString(u"Long", text));  // more than 1024 bytes
  EXPECT_EQ(key.GetLastError(), 234);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(key.GetStringOrDefault(u"Empty", u"dflt"), u"dflt");
  EXPECT_EQ(key.GetStringOrDefault(u"Missing", u"dflt"), u"dflt");

  // The 99 is the default passed to GetDword, so it comes back in each row with an error. Two
  // bytes are accepted as a number, eight are refused with 234.
  struct Case {
    const char16_t* name;
    uint32_t value;
    int32_t error;
  } dwords[] = {{u"Count", 3, 0}, {u"Missing", 99, 2}, {u"Eight", 99, 234}, {u"Two", 0x1234, 0},
                {nullptr, 99, 87}};
  for (const Case& c : dwords) {
    EXPECT_EQ(key.GetDword(c.name, 99), c.value);
    EXPECT_EQ(key.GetLastError(), c.error);
  }

  uint8_t buffer[4];
  uint32_t size = sizeof buffer;
  EXPECT_FALSE(key.GetBinary(u"Eight", buffer, &size));
  EXPECT_EQ(size, 8u);
  // The size is both input and output: the failed call left the needed 8 in it, more than the 4
  // bytes the buffer has, so it must be set again.
  size = sizeof buffer;
  EXPECT_TRUE(key.GetBinary(u"Two", buffer, &size));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(buffer[1], 0x12);
  EXPECT_FALSE(key.GetBinary(u"Two", nullptr, &size));
  EXPECT_EQ(key.GetLastError(), 87);
}

TEST_F(RegistryKeyTest, EnumerationIsSortedAndEndsWithFalse) {
  CRegistryKey key(Root::LocalMachine, nullptr);
  ASSERT_TRUE(key.OpenKey(u"Software\\Sets", false, 0));
  std::vector<std::u16string> names;
  std::u16string name, keyClass;
  uint32_t index = 0;
  // The index passed on the last round is 3, one past the three subkeys; that call returns false
  // and sets 259.
  while (key.EnumKey(index, name, keyClass)) {
    names.push_back(name);
    ++index;
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"b", u"c"}));
  EXPECT_EQ(key.GetLastError(), 259);

  names.clear();
  uint32_t type = 0;
  for (index = 0; key.EnumValue(index, name, nullptr, nullptr, &type); ++index)
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Count", u"Eight", u"Empty", u"Long", u"Path",
                                                u"Two"}));
  EXPECT_EQ(key.GetLastError(), 259);
}

TEST_F(RegistryKeyTest, AnotherMachineCannotBeReached) {
  CRegistryKey classes(Root::ClassesRoot, u"\\\\elsewhere");
  EXPECT_FALSE(classes.IsConnected());
  EXPECT_EQ(classes.GetLastError(), 6);
  EXPECT_FALSE(classes.OpenKey(u"Software", true, 0));
  CRegistryKey users(Root::CurrentUser, u"\\\\elsewhere");
  EXPECT_EQ(users.GetLastError(), 53);
  std::u16string name, keyClass;
  EXPECT_TRUE(users.EnumKey(0, name, keyClass));  // a failure other than the end still gives true
  EXPECT_TRUE(name.empty());
}

}  // namespace
