// The program's dialogs on a real X server (Xvfb), driven as a user drives them: keys typed and
// pointer clicks through XTest (xdotool) into calder-nova, what they do measured in the program's
// output (the file driver's recording) and in what its windows show.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dialogs/LibraryDialogs.h"
#include "controls/FloatingKeyboardSkinIds.h"
#include "dsp/tests/SoundTestSupport.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"
#include "hub/TesselEngineSettings.h"
#include "platform/audio/AudioDriver.h"
#include "testing/JackTestServer.h"
#include "vst/TesselASIO.h"
#include "tools/calder-bank/DemoBank.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using calder::platform::RegistryRoot;

constexpr const char* kChildVariable = "CALDER_NOVA_DIALOGS_XVFB";

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A command's standard output.
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    pclose(p);
  }
  return text;
}

template <class Done>
bool WaitUntil(Done done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The frames of a float WAV file's data chunk, first channel, read as far as it has been written
// (the header's sizes are only final once the program has closed it).
std::vector<float> ReadFloatWavChannel(const std::string& path, int* channelsOut = nullptr) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return out;
  size_t at = 12;
  int channels = 0;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && at + 12 <= bytes.size()) {
      uint16_t format = 0, count = 0;
      std::memcpy(&format, bytes.data() + at + 8, 2);
      std::memcpy(&count, bytes.data() + at + 10, 2);
      channels = count;
      if (format != 3) return out;  // IEEE float only
    }
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (channels <= 0) return out;
      const size_t frameBytes = 4u * static_cast<size_t>(channels);
      for (size_t p = at + 8; p + frameBytes <= bytes.size(); p += frameBytes) {
        float v;
        std::memcpy(&v, bytes.data() + p, 4);
        out.push_back(v);
      }
      if (channelsOut) *channelsOut = channels;
      return out;
    }
    at += 8 + size + (size & 1);
  }
  return out;
}

// The stretches where a recording sounds (20 ms windows above a quarter of the loudest), joined
// across gaps shorter than 100 ms, as [first, last) frames.
std::vector<std::pair<size_t, size_t>> SoundingStretches(const std::vector<float>& x, double rate) {
  const size_t window = static_cast<size_t>(rate * 0.02);
  std::vector<double> level;
  for (size_t at = 0; at + window <= x.size(); at += window) level.push_back(sound_test::Rms(&x[at], window));
  double loudest = 0;
  for (double l : level) loudest = std::max(loudest, l);
  std::vector<std::pair<size_t, size_t>> stretches;
  if (loudest <= 0) return stretches;
  for (size_t w = 0; w < level.size(); ++w) {
    if (level[w] < loudest / 4) continue;
    const size_t from = w * window, to = (w + 1) * window;
    if (!stretches.empty() && from - stretches.back().second < static_cast<size_t>(rate * 0.1))
      stretches.back().second = to;
    else
      stretches.emplace_back(from, to);
  }
  return stretches;
}

