// Cost of a full voice (sample oscillator, voice filter, envelope, pan and the mix into the part
// bus) with linear and with 8-tap interpolation: an execution core with the voice side installed,
// every part playing one preset made in code from a looped 16-bit tone (tone.wav of
// bench/mk_bench.py), notes spread over the 16 parts as the side-by-side script plays them.
//
//   voice_bench [benchmark flags]                      Google Benchmark, wall time
//   voice_bench --fixed TONE.wav VOICES SECONDS MODE   renders a fixed amount for callgrind
//                                                      (MODE: linear or sinc)
//
// Without --fixed the tone is made in memory (the same 375 Hz, 20-harmonic wave).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dsp/TesselRTOscillator.h"
#include "engine/TesselVoiceExecution.h"
#include "model/TesselPlatform.h"
#include "model/TesselSample.h"
#include "model/TesselVoiceBlocks.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 64;
constexpr int kRoot = 66;

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A mono 16-bit WAV with its smpl loop as a sample; null when the file is not one.
std::unique_ptr<CTesselSample> LoadTone(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return nullptr;
  const int16_t* pcm = nullptr;
  size_t frames = 0;
  uint32_t rate = 0;
  uint32_t loopStart = 0;
  uint32_t loopLast = 0;
  bool looped = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = U32(&b[at + 4]);
    const uint8_t* body = &b[at + 8];
    if (at + 8 + size > b.size()) break;
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && size >= 16) {
      if (U16(body) != 1 || U16(body + 2) != 1 || U16(body + 14) != 16) return nullptr;
      rate = U32(body + 4);
    } else if (std::memcmp(&b[at], "data", 4) == 0) {
      pcm = reinterpret_cast<const int16_t*>(body);
      frames = size / 2;
    } else if (std::memcmp(&b[at], "smpl", 4) == 0 && size >= 60 && U32(body + 28) > 0) {
      loopStart = U32(body + 36 + 8);
      loopLast = U32(body + 36 + 12);
      looped = true;
    }
    at += 8 + size + (size & 1);
  }
  if (pcm == nullptr || frames == 0) return nullptr;
  auto s = std::make_unique<CTesselSample>();
  s->channelMode = 1;
  s->sampleRate = rate;
  if (!s->AllocateChannelData(static_cast<int>(frames), 2)) return nullptr;
  std::memcpy(s->GetChannelData(0), pcm, frames * 2);
  if (looped) {
    s->loopKind = 1;
    s->loopInRelease = 1;
    s->SetLoop(static_cast<int32_t>(loopStart), static_cast<int32_t>(loopLast));
  }
  return s;
}

std::unique_ptr<CTesselSample> MakeTone() {
  auto s = std::make_unique<CTesselSample>();
  s->channelMode = 1;
  s->sampleRate = kRate;
  if (!s->AllocateChannelData(kRate, 2)) return nullptr;
  auto* d = static_cast<int16_t*>(s->GetChannelData(0));
  for (int i = 0; i < kRate; ++i) {
    double x = 0.0;
    for (int k = 1; k <= 20; ++k) x += std::sin(2.0 * M_PI * 375.0 * k * i / kRate) / k;
    d[i] = static_cast<int16_t>(std::max(-1.0, std::min(1.0, 0.4 * x)) * 32767.0);
  }
  s->loopKind = 1;
  s->loopInRelease = 1;
  s->SetLoop(0, kRate - 1);
  return s;
}

// One engine playing `voices` notes of the tone, spread over 16 parts like notes.mid.
struct Rig {
  Rig(CTesselSample* tone, int voices, bool sinc) : execution(kRate, kBlock, 16, nullptr) {
    execution.OscillatorCreator()->SetHighQuality(sinc);
    CTesselSampleZone zone;
    zone.rootKey = kRoot;
    zone.sample = tone;
    settings.playsZones = true;
    settings.zones.push_back(zone);
    layer.settings = &settings;
    preset.layers = &layer;
    preset.layerCount = 1;
    execution.Voices().SetPresets({&preset});
    for (int p = 0; p < 16; ++p) execution.Voices().SelectPartPreset(p, 0);
    for (int i = 0; i < voices; ++i) {
      const int key = std::max(0, std::min(127, kRoot - voices / 32 + i / 16));
      execution.NoteOn(i % 16, key, 100, 0);
    }
    execution.AdmitWaitingVoices(false, 0.0, 0.0, 0.0, 0.0);
  }
  CTesselVoiceExecution execution;
  CTesselRTVoiceSettings settings;
  CTesselNoteLayer layer;
  CTesselNotePreset preset;
};

void EnsurePlatform() {
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
}

void BM_Voices(benchmark::State& state) {
  EnsurePlatform();
  static std::unique_ptr<CTesselSample> tone = MakeTone();
  const int voices = static_cast<int>(state.range(0));
  Rig rig(tone.get(), voices, state.range(1) != 0);
  for (auto _ : state) {
    rig.execution.RenderBlock();
    benchmark::DoNotOptimize(rig.execution.GetBusSamples(0));
  }
  state.counters["voices"] = rig.execution.GetVoiceCount();
  state.counters["ns/voice-sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * voices * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(state.range(1) != 0 ? "8-tap" : "linear");
}
BENCHMARK(BM_Voices)->ArgsProduct({{1, 256}, {0, 1}});

int RunFixed(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s --fixed TONE.wav VOICES SECONDS linear|sinc\n", argv[0]);
    return 2;
  }
  EnsurePlatform();
  std::unique_ptr<CTesselSample> tone = LoadTone(argv[2]);
  if (tone == nullptr) {
    std::fprintf(stderr, "%s: not a mono 16-bit WAV\n", argv[2]);
    return 1;
  }
  const int voices = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  Rig rig(tone.get(), voices, std::strcmp(argv[5], "sinc") == 0);
  const int blocks = static_cast<int>(seconds * kRate / kBlock);
  double peak = 0.0;
  for (int b = 0; b < blocks; ++b) {
    rig.execution.RenderBlock();
    const float* out = rig.execution.GetBusSamples(0);
    for (int i = 0; i < 2 * kBlock; ++i) peak = std::max(peak, static_cast<double>(std::fabs(out[i])));
  }
  std::printf("voices %d sounding %d blocks %d peak %.3f\n", voices, rig.execution.GetVoiceCount(), blocks, peak);
  return peak > 0.0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--fixed") == 0) return RunFixed(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
