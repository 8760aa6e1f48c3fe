#pragma once
// Shared pieces of the driver host tests: a scratch registry store, a null driver class the
// tests configure, and an execution core whose buses carry a known ramp.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/TesselExecution.h"
#include "platform/RegistryStore.h"
#include "platform/audio/AudioBackends.h"
#include "vst/TesselASIO.h"
#include "vst/TesselMatrixEngine.h"

namespace calder::testing {

// Points the registry store at a fresh folder for the life of the object.
class ScratchRegistry {
 public:
  ScratchRegistry() {
    char pattern[] = "/tmp/calder-asio-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", folder_.c_str(), 1);
  }
  ~ScratchRegistry() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    unsetenv("CALDER_REGISTRY_DIR");
  }
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
};

inline constexpr char16_t kTestDriverClass[] = u"{00000000-0000-0000-0000-0000000000F1}";

// The configuration the next test driver is made with, and the driver made last.
inline platform::CNullAudioDriver::Config gNextDriverConfig;
inline platform::CNullAudioDriver* gLastDriver = nullptr;
inline int gDriversMade = 0;

// A null driver whose device keeps the rate it was set to: the next driver object made for it
// starts at that rate.
class TestDriver : public platform::CNullAudioDriver {
 public:
  using CNullAudioDriver::CNullAudioDriver;
  int32_t SetSampleRate(double rate) override {
    const int32_t result = CNullAudioDriver::SetSampleRate(rate);
    if (result == platform::kAudioOk) gNextDriverConfig.rate = rate;
    return result;
  }
};

inline void RegisterTestDriverClass() {
  platform::AudioClassId id;
  platform::AudioClassIdFromString(kTestDriverClass, &id);
  platform::RegisterAudioDriverClass(id, [](const std::u16string&) {
    auto driver = std::make_unique<TestDriver>(gNextDriverConfig);
    gLastDriver = driver.get();
    ++gDriversMade;
    return std::unique_ptr<platform::VAudioDriver>(std::move(driver));
  });
}

// Adds a driver subkey to the list with the given class.
inline void AddDriverKey(const std::u16string& name, const std::u16string& classId) {
  const std::u16string key = std::u16string(platform::kAudioDriverListKey) + u"\\" + name;
  ASSERT_EQ(platform::RegistryCreateKey(platform::RegistryRoot::LocalMachine, key), 0);
  ASSERT_EQ(platform::RegistrySetString(platform::RegistryRoot::LocalMachine, key, u"CLSID", classId), 0);
}

// An execution core whose used buses carry a ramp: frame n of the run has left (n % 4096) / 8192
// and right -left. The used buses are set by the test; RenderBlock can be made to sleep.
class RampExecution : public CTesselExecution {
 public:
  RampExecution(int rate, int block, int parts, CTesselMidi* midi)
      : CTesselExecution(rate, block, parts, midi), buffers_(static_cast<size_t>(GetBusCount())) {
    for (auto& b : buffers_) b.assign(static_cast<size_t>(2 * block), 0.0f);
  }
  void RenderBlock() override {
    entered.fetch_add(1);
    if (sleepMs.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs.load()));
    for (int b = 0; b < GetBusCount(); ++b) {
      if (!used[b]) continue;
      for (int i = 0; i < GetBlockSize(); ++i) {
        const float v = static_cast<float>((frame + i) % 4096) / 8192.0f;
        buffers_[static_cast<size_t>(b)][static_cast<size_t>(2 * i)] = v;
        buffers_[static_cast<size_t>(b)][static_cast<size_t>(2 * i + 1)] = -v;
      }
    }
    frame += GetBlockSize();
    blocks.fetch_add(1);
  }
  bool IsOutputBusUsed(int bus) const override {
    return bus >= 0 && bus < GetBusCount() && used[bus];
  }
  const float* GetBusSamples(int bus) const override {
    return bus >= 0 && bus < GetBusCount() ? buffers_[static_cast<size_t>(bus)].data() : nullptr;
  }
  static float Expected(int64_t frame) { return static_cast<float>(frame % 4096) / 8192.0f; }

  bool used[kTesselOutputBusCount] = {true};
  int64_t frame = 0;
  std::atomic<int> blocks{0};
  std::atomic<int> entered{0};  // blocks begun (a test can wait until the engine is inside one)
  std::atomic<int> sleepMs{0};

 private:
  std::vector<std::vector<float>> buffers_;
};

inline CTesselMatrixEngine* MakeRampEngine(int rate, int block) {
  return new CTesselMatrixEngine(rate, block, 16, [](int r, int b, int p, CTesselMidi* midi) {
    return static_cast<CTesselExecution*>(new RampExecution(r, b, p, midi));
  });
}
inline RampExecution& Ramp(CTesselEngine& engine) {
  return *static_cast<RampExecution*>(engine.GetExecution());
}

}  // namespace calder::testing
