#pragma once
// The effect loader: a thread that runs the effects manager's load pass whenever the engine kicks
// it (at the end of every real-time block and after a multisetup is selected), or the same pass
// run in place on the rendering thread when a host renders offline (RunNow).

#include <atomic>
#include <cstdint>

#include "engine/TesselEngine.h"
#include "platform/PlatformSync.h"

class CTesselEffectsManager;

class CTesselEffectLoader : public CTesselBackgroundWorker {
 public:
  // Sets the kick event (any thread; the audio thread at the end of a block).
  virtual void Kick() = 0;
  // Runs the load pass on the calling thread when a manager is set.
  virtual void RunNow() = 0;
  // The manager whose passes the loader runs (the engine sets it once, after construction).
  virtual void SetManager(CTesselEffectsManager* manager) = 0;

  uint8_t Wake() override {
    Kick();
    return 0;
  }
  uint8_t RunPass() override {
    RunNow();
    return 0;
  }
};

class CTesselPCEffectLoader : public CTesselEffectLoader {
 public:
  // Starts the thread "CTesselPCEffectLoader::DoLoad", which sleeps on the kick event.
  CTesselPCEffectLoader();
  // Stops the thread (quit and kick, then a join of at most 60 s).
  ~CTesselPCEffectLoader() override;

  void Kick() override { kick_.Set(); }
  void RunNow() override;
  void SetManager(CTesselEffectsManager* manager) override {
    manager_.store(manager, std::memory_order_release);
  }

 private:
  void DoLoad();

  std::atomic<CTesselEffectsManager*> manager_{nullptr};
  calder::platform::Event kick_{false, false};
  calder::platform::Event quit_{true, false};
  calder::platform::Thread thread_;
};
