// Thread: audio thread, except ApplyParameter and SetPreset (see TesselRTPreset.h).
#include "engine/TesselRTPreset.h"

#include "dsp/TesselBuffer.h"
#include "dsp/TesselTableSet.h"
#include "model/TesselModulation.h"

namespace {
// These stand in when the constructor is given null pointers, so the rest of the class reads
// controls and master target without checks.
const CTesselPartControls kDefaultControls;
const float kUnityMaster = 1.0f;

// Parameter ids the real-time preset acts on.
constexpr int32_t kIdMasterVolume = 681;
constexpr int32_t kIdFirstCordAmount = 690;   // preset cord amounts 1..12: 690, 693, .., 723
constexpr int32_t kIdLastLiveCordAmount = 723;
constexpr int32_t kIdFirstPostFxSend = 896;   // 896..899
}  // namespace

// The block size must not be zero, as its inverse scales the gain ramps.
CTesselRTPreset::CTesselRTPreset(const TesselTableSet* tables, int32_t part, int32_t blockSize,
                                 const CTesselPartControls* controls, const float* masterTarget)
    : tables_(tables),
      controls_(controls != nullptr ? controls : &kDefaultControls),
      masterTarget_(masterTarget != nullptr ? masterTarget : &kUnityMaster),
      blockSizeInverse_(1.0 / blockSize),
      part_(part) {
  context_.tables = tables;
  BuildTesselBinderTables();
  const double slew = CTesselRTCCLag::SlewFor(*tables_);
  for (CTesselRTCCLag& lag : lags_) lag.SetSlew(slew);
  // A new lag starts at 0, which would silence the part until the first rebuild; these jumps give
  // neutral levels and a centred pan.
  lags_[kLagVolume].Jump(1.0f);
  lags_[kLagExpression].Jump(1.0f);
  lags_[kLagPan].Jump(0.5f);
  lags_[kLagMaster].Jump(*masterTarget_);
}

void CTesselRTPreset::SetPreset(const CTesselRTPresetSettings* preset, int32_t presetIndex) {
  // The pointer and index are written before the flag. Its release store pairs with the acquire in
  // Update, so a rebuild that sees the flag also sees the new preset.
  preset_ = preset;
  presetIndex_ = presetIndex;
  RequestRebuild();
}

void CTesselRTPreset::ApplyParameter(int32_t id) {
  if (id == kIdMasterVolume) return;  // the next Update glides the master lag to the new target
  // Only every third id is an amount: 693 is the second cord's, while 691 fails the test and falls
  // through to a full rebuild.
  if (id >= kIdFirstCordAmount && id <= kIdLastLiveCordAmount && (id - kIdFirstCordAmount) % 3 == 0) {
    amountsChanged_.store(true, std::memory_order_release);
    return;
  }
  if (id >= kIdFirstPostFxSend && id < kIdFirstPostFxSend + 4) {
    amountsChanged_.store(true, std::memory_order_release);
    return;
  }
  RequestRebuild();
}

void CTesselRTPreset::Update() {
  // The exchange clears the flag before the work starts, so a request arriving during the rebuild
  // is served at the next block.
  if (rebuild_.exchange(false, std::memory_order_acq_rel)) Rebuild();
  if (amountsChanged_.exchange(false, std::memory_order_acq_rel) && preset_ != nullptr) {
    // SetBase changes the amount alone and leaves the cords bound, so these edits need no rebuild.
    for (int32_t i = 0; i < cordCount_; ++i) {
      if (cords_[i].model != nullptr) cords_[i].amount.SetBase(cords_[i].model->amount);
    }
    for (int i = 0; i < 4; ++i) sends_[i].SetBase(preset_->postFxSends[i]);
  }
  // Compared with the lag's target, not its current value, so that one change starts one glide.
  if (lags_[kLagMaster].target != *masterTarget_) {
    lags_[kLagMaster].GlideTo(*masterTarget_);
    lagsMoving_ = true;
  }
  if (lagsMoving_) {
    bool moving = false;
    // Step comes first in the expression; with the operands swapped, the first moving lag would
    // short-circuit the call and freeze all lags after it.
    for (CTesselRTCCLag& lag : lags_) moving = lag.Step() || moving;
    lagsMoving_ = moving;
  }
  // Modulators step before the cords, so the cords pass on this block's outputs.
  for (int32_t i = 0; i < boundCount_; ++i) bound_[i]->Step();
  for (int32_t i = 0; i < cordCount_; ++i) cords_[i].Update();
}

// Needs a preset. The lags also go in their own list because Rebuild triggers them, while the ramp
// waits for FirstNoteTrigger.
void CTesselRTPreset::BindModulators() {
  boundCount_ = 0;
  lagCount_ = 0;
  hasRamp_ = false;
  for (int i = 0; i < 2; ++i) {
    if (!preset_->hasLag[i]) continue;
    channelLag_[i].Prepare(preset_->lagBase[i], preset_->lagRate[i]);
    bound_[boundCount_++] = &channelLag_[i];
    lagList_[lagCount_++] = &channelLag_[i];
  }
  if (preset_->hasRamp) {
    channelRamp_.Prepare(preset_->rampBase, preset_->rampRate);
    bound_[boundCount_++] = &channelRamp_;
    hasRamp_ = true;
  }
}

