// Thread: audio thread (construction on the user-interface thread).
#include "dsp/TesselRTOscillator.h"

#include <algorithm>
#include <cmath>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselRTOscillatorLoops.h"
#include "dsp/TesselTableSet.h"
#include "model/TesselSample.h"
#include "model/TesselVoiceBlocks.h"

namespace {

// Plays one note of a sample zone. Setup binds the zone and its data, EvaluateLoop derives zone
// and loop bounds, and the pitch methods turn key, tuning and sample rate into frames advanced per
// output frame. SetStartPosition then places the note, and InitSegmentFades must follow it because
// the first slice voice copies that position. RenderBlock fills a block and reports whether the
// note still sounds. Loop changes are queued as a pending segment and usually take effect at a
// wrap. In slice playback positionLeft_ is a clock, while two crossfading voices read the audio at
// their own positions.
constexpr int32_t kStreamBlockBytes = 65536;

// Whole semitones of a pitch, truncated toward zero and clamped to the coarse table.
int32_t WholeSemitones(double semitones) {
  // Written as a negated test so that NaN also lands on -64. The result stays within -64 to 63,
  // which PitchFactor relies on when it indexes the table with n + 64.
  if (!(semitones > -64.0)) return -64;
  if (semitones >= 63.0) return 63;
  return static_cast<int32_t>(semitones);
}

}  // namespace

// The ratio cap keeps a block's travel within one stream block of four-byte frames: 512 frames per
// block allow 32, 1024 allow 16 and 2048 allow 8. A block size of zero counts as one, so the
// division is always defined.
CTesselRTOscillator::CTesselRTOscillator(UTsRTOscillatorCreator* creator, const TesselTableSet* tables,
                                         int32_t engineRate, int32_t blockFrames)
    : creator_(creator),
      tables_(tables),
      engineRate_(static_cast<double>(engineRate)),
      enginePeriod_(engineRate > 0 ? 1.0 / engineRate : 0.0),
      blockFrames_(blockFrames),
      ratioCap_(std::min(32.0f, static_cast<float>(kStreamBlockBytes / 4 / std::max(blockFrames, 1)))) {}

int CTesselRTOscillator::KernelFor(float ratio) const { return tables_->bandLimited->FindThresholdIndex(ratio); }

// ---------------------------------------------------------------------------------------------
// Note setup

void CTesselRTOscillator::Setup(const TesselOscillatorTuning* tuning, bool tempoSynced,
                                const CTesselSampleZone* zone, CTesselSample* sample, float key) {
  // The order below matters. sliceMode_ must be known before EvaluateLoop, which refuses reverse
  // playback for slices. EvaluateLoop must run before the data is bound and the ratios are capped,
  // because it sets frameCount_, looping_ and loopLength_.
  tuning_ = tuning;
  zone_ = zone;
  sample_ = sample;
  key_ = key;
  // Slice playback (a slice speed or tempo sync) needs the sample's slices; without them the
  // zone plays straight and chorus follows its own setting.
  const bool sliced = sample->slices != nullptr && sample->slices->Count() > 0;
  sliceMode_ = (tuning->speed != 0.0f || tempoSynced) && sliced;
  tempoSynced_ = tempoSynced && sliced;
  chorus_ = tuning->chorusAmount != 0.0f && !sliceMode_;
  pitchModRatio_ = tempoRatio_ = sliceRatio_ = 1.0;
  tempo_ = 0.0;
  // A positive tempo on the zone overrides the one stored with the sample.
  recordedTempo_ = zone->originalTempo > 0.0 ? zone->originalTempo : sample->tempo;
  for (TsSliceVoice& v : sliceVoices_) v = TsSliceVoice{};
  stereoSource_ = sample->channelMode == 3;
  gate_ = true;
  wrapCount_ = 0;
  endCountLimit_ = 1;
  wholeZoneLoop_ = false;
  chorusDelay_ = 0;
  highQuality_ = creator_ != nullptr && creator_->IsHighQuality();
  tailLength_ = kTailFrames;
  loopOffset_ = 0.0;
  switchAtOnce_ = false;

  // Bind the data.
  int16_[0] = int16_[1] = nullptr;
  float_[0] = float_[1] = nullptr;
  bytesPerSample_ = sample->width;
  streamed_ = sample->IsFileBacked();
  EvaluateLoop();
  // Reverse playback renders the source's own channels at one position: a reverse zone plays no
  // chorus pair (its one-channel loops would otherwise fill only half of the pair's block).
  if (reverse_) chorus_ = false;
  if (streamed_ && frameCount_ > 0) {
    // The sample moves to the recent end of the stream manager's list; the request starts afresh.
    sample->TouchManager();
    request_ = TsStreamRequest{};
    for (auto& windows : streamWindow_) windows[0] = windows[1] = TsStreamWindow{};
    streamWindowReleases_ = sample->StreamReleases();
    if (looping_) {
      RefreshGuardFrames(loopStart_, loopEnd_);
    } else {
      ClearGuardFrames();
    }
  }
  if (!streamed_ && frameCount_ > 0) {
    void* left = sample->GetChannelData(0);
    void* right = stereoSource_ ? sample->GetChannelData(1) : left;
    // A two-channel sample whose right channel is absent or shares the left channel's memory is
    // not bound at all. Its pointers stay null and RenderBlock then produces silence.
    const bool rightMissing = stereoSource_ && (right == nullptr || sample->channelData[1] == sample->channelData[0]);
    if (left != nullptr && !rightMissing) {
      // Only 16-bit integer and 32-bit float data can be read; any other width stays silent.
      if (bytesPerSample_ == 2) {
        int16_[0] = static_cast<const int16_t*>(left);
        int16_[1] = static_cast<const int16_t*>(right);
      } else if (bytesPerSample_ == 4) {
        float_[0] = static_cast<const float*>(left);
        float_[1] = static_cast<const float*>(right);
      }
    }
    if (looping_) {
      RefreshGuardFrames(loopStart_, loopEnd_);
    } else {
      ClearGuardFrames();
    }
  }
  // Scales 16-bit data to the float range, so -32768 becomes -1.0. The wrap methods later set this
  // gain to zero to mute the tail of a finished note.
  gain_ = bytesPerSample_ == 2 ? 1.0f / 32768.0f : 1.0f;
  baseRatio_ = BaseRatio();
  ratioLeft_ = ratioRight_ = CappedRatio(baseRatio_);
  if (sliceMode_) {
    // The slice clock starts at the audio's own speed, so the first table chosen is the linear
    // one. Later tempo or modulation changes choose again through ClampSliceRatio.
    sliceRatio_ = ratioLeft_;
    ChooseCrossfadeTable();
  }
}

