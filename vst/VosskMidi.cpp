// The MIDI port library's shared pieces and the manager's list operations. See the header for
// the threads.
#include "vst/VosskMidi.h"
#include "vst/VosskMidiInputList.h"

#include <algorithm>
#include <cstring>

// Keeps the lists of MIDI input and output ports, counts their opens, and forwards incoming
// messages to subscribed sinks. CreateMidiPortManager builds and initialises the manager before
// publishing it. From then on the virtual-port hub reports its ports through CHubObserver, which
// adds them to or removes them from the same lists that other callers use. The lists, the
// observers and the thru pairs share one recursive mutex, while each fan-out has its own plain
// one. Teardown runs in the opposite direction: the hub goes first, then the ports that are still
// listed.
int MidiShortMessageLength(uint8_t status) noexcept {
  if (status < 0x80) return 0;
  // The tests rely on their ascending order, and the channel in the low four bits plays no part:
  // 0x93 is below 0xC0 and gives 3, 0xC5 is below 0xE0 and gives 2.
  if (status < 0xC0) return 3;
  if (status < 0xE0) return 2;
  if (status < 0xF0) return 3;
  // Only 0xF0 and above get here. 0xF0 itself starts a message of no fixed length, so it falls to
  // the default, and a caller must take 0 as "not a short message".
  switch (status) {
    case 0xF2:
      return 3;
    case 0xF3:
      return 2;
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
      return 1;
    default:
      return 0;
  }
}

// ---- system-exclusive buffer -------------------------------------------------------------------

VosskMidiSysexBuffer::~VosskMidiSysexBuffer() {
  // A buffer built with ownsData false only borrows its bytes, and their owner must keep them
  // alive for as long as the buffer is used.
  if (ownsData) delete[] data;
}

VosskMidiSysexBuffer& VosskMidiSysexBuffer::operator=(const VosskMidiSysexBuffer& other) {
  if (this == &other) return *this;
  // The block is reused only if it is owned and the current length is enough. The allocated size
  // is not remembered: after holding 10 bytes and then 4, an 8-byte copy takes a new block
  // although the old one had room.
  if (!ownsData || length < other.length) {
    if (ownsData) delete[] data;
    data = other.length ? new uint8_t[other.length] : nullptr;
    ownsData = true;
  }
  // An empty source may have a null pointer, which memcpy must not be given even for zero bytes.
  if (other.length) std::memcpy(data, other.data, other.length);
  length = other.length;
  return *this;
}

uint16_t VosskMidiSysexBuffer::MessageLength() const noexcept {
  // For F0 01 F7 00 the terminator is at index 2, so the result is 3. The index stays below
  // length, so adding 1 still fits 16 bits.
  for (uint16_t i = 0; i < length; ++i)
    if (data[i] == 0xF7) return static_cast<uint16_t>(i + 1);
  return length;
}

bool VosskMidiSysexBuffer::IsValid() const noexcept {
  if (!data || length == 0) return false;
  // A leading data byte is accepted, so a later piece of a split message passes. A lone F7 or any
  // other status byte in first place does not.
  if (data[0] != 0xF0 && data[0] >= 0x80) return false;
  for (uint16_t i = 1; i < length; ++i) {
    if (data[i] == 0xF7) return true;
    if (data[i] >= 0x80) return false;
  }
  // Reaching the end without F7 still counts as valid: F0 01 02 passes, while F0 01 80 has failed
  // in the loop.
  return true;
}

bool VosskMidiSysexBuffer::Equals(const VosskMidiSysexBuffer& other) const noexcept {
  // Only the common length is compared, so a buffer that is the beginning of the other counts as
  // equal. Bytes after a shared F7 are ignored too: F0 01 F7 55 equals F0 01 F7 66.
  const uint16_t n = std::min(length, other.length);
  for (uint16_t i = 0; i < n; ++i) {
    if (data[i] != other.data[i]) return false;
    if (data[i] == 0xF7) return true;
  }
  return true;
}

