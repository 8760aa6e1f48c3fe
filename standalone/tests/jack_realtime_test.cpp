// The JACK driver's audio thread with the voice engine playing the demo bank: after the first
// blocks, nothing between one block and the next (JACK's cycle, the buffer switch, the MIDI
// parser, voice admission, rendering and conversion) allocates, and the engine's admission and
// render take no mutex (JACK's own client code may lock when a loaded machine makes it report a
// late cycle, so locks are counted inside the engine's calls). The JACK server is started here
// with the dummy back end under its own name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "engine/TesselVoiceExecution.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/RegistryStore.h"
#include "platform/audio/AudioBackends.h"
#include "standalone/TesselStandaloneEngine.h"
#include "testing/CountingAllocator.h"
#include "testing/JackTestServer.h"
#include "tools/calder-bank/DemoBank.h"
#include "vst/TesselASIO.h"

extern char** environ;

namespace {
thread_local int tMutexLocks = 0;
}  // namespace

// Counts the mutex locks taken by the calling thread (forwards to the real lock).
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  static Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  ++tMutexLocks;
  return real(mutex);
}

namespace {

// Measures, at the start of each block, what the audio thread did since the last block began.
class CountingExecution : public CTesselVoiceExecution {
 public:
  using CTesselVoiceExecution::CTesselVoiceExecution;
  void RenderBlock() override {
    const size_t allocations = calder::testing::AllocationsOnThisThread();
    const int locks = tMutexLocks;
    const bool measure = ++blocks_ > kWarmUpBlocks;
    if (measure) {
      allocations_.fetch_add(allocations - lastAllocations_);
      measured_.fetch_add(1);
    }
    lastAllocations_ = allocations;
    CTesselVoiceExecution::RenderBlock();
    if (measure) locks_.fetch_add(tMutexLocks - locks);
  }
  void AdmitWaitingVoices(bool realTime, double timePerCostUnit, double averageBlockUs, double allowedTimeUs,
                          double overloadThresholdUs) override {
    const int locks = tMutexLocks;
    CTesselVoiceExecution::AdmitWaitingVoices(realTime, timePerCostUnit, averageBlockUs, allowedTimeUs,
                                              overloadThresholdUs);
    if (blocks_ > kWarmUpBlocks) locks_.fetch_add(tMutexLocks - locks);
  }
  static constexpr int kWarmUpBlocks = 50;
  static inline std::atomic<size_t> allocations_{0};
  static inline std::atomic<int> locks_{0};
  static inline std::atomic<int> measured_{0};

 private:
  int blocks_ = 0;
  size_t lastAllocations_ = 0;
};

TEST(JackRealTime, TheAudioThreadNeitherAllocatesNorLocks) {
  const std::string server = "calder-rt-test-" + std::to_string(getpid());
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / server;
  std::filesystem::create_directories(dir);
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  setenv("CALDER_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  const pid_t jackd =
      calder::testing::SpawnJackServer(server, {"jackd", "-n", server, "-r", "-d", "dummy", "-r", "48000", "-p", "64"});
  ASSERT_GT(jackd, 0) << "jackd could not be started";
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    jack_status_t status{};
    if (jack_client_t* probe =
            jack_client_open(calder::testing::JackClientName(server, "probe").c_str(), JackNoStartServer, &status)) {
      jack_client_close(probe);
      up = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(up) << "no JACK server named " << server;

  using namespace calder::platform;
  ASSERT_EQ(InstallAudioDrivers(), 0);
  calder::testing::NameProgramJackClient(server);
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  const std::string path = (dir / "demo.kvb").string();
  {
    std::unique_ptr<CTesselData> made(MakeDemoBank());
    ASSERT_EQ(TsSaveBankFile(*made, path, kTesselFormatNative), 0);
  }
  CTesselData* loaded = nullptr;
  ASSERT_EQ(TsLoadBankFile(path, 0, &loaded), 0);
  std::unique_ptr<CTesselData> bank(loaded);

  TesselStandaloneStartParams params;
  params.engine.sampleRate = 48000;
  params.engine.bufferSize = 64;
  params.engineKind = kTesselEngineAsio;
  for (const auto& [index, name] : CTesselASIO::ListDrivers())
    if (name == u"JACK") params.asioDeviceIndex = index;
  TesselEngineStartHooks hooks;
  hooks.makeExecution = [](int rate, int block, int parts, CTesselMidi* midi) -> CTesselExecution* {
    return new CountingExecution(rate, block, parts, midi);
  };
  {
    CTesselStandaloneEngine live;
    ASSERT_EQ(live.Start(params, hooks), 0);
    auto* voices = dynamic_cast<CTesselVoiceExecution*>(live.Engine()->GetExecution());
    ASSERT_TRUE(voices && voices->Voices().UsePresetList(*bank->presets));
    for (int part = 0; part < 4; ++part) voices->Voices().SelectPartPreset(part, part);
    ASSERT_TRUE(live.ResetAsioBuffers());
    // Chords on four parts, held and released, while the driver runs.
    for (int round = 0; round < 6; ++round) {
      for (uint8_t channel = 0; channel < 4; ++channel)
        for (uint8_t key : {57, 60, 64, 67}) {
          const uint8_t on[3] = {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key + round), 100};
          live.MidiInput().OnChannelMessage(on, 0);
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      for (uint8_t channel = 0; channel < 4; ++channel)
        for (uint8_t key : {57, 60, 64, 67}) {
          const uint8_t off[3] = {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key + round), 64};
          live.MidiInput().OnChannelMessage(off, 0);
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  kill(jackd, SIGTERM);
  int status = 0;
  waitpid(jackd, &status, 0);
  std::filesystem::remove_all(dir);

  EXPECT_GT(CountingExecution::measured_.load(), 200);
  EXPECT_EQ(CountingExecution::allocations_.load(), 0u);
  EXPECT_EQ(CountingExecution::locks_.load(), 0);
}

}  // namespace
