#pragma once
// Effect hosting in the engine: the real-time effects that run in the execution core's insert and
// master slots, and the manager that changes them without the audio thread allocating, freeing,
// calling a library's factory or waiting.
//
// A change travels through three threads:
// - User-interface thread: SetPartEffect / SetMasterEffect queue the new settings on the slot's
//   loader (taking one reference on them) under the loader's lock.
// - Effect loader thread (CTesselPCEffectLoader; the rendering thread itself when a host renders
//   offline): DoLoadWork deletes the effects retired by earlier swaps, makes the real-time effect
//   for each queued change and marks its slot ready.
// - Audio thread: before it renders with a ready slot the execution core calls SwapInEffect, which
//   puts the new effect in and appends the old one to the retired list; nothing is freed there.
// The loader pass and the swap exclude each other through the `busy` flag (an atomic exchange):
// whoever does not get it skips its work for now and does it on a later pass or block. A loader's
// pending flag and pointer change only under its lock, which the audio thread takes briefly in
// the swap.

#include <atomic>
#include <cstdint>
#include <memory>

#include "effects/include/TsFx.h"
#include "engine/TesselEffectsHost.h"
#include "engine/TesselExecution.h"
#include "model/TesselIntrusiveList.h"
#include "platform/PlatformSync.h"

class CTesselEffect;
class CTesselMidi;
class CTesselRTPreset;
class CTesselEffectsManager;

// ---------------------------------------------------------------------------------------------
// Real-time effects

// One effect as a slot runs it. Holds one reference on its settings (the effect record whose data
// object the processor reads its parameters from). Sits on the retired list once swapped out.
class CTesselRTEffect : public CTesselDoubleLinkObject {
 public:
  CTesselRTEffect() = default;
  // Releases the settings reference (the record goes when its last reference does).
  ~CTesselRTEffect() override;
  CTesselRTEffect(const CTesselRTEffect&) = delete;
  CTesselRTEffect& operator=(const CTesselRTEffect&) = delete;

  // Adds a reference to settings and keeps them (once, when made).
  virtual void SetSettings(CTesselEffect* settings);
  virtual CTesselEffect* GetSettings() const { return settings_; }
  // Audio thread: one block of interleaved stereo frames, in place.
  virtual void Process(float* frames) = 0;
  // From now on the effect's modulation inputs keep their last values.
  virtual void FreezeModulation() = 0;
  // A parameter of the settings changed (an effect parameter id of any effect slot).
  virtual void ParameterChanged(int32_t parameterId) { (void)parameterId; }
  // Clears delay lines and filter states.
  virtual void Reset() = 0;
  // False when Process passes the signal unchanged (no processor).
  virtual bool Processes() const { return true; }

 private:
  CTesselEffect* settings_ = nullptr;
};

// The host master a processor asks for the tempo and its modulation inputs. Part insert effects
// have four modulation inputs (the part's real-time preset's modulation values of effect A or B);
// master effects have none.
class CTsFxRTMaster : public TsFxRTMaster {
 public:
  CTsFxRTMaster(int which, CTesselMidi* midi, CTesselRTPreset* preset)
      : which_(which), midi_(midi), preset_(preset) {}
  float GetTempo() override;
  int32_t GetModulationCount() override;
  float GetModulation(int32_t input) override;
  void FreezeModulation() override { frozen_ = true; }

 private:
  int which_;  // 0: effect A, 1: effect B of the part
  float values_[4] = {};
  bool frozen_ = false;
  CTesselMidi* midi_;
  CTesselRTPreset* preset_;  // null for master slots
};