bool VosskMidiSysexBuffer::Matches(const uint8_t* pattern, int patternLength) const noexcept {
  for (int i = 0; i < patternLength; ++i) {
    // The end marker is tested before the length, so a message that stops exactly where the marker
    // stands still matches. Pattern F0 10 FF 20 FE accepts F0 10 05 20 F7: FF lets 05 through and
    // FE stops before F7.
    if (pattern[i] == 0xFE) return true;
    if (i >= length) return false;
    if (pattern[i] != 0xFF && pattern[i] != data[i]) return false;
  }
  return true;
}

// ---- fan-out -----------------------------------------------------------------------------------

void CVosskMidiSinkFanout::OnChannelMessage(const uint8_t* bytes, uint32_t time) {
  // The lock is held while the sinks run, and it is not recursive, so a sink must not subscribe or
  // unsubscribe on this fan-out from inside a callback. A slow sink also delays those calls on
  // other threads.
  std::lock_guard<std::mutex> lock(mutex_);
  for (VVosskMidiMessageSink* sink : sinks_) sink->OnChannelMessage(bytes, time);
}
void CVosskMidiSinkFanout::OnRealTimeMessage(const uint8_t* bytes, uint32_t time) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (VVosskMidiMessageSink* sink : sinks_) sink->OnRealTimeMessage(bytes, time);
}
void CVosskMidiSinkFanout::OnSystemCommonMessage(const uint8_t* bytes, uint32_t time) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (VVosskMidiMessageSink* sink : sinks_) sink->OnSystemCommonMessage(bytes, time);
}
void CVosskMidiSinkFanout::OnSysexMessage(const VosskMidiSysexBuffer& buffer, uint32_t time) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (VVosskMidiMessageSink* sink : sinks_) sink->OnSysexMessage(buffer, time);
}
int CVosskMidiSinkFanout::Subscribe(VVosskMidiMessageSink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) return kVosskMidiAlreadyPresent;
  sinks_.push_back(sink);
  return kVosskMidiOk;
}
// This waits for a forward in progress on another thread, so once it returns the fan-out no longer
// calls the sink and the caller may destroy it.
int CVosskMidiSinkFanout::Unsubscribe(VVosskMidiMessageSink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  if (it == sinks_.end()) return kVosskMidiNotPresent;
  sinks_.erase(it);
  return kVosskMidiOk;
}
size_t CVosskMidiSinkFanout::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_.size();
}

// ---- manager -----------------------------------------------------------------------------------

namespace {

// The base hub: attaches, supports nothing else.
class CStubVirtualPortHub : public VVosskMidiVIO {
 public:
  int Attach() override { return kVosskMidiOk; }
  int CreatePorts(const std::string&, const std::string&, int32_t, const std::string*, const std::string&,
                  int32_t, VVosskMidiPort**, VVosskMidiOutputPort**, VVosskMidiPort**,
                  VVosskMidiOutputPort**) override {
    // The output pointers are left untouched, so a caller must check the result before reading
    // them.
    return kVosskMidiNotSupported;
  }
  int DeletePort(VVosskMidiPort*, VVosskMidiOutputPort*) override { return kVosskMidiNotSupported; }
};

// Mirrors the hub's port changes into the manager's lists.
class CHubObserver : public VVosskMidiVirtualPortObserver {
 public:
  explicit CHubObserver(VVosskMidiPortManager* manager) : manager_(manager) {}
  void OnVirtualPortChange(int change, VVosskMidiPort* input, VVosskMidiOutputPort* output) override {
    if (change == 0) {
      // Either end may be null, so a change can concern an input alone or an output alone.
      if (input) manager_->AddInputPort(input);
      if (output) manager_->AddOutputPort(output);
    } else {
      if (input) manager_->RemoveInputPort(input);
      if (output) manager_->RemoveOutputPort(output);
    }
  }

