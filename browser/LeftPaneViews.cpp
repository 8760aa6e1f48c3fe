// The left pane's pages, the library filter form and the right pane's placeholders.
#include "browser/LeftPaneViews.h"

#include <vector>

#include "browser/InstrumentListView.h"
#include "browser/TesselBrowserStrings.h"
#include "browser/TesselLibraryFilter.h"
#include "browser/TesselTreeView.h"
#include "browser/TesselUiBridge.h"
#include "browser/ViewSupport.h"
#include "controls/BusyCursor.h"
#include "controls/RegisteredMessages.h"
#include "controls/RvxMsgBox.h"
#include "hub/TesselDoc.h"
#include "hub/TesselLibIndex.h"
#include "hub/TesselNode.h"
#include "platform/window/AfxApp.h"
#include "platform/window/Controls.h"

using namespace browser_views;

namespace {

// Builds the left pane's pages around a locked splitter whose rows are made while the page's
// window is being created, then passes commands and bridge selections down to those rows. The
// library page adds work on tab activation: it populates an empty library node and tells the views
// through document hints. The filter form above its tree reacts to such hints and sends category
// and name changes to the library's bridge, which it looks up in its initial update. The
// placeholder views paint a blended fill, one of them with a bitmap on top.
constexpr UINT kStringAny = 412;
constexpr UINT kMessageLibraryEmpty = 206;
constexpr SIZE kStripSize{220, CInstrumentListView::kStripHeight};
constexpr SIZE kFilterSize{220, 104};
constexpr SIZE kTreeSize{100, 100};

}  // namespace

// ================================================================ the locked splitter

LRESULT CTesselLeftSplitter::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      // Before the rows exist there is nothing to lay out.
      if (GetRowCount() == 0) return 0;
      break;
    case WM_LBUTTONDOWN:
    // Swallowing the presses keeps CSplitterWnd from starting a bar drag.
    case WM_LBUTTONDBLCLK: return 0;
    case WM_MOUSEMOVE:
    // Goes straight to the system default, past CSplitterWnd, which would otherwise show its
    // resize cursor over the bars.
    case WM_SETCURSOR: return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
    default: break;
  }
  return CSplitterWnd::WindowProc(message, wParam, lParam);
}

// ================================================================ the left-pane views

CWnd* CTesselLeftSplitterView::Pane(int row) const {
  // Null until the splitter window exists, so callers have to test the result.
  return splitter_.m_hWnd ? splitter_.GetPane(row, 0) : nullptr;
}

LRESULT CTesselLeftSplitterView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      // The base class runs first; -1 means that creation was refused and is passed on unchanged.
      const LRESULT r = CView::WindowProc(message, wParam, lParam);
      if (r == -1) return r;
      if (!splitter_.CreateStatic(this, GetRowCount(), 1, WS_CHILD | WS_VISIBLE, AFX_IDW_PANE_FIRST)) return r;
      // Carries the page's document and frame to the panes, so that they attach to the same
      // document as the page.
      CCreateContext context;
      context.m_pCurrentDoc = GetDocument();
      context.m_pCurrentFrame = GetParentFrame();
      if (!CreatePanes(&context)) {
        // A page keeps no partial set of rows: if one pane fails the whole splitter goes, while
        // the view itself survives, empty, because r still reports success.
        splitter_.DestroyWindow();
        return r;
      }
      splitter_.RecalcLayout();
      return r;
    }
    case WM_SIZE:
      // A size message can arrive before the splitter is created or after its panes failed; then
      // only the base class sees it.
      if (splitter_.m_hWnd && splitter_.GetRowCount() > 0)
        splitter_.MoveWindow(0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      break;
    // The splitter covers the client area, so erasing beneath it would only add flicker.
    case WM_ERASEBKGND: return 1;
    default: break;
  }
  return CView::WindowProc(message, wParam, lParam);
}

BOOL CTesselLeftSplitterView::OnCmdMsg(UINT id, int code, void* extra) {
  // Panes are asked from top to bottom and the first to return TRUE ends the search, so the
  // instrument strip comes before the tree and the page itself comes last.
  for (int row = 0; row < splitter_.GetRowCount(); ++row) {
    CWnd* pane = Pane(row);
    if (pane && pane->OnCmdMsg(id, code, extra)) return TRUE;
  }
  return CView::OnCmdMsg(id, code, extra);
}

