// "Ampwobble BPM": a tempo-locked wavetable LFO, rounded by an adjustable lag, moves the level of
// each channel (tremolo), the cutoff of a resonant low-pass per channel, or both. Left and right
// run separate phases with a selectable offset.
//
// Threads: the data object on the user-interface thread; the processor is built on the effect
// loader thread and renders on the audio thread.

#include <cmath>

#include "effects/kit/TsFxKit.h"

namespace {

// Modulates the level and a resonant low-pass of two channels from one table-driven LFO each.
// Parameters arrive through ApplyParameter; tempo and modulation inputs are polled at the start of
// Render. Both routes only rewrite the increments, table pointers, offsets and coefficients held
// in the two WobbleChannel objects, so the frame loop just advances phases and filters. In each
// channel one smoothed LFO value drives the tremolo first and then the cutoff. Restart is the one
// place that sets the phase relation between left and right.
const char16_t* const kShapes[] = {u"Triangle",      u"Sine",   u"Half Sine", u"Sawtooth Up",
                                   u"Sawtooth Down", u"Square", u"Pulse 25",  u"Pulse 75"};
const char16_t* const kPhases[] = {u"0 degrees", u"90 degrees", u"180 degrees", u"270 degrees"};
const char16_t* const kModes[] = {u"Tremolo",  u"Tremolo + Filter 1", u"Tremolo + Filter 2",
                                  u"Filter 3", u"Filter 4",           u"Filter 5"};

constexpr TsFxWord kBlock[] = {TsFxF(0.1f), TsFxF(100.0f), TsFxI(4), TsFxI(0),
                               TsFxF(0.0f), TsFxI(0),      TsFxI(0)};

constexpr TsFxParamSpec kParams[] = {
    TsFxFloatParam(kTsFxWetDryName, u"%", kTsFxKindLinear, 0, 100, 1, 50, kTsFxWetDryHelp, 1),
    TsFxListParam(u"LFO Note Division", 20, 4, u"Adjusts the rate of the modulating LFO", 2,
                  kTsFxNoteDivisionNames),
    TsFxListParam(u"LFO Waveshape", 7, 0, u"Sets the LFO waveform", 3, kShapes),
    TsFxFloatParam(u"Lag", u"%", kTsFxKindLinear, 0, 100, 1, 0, u"Rounds the corners of the LFO", 4),
    TsFxListParam(u"L/R Phase", 3, 1,
                  u"Selects the phase relationship between the left and right modulating LFOs", 5,
                  kPhases),
    TsFxListParam(u"Mode", 5, 0, u"Controls the amp vs. filter modulations", 6, kModes),
    TsFxTriggerParam(u"Sync (LFO Phase)", u"Re-syncs the LFO at zero phase", {}),
};

const char16_t* const kModDests[] = {u"Wet/Dry Mix", u"Rate", u"Waveshape", u"Sync"};

constexpr TsFxEffectSpec kSpec = {u"Ampwobble BPM",
                                  TsFxGuidFromText("{D910DF84-FED2-4F6A-9A75-C0E941F68A08}"), 1, 0,
                                  kBlock, kParams, kModDests};

constexpr TsFxItemMap kItemMaps[] = {{1, TsFxItemRule::kClamp}, {2, TsFxItemRule::kClamp}};

constexpr int kTableSize = 128;
constexpr int kShapeCount = 8;
constexpr double kTwoPi = 6.283185307179586476925;

// The eight LFO shapes in [0, 1] and the cosine table of the filter, each with two guard entries.
struct Tables {
  // Lookup reads the entry after the one it lands on, so position 127.5 needs entry 128. The
  // guards repeat the start of the cycle to make that read continuous.
  float shapes[kShapeCount][kTableSize + 2];
  float cosine[kTableSize + 2];

