// End to end under Xvfb with synthetic X input (XTest through xdotool): typing into an edit,
// tabbing through the gallery dialog, choosing from a combo box's drop list and from a menu with
// keys, ending the dialog with Enter. The X11 screenshot equals the headless rendering of the same
// keys, and the values the dialog ends with are the ones typed and chosen. Open menus, which are
// pop-up windows of their own, are seen on the screen as the headless rendering draws them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "GoldenImage.h"

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Key names as the session script's keys action takes them: "A d a" -> "A,d,a".
std::string Commas(std::string keys) {
  for (char& c : keys) c = c == ' ' ? ',' : c;
  return keys;
}

TEST(XTest, TypingTabbingComboAndMenuKeysMatchTheHeadlessRendering) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (std::system("command -v xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
#ifdef CALDER_WINDEMO
  const std::string demo = CALDER_WINDEMO;
#else
  GTEST_SKIP() << "built without the demo program";
  const std::string demo;
#endif
  const std::string dir = std::filesystem::path(demo).parent_path().string() + "/xtest-check";
  std::filesystem::create_directories(dir);
  // Type a name over the selected one, tab to the wave combo box, open it and take the next
  // wave, then choose Voice > Legato from the menu bar.
  const std::string keys = "A d a Tab Tab Tab Tab Tab Tab F4 Down Return F10 Right Down Down Return";
  const std::string headless = dir + "/headless.png";
  const std::string x11 = dir + "/x11.png";
  std::filesystem::remove(headless);
  std::filesystem::remove(x11);
  ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 " + Quote(demo) + " --headless " + Quote(headless) + " --keys " +
                         Quote(keys)).c_str()),
            0);
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' sh " CALDER_XTEST_SESSION " " + Quote(demo) + " " +
                              Quote(x11) + " " + Quote(dir) + " 30000 park:1020,760 focus keys:" + Commas(keys) +
                              " shot end:Return";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(golden::DifferingPixels(headless, x11), 0) << headless << " against " << x11;
  std::ifstream in(dir + "/result");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "name=Ada\ncombo=3\nloop=1\nmode=legato\nrow=1\ntree=Synth Pads\nend=1\n");
}

TEST(XTest, AListRowChosenByClickAndTheTreeWalkedWithKeysMatchTheHeadlessRendering) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (std::system("command -v xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
#ifdef CALDER_WINDEMO
  const std::string demo = CALDER_WINDEMO;
#else
  GTEST_SKIP() << "built without the demo program";
  const std::string demo;
#endif
  const std::string dir = std::filesystem::path(demo).parent_path().string() + "/xtest-lists";
  std::filesystem::create_directories(dir);
  // A click on the fourth preset row ("Glass Choir"), Down to the fifth; Tab to the browser tree,
  // whose caret is on "Synth Pads": Down to its first preset, Left back up, Left folds it, Up Up
  // to "Pianos".
  const std::string x = "500";
  const std::string y = "625";
  const std::string keys = "Down Tab Down Left Left Up Up";
  const std::string headless = dir + "/headless.png";
  const std::string x11 = dir + "/x11.png";
  std::filesystem::remove(headless);
  std::filesystem::remove(x11);
  ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 " + Quote(demo) + " --headless " + Quote(headless) + " --click " +
                         x + "," + y + " --keys " + Quote(keys)).c_str()),
            0);
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' sh " CALDER_XTEST_SESSION " " + Quote(demo) + " " +
                              Quote(x11) + " " + Quote(dir) + " 30000 park:1020,760 focus click:" + x + "," + y +
                              " keys:" + Commas(keys) + " shot end:Return";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(golden::DifferingPixels(headless, x11), 0) << headless << " against " << x11;
  std::ifstream in(dir + "/result");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "name=Warm Pad\ncombo=2\nloop=1\nmode=poly\nrow=4\ntree=Pianos\nend=1\n");
}

// A screenshot of the whole screen, not of the gallery's window alone: the drop-down menu and its
// submenu are override-redirect windows over the gallery, and a screen grabber must see the pixels
// they draw, as the headless rendering of the screen has them.
TEST(XTest, OpenMenusOnTheScreenMatchTheHeadlessRendering) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (std::system("command -v xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
#ifdef CALDER_WINDEMO
  const std::string demo = CALDER_WINDEMO;
#else
  GTEST_SKIP() << "built without the demo program";
  const std::string demo;
#endif
  const std::string dir = std::filesystem::path(demo).parent_path().string() + "/xtest-menus";
  std::filesystem::create_directories(dir);
  const std::string headless = dir + "/headless.png";
  const std::string x11 = dir + "/x11.png";
  std::filesystem::remove(headless);
  std::filesystem::remove(x11);
  // --menu opens Voice > Transpose with F10 Right Up Up Right and renders the whole screen.
  ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 " + Quote(demo) + " --headless " + Quote(headless) + " --menu").c_str()),
            0);
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' sh " CALDER_XTEST_SESSION " " + Quote(demo) + " " +
                              Quote(x11) + " " + Quote(dir) +
                              " 30000 park:1020,760 focus keys:F10,Right,Up,Up,Right screen keys:Escape,Escape"
                              " end:Return";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(golden::DifferingPixels(headless, x11), 0) << headless << " against " << x11;
}

}  // namespace
