#pragma once
// The port manager's input ports as the list the user interface's MIDI input combo reads. The
// process-wide manager registers one of these while it exists. User-interface thread.

#include "controls/MidiInputComboBox.h"
#include "vst/VosskMidi.h"

class CVosskMidiInputPortList : public VMidiInputPortList {
 public:
  explicit CVosskMidiInputPortList(VVosskMidiPortManager* manager) : manager_(manager) {}
  std::vector<void*> GetInputPorts() override;
  // A handle that is no longer among the manager's inputs (a virtual port that went away after the
  // list was read) is of kind 5 and has no name.
  int GetPortKind(void* port) override;
  std::u16string GetPortName(void* port) override;

 private:
  VVosskMidiPort* Listed(void* port);
  VVosskMidiPortManager* manager_;
};
