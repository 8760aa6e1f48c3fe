// The JACK driver: one JACK client; every created output channel is a float output port. The
// JACK process callback is the buffer switch: the host fills a half, which is copied to the port.
// Rate and buffer size are the server's; a change of either asks the host for a reset.
#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/audio/AudioBackends.h"

namespace calder::platform {
namespace {

class CJackAudioDriver : public VAudioDriver {
 public:
  explicit CJackAudioDriver(const std::u16string& subkey)
      : server_(AudioDriverText(subkey, u"Server", "")),
        clientName_(AudioDriverText(subkey, u"Client Name", "Calder Nova")),
        outputs_(static_cast<int32_t>(std::clamp<uint32_t>(AudioDriverSetting(subkey, u"Outputs", 38), 1, 256))),
        autoConnect_(AudioDriverSetting(subkey, u"Auto Connect", 1) != 0) {}

  ~CJackAudioDriver() override {
    DisposeBuffers();
    if (client_) jack_client_close(client_);  // unregisters the ports
  }

  bool Init(void*) override {
    if (client_) return true;
    jack_status_t status{};
    const int options = JackNoStartServer | (server_.empty() ? 0 : JackServerName);
    client_ = server_.empty()
                  ? jack_client_open(clientName_.c_str(), static_cast<jack_options_t>(options), &status)
                  : jack_client_open(clientName_.c_str(), static_cast<jack_options_t>(options), &status,
                                     server_.c_str());
    if (!client_) return false;
    jack_set_process_callback(client_, &CJackAudioDriver::Process, this);
    jack_set_buffer_size_callback(client_, &CJackAudioDriver::BufferSizeChanged, this);
    jack_set_sample_rate_callback(client_, &CJackAudioDriver::RateChanged, this);
    jack_on_shutdown(client_, &CJackAudioDriver::Shutdown, this);
    rate_.store(jack_get_sample_rate(client_), std::memory_order_relaxed);
    serverFrames_.store(static_cast<int32_t>(jack_get_buffer_size(client_)), std::memory_order_relaxed);
    return true;
  }
  void GetDriverName(char name[32]) override {
    std::memset(name, 0, 32);
    std::strncpy(name, "JACK", 31);
  }
  int32_t GetDriverVersion() override { return 1; }
  int32_t GetChannels(int32_t* inputs, int32_t* outputs) override {
    if (!client_) return kAudioNotPresent;
    if (inputs) *inputs = 0;
    if (outputs) *outputs = outputs_;
    return kAudioOk;
  }
  int32_t GetLatencies(int32_t* input, int32_t* output) override {
    if (!client_) return kAudioNotPresent;
    const int32_t frames = serverFrames_.load(std::memory_order_relaxed);
    if (input) *input = frames;
    if (output) *output = frames;
    return kAudioOk;
  }
  int32_t GetBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                        int32_t* granularity) override {
    if (!client_) return kAudioNotPresent;
    const int32_t frames = serverFrames_.load(std::memory_order_relaxed);
    if (minimum) *minimum = frames;
    if (maximum) *maximum = frames;
    if (preferred) *preferred = frames;
    if (granularity) *granularity = 0;
    return kAudioOk;
  }
  int32_t CanSampleRate(double rate) override {
    if (!client_) return kAudioNotPresent;
    return rate == static_cast<double>(rate_.load(std::memory_order_relaxed)) ? kAudioOk : kAudioNoClock;
  }
  int32_t GetSampleRate(double* rate) override {
    if (!client_) return kAudioNotPresent;
    if (rate) *rate = rate_.load(std::memory_order_relaxed);
    return kAudioOk;
  }
  int32_t SetSampleRate(double rate) override { return CanSampleRate(rate); }
  int32_t GetChannelInfo(AudioChannelInfo* info) override {
    if (!client_ || !info || info->isInput || info->channel < 0 || info->channel >= outputs_)
      return kAudioInvalidParameter;
    info->isActive = halfOfChannel_[info->channel][0] != nullptr ? 1 : 0;
    info->channelGroup = 0;
    info->type = kAudioFloat32LSB;
    std::memset(info->name, 0, sizeof info->name);
    std::snprintf(info->name, sizeof info->name, "JACK out %d", info->channel + 1);
    return kAudioOk;
  }
  int32_t CreateBuffers(AudioBufferInfo* infos, int32_t count, int32_t bufferSize,
                        const AudioCallbacks* callbacks) override {
    DisposeBuffers();
    if (!client_) return kAudioNotPresent;
    if (count <= 0 || count > outputs_ || !infos || !callbacks || !callbacks->bufferSwitch ||
        bufferSize != serverFrames_.load(std::memory_order_relaxed))
      return kAudioInvalidMode;
    for (int i = 0; i < count; ++i)
      if (infos[i].isInput || infos[i].channelNum < 0 || infos[i].channelNum >= outputs_)
        return kAudioInvalidParameter;
    memory_ = new (std::nothrow) float[static_cast<size_t>(count) * 2 * static_cast<size_t>(bufferSize)]();
    if (!memory_) return kAudioNoMemory;
    for (int c = 0; c < outputs_; ++c) halfOfChannel_[c][0] = halfOfChannel_[c][1] = nullptr;
    for (int i = 0; i < count; ++i) {
      const int channel = infos[i].channelNum;
      // A channel's port stays registered from its first use on, so connections made to it
      // survive the host re-creating its buffers; a port without buffers plays silence.
      if (!ports_[channel]) {
        char portName[32];
        std::snprintf(portName, sizeof portName, "out_%d", channel + 1);
        ports_[channel] = jack_port_register(client_, portName, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!ports_[channel]) {
          DisposeBuffers();
          return kAudioHardwareFault;
        }
      }
      for (int half = 0; half < 2; ++half)
        infos[i].buffers[half] = halfOfChannel_[channel][half] =
            memory_ + (static_cast<size_t>(i) * 2 + static_cast<size_t>(half)) * static_cast<size_t>(bufferSize);
    }
    count_ = count;
    frames_ = bufferSize;
    callbacks_ = *callbacks;
    haveCallbacks_.store(true, std::memory_order_release);
    return kAudioOk;
  }
  int32_t DisposeBuffers() override {
    Stop();
    haveCallbacks_.store(false, std::memory_order_release);
    for (int c = 0; c < kMaxPorts; ++c) halfOfChannel_[c][0] = halfOfChannel_[c][1] = nullptr;
    count_ = 0;
    delete[] memory_;
    memory_ = nullptr;
    return kAudioOk;
  }
  int32_t Start() override {
    if (!client_ || !haveCallbacks_.load(std::memory_order_acquire)) return kAudioInvalidMode;
    if (active_) return kAudioOk;
    if (jack_activate(client_) != 0) return kAudioHardwareFault;
    active_ = true;
    if (autoConnect_) ConnectToPlayback();
    return kAudioOk;
  }
  int32_t Stop() override {
    if (active_ && client_) jack_deactivate(client_);
    active_ = false;
    return kAudioOk;
  }
  int32_t ControlPanel() override { return kAudioNotPresent; }
  int32_t OutputReady() override { return kAudioNotPresent; }

