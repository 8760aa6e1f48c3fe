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
  // The layer belongs to this preset.
  bool HasLayer(const CTesselNoteLayer* layer) const {
    return layer != nullptr && !layers_.empty() && layer >= layers_.data() && layer < layers_.data() + layers_.size();
  }

  // Both read presets of the same shape: as many layers, links and preset cords, and each layer
  // as many cords and sample zones. Only then can AssignValues take the other's values.
  bool SameShape(const CTesselPresetView& other) const;
  // Takes every value of `from` (of the same shape) in place: nothing is allocated or moved, so
  // the voices and real-time presets reading this view keep their pointers into it. `from` loses
  // its sample zones on the way.
  void AssignValues(CTesselPresetView& from);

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
  // The counts SameShape compares, fixed at construction (AssignValues leaves them alone, so the
  // user-interface thread may compare them while the audio thread assigns values).
  std::vector<size_t> shape_;
};
