// The null driver: double buffers in memory, buffer switches run by Tick() on the caller's thread.
#include <algorithm>
#include <cstring>

#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"
#include "platform/audio/AudioBackends.h"

namespace calder::platform {

// Implements an audio driver with no hardware: settings come from the registry, sample memory from
// the heap, and a buffer switch happens when Tick is called. CreateBuffers gives each channel two
// halves, writes their addresses into the host's array and copies the callbacks, which Start and
// Tick both require. DisposeBuffers undoes this and clears the started flag. Queries are answered
// from config_, which also holds switches that make Init, Start or CreateBuffers fail on demand.
uint32_t AudioDriverSetting(const std::u16string& subkey, const char16_t* name, uint32_t fallback) {
  return RegistryGetDword(RegistryRoot::LocalMachine, subkey, name, fallback);
}

std::string AudioDriverText(const std::u16string& subkey, const char16_t* name,
                            const std::string& fallback) {
  std::u16string text;
  if (!RegistryGetString(RegistryRoot::LocalMachine, subkey, name, &text)) return fallback;
  return WideToUtf8(text);
}

std::unique_ptr<VAudioDriver> CreateNullAudioDriver(const std::u16string& subkey) {
  CNullAudioDriver::Config config;
  // The cap is applied while the value is still unsigned, so a setting of 0xFFFFFFFF becomes 1024
  // and not a negative count. Zero passes and gives a driver without outputs.
  config.outputs = static_cast<int32_t>(std::min<uint32_t>(AudioDriverSetting(subkey, u"Outputs", 2), 1024));
  config.preferredBuffer =
      static_cast<int32_t>(std::clamp<uint32_t>(AudioDriverSetting(subkey, u"Buffer Size", 256), 16, 8192));
  config.rate = AudioDriverSetting(subkey, u"Sample Rate", 44100);
  return std::make_unique<CNullAudioDriver>(config);
}

CNullAudioDriver::~CNullAudioDriver() { DisposeBuffers(); }

bool CNullAudioDriver::Init(void*) { return config_.initSucceeds; }

void CNullAudioDriver::GetDriverName(char name[32]) {
  // At most 31 characters go into the zeroed 32-byte field, so a longer name is cut and still ends
  // in a null.
  std::memset(name, 0, 32);
  std::strncpy(name, config_.name.c_str(), 31);
}

int32_t CNullAudioDriver::Start() {
  // callbacksSet_ becomes true only at the end of a successful CreateBuffers, so Start is refused
  // before that and again after DisposeBuffers.
  if (config_.failStart || !callbacksSet_) return kAudioHardwareFault;
  started_.store(true, std::memory_order_release);
  return kAudioOk;
}

int32_t CNullAudioDriver::Stop() {
  started_.store(false, std::memory_order_release);
  return kAudioOk;
}

int32_t CNullAudioDriver::GetChannels(int32_t* inputs, int32_t* outputs) {
  if (inputs) *inputs = 0;
  if (outputs) *outputs = config_.outputs;
  return kAudioOk;
}

int32_t CNullAudioDriver::GetLatencies(int32_t* input, int32_t* output) {
  if (input) *input = config_.preferredBuffer;
  if (output) *output = config_.preferredBuffer;
  return kAudioOk;
}

int32_t CNullAudioDriver::GetBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                                        int32_t* granularity) {
  // Equal limits with a granularity of 0 announce one single size, though CreateBuffers takes any
  // positive one.
  if (minimum) *minimum = config_.preferredBuffer;
  if (maximum) *maximum = config_.preferredBuffer;
  if (preferred) *preferred = config_.preferredBuffer;
  if (granularity) *granularity = 0;
  return kAudioOk;
}

int32_t CNullAudioDriver::CanSampleRate(double rate) {
  // With no list, any positive rate will do; with one, the rate must equal an entry exactly, so
  // 44100.5 does not match 44100.
  if (config_.acceptedRates.empty()) return rate > 0 ? kAudioOk : kAudioNoClock;
  return std::find(config_.acceptedRates.begin(), config_.acceptedRates.end(), rate) !=
                 config_.acceptedRates.end()
             ? kAudioOk
             : kAudioNoClock;
}

int32_t CNullAudioDriver::GetSampleRate(double* rate) {
  if (rate) *rate = config_.rate;
  return kAudioOk;
}

int32_t CNullAudioDriver::SetSampleRate(double rate) {
  // Counted before the check, so refused rates are included.
  ++setRateCalls_;
  if (CanSampleRate(rate) != kAudioOk) return kAudioNoClock;
  config_.rate = rate;
  return kAudioOk;
}

int32_t CNullAudioDriver::GetChannelInfo(AudioChannelInfo* info) {
  if (!info || info->isInput || info->channel < 0 || info->channel >= config_.outputs)
    return kAudioInvalidParameter;
  info->isActive = 0;
  // A channel is active while it has an entry in infos_, that is from CreateBuffers until
  // DisposeBuffers.
  for (const AudioBufferInfo& b : infos_)
    if (b.channelNum == info->channel) info->isActive = 1;
  info->channelGroup = 0;
  info->type = config_.sampleType;
  std::memset(info->name, 0, sizeof info->name);
  const std::string name = "Out " + std::to_string(info->channel + 1);
  std::strncpy(info->name, name.c_str(), sizeof info->name - 1);
  return kAudioOk;
}

int32_t CNullAudioDriver::CreateBuffers(AudioBufferInfo* infos, int32_t count, int32_t bufferSize,
                                        const AudioCallbacks* callbacks) {
  // The old buffers go first, even if the new request is then refused, so pointers from an earlier
  // call are dead either way.
  DisposeBuffers();
  if (config_.failCreateBuffers || count < 0 || bufferSize <= 0 || !callbacks || (count && !infos))
    return kAudioInvalidMode;
  // The floor of 1 keeps the blocks from being empty if the sample type yields no size.
  const int bytes = std::max(AudioSampleBytes(config_.sampleType), 1);
  for (int i = 0; i < count; ++i) {
    if (infos[i].isInput || infos[i].channelNum < 0 || infos[i].channelNum >= config_.outputs) {
      // Entries before the bad one already have memory and a place in infos_; dropping both means
      // that either all channels are set up or none.
      DisposeBuffers();
      return kAudioInvalidParameter;
    }
    for (int half = 0; half < 2; ++half) {
      memory_.emplace_back(static_cast<size_t>(bufferSize) * static_cast<size_t>(bytes), 0);
      infos[i].buffers[half] = memory_.back().data();
    }
    infos_.push_back(infos[i]);
  }
  bufferFrames_ = bufferSize;
  callbacks_ = *callbacks;
  callbacksSet_ = true;
  nextIndex_ = 0;
  return kAudioOk;
}

int32_t CNullAudioDriver::DisposeBuffers() {
  started_.store(false, std::memory_order_release);
  infos_.clear();
  memory_.clear();
  bufferFrames_ = 0;
  callbacksSet_ = false;
  return kAudioOk;
}

int32_t CNullAudioDriver::OutputReady() {
  outputReadyCalls_.fetch_add(1, std::memory_order_relaxed);
  return config_.outputReadyResult;
}

int CNullAudioDriver::Tick() {
  if (!callbacksSet_ || !callbacks_.bufferSwitch) return -1;
  // The halves alternate 0, 1, 0, 1. The next index is stored before the callback runs, so a
  // callback that recreates the buffers keeps the reset to 0.
  const int index = nextIndex_;
  nextIndex_ ^= 1;
  callbacks_.bufferSwitch(index, true);
  return index;
}

}  // namespace calder::platform
