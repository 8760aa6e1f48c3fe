// Threads as the header describes: queueing on the user-interface thread, loading on the loader
// thread, swapping and running on the audio thread.
#include "engine/TesselEffectsManager.h"

#include <chrono>
#include <new>
#include <thread>

#include "engine/TesselMidi.h"
#include "engine/TesselRTPreset.h"
#include "engine/TsPCEffectCreator.h"
#include "model/TesselEffect.h"

namespace plat = calder::platform;

// ---------------------------------------------------------------------------------------------
// Real-time effects

CTesselRTEffect::~CTesselRTEffect() { TsReleaseEffect(settings_); }

// The reference is added before the old one goes, so setting the same object again is harmless.
// Null just lets go of the current settings.
void CTesselRTEffect::SetSettings(CTesselEffect* settings) {
  if (settings) settings->AddRef();
  TsReleaseEffect(settings_);
  settings_ = settings;
}

float CTsFxRTMaster::GetTempo() { return midi_ ? midi_->GetTempo() : 0.0f; }

// Without a preset the effect is told that it has no modulation inputs. DoLoadWork passes a null
// preset for the master slots, so their effects get 0.
int32_t CTsFxRTMaster::GetModulationCount() { return preset_ ? 4 : 0; }

float CTsFxRTMaster::GetModulation(int32_t input) {
  if (!preset_ || input < 0 || input > 3) return 0.0f;
  // Each read also refreshes the stored value. After freezing the preset is no longer asked, and
  // the effect keeps getting the last value it read, or what values_ held before if it never read
  // one.
  if (!frozen_) values_[input] = preset_->GetModulationValue(input, which_);
  return values_[input];
}

CTsRTPluginEffect::~CTsRTPluginEffect() {
  // The processor goes first because it was created with a pointer to the master and could still
  // use it while being destroyed.
  delete processor_;
  delete master_;
}

void CTsRTPluginEffect::Process(float* frames) {
  // An effect without a processor leaves the samples as they are, so the sound passes through
  // unchanged.
  if (processor_ && frames) processor_->Process(frames);
}

void CTsRTPluginEffect::FreezeModulation() {
  if (processor_) master_->FreezeModulation();
}

void CTsRTPluginEffect::ParameterChanged(int32_t parameterId) {
  // Turns the program-wide id into the effect's own index: 4998 & 0xFFF is 902, which gives 0.
  if (processor_) processor_->ParameterChanged((parameterId & 0xFFF) - 902);
}

void CTsRTPluginEffect::Reset() {
  if (processor_) processor_->Reset();
}

// ---------------------------------------------------------------------------------------------
// Slots and loaders

CTesselEffectSlotLoader::~CTesselEffectSlotLoader() {
  // An instance that was built but never swapped in still belongs to the loader.
  delete instance;
  // The queue's reference is released here only if no pass has taken the change; once it is taken,
  // LoadSlot releases it.
  if (pendingFlag.load(std::memory_order_relaxed) && !taken) TsReleaseEffect(pending);
  plat::DeleteCriticalSection(&lock);
}

CTesselHostedEffectSlot::~CTesselHostedEffectSlot() { delete instance.load(std::memory_order_relaxed); }

void CTesselHostedEffectSlot::SwapInPending() { manager_->SwapInEffect(this, loader_); }

void CTesselHostedEffectSlot::Process(float* samples, int32_t frames) {
  CTesselRTEffect* e = instance.load(std::memory_order_relaxed);
  // The processor was created for one fixed block size, so a block of another length passes
  // through without the effect.
  if (e && frames == manager_->BlockFrames()) e->Process(samples);
}

void CTesselHostedEffectSlot::Reset() {
  if (CTesselRTEffect* e = instance.load(std::memory_order_relaxed)) e->Reset();
}

void CTesselHostedEffectSlot::ParameterChanged(int32_t parameterId) {
  // The acquire load pairs with the release store in SwapInEffect, so a thread that sees a new
  // instance also sees it fully built.
  if (CTesselRTEffect* e = instance.load(std::memory_order_acquire)) e->ParameterChanged(parameterId);
}

