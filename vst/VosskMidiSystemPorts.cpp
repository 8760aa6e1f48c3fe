// The system's MIDI devices as ports of the MIDI port library, and the manager that lists them.
// Port operations run on the user-interface thread; the input handler's calls on the MIDI
// system's reader thread.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/PlatformClock.h"
#include "platform/midi/MidiSystem.h"
#include "vst/VosskMidi.h"
#include "vst/VosskMidiVIO.h"

using calder::platform::VMidiInputHandler;
using calder::platform::VMidiSystem;

namespace {

// Wraps one system input device. Open hands this object to the system as its handler; the reader
// thread then calls the On methods, which add the time offset and pass each message to sinks_.
// handle_ is set from a successful OpenInput until the close has gone through, and it is what
// IsOpen tests.
class CVosskMidiInPort : public VVosskMidiPort, public VMidiInputHandler {
 public:
  CVosskMidiInPort(VVosskMidiPortManager* manager, VMidiSystem* system, int device, std::string name)
      : manager_(manager), system_(system), device_(device), name_(std::move(name)) {}
  ~CVosskMidiInPort() override {
    // The system holds this object as its handler, so an open device has to be closed before the
    // object goes.
    if (handle_) Close();
  }

  // A device without a name counts as no port: the manager's Init then deletes the object instead
  // of listing it.
  int Init() override { return name_.empty() ? kVosskMidiNoPort : kVosskMidiOk; }
  int Open() override {
    if (handle_) return kVosskMidiOk;
    VMidiSystem::Handle handle = nullptr;
    if (system_->OpenInput(device_, this, &handle) != 0) return kVosskMidiInputOpenFailed;
    handle_ = handle;
    // handle_ has to be set by now, as ConnectThru does nothing without it. This makes the
    // connection for a thru output that was chosen while the port was closed.
    if (VVosskMidiOutputPort* thru = manager_->GetThruOutput(this)) ConnectThru(thru);
    // Stored before the input starts, so that the first message already gets it. It is added to
    // the message's own time: a message stamped 250 with an offset of 4000 goes out as 4250.
    timeOffset_.store(manager_->GetTime(), std::memory_order_release);
    if (const int result = system_->StartInput(handle_)) {
      system_->CloseInput(handle_);
      handle_ = nullptr;
      return result;
    }
    return kVosskMidiOk;
  }
  int Close() override {
    if (!handle_) return kVosskMidiOk;
    // While the stop runs, OnLongMessage ignores what the system still hands over; short messages
    // pass.
    closing_.store(true, std::memory_order_release);
    system_->StopInput(handle_);
    closing_.store(false, std::memory_order_release);
    // Set before CloseInput, as OnInputClosed may clear it on the reader thread before that call
    // returns. Set afterwards, it would wipe out the answer and cost the full wait below.
    closePending_.store(true, std::memory_order_release);
    if (system_->CloseInput(handle_) != 0) {
      closePending_.store(false, std::memory_order_release);
      return kVosskMidiCloseFailed;
    }
    // Waits for OnInputClosed at most 500 times 10 ms, about five seconds, and then counts the
    // port as closed even without it.
    for (int i = 0; i < 500 && closePending_.load(std::memory_order_acquire); ++i)
      calder::platform::SleepMilliseconds(10);
    handle_ = nullptr;
    return kVosskMidiOk;
  }
  int GetSysexBuffers(int* size, int* count) override {
    if (size) *size = sysexSize_;
    if (count) *count = sysexCount_;
    return kVosskMidiOk;
  }
  int SetSysexBuffers(int size, int count) override {
    if (size == sysexSize_ && count == sysexCount_) return kVosskMidiOk;
    const bool wasOpen = handle_ != nullptr;
    // The reader thread copies into these buffers, so the port is closed while they are replaced.
    if (wasOpen) Close();
    // A buffer is limited to 65535 bytes, the most that a sysex message's 16-bit length can tell,
    // and a negative count gives no buffers. The two fields below keep the values as asked for, so
    // that the same request is recognised as no change.
    sysexBuffers_.assign(static_cast<size_t>(std::max(count, 0)),
                         std::vector<uint8_t>(static_cast<size_t>(std::clamp(size, 0, 65535)), 0xF7));
    sysexSize_ = size;
    sysexCount_ = count;
    return wasOpen ? Open() : kVosskMidiOk;
  }
  int Subscribe(VVosskMidiMessageSink* sink) override { return sinks_.Subscribe(sink); }
  int Unsubscribe(VVosskMidiMessageSink* sink) override { return sinks_.Unsubscribe(sink); }
  int ConnectThru(VVosskMidiOutputPort* output) override {
    if (!handle_ || !output || !output->SystemHandle()) return kVosskMidiOk;  // connected at open
    return system_->ConnectThru(handle_, output->SystemHandle()) == 0 ? kVosskMidiOk
                                                                     : kVosskMidiUnsupportedByPort;
  }
  int DisconnectThru() override {
    // The port keeps no note of its thru output, so the manager must still name the old one when
    // this runs.
    VVosskMidiOutputPort* output = manager_->GetThruOutput(this);
    if (handle_ && output && output->SystemHandle()) system_->DisconnectThru(handle_, output->SystemHandle());
    return kVosskMidiOk;
  }
  bool IsOpen() const override { return handle_ != nullptr; }
  int Kind() const override { return kVosskMidiSystemPort; }
  int DeviceIndex() const override { return device_; }
  const std::string& Name() const override { return name_; }
  int ReadByte(uint8_t*) override { return kVosskMidiNotSupported; }

