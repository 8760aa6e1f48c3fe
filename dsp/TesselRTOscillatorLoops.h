#pragma once
// The oscillator's frame loops, written once over the 8-tap interpolator K: the plain oscillator
// instantiates them with TsPlainInterpolator, the SSE oscillator with its four-lane one. Included
// only by the two oscillator sources.
//
// An interpolator K gives:
//   K::kFourFrames                             true: it also gives K::Frames4, four forward frames
//   K::Sinc(s, kernel, frac)                   one 8-tap value at s[0] + frac (frac in [0, 1))
//   K::SincPair(l, r, kernel, frac, &a, &b)    both channels at one phase and one row pair
//
// Thread: audio thread. Nothing here allocates, locks or calls the system.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselRTOscillator.h"
#include "dsp/TesselTableSet.h"

namespace tessel_osc {

// Linear value at s[0] + frac: the difference first, then scaled and added (single precision).
template <typename T>
inline float Linear(const T* s, float frac) {
  const float s0 = static_cast<float>(s[0]);
  const float d = static_cast<float>(s[1]) - s0;
  return d * frac + s0;
}

// The fraction of a position p at or above -1 with i = trunc(p): stored as a float.
inline float Fraction(double p, int32_t i) { return static_cast<float>(p - static_cast<double>(i)); }

}  // namespace tessel_osc

// The plain 8-tap interpolation: row A = trunc(4096 f), row B = trunc(4096 (1 - f)) computed on
// its own (the guard row 4096 for f = 0), the eight products summed one after another in the
// order s[i], s[i-1], s[i-2], s[i-3], s[i+1] .. s[i+4].
// Both are always inlined: every frame loop calls them once a frame, and the compiler's unit
// growth limit would otherwise leave them out of line in some loops once the file's loops grow.
struct TsPlainInterpolator {
  static constexpr bool kFourFrames = false;  // one frame at a time
  template <typename T>
  [[gnu::always_inline]] static inline float Sinc(const T* s, const float* kernel, float frac) {
    const int32_t pa = static_cast<int32_t>(frac * 4096.0f);
    const int32_t pb = static_cast<int32_t>(4096.0f * (1.0f - frac));
    const float* a = kernel + (pa << 2);
    const float* b = kernel + (pb << 2);
    float v = a[0] * static_cast<float>(s[0]);
    v += a[1] * static_cast<float>(s[-1]);
    v += a[2] * static_cast<float>(s[-2]);
    v += a[3] * static_cast<float>(s[-3]);
    v += b[0] * static_cast<float>(s[1]);
    v += b[1] * static_cast<float>(s[2]);
    v += b[2] * static_cast<float>(s[3]);
    v += b[3] * static_cast<float>(s[4]);
    return v;
  }
  template <typename T>
  [[gnu::always_inline]] static inline void SincPair(const T* l, const T* r, const float* kernel, float frac,
                                                    float* outL, float* outR) {
    *outL = Sinc(l, kernel, frac);
    *outR = Sinc(r, kernel, frac);
  }
};

// ---------------------------------------------------------------------------------------------
// Dispatch

template <class K>
void CTesselRTOscillator::RenderResidentWith(CTesselBuffer* buffer) {
  if (int16_[0] != nullptr) {
    RenderMemory<K>(buffer, int16_[0], int16_[1]);
  } else {
    RenderMemory<K>(buffer, float_[0], float_[1]);
  }
}

template <class K, typename T>
void CTesselRTOscillator::RenderMemory(CTesselBuffer* buffer, const T* left, const T* right) {
  float* out = buffer->data;
  if (reverse_) {
    // Reverse playback reads both channels of a stereo source at one position; chorus is off.
    if (stereoSource_) {
      if (highQuality_) RenderReverse<K, T, true, true>(out, left, right);
      else RenderReverse<K, T, false, true>(out, left, right);
    } else if (highQuality_) {
      RenderReverse<K, T, true, false>(out, left, right);
    } else {
      RenderReverse<K, T, false, false>(out, left, right);
    }
    positionRight_ = positionLeft_;
    return;
  }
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
      RenderFrames<K, T, true>(channel, 2, data, count, ratio, position);
    } else {
      RenderFrames<K, T, false>(channel, 2, data, count, ratio, position);
    }
    return;
  }
  if (sliceMode_) {
    if (stereoSource_) {
      if (highQuality_) RenderSlice<K, T, true, true>(out, left, right);
      else RenderSlice<K, T, false, true>(out, left, right);
    } else if (highQuality_) {
      RenderSlice<K, T, true, false>(out, left, right);
    } else {
      RenderSlice<K, T, false, false>(out, left, right);
    }
    positionRight_ = positionLeft_;
    return;
  }
  if (stereoSource_) {
    if (highQuality_) {
      RenderStereoFrames<K, T, true>(out, left, right, blockFrames_);
    } else {
      RenderStereoFrames<K, T, false>(out, left, right, blockFrames_);
    }
  } else if (highQuality_) {
    RenderFrames<K, T, true>(out, 1, left, blockFrames_, ratioLeft_, &positionLeft_);
  } else {
    RenderFrames<K, T, false>(out, 1, left, blockFrames_, ratioLeft_, &positionLeft_);
  }
  positionRight_ = positionLeft_;
}

// ---------------------------------------------------------------------------------------------
// Forward loops: one channel (a mono block, or every second float of a chorus pair's block) and
// both channels of a stereo source at one position.

template <class K, typename T, bool kSinc>
void CTesselRTOscillator::RenderFrames(float* out, int32_t stride, const T* data, int32_t count, float ratio,
                                       double* position) {
  const float* kernel = kSinc ? tables_->bandLimited->kernel[KernelFor(ratio)] : nullptr;
  double p = *position;
  double end = loopEnd_;
  float g = gain_;
  const double step = ratio;
  for (int32_t k = 0; k < count;) {
    if constexpr (K::kFourFrames) {
      // Four frames at once while no wrap falls among them: the positions step one after another
      // as below, the rest is the same arithmetic four wide. The ratio is never negative, so the
      // positions never fall: the fourth step short of the loop end puts all four short of it.
      while (k + 4 <= count) {
        const double p1 = p + step;
        const double p2 = p1 + step;
        const double p3 = p2 + step;
        const double p4 = p3 + step;
        if (p4 >= end) break;
        K::template Frames4<T, kSinc>(data, kernel, p, p1, p2, p3, g, out + k * stride, stride);
        p = p4;
        k += 4;
      }
      if (k == count) break;
    }
    const int32_t i = static_cast<int32_t>(p);  // truncation toward zero; p >= 0
    const float frac = tessel_osc::Fraction(p, i);
    float v;
    if constexpr (kSinc) {
      v = K::Sinc(data + i, kernel, frac);
    } else {
      v = tessel_osc::Linear(data + i, frac);
    }
    out[k * stride] = v * g;
    p += step;
    if (p >= end) {
      end = WrapForward(&p);
      g = gain_;
    }
    ++k;
  }
  *position = p;
}

