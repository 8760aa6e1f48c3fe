// The ALSA sequencer as the system's MIDI devices. The process has one sequencer client with an
// input port (other clients' ports are subscribed to it when an input is opened) and an output
// port (events go from it straight to the device's port). A reader thread polls the client and
// hands what arrives from each open input to its handler.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/PlatformSync.h"
#include "platform/midi/MidiSystem.h"

namespace calder::platform {
namespace {

// The count wraps after about 49.7 days. Dispatch subtracts two such values as unsigned numbers,
// so a start at 0xFFFFFFF0 and an event at 0x10 still give 32 ms.
uint32_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

// Length in bytes of a short message, status included. The tests run from special to general: 0xC5
// carries one data byte and gives 2, 0x90 gives 3, the song position 0xF2 gives 3, and a clock
// byte 0xF8 gives 1.
int ShortLength(uint8_t status) {
  if (status >= 0xC0 && status <= 0xDF) return 2;
  if (status < 0xF0) return 3;
  if (status == 0xF2) return 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  return 1;
}

struct Address {
  int client = 0;
  int port = 0;
  std::string name;
};

class CAlsaMidiSystem : public VMidiSystem {
 public:
  // One open input; its address is the handle the caller holds. The reader thread uses it too, so
  // started, startMs and sysex change only under mutex_.
  struct InputState {
    Address address;
    VMidiInputHandler* handler = nullptr;
    // Owned by hand, as this struct has no destructor: each path that drops a state must free it
    // first.
    snd_midi_event_t* decoder = nullptr;
    bool started = false;
    uint32_t startMs = 0;
    // Gathers a system-exclusive message that the sequencer delivers in several events.
    std::vector<uint8_t> sysex;
  };

  explicit CAlsaMidiSystem(snd_seq_t* seq) : seq_(seq) {}
  // The order matters: the reader must be joined before the decoders, the pipe and the sequencer
  // go, because it uses all three. This also runs after a Setup that failed half way, hence the
  // tests for -1 and joinable.
  ~CAlsaMidiSystem() override {
    quit_ = true;
    // The reader sleeps in poll without a timeout, so setting quit_ alone would not end it. The
    // byte makes the pipe readable.
    if (wake_[1] >= 0) (void)!write(wake_[1], "q", 1);
    if (reader_.joinable()) reader_.join();
    for (auto& input : inputs_) snd_midi_event_free(input->decoder);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
    snd_seq_close(seq_);
  }

