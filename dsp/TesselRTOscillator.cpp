// Thread: audio thread (construction on the user-interface thread).
#include "dsp/TesselRTOscillator.h"

#include <algorithm>
#include <cmath>

#include "dsp/TesselBuffer.h"
#include "engine/TesselTableSet.h"
#include "model/TesselSample.h"
#include "model/TesselVoiceBlocks.h"

namespace {

constexpr int32_t kStreamBlockBytes = 65536;

// Whole semitones of a pitch, truncated toward zero and clamped to the coarse table.
int32_t WholeSemitones(double semitones) {
  if (!(semitones > -64.0)) return -64;
  if (semitones >= 63.0) return 63;
  return static_cast<int32_t>(semitones);
}

}  // namespace

UTsRTOscillatorCreator* TesselDefaultOscillatorCreator() {
  static UTsRTOscillatorCreator* creator = [] {
    auto* c = new UTsRTOscillatorCreator;
    c->SetHighQuality(true);
    return c;
  }();
  return creator;
}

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
  tuning_ = tuning;
  zone_ = zone;
  sample_ = sample;
  key_ = key;
  // Slice playback is rendered by the SSE class only; here a sliced or tempo-synced zone plays
  // straight through, and chorus follows its own setting.
  sliceMode_ = false;
  tempoSynced_ = tempoSynced;
  chorus_ = tuning->chorusAmount != 0.0f;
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
  if (streamed_ && frameCount_ > 0) {
    sample->TouchManager();
    request_ = TsStreamRequest{};
    for (int c = 0; c < (stereoSource_ ? 2 : 1); ++c) {
      void* current = nullptr;
      sample->FindBuffer(&current, zoneStart_, c);
      request_.current[c] = static_cast<CTsRTSampleBuffer*>(current);
    }
    if (looping_) {
      RefreshGuardFrames(loopStart_, loopEnd_);
    } else {
      ClearGuardFrames();
    }
  }
  if (!streamed_ && frameCount_ > 0) {
    void* left = sample->GetChannelData(0);
    void* right = stereoSource_ ? sample->GetChannelData(1) : left;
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
  gain_ = bytesPerSample_ == 2 ? 1.0f / 32768.0f : 1.0f;
  baseRatio_ = BaseRatio();
  ratioLeft_ = ratioRight_ = CappedRatio(baseRatio_);
}

void CTesselRTOscillator::SetKey(float key) {
  key_ = key;
  if (sample_ == nullptr) return;
  baseRatio_ = BaseRatio();
  ratioLeft_ = CappedRatio(baseRatio_);
}

double CTesselRTOscillator::PitchFactor(float semitones) const {
  const int32_t n = WholeSemitones(semitones);
  const double whole = std::isfinite(semitones) ? std::trunc(static_cast<double>(semitones)) : 0.0;
  double f = std::isfinite(semitones) ? semitones - whole : 0.0;
  if (f <= -1.0 || f >= 1.0) f = 0.0;  // beyond the clamp the fraction means nothing
  return static_cast<double>(tables_->coarse->data[n + 64]) * tables_->fine->LookupCentered(200.0 * f);
}

double CTesselRTOscillator::BaseRatio() {
  rateFactor_ = sample_->sampleRate == static_cast<uint32_t>(engineRate_)
                    ? 1.0
                    : static_cast<double>(sample_->sampleRate) * enginePeriod_;
  float semitones = tuning_->fineTune + zone_->fine + tuning_->coarseTune;
  if (!tuning_->fixedPitch) semitones += key_ - static_cast<float>(zone_->rootKey);
  return PitchFactor(semitones) * rateFactor_;
}

float CTesselRTOscillator::CappedRatio(double ratio) const {
  if (streamed_ && ratio > ratioCap_) ratio = ratioCap_;
  if (loopLength_ > 0.0 && ratio > loopLength_) ratio = loopLength_;
  return static_cast<float>(ratio);
}

void CTesselRTOscillator::SetPitch(float semitones, float chorusDetune) {
  if (sample_ == nullptr) return;
  if (releaseEndsLoop_ && wrapCount_ != 0 && !looping_) return;  // a finished one-shot
  if (!chorus_) {
    ratioLeft_ = CappedRatio(PitchFactor(semitones) * baseRatio_);
    return;
  }
  const float quarter = chorusDetune * 0.25f;
  ratioLeft_ = CappedRatio(PitchFactor(semitones - quarter) * baseRatio_);
  ratioRight_ = CappedRatio(PitchFactor(semitones + quarter) * baseRatio_);
}

// ---------------------------------------------------------------------------------------------
// Loops

