// End to end under Xvfb: the demo program shown through the X11 back end looks exactly as the
// headless back end renders it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "GoldenImage.h"

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

TEST(Xvfb, TheDemoOnAnXServerMatchesTheHeadlessRendering) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
#ifdef CALDER_WINDEMO
  const std::string demo = CALDER_WINDEMO;
#else
  GTEST_SKIP() << "built without the demo program";
  const std::string demo;
#endif
  ASSERT_TRUE(std::filesystem::exists(demo)) << demo;
  const std::string dir = std::filesystem::path(demo).parent_path().string() + "/xvfb-check";
  const std::string script = golden::Path("../xvfb_screenshot.sh");
  std::filesystem::create_directories(dir);
  const std::string headless = dir + "/headless.png";
  const std::string x11 = dir + "/x11.png";
  std::filesystem::remove(headless);
  std::filesystem::remove(x11);
  ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 " + Quote(demo) + " --headless " + Quote(headless)).c_str()), 0);
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' sh " + Quote(script) + " " + Quote(demo) + " " +
                              Quote(x11) + " " + Quote(dir);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(golden::DifferingPixels(headless, x11), 0) << headless << " against " << x11;
  // Inside a window of another X client (as a plug-in editor in its host) it shows the same.
  const std::string embedded = dir + "/embedded.png";
  std::filesystem::remove(embedded);
  const std::string embedCommand = "xvfb-run -a -s '-screen 0 1024x768x24' sh " + Quote(script) + " " + Quote(demo) +
                                   " " + Quote(embedded) + " " + Quote(dir) + " 720x706+10+10 --embed";
  ASSERT_EQ(std::system(embedCommand.c_str()), 0) << embedCommand;
  EXPECT_EQ(golden::DifferingPixels(headless, embedded), 0) << headless << " against " << embedded;
}

}  // namespace
