// Building blocks: setting changes and the constant tables. Allocate runs in the processor's
// constructor; everything else on the audio thread.
#include "effects/base/TsFxBlocks.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {
// Converts settings in hertz, decibel-free gains of time, note lengths and tempo into the
// increments and coefficients that the per-frame methods consume. The rate and filter setters
// divide by the object's sample rate, so Init comes first. They leave phases and filter history
// alone, which lets a setting change while a signal is running. The delay line owns its buffer and
// needs a successful Allocate before its first tick.
constexpr double kPi = 3.14159265358979323846;
}

bool TsFxDelayLine::Allocate(int32_t maxDelayFrames) {
  // The old buffer goes first, so a repeated call does not leak and a failed one leaves a null
  // buffer with length 0.
  delete[] buffer;
  buffer = nullptr;
  length = 0;
  if (maxDelayFrames < 0 || maxDelayFrames > (1 << 28)) return false;
  buffer = new (std::nothrow) float[static_cast<std::size_t>(maxDelayFrames) + 2]();
  if (buffer == nullptr) return false;
  // The two extra cells keep the interpolation neighbour valid at the longest delay. With 100
  // frames the length is 102, and a tick that writes cell 1 reads cells 3 and 2.
  length = maxDelayFrames + 2;
  writeIndex = 0;
  readIndex = 1;
  feedback = 0.0f;
  output = 0.0f;
  maxDelay = static_cast<float>(maxDelayFrames);
  SetDelay(maxDelay);
  return true;
}

void TsFxDelayLine::Clear() {
  if (buffer != nullptr) std::memset(buffer, 0, sizeof(float) * static_cast<std::size_t>(length));
  output = 0.0f;
}

void TsFxTriangleLfo::SetRate(float f) {
  const double limit = 0.46 * sampleRate;
  double magnitude = std::fabs(static_cast<double>(f));
  if (!(magnitude <= limit)) magnitude = limit;  // also a NaN
  // A full cycle is 2^32, so 1 Hz at 44100 Hz gives 97391. The limit above keeps the product
  // within 32 bits.
  increment = static_cast<uint32_t>(magnitude / sampleRate * 4294967296.0);
}

void TsFxQuadratureSine::SetRate(float f) {
  const double limit = 0.46 * sampleRate;
  double magnitude = std::fabs(static_cast<double>(f));
  if (!(magnitude <= limit)) magnitude = limit;
  // This form makes the coupled oscillator run at the requested frequency. The limit holds k near
  // 1.984, under the 2 at which it stops being stable.
  k = 2.0 * std::sin(kPi * magnitude / sampleRate);
}

const TsFxNoteDivision kTsFxNoteDivisions[kTsFxNoteDivisionCount] = {
    {u"4/1", 4.0f},
    {u"2/1", 2.0f},
    {u"1/1", 1.0f},
    {u"1/2", 1.0f / 2.0f},
    {u"1/4", 1.0f / 4.0f},
    {u"1/8", 1.0f / 8.0f},
    {u"1/16", 1.0f / 16.0f},
    {u"1/32", 1.0f / 32.0f},
    {u"1/64", 1.0f / 64.0f},
    {u"1/2 triplet", 1.0f / 3.0f},
    {u"1/4 triplet", 1.0f / 6.0f},
    {u"1/8 triplet", 1.0f / 12.0f},
    {u"1/16 triplet", 1.0f / 24.0f},
    {u"1/32 triplet", 1.0f / 48.0f},
    {u"1/64 triplet", 1.0f / 96.0f},
    {u"1/2 dotted", 3.0f / 4.0f},
    {u"1/4 dotted", 3.0f / 8.0f},
    {u"1/8 dotted", 3.0f / 16.0f},
    {u"1/16 dotted", 3.0f / 32.0f},
    {u"1/32 dotted", 3.0f / 64.0f},
    {u"1/64 dotted", 3.0f / 128.0f},
};

// Must list the same texts in the same order as kTsFxNoteDivisions, since one index serves both.
const char16_t* const kTsFxNoteDivisionNames[kTsFxNoteDivisionCount] = {
    u"4/1",         u"2/1",          u"1/1",          u"1/2",          u"1/4",
    u"1/8",         u"1/16",         u"1/32",         u"1/64",         u"1/2 triplet",
    u"1/4 triplet", u"1/8 triplet",  u"1/16 triplet", u"1/32 triplet", u"1/64 triplet",
    u"1/2 dotted",  u"1/4 dotted",   u"1/8 dotted",   u"1/16 dotted",  u"1/32 dotted",
    u"1/64 dotted",
};

float TsFxTempoRate(int32_t division, float tempo, float step) {
  if (division < 0) division = 0;
  if (division >= kTsFxNoteDivisionCount) division = kTsFxNoteDivisionCount - 1;
  // A whole note lasts 240 / tempo seconds, taking the beat as a quarter note. An eighth triplet
  // (1/12) at tempo 120 gives 120 / 20 = 6 Hz.
  return step * tempo / (240.0f * kTsFxNoteDivisions[division].length);
}

float TsFxRateStep(int32_t k) {
  if (k < 0) k = 0;
  if (k >= kTsFxRateStepCount) k = kTsFxRateStepCount - 1;
  return std::ldexp(1.0f, k - 4);
}

int32_t TsFxRateStepIndex(float v) {
  float x = v + 1.0f;
  // The negated test sends a NaN to step 0 as well.
  if (!(x >= 0.0f)) x = 0.0f;
  if (x > 2.0f) x = 2.0f;
  return static_cast<int32_t>(x * 4.0f + 0.5f);
}

void TsFxOnePole::Set(float f) {
  const float nyquist = sampleRate * 0.5f;
  if (!(f >= 0.0f)) f = 0.0f;
  if (f > nyquist) f = nyquist;
  if (f > 19990.0f) {
    a = 1.0f;
    b = 0.0f;
    return;
  }
  const double p = std::exp(-2.0 * kPi * static_cast<double>(f) / static_cast<double>(sampleRate));
  // a + b = 1 keeps a constant input at its own level. At f = 0, a is 0 and the output holds its
  // last value.
  a = static_cast<float>(1.0 - p);
  b = static_cast<float>(p);
}

void TsFxTwoPole::SetFrequency(float f) {
  omega = static_cast<float>(2.0 * kPi * static_cast<double>(f) / static_cast<double>(sampleRate));
  Recompute();
}

void TsFxTwoPole::Recompute() {
  // Depends on both omega and radius, so each setter calls it. With radius 0 it yields a0 = 1 and
  // no feedback, a pass-through.
  b1 = -2.0f * radius * std::cos(omega);
  b2 = radius * radius;
  const float g = 1.0f + b1 + b2;
  a0 = g < 0.0f ? -g : g;
}
