// User-interface thread.
#include "hub/TesselHubStrings.h"

#include "controls/RvxMsgBox.h"
#include "platform/window/Resources.h"

HINSTANCE CalderResources_hub();

HINSTANCE TesselHubModule() {
  static HINSTANCE module = [] {
    HINSTANCE hub = CalderResources_hub();
    // The hub's messages are found whichever module the program made its message module.
    AddMessageModule(hub);
    return hub;
  }();
  return module;
}

std::u16string TesselHubString(uint32_t id) { return LoadResourceString(TesselHubModule(), id); }
