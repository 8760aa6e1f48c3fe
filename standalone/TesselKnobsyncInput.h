#pragma once
// The stand-alone program's Knobsync input: a MIDI input port whose notes and controllers the
// application relays to the editor pane while edit-learn is on. The port is chosen at start-up from
// the "Knobsync MIDI Input" setting and switched by the Preferences sheet.
//
// Set and Choose on the user-interface thread; the port's messages arrive on its MIDI thread and
// only post (CTesselExplorerApp::OnKnobsyncMidi).

#include <cstdint>
#include <string>

#include "vst/VosskMidi.h"

class CTesselExplorerApp;

class TesselKnobsyncInput : private VVosskMidiMessageSink {
 public:
  explicit TesselKnobsyncInput(CTesselExplorerApp& app) : app_(app) {}
  ~TesselKnobsyncInput() override { Set(nullptr); }
  TesselKnobsyncInput(const TesselKnobsyncInput&) = delete;
  TesselKnobsyncInput& operator=(const TesselKnobsyncInput&) = delete;

  // The port the setting names among the manager's inputs (see ChooseKnobsyncInput); none when the
  // setting names no present port.
  void Choose(VVosskMidiPortManager* ports, const std::u16string& setting);
  // Closes the current port (unsubscribed first) and opens `port` (null: none). The application's
  // Knobsync port name follows.
  void Set(VVosskMidiPort* port);
  VVosskMidiPort* Port() const { return port_; }

 private:
  void OnChannelMessage(const uint8_t* bytes, uint32_t time) override;
  void OnRealTimeMessage(const uint8_t*, uint32_t) override {}
  void OnSystemCommonMessage(const uint8_t*, uint32_t) override {}
  void OnSysexMessage(const VosskMidiSysexBuffer&, uint32_t) override {}

  CTesselExplorerApp& app_;
  VVosskMidiPort* port_ = nullptr;
};
