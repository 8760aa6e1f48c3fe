#pragma once
// The hub's receiver of MIDI from an input port: every message goes into the engine's outside MIDI
// ring framed with the sink's port number, and observers hear on which channel a channel message
// arrived (the MIDI lights). TesselMidiActivityObserver keeps those as 16 activity flags.
//
// Threads: the message operations run on the MIDI port library's callback threads; they write
// into the engine's lock-free ring and set atomic flags. Connect, SetEngine and the destructor run
// on the user-interface thread, with the port closed while the engine changes.

#include <atomic>
#include <cstdint>
#include <string>

#include "hub/Subject.h"

class CTesselEngine;
class TesselMidiSink;

// A MIDI port handle of the port library; 0 is none.
using TesselMidiPort = uintptr_t;

// The operations of the process-wide MIDI port manager the sink uses (the port library installs
// itself here; without one, connecting only records the port).
class TesselMidiPortService {
 public:
  virtual bool OpenInput(TesselMidiPort port) = 0;
  virtual void CloseInput(TesselMidiPort port) = 0;
  virtual void Subscribe(TesselMidiPort port, TesselMidiSink* sink) = 0;
  virtual void Unsubscribe(TesselMidiPort port, TesselMidiSink* sink) = 0;
  virtual std::u16string PortName(TesselMidiPort port) = 0;

 protected:
  ~TesselMidiPortService() = default;
};
void SetTesselMidiPortService(TesselMidiPortService* service);
TesselMidiPortService* GetTesselMidiPortService();

class TesselMidiSink : public Subject<TesselMidiSink, int> {
 public:
  explicit TesselMidiSink(int portNumber);
  ~TesselMidiSink();
  TesselMidiSink(const TesselMidiSink&) = delete;
  TesselMidiSink& operator=(const TesselMidiSink&) = delete;

  // Leaves the current port (silencing the engine for 100 ms first so its notes end) and joins
  // the new one; the same port again does nothing.
  void Connect(TesselMidiPort port);
  // Leaves the port as Connect does and forgets it.
  void Disconnect();
  TesselMidiPort GetPort() const { return port_; }

  // The engine the messages go to (null: messages only light the channels).
  void SetEngine(CTesselEngine* engine) { engine_.store(engine, std::memory_order_release); }
  CTesselEngine* GetEngine() const { return engine_.load(std::memory_order_acquire); }
  void SetEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
  bool IsEnabled() const { return enabled_.load(std::memory_order_relaxed); }
  int GetPortNumber() const { return portNumber_; }

  // From the port library (callback threads). The time stamp is ignored.
  void OnMessage(const uint8_t* bytes, uint32_t timeStamp);
  void OnSystemMessage(const uint8_t* bytes, uint32_t timeStamp);
  void OnSysEx(const uint8_t*, uint32_t, uint32_t) {}

  // How long Connect waits after silencing (tests shorten it).
  int silenceWaitMs = 100;

 private:
  void Write(const uint8_t* bytes);

  std::atomic<CTesselEngine*> engine_{nullptr};
  TesselMidiPort port_ = 0;
  int portNumber_;
  std::atomic<bool> enabled_{true};
};

// The 16 MIDI lights: set by the sink's notifications, read and cleared by the lights thread.
class TesselMidiActivityObserver : public Observer<TesselMidiSink, int> {
 public:
  void Update(TesselMidiSink* sink, int* channel) override;
  // Returns the flag and clears it.
  bool TakeActivity(int channel);
  bool Peek(int channel) const { return flags_[channel & 15].load(std::memory_order_relaxed) != 0; }

 private:
  std::atomic<uint8_t> flags_[16] = {};
};
