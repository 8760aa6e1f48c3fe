#pragma once
// Modulation cords: one source, one destination and an amount; contribution = amount x (source -
// centre), written into a slot of the destination. Voice cords belong to a real-time voice, preset
// cords to a part's real-time preset. Source and destination ids are resolved through four
// process-wide binder tables (voice sources, voice destinations, preset sources, preset
// destinations), built once before any engine renders.
//
// Thread: audio thread (binding at note start or preset rebuild, the update once per block).

#include <cstdint>

#include "dsp/TesselDestination.h"

class CTesselRouting;
class CTesselRTVoice;
class CTesselRTPreset;

class alignas(64) CTesselRTRouting {
 public:
  using UpdateRoutine = void (*)(CTesselRTRouting&);
  static constexpr float kNeverSeen = 4294967295.0f;  // forces the first update to write

  CTesselRTRouting() = default;
  CTesselRTRouting(const CTesselRTRouting&) = delete;
  CTesselRTRouting& operator=(const CTesselRTRouting&) = delete;
  virtual ~CTesselRTRouting() = default;

  virtual void BindSource(int32_t id) = 0;
  virtual void BindDestination(int32_t id) = 0;

  // The per-block update, chosen at bind time. A plain cord whose source and amount did not move
  // since its last update is settled here without a call.
  void Update() {
    if (update == &UpdatePlain) {
      Apply(*sourceValue);
    } else if (update == &UpdateFromDestination) {
      Apply(sourceDestination->GetValue());
    } else {
      update(*this);
    }
  }
  bool IsLive() const { return update != &UpdateNothing; }

  // Binds source and target directly (the voice's fixed cords), reserving a slot in the target.
  void BindDirect(const float* source, float sourceCentre, CTesselDestination* destination);

  // What the per-block update reads comes first, so that with the cord on a cache-line boundary
  // it lies in one line (the amount's flag and result sit near the start of the amount).
  UpdateRoutine update = &UpdateNothing;
  const float* sourceValue = nullptr;
  CTesselDestination* sourceDestination = nullptr;
  float lastSource = kNeverSeen;
  float lastAmount = kNeverSeen;
  CTesselDestination amount{CTesselDestination::kModeSum, 0.0f};
  float centre = 0.0f;
  int32_t slot = -1;
  CTesselDestination* target = nullptr;
  const CTesselRouting* model = nullptr;
  int32_t sourceLimit = 223;
  int32_t destinationLimit = 204;

  static void UpdatePlain(CTesselRTRouting& cord);
  static void UpdateFromDestination(CTesselRTRouting& cord);
  static void UpdateNothing(CTesselRTRouting&) {}

 protected:
  // Steps 1-4 of binding: reset, source, slot reservation, update routine.
  void BindModel(const CTesselRouting* cord);
  void Apply(float s) {
    const float a = amount.GetValue();
    if (s == lastSource && a == lastAmount) return;
    ApplyChanged(s, a);
  }
  void ApplyChanged(float s, float a);
};

class CTesselRTVoiceRouting : public CTesselRTRouting {
 public:
  void Bind(const CTesselRouting* cord, CTesselRTVoice* owner, CTesselRTPreset* preset);
  void BindSource(int32_t id) override;
  void BindDestination(int32_t id) override;

  CTesselRTVoice* owner = nullptr;
  CTesselRTPreset* preset = nullptr;
};

class CTesselRTPresetRouting : public CTesselRTRouting {
 public:
  void Bind(const CTesselRouting* cord, CTesselRTPreset* owner);
  void BindSource(int32_t id) override;
  void BindDestination(int32_t id) override;

  CTesselRTPreset* owner = nullptr;
};

// Table sizes: ids at or above a table's size have no entry.
inline constexpr int kTesselVoiceSourceIds = 223;
inline constexpr int kTesselVoiceDestinationIds = 204;
inline constexpr int kTesselPresetSourceIds = 204;
inline constexpr int kTesselPresetDestinationIds = 160;

// Builds the four binder tables; the execution core calls it when it is constructed (later calls
// do nothing). Binding before it has run binds nothing.
void BuildTesselBinderTables();
