// The framework's demo program: its edits are the instrument hub's commands with the hub's undo and
// redo (headless); under Xvfb it shows as the headless back end renders it, takes files dropped
// from another X client through XDND, shares copied text with another program through the
// CLIPBOARD selection, and shows its splash window shaped and on the screen as it draws it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GoldenImage.h"

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Pixels of a PNG that are black; -1 when it cannot be read.
long BlackPixels(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  long black = -1;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    black = 0;
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < cairo_image_surface_get_height(s); ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(s));
      for (int x = 0; x < cairo_image_surface_get_width(s); ++x) black += (row[x] & 0xFFFFFF) == 0;
    }
  }
  cairo_surface_destroy(s);
  return black;
}

#if defined(CALDER_APPDEMO) && defined(CALDER_XDND_SEND) && defined(CALDER_INCR_CLIPBOARD)
constexpr bool kBuilt = true;
const std::string kDemo = CALDER_APPDEMO;
const std::string kSend = CALDER_XDND_SEND;
const std::string kIncr = CALDER_INCR_CLIPBOARD;
#else
constexpr bool kBuilt = false;
const std::string kDemo;
const std::string kSend;
const std::string kIncr;
#endif

bool Ready() { return kBuilt && std::system("command -v xvfb-run > /dev/null 2>&1") == 0; }

TEST(AppDemo, EditsAreHubCommandsUndoneAndRedoneThroughTheHub) {
  if (!kBuilt) GTEST_SKIP() << "built without the demo program";
  const std::string dir = std::filesystem::path(kDemo).parent_path().string() + "/edits";
  std::filesystem::create_directories(dir);
  constexpr const char* kRename = "32771";
  constexpr const char* kDuplicate = "32772";
  constexpr const char* kUndo = "57643";
  constexpr const char* kRedo = "57644";
  struct Case {
    std::vector<const char*> commands;
    std::vector<std::string> expected;  // lines of the result, or parts of its presets line
  } cases[] = {
      {{kRename}, {"1 Warm Strings (edited)|", "undo=&Undo Rename\tCtrl+Z\n", "redo=&Redo\tCtrl+Y (disabled)\n"}},
      {{kRename, kUndo}, {"1 Warm Strings|", "undo=&Undo\tCtrl+Z (disabled)\n", "redo=&Redo Rename\tCtrl+Y\n"}},
      {{kRename, kUndo, kRedo}, {"1 Warm Strings (edited)|", "redo=&Redo\tCtrl+Y (disabled)\n"}},
      {{kDuplicate}, {"|12 Copy of Warm Strings\n", "selected=12\n", "undo=&Undo Duplicate Objects\tCtrl+Z\n"}},
      {{kDuplicate, kUndo}, {"|11 Dust Organ\n", "selected=11\n", "redo=&Redo Duplicate Objects\tCtrl+Y\n"}},
  };
  for (const Case& c : cases) {
    std::string ids;
    for (const char* id : c.commands) ids += (ids.empty() ? "" : ",") + std::string(id);
    const std::string result = dir + "/result";
    std::filesystem::remove(result);
    ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 " + Quote(kDemo) + " --headless " + Quote(dir + "/edits.png") +
                           " --commands " + ids + " --result-file " + Quote(result))
                              .c_str()),
              0)
        << ids;
    const std::string text = Slurp(result);
    for (const std::string& part : c.expected) EXPECT_NE(text.find(part), std::string::npos) << ids << ": " << part << " in\n" << text;
  }
}

TEST(AppDemoXvfb, TheFrameOnAnXServerMatchesTheHeadlessRendering) {
  if (!Ready()) GTEST_SKIP() << "xvfb-run or the demo program is missing";
  const std::string dir = std::filesystem::path(kDemo).parent_path().string() + "/xvfb-check";
  std::filesystem::create_directories(dir);
  const std::string headless = dir + "/headless.png";
  const std::string x11 = dir + "/x11.png";
  std::filesystem::remove(headless);
  std::filesystem::remove(x11);
  ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 " + Quote(kDemo) + " --headless " + Quote(headless)).c_str()), 0);
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' sh " + Quote(golden::Path("../xvfb_screenshot.sh")) +
                              " " + Quote(kDemo) + " " + Quote(x11) + " " + Quote(dir);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(golden::DifferingPixels(headless, x11), 0) << headless << " against " << x11;
}

TEST(AppDemoXvfb, FilesDropInFromAnotherClientAndTextPastesIntoAnotherProgramAndTheSplashIsShaped) {
  if (!Ready()) GTEST_SKIP() << "xvfb-run or the demo program is missing";
  const std::string dir = std::filesystem::path(kDemo).parent_path().string() + "/xvfb-session";
  std::filesystem::create_directories(dir);
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' sh " +
                              Quote(golden::Path("../appdemo_session.sh")) + " " + Quote(kDemo) + " " + Quote(kSend) +
                              " " + Quote(kIncr) + " " + Quote(dir);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(Slurp(dir + "/dropped"), "/banks/My Bank.kvb\n/samples/kick 01.wav\n");
  EXPECT_EQ(Slurp(dir + "/pasted"), "Warm Strings & Pads");
  const std::string large = Slurp(dir + "/large");
  EXPECT_GT(large.size(), 512u * 1024) << "more than one X request holds";
  EXPECT_TRUE(Slurp(dir + "/pasted-large") == large) << "the large text came over whole";
  EXPECT_TRUE(Slurp(dir + "/pasted-pieces") == large) << "text handed over in pieces came over whole";
  // The splash window (320 x 160, an oval on the key colour) has the oval's outline on the server.
  const std::string splash = Slurp(dir + "/splash");
  EXPECT_NE(splash.find("Width: 320"), std::string::npos) << splash;
  EXPECT_NE(splash.find("Window shape extents:  314x154+3+3"), std::string::npos) << splash;
  // The screen shows what the splash window draws (a pop-up over the frame, not black).
  const std::string own = dir + "/splash-own.png";
  const std::string screen = dir + "/splash-screen.png";
  EXPECT_EQ(golden::DifferingPixels(own, screen), 0) << own << " against " << screen;
  EXPECT_EQ(BlackPixels(own), 0) << own;
}

}  // namespace
