// The fake MIDI system: devices in vectors, handles are device index + 1.
#include "platform/midi/MidiSystem.h"

namespace calder::platform {
namespace {
// Undoes MakeHandle. A null handle gives -1, which turns into a huge index that vector::at rejects
// with an exception.
int Index(VMidiSystem::Handle handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)) - 1; }
// The added 1 keeps device 0 from looking like a null handle.
VMidiSystem::Handle MakeHandle(int index) { return reinterpret_cast<VMidiSystem::Handle>(static_cast<intptr_t>(index) + 1); }
}  // namespace

std::vector<std::string> CFakeMidiSystem::InputNames() {
  std::vector<std::string> names;
  for (const Input& i : inputs) names.push_back(i.name);
  return names;
}

std::vector<std::string> CFakeMidiSystem::OutputNames() {
  std::vector<std::string> names;
  for (const Output& o : outputs) names.push_back(o.name);
  return names;
}

int CFakeMidiSystem::OpenInput(int device, VMidiInputHandler* handler, Handle* handle) {
  // A test sets the exact code to be returned. This comes before the other checks, so the device
  // and the handler stay untouched.
  if (failOpenInput) return failOpenInput;
  // Unlike an output, an input can be open only once at a time.
  if (device < 0 || device >= static_cast<int>(inputs.size()) || inputs[static_cast<size_t>(device)].open) return 4;
  Input& in = inputs[static_cast<size_t>(device)];
  in.open = true;
  in.handler = handler;
  *handle = MakeHandle(device);
  // Runs within the call, after the handle is stored; the handler must not be null.
  handler->OnInputOpened();
  return 0;
}

int CFakeMidiSystem::StartInput(Handle handle) {
  inputs.at(static_cast<size_t>(Index(handle))).started = true;
  return 0;
}

int CFakeMidiSystem::StopInput(Handle handle) {
  inputs.at(static_cast<size_t>(Index(handle))).started = false;
  return 0;
}

int CFakeMidiSystem::CloseInput(Handle handle) {
  Input& in = inputs.at(static_cast<size_t>(Index(handle)));
  // Cleared before the callback, so a Deliver made from OnInputClosed reaches nobody.
  in.open = false;
  if (in.handler) in.handler->OnInputClosed();
  in.handler = nullptr;
  return 0;
}

int CFakeMidiSystem::OpenOutput(int device, Handle* handle) {
  if (device < 0 || device >= static_cast<int>(outputs.size())) return 5;
  outputs[static_cast<size_t>(device)].open = true;
  *handle = MakeHandle(device);
  return 0;
}

int CFakeMidiSystem::SendShort(Handle handle, uint32_t packed) {
  // Any nonzero failSend gives 17, whatever its value, and nothing is recorded.
  if (failSend) return 17;
  outputs.at(static_cast<size_t>(Index(handle))).shortMessages.push_back(packed);
  return 0;
}

int CFakeMidiSystem::SendLong(Handle handle, const uint8_t* bytes, int length) {
  if (failSend) return 17;
  // Copies the bytes, so the caller may reuse its buffer. Each call stays a separate piece, which
  // lets a test see how a message was split.
  outputs.at(static_cast<size_t>(Index(handle))).pieces.emplace_back(bytes, bytes + length);
  return 0;
}

int CFakeMidiSystem::ResetOutput(Handle handle) {
  ++outputs.at(static_cast<size_t>(Index(handle))).resets;
  return 0;
}

int CFakeMidiSystem::CloseOutput(Handle handle) {
  // The recorded traffic stays, so a test can still read it after the close.
  outputs.at(static_cast<size_t>(Index(handle))).open = false;
  return 0;
}

int CFakeMidiSystem::ConnectThru(Handle input, Handle output) {
  // Duplicates are kept: connecting a pair twice takes two disconnects to undo.
  thru.emplace_back(Index(input), Index(output));
  return 0;
}

int CFakeMidiSystem::DisconnectThru(Handle input, Handle output) {
  for (auto it = thru.begin(); it != thru.end(); ++it)
    if (*it == std::make_pair(Index(input), Index(output))) {
      // Erasing invalidates the iterator, so the loop is left at once.
      thru.erase(it);
      return 0;
    }
  return 10;
}

// Takes a device index, not a handle, and calls the handler on the calling thread before
// returning. A message for an input that is closed or not started is dropped.
void CFakeMidiSystem::Deliver(int device, uint32_t packed, uint32_t timeMs) {
  Input& in = inputs.at(static_cast<size_t>(device));
  if (in.open && in.started && in.handler) in.handler->OnShortMessage(packed, timeMs);
}

// Hands the bytes over as they are, without the joining of pieces or the checks for 0xF0 and 0xF7
// that the ALSA back end makes.
void CFakeMidiSystem::DeliverLong(int device, const std::vector<uint8_t>& bytes, uint32_t timeMs) {
  Input& in = inputs.at(static_cast<size_t>(device));
  if (in.open && in.started && in.handler)
    in.handler->OnLongMessage(bytes.data(), static_cast<int>(bytes.size()), timeMs);
}

}  // namespace calder::platform
