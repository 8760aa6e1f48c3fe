// The editor pages drawn by the software renderer: a full repaint of the mixer page and of the
// preset page, one knob's change (which repaints that knob only: the area presented is reported),
// and the live feedback's 20 ticks a second (engine values, 16 lights, the meters) as a share of
// one core. The instrument holds the demo bank; the back end only records what is presented.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/editor/TesselMultisetupView.h"
#include "app/editor/TesselPresetGlobalsView.h"
#include "browser/EditorViewStates.h"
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
#include "platform/window/WindowBackend.h"
#include "tools/calder-bank/DemoBank.h"

HINSTANCE CalderResources_kit();

namespace {

// A back end without a screen that adds up the area presented.
class RecordingBackend : public WindowBackend {
 public:
  bool CreateNative(HWND, uintptr_t) override { return true; }
  void DestroyNative(HWND) override {}
  void ShowNative(HWND, bool) override {}
  void MoveNative(HWND, const RECT&) override {}
  void Present(HWND, const RECT& dirty) override {
    presented += static_cast<int64_t>(dirty.right - dirty.left) * (dirty.bottom - dirty.top);
  }
  void SetCursorShape(uintptr_t) override {}
  bool ReparentNative(HWND, uintptr_t) override { return true; }
  int64_t presented = 0;
};

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// One instrument with both pages, made once.
struct Pages {
  Pages() {
    auto recording = std::make_unique<RecordingBackend>();
    backend = recording.get();
    SetWindowBackend(std::move(recording));
    SetDefaultResourceModule(CalderResources_kit());
    CDibCache::SetResourceModule(CalderResources_kit());
    gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    effects = std::make_unique<UTsPCEffectCreatorManager>();
    char pattern[] = "/tmp/editor-bench-XXXXXX";
    folder = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    doc = std::make_unique<CTesselDoc>();
    hub = doc->CreateNexus();
    TesselEngineStartParams params;
    params.sampleRate = 44100;
    params.bufferSize = 441;
    hub->StartEngine(params);
    const std::string path = folder + "/Demo.kvb";
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    TsSaveBankFile(*demo, path, kTesselFormatNative);
    hub->LoadBank(calder::platform::Utf8ToWide(path), false, nullptr);
    engine = hub->GetEngine();
    engine->SetRealTime(false);
    for (int b = 0; b < 16; ++b) engine->ProcessBlock();

    mixerHost.CreateEx(0, nullptr, u"mixer", WS_POPUP | WS_VISIBLE, RECT{0, 0, 700, 572}, nullptr, 0);
    mixer = std::make_unique<CTesselMultisetupView>();
    mixer->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 700, 572}, &mixerHost, 1);
    MultisetupViewState state;
    state.channelTab = 1;
    mixer->AttachInstrument(nullptr, doc->rootNode.GetInstrumentNode(), &state);

    presetHost.CreateEx(0, nullptr, u"preset", WS_POPUP | WS_VISIBLE, RECT{0, 0, 694, 572}, nullptr, 0);
    preset = std::make_unique<CTesselPresetGlobalsView>();
    preset->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 694, 572}, &presetHost, 1);
    TesselNode* presets = doc->rootNode.GetInstrumentNode()->FindChildByKind(TesselNode::kKindMemoryPresets);
    presets->EnsurePopulated();
    preset->AttachPreset(nullptr, presets->FindChildByIndex(3), nullptr);
    Pump();
  }

  RecordingBackend* backend = nullptr;
  std::unique_ptr<UTsPCEffectCreatorManager> effects;
  std::string folder;
  std::unique_ptr<CTesselDoc> doc;
  TesselNexus* hub = nullptr;
  CTesselEngine* engine = nullptr;
  CWnd mixerHost, presetHost;
  std::unique_ptr<CTesselMultisetupView> mixer;
  std::unique_ptr<CTesselPresetGlobalsView> preset;
};

Pages& Instance() {
  static Pages* pages = new Pages;  // lives to the end of the process
  return *pages;
}

void FullRepaint(benchmark::State& state, CWnd& host) {
  for (auto _ : state) {
    host.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
}

void BM_MixerPageFullRepaint(benchmark::State& state) { FullRepaint(state, Instance().mixerHost); }
BENCHMARK(BM_MixerPageFullRepaint)->Unit(benchmark::kMillisecond);

void BM_PresetPageFullRepaint(benchmark::State& state) { FullRepaint(state, Instance().presetHost); }
BENCHMARK(BM_PresetPageFullRepaint)->Unit(benchmark::kMillisecond);

// A controller knob turned by one step, as a MIDI controller or the engine's feedback turns it.
void BM_OneKnobChange(benchmark::State& state) {
  Pages& p = Instance();
  CTesselMultiOffsetKnob& knob = p.mixer->ControllerKnob(5);
  p.mixerHost.UpdateWindow();
  int value = 0;
  int64_t area = 0;
  for (auto _ : state) {
    value = (value + 7) % 128;
    const int64_t before = p.backend->presented;
    knob.SetValueSilently(TesselValue::Long(value));  // repaints the knob at once
    area += p.backend->presented - before;
  }
  RECT r;
  knob.GetClientRect(&r);
  state.counters["presented_px"] = benchmark::Counter(static_cast<double>(area) / static_cast<double>(state.iterations()));
  state.counters["knob_px"] = static_cast<double>((r.right - r.left) * (r.bottom - r.top));
}
BENCHMARK(BM_OneKnobChange)->Unit(benchmark::kMicrosecond);

// One tick of the live feedback as it runs 20 times a second while notes play: engine values for
// two channels, every light changing, both level meters and the limiter meter updated and
// repainted. cpu_percent = its share of the 50 ms between ticks.
void BM_FeedbackTickAt20Hz(benchmark::State& state) {
  Pages& p = Instance();
  CTesselMultisetupView& mixer = *p.mixer;
  int tick = 0;
  double busy = 0.0;
  for (auto _ : state) {
    ++tick;
    state.PauseTiming();
    // What the audio and MIDI threads would have written since the last tick.
    p.engine->ProcessBlock();
    mixer.Feedback().OnPartVolume(tick % 16, static_cast<float>(tick % 128) / 127.0f);
    mixer.Feedback().OnPartController(0, tick % 16, static_cast<float>(tick % 100) / 100.0f);
    for (int c = 0; c < 16; ++c)
      if ((tick + c) % 3 == 0) mixer.Activity().Update(nullptr, &c);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    mixer.FeedbackTick();
    mixer.Meter(0).Update();
    mixer.Meter(1).Update();
    mixer.LimitMeter().Update();
    Pump();
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Twenty ticks a second: the share of one core.
  state.counters["cpu_percent"] = 100.0 * 20.0 * busy / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FeedbackTickAt20Hz)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
