#pragma once
// The registry accessor: one connected root key and at most one open subkey below it, over the
// registry store. Made on the stack for one task and owned by the thread that made it (no lock).
// Every operation leaves its result code in the last error: 0 success, 2 missing key or value,
// 6 no key open (or a remote HKEY_CLASSES_ROOT), 53 a remote machine, 87 a missing name,
// 234 data larger than the buffer, 259 the end of an enumeration.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/RegistryStore.h"

class CRegistryKey {
 public:
  using Root = calder::platform::RegistryRoot;
  static constexpr std::size_t kBufferChars = 1024;  // name and class buffers
  static constexpr std::size_t kStringBytes = 1024;  // what GetString offers the store

  // Connects to the root of the local machine (machineName null) and reports failure only through
  // the last error.
  CRegistryKey(Root root, const char16_t* machineName);
  ~CRegistryKey();
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  bool Connect(Root root, const char16_t* machineName);
  // Closes the open key and opens the subkey (null: the root itself); with createIfMissing a
  // missing key is created with every key above it. access is accepted and not checked.
  bool OpenKey(const char16_t* subKey, bool createIfMissing, uint32_t access);
  bool CreateKey(const char16_t* subKey, const char16_t* keyClass, uint32_t options,
                 uint32_t access, void* security, uint32_t* disposition);

  // The text of a value of at most 1024 bytes, up to its first terminator; false and an empty text
  // when the value is missing, too long or no key is open. The stored type is not checked.
  bool GetString(const char16_t* valueName, std::u16string& text);
  std::u16string GetStringOrDefault(const char16_t* valueName, const std::u16string& defaultText);
  // At most 4 bytes of the value as a little-endian word (zero-extended), else the default.
  uint32_t GetDword(const char16_t* valueName, uint32_t defaultValue);
  // The raw data of the value; size holds the buffer's size on entry and the data's on return.
  bool GetBinary(const char16_t* valueName, void* buffer, uint32_t* size);
  // The subkey at index in sorted order; false only past the last one.
  bool EnumKey(uint32_t index, std::u16string& name, std::u16string& keyClass);
  // The value at index in sorted order; data and size may be null when only the name is wanted.
  bool EnumValue(uint32_t index, std::u16string& name, void* data, uint32_t* size, uint32_t* type);

  // Writing values of the open key (the system's value-setting call on the open key).
  bool SetValue(const char16_t* valueName, uint32_t type, const void* data, uint32_t size);
  bool SetString(const char16_t* valueName, const std::u16string& text);
  bool SetDword(const char16_t* valueName, uint32_t value);

  int32_t GetLastError() const { return lastError_; }
  const std::u16string& GetMachineName() const { return machineName_; }
  const std::u16string& GetKeyPath() const { return keyPath_; }
  const std::u16string& GetRootName() const { return rootName_; }
  uint64_t GetLastWriteTime() const { return lastWriteTime_; }
  bool IsKeyOpen() const { return keyOpen_; }
  bool IsConnected() const { return connected_; }

  static constexpr uint32_t kCreatedNewKey = 1;
  static constexpr uint32_t kOpenedExistingKey = 2;

 private:
  void Reset();
  void CloseKey();

  int32_t lastError_ = 0;
  std::u16string machineName_;
  std::u16string keyPath_;
  std::u16string rootName_;
  uint64_t lastWriteTime_ = 0;
  std::u16string openPath_;
  bool keyOpen_ = false;
  Root root_ = Root::CurrentUser;
  bool connected_ = false;
};
