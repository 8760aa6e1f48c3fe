// First loads of a bank from the page cache, one fresh process a load.
//
// A process that loads a bank for the first time writes memory it has never touched: every page of
// the samples is faulted in (and zeroed) by the kernel before the read fills it. A benchmark that
// loads the same bank again and again in one process measures the later loads, which reuse the
// freed memory, and hides that cost. Here every measured load is its own process (this program run
// again with "--load-once"), after the files were read once so that they come from the page cache.
//
//   BM_FirstLoad/thp:1     transparent huge pages as the machine sets them (madvise or always)
//   BM_FirstLoad/thp:0     huge pages off for the loading process (prctl PR_SET_THP_DISABLE)
//   BM_Cat                 `cat FILES > /dev/null` of the same files: 128 KiB reads into one buffer
//
// Counters: GBps (the median of the loads), cat_GBps (the median of as many cat runs, made between
// the loads), ratio (GBps / cat_GBps), minflt (minor page faults of a loading process, median),
// loads. The bank is CALDER_LOAD_BANK (a bank file with its pool folder; bench/first_load.sh makes
// one of about 500 MB with stream_bench --make-bank); CALDER_LOAD_RUNS sets the loads (default 7).
//
//   first_load_bench --load-once BANK [--thp-off]
//       loads BANK once in memory mode and prints "seconds bytes minflt" (bytes: the samples'
//       data); exits 1 when the bank does not load.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "model/TesselData.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselSample.h"

namespace {

namespace fs = std::filesystem;

std::string BankPath() {
  const char* path = std::getenv("CALDER_LOAD_BANK");
  return path != nullptr ? path : "";
}

int Runs() {
  const char* runs = std::getenv("CALDER_LOAD_RUNS");
  const int n = runs != nullptr ? std::atoi(runs) : 0;
  return n > 0 ? n : 7;
}

std::vector<std::string> BankFiles(const std::string& bankPath) {
  std::vector<std::string> files{bankPath};
  const fs::path pool = fs::path(CTesselPCFile::PoolPath(bankPath, 1, false)).parent_path();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(pool, error)) files.push_back(entry.path().string());
  std::sort(files.begin() + 1, files.end());
  return files;
}

// `cat FILES > /dev/null`: seconds for the files.
double CatSeconds(const std::vector<std::string>& files) {
  std::vector<char> buffer(128 * 1024);
  const auto t0 = std::chrono::steady_clock::now();
  for (const std::string& f : files) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int64_t FilesBytes(const std::vector<std::string>& files) {
  int64_t bytes = 0;
  std::error_code error;
  for (const std::string& f : files) bytes += static_cast<int64_t>(fs::file_size(f, error));
  return bytes;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct Load {
  double seconds = 0.0;
  double minflt = 0.0;
};

// One load in a fresh process: this program again, with "--load-once".
bool LoadInChild(const std::string& bank, bool thp, Load* load) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::dup2(out[1], 1);
    const char* argv[] = {"/proc/self/exe", "--load-once", bank.c_str(), thp ? nullptr : "--thp-off", nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(out[1]);
  char text[256] = {};
  size_t got = 0;
  for (ssize_t r; got + 1 < sizeof text && (r = ::read(out[0], text + got, sizeof text - 1 - got)) > 0;)
    got += static_cast<size_t>(r);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  long long bytes = 0, minflt = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text, "%lf %lld %lld", &load->seconds, &bytes, &minflt) != 3)
    return false;
  load->minflt = static_cast<double>(minflt);
  return true;
}

double gCatSeconds = 0.0;  // median of the cat runs made between the loads (BM_FirstLoad)

void BM_FirstLoad(benchmark::State& state) {
  const std::string bank = BankPath();
  if (bank.empty()) return state.SkipWithError("set CALDER_LOAD_BANK to a bank file (bench/first_load.sh makes one)");
  const std::vector<std::string> files = BankFiles(bank);
  const int64_t bytes = FilesBytes(files);
  const bool thp = state.range(0) != 0;
  std::vector<double> loads, cats, faults;
  CatSeconds(files);  // into the page cache
  for (auto _ : state) {
    for (int i = 0; i < Runs(); ++i) {
      cats.push_back(CatSeconds(files));
      Load load;
      if (!LoadInChild(bank, thp, &load)) return state.SkipWithError("the bank did not load");
      loads.push_back(load.seconds);
      faults.push_back(load.minflt);
    }
    state.SetIterationTime(Median(loads));
  }
  const double load = Median(loads), cat = Median(cats);
  gCatSeconds = cat;
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["GBps"] = static_cast<double>(bytes) / load / 1e9;
  state.counters["cat_GBps"] = static_cast<double>(bytes) / cat / 1e9;
  state.counters["ratio"] = cat / load;
  state.counters["minflt"] = Median(faults);
  state.counters["loads"] = static_cast<double>(loads.size());
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_FirstLoad)->ArgName("thp")->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Cat(benchmark::State& state) {
  const std::string bank = BankPath();
  if (bank.empty()) return state.SkipWithError("set CALDER_LOAD_BANK");
  const std::vector<std::string> files = BankFiles(bank);
  const int64_t bytes = FilesBytes(files);
  std::vector<double> cats;
  CatSeconds(files);
  for (auto _ : state) {
    for (int i = 0; i < Runs(); ++i) cats.push_back(CatSeconds(files));
    state.SetIterationTime(Median(cats));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["GBps"] = static_cast<double>(bytes) / Median(cats) / 1e9;
}
BENCHMARK(BM_Cat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int LoadOnce(const std::string& path, bool thp) {
  if (!thp) ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  CTesselData* bank = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  const int result = TsLoadBankFile(path, kTesselLoadMemory, &bank);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (result != 0 || bank == nullptr) {
    std::fprintf(stderr, "first_load_bench: %s did not load (result %d)\n", path.c_str(), result);
    return 1;
  }
  int64_t bytes = 0;
  for (int i = 0; i < bank->samples->Count(); ++i)
    if (const CTesselSample* s = bank->samples->At(i)) bytes += s->GetMemorySize();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%.6f %lld %ld\n", seconds, static_cast<long long>(bytes), usage.ru_minflt);
  std::fflush(stdout);
  // The bank is left to the end of the process: the load, not the free, is measured.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--load-once")
    return LoadOnce(argv[2], !(argc >= 4 && std::string(argv[3]) == "--thp-off"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
