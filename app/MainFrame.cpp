// User-interface thread.
#include "app/MainFrame.h"
#include "app/StandaloneFrame.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/dialogs/FloatingKeyboard.h"
#include "app/dialogs/LibraryDialogs.h"
#include "app/TesselAppStrings.h"
#include "app/TesselDocTemplate.h"
#include "app/TesselExplorerApp.h"
#include "app/dialogs/TesselProgressDialog.h"
#include "browser/TesselBridgeFactory.h"
#include "controls/BusyCursor.h"
#include "controls/RegisteredMessages.h"
#include "controls/UiUtilities.h"
#include "model/TesselDataManager.h"
#include "platform/window/CommonControls.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "hub/TesselDoc.h"
#include "hub/TesselLibIndex.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselNexus.h"
#include "platform/window/WindowBackend.h"
#if __has_include("browser/TesselSelectBridge.h")
#include "browser/TesselSelectBridge.h"
// Set only where the header exists, so the frame builds without that part of the browser. Without
// this macro TellLeftPane does nothing; the two macros below likewise drop the default left pane
// class and the instrument bridge paths.
#define CALDER_HAVE_SELECT_BRIDGE 1
#endif
#if __has_include("browser/TesselTabView.h")
#include "browser/TesselTabView.h"
#define CALDER_HAVE_TAB_VIEW 1
#endif
#if __has_include("browser/TesselInstrumentUiBridge.h")
#include "browser/TesselInstrumentUiBridge.h"
#define CALDER_HAVE_INSTRUMENT_BRIDGE 1
#endif

namespace {

// A zero entry is a separator in the toolbar's button list. Zeros count towards the array size
// that CreateBars passes to SetButtons.
constexpr UINT kStandardButtons[] = {32784, 32782, 32783, 0,     32809, 32810, 32811, 0,     57635, 57634,
                                     57637, 0,     57643, 57644, 0,     32922, 32923, 32924, 0,     59409,
                                     59408, 59410, 59411, 0,     32988, 0,     57667};
constexpr UINT kModeButtons[] = {32948, 32949, 32950};
constexpr UINT kUpgradeButtons[] = {32955};
constexpr UINT kUpgradeBarId = AFX_IDW_TOOLBAR + 2;
constexpr UINT kModeBarId = AFX_IDW_TOOLBAR + 1;
// Equals the Win32 value MA_NOACTIVATEANDEAT: as the answer to WM_MOUSEACTIVATE it leaves the
// window inactive and discards the click.
constexpr LRESULT kNoActivateAndEat = 4;

// The list display mode of each list command (small icons, large icons, list, details).
int ListModeOf(UINT command) {
  // The result doubles as the index into kStyles in SetListMode and as the value kept in a
  // bridge's listStyle, so the numbers must stay in step with both. Any other command gives -1,
  // which SetListMode treats as nothing to do.
  switch (command) {
    case kCmdListSmallIcons: return 2;
    case kCmdListLargeIcons: return 0;
    case kCmdListList: return 3;
    case kCmdListDetails: return 1;
    default: return -1;
  }
}

// The list styles a list view shows its rows in, by mode (LVS_ICON, LVS_REPORT, LVS_SMALLICON, LVS_LIST).
constexpr DWORD kListStyleMask = 0x0003;

// Starts at the node itself and climbs through its parents, so a preset and everything under it
// answer true; a null node answers false.
bool IsMemoryPresetOrBelow(TesselNode* node) {
  for (TesselNode* n = node; n; n = n->GetParent())
    if (n->GetKind() == TesselNode::kKindMemoryPreset) return true;
  return false;
}

// Compares the run-time type of the view with that of a throwaway object made from the placeholder
// class. A null view counts as a placeholder; when no placeholder class is registered, only a null
// view does.
bool IsPlaceholderView(CWnd* view) {
  const CRuntimeClass* null = TesselPaneViews::Get(TesselPaneView::kNull);
  if (!view || !null) return view == nullptr;
  CObject* probe = null->CreateObject();
  const bool same = probe && typeid(*probe) == typeid(*view);
  delete probe;
  return same;
}

}  // namespace

// ---- splitter ----------------------------------------------------------------------------------

CView* CTesselSplitter::ReplaceEditorView(const CRuntimeClass* viewClass, CDocument* document) {
  // Swaps the view in the right-hand pane and returns the one now there. Without a class or an
  // existing pane nothing changes and the present view comes back; null after a swap means that
  // the new view could not be created.
  CWnd* old = GetPane(0, 1);
  auto* oldView = dynamic_cast<CView*>(old);
  if (!viewClass || !old) return oldView;
  {
    // A view of the same class on the same document is kept rather than rebuilt. ShowInEditorPane
    // relies on this and simply attaches the next bridge to the surviving view, after detaching
    // the old one.
    CObject* probe = viewClass->CreateObject();
    const bool same = probe && oldView && typeid(*probe) == typeid(*oldView) && oldView->GetDocument() == document;
    delete probe;
    if (same) return oldView;
  }
  BusyCursorScope busy(500);
  ::SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
  RECT r;
  // Read while the old view still fills the pane, because the new view is created at this size.
  GetPaneRect(0, 1, &r);
  // Takes the focus off the pane or any child of it before those windows are destroyed.
  if (HWND focus = ::GetFocus(); focus && (focus == old->m_hWnd || ::IsChild(old->m_hWnd, focus))) ::SetFocus(nullptr);
  CFrameWnd* frame = GetParentFrame();
  // The frame must not go on pointing at a view that is about to be destroyed.
  if (frame && frame->GetActiveView() == oldView) frame->SetActiveView(nullptr, FALSE);
  // Read before DestroyWindow: a view with m_bAutoDelete set deletes itself while its window goes,
  // and its members can't be read afterwards. The others are left for this function to delete.
  const bool deleteOld = oldView && !oldView->m_bAutoDelete;
  old->DestroyWindow();
  if (deleteOld) delete oldView;
  CCreateContext context;
  context.m_pNewViewClass = viewClass;
  context.m_pCurrentDoc = document;
  context.m_pCurrentFrame = frame;
  CView* view = nullptr;
  // On failure view stays null, but redrawing is still switched back on below; otherwise the
  // splitter would stay frozen on screen.
  if (CreateView(0, 1, viewClass, SIZE{RectWidth(r), RectHeight(r)}, &context)) {
    view = dynamic_cast<CView*>(GetPane(0, 1));
    RecalcLayout();
  }
  ::SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
  ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
  return view;
}

void CTesselSplitter::DestroyPanes() {
  for (int col = GetColumnCount() - 1; col >= 0; --col) {
    CWnd* pane = GetPane(0, col);
    if (!pane) continue;
    auto* view = dynamic_cast<CView*>(pane);
    // The same rule as in ReplaceEditorView: the flag is read while the view surely exists, and
    // only views that don't delete themselves are deleted here.
    const bool deleteIt = view && !view->m_bAutoDelete;
    pane->DestroyWindow();
    if (deleteIt) delete view;
  }
}

LRESULT CTesselSplitter::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The panes go before the base class handles the message, while the splitter can still hand them
  // out through GetPane.
  if (message == WM_DESTROY) DestroyPanes();
  // The bar between the panes never moves: presses on it do nothing.
  if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) return 0;
  // Goes straight to the default handling, past CSplitterWnd, so the fixed bar doesn't show a
  // sizing cursor.
  if (message == WM_SETCURSOR) return DefWindowProc(message, wParam, lParam);
  return CSplitterWnd::WindowProc(message, wParam, lParam);
}

