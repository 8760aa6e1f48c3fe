// User-interface thread.
#include "controls/RvxMsgBox.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/PlatformText.h"
#include "platform/window/Resources.h"

namespace {

// Finds message texts and button labels by id and passes the finished message to the installed
// presenter, or answers it itself when there is none. The Show functions load the text through
// LoadProgramMessageText, which tries the message module and then the added ones, and end in
// RvxMsgBox. Texts with inserted arguments are prepared by FormatMessageText, with RtfEscape
// applied first to arguments meant for rich text. The presenter and the module list are
// process-wide and have no lock, so they belong to one thread.
RvxMessagePresenter& Presenter() {
  static RvxMessagePresenter presenter;
  return presenter;
}

HINSTANCE gMessageModule = nullptr;
std::vector<HINSTANCE>& AddedModules() {
  static std::vector<HINSTANCE> modules;
  return modules;
}

}  // namespace

// The last flagged button wins. 0x104B0 is kButtonDefault with id 0x4B0, so the answer is 1200,
// kButtonYes.
int RvxMessage::DefaultId() const {
  int id = -1;
  for (uint32_t word : buttons)
    if (word & kButtonDefault) id = static_cast<int>(word & 0xFFFF);
  return id;
}

int RvxMessage::CancelId() const {
  int id = -1;
  for (uint32_t word : buttons)
    if (word & kButtonIsCancel) id = static_cast<int>(word & 0xFFFF);
  return id;
}

std::u16string RvxMessage::PlainText() const {
  if (text.rfind(u"{\\rtf", 0) != 0) return text;
  // Skips control words and their numeric argument, keeps escaped characters and \uN, turns \par
  // into a line break and drops the font table group.
  std::u16string out;
  int depth = 0;
  // Depth of the font table group, or -1 outside it. Groups nested in it lie deeper, so their
  // closing braces do not end the skipping: in {\rtf1{\fonttbl{\f0 Arial;}}Hi} only the brace that
  // closes depth 2 does, and Hi remains.
  int skipDepth = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'{') {
      ++depth;
      if (text.compare(i, 9, u"{\\fonttbl") == 0 && skipDepth < 0) skipDepth = depth;
      continue;
    }
    if (c == u'}') {
      if (depth == skipDepth) skipDepth = -1;
      --depth;
      continue;
    }
    if (skipDepth >= 0) continue;
    if (c == u'\r' || c == u'\n') continue;
    if (c != u'\\') {
      out += c;
      continue;
    }
    if (i + 1 >= text.size()) break;
    const char16_t n = text[i + 1];
    if (n == u'\\' || n == u'{' || n == u'}') {
      out += n;
      ++i;
      continue;
    }
    size_t j = i + 1;
    std::u16string word;
    while (j < text.size() && ((text[j] >= u'a' && text[j] <= u'z'))) word += text[j++];
    bool negative = j < text.size() && text[j] == u'-';
    if (negative) ++j;
    long number = 0;
    bool hasNumber = false;
    while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') {
      number = number * 10 + (text[j++] - u'0');
      hasNumber = true;
    }
    if (negative) number = -number;
    // One blank after a control word belongs to it; a second one is text.
    if (j < text.size() && text[j] == u' ') ++j;
    if (word == u"par" || word == u"line") out += u'\n';
    if (word == u"tab") out += u'\t';
    if (word == u"u" && hasNumber) {
      // Units above 32767 are written as negative numbers: -10179 becomes 0xD83D again, so a
      // surrogate pair is restored in two steps.
      out += static_cast<char16_t>(static_cast<uint16_t>(number));
      if (j < text.size() && text[j] == u'?') ++j;  // the fallback character
    }
    if (word.empty() && n == u'\'' && i + 3 < text.size()) {  // \'hh
      const std::string hex(text.begin() + static_cast<long>(i) + 2, text.begin() + static_cast<long>(i) + 4);
      out += calder::platform::Cp1252ToWide(static_cast<unsigned char>(std::stoi(hex, nullptr, 16)));
      j = i + 4;
    }
    // j is the first character not consumed; the loop's ++i brings i there.
    i = j - 1;
  }
  return out;
}

RvxMessagePresenter SetRvxMessagePresenter(RvxMessagePresenter presenter) {
  return std::exchange(Presenter(), std::move(presenter));
}