void CTesselHostedEffectSlot::FreezeModulation() {
  if (CTesselRTEffect* e = instance.load(std::memory_order_acquire)) e->FreezeModulation();
}

// ---------------------------------------------------------------------------------------------
// The manager

CTesselEffectsManager::CTesselEffectsManager(CTesselExecution* execution, int sampleRate, CTesselMidi* midi,
                                             int blockFrames)
    : execution_(execution), midi_(midi), sampleRate_(sampleRate), blockFrames_(blockFrames) {
  // Each slot has two pointers: partSlots_ is the manager's plain view of it, while untakenPart_
  // owns it until TakePartSlot hands it over. The loader always stays with the manager.
  for (int i = 0; i < kPartSlots; ++i) {
    partLoaders_[i] = new CTesselEffectSlotLoader();
    partSlots_[i] = new CTesselHostedEffectSlot(this, partLoaders_[i]);
    untakenPart_[i].reset(partSlots_[i]);
  }
  for (int i = 0; i < kMasterSlots; ++i) {
    masterLoaders_[i] = new CTesselEffectSlotLoader();
    masterSlots_[i] = new CTesselHostedEffectSlot(this, masterLoaders_[i]);
    untakenMaster_[i].reset(masterSlots_[i]);
  }
}

CTesselEffectsManager::~CTesselEffectsManager() {
  // Retired instances and loaders are deleted by hand. Slots that were never taken go with their
  // owning pointers; those handed out belong to whoever took them.
  retired_.DeleteAll();
  for (CTesselEffectSlotLoader*& loader : partLoaders_) delete loader;
  for (CTesselEffectSlotLoader*& loader : masterLoaders_) delete loader;
}

std::unique_ptr<CTesselRTEffectSlot> CTesselEffectsManager::TakePartSlot(int part, int slot) {
  if (part < 0 || part >= CTesselExecution::kMaxParts || slot < 0 || slot > 1) return nullptr;
  // The two inserts of a part lie side by side, so part 3, slot 1 is entry 7. Ownership moves to
  // the caller, and taking the same slot again gives null.
  return std::move(untakenPart_[2 * part + slot]);
}

std::unique_ptr<CTesselRTEffectSlot> CTesselEffectsManager::TakeMasterSlot(int slot) {
  if (slot < 0 || slot >= kMasterSlots) return nullptr;
  return std::move(untakenMaster_[slot]);
}

void CTesselEffectsManager::ForgetPartSlot(int part, int slot) {
  if (part < 0 || part >= CTesselExecution::kMaxParts || slot < 0 || slot > 1) return;
  // The owner of a taken slot must have this called before destroying it, because the manager
  // still uses its plain pointer. Afterwards the null checks elsewhere skip the slot.
  partSlots_[2 * part + slot] = nullptr;
}

void CTesselEffectsManager::ForgetMasterSlot(int slot) {
  if (slot >= 0 && slot < kMasterSlots) masterSlots_[slot] = nullptr;
}

CTesselHostedEffectSlot* CTesselEffectsManager::PartSlot(int part, int slot) const {
  if (part < 0 || part >= CTesselExecution::kMaxParts || slot < 0 || slot > 1) return nullptr;
  return partSlots_[2 * part + slot];
}

CTesselHostedEffectSlot* CTesselEffectsManager::MasterSlot(int slot) const {
  return slot >= 0 && slot < kMasterSlots ? masterSlots_[slot] : nullptr;
}

// A number out of range gives null, which SetPartEffect and Pending take as nothing to do.
CTesselEffectSlotLoader* CTesselEffectsManager::PartLoader(int part, int slot) const {
  if (part < 0 || part >= CTesselExecution::kMaxParts || slot < 0 || slot > 1) return nullptr;
  return partLoaders_[2 * part + slot];
}

CTesselEffectSlotLoader* CTesselEffectsManager::MasterLoader(int slot) const {
  return slot >= 0 && slot < kMasterSlots ? masterLoaders_[slot] : nullptr;
}

