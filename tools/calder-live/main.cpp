// calder-live: plays the instrument live. Starts the engine on an audio back end (a driver of the
// driver list: JACK, ALSA, File, Null; or the ring output on an ALSA device) with a bank, and plays
// it from a MIDI input port (or a script of timed events, for tests) until interrupted.
//
//   calder-live [--bank FILE] [--program N] [--driver NAME | --ring DEVICE] [--rate HZ]
//               [--buffer FRAMES] [--optimal] [--midi-in PORT | --script FILE] [--seconds S]
//   calder-live --list

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/TesselCreator.h"
#include "engine/TesselEngine.h"
#include "engine/TesselVoiceExecution.h"
#include "model/TesselConfig.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"
#include "platform/audio/AudioDriver.h"
#include "standalone/TesselDirectSound.h"
#include "standalone/TesselStandaloneEngine.h"
#include "tools/calder-render/RenderInput.h"
#include "vst/TesselASIO.h"
#include "vst/VosskMidi.h"

namespace {

constexpr const char* kUsage =
    "usage: calder-live [--bank FILE] [--program N] [--driver NAME | --ring DEVICE] [--rate HZ]\n"
    "                   [--buffer FRAMES] [--optimal] [--midi-in PORT | --script FILE] [--seconds S]\n"
    "       calder-live --list\n"
    "  Without --driver or --ring the audio settings choose the output; without --midi-in the\n"
    "  \"MIDI Input 0\" setting (or the default port) plays the engine. A script has one event a line:\n"
    "  the frame offset from the start, then the MIDI bytes in hex (\"0 90 45 64\"). The program runs\n"
    "  until it is interrupted, for --seconds, or (with a script and no --seconds) one second past\n"
    "  the last event.\n";

std::atomic<bool> gStop{false};
void OnSignal(int) { gStop.store(true); }

int Fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "calder-live: %s\n", message.c_str());
  return code;
}

// Reset requests from the driver host come on the driver's thread; the main loop answers them.
class ResetListener : public CTesselASIOListener {
 public:
  void OnSampleRateChanged(double) override { reset.store(true); }
  int OnDriverMessage(int selector, int) override {
    if (selector == calder::platform::kAudioResetRequest) reset.store(true);
    return 0;
  }
  std::atomic<bool> reset{false};
};

}  // namespace

int main(int argc, char** argv) {
  std::string bank, driver, ring, midiIn, script;
  double program = -1, rate = 0, buffer = 0, seconds = -1;
  bool optimal = false, list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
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
    if (i + 1 >= argc) return Fail("missing value after " + option + "\n" + kUsage, 2);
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
    } else {
      return Fail("unknown option " + option + "\n" + kUsage, 2);
    }
  }
  if (!driver.empty() && !ring.empty()) return Fail("give at most one of --driver and --ring", 2);
  if (!midiIn.empty() && !script.empty()) return Fail("give at most one of --midi-in and --script", 2);
  if (rate != 0 && (rate < 8000 || rate > 384000)) return Fail("--rate must be 8000..384000", 2);
  if (buffer != 0 && (buffer < 16 || buffer > 8192)) return Fail("--buffer must be 16..8192", 2);
  if (bank.empty() && program >= 0) return Fail("--program needs --bank", 2);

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

  TesselStandaloneStartParams params =
      ReadStandaloneEngineSettings(static_cast<int>(rate), static_cast<int>(buffer), ports);
  if (optimal) params.useOptimalBufferSize = true;
  if (!driver.empty()) {
    params.engineKind = kTesselEngineAsio;
    params.asioDeviceIndex = -1;
    for (const auto& [index, name] : CTesselASIO::ListDrivers())
      if (calder::platform::WideToUtf8(name) == driver) params.asioDeviceIndex = index;
    if (params.asioDeviceIndex < 0) return Fail("no audio driver named \"" + driver + "\" (see --list)");
  }
  if (!ring.empty()) {
    params.engineKind = kTesselEngineDirectSound;
    params.ringDevice = [ring] { return calder::platform::CreateAlsaRingDevice(ring); };
  }
  if (!midiIn.empty()) {
    params.midiInputPort = ports ? ports->FindInputPort(midiIn) : nullptr;
    if (!params.midiInputPort) return Fail("no MIDI input port named \"" + midiIn + "\" (see --list)");
  }
  std::vector<calder::render::RenderEvent> events;
  if (!script.empty()) {
    params.midiInputPort = nullptr;
    std::ifstream in(script, std::ios::binary);
    if (!in) return Fail("cannot read " + script);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (!calder::render::ParseScript(text, events, error)) return Fail(script + ": " + error);
  }

  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  CTesselData* loadedBank = nullptr;
  if (!bank.empty()) {
    const int result = TsLoadBankFile(bank, 0, &loadedBank);
    if (result != 0 && result != 7)
      return Fail(bank + ": cannot load the bank (result " + std::to_string(result) + ")");
  }
  std::unique_ptr<CTesselData> bankOwner(loadedBank);

  TesselEngineStartHooks hooks;
  hooks.makeExecution = &MakeTesselVoiceExecution;
  auto live = std::make_unique<CTesselStandaloneEngine>();
  const int started = live->Start(params, hooks);
  if (started == 2) return Fail("the audio device could not be started");
  if (loadedBank) {
    auto* voices = dynamic_cast<CTesselVoiceExecution*>(live->Engine()->GetExecution());
    if (!voices || !voices->Voices().UsePresetList(*loadedBank->presets))
      return Fail("the engine could not take the bank's presets");
    for (int part = 0; part < kTesselPartCount; ++part)
      voices->Voices().SelectPartPreset(
          part, program >= 0 ? static_cast<int32_t>(program)
                             : loadedBank->currentMultiSetup->channels[part].program);
  }
  ResetListener listener;
  if (live->Asio()) {
    live->ResetAsioBuffers();  // buffers for the buses the presets play on
    live->Asio()->SetListener(&listener);
  }

  const char* output = live->Asio() ? live->Asio()->GetDriverName() : "ring output";
  std::printf("calder-live: %s at %d Hz%s, buffer %d, engine block %d, %d output buses; MIDI from %s\n",
              output, live->SampleRate(), started == 1 ? " (the driver's rate)" : "", live->BufferSize(),
              live->Engine()->GetBlockSize(), live->OutputBusCount(),
              !script.empty() ? script.c_str()
              : params.midiInputPort ? params.midiInputPort->Name().c_str()
                                     : "nowhere");
  std::fflush(stdout);

  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  if (seconds < 0 && !events.empty()) seconds = static_cast<double>(events.back().frame) / 44100.0 + 1.0;
  const auto begin = std::chrono::steady_clock::now();
  size_t next = 0;
  while (!gStop.load()) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (seconds >= 0 && elapsed >= seconds) break;
    // Script frames count at 44.1 kHz, as in calder-render's scripts.
    for (; next < events.size() && static_cast<double>(events[next].frame) / 44100.0 <= elapsed; ++next)
      live->MidiInput().OnChannelMessage(events[next].bytes, 0);
    if (listener.reset.exchange(false)) live->ResetAsioBuffers();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (live->Asio()) live->Asio()->SetListener(nullptr);
  const int64_t dropped = live->MidiInput().DroppedMessages();
  live.reset();
  bankOwner.reset();
  DeleteMidiPortManager();
  DeleteTesselCreator();
  std::printf("calder-live: stopped%s\n", dropped ? " (some MIDI messages did not fit the ring)" : "");
  return 0;
}
