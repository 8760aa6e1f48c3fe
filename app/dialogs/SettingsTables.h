#pragma once
// The fixed tables and rules of the settings pages: the controller sources the Controllers page
// offers, the default assignment, the sample rates, the stand-alone buffer sizes with the optimal
// one marked, the clamps of the Audio page's fields, and the rule that says when new audio
// settings need the engine restarted. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// ---- controller sources
struct ControllerSource {
  uint32_t labelId;  // string of the dialogs' module
  int number;        // 0..127 a control change, 1000 off, 1001 pitch wheel, 1002 channel pressure
  bool isSwitch;     // offered to the footswitches and the thumbswitch
};
inline constexpr int kControllerSourceOff = 1000;
inline constexpr int kControllerSourcePitchWheel = 1001;
inline constexpr int kControllerSourcePressure = 1002;
inline constexpr int kControllerSlotCount = 23;
// The 131 rows: off, pitch wheel, channel pressure, then control changes 0..127.
const std::array<ControllerSource, 131>& ControllerSourceTable();
// "Off", "Pitch Wheel", "Channel Pressure", else "%03d (%s)" ("007 (Volume)").
std::u16string ControllerSourceText(const ControllerSource& source);
// The built-in assignment "Use Defaults" selects, slot by slot (Ctrl A..P, Pitch, Mod, Pressure,
// Pedal, F'switch 1, F'switch 2, T'switch).
const std::array<int, kControllerSlotCount>& DefaultControllerSources();
// Slots 20..22 (the switches) list only the rows with the switch flag.
inline constexpr bool IsSwitchSlot(int slot) { return slot >= 20; }

// ---- audio
inline constexpr int kSampleRates[] = {44100, 48000, 96000, 192000};
// "44.1 kHz" ... "192.0 kHz".
std::u16string SampleRateText(int rate);
// The stand-alone program's buffer sizes at a rate: the candidate sizes and the optimal one, in
// ascending order without duplicates, up to (rate / 1000) x 10; and the buffer the running driver
// was given (`running`, 0 for none) even above that, so that the sheet shows it and OK keeps it.
std::vector<int> StandaloneBufferSizes(int rate, int optimal, int running = 0);
// "%d (%0.1f msec)", or "* %d (%0.1f msec)" for the optimal size.
std::u16string BufferSizeText(int size, int rate, bool optimal);

// The clamps of the Audio page (edits and spins).
struct AudioRanges {
  static constexpr int kSampleBuffersMin = 16, kSampleBuffersMax = 256;
  static constexpr double kPrerollMin = 0.5, kPrerollMax = 60.0;  // seconds; the spin counts halves
  static constexpr int kCpuCapMin = 10, kCpuCapMax = 80;
  static constexpr int kHeadroomMin = -30, kHeadroomMax = 12;
  static constexpr int kOutputBusesMin = 1, kOutputBusesMax = 19;
  static constexpr int kHistoryMin = 1, kHistoryMax = 500;
  static constexpr int kMinimumPreloadFrames = 22050;
};
// The preload the pre-roll gives: rate x seconds to the nearest frame, at least 22050 frames.
int PrerollFrames(double seconds, int rate);
// The boost (dB) shown for an output gain: the nearest integer to 20 log10(gain); 0 for no gain.
int BoostFromGain(float gain);

// What the Audio page compares on OK in the stand-alone program. The buffer is the driver's (the
// chosen one with the one the running driver was given), never the engine block computed from it.
struct AudioChoice {
  int driverType = 0;  // 0 the default output, 1 a driver of the driver list
  int driverIndex = 0;
  int sampleRate = 44100;
  int driverBuffer = 0;
  bool useOptimal = false;
};
bool EngineRestartNeeded(const AudioChoice& running, const AudioChoice& chosen);
