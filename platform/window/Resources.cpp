// The resource store and menus.
#include "platform/window/Resources.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/window/detail/GdiInternal.h"
#include "platform/window/detail/MenuInternal.h"

// Holds the registered resource tables and turns their raw entries into strings, bitmaps, menus
// and dialog templates. A lookup goes from a resource name to a numeric id and a type word, and
// Find then scans the module's table. Menu and dialog entries are text, which Tokenizer splits
// line by line, while string tables have their own line parser that runs once per module at the
// first string request. Menu handles are plain pointers kept in gMenus, and the menu functions
// check a handle there before they follow it. gResourceLock covers the module list, the default
// module and that set, but not the items inside a menu.
struct HINSTANCE__ {
  // Borrowed from the caller of RegisterResourceModule and not copied, so the table and the data
  // it points to must outlive the module.
  const ResourceEntry* entries = nullptr;
  size_t count = 0;
  // Lets the first LoadStringW fill the map exactly once, even with several threads asking.
  // Nothing changes the map afterwards, so pointers to its texts can be handed out.
  std::once_flag stringsParsed;
  std::map<UINT, std::u16string> strings;
};


namespace {

// Not recursive: no function here may call another one that takes it while still holding it.
std::mutex gResourceLock;
// Held through unique_ptr so that a handle already given out keeps its address when the vector
// grows. Modules are not removed from it.
std::vector<std::unique_ptr<HINSTANCE__>> gModules;
HINSTANCE gDefaultModule = nullptr;
// The menus created and not yet destroyed. Looking a handle up here tells whether it is usable
// without dereferencing it.
std::set<HMENU> gMenus;

// A null module means the default one, so the result is still null when no default has been set.
HINSTANCE Module(HINSTANCE m) {
  if (m) return m;
  std::lock_guard<std::mutex> lock(gResourceLock);
  return gDefaultModule;
}

// The numeric id a resource name stands for: an integer resource or "#123"; 0 for other names.
uint32_t NameToId(LPCWSTR name) {
  if (!name) return 0;
  if (IS_INTRESOURCE(name)) return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
  if (name[0] != u'#') return 0;
  uint32_t v = 0;
  for (const char16_t* p = name + 1; *p; ++p) {
    // One character that is not a digit rejects the whole name: "#12a" gives 0, which Find treats
    // as not found.
    if (*p < u'0' || *p > u'9') return 0;
    // For "#123" the value goes 1, 12, 123.
    v = v * 10 + static_cast<uint32_t>(*p - u'0');
  }
  return v;
}

std::string TypeName(LPCWSTR type) {
  if (!type) return {};
  if (IS_INTRESOURCE(type)) {
    switch (reinterpret_cast<uintptr_t>(type)) {
      case 2: return "BITMAP";
      case 4: return "MENU";
      case 5: return "DIALOG";
      case 6: return "STRING";
      // A type without a word here is searched by its number, so type 10 looks for entries whose
      // type is "#10".
      default: return "#" + std::to_string(reinterpret_cast<uintptr_t>(type));
    }
  }
  std::string s = WideToUtf8(type);
  // Find compares types exactly, so "bitmap" reaches entries typed "BITMAP" only through this
  // step. The cast to unsigned char is needed because toupper is undefined for negative values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const ResourceEntry* Find(HINSTANCE module, const std::string& type, uint32_t id) {
  // Id 0 is what NameToId returns for a name it can't use, so an entry with id 0 can't be found.
  if (!module || id == 0) return nullptr;
  for (size_t i = 0; i < module->count; ++i) {
    const ResourceEntry& e = module->entries[i];
    // The first match in table order wins when a type and id occur twice.
    if (e.id == id && type == e.type) return &e;
  }
  return nullptr;
}

// ---- the text formats ----

struct Tokenizer {
  std::string text;
  size_t pos = 0;
  // The line about to be read. Line() has already advanced it when the caller looks at the tokens,
  // which is why the parsers report line - 1.
  int line = 1;
  // Set only for an unterminated string. Line() still returns true then, so callers must test this
  // before they use the tokens.
  std::string error;