// A real-time effect around an effect library's processor (which may be missing: then the effect
// keeps its settings and passes the signal through).
class CTsRTPluginEffect : public CTesselRTEffect {
 public:
  // Takes ownership of both (processor may be null).
  CTsRTPluginEffect(TsFxRT* processor, CTsFxRTMaster* master) : processor_(processor), master_(master) {}
  // Deletes the processor, then the master, then releases the settings.
  ~CTsRTPluginEffect() override;
  void Process(float* frames) override;
  void FreezeModulation() override;
  // Effect parameter ids (902.. for effect A, 4998.. for B, 9094.., 13190.., 17286.. for the
  // master effects) map to the processor's parameter (id & 0xFFF) - 902.
  void ParameterChanged(int32_t parameterId) override;
  void Reset() override;
  bool Processes() const override { return processor_ != nullptr; }
  TsFxRT* Processor() const { return processor_; }
  CTsFxRTMaster* Master() const { return master_; }

 private:
  TsFxRT* processor_;
  CTsFxRTMaster* master_;
};

// ---------------------------------------------------------------------------------------------
// Slots and their loaders

// The loading state of one slot.
class CTesselEffectSlotLoader {
 public:
  CTesselEffectSlotLoader() { calder::platform::InitCriticalSection(&lock); }
  ~CTesselEffectSlotLoader();
  CTesselEffectSlotLoader(const CTesselEffectSlotLoader&) = delete;
  CTesselEffectSlotLoader& operator=(const CTesselEffectSlotLoader&) = delete;

  CTesselRTEffect* instance = nullptr;  // made by the loader, not yet swapped in
  CTesselEffect* pending = nullptr;     // settings waiting (one reference); null: remove the effect
  std::atomic<bool> pendingFlag{false};
  bool taken = false;  // the loader pass took `pending` (and owns its reference now)
  calder::platform::CriticalSection lock;
};

// An effect slot of the execution core that runs a hosted real-time effect.
class CTesselHostedEffectSlot : public CTesselRTEffectSlot {
 public:
  CTesselHostedEffectSlot(CTesselEffectsManager* manager, CTesselEffectSlotLoader* loader)
      : manager_(manager), loader_(loader) {}
  // Deletes the instance.
  ~CTesselHostedEffectSlot() override;

  bool HasPending() const override { return ready.load(std::memory_order_acquire); }
  void SwapInPending() override;
  bool IsActive() const override {
    const CTesselRTEffect* e = instance.load(std::memory_order_relaxed);
    return e != nullptr && e->Processes();
  }
  void Process(float* samples, int32_t frames) override;
  void Reset() override;
  // A parameter of the running effect's settings changed.
  void ParameterChanged(int32_t parameterId);
  void FreezeModulation();

  // The effect the slot runs (audio thread; others read only whether there is one).
  std::atomic<CTesselRTEffect*> instance{nullptr};
  // The loader has an instance waiting to be swapped in.
  std::atomic<bool> ready{false};

 private:
  CTesselEffectsManager* manager_;
  CTesselEffectSlotLoader* loader_;
};

// ---------------------------------------------------------------------------------------------
// The manager

class CTesselEffectsManager {
 public:
  static constexpr int kPartSlots = 2 * CTesselExecution::kMaxParts;  // 2 x part + slot
  static constexpr int kMasterSlots = CTesselExecution::kMasterEffects;

  // Makes the loaders and the execution's slots (see TakePartSlot, TakeMasterSlot).
  CTesselEffectsManager(CTesselExecution* execution, int sampleRate, CTesselMidi* midi, int blockFrames);
  // Deletes the retired effects and the loaders (with their unswapped instances and queued
  // settings). The loader thread must be stopped before.
  ~CTesselEffectsManager();
  CTesselEffectsManager(const CTesselEffectsManager&) = delete;
  CTesselEffectsManager& operator=(const CTesselEffectsManager&) = delete;

  // The slots for the execution core to own (once each; null afterwards).
  std::unique_ptr<CTesselRTEffectSlot> TakePartSlot(int part, int slot);
  std::unique_ptr<CTesselRTEffectSlot> TakeMasterSlot(int slot);
  // The execution replaced a slot: the manager no longer touches it.
  void ForgetPartSlot(int part, int slot);
  void ForgetMasterSlot(int slot);

