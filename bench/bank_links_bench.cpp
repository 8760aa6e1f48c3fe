// A preset with many links (20,000 by default): reading the bank, listing the links as the bank
// dump does, and building the engine's view of the preset. Every link is visited once, so each
// grows linearly with the count of links.
//
//   bank_links_bench --make-bank FILE [LINKS]   writes the bank (preset 0 links LINKS times to
//                                               preset 1, which plays one short sample)
//   bank_links_bench [benchmark options]        runs the benchmarks at 2,500 to 20,000 links

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/TesselPresetView.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "model/TesselSample.h"
#include "model/TesselVoice.h"

namespace fs = std::filesystem;

namespace {

// Builds a bank in memory whose first preset consists of links, then either writes it to a file or
// times work on it. MakeLinkedBank feeds every path and leaves the bank to its caller to delete.
// The reading benchmark goes through LinkedBank, which saves the bank in a temporary folder and
// removes that at the end; the other two work on the bank in memory. The setup stays outside the
// timed loops.
CTesselData* MakeLinkedBank(int links) {
  auto* bank = new CTesselData();
  auto* sample = new CTesselSample();
  sample->SetName(u"Click", 5);
  sample->channelMode = 1;
  sample->sampleRate = 44100;
  sample->rootKey = 60;
  sample->AllocateChannelData(64, 2);
  bank->samples->SetAt(0, sample);
  auto* target = new CTesselPreset();
  target->SetName(6, u"Target");
  auto* voice = new CTesselVoice();
  auto* zone = new CTesselSampleZone();
  // An index into the bank's samples, matching the slot 0 filled above.
  zone->sampleNumber = 0;
  voice->zones->Append(zone);
  target->voices->Append(voice);
  bank->presets->SetAt(1, target);
  auto* linker = new CTesselPreset();
  linker->SetName(6, u"Linker");
  // The argument is the target's preset index. The same target is linked again each time, so only
  // the count of links varies; a count of 0 or less adds none.
  for (int i = 0; i < links; ++i) linker->AddLink(1);
  bank->presets->SetAt(0, linker);
  return bank;
}

struct LinkedBank {
  std::string folder;
  std::string path;
  explicit LinkedBank(int links) {
    char pattern[] = "/tmp/calder-links-XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a literal.
    folder = ::mkdtemp(pattern);
    path = folder + "/Links.kvb";
    std::unique_ptr<CTesselData> bank(MakeLinkedBank(links));
    if (TsSaveBankFile(*bank, path, kTesselFormatNative) != 0) std::abort();
  }
  ~LinkedBank() { fs::remove_all(folder); }
};

void BM_ReadBank(benchmark::State& state) {
  const LinkedBank file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CTesselData* bank = nullptr;
    if (TsLoadBankFile(file.path, 0, &bank) != 0) std::abort();
    benchmark::DoNotOptimize(bank);
    // Inside the timed loop, so the figure covers freeing the bank as well as reading it.
    delete bank;
  }
  state.SetComplexityN(state.range(0));
}

void BM_ListLinks(benchmark::State& state) {
  std::unique_ptr<CTesselData> bank(MakeLinkedBank(static_cast<int>(state.range(0))));
  const CTesselPreset& preset = *bank->presets->At(0);
  for (auto _ : state) {
    int sum = 0;
    // Every link points at preset 1, so 2,500 links add up to 2,500; using the sum keeps the loop
    // from being optimised away.
    for (const CTesselVoice* link : preset.Links()) sum += CTesselPreset::LinkedPresetIndex(*link);
    benchmark::DoNotOptimize(sum);
  }
  state.SetComplexityN(state.range(0));
}

void BM_PresetView(benchmark::State& state) {
  std::unique_ptr<CTesselData> bank(MakeLinkedBank(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // Built and destroyed in each pass, so both are timed.
    CTesselPresetView view(*bank->presets->At(0));
    benchmark::DoNotOptimize(view);
  }
  state.SetComplexityN(state.range(0));
}

// The multiplier steps through powers of two between the ends: 2,500, 4,096, 8,192, 16,384 and
// 20,000. Complexity() fits a curve to the times and reports it; a growth that is not linear fails
// nothing.
BENCHMARK(BM_ReadBank)->RangeMultiplier(2)->Range(2500, 20000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ListLinks)->RangeMultiplier(2)->Range(2500, 20000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_PresetView)->RangeMultiplier(2)->Range(2500, 20000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

int main(int argc, char** argv) {
  gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  if (argc >= 3 && std::strcmp(argv[1], "--make-bank") == 0) {
    // atoi gives 0 for text that is not a number, which writes a bank without links.
    const int links = argc >= 4 ? std::atoi(argv[3]) : 20000;
    std::unique_ptr<CTesselData> bank(MakeLinkedBank(links));
    const int result = TsSaveBankFile(*bank, argv[2], kTesselFormatNative);
    std::printf("%s: preset 0 links %d times to preset 1 (result %d)\n", argv[2], links, result);
    return result == 0 ? 0 : 1;
  }
  // Takes the benchmark options out of argv, so it has to run before the benchmarks are chosen.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