template <class K, typename T, bool kSinc>
void CTesselRTOscillator::RenderStereoFrames(float* out, const T* left, const T* right, int32_t count) {
  const float ratio = ratioLeft_;
  const float* kernel = kSinc ? tables_->bandLimited->kernel[KernelFor(ratio)] : nullptr;
  double p = positionLeft_;
  double end = loopEnd_;
  float g = gain_;
  for (int32_t k = 0; k < count; ++k) {
    if constexpr (K::kFourFrames) {
      // Four frames of both channels at once while no wrap falls among them, as the mono loop.
      while (k + 4 <= count) {
        const double p1 = p + ratio;
        const double p2 = p1 + ratio;
        const double p3 = p2 + ratio;
        const double p4 = p3 + ratio;
        if (p4 >= end) break;
        K::StoreStereo(out + 2 * k, K::Scale(K::template Values4<T, kSinc>(left, kernel, p, p1, p2, p3), g),
                       K::Scale(K::template Values4<T, kSinc>(right, kernel, p, p1, p2, p3), g));
        p = p4;
        k += 4;
      }
      if (k == count) break;
    }
    const int32_t i = static_cast<int32_t>(p);
    const float frac = tessel_osc::Fraction(p, i);
    float l;
    float r;
    if constexpr (kSinc) {
      K::SincPair(left + i, right + i, kernel, frac, &l, &r);
    } else {
      l = tessel_osc::Linear(left + i, frac);
      r = tessel_osc::Linear(right + i, frac);
    }
    out[2 * k] = l * g;
    out[2 * k + 1] = r * g;
    p += ratio;
    if (p >= end) {
      end = WrapForward(&p);
      g = gain_;
    }
  }
  positionLeft_ = p;
}

// ---------------------------------------------------------------------------------------------
// Reverse loops: the position falls by the ratio and wraps up by the loop length once it is at or
// below loop start - 1. Between -1 and 0 the truncated index is 0 and the fraction negative: the
// linear value extrapolates from frames 0 and 1, the 8-tap value takes the phase of |frac|.

template <class K, typename T, bool kSinc, bool kStereo>
void CTesselRTOscillator::RenderReverse(float* out, const T* left, const T* right) {
  const float ratio = ratioLeft_;
  const float* kernel = kSinc ? tables_->bandLimited->kernel[KernelFor(ratio)] : nullptr;
  double p = positionLeft_;
  double lower = loopStart_ - 1.0;
  float g = gain_;
  for (int32_t k = 0; k < blockFrames_; ++k) {
    if constexpr (K::kFourFrames) {
      // Four frames at once while no wrap falls among them and the positions are not below 0
      // (there the fraction is the phase): the same arithmetic as below, four wide. The positions
      // only fall, so the fourth step above the wrap point puts all four above it.
      while (k + 4 <= blockFrames_) {
        const double p1 = p - ratio;
        const double p2 = p1 - ratio;
        const double p3 = p2 - ratio;
        const double p4 = p3 - ratio;
        if (!(p3 >= 0.0) || p4 <= lower) break;
        if constexpr (kStereo) {
          K::StoreStereo(out + 2 * k, K::Scale(K::template Values4<T, kSinc>(left, kernel, p, p1, p2, p3), g),
                         K::Scale(K::template Values4<T, kSinc>(right, kernel, p, p1, p2, p3), g));
        } else {
          K::template Frames4<T, kSinc>(left, kernel, p, p1, p2, p3, g, out + k, 1);
        }
        p = p4;
        k += 4;
      }
      if (k == blockFrames_) break;
    }
    const int32_t i = static_cast<int32_t>(p);
    const float frac = tessel_osc::Fraction(p, i);
    if constexpr (kSinc) {
      const float phase = std::fabs(frac);
      if constexpr (kStereo) {
        float l;
        float r;
        K::SincPair(left + i, right + i, kernel, phase, &l, &r);
        out[2 * k] = l * g;
        out[2 * k + 1] = r * g;
      } else {
        out[k] = K::Sinc(left + i, kernel, phase) * g;
      }
    } else if constexpr (kStereo) {
      out[2 * k] = tessel_osc::Linear(left + i, frac) * g;
      out[2 * k + 1] = tessel_osc::Linear(right + i, frac) * g;
    } else {
      out[k] = tessel_osc::Linear(left + i, frac) * g;
    }
    p -= ratio;
    if (p <= lower) {
      lower = WrapReverse(&p) - 1.0;
      g = gain_;
    }
  }
  positionLeft_ = p;
}

// ---------------------------------------------------------------------------------------------
// Slice loops: the slice clock (position left) advances at the slice ratio; the two slice voices
// read the sample at ratio left, each level following the crossfade table at its start and end.
// Every frame is out = (0 + value0 x level0 + value1 x level1) x gain, voice 0 first.
//
// A block goes in runs. A run lasts while no voice ends, triggers or runs out (such an event can
// replan both voices and reads the clock) and the clock stays short of its loop end, so inside it
// each voice's bounds stay put: the frames go four at a time with the positions and the clock in
// locals, a voice at its steady level adds its values as they are (times its gain unless that is
// 1), a crossfade takes both voices' levels and values four frames at a time, and the SSE class
// reads a voice's four frames at once. The frame of an event or of the clock's wrap goes through
// SliceFrame, the rules frame by frame.

namespace tessel_osc {

// A sounding slice voice inside a run.
struct SliceRunVoice {
  TsSliceVoice* voice;
  double p;             // its position
  double bound;         // the run stops before a frame that steps p to it or beyond
  double start;
  double end;
  double fadeInEnd;     // at or below: the fade-in level
  double fadeOutStart;  // at or above (past the fade-in): the fade-out level
  float gain;
};

// The slice clock inside a run's fast groups: they step it four frames a group and stop before a
// group that would take it to its loop end (stepping past it calls out of the loop, which would
// keep the loop's positions in memory rather than in registers).
struct SliceClock {
  double position;
  double end;
  double ratio;
};

// Where a voice's frames are read in the fast groups: each channel's data from the frame at
// position base. In memory base is 0 and every position is readable; a streamed voice reads its
// windows in use, and its groups stop before one whose fourth position reaches `end` (the
// positions rise, so with the first at or past base all four indices lie in the windows).
template <typename T>
struct SliceSource {
  const T* data[2];
  double base[2];
  double end;
};

// One voice's value (both channels of a stereo source) at position p.
template <class K, typename T, bool kSinc, bool kStereo>
[[gnu::always_inline]] inline void SliceValue(const T* left, const T* right, const float* kernel, double p, float* l,
                                              float* r) {
  const int32_t i = static_cast<int32_t>(p);
  const float frac = Fraction(p, i);
  if constexpr (kSinc) {
    if constexpr (kStereo) {
      K::SincPair(left + i, right + i, kernel, frac, l, r);
    } else {
      *l = K::Sinc(left + i, kernel, frac);
    }
  } else {
    *l = Linear(left + i, frac);
    if constexpr (kStereo) *r = Linear(right + i, frac);
  }
}

// SliceValue through a source: windowed, each channel relative to its own window.
template <class K, typename T, bool kSinc, bool kStereo, bool kWindowed>
[[gnu::always_inline]] inline void SourceValue(const SliceSource<T>& source, const float* kernel, double p, float* l,
                                               float* r) {
  if constexpr (kWindowed) {
    float unused;
    SliceValue<K, T, kSinc, false>(source.data[0], nullptr, kernel, p - source.base[0], l, &unused);
    if constexpr (kStereo) {
      SliceValue<K, T, kSinc, false>(source.data[1], nullptr, kernel, p - source.base[1], r, &unused);
    }
  } else {
    SliceValue<K, T, kSinc, kStereo>(source.data[0], source.data[1], kernel, p, l, r);
  }
}

// The crossfade table's entry at a distance into a fade, as CrossfadeLevel takes it (1 without a
// table).
inline float FadeLevel(const float* table, int32_t last, double distance) {
  if (table == nullptr) return 1.0f;
  if (!(distance > 0.0)) return table[0];
  return table[distance >= last ? last : static_cast<int32_t>(distance)];
}

}  // namespace tessel_osc

inline float CTesselRTOscillator::SliceLevel(const tessel_osc::SliceRunVoice& v, double p) const {
  if (p <= v.fadeInEnd) return CrossfadeLevel(p - v.start);
  if (p >= v.fadeOutStart) return CrossfadeLevel(v.end - p);
  return v.gain;
}

