#pragma once
// Remote editing of the current control from an external MIDI controller: Data Entry (CC 6) sets a
// value across the control's range, Data Increment and Decrement (CC 96, 97) step it, a note-on sets
// a note spinner. And the logarithmic taper some controls show exponential parameters with.
// User-interface thread.

#include "controls/DibInterfaces.h"
#include "controls/ValuedControl.h"

// A control whose value is one of a list of items (the skinned combo): Data Entry picks an item.
class MidiItemList {
 public:
  virtual ~MidiItemList() = default;
  virtual int GetItemCount() const = 0;
  virtual void SelectItemFromMidi(int index) = 0;
};

// The value Data Entry (data 0..127) gives a control with this range: minimum + (maximum -
// minimum) x data / 127 in the range's kind (rounded for int ranges), exact at both ends; for a
// bool range, data > 64.
TesselValue DataEntryValue(const TesselValue& minimum, const TesselValue& maximum, int data);

// Handles control changes 6, 96 and 97 on `control` (value 0); true when the message was consumed
// (96 and 97).
bool HandleControlMidi(ValuedControl* control, const MidiShortMessage& message);
// A note-on (any velocity) sets the note number; true when it was one.
bool HandleNoteSpinnerMidi(ValuedControl* control, const MidiShortMessage& message);

// Forward: low x (high / low)^x - (offset ? low : 0); inverse: the position of a value.
float LogTaper(bool offset, float x, float low, float high, bool inverse);
