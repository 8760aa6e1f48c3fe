// Drags with other programs on a real X server (Xvfb, the pointer moved through XTest): a node
// dragged from a window of this program onto another program's window arrives there as a file
// (the other program copies it, as a file manager does), and a file another program drops on a
// window reaches the drop handler of the bridge under it, which copies it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser/TesselDragDrop.h"
#include "browser/tests/BridgeTestSupport.h"
#include "model/TesselData.h"
#include "platform/PlatformText.h"
#include "platform/window/WindowBackend.h"
#include "tools/calder-bank/DemoBank.h"

namespace calder::testing {
namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

#if defined(CALDER_XDND_SEND) && defined(CALDER_XDND_RECEIVE) && defined(CALDER_BANK_TOOL)

constexpr const char* kChildVariable = "CALDER_DRAG_XVFB_FOLDER";

TEST(DragXvfb, FilesGoOutToAndComeInFromOtherPrograms) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (std::system("command -v xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  char pattern[] = "/tmp/calder-drag-xvfb-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // This program again, on a server of its own, running only the part below.
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' env " + std::string(kChildVariable) + "=" +
                              Quote(folder) + " " + Quote(self) +
                              " --gtest_filter=DragXvfbSession.* > " + Quote(folder + "/session.log") + " 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << ReadText(folder + "/session.log");
  std::filesystem::remove_all(folder);
}

// A bank object that becomes a file: the demo bank written as an older bank (its samples inside).
struct BankObjectBridge : CTesselUiBridge {
  using CTesselUiBridge::CTesselUiBridge;
  void AddDragFormats(CTesselUiBridgeDataSource& source) override { source.OfferFiles(); }
  bool ExportToFolder(const std::u16string& folder, std::u16string* path) override {
    *path = folder + u"/" + node_->GetName() + u".k8b";
    std::unique_ptr<CTesselData> bank(MakeDemoBank());
    return TsSaveBankFile(*bank, WideToUtf8(*path), kTesselFormatLegacy) == 0;
  }
};

// A folder that copies the files dropped on it.
struct FolderBridge : CTesselUiBridge {
  FolderBridge(TesselNode* node, CTesselUiBridgeMap* map, std::string into) : CTesselUiBridge(node, nullptr, map), into(std::move(into)) {
    dropMenuId_ = IDR_DROP_COPY_MOVE;
    AddDropHandler(CF_HDROP, &FolderBridge::Query, &FolderBridge::CopyHere);
  }
  DROPEFFECT Query(HGLOBAL data) { return ReadDropFilesBlock(data).empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY; }
  int CopyHere(HGLOBAL data, DROPEFFECT, int command) {
    int copied = 0;
    for (const std::u16string& file : ReadDropFilesBlock(data)) {
      std::error_code error;
      const std::filesystem::path from = WideToUtf8(file);
      std::filesystem::copy_file(from, std::filesystem::path(into) / from.filename(), error);
      copied += !error;
    }
    commands.push_back(command);
    return copied;
  }
  std::string into;
  std::vector<int> commands;
};

struct Session {
  CTesselUiBridge* dragged = nullptr;
  FolderBridge* folder = nullptr;
  bool dragging = false;
  bool dragEnded = false;
  DROPEFFECT effect = DROPEFFECT_NONE;
  int dropped = 0;
};
Session* gSession = nullptr;

LRESULT SessionWindowProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONDOWN && gSession && !gSession->dragging) {
    gSession->dragging = true;
    CTesselUiBridgeDataSource& source = ListViewsDataSource();
    source.AddBridge(gSession->dragged);
    gSession->effect = source.StartDrag();
    gSession->dragEnded = true;
    return 0;
  }
  if (message == WM_DROPFILES && gSession) {
    gSession->dropped += DropFilesFromMessage(gSession->folder, reinterpret_cast<HDROP>(wParam));
    return 0;
  }
  return DefWindowProcW(h, message, wParam, lParam);
}

