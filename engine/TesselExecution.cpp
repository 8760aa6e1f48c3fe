// The execution core. Audio thread: RenderBlock, RenderPart and the note and controller calls of
// the MIDI parser. User-interface thread: construction, destruction, Silence,
// RefreshOutputBusUsage and the structural setters, always under the pause. See the header for
// the handshake.

#include "engine/TesselExecution.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselFilterTypes.h"
#include "dsp/TesselRTFilter.h"
#include "dsp/TesselRTOscillator.h"
#include "engine/TesselCreator.h"
#include "engine/TesselEffectsHost.h"
#include "engine/TesselEffectsManager.h"
#include "engine/TesselMidi.h"
#include "engine/TesselRTAudition.h"
#include "model/TesselEffect.h"
#include "model/TesselTableData.h"
#include "platform/PlatformClock.h"

namespace {

// Identity of the calling thread, for telling the audio thread's calls from the user interface's.
const void* ThisThread() {
  // The address differs for every live thread, so it works as an identity without a system call.
  // The variable's value is never read.
  static thread_local char marker;
  return &marker;
}

// When b is NaN the comparison is false and a is returned, so a NaN gain does not replace the low
// mark kept so far.
float Lowest(float a, float b) { return b < a ? b : a; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Output limiter

void CStereoLimiter::Reset() {
  // Leaves the limiter off and at unity gain. The attack and release factors have no values until
  // SetTimeSetting derives them, so that call belongs to the reset.
  enabled = false;
  gain = 1.0f;
  lowestGain = 1.0f;
  threshold = kThreshold;
  SetTimeSetting(kDefaultTime);
}

// Switching in either direction restarts from unity gain and drops the low mark. Calling this on
// every block would therefore cancel any gain reduction in progress; ApplyPendingSettings calls it
// on a change alone.
void CStereoLimiter::Enable(bool on) {
  enabled = on;
  gain = lowestGain = 1.0f;
}

void CStereoLimiter::SetTimeSetting(int setting) {
  timeSetting = setting;
  // Twelve setting units share one table step: 30 gives index 2. The clamp then keeps negative or
  // large settings inside the tables, so -30 gives -2 and ends at 0. The raw setting is kept as it
  // came.
  int index = setting / 12;
  index = std::clamp(index, 0, kTimeSteps - 1);
  attackFactor = static_cast<float>(tessel_table_data::kLimiterAttack[index]);
  // The release entry is stored as its reciprocal so that the per-sample loop multiplies in both
  // directions and never divides.
  releaseFactor = static_cast<float>(1.0 / tessel_table_data::kLimiterRelease[index]);
}

// Handles one stereo frame. The level is tested with the gain left by the previous frame, then the
// gain moves by one factor, so it closes in on the threshold over many frames. Both channels get
// the same gain, which keeps the stereo balance. This call does not look at the enabled flag;
// ProcessInterleaved does.
void CStereoLimiter::Process(float* left, float* right) {
  float g = gain;
  if (std::fabs(*left) * g > threshold || std::fabs(*right) * g > threshold) {
    g *= attackFactor;
  } else {
    g *= releaseFactor;
    // The gain recovers to unity at most, so the limiter does not amplify quiet material.
    if (g > 1.0f) g = 1.0f;
  }
  *left *= g;
  *right *= g;
  gain = g;
  lowestGain = Lowest(lowestGain, g);
}

// Same gain law as Process, over a block of left/right pairs: frame 3 sits at indices 6 and 7. The
// state is held in locals during the loop and written back at the end, so the next block carries
// on from the last frame's gain.
void CStereoLimiter::ProcessInterleaved(float* samples, int32_t frames) {
  if (!enabled || frames <= 0) return;
  float g = gain;
  float lowest = lowestGain;
  const float th = threshold;
  const float attack = attackFactor;
  const float release = releaseFactor;
  for (int32_t i = 0; i < frames; ++i) {
    float& l = samples[2 * i];
    float& r = samples[2 * i + 1];
    if (std::fabs(l) * g > th || std::fabs(r) * g > th) {
      g *= attack;
    } else {
      g *= release;
      if (g > 1.0f) g = 1.0f;
    }
    l *= g;
    r *= g;
    lowest = Lowest(lowest, g);
  }
  gain = g;
  lowestGain = lowest;
}

// ---------------------------------------------------------------------------------------------
// Construction

CTesselExecution::CTesselExecution(int sampleRate, int blockSize, int partCount, CTesselMidi* midi)
    : sampleRate_(sampleRate > 0 ? sampleRate : 44100),
      blockSize_(std::max(blockSize, 1)),
      blockSizeInverse_(1.0 / blockSize_),
      partCount_(std::clamp(partCount, 1, kMaxParts)),
      busCount_(partCount_ + 3),
      midi_(midi),
      tables_(BuildTesselTables(sampleRate_, blockSize_)),
      masterLag_(tables_ ? CTesselRTCCLag::SlewFor(*tables_) : 0.0, 1.0f) {
  for (CStereoLimiter& limiter : limiters_) limiter.Reset();
  noteRandom_ = noise2_.NextSigned();
  // -1 means the effect has no output bus. The requested routing and the copy the audio thread
  // reads start out equal; RefreshOutputBusUsage brings them together again after a change.
  for (int i = 0; i < kMasterEffects; ++i) {
    masterOutputBus_[i].store(-1, std::memory_order_relaxed);
    activeMasterOutputBus_[i] = -1;
  }

  // Buffers come from the process factory; an execution made before any factory (tests, tools)
  // uses one of its own for the purpose.
  std::unique_ptr<UTesselCreator> ownCreator;
  UTesselCreator* creator = TesselCreator();
  if (creator == nullptr) {
    // This creator is destroyed when the constructor ends, so it has to stay in scope until the
    // audition voice below has been built with it.
    ownCreator = std::make_unique<UTesselPCCreator>(sampleRate_, blockSize_);
    creator = ownCreator.get();
  }
  const int sse = TesselUseSse();
  partBuffer_.reset(creator->NewBuffer(sse, blockSize_, true));
  sendBuffer_.reset(creator->NewBuffer(sse, blockSize_, true));
  for (int b = 0; b < busCount_; ++b) busBuffers_[b].reset(creator->NewBuffer(sse, blockSize_, true));
  for (auto& buffer : masterEffectBuffers_) buffer.reset(creator->NewBuffer(sse, blockSize_, true));
  oscillatorCreator_.reset(creator->NewOscillatorCreator(sse, blockSize_));
  if (oscillatorCreator_ != nullptr) oscillatorCreator_->SetHighQuality(true);
  CTesselBuffer::CreateNoiseBuffer(blockSize_, &noiseBlock_, &noiseRaw_);

  // The effect slots come from the effects manager; the audition voice plays through the factory's
  // oscillator (with the execution's oscillator creator) and buffer.
  effects_.reset(new (std::nothrow) CTesselEffectsManager(this, sampleRate_, midi_, blockSize_));
  // Slots are made for kMaxParts parts, beyond partCount_, and a plain slot fills any place the
  // manager leaves empty. The render code dereferences slots without a null test and depends on
  // this.
  for (int p = 0; p < kMaxParts; ++p) {
    for (int s = 0; s < kInsertSlots; ++s) {
      if (effects_) insertSlots_[p][s] = effects_->TakePartSlot(p, s);
      if (!insertSlots_[p][s]) insertSlots_[p][s] = std::make_unique<CTesselRTEffectSlot>();
    }
  }
  for (int i = 0; i < kMasterEffects; ++i) {
    if (effects_) masterSlots_[i] = effects_->TakeMasterSlot(i);
    if (!masterSlots_[i]) masterSlots_[i] = std::make_unique<CTesselRTEffectSlot>();
  }
  // Without an effects manager there is no host either, so effectsHost_ can be null.
  if (effects_) effectsHost_ = std::make_unique<CTesselManagedEffectsHost>(effects_.get());
  audition_ = std::make_unique<CTesselRTAudition>(this, sampleRate_, blockSize_, oscillatorCreator_.get(), creator);

  // RenderBlock returns at once while valid_ is false. That is what lets it use the tables and
  // buffers without testing them one by one.
  valid_ = tables_ && partBuffer_ && sendBuffer_ && noiseBlock_ != nullptr;
  for (int b = 0; b < busCount_; ++b) valid_ = valid_ && busBuffers_[b];
  for (auto& buffer : masterEffectBuffers_) valid_ = valid_ && buffer;

  // The mixer's reset state.
  for (int p = 0; p < kMaxParts; ++p) {
    PartState& part = parts_[p];
    // Part 0 plays on bus 0; the other parts have no bus until SetPartOutputBus gives them one.
    part.outputBus.store(p == 0 ? 0 : -1, std::memory_order_relaxed);
    part.presetIndex = -1;  // no preset until a program is selected
  }
  // Matches the default routing above, so bus 0 is cleared from the first block on, before any
  // call to RefreshOutputBusUsage.
  busUsed_[0] = true;
  renderedBus_[0] = true;
}

CTesselExecution::~CTesselExecution() {
  // Moves sounding voices back to a pool and resets the effect slots before the members they use
  // are torn down.
  Silence(true);
  effectsHost_.reset();  // the host lets go of its settings before the execution's go
  for (CTesselEffect*& settings : masterSettings_) TsReleaseEffect(settings);
  CTesselBuffer::FreeNoiseBuffer(noiseRaw_);
  // The voice lists and pools delete their elements with themselves.
}

// ---------------------------------------------------------------------------------------------
// The handshake

bool CTesselExecution::PauseAudio() {
  // Pauses nest: ResetMixer holds one while Silence takes another, giving depth 2, and audio
  // restarts when the outermost ResumeAudio brings the count to 0. The count is a plain integer,
  // so it belongs to the user-interface thread alone.
  if (pauseDepth_ > 0) {
    ++pauseDepth_;
    return true;
  }
  // The flag is raised before rendering_ is read, while the audio thread raises rendering_ before
  // it reads paused_. With sequentially consistent order at least one side sees the other, so both
  // cannot proceed. Weaker ordering or swapped steps would break this.
  paused_.store(true, std::memory_order_seq_cst);
  for (int poll = 0; poll < kSilencePolls; ++poll) {
    // Once this reads false, a later audio section will see the pause and stay out, so the
    // structures belong to the caller until ResumeAudio.
    if (!rendering_.load(std::memory_order_seq_cst)) {
      pauseDepth_ = 1;
      return true;
    }
    calder::platform::SleepMilliseconds(1);
  }
  // The audio thread is stuck inside a block: touching its structures now could crash it.
  paused_.store(false, std::memory_order_seq_cst);
  // The pause was not obtained and the depth is still 0. Callers must leave the structures alone
  // and report failure.
  return false;
}

void CTesselExecution::ResumeAudio() {
  // An unmatched resume is ignored, so the depth cannot go negative.
  if (pauseDepth_ == 0) return;
  if (--pauseDepth_ == 0) paused_.store(false, std::memory_order_seq_cst);
}

void CTesselExecution::BeginBlock() {
  // Recorded even while paused, so that a KillPart or ReleasePart coming from the MIDI parser
  // before RenderBlock is recognized as an audio thread call.
  audioThread_.store(ThisThread(), std::memory_order_relaxed);
  rendering_.store(true, std::memory_order_seq_cst);
  if (!paused_.load(std::memory_order_seq_cst)) {
    // Applying edits and programs here lets notes parsed ahead of the render meet the new
    // settings. During a pause this is skipped and left to a later block.
    ApplyPendingEdits();
    ApplyPendingPrograms();
  }
  rendering_.store(false, std::memory_order_seq_cst);
}

bool CTesselExecution::IsOnAudioThread() const {
  // Compares with the thread that last entered BeginBlock or RenderBlock, so the answer follows
  // the host if it moves rendering to another thread.
  return audioThread_.load(std::memory_order_relaxed) == ThisThread();
}

namespace {

// The audio thread's side of the handshake around work outside RenderBlock (the MIDI parser's
// note calls run before the block render): skipped while the user interface holds the pause.
class AudioSection {
 public:
  AudioSection(std::atomic<bool>& rendering, std::atomic<bool>& paused) : rendering_(rendering) {
    // Same order as in RenderBlock: raise the flag, then look at the pause. Sections must not nest
    // or be opened inside RenderBlock, because rendering_ is a single flag and the inner section
    // would lower it while the outer one is still working.
    rendering_.store(true, std::memory_order_seq_cst);
    entered_ = !paused.load(std::memory_order_seq_cst);
    // Lowered at once when the pause is held. PauseAudio may catch it raised for a moment, which
    // costs it one more poll.
    if (!entered_) rendering_.store(false, std::memory_order_seq_cst);
  }
  ~AudioSection() {
    if (entered_) rendering_.store(false, std::memory_order_seq_cst);
  }
  bool Entered() const { return entered_; }

 private:
  std::atomic<bool>& rendering_;
  bool entered_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Notes: forwarded to the note handler inside the audio section.

void CTesselExecution::NoteOn(int part, int key, int velocity, int sampleOffset, bool releasePass,
                              bool linked, bool keepLatch, int linkedPreset, int transposeAdd,
                              float gainFactor, float panOffset, float pitchOffset,
                              float crossfadeRandom) {
  if (!noteHandler_ || part < 0 || part >= partCount_) return;
  AudioSection section(rendering_, paused_);
  // A note that arrives during a pause is dropped, not queued.
  if (!section.Entered()) return;
  noteHandler_->NoteOn(part, key, velocity, sampleOffset, releasePass, linked, keepLatch,
                       linkedPreset, transposeAdd, gainFactor, panOffset, pitchOffset,
                       crossfadeRandom);
}

void CTesselExecution::NoteOff(int part, int key, int velocity) {
  if (!noteHandler_ || part < 0 || part >= partCount_) return;
  AudioSection section(rendering_, paused_);
  if (!section.Entered()) return;
  noteHandler_->NoteOff(part, key, velocity);
}

void CTesselExecution::AdmitWaitingVoices(bool realTime, double timePerCostUnit,
                                          double averageBlockUs, double allowedTimeUs,
                                          double overloadThresholdUs) {
  if (!noteHandler_) return;
  AudioSection section(rendering_, paused_);
  // With the pause held nothing is admitted by this call.
  if (!section.Entered()) return;
  noteHandler_->AdmitWaitingVoices(realTime, timePerCostUnit, averageBlockUs, allowedTimeUs,
                                   overloadThresholdUs);
}

// ---------------------------------------------------------------------------------------------
// Block render (audio thread)

void CTesselExecution::ClearBusesForBlock(bool paused) {
  // The exchange consumes the request, so one refresh causes one full clear. Its acquire half
  // pairs with the release store in RefreshOutputBusUsage, which makes the newly committed bus
  // tables visible here.
  const bool clearAll = clearAllBusesRequest_.exchange(false, std::memory_order_acq_rel);
  bool clear[kMaxParts + 3] = {};
  // Buses marked in earlier blocks are cleared again, even if nothing feeds them any more. If a
  // part moves from bus 2 to bus 4, bus 2 is cleared through this mark and does not repeat its
  // last block.
  for (int b = 0; b < busCount_; ++b) clear[b] = clearAll || renderedBus_[b];
  if (!paused) {
    // The buses of the committed configuration, and any bus a part sends to already (a part moved
    // to a new bus before the refresh must not accumulate into an uncleared buffer).
    for (int b = 0; b < busCount_; ++b) clear[b] = clear[b] || busUsed_[b];
    for (int p = 0; p < partCount_; ++p) {
      const int bus = parts_[p].outputBus.load(std::memory_order_relaxed);
      if (bus >= 0 && bus < busCount_) clear[bus] = true;
    }
    for (int i = 0; i < kMasterEffects; ++i) {
      const int bus = activeMasterOutputBus_[i];
      if (bus >= 0 && bus < busCount_) clear[bus] = true;
      // Parts add their sends into these buffers, so a routed effect needs an empty one every
      // block. An unrouted effect gets no sends, and its buffer is touched on a full clear alone.
      if (bus >= 0 || clearAll) masterEffectBuffers_[i]->Clear();
    }
  } else if (clearAll) {
    for (auto& buffer : masterEffectBuffers_) buffer->Clear();
  }
  for (int b = 0; b < busCount_; ++b) {
    // The mark feeds the next call's test, so a bus once marked stays marked. This is also what
    // keeps the output silent during a pause, when the routing is not consulted.
    renderedBus_[b] = clear[b];
    if (clear[b]) {
      CTesselBuffer* bus = busBuffers_[b].get();
      bus->Clear();
      // Clearing the samples is not enough: both cursors go back to the start so the block is
      // filled and read from its first frame.
      bus->readCursor = bus->writeCursor = bus->data;
    }
  }
}

void CTesselExecution::ApplyPendingSettings() {
  // Volume and headroom make one target: 0.5 times 0.5 glides to 0.25. GlideTo is called on a
  // changed target alone, so a glide already under way is not restarted every block.
  const float target =
      masterTarget_.load(std::memory_order_relaxed) * headroomGain_.load(std::memory_order_relaxed);
  if (target != masterLag_.target) masterLag_.GlideTo(target);

  const bool limiterOn = limiterEnabled_.load(std::memory_order_relaxed);
  const int limiterTime = limiterTime_.load(std::memory_order_relaxed);
  // The applied copies belong to the audio thread and turn the atomics into change events. Without
  // them Enable would put the gain back to unity on every block.
  if (limiterTime != appliedLimiterTime_) {
    for (CStereoLimiter& limiter : limiters_) limiter.SetTimeSetting(limiterTime);
    appliedLimiterTime_ = limiterTime;
  }
  if (limiterOn != appliedLimiterEnabled_) {
    for (CStereoLimiter& limiter : limiters_) limiter.Enable(limiterOn);
    appliedLimiterEnabled_ = limiterOn;
  }

  const float tempo = tempo_.load(std::memory_order_relaxed);
  if (tempo != appliedTempo_) {
    appliedTempo_ = tempo;
    for (int p = 0; p < partCount_; ++p) {
      // A new tempo is pushed into voices that are already sounding. List entries for which
      // AsPartVoice returns null are passed over.
      for (auto* v = PartVoices(p).head; v != nullptr; v = v->next) {
        if (auto* voice = static_cast<CTesselNoteVoice*>(v)->AsPartVoice()) voice->SetTempo(tempo);
      }
    }
  }
}

void CTesselExecution::RenderBlock() {
  if (!valid_) return;
  audioThread_.store(ThisThread(), std::memory_order_relaxed);

  rendering_.store(true, std::memory_order_seq_cst);
  // Read after rendering_ is raised; the handshake fails in the other order.
  if (paused_.load(std::memory_order_seq_cst)) {
    // Silence: the buses this thread wrote are cleared, nothing else is touched and the block
    // counter stays.
    ClearBusesForBlock(true);
    // The master glide goes on through a pause, but masterPrevious_ is left alone, so the first
    // block afterwards ramps from the last level that was rendered.
    masterLag_.Step();
    rendering_.store(false, std::memory_order_seq_cst);
    return;
  }

  // The order matters. Buses are emptied before anything adds to them, edits and programs land
  // before the voices read them, and the new master target is set before the step so that it
  // counts in this block.
  ClearBusesForBlock(false);
  ApplyPendingEdits();
  ApplyPendingPrograms();
  ApplyPendingSettings();
  masterLag_.Step();

  int voiceCount = 0;
  double cost = 0.0;
  for (int p = 0; p < partCount_; ++p) voiceCount += RenderPart(p, &cost);

  CTesselBuffer* bus0 = busBuffers_[0].get();
  // The audition voice is added after the parts and before the limiter, so bus 0 is limited with
  // it included. A false result from Render means it has ended, and the flag drops so later blocks
  // skip it.
  if (auditionActive_.load(std::memory_order_acquire) && audition_ && !audition_->Render(bus0)) {
    auditionActive_.store(false, std::memory_order_release);
  }
  // Bus 0 is limited before the effect returns are added. A return routed to bus 0 takes the whole
  // bus through that effect's own limiter as well.
  limiters_[0].ProcessInterleaved(bus0->data, blockSize_);
  {
    // The block's lowest gain joins the record the limiter meter reads; the limiter's own low
    // mark starts again from its current gain.
    CStereoLimiter& limiter = limiters_[0];
    const float blockLowest = limiter.lowestGain;
    // Starting the mark at the current gain, not at 1, keeps a reduction still in force visible in
    // the next block.
    limiter.lowestGain = limiter.gain;
    // Without a reset the lower value wins: a record of 0.8 survives a block at 0.9. After a reset
    // request the same block stores 0.9 and the record starts over.
    const float recorded = limiterRecordReset_.exchange(false, std::memory_order_relaxed)
                               ? blockLowest
                               : std::min(blockLowest, limiterLowest_.load(std::memory_order_relaxed));
    limiterLowest_.store(recorded, std::memory_order_relaxed);
  }

  // Master effect returns: the effect processes its send buffer in place, which is then added
  // into its output bus with the master level ramp of this block.
  const float masterNow = masterLag_.current;
  // The change per frame that reaches the new level at the end of the block. From 0.5 to 1.0 over
  // 256 frames it is 0.5 / 256, about 0.00195. Restarting from one level each block would step
  // audibly.
  const float masterStep = static_cast<float>((masterNow - masterPrevious_) * blockSizeInverse_);
  for (int i = 0; i < kMasterEffects; ++i) {
    CTesselRTEffectSlot* slot = masterSlots_[i].get();
    // Done before the routing test, so an effect without an output bus still takes over its
    // replacement.
    if (slot->HasPending()) slot->SwapInPending();
    const int bus = activeMasterOutputBus_[i];
    if (bus < 0 || bus >= busCount_) continue;
    CTesselBuffer* send = masterEffectBuffers_[i].get();
    // With no active effect the send reaches the bus unprocessed.
    if (slot->IsActive()) slot->Process(send->data, blockSize_);
    CTesselBuffer* out = busBuffers_[bus].get();
    out->AddRamped(send, masterPrevious_, masterStep);
    // Works on the whole output bus, not just this return. Two effects sharing a bus therefore
    // limit it twice, the second time with both returns in it.
    limiters_[i + 1].ProcessInterleaved(out->data, blockSize_);
  }

  if (metersEnabled_.load(std::memory_order_relaxed)) {
    // The reset comes before the measurement, so this block's own peak is already counted in the
    // new hold.
    if (peakResetRequest_.exchange(false, std::memory_order_relaxed)) {
      heldPeak_[0].store(0.0f, std::memory_order_relaxed);
      heldPeak_[1].store(0.0f, std::memory_order_relaxed);
    }
    float left = 0.0f;
    float right = 0.0f;
    // Measured after the limiters and effect returns, so the meter shows bus 0 as it leaves the
    // engine.
    bus0->PeakStereo(&left, &right);
    if (left > heldPeak_[0].load(std::memory_order_relaxed)) {
      heldPeak_[0].store(left, std::memory_order_relaxed);
    }
    if (right > heldPeak_[1].load(std::memory_order_relaxed)) {
      heldPeak_[1].store(right, std::memory_order_relaxed);
    }
  }

  // fetch_add returns the old value, hence the + 1. Voices of this block were rendered with the
  // old count; the note handler gets the new one for the notes that follow.
  const int32_t counter = blockCounter_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (noteHandler_) noteHandler_->SetBlockCounter(counter);
  voiceCount_.store(voiceCount, std::memory_order_relaxed);
  costSum_.store(cost, std::memory_order_relaxed);
  // Moved on last, because the part gains and the effect returns above both use the old value as
  // the start of their ramps.
  masterPrevious_ = masterNow;
  rendering_.store(false, std::memory_order_seq_cst);
}

// Returns whether the part must take the insert route this block, and starts or performs a slot
// change. A pending effect is never swapped in while audible: it first sends the part into a
// fade-out, and both slots share that one fade.
bool CTesselExecution::CheckInsertPath(int p) {
  PartState& part = parts_[p];
  CTesselRTEffectSlot* a = insertSlots_[p][0].get();
  CTesselRTEffectSlot* b = insertSlots_[p][1].get();
  if (part.fadeState == kFadeSteady) {
    // Looked at in the steady state alone. An effect that arrives during a fade joins the coming
    // swap if that has not happened yet; otherwise it waits until the part is steady and then
    // starts a fade of its own.
    if (a->HasPending() || b->HasPending()) {
      part.fadeState = kFadeOut;
      return true;
    }
    // With no active slot the part leaves the insert route, and without voices RenderPart can then
    // skip it altogether.
    return a->IsActive() || b->IsActive();
  }
  if (part.fadeState == kFadeSwap) {
    if (a->HasPending()) a->SwapInPending();
    if (b->HasPending()) b->SwapInPending();
    // Moves on at once, so StepInsertFade in this same block already counts the silence after the
    // swap.
    part.fadeState = kFadeSilentAfterSwap;
  }
  // True for the whole fade, even with both slots inactive, because the gain ramp is applied on
  // the insert route alone.
  return true;
}

// Runs once per block. Progress is the timer of the current stage and gain is what the part is
// multiplied by. The order is fade out, silence, swap, silence, fade in, settle, steady. The old
// gain is saved first so RenderPart can ramp between the two.
void CTesselExecution::StepInsertFade(int p) {
  PartState& part = parts_[p];
  const TesselTableSet& tables = *tables_;
  part.fadePreviousGain = part.fadeGain;
  float progress = part.fadeProgress;
  float gain = part.fadeGain;
  switch (part.fadeState) {
    case kFadeSteady:
      // A block spent here leaves progress at 1, the value a fade-out counts down from.
      progress = gain = 1.0f;
      break;
    case kFadeOut:
      // With a step of 0.25, for instance, the gain goes 0.75, 0.5, 0.25, 0; the fifth block falls
      // below zero, is set to 0 and starts the silent stage.
      progress -= static_cast<float>(tables.EnvelopeRate(5.0 / 256.0));
      gain = progress;
      if (progress < 0.0f) {
        part.fadeState = kFadeSilentBeforeSwap;
        progress = gain = 0.0f;
      }
      break;
    case kFadeSilentBeforeSwap:
      // Progress now counts up as a pure timer while the gain stays 0. The next stage starts when
      // it passes 1, and the timer returns to 0 for its next use.
      progress += static_cast<float>(tables.EnvelopeRate(3.0 / 256.0));
      gain = 0.0f;
      if (progress > 1.0f) {
        part.fadeState = kFadeSwap;
        progress = 0.0f;
      }
      break;
    case kFadeSwap:
      gain = 0.0f;
      break;
    case kFadeSilentAfterSwap:
      // The new effect already runs here, with its output held at zero gain.
      progress += static_cast<float>(tables.EnvelopeRate(3.0 / 256.0));
      gain = 0.0f;
      if (progress > 1.0f) {
        part.fadeState = kFadeIn;
        progress = 0.0f;
      }
      break;
    case kFadeIn:
      progress += static_cast<float>(tables.EnvelopeRate(4.0 / 256.0));
      // Gain follows the timer upwards. The block that passes 1 is set to exactly 1, so the
      // overshoot is not heard as extra level.
      gain = progress;
      if (progress > 1.0f) {
        part.fadeState = kFadeSettle;
        gain = 1.0f;
        progress = 0.0f;
      }
      break;
    case kFadeSettle:
      // Sounds at full gain but is not steady yet. Since CheckInsertPath starts a new fade in the
      // steady state alone, this keeps a minimum distance between two effect changes.
      progress += static_cast<float>(tables.EnvelopeRate(4.0 / 256.0));
      gain = 1.0f;
      if (progress > 1.0f) {
        part.fadeState = kFadeSteady;
        progress = 0.0f;
      }
      break;
    default:
      progress = gain = 1.0f;
      break;
  }
  part.fadeProgress = progress;
  part.fadeGain = gain;
}

int CTesselExecution::RenderPart(int p, double* cost) {
  PartState& part = parts_[p];
  CTesselRTVoiceList& voices = PartVoices(p);
  // Both calls come before the early return, so a pending effect is faded and swapped in even when
  // the part has no voices.
  const bool insertActive = CheckInsertPath(p);
  part.insertActive = insertActive;
  StepInsertFade(p);
  // A part with nothing to render and no effect tail to run adds nothing.
  if (voices.head == nullptr && !insertActive) return 0;

  CTesselPartPreset* preset = presets_[p].get();
  // Brings the preset's values up to date before its sends and gain are read below. The preset may
  // be null: the part then has no effect sends, follows the master level alone and goes to its bus
  // at unity.
  if (preset != nullptr) preset->Update();
  CTesselBuffer* partBuffer = partBuffer_.get();
  CTesselBuffer* sendBuffer = sendBuffer_.get();
  // One buffer serves all parts in turn, so the previous part's sound has to go first. The send
  // buffer is not cleared here; sendUsed starts false, and the buffer is added later if a voice
  // has set it.
  partBuffer->Clear();
  bool sendUsed = false;
  // -1 is the routing that feeds the master effects; any other value leaves them out for this
  // part.
  const bool feedsMaster = part.auxRouting.load(std::memory_order_relaxed) == -1;

  TesselPartMix mix{partBuffer, sendBuffer, &sendUsed, insertActive, feedsMaster, {},
                    blockCounter_.load(std::memory_order_relaxed)};
  for (int i = 0; i < kMasterEffects; ++i) {
    // A null entry tells the voices and the send loop below to leave that effect out.
    mix.masterEffectBuffer[i] = activeMasterOutputBus_[i] >= 0 ? masterEffectBuffers_[i].get() : nullptr;
  }

  // The voices, in start order, a group at a time: each renders up to its filter in a scratch set
  // of its own, the waiting filters run in one pass (their recursions overlap), then each voice
  // completes its block and mixes it, in the same order as ever. The next voice is read first: a
  // finished voice leaves the list.
  int rendered = 0;
  for (CTesselSingleLinkObject* link = voices.head; link != nullptr;) {
    CTesselPartVoice* group[kTesselVoiceGroup];
    TesselFilterJob jobs[kTesselVoiceGroup];
    int count = 0;
    int waiting = 0;
    while (link != nullptr && count < kTesselVoiceGroup) {
      CTesselPartVoice* voice = static_cast<CTesselNoteVoice*>(link)->AsPartVoice();
      link = link->next;
      if (voice == nullptr) continue;
      if (link != nullptr) {
        // Starts loading the memory of the next two voices while this one is worked on. It affects
        // speed, not the result.
        if (link->next != nullptr) static_cast<const CTesselNoteVoice*>(link->next)->PrefetchHead();
        static_cast<const CTesselNoteVoice*>(link)->PrefetchState();
      }
      // Jobs are packed without gaps, while count numbers the voice's scratch set. If the second
      // of three voices has no filter waiting, jobs 0 and 1 belong to voices 0 and 2. A slot whose
      // StartBlock returned false is reused by the next voice.
      if (voice->StartBlock(count, &jobs[waiting])) ++waiting;
      group[count++] = voice;
    }
    if (waiting > 0) CTesselRTFilter::ProcessGroup(jobs, waiting);
    for (int i = 0; i < count; ++i) {
      const TesselVoiceBlock block = group[i]->FinishBlock(mix);
      rendered += block.channels;
      *cost += block.cost;
      // Removal waits until the filter pass is over, since the jobs belong to voices of this
      // group. The saved link lies outside the group, so unlinking does not disturb it.
      if (block.finished) RemoveVoice(p, group[i]);
    }
  }

  for (auto& slot : insertSlots_[p]) {
    // The slots run in series and in place: the second gets the first one's output. They run
    // without voices too, which lets an effect's tail ring out.
    if (slot->IsActive()) slot->Process(partBuffer->data, blockSize_);
  }

  const float inverse = static_cast<float>(blockSizeInverse_);
  if (insertActive) {
    // The second test catches a part that has just become steady while its gain still differs from
    // the previous block's, which would otherwise jump.
    if (part.fadeState != kFadeSteady || part.fadePreviousGain != part.fadeGain) {
      const float step = (part.fadeGain - part.fadePreviousGain) * inverse;
      partBuffer->RampGain(part.fadePreviousGain, part.fadePreviousGain, step, step);
    }
    // Added after the inserts and the fade, so what the voices put in the send buffer is neither
    // processed nor faded with them.
    if (sendUsed) partBuffer->Add(sendBuffer);
  }

  if (feedsMaster) {
    for (int i = 0; i < kMasterEffects; ++i) {
      if (mix.masterEffectBuffer[i] == nullptr || preset == nullptr) continue;
      // Taken before the part gain and master level are applied below. The master level reaches
      // this signal once, on the effect's return in RenderBlock.
      const TesselRamp send = preset->AuxSend(i);
      mix.masterEffectBuffer[i]->AddRamped(partBuffer, send.from, (send.to - send.from) * inverse);
    }
  }

  const TesselRamp master{masterPrevious_, masterLag_.current};
  // The preset receives the master ramp and returns the gain for the whole block, so volume and
  // master changes need one pass over the buffer.
  const TesselRamp gain = preset != nullptr ? preset->PartGain(master) : master;
  const float gainStep = (gain.to - gain.from) * inverse;
  partBuffer->RampGain(gain.from, gain.from, gainStep, gainStep);
  const int bus = part.outputBus.load(std::memory_order_relaxed);
  // A part on bus -1 is still rendered and still feeds the master effects; just its direct signal
  // is left out.
  if (bus >= 0 && bus < busCount_) {
    const TesselRamp send = preset != nullptr ? preset->MainSend() : TesselRamp{1.0f, 1.0f};
    busBuffers_[bus]->AddRamped(partBuffer, send.from, (send.to - send.from) * inverse);
  }
  return rendered;
}

void CTesselExecution::RemoveVoice(int p, CTesselNoteVoice* voice) {
  if (noteHandler_) {
    // With a handler present, its counters and lists have to change together, so the voice must
    // not be unlinked here.
    noteHandler_->FinishVoice(voice);  // counters down, zones back, into the pool
    return;
  }
  // The voice is moved to the pool, not deleted, so the audio thread frees no memory at this
  // point.
  voices_[p].Unlink(voice);
  voicePool_.PushBack(voice);
}

// ---------------------------------------------------------------------------------------------
// Whole-engine operations

bool CTesselExecution::Silence(bool stopAudition) {
  // Nests inside a caller's pause. On false nothing was silenced and the caller must not assume
  // empty voice lists.
  if (!PauseAudio()) return false;
  if (stopAudition && auditionActive_.load(std::memory_order_acquire)) {
    if (audition_) audition_->Stop();
    auditionActive_.store(false, std::memory_order_release);
  }
  for (int p = 0; p < partCount_; ++p) KillPartNow(p);
  for (auto& slot : masterSlots_) slot->Reset();
  ResumeAudio();
  return true;
}

// The caller must hold the pause or an entered audio section, as this changes lists that the
// render walks. Voices are cut without a release stage.
void CTesselExecution::KillPartNow(int p) {
  if (noteHandler_) {
    noteHandler_->KillPart(p);  // bookkeeping, sounding and waiting voices back to the pool
  } else {
    // Takes the head until the list is empty, because moving a voice to the pool changes its links
    // and a walk along next would go astray.
    while (voices_[p].head != nullptr) {
      auto* voice = static_cast<CTesselNoteVoice*>(voices_[p].head);
      voices_[p].Unlink(voice);
      voicePool_.PushBack(voice);
    }
  }
  if (midi_ != nullptr) {
    for (int i = 0; i < kTesselFootswitchCount; ++i) midi_->footswitchToggle[p][i] = 0.0f;
  }
  for (auto& slot : insertSlots_[p]) slot->Reset();
}

void CTesselExecution::KillPart(int part) {
  if (part < 0 || part >= partCount_) return;
  // The audio thread enters a section instead of pausing: PauseAudio can sleep, and its depth
  // count belongs to the user-interface thread. If the pause is held at that moment, the call has
  // no effect.
  if (IsOnAudioThread()) {
    AudioSection section(rendering_, paused_);
    if (section.Entered()) KillPartNow(part);
    return;
  }
  if (!PauseAudio()) return;
  KillPartNow(part);
  ResumeAudio();
}

// Needs the same protection as KillPartNow, but the voices stay on their list, sound through their
// release and are removed by RenderPart once finished.
void CTesselExecution::ReleasePartNow(int p) {
  if (noteHandler_) {
    noteHandler_->ReleasePart(p);  // waiting voices dropped, bookkeeping reset, gates released
    return;
  }
  for (auto* v = voices_[p].head; v != nullptr; v = v->next) {
    auto* voice = static_cast<CTesselNoteVoice*>(v);
    // The gate test keeps a voice already in its release from being released again.
    if (voice->gate) voice->Release(1.0f);
  }
}

void CTesselExecution::ReleasePart(int part) {
  if (part < 0 || part >= partCount_) return;
  if (IsOnAudioThread()) {
    AudioSection section(rendering_, paused_);
    if (section.Entered()) ReleasePartNow(part);
    return;
  }
  if (!PauseAudio()) return;
  ReleasePartNow(part);
  ResumeAudio();
}

void CTesselExecution::ReleaseAllParts() {
  // Every part takes its own pause, so blocks may be rendered between two parts and they need not
  // release in the same block.
  for (int part = 0; part < partCount_; ++part) ReleasePart(part);
}

void CTesselExecution::SetTempo(float bpm) {
  // Written as a negation so that NaN, which fails every comparison, also becomes 20. A request
  // for 300 ends at 240. ApplyPendingSettings passes the result to the voices at the next rendered
  // block.
  if (!(bpm >= 20.0f)) bpm = 20.0f;
  if (bpm > 240.0f) bpm = 240.0f;
  tempo_.store(bpm, std::memory_order_relaxed);
}

// The part controllers reach the voices through the part's real-time preset in the voice
// execution; program selection and parameter dispatch live in TesselDispatch.cpp.
void CTesselExecution::SetPartVolume(int, float) {}
void CTesselExecution::SetPartPan(int, float) {}
void CTesselExecution::SetPartExpression(int, float) {}
void CTesselExecution::SetPartPitchWheel(int, float) {}
void CTesselExecution::SetPartModWheel(int, float) {}
void CTesselExecution::SetPartPressure(int, float) {}
void CTesselExecution::SetPartPedal(int, float) {}
void CTesselExecution::SetPartController(int, int, float) {}
void CTesselExecution::SetPartFootswitch(int, int, float, float) {}

void CTesselExecution::SetTuning(float semitones) {
  tuning_.store(semitones, std::memory_order_relaxed);
}
void CTesselExecution::SetTranspose(int semitones) {
  transpose_.store(semitones, std::memory_order_relaxed);
}
void CTesselExecution::EnableLimiter(bool on) {
  // Just stored here. The audio thread compares it with its applied copy and switches the limiters
  // itself, so no pause is needed.
  limiterEnabled_.store(on, std::memory_order_relaxed);
}
void CTesselExecution::SetLimiterTime(int timeSetting) {
  limiterTime_.store(timeSetting, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Routing and buses

void CTesselExecution::SetPartOutputBus(int part, int bus) {
  if (part < 0 || part >= partCount_) return;
  // Parts can reach the first partCount_ buses: with 16 parts, 0 to 15. The three buses after
  // those are open to the master effects alone. Any negative value becomes -1, no bus.
  bus = std::clamp(bus, -1, partCount_ - 1);
  parts_[part].outputBus.store(bus, std::memory_order_relaxed);
  // RenderPart reads the new bus directly, so the part moves at the next block. The flag records
  // that the table of used buses has not been refreshed yet.
  busConfigChanged_.store(true, std::memory_order_release);
}

int CTesselExecution::GetPartOutputBus(int part) const {
  // -1 stands both for a part without a bus and for an invalid part number.
  if (part < 0 || part >= partCount_) return -1;
  return parts_[part].outputBus.load(std::memory_order_relaxed);
}

void CTesselExecution::SetPartAuxRouting(int part, int routing) {
  if (part < 0 || part >= partCount_) return;
  parts_[part].auxRouting.store(routing, std::memory_order_relaxed);
}

void CTesselExecution::SetMasterOutputBus(int effect, int bus) {
  if (effect < 0 || effect >= kMasterEffects) return;
  bus = std::clamp(bus, -1, busCount_ - 1);
  // Unlike a part's bus, this is a request alone: the audio thread reads the active copy, which
  // changes in RefreshOutputBusUsage.
  masterOutputBus_[effect].store(bus, std::memory_order_relaxed);
  busConfigChanged_.store(true, std::memory_order_release);
}

int CTesselExecution::GetMasterOutputBus(int effect) const {
  if (effect < 0 || effect >= kMasterEffects) return -1;
  return masterOutputBus_[effect].load(std::memory_order_relaxed);
}

void CTesselExecution::RefreshOutputBusUsage(bool* changed) {
  // Set first, so a failed pause reports no change.
  if (changed) *changed = false;
  // The pause is held from the silencing through the commit, so no block renders with a half
  // changed configuration.
  if (!PauseAudio()) return;
  // Cannot fail here, because the pause is already held and this one just nests.
  Silence(true);
  bool used[kMaxParts + 3] = {};
  for (int p = 0; p < partCount_; ++p) {
    const int bus = parts_[p].outputBus.load(std::memory_order_relaxed);
    if (bus >= 0 && bus < busCount_) used[bus] = true;
  }
  for (int i = 0; i < kMasterEffects; ++i) {
    const int bus = masterOutputBus_[i].load(std::memory_order_relaxed);
    if (bus >= 0 && bus < busCount_) used[bus] = true;
    // This copy is what puts SetMasterOutputBus into effect. A plain array is enough because the
    // audio thread is kept out.
    activeMasterOutputBus_[i] = bus;
  }
  bool differs = false;
  for (int b = 0; b < busCount_; ++b) {
    // Both directions count: a bus newly used and a bus no longer used each set the result. The
    // caller is told after audio has resumed.
    differs = differs || used[b] != busUsed_[b];
    busUsed_[b] = used[b];
  }
  // The bus and master effect buffers are the audio thread's: it clears them all at its next
  // block, paused or not.
  clearAllBusesRequest_.store(true, std::memory_order_release);
  busConfigChanged_.store(false, std::memory_order_release);
  ResumeAudio();
  if (changed) *changed = differs;
}

bool CTesselExecution::IsOutputBusUsed(int bus) const {
  // Answers from the requested routing, so it may already be true for a bus that the committed
  // table does not list yet.
  if (bus < 0 || bus >= busCount_) return false;
  for (int p = 0; p < partCount_; ++p) {
    if (parts_[p].outputBus.load(std::memory_order_relaxed) == bus) return true;
  }
  for (const auto& master : masterOutputBus_) {
    if (master.load(std::memory_order_relaxed) == bus) return true;
  }
  return false;
}

const float* CTesselExecution::GetBusSamples(int bus) const {
  if (bus < 0 || bus >= busCount_ || !busBuffers_[bus]) return nullptr;
  // The pointer is lent, not given, and leads to the live buffer: blockSize_ left/right pairs that
  // the next block overwrites.
  return busBuffers_[bus]->data;
}

void CTesselExecution::ClearLevelMeters() {
  heldPeak_[0].store(0.0f, std::memory_order_relaxed);
  heldPeak_[1].store(0.0f, std::memory_order_relaxed);
}

float CTesselExecution::GetHeldPeak(int channel) const {
  // Channels other than 0 and 1 read as silence instead of reaching past the array.
  return channel == 0 || channel == 1 ? heldPeak_[channel].load(std::memory_order_relaxed) : 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Structure (user-interface thread, under the pause)

bool CTesselExecution::SetNoteHandler(std::unique_ptr<CTesselNoteHandler> handler) {
  if (!PauseAudio()) return false;
  // Voices on the execution's own lists go with them (a handler brings its own pool).
  for (int p = 0; p < kMaxParts; ++p) voices_[p].DeleteAll();
  // The old handler is destroyed inside the pause, so no block can be using it. A null handler is
  // accepted and puts the execution back on its own lists.
  noteHandler_ = std::move(handler);
  ResumeAudio();
  return true;
}

bool CTesselExecution::SetPartPreset(int part, std::unique_ptr<CTesselPartPreset> preset) {
  // The pause comes last in the test, so a bad part number returns without one held. A null preset
  // is allowed.
  if (part < 0 || part >= partCount_ || !PauseAudio()) return false;
  presets_[part] = std::move(preset);
  ResumeAudio();
  return true;
}

CTesselPartPreset* CTesselExecution::GetPartPreset(int part) const {
  return part >= 0 && part < partCount_ ? presets_[part].get() : nullptr;
}

bool CTesselExecution::SetInsertSlot(int part, int slot,
                                     std::unique_ptr<CTesselRTEffectSlot> effectSlot) {
  // A null slot is refused because the render code calls slots without testing them. The limit is
  // kMaxParts, since slots exist for parts beyond partCount_ too.
  if (part < 0 || part >= kMaxParts || slot < 0 || slot >= kInsertSlots || !effectSlot) return false;
  if (!PauseAudio()) return false;
  // The manager is told before the assignment destroys the slot it may have handed out.
  if (effects_) effects_->ForgetPartSlot(part, slot);
  insertSlots_[part][slot] = std::move(effectSlot);
  ResumeAudio();
  return true;
}

bool CTesselExecution::SetMasterSlot(int effect, std::unique_ptr<CTesselRTEffectSlot> effectSlot) {
  // The pause is taken after the other tests, so a rejected call leaves none behind to resume.
  if (effect < 0 || effect >= kMasterEffects || !effectSlot || !PauseAudio()) return false;
  if (effects_) effects_->ForgetMasterSlot(effect);
  masterSlots_[effect] = std::move(effectSlot);
  ResumeAudio();
  return true;
}

bool CTesselExecution::SetAuditionVoice(std::unique_ptr<CTesselAuditionVoice> voice) {
  if (!PauseAudio()) return false;
  // The new voice is installed silent; the flag goes down before the old one is destroyed.
  auditionActive_.store(false, std::memory_order_release);
  audition_ = std::move(voice);
  ResumeAudio();
  return true;
}

bool CTesselExecution::StopAudition() {
  // Nothing playing counts as success and avoids a pause. The flag is read again under the pause
  // because the voice may have ended by itself meanwhile.
  if (!auditionActive_.load(std::memory_order_acquire)) return true;
  if (!PauseAudio()) return false;
  if (auditionActive_.load(std::memory_order_acquire)) {
    if (audition_) audition_->Stop();
    auditionActive_.store(false, std::memory_order_release);
  }
  ResumeAudio();
  return true;
}

CTesselRTEffectSlot* CTesselExecution::GetInsertSlot(int part, int slot) const {
  if (part < 0 || part >= kMaxParts || slot < 0 || slot >= kInsertSlots) return nullptr;
  return insertSlots_[part][slot].get();
}

CTesselRTEffectSlot* CTesselExecution::GetMasterSlot(int effect) const {
  return effect >= 0 && effect < kMasterEffects ? masterSlots_[effect].get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Mixer reset and the filter display

bool CTesselExecution::ResetMixer() {
  if (!PauseAudio()) return false;
  Silence(true);
  SetMasterVolume(1.0f);
  // Lag and ramp start both jump to 1, so the first block after the reset does not slide up or
  // down from the old level.
  masterLag_.Jump(1.0f);
  masterPrevious_ = 1.0f;
  for (int p = 0; p < kMaxParts; ++p) {
    PartState& part = parts_[p];
    part.outputBus.store(p == 0 ? 0 : -1, std::memory_order_relaxed);
    part.fadeState = kFadeSteady;
    part.fadeProgress = part.fadeGain = part.fadePreviousGain = 1.0f;
    part.insertActive = false;
    part.hasReleaseVoices = false;
    // Requests still waiting are withdrawn; otherwise the next block would apply a program chosen
    // before the reset.
    part.programRequest.store(false, std::memory_order_relaxed);
    part.controllersRequest.store(0, std::memory_order_relaxed);
    part.presetIndex.store(-1, std::memory_order_relaxed);  // no preset until a program is selected
    if (p < partCount_) BindPartPreset(p, -1);  // the voice side forgets it too (key switch 0)
  }
  // The routing above has changed but the committed bus table has not; RefreshOutputBusUsage is
  // still needed to bring them in line.
  busConfigChanged_.store(true, std::memory_order_release);
  dataManager_ = nullptr;
  ClearLevelMeters();
  peakResetRequest_.store(false, std::memory_order_relaxed);
  for (int b = 0; b < busCount_; ++b) busBuffers_[b]->Clear();
  for (auto& buffer : masterEffectBuffers_) buffer->Clear();
  partBuffer_->Clear();
  sendBuffer_->Clear();
  ResumeAudio();
  return true;
}

void CTesselExecution::ComputeFilterResponse(int part, const CTesselFilter& settings, int count, float* frequencies,
                                             float* levels) const {
  if (count <= 0 || frequencies == nullptr || levels == nullptr) return;
  // The filter gets a plain pointer into this list. Holding the shared pointer, declared before
  // the filter, keeps the list alive until the filter is gone.
  const std::shared_ptr<const CTesselFilterPluginList> types = TesselSharedFilterTypes(sampleRate_);
  // A temporary filter does the work, so sounding voices are not touched and no pause is taken. It
  // must be attached and started before the response is computed.
  CTesselRTFilter filter(sampleRate_, midi_, blockSize_, types.get());
  // An invalid part number becomes -1, so the curve can be drawn without naming a part.
  filter.Attach(&settings, part >= 0 && part < partCount_ ? part : -1);
  filter.Start();
  filter.ComputeResponse(count, frequencies, levels);
}
