// Thread: audio thread (see TesselRTVoice.h).
#include "engine/TesselRTVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselFilterTypes.h"
#include "dsp/TesselRTFilter.h"
#include "dsp/TesselTableSet.h"
#include "engine/TesselCreator.h"
#include "engine/TesselMidi.h"
#include "engine/TesselRTPreset.h"
#include "engine/TesselRTSampleZone.h"
#include "model/TesselSample.h"
#include "model/TesselVoiceBlocks.h"
#include "platform/PlatformMemory.h"

namespace {

constexpr float kInverse127 = 0.007874015748031496f;
constexpr double kTwoPi = 6.283185307179586;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

const CTesselPartControls kDefaultControls;

// Chorus Initial ITD scales to 64 frames at 44.1 kHz.
constexpr double kChorusDelaySeconds = 0.001451247138902545;

// The voices' storage. An engine's voices span several megabytes, and each block reads a few
// lines of every voice spread over its pages: on 4 KiB pages that takes more page-table entries
// than the processor's translation cache holds, and each voice's turn waits for page walks. So
// voices are cut from slabs of 2 MiB pages; a deleted voice's slot goes to the next voice. The
// slabs stay for the life of the process. Other sizes (classes derived from the voice) and a
// failed slab come from the heap, and so does every voice of an address-checked build, so that
// the checker sees each voice as an allocation of its own and its leak scan reaches what voices
// hold (it does not read the slabs' pages).
class VoiceSlabs {
 public:
  void* Take(std::size_t size) {
    if (size == sizeof(CTesselRTVoice) && !kAddressChecked) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (free_ != nullptr) {
        FreeSlot* slot = free_;
        free_ = slot->next;
        return slot;
      }
      if (next_ == end_ && slabCount_ < kMaxSlabs) {
        auto* slab = static_cast<char*>(calder::platform::AllocateHugePages(kSlabBytes));
        if (slab != nullptr) {
          slabs_[slabCount_++] = slab;
          next_ = slab;
          end_ = slab + kSlabBytes / kSlot * kSlot;
        }
      }
      if (next_ != end_) {
        void* p = next_;
        next_ += kSlot;
        return p;
      }
    }
    return ::operator new(size);
  }

  void Give(void* p) noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = 0; i < slabCount_; ++i) {
        if (p >= slabs_[i] && p < slabs_[i] + kSlabBytes) {
          free_ = new (p) FreeSlot{free_};
          return;
        }
      }
    }
    ::operator delete(p);
  }

 private:
  struct FreeSlot {
    FreeSlot* next;
  };
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kAddressChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  static constexpr bool kAddressChecked = true;
#else
  static constexpr bool kAddressChecked = false;
#endif
#else
  static constexpr bool kAddressChecked = false;
#endif
  static constexpr std::size_t kSlabBytes = std::size_t{4} << 20;
  static constexpr std::size_t kSlot = (sizeof(CTesselRTVoice) + 63) / 64 * 64;
  static constexpr int kMaxSlabs = 64;
  std::mutex mutex_;
  FreeSlot* free_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  char* slabs_[kMaxSlabs] = {};
  int slabCount_ = 0;
};

VoiceSlabs& Slabs() {
  static VoiceSlabs slabs;
  return slabs;
}

}  // namespace

void* CTesselRTVoice::operator new(std::size_t size) { return Slabs().Take(size); }

void CTesselRTVoice::operator delete(void* p) noexcept {
  if (p != nullptr) Slabs().Give(p);
}

CTesselRTVoice::CTesselRTVoice(CTesselModulationContext* context, int32_t sampleRate,
                               int32_t blockSize, CTesselRTPreset* const* presets,
                               const CTesselPartControls* controls)
    : context_(context),
      tables_(context->tables),
      sampleRate_(sampleRate),
      blockSize_(blockSize),
      presets_(presets),
      controls_(controls),
      envelopes_{{context, true}, {context, false}, {context, false}},
      lfos_{CTesselRTLFO{context, 3}, CTesselRTLFO{context, 5}},
      voiceLags_{CTesselRTLag{context}, CTesselRTLag{context}},
      randoms_{{context, 1u}, {context, 2u}},
      processors_{{context, CTesselRTProcessor::kSwitch},     {context, CTesselRTProcessor::kAbsoluteValue},
                  {context, CTesselRTProcessor::kDiode},      {context, CTesselRTProcessor::kFlipFlop},
                  {context, CTesselRTProcessor::kQuantizer},  {context, CTesselRTProcessor::kGain4X}},
      clocks_{CTesselRTLFO{context, 7},  CTesselRTLFO{context, 11}, CTesselRTLFO{context, 13},
              CTesselRTLFO{context, 19}, CTesselRTLFO{context, 23}, CTesselRTLFO{context, 31},
              CTesselRTLFO{context, 37}, CTesselRTLFO{context, 41}},
      funcGens_{CTesselRTFuncGen{context, 29}, CTesselRTFuncGen{context, 43}, CTesselRTFuncGen{context, 47}} {
  BuildTesselBinderTables();
  WatchDestinations();
  for (int i = 0; i < kCordSlots; ++i) cords_[i].amount.Watch(&amountsChanged_[i >> 5], 1u << (i & 31));
  const double slew = CTesselRTCCLag::SlewFor(*tables_);
  for (CTesselRTCCLag& lag : lags_) lag.SetSlew(slew);
  // Buffers, filter and zones come from the factory, plain or SSE by the processor probe.
  UTesselCreator* factory = TesselCreatorOrOwn(sampleRate, blockSize, &ownFactory_);
  const int sse = TesselUseSse();
  output_ = factory->NewBuffer(sse, blockSize, true);
  // Two blocks of stereo frames, 16-byte aligned: the block that goes out, then what a late start
  // carries into the next one. The output buffer's samples live at its front.
  carryStorage_ = new float[static_cast<size_t>(4 * std::max(blockSize, 1) + 4)]();
  wide_ = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(carryStorage_) + 15) & ~static_cast<uintptr_t>(15));
  output_->data = wide_;
  // The engine's scratch sets as they are now: an engine that changes its block size withdraws
  // them from new voices but keeps them for these.
  scratchSets_ = context->voiceScratch;
  if (scratchSets_ != nullptr) {
    scratch_ = scratchSets_[0].block;
    zoneBuffer_ = scratchSets_[0].zone;
    filterBuffer_ = scratchSets_[0].filtered;
  } else {
    ownZoneBuffer_.reset(factory->NewBuffer(sse, blockSize, true));
    zoneBuffer_ = ownZoneBuffer_.get();
    ownFilterBuffer_.reset(factory->NewBuffer(sse, blockSize, true));
    filterBuffer_ = ownFilterBuffer_.get();
  }
  filterTypes_ = TesselSharedFilterTypes(sampleRate);
  filter_.reset(factory->NewFilter(sse, sampleRate, context->midi, blockSize, filterTypes_.get()));
  pool_ = context->zonePool;
  if (pool_ == nullptr) {
    // No shared pool: a few zones of the voice's own, with high-quality interpolation (the
    // setting's default) unless the context brings the engine's oscillator creator.
    UTsRTOscillatorCreator* creator = context->oscillatorCreator;
    if (creator == nullptr) {
      ownOscillatorCreator_.reset(factory->NewOscillatorCreator(sse, blockSize));
      if (ownOscillatorCreator_ != nullptr) ownOscillatorCreator_->SetHighQuality(true);
      creator = ownOscillatorCreator_.get();
    }
    ownPool_ = std::make_unique<CTesselRTSampleZoneList>();
    for (int i = 0; i < kOwnZones; ++i) {
      auto* zone = new CTesselRTSampleZone(tables_, sampleRate, blockSize, creator, factory);
      ownPool_->PushBack(zone);
    }
    pool_ = ownPool_.get();
  }
}

