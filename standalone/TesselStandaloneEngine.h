#pragma once
// The stand-alone program's engine start: the audio settings, the choice between the driver host
// (the "ASIO" audio type: JACK, ALSA, file or null drivers) and the ring output (the
// "DirectSound" audio type), the engine each needs, and the MIDI input port whose messages play
// it. The hub holds one of these per instrument.
//
// Threads: everything on the user-interface thread; the MIDI input's sink is called on the MIDI
// library's threads and only writes whole messages into the engine's outside ring.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/TesselEngineStart.h"
#include "platform/audio/RingDevice.h"
#include "vst/VosskMidi.h"

class CTesselASIO;
class CTesselDirectSound;

enum TesselEngineKind : int { kTesselEngineDirectSound = 0, kTesselEngineAsio = 1, kTesselEnginePlugIn = 2 };

struct TesselStandaloneStartParams {
  TesselEngineStartParams engine;  // sample rate, buffer (block) size, high quality
  int engineKind = kTesselEngineAsio;
  int asioDeviceIndex = 0;
  bool useOptimalBufferSize = false;
  VVosskMidiPort* midiInputPort = nullptr;
  void* mainWindow = nullptr;
  // The ring output's device; null uses ALSA's "default" device.
  std::function<std::unique_ptr<calder::platform::VRingDevice>()> ringDevice;
};

// The audio settings of the stand-alone program from the settings key: "Audio Type" ("ASIO", or
// "DirectSound"; any other text is the ring output), "ASIO Device Index" (9999: the default
// driver), "Buffer Size" and "Sample Rate" (read when the caller gives 0), "Use Optimal Buffer
// Size", "High Quality Interpolation", and "MIDI Input 0" (a port name; empty takes the default
// port) looked up in `ports` (may be null).
TesselStandaloneStartParams ReadStandaloneEngineSettings(
    int sampleRate, int bufferSize, VVosskMidiPortManager* ports,
    const std::u16string& settingsKey = kTesselSettingsKey);

// Writes the engine's MIDI input messages into the engine's outside ring, each with the port
// prefix, as the MIDI sink of the stand-alone program does. Messages whose status carries no
// length are not passed on.
class CTesselLiveMidiInput : public VVosskMidiMessageSink {
 public:
  void SetEngine(CTesselEngine* engine) { engine_.store(engine, std::memory_order_release); }
  void OnChannelMessage(const uint8_t* bytes, uint32_t time) override;
  void OnRealTimeMessage(const uint8_t* bytes, uint32_t time) override;
  void OnSystemCommonMessage(const uint8_t* bytes, uint32_t time) override;
  void OnSysexMessage(const VosskMidiSysexBuffer&, uint32_t) override {}
  int64_t DroppedMessages() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void Write(const uint8_t* bytes);
  std::atomic<CTesselEngine*> engine_{nullptr};
  std::atomic<int64_t> dropped_{0};
};

// The engine and the audio device that plays it, started: the driver host's driver with the matrix
// engine ("ASIO"), or the ring output with the plain engine ("DirectSound"). What the stand-alone
// engine below and the hub's engine start both build on.
struct TesselStandaloneDevice {
  CTesselEngine* engine = nullptr;  // null when it could not be built
  std::unique_ptr<CTesselASIO> asio;
  std::unique_ptr<CTesselDirectSound> directSound;
  // 0 started, 1 started at the driver's sample rate, 2 the audio device failed (the engine exists;
  // no audio runs).
  int result = 0;
  int sampleRate = 0;
  int bufferSize = 0;  // what the engine block was computed from
};
TesselStandaloneDevice StartStandaloneDevice(const TesselStandaloneStartParams& params,
                                             const TesselEngineStartHooks& hooks);

class CTesselStandaloneEngine {
 public:
  CTesselStandaloneEngine();
  ~CTesselStandaloneEngine();
  CTesselStandaloneEngine(const CTesselStandaloneEngine&) = delete;
  CTesselStandaloneEngine& operator=(const CTesselStandaloneEngine&) = delete;

  // 0 started, 1 started at the driver's sample rate instead of the requested one, 2 the audio
  // device failed (the engine exists; no audio runs). The MIDI input is connected in every case.
  int Start(const TesselStandaloneStartParams& params, const TesselEngineStartHooks& hooks = {});
  // MIDI input closed, all notes off, driver and engine deleted.
  void Stop();
  // Stops the driver and starts it again with the engine, so that buffers exist for the buses in
  // use now (the answer to the driver host's reset request). False without a driver or when the
  // driver does not start.
  bool ResetAsioBuffers();

  CTesselEngine* Engine() const { return engine_; }
  CTesselASIO* Asio() const { return asio_.get(); }
  CTesselDirectSound* DirectSound() const { return directSound_.get(); }
  CTesselLiveMidiInput& MidiInput() { return midiInput_; }
  int SampleRate() const { return sampleRate_; }
  // The buffer the engine block was computed from (the driver's preferred buffer with "Use
  // Optimal Buffer Size", else the settings' buffer; the ring's block for the ring output).
  int BufferSize() const { return bufferSize_; }
  bool UsesOptimalBufferSize() const { return useOptimalBufferSize_; }
  // The open driver's output channels / 2, or 1 without a driver.
  int OutputBusCount() const;
  // "Audio Type", "ASIO Device Index", "Buffer Size" (BufferSize(), so the next start builds the
  // same engine block) and
  // "Use Optimal Buffer Size".
  void SaveEngineSettings(const std::u16string& settingsKey = kTesselSettingsKey) const;

 private:
  CTesselEngine* engine_ = nullptr;
  std::unique_ptr<CTesselASIO> asio_;
  std::unique_ptr<CTesselDirectSound> directSound_;
  CTesselLiveMidiInput midiInput_;
  VVosskMidiPort* midiPort_ = nullptr;
  int sampleRate_ = 0;
  int bufferSize_ = 0;
  bool useOptimalBufferSize_ = false;
};