void CTesselLeftSplitterView::SelectBridge(CTesselUiBridge* bridge) {
  // The cast goes sideways from CWnd to TesselSelectBridge and gives null for a missing pane or
  // one without that interface, such as the filter form, which is then skipped.
  for (int row = 0; row < splitter_.GetRowCount(); ++row)
    if (auto* follower = dynamic_cast<TesselSelectBridge*>(Pane(row))) follower->SelectBridge(bridge);
}

bool CTesselInstrumentView::CreatePanes(CCreateContext* context) {
  // The chain stops at the first failure and WM_CREATE then destroys the splitter. The rows made
  // here must match GetRowCount(), which the splitter was created with.
  return splitter_.CreateView(0, 0, RUNTIME_CLASS(CInstrumentListView), kStripSize, context) &&
         splitter_.CreateView(1, 0, RUNTIME_CLASS(CTesselInstrumentTreeView), kTreeSize, context);
}

bool CTesselSystemView::CreatePanes(CCreateContext* context) {
  return splitter_.CreateView(0, 0, RUNTIME_CLASS(CInstrumentListView), kStripSize, context) &&
         splitter_.CreateView(1, 0, RUNTIME_CLASS(CTesselSystemTreeView), kTreeSize, context);
}

bool CTesselLibraryView::CreatePanes(CCreateContext* context) {
  // The filter form takes row 1, which puts the tree in row 2 on this page.
  return splitter_.CreateView(0, 0, RUNTIME_CLASS(CInstrumentListView), kStripSize, context) &&
         splitter_.CreateView(1, 0, RUNTIME_CLASS(CTesselLibraryFilterView), kFilterSize, context) &&
         splitter_.CreateView(2, 0, RUNTIME_CLASS(CTesselLibraryTreeView), kTreeSize, context);
}

LRESULT CTesselLibraryView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The second test keeps a message equal to kTesselNoMessage from counting as an activation,
  // should RWM_TAB_ACTIVATED hold that value.
  if (message == RWM_TAB_ACTIVATED && message != kTesselNoMessage) {
    OnTabActivated();
    return 0;
  }
  return CTesselLeftSplitterView::WindowProc(message, wParam, lParam);
}

void CTesselLibraryView::OnTabActivated() {
  CTesselDoc* doc = DocumentOf(this);
  TesselNode* library = doc ? doc->GetLibraryNode() : nullptr;
  if (!library) return;
  // Population is tried only while the library has no children, so later activations skip it. The
  // block also ends the busy cursor before the question below appears.
  if (library->GetChildCount() == 0) {
    BusyCursorScope busy(100, m_hWnd);
    // Both hints live on the stack, so a view must not keep a pointer to them after UpdateAllViews
    // returns.
    CTesselHint rebuilding(library, 0);
    doc->UpdateAllViews(nullptr, kHintLibraryRebuilding, &rebuilding);
    library->EnsurePopulated();
    CTesselHint refreshed(library, 0);
    // Must follow EnsurePopulated(): the filter form refills its categories and rebuilds its lists
    // on this hint.
    doc->UpdateAllViews(nullptr, kHintNodeRefreshed, &refreshed);
    if (library->GetChildCount() == 0) return;
  }
  // The library's first child is taken as the banks node. While it has no children, each
  // activation asks the question again, even after a "No".
  TesselNode* banks = library->GetChild(0);
  if (!banks || banks->GetChildCount() > 0) return;
  std::u16string text;
  LoadMessageText(TesselBrowserModule(), kMessageLibraryEmpty, text);
  const int answer = RvxMsgBox(text, 0, kIconQuestion, {kButtonYes | kButtonDefault, kButtonNo | kButtonIsCancel});
  if (answer == static_cast<int>(kButtonYes)) {
    // Posted, not sent, so the command runs after this activation has returned.
    if (CWnd* main = AfxGetMainWnd()) main->PostMessage(WM_COMMAND, kUpdateLibraryCommand, 0);
  }
}

// ================================================================ the library filter form

CTesselLibraryFilterView::CTesselLibraryFilterView() : CFormView(kTemplate) {}

