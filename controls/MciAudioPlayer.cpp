// User-interface thread.
#include "controls/MciAudioPlayer.h"

#include "platform/PlatformText.h"

// Keeps one playback together with the path last given to Open; a non-empty path marks the player
// as used even when that open failed, so Close tests the path while Play tests isOpen_.
MciAudioPlayer::MciAudioPlayer() = default;

MciAudioPlayer::MciAudioPlayer(calder::platform::AudioFilePlayback::SinkFactory sinks) : playback_(std::move(sinks)) {}

MciAudioPlayer::~MciAudioPlayer() {
  if (IsPlaying()) Stop();
  Close();
}

void MciAudioPlayer::Open(const std::u16string& path) {
  Close();
  // Stored before the result is known, so Path still names a file that could not be opened.
  path_ = path;
  isOpen_ = playback_.Open(calder::platform::WideToUtf8(path)) == calder::platform::kPlaybackOk;
}

void MciAudioPlayer::Close() {
  if (path_.empty()) return;
  playback_.Close();
  path_.clear();
  isOpen_ = false;
}

int MciAudioPlayer::Play() {
  if (IsPlaying()) Stop();
  if (!isOpen_) return calder::platform::kPlaybackNotOpen;
  return playback_.Play();
}

void MciAudioPlayer::Stop() { playback_.Stop(); }

bool MciAudioPlayer::IsPlaying() const { return !path_.empty() && playback_.IsPlaying(); }
