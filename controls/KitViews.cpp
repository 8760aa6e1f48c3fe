// User-interface thread.
#include "controls/KitViews.h"

#include "platform/window/GdiPlus.h"
#include "platform/window/Palette.h"

// ---- sorted header ----

BOOL CSortedHeaderCtrl::CreateHeader(DWORD style, const RECT& r, CWnd* parent, UINT id) {
  return CreateEx(0, WC_HEADERW, u"", style | WS_CHILD, r, parent, id);
}

void CSortedHeaderCtrl::SetSortColumn(int column, bool ascending) {
  sortColumn_ = column;
  ascending_ = ascending;
  // With -1 or before the header exists, only the stored values change, since there is no column
  // to mark.
  if (column < 0 || !m_hWnd) return;
  HDITEMW item;
  item.mask = HDI_FORMAT;
  // The format is read first so that adding the owner-draw flag keeps the column's alignment and
  // other bits.
  SendMessage(HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
  item.fmt |= HDF_OWNERDRAW;
  SendMessage(HDM_SETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
  // The whole header is repainted, because the previous sort column stays owner-drawn and has to
  // lose its arrow.
  Invalidate(FALSE);
}

BOOL CSortedHeaderCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // The drawing request goes to the header's parent and is passed back here, so the header can
  // paint its own columns.
  if (message == WM_DRAWITEM) {
    const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (draw && draw->CtlType == ODT_HEADER) {
      DrawItem(draw);
      *result = TRUE;
      return TRUE;
    }
  }
  return CWnd::OnChildNotify(message, wParam, lParam, result);
}

void CSortedHeaderCtrl::DrawItem(const DRAWITEMSTRUCT* d) {
  // Drawn as the header draws its other columns (the same face, separator and text), with the
  // sort direction as a chevron at the right end.
  HDC dc = d->hDC;
  // Restoring this state at the end undoes the clipping, font, text colour and background mode in
  // one step.
  const int saved = SaveDC(dc);
  const RECT& r = d->rcItem;
  IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
  HBRUSH face = CreateSolidBrush((d->itemState & ODS_SELECTED) ? palette::kRaisedDown : palette::kFieldDisabled);
  FillRect(dc, &r, face);
  DeleteObject(face);
  RECT separator{r.right - 1, r.top + 4, r.right, r.bottom - 4};
  HBRUSH line = CreateSolidBrush(palette::kSeparator);
  FillRect(dc, &separator, line);
  DeleteObject(line);
  HFONT font = GetFont();
  if (font) SelectObject(dc, font);
  WCHAR text[256] = {};
  HDITEMW item;
  item.mask = HDI_TEXT | HDI_FORMAT;
  item.pszText = text;
  // One character less than the buffer, which leaves room for the terminating zero.
  item.cchTextMax = 255;
  SendMessage(HDM_GETITEMW, d->itemID, reinterpret_cast<LPARAM>(&item));
  const bool sorted = static_cast<int>(d->itemID) == sortColumn_;
  // The sort column gives up 22 pixels on the right instead of 8, so long text ends in an ellipsis
  // before the chevron, which spans about 10 to 17 pixels from the edge.
  RECT t{r.left + 8, r.top, r.right - (sorted ? 22 : 8), r.bottom};
  UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
  if ((item.fmt & HDF_JUSTIFYMASK) == HDF_CENTER) format |= DT_CENTER;
  else if ((item.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT) format |= DT_RIGHT;
  if (t.right > t.left) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, palette::kTextDim);
    DrawTextW(dc, text, -1, &t, format);
  }
  if (sorted && r.right - r.left > 24) {
    const float cx = static_cast<float>(r.right - 13);
    const float cy = static_cast<float>(r.top + r.bottom) / 2.0f;
    const float half = 3.5f;
    // y grows downwards, so a negative rise puts the middle point 1.75 above the centre and the
    // ends 1.75 below: ascending points up, descending down.
    const float rise = ascending_ ? -1.75f : 1.75f;
    const Gdiplus::PointF points[3] = {{cx - half, cy - rise}, {cx, cy + rise}, {cx + half, cy - rise}};
    Gdiplus::Graphics graphics(dc);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::Pen pen(Gdiplus::Color(255, GetRValue(palette::kText), GetGValue(palette::kText), GetBValue(palette::kText)),
                     1.5f);
    graphics.DrawLines(&pen, points, 3);
  }
  RestoreDC(dc, saved);
}

// ---- tab view ----

CTabView::~CTabView() {
  // The window goes first, while the WM_DESTROY handler can still reach the view objects to
  // destroy their windows. Only then are the objects deleted.
  if (m_hWnd) DestroyWindow();
  for (auto it = views_.rbegin(); it != views_.rend(); ++it) delete *it;
}

