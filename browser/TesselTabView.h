#pragma once
// The left pane of the main frame: a tab strip at the bottom with the "Sampler", "System" and
// "Library" pages (each a left-pane view holding the instrument strip and a tree). The three tabs
// share the pane's width equally; the frame's selection reaches every page; commands go to the
// visible page first. User-interface thread only.

#include "browser/TesselSelectBridge.h"
#include "controls/KitViews.h"
#include "platform/window/AfxDoc.h"

class CTesselTabView : public CView, public TesselSelectBridge {
 public:
  static constexpr int kPageCount = 3;
  static constexpr UINT kTabStripId = 1;

  CTesselTabView();
  ~CTesselTabView() override;

  void OnInitialUpdate() override;
  void OnUpdate(CView*, LPARAM, CObject*) override {}
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;
  void SelectBridge(CTesselUiBridge* bridge) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  CTabView& Tabs() { return tabs_; }
  // The page of a tab (null outside 0..2 or before the pages exist).
  CWnd* Page(int index) const;
  int CurrentPage() const;
  // Chooses a tab as a click on it does (the page is shown and told).
  void ChoosePage(int index);
  // The width each tab gets for a strip `clientWidth` wide.
  static int TabWidth(int clientWidth, int border, int pages);

 private:
  void ApplyTabWidth();
  // Pages fill the pane above the tab strip edge to edge; the strip keeps only its tabs.
  void LayoutPages();
  void DrawTab(const DRAWITEMSTRUCT* draw);
  void LoadTabImages();

  CTabView tabs_;
  HIMAGELIST images_ = nullptr;
};
