// Cost of every effect library per stereo frame at 48 kHz, bare and inside the engine's effect
// slot: the library loaded with dlopen and called directly, against the same library found by the
// effect creator, loaded by the effects manager's loader into part 0's insert slot A and run
// through the slot as the part render runs it. Both process 64-frame blocks (the engine's block)
// of the same tone at 100 % wet, so the difference is what the slot adds per block.
//
//   effect_slot_bench [benchmark options]            Google Benchmark: time per stereo frame
//   effect_slot_bench --run bare|slot LIBRARY FRAMES only process FRAMES frames (for callgrind)
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effects/include/TsFx.h"
#include "engine/TesselEffectsManager.h"
#include "engine/TesselExecution.h"
#include "engine/TsPCEffectCreator.h"
#include "model/TesselEffect.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kBlock = 64;

const char* const kLibraries[] = {
    "hallspace", "firstbounce", "largeroom", "smallroom", "twin",      "tube",
    "ensembleecho", "chorus",   "flanger",   "sweeptempo", "phaser",   "bellmixer",
    "growl",     "ampwobble",   "KT77",      "echotempo", "delay",     "singleecho",
    "quadtone",  "singletone",  "compressor", "limiter",  "transposer"};

// One second of a 375 Hz tone with a few harmonics (a whole number of periods), stereo.
const std::vector<float>& Tone() {
  static const std::vector<float> tone = [] {
    std::vector<float> t(2 * kRate);
    for (int32_t i = 0; i < kRate; ++i) {
      const double x = 2.0 * M_PI * 375.0 * i / kRate;
      const float s = static_cast<float>(0.3 * std::sin(x) + 0.1 * std::sin(3 * x) + 0.05 * std::sin(7 * x));
      t[2 * i] = s;
      t[2 * i + 1] = -s;
    }
    return t;
  }();
  return tone;
}

// Fully wet where the effect has a mix (parameter 0 of every mixing effect).
void MakeWet(TsFxData* data) {
  TsFxParamInfo info{};
  data->GetParamInfo(0, &info);
  if (info.name[0] == u'W') data->SetParamValue(0, TsFxValue{kTsFxValueFloat, TsFxWord::Float(100.0f)});
}

class Runner {
 public:
  virtual ~Runner() = default;
  virtual bool Open(const std::string& library) = 0;
  virtual void Process(float* block) = 0;

  void Run() {
    std::memcpy(block.data(), Tone().data() + 2 * at, sizeof(float) * 2 * kBlock);
    at = at + kBlock >= kRate ? 0 : at + kBlock;
    Process(block.data());
  }
  std::vector<float> block = std::vector<float>(2 * kBlock);
  int32_t at = 0;
};

// The library called directly, as effects_bench runs it.
class Bare : public Runner {
 public:
  class Master : public TsFxRTMaster {
   public:
    float GetTempo() override { return 120.0f; }
    int32_t GetModulationCount() override { return 4; }
  };
  ~Bare() override {
    delete rt_;
    delete data_;
  }
  bool Open(const std::string& library) override {
    const std::string path = std::string(CALDER_FX_DIR) + "/lib" + library + ".so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    auto dataFactory = reinterpret_cast<TsFxDataFactoryFn>(dlsym(handle, "DataFactory"));
    auto rtFactory = reinterpret_cast<TsFxRTFactoryFn>(dlsym(handle, "RTFactory"));
    if (dataFactory == nullptr || rtFactory == nullptr) return false;
    data_ = dataFactory();
    MakeWet(data_);
    int status = 0;
    rt_ = rtFactory(data_, &master_, kRate, kBlock, &status);
    return rt_ != nullptr && status == 1;
  }
  void Process(float* frames) override { rt_->Process(frames); }

 private:
  TsFxData* data_ = nullptr;
  TsFxRT* rt_ = nullptr;
  Master master_;
};

// The library as the engine runs it: discovered by the effect creator, loaded into part 0's
// insert slot A by the effects manager, run through the slot.
class Slot : public Runner {
 public:
  Slot() : creators_(std::vector<std::string>{CALDER_FX_DIR}) {}
  bool Open(const std::string& library) override {
    if (!execution_.IsValid() || gTsEffectCreator == nullptr) return false;
    int index = -1;
    const auto& records = creators_.Records();
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].path.size() >= library.size() + 7 &&
          records[i].path.compare(records[i].path.size() - library.size() - 7, std::string::npos,
                                  "/lib" + library + ".so") == 0) {
        index = static_cast<int>(i);
      }
    }
    if (index < 0) return false;
    auto* settings = new CTesselEffect(gTsEffectCreator->NewData(index));
    MakeWet(settings->Data());
    manager_ = execution_.GetEffectsManager();
    manager_->SetPartEffect(settings, 0, 0);
    manager_->LoadAndSwapNow();
    slot_ = manager_->PartSlot(0, 0);
    return slot_ != nullptr && slot_->IsActive();
  }
  void Process(float* frames) override { slot_->Process(frames, kBlock); }

 private:
  UTsPCEffectCreatorManager creators_;
  CTesselExecution execution_{kRate, kBlock, 16, nullptr};
  CTesselEffectsManager* manager_ = nullptr;
  CTesselHostedEffectSlot* slot_ = nullptr;
};

std::unique_ptr<Runner> Make(bool slot) {
  if (slot) return std::make_unique<Slot>();
  return std::make_unique<Bare>();
}

void BM_Effect(benchmark::State& state, std::string library, bool slot) {
  std::unique_ptr<Runner> fx = Make(slot);
  if (!fx->Open(library)) {
    state.SkipWithError(("cannot load " + library).c_str());
    return;
  }
  for (auto _ : state) {
    fx->Run();
    benchmark::DoNotOptimize(fx->block.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  // Seconds per stereo frame (printed with an SI prefix, e.g. 25n = 25 ns).
  state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--run") == 0) {
    std::unique_ptr<Runner> fx = Make(std::strcmp(argv[2], "slot") == 0);
    if (!fx->Open(argv[3])) {
      std::fprintf(stderr, "cannot load %s\n", argv[3]);
      return 1;
    }
    const long frames = std::atol(argv[4]);
    for (long done = 0; done < frames; done += kBlock) fx->Run();
    std::printf("%g\n", static_cast<double>(fx->block[0]));
    return 0;
  }
  // Bare and slot of one library next to each other.
  for (const char* library : kLibraries) {
    benchmark::RegisterBenchmark((std::string(library) + "/bare").c_str(), BM_Effect, std::string(library), false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string(library) + "/slot").c_str(), BM_Effect, std::string(library), true)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
