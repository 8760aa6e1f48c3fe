#pragma once
// Test support of the sound tests: sine samples, frequency and level measurement.

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "model/TesselPlatform.h"
#include "model/TesselSample.h"

namespace sound_test {

inline void EnsurePlatform() {
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
}

// A mono 16-bit (width 2) or float (width 4) sine of the given frequency and rate.
inline std::unique_ptr<CTesselSample> SineSample(double hz, uint32_t rate, int frames, int width = 2,
                                                 double amplitude = 0.5) {
  EnsurePlatform();
  auto s = std::make_unique<CTesselSample>();
  s->channelMode = 1;
  s->sampleRate = rate;
  if (!s->AllocateChannelData(frames, width)) return nullptr;
  for (int f = 0; f < frames; ++f) {
    const double v = amplitude * std::sin(2.0 * std::numbers::pi * hz * f / rate);
    if (width == 2) {
      static_cast<int16_t*>(s->GetChannelData(0))[f] = static_cast<int16_t>(std::lround(v * 32767.0));
    } else {
      static_cast<float*>(s->GetChannelData(0))[f] = static_cast<float>(v);
    }
  }
  return s;
}

// A sine sample recorded at `bpm` with a beat marker on every beat and its slices built.
inline std::unique_ptr<CTesselSample> BeatSample(double hz, uint32_t rate, double bpm, int seconds) {
  auto s = SineSample(hz, rate, seconds * static_cast<int>(rate));
  s->tempo = static_cast<float>(bpm);
  const double beat = 60.0 / bpm * rate;
  for (int b = 0; b * beat < seconds * static_cast<double>(rate); ++b) {
    auto* m = new CTsBeatMarker;
    m->position = static_cast<int32_t>(b * beat);
    m->barTempo = bpm;
    m->tempoAnchor = b == 0;
    m->groupStart = b % 4 == 0 ? 1 : 0;
    s->beats->InsertByPosition(m);
  }
  s->BuildSlices();
  return s;
}

// Frequency from the upward zero crossings (interpolated) of a signal.
inline double MeasureFrequency(const std::vector<float>& x, double rate) {
  double first = -1.0;
  double last = -1.0;
  int count = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0) first = t;
      last = t;
      ++count;
    }
  }
  if (count < 2) return 0.0;
  return (count - 1) * rate / (last - first);
}

inline double Rms(const float* x, size_t n, size_t stride = 1) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i * stride]) * x[i * stride];
  return n == 0 ? 0.0 : std::sqrt(sum / n);
}

// Level of one frequency in a signal (Goertzel over the whole signal), as an amplitude.
inline double ToneLevel(const std::vector<float>& x, double hz, double rate) {
  double re = 0.0;
  double im = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 2.0 * std::numbers::pi * hz * i / rate;
    re += x[i] * std::cos(w);
    im += x[i] * std::sin(w);
  }
  return 2.0 * std::hypot(re, im) / x.size();
}

}  // namespace sound_test
