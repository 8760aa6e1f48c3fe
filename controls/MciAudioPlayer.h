#pragma once
// Plays one audio file from disk for audition (the audio file dialog's Play, Stop and Autoplay
// buttons, the file browser's preview): open by path, play from the start, stop, ask whether it
// plays, close. Every player owns its own playback, so any number of players may be open at once.
// User-interface thread; the sound plays on the playback's own thread.

#include <string>

#include "platform/audio/FilePlayback.h"

class MciAudioPlayer {
 public:
  MciAudioPlayer();
  explicit MciAudioPlayer(calder::platform::AudioFilePlayback::SinkFactory sinks);
  // Stops when playing, then closes.
  ~MciAudioPlayer();
  MciAudioPlayer(const MciAudioPlayer&) = delete;
  MciAudioPlayer& operator=(const MciAudioPlayer&) = delete;

  // Closes what is open, then opens the file; IsOpen tells whether it can play.
  void Open(const std::u16string& path);
  void Close();
  // Plays from the start (stopping first when it plays); 0 when it plays, else the error code.
  int Play();
  void Stop();
  bool IsPlaying() const;
  bool IsOpen() const { return isOpen_; }
  const std::u16string& Path() const { return path_; }

 private:
  std::u16string path_;
  bool isOpen_ = false;
  calder::platform::AudioFilePlayback playback_;
};
