// calder-nova used as a musician uses it, on an X server with real input (XTest): a preset clicked
// in the browser's list plays on the current channel at its pitch through the file driver, a
// rename in place undone leaves the saved bank byte for byte as it was, the Library tab lists the
// banks of an indexed folder and its name filter narrows them, and every tab on screen is the
// headless picture.
//
// The points clicked are window coordinates of the frame at its first size; the frame on X shows
// the headless pixels (checked below and in nova_program_test), so they hold on any machine.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/tests/SoundTestSupport.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/window/tests/GoldenImage.h"
#include "tools/calder-bank/DemoBank.h"
#include "tools/calder-nova/tests/NovaTestSupport.h"

namespace {

namespace fs = std::filesystem;

using nova_test::Quote;
using nova_test::ReadText;

// The list rows the program wrote at its end ("list=" lines of its result file).
std::vector<std::string> Lists(const std::string& result) {
  std::vector<std::string> lists;
  std::istringstream in(result);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("list=", 0) == 0) lists.push_back(line.substr(5));
  return lists;
}

// The period of a periodic signal by autocorrelation between 315 and 735 Hz (the saw's harmonics
// make extra zero crossings), refined between lags; as a frequency.
double Pitch(const std::vector<float>& x, double rate) {
  auto correlation = [&](int lag) {
    double sum = 0.0;
    for (size_t i = 0; i + static_cast<size_t>(lag) < x.size(); ++i) sum += double(x[i]) * x[i + static_cast<size_t>(lag)];
    return sum;
  };
  const int low = static_cast<int>(rate / 735.0), high = static_cast<int>(rate / 315.0);
  int best = low;
  for (int lag = low; lag <= high; ++lag)
    if (correlation(lag) > correlation(best)) best = lag;
  const double a = correlation(best - 1), b = correlation(best), c = correlation(best + 1);
  const double shift = (a - c) / (2.0 * (a - 2.0 * b + c));
  return rate / (best + (std::isfinite(shift) ? shift : 0.0));
}

// Rows of the browser's list in the demo bank's preset folder, and the library page's controls.
constexpr const char* kSawLeadRow = "300,112";
constexpr const char* kPluckRow = "300,134";
constexpr const char* kLibraryBanksItem = "68,214";
constexpr const char* kLibraryNameFilter = "126,169";

class NovaXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    char pattern[] = "/tmp/calder-nova-x-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    fs::create_directories(folder_ + "/home");
    savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", (folder_ + "/home").c_str(), 1);
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    ASSERT_EQ(TsSaveBankFile(*demo, folder_ + "/Demo.kvb", kTesselFormatNative), 0);
    fs::copy_file(folder_ + "/Demo.kvb", folder_ + "/Original.kvb");
  }
  void TearDown() override {
    unsetenv("CALDER_REGISTRY_DIR");
    unsetenv("XDG_DATA_HOME");
    if (!savedHome_.empty()) setenv("HOME", savedHome_.c_str(), 1);
    if (!folder_.empty() && !HasFailure()) fs::remove_all(folder_);
  }
  // Runs the program on X with the given arguments and actions (nova_xtest_session.sh).
  ::testing::AssertionResult Session(const std::string& arguments, const std::vector<std::string>& actions) {
    std::string command = "xvfb-run -a -s '-screen 0 1280x1024x24' sh " + Quote(CALDER_NOVA_XTEST_SESSION) + " " +
                          Quote(CALDER_NOVA) + " " + Quote(folder_) + " " + Quote(arguments);
    for (const std::string& action : actions) command += " " + Quote(action);
    command += " > " + Quote(folder_ + "/session.log") + " 2>&1";
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return ::testing::AssertionFailure() << "the session failed:\n" << ReadText(folder_ + "/session.log");
    return ::testing::AssertionSuccess();
  }
  int RunHeadless(const std::string& arguments) {
    return std::system(("cd " + Quote(folder_) + " && ASAN_OPTIONS=detect_leaks=0 " + Quote(CALDER_NOVA) + " " +
                        arguments + " > headless.log 2>&1")
                           .c_str());
  }
  // Three banks in a folder the library indexes.
  void IndexBanks() {
    fs::create_directories(folder_ + "/banks");
    for (const char* name : {"Alpha Strings", "Alpha Brass", "Beta Drums"})
      fs::copy_file(folder_ + "/Original.kvb", folder_ + "/banks/" + name + ".kvb");
    ASSERT_EQ(std::system((Quote(CALDER_LIBRARY) + " index " + Quote(folder_ + "/banks") + " > /dev/null").c_str()), 0);
  }
  std::string folder_;
  std::string savedHome_;
};