  // The system's reader thread.
  void OnInputOpened() override {}
  void OnInputClosed() override { closePending_.store(false, std::memory_order_release); }
  void OnShortMessage(uint32_t packed, uint32_t timeMs) override {
    // The status is in the lowest byte: 0x00403C90 unpacks to 90 3C 40, a note-on for note 60 with
    // velocity 64.
    uint8_t bytes[3] = {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                        static_cast<uint8_t>(packed >> 16)};
    if ((bytes[0] & 0xF0) == 0x90 && bytes[2] == 0) {  // note-on with velocity 0
      // Becomes a note-off on the same channel, so that sinks see one form only: 93 3C 00 goes on
      // as 83 3C 40.
      bytes[0] = static_cast<uint8_t>(0x80 | (bytes[0] & 0x0F));
      bytes[2] = 64;
    }
    const uint32_t time = timeMs + timeOffset_.load(std::memory_order_acquire);
    if (bytes[0] >= 0xF8)
      sinks_.OnRealTimeMessage(bytes, time);
    else if (bytes[0] < 0xF1)
      sinks_.OnChannelMessage(bytes, time);
    else
      sinks_.OnSystemCommonMessage(bytes, time);
  }
  void OnLongMessage(const uint8_t* bytes, int length, uint32_t timeMs) override {
    if (closing_.load(std::memory_order_acquire) || sysexBuffers_.empty() || length <= 0) return;
    std::vector<uint8_t>& buffer = sysexBuffers_[nextSysex_];
    nextSysex_ = (nextSysex_ + 1) % sysexBuffers_.size();
    // A message longer than its buffer is cut: of 300 bytes, a buffer of 256 passes on the first
    // 256.
    const size_t n = std::min(buffer.size(), static_cast<size_t>(length));
    if (n == 0) return;
    std::memcpy(buffer.data(), bytes, n);
    VosskMidiSysexBuffer message(buffer.data(), static_cast<uint16_t>(n), false);
    // The buffer is overwritten as soon as the sinks return, so a sink that needs the bytes later
    // has to copy them.
    sinks_.OnSysexMessage(message, timeMs + timeOffset_.load(std::memory_order_acquire));
    std::fill(buffer.begin(), buffer.end(), 0xF7);  // queued again
  }

 private:
  VVosskMidiPortManager* manager_;
  VMidiSystem* system_;
  int device_;
  std::string name_;
  CVosskMidiSinkFanout sinks_;
  std::atomic<uint32_t> timeOffset_{0};
  std::vector<std::vector<uint8_t>> sysexBuffers_;
  size_t nextSysex_ = 0;
  int sysexSize_ = 0;
  int sysexCount_ = 0;
  VMidiSystem::Handle handle_ = nullptr;
  std::atomic<bool> closing_{false};
  std::atomic<bool> closePending_{false};
};

// Sends to one system output device. Both send methods fail with kVosskMidiNotOpen while handle_
// is null, and input ports use the same handle, through SystemHandle, to connect their thru.
class CVosskMidiOutPort : public VVosskMidiOutputPort {
 public:
  CVosskMidiOutPort(VMidiSystem* system, int device, std::string name)
      : system_(system), device_(device), name_(std::move(name)) {}
  ~CVosskMidiOutPort() override {
    if (handle_) Close();
  }
  // A system output port ignores what it receives as a sink.
  void OnChannelMessage(const uint8_t*, uint32_t) override {}
  void OnRealTimeMessage(const uint8_t*, uint32_t) override {}
  void OnSystemCommonMessage(const uint8_t*, uint32_t) override {}
  void OnSysexMessage(const VosskMidiSysexBuffer&, uint32_t) override {}