  // The thread starts last, when the ports and the pipe it relies on exist. On false nothing is
  // undone here; the destructor releases whatever was made.
  bool Setup(const char* clientName) {
    snd_seq_set_client_name(seq_, clientName);
    client_ = snd_seq_client_id(seq_);
    // Capabilities are seen from the other clients: they write to "In" and read from "Out".
    inPort_ = snd_seq_create_simple_port(seq_, "In", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    outPort_ = snd_seq_create_simple_port(seq_, "Out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (client_ < 0 || inPort_ < 0 || outPort_ < 0 || pipe(wake_) != 0) return false;
    return TryStartThread(reader_, [this] { Read(); });
  }

  std::vector<std::string> InputNames() override {
    // Replaces the list that OpenInput indexes, so a device number is good only until the next
    // call. Inputs already open keep their own copy of the address.
    inputDevices_ = Enumerate(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    return Names(inputDevices_);
  }
  std::vector<std::string> OutputNames() override {
    outputDevices_ = Enumerate(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    return Names(outputDevices_);
  }

  int OpenInput(int device, VMidiInputHandler* handler, Handle* handle) override {
    // Before the first InputNames call the list is empty and every device number fails here.
    if (device < 0 || device >= static_cast<int>(inputDevices_.size()) || !handler) return 4;
    auto state = std::make_unique<InputState>();
    state->address = inputDevices_[static_cast<size_t>(device)];
    state->handler = handler;
    if (snd_midi_event_new(256, &state->decoder) < 0) return 4;
    // Turns running status off, so each decoded message begins with its status byte. Otherwise a
    // repeated status would be left out and Dispatch would pack a data byte in its place.
    snd_midi_event_no_status(state->decoder, 1);
    if (snd_seq_connect_from(seq_, inPort_, state->address.client, state->address.port) < 0) {
      snd_midi_event_free(state->decoder);
      return 4;
    }
    *handle = state.get();
    {
      // Events that arrive between the subscription and this point match no input and are dropped.
      std::lock_guard<std::mutex> lock(mutex_);
      inputs_.push_back(std::move(state));
    }
    // Called on the caller's thread with the mutex released, so the handler can call StartInput
    // from here; std::mutex would not allow a second lock by the same thread. The handle is
    // already stored by then.
    handler->OnInputOpened();
    return 0;
  }
  int StartInput(Handle handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* state = static_cast<InputState*>(handle);
    // Origin of the message times. It is set under the same lock as started, so the reader cannot
    // pair a running input with an old origin.
    state->startMs = NowMs();
    state->started = true;
    return 0;
  }
  int StopInput(Handle handle) override {
    // Dispatch calls the handler with this mutex held, so once StopInput returns no message call
    // is running or will follow until a restart. For the same reason it must not be called from
    // inside a message callback.
    std::lock_guard<std::mutex> lock(mutex_);
    auto* state = static_cast<InputState*>(handle);
    state->started = false;
    state->sysex.clear();
    return 0;
  }
  int CloseInput(Handle handle) override {
    auto* state = static_cast<InputState*>(handle);
    snd_seq_disconnect_from(seq_, inPort_, state->address.client, state->address.port);
    // Copied out because the erase below destroys the state, while OnInputClosed is called after
    // it and outside the lock.
    VMidiInputHandler* handler = state->handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = std::find_if(inputs_.begin(), inputs_.end(),
                             [state](const auto& p) { return p.get() == state; });
      if (it == inputs_.end()) return 20;
      snd_midi_event_free((*it)->decoder);
      inputs_.erase(it);
    }
    handler->OnInputClosed();
    return 0;
  }

  // Asks nothing of the sequencer: the handle is a private copy of the address, so opening a
  // device twice gives two independent handles. The reader never touches outputs_, hence no lock.
  int OpenOutput(int device, Handle* handle) override {
    if (device < 0 || device >= static_cast<int>(outputDevices_.size())) return 5;
    auto address = std::make_unique<Address>(outputDevices_[static_cast<size_t>(device)]);
    *handle = address.get();
    outputs_.push_back(std::move(address));
    return 0;
  }
  int SendShort(Handle handle, uint32_t packed) override {
    // The lowest byte goes first: 0x00643C90 becomes 90 3C 64.
    const uint8_t bytes[3] = {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                              static_cast<uint8_t>(packed >> 16)};
    // A fresh encoder for each message means no running status carries over from the one before.
    snd_midi_event_t* encoder = nullptr;
    if (snd_midi_event_new(16, &encoder) < 0) return 17;
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    const long used = snd_midi_event_encode(encoder, bytes, ShortLength(bytes[0]), &ev);
    snd_midi_event_free(encoder);
    // A message that the encoder finds incomplete or unknown leaves the event type at NONE and
    // counts as a failed send.
    if (used <= 0 || ev.type == SND_SEQ_EVENT_NONE) return 17;
    return Send(handle, &ev);
  }
  int SendLong(Handle handle, const uint8_t* bytes, int length) override {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    // The event only points at the caller's bytes, which must stay valid until Send returns. The
    // cast is needed because the ALSA event holds a non-const pointer.
    snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(length), const_cast<uint8_t*>(bytes));
    return Send(handle, &ev);
  }
  int ResetOutput(Handle) override {
    snd_seq_drop_output(seq_);
    return 0;
  }
  int CloseOutput(Handle handle) override {
    // Destroys the address, so the handle is dead afterwards. A handle that is not in the list
    // changes nothing and still returns 0.
    outputs_.erase(std::remove_if(outputs_.begin(), outputs_.end(),
                                  [handle](const auto& a) { return a.get() == handle; }),
                   outputs_.end());
    return 0;
  }
  // Subscribes the output device directly to the input device. The sequencer then passes events
  // between them without the reader thread, so thru does not depend on StartInput.
  int ConnectThru(Handle input, Handle output) override {
    const Address& from = static_cast<InputState*>(input)->address;
    const Address& to = *static_cast<Address*>(output);
    return Subscribe(from, to, true) ? 0 : 10;
  }
  int DisconnectThru(Handle input, Handle output) override {
    const Address& from = static_cast<InputState*>(input)->address;
    const Address& to = *static_cast<Address*>(output);
    return Subscribe(from, to, false) ? 0 : 10;
  }

 private:
  // Lists the ports that have all of the given capabilities, in the order that device numbers
  // follow.
  std::vector<Address> Enumerate(unsigned capabilities) {
    std::vector<Address> found;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // The query looks for the next higher number, so -1 makes it begin at client 0. The port
    // number is reset to -1 in the same way for each client.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
      const int id = snd_seq_client_info_get_client(client);
      // Leaves out this program's own ports and the system client, whose ports carry timer and
      // announcement events.
      if (id == client_ || id == SND_SEQ_CLIENT_SYSTEM) continue;
      snd_seq_port_info_set_client(port, id);
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(seq_, port) >= 0) {
        const unsigned caps = snd_seq_port_info_get_capability(port);
        // Both bits are required: a port that can be read but not subscribed to is left out.
        if ((caps & capabilities) != capabilities || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
        found.push_back({id, snd_seq_port_info_get_port(port),
                         std::string(snd_seq_client_info_get_name(client)) + ":" +
                             snd_seq_port_info_get_name(port)});
      }
    }
    return found;  // the sequencer reports clients and ports in number order
  }
  static std::vector<std::string> Names(const std::vector<Address>& addresses) {
    std::vector<std::string> names;
    for (const Address& a : addresses) names.push_back(a.name);
    return names;
  }
  // Addresses the event to one port and sends it at once, past both the sequencer's queues and the
  // library's output buffer.
  int Send(Handle handle, snd_seq_event_t* ev) {
    const Address& to = *static_cast<Address*>(handle);
    snd_seq_ev_set_source(ev, outPort_);
    snd_seq_ev_set_dest(ev, to.client, to.port);
    snd_seq_ev_set_direct(ev);
    return snd_seq_event_output_direct(seq_, ev) < 0 ? 17 : 0;
  }
  bool Subscribe(const Address& from, const Address& to, bool connect) {
    snd_seq_port_subscribe_t* subscription = nullptr;
    snd_seq_port_subscribe_alloca(&subscription);
    snd_seq_addr_t sender{static_cast<unsigned char>(from.client), static_cast<unsigned char>(from.port)};
    snd_seq_addr_t dest{static_cast<unsigned char>(to.client), static_cast<unsigned char>(to.port)};
    snd_seq_port_subscribe_set_sender(subscription, &sender);
    snd_seq_port_subscribe_set_dest(subscription, &dest);
    return (connect ? snd_seq_subscribe_port(seq_, subscription)
                    : snd_seq_unsubscribe_port(seq_, subscription)) >= 0;
  }

  void Read() {
    SetCurrentThreadName("MIDI reader");
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    // One slot more than ALSA needs; the last one watches the wake pipe.
    std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
    snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
    fds[static_cast<size_t>(count)] = {wake_[0], POLLIN, 0};
    while (!quit_) {
      // A failed poll, for instance one interrupted by a signal, goes back to the test of quit_.
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (quit_) break;
      snd_seq_event_t* ev = nullptr;
      // The pending call also fetches from the kernel, and the input call runs only when something
      // is there, since it would block on this handle and miss quit_. The loop drains everything
      // because events already in the library's buffer would not wake poll again.
      while (snd_seq_event_input_pending(seq_, 1) > 0 && snd_seq_event_input(seq_, &ev) >= 0 && ev)
        Dispatch(ev);
    }
  }

  // Finds the open input by the event's source address and calls its handler on the reader thread,
  // with mutex_ held throughout so that CloseInput cannot free the state meanwhile.
  void Dispatch(const snd_seq_event_t* ev) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& input : inputs_) {
      if (input->address.client != ev->source.client || input->address.port != ev->source.port) continue;
      if (!input->started) return;
      const uint32_t time = NowMs() - input->startMs;
      if (ev->type == SND_SEQ_EVENT_SYSEX) {
        const auto* data = static_cast<const uint8_t*>(ev->data.ext.ptr);
        input->sysex.insert(input->sysex.end(), data, data + ev->data.ext.len);
        // Only a closing 0xF7 completes a message: F0 01 02 followed by 03 F7 is handed over as
        // one message of five bytes.
        if (!input->sysex.empty() && input->sysex.back() == 0xF7) {
          // A tail whose beginning was dropped, as after StopInput, does not start with 0xF0 and
          // is discarded.
          if (input->sysex.front() == 0xF0)
            input->handler->OnLongMessage(input->sysex.data(), static_cast<int>(input->sysex.size()), time);
          input->sysex.clear();
        } else if (input->sysex.size() > 65536) {
          // Bounds the memory taken by a message whose end never comes.
          input->sysex.clear();
        }
        return;
      }
      uint8_t bytes[16];
      const long n = snd_midi_event_decode(input->decoder, bytes, sizeof bytes,
                                           const_cast<snd_seq_event_t*>(ev));
      // Some sequencer events, such as subscription notices, have no MIDI bytes and end here.
      if (n <= 0) return;
      uint32_t packed = bytes[0];
      if (n > 1) packed |= static_cast<uint32_t>(bytes[1]) << 8;
      if (n > 2) packed |= static_cast<uint32_t>(bytes[2]) << 16;
      input->handler->OnShortMessage(packed, time);
      return;
    }
  }

  snd_seq_t* seq_;
  int client_ = -1;
  int inPort_ = -1;
  int outPort_ = -1;
  // Read end, then write end; -1 while not opened.
  int wake_[2] = {-1, -1};
  std::atomic<bool> quit_{false};
  std::thread reader_;
  // Guards inputs_ and the changing fields of its states between the caller's thread and the
  // reader.
  std::mutex mutex_;
  std::vector<std::unique_ptr<InputState>> inputs_;
  std::vector<std::unique_ptr<Address>> outputs_;
  std::vector<Address> inputDevices_;
  std::vector<Address> outputDevices_;
};

}  // namespace

std::unique_ptr<VMidiSystem> CreateAlsaMidiSystem(const char* clientName) {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return nullptr;
  // The object owns the sequencer from here on, so a failed Setup closes it through the
  // destructor.
  auto system = std::make_unique<CAlsaMidiSystem>(seq);
  if (!system->Setup(clientName)) return nullptr;
  return system;
}

}  // namespace calder::platform
