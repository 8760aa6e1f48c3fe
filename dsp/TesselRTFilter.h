#pragma once
// The voice filter: a cascade of 0, 1, 2, 3 or 6 two-pole sections. The filter type hands it, per
// section, four corner frames of five 16-bit coefficient words (frequency x resonance square);
// once per block the filter smooths the frequency control, interpolates the corners bilinearly,
// decodes the words and ramps every coefficient linearly across the block. One filter serves all
// zones of a voice; each zone keeps its own section states.
//
// Thread: audio thread (Attach, Start, UpdateCoefficients, Process, OnParameterChanged); the
// response curve on the user-interface thread on a filter of its own. Nothing allocates after
// construction.
//
// CTesselRTSSEFilter overrides the ramped section runs: the four coefficient increments of a
// section are added with one four-wide addition. Its output equals the plain class's bit for bit.

#include <cstdint>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselDestination.h"

class CTesselFilter;
class CTesselRTFilter;
class CTesselChannelState;
class CTesselFilterPlugin;
class CTesselFilterPluginList;

// A coefficient word: a 4-bit exponent and a 12-bit mantissa of (word + 1).
float DecodeCoefficientWord(uint16_t word);

// The section states of one zone: per channel and section {s0, s1}.
struct TesselFilterState {
  alignas(16) float s[2][6][2];
  void Clear();
};

// One zone's block waiting for its voice filter (see CTesselRTFilter::ProcessGroup).
struct TesselFilterJob {
  CTesselRTFilter* filter = nullptr;
  TesselFilterState* state = nullptr;
  CTesselBuffer* input = nullptr;
  CTesselBuffer* output = nullptr;
  bool useStartCoefficients = false;
};

class CTesselRTFilter {
 public:
  static constexpr int kMaxSections = 6;
  static constexpr int kWords = 5;
  static constexpr uint8_t kNoOverride = 255;

  CTesselRTFilter(int32_t sampleRate, const CTesselChannelState* midi, int32_t blockFrames,
                  const CTesselFilterPluginList* registry);
  CTesselRTFilter(const CTesselRTFilter&) = delete;
  CTesselRTFilter& operator=(const CTesselRTFilter&) = delete;
  virtual ~CTesselRTFilter() = default;

  // Binds the filter to a voice's filter settings for a note on a part (0..63).
  void Attach(const CTesselFilter* settings, int32_t part);
  void Start();
  void UpdateCoefficients();
  // Filters one zone's block from input into output; useStart: the zone fades out and keeps the
  // coefficients of the last note start.
  void Process(TesselFilterState* state, CTesselBuffer* output, CTesselBuffer* input, bool useStartCoefficients);
  // A mono block through a single section without the limiter: the case the filters of several
  // voices can run together.
  bool CanProcessGrouped(const CTesselBuffer* input) const {
    return sectionCount_ == 1 && !limiterOn_ && !input->stereo;
  }
  // Runs the jobs (1..kTesselVoiceGroup, each CanProcessGrouped, each of its own filter) as Process
  // would, in one pass over the frames: a section's recursion is serial (about 12 processor cycles
  // a frame), and the independent recursions of several voices overlap in the processor. Each
  // keeps its own arithmetic in its own order, so every output equals Process's to the bit.
  static void ProcessGroup(TesselFilterJob* jobs, int count);
  void OnParameterChanged(int32_t id);
  // Response of the settings at count log-spaced frequencies from 20 Hz to 20 kHz, in dB.
  void ComputeResponse(int32_t count, float* frequencies, float* magnitudes);
  // For the filter types.
  void SetCornerFrames(int section, int row, const uint16_t* frameA, const uint16_t* frameB);
  void SetSectionCount(int count) { sectionCount_ = count == 1 || count == 2 || count == 3 || count == 6 ? count : 0; }
  void SetCoefficientGain(float k) { coefficientGain_ = k; }
  void EnableLimiter() {
    limiterOn_ = true;
    limiterGain_ = 1.0f;
  }

  // Slots.
  void CommitTarget();
  void LoadCurrentCoefficients();
  void SaveStartCoefficients();
  void LoadStartCoefficients();
  void ComputeRamp();
  void ClearRamp();
  void SmoothFrequency();