void CTesselRTVoice::WatchDestinations() {
  CTesselDestination* const watched[kWatchedCount] = {
      &keySustain_,     &pitchDest_, &finePitch_, &pitchBend_, &ampPan_,
      &ampEnvelopeGain_, &ampControllers_, &ampLags_, &ampGeneral_, &ampCrossfade_,
      &sampleLoop_,     &loopSelectContinuous_, &loopSelectJump_, &oscSpeed_, &retriggerMinus_,
      &retriggerPlus_,  &chorusAmount_, &sends_[0], &sends_[1], &sends_[2],
      &sends_[3],       &wetDry_};
  for (int i = 0; i < kWatchedCount; ++i) watched[i]->Watch(&changed_, 1u << i);
}

CTesselRTVoice::~CTesselRTVoice() {
  // The zones belong to the pool: this voice's list lets go of them without deleting any (the
  // shared pool may already be gone when the execution deletes its voices; its own is not).
  if (ownPool_ != nullptr) ReturnZones();
  zones_.head = zones_.tail = nullptr;
  zones_.count = 0;
  delete output_;
  delete[] carryStorage_;
}

CTesselRTSampleZone* CTesselRTVoice::Zone(int i) {
  CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head);
  while (z != nullptr && i-- > 0) z = z->Next();
  return z;
}

void CTesselRTVoice::ReturnZone(CTesselRTSampleZone* zone) {
  CTesselRTSampleZone::UnlinkCounted(&zones_, zone);
  pool_->PushBack(zone);
}

// ---------------------------------------------------------------------------------------------
// Note start

