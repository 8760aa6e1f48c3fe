// Listener operations: any thread, lock-free. Drain and Clear: user-interface thread.
#include "app/editor/EngineFeedback.h"

#include <algorithm>
#include <cmath>

#include "model/TesselValue.h"

// Turns the engine's reports into integers and leaves them in atomic slots for Drain. Each
// callback stores its value first and sets the dirty mark afterwards with release order; Drain
// takes the mark with acquire order, so it sees that value or a newer one. Reports are ignored
// while the table is disabled.
int32_t TesselEngineFeedback::ProgramValue(int bank, int program) {
  // The program as a signed byte: -1 (and any value with the top bit set) is no preset.
  if (static_cast<int8_t>(program) < 0) return -1;
  return static_cast<int32_t>(static_cast<uint16_t>(bank)) * 128 + (program & 0x7F);
}

int32_t TesselEngineFeedback::UnitTo127(float value) {
  // Written as a negation so that NaN also gives 0.
  if (!(value > 0.0f)) return 0;
  return std::min<int32_t>(127, static_cast<int32_t>(std::lround(value * 127.0f)));
}

// A pan that is not finite counts as the centre, 0.5.
int32_t TesselEngineFeedback::PanValue(float pan) {
  return std::clamp(TsUnitToBipolar(std::isfinite(pan) ? pan : 0.5f), -64, 63);
}

int32_t TesselEngineFeedback::TempoValue(float bpm) {
  if (!std::isfinite(bpm) || bpm < 0.0f) return 0;
  // Capped in double before the cast, since 2.0e9 still fits 32 bits; 120.5 BPM gives 120500.
  return static_cast<int32_t>(std::min(static_cast<double>(bpm) * 1000.0, 2.0e9));
}

void TesselEngineFeedback::OnPartProgram(int part, int bank, int program) {
  if (!Accepts(part)) return;
  program_[part].store(ProgramValue(bank, program), std::memory_order_relaxed);
  Mark(part, kProgramBit);
}

void TesselEngineFeedback::OnPartVolume(int part, float volume) {
  if (!Accepts(part)) return;
  volume_[part].store(UnitTo127(volume), std::memory_order_relaxed);
  Mark(part, kVolumeBit);
}

void TesselEngineFeedback::OnPartPan(int part, float pan) {
  if (!Accepts(part)) return;
  pan_[part].store(PanValue(pan), std::memory_order_relaxed);
  Mark(part, kPanBit);
}

void TesselEngineFeedback::OnPartController(int part, int index, float value) {
  if (!Accepts(part) || index < 0 || index >= kControllers) return;
  controller_[part][index].store(UnitTo127(value), std::memory_order_relaxed);
  Mark(part, kControllerBit + index);
}

void TesselEngineFeedback::OnTempo(float bpm) {
  if (!enabled_.load(std::memory_order_acquire)) return;
  tempo_.store(TempoValue(bpm), std::memory_order_relaxed);
  tempoDirty_.store(true, std::memory_order_release);
}

// Drops only the marks; the stored values and the enabled state stay.
void TesselEngineFeedback::Clear() {
  for (auto& d : dirty_) d.store(0, std::memory_order_relaxed);
  tempoDirty_.store(false, std::memory_order_relaxed);
}
