#pragma once
// Plays one audio file from disk for audition, outside the engine: WAV, AIFF, FLAC and Ogg through
// libsndfile, MP3 through libmpg123, out through an ALSA PCM device (or a null sink that only
// counts what it is given). Playback runs on a thread of its own; every call here is made from one
// thread (the user interface).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace calder::platform {

// Where decoded frames go. Write blocks until the device has taken them (a real device paces the
// playback); it returns false when the device failed.
class AudioPlaybackSink {
 public:
  virtual ~AudioPlaybackSink() = default;
  virtual bool Open(int sampleRate, int channels) = 0;
  virtual bool Write(const float* interleaved, int frames) = 0;
  // Lets what was written play out (false: drop it at once).
  virtual void Close(bool drain) = 0;
};

// An ALSA PCM device ("default" unless named).
std::unique_ptr<AudioPlaybackSink> CreateAlsaPlaybackSink(const std::string& device = "default");

// Takes frames without sounding them; with a pace, Write sleeps as long as the frames would play.
class NullPlaybackSink : public AudioPlaybackSink {
 public:
  explicit NullPlaybackSink(bool paced = false) : paced_(paced) {}
  bool Open(int sampleRate, int channels) override;
  bool Write(const float* interleaved, int frames) override;
  void Close(bool drain) override;
  static std::atomic<int64_t>& FramesWritten();  // over every null sink of the process (tests)

 private:
  bool paced_;
  int rate_ = 0;
};

// Error codes of AudioFilePlayback (0 is success).
enum AudioPlaybackError {
  kPlaybackOk = 0,
  kPlaybackNotOpen = 1,      // no file is open
  kPlaybackCannotRead = 2,   // the file is missing or not audio the decoders read
  kPlaybackDeviceFailed = 3, // the output device did not open
};

class AudioFilePlayback {
 public:
  using SinkFactory = std::function<std::unique_ptr<AudioPlaybackSink>()>;
  // Without a factory the ALSA default device plays.
  explicit AudioFilePlayback(SinkFactory sinks = nullptr);
  ~AudioFilePlayback();
  AudioFilePlayback(const AudioFilePlayback&) = delete;
  AudioFilePlayback& operator=(const AudioFilePlayback&) = delete;

  // Reads the file's header; kPlaybackOk when one of the decoders takes it.
  int Open(const std::string& path);
  // Plays from the start (a playback that runs is stopped first).
  int Play();
  void Stop();
  bool IsPlaying() const { return playing_.load(std::memory_order_acquire); }
  void Close();
  bool IsOpen() const { return !path_.empty(); }
  int SampleRate() const { return rate_; }
  int Channels() const { return channels_; }
  int64_t Frames() const { return frames_; }

 private:
  void Run(std::unique_ptr<AudioPlaybackSink> sink);

  SinkFactory sinks_;
  std::string path_;
  int rate_ = 0;
  int channels_ = 0;
  int64_t frames_ = 0;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> playing_{false};
};

}  // namespace calder::platform
