// Message operations: the MIDI port library's callback threads. Connect and the destructor: the
// user-interface thread.
#include "hub/TesselMidiSink.h"

#include <chrono>
#include <thread>

#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"

namespace {

// Carries messages from the connected MIDI port to the engine: the port service calls the sink
// back, which derives the length from the status byte and writes the bytes to Ring2 with its port
// number. Channel messages also notify observers, which hold one activity flag per channel until
// it is taken. Service and engine are looked up at each use, and a null one is skipped.
std::atomic<TesselMidiPortService*> gPortService{nullptr};

// Bytes of the short message a status byte starts; 0 for bytes that start none.
int ShortMessageLength(uint8_t status) {
  if (status < 0x80) return 0;
  // Lengths include the status byte: 0x93 gives 3, 0xC5 gives 2.
  if (status < 0xC0) return 3;
  if (status < 0xE0) return 2;
  if (status < 0xF0) return 3;
  switch (status) {
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF: return 1;
    // 0xF0 and 0xF7 end here, so Write drops system exclusive data.
    default: return 0;
  }
}

}  // namespace

void SetTesselMidiPortService(TesselMidiPortService* service) { gPortService.store(service); }
TesselMidiPortService* GetTesselMidiPortService() { return gPortService.load(); }

TesselMidiSink::TesselMidiSink(int portNumber) : portNumber_(portNumber) {}

TesselMidiSink::~TesselMidiSink() { Disconnect(); }

void TesselMidiSink::Disconnect() {
  if (port_ == 0) return;
  if (CTesselEngine* engine = GetEngine()) {
    if (CTesselExecution* execution = engine->GetExecution()) execution->Silence(true);
    // Blocks the caller so that silencing can take effect before the input closes; skipped without
    // an engine.
    std::this_thread::sleep_for(std::chrono::milliseconds(silenceWaitMs));
  }
  if (TesselMidiPortService* service = GetTesselMidiPortService()) {
    service->CloseInput(port_);
    service->Unsubscribe(port_, this);
  }
  port_ = 0;
}

void TesselMidiSink::Connect(TesselMidiPort port) {
  if (port == port_) return;
  Disconnect();
  port_ = port;
  if (port == 0) return;
  if (TesselMidiPortService* service = GetTesselMidiPortService()) {
    // Subscribed before opening, so the first messages find a receiver.
    service->Subscribe(port, this);
    service->OpenInput(port);
  }
}

void TesselMidiSink::Write(const uint8_t* bytes) {
  CTesselEngine* engine = GetEngine();
  CTesselMidi* midi = engine ? engine->GetMidi() : nullptr;
  const int length = ShortMessageLength(bytes[0]);
  if (midi && length > 0) midi->Ring2().WritePortMessage(portNumber_, length, bytes);
}

void TesselMidiSink::OnMessage(const uint8_t* bytes, uint32_t) {
  if (!bytes) return;
  // A disabled sink still notifies its observers.
  if (IsEnabled()) Write(bytes);
  int channel = bytes[0] & 0x0F;
  Notify(&channel);
}

void TesselMidiSink::OnSystemMessage(const uint8_t* bytes, uint32_t) {
  // Written even while the sink is disabled.
  if (bytes) Write(bytes);
}

void TesselMidiActivityObserver::Update(TesselMidiSink*, int* channel) {
  if (channel) flags_[*channel & 15].store(1, std::memory_order_relaxed);
}

bool TesselMidiActivityObserver::TakeActivity(int channel) {
  // Reads and clears in one step, so a flag set concurrently is not lost.
  return flags_[channel & 15].exchange(0, std::memory_order_relaxed) != 0;
}
