#pragma once
// A window that keeps its values in the settings: integer and string values by name, read from
// the window's own key below the application's settings key when the window is made and written
// back when it closes. An entry read and not rewritten by the window is written back unchanged, so
// a window that must not rewrite a value erases it in SaveState. User-interface thread.

#include <cstdint>
#include <map>
#include <string>

class PersistentDialog {
 public:
  virtual ~PersistentDialog() = default;
  // Fills the maps from the key: DWORD values as integers, string values (up to 1024 characters)
  // as strings; values of other types are left alone. Nothing when the key cannot be opened.
  virtual void Load();
  // Writes every entry (creating the key); nothing when it cannot be created.
  virtual void Save();
  virtual void SaveState() = 0;     // window -> maps
  virtual void RestoreState() = 0;  // maps -> window
  // The subkey below the settings key; empty: no settings at all.
  virtual std::u16string GetKeyName() const = 0;
  virtual void OnBeforeLoad() {}

  // The settings key the windows' keys are below (the build's own; the stand-alone program's by
  // default).
  static void SetSettingsKey(const std::u16string& key);
  static const std::u16string& SettingsKey();
  // The full key of this window, empty when it has none.
  std::u16string KeyPath() const;

  std::map<std::u16string, int32_t> integers;
  std::map<std::u16string, std::u16string> strings;
  // An integer entry, or `fallback` when the map has none.
  int32_t IntegerOr(const std::u16string& name, int32_t fallback) const;
};
