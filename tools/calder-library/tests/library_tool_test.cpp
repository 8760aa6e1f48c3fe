// calder-library indexes a folder of demo banks and finds a preset by name.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Runs a command line; its standard output and exit code.
std::pair<std::string, int> Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {out, -1};
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(LibraryTool, IndexesAFolderOfDemoBanksAndFindsAPresetByName) {
  char pattern[] = "/tmp/calder-library-tool-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  const std::string banks = folder + "/Banks";
  std::filesystem::create_directories(banks + "/More");
  const std::string bank = CALDER_BANK_TOOL;
  ASSERT_EQ(Shell(bank + " demo " + banks + "/Demo.kvb").second, 0);
  ASSERT_EQ(Shell(bank + " demo " + banks + "/More/Second.kvb").second, 0);

  const std::string tool = CALDER_LIBRARY_TOOL;
  const auto [indexed, indexCode] = Shell(tool + " index " + banks);
  EXPECT_EQ(indexCode, 0);
  EXPECT_EQ(indexed, "indexed " + banks + "\n");

  const auto [found, queryCode] = Shell(tool + " query --type preset --name 'pluck e'");
  EXPECT_EQ(queryCode, 0);
  EXPECT_NE(found.find("preset\tPluck Echo\t"), std::string::npos) << found;
  EXPECT_NE(found.find(banks + "/Demo.kvb\t3\t0\n"), std::string::npos) << found;
  EXPECT_NE(found.find(banks + "/More/Second.kvb\t3\t0\n"), std::string::npos) << found;

  const auto [limited, limitCode] = Shell(tool + " query --limit 1");
  EXPECT_EQ(limitCode, 0);
  EXPECT_EQ(std::count(limited.begin(), limited.end(), '\n'), 1);

  EXPECT_EQ(Shell(tool + " roots").first, banks + "\n");
  EXPECT_EQ(Shell(tool + " query --type bank").first.find("bank\tSecond\t\t" + banks + "/More/Second.kvb\t0\t0\n") !=
                std::string::npos,
            true);
  EXPECT_EQ(Shell(tool + " index " + folder + "/missing 2>/dev/null").second, 1);
  EXPECT_EQ(Shell(tool + " query --type nothing 2>/dev/null").second, 2);
  EXPECT_EQ(Shell(tool + " clear").second, 0);
  EXPECT_EQ(Shell(tool + " roots").first, "");

  std::filesystem::remove_all(folder);
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
