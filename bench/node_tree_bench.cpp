// The node tree as the browser meets it: a bank of 10,000 presets made into nodes with their UI
// bridges, listed and sorted by name (goal: under 100 ms on one core); and command hints, whose
// cost should follow the number of nodes they change, not the size of the folder.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "browser/TesselBridgeFactory.h"
#include "browser/TesselUiBridge.h"
#include "hub/K8Command.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNexus.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "model/TesselPreset.h"

namespace {

// Keeps one bridge a node, as the main frame does.
class Keeper : public TesselNodeUiClient {
 public:
  void NodeAdded(TesselNode* node) override {
    CTesselUiBridge* parent = node->GetParent() ? map.Find(node->GetParent()) : nullptr;
    if (!CreateUiBridgeForNode(&map, node, parent)) map.Set(node, new CTesselUiBridge(node, parent, &map));
  }
  void NodeRemoved(TesselNode* node) override { delete map.Take(node); }
  void NodeUpdated(TesselNode*, const CommandUpdateHint*) override { ++updates; }
  void TreeDeleting(TesselNode*) override { map.DeleteAll(); }
  CTesselUiBridgeMap map;
  long updates = 0;
};

// A document whose bank holds `count` presets with shuffled names, and a list control to show
// them in.
class Scene {
 public:
  explicit Scene(int count) {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    // The settings the engine reads live in a scratch folder of this run.
    char pattern[] = "/tmp/calder-node-bench-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    document_ = std::make_unique<CTesselDoc>();
    TesselNexus* hub = document_->CreateNexus();
    TesselEngineStartParams params;
    params.bufferSize = 441;
    hub->StartEngine(params);
    document_->rootNode.UiClients().push_back(&keeper);
    AddBridges(&document_->rootNode);
    CTesselData* bank = hub->GetBank();
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i = 0; i < count; ++i) {
      auto* preset = new CTesselPreset();
      const std::u16string name = u"Preset " + Digits(order[static_cast<size_t>(i)]);
      preset->SetName(static_cast<int>(name.size()), name.c_str());
      bank->presets->SetAt(i, preset);
    }
    parent_ = CreateWindowExW(0, WC_STATICW, u"", WS_VISIBLE, 0, 0, 400, 600, nullptr, nullptr, nullptr, nullptr);
    list.Create(WS_VISIBLE | LVS_REPORT, RECT{0, 0, 400, 600}, CWnd::FromHandle(parent_), 1);
  }
  ~Scene() {
    list.DestroyWindow();
    DestroyWindow(parent_);
    document_.reset();
    std::filesystem::remove_all(folder_);
  }
  TesselInstrumentNode& Instrument() { return *document_->rootNode.GetInstrumentNode(); }
  TesselMemoryFolderNode& Presets() { return *static_cast<TesselMemoryFolderNode*>(Instrument().FindMemoryFolder(kTagPreset)); }
  CTesselUiBridge& PresetsBridge() { return *keeper.map.Find(&Presets()); }
  void AddBridges(TesselNode* node) {
    keeper.NodeAdded(node);
    for (int i = 0; i < node->GetChildCount(); ++i) AddBridges(node->GetChild(i));
  }

  Keeper keeper;
  CListCtrl list;

 private:
  static std::u16string Digits(int n) {
    std::u16string text;
    for (char c : std::to_string(n)) text += static_cast<char16_t>(c);
    return std::u16string(5 - std::min<size_t>(5, text.size()), u'0') + text;
  }
  std::string folder_;
  std::unique_ptr<CTesselDoc> document_;
  HWND parent_ = nullptr;
};

// Nodes and bridges for every preset, the list filled and sorted by name: what opening a large
// bank and showing its presets costs.
void BM_PopulateAndSortPresets(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  TesselMemoryFolderNode& presets = scene.Presets();
  for (auto _ : state) {
    state.PauseTiming();
    scene.list.DeleteAllItems();
    presets.DeleteChildren();
    state.ResumeTiming();
    presets.Refresh();
    scene.PresetsBridge().FillListView(&scene.list);
    scene.list.SortItems(scene.PresetsBridge().GetColumnCompareFunc(0), 1);
  }
  if (scene.list.GetItemCount() != state.range(0)) state.SkipWithError("not every preset was listed");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PopulateAndSortPresets)->Arg(10000)->Unit(benchmark::kMillisecond);

// The pieces apart: the nodes with their bridges, the rows, the sort by name.
void BM_PopulatePresetNodes(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  TesselMemoryFolderNode& presets = scene.Presets();
  for (auto _ : state) {
    state.PauseTiming();
    presets.DeleteChildren();
    state.ResumeTiming();
    presets.Refresh();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PopulatePresetNodes)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SortPresetRowsByName(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  scene.Presets().Refresh();
  scene.PresetsBridge().FillListView(&scene.list);
  bool ascending = true;
  for (auto _ : state) {
    scene.list.SortItems(scene.PresetsBridge().GetColumnCompareFunc(0), ascending ? 1 : 0);
    ascending = !ascending;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortPresetRowsByName)->Arg(10000)->Unit(benchmark::kMillisecond);

// 100 command hints a pass over a folder of N presets: the time a hint should not grow with N.
constexpr int kHintsPerPass = 100;

void BM_RenameHints(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Scene scene(count);
  scene.Presets().Refresh();
  CommandUpdateHint hint;
  hint.pending = 0;
  hint.kind = kHintChanged;
  hint.tag = kTagPreset;
  for (auto _ : state) {
    for (int i = 0; i < kHintsPerPass; ++i) {
      hint.index = static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % count);
      scene.Instrument().Update(&hint);
    }
  }
  state.SetItemsProcessed(state.iterations() * kHintsPerPass);
}
BENCHMARK(BM_RenameHints)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);

void BM_DeleteAndAddHints(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Scene scene(count);
  scene.Presets().Refresh();
  CommandUpdateHint hint;
  hint.pending = 0;
  hint.tag = kTagPreset;
  for (auto _ : state) {
    for (int i = 0; i < kHintsPerPass; ++i) {
      hint.index = static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % count);
      hint.kind = kHintDeleted;
      scene.Instrument().Update(&hint);
      hint.kind = kHintAdded;
      scene.Instrument().Update(&hint);
    }
  }
  state.SetItemsProcessed(state.iterations() * kHintsPerPass * 2);
}
BENCHMARK(BM_DeleteAndAddHints)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
