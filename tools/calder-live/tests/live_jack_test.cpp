// calder-live end to end: a JACK server with the dummy back end (started here under its own name),
// the demo bank, a script holding A4, and this test's own JACK client recording what the
// instrument plays.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "testing/JackTestServer.h"

extern char** environ;

namespace {

// Starts a program; its standard output (and with `errorsToo` its error output) goes to `output`
// when given.
pid_t Spawn(const std::vector<std::string>& args, const std::string& output = {}, bool errorsToo = false) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty())
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!output.empty() && errorsToo) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Frequency of a tone from the median length of its periods (rising zero crossings placed by
// linear interpolation). The median is blind to the odd cycle a late callback on a loaded machine
// cuts or doubles, which would move an average.
double MeasureFrequency(const std::vector<float>& x, double rate) {
  std::vector<double> periods;
  double last = -1;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (last >= 0) periods.push_back(t - last);
      last = t;
    }
  }
  if (periods.size() < 3) return 0.0;
  std::nth_element(periods.begin(), periods.begin() + static_cast<long>(periods.size() / 2), periods.end());
  return rate / periods[periods.size() / 2];
}

// Removes what a run under `server`'s name left in /dev/shm: the instrument's shared MIDI port table
// and events (named by the prefix this test gives them) and the semaphores JACK keeps for a client
// whose server went away under it. The names are this test's own, so each run would leave new ones.
void RemoveSharedObjects(const std::string& server) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(server + "-", 0) == 0 || name.rfind("sem." + server + "-", 0) == 0 ||
        (name.rfind("jack_sem.", 0) == 0 && name.find("_" + server + "_") != std::string::npos)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

// Records one input port into memory on JACK's process thread.
struct Recorder {
  static int Process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<Recorder*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->port, n));
    size_t at = self->frames.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < n && at < self->samples.size(); ++i) self->samples[at++] = in[i];
    self->frames.store(at, std::memory_order_release);
    return 0;
  }
  jack_port_t* port = nullptr;
  std::vector<float> samples = std::vector<float>(48000 * 2);
  std::atomic<size_t> frames{0};
};

