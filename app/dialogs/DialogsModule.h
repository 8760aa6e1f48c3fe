#pragma once
// The resources of the application's dialogs (templates, strings, menus and message texts) live in
// one module of their own. The first use adds it to the program's message modules, so the dialogs'
// messages show through ShowRtfMessageOneButton and its kin. User-interface thread.

#include <cstdint>
#include <string>

#include "platform/window/Resources.h"

HINSTANCE DialogsModule();
std::u16string DialogsString(uint32_t id);
// The dialog template `id` of the module; false when it has none.
bool LoadDialogsTemplate(uint32_t id, DialogTemplate* out);
// The control ids every dialog shares.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
// The characters a name that becomes a file name may not hold.
inline constexpr char16_t kFileNameInvalidChars[] = u"?/\\<>:\"|*";
