// The ALSA PCM driver: an interleaved integer PCM stream fed from the driver's own thread. Each
// period is one host buffer: the thread runs the host's buffer switch, interleaves the half the
// host filled (already in the device's sample format) and writes it. The format is the first the
// device takes of 32-bit, packed 24-bit, 24-in-32 and 16-bit little-endian, 16-bit big-endian
// (or the one named by the "Format" setting), so the host's integer conversions are what plays.
#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/PlatformSync.h"
#include "platform/audio/AudioBackends.h"

namespace calder::platform {
namespace {

// One row ties together ALSA's code for a format, the sample type the host is told, and the text a
// "Format" setting must equal exactly, case included.
struct FormatChoice {
  snd_pcm_format_t alsa;
  int32_t type;
  const char* name;
};
// The order is the preference, since Init takes the first row the device accepts. format_ points
// into this table.
constexpr FormatChoice kFormats[] = {
    {SND_PCM_FORMAT_S32_LE, kAudioInt32LSB, "S32_LE"},
    {SND_PCM_FORMAT_S24_3LE, kAudioInt24LSB, "S24_3LE"},
    {SND_PCM_FORMAT_S24_LE, kAudioInt32LSB24, "S24_LE"},
    {SND_PCM_FORMAT_S16_LE, kAudioInt16LSB, "S16_LE"},
    {SND_PCM_FORMAT_S16_BE, kAudioInt16MSB, "S16_BE"},
};

class CAlsaAudioDriver : public VAudioDriver {
 public:
  // The settings are clamped while still unsigned, so an "Outputs" of 0 becomes 1 and 0xFFFFFFFF
  // becomes 64 instead of turning negative in the cast.
  explicit CAlsaAudioDriver(const std::u16string& subkey)
      : device_(AudioDriverText(subkey, u"Device", "default")),
        formatName_(AudioDriverText(subkey, u"Format", "")),
        outputs_(static_cast<int32_t>(std::clamp<uint32_t>(AudioDriverSetting(subkey, u"Outputs", 2), 1, 64))),
        preferred_(static_cast<int32_t>(
            std::clamp<uint32_t>(AudioDriverSetting(subkey, u"Buffer Size", 256), 16, 8192))),
        rate_(std::clamp<uint32_t>(AudioDriverSetting(subkey, u"Sample Rate", 44100), 8000, 384000)) {}
  // The thread must be joined before the handle is closed, because Run writes to it.
  ~CAlsaAudioDriver() override {
    DisposeBuffers();
    if (pcm_) snd_pcm_close(pcm_);
  }

