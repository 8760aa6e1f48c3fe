// User-interface thread (the helpers keep no state).
#include "controls/UiUtilities.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "controls/KitHelpers.h"
#include "platform/PlatformText.h"

// Halves move away from zero, because the cast drops the fraction after the shift: 2.5 becomes 3
// and -2.5 becomes -3. The rounded value must fit an int.
int RoundFloatToInt(float x) {
  const double d = x;  // the sum is not rounded to single precision
  return static_cast<int>(d >= 0 ? d + 0.5 : d - 0.5);
}

int RoundDoubleToInt(double x) { return static_cast<int>(x >= 0 ? x + 0.5 : x - 0.5); }

// Automatic mode steps up at each power of 1024: 1023 stays in bytes, 1024 goes to KB and 1048576
// to MB. The division drops the remainder, so 1536 bytes are given as 1 KB. kByteSizeNone yields
// an empty text, and an unknown unit counts as bytes.
std::u16string FormatByteSize(int64_t bytes, int unit) {
  if (unit == kByteSizeNone) return {};
  if (unit == kByteSizeAuto) {
    if (bytes < 1024) unit = kByteSizeBytes;
    else if (bytes <= 1048575) unit = kByteSizeKB;
    else if (bytes <= 1073741823) unit = kByteSizeMB;
    else unit = kByteSizeGB;
  }
  int64_t q = bytes;
  const char16_t* suffix = u" bytes";
  switch (unit) {
    case kByteSizeKB: q /= 1024; suffix = u" KB"; break;
    case kByteSizeMB: q /= 1024 * 1024; suffix = u" MB"; break;
    case kByteSizeGB: q /= int64_t{1024} * 1024 * 1024; suffix = u" GB"; break;
    default: break;
  }
  return FormatNumberGrouped(static_cast<int32_t>(q)) + suffix;
}

namespace {
// Row order decides ties in both directions. ".kvb" stands in several rows, and a search by
// extension stops at the first, K9B0; the later ones serve only the search by tag. ".aiff"
// precedes ".aif", so the AIFF tag produces ".aiff".
const ExtensionTag kExtensions[] = {
    {u".kvb", MakeFileTag('K', '9', 'B', '0')}, {u".k8b", MakeFileTag('K', '8', 'B', '0')},
    {u".k8r", MakeFileTag('K', '8', 'B', 'r')}, {u".k7x", MakeFileTag('K', 'v', 'B', '0')},
    {u".kjs", MakeFileTag('K', 'j', 'B', '0')}, {u".wav", MakeFileTag('W', 'A', 'V', 'E')},
    {u".aiff", MakeFileTag('A', 'I', 'F', 'F')}, {u".aif", MakeFileTag('A', 'I', 'F', 'F')},
    {u".mid", MakeFileTag('M', 'i', 'd', 'i')}, {u".gig", MakeFileTag('D', 'L', 'S', ' ')},
    {u".wtb", MakeFileTag('w', 't', 'b', 'k')}, {u".kvb", MakeFileTag('K', '8', 'P', '1')},
    {u".kvb", MakeFileTag('K', '9', 'P', '1')}, {u".kvb", MakeFileTag('K', '7', 'S', '1')},
    {u".kvb", MakeFileTag('K', '9', 'S', '1')}, {u".rx2", MakeFileTag('R', 'E', 'X', '2')},
    {u".mp3", MakeFileTag('M', 'P', '3', ' ')},
};

// Folds the letters A to Z only; other characters must match exactly.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}
}  // namespace

const ExtensionTag* ExtensionTable(size_t* count) {
  *count = sizeof kExtensions / sizeof kExtensions[0];
  return kExtensions;
}

// The extension is passed with its dot: ".WAV" finds the WAVE row, "wav" finds nothing.
uint32_t TagFromExtension(std::u16string_view extension) {
  for (const ExtensionTag& row : kExtensions)
    if (EqualNoCase(row.extension, extension)) return row.tag;
  return kNullFileTag;
}

