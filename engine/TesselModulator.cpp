// Thread: audio thread (see TesselModulator.h).
#include "engine/TesselModulator.h"

#include "dsp/TesselTableSet.h"

// Steps block-rate modulators that each produce one output value. Prepare resets a modulator at
// note start and leaves it stopped; Step does nothing until Trigger sets running_, and then counts
// the start delay, looks for a rising trigger and lets the derived Compute write output_. Derived
// Prepare methods call the base one first, because it clears output_ and the delay state.
void CTesselRTModulator::Prepare(const CTesselModulatorSettings& settings) noexcept {
  sync_ = settings.sync;
  tempoIndex_ = settings.syncedDelay;
  if (sync_ != 0) {
    // A synced delay starts at 1 because Step multiplies it by delayIncrement_. SetTempo reads
    // sync_ and tempoIndex_, so both are set before this.
    delay_.Reset(1.0f);
    SetTempo(context_->tempo);
  } else {
    delay_.Reset(settings.delay);
  }
  trigger_.Reset(0.0f);
  previousTrigger_ = 0.0f;
  running_ = false;
  delayDone_ = false;
  delayPhase_ = 0.0f;
  output_ = 0.0f;
}

void CTesselRTModulator::SetTempo(float bpm) noexcept {
  if (sync_ == 0) return;
  // The tempo-sync factor of index k is syncFactors[k] (k = 1..25).
  const int k = tempoIndex_ > 25 ? 25 : tempoIndex_;
  // This is the phase added per block at a delay value of 1: an increment of 0.25 ends the delay
  // in the fourth Step.
  delayIncrement_ = tempoIndex_ < 1 ? 1.0 : bpm * context_->tables->syncFactors[k];
}

void CTesselRTModulator::Step() noexcept {
  if (!running_) return;
  if (delayPhase_ < 1.0f) {
    const float d = delay_.GetValue();
    const double advance = sync_ != 0 ? d * delayIncrement_ : context_->tables->ModDelayRate(d);
    delayPhase_ = static_cast<float>(delayPhase_ + advance);
    if (delayPhase_ < 1.0f) return;
    delayPhase_ = 1.0f;
    delayDone_ = true;
  }
  const float t = Watched(trigger_, 0);
  // Only a rise from 0 or below retriggers, so a trigger held positive fires once.
  if (t > 0.0f && previousTrigger_ <= 0.0f) Trigger();
  previousTrigger_ = t;
  Compute();
}

// ---------------------------------------------------------------------------------------------
// Lag

void CTesselRTLag::Prepare(const CTesselModulatorSettings& base, float rate) noexcept {
  CTesselRTModulator::Prepare(base);
  input_.Reset(0.0f);
  rate_.Reset(rate);
  accumulator_ = 0.0;
}

double CTesselRTLag::Length() noexcept {
  const CTesselFloatTable& table = *context_->tables->lag;
  return table.Lookup(static_cast<double>(rate_.GetValue()) * table.lastIndex);
}

void CTesselRTLag::Trigger() noexcept {
  running_ = true;
  const double b = Length();
  const float in = input_.GetValue();
  output_ = in;
  // Storing the input times the length makes accumulator / length equal the input, so a trigger
  // jumps there without smoothing.
  accumulator_ = in * b;
}

void CTesselRTLag::Compute() noexcept {
  const double b = Length();
  double acc = accumulator_;
  // The accumulator settles at input * b. With b = 4 and input 1 from rest, the output goes 0.25,
  // then 0.4375.
  acc -= acc / b;
  acc += input_.GetValue();
  // Snapping tiny values lets the output reach exactly 0, which IsFinished tests for.
  if (acc < 0.00001 && acc > -0.00001) acc = 0.0;
  accumulator_ = acc;
  output_ = static_cast<float>(acc / b);
}

// ---------------------------------------------------------------------------------------------
// Ramp

void CTesselRTRamp::Prepare(const CTesselModulatorSettings& base, float rate) noexcept {
  CTesselRTModulator::Prepare(base);
  recordRate_ = rate;
  rate_.Reset(0.0f);
}

void CTesselRTRamp::Trigger() noexcept {
  running_ = true;
  output_ = 0.0f;
}

void CTesselRTRamp::Compute() noexcept {
  if (output_ >= 1.0f) return;
  const double next = output_ + context_->tables->EnvelopeRate(recordRate_ - rate_.GetValue());
  output_ = next > 1.0 ? 1.0f : static_cast<float>(next);
}

// ---------------------------------------------------------------------------------------------
// Random

void CTesselRTRandom::Prepare(const CTesselModulatorSettings& base, float rate) noexcept {
  CTesselRTModulator::Prepare(base);
  rate_.Reset(rate);
  // Comes after the base Prepare, which would zero it.
  output_ = noise_.NextSigned();
}

void CTesselRTRandom::Compute() noexcept {
  output_ += (noise_.NextSigned() - output_) * rate_.GetValue();
}

// ---------------------------------------------------------------------------------------------
// Processors

void CTesselRTProcessor::Prepare(const CTesselModulatorSettings& base) noexcept {
  CTesselRTModulator::Prepare(base);
  input_.Reset(0.0f);
  lastInput_ = 0.0f;
}

void CTesselRTProcessor::Trigger() noexcept {
  running_ = true;
  // Zero counts as not negative, so a negative first input toggles the flip-flop at once.
  lastInput_ = 0.0f;
}

void CTesselRTProcessor::Compute() noexcept {
  const float in = input_.GetValue();
  switch (kind_) {
    case kSwitch: output_ = in > 0.0f ? 1.0f : 0.0f; break;
    case kAbsoluteValue: output_ = in < 0.0f ? -in : in; break;
    case kDiode: output_ = in < 0.0f ? 0.0f : in; break;
    case kFlipFlop:
      // Toggles on each fall from 0 or above to below 0; rising crossings do nothing.
      if (lastInput_ >= 0.0f && in < 0.0f) output_ = output_ == 0.0f ? 1.0f : 0.0f;
      break;
    // The cast truncates toward zero: 0.99 gives 15 / 16 = 0.9375, and -0.05 gives 0.
    case kQuantizer: output_ = static_cast<float>(static_cast<int32_t>(in * 16.0f)) / 16.0f; break;
    case kGain4X: output_ = in * 4.0f; break;
  }
  lastInput_ = in;
}
