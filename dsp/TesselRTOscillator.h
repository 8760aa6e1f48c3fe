#pragma once
// The sample oscillator: turns one sample zone of one sounding note into a block of float frames.
// It owns the play position (double, in frames of the sample), the playback ratio, the loop in
// force and the segment that replaces it at the next loop end.
//
// Thread: audio thread (everything but construction, which the factory does on the user-interface
// thread). Nothing allocates after construction.
//
// Every conversion of a position to a frame index truncates toward zero (explicit casts), so the
// fraction of a position is always in [0, 1). In-memory channel blocks carry 4 frames before frame 0
// and guard frames after the last one: the interpolators read 3 before and 4 after the position
// and never test bounds.
//
// The frame loops (forward, one channel of a chorus pair, reverse and slice playback; linear or
// 8-tap band-limited) are templates over the 8-tap interpolator: this class runs them with the
// plain interpolator, CTesselRTSSEOscillator with four-lane SSE products.
//
// Streamed data: once per block and channel the oscillator asks its stream sample for the windows
// the block will read (TsStreamRequest); the forward loops keep the absolute position, exactly as
// for in-memory data, and index the window that holds it, so a streamed sample plays sample for
// sample as it does from memory. Reverse and slice playback read streamed data through the window
// of the block holding each frame, asked of the stream sample as the index reaches it, and queue
// reads ahead of every position they read next (behind it for reverse); a reverse zone's start
// and loop ends are held in memory like the preload. Missing data renders silence and reports
// the block starved.

#include <cstdint>
#include <cstring>

#include "model/TesselStreamSample.h"

class CTesselBuffer;
class CTesselSample;
class CTesselSampleZone;
class CTsBeatMarker;
class TesselTableSet;

// The oscillator creator: what all oscillators of an engine share.
class UTsRTOscillatorCreator {
 public:
  UTsRTOscillatorCreator() = default;
  UTsRTOscillatorCreator(const UTsRTOscillatorCreator&) = delete;
  UTsRTOscillatorCreator& operator=(const UTsRTOscillatorCreator&) = delete;
  virtual ~UTsRTOscillatorCreator() = default;
  virtual void* GetScratch() { return nullptr; }
  virtual bool IsHighQuality() const { return highQuality_; }
  virtual void SetHighQuality(bool flag) { highQuality_ = flag; }

 private:
  bool highQuality_ = false;
};

// The oscillator settings of a voice layer, as the oscillator reads them.
struct TesselOscillatorTuning {
  float coarseTune = 0.0f;  // semitones
  float fineTune = 0.0f;    // semitones
  bool fixedPitch = false;
  float chorusAmount = 0.0f;
  float speed = 0.0f;  // slice speed; non-zero selects slice mode
  float chorusWidth = 1.0f;
};

// One of the two slice voices of slice playback.
struct TsSliceVoice {
  static constexpr double kOpen = 4294967295.0;
  bool active = false;
  int32_t index = 0;
  float fadeLength = 0.0f;
  float gain = 1.0f;
  double position = 0.0;
  double start = 0.0;    // where its fade-in begins
  double end = 0.0;      // where it stops; kOpen while open
  double trigger = 0.0;  // where the next slice is due; kOpen when none
};

namespace tessel_osc {
struct SliceRunVoice;
struct SliceClock;
template <typename T>
struct SliceSource;
template <typename T>
struct StreamCursor;
}

class CTesselRTOscillator {
 public:
  static constexpr int32_t kTailFrames = 64;
  static constexpr int32_t kNoLoopZone = 0xFFFF;
  enum LoopType : int32_t { kLoopSustain = 0, kLoopReverse = 1, kLoopZone = 2, kLoopZoneReverse = 3, kOneShot = 4 };

  // tables: the engine's lookup tables (band-limited kernels, coarse and fine tuning).
  CTesselRTOscillator(UTsRTOscillatorCreator* creator, const TesselTableSet* tables, int32_t engineRate,
                      int32_t blockFrames);
  CTesselRTOscillator(const CTesselRTOscillator&) = delete;
  CTesselRTOscillator& operator=(const CTesselRTOscillator&) = delete;
  virtual ~CTesselRTOscillator() = default;

