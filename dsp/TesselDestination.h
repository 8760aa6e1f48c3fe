#pragma once
// Modulation destinations: a base value plus up to kTesselMaxContributions contributions written
// by cords, combined lazily into one result.
//
// Thread: audio thread. Writers (owners and cords) only set the base or a contribution and raise
// the dirty flag; every reader goes through GetValue, which recombines a dirty destination once.
// Destinations are plain members of their owners and never allocate.

#include <cstdint>

#include "model/TesselConfig.h"

class CTesselDestination {
 public:
  // Combine modes. 2 and 3 belong to CTesselScaledDestination; any other value yields the base.
  enum : int32_t {
    kModeSum = 0,
    kModeProduct = 1,
    kModeScaled = 2,
    kModeScaledSigned = 3,
    kModeClampedSum = 4,
  };

  explicit CTesselDestination(int32_t mode = kModeSum, float base = 0.0f) noexcept
      : mode_(mode), base_(base), result_(base) {}
  virtual ~CTesselDestination() = default;

  CTesselDestination(const CTesselDestination&) = delete;
  CTesselDestination& operator=(const CTesselDestination&) = delete;

  // Recomputes the result from the base and the contributions.
  virtual void Combine() noexcept;

  // The combined value; recombines first when a base or contribution changed since the last read.
  float GetValue() noexcept {
    if (dirty_) {
      dirty_ = false;
      Combine();
    }
    return result_;
  }

  // A new contribution slot, set to 0; -1 when all kTesselMaxContributions slots are taken.
  int32_t ReserveContribution() noexcept {
    if (count_ >= kTesselMaxContributions) return -1;
    contributions_[count_] = 0.0f;
    dirty_ = true;
    return count_++;
  }

  float Contribution(int32_t slot) const noexcept { return contributions_[slot]; }
  void SetContribution(int32_t slot, float value) noexcept {
    contributions_[slot] = value;
    dirty_ = true;
  }

  // For a new note or a new binding: base and result become the start value, no contributions.
  void Reset(float start) noexcept {
    base_ = start;
    result_ = start;
    count_ = 0;
    dirty_ = true;
  }
  void Reset(int32_t mode, float start) noexcept {
    mode_ = mode;
    Reset(start);
  }

  void SetBase(float base) noexcept {
    base_ = base;
    dirty_ = true;
  }
  float Base() const noexcept { return base_; }
  void SetMode(int32_t mode) noexcept {
    mode_ = mode;
    dirty_ = true;
  }
  int32_t Mode() const noexcept { return mode_; }
  int32_t ContributionCount() const noexcept { return count_; }
  bool IsDirty() const noexcept { return dirty_; }
  void MarkDirty() noexcept { dirty_ = true; }
  void ClearDirty() noexcept { dirty_ = false; }
  // The last combined value, without recombining.
  float Result() const noexcept { return result_; }

 protected:
  float SumOfContributions() const noexcept {
    float s = 0.0f;
    for (int32_t i = 0; i < count_; ++i) s += contributions_[i];
    return s;
  }

  int32_t mode_;
  float base_;
  float result_;
  bool dirty_ = true;
  int32_t count_ = 0;
  float contributions_[kTesselMaxContributions] = {};
};

// A destination whose contributions are scaled: mode 2 scales the sum, mode 3 uses a separate
// scale for a negative sum (pitch bend up and down ranges, for instance).
class CTesselScaledDestination : public CTesselDestination {
 public:
  CTesselScaledDestination(int32_t mode, float scale, float negativeScale) noexcept
      : CTesselDestination(mode, 0.0f), scale_(scale), negativeScale_(negativeScale) {}

  void Combine() noexcept override;

  void SetScales(float scale, float negativeScale) noexcept {
    scale_ = scale;
    negativeScale_ = negativeScale;
    dirty_ = true;
  }
  float Scale() const noexcept { return scale_; }
  float NegativeScale() const noexcept { return negativeScale_; }

 private:
  float scale_;
  float negativeScale_;
};