TEST_F(NovaXTest, AClickedPresetPlaysOnTheCurrentChannelAtItsPitch) {
  // Note A4 on channel 1, 0.45 s on in every half second, for the whole run.
  std::ofstream script(folder_ + "/notes.txt");
  for (int i = 0; i < 240; ++i) script << i * 22050 << " 90 45 64\n" << i * 22050 + 19845 << " 80 45 00\n";
  script.close();
  // Channel 1 starts on Sine Pad; opening Saw Lead from the list (a double click) shows its page
  // and puts it on the current channel. Space there is the audition key, which a preset's page
  // leaves alone.
  constexpr int kTwoSeconds = 2 * 44100 * 2 * 4;
  ASSERT_TRUE(Session("Demo.kvb -ns --driver File --page browser --script notes.txt",
                      {std::string("double:") + kSawLeadRow, "key:space", "mark:calder-out.wav",
                       "grow:calder-out.wav," + std::to_string(kTwoSeconds), "on-close:Tab,Return"}));
  // The channel's new preset is a change of the bank's current setup (the close asks whether to save it: No).
  const std::string result = ReadText(folder_ + "/result");
  EXPECT_NE(result.find("current=Saw Lead\nmodified=1"), std::string::npos) << result;
  EXPECT_EQ(ReadText(folder_ + "/Demo.kvb"), ReadText(folder_ + "/Original.kvb")) << "No leaves the file alone";

  SF_INFO info{};
  SNDFILE* file = sf_open((folder_ + "/calder-out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  ASSERT_GT(info.frames, 2 * info.samplerate);
  // The loudest 100 ms of the last two seconds (inside a note), left channel.
  const size_t block = static_cast<size_t>(info.samplerate / 10);
  std::vector<float> best;
  double bestRms = 0.0;
  for (size_t start = static_cast<size_t>(info.frames - 2 * info.samplerate); start + block <= size_t(info.frames);
       start += block / 2) {
    std::vector<float> left(block);
    for (size_t i = 0; i < block; ++i) left[i] = frames[(start + i) * static_cast<size_t>(info.channels)];
    const double rms = sound_test::Rms(left.data(), left.size());
    if (rms > bestRms) bestRms = rms, best = std::move(left);
  }
  ASSERT_GT(bestRms, 0.01) << "the channel sounds";
  const double rate = info.samplerate;
  EXPECT_NEAR(Pitch(best, rate), 440.0, 440.0 * 0.01) << "A4 through Saw Lead";
  const double fundamental = sound_test::ToneLevel(best, 440.0, rate);
  EXPECT_GT(sound_test::ToneLevel(best, 880.0, rate), 0.25 * fundamental) << "a saw's second harmonic, not a sine";
  EXPECT_LT(sound_test::ToneLevel(best, 466.16, rate), 0.2 * fundamental) << "no neighbouring semitone";
}

TEST_F(NovaXTest, RenamingAPresetInPlaceThenUndoingLeavesTheSavedBankByteIdentical) {
  ASSERT_TRUE(Session("Demo.kvb -ns --driver Null --page browser",
                      {std::string("click:") + kPluckRow, "key:F2", "type:Renamed", "key:Return", "key:ctrl+s",
                       "differ:Demo.kvb,Original.kvb", "key:ctrl+z", "key:ctrl+s", "same:Demo.kvb,Original.kvb"}));
  const std::string result = ReadText(folder_ + "/result");
  EXPECT_NE(result.find("modified=0"), std::string::npos) << result;
  EXPECT_NE(result.find("list=Sine Pad|Saw Lead|Pluck|Pluck Echo|Reverse Pluck|Sliced Beat\n"), std::string::npos)
      << result;
}

TEST_F(NovaXTest, TheLibraryTabListsTheIndexedBanksAndTheNameFilterNarrowsThem) {
  IndexBanks();
  ASSERT_TRUE(Session("Demo.kvb -ns --driver Null --tab library", {std::string("click:") + kLibraryBanksItem}));
  std::vector<std::string> lists = Lists(ReadText(folder_ + "/result"));
  EXPECT_NE(std::find(lists.begin(), lists.end(), "Alpha Brass.kvb|Alpha Strings.kvb|Beta Drums.kvb"), lists.end())
      << ReadText(folder_ + "/result");

  ASSERT_TRUE(Session("Demo.kvb -ns --driver Null --tab library",
                      {std::string("click:") + kLibraryBanksItem, std::string("click:") + kLibraryNameFilter,
                       "type:alpha"}));
  lists = Lists(ReadText(folder_ + "/result"));
  EXPECT_NE(std::find(lists.begin(), lists.end(), "Alpha Brass.kvb|Alpha Strings.kvb"), lists.end())
      << ReadText(folder_ + "/result");
}

TEST_F(NovaXTest, EveryTabOnScreenIsTheHeadlessPicture) {
  // An indexed library: with an empty one the Library tab asks whether to index it now.
  IndexBanks();
  for (const char* tab : {"sampler", "system", "library"}) {
    SCOPED_TRACE(tab);
    const std::string arguments = std::string("Demo.kvb -ns --driver Null --page browser --tab ") + tab;
    ASSERT_EQ(RunHeadless(arguments + " --headless --screenshot headless.png"), 0) << ReadText(folder_ + "/headless.log");
    ASSERT_TRUE(Session(arguments, {"shot:x.png"}));
    EXPECT_EQ(golden::DifferingPixels(folder_ + "/headless.png", folder_ + "/x.png"), 0);
    if (const char* keep = std::getenv("CALDER_NOVA_SHOTS"))
      fs::copy_file(folder_ + "/x.png", std::string(keep) + "/tab-" + tab + ".png", fs::copy_options::overwrite_existing);
  }
}

}  // namespace
