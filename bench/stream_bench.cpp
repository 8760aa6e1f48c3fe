// Disk streaming and bank loading, on banks generated here in a temporary folder (nothing is
// committed; CALDER_BENCH_DIR chooses the folder, default the system's temporary folder):
//
//   BM_StreamedVoicesOffline   1,000 voices, each on its own sample of a 2 GiB bank, rendered
//                              offline at 48 kHz in 64-frame blocks from a cold page cache: late
//                              block requests (goal 0), the disk read rate against a plain
//                              sequential read of the same files (goal >= 0.8x).
//                              The read rate is the bytes the streamer delivered over the time it
//                              spent getting them (the manager's read time: from the start of each
//                              batch of reads to the end of its last read), not over the render,
//                              which is bound by the voices' work and takes only ~100 MB of data
//                              a second. The other side is `cat FILE > /dev/null` over the bank
//                              and its pool files. Both from a cold cache: the files are evicted
//                              before the plain read, and again after the bank is loaded, so that
//                              the read-ahead of the preloads does not warm the streamed blocks.
//                              disk_MB: what the system read from the disk meanwhile (with its
//                              read-ahead), served_MB: what the voices asked for, pool_s: the
//                              time taken to make the pool of 12,000 buffers.
//   BM_VoiceSample/{memory,streamed}
//                              the same 1,000 voices on a 256 MiB bank held in memory and
//                              streamed: time per voice-sample (run under callgrind with
//                              --benchmark_filter=VoiceSample for instructions; goal <= 1.15x).
//   BM_StreamedVoicesRealTime  256 voices for 60 s (CALDER_BENCH_RT_SECONDS), a render thread
//                              paced at 48 kHz in 64-frame blocks and the streaming thread, bank
//                              evicted from the page cache before and after it is loaded: late
//                              block requests (goal 0).
//   BM_LoadBankMemory          loading a 512 MiB bank whole (mode 0) from the page cache, GB/s
//                              (first_GBps: the first of the loads),
//                              against a plain sequential read of the same files (goal >= 1 GB/s).
//
// A folder without room for a bank skips the benchmarks that need it, with a message. With
// CALDER_BENCH_KEEP=1 the banks stay in CALDER_BENCH_DIR/calder-stream-bench and are used again by
// the next run (for profiling one benchmark at a time).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#endif

#include "engine/TesselEngine.h"
#include "engine/TesselEngineStart.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "engine/TesselStreamerWorker.h"
#include "engine/TesselVoiceExecution.h"
#include "model/TesselConfig.h"
#include "model/TesselData.h"
#include "model/TesselDataManager.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselStream.h"
#include "model/TesselStreamManager.h"
#include "model/TesselStreamSample.h"
#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRate = 48000;
constexpr int kBlock = 64;
constexpr int kZonesPerPreset = 125;
constexpr int kEngines = 4;  // an engine plays at most 256 voices; 4 x 250 voices

bool KeepBanks() {
  const char* keep = std::getenv("CALDER_BENCH_KEEP");
  return keep != nullptr && std::string(keep) == "1";
}

fs::path BenchDir() {
  const char* dir = std::getenv("CALDER_BENCH_DIR");
  const fs::path base(dir != nullptr ? dir : fs::temp_directory_path().string());
  return KeepBanks() ? base / "calder-stream-bench" : base / ("calder-stream-bench-" + std::to_string(::getpid()));
}