template <class K>
[[gnu::always_inline]] inline typename K::Lanes CTesselRTOscillator::SliceGroupLevels(
    const tessel_osc::SliceRunVoice& r, const double* x, const float* table, int32_t last) const {
  if (x[3] <= r.fadeInEnd) return K::template FadeLevels4<false>(table, last, r.start, x[0], x[1], x[2], x[3]);
  if (x[0] > r.fadeInEnd && x[0] >= r.fadeOutStart)
    return K::template FadeLevels4<true>(table, last, r.end, x[0], x[1], x[2], x[3]);
  return K::Lanes4(SliceLevel(r, x[0]), SliceLevel(r, x[1]), SliceLevel(r, x[2]), SliceLevel(r, x[3]));
}

template <class K, typename T, bool kSinc, bool kStereo>
void CTesselRTOscillator::RenderSlice(float* out, const T* left, const T* right) {
  const float* kernel = kSinc ? tables_->bandLimited->kernel[KernelFor(ratioLeft_)] : nullptr;
  // The taps read up to 4 frames past the position and the block's guard area ends 72 frames
  // after the last frame: a voice that runs on past the data without a trigger (its plan
  // reaching beyond it) stops before it reads outside the block.
  const double limit = static_cast<double>(frameCount_) + 56.0;
  int32_t k = 0;
  while (k < blockFrames_) {
    tessel_osc::SliceRunVoice run[2];
    int n = 0;
    for (TsSliceVoice& v : sliceVoices_) {
      if (!v.active) continue;
      run[n++] = {&v,      v.position,           std::min(std::min(v.end, v.trigger), limit),
                  v.start, v.end,                v.start + v.fadeLength,
                  v.end - v.fadeLength, v.gain};
    }
    if (n == 0) {
      k = SliceRun<K, T, kSinc, kStereo, 0>(out, left, right, kernel, k, run);
    } else if (n == 1) {
      k = SliceRun<K, T, kSinc, kStereo, 1>(out, left, right, kernel, k, run);
    } else {
      k = SliceRun<K, T, kSinc, kStereo, 2>(out, left, right, kernel, k, run);
    }
    if (k < blockFrames_) SliceFrame<K, T, kSinc, kStereo>(out, left, right, kernel, k++, limit);
  }
}

template <class K, typename T, bool kSinc, bool kStereo, int kVoices>
int32_t CTesselRTOscillator::SliceRun(float* out, const T* left, const T* right, const float* kernel, int32_t k,
                                      tessel_osc::SliceRunVoice* run) {
  const double ratio = ratioLeft_;
  const double clockRatio = sliceRatio_;
  const float gain = gain_;
  double clock = positionLeft_;
  // The run also stops before a frame that takes the clock to its loop end: that frame goes by
  // the full rules, so no call is made inside the run's loops (a call there would keep the
  // loops' positions in memory rather than in registers).
  const double clockEnd = clockLoopEnd_;
  // The voices' bounds in locals: the output stores cannot change them then, so they stay in
  // registers through the loop.
  tessel_osc::SliceRunVoice voice[2] = {};
  for (int v = 0; v < kVoices; ++v) voice[v] = run[v];
  const float* table = crossfadeTable_;
  const int32_t last = crossfadeLast_;
  double p[2] = {kVoices > 0 ? run[0].p : 0.0, kVoices > 1 ? run[1].p : 0.0};
  constexpr bool kLanes = K::kFourFrames;
  const int32_t frames = blockFrames_;
  // In memory every voice reads the sample's channels from frame 0.
  const tessel_osc::SliceSource<T> memory = {{left, right}, {0.0, 0.0}, 0.0};
  const tessel_osc::SliceSource<T> both[2] = {memory, memory};
  while (k + 4 <= frames) {
    if constexpr (kVoices == 1) {
      // A lone voice past its fade-in: the groups that end short of both its bound and its
      // fade-out are quiet and at its steady level (the positions only rise), so they need no
      // other test. The first group that does not goes by the general rules below.
      if (p[0] > voice[0].fadeInEnd) {
        const double stop = std::min(voice[0].bound, voice[0].fadeOutStart);
        tessel_osc::SliceClock fastClock{clock, clockEnd, clockRatio};
        const float g = voice[0].gain;
        double x = p[0];
        if (g == 1.0f) {
          k = SliceSteadyGroups<K, T, kSinc, kStereo, true, false>(out, memory, kernel, k, &x, stop, g, &fastClock);
        } else {
          k = SliceSteadyGroups<K, T, kSinc, kStereo, false, false>(out, memory, kernel, k, &x, stop, g, &fastClock);
        }
        clock = fastClock.position;
        p[0] = x;
        if (k + 4 > frames) break;
      }
    }
    if constexpr (kVoices == 2) {
      // A crossfade: one voice past its fade-out start (for good, as the positions only rise),
      // the other inside its fade-in. The groups that keep both quiet and the second inside its
      // fade-in need no other test.
      tessel_osc::SliceClock fastClock{clock, clockEnd, clockRatio};
      if (p[0] > voice[0].fadeInEnd && p[0] >= voice[0].fadeOutStart && p[1] <= voice[1].fadeInEnd) {
        k = SliceCrossfadeGroups<K, T, kSinc, kStereo, true, false>(out, both, kernel, k, p, voice, &fastClock);
        clock = fastClock.position;
        if (k + 4 > frames) break;
      } else if (p[1] > voice[1].fadeInEnd && p[1] >= voice[1].fadeOutStart && p[0] <= voice[0].fadeInEnd) {
        k = SliceCrossfadeGroups<K, T, kSinc, kStereo, false, false>(out, both, kernel, k, p, voice, &fastClock);
        clock = fastClock.position;
        if (k + 4 > frames) break;
      }
    }
    // Each voice's five positions (the four frames' and the next), stepped one after another.
    double q[2][5];
    bool quiet = true;
#pragma GCC unroll 2
    for (int v = 0; v < kVoices; ++v) {
      q[v][0] = p[v];
      for (int j = 0; j < 4; ++j) q[v][j + 1] = q[v][j] + ratio;
      quiet = quiet && q[v][4] < voice[v].bound;
    }
    // Four clock steps, as four single ones.
    const double c4 = clock + clockRatio + clockRatio + clockRatio + clockRatio;
    if (!quiet || !(c4 < clockEnd)) break;
    clock = c4;
    if constexpr (kLanes) {
      typename K::Lanes accL = K::Zero();
      typename K::Lanes accR = K::Zero();
#pragma GCC unroll 2
      for (int v = 0; v < kVoices; ++v) {
        const tessel_osc::SliceRunVoice& r = voice[v];
        const double* x = q[v];
        // A steady group takes the voice's gain (below), the others their fade levels.
        const bool steady = x[0] > r.fadeInEnd && x[3] < r.fadeOutStart;
        const typename K::Lanes level = steady ? K::Zero() : SliceGroupLevels<K>(r, x, table, last);
        auto add = [&](typename K::Lanes value, typename K::Lanes acc) {
          if (!steady) return K::Add(acc, K::Mul(value, level));
          return K::Add(acc, r.gain == 1.0f ? value : K::Scale(value, r.gain));
        };
        accL = add(K::template Values4<T, kSinc>(left, kernel, x[0], x[1], x[2], x[3]), accL);
        if constexpr (kStereo) accR = add(K::template Values4<T, kSinc>(right, kernel, x[0], x[1], x[2], x[3]), accR);
      }
      if constexpr (kStereo) {
        K::StoreStereo(out + 2 * k, K::Scale(accL, gain), K::Scale(accR, gain));
      } else {
        K::Store(out + k, K::Scale(accL, gain));
      }
    } else {
      // Each voice's four levels: its gain, the fade-in's or the fade-out's entries (the same
      // cases as the four-lane groups above), or frame by frame across an edge.
      float level[2][4];
      for (int v = 0; v < kVoices; ++v) {
        const tessel_osc::SliceRunVoice& r = voice[v];
        const double* x = q[v];
        if (x[0] > r.fadeInEnd && x[3] < r.fadeOutStart) {
          level[v][0] = level[v][1] = level[v][2] = level[v][3] = r.gain;
        } else if (x[3] <= r.fadeInEnd) {
          for (int j = 0; j < 4; ++j) level[v][j] = tessel_osc::FadeLevel(table, last, x[j] - r.start);
        } else if (x[0] > r.fadeInEnd && x[0] >= r.fadeOutStart) {
          for (int j = 0; j < 4; ++j) level[v][j] = tessel_osc::FadeLevel(table, last, r.end - x[j]);
        } else {
          for (int j = 0; j < 4; ++j) level[v][j] = SliceLevel(r, x[j]);
        }
      }
      for (int j = 0; j < 4; ++j) {
        float accL = 0.0f;
        float accR = 0.0f;
        for (int v = 0; v < kVoices; ++v) {
          float l;
          float r;
          tessel_osc::SliceValue<K, T, kSinc, kStereo>(left, right, kernel, q[v][j], &l, &r);
          accL += l * level[v][j];
          if constexpr (kStereo) accR += r * level[v][j];
        }
        if constexpr (kStereo) {
          out[2 * (k + j)] = accL * gain;
          out[2 * (k + j) + 1] = accR * gain;
        } else {
          out[k + j] = accL * gain;
        }
      }
    }
    for (int v = 0; v < kVoices; ++v) p[v] = q[v][4];
    k += 4;
  }
  // Single frames up to the block's end or the next event.
  for (; k < blockFrames_; ++k) {
    bool quiet = true;
    for (int v = 0; v < kVoices; ++v) quiet = quiet && p[v] + ratio < voice[v].bound;
    if (!quiet || !(clock + clockRatio < clockEnd)) break;
    clock += clockRatio;
    float accL = 0.0f;
    float accR = 0.0f;
    for (int v = 0; v < kVoices; ++v) {
      float l;
      float r;
      tessel_osc::SliceValue<K, T, kSinc, kStereo>(left, right, kernel, p[v], &l, &r);
      const float level = SliceLevel(voice[v], p[v]);
      accL += l * level;
      if constexpr (kStereo) accR += r * level;
      p[v] += ratio;
    }
    if constexpr (kStereo) {
      out[2 * k] = accL * gain;
      out[2 * k + 1] = accR * gain;
    } else {
      out[k] = accL * gain;
    }
  }
  positionLeft_ = clock;
  for (int v = 0; v < kVoices; ++v) run[v].voice->position = p[v];
  return k;
}

