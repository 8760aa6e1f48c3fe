#pragma once
// What the browser's tests share: a scratch folder per test, the platform object, bank files
// written from the demo bank, and the process's data folder (the Trash) in a scratch folder of its
// own, set before GLib first reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"
#include "tools/calder-bank/DemoBank.h"

namespace calder::testing {

// The data folder of the whole test program ($XDG_DATA_HOME): the Trash lies below it.
const std::string& TestDataHome();

class BrowserFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calder-browser-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Path(const std::string& relative) const { return folder_ + "/" + relative; }
  static std::u16string Wide(const std::string& text) { return platform::Utf8ToWide(text); }
  static std::string Narrow(const std::u16string& text) { return platform::WideToUtf8(text); }

  void WriteFile(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    std::ofstream(Path(relative), std::ios::binary) << bytes;
  }
  static std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The demo bank written at relative in the given format (native: with its sample pool).
  void WriteDemoBank(const std::string& relative, int format = kTesselFormatNative) const {
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    std::unique_ptr<CTesselData> bank(MakeDemoBank());
    ASSERT_EQ(TsSaveBankFile(*bank, Path(relative), format), 0) << relative;
  }

  std::string folder_;
};

}  // namespace calder::testing
