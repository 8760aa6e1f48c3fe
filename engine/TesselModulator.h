#pragma once
// The common base of the real-time modulators (envelopes, LFOs, lags, randoms, function generators,
// processors): a start delay, a trigger input and one output that cords read.
//
// Thread: audio thread. Modulators are made with their owner (a voice or a part's real-time
// preset), prepared at each note start, stepped once per block, and never allocate.

#include <atomic>
#include <cstdint>

#include "dsp/TesselDestination.h"
#include "engine/TesselNoise.h"

class TesselTableSet;
class UTsRTOscillatorCreator;
class CTesselBuffer;
class CTesselRTSampleZoneList;
class CTesselMidi;

// Where a voice renders a block: blocks for a zone's oscillator and filter output, and two stereo
// blocks (4 x block size floats, 16-byte aligned) where the voice's part render forms its block
// (only the frames a late start carries into the next block stay with the voice). The voices of
// one engine share a few sets: a part render takes up to kTesselVoiceGroup voices to their
// filters, each in a set of its own, before it finishes them one after another, so the sets stay
// in the cache.
struct TesselVoiceScratch {
  CTesselBuffer* zone = nullptr;
  CTesselBuffer* filtered = nullptr;
  float* block = nullptr;
};

// What modulators read from the engine: the lookup tables and the current tempo; for the key-
// synced LFOs and the function generators' retrigger modes also the block counter and, per part,
// the held keys and the block of the first held note (null: not known, taken as 0 and none).
struct CTesselModulationContext {
  const TesselTableSet* tables = nullptr;
  float tempo = 120.0f;  // beats per minute
  // Engine tuning in semitones ("Tuning" / 100); set by the user-interface thread.
  std::atomic<float> tuning{0.0f};
  const uint32_t* blockCounter = nullptr;
  const int32_t* heldKeys = nullptr;
  const uint32_t* firstNoteBlock = nullptr;
  // What the voices of one engine share: the oscillator creator, the pool of free RT sample zones
  // and the MIDI input (the parts' filter-type overrides). Null: each voice makes its own creator
  // and a small pool of its own (tests, tools), and applies no override.
  UTsRTOscillatorCreator* oscillatorCreator = nullptr;
  CTesselRTSampleZoneList* zonePool = nullptr;
  CTesselMidi* midi = nullptr;
  // kTesselVoiceGroup scratch sets shared by the voices of one engine (see TesselVoiceScratch).
  // Null: each voice has its own.
  const TesselVoiceScratch* voiceScratch = nullptr;
};

// The base fields of a modulator record as the real-time side reads them.
struct CTesselModulatorSettings {
  float delay = 0.0f;       // 0..1 position in the modulator delay table
  uint8_t sync = 0;         // delay taken from the tempo table
  int8_t syncedDelay = 0;   // its tempo index (below 1: one block)
};

class CTesselRTModulator {
 public:
  explicit CTesselRTModulator(const CTesselModulationContext* context) noexcept
      : context_(context) {
    WatchDestination(trigger_, 0);
  }
  virtual ~CTesselRTModulator() = default;
  CTesselRTModulator(const CTesselRTModulator&) = delete;
  CTesselRTModulator& operator=(const CTesselRTModulator&) = delete;

  // Slots in order.
  virtual void Trigger() noexcept { running_ = true; }
  virtual void CopyState(const CTesselRTModulator& other) noexcept {
    delayPhase_ = other.delayPhase_;
    output_ = other.output_;
  }
  virtual void Release() noexcept {}
  virtual void FastRelease(bool /*fast*/) noexcept {}
  virtual void SetTempo(float bpm) noexcept;
  // One block: the start delay, the trigger input, then Compute.
  virtual void Step() noexcept;
  virtual void Compute() noexcept = 0;
  virtual bool IsFinished() const noexcept { return delayDone_ && output_ == 0.0f; }
  virtual void ParameterChanged(int32_t /*id*/) noexcept {}

  // Base preparation from a record at note start.
  void Prepare(const CTesselModulatorSettings& settings) noexcept;

  float Output() const noexcept { return output_; }
  const float* OutputPointer() const noexcept { return &output_; }
  bool IsRunning() const noexcept { return running_; }
  bool IsDelayDone() const noexcept { return delayDone_; }
  CTesselDestination& DelayDestination() noexcept { return delay_; }
  CTesselDestination& TriggerDestination() noexcept { return trigger_; }