// ---- frame ---------------------------------------------------------------------------------------

CMainFrame::CMainFrame(CTesselDoc* document) : document_(document) {
  // The bridge table needs its frame and document before CreateFrame runs, since OnCreateClient
  // already makes bridges for the whole tree.
  bridges_.frame = this;
  bridges_.document = document;
  MapFrameCommands();
  // A replaceable factory: ToggleKeyboard calls it each time the keyboard opens, and an empty one
  // greys the keyboard command.
  createKeyboard = [](CMainFrame& frame) -> CWnd* { return CreateFloatingKeyboard(&frame, frame.Hub()); };
}

void CMainFrame::DropKeyboardShortcut(HMENU menu) {
  if (menu) {
    char16_t text[64] = {};
    GetMenuStringW(menu, kCmdKeyboard, text, 64, MF_BYCOMMAND);
    std::u16string label(text);
    // The shortcut text follows a tab in the label, so cutting there keeps the name alone: a label
    // "Keys\tF9" becomes "Keys". A label without a tab is left as it is.
    if (const size_t tab = label.find(u'\t'); tab != std::u16string::npos) {
      label.erase(tab);
      ModifyMenuW(menu, kCmdKeyboard, MF_BYCOMMAND | MF_STRING, kCmdKeyboard, label.c_str());
    }
  }
  if (!m_hAccelTable) return;
  // Called with a null buffer, CopyAcceleratorTableW returns the number of entries, which sizes
  // the vector for the real copy on the next line.
  std::vector<ACCEL> entries(static_cast<size_t>(CopyAcceleratorTableW(m_hAccelTable, nullptr, 0)));
  CopyAcceleratorTableW(m_hAccelTable, entries.data(), static_cast<int>(entries.size()));
  std::erase_if(entries, [](const ACCEL& a) { return a.cmd == kCmdKeyboard; });
  // An accelerator table can't be edited in place, so a new one is built from the remaining
  // entries and its handle replaces the old one. This has to happen before OnCreate hands
  // m_hAccelTable to menus_, or the menus would hold a destroyed handle.
  DestroyAcceleratorTable(m_hAccelTable);
  m_hAccelTable = CreateAcceleratorTableW(entries.data(), static_cast<int>(entries.size()));
}

CMainFrame::~CMainFrame() {
  mounts_.Stop();
  progress_.reset();
  // After OnClose or TreeDeleting document_ is already null, and this call finds only empty lists.
  // Otherwise it takes the frame off the document's client list, so that the tree doesn't call a
  // deleted frame.
  LeaveTree();
  if (m_hAccelTable) DestroyAcceleratorTable(m_hAccelTable);
}

// Null once the document has been let go, so callers have to test the result.
TesselNexus* CMainFrame::Hub() const { return document_ ? document_->GetNexus() : nullptr; }

CDocument* CMainFrame::GetActiveDocument() { return document_; }

// Loads the menu and accelerators, works out a starting rectangle, creates the window and then
// calls OnCreate for the bars, timer and progress window. FALSE means that one of the two creation
// steps failed.
BOOL CMainFrame::CreateFrame(const std::u16string& title, CWnd* parent) {
  HMENU menu = LoadMenuW(TesselAppModule(), MAKEINTRESOURCEW(101));
  if (!m_hAccelTable) m_hAccelTable = LoadAcceleratorsW(TesselAppModule(), MAKEINTRESOURCEW(101));
  // F9 toggles the floating keyboard in the stand-alone program only: a host keeps its function
  // keys, so the plug-in's table has no such entry and its menu names no shortcut.
  if (!TesselApp() || TesselApp()->GetBuild() != TesselBuild::Standalone) DropKeyboardShortcut(menu);
  CCreateContext context;
  context.m_pCurrentDoc = document_;
  // No maximise box and no sizing border: the frame sizes itself to its editor pane.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | FWS_ADDTOTITLE;
  // Centred on the work area; the fit to the editor pane sizes it afterwards.
  const RECT work = GetWindowBackend().WorkArea();
  const LONG width = kLeftPaneSize.cx + kEditorSize.cx;
  const LONG height = kEditorSize.cy + 140;
  const LONG left = work.left + std::max<LONG>(0, (RectWidth(work) - width) / 2);
  // A third of the spare height goes above the frame and two thirds below: in a work area 1040
  // high, a frame 740 high starts 100 down. The lower limit of zero keeps the caption on screen
  // when the frame is larger than the work area.
  const LONG top = work.top + std::max<LONG>(0, (RectHeight(work) - height) / 3);
  RECT r{left, top, left + width, top + height};
  CTesselExplorerApp* app = TesselApp();
  if (app && app->GetBuild() == TesselBuild::Standalone) {
    // The stand-alone frame comes back where it was (its size follows the editor pane).
    POINT corner;
    // Only the corner comes from the saved placement. If the call returns false, the rectangle
    // worked out above stands.
    if (SavedFramePosition(app->Settings().GetBinary(u"Window Placement"), work, kCaptionHeight,
                           &corner))
      r = RECT{corner.x, corner.y, corner.x + width, corner.y + height};
  }
  if (!Create(nullptr, title.c_str(), style, r, parent, menu, 0, &context)) {
    // A window that exists owns its menu and destroys it, so the menu is freed by hand only when
    // no window was made.
    if (menu && !m_hWnd) DestroyMenu(menu);
    return FALSE;
  }
  if (OnCreate() != 0) {
    DestroyWindow();
    return FALSE;
  }
  RecalcLayout();
  return TRUE;
}

// Runs after Create has succeeded and returns -1 on failure, which makes CreateFrame destroy the
// window again.
int CMainFrame::OnCreate() {
  if (!CreateBars()) return -1;
  statusBar_.SizePanes();
  TesselSettings settings(TesselApp() ? TesselApp()->GetSettingsKey() : std::u16string(kTesselSettingsKey));
  // Posted, not called, so that the keyboard opens once messages are being processed and the frame
  // is complete.
  if (settings.GetInt(u"Floating Keyboard", u"Show") != 0) PostMessage(WM_COMMAND, kCmdKeyboard, 0);
  if (TesselApp() && TesselApp()->GetBuild() == TesselBuild::Standalone) RestoreToolbarStates();
  menus_.Install(m_hWnd);
  for (UINT id : {101u, 169u, 405u}) menus_.LoadToolbar(TesselAppModule(), id);
  // Takes the table as it stands now, already without the keyboard entry outside the stand-alone
  // build.
  menus_.SetAccelerators(m_hAccelTable);
  // This one timer drives the delayed repaint, the optional idle calls and the status bar meters,
  // all in OnMeterTimer.
  SetTimer(kMeterTimer, kMeterPeriodMs);
  progress_ = std::make_unique<CTesselProgressDialog>(this);
  progress_->CreateHidden();
  // The hub gets a raw pointer to a window this frame owns. OnClose takes it back, so the progress
  // window must not be released earlier while the hub is in use.
  if (TesselNexus* hub = Hub()) hub->SetProgressClient(progress_.get());
  mounts_.Start(m_hWnd);
  return 0;
}

