#pragma once
// Lookup tables and tunings.
//
// The real-time code never evaluates an exponential, a sine or a time conversion per sample: it
// reads these tables, built once for one (sample rate, block size) pair. Many hold per-block
// increments and so depend on the block duration x = blockSize / sampleRate.
//
// Threads: a set is built and destroyed on the user-interface thread (with the factory or an
// engine) and is read-only in between; audio threads read it without locks. Sets are shared and
// reference-counted per (sample rate, block size): every engine holds the set of its own pair for
// as long as it runs, so starting an instrument at another rate never frees tables that a running
// engine still reads.

#include <cstdint>
#include <memory>

// ---------------------------------------------------------------------------------------------
// Table classes

class CTesselDoubleTable {
 public:
  CTesselDoubleTable(uint8_t flag, double scaleFactor, int32_t size);
  CTesselDoubleTable(const CTesselDoubleTable&) = delete;
  CTesselDoubleTable& operator=(const CTesselDoubleTable&) = delete;
  virtual ~CTesselDoubleTable();

  bool IsValid() const { return data != nullptr; }

  // Linear interpolation at table position x, clamped to the first and last entries (a NaN
  // position reads the first entry).
  double Lookup(double x) const {
    if (!(x > 0.0)) return data[0];
    if (x >= lastIndex) return data[lastIndex];
    const int32_t i = static_cast<int32_t>(x);
    return data[i] + (data[i + 1] - data[i]) * (x - i);
  }

  int32_t size;
  int32_t lastIndex;
  int32_t half;
  int32_t halfMinusOne;
  uint8_t flag;
  double* data;
  double scale;  // multiplies a normalised position 0..1 into a table position
};

class CTesselFloatTable {
 public:
  CTesselFloatTable(int32_t size, int32_t offset, bool wrap);
  CTesselFloatTable(const CTesselFloatTable&) = delete;
  CTesselFloatTable& operator=(const CTesselFloatTable&) = delete;
  virtual ~CTesselFloatTable();

  bool IsValid() const { return data != nullptr; }

  float Lookup(double x) const {
    if (!(x > 0.0)) return data[0];
    if (x >= lastIndex) return data[lastIndex];
    const int32_t i = static_cast<int32_t>(x);
    return static_cast<float>(data[i] + (data[i + 1] - data[i]) * (x - i));
  }

  // The entry at i, no interpolation, clamped at both ends.
  float At(int32_t i) const {
    if (i < 0) return data[0];
    if (i >= size) return data[lastIndex];
    return data[i];
  }

  // Lookup around the centre: position 0 reads the entry at `offset`. Past the last entry the
  // position wraps to the first one when wrap is set, else it holds the last entry.
  float LookupCentered(double x) const;

  int32_t size;
  int32_t lastIndex;
  int32_t offset;
  int32_t offsetMinusOne;
  bool wrap;
  float* data;
};

// Each table class fills its data in its constructor from the block duration x in seconds.
class CTesselEnvelopeTable : public CTesselDoubleTable {
 public:
  explicit CTesselEnvelopeTable(double x);
};
class CTesselTrapWinTable : public CTesselDoubleTable {
 public:
  CTesselTrapWinTable();
};
class CTesselLFOTable : public CTesselDoubleTable {
 public:
  explicit CTesselLFOTable(double x);
};
class CTesselVexaAmpTable : public CTesselDoubleTable {
 public:
  CTesselVexaAmpTable();
};
class CTesselGMAmpTable : public CTesselDoubleTable {
 public:
  CTesselGMAmpTable();
};
class CTesselDbToGainTable : public CTesselDoubleTable {
 public:
  CTesselDbToGainTable();
};
class CTesselSineTable : public CTesselFloatTable {
 public:
  CTesselSineTable();
};
class CTesselGlideTable : public CTesselDoubleTable {
 public:
  explicit CTesselGlideTable(double x);
};
class CTesselModDelayTable : public CTesselDoubleTable {
 public:
  // Also fills the 26 tempo-sync factors (entry 0 unused).
  CTesselModDelayTable(double x, double* syncFactors);
};
class CTesselPanTable : public CTesselFloatTable {
 public:
  CTesselPanTable();
};
class CTesselClassicMonoPanTable : public CTesselFloatTable {
 public:
  CTesselClassicMonoPanTable();
};
class CTesselGMPanTable : public CTesselFloatTable {
 public:
  CTesselGMPanTable();
};
class CTesselCoarseTable : public CTesselFloatTable {
 public:
  CTesselCoarseTable();
};
class CTesselFineTable : public CTesselFloatTable {
 public:
  CTesselFineTable();
};
class CTesselCC7LogTable : public CTesselFloatTable {
 public:
  CTesselCC7LogTable();
};
class CTesselLagTable : public CTesselFloatTable {
 public:
  explicit CTesselLagTable(double x);
};
class CTsEnvelopeTempoTable : public CTesselDoubleTable {
 public:
  explicit CTsEnvelopeTempoTable(double x);
};
class CTesselGamelanTable : public CTesselFloatTable {
 public:
  CTesselGamelanTable();
};

