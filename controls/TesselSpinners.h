#pragma once
// The program's spinners: the numeric spinner and the note spinner (a value 0..127 shown and typed
// as a note name, set by playing a note), both editable from an external MIDI controller.

#include "controls/DibSpinner.h"

class CTesselSpinner : public CDibSpinner, public MidiInterface {
 public:
  CTesselSpinner();
  std::u16string AllowedChars() override;
  using CDibSpinner::AllowedChars;
  void BeginEdit() override;
  void EndEdit() override;
  using CDibSpinner::BeginEdit;
  using CDibSpinner::EndEdit;
  bool HandleMidi(const MidiShortMessage& message) override;
};

class CTesselKeySpinner : public CTesselSpinner {
 public:
  CTesselKeySpinner();
  void FormatValue(const TesselValue& value, std::u16string& text) override;
  bool ValueFromText(const std::u16string& text, TesselValue* value) override;
  std::u16string AllowedChars() override;
  using CDibSpinner::AllowedChars;
  int MaxTextLength(CWnd* edit) override;
  bool HandleMidi(const MidiShortMessage& message) override;
};

// "C3" -> 60, "a#4" -> 82, "C-2" -> 0 (octave offset -1: note 60 is C3); -1 when unreadable.
int ParseKeyboardNoteName(const std::u16string& text);