void CTesselRTVoice::Start(const CTesselVoiceStart& s) {
  // 1.-2. Flags and the note's random values.
  crossfadeRandom_ = s.crossfadeRandom;
  gate = true;
  sustained_ = false;
  fading = false;
  fadeSpeed = 0;
  releaseTriggerStarted_ = false;
  gateSource_ = 1.0f;
  gainLagsMoving_ = false;
  keyRandom_[0] = randoms_[0].Noise().NextSigned();
  keyRandom_[1] = randoms_[1].Noise().NextSigned();

  // 3. Layer, part, modes.
  layer = s.layer;
  notePreset_ = s.preset;
  settings_ = s.layer != nullptr ? s.layer->settings : nullptr;
  part = s.part;
  preset_ = presets_ != nullptr ? presets_[s.part] : nullptr;
  const CTesselPartControls& ch = controls_ != nullptr ? controls_[s.part] : kDefaultControls;
  if (settings_ == nullptr || !s.layer->hasOscillator) {
    activeCount_ = 0;
    cordCount_ = 0;
    gain_ = 0.0f;
    return;
  }
  const CTesselRTVoiceSettings& set = *settings_;
  assignGroup = s.layer->assignGroup;
  keyMode = s.layer->keyMode;
  keyLatch = s.layer->keyLatch != 0;
  releaseTrigger = keyMode >= 9 && keyMode <= 14;
  if (releaseTrigger) {
    gate = false;
    gateSource_ = 0.0f;
  }

  // 4. Key delay.
  delayElapsed_ = 0.0;
  delayTarget_ = 0.0;
  delayIncrement_ = 0.0;
  if (set.keyDelay != 0.0f) {
    if (set.keyDelayMode == 1) {
      int index = static_cast<int>(set.keyDelay) - 1;
      index = index < 0 ? 0 : (index > 24 ? 24 : index);
      delayTarget_ = 1.0;
      delayIncrement_ = context_->tempo * tables_->syncFactors[index + 1];
    } else {
      delayTarget_ = set.keyDelay;
      delayIncrement_ = static_cast<double>(blockSize_) / sampleRate_;
    }
  }

  // 5.-6. Key, velocity, sample destinations.
  key = s.key;
  keyNorm_ = static_cast<float>(s.key) * kInverse127;
  velocity_ = s.velocity;
  releaseVelocity_ = 0.0f;
  keySustain_.Reset(0.0f);
  sampleStart_.Reset(set.sampleOffset);
  sampleLoop_.Reset(0.0f);
  loopSelectContinuous_.Reset(set.loopSelect);
  loopSelectJump_.Reset(set.loopSelect);

  // 7.-11. Pitch wheel, transposes, chorus, speed, fine pitch.
  lags_[kLagPitchWheel].Jump(ch.pitchWheel);
  transposeOffset = s.transposeOffset;
  chorusOn_ = set.chorusAmount != 0.0f;
  chorusAmount_.Reset(set.chorusAmount);
  chorusItd_.Reset(set.chorusItd);
  // 9.-10. Tempo playback, as the part's channel mode says (-1: the preset's own setting, 1: on,
  // anything else: off), and the slice speed.
  const int channelMode = context_->midi != nullptr && s.part >= 0 && s.part < kTesselMidiChannelCount
                              ? static_cast<int>(context_->midi->channelMode[s.part])
                              : -1;
  tempoPlayback_ = channelMode == -1 ? set.tempoPlayback : channelMode == 1;
  speedOn_ = set.speed != 0.0f;
  oscSpeed_.Reset(speedOn_ ? set.speedOctaves : 0.0f);
  keyCCWin_ = s.keyCCWin;
  finePitch_.Reset(0.0f);
  pitchOffset_ = s.pitchOffset;

  // 12. Controller lags jump to the channel, switches copied, pan and pitch destinations.
  lags_[kLagPan].Jump(ch.pan);
  lags_[kLagVoicePan].Jump(set.pan);
  lags_[kLagPressure].Jump(ch.pressure);
  lags_[kLagModWheel].Jump(ch.modWheel);
  for (int i = 0; i < 16; ++i) lags_[i].Jump(ch.controllers[i]);
  lags_[kLagVolume].Jump(ch.volume);
  lags_[kLagExpression].Jump(ch.expression);
  lags_[kLagVoiceVolume].Jump(set.volumeDb);
  lags_[kLagMaster].Jump(preset_ != nullptr ? preset_->LagValue(CTesselRTPreset::kLagMaster) : 1.0f);
  pedal_ = ch.pedal;
  for (int i = 0; i < 3; ++i) {
    footswitch_[i] = ch.footswitch[i];
    footswitchToggle_[i] = ch.footswitchToggle[i];
  }
  ampPan_.Reset(0.5f);
  panOffset_ = s.panOffset;
  pitchDest_.Reset(0.0f);
  pitchBend_.Reset(0.0f);
  pitchBend_.SetScales(set.bendUp, set.bendDown);
  ampCrossfade_.Reset(0.0f);
  summingAmp_.Reset(0.0f);
  retriggerMinus_.Reset(0.0f);
  retriggerPlus_.Reset(0.0f);

  // 13. Sends.
  sends_[0].Reset(set.sendMain);
  for (int i = 0; i < 3; ++i) sends_[i + 1].Reset(set.sendAux[i]);
  wetDry_.Reset(set.wetDry);

  // 14.-16. Sounding key, glide start, gains.
  soundingKey_ = s.key + s.transposeOffset + set.transpose;
  glideStartKey_ = (s.glideSourceKey < 0 ? s.key : s.glideSourceKey) + s.transposeOffset + set.transpose;
  glideRate_.Reset(set.glideRate);
  keyTimerRate_.Reset(0.0f);
  windowWeight_ = s.windowWeight;
  gainFactor_ = s.gainFactor;
  ampControllers_.Reset(0.0f);
  ampLags_.Reset(0.0f);
  ampEnvelopeGain_.Reset(CTesselDestination::kModeProduct, 1.0f);
  if (set.classicResponse) {
    ampGeneral_.Reset(CTesselDestination::kModeProduct, 1.0f);
  } else {
    ampGeneral_.Reset(CTesselDestination::kModeSum, 0.0f);
  }

  // 17. Modulators in the active list: the envelopes the layer uses.
  activeCount_ = 0;
  for (int i = 0; i < 3; ++i) {
    if (!set.envelopeActive[i] && i != 0) continue;  // the amp envelope always runs
    envelopes_[i].Prepare(set.envelopes[i]);
    if (i == 0 && releaseTrigger) envelopes_[i].SetRepeat(CTesselRTEnvelope::kRepeatRelease);
    active_[activeCount_++] = &envelopes_[i];
  }
  for (int i = 0; i < 2; ++i) {
    if (!set.lfoActive[i]) continue;
    lfos_[i].Prepare(set.lfos[i], s.sampleOffset);
    active_[activeCount_++] = &lfos_[i];
  }
  for (int i = 0; i < 2; ++i) {
    if (set.lagActive[i]) {
      voiceLags_[i].Prepare(set.lagBase[i], set.lagRate[i]);
      active_[activeCount_++] = &voiceLags_[i];
    }
    if (set.randomActive[i]) {
      randoms_[i].Prepare(set.randomBase[i], set.randomRate[i]);
      active_[activeCount_++] = &randoms_[i];
    }
  }
  for (int i = 0; i < 6; ++i) {
    if (!set.processorActive[i]) continue;
    processors_[i].Prepare(CTesselModulatorSettings{});
    active_[activeCount_++] = &processors_[i];
  }
  for (int i = 0; i < 8; ++i) {
    if (!set.clockActive[i]) continue;
    clocks_[i].Prepare(set.clocks[i], 0);
    active_[activeCount_++] = &clocks_[i];
  }
  for (int i = 0; i < 3; ++i) {
    if (!set.funcGenActive[i]) continue;
    funcGenSettings_[i] = set.funcGens[i];
    funcGenSettings_[i].steps = set.funcGenSteps[i];
    funcGenSettings_[i].triggers = set.funcGenTriggers[i];
    funcGens_[i].Prepare(funcGenSettings_[i], s.part, s.sampleOffset);
    active_[activeCount_++] = &funcGens_[i];
  }
  // The filter binds to the layer's filter block before the cords reserve its destinations.
  filter_->Attach(&set.filter, part);

  // 18.-20. Cords: two fixed ones, then the model voice's.
  const int32_t modelCords = set.cordCount < 0 ? 0 : set.cordCount;
  cordCount_ = modelCords + 2 < kCordSlots ? modelCords + 2 : kCordSlots;
  const float dynamics = Clamp((32.0f - static_cast<float>(set.envelopeDynamics)) / 32.0f, -1.0f, 1.0f);
  cords_[0].owner = this;
  cords_[0].preset = preset_;
  cords_[0].amount.Reset(dynamics);
  cords_[0].BindDirect(envelopes_[0].CurvedOutputPointer(), 1.0f, &ampEnvelopeGain_);
  cords_[1].owner = this;
  cords_[1].preset = preset_;
  cords_[1].amount.Reset(1.0f);
  cords_[1].BindDirect(&lags_[kLagPitchWheel].current, 0.0f, &pitchBend_);
  CordsRebound();
  for (int32_t i = 2; i < cordCount_; ++i) {
    const CTesselRouting* cord = &set.cords[i - 2];
    cords_[i].amount.Reset(cord->amount);
    cords_[i].Bind(cord, this, preset_);
  }
  UpdateCords();

  // 21.-22. Legato or a fresh start of the modulators.
  CTesselRTVoice* previous = dynamic_cast<CTesselRTVoice*>(s.previous);
  const bool legato = previous != nullptr && previous->keyMode != 1;
  UpdatePolyKeyTimer();
  for (int32_t i = 0; i < activeCount_; ++i) {
    if (legato && active_[i] >= &envelopes_[0] && active_[i] <= &envelopes_[2]) {
      const auto index = static_cast<CTesselRTEnvelope*>(active_[i]) - envelopes_;
      static_cast<CTesselRTEnvelope*>(active_[i])->Continue(previous->envelopes_[index]);
    } else {
      active_[i]->Trigger();
    }
  }
  UpdateCords();

  // 24. Glide.
  glideKey_ = static_cast<float>(soundingKey_);
  glideRateVariable_ = 0.0f;
  keyGlide_ = 0.0f;
  lastRetrigger_[0] = retriggerMinus_.GetValue();
  lastRetrigger_[1] = retriggerPlus_.GetValue();
  if (glideRate_.GetValue() != 0.0f && (keyMode != 8 || (previous != nullptr && previous->gate))) {
    glideKey_ = static_cast<float>(glideStartKey_);
    GlideStep();
    keyGlide_ = (glideKey_ - soundingKey_) * kInverse127;
  }

  // 28.-30. Sends, gain, cost.
  gainKnown_ = false;
  mainGain_ = sends_[0].GetValue();
  for (int i = 0; i < 3; ++i) auxGain_[i] = AuxSendTarget(i + 1);
  sendLagsMoved_ = true;
  ComputeGainAndPan();
  firstBlock_ = true;
  phase_ = 0.0;
  carriedFrames_ = 0;
  endAfterCarry_ = false;
  startOffset = s.sampleOffset < 0 || s.sampleOffset >= blockSize_ ? 0 : s.sampleOffset;
  lastWet_ = wetDry_.GetValue();
  dryGain_ = 0.0f;

  // 17. Zones and the filter; 30. the filter's tail count becomes the zones' end count limit.
  tuning_.coarseTune = 0.0f;  // the voice's pitch carries the tuning
  tuning_.fineTune = 0.0f;
  tuning_.fixedPitch = set.fixedPitch != 0;
  tuning_.chorusAmount = set.chorusAmount;
  tuning_.speed = set.speed;
  tuning_.chorusWidth = set.chorusWidth;
  filter_->Start();
  ReturnZones();
  SelectZones(s.key, s.velocity, false);
  // 26. Slice playback: the tempo, the speed, then the two slice voices of every zone.
  for (CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head); z != nullptr; z = z->Next()) {
    if (tempoPlayback_) z->SetTempo(context_->tempo);
    if (speedOn_) z->SetPitchModulation(oscSpeed_.GetValue());
    z->InitSegmentFades();
  }
  // 25. The loop selection, forced: at once from the Jump destination when the layer jumps.
  const bool jump = set.loopSelectJump;
  const float select = jump ? loopSelectJump_.GetValue() : loopSelectContinuous_.GetValue();
  for (CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head); z != nullptr; z = z->Next()) {
    z->SelectLoopZone(select, jump, true);
  }
  lastSampleLoop_ = sampleLoop_.GetValue();
  lastLoopSelect_[0] = loopSelectContinuous_.GetValue();
  lastLoopSelect_[1] = loopSelectJump_.GetValue();
  lastOscSpeed_ = oscSpeed_.GetValue();
  ComputeCost();
}