void CTesselEffectsManager::SetPartEffect(CTesselEffect* settings, int part, int slot) {
  CTesselEffectSlotLoader* loader = PartLoader(part, slot);
  if (!loader) return;
  const CTesselHostedEffectSlot* rt = partSlots_[2 * part + slot];
  // Null settings are queued only if an instance runs or a change still waits to be loaded, so
  // clearing an empty slot causes no loader pass.
  if (settings || (rt && rt->instance.load(std::memory_order_relaxed)) ||
      loader->pendingFlag.load(std::memory_order_acquire))
    QueueEffect(settings, loader);
}

void CTesselEffectsManager::SetMasterEffect(CTesselEffect* settings, int slot) {
  CTesselEffectSlotLoader* loader = MasterLoader(slot);
  if (!loader) return;
  const CTesselHostedEffectSlot* rt = masterSlots_[slot];
  if (settings || (rt && rt->instance.load(std::memory_order_relaxed)) ||
      loader->pendingFlag.load(std::memory_order_acquire))
    QueueEffect(settings, loader);
}

void CTesselEffectsManager::QueueEffect(CTesselEffect* settings, CTesselEffectSlotLoader* loader) {
  if (!loader) return;
  if (settings) settings->AddRef();
  CTesselEffect* replaced = nullptr;
  {
    // The lock covers only the exchange of a few fields. The reference count is handled outside
    // it, so whoever waits for the lock does not also wait for an effect to be destroyed.
    plat::CriticalSectionLock hold(&loader->lock);
    // A change the loader has not taken yet is replaced: its queue reference goes here. One the
    // loader has taken is the loader's to release.
    if (loader->pendingFlag.load(std::memory_order_relaxed) && !loader->taken) replaced = loader->pending;
    loader->pending = settings;
    // Also tells a pass that is building an older change that it has been overtaken: LoadSlot
    // checks this mark before it declares the slot finished.
    loader->taken = false;
    loader->pendingFlag.store(true, std::memory_order_release);
  }
  TsReleaseEffect(replaced);
  // Set after the slot's own flag, so a pass that starts because of it finds the change.
  workPending_.store(true, std::memory_order_release);
}

bool CTesselEffectsManager::HasPendingEffects() const {
  for (int i = 0; i < kPartSlots; ++i) {
    // A change passes through two stages: pendingFlag until its instance is built, then ready
    // until the audio side swaps it in. Either one counts as pending.
    if (partLoaders_[i]->pendingFlag.load(std::memory_order_acquire)) return true;
    if (partSlots_[i] && partSlots_[i]->ready.load(std::memory_order_acquire)) return true;
  }
  for (int i = 0; i < kMasterSlots; ++i) {
    if (masterLoaders_[i]->pendingFlag.load(std::memory_order_acquire)) return true;
    if (masterSlots_[i] && masterSlots_[i]->ready.load(std::memory_order_acquire)) return true;
  }
  return false;
}

void CTesselEffectsManager::PartParameterChanged(int part, int slot, int32_t parameterId) {
  if (CTesselHostedEffectSlot* rt = PartSlot(part, slot)) rt->ParameterChanged(parameterId);
}

void CTesselEffectsManager::MasterParameterChanged(int slot, int32_t parameterId) {
  if (CTesselHostedEffectSlot* rt = MasterSlot(slot)) rt->ParameterChanged(parameterId);
}

CTesselRTEffect* CTesselEffectsManager::NewPluginEffect(CTsFxRTMaster* master, CTesselEffect* settings) {
  if (!gTsRTEffectCreator) {
    // This function owns the master from the call on. Each way out either deletes it or hands it
    // to the new effect.
    delete master;
    return nullptr;
  }
  TsFxRT* processor = nullptr;
  TsFxGuid guid{};
  // Settings without data or without a guid still give an effect object, only without a processor;
  // such an effect passes the sound through.
  if (settings->Data() && settings->GetGuid(&guid)) {
    int status = 1;
    processor = gTsRTEffectCreator->NewRT(guid, settings->Data(), master, sampleRate_, blockFrames_, &status);
  }
  auto* effect = new (std::nothrow) CTsRTPluginEffect(processor, master);
  if (!effect) {
    delete processor;
    delete master;
    return nullptr;
  }
  // The effect holds its own reference, so the settings stay alive after LoadSlot has released the
  // queue's one.
  effect->SetSettings(settings);
  return effect;
}

