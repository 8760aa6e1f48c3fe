#pragma once
// An off-screen drawing context over a rectangle of a target context: everything drawn into it in
// the target's logical coordinates lands in a bitmap, which is copied to the target in one BitBlt
// when the object is destroyed (or Flush is called). User-interface thread.

#include "platform/window/Gdi.h"

class CMemDC {
 public:
  CMemDC(HDC target, const RECT& area);
  ~CMemDC();
  CMemDC(const CMemDC&) = delete;
  CMemDC& operator=(const CMemDC&) = delete;
  operator HDC() const { return dc_ ? dc_ : target_; }
  // Copies the bitmap to the target now (the destructor then copies nothing).
  void Flush();
  // Drops the drawing; nothing is copied.
  void Discard() { done_ = true; }

 private:
  HDC target_;
  RECT area_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  bool done_ = false;
};