// The first row with the tag supplies the extension, so "Piano" with K7S1 becomes "Piano.kvb",
// while "Piano.kvb" stays as it is. A tag outside the table adds nothing. Pass a bare name, not a
// path, since the last step turns separators into "-".
std::u16string FileNameForObject(const std::u16string& name, uint32_t tag) {
  std::u16string result = name;
  for (const ExtensionTag& row : kExtensions) {
    if (row.tag != tag) continue;
    const std::u16string_view ext(row.extension);
    if (result.size() < ext.size() || result.compare(result.size() - ext.size(), ext.size(), ext) != 0) result += ext;
    break;
  }
  return ReplaceInvalidPathChars(result);
}

// Each bad character is replaced one for one, so the length is kept: "a/b:c" becomes "a-b-c".
std::u16string ReplaceInvalidPathChars(const std::u16string& text) {
  // The characters no long file name may hold, here and on the systems banks travel to.
  std::u16string out = text;
  for (char16_t& c : out)
    if (c < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
        c == u'>' || c == u'|' || c == 0x7F)
      c = u'-';
  return out;
}

bool IsWindowsXPOrLater() { return true; }

// The search starts at the parent, so the window itself is not tested. One common bit is enough
// for a match when styleBits holds several.
HWND FindAncestorWithStyle(HWND window, DWORD styleBits) {
  for (HWND w = window ? GetAncestor(window, GA_PARENT) : nullptr; w; w = GetAncestor(w, GA_PARENT))
    if (static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) & styleBits) return w;
  return nullptr;
}

HWND FindAncestorByClassName(HWND window, const char16_t* className) {
  for (HWND w = window ? GetAncestor(window, GA_PARENT) : nullptr; w; w = GetAncestor(w, GA_PARENT)) {
    // Zeroed for each window, so a failed name query compares as an empty name. Only the first 127
    // characters of a class name take part.
    WCHAR buffer[128] = {};
    GetClassNameW(w, buffer, 128);
    if (std::u16string_view(buffer) == className) return w;
  }
  return nullptr;
}

// Works from the leaf upwards: it recurses until it meets an existing directory, then creates the
// missing levels on the way back. For "/a/b/c" with only "/a" present, "/a/b" is made first, then
// "/a/b/c".
bool CreateDirectoryPath(const std::u16string& path16) {
  std::string path = calder::platform::WideToUtf8(path16);
  // The length test keeps the root "/" from becoming an empty path.
  if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = EEXIST;
    return false;
  }
  const size_t slash = path.find_last_of("/\\");
  // A separator at position 0 means the parent is the root, which needs no creating; without a
  // separator the parent is the current directory.
  if (slash != std::string::npos && slash != 0) {
    if (!CreateDirectoryPath(calder::platform::Utf8ToWide(path.substr(0, slash)))) return false;
  }
  // EEXIST counts as success because another process may create the directory between the stat
  // call and this one.
  return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

// ---- ItemIdList ----

namespace {
// Each count includes its own two bytes, so adding it leads to the next item. The item "ab" takes
// 6 bytes and the whole list 8 with its end mark. The walk relies on that mark being present.
size_t ListSize(const unsigned char* list) {
  if (!list) return 0;
  size_t size = 0;
  for (;;) {
    uint16_t cb;
    std::memcpy(&cb, list + size, 2);
    if (cb == 0) return size + 2;
    size += cb;
  }
}

// The zero fill supplies the end mark, so builders write only the items. Free() releases the block
// with std::free, which is why it must come from calloc.
unsigned char* AllocList(size_t bytes) { return static_cast<unsigned char*>(std::calloc(bytes, 1)); }

// Returns independent copies, which lets callers free or replace the list afterwards. Null and the
// bare end mark both give no components.
std::vector<std::u16string> Components(const unsigned char* list) {
  std::vector<std::u16string> out;
  if (!list) return out;
  size_t at = 0;
  for (;;) {
    uint16_t cb;
    std::memcpy(&cb, list + at, 2);
    if (cb == 0) break;
    std::u16string c((cb - 2) / 2, u'\0');
    std::memcpy(c.data(), list + at + 2, cb - 2);
    out.push_back(std::move(c));
    at += cb;
  }
  return out;
}
}  // namespace

