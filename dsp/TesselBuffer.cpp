// Block buffers. Construction and destruction: user-interface thread. Every operation: audio
// thread, no allocation.

#include "dsp/TesselBuffer.h"

#include <immintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <new>

#include "model/TesselPlatform.h"
#include "platform/PlatformClock.h"

namespace {

// Heap blocks through the platform object when there is one (it uses the same global heap).
void* AllocateBlock(std::size_t bytes) {
  // The nothrow form returns null on failure, which the constructor and CreateNoiseBuffer test
  // for; a throwing new would bypass those checks.
  return gTesselPlatform ? gTesselPlatform->Allocate(bytes) : ::operator new(bytes, std::nothrow);
}
// The route is chosen by whether the platform object exists now, not by how the block was
// obtained. A block allocated before the object appeared may be freed through it, which holds only
// while both routes share one heap.
void FreeBlock(void* block) {
  if (block == nullptr) return;
  if (gTesselPlatform) {
    gTesselPlatform->Free(block);
  } else {
    ::operator delete(block);
  }
}

// Rounds up to the next multiple of 16: 0x1008 becomes 0x1010, and 0x1010 stays. The result can
// lie up to 15 bytes into the block, so callers allocate slack and keep the original pointer for
// freeing.
float* AlignUp16(void* p) {
  const auto address = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<float*>((address + 15) & ~uintptr_t{15});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Plain class

CTesselBuffer::CTesselBuffer(int32_t frameCount, bool isStereo)
    : frames(frameCount > 0 ? frameCount : 0),
      stereo(isStereo),
      sampleCount(isStereo ? frames * 2 : frames),
      data(nullptr),
      readCursor(nullptr),
      writeCursor(nullptr),
      rawBlock(nullptr) {
  // (frames + 2) x 32 bytes: room for stereo samples with alignment slack.
  const std::size_t bytes = (static_cast<std::size_t>(frames) + 2) * 32;
  // For 64 frames this is 66 x 32 = 2112 bytes, while 128 stereo floats need 512. Zero frames
  // still yield a 64-byte block, so data is null only after a failed allocation.
  rawBlock = AllocateBlock(bytes);
  // On failure the counts drop to zero and the pointers stay null, so loops bounded by sampleCount
  // or frames do not touch memory.
  if (rawBlock == nullptr) {
    frames = sampleCount = 0;
    return;
  }
  data = AlignUp16(rawBlock);
  // Clears up to Capacity() and not just sampleCount, since SetStereo can later widen the range in
  // use.
  std::memset(data, 0, static_cast<std::size_t>(Capacity()) * sizeof(float));
  readCursor = writeCursor = data;
}

// Frees rawBlock, not data: data may have been moved forward by the alignment and is then no valid
// pointer to free.
CTesselBuffer::~CTesselBuffer() { FreeBlock(rawBlock); }

// Changes only how the block is read. No sample is moved or converted, and nothing is allocated
// because the constructor reserves stereo room even for a mono buffer. With 64 frames, sampleCount
// becomes 128 or 64.
void CTesselBuffer::SetStereo(bool flag) {
  stereo = flag;
  sampleCount = flag ? frames * 2 : frames;
}

void CTesselBuffer::Clear() {
  float* d = data;
  for (int32_t i = 0, n = sampleCount; i < n; ++i) d[i] = 0.0f;
}

void CTesselBuffer::Fill(float value) {
  float* d = data;
  for (int32_t i = 0, n = sampleCount; i < n; ++i) d[i] = value;
}

// Copies a flat run of samples without looking at either layout, and leaves this buffer's stereo
// flag and sampleCount as they are. The limit is Capacity(), so a longer source can write beyond
// the current sampleCount.
void CTesselBuffer::CopyFrom(const CTesselBuffer* source) {
  const int32_t n = source->sampleCount < Capacity() ? source->sampleCount : Capacity();
  float* d = data;
  const float* s = source->data;
  for (int32_t i = 0; i < n; ++i) d[i] = s[i];
}

// The noise block must hold at least sampleCount floats, as its length is not checked here.
// Without a block the call does nothing.
void CTesselBuffer::AddNoise() {
  const float* noise = noiseBlock;
  if (noise == nullptr) return;
  float* d = data;
  for (int32_t i = 0, n = sampleCount; i < n; ++i) d[i] += noise[i];
}

// Adds to what is already there, so the target range must be cleared beforehand if a plain write
// is wanted. Two floats are used per call whatever the stereo flag says.
void CTesselBuffer::AddFrame(float left, float right) {
  float* w = writeCursor;
  if (w + 2 > data + Capacity()) return;  // a full block: nothing past its end
  w[0] += left;
  w[1] += right;
  writeCursor = w + 2;
}

void CTesselBuffer::AddScaled(const CTesselBuffer* source, float gain) {
  if (gain == 1.0f) {
    Add(source);
    return;
  }
  // Returning early also keeps a NaN or infinity in the source out of this buffer; multiplying it
  // by zero would give NaN.
  if (gain == 0.0f) return;
  float* d = data;
  const float* s = source->data;
  switch (LayoutWith(source)) {
    case Layout::kSame: {
      const int32_t n = sampleCount < source->sampleCount ? sampleCount : source->sampleCount;
      for (int32_t i = 0; i < n; ++i) d[i] += s[i] * gain;
      break;
    }
    // A mono source has one sample per frame, so the limit is compared with frames and not with
    // sampleCount. Source sample 3 is added to d[6] and d[7].
    case Layout::kMonoIntoStereo: {
      const int32_t n = frames < source->sampleCount ? frames : source->sampleCount;
      for (int32_t i = 0; i < n; ++i) {
        const float v = s[i] * gain;
        d[2 * i] += v;
        d[2 * i + 1] += v;
      }
      break;
    }
    case Layout::kNone:
      break;
  }
}

// Mixes the start of source into this buffer from firstFrame on, reading both as interleaved
// stereo without checking the flags. The gain is written back through gainInOut so the next block
// can continue the ramp, and source's read cursor marks where the unread part begins for
// MixFromReadCursor. When nothing fits, the gain is unchanged and the cursor goes back to the
// start.
void CTesselBuffer::MixRamped(CTesselBuffer* source, float* gainInOut, float step,
                              int32_t firstFrame) {
  if (firstFrame < 0) firstFrame = 0;
  int32_t count = frames - firstFrame;
  // With 64 frames in both buffers and firstFrame 48, count is 16; the other 48 source frames
  // remain for a later MixFromReadCursor.
  if (count > source->frames) count = source->frames;
  if (count <= 0) {
    source->readCursor = source->data;
    return;
  }
  float* d = data + 2 * firstFrame;
  const float* s = source->data;
  float g = *gainInOut;
  // Frame i is scaled by the starting gain plus i steps, the same for both channels. After the
  // loop g is the gain for the frame that follows, which is what the caller gets back.
  if (step != 0.0f) {
    for (int32_t i = 0; i < count; ++i) {
      d[2 * i] += s[2 * i] * g;
      d[2 * i + 1] += s[2 * i + 1] * g;
      g += step;
    }
  } else if (g != 1.0f) {
    for (int32_t i = 0; i < 2 * count; ++i) d[i] += s[i] * g;
  } else {
    for (int32_t i = 0; i < 2 * count; ++i) d[i] += s[i];
  }
  *gainInOut = g;
  source->readCursor = source->data + 2 * count;
}

// With a non-zero step the layouts are not compared: source must have the same channel layout as
// this buffer. The limit uses source's Capacity(), so source samples beyond its sampleCount can be
// read.
void CTesselBuffer::AddRamped(const CTesselBuffer* source, float gain, float step) {
  if (step == 0.0f) {
    AddScaled(source, gain);
    return;
  }
  float* d = data;
  const float* s = source->data;
  float g = gain;
  const int32_t n = sampleCount < source->Capacity() ? sampleCount : source->Capacity();
  // The gain advances once per frame, not once per sample, so left and right stay balanced during
  // the ramp.
  if (stereo) {
    for (int32_t i = 0; i < n / 2; ++i) {
      d[2 * i] += g * s[2 * i];
      d[2 * i + 1] += g * s[2 * i + 1];
      g += step;
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      d[i] += g * s[i];
      g += step;
    }
  }
}

// Continues from where MixRamped or an earlier call left source's read cursor, writing from the
// start of this buffer. Unlike MixRamped it does not hand back the final gain, so a caller
// continuing the ramp must work it out. Both buffers are treated as interleaved stereo.
void CTesselBuffer::MixFromReadCursor(CTesselBuffer* source, float gain, float step,
                                      int32_t count) {
  const float* s = source->readCursor;
  // Floats left after the cursor, halved into frames: with a capacity of 128 and the cursor at 32,
  // (128 - 32) / 2 = 48 frames.
  const int32_t available = static_cast<int32_t>(source->data + source->Capacity() - s) / 2;
  if (count > frames) count = frames;
  if (count > available) count = available;
  if (count <= 0) return;
  float* d = data;
  float g = gain;
  if (step != 0.0f) {
    for (int32_t i = 0; i < count; ++i) {
      d[2 * i] += s[2 * i] * g;
      d[2 * i + 1] += s[2 * i + 1] * g;
      g += step;
    }
  } else if (g != 1.0f) {
    for (int32_t i = 0; i < 2 * count; ++i) d[i] += s[i] * g;
  } else {
    for (int32_t i = 0; i < 2 * count; ++i) d[i] += s[i];
  }
  // Moves by the clipped count, so consecutive calls read consecutive frames and stop at the end
  // of the block.
  source->readCursor = source->readCursor + 2 * count;
}

// In a mono buffer only the left gain and step have an effect. The shortcut to Scale needs equal
// gains as well as zero steps, since Scale applies one factor to both channels.
void CTesselBuffer::RampGain(float leftGain, float rightGain, float leftStep, float rightStep) {
  if (leftStep == 0.0f && rightStep == 0.0f && leftGain == rightGain) {
    Scale(leftGain);
    return;
  }
  float* d = data;
  float gl = leftGain;
  if (stereo) {
    float gr = rightGain;
    for (int32_t i = 0, n = frames; i < n; ++i) {
      d[2 * i] *= gl;
      d[2 * i + 1] *= gr;
      gl += leftStep;
      gr += rightStep;
    }
  } else {
    for (int32_t i = 0, n = sampleCount; i < n; ++i) {
      d[i] *= gl;
      gl += leftStep;
    }
  }
}

void CTesselBuffer::Scale(float gain) {
  if (gain == 1.0f) return;
  // Clearing differs from multiplying by zero: NaN and infinite samples become 0 as well.
  if (gain == 0.0f) {
    Clear();
    return;
  }
  float* d = data;
  for (int32_t i = 0, n = sampleCount; i < n; ++i) d[i] *= gain;
}

void CTesselBuffer::Add(const CTesselBuffer* source) {
  float* d = data;
  const float* s = source->data;
  switch (LayoutWith(source)) {
    case Layout::kSame: {
      const int32_t n = sampleCount < source->sampleCount ? sampleCount : source->sampleCount;
      for (int32_t i = 0; i < n; ++i) d[i] += s[i];
      break;
    }
    case Layout::kMonoIntoStereo: {
      const int32_t n = frames < source->sampleCount ? frames : source->sampleCount;
      for (int32_t i = 0; i < n; ++i) {
        d[2 * i] += s[i];
        d[2 * i + 1] += s[i];
      }
      break;
    }
    case Layout::kNone:
      break;
  }
}

// Samples beyond the shorter length keep their value; they are not treated as multiplied by
// silence.
void CTesselBuffer::Multiply(const CTesselBuffer* source) {
  float* d = data;
  const float* s = source->data;
  switch (LayoutWith(source)) {
    case Layout::kSame: {
      const int32_t n = sampleCount < source->sampleCount ? sampleCount : source->sampleCount;
      for (int32_t i = 0; i < n; ++i) d[i] *= s[i];
      break;
    }
    case Layout::kMonoIntoStereo: {
      const int32_t n = frames < source->sampleCount ? frames : source->sampleCount;
      for (int32_t i = 0; i < n; ++i) {
        d[2 * i] *= s[i];
        d[2 * i + 1] *= s[i];
      }
      break;
    }
    case Layout::kNone:
      break;
  }
}

// A NaN sample fails the comparison and is skipped, and an empty buffer gives 0.
float CTesselBuffer::Peak() const {
  float peak = 0.0f;
  const float* d = data;
  for (int32_t i = 0, n = sampleCount; i < n; ++i) {
    const float a = std::fabs(d[i]);
    if (a > peak) peak = a;
  }
  return peak;
}

// Reads the samples as left/right pairs without testing the stereo flag; an odd last sample is
// left out.
void CTesselBuffer::PeakStereo(float* left, float* right) const {
  float l = 0.0f;
  float r = 0.0f;
  const float* d = data;
  for (int32_t i = 0, n = sampleCount / 2; i < n; ++i) {
    const float a = std::fabs(d[2 * i]);
    const float b = std::fabs(d[2 * i + 1]);
    if (a > l) l = a;
    if (b > r) r = b;
  }
  *left = l;
  *right = r;
}

// Hands out two pointers to one block: dataOut is the aligned start to read from, rawOut the one
// to give to FreeNoiseBuffer. Both are nulled first, so they stay null when the call returns
// false. The block holds two floats per frame, enough for a stereo buffer of that frame count.
bool CTesselBuffer::CreateNoiseBuffer(int32_t frameCount, float** dataOut, void** rawOut) {
  *dataOut = nullptr;
  *rawOut = nullptr;
  if (frameCount <= 0) return false;
  void* raw = AllocateBlock((2 * static_cast<std::size_t>(frameCount) + 4) * 16);
  if (raw == nullptr) return false;
  float* noise = AlignUp16(raw);
  const int64_t now =
      gTesselPlatform ? gTesselPlatform->GetMicroseconds() : calder::platform::MonotonicMicroseconds();
  // The clock picks one of 59 seeds, so the noise can differ from run to run; nothing may depend
  // on its exact values.
  uint32_t c = static_cast<uint32_t>(now % 59);
  for (int32_t i = 0; i < 2 * frameCount; ++i) {
    // A linear congruential generator kept to 16 bits. From 0 it gives 25451, then 5650. The
    // largest product, 65535 x 14517 plus the constant, still fits in 32 bits.
    c = (c * 14517u + 25451u) % 65536u;
    // The cast to int16_t makes the upper half negative, so values spread around zero: 25451 gives
    // about 7.8e-19 and 40000 becomes -25536, about -7.8e-19. That is tiny beside audio levels but
    // still far above the denormal range of a float.
    noise[i] = static_cast<float>(static_cast<int16_t>(c) / 32768.0 * 1e-18);
  }
  *dataOut = noise;
  *rawOut = raw;
  return true;
}

void CTesselBuffer::FreeNoiseBuffer(void* raw) { FreeBlock(raw); }

// ---------------------------------------------------------------------------------------------
// SSE class: the same arithmetic four samples at a time. Ramps keep one gain per lane and step
// each lane as often as the plain loop steps its single gain, so every lane sees exactly the gain
// the plain loop would use for that sample.

namespace {

// Decides for a whole block whether the vector loops may run, as they have no loop for leftover
// samples: 64 passes, 66 does not. Zero is refused too and goes to the plain loop, which then does
// nothing.
inline bool FourWide(int32_t count) { return count > 0 && (count & 3) == 0; }

// -0.0f has only its sign bit set, so and-not clears the sign of each lane and leaves the rest.
inline __m128 AbsPs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TESSEL_WIDE_ADD 1
// Sums eight samples at a time on processors with AVX: each sample gets the same single addition
// (or product and addition) as in the four-wide loops, so the results are the same to the bit.
bool HasWideAdd() {
  // Fills in the data the next call reads. Calling it here keeps the answer independent of the
  // order in which start-up code runs.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
// Found once during static initialisation, so the audio thread only tests a constant.
const bool kWideAdd = HasWideAdd();

// The target attribute allows AVX instructions in this function alone, so call it only when
// kWideAdd is true. n must be a multiple of 4: for 12, one group of eight is followed by one of
// four. The unaligned loads are needed because buffers are aligned to 16 bytes, not 32.
__attribute__((target("avx"))) void AddWide(float* d, const float* s, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(d + i, _mm256_add_ps(_mm256_loadu_ps(d + i), _mm256_loadu_ps(s + i)));
  for (; i < n; i += 4) _mm_storeu_ps(d + i, _mm_add_ps(_mm_loadu_ps(d + i), _mm_loadu_ps(s + i)));
}

// Product and sum stay separate instructions. A fused multiply-add would round once instead of
// twice and could change the last bit.
__attribute__((target("avx"))) void AddScaledWide(float* d, const float* s, int32_t n, float gain) {
  const __m256 g = _mm256_set1_ps(gain);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(d + i, _mm256_add_ps(_mm256_loadu_ps(d + i), _mm256_mul_ps(_mm256_loadu_ps(s + i), g)));
  }
  for (; i < n; i += 4) {
    _mm_storeu_ps(d + i, _mm_add_ps(_mm_loadu_ps(d + i), _mm_mul_ps(_mm_loadu_ps(s + i), _mm256_castps256_ps128(g))));
  }
}
#endif

}  // namespace

void CTesselSSEBuffer::Clear() {
  if (!FourWide(sampleCount)) return CTesselBuffer::Clear();
  const __m128 zero = _mm_setzero_ps();
  float* d = data;
  // _mm_store_ps faults on an address that is not a multiple of 16; the constructor's AlignUp16
  // provides that for data, and steps of four floats keep it.
  for (int32_t i = 0, n = sampleCount; i < n; i += 4) _mm_store_ps(d + i, zero);
}

void CTesselSSEBuffer::CopyFrom(const CTesselBuffer* source) {
  const int32_t n = source->sampleCount < Capacity() ? source->sampleCount : Capacity();
  // n is computed as in the plain version, so the same number of samples is copied on either path.
  if (!FourWide(n)) return CTesselBuffer::CopyFrom(source);
  float* d = data;
  const float* s = source->data;
  for (int32_t i = 0; i < n; i += 4) _mm_store_ps(d + i, _mm_load_ps(s + i));
}

void CTesselSSEBuffer::AddNoise() {
  if (noiseBlock == nullptr) return;
  if (!FourWide(sampleCount)) return CTesselBuffer::AddNoise();
  float* d = data;
  const float* noise = noiseBlock;
  for (int32_t i = 0, n = sampleCount; i < n; i += 4) {
    // The aligned load also applies to noiseBlock, so it must be the aligned pointer from
    // CreateNoiseBuffer and not the raw one.
    _mm_store_ps(d + i, _mm_add_ps(_mm_load_ps(d + i), _mm_load_ps(noise + i)));
  }
}

void CTesselSSEBuffer::AddScaled(const CTesselBuffer* source, float gain) {
  if (gain == 1.0f) {
    Add(source);
    return;
  }
  if (gain == 0.0f) return;
  float* d = data;
  const float* s = source->data;
  const __m128 g = _mm_set1_ps(gain);
  switch (LayoutWith(source)) {
    case Layout::kSame: {
      const int32_t n = sampleCount < source->sampleCount ? sampleCount : source->sampleCount;
      // The plain version starts again from the first sample, so this test must come before any
      // sample is written.
      if (!FourWide(n)) return CTesselBuffer::AddScaled(source, gain);
#ifdef TESSEL_WIDE_ADD
      if (kWideAdd) return AddScaledWide(d, s, n, gain);
#endif
      for (int32_t i = 0; i < n; i += 4) {
        _mm_store_ps(d + i, _mm_add_ps(_mm_load_ps(d + i), _mm_mul_ps(_mm_load_ps(s + i), g)));
      }
      break;
    }
    case Layout::kMonoIntoStereo: {
      const int32_t n = frames < source->sampleCount ? frames : source->sampleCount;
      if (!FourWide(n)) return CTesselBuffer::AddScaled(source, gain);
      for (int32_t i = 0; i < n; i += 4) {
        const __m128 v = _mm_mul_ps(_mm_load_ps(s + i), g);
        float* o = d + 2 * i;
        // Four mono samples a, b, c, d fill eight stereo ones: unpacklo gives a, a, b, b for the
        // first two frames and unpackhi gives c, c, d, d for the next two. Hence the output offset
        // is 2 * i.
        _mm_store_ps(o, _mm_add_ps(_mm_load_ps(o), _mm_unpacklo_ps(v, v)));
        _mm_store_ps(o + 4, _mm_add_ps(_mm_load_ps(o + 4), _mm_unpackhi_ps(v, v)));
      }
      break;
    }
    case Layout::kNone:
      break;
  }
}

void CTesselSSEBuffer::AddRamped(const CTesselBuffer* source, float gain, float step) {
  if (step == 0.0f) {
    AddScaled(source, gain);
    return;
  }
  const int32_t n = sampleCount < source->Capacity() ? sampleCount : source->Capacity();
  if (!FourWide(n)) return CTesselBuffer::AddRamped(source, gain, step);
  float* d = data;
  const float* s = source->data;
  const __m128 st = _mm_set1_ps(step);
  __m128 g;
  int stepsPerGroup;
  if (stereo) {
    const float g1 = gain + step;
    g = _mm_setr_ps(gain, gain, g1, g1);  // two frames per group
    stepsPerGroup = 2;
  } else {
    const float g1 = gain + step;
    const float g2 = g1 + step;
    const float g3 = g2 + step;
    // The lanes are built by repeated addition and not as gain + 3 * step, which could round
    // differently from the plain loop. A gain of 0.5 and step of 0.25 give 0.5, 0.75, 1.0, 1.25.
    g = _mm_setr_ps(gain, g1, g2, g3);
    stepsPerGroup = 4;
  }
  if (stepsPerGroup == 2) {
    for (int32_t i = 0; i < n; i += 4) {
      _mm_store_ps(d + i, _mm_add_ps(_mm_load_ps(d + i), _mm_mul_ps(g, _mm_load_ps(s + i))));
      // Adds the step twice instead of adding 2 * step once, to keep the plain loop's rounding.
      // From 0.5, 0.5, 0.75, 0.75 with step 0.25 the next group gets 1.0, 1.0, 1.25, 1.25.
      g = _mm_add_ps(_mm_add_ps(g, st), st);
    }
  } else {
    for (int32_t i = 0; i < n; i += 4) {
      _mm_store_ps(d + i, _mm_add_ps(_mm_load_ps(d + i), _mm_mul_ps(g, _mm_load_ps(s + i))));
      g = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(g, st), st), st), st);
    }
  }
}

