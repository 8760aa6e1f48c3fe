#pragma once
// Starting and stopping an engine the way the hub does, and applying the engine settings from the
// registry settings key. User-interface thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/TesselEngine.h"

// The settings key below HKEY_CURRENT_USER of the stand-alone program and of the plug-in.
inline constexpr char16_t kTesselSettingsKey[] =
    u"Software\\Halvard Ziviridadizu\\Calder Nova\\Settings";
inline constexpr char16_t kTesselVstSettingsKey[] =
    u"Software\\Halvard Ziviridadizu\\Calder Nova VSTi\\Settings";

struct TesselEngineStartParams {
  int sampleRate = 44100;
  int bufferSize = 1024;    // the host's or the settings' buffer size, in frames
  uint8_t highQuality = 1;  // "High Quality Interpolation"
};

// What the start sequence needs from layers it does not own.
struct TesselEngineStartHooks {
  // Makes sure the process-wide factory matches (sampleRate, blockSize) before the engine is built;
  // null uses the factory's own rule (one with other values is deleted, then one is created).
  std::function<void(int sampleRate, int blockSize)> prepareFactory;
  // Builds the execution core; null builds the standard one.
  CTesselEngine::ExecutionMaker makeExecution;
  // Gives the start parameters' high-quality flag to the execution's oscillator creator; null
  // sets it on the execution's own creator.
  std::function<void(CTesselEngine& engine, bool highQuality)> setHighQuality;
};

// The engine block for the parameters' buffer, the factory for it, then the engine with 16 parts,
// its data-manager gate at -1 and the high-quality flag applied. Null when the engine could not be
// built.
CTesselEngine* StartTesselEngine(const TesselEngineStartParams& params,
                                 const TesselEngineStartHooks& hooks = {});

// Silences the engine and deletes it.
void StopTesselEngine(CTesselEngine* engine);

// Reads the engine settings from the settings key (HKEY_CURRENT_USER) and gives them to the
// engine's MIDI input, the engine and its execution; "High Quality Interpolation" goes into
// startParams when given.
void ApplyEngineSettings(CTesselEngine& engine, TesselEngineStartParams* startParams = nullptr,
                         const std::u16string& settingsKey = kTesselSettingsKey);
