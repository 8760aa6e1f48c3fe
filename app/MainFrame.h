#pragma once
// The main frame: the window of one instrument (the stand-alone program's one, and one per plug-in
// instance, placed inside the host's window). It lays the browser (left pane) and the editor pane
// (right pane) out in a locked splitter under the menu bar and three toolbars in a rebar, with the
// status bar and its live meters below. It keeps one UI bridge per node of its document's tree
// (made and deleted as the tree tells it; all of them go with the tree, so a bridge never outlives
// its node), the back/forward history of selected bridges, swaps the editor pane's view when the
// selection changes, routes commands (active view, current bridge and its parents, instrument
// bridge, frame, application) and fits itself to what the editor pane asks for, telling its size
// observers (the plug-in editor) the new size.
//
// User-interface thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/TesselStatusBar.h"
#include "browser/TesselUiBridge.h"
#include "controls/CoolMenu.h"
#include "hub/Subject.h"
#include "hub/TesselNode.h"
#include "platform/window/AfxBars.h"
#include "platform/window/AfxDialogs.h"

class CTesselDoc;
class CTesselProgressDialog;
class CMainFrame;

// The frame's splitter: one row, the browser and the editor pane; its bar never moves.
class CTesselSplitter : public CSplitterWnd {
 public:
  bool IsLocked() const { return true; }
  // Puts a view of the class for the document into pane (0, 1) (the pane's old view goes); the
  // same class for the same document keeps the view. The new view gets no update yet: the frame
  // attaches the bridge first. Returns the view in the pane.
  CView* ReplaceEditorView(const CRuntimeClass* viewClass, CDocument* document);
  // Destroys the panes' views (the editor pane first), deleting those that do not delete themselves.
  void DestroyPanes();
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// Bits of the bar flag word.
enum TesselBarFlags : int {
  kBarFlat = 1,
  kBarStandard = 2,
  kBarStatus = 4,
  kBarMode = 8,
};

// The frame's commands (menus and toolbars).
enum TesselFrameCommand : UINT {
  kCmdToolbarsDialog = 32777,
  kCmdBack = 32782,
  kCmdForward = 32783,
  kCmdUp = 32784,
  kCmdAllSoundOff = 32804,
  kCmdUpdateLibrary = 32925,
  kCmdKeyboard = 32988,
  kCmdListSmallIcons = 59408,
  kCmdListLargeIcons = 59409,
  kCmdListList = 59410,
  kCmdListDetails = 59411,
  kCmdListArrange = 59412,
  kCmdListLineUp = 59413,
  kCmdToggleStatusBar = 65472,
  kCmdToggleStandardBar = 65473,
  kCmdToggleModeBar = 65474,
};

class CMainFrame : public CFrameWnd,
                   public TesselNodeUiClient,
                   public TesselBridgeFrame,
                   public Subject<CMainFrame, SIZE> {
 public:
  static constexpr int kHistoryLimit = 100;
  static constexpr UINT_PTR kMeterTimer = 666666;
  static constexpr UINT kMeterPeriodMs = 100;
  static constexpr SIZE kLeftPaneSize{250, 570};
  static constexpr SIZE kEditorSize{690, 570};
  static constexpr int kFixedMenus = 5;  // File, Edit, View, Options, Help
  static constexpr int kBridgeMenuPosition = 3;

  explicit CMainFrame(CTesselDoc* document = nullptr);
  ~CMainFrame() override;

  // Makes the window (hidden, with its bars, panes and the bridges of the whole tree).
  BOOL CreateFrame(const std::u16string& title, CWnd* parent = nullptr);

  // ---- bridges and selection ----
  CTesselUiBridge* FindUiBridge(const TesselNode* node) override { return bridges_.Find(node); }
  CTesselUiBridgeMap* GetBridgeMap() override { return &bridges_; }
  CTesselUiBridge* GetInstrumentUiBridge() override;
  void SelectNode(TesselNode* node, bool activate) override;
  void SelectBridge(CTesselUiBridge* bridge, bool activate, bool addToHistory) override;
  CTesselUiBridge* GetCurrentBridge() override;
  CWnd* GetFrameWnd() override { return this; }
  CTesselDoc* GetTesselDocument() override { return document_; }
  // The title is brought up to date at the next update pass.
  void DelayUpdateFrameTitle() override { titlePending_ = true; }
  CDocument* GetActiveDocument() override;

  // The history: entries and the current position (== size: none).
  const std::vector<CTesselUiBridge*>& History() const { return history_; }
  size_t HistoryPosition() const { return position_; }
  void ClearHistory();
  bool CanGoBack() const;
  bool CanGoForward() const;
  bool CanGoUp() const;
  void GoBack();
  void GoForward();
  void GoUp();

  // ---- panes ----
  CTesselSplitter& Splitter() { return splitter_; }
  // The view in row 0, column 1; null while the splitter has fewer than two columns.
  CView* GetEditorView() override;
  CWnd* GetEditorPane() const;
  CWnd* GetLeftPane() const;
  // The size the editor pane asks for (RWM_GET_VIEW_SIZE), else 690 x 570; the frame is resized
  // so the pane gets it (clamped to the work area) and every size observer hears the final size.
  void FitToEditorView();
  void SetBarFlags(int flags);
  // The size observers (the plug-in editor): each hears the frame's size after every fit.
  void AddSizeObserver(Observer<CMainFrame, SIZE>* observer) { Subject<CMainFrame, SIZE>::Attach(observer); }
  void RemoveSizeObserver(Observer<CMainFrame, SIZE>* observer) { Subject<CMainFrame, SIZE>::Detach(observer); }
  int GetBarFlags() const { return barFlags_; }
  CTesselStatusBar& StatusBar() { return statusBar_; }
  CToolBar& StandardBar() { return standardBar_; }
  CToolBar& ModeBar() { return modeBar_; }
  CReBar& Rebar() { return rebar_; }
  CTesselProgressDialog* GetProgressWindow() const { return progress_.get(); }
  // Writes the floating keyboard's "Show" (1 while it is open).
  void SaveKeyboardShowState();
  bool IsKeyboardOpen() const;
  // What the keyboard command opens and closes (the floating keyboard's dialog installs it).
  std::function<CWnd*(CMainFrame&)> createKeyboard;

  // ---- the tree ----
  void NodeAdded(TesselNode* node) override;
  void NodeRemoved(TesselNode* node) override;
  void NodeUpdated(TesselNode* node, const CommandUpdateHint* update) override;
  // The document's tree goes: every bridge goes with it (the views are told first).
  void TreeDeleting(TesselNode* root) override;
  // While set, bridge notifications do not reach the views (first fill, last close).
  void SetTeardown(bool on) override { teardown_ = on; }
  bool IsTearingDown() const override { return teardown_; }
  // The instrument starts: the engine with the host's rate and block size, the views' first
  // update, the instrument bridge selected. The result of ApplyEngineSettings.
  static bool StartInstance(CMainFrame* frame, CTesselDoc* document, int sampleRate, int blockSize);

  // ---- the stand-alone program's frame (StandaloneFrame.cpp) ----
  // "Toolbar States" from the settings (the current flags when there is none).
  void RestoreToolbarStates();
  // Writes "Toolbar States", "Window Placement" (a minimised frame is stored as normal) and the
  // floating keyboard's "Show".
  void SaveFrameState();
  // The toolbars dialog (command 32777); the state is saved after it.
  void RunToolbarsDialog();
  // The bars' context menu (right click on the rebar or the standard toolbar); false elsewhere.
  bool ShowToolbarMenu(HWND clicked, POINT screen);
  // The largest size of the stand-alone frame: taken after the first frame's first fit to its
  // editor pane and raised by every later fit to a larger page, so a page is never clipped (0:
  // not taken yet).
  static inline SIZE maxFrameSize{0, 0};
  // The stand-alone program's single instance: the files later starts handed over (drained on
  // RWM_OPEN_FILE), and what the frame's close lets go of.
  static inline std::function<std::vector<std::u16string>()> takeHandOvers;
  static inline std::function<void()> releaseSingleInstance;

  // ---- closing ----
  // Asks to save, leaves the tree (the bridges go), closes every document when it is the last
  // frame, leaves the frames list and stops the meters. Runs once however often it is called. In
  // the stand-alone program the question has a Cancel, which keeps everything open.
  void OnClose() override;
  bool IsClosed() const { return closed_; }

  // ---- timers and routing ----
  // One meter tick (the timer's work): a pending repaint, the idle pass inside a host, the meters.
  void OnMeterTimer();
  // The host asked for a repaint (its flag in the hub): the whole frame repaints two ticks later.
  void RequestRepaint();
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Waits during the editor pane's swap (20 ms each; tests make it instant).
  std::function<void(int ms)> waitHook;
  // The left pane's view class (the tab view with the Sampler, System and Library tabs).
  static inline const CRuntimeClass* leftPaneClass = nullptr;
  // Whether the frame runs the application's idle processing from its timer (inside a host,
  // whose loop runs no idle passes); the stand-alone program's own loop does it.
  bool driveIdleFromTimer = true;

 protected:
  int OnCreate();
  BOOL OnCreateClient(CREATESTRUCTW* cs, CCreateContext* context) override;
  void PostNcDestroy() override;

 private:
  // The plug-in build: the Keyboard command without its F9 entry and menu shortcut.
  void DropKeyboardShortcut(HMENU menu);
  void MapFrameCommands();
  bool CreateBars();
  void RebuildMenus(CTesselUiBridge* bridge);
  void ShowInEditorPane(CTesselUiBridge* bridge, bool activate);
  void AddNodeTree(TesselNode* node);
  void RemoveFromHistory(CTesselUiBridge* bridge);
  void LeaveTree();
  void SetListMode(UINT command);
  void ToggleKeyboard();
  void OnDeviceChange(WPARAM event);
  void Wait(int ms);
  void TellLeftPane(CTesselUiBridge* bridge);
  void SelectPresetOnCurrentChannel(CTesselUiBridge* bridge);
  TesselNexus* Hub() const;

  CTesselDoc* document_;
  CTesselSplitter splitter_;
  CTesselStatusBar statusBar_;
  CToolBar standardBar_;
  CToolBar modeBar_;
  CToolBar upgradeBar_;
  CReBar rebar_;
  CCoolMenuManager menus_;
  CTesselUiBridgeMap bridges_;
  std::vector<CTesselUiBridge*> history_;
  size_t position_ = 0;
  int barFlags_ = kBarFlat | kBarStandard | kBarStatus | kBarMode;
  bool selecting_ = false;
  bool teardown_ = false;
  bool closed_ = false;
  bool destroying_ = false;
  bool editLearn_ = false;
  bool repaintPending_ = false;
  bool titlePending_ = false;
  int repaintTicks_ = 0;
  int idleTicks_ = 0;
  std::unique_ptr<CTesselProgressDialog> progress_;
  CWnd* keyboard_ = nullptr;
  CMountWatcher mounts_;
  std::vector<std::string> mountPoints_;
};

// The frame that owns a window (its own, or the one above it), or the application's main frame.
CMainFrame* TesselFrameOf(HWND window);
