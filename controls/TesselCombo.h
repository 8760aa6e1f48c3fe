#pragma once
// The program's drop-down list: the skinned combo that an external MIDI controller can edit while
// it is the view's current control (Data Entry picks an item across the list, Data Increment and
// Decrement step the value). The effect panels' lists are of this class.

#include "controls/DibCombo.h"
#include "controls/MidiRemote.h"

class CTesselCombo : public CDibCombo, public MidiInterface, public MidiItemList {
 public:
  explicit CTesselCombo(const DibComboSkin& skin) : CDibCombo(skin) {}

  // MidiInterface: remote editing needs no bracket.
  void BeginEdit() override {}
  void EndEdit() override {}
  bool HandleMidi(const MidiShortMessage& message) override { return HandleControlMidi(this, message); }

  // MidiItemList
  int GetItemCount() const override { return CDibCombo::GetItemCount(); }
  void SelectItemFromMidi(int index) override { SetCurSel(index, true); }
};
