// Block render cost of the voice side: an execution core with the voice side installed, every
// voice playing the sine test source, at 44.1 kHz with 441-frame blocks.

#include <benchmark/benchmark.h>

#include <vector>

#include "engine/TesselVoiceExecution.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 441;

void BM_RenderVoices(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  CTesselVoiceExecution execution(kRate, kBlock, 16, nullptr);
  CTesselEnvelopeSettings amp;  // defaults: instant attack, held at full level
  execution.UseTestPreset(CTesselRTVoiceSettings::kTestSine, amp);
  for (int i = 0; i < voices; ++i) execution.NoteOn(i / 128, i % 128, 100, 0);
  execution.AdmitWaitingVoices(false, 0.0, 0.0, 0.0, 0.0);
  for (auto _ : state) {
    execution.RenderBlock();
    benchmark::DoNotOptimize(execution.GetBusSamples(0));
  }
  state.counters["voices"] = execution.GetVoiceCount();
  state.SetItemsProcessed(state.iterations() * voices);
}
BENCHMARK(BM_RenderVoices)->Arg(16)->Arg(64)->Arg(256);

// Note-on, admission and note-off of one chord of 8 keys.
void BM_NoteOnOff(benchmark::State& state) {
  CTesselVoiceExecution execution(kRate, kBlock, 16, nullptr);
  CTesselEnvelopeSettings amp;
  execution.UseTestPreset(CTesselRTVoiceSettings::kTestDC, amp);
  for (auto _ : state) {
    for (int k = 0; k < 8; ++k) execution.NoteOn(0, 60 + k, 100, 0);
    execution.AdmitWaitingVoices(true, 1.0, 0.0, 1e9, 1e9);
    for (int k = 0; k < 8; ++k) execution.NoteOff(0, 60 + k, 0);
    execution.KillPart(0);
  }
}
BENCHMARK(BM_NoteOnOff);

}  // namespace

BENCHMARK_MAIN();
