// User-interface thread.
#include "controls/KeyboardNotes.h"

#include "controls/DibControl.h"

// At most one note sounds at a time: playing_ holds its number, or -1 for silence, and OnKeyboard
// calls NoteOff before NoteOn so that a note is ended before playing_ is overwritten. The velocity
// is held to at least 1 because MIDI reads a note-on with velocity 0 as a note-off.
KeyboardNoteSender::KeyboardNoteSender(Send send, int channel, int velocity)
    : send_(std::move(send)),
      channel_(static_cast<uint8_t>(channel & 0x0F)),
      velocity_(static_cast<uint8_t>(velocity < 1 ? 1 : (velocity > 127 ? 127 : velocity))) {}

void KeyboardNoteSender::NoteOn(int note) {
  if (note < 0 || note > 127) return;
  playing_ = note;
  if (send_) send_(static_cast<uint8_t>(0x90 | channel_), static_cast<uint8_t>(note), velocity_);
}

void KeyboardNoteSender::NoteOff() {
  if (playing_ < 0) return;
  if (send_) send_(static_cast<uint8_t>(0x80 | channel_), static_cast<uint8_t>(playing_), 64);
  playing_ = -1;
}

void KeyboardNoteSender::OnKeyboard(int code, int note) {
  switch (code) {
    case NotifyBeginEdit:
      NoteOff();
      NoteOn(note);
      break;
    case NotifyChanged:
      // Movement within the held key must not restart its note.
      if (note == playing_) break;
      NoteOff();
      NoteOn(note);
      break;
    case NotifyEndEdit: NoteOff(); break;
    default: break;
  }
}
