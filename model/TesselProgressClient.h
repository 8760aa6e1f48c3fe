#pragma once
// The progress interface that long operations of the instrument (bank reading and writing, merges)
// report to. The operation holds a pointer to it (not owned) for one run; a null pointer means no
// progress is shown. Called on the thread that runs the operation (the user-interface thread).

#include <cstdint>
#include <string>

class TesselProgressClient {
 public:
  // The message line (at most 512 characters are shown); nothing by default.
  virtual void SetText(const std::u16string& /*text*/) {}
  // While held, End leaves the progress up (one display spans several operations); clearing the
  // hold ends the display at once. A client without a display of its own holds nothing.
  virtual void SetHold(bool /*hold*/) {}
  virtual bool IsHeld() const { return false; }
  // Clears the cancel flag, shows the progress, enables cancelling only when asked, and sets the
  // range 0..total with the position at 0.
  virtual void Begin(int32_t total, bool cancellable) = 0;
  // Sets the position; true when the user has cancelled since Begin.
  virtual bool SetPosition(int32_t position) = 0;
  // Advances the position by one step; true when the user has cancelled since Begin.
  virtual bool Step() = 0;
  // Hides the progress (unless it is held).
  virtual void End() = 0;

 protected:
  ~TesselProgressClient() = default;
};
