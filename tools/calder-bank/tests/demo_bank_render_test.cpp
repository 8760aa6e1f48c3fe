// The demo bank written by calder-bank plays at the right pitch through calder-render.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/RegistryStore.h"

namespace {

// Frequency of a steady tone from its rising zero crossings, each placed by linear interpolation.
double MeasureFrequency(const std::vector<float>& x, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

TEST(DemoBankRender, ProgramZeroPlaysItsSineAtThePitchOfTheKey) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("calder-demo-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string bank = (dir / "demo.kvb").string();
  const std::string script = (dir / "notes.txt").string();
  const std::string out = (dir / "out.wav").string();

  // The pitch wheel at either end bends by the voice's range of 2 semitones.
  struct Case {
    int key;
    double hz;
    const char* before;
  };
  for (const Case c : {Case{69, 440.0, ""}, Case{81, 880.0, ""}, Case{57, 220.0, ""},
                       Case{69, 440.0 * std::pow(2.0, 2.0 * 8191 / 8192 / 12), "0 E0 7F 7F\n"},
                       Case{69, 440.0 * std::pow(2.0, -2.0 / 12), "0 E0 00 00\n"}}) {
    SCOPED_TRACE(std::to_string(c.key) + " " + c.before);
    std::ofstream(script) << c.before << "0 90 " << std::hex << c.key << " 64\n";
    ASSERT_EQ(std::system((std::string(CALDER_BANK_TOOL) + " demo " + bank + " > /dev/null").c_str()), 0);
    ASSERT_EQ(std::system((std::string(CALDER_RENDER_TOOL) + " --bank " + bank +
                           " --program 0 --script " + script + " --seconds 1.5 --out " + out +
                           " > /dev/null")
                              .c_str()),
              0);

    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);

    // The left channel after the attack, one second of it.
    std::vector<float> left;
    for (sf_count_t i = info.samplerate / 4; i < info.samplerate * 5 / 4; ++i)
      left.push_back(frames[static_cast<size_t>(i * info.channels)]);
    EXPECT_NEAR(MeasureFrequency(left, info.samplerate), c.hz, 0.5);
  }
  std::filesystem::remove_all(dir);
}

// Renders a script through the demo bank (its multisetup, or --program when given) and returns
// the left channel.
class DemoBankScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("calder-demo-ms-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    bank_ = (dir_ / "demo.kvb").string();
    ASSERT_EQ(std::system((std::string(CALDER_BANK_TOOL) + " demo " + bank_ + " > /dev/null").c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<float> Render(const std::string& script, int program = -1) {
    const std::string scriptFile = (dir_ / "s.txt").string();
    const std::string out = (dir_ / "out.wav").string();
    std::ofstream(scriptFile) << script;
    const std::string programOption = program >= 0 ? " --program " + std::to_string(program) : "";
    EXPECT_EQ(std::system((std::string(CALDER_RENDER_TOOL) + " --bank " + bank_ + programOption + " --script " +
                           scriptFile + " --seconds 1 --out " + out + " > /dev/null")
                              .c_str()),
              0);
    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<float> left;
    for (sf_count_t i = 0; i < info.frames; ++i) left.push_back(frames[static_cast<size_t>(i * info.channels)]);
    return left;
  }

  static double Rms(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
  }

  std::filesystem::path dir_;
  std::string bank_;
};

TEST_F(DemoBankScripts, EachChannelPlaysThePresetItsMultisetupAssigns) {
  // Channels 1-3 play presets 0-2 (sine, saw, pluck); channel 11 has none.
  for (int channel = 0; channel < 3; ++channel) {
    SCOPED_TRACE(channel);
    const std::string key = channel == 2 ? "39" : "45";
    const std::vector<float> onChannel = Render("0 9" + std::to_string(channel) + " " + key + " 64\n");
    const std::vector<float> asProgram = Render("0 90 " + key + " 64\n", channel);
    EXPECT_GT(Rms(onChannel), 0.01);
    EXPECT_NEAR(Rms(onChannel), Rms(asProgram), 0.01 * Rms(asProgram));
  }
  EXPECT_LT(Rms(Render("0 9A 45 64\n")), 1e-6);  // only the master reverb's anti-denormal floor
}

TEST_F(DemoBankScripts, ProgramChangeSwitchesTheChannelsPreset) {
  const double sine = Rms(Render("0 90 45 64\n"));
  const double saw = Rms(Render("0 90 45 64\n", 1));
  const double changed = Rms(Render("0 C0 01\n0 90 45 64\n"));
  EXPECT_GT(std::fabs(sine - saw), 0.05 * saw);
  EXPECT_NEAR(changed, saw, 0.01 * saw);
  // Bank select 0 and program 0 bring the sine back.
  EXPECT_NEAR(Rms(Render("0 C0 01\n10 B0 00 00\n20 C0 00\n30 90 45 64\n")), sine, 0.01 * sine);
}

// Channel 3 plays "Pluck"; a program change to "Pluck Echo" brings that preset's insert echo in
// with it, whose repeats sound on after the note.
TEST_F(DemoBankScripts, ProgramChangeLoadsTheNewPresetsInsertEffects) {
  const std::string note = "0 92 39 64\n4410 82 39 00\n";
  const std::vector<float> plain = Render(note);
  const std::vector<float> echo = Render("0 C2 03\n" + note);
  ASSERT_EQ(plain.size(), echo.size());
  const std::vector<float> plainTail(plain.begin() + 13230, plain.end());
  const std::vector<float> echoTail(echo.begin() + 13230, echo.end());
  EXPECT_GT(Rms(echoTail), 1e-3);
  EXPECT_GT(Rms(echoTail), 20.0 * Rms(plainTail));
}

// RMS of both channels of a WAV file over [from, to) seconds.
double WindowRms(const std::string& path, double from, double to) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return -1.0;
  std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  const auto first = static_cast<size_t>(from * info.samplerate) * static_cast<size_t>(info.channels);
  const auto last = std::min(frames.size(), static_cast<size_t>(to * info.samplerate) * static_cast<size_t>(info.channels));
  double sum = 0.0;
  for (size_t i = first; i < last; ++i) sum += static_cast<double>(frames[i]) * frames[i];
  return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
}

// A folder of the test's own holding the registry the tools read (CALDER_REGISTRY_DIR points at
// it) and an empty "no-effects" folder, and the registry key that names the effect folder.
constexpr char16_t kEffectsKey[] = u"Software\\Halvard Ziviridadizu\\VOSSK FX";
std::filesystem::path RegistryFolder(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "registry");
  std::filesystem::create_directories(dir / "no-effects");
  setenv("CALDER_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  return dir;
}

// Sets a machine key's "Path" value, making the key when missing.
void SetRegistryPath(const std::u16string& key, const std::string& path) {
  using namespace calder::platform;
  ASSERT_EQ(RegistryCreateKey(RegistryRoot::LocalMachine, key), 0);
  ASSERT_EQ(RegistrySetString(RegistryRoot::LocalMachine, key, u"Path", std::u16string(path.begin(), path.end())), 0);
}

// "Pluck Echo" on channel 3 sends to the multisetup's master reverb: two seconds after the note
// and its echoes have died the reverb tail still sounds. Without the effect libraries (the
// registered effect folder empty) the bank plays the same notes dry and is silent then.
TEST(DemoBankRender, MasterReverbTailOutlastsTheNote) {
  const std::filesystem::path dir = RegistryFolder("calder-demo-reverb");
  SetRegistryPath(kEffectsKey, CALDER_FX_DIR);
  const std::string bank = (dir / "demo.kvb").string();
  const std::string script = (dir / "notes.txt").string();
  ASSERT_EQ(std::system((std::string(CALDER_BANK_TOOL) + " demo " + bank + " > /dev/null").c_str()), 0);
  std::ofstream(script) << "0 93 39 64\n22050 83 39 00\n";  // half a second of the pluck
  double tail[2] = {};
  for (int i = 0; i < 2; ++i) {
    if (i == 1) SetRegistryPath(kEffectsKey, (dir / "no-effects").string());
    const std::string out = (dir / ("out" + std::to_string(i) + ".wav")).string();
    ASSERT_EQ(std::system((std::string(CALDER_RENDER_TOOL) + " --bank " + bank + " --script " + script +
                           " --seconds 4 --out " + out + " > /dev/null 2>&1")
                              .c_str()),
              0);
    EXPECT_GT(WindowRms(out, 0.0, 0.5), 1e-3);
    tail[i] = WindowRms(out, 2.5, 4.0);
  }
  EXPECT_GT(tail[0], 1e-4) << "effects on";
  EXPECT_LT(tail[1], 1e-7) << "effects off";
  unsetenv("CALDER_REGISTRY_DIR");
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// calder-live plays a bank's effects as calder-render does: live on the file driver (paced by the
// clock), "Pluck Echo" on channel 4 sends into the multisetup's master reverb, whose tail still
// sounds 2.5 s after the note began; with the registered effect folder empty the same note ends dry.
TEST(DemoBankRender, LivePlaybackPlaysTheBanksEffects) {
  const std::filesystem::path dir = RegistryFolder("calder-live-fx");
  const std::u16string fileDriverKey = u"Software\\ASIO\\File";  // made by the driver list on first use
  ASSERT_EQ(std::system((std::string(CALDER_LIVE_TOOL) + " --list > /dev/null 2>&1").c_str()), 0);
  const std::string bank = (dir / "demo.kvb").string();
  const std::string script = (dir / "notes.txt").string();
  ASSERT_EQ(std::system((std::string(CALDER_BANK_TOOL) + " demo " + bank + " > /dev/null").c_str()), 0);
  std::ofstream(script) << "0 93 39 64\n22050 83 39 00\n";  // half a second of the pluck
  double tail[2] = {};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "effects on" : "effects off");
    SetRegistryPath(kEffectsKey, i == 0 ? std::string(CALDER_FX_DIR) : (dir / "no-effects").string());
    const std::string out = (dir / ("live" + std::to_string(i) + ".wav")).string();
    SetRegistryPath(fileDriverKey, out);
    const std::string log = (dir / "live.txt").string();
    ASSERT_EQ(std::system((std::string(CALDER_LIVE_TOOL) + " --driver File --bank " + bank + " --script " + script +
                           " --seconds 4 > " + log + " 2>&1")
                              .c_str()),
              0)
        << std::ifstream(log).rdbuf();
    // The file runs from the driver's last start (its buffers made again for the bank's buses,
    // just before the script plays) to the program's end, 4 s after the note began: its last
    // 1.5 s are the tail.
    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    const double seconds = static_cast<double>(info.frames) / info.samplerate;
    ASSERT_GT(seconds, 3.5);
    EXPECT_GT(WindowRms(out, 0.0, seconds), 1e-4) << "the note sounded";
    tail[i] = WindowRms(out, seconds - 1.5, seconds);
  }
  EXPECT_GT(tail[0], 1e-4) << "effects on";
  EXPECT_LT(tail[1], 1e-7) << "effects off";
  unsetenv("CALDER_REGISTRY_DIR");
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// Installed as a user would: cmake --install into a scratch prefix puts the tools in bin/, the
// plug-in in lib/vst/ and the effect libraries in lib/calder/effects/; the installed calder-render plays the demo bank
// through the installed libraries (with the installed reverb removed, its tail is gone, so the
// installed folder is the one searched).
TEST(DemoBankRender, InstalledToolsPlayWithTheInstalledEffects) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("calder-install-" + std::to_string(::getpid()));
  const fs::path prefix = dir / "prefix";
  fs::create_directories(dir / "registry");
  setenv("CALDER_REGISTRY_DIR", (dir / "registry").c_str(), 1);  // no registered effect folder
  ASSERT_EQ(std::system((std::string(CALDER_CMAKE) + " --install " + CALDER_BUILD_DIR + " --prefix " + prefix.string() +
                         " > " + (dir / "install.log").string() + " 2>&1")
                            .c_str()),
            0);
  const fs::path bin = prefix / "bin";
  const fs::path effects = prefix / "lib" / "calder" / "effects";
  for (const char* tool : {"calder-render", "calder-bank", "calder-library", "calder-live", "fxprobe"})
    EXPECT_TRUE(fs::is_regular_file(bin / tool)) << tool;
  int libraries = 0;
  for (const auto& entry : fs::directory_iterator(effects)) libraries += entry.path().extension() == ".so" ? 1 : 0;
  EXPECT_EQ(libraries, 23);
  EXPECT_TRUE(fs::is_regular_file(prefix / "lib" / "vst" / "CalderNova.so")) << "the plug-in goes where hosts are pointed";

  const std::string bank = (dir / "demo.kvb").string();
  const std::string script = (dir / "notes.txt").string();
  ASSERT_EQ(std::system(((bin / "calder-bank").string() + " demo " + bank + " > /dev/null").c_str()), 0);
  std::ofstream(script) << "0 93 39 64\n22050 83 39 00\n";
  auto tail = [&](const std::string& name) {
    const std::string out = (dir / name).string();
    EXPECT_EQ(std::system(((bin / "calder-render").string() + " --bank " + bank + " --script " + script +
                           " --seconds 4 --out " + out + " > /dev/null 2>&1")
                              .c_str()),
              0);
    return WindowRms(out, 2.5, 4.0);
  };
  EXPECT_GT(tail("with.wav"), 1e-4);
  for (const auto& entry : fs::directory_iterator(effects))
    if (entry.path().filename() != "libdelay.so") fs::remove(entry.path());
  EXPECT_LT(tail("without.wav"), 1e-7);
  unsetenv("CALDER_REGISTRY_DIR");
  if (!HasFailure()) fs::remove_all(dir);
}

// --interpolation picks the engine's "High Quality Interpolation": the same note off its root key
// plays at the same pitch either way, but linear and 8-tap interpolation give different frames,
// and 8 taps are the default.
TEST(DemoBankRender, InterpolationSwitchChoosesLinearOrEightTap) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("calder-demo-interp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string bank = (dir / "demo.kvb").string();
  const std::string script = (dir / "notes.txt").string();
  std::ofstream(script) << "0 90 46 64\n";  // key 70
  ASSERT_EQ(std::system((std::string(CALDER_BANK_TOOL) + " demo " + bank + " > /dev/null").c_str()), 0);
  auto render = [&](const std::string& mode) {
    const std::string out = (dir / ("out" + mode + ".wav")).string();
    EXPECT_EQ(std::system((std::string(CALDER_RENDER_TOOL) + " --bank " + bank + " --program 0" +
                           (mode.empty() ? "" : " --interpolation " + mode) + " --script " + script +
                           " --seconds 1 --out " + out + " > /dev/null")
                              .c_str()),
              0);
    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    std::vector<float> left;
    if (file == nullptr) return left;
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    for (sf_count_t i = 0; i < info.frames; ++i) left.push_back(frames[static_cast<size_t>(i * info.channels)]);
    return left;
  };
  const std::vector<float> linear = render("linear");
  const std::vector<float> sinc = render("sinc");
  ASSERT_GT(linear.size(), 44100u / 2);
  ASSERT_EQ(linear.size(), sinc.size());
  EXPECT_NE(linear, sinc);
  EXPECT_EQ(sinc, render(""));
  const double hz = 440.0 * std::pow(2.0, 1.0 / 12.0);
  for (const std::vector<float>* x : {&linear, &sinc}) {
    const std::vector<float> steady(x->begin() + static_cast<long>(x->size() / 4), x->end());
    EXPECT_NEAR(MeasureFrequency(steady, 44100.0), hz, 0.5);
  }
  std::filesystem::remove_all(dir);
}

TEST(DemoBankRender, StreamingModePlaysExactlyAsMemoryMode) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("calder-demo-stream-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string bank = (dir / "demo.kvb").string();
  const std::string script = std::string(std::getenv("CALDER_SOURCE_DIR")) + "/tools/calder-render/demo.txt";
  ASSERT_EQ(std::system((std::string(CALDER_BANK_TOOL) + " demo " + bank + " > /dev/null").c_str()), 0);
  auto render = [&](int program, bool stream) {
    const std::string out = (dir / (std::to_string(program) + (stream ? "s.wav" : "m.wav"))).string();
    EXPECT_EQ(std::system((std::string(CALDER_RENDER_TOOL) + " --bank " + bank + (stream ? " --stream" : "") +
                           " --program " + std::to_string(program) + " --script " + script + " --out " + out +
                           " > /dev/null")
                              .c_str()),
              0);
    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    std::vector<float> frames;
    if (file == nullptr) return frames;
    frames.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    return frames;
  };
  for (int program = 0; program < 3; ++program) {
    SCOPED_TRACE(program);
    const std::vector<float> memory = render(program, false);
    ASSERT_FALSE(memory.empty());
    const std::vector<float> streamed = render(program, true);
    ASSERT_EQ(memory.size(), streamed.size());
    // The engine seeds its random sources from the clock, and some seeds move the output's last
    // bits (below -150 dB; about one render in a hundred), so the two renders are compared within
    // 1e-6: a block read wrongly, late or not at all differs by far more.
    size_t first = memory.size(), count = 0;
    for (size_t i = 0; i < memory.size(); ++i)
      if (std::fabs(memory[i] - streamed[i]) > 1e-6f) {
        first = std::min(first, i);
        ++count;
      }
    EXPECT_EQ(count, 0u) << "from value " << first << " of the interleaved output: " << memory[first] << " against "
                         << streamed[first] << "; kept in " << dir;
  }
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
