// Thread: audio thread (construction on the user-interface thread).
#include "dsp/TesselRTSSEOscillator.h"

#include <xmmintrin.h>
#include <emmintrin.h>

#include <cstdint>
#include <new>

#include "dsp/TesselRTOscillatorLoops.h"

namespace {

// Taps L = (s[0], s[-1], s[-2], s[-3]) and R = (s[1] .. s[4]) as four floats each.
inline void Taps(const float* s, __m128* left, __m128* right) {
  const __m128 before = _mm_loadu_ps(s - 3);  // s[-3], s[-2], s[-1], s[0]
  *left = _mm_shuffle_ps(before, before, _MM_SHUFFLE(0, 1, 2, 3));
  *right = _mm_loadu_ps(s + 1);
}

inline void Taps(const int16_t* s, __m128* left, __m128* right) {
  // Eight frames s[-3] .. s[4] widened to 32 bits, then converted exactly.
  const __m128i frames = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s - 3));
  const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(frames, frames), 16);
  const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(frames, frames), 16);
  const __m128 before = _mm_cvtepi32_ps(low);
  *left = _mm_shuffle_ps(before, before, _MM_SHUFFLE(0, 1, 2, 3));
  *right = _mm_cvtepi32_ps(high);
}

inline float SumLanes(__m128 v) {
  const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));                  // (0+2, 1+3, ..)
  const __m128 total = _mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1));  // (0+2) + (1+3)
  return _mm_cvtss_f32(total);
}

}  // namespace

// The four-lane 8-tap interpolation: one phase, rows p and 4096 - p (the guard row for p = 0).
struct TsSseInterpolator {
  template <typename T>
  static inline float Sinc(const T* s, const float* kernel, float frac) {
    const int32_t p = static_cast<int32_t>(frac * 4096.0f) << 2;
    const __m128 a = _mm_load_ps(kernel + p);
    const __m128 b = _mm_load_ps(kernel + (CTesselBandLimitedTable::kEntries - p));
    __m128 l;
    __m128 r;
    Taps(s, &l, &r);
    return SumLanes(_mm_add_ps(_mm_mul_ps(a, l), _mm_mul_ps(b, r)));
  }
  template <typename T>
  static inline void SincPair(const T* left, const T* right, const float* kernel, float frac, float* outL,
                              float* outR) {
    const int32_t p = static_cast<int32_t>(frac * 4096.0f) << 2;
    const __m128 a = _mm_load_ps(kernel + p);
    const __m128 b = _mm_load_ps(kernel + (CTesselBandLimitedTable::kEntries - p));
    __m128 ll;
    __m128 lr;
    __m128 rl;
    __m128 rr;
    Taps(left, &ll, &lr);
    Taps(right, &rl, &rr);
    *outL = SumLanes(_mm_add_ps(_mm_mul_ps(a, ll), _mm_mul_ps(b, lr)));
    *outR = SumLanes(_mm_add_ps(_mm_mul_ps(a, rl), _mm_mul_ps(b, rr)));
  }
};

UTsRTSSEOscillatorCreator::UTsRTSSEOscillatorCreator() {
  raw_ = new (std::nothrow) uint8_t[kScratchBytes];
  if (raw_ != nullptr) {
    const auto address = reinterpret_cast<uintptr_t>(raw_);
    scratch_ = raw_ + ((16 - (address & 15)) & 15);
  }
}

UTsRTSSEOscillatorCreator::~UTsRTSSEOscillatorCreator() { delete[] raw_; }

CTesselRTSSEOscillator::CTesselRTSSEOscillator(UTsRTOscillatorCreator* creator, const TesselTableSet* tables,
                                               int32_t engineRate, int32_t blockFrames)
    : CTesselRTOscillator(creator, tables, engineRate, blockFrames),
      scratch_(creator != nullptr ? creator->GetScratch() : nullptr) {}

void CTesselRTSSEOscillator::RenderResident(CTesselBuffer* buffer) { RenderResidentWith<TsSseInterpolator>(buffer); }

bool CTesselRTSSEOscillator::RenderStreamed(CTesselBuffer* buffer) { return RenderStreamedWith<TsSseInterpolator>(buffer); }
