// calder-live: plays the instrument live. Starts the engine on an audio back end (a driver of the
// driver list: JACK, ALSA, File, Null; or the ring output on an ALSA device) with a bank, and plays
// it from a MIDI input port (or a script of timed events, for tests) until interrupted.
//
//   calder-live [--bank FILE] [--program N] [--driver NAME | --ring DEVICE] [--rate HZ]
//               [--buffer FRAMES] [--optimal] [--midi-in PORT | --script FILE] [--seconds S]
//   calder-live --list
//   calder-live --help | --version

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "CalderPaths.h"
#include "engine/TesselCreator.h"
#include "engine/TesselEngine.h"
#include "engine/TsPCEffectCreator.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselMidiSink.h"
#include "hub/TesselNexus.h"
#include "model/TesselConfig.h"
#include "model/TesselData.h"
#include "model/TesselDataManager.h"
#include "model/TesselPlatform.h"
#include "model/TesselStreamManager.h"
#include "platform/PlatformText.h"
#include "platform/audio/AudioDriver.h"
#include "standalone/TesselDirectSound.h"
#include "standalone/TesselStandaloneEngine.h"
#include "standalone/TesselStandaloneStarter.h"
#include "tools/calder-render/RenderInput.h"
#include "vst/TesselASIO.h"
#include "vst/VosskMidi.h"

namespace {

constexpr const char* kUsage =
    "usage: calder-live [--bank FILE] [--program N] [--driver NAME | --ring DEVICE] [--rate HZ]\n"
    "                   [--buffer FRAMES] [--optimal] [--midi-in PORT | --script FILE] [--seconds S]\n"
    "       calder-live --list\n"
    "       calder-live --help | --version\n"
    "  Without --driver or --ring the audio settings choose the output; without --midi-in the\n"
    "  \"MIDI Input 0\" setting (or the default port) plays the engine. A script has one event a line:\n"
    "  the frame offset from the start, then the MIDI bytes in hex (\"0 90 45 64\"). The program runs\n"
    "  until it is interrupted, for --seconds, or (with a script and no --seconds) one second past\n"
    "  the last event. An audio server that stops answering is given 5 seconds at each step that\n"
    "  waits for it (starting, a reset, stopping), then the program leaves without it (status 1).\n";

std::atomic<bool> gStop{false};
void OnSignal(int) { gStop.store(true); }

int Fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "calder-live: %s\n", message.c_str());
  return code;
}

// Opening the audio device, starting it, a reset's restart and stopping each wait for the audio
// server's answer; a server that stopped answering (frozen, stopped by a signal) would hold the
// program there for ever. Each such call runs under this watch, which gives it a few seconds, then
// ends the program with a message naming the server and the step, and status 1. One thread for
// the program's run; the calls between (the bank load) are not watched.
class ServerWatch {
 public:
  static constexpr int kSeconds = 5;
  ServerWatch() : thread_([this] { Watch(); }) {}
  ~ServerWatch() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  ServerWatch(const ServerWatch&) = delete;
  ServerWatch& operator=(const ServerWatch&) = delete;

  // The server as the message names it, once known ("JACK").
  void SetServerName(std::string name) {
    std::lock_guard lock(mutex_);
    server_ = std::move(name);
  }

  // Runs `call` under the watch; `step` completes "while ..." in the message.
  template <typename Call>
  decltype(auto) operator()(const char* step, Call&& call) {
    Arm(step);
    const struct Disarm {
      ServerWatch& watch;
      ~Disarm() { watch.Arm(nullptr); }
    } disarm{*this};
    return std::forward<Call>(call)();
  }

 private:
  // Arming wakes the watch only when it sleeps unarmed: a call made every few milliseconds costs a
  // lock, not a wake-up; disarming leaves it to find the step gone at its deadline.
  void Arm(const char* step) {
    bool wake;
    {
      std::lock_guard lock(mutex_);
      step_ = step;
      deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
      wake = step && idle_;
    }
    if (wake) cv_.notify_one();
  }