// Groups of four frames of a lone slice voice at its steady level while the group's last step
// stays short of `stop`: each frame is (0 + value x level) x gain as in the general groups, the
// value alone at level 1 (kUnity). The clock steps four frames a group. Returns where it stopped;
// *position follows. kWindowed: the source is a streamed voice's windows (positions taken
// relative to each window's first frame, which is exact).
template <class K, typename T, bool kSinc, bool kStereo, bool kUnity, bool kWindowed>
inline int32_t CTesselRTOscillator::SliceSteadyGroups(float* out, const tessel_osc::SliceSource<T>& source,
                                                      const float* kernel, int32_t k, double* position, double stop,
                                                      float level, tessel_osc::SliceClock* clock) {
  const T* left = source.data[0];
  const T* right = source.data[1];
  const double baseL = kWindowed ? source.base[0] : 0.0;
  const double baseR = kWindowed ? source.base[1] : 0.0;
  const double end = source.end;
  const double ratio = ratioLeft_;
  const float gain = gain_;
  const int32_t frames = blockFrames_;
  const double clockRatio = clock->ratio;
  const double clockEnd = clock->end;
  double c0 = clock->position;
  double x0 = *position;
  while (k + 4 <= frames) {
    const double x1 = x0 + ratio;
    const double x2 = x1 + ratio;
    const double x3 = x2 + ratio;
    const double x4 = x3 + ratio;
    const double c4 = c0 + clockRatio + clockRatio + clockRatio + clockRatio;
    if (!(x4 < stop) || !(c4 < clockEnd)) break;
    if (kWindowed && !(x3 < end)) break;
    c0 = c4;
    if constexpr (K::kFourFrames) {
      auto term = [&](typename K::Lanes value) {
        return K::Add(K::Zero(), kUnity ? value : K::Scale(value, level));
      };
      auto values = [&](const T* data, double b) {
        if constexpr (kWindowed) return K::template Values4<T, kSinc>(data, kernel, x0 - b, x1 - b, x2 - b, x3 - b);
        return K::template Values4<T, kSinc>(data, kernel, x0, x1, x2, x3);
      };
      const typename K::Lanes l = term(values(left, baseL));
      if constexpr (kStereo) {
        const typename K::Lanes r = term(values(right, baseR));
        K::StoreStereo(out + 2 * k, K::Scale(l, gain), K::Scale(r, gain));
      } else {
        K::Store(out + k, K::Scale(l, gain));
      }
    } else {
      // (0 + value) is the value but for -0, which it makes +0: kept for the exact bits.
      auto frame = [&](double x, int32_t f) {
        float l;
        float r;
        tessel_osc::SourceValue<K, T, kSinc, kStereo, kWindowed>(source, kernel, x, &l, &r);
        const float accL = 0.0f + (kUnity ? l : l * level);
        if constexpr (kStereo) {
          const float accR = 0.0f + (kUnity ? r : r * level);
          out[2 * f] = accL * gain;
          out[2 * f + 1] = accR * gain;
        } else {
          out[f] = accL * gain;
        }
      };
      frame(x0, k);
      frame(x1, k + 1);
      frame(x2, k + 2);
      frame(x3, k + 3);
    }
    x0 = x4;
    k += 4;
  }
  *position = x0;
  clock->position = c0;
  return k;
}