  Tables() {
    for (int i = 0; i < kTableSize; ++i) {
      const double x = i;
      // Starts at 1, falls to 0 at entry 64 and climbs back, so a restarted triangle begins at
      // full level.
      shapes[0][i] = static_cast<float>(i < 64 ? (64 - x) / 64 : (x - 64) / 64);
      shapes[1][i] = static_cast<float>((std::sin(kTwoPi * x / 128) + 1) / 2);
      shapes[2][i] = static_cast<float>(std::sin(kTwoPi / 2 * x / 128));
      shapes[3][i] = static_cast<float>(x / 128);
      shapes[4][i] = static_cast<float>((128 - x) / 128);
      // The steps are one table entry wide: interpolation between entries 63 and 64 turns the edge
      // into a short ramp.
      shapes[5][i] = i < 64 ? 1.0f : 0.0f;
      shapes[6][i] = i < 32 ? 1.0f : 0.0f;
      shapes[7][i] = i < 96 ? 1.0f : 0.0f;
      cosine[i] = static_cast<float>(std::cos(kTwoPi * x / 128));
    }
    for (auto& s : shapes) {
      s[kTableSize] = s[0];
      s[kTableSize + 1] = s[1];
    }
    cosine[kTableSize] = cosine[0];
    cosine[kTableSize + 1] = cosine[1];
  }
};

// Built once, on the first call, and read-only afterwards. The processor's constructor makes a
// call, so the audio thread finds the tables ready.
const Tables& SharedTables() {
  static const Tables tables;
  return tables;
}

// Linear interpolation. The position must lie in [0, 128): truncation is used as floor, and there
// is no bounds check here.
float Lookup(const float* t, float position) {
  const int32_t i = static_cast<int32_t>(position);
  return t[i] + (position - static_cast<float>(i)) * (t[i + 1] - t[i]);
}

struct Mode {
  bool tremolo;
  bool filter;
  float maxFrequency;  // 0: unchanged
  float radius;
};
// Rows are indexed by the Mode parameter and must stay in the order of kModes.
constexpr Mode kModeTable[] = {{true, false, 0.0f, 0.0f},     {true, true, 10000.0f, 0.6f},
                               {true, true, 6000.0f, 0.7f},   {false, true, 13000.0f, 0.7f},
                               {false, true, 10000.0f, 0.9f}, {false, true, 7000.0f, 0.97f}};

// One channel: its LFO phase, lag, tremolo and filter.
struct WobbleChannel {
  float sampleRate = 44100.0f;
  float phase = 0.0f;
  // In cycles per frame. It is derived from division, tempo, step and sampleRate, so Increment
  // must run after any of them changes.
  float increment = 0.0f;
  const float* table = nullptr;
  int32_t division = 4;
  float tempo = 120.0f;
  float step = 1.0f;
  TsFxOnePole lag;
  float radius = 0.5f;
  float y1 = 0.0f, y2 = 0.0f;
  float maxFrequency = 12000.0f;
  bool tremolo = true;
  bool filter = false;

  void Init(float rate) {
    sampleRate = rate;
    lag.Init(rate);
    table = SharedTables().shapes[0];
    Increment();
  }
  void Increment() {
    // Division 4 (a quarter note) at tempo 120 and step 1 gives 2 Hz, or one cycle in 22050 frames
    // at 44100 Hz. A tempo of 0 gives increment 0 and the LFO stands still.
    const float hz = TsFxTempoRate(division, tempo, step);
    // At most half a cycle per frame, so the phase stays inside the table after one wrap.
    increment = hz > 0.0f ? TsFxClamp(hz / sampleRate, 0.0f, 0.5f) : 0.0f;
  }
  void SetMode(int32_t m) {
    const Mode& mode = kModeTable[m];
    tremolo = mode.tremolo;
    filter = mode.filter;
    // The plain tremolo row has no filter settings, so the previous ones stay in place, unused
    // while filter is false.
    if (mode.maxFrequency > 0.0f) {
      maxFrequency = mode.maxFrequency;
      radius = mode.radius;
    }
  }

