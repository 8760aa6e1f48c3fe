// The explorer tree on large folders: a folder of 10,000 bank files populated and sorted (one node
// each, with its attributes), and a bank file of 10,000 presets opened into its presets folder
// (the table of contents read, one node per preset), goal under 100 ms each; the library's name
// and category filters over 200,000 presets re-applied for one keystroke, goal under 50 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "browser/TesselBridgeFactory.h"
#include "browser/TesselLibraryBridges.h"
#include "browser/TesselLibraryNodes.h"
#include "browser/TesselNodeTags.h"
#include "hub/TesselLibIndex.h"
#include "browser/TesselSystemNodes.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "model/TesselPreset.h"

namespace fs = std::filesystem;

namespace {

class Root : public TesselNode {
 public:
  Root() : TesselNode(nullptr, kNodeTagNull) { AttachToParent(); }
  int GetKind() const override { return kKindRoot; }
};

struct Scratch {
  Scratch() {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    char pattern[] = "/tmp/calder-browser-bench-XXXXXX";
    folder = mkdtemp(pattern);
    // Bank files under names in no particular order, some capitalised, and a few folders.
    std::mt19937 random(7);
    fs::create_directories(folder + "/files");
    for (int i = 0; i < 10000; ++i) {
      std::string name = "Bank " + std::to_string(random() % 1000000) + "-" + std::to_string(i);
      if (i % 3 == 0) name[0] = 'b';
      std::ofstream(folder + "/files/" + name + (i % 2 ? ".kvb" : ".K8B"));
    }
    for (int i = 0; i < 50; ++i) fs::create_directories(folder + "/files/Folder " + std::to_string(i));
    // A bank of 10,000 presets (no samples).
    CTesselData bank;
    for (int i = 0; i < 10000; ++i) {
      auto* preset = new CTesselPreset();
      const std::u16string name = u"Preset " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
      preset->SetName(static_cast<int>(name.size()), name.c_str());
      bank.presets->InsertAt(preset, i);
    }
    bankPath = folder + "/Large.kvb";
    if (TsSaveBankFile(bank, bankPath, kTesselFormatNative) != 0) bankPath.clear();
  }
  ~Scratch() { fs::remove_all(folder); }
  std::string folder;
  std::string bankPath;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

void BM_FolderOf10000BankFiles(benchmark::State& state) {
  Scratch& scratch = TheScratch();
  Root root;
  for (auto _ : state) {
    auto* folder = new TesselSystemFolderNode(&root, scratch.folder + "/files");
    folder->EnsurePopulated();
    benchmark::DoNotOptimize(folder->GetChild(0));
    state.PauseTiming();
    if (folder->GetChildCount() != 10050) state.SkipWithError("not every file became a node");
    delete folder;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FolderOf10000BankFiles)->Unit(benchmark::kMillisecond);

void BM_BankFileOf10000Presets(benchmark::State& state) {
  Scratch& scratch = TheScratch();
  if (scratch.bankPath.empty()) {
    state.SkipWithError("the bank could not be written");
    return;
  }
  Root root;
  for (auto _ : state) {
    auto* bank = new TesselSystemKvFileNode(&root, scratch.bankPath, kNodeTagNativeBank);
    bank->EnsurePopulated();
    TesselNode* presets = bank->GetChild(0);
    presets->EnsurePopulated();
    state.PauseTiming();
    if (presets->GetChildCount() != 10000) state.SkipWithError("not every preset became a node");
    delete bank;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BankFileOf10000Presets)->Unit(benchmark::kMillisecond);

// Keeps one bridge a node, as the main frame does.
struct Bridges : TesselNodeUiClient {
  void NodeAdded(TesselNode* node) override {
    CreateUiBridgeForNode(&map, node, node->GetParent() ? map.Find(node->GetParent()) : nullptr);
  }
  void NodeRemoved(TesselNode* node) override { delete map.Take(node); }
  void NodeUpdated(TesselNode*, const CommandUpdateHint*) override {}
  CTesselUiBridgeMap map;
};

void BM_LibraryFilterOver200000Presets(benchmark::State& state) {
  Bridges bridges;
  Root root;
  root.UiClients().push_back(&bridges);
  auto* library = new TesselLibraryNode(&root);
  auto* banks = new TesselLibraryBanksFolderNode(library);
  auto* presets = new TesselLibraryPresetsFolderNode(library);
  static const char16_t* const kWords[] = {u"Warm", u"Pad", u"Strings", u"Bass", u"Lead", u"Choir", u"Bell", u"Organ"};
  static const char16_t* const kCategories[] = {u"Pads", u"Bass", u"Leads", u"Strings", u"Keys", u"FX"};
  std::mt19937 random(11);
  for (int i = 0; i < 200000; ++i) {
    std::u16string name = std::u16string(kWords[random() % 8]) + u" " + kWords[random() % 8] + u" " +
                          calder::platform::Utf8ToWide(std::to_string(i));
    LibraryIndexEntry row(name, kCategories[random() % 6], u"/banks/Bank" + calder::platform::Utf8ToWide(std::to_string(i % 2000)) + u".kvb",
                          kLibTypePreset, i % 128, 0);
    new TesselLibraryPresetNode(presets, row);
  }
  (void)banks;
  auto* bridge = dynamic_cast<CTesselLibraryUiBridge*>(bridges.map.Find(library));
  bridge->RebuildFilterLists();
  int keystroke = 0;
  static const char16_t* const kTyped[] = {u"p", u"pa", u"pad", u"pad 1", u"pad 12", u"pa"};
  // One keystroke in the name filter, or one choice of a category (with a name filter on).
  if (state.range(0)) bridge->SetNameFilter(u"pad");
  for (auto _ : state) {
    if (state.range(0))
      bridge->SetCategoryFilter(++keystroke % 2 ? u"pads" : u"bass");
    else
      bridge->SetNameFilter(kTyped[keystroke++ % 6]);
  }
  root.DeleteChildren();
  root.UiClients().clear();
}
BENCHMARK(BM_LibraryFilterOver200000Presets)->Arg(0)->Arg(1)->ArgName("category")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