 private:
  static constexpr int kMaxPorts = 256;

  // Channels 0 and 1 to the first two physical playback ports, when there are any (once: the
  // user's own connections are kept after that).
  void ConnectToPlayback() {
    if (connected_) return;
    connected_ = true;
    const char** physical =
        jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (!physical) return;
    for (int c = 0; c < 2 && physical[c]; ++c)
      if (ports_[c]) jack_connect(client_, jack_port_name(ports_[c]), physical[c]);
    jack_free(physical);
  }

  // JACK ends the threads that call a client (its process thread on jack_deactivate and
  // jack_client_close, its notification thread on jack_client_close) by cancelling them
  // asynchronously once the server has let go of the client. A late client is still inside its
  // callback then, and a cancel that lands in the middle of C++ code unwinds from whatever
  // instruction it hit: in a frame with cleanups the program ends ("terminate called without an
  // active exception"), elsewhere the callback's work is cut off half done. So each callback runs
  // with cancellation held off; a cancel that came meanwhile takes effect when the callback gives
  // it back, at its end, where these frames (which must keep nothing to clean up: no objects
  // with destructors here) have nothing left to do. Setting the cancel state is safe under
  // asynchronous cancellation and takes no lock and no allocation.
  static int Process(jack_nframes_t nframes, void* arg) {
    int state = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    static_cast<CJackAudioDriver*>(arg)->Render(nframes);
    pthread_setcancelstate(state, nullptr);
    return 0;
  }
  static int BufferSizeChanged(jack_nframes_t nframes, void* arg) {
    int state = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    static_cast<CJackAudioDriver*>(arg)->OnBufferSize(nframes);
    pthread_setcancelstate(state, nullptr);
    return 0;
  }
  static int RateChanged(jack_nframes_t rate, void* arg) {
    int state = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    static_cast<CJackAudioDriver*>(arg)->OnRate(rate);
    pthread_setcancelstate(state, nullptr);
    return 0;
  }
  static void Shutdown(void* arg) {
    int state = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    static_cast<CJackAudioDriver*>(arg)->OnShutdown();
    pthread_setcancelstate(state, nullptr);
  }