 private:
  // Not owned. The manager holds this observer and resets the hub before it, so the pointer
  // outlives each report from the hub.
  VVosskMidiPortManager* manager_;
};

std::unique_ptr<VVosskMidiPortManager> gManager;
// Declared after gManager because static objects are destroyed in reverse order, so the list goes
// while the manager it was given still exists.
std::unique_ptr<CVosskMidiInputPortList> gInputList;  // the manager's inputs for the MIDI input combos

}  // namespace

// Shutdown can run twice, as the second run finds no hub and empty lists. A derived class may
// therefore call it earlier, while its own members still exist.
VVosskMidiPortManager::~VVosskMidiPortManager() { Shutdown(); }

void VVosskMidiPortManager::Shutdown() {
  hub_.reset();  // detaches; its ports leave the lists through the observer
  hubObserver_.reset();
  // The lock is taken only after the hub is gone, so a port removal reported from another thread
  // during the detach can still enter the list methods.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Observers stay registered while the hub goes, so they hear of the ports it removes. The ports
  // deleted below go without a Notify call.
  observers_.clear();
  haveNotifier_ = false;
  for (OutputEntry& e : outputs_) {
    if (e.port->IsOpen()) e.port->Close();
    delete e.port;
  }
  outputs_.clear();
  for (InputEntry& e : inputs_) delete e.port;
  inputs_.clear();
}

// Compares pointers only and never touches the port, so a pointer to a port that is gone simply is
// not found. The entry points into the vector: hold mutex_ and drop it after any add or remove.
VVosskMidiPortManager::InputEntry* VVosskMidiPortManager::FindInput(VVosskMidiPort* port) {
  if (!port) return nullptr;
  for (InputEntry& e : inputs_)
    if (e.port == port) return &e;
  return nullptr;
}

VVosskMidiPortManager::OutputEntry* VVosskMidiPortManager::FindOutput(VVosskMidiOutputPort* port) {
  if (!port) return nullptr;
  for (OutputEntry& e : outputs_)
    if (e.port == port) return &e;
  return nullptr;
}

// Runs under the caller's lock. The mutex is recursive, so an observer may query the lists from
// its callback, but it must not add or remove observers there, because the loop walks the live
// vector.
void VVosskMidiPortManager::Notify(int change, void* port) {
  for (VVosskMidiPortObserver* o : observers_) o->OnPortChange(change, port);
}

// The result is a snapshot of pointers that are not handed over. A port may leave the lists as
// soon as the lock is released.
void VVosskMidiPortManager::ListInputPorts(std::vector<VVosskMidiPort*>* ports) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ports->clear();
  for (const InputEntry& e : inputs_) ports->push_back(e.port);
}

void VVosskMidiPortManager::ListOutputPorts(std::vector<VVosskMidiOutputPort*>* ports) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ports->clear();
  for (const OutputEntry& e : outputs_) ports->push_back(e.port);
}

// Needs an exact match. With duplicate names the port listed first wins.
VVosskMidiPort* VVosskMidiPortManager::FindInputPort(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const InputEntry& e : inputs_)
    if (e.port->Name() == name) return e.port;
  return nullptr;
}

VVosskMidiOutputPort* VVosskMidiPortManager::FindOutputPort(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const OutputEntry& e : outputs_)
    if (e.port->Name() == name) return e.port;
  return nullptr;
}

VVosskMidiPort* VVosskMidiPortManager::FindDefaultInputPort() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const InputEntry& e : inputs_)
    if (e.port->Name().compare(0, 5, "Q-DSP") == 0) return e.port;
  return nullptr;
}

// The returned pointer refers to the port's own string, so it must not be kept beyond the port's
// life.
const std::string* VVosskMidiPortManager::GetInputPortName(VVosskMidiPort* port) {
  return port ? &port->Name() : nullptr;
}

const std::string* VVosskMidiPortManager::GetOutputPortName(VVosskMidiOutputPort* port) {
  return port ? &port->Name() : nullptr;
}

