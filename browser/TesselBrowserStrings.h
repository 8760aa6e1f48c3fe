#pragma once
// The browser's resources (browser/resources: strings, menus, RTF texts), one module for every part
// of the browser. User-interface thread.

#include <cstdint>
#include <string>

#include "platform/window/Resources.h"

HINSTANCE TesselBrowserModule();
// A string of the browser's resources (of the program's, when the browser has none by that id).
std::u16string TesselBrowserString(uint32_t id);
// A menu of the browser's resources (or of the program's); the caller destroys it. Null for -1.
HMENU LoadBrowserMenu(int id);
