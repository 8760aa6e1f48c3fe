#pragma once
// The playing state of one sample zone inside a sounding voice: one sample oscillator, or a left
// and right pair when the zone's chorus is on, the zone's gain and pan matrix with per-block
// ramps, a short fade for starting and stopping without clicks, and the zone's own filter memory
// (the voice filter's coefficients are shared by all zones of the voice).
//
// Thread: audio thread (everything but construction, which happens when the engine starts).
// Nothing allocates after construction.

#include <cstdint>
#include <memory>

#include "dsp/TesselRTFilter.h"
#include "dsp/TesselRTOscillator.h"
#include "model/TesselIntrusiveList.h"

class CTesselBuffer;
class CTesselSample;
class CTesselSampleZone;
class TesselTableSet;
class UTesselCreator;

class CTesselRTSampleZone : public CTesselDoubleLinkObject {
 public:
  enum FadeState : int32_t { kFadingIn = 0, kSteady = 6, kFadingOut = 7, kDone = 8 };

  // The oscillators come from the factory (plain or SSE by the SSE flag), made with the
  // oscillator creator. starvedIndicator: raised when a streamed block came too late (may be
  // null). IsValid is false when an oscillator could not be made.
  CTesselRTSampleZone(const TesselTableSet* tables, int32_t sampleRate, int32_t blockSize,
                      UTsRTOscillatorCreator* creator, UTesselCreator* factory, bool* starvedIndicator = nullptr);
  bool IsValid() const { return oscillator1_ != nullptr && oscillator2_ != nullptr; }
  CTesselRTSampleZone(const CTesselRTSampleZone&) = delete;
  CTesselRTSampleZone& operator=(const CTesselRTSampleZone&) = delete;
  virtual ~CTesselRTSampleZone() = default;

  void Setup(const TesselOscillatorTuning* tuning, bool classic, const CTesselSampleZone* zone,
             CTesselSample* sample, float key, float weight, bool tempoPlayback, float chorusWidth);
  void SetKey(float key);
  // Gain and pan of the first block (no ramp from an earlier block).
  void Start(float gain, float pan);
  void Rewind();
  // Pitch offset in semitones and the chorus detune, for both oscillators.
  void SetPitch(float semitones, float chorusDetune);
  // The chorus start delay in frames: positive delays the left oscillator, negative the right.
  void SetChorusDelay(int32_t frames);
  void SetStartPosition(float fraction);
  void SetEndCountLimit(int32_t limit);
  void Release();
  // Slice playback: the tempo (tempo-synced zones, when it differs from the oscillator's own),
  // the playback-speed modulation in octaves and the two slice voices at note start.
  void SetTempo(float bpm);
  // Loop choice and loop position, for both oscillators: a loop zone by its 0..1 selector, and
  // the loop offset in frames (looping, not tempo-synced oscillators only).
  void SelectLoopZone(float x, bool atOnce, bool force);
  void SetLoopOffset(double frames);
  void SetPitchModulation(float octaves);
  void InitSegmentFades();
  // A parameter edit: 59 (chorus width) sets the pair and its width; others go to the oscillators.
  void ParameterChanged(int32_t id);
  void FadeIn();
  void FadeOut();
  void Revive();

  // One block of the oscillators into the zone buffer; true while either still sounds.
  bool RenderBlock(CTesselBuffer* buffer);
  // Adds the filtered block into the voice output with the gain and pan ramps.
  // accumulate false: the output's samples are taken as zeros (the first zone of a block), so the
  // caller need not clear it first.
  void Mix(const CTesselBuffer* filtered, float voiceGain, float voicePan, CTesselBuffer* output,
           bool accumulate = true);

  TesselFilterState* FilterState() { return &filterState_; }
  bool IsEnded() const { return ended_; }
  bool IsPaired() const { return paired_; }
  bool IsStereo() const;
  int32_t Fade() const { return fadeState_; }
  float FadeLevel() const { return fadeLevel_; }
  const CTesselSampleZone* ModelZone() const { return zone_; }
  const CTesselSample* Sample() const { return sample_; }
  CTesselRTSampleZone* Next() const { return static_cast<CTesselRTSampleZone*>(next); }

  // A voice's zone list counts the uses of the zones' samples (the shared pool does not):
  // appending raises the sample's use count, unlinking releases the use.
  static void AppendCounted(CTesselRTSampleZoneList* list, CTesselRTSampleZone* zone);
  static void UnlinkCounted(CTesselRTSampleZoneList* list, CTesselRTSampleZone* zone);
  CTesselRTOscillator& Oscillator(int i) { return i == 0 ? *oscillator1_ : *oscillator2_; }
  // The pan matrix: left to left, right to right, left to right, right to left.
  const float* PanGains() const { return pan_; }

 private:
  void ComputeGains(float voiceGain, float voicePan, float out[4]);
  void ComputePanMatrix(float g, float clamped, bool stereo, float out[4]) const;
  void StepFade();

  const TesselTableSet* tables_;
  bool* starvedIndicator_;
  const CTesselSampleZone* zone_ = nullptr;
  CTesselSample* sample_ = nullptr;
  const TesselOscillatorTuning* tuning_ = nullptr;
  std::unique_ptr<CTesselRTOscillator> oscillator1_;
  std::unique_ptr<CTesselRTOscillator> oscillator2_;
  float weight_ = 1.0f;
  int32_t blockSize_;
  double inverseBlock_;
  float gain_ = 1.0f;
  float pan_[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float width_ = 1.0f;
  bool paired_ = false;
  bool ended_ = false;
  bool classic_ = false;
  float fadeLevel_ = 1.0f;
  // The pan matrix of the last block and what it was formed from (gain, position, width and
  // layout, as bit patterns): an unchanged set gives the same matrix.
  uint32_t gainsFor_[4] = {};
  float gains_[4] = {};
  bool gainsKnown_ = false;
  int32_t fadeState_ = kSteady;
  float fadeStep_;
  TesselFilterState filterState_;
};
