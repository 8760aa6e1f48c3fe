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

#include <chrono>
#include <thread>

#include "hub/K8Command.h"
#include "hub/TesselLibIndex.h"
#include "hub/TesselNode.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "model/TesselPreset.h"
#include "model/TesselProgressClient.h"
#include "platform/PlatformText.h"
#include "tools/calder-bank/DemoBank.h"

namespace calder::testing {

// The data folder of the whole test program ($XDG_DATA_HOME): the Trash lies below it.
const std::string& TestDataHome();

// A progress display that keeps what it was told and cancels at a chosen position.
struct RecordingProgress : TesselProgressClient {
  void SetText(const std::u16string& text) override { texts.push_back(text); }
  void SetHold(bool hold) override { held = hold; }
  bool IsHeld() const override { return held; }
  void Begin(int32_t total, bool) override { begun = total; }
  bool SetPosition(int32_t position) override { return cancelAt > 0 && position >= cancelAt; }
  bool Step() override { return false; }
  void End() override { ++ended; }
  std::vector<std::u16string> texts;
  bool held = false;
  int32_t begun = -1;
  int32_t cancelAt = 0;
  int ended = 0;
};

// A root without a hub: the branches under test hang below it.
class TestRoot : public TesselNode {
 public:
  TestRoot() : TesselNode(nullptr, HintTag("null")) { AttachToParent(); }
  ~TestRoot() override { UiClients().clear(); }
  int GetKind() const override { return kKindRoot; }
};

inline std::vector<std::u16string> ChildNames(const TesselNode* node) {
  std::vector<std::u16string> names;
  for (int i = 0; i < node->GetChildCount(); ++i) names.push_back(node->GetChild(i)->GetName());
  return names;
}

inline TesselNode* ChildNamed(const TesselNode* node, const std::u16string& name) {
  for (int i = 0; i < node->GetChildCount(); ++i)
    if (node->GetChild(i)->GetName() == name) return node->GetChild(i);
  return nullptr;
}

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

  // The demo bank with only the named presets (in its first slots), all of one category.
  void WriteNamedBank(const std::string& relative, const std::vector<std::u16string>& names,
                      const std::u16string& category) const {
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    std::unique_ptr<CTesselData> bank(MakeDemoBank());
    for (int i = 0; i < bank->presets->Count(); ++i) {
      if (i >= static_cast<int>(names.size())) {
        delete bank->presets->DetachAt(i);
        continue;
      }
      bank->presets->At(i)->SetName(static_cast<int>(names[i].size()), names[i].c_str());
      bank->presets->At(i)->SetCategory(static_cast<int>(category.size()), category.c_str());
    }
    ASSERT_EQ(TsSaveBankFile(*bank, Path(relative), kTesselFormatNative), 0);
  }
  // The index updated for the folder, waiting until the update is done.
  void IndexFolder(VTesselLibIndex& index, const std::string& relative) const {
    ASSERT_EQ(index.StartUpdate(Wide(Path(relative))), 0);
    for (int32_t state = kLibUpdateRunning; state == kLibUpdateRunning;) {
      ASSERT_EQ(index.GetStatus(&state, nullptr), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(index.StopUpdate(), 0);
  }

  std::string folder_;
};

}  // namespace calder::testing