// The test starts this program again under xvfb-run, where only the sessions below run.
TEST(NovaDialogsXvfb, SessionsOnAnXServer) {
  if (std::getenv(kChildVariable)) GTEST_SKIP() << "this is the session itself";
  for (const char* tool : {"xvfb-run", "xdotool", "xwd", "convert"})
    if (std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << tool << " is not installed";
  char pattern[] = "/tmp/calder-nova-dialogs-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string self = fs::read_symlink("/proc/self/exe");
  const std::string command = "xvfb-run -a -s '-screen 0 1280x1024x24' env " + std::string(kChildVariable) + "=1 " +
                              Quote(self) + " --gtest_filter='NovaDialogsSession.*' > " +
                              Quote(folder + "/session.log") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(folder + "/session.log");
  fs::remove_all(folder);
}

class NovaDialogsSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs on the X server NovaDialogsXvfb starts";
    char pattern[] = "/tmp/calder-nova-session-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    bank_ = folder_ + "/Demo.kvb";
    ASSERT_EQ(TsSaveBankFile(*demo, bank_, kTesselFormatNative), 0);
    // The program's drivers as it lists them, the file driver writing into the scratch folder.
    ASSERT_EQ(calder::platform::InstallAudioDrivers(), 0);
    ASSERT_EQ(calder::platform::RegistrySetString(RegistryRoot::LocalMachine, u"Software\\ASIO\\File", u"Path",
                                                  calder::platform::Utf8ToWide(folder_ + "/out.wav")),
              0);
  }
  void TearDown() override {
    if (pid_ > 0 && kill(pid_, 0) == 0) {
      kill(pid_, SIGTERM);
      WaitUntil([&] { return kill(pid_, 0) != 0; }, 10);
    }
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  // calder-nova in the background on the bank (`environment`: variables set for it alone).
  void Launch(const std::string& arguments, int exitAfterMs, const std::string& environment = "") {
    fs::remove(folder_ + "/ready");
    const std::string pid = Output("ASAN_OPTIONS=detect_leaks=0 " + environment + " " + Quote(CALDER_NOVA) + " " +
                                   Quote(bank_) + " -ns " + arguments + " --ready-file " + Quote(folder_ + "/ready") +
                                   " --result-file " + Quote(folder_ + "/result") + " --exit-after " +
                                   std::to_string(exitAfterMs) + " > " + Quote(folder_ + "/nova.log") +
                                   " 2>&1 & echo $!");
    pid_ = std::atoi(pid.c_str());
  }
  // The frame's X window id once it is painted with the bank.
  unsigned long WaitForFrame() {
    const std::string ready = folder_ + "/ready";
    const bool shown = WaitUntil([&] { return !ReadText(ready).empty() || kill(pid_, 0) != 0; }, 120);
    EXPECT_TRUE(shown && kill(pid_, 0) == 0) << ReadText(folder_ + "/nova.log");
    return std::strtoul(ReadText(ready).c_str(), nullptr, 10);
  }
  unsigned long Start(const std::string& arguments, int exitAfterMs) {
    Launch(arguments, exitAfterMs);
    return WaitForFrame();
  }
  // Waits until the program has handled all input sent to it and painted (xsettle): keys typed
  // into a window just shown reach it, a screenshot shows what the input did.
  static void Settle(unsigned long window) {
    const char* settle = std::getenv("CALDER_XSETTLE");
    ASSERT_NE(settle, nullptr);
    ASSERT_EQ(std::system((Quote(settle) + " " + std::to_string(window)).c_str()), 0) << "window " << window << " did not settle";
  }
  // Asks the program to end (SIGTERM: as the end of its time does) once it has handled all input.
  bool End(unsigned long frame) {
    Settle(frame);
    if (pid_ > 0) kill(pid_, SIGTERM);
    return WaitForEnd(120);
  }
  // Waits until the program has ended.
  bool WaitForEnd(int seconds) {
    const bool ended = WaitUntil(
        [&] {
          int status = 0;
          return waitpid(pid_, &status, WNOHANG) == pid_ || kill(pid_, 0) != 0;
        },
        seconds);
    if (ended) pid_ = 0;
    return ended;
  }
  static void Xdotool(const std::string& arguments) {
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
  }
  // The first visible window whose name matches (a pattern of xdotool search), 0 when none comes.
  static unsigned long FindWindow(const std::string& name, int seconds) {
    unsigned long found = 0;
    WaitUntil(
        [&] {
          found = std::strtoul(Output("xdotool search --onlyvisible --name " + Quote(name) + " 2>/dev/null").c_str(),
                               nullptr, 10);
          return found != 0;
        },
        seconds);
    return found;
  }
  static void Geometry(unsigned long window, int* width, int* height) {
    const std::string text = Output("xdotool getwindowgeometry " + std::to_string(window));
    const size_t at = text.find("Geometry: ");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "Geometry: %dx%d", width, height), 2) << text;
  }
  // The window as a user sees it, kept for the README's gallery when CALDER_NOVA_SHOTS names a folder.
  void Shot(unsigned long window, const std::string& name) {
    Settle(window);
    const std::string png = folder_ + "/" + name;
    ASSERT_EQ(std::system(("xwd -silent -id " + std::to_string(window) + " | convert xwd:- png24:" + Quote(png)).c_str()),
              0);
    if (const char* keep = std::getenv("CALDER_NOVA_SHOTS"))
      fs::copy_file(png, std::string(keep) + "/" + name, fs::copy_options::overwrite_existing);
  }
  std::string folder_;
  std::string bank_;
  pid_t pid_ = 0;
};

