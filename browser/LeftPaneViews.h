#pragma once
// The pages of the left pane's tabs: views split into fixed rows (the instrument strip at the top,
// a tree at the bottom, the library filter form between them on the library page), the library
// filter form, and the two placeholders the right pane shows when nothing is bound there.
// User-interface thread only.

#include "browser/TesselSelectBridge.h"

class TesselNode;
#include "platform/window/AfxBars.h"
#include "platform/window/AfxDoc.h"

class TesselLibraryFilter;

// A splitter whose bars stay where they were made: no dragging, no splitter cursors.
class CTesselLeftSplitter : public CSplitterWnd {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CTesselLeftSplitterView : public CView, public TesselSelectBridge {
 public:
  virtual int GetRowCount() const = 0;
  // Makes the panes top to bottom in column 0; false at the first failure.
  virtual bool CreatePanes(CCreateContext* context) = 0;

  BOOL OnCmdMsg(UINT id, int code, void* extra) override;
  void SelectBridge(CTesselUiBridge* bridge) override;
  void OnUpdate(CView*, LPARAM, CObject*) override {}
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  CTesselLeftSplitter& Splitter() { return splitter_; }
  CWnd* Pane(int row) const;

 protected:
  CTesselLeftSplitter splitter_;
};

class CTesselInstrumentView : public CTesselLeftSplitterView {
 public:
  int GetRowCount() const override { return 2; }
  bool CreatePanes(CCreateContext* context) override;
};

class CTesselSystemView : public CTesselLeftSplitterView {
 public:
  int GetRowCount() const override { return 2; }
  bool CreatePanes(CCreateContext* context) override;
};

class CTesselLibraryView : public CTesselLeftSplitterView {
 public:
  static constexpr UINT kUpdateLibraryCommand = 32925;
  int GetRowCount() const override { return 3; }
  bool CreatePanes(CCreateContext* context) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The first-activation work: fill the library; offer to index it while it holds no banks.
  void OnTabActivated();
};

// The form above the library tree: a category list and a name field that filter the library.
class CTesselLibraryFilterView : public CFormView {
 public:
  static constexpr UINT kTemplate = 403;
  static constexpr UINT kCategoryCombo = 666;
  static constexpr UINT kNameEdit = 595;

  CTesselLibraryFilterView();
  BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
              void* param = nullptr) override;
  void OnInitialUpdate() override;
  void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  // Binds the controls, lays them out and fills the category list.
  void DoDataExchange();
  void FillCategories();
  TesselLibraryFilter* LibraryBridge() const { return library_; }

 private:
  void Layout();
  HWND combo_ = nullptr;
  HWND edit_ = nullptr;
  TesselLibraryFilter* library_ = nullptr;
  TesselNode* libraryNode_ = nullptr;
};

// The empty right pane: a plain fill between the window and panel colours.
class CNullView : public CView {
 public:
  // The fill: each of red, green and blue the average (rounded down) of the two colours.
  static COLORREF FillColour(COLORREF window, COLORREF face);
  void OnDraw(HDC dc) override;
  void OnUpdate(CView*, LPARAM, CObject*) override {}
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// The empty right pane showing the program's picture (bitmap 4000), scrollable to its size.
class CNullBitmapView : public CScrollView {
 public:
  static constexpr UINT kBitmap = 4000;
  ~CNullBitmapView() override;
  void OnDraw(HDC dc) override;
  void OnUpdate(CView*, LPARAM, CObject*) override {}
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  HBITMAP bitmap_ = nullptr;
  SIZE size_{0, 0};
};
