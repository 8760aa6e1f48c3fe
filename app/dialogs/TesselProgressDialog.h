#pragma once
// The main frame's progress window: the progress client of the instrument's long operations. It
// shows modally over its frame (the frame disabled, its accelerators taken away) from Begin to End;
// SetPosition and Step dispatch the waiting messages so that it repaints and sees Cancel and Esc,
// while idle work and every timer but its own are held back (no view re-reads a bank that is half
// loaded). With the hold flag set, End leaves it up, so one display spans several operations.
// User-interface thread.

#include <string>

#include "controls/BusyCursor.h"
#include "platform/window/Menus.h"
#include "model/TesselProgressClient.h"

class CFrameWnd;

class CTesselProgressDialog : public CProgressWnd, public TesselProgressClient {
 public:
  explicit CTesselProgressDialog(CWnd* frame);
  ~CTesselProgressDialog() override;
  // Creates the window hidden (with the frame).
  bool CreateHidden();

  void SetText(const std::u16string& text) override;
  void SetHold(bool hold) override;
  bool IsHeld() const override { return hold_; }
  void Begin(int32_t total, bool cancellable) override;
  bool SetPosition(int32_t position) override;
  bool Step() override;
  void End() override;

  int32_t Position() const { return position_; }
  HACCEL SavedAccelerators() const { return savedAccel_; }

 private:
  void Pump();
  CFrameWnd* Frame() const;

  CWnd* frame_;
  bool hold_ = false;
  bool disabledFrame_ = false;
  bool haveSavedAccel_ = false;
  HACCEL savedAccel_ = nullptr;
  int32_t position_ = 0;
  int32_t total_ = 0;
};
