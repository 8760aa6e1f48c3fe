// The instrument bridge's whole-bank and memory operations, on banks generated here in a
// temporary folder (CALDER_BENCH_DIR chooses the folder, default the system's temporary folder):
//
//   BM_OpenLargeBank   Open of a 1 GiB bank (512 samples of 2 MiB, each its own pool file) from
//                      the page cache through the instrument bridge, up to the first sound of a
//                      note played right after it, against the load alone as calder-render does
//                      it (TsLoadBankLocation, the same bank, the same page cache), runs
//                      interleaved (each side first every other run); medians of wall time and of
//                      the thread's processor time (bridge_cpu_ms, render_load_cpu_ms, cpu_ratio),
//                      which a busy machine disturbs less. Counters: bridge_ms (open to first sound), render_load_ms,
//                      ratio (goal <= 1.0), ui_block_ms: the longest stretch in which the
//                      user-interface thread was not given back to its progress window (which
//                      pumps the window messages) during the open (goal < 100 ms).
//   BM_PasteWithRoom   Paste of 1,000 presets onto 1,000 used slots of a 2,000-preset bank: the
//                      1,000 presets in the way move up (MakeRoom) and the copies go in, one
//                      nested command; then its undo. Counters: paste_ms, undo_ms (goal: both
//                      under 200 ms).