void CTesselSSEBuffer::RampGain(float leftGain, float rightGain, float leftStep, float rightStep) {
  if (leftStep == 0.0f && rightStep == 0.0f && leftGain == rightGain) {
    Scale(leftGain);
    return;
  }
  if (!FourWide(sampleCount)) return CTesselBuffer::RampGain(leftGain, rightGain, leftStep, rightStep);
  float* d = data;
  __m128 g;
  __m128 st;
  int stepsPerGroup;
  if (stereo) {
    // Lanes are left, right, left, right, the second pair one frame later. The step vector
    // alternates the same way, so each channel follows its own ramp.
    g = _mm_setr_ps(leftGain, rightGain, leftGain + leftStep, rightGain + rightStep);
    st = _mm_setr_ps(leftStep, rightStep, leftStep, rightStep);
    stepsPerGroup = 2;
  } else {
    const float g1 = leftGain + leftStep;
    const float g2 = g1 + leftStep;
    const float g3 = g2 + leftStep;
    g = _mm_setr_ps(leftGain, g1, g2, g3);
    st = _mm_set1_ps(leftStep);
    stepsPerGroup = 4;
  }
  if (stepsPerGroup == 2) {
    for (int32_t i = 0, n = sampleCount; i < n; i += 4) {
      _mm_store_ps(d + i, _mm_mul_ps(_mm_load_ps(d + i), g));
      g = _mm_add_ps(_mm_add_ps(g, st), st);
    }
  } else {
    for (int32_t i = 0, n = sampleCount; i < n; i += 4) {
      _mm_store_ps(d + i, _mm_mul_ps(_mm_load_ps(d + i), g));
      g = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(g, st), st), st), st);
    }
  }
}

