// Thread: audio thread (the response curve: user-interface thread, on its own filter).
#include "dsp/TesselRTFilter.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselChannelState.h"
#include "dsp/TesselFilterTypes.h"
#include "model/TesselConfig.h"
#include "model/TesselVoiceBlocks.h"

// Runs audio blocks through a cascade of second-order recursive sections whose coefficients start
// as 16-bit words. The words are interpolated between four corners, decoded into target_, turned
// into per-frame increments in ramp_, and consumed by a section run that updates the caller's
// states. Attach binds the settings and Start computes the first coefficients. UpdateCoefficients
// then goes before a block's Process or ProcessGroup calls and CommitTarget after them, so the
// next block begins where this one ended. ProcessGroup puts single-section mono jobs into vector
// lanes, and ComputeResponse evaluates the same coefficients as a frequency curve.
float DecodeCoefficientWord(uint16_t word) {
  const uint32_t n = static_cast<uint32_t>(word) + 1u;
  if (n == 65536u) return 1.0f;
  // Without this case word 0 would decode to 1/4096 of 2^-15 instead of an exact zero.
  if (n == 1u) return 0.0f;
  const int32_t exponent = static_cast<int32_t>(n >> 12);
  const double mantissa = static_cast<double>(n & 0xFFFu);
  // From exponent 1 upward the mantissa has an implied leading 4096. Word 0x7FFF gives n = 0x8000,
  // exponent 8 and mantissa 0, so 0.5 * 2^-7 = 2^-8.
  if (exponent >= 1) return static_cast<float>((4096.0 + mantissa) / 8192.0 * std::ldexp(1.0, exponent - 15));
  // Exponent 0 has no implied leading bit and falls linearly toward zero. It joins the branch
  // above without a jump: n = 4095 gives just under 2^-15, and n = 4096 gives 2^-15.
  return static_cast<float>(mantissa / 4096.0 * std::ldexp(1.0, -15));
}

void TesselFilterState::Clear() { std::memset(s, 0, sizeof(s)); }