// Only the base ratio carries the key. Block modulation is multiplied onto it again at the next
// SetPitch.
void CTesselRTOscillator::SetKey(float key) {
  key_ = key;
  if (sample_ == nullptr) return;
  baseRatio_ = BaseRatio();
  ratioLeft_ = CappedRatio(baseRatio_);
}

// Splits the pitch into whole semitones from the coarse table and a signed remainder from the fine
// table. For 2.5 semitones, n is 2 and the fine lookup gets 100; for -0.5, n is 0 and the lookup
// gets -100. A pitch that is not finite has no remainder.
double CTesselRTOscillator::PitchFactor(float semitones) const {
  const int32_t n = WholeSemitones(semitones);
  const double whole = std::isfinite(semitones) ? std::trunc(static_cast<double>(semitones)) : 0.0;
  double f = std::isfinite(semitones) ? semitones - whole : 0.0;
  if (f <= -1.0 || f >= 1.0) f = 0.0;  // beyond the clamp the fraction means nothing
  return static_cast<double>(tables_->coarse->data[n + 64]) * tables_->fine->LookupCentered(200.0 * f);
}

double CTesselRTOscillator::BaseRatio() {
  // Equal rates give exactly 1.0, with no rounding from the reciprocal. Otherwise a 48000 Hz
  // sample on a 44100 Hz engine advances about 1.088 frames per output frame before any
  // transposition.
  rateFactor_ = sample_->sampleRate == static_cast<uint32_t>(engineRate_)
                    ? 1.0
                    : static_cast<double>(sample_->sampleRate) * enginePeriod_;
  float semitones = tuning_->fineTune + zone_->fine + tuning_->coarseTune;
  // Key 64 on a zone rooted at 60 adds 4 semitones. A fixed-pitch note ignores the key but still
  // takes the three tuning values above.
  if (!tuning_->fixedPitch) semitones += key_ - static_cast<float>(zone_->rootKey);
  return PitchFactor(semitones) * rateFactor_;
}

// Limits one step to at most one loop length, so a ratio of 12 on a 10-frame loop becomes 10.
// RunSilent depends on this, since it subtracts the loop length only once per step. Streamed
// samples are also held to the constructor's travel limit.
float CTesselRTOscillator::CappedRatio(double ratio) const {
  if (streamed_ && ratio > ratioCap_) ratio = ratioCap_;
  if (loopLength_ > 0.0 && ratio > loopLength_) ratio = loopLength_;
  return static_cast<float>(ratio);
}

void CTesselRTOscillator::SetPitch(float semitones, float chorusDetune) {
  if (sample_ == nullptr) return;
  if (releaseEndsLoop_ && wrapCount_ != 0 && !looping_) return;  // a finished one-shot
  if (!chorus_) {
    ratioLeft_ = CappedRatio(BlockPitchFactor(semitones) * baseRatio_);
    if (sliceMode_) {
      // With tempo sync the clock follows the tempo and ignores the note's pitch, so slices keep
      // their timing while the audio is transposed. Without it the clock follows the pitched
      // ratio.
      sliceRatio_ = (tempoSynced_ ? rateFactor_ * tempoRatio_ : static_cast<double>(ratioLeft_)) * pitchModRatio_;
      ClampSliceRatio();
    }
    return;
  }
  // Each side moves by a quarter of the detune in opposite directions: 0.4 semitones puts the left
  // 0.1 below and the right 0.1 above the note.
  const float quarter = chorusDetune * 0.25f;
  ratioLeft_ = CappedRatio(PitchFactor(semitones - quarter) * baseRatio_);
  ratioRight_ = CappedRatio(PitchFactor(semitones + quarter) * baseRatio_);
}

// ---------------------------------------------------------------------------------------------
// Loops

void CTesselRTOscillator::EvaluateLoop() {
  // Rebuilds every bound from the zone and sample, discarding a queued loop switch and any earlier
  // loop zone choice. Ends are exclusive throughout: the last frame played is the one before the
  // end.
  frameCount_ = sample_->frameCount > 0 ? sample_->frameCount : 0;
  const double frames = frameCount_;
  if (zone_->startPoint < 0) {
    zoneStart_ = 0.0;
    zoneEnd_ = frames;
    zoneLength_ = frames + 1.0;
  } else {
    // Bounds beyond the sample are held inside it.
    const int32_t last = std::max(frameCount_ - 1, 0);
    // The upper limit is never negative, even for an empty sample, and the end is clamped from the
    // start upwards. The range therefore cannot be inverted.
    const int32_t start = std::clamp(zone_->startPoint, 0, last);
    const int32_t end = std::clamp(zone_->endPoint, start, last);
    zoneStart_ = start;
    // The zone's end point is inclusive, so points 100 and 199 give an end of 200 and a length of
    // 100.
    zoneEnd_ = end + 1.0;
    zoneLength_ = zoneEnd_ - zoneStart_;
  }
  // The tail may not be longer than the frames before the zone end, otherwise a forward tail would
  // start before frame zero.
  tailLength_ = zoneEnd_ < kTailFrames ? static_cast<int32_t>(zoneEnd_) : kTailFrames;

  int32_t sampleStart = 0;
  int32_t sampleEnd = 0;
  sample_->GetLoop(&sampleStart, &sampleEnd);
  sampleStart = std::clamp(sampleStart, 0, frameCount_);
  sampleEnd = std::clamp(sampleEnd, 0, frameCount_);
  // The sample's own loop counts only when it has a kind, at least one loop zone and a non-empty
  // range after clamping. Otherwise the sustain and reverse modes play the zone once.
  sampleLoopOn_ = sample_->loopKind != 0 && sample_->loopZones != nullptr && sample_->loopZones->Count() > 0 &&
                  sampleEnd > sampleStart;

  loopZoneIndex_ = 0;
  reverse_ = false;
  wholeZoneLoop_ = false;
  loopType_ = std::clamp(zone_->playMode, 0, 4);
  bool looping = false;
  switch (loopType_) {
    case kLoopSustain:
    case kLoopReverse:
      reverse_ = loopType_ == kLoopReverse && !sliceMode_;
      loopStart_ = sampleLoopOn_ ? sampleStart : zoneStart_;
      loopEnd_ = sampleLoopOn_ ? sampleEnd : zoneEnd_;
      looping = sampleLoopOn_;
      break;
    case kLoopZone:
    case kLoopZoneReverse:
      reverse_ = loopType_ == kLoopZoneReverse && !sliceMode_;
      loopStart_ = zoneStart_;
      loopEnd_ = zoneEnd_;
      looping = true;
      wholeZoneLoop_ = true;
      break;
    default:
      loopStart_ = zoneStart_;
      loopEnd_ = zoneEnd_;
      break;
  }
  loopLength_ = loopEnd_ - loopStart_;
  // Must come before the copies below: when nothing loops it replaces the bounds with the tail,
  // and the current and pending segments have to start out equal to the bounds in use.
  SetLoopMode(looping);
  currentStart_ = pendingStart_ = loopStart_;
  currentEnd_ = pendingEnd_ = loopEnd_;
  switchPending_ = false;
  if (sliceMode_) {
    CopySliceSegment();
    currentSlice_ = nextSlice_ = FirstSliceOfZone();
  }
}

