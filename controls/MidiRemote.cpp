// User-interface thread.
#include "controls/MidiRemote.h"

#include <algorithm>
#include <cmath>

#include "controls/UiUtilities.h"

// Turns short MIDI messages into values of a control, and maps positions to a logarithmic scale
// and back. Control changes go through DataEntryValue, or to an item index when the control is a
// list, while notes are used as plain numbers. The boolean results say whether the message was
// consumed, not whether the control changed.
TesselValue DataEntryValue(const TesselValue& minimum, const TesselValue& maximum, int data) {
  data = std::clamp(data, 0, 127);
  switch (minimum.kind) {
    case kTesselValueBool: return TesselValue::Bool(data > 64);
    case kTesselValueLong: {
      const int64_t lo = minimum.AsLong();
      // Taken in 64 bits because the distance between two int32 limits can exceed int32.
      const int64_t span = static_cast<int64_t>(maximum.AsLong()) - lo;
      // For a range of 0 to 10, data 64 gives 5.04, rounded to 5.
      return TesselValue::Long(static_cast<int32_t>(lo + std::llround(static_cast<double>(span) * data / 127.0)));
    }
    case kTesselValueFloat: {
      const double lo = minimum.AsFloat();
      const double hi = maximum.AsFloat();
      // Returns the maximum itself, since the sum below could miss it by a rounding error.
      if (data == 127) return TesselValue::Float(maximum.AsFloat());
      return TesselValue::Float(static_cast<float>(lo + (hi - lo) * data / 127.0));
    }
    case kTesselValueDouble: {
      const double lo = minimum.AsDouble();
      const double hi = maximum.AsDouble();
      if (data == 127) return maximum;
      return TesselValue::Double(lo + (hi - lo) * data / 127.0);
    }
    default: return TesselValue{};
  }
}

bool HandleControlMidi(ValuedControl* control, const MidiShortMessage& message) {
  // The mask drops the channel, so controllers on every channel are accepted.
  if (!control || (message.status & 0xF0) != 0xB0) return false;
  switch (message.data1) {
    case 6: {
      if (auto* list = dynamic_cast<MidiItemList*>(control)) {
        const int count = list->GetItemCount();
        // With five items, data 64 gives 4 x 64 / 127 = 2.02, so index 2; data 127 gives the last
        // item.
        if (count > 0) list->SelectItemFromMidi(RoundDoubleToInt((count - 1) * message.data2 / 127.0));
        return false;
      }
      const TesselValue value = DataEntryValue(control->minimum_[0], control->maximum_[0], message.data2);
      if (value.kind == 0) return false;
      control->ConvertAndSetValue(0, value, false);
      if (const HWND window = control->ValueWindow()) ::UpdateWindow(window);
      return false;
    }
    case 96: control->SetValue(0, control->StepValue(0, 1), true, false); return true;
    case 97: control->SetValue(0, control->StepValue(0, -1), true, false); return true;
    default: return false;
  }
}

bool HandleNoteSpinnerMidi(ValuedControl* control, const MidiShortMessage& message) {
  if (!control || (message.status & 0xF0) != 0x90) return false;
  const int note = message.data1;
  TesselValue value;
  switch (control->current_[0].kind) {
    case kTesselValueFloat: value = TesselValue::Float(static_cast<float>(note)); break;
    case kTesselValueDouble: value = TesselValue::Double(note); break;
    case kTesselValueBool: value = TesselValue::Bool(note != 0); break;
    default: value = TesselValue::Long(note); break;
  }
  control->force_ = false;
  control->SetValue(0, control->ConvertValue(0, value, true), true, false);
  return true;
}

// Low and high must be non-zero and of the same sign, and must differ for the inverse. From 20 to
// 20000, x = 0.5 gives about 632.5, or 612.5 with offset; the inverse with offset takes 612.5 back
// to 0.5.
float LogTaper(bool offset, float x, float low, float high, bool inverse) {
  const float shift = offset ? low : 0.0f;
  if (!inverse) return low * std::pow(high / low, x) - shift;
  return std::log((x + shift) / low) / std::log(high / low);
}