namespace {

// Gain factor per frame, indexed by the integer part of the limited magnitude. Entries 0 and 1 let
// the gain recover slowly; from 2 upward the gain is pulled down, faster for larger overshoots.
constexpr float kLimiterSteps[16] = {1.0001f, 1.0001f, 0.996f, 0.99f, 0.92f, 0.5f, 0.2f, 0.16f,
                                     0.12f,   0.12f,   0.12f,  0.12f, 0.12f, 0.12f, 0.12f, 0.12f};

// One block through N sections; each channel with its own states, both with the same
// coefficients. kRamp: after every frame each coefficient steps by its increment; kVector: the
// four increments c0..c3 of a section are added as one vector.
template <int N, bool kStereo, bool kRamp, bool kVector>
void RunSections(float (*working)[8], const float (*ramp)[8], TesselFilterState* state, const float* in,
                 float* out, int32_t frames) {
  constexpr int kChannels = kStereo ? 2 : 1;
  // Coefficients and states are worked on in local copies and written back after the last frame.
  // The 16-byte alignment is required by the aligned load and store of the vector increment.
  alignas(16) float c[N][8];
  float s[kChannels][N][2];
  for (int k = 0; k < N; ++k) {
    for (int j = 0; j < 8; ++j) c[k][j] = working[k][j];
    for (int ch = 0; ch < kChannels; ++ch) {
      s[ch][k][0] = state->s[ch][k][0];
      s[ch][k][1] = state->s[ch][k][1];
    }
  }
  // Four frames a pass: the recursion stays serial, the loop's own bookkeeping is shared.
#pragma GCC unroll 4
  for (int32_t f = 0; f < frames; ++f) {
    for (int ch = 0; ch < kChannels; ++ch) {
      float x = in[f * kChannels + ch];
      for (int k = 0; k < N; ++k) {
        const float s0 = s[ch][k][0];
        const float s1 = s[ch][k][1];
        // With s1 being s0 one frame earlier, the section equals a biquad with denominator 1, c2 -
        // 2, 1 - c3 and numerator c4 * (1, c0 - 2, 1 - c1). ComputeResponse relies on this form,
        // so the two must change together.
        const float w = x + c[k][3] * s1 - c[k][2] * s0;
        // The output becomes x, the input of the next section in the cascade.
        x = c[k][4] * (w + c[k][0] * s0 - c[k][1] * s1);
        s[ch][k][0] = w + 2.0f * s0 - s1;
        s[ch][k][1] = s0;
      }
      out[f * kChannels + ch] = x;
    }
    // Stepping after the channel loop gives both channels of a frame the same coefficients. Frame
    // f uses start + f * increment, so the first frame still runs on the unchanged start values.
    if constexpr (kRamp) {
      for (int k = 0; k < N; ++k) {
        if constexpr (kVector) {
          _mm_store_ps(c[k], _mm_add_ps(_mm_load_ps(c[k]), _mm_load_ps(ramp[k])));
        } else {
          for (int j = 0; j < 4; ++j) c[k][j] += ramp[k][j];
        }
        c[k][4] += ramp[k][4];
      }
    }
  }
  for (int k = 0; k < N; ++k) {
    if constexpr (kRamp) {
      for (int j = 0; j < 5; ++j) working[k][j] = c[k][j];
    }
    for (int ch = 0; ch < kChannels; ++ch) {
      state->s[ch][k][0] = s[ch][k][0];
      state->s[ch][k][1] = s[ch][k][1];
    }
  }
}

template <bool kRamp, bool kVector>
void RunBySections(int sections, bool stereo, float (*working)[8], const float (*ramp)[8], TesselFilterState* state,
                   const float* in, float* out, int32_t frames) {
  // The key packs both choices into one number: 3 sections in stereo give 3 * 2 + 1 = 7. Counts
  // without a case leave the output untouched; SetSectionCount turns them into 0, which Process
  // handles by copying.
  switch (sections * 2 + (stereo ? 1 : 0)) {
    case 2: RunSections<1, false, kRamp, kVector>(working, ramp, state, in, out, frames); break;
    case 3: RunSections<1, true, kRamp, kVector>(working, ramp, state, in, out, frames); break;
    case 4: RunSections<2, false, kRamp, kVector>(working, ramp, state, in, out, frames); break;
    case 5: RunSections<2, true, kRamp, kVector>(working, ramp, state, in, out, frames); break;
    case 6: RunSections<3, false, kRamp, kVector>(working, ramp, state, in, out, frames); break;
    case 7: RunSections<3, true, kRamp, kVector>(working, ramp, state, in, out, frames); break;
    case 12: RunSections<6, false, kRamp, kVector>(working, ramp, state, in, out, frames); break;
    case 13: RunSections<6, true, kRamp, kVector>(working, ramp, state, in, out, frames); break;
    default: break;
  }
}

// One voice's single mono section in a grouped run: its coefficients (the working row when it
// ramps), its increments (null: a still block) and its states.
struct Chain {
  // Written back only when ramp is set, so the stored row that a still block points to is never
  // modified.
  float* c;
  const float* ramp;
  float* s;
  const float* in;
  float* out;
};

// Chains in the lanes of V vectors, four to a vector: each lane runs exactly the arithmetic of
// RunSections<1, false, ...> (per-lane multiplies and adds round as the scalar ones do), and the
// V recursions overlap. Four frames of each chain are loaded at once and turned into four frames
// of lanes. kRamp: 0 all still, 1 all ramped, 2 mixed (a still lane keeps its coefficients).
template <int V, int kRamp>
void RunLanes(const Chain* chains, int32_t frames) {
  // c[v][j] holds coefficient j of four chains, one chain per lane.
  __m128 c[V][5];
  __m128 r[V][5];
  __m128 ramped[V];
  __m128 s0[V];
  __m128 s1[V];
  for (int v = 0; v < V; ++v) {
    const Chain* q = chains + 4 * v;
    for (int j = 0; j < 5; ++j) {
      c[v][j] = _mm_setr_ps(q[0].c[j], q[1].c[j], q[2].c[j], q[3].c[j]);
      alignas(16) float step[4];
      for (int i = 0; i < 4; ++i) step[i] = q[i].ramp != nullptr ? q[i].ramp[j] : 0.0f;
      r[v][j] = _mm_load_ps(step);
    }
    // All bits set marks a ramping lane, so the mask can choose between stepped and unstepped
    // coefficients without a branch.
    alignas(16) uint32_t mask[4];
    for (int i = 0; i < 4; ++i) mask[i] = q[i].ramp != nullptr ? ~0u : 0u;
    ramped[v] = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
    s0[v] = _mm_setr_ps(q[0].s[0], q[1].s[0], q[2].s[0], q[3].s[0]);
    s1[v] = _mm_setr_ps(q[0].s[1], q[1].s[1], q[2].s[1], q[3].s[1]);
  }
  const __m128 two = _mm_set1_ps(2.0f);
  const auto frame = [&](int v, __m128 x) {
    const __m128 w = _mm_sub_ps(_mm_add_ps(x, _mm_mul_ps(c[v][3], s1[v])), _mm_mul_ps(c[v][2], s0[v]));
    const __m128 y =
        _mm_mul_ps(c[v][4], _mm_sub_ps(_mm_add_ps(w, _mm_mul_ps(c[v][0], s0[v])), _mm_mul_ps(c[v][1], s1[v])));
    const __m128 next = _mm_sub_ps(_mm_add_ps(w, _mm_mul_ps(two, s0[v])), s1[v]);
    // next was computed from the old s1, so the shift has to come after it and before s0 is
    // replaced.
    s1[v] = s0[v];
    s0[v] = next;
    if constexpr (kRamp == 1) {
      for (int j = 0; j < 5; ++j) c[v][j] = _mm_add_ps(c[v][j], r[v][j]);
    } else if constexpr (kRamp == 2) {
      for (int j = 0; j < 5; ++j) {
        c[v][j] = _mm_or_ps(_mm_and_ps(ramped[v], _mm_add_ps(c[v][j], r[v][j])), _mm_andnot_ps(ramped[v], c[v][j]));
      }
    }
    return y;
  };
  int32_t f = 0;
  for (; f + 4 <= frames; f += 4) {
    __m128 x[V][4];
    for (int v = 0; v < V; ++v) {
      for (int i = 0; i < 4; ++i) x[v][i] = _mm_loadu_ps(chains[4 * v + i].in + f);
      // Before the transpose x[v][i] holds four frames of chain i; afterwards it holds frame f + i
      // of all four chains, which is the layout the recursion needs.
      _MM_TRANSPOSE4_PS(x[v][0], x[v][1], x[v][2], x[v][3]);
    }
    // Frames form the outer loop because each one depends on the states left by the frame before.
    // The vectors inside are independent of each other and can overlap.
    for (int k = 0; k < 4; ++k) {
      for (int v = 0; v < V; ++v) x[v][k] = frame(v, x[v][k]);
    }
    for (int v = 0; v < V; ++v) {
      // Transposing again restores one row of four consecutive frames per chain for the stores.
      _MM_TRANSPOSE4_PS(x[v][0], x[v][1], x[v][2], x[v][3]);
      for (int i = 0; i < 4; ++i) _mm_storeu_ps(chains[4 * v + i].out + f, x[v][i]);
    }
  }
  // Takes the one to three frames left when the block is no multiple of four: 66 frames make 16
  // passes above and two here.
  for (; f < frames; ++f) {
    for (int v = 0; v < V; ++v) {
      const Chain* q = chains + 4 * v;
      alignas(16) float y[4];
      _mm_store_ps(y, frame(v, _mm_setr_ps(q[0].in[f], q[1].in[f], q[2].in[f], q[3].in[f])));
      for (int i = 0; i < 4; ++i) q[i].out[f] = y[i];
    }
  }
  for (int v = 0; v < V; ++v) {
    const Chain* q = chains + 4 * v;
    alignas(16) float lanes[4];
    if constexpr (kRamp != 0) {
      for (int j = 0; j < 5; ++j) {
        _mm_store_ps(lanes, c[v][j]);
        for (int i = 0; i < 4; ++i) {
          // A still lane points straight at its filter's start_ or current_ row, so only ramping
          // lanes store coefficients.
          if (q[i].ramp != nullptr) q[i].c[j] = lanes[i];
        }
      }
    }
    _mm_store_ps(lanes, s0[v]);
    for (int i = 0; i < 4; ++i) q[i].s[0] = lanes[i];
    _mm_store_ps(lanes, s1[v]);
    for (int i = 0; i < 4; ++i) q[i].s[1] = lanes[i];
  }
}

template <int V>
void RunLanesRamped(int ramped, const Chain* chains, int32_t frames) {
  // The masked form is needed only for a mixture. With V = 2, a count of 0 or 8 takes a uniform
  // run, while 3 takes the mixed one.
  if (ramped == 0) {
    RunLanes<V, 0>(chains, frames);
  } else if (ramped == 4 * V) {
    RunLanes<V, 1>(chains, frames);
  } else {
    RunLanes<V, 2>(chains, frames);
  }
}

// lanes: 4 or 8 chains.
void RunGroup(int lanes, int ramped, const Chain* chains, int32_t frames) {
  if (lanes == 8) {
    RunLanesRamped<2>(ramped, chains, frames);
  } else {
    RunLanesRamped<1>(ramped, chains, frames);
  }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TESSEL_THREE_OPERAND 1
// May be called only after HasThreeOperandEncoding returned true, since a processor without AVX
// cannot execute these instructions. threeOperand_ carries that answer to the call sites.
__attribute__((target("avx"), flatten)) void RunGroupVex(int lanes, int ramped, const Chain* chains,
                                                         int32_t frames) {
  RunGroup(lanes, ramped, chains, frames);
}

// The section runs compiled for AVX: everything they call is inlined into them, so the whole loop
// uses the VEX encoding. No fused multiply-add: the results are those of the runs above.
template <bool kRamp, bool kVector>
__attribute__((target("avx"), flatten)) void RunBySectionsVex(int sections, bool stereo, float (*working)[8],
                                                              const float (*ramp)[8], TesselFilterState* state,
                                                              const float* in, float* out, int32_t frames) {
  RunBySections<kRamp, kVector>(sections, stereo, working, ramp, state, in, out, frames);
}

bool HasThreeOperandEncoding() { return __builtin_cpu_supports("avx"); }
#else
bool HasThreeOperandEncoding() { return false; }
#endif

// Bilinear interpolation of one word: differences as signed integers, products truncated toward
// zero, every result kept to 16 bits.
uint16_t Lerp16(uint16_t a, uint16_t b, float t) {
  // Truncation pulls the result toward a in both directions: from 10 to 7 at t = 0.5 the step -1.5
  // becomes -1, giving 9, and from 7 to 10 it gives 8. With t within 0..1 the result stays between
  // a and b.
  const int32_t difference = static_cast<int32_t>(b) - static_cast<int32_t>(a);
  return static_cast<uint16_t>(a + static_cast<int32_t>(static_cast<float>(difference) * t));
}

// NaN fails both comparisons and becomes 0, so the integer conversion in Lerp16 always gets a
// finite product.
float Clamp01(float v) { return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f); }

}  // namespace

