// Cost of the oscillator's loop families side by side: the straight (forward) loop, the reverse
// loop and the slice loop, each over the same zone of the same sample, for both classes (plain,
// SSE), both interpolations (linear, 8-tap), 16-bit and float data, mono and stereo, from memory.
// The slice loop runs tempo-synced with its clock at the audio's speed over a sample sliced on
// every beat (a crossfade of 10 ms at each slice seam).
//
//   oscillator_loops_bench [benchmark flags]
//
// After the runs a table gives each reverse and slice run's time over the straight run of the same
// kind (class, interpolation, width, layout) in the same process.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <tuple>
#include <vector>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselRTOscillator.h"
#include "dsp/TesselRTSSEOscillator.h"
#include "dsp/TesselTableSet.h"
#include "model/TesselPlatform.h"
#include "model/TesselSample.h"
#include "model/TesselVoiceBlocks.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 64;
constexpr double kBpm = 100.0;
constexpr int kSeconds = 8;
constexpr float kKey = 70.0f;  // a semitone above the root: fractional positions

enum Family { kStraight = 0, kReverse = 1, kSlice = 2 };

// A tone of a few harmonics, 16-bit or float, mono or stereo, with a beat marker on every beat
// and its slices built.
std::unique_ptr<CTesselSample> MakeSample(int width, bool stereo) {
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  auto s = std::make_unique<CTesselSample>();
  s->channelMode = stereo ? 3 : 1;
  s->sampleRate = kRate;
  const int frames = kSeconds * kRate;
  if (!s->AllocateChannelData(frames, width)) return nullptr;
  for (int c = 0; c < (stereo ? 2 : 1); ++c) {
    for (int f = 0; f < frames; ++f) {
      const double t = static_cast<double>(f) / kRate;
      double v = 0.0;
      for (int h = 1; h <= 6; ++h) v += 0.3 / h * std::sin(2.0 * std::numbers::pi * 220.0 * h * t + c);
      if (width == 2) {
        static_cast<int16_t*>(s->GetChannelData(c))[f] = static_cast<int16_t>(std::lround(v * 32767.0));
      } else {
        static_cast<float*>(s->GetChannelData(c))[f] = static_cast<float>(v);
      }
    }
  }
  s->tempo = static_cast<float>(kBpm);
  const double beat = 60.0 / kBpm * kRate;
  for (int b = 0; b * beat < frames; ++b) {
    auto* m = new CTsBeatMarker;
    m->position = static_cast<int32_t>(b * beat);
    m->barTempo = kBpm;
    m->tempoAnchor = b == 0;
    m->groupStart = b % 4 == 0 ? 1 : 0;
    s->beats->InsertByPosition(m);
  }
  s->BuildSlices();
  return s;
}

// Args: family, SSE class, 8-tap, width, stereo.
void BM_OscillatorLoop(benchmark::State& state) {
  const auto family = static_cast<Family>(state.range(0));
  const bool sse = state.range(1) != 0;
  const bool sinc = state.range(2) != 0;
  const int width = static_cast<int>(state.range(3));
  const bool stereo = state.range(4) != 0;
  auto sample = MakeSample(width, stereo);
  if (!sample) {
    state.SkipWithError("no sample memory");
    return;
  }
  TesselTableRef tables = BuildTesselTables(kRate, kBlock);
  UTsRTSSEOscillatorCreator creator;
  creator.SetHighQuality(sinc);
  std::unique_ptr<CTesselRTOscillator> osc;
  if (sse) {
    osc = std::make_unique<CTesselRTSSEOscillator>(&creator, tables.get(), kRate, kBlock);
  } else {
    osc = std::make_unique<CTesselRTOscillator>(&creator, tables.get(), kRate, kBlock);
  }
  CTesselSampleZone zone;
  zone.rootKey = 69;
  zone.sample = sample.get();
  zone.originalTempo = kBpm;
  // The whole sample as a zone loop, forward or backward; the slice run loops it in slices.
  zone.playMode = family == kReverse ? CTesselRTOscillator::kLoopZoneReverse : CTesselRTOscillator::kLoopZone;
  TesselOscillatorTuning tuning;
  CTesselBuffer buffer(kBlock, true);
  osc->Setup(&tuning, family == kSlice, &zone, sample.get(), kKey);
  osc->SetStartPosition(0.0f);
  if (family == kSlice) {
    // The clock at the audio's speed: the tempo a semitone above the recorded one.
    osc->SetTempo(static_cast<float>(kBpm * std::pow(2.0, 1.0 / 12.0)));
    osc->InitSegmentFades();
    if (!osc->IsSliceMode()) {
      state.SkipWithError("not in slice mode");
      return;
    }
  }
  bool starved = false;
  for (auto _ : state) {
    osc->RenderBlock(&buffer, &starved);
    benchmark::DoNotOptimize(buffer.data[0]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  if (family == kSlice) {
    // The share of blocks that end with both slice voices sounding (a crossfade under way).
    int both = 0;
    for (int b = 0; b < 10000; ++b) {
      osc->RenderBlock(&buffer, &starved);
      both += osc->SliceVoice(0).active && osc->SliceVoice(1).active;
    }
    state.counters["two voices"] = both / 10000.0;
  }
}

// The console output, and each run's time kept by its arguments for the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // "BM_OscillatorLoop/family:1/sse:0/sinc:1/width:2/stereo:0"
      int v[5] = {};
      if (std::sscanf(run.benchmark_name().c_str(), "BM_OscillatorLoop/family:%d/sse:%d/sinc:%d/width:%d/stereo:%d", &v[0],
                      &v[1], &v[2], &v[3], &v[4]) != 5) {
        continue;
      }
      times_[{v[1], v[2], v[3], v[4]}][v[0]] = run.GetAdjustedRealTime();
    }
  }
  void PrintRatios() const {
    std::printf("\n%-6s %-6s %-6s %-7s %10s %10s %10s %9s %9s\n", "class", "interp", "width", "layout", "straight",
                "reverse", "slice", "rev/str", "slc/str");
    for (const auto& [kind, t] : times_) {
      if (t.count(kStraight) == 0 || t.count(kReverse) == 0 || t.count(kSlice) == 0) continue;
      const double s = t.at(kStraight);
      std::printf("%-6s %-6s %-6s %-7s %10.1f %10.1f %10.1f %9.3f %9.3f\n", std::get<0>(kind) ? "sse" : "plain",
                  std::get<1>(kind) ? "8-tap" : "linear", std::get<2>(kind) == 2 ? "16-bit" : "float",
                  std::get<3>(kind) ? "stereo" : "mono", s, t.at(kReverse), t.at(kSlice), t.at(kReverse) / s,
                  t.at(kSlice) / s);
    }
    std::printf("(ns per %d-frame block, real time)\n", kBlock);
  }

 private:
  std::map<std::tuple<int, int, int, int>, std::map<int, double>> times_;
};

}  // namespace

// Kinds vary slowest so that each kind's three families run one after another.
static void Kinds(benchmark::internal::Benchmark* b) {
  for (int sse : {0, 1}) {
    for (int sinc : {0, 1}) {
      for (int width : {2, 4}) {
        for (int stereo : {0, 1}) {
          for (int family : {kStraight, kReverse, kSlice}) b->Args({family, sse, sinc, width, stereo});
        }
      }
    }
  }
}
BENCHMARK(BM_OscillatorLoop)->Apply(Kinds)->ArgNames({"family", "sse", "sinc", "width", "stereo"});

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
