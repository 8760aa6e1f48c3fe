// The left pane's tab view: its pages, the equal tab widths, the drawn tabs and the routing.
#include "browser/TesselTabView.h"

#include <algorithm>

#include "browser/LeftPaneViews.h"
#include "browser/TesselBridgeIcons.h"
#include "browser/TesselBrowserStrings.h"
#include "browser/TesselUiBridge.h"
#include "browser/ViewSupport.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNode.h"
#include "platform/window/Controls.h"

using namespace browser_views;

namespace {

// Hosts three document views as pages above a tab strip at the bottom of one pane. Creating the
// window makes the strip, and OnInitialUpdate then adds the pages, their icons and the tab width.
// A size change resizes the strip, recomputes the tab width and lays out the pages, in that order,
// because the layout measures the strip. The selection goes to the pages that implement
// TesselSelectBridge, while a command is offered to the current page before the view's own
// handling.
constexpr UINT kStringSampler = 295;
constexpr UINT kStringLibrary = 296;
constexpr UINT kStringSystem = 297;

}  // namespace

CTesselTabView::CTesselTabView() = default;

CTesselTabView::~CTesselTabView() {
  // A tab control does not destroy the image list it was given, so the list stays owned here.
  if (images_) ImageList_Destroy(images_);
}

// Four borders are set aside and the rest is divided in whole pixels: 306 wide with border 1 and 3
// pages gives 302 / 3 = 100, leaving 2 pixels unused. Zero pages gives 0 rather than a division by
// zero.
int CTesselTabView::TabWidth(int clientWidth, int border, int pages) {
  return pages > 0 ? (clientWidth - 4 * border) / pages : 0;
}

// An index of -1, which CurrentPage returns without a strip or selection, yields null, so callers
// can pass its result straight in.
CWnd* CTesselTabView::Page(int index) const {
  const auto& views = const_cast<CTesselTabView*>(this)->tabs_.Views();
  return index >= 0 && static_cast<size_t>(index) < views.size() ? views[static_cast<size_t>(index)] : nullptr;
}

int CTesselTabView::CurrentPage() const {
  return tabs_.m_hWnd ? static_cast<int>(tabs_.SendMessage(TCM_GETCURSEL)) : -1;
}

void CTesselTabView::ChoosePage(int index) {
  if (!tabs_.m_hWnd || !Page(index) || index == CurrentPage()) return;
  // TCM_SETCURSEL sends no TCN_SELCHANGE, so the notification a click would cause is built by
  // hand. It follows the selection change so that a handler reading the current tab sees the new
  // one.
  tabs_.SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(index));
  NMHDR nm;
  nm.hwndFrom = tabs_.m_hWnd;
  nm.idFrom = kTabStripId;
  nm.code = TCN_SELCHANGE;
  SendMessage(WM_NOTIFY, kTabStripId, reinterpret_cast<LPARAM>(&nm));
}

void CTesselTabView::OnInitialUpdate() {
  // A repeated initial update must not add a second set of pages.
  if (!tabs_.Views().empty()) return;
  CDocument* doc = GetDocument();
  struct PageInfo {
    UINT text;
    int image;
    CView* (*make)();
  };
  // The order here is the tab order, and the image numbers index the glyph list in LoadTabImages;
  // change the two together.
  const PageInfo pages[kPageCount] = {
      {kStringSampler, 0, []() -> CView* { return new CTesselInstrumentView; }},
      {kStringSystem, 1, []() -> CView* { return new CTesselSystemView; }},
      {kStringLibrary, 2, []() -> CView* { return new CTesselLibraryView; }},
  };
  for (const PageInfo& page : pages) {
    tabs_.AddView(
        [&]() -> CWnd* {
          CView* view = page.make();
          // The tab strip owns its pages; they join the document before their panes are made.
          view->m_bAutoDelete = false;
          if (doc) doc->AddView(view);
          return view;
        },
        TesselBrowserString(page.text), page.image);
  }
  LoadTabImages();
  ApplyTabWidth();
  LayoutPages();
}

void CTesselTabView::LayoutPages() {
  if (!tabs_.m_hWnd || tabs_.Views().empty()) return;
  RECT client;
  tabs_.GetClientRect(&client);
  // The strip's own display area (inside its frame) tells where the tabs begin.
  RECT display = client;
  // With FALSE the message turns the window rectangle into the display area. If that ends at 370
  // in a 400 high client, stripTop is 374: pages take 0 to 374 and the strip's region keeps 374 to
  // 400.
  tabs_.SendMessage(TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  const int stripTop = std::clamp<int>(display.bottom + 4, 0, client.bottom);
  for (CWnd* page : tabs_.Views()) page->SetWindowPos(nullptr, 0, 0, client.right, stripTop, SWP_NOZORDER);
  HRGN strip = ::CreateRectRgn(0, stripTop, client.right, client.bottom);
  // After a successful call the system owns the region, so it is not deleted here.
  tabs_.SetWindowRgn(strip, TRUE);
}

void CTesselTabView::LoadTabImages() {
  // The tabs show the icons of what they browse: the instrument, the computer, the library.
  const TesselGlyph glyphs[kPageCount] = {TesselGlyph::kInstrument, TesselGlyph::kComputer, TesselGlyph::kLibrary};
  if (!images_) images_ = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, kPageCount, 1);
  if (!images_) return;
  // Index -1 empties the list, so loading again keeps the images at indexes 0 to 2 instead of
  // appending.
  ImageList_Remove(images_, -1);
  for (TesselGlyph glyph : glyphs) ImageList_AddIcon(images_, TesselGlyphIcon(glyph, 16));
  tabs_.SendMessage(TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images_));
}

