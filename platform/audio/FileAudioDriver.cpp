// The file driver: plays into a WAV file (32-bit float) from its own thread, paced by the clock
// or as fast as the host renders. The thread is the driver's audio thread: it runs the host's
// buffer switch and then writes the half the host filled.
#include <sndfile.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/PlatformSync.h"
#include "platform/audio/AudioBackends.h"

namespace calder::platform {
namespace {

// The control thread owns the file, the buffers and the callbacks, and changes them only while no
// audio thread runs: CreateBuffers and DisposeBuffers both stop it first. That is why Run reads
// them without a lock and quit_ is the only atomic. An open file_ also serves as the mark that
// buffers exist.
class CFileAudioDriver : public VAudioDriver {
 public:
  // Settings outside their range are clamped rather than refused: 0 outputs become 1, and 500
  // become 128.
  explicit CFileAudioDriver(const std::u16string& subkey)
      : path_(AudioDriverText(subkey, u"Path", "calder-out.wav")),
        outputs_(static_cast<int32_t>(std::clamp<uint32_t>(AudioDriverSetting(subkey, u"Outputs", 2), 1, 128))),
        preferred_(static_cast<int32_t>(
            std::clamp<uint32_t>(AudioDriverSetting(subkey, u"Buffer Size", 256), 16, 8192))),
        rate_(std::clamp<uint32_t>(AudioDriverSetting(subkey, u"Sample Rate", 44100), 8000, 384000)),
        realTime_(AudioDriverSetting(subkey, u"Real Time", 1) != 0) {}
  // The thread must be joined before the members go, since destroying a joinable std::thread ends
  // the program.
  ~CFileAudioDriver() override { DisposeBuffers(); }

  bool Init(void*) override { return !path_.empty(); }
  void GetDriverName(char name[32]) override {
    std::memset(name, 0, 32);
    std::strncpy(name, "File", 31);
  }
  int32_t GetDriverVersion() override { return 1; }
  int32_t GetChannels(int32_t* inputs, int32_t* outputs) override {
    if (inputs) *inputs = 0;
    if (outputs) *outputs = outputs_;
    return kAudioOk;
  }
  int32_t GetLatencies(int32_t* input, int32_t* output) override {
    if (input) *input = 0;
    if (output) *output = preferred_;
    return kAudioOk;
  }
  int32_t GetBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                        int32_t* granularity) override {
    if (minimum) *minimum = 16;
    if (maximum) *maximum = 8192;
    if (preferred) *preferred = preferred_;
    if (granularity) *granularity = 1;
    return kAudioOk;
  }
  int32_t CanSampleRate(double rate) override {
    return rate >= 8000 && rate <= 384000 ? kAudioOk : kAudioNoClock;
  }
  int32_t GetSampleRate(double* rate) override {
    if (rate) *rate = rate_;
    return kAudioOk;
  }
  int32_t SetSampleRate(double rate) override {
    if (CanSampleRate(rate) != kAudioOk) return kAudioNoClock;
    if (file_) return kAudioInvalidMode;  // the file's rate is fixed once it is written
    rate_ = rate;
    return kAudioOk;
  }
  int32_t GetChannelInfo(AudioChannelInfo* info) override {
    if (!info || info->isInput || info->channel < 0 || info->channel >= outputs_)
      return kAudioInvalidParameter;
    info->isActive = 0;
    info->channelGroup = 0;
    info->type = kAudioFloat32LSB;
    std::memset(info->name, 0, sizeof info->name);
    std::snprintf(info->name, sizeof info->name, "File %d", info->channel + 1);
    return kAudioOk;
  }
  // Entry i of infos becomes channel i of the file, whatever its channelNum, which is only checked
  // against the range. The previous file and thread are given up before the arguments are checked,
  // so a refused call also leaves the driver without buffers.
  int32_t CreateBuffers(AudioBufferInfo* infos, int32_t count, int32_t bufferSize,
                        const AudioCallbacks* callbacks) override {
    DisposeBuffers();
    if (count <= 0 || !infos || bufferSize <= 0 || bufferSize > 65536 || !callbacks ||
        !callbacks->bufferSwitch)
      return kAudioInvalidMode;
    for (int i = 0; i < count; ++i)
      if (infos[i].isInput || infos[i].channelNum < 0 || infos[i].channelNum >= outputs_)
        return kAudioInvalidParameter;
    SF_INFO format{};
    format.samplerate = static_cast<int>(rate_);
    format.channels = count;
    format.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // Opening for writing truncates, so creating buffers again starts the file at this path from
    // nothing.
    file_ = sf_open(path_.c_str(), SFM_WRITE, &format);
    if (!file_) return kAudioHardwareFault;
    // One block holds both halves of each channel in turn, half h of channel i starting at (i * 2
    // + h) * bufferSize. With 2 channels of 256 frames, channel 1's second half starts at 768 of
    // 1024 floats. The pointers handed out last until the next assign.
    memory_.assign(static_cast<size_t>(count) * 2 * static_cast<size_t>(bufferSize), 0.0f);
    for (int i = 0; i < count; ++i)
      for (int half = 0; half < 2; ++half)
        infos[i].buffers[half] =
            memory_.data() + (static_cast<size_t>(i) * 2 + static_cast<size_t>(half)) *
                                 static_cast<size_t>(bufferSize);
    interleaved_.assign(static_cast<size_t>(count) * static_cast<size_t>(bufferSize), 0.0f);
    count_ = count;
    frames_ = bufferSize;
    callbacks_ = *callbacks;
    return kAudioOk;
  }
  int32_t DisposeBuffers() override {
    // The thread writes to file_, so it has to be joined before the file is closed. Closing also
    // lets libsndfile complete the WAV header.
    Stop();
    if (file_) sf_close(file_);
    file_ = nullptr;
    count_ = 0;
    return kAudioOk;
  }
  int32_t Start() override {
    if (!file_) return kAudioInvalidMode;
    if (thread_.joinable()) return kAudioOk;
    // Stop leaves quit_ true, even when no thread was running, so it must be cleared before the
    // new thread first tests it.
    quit_.store(false, std::memory_order_release);
    return TryStartThread(thread_, [this] { Run(); }) ? kAudioOk : kAudioHardwareFault;
  }
  // Waits for the buffer in progress, including its sleep, and therefore must not be called from
  // inside the host's buffer switch. The file stays open, so a later Start appends to it.
  int32_t Stop() override {
    quit_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
    return kAudioOk;
  }
  int32_t ControlPanel() override { return kAudioNotPresent; }
  int32_t OutputReady() override { return kAudioNotPresent; }

