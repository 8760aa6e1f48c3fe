// The audition player: WAV, AIFF and MP3 files by path, played into the null sink; two players
// opened in the same millisecond; a file that does not open.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "controls/MciAudioPlayer.h"

using calder::platform::AudioPlaybackSink;
using calder::platform::NullPlaybackSink;

namespace {

std::string Scratch(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("calder-player-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// Writes `frames` of a 440 Hz tone in the given container.
bool WriteTone(const std::string& path, int format, int frames) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  std::vector<float> data(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) data[2 * i] = data[2 * i + 1] = 0.3f * std::sin(2 * M_PI * 440.0 * i / 44100.0);
  sf_writef_float(f, data.data(), frames);
  sf_close(f);
  return true;
}

template <typename F>
bool WaitFor(F done, int ms = 5000) {
  for (int i = 0; i < ms && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

auto NullSinks(bool paced) {
  return [paced]() -> std::unique_ptr<AudioPlaybackSink> { return std::make_unique<NullPlaybackSink>(paced); };
}

TEST(AudioPlayer, PlaysWavAiffAndMp3FromTheStartToTheEnd) {
  struct Case {
    const char* name;
    int format;
  } cases[] = {{"tone.WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
               {"tone.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
               {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}};
  for (const Case& c : cases) {
    const std::string path = Scratch(c.name);
    if (!WriteTone(path, c.format, 8820)) {
      ASSERT_NE(std::string(c.name), "tone.WAV");
      continue;  // a libsndfile without an MP3 encoder
    }
    MciAudioPlayer player(NullSinks(false));
    player.Open(std::u16string(path.begin(), path.end()));
    ASSERT_TRUE(player.IsOpen()) << c.name;
    const int64_t before = NullPlaybackSink::FramesWritten().load();
    EXPECT_EQ(player.Play(), 0);
    ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); })) << c.name;
    // The whole file went out (an MP3 frame adds the encoder's padding).
    EXPECT_GE(NullPlaybackSink::FramesWritten().load() - before, 8820) << c.name;
    // Playing again restarts from the start.
    const int64_t again = NullPlaybackSink::FramesWritten().load();
    EXPECT_EQ(player.Play(), 0);
    ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }));
    EXPECT_GE(NullPlaybackSink::FramesWritten().load() - again, 8820) << c.name;
  }
}

TEST(AudioPlayer, TwoPlayersOpenedAtOnceBothPlayAndStop) {
  const std::string path = Scratch("long.wav");
  ASSERT_TRUE(WriteTone(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100 * 2));
  const std::u16string wide(path.begin(), path.end());
  MciAudioPlayer a(NullSinks(true)), b(NullSinks(true));
  a.Open(wide);
  b.Open(wide);
  ASSERT_TRUE(a.IsOpen());
  ASSERT_TRUE(b.IsOpen());
  EXPECT_EQ(a.Play(), 0);
  EXPECT_EQ(b.Play(), 0);
  EXPECT_TRUE(a.IsPlaying());
  EXPECT_TRUE(b.IsPlaying());
  a.Stop();
  EXPECT_FALSE(a.IsPlaying());
  EXPECT_TRUE(b.IsPlaying());
  // Reopening the same player closes its first file.
  b.Open(wide);
  EXPECT_FALSE(b.IsPlaying());
  EXPECT_TRUE(b.IsOpen());
  b.Close();
  EXPECT_FALSE(b.IsOpen());
  EXPECT_FALSE(b.IsPlaying());
}

TEST(AudioPlayer, AFileThatDoesNotOpenNeitherPlaysNorBreaksTheNextOpen) {
  MciAudioPlayer player(NullSinks(false));
  EXPECT_FALSE(player.IsPlaying());  // closed
  const std::string text = Scratch("notes.wav");
  FILE* f = std::fopen(text.c_str(), "w");
  std::fputs("not audio at all", f);
  std::fclose(f);
  player.Open(std::u16string(text.begin(), text.end()));
  EXPECT_FALSE(player.IsOpen());
  EXPECT_NE(player.Play(), 0);
  player.Open(u"/no/such/file.mp3");
  EXPECT_FALSE(player.IsOpen());
  const std::string good = Scratch("good.wav");
  ASSERT_TRUE(WriteTone(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 100));
  player.Open(std::u16string(good.begin(), good.end()));
  EXPECT_TRUE(player.IsOpen());
  // A device that does not open is an error, not a silent success.
  MciAudioPlayer deaf([]() -> std::unique_ptr<AudioPlaybackSink> {
    return calder::platform::CreateAlsaPlaybackSink("calder-no-such-device");
  });
  deaf.Open(std::u16string(good.begin(), good.end()));
  EXPECT_TRUE(deaf.IsOpen());
  EXPECT_EQ(deaf.Play(), calder::platform::kPlaybackDeviceFailed);
  EXPECT_FALSE(deaf.IsPlaying());
}

}  // namespace
