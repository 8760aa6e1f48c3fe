#pragma once
// The lookup tables that voice modulation reads (envelope rates, envelope tempo, modulator delay,
// glide, trapezoid windows, the GM pan curve, dB to gain), built once for one block duration.
//
// Thread: built on the engine's construction thread; read-only afterwards, so the audio thread reads
// it freely. The tables hold per-block increments and so depend on blockSize / sampleRate.

#include <array>
#include <cstdint>

class CTesselVoiceTables {
 public:
  CTesselVoiceTables(double sampleRate, int blockSize);

  // Per-block fraction of an envelope segment at table position p (0..1 over 256 entries).
  double EnvelopeRate(double p) const { return Lookup(envelope_.data(), kEnvelopeSize, p * (kEnvelopeSize - 1)); }
  // The envelope tempo table at index x (0..127, interpolated); times BPM gives the per-block advance.
  double EnvelopeTempoAt(double x) const { return Lookup(envelopeTempo_.data(), kShortSize, x); }
  static constexpr int kEnvelopeTempoLastIndex = 127;
  double ModDelayRate(double p) const { return Lookup(modDelay_.data(), kShortSize, p * (kShortSize - 1)); }
  // Semitones per block for a glide at table position p.
  double GlideRate(double p) const { return Lookup(glide_.data(), kShortSize, p * (kShortSize - 1)); }
  // sync[k] for k = 1..25 (the tempo-sync factor of tempo index k): a rate in BPM times it is the
  // per-block advance of a period of that note length.
  double TempoSync(int k) const { return tempoSync_[k < 0 ? 0 : (k > 25 ? 25 : k)]; }
  // The trapezoid window fade at index i, no interpolation; indexes outside read the ends.
  double TrapWin(int i) const { return trapWin_[i < 0 ? 0 : (i >= kShortSize ? kShortSize - 1 : i)]; }
  // The GM pan curve (quarter sine) at position p (0..1).
  double GMPanCurve(double p) const { return Lookup(gmPan_.data(), kPanSize, p * (kPanSize - 1)); }
  // The dB-to-gain table at a table position; DbToGainScale() x (dB / 96 + 1) reads that gain.
  double DbToGainAt(double x) const { return Lookup(dbToGain_.data(), kAmpSize, x); }
  double DbToGainScale() const { return (kAmpSize - 1) * 96.0 / 108.0; }

  double BlockSeconds() const { return blockSeconds_; }

  // Linear interpolation with clamped ends: below 0 reads the first entry, at or past the last
  // index the last one.
  static double Lookup(const double* data, int size, double x) {
    const int32_t i = static_cast<int32_t>(x);  // truncates toward zero
    if (x < 0.0 || i < 0) return data[0];
    if (i >= size - 1) return data[size - 1];
    return data[i] + (data[i + 1] - data[i]) * (x - i);
  }

 private:
  static constexpr int kEnvelopeSize = 256;
  static constexpr int kShortSize = 128;
  static constexpr int kPanSize = 257;
  static constexpr int kAmpSize = 512;

  double blockSeconds_;
  std::array<double, kEnvelopeSize> envelope_{};
  std::array<double, kShortSize> envelopeTempo_{};
  std::array<double, kShortSize> modDelay_{};
  std::array<double, kShortSize> glide_{};
  std::array<double, kShortSize> trapWin_{};
  std::array<double, 26> tempoSync_{};
  std::array<double, kPanSize> gmPan_{};
  std::array<double, kAmpSize> dbToGain_{};
};