BOOL CTesselLibraryFilterView::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                                      CWnd* parent, UINT id, void* param) {
  DialogTemplate dialog;
  // The template must be set before the base class creates the form from it, and the controls can
  // be bound only afterwards. Failure at either step returns FALSE with nothing bound.
  if (!LoadDialogTemplate(TesselBrowserModule(), MAKEINTRESOURCEW(kTemplate), &dialog)) return FALSE;
  SetTemplate(dialog);
  if (!CFormView::Create(className, windowName, style, rect, parent, id, param)) return FALSE;
  DoDataExchange();
  return TRUE;
}

void CTesselLibraryFilterView::DoDataExchange() {
  combo_ = ::GetDlgItem(m_hWnd, kCategoryCombo);
  edit_ = ::GetDlgItem(m_hWnd, kNameEdit);
  Layout();
  FillCategories();
}

void CTesselLibraryFilterView::Layout() {
  // A WM_SIZE during creation comes here before the controls are bound.
  if (!combo_ || !edit_) return;
  RECT client;
  GetClientRect(&client);
  RECT combo;
  ::GetWindowRect(combo_, &combo);
  ScreenToClient(&combo);
  // The list's left edge serves as the margin on both sides: at x = 10 in a client 220 wide, both
  // controls become 200 wide. They are placed at that same x, so the next layout reads the same
  // margin. Tops and heights stay as they are.
  const int margin = combo.left;
  const int width = std::max<int>(0, client.right - 2 * margin);
  for (HWND control : {combo_, edit_}) {
    RECT r;
    ::GetWindowRect(control, &r);
    ScreenToClient(&r);
    ::MoveWindow(control, margin, r.top, width, r.bottom - r.top, TRUE);
  }
}

void CTesselLibraryFilterView::FillCategories() {
  if (!combo_) return;
  ::SendMessageW(combo_, CB_RESETCONTENT, 0, 0);
  VTesselLibIndex* index = gTesselLibIndex;
  // Without an index the list stays empty and has no selection.
  if (!index) return;
  // The "any" text goes in ahead of the index's categories and is selected at the end.
  const std::u16string any = TesselBrowserString(kStringAny);
  ::SendMessageW(combo_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(any.c_str()));
  std::vector<std::u16string> categories;
  // Zero is the success result; otherwise the list holds just the "any" entry.
  if (index->GetCategories(&categories) == 0)
    for (const std::u16string& category : categories)
      ::SendMessageW(combo_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(category.c_str()));
  ::SendMessageW(combo_, CB_SETCURSEL, 0, 0);
}

void CTesselLibraryFilterView::OnInitialUpdate() {
  CDocument* document = GetDocument();
  auto* doc = dynamic_cast<CTesselDoc*>(document);
  TesselNode* libraryNode = doc ? doc->GetLibraryNode() : nullptr;
  libraryNode_ = libraryNode;
  // Stays null if the node has no bridge of this type; the handlers below test for that.
  library_ = dynamic_cast<TesselLibraryFilter*>(FindBridge(this, libraryNode));
  if (library_) library_->RebuildFilterLists();
}

void CTesselLibraryFilterView::OnUpdate(CView*, LPARAM hintCode, CObject* hintObject) {
  const auto* hint = dynamic_cast<const CTesselHint*>(hintObject);
  TesselNode* node = hint ? hint->node : nullptr;
  if (!library_ || !node) return;
  // The hint code is in the low 16 bits; higher bits are ignored.
  const int code = static_cast<int>(hintCode & 0xFFFF);
  if (code == kHintNodeRefreshed && node == libraryNode_) {
    FillCategories();
    library_->RebuildFilterLists();
  } else if (code == kHintNodeRemoved && node->GetParent() &&
             (node->GetParent()->GetFlags() & TesselNode::kLibrary)) {
    // The removed node's parent is still read here, so this hint has to be handled while the node
    // is linked to it.
    library_->RemoveFromFilterLists(FindBridge(this, node));
  }
}