// Builds the three toolbars from a table, then the rebar that holds them, then the status bar. The
// toolbars must exist before the rebar can add them. The first failure returns false and leaves
// the clean-up to the window's destruction.
bool CMainFrame::CreateBars() {
  struct Bar {
    CToolBar& bar;
    UINT id;
    UINT image;
    const UINT* buttons;
    int count;
    SIZE imageSize;
  };
  const Bar bars[] = {
      {standardBar_, AFX_IDW_TOOLBAR, 101, kStandardButtons, static_cast<int>(std::size(kStandardButtons)), {16, 15}},
      {modeBar_, kModeBarId, 405, kModeButtons, static_cast<int>(std::size(kModeButtons)), {16, 15}},
      {upgradeBar_, kUpgradeBarId, 114, kUpgradeButtons, 1, {95, 15}},
  };
  for (const Bar& b : bars) {
    if (!b.bar.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY, b.id)) return false;
    // The buttons are 7 pixels larger than their images each way: 16 by 15 gives 23 by 22, and the
    // wide upgrade image of 95 by 15 gives 102 by 22.
    b.bar.SetSizes(SIZE{b.imageSize.cx + 7, b.imageSize.cy + 7}, b.imageSize);
    HBITMAP strip = static_cast<HBITMAP>(LoadImageW(TesselAppModule(), MAKEINTRESOURCEW(b.image), IMAGE_BITMAP, 0, 0, 0));
    if (!strip || !b.bar.SetBitmap(strip) || !b.bar.SetButtons(b.buttons, b.count)) {
      // The strip is this function's to delete, on the failing path as well as on the normal one.
      if (strip) DeleteObject(strip);
      return false;
    }
    DeleteObject(strip);
  }
  if (!rebar_.Create(this)) return false;
  // Standard, mode, upgrade: the rebar lays them out in one row.
  for (CToolBar* bar : {&standardBar_, &modeBar_, &upgradeBar_})
    if (!rebar_.AddBar(bar, nullptr, RBBS_NOGRIPPER)) return false;
  if (!statusBar_.CreateBar(this)) return false;
  return true;
}

BOOL CMainFrame::OnCreateClient(CREATESTRUCTW*, CCreateContext* context) {
  if (!splitter_.CreateStatic(this, 1, 2, WS_CHILD | WS_VISIBLE, AFX_IDW_PANE_FIRST)) return FALSE;
  // A class set from outside wins; otherwise the tab view is used where it is built in. With
  // neither, the client area fails to create.
  const CRuntimeClass* left = leftPaneClass;
#ifdef CALDER_HAVE_TAB_VIEW
  if (!left) left = RUNTIME_CLASS(CTesselTabView);
#endif
  const CRuntimeClass* null = TesselPaneViews::Get(TesselPaneView::kNull);
  // The right pane starts with the placeholder because ReplaceEditorView only works on a pane that
  // already holds a window.
  if (!left || !null || !splitter_.CreateView(0, 0, left, kLeftPaneSize, context) ||
      !splitter_.CreateView(0, 1, null, kEditorSize, context)) {
    splitter_.DestroyWindow();
    return FALSE;
  }
  if (document_) {
    document_->rootNode.UiClients().push_back(this);
    // Used here to keep NodeAdded quiet: the bridges are made for the existing tree without
    // notifying the views of each node.
    teardown_ = true;
    AddNodeTree(&document_->rootNode);
    teardown_ = false;
  }
  if (CTesselExplorerApp* app = TesselApp()) app->RegisterFrame(this);
  return TRUE;
}

// Parents come before their children, because NodeAdded looks up the parent's bridge to link the
// new one to it.
void CMainFrame::AddNodeTree(TesselNode* node) {
  NodeAdded(node);
  for (int i = 0; i < node->GetChildCount(); ++i) AddNodeTree(node->GetChild(i));
}

// ---- the tree ------------------------------------------------------------------------------------

void CMainFrame::NodeAdded(TesselNode* node) {
  // A node that already has a bridge is ignored, so the same node may be announced twice without
  // getting a second bridge.
  if (!node || bridges_.Find(node)) return;
  // Null for the root, and also for a node whose parent has no bridge.
  CTesselUiBridge* parent = node->GetParent() ? bridges_.Find(node->GetParent()) : nullptr;
  CTesselUiBridge* bridge = CreateUiBridgeForNode(&bridges_, node, parent);
  if (bridge && !teardown_) bridge->NotifyViews(kHintNodeAdded);
}

void CMainFrame::NodeRemoved(TesselNode* node) {
  CTesselUiBridge* bridge = bridges_.Find(node);
  if (!bridge) return;
  // The order matters. The history holds plain pointers and must forget the bridge first; the
  // views are told while it still exists; only then is it taken out of the table and deleted.
  RemoveFromHistory(bridge);
  if (!teardown_) bridge->NotifyViews(kHintNodeRemoved);
  delete bridges_.Take(node);
}

void CMainFrame::NodeUpdated(TesselNode* node, const CommandUpdateHint* update) {
  if (teardown_) return;
  if (CTesselUiBridge* bridge = bridges_.Find(node)) bridge->NotifyViews(kHintNodeUpdated, update);
}

void CMainFrame::TreeDeleting(TesselNode*) {
  // The document is going: the placeholder belongs to none.
  if (const CRuntimeClass* null = TesselPaneViews::Get(TesselPaneView::kNull); null && splitter_.m_hWnd)
    splitter_.ReplaceEditorView(null, nullptr);
  // Both panes must let go of their bridges before LeaveTree deletes them.
  TellLeftPane(nullptr);
  LeaveTree();
  // Cleared only after LeaveTree, which needs the document to take this frame off its client list.
  document_ = nullptr;
  bridges_.document = nullptr;
}

void CMainFrame::LeaveTree() {
  if (document_) {
    auto& clients = document_->rootNode.UiClients();
    // The list holds TesselNodeUiClient pointers, so this is converted to that base before
    // comparing. Erasing every match leaves no entry behind, even if the frame were listed twice.
    clients.erase(std::remove(clients.begin(), clients.end(), static_cast<TesselNodeUiClient*>(this)), clients.end());
  }
  // The entries point into the bridges deleted two lines further down, so the history is emptied
  // first.
  history_.clear();
  position_ = 0;
  bridges_.DeleteAll();
}

// ---- selection -------------------------------------------------------------------------------------

CTesselUiBridge* CMainFrame::GetInstrumentUiBridge() {
  if (!document_) return nullptr;
  return bridges_.Find(document_->rootNode.GetInstrumentNode());
}

CTesselUiBridge* CMainFrame::GetCurrentBridge() {
  // position_ equal to the history's size means that there is no current entry; the instrument's
  // bridge then stands in for it.
  return position_ < history_.size() ? history_[position_] : GetInstrumentUiBridge();
}

void CMainFrame::SelectNode(TesselNode* node, bool activate) {
  // A node without a bridge, or a null one if the table has none for it, selects nothing.
  if (CTesselUiBridge* bridge = bridges_.Find(node)) SelectBridge(bridge, activate, true);
}

void CMainFrame::RemoveFromHistory(CTesselUiBridge* bridge) {
  // Removes every occurrence, since the same bridge can be visited more than once. With A B C B
  // and position 3, removing B first gives A C B with position 2, then A C with position 2, which
  // is past the end: no entry is current. With A B C and position 1, removing B leaves position 1
  // on C.
  for (size_t i = 0; i < history_.size();) {
    if (history_[i] != bridge) {
      ++i;
      continue;
    }
    history_.erase(history_.begin() + static_cast<ptrdiff_t>(i));
    // The current entry's removal leaves the position on the entry that followed it.
    if (i < position_) --position_;
  }
  position_ = std::min(position_, history_.size());
}

void CMainFrame::ClearHistory() {
  history_.clear();
  position_ = 0;
}

