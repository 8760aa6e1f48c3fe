/*
 * Keeps at most one MIDI input port open and packs its channel messages into 32-bit words for the
 * application. Choose turns the setting into a port or null and hands it to Set, where each switch
 * takes place.
 */
#include "standalone/TesselKnobsyncInput.h"

#include <vector>

#include "app/TesselExplorerApp.h"
#include "platform/PlatformText.h"
#include "standalone/TesselStandaloneStartup.h"

using calder::platform::Utf8ToWide;

void TesselKnobsyncInput::Choose(VVosskMidiPortManager* ports, const std::u16string& setting) {
  VVosskMidiPort* chosen = nullptr;
  if (ports) {
    std::vector<VVosskMidiPort*> inputs;
    ports->ListInputPorts(&inputs);
    std::vector<std::u16string> names;
    for (VVosskMidiPort* port : inputs) names.push_back(port ? Utf8ToWide(port->Name()) : std::u16string());
    const int index = ChooseKnobsyncInput(setting, names);
    if (index >= 0) chosen = inputs[static_cast<size_t>(index)];
  }
  Set(chosen);
}

void TesselKnobsyncInput::Set(VVosskMidiPort* port) {
  if (port == port_) return;
  if (port_) {
    port_->Unsubscribe(this);
    port_->Close();
  }
  port_ = nullptr;
  // If the open fails, no port is selected and the application gets an empty name.
  if (port && port->Open() == 0) {
    port->Subscribe(this);
    port_ = port;
  }
  app_.SetKnobsyncPortName(port_ ? Utf8ToWide(port_->Name()) : std::u16string());
}

void TesselKnobsyncInput::OnChannelMessage(const uint8_t* bytes, uint32_t time) {
  if (!bytes) return;
  const uint8_t status = bytes[0];
  // Program change and channel pressure carry one data byte, the other channel messages two.
  const bool oneByte = (status & 0xE0) == 0xC0;
  // The status is the low byte: hex 90 3C 64 packs to 0x643C90, while C0 05 packs to 0x05C0 and
  // the third byte is not read.
  uint32_t packed = status | (static_cast<uint32_t>(bytes[1]) << 8);
  if (!oneByte) packed |= static_cast<uint32_t>(bytes[2]) << 16;
  app_.OnKnobsyncMidi(packed, time);
}
