#pragma once
// The MIDI port library: one process-wide port manager with the lists of MIDI input and output
// ports (the system's devices and the virtual ports that processes share), ports opened and closed
// by reference count, and the sinks that receive what an input port delivers.
//
// Threads: the manager and the ports are used from the user-interface thread; the virtual-port
// watcher thread adds and removes ports too, so the lists have a lock of their own. Sinks are
// called on the system's MIDI thread or a virtual port's reader thread, never on the
// user-interface thread: a sink that touches windows posts a message instead.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi/MidiSystem.h"

// Results of the library (0 success).
enum : int {
  kVosskMidiOk = 0,
  kVosskMidiNoHub = 1,            // no hub or notifier; transport version wrong
  kVosskMidiNoPort = 2,           // null port or not in the lists; device unreadable
  kVosskMidiNoSubscriberSet = 3,
  kVosskMidiInputOpenFailed = 4,  // also a system-exclusive header without buffer
  kVosskMidiOutputOpenFailed = 5,
  kVosskMidiNotOpen = 6,          // also a virtual port without listening end
  kVosskMidiNoMemory = 9,
  kVosskMidiUnsupportedByPort = 10,
  kVosskMidiThruPresent = 11,
  kVosskMidiAlreadyPresent = 15,
  kVosskMidiNotPresent = 16,
  kVosskMidiSendFailed = 17,
  kVosskMidiNotSupported = 19,
  kVosskMidiCloseFailed = 20,
  kVosskMidiNoClientRecord = 22,
  kVosskMidiNoPortRecord = 23,
};

// Port kinds.
enum : int { kVosskMidiSystemPort = 0, kVosskMidiVirtualPort = 4 };

// The length of a MIDI message from its status byte: 3 for notes, key pressure, controllers,
// pitch bend and song position; 2 for programs, channel pressure and song select; 1 for tune
// request and the real-time bytes; 0 for every byte no message is carried for (data bytes,
// 0xF0, 0xF1, 0xF4, 0xF5, 0xF7, 0xF9, 0xFD).
int MidiShortMessageLength(uint8_t status) noexcept;

// A system-exclusive message.
class VosskMidiSysexBuffer {
 public:
  VosskMidiSysexBuffer() = default;
  VosskMidiSysexBuffer(uint8_t* data, uint16_t length, bool ownsData)
      : data(data), length(length), ownsData(ownsData) {}
  ~VosskMidiSysexBuffer();
  VosskMidiSysexBuffer(const VosskMidiSysexBuffer&) = delete;
  // Copies the other's bytes; takes a new block when this one owns none or a shorter one.
  VosskMidiSysexBuffer& operator=(const VosskMidiSysexBuffer& other);

  // Up to and including the first 0xF7; the whole buffer without one.
  uint16_t MessageLength() const noexcept;
  // The first byte is 0xF0 or a data byte, and every later byte up to the first 0xF7 is a data byte.
  bool IsValid() const noexcept;
  // Equal over the shorter length, ending after a 0xF7.
  bool Equals(const VosskMidiSysexBuffer& other) const noexcept;
  // 0xFF in the pattern matches any byte; 0xFE ends the pattern.
  bool Matches(const uint8_t* pattern, int patternLength) const noexcept;

  uint8_t* data = nullptr;
  uint16_t length = 0;
  bool ownsData = false;
};

class VVosskMidiMessageSink {
 public:
  virtual ~VVosskMidiMessageSink() = default;
  // Bytes point at the message's first byte; the length follows from the status byte. Times are
  // milliseconds of the manager's clock.
  virtual void OnChannelMessage(const uint8_t* bytes, uint32_t time) = 0;
  virtual void OnRealTimeMessage(const uint8_t* bytes, uint32_t time) = 0;
  virtual void OnSystemCommonMessage(const uint8_t* bytes, uint32_t time) = 0;
  virtual void OnSysexMessage(const VosskMidiSysexBuffer& buffer, uint32_t time) = 0;
};

// Forwards every call to its sinks in the order they subscribed. The set has a lock: the MIDI
// thread forwards while the user-interface thread subscribes.
class CVosskMidiSinkFanout : public VVosskMidiMessageSink {
 public:
  void OnChannelMessage(const uint8_t* bytes, uint32_t time) override;
  void OnRealTimeMessage(const uint8_t* bytes, uint32_t time) override;
  void OnSystemCommonMessage(const uint8_t* bytes, uint32_t time) override;
  void OnSysexMessage(const VosskMidiSysexBuffer& buffer, uint32_t time) override;
  int Subscribe(VVosskMidiMessageSink* sink);    // 15 when already subscribed
  int Unsubscribe(VVosskMidiMessageSink* sink);  // 16 when absent
  size_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::vector<VVosskMidiMessageSink*> sinks_;
};

