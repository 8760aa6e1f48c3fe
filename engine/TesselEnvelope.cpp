// Thread: audio thread (see TesselEnvelope.h).
#include "engine/TesselEnvelope.h"

#include <cmath>

#include "dsp/TesselTableSet.h"

namespace {
// Fast-release positions in the envelope table: a quick fade for stealing, a slower one otherwise.
constexpr double kFastReleaseFast = 0.02734375;
constexpr double kFastReleaseSlow = 0.0009765625;
}  // namespace

// Leaves the envelope idle in kDone; Trigger or Continue later copies the levels and times and
// picks the first segment.
void CTesselRTEnvelope::Prepare(const CTesselEnvelopeSettings& settings) noexcept {
  CTesselRTModulator::Prepare(settings.base);
  settings_ = settings;
  curved_ = 0.0f;
  flatCounter_ = 0.0f;
  tempo_ = settings.mode == 2;
  const float scale = tempo_ ? 1.0f : 0.5f;
  for (CTesselScaledDestination* d : {&rates_, &attack_, &decay_, &release_}) {
    d->Reset(0.0f);
    d->SetScales(scale, 0.0f);
  }
  sustain_.Reset(0.0f);
  repeat_ = settings.repeat;
  state_ = kDone;
  increment_ = 0.0f;
}

void CTesselRTEnvelope::LoadSegments() noexcept {
  for (int i = 0; i < 6; ++i) {
    level_[i] = settings_.level[i];
    time_[i] = settings_.rate[i];
  }
  // A segment is flat when its level equals the one before (0 before attack 1).
  flat_[0] = level_[0] == 0.0f;
  // The default levels 1, 1, 1, 1, 0, 0 make attack 2 and decay 1 flat. By level alone both would
  // arrive at once, so Compute times them with a counter.
  flat_[1] = level_[1] == level_[0];
  flat_[2] = level_[2] == level_[1];
}

void CTesselRTEnvelope::Trigger() noexcept {
  running_ = true;
  LoadSegments();
  output_ = EnterAttack();
  // Curve reads state_, so it has to run after the Enter call has chosen the segment.
  curved_ = Curve(output_);
}

void CTesselRTEnvelope::Continue(const CTesselRTEnvelope& previous) noexcept {
  running_ = true;
  LoadSegments();
  output_ = previous.output_;
  curved_ = previous.curved_;
  state_ = previous.state_;
  // An envelope already releasing or finished restarts its attack from the inherited output. The
  // other re-entries return their segment's own start level instead.
  if (state_ == kRelease1 || state_ == kRelease2 || state_ == kFastRelease || state_ == kDone) {
    state_ = kAttack1;
  }
  switch (state_) {
    case kAttack1: output_ = EnterAttack(); break;
    case kAttack2: output_ = EnterSecondAttack(); break;
    case kDecay1: output_ = EnterFirstDecay(); break;
    case kDecay2: output_ = EnterDecay(); break;
    default: output_ = EnterSustain(); break;
  }
  curved_ = Curve(output_);
}

void CTesselRTEnvelope::Release() noexcept {
  // In this repeat mode Compute enters the release by itself on reaching sustain, so a note-off
  // must not restart it.
  if (repeat_ == kRepeatRelease) return;
  output_ = EnterRelease();
  curved_ = Curve(output_);
}

void CTesselRTEnvelope::FastRelease(bool fast) noexcept {
  // Read before state_ changes, because ReleaseStartLevel picks the curved value only while state_
  // is an attack.
  releaseStart_ = ReleaseStartLevel();
  const double r = context_->tables->EnvelopeRate(fast ? kFastReleaseFast : kFastReleaseSlow);
  increment_ = static_cast<float>(releaseStart_ > 0.0f ? -r : r);
  state_ = kFastRelease;
  // Continue from the level heard so far (the curved one during the amp attack).
  output_ = releaseStart_;
  curved_ = output_;
}

double CTesselRTEnvelope::GetSegmentRate(int segment) noexcept {
  double d = time_[segment] - Watched(rates_, kWRates);
  d -= segment < 2 ? Watched(attack_, kWAttack) : (segment < 4 ? Watched(decay_, kWDecay) : Watched(release_, kWRelease));
  if (!tempo_) return context_->tables->EnvelopeRate(d);
  float distance = 0.0f;
  switch (segment) {
    case 0: distance = level_[0] - attackStart_; break;
    case 1: distance = level_[1] - level_[0]; break;
    case 2: distance = level_[2] - level_[1]; break;
    case 3: distance = SustainLevel() - level_[2]; break;
    case 4: distance = level_[5] - releaseStart_; break;  // release 2's level, as the original does
    default: distance = level_[5] - level_[4]; break;
  }
  // A flat segment's rate would otherwise be 0 and its counter would never reach 1.
  if (segment < 3 && distance == 0.0f) distance = 1.0f;
  const CTesselDoubleTable& table = *context_->tables->envelopeTempo;
  const double rate = table.Lookup(d * table.lastIndex) * context_->tempo * std::fabs(distance);
  return rate > 1.0 ? 1.0 : rate;
}

// The Enter methods form a chain: one whose rate is exactly 1 passes on to the next, so with all
// four rates at 1 a note starts on the sustain level. Otherwise the method stores the step and
// returns the segment's start level. attackStart_ is set first because the tempo rate measures
// from it.
float CTesselRTEnvelope::EnterAttack() noexcept {
  attackStart_ = output_;
  state_ = kAttack1;
  if (GetSegmentRate(0) == 1.0) return EnterSecondAttack();
  increment_ = Toward(0, attackStart_, level_[0]);
  return attackStart_;
}

