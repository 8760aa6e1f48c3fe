#pragma once
// The execution core of one engine: parts, voices, effect slots, output buses.
//
// Threads: RenderBlock, AdmitWaitingVoices and the note and controller calls of the MIDI parser run
// on the audio thread; Silence, RefreshOutputBusUsage, multisetups and settings on the
// user-interface thread.
//
// This is the first skeleton: it holds what the engine and the MIDI input call and renders
// silence. The operations are virtual so that tests can record the calls with a stand-in.

#include <atomic>
#include <cstdint>
#include <vector>

class CTesselMidi;
class CTesselMultiSetup;
class CTesselDataManager;

class CTesselExecution {
 public:
  // partCount is clamped to 1..64; the bus count is partCount + 3.
  CTesselExecution(int sampleRate, int blockSize, int partCount, CTesselMidi* midi);
  virtual ~CTesselExecution();
  CTesselExecution(const CTesselExecution&) = delete;
  CTesselExecution& operator=(const CTesselExecution&) = delete;

  // Notes (the parser passes part, key, curved velocity and sample offset).
  virtual void NoteOn(int part, int key, int velocity, int sampleOffset, bool releasePass = false,
                      bool linked = false, bool keepLatch = false, int linkedPreset = -1,
                      int transposeAdd = 0, float gainFactor = 1.0f, float panOffset = 0.5f,
                      float pitchOffset = 0.0f, float crossfadeRandom = 0.0f);
  virtual void NoteOff(int part, int key, int velocity);
  virtual void AdmitWaitingVoices(bool realTime, double timePerCostUnit, double averageBlockUs,
                                  double allowedTimeUs, double overloadThresholdUs);

  // One block into the output buses.
  virtual void RenderBlock();

  // Whole-engine and per-part operations.
  virtual void Silence(bool stopAudition);
  virtual void KillPart(int part);
  virtual void ReleasePart(int part);
  virtual void ReleaseAllParts();
  virtual void SetTempo(float bpm);
  virtual void SelectPartProgram(int part, int bank, int program);
  virtual void ResetPartControllers(int part, bool applyPresetTempo);

  // Part controllers from the MIDI parser.
  virtual void SetPartVolume(int part, float value);
  virtual void SetPartPan(int part, float value);
  virtual void SetPartExpression(int part, float value);
  virtual void SetPartPitchWheel(int part, float value);
  virtual void SetPartModWheel(int part, float value);
  virtual void SetPartPressure(int part, float value);
  virtual void SetPartPedal(int part, float value);
  virtual void SetPartController(int index, int part, float value);
  // Footswitch i of a part changed: copied into the part's sounding voices and real-time preset.
  virtual void SetPartFootswitch(int part, int index, float value, float toggle);

  // Engine-wide settings.
  virtual void SetGlobalFloat(int id, float value);
  virtual void SetGlobalInt(int id, int32_t value);
  virtual void SetTuning(float semitones);
  virtual void SetTranspose(int semitones);
  virtual void EnableLimiter(bool on);
  virtual void SetLimiterTime(int timeSetting);

  // Multisetups and the data manager.
  virtual void ApplyMultiSetup(CTesselMultiSetup* multisetup);
  virtual void StoreToMultiSetup(CTesselMultiSetup* multisetup);
  void SetDataManager(CTesselDataManager* manager) { dataManager_ = manager; }
  CTesselDataManager* GetDataManager() const { return dataManager_; }

  // Output buses: interleaved stereo floats, blockSize frames each, valid after RenderBlock.
  virtual void RefreshOutputBusUsage(bool* changed);
  virtual bool IsOutputBusUsed(int bus) const;
  virtual const float* GetBusSamples(int bus) const;
  bool IsBusConfigChanged() const { return busConfigChanged_.load(std::memory_order_acquire); }

  // Meters and load.
  virtual void ClearLevelMeters();
  float GetHeldPeak(int channel) const;
  void RequestPeakReset() { peakResetRequest_.store(true, std::memory_order_relaxed); }
  double GetCostSum() const { return costSum_; }

  int GetSampleRate() const { return sampleRate_; }
  int GetBlockSize() const { return blockSize_; }
  int GetPartCount() const { return partCount_; }
  int GetBusCount() const { return busCount_; }
  CTesselMidi* GetMidi() const { return midi_; }

 protected:
  int sampleRate_;
  int blockSize_;
  int partCount_;
  int busCount_;
  CTesselMidi* midi_;
  CTesselDataManager* dataManager_ = nullptr;
  std::vector<float> busSamples_;  // busCount_ x blockSize_ x 2
  std::vector<bool> busUsed_;
  std::atomic<bool> busConfigChanged_{false};
  std::atomic<bool> peakResetRequest_{false};
  float heldPeak_[2] = {0.0f, 0.0f};
  double costSum_ = 0.0;
};