  // The next token of the current line; false at the end of the line. Quoted strings keep their
  // quotes off and take \n, \t, \\ and \" escapes.
  bool Next(std::string* token, bool* quoted) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r')) ++pos;
    // The newline is left in place: Line() steps over it, and further calls to Next keep returning
    // false until then.
    if (pos >= text.size() || text[pos] == '\n') return false;
    // A comment starts only where a token could start, so a#b is a single token.
    if (text[pos] == '#' || (text[pos] == '/' && pos + 1 < text.size() && text[pos + 1] == '/')) {
      while (pos < text.size() && text[pos] != '\n') ++pos;
      return false;
    }
    token->clear();
    *quoted = text[pos] == '"';
    if (*quoted) {
      ++pos;
      // A string can't run over a raw newline, so a missing closing quote is noticed on its own
      // line.
      while (pos < text.size() && text[pos] != '"' && text[pos] != '\n') {
        char c = text[pos++];
        if (c == '\\' && pos < text.size()) {
          const char e = text[pos++];
          c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        *token += c;
      }
      if (pos >= text.size() || text[pos] != '"') {
        error = "line " + std::to_string(line) + ": unterminated string";
        return false;
      }
      ++pos;
      return true;
    }
    // An unquoted token ends only at white space, so a style such as WS_CHILD|WS_VISIBLE arrives
    // in one piece but can't have blanks around the bars.
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\r' && text[pos] != '\n') {
      *token += text[pos++];
    }
    return true;
  }
  // Reads the rest of the line into tokens; false at the end of the text.
  bool Line(std::vector<std::pair<std::string, bool>>* tokens) {
    tokens->clear();
    // Text that ends in a newline gives no extra empty line. An empty line within the text returns
    // true with no tokens, and the parsers skip it.
    if (pos >= text.size()) return false;
    std::string t;
    bool q = false;
    while (Next(&t, &q)) tokens->emplace_back(t, q);
    while (pos < text.size() && text[pos] != '\n') ++pos;  // a comment's rest
    if (pos < text.size()) ++pos;
    ++line;
    return true;
  }
};

bool ParseNumber(const std::string& s, long* out) {
  // strtol would take an empty string as 0 with nothing left over, so it has to be refused first.
  if (s.empty()) return false;
  char* end = nullptr;
  // Base 0 reads decimal, 0x hexadecimal and, after a leading 0, octal: "010" is 8. Anything left
  // over, as in "12px", makes the number invalid.
  const long v = std::strtol(s.c_str(), &end, 0);
  if (*end != '\0') {
    const unsigned long u = std::strtoul(s.c_str(), &end, 0);
    if (*end != '\0') return false;
    *out = static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(u)));
    return true;
  }
  *out = v;
  return true;
}

