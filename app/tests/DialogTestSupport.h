// Shared helpers of the dialogs' tests: the resources (the kit's skins and strings as the default
// module, the dialogs' own module), a message-box presenter that records and answers, scripted
// modal runs, input and a temporary settings store.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/dialogs/DialogsModule.h"
#include "controls/DibCache.h"
#include "controls/RvxMsgBox.h"
#include "platform/window/AfxBars.h"
#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"

HINSTANCE CalderResources_kit();

namespace dialogtest {

inline void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

inline POINT ScreenPoint(HWND h, int x, int y) {
  POINT p{x, y};
  ClientToScreen(h, &p);
  return p;
}

inline void Click(HWND h, int x, int y) {
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(h, x, y));
  InjectMouseInput(WM_LBUTTONDOWN, ScreenPoint(h, x, y));
  InjectMouseInput(WM_LBUTTONUP, ScreenPoint(h, x, y));
  Pump();
}

// A click in the middle of a dialog's control.
inline void ClickItem(HWND dialog, int id) {
  RECT r;
  GetClientRect(GetDlgItem(dialog, id), &r);
  Click(GetDlgItem(dialog, id), r.right / 2, r.bottom / 2);
}

inline void Key(int vk, char16_t ch = 0) {
  InjectKeyInput(vk, true, ch);
  InjectKeyInput(vk, false);
  Pump();
}

inline void TypeText(const std::u16string& text) {
  for (char16_t c : text) {
    InjectKeyInput(0, true, c);
    InjectKeyInput(0, false);
  }
  Pump();
}

// Presses a dialog's button as the user does (BN_CLICKED from the control).
inline void Press(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

inline std::u16string ItemText(HWND dialog, int id) { return GetWindowString(GetDlgItem(dialog, id)); }
inline bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
inline bool Visible(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }

// Runs the dialog modally; `script` runs inside its loop once the window exists (it presses a
// button, or the test fails after the loop has gone on without an end for a long time).
inline INT_PTR RunModal(CDialog& dialog, std::function<void(HWND)> script) {
  static std::function<void(HWND)>* current = nullptr;
  static CDialog* running = nullptr;
  current = &script;
  running = &dialog;
  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (current && running && running->m_hWnd) (*current)(running->m_hWnd);
  });
  const INT_PTR result = dialog.DoModal();
  current = nullptr;
  running = nullptr;
  return result;
}

// The messages shown, with the answers given: the first queued answer, else the cancel button.
struct Messages {
  std::vector<RvxMessage> shown;
  std::vector<int> answers;
  Messages() {
    SetRvxMessagePresenter([this](const RvxMessage& m) {
      shown.push_back(m);
      if (!answers.empty()) {
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
      }
      return m.CancelId() >= 0 ? m.CancelId() : m.DefaultId();
    });
  }
  ~Messages() { SetRvxMessagePresenter(nullptr); }
  std::u16string LastText() const { return shown.empty() ? u"" : shown.back().PlainText(); }
};

// A settings store of its own in a temporary folder for each test.
class TempSettings {
 public:
  TempSettings() {
    folder_ = std::filesystem::temp_directory_path() /
              ("calder-dialogs-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(folder_);
    const char* old = std::getenv("CALDER_REGISTRY_DIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("CALDER_REGISTRY_DIR", folder_.c_str(), 1);
  }
  ~TempSettings() {
    if (had_) {
      setenv("CALDER_REGISTRY_DIR", old_.c_str(), 1);
    } else {
      unsetenv("CALDER_REGISTRY_DIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  inline static int counter_ = 0;
  std::filesystem::path folder_;
  std::string old_;
  bool had_ = false;
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDefaultResourceModule(CalderResources_kit());
    CDibCache::SetResourceModule(CalderResources_kit());
    SetMessageModule(CalderResources_kit());
    DialogsModule();
  }
  void TearDown() override { Pump(); }
  TempSettings settings;
  Messages messages;
};

}  // namespace dialogtest
