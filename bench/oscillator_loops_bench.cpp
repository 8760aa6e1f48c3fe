// Cost of the oscillator's loop families side by side: the straight (forward) loop, the reverse
// loop and the slice loop, each over the same zone of the same sample, for both classes (plain,
// SSE), both interpolations (linear, 8-tap), 16-bit and float data, mono and stereo, from memory.
// The slice loop runs tempo-synced with its clock at the audio's speed over a sample recorded at
// 100 bpm and sliced by the sample's own slicer (sixteenths: a slice every 7,200 frames), and the
// slice plan is the oscillator's own: each slice's voice hands over to the next with a 40 ms
// crossfade (1,920 frames), during which both slice voices sound.
//
//   oscillator_loops_bench [benchmark flags]   (--benchmark_repetitions=N keeps the fastest run)
//
// With CALDER_BENCH_BLOCKS=N every run renders exactly N blocks and nothing else renders (no
// voices per frame, no plan table): bench/oscillator_loops_instructions.sh counts instructions so.
//
// After the runs a table gives each kind (class, interpolation, width, layout): the three loops'
// times per 64-frame block, the slice plan's sounding voices per frame (every frame counts each
// slice voice that sounds in it, so a crossfade frame counts two), and the reverse and slice times
// over the straight time two ways: per block, and for slices also per sounding voice-frame (the
// slice time divided by the voices per frame). The straight loop renders one voice in every frame;
// a slice block renders about 1.27 voices a frame here, so per block even a slice loop exactly as
// fast as the straight loop for each voice it renders costs 1.27 times as much. A second table
// shows the voices per frame the slice plan gives at other tempos against the recording's, so the
// benchmark's case can be seen to be an ordinary one, not a worst case.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// CALDER_BENCH_BLOCKS: blocks each run renders, 0 (unset) for the library's own timing.
int FixedBlocks() {
  const char* text = std::getenv("CALDER_BENCH_BLOCKS");
  return text != nullptr ? std::max(0, std::atoi(text)) : 0;
}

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

// Sets up an oscillator on the benchmark's zone: the straight, reverse or tempo-synced slice
// family, the slice clock at `bpm`; false when slice mode is not reached.
bool Start(CTesselRTOscillator* osc, CTesselSampleZone* zone, TesselOscillatorTuning* tuning, CTesselSample* sample,
           Family family, double bpm) {
  zone->rootKey = 69;
  zone->sample = sample;
  zone->originalTempo = kBpm;
  // The whole sample as a zone loop, forward or backward; the slice run loops it in slices.
  zone->playMode = family == kReverse ? CTesselRTOscillator::kLoopZoneReverse : CTesselRTOscillator::kLoopZone;
  osc->Setup(tuning, family == kSlice, zone, sample, kKey);
  osc->SetStartPosition(0.0f);
  if (family != kSlice) return true;
  osc->SetTempo(static_cast<float>(bpm));
  osc->InitSegmentFades();
  return osc->IsSliceMode();
}

// The clock at the audio's speed: the tempo a semitone above the recorded one (the key is a
// semitone above the root).
double AudioSpeedBpm() { return kBpm * std::pow(2.0, 1.0 / 12.0); }