// Style words a template may name instead of numbers; a style is numbers and names joined by '|'.
long StyleWord(const std::string& name, bool* known) {
  static const std::map<std::string, long> words = {
      {"WS_POPUP", 0x80000000L}, {"WS_CHILD", 0x40000000L}, {"WS_VISIBLE", 0x10000000L},
      {"WS_DISABLED", 0x08000000L}, {"WS_CLIPSIBLINGS", 0x04000000L}, {"WS_CLIPCHILDREN", 0x02000000L},
      {"WS_CAPTION", 0x00C00000L}, {"WS_BORDER", 0x00800000L}, {"WS_DLGFRAME", 0x00400000L},
      {"WS_VSCROLL", 0x00200000L}, {"WS_HSCROLL", 0x00100000L}, {"WS_SYSMENU", 0x00080000L},
      {"WS_THICKFRAME", 0x00040000L}, {"WS_GROUP", 0x00020000L}, {"WS_TABSTOP", 0x00010000L},
      {"WS_EX_CLIENTEDGE", 0x00000200L}, {"WS_EX_TOOLWINDOW", 0x00000080L},
      {"WS_EX_TRANSPARENT", 0x00000020L}, {"WS_EX_DLGMODALFRAME", 0x00000001L},
      {"DS_MODALFRAME", 0x0080}, {"DS_SETFONT", 0x0040}, {"DS_CENTER", 0x0800}, {"DS_CONTROL", 0x0400},
      {"BS_PUSHBUTTON", 0x0000}, {"BS_DEFPUSHBUTTON", 0x0001}, {"BS_AUTOCHECKBOX", 0x0003},
      {"BS_GROUPBOX", 0x0007}, {"BS_AUTORADIOBUTTON", 0x0009}, {"BS_OWNERDRAW", 0x000B},
      {"BS_ICON", 0x0040}, {"BS_BITMAP", 0x0080}, {"BS_MULTILINE", 0x2000},
      {"SS_LEFT", 0x0000}, {"SS_CENTER", 0x0001}, {"SS_RIGHT", 0x0002}, {"SS_ICON", 0x0003},
      {"SS_LEFTNOWORDWRAP", 0x000C}, {"SS_OWNERDRAW", 0x000D}, {"SS_BITMAP", 0x000E},
      {"SS_ETCHEDHORZ", 0x0010}, {"SS_NOPREFIX", 0x0080}, {"SS_NOTIFY", 0x0100},
      {"SS_CENTERIMAGE", 0x0200}, {"SS_ENDELLIPSIS", 0x4000},
      {"ES_LEFT", 0x0000}, {"ES_CENTER", 0x0001}, {"ES_RIGHT", 0x0002}, {"ES_MULTILINE", 0x0004},
      {"ES_AUTOVSCROLL", 0x0040}, {"ES_AUTOHSCROLL", 0x0080}, {"ES_READONLY", 0x0800},
      {"ES_NUMBER", 0x2000},
      {"CBS_DROPDOWN", 0x0002}, {"CBS_DROPDOWNLIST", 0x0003}, {"CBS_AUTOHSCROLL", 0x0040},
      {"CBS_SORT", 0x0100}, {"CBS_HASSTRINGS", 0x0200},
      {"LBS_NOTIFY", 0x0001}, {"LBS_SORT", 0x0002}, {"LBS_MULTIPLESEL", 0x0008},
      {"LBS_HASSTRINGS", 0x0040}, {"LBS_NOINTEGRALHEIGHT", 0x0100}, {"LBS_EXTENDEDSEL", 0x0800},
      {"UDS_WRAP", 0x0001}, {"UDS_SETBUDDYINT", 0x0002}, {"UDS_ALIGNRIGHT", 0x0004},
      {"UDS_ALIGNLEFT", 0x0008}, {"UDS_AUTOBUDDY", 0x0010}, {"UDS_ARROWKEYS", 0x0020},
      {"UDS_HORZ", 0x0040}, {"UDS_NOTHOUSANDS", 0x0080},
      {"TBS_AUTOTICKS", 0x0001}, {"TBS_VERT", 0x0002}, {"TBS_BOTH", 0x0008}, {"TBS_NOTICKS", 0x0010},
      {"PBS_SMOOTH", 0x0001},
      {"LVS_REPORT", 0x0001}, {"LVS_LIST", 0x0003}, {"LVS_SINGLESEL", 0x0004},
      {"LVS_SHOWSELALWAYS", 0x0008}, {"LVS_SORTASCENDING", 0x0010}, {"LVS_EDITLABELS", 0x0200},
      {"LVS_NOCOLUMNHEADER", 0x4000}, {"LVS_NOSORTHEADER", 0x8000},
  };
  const auto it = words.find(name);
  *known = it != words.end();
  // Several words stand for 0, such as SS_LEFT, so the value alone can't show whether the word was
  // found.
  return *known ? it->second : 0;
}

// A number, or numbers and style words joined by '|' ("WS_CHILD|WS_VISIBLE|0x4").
bool ParseStyle(const std::string& s, long* out) {
  // A lone number is done here; a lone style word fails ParseNumber and goes through the loop as
  // its only part.
  if (s.find('|') == std::string::npos && ParseNumber(s, out)) return true;
  unsigned long bits = 0;
  size_t at = 0;
  // The test is <= so that an empty part after a final bar is still examined and refused: "0x4|"
  // fails, and so does an empty string.
  while (at <= s.size()) {
    // find returns npos, the largest size_t, when no bar is left, so min makes the last part end
    // at the end of the string.
    const size_t bar = std::min(s.find('|', at), s.size());
    const std::string part = s.substr(at, bar - at);
    long v = 0;
    bool known = false;
    if (ParseNumber(part, &v)) {
      known = true;
    } else {
      v = StyleWord(part, &known);
    }
    if (!known) return false;
    // The mask keeps 32 bits where long is wider. "WS_CHILD|WS_VISIBLE|0x4" builds 0x40000000,
    // 0x50000000, then 0x50000004. A set top bit, as from WS_POPUP, leaves as a negative long, and
    // the callers' cast to DWORD restores the pattern.
    bits |= static_cast<unsigned long>(v) & 0xFFFFFFFFUL;
    at = bar + 1;
  }
  *out = static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(bits)));
  return true;
}

