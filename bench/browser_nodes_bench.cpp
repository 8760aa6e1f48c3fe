// The explorer tree's file-system branch on large folders: a folder of 10,000 bank files populated
// and sorted (one node each, with its attributes), and a bank file of 10,000 presets opened into
// its presets folder (the table of contents read, one node per preset). Goal: under 100 ms each.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "browser/TesselNodeTags.h"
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

}  // namespace

BENCHMARK_MAIN();
