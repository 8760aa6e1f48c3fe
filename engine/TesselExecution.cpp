// Audio thread: RenderBlock and the note and controller calls; user-interface thread: the rest.
#include "engine/TesselExecution.h"

#include <algorithm>

CTesselExecution::CTesselExecution(int sampleRate, int blockSize, int partCount, CTesselMidi* midi)
    : sampleRate_(sampleRate),
      blockSize_(std::max(blockSize, 1)),
      partCount_(std::clamp(partCount, 1, 64)),
      busCount_(partCount_ + 3),
      midi_(midi),
      busSamples_(static_cast<size_t>(busCount_) * static_cast<size_t>(blockSize_) * 2, 0.0f),
      busUsed_(static_cast<size_t>(busCount_), false) {
  busUsed_[0] = true;
}

CTesselExecution::~CTesselExecution() = default;

void CTesselExecution::NoteOn(int, int, int, int, bool, bool, bool, int, int, float, float, float,
                              float) {}
void CTesselExecution::NoteOff(int, int, int) {}
void CTesselExecution::AdmitWaitingVoices(bool, double, double, double, double) {}

void CTesselExecution::RenderBlock() {
  std::fill(busSamples_.begin(), busSamples_.end(), 0.0f);
  costSum_ = 0.0;
  if (peakResetRequest_.exchange(false, std::memory_order_relaxed)) heldPeak_[0] = heldPeak_[1] = 0;
}

void CTesselExecution::Silence(bool) {}
void CTesselExecution::KillPart(int) {}
void CTesselExecution::ReleasePart(int) {}
void CTesselExecution::ReleaseAllParts() {
  for (int part = 0; part < partCount_; ++part) ReleasePart(part);
}
void CTesselExecution::SetTempo(float) {}
void CTesselExecution::SelectPartProgram(int, int, int) {}
void CTesselExecution::ResetPartControllers(int, bool) {}
void CTesselExecution::SetPartVolume(int, float) {}
void CTesselExecution::SetPartPan(int, float) {}
void CTesselExecution::SetPartExpression(int, float) {}
void CTesselExecution::SetPartPitchWheel(int, float) {}
void CTesselExecution::SetPartModWheel(int, float) {}
void CTesselExecution::SetPartPressure(int, float) {}
void CTesselExecution::SetPartPedal(int, float) {}
void CTesselExecution::SetPartController(int, int, float) {}
void CTesselExecution::SetPartFootswitch(int, int, float, float) {}
void CTesselExecution::SetGlobalFloat(int, float) {}
void CTesselExecution::SetGlobalInt(int, int32_t) {}
void CTesselExecution::SetTuning(float) {}
void CTesselExecution::SetTranspose(int) {}
void CTesselExecution::EnableLimiter(bool) {}
void CTesselExecution::SetLimiterTime(int) {}
void CTesselExecution::ApplyMultiSetup(CTesselMultiSetup*) {}
void CTesselExecution::StoreToMultiSetup(CTesselMultiSetup*) {}

void CTesselExecution::RefreshOutputBusUsage(bool* changed) {
  if (changed) *changed = false;
  busConfigChanged_.store(false, std::memory_order_release);
}

bool CTesselExecution::IsOutputBusUsed(int bus) const {
  return bus >= 0 && bus < busCount_ && busUsed_[static_cast<size_t>(bus)];
}

const float* CTesselExecution::GetBusSamples(int bus) const {
  if (bus < 0 || bus >= busCount_) return nullptr;
  return busSamples_.data() + static_cast<size_t>(bus) * static_cast<size_t>(blockSize_) * 2;
}

void CTesselExecution::ClearLevelMeters() { heldPeak_[0] = heldPeak_[1] = 0.0f; }

float CTesselExecution::GetHeldPeak(int channel) const {
  return channel == 0 || channel == 1 ? heldPeak_[channel] : 0.0f;
}
