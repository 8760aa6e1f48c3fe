#pragma once
// The audio engine of one instrument: owns the MIDI input and the execution core; a host calls
// ProcessBlock once per engine block.
//
// Threads: ProcessBlock runs on the audio thread only (host audio thread, audio callback or timer
// thread); every other operation runs on the user-interface thread. The timing fields and the
// published peaks are written by one thread and read by the other, as relaxed atomics.

#include <atomic>
#include <cstdint>
#include <functional>

class CTesselMidi;
class CTesselExecution;
class CTesselDataManager;
class CTesselStreamerWorker;
class CTesselMultiSetup;
class CTesselSample;
struct TesselValue;

// Receives program, volume, pan, controller and tempo changes; called on the thread that produced
// the event (the audio thread for MIDI, the user-interface thread for program selection).
class CTesselEngineListener {
 public:
  virtual void OnPartProgram(int part, int bank, int program) = 0;
  virtual void OnPartVolume(int part, float volume) = 0;
  virtual void OnPartPan(int part, float pan) = 0;
  virtual void OnPartController(int part, int index, float value) = 0;
  virtual void OnTempo(float bpm) = 0;

 protected:
  ~CTesselEngineListener() = default;
};

// A worker the engine drives at the end of every block: the disk streamer and the effect loader.
// Wake signals the worker's thread (real-time rendering); RunPass does one pass in place on the
// calling thread (offline rendering). Both return the pass's result byte.
class CTesselBackgroundWorker {
 public:
  virtual ~CTesselBackgroundWorker() = default;
  virtual uint8_t Wake() = 0;
  virtual uint8_t RunPass() = 0;
};

class CTesselEngine {
 public:
  // Makes the execution core; tests and other builds pass their own maker.
  using ExecutionMaker =
      std::function<CTesselExecution*(int sampleRate, int blockSize, int partCount, CTesselMidi*)>;

  CTesselEngine(int sampleRate, int blockSize, int partCount,
                const ExecutionMaker& makeExecution = nullptr);
  virtual ~CTesselEngine();
  CTesselEngine(const CTesselEngine&) = delete;
  CTesselEngine& operator=(const CTesselEngine&) = delete;

  // Virtual operations in slot order (after the destructor).
  virtual void SetMidiListener(CTesselEngineListener* listener);
  virtual void ClearLevelMeters();
  virtual void RefreshOutputBusUsage(bool* changed);
  // Renders one engine block (audio thread). Returns the last worker call's result.
  virtual uint8_t ProcessBlock();
  virtual void SelectMultiSetup(CTesselMultiSetup* multisetup);
  virtual void NotifyPartProgram(int part);
  // Host hooks, empty here: render a host buffer in engine blocks, store two host values,
  // reallocate channel buffers for a new maximum host block length.
  virtual void HostRender(void* first, void* second);
  virtual void HostStoreValues(intptr_t first, intptr_t second);
  virtual void HostSetMaxBlockLength(int frames);
  // A multisetup or part parameter (channel: the part) through the execution core.
  virtual void SetParameter(int id, int channel, const TesselValue& value);

  void SetCpuLimit(int percent);
  // A float value goes to the execution's global float setter, a long to its integer setter;
  // other kinds do nothing.
  void SetGlobalValue(int id, const TesselValue& value);
  // Channel 0 publishes the held peaks and asks the audio thread to restart them.
  float GetOutputPeak(int channel);
  int NotifyAllPartPrograms();
  // Plays the sample on the execution's audition voice at the key, after stopping a running
  // audition. Nothing without an audition voice that can play.
  void AuditionSample(CTesselSample* sample, int key);
  // Polls (10 ms apart, at most 500 times) until no effect slot has a change queued or waiting to
  // be swapped in; gives up silently after the last poll.
  void WaitForPendingEffects();
  int GetPartProgram(int part) const;
  void SetTempo(float bpm);

  CTesselMidi* GetMidi() const { return midi_; }
  CTesselExecution* GetExecution() const { return execution_; }
  int GetSampleRate() const { return sampleRate_; }
  int GetBlockSize() const { return blockSize_; }
  int GetPartCount() const { return partCount_; }

  // False while a host renders offline: workers then run in place.
  void SetRealTime(bool realTime) { realTime_.store(realTime, std::memory_order_relaxed); }
  bool IsRealTime() const { return realTime_.load(std::memory_order_relaxed); }
  void SetListener(CTesselEngineListener* listener) { listener_ = listener; }
  CTesselEngineListener* GetListener() const { return listener_; }
  void SetStoreStateOnDetach(bool store) { storeStateOnDetach_ = store; }
  void SetDataManagerGate(int gate) { dataManagerGate_ = gate; }
  int GetDataManagerGate() const { return dataManagerGate_; }
  // Binds the engine to a bank's data manager: a streaming bank's streamer is served after every
  // block, and the execution core is given the manager as the gate says (-1: given, 0: none,
  // other: left as it was); with selectCurrentMultiSetup the bank's current multisetup is applied.
  void AttachDataManager(CTesselDataManager* manager, bool selectCurrentMultiSetup);
  // Unbinds it: no streamer; the live state goes back into the bank's current multisetup when the
  // engine stores it on detach; then the execution core is silenced.
  void DetachDataManager(bool stopAudition);
  // The bank's streamer (not owned) and the effect loader (owned; the constructor takes one from
  // the process's factory when there is one and gives it the execution's effects manager).
  void SetStreamer(CTesselBackgroundWorker* streamer) { streamer_ = streamer; }
  void SetEffectLoader(CTesselBackgroundWorker* loader);

  int GetCpuLimit() const { return cpuLimitPercent_.load(std::memory_order_relaxed); }
  int GetBlockTimeUs() const { return blockTimeUs_; }
  int GetAllowedTimeUs() const { return allowedTimeUs_.load(std::memory_order_relaxed); }
  int GetOverloadThresholdUs() const {
    return overloadThresholdUs_.load(std::memory_order_relaxed);
  }
  int GetLastBlockUs() const { return lastBlockUs_.load(std::memory_order_relaxed); }
  int GetAverageBlockUs() const { return averageBlockUs_.load(std::memory_order_relaxed); }
  double GetTimePerCostUnit() const { return timePerCostUnit_.load(std::memory_order_relaxed); }

 protected:
  CTesselMidi* midi_ = nullptr;
  CTesselExecution* execution_ = nullptr;
  std::atomic<int> cpuLimitPercent_{60};
  int blockTimeUs_ = 0;
  std::atomic<int> allowedTimeUs_{0};
  int timedBlocks_ = 0;
  int timedTotalUs_ = 0;
  std::atomic<int> lastBlockUs_{0};
  std::atomic<int> averageBlockUs_{0};
  std::atomic<int> overloadThresholdUs_{0};
  std::atomic<double> timePerCostUnit_{0.0};
  int sampleRate_;
  int blockSize_;
  int partCount_;
  std::atomic<bool> realTime_{true};
  bool storeStateOnDetach_ = true;
  int dataManagerGate_ = 0;
  CTesselBackgroundWorker* streamer_ = nullptr;
  CTesselStreamerWorker* attachedStreamer_ = nullptr;  // owned: the data manager's streamer
  CTesselBackgroundWorker* effectLoader_ = nullptr;
  CTesselEngineListener* listener_ = nullptr;
  std::atomic<float> publishedPeak_[2] = {0.0f, 0.0f};
};
