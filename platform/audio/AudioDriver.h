#pragma once
// The project's audio driver interface: a callback-driven output device in the style of the
// professional driver interface the instrument was designed for. A host finds drivers in the
// driver list of the registry store (HKEY_LOCAL_MACHINE "Software\ASIO", one subkey per driver
// holding its "CLSID"), creates one through the class factory, initialises it, negotiates the
// sample rate and buffer size, creates double buffers for the output channels it uses, and then
// fills buffer half `index` in every buffer-switch callback while the driver plays the other half.
//
// Threads: every operation but OutputReady runs on the host's control thread (user interface).
// The callbacks run on the driver's own thread (the audio thread), except sampleRateDidChange and
// asioMessage, which a driver may call from any thread.
//
// Back ends: JACK (float ports), ALSA PCM (integer formats), a null driver that tests drive by
// hand, and a file driver that writes what it plays to a WAV file.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace calder::platform {

// Results of driver operations.
inline constexpr int32_t kAudioOk = 0;
inline constexpr int32_t kAudioNotPresent = -1000;
inline constexpr int32_t kAudioHardwareFault = -999;
inline constexpr int32_t kAudioInvalidParameter = -998;
inline constexpr int32_t kAudioInvalidMode = -997;
inline constexpr int32_t kAudioNoClock = -995;
inline constexpr int32_t kAudioNoMemory = -994;

// Sample formats of a channel's buffers (the interface's numeric codes).
enum AudioSampleType : int32_t {
  kAudioInt16MSB = 0,
  kAudioInt32MSB24 = 11,  // 24-bit value in the low bits of a big-endian 32-bit word
  kAudioInt16LSB = 16,
  kAudioInt24LSB = 17,    // packed, 3 bytes
  kAudioInt32LSB = 18,
  kAudioFloat32LSB = 19,
  kAudioInt32LSB24 = 27,  // 24-bit value in the low bits of a little-endian 32-bit word
};
// Bytes one sample of the type takes in a buffer; 0 for a type the host does not write.
int AudioSampleBytes(int32_t type) noexcept;

// Driver messages a driver sends through asioMessage.
inline constexpr int32_t kAudioSelectorSupported = 1;
inline constexpr int32_t kAudioEngineVersion = 2;
inline constexpr int32_t kAudioResetRequest = 3;
inline constexpr int32_t kAudioBufferSizeChange = 4;
inline constexpr int32_t kAudioResyncRequest = 5;
inline constexpr int32_t kAudioLatenciesChanged = 6;

struct AudioBufferInfo {
  int32_t isInput = 0;
  int32_t channelNum = 0;
  void* buffers[2] = {nullptr, nullptr};  // filled by CreateBuffers
};

struct AudioChannelInfo {
  int32_t channel = 0;
  int32_t isInput = 0;
  int32_t isActive = 0;
  int32_t channelGroup = 0;
  int32_t type = kAudioFloat32LSB;
  char name[32] = {};
};

struct AudioCallbacks {
  void (*bufferSwitch)(long index, bool directProcess) = nullptr;
  void (*sampleRateDidChange)(double rate) = nullptr;
  long (*asioMessage)(long selector, long value, void* message, double* opt) = nullptr;
  void* (*bufferSwitchTimeInfo)(void* params, long index, bool directProcess) = nullptr;
};

class VAudioDriver {
 public:
  virtual ~VAudioDriver() = default;
  // True when the device can be used; systemHandle is the host's main window (may be null).
  virtual bool Init(void* systemHandle) = 0;
  virtual void GetDriverName(char name[32]) = 0;
  virtual int32_t GetDriverVersion() = 0;
  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t GetChannels(int32_t* inputs, int32_t* outputs) = 0;
  virtual int32_t GetLatencies(int32_t* input, int32_t* output) = 0;
  virtual int32_t GetBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                                int32_t* granularity) = 0;
  virtual int32_t CanSampleRate(double rate) = 0;
  virtual int32_t GetSampleRate(double* rate) = 0;
  virtual int32_t SetSampleRate(double rate) = 0;
  // info->channel and info->isInput name the channel; the rest is filled in.
  virtual int32_t GetChannelInfo(AudioChannelInfo* info) = 0;
  virtual int32_t CreateBuffers(AudioBufferInfo* infos, int32_t count, int32_t bufferSize,
                                const AudioCallbacks* callbacks) = 0;
  virtual int32_t DisposeBuffers() = 0;
  virtual int32_t ControlPanel() = 0;
  // kAudioOk when the driver wants to hear that the host's output is ready (audio thread).
  virtual int32_t OutputReady() = 0;
};

// ---- Class factory and driver list ------------------------------------------------------------

// Makes a driver of one class; `subkey` is the driver's key in the list ("Software\ASIO\<name>"),
// from which a back end reads its own settings ("Device", "Outputs", "Path", ...).
using AudioDriverCreator = std::function<std::unique_ptr<VAudioDriver>(const std::u16string& subkey)>;

// Class ids are the usual braced GUID text ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}").
struct AudioClassId {
  uint8_t bytes[16] = {};
  bool operator==(const AudioClassId&) const = default;
};
// False when the text is not a braced GUID.
bool AudioClassIdFromString(const std::u16string& text, AudioClassId* id);

// Registers (or replaces) the creator of a class; tests register fakes under their own ids.
void RegisterAudioDriverClass(const AudioClassId& id, AudioDriverCreator creator);
void UnregisterAudioDriverClass(const AudioClassId& id);
// Null when no creator is registered for the class or it fails.
std::unique_ptr<VAudioDriver> CreateAudioDriver(const AudioClassId& id, const std::u16string& subkey);

// The driver list key below HKEY_LOCAL_MACHINE.
inline constexpr char16_t kAudioDriverListKey[] = u"Software\\ASIO";

// The class ids of the project's back ends.
inline constexpr char16_t kJackDriverClassId[] = u"{5C7A4E21-8B1D-4C2F-9E6A-3D0B7F1A2C01}";
inline constexpr char16_t kAlsaDriverClassId[] = u"{5C7A4E21-8B1D-4C2F-9E6A-3D0B7F1A2C02}";
inline constexpr char16_t kNullDriverClassId[] = u"{5C7A4E21-8B1D-4C2F-9E6A-3D0B7F1A2C03}";
inline constexpr char16_t kFileDriverClassId[] = u"{5C7A4E21-8B1D-4C2F-9E6A-3D0B7F1A2C04}";

// Registers the back ends' classes with the factory and fills the driver list with one subkey
// for each that is missing ("ALSA default", "File", "JACK", "Null"); existing subkeys and their
// settings are kept. Returns the registry result of the first failing write, else 0.
int32_t InstallAudioDrivers();

}  // namespace calder::platform
