#pragma once
// Signal-processing building blocks of the modulation, delay and reverb effects: a circular delay
// line with fractional read, a triangle LFO on a 32-bit phase accumulator, a quadrature sine
// oscillator, the tempo note divisions and rate steps, square-law gains, a one-pole smoother and
// a two-pole resonant low-pass.
//
// Thread: the audio thread. Only TsFxDelayLine::Allocate allocates (in the processor's
// constructor); everything else runs per frame or on a setting change without allocating.

#include <cstdint>

// ---- circular delay line

class TsFxDelayLine {
 public:
  TsFxDelayLine() = default;
  ~TsFxDelayLine() { delete[] buffer; }
  TsFxDelayLine(const TsFxDelayLine&) = delete;
  TsFxDelayLine& operator=(const TsFxDelayLine&) = delete;

  // Allocates maxDelay + 2 zeroed floats and sets the delay to maxDelay. False (and no buffer)
  // when the allocation fails or maxDelay is negative.
  bool Allocate(int32_t maxDelayFrames);
  bool Allocated() const { return buffer != nullptr; }

  // d in frames, clamped to [2, maxDelay] (a NaN gives 2); measured from the write index.
  void SetDelay(float d) {
    if (!(d >= 2.0f)) d = 2.0f;
    if (d > maxDelay) d = maxDelay;
    intDelay = static_cast<int32_t>(d);
    fraction = d - static_cast<float>(intDelay);
    readIndex = writeIndex - intDelay;
    if (readIndex < 0) readIndex += length;
  }

  // Returns the input of intDelay frames ago, interpolated toward the one before by fraction,
  // and stores input + output x feedback.
  float Tick(float input) {
    const int32_t last = length - 1;
    const int32_t r = readIndex == last ? 0 : readIndex + 1;
    const int32_t w = writeIndex == last ? 0 : writeIndex + 1;
    readIndex = r;
    writeIndex = w;
    const float x0 = buffer[r];
    const float x1 = buffer[r == 0 ? last : r - 1];
    output = x0 + (x1 - x0) * fraction;
    buffer[w] = input + output * feedback;
    return output;
  }

  // As Tick, without interpolation.
  float TickInteger(float input) {
    const int32_t last = length - 1;
    const int32_t r = readIndex == last ? 0 : readIndex + 1;
    const int32_t w = writeIndex == last ? 0 : writeIndex + 1;
    readIndex = r;
    writeIndex = w;
    output = buffer[r];
    buffer[w] = input + output * feedback;
    return output;
  }

  void SetFeedback(float v) { feedback = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : (v == v ? v : 0.0f)); }

  // Zeroes the buffer and the output; indices and delay stay. Skips a missing buffer.
  void Clear();

  int32_t length = 0;       // maxDelay + 2
  float* buffer = nullptr;
  int32_t writeIndex = 0;
  int32_t readIndex = 0;
  float output = 0.0f;
  int32_t intDelay = 0;
  float fraction = 0.0f;
  float feedback = 0.0f;
  float maxDelay = 0.0f;
};

// ---- triangle LFO

class TsFxTriangleLfo {
 public:
  void Init(double rate) {
    sampleRate = rate;
    Reset();
    SetRate(1.0f);
  }
  // f in Hz; its magnitude is used, limited to 0.46 x the sample rate.
  void SetRate(float f);
  // The next value of the triangle in [-1, 1]: -1 at phase 0, +1 at phase -2^31.
  float Next() {
    phase = static_cast<int32_t>(static_cast<uint32_t>(phase) + increment);
    const float v = static_cast<float>(phase) * 9.31322574615478515625e-10f;  // 2^-30
    value = (v < 0.0f ? -v : v) - 1.0f;
    return value;
  }
  void Reset() {
    value = 0.0f;
    phase = 1 << 30;
  }
  void Sync() {
    value = -1.0f;
    phase = 0;
  }

