// Thread: audio thread (construction on the user-interface thread).
#include "dsp/TesselRTSSEOscillator.h"

#include <xmmintrin.h>
#include <emmintrin.h>

#include <cstdint>
#include <cstring>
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

  // Four frames at once: the forward loops take this path for every group of four frames that no
  // wrap falls inside. The same operations as four single frames, so the results are identical.
  static constexpr bool kFourFrames = true;

  template <typename T, bool kSinc>
  static inline void Frames4(const T* data, const float* kernel, double p0, double p1, double p2, double p3, float g,
                             float* out, int32_t stride) {
    const __m128 v = _mm_mul_ps(Values4<T, kSinc>(data, kernel, p0, p1, p2, p3), _mm_set1_ps(g));
    if (stride == 1) {
      _mm_storeu_ps(out, v);
    } else {
      alignas(16) float lanes[4];
      _mm_store_ps(lanes, v);
      for (int j = 0; j < 4; ++j) out[j * stride] = lanes[j];
    }
  }

  // The four frames' values before any gain, and the few lane operations the slice loops use on
  // them.
  using Lanes = __m128;
  template <typename T, bool kSinc>
  static inline __m128 Values4(const T* data, const float* kernel, double p0, double p1, double p2, double p3) {
    const __m128d a = _mm_setr_pd(p0, p1);
    const __m128d b = _mm_setr_pd(p2, p3);
    const __m128i ia = _mm_cvttpd_epi32(a);
    const __m128i ib = _mm_cvttpd_epi32(b);
    const __m128 frac = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(a, _mm_cvtepi32_pd(ia))),
                                      _mm_cvtpd_ps(_mm_sub_pd(b, _mm_cvtepi32_pd(ib))));
    const int32_t i0 = _mm_cvtsi128_si32(ia);
    const int32_t i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(ia, 1));
    const int32_t i2 = _mm_cvtsi128_si32(ib);
    const int32_t i3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(ib, 1));
    if constexpr (kSinc) {
      alignas(16) int32_t row[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(row),
                      _mm_slli_epi32(_mm_cvttps_epi32(_mm_mul_ps(frac, _mm_set1_ps(4096.0f))), 2));
      return SumFour(Dot(data + i0, kernel, row[0]), Dot(data + i1, kernel, row[1]), Dot(data + i2, kernel, row[2]),
                     Dot(data + i3, kernel, row[3]));
    } else {
      __m128 s0;
      __m128 s1;
      Pairs(data, i0, i1, i2, i3, &s0, &s1);
      return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(s1, s0), frac), s0);
    }
  }
  // Crossfade levels of four positions wholly inside a fade: the table entry at each distance from
  // the fade's edge (start: q - edge, end: edge - q), clamped to 0 .. last and truncated, as the
  // scalar lookup takes it; 1 without a table.
  template <bool kFromEnd>
  static inline __m128 FadeLevels4(const float* table, int32_t last, double edge, double q0, double q1, double q2,
                                   double q3) {
    if (table == nullptr) return _mm_set1_ps(1.0f);
    const __m128d e = _mm_set1_pd(edge);
    const __m128d a = _mm_setr_pd(q0, q1);
    const __m128d b = _mm_setr_pd(q2, q3);
    const __m128d zero = _mm_setzero_pd();
    const __m128d top = _mm_set1_pd(static_cast<double>(last));
    // max(d, 0) is 0 for d <= 0 (and NaN); min(., last) is last from last on.
    const __m128d da = _mm_min_pd(_mm_max_pd(kFromEnd ? _mm_sub_pd(e, a) : _mm_sub_pd(a, e), zero), top);
    const __m128d db = _mm_min_pd(_mm_max_pd(kFromEnd ? _mm_sub_pd(e, b) : _mm_sub_pd(b, e), zero), top);
    const __m128i index = _mm_unpacklo_epi64(_mm_cvttpd_epi32(da), _mm_cvttpd_epi32(db));
    // The clamped indices are never negative: as unsigned they index without a sign extension.
    alignas(16) uint32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
    return _mm_setr_ps(table[i[0]], table[i[1]], table[i[2]], table[i[3]]);
  }
  static inline __m128 Zero() { return _mm_setzero_ps(); }
  static inline __m128 Add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
  static inline __m128 Mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
  static inline __m128 Scale(__m128 a, float g) { return _mm_mul_ps(a, _mm_set1_ps(g)); }
  static inline __m128 Lanes4(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }
  static inline void Store(float* out, __m128 v) { _mm_storeu_ps(out, v); }
  // Eight floats: l0 r0 l1 r1 .. l3 r3.
  static inline void StoreStereo(float* out, __m128 l, __m128 r) {
    _mm_storeu_ps(out, _mm_unpacklo_ps(l, r));
    _mm_storeu_ps(out + 4, _mm_unpackhi_ps(l, r));
  }

 private:
  // The eight products of one frame, not yet summed: a x (s[0], s[-1], s[-2], s[-3]) + b x
  // (s[1] .. s[4]).
  template <typename T>
  static inline __m128 Dot(const T* s, const float* kernel, int32_t p) {
    const __m128 a = _mm_load_ps(kernel + p);
    const __m128 b = _mm_load_ps(kernel + (CTesselBandLimitedTable::kEntries - p));
    __m128 l;
    __m128 r;
    Taps(s, &l, &r);
    return _mm_add_ps(_mm_mul_ps(a, l), _mm_mul_ps(b, r));
  }
  // Each lane j: (v_j[0] + v_j[2]) + (v_j[1] + v_j[3]), as SumLanes adds one vector.
  static inline __m128 SumFour(__m128 v0, __m128 v1, __m128 v2, __m128 v3) {
    const __m128 x01 = _mm_add_ps(_mm_unpacklo_ps(v0, v1), _mm_unpackhi_ps(v0, v1));
    const __m128 x23 = _mm_add_ps(_mm_unpacklo_ps(v2, v3), _mm_unpackhi_ps(v2, v3));
    return _mm_add_ps(_mm_movelh_ps(x01, x23), _mm_movehl_ps(x23, x01));
  }
  // Frames s[i] and s[i + 1] of four positions, as floats.
  static inline void Pairs(const int16_t* s, int32_t i0, int32_t i1, int32_t i2, int32_t i3, __m128* s0, __m128* s1) {
    int32_t w[4];
    std::memcpy(&w[0], s + i0, 4);
    std::memcpy(&w[1], s + i1, 4);
    std::memcpy(&w[2], s + i2, 4);
    std::memcpy(&w[3], s + i3, 4);
    const __m128i words = _mm_setr_epi32(w[0], w[1], w[2], w[3]);  // s[i + 1] in the high half
    *s0 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(words, 16), 16));
    *s1 = _mm_cvtepi32_ps(_mm_srai_epi32(words, 16));
  }
  static inline void Pairs(const float* s, int32_t i0, int32_t i1, int32_t i2, int32_t i3, __m128* s0, __m128* s1) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 lo = _mm_unpacklo_ps(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(s + i0)),
                                      _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(s + i1)));
    const __m128 hi = _mm_unpacklo_ps(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(s + i2)),
                                      _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(s + i3)));
    *s0 = _mm_movelh_ps(lo, hi);
    *s1 = _mm_movehl_ps(hi, lo);
  }
};

