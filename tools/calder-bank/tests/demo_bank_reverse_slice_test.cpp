// The demo bank's reverse and sliced presets through calder-render: the string plays backwards at
// its pitch, and the beat recorded at 100 bpm plays in slices at the engine's 120 bpm, as long as
// five sixths of its length, at its pitch; streamed from disk (--stream) both render the same.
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

// The left channel of a rendering of one note of a program of the demo bank.
std::vector<float> RenderNote(const std::filesystem::path& dir, int program, int key, double seconds, int* rate,
                              bool stream = false) {
  const std::string bank = (dir / "demo.kvb").string();
  const std::string script = (dir / "notes.txt").string();
  const std::string out = (dir / "out.wav").string();
  std::ofstream(script) << "0 90 " << std::hex << key << " 64\n";
  EXPECT_EQ(std::system((std::string(CALDER_BANK_TOOL) + " demo " + bank + " > /dev/null").c_str()), 0);
  EXPECT_EQ(std::system((std::string(CALDER_RENDER_TOOL) + " --bank " + bank + (stream ? " --stream" : "") + " --program " +
                         std::to_string(program) + " --script " + script + " --seconds " + std::to_string(seconds) +
                         " --out " + out + " > /dev/null")
                            .c_str()),
            0);
  SF_INFO info{};
  SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<float> left;
  for (sf_count_t i = 0; i < info.frames; ++i) left.push_back(frames[static_cast<size_t>(i * info.channels)]);
  *rate = info.samplerate;
  return left;
}

double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Frequency from the rising zero crossings of a window.
double Frequency(const std::vector<float>& x, size_t from, size_t to, double rate) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// The fundamental of a window between 150 and 300 Hz from its autocorrelation (whole lags).
double Period(const std::vector<float>& x, size_t from, size_t to, double rate) {
  double best = -1.0;
  int bestLag = 0;
  for (int lag = static_cast<int>(rate / 300.0); lag <= static_cast<int>(rate / 150.0); ++lag) {
    double c = 0.0;
    for (size_t i = from; i + static_cast<size_t>(lag) < to; ++i) c += static_cast<double>(x[i]) * x[i + static_cast<size_t>(lag)];
    if (c > best) {
      best = c;
      bestLag = lag;
    }
  }
  return bestLag > 0 ? rate / bestLag : 0.0;
}

TEST(DemoBankRender, ReverseAndSlicedPresetsPlay) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("calder-demo-rs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int rate = 0;

  // "Reverse Pluck": the one-second string backwards, quiet first and loud at its end (the
  // attack comes last), at 220 Hz.
  const std::vector<float> reverse = RenderNote(dir, 4, 57, 1.5, &rate);
  ASSERT_GT(reverse.size(), static_cast<size_t>(rate));
  const size_t tenth = static_cast<size_t>(rate) / 10;
  EXPECT_GT(Rms(reverse, 8 * tenth, 9 * tenth), 2.0 * Rms(reverse, tenth, 2 * tenth));
  EXPECT_NEAR(Period(reverse, 5 * tenth, 6 * tenth, rate), 220.0, 2.0);  // one lag is 1.1 Hz

  // "Sliced Beat": 4.8 s recorded at 100 bpm lasts 4.0 s at 120 bpm, at 440 Hz.
  const std::vector<float> sliced = RenderNote(dir, 5, 69, 6.0, &rate);
  size_t last = 0;
  for (size_t i = 0; i < sliced.size(); ++i) {
    if (std::fabs(sliced[i]) > 1e-4f) last = i;
  }
  EXPECT_NEAR(static_cast<double>(last) / rate, 4.0, 0.12);
  std::vector<double> pitches;
  for (size_t at = 0; at + 2048 < static_cast<size_t>(3.5 * rate); at += 2048) {
    pitches.push_back(Frequency(sliced, at, at + 2048, rate));
  }
  std::sort(pitches.begin(), pitches.end());
  EXPECT_NEAR(pitches[pitches.size() / 2], 440.0, 6.0);

  // Streamed, sample for sample the same.
  EXPECT_EQ(RenderNote(dir, 4, 57, 1.5, &rate, true), reverse);
  EXPECT_EQ(RenderNote(dir, 5, 69, 6.0, &rate, true), sliced);
  std::filesystem::remove_all(dir);
}

}  // namespace