VVosskMidiPort* VVosskMidiPortManager::GetPartnerInput(VVosskMidiOutputPort* port) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!port) return nullptr;
  VVosskMidiPort* partner = port->PartnerInput();
  // The partner is handed out only while it is listed itself, so a partner already removed gives
  // null.
  return FindInput(partner) ? partner : nullptr;
}

VVosskMidiOutputPort* VVosskMidiPortManager::GetPartnerOutput(VVosskMidiPort* port) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!port) return nullptr;
  VVosskMidiOutputPort* partner = port->PartnerOutput();
  return FindOutput(partner) ? partner : nullptr;
}

int VVosskMidiPortManager::AddPortObserver(VVosskMidiPortObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Before Init and after Shutdown there is no notifier, so registration is refused rather than
  // silently kept.
  if (!haveNotifier_) return kVosskMidiNoHub;
  if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
    return kVosskMidiAlreadyPresent;
  observers_.push_back(observer);
  return kVosskMidiOk;
}

int VVosskMidiPortManager::RemovePortObserver(VVosskMidiPortObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!haveNotifier_) return kVosskMidiNoHub;
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it == observers_.end()) return kVosskMidiNotPresent;
  observers_.erase(it);
  return kVosskMidiOk;
}

int VVosskMidiPortManager::CreateVirtualPort(const std::string& inputName, const std::string& outputName,
                                             int32_t userValue, VVosskMidiPort** input,
                                             VVosskMidiOutputPort** output) {
  if (!hub_) return kVosskMidiNoHub;
  // The null partner name asks the hub for a single port. Nothing is listed here: new ports reach
  // the lists through the hub's observer.
  return hub_->CreatePorts(inputName, outputName, userValue, nullptr, std::string(), 0, input, output,
                           nullptr, nullptr);
}

int VVosskMidiPortManager::CreateVirtualPortPair(const std::string& inputName, const std::string& outputName,
                                                 const std::string& partnerInputName,
                                                 const std::string& partnerOutputName, int32_t userValue,
                                                 int32_t partnerUserValue, VVosskMidiPort** input,
                                                 VVosskMidiOutputPort** output, VVosskMidiPort** partnerInput,
                                                 VVosskMidiOutputPort** partnerOutput) {
  if (!hub_) return kVosskMidiNoHub;
  return hub_->CreatePorts(inputName, outputName, userValue, &partnerInputName, partnerOutputName,
                           partnerUserValue, input, output, partnerInput, partnerOutput);
}

int VVosskMidiPortManager::DeleteVirtualPort(VVosskMidiPort* input, VVosskMidiOutputPort* output) {
  if (!hub_) return kVosskMidiNoHub;
  return hub_->DeletePort(input, output);
}

// Asks the port itself, not the open count in its list entry.
bool VVosskMidiPortManager::IsOutputPortOpen(VVosskMidiOutputPort* port) { return port && port->IsOpen(); }
bool VVosskMidiPortManager::IsInputPortOpen(VVosskMidiPort* port) { return port && port->IsOpen(); }

namespace {

// A port opens on its first open and closes on its last close; the entry counts the opens.
template <class Entry, class Port>
int OpenCounted(Entry* e, Port* port) {
  if (!e) return kVosskMidiNoPort;
  // Two opens call port->Open once and leave the count at 2. A failed open leaves it at 0, so the
  // next attempt tries the port again.
  if (e->openCount == 0)
    if (const int result = port->Open()) return result;
  ++e->openCount;
  return kVosskMidiOk;
}

template <class Entry, class Port>
int CloseCounted(Entry* e, Port* port) {
  if (!e) return kVosskMidiNoPort;
  if (e->openCount == 0) return kVosskMidiNotOpen;
  // Only the last close reaches the port. If that fails the count stays at 1, so the port still
  // counts as open and the close can be repeated.
  if (e->openCount == 1)
    if (const int result = port->Close()) return result;
  --e->openCount;
  return kVosskMidiOk;
}

}  // namespace

