#pragma once
// The LFO (17 shapes; also the eight tempo clocks) and the 64-step function generator (the lags,
// randoms, ramp and processors are with the modulator base). Each is prepared from its record's settings at note start, triggered, stepped once
// per block, and read by cords through its output.
//
// Thread: audio thread (made with their owner on the user-interface thread). Nothing allocates.

#include <cstdint>

#include "engine/TesselModulator.h"
#include "engine/TesselNoise.h"

// ---------------------------------------------------------------------------------------------
// LFO

struct CTesselLFOSettings {
  CTesselModulatorSettings base;
  float rate = 0.5f;        // 0..1 position in the LFO table, or a tempo offset when synced
  uint8_t tempoIndex = 16;  // 1..25 when synced
  int8_t shape = 0;         // -1..15
  float variation = 0.0f;   // random spread of the rate per note
  uint8_t keySync = 0;
  bool synced = false;      // the record's sync byte
};

class CTesselRTLFO : public CTesselRTModulator {
 public:
  enum Shape : int8_t {
    kRandom = -1, kTriangle = 0, kSine, kSawtooth, kSquare, kPulse33, kPulse25, kPulse16, kPulse12,
    kOctaves, kFifthOctave, kSus4Trip, kNeener, kSine12, kSine135, kSineNoise, kHemiQuaver,
  };
  static const char* ShapeName(int shape);

  explicit CTesselRTLFO(const CTesselModulationContext* context, uint32_t seed = 17) noexcept;

  void Prepare(const CTesselLFOSettings& settings, int32_t startOffset) noexcept;
  void Trigger() noexcept override;
  void CopyState(const CTesselRTModulator& other) noexcept override;
  void Compute() noexcept override;
  // The rate of the LFO table for the record (105, 110: frequency edits) and the tempo index.
  void ParameterChanged(int32_t id) noexcept override;

  CTesselScaledDestination& RateDestination() noexcept { return rate_; }
  float Phase() const noexcept { return phase_; }
  // The phase increment per block for the current rate result.
  double RatePerBlock() noexcept;

 private:
  float ShapeOutput(float previous) noexcept;

  // Per-block state first, then the rate destination's body.
  const CTesselLFOSettings* settings_ = nullptr;
  float phase_ = 0.0f;
  float phase2_ = 0.0f;
  float phase3_ = 0.0f;
  // The table rate of the last free-running rate value (the lookup repeats while it holds).
  uint32_t tableRateFor_ = 0;
  double tableRate_ = 0.0;
  bool tableRateKnown_ = false;
  int8_t shape_ = 0;
  int32_t lfoTempoIndex_ = 0;
  int32_t startOffset_ = 0;
  CTesselNoise noise_;
  static constexpr int kWRate = 1;  // the rate's watched slot
  CTesselScaledDestination rate_{CTesselDestination::kModeScaled, 8.0f, 8.0f};
};

// ---------------------------------------------------------------------------------------------
// Function generator

struct CTesselFuncGenSettings {
  CTesselModulatorSettings base;
  float rate = 0.5f;
  int32_t tempoIndex = 16;
  int32_t retrigger = 0;  // 0 free, 1 block clock, 2 from the part's first held note
  int32_t direction = 0;  // 0 forward, 1 backward, 2 ping-pong, 3 random, 4 random walk, 5 one-shot
  bool smooth = false;
  bool synced = false;
  const float* steps = nullptr;   // 64 values
  const bool* triggers = nullptr; // 64 flags
  int32_t length = 0;             // last step index 0..63
};

class CTesselRTFuncGen : public CTesselRTModulator {
 public:
  explicit CTesselRTFuncGen(const CTesselModulationContext* context, uint32_t seed = 29) noexcept;

  void Prepare(const CTesselFuncGenSettings& settings, int32_t part, int32_t startOffset) noexcept;
  void Trigger() noexcept override;
  void CopyState(const CTesselRTModulator& other) noexcept override;
  void Compute() noexcept override;
  void ParameterChanged(int32_t id) noexcept override;

  CTesselScaledDestination& RateDestination() noexcept { return rate_; }
  CTesselDestination& LengthDestination() noexcept { return length_; }
  CTesselDestination& DirectionDestination() noexcept { return direction_; }
  float TriggerOutput() const noexcept { return triggerOutput_; }
  float GateOutput() const noexcept { return gateOutput_; }
  const float* TriggerOutputPointer() const noexcept { return &triggerOutput_; }
  const float* GateOutputPointer() const noexcept { return &gateOutput_; }
  int32_t StepIndex() const noexcept { return step_; }

 private:
  double RatePerBlock() noexcept;
  int32_t EffectiveLength() noexcept;
  void Advance(double x) noexcept;
  int32_t RandomStep() noexcept;
  void ComputeOutput() noexcept;

  const CTesselFuncGenSettings* settings_ = nullptr;
  CTesselScaledDestination rate_{CTesselDestination::kModeScaled, 1.0f, 1.0f};
  CTesselDestination length_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination direction_{CTesselDestination::kModeSum, 0.0f};
  CTesselNoise noise_;
  float triggerOutput_ = 0.0f;
  float gateOutput_ = 0.0f;
  int32_t mode_ = 0;
  bool forward_ = true;
  bool rising_ = true;
  int32_t length_n_ = 0;
  double phase_ = -1.0;
  int32_t tempoIndex_ = 0;
  int32_t startOffset_ = 0;
  int32_t part_ = 0;
  int32_t step_ = 0;
};