  CTesselDestination& Frequency() { return frequency_; }
  CTesselDestination& NoteOnResonance() { return noteOnResonance_; }
  CTesselDestination& RealtimeResonance() { return realtimeResonance_; }
  const CTesselFilterPlugin* Type() const { return type_; }
  int SectionCount() const { return sectionCount_; }
  bool IsStatic() const { return static_; }
  float SmoothingFactor() const { return static_cast<float>(smoothX_); }
  float ResonanceSnapshot() const { return resonance_; }
  float RealtimeResonanceSum() { return realtimeResonance_.GetValue() + resonance_; }
  const float* Target(int section) const { return target_[section]; }
  const uint16_t* Corner(int frame, int section) const { return corners_[frame][section]; }
  float LimiterGain() const { return limiterGain_; }
  bool IsLimiting() const { return limiterOn_; }
  // The output limiter over n frames in place (public for tests).
  void Limit(float* data, int32_t frames, bool stereo);

 protected:
  // Runs of the sections over one block; ramped: after each frame the working coefficients step
  // by their increments.
  virtual void RunRamped(const float* in, float* out, bool stereo);
  void RunStatic(float (*coefficients)[8], const float* in, float* out, bool stereo);
  void InterpolateFrames();
  void ConvertFrames();
  // The frequency and real-time resonance destinations, watched (see CTesselDestination::Watch).
  enum : int { kWFrequency, kWResonance };
  float Watched(CTesselDestination& d, int w) {
    const uint32_t bit = 1u << w;
    if ((changed_ & bit) != 0) {
      changed_ &= ~bit;
      watched_[w] = d.GetValue();
    }
    return watched_[w];
  }

  // What every block reads and writes comes first (with the coefficients a still block runs on),
  // then the other coefficient rows, the corner frames, the set-up and the destinations' bodies.
  // The SSE filter on a processor with AVX runs the same section code in the three-operand
  // encoding (fewer register copies; the arithmetic and its order are unchanged).
  bool threeOperand_ = false;
  bool static_ = false;
  bool limiterOn_ = false;
  uint8_t partOverride_ = kNoOverride;
  int sectionCount_ = 0;
  TesselFilterState* state_ = nullptr;
  uint32_t changed_ = 0;
  float watched_[2] = {};
  float resonance_ = 0.0f;
  float previousFrequency_ = 0.0f;
  float previousResonance_ = 0.0f;
  float smoothedFrequency_ = 1.0f;
  float coefficientGain_ = 4.0f;
  float limiterGain_ = 1.0f;
  double smoother_ = 0.0;
  double smoothX_ = 1.0;
  double smoothD_ = 1.0;
  // Each section's five coefficients in a 16-byte aligned row of eight floats: c0..c3 form one
  // vector, c4 follows.
  alignas(16) float current_[kMaxSections][8] = {};
  alignas(16) float working_[kMaxSections][8] = {};
  alignas(16) float ramp_[kMaxSections][8] = {};
  alignas(16) float target_[kMaxSections][8] = {};
  alignas(16) float start_[kMaxSections][8] = {};
  uint16_t corners_[4][kMaxSections][kWords] = {};
  uint16_t interpolated_[kMaxSections][kWords] = {};
  const CTesselChannelState* midi_;
  const CTesselFilterPluginList* registry_;
  const CTesselFilter* settings_ = nullptr;
  const CTesselFilterPlugin* type_ = nullptr;
  int32_t blockFrames_;
  float inverseBlock_;
  int32_t sampleRate_;
  float limiterTable_[16];
  CTesselDestination frequency_{CTesselDestination::kModeClampedSum, 1.0f};
  CTesselDestination noteOnResonance_{CTesselDestination::kModeSum, 0.0f};
  CTesselDestination realtimeResonance_{CTesselDestination::kModeSum, 0.0f};
};

class CTesselRTSSEFilter : public CTesselRTFilter {
 public:
  CTesselRTSSEFilter(int32_t sampleRate, const CTesselChannelState* midi, int32_t blockFrames,
                     const CTesselFilterPluginList* registry);

 protected:
  void RunRamped(const float* in, float* out, bool stereo) override;
};