int VVosskMidiPortManager::OpenInputPort(VVosskMidiPort* port) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return OpenCounted(FindInput(port), port);
}

int VVosskMidiPortManager::CloseInputPort(VVosskMidiPort* port) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return CloseCounted(FindInput(port), port);
}

int VVosskMidiPortManager::OpenOutputPort(VVosskMidiOutputPort* port) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return OpenCounted(FindOutput(port), port);
}

int VVosskMidiPortManager::CloseOutputPort(VVosskMidiOutputPort* port) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return CloseCounted(FindOutput(port), port);
}

// Both fallbacks, 5 here and -1 in GetPortKindOrNone, differ from the system kind 0 and the
// virtual kind 4.
int VVosskMidiPortManager::GetPortKind(VVosskMidiPort* port) { return port ? port->Kind() : 5; }
int VVosskMidiPortManager::GetPortKindOrNone(VVosskMidiPort* port) { return port ? port->Kind() : -1; }
int VVosskMidiPortManager::GetInputPortKind(VVosskMidiPort* port) { return port ? port->Kind() : 5; }
int VVosskMidiPortManager::GetPortDeviceIndex(VVosskMidiPort* port) { return port ? port->DeviceIndex() : -1; }

// From here to SendShortMessage the calls go straight to the port without the lock or a list
// lookup, so the caller must pass null or a port that still exists.
int VVosskMidiPortManager::GetSysexBuffers(VVosskMidiPort* port, int* size, int* count) {
  return port ? port->GetSysexBuffers(size, count) : kVosskMidiNoPort;
}
int VVosskMidiPortManager::SetSysexBuffers(VVosskMidiPort* port, int size, int count) {
  return port ? port->SetSysexBuffers(size, count) : kVosskMidiNoPort;
}
int VVosskMidiPortManager::Subscribe(VVosskMidiPort* port, VVosskMidiMessageSink* sink) {
  return port ? port->Subscribe(sink) : kVosskMidiNoPort;
}
int VVosskMidiPortManager::Unsubscribe(VVosskMidiPort* port, VVosskMidiMessageSink* sink) {
  return port ? port->Unsubscribe(sink) : kVosskMidiNoPort;
}
int VVosskMidiPortManager::SendSysex(VVosskMidiOutputPort* port, const VosskMidiSysexBuffer& buffer) {
  return port ? port->SendSysex(buffer) : kVosskMidiNoPort;
}
// The status byte is lowest: note-on 0x90 with key 60 and velocity 100 is 0x643C90.
int VVosskMidiPortManager::SendShortMessage(VVosskMidiOutputPort* port, uint32_t message) {
  return port ? port->SendShortMessage(message) : kVosskMidiNoPort;
}

int VVosskMidiPortManager::ConnectThru(VVosskMidiPort* input, VVosskMidiOutputPort* output) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!input || !output) return kVosskMidiNoPort;
  // An input has at most one thru output, even if the same output is asked for again, while
  // several inputs may share one output.
  for (const auto& t : thru_)
    if (t.first == input) return kVosskMidiThruPresent;
  const int result = input->ConnectThru(output);
  // A port that reports the connection as already present counts as a success, so the pair is
  // still recorded.
  if (result != kVosskMidiOk && result != kVosskMidiAlreadyPresent) return result;
  thru_.emplace_back(input, output);
  return kVosskMidiOk;
}

int VVosskMidiPortManager::DisconnectThru(VVosskMidiPort* input, VVosskMidiOutputPort* output) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Both ends must match the recorded pair. Otherwise the input is not touched and its existing
  // thru stays.
  auto it = std::find(thru_.begin(), thru_.end(), std::make_pair(input, output));
  if (it == thru_.end()) return kVosskMidiNotPresent;
  input->DisconnectThru();
  thru_.erase(it);
  return kVosskMidiOk;
}

