// The plug-in shell's cost: CalderNova.so through the project's test host (processEvents and
// processReplacing at host blocks of 64, 256 and 1023 frames) against the engine's own block
// render of the same notes (the events written into the engine's MIDI ring, ProcessBlock, no
// copies), with the same bank, rate and engine block. Each iteration renders two seconds: a
// 16-note chord on MIDI channel 1 struck every half second, each note released before it is
// struck again. Compare the two time columns of one host block: the shell should add at most 5 %.
// With CALDER_BENCH_OFFLINE set, both sides render in offline mode (the host answers the offline
// process level; the engine is told it does not run in real time): voices are then admitted
// whatever the measured block time, so that the work does not depend on the machine's load (as
// under callgrind, bench/vst_instructions.sh).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/TesselCreator.h"
#include "engine/TesselEngine.h"
#include "engine/TesselEngineBlock.h"
#include "engine/TesselEngineStart.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "engine/TesselVoiceExecution.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/vst2/Vst2Host.h"
#include "tools/calder-bank/DemoBank.h"

namespace {

constexpr int kRate = 44100;
constexpr int kPieceFrames = 2 * kRate;
constexpr int kPeriod = kRate / 2;

struct Event {
  int64_t frame;
  uint8_t bytes[3];
};

// The notes of one piece, in order.
std::vector<Event> Piece() {
  std::vector<Event> events;
  for (int64_t at = 0; at < kPieceFrames; at += kPeriod) {
    for (int k = 0; k < 16; ++k) {
      const auto key = static_cast<uint8_t>(48 + 2 * k);
      if (at > 0) events.push_back({at + k, {0x80, key, 0}});
      events.push_back({at + k, {0x90, key, 100}});
    }
  }
  return events;
}

bool Offline() {
  static const bool offline = std::getenv("CALDER_BENCH_OFFLINE") != nullptr;
  return offline;
}

std::string BankPath() {
  static const std::string path = [] {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    const std::string file = (std::filesystem::temp_directory_path() / "calder-vst-bench.kvb").string();
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    TsSaveBankFile(*demo, file, kTesselFormatNative);
    return file;
  }();
  return path;
}

void BM_PluginProcessReplacing(benchmark::State& state) {
  const int hostBlock = static_cast<int>(state.range(0));
  std::string error;
  auto library = vst2::Vst2Library::Load(CALDER_PLUGIN_PATH, &error);
  if (!library) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string bank = BankPath();
  vst2::Vst2HostAnswers answers;
  if (Offline()) answers.processLevel = vst2::kProcessLevelOffline;
  vst2::Vst2Instance instance(*library, answers);
  instance.Start(static_cast<float>(kRate), hostBlock);
  std::vector<uint8_t> chunk = {static_cast<uint8_t>((bank.size() + 1) >> 8), static_cast<uint8_t>((bank.size() + 1) & 0xFF)};
  for (char c : bank) {
    chunk.push_back(static_cast<uint8_t>(c));
    chunk.push_back(0);
  }
  chunk.push_back(0);
  chunk.push_back(0);
  instance.SetChunk(chunk);
  const std::vector<Event> piece = Piece();
  std::vector<vst2::Vst2MidiMessage> messages;
  messages.reserve(64);
  for (auto _ : state) {
    size_t next = 0;
    for (int64_t start = 0; start < kPieceFrames; start += hostBlock) {
      messages.clear();
      for (; next < piece.size() && piece[next].frame < start + hostBlock; ++next)
        messages.push_back({static_cast<int32_t>(piece[next].frame - start),
                            {piece[next].bytes[0], piece[next].bytes[1], piece[next].bytes[2]}});
      if (!messages.empty()) instance.SendMidi(messages);
      instance.Process(hostBlock);
    }
    benchmark::DoNotOptimize(instance.Output(0).data());
  }
  state.SetItemsProcessed(state.iterations() * kPieceFrames);
}

void BM_EngineBlocks(benchmark::State& state) {
  const int hostBlock = static_cast<int>(state.range(0));
  CTesselData* loaded = nullptr;
  if (TsLoadBankFile(BankPath(), 0, &loaded) != 0 || !loaded) {
    state.SkipWithError("the bank could not be loaded");
    return;
  }
  std::unique_ptr<CTesselData> bank(loaded);
  TesselEngineStartParams params;
  params.sampleRate = kRate;
  params.bufferSize = hostBlock;
  TesselEngineStartHooks hooks;
  hooks.makeExecution = &MakeTesselVoiceExecution;
  CTesselEngine* engine = StartTesselEngine(params, hooks);
  if (Offline()) engine->SetRealTime(false);
  engine->GetExecution()->SetBankPresets(bank->presets);
  engine->SelectMultiSetup(bank->currentMultiSetup);
  engine->GetExecution()->SelectPartPreset(0, 0);
  engine->RefreshOutputBusUsage(nullptr);
  const int block = engine->GetBlockSize();
  const std::vector<Event> piece = Piece();
  uint8_t framed[1536];
  for (auto _ : state) {
    size_t next = 0;
    for (int64_t start = 0; start < kPieceFrames; start += block) {
      int length = 0;
      for (; next < piece.size() && piece[next].frame < start + block; ++next) {
        if ((piece[next].bytes[0] & 0xF0) == 0x90) {
          const auto offset = static_cast<uint32_t>(piece[next].frame - start);
          framed[length++] = kTesselMidiOffsetPrefix;
          for (int i = 0; i < 4; ++i) framed[length++] = static_cast<uint8_t>(offset >> (8 * i));
        }
        for (int i = 0; i < 3; ++i) framed[length++] = piece[next].bytes[i];
      }
      if (length > 0) engine->GetMidi()->Ring2().WriteBytes(framed, length);
      TesselFpuGuard guard;
      engine->ProcessBlock();
    }
    benchmark::DoNotOptimize(engine->GetExecution()->GetBusSamples(0));
  }
  state.SetItemsProcessed(state.iterations() * kPieceFrames);
  state.counters["engine_block"] = block;
  StopTesselEngine(engine);
  bank.reset();
  DeleteTesselCreator();
}

BENCHMARK(BM_PluginProcessReplacing)->Arg(64)->Arg(256)->Arg(1023)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineBlocks)->Arg(64)->Arg(256)->Arg(1023)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