// The band-limited interpolation kernels: seven half-kernels of falling cutoff for the 8-tap
// polyphase interpolator, one chosen per render call from the playback ratio.
class CTesselBandLimitedTable {
 public:
  static constexpr int kKernelCount = 7;
  static constexpr int32_t kPhases = 4096;
  static constexpr int32_t kTaps = 4;
  static constexpr int32_t kTapShift = 2;
  static constexpr int32_t kEntries = kPhases * kTaps;      // 16384
  static constexpr int32_t kKernelFloats = kEntries + kTaps;  // plus the guard row

  CTesselBandLimitedTable();
  CTesselBandLimitedTable(const CTesselBandLimitedTable&) = delete;
  CTesselBandLimitedTable& operator=(const CTesselBandLimitedTable&) = delete;
  virtual ~CTesselBandLimitedTable();

  bool IsValid() const { return kernel[kKernelCount - 1] != nullptr; }

  // The first kernel i in 0..5 whose threshold is at or above the ratio, else 6 (also for NaN).
  int FindThresholdIndex(float ratio) const {
    for (int i = 0; i < kKernelCount - 1; ++i) {
      if (ratio <= threshold[i]) return i;
    }
    return kKernelCount - 1;
  }

  float* kernel[kKernelCount] = {};  // each kKernelFloats floats, 16-byte aligned
  int32_t entries = kEntries;
  int32_t phases = kPhases;
  int32_t taps = kTaps;
  int32_t tapShift = kTapShift;
  float threshold[kKernelCount];  // 2^((k + 1) / 4)
};

// ---------------------------------------------------------------------------------------------
// The set

struct TesselPanGains {
  float left;
  float right;
};

class TesselTableSet {
 public:
  static constexpr int kTuningTypes = 16;
  static constexpr int kSyncFactors = 26;

  TesselTableSet(int32_t sampleRate, int32_t blockSize);
  TesselTableSet(const TesselTableSet&) = delete;
  TesselTableSet& operator=(const TesselTableSet&) = delete;
  ~TesselTableSet();

  // Every table was allocated.
  bool IsComplete() const;

  // Helpers of the real-time code; p is a normalised position 0..1.
  double EnvelopeRate(double p) const { return envelope->Lookup(p * envelope->lastIndex); }
  double GlideRate(double p) const { return glide->Lookup(p * glide->lastIndex); }
  double ModDelayRate(double p) const { return modDelay->Lookup(p * modDelay->lastIndex); }
  float SineAt(double p) const { return sine->LookupCentered(p * sine->offset); }
  static TesselPanGains PanGains(double p, const CTesselFloatTable& table) {
    return {table.Lookup((1.0 - p) * table.lastIndex), table.Lookup(p * table.lastIndex)};
  }

  // Pitch in semitones of a key 0..127 under a tuning type 0..15 (an unknown type is equal
  // temperament; keys outside 0..127 are clamped).
  double KeyToPitch(int type, int key) const;

  static const char* TuningName(int type);

  int32_t sampleRate;
  int32_t blockSize;

  std::unique_ptr<CTesselEnvelopeTable> envelope;
  std::unique_ptr<CTesselTrapWinTable> trapWindow;
  std::unique_ptr<CTesselLFOTable> lfo;
  std::unique_ptr<CTesselVexaAmpTable> vexaAmp;
  std::unique_ptr<CTesselGMAmpTable> gmAmp;
  std::unique_ptr<CTesselDbToGainTable> dbToGain;
  std::unique_ptr<CTesselSineTable> sine;
  std::unique_ptr<CTesselGlideTable> glide;
  std::unique_ptr<CTesselModDelayTable> modDelay;
  std::unique_ptr<CTesselPanTable> pan;
  std::unique_ptr<CTesselClassicMonoPanTable> classicMonoPan;
  std::unique_ptr<CTesselGMPanTable> gmPan;
  std::unique_ptr<CTesselBandLimitedTable> bandLimited;
  std::unique_ptr<CTesselCoarseTable> coarse;
  std::unique_ptr<CTesselFineTable> fine;
  std::unique_ptr<CTesselCC7LogTable> cc7Log;
  std::unique_ptr<CTesselLagTable> lag;
  std::unique_ptr<CTsEnvelopeTempoTable> envelopeTempo;
  std::unique_ptr<CTesselGamelanTable> gamelan;
  double syncFactors[kSyncFactors] = {};
  // The nine twelve-note tunings, by type (entries of other types stay zero).
  double tuning[kTuningTypes][12] = {};
};

using TesselTableRef = std::shared_ptr<const TesselTableSet>;

// The shared set for the pair, built on first use; the set lives while any reference does. Null
// when building failed. User-interface thread only.
TesselTableRef BuildTesselTables(int32_t sampleRate, int32_t blockSize);

// Drops one reference (the set goes with the last).
inline void FreeTesselTables(TesselTableRef& tables) { tables.reset(); }
