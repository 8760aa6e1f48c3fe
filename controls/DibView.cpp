// User-interface thread.
#include "controls/DibView.h"

#include <algorithm>

#include "controls/MemDC.h"

// ---- view ----

CDibView::CDibView(uint32_t backgroundId, uint32_t pageId) : backgroundId_(backgroundId), pageId_(pageId) {
  m_bAutoDelete = false;
}

CDibView::~CDibView() {
  background_.Free();
  page_.Free();
  if (m_hWnd) DestroyWindow();
}

// An id of 0 means no such bitmap; the page's size, when there is one, becomes the scrollable
// area.
void CDibView::LoadBitmaps() {
  const HINSTANCE module = CDibCache::ResourceModule();
  if (backgroundId_) background_.Load(module, MAKEINTRESOURCEW(backgroundId_), loadFlags_ | LR_CREATEDIBSECTION);
  if (pageId_) {
    page_.Load(module, MAKEINTRESOURCEW(pageId_), loadFlags_ | LR_CREATEDIBSECTION);
    content_ = SIZE{page_.width, page_.height};
  }
}

void CDibView::OnInitialUpdate() {
  SetScrollSizes(MM_TEXT, content_);
  ScrollToPosition(POINT{0, 0});
}

void CDibView::Tile(HDC dc, const RECT& r) {
  const int w = background_.width, h = background_.height;
  // An empty tile would divide by zero below.
  if (w <= 0 || h <= 0) return;
  const POINT scroll = GetScrollPosition();
  // The pattern scrolls with the content: a tile 64 wide at scroll 150 starts at -(150 % 64) =
  // -22, and the next ones at 42 and 106.
  const int startX = -(scroll.x % w), startY = -(scroll.y % h);
  for (int y = startY; y < r.bottom; y += h) {
    if (y + h <= r.top) continue;
    for (int x = startX; x < r.right; x += w) {
      if (x + w <= r.left) continue;
      const RECT tile{x, y, x + w, y + h};
      RECT part;
      if (!IntersectRect(&part, &tile, &r)) continue;
      // The source is the visible part measured from the tile's corner: for a tile at -22 and an
      // area starting at 0, it begins at 22.
      const RECT source{part.left - x, part.top - y, part.right - x, part.bottom - y};
      BlitDib(part, dc, &background_, source, false);
    }
  }
}

// Picks one of three paths: the page alone, the tiles alone, or the page over the tiles.
void CDibView::Erase(HDC dc) {
  RECT clip;
  GetClipBox(dc, &clip);
  const POINT scroll = GetScrollPosition();
  const RECT pageRect{-scroll.x, -scroll.y, -scroll.x + page_.width, -scroll.y + page_.height};
  const RECT pageSource{0, 0, page_.width, page_.height};
  if (!background_.bitmap) {
    BlitDib(pageRect, dc, &page_, pageSource, false);
    return;
  }
  if (!page_.bitmap) {
    Tile(dc, clip);
    return;
  }
  // Both layers are joined in memory, so the tiles do not flash through before the page covers
  // them.
  CMemDC memory(dc, clip);
  RECT covered;
  IntersectRect(&covered, &pageRect, &clip);
  // Tiles are needed just where the page leaves part of the clip area bare.
  if (!EqualRect(&covered, &clip)) Tile(memory, clip);
  BlitDib(pageRect, memory, &page_, pageSource, false);
}