// Fills the module's map from all its STRING entries. A line that doesn't fit the format is
// skipped without an error.
void ParseStrings(HINSTANCE__* module) {
  for (size_t i = 0; i < module->count; ++i) {
    const ResourceEntry& e = module->entries[i];
    if (std::strcmp(e.type, "STRING") != 0) continue;
    // Serves only as text and position here. Next() would split an unquoted text at its blanks and
    // lose them.
    Tokenizer t;
    t.text.assign(reinterpret_cast<const char*>(e.data), e.size);
    while (t.pos < t.text.size()) {
      // "<id> <text to the end of the line>", the text unquoted or quoted.
      const size_t start = t.pos;
      size_t end = t.text.find('\n', start);
      if (end == std::string::npos) end = t.text.size();
      std::string line = t.text.substr(start, end - start);
      // After a last line without a newline this goes past the size, which ends the loop.
      t.pos = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t sp = line.find_first_of(" \t");
      // A line that starts with a blank passes this test, but its id part is then empty and
      // ParseNumber refuses it.
      if (line.empty() || line[0] == '#' || sp == std::string::npos) continue;
      long id = 0;
      if (!ParseNumber(line.substr(0, sp), &id)) continue;
      // An id followed only by blanks gives an empty text, not a skipped line.
      std::string raw = line.substr(line.find_first_not_of(" \t", sp) == std::string::npos ? line.size()
                                                                                           : line.find_first_not_of(" \t", sp));
      // The outer quotes go before the escapes are read, so an escaped quote inside the text
      // stays. Quoting is how a text keeps its leading blanks.
      if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
      std::string text;
      for (size_t k = 0; k < raw.size(); ++k) {
        // The same escapes as in Tokenizer, but a backslash at the very end has nothing to escape
        // and is kept.
        if (raw[k] == '\\' && k + 1 < raw.size()) {
          const char c = raw[++k];
          text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
          text += raw[k];
        }
      }
      // When an id occurs twice, the later line replaces the earlier one.
      module->strings[static_cast<UINT>(id)] = Utf8ToWide(text);
    }
  }
}

// Makes a new bitmap and leaves the source to the caller, who still has to delete it.
HBITMAP ToMonochrome(HBITMAP colour) {
  HBITMAP mono = CreateBitmap(colour->width, colour->height, 1, 1, nullptr);
  if (!mono) return nullptr;
  colour->Flush();
  for (int y = 0; y < colour->height; ++y) {
    const uint32_t* src = colour->Row(y);
    uint32_t* dst = mono->Row(y);
    for (int x = 0; x < colour->width; ++x) {
      const uint32_t p = src[x];
      // Weights red, green and blue 3:6:1, so the result stays within 0 to 255. Pure green gives
      // 255 * 6 / 10 = 153 and turns white; pure red gives 76 and turns black.
      const int luma = static_cast<int>(((p >> 16) & 0xFF) * 3 + ((p >> 8) & 0xFF) * 6 + (p & 0xFF)) / 10;
      dst[x] = luma >= 128 ? 0xFFFFFF : 0;
    }
  }
  mono->MarkDirty();
  return mono;
}

// Recolours the bitmap in place: three exact greys are replaced and other pixels stay as they are.
void Map3DColours(HBITMAP b) {
  b->Flush();
  const uint32_t shadow = GetSysColor(COLOR_BTNSHADOW);
  const uint32_t face = GetSysColor(COLOR_BTNFACE);
  const uint32_t light = RGB(227, 227, 227);
  // A COLORREF keeps red in its low byte while a pixel keeps it in bits 16 to 23, so the channels
  // are put in the other order: RGB(1, 2, 3) is 0x030201 and becomes 0x010203.
  auto pixel = [](COLORREF c) { return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c); };
  for (int y = 0; y < b->height; ++y) {
    uint32_t* row = b->Row(y);
    for (int x = 0; x < b->width; ++x) {
      // The top byte is masked off so that it can't spoil the comparison with the greys.
      const uint32_t p = row[x] & 0xFFFFFF;
      if (p == 0x808080) row[x] = pixel(shadow);
      else if (p == 0xC0C0C0) row[x] = pixel(face);
      else if (p == 0xDFDFDF) row[x] = pixel(light);
    }
  }
  b->MarkDirty();
}

}  // namespace

HINSTANCE RegisterResourceModule(const ResourceEntry* entries, size_t count) {
  std::lock_guard<std::mutex> lock(gResourceLock);
  for (auto& m : gModules) {
    // The table's address identifies the module: registering it again returns the first handle and
    // keeps the first count.
    if (m->entries == entries) return m.get();
  }
  auto m = std::make_unique<HINSTANCE__>();
  m->entries = entries;
  m->count = count;
  gModules.push_back(std::move(m));
  return gModules.back().get();
}

