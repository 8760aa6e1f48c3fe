#pragma once
// The stand-alone program's side of the hub: the engine starter that makes the engine with its
// audio device (the driver host's driver or the ring output) whenever the hub starts an engine, the
// driver as the hub sees it (output pairs, stop and start, reopen, reset requests), and the MIDI
// port service through which the hub's MIDI sink reaches the port library.
//
// Threads: everything on the user-interface thread, except the driver listener calls (the driver's
// thread: they only raise a flag) and the MIDI forwarding (the port library's threads).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "hub/TesselMidiSink.h"
#include "hub/TesselNexus.h"
#include "standalone/TesselDirectSound.h"
#include "standalone/TesselStandaloneEngine.h"
#include "vst/TesselASIO.h"
#include "vst/VosskMidi.h"

// The driver host's driver as the hub's driver object. It is the driver's listener: a reset the
// driver asks for (or a changed sample rate) is kept until the document takes it.
class CTesselNexusAsioDriver : public TesselNexusDriver, public CTesselASIOListener {
 public:
  explicit CTesselNexusAsioDriver(std::unique_ptr<CTesselASIO> asio);
  ~CTesselNexusAsioDriver() override;

  int OutputChannelCount() const override;
  std::u16string OutputPairName(int pair) const override;
  bool OutputPairActive(int pair) const override;
  bool MarksActivity() const override { return false; }
  bool IsRunning() const override { return asio_->IsRunning(); }
  bool ConditionChanged() const override { return false; }
  int DeviceIndex() const override { return asio_->GetDriverIndex(); }
  void Stop() override { asio_->Stop(); }
  // Buffers for the buses the engine uses now (a running driver is stopped first).
  void Start(CTesselEngine* engine) override;
  void Reopen() override;
  int SampleRate() const override { return asio_->GetSampleRate(); }
  int PreferredBufferSize() const override { return asio_->GetPreferredBufferSize(); }
  int CreatedOutputBuffers() const override { return asio_->GetCreatedOutputs(); }
  bool TakeResetRequest() override { return reset_.exchange(false, std::memory_order_acq_rel); }
  int ControlPanel() override;

  // CTesselASIOListener (the driver's thread).
  void OnSampleRateChanged(double) override { reset_.store(true, std::memory_order_release); }
  int OnDriverMessage(int selector, int value) override;

  CTesselASIO& Asio() const { return *asio_; }

 private:
  std::unique_ptr<CTesselASIO> asio_;
  std::atomic<bool> reset_{false};
};

// The ring output as the hub's output object.
class CTesselNexusRingOutput : public TesselNexusOutput {
 public:
  explicit CTesselNexusRingOutput(std::unique_ptr<CTesselDirectSound> output) : output_(std::move(output)) {}
  CTesselDirectSound& Output() const { return *output_; }

 private:
  std::unique_ptr<CTesselDirectSound> output_;
};

// The hub's MIDI sink on the port library's input ports (port handle: the port's address). Each
// subscribed sink gets a forwarder that passes the port's messages on.
class CTesselNexusMidiPorts : public TesselMidiPortService {
 public:
  explicit CTesselNexusMidiPorts(VVosskMidiPortManager* ports) : ports_(ports) {}
  ~CTesselNexusMidiPorts();
  CTesselNexusMidiPorts(const CTesselNexusMidiPorts&) = delete;
  CTesselNexusMidiPorts& operator=(const CTesselNexusMidiPorts&) = delete;
  bool OpenInput(TesselMidiPort port) override;
  void CloseInput(TesselMidiPort port) override;
  void Subscribe(TesselMidiPort port, TesselMidiSink* sink) override;
  void Unsubscribe(TesselMidiPort port, TesselMidiSink* sink) override;
  std::u16string PortName(TesselMidiPort port) override;

  static TesselMidiPort Handle(VVosskMidiPort* port) { return reinterpret_cast<TesselMidiPort>(port); }

 private:
  // Passes one port's messages to one sink.
  class Forwarder : public VVosskMidiMessageSink {
   public:
    explicit Forwarder(TesselMidiSink* sink) : sink_(sink) {}
    void OnChannelMessage(const uint8_t* bytes, uint32_t time) override { sink_->OnMessage(bytes, time); }
    void OnRealTimeMessage(const uint8_t* bytes, uint32_t time) override { sink_->OnSystemMessage(bytes, time); }
    void OnSystemCommonMessage(const uint8_t* bytes, uint32_t time) override { sink_->OnSystemMessage(bytes, time); }
    void OnSysexMessage(const VosskMidiSysexBuffer&, uint32_t) override {}

   private:
    TesselMidiSink* sink_;
  };
  VVosskMidiPortManager* ports_;
  std::map<std::pair<TesselMidiPort, TesselMidiSink*>, std::unique_ptr<Forwarder>> forwarders_;
};

class CTesselStandaloneStarter : public TesselNexusEngineStarter {
 public:
  // `ports` may be null (no MIDI input). The starter installs its MIDI port service for the hub's
  // sink while it lives.
  explicit CTesselStandaloneStarter(VVosskMidiPortManager* ports);
  ~CTesselStandaloneStarter() override;

  Started Start(const TesselEngineStartParams& params, const TesselEngineStartHooks& hooks) override;
  void ReadSettings(const std::u16string& settingsKey, TesselEngineStartParams& params) override;
  void WriteSettings(const std::u16string& settingsKey) override;
  int DriverBufferSize() const override { return bufferSize_; }
  void SetDeviceIndex(int index) override { deviceIndex_ = index; }

  // Choices that win over the settings (a developer tool's command line).
  int audioTypeOverride = -1;    // kTesselEngineAsio or kTesselEngineDirectSound; -1 the setting
  int deviceIndexOverride = -1;  // a driver list index; -1 the setting
  bool optimalBufferOverride = false;
  bool noMidiInput = false;      // the engine plays no port (a script feeds the sink)
  VVosskMidiPort* midiPortOverride = nullptr;
  // The ring output's device; null uses ALSA's "default" device.
  std::function<std::unique_ptr<calder::platform::VRingDevice>()> ringDevice;

  // What the last start chose.
  int DeviceIndex() const { return deviceIndex_; }
  int BufferSize() const { return bufferSize_; }
  int LastResult() const { return lastResult_; }

 private:
  VVosskMidiPortManager* ports_;
  CTesselNexusMidiPorts service_;
  int deviceIndex_ = 0;
  int bufferSize_ = 0;
  int lastResult_ = 0;
  bool useOptimalBufferSize_ = false;
};
