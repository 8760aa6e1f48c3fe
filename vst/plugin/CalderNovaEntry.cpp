// The entry of the plug-in library: hosts call VSTPluginMain (older ones main) once per instance
// they make, on their user-interface thread.
#include <new>

#include "platform/vst2/Vst2Abi.h"
#include "vst/TesselVstAppFrame.h"
#include "vst/TesselVstInstrument.h"

namespace {

vst2::AEffect* MakeInstance(vst2::HostCallback host) {
  // A host that does not speak version 2 of the interface gets no instance.
  if (!host || host(nullptr, vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) < 2) return nullptr;
  try {
    // Every instance gets its window: the application's frame in the host's editor window.
    static const bool framesInstalled = (InstallTesselVstFrames(), true);
    (void)framesInstalled;
    auto* instrument = new CTesselVstInstrument(host);
    return instrument->getAeffect();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) vst2::AEffect* VSTPluginMain(vst2::HostCallback host) {
  return MakeInstance(host);
}

// The older entry name; `main` cannot be declared as a C++ function of this type, so the symbol
// gets its name from the assembler.
extern "C" __attribute__((visibility("default"))) vst2::AEffect* CalderNovaMain(vst2::HostCallback host)
    __asm__("main");
vst2::AEffect* CalderNovaMain(vst2::HostCallback host) { return MakeInstance(host); }