  // Binds a note. zone and sample must outlive the note; the zone's sample is the one given.
  void Setup(const TesselOscillatorTuning* tuning, bool tempoSynced, const CTesselSampleZone* zone,
             CTesselSample* sample, float key);
  void SetKey(float key);
  // Per-block pitch offset in semitones and the chorus detune (left d/4 below, right d/4 above).
  void SetPitch(float semitones, float chorusDetune);
  // Start offset as a fraction of the zone.
  void SetStartPosition(float fraction);
  void RewindPosition();
  // Loop-position modulation: the offset in frames applied to the loop in force.
  void SetLoopOffset(double frames) { loopOffset_ = frames; }
  void UpdateLoopBounds();
  // Chooses loop zone trunc(x x count) of the sample (not for one-shots, chorus or zone loops).
  void SelectLoopZone(float x, bool atOnce, bool force);
  // One block into the buffer; true while the note still sounds. starved: the streamed data was
  // not there (the block is silence).
  bool RenderBlock(CTesselBuffer* buffer, bool* starved);
  void Release();
  // A parameter edit: 44 and 308 recompute the base ratio, 591 and 592 re-evaluate the loop.
  void OnParameterChanged(int32_t id);
  // Slice playback: tempo sync, the recorded tempo of a slice, the playback-speed modulation
  // (-1..+1 octaves) and the two slice voices at note start.
  void SetTempo(float bpm);
  void SetRecordedTempo(const CTsBeatMarker* slice);
  void SyncSliceTempo();
  void UpdateTempoRate();
  void SetPitchModulation(float octaves);
  void InitSegmentFades();
  // The RT voice hands a filter's tail count over as the limit of silent tail passes.
  void SetEndCountLimit(int32_t limit) { endCountLimit_ = limit; }
  // The RT zone marks the right oscillator of a chorus pair and its start delay.
  void SetRightChannel(bool flag) { rightChannel_ = flag; }
  void SetChorusDelay(int32_t frames) { chorusDelay_ = frames; }

  bool IsChorus() const { return chorus_; }
  bool IsLooping() const { return looping_; }
  bool IsReverse() const { return reverse_; }
  bool IsStereoSource() const { return stereoSource_; }
  float RatioLeft() const { return ratioLeft_; }
  float RatioRight() const { return ratioRight_; }
  double PositionLeft() const { return positionLeft_; }
  double LoopStart() const { return loopStart_; }
  double LoopEnd() const { return loopEnd_; }
  int32_t WrapCount() const { return wrapCount_; }
  int32_t EndCountLimit() const { return endCountLimit_; }
  float Gain() const { return gain_; }
  int32_t LoopZoneIndex() const { return loopZoneIndex_; }
  bool IsSliceMode() const { return sliceMode_; }
  bool IsTempoSynced() const { return tempoSynced_; }
  bool IsHighQuality() const { return highQuality_; }
  double SliceRatio() const { return sliceRatio_; }
  float Tempo() const { return static_cast<float>(tempo_); }
  const TsSliceVoice& SliceVoice(int i) const { return sliceVoices_[i]; }
  // The kernel the 8-tap loops take for a ratio (0..6).
  int KernelFor(float ratio) const;
  // The per-engine cap on the playback ratio of streamed data.
  float StreamingRatioCap() const { return ratioCap_; }

