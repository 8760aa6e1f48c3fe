// Block buffer operations, plain against SSE, at a 441-frame stereo block.
#include <benchmark/benchmark.h>

#include <memory>

#include "dsp/TesselBuffer.h"

namespace {

// Times four buffer operations on the plain and the SSE class; each benchmark body is a template,
// so both classes run the same calls with the same arguments. Buffers are built and filled before
// the timed loop, which leaves only the operation in the measurement. 444 frames make 444 mono or
// 888 stereo samples, both divisible by 4.
constexpr int kFrames = 441 + 3;  // a multiple of 4 samples either way

template <class Buffer>
void BM_AddRamped(benchmark::State& state) {
  Buffer dst(kFrames, true), src(kFrames, true);
  src.Fill(0.25f);
  for (auto _ : state) {
    dst.AddRamped(&src, 0.5f, 1e-4f);
    benchmark::DoNotOptimize(dst.data);
  }
  // Counts frames, not samples, so a pass adds 444 even though the stereo buffer holds 888 values.
  state.SetItemsProcessed(state.iterations() * kFrames);
}

template <class Buffer>
void BM_RampGain(benchmark::State& state) {
  Buffer dst(kFrames, true);
  dst.Fill(0.25f);
  for (auto _ : state) {
    dst.RampGain(1.0f, 0.999f, -1e-7f, 1e-7f);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

template <class Buffer>
void BM_AddScaledMonoIntoStereo(benchmark::State& state) {
  // The second argument selects stereo: two channels in the destination, one in the source.
  Buffer dst(kFrames, true), src(kFrames, false);
  src.Fill(0.25f);
  for (auto _ : state) {
    dst.AddScaled(&src, 0.7f);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

template <class Buffer>
void BM_PeakStereo(benchmark::State& state) {
  Buffer dst(kFrames, true);
  dst.Fill(0.25f);
  float l = 0, r = 0;
  for (auto _ : state) {
    dst.PeakStereo(&l, &r);
    // Marks the result as used, so the compiler cannot discard it.
    benchmark::DoNotOptimize(l);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// Each operation is registered for both classes in turn, which puts the two timings side by side.
BENCHMARK_TEMPLATE(BM_AddRamped, CTesselBuffer);
BENCHMARK_TEMPLATE(BM_AddRamped, CTesselSSEBuffer);
BENCHMARK_TEMPLATE(BM_RampGain, CTesselBuffer);
BENCHMARK_TEMPLATE(BM_RampGain, CTesselSSEBuffer);
BENCHMARK_TEMPLATE(BM_AddScaledMonoIntoStereo, CTesselBuffer);
BENCHMARK_TEMPLATE(BM_AddScaledMonoIntoStereo, CTesselSSEBuffer);
BENCHMARK_TEMPLATE(BM_PeakStereo, CTesselBuffer);
BENCHMARK_TEMPLATE(BM_PeakStereo, CTesselSSEBuffer);

}  // namespace

BENCHMARK_MAIN();
