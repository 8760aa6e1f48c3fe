// The main job's render, measured: the demo phrase through the demo bank neither clips nor clicks,
// and each looped demo preset fades out after its note-off instead of stopping dead.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Audio {
  std::vector<float> frames;  // interleaved
  int channels = 0;
  int rate = 0;
};

Audio Read(const std::string& path) {
  Audio a;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return a;
  a.channels = info.channels;
  a.rate = info.samplerate;
  a.frames.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, a.frames.data(), info.frames);
  sf_close(f);
  return a;
}

double Peak(const Audio& a) {
  double peak = 0.0;
  for (float v : a.frames) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  return peak;
}

// The largest fall in level from one 10 ms window to the next, in dB, over windows whose level
// was above -50 dBFS (10 ms holds a cycle of the lowest demo note). A note that stops dead at
// full level falls by 20 dB or more in one window;
// a release, however short, falls over several.
double LargestFallDb(const Audio& a) {
  const size_t window = static_cast<size_t>(a.rate / 100) * static_cast<size_t>(a.channels);
  double previous = 0.0, largest = 0.0;
  for (size_t at = 0; at + window <= a.frames.size(); at += window) {
    double sum = 0.0;
    for (size_t i = at; i < at + window; ++i) sum += static_cast<double>(a.frames[i]) * a.frames[i];
    const double rms = std::sqrt(sum / static_cast<double>(window));
    if (previous > std::pow(10.0, -50.0 / 20.0))
      largest = std::max(largest, 20.0 * std::log10(previous / std::max(rms, 1e-9)));
    previous = rms;
  }
  return largest;
}

class DemoSound : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("calder-demo-sound-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_EQ(std::system((std::string(CALDER_BANK_TOOL) + " demo " + P("demo.kvb") + " > /dev/null").c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string P(const std::string& name) const { return (dir / name).string(); }
  std::filesystem::path dir;
};

TEST_F(DemoSound, TheMainJobsRenderNeitherClipsNorClicks) {
  const char* source = std::getenv("CALDER_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  // As the main job runs it: the parts play what the bank's multisetup gives their channels.
  ASSERT_EQ(std::system((std::string(CALDER_RENDER_TOOL) + " --bank " + P("demo.kvb") + " --script " + source +
                         "/tools/calder-render/demo.txt --seconds 6 --out " + P("demo.wav") + " > /dev/null")
                            .c_str()),
            0);
  const Audio a = Read(P("demo.wav"));
  ASSERT_GT(a.frames.size(), 0u);
  EXPECT_LE(Peak(a), 0.891) << "more than -1 dBFS";  // headroom
  EXPECT_GT(Peak(a), 0.1);
  EXPECT_LT(LargestFallDb(a), 12.0);
}

TEST_F(DemoSound, EachLoopedPresetFadesAfterItsNoteOff) {
  std::ofstream(P("note.txt")) << "0 90 45 64\n44100 80 45 40\n";
  for (int program : {0, 1, 2}) {
    SCOPED_TRACE(program);
    ASSERT_EQ(std::system((std::string(CALDER_RENDER_TOOL) + " --bank " + P("demo.kvb") + " --program " +
                           std::to_string(program) + " --script " + P("note.txt") + " --seconds 3 --out " +
                           P("note.wav") + " > /dev/null")
                              .c_str()),
              0);
    const Audio a = Read(P("note.wav"));
    ASSERT_GT(a.frames.size(), 0u);
    EXPECT_LT(LargestFallDb(a), 12.0);
    EXPECT_LE(Peak(a), 0.891);
  }
}

}  // namespace
