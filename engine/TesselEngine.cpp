// ProcessBlock runs on the audio thread; everything else on the user-interface thread.
#include "engine/TesselEngine.h"

#include "engine/TesselStreamerWorker.h"
#include "model/TesselDataManager.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <new>

#include "engine/TesselCreator.h"
#include "engine/TesselEffectsManager.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "engine/TesselPCEffectLoader.h"
#include "engine/TesselRTAudition.h"
#include "model/TesselPlatform.h"
#include "model/TesselValue.h"

namespace {
// Drives one instrument block by block: MIDI received since the last block is parsed, voices are
// admitted against a time budget, the execution core renders, and then the streamer and effect
// loader get their turn. The measured render time feeds the next admissions, so load control works
// from past blocks, while SetCpuLimit sets the budget it is compared with. The remaining
// operations pass settings, programs, auditions and banks to the MIDI object and the execution
// core. Both may be null after a failed allocation, hence the checks before they are used.
int64_t Now() { return gTesselPlatform ? gTesselPlatform->GetMicroseconds() : 0; }
}  // namespace

CTesselEngine::CTesselEngine(int sampleRate, int blockSize, int partCount,
                             const ExecutionMaker& makeExecution)
    : sampleRate_(sampleRate), blockSize_(blockSize), partCount_(partCount) {
  // The 64-bit product matters: in 32 bits, blocks above 2147 frames would overflow. 512 frames at
  // 48000 Hz give 10666 us, rounded down.
  blockTimeUs_ = sampleRate > 0 ? static_cast<int>(static_cast<int64_t>(blockSize) * 1000000 /
                                                   sampleRate)
                                : 0;
  midi_ = new (std::nothrow) CTesselMidi();
  // The MIDI object is made first because the core takes its pointer; the link back follows once
  // the core exists.
  execution_ = makeExecution ? makeExecution(sampleRate, blockSize, partCount, midi_)
                             : new (std::nothrow)
                                   CTesselExecution(sampleRate, blockSize, partCount, midi_);
  if (midi_) midi_->SetExecution(execution_);
  if (UTesselCreator* factory = TesselCreator()) {
    if (CTesselEffectLoader* loader = factory->NewEffectLoader()) {
      loader->SetManager(execution_ ? execution_->GetEffectsManager() : nullptr);
      effectLoader_ = loader;
    }
  }
  // Must follow the block time calculation, since both time limits are derived from it.
  SetCpuLimit(60);
}

// A null sample stops the running audition and is handed to the voice, but the voice is not
// activated. If the stop fails, the voice is left untouched.
void CTesselEngine::AuditionSample(CTesselSample* sample, int key) {
  if (!execution_) return;
  auto* audition = dynamic_cast<CTesselRTAudition*>(execution_->GetAuditionVoice());
  if (!audition || !audition->IsReady()) return;
  // The running audition stops (under the pause) before the voice is started again.
  if (!execution_->StopAudition()) return;
  audition->Start(sample, key);
  if (sample) execution_->ActivateAudition();
}

