// User-interface thread.
#include "controls/MemDC.h"

// Redirects drawing into a bitmap the size of the area and copies it to the target once, from
// Flush or the destructor. When the area is empty or a GDI object cannot be made, dc_ stays null
// and drawing goes straight to the target.
CMemDC::CMemDC(HDC target, const RECT& area) : target_(target), area_(area) {
  const int w = RectWidth(area);
  const int h = RectHeight(area);
  if (w <= 0 || h <= 0) {
    done_ = true;
    return;
  }
  dc_ = CreateCompatibleDC(target);
  bitmap_ = CreateCompatibleBitmap(target, w, h);
  if (!dc_ || !bitmap_) {
    if (bitmap_) DeleteObject(bitmap_);
    if (dc_) DeleteDC(dc_);
    dc_ = nullptr;
    bitmap_ = nullptr;
    return;
  }
  old_ = SelectObject(dc_, bitmap_);
  // With area.left = 40, drawing at x = 45 lands in bitmap column 5.
  SetWindowOrgEx(dc_, area.left, area.top, nullptr);
  // The text state of the target carries over.
  SelectObject(dc_, GetCurrentObject(target, OBJ_FONT));
  SetTextColor(dc_, GetTextColor(target));
  SetBkColor(dc_, GetBkColor(target));
  SetBkMode(dc_, GetBkMode(target));
}

void CMemDC::Flush() {
  if (done_ || !dc_) return;
  done_ = true;
  BitBlt(target_, area_.left, area_.top, RectWidth(area_), RectHeight(area_), dc_, area_.left, area_.top, SRCCOPY);
}

CMemDC::~CMemDC() {
  Flush();
  if (dc_) {
    // A bitmap still selected into a context cannot be deleted.
    SelectObject(dc_, old_);
    DeleteDC(dc_);
  }
  if (bitmap_) DeleteObject(bitmap_);
}
