// Thread: see the header (LoadFrames on the thread that owns the filter).
#include "dsp/TesselFilterTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include "dsp/TesselRTFilter.h"
#include "model/TesselVoiceBlocks.h"

// Turns filter settings into frames of five words and loads them into a CTesselRTFilter. The
// constructor reduces the sample rate to an index, which later picks a table row or the constants
// of a computed type. LoadFrames then writes two corner pairs per section and sets the section
// count; given a null argument it leaves the filter as it was. It changes nothing in the type
// itself, so one registry per rate can serve many filters.
const uint16_t kTesselPassThroughFrame[5] = {0xDFFF, 0xFFFF, 0xDFFF, 0xFFFF, 0xE000};

namespace {

// Constants of the computed types by rate class.
constexpr int32_t kSlopeM[4] = {442, 440, 405, 350};
// With kSlopeM this maps a morph parameter of 0..127 to a word that fits 16 bits: at index 0, 127
// gives 127 * 442 + 4896 = 61030.
constexpr int32_t kOffsetT[4] = {4896, 4500, 900, 220};
// Used as ((p * slope) >> 7) + kOffsetO. For p = 127 the four classes give 236, 236, 202 and 176,
// so the result fits the single byte High keeps.
constexpr int32_t kSlopeS[4] = {220, 220, 200, 177};
constexpr int32_t kOffsetO[4] = {18, 18, 4, 1};

// Wraps modulo 65536, so negative sums become two's complement words: -1 gives 0xFFFF.
uint16_t Word(int32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
// A value shifted left by 8 keeps only its low byte.
uint16_t High(int32_t v) { return static_cast<uint16_t>((v & 0xFF) << 8); }
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// b = trunc(63 r) - 32, formed as -32 - trunc(-63 r), for the resonance sum r.
int32_t ResonanceStep(float r) {
  const double scaled = -63.0 * static_cast<double>(r);
  // Casting an out-of-range or non-finite double to an integer is undefined, hence the bounds. A
  // non-finite sum counts as 0 and gives -32; r = 0.5 gives -32 + 31 = -1, and r = 1 gives 31.
  const double held = std::isfinite(scaled) ? std::clamp(scaled, -1.0e6, 1.0e6) : 0.0;
  return -32 - static_cast<int32_t>(held);
}

// Parameters are numbered from 1, so number 3 is morph[2]. The cast reads the value as signed: 200
// becomes -56.
int32_t Param(const CTesselFilter* settings, int i) { return static_cast<int8_t>(settings->morph[i - 1]); }

// The computed types have only two distinct corner frames, so the same q and r go into both corner
// pairs.
void SetBoth(CTesselRTFilter* filter, int section, const uint16_t q[5], const uint16_t r[5]) {
  filter->SetCornerFrames(section, 0, q, r);
  filter->SetCornerFrames(section, 1, q, r);
}

}  // namespace

// Any rate not named here, 44100 included, falls into class 0.
CTesselFilterPlugin::CTesselFilterPlugin(int32_t sampleRate)
    : sampleRate_(sampleRate),
      rateIndex_(sampleRate == 48000 ? 1 : sampleRate == 96000 ? 2 : sampleRate == 192000 ? 3 : 0) {}

// Constructors of types with a tail call this; the others keep the count of 0. 44.1 and 48 kHz
// share the first value.
void CTesselFilterPlugin::SetTailCounts(int32_t at48, int32_t at96, int32_t at192) {
  switch (sampleRate_) {
    case 44100:
    case 48000: tailCount_ = at48; break;
    case 96000: tailCount_ = at96; break;
    case 192000: tailCount_ = at192; break;
    default: tailCount_ = 0; break;
  }
}

// ---------------------------------------------------------------------------------------------
// Table types

CTesselTableFilter::CTesselTableFilter(int32_t sampleRate, const uint16_t* rows, int sections, bool shared)
    : CTesselFilterPlugin(sampleRate), rows_(rows), sections_(sections), shared_(shared) {}

void CTesselTableFilter::LoadFrames(const CTesselFilter* settings, CTesselRTFilter* filter) const {
  if (settings == nullptr || filter == nullptr) return;
  const int stored = shared_ ? 1 : sections_;
  // A stored section is 4 frames of 5 words, hence 20. At rate index 2, a table with three
  // sections of its own starts at word 2 * 3 * 20 = 120, a shared one at word 40. The section
  // count must therefore match the table's dimension unless the table is shared.
  const uint16_t* row = rows_ + static_cast<size_t>(rateIndex_) * stored * 20;
  for (int s = 0; s < sections_; ++s) {
    // A shared table repeats its one stored section, which makes the filter a cascade of identical
    // sections.
    const uint16_t* frames = row + (shared_ ? 0 : s * 20);
    filter->SetCornerFrames(s, 0, frames, frames + 5);
    filter->SetCornerFrames(s, 1, frames + 10, frames + 15);
  }
  filter->SetSectionCount(sections_);
  filter->SetCoefficientGain(coefficientGain_);
}

// The 2, 4 and 6 pole types read the same table rows and differ in how many times the section is
// repeated and in their tail counts.
CTesselLPFilter::CTesselLPFilter(int32_t rate, int sections) : CTesselTableFilter(rate, &kLowPass[0][0][0], sections, true) {}
CTesselLP2Pole::CTesselLP2Pole(int32_t rate) : CTesselLPFilter(rate, 1) { SetTailCounts(32, 64, 128); }
CTesselLP4Pole::CTesselLP4Pole(int32_t rate) : CTesselLPFilter(rate, 2) { SetTailCounts(64, 128, 256); }
CTesselLP6Pole::CTesselLP6Pole(int32_t rate) : CTesselLPFilter(rate, 3) { SetTailCounts(128, 256, 512); }
CTesselHPFilter::CTesselHPFilter(int32_t rate, int sections) : CTesselTableFilter(rate, &kHighPass[0][0][0], sections, true) {}
CTesselHP2Pole::CTesselHP2Pole(int32_t rate) : CTesselHPFilter(rate, 1) { SetTailCounts(32, 64, 128); }
CTesselHP4Pole::CTesselHP4Pole(int32_t rate) : CTesselHPFilter(rate, 2) { SetTailCounts(128, 256, 512); }
CTesselBPFilter::CTesselBPFilter(int32_t rate, int sections) : CTesselTableFilter(rate, &kBandPass[0][0][0], sections, true) {}
CTesselBP2Pole::CTesselBP2Pole(int32_t rate) : CTesselBPFilter(rate, 1) { SetTailCounts(48, 96, 192); }
CTesselBP4Pole::CTesselBP4Pole(int32_t rate) : CTesselBPFilter(rate, 2) { SetTailCounts(256, 512, 1024); }
CTesselContraryBandpass::CTesselContraryBandpass(int32_t rate)
    : CTesselTableFilter(rate, &kContraryBandPass[0][0][0], 1, true) {
  SetTailCounts(64, 128, 256);
}
CTesselSweptEq1::CTesselSweptEq1(int32_t rate) : CTesselTableFilter(rate, &kSweptEq1[0][0][0], 1, true) {
  // Replaces the default of 4 that LoadFrames would otherwise hand to the filter.
  coefficientGain_ = 5.0f;
}
CTesselSweptEq2::CTesselSweptEq2(int32_t rate) : CTesselTableFilter(rate, &kSweptEq2[0][0][0], 1, true) {
  coefficientGain_ = 5.0f;
}
CTesselSweptEq3::CTesselSweptEq3(int32_t rate) : CTesselTableFilter(rate, &kSweptEq3[0][0][0], 1, true) {
  coefficientGain_ = 5.0f;
}
CTesselPhaser1::CTesselPhaser1(int32_t rate) : CTesselTableFilter(rate, &kPhaser1[0][0][0][0], 2, false) {
  SetTailCounts(16, 32, 64);
}
CTesselPhaser2::CTesselPhaser2(int32_t rate) : CTesselTableFilter(rate, &kPhaser2[0][0][0][0], 2, false) {
  SetTailCounts(16, 32, 64);
}
CTesselBatman::CTesselBatman(int32_t rate) : CTesselTableFilter(rate, &kPhaser3[0][0][0][0], 2, false) {
  SetTailCounts(64, 128, 256);
}
CTesselFlanger1::CTesselFlanger1(int32_t rate) : CTesselTableFilter(rate, &kFlanger[0][0][0][0], 3, false) {}
CTesselVocal1::CTesselVocal1(int32_t rate) : CTesselTableFilter(rate, &kVocal1[0][0][0][0], 3, false) {}
CTesselVocal2::CTesselVocal2(int32_t rate) : CTesselTableFilter(rate, &kVocal2[0][0][0][0], 3, false) {}
// The variant indexes kQm7 unchecked, so it must be 0..32.
CTesselFilterQm7::CTesselFilterQm7(int32_t rate, uint16_t variant)
    : CTesselTableFilter(rate, &kQm7[variant][0][0][0][0], 6, false), variant_(variant) {
  // Variant 14, registered under id 145, is the only one with a nonzero tail count.
  if (variant == 14) SetTailCounts(64, 128, 256);
}

// ---------------------------------------------------------------------------------------------
// Morph 1 family

void CTesselMorph1Basic::LoadFrames(const CTesselFilter* settings, CTesselRTFilter* filter) const {
  if (settings == nullptr || filter == nullptr) return;
  const float r = filter->RealtimeResonanceSum();
  const int32_t b = ResonanceStep(r);
  int32_t bPrime = 0;
  uint16_t w[6];
  // The subclass decides here how resonance acts: through bPrime, which shifts both depths below,
  // or through the words w of section 0.
  Words(r, b, &bPrime, w);
  const int32_t m = kSlopeM[rateIndex_];
  const int32_t t = kOffsetT[rateIndex_];
  // Parameters 3 and 6 shape the q frame, 4 and 7 the r frame; the depths from 5 and 8 serve both.
  const uint16_t f3 = Word(Param(settings, 3) * m + t);
  const uint16_t f4 = Word(Param(settings, 4) * m + t);
  const uint16_t f6 = Word(Param(settings, 6) * m + t);
  const uint16_t f7 = Word(Param(settings, 7) * m + t);
  auto g = [](uint16_t f) { return static_cast<uint16_t>((f >> 1) + 0x6400); };
  auto depth = [bPrime](int32_t p) {
    // The low byte of bPrime, shifted up and wrapped to 16 signed bits, amounts to adding bPrime *
    // 256. For p = 64 and bPrime = -1 the result is -256; for p = 127 and bPrime = 31 the sum
    // 16000 is held to 8191.
    const int16_t x = static_cast<int16_t>(Word((p - 64) * 128 + ((bPrime & 0xFF) << 8)));
    return Clamp(x, -8192, 8191);
  };
  const int32_t x5 = depth(Param(settings, 5));
  const int32_t x8 = depth(Param(settings, 8));
  // Each frequency word appears in two neighbouring sections, in words 0-1 with the depth added
  // and in words 2-3 of the next with it subtracted. At depth 0 both pairs are equal, so a change
  // to one section's formula needs the same change in its partner.
  const uint16_t q0[5] = {f3, Word(g(f3) + x5), w[0], w[1], w[2]};
  const uint16_t r0[5] = {f4, Word(g(f4) + x5), w[3], w[4], w[5]};
  const uint16_t q1[5] = {f6, Word(g(f6) + x8), f3, Word(g(f3) - x5), 0xDFFF};
  const uint16_t r1[5] = {f7, Word(g(f7) + x8), f4, Word(g(f4) - x5), 0xDFFF};
  const uint16_t q2[5] = {0xDFFF, 0xFFFF, f6, Word(g(f6) - x8), 0xDFFF};
  const uint16_t r2[5] = {0xDFFF, 0xFFFF, f7, Word(g(f7) - x8), 0xDFFF};
  SetBoth(filter, 0, q0, r0);
  SetBoth(filter, 1, q1, r1);
  SetBoth(filter, 2, q2, r2);
  filter->SetSectionCount(3);
}

// Passes b through unchanged and returns constant words, so resonance acts only through the
// depths.
void CTesselMorph1::Words(float, int32_t b, int32_t* bPrime, uint16_t w[6]) const {
  *bPrime = b;
  const uint16_t none[6] = {0xDFFF, 0xFFFF, 0xDFFF, 0xDFFF, 0xFFFF, 0xDFFF};
  std::copy(none, none + 6, w);
}

namespace {
int32_t MorphRow(float r) {
  const float scaled = 16.0f * r;
  // Written as a negated comparison so that NaN also lands in row 0 instead of reaching the cast.
  // Rows are 1/16 wide: r = 0.5 picks row 8, and 15/16 or more picks row 15.
  if (!(scaled > 0.0f)) return 0;
  return scaled >= 15.0f ? 15 : static_cast<int32_t>(scaled);
}
}  // namespace

void CTesselMorphLP::Words(float r, int32_t, int32_t* bPrime, uint16_t w[6]) const {
  *bPrime = 0;
  // The resonance acts only through the row chosen, since bPrime is 0. The first three words go to
  // the q frame, the last three to the r frame.
  std::copy(kMorphLowPassRows[MorphRow(r)], kMorphLowPassRows[MorphRow(r)] + 6, w);
}

void CTesselMorphLPX::Words(float r, int32_t, int32_t* bPrime, uint16_t w[6]) const {
  *bPrime = 0;
  const uint16_t* e = kMorphLowPassXRows[MorphRow(r)];
  // Repeats the three words, giving the q and r frames the same section 0 ending.
  for (int i = 0; i < 6; ++i) w[i] = e[i % 3];
}

// ---------------------------------------------------------------------------------------------
// Morph 2 and the designer

void CTesselMorph2::LoadFrames(const CTesselFilter* settings, CTesselRTFilter* filter) const {
  if (settings == nullptr || filter == nullptr) return;
  const int32_t b = ResonanceStep(filter->RealtimeResonanceSum());
  const int32_t s = kSlopeS[rateIndex_];
  const int32_t o = kOffsetO[rateIndex_];
  struct Band {
    int32_t k, w, c, p, h, la, lb, a;
  } band[2];
  // Unlike the Morph 1 family, each corner frame has its own three parameters: 3 to 5 make band 0
  // for q, 6 to 8 make band 1 for r.
  const int32_t params[2][3] = {{Param(settings, 3), Param(settings, 4), Param(settings, 5)},
                                {Param(settings, 6), Param(settings, 7), Param(settings, 8)}};
  for (int i = 0; i < 2; ++i) {
    Band& x = band[i];
    const int32_t pf = params[i][0];
    const int32_t pw = params[i][1];
    x.k = Clamp(((params[i][2] - 64) >> 1) + b, -32, 31);
    // A signed half width: 0 gives -24, 64 gives 0 and 127 gives 24. Its sign decides whether p
    // lies below or above h.
    x.w = (pw >> 1) - (pw >> 3) - 24;
    x.c = ((pf * s) >> 7) + o;
    x.p = x.c - x.w;
    x.h = x.c + x.w;
    const int32_t aw = std::abs(x.w);
    // When an edge would leave 1..237, both edges slide together so that h - p stays 2 * w. With c
    // = 5 and w = 10 they become p = 1 and h = 21; with c = 230 and w = 10, p = 217 and h = 237.
    if (x.c - aw < 1) {
      if (x.w > 0) {
        x.p = 1;
        x.h = 2 * x.w + 1;
      } else {
        x.h = 1;
        x.p = 1 - 2 * x.w;
      }
    } else if (x.c + aw > 237) {
      if (x.w < 0) {
        x.p = 237;
        x.h = 237 + 2 * x.w;
      } else {
        x.h = 237;
        x.p = 237 - 2 * x.w;
      }
    }
    // The clamp matters because High keeps one byte: p = 237 with k = 31 sums to 282, which would
    // wrap to 26. The step k raises la and lowers lb.
    x.la = Clamp(((x.p * 124) >> 8) + x.k + 137, 0, 255);
    x.lb = Clamp(((x.h * 124) >> 8) - x.k + 137, 0, 255);
    // Grows with both width and frequency; at w = 0 it is 0 and the section 0 word becomes 0xCF00,
    // at the cap of 32 it is 0xEF00.
    x.a = std::min((x.w * pf) >> 6, 32);
  }
  const uint16_t u1 = Word((band[0].a + 207) << 8);
  const uint16_t u2 = Word((band[1].a + 207) << 8);
  const uint16_t q0[5] = {u1, 0xDFFF, u1, 0xDFFF, 0xA000};
  const uint16_t r0[5] = {u2, 0xDFFF, u2, 0xDFFF, 0xA000};
  // The p edge fills words 0-1 of section 1 and the h edge words 2-3 of section 2; the halves left
  // over hold the pass-through words.
  const uint16_t q1[5] = {High(band[0].p), High(band[0].la), 0xDFFF, 0xFFFF, 0xFFFF};
  const uint16_t r1[5] = {High(band[1].p), High(band[1].la), 0xDFFF, 0xFFFF, 0xFFFF};
  const uint16_t q2[5] = {0xDFFF, 0xFFFF, High(band[0].h), High(band[0].lb), 0xFFFF};
  const uint16_t r2[5] = {0xDFFF, 0xFFFF, High(band[1].h), High(band[1].lb), 0xFFFF};
  SetBoth(filter, 0, q0, r0);
  SetBoth(filter, 1, q1, r1);
  SetBoth(filter, 2, q2, r2);
  filter->SetSectionCount(3);
}

void CTesselMorphDesigner::LoadFrames(const CTesselFilter* settings, CTesselRTFilter* filter) const {
  if (settings == nullptr || filter == nullptr) return;
  const int32_t b = ResonanceStep(filter->RealtimeResonanceSum());
  const int32_t s = kSlopeS[rateIndex_];
  const int32_t o = kOffsetO[rateIndex_];
  const bool highRate = rateIndex_ >= 2;
  int used = 0;
  for (int i = 0; i < CTesselFilter::kSections; ++i) {
    const uint8_t* d = settings->sections[i];
    const int type = d[0];
    // Skipped sections leave no gap, because frames are stored under used and not under i.
    if (type < 1 || type > 3) continue;
    // Bytes 1 and 2 describe the q frame, bytes 3 and 4 the r frame.
    const int32_t kl = Clamp(((d[2] - 64) >> 1) + b, -32, 31);
    const int32_t kh = Clamp(((d[4] - 64) >> 1) + b, -32, 31);
    int32_t fl = ((d[1] * s) >> 7) + o;
    int32_t fh = ((d[3] * s) >> 7) + o;
    // Taken from fl before type 3 may lower it, so the second word of each pair follows the
    // original value. At index 0, d[1] = 64 gives fl = 128 and bl = 180; kl = 10 then gives 190
    // and 170.
    const int32_t bl = ((fl * 124) >> 8) + 118;
    const int32_t bh = ((fh * 124) >> 8) + 118;
    const int32_t llPlus = Clamp(bl + kl, 0, 255);
    const int32_t llMinus = Clamp(bl - kl, 0, 255);
    const int32_t lhPlus = Clamp(bh + kh, 0, 255);
    const int32_t lhMinus = Clamp(bh - kh, 0, 255);
    uint16_t q[5];
    uint16_t r[5];
    if (type == 1) {
      // Both pairs share one frequency and get opposite resonance steps; at kl = 0 they are equal,
      // as in kTesselPassThroughFrame.
      const uint16_t qq[5] = {High(fl), High(llPlus), High(fl), High(llMinus), 0xE000};
      const uint16_t rr[5] = {High(fh), High(lhPlus), High(fh), High(lhMinus), 0xE000};
      std::copy(qq, qq + 5, q);
      std::copy(rr, rr + 5, r);
    } else if (type == 2) {
      if (!highRate) {
        // High drops the carry, so adding 245 acts as subtracting 11: fl = 128 ends in byte 117.
        const uint16_t qq[5] = {High(236), High(255), High(fl), High(llMinus), High(fl + 245)};
        const uint16_t rr[5] = {High(236), High(255), High(fh), High(lhMinus), High(fh + 245)};
        std::copy(qq, qq + 5, q);
        std::copy(rr, rr + 5, r);
      } else {
        const uint16_t qq[5] = {High(225), High(240), High(fl), High(llMinus), High(fl)};
        const uint16_t rr[5] = {High(225), High(240), High(fh), High(lhMinus), High(fh)};
        std::copy(qq, qq + 5, q);
        std::copy(rr, rr + 5, r);
      }
    } else {
      // Depends on the rate alone: 158 for the two lower classes, 151 and 150 for the higher ones.
      const int32_t x = ((o * 124) >> 8) + 150;
      uint16_t fifthLow = 0xE000;
      uint16_t fifthHigh = 0xE000;
      if (!highRate) {
        // Must come before the adjustment below, since it uses the unreduced fl: 128 gives 56024.
        fifthLow = Word(57560 - 12 * fl);
        fifthHigh = Word(57560 - 12 * fh);
        // A negative step pulls values above 220 back towards it: fl = 236 with kl = -16 becomes
        // 228, and kl = -32 gives exactly 220.
        if (fl >= 220 && kl < 0) fl = Word((((fl - 220) * (kl + 32)) >> 5) + 220);
        if (fh >= 220 && kh < 0) fh = Word((((fh - 220) * (kh + 32)) >> 5) + 220);
      }
      const uint16_t qq[5] = {High(o), High(x), High(fl), High(llMinus), fifthLow};
      const uint16_t rr[5] = {High(o), High(x), High(fh), High(lhMinus), fifthHigh};
      std::copy(qq, qq + 5, q);
      std::copy(rr, rr + 5, r);
    }
    SetBoth(filter, used, q, r);
    ++used;
  }
  if (used <= 3) {
    filter->SetSectionCount(used);
  } else {
    // The filter is about to run six sections, so those not filled here are overwritten with
    // pass-through frames; otherwise they would still play what an earlier load left in them.
    for (int k = used; k < CTesselRTFilter::kMaxSections; ++k) {
      SetBoth(filter, k, kTesselPassThroughFrame, kTesselPassThroughFrame);
    }
    filter->SetSectionCount(6);
  }
  filter->EnableLimiter();
}

// ---------------------------------------------------------------------------------------------
// Registry

CTesselFilterPluginList::CTesselFilterPluginList(int32_t rate) {
  // The list owns each type. A failed allocation stores null, which Entry reports just like an id
  // without a type.
  auto put = [this](int id, CTesselFilterPlugin* type) { entries_[id].reset(type); };
  put(0, new (std::nothrow) CTesselLP4Pole(rate));
  put(1, new (std::nothrow) CTesselLP2Pole(rate));
  put(2, new (std::nothrow) CTesselLP6Pole(rate));
  put(8, new (std::nothrow) CTesselHP2Pole(rate));
  put(9, new (std::nothrow) CTesselHP4Pole(rate));
  put(16, new (std::nothrow) CTesselBP2Pole(rate));
  put(17, new (std::nothrow) CTesselBP4Pole(rate));
  put(18, new (std::nothrow) CTesselContraryBandpass(rate));
  put(32, new (std::nothrow) CTesselSweptEq1(rate));
  put(33, new (std::nothrow) CTesselSweptEq2(rate));
  put(34, new (std::nothrow) CTesselSweptEq3(rate));
  put(64, new (std::nothrow) CTesselPhaser1(rate));
  put(65, new (std::nothrow) CTesselPhaser2(rate));
  put(66, new (std::nothrow) CTesselBatman(rate));
  put(72, new (std::nothrow) CTesselFlanger1(rate));
  put(80, new (std::nothrow) CTesselVocal1(rate));
  put(81, new (std::nothrow) CTesselVocal2(rate));
  put(96, new (std::nothrow) CTesselMorph1(rate));
  put(97, new (std::nothrow) CTesselMorphLP(rate));
  put(98, new (std::nothrow) CTesselMorphLPX(rate));
  put(104, new (std::nothrow) CTesselMorph2(rate));
  put(108, new (std::nothrow) CTesselMorphDesigner(rate));
  // Fills ids 131 to 163, the last slot of the array.
  for (uint16_t v = 0; v < 33; ++v) put(131 + v, new (std::nothrow) CTesselFilterQm7(rate, v));
}

std::shared_ptr<const CTesselFilterPluginList> TesselSharedFilterTypes(int32_t sampleRate) {
  static std::mutex lock;
  // Weak pointers keep the map from holding a list alive: once its last user lets go, the next
  // call for that rate builds a new one.
  static std::map<int32_t, std::weak_ptr<const CTesselFilterPluginList>> lists;
  // Held through lookup and construction, so two simultaneous callers for one rate get the same
  // list.
  const std::lock_guard<std::mutex> hold(lock);
  std::shared_ptr<const CTesselFilterPluginList> list = lists[sampleRate].lock();
  if (list == nullptr) {
    list.reset(new (std::nothrow) CTesselFilterPluginList(sampleRate));
    lists[sampleRate] = list;
  }
  return list;
}