 protected:
  // A destination the modulator reads every block, watched (see CTesselDestination::Watch):
  // read again only when it changed. Index 0 is the trigger; derived classes use 1..
  static constexpr int kWatchedSlots = 6;
  void WatchDestination(CTesselDestination& d, int index) noexcept { d.Watch(&changed_, 1u << index); }
  float Watched(CTesselDestination& d, int index) noexcept {
    const uint32_t bit = 1u << index;
    if ((changed_ & bit) != 0) {
      changed_ &= ~bit;
      watched_[index] = d.GetValue();
    }
    return watched_[index];
  }

  // What every block reads comes first; the destinations' bodies follow.
  const CTesselModulationContext* context_;
  bool running_ = false;
  bool delayDone_ = false;
  uint8_t sync_ = 0;
  int8_t tempoIndex_ = 0;
  float delayPhase_ = 0.0f;
  float previousTrigger_ = 0.0f;
  float output_ = 0.0f;
  uint32_t changed_ = 0;
  double delayIncrement_ = 0.0;
  float watched_[kWatchedSlots] = {};
  CTesselDestination delay_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination trigger_{CTesselDestination::kModeSum, 0.0f};
};

// A lag: its output follows its input destination with a one-pole smoothing whose length comes
// from the lag table at the rate destination. Used as the voice lags and the channel lags.
class CTesselRTLag : public CTesselRTModulator {
 public:
  using CTesselRTModulator::CTesselRTModulator;

  // base: the record's base fields; rate: the record's rate (0..1).
  void Prepare(const CTesselModulatorSettings& base, float rate) noexcept;
  void Trigger() noexcept override;
  void Compute() noexcept override;

  CTesselDestination& Input() noexcept { return input_; }
  CTesselDestination& Rate() noexcept { return rate_; }

 private:
  double Length() noexcept;

  CTesselDestination input_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination rate_{CTesselDestination::kModeSum, 0.0f};
  double accumulator_ = 0.0;
};

// A ramp from 0 to 1 over the envelope-table time of its rate (less the rate destination): the
// channel ramp, restarted by the first note of a phrase.
class CTesselRTRamp : public CTesselRTModulator {
 public:
  using CTesselRTModulator::CTesselRTModulator;

  void Prepare(const CTesselModulatorSettings& base, float rate) noexcept;
  void Trigger() noexcept override;
  void Compute() noexcept override;

  CTesselScaledDestination& Rate() noexcept { return rate_; }

 private:
  float recordRate_ = 0.25f;
  CTesselScaledDestination rate_{CTesselDestination::kModeScaled, 1.0f, 0.0f};
};

// A smoothed random value: white noise renews every block (rate 1), pink noise moves toward a new
// value by its rate each block.
class CTesselRTRandom : public CTesselRTModulator {
 public:
  CTesselRTRandom(const CTesselModulationContext* context, uint32_t seed) noexcept
      : CTesselRTModulator(context), noise_(seed) {}

  void Prepare(const CTesselModulatorSettings& base, float rate) noexcept;
  void Compute() noexcept override;
  // The generator a voice draws its key randoms from.
  CTesselNoise& Noise() noexcept { return noise_; }
  CTesselDestination& Rate() noexcept { return rate_; }

 private:
  CTesselNoise noise_;
  CTesselDestination rate_{CTesselDestination::kModeSum, 1.0f};
};

// The one-input processors: switch, absolute value, diode, flip-flop, quantizer and 4x gain.
class CTesselRTProcessor : public CTesselRTModulator {
 public:
  enum Kind : int32_t { kSwitch = 0, kAbsoluteValue, kDiode, kFlipFlop, kQuantizer, kGain4X };

  CTesselRTProcessor(const CTesselModulationContext* context, Kind kind) noexcept
      : CTesselRTModulator(context), kind_(kind) {}

  void Prepare(const CTesselModulatorSettings& base) noexcept;
  void Trigger() noexcept override;
  void Compute() noexcept override;
  CTesselDestination& Input() noexcept { return input_; }

 private:
  Kind kind_;
  CTesselDestination input_{CTesselDestination::kModeSum, 0.0f};
  float lastInput_ = 0.0f;
};