  // The process callback's work (the audio thread): no allocation, no lock.
  void Render(jack_nframes_t nframes) {
    const bool ready = haveCallbacks_.load(std::memory_order_acquire) && static_cast<int>(nframes) == frames_;
    const int index = index_;
    if (ready) callbacks_.bufferSwitch(index, true);
    for (int c = 0; c < outputs_; ++c) {
      if (!ports_[c]) continue;
      auto* out = static_cast<float*>(jack_port_get_buffer(ports_[c], nframes));
      if (!out) continue;
      const float* half = ready ? halfOfChannel_[c][index] : nullptr;
      if (half)
        std::memcpy(out, half, sizeof(float) * nframes);
      else
        std::memset(out, 0, sizeof(float) * nframes);
    }
    index_ = index ^ 1;
  }
  void OnBufferSize(jack_nframes_t nframes) {
    const int32_t before = serverFrames_.exchange(static_cast<int32_t>(nframes));
    if (before != static_cast<int32_t>(nframes) && haveCallbacks_.load(std::memory_order_acquire) &&
        callbacks_.asioMessage)
      callbacks_.asioMessage(kAudioResetRequest, 0, nullptr, nullptr);
  }
  void OnRate(jack_nframes_t rate) {
    const jack_nframes_t before = rate_.exchange(rate);
    if (before != rate && haveCallbacks_.load(std::memory_order_acquire) && callbacks_.sampleRateDidChange)
      callbacks_.sampleRateDidChange(rate);
  }
  void OnShutdown() {
    if (haveCallbacks_.load(std::memory_order_acquire) && callbacks_.asioMessage)
      callbacks_.asioMessage(kAudioResetRequest, 0, nullptr, nullptr);
  }

  const std::string server_;
  const std::string clientName_;
  const int32_t outputs_;
  const bool autoConnect_;
  jack_client_t* client_ = nullptr;
  std::atomic<jack_nframes_t> rate_{0};
  std::atomic<int32_t> serverFrames_{0};
  jack_port_t* ports_[kMaxPorts] = {};          // per channel, registered on first use
  float* halfOfChannel_[kMaxPorts][2] = {};    // per channel, the host's two halves (null: silent)
  float* memory_ = nullptr;
  int count_ = 0;
  int frames_ = 0;
  int index_ = 0;
  AudioCallbacks callbacks_;
  std::atomic<bool> haveCallbacks_{false};
  bool active_ = false;
  bool connected_ = false;
};

}  // namespace

std::unique_ptr<VAudioDriver> CreateJackAudioDriver(const std::u16string& subkey) {
  return std::make_unique<CJackAudioDriver>(subkey);
}

}  // namespace calder::platform
