#pragma once
// The demo bank: a few presets whose samples are synthesised here (no sample files from
// elsewhere). Preset 0 "Sine Pad" plays a looped sine at 440 Hz (root key 69), preset 1 "Saw Lead"
// a looped band-limited saw at 440 Hz (root key 69), preset 2 "Pluck" a plucked string at 220 Hz
// (root key 57), preset 3 "Pluck Echo" the same string through a delay on its insert slot A with a
// send to master effect 1, preset 4 "Reverse Pluck" the string played backwards, preset 5 "Sliced
// Beat" two bars of a 440 Hz beat recorded at 100 bpm, played in slices at the engine's tempo
// (tempo playback; its sample carries beat markers). The current multisetup puts programs 0..3 on
// channels 0..3 and a reverb in master effect slot 1, returning into bus 0. The effects need the effect libraries
// (the process's effect creator); without them the bank has none.

class CTesselData;

inline constexpr double kDemoSampleRate = 44100.0;
inline constexpr int kDemoLoopFrames = 4410;  // 44 cycles of 440 Hz

// A new bank (the caller owns it).
CTesselData* MakeDemoBank();