bool CTesselEffectsManager::LoadSlot(CTesselHostedEffectSlot* slot, CTesselEffectSlotLoader* loader, int which,
                                     CTesselRTPreset* preset) {
  // An instance made by an earlier pass and not swapped in yet is out of date.
  delete loader->instance;
  loader->instance = nullptr;
  if (slot) slot->ready.store(false, std::memory_order_release);
  CTesselEffect* settings = nullptr;
  {
    // From here on the queue's reference belongs to this pass. The instance is built outside the
    // lock, so new changes can be queued during a slow load.
    plat::CriticalSectionLock hold(&loader->lock);
    settings = loader->pending;
    loader->taken = true;
  }
  // Null settings leave the loader's instance null, and swapping that in is what removes the
  // running effect.
  if (settings) {
    loader->instance = NewPluginEffect(new (std::nothrow) CTsFxRTMaster(which, midi_, preset), settings);
    settings->Release();  // the queue's reference
  }
  plat::CriticalSectionLock hold(&loader->lock);
  if (!loader->taken) return false;  // a newer change came meanwhile: the next pass makes it
  loader->pendingFlag.store(false, std::memory_order_release);
  return true;
}

void CTesselEffectsManager::DoLoadWork() {
  // Cheap way out when there is nothing to do, so the function can be called often.
  if (!workPending_.load(std::memory_order_acquire)) return;
  // The mark keeps a pass and a swap apart, since both handle loader->instance and the retired
  // list. When it is taken the call gives up, and workPending_ stays set for a later try.
  if (busy_.exchange(true, std::memory_order_acquire)) return;
  // Cleared first: a change queued during the pass sets it again and is not lost.
  workPending_.store(false, std::memory_order_release);
  // Effects replaced by earlier swaps are destroyed here, so the audio thread does not have to
  // free them.
  retired_.DeleteAll();

  bool stillPending = false;
  const int parts = execution_ ? execution_->GetPartCount() : 0;
  for (int p = 0; p < parts; ++p) {
    for (int s = 0; s < 2; ++s) {
      CTesselEffectSlotLoader* loader = partLoaders_[2 * p + s];
      if (!loader->pendingFlag.load(std::memory_order_acquire)) continue;
      CTesselHostedEffectSlot* slot = partSlots_[2 * p + s];
      // If the part's preset is missing or of another type the cast gives null, and the effect
      // then runs without modulation inputs.
      auto* preset = dynamic_cast<CTesselRTPreset*>(execution_->GetPartPreset(p));
      if (LoadSlot(slot, loader, s, preset)) {
        // Set only after the instance is complete and no newer change has arrived; from then on
        // the slot may be swapped.
        if (slot) slot->ready.store(true, std::memory_order_release);
      } else {
        stillPending = true;
      }
    }
  }
  for (int m = 0; m < kMasterSlots; ++m) {
    CTesselEffectSlotLoader* loader = masterLoaders_[m];
    if (!loader->pendingFlag.load(std::memory_order_acquire)) continue;
    CTesselHostedEffectSlot* slot = masterSlots_[m];
    if (LoadSlot(slot, loader, 0, nullptr)) {
      if (slot) slot->ready.store(true, std::memory_order_release);
    } else {
      stillPending = true;
    }
  }
  // A slot overtaken by a newer change needs another pass, which builds that change and throws
  // away the outdated instance.
  if (stillPending) workPending_.store(true, std::memory_order_release);
  busy_.store(false, std::memory_order_release);
}

