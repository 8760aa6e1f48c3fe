// calder-nova as a user starts it: its command line, the window drawn headless for each page, and
// under an X server (bare and under a window manager) the same pixels with the hints a window
// manager reads: class, kind, name, process, icon, and a message box that belongs to the frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/window/tests/GoldenImage.h"
#include "tools/calder-bank/DemoBank.h"
#include "tools/calder-nova/tests/NovaTestSupport.h"

namespace {

namespace fs = std::filesystem;

using nova_test::Quote;
using nova_test::ReadText;

// Each test gets its own scratch folder holding a freshly saved demo bank, and the environment
// points the registry and data directories into it. The variables are set in the test process, so
// every program or script it starts through the shell inherits them and writes there, where the
// tests can read the results back.
class NovaProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calder-nova-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // string literal.
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    // The platform is a global of the whole process: the first test creates it and later ones
    // reuse it, so it must not be deleted in TearDown.
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    bank_ = folder_ + "/Demo.kvb";
    ASSERT_EQ(TsSaveBankFile(*demo, bank_, kTesselFormatNative), 0);
  }
  void TearDown() override {
    unsetenv("CALDER_REGISTRY_DIR");
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(folder_);
  }
  // Runs the program to its end and returns its exit code, with stdout and stderr together in
  // output. The arguments reach the shell as they are, so callers quote paths themselves. Each
  // call overwrites the previous call's out.txt.
  int Run(const std::string& arguments, std::string* output = nullptr) {
    const std::string out = folder_ + "/out.txt";
    // The assignment before the command holds for this one process. In an AddressSanitizer build,
    // a leak report at exit would otherwise replace the exit code under test.
    const int status = std::system(("ASAN_OPTIONS=detect_leaks=0 " + Quote(CALDER_NOVA) + " " + arguments + " > " +
                                    Quote(out) + " 2>&1")
                                       .c_str());
    if (output) *output = ReadText(out);
    // std::system returns a wait status, not the exit code: an exit with 2 arrives as 512 on Linux
    // and is unpacked to 2 here. A program killed by a signal gives -1, or 128 plus the signal
    // when the shell reports it, and neither equals an expected 0, 1 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string folder_;
  std::string bank_;
};

// The exit codes tell the cases apart: 0 for an answered question, 2 for a command line that is
// refused, 1 for a valid one whose bank does not exist.
TEST_F(NovaProgram, AnswersHelpVersionAndBadCommandLines) {
  std::string text;
  EXPECT_EQ(Run("--help", &text), 0);
  EXPECT_NE(text.find("usage: calder-nova [BANK] [-ns] [--driver NAME]"), std::string::npos) << text;
  EXPECT_EQ(Run("--version", &text), 0);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("calder-nova ", 0), 0u) << text;
  EXPECT_EQ(Run("--page piano --headless --screenshot x.png", &text), 2);
  EXPECT_NE(text.find("--page is mixer, preset or browser"), std::string::npos) << text;
  EXPECT_EQ(Run("--headless", &text), 2);
  EXPECT_EQ(Run("--frobnicate", &text), 2);
  EXPECT_EQ(Run("--out x.wav --headless --screenshot x.png", &text), 2) << "--out is the File driver's";
  EXPECT_EQ(Run(Quote(folder_ + "/missing.kvb") + " --headless --screenshot x.png", &text), 1);
  EXPECT_NE(text.find("no such bank file"), std::string::npos) << text;
}

TEST_F(NovaProgram, DrawsEachPageHeadless) {
  for (const char* page : {"mixer", "preset", "browser"}) {
    const std::string png = folder_ + "/" + page + ".png";
    std::string text;
    ASSERT_EQ(Run(Quote(bank_) + " --headless --driver Null --page " + page + " --screenshot " + Quote(png), &text), 0)
        << text;
    ASSERT_TRUE(fs::exists(png)) << page;
    // The size only rules out an empty or nearly blank image; no pixels are compared here.
    EXPECT_GT(fs::file_size(png), 10000u) << page << ": a real picture";
    if (const char* keep = std::getenv("CALDER_NOVA_SHOTS")) fs::copy_file(png, std::string(keep) + "/" + page + ".png",
                                                                           fs::copy_options::overwrite_existing);
  }
}

// What `cmake --install` puts under share/ is what the program registers for its user.
TEST_F(NovaProgram, TheInstalledDesktopFilesAreTheOnesTheProgramWrites) {
  // This run is needed for its side effect: the program writes its desktop files below
  // XDG_DATA_HOME, which is the data folder read below.
  ASSERT_EQ(Run(Quote(bank_) + " --headless --driver Null --screenshot " + Quote(folder_ + "/x.png")), 0);
  const std::string share = CALDER_NOVA_SHARE;
  EXPECT_EQ(ReadText(share + "/calder-nova.xml"), ReadText(folder_ + "/data/mime/packages/calder-nova.xml"));
  EXPECT_EQ(ReadText(share + "/calder-nova.png"), ReadText(folder_ + "/data/icons/hicolor/48x48/apps/calder-nova.png"));
  std::string entry = ReadText(share + "/calder-nova.desktop.in");
  const size_t at = entry.find("@PROGRAM@");
  ASSERT_NE(at, std::string::npos);
  // 9 is the length of the placeholder. The path put in is absolute with symbolic links resolved,
  // and the program has to write the same form for the entries to match.
  entry.replace(at, 9, fs::canonical(CALDER_NOVA).string());
  EXPECT_EQ(entry, ReadText(folder_ + "/data/applications/calder-nova.desktop"));
  EXPECT_NE(entry.find("\" %f -ns\n"), std::string::npos) << "a bank opened from a file manager: no splash";
}

