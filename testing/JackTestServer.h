// A JACK server of the dummy back end under a name of its own, for tests, with a client of the
// test's on it while it lives. The machine's JACK server table has a few slots only: while other
// tests' servers fill it, jackd ends at once ("Too many servers already active"), so it is started
// again until it comes up, for two minutes at most (a bound for a loaded machine, not a pace).
//
// jackd2 puts a client's notification socket at /dev/shm/jack_<client name>_<uid>_0, whatever
// server the client is on: two clients of one name opening at the same moment on two servers
// unlink and take each other's socket, and one of them fails ("Cannot open <name> client",
// "CheckRes error") or waits for ever. Tests run side by side, each on a server of its own, so
// every JACK client of a test has a name of its own: JackClientName gives the test's client names,
// and NameProgramJackClient the one the program's JACK driver opens.
#pragma once

#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/RegistryStore.h"
#include "platform/audio/AudioDriver.h"

extern char** environ;

namespace calder::testing {

// A name for a test's client on `server` that no test on another server uses.
inline std::string JackClientName(const std::string& server, const std::string& role) {
  return server + "-" + role;
}

// Starts jackd with `args` (jackd first, `-n name` among them) for tests whose process must open
// no JACK client of its own, or that signal the server themselves. Returns once the server's
// socket is there; a jackd that ends at once (the server table full) is started again, for two
// minutes at most. A jackd still running after three seconds without the socket where this JACK
// puts it counts as up. -1 when it never comes up.
inline pid_t SpawnJackServer(const std::string& name, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::filesystem::path socket =
      "/dev/shm/jack_" + name + "_" + std::to_string(getuid()) + "_0";
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < end) {
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;  // ended at once: try again
      std::error_code error;
      if (std::filesystem::exists(socket, error) ||
          std::chrono::steady_clock::now() - started > std::chrono::seconds(3))
        return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a slot may free meanwhile
  }
  return -1;
}

class JackTestServer {
 public:
  JackTestServer(const std::string& name, int rate, int period) {
    const std::string r = std::to_string(rate), p = std::to_string(period);
    const char* args[] = {"jackd", "-n", name.c_str(), "-d", "dummy", "-r", r.c_str(), "-p", p.c_str(), nullptr};
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!client_ && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) == pid_) {
        if (pid_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a slot may free meanwhile
        if (posix_spawnp(&pid_, "jackd", nullptr, nullptr, const_cast<char**>(args), environ) != 0) {
          pid_ = -1;
          return;
        }
      }
      jack_status_t opened{};
      client_ = jack_client_open(JackClientName(name, "test").c_str(),
                                 static_cast<jack_options_t>(JackNoStartServer | JackServerName), &opened, name.c_str());
      if (!client_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~JackTestServer() {
    if (client_) jack_client_close(client_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  // Ends the server now (the test's client first); false when it still runs after `seconds`.
  bool Stop(int seconds) {
    if (client_) jack_client_close(client_);
    client_ = nullptr;
    if (pid_ <= 0) return true;
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return true;
  }
  JackTestServer(const JackTestServer&) = delete;
  JackTestServer& operator=(const JackTestServer&) = delete;
  bool Up() const { return client_ != nullptr; }

 private:
  pid_t pid_ = -1;
  jack_client_t* client_ = nullptr;
};

// The client name the program's JACK driver opens under (in the registry the test's processes
// share): the server's name and "nova", not the "Calder Nova" every program would take. Installs
// the drivers' keys first, so the key it writes to is complete.
inline std::string NameProgramJackClient(const std::string& server) {
  using namespace calder::platform;
  const std::string name = JackClientName(server, "nova");
  InstallAudioDrivers();
  RegistrySetString(RegistryRoot::LocalMachine, std::u16string(kAudioDriverListKey) + u"\\JACK", u"Client Name",
                    std::u16string(name.begin(), name.end()));
  return name;
}

}  // namespace calder::testing
