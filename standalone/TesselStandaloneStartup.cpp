/*
 * Handles the splash switch, picks a MIDI input by name and runs the splash window. Show places
 * and creates the window and starts its timer; the timer, a key or a mouse button leads to
 * Dismiss, which destroys the window, and PostNcDestroy then frees the object. The static showing_
 * is set only after creation succeeded and is cleared before the delete.
 */
#include "standalone/TesselStandaloneStartup.h"

#include "platform/PlatformText.h"
#include "platform/window/WindowBackend.h"

using calder::platform::FoldWide;

void CTesselCommandLineInfo::ParseParam(const char16_t* param, BOOL isFlag, BOOL isLast) {
  const std::u16string text = param ? param : u"";
  const std::u16string folded = FoldWide(text);
  if ((isFlag && folded == u"ns") || (!isFlag && folded == u"/ns")) {
    m_bShowSplash = FALSE;
    // Skips the framework's parser, which would take a plain "/ns" as the file to open.
    return;
  }
  CCommandLineInfo::ParseParam(param, isFlag, isLast);
}

int ChooseKnobsyncInput(const std::u16string& setting, const std::vector<std::u16string>& inputs) {
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    const bool match = setting.empty() ? inputs[i].rfind(u"Q-DSP", 0) == 0 : inputs[i] == setting;
    if (match) return static_cast<int>(i);
  }
  return -1;
}

bool CDibSplash::Show(uint32_t bitmapId, uint32_t maskId, UINT milliseconds) {
  SetBitmap(bitmapId, maskId);
  if (!HasSheet()) return false;
  const SIZE size = GetFrameSize();
  const RECT work = GetWindowBackend().WorkArea();
  const LONG left = work.left + (work.right - work.left - size.cx) / 2;
  const LONG top = work.top + (work.bottom - work.top - size.cy) / 2;
  if (!CreateEx(WS_EX_TOPMOST, nullptr, u"", WS_POPUP | WS_VISIBLE, RECT{left, top, left + size.cx, top + size.cy},
                nullptr, 0))
    return false;
  ApplyWindowRegion();
  showing_ = this;
  UpdateWindow();
  SetTimer(1, milliseconds);
  return true;
}

void CDibSplash::Dismiss() {
  if (!m_hWnd) return;
  KillTimer(1);
  // Leads to PostNcDestroy and its delete, so nothing may touch the object afterwards.
  DestroyWindow();
}

void CDibSplash::BringToFront() {
  if (!m_hWnd) return;
  // Shown again, the window is raised above the windows mapped after it.
  ShowWindow(SW_HIDE);
  ShowWindow(SW_SHOWNA);
  UpdateWindow();
}

void CDibSplash::PostNcDestroy() {
  if (showing_ == this) showing_ = nullptr;
  // Requires that the splash was made with new.
  delete this;
}

LRESULT CDibSplash::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Reports the background as erased, since WM_PAINT draws the picture.
    case WM_ERASEBKGND: return TRUE;
    case WM_PAINT: {
      CPaintDC dc(this);
      DrawFrame(dc.m_hDC, 0, 0);
      return 0;
    }
    case WM_TIMER:
      if (wParam == 1) {
        Dismiss();
        return 0;
      }
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      Dismiss();
      return 0;
    default: break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
