// What the editor pages' tests share: the kit's and the editor's resources, a top-level window to
// hold a page, a scratch folder for the registry store and the template files, and an instrument
// (document, hub, started engine, the demo bank loaded).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "CalderPaths.h"
#include "controls/DibCache.h"
#include "engine/TesselEngine.h"
#include "engine/TsPCEffectCreator.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNexus.h"
#include "hub/TesselNode.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"
#include "platform/window/Afx.h"
#include "platform/window/Resources.h"
#include "tools/calder-bank/DemoBank.h"
#include "tools/editorlive/ViewHints.h"

HINSTANCE CalderResources_kit();

namespace edtest {

inline void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// A top-level window the page lives in.
class Host : public CWnd {
 public:
  explicit Host(int width = 720, int height = 600) {
    CreateEx(0, nullptr, u"page", WS_POPUP | WS_VISIBLE, RECT{0, 0, width, height}, nullptr, 0);
  }
  ~Host() override {
    if (m_hWnd) DestroyWindow();
  }
};

// Resources, a scratch registry and data folder, the platform object.
class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDefaultResourceModule(CalderResources_kit());
    CDibCache::SetResourceModule(CalderResources_kit());
    if (!gTesselPlatform) {
      gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
      ownsPlatform_ = true;
    }
    char pattern[] = "/tmp/calder-editor-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
  }
  void TearDown() override {
    Pump();
    std::filesystem::remove_all(folder_);
    unsetenv("CALDER_REGISTRY_DIR");
    unsetenv("XDG_DATA_HOME");
    if (ownsPlatform_) {
      delete gTesselPlatform;
      gTesselPlatform = nullptr;
    }
  }
  std::string folder_;
  bool ownsPlatform_ = false;
};

// An instrument: its document (node tree and hub) with a started engine and the demo bank.
class Instrument {
 public:
  explicit Instrument(const std::string& folder) {
    hub = doc.CreateNexus();
    TesselEngineStartParams params;
    params.sampleRate = 44100;
    params.bufferSize = 441;
    started = hub->StartEngine(params) == 0;
    const std::string path = folder + "/Demo.kvb";
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    TsSaveBankFile(*demo, path, kTesselFormatNative);
    loaded = hub->LoadBank(calder::platform::Utf8ToWide(path), false, nullptr) == 0;
  }
  TesselNode* InstrumentNode() { return doc.rootNode.GetInstrumentNode(); }

  CTesselDoc doc;
  ViewHints hints{doc};
  TesselNexus* hub = nullptr;
  bool started = false;
  bool loaded = false;
};

// The build tree's effect libraries, loaded as the program loads them (before the demo bank is
// made, so that its effects exist).
class Effects {
 public:
  Effects() : manager_({std::string(CALDER_EFFECTS_BUILD_DIR) + "/"}) {}

 private:
  UTsPCEffectCreatorManager manager_;
};

// Renders the engine's blocks on a thread of its own as an audio driver would (a block, then a
// short rest), so that effect changes load and swap in.
class Renderer {
 public:
  explicit Renderer(CTesselEngine* engine) : engine_(engine) {
    running_ = engine != nullptr;
    if (engine)
      thread_ = std::thread([this] {
        while (running_.load()) {
          engine_->ProcessBlock();
          blocks_.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
  }
  ~Renderer() { Stop(); }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  void Advance(int blocks = 4) {
    const int64_t target = blocks_.load() + blocks;
    while (running_.load() && blocks_.load() < target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  CTesselEngine* engine_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<int64_t> blocks_{0};
};

}  // namespace edtest