int RvxMsgBox(const std::u16string& text, int iconResource, int systemIcon,
              std::initializer_list<uint32_t> buttons) {
  RvxMessage message{text, iconResource, systemIcon, std::vector<uint32_t>(buttons)};
  if (Presenter()) return Presenter()(message);
  std::fprintf(stderr, "%s\n", calder::platform::WideToUtf8(message.PlainText()).c_str());
  // A message from ShowRtfMessageOneButton flags its button as cancel and so answers with that
  // button's label id here.
  const int cancel = message.CancelId();
  return cancel >= 0 ? cancel : message.DefaultId();
}

bool LoadMessageText(HINSTANCE module, uint32_t id, std::u16string& text) {
  if (!module) return false;
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), u"RTF");
  if (!resource) {
    // An empty string counts as missing, while an RTF resource that is found counts even when it
    // is empty.
    std::u16string found = LoadResourceString(module, id);
    if (found.empty()) return false;
    text = std::move(found);
    return true;
  }
  HGLOBAL data = LoadResource(module, resource);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(data));
  if (!bytes) return false;
  const DWORD size = SizeofResource(module, resource);
  std::u16string converted;
  converted.reserve(size);
  // The size bounds the loop because the resource need not hold a zero byte.
  for (DWORD i = 0; i < size && bytes[i] != 0; ++i)
    converted += calder::platform::Cp1252ToWide(bytes[i]);
  text = std::move(converted);
  return true;
}

void SetMessageModule(HINSTANCE module) { gMessageModule = module; }
HINSTANCE GetMessageModule() { return gMessageModule ? gMessageModule : GetDefaultResourceModule(); }

void AddMessageModule(HINSTANCE module) {
  auto& modules = AddedModules();
  // A null or repeated module is ignored, so each is searched once.
  if (module && std::find(modules.begin(), modules.end(), module) == modules.end()) modules.push_back(module);
}

bool LoadProgramMessageText(uint32_t id, std::u16string& text) {
  if (LoadMessageText(GetMessageModule(), id, text)) return true;
  for (HINSTANCE module : AddedModules())
    if (LoadMessageText(module, id, text)) return true;
  return false;
}

std::u16string LoadProgramString(uint32_t id) {
  std::u16string text = LoadResourceString(GetMessageModule(), id);
  for (auto it = AddedModules().begin(); text.empty() && it != AddedModules().end(); ++it)
    text = LoadResourceString(*it, id);
  return text;
}

int ShowRtfMessageOneButton(uint32_t buttonLabelId, uint32_t messageId, int iconId) {
  std::u16string text;
  // The result is ignored: if no module has the text, the message is still shown, with an empty
  // text.
  LoadProgramMessageText(messageId, text);
  return RvxMsgBox(text, 0, iconId, {buttonLabelId | kButtonIsCancel});
}

int ShowRtfMessageTwoButtons(uint32_t messageId, int iconId, uint32_t firstLabelId,
                             uint32_t secondLabelId) {
  return ShowTwoButtonMessage(messageId, iconId, firstLabelId | kButtonDefault, secondLabelId | kButtonIsCancel);
}

int ShowTwoButtonMessage(uint32_t messageId, int iconId, uint32_t firstButton, uint32_t secondButton) {
  std::u16string text;
  LoadProgramMessageText(messageId, text);
  return RvxMsgBox(text, 0, iconId, {firstButton, secondButton});
}

std::u16string RtfEscape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'\\' || c == u'{' || c == u'}') {
      out += u'\\';
      out += c;
    } else if (c >= 0x20 && c < 0x7F) {
      out += c;
    } else {
      const std::string word = "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
      out.append(word.begin(), word.end());
    }
  }
  return out;
}

std::u16string FormatMessageText(const std::u16string& text,
                                 std::initializer_list<std::u16string> arguments) {
  std::u16string out;
  auto next = arguments.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    if (text[i + 1] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && text[j] == u'l') ++j;
    if (j < text.size() && (text[j] == u's' || text[j] == u'd' || text[j] == u'u')) {
      // A placeholder with no argument left vanishes, and surplus arguments are ignored. Inserted
      // text is not scanned again, so a % in it stays. "%s: %d%%" with a and 5 gives "a: 5%".
      if (next != arguments.end()) out += *next++;
      i = j;
      continue;
    }
    // A % before anything else stays, and scanning goes on with the next character.
    out += text[i];
  }
  return out;
}
