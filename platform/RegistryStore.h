#pragma once
// The registry store: one file-backed tree of keys and values per root, in place of the system
// registry. Any thread but the audio thread (every call reads, and a change writes, a file).
//
// Files live in $CALDER_REGISTRY_DIR when set (tests point it at a temporary folder), else in
// $XDG_CONFIG_HOME/calder/registry, else in ~/.config/calder/registry; one text file per root.
// Key paths are separated by backslashes and compared without regard to ASCII case, like the
// system's; names keep the case they were created with. Enumeration is sorted by the folded name.
// A change is written to a temporary file that then replaces the store (rename), under an
// advisory file lock, so a reader never sees half a file.
//
// Results are the system's error codes: 0 success, 2 missing key or value, 87 bad parameter,
// 234 data larger than the buffer, 259 no more items, 1009 unreadable store, 1013 write failure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace calder::platform {

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine, Users };

inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

inline constexpr int32_t kRegistryOk = 0;
inline constexpr int32_t kRegistryNotFound = 2;
inline constexpr int32_t kRegistryInvalidHandle = 6;
inline constexpr int32_t kRegistryInvalidParameter = 87;
inline constexpr int32_t kRegistryMoreData = 234;
inline constexpr int32_t kRegistryNoMoreItems = 259;
inline constexpr int32_t kRegistryBadStore = 1009;
inline constexpr int32_t kRegistryWriteFault = 1013;

// Folder and file of a root's store.
std::string RegistryFolder();
std::string RegistryFile(RegistryRoot root);

// 0 when the key exists (the empty path is the root itself), else 2.
int32_t RegistryOpenKey(RegistryRoot root, const std::u16string& path);
// Creates the key and every missing key above it; `created` tells whether it was new.
int32_t RegistryCreateKey(RegistryRoot root, const std::u16string& path, bool* created = nullptr);
// Deletes the key with everything below it.
int32_t RegistryDeleteKey(RegistryRoot root, const std::u16string& path);

// Type and raw data of a value (a string is UTF-16LE with its terminator, a DWORD 4 bytes LE).
int32_t RegistryQueryValue(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                           uint32_t* type, std::vector<uint8_t>* data);
// Stores a value in an existing key (2 when the key is missing).
int32_t RegistrySetValue(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                         uint32_t type, const void* data, std::size_t size);
int32_t RegistryDeleteValue(RegistryRoot root, const std::u16string& path,
                            const std::u16string& name);

// The index-th subkey or value of a key in sorted order; 259 past the last.
int32_t RegistryEnumKey(RegistryRoot root, const std::u16string& path, uint32_t index,
                        std::u16string* name);
int32_t RegistryEnumValue(RegistryRoot root, const std::u16string& path, uint32_t index,
                          std::u16string* name, uint32_t* type, std::vector<uint8_t>* data);

// Conveniences over the calls above.
int32_t RegistrySetString(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                          const std::u16string& text);
int32_t RegistrySetDword(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                         uint32_t value);
// The text of a string value up to its terminator; false when missing.
bool RegistryGetString(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                       std::u16string* text);
// A value of at most 4 bytes as a little-endian word, else the default.
uint32_t RegistryGetDword(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                          uint32_t defaultValue);

}  // namespace calder::platform
