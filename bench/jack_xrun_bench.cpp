// The stand-alone engine on a real JACK server (started here: `jackd -d dummy -r 48000 -p 64`,
// under its own name): 256 voices of the demo bank held for 60 s (CALDER_BENCH_JACK_SECONDS),
// xruns counted by a second client of the same server (goal 0), and the engine's work in each
// 64-frame callback (voice admission and render) as a share of the 1.33 ms period: median, 99.9th
// percentile and the worst; the process's CPU time over the run.

#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/TesselVoiceExecution.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/audio/AudioBackends.h"
#include "standalone/TesselStandaloneEngine.h"
#include "tools/calder-bank/DemoBank.h"
#include "vst/TesselASIO.h"

// Runs the engine live against a private jackd and reports how much of each audio period its work
// takes. The benchmark starts the server, attaches a watching client that counts xruns, then plays
// held notes through an engine whose execution is a TimedExecution. The audio thread writes block
// times into that class's static storage, and the benchmark thread opens and closes the recording
// and reads the times once the engine is gone. The storage must be sized before the engine starts,
// and each exit after the server is up has to go through stopServer.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Times the engine's work in every block into storage made before the run (nothing allocated on
// the audio thread).
class TimedExecution : public CTesselVoiceExecution {
 public:
  using CTesselVoiceExecution::CTesselVoiceExecution;
  // Starts the clock ahead of voice admission, so that the time RenderBlock stores covers both
  // steps. The figure holds only if the engine calls this before RenderBlock in the same block.
  void AdmitWaitingVoices(bool realTime, double timePerCostUnit, double averageBlockUs, double allowedTimeUs,
                          double overloadThresholdUs) override {
    start_ = Clock::now();
    CTesselVoiceExecution::AdmitWaitingVoices(realTime, timePerCostUnit, averageBlockUs, allowedTimeUs,
                                              overloadThresholdUs);
  }
  void RenderBlock() override {
    CTesselVoiceExecution::RenderBlock();
    const int n = count_.load(std::memory_order_relaxed);
    // Blocks beyond the prepared storage are rendered but not recorded, so the vector never grows
    // on the audio thread.
    if (recording_.load(std::memory_order_acquire) && n < static_cast<int>(times_.size())) {
      times_[static_cast<size_t>(n)] = static_cast<float>(std::chrono::duration<double, std::micro>(Clock::now() - start_).count());
      // Published after the time itself is written, so a reader that acquires the count sees every
      // entry below it.
      count_.store(n + 1, std::memory_order_release);
    }
  }
  // Static because the engine creates the execution through a hook, and the figures are read after
  // that object has gone.
  static inline std::vector<float> times_;
  static inline std::atomic<int> count_{0};
  static inline std::atomic<bool> recording_{false};

 private:
  Clock::time_point start_;
};

