// What a musician waits for: the start of the instrument's window up to its first full paint, with
// the demo bank loaded and empty (the ratio of the two is printed), and a full repaint of the frame
// at 1280 x 800 in the software renderer (the headless back end draws exactly what X shows).
// Goals: the start with the demo bank under 500 ms; a full repaint under 16 ms.
//
// The start counts the application's services (the effect libraries, the library index, the
// real-time factory), the document and its hub, the frame with its bars, panes and bridges, the
// engine's start at 44.1 kHz, the bank's load and the paint of every window; the frame's close and
// the services' release run outside the timing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/MainFrame.h"
#include "app/TesselExplorerApp.h"
#include "controls/DibCache.h"
#include "controls/RvxMsgBox.h"
#include "hub/TesselDoc.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"
#include "platform/window/WindowBackend.h"
#include "tools/calder-bank/DemoBank.h"

HINSTANCE CalderResources_kit();

namespace {

namespace fs = std::filesystem;

struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/calder-frame-bench-XXXXXX";
    folder = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    bank = folder + "/Demo.kvb";
    if (TsSaveBankFile(*demo, bank, kTesselFormatNative) != 0) bank.clear();
    SetRvxMessagePresenter([](const RvxMessage& m) { return m.CancelId(); });
    CDibCache::SetResourceModule(CalderResources_kit());
  }
  ~Scratch() { fs::remove_all(folder); }
  std::string folder;
  std::string bank;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

// One start of the instrument's window; the time to its first full paint in seconds, or < 0.
struct Start {
  std::unique_ptr<CTesselExplorerApp> app;
  CMainFrame* frame = nullptr;

  double Run(const std::string& bank, int width = 0, int height = 0) {
    const auto begin = std::chrono::steady_clock::now();
    app = std::make_unique<CTesselExplorerApp>(TesselBuild::Plugin);
    app->SetDisplayProbe([] { return TesselDisplayMetrics{1920, 24}; });
    if (!app->InitInstance()) return -1;
    CTesselDoc* document = nullptr;
    if (!app->CreateInstanceWindows(&document, &frame) || !frame) return -1;
    frame->waitHook = [](int) {};
    if (!CMainFrame::StartInstance(frame, document, 44100, 441)) return -1;
    if (!bank.empty() && !app->OpenDocumentFile(calder::platform::Utf8ToWide(bank).c_str())) return -1;
    if (width > 0) frame->SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    frame->ShowWindow(SW_SHOW);
    frame->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  void End() {
    if (frame && IsWindow(frame->m_hWnd)) {
      frame->OnClose();
      frame->DestroyWindow();
    }
    frame = nullptr;
    if (app) app->ExitInstance();
    app.reset();
  }
};

void BM_StartToFirstPaint(benchmark::State& state) {
  Scratch& scratch = TheScratch();
  if (scratch.bank.empty()) {
    state.SkipWithError("the demo bank could not be written");
    return;
  }
  double empty = 0;
  double withBank = 0;
  {
    // One start first: the system's caches (fonts, the effect libraries' pages) warm for both.
    Start warm;
    warm.Run(scratch.bank);
    warm.End();
  }
  int round = 0;
  for (auto _ : state) {
    // The two starts alternate which goes first, so neither profits from the other.
    double e = 0;
    double w = 0;
    for (int k = 0; k < 2; ++k) {
      Start s;
      const bool bankNow = (k == 0) == (round % 2 == 0);
      (bankNow ? w : e) = s.Run(bankNow ? scratch.bank : std::string());
      s.End();
    }
    ++round;
    if (e < 0 || w < 0) {
      state.SkipWithError("the instrument did not start");
      return;
    }
    empty += e;
    withBank += w;
    state.SetIterationTime(w);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["empty_ms"] = empty / n * 1000.0;
  state.counters["demo_bank_ms"] = withBank / n * 1000.0;
  state.counters["ratio"] = empty > 0 ? withBank / empty : 0.0;
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FullRepaintAt1280x800(benchmark::State& state) {
  Scratch& scratch = TheScratch();
  Start start;
  if (start.Run(scratch.bank, 1280, 800) < 0) {
    state.SkipWithError("the instrument did not start");
    start.End();
    return;
  }
  // The browser's preset list in the editor pane: the busiest page the frame shows on its own.
  if (CTesselDoc* document = start.frame->GetTesselDocument())
    if (TesselNode* instrument = document->rootNode.GetInstrumentNode())
      if (TesselNode* presets = instrument->FindChildByKind(TesselNode::kKindMemoryPresets))
        start.frame->SelectNode(presets, false);
  start.frame->SetWindowPos(nullptr, 0, 0, 1280, 800, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (auto _ : state)
    start.frame->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  RECT r;
  start.frame->GetWindowRect(&r);
  state.counters["width"] = RectWidth(r);
  state.counters["height"] = RectHeight(r);
  start.End();
}
BENCHMARK(BM_FullRepaintAt1280x800)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