 protected:
  // Renders the block from in-memory data; the SSE class runs the same loops with its
  // interpolator.
  virtual void RenderResident(CTesselBuffer* buffer);
  template <class K>
  void RenderResidentWith(CTesselBuffer* buffer);
  template <class K, typename T>
  void RenderMemory(CTesselBuffer* buffer, const T* left, const T* right);
  template <class K, typename T, bool kSinc>
  void RenderFrames(float* out, int32_t stride, const T* data, int32_t count, float ratio, double* position);
  template <class K, typename T, bool kSinc>
  void RenderStereoFrames(float* out, const T* left, const T* right, int32_t count);
  template <class K, typename T, bool kSinc, bool kStereo>
  void RenderReverse(float* out, const T* left, const T* right);
  template <class K, typename T, bool kSinc, bool kStereo>
  void RenderSlice(float* out, const T* left, const T* right);
  // Slice frames from k while no voice event falls among them (kVoices sounding); returns where
  // it stopped.
  template <class K, typename T, bool kSinc, bool kStereo, int kVoices>
  int32_t SliceRun(float* out, const T* left, const T* right, const float* kernel, int32_t k,
                   tessel_osc::SliceRunVoice* run);
  // The fast groups of a run (from memory or streamed): a lone voice at its steady level, and a
  // crossfade (one voice fading out, the other in).
  template <class K, typename T, bool kSinc, bool kStereo, bool kUnity, bool kWindowed>
  int32_t SliceSteadyGroups(float* out, const tessel_osc::SliceSource<T>& source, const float* kernel, int32_t k,
                            double* position, double stop, float level, tessel_osc::SliceClock* clock);
  template <class K, typename T, bool kSinc, bool kStereo, bool kOutFirst, bool kWindowed>
  int32_t SliceCrossfadeGroups(float* out, const tessel_osc::SliceSource<T>* source, const float* kernel, int32_t k,
                               double* p, const tessel_osc::SliceRunVoice* voice, tessel_osc::SliceClock* clock);
  template <class K, typename T, bool kSinc, bool kStereo>
  void SliceFrame(float* out, const T* left, const T* right, const float* kernel, int32_t k, double limit);
  float SliceLevel(const tessel_osc::SliceRunVoice& v, double p) const;
  // The four levels of a group of one slice voice that is not steady (inside its fade-in, inside
  // its fade-out, or across an edge, frame by frame), in lanes of K.
  template <class K>
  typename K::Lanes SliceGroupLevels(const tessel_osc::SliceRunVoice& v, const double* x, const float* table,
                                     int32_t last) const;
  // Streamed data, forward: returns the starved flag (data late or missing).
  virtual bool RenderStreamed(CTesselBuffer* buffer);
  template <class K>
  bool RenderStreamedWith(CTesselBuffer* buffer);
  template <class K, typename T>
  bool RenderStreamedData(CTesselBuffer* buffer);
  // Frames from the request's windows of one data channel (or both, stereo); false when the data
  // ran out inside the block (the rest is silence).
  template <class K, typename T, bool kSinc>
  bool StreamFrames(float* out, int32_t stride, int channel, int32_t count, float ratio, double* position);
  template <class K, typename T, bool kSinc>
  bool StreamStereoFrames(float* out, int32_t count);
  // Streamed reverse and slice playback: false when a frame had no data (the rest is silence).
  template <class K, typename T, bool kSinc, bool kStereo>
  bool StreamReverse(float* out);
  template <class K, typename T, bool kSinc, bool kStereo>
  bool StreamSlice(float* out);
  // Streamed slice frames from k in groups of four while no voice event falls among them and
  // every sounding voice's frames lie in its windows in use; returns where it stopped.
  template <class K, typename T, bool kSinc, bool kStereo, int kVoices>
  int32_t StreamSliceRun(float* out, const float* kernel, int32_t k, tessel_osc::SliceRunVoice* run,
                         tessel_osc::StreamCursor<T> (*cursor)[2]);
  // One streamed slice frame by the full rules; *ok turns false when a frame has no data.
  template <class K, typename T, bool kSinc, bool kStereo>
  void StreamSliceFrame(float* out, const float* kernel, int32_t k, double limit,
                        tessel_osc::StreamCursor<T> (*cursor)[2], bool* ok);
  template <typename T>
  void TakeStreamWindows(tessel_osc::StreamCursor<T> (*cursor)[2]);
  template <typename T>
  void KeepStreamWindows(tessel_osc::StreamCursor<T> (*cursor)[2]);
  void PrefetchReverse();
  void PrefetchSlices();
  void FillSegment();
  void RunSilent(int32_t count, float ratio, double* position);
  int32_t ConsumeDelay(float* out, float ratio, double* position, bool left);

  double WrapReverse(double* position);
  // Slice playback: the clock's loop, a voice's trigger, and the slice plan.
  void StepSliceClock();
  void SliceTrigger(TsSliceVoice* voice, double p);
  double SliceStart() const;
  double NextSliceStart() const;
  double FadeInLength() const;
  double CrossfadeBeforeNext() const;
  void PlanEnteredSlice(TsSliceVoice* voice);
  void PlanStretch(TsSliceVoice* voice);
  void StartSliceVoice();
  void PlanCatchUp(TsSliceVoice* voice);
  void PlanFromCarry(TsSliceVoice* voice);
  void CopySliceSegment();
  void ChooseCrossfadeTable();
  void ClampSliceRatio();
  bool SwitchCondition() const;
  int32_t FirstSliceOfZone() const;
  int32_t SliceCount() const;
  const CTsBeatMarker* Slice(int32_t i) const;
  // Inline: the slice loops call it for every frame of every voice (and the SSE class's loops,
  // compiled for AVX, take it in with them).
  float CrossfadeLevel(double distance) const {
    if (crossfadeTable_ == nullptr) return 1.0f;
    // The table covers the slice fade; longer fades hold its last entry.
    if (!(distance > 0.0)) return crossfadeTable_[0];
    const int32_t i = distance >= crossfadeLast_ ? crossfadeLast_ : static_cast<int32_t>(distance);
    return crossfadeTable_[i];
  }
  double WrapForward(double* position);
  void SegmentSwitch();
  void EvaluateLoop();
  void SetLoopMode(bool looping);
  void KeepStartInLoop(double* start);
  float CappedRatio(double ratio) const;
  double BaseRatio();
  double PitchFactor(float semitones) const;
  // PitchFactor of the block's pitch, kept while the pitch stays the same (most blocks).
  double BlockPitchFactor(float semitones) {
    uint32_t bits;
    std::memcpy(&bits, &semitones, sizeof(bits));
    if (!blockFactorKnown_ || bits != blockFactorFor_) {
      blockFactor_ = PitchFactor(semitones);
      blockFactorFor_ = bits;
      blockFactorKnown_ = true;
    }
    return blockFactor_;
  }
  double blockFactor_ = 1.0;
  uint32_t blockFactorFor_ = 0;
  bool blockFactorKnown_ = false;
  void RefreshGuardFrames(double start, double end);
  void ClearGuardFrames();