BOOL CTesselLibraryFilterView::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  if (id == kCategoryCombo && code == CBN_SELCHANGE) {
    if (library_) {
      const int selected = static_cast<int>(::SendMessageW(combo_, CB_GETCURSEL, 0, 0));
      std::u16string text;
      if (selected >= 0) {
        const int length = static_cast<int>(::SendMessageW(combo_, CB_GETLBTEXTLEN, static_cast<WPARAM>(selected), 0));
        // One extra character makes room for the terminator that CB_GETLBTEXT writes and is cut
        // off again below: a 5-character category uses a buffer of 6. CB_ERR is negative and
        // counts as length 0.
        text.resize(static_cast<size_t>(std::max(length, 0)) + 1);
        ::SendMessageW(combo_, CB_GETLBTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<size_t>(std::max(length, 0)));
      }
      // Receives the entry's text, for the "any" entry too, or an empty string when nothing is
      // selected.
      library_->SetCategoryFilter(text);
    }
    return TRUE;
  }
  if (id == kNameEdit && code == EN_CHANGE) {
    // EN_CHANGE comes with each edit, so the filter follows the typing with the field's whole
    // text.
    if (library_) library_->SetNameFilter(GetWindowString(edit_));
    return TRUE;
  }
  return CFormView::OnCommand(wParam, lParam);
}

LRESULT CTesselLibraryFilterView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SIZE) {
    // The base class handles the new size first; the controls are then fitted to the resulting
    // client area.
    const LRESULT r = CFormView::WindowProc(message, wParam, lParam);
    Layout();
    return r;
  }
  return CFormView::WindowProc(message, wParam, lParam);
}

// ================================================================ placeholders

COLORREF CNullView::FillColour(COLORREF window, COLORREF face) {
  // Channels are averaged separately, so no carry can spill into a neighbour: 255 and 240 give 495
  // / 2 = 247.
  return RGB((GetRValue(window) + GetRValue(face)) / 2, (GetGValue(window) + GetGValue(face)) / 2,
             (GetBValue(window) + GetBValue(face)) / 2);
}

void CNullView::OnDraw(HDC dc) {
  RECT client;
  GetClientRect(&client);
  HBRUSH brush = ::CreateSolidBrush(FillColour(::GetSysColor(COLOR_WINDOW), ::GetSysColor(COLOR_BTNFACE)));
  ::FillRect(dc, &client, brush);
  ::DeleteObject(brush);
}

LRESULT CNullView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // OnDraw fills the whole client area, so a separate erase would only flicker.
  if (message == WM_ERASEBKGND) return 1;
  return CView::WindowProc(message, wParam, lParam);
}

CNullBitmapView::~CNullBitmapView() {
  // LoadImageW was called without LR_SHARED, so this view owns the bitmap and has to delete it.
  if (bitmap_) ::DeleteObject(bitmap_);
}

LRESULT CNullBitmapView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    const LRESULT r = CScrollView::WindowProc(message, wParam, lParam);
    if (r == -1) return r;
    bitmap_ = static_cast<HBITMAP>(::LoadImageW(TesselBrowserModule(), MAKEINTRESOURCEW(kBitmap), IMAGE_BITMAP, 0, 0, 0));
    BITMAP info{};
    // If loading fails, size_ stays 0 by 0, there is nothing to scroll and OnDraw paints only the
    // fill.
    if (bitmap_ && ::GetObjectW(bitmap_, sizeof info, &info)) size_ = SIZE{info.bmWidth, info.bmHeight};
    SetScrollSizes(MM_TEXT, size_);
    return r;
  }
  if (message == WM_ERASEBKGND) return 1;
  return CScrollView::WindowProc(message, wParam, lParam);
}

void CNullBitmapView::OnDraw(HDC dc) {
  // The fill reaches at least 4096 units each way, so it also covers the pane beyond a smaller
  // picture: a 600 by 400 bitmap still gets a 4096 by 4096 fill.
  RECT area{0, 0, std::max<LONG>(size_.cx, 4096), std::max<LONG>(size_.cy, 4096)};
  HBRUSH brush = ::CreateSolidBrush(CNullView::FillColour(::GetSysColor(COLOR_WINDOW), ::GetSysColor(COLOR_BTNFACE)));
  ::FillRect(dc, &area, brush);
  ::DeleteObject(brush);
  if (!bitmap_) return;
  HDC memory = ::CreateCompatibleDC(dc);
  // The previous object is selected back before the DC is deleted, so the bitmap is free for the
  // next paint and for the destructor.
  HGDIOBJ old = ::SelectObject(memory, bitmap_);
  ::BitBlt(dc, 0, 0, size_.cx, size_.cy, memory, 0, 0, SRCCOPY);
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
}