// The single path by which a bridge becomes the shown one. GoBack and GoForward pass false for
// addToHistory because they have already moved position_; other callers add a new entry.
void CMainFrame::SelectBridge(CTesselUiBridge* bridge, bool activate, bool addToHistory) {
  if (!bridge) return;
  // The left pane may answer its new selection by sending RWM_SELECT_BRIDGE back to the frame.
  // WindowProc ignores that message while this flag is set, which stops a second selection from
  // starting inside this one.
  selecting_ = true;
  // Works like a browser's history: with A B C and position 0, selecting D drops B and C and
  // leaves A D with position 1.
  if (addToHistory) {
    // What lay ahead of the current entry goes (everything when none is current), then the new
    // entry joins; past the limit the oldest go.
    if (position_ < history_.size())
      history_.erase(history_.begin() + static_cast<ptrdiff_t>(position_) + 1, history_.end());
    else
      history_.clear();
    history_.push_back(bridge);
    while (history_.size() > static_cast<size_t>(kHistoryLimit)) history_.erase(history_.begin());
    position_ = history_.size() - 1;
  }
  RebuildMenus(bridge);
  OnUpdateFrameTitle(TRUE);
  TellLeftPane(bridge);
  // Paints the frame now, because the page change that follows includes waits during which nothing
  // is painted.
  UpdateWindow();
  ShowInEditorPane(bridge, activate);
  selecting_ = false;
}