void CTesselTabView::ApplyTabWidth() {
  if (!tabs_.m_hWnd || tabs_.Views().empty()) return;
  // The message returns the previous size, so this 1 by 1 call serves to read the tab height,
  // which the second call puts back with the real width.
  const LRESULT previous = tabs_.SendMessage(TCM_SETITEMSIZE, 0, MAKELPARAM(1, 1));
  RECT client;
  tabs_.GetClientRect(&client);
  const int width = TabWidth(client.right - client.left, ::GetSystemMetrics(SM_CXBORDER),
                             static_cast<int>(tabs_.Views().size()));
  tabs_.SendMessage(TCM_SETITEMSIZE, 0, MAKELPARAM(std::max(width, 1), HIWORD(previous)));
}

void CTesselTabView::SelectBridge(CTesselUiBridge* bridge) {
  for (CWnd* page : tabs_.Views())
    if (auto* follower = dynamic_cast<TesselSelectBridge*>(page)) follower->SelectBridge(bridge);
}

BOOL CTesselTabView::OnCmdMsg(UINT id, int code, void* extra) {
  if (CWnd* page = Page(CurrentPage()); page && page->OnCmdMsg(id, code, extra)) return TRUE;
  return CView::OnCmdMsg(id, code, extra);
}

void CTesselTabView::DrawTab(const DRAWITEMSTRUCT* draw) {
  HDC dc = draw->hDC;
  if (!dc) return;
  WCHAR text[65] = {};
  TCITEMW item;
  item.mask = TCIF_TEXT | TCIF_IMAGE;
  item.pszText = text;
  // One element less than the zeroed buffer, so the text stays terminated.
  item.cchTextMax = 64;
  if (!tabs_.SendMessage(TCM_GETITEMW, draw->itemID, reinterpret_cast<LPARAM>(&item))) return;
  const int saved = ::SaveDC(dc);
  const bool selected = static_cast<int>(draw->itemID) == CurrentPage();
  RECT r = draw->rcItem;
  // The current tab stands out from the strip, joined to its page above by the accent line.
  ::FillRect(dc, &r, ::GetSysColorBrush(selected ? COLOR_BTNHIGHLIGHT : COLOR_BTNFACE));
  if (selected) {
    RECT accent{r.left, r.top, r.right, r.top + 2};
    ::FillRect(dc, &accent, ::GetSysColorBrush(COLOR_HIGHLIGHT));
  }
  ::SelectObject(dc, tabs_.GetFont());
  SIZE space{};
  ::GetTextExtentPoint32W(dc, u" ", 1, &space);
  // The width of a space is the padding unit. At 3 pixels the current tab's content starts 6
  // pixels in and another tab's 3 pixels in.
  const int s = std::max<int>(1, space.cx);
  int left = r.left + (selected ? 2 * s : s);
  const int right = r.right - s;
  if (HIMAGELIST images = reinterpret_cast<HIMAGELIST>(tabs_.SendMessage(TCM_GETIMAGELIST));
      images && item.iImage >= 0 && item.iImage < ImageList_GetImageCount(images)) {
    int cx = 0;
    int cy = 0;
    ImageList_GetIconSize(images, &cx, &cy);
    ImageList_Draw(images, item.iImage, dc, left, r.top + (r.bottom - r.top - cy) / 2, ILD_TRANSPARENT);
    left += cx + s;
  }
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(selected ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  RECT label{left, r.top, right, r.bottom};
  ::DrawTextW(dc, text, -1, &label, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_WORD_ELLIPSIS);
  ::RestoreDC(dc, saved);
}

LRESULT CTesselTabView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const LRESULT r = CView::WindowProc(message, wParam, lParam);
      if (r == -1) return r;
      RECT client;
      GetClientRect(&client);
      if (!tabs_.CreateTabs(client, this, kTabStripId)) return -1;
      // TCS_FIXEDWIDTH makes the strip honour the width from ApplyTabWidth, and TCS_OWNERDRAWFIXED
      // brings the WM_DRAWITEM messages that DrawTab answers.
      tabs_.ModifyStyle(0, TCS_BOTTOM | TCS_FIXEDWIDTH | TCS_OWNERDRAWFIXED | TCS_FOCUSNEVER);
      tabs_.SetFont(static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
      return r;
    }
    case WM_SIZE:
      if (tabs_.m_hWnd) {
        tabs_.MoveWindow(0, 0, LOWORD(lParam), HIWORD(lParam), FALSE);
        ApplyTabWidth();
        LayoutPages();
      }
      break;
    // Reporting the background as erased avoids flicker behind the pages and strip.
    case WM_ERASEBKGND: return 1;
    case WM_DRAWITEM: {
      const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (draw && draw->hwndItem == tabs_.m_hWnd) {
        DrawTab(draw);
        return TRUE;
      }
      break;
    }
    default: break;
  }
  return CView::WindowProc(message, wParam, lParam);
}
