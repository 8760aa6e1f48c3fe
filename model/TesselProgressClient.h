#pragma once
// The progress interface that bank reading and writing report to. The reader or writer holds a
// pointer to it (not owned) for one read or write; a null pointer means no progress is shown.
// Called on the thread that reads or writes (the user-interface thread).

#include <cstdint>

class TesselProgressClient {
 public:
  // Clears the cancel flag, shows the progress, enables cancelling only when asked, and sets the
  // range 0..range with the position at 0.
  virtual void Start(int32_t range, bool cancelEnabled) = 0;
  // Sets the position; true when the user has cancelled since Start.
  virtual bool SetPosition(int32_t position) = 0;
  // Advances the position by one step; true when the user has cancelled since Start.
  virtual bool Step() = 0;
  // Hides the progress (unless it was asked to stay open).
  virtual void End() = 0;

 protected:
  ~TesselProgressClient() = default;
};
