// calder-nova when the world under it goes away: its JACK server ends while it plays (a message,
// the status bar says so, the program goes on and ends cleanly when asked), and the pool files of
// a streamed bank vanish while it plays (notes fall silent, the bank stays open, the message names
// the file). The program runs headless with its test options; the tests wait on its ready file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "model/TesselSample.h"
#include "testing/JackTestServer.h"
#include "tools/calder-bank/DemoBank.h"
#include "tools/calder-nova/tests/NovaTestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nova_test::ReadText;

// Sets an environment variable for the test's life and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A process of the test's own, killed at the end if it still runs.
struct Child {
  pid_t pid = -1;
  int status = 0;
  bool Running() {
    if (pid <= 0) return false;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return false;
    }
    return true;
  }
  // Waits up to `seconds` for the end; false when it still runs.
  bool WaitEnd(double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Running())
      if (Clock::now() > until) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
  }
  int ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
};

// Starts argv with stdout and stderr into `log`.
bool Spawn(Child& child, const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc = posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) child.pid = -1;
  return rc == 0;
}

bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Have(const char* tool) { return std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) == 0; }

class NovaReliability : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calder-nova-rel-XXXXXX";
    folder_ = mkdtemp(pattern);
    env_.emplace_back(std::make_unique<ScopedEnv>("CALDER_REGISTRY_DIR", folder_ + "/registry"));
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", folder_ + "/data"));
    env_.emplace_back(std::make_unique<ScopedEnv>("ASAN_OPTIONS", "detect_leaks=0"));
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    bank_ = folder_ + "/Demo.kvb";
    ASSERT_EQ(TsSaveBankFile(*demo, bank_, kTesselFormatNative), 0);
  }
  void TearDown() override {
    env_.clear();
    fs::remove_all(folder_);
  }
  // calder-nova headless on the demo bank with `extra` options, until `seconds` or a signal.
  void StartNova(Child& nova, const std::vector<std::string>& extra, int seconds = 120) {
    std::vector<std::string> argv{CALDER_NOVA,    bank_,         "--headless",   "--screenshot", folder_ + "/shot.png",
                                  "--seconds",    std::to_string(seconds),       "--ready-file", Ready(),
                                  "--result-file", Result()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(Spawn(nova, argv, Log()));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Ready()) || !nova.Running(); }, 120));
    ASSERT_TRUE(nova.Running()) << ReadText(Log());
  }
  std::string Ready() const { return folder_ + "/ready"; }
  std::string Result() const { return folder_ + "/result.txt"; }
  std::string Log() const { return folder_ + "/nova.log"; }

  std::string folder_;
  std::string bank_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(NovaReliability, SurvivesItsJackServerGoingAway) {
  if (!Have("jackd")) GTEST_SKIP() << "jackd is not installed";
  // A server that goes while a client plays may leave its entry in JACK's table of servers, which
  // holds eight; an entry is taken back only by the next server of the same name, so the name is
  // the same in every run.
  const std::string server = "calder-nova-rel";
  ScopedEnv named("JACK_DEFAULT_SERVER", server);
  calder::testing::JackTestServer jackd(server, 48000, 64);
  ASSERT_TRUE(jackd.Up()) << "no JACK server named " << server;
  calder::testing::NameProgramJackClient(server);

  Child nova;
  StartNova(nova, {"--driver", "JACK", "--rate", "48000"});
  const std::string message = "The audio system could not be initialized.";
  EXPECT_EQ(ReadText(Log()).find(message), std::string::npos) << "playing before the server goes";

  ASSERT_TRUE(jackd.Stop(30));
  ASSERT_TRUE(WaitFor([&] { return ReadText(Log()).find(message) != std::string::npos || !nova.Running(); }, 60))
      << ReadText(Log());
  EXPECT_NE(ReadText(Log()).find(message), std::string::npos) << ReadText(Log());
  ASSERT_TRUE(nova.Running()) << "the program goes on without its server";

  // Asked to end, it ends at once and cleanly, and its status bar says why it is silent.
  kill(nova.pid, SIGTERM);
  ASSERT_TRUE(nova.WaitEnd(60)) << "no hang on the way out";
  EXPECT_EQ(nova.ExitCode(), 0) << ReadText(Log());
  const std::string result = ReadText(Result());
  EXPECT_NE(result.find("status=No audio device: choose one in Preferences\n"), std::string::npos) << result;
  EXPECT_NE(result.find("current=Calder Nova"), std::string::npos) << result;
}