void CTesselRTOscillator::SetLoopMode(bool looping) {
  if (looping) {
    looping_ = true;
    // Records whether releasing the key ends this loop. Release, the wrap methods and RenderBlock
    // all decide by this flag together with looping_.
    releaseEndsLoop_ = sample_->loopInRelease == 0;
    return;
  }
  // Nothing loops: the loop becomes the silent tail after the zone end (before the start when
  // reverse).
  looping_ = false;
  releaseEndsLoop_ = true;
  loopZoneIndex_ = kNoLoopZone;
  if (reverse_) {
    loopStart_ = zoneStart_;
    loopEnd_ = zoneStart_ + tailLength_;
  } else {
    // With a zone end of 1000 and a tail of 100 frames, the loop becomes 900 to 1000. The zone is
    // heard up to 1000, where WrapForward mutes the gain, so later passes over the tail are silent
    // and only counted.
    loopEnd_ = zoneEnd_;
    loopStart_ = zoneEnd_ - tailLength_;
  }
  loopLength_ = tailLength_;
}

void CTesselRTOscillator::KeepStartInLoop(double* start) {
  if (!reverse_) {
    // A start beyond the loop, such as 700 for a loop of 200 to 500, would never play it. A loop
    // that ends on release is dropped in favour of the one-shot tail; one that continues through
    // release moves the start to its beginning instead.
    if (*start >= loopEnd_) {
      if (releaseEndsLoop_) {
        SetLoopMode(false);
        currentStart_ = pendingStart_ = loopStart_;
        currentEnd_ = pendingEnd_ = loopEnd_;
      } else {
        *start = loopStart_;
      }
    }
  } else if (*start < loopStart_) {
    if (releaseEndsLoop_) {
      SetLoopMode(false);
      currentStart_ = pendingStart_ = loopStart_;
      currentEnd_ = pendingEnd_ = loopEnd_;
    } else {
      *start = loopStart_;
    }
  }
}

void CTesselRTOscillator::SetStartPosition(float fraction) {
  if (sample_ == nullptr) return;
  const bool whole = zone_->startPoint < 0;
  // Reverse playback begins on the last frame, one below the exclusive end.
  double start = reverse_ ? (whole ? frameCount_ - 1.0 : zoneEnd_ - 1.0) : zoneStart_;
  KeepStartInLoop(&start);
  positionLeft_ = positionRight_ = start;
  // Slice playback begins at the zone start and ignores the fraction.
  if (sliceMode_ || fraction == 0.0f) return;
  // The fraction is of the zone length. In a 1000-frame zone starting at 0, 0.25 starts forward
  // playback at 250 and reverse playback at 749. An offset that is not finite counts as zero.
  double offset = static_cast<double>(fraction) * zoneLength_;
  offset = std::clamp(std::isfinite(offset) ? offset : 0.0, 0.0, zoneLength_);
  start = reverse_ ? (whole ? frameCount_ - 1.0 - offset : zoneEnd_ - 1.0 - offset) : zoneStart_ + offset;
  KeepStartInLoop(&start);
  positionLeft_ = positionRight_ = start;
}

void CTesselRTOscillator::RewindPosition() { positionLeft_ = positionRight_ = reverse_ ? loopEnd_ : loopStart_; }

void CTesselRTOscillator::UpdateLoopBounds() {
  // The offset shifts the loop's unshifted copy, so repeated calls with one offset agree.
  const double length = currentEnd_ - currentStart_;
  const double o = loopOffset_;
  double start;
  double end;
  // Shifts the loop while keeping its length. For a loop of 100 to 300, an offset of -150 would
  // start below zero and gives 0 to 200, while 10.7 gives 110 to 310.
  if (currentStart_ + o < 0.0) {
    start = 0.0;
    end = length;
  } else if (currentEnd_ + o >= zoneEnd_ + 1.0) {
    // The limit is one above the zone end because truncation brings a shifted end of 1000.9 back
    // to 1000, which still fits. Beyond that the loop is pushed back against the zone end.
    end = zoneEnd_;
    start = end - length;
  } else {
    start = std::trunc(currentStart_ + o);
    end = std::trunc(currentEnd_ + o);
  }
  loopStart_ = start;
  loopEnd_ = end;
  loopLength_ = end - start;
}

void CTesselRTOscillator::SelectLoopZone(float x, bool atOnce, bool force) {
  if (sample_ == nullptr || loopType_ == kOneShot || sample_->loopZones == nullptr) return;
  const int32_t count = sample_->loopZones->Count();
  // A loop zone can be chosen only while the key is held and the sample's own loop is in use.
  // Chorus and whole-zone loops ignore the choice.
  if (count == 0 || !gate_ || !sampleLoopOn_ || chorus_ || wholeZoneLoop_) return;
  const float scaled = x * static_cast<float>(count);
  // Divides 0 to 1 evenly among the loop zones. With four of them, 0.5 picks index 2, and 1.0 is
  // held at 3. NaN and negative values pick the first.
  const int32_t b = !(scaled > 0.0f) ? 0 : scaled >= static_cast<float>(count) ? count - 1 : static_cast<int32_t>(scaled);
  const CTsSampleLoopZone* chosen = sample_->loopZones->At(b);
  // A loop zone that is empty or reaches outside the playing zone is refused before any state
  // changes, so the present loop goes on.
  if (chosen == nullptr || chosen->end <= chosen->start || chosen->start < zoneStart_ || chosen->end > zoneEnd_) return;
  const int32_t previous = loopZoneIndex_;
  loopZoneIndex_ = b;
  pendingStart_ = chosen->start;
  pendingEnd_ = chosen->end;
  switchPending_ = true;
  switchAtOnce_ = atOnce;
  const double travel = blockFrames_ * static_cast<double>(ratioLeft_);
  bool now;
  if (atOnce) {
    // With a loop zone already playing, the jump waits for the next wrap. Only a note that has
    // none switches here.
    now = previous == kNoLoopZone;
  } else if (sliceMode_) {
    // Now only when every active slice voice ends (or triggers) a block's travel before the new
    // end.
    now = pendingEnd_ < loopEnd_;
    for (const TsSliceVoice& v : sliceVoices_) {
      if (!v.active) continue;
      // The open values mark events that are not planned. A voice with no trigger is judged by
      // where it ends, and one with no end by its trigger.
      if (v.trigger == TsSliceVoice::kOpen) {
        now = now && v.end + travel < pendingEnd_;
      } else if (v.end == TsSliceVoice::kOpen) {
        now = now && v.trigger + travel < pendingEnd_;
      }
    }
  } else if (!reverse_) {
    // An early switch must shorten the loop and leave the new end more than a block's travel
    // ahead. At position 100 with a travel of 512, a new end of 700 is taken now if the present
    // end is 1000, while 600 waits for the wrap.
    now = pendingEnd_ < loopEnd_ && pendingEnd_ > positionLeft_ + travel;
  } else {
    now = pendingStart_ > loopStart_ && pendingStart_ < positionLeft_ + travel;
  }
  // Lets the slice clock see the queued segment even when the switch is left for later. It is
  // copied again after an immediate switch.
  if (sliceMode_) CopySliceSegment();
  if (!(now || force)) return;
  SegmentSwitch();
  if (sliceMode_) CopySliceSegment();
  if (int16_[0] != nullptr || float_[0] != nullptr) RefreshGuardFrames(loopStart_, loopEnd_);
  if (force && atOnce) positionLeft_ = positionRight_ = loopStart_;
}

