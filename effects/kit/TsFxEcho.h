#pragma once
// Pieces of the echo effects: the damped delay line step, the four routing topologies and the
// lists shared by "Delay" and "Delay (BPM)".
//
// Thread: the audio thread (lines allocated in the processor's constructor).

#include <cstdint>

#include "effects/base/TsFxBlocks.h"
#include "effects/base/TsFxParams.h"

inline constexpr const char16_t* kTsFxEchoModes[] = {u"Discrete stereo", u"Ping Pong, stereo",
                                                      u"Ping Pong, mono, L->R",
                                                      u"Ping Pong, mono, R->L"};

// HF Damping h (0 to 1) gives a corner of 6000 to 20000 Hz; at 1 the repeats are not filtered.
inline float TsFxEchoDampingHz(float h) { return TsFxClamp(h, 0.0f, 1.0f) * 14000.0f + 6000.0f; }

// A delay line with integer delay, no feedback of its own, and a one-pole damper on its output.
struct TsFxDampedLine {
  TsFxDelayLine line;
  TsFxOnePole damper;

  // Advances, reads the delayed value, writes `input` and returns the damped value.
  float Step(float input) { return damper.Process(line.TickInteger(input)); }
  void Clear() {
    line.Clear();
    damper.Clear();
  }
};

// The routing topologies of the stereo echoes. Each line is stepped with the value to write and
// returns its damped output; g is the feedback; o holds the previous frame's outputs on entry
// and this frame's on return.
template <typename Line>
inline void TsFxEchoTopology(int32_t mode, Line& left, Line& right, float l, float r, float g,
                             float& oL, float& oR) {
  switch (mode) {
    case 1: {  // "Ping Pong, stereo"
      const float a = left.Step(r + g * oR);
      oR = right.Step(l + g * a);
      oL = a;
      break;
    }
    case 2: {  // "Ping Pong, mono, L->R"
      const float a = left.Step((l + r) * 0.5f + g * oR);
      oR = right.Step(a);
      oL = a;
      break;
    }
    case 3: {  // "Ping Pong, mono, R->L"
      const float b = right.Step((l + r) * 0.5f + g * oL);
      oL = left.Step(b);
      oR = b;
      break;
    }
    default: {  // "Discrete stereo"
      const float a = left.Step(l + g * oL);
      const float b = right.Step(r + g * oR);
      oL = a;
      oR = b;
      break;
    }
  }
}
