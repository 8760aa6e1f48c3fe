// The instrument as a musician starts it: `calder-nova` on the demo bank, from the process's start
// to its first frame painted with the bank on the mixer page (the program's ready file, written once
// the window is painted), without a display and on an X server (Xvfb, started here); beside it
// `calder-render` on the same bank rendering the demo piece, start to exit. Goal: the first frame
// under 1 s. The runs alternate, so neither profits from the other's warm caches.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "tools/calder-bank/DemoBank.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/calder-nova-bench-XXXXXX";
    folder = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    bank = folder + "/Demo.kvb";
    if (TsSaveBankFile(*demo, bank, kTesselFormatNative) != 0) bank.clear();
  }
  ~Scratch() {
    StopX();
    fs::remove_all(folder);
  }
  // An X server of our own on the first free display from 140 (its socket shows it is up).
  bool StartX() {
    if (xvfb > 0) return true;
    for (int n = 140; n < 240; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (Exists(socket) || Exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      display = ":" + std::to_string(n);
      const char* args[] = {"Xvfb", display.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", nullptr};
      if (posix_spawnp(&xvfb, "Xvfb", nullptr, nullptr, const_cast<char**>(args), environ) != 0) return xvfb = -1, false;
      for (int i = 0; i < 500; ++i) {
        if (Exists(socket)) return true;
        int status = 0;
        if (waitpid(xvfb, &status, WNOHANG) == xvfb) break;  // lost the race for this display
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      StopX();
    }
    return false;
  }
  void StopX() {
    if (xvfb <= 0) return;
    kill(xvfb, SIGTERM);
    int status = 0;
    waitpid(xvfb, &status, 0);  // (already reaped when it lost a race: then this returns at once)
    xvfb = -1;
  }
  std::string folder;
  std::string bank;
  std::string display;
  pid_t xvfb = -1;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  std::vector<char*> args;
  std::vector<char*> envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Seconds from calder-nova's start to its ready file (the first frame painted), or < 0.
double NovaFirstFrame(const Scratch& s, bool onX) {
  const std::string ready = s.folder + "/ready";
  const std::string shot = s.folder + "/shot.png";
  fs::remove(ready);
  std::vector<std::string> argv{CALDER_NOVA_PATH, s.bank, "--driver", "Null", "--page", "mixer", "--ready-file", ready,
                                "--exit-after", "1"};
  if (onX) argv.push_back("-ns");
  else argv.insert(argv.end(), {"--headless", "--screenshot", shot});
  const auto begin = Clock::now();
  const pid_t pid = Spawn(argv, onX ? s.display : std::string());
  if (pid <= 0) return -1;
  double seconds = -1;
  for (;;) {
    if (Exists(ready)) {
      seconds = std::chrono::duration<double>(Clock::now() - begin).count();
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;  // ended without a frame
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds;
}

// Seconds calder-render takes on the same bank and the demo piece, start to exit, or < 0.
double RenderRun(const Scratch& s) {
  const std::vector<std::string> argv{CALDER_RENDER_PATH, "--bank", s.bank, "--script", CALDER_DEMO_SCRIPT,
                                      "--seconds", "4", "--out", s.folder + "/render.wav"};
  const auto begin = Clock::now();
  const pid_t pid = Spawn(argv, std::string());
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void FirstFrame(benchmark::State& state, bool onX) {
  Scratch& s = TheScratch();
  if (s.bank.empty()) return state.SkipWithError("the demo bank could not be written");
  if (onX && !s.StartX()) return state.SkipWithError("Xvfb could not be started");
  // One run of each first: the system's caches (fonts, libraries) warm for both sides.
  if (NovaFirstFrame(s, onX) < 0) return state.SkipWithError("calder-nova painted no frame");
  if (RenderRun(s) < 0) return state.SkipWithError("calder-render failed");
  double nova = 0, render = 0, worst = 0;
  int round = 0;
  for (auto _ : state) {
    double n = 0, r = 0;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (round % 2 == 0)) n = NovaFirstFrame(s, onX);
      else r = RenderRun(s);
    }
    ++round;
    if (n < 0 || r < 0) return state.SkipWithError("a run failed");
    nova += n;
    render += r;
    worst = std::max(worst, n);
    state.SetIterationTime(n);
  }
  const double count = static_cast<double>(state.iterations());
  state.counters["nova_first_frame_ms"] = nova / count * 1000.0;
  state.counters["nova_worst_ms"] = worst * 1000.0;
  state.counters["render_ms"] = render / count * 1000.0;
  state.counters["ratio_nova_to_render"] = render > 0 ? nova / render : 0.0;
  std::printf("%s: calder-nova first frame %.1f ms (worst %.1f), calder-render %.1f ms, ratio %.2f\n",
              onX ? "Xvfb" : "headless", nova / count * 1000.0, worst * 1000.0, render / count * 1000.0,
              render > 0 ? nova / render : 0.0);
}

void BM_NovaFirstFrameHeadless(benchmark::State& state) { FirstFrame(state, false); }
void BM_NovaFirstFrameOnX(benchmark::State& state) { FirstFrame(state, true); }
BENCHMARK(BM_NovaFirstFrameHeadless)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_NovaFirstFrameOnX)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
