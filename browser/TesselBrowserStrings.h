#pragma once
// The browser's resources (browser/resources: strings, menus, RTF texts), one module for every part
// of the browser, and how its messages are shown. User-interface thread.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/window/Resources.h"

// The module; the message box finds the browser's texts and button labels in it too.
HINSTANCE TesselBrowserModule();
// A string of the browser's resources (of the program's, when the browser has none by that id).
std::u16string TesselBrowserString(uint32_t id);
// A menu of the browser's resources (or of the program's); the caller destroys it. Null for -1.
HMENU LoadBrowserMenu(int id);

// String `id` with its printf placeholders filled in order (no escaping).
std::u16string FormatTesselBrowserString(uint32_t id, std::initializer_list<std::u16string> arguments);
// Message `id` (an "RTF" resource, else a string) with its placeholders filled; each argument is
// escaped for rich text first when the message is rich text (`\`, `{` and `}` and characters
// outside printable ASCII), so a path shows as written.
std::u16string TesselBrowserMessage(uint32_t id, std::initializer_list<std::u16string> arguments = {});
// Shows message `id` with the buttons (button words as RvxMsgBox takes them); the id of the button
// chosen.
int ShowTesselBrowserMessage(uint32_t id, int systemIcon, std::initializer_list<uint32_t> buttons,
                             std::initializer_list<std::u16string> arguments = {});
