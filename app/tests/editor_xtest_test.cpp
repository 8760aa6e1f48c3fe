// The mixer page as a user meets it: shown through X11 on Xvfb with the demo bank playing into the
// file driver. Channel 2's volume slider dragged down with XTest and the drag undone with Ctrl+Z:
// the level of the rendered output follows each step and the strip's meter moves while it plays.
// Master effect A's type chosen from the keyboard: the effect's tail comes and goes with it. A cord
// knob of the preset page turned: the cord's destination follows in the output. Both pages on the
// X server look as their headless renders do.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/window/tests/GoldenImage.h"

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
  // Where the sound begins: the first 50 ms that are not silent (seconds into the file).
  double Onset() const {
    for (double t = 0.0; t + 0.05 <= Seconds(); t += 0.05)
      if (LevelDb(t, t + 0.05) > -60.0) return t;
    return Seconds();
  }
  // The quietest half second within [from, to) seconds, in 50 ms steps.
  double QuietestDb(double from, double to) const {
    double quietest = 0.0;
    for (double t = from; t + 0.5 <= to; t += 0.05) quietest = std::min(quietest, LevelDb(t, t + 0.5));
    return quietest;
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

// A session of a page (editorlive's page options): the script's events (a line each: frame at 44.1 kHz, MIDI
// bytes) play from the moment the bank is shown, the actions are xtest_session.sh's. The session's
// folder holds the output (out.wav), the screenshot (page.png) and the result file.
class PageSession {
 public:
  bool Run(const std::string& name, const std::string& page, const std::string& script, const std::string& actions,
           int exitAfterMs) {
#ifdef CALDER_EDITORLIVE
    const std::string live = CALDER_EDITORLIVE;
#else
    const std::string live;
    return false;
#endif
    dir = std::filesystem::path(live).parent_path().string() + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
      std::ofstream(dir + "/script.txt") << script;
      std::ofstream wrapper(dir + "/page.sh");
      // A registry of its own: the file driver's output path is kept there, and sessions run at once.
      wrapper << "#!/bin/sh\nCALDER_REGISTRY_DIR=" << Quote(dir + "/registry") << " exec " << Quote(live) << " " << page << " --out " << Quote(dir + "/out.wav")
              << " --script " << Quote(dir + "/script.txt") << " \"$@\"\n";
    }
    std::filesystem::permissions(dir + "/page.sh", std::filesystem::perms::owner_all);
    command = "xvfb-run -a -s '-screen 0 1024x768x24' sh " CALDER_XTEST_SESSION " " + Quote(dir + "/page.sh") + " " +
              Quote(dir + "/page.png") + " " + Quote(dir) + " " + std::to_string(exitAfterMs) + " " + actions;
    if (std::system(command.c_str()) != 0) return false;
    result = ReadResult(dir + "/result");
    out = ReadWav(dir + "/out.wav");
    return true;
  }
  std::string dir, command;
  std::map<std::string, double> result;
  Wav out;
};

bool XTestTools() {
  return std::system("command -v xvfb-run > /dev/null 2>&1") == 0 && std::system("command -v xdotool > /dev/null 2>&1") == 0;
}

