// User-interface thread.
#include "app/TesselAppStrings.h"

#include "controls/RvxMsgBox.h"
#include "platform/window/Resources.h"

// Loads the application's strings and message texts through one module handle, fetched on first
// use and then kept; a message that cannot be loaded comes back empty, before any placeholder is
// filled.
HINSTANCE CalderResources_app();

HINSTANCE TesselAppModule() {
  static HINSTANCE module = CalderResources_app();
  return module;
}

std::u16string TesselAppString(uint32_t id) { return LoadResourceString(TesselAppModule(), id); }

std::u16string TesselAppMessage(uint32_t id, std::initializer_list<std::u16string> arguments) {
  std::u16string text;
  if (!LoadMessageText(TesselAppModule(), id, text)) return {};
  return FormatMessageText(text, arguments);
}