float CTesselRTEnvelope::EnterSecondAttack() noexcept {
  if (GetSegmentRate(1) == 1.0) return EnterFirstDecay();
  state_ = kAttack2;
  increment_ = Toward(1, level_[0], level_[1]);
  return level_[0];
}

float CTesselRTEnvelope::EnterFirstDecay() noexcept {
  if (GetSegmentRate(2) == 1.0) return EnterDecay();
  state_ = kDecay1;
  increment_ = Toward(2, level_[1], level_[2]);
  return level_[1];
}

float CTesselRTEnvelope::EnterDecay() noexcept {
  const float s = SustainLevel();
  if (GetSegmentRate(3) == 1.0) {
    state_ = kSustain;
    increment_ = 0.0f;
    return s;
  }
  state_ = kDecay2;
  increment_ = Toward(3, level_[2], s);
  return level_[2];
}

float CTesselRTEnvelope::EnterSustain() noexcept {
  state_ = kSustain;
  increment_ = 0.0f;
  return SustainLevel();
}

float CTesselRTEnvelope::EnterRelease() noexcept {
  // Has to precede both the state change and GetSegmentRate(4), which measures from releaseStart_
  // in tempo mode.
  releaseStart_ = ReleaseStartLevel();
  state_ = kRelease1;
  if (releaseStart_ == level_[4] || GetSegmentRate(4) == 1.0) return EnterSecondRelease();
  increment_ = Toward(4, releaseStart_, level_[4]);
  return releaseStart_;
}

float CTesselRTEnvelope::EnterSecondRelease() noexcept {
  if (GetSegmentRate(5) == 1.0) {
    // IsFinished also asks for an output of 0, so any other final level is held and does not count
    // as finished.
    state_ = kDone;
    increment_ = 0.0f;
    return level_[5];
  }
  state_ = kRelease2;
  increment_ = Toward(5, level_[4], level_[5]);
  return level_[4];
}

float CTesselRTEnvelope::Curve(float p) const noexcept {
  if (attackCurve_ && (state_ == kAttack1 || state_ == kAttack2)) {
    const CTesselFloatTable& table = *context_->tables->gmPan;
    return table.Lookup(static_cast<double>(p) * table.lastIndex);
  }
  return p;
}

void CTesselRTEnvelope::Compute() noexcept {
  // The state test comes first because flat_ has entries for the first three states only.
  const bool flat = state_ <= kDecay1 && flat_[state_];
  float p = output_;
  if (flat) {
    // A flat segment only waits for its time; its counter runs from 0 to 1.
    flatCounter_ += std::fabs(increment_);
  } else {
    p = output_ + increment_;
  }

  // Moves p toward target in the direction from->target; true when it arrived.
  auto reached = [&](float from, float target) {
    // A step can overshoot: from 0 to 1 in steps of 0.3, the fourth gives 1.2, which counts as
    // arrived and is replaced by the next segment's start level.
    return target >= from ? p >= target : p <= target;
  };

  switch (state_) {
    case kAttack1:
      if (flat) {
        if (flatCounter_ >= 1.0f) {
          flatCounter_ = 0.0f;
          p = EnterSecondAttack();
        } else {
          increment_ = Toward(0, attackStart_, level_[0]);
        }
      } else if (reached(attackStart_, level_[0])) {
        p = EnterSecondAttack();
      } else {
        // Recomputed each block so that modulation or tempo changes take effect from the next one.
        increment_ = Toward(0, attackStart_, level_[0]);
      }
      break;
    case kAttack2:
      if (flat) {
        if (flatCounter_ >= 1.0f) {
          flatCounter_ = 0.0f;
          p = EnterFirstDecay();
        } else {
          increment_ = Toward(1, level_[0], level_[1]);
        }
      } else if (reached(level_[0], level_[1])) {
        p = EnterFirstDecay();
      } else {
        increment_ = Toward(1, level_[0], level_[1]);
      }
      break;
    case kDecay1:
      if (flat) {
        if (flatCounter_ >= 1.0f) {
          flatCounter_ = 0.0f;
          p = EnterDecay();
        } else {
          increment_ = Toward(2, level_[1], level_[2]);
        }
      } else if (reached(level_[1], level_[2])) {
        p = EnterDecay();
      } else {
        increment_ = Toward(2, level_[1], level_[2]);
      }
      break;
    case kDecay2: {
      // The sustain level is read anew, so modulation can move the target while decay 2 is heading
      // there.
      const float s = SustainLevel();
      if (reached(level_[2], s)) {
        p = EnterSustain();
      } else {
        increment_ = Toward(3, level_[2], s);
      }
      break;
    }
    case kRelease1:
      if (reached(releaseStart_, level_[4])) {
        p = EnterSecondRelease();
      } else {
        increment_ = Toward(4, releaseStart_, level_[4]);
      }
      break;
    case kRelease2:
      if (reached(level_[4], level_[5])) {
        p = level_[5];
        state_ = kDone;
        increment_ = 0.0f;
      } else {
        increment_ = Toward(5, level_[4], level_[5]);
      }
      break;
    case kSustain:
      if (repeat_ == kRepeatRelease) {
        p = EnterRelease() + increment_;
      } else if (repeat_ == kRepeatAttack) {
        p = EnterAttack() + increment_;
      } else {
        p = SustainLevel();
      }
      break;
    case kFastRelease:
      // The step was signed to head for 0, so both directions end exactly there. A start at 0
      // falls in the second case and finishes on the first Compute.
      if ((releaseStart_ > 0.0f && p <= 0.0f) || (releaseStart_ <= 0.0f && p >= 0.0f)) {
        p = 0.0f;
        state_ = kDone;
        increment_ = 0.0f;
      }
      break;
    default:
      p = output_;
      break;
  }
  output_ = p;
  // state_ may have changed above, so the block that leaves the attack already gets the plain
  // value.
  curved_ = Curve(p);
}
