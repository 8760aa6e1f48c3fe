#pragma once
// What the tests of the plug-in library share: a scratch folder that is also the instance's
// registry store, the demo bank written there by calder-bank, and a state chunk naming a bank.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace calder::testing {

class PluginFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calder-plugin-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    unsetenv("CALDER_REGISTRY_DIR");
  }
  // The demo bank written by calder-bank.
  std::string DemoBank() {
    const std::string path = folder_ + "/Demo.kvb";
    const std::string command = std::string(CALDER_BANK_TOOL) + " demo " + path + " > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
  }
  // A state chunk holding only a bank path: its length, then the path in UTF-16 (ASCII paths).
  static std::vector<uint8_t> PathChunk(const std::string& path) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>((path.size() + 1) >> 8),
                                  static_cast<uint8_t>((path.size() + 1) & 0xFF)};
    for (char c : path) {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
  }

  std::string folder_;
};

}  // namespace calder::testing
