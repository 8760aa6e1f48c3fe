// The frame's bars and panes: toolbars from image strips, a rebar holding bands, a status bar
// with fixed, stretching and owner-drawn panes, static splitters whose pane views can be
// replaced, a tabbed property sheet, a modeless tool window that deletes itself, and a shaped
// top-most splash window. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/window/AfxFrame.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Dialog.h"

constexpr UINT ID_SEPARATOR = 0;

// ---------------------------------------------------------------- toolbar

// Toolbar styles (the ctrlStyle of CreateEx) and button styles.
constexpr DWORD TBSTYLE_FLAT = 0x0800;
constexpr UINT TBBS_BUTTON = 0x0000;
constexpr UINT TBBS_SEPARATOR = 0x0001;
constexpr UINT TBBS_CHECKBOX = 0x0002;
constexpr UINT TBBS_GROUP = 0x0004;
constexpr UINT TBBS_CHECKGROUP = TBBS_GROUP | TBBS_CHECKBOX;
constexpr UINT TBBS_CHECKED = 0x0100;
constexpr UINT TBBS_PRESSED = 0x0200;
constexpr UINT TBBS_DISABLED = 0x0400;
constexpr UINT TBBS_INDETERMINATE = 0x0800;

// A toolbar button's state as an update pass leaves it (TBBS_DISABLED, TBBS_CHECKED,
// TBBS_INDETERMINATE); the buttons show no text.
class CToolCmdUI : public CCmdUI {
 public:
  UINT style = 0;
  void Enable(BOOL on) override {
    style = on ? (style & ~TBBS_DISABLED) : (style | TBBS_DISABLED);
    m_bEnableChanged = TRUE;
  }
  void SetCheck(int check) override {
    style &= ~(TBBS_CHECKED | TBBS_INDETERMINATE);
    if (check == 1) style |= TBBS_CHECKED;
    else if (check == 2) style |= TBBS_INDETERMINATE;
  }
  void SetRadio(BOOL on) override { SetCheck(on ? 1 : 0); }
  void SetText(LPCWSTR) override {}
};

// A row of image buttons. The images are one strip (16 x 15 each by default); each button shows
// the image of its index among the non-separator buttons. Flat toolbars draw a button's face
// only while the pointer is over it. A click sends WM_COMMAND with the button's id to the frame;
// with CBRS_TOOLTIPS the button's tip (the second part of its string resource "status\ntip")
// shows while the pointer rests; with CBRS_FLYBY the status bar shows its status text.
class CToolBar : public CControlBar {
 public:
  CToolBar();
  ~CToolBar() override;
  using CWnd::CreateEx;
  BOOL CreateEx(CWnd* parent, DWORD ctrlStyle = TBSTYLE_FLAT,
                DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY,
                UINT id = AFX_IDW_TOOLBAR);
  // The image strip: a bitmap resource (the grey 192,192,192 is transparent) or a bitmap.
  BOOL LoadBitmap(UINT resourceId);
  BOOL SetBitmap(HBITMAP strip, COLORREF key = RGB(192, 192, 192));
  void SetSizes(SIZE button, SIZE image);
  BOOL SetButtons(const UINT* ids, int count);
  int GetCount() const { return static_cast<int>(buttons_.size()); }
  UINT GetItemID(int index) const;
  int CommandToIndex(UINT id) const;
  UINT GetButtonStyle(int index) const;
  void SetButtonStyle(int index, UINT style);
  void GetItemRect(int index, RECT* r) const;
  // The tip of a button (from the string table unless set here).
  void SetButtonTip(UINT id, const std::u16string& tip);
  int HitTest(POINT client) const;

  SIZE CalcFixedLayout(int length, BOOL horizontal) override;
  void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  struct Button {
    UINT id;
    UINT style;
    int image;
    std::u16string tip;
  };
  void Paint(HDC dc);
  void SetHot(int index);
  void Layout();
  void UpdateTips();
  std::vector<Button> buttons_;
  HIMAGELIST images_ = nullptr;
  SIZE button_{23, 22};
  SIZE image_{16, 15};
  DWORD ctrlStyle_ = TBSTYLE_FLAT;
  int hot_ = -1;
  int pressed_ = -1;
  HWND tip_ = nullptr;
  std::vector<UINT> tipIds_;
};

// ---------------------------------------------------------------- rebar

constexpr UINT RBBS_BREAK = 0x0001;
constexpr UINT RBBS_FIXEDSIZE = 0x0002;
constexpr UINT RBBS_GRIPPERALWAYS = 0x0080;
constexpr UINT RBBS_NOGRIPPER = 0x0100;

