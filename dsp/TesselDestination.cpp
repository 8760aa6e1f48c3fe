// Thread: audio thread (see TesselDestination.h).
#include "dsp/TesselDestination.h"

// Folds the contributions into the base and stores the result that GetValue returns after clearing
// the dirty flag. With no contributions, or a mode the switch doesn't list, the result is the base
// itself.
void CTesselDestination::Combine() noexcept {
  float r = base_;
  switch (mode_) {
    case kModeSum:
      for (int32_t i = 0; i < count_; ++i) r += contributions_[i];
      break;
    case kModeProduct:
      for (int32_t i = 0; i < count_; ++i) r *= contributions_[i];
      break;
    case kModeClampedSum:
      for (int32_t i = 0; i < count_; ++i) r += contributions_[i];
      if (r < 0.0f) r = 0.0f;
      if (r > 1.0f) r = 1.0f;
      break;
    default:
      break;
  }
  result_ = r;
}

void CTesselScaledDestination::Combine() noexcept {
  const float s = SumOfContributions();
  float r = base_;
  if (mode_ == kModeScaled) {
    r = base_ + s * scale_;
  } else if (mode_ == kModeScaledSigned) {
    // With scales 2 and 12, a sum of -0.5 gives base - 6.
    r = base_ + s * (s >= 0.0f ? scale_ : negativeScale_);
  }
  result_ = r;
}