template <class Done>
bool PumpUntil(Done done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  MSG m;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs only inside the server the test above starts.
TEST(DragXvfbSession, Run) {
  const char* scratch = std::getenv(kChildVariable);
  if (!scratch) GTEST_SKIP() << "runs on the X server DragXvfb starts";
  const std::string folder = scratch;
  ASSERT_TRUE(UseX11Backend(nullptr));
  std::filesystem::create_directories(folder + "/received");
  std::filesystem::create_directories(folder + "/in");

  BridgeKeeper keeper;
  TesselRootNode root;
  root.UiClients().push_back(&keeper);
  keeper.NodeAdded(&root);
  PlainNode presetNode(nullptr, u"Grand Piano");
  BankObjectBridge dragged(&presetNode, nullptr, &keeper.map);
  PlainNode folderNode(nullptr, u"Folder");
  FolderBridge into(&folderNode, &keeper.map, folder + "/in");
  Session session;
  session.dragged = &dragged;
  session.folder = &into;
  gSession = &session;

  WNDCLASSW wc;
  wc.lpfnWndProc = SessionWindowProc;
  wc.lpszClassName = u"DragSessionWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(WS_EX_ACCEPTFILES, u"DragSessionWindow", u"Drag", WS_POPUP | WS_VISIBLE, 20, 20, 300, 200,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  SyncNativeDisplay();
  const auto shown = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  PumpUntil([&] { return std::chrono::steady_clock::now() > shown; }, 5);

  // Out: the other program's window, lying over part of this one, takes the node as a file where it
  // covers this one (what is on top at the pointer counts, as a user sees it).
  const std::string ready = folder + "/ready";
  const std::string receiver = std::string(CALDER_XDND_RECEIVE) + " " + Quote(folder + "/received") + " " + Quote(ready) +
                               " 250 20 300 200 > " + Quote(folder + "/received.log") + "; echo $? > " +
                               Quote(folder + "/received.rc");
  ASSERT_EQ(std::system(("(" + receiver + ") &").c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(ready) && !ReadText(ready).empty(); }, 120));
  const std::string gesture =
      "xdotool mousemove 120 120 sleep 0.3 mousedown 1 sleep 0.3 mousemove 200 120 sleep 0.2 mousemove 400 125 "
      "sleep 0.2 mousemove 290 120 sleep 0.4 mousemove 300 125 sleep 0.6 mouseup 1 &";
  ASSERT_EQ(std::system(gesture.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return session.dragEnded; }, 120)) << "the drag never ended";
  EXPECT_EQ(session.effect, DROPEFFECT_COPY);
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(folder + "/received.rc"); }, 120));
  EXPECT_EQ(ReadText(folder + "/received.rc"), "0\n") << ReadText(folder + "/received.log");
  const std::string arrived = folder + "/received/Grand Piano.k8b";
  ASSERT_TRUE(std::filesystem::exists(arrived)) << ReadText(folder + "/received.log");
  // What arrived is a bank another program can read.
  const std::string dump = folder + "/dump.txt";
  EXPECT_EQ(std::system((std::string(CALDER_BANK_TOOL) + " dump " + Quote(arrived) + " > " + Quote(dump) + " 2>&1").c_str()), 0)
      << ReadText(dump);
  EXPECT_NE(ReadText(dump).find("Sine Pad"), std::string::npos) << ReadText(dump);

  // In: a file another program drops on the window is copied by the bridge under it.
  const std::string file = folder + "/Dropped Bank.kvb";
  std::ofstream(file) << "bank bytes";
  const std::string sender = std::string(CALDER_XDND_SEND) + " " + std::to_string(GetNativeWindow(window)) + " 100 100 " +
                             Quote(file) + "; echo $? > " + Quote(folder + "/sent.rc");
  ASSERT_EQ(std::system(("(" + sender + ") &").c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(folder + "/sent.rc"); }, 120));
  PumpUntil([&] { return session.dropped > 0; }, 120);
  EXPECT_EQ(ReadText(folder + "/sent.rc"), "0\n");
  EXPECT_EQ(session.dropped, 1);
  EXPECT_EQ(ReadText(folder + "/in/Dropped Bank.kvb"), "bank bytes");
  EXPECT_EQ(into.commands, std::vector<int>{static_cast<int>(ID_DROP_COPY)});

  DestroyWindow(window);
  gSession = nullptr;
  std::filesystem::remove_all(WideToUtf8(ListViewsDataSource().ExportFolder()));
}

#endif

}  // namespace
}  // namespace calder::testing
