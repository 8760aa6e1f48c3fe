// User-interface thread.
#include "app/dialogs/PersistentDialog.h"

#include <cstring>
#include <vector>

#include "engine/TesselEngineStart.h"
#include "platform/RegistryStore.h"

using namespace calder::platform;

namespace {
// Copies a window's named integers and strings between its two maps and one registry key of the
// current user. The windows share one settings key, a function-local static that starts as
// kTesselSettingsKey; SetSettingsKey replaces it for later calls of KeyPath, Load and Save. An
// empty GetKeyName gives an empty path, which ends Load right after OnBeforeLoad and makes Save do
// nothing. Load does not clear the maps, so entries set in OnBeforeLoad act as defaults that a
// stored value of the same name replaces.
std::u16string& Key() {
  static std::u16string key = kTesselSettingsKey;
  return key;
}
}  // namespace

void PersistentDialog::SetSettingsKey(const std::u16string& key) { Key() = key; }
const std::u16string& PersistentDialog::SettingsKey() { return Key(); }

std::u16string PersistentDialog::KeyPath() const {
  const std::u16string name = GetKeyName();
  return name.empty() ? std::u16string() : SettingsKey() + u"\\" + name;
}

int32_t PersistentDialog::IntegerOr(const std::u16string& name, int32_t fallback) const {
  const auto it = integers.find(name);
  return it == integers.end() ? fallback : it->second;
}

void PersistentDialog::Load() {
  OnBeforeLoad();
  const std::u16string path = KeyPath();
  if (path.empty() || RegistryOpenKey(RegistryRoot::CurrentUser, path) != kRegistryOk) return;
  for (uint32_t index = 0;; ++index) {
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (RegistryEnumValue(RegistryRoot::CurrentUser, path, index, &name, &type, &data) != kRegistryOk) break;
    if (type == kRegDword) {
      if (data.size() == 4) {
        uint32_t v = 0;
        std::memcpy(&v, data.data(), 4);
        integers[name] = static_cast<int32_t>(v);
      } else {
        // A DWORD of the wrong size keeps the value already in the map and becomes 0 without one.
        integers.try_emplace(name, 0);
      }
    } else if (type == kRegSz) {
      std::u16string text;
      // Bytes pair up low byte first, so 0x41 0x00 gives 'A'; an odd last byte is dropped.
      for (size_t i = 0; i + 1 < data.size() && text.size() < 1024; i += 2) {
        const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        text += c;
      }
      strings[name] = text;
    }
  }
}

void PersistentDialog::Save() {
  const std::u16string path = KeyPath();
  if (path.empty() || RegistryCreateKey(RegistryRoot::CurrentUser, path) != kRegistryOk) return;
  for (const auto& [name, value] : integers) RegistrySetDword(RegistryRoot::CurrentUser, path, name, static_cast<uint32_t>(value));
  for (const auto& [name, text] : strings) RegistrySetString(RegistryRoot::CurrentUser, path, name, text);
}
