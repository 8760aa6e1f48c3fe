#pragma once
// The program's message box: an optional icon, the message text in a borderless rich-text display
// (rich text when it starts with "{\rtf", else plain), and a centred row of push buttons whose
// labels are string resources and whose ids are the answers. The box sizes itself to its text: the
// narrowest width at which the text takes no more lines than at half the screen width.
// User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "controls/RvxMsgBox.h"
#include "platform/window/Afx.h"
#include "platform/window/Dialog.h"

class CRvxMsgBox {
 public:
  struct BUTTON_DATA {
    int id;
    std::u16string label;
  };
  explicit CRvxMsgBox(HWND parent);
  ~CRvxMsgBox();
  CRvxMsgBox(const CRvxMsgBox&) = delete;
  CRvxMsgBox& operator=(const CRvxMsgBox&) = delete;

  void SetText(const std::u16string& text);
  void AddButton(const std::u16string& label, int id, bool isDefault, bool isCancel);
  // The label is string `stringId` of the message module (of `id` itself for -1), empty when none.
  void AddButtonFromResource(int stringId, int id, bool isDefault, bool isCancel);
  void SetIcon(HICON icon);
  void SetStandardIcon(int systemIconId);
  // Plays the beep, runs the box modally and returns the id that ended it (-1: none).
  INT_PTR DoModal();

  // What the layout chose (valid while the box is up and after it ended).
  HWND Window() const { return hwnd_; }
  SIZE TextSize() const { return textSize_; }
  int BeepType() const { return beep_; }
  int DefaultId() const { return defaultId_; }
  int CancelId() const { return cancelId_; }
  const std::vector<BUTTON_DATA>& Buttons() const { return buttons_; }

  // Runs while the box is up (after its layout), for tests and tools that answer it.
  static void SetShownHook(void (*hook)(CRvxMsgBox* box));

  // Layout metrics in dialog units.
  static constexpr int kLeftMargin = 10, kRightMargin = 10, kTopMargin = 10, kBottomMargin = 7, kIconGap = 10,
                       kTextGap = 7, kButtonPadX = 7, kButtonPadY = 3, kButtonGap = 7, kMinLabelWidth = 40;

 private:
  static INT_PTR DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  BOOL OnInitDialog();
  void CreateText();
  void Layout();
  bool IsButtonId(int id) const;

  HWND parent_;
  HWND hwnd_ = nullptr;
  HWND text_ = nullptr;
  HWND icon_ = nullptr;
  std::u16string message_;
  bool rich_ = false;
  HICON iconHandle_ = nullptr;
  SIZE iconSize_{0, 0};
  SIZE textSize_{0, 0};
  SIZE buttonSize_{0, 0};
  SIZE scale_{0, 0};
  int defaultId_ = -1;
  int cancelId_ = -1;
  int beep_ = -1;
  std::u16string title_;
  std::vector<BUTTON_DATA> buttons_;
  std::vector<HWND> buttonWindows_;
};

// Shows a message through the real box (what the interactive presenter does).
int ShowRvxMessageBox(const RvxMessage& message);
// Installs the real box as the presenter of RvxMsgBox (interactive programs call this once).
void UseRvxMessageBoxDialog();
// Rich text as the bytes the display reads (Windows-1252; other characters as \uN? words).
std::string RtfStreamBytes(const std::u16string& text);
