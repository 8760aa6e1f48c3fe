#pragma once
// The process-wide object clipboard: deep copies of presets, voices, sample zones, samples and
// multisetups, kept until the next copy of the same kind replaces them or the process ends. One
// clipboard serves every instrument (and every plug-in instance) of the process.
//
// User-interface thread only.

#include "model/TesselList.h"
#include "model/TesselMultiSetup.h"
#include "model/TesselPreset.h"
#include "model/TesselSample.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"

class CTesselClipboard {
 public:
  CTesselClipboard() = default;
  // Clears the clipboard, and gTesselClipboard when it points here.
  virtual ~CTesselClipboard();
  CTesselClipboard(const CTesselClipboard&) = delete;
  CTesselClipboard& operator=(const CTesselClipboard&) = delete;

  // Deletes the six lists with their objects; every field becomes null.
  void Clear();

  // Copies stored at `index` (positions are kept; gaps are null slots).
  void AddPreset(const CTesselPreset* preset, int index);
  // A copy with its own audio data; a copy without audio data is not kept.
  void AddSample(CTesselSample* sample, int index);
  void AddMultiSetup(const CTesselMultiSetup* multisetup, int index);

  // Copies appended in order.
  void AddVoice(const CTesselVoice* voice);
  void AddVoiceToSecondList(const CTesselVoice* voice);
  void AddSampleZone(const CTesselSampleZone* zone);

  // The paste commands read the lists directly and copy the objects again into their target.
  CTesselPresetList* presets = nullptr;
  CTesselVoiceList* voices = nullptr;
  CTesselVoiceList* secondVoices = nullptr;
  CTesselSampleZoneList* zones = nullptr;
  CTesselSampleList* samples = nullptr;
  CTesselMultiSetupList* multisetups = nullptr;
};

// The one clipboard of the process; the application makes it at start-up when it is null.
extern CTesselClipboard* gTesselClipboard;
