#pragma once
// Views and dialogs that draw their whole background from bitmaps: a scroll view with an optional
// tiled background and an optional page bitmap that defines the scrollable page (the scroll bars
// appear when the page is larger than the window; the wheel and the bars scroll it, and the
// view's child controls move with the page), and a dialog whose client area is one bitmap and
// whose items are placed by a table. Their bitmaps are their own (not shared through the cache).
// User-interface thread only.

#include <cstdint>

#include "controls/DibCache.h"
#include "platform/window/Afx.h"
#include "platform/window/AfxDoc.h"
#include "platform/window/Dialog.h"

// A view of this kind does not delete itself when its window is destroyed: its owner deletes it.
class CDibView : public CScrollView {
 public:
  CDibView(uint32_t backgroundId, uint32_t pageId);
  ~CDibView() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The scroll sizes become the page's size.
  void OnInitialUpdate() override;

  SIZE ContentSize() const { return content_; }
  UINT loadFlags_ = 0;

 protected:
  void Erase(HDC dc);
  void LoadBitmaps();
  void Tile(HDC dc, const RECT& r);
  uint32_t backgroundId_;
  uint32_t pageId_;
  DibBitmap background_;
  DibBitmap page_;
  SIZE content_{0, 0};
};

// Item positions {control id, x, y}, ended by an id of -1.
struct DibItemPosition {
  int id;
  int x;
  int y;
};
void PositionDialogItems(const DibItemPosition* table, HWND dialog);

class CDibDialog {
 public:
  CDibDialog(uint32_t backgroundId, const DialogTemplate& dialogTemplate, const DibItemPosition* items);
  virtual ~CDibDialog();
  CDibDialog(const CDibDialog&) = delete;
  CDibDialog& operator=(const CDibDialog&) = delete;

  INT_PTR DoModal(HWND owner);
  // Modeless: the window, null on failure.
  HWND Create(HWND owner);
  HWND Window() const { return hwnd_; }
  UINT loadFlags_ = 0;

 protected:
  virtual BOOL OnInitDialog();
  // Messages the subclass handles (TRUE: handled, *result the answer).
  virtual BOOL OnMessage(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }

 private:
  static INT_PTR Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  uint32_t backgroundId_;
  DialogTemplate template_;
  const DibItemPosition* items_;
  DibBitmap background_;
  HWND hwnd_ = nullptr;
};