CTesselRTFilter::CTesselRTFilter(int32_t sampleRate, const CTesselChannelState* midi, int32_t blockFrames,
                                 const CTesselFilterPluginList* registry)
    : midi_(midi),
      registry_(registry),
      blockFrames_(blockFrames),
      inverseBlock_(blockFrames > 0 ? 1.0f / static_cast<float>(blockFrames) : 0.0f),
      sampleRate_(sampleRate) {
  // Each destination is tied to one bit of changed_, the bit Watched tests and clears when it
  // refreshes its cached value.
  frequency_.Watch(&changed_, 1u << kWFrequency);
  realtimeResonance_.Watch(&changed_, 1u << kWResonance);
  for (int i = 0; i < 16; ++i) {
    double v = kLimiterSteps[i];
    // The factors apply once per frame, so a doubled rate needs the square root and a quadrupled
    // one the fourth root to keep the speed in time. A factor of 0.5 becomes about 0.707 and then
    // 0.841.
    if (sampleRate > 65000) v = std::sqrt(v);
    if (sampleRate > 130000) v = std::sqrt(v);
    limiterTable_[i] = static_cast<float>(v);
  }
  // The smoothing factor: the lag table at position 0.2. Each filter keeps its own, so engines
  // of different rates or block sizes never share one.
  smoothX_ = 1.0 + 0.2 * (std::sqrt(2.0) * 0.01 * sampleRate / std::max(blockFrames, 1) - 1.0);
  // At 44100 Hz and 64 frames smoothX_ is about 2.749 and smoothD_ about 0.364, so each block
  // covers roughly 36 percent of the remaining distance.
  smoothD_ = 1.0 / smoothX_;
}

