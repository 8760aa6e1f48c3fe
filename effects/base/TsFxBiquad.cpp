// Equaliser section design; runs when a setting changes (audio thread or construction).
#include "effects/base/TsFxBiquad.h"

#include <cmath>

TsFxBiquadCoefficients TsFxBiquadDesign(int32_t type, double gainDb, double frequency,
                                        double sampleRate, double bandwidthOctaves) {
  // Toward half the sample rate sin(w0) falls to zero (and turns negative above it): the peaking
  // bandwidth term explodes and the poles reach the unit circle in float. Hold the frequency at
  // 0.45 x fs, which only rates below 35.6 kHz reach (the highest band frequency is 16 kHz).
  const double limit = 0.45 * sampleRate;
  if (!(frequency <= limit)) frequency = limit;
  const double A = std::pow(10.0, gainDb * 0.025);
  const double w0 = 2.0 * 3.14159265358979323846 * frequency / sampleRate;
  const double sn = std::sin(w0);
  const double cs = std::cos(w0);
  const double alpha = sn * std::sinh(0.34657359027997264 * bandwidthOctaves * w0 / sn);
  const double beta = sn * std::sqrt(2.0 * A);
  double b0, b1, b2, a0, a1, a2;
  switch (type) {
    case kTsFxBiquadLowShelf:
      b0 = A * ((A + 1) - (A - 1) * cs + beta);
      b1 = 2 * A * ((A - 1) - (A + 1) * cs);
      b2 = A * ((A + 1) - (A - 1) * cs - beta);
      a0 = (A + 1) + (A - 1) * cs + beta;
      a1 = -2 * ((A - 1) + (A + 1) * cs);
      a2 = (A + 1) + (A - 1) * cs - beta;
      break;
    case kTsFxBiquadHighShelf:
      b0 = A * ((A + 1) + (A - 1) * cs + beta);
      b1 = -2 * A * ((A - 1) + (A + 1) * cs);
      b2 = A * ((A + 1) + (A - 1) * cs - beta);
      a0 = (A + 1) - (A - 1) * cs + beta;
      a1 = 2 * ((A - 1) - (A + 1) * cs);
      a2 = (A + 1) - (A - 1) * cs - beta;
      break;
    default:
      b0 = 1 + alpha * A;
      b1 = -2 * cs;
      b2 = 1 - alpha * A;
      a0 = 1 + alpha / A;
      a1 = -2 * cs;
      a2 = 1 - alpha / A;
      break;
  }
  return TsFxBiquadCoefficients{static_cast<float>(b0 / a0), static_cast<float>(b1 / a0),
                                static_cast<float>(b2 / a0), static_cast<float>(a1 / a0),
                                static_cast<float>(a2 / a0)};
}

void TsFxBiquadSection::Design() {
  const TsFxBiquadCoefficients c = TsFxBiquadDesign(type, gain, frequency, sampleRate, bandwidth);
  b0 = c.b0;
  b1 = c.b1;
  b2 = c.b2;
  a0 = 1.0f;
  a1 = c.a1;
  a2 = c.a2;
}

void TsFxBiquadBand::Init(int32_t sampleRate, int32_t type) {
  for (TsFxBiquadSection& s : channel) {
    s = TsFxBiquadSection{};
    s.sampleRate = static_cast<float>(sampleRate);
    s.frequency = static_cast<float>(sampleRate / 8);
    s.type = type;
  }
}

void TsFxBiquadBand::SetGain(float dB) {
  for (TsFxBiquadSection& s : channel) {
    s.gain = dB;
    s.Design();
  }
}

void TsFxBiquadBand::SetFrequency(float hz) {
  for (TsFxBiquadSection& s : channel) {
    s.frequency = hz;
    s.Design();
  }
}

void TsFxBiquadBand::SetBandwidth(float octaves) {
  for (TsFxBiquadSection& s : channel) {
    s.bandwidth = octaves;
    s.Design();
  }
}
