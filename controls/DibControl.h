#pragma once
// Skin frames and the base of the skinned controls. A skinned control's face is one frame of a
// sprite sheet cut into rows x columns equal frames; its window has the size of one frame and the
// outline of the sheet's mask. DibWindow is the mix-in that holds the sheet of a window; CDibControl
// joins it with a window and reports focus changes to its parent. User-interface thread only.

#include <cstdint>

#include "controls/DibCache.h"
#include "platform/window/Afx.h"
#include "platform/window/GdiPlus.h"

// The alpha of the grey veil over disabled controls: 128 when the program loads; the application
// sets 64 at start-up.
BYTE GetDibVeilAlpha();
void SetDibVeilAlpha(BYTE alpha);
// The veil's colour: light grey (C0C0C0) when the program loads; the dark application dims its
// disabled controls with the palette's shadow instead of washing them grey.
COLORREF GetDibVeilColour();
void SetDibVeilColour(COLORREF colour);

class DibWindow {
 public:
  explicit DibWindow(CWnd* owner) : owner_(owner) {}
  virtual ~DibWindow();
  DibWindow(const DibWindow&) = delete;
  DibWindow& operator=(const DibWindow&) = delete;

  virtual SIZE GetFrameSize() const { return SIZE{frameWidth_, frameHeight_}; }
  // After the window was resized to the frame size and on every WM_SIZE.
  virtual void OnFrameSizeChanged() {}

  // Releases the held pair, acquires the new one and resizes the window to its frame size. Set
  // rows and columns first.
  void SetBitmap(uint32_t bitmapId, uint32_t maskId);
  void ReleaseBitmap();
  // Frame size = sheet size / grid (integer division); nothing without a sheet.
  void RecomputeFrameSize();
  void ResizeToFrame();
  void ApplyWindowRegion();
  // Blits frame (column, row) onto the client rectangle (scaled when it has another size).
  void DrawFrame(HDC dc, int column, int row);
  void DrawFocusFrame(Gdiplus::Graphics& graphics, const RECT& r);
  void DrawDisabledVeil(const RECT& r, Gdiplus::Graphics& graphics);

  DibBitmap* Entry() const { return entry_; }
  uint32_t BitmapId() const { return bitmapId_; }
  uint32_t MaskId() const { return maskId_; }
  HRGN MaskRegion() const { return entry_ ? entry_->region : nullptr; }
  bool HasSheet() const { return entry_ && entry_->bitmap; }
  HWND DibHwnd() const { return owner_ ? owner_->m_hWnd : nullptr; }

  int rows_ = 1;
  int columns_ = 1;
  int frameWidth_ = 0;
  int frameHeight_ = 0;

 private:
  CWnd* owner_;
  DibBitmap* entry_ = nullptr;
  uint32_t bitmapId_ = 0;
  uint32_t maskId_ = 0;
};

// Draws the window's focus frame (when it has the focus) on a context.
void DrawFocusOverlay(DibWindow* window, HDC dc, const RECT& r);
// Draws the disabled veil (when the window is disabled) on a context.
void DibDrawVeil(HDC dc, const RECT& r, DibWindow* window);

// Notification codes of the skinned windows (WM_COMMAND high word), continuing the value model's.
enum DibNotifyCode : WORD {
  NotifyBeginEdit = 100,
  NotifyChanged = 101,
  NotifyEndEdit = 102,
  NotifySelChange = 103,
  NotifyClicked = 104,
  NotifyDoubleClicked = 105,
  NotifySetFocus = 106,
  NotifyKillFocus = 107,
};

class CDibControl : public CWnd, public DibWindow {
 public:
  CDibControl(uint32_t bitmapId, uint32_t maskId);
  ~CDibControl() override;

  // Creates the child at `point` in `parent` (style | WS_CHILD), sized to the frame, shaped by the
  // mask. Non-zero on success.
  virtual BOOL Create(DWORD style, POINT point, CWnd* parent, UINT id);
  using CWnd::Create;

  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  void PreSubclassWindow() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  HFONT font_ = nullptr;

 protected:
  // The class style of the control's windows (CS_PARENTDC added to it).
  virtual UINT ClassStyle() const { return CS_DBLCLKS; }
  // Sends WM_COMMAND (code << 16 | id, hwnd) to the parent.
  void NotifyParent(WORD code) const;
};
