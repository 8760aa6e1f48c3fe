// Thread: audio thread (construction: when the engine starts).
#include "engine/TesselRTSampleZone.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselTableSet.h"
#include "engine/TesselCreator.h"
#include "model/TesselSample.h"
#include "model/TesselVoiceBlocks.h"

namespace {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TESSEL_WIDE_MIX 1
// The mix loops eight frames (four of a stereo block) at a time on processors with AVX. Each
// frame's gain is formed from the block's start with the same operations as the four-wide loops
// (no fused multiply-add), so the results are the same to the bit.
bool HasWideMix() {
  // The query below reads processor data that this call fills in. kWideMix is formed during static
  // initialization, so the data is set up here rather than relied on.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
// Asked once, so Mix only tests a bool per block.
const bool kWideMix = HasWideMix();

// Mixes one input channel into interleaved left and right. Returns the frames done, the largest
// multiple of eight not above n, and the caller finishes the rest: for n = 20 it returns 16. The
// target attribute compiles AVX for this function alone, so it may be called only when kWideMix is
// true.
__attribute__((target("avx"))) int32_t MixMonoWide(const float* in, float* out, int32_t n, const float* g,
                                                   const float* step, bool accumulate) {
  const __m256 left = _mm256_set1_ps(g[0]);
  const __m256 leftStep = _mm256_set1_ps(step[0]);
  const __m256 right = _mm256_set1_ps(g[1]);
  const __m256 rightStep = _mm256_set1_ps(step[1]);
  const __m256 eight = _mm256_set1_ps(8.0f);
  // Frame numbers count from 1, so the first frame already moves one step and frame n lands on the
  // target.
  __m256 k = _mm256_setr_ps(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f);
  int32_t f = 0;
  for (; f + 8 <= n; f += 8) {
    const __m256 x = _mm256_loadu_ps(in + f);
    const __m256 l = _mm256_mul_ps(_mm256_add_ps(left, _mm256_mul_ps(leftStep, k)), x);
    const __m256 r = _mm256_mul_ps(_mm256_add_ps(right, _mm256_mul_ps(rightStep, k)), x);
    // Within each half: (l0 r0 l1 r1) and (l2 r2 l3 r3); the halves then put frames in order.
    const __m256 lo = _mm256_unpacklo_ps(l, r);
    const __m256 hi = _mm256_unpackhi_ps(l, r);
    float* o = out + 2 * f;
    const __m256 o0 = accumulate ? _mm256_loadu_ps(o) : _mm256_setzero_ps();
    const __m256 o1 = accumulate ? _mm256_loadu_ps(o + 8) : _mm256_setzero_ps();
    // Selector 0x20 joins the low halves of lo and hi (frames 0 to 3 of this pass), 0x31 the high
    // halves (frames 4 to 7).
    _mm256_storeu_ps(o, _mm256_add_ps(o0, _mm256_permute2f128_ps(lo, hi, 0x20)));
    _mm256_storeu_ps(o + 8, _mm256_add_ps(o1, _mm256_permute2f128_ps(lo, hi, 0x31)));
    k = _mm256_add_ps(k, eight);
  }
  return f;
}

// The stereo counterpart: n and the result count frames, each two floats in and two out, and the
// result is a multiple of four. Left out is l * gain 0 + r * gain 3, right out is r * gain 1 + l *
// gain 2.
__attribute__((target("avx"))) int32_t MixStereoWide(const float* in, float* out, int32_t n, const float* g,
                                                     const float* step, bool accumulate) {
  const __m256 direct = _mm256_setr_ps(g[0], g[1], g[0], g[1], g[0], g[1], g[0], g[1]);
  const __m256 directStep = _mm256_setr_ps(step[0], step[1], step[0], step[1], step[0], step[1], step[0], step[1]);
  // Gain 3 stands before gain 2 because the lanes follow the output side: the left output takes
  // the right input through gain 3.
  const __m256 cross = _mm256_setr_ps(g[3], g[2], g[3], g[2], g[3], g[2], g[3], g[2]);
  const __m256 crossStep = _mm256_setr_ps(step[3], step[2], step[3], step[2], step[3], step[2], step[3], step[2]);
  const __m256 four = _mm256_set1_ps(4.0f);
  __m256 k = _mm256_setr_ps(1.0f, 1.0f, 2.0f, 2.0f, 3.0f, 3.0f, 4.0f, 4.0f);
  int32_t f = 0;
  for (; f + 4 <= n; f += 4) {
    const __m256 x = _mm256_loadu_ps(in + 2 * f);
    // Swaps the two samples within each frame, (l, r) to (r, l), so the cross gains meet the
    // opposite channel.
    const __m256 swapped = _mm256_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
    const __m256 a = _mm256_mul_ps(_mm256_add_ps(direct, _mm256_mul_ps(directStep, k)), x);
    const __m256 b = _mm256_mul_ps(_mm256_add_ps(cross, _mm256_mul_ps(crossStep, k)), swapped);
    const __m256 o = accumulate ? _mm256_loadu_ps(out + 2 * f) : _mm256_setzero_ps();
    _mm256_storeu_ps(out + 2 * f, _mm256_add_ps(o, _mm256_add_ps(a, b)));
    k = _mm256_add_ps(k, four);
  }
  return f;
}
#endif

}  // namespace

// The tables are read in the initializer list and must not be null. A null factory leaves both
// oscillators empty, which IsValid reports; the other methods use oscillator1_ without checking.
CTesselRTSampleZone::CTesselRTSampleZone(const TesselTableSet* tables, int32_t sampleRate, int32_t blockSize,
                                         UTsRTOscillatorCreator* creator, UTesselCreator* factory,
                                         bool* starvedIndicator)
    : tables_(tables),
      starvedIndicator_(starvedIndicator),
      blockSize_(blockSize),
      inverseBlock_(blockSize > 0 ? 1.0 / blockSize : 0.0),
      fadeStep_(static_cast<float>(tables->EnvelopeRate(0.01171875))) {
  const int sse = TesselUseSse();
  if (factory != nullptr) {
    oscillator1_.reset(factory->NewOscillator(sse, creator, sampleRate, blockSize));
    oscillator2_.reset(factory->NewOscillator(sse, creator, sampleRate, blockSize));
  }
  if (oscillator2_ != nullptr) oscillator2_->SetRightChannel(true);
  filterState_.Clear();
}

// Clears what the zone's last use left behind, since zones are reused from a pool. The tuning,
// model zone and sample are kept as plain pointers and must outlive the playing. The sample's use
// is not counted here: AppendCounted does that from sample_, so it has to come after this call.
// The cached pan matrix may stay, because its key holds every input that varies between notes.
void CTesselRTSampleZone::Setup(const TesselOscillatorTuning* tuning, bool classic, const CTesselSampleZone* zone,
                                CTesselSample* sample, float key, float weight, bool tempoPlayback,
                                float chorusWidth) {
  weight_ = weight;
  zone_ = zone;
  tuning_ = tuning;
  sample_ = sample;
  ended_ = false;
  classic_ = classic;
  fadeLevel_ = 1.0f;
  fadeState_ = kSteady;
  oscillator1_->Setup(tuning, tempoPlayback, zone, sample, key);
  // Known only once the first oscillator is set up. Without chorus the second one keeps the state
  // of some earlier note, which is why the calls that start, move or render it test paired_ first.
  paired_ = oscillator1_->IsChorus();
  if (paired_) {
    oscillator2_->Setup(tuning, tempoPlayback, zone, sample, key);
    width_ = chorusWidth;
  } else {
    // Width 1 keeps ComputePanMatrix out of its narrowing branch, so an unpaired stereo sample
    // gets plain balance.
    width_ = 1.0f;
  }
  gain_ = 1.0f;
  std::fill(pan_, pan_ + 4, 1.0f);
  filterState_.Clear();
}

void CTesselRTSampleZone::SetKey(float key) {
  oscillator1_->SetKey(key);
  if (paired_) oscillator2_->SetKey(key);
}

// Writes the matrix straight into pan_, so the first Mix ramps from here and not from the ones
// Setup left. A gain of 0 therefore makes the first block rise from silence. ComputeGains also
// advances the fade by one step.
void CTesselRTSampleZone::Start(float gain, float pan) {
  gain_ = gain;
  ComputeGains(gain, pan, pan_);
}

void CTesselRTSampleZone::Rewind() {
  oscillator1_->RewindPosition();
  if (paired_) oscillator2_->RewindPosition();
}

void CTesselRTSampleZone::SetPitch(float semitones, float chorusDetune) {
  oscillator1_->SetPitch(semitones, chorusDetune);
  if (paired_) oscillator2_->SetPitch(semitones, chorusDetune);
}

void CTesselRTSampleZone::SetChorusDelay(int32_t frames) {
  oscillator1_->SetChorusDelay(frames);
  oscillator2_->SetChorusDelay(frames);
}

void CTesselRTSampleZone::SetStartPosition(float fraction) {
  oscillator1_->SetStartPosition(fraction);
  if (paired_) oscillator2_->SetStartPosition(fraction);
}

void CTesselRTSampleZone::SetEndCountLimit(int32_t limit) {
  oscillator1_->SetEndCountLimit(limit);
  oscillator2_->SetEndCountLimit(limit);
}

void CTesselRTSampleZone::Release() {
  oscillator1_->Release();
  if (paired_) oscillator2_->Release();
}

// Each append needs one UnlinkCounted before the next Setup; otherwise sample_ would name another
// sample and the wrong use would be released.
void CTesselRTSampleZone::AppendCounted(CTesselRTSampleZoneList* list, CTesselRTSampleZone* zone) {
  list->PushBack(zone);
  if (zone->sample_ != nullptr) ++zone->sample_->useCount;
}

void CTesselRTSampleZone::UnlinkCounted(CTesselRTSampleZoneList* list, CTesselRTSampleZone* zone) {
  list->Unlink(zone);
  if (zone->sample_ != nullptr) zone->sample_->ReleaseUse();
}

// An unchanged tempo is not passed on; the comparison is exact.
void CTesselRTSampleZone::SetTempo(float bpm) {
  if (oscillator1_->IsTempoSynced() && oscillator1_->Tempo() != bpm) oscillator1_->SetTempo(bpm);
  if (paired_ && oscillator2_->IsTempoSynced() && oscillator2_->Tempo() != bpm) oscillator2_->SetTempo(bpm);
}

void CTesselRTSampleZone::SelectLoopZone(float x, bool atOnce, bool force) {
  oscillator1_->SelectLoopZone(x, atOnce, force);
  if (paired_) oscillator2_->SelectLoopZone(x, atOnce, force);
}

void CTesselRTSampleZone::SetLoopOffset(double frames) {
  for (CTesselRTOscillator* o : {oscillator1_.get(), oscillator2_.get()}) {
    // Without a pair the second oscillator is left alone.
    if (o == oscillator2_.get() && !paired_) break;
    if (!o->IsLooping() || o->IsTempoSynced()) continue;
    o->SetLoopOffset(frames);
    // The bounds are renewed after the offset is stored, so that they are formed from the new one.
    o->UpdateLoopBounds();
  }
}

void CTesselRTSampleZone::SetPitchModulation(float octaves) {
  oscillator1_->SetPitchModulation(octaves);
  if (paired_) oscillator2_->SetPitchModulation(octaves);
}

void CTesselRTSampleZone::InitSegmentFades() {
  oscillator1_->InitSegmentFades();
  if (paired_) oscillator2_->InitSegmentFades();
}

void CTesselRTSampleZone::ParameterChanged(int32_t id) {
  if (id == 59) {
    if (tuning_ == nullptr) return;
    // Chorus off ends the pair; a pair made at note start takes the new width.
    if (tuning_->chorusAmount == 0.0f) paired_ = false;
    width_ = paired_ ? tuning_->chorusWidth : 1.0f;
    return;
  }
  oscillator1_->OnParameterChanged(id);
  if (paired_) oscillator2_->OnParameterChanged(id);
}

void CTesselRTSampleZone::FadeIn() {
  fadeLevel_ = 0.0f;
  fadeState_ = kFadingIn;
}

void CTesselRTSampleZone::FadeOut() {
  ended_ = true;
  // A finished zone stays kDone, the state by which the voice returns it to the pool.
  if (fadeState_ != kDone) fadeState_ = kFadingOut;
}

// Takes back a FadeOut for a zone that a legato note keeps. The level goes to full at once; if it
// had already fallen, the next Mix spreads the jump over its block.
void CTesselRTSampleZone::Revive() {
  ended_ = false;
  fadeState_ = kSteady;
  fadeLevel_ = 1.0f;
}

bool CTesselRTSampleZone::IsStereo() const { return paired_ || (sample_ != nullptr && sample_->channelMode == 3); }

bool CTesselRTSampleZone::RenderBlock(CTesselBuffer* buffer) {
  bool starved1 = false;
  bool starved2 = false;
  bool sounding = oscillator1_->RenderBlock(buffer, &starved1);
  // The render call stands before the ||, so the second oscillator always runs, even when the
  // first still sounds.
  if (paired_) sounding = oscillator2_->RenderBlock(buffer, &starved2) || sounding;
  if (starved1 || starved2) {
    // Late streamed data: the block fades to silence and the zone ends.
    const float step = -static_cast<float>(inverseBlock_);
    buffer->RampGain(1.0f, 1.0f, step, step);
    if (starvedIndicator_ != nullptr) *starvedIndicator_ = true;
    // Skips the stepped fade, as the buffer itself already ends in silence; the voice drops the
    // zone after mixing this block.
    fadeState_ = kDone;
    ended_ = true;
  }
  return sounding;
}

// Moves the fade by one step per call, so its length is counted in blocks. The limits are strict:
// with a step of 0.25 a fade-out passes 0.75, 0.5, 0.25 and 0, and becomes kDone on the fifth
// call. Mix ramps to the level found here, so the block that reaches kDone still ends smoothly at
// zero.
void CTesselRTSampleZone::StepFade() {
  switch (fadeState_) {
    case kFadingIn:
      fadeLevel_ += fadeStep_;
      if (fadeLevel_ > 1.0f) {
        fadeLevel_ = 1.0f;
        fadeState_ = kSteady;
      }
      break;
    case kSteady: fadeLevel_ = 1.0f; break;
    case kFadingOut:
      fadeLevel_ -= fadeStep_;
      if (fadeLevel_ < 0.0f) {
        fadeLevel_ = 0.0f;
        fadeState_ = kDone;
      }
      break;
    default: break;
  }
}

// Not a pure query: each call steps the fade and may store the gain, so it belongs once in a
// block, plus once in Start.
void CTesselRTSampleZone::ComputeGains(float voiceGain, float voicePan, float out[4]) {
  StepFade();
  // An ended zone holds the last gain it had while playing, so the gain of a new note on the same
  // voice does not disturb its fade. The pan still follows the voice.
  float g = ended_ ? gain_ : voiceGain;
  if (!ended_) gain_ = voiceGain;
  const bool muted = zone_ == nullptr || zone_->flags != 0 || zone_->mute;
  g = muted ? 0.0f : weight_ * zone_->volume * g * fadeLevel_;
  // Both positions have their centre at 0.5: 0.5 and 0.5 give 0.5, while 1.0 and 0.75 give 1.25,
  // clamped to 1.
  const float p = (zone_ != nullptr ? zone_->pan : 0.5f) + voicePan - 1.0f + 0.5f;
  const float clamped = std::clamp(p, 0.0f, 1.0f);
  const bool stereo = IsStereo();
  const float keyValues[3] = {g, clamped, width_};
  uint32_t key[4];
  // Fills the first three words; the fourth takes the flags, 1 for stereo and 2 for classic, so
  // both together give 3. Anything new that ComputePanMatrix reads must join this key, or a stale
  // matrix would be reused.
  std::memcpy(key, keyValues, sizeof(keyValues));
  key[3] = (stereo ? 1u : 0u) | (classic_ ? 2u : 0u);
  if (gainsKnown_ && std::memcmp(key, gainsFor_, sizeof(key)) == 0) {
    std::memcpy(out, gains_, sizeof(gains_));
    return;
  }
  std::memcpy(gainsFor_, key, sizeof(key));
  gainsKnown_ = true;
  ComputePanMatrix(g, clamped, stereo, out);
  std::memcpy(gains_, out, sizeof(gains_));
}

// Forms the four gains in the order left to left, right to right, left to right, right to left.
void CTesselRTSampleZone::ComputePanMatrix(float g, float clamped, bool stereo, float out[4]) const {
  if (stereo) {
    const CTesselFloatTable& law = classic_ ? static_cast<const CTesselFloatTable&>(*tables_->gmPan) : *tables_->pan;
    if (width_ < 1.0f) {
      // Narrowing pulls the position toward the centre and blends the channels. Width 0.5 at full
      // right gives q = 0.75 and h = 0.25: each output takes 0.75 of its own channel and 0.25 of
      // the other. At width 0 both shares are 0.5, which is mono.
      const float q = std::clamp(width_ * (2.0f * clamped - 1.0f) * 0.5f + 0.5f, 0.0f, 1.0f);
      const TesselPanGains lr = TesselTableSet::PanGains(q, law);
      const float h = (1.0f - width_) * 0.5f;
      out[0] = lr.left * (1.0f - h);
      out[1] = lr.right * (1.0f - h);
      out[2] = lr.right * h;
      out[3] = lr.left * h;
    } else {
      const TesselPanGains lr = TesselTableSet::PanGains(clamped, law);
      // Moving off centre folds the far channel into the near output instead of just losing it. At
      // 0.25, d is -0.25: the left output takes 0.75 of left and 0.25 of right, and nothing
      // crosses to the right.
      const float d = clamped - 0.5f;
      if (d <= 0.0f) {
        out[0] = lr.left * (1.0f + d);
        out[3] = -lr.left * d;
        out[1] = lr.right;
        out[2] = 0.0f;
      } else {
        out[0] = lr.left;
        out[3] = 0.0f;
        out[1] = lr.right * (1.0f - d);
        out[2] = lr.right * d;
      }
    }
    for (int i = 0; i < 4; ++i) out[i] *= g;
    return;
  }
  const CTesselFloatTable& law = classic_ ? static_cast<const CTesselFloatTable&>(*tables_->gmPan) : *tables_->classicMonoPan;
  const TesselPanGains lr = TesselTableSet::PanGains(clamped, law);
  out[0] = lr.left * g;
  out[1] = lr.right * g;
  out[2] = out[3] = 0.0f;
}

// Ramps from the matrix the last block ended on to this block's target, then keeps that target as
// the next start. The output is interleaved stereo whatever the input is, and needs no alignment,
// since a voice may place it at any frame of its storage.
void CTesselRTSampleZone::Mix(const CTesselBuffer* filtered, float voiceGain, float voicePan, CTesselBuffer* output,
                              bool accumulate) {
  float target[4];
  ComputeGains(voiceGain, voicePan, target);
  const float inverse = static_cast<float>(inverseBlock_);
  float g[4];
  float step[4];
  for (int i = 0; i < 4; ++i) {
    g[i] = pan_[i];
    step[i] = (target[i] - pan_[i]) * inverse;
  }
  // Each frame's gain is formed from the block's start (not accumulated), so the loops carry no
  // dependency from frame to frame; four frames (two of a stereo block) go through at once with
  // the same operations in the same order as one frame at a time.
  const float* in = filtered->data;
  float* out = output->data;
  const int32_t n = blockSize_;
  // Shared by all the loops, each going on where the one before stopped. A mono block of 21 frames
  // takes 16 in the wide loop, 4 in the next and 1 at the end.
  int32_t f = 0;
#ifdef TESSEL_WIDE_MIX
  if (kWideMix) {
    f = filtered->stereo ? MixStereoWide(in, out, n, g, step, accumulate) : MixMonoWide(in, out, n, g, step, accumulate);
  }
#endif
  if (filtered->stereo) {
    // Lanes (left, right) of two frames: the direct gains 0 and 1 on (l, r), the cross gains 3 and
    // 2 on (r, l).
    const __m128 direct = _mm_setr_ps(g[0], g[1], g[0], g[1]);
    const __m128 directStep = _mm_setr_ps(step[0], step[1], step[0], step[1]);
    const __m128 cross = _mm_setr_ps(g[3], g[2], g[3], g[2]);
    const __m128 crossStep = _mm_setr_ps(step[3], step[2], step[3], step[2]);
    for (; f + 2 <= n; f += 2) {
      const __m128 k = _mm_setr_ps(static_cast<float>(f + 1), static_cast<float>(f + 1), static_cast<float>(f + 2),
                                   static_cast<float>(f + 2));
      const __m128 x = _mm_loadu_ps(in + 2 * f);
      const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
      const __m128 a = _mm_mul_ps(_mm_add_ps(direct, _mm_mul_ps(directStep, k)), x);
      const __m128 b = _mm_mul_ps(_mm_add_ps(cross, _mm_mul_ps(crossStep, k)), swapped);
      const __m128 o = accumulate ? _mm_loadu_ps(out + 2 * f) : _mm_setzero_ps();
      _mm_storeu_ps(out + 2 * f, _mm_add_ps(o, _mm_add_ps(a, b)));
    }
    for (; f < n; ++f) {
      const float k = static_cast<float>(f + 1);
      const float l = in[2 * f];
      const float r = in[2 * f + 1];
      const float ol = accumulate ? out[2 * f] : 0.0f;
      const float orr = accumulate ? out[2 * f + 1] : 0.0f;
      // The two products are added before the old output, as in the vector loops; another grouping
      // could round differently.
      out[2 * f] = ol + ((g[0] + step[0] * k) * l + (g[3] + step[3] * k) * r);
      out[2 * f + 1] = orr + ((g[1] + step[1] * k) * r + (g[2] + step[2] * k) * l);
    }
  } else {
    const __m128 left = _mm_set1_ps(g[0]);
    const __m128 leftStep = _mm_set1_ps(step[0]);
    const __m128 right = _mm_set1_ps(g[1]);
    const __m128 rightStep = _mm_set1_ps(step[1]);
    const __m128 four = _mm_set1_ps(4.0f);
    // Starts from f, not 0, because the wide loop may have done the first frames.
    const float k0 = static_cast<float>(f);
    // whole numbers: the sums stay exact
    __m128 k = _mm_setr_ps(k0 + 1.0f, k0 + 2.0f, k0 + 3.0f, k0 + 4.0f);
    for (; f + 4 <= n; f += 4) {
      const __m128 x = _mm_loadu_ps(in + f);
      const __m128 l = _mm_mul_ps(_mm_add_ps(left, _mm_mul_ps(leftStep, k)), x);
      const __m128 r = _mm_mul_ps(_mm_add_ps(right, _mm_mul_ps(rightStep, k)), x);
      const __m128 o0 = accumulate ? _mm_loadu_ps(out + 2 * f) : _mm_setzero_ps();
      const __m128 o1 = accumulate ? _mm_loadu_ps(out + 2 * f + 4) : _mm_setzero_ps();
      _mm_storeu_ps(out + 2 * f, _mm_add_ps(o0, _mm_unpacklo_ps(l, r)));
      _mm_storeu_ps(out + 2 * f + 4, _mm_add_ps(o1, _mm_unpackhi_ps(l, r)));
      k = _mm_add_ps(k, four);
    }
    for (; f < n; ++f) {
      const float k1 = static_cast<float>(f + 1);
      const float ol = accumulate ? out[2 * f] : 0.0f;
      const float orr = accumulate ? out[2 * f + 1] : 0.0f;
      out[2 * f] = ol + (g[0] + step[0] * k1) * in[f];
      out[2 * f + 1] = orr + (g[1] + step[1] * k1) * in[f];
    }
  }
  // Stores the target itself rather than the ramp's last value, so rounding does not build up from
  // block to block.
  std::copy(target, target + 4, pan_);
}