VVosskMidiOutputPort* VVosskMidiPortManager::GetThruOutput(VVosskMidiPort* input) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& t : thru_)
    if (t.first == input) return t.second;
  return nullptr;
}

int VVosskMidiPortManager::Init() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    haveNotifier_ = true;
  }
  // The observer must exist before the hub, which receives it on creation and may report ports
  // through it from then on.
  hubObserver_ = std::make_unique<CHubObserver>(this);
  hub_ = CreateVirtualPortHub(hubObserver_.get());
  if (!hub_) return kVosskMidiNoMemory;
  // CreateVirtualPortHub is virtual, so a derived manager attaches its own hub here, while the
  // base attaches the stub.
  return hub_->Attach();
}

int VVosskMidiPortManager::AddInputPort(VVosskMidiPort* port) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (FindInput(port)) return kVosskMidiAlreadyPresent;
  inputs_.push_back({port, 0});
  // Observers are told after the port is listed, so a lookup from the callback already finds it.
  Notify(1, port);
  return kVosskMidiOk;
}

int VVosskMidiPortManager::RemoveInputPort(VVosskMidiPort* port) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  InputEntry* e = FindInput(port);
  if (!e) return kVosskMidiNotPresent;
  // Observers are told while the port is still listed. They must not add or remove inputs here,
  // since that would invalidate e before the erase below.
  Notify(0, port);
  // Subtracting the start of the vector turns the entry pointer into an index. The port is not
  // deleted: once off the list, Shutdown no longer frees it, so its lifetime is up to the remover.
  inputs_.erase(inputs_.begin() + (e - inputs_.data()));
  thru_.erase(std::remove_if(thru_.begin(), thru_.end(), [port](const auto& t) { return t.first == port; }),
              thru_.end());
  return kVosskMidiOk;
}

int VVosskMidiPortManager::AddOutputPort(VVosskMidiOutputPort* port) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (FindOutput(port)) return kVosskMidiAlreadyPresent;
  outputs_.push_back({port, 0});
  Notify(3, port);
  return kVosskMidiOk;
}

int VVosskMidiPortManager::RemoveOutputPort(VVosskMidiOutputPort* port) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  OutputEntry* e = FindOutput(port);
  if (!e) return kVosskMidiNotPresent;
  Notify(2, port);
  outputs_.erase(outputs_.begin() + (e - outputs_.data()));
  // The pairs are matched on their output here, so one removal can drop the thru records of
  // several inputs.
  thru_.erase(std::remove_if(thru_.begin(), thru_.end(), [port](const auto& t) { return t.second == port; }),
              thru_.end());
  return kVosskMidiOk;
}

std::unique_ptr<VVosskMidiVIO> VVosskMidiPortManager::CreateVirtualPortHub(VVosskMidiVirtualPortObserver*) {
  return std::make_unique<CStubVirtualPortHub>();
}

int CreateMidiPortManager(std::unique_ptr<calder::platform::VMidiSystem> system, bool shareVirtualPorts) {
  auto manager = std::unique_ptr<CVosskMidiPortManager>(
      new (std::nothrow) CVosskMidiPortManager(std::move(system), shareVirtualPorts));
  if (!manager) return kVosskMidiNoMemory;
  // On failure the local pointer destroys the new manager, and the published manager and input
  // list stay as they were.
  if (const int result = manager->Init()) return result;
  gManager = std::move(manager);
  gInputList = std::make_unique<CVosskMidiInputPortList>(gManager.get());
  SetMidiInputPortList(gInputList.get());
  return kVosskMidiOk;
}

VVosskMidiPortManager* GetMidiPortManager() { return gManager.get(); }

void DeleteMidiPortManager() {
  // The shared pointer is cleared only if it still refers to this list, so a list set by someone
  // else stays in place.
  if (GetMidiInputPortList() == gInputList.get()) SetMidiInputPortList(nullptr);
  // The list was built on the manager's pointer, so it goes first. Without a manager both resets
  // do nothing.
  gInputList.reset();
  gManager.reset();
}
