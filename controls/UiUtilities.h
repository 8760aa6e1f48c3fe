#pragma once
// Small helpers of the user interface: rounding, byte counts as text, the table between file
// extensions and four-character type tags, file names for objects, path characters, searches up
// the window tree, directory creation with missing parents, and item-ID lists of shell items.
//
// Paths: Linux paths; "/" is the separator (a "\" is taken as one too where a path is split).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/window/User.h"

int RoundFloatToInt(float x);
int RoundDoubleToInt(double x);

// Units of FormatByteSize.
enum ByteSizeUnit { kByteSizeNone = 0, kByteSizeAuto = 1, kByteSizeBytes = 2, kByteSizeKB = 3, kByteSizeMB = 4, kByteSizeGB = 5 };
std::u16string FormatByteSize(int64_t bytes, int unit);

// Four characters as the 32-bit value of their bytes in this order ('K','9','B','0').
constexpr uint32_t MakeFileTag(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<unsigned char>(a)) | (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 16) | (static_cast<uint32_t>(static_cast<unsigned char>(d)) << 24);
}
inline constexpr uint32_t kNullFileTag = MakeFileTag('n', 'u', 'l', 'l');

struct ExtensionTag {
  const char16_t* extension;
  uint32_t tag;
};
// The 17 rows, searched from the first.
const ExtensionTag* ExtensionTable(size_t* count);
uint32_t TagFromExtension(std::u16string_view extension);  // kNullFileTag when none matches
std::u16string FileNameForObject(const std::u16string& name, uint32_t tag);
// Every character a file name cannot hold (path separators included) becomes "-".
std::u16string ReplaceInvalidPathChars(const std::u16string& text);

// Always true here: the platform layer has every feature the older systems lacked.
bool IsWindowsXPOrLater();
HWND FindAncestorWithStyle(HWND window, DWORD styleBits);
HWND FindAncestorByClassName(HWND window, const char16_t* className);

// Creates the directory and its missing parents; false (errno EEXIST) when a file is in the way.
bool CreateDirectoryPath(const std::u16string& path);

// Results of the shell-object calls.
using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// The user-interface objects an item hands out.
enum ShellInterfaceId { IID_IContextMenu = 1 };
class CShellContextMenu;

// A list of shell items. Here a shell item is one component of a file-system path, so a list is a
// path: each item is its 16-bit byte count followed by the component in UTF-16, and a 2-byte zero
// ends the list. Null is the empty list (the desktop, the root of every path).
class ItemIdList {
 public:
  ItemIdList() = default;
  ItemIdList(const ItemIdList& other) { CopyFrom(other.list_); }
  ItemIdList& operator=(const ItemIdList& other) {
    if (this != &other) CopyFrom(other.list_);
    return *this;
  }
  ~ItemIdList() { Free(); }

  void Free();
  size_t GetSize() const;  // the item byte counts plus 2; 0 for null
  void CopyFrom(const unsigned char* list);
  // The list of a path; a path that does not exist leaves the list null (false).
  bool ParseDisplayName(const std::u16string& path);
  bool SplitLast(ItemIdList* parent, ItemIdList* last) const;
  void Combine(const ItemIdList& first, const ItemIdList& second);
  ItemIdList Concat(const ItemIdList& other) const;
  bool IsEqual(const ItemIdList& other) const;
  // The full path of the list ("/" for the empty list); false for null.
  bool GetDisplayName(std::u16string* out) const;
  // The user-interface object of the last item, made by its parent folder: the context menu of a
  // file or folder (IID_IContextMenu). E_INVALIDARG for the empty list, E_FAIL when the item does
  // not exist, E_NOINTERFACE for other ids.
  HRESULT GetUIObjectOf(int interfaceId, std::unique_ptr<CShellContextMenu>* out, HWND owner) const;

  const unsigned char* Get() const { return list_; }
  // Builds a list from raw items (tests and callers that assemble items).
  static ItemIdList FromItems(const std::u16string* components, size_t count);

 private:
  unsigned char* list_ = nullptr;
};
