#pragma once
// The browser's string table and message texts (embedded resources of the browser library), and
// how its messages are shown. User-interface thread.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/window/WinTypes.h"

// The browser's resource module.
HINSTANCE TesselBrowserModule();
// String `id` of the browser's string table (empty when missing).
std::u16string TesselBrowserString(uint32_t id);
// Message `id` (an "RTF" resource, else a string) with its printf placeholders filled by
// `arguments` in order; each argument is escaped for rich text first when the message is rich
// text (`\`, `{` and `}` and characters outside printable ASCII).
std::u16string TesselBrowserMessage(uint32_t id, std::initializer_list<std::u16string> arguments = {});
// Shows message `id` with the buttons (button words as RvxMsgBox takes them) and returns the id of
// the chosen button.
int ShowTesselBrowserMessage(uint32_t id, int systemIcon, std::initializer_list<uint32_t> buttons,
                             std::initializer_list<std::u16string> arguments = {});
// String `id` with its placeholders filled (no escaping).
std::u16string FormatTesselBrowserString(uint32_t id, std::initializer_list<std::u16string> arguments);