// The loops compiled a second time for processors with AVX: everything they call in this file is
// inlined, so the whole loop takes the three-operand encoding (fewer register copies). Neither
// the operations nor their order change, and no multiply-add is fused: the results are the same.
struct TsSseLoops {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  static constexpr bool kAvailable = true;
  __attribute__((target("avx"), flatten)) static void Resident(CTesselRTSSEOscillator* o, CTesselBuffer* buffer) {
    o->RenderResidentWith<TsSseInterpolator>(buffer);
  }
  __attribute__((target("avx"), flatten)) static bool Streamed(CTesselRTSSEOscillator* o, CTesselBuffer* buffer) {
    return o->RenderStreamedWith<TsSseInterpolator>(buffer);
  }
  static bool Supported() { return __builtin_cpu_supports("avx"); }
#else
  static constexpr bool kAvailable = false;
  static void Resident(CTesselRTSSEOscillator*, CTesselBuffer*) {}
  static bool Streamed(CTesselRTSSEOscillator*, CTesselBuffer*) { return false; }
  static bool Supported() { return false; }
#endif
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
      scratch_(creator != nullptr ? creator->GetScratch() : nullptr),
      threeOperand_(TsSseLoops::Supported()) {}

void CTesselRTSSEOscillator::RenderResident(CTesselBuffer* buffer) {
  if (TsSseLoops::kAvailable && threeOperand_) {
    TsSseLoops::Resident(this, buffer);
  } else {
    RenderResidentWith<TsSseInterpolator>(buffer);
  }
}

bool CTesselRTSSEOscillator::RenderStreamed(CTesselBuffer* buffer) {
  if (TsSseLoops::kAvailable && threeOperand_) return TsSseLoops::Streamed(this, buffer);
  return RenderStreamedWith<TsSseInterpolator>(buffer);
}
