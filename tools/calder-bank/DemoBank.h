#pragma once
// The demo bank: a few presets whose samples are synthesised here (no sample files from
// elsewhere). Preset 0 "Sine Pad" plays a looped sine at 440 Hz (root key 69), preset 1 "Saw Lead"
// a looped band-limited saw at 440 Hz (root key 69), preset 2 "Pluck" a plucked string at 220 Hz
// (root key 57). The current multisetup puts programs 0, 1 and 2 on channels 0, 1 and 2.

class CTesselData;

inline constexpr double kDemoSampleRate = 44100.0;
inline constexpr int kDemoLoopFrames = 4410;  // 44 cycles of 440 Hz

// A new bank (the caller owns it).
CTesselData* MakeDemoBank();