// Removes the folder when the program ends (unless the banks are kept).
struct Scratch {
  fs::path dir = BenchDir();
  Scratch() { fs::create_directories(dir); }
  ~Scratch() {
    if (KeepBanks()) return;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};
Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

bool HasRoom(uint64_t bytes, std::string* why) {
  struct statvfs st {};
  if (::statvfs(TheScratch().dir.c_str(), &st) != 0) return false;
  const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  if (free >= bytes + (1ULL << 30)) return true;
  *why = "not enough room in " + TheScratch().dir.string() + " (" + std::to_string(free >> 20) + " MiB free, " +
         std::to_string((bytes >> 20) + 1024) + " MiB needed; set CALDER_BENCH_DIR)";
  return false;
}

// A bank of `samples` 16-bit mono samples of `frames` frames each, every one its own pool file,
// looped from frame loopStart up to loopEnd (the last frame when -1; no loop when loopEnd is 0);
// preset p holds zones for keys 0..124, zone k playing sample p x 125 + k at its own pitch.
// Written through file-backed sources over one raw PCM file, so that the generator never holds
// more than one sample.
std::string MakeBank(const char* name, int samples, int frames, int loopStart = 30000, int loopEnd = -1) {
  const fs::path dir = TheScratch().dir;
  const std::string path = (dir / (std::string(name) + ".kvb")).string();
  const fs::path done = dir / (std::string(name) + ".done");
  if (KeepBanks() && fs::exists(done) && fs::exists(path)) return path;  // written whole by an earlier run
  const std::string raw = (dir / (std::string(name) + ".pcm")).string();
  {
    std::vector<int16_t> pcm(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      pcm[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(9000.0 * std::sin(2 * M_PI * 261.6 * t) +
                                                                       3000.0 * std::sin(2 * M_PI * 1307.0 * t)));
    }
    FILE* f = std::fopen(raw.c_str(), "wb");
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
  }
  auto* source = new CTesselFileStream(new CTesselPCFile(raw), true, kTesselFileRead);
  source->AddRef();
  source->byteOrder = kTesselLittleEndian;
  CTesselData bank;
  for (int i = 0; i < samples; ++i) {
    auto* sample = new CTesselStreamSample();
    sample->SetName(u"Bench", 5);
    sample->sampleRate = kRate;
    sample->channelMode = 1;
    sample->width = 2;
    sample->frameCount = frames;
    source->Seek(0);
    sample->ReadInterleavedPcm(*source);
    if (loopEnd != 0) {
      sample->SetLoop(loopStart, loopEnd < 0 ? frames - 1 : loopEnd - 1);
      sample->loopKind = 1;
    }
    bank.samples->SetAt(i, sample);
  }
  for (int p = 0; p * kZonesPerPreset < samples; ++p) {
    auto* preset = new CTesselPreset();
    preset->SetName(5, u"Bench");
    CTesselVoice* voice = preset->voices->At(0);
    for (int k = 0; k < kZonesPerPreset && p * kZonesPerPreset + k < samples; ++k) {
      CTesselSampleZone* zone = k == 0 ? voice->zones->At(0) : new CTesselSampleZone();
      zone->sampleNumber = static_cast<int16_t>(p * kZonesPerPreset + k);
      zone->rootKey = static_cast<uint8_t>(k);
      zone->keyWindow = CTesselTrapWin(static_cast<uint8_t>(k), 0, 0, static_cast<uint8_t>(k));
      if (k > 0) voice->zones->Append(zone);
    }
    bank.presets->SetAt(p, preset);
  }
  const int result = TsSaveBankFile(bank, path, kTesselFormatNative);
  source->Release();
  fs::remove(raw);
  if (result != 0) {
    std::fprintf(stderr, "stream_bench: writing %s failed (%d)\n", path.c_str(), result);
    return {};
  }
  if (KeepBanks()) std::fclose(std::fopen(done.c_str(), "w"));
  return path;
}

// The bank file and its pool files.
std::vector<std::string> BankFiles(const std::string& bankPath) {
  std::vector<std::string> files{bankPath};
  const fs::path pool = fs::path(CTesselPCFile::PoolPath(bankPath, 1, false)).parent_path();
  for (const auto& entry : fs::directory_iterator(pool)) files.push_back(entry.path().string());
  return files;
}

void Evict(const std::vector<std::string>& files) {
  for (const std::string& f : files) {
    const int fd = ::open(f.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// `cat FILE > /dev/null` over the files: bytes a second.
double CatRate(const std::vector<std::string>& files) {
  std::vector<char> buffer(128 * 1024);
  int64_t bytes = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (const std::string& f : files) {
    const int fd = ::open(f.c_str(), O_RDONLY);
    if (fd < 0) continue;
    for (ssize_t r; (r = ::read(fd, buffer.data(), buffer.size())) > 0;) bytes += r;
    ::close(fd);
  }
  return static_cast<double>(bytes) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Bytes this process has had read from the disk (read_bytes of /proc/self/io; the page cache's
// read-ahead for the process included), or -1 where the system does not tell.
int64_t DiskBytesRead() {
  FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return -1;
  char line[128];
  long long value = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "read_bytes: %lld", &value) == 1) break;
  }
  std::fclose(f);
  return value;
}

const std::string& BigBank(std::string* why) {
  static std::string path;
  static std::string reason;
  if (path.empty() && reason.empty()) {
    if (HasRoom(2ULL << 30, &reason)) path = MakeBank("big", 1000, 1 << 20);  // 1000 x 2 MiB
    if (path.empty() && reason.empty()) reason = "the 2 GiB bank could not be written";
  }
  *why = reason;
  return path;
}

const std::string& SmallBank(std::string* why) {
  static std::string path;
  static std::string reason;
  if (path.empty() && reason.empty()) {
    if (HasRoom(256ULL << 20, &reason)) path = MakeBank("small", 1000, 1 << 17);  // 1000 x 256 KiB
    if (path.empty() && reason.empty()) reason = "the 256 MiB bank could not be written";
  }
  *why = reason;
  return path;
}

// Engines playing `voices` voices of a bank, each on its own sample: engine e, part q plays
// preset 2e + q, keys 0..124.
struct Players {
  std::vector<std::unique_ptr<CTesselEngine, void (*)(CTesselEngine*)>> engines;

  Players(CTesselDataManager& data, int voices, bool realTime) {
    TesselEngineStartHooks hooks;
    hooks.makeExecution = &MakeTesselVoiceExecution;
    const int engineCount = (voices + 249) / 250;
    for (int e = 0; e < engineCount; ++e) {
      engines.emplace_back(StartTesselEngine({kRate, kBlock, 0}, hooks), &StopTesselEngine);
      CTesselEngine* engine = engines.back().get();
      engine->SetRealTime(realTime);
      engine->GetExecution()->SetBankPresets(data.GetBank()->presets);
      engine->AttachDataManager(&data, false);
      for (int q = 0; q < 2; ++q) engine->GetExecution()->SelectPartPreset(q, 2 * e + q);
      engine->ProcessBlock();  // the programs apply at the audio thread's next block
      for (int v = e * 250; v < std::min(voices, (e + 1) * 250); ++v) {
        const int local = v - e * 250;
        const uint8_t on[3] = {static_cast<uint8_t>(0x90 | (local / kZonesPerPreset)),
                               static_cast<uint8_t>(local % kZonesPerPreset), 100};
        engine->GetMidi()->Ring1().WriteBytes(on, 3);
      }
    }
  }
  ~Players() {
    for (auto& engine : engines) {
      engine->DetachDataManager(true);
      engine->GetExecution()->SetBankPresets(nullptr);
    }
  }
  int Voices() const {
    int n = 0;
    for (const auto& engine : engines) n += engine->GetExecution()->GetVoiceCount();
    return n;
  }
};

struct StreamingBank {
  CTesselPCSampleStreamer streamer;
  CTesselDataManager data;
  int result;
  // A pool of `buffers` blocks. A playing sample keeps the blocks it has played until no voice
  // plays it (then they are the first taken back), so the pool holds what the voices play.
  StreamingBank(const std::string& path, int mode, int buffers = 0)
      : data(0, true, &streamer, CTsSampleStreamManager::kMinPreloadFrames, mode) {
    data.Clear();
    data.SetSampleRate(kRate);
    result = data.LoadBank(new CTesselPCFile(path), nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    if (buffers > 0) data.GetStreamManager()->SetBudget(static_cast<int64_t>(buffers) * kTesselPlatformBlockSize);
    poolSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The pool's pages are faulted in while the benchmark goes on, as they are while notes play.
    pageWaiter = std::thread([this, t0] {
      data.GetStreamManager()->WaitForPoolPages();
      pagesSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
  }
  ~StreamingBank() {
    if (pageWaiter.joinable()) pageWaiter.join();
  }
  // Seconds until the pool's pages were all faulted in, from the start of making it.
  double PagesSeconds() {
    if (pageWaiter.joinable()) pageWaiter.join();
    return pagesSeconds;
  }
  double poolSeconds = 0.0;  // making the pool
  double pagesSeconds = 0.0;
  std::thread pageWaiter;
};

// Blocks of 64 KiB one voice of the big bank reads in `seconds` (its 2 MiB sample loops), with the
// look-ahead.
int BlocksPlayed(double seconds) {
  return static_cast<int>(std::min(seconds * kRate / 32768.0, (1 << 20) / 32768.0)) + 5;
}

void BM_StreamedVoicesOffline(benchmark::State& state) {
  std::string why;
  const std::string& path = BigBank(&why);
  if (path.empty()) return state.SkipWithError(why.c_str());
  const std::vector<std::string> files = BankFiles(path);
  for (auto _ : state) {
    Evict(files);
    const double cat = CatRate(files);
    Evict(files);
    StreamingBank bank(path, kTesselLoadStreamed, 1000 * BlocksPlayed(static_cast<double>(state.range(0))));
    if (bank.result != 0) return state.SkipWithError("the bank did not load");
    CTsSampleStreamManager* manager = bank.data.GetStreamManager();
    Evict(files);  // the read-ahead of the preloads as well
    Players players(bank.data, 1000, false);
    const int64_t blocks = static_cast<int64_t>(state.range(0)) * kRate / kBlock;
    const int64_t disk0 = DiskBytesRead();
    const auto t0 = std::chrono::steady_clock::now();
    int voices = 0;
    for (int64_t b = 0; b < blocks; ++b) {
      for (auto& engine : players.engines) engine->ProcessBlock();
      if (b == 2) voices = players.Voices();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double readSeconds = static_cast<double>(manager->TakeReadTime()) * 1e-6;
    const double bytes = static_cast<double>(manager->ReadsDone()) * kTesselPlatformBlockSize;
    state.counters["voices"] = voices;
    state.counters["late"] = static_cast<double>(manager->LateRequests());
    state.counters["read_errors"] = static_cast<double>(manager->ReadErrors());
    state.counters["read_MBps"] = bytes / readSeconds / 1e6;
    state.counters["cat_MBps"] = cat / 1e6;
    state.counters["disk_MB"] = static_cast<double>(DiskBytesRead() - disk0) / 1e6;
    state.counters["served_MB"] = bytes / 1e6;
    state.counters["pool_s"] = bank.poolSeconds;
    state.counters["pages_s"] = bank.PagesSeconds();
    state.counters["read_vs_cat"] = bytes / readSeconds / cat;
    state.counters["ns_per_voice_sample"] = seconds * 1e9 / (static_cast<double>(voices) * blocks * kBlock);
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_StreamedVoicesOffline)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Seconds of audio rendered per iteration set; memory (mode 0) or streamed (mode 1).
void BM_VoiceSample(benchmark::State& state) {
  std::string why;
  const std::string& path = SmallBank(&why);
  if (path.empty()) return state.SkipWithError(why.c_str());
  const int mode = static_cast<int>(state.range(0));
  StreamingBank bank(path, mode, 1000 * 6);
  if (bank.result != 0) return state.SkipWithError("the bank did not load");
  Players players(bank.data, 1000, false);
  for (auto& engine : players.engines) engine->ProcessBlock();
  const int voices = players.Voices();
  // CALDER_BENCH_SKIP_BLOCKS blocks first, unmeasured (under callgrind with --instr-atstart=no,
  // not instrumented either): past the preload, into what is streamed.
  const char* skip = std::getenv("CALDER_BENCH_SKIP_BLOCKS");
  for (int b = skip != nullptr ? std::atoi(skip) : 0; b > 0; --b) {
    for (auto& engine : players.engines) engine->ProcessBlock();
  }
  CALLGRIND_START_INSTRUMENTATION;
  int64_t blocks = 0;
  for (auto _ : state) {
    for (auto& engine : players.engines) engine->ProcessBlock();
    ++blocks;
  }
  state.counters["voices"] = voices;
  state.counters["late"] = static_cast<double>(bank.data.GetStreamManager()->LateRequests());
  state.SetItemsProcessed(blocks * kBlock * voices);  // voice-samples
  state.SetLabel(mode == 0 ? "memory" : "streamed");
}
// Registered in main: CALDER_BENCH_BLOCKS sets the blocks rendered (2000; fewer under callgrind).

void BM_StreamedVoicesRealTime(benchmark::State& state) {
  std::string why;
  const std::string& path = BigBank(&why);
  if (path.empty()) return state.SkipWithError(why.c_str());
  const char* env = std::getenv("CALDER_BENCH_RT_SECONDS");
  const double seconds = env != nullptr ? std::atof(env) : 60.0;
  for (auto _ : state) {
    Evict(BankFiles(path));
    StreamingBank bank(path, kTesselLoadStreamed, 256 * BlocksPlayed(seconds));
    if (bank.result != 0) return state.SkipWithError("the bank did not load");
    CTsSampleStreamManager* manager = bank.data.GetStreamManager();
    Evict(BankFiles(path));  // the read-ahead of the preloads as well
    Players players(bank.data, 256, true);
    const auto period = std::chrono::nanoseconds(1000000000LL * kBlock / kRate);
    const int64_t blocks = static_cast<int64_t>(seconds * kRate / kBlock);
    int64_t overruns = 0;
    auto next = std::chrono::steady_clock::now();
    int voices = 0;
    for (int64_t b = 0; b < blocks; ++b) {
      for (auto& engine : players.engines) engine->ProcessBlock();
      if (b == 4) voices = players.Voices();
      next += period;
      if (std::chrono::steady_clock::now() > next) ++overruns;
      std::this_thread::sleep_until(next);
    }
    state.counters["voices"] = voices;
    state.counters["late"] = static_cast<double>(manager->LateRequests());
    state.counters["read_errors"] = static_cast<double>(manager->ReadErrors());
    state.counters["reads"] = static_cast<double>(manager->ReadsDone());
    state.counters["dropped"] = static_cast<double>(manager->DroppedReads());
    state.counters["render_overruns"] = static_cast<double>(overruns);
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_StreamedVoicesRealTime)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_LoadBankMemory(benchmark::State& state) {
  std::string why;
  static std::string path;
  if (path.empty()) {
    if (!HasRoom(512ULL << 20, &why)) return state.SkipWithError(why.c_str());
    path = MakeBank("load", 256, 1 << 20);  // 256 x 2 MiB
    if (path.empty()) return state.SkipWithError("the 512 MiB bank could not be written");
  }
  const std::vector<std::string> files = BankFiles(path);
  int64_t bytes = 0;
  for (const std::string& f : files) bytes += static_cast<int64_t>(fs::file_size(f));
  CatRate(files);  // into the page cache
  const double cat = CatRate(files);
  double first = 0.0;
  for (auto _ : state) {
    CTesselData* bank = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    const int result = TsLoadBankFile(path, kTesselLoadMemory, &bank);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    delete bank;
    if (result != 0) return state.SkipWithError("the bank did not load");
    if (first == 0.0) first = seconds;
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  // The first load writes memory the program has not used yet; the later ones follow the free of
  // the bank before them (as when a bank replaces another).
  state.counters["first_GBps"] = static_cast<double>(bytes) / first / 1e9;
  state.counters["cat_GBps"] = cat / 1e9;
}
BENCHMARK(BM_LoadBankMemory)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  // For bench/stream_memory.sh: "--make-bank NAME SAMPLES FRAMES [LOOP_START LOOP_END]" writes
  // the bank MakeBank makes (LOOP_END 0: not looped; keep it with CALDER_BENCH_KEEP=1) and prints
  // its path; "--live-settings OUT.wav" sets the settings calder-live streams with (the file
  // driver's output in CALDER_REGISTRY_DIR).
  if ((argc == 5 || argc == 7) && std::string(argv[1]) == "--make-bank") {
    const std::string path = argc == 7 ? MakeBank(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                                                  std::atoi(argv[6]))
                                       : MakeBank(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (path.empty()) return 1;
    std::printf("%s\n", path.c_str());
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--live-settings") {
    using namespace calder::platform;
    const std::string out = argv[2];
    const bool ok =
        RegistryCreateKey(RegistryRoot::LocalMachine, u"Software\\ASIO\\File") == 0 &&
        RegistrySetString(RegistryRoot::LocalMachine, u"Software\\ASIO\\File", u"Path", Utf8ToWide(out)) == 0 &&
        RegistryCreateKey(RegistryRoot::CurrentUser, kTesselSettingsKey) == 0 &&
        RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Streaming Enable", 1) == 0;
    return ok ? 0 : 1;
  }
  const char* blocks = std::getenv("CALDER_BENCH_BLOCKS");
  benchmark::RegisterBenchmark("BM_VoiceSample", BM_VoiceSample)
      ->Arg(0)
      ->Arg(1)
      ->Iterations(blocks != nullptr && std::atoi(blocks) > 0 ? std::atoi(blocks) : 2000)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