  int Init() override { return name_.empty() ? kVosskMidiNoPort : kVosskMidiOk; }
  int SendSysex(const VosskMidiSysexBuffer& buffer) override {
    if (!handle_) return kVosskMidiNotOpen;
    const int length = buffer.MessageLength();
    uint8_t piece[256];
    // Long messages go out in pieces of up to 256 bytes: 600 bytes make 256, 256 and 88. When a
    // piece fails, those before it have already been sent.
    for (int at = 0; at < length; at += 256) {
      const int n = std::min(256, length - at);
      std::memcpy(piece, buffer.data + at, static_cast<size_t>(n));
      if (system_->SendLong(handle_, piece, n) != 0) return kVosskMidiSendFailed;
    }
    return kVosskMidiOk;
  }
  int SendShortMessage(uint32_t message) override {
    if (!handle_) return kVosskMidiNotOpen;
    return system_->SendShort(handle_, message) == 0 ? kVosskMidiOk : kVosskMidiSendFailed;
  }
  int Open() override {
    if (handle_) return kVosskMidiOk;
    VMidiSystem::Handle handle = nullptr;
    if (system_->OpenOutput(device_, &handle) != 0) return kVosskMidiOutputOpenFailed;
    handle_ = handle;
    return kVosskMidiOk;
  }
  int Close() override {
    if (!handle_) return kVosskMidiOk;
    // The reset needs the handle that the close gives up, so it comes first.
    system_->ResetOutput(handle_);
    system_->CloseOutput(handle_);
    handle_ = nullptr;
    return kVosskMidiOk;
  }
  bool IsOpen() const override { return handle_ != nullptr; }
  int Kind() const override { return kVosskMidiSystemPort; }
  int DeviceIndex() const override { return device_; }
  const std::string& Name() const override { return name_; }
  void* SystemHandle() const override { return handle_; }

 private:
  VMidiSystem* system_;
  int device_;
  std::string name_;
  VMidiSystem::Handle handle_ = nullptr;
};

}  // namespace

CVosskMidiPortManager::CVosskMidiPortManager(std::unique_ptr<VMidiSystem> system, bool shareVirtualPorts)
    : system_(std::move(system)), shareVirtualPorts_(shareVirtualPorts) {}

// Shutdown runs while the members still exist; the ports hold plain pointers to system_, which is
// destroyed after this body.
CVosskMidiPortManager::~CVosskMidiPortManager() { Shutdown(); }

uint32_t CVosskMidiPortManager::GetTime() {
  // Milliseconds since Init, cut to 32 bits. The value starts again from 0 after about 49.7 days,
  // so two times are best compared by their difference.
  return static_cast<uint32_t>(calder::platform::MonotonicMicroseconds() / 1000 - clockOrigin_);
}

int CVosskMidiPortManager::Init() {
  if (const int result = VVosskMidiPortManager::Init()) return result;
  // Set before any port exists, because an input port takes its time offset from GetTime when it
  // opens.
  clockOrigin_ = calder::platform::MonotonicMicroseconds() / 1000;
  if (!system_) system_ = calder::platform::CreateAlsaMidiSystem();
  if (!system_) return kVosskMidiOk;  // no sequencer: no system ports
  const std::vector<std::string> outputs = system_->OutputNames();
  for (size_t i = 0; i < outputs.size(); ++i) {
    // The device number is the place in the system's list, so a device that is passed over does
    // not shift the numbers of those after it.
    auto* port = new CVosskMidiOutPort(system_.get(), static_cast<int>(i), outputs[i]);
    if (port->Init() != kVosskMidiOk || AddOutputPort(port) != kVosskMidiOk) delete port;
  }
  const std::vector<std::string> inputs = system_->InputNames();
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto* port = new CVosskMidiInPort(this, system_.get(), static_cast<int>(i), inputs[i]);
    if (port->Init() != kVosskMidiOk || AddInputPort(port) != kVosskMidiOk) delete port;
  }
  return kVosskMidiOk;
}

std::unique_ptr<VVosskMidiVIO> CVosskMidiPortManager::CreateVirtualPortHub(
    VVosskMidiVirtualPortObserver* observer) {
  // Sharing replaces the base class's hub by one whose ports live in a table that other processes
  // see too.
  if (!shareVirtualPorts_) return VVosskMidiPortManager::CreateVirtualPortHub(observer);
  return std::make_unique<CVosskMidiVIO>(observer, this);
}