// The frame on an X server: the same pixels as headless, and the hints of its windows.
void CheckOnX(const std::string& folder, const std::string& bank, const std::string& wm) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (wm == "openbox" && std::system("command -v openbox > /dev/null 2>&1") != 0) GTEST_SKIP() << "openbox is not installed";
  const std::string headless = folder + "/headless.png";
  // Both runs must show the same bank and page, or the pixel comparison below would fail for that
  // reason alone.
  ASSERT_EQ(std::system(("ASAN_OPTIONS=detect_leaks=0 " + Quote(CALDER_NOVA) + " " + Quote(bank) +
                         " --headless --driver Null --page browser --screenshot " + Quote(headless))
                            .c_str()),
            0);
  // The session script leaves frame.props, frame.png and box.props in the folder for the checks
  // below. The option -a picks a free display number, so parallel runs do not collide.
  const std::string command = "xvfb-run -a -s '-screen 0 1280x1024x24' sh " + Quote(CALDER_NOVA_SESSION) + " " +
                              Quote(CALDER_NOVA) + " " + Quote(bank) + " " + Quote(folder) + " " + wm +
                              " --page browser";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string frame = ReadText(folder + "/frame.props");
  EXPECT_NE(frame.find("WM_CLASS(STRING) = \"calder-nova\", \"CalderNova\""), std::string::npos) << frame;
  EXPECT_NE(frame.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL"), std::string::npos) << frame;
  EXPECT_NE(frame.find("_NET_WM_NAME(UTF8_STRING) = \"Calder Nova - Demo.kvb"), std::string::npos) << frame;
  EXPECT_NE(frame.find("_NET_WM_PID(CARDINAL) = "), std::string::npos) << frame;
  EXPECT_NE(frame.find("icon=yes"), std::string::npos) << frame;
  EXPECT_EQ(golden::DifferingPixels(headless, folder + "/frame.png"), 0) << "the X window shows the headless pixels";
  const std::string box = ReadText(folder + "/box.props");
  EXPECT_NE(box.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << box;
  const size_t at = box.find("frame=");
  ASSERT_NE(at, std::string::npos) << box;
  // Takes the text between "frame=" and the line end: for "frame=0x400003" at position 0 the
  // newline is at 14, and 14 - 0 - 6 gives the 8 characters of the id.
  const std::string frameId = box.substr(at + 6, box.find('\n', at) - at - 6);
  EXPECT_NE(box.find("WM_TRANSIENT_FOR(WINDOW): window id # " + frameId), std::string::npos) << box;
  if (wm == "openbox") {
    // The window manager made the box the active window.
    EXPECT_EQ(box.find("_NET_ACTIVE_WINDOW(WINDOW): window id # " + frameId), std::string::npos) << box;
    // The check above would also pass if the property were absent, so its presence is required
    // separately.
    EXPECT_NE(box.find("_NET_ACTIVE_WINDOW(WINDOW): window id # 0x"), std::string::npos) << box;
  }
}

// One instrument per display: a later start hands its bank over and ends; the running one opens it.
TEST_F(NovaProgram, ALaterStartHandsItsBankToTheRunningOne) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  // The same content under another file name, so the window title alone shows which bank is open.
  std::unique_ptr<CTesselData> demo(MakeDemoBank());
  const std::string other = folder_ + "/Other.kvb";
  ASSERT_EQ(TsSaveBankFile(*demo, other, kTesselFormatNative), 0);
  const std::string command = "xvfb-run -a -s '-screen 0 1280x1024x24' sh " + Quote(CALDER_NOVA_HANDOVER) + " " +
                              Quote(CALDER_NOVA) + " " + Quote(bank_) + " " + Quote(other) + " " + Quote(folder_);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string result = ReadText(folder_ + "/handover");
  // The line end in the pattern pins the whole number, so a longer one starting with the same
  // digit does not match.
  EXPECT_NE(result.find("second=0\n"), std::string::npos) << result << ReadText(folder_ + "/second.log");
  EXPECT_NE(result.find("Calder Nova - Other.kvb"), std::string::npos) << result << ReadText(folder_ + "/first.log");
  EXPECT_NE(result.find("raise=0\n"), std::string::npos) << result;
  EXPECT_NE(result.find("afterUp=1\n"), std::string::npos)
      << "a killed first instance does not make later starts wait\n" << result << ReadText(folder_ + "/after.log");
  EXPECT_NE(result.find("after=0\n"), std::string::npos) << result << ReadText(folder_ + "/after.log");
}

// With "none", openbox is not required and the active window is not checked, since setting that
// property is a window manager's job.
TEST_F(NovaProgram, OnABareXServerTheWindowIsTheHeadlessPicture) { CheckOnX(folder_, bank_, "none"); }

TEST_F(NovaProgram, UnderAWindowManagerTheWindowsSayWhatTheyAre) { CheckOnX(folder_, bank_, "openbox"); }

}  // namespace