// F9 opens the floating keyboard over the frame; a click on a key plays that key's pitch through
// the engine (channel 1 plays a sine whose root key 69 sounds at 440 Hz), F9 in the keyboard
// closes it again.
TEST_F(NovaDialogsSession, ClickedKeysOfTheFloatingKeyboardSoundAtTheirPitches) {
  const unsigned long frame = Start("--driver File", 600000);
  ASSERT_NE(frame, 0u);
  Xdotool("windowfocus --sync " + std::to_string(frame));
  Xdotool("key F9");
  const unsigned long keyboard = FindWindow("^Channel 1", 120);
  ASSERT_NE(keyboard, 0u) << "F9 opened no keyboard";
  // Its client area: the panel, then the white keys of the whole MIDI range (the first size),
  // inside a frame as wide at the left as at the right and bottom.
  int width = 0, height = 0;
  Geometry(keyboard, &width, &height);
  const int client = fkskin::kPanelWidth + fkskin::WhiteKeys(0, 127) * fkskin::kWhite;
  const int border = (width - client) / 2;
  const int top = height - fkskin::kHeight - border;
  ASSERT_GE(border, 0);
  ASSERT_GE(top, 0);
  Shot(keyboard, "keyboard-x11.png");
  const int notes[] = {57, 69, 76};
  for (int note : notes) {
    const int x = border + fkskin::kPanelWidth + fkskin::WhiteKeys(0, note - 1) * fkskin::kWhite + fkskin::kWhite / 2;
    const int y = top + fkskin::kHeight - 10;  // below the black keys
    Xdotool("mousemove --window " + std::to_string(keyboard) + " " + std::to_string(x) + " " + std::to_string(y) +
            " sleep 0.2 mousedown 1 sleep 0.8 mouseup 1 sleep 1.2");
  }
  Xdotool("mousemove 5 1000");
  // F9 with the keyboard focused closes it.
  Xdotool("windowfocus --sync " + std::to_string(keyboard));
  Xdotool("key F9");
  EXPECT_TRUE(WaitUntil([&] { return FindWindow("^Channel 1", 0) == 0; }, 20)) << "F9 in the keyboard did not close it";

  // The recording so far: one sounding stretch per key, each at its key's pitch.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<float> left = ReadFloatWavChannel(folder_ + "/out.wav");
  ASSERT_GT(left.size(), 44100u) << "the file driver recorded nothing";
  const auto stretches = SoundingStretches(left, 44100.0);
  ASSERT_EQ(stretches.size(), std::size(notes)) << "one sound per click";
  for (size_t i = 0; i < stretches.size(); ++i) {
    const auto [from, to] = stretches[i];
    // The middle of the held note, away from its attack and release.
    const size_t length = to - from;
    const std::vector<float> middle(left.begin() + static_cast<long>(from + length / 4),
                                    left.begin() + static_cast<long>(from + 3 * length / 4));
    const double expected = 440.0 * std::pow(2.0, (notes[i] - 69) / 12.0);
    EXPECT_NEAR(sound_test::MeasureFrequency(middle, 44100.0), expected, expected * 0.003) << "note " << notes[i];
  }
}

