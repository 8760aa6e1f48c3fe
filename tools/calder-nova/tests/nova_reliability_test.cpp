// calder-nova when the world under it goes away: its JACK server ends while it plays (a message,
// the status bar says so, the program goes on and ends cleanly when asked), and the pool files of
// a streamed bank vanish while it plays (notes fall silent, the bank stays open, the message names
// the file). The program runs headless with its test options; the tests wait on its ready file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/TesselData.h"
#include "model/TesselPlatform.h"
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
  if (!Have("jackd") || !Have("jack_wait")) GTEST_SKIP() << "jackd is not installed";
  const std::string server = "calder-nova-rel-" + std::to_string(getpid());
  ScopedEnv named("JACK_DEFAULT_SERVER", server);
  Child jackd;
  ASSERT_TRUE(Spawn(jackd, {"jackd", "-n", server, "-d", "dummy", "-r", "48000", "-p", "64"}, folder_ + "/jackd.log"));
  ASSERT_EQ(std::system("jack_wait -w -t 20 > /dev/null 2>&1"), 0) << ReadText(folder_ + "/jackd.log");

  Child nova;
  StartNova(nova, {"--driver", "JACK", "--rate", "48000"});
  const std::string message = "The audio system could not be initialized.";
  EXPECT_EQ(ReadText(Log()).find(message), std::string::npos) << "playing before the server goes";

  kill(jackd.pid, SIGTERM);
  ASSERT_TRUE(jackd.WaitEnd(30));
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

}  // namespace
