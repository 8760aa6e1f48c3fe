// The clipboard's registered formats shared with other X clients through the CLIPBOARD selection:
// data this program puts under a registered format is a target of that name for other programs,
// and data another program offers under the name arrives here. The test runs itself again under
// Xvfb with the X11 back end; another client plays the other program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/window/Controls.h"
#include "platform/window/User.h"
#include "platform/window/WindowBackend.h"

namespace {

constexpr char kFormat[] = "Effects::CTesselEditorView::Value";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a command in the background while this program answers the X server; its exit status.
int RunServing(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a bound, not a pace
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PutOnClipboard(UINT format, const std::string& bytes) {
  EXPECT_TRUE(OpenClipboard(nullptr));
  HANDLE h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
  GlobalUnlock(h);
  SetClipboardData(format, h);
  CloseClipboard();
  return bytes;
}

TEST(X11Clipboard, RegisteredFormatsCrossToOtherPrograms) {
#ifndef CALDER_CLIPBOARD_PEER
  GTEST_SKIP() << "built without the helper";
#else
  const std::string peer = CALDER_CLIPBOARD_PEER;
  if (!std::getenv("CALDER_CLIPBOARD_SESSION")) {
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    // Again, inside an X server of its own.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "CALDER_CLIPBOARD_SESSION=1 ASAN_OPTIONS=detect_leaks=0 xvfb-run -a '" + self +
                                "' --gtest_filter=X11Clipboard.RegisteredFormatsCrossToOtherPrograms";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    return;
  }
  ASSERT_TRUE(UseX11Backend());
  const std::string dir = std::filesystem::temp_directory_path() / ("calder-clip-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const UINT format = RegisterClipboardFormatW(u"Effects::CTesselEditorView::Value");

  // Ours, read by the other program: the bytes as put, with the text beside them kept.
  std::string ours(48, '\0');
  for (size_t i = 0; i < ours.size(); ++i) ours[i] = static_cast<char>(i * 7 + 1);
  ASSERT_TRUE(SetClipboardText(nullptr, u"beside"));
  PutOnClipboard(format, ours);
  ASSERT_EQ(RunServing("'" + peer + "' read '" + kFormat + "' '" + dir + "/read'"), 0);
  EXPECT_EQ(Slurp(dir + "/read"), ours);
  EXPECT_EQ(GetClipboardText(), u"beside");

  // Theirs, read here.
  std::string theirs = "\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x3f\x00\x00\x00\x00";
  theirs.resize(16);
  std::ofstream(dir + "/theirs", std::ios::binary) << theirs;
  const std::string ready = dir + "/ready";
  const pid_t pid = fork();
  if (pid == 0) {
    execl(peer.c_str(), peer.c_str(), "own", kFormat, (dir + "/theirs").c_str(), ready.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 4800 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(std::filesystem::exists(ready));
  EXPECT_TRUE(IsClipboardFormatAvailable(format));
  ASSERT_TRUE(OpenClipboard(nullptr));
  std::string got;
  if (HANDLE h = GetClipboardData(format)) {
    const auto* p = static_cast<const char*>(GlobalLock(h));
    got.assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(got, theirs);
  std::filesystem::remove_all(dir);
#endif
}

}  // namespace