// File > Update Library (typed: Alt+F, U) opens the dialog, whose list the user narrows with the
// keyboard to the home folder (Space unchecks a row, Down goes on) before Update; the pass indexes
// the banks there, and at the next start the Library tab's Banks folder lists them.
TEST_F(NovaDialogsSession, UpdateLibraryIndexesTheChosenFolderAndTheLibraryTabListsItsBanks) {
  const std::string home = folder_ + "/home";
  fs::create_directories(home + "/Sounds");
  fs::copy_file(bank_, home + "/Sounds/Alpha.kvb");
  fs::copy_file(bank_, home + "/Sounds/Beta.kvb");
  const std::u16string homeRow = NormalLocation(calder::platform::Utf8ToWide(home));
  // The rows the dialog lists for a new library, in its order.
  std::set<std::u16string> rows;
  for (const std::u16string& l : LocalLibraryLocations(ReadMountTable(), homeRow)) rows.insert(NormalLocation(l));
  ASSERT_TRUE(rows.count(homeRow));

  Launch("--driver Null", 600000, "HOME=" + Quote(home));
  const unsigned long frame = WaitForFrame();
  ASSERT_NE(frame, 0u);
  Xdotool("windowfocus --sync " + std::to_string(frame));
  Xdotool("key alt+f");
  Settle(frame);
  Xdotool("key u");
  const unsigned long update = FindWindow("^Update Library$", 120);
  ASSERT_NE(update, 0u) << "File > Update Library opened no dialog";
  Shot(update, "update-library-x11.png");
  std::string keys = "Home";
  for (const std::u16string& row : rows) keys += std::string(row != homeRow ? " space" : "") + " Down";
  Xdotool("key --delay 60 " + keys + " Return");
  EXPECT_TRUE(WaitUntil([&] { return FindWindow("^Update Library$", 0) == 0; }, 120));
  ASSERT_TRUE(End(frame)) << "the program did not end";

  // The next start on the Library page: a click in the tree's empty part, then Home selects the
  // Banks folder, whose list the right pane shows.
  Launch("--driver Null --tab library", 600000, "HOME=" + Quote(home));
  const unsigned long again = WaitForFrame();
  ASSERT_NE(again, 0u);
  int width = 0, height = 0;
  Geometry(again, &width, &height);
  Xdotool("mousemove --window " + std::to_string(again) + " 120 " + std::to_string(height * 7 / 10) + " click 1");
  Settle(again);
  Xdotool("key Home");
  Shot(again, "library-tab-x11.png");
  ASSERT_TRUE(End(again)) << "the program did not end";
  const std::string result = ReadText(folder_ + "/result");
  EXPECT_NE(result.find("current=Banks"), std::string::npos) << result;
  EXPECT_NE(result.find("Alpha"), std::string::npos) << result;
  EXPECT_NE(result.find("Beta"), std::string::npos) << result;
}


// Options > Preferences (typed: Alt+O, End, Enter) in the program playing on a JACK dummy server
// with a 512-frame buffer: Alt+B goes to the buffer sizes, ten steps up is 128 (the list: 12 ...
// 440 and the running 512), Enter is OK; the choice is kept. At the next start the sheet offers
// 128 as the current size: one step down from there is 176.
TEST_F(NovaDialogsSession, PreferencesChangeTheBufferOnJackAndTheNextStartKeepsIt) {
  if (std::system("command -v jackd > /dev/null 2>&1") != 0) GTEST_SKIP() << "jackd is not installed";
  const std::string name = "calder-nova-prefs-" + std::to_string(getpid());
  calder::testing::JackTestServer jack(name, 44100, 512);
  ASSERT_TRUE(jack.Up()) << "no JACK server named " << name;
  calder::testing::NameProgramJackClient(name);
  using namespace calder::platform;
  int jackIndex = -1;
  for (const auto& [index, driver] : CTesselASIO::ListDrivers())
    if (driver == u"JACK") jackIndex = index;
  ASSERT_GE(jackIndex, 0);
  RegistryCreateKey(RegistryRoot::CurrentUser, kTesselSettingsKey);
  RegistrySetString(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Audio Type", u"ASIO");
  RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"ASIO Device Index", static_cast<uint32_t>(jackIndex));
  RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Buffer Size", 512);
  RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Use Optimal Buffer Size", 0);
  const std::string environment = "JACK_DEFAULT_SERVER=" + Quote(name);
  const auto preferences = [&](const std::string& keys, const std::string& shot) {
    Launch("", 600000, environment);
    const unsigned long frame = WaitForFrame();
    ASSERT_NE(frame, 0u);
    Xdotool("windowfocus --sync " + std::to_string(frame));
    Xdotool("key alt+o");
    Settle(frame);
    Xdotool("key End Return");
    const unsigned long sheet = FindWindow("^Preferences$", 120);
    ASSERT_NE(sheet, 0u) << "Options > Preferences opened no sheet";
    Settle(sheet);
    Xdotool("key --delay 80 alt+b " + keys);
    if (!shot.empty()) Shot(sheet, shot);
    Xdotool("key Return");
    EXPECT_TRUE(WaitUntil([&] { return FindWindow("^Preferences$", 0) == 0; }, 120))
        << "OK did not close the sheet\n" << ReadText(folder_ + "/nova.log");
    ASSERT_TRUE(End(frame)) << "the program did not end";
  };
  preferences("Up Up Up Up Up Up Up Up Up Up", "preferences-x11.png");
  EXPECT_EQ(RegistryGetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Buffer Size", 0), 128u);
  preferences("Down", "");
  EXPECT_EQ(RegistryGetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Buffer Size", 0), 176u);
}

}  // namespace
