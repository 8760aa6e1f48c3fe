#pragma once
// The system's MIDI devices as the MIDI port library sees them: lists of input and output
// devices by name, inputs that deliver messages to a handler on the system's MIDI thread, outputs
// that send short messages and system-exclusive pieces, and thru connections.
//
// Threads: every operation on the caller's thread (user interface); the handler's calls on the
// back end's reader thread. Back ends: the ALSA sequencer, and a fake one tests drive by hand.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace calder::platform {

// Receives what an open input delivers (the back end's reader thread).
class VMidiInputHandler {
 public:
  virtual void OnInputOpened() = 0;
  virtual void OnInputClosed() = 0;
  // A short message packed status first (status | data1 << 8 | data2 << 16) with its time in
  // milliseconds since the input was started.
  virtual void OnShortMessage(uint32_t packed, uint32_t timeMs) = 0;
  // A whole system-exclusive message, 0xF0 to 0xF7.
  virtual void OnLongMessage(const uint8_t* bytes, int length, uint32_t timeMs) = 0;

 protected:
  ~VMidiInputHandler() = default;
};

// Results are 0 for success or the MIDI port library's codes (4 input failed to open, 5 output
// failed to open, 10 not supported, 17 sending failed, 20 input failed to close).
class VMidiSystem {
 public:
  using Handle = void*;
  virtual ~VMidiSystem() = default;
  // Device names in device order; an empty name is a device whose description cannot be read.
  virtual std::vector<std::string> InputNames() = 0;
  virtual std::vector<std::string> OutputNames() = 0;
  virtual int OpenInput(int device, VMidiInputHandler* handler, Handle* handle) = 0;
  virtual int StartInput(Handle handle) = 0;
  // Stops delivering and drops what is pending.
  virtual int StopInput(Handle handle) = 0;
  virtual int CloseInput(Handle handle) = 0;
  virtual int OpenOutput(int device, Handle* handle) = 0;
  virtual int SendShort(Handle handle, uint32_t packed) = 0;
  // One piece of a system-exclusive message (at most 256 bytes); returns when the piece is sent.
  virtual int SendLong(Handle handle, const uint8_t* bytes, int length) = 0;
  virtual int ResetOutput(Handle handle) = 0;
  virtual int CloseOutput(Handle handle) = 0;
  virtual int ConnectThru(Handle input, Handle output) = 0;
  virtual int DisconnectThru(Handle input, Handle output) = 0;
};

// The ALSA sequencer; null when the sequencer cannot be opened (no /dev/snd/seq).
std::unique_ptr<VMidiSystem> CreateAlsaMidiSystem(const char* clientName = "Calder Nova");

// Devices and traffic held in memory, for tests.
class CFakeMidiSystem : public VMidiSystem {
 public:
  struct Input {
    std::string name;
    VMidiInputHandler* handler = nullptr;
    bool open = false;
    bool started = false;
  };
  struct Output {
    std::string name;
    bool open = false;
    std::vector<uint32_t> shortMessages;
    std::vector<std::vector<uint8_t>> pieces;
    int resets = 0;
  };
  std::vector<Input> inputs;
  std::vector<Output> outputs;
  std::vector<std::pair<int, int>> thru;  // (input, output)
  int failOpenInput = 0;
  int failSend = 0;

  std::vector<std::string> InputNames() override;
  std::vector<std::string> OutputNames() override;
  int OpenInput(int device, VMidiInputHandler* handler, Handle* handle) override;
  int StartInput(Handle handle) override;
  int StopInput(Handle handle) override;
  int CloseInput(Handle handle) override;
  int OpenOutput(int device, Handle* handle) override;
  int SendShort(Handle handle, uint32_t packed) override;
  int SendLong(Handle handle, const uint8_t* bytes, int length) override;
  int ResetOutput(Handle handle) override;
  int CloseOutput(Handle handle) override;
  int ConnectThru(Handle input, Handle output) override;
  int DisconnectThru(Handle input, Handle output) override;

  // Delivers to the handler of input `device` as the system's thread would.
  void Deliver(int device, uint32_t packed, uint32_t timeMs);
  void DeliverLong(int device, const std::vector<uint8_t>& bytes, uint32_t timeMs);
};

}  // namespace calder::platform
