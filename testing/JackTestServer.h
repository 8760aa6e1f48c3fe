// A JACK server of the dummy back end under a name of its own, for tests, with a client of the
// test's on it while it lives. The machine's JACK server table has a few slots only: while other
// tests' servers fill it, jackd ends at once ("Too many servers already active"), so it is started
// again until it comes up, for two minutes at most (a bound for a loaded machine, not a pace).
#pragma once

#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace calder::testing {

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
      client_ = jack_client_open("calder-test", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &opened,
                                 name.c_str());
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

}  // namespace calder::testing