// ---------------------------------------------------------------------------------------------
// Coefficient slots

void CTesselRTFilter::CommitTarget() { std::memcpy(current_, target_, sizeof(current_)); }
// A ramped run changes working_, while current_ keeps the block's starting point. Reloading before
// each run lets several zones ramp over the same values.
void CTesselRTFilter::LoadCurrentCoefficients() { std::memcpy(working_, current_, sizeof(working_)); }
void CTesselRTFilter::SaveStartCoefficients() { std::memcpy(start_, current_, sizeof(start_)); }
void CTesselRTFilter::LoadStartCoefficients() { std::memcpy(working_, start_, sizeof(working_)); }
void CTesselRTFilter::ClearRamp() { std::memset(ramp_, 0, sizeof(ramp_)); }

// Going from 0.10 to 0.74 over 64 frames gives a step of 0.01; the last frame runs at 0.73 and the
// stepped value then reaches the target up to rounding. CommitTarget stores the exact target, so
// rounding does not build up over blocks.
void CTesselRTFilter::ComputeRamp() {
  for (int k = 0; k < kMaxSections; ++k) {
    for (int j = 0; j < kWords; ++j) ramp_[k][j] = (target_[k][j] - current_[k][j]) * inverseBlock_;
  }
}

// One-pole smoothing, advanced once per call: the output moves by smoothD_ times its distance to
// the control. With a factor of 0.25, a jump from 0 to 1 yields 0.25 and then 0.4375. The
// accumulator is kept scaled by smoothX_.
void CTesselRTFilter::SmoothFrequency() {
  const float f = Watched(frequency_, kWFrequency);
  smoother_ -= smoother_ * smoothD_;
  smoother_ += f;
  // Ends the endless decay toward zero, so the smoothed value becomes exactly 0 and the equality
  // test in UpdateCoefficients can succeed.
  if (smoother_ > -0.0001 && smoother_ < 0.0001) smoother_ = 0.0;
  smoothedFrequency_ = static_cast<float>(smoothD_ * smoother_);
}

