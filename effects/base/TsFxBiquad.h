#pragma once
// Peaking and shelving second-order sections of the equalisers (audio-equaliser cookbook
// formulas), one per channel of a stereo band.
//
// Thread: the audio thread (settings change at the start of a block, never inside it).

#include <cstdint>

enum TsFxBiquadType : int32_t {
  kTsFxBiquadPeaking = 0,
  kTsFxBiquadLowShelf = 1,
  kTsFxBiquadHighShelf = 2,
};

// Coefficients normalised by a0 (a0 itself is 1).
struct TsFxBiquadCoefficients {
  float b0, b1, b2, a1, a2;
};

// Designs a section in double precision. The frequency is held below half the sample rate
// (at most 0.45 x fs), where the formulas stay finite and the section stable.
TsFxBiquadCoefficients TsFxBiquadDesign(int32_t type, double gainDb, double frequency,
                                        double sampleRate, double bandwidthOctaves);

// One channel's section (direct form II).
struct TsFxBiquadSection {
  float sampleRate = 44100.0f;
  float frequency = 0.0f;
  float bandwidth = 0.5f;
  float gain = 0.0f;
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
  float a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
  float w1 = 0.0f, w2 = 0.0f;
  int32_t type = kTsFxBiquadPeaking;

  float Tick(float x) {
    const float w = x - a1 * w1 - a2 * w2;
    const float y = b0 * w + b1 * w1 + b2 * w2;
    w2 = w1;
    w1 = w;
    return y;
  }
  void Design();
};

// A stereo band: both channels share every setting and keep their own state.
class TsFxBiquadBand {
 public:
  // Creation state: frequency sampleRate / 8, bandwidth 0.5, gain 0, pass-through coefficients.
  void Init(int32_t sampleRate, int32_t type);
  void SetGain(float dB);
  void SetFrequency(float hz);
  void SetBandwidth(float octaves);
  void Clear() {
    for (TsFxBiquadSection& s : channel) s.w1 = s.w2 = 0.0f;
  }

  TsFxBiquadSection channel[2];  // left, right
};