class VVosskMidiOutputPort;

class VVosskMidiPort {
 public:
  virtual ~VVosskMidiPort() = default;
  virtual int Init() = 0;
  virtual int Open() = 0;
  virtual int Close() = 0;
  virtual int GetSysexBuffers(int* size, int* count) = 0;
  virtual int SetSysexBuffers(int size, int count) = 0;
  virtual int Subscribe(VVosskMidiMessageSink* sink) = 0;
  virtual int Unsubscribe(VVosskMidiMessageSink* sink) = 0;
  virtual int ConnectThru(VVosskMidiOutputPort* output) = 0;
  virtual int DisconnectThru() = 0;
  virtual bool IsOpen() const = 0;
  virtual int Kind() const = 0;
  virtual int DeviceIndex() const = 0;
  virtual const std::string& Name() const = 0;
  virtual VVosskMidiOutputPort* PartnerOutput() const { return nullptr; }
  // Virtual ports only: one byte from the transport; system ports answer 19.
  virtual int ReadByte(uint8_t* byte) = 0;
};

class VVosskMidiOutputPort : public VVosskMidiMessageSink {
 public:
  virtual int Init() = 0;
  virtual int SendSysex(const VosskMidiSysexBuffer& buffer) = 0;
  // Packed status first: status | data1 << 8 | data2 << 16.
  virtual int SendShortMessage(uint32_t message) = 0;
  virtual int Open() = 0;
  virtual int Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual int Kind() const = 0;
  virtual int DeviceIndex() const = 0;
  virtual const std::string& Name() const = 0;
  virtual void* SystemHandle() const { return nullptr; }
  virtual VVosskMidiPort* PartnerInput() const { return nullptr; }
};

// Told when ports are added or removed: change 0 input removed, 1 input added, 2 output removed,
// 3 output added.
class VVosskMidiPortObserver {
 public:
  virtual void OnPortChange(int change, void* port) = 0;

 protected:
  ~VVosskMidiPortObserver() = default;
};

// Told by the virtual-port hub when a pair of ends appears (change 0) or goes away (1).
class VVosskMidiVirtualPortObserver {
 public:
  virtual ~VVosskMidiVirtualPortObserver() = default;
  virtual void OnVirtualPortChange(int change, VVosskMidiPort* input, VVosskMidiOutputPort* output) = 0;
};

// The member side of the virtual ports processes share.
class VVosskMidiVIO {
 public:
  virtual ~VVosskMidiVIO() = default;  // detaches
  virtual int Attach() = 0;
  // A port (and, with partnerInputName, a second cross-linked one); the ends are handed back.
  virtual int CreatePorts(const std::string& inputName, const std::string& outputName, int32_t userValue,
                          const std::string* partnerInputName, const std::string& partnerOutputName,
                          int32_t partnerUserValue, VVosskMidiPort** input, VVosskMidiOutputPort** output,
                          VVosskMidiPort** partnerInput, VVosskMidiOutputPort** partnerOutput) = 0;
  virtual int DeletePort(VVosskMidiPort* input, VVosskMidiOutputPort* output) = 0;
};