  // User-interface thread. Part 0..63, slot 0 (effect A) or 1 (effect B); master slot 0..2.
  // Queues unless there is nothing to do (no settings, nothing running, nothing pending).
  void SetPartEffect(CTesselEffect* settings, int part, int slot);
  void SetMasterEffect(CTesselEffect* settings, int slot);
  // Takes a reference on settings (may be null) and makes them the loader's pending change; a
  // change queued before and not yet taken by the loader is released.
  void QueueEffect(CTesselEffect* settings, CTesselEffectSlotLoader* loader);
  // Some slot has a change queued or loaded and not yet swapped in.
  bool HasPendingEffects() const;
  // A parameter of a running effect changed (parameter dispatch): to the part's or master's slot.
  void PartParameterChanged(int part, int slot, int32_t parameterId);
  void MasterParameterChanged(int slot, int32_t parameterId);

  // The loader pass (loader thread, or the rendering thread when rendering offline).
  void DoLoadWork();
  bool IsWorkPending() const { return workPending_.load(std::memory_order_acquire); }
  // Offline rendering: load passes on the calling thread until no change is left to load, first
  // waiting out a pass the loader thread is running (kicked by an earlier multisetup selection),
  // so that what an offline render hears never depends on that thread's timing.
  void FinishLoadWork();
  // Audio thread: puts the loader's instance into the slot.
  void SwapInEffect(CTesselHostedEffectSlot* slot, CTesselEffectSlotLoader* loader);

  // For a host that sets the engine up before its first block (offline rendering): the loader
  // pass and every ready slot's swap, on the calling thread. Only while no block renders.
  void LoadAndSwapNow();

  CTesselHostedEffectSlot* PartSlot(int part, int slot) const;
  CTesselHostedEffectSlot* MasterSlot(int slot) const;
  CTesselEffectSlotLoader* PartLoader(int part, int slot) const;
  CTesselEffectSlotLoader* MasterLoader(int slot) const;
  int SampleRate() const { return sampleRate_; }
  int BlockFrames() const { return blockFrames_; }

 private:
  // Makes the loader's pending change into its instance; true when the change is done (no newer
  // one came meanwhile).
  bool LoadSlot(CTesselHostedEffectSlot* slot, CTesselEffectSlotLoader* loader, int which, CTesselRTPreset* preset);
  CTesselRTEffect* NewPluginEffect(CTsFxRTMaster* master, CTesselEffect* settings);

  CTesselExecution* execution_;
  CTesselMidi* midi_;
  int sampleRate_;
  int blockFrames_;
  CTesselEffectSlotLoader* partLoaders_[kPartSlots] = {};
  CTesselEffectSlotLoader* masterLoaders_[kMasterSlots] = {};
  CTesselHostedEffectSlot* partSlots_[kPartSlots] = {};
  CTesselHostedEffectSlot* masterSlots_[kMasterSlots] = {};
  std::unique_ptr<CTesselRTEffectSlot> untakenPart_[kPartSlots];
  std::unique_ptr<CTesselRTEffectSlot> untakenMaster_[kMasterSlots];
  CTesselRTEffectList retired_;
  std::atomic<bool> workPending_{false};
  std::atomic<bool> busy_{false};
};

// The execution core's effects host over its effects manager: the parameter dispatch's effect
// changes (program selection, preset and multisetup effects, parameter edits) reach the slots
// the manager loads and swaps.
class CTesselManagedEffectsHost : public CTesselEffectsHost {
 public:
  explicit CTesselManagedEffectsHost(CTesselEffectsManager* manager) : manager_(manager) {}
  void SetPartEffect(CTesselEffect* settings, int part, int slot) override;
  void SetMasterEffect(CTesselEffect* settings, int slot) override;
  bool IsPartSlotPending(int part, int slot) const override;
  bool IsMasterSlotPending(int slot) const override;
  bool HasPartInstance(int part, int slot) const override;
  bool HasMasterInstance(int slot) const override;
  void PartParameterChanged(int part, int slot, int id) override;
  void MasterParameterChanged(int slot, int id) override;
  void FreezePartModulation(int part) override;

 private:
  CTesselEffectsManager* manager_;
};