// The swap that clears a pending change happens on the audio thread, so blocks must keep running
// meanwhile; otherwise a queued change holds the caller for the full 500 polls, about 5 seconds.
void CTesselEngine::WaitForPendingEffects() {
  CTesselEffectsManager* effects = execution_ ? execution_->GetEffectsManager() : nullptr;
  if (!effects) return;
  for (int poll = 0; poll < 500 && effects->HasPendingEffects(); ++poll) {
    if (effectLoader_) effectLoader_->Wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

CTesselEngine::~CTesselEngine() {
  if (execution_) execution_->Silence(true);
  // The loader goes before the execution core because it works on the core's effects manager,
  // which requires the loader thread to be stopped before it is destroyed. The MIDI object goes
  // last, as the core was given its pointer.
  delete effectLoader_;
  delete attachedStreamer_;
  delete execution_;
  delete midi_;
}

void CTesselEngine::SetEffectLoader(CTesselBackgroundWorker* loader) {
  // Setting the current loader again must do nothing, or the delete below would leave the engine
  // holding a freed pointer. A different loader becomes the engine's property and replaces the old
  // one, which is deleted.
  if (loader == effectLoader_) return;
  delete effectLoader_;
  effectLoader_ = loader;
}

void CTesselEngine::SetMidiListener(CTesselEngineListener* listener) {
  if (midi_) midi_->SetListener(listener);
}

void CTesselEngine::ClearLevelMeters() {
  if (execution_) execution_->ClearLevelMeters();
  // The published copies are cleared too, otherwise GetOutputPeak(1) would go on returning the old
  // peak until channel 0 is asked again.
  publishedPeak_[0].store(0.0f, std::memory_order_relaxed);
  publishedPeak_[1].store(0.0f, std::memory_order_relaxed);
}

void CTesselEngine::RefreshOutputBusUsage(bool* changed) {
  if (execution_)
    execution_->RefreshOutputBusUsage(changed);
  else if (changed)
    *changed = false;
}

uint8_t CTesselEngine::ProcessBlock() {
  const int64_t t0 = Now();
  // The messages of this block are those written before the block begins, and the program
  // changes and edits posted before them are applied first: a note played right after a bank
  // load finds its preset bound. Later messages wait for the next block.
  const bool unread1 = midi_ && midi_->Ring1().HasUnread();
  const bool unread2 = midi_ && midi_->Ring2().HasUnread();
  const int end1 = midi_ ? midi_->Ring1().WrittenEnd() : -1;
  const int end2 = midi_ ? midi_->Ring2().WrittenEnd() : -1;
  if (execution_) execution_->BeginBlock();
  if (unread1) midi_->Ring1().Parse(end1);
  if (unread2) midi_->Ring2().Parse(end2);
  const bool realTime = IsRealTime();
  if (execution_) {
    // Admission comes before rendering and uses the timings of earlier blocks, since this block's
    // own time is known only afterwards.
    execution_->AdmitWaitingVoices(realTime, GetTimePerCostUnit(), GetAverageBlockUs(),
                                   GetAllowedTimeUs(), GetOverloadThresholdUs());
    execution_->RenderBlock();
  }
  // Taken before the workers run, so offline streaming and effect loading passes do not count as
  // render time.
  const int64_t t1 = Now();
  // A clock that steps back counts as 0, and the upper bound keeps the sum of two blocks within an
  // int.
  const int last = static_cast<int>(std::clamp<int64_t>(t1 - t0, 0, INT32_MAX / 4));
  lastBlockUs_.store(last, std::memory_order_relaxed);
  timedTotalUs_ += last;
  // Averages are published for every pair of blocks. Blocks of 3000 and 5000 us give 4000 us; with
  // a cost sum of 200 at that moment, one cost unit takes 20 us. A cost of zero publishes 0
  // instead of dividing.
  if (++timedBlocks_ == 2) {
    const int average = timedTotalUs_ >> 1;
    averageBlockUs_.store(average, std::memory_order_relaxed);
    timedBlocks_ = 0;
    timedTotalUs_ = 0;
    const double cost = execution_ ? execution_->GetCostSum() : 0.0;
    timePerCostUnit_.store(cost > 0.0 ? average / cost : 0.0, std::memory_order_relaxed);
  }

  uint8_t result = 0;
  CTesselBackgroundWorker* streamer = streamer_.load(std::memory_order_acquire);
  if (realTime) {
    if (streamer) result = streamer->Wake();
    // Overwrites the streamer's result, so with both workers present the caller sees only the
    // effect loader's.
    if (effectLoader_) result = effectLoader_->Wake();
  } else {
    if (streamer) result = streamer->RunPass();
    if (effectLoader_) result = effectLoader_->RunPass();
  }
  return result;
}

void CTesselEngine::SelectMultiSetup(CTesselMultiSetup* multisetup) {
  if (execution_) execution_->ApplyMultiSetup(multisetup);
  // Wakes the loader at once, so effects queued by the multisetup need not wait for the end of the
  // next block.
  if (effectLoader_) effectLoader_->Wake();
}

void CTesselEngine::NotifyPartProgram(int part) {
  if (!midi_ || part < 0 || part >= kTesselMidiChannelCount) return;
  CTesselEngineListener* listener = midi_->GetListener();
  if (!listener) return;
  // 255 tells the listener that the part has no preset. The listener used here is the one held by
  // the MIDI object.
  const int program = midi_->noPreset[part] ? 255 : static_cast<uint8_t>(midi_->program[part]);
  listener->OnPartProgram(part, midi_->bank[part], program);
}

void CTesselEngine::HostRender(void*, void*) {}
void CTesselEngine::HostStoreValues(intptr_t, intptr_t) {}
void CTesselEngine::HostSetMaxBlockLength(int) {}

void CTesselEngine::SetParameter(int id, int channel, const TesselValue& value) {
  if (execution_) execution_->SetParameter(id, channel, value);
}

// The percentage is held to 10..80 of the block time. At 60 percent of 10666 us the allowed time
// is 6399 us and the overload threshold, four fifths of it, is 5119 us.
void CTesselEngine::SetCpuLimit(int percent) {
  const int limited = std::clamp(percent, 10, 80);
  cpuLimitPercent_.store(limited, std::memory_order_relaxed);
  const int allowed = limited * blockTimeUs_ / 100;
  allowedTimeUs_.store(allowed, std::memory_order_relaxed);
  overloadThresholdUs_.store(static_cast<int>(allowed * 0.8), std::memory_order_relaxed);
}

void CTesselEngine::SetGlobalValue(int id, const TesselValue& value) {
  if (!execution_) return;
  if (value.kind == 1)
    execution_->SetGlobalFloat(id, value.AsFloat());
  else if (value.kind == 2)
    execution_->SetGlobalInt(id, value.AsLong());
}

float CTesselEngine::GetOutputPeak(int channel) {
  if (!execution_ || channel < 0 || channel > 1) return 0.0f;
  // Asking for channel 0 captures both channels before requesting the reset, so left and right
  // cover the same period. Ask for channel 0 first: channel 1 only returns what that call
  // published.
  if (channel == 0) {
    publishedPeak_[0].store(execution_->GetHeldPeak(0), std::memory_order_relaxed);
    publishedPeak_[1].store(execution_->GetHeldPeak(1), std::memory_order_relaxed);
    execution_->RequestPeakReset();
  }
  return publishedPeak_[channel].load(std::memory_order_relaxed);
}

int CTesselEngine::NotifyAllPartPrograms() {
  if (!listener_ || !midi_) return 0;
  for (int part = 0; part < partCount_; ++part)
    listener_->OnPartProgram(part, midi_->bank[part], static_cast<uint8_t>(midi_->program[part]));
  return partCount_;
}

int CTesselEngine::GetPartProgram(int part) const {
  if (!midi_ || !execution_ || part < 0 || part >= kTesselMidiChannelCount) return -1;
  if (midi_->noPreset[part]) return -1;
  // Bank and program are packed into one number: bank 2, program 5 gives 261. -1 means no preset,
  // a part out of range, or a missing MIDI object or core.
  return midi_->bank[part] * 128 + static_cast<uint8_t>(midi_->program[part]);
}

void CTesselEngine::SetTempo(float bpm) {
  if (!midi_ || bpm == midi_->GetTempo()) return;
  midi_->SetTempo(bpm);
  if (execution_) execution_->SetTempo(bpm);
}

void CTesselEngine::AttachDataManager(CTesselDataManager* manager, bool selectCurrentMultiSetup) {
  if (manager == nullptr) return;
  if (manager->GetLoadMode() == 1) {
    // A streaming bank without a streamer is refused before anything changes, so the earlier
    // binding stays in place.
    if (manager->GetStreamer() == nullptr) return;
    if (attachedStreamer_ == nullptr) {
      attachedStreamer_ = new CTesselStreamerWorker(manager->GetStreamer());
    } else if (attachedStreamer_->Streamer() != manager->GetStreamer()) {
      // The existing worker is pointed at the new streamer instead of being replaced, so one
      // worker serves successive banks until the engine is destroyed.
      attachedStreamer_->Rebind(manager->GetStreamer());
    }
    streamer_.store(attachedStreamer_, std::memory_order_release);
  } else {
    streamer_.store(nullptr, std::memory_order_release);
  }
  if (execution_ != nullptr) {
    if (dataManagerGate_ == -1) {
      execution_->SetDataManager(manager);
    } else if (dataManagerGate_ == 0) {
      execution_->SetDataManager(nullptr);
    }
  }
  // Comes last, so the multisetup is applied after the core's data manager has been settled.
  if (selectCurrentMultiSetup && manager->GetBank() != nullptr) SelectMultiSetup(manager->GetBank()->currentMultiSetup);
}

void CTesselEngine::DetachDataManager(bool stopAudition) {
  // Stops blocks from picking up the streamer from here on; the worker object itself is kept for a
  // later attach.
  streamer_.store(nullptr, std::memory_order_release);
  if (execution_ == nullptr) return;
  // The manager comes from the core, so it must be read, and the live state stored, before the
  // core's pointer is cleared below. If the core was given no manager, nothing is stored.
  CTesselDataManager* manager = execution_->GetDataManager();
  if (storeStateOnDetach_ && manager != nullptr && manager->GetBank() != nullptr) {
    execution_->StoreToMultiSetup(manager->GetBank()->currentMultiSetup);
  }
  execution_->SetDataManager(nullptr);
  execution_->Silence(stopAudition);
}