TEST(CalderLive, PlaysTheDemoBankOnAJackServer) {
  const std::string server = "calder-live-test-" + std::to_string(getpid());
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / server;
  std::filesystem::create_directories(dir);
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  setenv("CALDER_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  setenv("CALDER_SHARED_PREFIX", server.c_str(), 1);
  const pid_t jackd =
      calder::testing::SpawnJackServer(server, {"jackd", "-n", server, "-r", "-d", "dummy", "-r", "48000", "-p", "256"});
  ASSERT_GT(jackd, 0) << "jackd could not be started";
  const std::string nova = calder::testing::NameProgramJackClient(server);

  // Connect once the server answers.
  jack_client_t* client = nullptr;
  for (int i = 0; i < 100 && !client; ++i) {
    jack_status_t status{};
    client = jack_client_open(calder::testing::JackClientName(server, "recorder").c_str(), JackNoStartServer, &status);
    if (!client) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(client, nullptr) << "no JACK server named " << server;
  Recorder recorder;
  recorder.port = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client, &Recorder::Process, &recorder);

  const std::string bank = (dir / "demo.kvb").string();
  const std::string script = (dir / "a4.txt").string();
  ASSERT_EQ(std::system((std::string(CALDER_BANK_TOOL) + " demo " + bank + " > /dev/null").c_str()), 0);
  std::ofstream(script) << "0 90 45 64\n";
  const std::string log = (dir / "live.txt").string();
  const pid_t live = Spawn({CALDER_LIVE_TOOL, "--driver", "JACK", "--bank", bank, "--program", "0",
                            "--script", script, "--seconds", "30"},
                           log);
  ASSERT_GT(live, 0);

  // Once calder-live says it plays, its first output is a port: record it for a second and a half.
  for (int i = 0; i < 2000 && ReadText(log).find("calder-live: JACK") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string source = nova + ":out_1";
  bool connected = jack_port_by_name(client, source.c_str()) && jack_activate(client) == 0 &&
                   jack_connect(client, source.c_str(), jack_port_name(recorder.port)) == 0;
  EXPECT_TRUE(connected) << "calder-live's output port did not appear";
  for (int i = 0; i < 2000 && recorder.frames.load() < 72000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  jack_deactivate(client);

  // The server changes its buffer size: the driver asks for a reset, which the instrument answers
  // through its document (the driver reopened, its buffers made again on the same engine), and the
  // held note plays on from the new client's port.
  ASSERT_EQ(std::system("jack_bufsize 512 > /dev/null 2>&1"), 0);
  for (int i = 0; i < 2000 && ReadText(log).find("asked for a reset") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(ReadText(log).find("calder-live: the driver asked for a reset; JACK at 48000 Hz"), std::string::npos)
      << ReadText(log);
  Recorder after;
  after.port = recorder.port;
  jack_set_process_callback(client, &Recorder::Process, &after);
  connected = false;
  for (int i = 0; i < 200 && !connected; ++i) {
    connected = jack_port_by_name(client, source.c_str()) && jack_activate(client) == 0 &&
                jack_connect(client, source.c_str(), jack_port_name(recorder.port)) == 0;
    if (!connected) {
      jack_deactivate(client);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_TRUE(connected) << "the reopened driver's port";
  for (int i = 0; i < 2000 && after.frames.load() < 48000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  jack_deactivate(client);
  jack_client_close(client);
  kill(live, SIGTERM);  // calder-live stops cleanly when interrupted
  EXPECT_EQ(WaitFor(live), 0);
  EXPECT_NE(ReadText(log).find("calder-live: stopped"), std::string::npos);
  kill(jackd, SIGTERM);
  WaitFor(jackd);

  ASSERT_GE(recorder.frames.load(), 72000u);
  // The last second of the recording: the held note, steady.
  std::vector<float> tail(recorder.samples.begin() + 24000, recorder.samples.begin() + 72000);
  float peak = 0;
  for (float v : tail) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.01f);
  EXPECT_NEAR(MeasureFrequency(tail, 48000.0), 440.0, 0.5);
  ASSERT_GE(after.frames.load(), 48000u);
  std::vector<float> resumed(after.samples.begin() + 12000, after.samples.begin() + 48000);
  peak = 0;
  for (float v : resumed) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.01f) << "the note sounds on after the reset";
  EXPECT_NEAR(MeasureFrequency(resumed, 48000.0), 440.0, 0.5);
  std::filesystem::remove_all(dir);
  RemoveSharedObjects(server);
}

// The server goes away while the instrument plays: the driver's reset request is answered, the
// driver cannot be started again, and calder-live says so and ends with a failure instead of
// playing on into nothing.
TEST(CalderLive, EndsWithAFailureWhenTheServerGoesAway) {
  const std::string server = "calder-live-gone-" + std::to_string(getpid());
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / server;
  std::filesystem::create_directories(dir);
  // A server that goes while a client plays may leave its entry in JACK's table of servers, which
  // holds eight; an entry is taken back only by the next server of the same name, so this server's
  // name is the same in every run.
  const std::string jack = "calder-live-gone";
  setenv("JACK_DEFAULT_SERVER", jack.c_str(), 1);
  setenv("CALDER_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  setenv("CALDER_SHARED_PREFIX", server.c_str(), 1);
  const pid_t jackd =
      calder::testing::SpawnJackServer(jack, {"jackd", "-n", jack, "-r", "-d", "dummy", "-r", "48000", "-p", "256"});
  ASSERT_GT(jackd, 0) << "jackd could not be started";
  calder::testing::NameProgramJackClient(jack);
  jack_client_t* probe = nullptr;
  for (int i = 0; i < 100 && !probe; ++i) {
    jack_status_t status{};
    probe = jack_client_open(calder::testing::JackClientName(jack, "probe").c_str(), JackNoStartServer, &status);
    if (!probe) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(probe, nullptr) << "no JACK server named " << jack;
  jack_client_close(probe);

  const std::string log = (dir / "live.txt").string();
  const pid_t live = Spawn({CALDER_LIVE_TOOL, "--driver", "JACK", "--seconds", "60"}, log);
  ASSERT_GT(live, 0);
  for (int i = 0; i < 2000 && ReadText(log).find("calder-live: JACK") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(ReadText(log).find("calder-live: JACK"), std::string::npos) << ReadText(log);
  // Terminated, not killed: a killed server leaves its entry in JACK's registry of servers, which
  // holds only a few.
  kill(jackd, SIGTERM);
  WaitFor(jackd);
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 3000 && ended == 0; ++i) {  // at most 30 s of the 60 it would play
    ended = waitpid(live, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    kill(live, SIGKILL);
    WaitFor(live);
  }
  std::filesystem::remove_all(dir);
  RemoveSharedObjects(server);
  RemoveSharedObjects(jack);
  ASSERT_EQ(ended, live) << "calder-live played on after its server had gone";
  ASSERT_TRUE(WIFEXITED(status)) << "calder-live ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// Stops the server (SIGSTOP) at the first port a client registers on it: the program's client has
// opened and is setting up its ports and starting.
struct FreezeAtFirstPort {
  static void OnPort(jack_port_id_t, int registered, void* arg) {
    auto* self = static_cast<FreezeAtFirstPort*>(arg);
    if (registered && !self->frozen.exchange(true)) kill(self->server, SIGSTOP);
  }
  pid_t server = -1;
  std::atomic<bool> frozen{false};
};

// The server stops answering (stopped by a signal) before the instrument starts, once its client
// has opened, or while it plays: the call into the server would wait for ever; calder-live gives
// each a few seconds, names the step, and ends with status 1.
TEST(CalderLive, GivesUpOnAServerThatNoLongerAnswers) {
  enum class Freeze { BeforeTheStart, OnceTheClientOpened, WhilePlaying };
  const struct {
    Freeze freeze;
    const char* step;
  } cases[] = {
      {Freeze::BeforeTheStart, "while the engine started"},
      {Freeze::OnceTheClientOpened, "while the engine started"},
      {Freeze::WhilePlaying, "while the engine stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string server = "calder-live-frozen-" + std::to_string(getpid());
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / server;
    std::filesystem::create_directories(dir);
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("CALDER_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    setenv("CALDER_SHARED_PREFIX", server.c_str(), 1);
    const pid_t jackd = calder::testing::SpawnJackServer(
        server, {"jackd", "-n", server, "-r", "-d", "dummy", "-r", "48000", "-p", "256"});
    ASSERT_GT(jackd, 0) << "jackd could not be started";
    calder::testing::NameProgramJackClient(server);
    jack_client_t* probe = nullptr;
    for (int i = 0; i < 100 && !probe; ++i) {
      jack_status_t status{};
      probe = jack_client_open(calder::testing::JackClientName(server, "probe").c_str(), JackNoStartServer, &status);
      if (!probe) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(probe, nullptr) << "no JACK server named " << server;
    FreezeAtFirstPort freezer;
    freezer.server = jackd;
    if (c.freeze == Freeze::OnceTheClientOpened) {  // the probe stays to watch the program's ports
      jack_set_port_registration_callback(probe, &FreezeAtFirstPort::OnPort, &freezer);
      ASSERT_EQ(jack_activate(probe), 0);
    } else {
      jack_client_close(probe);
      probe = nullptr;
    }
    if (c.freeze == Freeze::BeforeTheStart) kill(jackd, SIGSTOP);

    const std::string log = (dir / "live.txt").string();
    const pid_t live = Spawn({CALDER_LIVE_TOOL, "--driver", "JACK", "--seconds", "2"}, log, true);
    ASSERT_GT(live, 0);
    if (c.freeze == Freeze::WhilePlaying) {
      for (int i = 0; i < 2000 && ReadText(log).find("calder-live: JACK") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      kill(jackd, SIGSTOP);
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 3000 && ended == 0; ++i) {  // the start, 2 s of play and the wait, well within 30 s
      ended = waitpid(live, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      kill(live, SIGKILL);
      WaitFor(live);
    }
    kill(jackd, SIGCONT);
    if (probe) jack_client_close(probe);
    kill(jackd, SIGTERM);
    WaitFor(jackd);
    const std::string text = ReadText(log);
    std::filesystem::remove_all(dir);
    RemoveSharedObjects(server);
    ASSERT_EQ(ended, live) << "calder-live waited for a server that no longer answers\n" << text;
    ASSERT_TRUE(WIFEXITED(status)) << "calder-live ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(text.find("the audio server (JACK) did not answer within 5 seconds " + std::string(c.step)),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("calder-live: JACK") != std::string::npos, c.freeze == Freeze::WhilePlaying) << text;
    if (c.freeze == Freeze::OnceTheClientOpened) {
      EXPECT_TRUE(freezer.frozen.load());
    }
  }
}

}  // namespace

