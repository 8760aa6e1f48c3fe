#pragma once
// A list header that shows the sort column with an arrow, and a view that hosts other windows
// behind a tab strip. User-interface thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/RegisteredMessages.h"
#include "platform/window/Afx.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Controls.h"

class CSortedHeaderCtrl : public CWnd {
 public:
  // Creates the header child ("SysHeader32").
  BOOL CreateHeader(DWORD style, const RECT& r, CWnd* parent, UINT id);
  // Remembers the column (-1: none) and direction; the column is drawn by DrawItem from now on.
  void SetSortColumn(int column, bool ascending);
  int SortColumn() const { return sortColumn_; }
  bool Ascending() const { return ascending_; }
  virtual void DrawItem(const DRAWITEMSTRUCT* draw);
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  int sortColumn_ = -1;
  bool ascending_ = true;
};

// RWM_TAB_ACTIVATED is sent to the view of a tab when its tab is chosen (wParam 0, lParam 0).

class CTabView : public CWnd {
 public:
  // A hosted view: made by the factory, created as a child of the tab view's parent.
  using ViewFactory = std::function<CWnd*()>;
  ~CTabView() override;
  BOOL CreateTabs(const RECT& r, CWnd* parent, UINT id);
  // Adds a tab and its view (hidden and disabled unless it is the first); null on failure.
  CWnd* AddView(const ViewFactory& factory, const std::u16string& text, int image = -1);
  void ResizeViews();
  // The display area in the parent's coordinates.
  RECT DisplayArea() const;
  const std::vector<CWnd*>& Views() const { return views_; }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  void ShowSelected();
  std::vector<CWnd*> views_;  // owned
};