TEST(EditorXTest, DraggingAStripsVolumeChangesItsLevelAndUndoRestoresIt) {
  if (!XTestTools()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
#ifndef CALDER_EDITORLIVE
  GTEST_SKIP() << "built without the live page program";
#endif
  // Channel 2 holds one note of its looped saw from the moment the bank is shown: a second and a
  // half at full volume, the drag down to the slider's low end, a second and a half there, Ctrl+Z,
  // and the page plays on until the session ends.
  PageSession session;
  ASSERT_TRUE(session.Run("mixer-xtest", "--page mixer --strips", "0 91 45 64\n",
                          "focus sleep:1.5 move:vol2 down move:vol2low up sleep:1.5 keys:ctrl+z sleep:1.5"
                          " park:1020,760 shot close result",
                          600000))
      << session.command;
  const auto& r = session.result;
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

  // The steps as the output has them, not by the clock (a loaded machine's file driver falls
  // behind and catches up): full level just after the note's onset (the press comes 1.5 s later),
  // the quietest half second between that and the last one, the last half second.
  const Wav& out = session.out;
  const double onset = out.Onset();
  ASSERT_GT(out.Seconds(), onset + 3.0);
  const double before = out.LevelDb(onset + 0.2, onset + 0.7);
  const double lowered = out.QuietestDb(onset + 0.7, out.Seconds() - 0.7);
  const double restored = out.LevelDb(out.Seconds() - 0.7, out.Seconds() - 0.2);
  EXPECT_GT(before, -40.0) << "channel 2 plays";
  EXPECT_LT(lowered, before - 10.0) << "the lower volume is heard";
  EXPECT_NEAR(restored, before, 1.0) << "Undo restores the level";
}

TEST(EditorXTest, ChoosingAMasterEffectTypeBringsItsTailAfterTheNoteOff) {
  if (!XTestTools()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
#ifndef CALDER_EDITORLIVE
  GTEST_SKIP() << "built without the live page program";
#endif
  // Channel 4's pluck (through its echo, a quarter sent to master effect A) played three times:
  // with the demo's reverb, after Home chose no effect, and after R, R chose a reverb again (the
  // list is in the effect libraries' order: the first R is the ring modulator). Home comes 3 s into
  // the session (the first tail heard, the second note not yet), R, R at 6.4 s (the second tail
  // heard, the third note not yet).
  const std::string script =
      "44100 93 39 64\n57330 83 39 40\n"
      "198450 93 39 64\n211680 83 39 40\n"
      "330750 93 39 64\n343980 83 39 40\n";
  PageSession session;
  ASSERT_TRUE(session.Run("effect-xtest", "--page mixer --strips", script, "focus at:3 click:fxtype keys:Home at:6.4 keys:r,r result", 10000))
      << session.command;
  const auto& r = session.result;
  ASSERT_GT(r.at("key_home"), 2.5);
  ASSERT_LT(r.at("key_home"), 4.4) << "the session was too slow to measure";
  ASSERT_GT(r.at("key_r"), 6.0);
  ASSERT_LT(r.at("key_r"), 7.4) << "the session was too slow to measure";
  EXPECT_EQ(r.at("history"), 3) << "each type chosen is one command";
  std::ifstream in(session.dir + "/result");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("fx_a=Reverb"), std::string::npos) << text;
  // The tails, from 1 s to 1.5 s after each note-off (the pluck's echo has died away by then): the
  // demo's reverb is fully wet, the chosen one at its default mix. Session times are placed in the
  // output from the first note's onset (1 s into the session), not from its end: a loaded
  // machine's file driver may lag most as the session ends.
  const double shift = session.out.Onset() - 1.0;
  const double demo = session.out.LevelDb(shift + 2.3, shift + 2.8);
  const double none = session.out.LevelDb(shift + 5.8, shift + 6.3);
  const double chosen = session.out.LevelDb(shift + 8.8, shift + 9.3);
  EXPECT_GT(demo, none + 10.0) << demo << " " << none;
  EXPECT_GT(chosen, none + 4.0) << chosen << " " << none;
}

}  // namespace

TEST(EditorXTest, TurningACordKnobOnThePresetPageReachesItsDestination) {
  if (!XTestTools()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
#ifndef CALDER_EDITORLIVE
  GTEST_SKIP() << "built without the live page program";
#endif
  // Channel 1 holds a note of the Sine Pad; the pad's first cord runs from the DC offset to its
  // post-effect main send. Its amount knob turned from 0 down near its minimum takes the pad's
  // main output away.
  PageSession session;
  ASSERT_TRUE(session.Run("cord-xtest", "--page preset --preset 0 --cord", "0 90 45 64\n",
                          "focus sleep:1.5 move:cord1 down move:cord1low up sleep:1.5 park:1020,760 shot close result",
                          600000))
      << session.command;
  const auto& r = session.result;
  ASSERT_GE(r.at("press"), 1.0);
  ASSERT_LT(r.at("release") + 1.0, r.at("end")) << "the session was too slow to measure";
  EXPECT_EQ(r.at("volume_press"), 0);
  EXPECT_LT(r.at("volume_release"), -50) << "the knob turned towards its minimum";
  EXPECT_EQ(r.at("history"), 1) << "the turn is one command";
  // By the output, not the clock: just after the note's onset (the press comes 1.5 s later), and
  // the last half second (1.5 s after the release).
  const Wav& out = session.out;
  const double onset = out.Onset();
  ASSERT_GT(out.Seconds(), onset + 2.0);
  const double before = out.LevelDb(onset + 0.2, onset + 0.7);
  const double after = out.LevelDb(out.Seconds() - 0.7, out.Seconds() - 0.2);
  EXPECT_GT(before, -40.0) << "channel 1 plays";
  EXPECT_LT(after, before - 6.0) << before << " " << after;
}

TEST(EditorXTest, BothPagesOnTheXServerLookAsTheirHeadlessRenders) {
  if (!XTestTools()) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
#if defined(CALDER_EDITORLIVE) && defined(CALDER_EDITORDEMO)
  const std::string demo = CALDER_EDITORDEMO;
#else
  GTEST_SKIP() << "built without the page programs";
  const std::string demo;
#endif
  struct Case {
    const char* name;
    const char* page;
    long allowed;  // pixels the live page may show otherwise
  };
  // The mixer on the file driver names its outputs after the driver's ("File 1" where the headless
  // engine without a device shows "Bus 1"): the aux output display may differ, nothing else.
  for (const Case& c : {Case{"preset", "--page preset --preset 3", 0}, Case{"mixer", "--page mixer --strips", 300}}) {
    PageSession session;
    ASSERT_TRUE(session.Run(std::string("shot-") + c.name, c.page, "", "park:1020,760 shot close result", 600000))
        << session.command;
    const std::string headless = session.dir + "/headless.png";
    ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 " + Quote(demo) + " " + c.page + " " + Quote(headless)).c_str()), 0);
    const long differing = golden::DifferingPixels(session.dir + "/page.png", headless);
    EXPECT_GE(differing, 0) << c.name;
    EXPECT_LE(differing, c.allowed) << c.name << ": " << session.dir;
  }
}