// Groups of four frames of a crossfade in the one-frame-at-a-time class: voice 0 fading out and
// voice 1 fading in (kOutFirst), or the other way round, while both stay quiet and the fading-in
// voice's last step stays inside its fade-in. Each frame is ((0 + value0 x level0) + value1 x
// level1) x gain as in the general groups. Returns where it stopped; p follows.
template <class K, typename T, bool kSinc, bool kStereo, bool kOutFirst, bool kWindowed>
inline int32_t CTesselRTOscillator::SliceCrossfadeGroups(float* out, const tessel_osc::SliceSource<T>* source,
                                                         const float* kernel, int32_t k, double* p,
                                                         const tessel_osc::SliceRunVoice* voice,
                                                         tessel_osc::SliceClock* clock) {
  constexpr int kOut = kOutFirst ? 0 : 1;
  constexpr int kIn = 1 - kOut;
  const double ratio = ratioLeft_;
  const float gain = gain_;
  const int32_t frames = blockFrames_;
  const float* table = crossfadeTable_;
  const int32_t last = crossfadeLast_;
  const double outBound = voice[kOut].bound;
  const double outEnd = voice[kOut].end;
  const double inBound = voice[kIn].bound;
  const double inFadeEnd = voice[kIn].fadeInEnd;
  const double inStart = voice[kIn].start;
  const double clockRatio = clock->ratio;
  const double clockEnd = clock->end;
  double c0 = clock->position;
  double a0 = p[kOut];
  double b0 = p[kIn];
  while (k + 4 <= frames) {
    const double a1 = a0 + ratio;
    const double a2 = a1 + ratio;
    const double a3 = a2 + ratio;
    const double a4 = a3 + ratio;
    const double b1 = b0 + ratio;
    const double b2 = b1 + ratio;
    const double b3 = b2 + ratio;
    const double b4 = b3 + ratio;
    const double c4 = c0 + clockRatio + clockRatio + clockRatio + clockRatio;
    if (!(a4 < outBound) || !(b4 < inBound) || !(b3 <= inFadeEnd) || !(c4 < clockEnd)) break;
    if (kWindowed && (!(a3 < source[kOut].end) || !(b3 < source[kIn].end))) break;
    c0 = c4;
    if constexpr (K::kFourFrames) {
      // Both voices' four levels and values four lanes wide, summed voice 0 first.
      const typename K::Lanes levelA = K::template FadeLevels4<true>(table, last, outEnd, a0, a1, a2, a3);
      const typename K::Lanes levelB = K::template FadeLevels4<false>(table, last, inStart, b0, b1, b2, b3);
      auto values = [&](const tessel_osc::SliceSource<T>& s, int c, double x0, double x1, double x2, double x3) {
        if constexpr (kWindowed) {
          const double b = s.base[c];
          return K::template Values4<T, kSinc>(s.data[c], kernel, x0 - b, x1 - b, x2 - b, x3 - b);
        }
        return K::template Values4<T, kSinc>(s.data[c], kernel, x0, x1, x2, x3);
      };
      auto mix = [&](int c) {
        const typename K::Lanes termA = K::Mul(values(source[kOut], c, a0, a1, a2, a3), levelA);
        const typename K::Lanes termB = K::Mul(values(source[kIn], c, b0, b1, b2, b3), levelB);
        return K::Scale(K::Add(K::Add(K::Zero(), kOutFirst ? termA : termB), kOutFirst ? termB : termA), gain);
      };
      if constexpr (kStereo) {
        K::StoreStereo(out + 2 * k, mix(0), mix(1));
      } else {
        K::Store(out + k, mix(0));
      }
      a0 = a4;
      b0 = b4;
      k += 4;
      continue;
    }
    const double a[4] = {a0, a1, a2, a3};
    const double b[4] = {b0, b1, b2, b3};
    for (int j = 0; j < 4; ++j) {
      const float levelA = tessel_osc::FadeLevel(table, last, outEnd - a[j]);
      const float levelB = tessel_osc::FadeLevel(table, last, b[j] - inStart);
      float la;
      float ra;
      float lb;
      float rb;
      tessel_osc::SourceValue<K, T, kSinc, kStereo, kWindowed>(source[kOut], kernel, a[j], &la, &ra);
      tessel_osc::SourceValue<K, T, kSinc, kStereo, kWindowed>(source[kIn], kernel, b[j], &lb, &rb);
      float accL = 0.0f;
      accL += kOutFirst ? la * levelA : lb * levelB;
      accL += kOutFirst ? lb * levelB : la * levelA;
      if constexpr (kStereo) {
        float accR = 0.0f;
        accR += kOutFirst ? ra * levelA : rb * levelB;
        accR += kOutFirst ? rb * levelB : ra * levelA;
        out[2 * (k + j)] = accL * gain;
        out[2 * (k + j) + 1] = accR * gain;
      } else {
        out[k + j] = accL * gain;
      }
    }
    a0 = a4;
    b0 = b4;
    k += 4;
  }
  p[kOut] = a0;
  p[kIn] = b0;
  clock->position = c0;
  return k;
}

// One frame by the full rules: the clock steps, then each voice sounds and steps, ending,
// triggering the next slice or running out.
template <class K, typename T, bool kSinc, bool kStereo>
void CTesselRTOscillator::SliceFrame(float* out, const T* left, const T* right, const float* kernel, int32_t k,
                                     double limit) {
  const float ratio = ratioLeft_;
  float accL = 0.0f;
  float accR = 0.0f;
  positionLeft_ += sliceRatio_;
  if (positionLeft_ >= clockLoopEnd_) StepSliceClock();
  for (TsSliceVoice& v : sliceVoices_) {
    if (!v.active) continue;
    double p = v.position;
    float level;
    if (p <= v.start + v.fadeLength) {
      level = CrossfadeLevel(p - v.start);
    } else if (p >= v.end - v.fadeLength) {
      level = CrossfadeLevel(v.end - p);
    } else {
      level = v.gain;
    }
    float l;
    float r;
    tessel_osc::SliceValue<K, T, kSinc, kStereo>(left, right, kernel, p, &l, &r);
    accL += l * level;
    if constexpr (kStereo) accR += r * level;
    p += ratio;
    v.position = p;
    if (p >= v.end) {
      v.active = false;
      continue;
    }
    if (p >= v.trigger) {
      // The trigger ends this frame's voice pass: a voice not yet visited neither sounds nor
      // moves in it.
      SliceTrigger(&v, p);
      break;
    }
    if (p >= limit) v.active = false;
  }
  if constexpr (kStereo) {
    out[2 * k] = accL * gain_;
    out[2 * k + 1] = accR * gain_;
  } else {
    out[k] = accL * gain_;
  }
}

// ---------------------------------------------------------------------------------------------
// Streamed forward loops: the forward loops above, reading through the request's windows. The
// position stays absolute (the same arithmetic as from memory); the window holding trunc(p) is
// looked up only when the index leaves the one in use.

namespace tessel_osc {

inline const TsStreamWindow* WindowOf(const TsStreamWindow* windows, int32_t n, int64_t i) {
  for (int32_t w = 0; w < n; ++w) {
    if (i >= windows[w].first && i < windows[w].end) return &windows[w];
  }
  return nullptr;
}

}  // namespace tessel_osc

template <class K>
bool CTesselRTOscillator::RenderStreamedWith(CTesselBuffer* buffer) {
  return bytesPerSample_ == 2 ? RenderStreamedData<K, int16_t>(buffer) : RenderStreamedData<K, float>(buffer);
}

template <class K, typename T>
bool CTesselRTOscillator::RenderStreamedData(CTesselBuffer* buffer) {
  float* out = buffer->data;
  FillSegment();
  // A voice playing forward reads nothing before its position again but where its loop jumps
  // back to: the blocks it has played past the window at its loop's start may go back to the
  // pool. A voice reading backwards or between slices keeps them all.
  auto* streamed = static_cast<CTesselStreamSample*>(sample_);
  if (reverse_ || (sliceMode_ && !chorus_)) {
    streamed->KeepFrom(0.0);
  } else {
    streamed->KeepFrom(chorus_ && rightChannel_ ? positionRight_ : positionLeft_, looping_ ? loopStart_ : -1.0,
                       looping_ && switchPending_ ? pendingStart_ : -1.0);
  }
  if (chorus_) {
    const bool isLeft = !rightChannel_;
    const float ratio = isLeft ? ratioLeft_ : ratioRight_;
    double* position = isLeft ? &positionLeft_ : &positionRight_;
    float* channel = out + (isLeft ? 0 : 1);
    const int32_t count = ConsumeDelay(channel, ratio, position, isLeft);
    channel += 2 * (blockFrames_ - count);
    const int dataChannel = !isLeft && stereoSource_ ? 1 : 0;
    // The request's shortcut first: in the usual block it answers without the stream sample.
    const int result = request_.Steady(dataChannel, count + 4, *position, ratio, segment_, sample_)
                           ? kTsStreamReady
                           : sample_->RequestChannelBlock(count + 4, *position, ratio, segment_, &request_, dataChannel);
    if (result & kTsStreamMissing) {
      for (int32_t k = 0; k < count; ++k) channel[2 * k] = 0.0f;
      RunSilent(count, ratio, position);
      return true;
    }
    const bool ok = highQuality_ ? StreamFrames<K, T, true>(channel, 2, dataChannel, count, ratio, position)
                                 : StreamFrames<K, T, false>(channel, 2, dataChannel, count, ratio, position);
    return result != kTsStreamReady || !ok;
  }
  if (reverse_ || (sliceMode_ && !chorus_)) {
    // Reverse and slice playback: the guard frames follow the blocks loaded since the last block,
    // the reads the next stretch needs are queued, and the loops take each block's window as
    // they reach it.
    sample_->ApplyStreamGuards(kTsStreamGuardKeep, kTsStreamGuardKeep);
    bool ok;
    if (reverse_) {
      PrefetchReverse();
      if (stereoSource_) {
        ok = highQuality_ ? StreamReverse<K, T, true, true>(out) : StreamReverse<K, T, false, true>(out);
      } else {
        ok = highQuality_ ? StreamReverse<K, T, true, false>(out) : StreamReverse<K, T, false, false>(out);
      }
    } else {
      PrefetchSlices();
      if (stereoSource_) {
        ok = highQuality_ ? StreamSlice<K, T, true, true>(out) : StreamSlice<K, T, false, true>(out);
      } else {
        ok = highQuality_ ? StreamSlice<K, T, true, false>(out) : StreamSlice<K, T, false, false>(out);
      }
    }
    positionRight_ = positionLeft_;
    return !ok;
  }
  const int n = blockFrames_ + 4;
  const bool steady = request_.Steady(0, n, positionLeft_, ratioLeft_, segment_, sample_) &&
                      (!stereoSource_ || request_.Steady(1, n, positionLeft_, ratioLeft_, segment_, sample_));
  const int result =
      steady ? kTsStreamReady : sample_->RequestBlock(blockFrames_, positionLeft_, ratioLeft_, segment_, &request_);
  bool ok = true;
  if (result & kTsStreamMissing) {
    buffer->Clear();
    RunSilent(blockFrames_, ratioLeft_, &positionLeft_);
    ok = false;
  } else if (stereoSource_) {
    ok = highQuality_ ? StreamStereoFrames<K, T, true>(out, blockFrames_)
                      : StreamStereoFrames<K, T, false>(out, blockFrames_);
  } else {
    ok = highQuality_ ? StreamFrames<K, T, true>(out, 1, 0, blockFrames_, ratioLeft_, &positionLeft_)
                      : StreamFrames<K, T, false>(out, 1, 0, blockFrames_, ratioLeft_, &positionLeft_);
  }
  positionRight_ = positionLeft_;
  return result != kTsStreamReady || !ok;
}

