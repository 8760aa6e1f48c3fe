#pragma once
// Auditioning samples: one audition runs at a time in the whole process. An agent plays a sample on
// the audition voice of a hub's engine and stops it again; the agent embedded in every hub plays
// samples of that hub's bank or of its sample preview.
//
// User-interface thread; the audio thread plays the audition voice, which the user-interface
// thread stops only with the audio thread held out (the execution core's pause).

#include <cstdint>

class CTesselSample;
class TesselNexus;

class SampleIpcAgent {
 public:
  explicit SampleIpcAgent(TesselNexus* owner) : owner_(owner), player_(owner) {}
  virtual ~SampleIpcAgent();
  SampleIpcAgent(const SampleIpcAgent&) = delete;
  SampleIpcAgent& operator=(const SampleIpcAgent&) = delete;

  virtual void Audition(int key) { StartAudition(sample_, key); }
  virtual void Stop() { StopCurrentAudition(); }
  virtual bool IsAuditioning();

  // Plays the sample (null: only stops) unless it is already the one playing.
  void StartAudition(CTesselSample* sample, int key);
  // Releases the audition voice and waits for it to fall silent; the process has no audition then.
  void StopCurrentAudition();
  // While the audition voice still plays: 5 ms sleeps, at most 100.
  void WaitForAuditionEnd();

  // The process-wide current audition sample (null: none) and the hub that plays it.
  static CTesselSample* CurrentSample();
  static TesselNexus* CurrentPlayer();
  // Forgets the current audition when `hub` plays it (a hub that goes away).
  static void ForgetCurrent(TesselNexus* hub);

  int GetSampleIndex() const { return sampleIndex_; }
  CTesselSample* GetSample() const { return sample_; }

 protected:
  bool VoicePlays() const;

  TesselNexus* owner_;
  TesselNexus* player_;
  int sampleIndex_ = -1;  // 0: the preview sample; -1: none
  CTesselSample* sample_ = nullptr;  // owned by this base unless a subclass forgets it first
};

// The agent of a hub: its sample belongs to the hub's bank (or preview) and is never deleted here.
class SampleAuditionAgent : public SampleIpcAgent {
 public:
  explicit SampleAuditionAgent(TesselNexus* owner) : SampleIpcAgent(owner) {}
  ~SampleAuditionAgent() override;

  // Index 0: the preview sample; otherwise the bank's sample at the index. Key 60 plays the sample
  // at its root.
  void AuditionSampleAt(int index, int key);
  // Stops this agent's audition; a stopped preview sample is removed from the bank.
  void Stop() override;
};
