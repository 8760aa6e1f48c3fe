// Any thread but the audio thread.
#include "hub/TesselSettings.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/PlatformFolders.h"
#include "platform/PlatformText.h"

namespace {

using calder::platform::RegistryRoot;
using T = TesselSettingType;
using R = TesselOutOfRange;

// Rows that use this pair span the whole int32_t range, so Bounded returns their stored values
// unchanged, whatever out-of-range rule the row names.
constexpr int32_t kAny = INT32_MIN;
constexpr int32_t kAnyMax = INT32_MAX;
// GetInt returns -1 both for a missing assignment and for a stored -1, since these rows have an
// open range. A caller that must tell the two apart uses TryGetInt.
constexpr int32_t kMissing = -1;  // the controller assignments: missing keeps the built-in one

constexpr char16_t kKeyboard[] = u"Floating Keyboard";

// clang-format off
constexpr TesselSettingSpec kTable[] = {
    // The application's own values.
    {u"", u"Show Object Numbers",                      T::Dword,  0,     0,     2,      R::Clamp,   nullptr},
    {u"", u"Auto-clear Clip Indicators",               T::Dword,  0,     0,     1,      R::Clamp,   nullptr},
    {u"", u"Expand Tree Items When Selected",          T::Dword,  0,     0,     1,      R::Clamp,   nullptr},
    {u"", u"Select Preset When Editing in Multi Mode", T::Dword,  1,     0,     1,      R::Clamp,   nullptr},
    {u"", u"Knob Tracking",                            T::Dword,  0,     0,     2,      R::Default, nullptr},
    {u"", u"Knobsync MIDI Input",                      T::String, 0,     0,     0,      R::Clamp,   u""},
    // The engine's.
    {u"", u"Sample Rate",                T::Dword,  44100, 8000,  192000, R::Clamp,   nullptr},
    {u"", u"Buffer Size",                T::Dword,  128,   16,    8192,   R::Clamp,   nullptr},
    {u"", u"Streaming Preroll",          T::Dword,  1000,  0,     60000,  R::Clamp,   nullptr},
    {u"", u"Streaming Enable",           T::Dword,  1,     0,     1,      R::Clamp,   nullptr},
    {u"", u"Streaming Max Voice Count",  T::Dword,  64,    0,     256,    R::Clamp,   nullptr},
    {u"", u"Headroom",                   T::Signed, 7,     -12,   30,     R::Clamp,   nullptr},
    {u"", u"High Quality Interpolation", T::Dword,  1,     0,     1,      R::Clamp,   nullptr},
    {u"", u"Output Buses",               T::Dword,  1,     1,     19,     R::Clamp,   nullptr},
    {u"", u"Use Optimal Buffer Size",    T::Dword,  1,     0,     1,      R::Clamp,   nullptr},
    {u"", u"Receive Program Changes",    T::Dword,  1,     0,     1,      R::Clamp,   nullptr},
    {u"", u"External Tempo",             T::Dword,  0,     0,     1,      R::Clamp,   nullptr},
    {u"", u"CPU Cap",                    T::Dword,  60,    10,    80,     R::Clamp,   nullptr},
    {u"", u"Velocity Curve",             T::Dword,  0,     0,     23,     R::Default, nullptr},
    {u"", u"Volume Curve",               T::Dword,  0,     0,     2,      R::Default, nullptr},
    {u"", u"Volume Sensitivity",         T::Dword,  31,    0,     31,     R::Clamp,   nullptr},
    {u"", u"Preset Tempo Channel",       T::Dword,  1,     0,     16,     R::Clamp,   nullptr},
    {u"", u"MIDI Mode",                  T::Dword,  0,     0,     2,      R::Default, nullptr},
    {u"", u"Basic Channel",              T::Dword,  0,     0,     15,     R::Clamp,   nullptr},
    {u"", u"Undo Stack Autoclear",       T::Dword,  0,     0,     1,      R::Clamp,   nullptr},
    {u"", u"Undo Stack Size",            T::Dword,  100,   1,     500,    R::Clamp,   nullptr},
    {u"", u"Tuning",                     T::Signed, 0,     -100,  100,    R::Clamp,   nullptr},
    {u"", u"Transpose",                  T::Signed, 0,     -12,   12,     R::Clamp,   nullptr},
    {u"", u"Limiter Enable",             T::Dword,  0,     0,     1,      R::Clamp,   nullptr},
    {u"", u"Limiter Release",            T::Dword,  50,    0,     100,    R::Clamp,   nullptr},
    {u"", u"Master Volume",              T::Signed, 0,     -96,   10,     R::Clamp,   nullptr},
    // The real-time control sources' controller numbers, in slot order.
    {u"", u"Controller A", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller B", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller C", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller D", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller E", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller F", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller G", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller H", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller I", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller J", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller K", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller L", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller M", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller N", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller O", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Controller P", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Pitch",        T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Mod",          T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Pressure",     T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Pedal",        T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Footswitch 1", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Footswitch 2", T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    {u"", u"Thumbswitch",  T::Signed, kMissing, kAny, kAnyMax, R::Clamp, nullptr},
    // The MIDI input rows (the plug-in writes row 0 only).
    {u"", u"MIDI Input 0", T::String, 0, 0, 0, R::Clamp, u""},
    {u"", u"MIDI Input 1", T::String, 0, 0, 0, R::Clamp, u""},
    {u"", u"MIDI Input 2", T::String, 0, 0, 0, R::Clamp, u""},
    {u"", u"MIDI Input 3", T::String, 0, 0, 0, R::Clamp, u""},
    // The stand-alone program's audio driver.
    {u"", u"Audio Type",                     T::String, 0,    0, 0,       R::Clamp, u"ASIO"},
    {u"", u"ASIO Device Index",              T::Dword,  9999, 0, kAnyMax, R::Clamp, nullptr},
    {u"", u"Preferred ASIO Hardware Vendor", T::Dword,  0,    0, 0xFFFF,  R::Default, nullptr},
    // Dialogs and folders.
    {u"", u"Autoplay",            T::Dword,  0, 0, 1, R::Clamp, nullptr},
    {u"", u"Bank Directory",      T::String, 0, 0, 0, R::Clamp, nullptr},
    {u"", u"Import Directory",    T::String, 0, 0, 0, R::Clamp, u""},
    {u"", u"Recording Directory", T::String, 0, 0, 0, R::Clamp, nullptr},
    {u"", u"Audio Editor",        T::String, 0, 0, 0, R::Clamp, u""},
    // The stand-alone program's frame.
    {u"", u"Load Last File on Startup", T::Dword,  1,  0, 1,  R::Clamp, nullptr},
    {u"", u"Toolbar States",            T::Dword,  15, 0, 15, R::Default, nullptr},
    {u"", u"Window Placement",          T::Binary, 0,  0, 0,  R::Clamp, nullptr},
    // The floating keyboard.
    {kKeyboard, u"Show",   T::Dword,  0, 0,    1,      R::Clamp, nullptr},
    {kKeyboard, u"Size",   T::Signed, 0, 0,    5,      R::Clamp, nullptr},
    {kKeyboard, u"Latch",  T::Dword,  0, 0,    1,      R::Clamp, nullptr},
    {kKeyboard, u"Octave", T::Signed, 0, -2,   2,      R::Clamp, nullptr},
    {kKeyboard, u"X",      T::Signed, 0, kAny, kAnyMax, R::Clamp, nullptr},
    {kKeyboard, u"Y",      T::Signed, 0, kAny, kAnyMax, R::Clamp, nullptr},
};
// clang-format on

bool EqualFolded(std::u16string_view a, std::u16string_view b) {
  // The length test comes first because the loop indexes both views by the size of the first. Only
  // A to Z are folded, so accented letters must match exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// Lays the number out lowest byte first, the order GetInt puts back together. Going through
// uint32_t keeps the bit pattern of a negative number: -3 becomes FD FF FF FF.
std::vector<uint8_t> WordBytes(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Gives UTF-16 with the low byte first and a closing zero unit, so "A" becomes 41 00 00 00 and an
// empty text is still two bytes long. These exact bytes are what Write compares, so the terminator
// counts as part of the value.
std::vector<uint8_t> TextBytes(const std::u16string& text) {
  std::vector<uint8_t> data;
  data.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

// The inverse of TextBytes, but lenient with data written elsewhere: it stops at the first zero
// unit, accepts text without a terminator and drops an odd last byte.
std::u16string BytesText(const std::vector<uint8_t>& data) {
  std::u16string text;
  // Testing i + 1 rather than size() - 1 keeps the unsigned arithmetic from wrapping when the data
  // is empty.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == 0) break;
    text += c;
  }
  return text;
}

// What the object remembers of a value: its type, then its bytes.
std::vector<uint8_t> Stamp(uint32_t type, const std::vector<uint8_t>& data) {
  // The type goes in front so that the same bytes stored under another type count as a change and
  // are written again.
  std::vector<uint8_t> stamp;
  stamp.reserve(data.size() + 1);
  stamp.push_back(static_cast<uint8_t>(type));
  stamp.insert(stamp.end(), data.begin(), data.end());
  return stamp;
}

// Applies a row's range on reading. A Sample Rate of 4000 is clamped to 8000, while a Velocity
// Curve of 30 (range 0 to 23) reads as its default 0, since the nearest curve number would be an
// unrelated choice. Without a row the value passes through as it is.
int32_t Bounded(const TesselSettingSpec* spec, int32_t value) {
  if (!spec || (value >= spec->minimum && value <= spec->maximum)) return value;
  if (spec->outOfRange == TesselOutOfRange::Default) return spec->defaultValue;
  return std::clamp(value, spec->minimum, spec->maximum);
}

}  // namespace

// The span refers to the static table, so it and pointers to its rows stay valid for the whole run
// and nobody frees them.
std::span<const TesselSettingSpec> TesselSettingsTable() { return kTable; }

// Searches row by row and ignores ASCII case in both names. The first match wins, so a second row
// with the same subkey and name would not be reached.
const TesselSettingSpec* FindTesselSetting(std::u16string_view subkey, std::u16string_view name) {
  for (const TesselSettingSpec& spec : kTable)
    if (EqualFolded(spec.subkey, subkey) && EqualFolded(spec.name, name)) return &spec;
  return nullptr;
}

// A fixed default text wins, even an empty one; only rows with a null text reach the computed
// folders. Other rows with a null text, numeric ones included, give an empty string.
std::u16string TesselSettingDefaultText(const TesselSettingSpec& spec) {
  if (spec.defaultText) return spec.defaultText;
  if (EqualFolded(spec.name, u"Bank Directory")) return TesselProgramFolder();
  if (EqualFolded(spec.name, u"Recording Directory")) {
    std::error_code error;
    // The error_code overload reports failure without throwing, which lets a missing temporary
    // folder fall back to /tmp.
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    return calder::platform::Utf8ToWide(error ? std::string("/tmp") : temp.string());
  }
  return {};
}

std::u16string TesselAppRegistryPath(std::u16string_view appTitle) {
  return std::u16string(u"Software\\") + kTesselCompanyName + u"\\" + std::u16string(appTitle);
}

std::u16string TesselSettingsRegistryPath(std::u16string_view appTitle) {
  return TesselAppRegistryPath(appTitle) + u"\\Settings";
}

std::u16string TesselFamilyRegistryPath() {
  return std::u16string(u"Software\\") + kTesselCompanyName + u"\\\\Tamberline Family";
}

std::u16string TesselProgramFolder() {
  std::string folder = calder::platform::DataFolder();
  // Drops one trailing slash, but the size test keeps a bare "/" from turning into an empty path.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return calder::platform::Utf8ToWide(folder);
}

// Copies depth first: the values of a key, then each subkey by calling itself with both paths
// extended by the same name. It deletes nothing, so values that only the target has remain there.
// A failed item makes the result false but does not stop the rest, so false can also mean a
// partial copy.
bool CopyRegistryTree(RegistryRoot root, const std::u16string& from, const std::u16string& to) {
  using namespace calder::platform;
  // The source is opened before the target is created, so a missing source leaves no empty target
  // key behind.
  if (RegistryOpenKey(root, from) != kRegistryOk) return false;
  if (RegistryCreateKey(root, to) != kRegistryOk) return false;
  bool ok = true;
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Counts the index up until the store returns anything but success, which ends the list. The
  // call stands to the left of "&& ok" so that it still runs after an earlier failure; the other
  // way round, short-circuiting would skip the remaining values.
  for (uint32_t i = 0; RegistryEnumValue(root, from, i, &name, &type, &data) == kRegistryOk; ++i)
    ok = RegistrySetValue(root, to, name, type, data.data(), data.size()) == kRegistryOk && ok;
  for (uint32_t i = 0; RegistryEnumKey(root, from, i, &name) == kRegistryOk; ++i)
    ok = CopyRegistryTree(root, from + u"\\" + name, to + u"\\" + name) && ok;
  return ok;
}

bool CopyTesselTemplatesKey(std::u16string_view appRegistryPath) {
  // Expects the application key itself, as TesselAppRegistryPath builds it, not the Settings key
  // below it; Templates is a sibling of Settings.
  const std::u16string source = std::u16string(appRegistryPath) + u"\\Templates";
  if (calder::platform::RegistryOpenKey(RegistryRoot::CurrentUser, source) != calder::platform::kRegistryOk)
    return false;
  return CopyRegistryTree(RegistryRoot::CurrentUser, source, TesselFamilyRegistryPath() + u"\\Templates");
}

// ---- TesselSettings -----------------------------------------------------------------------------

TesselSettings::TesselSettings(std::u16string settingsKey) : key_(std::move(settingsKey)) {}

// An empty subkey must give the key without a trailing backslash, because the store would
// otherwise be asked for a different path.
std::u16string TesselSettings::PathOf(std::u16string_view subkey) const {
  return subkey.empty() ? key_ : key_ + u"\\" + std::u16string(subkey);
}

// The getters all read through here, which is how seen_ learns what the store held. It records the
// raw type and bytes before any type check or clamping. If 4000 is stored as Sample Rate, GetInt
// returns 8000 but the stamp says 4000, so a later SetInt of 8000 counts as a change and corrects
// the store.
bool TesselSettings::Query(std::u16string_view subkey, std::u16string_view name, uint32_t* type,
                           std::vector<uint8_t>* data) {
  const bool found = calder::platform::RegistryQueryValue(RegistryRoot::CurrentUser, PathOf(subkey),
                                                          std::u16string(name), type, data) ==
                     calder::platform::kRegistryOk;
  // Query, Write and Remove must build this id the same way. The map compares case exactly, unlike
  // FindTesselSetting, so one value needs one spelling throughout the program to share a single
  // stamp.
  std::u16string id = std::u16string(subkey) + u"\\" + std::u16string(name);
  if (found)
    seen_[std::move(id)] = Stamp(*type, *data);
  else
    seen_.erase(id);
  return found;
}

int32_t TesselSettings::GetInt(std::u16string_view subkey, std::u16string_view name) {
  const TesselSettingSpec* spec = FindTesselSetting(subkey, name);
  const int32_t fallback = spec ? spec->defaultValue : 0;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // The size test also guards the four indexed bytes below. A missing value, a wrong type or a
  // wrong length gives the table's default, or 0 for a name without a row.
  if (!Query(subkey, name, &type, &data) || type != calder::platform::kRegDword || data.size() != 4) return fallback;
  // The top byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by
  // 24 does not fit a signed int.
  const uint32_t word = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  // An unsigned value beyond the signed range is above every maximum.
  if (spec && spec->type == TesselSettingType::Dword && word > static_cast<uint32_t>(INT32_MAX))
    return spec->outOfRange == TesselOutOfRange::Default ? spec->defaultValue : spec->maximum;
  // The cast turns the stored pattern back into a signed number: FFFFFFFD becomes -3, which
  // Headroom (-12 to 30) accepts. A name without a row gets the same cast, so its values above
  // INT32_MAX come back negative.
  return Bounded(spec, static_cast<int32_t>(word));
}

// On false the caller's variable is left untouched, so it can be preset with the built-in value. A
// null pointer merely asks whether a well-formed value exists.
bool TesselSettings::TryGetInt(std::u16string_view name, int32_t* value) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!Query(u"", name, &type, &data) || type != calder::platform::kRegDword || data.size() != 4) return false;
  // Reads the value again through GetInt so that the row's range applies here too.
  if (value) *value = GetInt(name);
  return true;
}

// A stored empty text is returned as such; the default stands in only when the value is missing or
// not a text type. An expandable string comes back as stored, with its variables not expanded.
std::u16string TesselSettings::GetString(std::u16string_view name) {
  const TesselSettingSpec* spec = FindTesselSetting(u"", name);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (Query(u"", name, &type, &data) &&
      (type == calder::platform::kRegSz || type == calder::platform::kRegExpandSz))
    return BytesText(data);
  return spec ? TesselSettingDefaultText(*spec) : std::u16string();
}

// Empty data can mean a missing value, another type or a stored value of no bytes; callers cannot
// tell these apart.
std::vector<uint8_t> TesselSettings::GetBinary(std::u16string_view name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (Query(u"", name, &type, &data) && type == calder::platform::kRegBinary) return data;
  return {};
}

// Decides by comparing the new stamp with the remembered one. The same stamp writes only if the
// store lost the value, no stamp writes unless the store already holds these bytes, and a
// different stamp writes without looking. True therefore means that nothing failed, not that the
// store now holds this value.
bool TesselSettings::Write(std::u16string_view subkey, std::u16string_view name, uint32_t type,
                           const std::vector<uint8_t>& data) {
  using namespace calder::platform;
  const std::u16string id = std::u16string(subkey) + u"\\" + std::u16string(name);
  const std::u16string path = PathOf(subkey);
  const std::vector<uint8_t> stamp = Stamp(type, data);
  const auto seen = seen_.find(id);
  if (seen != seen_.end() && seen->second == stamp) {
    // Unchanged here: written only when the store lost it (another instance cannot have written a
    // newer value of something that is missing).
    uint32_t storedType = 0;
    std::vector<uint8_t> stored;
    // Mere presence is enough; the stored bytes are deliberately not compared. If this object read
    // 100 and another instance has since written 200, setting 100 here returns true and leaves the
    // 200 in place.
    if (RegistryQueryValue(RegistryRoot::CurrentUser, path, std::u16string(name), &storedType, &stored) == kRegistryOk)
      return true;
  } else if (seen == seen_.end()) {
    // Never read here: the store's value counts as seen when it is already this one.
    uint32_t storedType = 0;
    std::vector<uint8_t> stored;
    // Type and bytes must both match to skip the write. A missing or different value falls through
    // and is written, since this object has no earlier reading to call it unchanged.
    if (RegistryQueryValue(RegistryRoot::CurrentUser, path, std::u16string(name), &storedType, &stored) == kRegistryOk &&
        storedType == type && stored == data) {
      // Remembering the match puts later calls with the same value on the unchanged path, where
      // another instance's newer value is left alone.
      seen_[id] = stamp;
      return true;
    }
  }
  // The key is created only once a write is really needed, so saving unchanged settings does not
  // make keys.
  if (RegistryCreateKey(RegistryRoot::CurrentUser, path) != kRegistryOk) return false;
  if (RegistrySetValue(RegistryRoot::CurrentUser, path, std::u16string(name), type, data.data(), data.size()) !=
      kRegistryOk)
    return false;
  // Recorded only after the store accepted the value. Had it been set earlier, a failed write
  // would look like a value already seen, and a retry could be skipped.
  seen_[id] = stamp;
  return true;
}

// The range is not applied on writing. SetInt with a Sample Rate of 4000 stores 4000, and GetInt
// then returns 8000.
bool TesselSettings::SetInt(std::u16string_view subkey, std::u16string_view name, int32_t value) {
  return Write(subkey, name, calder::platform::kRegDword, WordBytes(value));
}

bool TesselSettings::SetString(std::u16string_view name, const std::u16string& text) {
  return Write(u"", name, calder::platform::kRegSz, TextBytes(text));
}

// The bytes are stored as given and are compared whole by Write, so a structure with changing
// padding would be written each time.
bool TesselSettings::SetBinary(std::u16string_view name, const std::vector<uint8_t>& data) {
  return Write(u"", name, calder::platform::kRegBinary, data);
}

// The result of the deletion is not reported; the stamp is dropped either way.
void TesselSettings::Remove(std::u16string_view subkey, std::u16string_view name) {
  calder::platform::RegistryDeleteValue(RegistryRoot::CurrentUser, PathOf(subkey), std::u16string(name));
  // Forgetting the stamp makes the next Write treat the value as never read. With the old stamp
  // kept, setting the former value again would yield to whatever another instance had stored in
  // the meantime.
  seen_.erase(std::u16string(subkey) + u"\\" + std::u16string(name));
}