// frameA is the corner at frequency 0 and frameB the one at frequency 1; row 0 is the low
// resonance edge, any other row the high one. Both pointers must supply kWords words. An invalid
// section is ignored.
void CTesselRTFilter::SetCornerFrames(int section, int row, const uint16_t* frameA, const uint16_t* frameB) {
  if (section < 0 || section >= kMaxSections) return;
  const int first = row != 0 ? 2 : 0;
  std::memcpy(corners_[first][section], frameA, sizeof(uint16_t) * kWords);
  std::memcpy(corners_[first + 1][section], frameB, sizeof(uint16_t) * kWords);
}

// Blends along frequency first, then along resonance. Working on encoded words makes the sweep
// nearly geometric: halfway between words 0x3FFF (2^-12) and 0x5FFF (2^-10) lies 0x4FFF, which
// decodes to 2^-11.
void CTesselRTFilter::InterpolateFrames() {
  const float u = Clamp01(smoothedFrequency_);
  const float v = Clamp01(Watched(realtimeResonance_, kWResonance) + resonance_);
  for (int k = 0; k < sectionCount_; ++k) {
    for (int j = 0; j < kWords; ++j) {
      const uint16_t lo = Lerp16(corners_[0][k][j], corners_[1][k][j], u);
      const uint16_t hi = Lerp16(corners_[2][k][j], corners_[3][k][j], u);
      interpolated_[k][j] = Lerp16(lo, hi, v);
    }
  }
}

void CTesselRTFilter::ConvertFrames() {
  for (int k = 0; k < sectionCount_; ++k) {
    const float a0 = DecodeCoefficientWord(interpolated_[k][0]);
    const float a1 = DecodeCoefficientWord(interpolated_[k][1]);
    const float a2 = DecodeCoefficientWord(interpolated_[k][2]);
    const float a3 = DecodeCoefficientWord(interpolated_[k][3]);
    const float a4 = DecodeCoefficientWord(interpolated_[k][4]);
    // Adding a1 here and a3 below makes c0 - c1 equal 4 * a0 and c2 - c3 equal 4 * a2. The
    // section's gain at 0 Hz is therefore c4 * a0 / a2, whatever a1 and a3 are.
    target_[k][0] = 4.0f * a0 + a1;
    target_[k][1] = a1;
    target_[k][2] = 4.0f * a2 + a3;
    target_[k][3] = a3;
    target_[k][4] = coefficientGain_ * a4;
  }
}