 private:
  void Run() {
    SetCurrentThreadName("File driver");
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    // The length of one buffer in nanoseconds: 256 frames at 44100 Hz last about 5804988.
    const long periodNs = static_cast<long>(1e9 * frames_ / rate_);
    int index = 0;
    while (!quit_.load(std::memory_order_acquire)) {
      // The host fills this half before the call returns, so the same half can be written straight
      // afterwards. Each Start begins again with half 0.
      callbacks_.bufferSwitch(index, true);
      for (int i = 0; i < count_; ++i) {
        const float* half = memory_.data() + (static_cast<size_t>(i) * 2 + static_cast<size_t>(index)) *
                                                 static_cast<size_t>(frames_);
        // The host's buffers hold one channel each, while libsndfile takes whole frames: sample f
        // of channel i goes to f * count_ + i.
        for (int f = 0; f < frames_; ++f)
          interleaved_[static_cast<size_t>(f) * static_cast<size_t>(count_) + static_cast<size_t>(i)] =
              half[f];
      }
      sf_writef_float(file_, interleaved_.data(), frames_);
      index ^= 1;
      if (realTime_) {
        next.tv_nsec += periodNs;
        // clock_nanosleep rejects a nanosecond field of a full second or more. A loop is needed
        // because one period may span several seconds: 65536 frames at 8000 Hz last 8.192.
        while (next.tv_nsec >= 1000000000L) {
          next.tv_nsec -= 1000000000L;
          ++next.tv_sec;
        }
        // Sleeping until an absolute deadline keeps the rendering time from adding to the period.
        // After a late buffer the deadline has already passed, so the call returns at once until
        // the thread has caught up.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      }
    }
  }

  const std::string path_;
  const int32_t outputs_;
  const int32_t preferred_;
  double rate_;
  const bool realTime_;
  SNDFILE* file_ = nullptr;
  std::vector<float> memory_;
  std::vector<float> interleaved_;
  int count_ = 0;
  int frames_ = 0;
  AudioCallbacks callbacks_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
};

}  // namespace

std::unique_ptr<VAudioDriver> CreateFileAudioDriver(const std::u16string& subkey) {
  return std::make_unique<CFileAudioDriver>(subkey);
}

}  // namespace calder::platform