void CTesselRTVoice::UpdateZonesFromDestinations() {
  // None of the six destinations changed: every value equals the one the zones last took.
  constexpr uint32_t kZoneBits = 1u << kWSampleLoop | 1u << kWLoopContinuous | 1u << kWLoopJump |
                                 1u << kWOscSpeed | 1u << kWRetriggerMinus | 1u << kWRetriggerPlus;
  if ((changed_ & kZoneBits) == 0) return;
  // 10. Loop position, loop choice and slice speed, when their destinations moved.
  const float loop = Value(sampleLoop_, kWSampleLoop);
  const float continuous = Value(loopSelectContinuous_, kWLoopContinuous);
  const float jump = Value(loopSelectJump_, kWLoopJump);
  const float speed = Value(oscSpeed_, kWOscSpeed);
  const bool loopMoved = loop != lastSampleLoop_;
  const bool continuousMoved = continuous != lastLoopSelect_[0];
  const bool jumpMoved = jump != lastLoopSelect_[1];
  const bool speedMoved = speedOn_ && speed != lastOscSpeed_;
  if (loopMoved || continuousMoved || jumpMoved || speedMoved) {
    for (CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head); z != nullptr; z = z->Next()) {
      if (loopMoved) z->SetLoopOffset(static_cast<double>(loop) * 64.0);
      if (continuousMoved) z->SelectLoopZone(continuous, false, false);
      if (jumpMoved) z->SelectLoopZone(jump, true, false);
      if (speedMoved) z->SetPitchModulation(speed);
    }
  }
  lastSampleLoop_ = loop;
  lastLoopSelect_[0] = continuous;
  lastLoopSelect_[1] = jump;
  lastOscSpeed_ = speed;
  // 11. The retrigger destinations: (-) falling to 0 or below, (+) rising above 0.
  const float minus = Value(retriggerMinus_, kWRetriggerMinus);
  const float plus = Value(retriggerPlus_, kWRetriggerPlus);
  const bool restart = (lastRetrigger_[0] > 0.0f && minus <= 0.0f) || (lastRetrigger_[1] <= 0.0f && plus > 0.0f);
  lastRetrigger_[0] = minus;
  lastRetrigger_[1] = plus;
  if (restart) RestartSamples();
}

void CTesselRTVoice::RestartSamples() {
  const float start = sampleStart_.GetValue();
  const bool jump = settings_->loopSelectJump;
  for (CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head); z != nullptr; z = z->Next()) {
    z->SetStartPosition(start);
    if (jump) z->SelectLoopZone(loopSelectJump_.GetValue(), true, true);
    if (tempoPlayback_) {
      z->SetTempo(context_->tempo);
      z->InitSegmentFades();
    } else if (speedOn_) {
      z->InitSegmentFades();
    }
  }
}

void CTesselRTVoice::SelectZones(int32_t noteKey, float velocity, bool fadeIn) {
  const CTesselRTVoiceSettings& set = *settings_;
  if (!set.playsZones) return;
  const int32_t v = static_cast<int32_t>(velocity * 127.0f + 0.5f);
  const CTesselFilterPlugin* type = filter_->Type();
  const int32_t tail = type != nullptr ? type->GetTailCount() : 0;
  const float detune = chorusAmount_.GetValue();
  const int32_t delay = static_cast<int32_t>(chorusItd_.GetValue() * kChorusDelaySeconds * sampleRate_);
  const float offset = pitch_ - static_cast<float>(soundingKey_);
  auto window = [](const CTesselTrapWin& w) {
    return CTesselNoteWindow{static_cast<int8_t>(w.low), static_cast<int8_t>(w.lowFade),
                             static_cast<int8_t>(w.highFade), static_cast<int8_t>(w.high)};
  };
  for (const CTesselSampleZone& model : set.zones) {
    const CTesselSampleZone* z = &model;
    if (z->sample == nullptr) continue;
    const float kw = TesselTrapWindow(*tables_, window(z->keyWindow), noteKey);
    if (kw <= 0.0f) continue;
    const float vw = TesselTrapWindow(*tables_, window(z->velocityWindow), v);
    if (vw <= 0.0f) continue;
    // A missing free zone skips this sample zone.
    auto* taken = static_cast<CTesselRTSampleZone*>(pool_->head);
    if (taken == nullptr) break;
    pool_->Unlink(taken);
    CTesselRTSampleZone& zone = *taken;
    zone.Setup(&tuning_, set.classicResponse, z, z->sample, static_cast<float>(soundingKey_), kw * vw, tempoPlayback_,
               set.chorusWidth);
    CTesselRTSampleZone::AppendCounted(&zones_, taken);
    zone.SetStartPosition(sampleStart_.GetValue());
    if (zone.IsPaired()) zone.SetChorusDelay(delay);
    if (tail != 0) zone.SetEndCountLimit(tail);
    zone.SetPitch(offset, detune);
    if (fadeIn) {
      zone.FadeIn();
      zone.Start(0.0f, pan_);
    } else {
      zone.Start(gain_, pan_);
    }
  }
}

void CTesselRTVoice::ReleaseZones() {
  for (CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head); z != nullptr; z = z->Next()) {
    z->FadeOut();
  }
}

void CTesselRTVoice::ReturnZones() {
  while (zones_.head != nullptr) ReturnZone(static_cast<CTesselRTSampleZone*>(zones_.head));
}

void CTesselRTVoice::ComputeCost() {
  if (settings_ == nullptr || !settings_->playsZones) {
    cost = 1.0f;  // the test source
    return;
  }
  const int sections = filter_->SectionCount();
  float c = 0.0f;
  for (CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head); z != nullptr; z = z->Next()) {
    const bool stereo = z->IsStereo();
    switch (sections) {
      case 1: c += stereo ? 1.95f : 1.4f; break;
      case 2: c += stereo ? 2.5f : 1.75f; break;
      case 3: c += stereo ? 3.18f : 1.95f; break;
      case 6: c += stereo ? 5.0f : 3.12f; break;
      default: c += stereo ? 1.2f : 1.0f; break;
    }
  }
  cost = c;
}