// Bands stacked from the top, each holding one child window (a toolbar, a dialog bar) with an
// optional label and gripper; a band with RBBS_BREAK starts a new row, others share the row.
class CReBar : public CControlBar {
 public:
  using CWnd::Create;
  BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_REBAR);
  BOOL AddBar(CWnd* bar, LPCWSTR text = nullptr, UINT bandStyle = RBBS_GRIPPERALWAYS);
  int GetBandCount() const { return static_cast<int>(bands_.size()); }
  void GetBandRect(int index, RECT* r) const;
  SIZE CalcFixedLayout(int length, BOOL horizontal) override;
  void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  struct Band {
    CWnd* child;
    std::u16string text;
    UINT style;
    RECT rect;
  };
  void Layout(int width);
  int BandHeight(const Band& b) const;
  int LabelWidth(const Band& b) const;
  std::vector<Band> bands_;
};

// ---------------------------------------------------------------- status bar

constexpr UINT SBPS_NORMAL = 0x0000;
constexpr UINT SBPS_NOBORDERS = 0x0100;
constexpr UINT SBPS_POPOUT = 0x0200;
constexpr UINT SBPS_OWNERDRAW = 0x1000;
constexpr UINT SBPS_DISABLED = 0x04000000;
constexpr UINT SBPS_STRETCH = 0x08000000;

// Panes from left to right: the first shows the frame's messages and stretches (SBPS_STRETCH);
// the others are as wide as their indicator's string (the text of their id in the string table),
// or the width set. An owner-drawn pane is painted by the frame (WM_DRAWITEM, ODT_STATIC).
class CStatusBar : public CControlBar {
 public:
  using CWnd::Create;
  BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT id = AFX_IDW_STATUS_BAR);
  BOOL SetIndicators(const UINT* ids, int count);
  int GetCount() const { return static_cast<int>(panes_.size()); }
  void SetPaneInfo(int index, UINT id, UINT style, int width);
  void GetPaneInfo(int index, UINT& id, UINT& style, int& width) const;
  UINT GetPaneStyle(int index) const;
  void SetPaneStyle(int index, UINT style);
  BOOL SetPaneText(int index, const std::u16string& text, BOOL update = TRUE);
  std::u16string GetPaneText(int index) const;
  int CommandToIndex(UINT id) const;
  void GetItemRect(int index, RECT* r) const;
  SIZE CalcFixedLayout(int length, BOOL horizontal) override;
  void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  struct Pane {
    UINT id;
    UINT style;
    int width;  // text width; the stretching pane gets what is left
    std::u16string text;
  };
  std::vector<RECT> PaneRects() const;
  void Paint(HDC dc);
  std::vector<Pane> panes_;
};

// ---------------------------------------------------------------- static splitter

// Panes in rows and columns divided by thin bars that do not move. Pane ids are
// AFX_IDW_PANE_FIRST + 16 * row + column; a pane's view can be replaced by a view of another
// class for the same document.
class CSplitterWnd : public CWnd {
 public:
  BOOL CreateStatic(CWnd* parent, int rows, int cols, DWORD style = WS_CHILD | WS_VISIBLE,
                    UINT id = AFX_IDW_PANE_FIRST);
  BOOL CreateView(int row, int col, const CRuntimeClass* viewClass, SIZE initial, CCreateContext* context);
  // Destroys the pane's view and puts a view of the class in its place, for the same document;
  // the new view gets its first update and becomes active if the old one was.
  CView* ReplaceView(int row, int col, const CRuntimeClass* viewClass);
  CWnd* GetPane(int row, int col) const;
  static UINT IdFromRowCol(int row, int col) { return AFX_IDW_PANE_FIRST + static_cast<UINT>(16 * row + col); }
  int GetRowCount() const { return rows_; }
  int GetColumnCount() const { return cols_; }
  // Ideal and minimum size of a row or column; the last row and column take what is left.
  void SetRowInfo(int row, int ideal, int min);
  void SetColumnInfo(int col, int ideal, int min);
  void RecalcLayout();
  void GetPaneRect(int row, int col, RECT* r) const;
  static constexpr int kBarWidth = 3;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  struct Info {
    int ideal = 0;
    int min = 0;
  };
  std::vector<int> Sizes(const std::vector<Info>& info, int total) const;
  int rows_ = 0;
  int cols_ = 0;
  std::vector<Info> rowInfo_;
  std::vector<Info> colInfo_;
};

// ---------------------------------------------------------------- dialogs and property sheets

