// The browser's resource module. User-interface thread.
#include "browser/TesselBrowserStrings.h"

HINSTANCE CalderResources_browser();

HINSTANCE TesselBrowserModule() {
  static const HINSTANCE module = CalderResources_browser();
  return module;
}

std::u16string TesselBrowserString(uint32_t id) {
  std::u16string text = LoadResourceString(TesselBrowserModule(), id);
  return text.empty() ? LoadResourceString(nullptr, id) : text;
}

HMENU LoadBrowserMenu(int id) {
  if (id < 0) return nullptr;
  HMENU menu = LoadMenuW(TesselBrowserModule(), MAKEINTRESOURCEW(static_cast<uint32_t>(id)));
  return menu ? menu : LoadMenuW(nullptr, MAKEINTRESOURCEW(static_cast<uint32_t>(id)));
}
