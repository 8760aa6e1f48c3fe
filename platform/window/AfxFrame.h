// Frame windows: a top-level window holding a menu bar, control bars along its edges and a client
// view (or a splitter of views) in the rest. The frame routes commands (active view, its own
// map, then the application), runs the update passes of menus and bars, keeps its title with the
// active document's name, limits its size, snaps to the work area's edges while moved, saves
// and restores its placement, and can be placed inside a window of another program.
// User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/window/AfxDoc.h"
#include "platform/window/Menus.h"

// Child ids of a frame's parts.
constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
constexpr UINT AFX_IDW_PANE_LAST = 0xE9FF;
constexpr UINT AFX_IDW_CONTROLBAR_FIRST = 0xE800;
constexpr UINT AFX_IDW_CONTROLBAR_LAST = 0xE8FF;
constexpr UINT AFX_IDW_TOOLBAR = 0xE800;
constexpr UINT AFX_IDW_STATUS_BAR = 0xE801;
constexpr UINT AFX_IDW_REBAR = 0xE81B;

// Frame styles (kept in the window style's low word, as control styles are).
constexpr DWORD FWS_ADDTOTITLE = 0x00008000;
constexpr DWORD FWS_PREFIXTITLE = 0x00004000;

// Control bar styles: where the bar sits, and what it shows.
constexpr DWORD CBRS_ALIGN_LEFT = 0x1000;
constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000;
constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;
constexpr DWORD CBRS_ALIGN_ANY = 0xF000;
constexpr DWORD CBRS_LEFT = CBRS_ALIGN_LEFT;
constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP;
constexpr DWORD CBRS_RIGHT = CBRS_ALIGN_RIGHT;
constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM;
constexpr DWORD CBRS_TOOLTIPS = 0x0010;
constexpr DWORD CBRS_FLYBY = 0x0020;
constexpr DWORD CBRS_SIZE_FIXED = 0x0400;

// The fly-by text of the status bar: wParam a string id (0: the idle text), or lParam the text.
constexpr UINT WM_SETMESSAGESTRING = 0x0362;
constexpr UINT AFX_IDS_IDLEMESSAGE = 0xE001;

// Idle passes inside modal loops: sent to the dialog or frame that runs the loop (lParam: the count
// of idle passes since the last message).
constexpr UINT WM_KICKIDLE = 0x036A;

class CFrameWnd;

// A bar docked to an edge of its frame (toolbar, rebar, status bar). The frame asks it for its
// size when it lays itself out and runs its update pass when idle.
class CControlBar : public CWnd {
 public:
  DWORD GetBarStyle() const { return m_dwStyle; }
  void SetBarStyle(DWORD style) { m_dwStyle = style; }
  // The size the bar wants along an edge of `length` pixels (horizontal: length is the width).
  virtual SIZE CalcFixedLayout(int length, BOOL horizontal) = 0;
  // Sets the state of the bar's items from the target's update handlers.
  virtual void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) = 0;
  BOOL IsHorizontal() const { return (m_dwStyle & (CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM)) != 0; }
  CFrameWnd* GetDockingFrame() const;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  // Makes the bar's window, a child of `parent`, with the window style bits of `style`.
  BOOL CreateEx_(CWnd* parent, DWORD style, UINT id);
  DWORD m_dwStyle = 0;
};

// The placement record of a top-level window (the 44-byte layout stored in settings).
struct WINDOWPLACEMENT {
  UINT length = sizeof(WINDOWPLACEMENT);
  UINT flags = 0;
  UINT showCmd = 0;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};
static_assert(sizeof(WINDOWPLACEMENT) == 44, "the stored placement record is 44 bytes");
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
// Refuses a record of another length; the normal rectangle is moved (and if need be shrunk) onto
// the work area, so a placement saved on a larger screen still shows.
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);

// Moves a rectangle being dragged so that an edge within `distance` pixels of a work-area edge
// lies on it. True when it moved.
bool SnapRectToEdges(RECT* r, const RECT& workArea, int distance);

class CFrameWnd : public CWnd {
 public:
  CFrameWnd();
  ~CFrameWnd() override;

  static const RECT rectDefault;  // lets Create choose (the work area's middle)
  using CWnd::Create;
  BOOL Create(LPCWSTR className, LPCWSTR title, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
              const RECT& rect = rectDefault, CWnd* parent = nullptr, HMENU menu = nullptr, DWORD exStyle = 0,
              CCreateContext* context = nullptr);
  // Takes the menu, title string ("title" or the window-title part of a document string) and
  // accelerators of the resource id.
  virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                         CCreateContext* context = nullptr);

  // The client: by default one view of the context's view class (id AFX_IDW_PANE_FIRST).
  virtual BOOL OnCreateClient(CREATESTRUCTW* cs, CCreateContext* context);
  CWnd* CreateView(CCreateContext* context, UINT id = AFX_IDW_PANE_FIRST);
  // Lays out the menu bar, the visible control bars (in the order they were made) and the pane.
  virtual void RecalcLayout(BOOL notify = TRUE);
  void ShowControlBar(CControlBar* bar, BOOL show, BOOL delay = FALSE);
  // The bar is no longer laid out by this frame (a rebar took it).
  void RemoveControlBar(CControlBar* bar);
  // Bit i set when the i-th bar made in this frame shows; restoring shows and hides them so.
  DWORD GetBarState() const;
  void SetBarState(DWORD state);

  CView* GetActiveView() const { return activeView_; }
  void SetActiveView(CView* view, BOOL notify = TRUE);
  virtual CDocument* GetActiveDocument();
  // Makes the frame's views ready (WM_INITIALUPDATE to every descendant), activates the first
  // view and shows the frame.
  void InitialUpdateFrame(CDocument* doc, BOOL makeVisible);
  // Title: with FWS_ADDTOTITLE "<document> - <title>" (FWS_PREFIXTITLE), else the title alone.
  virtual void OnUpdateFrameTitle(BOOL addToTitle);
  void SetTitle(const std::u16string& title) { m_strTitle = title; }
  const std::u16string& GetTitle() const { return m_strTitle; }
  // The text the status bar shows for a command id (fly-by help), from the string table.
  virtual std::u16string GetMessageString(UINT id) const;
  void SetMessageText(const std::u16string& text);

  BOOL OnCmdMsg(UINT id, int code, void* extra) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Closing: the documents are asked to save; the main frame ends the application.
  virtual void OnClose();
  // Places the frame inside a window of another program (a plug-in host's editor window): the
  // caption, sizing border and system menu go, and the frame moves to (0, 0) of the host window.
  BOOL EmbedInto(uintptr_t nativeParent);

  std::u16string m_strTitle;
  HACCEL m_hAccelTable = nullptr;
  BOOL m_bAutoMenuEnable = TRUE;
  // Activation makes this frame the application's main window.
  BOOL m_bMainOnActivate = TRUE;
  // Size limits of the frame (0: none), answered to WM_GETMINMAXINFO.
  SIZE m_minTrackSize{0, 0};
  SIZE m_maxTrackSize{0, 0};
  // Edges snap to the work area's within this distance while the frame is moved (0: off).
  int m_nSnapDistance = 12;
  bool m_bAutoDelete = true;

 protected:
  void PostNcDestroy() override;
  friend class CControlBar;
  std::vector<CControlBar*> bars_;

 private:
  CView* activeView_ = nullptr;
  UINT idleMessage_ = 0;
};
