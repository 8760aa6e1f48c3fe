// User-interface thread.
#include "app/dialogs/TesselProgressDialog.h"

#include "platform/window/AfxApp.h"
#include "platform/window/AfxFrame.h"

// Brackets a long operation: Begin shows the window and blocks the frame, SetPosition and Step
// advance the bar, pump messages and return whether the user cancelled, and End gives the frame
// back. While hold_ is set End does nothing, so a further Begin finds the window visible and only
// restarts the range.
CTesselProgressDialog::CTesselProgressDialog(CWnd* frame) : CProgressWnd(frame, u"", u""), frame_(frame) {}

CTesselProgressDialog::~CTesselProgressDialog() {
  // End returns at once while hold_ is set, which would leave the frame disabled.
  hold_ = false;
  if (m_hWnd && IsModal()) End();
}

bool CTesselProgressDialog::CreateHidden() { return m_hWnd || Create(frame_, u"", true, false); }

CFrameWnd* CTesselProgressDialog::Frame() const { return dynamic_cast<CFrameWnd*>(frame_); }

void CTesselProgressDialog::SetText(const std::u16string& text) { CProgressWnd::SetText(u"%s", text.c_str()); }

// Releasing the hold also closes the window, so no separate End is needed.
void CTesselProgressDialog::SetHold(bool hold) {
  hold_ = hold;
  if (!hold) End();
}

void CTesselProgressDialog::Begin(int32_t total, bool cancellable) {
  ResetCancel();
  if (!CreateHidden()) return;
  if (!IsWindowVisible()) {
    if (frame_ && frame_->m_hWnd) SetMainWindow(frame_->m_hWnd);
    GoModal(nullptr, true);
    // The frame takes no input while the operation runs (GoModal leaves the owner alone).
    if (frame_ && frame_->m_hWnd && frame_->IsWindowEnabled()) {
      frame_->EnableWindow(FALSE);
      // Remembers who disabled the frame: End must not enable one that was already disabled before
      // Begin.
      disabledFrame_ = true;
    }
    SetFocus();
    if (CFrameWnd* frame = Frame()) {
      // The accelerators the frame had before the first Begin are the ones End gives back.
      if (!haveSavedAccel_) {
        savedAccel_ = frame->m_hAccelTable;
        haveSavedAccel_ = true;
      }
      frame->m_hAccelTable = nullptr;
    }
  }
  ::EnableWindow(CancelButton(), cancellable ? TRUE : FALSE);
  total_ = total;
  SetRange(0, total, 1);
  position_ = 0;
  SetPos(0);
}

void CTesselProgressDialog::Pump() {
  // Idle passes and other windows' timers wait until the operation is over.
  CIdleHold idle;
  TimerHoldScope timers(m_hWnd);
  PumpMessages(true);
}

bool CTesselProgressDialog::SetPosition(int32_t position) {
  position_ = position;
  SetPos(position);
  Pump();
  return Cancelled();
}

// Without a window nothing is counted, but messages are still pumped.
bool CTesselProgressDialog::Step() {
  if (m_hWnd) {
    Show();
    position_ += 1;
    SetPos(position_);
  }
  Pump();
  return Cancelled();
}

void CTesselProgressDialog::End() {
  if (hold_ || !m_hWnd) return;
  // The frame is enabled before the modal state ends; otherwise Windows could activate another
  // application's window.
  if (disabledFrame_ && frame_ && frame_->m_hWnd) frame_->EnableWindow(TRUE);
  disabledFrame_ = false;
  EndModal();
  if (frame_ && frame_->m_hWnd) ::SetForegroundWindow(frame_->m_hWnd);
  if (CFrameWnd* frame = Frame(); frame && haveSavedAccel_) frame->m_hAccelTable = savedAccel_;
}
