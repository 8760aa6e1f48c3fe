// A sounding voice following an edit of its model voice.
//
// Thread: the audio thread, at the start of a block, once the voice system has brought the
// voice's settings up to date (see CTesselVoiceSystem::QueuePresetEdit). Nothing here allocates.
#include "dsp/TesselRTFilter.h"
#include "engine/TesselRTPreset.h"
#include "engine/TesselRTSampleZone.h"
#include "engine/TesselRTVoice.h"

namespace {

// The amounts of voice cords 1..36: three ids a cord (source, destination, amount) in three runs.
bool IsVoiceCordAmount(int32_t id) {
  if (id >= 131 && id <= 182) return (id - 131) % 3 == 0;
  if (id >= 274 && id <= 289) return (id - 274) % 3 == 0;
  if (id >= 557 && id <= 590) return (id - 557) % 3 == 0;
  return false;
}

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void CTesselRTVoice::ApplyParameter(int32_t id) {
  if (settings_ == nullptr) return;
  const CTesselRTVoiceSettings& set = *settings_;
  gainKnown_ = false;  // the gain is computed afresh from the edited settings
  switch (id) {
    case 24:
    case 39:  // amplifier/volume
      lags_[kLagVoiceVolume].GlideTo(set.volumeDb);
      gainLagsMoving_ = true;
      return;
    case 40:  // amplifier/pan
      lags_[kLagVoicePan].GlideTo(set.pan);
      gainLagsMoving_ = true;
      return;
    case 27:
    case 41:   // oscillator/coarse-tune
    case 42:   // oscillator/fine-tune
    case 183:  // the engine tuning
      return;  // the pitch is computed from the settings and the tuning every block
    case 44:
    case 308:
      for (CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head); z != nullptr; z = z->Next())
        z->ParameterChanged(id);
      return;
    case 58:  // oscillator/chorus-amount
      chorusOn_ = set.chorusAmount != 0.0f;
      chorusAmount_.SetBase(set.chorusAmount);
      tuning_.chorusAmount = set.chorusAmount;
      return;
    case 59:  // oscillator/chorus-width
      tuning_.chorusWidth = set.chorusWidth;
      break;  // and to the zones
    case 63:  // oscillator/glide-rate
      glideRate_.SetBase(set.glideRate);
      return;
    case 68:  // amplifier/envelope-dynamic-range
      cords_[0].amount.SetBase(Clamp((32.0f - static_cast<float>(set.envelopeDynamics)) / 32.0f, -1.0f, 1.0f));
      return;
    case 105:
      lfos_[0].ParameterChanged(id);
      return;
    case 110:
      lfos_[1].ParameterChanged(id);
      return;
    case 375:  // amplifier/main
      sends_[0].SetBase(set.sendMain);
      return;
    case 376:
    case 377:
    case 378:  // amplifier/send/1..3
      sends_[id - 375].SetBase(set.sendAux[id - 376]);
      return;
    case 681:  // master volume
      lags_[kLagMaster].GlideTo(preset_ != nullptr ? preset_->LagValue(CTesselRTPreset::kLagMaster) : 1.0f);
      gainLagsMoving_ = true;
      return;
    case 868:  // amplifier/wet-dry
      wetDry_.SetBase(set.wetDry);
      return;
    case 876:  // oscillator/speed
      if (speedOn_) oscSpeed_.SetBase(set.speedOctaves);
      return;
    case 877: {  // oscillator/loop-select
      loopSelectJump_.SetBase(set.loopSelect);
      const float select = loopSelectJump_.GetValue();
      for (CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head); z != nullptr; z = z->Next())
        z->SelectLoopZone(select, true, false);
      lastLoopSelect_[1] = select;
      return;
    }
    default:
      break;
  }
  if ((id >= 83 && id <= 92) || (id >= 380 && id <= 409)) {
    filter_->OnParameterChanged(id);
    return;
  }
  if (IsVoiceCordAmount(id)) {
    for (int32_t i = 2; i < cordCount_; ++i)
      if (cords_[i].model != nullptr) cords_[i].amount.SetBase(cords_[i].model->amount);
    return;
  }
  for (CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head); z != nullptr; z = z->Next())
    z->ParameterChanged(id);
}