// The slice plan's sounding voices per frame over `frames` frames: an oscillator rendering
// one-frame blocks counts, for each frame, the slice voices that were active before it and moved
// in it (a voice started by the other's trigger in that frame has not sounded yet; one stopped in
// it has). The loops render the same frames in any block size.
double SoundingVoicesPerFrame(CTesselSample* sample, const TesselTableSet* tables, double bpm, int frames) {
  UTsRTOscillatorCreator creator;
  CTesselRTOscillator osc(&creator, tables, kRate, 1);
  CTesselSampleZone zone;
  TesselOscillatorTuning tuning;
  if (!Start(&osc, &zone, &tuning, sample, kSlice, bpm)) return 0.0;
  CTesselBuffer buffer(1, true);
  bool starved = false;
  int64_t sounding = 0;
  for (int f = 0; f < frames; ++f) {
    double before[2];
    bool active[2];
    for (int i = 0; i < 2; ++i) {
      before[i] = osc.SliceVoice(i).position;
      active[i] = osc.SliceVoice(i).active;
    }
    osc.RenderBlock(&buffer, &starved);
    for (int i = 0; i < 2; ++i) sounding += active[i] && osc.SliceVoice(i).position != before[i];
  }
  return static_cast<double>(sounding) / frames;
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
  TesselOscillatorTuning tuning;
  CTesselBuffer buffer(kBlock, true);
  if (!Start(osc.get(), &zone, &tuning, sample.get(), family, AudioSpeedBpm())) {
    state.SkipWithError("not in slice mode");
    return;
  }
  bool starved = false;
  for (auto _ : state) {
    osc->RenderBlock(&buffer, &starved);
    benchmark::DoNotOptimize(buffer.data[0]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  if (family == kSlice && FixedBlocks() == 0) {
    state.counters["voices/frame"] = SoundingVoicesPerFrame(sample.get(), tables.get(), AudioSpeedBpm(), 20 * kRate);
  }
}

// The console output, and each run's time kept by its arguments for the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // times_ also keeps each kind's sounding voices per frame under this key.
  static constexpr int kVoicesKey = 3;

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
      // The fastest of the repetitions.
      double& t = times_[{v[1], v[2], v[3], v[4]}][v[0]];
      t = t == 0.0 ? run.GetAdjustedRealTime() : std::min(t, run.GetAdjustedRealTime());
      if (v[0] == kSlice) {
        if (auto c = run.counters.find("voices/frame"); c != run.counters.end()) {
          times_[{v[1], v[2], v[3], v[4]}][kVoicesKey] = c->second.value;
        }
      }
    }
  }
  void PrintRatios() const {
    std::printf("\n%-6s %-6s %-6s %-7s %9s %9s %9s %8s %8s %8s %8s\n", "class", "interp", "width", "layout", "straight",
                "reverse", "slice", "voices", "rev/str", "slc/str", "per vf");
    for (const auto& [kind, t] : times_) {
      if (t.count(kStraight) == 0 || t.count(kReverse) == 0 || t.count(kSlice) == 0) continue;
      const double s = t.at(kStraight);
      const double slice = t.at(kSlice) / s;
      const double voices = t.count(kVoicesKey) ? t.at(kVoicesKey) : 0.0;
      std::printf("%-6s %-6s %-6s %-7s %9.1f %9.1f %9.1f %8.3f %8.3f %8.3f %8.3f\n", std::get<0>(kind) ? "sse" : "plain",
                  std::get<1>(kind) ? "8-tap" : "linear", std::get<2>(kind) == 2 ? "16-bit" : "float",
                  std::get<3>(kind) ? "stereo" : "mono", s, t.at(kReverse), t.at(kSlice), voices, t.at(kReverse) / s, slice,
                  voices > 0.0 ? slice / voices : 0.0);
    }
    std::printf("(ns per %d-frame block, real time, the fastest repetition; voices: the slice plan's sounding voices\n"
                " per frame; slc/str per block; per vf: per sounding voice-frame, slc/str over voices)\n", kBlock);
  }

 private:
  std::map<std::tuple<int, int, int, int>, std::map<int, double>> times_;
};

// The slice plan at other clock tempos over the same recording (the key a semitone above the
// root throughout): sounding voices per frame.
void PrintPlanShares() {
  auto sample = MakeSample(2, false);
  if (!sample) return;
  TesselTableRef tables = BuildTesselTables(kRate, kBlock);
  std::printf("\nslice plan, sounding voices per frame by clock tempo (recorded %.0f bpm, audio at %.1f bpm):\n", kBpm,
              AudioSpeedBpm());
  for (double bpm : {70.0, 85.0, 100.0, AudioSpeedBpm(), 120.0, 140.0, 180.0}) {
    std::printf("  %6.1f bpm  %.3f\n", bpm, SoundingVoicesPerFrame(sample.get(), tables.get(), bpm, 20 * kRate));
  }
}

}  // namespace

// Kinds vary slowest so that each kind's three families run one after another.
static void Kinds(benchmark::internal::Benchmark* b) {
  if (FixedBlocks() > 0) b->Iterations(FixedBlocks());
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
  if (FixedBlocks() == 0) PrintPlanShares();
  benchmark::Shutdown();
  return 0;
}
