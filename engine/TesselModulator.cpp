// Thread: audio thread (see TesselModulator.h).
#include "engine/TesselModulator.h"

#include "engine/TesselTableSet.h"

void CTesselRTModulator::Prepare(const CTesselModulatorSettings& settings) noexcept {
  sync_ = settings.sync;
  tempoIndex_ = settings.syncedDelay;
  if (sync_ != 0) {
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
  const float t = trigger_.GetValue();
  if (t > 0.0f && previousTrigger_ <= 0.0f) Trigger();
  previousTrigger_ = t;
  Compute();
}
