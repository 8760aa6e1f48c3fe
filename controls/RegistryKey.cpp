/*
 * Gives registry-style access to keys and values on top of the platform layer's registry
 * functions. Connect picks a root, OpenKey or CreateKey then picks a key, and the value and
 * enumeration calls work on that key. No system handle is held: an open key is just root_,
 * openPath_ and the keyOpen_ flag, and each call passes the path down again. Results of the calls
 * are left in lastError_, where 0 means success.
 */
#include "controls/RegistryKey.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/PlatformText.h"

namespace {

namespace reg = calder::platform;

constexpr int32_t kErrorInvalidHandle = 6;
constexpr int32_t kErrorBadNetPath = 53;

std::u16string LocalComputerName() {
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it off.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return calder::platform::Utf8ToWide(name);
}

const char16_t* RootName(CRegistryKey::Root root) {
  switch (root) {
    case CRegistryKey::Root::ClassesRoot: return u"HKEY_CLASSES_ROOT";
    case CRegistryKey::Root::CurrentUser: return u"HKEY_CURRENT_USER";
    case CRegistryKey::Root::LocalMachine: return u"HKEY_LOCAL_MACHINE";
    case CRegistryKey::Root::Users: return u"HKEY_USERS";
  }
  return u"Unknown";
}

}  // namespace

// A refused machine name leaves the object unconnected, with the reason in lastError_; opening a
// key then fails until Connect succeeds.
CRegistryKey::CRegistryKey(Root root, const char16_t* machineName) { Connect(root, machineName); }

CRegistryKey::~CRegistryKey() {
  if (connected_) {
    CloseKey();
    Reset();
  }
}

void CRegistryKey::Reset() {
  machineName_.clear();
  keyPath_.clear();
  rootName_.clear();
  openPath_.clear();
  keyOpen_ = false;
  connected_ = false;
  lastError_ = 0;
  lastWriteTime_ = 0;
}

// Leaves keyPath_ alone, so it still names the last key opened, whereas openPath_ is only set
// while a key is open.
void CRegistryKey::CloseKey() {
  keyOpen_ = false;
  openPath_.clear();
}

// Drops the previous connection first, so a refused machine name also ends a connection that
// worked.
bool CRegistryKey::Connect(Root root, const char16_t* machineName) {
  if (connected_) {
    CloseKey();
    Reset();
  }
  // Only this machine's store exists: another machine's name cannot be reached.
  const std::u16string local = LocalComputerName();
  // Null, an empty name, the host name and the host name after two backslashes all count as local.
  // The comparison is exact, including case: on host "studio", "STUDIO" is remote.
  const bool remote = machineName && *machineName && machineName != local &&
                      std::u16string(u"\\\\") + local != machineName;
  if (remote) {
    lastError_ = root == Root::ClassesRoot ? kErrorInvalidHandle : kErrorBadNetPath;
    return false;
  }
  root_ = root;
  connected_ = true;
  lastError_ = 0;
  machineName_ = machineName ? std::u16string(machineName) : local;
  rootName_ = RootName(root);
  return true;
}

// The current key is closed first, so after a failure no key is open. A null subKey opens the
// empty path under the root.
bool CRegistryKey::OpenKey(const char16_t* subKey, bool createIfMissing, uint32_t access) {
  CloseKey();
  if (!connected_) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  const std::u16string path = subKey ? subKey : u"";
  lastError_ = reg::RegistryOpenKey(root_, path);
  if (lastError_ == 0) {
    openPath_ = path;
    keyPath_ = path;
    keyOpen_ = true;
    return true;
  }
  // Tried after any failed open, not just for a missing key; CreateKey then replaces the error,
  // and it rejects a null subKey.
  if (createIfMissing) return CreateKey(subKey, nullptr, 0, access, nullptr, nullptr);
  return false;
}

bool CRegistryKey::CreateKey(const char16_t* subKey, const char16_t*, uint32_t, uint32_t, void*,
                             uint32_t* disposition) {
  CloseKey();
  if (!subKey) {
    lastError_ = reg::kRegistryInvalidParameter;
    return false;
  }
  if (!connected_) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  bool created = false;
  lastError_ = reg::RegistryCreateKey(root_, subKey, &created);
  if (lastError_ != 0) return false;
  // Written only on success; on failure the caller's variable keeps its old value.
  if (disposition) *disposition = created ? kCreatedNewKey : kOpenedExistingKey;
  openPath_ = subKey;
  keyPath_ = subKey;
  keyOpen_ = true;
  return true;
}

// Takes the stored bytes as UTF-16 text without checking the value's type. The text is cleared
// first, so it is empty after any failure.
bool CRegistryKey::GetString(const char16_t* valueName, std::u16string& text) {
  text.clear();
  if (!keyOpen_) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  std::vector<uint8_t> data;
  lastError_ = reg::RegistryQueryValue(root_, openPath_, valueName ? valueName : u"", nullptr, &data);
  if (lastError_ != 0) return false;
  if (data.size() > kStringBytes) {
    lastError_ = reg::kRegistryMoreData;
    return false;
  }
  // Low byte first: 41 00 gives "A". Reading stops at the first null character, and an odd last
  // byte is ignored.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return true;
}

