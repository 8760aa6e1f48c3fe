#pragma once
// What the hub and its commands ask of a running engine, in one place: attaching the bank,
// silencing, program selection, engine-wide and multisetup parameters, preset edits, effects and
// the audition voice. Each call goes to the engine's own operation; the few the engine does not
// offer yet are done here from what it has (see each).
//
// User-interface thread; every change that touches the audio thread's state goes through the
// execution core's pause (Silence, UsePresetList, StopAudition).

#include <cstdint>

#include "model/TesselValue.h"

class CTesselEngine;
class CTesselExecution;
class CTesselMultiSetup;
class CTesselSample;
class CTesselDataManager;

class TesselEngineLink {
 public:
  // Attaches the data manager to the engine (a streaming bank streams) and gives it the bank's
  // presets; with rebuild the parts take the programs of the bank's current multisetup. False when
  // the audio thread could not be held out.
  static bool Attach(CTesselEngine* engine, CTesselDataManager* bank, bool rebuild);
  // Stores the engine's live multisetup state into the bank's current multisetup, detaches the data
  // manager (no more streaming; the engine silenced, the audition voice too with `silence`) and
  // lets go of the bank's presets.
  static void Detach(CTesselEngine* engine, CTesselDataManager* bank, bool silence);
  // All sound off (audition voice included), under the pause.
  static bool Silence(CTesselEngine* engine);

  // Program of a part: bank x 128 + program; -1 none.
  static int GetPartProgram(CTesselEngine* engine, int part);
  static void SelectPartPreset(CTesselEngine* engine, int part, int program);

  // Engine-wide parameters (681 master volume in dB as a float, 682 limiter on, 683 limiter time,
  // others integers). Reading gives kind 0 for an id the engine does not keep.
  static void GetGlobalValue(CTesselEngine* engine, int id, TesselValue& value);
  static void SetGlobalValue(CTesselEngine* engine, int id, const TesselValue& value);

  // A preset of the bank changed: every part that plays it follows.
  static void PresetChanged(CTesselEngine* engine, CTesselDataManager* bank, int preset, int id);
  // A multisetup or part parameter (part -1: the multisetup as a whole), through the engine's
  // parameter operation (the path a host's automation hears); it lives in the engine's state until
  // that is stored back into the bank.
  static void SetParameter(CTesselEngine* engine, CTesselDataManager* bank, int id, int part,
                           const TesselValue& value);
  // Copies the engine's live multisetup state into a multisetup.
  static void StoreToMultiSetup(CTesselEngine* engine, CTesselDataManager* bank,
                                CTesselMultiSetup* multisetup);
  static void SelectMultiSetup(CTesselEngine* engine, CTesselDataManager* bank,
                               CTesselMultiSetup* multisetup);
  // Waits until no effect slot has a change waiting for its loader or a pending instance (at
  // most 500 polls of 10 ms).
  static void WaitForPendingEffects(CTesselEngine* engine);

  // The audition voice.
  static bool AuditionSample(CTesselEngine* engine, CTesselSample* sample, int key);
  static bool IsAuditionPlaying(CTesselEngine* engine);
  // Releases the audition voice with the audio thread held out.
  static void StopAudition(CTesselEngine* engine);

  // Master gain factor from the headroom, and the interpolation quality.
  static void SetHeadroomGain(CTesselEngine* engine, float gain);
  static float GetHeadroomGain(CTesselEngine* engine);
  static void SetHighQuality(CTesselEngine* engine, bool on);
  static bool GetHighQuality(CTesselEngine* engine);
  // Master volume as a gain, set both as the gain and as the target of its lag.
  static void SetMasterGain(CTesselEngine* engine, float gain);
  static float GetMasterGain(CTesselEngine* engine);
  static bool GetLimiterEnabled(CTesselEngine* engine);
  static int GetLimiterTime(CTesselEngine* engine);
};