void CTesselRTOscillator::EvaluateLoop() {
  frameCount_ = sample_->frameCount > 0 ? sample_->frameCount : 0;
  const double frames = frameCount_;
  if (zone_->startPoint < 0) {
    zoneStart_ = 0.0;
    zoneEnd_ = frames;
    zoneLength_ = frames + 1.0;
  } else {
    // Bounds beyond the sample are held inside it.
    const int32_t last = std::max(frameCount_ - 1, 0);
    const int32_t start = std::clamp(zone_->startPoint, 0, last);
    const int32_t end = std::clamp(zone_->endPoint, start, last);
    zoneStart_ = start;
    zoneEnd_ = end + 1.0;
    zoneLength_ = zoneEnd_ - zoneStart_;
  }
  tailLength_ = zoneEnd_ < kTailFrames ? static_cast<int32_t>(zoneEnd_) : kTailFrames;

  int32_t sampleStart = 0;
  int32_t sampleEnd = 0;
  sample_->GetLoop(&sampleStart, &sampleEnd);
  sampleStart = std::clamp(sampleStart, 0, frameCount_);
  sampleEnd = std::clamp(sampleEnd, 0, frameCount_);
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
      reverse_ = loopType_ == kLoopReverse;
      loopStart_ = sampleLoopOn_ ? sampleStart : zoneStart_;
      loopEnd_ = sampleLoopOn_ ? sampleEnd : zoneEnd_;
      looping = sampleLoopOn_;
      break;
    case kLoopZone:
    case kLoopZoneReverse:
      reverse_ = loopType_ == kLoopZoneReverse;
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
  SetLoopMode(looping);
  currentStart_ = pendingStart_ = loopStart_;
  currentEnd_ = pendingEnd_ = loopEnd_;
  switchPending_ = false;
}

void CTesselRTOscillator::SetLoopMode(bool looping) {
  if (looping) {
    looping_ = true;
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
    loopEnd_ = zoneEnd_;
    loopStart_ = zoneEnd_ - tailLength_;
  }
  loopLength_ = tailLength_;
}

