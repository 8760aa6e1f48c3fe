// End to end under Xvfb with synthetic X input (XTest through xdotool): a knob dragged, a wheel
// moved with the mouse wheel, a keyboard key played through the engine's MIDI input. The X11
// screenshot equals the headless rendering of the same input.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

long DifferingPixels(const std::string& a, const std::string& b) {
  cairo_surface_t* sa = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* sb = cairo_image_surface_create_from_png(b.c_str());
  long differing = -1;
  if (cairo_surface_status(sa) == CAIRO_STATUS_SUCCESS && cairo_surface_status(sb) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_width(sa) == cairo_image_surface_get_width(sb) &&
      cairo_image_surface_get_height(sa) == cairo_image_surface_get_height(sb)) {
    differing = 0;
    const int w = cairo_image_surface_get_width(sa);
    for (int y = 0; y < cairo_image_surface_get_height(sa); ++y) {
      const auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(sa) + y * cairo_image_surface_get_stride(sa));
      const auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(sb) + y * cairo_image_surface_get_stride(sb));
      for (int x = 0; x < w; ++x) differing += (ra[x] & 0xFFFFFF) != (rb[x] & 0xFFFFFF);
    }
  }
  cairo_surface_destroy(sa);
  cairo_surface_destroy(sb);
  return differing;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Kit2XTest, KnobDragWheelAndKeyboardMatchTheHeadlessRendering) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (std::system("command -v xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
#ifdef CALDER_KIT2DEMO
  const std::string demo = CALDER_KIT2DEMO;
#else
  GTEST_SKIP() << "built without the gallery program";
  const std::string demo;
#endif
  const std::string dir = std::filesystem::path(demo).parent_path().string() + "/xtest-check";
  std::filesystem::create_directories(dir);
  const std::string headless = dir + "/headless.png";
  const std::string x11 = dir + "/x11.png";
  std::filesystem::remove(headless);
  std::filesystem::remove(x11);
  const std::string actions = "drag:37,70,49,79 click:286,78 wheel:286,78,3 click:165,320";
  ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 " + Quote(demo) + " --headless " + Quote(headless) + " --actions " +
                         Quote(actions) + " --result-file " + Quote(dir + "/headless-result"))
                            .c_str()),
            0);
  // The same input through XTest: the knob pressed above its pivot and dragged to its right, the
  // wheel focused by a click and turned three notches, C3 on the keyboard, the pointer off every
  // control while the wheel gesture ends (half a second without a notch, then its tool tip goes),
  // the gallery closed.
  const std::string command = "xvfb-run -a -s '-screen 0 1280x1024x24' sh " CALDER_XTEST_SESSION " " + Quote(demo) + " " +
                              Quote(x11) + " " + Quote(dir) +
                              " 600000 move:37,70 down move:49,79 up move:286,78 click wheel:3 move:165,320 click"
                              " move:790,380 sleep:0.8 shot close";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(DifferingPixels(headless, x11), 0) << headless << " against " << x11;
  // Knob: pressed straight up (63), dragged to 3 o'clock (107). Wheel: clicked at 41 of 83 (62),
  // then three notches of two steps. The key C3 played on channel 1 and released.
  const std::string expected = "midi=90 3C 64\nmidi=80 3C 40\nknob=107\nwheel=68\n";
  EXPECT_EQ(Read(dir + "/result"), expected);
  EXPECT_EQ(Read(dir + "/headless-result"), expected);
}

}  // namespace
