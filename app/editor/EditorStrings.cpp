// User-interface thread.
#include "app/editor/EditorStrings.h"

#include "platform/window/Resources.h"

// Reads the editor pages' texts from their own resource module, through which each lookup here
// goes.
HINSTANCE CalderResources_editor();

HINSTANCE EditorModule() { return CalderResources_editor(); }

std::u16string EditorString(uint32_t id) { return LoadResourceString(EditorModule(), id); }

// A text without "%s" comes back unchanged, and the argument is dropped.
std::u16string EditorFormat(uint32_t id, const std::u16string& argument) {
  std::u16string text = EditorString(id);
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, argument);
  return text;
}
