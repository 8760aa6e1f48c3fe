#pragma once
// The controller state of all 64 MIDI channels (port x 16 + channel) and the engine-wide MIDI
// settings that voices, filters and real-time presets read while they play. The engine's MIDI
// input (CTesselMidi) writes it from its parser on the audio thread and from the user-interface
// thread; every value is a relaxed atomic, so a reader sees each one whole.

#include <cstdint>

#include "model/TesselConfig.h"
#include "platform/RelaxedAtomic.h"

inline constexpr int kTesselRealTimeControllerCount = 16;
inline constexpr int kTesselFootswitchCount = 3;

class CTesselChannelState {
 public:
  // Channel state, per channel index 0..63.
  calder::RelaxedAtomic<int16_t> bank[kTesselMidiChannelCount];
  calder::RelaxedAtomic<float> keyPressure[kTesselMidiChannelCount][128];
  calder::RelaxedAtomic<float> volume[kTesselMidiChannelCount];
  calder::RelaxedAtomic<float> expression[kTesselMidiChannelCount];
  calder::RelaxedAtomic<float> pan[kTesselMidiChannelCount];
  calder::RelaxedAtomic<float> controller[kTesselMidiChannelCount][kTesselRealTimeControllerCount];
  calder::RelaxedAtomic<int8_t> program[kTesselMidiChannelCount];
  calder::RelaxedAtomic<float> pressure[kTesselMidiChannelCount];
  calder::RelaxedAtomic<float> pitchWheel[kTesselMidiChannelCount];
  calder::RelaxedAtomic<float> modWheel[kTesselMidiChannelCount];
  calder::RelaxedAtomic<float> pedal[kTesselMidiChannelCount];
  calder::RelaxedAtomic<float> footswitch[kTesselMidiChannelCount][kTesselFootswitchCount];
  calder::RelaxedAtomic<float> footswitchToggle[kTesselMidiChannelCount][kTesselFootswitchCount];
  calder::RelaxedAtomic<uint8_t> filterOverride[kTesselMidiChannelCount];
  calder::RelaxedAtomic<bool> noPreset[kTesselMidiChannelCount];
  calder::RelaxedAtomic<int16_t> channelMode[kTesselMidiChannelCount];

  // Engine-wide MIDI settings.
  calder::RelaxedAtomic<float> tempo{120.0f};
  calder::RelaxedAtomic<float> volumeSensitivity{1.0f};
  calder::RelaxedAtomic<int> volumeCurve{0};
  calder::RelaxedAtomic<bool> ignoreProgramChanges{false};
  calder::RelaxedAtomic<bool> ignoreExternalTempo{false};
  calder::RelaxedAtomic<int> presetTempoChannel{0};
};
