// Lookup tables and tunings: building the set. User-interface thread only; the finished set is
// read-only and shared by the audio threads.

#include "dsp/TesselTableSet.h"

#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <numbers>
#include <utility>

#include "model/TesselModelTables.h"
#include "model/TesselTableData.h"

namespace data = tessel_table_data;

namespace {

constexpr double kPi = std::numbers::pi;

// Linear interpolation in a breakpoint list at a position; `beyond` from the last position on.
double Breakpoint(const double* points, int count, double position, double beyond) {
  if (position >= count - 1) return beyond;
  if (position <= 0.0) return points[0];
  const int j = static_cast<int>(position);
  return points[j] + (points[j + 1] - points[j]) * (position - j);
}

double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

// Semitones of a frequency ratio, as 12 log2(ratio) through base-10 logarithms.
double Semitones(double ratio) { return std::log10(ratio) * 1200.0 / std::log10(2.0) / 100.0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Base classes

CTesselDoubleTable::CTesselDoubleTable(uint8_t flagValue, double scaleFactor, int32_t n)
    : size(n),
      lastIndex(n - 1),
      half(n / 2),
      halfMinusOne(n / 2 - 1),
      flag(flagValue),
      data(new (std::nothrow) double[n]()),
      scale(lastIndex * scaleFactor) {}

CTesselDoubleTable::~CTesselDoubleTable() { delete[] data; }

CTesselFloatTable::CTesselFloatTable(int32_t n, int32_t centre, bool wraps)
    : size(n),
      lastIndex(n - 1),
      offset(centre),
      offsetMinusOne(centre - 1),
      wrap(wraps),
      data(new (std::nothrow) float[n]()) {}

CTesselFloatTable::~CTesselFloatTable() { delete[] data; }

float CTesselFloatTable::LookupCentered(double x) const {
  // The fraction is taken from the floor, so a negative position interpolates between its two
  // neighbours instead of extrapolating from the pair to its right.
  if (!(x >= -offset)) return data[0];  // also NaN
  if (x >= offset) return wrap ? data[0] : data[lastIndex];
  const double fl = std::floor(x);
  const int32_t i = static_cast<int32_t>(fl);
  const double f = x - fl;
  if (i < offsetMinusOne) {
    const float a = data[i + offset];
    return static_cast<float>(a + (data[i + offset + 1] - a) * f);
  }
  // The last step, from the last entry back to the first.
  if (!wrap) return data[lastIndex];
  const float a = data[lastIndex];
  return static_cast<float>(a + (data[0] - a) * f);
}

// ---------------------------------------------------------------------------------------------
// The tables

CTesselEnvelopeTable::CTesselEnvelopeTable(double x) : CTesselDoubleTable(0, 1.0, 256) {
  if (!data) return;
  const double* seconds = TsEnvelopeSecondsTable();  // the model's 256-entry curve
  for (int i = 0; i < size; ++i) {
    const double t = seconds[i];
    data[i] = (t == 0.0 || t < x) ? 1.0 : x / t;
  }
}

CTesselTrapWinTable::CTesselTrapWinTable() : CTesselDoubleTable(0, 1.0, 128) {
  if (!data) return;
  for (int i = 0; i < size; ++i) data[i] = std::sin((i + 1) * kPi / 256.0);
}

CTesselLFOTable::CTesselLFOTable(double x) : CTesselDoubleTable(0, 1.0, 128) {
  if (!data) return;
  for (int i = 0; i < size; ++i) data[i] = x * 2.0 * data::kLfoRates[i];
}

CTesselVexaAmpTable::CTesselVexaAmpTable() : CTesselDoubleTable(0, 96.0 / 107.0, 512) {
  if (!data) return;
  data[0] = 0.0;
  for (int i = 1; i < size; ++i) {
    data[i] = DbToGain(Breakpoint(data::kVexaBreakpoints, 107, i / 511.0 * 106.0,
                                  data::kVexaBeyondDb));
  }
}

CTesselGMAmpTable::CTesselGMAmpTable() : CTesselDoubleTable(0, 1.0, 512) {
  if (!data) return;
  const double g0 = std::pow(10.0, -96.0 / 20.0);
  data[0] = -96.0;
  for (int i = 1; i < size; ++i) {
    const double v = i / 511.0;
    data[i] = 20.0 * std::log10(g0 + (1.0 - g0) * v * v);
  }
}

CTesselDbToGainTable::CTesselDbToGainTable() : CTesselDoubleTable(0, 96.0 / 108.0, 512) {
  if (!data) return;
  data[0] = 0.0;
  for (int i = 1; i < size; ++i) data[i] = DbToGain(i / 511.0 * 108.0 - 96.0);
}

CTesselSineTable::CTesselSineTable() : CTesselFloatTable(1024, 512, true) {
  if (!data) return;
  for (int i = 0; i < size; ++i) data[i] = static_cast<float>(std::sin(2.0 * kPi * i / 1024.0));
}

CTesselGlideTable::CTesselGlideTable(double x) : CTesselDoubleTable(0, 1.0, 128) {
  if (!data) return;
  data[0] = 0.0;
  for (int i = 1; i < size; ++i) data[i] = 12.0 * x / data::kGlideTimes[i];
}

CTesselModDelayTable::CTesselModDelayTable(double x, double* syncFactors)
    : CTesselDoubleTable(0, 1.0, 128) {
  if (data) {
    for (int i = 0; i < size; ++i) {
      const double m = data::kModDelayTimes[i];
      data[i] = (m == 0.0 || m < x) ? 1.0 : x / m;
    }
  }
  for (int k = 1; k <= 25; ++k) syncFactors[k] = (x / 60.0) / data::kSyncBeats[k - 1];
}

CTesselPanTable::CTesselPanTable() : CTesselFloatTable(257, 128, false) {
  if (!data) return;
  data[0] = 0.0f;
  for (int i = 0; i < 256; ++i) {
    data[i + 1] = static_cast<float>(
        DbToGain(Breakpoint(data::kPanBreakpoints, 64, i / 255.0 * 63.0, data::kPanBeyondDb)));
  }
}

CTesselClassicMonoPanTable::CTesselClassicMonoPanTable() : CTesselFloatTable(257, 128, false) {
  if (!data) return;
  double c[128];
  for (int j = 0; j < 32; ++j) c[j] = data::kClassicPanLowDb;
  for (int j = 0; j < 64; ++j) c[32 + j] = data::kPanBreakpoints[j];
  for (int k = 0; k < 3; ++k) c[data::kClassicPanOverrideIndex[k]] = data::kClassicPanOverrideDb[k];
  for (int j = 96; j < 128; ++j) c[j] = data::kClassicPanHighDb;
  for (int i = 0; i < size; ++i) {
    data[i] = static_cast<float>(
        DbToGain(Breakpoint(c, 128, i / 255.0 * 127.0, data::kClassicPanBeyondDb)));
  }
}

CTesselGMPanTable::CTesselGMPanTable() : CTesselFloatTable(257, 128, false) {
  if (!data) return;
  for (int i = 0; i < size; ++i) data[i] = static_cast<float>(std::sin(i / 256.0 * kPi / 2.0));
}

CTesselCoarseTable::CTesselCoarseTable() : CTesselFloatTable(128, 64, false) {
  if (!data) return;
  for (int i = 0; i < size; ++i) data[i] = static_cast<float>(std::pow(2.0, (i - 64) / 12.0));
}

CTesselFineTable::CTesselFineTable() : CTesselFloatTable(401, 200, false) {
  if (!data) return;
  for (int i = 0; i < size; ++i) {
    data[i] = static_cast<float>(std::pow(2.0, (i - 200) / 200.0 / 12.0));
  }
}

CTesselCC7LogTable::CTesselCC7LogTable() : CTesselFloatTable(128, 64, false) {
  if (!data) return;
  for (int i = 0; i < size; ++i) data[i] = data::kControllerLogBytes[i] / 127.0f;
}

CTesselLagTable::CTesselLagTable(double x) : CTesselFloatTable(21, 10, false) {
  if (!data) return;
  data[0] = 1.0f;
  for (int i = 1; i < size; ++i) data[i] = static_cast<float>((0.01 / x) * std::pow(2.0, i / 2.0));
}

CTsEnvelopeTempoTable::CTsEnvelopeTempoTable(double x) : CTesselDoubleTable(0, 1.0, 128) {
  if (!data) return;
  data[0] = 1.0;
  for (int i = 1; i < size; ++i) {
    const double n = i <= 6 ? data::kTempoShortNotes[i - 1] / 32.0
                            : (1.0 / 16.0) * std::pow(2.0, (i - 7) / 12) *
                                  data::kTempoRatios[(i - 7) % 12];
    data[i] = x / (60.0 * n);
  }
}

CTesselGamelanTable::CTesselGamelanTable() : CTesselFloatTable(128, 64, false) {
  if (!data) return;
  for (int o = 0; o <= 120; o += 12) {
    for (int k = 0; k < 12 && o + k < 128; ++k) {
      data[o + k] = static_cast<float>(o + data::kGamelanOffsets[k]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Band-limited kernels
//
// The 8-tap interpolator computes, for a read position i + f (0 <= f < 1),
//     y = sum_j h(j + f) s[i - j] + sum_j h(j + 1 - f) s[i + 1 + j],   j = 0..3,
// so a kernel is the right half of one symmetric continuous impulse response h(d), |d| < 4,
// sampled at 4096 phases per frame: row p holds h(p/4096 + j) and row 4096 - p, read as the
// right-hand taps, holds h(j + 1 - p/4096).
//
// Design: h is a windowed sinc, h(d) = sinc(2 fc d) w(d), with
//  - the cutoff fc of kernel k at the Nyquist frequency divided by threshold[k] (fc = 0.5 /
//    threshold[k] cycles per stored frame). Kernel k plays every ratio up to threshold[k], so
//    content that the transposition would fold back past the output's Nyquist frequency lies
//    above fc and is attenuated; kernel 0 also serves ratios at and below 1, at the price of a
//    gentle roll-off of the top 16% of the band. Its row 0 is therefore not (1, 0, 0, 0): even an
//    integer position mixes eight frames.
//  - a Kaiser window over the 8-frame span, w(d) = I0(beta sqrt(1 - (d/4)^2)) / I0(beta), with
//    beta = 6: the response is -6 dB at fc and, for kernels 0 to 3, at least 60 dB down from
//    twice the cutoff on. Eight taps cannot hold a narrower transition; the lower-cutoff kernels
//    4 to 6 are limited by the span (their main lobe is as wide as the window), so a larger beta
//    would only widen their passband droop further.
// Each phase is then normalised to unity gain at DC: the eight taps of phase p are rows p and
// 4096 - p, and the same pair serves phase 4096 - p, so both rows are scaled together by the
// inverse of their sum. A constant signal therefore passes unchanged at every fractional
// position, and no phase adds a ripple of its own. Row 4096 (the right-hand taps of phase 0) is
// h at distances 1, 2 and 3 and a zero: h(4) is outside the span.
// Values are computed in double precision and stored as floats.

namespace {

constexpr double kKaiserBeta = 6.0;
constexpr double kHalfSpan = 4.0;

double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 200; ++k) {
    const double r = x / (2.0 * k);
    term *= r * r;
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

double KernelValue(double d, double fc, double windowNorm) {
  if (d >= kHalfSpan) return 0.0;
  const double u = d / kHalfSpan;
  const double window = BesselI0(kKaiserBeta * std::sqrt(1.0 - u * u)) * windowNorm;
  const double arg = kPi * 2.0 * fc * d;
  const double sinc = d == 0.0 ? 1.0 : std::sin(arg) / arg;
  return sinc * window;
}

void FillKernel(float* kernel, double fc) {
  constexpr int32_t kPhases = CTesselBandLimitedTable::kPhases;
  const double windowNorm = 1.0 / BesselI0(kKaiserBeta);
  // Unnormalised rows 0..4096 in double precision, then each pair scaled together.
  auto row = [&](int32_t p, int j) { return KernelValue(j + static_cast<double>(p) / kPhases, fc, windowNorm); };
  for (int32_t p = 0; p <= kPhases / 2; ++p) {
    const int32_t q = kPhases - p;
    double a[4];
    double b[4];
    double sum = 0.0;
    for (int j = 0; j < 4; ++j) {
      a[j] = row(p, j);
      b[j] = row(q, j);
      sum += a[j] + b[j];
    }
    const double norm = 1.0 / sum;
    for (int j = 0; j < 4; ++j) {
      kernel[p * 4 + j] = static_cast<float>(a[j] * norm);
      kernel[q * 4 + j] = static_cast<float>(b[j] * norm);
    }
  }
}

}  // namespace

CTesselBandLimitedTable::CTesselBandLimitedTable() {
  for (int k = 0; k < kKernelCount; ++k) {
    threshold[k] = static_cast<float>(std::pow(2.0, (k + 1) / 4.0));
  }
  for (int k = 0; k < kKernelCount; ++k) {
    void* block = ::operator new[](kKernelFloats * sizeof(float), std::align_val_t{16}, std::nothrow);
    if (block == nullptr) {
      for (int j = 0; j < k; ++j) {
        ::operator delete[](kernel[j], std::align_val_t{16});
        kernel[j] = nullptr;
      }
      return;
    }
    kernel[k] = static_cast<float*>(block);
    FillKernel(kernel[k], 0.5 / threshold[k]);
  }
}

CTesselBandLimitedTable::~CTesselBandLimitedTable() {
  for (float* k : kernel) {
    if (k != nullptr) ::operator delete[](k, std::align_val_t{16});
  }
}

// ---------------------------------------------------------------------------------------------
// The set

namespace {

template <class T, class... Args>
std::unique_ptr<T> MakeTable(Args&&... args) {
  std::unique_ptr<T> table(new (std::nothrow) T(std::forward<Args>(args)...));
  if (table && !table->IsValid()) table.reset();  // a failed allocation leaves the table absent
  return table;
}

void FillTuning(double* out, const data::TuningEntry* entries) {
  for (int note = 0; note < 12; ++note) {
    out[note] = entries[note].isRatio ? Semitones(entries[note].value) - note : entries[note].value;
  }
}

}  // namespace

TesselTableSet::TesselTableSet(int32_t rate, int32_t block) : sampleRate(rate), blockSize(block) {
  const double x = static_cast<double>(blockSize) / sampleRate;
  envelope = MakeTable<CTesselEnvelopeTable>(x);
  trapWindow = MakeTable<CTesselTrapWinTable>();
  lfo = MakeTable<CTesselLFOTable>(x);
  vexaAmp = MakeTable<CTesselVexaAmpTable>();
  gmAmp = MakeTable<CTesselGMAmpTable>();
  dbToGain = MakeTable<CTesselDbToGainTable>();
  sine = MakeTable<CTesselSineTable>();
  glide = MakeTable<CTesselGlideTable>(x);
  modDelay = MakeTable<CTesselModDelayTable>(x, syncFactors);
  pan = MakeTable<CTesselPanTable>();
  classicMonoPan = MakeTable<CTesselClassicMonoPanTable>();
  gmPan = MakeTable<CTesselGMPanTable>();
  bandLimited = MakeTable<CTesselBandLimitedTable>();
  coarse = MakeTable<CTesselCoarseTable>();
  fine = MakeTable<CTesselFineTable>();
  cc7Log = MakeTable<CTesselCC7LogTable>();
  lag = MakeTable<CTesselLagTable>(x);
  envelopeTempo = MakeTable<CTsEnvelopeTempoTable>(x);
  gamelan = MakeTable<CTesselGamelanTable>();
  FillTuning(tuning[1], data::kTuningJ1);
  FillTuning(tuning[2], data::kTuningJ2);
  FillTuning(tuning[3], data::kTuningJ3);
  FillTuning(tuning[4], data::kTuningJ4);
  FillTuning(tuning[5], data::kTuningJ5);
  FillTuning(tuning[8], data::kTuningJ8);
  FillTuning(tuning[9], data::kTuningJ9);
  FillTuning(tuning[10], data::kTuningJ10);
  FillTuning(tuning[12], data::kTuningJ12);
}

TesselTableSet::~TesselTableSet() = default;

bool TesselTableSet::IsComplete() const {
  return envelope && trapWindow && lfo && vexaAmp && gmAmp && dbToGain && sine && glide &&
         modDelay && pan && classicMonoPan && gmPan && bandLimited && coarse && fine && cc7Log &&
         lag && envelopeTempo && gamelan;
}

double TesselTableSet::KeyToPitch(int type, int key) const {
  if (key < 0) key = 0;
  if (key > 127) key = 127;
  switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 8: case 9: case 10: case 12:
      return key + tuning[type][key % 12];
    case 6:
      return key * 12.0 / 19.0 + 20.71875;
    case 7:
      return gamelan ? gamelan->At(key) : key;
    case 11:
      return 60 + key % 12;
    case 13:
      return key * 6.0 / 11.0 + 27.27272727;
    case 14:
      return key * 0.5 + 30.0;
    case 15:
      return key / 3.0 + 40.0;
    default:
      return key;
  }
}

const char* TesselTableSet::TuningName(int type) {
  if (type < 0 || type >= kTuningTypes) type = 0;
  return data::kTuningNames[type];
}

// ---------------------------------------------------------------------------------------------
// Sharing

TesselTableRef BuildTesselTables(int32_t sampleRate, int32_t blockSize) {
  if (sampleRate <= 0 || blockSize <= 0) return nullptr;
  static std::mutex guard;
  static std::map<std::pair<int32_t, int32_t>, std::weak_ptr<const TesselTableSet>> sets;
  std::lock_guard<std::mutex> lock(guard);
  auto& slot = sets[{sampleRate, blockSize}];
  if (TesselTableRef existing = slot.lock()) return existing;
  std::shared_ptr<TesselTableSet> built(new (std::nothrow) TesselTableSet(sampleRate, blockSize));
  if (!built || !built->IsComplete()) return nullptr;
  slot = built;
  return built;
}