void CTesselRTOscillator::KeepStartInLoop(double* start) {
  if (!reverse_) {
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
  double start = reverse_ ? (whole ? frameCount_ - 1.0 : zoneEnd_ - 1.0) : zoneStart_;
  KeepStartInLoop(&start);
  positionLeft_ = positionRight_ = start;
  if (sliceMode_ || fraction == 0.0f) return;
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
  if (currentStart_ + o < 0.0) {
    start = 0.0;
    end = length;
  } else if (currentEnd_ + o >= zoneEnd_ + 1.0) {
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
  if (count == 0 || !gate_ || !sampleLoopOn_ || chorus_ || wholeZoneLoop_) return;
  const float scaled = x * static_cast<float>(count);
  const int32_t b = !(scaled > 0.0f) ? 0 : scaled >= static_cast<float>(count) ? count - 1 : static_cast<int32_t>(scaled);
  const CTsSampleLoopZone* chosen = sample_->loopZones->At(b);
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
    now = previous == kNoLoopZone;
  } else if (!reverse_) {
    now = pendingEnd_ < loopEnd_ && pendingEnd_ > positionLeft_ + travel;
  } else {
    now = pendingStart_ > loopStart_ && pendingStart_ < positionLeft_ + travel;
  }
  if (!(now || force)) return;
  SegmentSwitch();
  if (int16_[0] != nullptr || float_[0] != nullptr) RefreshGuardFrames(loopStart_, loopEnd_);
  if (force && atOnce) positionLeft_ = positionRight_ = loopStart_;
}

void CTesselRTOscillator::SegmentSwitch() {
  currentStart_ = pendingStart_;
  currentEnd_ = pendingEnd_;
  loopStart_ = pendingStart_;
  loopEnd_ = pendingEnd_;
  loopLength_ = loopEnd_ - loopStart_;
  switchPending_ = false;
  wrapCount_ = 0;
  if (loopOffset_ != 0.0) UpdateLoopBounds();
}

double CTesselRTOscillator::WrapForward(double* position) {
  ++wrapCount_;
  if (releaseEndsLoop_ && *position >= zoneEnd_ && (!looping_ || !gate_)) gain_ = 0.0f;
  const double endBefore = loopEnd_;
  if (switchPending_) {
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
  if (!releaseEndsLoop_ || looping_) RefreshGuardFrames(loopStart_, endBefore);
  return loopEnd_;
}

void CTesselRTOscillator::Release() {
  gate_ = false;
  if (!(releaseEndsLoop_ && looping_) || sample_ == nullptr) return;
  wrapCount_ = 0;
  pendingStart_ = reverse_ ? zoneStart_ : zoneEnd_ - tailLength_;
  pendingEnd_ = reverse_ ? zoneStart_ + tailLength_ : zoneEnd_;
  switchPending_ = true;
  loopZoneIndex_ = kNoLoopZone;
  ClearGuardFrames();
}

// ---------------------------------------------------------------------------------------------
// Guard frames: the frames around a loop seam read as the loop's continuation.

void CTesselRTOscillator::RefreshGuardFrames(double start, double end) {
  if (sample_ == nullptr || frameCount_ <= 0) return;
  const double frames = static_cast<double>(frameCount_);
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

// ---------------------------------------------------------------------------------------------
// Frame loops

namespace {

// One 8-tap value: row A weights s[i], s[i-1], s[i-2], s[i-3]; row B (4096 - phase, the guard row
// for phase 0) weights s[i+1] .. s[i+4]. Four lanes, then their sum.
template <typename T>
inline float Sinc8(const T* s, const float* kernel, double fraction) {
  const int32_t phase = static_cast<int32_t>(fraction * 4096.0);
  const float* a = kernel + (phase << 2);
  const float* b = kernel + (CTesselBandLimitedTable::kEntries - (phase << 2));
  const float l0 = a[0] * static_cast<float>(s[0]) + b[0] * static_cast<float>(s[1]);
  const float l1 = a[1] * static_cast<float>(s[-1]) + b[1] * static_cast<float>(s[2]);
  const float l2 = a[2] * static_cast<float>(s[-2]) + b[2] * static_cast<float>(s[3]);
  const float l3 = a[3] * static_cast<float>(s[-3]) + b[3] * static_cast<float>(s[4]);
  return (l0 + l1) + (l2 + l3);
}

template <typename T>
inline float Linear(const T* s, double fraction) {
  const float s0 = static_cast<float>(s[0]);
  const float s1 = static_cast<float>(s[1]);
  return s0 + (s1 - s0) * static_cast<float>(fraction);
}

}  // namespace

template <typename T, bool kSinc>
void CTesselRTOscillator::RenderFrames(float* out, int32_t stride, const T* data, int32_t count, float ratio,
                                       double* position) {
  const float* kernel = kSinc ? tables_->bandLimited->kernel[KernelFor(ratio)] : nullptr;
  double p = *position;
  double end = loopEnd_;
  float g = gain_;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = static_cast<int32_t>(p);  // truncation toward zero; p >= 0
    const double fraction = p - i;
    float v;
    if constexpr (kSinc) {
      v = Sinc8(data + i, kernel, fraction);
    } else {
      v = Linear(data + i, fraction);
    }
    out[k * stride] = v * g;
    p += ratio;
    if (p >= end) {
      end = WrapForward(&p);
      g = gain_;
    }
  }
  *position = p;
}

template <typename T, bool kSinc>
void CTesselRTOscillator::RenderStereoFrames(float* out, const T* left, const T* right, int32_t count, float ratio,
                                             double* position) {
  const float* kernel = kSinc ? tables_->bandLimited->kernel[KernelFor(ratio)] : nullptr;
  double p = *position;
  double end = loopEnd_;
  float g = gain_;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = static_cast<int32_t>(p);
    const double fraction = p - i;
    float l;
    float r;
    if constexpr (kSinc) {
      l = Sinc8(left + i, kernel, fraction);
      r = Sinc8(right + i, kernel, fraction);
    } else {
      l = Linear(left + i, fraction);
      r = Linear(right + i, fraction);
    }
    out[2 * k] = l * g;
    out[2 * k + 1] = r * g;
    p += ratio;
    if (p >= end) {
      end = WrapForward(&p);
      g = gain_;
    }
  }
  *position = p;
}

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
  const int32_t d = left ? chorusDelay_ : -chorusDelay_;
  if (d <= 0) return blockFrames_;
  const int32_t skipped = std::min(d, blockFrames_);
  for (int32_t k = 0; k < skipped; ++k) out[2 * k] = 0.0f;
  RunSilent(skipped, ratio, position);
  chorusDelay_ += left ? -skipped : skipped;
  return blockFrames_ - skipped;
}