// Makes the pending segment the playing one. The current bounds keep the unshifted loop, while
// loopStart_ and loopEnd_ may then be moved by the offset. The pass count restarts, so callers
// must work out any position change from the old bounds first.
void CTesselRTOscillator::SegmentSwitch() {
  currentStart_ = pendingStart_;
  currentEnd_ = pendingEnd_;
  loopStart_ = pendingStart_;
  loopEnd_ = pendingEnd_;
  loopLength_ = loopEnd_ - loopStart_;
  switchPending_ = false;
  wrapCount_ = 0;
  if (loopOffset_ != 0.0) UpdateLoopBounds();
  if (sliceMode_) {
    // The next slice: the zone's first without a loop zone, else the chosen loop zone's first.
    if (loopZoneIndex_ == kNoLoopZone) {
      currentSlice_ = nextSlice_ = FirstSliceOfZone();
    } else if (looping_ && !wholeZoneLoop_ && sample_->loopZones != nullptr) {
      if (const CTsSampleLoopZone* z = sample_->loopZones->At(loopZoneIndex_)) nextSlice_ = z->firstSlice;
    }
  }
}

double CTesselRTOscillator::WrapForward(double* position) {
  ++wrapCount_;
  // The zone end was reached with nothing left to loop, or after release: whatever is read from
  // here on is the tail, so it is muted.
  if (releaseEndsLoop_ && *position >= zoneEnd_ && (!looping_ || !gate_)) gain_ = 0.0f;
  const double endBefore = loopEnd_;
  if (switchPending_) {
    // Carries the overshoot into the new loop: from 100 to 200 into 400 to 500, position 200.5
    // becomes 400.5. If the pending end lies further on and no jump was asked for, the position
    // stays and playback runs on towards that end.
    if ((switchAtOnce_ && loopZoneIndex_ != kNoLoopZone) || loopEnd_ >= pendingEnd_) {
      *position += -loopLength_ - loopStart_ + pendingStart_;
    }
    SegmentSwitch();
  } else {
    *position -= loopLength_;
  }
  // A switch to a shorter loop can leave the position beyond it: wrap until it is inside, so the
  // taps never read past the guard frames.
  if (loopLength_ > 0.0) {
    while (*position >= loopEnd_) *position -= loopLength_;
  }
  if (*position < 0.0) *position = loopStart_ > 0.0 ? loopStart_ : 0.0;
  // Skipped for the tail set up by SetLoopMode, whose seam must not read as the continuation of a
  // loop.
  if (!releaseEndsLoop_ || looping_) RefreshGuardFrames(loopStart_, endBefore);
  return loopEnd_;
}

void CTesselRTOscillator::Release() {
  gate_ = false;
  // A loop that continues through release only records the closed gate and plays on.
  if (!(releaseEndsLoop_ && looping_) || sample_ == nullptr) return;
  wrapCount_ = 0;
  // Queues the tail as the next segment. With a loop of 200 to 500 in a zone ending at 1000, the
  // position passes 500 without jumping back, plays to 1000 and is muted there. Clearing the loop
  // zone index prevents an at-once jump from skipping that stretch.
  pendingStart_ = reverse_ ? zoneStart_ : zoneEnd_ - tailLength_;
  pendingEnd_ = reverse_ ? zoneStart_ + tailLength_ : zoneEnd_;
  switchPending_ = true;
  loopZoneIndex_ = kNoLoopZone;
  if (sliceMode_) {
    CopySliceSegment();
    clockWrapCount_ = 0;
  }
  ClearGuardFrames();
}

double CTesselRTOscillator::WrapReverse(double* position) {
  ++wrapCount_;
  if (releaseEndsLoop_ && *position <= zoneStart_ && (!looping_ || !gate_)) gain_ = 0.0f;
  const double startBefore = loopStart_;
  if (switchPending_) {
    // Mirrors the forward case: from a loop of 300 to 600 into 800 to 1000, position 299.5 becomes
    // 999.5. A pending start below the present one leaves the position alone, so playback runs on
    // downwards.
    if (loopStart_ <= pendingStart_) *position += loopLength_ - loopEnd_ + pendingEnd_;
    SegmentSwitch();
  } else {
    *position += loopLength_;
  }
  // As forward: a switch to a shorter loop wraps until the position is inside it.
  if (loopLength_ > 0.0) {
    while (*position <= loopStart_ - 1.0) *position += loopLength_;
  }
  if (!releaseEndsLoop_ || looping_) RefreshGuardFrames(startBefore, loopEnd_);
  return loopStart_;
}