  // Opens the device and picks a format, but installs no hardware parameters; Configure does that
  // for each CreateBuffers. A failure leaves pcm_ null, which the other methods test to see
  // whether the driver is usable.
  bool Init(void*) override {
    if (pcm_) return true;
    if (snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      pcm_ = nullptr;
      return false;
    }
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    if (snd_pcm_hw_params_any(pcm_, params) < 0) return Fail();
    for (const FormatChoice& f : kFormats) {
      // A "Format" that matches no row skips them all, so Init fails rather than falling back to
      // another format.
      if (!formatName_.empty() && formatName_ != f.name) continue;
      if (snd_pcm_hw_params_test_format(pcm_, params, f.alsa) == 0) {
        format_ = &f;
        break;
      }
    }
    if (!format_) return Fail();
    unsigned int maxChannels = 0;
    // Eight configured outputs on a stereo device become 2. The inner minimum keeps a very large
    // reported maximum within range of the signed cast.
    if (snd_pcm_hw_params_get_channels_max(params, &maxChannels) == 0 && maxChannels > 0)
      outputs_ = std::min<int32_t>(outputs_, static_cast<int32_t>(std::min(maxChannels, 64u)));
    return true;
  }
  void GetDriverName(char name[32]) override {
    std::memset(name, 0, 32);
    // The text is cut to 31 characters, so at most 26 of the device name follow the prefix.
    std::snprintf(name, 32, "ALSA %s", device_.c_str());
  }
  int32_t GetDriverVersion() override { return 1; }
  int32_t GetChannels(int32_t* inputs, int32_t* outputs) override {
    if (!pcm_) return kAudioNotPresent;
    if (inputs) *inputs = 0;
    if (outputs) *outputs = outputs_;
    return kAudioOk;
  }
  int32_t GetLatencies(int32_t* input, int32_t* output) override {
    if (!pcm_) return kAudioNotPresent;
    if (input) *input = 0;
    // Before CreateBuffers frames_ is 0 and the preferred size stands in: 256 frames give 512.
    if (output) *output = 2 * (frames_ ? frames_ : preferred_);
    return kAudioOk;
  }
  int32_t GetBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                        int32_t* granularity) override {
    if (!pcm_) return kAudioNotPresent;
    if (minimum) *minimum = 16;
    if (maximum) *maximum = 8192;
    if (preferred) *preferred = preferred_;
    if (granularity) *granularity = 1;
    return kAudioOk;
  }
  int32_t CanSampleRate(double rate) override {
    if (!pcm_) return kAudioNotPresent;
    // The range is tested first because converting an out-of-range double to unsigned is
    // undefined. The last test refuses fractions: 44100.5 truncates to 44100 and differs.
    if (rate < 1 || rate > 1e6 || rate != static_cast<unsigned>(rate)) return kAudioNoClock;
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    if (snd_pcm_hw_params_any(pcm_, params) < 0) return kAudioHardwareFault;
    return snd_pcm_hw_params_test_rate(pcm_, params, static_cast<unsigned>(rate), 0) == 0 ? kAudioOk
                                                                                          : kAudioNoClock;
  }
  int32_t GetSampleRate(double* rate) override {
    if (!pcm_) return kAudioNotPresent;
    if (rate) *rate = rate_;
    return kAudioOk;
  }
  // Only stores the rate; it reaches the hardware when the next CreateBuffers runs Configure.
  int32_t SetSampleRate(double rate) override {
    const int32_t result = CanSampleRate(rate);
    if (result == kAudioOk) rate_ = rate;
    return result;
  }
  int32_t GetChannelInfo(AudioChannelInfo* info) override {
    // A non-null pcm_ after Init also means that format_ is set, so the type can be read below.
    if (!pcm_ || !info || info->isInput || info->channel < 0 || info->channel >= outputs_)
      return kAudioInvalidParameter;
    info->isActive = 0;
    info->channelGroup = 0;
    info->type = format_->type;
    std::memset(info->name, 0, sizeof info->name);
    std::snprintf(info->name, sizeof info->name, "ALSA out %d", info->channel + 1);
    return kAudioOk;
  }
  // Old buffers go first, so the thread is stopped before the device is reconfigured, and a failed
  // call leaves the driver without buffers.
  int32_t CreateBuffers(AudioBufferInfo* infos, int32_t count, int32_t bufferSize,
                        const AudioCallbacks* callbacks) override {
    DisposeBuffers();
    if (!pcm_) return kAudioNotPresent;
    if (count <= 0 || count > outputs_ || !infos || bufferSize <= 0 || bufferSize > 65536 ||
        !callbacks || !callbacks->bufferSwitch)
      return kAudioInvalidMode;
    for (int i = 0; i < count; ++i)
      if (infos[i].isInput || infos[i].channelNum < 0 || infos[i].channelNum >= outputs_)
        return kAudioInvalidParameter;
    if (!Configure(bufferSize)) return kAudioHardwareFault;
    bytes_ = AudioSampleBytes(format_->type);
    const size_t half = static_cast<size_t>(bufferSize) * static_cast<size_t>(bytes_);
    // Each entry owns two adjacent halves. With 256 frames of 4 bytes a half is 1024 bytes, so
    // entry 1, half 1 starts at (1 * 2 + 1) * 1024 = 3072. Run uses the same formula.
    memory_.assign(static_cast<size_t>(count) * 2 * half, 0);
    // Sized for every device channel, not just those requested. Channels without an entry are
    // never written by Run and stay at zero, which is silence.
    period_.assign(static_cast<size_t>(bufferSize) * static_cast<size_t>(outputs_) *
                       static_cast<size_t>(bytes_),
                   0);
    channels_.clear();
    for (int i = 0; i < count; ++i) {
      for (int h = 0; h < 2; ++h)
        infos[i].buffers[h] = memory_.data() + (static_cast<size_t>(i) * 2 + static_cast<size_t>(h)) * half;
      channels_.push_back(infos[i].channelNum);
    }
    frames_ = bufferSize;
    callbacks_ = *callbacks;
    haveBuffers_ = true;
    return kAudioOk;
  }
  // Stop comes first because the running thread reads channels_ and frames_.
  int32_t DisposeBuffers() override {
    Stop();
    haveBuffers_ = false;
    channels_.clear();
    frames_ = 0;
    return kAudioOk;
  }
  int32_t Start() override {
    if (!haveBuffers_) return kAudioInvalidMode;
    if (thread_.joinable()) return kAudioOk;
    // Needed for a restart too, since the drop in Stop leaves the stream unprepared.
    if (snd_pcm_prepare(pcm_) < 0) return kAudioHardwareFault;
    // Must be cleared before the thread starts, or Run could see the old request and leave at
    // once.
    quit_.store(false, std::memory_order_release);
    if (!TryStartThread(thread_, [this] { Run(); })) {
      snd_pcm_drop(pcm_);
      return kAudioHardwareFault;
    }
    return kAudioOk;
  }
  int32_t Stop() override {
    quit_.store(true, std::memory_order_release);
    if (thread_.joinable()) {
      // The stream is opened in blocking mode, so this may wait for a host callback or a write to
      // finish. The drop follows the join so that it never overlaps a write, and discards what is
      // still queued.
      thread_.join();
      snd_pcm_drop(pcm_);
    }
    return kAudioOk;
  }
  int32_t ControlPanel() override { return kAudioNotPresent; }
  int32_t OutputReady() override { return kAudioNotPresent; }

