#pragma once
// The seam between the execution core's parameter dispatch and the effect-hosting subsystem,
// which loads effect instances into the part insert slots and the master slots on its loader
// thread. The execution core calls it; the effects manager implements it. Without a host the
// execution keeps its slot settings and switches but no effect runs.
//
// Threads: SetPartEffect, SetMasterEffect and ParameterChanged come from the user-interface
// thread; SetPartEffect also comes from the audio thread when a MIDI program change installs the
// new preset's effects, so it takes only the slot loader's lock and allocates nothing.
// FreezePartModulation runs on the audio thread.

class CTesselEffect;

class CTesselEffectsHost {
 public:
  virtual ~CTesselEffectsHost() = default;
  // Queues settings (null: remove the effect) into insert slot 0 (A) or 1 (B) of a part, or into
  // master slot 0..2; the host adds its own reference. Out-of-range slots are ignored.
  virtual void SetPartEffect(CTesselEffect* settings, int part, int slot) = 0;
  virtual void SetMasterEffect(CTesselEffect* settings, int slot) = 0;
  // A change waits to be loaded or swapped in.
  virtual bool IsPartSlotPending(int part, int slot) const = 0;
  virtual bool IsMasterSlotPending(int slot) const = 0;
  // The slot runs an instance.
  virtual bool HasPartInstance(int part, int slot) const = 0;
  virtual bool HasMasterInstance(int slot) const = 0;
  // The running instance re-reads effect parameter (id & 0xFFF) - 902 from its settings.
  virtual void PartParameterChanged(int part, int slot, int id) = 0;
  virtual void MasterParameterChanged(int slot, int id) = 0;
  // Audio thread: both insert instances of the part keep their modulation values.
  virtual void FreezePartModulation(int part) = 0;
};