BOOL CTabView::CreateTabs(const RECT& r, CWnd* parent, UINT id) {
  return CreateEx(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER, r, parent, id);
}

RECT CTabView::DisplayArea() const {
  RECT r;
  GetClientRect(&r);
  SendMessage(TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  // Views are children of the tab control's parent, not of the tab control, so the area is
  // converted to the parent's coordinates.
  MapWindowPoints(m_hWnd, ::GetParent(m_hWnd), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

CWnd* CTabView::AddView(const ViewFactory& factory, const std::u16string& text, int image) {
  CWnd* view = factory ? factory() : nullptr;
  if (!view) return nullptr;
  TCITEMW item;
  item.mask = TCIF_TEXT | (image != -1 ? TCIF_IMAGE : 0);
  std::u16string copy = text;
  item.pszText = copy.data();
  item.iImage = image;
  // The tab is inserted at index views_.size(), which keeps tab i and views_[i] paired.
  // ShowSelected relies on this.
  SendMessage(TCM_INSERTITEMW, static_cast<WPARAM>(views_.size()), reinterpret_cast<LPARAM>(&item));
  const RECT area = DisplayArea();
  if (!view->CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE | WS_BORDER, area, GetParent(),
                      static_cast<UINT>(views_.size() + 1))) {
    delete view;
    // The view was not stored yet, so views_.size() is still the new tab's index, and removing it
    // restores the pairing.
    SendMessage(TCM_DELETEITEM, views_.size());
    return nullptr;
  }
  views_.push_back(view);
  if (views_.size() > 1) {
    view->EnableWindow(FALSE);
    view->ShowWindow(SW_HIDE);
  }
  ResizeViews();
  return view;
}

void CTabView::ResizeViews() {
  RECT r;
  GetWindowRect(&r);
  ScreenToClient(&r);
  SendMessage(TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  r.right -= 1;
  r.bottom -= 2;
  for (CWnd* v : views_) {
    // Only the size changes here; the position stays as given when the view was created.
    v->SetWindowPos(nullptr, 0, 0, r.right, r.bottom, SWP_NOMOVE | SWP_NOZORDER);
    v->Invalidate();
  }
  RECT client;
  GetClientRect(&client);
  HRGN whole = CreateRectRgnIndirect(&client);
  RECT hole = r;
  InflateRect(&hole, 2, 2);
  HRGN cut = CreateRectRgnIndirect(&hole);
  // XOR of the full area with a rectangle inside it leaves a frame. The tab control's window thus
  // has a hole over the display area, where the sibling views can show and receive the mouse.
  CombineRgn(whole, whole, cut, RGN_XOR);
  DeleteObject(cut);
  // The system owns the region after this call, so only `cut` is deleted here.
  SetWindowRgn(whole, TRUE);
}

void CTabView::ShowSelected() {
  const int selected = static_cast<int>(SendMessage(TCM_GETCURSEL));
  for (size_t i = 0; i < views_.size(); ++i) {
    const bool on = static_cast<int>(i) == selected;
    // Hidden views are also disabled, which keeps the keyboard focus from reaching them.
    views_[i]->EnableWindow(on);
    views_[i]->ShowWindow(on ? SW_SHOW : SW_HIDE);
  }
  // With no tab selected the index is -1: all views are hidden and none is notified. Otherwise the
  // message comes after the view is shown.
  if (selected >= 0 && static_cast<size_t>(selected) < views_.size())
    views_[static_cast<size_t>(selected)]->SendMessage(RWM_TAB_ACTIVATED, 0, 0);
}

BOOL CTabView::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == TCN_SELCHANGE) {
    ShowSelected();
    *result = 1;
    return TRUE;
  }
  return CWnd::OnChildNotify(message, wParam, lParam, result);
}

LRESULT CTabView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const LRESULT r = CWnd::WindowProc(message, wParam, lParam);
      SetFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
      return r;
    }
    case WM_SIZE: {
      const LRESULT r = CWnd::WindowProc(message, wParam, lParam);
      // Sizes can arrive before the first view is added; AddView does the layout itself
      // afterwards.
      if (!views_.empty()) ResizeViews();
      return r;
    }
    case WM_DESTROY:
      SendMessage(TCM_SETIMAGELIST, 0, 0);
      // Being siblings, the views would outlive the tab control's window, so they are destroyed
      // here. The handle test skips those already gone, and the objects remain until the
      // destructor.
      for (auto it = views_.rbegin(); it != views_.rend(); ++it)
        if ((*it)->m_hWnd) (*it)->DestroyWindow();
      return CWnd::WindowProc(message, wParam, lParam);
    default:
      return CWnd::WindowProc(message, wParam, lParam);
  }
}
