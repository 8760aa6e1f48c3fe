#pragma once
// The audition voice: one sample played on its own, outside the presets, so that the user can hear
// a sample from the browser or the sample lists. One zone over the whole sample, one oscillator,
// one render buffer; no filter, envelope or modulation. The execution core owns one and renders it
// into bus 0 after the parts while its audition flag is set.
//
// Threads: Start on the user-interface thread, only while the execution's audition flag is clear
// (the engine stops a running audition first and sets the flag after Start returns); Render on
// the audio thread; Stop with the audio thread held out.

#include <cstdint>

#include "dsp/TesselRTOscillator.h"
#include "engine/TesselExecution.h"
#include "model/TesselVoiceBlocks.h"

class CTesselSample;
class UTsRTOscillatorCreator;
class UTesselCreator;

class CTesselRTAudition : public CTesselAuditionVoice {
 public:
  // The oscillator and buffer come from the given factory (else the process's), the oscillator with
  // the given creator (else the execution's); without them the voice has neither
  // and IsReady() is false.
  CTesselRTAudition(CTesselExecution* execution, int sampleRate, int blockFrames, UTsRTOscillatorCreator* creator,
                    UTesselCreator* factory = nullptr);
  ~CTesselRTAudition() override;
  CTesselRTAudition(const CTesselRTAudition&) = delete;
  CTesselRTAudition& operator=(const CTesselRTAudition&) = delete;

  bool IsReady() const { return oscillator_ != nullptr && buffer_ != nullptr; }
  // Plays the sample at the key (root key: original pitch); takes one use of it and releases the
  // use of a sample still held. Nothing for a null sample.
  void Start(CTesselSample* sample, int key);
  // Adds one block into the bus at the execution's master gain; false once the sample has ended
  // (its use is then released).
  bool Render(CTesselBuffer* bus) override;
  // Releases the oscillator and clears the playing flag: the next Render finishes the audition.
  void Stop() override;

  CTesselSample* Sample() const { return sample_; }
  bool IsPlaying() const { return playing_; }

 private:
  void Finish();

  CTesselExecution* execution_;
  CTesselSampleZone zone_;
  TesselOscillatorTuning tuning_;
  CTesselSample* sample_ = nullptr;
  CTesselRTOscillator* oscillator_ = nullptr;
  CTesselBuffer* buffer_ = nullptr;
  int blockFrames_;
  bool playing_ = false;
};