// A stereo float file's samples, interleaved; empty when unreadable.
std::vector<float> ReadWav(const std::string& wav, int* rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  *rate = info.samplerate * info.channels;  // interleaved values a second
  return frames;
}

// The loudest value between two times (seconds).
double Peak(const std::vector<float>& values, int rate, double from, double to) {
  double peak = 0;
  const auto end = std::min(values.size(), static_cast<size_t>(to * rate));
  for (size_t i = static_cast<size_t>(std::max(0.0, from) * rate); i < end; ++i)
    peak = std::max(peak, static_cast<double>(std::fabs(values[i])));
  return peak;
}

TEST_F(NovaReliability, PoolFilesVanishingWhileItPlaysSilenceTheirNotesOnly) {
  // The demo bank with a ten-second sine (no loop) as the pad's sample: past its first second (the
  // preload) the note streams from its pool file.
  std::unique_ptr<CTesselData> bank(MakeDemoBank());
  CTesselSample* sine = bank->samples->At(1);
  ASSERT_NE(sine, nullptr);
  constexpr int kFrames = 441000;
  sine->FreeChannelData();
  ASSERT_TRUE(sine->AllocateChannelData(kFrames, 2));
  auto* data = static_cast<int16_t*>(sine->GetChannelData(0));
  for (int i = 0; i < kFrames; ++i) data[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440.0 * i / 44100.0));
  sine->SetLoop(0, kFrames - 1);
  sine->loopKind = 0;
  sine->loopInRelease = 0;
  bank_ = folder_ + "/Stream.kvb";
  ASSERT_EQ(TsSaveBankFile(*bank, bank_, kTesselFormatNative), 0);
  const fs::path pool = fs::path(folder_) / "SamplePool";
  ASSERT_TRUE(fs::exists(pool / "StreamSL001.kbl"));
  // Channel 1 (the pad) holds A4 from one second on.
  const std::string script = folder_ + "/piece.txt";
  {
    std::ofstream out(script);
    out << "44100 90 45 64\n";
  }
  const std::string wav = folder_ + "/out.wav";
  Child nova;
  StartNova(nova, {"--driver", "File", "--out", wav, "--script", script}, 8);

  // The files go while the bank plays: emptied (a reader holding them open sees that), then removed.
  for (const auto& entry : fs::directory_iterator(pool)) fs::resize_file(entry.path(), 0);
  fs::remove_all(pool);
  const std::string message = "A sample file of the bank cannot be read.";
  ASSERT_TRUE(WaitFor([&] { return ReadText(Log()).find(message) != std::string::npos || !nova.Running(); }, 60))
      << ReadText(Log());
  const std::string log = ReadText(Log());
  EXPECT_NE(log.find(message), std::string::npos) << log;
  EXPECT_NE(log.find("StreamSL001.kbl"), std::string::npos) << "the message names the file: " << log;
  ASSERT_TRUE(nova.WaitEnd(60));
  EXPECT_EQ(nova.ExitCode(), 0) << ReadText(Log());
  EXPECT_NE(ReadText(Result()).find("Stream.kvb"), std::string::npos) << "the bank stays open: " << ReadText(Result());

  // The note sounds from its preload (one second), then falls silent; what is left is the reverb's
  // tail. The file's clock starts with the driver, before the script's: the note is found in it.
  int rate = 0;
  const std::vector<float> out = ReadWav(wav, &rate);
  ASSERT_GT(rate, 0);
  size_t onset = 0;
  while (onset < out.size() && std::fabs(out[onset]) < 0.005f) ++onset;
  ASSERT_LT(onset, out.size()) << "the note never sounded";
  const double at = static_cast<double>(onset) / rate;
  const double length = static_cast<double>(out.size()) / rate;
  ASSERT_GT(length, at + 3.5) << "the run ended too soon after the note to hear it fall silent";
  const double playing = Peak(out, rate, at + 0.1, at + 0.8);
  EXPECT_GT(playing, 0.01);
  EXPECT_LT(Peak(out, rate, at + 3.0, length), playing * 0.02);
}

}  // namespace