  void Watch() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (!step_) {
        idle_ = true;
        cv_.wait(lock);
        idle_ = false;
      } else if (std::chrono::steady_clock::now() < deadline_) {
        cv_.wait_until(lock, deadline_);
      } else {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "calder-live: error: the audio server%s%s%s did not answer within %d seconds while %s; "
                     "leaving without it\n",
                     server_.empty() ? "" : " (", server_.c_str(), server_.empty() ? "" : ")", kSeconds, step_);
        std::_Exit(1);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  const char* step_ = nullptr;  // armed while set
  std::chrono::steady_clock::time_point deadline_;
  std::string server_;
  bool idle_ = false;  // the watch sleeps unarmed
  bool quit_ = false;
  std::thread thread_;
};

int Live(int argc, char** argv) {
  std::string bank, driver, ring, midiIn, script;
  double program = -1, rate = 0, buffer = 0, seconds = -1;
  bool optimal = false, list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (option == "--version") {
      std::printf("calder-live %s\n", CALDER_VERSION);
      return 0;
    }
    if (option == "--list") {
      list = true;
      continue;
    }
    if (option == "--optimal") {
      optimal = true;
      continue;
    }
    const bool takesValue = option == "--bank" || option == "--driver" || option == "--ring" || option == "--midi-in" ||
                            option == "--script" || option == "--program" || option == "--rate" ||
                            option == "--buffer" || option == "--seconds";
    if (!takesValue) return Fail("unknown option " + option + " (see --help)", 2);
    if (i + 1 >= argc) return Fail("missing value after " + option + " (see --help)", 2);
    const char* value = argv[++i];
    if (option == "--bank") bank = value;
    else if (option == "--driver") driver = value;
    else if (option == "--ring") ring = value;
    else if (option == "--midi-in") midiIn = value;
    else if (option == "--script") script = value;
    else if (option == "--program" || option == "--rate" || option == "--buffer" || option == "--seconds") {
      char* end = nullptr;
      const double number = std::strtod(value, &end);
      if (end == value || *end || !std::isfinite(number)) return Fail(option + " needs a number", 2);
      (option == "--program" ? program : option == "--rate" ? rate : option == "--buffer" ? buffer : seconds) = number;
    }
  }
  if (!driver.empty() && !ring.empty()) return Fail("give at most one of --driver and --ring", 2);
  if (!midiIn.empty() && !script.empty()) return Fail("give at most one of --midi-in and --script", 2);
  if (rate != 0 && (rate < 8000 || rate > 384000)) return Fail("--rate must be 8000..384000", 2);
  if (buffer != 0 && (buffer < 16 || buffer > 8192)) return Fail("--buffer must be 16..8192", 2);
  if (bank.empty() && program >= 0) return Fail("--program needs --bank", 2);
  // The script is read before any device is touched.
  std::vector<calder::render::RenderEvent> events;
  if (!script.empty()) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!calder::render::ReadInputFile(script, bytes, error)) return Fail("cannot read " + script + ": " + error);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!calder::render::ParseScript(text, events, error)) return Fail(script + ": " + error);
  }

  calder::platform::InstallAudioDrivers();
  const int midiResult = CreateMidiPortManager();
  if (midiResult != 0) std::fprintf(stderr, "calder-live: no MIDI ports (result %d)\n", midiResult);
  VVosskMidiPortManager* ports = GetMidiPortManager();

  if (list) {
    std::printf("audio drivers:\n");
    for (const auto& [index, name] : CTesselASIO::ListDrivers())
      std::printf("  %d: %s\n", index, calder::platform::WideToUtf8(name).c_str());
    std::printf("MIDI input ports:\n");
    std::vector<VVosskMidiPort*> inputs;
    if (ports) ports->ListInputPorts(&inputs);
    for (VVosskMidiPort* port : inputs)
      std::printf("  %s%s\n", port->Name().c_str(), port->Kind() == kVosskMidiVirtualPort ? " (virtual)" : "");
    DeleteMidiPortManager();
    return 0;
  }

  // The instrument: a document with its hub, whose engine starts are the stand-alone program's
  // (the audio device and the engine together), with this command line's choices over the settings.
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  ServerWatch watch;
  if (!driver.empty()) watch.SetServerName(driver);
  auto starter = std::make_unique<CTesselStandaloneStarter>(ports);
  starter->optimalBufferOverride = optimal;
  if (!driver.empty()) {
    starter->audioTypeOverride = kTesselEngineAsio;
    for (const auto& [index, name] : CTesselASIO::ListDrivers())
      if (calder::platform::WideToUtf8(name) == driver) starter->deviceIndexOverride = index;
    if (starter->deviceIndexOverride < 0) return Fail("no audio driver named \"" + driver + "\" (see --list)");
  }
  if (!ring.empty()) {
    starter->audioTypeOverride = kTesselEngineDirectSound;
    starter->ringDevice = [ring] { return calder::platform::CreateAlsaRingDevice(ring); };
  }
  if (!midiIn.empty()) {
    starter->midiPortOverride = ports ? ports->FindInputPort(midiIn) : nullptr;
    if (!starter->midiPortOverride) return Fail("no MIDI input port named \"" + midiIn + "\" (see --list)");
  }
  if (!script.empty()) starter->noMidiInput = true;

  // The effect libraries, before any bank is read: its effect settings are made by them, and the
  // engine's slots play them.
  CreateEffectCreatorManager();
  auto document = std::make_unique<CTesselDoc>();
  TesselNexus& hub = *document->CreateNexus();
  hub.SetEngineStarter(starter.get());
  // Stops the engine without writing the settings back (this tool's choices are not the program's)
  // and lets go of everything in order.
  const auto shutDown = [&] {
    watch("the engine stopped", [&] {
      hub.StopEngine();
      document.reset();
      starter.reset();
      DeleteMidiPortManager();
      DeleteTesselCreator();
      DeleteEffectCreatorManager();  // after every effect object is gone
    });
  };
  const bool started = watch("the engine started", [&] {
    return ApplyEngineSettings(*document, static_cast<int>(rate), static_cast<int>(buffer));
  });
  if (!started || !hub.GetEngine() || starter->LastResult() == 2) {
    shutDown();
    return Fail("the audio device could not be started");
  }
  if (!bank.empty()) {
    const int result = hub.LoadBank(calder::platform::Utf8ToWide(bank), false, nullptr);
    if (result != 0 && result != 7) {
      shutDown();
      return Fail(bank + ": cannot load the bank (result " + std::to_string(result) + ")");
    }
    if (program >= 0)
      for (int part = 0; part < kTesselPartCount; ++part) hub.SelectPartPreset(false, part, static_cast<int>(program));
  }
  watch("the engine started", [&] { hub.ResetAsioBuffers(); });  // buffers for the buses the presets play on

  auto* asio = dynamic_cast<CTesselNexusAsioDriver*>(hub.GetDriver());
  if (asio && !asio->IsRunning()) {  // the device went away while the bank loaded (a JACK server ended)
    shutDown();
    return Fail("the audio device stopped while starting");
  }
  const char* output = asio ? asio->Asio().GetDriverName() : "ring output";
  if (asio) watch.SetServerName(output);
  const int buses = asio ? std::max(asio->OutputChannelCount() / 2, 1) : 1;
  TesselMidiPortService* service = GetTesselMidiPortService();
  const TesselMidiPort port = hub.GetMidiSink() ? hub.GetMidiSink()->GetPort() : 0;
  std::printf("calder-live: %s at %d Hz%s, buffer %d, engine block %d, %d output buses; MIDI from %s\n", output,
              hub.GetEngine()->GetSampleRate(), starter->LastResult() == 1 ? " (the driver's rate)" : "",
              starter->BufferSize(), hub.GetEngine()->GetBlockSize(), buses,
              !script.empty()    ? script.c_str()
              : port && service ? calder::platform::WideToUtf8(service->PortName(port)).c_str()
                                 : "nowhere");
  if (const CTesselDataManager* data = hub.GetDataManager();
      !bank.empty() && data != nullptr && data->GetBank() != nullptr && data->GetStreamManager() != nullptr &&
      data->GetStreamManager()->BufferCount() > 0 && data->GetLoadMode() == kTesselLoadStreamed) {
    // Streaming: the pool made for the streaming voices, beside the preloads the samples keep.
    const CTsSampleStreamManager* streams = data->GetStreamManager();
    std::printf("calder-live: streaming: a pool of %d buffers (%.1f MiB), preloads %.1f MiB\n", streams->BufferCount(),
                static_cast<double>(streams->BufferCount()) * kTesselPlatformBlockSize / 1048576.0,
                static_cast<double>(data->GetSampleMemory()) / 1048576.0);
  }
  std::fflush(stdout);

  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  if (seconds < 0 && !events.empty()) seconds = static_cast<double>(events.back().frame) / 44100.0 + 1.0;
  const auto begin = std::chrono::steady_clock::now();
  size_t next = 0;
  std::string streamError;  // the last one told
  while (!gStop.load()) {
    // A pool file that cannot be read (it shrank, went away, the disk fails) silences the voices
    // that stream from it: said once, as soon as the streamer meets it.
    if (std::string file, reason; hub.GetStreamReadError(&file, &reason) && file + reason != streamError) {
      streamError = file + reason;
      std::fprintf(stderr, "calder-live: error: cannot stream from %s: %s; the voices reading it fall silent\n",
                   file.c_str(), reason.c_str());
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (seconds >= 0 && elapsed >= seconds) break;
    // Script frames count at 44.1 kHz, as in calder-render's scripts; they enter through the hub's
    // MIDI sink as a port's messages do.
    for (; next < events.size() && static_cast<double>(events[next].frame) / 44100.0 <= elapsed; ++next)
      hub.GetMidiSink()->OnMessage(events[next].bytes, 0);
    // A reset the driver asked for is answered here, as the program's main thread does.
    if (watch("the engine started again after a reset", [&] { return document->PollDriver(); })) {
      asio = dynamic_cast<CTesselNexusAsioDriver*>(hub.GetDriver());  // a restart makes a new one
      CTesselEngine* engine = hub.GetEngine();
      if (!asio || !asio->IsRunning()) {  // reopened, it does not start: nothing would play
        shutDown();
        return Fail("the driver asked for a reset, and the audio device could not be started again");
      }
      std::printf("calder-live: the driver asked for a reset; %s at %d Hz, engine block %d\n",
                  asio->Asio().GetDriverName(), engine ? engine->GetSampleRate() : 0,
                  engine ? engine->GetBlockSize() : 0);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Streamed blocks the voices found missing when they played them (each a voice fallen silent).
  if (const CTsSampleStreamManager* streams = hub.GetDataManager() ? hub.GetDataManager()->GetStreamManager() : nullptr;
      streams && (streams->LateRequests() > 0 || streams->DroppedReads() > 0))
    std::fprintf(stderr,
                 "calder-live: warning: streamed blocks missing when played (late or unreadable): %lld; "
                 "reads dropped while the disk could not keep up: %lld\n",
                 static_cast<long long>(streams->LateRequests()), static_cast<long long>(streams->DroppedReads()));
  shutDown();
  std::printf("calder-live: stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // What a start throws (a system out of memory, say) ends the program with its message, never
  // through std::terminate.
  try {
    return Live(argc, argv);
  } catch (const std::exception& e) {
    return Fail(std::string("cannot go on: ") + e.what());
  }
}
