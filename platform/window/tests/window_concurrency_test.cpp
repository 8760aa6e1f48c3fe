// Messages between threads: SendMessage across threads (and back again while the sender waits),
// posted and thread messages, and invalidation requests from worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/window/User.h"

namespace {

constexpr UINT kAsk = WM_USER + 1;
constexpr UINT kAnswer = WM_USER + 2;
constexpr UINT kDone = WM_APP + 1;

HWND gWorkerWindow = nullptr;
std::atomic<int> gPaints{0};

LRESULT UiProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kAsk:
      // While the worker waits for this answer it must still answer us.
      return static_cast<LRESULT>(wParam) * 10 + SendMessageW(gWorkerWindow, kAnswer, wParam, 0);
    case kAnswer:
      // Re-entrant on one thread: the handler sends to its own window again.
      return wParam == 0 ? 1 : static_cast<LRESULT>(wParam) + SendMessageW(hwnd, kAnswer, wParam - 1, 0);
    case WM_PAINT: {
      ++gPaints;
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

LRESULT WorkerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kAnswer) return static_cast<LRESULT>(wParam) + 1;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class ThreadMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW ui;
    ui.lpfnWndProc = UiProc;
    ui.lpszClassName = u"ConcUi";
    RegisterClassW(&ui);
    WNDCLASSW wk;
    wk.lpfnWndProc = WorkerProc;
    wk.lpszClassName = u"ConcWorker";
    RegisterClassW(&wk);
    window = CreateWindowExW(0, u"ConcUi", u"", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    gPaints = 0;
  }
  void TearDown() override {
    DestroyWindow(window);
    SetThreadMessageHandler(nullptr);
    UnregisterClassW(u"ConcUi", nullptr);
    UnregisterClassW(u"ConcWorker", nullptr);
  }
  HWND window = nullptr;
};

TEST_F(ThreadMessages, SendMessageAcrossThreadsIsAnsweredWhileTheSenderWaits) {
  const DWORD ui = GetCurrentThreadQueueId();
  std::atomic<LRESULT> result{0};
  std::thread worker([&] {
    gWorkerWindow = CreateWindowExW(0, u"ConcWorker", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    result = SendMessageW(window, kAsk, 4, 0);
    DestroyWindow(gWorkerWindow);
    PostThreadMessageW(ui, kDone, 0, 0);
  });
  bool done = false;
  SetThreadMessageHandler([&](const MSG& m) { done = done || m.message == kDone; });
  MSG m;
  while (!done && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
  worker.join();
  EXPECT_EQ(result.load(), 4 * 10 + 5);
  // On one thread a handler may send to its own window again: 3 + 2 + 1 + 1.
  EXPECT_EQ(SendMessageW(window, kAnswer, 3, 0), 7);
}

TEST_F(ThreadMessages, ThreadMessagesReachTheHandlerFromANestedModalLoop) {
  const DWORD ui = GetCurrentThreadQueueId();
  std::vector<WPARAM> seen;
  SetThreadMessageHandler([&](const MSG& m) {
    if (m.message == kAsk) seen.push_back(m.wParam);
  });
  std::thread worker([&] {
    for (WPARAM i = 1; i <= 3; ++i) PostThreadMessageW(ui, kAsk, i, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
  });
  // A modal loop of its own, as a dialog or a menu runs one: it ends when the window is gone.
  MSG m;
  while (IsWindow(window) && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
  worker.join();
  EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2, 3}));
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(ThreadMessages, ManyWorkersInvalidatingCauseOnePaintOnTheOwner) {
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([this, i] {
      for (int k = 0; k < 50; ++k) {
        RECT r{i * 5, 0, i * 5 + 5, 5};
        InvalidateRect(window, &r, FALSE);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(gPaints.load(), 0);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(gPaints.load(), 1);
  // A dead window is refused, from any thread.
  DestroyWindow(window);
  std::thread late([this] { EXPECT_FALSE(InvalidateRect(window, nullptr, TRUE)); });
  late.join();
}

TEST_F(ThreadMessages, SendingToAWindowThatDiesUnansweredReturnsZero) {
  std::atomic<HWND> target{nullptr};
  std::atomic<bool> release{false};
  std::thread owner([&] {
    target = CreateWindowExW(0, u"ConcWorker", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    while (!release) std::this_thread::yield();
    // Gone without ever looking at its queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DestroyWindow(target);
  });
  while (!target) std::this_thread::yield();
  release = true;
  EXPECT_EQ(SendMessageW(target, kAnswer, 5, 0), 0);
  owner.join();
  EXPECT_FALSE(IsWindow(target));
}

}  // namespace
