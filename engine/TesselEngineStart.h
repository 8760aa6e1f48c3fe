#pragma once
// Starting and stopping an engine the way the hub does (the hub applies the engine settings from
// the registry settings key). User-interface thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/TesselEngine.h"

// The settings key below HKEY_CURRENT_USER of the stand-alone program and of the plug-in.
inline constexpr char16_t kTesselSettingsKey[] =
    u"Software\\Halvard Ziviridadizu\\Calder Nova\\Settings";
inline constexpr char16_t kTesselVstSettingsKey[] =
    u"Software\\Halvard Ziviridadizu\\Calder Nova VSTi\\Settings";

// What an engine start needs, filled from the engine settings (or the host) and read once.
struct TesselEngineStartParams {
  int sampleRate = 44100;
  int bufferSize = 1024;    // the host's or the settings' buffer size, in frames
  uint8_t highQuality = 1;  // "High Quality Interpolation"
  int engineKind = 2;       // 2: the plug-in style engine driven block by block
  bool streaming = false;
  int prerollMs = 1000;           // "Streaming Preroll"
  int streamedSampleLimit = 0;    // "Streaming Max Voice Count" when streaming
  int headroomDb = 7;             // "Headroom"
  int outputBuses = 1;            // "Output Buses"
  bool useOptimalBlockSize = true;  // "Use Optimal Buffer Size"
  uintptr_t midiInputPort = 0;    // port for the MIDI sink; 0 none
  void* mainWindow = nullptr;
};

// What the start sequence needs from layers it does not own.
struct TesselEngineStartHooks {
  // Makes sure the process-wide factory matches (sampleRate, blockSize) before the engine is built;
  // null uses the factory's own rule (one with other values is deleted, then one is created).
  std::function<void(int sampleRate, int blockSize)> prepareFactory;
  // Builds the execution core; null builds the standard one.
  CTesselEngine::ExecutionMaker makeExecution;
  // Builds the engine itself (the plug-in build's engine); null builds the plain engine.
  std::function<CTesselEngine*(int sampleRate, int blockSize, int partCount,
                               const CTesselEngine::ExecutionMaker& makeExecution)>
      makeEngine;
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