void CTesselEffectsManager::SwapInEffect(CTesselHostedEffectSlot* slot, CTesselEffectSlotLoader* loader) {
  if (!slot || !loader) return;
  if (busy_.exchange(true, std::memory_order_acquire)) return;  // the loader pass runs: next block
  if (CTesselRTEffect* old = slot->instance.load(std::memory_order_relaxed)) {
    // The old effect is only put on the retired list, and the work flag is raised so that the next
    // pass deletes it.
    retired_.PushBack(old);
    workPending_.store(true, std::memory_order_release);
  }
  // The loader's instance may be null, which leaves the slot empty. Clearing the loader's pointer
  // next makes the slot the sole owner.
  slot->instance.store(loader->instance, std::memory_order_release);
  loader->instance = nullptr;
  {
    plat::CriticalSectionLock hold(&loader->lock);
    // After loading, the loader's reference is gone and this pointer must not be used again. If a
    // newer change was queued meanwhile, the pointer is that change's and has to stay.
    if (!loader->pendingFlag.load(std::memory_order_relaxed)) loader->pending = nullptr;
  }
  slot->ready.store(false, std::memory_order_release);
  busy_.store(false, std::memory_order_release);
}

void CTesselEffectsManager::FinishLoadWork() {
  // Returns once no work is waiting and no pass or swap is running. While another thread is busy
  // it sleeps briefly; otherwise it does the loading itself on the calling thread.
  while (workPending_.load(std::memory_order_acquire) || busy_.load(std::memory_order_acquire)) {
    if (busy_.load(std::memory_order_acquire))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    else
      DoLoadWork();
  }
}

void CTesselEffectsManager::LoadAndSwapNow() {
  // Loads and swaps everything on the calling thread. The audio thread must not be processing
  // these slots meanwhile, because the last step destroys the instances that were just taken out.
  FinishLoadWork();
  for (int i = 0; i < kPartSlots; ++i)
    if (partSlots_[i] && partSlots_[i]->ready.load(std::memory_order_acquire)) SwapInEffect(partSlots_[i], partLoaders_[i]);
  for (int i = 0; i < kMasterSlots; ++i)
    if (masterSlots_[i] && masterSlots_[i]->ready.load(std::memory_order_acquire)) SwapInEffect(masterSlots_[i], masterLoaders_[i]);
  DoLoadWork();  // deletes what the swaps retired
}

// ---------------------------------------------------------------------------------------------
// The execution's effects host

namespace {

// Covers the whole wait, from the queue to the swap. A null loader or slot, from a number out of
// range or a forgotten slot, counts as not pending.
bool Pending(const CTesselEffectSlotLoader* loader, const CTesselHostedEffectSlot* slot) {
  return (loader && loader->pendingFlag.load(std::memory_order_acquire)) ||
         (slot && slot->ready.load(std::memory_order_acquire));
}

bool Running(const CTesselHostedEffectSlot* slot) {
  return slot && slot->instance.load(std::memory_order_acquire) != nullptr;
}

}  // namespace

void CTesselManagedEffectsHost::SetPartEffect(CTesselEffect* settings, int part, int slot) {
  manager_->SetPartEffect(settings, part, slot);
}

void CTesselManagedEffectsHost::SetMasterEffect(CTesselEffect* settings, int slot) {
  manager_->SetMasterEffect(settings, slot);
}

bool CTesselManagedEffectsHost::IsPartSlotPending(int part, int slot) const {
  // The two lookups check the range, so a bad part or slot number reads as not pending.
  return Pending(manager_->PartLoader(part, slot), manager_->PartSlot(part, slot));
}

bool CTesselManagedEffectsHost::IsMasterSlotPending(int slot) const {
  return Pending(manager_->MasterLoader(slot), manager_->MasterSlot(slot));
}

bool CTesselManagedEffectsHost::HasPartInstance(int part, int slot) const {
  return Running(manager_->PartSlot(part, slot));
}

bool CTesselManagedEffectsHost::HasMasterInstance(int slot) const { return Running(manager_->MasterSlot(slot)); }

void CTesselManagedEffectsHost::PartParameterChanged(int part, int slot, int id) {
  manager_->PartParameterChanged(part, slot, id);
}

void CTesselManagedEffectsHost::MasterParameterChanged(int slot, int id) { manager_->MasterParameterChanged(slot, id); }

void CTesselManagedEffectsHost::FreezePartModulation(int part) {
  // Freezes both inserts of the part; a slot without an instance ignores the call.
  for (int slot = 0; slot < 2; ++slot)
    if (CTesselHostedEffectSlot* s = manager_->PartSlot(part, slot)) s->FreezeModulation();
}
