/*
 * Answers the MIDI input combo's questions by asking the port manager afresh on each call, so that
 * a handle is checked against the present list before its kind or name is read.
 */
#include "vst/VosskMidiInputList.h"

#include <algorithm>

#include "platform/PlatformText.h"

std::vector<void*> CVosskMidiInputPortList::GetInputPorts() {
  std::vector<VVosskMidiPort*> ports;
  if (manager_) manager_->ListInputPorts(&ports);
  return std::vector<void*>(ports.begin(), ports.end());
}

// The pointer is compared and never followed, since the port behind an old handle may be gone
// already.
VVosskMidiPort* CVosskMidiInputPortList::Listed(void* port) {
  if (!manager_ || !port) return nullptr;
  std::vector<VVosskMidiPort*> ports;
  manager_->ListInputPorts(&ports);
  auto* p = static_cast<VVosskMidiPort*>(port);
  return std::find(ports.begin(), ports.end(), p) != ports.end() ? p : nullptr;
}

int CVosskMidiInputPortList::GetPortKind(void* port) {
  VVosskMidiPort* p = Listed(port);
  return p ? manager_->GetPortKind(p) : kMidiPortKindNone;
}

std::u16string CVosskMidiInputPortList::GetPortName(void* port) {
  VVosskMidiPort* p = Listed(port);
  const std::string* name = p ? manager_->GetInputPortName(p) : nullptr;
  return name ? calder::platform::Utf8ToWide(*name) : std::u16string();
}