  float Process(float x) {
    float p = phase + increment;
    if (p >= 1.0f) p -= 1.0f;
    // The negated test also catches a NaN, which would otherwise persist in the phase and index
    // the table.
    if (!(p >= 0.0f && p < 1.0f)) p = 0.0f;
    phase = p;
    float v = Lookup(table, p * kTableSize);
    // The lag works on the control value, not on the audio, so tremolo and cutoff both follow the
    // rounded shape.
    v = lag.Process(v);
    if (tremolo) x *= v;
    if (filter) {
      // The cosine of omega = v x maximum x 2 pi / rate, read at omega x 128 / (2 pi); the
      // position wraps with the cosine's period, so low sample rates stay inside the table.
      float position = v * maxFrequency * kTableSize / sampleRate;
      position -= kTableSize * std::floor(position * (1.0f / kTableSize));
      // A tiny negative position can round to exactly 128 in the wrap above; this and a NaN both
      // go to entry 0.
      if (!(position >= 0.0f && position < kTableSize)) position = 0.0f;
      const float c = Lookup(SharedTables().cosine, position);
      const float b1 = -2.0f * radius * c;
      const float b2 = radius * radius;
      // The poles sit at distance radius from the origin, below 1 in every filter row, which keeps
      // the recursion stable. This a0 cancels the gain at zero frequency: with v = 0 and radius
      // 0.6 it is 1 - 1.2 + 0.36 = 0.16.
      const float a0 = 1.0f + b1 + b2;
      x = a0 * x - b1 * y1 - b2 * y2;
      y2 = y1;
      y1 = x;
    }
    return x;
  }
};

class CTsFxAmpwobble : public TsFxKitData {
 public:
  CTsFxAmpwobble() : TsFxKitData(kSpec, kItemMaps) {}
};

class CTsFxAmpwobbleRT : public TsFxProcessor {
 public:
  CTsFxAmpwobbleRT(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxProcessor(data, master, rate, block, status) {
    SharedTables();
    // A rate of zero or less becomes 1, because the channels divide by it.
    for (WobbleChannel* c : {&left_, &right_}) c->Init(static_cast<float>(rate > 0 ? rate : 1));
    mix_.Init(master, rate, false);
    sync_.Init(master, 3, 1.0f, 0.0f, 1.0f);
    rate_.Init(master, 1, 1.0f, -1.0f, 1.0f);
    shape_.Init(master, 2, 1.0f, 0.0f, 1.0f);
    Start(true, status);
  }

 protected:
  void Restart() {
    // Phases are fractions of a cycle. Process adds the increment before reading, so the first
    // frame after a restart is already one increment past these values.
    left_.phase = 0.0f;
    right_.phase = static_cast<float>(offset_) / 360.0f;
  }
  void SelectShape(int32_t s) {
    s = s < 0 ? 0 : (s > 7 ? 7 : s);
    // Only the pointer changes; the phase runs on, so a new shape enters at the current point of
    // the cycle.
    left_.table = right_.table = SharedTables().shapes[s];
  }
  int32_t StoredShape() const { return ParamInt(2); }

  void ApplyParameter(int32_t index) override {
    switch (index) {
      case 0: mix_.SetPercent(ParamFloat(0)); break;
      case 1: {
        const int32_t d = ParamInt(1);
        for (WobbleChannel* c : {&left_, &right_}) {
          c->division = d < 0 ? 0 : (d > 20 ? 20 : d);
          c->Increment();
        }
        break;
      }
      case 2: SelectShape(StoredShape()); break;
      case 3: {
        const float x = TsFxClamp(ParamFloat(3) * 0.01f, 0.0f, 1.0f);
        // Lag 100% gives a corner of 1.3 Hz, 50% gives 11.3 Hz. At 0% the 20000 Hz corner switches
        // the smoother to pass-through, provided half the sample rate exceeds 19990 Hz.
        const float corner = 1.0f - x == 1.0f ? 20000.0f : (1.0f - x) * 20.0f + 1.3f;
        left_.lag.Set(corner);
        right_.lag.Set(corner);
        break;
      }
      case 4: {
        const int32_t v = ParamInt(4);
        // Converts the list item to the right channel's lead in degrees. Item 1 gives 270, a start
        // at phase 0.75, which is a quarter cycle behind the left; item 0 gives 360, reduced to 0.
        offset_ = ((4 - (v < 0 ? 0 : (v > 3 ? 3 : v))) * 90) % 360;
        Restart();
        break;
      }
      case 5: {
        const int32_t m = ParamInt(5);
        left_.SetMode(m < 0 ? 0 : (m > 5 ? 5 : m));
        right_.SetMode(m < 0 ? 0 : (m > 5 ? 5 : m));
        break;
      }
      case 6: Restart(); break;
      default: break;
    }
  }

  void Render(float* frames, int32_t count) override {
    // Without a master the tempo is 0, which freezes both LFOs at their current phase.
    const float tempo = master != nullptr ? master->GetTempo() : 0.0f;
    if (tempo != previousTempo_) {
      previousTempo_ = tempo;
      for (WobbleChannel* c : {&left_, &right_}) {
        c->tempo = tempo;
        c->Increment();
      }
    }
    mix_.Poll();
    if (sync_.Poll()) {
      // Only a rise from zero or below restarts the phases. A value held above zero does not
      // retrigger until it has dropped back.
      if (previousSync_ <= 0.0f && sync_.value > 0.0f) Restart();
      previousSync_ = sync_.value;
    }
    if (rate_.Poll()) {
      // Modulation 0 selects step 4, a factor of 1; 0.5 selects step 6, a factor of 4; the ends -1
      // and 1 give 1/16 and 16.
      const float step = TsFxRateStep(TsFxRateStepIndex(rate_.value));
      for (WobbleChannel* c : {&left_, &right_}) {
        c->step = step;
        c->Increment();
      }
    }
    if (shape_.Poll()) {
      const int32_t stored = StoredShape();
      // Modulation moves forward from the stored shape and wraps. A value of 0.5 adds 4, so stored
      // shape 5 becomes 9 % 8 = 1.
      int32_t s = (static_cast<int32_t>(shape_.value * 7.0f + 0.5f) +
                   (stored < 0 ? 0 : (stored > 7 ? 7 : stored))) % 8;
      SelectShape(s < 0 ? 0 : s);
    }
    for (int32_t i = 0; i < count; ++i) {
      if (mix_.Ramping()) mix_.Step(mix, dryGain, wetGain);
      float* f = frames + 2 * i;
      const float d = NextDenormalOffset();
      const float l = f[0] - d;
      const float r = f[1] - d;
      // Process runs even when the wet gain is 0, so phase, lag and filter state keep advancing.
      f[0] = wetGain * left_.Process(l) + dryGain * l;
      f[1] = wetGain * right_.Process(r) + dryGain * r;
    }
  }

  // A reset only restarts the phases; lag and filter states stay.
  void ClearState() override { Restart(); }

 private:
  WobbleChannel left_, right_;
  int32_t offset_ = 0;
  // Matches the channels' initial tempo; a first block at 120 therefore needs no recalculation.
  float previousTempo_ = 120.0f;
  float previousSync_ = 0.0f;
  TsFxKitMix mix_;
  TsFxModParam sync_, rate_, shape_;
};

}  // namespace

TSFX_EFFECT_EXPORTS(CTsFxAmpwobble, CTsFxAmpwobbleRT)
