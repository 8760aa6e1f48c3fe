/*
 * Checks the registry store through its public calls: keys, typed values, whole-file replacement
 * and the reading of damaged text. The fixture gives each test an empty scratch folder and names
 * it to the store through CALDER_REGISTRY_DIR. The last two tests also work on the folder
 * directly, so they depend on the store's file names and line format.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/RegistryStore.h"

namespace calder::platform {
namespace {

// Points the store at a fresh temporary folder for each test.
class RegistryStoreTest : public ::testing::Test {
 protected:
  // mkdtemp writes the generated name into the pattern, which is why that is a writable array and
  // not a literal.
  void SetUp() override {
    char pattern[] = "/tmp/calder-registry-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", folder_.c_str(), 1);
  }
  // Also runs after an ASSERT has ended a test early, so the folder and the variable do not
  // outlive it.
  void TearDown() override {
    std::system(("rm -rf " + folder_).c_str());
    unsetenv("CALDER_REGISTRY_DIR");
  }
  // Names come in readdir order, which is unspecified; the one comparison made expects a single
  // entry, so nothing is sorted. Skipping a leading dot drops "." and "..".
  std::vector<std::string> FilesInFolder() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder_.c_str())) {
      while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
      closedir(dir);
    }
    return names;
  }
  std::string folder_;
  const RegistryRoot hkcu = RegistryRoot::CurrentUser;
};

TEST_F(RegistryStoreTest, KeysAreCreatedWithTheirParentsAndEnumeratedSorted) {
  EXPECT_EQ(RegistryOpenKey(hkcu, u"Software\\Calder"), kRegistryNotFound);
  bool created = false;
  ASSERT_EQ(RegistryCreateKey(hkcu, u"Software\\Calder\\zeta", &created), kRegistryOk);
  EXPECT_TRUE(created);
  ASSERT_EQ(RegistryCreateKey(hkcu, u"Software\\Calder\\Alpha"), kRegistryOk);
  ASSERT_EQ(RegistryCreateKey(hkcu, u"Software\\Calder\\beta\\deeper"), kRegistryOk);
  // created still holds true from the first call, so the check below proves that opening an
  // existing key writes false.
  ASSERT_EQ(RegistryCreateKey(hkcu, u"software\\CALDER\\ZETA", &created), kRegistryOk);
  EXPECT_FALSE(created);  // names compare without case
  EXPECT_EQ(RegistryOpenKey(hkcu, u"Software\\Calder"), kRegistryOk);
  EXPECT_EQ(RegistryOpenKey(hkcu, u""), kRegistryOk);

  std::vector<std::u16string> names;
  std::u16string name;
  for (uint32_t i = 0; RegistryEnumKey(hkcu, u"Software\\Calder", i, &name) == kRegistryOk; ++i)
    names.push_back(name);
  // Created as zeta, Alpha, beta, the keys come back sorted. Only direct children are listed, so
  // deeper is absent, and zeta keeps its first spelling despite the later ZETA.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"zeta"}));
  // An index just past the three children and a missing parent key give different codes, so a
  // caller can tell the end of a list from a wrong path.
  EXPECT_EQ(RegistryEnumKey(hkcu, u"Software\\Calder", 3, &name), kRegistryNoMoreItems);
  EXPECT_EQ(RegistryEnumKey(hkcu, u"Missing", 0, &name), kRegistryNotFound);

  // Deleting a key takes its subtree along; the child is looked up next to prove it.
  ASSERT_EQ(RegistryDeleteKey(hkcu, u"Software\\Calder\\beta"), kRegistryOk);
  EXPECT_EQ(RegistryOpenKey(hkcu, u"Software\\Calder\\beta\\deeper"), kRegistryNotFound);
  // Other roots are separate trees.
  EXPECT_EQ(RegistryOpenKey(RegistryRoot::LocalMachine, u"Software\\Calder"), kRegistryNotFound);
}

TEST_F(RegistryStoreTest, ValuesRoundTripByTypeAndMissingOnesReportNotFound) {
  const std::u16string key = u"Software\\Calder\\Settings";
  EXPECT_EQ(RegistrySetDword(hkcu, key, u"CPU Cap", 70), kRegistryNotFound);  // no key yet
  ASSERT_EQ(RegistryCreateKey(hkcu, key), kRegistryOk);
  ASSERT_EQ(RegistrySetDword(hkcu, key, u"CPU Cap", 70), kRegistryOk);
  // Holds what a quoted, line-based format has to escape (quotes, a backslash, a newline), then
  // characters beyond ASCII, the last of which needs a surrogate pair in UTF-16.
  const std::u16string tricky = u"Line \"one\"\\\n\u00e9\u20ac\U0001F3B9";
  ASSERT_EQ(RegistrySetString(hkcu, key, u"Path", tricky), kRegistryOk);
  const uint8_t blob[] = {0, 1, 0xFE, 0xFF, 0x22};
  ASSERT_EQ(RegistrySetValue(hkcu, key, u"Blob", kRegBinary, blob, sizeof blob), kRegistryOk);
  // A null pointer is accepted together with size 0 and reads back as an empty value, not as a
  // missing one.
  ASSERT_EQ(RegistrySetValue(hkcu, key, u"Empty", kRegBinary, nullptr, 0), kRegistryOk);

  EXPECT_EQ(RegistryGetDword(hkcu, key, u"cpu cap", 60), 70u);
  EXPECT_EQ(RegistryGetDword(hkcu, key, u"Missing", 60), 60u);
  EXPECT_EQ(RegistryGetDword(hkcu, key, u"Blob", 60), 60u);  // more than 4 bytes
  std::u16string text = u"old";
  EXPECT_TRUE(RegistryGetString(hkcu, key, u"Path", &text));
  EXPECT_EQ(text, tricky);
  // The string still holds the text just read, so this shows that a failed read empties it.
  EXPECT_FALSE(RegistryGetString(hkcu, key, u"Missing", &text));
  EXPECT_TRUE(text.empty());

  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(RegistryQueryValue(hkcu, key, u"Blob", &type, &data), kRegistryOk);
  EXPECT_EQ(type, kRegBinary);
  EXPECT_EQ(data, std::vector<uint8_t>(blob, blob + sizeof blob));
  ASSERT_EQ(RegistryQueryValue(hkcu, key, u"Empty", &type, &data), kRegistryOk);
  EXPECT_TRUE(data.empty());

  std::vector<std::u16string> names;
  std::u16string name;
  // Null may be passed for the type and data when only the names are wanted.
  for (uint32_t i = 0; RegistryEnumValue(hkcu, key, i, &name, nullptr, nullptr) == kRegistryOk; ++i)
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Blob", u"CPU Cap", u"Empty", u"Path"}));

  EXPECT_EQ(RegistryDeleteValue(hkcu, key, u"Blob"), kRegistryOk);
  EXPECT_EQ(RegistryDeleteValue(hkcu, key, u"Blob"), kRegistryNotFound);
}

TEST_F(RegistryStoreTest, WritesReplaceTheStoreWholeAndLeaveNoTemporaryFiles) {
  ASSERT_EQ(RegistryCreateKey(hkcu, u"A"), kRegistryOk);
  // Stores va = 0 up to vt = 19. A temporary file left by one of these writes would show up in the
  // folder listing.
  for (uint32_t i = 0; i < 20; ++i)
    ASSERT_EQ(RegistrySetDword(hkcu, u"A", u"v" + std::u16string(1, char16_t(u'a' + i)), i),
              kRegistryOk);
  EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"current-user.txt"});
  EXPECT_EQ(RegistryGetDword(hkcu, u"A", u"vt", 0), 19u);

  // A store that cannot be replaced reports the failure and keeps what it held.
  const std::string blocker = RegistryFile(hkcu) + ".tmp." + std::to_string(getpid()) + "." +
                              std::to_string(gettid());
  // The name is built from the store file, process id and thread id, so the write that should fail
  // has to come from this same thread.
  ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);  // the temporary file cannot be opened
  EXPECT_EQ(RegistrySetDword(hkcu, u"A", u"va", 99), kRegistryWriteFault);
  rmdir(blocker.c_str());
  // The first loop pass stored 0: reading 99 would mean the failed write took effect, and 7 that
  // the value was lost.
  EXPECT_EQ(RegistryGetDword(hkcu, u"A", u"va", 7), 0u);
}

TEST_F(RegistryStoreTest, DamagedLinesAreSkippedAndTheRestIsRead) {
  // Only the value named good is whole: hex 2a is 42. The others have a non-hex number, an odd
  // count of hex digits or a missing closing quote.
  const std::string text =
      "calder-registry 1\n"
      "key \"Soft\"\n"
      "  \"good\" dword 0000002a\n"
      "  \"bad\" dword zz\n"
      "  \"odd\" hex(3) 123\n"
      "  \"open quote\n"
      "key \"unterminated\n"
      "  \"orphan\" dword 00000001\n";
  FILE* f = std::fopen(RegistryFile(hkcu).c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(text.c_str(), f);
  std::fclose(f);
  EXPECT_EQ(RegistryGetDword(hkcu, u"Soft", u"good", 0), 42u);
  EXPECT_EQ(RegistryQueryValue(hkcu, u"Soft", u"bad", nullptr, nullptr), kRegistryNotFound);
  EXPECT_EQ(RegistryQueryValue(hkcu, u"Soft", u"odd", nullptr, nullptr), kRegistryNotFound);
  std::u16string name;
  // Index 0 is good, so finding nothing at index 1 shows that the orphan after the broken key line
  // was not attached to Soft.
  EXPECT_EQ(RegistryEnumValue(hkcu, u"Soft", 1, &name, nullptr, nullptr), kRegistryNoMoreItems);
}

}  // namespace
}  // namespace calder::platform
