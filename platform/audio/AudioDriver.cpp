// Class factory and driver list of the audio driver interface. Control thread only.
#include "platform/audio/AudioDriver.h"

#include <map>
#include <mutex>

#include "platform/RegistryStore.h"
#include "platform/audio/AudioBackends.h"

namespace calder::platform {

// The size is that of the container, not of the precision: packed 24-bit samples take 3 bytes, 24
// bits held in a 32-bit word take 4, so 256 samples fill 768 or 1024 bytes. An unlisted code gives
// 0, so check the result before dividing by it.
int AudioSampleBytes(int32_t type) noexcept {
  switch (type) {
    case kAudioInt16MSB:
    case kAudioInt16LSB:
      return 2;
    case kAudioInt24LSB:
      return 3;
    case kAudioInt32LSB:
    case kAudioInt32LSB24:
    case kAudioInt32MSB24:
    case kAudioFloat32LSB:
      return 4;
    default:
      return 0;
  }
}

namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Orders ids by their first differing byte, because AudioClassId itself defines only equality.
// Equal ids compare false both ways, which is how std::map recognises one key.
struct ClassLess {
  bool operator()(const AudioClassId& a, const AudioClassId& b) const {
    for (int i = 0; i < 16; ++i)
      if (a.bytes[i] != b.bytes[i]) return a.bytes[i] < b.bytes[i];
    return false;
  }
};

// Built on first use, like the map below, so a registration made during another file's static
// initialisation still finds both ready.
std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<AudioClassId, AudioDriverCreator, ClassLess>& Factory() {
  static std::map<AudioClassId, AudioDriverCreator, ClassLess> classes;
  return classes;
}

}  // namespace

// Bytes are kept in text order: "{5C7A..." makes bytes[0] = 5 * 16 + 12 = 92. *id is written only
// on success, and a null id merely validates the text.
bool AudioClassIdFromString(const std::u16string& text, AudioClassId* id) {
  // {8-4-4-4-12}
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return false;
  AudioClassId out;
  int byte = 0;
  for (size_t i = 1; i < 37;) {
    // The groups between the dashes have even lengths, so a digit pair never straddles a dash, and
    // the last pair ends at 36, just before the closing brace.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != u'-') return false;
      ++i;
      continue;
    }
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.bytes[byte++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
  }
  if (byte != 16) return false;
  if (id) *id = out;
  return true;
}

void RegisterAudioDriverClass(const AudioClassId& id, AudioDriverCreator creator) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  Factory()[id] = std::move(creator);
}

void UnregisterAudioDriverClass(const AudioClassId& id) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  Factory().erase(id);
}

std::unique_ptr<VAudioDriver> CreateAudioDriver(const AudioClassId& id,
                                                const std::u16string& subkey) {
  AudioDriverCreator creator;
  {
    // The creator is copied out and called after the lock is released. The mutex is not recursive,
    // so a creator that registered a class under the lock would deadlock.
    std::lock_guard<std::mutex> lock(FactoryMutex());
    auto it = Factory().find(id);
    if (it == Factory().end()) return nullptr;
    creator = it->second;
  }
  return creator ? creator(subkey) : nullptr;
}

int32_t InstallAudioDrivers() {
  struct Builtin {
    const char16_t* name;
    const char16_t* classId;
    AudioDriverCreator creator;
  };
  const Builtin builtins[] = {
      {u"ALSA default", kAlsaDriverClassId, &CreateAlsaAudioDriver},
      {u"File", kFileDriverClassId, &CreateFileAudioDriver},
      {u"JACK", kJackDriverClassId, &CreateJackAudioDriver},
      {u"Null", kNullDriverClassId, &CreateNullAudioDriver},
  };
  int32_t firstError = 0;
  for (const Builtin& b : builtins) {
    AudioClassId id;
    AudioClassIdFromString(b.classId, &id);
    RegisterAudioDriverClass(id, b.creator);
    const std::u16string key = std::u16string(kAudioDriverListKey) + u"\\" + b.name;
    // The class is registered on every call, but a subkey that already exists is left as it is, so
    // the user's settings survive.
    if (RegistryOpenKey(RegistryRoot::LocalMachine, key) == kRegistryOk) continue;
    int32_t result = RegistryCreateKey(RegistryRoot::LocalMachine, key);
    if (result == kRegistryOk)
      result = RegistrySetString(RegistryRoot::LocalMachine, key, u"CLSID", b.classId);
    if (result == kRegistryOk && b.classId == kAlsaDriverClassId)
      result = RegistrySetString(RegistryRoot::LocalMachine, key, u"Device", u"default");
    // Only the first error is kept; the loop goes on, so one failed write does not hold back the
    // other drivers.
    if (result != kRegistryOk && firstError == 0) firstError = result;
  }
  return firstError;
}

}  // namespace calder::platform
