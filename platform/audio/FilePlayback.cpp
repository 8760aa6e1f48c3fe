/*
 * Decodes an audio file chunk by chunk on a worker thread and pushes the float frames into a sink,
 * whose blocking writes set the pace. Opening a file only probes it and keeps its path and format;
 * each playback then opens a fresh decoder, and so starts at the beginning. The sink is made and
 * opened on the caller's thread, then handed over to the worker, which closes it. Two atomics link
 * the threads: one asks the worker to end, the other reports that it is still busy. The remaining
 * state changes only after the worker has been joined.
 */
#include "platform/audio/FilePlayback.h"

#include <alsa/asoundlib.h>
#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <vector>

#include "platform/PlatformSync.h"

namespace calder::platform {

namespace {

// Also sets how often a stop request is noticed, as the worker looks between chunks: 1024 frames
// at 44100 Hz are about 23 ms.
constexpr int kChunkFrames = 1024;

bool HasMp3Extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of a UTF-8 name can be where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".mp3" || ext == ".mp2" || ext == ".mpga";
}

// One decoder over one file: float frames, interleaved.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual int Rate() const = 0;
  virtual int Channels() const = 0;
  virtual int64_t Frames() const = 0;
  // Frames read into `out` (room for `frames`); 0 at the end or on an error.
  virtual int Read(float* out, int frames) = 0;
};

class SndfileDecoder : public Decoder {
 public:
  // info_ is zeroed by its initialiser before this runs, as libsndfile expects when it opens a
  // file for reading.
  explicit SndfileDecoder(const std::string& path) { file_ = sf_open(path.c_str(), SFM_READ, &info_); }
  ~SndfileDecoder() override {
    if (file_) sf_close(file_);
  }
  bool Ok() const { return file_ != nullptr && info_.channels > 0 && info_.samplerate > 0; }
  int Rate() const override { return info_.samplerate; }
  int Channels() const override { return info_.channels; }
  int64_t Frames() const override { return info_.frames; }
  int Read(float* out, int frames) override { return static_cast<int>(sf_readf_float(file_, out, frames)); }

 private:
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
};

class Mpg123Decoder : public Decoder {
 public:
  // Each early return leaves ok_ false, and the destructor still frees whatever handle was made.
  explicit Mpg123Decoder(const std::string& path) {
    static const bool initialised = mpg123_init() == MPG123_OK;
    if (!initialised) return;
    int error = 0;
    handle_ = mpg123_new(nullptr, &error);
    if (!handle_) return;
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Clears the default formats and then allows only 32-bit float at the listed rates, so that
    // Read can fill a float buffer directly.
    mpg123_format_none(handle_);
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
      mpg123_format(handle_, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(handle_, path.c_str()) != MPG123_OK) return;
    long rate = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_, &rate, &channels_, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32) return;
    rate_ = static_cast<int>(rate);
    // Parses the whole file so that the length is exact rather than estimated. This costs time on
    // long files, both when probing and when playing.
    mpg123_scan(handle_);
    const off_t length = mpg123_length(handle_);
    frames_ = length > 0 ? static_cast<int64_t>(length) : 0;
    ok_ = rate_ > 0 && channels_ > 0;
  }
  ~Mpg123Decoder() override {
    if (handle_) {
      mpg123_close(handle_);
      mpg123_delete(handle_);
    }
  }
  bool Ok() const { return ok_; }
  int Rate() const override { return rate_; }
  int Channels() const override { return channels_; }
  int64_t Frames() const override { return frames_; }
  int Read(float* out, int frames) override {
    size_t done = 0;
    const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(channels_) * sizeof(float);
    const int result = mpg123_read(handle_, reinterpret_cast<unsigned char*>(out), bytes, &done);
    // MPG123_DONE can arrive together with the last samples, so it is not treated as a failure;
    // done then says how many bytes are valid. In stereo a frame is 8 bytes, so 8192 bytes make
    // 1024 frames.
    if (result != MPG123_OK && result != MPG123_DONE) return 0;
    return static_cast<int>(done / (static_cast<size_t>(channels_) * sizeof(float)));
  }

 private:
  mpg123_handle* handle_ = nullptr;
  int rate_ = 0;
  int channels_ = 0;
  int64_t frames_ = 0;
  bool ok_ = false;
};

// The extension only picks the order: an MP3 name goes straight to mpg123, and any other file
// falls back to it when libsndfile refuses, which catches MP3 data under a different name.
std::unique_ptr<Decoder> OpenDecoder(const std::string& path) {
  if (!HasMp3Extension(path)) {
    auto sf = std::make_unique<SndfileDecoder>(path);
    if (sf->Ok()) return sf;
  }
  auto mp = std::make_unique<Mpg123Decoder>(path);
  if (mp->Ok()) return mp;
  return nullptr;
}

