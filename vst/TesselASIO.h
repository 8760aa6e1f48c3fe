#pragma once
// The audio driver host of the stand-alone program: finds a driver in the driver list, creates
// it, negotiates the sample rate and buffer size, creates one buffer pair per output channel of
// every bus the engine uses, and in the driver's buffer-switch callback has the matrix engine
// render and convert one driver buffer. Driver events go to a listener (the instrument's
// document), which only posts them to the user-interface thread.
//
// Threads: construction, Open, Start, Stop and destruction on the user-interface thread; the
// buffer switch on the driver's audio thread. One instance receives the driver's callbacks at a
// time: the one constructed last.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioDriver.h"

class CTesselMatrixEngine;

class CTesselASIOListener {
 public:
  virtual void OnSampleRateChanged(double rate) = 0;
  // Returns the answer that goes back to the driver. Selector 3 is the reset request.
  virtual int OnDriverMessage(int selector, int value) = 0;

 protected:
  ~CTesselASIOListener() = default;
};

// A device enumerator: for each audio device, the class id of its driver and its description
// (PCI vendor id, bus kind, PCI subsystem id). The Linux one reads /sys/class/sound.
struct TesselAudioDeviceRecord {
  uint32_t vendorId = 0;
  uint32_t busKind = 0;
  uint32_t subsystemId = 0;
};
class VTesselAudioDeviceEnumerator {
 public:
  virtual ~VTesselAudioDeviceEnumerator() = default;
  // False past the last device.
  virtual bool Enumerate(int index, calder::platform::AudioClassId* classId,
                         TesselAudioDeviceRecord* record) = 0;
};
// Replaces the enumerator the host creates (tests); null restores the system one.
void SetTesselAudioDeviceEnumeratorFactory(
    std::unique_ptr<VTesselAudioDeviceEnumerator> (*factory)());

class CTesselASIO {
 public:
  static constexpr int kMaxOutputs = 130;
  static constexpr int kNoDeviceIndex = 9999;

  CTesselASIO(void* systemHandle, CTesselASIOListener* listener, int sampleRate, int driverIndex);
  virtual ~CTesselASIO();
  CTesselASIO(const CTesselASIO&) = delete;
  CTesselASIO& operator=(const CTesselASIO&) = delete;

  // The class id text of the driver at `index` in the list; false for a hidden name or when any
  // step fails.
  static bool GetDriverClsid(int index, std::u16string* text);
  static bool IsAsioDriverShown(const std::u16string& name);
  // The shown drivers with their list indexes (hidden names leave gaps).
  static std::vector<std::pair<int, std::u16string>> ListDrivers();
  // The first driver whose device is the preferred vendor's hardware; without one the first
  // shown driver (0 when the list is empty).
  static int DefaultDeviceIndex();
  // Whether some device of the driver's class is the preferred vendor's hardware.
  static bool IsPreferredHardware(const calder::platform::AudioClassId& classId);

  // 0 open, 1 no driver, 2 the driver's rate was changed (open again with keepRate).
  int Open(bool keepRate);
  // Creates the buffers of the buses the engine uses and starts the driver; returns running.
  bool Start(CTesselMatrixEngine* engine);
  // Stops the driver, waits (at most 10 s) for a running buffer switch, disposes the buffers.
  void Stop();
  // Stops and releases the driver object.
  void Close();

  // The buffer switch (audio thread).
  void OnBufferSwitch(long index);

  void SetListener(CTesselASIOListener* listener) { listener_.store(listener, std::memory_order_release); }
  calder::platform::VAudioDriver* GetDriver() const { return driver_.get(); }
  int GetDriverIndex() const { return driverIndex_; }
  const char* GetDriverName() const { return driverName_; }
  int GetDriverVersion() const { return driverVersion_; }
  int GetOutputCount() const { return outputCount_; }
  int GetCreatedOutputs() const { return createdOutputs_; }
  int GetSampleRate() const { return sampleRate_; }
  int GetPreferredBufferSize() const { return preferredBufferSize_; }
  bool IsRunning() const { return running_.load(std::memory_order_acquire); }
  bool IsInCallback() const { return inCallback_.load(std::memory_order_acquire); }
  bool HasError() const { return error_; }
  bool IsPreferredHardwareDriver() const { return preferredHardware_; }
  int GetInputLatency() const { return inputLatency_; }
  int GetOutputLatency() const { return outputLatency_; }
  const calder::platform::AudioChannelInfo& OutputChannelInfo(int channel) const {
    return outputChannelInfos_[channel];
  }
  const calder::platform::AudioBufferInfo* BufferInfos() const { return bufferInfos_; }

 private:
  static void AsioBufferSwitch(long index, bool directProcess);
  static void* AsioBufferSwitchTimeInfo(void* params, long index, bool directProcess);
  static void AsioSampleRateDidChange(double rate);
  static long AsioMessageCallback(long selector, long value, void* message, double* opt);

  void* systemHandle_;
  calder::platform::AudioClassId classId_;
  std::unique_ptr<calder::platform::VAudioDriver> driver_;
  int driverIndex_;
  char driverName_[32] = {};
  int driverVersion_ = 0;
  int outputCount_ = 0;
  int createdOutputs_ = 2;
  int sampleRate_;
  int preferredBufferSize_ = 0;
  // The buffer switch sets inCallback while it runs and reads running; Stop clears running and
  // then reads inCallback. Both sides use sequentially consistent order, so either the callback
  // sees running cleared or Stop sees the callback and waits for it.
  std::atomic<bool> inCallback_{false};
  std::atomic<bool> running_{false};
  bool preferredHardware_ = false;
  int outputReadyResult_ = 0;
  calder::platform::AudioCallbacks callbacks_;
  calder::platform::AudioBufferInfo bufferInfos_[kMaxOutputs];
  calder::platform::AudioChannelInfo bufferChannelInfos_[kMaxOutputs];
  calder::platform::AudioChannelInfo outputChannelInfos_[kMaxOutputs];
  bool error_ = false;
  int inputLatency_ = 0;
  int outputLatency_ = 0;
  std::atomic<CTesselASIOListener*> listener_;
  CTesselMatrixEngine* engine_ = nullptr;
};