void SetDefaultResourceModule(HINSTANCE module) {
  std::lock_guard<std::mutex> lock(gResourceLock);
  gDefaultModule = module;
}

HINSTANCE GetDefaultResourceModule() {
  std::lock_guard<std::mutex> lock(gResourceLock);
  return gDefaultModule;
}

HRSRC FindResourceW(HINSTANCE module, LPCWSTR name, LPCWSTR type) {
  const ResourceEntry* e = Find(Module(module), TypeName(type), NameToId(name));
  // The handle is the table entry's own address, so there is nothing to release, and LoadResource,
  // LockResource and SizeofResource simply cast it back.
  return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(e));
}

HGLOBAL LoadResource(HINSTANCE, HRSRC resource) { return resource; }

// Returns the table's bytes themselves, not a copy, so they must not be written to.
const void* LockResource(HGLOBAL data) { return data ? static_cast<const ResourceEntry*>(data)->data : nullptr; }

DWORD SizeofResource(HINSTANCE, HRSRC resource) {
  return resource ? static_cast<DWORD>(reinterpret_cast<const ResourceEntry*>(resource)->size) : 0;
}

// Loads bitmaps only, from PNG data, at the size stored in it: the width and height arguments are
// ignored. The caller owns the result.
HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int, int, UINT flags) {
  if (type != IMAGE_BITMAP) return nullptr;
  HBITMAP b = nullptr;
  if (flags & LR_LOADFROMFILE) {
    // An integer resource is a number in a pointer's place and must not be read as a path.
    if (!name || IS_INTRESOURCE(name)) return nullptr;
    std::ifstream in(WideToUtf8(name), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    b = CreateBitmapFromPng(data.data(), data.size());
  } else {
    const ResourceEntry* e = Find(Module(module), "BITMAP", NameToId(name));
    if (!e) return nullptr;
    b = CreateBitmapFromPng(e->data, e->size);
  }
  if (!b) return nullptr;
  // Monochrome returns early, so it wins over LR_LOADMAP3DCOLORS when both flags are given.
  if (flags & LR_MONOCHROME) {
    HBITMAP mono = ToMonochrome(b);
    // The colour bitmap is only an intermediate here and is deleted even if the conversion failed.
    DeleteObject(b);
    return mono;
  }
  if (flags & LR_LOADMAP3DCOLORS) Map3DColours(b);
  return b;
}

HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name) {
  return static_cast<HBITMAP>(LoadImageW(module, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size) {
  HINSTANCE m = Module(module);
  if (!m || !buffer) return 0;
  std::call_once(m->stringsParsed, [m] { ParseStrings(m); });
  auto it = m->strings.find(id);
  if (it == m->strings.end()) {
    // A caller that ignores the result still gets an empty string, not stale buffer contents.
    if (size > 0) buffer[0] = 0;
    return 0;
  }
  // With size 0 the buffer argument is the address of a pointer, which receives the module's own
  // text. That text is read-only and lasts as long as the module.
  if (size == 0) {
    *reinterpret_cast<const WCHAR**>(buffer) = it->second.c_str();
    return static_cast<int>(it->second.size());
  }
  // One place is kept for the terminator: a size of 5 copies "Reco" of "Record" and returns 4.
  const int n = std::min(static_cast<int>(it->second.size()), size - 1);
  std::copy_n(it->second.begin(), n, buffer);
  buffer[n] = 0;
  return n;
}

std::u16string LoadResourceString(HINSTANCE module, UINT id) {
  const WCHAR* text = nullptr;
  // Size 0 asks for a pointer to the stored text, so no buffer length has to be guessed and
  // nothing is cut off.
  const int n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 && text ? std::u16string(text, static_cast<size_t>(n)) : std::u16string();
}

// ---------------------------------------------------------------- menus

namespace {

// The menu stays allocated until DestroyMenu, called on it or on a menu that holds it.
HMENU NewMenu() {
  auto* m = new HMENU__;
  std::lock_guard<std::mutex> lock(gResourceLock);
  gMenus.insert(m);
  return m;
}

bool Live(HMENU m) {
  std::lock_guard<std::mutex> lock(gResourceLock);
  return m && gMenus.count(m);
}

}  // namespace

bool menus::IsLive(HMENU m) { return Live(m); }

namespace {

// The item named by command id (searching pop-ups too) or by position.
HMENU__::Item* Locate(HMENU menu, UINT item, UINT flags) {
  if (!Live(menu)) return nullptr;
  // A position counts within this menu alone; only ids are searched for in nested pop-ups. The
  // pointer returned goes stale as soon as items are inserted or removed.
  if (flags & MF_BYPOSITION) return item < menu->items.size() ? &menu->items[item] : nullptr;
  for (auto& it : menu->items) {
    // An item that opens a pop-up has no command id, so it can be reached by position only.
    if (!(it.flags & MF_POPUP) && it.id == item) return &it;
    if (it.popup) {
      // Depth first: with a repeated id, a match inside an earlier pop-up comes before a later
      // item of this menu. The recursive call checks the pop-up's handle too, so one destroyed on
      // its own is passed over.
      if (auto* found = Locate(it.popup, item, flags)) return found;
    }
  }
  return nullptr;
}

HMENU__::Item MakeItem(UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  HMENU__::Item item;
  // MF_BYPOSITION says how a caller names an item and is not a property of the item, so it isn't
  // stored.
  item.flags = flags & ~MF_BYPOSITION;
  // The same argument carries either a menu handle or a command id, and MF_POPUP decides which.
  if (flags & MF_POPUP) {
    item.popup = reinterpret_cast<HMENU>(idOrPopup);
  } else {
    item.id = idOrPopup;
  }
  if (flags & MF_OWNERDRAW) {
    item.data = reinterpret_cast<UINT_PTR>(text);  // an owner-drawn item's value travels as its text
  } else if (text && !(flags & MF_SEPARATOR)) {
    item.text = text;
  }
  return item;
}

}  // namespace

HMENU CreateMenu() { return NewMenu(); }
HMENU CreatePopupMenu() { return NewMenu(); }

BOOL DestroyMenu(HMENU menu) {
  {
    std::lock_guard<std::mutex> lock(gResourceLock);
    // Erasing first makes the handle dead before anything is freed, so a second call returns
    // FALSE, and a menu that contains itself doesn't recurse for ever. The lock ends with this
    // block because the calls for the pop-ups take it again.
    if (!menu || !gMenus.erase(menu)) return FALSE;
  }
  for (auto& it : menu->items) {
    if (it.popup) DestroyMenu(it.popup);
  }
  delete menu;
  return TRUE;
}

BOOL IsMenu(HMENU menu) { return Live(menu) ? TRUE : FALSE; }

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  if (!Live(menu)) return FALSE;
  // From here a pop-up belongs to this menu and is destroyed along with it.
  menu->items.push_back(MakeItem(flags, idOrPopup, text));
  return TRUE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  if (!Live(menu)) return FALSE;
  // A position past the end appends.
  const size_t at = std::min<size_t>(position, menu->items.size());
  menu->items.insert(menu->items.begin() + static_cast<ptrdiff_t>(at), MakeItem(flags, idOrPopup, text));
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) {
  if (!Live(menu)) return FALSE;
  for (size_t i = 0; i < menu->items.size(); ++i) {
    auto& it = menu->items[i];
    // By id this looks only at the menu's own items, unlike Locate, which goes into pop-ups as
    // well.
    const bool match = (flags & MF_BYPOSITION) ? i == item : (!(it.flags & MF_POPUP) && it.id == item);
    if (match) {
      // Must come before the erase, which drops the item and the handle in it.
      if (it.popup) DestroyMenu(it.popup);
      menu->items.erase(menu->items.begin() + static_cast<ptrdiff_t>(i));
      return TRUE;
    }
  }
  return FALSE;
}

int GetMenuItemCount(HMENU menu) { return Live(menu) ? static_cast<int>(menu->items.size()) : -1; }

UINT GetMenuItemID(HMENU menu, int position) {
  if (!Live(menu) || position < 0 || static_cast<size_t>(position) >= menu->items.size()) return static_cast<UINT>(-1);
  const auto& it = menu->items[static_cast<size_t>(position)];
  // An item that opens a pop-up answers -1, the same as a bad position or a dead menu.
  return (it.flags & MF_POPUP) ? static_cast<UINT>(-1) : static_cast<UINT>(it.id);
}

HMENU GetSubMenu(HMENU menu, int position) {
  if (!Live(menu) || position < 0 || static_cast<size_t>(position) >= menu->items.size()) return nullptr;
  return menu->items[static_cast<size_t>(position)].popup;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags) {
  const HMENU__::Item* it = Locate(menu, item, flags);
  if (!it) return 0;
  // Without a buffer the result is the full length, not counting the terminator.
  if (!buffer || size <= 0) return static_cast<int>(it->text.size());
  const int n = std::min(static_cast<int>(it->text.size()), size - 1);
  std::copy_n(it->text.begin(), n, buffer);
  buffer[n] = 0;
  return n;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  const HMENU__::Item* it = Locate(menu, item, flags);
  if (!it) return static_cast<UINT>(-1);
  // For a pop-up the item count sits above the low byte: three items put 0x300 there, and the
  // item's flags above 0xFF are dropped to make room.
  if (it->popup) return (static_cast<UINT>(GetMenuItemCount(it->popup)) << 8) | (it->flags & 0xFF) | MF_POPUP;
  return it->flags;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  HMENU__::Item* it = Locate(menu, item, flags);
  if (!it) return static_cast<DWORD>(-1);
  const DWORD old = it->flags & MF_CHECKED;
  // Only the check bit is taken from the flags, so MF_BYPOSITION passed along with it doesn't
  // reach the item.
  it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  HMENU__::Item* it = Locate(menu, item, flags);
  // -1 marks a missing item. It counts as true, so the result can't be tested as plain success.
  if (!it) return -1;
  const BOOL old = static_cast<BOOL>(it->flags & (MF_GRAYED | MF_DISABLED));
  // Both bits are replaced together, so flags with neither of them enable the item.
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

BOOL ModifyMenuW(HMENU menu, UINT item, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  HMENU__::Item* it = Locate(menu, item, flags);
  if (!it) return FALSE;
  // MakeItem builds a fresh item, so the check mark bitmaps are saved and put back; the old flags,
  // id and text are not.
  const HBITMAP checked = it->checked;
  const HBITMAP unchecked = it->unchecked;
  *it = MakeItem(flags, idOrPopup, text);
  it->checked = checked;
  it->unchecked = unchecked;
  return TRUE;
}

bool ParseMenuTemplate(const std::string& text, HMENU* out, std::string* error) {
  Tokenizer t;
  t.text = text;
  HMENU root = CreateMenu();
  // The back of the stack is the menu that receives items. POPUP pushes and END pops; the root
  // stays at the bottom.
  std::vector<HMENU> stack{root};
  std::vector<std::pair<std::string, bool>> tokens;
  auto fail = [&](const std::string& what) {
    // An error from the tokenizer already names its line and takes precedence over the message
    // passed in.
    if (error) *error = t.error.empty() ? "line " + std::to_string(t.line - 1) + ": " + what : t.error;
    // Pop-ups are attached to their parent as soon as they are created, so destroying the root
    // frees all that was built so far.
    DestroyMenu(root);
    return false;
  };
  while (t.Line(&tokens)) {
    if (!t.error.empty()) return fail(t.error);
    if (tokens.empty()) continue;
    const std::string& word = tokens[0].first;
    if (word == "POPUP" && tokens.size() >= 2 && tokens[1].second) {
      HMENU sub = CreatePopupMenu();
      AppendMenuW(stack.back(), MF_POPUP, reinterpret_cast<UINT_PTR>(sub), Utf8ToWide(tokens[1].first).c_str());
      stack.push_back(sub);
    } else if (word == "END") {
      // An END at the root level would empty the stack and leave nothing for the next item to go
      // to.
      if (stack.size() < 2) return fail("END without POPUP");
      stack.pop_back();
    } else if (word == "SEPARATOR") {
      AppendMenuW(stack.back(), MF_SEPARATOR, 0, nullptr);
    } else if (word == "ITEM" && tokens.size() >= 3 && tokens[1].second) {
      long id = 0;
      if (!ParseNumber(tokens[2].first, &id)) return fail("bad item id");
      UINT flags = MF_STRING;
      for (size_t i = 3; i < tokens.size(); ++i) {
        if (tokens[i].first == "GRAYED") flags |= MF_GRAYED;
        else if (tokens[i].first == "CHECKED") flags |= MF_CHECKED;
        else if (tokens[i].first == "MENUBREAK") flags |= MF_MENUBREAK;
        else return fail("unknown option " + tokens[i].first);
      }
      AppendMenuW(stack.back(), flags, static_cast<UINT_PTR>(id), Utf8ToWide(tokens[1].first).c_str());
    } else {
      return fail("unknown statement " + word);
    }
  }
  // A pop-up still open at the end of the text makes the whole template fail, not just that
  // pop-up.
  if (stack.size() != 1) return fail("POPUP without END");
  *out = root;
  return true;
}

HMENU LoadMenuW(HINSTANCE module, LPCWSTR name) {
  const ResourceEntry* e = Find(Module(module), "MENU", NameToId(name));
  if (!e) return nullptr;
  HMENU m = nullptr;
  // The parser's message is dropped here: a malformed template and a missing one both give null.
  // The caller owns the menu returned.
  return ParseMenuTemplate(std::string(reinterpret_cast<const char*>(e->data), e->size), &m, nullptr) ? m : nullptr;
}

// ---------------------------------------------------------------- dialog templates

bool ParseDialogTemplate(const std::string& text, DialogTemplate* out, std::string* error) {
  Tokenizer t;
  t.text = text;
  // Filled locally and moved to the caller at the end, so a failed parse leaves *out untouched.
  DialogTemplate d;
  bool haveHeader = false;
  std::vector<std::pair<std::string, bool>> tokens;
  auto fail = [&](const std::string& what) {
    if (error) *error = t.error.empty() ? "line " + std::to_string(t.line - 1) + ": " + what : t.error;
    return false;
  };
  // A quoted token is text even when it holds digits, so "5" in quotes is refused where a number
  // belongs.
  auto number = [&](const std::pair<std::string, bool>& tok, long* v) { return !tok.second && ParseNumber(tok.first, v); };
  auto style = [&](const std::pair<std::string, bool>& tok, long* v) { return !tok.second && ParseStyle(tok.first, v); };
  while (t.Line(&tokens)) {
    if (!t.error.empty()) return fail(t.error);
    if (tokens.empty()) continue;
    const std::string& word = tokens[0].first;
    // Cleared for each line, so v[4] is 0 when a CONTROL line gives no extended style.
    long v[6] = {};
    if (word == "DIALOG" && tokens.size() == 5) {
      for (int i = 0; i < 4; ++i) {
        if (!number(tokens[static_cast<size_t>(i) + 1], &v[i])) return fail("bad DIALOG rectangle");
      }
      // The text gives position and size, the RECT wants edges: 10 20 200 100 becomes left 10, top
      // 20, right 210, bottom 120.
      d.rect = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]), static_cast<LONG>(v[1] + v[3])};
      haveHeader = true;
    } else if ((word == "STYLE" || word == "EXSTYLE") && tokens.size() == 2 && style(tokens[1], &v[0])) {
      (word == "STYLE" ? d.style : d.exStyle) = static_cast<DWORD>(v[0]);
    } else if (word == "CAPTION" && tokens.size() == 2 && tokens[1].second) {
      d.caption = Utf8ToWide(tokens[1].first);
    } else if (word == "FONT" && tokens.size() == 3 && number(tokens[1], &v[0]) && tokens[2].second) {
      d.pointSize = static_cast<int>(v[0]);
      d.fontFace = Utf8ToWide(tokens[2].first);
    } else if (word == "CONTROL" && (tokens.size() == 9 || tokens.size() == 10) && tokens[1].second && tokens[3].second) {
      // The tokens after CONTROL are text, id, class, style, x, y, width, height and an optional
      // extended style. Text and class must be quoted.
      DialogItemTemplate item;
      item.text = Utf8ToWide(tokens[1].first);
      item.className = Utf8ToWide(tokens[3].first);
      long id = 0;
      long styleBits = 0;
      if (!number(tokens[2], &id) || !style(tokens[4], &styleBits)) return fail("bad CONTROL id or style");
      for (int i = 0; i < 4; ++i) {
        if (!number(tokens[static_cast<size_t>(i) + 5], &v[i])) return fail("bad CONTROL rectangle");
      }
      if (tokens.size() == 10 && !style(tokens[9], &v[4])) return fail("bad CONTROL extended style");
      item.id = static_cast<int>(id);
      item.style = static_cast<DWORD>(styleBits);
      item.exStyle = static_cast<DWORD>(v[4]);
      item.rect = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]), static_cast<LONG>(v[1] + v[3])};
      d.items.push_back(std::move(item));
    } else {
      return fail("unknown or malformed statement " + word);
    }
  }
  // The DIALOG line may stand anywhere in the text, but without it the dialog has no rectangle.
  if (!haveHeader) return fail("no DIALOG line");
  *out = std::move(d);
  return true;
}

bool LoadDialogTemplate(HINSTANCE module, LPCWSTR name, DialogTemplate* out) {
  const ResourceEntry* e = Find(Module(module), "DIALOG", NameToId(name));
  if (!e || !out) return false;
  // Returns false for a malformed template as for a missing one, with the error text dropped and
  // *out unchanged.
  return ParseDialogTemplate(std::string(reinterpret_cast<const char*>(e->data), e->size), out, nullptr);
}
