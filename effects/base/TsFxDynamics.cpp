// Dynamics core settings; run at construction and when a parameter is applied (audio thread).
#include "effects/base/TsFxDynamics.h"

#include <cmath>

void TsFxDynamicsCore::Init(float rate, bool withCurve) {
  sampleRate = rate;
  gain = 1.0f;
  SetThreshold(0.0f);
  SetAttack(0.01f);
  SetRelease(0.5f);
  if (withCurve) SetRatio(3.0f);
}

float TsFxDynamicsCore::TimeFactor(float seconds) const {
  float t = seconds;
  if (!(t >= 0.00001f)) t = 0.00001f;
  if (t > 10.0f) t = 10.0f;
  return static_cast<float>(std::pow(0.2, 1.0 / (static_cast<double>(t) * sampleRate)));
}

void TsFxDynamicsCore::SetThreshold(float dB) {
  float t = static_cast<float>(std::pow(10.0, static_cast<double>(dB) * 0.05));
  if (!(t >= 0.0001f)) t = 0.0001f;
  if (t > 16.0f) t = 16.0f;
  threshold = t;
  threshold2 = 2.0f * t;
  threshold3 = 3.0f * t;
  threshold4 = 4.0f * t;
}

void TsFxDynamicsCore::SetRatio(float r) {
  ratio = r;
  const double e = 1.0 - 1.0 / static_cast<double>(r);
  const double scales[3] = {0.01, 0.0001, 0.000001};
  for (int t = 0; t < 3; ++t) {
    float* table = curve + t * kTsFxCurveTableSize;
    for (int i = 0; i < kTsFxCurveTableSize; ++i) {
      table[i] = static_cast<float>(std::pow(i * scales[t], e));
    }
    // Below 1 the ratio expands and the curve grows without bound toward a zero state; hold it
    // at its first step there instead of interpolating from infinity.
    if (e < 0.0) table[0] = table[1];
  }
}

void TsFxDynamicsProcessor::SetOutputGain(float dB) {
  outputGain_ =
      static_cast<float>(std::pow(10.0, static_cast<double>(TsFxClamp(dB, -24.0f, 12.0f)) * 0.05));
}
