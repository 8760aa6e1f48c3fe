#pragma once
// The editor pages' string table (embedded resources of the application library): the texts of
// the editor pages, their controls and their menus. User-interface thread.

#include <cstdint>
#include <string>

#include "platform/window/WinTypes.h"

// The editor pages' resource module (calder_res_editor, from app/editor/resources/).
HINSTANCE EditorModule();
// String `id` of the editor pages' string table (empty when missing).
std::u16string EditorString(uint32_t id);
// The string with its first "%s" replaced by `argument`.
std::u16string EditorFormat(uint32_t id, const std::u16string& argument);
