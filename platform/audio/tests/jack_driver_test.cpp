// The JACK back end against a real server (the dummy back end, started here under its own name):
// stopping the driver while a late buffer switch still runs. JACK ends a client's process thread
// by cancelling it as soon as the server has let go of the client; a host whose callback is slower
// than the period (a loaded machine) is still inside it then. The stop must wait for the callback
// to finish, and the driver must start again afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/RegistryStore.h"
#include "platform/audio/AudioBackends.h"
#include "testing/JackTestServer.h"

extern char** environ;

using namespace calder::platform;

namespace {

std::atomic<int> gStarted{0};
std::atomic<int> gFinished{0};
std::atomic<bool> gSlow{true};

// Counts the callback as finished when its frame is left normally.
struct FinishMark {
  ~FinishMark() { gFinished.fetch_add(1); }
};

// Not inlined and not known to be free of exceptions, so the switch below keeps cleanup code for
// its mark around it, as the engine's render does for its own objects.
__attribute__((noinline)) void Touch(volatile int* value) { *value = *value + 1; }

// Far slower than JACK's period while gSlow is set: each call holds the thread for 300 ms.
void SlowSwitch(long, bool) {
  FinishMark mark;
  gStarted.fetch_add(1);
  volatile int work = 0;
  Touch(&work);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (gSlow.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
    for (int i = 0; i < 1000; ++i) work = work + 1;
}

// Runs in a child process, so that a program the stop ends shows as a failed exit. 0: the stop
// waited for the late callback and the driver played again after it; other codes name the step.
int StopWhileTheCallbackRuns(const std::u16string& key) {
  auto driver = CreateJackAudioDriver(key);
  bool ready = false;
  for (int i = 0; i < 100 && !(ready = driver->Init(nullptr)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!ready) return 10;
  int32_t frames = 0;
  driver->GetBufferSize(nullptr, nullptr, &frames, nullptr);
  AudioBufferInfo info{};
  info.channelNum = 0;
  AudioCallbacks callbacks{};
  callbacks.bufferSwitch = &SlowSwitch;
  if (driver->CreateBuffers(&info, 1, frames, &callbacks) != kAudioOk || driver->Start() != kAudioOk) return 11;
  for (int i = 0; i < 500 && gStarted.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (gStarted.load() == 0) return 12;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well inside the slow callback
  driver->Stop();
  if (gFinished.load() != gStarted.load()) return 13;  // a callback was cut off
  gSlow.store(false);
  const int before = gStarted.load();
  if (driver->Start() != kAudioOk) return 14;
  for (int i = 0; i < 500 && gStarted.load() < before + 10; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (gStarted.load() < before + 10) return 15;
  driver.reset();
  return gFinished.load() == gStarted.load() ? 0 : 16;
}

TEST(JackDriver, StopWaitsForALateCallbackAndStartsAgain) {
  const std::string server = "calder-jack-driver-" + std::to_string(getpid());
  char pattern[] = "/tmp/calder-jack-driver-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  setenv("CALDER_REGISTRY_DIR", folder.c_str(), 1);
  const std::u16string key = std::u16string(kAudioDriverListKey) + u"\\JACK";
  RegistryCreateKey(RegistryRoot::LocalMachine, key);
  RegistrySetString(RegistryRoot::LocalMachine, key, u"Server", std::u16string(server.begin(), server.end()));
  RegistrySetDword(RegistryRoot::LocalMachine, key, u"Auto Connect", 0);
  const std::string client = calder::testing::JackClientName(server, "driver");
  RegistrySetString(RegistryRoot::LocalMachine, key, u"Client Name", std::u16string(client.begin(), client.end()));
  const pid_t jackd =
      calder::testing::SpawnJackServer(server, {"jackd", "-n", server, "-r", "-d", "dummy", "-r", "48000", "-p", "64"});
  ASSERT_GT(jackd, 0) << "jackd could not be started";

  // The client lives in a child of its own; this process opens no JACK client before the fork.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(StopWhileTheCallbackRuns(key));
  int status = 0;
  waitpid(child, &status, 0);
  kill(jackd, SIGTERM);
  waitpid(jackd, nullptr, 0);
  std::filesystem::remove_all(folder);
  unsetenv("CALDER_REGISTRY_DIR");

  ASSERT_FALSE(WIFSIGNALED(status)) << "the stop ended the program (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