  UTsRTOscillatorCreator* creator_;
  const TesselTableSet* tables_;
  double engineRate_;
  double enginePeriod_;
  int32_t blockFrames_;
  float ratioCap_;

  const TesselOscillatorTuning* tuning_ = nullptr;
  const CTesselSampleZone* zone_ = nullptr;
  CTesselSample* sample_ = nullptr;
  float key_ = 60.0f;

  bool stereoSource_ = false;
  bool releaseEndsLoop_ = false;
  bool gate_ = false;
  bool looping_ = false;
  int32_t wrapCount_ = 0;
  int32_t endCountLimit_ = 1;
  bool wholeZoneLoop_ = false;
  bool sampleLoopOn_ = false;
  bool reverse_ = false;
  bool sliceMode_ = false;
  bool tempoSynced_ = false;
  bool chorus_ = false;
  bool rightChannel_ = false;
  int32_t chorusDelay_ = 0;
  bool highQuality_ = false;
  bool streamed_ = false;
  TsStreamSegment segment_;
  TsStreamRequest request_;
  // The windows in use of the streamed reverse loop ([0]) and slice voices (by voice), each by
  // channel, kept from block to block while the sample's release count stays
  // streamWindowReleases_.
  TsStreamWindow streamWindow_[2][2];
  uint32_t streamWindowReleases_ = 0;

  const int16_t* int16_[2] = {};
  const float* float_[2] = {};
  int32_t bytesPerSample_ = 2;
  float gain_ = 1.0f / 32768.0f;

  double baseRatio_ = 1.0;
  float ratioLeft_ = 1.0f;
  float ratioRight_ = 1.0f;
  double rateFactor_ = 1.0;

  double positionLeft_ = 0.0;
  double positionRight_ = 0.0;
  double loopStart_ = 0.0;
  double loopEnd_ = 0.0;
  double loopLength_ = 0.0;
  double loopOffset_ = 0.0;
  double zoneStart_ = 0.0;
  double zoneEnd_ = 0.0;
  double zoneLength_ = 0.0;
  int32_t frameCount_ = 0;
  int32_t tailLength_ = kTailFrames;
  int32_t loopType_ = kLoopSustain;

  double currentStart_ = 0.0;
  double currentEnd_ = 0.0;
  double pendingStart_ = 0.0;
  double pendingEnd_ = 0.0;
  bool switchPending_ = false;
  bool switchAtOnce_ = false;
  int32_t loopZoneIndex_ = kNoLoopZone;

  // Slice playback.
  double pitchModRatio_ = 1.0;
  double tempoRatio_ = 1.0;
  double sliceRatio_ = 1.0;
  double tempo_ = 0.0;
  double recordedTempo_ = 0.0;
  int32_t sliceInPlay_ = 0;
  int32_t currentSlice_ = 0;
  int32_t nextSlice_ = 0;
  float sliceFade_ = 0.0f;
  float currentFade_ = 0.0f;
  float crossfade_ = 0.0f;
  float halfCrossfade_ = 0.0f;
  double fadeIn_ = 0.0;
  double carried_ = 0.0;
  double clockOffset_ = 0.0;
  double latchedOffset_ = 0.0;
  double plannedNextStart_ = 0.0;
  int32_t clockWrapCount_ = 0;
  // The slice clock's copy of the segment record and its loop.
  double clockOldStart_ = 0.0;
  double clockOldEnd_ = 0.0;
  double clockNewStart_ = 0.0;
  double clockNewEnd_ = 0.0;
  bool clockSwitchPending_ = false;
  bool clockSwitchAtOnce_ = false;
  int32_t clockLoopZone_ = kNoLoopZone;
  double clockLoopLength_ = 0.0;
  double clockLoopEnd_ = 0.0;
  const float* crossfadeTable_ = nullptr;
  int32_t crossfadeLast_ = 0;  // last index of the crossfade table
  TsSliceVoice sliceVoices_[2];
};