void ItemIdList::Free() {
  std::free(list_);
  list_ = nullptr;
}

size_t ItemIdList::GetSize() const { return ListSize(list_); }

// The copy is made before the old block is freed, so the source may be this list's own memory. A
// failed allocation leaves the list null.
void ItemIdList::CopyFrom(const unsigned char* list) {
  unsigned char* copy = nullptr;
  if (list) {
    const size_t size = ListSize(list);
    copy = AllocList(size);
    if (copy) std::memcpy(copy, list, size);
  }
  Free();
  list_ = copy;
}

// A count of 0 gives a list holding only the end mark, which is not null. Null here means the
// allocation failed.
ItemIdList ItemIdList::FromItems(const std::u16string* components, size_t count) {
  ItemIdList out;
  size_t size = 2;
  for (size_t i = 0; i < count; ++i) size += 2 + components[i].size() * 2;
  out.list_ = AllocList(size);
  if (!out.list_) return out;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    // The byte count must fit 16 bits, which limits a component to 32766 characters.
    const uint16_t cb = static_cast<uint16_t>(2 + components[i].size() * 2);
    std::memcpy(out.list_ + at, &cb, 2);
    std::memcpy(out.list_ + at + 2, components[i].data(), components[i].size() * 2);
    at += cb;
  }
  return out;
}

// realpath makes the path absolute and resolves links and dots, so the items describe the real
// location. Only the first 260 characters of the input are used.
bool ItemIdList::ParseDisplayName(const std::u16string& path) {
  Free();
  std::u16string copy = path.substr(0, 260);
  char resolved[4096];
  if (!::realpath(calder::platform::WideToUtf8(copy).c_str(), resolved)) return false;
  std::vector<std::u16string> parts;
  const std::u16string full = calder::platform::Utf8ToWide(resolved);
  // Skips the leading "/" of the absolute path; "/usr/lib" yields "usr" and "lib".
  size_t start = 1;
  while (start < full.size()) {
    size_t end = full.find(u'/', start);
    if (end == std::u16string::npos) end = full.size();
    if (end > start) parts.push_back(full.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return false;  // the root is the null list
  *this = FromItems(parts.data(), parts.size());
  return list_ != nullptr;
}

// A list of one item leaves the parent as the bare end mark, not null. A null list returns false
// with both outputs untouched, whereas a list without items clears them first.
bool ItemIdList::SplitLast(ItemIdList* parent, ItemIdList* last) const {
  if (!list_) return false;
  const auto parts = Components(list_);
  parent->Free();
  last->Free();
  if (parts.empty()) return false;
  *parent = FromItems(parts.data(), parts.size() - 1);
  *last = FromItems(&parts.back(), 1);
  return true;
}

// Both inputs are copied out before Free(), so either may be this object.
void ItemIdList::Combine(const ItemIdList& first, const ItemIdList& second) {
  auto parts = Components(first.list_);
  const auto more = Components(second.list_);
  // Must be read before Free(), which could null an input. Two null inputs give null; if one is a
  // bare end mark, the result is one too.
  const bool none = !first.list_ && !second.list_;
  parts.insert(parts.end(), more.begin(), more.end());
  Free();
  if (none) return;
  *this = FromItems(parts.data(), parts.size());
}

ItemIdList ItemIdList::Concat(const ItemIdList& other) const {
  ItemIdList out;
  out.Combine(*this, other);
  return out;
}

// Compares bytes, so case matters. Null (size 0) and the bare end mark (size 2) are different.
bool ItemIdList::IsEqual(const ItemIdList& other) const {
  const size_t a = GetSize();
  return a == other.GetSize() && (a == 0 || std::memcmp(list_, other.list_, a) == 0);
}

bool ItemIdList::GetDisplayName(std::u16string* out) const {
  if (!list_) return false;
  std::u16string path;
  for (const auto& c : Components(list_)) path += u"/" + c;
  *out = path.empty() ? u"/" : path;
  return true;
}
