#pragma once
// What the real-time side reads of one model preset, copied out once: the voice layers with their
// windows, modes and voice settings (envelopes, cords, amplifier, oscillator), the preset links,
// and the part-level settings of the real-time preset.
//
// Thread: built on the user-interface thread whenever a preset is loaded or edited; handed to the
// voice system (under the execution's pause) and read by the audio thread while it is current.

#include <cstdint>
#include <vector>

#include "engine/TesselNoteHandler.h"
#include "engine/TesselRTPreset.h"
#include "engine/TesselRTVoice.h"
#include "model/TesselModulation.h"

class CTesselPreset;
class CTesselVoice;

class CTesselPresetView {
 public:
  explicit CTesselPresetView(const CTesselPreset& preset);
  CTesselPresetView(const CTesselPresetView&) = delete;
  CTesselPresetView& operator=(const CTesselPresetView&) = delete;

  const CTesselNotePreset& Notes() const { return notes_; }
  const CTesselRTPresetSettings& PartSettings() const { return part_; }

  // The settings of one model voice as the real-time voice reads them (cords copied into `cords`,
  // which must stay alive and unmoved while the settings are in use).
  static void ReadVoice(const CTesselVoice& voice, CTesselRTVoiceSettings* settings,
                        CTesselNoteLayer* layer, std::vector<CTesselRouting>* cords);

 private:
  std::vector<CTesselNoteLayer> layers_;
  std::vector<CTesselRTVoiceSettings> settings_;
  std::vector<std::vector<CTesselRouting>> voiceCords_;
  std::vector<CTesselNoteLink> links_;
  std::vector<CTesselRouting> presetCords_;
  CTesselNotePreset notes_;
  CTesselRTPresetSettings part_;
};