// ---------------------------------------------------------------------------------------------
// Re-keying and release

void CTesselRTVoice::Retrigger(int32_t newKey, int32_t newTransposeOffset, float velocity,
                               int32_t glideBaseKey) {
  if (newKey == key && gate) return;
  if (settings_ == nullptr) return;
  gainKnown_ = false;
  ReleaseZones();
  const bool wasGated = gate;
  key = newKey;
  keyNorm_ = static_cast<float>(newKey) * kInverse127;
  gateSource_ = 1.0f;
  velocity_ = velocity;
  transposeOffset = newTransposeOffset;
  glideStartKey_ = newTransposeOffset + settings_->transpose + glideBaseKey;
  soundingKey_ = newKey + newTransposeOffset + settings_->transpose;
  UpdatePolyKeyTimer();
  // Envelopes reload their segments from where they are; a released one starts again.
  for (int32_t i = 0; i < activeCount_; ++i) {
    if (active_[i] >= &envelopes_[0] && active_[i] <= &envelopes_[2]) {
      auto* e = static_cast<CTesselRTEnvelope*>(active_[i]);
      e->Continue(*e);
    } else {
      active_[i]->Trigger();
    }
  }
  glideRateVariable_ = 0.0f;
  glideKey_ = static_cast<float>(soundingKey_);
  if (glideRate_.GetValue() != 0.0f && !(!wasGated && keyMode == 8)) {
    glideKey_ = static_cast<float>(glideStartKey_);
    GlideStep();
  }
  keyGlide_ = (glideKey_ - soundingKey_) * kInverse127;
  gate = !releaseTrigger;
  filter_->SaveStartCoefficients();
  if (wasGated) {
    // Legato: zones the new key plays too continue; the others fade out, new ones fade in.
    ContinueZones(newKey, velocity);
  } else {
    // The old zones fade out; the new key's zones fade in beside them from their start.
    SelectZones(newKey, velocity, true);
  }
  ComputeCost();
}

void CTesselRTVoice::ContinueZones(int32_t noteKey, float velocity) {
  const CTesselRTVoiceSettings& set = *settings_;
  if (!set.playsZones) return;
  const int32_t v = static_cast<int32_t>(velocity * 127.0f + 0.5f);
  auto window = [](const CTesselTrapWin& w) {
    return CTesselNoteWindow{static_cast<int8_t>(w.low), static_cast<int8_t>(w.lowFade),
                             static_cast<int8_t>(w.highFade), static_cast<int8_t>(w.high)};
  };
  const CTesselFilterPlugin* type = filter_->Type();
  const int32_t tail = type != nullptr ? type->GetTailCount() : 0;
  const float offset = pitch_ - static_cast<float>(soundingKey_);
  const float detune = chorusAmount_.GetValue();
  // The zones sounding before the re-key, matched in order; zones added here come after them.
  auto* cursor = static_cast<CTesselRTSampleZone*>(zones_.head);
  const int32_t sounding = zones_.count;
  int32_t visited = 0;
  for (const CTesselSampleZone& model : set.zones) {
    const CTesselSampleZone* z = &model;
    if (z->sample == nullptr) continue;
    const float kw = TesselTrapWindow(*tables_, window(z->keyWindow), noteKey);
    if (kw <= 0.0f) continue;
    const float vw = TesselTrapWindow(*tables_, window(z->velocityWindow), v);
    if (vw <= 0.0f) continue;
    if (visited < sounding && cursor->ModelZone() == z && cursor->Sample() == z->sample) {
      cursor->Revive();
      cursor->SetKey(static_cast<float>(soundingKey_));
      cursor = cursor->Next();
      ++visited;
      continue;
    }
    auto* taken = static_cast<CTesselRTSampleZone*>(pool_->head);
    if (taken == nullptr) break;
    pool_->Unlink(taken);
    taken->Setup(&tuning_, set.classicResponse, z, z->sample, static_cast<float>(soundingKey_), kw * vw,
                 tempoPlayback_, set.chorusWidth);
    CTesselRTSampleZone::AppendCounted(&zones_, taken);
    taken->SetStartPosition(sampleStart_.GetValue());
    taken->Rewind();
    if (tail != 0) taken->SetEndCountLimit(tail);
    taken->SetPitch(offset, detune);
    if (tempoPlayback_) taken->SetTempo(context_->tempo);
    taken->InitSegmentFades();
    taken->FadeIn();
    taken->Start(0.0f, pan_);
  }
}

void CTesselRTVoice::NoteEvent(int32_t newKey, float velocity) {
  if (newKey < 0) {
    Release(velocity);
  } else {
    Retrigger(newKey, transposeOffset, velocity, key);
  }
}

void CTesselRTVoice::Release(float releaseVelocity) {
  if (fading) return;
  releaseVelocity_ = releaseVelocity;
  gate = false;
  gateSource_ = 0.0f;
  UpdatePolyKeyTimer();
  // A switch that moved earlier in this block (the sustain pedal pressed before the key went up)
  // reaches Key Sustain now rather than at the next render: events of a block act in their order.
  UpdateCords();
  sustained_ = keySustain_.GetValue() > 0.0f;
  if (sustained_) return;
  ReleaseHeld();
}

void CTesselRTVoice::ReleaseHeld() {
  for (CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head); z != nullptr; z = z->Next()) {
    z->Release();
  }
  for (int32_t i = 0; i < activeCount_; ++i) active_[i]->Release();
}

void CTesselRTVoice::FadeOut() {
  envelopes_[0].FastRelease(fadeSpeed != 0);
  gate = false;
  gateSource_ = 0.0f;
  fading = true;
  fadeSpeed = 0;
}

void CTesselRTVoice::SetTempo(float bpm) {
  context_->tempo = bpm;
  for (int32_t i = 0; i < activeCount_; ++i) active_[i]->SetTempo(bpm);
  if (!tempoPlayback_) return;
  for (CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head); z != nullptr; z = z->Next()) {
    z->SetTempo(bpm);
  }
}

// ---------------------------------------------------------------------------------------------
// Per block

namespace {

// What a cord that must update every block reads as its source: never equal to anything.
const float kAlwaysUpdate = std::numeric_limits<float>::quiet_NaN();

}  // namespace

void CTesselRTVoice::RebuildLiveCords() {
  liveCordCount_ = 0;
  liveMask_[0] = liveMask_[1] = 0;
  for (int32_t i = 0; i < cordCount_; ++i) {
    CTesselRTVoiceRouting& cord = cords_[i];
    if (!cord.IsLive()) continue;
    liveMask_[i >> 5] |= 1u << (i & 31);
    const bool plain = cord.update == &CTesselRTRouting::UpdatePlain;
    liveCords_[liveCordCount_++] = LiveCord{plain ? cord.sourceValue : &kAlwaysUpdate, &cord, cord.lastSource, i};
    amountsChanged_[i >> 5] |= 1u << (i & 31);  // the first pass updates every cord
  }
  liveCordsFor_ = cordCount_;
  liveCordsStale_ = false;
}

