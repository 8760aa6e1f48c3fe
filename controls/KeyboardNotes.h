#pragma once
// Turns the on-screen keyboard's notifications into MIDI notes for the engine: the press starts
// the note under the mouse, sliding to another key ends it and starts the new one, the release
// ends the note playing. User-interface thread.

#include <cstdint>
#include <functional>

class KeyboardNoteSender {
 public:
  using Send = std::function<void(uint8_t status, uint8_t data1, uint8_t data2)>;
  // channel 0..15, velocity 1..127.
  KeyboardNoteSender(Send send, int channel, int velocity);
  // code: NotifyBeginEdit, NotifyChanged or NotifyEndEdit; note: the keyboard's current note.
  void OnKeyboard(int code, int note);
  int Playing() const { return playing_; }

 private:
  void NoteOn(int note);
  void NoteOff();

  Send send_;
  uint8_t channel_;
  uint8_t velocity_;
  int playing_ = -1;
};