void CTesselRTPreset::FirstNoteTrigger() {
  if (hasRamp_) channelRamp_.Trigger();
}

void CTesselRTPreset::Rebuild() {
  // Every lag jumps below, so none is left gliding.
  lagsMoving_ = false;
  const CTesselPartControls& ch = *controls_;
  lags_[kLagPitchWheel].Jump(ch.pitchWheel);
  lags_[kLagPan].Jump(ch.pan);
  lags_[kLagModWheel].Jump(ch.modWheel);
  lags_[kLagPressure].Jump(ch.pressure);
  for (int i = 0; i < 16; ++i) lags_[i].Jump(ch.controllers[i]);
  lags_[kLagVolume].Jump(ch.volume);
  lags_[kLagExpression].Jump(ch.expression);
  lags_[kLagMaster].Jump(*masterTarget_);
  pedal_ = ch.pedal;
  for (int i = 0; i < 3; ++i) {
    footswitch_[i] = ch.footswitch[i];
    footswitchToggle_[i] = ch.footswitchToggle[i];
  }
  cordCount_ = 0;
  boundCount_ = 0;
  lagCount_ = 0;
  hasRamp_ = false;
  // The counts are already zero, so without a preset Update steps no modulators or cords.
  if (preset_ == nullptr) {
    partGain_ = PartGain();
    return;
  }
  for (int i = 0; i < 4; ++i) sends_[i].Reset(preset_->postFxSends[i]);
  for (auto& effect : fxModulation_) {
    for (CTesselDestination& d : effect) d.Reset(0.0f);
  }
  BindModulators();
  // At most 16 cords; the rest are not bound.
  const int32_t count = preset_->cordCount < kCordSlots ? preset_->cordCount : kCordSlots;
  bool live = false;
  for (int32_t i = 0; i < count; ++i) {
    cords_[i].amount.Reset(preset_->cords[i].amount);
    cords_[i].Bind(&preset_->cords[i], this);
    live = live || cords_[i].IsLive();
  }
  // One live cord keeps all of them running, as the count must cover its slot; with none live,
  // Update skips the cords entirely.
  cordCount_ = live ? count : 0;
  if (cordCount_ > 0) {
    // The lags start from the value their inputs have once the cords have run.
    for (int32_t i = 0; i < cordCount_; ++i) cords_[i].Update();
    for (int32_t i = 0; i < lagCount_; ++i) lagList_[i]->Trigger();
    // A second pass, so that cords fed by a lag carry the value it has just started from.
    for (int32_t i = 0; i < cordCount_; ++i) cords_[i].Update();
  }
  // The next ApplyPartGain ramps from the new gain instead of gliding from the old one.
  partGain_ = PartGain();
}

// Expression and volume are multiplied and then squared: 0.5 * 0.8 = 0.4 gives 0.16 before the
// master level.
double CTesselRTPreset::PartGain() const {
  const double ev = static_cast<double>(lags_[kLagExpression].current) * lags_[kLagVolume].current;
  return lags_[kLagMaster].current * ev * ev;
}

void CTesselRTPreset::ApplyPartGain(CTesselBuffer* partBuffer) {
  double g = PartGain();
  if (g < 0.0) g = 0.0;
  // The change is spread over the block: going from 1.0 to 0.5 in 64 samples is -0.0078125 per
  // sample.
  const float step = static_cast<float>((g - partGain_) * blockSizeInverse_);
  partBuffer->RampGain(static_cast<float>(partGain_), static_cast<float>(partGain_), step, step);
  partGain_ = g;
}

void CTesselRTPreset::GetAuxSend(int i, float* start, float* step) {
  const float ev = lags_[kLagExpression].current * lags_[kLagVolume].current;
  float g = sends_[i].GetValue() * ev * ev;
  if (g < 0.0f) g = 0.0f;
  *start = lastSendGain_[i];
  *step = static_cast<float>((g - lastSendGain_[i]) * blockSizeInverse_);
  // Becomes the next block's start, so call this once per block for each send; a second call would
  // return a flat ramp.
  lastSendGain_[i] = g;
}

TesselRamp CTesselRTPreset::PartGain(TesselRamp master) {
  const float ev = lags_[kLagExpression].current * lags_[kLagVolume].current;
  float level = ev * ev;
  if (level < 0.0f) level = 0.0f;
  // Both ends are products of the two levels: a steady master of 0.5 with the level going from 1
  // to 0.16 ramps from 0.5 to 0.08. Rebuild leaves partLevel_ alone, so this ramp stays continuous
  // across a rebuild.
  const TesselRamp ramp{master.from * partLevel_, master.to * level};
  partLevel_ = level;
  return ramp;
}

TesselRamp CTesselRTPreset::MainSend() {
  // Unlike the aux sends, the main send carries no expression or volume factor.
  const TesselRamp ramp{lastSendGain_[0], sends_[0].GetValue()};
  lastSendGain_[0] = ramp.to;
  return ramp;
}

TesselRamp CTesselRTPreset::AuxSend(int effect) {
  float start = 0.0f;
  float step = 0.0f;
  GetAuxSend(effect + 1, &start, &step);
  // Dividing by the inverse block size multiplies the step by the block length, which turns it
  // back into the end gain.
  return {start, start + step / static_cast<float>(blockSizeInverse_)};
}