void CTesselRTVoice::UpdateCords() {
  // Idle cords (no source, no destination or a full one) do nothing; most of a voice's 38 slots
  // are idle, and skipping them keeps their memory out of the cache. So does a settled cord: its
  // update would find source and amount as it last applied them.
  if (liveCordsStale_ || liveCordsFor_ != cordCount_) RebuildLiveCords();
  static_assert((kCordSlots + 31) / 32 == 2, "two words of amount bits");
  auto amountsSettled = [this] {
    // Only the live cords' amounts count (idle cords' amounts may change and are never read here).
    return ((amountsChanged_[0] & liveMask_[0]) | (amountsChanged_[1] & liveMask_[1])) == 0;
  };
  LiveCord* live = liveCords_;
  LiveCord* const end = liveCords_ + liveCordCount_;
  while (live != end) {
    if (amountsSettled()) {
      // The common case: only a moved source needs its cord.
      while (live != end && *live->source == live->last) ++live;
      if (live == end) break;
    } else {
      uint32_t& word = amountsChanged_[live->slot >> 5];
      const uint32_t bit = 1u << (live->slot & 31);
      if ((word & bit) == 0 && *live->source == live->last) {
        ++live;
        continue;
      }
      word &= ~bit;
    }
    // An update may move other cords' amounts.
    live->cord->Update();
    live->last = live->cord->lastSource;
    ++live;
  }
}

void CTesselRTVoice::UpdatePolyKeyTimer() {
  polyKeyTimer_ = 0.0f;
  const bool active = notePreset_ != nullptr && notePreset_->polyKeyTimerActive;
  if (!active && keyMode != 13 && keyMode != 14) return;
  // Counted in blocks the key was held, once it is up; 0 while it is down.
  int32_t n = 0;
  if (notes_ != nullptr && key >= 0 && key < CTesselNoteHandler::kKeys && !notes_->IsKeyHeld(part, key)) {
    n = notes_->KeyHeldBlocks(part, key);
  }
  const float rate = notePreset_ != nullptr ? notePreset_->polyKeyTimerRate : 0.25f;
  const double v = tables_->EnvelopeRate(rate - keyTimerRate_.GetValue()) * n;
  polyKeyTimer_ = v > 1.0 ? 1.0f : static_cast<float>(v);
}

void CTesselRTVoice::GlideStep() {
  const float target = static_cast<float>(soundingKey_);
  if (soundingKey_ == glideStartKey_ || glideKey_ == target || settings_->fixedPitch != 0) {
    glideRateVariable_ = 0.0f;
    glideKey_ = target;
    return;
  }
  const float rate = static_cast<float>(tables_->GlideRate(glideRate_.GetValue()));
  glideRateVariable_ = rate;
  if (rate == 0.0f) {
    glideKey_ = target;
    return;
  }
  const float linear = target > glideKey_ ? rate : -rate;
  const float exponential = (target - glideKey_) * rate * 0.125f;
  const int c = settings_->glideCurve > 8 ? 8 : settings_->glideCurve;
  const float step = c == 0 ? linear
                     : c == 8 ? exponential
                              : ((8 - c) * linear + c * exponential) / 8.0f;
  glideKey_ += step;
  if (std::fabs(target - glideKey_) < 0.005f || (linear > 0.0f) != (target - glideKey_ > 0.0f)) {
    glideKey_ = target;
  }
}

void CTesselRTVoice::ComputeGainAndPan() {
  // Nothing the gain and pan are formed from moved: both stay as they are.
  constexpr uint32_t kGainBits = 1u << kWAmpPan | 1u << kWEnvelopeGain | 1u << kWAmpControllers |
                                 1u << kWAmpLags | 1u << kWAmpGeneral | 1u << kWAmpCrossfade;
  if (gainKnown_ && !lagsMoved_ && (changed_ & kGainBits) == 0) return;
  lagsMoved_ = false;
  const CTesselRTVoiceSettings& set = *settings_;
  pan_ = lags_[kLagPan].current + panOffset_ + Value(ampPan_, kWAmpPan) + lags_[kLagVoicePan].current - 2.0f + 0.5f;
  // Most blocks of a held note change none of the gain's inputs: the gain stays as it was. The
  // inputs are compared bit for bit, so the result is exactly the one computed from them.
  const float envelopeGain = Value(ampEnvelopeGain_, kWEnvelopeGain);
  const float controllers = Value(ampControllers_, kWAmpControllers);
  const float lags = Value(ampLags_, kWAmpLags);
  const float general = Value(ampGeneral_, kWAmpGeneral);
  const float crossfadeInput = Value(ampCrossfade_, kWAmpCrossfade);
  const float inputs[kGainInputs] = {lags_[kLagVoiceVolume].current,
                                     controllers,
                                     lags,
                                     general,
                                     envelopeGain,
                                     crossfadeInput,
                                     gainFactor_,
                                     windowWeight_};
  uint32_t bits[kGainInputs];
  std::memcpy(bits, inputs, sizeof(bits));
  if (gainKnown_ && std::memcmp(bits, gainInputs_, sizeof(bits)) == 0) return;
  std::memcpy(gainInputs_, bits, sizeof(bits));
  gainKnown_ = true;
  float amplitude = 0.0f;
  if (set.classicResponse) {
    const CTesselDoubleTable& db = *tables_->dbToGain;
    float g = static_cast<float>(db.Lookup((lags_[kLagVoiceVolume].current / 96.0 + 1.0) * db.scale));
    g = Clamp(g + controllers + lags, 0.0f, 4.0f);
    const float l = Clamp(general * envelopeGain, 0.0f, 2.0f);
    amplitude = l * l * g;
  } else {
    const CTesselDoubleTable& vexa = *tables_->vexaAmp;
    const float level = lags_[kLagVoiceVolume].current +
                        127.0f * (general + controllers + lags) +
                        96.0f * (envelopeGain - 1.0f);
    amplitude = static_cast<float>(vexa.Lookup((level / 96.0 + 1.0) * vexa.scale));
  }
  const float crossfade = TesselTrapWindow(
      *tables_, set.realtimeWindow, static_cast<int32_t>(crossfadeInput * 127.0f + 0.5f));
  gain_ = gainFactor_ * windowWeight_ * crossfade * amplitude;
}

bool CTesselRTVoice::RenderBlock() {
  outputWritten_ = false;
  const bool finished = RenderSource();
  // 1. Silence where no source wrote this block (the output may sit at any frame of the voice's
  // storage: no aligned stores).
  if (!outputWritten_) std::memset(output_->data, 0, sizeof(float) * static_cast<size_t>(output_->sampleCount));
  return finished;
}

