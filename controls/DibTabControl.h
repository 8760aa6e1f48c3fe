#pragma once
// A strip of tabs drawn from one sheet with one row per selected tab (and, with per-tab enabling,
// a second column with every tab drawn disabled). A click or an arrow key selects a tab and tells
// the parent (NotifyClicked). User-interface thread only.

#include <vector>

#include "controls/DibControl.h"

class CDibTabControl : public CDibControl {
 public:
  CDibTabControl(uint32_t bitmapId, uint32_t maskId, int tabCount, bool perTabEnabling, bool horizontal);

  void EnableTab(bool enable, int index);
  bool IsTabEnabled(int index) const;
  RECT GetTabRect(int index) const;
  int GetCurTab() const { return current_; }
  void SetCurTab(int index);
  int TabCount() const { return count_; }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Select(int index);
  void OnPaint();

  bool horizontal_;
  bool perTab_;
  int current_ = 0;
  int count_;
  std::vector<int32_t> enabled_;
};