class AlsaPlaybackSink : public AudioPlaybackSink {
 public:
  explicit AlsaPlaybackSink(std::string device) : device_(std::move(device)) {}
  ~AlsaPlaybackSink() override { Close(false); }
  bool Open(int sampleRate, int channels) override {
    if (snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      pcm_ = nullptr;
      return false;
    }
    // The 1 lets ALSA resample when the device lacks the file's rate, and the latency is given in
    // microseconds.
    channels_ = channels;
    // 100 ms of latency: audition, not performance.
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(channels),
                           static_cast<unsigned>(sampleRate), 1, 100000) < 0) {
      Close(false);
      return false;
    }
    return true;
  }
  bool Write(const float* interleaved, int frames) override {
    while (pcm_ && frames > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, interleaved, static_cast<snd_pcm_uframes_t>(frames));
      // Recovery from an underrun or a suspend returns 0, so the loop offers the same frames
      // again; an error it cannot handle stays negative and ends the write.
      if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
      if (n < 0) return false;
      // The device may take only part of the chunk. If it takes 600 of 1024 stereo frames, the
      // pointer moves on 1200 floats and 424 frames remain.
      interleaved += n * channels_;
      frames -= static_cast<int>(n);
    }
    return pcm_ != nullptr;
  }
  void Close(bool drain) override {
    if (!pcm_) return;
    if (drain) {
      // Draining blocks until the queued frames have sounded, while dropping discards them.
      snd_pcm_drain(pcm_);
    } else {
      snd_pcm_drop(pcm_);
    }
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

 private:
  std::string device_;
  snd_pcm_t* pcm_ = nullptr;
  int channels_ = 1;
};

}  // namespace

std::unique_ptr<AudioPlaybackSink> CreateAlsaPlaybackSink(const std::string& device) {
  return std::make_unique<AlsaPlaybackSink>(device);
}

std::atomic<int64_t>& NullPlaybackSink::FramesWritten() {
  static std::atomic<int64_t> frames{0};
  return frames;
}

bool NullPlaybackSink::Open(int sampleRate, int) {
  rate_ = sampleRate;
  return sampleRate > 0;
}

bool NullPlaybackSink::Write(const float*, int frames) {
  FramesWritten().fetch_add(frames);
  // Widened to 64 bits before multiplying, since more than 2147 frames times 1000000 would
  // overflow an int. 1024 frames at 44100 Hz sleep for 23219 microseconds.
  if (paced_ && rate_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(int64_t{frames} * 1000000 / rate_));
  return true;
}

void NullPlaybackSink::Close(bool) {}

AudioFilePlayback::AudioFilePlayback(SinkFactory sinks) : sinks_(std::move(sinks)) {
  if (!sinks_) sinks_ = [] { return CreateAlsaPlaybackSink(); };
}

AudioFilePlayback::~AudioFilePlayback() { Close(); }

int AudioFilePlayback::Open(const std::string& path) {
  // The old file is closed before the new one is probed, so a failed Open leaves nothing open.
  Close();
  std::unique_ptr<Decoder> decoder = OpenDecoder(path);
  if (!decoder) return kPlaybackCannotRead;
  path_ = path;
  rate_ = decoder->Rate();
  channels_ = decoder->Channels();
  frames_ = decoder->Frames();
  return kPlaybackOk;
}

int AudioFilePlayback::Play() {
  if (path_.empty()) return kPlaybackNotOpen;
  // Joins the previous worker even if it ended by itself: its thread object stays joinable until
  // then, and assigning over it would end the program.
  Stop();
  std::unique_ptr<AudioPlaybackSink> sink = sinks_();
  if (!sink || !sink->Open(rate_, channels_)) return kPlaybackDeviceFailed;
  stop_.store(false);
  // Set before the thread starts. Set afterwards, it could overwrite the false stored by a worker
  // that had already finished, and IsPlaying would stay true.
  playing_.store(true, std::memory_order_release);
  if (!TryStartThread(worker_, [this, held = std::move(sink)]() mutable { Run(std::move(held)); })) {
    playing_.store(false, std::memory_order_release);
    return kPlaybackDeviceFailed;
  }
  return kPlaybackOk;
}

void AudioFilePlayback::Run(std::unique_ptr<AudioPlaybackSink> sink) {
  std::unique_ptr<Decoder> decoder = OpenDecoder(path_);
  bool finished = false;
  if (decoder) {
    std::vector<float> chunk(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(decoder->Channels()));
    while (!stop_.load(std::memory_order_acquire)) {
      const int n = decoder->Read(chunk.data(), kChunkFrames);
      if (n <= 0) {
        // A read error looks the same as the end of the file here, so both let the queued sound
        // play out. A stop request or a failed write leaves finished false and drops it.
        finished = true;
        break;
      }
      if (!sink->Write(chunk.data(), n)) break;
    }
  }
  sink->Close(finished);
  // Cleared only after the sink has closed, so IsPlaying still holds while the last frames drain.
  playing_.store(false, std::memory_order_release);
}

void AudioFilePlayback::Stop() {
  // The flag has to come before the join, otherwise this would wait for the whole file to play.
  stop_.store(true, std::memory_order_release);
  if (worker_.joinable()) worker_.join();
  playing_.store(false, std::memory_order_release);
}

void AudioFilePlayback::Close() {
  Stop();
  path_.clear();
  rate_ = channels_ = 0;
  frames_ = 0;
}

}  // namespace calder::platform