LRESULT CDibView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      // The base class handles creation first; the sizes are set after loading because content_
      // comes from the page bitmap.
      const LRESULT r = CScrollView::WindowProc(message, wParam, lParam);
      LoadBitmaps();
      SetScrollSizes(MM_TEXT, content_);
      return r;
    }
    case WM_ERASEBKGND:
      Erase(reinterpret_cast<HDC>(wParam));
      return 1;
    case WM_SYSCOLORCHANGE: {
      const LRESULT r = CScrollView::WindowProc(message, wParam, lParam);
      // With this flag the loader maps greys to the system colours, so a colour change needs a
      // fresh load.
      if (backgroundId_ && (loadFlags_ & LR_LOADMAP3DCOLORS)) {
        background_.Load(CDibCache::ResourceModule(), MAKEINTRESOURCEW(backgroundId_), loadFlags_ | LR_CREATEDIBSECTION);
        Invalidate(TRUE);
      }
      return r;
    }
    default:
      return CScrollView::WindowProc(message, wParam, lParam);
  }
}

// ---- dialog ----

void PositionDialogItems(const DibItemPosition* table, HWND dialog) {
  if (!table || !dialog) return;
  HWND after = HWND_TOP;
  // The table ends at id -1. Each item found goes right behind the previous one, so the table's
  // order becomes the tab order; an id without a window is skipped and does not break the chain.
  for (const DibItemPosition* e = table; e->id != -1; ++e) {
    const HWND item = GetDlgItem(dialog, e->id);
    if (!item) continue;
    SetWindowPos(item, after, e->x, e->y, 0, 0, SWP_NOSIZE | SWP_NOREDRAW);
    after = item;
  }
}

CDibDialog::CDibDialog(uint32_t backgroundId, const DialogTemplate& dialogTemplate, const DibItemPosition* items)
    : backgroundId_(backgroundId), template_(dialogTemplate), items_(items) {}

CDibDialog::~CDibDialog() {
  background_.Free();
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

INT_PTR CDibDialog::DoModal(HWND owner) {
  const INT_PTR r = DialogBoxIndirectParamW(nullptr, &template_, owner, &CDibDialog::Proc, reinterpret_cast<LPARAM>(this));
  // The window is gone when the call returns, so the destructor must not find an old handle.
  hwnd_ = nullptr;
  return r;
}

HWND CDibDialog::Create(HWND owner) {
  return CreateDialogIndirectParamW(nullptr, &template_, owner, &CDibDialog::Proc, reinterpret_cast<LPARAM>(this));
}

BOOL CDibDialog::OnInitDialog() {
  background_.Load(CDibCache::ResourceModule(), MAKEINTRESOURCEW(backgroundId_), loadFlags_ | LR_CREATEDIBSECTION);
  if (background_.width != 0 && background_.height != 0) {
    // The client area is to match the bitmap, so the frame and caption are added to its size.
    RECT r{0, 0, background_.width, background_.height};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE)));
    SetWindowPos(hwnd_, nullptr, 0, 0, RectWidth(r), RectHeight(r), SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW);
  }
  PositionDialogItems(items_, hwnd_);
  return TRUE;
}

INT_PTR CDibDialog::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CDibDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<CDibDialog*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->hwnd_ = hwnd;
    return self->OnInitDialog();
  }
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG has stored the object.
  if (!self) return FALSE;
  LRESULT result = 0;
  if (self->OnMessage(message, wParam, lParam, &result)) {
    // A dialog procedure returns just whether it handled the message; the real result travels in
    // DWLP_MSGRESULT.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
  }
  switch (message) {
    case WM_ERASEBKGND:
      if (self->background_.width && self->background_.height) {
        RECT client;
        GetClientRect(hwnd, &client);
        const RECT source{0, 0, self->background_.width, self->background_.height};
        BlitDib(RECT{0, 0, self->background_.width, self->background_.height}, reinterpret_cast<HDC>(wParam),
                &self->background_, source, false);
      }
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 1);
      return TRUE;
    case WM_SYSCOLORCHANGE:
      if (self->loadFlags_ & LR_LOADMAP3DCOLORS) {
        self->background_.Load(CDibCache::ResourceModule(), MAKEINTRESOURCEW(self->backgroundId_),
                               self->loadFlags_ | LR_CREATEDIBSECTION);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        // The button's id becomes the result of DoModal.
        EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}
