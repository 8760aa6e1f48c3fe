#pragma once
// The back ends of the audio driver interface, and the null driver that tests drive by hand.
//
// Each back end reads its settings from its subkey in the driver list (registry store,
// HKEY_LOCAL_MACHINE "Software\ASIO\<name>"):
//   JACK:  "Server" (string; empty: $JACK_DEFAULT_SERVER or the default server), "Client Name"
//          (string, "Calder Nova"), "Outputs" (DWORD, 38), "Auto Connect" (DWORD, 1: the first
//          two ports go to the first two physical playback ports).
//   ALSA:  "Device" (string, "default"), "Outputs" (DWORD, 2), "Buffer Size" (DWORD, 256),
//          "Sample Rate" (DWORD, 44100).
//   File:  "Path" (string, "calder-out.wav"), "Outputs" (DWORD, 2), "Buffer Size" (DWORD, 256),
//          "Sample Rate" (DWORD, 44100), "Real Time" (DWORD, 1: paced by the clock; 0: as fast as
//          the host renders).
//   Null:  "Outputs" (DWORD, 2), "Buffer Size" (DWORD, 256), "Sample Rate" (DWORD, 44100).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioDriver.h"

namespace calder::platform {

std::unique_ptr<VAudioDriver> CreateJackAudioDriver(const std::u16string& subkey);
std::unique_ptr<VAudioDriver> CreateAlsaAudioDriver(const std::u16string& subkey);
std::unique_ptr<VAudioDriver> CreateFileAudioDriver(const std::u16string& subkey);
std::unique_ptr<VAudioDriver> CreateNullAudioDriver(const std::u16string& subkey);

// Reads a DWORD or string setting of a driver subkey with its default.
uint32_t AudioDriverSetting(const std::u16string& subkey, const char16_t* name, uint32_t fallback);
std::string AudioDriverText(const std::u16string& subkey, const char16_t* name,
                            const std::string& fallback);

// A driver without a device. It keeps its double buffers in memory; Tick() runs one buffer
// switch on the calling thread, so a test decides exactly when the host renders.
class CNullAudioDriver : public VAudioDriver {
 public:
  struct Config {
    std::string name = "Null";
    bool initSucceeds = true;
    int32_t outputs = 2;
    double rate = 44100.0;              // current rate
    std::vector<double> acceptedRates;  // empty: every rate is accepted
    int32_t preferredBuffer = 256;
    int32_t sampleType = kAudioFloat32LSB;
    bool failCreateBuffers = false;
    bool failStart = false;
    int32_t outputReadyResult = kAudioNotPresent;
  };

  CNullAudioDriver() = default;
  explicit CNullAudioDriver(Config config) : config_(std::move(config)) {}
  ~CNullAudioDriver() override;

  bool Init(void* systemHandle) override;
  void GetDriverName(char name[32]) override;
  int32_t GetDriverVersion() override { return 1; }
  int32_t Start() override;
  int32_t Stop() override;
  int32_t GetChannels(int32_t* inputs, int32_t* outputs) override;
  int32_t GetLatencies(int32_t* input, int32_t* output) override;
  int32_t GetBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                        int32_t* granularity) override;
  int32_t CanSampleRate(double rate) override;
  int32_t GetSampleRate(double* rate) override;
  int32_t SetSampleRate(double rate) override;
  int32_t GetChannelInfo(AudioChannelInfo* info) override;
  int32_t CreateBuffers(AudioBufferInfo* infos, int32_t count, int32_t bufferSize,
                        const AudioCallbacks* callbacks) override;
  int32_t DisposeBuffers() override;
  int32_t ControlPanel() override { return kAudioNotPresent; }
  int32_t OutputReady() override;

  // Runs the buffer switch for the next half (alternating 0, 1, 0, ...) and returns its index;
  // -1 without buffers. It runs also after Stop, as a late callback of a real driver would.
  int Tick();
  // What the host asked for.
  const std::vector<AudioBufferInfo>& Buffers() const { return infos_; }
  int32_t BufferFrames() const { return bufferFrames_; }
  bool IsStarted() const { return started_.load(std::memory_order_acquire); }
  int SetRateCalls() const { return setRateCalls_; }
  int OutputReadyCalls() const { return outputReadyCalls_.load(std::memory_order_relaxed); }
  // Lets a test change the device's rate under the host (as a device clock change would).
  void ForceRate(double rate) { config_.rate = rate; }
  const AudioCallbacks* Callbacks() const { return callbacksSet_ ? &callbacks_ : nullptr; }

 private:
  Config config_;
  std::vector<AudioBufferInfo> infos_;
  std::vector<std::vector<uint8_t>> memory_;
  int32_t bufferFrames_ = 0;
  AudioCallbacks callbacks_;
  bool callbacksSet_ = false;
  std::atomic<bool> started_{false};
  int nextIndex_ = 0;
  int setRateCalls_ = 0;
  std::atomic<int> outputReadyCalls_{0};
};

}  // namespace calder::platform
