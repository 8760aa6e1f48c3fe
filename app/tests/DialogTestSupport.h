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
#include "platform/window/AfxDialogs.h"
#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"
#include "platform/window/ListView.h"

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

// Selects exactly these rows of a list view.
inline void SelectRows(HWND list, std::initializer_list<int> rows) {
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    bool on = false;
    for (int r : rows) on = on || r == i;
    LVITEMW item;
    item.stateMask = LVIS_SELECTED;
    item.state = on ? LVIS_SELECTED : 0;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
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
  static UINT_PTR watchdog = 0;
  current = &script;
  running = &dialog;
  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (!current || !running || !running->m_hWnd) return;
    (*current)(running->m_hWnd);
    // A script that failed half-way must not leave the test waiting in the loop for ever.
    watchdog = SetTimer(nullptr, 0, 20000, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      watchdog = 0;
      if (running && running->m_hWnd) {
        ADD_FAILURE() << "the script left the dialog open";
        DestroyWindow(running->m_hWnd);
      }
    });
  });
  const INT_PTR result = dialog.DoModal();
  if (watchdog) KillTimer(nullptr, watchdog);
  watchdog = 0;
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
    SetAfxMessageBoxHandler([this](const std::u16string& text, UINT) {
      boxes.push_back(text);
      return IDOK;
    });
  }
  ~Messages() {
    SetRvxMessagePresenter(nullptr);
    SetAfxMessageBoxHandler(nullptr);
  }
  // The plain message boxes shown (each answered OK).
  std::vector<std::u16string> boxes;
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
    const char* data = std::getenv("XDG_DATA_HOME");
    hadData_ = data != nullptr;
    if (hadData_) oldData_ = data;
    setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
  }
  ~TempSettings() {
    if (had_) {
      setenv("CALDER_REGISTRY_DIR", old_.c_str(), 1);
    } else {
      unsetenv("CALDER_REGISTRY_DIR");
    }
    if (hadData_) {
      setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  inline static int counter_ = 0;
  std::filesystem::path folder_;
  std::string old_;
  std::string oldData_;
  bool had_ = false;
  bool hadData_ = false;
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