template <typename T>
void CTesselRTOscillator::RenderMemory(CTesselBuffer* buffer, const T* left, const T* right) {
  float* out = buffer->data;
  if (chorus_) {
    // One channel of the pair: the left oscillator the left channel, the right one the right.
    const bool isLeft = !rightChannel_;
    const float ratio = isLeft ? ratioLeft_ : ratioRight_;
    double* position = isLeft ? &positionLeft_ : &positionRight_;
    float* channel = out + (isLeft ? 0 : 1);
    const int32_t count = ConsumeDelay(channel, ratio, position, isLeft);
    channel += 2 * (blockFrames_ - count);
    const T* data = isLeft ? left : right;
    if (highQuality_) {
      RenderFrames<T, true>(channel, 2, data, count, ratio, position);
    } else {
      RenderFrames<T, false>(channel, 2, data, count, ratio, position);
    }
    return;
  }
  if (stereoSource_) {
    if (highQuality_) {
      RenderStereoFrames<T, true>(out, left, right, blockFrames_, ratioLeft_, &positionLeft_);
    } else {
      RenderStereoFrames<T, false>(out, left, right, blockFrames_, ratioLeft_, &positionLeft_);
    }
  } else if (highQuality_) {
    RenderFrames<T, true>(out, 1, left, blockFrames_, ratioLeft_, &positionLeft_);
  } else {
    RenderFrames<T, false>(out, 1, left, blockFrames_, ratioLeft_, &positionLeft_);
  }
  positionRight_ = positionLeft_;
}


// ---------------------------------------------------------------------------------------------
// Streamed frame loops: the loops above, reading through the request's windows.

namespace {

// The window of `windows` holding frame i, or null.
inline const TsStreamWindow* WindowOf(const TsStreamWindow* windows, int32_t n, int64_t i) {
  for (int32_t w = 0; w < n; ++w) {
    if (i >= windows[w].first && i < windows[w].end) return &windows[w];
  }
  return nullptr;
}

}  // namespace

void CTesselRTOscillator::FillSegment() {
  segment_.start = loopStart_;
  segment_.end = loopEnd_;
  segment_.pendingStart = pendingStart_;
  segment_.pendingEnd = pendingEnd_;
  segment_.switchPending = switchPending_;
  segment_.switchAtOnce = switchAtOnce_;
  segment_.loopZoneIndex = loopZoneIndex_;
}

template <typename T, bool kSinc>
bool CTesselRTOscillator::StreamFrames(float* out, int32_t stride, int channel, int32_t count, float ratio,
                                       double* position) {
  const TsStreamWindow* windows = request_.window[channel];
  const int32_t n = request_.windowCount[channel];
  const float* kernel = kSinc ? tables_->bandLimited->kernel[KernelFor(ratio)] : nullptr;
  double p = *position;
  double end = loopEnd_;
  float g = gain_;
  const T* data = nullptr;
  int64_t first = 0;
  int64_t last = 0;  // the window in use: frames [first, last)
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = static_cast<int32_t>(p);
    if (i < first || i >= last) {
      const TsStreamWindow* w = WindowOf(windows, n, i);
      if (w == nullptr) {
        for (int32_t j = k; j < count; ++j) out[j * stride] = 0.0f;
        RunSilent(count - k, ratio, &p);
        *position = p;
        return false;
      }
      data = reinterpret_cast<const T*>(w->data);
      first = w->first;
      last = w->end;
    }
    const T* s = data + (i - first);
    float v;
    if constexpr (kSinc) {
      v = Sinc8(s, kernel, p - i);
    } else {
      v = Linear(s, p - i);
    }
    out[k * stride] = v * g;
    p += ratio;
    if (p >= end) {
      end = WrapForward(&p);
      g = gain_;
    }
  }
  *position = p;
  return true;
}

template <typename T, bool kSinc>
bool CTesselRTOscillator::StreamStereoFrames(float* out, int32_t count, float ratio, double* position) {
  const int32_t nl = request_.windowCount[0];
  const int32_t nr = request_.windowCount[1];
  const float* kernel = kSinc ? tables_->bandLimited->kernel[KernelFor(ratio)] : nullptr;
  double p = *position;
  double end = loopEnd_;
  float g = gain_;
  const T* left = nullptr;
  const T* right = nullptr;
  int64_t firstL = 0, lastL = 0, firstR = 0, lastR = 0;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = static_cast<int32_t>(p);
    if (i < firstL || i >= lastL || i < firstR || i >= lastR) {
      const TsStreamWindow* wl = WindowOf(request_.window[0], nl, i);
      const TsStreamWindow* wr = WindowOf(request_.window[1], nr, i);
      if (wl == nullptr || wr == nullptr) {
        for (int32_t j = 2 * k; j < 2 * count; ++j) out[j] = 0.0f;
        RunSilent(count - k, ratio, &p);
        *position = p;
        return false;
      }
      left = reinterpret_cast<const T*>(wl->data);
      firstL = wl->first;
      lastL = wl->end;
      right = reinterpret_cast<const T*>(wr->data);
      firstR = wr->first;
      lastR = wr->end;
    }
    const T* sl = left + (i - firstL);
    const T* sr = right + (i - firstR);
    float l;
    float r;
    if constexpr (kSinc) {
      l = Sinc8(sl, kernel, p - i);
      r = Sinc8(sr, kernel, p - i);
    } else {
      l = Linear(sl, p - i);
      r = Linear(sr, p - i);
    }
    out[2 * k] = l * g;
    out[2 * k + 1] = r * g;
    p += ratio;
    if (p >= end) {
      end = WrapForward(&p);
      g = gain_;
    }
  }
  *position = p;
  return true;
}