bool CTesselRTVoice::RenderSource() {
  if (settings_ == nullptr) return true;

  // 2. Key delay.
  if (delayElapsed_ < delayTarget_) {
    delayElapsed_ += delayIncrement_;
    return false;
  }

  // 3. Key Sustain.
  const bool wasSustained = sustained_;
  sustained_ = Value(keySustain_, kWKeySustain) > 0.0f;
  if (!gate && wasSustained && !sustained_ && !fading && !releaseTrigger) ReleaseHeld();

  // 4. Release-trigger voices wait while sustained.
  if (releaseTrigger && !releaseTriggerStarted_) {
    if (sustained_) {
      UpdateCords();
      return false;
    }
    releaseTriggerStarted_ = true;
  }
  if ((keyMode == 13 || keyMode == 14) && releaseTriggerStarted_ && polyKeyTimer_ >= 1.0f) return true;

  // 5.-7. Lags, modulators, cords.
  if (gainLagsMoving_) {
    bool moving = false;
    for (CTesselRTCCLag& lag : lags_) moving = lag.Step() || moving;
    gainLagsMoving_ = moving;
    lagsMoved_ = true;
    sendLagsMoved_ = true;
  }
  for (int32_t i = 0; i < activeCount_; ++i) active_[i]->Step();
  UpdateCords();

  // 8. Pitch (semitones), with glide.
  if (glideRateVariable_ != 0.0f) {
    GlideStep();
    keyGlide_ = (glideKey_ - soundingKey_) * kInverse127;
  }
  const CTesselRTVoiceSettings& set = *settings_;
  pitch_ = static_cast<float>(soundingKey_) + (glideKey_ - soundingKey_) + Value(pitchDest_, kWPitch) +
           pitchOffset_ + context_->tuning.load(std::memory_order_relaxed) + set.coarseTune + set.fineTune + Value(finePitch_, kWFinePitch) +
           Value(pitchBend_, kWPitchBend);

  // 9. Gain and pan.
  ComputeGainAndPan();
  if (set.playsZones) return RenderZones();

  // 13. The sound source (the test oscillator until the sample zones take over), mixed with gain
  // ramps from last block's channel gains; the filter stage passes it through.
  const TesselPanGains pan = TesselTableSet::PanGains(Clamp(pan_, 0.0f, 1.0f), *tables_->gmPan);
  const float targetL = gain_ * pan.left;
  const float targetR = gain_ * pan.right;
  float gl = firstBlock_ ? targetL : renderedGain_[0];
  float gr = firstBlock_ ? targetR : renderedGain_[1];
  firstBlock_ = false;
  const float inv = 1.0f / static_cast<float>(blockSize_);
  const float stepL = (targetL - gl) * inv;
  const float stepR = (targetR - gr) * inv;
  float* out = output_->data;
  const int32_t n = blockSize_;
  if (set.testOscillator == CTesselRTVoiceSettings::kTestSine) {
    const double frequency = 440.0 * std::pow(2.0, (pitch_ - 69.0) / 12.0);
    const double increment = kTwoPi * frequency / sampleRate_;
    double phase = phase_;
    for (int32_t f = 0; f < n; ++f) {
      const float x = set.testLevel * static_cast<float>(std::sin(phase));
      gl += stepL;
      gr += stepR;
      out[2 * f] = x * gl;
      out[2 * f + 1] = x * gr;
      phase += increment;
      if (phase >= kTwoPi) phase -= kTwoPi;
    }
    phase_ = phase;
  } else {
    const float x = set.testLevel;
    for (int32_t f = 0; f < n; ++f) {
      gl += stepL;
      gr += stepR;
      out[2 * f] = x * gl;
      out[2 * f + 1] = x * gr;
    }
  }
  renderedGain_[0] = targetL;
  renderedGain_[1] = targetR;
  outputWritten_ = true;  // every frame was set

  // 15. The amp envelope decides the end.
  return envelopes_[0].IsFinished();
}

bool CTesselRTVoice::RenderZones() {
  UpdateZonesFromDestinations();
  // 12.-14. Filter coefficients, every zone through the filter into the output, commit.
  filter_->UpdateCoefficients();
  const float offset = pitch_ - static_cast<float>(soundingKey_);
  const float detune = Value(chorusAmount_, kWChorusAmount);
  bool rendered = false;
  CTesselRTSampleZone* next = nullptr;
  for (CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head); z != nullptr; z = next) {
    next = z->Next();
    CTesselRTSampleZone& zone = *z;
    if (!zone.IsEnded()) zone.SetPitch(offset, detune);
    const bool sounding = zone.RenderBlock(zoneBuffer_);
    // The first zone sets the output's frames, the others add to them.
    if (filter_->SectionCount() == 0 && !filter_->IsLimiting()) {
      zone.Mix(zoneBuffer_, gain_, pan_, output_, rendered);  // no filter: the copy would change nothing
    } else if (filterJob_ != nullptr && !rendered && next == nullptr && filter_->CanProcessGrouped(zoneBuffer_)) {
      // The only zone waits for its filter, which the part render runs with other voices'.
      *filterJob_ = {filter_.get(), zone.FilterState(), zoneBuffer_, filterBuffer_, zone.IsEnded()};
      deferredSounding_ = sounding;
      filterDeferred_ = true;
      return false;
    } else {
      filter_->Process(zone.FilterState(), filterBuffer_, zoneBuffer_, zone.IsEnded());
      zone.Mix(filterBuffer_, gain_, pan_, output_, rendered);
    }
    rendered = true;
    outputWritten_ = true;
    if (!sounding || zone.Fade() == CTesselRTSampleZone::kDone) ReturnZone(z);
  }
  return EndZones(rendered);
}

bool CTesselRTVoice::FinishDeferredZone() {
  filterDeferred_ = false;
  auto* z = static_cast<CTesselRTSampleZone*>(zones_.head);
  z->Mix(filterBuffer_, gain_, pan_, output_, false);
  outputWritten_ = true;
  if (!deferredSounding_ || z->Fade() == CTesselRTSampleZone::kDone) ReturnZone(z);
  return EndZones(true);
}

bool CTesselRTVoice::EndZones(bool rendered) {
  // A still block kept its target: the current coefficients already are that target.
  if (!filter_->IsStatic()) filter_->CommitTarget();
  // 15. The amp envelope decides the end; so does a voice with nothing left to play.
  if (envelopes_[0].IsFinished()) {
    ReturnZones();
    return true;
  }
  return !rendered;
}

TesselVoiceBlock CTesselRTVoice::RenderInto(const TesselPartMix& mix) {
  StartBlock(0, nullptr);  // without a job the block never waits for its filter
  return FinishBlock(mix);
}

bool CTesselRTVoice::StartBlock(int set, TesselFilterJob* job) {
  if (scratchSets_ != nullptr) {
    const TesselVoiceScratch& scratch = scratchSets_[set];
    scratch_ = scratch.block;
    zoneBuffer_ = scratch.zone;
    filterBuffer_ = scratch.filtered;
  }
  filterDeferred_ = false;
  // The sound ended last block: FinishBlock sends out the carried frames.
  if (endAfterCarry_) return false;
  // A note starting `off` frames into its first block renders every block `off` frames into the
  // block storage: frames 0..n-1 go out, and the `off` frames past them are carried to the front
  // of the next block. The engine's voices form their blocks in shared scratch, which stays in
  // the cache; each keeps only its carried frames.
  const int32_t off = startOffset > 0 && startOffset < blockSize_ ? startOffset : 0;
  float* const front = scratch_ != nullptr ? scratch_ : wide_;
  if (off > 0) {
    const size_t offBytes = sizeof(float) * 2 * static_cast<size_t>(off);
    if (carriedFrames_ > 0) {
      std::memcpy(front, wide_ + 2 * blockSize_, offBytes);
    } else {
      std::memset(front, 0, offBytes);
    }
  }
  output_->data = front + 2 * off;
  outputWritten_ = false;
  filterJob_ = job;
  startFinished_ = RenderSource();
  filterJob_ = nullptr;
  return filterDeferred_;
}

