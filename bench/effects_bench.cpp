// Cost of every effect library per stereo frame at 48 kHz, loaded with dlopen as the host loads
// it, processing 480-frame blocks of a tone at 100 % wet (the defaults otherwise).
//
//   effects_bench [benchmark options]        Google Benchmark: time per stereo frame
//   effects_bench --run LIBRARY FRAMES       only process FRAMES frames (for callgrind counts)
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "effects/include/TsFx.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kBlock = 480;

const char* const kLibraries[] = {
    "hallspace", "firstbounce", "largeroom", "smallroom", "twin",      "tube",
    "ensembleecho", "chorus",   "flanger",   "sweeptempo", "phaser",   "bellmixer",
    "growl",     "ampwobble",   "KT77",      "echotempo", "delay",     "singleecho",
    "quadtone",  "singletone",  "compressor", "limiter",  "transposer"};

class Master : public TsFxRTMaster {
 public:
  float GetTempo() override { return 120.0f; }
  int32_t GetModulationCount() override { return 4; }
};

// One second of a 375 Hz tone with a few harmonics (a whole number of periods), stereo.
const std::vector<float>& Tone() {
  static const std::vector<float> tone = [] {
    std::vector<float> t(2 * kRate);
    for (int32_t i = 0; i < kRate; ++i) {
      const double x = 2.0 * M_PI * 375.0 * i / kRate;
      const float s = static_cast<float>(0.3 * std::sin(x) + 0.1 * std::sin(3 * x) +
                                         0.05 * std::sin(7 * x));
      t[2 * i] = s;
      t[2 * i + 1] = -s;
    }
    return t;
  }();
  return tone;
}

// One effect instance fed the tone block by block, as a host would deliver it.
struct Instance {
  TsFxData* data = nullptr;
  TsFxRT* rt = nullptr;
  Master master;
  std::vector<float> block = std::vector<float>(2 * kBlock);
  int32_t at = 0;

  bool Open(const std::string& library) {
    const std::string path = std::string(CALDER_FX_DIR) + "/lib" + library + ".so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    auto dataFactory = reinterpret_cast<TsFxDataFactoryFn>(dlsym(handle, "DataFactory"));
    auto rtFactory = reinterpret_cast<TsFxRTFactoryFn>(dlsym(handle, "RTFactory"));
    if (dataFactory == nullptr || rtFactory == nullptr) return false;
    data = dataFactory();
    // Fully wet where the effect has a mix (parameter 0 of every mixing effect).
    TsFxParamInfo info{};
    data->GetParamInfo(0, &info);
    if (info.name[0] == u'W') data->SetParamValue(0, TsFxValue{2, TsFxWord::Float(100.0f)});
    int status = 0;
    rt = rtFactory(data, &master, kRate, kBlock, &status);
    Tone();
    return rt != nullptr && status == 1;
  }
  ~Instance() {
    delete rt;
    delete data;
  }
  void Run() {
    std::memcpy(block.data(), Tone().data() + 2 * at, sizeof(float) * 2 * kBlock);
    at = at + kBlock == kRate ? 0 : at + kBlock;
    rt->Process(block.data());
  }
};

void BM_Effect(benchmark::State& state, std::string library) {
  Instance fx;
  if (!fx.Open(library)) {
    state.SkipWithError(("cannot load " + library).c_str());
    return;
  }
  for (auto _ : state) {
    fx.Run();
    benchmark::DoNotOptimize(fx.block.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  // Seconds per stereo frame (printed with an SI prefix, e.g. 25n = 25 ns).
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--run") == 0) {
    Instance fx;
    if (!fx.Open(argv[2])) {
      std::fprintf(stderr, "cannot load %s\n", argv[2]);
      return 1;
    }
    const long frames = std::atol(argv[3]);
    for (long done = 0; done < frames; done += kBlock) fx.Run();
    std::printf("%g\n", static_cast<double>(fx.block[0]));
    return 0;
  }
  for (const char* library : kLibraries) {
    benchmark::RegisterBenchmark(library, BM_Effect, std::string(library))->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