// Returns the starved flag: the data after this block is late, or data of this block is missing.
template <typename T>
bool CTesselRTOscillator::RenderStreamed(CTesselBuffer* buffer) {
  float* out = buffer->data;
  FillSegment();
  if (chorus_) {
    const bool isLeft = !rightChannel_;
    const float ratio = isLeft ? ratioLeft_ : ratioRight_;
    double* position = isLeft ? &positionLeft_ : &positionRight_;
    float* channel = out + (isLeft ? 0 : 1);
    const int32_t count = ConsumeDelay(channel, ratio, position, isLeft);
    channel += 2 * (blockFrames_ - count);
    const int dataChannel = !isLeft && stereoSource_ ? 1 : 0;
    const int result = sample_->RequestChannelBlock(count + 4, *position, ratio, segment_, &request_, dataChannel);
    if (result & kTsStreamMissing) {
      for (int32_t k = 0; k < count; ++k) channel[2 * k] = 0.0f;
      RunSilent(count, ratio, position);
      return true;
    }
    const bool ok = highQuality_ ? StreamFrames<T, true>(channel, 2, dataChannel, count, ratio, position)
                                 : StreamFrames<T, false>(channel, 2, dataChannel, count, ratio, position);
    return result != kTsStreamReady || !ok;
  }
  const int result = sample_->RequestBlock(blockFrames_, positionLeft_, ratioLeft_, segment_, &request_);
  bool ok = true;
  if (result & kTsStreamMissing) {
    buffer->Clear();
    RunSilent(blockFrames_, ratioLeft_, &positionLeft_);
    ok = false;
  } else if (stereoSource_) {
    ok = highQuality_ ? StreamStereoFrames<T, true>(out, blockFrames_, ratioLeft_, &positionLeft_)
                      : StreamStereoFrames<T, false>(out, blockFrames_, ratioLeft_, &positionLeft_);
  } else {
    ok = highQuality_ ? StreamFrames<T, true>(out, 1, 0, blockFrames_, ratioLeft_, &positionLeft_)
                      : StreamFrames<T, false>(out, 1, 0, blockFrames_, ratioLeft_, &positionLeft_);
  }
  positionRight_ = positionLeft_;
  return result != kTsStreamReady || !ok;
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
  if (streamed_ && !reverse_ && readable) {
    *starved = bytesPerSample_ == 2 ? RenderStreamed<int16_t>(buffer) : RenderStreamed<float>(buffer);
  } else if (streamed_ || reverse_ || (int16_[0] == nullptr && float_[0] == nullptr)) {
    // Data this class cannot render: silence while the position runs on. A streamed block it
    // cannot read reports itself starved, so the zone fades out and ends.
    if (!rightChannel_) buffer->Clear();
    const bool isLeft = !chorus_ || !rightChannel_;
    RunSilent(blockFrames_, isLeft ? ratioLeft_ : ratioRight_, isLeft ? &positionLeft_ : &positionRight_);
    *starved = streamed_;
  } else if (int16_[0] != nullptr) {
    RenderMemory(buffer, int16_[0], int16_[1]);
  } else {
    RenderMemory(buffer, float_[0], float_[1]);
  }
  buffer->writeCursor = buffer->data + buffer->sampleCount;

  if (releaseEndsLoop_ && !looping_) {
    // A one-shot sounds for its end count limit of silent passes over the tail. The limit of 2
    // becomes trunc(2 x ratio), never below one pass.
    if (wrapCount_ != 0 && endCountLimit_ == 2) {
      endCountLimit_ = std::max(1, static_cast<int32_t>(2.0f * ratioLeft_));
    }
    return wrapCount_ <= endCountLimit_;
  }
  if (releaseEndsLoop_) return gate_ || wrapCount_ == 0;
  return looping_ || wrapCount_ == 0;
}