// A dialog object: a modal or modeless dialog from a template resource or a template, with
// OnInitDialog, OnOK and OnCancel, the dialog keyboard navigation, and idle kicks while modal.
class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr) : templateId_(templateId), parent_(parent) {}
  void SetTemplate(const DialogTemplate& dialog) { template_ = dialog; hasTemplate_ = true; }
  virtual INT_PTR DoModal();
  using CWnd::Create;
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  BOOL CreateIndirect(const DialogTemplate& dialog, CWnd* parent = nullptr);
  void EndDialog(INT_PTR result);
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;

 protected:
  bool LoadTemplate(DialogTemplate* out) const;
  UINT templateId_;
  CWnd* parent_;
  DialogTemplate template_;
  bool hasTemplate_ = false;
  bool modal_ = false;
  bool ended_ = false;
  INT_PTR result_ = 0;
};

class CPropertySheet;

// A page of a property sheet: made when first shown. OnSetActive when it is shown, OnKillActive
// when the sheet leaves it (FALSE keeps it: its values are not valid), OnOK when the sheet's OK
// applies it (every page that was shown), OnCancel when the sheet is cancelled.
class CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(UINT templateId = 0, std::u16string caption = u"")
      : CDialog(templateId), caption_(std::move(caption)) {}
  virtual BOOL OnSetActive() { return TRUE; }
  virtual BOOL OnKillActive() { return TRUE; }
  void OnOK() override {}
  void OnCancel() override {}
  const std::u16string& GetCaption() const { return caption_; }
  CPropertySheet* GetSheet() const { return sheet_; }

 private:
  friend class CPropertySheet;
  std::u16string caption_;
  CPropertySheet* sheet_ = nullptr;
};

// A modal dialog with a tab for each page, OK and Cancel (no Apply and no Help).
class CPropertySheet : public CDialog {
 public:
  explicit CPropertySheet(std::u16string caption, CWnd* parent = nullptr, UINT selectPage = 0)
      : CDialog(0, parent), caption_(std::move(caption)), startPage_(selectPage) {}
  void AddPage(CPropertyPage* page);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  CPropertyPage* GetPage(int index) const { return pages_[static_cast<size_t>(index)]; }
  int GetActiveIndex() const { return active_; }
  CPropertyPage* GetActivePage() const { return active_ >= 0 ? pages_[static_cast<size_t>(active_)] : nullptr; }
  // FALSE when the current page refuses to be left or the new one to be shown.
  BOOL SetActivePage(int index);
  // Shows the sheet modeless (DoModal runs it until OK or Cancel).
  using CDialog::Create;
  BOOL Create();
  INT_PTR DoModal() override;
  // What OK and Cancel do: OK needs the active page's consent, then applies every shown page.
  BOOL PressOK();
  void PressCancel();
  bool IsEnded() const { return ended_; }
  INT_PTR GetResult() const { return result_; }
  HWND GetTabControl() const { return tab_; }
  void OnOK() override { PressOK(); }
  void OnCancel() override { PressCancel(); }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  RECT PageRect() const;
  std::u16string caption_;
  UINT startPage_;
  std::vector<CPropertyPage*> pages_;
  int active_ = -1;
  HWND tab_ = nullptr;
};

// ---------------------------------------------------------------- tool and splash windows

// A modeless tool window (a small caption, owned by a frame) that deletes itself when closed.
// `selfPointer`, when given, is cleared as the object goes, so its owner never holds a dangling one.
class CToolWindow : public CWnd {
 public:
  BOOL CreateTool(CWnd* owner, LPCWSTR title, const RECT& rect, CToolWindow** selfPointer = nullptr);
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  void PostNcDestroy() override;
  CToolWindow** selfPointer_ = nullptr;
};

// A top-most window without a frame showing a bitmap, shaped to the bitmap's pixels that are
// not the key colour; it goes on a key, a click, or after the time given.
class CSplashWnd : public CWnd {
 public:
  // Deletes itself when it goes; null when the bitmap is missing.
  static CSplashWnd* ShowSplash(HBITMAP bitmap, UINT milliseconds, CWnd* owner = nullptr,
                                COLORREF key = RGB(255, 0, 255));
  // Closes the splash window of this thread when the message is input; for PreTranslateMessage.
  static BOOL PreTranslateAppMessage(MSG* msg);
  static CSplashWnd* Current();
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  void PostNcDestroy() override;

 private:
  HBITMAP bitmap_ = nullptr;
};

// The region covered by the pixels of a bitmap that are not the key colour (rows of runs).
HRGN CreateRegionFromBitmap(HBITMAP bitmap, COLORREF key);