// ---------------------------------------------------------------------------------------------
// Note life

void CTesselRTFilter::Attach(const CTesselFilter* settings, int32_t part) {
  // Only the pointer is kept. Start and OnParameterChanged read through it later, so the settings
  // must outlive the binding.
  settings_ = settings;
  partOverride_ = kNoOverride;
  // Without channel state, or with a part out of range, the settings' own type applies.
  if (midi_ != nullptr && part >= 0 && part < kTesselMidiChannelCount) partOverride_ = midi_->filterOverride[part];
  coefficientGain_ = 4.0f;
  frequency_.Reset(settings->frequency);
  smoothedFrequency_ = frequency_.GetValue();
  noteOnResonance_.Reset(settings->gain);
  resonance_ = noteOnResonance_.GetValue();
  // 2^32 lies far outside the control range and serves as a value no block can match, until Start
  // stores the real ones.
  previousFrequency_ = 4294967296.0f;
  previousResonance_ = 4294967296.0f;
  realtimeResonance_.Reset(0.0f);
  const int id = partOverride_ != kNoOverride ? partOverride_ : settings->type;
  // Without a registry there is no type; Start then selects zero sections and Process passes the
  // input through.
  type_ = registry_ != nullptr ? registry_->Entry(id) : nullptr;
  limiterOn_ = false;
}

// Snaps everything to the note's initial values without a glide. The order matters: LoadFrames
// supplies the corners that are interpolated, and SaveStartCoefficients copies current_, so it
// must follow CommitTarget.
void CTesselRTFilter::Start() {
  resonance_ = noteOnResonance_.GetValue();
  previousResonance_ = realtimeResonance_.GetValue() + resonance_;
  previousFrequency_ = smoothedFrequency_ = frequency_.GetValue();
  // The accumulator's resting value for this frequency: multiplied by smoothD_ it gives the
  // frequency back, so the first block does not sweep up from zero.
  smoother_ = smoothX_ * frequency_.GetValue();
  ClearRamp();
  if (type_ == nullptr || settings_ == nullptr) {
    sectionCount_ = 0;
    return;
  }
  type_->LoadFrames(settings_, this);
  InterpolateFrames();
  ConvertFrames();
  CommitTarget();
  SaveStartCoefficients();
}

void CTesselRTFilter::UpdateCoefficients() {
  SmoothFrequency();
  static_ = false;
  const float resonance = Watched(realtimeResonance_, kWResonance) + resonance_;
  // When neither control moved, interpolation is skipped and Process runs on current_. That row
  // must already hold the last target, which is why a ramped block has to be followed by
  // CommitTarget.
  if (smoothedFrequency_ == previousFrequency_ && resonance == previousResonance_) {
    static_ = true;
    return;
  }
  previousFrequency_ = smoothedFrequency_;
  previousResonance_ = resonance;
  InterpolateFrames();
  ConvertFrames();
  ComputeRamp();
}

void CTesselRTFilter::OnParameterChanged(int32_t id) {
  if (settings_ == nullptr) return;
  if (id == 83) {
    // Only the base changes here; the smoother carries the filter to the new frequency over the
    // following blocks.
    frequency_.SetBase(settings_->frequency);
  } else if (id == 84) {
    noteOnResonance_.SetBase(settings_->gain);
    realtimeResonance_.SetBase(settings_->gain);
  } else if (id >= 85 && id <= 92) {
    if (type_ == nullptr) return;
    type_->LoadFrames(settings_, this);
    InterpolateFrames();
    ConvertFrames();
    // Makes the new coefficients current at once, without a ramp.
    CommitTarget();
  } else if (id >= 380 && id <= 409) {
    if (type_ == nullptr) return;
    type_->LoadFrames(settings_, this);
    // Forces the comparison in the next UpdateCoefficients to fail even if no control moved, so
    // the new corners are interpolated and reached by a ramp.
    previousFrequency_ -= 2.0f;
  }
}

// ---------------------------------------------------------------------------------------------
// Block work