void CTesselRTOscillator::OnParameterChanged(int32_t id) {
  if (sample_ == nullptr) return;
  if (id == 44 || id == 308) {
    baseRatio_ = BaseRatio();
    ratioLeft_ = CappedRatio(baseRatio_);
  } else if (id == 591 || id == 592) {
    // Once a release is ending the loop, evaluating again would restore the loop and undo the
    // queued tail.
    if (!gate_ && releaseEndsLoop_) return;
    EvaluateLoop();
    if (int16_[0] != nullptr || float_[0] != nullptr) {
      if (looping_) {
        RefreshGuardFrames(loopStart_, loopEnd_);
      } else {
        ClearGuardFrames();
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Tempo sync and the playback-speed modulation (slice playback)

void CTesselRTOscillator::SetTempo(float bpm) {
  if (!tempoSynced_ || reverse_) return;
  tempo_ = bpm;
  recordedTempo_ = zone_->originalTempo > 0.0 ? zone_->originalTempo : sample_->tempo;
  // After an at-once loop switch, the tempo of the current slice is used in place of the zone or
  // sample tempo, if it has one.
  if (switchAtOnce_) {
    if (const CTsBeatMarker* slice = Slice(currentSlice_); slice != nullptr && slice->barTempo > 0.0) {
      recordedTempo_ = slice->barTempo;
    }
  }
  UpdateTempoRate();
}

void CTesselRTOscillator::SetRecordedTempo(const CTsBeatMarker* slice) {
  // Only a slice marked as a tempo anchor, with a positive tempo that differs from the one in use,
  // changes the rate. A missing slice is accepted and changes nothing.
  if (slice == nullptr || !slice->tempoAnchor || !(slice->barTempo > 0.0) || slice->barTempo == recordedTempo_) return;
  recordedTempo_ = slice->barTempo;
  UpdateTempoRate();
}

void CTesselRTOscillator::SyncSliceTempo() {
  // Makes the queued slice the first of the new pass. Both indices are set together because
  // SliceStart and FadeInLength compare them to recognise that slice.
  currentSlice_ = nextSlice_;
  sliceInPlay_ = nextSlice_;
  SetRecordedTempo(Slice(currentSlice_));
}

void CTesselRTOscillator::UpdateTempoRate() {
  // A song at 120 over material recorded at 100 runs the clock 1.2 times as fast. If either tempo
  // is zero the previous ratio stays.
  if (tempo_ != 0.0 && recordedTempo_ != 0.0) tempoRatio_ = tempo_ / recordedTempo_ + 1e-11;
  sliceRatio_ = rateFactor_ * tempoRatio_ * pitchModRatio_;
  ClampSliceRatio();
}

void CTesselRTOscillator::SetPitchModulation(float octaves) {
  if (!sliceMode_ || sample_ == nullptr) return;
  if (releaseEndsLoop_ && wrapCount_ != 0 && !looping_) return;  // a finished one-shot
  // The modulation is held to one octave either way, so 0.5 speeds up the clock by 6 semitones. It
  // changes only the clock and leaves the pitch of the audio alone.
  const float a = std::isfinite(octaves) ? std::clamp(octaves, -1.0f, 1.0f) : 0.0f;
  pitchModRatio_ = PitchFactor(12.0f * a);
  sliceRatio_ = (tempoSynced_ ? rateFactor_ * tempoRatio_ : static_cast<double>(ratioLeft_)) * pitchModRatio_;
  ClampSliceRatio();
}

void CTesselRTOscillator::ClampSliceRatio() {
  const double r = ratioLeft_;
  // The clock stays between half and twice the audio's speed: at a ratio of 1.0 it may run from
  // 0.5 to 2.0. The slice plans divide by this value.
  if (!(sliceRatio_ >= 0.5 * r)) sliceRatio_ = 0.5 * r;  // NaN too
  if (sliceRatio_ > 2.0 * r) sliceRatio_ = 2.0 * r;
  ChooseCrossfadeTable();
}

void CTesselRTOscillator::ChooseCrossfadeTable() {
  // Linear fades while the clock runs with the audio (the two voices read the same frames), equal
  // power fades otherwise.
  const bool together = std::fabs(sliceRatio_ - static_cast<double>(ratioLeft_)) < 0.003;
  const std::vector<float>& table = together ? sample_->fadeLinear : sample_->fadeSine;
  crossfadeTable_ = table.empty() ? nullptr : table.data();
  crossfadeLast_ = table.empty() ? 0 : static_cast<int32_t>(table.size()) - 1;
}

// ---------------------------------------------------------------------------------------------
// The slice plan: where the two slice voices start, fade, trigger the next slice and end.

int32_t CTesselRTOscillator::SliceCount() const {
  return sample_ != nullptr && sample_->slices != nullptr ? sample_->slices->Count() : 0;
}

const CTsBeatMarker* CTesselRTOscillator::Slice(int32_t i) const {
  // An index outside the list gives null, so callers can ask for the slice after the last one
  // without checking first.
  return i >= 0 && i < SliceCount() ? sample_->slices->At(i) : nullptr;
}

// Takes the first match in list order. If no slice starts inside the zone, the count is returned,
// which Slice turns into null.
int32_t CTesselRTOscillator::FirstSliceOfZone() const {
  const int32_t n = SliceCount();
  for (int32_t i = 0; i < n; ++i) {
    const CTsBeatMarker* s = Slice(i);
    if (s != nullptr && s->position >= zoneStart_) return i;
  }
  return n;
}

void CTesselRTOscillator::CopySliceSegment() {
  // Gives the clock its own copy of the loop state. Clock and voices reach the loop end at
  // different times, so each must be able to wrap or switch without disturbing the other.
  clockOldStart_ = currentStart_;
  clockOldEnd_ = currentEnd_;
  clockNewStart_ = pendingStart_;
  clockNewEnd_ = pendingEnd_;
  clockSwitchPending_ = switchPending_;
  clockSwitchAtOnce_ = switchAtOnce_;
  clockLoopZone_ = loopZoneIndex_;
  clockLoopLength_ = loopLength_;
  clockLoopEnd_ = loopEnd_;
}

bool CTesselRTOscillator::SwitchCondition() const {
  return (switchAtOnce_ && loopZoneIndex_ != kNoLoopZone) || loopEnd_ >= pendingEnd_;
}

double CTesselRTOscillator::SliceStart() const {
  const int32_t i = sliceInPlay_;
  if (i >= 0 && i < SliceCount()) {
    const CTsBeatMarker* s = Slice(i);
    if (s != nullptr && s->position < loopEnd_) {
      // After a wrap, the first slice of the pass begins at the loop start, because the loop may
      // begin in the middle of that slice.
      if (wrapCount_ != 0 && i == currentSlice_) return loopStart_;
      return s->position;
    }
  }
  return loopEnd_;
}

double CTesselRTOscillator::NextSliceStart() const {
  const CTsBeatMarker* s = Slice(sliceInPlay_ + 1);
  return s != nullptr && s->position < loopEnd_ ? s->position : loopEnd_;
}

double CTesselRTOscillator::FadeInLength() const {
  if (wrapCount_ != 0 && sliceInPlay_ == currentSlice_) {
    const CTsBeatMarker* s = Slice(sliceInPlay_);
    const double start = s != nullptr ? s->position : 0.0;
    // When the loop starts inside a slice, that part of the fade-in has already gone by. A
    // 441-frame crossfade with the loop starting 100 frames into the slice leaves 341, and never
    // less than zero.
    const double f = crossfade_ - (loopStart_ - start);
    return f > 0.0 ? f : 0.0;
  }
  return crossfade_;
}

double CTesselRTOscillator::CrossfadeBeforeNext() const {
  const CTsBeatMarker* s = Slice(sliceInPlay_ + 1);
  if (s == nullptr) return 16.0;
  const double beyond = s->position - loopEnd_;
  // A next slice just past the loop end leaves less room: with a half crossfade of 220.5 and a
  // slice 100 frames beyond, 120.5 remain. Without a next slice a fixed 16 frames are kept.
  if (beyond >= 0.0 && beyond <= halfCrossfade_) return halfCrossfade_ - beyond;
  return halfCrossfade_;
}

void CTesselRTOscillator::InitSegmentFades() {
  if (!sliceMode_ || sample_ == nullptr) return;
  const double rate = sample_->sampleRate;
  // At 44100 Hz the slice fade is 1764 frames, the crossfade 441 and its half 220.5.
  sliceFade_ = static_cast<float>(std::floor(0.04 * rate + 0.5));
  currentFade_ = sliceFade_;
  crossfade_ = static_cast<float>(std::floor(0.01 * rate + 0.5));
  halfCrossfade_ = crossfade_ * 0.5f;
  sliceInPlay_ = currentSlice_;
  wrapCount_ = 0;
  clockWrapCount_ = 0;
  carried_ = 0.0;
  clockOffset_ = 0.0;
  for (int i = 0; i < 2; ++i) {
    sliceVoices_[i] = TsSliceVoice{};
    sliceVoices_[i].index = i;
    sliceVoices_[i].fadeLength = sliceFade_;
  }
  CopySliceSegment();
  // One voice starts at the note's position and the other stays idle until a trigger needs it.
  TsSliceVoice& v = sliceVoices_[0];
  v.position = positionLeft_;
  v.active = true;
  PlanEnteredSlice(&v);
}

void CTesselRTOscillator::PlanEnteredSlice(TsSliceVoice* v) {
  currentFade_ = sliceFade_;
  fadeIn_ = FadeInLength();
  // A clock lag of up to two frames is treated as none, so a tiny difference does not change the
  // plan.
  latchedOffset_ = clockOffset_ >= -2.0 && clockOffset_ < 0.0 ? 0.0 : clockOffset_;
  const double n = NextSliceStart();
  plannedNextStart_ = n;
  const double a = SliceStart();
  const double length = n - a;
  if (fadeIn_ + sliceFade_ >= length) {
    // Too short to fade within: the voice runs on into the next slice.
    v->start = -TsSliceVoice::kOpen;
    v->end = TsSliceVoice::kOpen;
    v->trigger = n;
    return;
  }
  const double ratio = ratioLeft_;
  // The audio frames the voice will play before the clock reaches the next slice, less the
  // fade-in. With 10000 frames to go, a clock ratio of 1.25 and an audio ratio of 1, that is 8000
  // - 441 = 7559.
  const double g = ratio * (n - positionLeft_) / sliceRatio_ - fadeIn_;
  if (ratio <= sliceRatio_ && clockWrapCount_ >= wrapCount_ && (length >= g || wrapCount_ < clockWrapCount_)) {
    // The clock runs ahead of the audio: hand over to the other voice right after the fade-in.
    v->trigger = a + fadeIn_;
    const double before = CrossfadeBeforeNext();
    // Too little time for a full fade, so it is shortened. With g at 1500 and 220.5 frames kept
    // before the next slice it becomes 1279.5, and it never drops below half the slice fade.
    if (g < currentFade_ + before) {
      v->fadeLength = static_cast<float>(std::max(g - before, sliceFade_ * 0.5));
      currentFade_ = v->fadeLength;
    }
  } else {
    PlanStretch(v);
  }
  v->end = v->fadeLength + v->trigger;
  // This voice is already sounding, so the open start marks it as having no fade-in of its own.
  v->start = -TsSliceVoice::kOpen;
}

void CTesselRTOscillator::PlanStretch(TsSliceVoice* v) {
  const double a = SliceStart();
  const double length = NextSliceStart() - a;
  const double fi = fadeIn_;
  const double before = CrossfadeBeforeNext();
  double room = std::max(0.0, length - fi - sliceFade_ - before);
  // The audio the slice needs beyond its own length at the current speeds.
  double extra = std::max(0.0, length / sliceRatio_ * ratioLeft_ - length - latchedOffset_);
  // One repeat is enough. A 20000-frame slice with a clock ratio of 0.8 and an audio ratio of 1
  // needs 5000 extra frames: the trigger falls 5441 after the slice start, and the other voice
  // then starts at 441, playing those 5000 frames again.
  if (extra <= room) {
    v->trigger = a + extra + fi;
    return;
  }
  // With little room left, the fade takes about half of what remains. A 4000-frame slice at 44100
  // Hz gets a fade of 1653.25 in place of 1764, which widens the room from 1574.5 to 1685.25.
  if (room <= sliceFade_) {
    const double m = std::max(1.0, ((length - fi) - before) * 0.5 - 16.0);
    v->fadeLength = static_cast<float>(m);
    currentFade_ = v->fadeLength;
    room = length - fi - m - before;
  }
  double r;
  // More than one repeat is needed, so the first takes the odd part and the rest is carried. With
  // room for 1000, an extra of 2500 repeats 500 now and carries 2000. An extra of 3500 is limited
  // to 3000, with 1000 now and 2000 carried.
  if (extra >= 2.0 * room) {
    r = extra - 2.0 * room;
    if (room < r) {
      extra = 3.0 * room;
      r = room;
    }
  } else if (extra >= room) {
    r = extra - room;
  } else {
    // Shortening the fade can make the room larger than the extra, and then a single repeat covers
    // it all.
    r = extra;
  }
  v->trigger = a + fi + r;
  carried_ = extra - r > 0.0 ? extra - r : 0.0;
}

void CTesselRTOscillator::StartSliceVoice() {
  // With both voices still sounding, nothing is started.
  TsSliceVoice* w = !sliceVoices_[0].active ? &sliceVoices_[0] : !sliceVoices_[1].active ? &sliceVoices_[1] : nullptr;
  if (w == nullptr) return;
  w->fadeLength = sliceFade_;
  w->gain = 1.0f;
  w->active = true;
  const double length = NextSliceStart() - SliceStart();
  // Negative means the audio needs fewer frames than the slice holds, so the new voice skips
  // ahead. Otherwise it goes back to just after the fade-in and repeats, using up any carried
  // frames first.
  if (length / sliceRatio_ * ratioLeft_ - length - latchedOffset_ < 0.0 && clockWrapCount_ >= wrapCount_) {
    PlanCatchUp(w);
  } else if (carried_ > 0.0) {
    PlanFromCarry(w);
    return;
  } else {
    w->position = w->start = std::trunc(SliceStart() + fadeIn_);
  }
  // Without carried frames this voice runs into the next slice, where SliceTrigger plans it
  // afresh.
  w->trigger = NextSliceStart();
  w->end = TsSliceVoice::kOpen;
}

void CTesselRTOscillator::PlanCatchUp(TsSliceVoice* w) {
  const double a = NextSliceStart();
  const double b = CrossfadeBeforeNext();
  const double c = SliceStart();
  // Start where the voice reaches the next slice just as the clock does.
  double e = (a - positionLeft_) * ratioLeft_ / sliceRatio_;
  // The voice must have at least its fade and the crossfade before the next slice left to play.
  // Without these limits, a next slice at 10000, a clock at 5000 and a clock ratio of 1.25 against
  // 1 give a distance of 4000 and a start at 6000.
  if (e < currentFade_ + b || (e > (a - c) - fadeIn_ && wrapCount_ < clockWrapCount_)) {
    w->fadeLength = currentFade_;
    e = currentFade_ + b;
  }
  double g = a - e;
  if (c + fadeIn_ > g) g = c + fadeIn_;
  w->position = w->start = std::trunc(g);
}

void CTesselRTOscillator::PlanFromCarry(TsSliceVoice* w) {
  if (currentFade_ != sliceFade_) w->fadeLength = currentFade_;
  const double a = SliceStart();
  const double b = NextSliceStart() - a - fadeIn_ - currentFade_ - CrossfadeBeforeNext();
  // Each pass repeats as much as fits. With 2000 carried and room for 1000, this voice repeats
  // 1000 and leaves 1000, which the next voice uses up.
  if (carried_ > b) {
    w->trigger = a + b + fadeIn_;
    carried_ -= b;
  } else {
    w->trigger = a + carried_ + fadeIn_;
    carried_ = 0.0;
  }
  w->position = w->start = std::trunc(SliceStart() + fadeIn_);
  w->end = w->fadeLength + w->trigger;
}

// The slice clock reached its loop end: count the pass, then wrap it or switch to its pending
// segment.
void CTesselRTOscillator::StepSliceClock() {
  ++clockWrapCount_;
  if (clockSwitchPending_) {
    // The same test as SwitchCondition, made on the clock's own copy because the voices may
    // already have switched.
    const bool condition = (clockSwitchAtOnce_ && clockLoopZone_ != kNoLoopZone) || clockOldEnd_ >= clockNewEnd_;
    if (gate_ && condition) positionLeft_ = positionLeft_ - clockLoopLength_ - clockOldStart_ + clockNewStart_;
    clockOldStart_ = clockNewStart_;
    clockOldEnd_ = clockNewEnd_;
    clockLoopLength_ = clockNewEnd_ - clockNewStart_;
    clockLoopEnd_ = clockNewEnd_;
    clockSwitchPending_ = false;
    clockWrapCount_ = 0;
  } else {
    positionLeft_ -= clockLoopLength_;
  }
  if (clockLoopLength_ > 0.0) {
    while (positionLeft_ >= clockLoopEnd_) positionLeft_ -= clockLoopLength_;
  }
}

// A voice reached its trigger at p: either it has played into the next slice (plan it there), or
// the next slice is due before this one ends (start the idle voice on it).
void CTesselRTOscillator::SliceTrigger(TsSliceVoice* v, double p) {
  // Clearing the trigger makes it fire once. This voice plays on to its planned end while the
  // other takes over.
  if (p < plannedNextStart_) {
    v->trigger = TsSliceVoice::kOpen;
    StartSliceVoice();
    return;
  }
  ++sliceInPlay_;
  const CTsBeatMarker* slice = Slice(sliceInPlay_);
  SetRecordedTempo(slice);
  if (slice == nullptr || slice->position >= loopEnd_) {
    // The pass through the loop is complete.
    if (releaseEndsLoop_ && p >= zoneEnd_ && (!looping_ || !gate_)) {
      v->gain = 0.0f;
      v->end = TsSliceVoice::kOpen;
      v->start = -TsSliceVoice::kOpen;
    }
    const double endBefore = loopEnd_;
    // Set when the pending end lies further on: the voice keeps going in the extended segment, so
    // the slice in play must not be reset to the start of a pass.
    bool stayed = false;
    if (switchPending_) {
      if (SwitchCondition()) {
        p = p - loopLength_ - currentStart_ + pendingStart_;
      } else {
        stayed = true;
      }
      SegmentSwitch();
    } else {
      ++wrapCount_;
      // Keeps the voices' pass count within one of the clock's. With the clock at 5, a voice count
      // that has just become 3 is raised to 4.
      if (wrapCount_ + 1 < clockWrapCount_) {
        ++wrapCount_;
      } else if (wrapCount_ > clockWrapCount_ + 1) {
        --wrapCount_;
      }
    }
    if (!releaseEndsLoop_ || looping_) RefreshGuardFrames(loopStart_, endBefore);
    if (!stayed) SyncSliceTempo();
  }
  // Wrap the voice and note how far the clock is from it.
  if (p >= loopEnd_) {
    const double before = p;
    p -= loopLength_;
    if (loopLength_ > 0.0) {
      while (p >= loopEnd_) p -= loopLength_;
    }
    // If the voice has wrapped once more than the clock, they are compared before its wrap. In a
    // loop of 0 to 1000, a voice at 1005 and a clock at 990 give -15; the wrapped position would
    // give 985.
    clockOffset_ = positionLeft_ - (wrapCount_ > clockWrapCount_ ? before : p);
  } else {
    const double clock = wrapCount_ > clockWrapCount_ ? positionLeft_ - loopLength_ : positionLeft_;
    clockOffset_ = clock - p;
  }
  v->position = p;
  // A muted voice has finished its note and needs no further plan.
  if (v->gain != 0.0f) PlanEnteredSlice(v);
}

// ---------------------------------------------------------------------------------------------
// Guard frames: the frames around a loop seam read as the loop's continuation.

void CTesselRTOscillator::RefreshGuardFrames(double start, double end) {
  if (sample_ == nullptr || frameCount_ <= 0) return;
  const double frames = static_cast<double>(frameCount_);
  // Clamping to the sample first keeps the conversion to integers in range, whatever offset the
  // bounds carry.
  const int32_t a = static_cast<int32_t>(std::clamp(start, 0.0, frames));
  const int32_t e = static_cast<int32_t>(std::clamp(end, 0.0, frames));
  if (!streamed_) {
    sample_->RefreshGuardFrames(a, e);
    return;
  }
  // The same frames as the in-memory rule, copied by the stream sample into its blocks.
  const bool before = a <= 3 && e >= 4 && e <= frameCount_;
  const bool after = e >= frameCount_ - 4 && a >= 0 && a < frameCount_;
  sample_->ApplyStreamGuards(before ? e : kTsStreamGuardKeep, after ? a : kTsStreamGuardKeep);
}

void CTesselRTOscillator::ClearGuardFrames() {
  if (sample_ == nullptr || frameCount_ <= 0) return;
  if (streamed_) {
    sample_->ApplyStreamGuards(kTsStreamGuardKeep, -1);
    return;
  }
  sample_->ClearEndGuardFrames();
}

void CTesselRTOscillator::FillSegment() {
  segment_.start = loopStart_;
  segment_.end = loopEnd_;
  segment_.pendingStart = pendingStart_;
  segment_.pendingEnd = pendingEnd_;
  segment_.switchPending = switchPending_;
  segment_.switchAtOnce = switchAtOnce_;
  segment_.loopZoneIndex = loopZoneIndex_;
}

void CTesselRTOscillator::RenderResident(CTesselBuffer* buffer) { RenderResidentWith<TsPlainInterpolator>(buffer); }

bool CTesselRTOscillator::RenderStreamed(CTesselBuffer* buffer) { return RenderStreamedWith<TsPlainInterpolator>(buffer); }

void CTesselRTOscillator::PrefetchReverse() {
  // Behind the position (the taps read up to 4 frames above it), and behind the loop end a wrap
  // returns to.
  sample_->PrefetchFrom(positionLeft_ + 4.0, true);
  sample_->PrefetchFrom(loopEnd_ + 4.0, true);
  if (switchPending_) sample_->PrefetchFrom(pendingEnd_ + 4.0, true);
}

void CTesselRTOscillator::PrefetchSlices() {
  // Ahead of every voice, of the clock and of the slice in play (where the next voice starts),
  // and ahead of the loop start a wrap returns to.
  for (const TsSliceVoice& v : sliceVoices_) {
    if (v.active) sample_->PrefetchFrom(v.position - 4.0, false);
  }
  sample_->PrefetchFrom(positionLeft_ - 4.0, false);
  sample_->PrefetchFrom(SliceStart() - 4.0, false);
  sample_->PrefetchFrom(loopStart_ - 4.0, false);
  if (switchPending_) sample_->PrefetchFrom(pendingStart_ - 4.0, false);
}

// Advances the position and pass count as rendering would, so a note without readable data still
// reaches its end in RenderBlock.
void CTesselRTOscillator::RunSilent(int32_t count, float ratio, double* position) {
  double p = *position;
  for (int32_t k = 0; k < count; ++k) {
    p += ratio;
    if (p >= loopEnd_ && loopLength_ > 0.0) {
      ++wrapCount_;
      p -= loopLength_;
    }
  }
  *position = p;
}

int32_t CTesselRTOscillator::ConsumeDelay(float* out, float ratio, double* position, bool left) {
  // A positive delay holds back the left side, a negative one the right. With 100 frames of delay
  // and blocks of 64, the first call silences 64 and returns 0; the second silences 36 and returns
  // 28 frames to render. The position runs on meanwhile.
  const int32_t d = left ? chorusDelay_ : -chorusDelay_;
  if (d <= 0) return blockFrames_;
  const int32_t skipped = std::min(d, blockFrames_);
  for (int32_t k = 0; k < skipped; ++k) out[2 * k] = 0.0f;
  RunSilent(skipped, ratio, position);
  // Moves the delay towards zero from either side, so it is used up once and never changes sign.
  chorusDelay_ += left ? -skipped : skipped;
  return blockFrames_ - skipped;
}

bool CTesselRTOscillator::RenderBlock(CTesselBuffer* buffer, bool* starved) {
  *starved = false;
  buffer->readCursor = buffer->writeCursor = buffer->data;
  if (sample_ == nullptr || frameCount_ <= 0) {
    buffer->Clear();
    return false;
  }
  buffer->SetStereo(stereoSource_ || chorus_);
  const bool readable = bytesPerSample_ == 2 || bytesPerSample_ == 4;
  // A streamed sample counts as silent here because its channel pointers are never bound. It
  // reaches the silent branch only when its sample width cannot be read.
  const bool silent = streamed_ || (int16_[0] == nullptr && float_[0] == nullptr);
  if (streamed_ && readable) {
    *starved = RenderStreamed(buffer);
  } else if (silent) {
    // No data to read: silence while the position runs on. A streamed block reports itself
    // starved, so the zone fades out and ends.
    if (!rightChannel_) buffer->Clear();
    // In a chorus pair the second call advances the right side's own position at its own ratio,
    // and leaves the buffer uncleared so the first call's output survives.
    const bool isLeft = !chorus_ || !rightChannel_;
    RunSilent(blockFrames_, isLeft ? ratioLeft_ : ratioRight_, isLeft ? &positionLeft_ : &positionRight_);
    *starved = streamed_;
  } else {
    RenderResident(buffer);
  }
  buffer->writeCursor = buffer->data + buffer->sampleCount;

  if (releaseEndsLoop_ && !looping_) {
    // A one-shot sounds for its end count limit of silent passes over the tail. The limit of 2
    // becomes trunc(2 x ratio), never below one pass.
    if (wrapCount_ != 0 && endCountLimit_ == 2) {
      // Scaling by the ratio keeps the tail's duration roughly constant across pitches: a ratio of
      // 1.5 allows 3 passes, while 0.3 gives 0 and is raised to 1.
      endCountLimit_ = std::max(1, static_cast<int32_t>(2.0f * ratioLeft_));
    }
    return wrapCount_ <= endCountLimit_;
  }
  // A held note goes on. After release, the switch to the tail resets the pass count, so the note
  // ends at the wrap that follows it.
  if (releaseEndsLoop_) return gate_ || wrapCount_ == 0;
  // A loop that continues through release never ends the note here.
  return looping_ || wrapCount_ == 0;
}
