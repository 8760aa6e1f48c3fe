// Feeds arbitrary bytes through both MIDI rings and the parser: nothing may crash, hang or read
// out of bounds, whatever the settings.
#include <cstddef>
#include <cstdint>
#include <algorithm>

#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "model/TesselConfig.h"
#include "model/TesselPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  // One execution lives as long as the fuzzer: it holds the shared table set (band-limited
  // kernels and all), which every execution made for an input then takes instead of building it
  // again — building it took most of each run.
  static CTesselMidi keepMidi;
  static CTesselExecution* keep = new CTesselExecution(44100, 64, kTesselPartCount, &keepMidi);
  (void)keep;
  if (size < 4) return 0;
  CTesselMidi midi;
  CTesselExecution execution(44100, 64, kTesselPartCount, &midi);
  midi.SetExecution(&execution);
  // The first bytes choose the settings.
  midi.SetMidiMode(data[0] % 4);
  midi.SetBasicChannel(data[1] % 80);
  midi.SetVelocityCurve(data[2] % 30);
  midi.ignoreProgramChanges = data[3] & 1;
  midi.ignoreExternalTempo = data[3] & 2;
  midi.SetControllerAssignment(data[3] % 23, data[2]);
  data += 4;
  size -= 4;
  // Alternate chunks between the rings, parsing after each.
  std::size_t at = 0;
  int ring = 0;
  while (at < size) {
    const std::size_t chunk = std::min<std::size_t>(size - at, 1 + data[at] % 97);
    CTesselMidiBuffer& target = ring ? midi.Ring2() : midi.Ring1();
    target.WriteBytes(data + at, static_cast<int>(chunk));
    while (target.HasUnread()) target.Parse();
    at += chunk;
    ring ^= 1;
  }
  return 0;
}
