// End to end under Xvfb with synthetic X input (XTest through xdotool): a toggle clicked, a
// combo's list opened and an item chosen, a message box answered with the keyboard. The X11
// screenshot equals the headless rendering of the same actions, and the gallery ends with the
// values chosen.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Pixels that differ between two PNG files of the same size (-1 when they cannot be compared).
long DifferingPixels(const std::string& a, const std::string& b) {
  cairo_surface_t* x = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* y = cairo_image_surface_create_from_png(b.c_str());
  long differing = -1;
  if (cairo_surface_status(x) == CAIRO_STATUS_SUCCESS && cairo_surface_status(y) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_width(x) == cairo_image_surface_get_width(y) &&
      cairo_image_surface_get_height(x) == cairo_image_surface_get_height(y)) {
    differing = 0;
    const int w = cairo_image_surface_get_width(x), h = cairo_image_surface_get_height(x);
    for (int row = 0; row < h; ++row) {
      const auto* p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(x) + row * cairo_image_surface_get_stride(x));
      const auto* q = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(y) + row * cairo_image_surface_get_stride(y));
      for (int col = 0; col < w; ++col) differing += (p[col] & 0xFFFFFF) != (q[col] & 0xFFFFFF);
    }
  }
  cairo_surface_destroy(x);
  cairo_surface_destroy(y);
  return differing;
}

TEST(KitXTest, ToggleComboAndMessageBoxMatchTheHeadlessRendering) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (std::system("command -v xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
#ifdef CALDER_KITDEMO
  const std::string demo = CALDER_KITDEMO;
#else
  GTEST_SKIP() << "built without the gallery program";
  const std::string demo;
#endif
  const std::string dir = std::filesystem::path(demo).parent_path().string() + "/kit-xtest";
  std::filesystem::create_directories(dir);
  const std::string headless = dir + "/headless.png";
  const std::string x11 = dir + "/x11.png";
  const std::string headlessResult = dir + "/headless-result";
  std::filesystem::remove(headless);
  std::filesystem::remove(x11);
  const std::string actions = "click:toggle click:combobutton click:comboitem3 click:reset key:Tab key:Return";
  ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 " + Quote(demo) + " --headless " + Quote(headless) +
                         " --actions " + Quote(actions) + " --result-file " + Quote(headlessResult))
                            .c_str()),
            0);
  // The same clicks and keys through XTest at the points the gallery names; the gallery writes its
  // values once the box is answered, then the screenshot with the pointer out of the way.
  const std::string command = "xvfb-run -a -s '-screen 0 1760x1024x24' sh " CALDER_XTEST_SESSION " " + Quote(demo) + " " +
                              Quote(x11) + " " + Quote(dir) +
                              " 30000 focus click:toggle click:combobutton click:comboitem3 click:reset keys:Tab,Return"
                              " result park:1270,1010 shot kill";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(DifferingPixels(headless, x11), 0) << headless << " against " << x11;
  const auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_EQ(read(dir + "/result"), "toggle=1\ncombo=3\nanswer=1201\n");
  EXPECT_EQ(read(headlessResult), "toggle=1\ncombo=3\nanswer=1201\n");
}

}  // namespace
