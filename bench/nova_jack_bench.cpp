// The instrument live on JACK as a musician runs it: the stand-alone program's frame (application,
// document, hub, mixer page with its meters) on the demo bank, its engine on a JACK server started
// here (`jackd -d dummy -r 48000 -p 64`, under its own name), the demo piece looped into the hub's
// MIDI sink. The run alternates 10-second phases in which the user-interface thread repaints the
// whole frame as fast as it can (the mixer page, its meters, the status bar) with phases in which it
// only feeds the notes. For each kind of phase: JACK's xruns (a second client of the same server),
// late blocks (the engine's work in one 64-frame callback beyond the 1.33 ms period) and the
// engine's time per callback (median, 99.9th percentile, worst) as a share of the period; the
// repaints done. Goals: no xrun, no late block, and the repainting phases' callback times the same
// as the quiet ones'. CALDER_BENCH_NOVA_JACK_SECONDS sets the length (20 s by default; 600 for the
// ten-minute run).

#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/MainFrame.h"
#include "app/TesselExplorerApp.h"
#include "controls/DibCache.h"
#include "controls/RvxMsgBox.h"
#include "engine/TesselVoiceExecution.h"
#include "hub/TesselDoc.h"
#include "hub/TesselMidiSink.h"
#include "hub/TesselNexus.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"
#include "platform/audio/AudioBackends.h"
#include "standalone/TesselStandaloneStarter.h"
#include "tools/calder-bank/DemoBank.h"
#include "tools/calder-render/RenderInput.h"
#include "vst/TesselASIO.h"

HINSTANCE CalderResources_kit();
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Series {
  std::vector<float> times;
  std::atomic<int> count{0};
};
Series gSeries[2];  // 0 quiet, 1 repainting

// The engine's work in every callback, into storage made before the run, one series per phase
// kind (nothing allocated on the audio thread).
class TimedExecution : public CTesselVoiceExecution {
 public:
  using CTesselVoiceExecution::CTesselVoiceExecution;
  void AdmitWaitingVoices(bool realTime, double timePerCostUnit, double averageBlockUs, double allowedTimeUs,
                          double overloadThresholdUs) override {
    start_ = Clock::now();
    CTesselVoiceExecution::AdmitWaitingVoices(realTime, timePerCostUnit, averageBlockUs, allowedTimeUs,
                                              overloadThresholdUs);
  }
  void RenderBlock() override {
    CTesselVoiceExecution::RenderBlock();
    const int phase = phase_.load(std::memory_order_acquire);
    if (phase < 0) return;
    Series& s = gSeries[phase];
    const int n = s.count.load(std::memory_order_relaxed);
    if (n < static_cast<int>(s.times.size())) {
      s.times[static_cast<size_t>(n)] = static_cast<float>(std::chrono::duration<double, std::micro>(Clock::now() - start_).count());
      s.count.store(n + 1, std::memory_order_release);
    }
  }
  static inline std::atomic<int> phase_{-1};  // -1: not recording

 private:
  Clock::time_point start_;
};

