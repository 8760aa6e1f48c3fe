// The browser's resource module and messages. User-interface thread.
#include "browser/TesselBrowserStrings.h"

#include <vector>

#include "controls/RvxMsgBox.h"

// Looks strings and menus up in the browser's module first and in the program's second, and fills
// in their arguments. Each lookup goes through TesselBrowserModule, whose first call also
// registers the module for message texts, so no separate set-up call is needed. Messages take
// another path than plain strings: LoadMessageText finds them, and rich ones get their arguments
// escaped.
HINSTANCE CalderResources_browser();

namespace {

bool IsRtf(const std::u16string& text) { return text.rfind(u"{\\rtf", 0) == 0; }

// FormatMessageText over a list built at run time (the message's arguments, escaped or not).
std::u16string Fill(const std::u16string& text, const std::vector<std::u16string>& arguments) {
  // A braced list has its length fixed in the source, so each count needs its own call; arguments
  // past the third are not passed on.
  switch (arguments.size()) {
    case 0: return FormatMessageText(text, {});
    case 1: return FormatMessageText(text, {arguments[0]});
    case 2: return FormatMessageText(text, {arguments[0], arguments[1]});
    default: return FormatMessageText(text, {arguments[0], arguments[1], arguments[2]});
  }
}

}  // namespace

HINSTANCE TesselBrowserModule() {
  static const HINSTANCE module = [] {
    HINSTANCE browser = CalderResources_browser();
    AddMessageModule(browser);
    return browser;
  }();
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

std::u16string FormatTesselBrowserString(uint32_t id, std::initializer_list<std::u16string> arguments) {
  return Fill(TesselBrowserString(id), std::vector<std::u16string>(arguments));
}

std::u16string TesselBrowserMessage(uint32_t id, std::initializer_list<std::u16string> arguments) {
  std::u16string text;
  if (!LoadMessageText(TesselBrowserModule(), id, text)) return {};
  std::vector<std::u16string> values(arguments);
  // Escaping is done on the arguments before filling; on the filled text it would also escape the
  // message's own control words.
  if (IsRtf(text))
    for (std::u16string& value : values) value = RtfEscape(value);
  return Fill(text, values);
}

int ShowTesselBrowserMessage(uint32_t id, int systemIcon, std::initializer_list<uint32_t> buttons,
                             std::initializer_list<std::u16string> arguments) {
  return RvxMsgBox(TesselBrowserMessage(id, arguments), 0, systemIcon, buttons);
}
