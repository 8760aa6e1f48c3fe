#include "engine/TesselPCEffectLoader.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/TesselEffectsManager.h"
#include "model/TesselUtil.h"

CTesselPCEffectLoader::CTesselPCEffectLoader() {
  thread_.Start("CTesselPCEffectLoader::DoLoad", [this] { DoLoad(); });
}

CTesselPCEffectLoader::~CTesselPCEffectLoader() {
  quit_.Set();
  kick_.Set();
  manager_.store(nullptr, std::memory_order_release);
  thread_.Join(60000);
}

void CTesselPCEffectLoader::RunNow() {
  if (CTesselEffectsManager* manager = manager_.load(std::memory_order_acquire)) manager->FinishLoadWork();
}

void CTesselPCEffectLoader::DoLoad() {
  TsSetThreadName("CTesselPCEffectLoader::DoLoad");
  // Above the normal priority where the system allows it (a raised nice value needs the right to
  // it; without, the thread stays at the normal one).
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -2);
  // Passes run only when kicked, so that a host rendering offline (which runs the passes itself
  // and never kicks) is never raced by this thread.
  for (kick_.Wait(); !quit_.Wait(0); kick_.Wait()) {
    for (CTesselEffectsManager* manager = manager_.load(std::memory_order_acquire);
         manager != nullptr && manager->IsWorkPending() && !quit_.Wait(0);
         manager = manager_.load(std::memory_order_acquire))
      manager->DoLoadWork();
  }
}
