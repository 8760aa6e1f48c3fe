// Thread: audio thread (see TesselRTModulators.h).
#include "engine/TesselRTModulators.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/TesselTableSet.h"

namespace {

// Whole part toward zero of a value held to the int32 range.
int32_t Whole(double v) {
  // Written as a negated comparison so that a NaN lands here too and becomes 0. The bounds keep
  // the cast below defined, since converting a double outside the int32 range is undefined.
  if (!(v > -2.0e9)) return v != v ? 0 : -2000000000;
  if (v >= 2.0e9) return 2000000000;
  return static_cast<int32_t>(v);
}

// The phase increment per block of a rate result: synced from the tempo, else from the LFO table.
double TableRate(const CTesselModulationContext* context, bool synced, int32_t tempoIndex, float rate) {
  const TesselTableSet& t = *context->tables;
  if (synced) {
    // A positive rate result lowers the index by whole entries: index 15 with a rate of 3.7 gives
    // 12, which reads entry 13. The clamp keeps the read within entries 1 to 25.
    const int32_t k = std::clamp(tempoIndex - Whole(rate), 0, 24);
    // A cycle spans two phase units, from -1 to 1, hence the factor 2.
    return context->tempo * 2.0 * t.syncFactors[k + 1];
  }
  return t.lfo->Lookup(static_cast<double>(rate) * t.lfo->lastIndex);
}

// Each table is one cycle of equally long steps; where 1.0 stands for an octave, 7/12 is seven
// semitones.
constexpr float kOctavesSteps[] = {0.0f, 1.0f, 0.0f, -1.0f};
constexpr float kFifthOctaveSteps[] = {0.0f, 7.0f / 12, 1.0f, 7.0f / 12};
constexpr float kSus4TripSteps[] = {0.0f, 5.0f / 12, 7.0f / 12};
constexpr float kNeenerSteps[] = {0.0f, -2.0f / 12, -5.0f / 12, -2.0f / 12};
constexpr float kHemiQuaverSteps[] = {0.0f,  1.0f / 3, -7.0f / 12, 11.0f / 12, -5.0f / 12, 0.75f,    -5.0f / 6, 5.0f / 12,
                                 7.0f / 12, -0.25f, 0.0f,   1.0f,      -1.0f / 12, -2.0f / 3, -1.0f,    1.0f / 6};

template <size_t N>
float StepValue(const float (&values)[N], float phase) {
  const int32_t n = static_cast<int32_t>(N);
  // Maps phase -1..1 onto the entries: with four values, phase 0.25 gives 0.625 * 4 = 2.5, so
  // entry 2. A phase of exactly 1 would give n and is held to the last entry below.
  int32_t i = Whole(n * (phase * 0.5f + 0.5f));
  if (i < 0) i = 0;
  if (i >= n) i = n - 1;
  return values[i];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// LFO

const char* CTesselRTLFO::ShapeName(int shape) {
  static const char* const kNames[] = {"Random",     "Triangle",       "Sine",       "Sawtooth",    "Square",
                                       "33% Pulse",  "25% Pulse",      "16% Pulse",  "12% Pulse",   "Octaves",
                                       "Fifth + Octave", "Sus4 Trip",  "Neener",     "Sine 1, 2",   "Sine 1, 3, 5",
                                       "Sine + Noise", "Hemi-quaver"};
  return shape >= -1 && shape <= 15 ? kNames[shape + 1] : "";
}

CTesselRTLFO::CTesselRTLFO(const CTesselModulationContext* context, uint32_t seed) noexcept
    : CTesselRTModulator(context), noise_(seed % 59) {
  WatchDestination(rate_, kWRate);
}

// Keeps a pointer to the settings, which later calls read, so the record must outlive the LFO's
// use of it.
void CTesselRTLFO::Prepare(const CTesselLFOSettings& settings, int32_t startOffset) noexcept {
  CTesselRTModulator::Prepare(settings.base);
  settings_ = &settings;
  // Stored one lower because TableRate adds the one back: record index 16 is kept as 15 and reads
  // entry 16.
  lfoTempoIndex_ = settings.tempoIndex - 1;
  if (settings.synced) {
    // When synced, the rate is an offset in tempo entries rather than a table position, so its
    // base is 0 and the record's tempo index applies unshifted.
    rate_.SetScales(25.0f, 25.0f);
    rate_.Reset(0.0f);
  } else {
    rate_.SetScales(8.0f, 8.0f);
    float base = settings.rate;
    if (settings.variation != 0.0f) base = std::clamp(base + noise_.NextSigned() * settings.variation, 0.0f, 1.0f);
    rate_.Reset(base);
  }
  shape_ = settings.shape;
  startOffset_ = startOffset;
}

void CTesselRTLFO::ParameterChanged(int32_t id) noexcept {
  if (settings_ == nullptr) return;
  // Only a free-running LFO takes the edited rate; a synced one must keep its base of 0, or the
  // edit would shift the tempo entry.
  if ((id == 105 || id == 110) && !settings_->synced) rate_.SetBase(settings_->rate);
  lfoTempoIndex_ = settings_->tempoIndex - 1;
}

double CTesselRTLFO::RatePerBlock() noexcept {
  const bool synced = settings_ != nullptr && settings_->synced;
  const float rate = Watched(rate_, kWRate);
  double r;
  if (synced) {
    r = TableRate(context_, true, lfoTempoIndex_, rate);
  } else {
    // Comparing bits rather than floats lets a NaN rate match itself instead of forcing a lookup
    // every block. The separate known flag is needed because zero bits are a valid rate, 0.0.
    uint32_t bits;
    std::memcpy(&bits, &rate, sizeof(bits));
    if (!tableRateKnown_ || bits != tableRateFor_) {
      tableRate_ = TableRate(context_, false, lfoTempoIndex_, rate);
      tableRateFor_ = bits;
      tableRateKnown_ = true;
    }
    r = tableRate_;
  }
  // More than a whole cycle per block carries no meaning and would stall the phase wrap.
  return std::isfinite(r) ? std::clamp(r, -2.0, 2.0) : 0.0;
}

void CTesselRTLFO::Trigger() noexcept {
  running_ = true;
  output_ = 0.0f;
  phase_ = phase2_ = phase3_ = 0.0f;
  // The start phases suit the shapes: the triangle begins at its zero crossing, the pulses exactly
  // on their threshold so that the first upward step turns them on, and the step tables on their
  // first entry.
  switch (shape_) {
    case kRandom: phase_ = noise_.NextSigned(); break;
    case kTriangle: phase_ = 0.5f; break;
    case kSquare: phase_ = 0.0f; break;
    case kPulse33: phase_ = 1.0f / 3.0f; break;
    case kPulse25: phase_ = 0.5f; break;
    case kPulse16: phase_ = 0.68f; break;
    case kPulse12: phase_ = 0.76f; break;
    case kOctaves:
    case kFifthOctave:
    case kSus4Trip:
    case kNeener:
    case kHemiQuaver: phase_ = -1.0f; break;
    default: break;
  }
  // Relies on the square and the four pulses being consecutive in the enum.
  if (shape_ >= kSquare && shape_ <= kPulse12) output_ = 1.0f;
  if (settings_ != nullptr && settings_->keySync != 0) {
    // In step with the engine's block clock: two notes of one block share the phase.
    const double blocks = (context_->blockCounter != nullptr ? *context_->blockCounter : 0u) +
                          static_cast<double>(startOffset_) / context_->tables->blockSize;
    // Works in whole turns so that one floor wraps a block count of any size. From phase 0 at rate
    // 0.01 after 250 blocks: 0.5 * (1 + 2.5) = 1.75 turns, which leaves 0.75, or phase 0.5.
    const double turns = 0.5 * ((phase_ + 1.0) + RatePerBlock() * blocks);
    phase_ = static_cast<float>(2.0 * (turns - std::floor(turns)) - 1.0);
    phase2_ = phase3_ = phase_;
    // Passing the phase as its own predecessor means that the random shape sees no zero crossing
    // here and keeps its output of 0.
    output_ = ShapeOutput(phase_);
  }
}

void CTesselRTLFO::CopyState(const CTesselRTModulator& other) noexcept {
  CTesselRTModulator::CopyState(other);
  // The phases are taken over only from another LFO; with any other modulator kind they stay as
  // they are.
  if (const auto* lfo = dynamic_cast<const CTesselRTLFO*>(&other)) {
    phase_ = lfo->phase_;
    phase2_ = lfo->phase2_;
    phase3_ = lfo->phase3_;
  }
}

void CTesselRTLFO::Compute() noexcept {
  const float old = phase_;
  const float rate = static_cast<float>(RatePerBlock());
  phase_ += rate;
  // RatePerBlock gives at most 2, so a phase that was below 1 stays below 3 and one subtraction is
  // enough: 0.9 + 0.3 becomes -0.8.
  if (phase_ >= 1.0f) phase_ -= 2.0f;
  if (shape_ == kSine12 || shape_ == kSine135) {
    // The multiplied rates can pass several cycles in one block, hence loops here: 0.5 + 5 * 0.7 =
    // 4.0 needs two subtractions to reach 0.
    phase2_ += (shape_ == kSine12 ? 2.0f : 3.0f) * rate;
    while (phase2_ >= 1.0f) phase2_ -= 2.0f;
    phase3_ += 5.0f * rate;
    while (phase3_ >= 1.0f) phase3_ -= 2.0f;
  }
  // The phase from before the step goes along because the random shape looks for a crossing
  // between the two.
  output_ = ShapeOutput(old);
}

float CTesselRTLFO::ShapeOutput(float previous) noexcept {
  const TesselTableSet& t = *context_->tables;
  auto sine = [&t](float p) { return t.SineAt(-p); };
  const float p = phase_;
  switch (shape_) {
    // Sample and hold: a new value is drawn once per cycle, when the phase rises through zero, as
    // from -0.1 to 0.05. The wrap from 1 to -1 does not draw.
    case kRandom: return previous < 0.0f && p >= 0.0f ? noise_.NextSigned() * 0.5f : output_;
    case kTriangle: return (2.0f * std::fabs(p) - 1.0f) * 0.5f;
    case kSine: return sine(p) * 0.5f;
    case kSawtooth: return p * 0.5f;
    case kSquare: return p > 0.0f ? 0.5f : -0.5f;
    // The threshold sets the width: the output is high from there to 1 in a cycle of length 2, so
    // 0.5 gives (1 - 0.5) / 2 = 25% and 0.68 gives 16%.
    case kPulse33: return p > 1.0f / 3.0f ? 0.5f : -0.5f;
    case kPulse25: return p > 0.5f ? 0.5f : -0.5f;
    case kPulse16: return p > 0.68f ? 0.5f : -0.5f;
    case kPulse12: return p > 0.76f ? 0.5f : -0.5f;
    case kOctaves: return StepValue(kOctavesSteps, p);
    case kFifthOctave: return StepValue(kFifthOctaveSteps, p);
    case kSus4Trip: return StepValue(kSus4TripSteps, p);
    case kNeener: return StepValue(kNeenerSteps, p);
    // A sine plus its octave peaks near 1.76; the first factor is the inverse of that peak, and
    // the half brings the output to -0.5..0.5 like the other sine shapes.
    case kSine12: return (sine(p) + sine(phase2_)) * 0.5681261053328559f * 0.5f;
    case kSine135:
      return (sine(p) + 0.33f * sine(phase2_) + 0.2f * sine(phase3_)) * 1.0752688172083478f * 0.5f;
    case kSineNoise:
      // Averages the last output with the new sine and noise mix, which smooths the noise. While
      // the phase stands still nothing new is mixed in and the output halves each block: 0.4, 0.2,
      // 0.1.
      if (p != previous) return (output_ + 0.66f * sine(p) + 0.33f * noise_.NextSigned()) * 0.5f;
      return output_ * 0.5f;
    case kHemiQuaver: return StepValue(kHemiQuaverSteps, p);
    default: return 0.0f;
  }
}

// ---------------------------------------------------------------------------------------------
// Function generator

CTesselRTFuncGen::CTesselRTFuncGen(const CTesselModulationContext* context, uint32_t seed) noexcept
    : CTesselRTModulator(context), noise_(seed % 59) {}

void CTesselRTFuncGen::Prepare(const CTesselFuncGenSettings& settings, int32_t part, int32_t startOffset) noexcept {
  CTesselRTModulator::Prepare(settings.base);
  settings_ = &settings;
  // Held to the six known modes, so the default case in Compute is the one-shot alone.
  mode_ = std::clamp(settings.direction, 0, 5);
  forward_ = rising_ = true;
  length_.Reset(0.0f);
  direction_.Reset(0.0f);
  if (settings.synced) {
    rate_.SetScales(25.0f, 25.0f);
    rate_.Reset(0.0f);
  } else {
    rate_.SetScales(1.0f, 1.0f);
    rate_.Reset(settings.rate);
  }
  tempoIndex_ = settings.tempoIndex;
  startOffset_ = startOffset;
  part_ = part;
  step_ = 0;
  phase_ = -1.0;
  triggerOutput_ = gateOutput_ = 0.0f;
}

void CTesselRTFuncGen::ParameterChanged(int32_t id) noexcept {
  if (settings_ == nullptr) return;
  if ((id == 1001 || id == 5097 || id == 9193) && !settings_->synced) rate_.SetBase(settings_->rate);
  tempoIndex_ = settings_->tempoIndex;
}

double CTesselRTFuncGen::RatePerBlock() noexcept {
  const double r = TableRate(context_, settings_ != nullptr && settings_->synced, tempoIndex_, rate_.GetValue());
  return std::isfinite(r) ? std::clamp(r, -2.0, 2.0) : 0.0;
}

int32_t CTesselRTFuncGen::EffectiveLength() noexcept {
  const int32_t record = settings_ != nullptr ? settings_->length : 0;
  // The length modulation adds 64 steps per unit, cut to whole steps: a record length of 15 with
  // 0.25 gives 15 + 16 = 31. The result is the last step's index, not a count.
  return std::clamp(record - Whole(length_.GetValue() * -64.0f), 0, 63);
}

int32_t CTesselRTFuncGen::RandomStep() noexcept {
  // The lower bound of the two guards against a magnitude of 1, which would give one step past the
  // end.
  return std::min(Whole(noise_.NextMagnitude() * (length_n_ + 1)), length_n_);
}

// Places the generator x phase units into the pattern, two units per step. With last index 3, x =
// 13 is 6.5 steps: step 2 of the second pass, at phase 0.
void CTesselRTFuncGen::Advance(double x) noexcept {
  const double y = 0.5 * x;
  const int32_t n = Whole(y);
  step_ = n % (length_n_ + 1);
  if (step_ < 0) step_ = 0;
  phase_ = 2.0 * (y - n) - 1.0;
  // In ping-pong every second pass runs downward, so an odd number of completed passes starts
  // falling.
  if (mode_ == 2 && ((n - step_) / (length_n_ + 1)) % 2 != 0) rising_ = false;
}

void CTesselRTFuncGen::Trigger() noexcept {
  running_ = true;
  phase_ = -1.0;
  step_ = 0;
  forward_ = true;
  // Must be set before Advance and RandomStep, which both take the pattern's size from it.
  length_n_ = EffectiveLength();
  if (settings_ == nullptr || settings_->steps == nullptr) return;
  const double perBlock = 1.0 / context_->tables->blockSize;
  const uint32_t now = context_->blockCounter != nullptr ? *context_->blockCounter : 0u;
  if (length_n_ != 0 && mode_ != 5) {
    const double rate = RatePerBlock();
    if (settings_->retrigger == 2 && context_->heldKeys != nullptr && context_->heldKeys[part_] != 0) {
      const uint32_t first = context_->firstNoteBlock != nullptr ? context_->firstNoteBlock[part_] : now;
      // The unsigned difference stays right when the block counter wraps between the first note
      // and now. Without a first-note record it is 0.
      Advance(rate * (startOffset_ * perBlock + static_cast<double>(now - first)));
    } else if (settings_->retrigger == 1) {
      Advance(-1.0 + rate * (startOffset_ * perBlock + now));
    }
  }
  const float d = direction_.GetValue();
  if ((mode_ == 1 && d == 0.0f) || d < 0.0f) {
    forward_ = false;
    if (settings_->retrigger != 1) step_ = std::max(length_n_ - 1, 0);
  } else if (mode_ == 3) {
    step_ = RandomStep();
  }
  // Gives cords the starting value before the first Compute has run.
  ComputeOutput();
  triggerOutput_ = gateOutput_ = settings_->triggers != nullptr && settings_->triggers[0] ? 1.0f : 0.0f;
}

void CTesselRTFuncGen::CopyState(const CTesselRTModulator& other) noexcept {
  CTesselRTModulator::CopyState(other);
  if (const auto* f = dynamic_cast<const CTesselRTFuncGen*>(&other)) phase_ = f->phase_;
}

// Reads the steps without a check; Trigger and Compute both return early when the settings or
// steps are null.
void CTesselRTFuncGen::ComputeOutput() noexcept {
  const float* v = settings_->steps;
  const int32_t s = std::clamp(step_, 0, 63);
  if (!settings_->smooth) {
    output_ = v[s];
    return;
  }
  const double along = (phase_ + 1.0) * 0.5;
  if (forward_) {
    const double d = s + along;
    const int32_t i = std::clamp(Whole(d), 0, 63);
    const float a = v[i];
    // Past the last step the glide heads for step 0, except in a one-shot, which has nothing to
    // return to and holds its last value.
    const float b = i + 1 <= length_n_ ? v[i + 1] : (mode_ == 5 ? a : v[0]);
    output_ = a + (b - a) * static_cast<float>(d - Whole(d));
  } else {
    const double d = s - along;
    const int32_t whole = Whole(d);
    const float c = static_cast<float>(std::fabs(d - whole));
    const int32_t i = std::clamp(whole, 0, 63);
    const float a = v[i];
    const float b = i - 1 >= 0 ? v[i - 1] : v[std::clamp(length_n_, 0, 63)];
    output_ = a + (b - a) * c;
  }
}

void CTesselRTFuncGen::Compute() noexcept {
  if (settings_ == nullptr || settings_->steps == nullptr) return;
  ComputeOutput();
  // A one-shot stops on its last step, after showing that step's value.
  if (mode_ == 5 && step_ >= settings_->length) return;
  phase_ += RatePerBlock();
  if (phase_ < 1.0) {
    // The trigger output lasts until the next block without a step change, while the gate output
    // keeps its value for the whole step.
    triggerOutput_ = 0.0f;
    return;
  }
  // Subtracting rather than resetting keeps the overshoot, so step lengths do not drift: 1.3
  // continues at -0.7.
  phase_ -= 2.0;
  // Length modulation is read only here and at the trigger, so a change takes effect at a step
  // boundary.
  length_n_ = EffectiveLength();
  int32_t mode = mode_;
  const float d = direction_.GetValue();
  // Nonzero direction modulation overrides forward and backward by its sign; the other modes
  // ignore it here.
  if (mode <= 1 && d != 0.0f) mode = d > 0.0f ? 0 : 1;
  forward_ = true;
  switch (mode) {
    case 0:
      if (++step_ > length_n_) step_ = 0;
      break;
    case 1:
      if (--step_ < 0) step_ = length_n_;
      forward_ = false;
      break;
    case 2:
      if (rising_) {
        // Turns on the step before the last, so the end steps are not played twice: with last
        // index 3 the order is 0 1 2 3 2 1 0 1. The max and min keep a single-step pattern on step
        // 0.
        if (++step_ > length_n_) {
          step_ = std::max(length_n_ - 1, 0);
          rising_ = false;
        }
      } else if (--step_ < 0) {
        step_ = std::min(1, length_n_);
        rising_ = true;
      }
      forward_ = rising_;
      break;
    case 3: step_ = RandomStep(); break;
    case 4:
      // With draws spread evenly over -1..1 this steps back one time in ten and forward otherwise.
      if (noise_.NextSigned() < -0.8f) {
        if (--step_ < 0) step_ = length_n_;
      } else if (++step_ > length_n_) {
        step_ = 0;
      }
      break;
    default:
      if (++step_ > length_n_) step_ = length_n_;
      break;
  }
  step_ = std::clamp(step_, 0, 63);
  const bool fire = settings_->triggers != nullptr && settings_->triggers[step_];
  triggerOutput_ = gateOutput_ = fire ? 1.0f : 0.0f;
}