#include <benchmark/benchmark.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browser/TesselAppServices.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "browser/TesselMemoryBridges.h"
#include "browser/TesselObjectClipboard.h"
#include "controls/RvxMsgBox.h"
#include "engine/TesselEngine.h"
#include "hub/K8Command.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNexus.h"
#include "hub/TsSamplerCdVolume.h"
#include "model/TesselClipboard.h"
#include "model/TesselData.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselProgressClient.h"
#include "model/TesselStream.h"
#include "model/TesselStreamSample.h"
#include "platform/PlatformText.h"
#include "tools/calder-bank/DemoBank.h"
#include "tools/calder-render/RenderInput.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The calling thread's processor time (user and system) in milliseconds: what the work cost,
// whatever else the machine runs.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Scratch {
  fs::path dir;
  Scratch() {
    const char* base = std::getenv("CALDER_BENCH_DIR");
    dir = fs::path(base ? base : fs::temp_directory_path().string()) / ("calder-instrument-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("CALDER_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};
Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

void EnsurePlatform() {
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
}

// A bank of `samples` 16-bit mono samples of `frames` frames, each its own pool file, with one
// preset playing sample 0 on every key. Written through file-backed sources over one PCM file, so
// the generator never holds the samples in memory.
std::string MakeLargeBank(int samples, int frames) {
  const fs::path dir = TheScratch().dir;
  const std::string path = (dir / "Large.kvb").string();
  const std::string raw = (dir / "large.pcm").string();
  {
    std::vector<int16_t> pcm(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
      pcm[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(9000.0 * std::sin(2 * M_PI * 261.6 * i / kRate)));
    FILE* f = std::fopen(raw.c_str(), "wb");
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
  }
  auto* source = new CTesselFileStream(new CTesselPCFile(raw), true, kTesselFileRead);
  source->AddRef();
  source->byteOrder = kTesselLittleEndian;
  CTesselData bank;
  for (int i = 0; i < samples; ++i) {
    auto* sample = new CTesselStreamSample();
    sample->SetName(u"Large", 5);
    sample->sampleRate = kRate;
    sample->channelMode = 1;
    sample->width = 2;
    sample->frameCount = frames;
    source->Seek(0);
    sample->ReadInterleavedPcm(*source);
    bank.samples->SetAt(i, sample);
  }
  auto* preset = new CTesselPreset();
  preset->SetName(5, u"Large");
  bank.presets->SetAt(0, preset);
  const int result = TsSaveBankFile(bank, path, kTesselFormatNative);
  source->Release();
  fs::remove(raw);
  return result == 0 ? path : std::string();
}

// The progress window as the open sees it: each call is a moment the window pumps its messages.
struct PumpClock : TesselProgressClient {
  void Begin(int32_t, bool) override { Mark(); }
  bool SetPosition(int32_t) override { Mark(); return false; }
  bool Step() override { Mark(); return false; }
  void End() override { Mark(); }
  void Mark() {
    const Clock::time_point now = Clock::now();
    longest = std::max(longest, now - last);
    last = now;
  }
  Clock::time_point last;
  Clock::duration longest{};
};

// A document with its hub (engine started, offline) and the instrument bridge over its tree.
struct Instrument {
  Instrument() {
    document.CreateNexus();
    TesselEngineStartParams params;
    params.sampleRate = kRate;
    params.bufferSize = 441;
    hub().StartEngine(params);
    hub().GetEngine()->SetRealTime(false);
    map.document = &document;
    bridge = std::make_unique<CTesselInstrumentUiBridge>(document.rootNode.GetInstrumentNode(), nullptr, &map);
  }
  TesselNexus& hub() { return *document.GetNexus(); }
  CTesselDoc document;
  CTesselUiBridgeMap map;
  std::unique_ptr<CTesselInstrumentUiBridge> bridge;
};

// Renders blocks until the note sounds; the blocks rendered.
int RenderUntilSound(CTesselEngine& engine) {
  std::vector<calder::render::RenderEvent> note(1);
  note[0].bytes[0] = 0x90;
  note[0].bytes[1] = 60;
  note[0].bytes[2] = 100;
  note[0].length = 3;
  bool heard = false;
  int64_t frames = 0;
  calder::render::RenderThroughEngine(engine, note, 4410, 441, [&](const float* data, int count, int channels) {
    for (int i = 0; i < count * channels && !heard; ++i) heard = std::fabs(data[i]) > 1e-6f;
    if (!heard) frames += count;
  });
  return heard ? static_cast<int>(frames) : -1;
}

void BM_OpenLargeBank(benchmark::State& state) {
  EnsurePlatform();
  struct statvfs st {};
  if (::statvfs(TheScratch().dir.c_str(), &st) == 0 &&
      static_cast<uint64_t>(st.f_bavail) * st.f_frsize < (2ULL << 30)) {
    state.SkipWithError("not enough room for a 1 GiB bank (set CALDER_BENCH_DIR)");
    return;
  }
  static const std::string path = MakeLargeBank(512, 1 << 20);
  if (path.empty()) {
    state.SkipWithError("the bank could not be written");
    return;
  }
  SetRvxMessagePresenter([](const RvxMessage& message) { return message.CancelId(); });
  std::vector<double> bridgeMs, renderMs, blockMs, bridgeCpu, renderCpu;
  int silentBlocks = 0;
  auto renderLoad = [&] {
    // calder-render's load: the bank read whole into memory.
    const Clock::time_point start = Clock::now();
    const double cpu = ThreadCpuMs();
    CTesselData* bank = nullptr;
    TsLoadBankLocation(path, 0, &bank);
    renderCpu.push_back(ThreadCpuMs() - cpu);
    renderMs.push_back(Ms(Clock::now() - start));
    delete bank;
  };
  auto bridgeOpen = [&] {
    Instrument instrument;
    PumpClock pumps;
    instrument.hub().SetProgressClient(&pumps);
    const Clock::time_point start = Clock::now();
    const double cpu = ThreadCpuMs();
    pumps.last = start;
    const bool loaded = instrument.bridge->LoadBankFile(calder::platform::Utf8ToWide(path), false);
    instrument.hub().SelectPartPreset(false, 0, 0);
    silentBlocks = RenderUntilSound(*instrument.hub().GetEngine());
    const Clock::time_point end = Clock::now();
    bridgeCpu.push_back(ThreadCpuMs() - cpu);
    pumps.Mark();
    bridgeMs.push_back(Ms(end - start));
    blockMs.push_back(Ms(pumps.longest));
    instrument.hub().SetProgressClient(nullptr);
    return loaded && silentBlocks >= 0;
  };
  int run = 0;
  for (auto _ : state) {
    // Interleaved, each side first every other run (the first read of a run warms the allocator).
    bool ok = true;
    if (run++ % 2 == 0) {
      renderLoad();
      ok = bridgeOpen();
    } else {
      ok = bridgeOpen();
      renderLoad();
    }
    if (!ok) {
      state.SkipWithError("the bank did not open or the note did not sound");
      break;
    }
  }
  SetRvxMessagePresenter(nullptr);
  if (bridgeMs.empty()) return;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["bridge_ms"] = median(bridgeMs);
  state.counters["render_load_ms"] = median(renderMs);
  state.counters["ratio"] = median(bridgeMs) / median(renderMs);
  state.counters["bridge_cpu_ms"] = median(bridgeCpu);
  state.counters["render_load_cpu_ms"] = median(renderCpu);
  state.counters["cpu_ratio"] = median(bridgeCpu) / median(renderCpu);
  state.counters["ui_block_ms"] = *std::max_element(blockMs.begin(), blockMs.end());
  state.counters["silent_frames"] = silentBlocks;
  std::printf("open 1 GiB bank: bridge to first sound %.1f ms (%.1f ms processor), calder-render load %.1f ms (%.1f ms "
              "processor), ratio %.3f (processor %.3f); longest UI block %.1f ms\n",
              median(bridgeMs), median(bridgeCpu), median(renderMs), median(renderCpu), median(bridgeMs) / median(renderMs),
              median(bridgeCpu) / median(renderCpu), *std::max_element(blockMs.begin(), blockMs.end()));
}
BENCHMARK(BM_OpenLargeBank)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Paste targets from a fixed set, as the paste dialog would give them.
struct FixedTargets : TesselAppServices {
  bool ChoosePasteTargets(CWnd*, CTesselDataManager*, int32_t, std::set<int>& chosen) override {
    chosen = targets;
    return true;
  }
  std::set<int> targets;
};

void BM_PasteWithRoom(benchmark::State& state) {
  EnsurePlatform();
  if (!gTesselClipboard) gTesselClipboard = new CTesselClipboard;
  const std::string path = (TheScratch().dir / "Presets.kvb").string();
  {
    std::unique_ptr<CTesselData> bank(MakeDemoBank());
    const CTesselPreset model(*bank->presets->At(0));
    for (int i = 0; i < 2000; ++i)
      if (!bank->presets->At(i)) bank->presets->SetAt(i, new CTesselPreset(model));
    TsSaveBankFile(*bank, path, kTesselFormatNative);
  }
  SetRvxMessagePresenter([](const RvxMessage& message) { return message.CancelId(); });
  FixedTargets services;
  for (int i = 500; i < 1500; ++i) services.targets.insert(i);
  SetTesselAppServices(&services);
  Instrument instrument;
  instrument.bridge->LoadBankFile(calder::platform::Utf8ToWide(path), false);
  TesselNode* folder = instrument.document.rootNode.GetInstrumentNode()->FindMemoryFolder(kTagPreset);
  CMemoryPresetsUiBridge presets(folder, instrument.bridge.get(), &instrument.map);
  instrument.map.Set(folder, &presets);
  std::set<int> copied;
  for (int i = 0; i < 1000; ++i) copied.insert(i);
  gTesselClipboard->Clear();
  TesselCopyObjectsToClipboard(copied, instrument.hub().GetBank(), kTagPreset, -1, 0xFFFF);
  std::vector<double> pasteMs, undoMs;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const bool pasted = presets.Paste();
    const Clock::time_point middle = Clock::now();
    const bool undone = instrument.hub().Undo();
    const Clock::time_point end = Clock::now();
    if (!pasted || !undone || instrument.hub().GetBank()->presets->CountUsed() != 2000) {
      state.SkipWithError("the paste or its undo failed");
      break;
    }
    pasteMs.push_back(Ms(middle - start));
    undoMs.push_back(Ms(end - middle));
  }
  instrument.map.Take(folder);
  SetTesselAppServices(nullptr);
  SetRvxMessagePresenter(nullptr);
  if (pasteMs.empty()) return;
  std::sort(pasteMs.begin(), pasteMs.end());
  std::sort(undoMs.begin(), undoMs.end());
  state.counters["paste_ms"] = pasteMs[pasteMs.size() / 2];
  state.counters["undo_ms"] = undoMs[undoMs.size() / 2];
  std::printf("paste of 1,000 presets making room: %.1f ms, its undo %.1f ms\n", pasteMs[pasteMs.size() / 2],
              undoMs[undoMs.size() / 2]);
}
BENCHMARK(BM_PasteWithRoom)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