void CTesselRTFilter::RunRamped(const float* in, float* out, bool stereo) {
  RunBySections<true, false>(sectionCount_, stereo, working_, ramp_, state_, in, out, blockFrames_);
}

void CTesselRTFilter::RunStatic(float (*coefficients)[8], const float* in, float* out, bool stereo) {
#ifdef TESSEL_THREE_OPERAND
  if (threeOperand_) {
    // ramp_ only fills the parameter here; a run without ramping does not read it.
    RunBySectionsVex<false, false>(sectionCount_, stereo, coefficients, ramp_, state_, in, out, blockFrames_);
    return;
  }
#endif
  RunBySections<false, false>(sectionCount_, stereo, coefficients, ramp_, state_, in, out, blockFrames_);
}

CTesselRTSSEFilter::CTesselRTSSEFilter(int32_t sampleRate, const CTesselChannelState* midi, int32_t blockFrames,
                                       const CTesselFilterPluginList* registry)
    : CTesselRTFilter(sampleRate, midi, blockFrames, registry) {
  // The base class leaves the flag false, so only this class can take the AVX paths.
  threeOperand_ = HasThreeOperandEncoding();
}

void CTesselRTSSEFilter::RunRamped(const float* in, float* out, bool stereo) {
#ifdef TESSEL_THREE_OPERAND
  if (threeOperand_) {
    RunBySectionsVex<true, true>(sectionCount_, stereo, working_, ramp_, state_, in, out, blockFrames_);
    return;
  }
#endif
  RunBySections<true, true>(sectionCount_, stereo, working_, ramp_, state_, in, out, blockFrames_);
}

// Filters blockFrames_ frames and leaves the advanced section states in state. UpdateCoefficients
// must have run for this block, because static_ and ramp_ decide how it is filtered.
void CTesselRTFilter::Process(TesselFilterState* state, CTesselBuffer* output, CTesselBuffer* input,
                              bool useStartCoefficients) {
  state_ = state;
  input->readCursor = input->writeCursor = input->data;
  output->readCursor = output->writeCursor = output->data;
  output->SetStereo(input->stereo);
  // A still block reads its coefficients where they are kept; only a ramp works on a copy.
  if (sectionCount_ == 0) {
    output->CopyFrom(input);
  } else if (useStartCoefficients) {
    // Tested before static_, so a zone using the start coefficients is unaffected by ramps that
    // other zones of the voice follow.
    RunStatic(start_, input->data, output->data, input->stereo);
  } else if (static_) {
    RunStatic(current_, input->data, output->data, input->stereo);
  } else {
    LoadCurrentCoefficients();
    RunRamped(input->data, output->data, input->stereo);
  }
  if (limiterOn_) Limit(output->data, blockFrames_, input->stereo);
}

void CTesselRTFilter::ProcessGroup(TesselFilterJob* jobs, int count) {
  static_assert(kTesselVoiceGroup == 8, "the lanes of two vectors");
  // An invalid count returns without touching any output.
  if (count <= 0 || count > kTesselVoiceGroup) return;
  if (count == 1) {
    jobs[0].filter->Process(jobs[0].state, jobs[0].output, jobs[0].input, jobs[0].useStartCoefficients);
    return;
  }
  Chain chains[8];
  int ramped = 0;
  bool threeOperand = true;
  int32_t frames = 0;
  for (int i = 0; i < count; ++i) {
    TesselFilterJob& job = jobs[i];
    CTesselRTFilter& filter = *job.filter;
    job.input->readCursor = job.input->writeCursor = job.input->data;
    job.output->readCursor = job.output->writeCursor = job.output->data;
    job.output->SetStereo(false);
    filter.state_ = job.state;
    // One filter without the AVX flag sends the whole group down the plain path.
    threeOperand = threeOperand && filter.threeOperand_;
    // The last job's block size is used for all lanes, so the filters in a group must share the
    // same one.
    frames = filter.blockFrames_;
    Chain& chain = chains[i];
    // Section 0 of channel 0 is all a grouped job has, which is why CanProcessGrouped demands one
    // section and mono input.
    chain = {nullptr, nullptr, job.state->s[0][0], job.input->data, job.output->data};
    if (job.useStartCoefficients) {
      chain.c = filter.start_[0];
    } else if (filter.static_) {
      chain.c = filter.current_[0];
    } else {
      filter.LoadCurrentCoefficients();
      chain.c = filter.working_[0];
      chain.ramp = filter.ramp_[0];
      ++ramped;
    }
  }
  // Lanes without a job repeat the first chain: they compute, store and write back exactly what
  // its lane does.
  const int lanes = count > 4 ? 8 : 4;
  for (int i = count; i < lanes; ++i) {
    chains[i] = chains[0];
    // Repeated lanes count too, so a uniform group stays uniform: five ramping jobs plus three
    // copies make 8 and avoid the masked run.
    if (chains[0].ramp != nullptr) ++ramped;
  }
#ifdef TESSEL_THREE_OPERAND
  if (threeOperand) {
    RunGroupVex(lanes, ramped, chains, frames);
    return;
  }
#endif
  RunGroup(lanes, ramped, chains, frames);
}

