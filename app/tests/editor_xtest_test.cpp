// The mixer page as a user meets it: shown through X11 on Xvfb with the demo bank playing into the
// file driver, channel 2's volume slider dragged down with XTest and the drag undone with Ctrl+Z;
// the level of the rendered output follows each step and the strip's meter moves while it plays.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::map<std::string, double> ReadResult(const std::string& path) {
  std::map<std::string, double> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::strtod(line.c_str() + eq + 1, nullptr);
  }
  return values;
}

struct Wav {
  std::vector<float> samples;  // interleaved
  int channels = 0;
  int rate = 0;
  double Seconds() const { return channels ? static_cast<double>(samples.size()) / channels / rate : 0.0; }
  // The level in dB over [from, to) seconds of the file, every channel.
  double LevelDb(double from, double to) const {
    const auto first = static_cast<size_t>(std::max(0.0, from) * rate) * channels;
    const auto last = std::min(samples.size(), static_cast<size_t>(std::max(0.0, to) * rate) * channels);
    double sum = 0.0;
    for (size_t i = first; i < last; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    const double n = last > first ? static_cast<double>(last - first) : 1.0;
    return 10.0 * std::log10(sum / n + 1e-20);
  }
};

Wav ReadWav(const std::string& path) {
  Wav wav;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return wav;
  wav.channels = info.channels;
  wav.rate = info.samplerate;
  wav.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_float(file, wav.samples.data(), info.frames);
  sf_close(file);
  return wav;
}

TEST(EditorXTest, DraggingAStripsVolumeChangesItsLevelAndUndoRestoresIt) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (std::system("command -v xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
#ifdef CALDER_EDITORLIVE
  const std::string live = CALDER_EDITORLIVE;
#else
  GTEST_SKIP() << "built without the live page program";
  const std::string live;
#endif
  const std::string dir = std::filesystem::path(live).parent_path().string() + "/mixer-xtest";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string wav = dir + "/out.wav";
  // Channel 2 holds one note of its looped saw from the moment the bank is shown.
  {
    std::ofstream script(dir + "/script.txt");
    script << "0 91 45 64\n";
    std::ofstream wrapper(dir + "/mixer.sh");
    wrapper << "#!/bin/sh\nexec " << Quote(live) << " --page mixer --strips --out " << Quote(wav) << " --script "
            << Quote(dir + "/script.txt") << " \"$@\"\n";
  }
  std::filesystem::permissions(dir + "/mixer.sh", std::filesystem::perms::owner_all);
  // A second and a half at full volume, the drag down to the slider's low end, a second and a
  // half there, Ctrl+Z, and the page plays on until the session ends.
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' sh " CALDER_XTEST_SESSION " " +
                              Quote(dir + "/mixer.sh") + " " + Quote(dir + "/mixer.png") + " " + Quote(dir) +
                              " 8000 focus sleep:1.5 move:vol2 down move:vol2low up sleep:1.5 keys:ctrl+z sleep:0.6"
                              " park:1020,760 shot result";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const auto r = ReadResult(dir + "/result");
  ASSERT_GE(r.at("press"), 1.0);
  ASSERT_GT(r.at("release"), r.at("press"));
  ASSERT_GT(r.at("undo"), r.at("release") + 0.8) << "the session was too slow to measure";
  EXPECT_EQ(r.at("volume_press"), 127);
  EXPECT_LT(r.at("volume_release"), 40) << "the drag reached the slider's low end";
  EXPECT_EQ(r.at("volume_undo"), 127);
  EXPECT_EQ(r.at("volume_end"), 127);
  EXPECT_EQ(r.at("history"), 1) << "the whole drag is one command";
  EXPECT_GT(r.at("meter2_max"), -40.0) << "the strip's meter moved";
  EXPECT_EQ(r.at("light2"), 1);

  // The file ends as the session does: a time of the session is that far before the file's end.
  const Wav out = ReadWav(wav);
  ASSERT_GT(out.Seconds(), r.at("end") - 0.5);
  const double shift = out.Seconds() - r.at("end");
  const double before = out.LevelDb(shift + r.at("press") - 0.8, shift + r.at("press") - 0.2);
  const double lowered = out.LevelDb(shift + r.at("release") + 0.3, shift + r.at("undo") - 0.2);
  const double restored = out.LevelDb(shift + r.at("undo") + 0.3, shift + r.at("end") - 0.2);
  EXPECT_GT(before, -40.0) << "channel 2 plays";
  EXPECT_LT(lowered, before - 10.0) << "the lower volume is heard";
  EXPECT_NEAR(restored, before, 1.0) << "Undo restores the level";
}

}  // namespace
