// The browser's views on a real X server (Xvfb), driven as a user drives them: pointer clicks and
// typed keys through XTest (xdotool) choose a tab, select a tree item, open a folder, sort the
// list by a header click and filter the library by name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "browser/InstrumentListView.h"
#include "browser/TesselLibraryBridges.h"
#include "browser/TesselListView.h"
#include "browser/TesselTreeView.h"
#include "browser/tests/ViewsTestSupport.h"
#include "platform/window/WindowBackend.h"

namespace calder::testing {
namespace {

constexpr const char* kChildVariable = "CALDER_VIEWS_XVFB";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ViewsXvfb, ClicksAndKeysReachTheViews) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (std::system("command -v xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  char pattern[] = "/tmp/calder-views-xvfb-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // This program again, on a server of its own, running only the session below.
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' env " + std::string(kChildVariable) + "=1 " +
                              Quote(self) + " --gtest_filter=ViewsXvfbSession.* > " + Quote(folder + "/session.log") +
                              " 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << ReadText(folder + "/session.log");
  std::filesystem::remove_all(folder);
}

class ViewsXvfbSession : public ViewsTest {
 protected:
  void SetUp() override {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs on the X server ViewsXvfb starts";
    ASSERT_TRUE(UseX11Backend(nullptr));
    ViewsTest::SetUp();
  }
  // Pumps messages until `done` or the time is up.
  template <class Done>
  static bool PumpUntil(Done done, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    MSG m;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // xdotool, in the background so this program keeps pumping its messages meanwhile.
  static void Xdotool(const std::string& arguments) {
    ASSERT_EQ(std::system(("xdotool " + arguments + " &").c_str()), 0);
  }
  static void ClickAt(POINT screen) {
    Xdotool("mousemove " + std::to_string(screen.x) + " " + std::to_string(screen.y) + " sleep 0.1 click 1");
  }
  static POINT Centre(CWnd* window, RECT r) {
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    window->ClientToScreen(&p);
    return p;
  }
  CTesselLeftSplitterView* Page(int i) { return dynamic_cast<CTesselLeftSplitterView*>(frame_->Left()->Page(i)); }
};

TEST_F(ViewsXvfbSession, Run) {
  WriteDemoBank("Banks/Bass.kvb");
  WriteDemoBank("Banks/Pads.kvb");
  MakeFrame(RUNTIME_CLASS(CTesselListView));
  SyncNativeDisplay();
  CTesselTabView* tabs = frame_->Left();

  // The System tab, clicked.
  RECT tab{};
  tabs->Tabs().SendMessage(TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&tab));
  ClickAt(Centre(&tabs->Tabs(), tab));
  ASSERT_TRUE(PumpUntil([&] { return tabs->CurrentPage() == 1 && Page(1)->IsWindowVisible(); }));

  // A folder of the file system in the system tree: a click selects it, the frame hears it.
  auto* folder = new TesselSystemFolderNode(doc_->GetDesktopNode(), Path("Banks"));
  auto* tree = dynamic_cast<CTesselTreeView*>(Page(1)->Pane(1));
  const HTREEITEM item = tree->FindItem(folder);
  ASSERT_NE(item, nullptr);
  tree->GetTreeCtrl().EnsureVisible(item);
  tree->UpdateWindow();
  SyncNativeDisplay();
  RECT label{};
  tree->GetTreeCtrl().GetItemRect(item, &label, TRUE);
  ClickAt(Centre(tree, label));
  ASSERT_TRUE(PumpUntil([&] { return !frame_->selections.empty() && frame_->selections.back() == BridgeOf(folder); }));
  EXPECT_EQ(tree->GetTreeCtrl().GetSelectedItem(), item);

  // The folder in the right pane's list: two clicks on the name column's header sort it down.
  auto* list = dynamic_cast<CTesselListView*>(frame_->Right());
  list->SendMessage(RWM_ATTACH_BRIDGE, reinterpret_cast<WPARAM>(BridgeOf(folder)), 0);
  list->OnInitialUpdate();
  auto names = [&] {
    std::vector<std::u16string> out;
    for (int i = 0; i < list->List().GetItemCount(); ++i) {
      TesselNode* node = list->List().GetRowNode(i);
      if (node && node->GetName().find(u".kvb") != std::u16string::npos) out.push_back(node->GetName());
    }
    return out;
  };
  ASSERT_EQ(names(), (std::vector<std::u16string>{u"Bass.kvb", u"Pads.kvb"}));
  RECT header{};
  ::SendMessageW(list->List().GetHeaderCtrl(), HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&header));
  POINT headerPoint{(header.left + header.right) / 2, (header.top + header.bottom) / 2};
  ::ClientToScreen(list->List().GetHeaderCtrl(), &headerPoint);
  const bool wasAscending = list->List().Header().SortColumn() == 0 && list->List().Header().Ascending();
  ClickAt(headerPoint);
  if (!wasAscending) {
    ASSERT_TRUE(PumpUntil([&] { return list->List().Header().SortColumn() == 0 && list->List().Header().Ascending(); }));
    ClickAt(headerPoint);
  }
  ASSERT_TRUE(PumpUntil([&] { return !list->List().Header().Ascending(); }));
  EXPECT_EQ(names(), (std::vector<std::u16string>{u"Pads.kvb", u"Bass.kvb"}));

  // The Library tab, then a name typed into its filter field: the library bridge filters.
  tabs->Tabs().SendMessage(TCM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&tab));
  ClickAt(Centre(&tabs->Tabs(), tab));
  ASSERT_TRUE(PumpUntil([&] { return tabs->CurrentPage() == 2 && Page(2)->IsWindowVisible(); }));
  auto* filter = dynamic_cast<CTesselLibraryFilterView*>(Page(2)->Pane(1));
  const HWND edit = ::GetDlgItem(filter->m_hWnd, CTesselLibraryFilterView::kNameEdit);
  RECT field{};
  ::GetClientRect(edit, &field);
  ClickAt(Centre(CWnd::FromHandle(edit), field));
  ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == edit; }));
  Xdotool("type --delay 50 Pad");
  auto* library = dynamic_cast<CTesselLibraryUiBridge*>(BridgeOf(doc_->GetLibraryNode()));
  ASSERT_NE(library, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return library->GetNameFilter() == u"pad"; }));
  EXPECT_EQ(GetWindowString(edit), u"Pad");
}

}  // namespace
}  // namespace calder::testing