class VVosskMidiPortManager {
 public:
  virtual ~VVosskMidiPortManager();
  virtual int Reserved() { return 0; }
  // Ports in device order (system devices, then virtual ports in the order they appeared).
  virtual void ListInputPorts(std::vector<VVosskMidiPort*>* ports);
  virtual void ListOutputPorts(std::vector<VVosskMidiOutputPort*>* ports);
  virtual VVosskMidiPort* FindInputPort(const std::string& name);
  virtual VVosskMidiOutputPort* FindOutputPort(const std::string& name);
  // The first input whose name starts with "Q-DSP" (case-sensitive).
  virtual VVosskMidiPort* FindDefaultInputPort();
  virtual const std::string* GetInputPortName(VVosskMidiPort* port);
  virtual const std::string* GetOutputPortName(VVosskMidiOutputPort* port);
  virtual VVosskMidiPort* GetPartnerInput(VVosskMidiOutputPort* port);
  virtual VVosskMidiOutputPort* GetPartnerOutput(VVosskMidiPort* port);
  virtual uint32_t GetTime() = 0;
  virtual int AddPortObserver(VVosskMidiPortObserver* observer);
  virtual int RemovePortObserver(VVosskMidiPortObserver* observer);
  virtual int CreateVirtualPort(const std::string& inputName, const std::string& outputName, int32_t userValue,
                                VVosskMidiPort** input, VVosskMidiOutputPort** output);
  virtual int CreateVirtualPortPair(const std::string& inputName, const std::string& outputName,
                                    const std::string& partnerInputName, const std::string& partnerOutputName,
                                    int32_t userValue, int32_t partnerUserValue, VVosskMidiPort** input,
                                    VVosskMidiOutputPort** output, VVosskMidiPort** partnerInput,
                                    VVosskMidiOutputPort** partnerOutput);
  virtual int DeleteVirtualPort(VVosskMidiPort* input, VVosskMidiOutputPort* output);
  virtual bool IsOutputPortOpen(VVosskMidiOutputPort* port);
  virtual int OpenInputPort(VVosskMidiPort* port);
  virtual int CloseInputPort(VVosskMidiPort* port);
  virtual int GetPortKind(VVosskMidiPort* port);        // 5 for no port
  virtual int GetPortKindOrNone(VVosskMidiPort* port);  // -1 for no port
  virtual int GetSysexBuffers(VVosskMidiPort* port, int* size, int* count);
  virtual int SetSysexBuffers(VVosskMidiPort* port, int size, int count);
  virtual bool IsInputPortOpen(VVosskMidiPort* port);
  virtual int OpenOutputPort(VVosskMidiOutputPort* port);
  virtual int CloseOutputPort(VVosskMidiOutputPort* port);
  virtual int GetInputPortKind(VVosskMidiPort* port);  // 5 for no port
  virtual int GetPortDeviceIndex(VVosskMidiPort* port);
  virtual int Subscribe(VVosskMidiPort* port, VVosskMidiMessageSink* sink);
  virtual int Unsubscribe(VVosskMidiPort* port, VVosskMidiMessageSink* sink);
  virtual int SendSysex(VVosskMidiOutputPort* port, const VosskMidiSysexBuffer& buffer);
  virtual int SendShortMessage(VVosskMidiOutputPort* port, uint32_t message);
  virtual int ConnectThru(VVosskMidiPort* input, VVosskMidiOutputPort* output);
  virtual int DisconnectThru(VVosskMidiPort* input, VVosskMidiOutputPort* output);
  virtual VVosskMidiOutputPort* GetThruOutput(VVosskMidiPort* input);
  virtual int Init();
  virtual int AddInputPort(VVosskMidiPort* port);
  virtual int RemoveInputPort(VVosskMidiPort* port);
  virtual int AddOutputPort(VVosskMidiOutputPort* port);
  virtual int RemoveOutputPort(VVosskMidiOutputPort* port);
  // The base makes a hub that attaches and supports nothing else.
  virtual std::unique_ptr<VVosskMidiVIO> CreateVirtualPortHub(VVosskMidiVirtualPortObserver* observer);

 protected:
  struct InputEntry {
    VVosskMidiPort* port;
    int openCount;
  };
  struct OutputEntry {
    VVosskMidiOutputPort* port;
    int openCount;
  };
  InputEntry* FindInput(VVosskMidiPort* port);
  OutputEntry* FindOutput(VVosskMidiOutputPort* port);
  void Notify(int change, void* port);
  // Deletes the hub, then every listed port (open outputs are reset and closed first).
  void Shutdown();

  std::recursive_mutex mutex_;
  std::vector<VVosskMidiPortObserver*> observers_;
  bool haveNotifier_ = false;
  std::vector<OutputEntry> outputs_;
  std::vector<InputEntry> inputs_;
  std::vector<std::pair<VVosskMidiPort*, VVosskMidiOutputPort*>> thru_;
  std::unique_ptr<VVosskMidiVIO> hub_;
  std::unique_ptr<VVosskMidiVirtualPortObserver> hubObserver_;
};

// The system implementation: the system's devices through a MIDI system back end (the ALSA
// sequencer unless one is given; without a sequencer there are no system ports) and the shared
// virtual ports.
class CVosskMidiPortManager : public VVosskMidiPortManager {
 public:
  explicit CVosskMidiPortManager(std::unique_ptr<calder::platform::VMidiSystem> system = nullptr,
                                 bool shareVirtualPorts = true);
  ~CVosskMidiPortManager() override;
  uint32_t GetTime() override;
  int Init() override;
  std::unique_ptr<VVosskMidiVIO> CreateVirtualPortHub(VVosskMidiVirtualPortObserver* observer) override;
  calder::platform::VMidiSystem* System() const { return system_.get(); }

 private:
  std::unique_ptr<calder::platform::VMidiSystem> system_;
  bool shareVirtualPorts_;
  int64_t clockOrigin_ = 0;
};

// Makes the process-wide manager (0, or the init's error; 9 when it cannot be made).
int CreateMidiPortManager(std::unique_ptr<calder::platform::VMidiSystem> system = nullptr,
                          bool shareVirtualPorts = true);
VVosskMidiPortManager* GetMidiPortManager();
void DeleteMidiPortManager();