  double sampleRate = 44100.0;
  float value = 0.0f;
  int32_t phase = 1 << 30;
  uint32_t increment = 0;
};

// ---- quadrature sine oscillator (coupled form)

class TsFxQuadratureSine {
 public:
  void Init(double rate) {
    sampleRate = rate;
    Reset();
    SetRate(1.0f);
  }
  void SetRate(float f);
  // s then c from the new s; returns s. c runs a quarter period ahead.
  double Next() {
    s = s + k * c;
    c = c - k * s;
    return s;
  }
  void Reset() {
    s = 0.0;
    c = 0.999999;
  }

  double sampleRate = 44100.0;
  double k = 0.0;
  double s = 0.0;
  double c = 0.999999;
};

// ---- tempo note divisions and rate steps

struct TsFxNoteDivision {
  const char16_t* text;
  float length;  // in whole notes
};
inline constexpr int kTsFxNoteDivisionCount = 21;
inline constexpr int kTsFxDefaultNoteDivision = 4;  // "1/4"
extern const TsFxNoteDivision kTsFxNoteDivisions[kTsFxNoteDivisionCount];
// The list texts of the divisions, in index order (for list parameters).
extern const char16_t* const kTsFxNoteDivisionNames[kTsFxNoteDivisionCount];

// The rate of an LFO locked to the tempo: step x tempo / (240 x length) Hz. The division index is
// clamped to the table.
float TsFxTempoRate(int32_t division, float tempo, float step);

inline constexpr int kTsFxRateStepCount = 9;
// 2^(k-4) for step k (0 to 8, clamped).
float TsFxRateStep(int32_t k);
// The step selected by a modulation value: trunc(clamp(v + 1, 0, 2) x 4 + 0.5).
int32_t TsFxRateStepIndex(float v);

// ---- square-law gains

struct TsFxSquareLawGains {
  float position = 0.0f;
  float first = 1.0f;   // 1 - t^2
  float second = 0.0f;  // t x (2 - t)

  void Set(float t) {
    position = t;
    first = 1.0f - t * t;
    second = t * (2.0f - t);
  }
  // Pan position from a pan value p in [-1, 1]: t = (clamp(p, -1, 1) + 1) / 2; first is the left
  // gain, second the right.
  void SetPan(float p) {
    if (p != p) p = 0.0f;
    const float a = p + 1.0f;
    const float b = p - 1.0f;
    const float clamped = ((a < 0.0f ? -a : a) - (b < 0.0f ? -b : b)) * 0.5f;
    Set((clamped + 1.0f) * 0.5f);
  }
};

// ---- one-pole smoother: y = a x input + b x y

struct TsFxOnePole {
  float sampleRate = 44100.0f;
  float a = 1.0f;
  float b = 0.0f;
  float y = 0.0f;

  void Init(float rate) {
    sampleRate = rate;
    a = 1.0f;
    b = 0.0f;
    y = 0.0f;
  }
  // f in Hz, clamped to [0, sampleRate / 2]; above 19990 Hz no filtering.
  void Set(float f);
  float Process(float x) {
    y = a * x + b * y;
    return y;
  }
  void Clear() { y = 0.0f; }
};

// ---- two-pole resonant low-pass with unity gain at zero frequency

struct TsFxTwoPole {
  float sampleRate = 44100.0f;
  float omega = 0.0f;
  float radius = 0.0f;
  float a0 = 1.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  float y1 = 0.0f;
  float y2 = 0.0f;

  void Init(float rate) {
    sampleRate = rate;
    omega = radius = 0.0f;
    Recompute();
    Clear();
  }
  void SetRadius(float r) {
    radius = r;
    Recompute();
  }
  void SetFrequency(float f);
  float Process(float x) {
    const float y = a0 * x - b1 * y1 - b2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
  void Clear() { y1 = y2 = 0.0f; }

 private:
  void Recompute();
};