int OnXrun(void* counters) {
  auto* c = static_cast<std::atomic<int>*>(counters);
  const int phase = TimedExecution::phase_.load(std::memory_order_relaxed);
  if (phase >= 0) c[phase].fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Dispatches what waits (timers: the meters, the status bar).
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void BM_NovaLiveOnJack(benchmark::State& state) {
  const char* env = std::getenv("CALDER_BENCH_NOVA_JACK_SECONDS");
  const double seconds = std::max(env != nullptr ? std::atof(env) : 20.0, 2.0);
  const double phaseSeconds = std::min(10.0, seconds / 2);
  const std::string server = "calder-nova-jack-bench-" + std::to_string(getpid());
  const fs::path dir = fs::temp_directory_path() / server;
  fs::create_directories(dir);
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  setenv("CALDER_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const char* args[] = {"jackd", "-n", server.c_str(), "-r", "-d", "dummy", "-r", "48000", "-p", "64", nullptr};
  pid_t jackd = -1;
  if (posix_spawnp(&jackd, "jackd", nullptr, nullptr, const_cast<char**>(args), environ) != 0)
    return state.SkipWithError("jackd could not be started (install jackd2)");
  jack_client_t* watcher = nullptr;
  for (int i = 0; i < 100 && watcher == nullptr; ++i) {
    jack_status_t status{};
    watcher = jack_client_open("xrun-watch", JackNoStartServer, &status);
    if (watcher == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto stopServer = [&] {
    if (watcher != nullptr) jack_client_close(watcher);
    kill(jackd, SIGTERM);
    int status = 0;
    waitpid(jackd, &status, 0);
    fs::remove_all(dir);
  };
  if (watcher == nullptr) {
    stopServer();
    return state.SkipWithError("the JACK server did not come up");
  }
  std::atomic<int> xruns[2] = {0, 0};
  jack_set_xrun_callback(watcher, &OnXrun, xruns);
  jack_activate(watcher);

  // The demo bank and the demo piece (its events looped at its length plus a second).
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  const std::string bank = (dir / "Demo.kvb").string();
  {
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    if (TsSaveBankFile(*demo, bank, kTesselFormatNative) != 0) {
      stopServer();
      return state.SkipWithError("the demo bank could not be written");
    }
  }
  std::vector<calder::render::RenderEvent> events;
  {
    std::ifstream in(CALDER_DEMO_SCRIPT);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!calder::render::ParseScript(text.str(), events, error) || events.empty()) {
      stopServer();
      return state.SkipWithError("the demo piece could not be read");
    }
  }
  const double loopSeconds = events.back().frame / 44100.0 + 1.0;

  calder::platform::InstallAudioDrivers();
  SetDefaultResourceModule(CalderResources_kit());
  CDibCache::SetResourceModule(CalderResources_kit());
  SetRvxMessagePresenter([](const RvxMessage& m) { return m.CancelId(); });
  auto app = std::make_unique<CTesselExplorerApp>(TesselBuild::Standalone);
  app->SetDisplayProbe([] { return TesselDisplayMetrics{1920, 24}; });
  CTesselDoc* document = nullptr;
  CMainFrame* frame = nullptr;
  auto starter = std::make_unique<CTesselStandaloneStarter>(nullptr);
  starter->audioTypeOverride = kTesselEngineAsio;
  starter->noMidiInput = true;
  for (const auto& [index, name] : CTesselASIO::ListDrivers())
    if (name == u"JACK") starter->deviceIndexOverride = index;
  const size_t capacity = static_cast<size_t>(seconds * 48000 / 64) + 4000;
  for (auto& s : gSeries) {
    s.times.assign(capacity, 0.0f);
    s.count.store(0);
  }
  bool started = app->InitInstance() && app->CreateInstanceWindows(&document, &frame) && frame;
  if (started) {
    frame->driveIdleFromTimer = false;
    TesselNexus* hub = document->GetNexus();
    hub->SetEngineStarter(starter.get());
    hub->engineHooks.makeExecution = [](int rate, int block, int parts, CTesselMidi* midi) -> CTesselExecution* {
      return new TimedExecution(rate, block, parts, midi);
    };
    started = CMainFrame::StartInstance(frame, document, 48000, 64) &&
              app->OpenDocumentFile(calder::platform::Utf8ToWide(bank).c_str()) && hub->GetMidiSink() &&
              hub->GetDriver() && hub->GetDriver()->IsRunning();
  }
  if (!started) {
    if (frame && IsWindow(frame->m_hWnd)) frame->DestroyWindow();
    starter.reset();
    app->ExitInstance();
    stopServer();
    return state.SkipWithError("the instrument did not start on JACK");
  }
  if (TesselNode* instrument = document->rootNode.GetInstrumentNode()) frame->SelectNode(instrument, true);
  frame->ShowWindow(SW_SHOW);
  frame->UpdateWindow();
  Pump();

  int repaints = 0;
  for (auto _ : state) {
    TesselMidiSink* sink = document->GetNexus()->GetMidiSink();
    const auto begin = Clock::now();
    size_t next = 0;
    double loopStart = 0;
    auto feed = [&](double now) {
      if (now - loopStart >= loopSeconds) {
        loopStart += loopSeconds;
        next = 0;
      }
      for (; next < events.size() && events[next].frame / 44100.0 <= now - loopStart; ++next)
        sink->OnMessage(events[next].bytes, 0);
    };
    for (;;) {
      const double now = std::chrono::duration<double>(Clock::now() - begin).count();
      if (now >= seconds) break;
      const int phase = static_cast<int>(now / phaseSeconds) % 2;
      TimedExecution::phase_.store(phase, std::memory_order_release);
      feed(now);
      Pump();
      if (phase == 1) {
        frame->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        ++repaints;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    TimedExecution::phase_.store(-1, std::memory_order_release);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }

  const double period = 64.0 / 48000.0 * 1e6;
  const char* names[2] = {"quiet", "repainting"};
  for (int phase = 0; phase < 2; ++phase) {
    auto& s = gSeries[phase];
    std::vector<float> times(s.times.begin(), s.times.begin() + s.count.load(std::memory_order_acquire));
    std::sort(times.begin(), times.end());
    const size_t late = static_cast<size_t>(times.end() - std::upper_bound(times.begin(), times.end(), period));
    auto share = [&](double q) {
      return times.empty() ? 0.0 : times[std::min(times.size() - 1, static_cast<size_t>(q * times.size()))] / period;
    };
    const std::string p = names[phase];
    state.counters[p + "_xruns"] = xruns[phase].load();
    state.counters[p + "_blocks"] = static_cast<double>(times.size());
    state.counters[p + "_late_blocks"] = static_cast<double>(late);
    state.counters[p + "_median_share"] = share(0.5);
    state.counters[p + "_p999_share"] = share(0.999);
    state.counters[p + "_max_share"] = times.empty() ? 0.0 : times.back() / period;
    std::printf("%-10s  xruns %d  blocks %zu  late %zu  callback median %.1f us (%.3f)  p99.9 %.1f us (%.3f)  max %.1f us (%.3f)\n",
                names[phase], xruns[phase].load(), times.size(), late, share(0.5) * period, share(0.5),
                share(0.999) * period, share(0.999), times.empty() ? 0.0 : times.back(),
                times.empty() ? 0.0 : times.back() / period);
  }
  state.counters["repaints"] = repaints;
  std::printf("repaints of the whole frame in the repainting phases: %d\n", repaints);

  frame->OnClose();
  if (IsWindow(frame->m_hWnd)) frame->DestroyWindow();
  Pump();
  starter.reset();
  app->ExitInstance();
  stopServer();
}
BENCHMARK(BM_NovaLiveOnJack)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