TesselVoiceBlock CTesselRTVoice::FinishBlock(const TesselPartMix& mix) {
  TesselVoiceBlock block;
  const int32_t off = startOffset > 0 && startOffset < blockSize_ ? startOffset : 0;
  const size_t offBytes = sizeof(float) * 2 * static_cast<size_t>(off);
  float* const front = scratch_ != nullptr ? scratch_ : wide_;
  float* const past = front + 2 * blockSize_;
  float* const carried = wide_ + 2 * blockSize_;
  if (endAfterCarry_) {
    // The sound ended last block; the frames carried past that block's end go out now.
    std::memcpy(front, carried, offBytes);
    std::memset(front + 2 * off, 0, sizeof(float) * 2 * static_cast<size_t>(blockSize_ - off));
    carriedFrames_ = 0;
    output_->data = front;
    block.finished = true;
  } else {
    const bool finished = filterDeferred_ ? FinishDeferredZone() : startFinished_;
    // 1. Silence where no source wrote this block (the output may sit at any frame of the
    // block storage: no aligned stores).
    if (!outputWritten_) std::memset(output_->data, 0, sizeof(float) * static_cast<size_t>(output_->sampleCount));
    output_->data = front;
    if (past != carried) std::memcpy(carried, past, offBytes);
    carriedFrames_ = off;
    if (finished && off > 0) {
      endAfterCarry_ = true;
    } else {
      block.finished = finished;
    }
  }
  block.channels = 0;
  if (settings_ != nullptr && !settings_->playsZones) {
    block.channels = 1;  // the test source is one channel
  } else {
    for (CTesselRTSampleZone* z = static_cast<CTesselRTSampleZone*>(zones_.head); z != nullptr; z = z->Next()) {
      block.channels += z->IsStereo() ? 2 : 1;
    }
  }
  block.cost = cost;
  float start = 0.0f;
  float step = 0.0f;
  if (!mix.insertActive) {
    MainGainRamp(mix.feedsMasterEffects, &start, &step);
    mix.partBuffer->AddRamped(output_, start, step);
  } else {
    float dryStart = 0.0f;
    float dryStep = 0.0f;
    const bool split = WetDryRamps(mix.feedsMasterEffects, 1.0f, &start, &step, &dryStart, &dryStep);
    // The wet share goes through the part's insert effects; the dry share joins after them.
    mix.partBuffer->AddRamped(output_, start, step);
    if (split) {
      if (!*mix.sendUsed) {
        mix.sendBuffer->Clear();
        *mix.sendUsed = true;
      }
      mix.sendBuffer->AddRamped(output_, dryStart, dryStep);
    }
  }
  if (mix.feedsMasterEffects) {
    // Aux sends as AuxSendRamp gives them; a send without a buffer only keeps its gain. While
    // neither the sends nor the channel volume and expression moved, each gain is the one it was.
    constexpr uint32_t kSendBits = 1u << kWSendAux1 | 1u << kWSendAux2 | 1u << kWSendAux3;
    if (sendLagsMoved_ || (changed_ & kSendBits) != 0) {
      sendLagsMoved_ = false;
      float cv = lags_[kLagVolume].current * lags_[kLagExpression].current;
      if (cv < 0.0f) cv = 0.0f;
      for (int i = 0; i < 3; ++i) {
        const float next = Value(sends_[i + 1], kWSendAux1 + i) * cv * cv;
        if (mix.masterEffectBuffer[i] != nullptr) {
          mix.masterEffectBuffer[i]->AddRamped(output_, auxGain_[i], (next - auxGain_[i]) / static_cast<float>(blockSize_));
        }
        auxGain_[i] = next;
      }
    } else {
      for (int i = 0; i < 3; ++i) {
        if (mix.masterEffectBuffer[i] != nullptr) mix.masterEffectBuffer[i]->AddRamped(output_, auxGain_[i], 0.0f);
      }
    }
  }
  return block;
}

namespace {

void PrefetchRange(const void* begin, const void* end) {
  const auto* p = static_cast<const char*>(begin);
  const auto* e = static_cast<const char*>(end);
  for (; p < e; p += 64) __builtin_prefetch(p);
}

}  // namespace

void CTesselRTVoice::PrefetchHead() const {
  // The per-block state at the front of the voice, up to the first few live cords.
  PrefetchRange(this, &liveCords_[6]);
}

void CTesselRTVoice::PrefetchState() const {
  // The rest of the live cords, the channel lags the block reads, the modulators' per-block state
  // (the base's first lines and the derived class's first), the filter's and the first zone's.
  if (liveCordCount_ > 6) PrefetchRange(&liveCords_[6], &liveCords_[liveCordCount_]);
  PrefetchRange(&lags_[kLagPitchWheel], &lags_[kLagMaster]);
  for (int32_t i = 0; i < activeCount_; ++i) {
    const char* m = reinterpret_cast<const char*>(active_[i]);
    __builtin_prefetch(m);
    __builtin_prefetch(m + 64);
    __builtin_prefetch(m + sizeof(CTesselRTModulator));
    __builtin_prefetch(m + sizeof(CTesselRTModulator) + 64);
  }
  const char* f = reinterpret_cast<const char*>(filter_.get());
  __builtin_prefetch(f);
  __builtin_prefetch(f + 64);
  __builtin_prefetch(f + 128);
  const char* z = reinterpret_cast<const char*>(zones_.head);
  if (z != nullptr) PrefetchRange(z, z + sizeof(CTesselRTSampleZone));
}

bool CTesselRTVoice::WetDryRamps(bool auxRoutingToMaster, float insertFadeGain, float* mainStart,
                                 float* mainStep, float* dryStart, float* dryStep) {
  const float wet = insertFadeGain * Value(wetDry_, kWWetDry);
  const bool split = wet != 1.0f || lastWet_ != 1.0f;
  lastWet_ = wet;
  const float m = auxRoutingToMaster ? Value(sends_[0], kWSendMain) : 1.0f;
  const float inverse = 1.0f / static_cast<float>(blockSize_);
  const float main = wet * m;
  *mainStart = mainGain_;
  *mainStep = (main - mainGain_) * inverse;
  mainGain_ = main;
  const float dry = split ? (1.0f - wet) * m : 0.0f;
  *dryStart = dryGain_;
  *dryStep = (dry - dryGain_) * inverse;
  dryGain_ = dry;
  return split;
}

void CTesselRTVoice::Kill() {
  ReturnZones();
  gate = false;
  gateSource_ = 0.0f;
}

void CTesselRTVoice::MainGainRamp(bool auxRoutingToMaster, float* start, float* step) {
  const float next = auxRoutingToMaster ? Value(sends_[0], kWSendMain) : 1.0f;
  *start = mainGain_;
  *step = (next - mainGain_) / static_cast<float>(blockSize_);
  mainGain_ = next;
}