 private:
  bool Fail() {
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    return false;
  }

  // Format, channels, rate and period must match exactly, because Run writes whole host buffers as
  // they are. Only the total buffer may be rounded: 256 frames ask for 768, three periods.
  bool Configure(int32_t frames) {
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    if (snd_pcm_hw_params_any(pcm_, params) < 0) return false;
    if (snd_pcm_hw_params_set_access(pcm_, params, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    if (snd_pcm_hw_params_set_format(pcm_, params, format_->alsa) < 0) return false;
    if (snd_pcm_hw_params_set_channels(pcm_, params, static_cast<unsigned>(outputs_)) < 0) return false;
    if (snd_pcm_hw_params_set_rate(pcm_, params, static_cast<unsigned>(rate_), 0) < 0) return false;
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(frames);
    if (snd_pcm_hw_params_set_period_size(pcm_, params, period, 0) < 0) return false;
    snd_pcm_uframes_t buffer = period * 3;
    if (snd_pcm_hw_params_set_buffer_size_near(pcm_, params, &buffer) < 0) return false;
    return snd_pcm_hw_params(pcm_, params) == 0;
  }

  void Run() {
    SetCurrentThreadName("ALSA driver");
    sched_param param{};
    param.sched_priority = 70;
    // The result is ignored; when refused, the thread goes on with its ordinary scheduling.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // where the limits allow it
    int index = 0;
    const size_t frameBytes = static_cast<size_t>(outputs_) * static_cast<size_t>(bytes_);
    while (!quit_.load(std::memory_order_acquire)) {
      callbacks_.bufferSwitch(index, true);
      const size_t half = static_cast<size_t>(frames_) * static_cast<size_t>(bytes_);
      for (size_t i = 0; i < channels_.size(); ++i) {
        const uint8_t* src = memory_.data() + (i * 2 + static_cast<size_t>(index)) * half;
        uint8_t* dst = period_.data() + static_cast<size_t>(channels_[i]) * static_cast<size_t>(bytes_);
        // The source advances by one sample, the destination by one whole frame. With two 4-byte
        // outputs, channel 1 lands at bytes 4, 12, 20 and so on.
        for (int f = 0; f < frames_; ++f, src += bytes_, dst += frameBytes)
          std::memcpy(dst, src, static_cast<size_t>(bytes_));
      }
      index ^= 1;
      const uint8_t* data = period_.data();
      snd_pcm_sframes_t left = frames_;
      // A write may take fewer frames than offered: if 100 of 256 are accepted, the loop goes on
      // with 156, starting 100 frames further. Testing quit_ here lets Stop end a partly written
      // period.
      while (left > 0 && !quit_.load(std::memory_order_acquire)) {
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, data, static_cast<snd_pcm_uframes_t>(left));
        if (written < 0) {
          // Recovers from an underrun or a suspend, after which the same remainder is written
          // again. Any other error ends the thread after asking the host for a reset; the thread
          // stays joinable until Stop.
          if (snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0) {
            if (callbacks_.asioMessage) callbacks_.asioMessage(kAudioResetRequest, 0, nullptr, nullptr);
            return;
          }
          continue;
        }
        left -= written;
        data += static_cast<size_t>(written) * frameBytes;
      }
    }
  }

  const std::string device_;
  const std::string formatName_;
  int32_t outputs_;
  const int32_t preferred_;
  double rate_;
  snd_pcm_t* pcm_ = nullptr;
  const FormatChoice* format_ = nullptr;
  int bytes_ = 0;
  std::vector<uint8_t> memory_;
  std::vector<uint8_t> period_;
  // The device channel of each host entry, in the order of the host's list, which need not be
  // ascending.
  std::vector<int32_t> channels_;
  int32_t frames_ = 0;
  AudioCallbacks callbacks_;
  bool haveBuffers_ = false;
  std::thread thread_;
  std::atomic<bool> quit_{false};
};

}  // namespace

std::unique_ptr<VAudioDriver> CreateAlsaAudioDriver(const std::u16string& subkey) {
  return std::make_unique<CAlsaAudioDriver>(subkey);
}

}  // namespace calder::platform