// A stored empty string also gives the default; only lastError_ tells it from a failed read.
std::u16string CRegistryKey::GetStringOrDefault(const char16_t* valueName,
                                                const std::u16string& defaultText) {
  std::u16string text;
  if (!GetString(valueName, text) || text.empty()) return defaultText;
  return text;
}

uint32_t CRegistryKey::GetDword(const char16_t* valueName, uint32_t defaultValue) {
  if (!valueName) {
    lastError_ = reg::kRegistryInvalidParameter;
    return defaultValue;
  }
  if (!keyOpen_) {
    lastError_ = kErrorInvalidHandle;
    return defaultValue;
  }
  std::vector<uint8_t> data;
  lastError_ = reg::RegistryQueryValue(root_, openPath_, valueName, nullptr, &data);
  if (lastError_ != 0) return defaultValue;
  if (data.size() > 4) {
    lastError_ = reg::kRegistryMoreData;
    return defaultValue;
  }
  uint32_t value = 0;
  // Low byte first, with missing high bytes as zero: the two bytes 34 12 give 0x1234, and an empty
  // value gives 0 rather than the default.
  for (std::size_t i = 0; i < data.size(); ++i) value |= static_cast<uint32_t>(data[i]) << (8 * i);
  return value;
}

// On entry *size is the buffer's capacity, on return the stored size. It is also set when the data
// does not fit, so the caller can retry with a larger buffer; a failed query leaves it unchanged.
bool CRegistryKey::GetBinary(const char16_t* valueName, void* buffer, uint32_t* size) {
  if (!valueName || !buffer || !size) {
    lastError_ = reg::kRegistryInvalidParameter;
    return false;
  }
  if (!keyOpen_) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  std::vector<uint8_t> data;
  lastError_ = reg::RegistryQueryValue(root_, openPath_, valueName, nullptr, &data);
  if (lastError_ != 0) return false;
  const bool fits = data.size() <= *size;
  *size = static_cast<uint32_t>(data.size());
  if (!fits) {
    lastError_ = reg::kRegistryMoreData;
    return false;
  }
  // The data pointer of an empty vector may be null, which memcpy must not be given.
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  return true;
}

// Other errors return true with an empty name, so a caller has to look at the last error as well
// as the result. The class text always comes back empty.
bool CRegistryKey::EnumKey(uint32_t index, std::u16string& name, std::u16string& keyClass) {
  name.clear();
  keyClass.clear();
  if (!keyOpen_) {
    lastError_ = kErrorInvalidHandle;
    return true;  // only the end of the list gives false
  }
  std::u16string found;
  lastError_ = reg::RegistryEnumKey(root_, openPath_, index, &found);
  if (lastError_ == reg::kRegistryNoMoreItems) return false;
  if (lastError_ == 0) {
    if (found.size() >= kBufferChars)
      lastError_ = reg::kRegistryMoreData;
    else
      name = found;
  }
  return true;
}

// Unlike EnumKey, gives false for every error, not just at the end. Data is copied only when size
// is given too; size without data just asks for the length. The type and name are written only on
// success.
bool CRegistryKey::EnumValue(uint32_t index, std::u16string& name, void* data, uint32_t* size,
                             uint32_t* type) {
  name.clear();
  if (!keyOpen_) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  std::u16string found;
  std::vector<uint8_t> bytes;
  uint32_t foundType = 0;
  lastError_ = reg::RegistryEnumValue(root_, openPath_, index, &found, &foundType, &bytes);
  if (lastError_ != 0) return false;
  if (found.size() >= kBufferChars) {
    lastError_ = reg::kRegistryMoreData;
    return false;
  }
  if (size) {
    const bool fits = bytes.size() <= *size;
    *size = static_cast<uint32_t>(bytes.size());
    if (data && !fits) {
      lastError_ = reg::kRegistryMoreData;
      return false;
    }
    if (data && !bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  }
  if (type) *type = foundType;
  name = found;
  return true;
}

bool CRegistryKey::SetValue(const char16_t* valueName, uint32_t type, const void* data,
                            uint32_t size) {
  if (!keyOpen_) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  lastError_ = reg::RegistrySetValue(root_, openPath_, valueName ? valueName : u"", type, data, size);
  return lastError_ == 0;
}

// Stores each character low byte first and counts the terminating null in the size: "Hi" becomes
// 48 00 69 00 00 00, 6 bytes. GetString's limit of kStringBytes includes that terminator.
bool CRegistryKey::SetString(const char16_t* valueName, const std::u16string& text) {
  std::vector<uint8_t> data;
  for (char16_t c : text) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return SetValue(valueName, reg::kRegSz, data.data(), static_cast<uint32_t>(data.size()));
}

// Builds the bytes by shifting, so the stored order does not depend on the processor: 0x12345678
// is stored as 78 56 34 12, the order GetDword reads.
bool CRegistryKey::SetDword(const char16_t* valueName, uint32_t value) {
  const uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return SetValue(valueName, reg::kRegDword, data, 4);
}
