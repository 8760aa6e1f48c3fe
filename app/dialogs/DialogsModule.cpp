// User-interface thread.
#include "app/dialogs/DialogsModule.h"

#include "controls/RvxMsgBox.h"

// Gives the dialogs their resource module; the static's initialiser runs at the first call alone,
// so the module is added to the message modules once, however many strings or templates are
// loaded.
HINSTANCE CalderResources_dialogs();

HINSTANCE DialogsModule() {
  static HINSTANCE module = [] {
    HINSTANCE own = CalderResources_dialogs();
    AddMessageModule(own);
    return own;
  }();
  return module;
}

std::u16string DialogsString(uint32_t id) { return LoadResourceString(DialogsModule(), id); }

bool LoadDialogsTemplate(uint32_t id, DialogTemplate* out) {
  return LoadDialogTemplate(DialogsModule(), MAKEINTRESOURCEW(id), out);
}
