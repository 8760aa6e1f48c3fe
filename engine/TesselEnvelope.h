#pragma once
// The six-segment envelope of a voice: attack 1, attack 2, decay 1, decay 2 (ending on the sustain
// level), release 1, release 2, in time or tempo mode, with fast release for stolen voices and
// legato continuation. A voice has three: amp, filter and aux; the amp envelope's end ends the voice.
//
// Thread: audio thread. Stepped once per block through CTesselRTModulator::Step.

#include <cstdint>

#include "dsp/TesselDestination.h"
#include "engine/TesselModulator.h"

// An envelope record as the real-time side reads it.
struct CTesselEnvelopeSettings {
  CTesselModulatorSettings base;
  float rate[6] = {0, 0, 0, 0, 20.0f / 127.0f, 0};  // 0..1 positions in the envelope table
  float level[6] = {1, 1, 1, 1, 0, 0};               // -1..+1
  uint8_t repeat = 0;  // 0 hold at sustain, 1 back to attack 1, 2 on to release
  uint8_t mode = 1;    // 1 time-based, 2 tempo-based
};

class CTesselRTEnvelope : public CTesselRTModulator {
 public:
  enum State : int32_t {
    kAttack1 = 0,
    kAttack2 = 1,
    kDecay1 = 2,
    kDecay2 = 3,
    kRelease1 = 4,
    kRelease2 = 5,
    kSustain = 6,
    kFastRelease = 7,
    kDone = 8,
  };
  enum Repeat : uint8_t { kRepeatHold = 0, kRepeatAttack = 1, kRepeatRelease = 2 };

  CTesselRTEnvelope(const CTesselModulationContext* context, bool attackCurve) noexcept
      : CTesselRTModulator(context), attackCurve_(attackCurve) {
    WatchDestination(rates_, kWRates);
    WatchDestination(attack_, kWAttack);
    WatchDestination(decay_, kWDecay);
    WatchDestination(release_, kWRelease);
    WatchDestination(sustain_, kWSustain);
  }

  // Note start: base preparation, scales by mode, destinations reset, repeat from the record.
  void Prepare(const CTesselEnvelopeSettings& settings) noexcept;
  void Trigger() noexcept override;
  // Legato and re-keying: take over the previous envelope's output and state and re-enter it.
  void Continue(const CTesselRTEnvelope& previous) noexcept;
  void Release() noexcept override;
  void FastRelease(bool fast) noexcept override;
  void Compute() noexcept override;
  bool IsFinished() const noexcept override { return state_ == kDone && output_ == 0.0f; }

  // The voice forces repeat 2 for release-trigger key modes.
  void SetRepeat(uint8_t repeat) noexcept { repeat_ = repeat; }
  int32_t GetState() const noexcept { return state_; }
  float CurvedOutput() const noexcept { return curved_; }
  const float* CurvedOutputPointer() const noexcept { return &curved_; }
  float Increment() const noexcept { return increment_; }

  CTesselScaledDestination& Rates() noexcept { return rates_; }
  CTesselScaledDestination& Attack() noexcept { return attack_; }
  CTesselScaledDestination& Decay() noexcept { return decay_; }
  CTesselScaledDestination& ReleaseRate() noexcept { return release_; }
  CTesselDestination& Sustain() noexcept { return sustain_; }

 private:
  void LoadSegments() noexcept;
  double GetSegmentRate(int segment) noexcept;
  float SustainLevel() noexcept { return level_[3] + Watched(sustain_, kWSustain); }
  // Signed per-block step toward target, positive when the target is at or above the start.
  float Toward(int segment, float from, float to) noexcept {
    const float r = static_cast<float>(GetSegmentRate(segment));
    return to >= from ? r : -r;
  }
  float EnterAttack() noexcept;
  float EnterSecondAttack() noexcept;
  float EnterFirstDecay() noexcept;
  float EnterDecay() noexcept;
  float EnterSustain() noexcept;
  float EnterRelease() noexcept;
  float EnterSecondRelease() noexcept;
  // The output as the amp level sees it: a quarter-sine curve on the attack of the amp envelope.
  float Curve(float p) const noexcept;
  // The output a release starts from.
  float ReleaseStartLevel() const noexcept {
    return (attackCurve_ && (state_ == kAttack1 || state_ == kAttack2)) ? curved_ : output_;
  }

  // Per-block state first, then the destinations' bodies and the settings.
  uint8_t repeat_ = kRepeatHold;
  bool attackCurve_;
  bool tempo_ = false;
  bool flat_[3] = {};
  int32_t state_ = kDone;
  float curved_ = 0.0f;
  float increment_ = 0.0f;
  float flatCounter_ = 0.0f;
  float attackStart_ = 0.0f;
  float releaseStart_ = 0.0f;
  float level_[6] = {};
  float time_[6] = {};
  // Watched slots of the destinations.
  enum : int { kWRates = 1, kWAttack, kWDecay, kWRelease, kWSustain };
  CTesselScaledDestination rates_{CTesselDestination::kModeScaled, 0.5f, 0.0f};
  CTesselScaledDestination attack_{CTesselDestination::kModeScaled, 0.5f, 0.0f};
  CTesselScaledDestination decay_{CTesselDestination::kModeScaled, 0.5f, 0.0f};
  CTesselScaledDestination release_{CTesselDestination::kModeScaled, 0.5f, 0.0f};
  CTesselDestination sustain_{CTesselDestination::kModeSum, 0.0f};
  CTesselEnvelopeSettings settings_;
};
