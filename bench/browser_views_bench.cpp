// The browser's views on a bank of 10,000 presets, in the frame's headless windows: the right
// pane's list of the presets folder filled, sorted by the folder's column and painted (goal:
// under 100 ms), a header click's sort, and the presets' tree items made and sorted once at idle
// time after their nodes arrive one by one.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "browser/TesselListView.h"
#include "browser/TesselTreeView.h"
#include "browser/tests/ViewsFrame.h"
#include "hub/K8Command.h"
#include "hub/TesselNexus.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "model/TesselPreset.h"

using calder::testing::ViewsFrame;

namespace {

// A document whose bank holds `count` presets with shuffled names, shown in a frame whose right
// pane is the list view.
class Scene {
 public:
  explicit Scene(int count) {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    char pattern[] = "/tmp/calder-views-bench-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    RegisterBrowserViews();
    document_ = std::make_unique<CTesselDoc>();
    TesselNexus* hub = document_->CreateNexus();
    TesselEngineStartParams params;
    params.bufferSize = 441;
    hub->StartEngine(params);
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
    Presets().Refresh();
    frame_ = std::make_unique<ViewsFrame>(document_.get());
    frame_->Make(RUNTIME_CLASS(CTesselListView), SIZE{1280, 800});
  }
  ~Scene() {
    frame_.reset();
    document_.reset();
    std::filesystem::remove_all(folder_);
  }
  TesselMemoryFolderNode& Presets() {
    return *static_cast<TesselMemoryFolderNode*>(document_->rootNode.GetInstrumentNode()->FindMemoryFolder(kTagPreset));
  }
  CTesselUiBridge* PresetsBridge() { return frame_->map.Find(&Presets()); }
  CTesselListView& List() { return *dynamic_cast<CTesselListView*>(frame_->Right()); }
  CTesselTreeView& Tree() {
    auto* page = dynamic_cast<CTesselLeftSplitterView*>(frame_->Left()->Page(0));
    return *dynamic_cast<CTesselTreeView*>(page->Pane(1));
  }
  CTesselDoc& Document() { return *document_; }

 private:
  static std::u16string Digits(int n) {
    std::u16string text;
    for (char c : std::to_string(n)) text += static_cast<char16_t>(c);
    return std::u16string(5 - std::min<size_t>(5, text.size()), u'0') + text;
  }
  std::string folder_;
  std::unique_ptr<CTesselDoc> document_;
  std::unique_ptr<ViewsFrame> frame_;
};

// The frame shows the presets folder: the list binds to its bridge, fills, sorts and paints.
void BM_ListFillSortPaint(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  CTesselListView& list = scene.List();
  CTesselUiBridge* presets = scene.PresetsBridge();
  for (auto _ : state) {
    list.SendMessage(RWM_ATTACH_BRIDGE, reinterpret_cast<WPARAM>(presets), 0);
    list.OnInitialUpdate();
    ::UpdateWindow(list.m_hWnd);
    state.PauseTiming();
    list.SendMessage(RWM_ATTACH_BRIDGE, 0, 0);
    list.List().DeleteAllItems();
    state.ResumeTiming();
  }
  list.SendMessage(RWM_ATTACH_BRIDGE, reinterpret_cast<WPARAM>(presets), 0);
  list.OnInitialUpdate();
  if (list.List().GetItemCount() != state.range(0)) state.SkipWithError("not every preset was listed");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListFillSortPaint)->Arg(10000)->Unit(benchmark::kMillisecond);

// A click on the name column's header: the rows sorted again and painted.
void BM_ListHeaderSort(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  CTesselListView& list = scene.List();
  list.SendMessage(RWM_ATTACH_BRIDGE, reinterpret_cast<WPARAM>(scene.PresetsBridge()), 0);
  list.OnInitialUpdate();
  for (auto _ : state) {
    NMLISTVIEW nm;
    nm.hdr.hwndFrom = list.m_hWnd;
    nm.hdr.idFrom = static_cast<UINT_PTR>(list.GetDlgCtrlID());
    nm.hdr.code = LVN_COLUMNCLICK;
    nm.iSubItem = 0;
    ::SendMessageW(::GetParent(list.m_hWnd), WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
    ::UpdateWindow(list.m_hWnd);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListHeaderSort)->Arg(10000)->Unit(benchmark::kMillisecond);

// The presets' nodes made again one by one (each a hint 2 to the tree), then the idle pass that
// sorts the folder's items once and redraws.
void BM_TreeBatchedAdditions(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  CTesselTreeView& tree = scene.Tree();
  TesselMemoryFolderNode& presets = scene.Presets();
  const HTREEITEM folder = tree.FindItem(&presets);
  tree.GetTreeCtrl().Expand(folder, TVE_EXPAND);
  for (auto _ : state) {
    state.PauseTiming();
    presets.DeleteChildren();
    scene.Document().OnIdle();
    state.ResumeTiming();
    presets.Refresh();
    scene.Document().OnIdle();
    ::UpdateWindow(tree.m_hWnd);
  }
  if (tree.GetTreeCtrl().GetCount() < static_cast<UINT>(state.range(0))) state.SkipWithError("items missing");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TreeBatchedAdditions)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
