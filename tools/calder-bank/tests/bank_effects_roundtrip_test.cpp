// Effect settings survive calder-bank roundtrip byte for byte, whether the effect libraries are
// installed or not: blocks of effects that are not installed are kept and written back unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/RegistryStore.h"

namespace {

namespace fs = std::filesystem;
using namespace calder::platform;

// A file that cannot be opened reads as empty.
std::vector<char> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the tool through the shell with stderr joined to stdout, so messages and warnings are part
// of the returned text and show up when a check fails.
std::string RunTool(const std::string& arguments) {
  std::string output;
  FILE* pipe = popen((std::string(CALDER_BANK_TOOL) + " " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
  // that returns a string.
  EXPECT_EQ(pclose(pipe), 0) << output;
  return output;
}

class BankEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders.
    dir_ = fs::temp_directory_path() / ("calder-bank-fx-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "registry");
    fs::create_directories(dir_ / "no-effects");
    // The tool inherits this variable when it is started, so it reads the registry that the test
    // writes and not the user's own.
    setenv("CALDER_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CALDER_REGISTRY_DIR");
    fs::remove_all(dir_);
  }
  // The registered effect folder: the libraries' own folder, or an empty one.
  void RegisterEffectFolder(const std::string& folder) {
    const std::u16string key = u"Software\\Halvard Ziviridadizu\\VOSSK FX";
    // The test calls this three times, so creating a key that already exists must succeed too.
    ASSERT_EQ(RegistryCreateKey(RegistryRoot::LocalMachine, key), 0);
    ASSERT_EQ(RegistrySetString(RegistryRoot::LocalMachine, key, u"Path",
                                std::u16string(folder.begin(), folder.end())),
              0);
  }
  fs::path dir_;
};

// Compares each written bank with the demo bank's bytes while the registered folder changes from
// the libraries to an empty one and back. Each tool run is a new process, so it picks up the
// folder registered just before it.
TEST_F(BankEffects, RoundTripKeepsEffectBlocksWithAndWithoutTheLibraries) {
  const std::string demo = (dir_ / "demo.kvb").string();
  const std::string same = (dir_ / "same.kvb").string();
  const std::string kept = (dir_ / "kept.kvb").string();
  const std::string back = (dir_ / "back.kvb").string();
  // Registered with a trailing slash here and without one further down, so both spellings have to
  // work.
  RegisterEffectFolder(std::string(CALDER_FX_DIR) + "/");
  RunTool("demo " + demo);
  const std::string dump = RunTool("dump " + demo);
  EXPECT_NE(dump.find("effect A \"Delay (mono)\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("master effect 0 \"Reverb\""), std::string::npos) << dump;
  RunTool("roundtrip " + demo + " " + same);
  EXPECT_EQ(ReadAll(same), ReadAll(demo));

  // Without the libraries the blocks are kept; with them again they are read as effects.
  RegisterEffectFolder((dir_ / "no-effects").string());
  // The identity is the one the demo bank uses for its delay, printed because no library can name
  // it now.
  const std::string orphaned = RunTool("dump " + demo);
  EXPECT_NE(orphaned.find("effect A {8CAE9573-F0BF-4548-AF17-4AA147532007} (not installed, kept)"),
            std::string::npos)
      << orphaned;
  RunTool("roundtrip " + demo + " " + kept);
  EXPECT_EQ(ReadAll(kept), ReadAll(demo));
  RegisterEffectFolder(CALDER_FX_DIR);
  // Starts from the bank written without the libraries, so its blocks have been through two round
  // trips when compared.
  RunTool("roundtrip " + kept + " " + back);
  EXPECT_EQ(ReadAll(back), ReadAll(demo));
  // Equal bytes alone would not show that the kept block is recognised again; its name in the dump
  // does.
  EXPECT_NE(RunTool("dump " + back).find("effect A \"Delay (mono)\""), std::string::npos);
}

}  // namespace
