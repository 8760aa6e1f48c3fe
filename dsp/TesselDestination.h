#pragma once
// Modulation destinations: a base value plus up to kTesselMaxContributions contributions written
// by cords, combined lazily into one result.
//
// Thread: audio thread. Writers (owners and cords) only set the base or a contribution and raise
// the dirty flag; every reader goes through GetValue, which recombines a dirty destination once.
// Destinations are plain members of their owners and never allocate.
//
// An owner that reads a destination every block can watch it: every change (base, mode,
// contribution, reset) also sets the owner's bit in a word the owner keeps beside its other
// per-block state, so the owner re-reads only destinations that changed and the others' memory
// stays out of the cache.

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
    Touch();
    return count_++;
  }

  float Contribution(int32_t slot) const noexcept { return contributions_[slot]; }
  void SetContribution(int32_t slot, float value) noexcept {
    contributions_[slot] = value;
    Touch();
  }

  // For a new note or a new binding: base and result become the start value, no contributions.
  void Reset(float start) noexcept {
    base_ = start;
    result_ = start;
    count_ = 0;
    Touch();
  }
  void Reset(int32_t mode, float start) noexcept {
    mode_ = mode;
    Reset(start);
  }

  void SetBase(float base) noexcept {
    base_ = base;
    Touch();
  }
  float Base() const noexcept { return base_; }
  void SetMode(int32_t mode) noexcept {
    mode_ = mode;
    Touch();
  }
  int32_t Mode() const noexcept { return mode_; }
  int32_t ContributionCount() const noexcept { return count_; }
  bool IsDirty() const noexcept { return dirty_; }
  void MarkDirty() noexcept { Touch(); }
  // Every later change sets `bit` in *word (null: no watcher); the bit is set now too.
  void Watch(uint32_t* word, uint32_t bit) noexcept {
    watch_ = word;
    watchBit_ = bit;
    if (word != nullptr) *word |= bit;
  }
  void ClearDirty() noexcept { dirty_ = false; }
  // The last combined value, without recombining.
  float Result() const noexcept { return result_; }

 protected:
  void Touch() noexcept {
    dirty_ = true;
    if (watch_ != nullptr) *watch_ |= watchBit_;
  }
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
  uint32_t watchBit_ = 0;
  uint32_t* watch_ = nullptr;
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
    Touch();
  }
  float Scale() const noexcept { return scale_; }
  float NegativeScale() const noexcept { return negativeScale_; }

 private:
  float scale_;
  float negativeScale_;
};
