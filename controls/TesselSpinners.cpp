// User-interface thread.
#include "controls/TesselSpinners.h"

#include <cctype>

#include "controls/DibKeyboard.h"
#include "controls/MidiRemote.h"

// Ties the numeric and note spinners to edit notifications and external MIDI, and converts between
// note numbers and names. Typed text passes through ParseKeyboardNoteName, whose -1 makes
// ValueFromText refuse the entry; FormatValue goes the other way. The note spinner offers a
// message to the note handler first and falls back to the controller handling it shares with the
// numeric one.
CTesselSpinner::CTesselSpinner() : CDibSpinner(4304, 4305) {}

std::u16string CTesselSpinner::AllowedChars() { return u"0123456789"; }
void CTesselSpinner::BeginEdit() { Notify(NotifyBeginEdit, 0); }
void CTesselSpinner::EndEdit() { Notify(NotifyEndEdit, 0); }
bool CTesselSpinner::HandleMidi(const MidiShortMessage& message) { return HandleControlMidi(this, message); }

int ParseKeyboardNoteName(const std::u16string& text) {
  static const int kClasses[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  if (i >= text.size()) return -1;
  const char16_t letter = static_cast<char16_t>(std::toupper(static_cast<int>(text[i])));
  if (letter < u'A' || letter > u'G') return -1;
  int note = kClasses[letter - u'A'];
  ++i;
  if (i < text.size() && text[i] == u'#') {
    // A sharp may carry into the next octave: "B#3" gives 72, the same as "C4".
    ++note;
    ++i;
  }
  bool negative = false;
  if (i < text.size() && text[i] == u'-') {
    negative = true;
    ++i;
  }
  if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return -1;
  int octave = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) octave = octave * 10 + (text[i] - u'0');
  if (i != text.size() || octave > 20) return -1;
  if (negative) octave = -octave;
  // "G8" gives 10 * 12 + 7 = 127, the highest note; "G#8" gives 128 and is refused.
  const int result = (octave + 2) * 12 + note;
  return result >= 0 && result <= 127 ? result : -1;
}

CTesselKeySpinner::CTesselKeySpinner() {
  SetRange(TesselValue::Long(0), TesselValue::Long(127));
  SetDefault(0, TesselValue::Long(60));
}

void CTesselKeySpinner::FormatValue(const TesselValue& value, std::u16string& text) {
  // An empty value leaves the caller's text as it is.
  if (value.kind == 0) return;
  text = KeyboardNoteName(TesselValueToInt(value));
}

bool CTesselKeySpinner::ValueFromText(const std::u16string& text, TesselValue* value) {
  const int note = ParseKeyboardNoteName(text);
  if (note < 0) return false;  // unreadable: the note stays
  *value = TesselValue::Long(note);
  return true;
}

std::u16string CTesselKeySpinner::AllowedChars() { return u"ABCDEFG#abcdefg0123456789-"; }
// The longest names in range have four characters, such as "C#-2".
int CTesselKeySpinner::MaxTextLength(CWnd*) { return 4; }

bool CTesselKeySpinner::HandleMidi(const MidiShortMessage& message) {
  if (HandleNoteSpinnerMidi(this, message)) return true;
  return HandleControlMidi(this, message);
}