void CTesselSSEBuffer::Scale(float gain) {
  if (gain == 1.0f) return;
  if (gain == 0.0f) {
    Clear();
    return;
  }
  if (!FourWide(sampleCount)) return CTesselBuffer::Scale(gain);
  float* d = data;
  const __m128 g = _mm_set1_ps(gain);
  for (int32_t i = 0, n = sampleCount; i < n; i += 4) {
    _mm_store_ps(d + i, _mm_mul_ps(_mm_load_ps(d + i), g));
  }
}

void CTesselSSEBuffer::Add(const CTesselBuffer* source) {
  float* d = data;
  const float* s = source->data;
  switch (LayoutWith(source)) {
    case Layout::kSame: {
      const int32_t n = sampleCount < source->sampleCount ? sampleCount : source->sampleCount;
      if (!FourWide(n)) return CTesselBuffer::Add(source);
#ifdef TESSEL_WIDE_ADD
      // The wide version takes over only for equal layouts; mono into stereo stays four samples
      // wide.
      if (kWideAdd) return AddWide(d, s, n);
#endif
      for (int32_t i = 0; i < n; i += 4) {
        _mm_store_ps(d + i, _mm_add_ps(_mm_load_ps(d + i), _mm_load_ps(s + i)));
      }
      break;
    }
    case Layout::kMonoIntoStereo: {
      const int32_t n = frames < source->sampleCount ? frames : source->sampleCount;
      if (!FourWide(n)) return CTesselBuffer::Add(source);
      for (int32_t i = 0; i < n; i += 4) {
        const __m128 v = _mm_load_ps(s + i);
        float* o = d + 2 * i;
        _mm_store_ps(o, _mm_add_ps(_mm_load_ps(o), _mm_unpacklo_ps(v, v)));
        _mm_store_ps(o + 4, _mm_add_ps(_mm_load_ps(o + 4), _mm_unpackhi_ps(v, v)));
      }
      break;
    }
    case Layout::kNone:
      break;
  }
}

void CTesselSSEBuffer::PeakStereo(float* left, float* right) const {
  if (!FourWide(sampleCount)) return CTesselBuffer::PeakStereo(left, right);
  // max(new, running) keeps the running value when the new one is NaN, as the plain compare does.
  __m128 m = _mm_setzero_ps();
  const float* d = data;
  // Lanes 0 and 2 collect left samples and lanes 1 and 3 right ones, because each group of four
  // holds two whole frames.
  for (int32_t i = 0, n = sampleCount; i < n; i += 4) m = _mm_max_ps(AbsPs(_mm_load_ps(d + i)), m);
  alignas(16) float lanes[4];
  // The two running peaks per channel are merged below: lanes of 0.2, 0.5, 0.7, 0.1 give left 0.7
  // and right 0.5.
  _mm_store_ps(lanes, m);
  *left = lanes[2] > lanes[0] ? lanes[2] : lanes[0];
  *right = lanes[3] > lanes[1] ? lanes[3] : lanes[1];
}
