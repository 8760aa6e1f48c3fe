#pragma once
// The instrument's settings in the registry store: the one table of the Settings key's values
// (name, type, default, range) and the subkey of the floating keyboard, and the reader and writer
// every part of the program goes through. Any thread but the audio thread; one object per thread.
//
// Reading: a missing value, a missing key or a value of the wrong type gives the default; a value
// outside its range is clamped (or, where the table says so, read as the default); signed values
// are read as signed 32-bit numbers (a stored -3 is -3, not 4294967293).
//
// Writing: a value is written only when it differs from what this object last read or wrote, or
// when the store does not hold it yet. Two instances (two plug-ins, or the plug-in and the
// program started twice) therefore never put a stale value over a newer one the other wrote:
// each writes only what it changed itself.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegistryStore.h"

enum class TesselSettingType : uint8_t {
  Dword,   // unsigned 32-bit (booleans: non-zero is true)
  Signed,  // a DWORD read as a signed 32-bit number
  String,
  Binary,
};

// What a value outside [minimum, maximum] reads as.
enum class TesselOutOfRange : uint8_t { Clamp, Default };

struct TesselSettingSpec {
  const char16_t* subkey;  // "" for the Settings key itself
  const char16_t* name;
  TesselSettingType type;
  int32_t defaultValue;  // DWORD types
  int32_t minimum;
  int32_t maximum;
  TesselOutOfRange outOfRange;
  // String types: the default text (null: computed, see TesselSettingDefaultText).
  const char16_t* defaultText;
};

// The whole table: the Settings key's values (the 23 controller assignments, the MIDI input rows
// and the stand-alone program's additions included) and the "Floating Keyboard" subkey.
std::span<const TesselSettingSpec> TesselSettingsTable();
// The row of a value (subkey "" for the Settings key); null for a name the table does not know.
const TesselSettingSpec* FindTesselSetting(std::u16string_view subkey, std::u16string_view name);
// The default of a string value, computed where the table says so: "Bank Directory" is the
// program folder, "Recording Directory" the user's temporary folder.
std::u16string TesselSettingDefaultText(const TesselSettingSpec& spec);

// Keys and folders (paths below HKEY_CURRENT_USER, no root).
inline constexpr char16_t kTesselCompanyName[] = u"Halvard Ziviridadizu";
inline constexpr char16_t kTesselAppTitle[] = u"Calder Nova";
inline constexpr char16_t kTesselVstAppTitle[] = u"Calder Nova VSTi";
// "Software\<company>\<title>"
std::u16string TesselAppRegistryPath(std::u16string_view appTitle);
// The application key + "\Settings".
std::u16string TesselSettingsRegistryPath(std::u16string_view appTitle);
// "Software\<company>\\Tamberline Family" (two backslashes before the last name: the store takes
// the empty name between them as written, and the template store builds it the same way).
std::u16string TesselFamilyRegistryPath();
// The folder the bank dialogs and the template store start in: the per-user data folder.
std::u16string TesselProgramFolder();

// Copies the application key's "Templates\" subtree (values and subkeys) to the family key's
// "Templates\"; nothing, not even the family key, is made without a source. True when copied.
bool CopyTesselTemplatesKey(std::u16string_view appRegistryPath);
// Copies every value and subkey of one key into another (created when missing); the source stays.
bool CopyRegistryTree(calder::platform::RegistryRoot root, const std::u16string& from, const std::u16string& to);

class TesselSettings {
 public:
  // `settingsKey`: the Settings key below HKEY_CURRENT_USER (the program's or the plug-in's).
  explicit TesselSettings(std::u16string settingsKey);

  const std::u16string& Key() const { return key_; }

  // Reads through the table (a name the table does not know is read unclamped, default 0 or "").
  int32_t GetInt(std::u16string_view name) { return GetInt(u"", name); }
  int32_t GetInt(std::u16string_view subkey, std::u16string_view name);
  // A DWORD value with a default of the caller's (the controller assignments: missing means keep
  // the built-in one); false when missing or of the wrong type.
  bool TryGetInt(std::u16string_view name, int32_t* value);
  bool GetBool(std::u16string_view name) { return GetInt(name) != 0; }
  std::u16string GetString(std::u16string_view name);
  std::vector<uint8_t> GetBinary(std::u16string_view name);

  // Writes when the value changed since this object last saw it, or the store lacks it; false only
  // when a write was needed and failed (a key that cannot be made is skipped silently otherwise).
  bool SetInt(std::u16string_view name, int32_t value) { return SetInt(u"", name, value); }
  bool SetInt(std::u16string_view subkey, std::u16string_view name, int32_t value);
  bool SetString(std::u16string_view name, const std::u16string& text);
  bool SetBinary(std::u16string_view name, const std::vector<uint8_t>& data);
  // Removes a value of the key or a subkey (the floating keyboard's "Show" when a frame owns it).
  void Remove(std::u16string_view subkey, std::u16string_view name);

 private:
  std::u16string PathOf(std::u16string_view subkey) const;
  bool Query(std::u16string_view subkey, std::u16string_view name, uint32_t* type, std::vector<uint8_t>* data);
  bool Write(std::u16string_view subkey, std::u16string_view name, uint32_t type, const std::vector<uint8_t>& data);

  std::u16string key_;
  // What this object last read or wrote of each value, by "subkey\name".
  std::map<std::u16string, std::vector<uint8_t>> seen_;
};
