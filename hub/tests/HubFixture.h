#pragma once
// A scratch folder (registry store and bank files), the platform object, the demo bank on disk,
// and a hub with a started engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "model/TesselDataManager.h"
#include "hub/TesselNexus.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"
#include "tools/calder-bank/DemoBank.h"

namespace calder::testing {

class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gTesselPlatform) {
      gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
      ownsPlatform_ = true;
    }
    char pattern[] = "/tmp/calder-hub-XXXXXX";
    folder_ = mkdtemp(pattern);
    // The test program may have pointed the store elsewhere for all its tests: that is put back.
    if (const char* old = std::getenv("CALDER_REGISTRY_DIR")) savedRegistryDir_ = old;
    setenv("CALDER_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    demoPath_ = folder_ + "/Demo.kvb";
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    demoPresets_ = demo->presets->CountUsed();
    ASSERT_EQ(TsSaveBankFile(*demo, demoPath_, kTesselFormatNative), 0);
  }
  void TearDown() override {
    hub_.reset();
    std::filesystem::remove_all(folder_);
    if (savedRegistryDir_)
      setenv("CALDER_REGISTRY_DIR", savedRegistryDir_->c_str(), 1);
    else
      unsetenv("CALDER_REGISTRY_DIR");
    if (ownsPlatform_) {
      delete gTesselPlatform;
      gTesselPlatform = nullptr;
    }
  }

  TesselNexus& StartHub(int rate = 44100, int buffer = 441) {
    hub_ = std::make_unique<TesselNexus>();
    TesselEngineStartParams params;
    params.sampleRate = rate;
    params.bufferSize = buffer;
    EXPECT_EQ(hub_->StartEngine(params), 0);
    return *hub_;
  }
  static std::u16string Wide(const std::string& text) { return platform::Utf8ToWide(text); }
  CTesselData& Bank() { return *hub_->GetBank(); }

  std::string folder_;
  std::string demoPath_;
  int demoPresets_ = 0;
  std::unique_ptr<TesselNexus> hub_;
  bool ownsPlatform_ = false;
  std::optional<std::string> savedRegistryDir_;
};

}  // namespace calder::testing