template <class K, typename T, bool kSinc>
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
  double base = 0.0;  // the window in use: positions [base, windowEnd) (frames first ..)
  double windowEnd = 0.0;
  for (int32_t k = 0; k < count;) {
    // The window holding trunc(p), looked up only when the position leaves the one in use.
    if (!(p >= base && p < windowEnd)) {
      const TsStreamWindow* w = tessel_osc::WindowOf(windows, n, static_cast<int32_t>(p));
      if (w == nullptr) {
        for (int32_t j = k; j < count; ++j) out[j * stride] = 0.0f;
        RunSilent(count - k, ratio, &p);
        *position = p;
        return false;
      }
      data = reinterpret_cast<const T*>(w->data);
      first = w->first;
      base = static_cast<double>(first);
      windowEnd = static_cast<double>(w->end);
    }
    if constexpr (K::kFourFrames) {
      // Four frames at once while the next group's start stays short of both the loop end and
      // the window's end (so no wrap falls among them and all four lie in the window), as from
      // memory; the frame by frame rules below near either. The positions are taken relative to
      // the window's first frame: p - first is exact (first is a whole number no greater than
      // p), so the indices and fractions are the ones the frame-by-frame loop finds.
      const double limit = end < windowEnd ? end : windowEnd;
      while (k + 4 <= count) {
        const double p1 = p + ratio;
        const double p2 = p1 + ratio;
        const double p3 = p2 + ratio;
        const double p4 = p3 + ratio;
        if (!(p4 < limit)) break;
        K::template Frames4<T, kSinc>(data, kernel, p - base, p1 - base, p2 - base, p3 - base, g, out + k * stride,
                                      stride);
        p = p4;
        k += 4;
      }
      if (k == count) break;
    }
    const int32_t i = static_cast<int32_t>(p);
    const T* s = data + (i - first);
    const float frac = tessel_osc::Fraction(p, i);
    float v;
    if constexpr (kSinc) {
      v = K::Sinc(s, kernel, frac);
    } else {
      v = tessel_osc::Linear(s, frac);
    }
    out[k * stride] = v * g;
    p += ratio;
    if (p >= end) {
      end = WrapForward(&p);
      g = gain_;
    }
    ++k;
  }
  *position = p;
  return true;
}

