#pragma once
// The toolbars dialog: a check line for each bar the frame shows (Status, Standard, MIDI Mode) and
// "Flat Toolbars". Every change rebuilds the bar flag word and sends it to the main window at once
// (RWM_SET_BAR_FLAGS), so the bars follow while the dialog is open; "Done" closes it.
//
// User-interface thread.

#include "platform/window/AfxBars.h"
#include "platform/window/AfxCtrls.h"

class CToolbarDialog : public CDialog {
 public:
  static constexpr UINT kTemplateId = 133;
  static constexpr int kIdBars = 429;
  static constexpr int kIdFlat = 431;
  // The lines, in order: label string and the flag each stands for.
  struct Line {
    UINT stringId;
    int flag;
  };
  static constexpr Line kLines[3] = {{372, 4}, {370, 2}, {373, 8}};

  // flags: the frame's bar flag word; target: where RWM_SET_BAR_FLAGS goes (null: the main window).
  CToolbarDialog(int flags, CWnd* parent, CWnd* target = nullptr);
  // The flag word as the dialog leaves it.
  int GetFlags() const { return flags_; }

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  void Rebuild();

  CCheckListBox bars_;
  CWnd* target_;
  int flags_;
};