void CMainFrame::RebuildMenus(CTesselUiBridge* bridge) {
  HMENU bar = ::GetMenu(m_hWnd);
  if (!bar) return;
  while (GetMenuItemCount(bar) > kFixedMenus) DeleteMenu(bar, kBridgeMenuPosition, MF_BYPOSITION);
  // The bridge's popups follow the fixed menus, and the loop above has just deleted those of the
  // previous bridge. An id of -1, also used for no bridge, adds none.
  const int id = bridge ? bridge->GetFrameMenuId() : -1;
  if (id != -1) {
    if (HMENU loaded = LoadBrowserMenu(id)) {
      const int count = GetMenuItemCount(loaded);
      for (int i = 0; i < count; ++i) {
        char16_t text[128] = {};
        GetMenuStringW(loaded, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        // Only items that open a popup are carried over; a plain command in the loaded menu is
        // skipped.
        HMENU popup = GetSubMenu(loaded, i);
        if (popup)
          InsertMenuW(bar, static_cast<UINT>(kBridgeMenuPosition + i), MF_BYPOSITION | MF_POPUP,
                      reinterpret_cast<UINT_PTR>(popup), text);
      }
      // The popups now belong to the bar: take them out of the loaded menu before it goes.
      while (GetMenuItemCount(loaded) > 0) RemoveMenu(loaded, 0, MF_BYPOSITION);
      DestroyMenu(loaded);
    }
  }
  DrawMenuBar(m_hWnd);
}

// Moves the editor pane from one bridge to another: detach, swap the view if its class differs,
// fit the frame, attach, then update. The bridge must not be null, as its node and view class are
// read without a test; SelectBridge sees to that.
void CMainFrame::ShowInEditorPane(CTesselUiBridge* bridge, bool activate) {
  BusyCursorScope busy(500);
  // Sent before anything else because the same view may be kept for the next bridge and must drop
  // the old one first.
  if (CWnd* pane = GetEditorPane()) pane->SendMessage(RWM_DETACH_BRIDGE);
  TesselNexus* hub = Hub();
  CTesselExplorerApp* app = TesselApp();
  const bool multiMode = hub && hub->GetMidi() && hub->GetMidi()->Ring2().GetMidiMode() != 0;
  // Selecting a preset, or anything below it, also puts that preset on the current channel when
  // the MIDI mode is not zero or the application's setting asks for it.
  if ((multiMode || (app && app->GetSelectPresetInMultiMode())) && IsMemoryPresetOrBelow(bridge->GetNode()))
    SelectPresetOnCurrentChannel(bridge);
  const CRuntimeClass* viewClass = bridge->GetListViewClass();
  // A bridge without a view of its own shows the placeholder.
  if (!viewClass) viewClass = TesselPaneViews::Get(TesselPaneView::kNull);
  CView* view = splitter_.GetColumnCount() >= 2 ? splitter_.ReplaceEditorView(viewClass, document_) : nullptr;
  // Done after the swap, because the new view is the one asked for its size.
  FitToEditorView();
  Wait(20);
  // A failed swap can still leave a view in the pane; if there is none with a window, no bridge is
  // attached.
  if (!view) view = dynamic_cast<CView*>(GetEditorPane());
  if (!view || !view->m_hWnd) return;
  view->SendMessage(RWM_ATTACH_BRIDGE, reinterpret_cast<WPARAM>(bridge), 0);
  Wait(20);
  // Comes after the attach, so that the view already has its bridge when it fills itself.
  view->SendMessage(WM_INITIALUPDATE);
  // Posted, so the activation runs after the selection has finished. The handler leaves the
  // placeholder inactive.
  if (activate) PostMessage(RWM_ACTIVATE_EDITOR_VIEW);
}

void CMainFrame::TellLeftPane(CTesselUiBridge* bridge) {
#ifdef CALDER_HAVE_SELECT_BRIDGE
  // The pane is asked for the interface at run time; one that doesn't offer it is simply not told.
  // A null bridge is passed on when the bridges are about to go.
  if (auto* select = dynamic_cast<TesselSelectBridge*>(GetLeftPane())) select->SelectBridge(bridge);
#else
  (void)bridge;
#endif
}

void CMainFrame::SelectPresetOnCurrentChannel(CTesselUiBridge* bridge) {
#ifdef CALDER_HAVE_INSTRUMENT_BRIDGE
  // Climbs to the enclosing preset, because the selected node may be something inside it. The
  // preset is passed on by its index.
  TesselNode* node = bridge->GetNode();
  while (node && node->GetKind() != TesselNode::kKindMemoryPreset) node = node->GetParent();
  if (auto* instrument = dynamic_cast<CTesselInstrumentUiBridge*>(GetInstrumentUiBridge()); instrument && node)
    instrument->SelectPresetOnCurrentChannel(node->ObjectIndex());
#else
  (void)bridge;
#endif
}

void CMainFrame::Wait(int ms) {
  // With a hook set, the hook decides how the time passes. Without one the thread sleeps, and this
  // being the user-interface thread, no messages are handled meanwhile.
  if (waitHook) {
    waitHook(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Also true when no entry is current but the history has some, as after the removal of its last
// entry.
bool CMainFrame::CanGoBack() const { return position_ > 0 && !history_.empty(); }
// Adds one to the position instead of taking one from the size, which is unsigned and would wrap
// round for an empty history.
bool CMainFrame::CanGoForward() const { return !history_.empty() && position_ + 1 < history_.size(); }
bool CMainFrame::CanGoUp() const {
  if (position_ >= history_.size()) return false;
  CTesselUiBridge* parent = history_[position_]->GetParentBridge();
  // A bridge the tree does not show (the root's) is not selectable.
  return parent && parent->IsShownInTree();
}

void CMainFrame::GoBack() {
  if (!CanGoBack()) return;
  // CanGoBack has ruled out zero on both sides, so the subtraction can't wrap. With three entries,
  // position 3 (none current) goes to 2, and position 2 goes to 1.
  position_ = std::min(position_, history_.size()) - 1;  // from no current entry: the last one
  SelectBridge(history_[position_], false, false);
}

void CMainFrame::GoForward() {
  if (!CanGoForward()) return;
  ++position_;
  SelectBridge(history_[position_], false, false);
}

void CMainFrame::GoUp() {
  if (!CanGoUp()) return;
  // Going up counts as a new visit: it is added to the history and discards what lay ahead.
  SelectBridge(history_[position_]->GetParentBridge(), false, true);
}

// ---- panes -------------------------------------------------------------------------------------------

CWnd* CMainFrame::GetEditorPane() const {
  if (!splitter_.m_hWnd || splitter_.GetColumnCount() < 2) return nullptr;
  return splitter_.GetPane(0, 1);
}

CView* CMainFrame::GetEditorView() { return dynamic_cast<CView*>(GetEditorPane()); }

CWnd* CMainFrame::GetLeftPane() const { return splitter_.m_hWnd ? splitter_.GetPane(0, 0) : nullptr; }

// Sizes the whole frame so that the editor pane gets the size its view asks for. It is called
// after each view change and each change of the bars, since both alter the space left for the
// pane.
void CMainFrame::FitToEditorView() {
  CWnd* pane = GetEditorPane();
  if (!pane || !m_hWnd) return;
  const LRESULT answer = pane->SendMessage(RWM_GET_VIEW_SIZE);
  // The answer packs the width into the low 16 bits and the height into the next 16: 0x012C0190
  // means 400 wide and 300 high. If either is zero, as when a view gives no answer, the default
  // editor size is used.
  const int width = static_cast<int16_t>(answer & 0xFFFF);
  const int height = static_cast<int16_t>((answer >> 16) & 0xFFFF);
  const SIZE wanted = width != 0 && height != 0 ? SIZE{width, height} : kEditorSize;
  const RECT work = GetWindowBackend().WorkArea();
  SIZE frame{0, 0};
  // The second pass measures again after the first resize, so it corrects for anything around the
  // pane that changed size with the new frame.
  for (int pass = 0; pass < 2; ++pass) {
    RecalcLayout();
    RECT paneRect;
    RECT frameRect;
    pane->GetWindowRect(&paneRect);
    GetWindowRect(&frameRect);
    // Everything around the pane is kept and only the pane's difference is added: a frame 900 wide
    // with a pane of 600 that wants 650 becomes 950. The work area is the upper limit.
    frame.cx = std::min<LONG>(RectWidth(frameRect) + wanted.cx - RectWidth(paneRect), RectWidth(work));
    frame.cy = std::min<LONG>(RectHeight(frameRect) + wanted.cy - RectHeight(paneRect), RectHeight(work));
    // The stand-alone frame's limit never clips a page: a larger page raises it.
    if (maxFrameSize.cx > 0 && TesselApp() && TesselApp()->GetBuild() == TesselBuild::Standalone) {
      // Raised before SetWindowPos, so the tracking limit already allows the new size. A width of
      // zero means that no first frame has been measured yet; CreateMainFrameWindow does that.
      maxFrameSize = SIZE{std::max(maxFrameSize.cx, frame.cx), std::max(maxFrameSize.cy, frame.cy)};
      m_maxTrackSize = maxFrameSize;
    }
    SetWindowPos(nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Notify(&frame);
}

// Applies the whole set of flags at once, so a caller that wants to change one bar passes the
// current flags with one bit altered. The upgrade bar is not governed by them.
void CMainFrame::SetBarFlags(int flags) {
  barFlags_ = flags;
  ShowControlBar(&standardBar_, (flags & kBarStandard) != 0);
  ShowControlBar(&modeBar_, (flags & kBarMode) != 0);
  ShowControlBar(&statusBar_, (flags & kBarStatus) != 0);
  for (CToolBar* bar : {&standardBar_, &modeBar_}) {
    if (!bar->m_hWnd) continue;
    bar->ModifyStyle(TBSTYLE_FLAT, (flags & kBarFlat) ? TBSTYLE_FLAT : 0);
    bar->Invalidate();
  }
  RecalcLayout();
  // Showing or hiding a bar takes height from the pane or gives it back; the frame is resized so
  // that the pane keeps its wanted size.
  FitToEditorView();
}

// The pointer alone is not enough: a keyboard whose window has gone counts as closed.
bool CMainFrame::IsKeyboardOpen() const { return keyboard_ && keyboard_->m_hWnd; }

void CMainFrame::SaveKeyboardShowState() {
  TesselSettings settings(TesselApp() ? TesselApp()->GetSettingsKey() : std::u16string(kTesselSettingsKey));
  // The same value that OnCreate reads to decide whether the keyboard opens with the frame.
  settings.SetInt(u"Floating Keyboard", u"Show", IsKeyboardOpen() ? 1 : 0);
}

void CMainFrame::ToggleKeyboard() {
  if (IsKeyboardOpen()) {
    keyboard_->DestroyWindow();
    keyboard_ = nullptr;
    return;
  }
  // The factory may return null or a keyboard without a window; in both cases the keyboard counts
  // as closed and the next toggle tries again.
  keyboard_ = createKeyboard ? createKeyboard(*this) : nullptr;
  if (keyboard_ && keyboard_->m_hWnd) keyboard_->ShowWindow(SW_SHOW);
}

void CMainFrame::SetListMode(UINT command) {
  CTesselUiBridge* bridge = GetCurrentBridge();
  const int mode = ListModeOf(command);
  if (!bridge || mode < 0) return;
  // Kept on the bridge rather than the view, so the menu's radio mark can be worked out from the
  // bridge alone.
  bridge->listStyle = mode;
  if (CWnd* pane = GetEditorPane()) {
    // The list view's control carries the style; the view passes it on.
    constexpr DWORD kStyles[] = {0x0000, 0x0001, 0x0002, 0x0003};  // icon, report, small icon, list
    // Looks at the direct children of the pane only, and changes each list view control it finds
    // there.
    for (HWND child = ::GetWindow(pane->m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      char16_t cls[32] = {};
      if (GetClassNameW(child, cls, 32) && std::u16string(cls) == WC_LISTVIEWW) {
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        // Only the two mode bits are replaced: a style ending in 1 (details) ends in 3 after
        // switching to list, and the remaining bits stay as they were.
        SetWindowLongW(child, GWL_STYLE, static_cast<LONG>((static_cast<DWORD>(style) & ~kListStyleMask) | kStyles[mode]));
        ::InvalidateRect(child, nullptr, TRUE);
      }
    }
  }
}

// ---- commands ------------------------------------------------------------------------------------

void CMainFrame::MapFrameCommands() {
  // These handlers are the frame's own and are reached through DispatchOwnCommand, after the
  // active view and the bridges have had their turn in OnCmdMsg. They capture the frame itself, so
  // they must not outlive it.
  MapCommand(kCmdBack, [this](UINT) { GoBack(); });
  MapUpdate(kCmdBack, [this](CCmdUI* ui) { ui->Enable(CanGoBack()); });
  MapCommand(kCmdForward, [this](UINT) { GoForward(); });
  MapUpdate(kCmdForward, [this](CCmdUI* ui) { ui->Enable(CanGoForward()); });
  MapCommand(kCmdUp, [this](UINT) { GoUp(); });
  MapUpdate(kCmdUp, [this](CCmdUI* ui) { ui->Enable(CanGoUp()); });
  MapCommand(kCmdToolbarsDialog, [this](UINT) { RunToolbarsDialog(); });
  MapCommand(kCmdKeyboard, [this](UINT) { ToggleKeyboard(); });
  MapUpdate(kCmdKeyboard, [this](CCmdUI* ui) {
    ui->Enable(createKeyboard != nullptr);
    ui->SetCheck(IsKeyboardOpen() ? 1 : 0);
  });
  // Update Library: the locations, one indexing pass each, then the library node anew.
  MapCommand(kCmdUpdateLibrary, [this](UINT) {
    // The document is tested after the update has run, since the handler goes on to use it.
    if (!RunLibraryUpdate(this, gTesselLibIndex) || !document_) return;
    TesselNode* library = document_->GetLibraryNode();
    CTesselHint hint(library, 0);
    // The views are told before the node is refreshed, so they hear of the rebuilding while the
    // old contents are still there.
    document_->UpdateAllViews(nullptr, kHintLibraryRebuilding, &hint);
    if (library) RefreshNodeAndViews(library, document_);
  });
  MapUpdate(kCmdUpdateLibrary, [](CCmdUI* ui) { ui->Enable(gTesselLibIndex != nullptr); });
  MapCommand(kCmdAllSoundOff, [this](UINT) {
    if (TesselNexus* hub = Hub(); hub && hub->GetExecution()) hub->GetExecution()->Silence(true);
    // The keyboard is a separate window and gets the command for itself, besides the engine being
    // silenced.
    if (IsKeyboardOpen()) keyboard_->SendMessage(WM_COMMAND, kCmdAllSoundOff, 0);
  });
  MapCommandRange(kCmdListSmallIcons, kCmdListDetails, [this](UINT id) { SetListMode(id); });
  MapUpdateRange(kCmdListSmallIcons, kCmdListDetails, [this](CCmdUI* ui) {
    CTesselUiBridge* bridge = GetCurrentBridge();
    // List modes apply only to file or object folders; for other nodes the commands are greyed and
    // none is marked.
    const bool list = bridge && bridge->GetNode() &&
                      (bridge->GetNode()->GetFlags() & (TesselNode::kFileFolder | TesselNode::kObjectFolder)) != 0;
    ui->Enable(list);
    ui->SetRadio(list && bridge->listStyle == ListModeOf(ui->m_nID));
  });
  MapCommandRange(kCmdListArrange, kCmdListLineUp, [](UINT) {});
  MapUpdate(kCmdListArrange, [this](CCmdUI* ui) {
    CTesselUiBridge* bridge = GetCurrentBridge();
    // Arranging makes sense only in the two icon modes, 0 (large) and 2 (small).
    ui->Enable(bridge && (bridge->listStyle == 0 || bridge->listStyle == 2));
  });
  // The exclusive-or flips this bar's bit and leaves the others, and SetBarFlags then lays out the
  // frame anew.
  MapCommand(kCmdToggleStatusBar, [this](UINT) { SetBarFlags(barFlags_ ^ kBarStatus); });
  MapCommand(kCmdToggleStandardBar, [this](UINT) { SetBarFlags(barFlags_ ^ kBarStandard); });
  MapCommand(kCmdToggleModeBar, [this](UINT) { SetBarFlags(barFlags_ ^ kBarMode); });
  MapUpdate(kCmdToggleStatusBar, [this](CCmdUI* ui) { ui->SetCheck((barFlags_ & kBarStatus) ? 1 : 0); });
  MapUpdate(kCmdToggleStandardBar, [this](CCmdUI* ui) { ui->SetCheck((barFlags_ & kBarStandard) ? 1 : 0); });
  MapUpdate(kCmdToggleModeBar, [this](CCmdUI* ui) { ui->SetCheck((barFlags_ & kBarMode) ? 1 : 0); });
  MapUpdate(CTesselStatusBar::kIdStatus, [this](CCmdUI* ui) {
    std::u16string text;
    if (CTesselUiBridge* bridge = GetCurrentBridge()) bridge->GetStatusText(text);
    ui->SetText(text.c_str());
  });
  MapUpdate(CTesselStatusBar::kIdMidi, [this](CCmdUI* ui) { ui->Enable(editLearn_); });
  MapUpdate(CTesselStatusBar::kIdMemory, [this](CCmdUI* ui) {
    TesselNexus* hub = Hub();
    CTesselDataManager* bank = hub ? hub->GetDataManager() : nullptr;
    // Without a data manager the pane is left with the text it had.
    if (!bank) return;
    ui->SetText(FormatByteSize(bank->GetSampleMemory() + bank->GetStreamBufferMemory(), kByteSizeAuto).c_str());
  });
}

// Commands are offered in a fixed order, and the first taker ends the search: active view, current
// bridge, instrument bridge, the frame, the application. An earlier one can therefore override the
// frame's own handling.
BOOL CMainFrame::OnCmdMsg(UINT id, int code, void* extra) {
  if (CView* view = GetActiveView(); view && view->OnCmdMsg(id, code, extra)) return TRUE;
  CTesselUiBridge* current = GetCurrentBridge();
  if (current && current->OnCmdMsg(id, code, extra)) return TRUE;
  CTesselUiBridge* instrument = GetInstrumentUiBridge();
  // The instrument's bridge is often the current one too; the comparison keeps it from being asked
  // twice.
  if (instrument && instrument != current && instrument->OnCmdMsg(id, code, extra)) return TRUE;
  if (DispatchOwnCommand(id, code, extra)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app && app->OnCmdMsg(id, code, extra);
}

BOOL CMainFrame::PreTranslateMessage(MSG* msg) {
  // Keys typed into an edit (renaming in place) stay the edit's: no accelerators then.
  if (msg->message == WM_KEYDOWN || msg->message == WM_CHAR) {
    char16_t cls[16] = {};
    // FALSE lets the message go on to the edit untranslated by the frame. Only WM_KEYDOWN and
    // WM_CHAR are held back, so Alt combinations still reach the menus.
    if (HWND focus = ::GetFocus(); focus && GetClassNameW(focus, cls, 16) && std::u16string(cls) == u"Edit") return FALSE;
  }
  return CFrameWnd::PreTranslateMessage(msg);
}

// ---- timers ----------------------------------------------------------------------------------------

void CMainFrame::RequestRepaint() {
  // Each request restarts the count, so a run of requests close together ends in one repaint on
  // the second timer tick after the last.
  repaintPending_ = true;
  repaintTicks_ = 0;
}

void CMainFrame::OnMeterTimer() {
  if (repaintPending_ && ++repaintTicks_ >= 2) {
    repaintPending_ = false;
    repaintTicks_ = 0;
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
  // Some set-ups have the timer do the idle work; OnIdle is then called on every second tick.
  if (driveIdleFromTimer && ++idleTicks_ >= 2) {
    idleTicks_ = 0;
    if (CWinApp* app = AfxGetApp()) app->OnIdle(0);
  }
  RECT client{};
  if (m_hWnd) GetClientRect(&client);
  // A minimised window has an empty client area, which is what is tested here; the meters are not
  // drawn then.
  const bool minimised = RectWidth(client) == 0 || RectHeight(client) == 0;
  if (IsWindowVisible() && !minimised && statusBar_.m_hWnd && statusBar_.IsWindowVisible())
    statusBar_.UpdateMeters(Hub());
}

// ---- closing ---------------------------------------------------------------------------------------

void CMainFrame::OnClose() {
  // Can be entered twice, because destroying the window calls it again from WM_DESTROY. Once
  // closed_ is set, the second call returns at once.
  if (closed_) return;
  if (!document_) return;
  CTesselExplorerApp* app = TesselApp();
  const bool standalone = app && app->GetBuild() == TesselBuild::Standalone;
  if (standalone) {
    // Yes, No or Cancel: Cancel (or a save that did not happen) keeps the program running.
    if (!destroying_ && !document_->SaveModified()) return;
    // Saved while the window and the keyboard still exist.
    SaveFrameState();
    if (IsKeyboardOpen()) {
      keyboard_->DestroyWindow();
      keyboard_ = nullptr;
    }
  } else {
    // The plug-in's question has Yes and No only: the close always goes on.
    document_->PromptSaveModified(this);
  }
  // Set only past the point where the user can cancel, so a cancelled close can be tried again
  // later.
  closed_ = true;
  // The views give up their bridges before the bridges go.
  if (const CRuntimeClass* null = TesselPaneViews::Get(TesselPaneView::kNull); null && splitter_.m_hWnd)
    splitter_.ReplaceEditorView(null, document_);
  TellLeftPane(nullptr);
  LeaveTree();
  // A closed frame holds nothing of its document (another frame's close may delete it).
  CTesselDoc* document = document_;
  // The local copy above serves the rest of this function, while members reached from here on
  // already see no document.
  document_ = nullptr;
  bridges_.document = nullptr;
  // Withdrawn only if it is still this frame's window; another frame may have put its own in
  // place.
  if (TesselNexus* hub = document->GetNexus(); hub && progress_ && hub->GetProgressClient() == progress_.get())
    hub->SetProgressClient(nullptr);
  // This frame is still registered here, so a count of one means that it is the last. That is why
  // UnregisterFrame has to come after this test.
  if (app && app->GetFrames().size() <= 1) {
    if (auto* main = dynamic_cast<CMainFrame*>(app->m_pMainWnd)) main->SetTeardown(true);
    SetTeardown(true);
    app->CloseAllDocuments(FALSE);
  }
  if (app) app->UnregisterFrame(this);
  KillTimer(kMeterTimer);
  mounts_.Stop();
  // The stand-alone program's window goes with its close (which ends the program) and later starts
  // no longer find it; a plug-in's window is the editor's.
  if (standalone) {
    // Called before the window is destroyed.
    if (releaseSingleInstance) releaseSingleInstance();
    // When the close came from WM_DESTROY the window is already on its way out and must not be
    // destroyed again.
    if (m_hWnd && !destroying_) DestroyWindow();
  }
}

void CMainFrame::PostNcDestroy() {
  if (CTesselExplorerApp* app = TesselApp()) {
    // Repeats the call in OnClose for frames whose close returned early, for instance with no
    // document left. The count of frames below depends on it.
    app->UnregisterFrame(this);
    if (app->GetBuild() == TesselBuild::Standalone && app->GetFrames().empty()) PostQuitMessage(0);
  }
  // Has to be the last statement, as no member may be touched after it.
  if (m_bAutoDelete) delete this;
}

void CMainFrame::OnDeviceChange(WPARAM event) {
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return;
  CWinApp* app = AfxGetApp();
  // Only the application's main window refreshes the drives, so several open frames don't each do
  // it for one event.
  if (!document_ || (app && app->m_pMainWnd != this)) return;
  document_->RefreshDrives();
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == RWM_SELECT_BRIDGE) {
    if (!selecting_) SelectBridge(reinterpret_cast<CTesselUiBridge*>(wParam), false, true);
    return 0;
  }
  // The vector is emptied first, so the caller gets an empty list when no view is active. The
  // active view then receives the same message to fill it.
  if (message == RWM_GET_SELECTED_BRIDGES) {
    // The bridges' commands act on what the user selected in the view he works in.
    if (auto* out = reinterpret_cast<std::vector<CTesselUiBridge*>*>(wParam)) out->clear();
    CView* view = GetActiveView();
    return view && view->m_hWnd ? view->SendMessage(message, wParam, lParam) : 0;
  }
  if (message == RWM_ACTIVATE_EDITOR_VIEW) {
    auto* view = dynamic_cast<CView*>(GetEditorPane());
    if (view && !IsPlaceholderView(view)) SetActiveView(view);
    return 0;
  }
  if (message == RWM_SET_BAR_FLAGS) {
    SetBarFlags(static_cast<int>(wParam));
    return 0;
  }
  if (message == RWM_LOAD_BAR_STATE) {
    RestoreToolbarStates();
    return 0;
  }
  if (message == RWM_KNOBSYNC_STATE) {
    const bool on = wParam != 0;
    if (on != editLearn_) {
      editLearn_ = on;
      // Posted only on a change; it makes the status bar's MIDI pane take its enabled state from
      // editLearn_ again.
      PostMessage(WM_IDLEUPDATECMDUI, TRUE);
    }
    if (CWnd* pane = GetEditorPane()) pane->SendMessage(message, wParam, lParam);
    return 0;
  }
  if (message == RWM_INSTRUMENT_RELOADED) {
    // The old entries belong to the instrument as it was before loading, so the history starts
    // anew with the instrument as its first entry.
    ClearHistory();
    if (CTesselUiBridge* instrument = GetInstrumentUiBridge()) SelectBridge(instrument, false, true);
    return 0;
  }
  if (message == RWM_OPEN_FILE) {
    // Later starts of the program handed files over (each queued whole, by value): the frame comes
    // to the front (a minimised one stays minimised) and opens each named file.
    if (!takeHandOvers) return 0;
    for (const std::u16string& path : takeHandOvers()) {
      ::SetForegroundWindow(m_hWnd);
      // An empty path only brings the frame to the front.
      if (!path.empty())
        if (CTesselExplorerApp* app = TesselApp()) app->OpenDocumentFile(path.c_str());
    }
    return 0;
  }
  switch (message) {
    case WM_TIMER:
      if (wParam == kMeterTimer) {
        OnMeterTimer();
        return 0;
      }
      break;
    case WM_IDLEUPDATECMDUI:
      if (titlePending_) {
        titlePending_ = false;
        OnUpdateFrameTitle(TRUE);
      }
      break;
    case WM_DRAWITEM: {
      const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (draw && draw->hwndItem == statusBar_.m_hWnd) {
        statusBar_.DrawItem(draw);
        return TRUE;
      }
      break;
    }
    case WM_CONTEXTMENU:
      if (TesselApp() && TesselApp()->GetBuild() == TesselBuild::Standalone &&
          ShowToolbarMenu(reinterpret_cast<HWND>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}))
        return 0;
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && TesselApp() && TesselApp()->GetBuild() == TesselBuild::Standalone) {
        // A modal dialog of the frame keeps the activation.
        const HWND popup = GetLastActivePopup(m_hWnd);
        if (popup && popup != m_hWnd && !::IsWindowEnabled(m_hWnd) && IsWindow(popup) && ::IsWindowVisible(popup)) {
          ::SetActiveWindow(popup);
          return 0;
        }
      }
      if (LOWORD(wParam) != WA_INACTIVE) {
        // The main window follows the activation. OpenDocumentFile, OnDeviceChange and the
        // fallback in TesselFrameOf all go by it, so they act on the frame last used.
        if (CWinApp* app = AfxGetApp()) app->m_pMainWnd = this;
        // Hides a progress window left standing at zero, unless something holds it open.
        if (progress_ && progress_->m_hWnd && progress_->IsWindowVisible() && !progress_->IsHeld() &&
            progress_->Position() == 0)
          progress_->ShowWindow(SW_HIDE);
      }
      break;
    case WM_MOUSEACTIVATE: {
      const HWND popup = GetLastActivePopup(m_hWnd);
      // While a popup of the frame is up, clicks on the frame are swallowed. Tool windows are
      // exempt, so the frame stays usable beside them.
      if (popup && popup != m_hWnd && IsWindow(popup) && !(GetWindowLongW(popup, GWL_EXSTYLE) & WS_EX_TOOLWINDOW))
        return kNoActivateAndEat;
      break;
    }
    case WM_SIZE:
    case WM_SHOWWINDOW: {
      // The base class lays out the frame first; the panes hear of the new state afterwards.
      const LRESULT r = CFrameWnd::WindowProc(message, wParam, lParam);
      const WPARAM visible = message == WM_SIZE ? (wParam == SIZE_RESTORED ? 1 : 0) : (wParam ? 1 : 0);
      if (CWnd* pane = GetEditorPane()) pane->SendMessage(RWM_FRAME_VISIBLE, visible);
      if (CWnd* left = GetLeftPane()) left->SendMessage(RWM_FRAME_VISIBLE, visible);
      return r;
    }
    case WM_WININICHANGE: {
      const LRESULT r = CFrameWnd::WindowProc(message, wParam, lParam);
      // Windows sends this message to top-level windows only, so the frame hands it down to its
      // children.
      SendMessageToDescendants(message, wParam, lParam, TRUE);
      return r;
    }
    case WM_DEVICECHANGE:
      OnDeviceChange(wParam);
      return TRUE;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command itself, so they are masked off before
      // comparing. In the plug-in build the close command is dropped.
      if ((wParam & 0xFFF0) == SC_CLOSE && TesselApp() && TesselApp()->GetBuild() == TesselBuild::Plugin) return 0;
      break;
    case WM_DESTROY: {
      // Set before OnClose, which then neither asks about saving in the stand-alone build nor
      // destroys the window a second time.
      destroying_ = true;
      OnClose();
      // Repeated here because OnClose may return before it reaches its own KillTimer.
      KillTimer(kMeterTimer);
      const LRESULT r = CFrameWnd::WindowProc(message, wParam, lParam);
      // The menu bar's menu is the frame's (with the bridge's popups in it).
      if (HMENU menu = ::GetMenu(m_hWnd)) {
        ::SetMenu(m_hWnd, nullptr);
        DestroyMenu(menu);
      }
      return r;
    }
    default: break;
  }
  return CFrameWnd::WindowProc(message, wParam, lParam);
}

CMainFrame* TesselFrameOf(HWND window) {
  // Climbs from the window through its parents, or its owner in the case of a popup, to the
  // nearest main frame. If there is none, as for a null window, the application's main window is
  // used if it is a main frame.
  for (HWND w = window; w; w = ::GetParent(w))
    if (auto* frame = dynamic_cast<CMainFrame*>(CWnd::FromHandlePermanent(w))) return frame;
  CWinApp* app = AfxGetApp();
  return app ? dynamic_cast<CMainFrame*>(app->m_pMainWnd) : nullptr;
}

// ---- instances -----------------------------------------------------------------------------------

CMainFrame* CreateMainFrameWindow(TesselNode* node, CTesselDoc* document) {
  auto* frame = new CMainFrame(document);
  CTesselExplorerApp* app = TesselApp();
  const std::u16string title = app ? app->GetAppTitle() : std::u16string(kTesselAppTitle);
  if (!frame->CreateFrame(title)) {
    // A window that never came up does not delete its object.
    if (!frame->m_hWnd) delete frame;
    return nullptr;
  }
  ::SendMessageW(frame->m_hWnd, WM_SETREDRAW, FALSE, 0);
  // Runs with redrawing off, so the jump from the first size to the fitted one isn't seen.
  frame->FitToEditorView();
  if (app && app->GetBuild() == TesselBuild::Standalone) {
    // The largest size is what the first frame needed for its editor pane, taken after the fit (a
    // window system's smaller default size would clip the page for good).
    if (CMainFrame::maxFrameSize.cx == 0) {
      RECT r;
      frame->GetWindowRect(&r);
      CMainFrame::maxFrameSize = SIZE{RectWidth(r), RectHeight(r)};
    }
    frame->m_maxTrackSize = CMainFrame::maxFrameSize;
  }
  ::SendMessageW(frame->m_hWnd, WM_SETREDRAW, TRUE, 0);
  if (node) {
    if (CTesselUiBridge* bridge = frame->FindUiBridge(node)) {
      // Every descendant gets the bridge before any is told to update, since the update reads from
      // it. SelectBridge then makes it the current entry.
      frame->SendMessageToDescendants(RWM_ATTACH_BRIDGE, reinterpret_cast<WPARAM>(bridge), 0, TRUE);
      frame->SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE);
      frame->SelectBridge(bridge, false, true);
    }
  }
  return frame;
}

// The engine settings must be applied before any view updates, because the views show the state
// they lead to. The frame may be null, in which case only the engine is started.
bool CMainFrame::StartInstance(CMainFrame* frame, CTesselDoc* document, int sampleRate, int blockSize) {
  if (!document) return false;
  const bool started = ApplyEngineSettings(*document, sampleRate, blockSize);
  if (!started) return false;
  if (frame && frame->m_hWnd) {
    frame->SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE);
    if (TesselInstrumentNode* instrument = document->rootNode.GetInstrumentNode()) frame->SelectNode(instrument, false);
  }
  return started;
}

bool CTesselExplorerApp::CreateInstanceWindows(CTesselDoc** documentOut, CMainFrame** frameOut) {
  // Both results are cleared first, so an early return never leaves the caller with stale
  // pointers.
  if (documentOut) *documentOut = nullptr;
  if (frameOut) *frameOut = nullptr;
  if (!mainTemplate_) return false;
  auto* document = dynamic_cast<CTesselDoc*>(mainTemplate_->OpenDocumentFile(nullptr, TRUE));
  if (!document) return false;
  // The hub first: the frame makes a bridge for every node of the tree the hub populates.
  TesselNexus* hub = document->CreateNexus();
  CMainFrame* frame = CreateMainFrameWindow(nullptr, document);
  if (frame) {
    frame->UpdateWindow();
    m_pMainWnd = frame;
    if (hub) hub->SetProgressClient(frame->GetProgressWindow());
  }
  // Handed over even when the frame failed: the function then returns false, but the caller still
  // receives the document.
  if (documentOut) *documentOut = document;
  if (frameOut) *frameOut = frame;
  return frame != nullptr;
}

CMainFrame* CTesselExplorerApp::GetMainFrame() const { return dynamic_cast<CMainFrame*>(m_pMainWnd); }

CDocument* CTesselExplorerApp::OpenDocumentFile(LPCWSTR path) {
  // Loads the file into the document of the current main frame instead of opening another one.
  // Null means that there was no frame, document or path, or that the load was not accepted.
  CMainFrame* frame = GetMainFrame();
  CTesselDoc* document = frame ? frame->GetTesselDocument() : nullptr;
  if (!document || !path || !*path) return nullptr;
#ifdef CALDER_HAVE_INSTRUMENT_BRIDGE
  // The instrument's bridge asks what it must (a changed bank, missing sample files) and loads.
  auto* instrument = dynamic_cast<CTesselInstrumentUiBridge*>(frame->GetInstrumentUiBridge());
  if (!instrument || !instrument->LoadBankFile(path, false)) return nullptr;
#else
  TesselNexus* hub = document->GetNexus();
  if (!hub) return nullptr;
  const int result = hub->LoadBank(path, false, nullptr);
  // Both 0 and 7 count as loaded; any other result leaves the document's path unchanged.
  if (result != 0 && result != 7) return nullptr;
  document->SetPathName(path, true);
  // Sent rather than posted, so the history and the shown page already belong to the new
  // instrument when this function returns.
  frame->SendMessage(RWM_INSTRUMENT_RELOADED);
#endif
  return document;
}