template <class K, typename T, bool kSinc>
bool CTesselRTOscillator::StreamStereoFrames(float* out, int32_t count) {
  const float ratio = ratioLeft_;
  const int32_t nl = request_.windowCount[0];
  const int32_t nr = request_.windowCount[1];
  const float* kernel = kSinc ? tables_->bandLimited->kernel[KernelFor(ratio)] : nullptr;
  double p = positionLeft_;
  double end = loopEnd_;
  float g = gain_;
  const T* left = nullptr;
  const T* right = nullptr;
  int64_t firstL = 0, lastL = 0, firstR = 0, lastR = 0;
  for (int32_t k = 0; k < count;) {
    const int32_t i = static_cast<int32_t>(p);
    if (i < firstL || i >= lastL || i < firstR || i >= lastR) {
      const TsStreamWindow* wl = tessel_osc::WindowOf(request_.window[0], nl, i);
      const TsStreamWindow* wr = tessel_osc::WindowOf(request_.window[1], nr, i);
      if (wl == nullptr || wr == nullptr) {
        for (int32_t j = 2 * k; j < 2 * count; ++j) out[j] = 0.0f;
        RunSilent(count - k, ratio, &p);
        positionLeft_ = p;
        return false;
      }
      left = reinterpret_cast<const T*>(wl->data);
      firstL = wl->first;
      lastL = wl->end;
      right = reinterpret_cast<const T*>(wr->data);
      firstR = wr->first;
      lastR = wr->end;
    }
    // Frame after frame while the position stays short of both windows' ends: it rises from
    // inside both, so its index stays inside both until it reaches one's end or the loop wraps.
    const double limit = static_cast<double>(lastL < lastR ? lastL : lastR);
    do {
      const int32_t f = static_cast<int32_t>(p);
      const float frac = tessel_osc::Fraction(p, f);
      float l;
      float r;
      if constexpr (kSinc) {
        K::SincPair(left + (f - firstL), right + (f - firstR), kernel, frac, &l, &r);
      } else {
        l = tessel_osc::Linear(left + (f - firstL), frac);
        r = tessel_osc::Linear(right + (f - firstR), frac);
      }
      out[2 * k] = l * g;
      out[2 * k + 1] = r * g;
      ++k;
      p += ratio;
      if (p >= end) {
        end = WrapForward(&p);
        g = gain_;
        break;
      }
    } while (k < count && p < limit);
  }
  positionLeft_ = p;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Streamed reverse and slice loops: the loops above with the same arithmetic, each channel read
// through the window of the block that holds the frame (asked of the stream sample whenever the
// index leaves the window in use). A frame without a window ends the block's sound: the rest is
// silence while the positions run on exactly as they would, and the block reports itself starved.

namespace tessel_osc {

// One channel's window in use; empty until the first frame asks for one.
template <typename T>
struct StreamCursor {
  const T* data = nullptr;
  int64_t first = 0;
  int64_t end = 0;
  void Take(const TsStreamWindow& w) {
    data = reinterpret_cast<const T*>(w.data);
    first = w.first;
    end = w.end;
  }
  void Give(TsStreamWindow* w) const {
    w->data = reinterpret_cast<const uint8_t*>(data);
    w->first = first;
    w->end = end;
  }
  // The frames from index i (3 before it readable), or null when the sample has no window there.
  inline const T* At(CTesselSample* sample, int channel, int32_t i) {
    if (i < first || i >= end) {
      TsStreamWindow w;
      if (!sample->StreamWindowAt(i, channel, &w)) return nullptr;
      data = reinterpret_cast<const T*>(w.data);
      first = w.first;
      end = w.end;
    }
    return data + (i - first);
  }
};

}  // namespace tessel_osc

// The windows in use from the last block: they stay while no buffer of the sample has been given
// back since (the frames they show are then still loaded, and the same).
template <typename T>
void CTesselRTOscillator::TakeStreamWindows(tessel_osc::StreamCursor<T> (*cursor)[2]) {
  const uint32_t releases = sample_->StreamReleases();
  if (releases != streamWindowReleases_) {
    for (auto& windows : streamWindow_) windows[0] = windows[1] = TsStreamWindow{};
    streamWindowReleases_ = releases;
  }
  for (int v = 0; v < 2; ++v) {
    for (int c = 0; c < 2; ++c) cursor[v][c].Take(streamWindow_[v][c]);
  }
}

template <typename T>
void CTesselRTOscillator::KeepStreamWindows(tessel_osc::StreamCursor<T> (*cursor)[2]) {
  for (int v = 0; v < 2; ++v) {
    for (int c = 0; c < 2; ++c) cursor[v][c].Give(&streamWindow_[v][c]);
  }
}

template <class K, typename T, bool kSinc, bool kStereo>
bool CTesselRTOscillator::StreamReverse(float* out) {
  const float ratio = ratioLeft_;
  const float* kernel = kSinc ? tables_->bandLimited->kernel[KernelFor(ratio)] : nullptr;
  double p = positionLeft_;
  double lower = loopStart_ - 1.0;
  float g = gain_;
  tessel_osc::StreamCursor<T> cursor[2][2];
  TakeStreamWindows(cursor);
  tessel_osc::StreamCursor<T>& left = cursor[0][0];
  tessel_osc::StreamCursor<T>& right = cursor[0][1];
  bool ok = true;
  for (int32_t k = 0; k < blockFrames_; ++k) {
    if constexpr (K::kFourFrames && !kStereo) {
      // Four frames at once, as from memory, while no wrap falls among them, the positions are
      // not below 0 and all four indices lie in the window in use (the first short of its end,
      // the fourth at or past its first frame); positions relative to the window's first frame.
      const double base = static_cast<double>(left.first);
      const double end = static_cast<double>(left.end);
      while (ok && k + 4 <= blockFrames_) {
        const double p1 = p - ratio;
        const double p2 = p1 - ratio;
        const double p3 = p2 - ratio;
        const double p4 = p3 - ratio;
        if (!(p3 >= 0.0) || p1 <= lower || p2 <= lower || p3 <= lower || p4 <= lower) break;
        if (!(p < end && p3 >= base)) break;
        K::template Frames4<T, kSinc>(left.data, kernel, p - base, p1 - base, p2 - base, p3 - base, g, out + k, 1);
        p = p4;
        k += 4;
      }
      if (k == blockFrames_) break;
    }
    const int32_t i = static_cast<int32_t>(p);
    const float frac = tessel_osc::Fraction(p, i);
    const T* l = ok ? left.At(sample_, 0, i) : nullptr;
    const T* r = kStereo && l != nullptr ? right.At(sample_, 1, i) : l;
    if (l == nullptr || r == nullptr) {
      ok = false;
      if constexpr (kStereo) {
        out[2 * k] = out[2 * k + 1] = 0.0f;
      } else {
        out[k] = 0.0f;
      }
    } else if constexpr (kSinc) {
      const float phase = std::fabs(frac);
      if constexpr (kStereo) {
        float vl;
        float vr;
        K::SincPair(l, r, kernel, phase, &vl, &vr);
        out[2 * k] = vl * g;
        out[2 * k + 1] = vr * g;
      } else {
        out[k] = K::Sinc(l, kernel, phase) * g;
      }
    } else if constexpr (kStereo) {
      out[2 * k] = tessel_osc::Linear(l, frac) * g;
      out[2 * k + 1] = tessel_osc::Linear(r, frac) * g;
    } else {
      out[k] = tessel_osc::Linear(l, frac) * g;
    }
    p -= ratio;
    if (p <= lower) {
      lower = WrapReverse(&p) - 1.0;
      g = gain_;
    }
  }
  positionLeft_ = p;
  KeepStreamWindows(cursor);
  return ok;
}

// Slices as from memory: runs of four-frame groups between the voices' events, each group read
// through the windows in use (positions taken relative to a window's first frame, which is exact,
// so the values are the memory loop's), and single frames by the full rules wherever an event
// falls, a window ends or data are missing.
template <class K, typename T, bool kSinc, bool kStereo>
bool CTesselRTOscillator::StreamSlice(float* out) {
  const float* kernel = kSinc ? tables_->bandLimited->kernel[KernelFor(ratioLeft_)] : nullptr;
  const double limit = static_cast<double>(frameCount_) + 56.0;
  // Each slice voice keeps its own windows: the two read different stretches of the sample.
  tessel_osc::StreamCursor<T> cursor[2][2];
  TakeStreamWindows(cursor);
  bool ok = true;
  int32_t k = 0;
  while (k < blockFrames_) {
    if (ok) {
      tessel_osc::SliceRunVoice run[2];
      int n = 0;
      for (TsSliceVoice& v : sliceVoices_) {
        if (!v.active) continue;
        run[n++] = {&v,      v.position,           std::min(std::min(v.end, v.trigger), limit),
                    v.start, v.end,                v.start + v.fadeLength,
                    v.end - v.fadeLength, v.gain};
      }
      if (n == 0) {
        k = StreamSliceRun<K, T, kSinc, kStereo, 0>(out, kernel, k, run, cursor);
      } else if (n == 1) {
        k = StreamSliceRun<K, T, kSinc, kStereo, 1>(out, kernel, k, run, cursor);
      } else {
        k = StreamSliceRun<K, T, kSinc, kStereo, 2>(out, kernel, k, run, cursor);
      }
    }
    if (k < blockFrames_) StreamSliceFrame<K, T, kSinc, kStereo>(out, kernel, k++, limit, cursor, &ok);
  }
  KeepStreamWindows(cursor);
  return ok;
}

template <class K, typename T, bool kSinc, bool kStereo, int kVoices>
int32_t CTesselRTOscillator::StreamSliceRun(float* out, const float* kernel, int32_t k,
                                            tessel_osc::SliceRunVoice* run,
                                            tessel_osc::StreamCursor<T> (*cursor)[2]) {
  const double ratio = ratioLeft_;
  const double clockRatio = sliceRatio_;
  const float gain = gain_;
  double clock = positionLeft_;
  // A group that takes the clock to its loop end goes by the full rules, as from memory.
  const double clockEnd = clockLoopEnd_;
  // Each voice's windows in use (left, right) and their first frames and ends as positions.
  const T* data[2][2] = {};
  double base[2][2] = {};
  double limit[2][2] = {};
  double p[2] = {};
  for (int v = 0; v < kVoices; ++v) {
    p[v] = run[v].p;
    for (int c = 0; c < (kStereo ? 2 : 1); ++c) {
      const tessel_osc::StreamCursor<T>& w = cursor[run[v].voice->index & 1][c];
      data[v][c] = w.data;
      base[v][c] = static_cast<double>(w.first);
      limit[v][c] = static_cast<double>(w.end);
    }
  }
  // Each voice's windows as a source of the fast groups.
  tessel_osc::SliceSource<T> source[2] = {};
  for (int v = 0; v < kVoices; ++v) {
    source[v] = {{data[v][0], data[v][1]}, {base[v][0], base[v][1]},
                 kStereo ? std::min(limit[v][0], limit[v][1]) : limit[v][0]};
  }
  // Whether a voice's position is at or past its windows' first frames (then so are the next).
  auto inWindows = [&](int v) { return p[v] >= base[v][0] && (!kStereo || p[v] >= base[v][1]); };
  while (k + 4 <= blockFrames_) {
    // The fast groups first, as from memory: a lone voice at its steady level, or a crossfade.
    if constexpr (kVoices == 1) {
      if (p[0] > run[0].fadeInEnd && inWindows(0)) {
        const double stop = std::min(run[0].bound, run[0].fadeOutStart);
        tessel_osc::SliceClock fastClock{clock, clockEnd, clockRatio};
        const float g = run[0].gain;
        double x = p[0];
        if (g == 1.0f) {
          k = SliceSteadyGroups<K, T, kSinc, kStereo, true, true>(out, source[0], kernel, k, &x, stop, g, &fastClock);
        } else {
          k = SliceSteadyGroups<K, T, kSinc, kStereo, false, true>(out, source[0], kernel, k, &x, stop, g, &fastClock);
        }
        p[0] = x;
        clock = fastClock.position;
        if (k + 4 > blockFrames_) break;
      }
    }
    if constexpr (kVoices == 2) {
      if (inWindows(0) && inWindows(1)) {
        tessel_osc::SliceClock fastClock{clock, clockEnd, clockRatio};
        if (p[0] > run[0].fadeInEnd && p[0] >= run[0].fadeOutStart && p[1] <= run[1].fadeInEnd) {
          k = SliceCrossfadeGroups<K, T, kSinc, kStereo, true, true>(out, source, kernel, k, p, run, &fastClock);
          clock = fastClock.position;
          if (k + 4 > blockFrames_) break;
        } else if (p[1] > run[1].fadeInEnd && p[1] >= run[1].fadeOutStart && p[0] <= run[0].fadeInEnd) {
          k = SliceCrossfadeGroups<K, T, kSinc, kStereo, false, true>(out, source, kernel, k, p, run, &fastClock);
          clock = fastClock.position;
          if (k + 4 > blockFrames_) break;
        }
      }
    }
    // Each voice's five positions (the four frames' and the next), stepped one after another. The
    // positions rise: the first at or past a window's first frame and the fourth short of its
    // end put all four indices inside it.
    double q[2][5];
    bool quiet = true;
#pragma GCC unroll 2
    for (int v = 0; v < kVoices; ++v) {
      q[v][0] = p[v];
      for (int j = 0; j < 4; ++j) q[v][j + 1] = q[v][j] + ratio;
      quiet = quiet && q[v][4] < run[v].bound && q[v][0] >= base[v][0] && q[v][3] < limit[v][0];
      if constexpr (kStereo) quiet = quiet && q[v][0] >= base[v][1] && q[v][3] < limit[v][1];
    }
    const double c4 = clock + clockRatio + clockRatio + clockRatio + clockRatio;
    if (!quiet || !(c4 < clockEnd)) break;
    clock = c4;
    if constexpr (K::kFourFrames) {
      typename K::Lanes accL = K::Zero();
      typename K::Lanes accR = K::Zero();
#pragma GCC unroll 2
      for (int v = 0; v < kVoices; ++v) {
        const tessel_osc::SliceRunVoice& r = run[v];
        const double* x = q[v];
        const bool steady = x[0] > r.fadeInEnd && x[3] < r.fadeOutStart;
        const typename K::Lanes level =
            steady ? K::Zero() : SliceGroupLevels<K>(r, x, crossfadeTable_, crossfadeLast_);
        auto add = [&](typename K::Lanes value, typename K::Lanes acc) {
          if (!steady) return K::Add(acc, K::Mul(value, level));
          return K::Add(acc, r.gain == 1.0f ? value : K::Scale(value, r.gain));
        };
        const double b = base[v][0];
        accL = add(K::template Values4<T, kSinc>(data[v][0], kernel, x[0] - b, x[1] - b, x[2] - b, x[3] - b), accL);
        if constexpr (kStereo) {
          const double br = base[v][1];
          accR = add(K::template Values4<T, kSinc>(data[v][1], kernel, x[0] - br, x[1] - br, x[2] - br, x[3] - br),
                     accR);
        }
      }
      if constexpr (kStereo) {
        K::StoreStereo(out + 2 * k, K::Scale(accL, gain), K::Scale(accR, gain));
      } else {
        K::Store(out + k, K::Scale(accL, gain));
      }
    } else {
      float level[2][4];
      for (int v = 0; v < kVoices; ++v) {
        const tessel_osc::SliceRunVoice& r = run[v];
        const double* x = q[v];
        if (x[0] > r.fadeInEnd && x[3] < r.fadeOutStart) {
          level[v][0] = level[v][1] = level[v][2] = level[v][3] = r.gain;
        } else {
          for (int j = 0; j < 4; ++j) level[v][j] = SliceLevel(r, x[j]);
        }
      }
      for (int j = 0; j < 4; ++j) {
        float accL = 0.0f;
        float accR = 0.0f;
        for (int v = 0; v < kVoices; ++v) {
          // One channel at a time: the two channels' windows may start at different frames.
          float l;
          float r = 0.0f;
          float unused;
          tessel_osc::SliceValue<K, T, kSinc, false>(data[v][0], nullptr, kernel, q[v][j] - base[v][0], &l, &unused);
          if constexpr (kStereo) {
            tessel_osc::SliceValue<K, T, kSinc, false>(data[v][1], nullptr, kernel, q[v][j] - base[v][1], &r, &unused);
          }
          accL += l * level[v][j];
          if constexpr (kStereo) accR += r * level[v][j];
        }
        if constexpr (kStereo) {
          out[2 * (k + j)] = accL * gain;
          out[2 * (k + j) + 1] = accR * gain;
        } else {
          out[k + j] = accL * gain;
        }
      }
    }
    for (int v = 0; v < kVoices; ++v) p[v] = q[v][4];
    k += 4;
  }
  positionLeft_ = clock;
  for (int v = 0; v < kVoices; ++v) run[v].voice->position = p[v];
  return k;
}

template <class K, typename T, bool kSinc, bool kStereo>
void CTesselRTOscillator::StreamSliceFrame(float* out, const float* kernel, int32_t k, double limit,
                                           tessel_osc::StreamCursor<T> (*cursor)[2], bool* ok) {
  const float ratio = ratioLeft_;
  float accL = 0.0f;
  float accR = 0.0f;
  positionLeft_ += sliceRatio_;
  if (positionLeft_ >= clockLoopEnd_) StepSliceClock();
  for (TsSliceVoice& v : sliceVoices_) {
    if (!v.active) continue;
    double p = v.position;
    float level;
    if (p <= v.start + v.fadeLength) {
      level = CrossfadeLevel(p - v.start);
    } else if (p >= v.end - v.fadeLength) {
      level = CrossfadeLevel(v.end - p);
    } else {
      level = v.gain;
    }
    const int32_t i = static_cast<int32_t>(p);
    const float frac = tessel_osc::Fraction(p, i);
    tessel_osc::StreamCursor<T>* c = cursor[v.index & 1];
    const T* l = *ok ? c[0].At(sample_, 0, i) : nullptr;
    const T* r = kStereo && l != nullptr ? c[1].At(sample_, 1, i) : l;
    if (l == nullptr || r == nullptr) {
      *ok = false;
    } else if constexpr (kSinc) {
      if constexpr (kStereo) {
        float vl;
        float vr;
        K::SincPair(l, r, kernel, frac, &vl, &vr);
        accL += vl * level;
        accR += vr * level;
      } else {
        accL += K::Sinc(l, kernel, frac) * level;
      }
    } else {
      accL += tessel_osc::Linear(l, frac) * level;
      if constexpr (kStereo) accR += tessel_osc::Linear(r, frac) * level;
    }
    p += ratio;
    v.position = p;
    if (p >= v.end) {
      v.active = false;
      continue;
    }
    if (p >= v.trigger) {
      SliceTrigger(&v, p);
      break;
    }
    if (p >= limit) v.active = false;
  }
  if (!*ok) accL = accR = 0.0f;
  if constexpr (kStereo) {
    out[2 * k] = accL * gain_;
    out[2 * k + 1] = accR * gain_;
  } else {
    out[k] = accL * gain_;
  }
}
