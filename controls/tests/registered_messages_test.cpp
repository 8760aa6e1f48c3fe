// The private messages: one number per GUID string in every module, a failed registration that
// matches nothing, and values posted from a worker thread that arrive in order through a modal loop.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "controls/RegisteredMessages.h"
#include "platform/window/AfxApp.h"

namespace {

TEST(RegisteredMessages, EveryModuleGetsTheSameDistinctNumbers) {
  std::set<UINT> ids;
  for (std::size_t i = 0; i < kTesselMessageCount; ++i) {
    const UINT id = TesselMessageId(static_cast<TesselMessage>(i));
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, kTesselNoMessage);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), kTesselMessageCount);
  // A second module registering the same strings (the plug-in loaded twice) gets the same numbers.
  const auto again = RegisterTesselMessages([](const char16_t* name) { return RegisterWindowMessageW(name); });
  for (std::size_t i = 0; i < kTesselMessageCount; ++i)
    EXPECT_EQ(again[i], TesselMessageId(static_cast<TesselMessage>(i))) << i;
  // The strings are registered exactly as written: the kit's value notification and the tab's.
  EXPECT_EQ(RWM_VALUE_NOTIFY, RegisterWindowMessageW(u"{8E844096-9E01-485f-88D0-C72854613949}"));
  EXPECT_EQ(RWM_TAB_ACTIVATED, RegisterWindowMessageW(u"{52F18AA1-83BE-4af1-B9A9-DB8693041378}"));
  EXPECT_EQ(RWM_OPEN_FILE, RegisterWindowMessageW(u"{6C72BA92-AABA-40d2-81BA-110EE8D48FED}"));
}

TEST(RegisteredMessages, AFailedRegistrationMatchesNoMessage) {
  const std::u16string failing = TesselMessageName(TesselMessage::IdleUpdate);
  const auto ids = RegisterTesselMessages([&](const char16_t* name) -> UINT {
    return failing == name ? 0 : RegisterWindowMessageW(name);
  });
  const UINT failed = ids[static_cast<std::size_t>(TesselMessage::IdleUpdate)];
  EXPECT_EQ(failed, kTesselNoMessage);
  EXPECT_NE(failed, static_cast<UINT>(WM_NULL)) << "a neutralised message must not reach its handler";
  EXPECT_EQ(ids[static_cast<std::size_t>(TesselMessage::AttachBridge)], RWM_ATTACH_BRIDGE);
  EXPECT_FALSE(TesselPostToUiThread(kTesselNoMessage, 0, 0));
}

class ModalWindow : public CWnd {};

TEST(RegisteredMessages, WorkerPostsArriveInOrderWhileAModalLoopRuns) {
  CWinApp app(u"messages");
  SetTesselUiThread(GetCurrentThreadQueueId());
  std::vector<std::pair<WPARAM, LPARAM>> received;
  std::thread::id handlerThread;
  constexpr int kCount = 1000;
  app.MapThreadMessage(RWM_ENGINE_CONTROLLER, [&](WPARAM w, LPARAM l) {
    handlerThread = std::this_thread::get_id();
    received.emplace_back(w, l);
  });
  ModalWindow window;
  ASSERT_TRUE(window.CreateEx(0, nullptr, u"", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));

  std::thread worker([] {
    for (int i = 0; i < kCount; ++i)
      ASSERT_TRUE(TesselPostToUiThread(RWM_ENGINE_CONTROLLER, static_cast<WPARAM>(i % 16),
                                       static_cast<LPARAM>(i << 16 | (i & 127))));
  });
  // The settings sheet's loop: it ends only once everything posted has been handled.
  EXPECT_TRUE(AfxModalLoop(window.m_hWnd, [&] { return received.size() == kCount; }));
  worker.join();
  window.DestroyWindow();
  SetTesselUiThread(0);

  ASSERT_EQ(received.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(received[static_cast<std::size_t>(i)].first, static_cast<WPARAM>(i % 16));
    ASSERT_EQ(received[static_cast<std::size_t>(i)].second, static_cast<LPARAM>(i << 16 | (i & 127))) << i;
  }
}

}  // namespace