// JACK passes back the pointer given at registration, so the counter must outlive the watching
// client.
int OnXrun(void* counter) {
  static_cast<std::atomic<int>*>(counter)->fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Covers all threads of this process, but not jackd, which is a process of its own.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void BM_JackDemoBank256Voices(benchmark::State& state) {
  const char* env = std::getenv("CALDER_BENCH_JACK_SECONDS");
  const double seconds = env != nullptr ? std::atof(env) : 60.0;
  const std::string server = "calder-xrun-bench-" + std::to_string(getpid());
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / server;
  std::filesystem::create_directories(dir);
  // Set before the first client opens, so that the watcher and the engine both find this server
  // and not one the user already runs.
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  setenv("CALDER_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  // The first -r belongs to jackd and turns real-time scheduling off; the one after "dummy" is the
  // driver's sample rate.
  const char* args[] = {"jackd", "-n", server.c_str(), "-r", "-d", "dummy", "-r", "48000", "-p", "64", nullptr};
  pid_t jackd = -1;
  // This exit must not signal the child: with the pid still -1, kill would reach every process the
  // user may signal.
  if (posix_spawnp(&jackd, "jackd", nullptr, nullptr, const_cast<char**>(args), environ) != 0)
    return state.SkipWithError("jackd could not be started (install jackd2)");
  jack_client_t* watcher = nullptr;
  // Tries for about 10 s (100 times 100 ms) while the server comes up. JackNoStartServer keeps the
  // library from launching a server of its own.
  for (int i = 0; i < 100 && watcher == nullptr; ++i) {
    jack_status_t status{};
    watcher = jack_client_open("xrun-watch", JackNoStartServer, &status);
    if (watcher == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The client leaves before its server is stopped, and waitpid reaps the child before its folder
  // goes.
  auto stopServer = [&] {
    if (watcher != nullptr) jack_client_close(watcher);
    kill(jackd, SIGTERM);
    int status = 0;
    waitpid(jackd, &status, 0);
    std::filesystem::remove_all(dir);
  };
  if (watcher == nullptr) {
    stopServer();
    return state.SkipWithError("the JACK server did not come up");
  }
  std::atomic<int> xruns{0};
  // JACK accepts callbacks only while the client is inactive, so this comes before jack_activate.
  jack_set_xrun_callback(watcher, &OnXrun, &xruns);
  jack_activate(watcher);

  calder::platform::InstallAudioDrivers();
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  // Written and read back, as a bank file is: reading binds the zones to their samples.
  std::unique_ptr<CTesselData> bank;
  {
    std::unique_ptr<CTesselData> made(MakeDemoBank());
    const std::string path = (dir / "demo.kvb").string();
    CTesselData* loaded = nullptr;
    // The load is tried only after a successful save; otherwise loaded stays null and deleting it
    // does nothing.
    if (TsSaveBankFile(*made, path, kTesselFormatNative) != 0 || TsLoadBankFile(path, 0, &loaded) != 0) {
      delete loaded;
      stopServer();
      return state.SkipWithError("the demo bank could not be written and read");
    }
    bank.reset(loaded);
  }
  TesselStandaloneStartParams params;
  params.engine.sampleRate = 48000;
  params.engine.bufferSize = 64;
  params.engineKind = kTesselEngineAsio;
  for (const auto& [index, name] : CTesselASIO::ListDrivers())
    if (name == u"JACK") params.asioDeviceIndex = index;
  TesselEngineStartHooks hooks;
  hooks.makeExecution = [](int rate, int block, int parts, CTesselMidi* midi) -> CTesselExecution* {
    return new TimedExecution(rate, block, parts, midi);
  };
  // Must precede Start, since the audio thread indexes into this storage. For 60 s it holds 60 *
  // 48000 / 64 = 45,000 blocks plus 1,000 to spare.
  TimedExecution::times_.assign(static_cast<size_t>(seconds * 48000 / 64) + 1000, 0.0f);
  int voices = 0;
  double cpu = 0.0;
  for (auto _ : state) {
    // Lives for one pass of the loop, so it is destroyed before the recorded times are read below.
    CTesselStandaloneEngine live;
    if (live.Start(params, hooks) != 0) {
      state.SkipWithError("the engine did not start on JACK");
      break;
    }
    auto* execution = dynamic_cast<CTesselVoiceExecution*>(live.Engine()->GetExecution());
    execution->Voices().UsePresetList(*bank->presets);
    // Spreads presets 0, 1 and 2 over the parts: parts 0, 3, 6 and so on get preset 0.
    for (int part = 0; part < 16; ++part) execution->Voices().SelectPartPreset(part, part % 3);
    live.ResetAsioBuffers();
    // 16 keys on each of the 16 channels: 256 voices, held.
    for (uint8_t channel = 0; channel < 16; ++channel)
      for (uint8_t k = 0; k < 16; ++k) {
        // Keys lie three apart from 40, shifted by 0 to 2 with the channel: channel 0 holds 40 to
        // 85 and channel 2 holds 42 to 87, all within the MIDI range.
        const uint8_t on[3] = {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(40 + k * 3 + channel % 3), 90};
        live.MidiInput().OnChannelMessage(on, 0);
      }
    // Gives the notes time to start, so that the voice count is settled and start-up xruns are
    // dropped by the reset below.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    voices = execution->GetVoiceCount();
    xruns.store(0);
    const double cpu0 = CpuSeconds();
    TimedExecution::recording_.store(true, std::memory_order_release);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    TimedExecution::recording_.store(false, std::memory_order_release);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // A share of one processor: two threads busy throughout would give 2.0. The measured wall time
    // is used because the sleep may run long.
    cpu = (CpuSeconds() - cpu0) / wall;
    state.SetIterationTime(wall);
  }
  const int n = TimedExecution::count_.load(std::memory_order_acquire);
  // Takes only the filled entries; the unused zeros at the end would pull the percentiles down.
  std::vector<float> times(TimedExecution::times_.begin(), TimedExecution::times_.begin() + n);
  std::sort(times.begin(), times.end());
  const double period = 64.0 / 48000.0 * 1e6;
  // With 45,000 times, q = 0.5 reads index 22,500; the min keeps q = 1 inside the vector. A result
  // of 1.0 means the whole 1,333 µs period was used.
  auto share = [&](double q) { return times.empty() ? 0.0 : times[std::min(times.size() - 1, static_cast<size_t>(q * times.size()))] / period; };
  state.counters["voices"] = voices;
  state.counters["xruns"] = xruns.load();
  state.counters["blocks"] = n;
  state.counters["callback_median_share"] = share(0.5);
  state.counters["callback_p999_share"] = share(0.999);
  state.counters["callback_max_share"] = times.empty() ? 0.0 : times.back() / period;
  state.counters["process_cpu_share"] = cpu;
  stopServer();
}
// One iteration, because count_ is not reset and the storage is sized for a single run.
BENCHMARK(BM_JackDemoBank256Voices)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