// Feedback limiter: the gain already reached scales the magnitude that selects the next factor.
// With the unscaled table, a steady 5.5 at gain 1 selects 0.5 and leaves as 2.75; the next frame
// selects 0.996, so the gain becomes 0.498.
void CTesselRTFilter::Limit(float* data, int32_t frames, bool stereo) {
  float g = limiterGain_;
  const int channels = stereo ? 2 : 1;
  for (int32_t f = 0; f < frames; ++f) {
    float* x = data + f * channels;
    float a = std::fabs(x[0]);
    // The louder channel drives one common gain, which preserves the stereo balance.
    if (stereo) a = std::max(a, std::fabs(x[1]));
    // The index is the integer part of the scaled magnitude, held at 15: a signal far above the
    // threshold keeps pulling the gain down instead of wrapping back to the recovery steps.
    const float scaled = a * g;
    const int32_t i = scaled >= 15.0f ? 15 : static_cast<int32_t>(scaled);  // NaN: 0
    g *= limiterTable_[i];
    // Recovery stops at unity, and such frames pass unscaled.
    if (g >= 1.0f) {
      g = 1.0f;
      continue;
    }
    for (int c = 0; c < channels; ++c) x[c] *= g;
  }
  limiterGain_ = g;
}

// ---------------------------------------------------------------------------------------------
// Response

void CTesselRTFilter::ComputeResponse(int32_t count, float* frequencies, float* magnitudes) {
  if (count <= 0) return;
  // Overwrites target_ from the present controls but leaves current_ alone.
  if (type_ != nullptr && settings_ != nullptr) {
    InterpolateFrames();
    ConvertFrames();
  }
  // Three decades split into count - 1 equal ratios: four points give a step of 10 and the
  // frequencies 20, 200, 2000 and 20000 Hz.
  const double step = count > 1 ? std::pow(10.0, 3.0 / (count - 1)) : 1.0;
  double hz = 20.0;
  for (int32_t i = 0; i < count; ++i, hz *= step) {
    frequencies[i] = static_cast<float>(hz);
    const double t = 2.0 * 3.14159265358979323846 * hz / sampleRate_;
    const double c1 = std::cos(t);
    const double s1 = std::sin(t);
    // Double-angle identities supply the second-order terms without further cosine and sine calls.
    const double c2 = c1 * c1 - s1 * s1;
    const double s2 = 2.0 * s1 * c1;
    double product = 1.0;
    for (int k = 0; k < sectionCount_; ++k) {
      const double g = target_[k][4];
      // Rewrites the section as biquad coefficients, matching the recursion in RunSections.
      const double b0 = g;
      const double b1 = (target_[k][0] - 2.0) * g;
      const double b2 = (1.0 - target_[k][1]) * g;
      const double a1 = target_[k][2] - 2.0;
      const double a2 = 1.0 - target_[k][3];
      const double nr = b0 + b1 * c1 + b2 * c2;
      const double ni = -(b1 * s1 + b2 * s2);
      const double dr = 1.0 + a1 * c1 + a2 * c2;
      const double di = -(a1 * s1 + a2 * s2);
      // Squared magnitudes are multiplied, so no square root is needed and 10 * log10 gives
      // decibels. With no sections the product stays 1, a flat 0 dB.
      product *= (nr * nr + ni * ni) / (dr * dr + di * di);
    }
    magnitudes[i] = static_cast<float>(10.0 * std::log10(product));
  }
}
