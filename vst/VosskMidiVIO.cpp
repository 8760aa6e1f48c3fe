// Shared virtual MIDI ports. See the header for the threads.
#include "vst/VosskMidiVIO.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/PlatformSync.h"
#include "platform/PlatformText.h"

using calder::platform::CNamedEvent;
using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;

// ---- parser ------------------------------------------------------------------------------------

void CVosskMidiStreamParser::Feed(uint8_t byte) {
  // Real-time bytes may come between any two others, so they are handled first and leave the
  // parser's state alone: F0 01 F8 02 F7 gives F8 at once and later the whole message F0 01 02 F7.
  // The sink gets a pointer to a single byte.
  if (byte >= 0xF8) {
    if (byte != 0xF9) sink_->OnRealTimeMessage(&byte, clock_());
    return;
  }
  if (inSysex_) {
    if (byte == 0xF7) {
      // A full buffer drops what follows, the closing F7 included: with room for four bytes, F0 01
      // 02 03 04 F7 is passed on as F0 01 02 03.
      if (sysexLength_ < sysexSize_) sysex_[sysexLength_++] = byte;
      inSysex_ = false;
      VosskMidiSysexBuffer message(sysex_, static_cast<uint16_t>(sysexLength_), false);
      sink_->OnSysexMessage(message, clock_());
      return;
    }
    if (byte < 0x80) {
      if (sysexLength_ < sysexSize_) sysex_[sysexLength_++] = byte;
      return;
    }
    // What was collected is dropped unreported, and the new status byte is handled below like any
    // other.
    inSysex_ = false;  // another status byte aborts the message
  }
  if (byte >= 0x80) {
    Status(byte);
    return;
  }
  if (common_) {
    data_[count_++] = byte;
    // F2 takes two data bytes, F3 one. Status has cleared running_, so data bytes after the
    // complete message fall away until the next status byte.
    if ((common_ == 0xF2 && count_ == 2) || (common_ == 0xF3 && count_ == 1)) {
      const uint8_t message[3] = {common_, data_[0], data_[1]};
      sink_->OnSystemCommonMessage(message, clock_());
      common_ = 0;
      count_ = 0;
    }
    return;
  }
  if (!running_) return;  // data without running status
  data_[count_++] = byte;
  // The mask joins the two groups: C5 and D5 both give C0, while E5 gives E0 and takes two data
  // bytes.
  const int needed = (running_ & 0xE0) == 0xC0 ? 1 : 2;  // programs and channel pressure take one
  if (count_ == needed) {
    const uint8_t message[3] = {running_, data_[0], data_[1]};
    sink_->OnChannelMessage(message, clock_());
    // running_ stays, so that 90 3C 40 3E 40 gives two note-ons from one status byte.
    count_ = 0;
  }
}

// Drops half-collected data and decides what the next data bytes belong to. A channel status stays
// in force as running status; F0 to F7 end it.
void CVosskMidiStreamParser::Status(uint8_t byte) {
  count_ = 0;
  common_ = 0;
  if (byte < 0xF0) {
    running_ = byte;
    return;
  }
  running_ = 0;
  switch (byte) {
    case 0xF0:
      if (sysex_ && sysexSize_ > 0) {
        inSysex_ = true;
        sysexLength_ = 0;
        // F0 is kept as part of the message and takes up one byte of the buffer.
        sysex_[sysexLength_++] = byte;
      }
      break;  // without a buffer the data bytes fall away (no running status)
    case 0xF2:
    case 0xF3:
      common_ = byte;
      break;
    case 0xF6: {
      // F6 has no data bytes, so it goes out at once, as a pointer to the status byte alone.
      sink_->OnSystemCommonMessage(&byte, clock_());
      break;
    }
    default:  // F1, F4, F5, F7
      break;
  }
}

// ---- ends --------------------------------------------------------------------------------------

namespace {

// Mixes the process id with a counter, so that an end which opens again gets another id and thus
// another socket path. Process 1234 starts with 38706 and goes on with 13673. 0 is passed over
// because it means in the table that nobody listens.
uint16_t NewSocketId() {
  static std::atomic<uint32_t> counter{0};
  for (;;) {
    const uint32_t id = (static_cast<uint32_t>(getpid()) * 2654435761u + counter.fetch_add(1) * 40503u) & 0xFFFF;
    if (id) return static_cast<uint16_t>(id);
  }
}

// send may take only part of the bytes, so the loop goes on with the rest: if 100 of 256 are
// taken, the next call offers 156. MSG_NOSIGNAL turns a receiver that has gone into the error
// EPIPE; without it the signal could end the process. Returns 0 or the errno value.
int SendAll(int fd, const uint8_t* bytes, int length) {
  while (length > 0) {
    const ssize_t sent = send(fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += sent;
    length -= static_cast<int>(sent);
  }
  return 0;
}

int ConnectLocal(const std::string& path, int* fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero, which the copy below includes.
  if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Kept before close, which may change errno.
    const int error = errno;
    close(s);
    return error;
  }
  *fd = s;
  return 0;
}

// The parameter is a reference to the array, so sizeof covers all 64 units. At most 63 are copied
// and the last stays zero as the end mark: a name of 80 units keeps its first 63.
void SetName(char16_t (&field)[64], const std::string& name) {
  std::memset(field, 0, sizeof field);
  const std::u16string wide = Utf8ToWide(name);
  std::copy_n(wide.begin(), std::min<size_t>(wide.size(), 63), field);
}

std::string GetName(const char16_t (&field)[64]) {
  // The limit of 64 also ends the reading of a field that has no zero.
  size_t n = 0;
  while (n < 64 && field[n]) ++n;
  return WideToUtf8(std::u16string_view(field, n));
}

// A name as the table keeps it (at most 63 UTF-16 units).
std::string CutName(const std::string& name) {
  // The creator's ends must carry the same name as those that other processes make from the table,
  // since DeletePort finds a port by comparing names.
  char16_t field[64];
  SetName(field, name);
  return GetName(field);
}

bool ProcessGone(uint32_t pid) {
  // Signal 0 only asks whether the process exists. A refusal for lack of rights also means that it
  // does, so ESRCH alone counts as gone. Process id 0 marks a free record and would address the
  // caller's own process group.
  return pid != 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

// This process's input end of one port record. Several processes can have an end for the same
// record, but the one that finds socketId 0 when it opens becomes the listener and gets the bytes;
// the others are open without receiving. listenFd_ is 0 or more in the listener and -1 otherwise.
class CVosskMidiVIOInEndpoint : public VVosskMidiPort {
 public:
  CVosskMidiVIOInEndpoint(CVosskMidiVIO* hub, int record, std::string name, int partner)
      : hub_(hub), record_(record), name_(std::move(name)), partner_(partner) {}
  ~CVosskMidiVIOInEndpoint() override {
    Close();
    StopListening();  // also when the table could not be locked: no reader outlives its end
  }

  int Init() override { return kVosskMidiOk; }
  int Open() override {
    if (open_) return kVosskMidiOk;
    if (const int result = hub_->LockTable()) return result;
    const int result = OpenLocked();
    hub_->UnlockTable();
    return result;
  }
  // With the table locked.
  int OpenLocked() {
    if (open_) return kVosskMidiOk;
    VosskMidiVIOPortRecord& record = hub_->Table()->ports[record_];
    // 0 means that nobody listens yet. Testing and claiming it under the table's lock keeps two
    // processes from both becoming the listener.
    if (record.socketId == 0) {
      const uint16_t id = NewSocketId();
      const std::string path = hub_->SocketPath(record_, id);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (path.empty() || path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return errno;
      // bind fails when a file is already there, so a leftover at this path has to go first.
      unlink(path.c_str());
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
        const int error = errno;
        close(fd);
        return error;
      }
      // The reader sleeps in poll until a sender connects or the pipe wakes it: without the pipe
      // it could never be stopped.
      if (pipe(wake_) != 0) {
        const int error = errno;
        wake_[0] = wake_[1] = -1;
        close(fd);
        unlink(path.c_str());
        return error;
      }
      // Set before the thread starts, as the reader polls listenFd_ at once and StopListening
      // needs path_ to undo a failed start.
      listenFd_ = fd;
      socketId_ = id;
      path_ = path;
      if (!calder::platform::TryStartThread(reader_, [this] { Read(); })) {
        StopListening();
        return EAGAIN;
      }
      // Published last, once the reader runs: from here on senders can find the id and connect.
      // The table keeps it in network byte order, so whoever reads it applies ntohs.
      record.socketId = htons(id);
    }
    open_ = true;
    return kVosskMidiOk;
  }
  // Closing the listener joins the reader thread, so a sink must not call this from within a
  // message. An end that does not listen has nothing in the table and needs no lock.
  int Close() override {
    if (!open_) return kVosskMidiOk;
    if (listenFd_ < 0) {
      open_ = false;
      return kVosskMidiOk;
    }
    if (const int result = hub_->LockTable()) return result;
    CloseLocked();
    hub_->UnlockTable();
    return kVosskMidiOk;
  }
  // With the table locked (the reader thread never takes the table's lock).
  void CloseLocked() {
    if (!open_) return;
    if (listenFd_ >= 0) {
      VosskMidiVIOPortRecord& record = hub_->Table()->ports[record_];
      // Cleared only while it is still this end's id. DeletePort or Reclaim may have freed the
      // record before this end closes, and another port may be using it by now.
      if (ntohs(record.socketId) == socketId_) record.socketId = 0;
      StopListening();
    }
    open_ = false;
  }
  int GetSysexBuffers(int* size, int* count) override {
    if (size) *size = sysexSize_;
    if (count) *count = sysexCount_;
    return kVosskMidiOk;
  }
  int SetSysexBuffers(int size, int count) override {
    if (size == sysexSize_ && count == sysexCount_) return kVosskMidiOk;
    const bool wasOpen = open_;
    // The reader's parsers hold a pointer into sysex_, so the reader has to be gone before the
    // vector is reassigned. Connected senders lose their connection and make a new one at a later
    // send.
    if (wasOpen) Close();
    sysexSize_ = std::clamp(size, 0, 65535);
    sysexCount_ = std::max(count, 0);
    // The count decides only whether there is a buffer. With none, the parser gets no buffer and
    // system exclusive data falls away.
    sysex_.assign(sysexCount_ > 0 ? static_cast<size_t>(sysexSize_) : 0, 0);
    return wasOpen ? Open() : kVosskMidiOk;
  }
  int Subscribe(VVosskMidiMessageSink* sink) override { return sinks_.Subscribe(sink); }
  int Unsubscribe(VVosskMidiMessageSink* sink) override { return sinks_.Unsubscribe(sink); }
  int ConnectThru(VVosskMidiOutputPort*) override { return kVosskMidiUnsupportedByPort; }
  int DisconnectThru() override { return kVosskMidiOk; }
  bool IsOpen() const override { return open_; }
  int Kind() const override { return kVosskMidiVirtualPort; }
  int DeviceIndex() const override { return record_; }
  const std::string& Name() const override { return name_; }
  VVosskMidiOutputPort* PartnerOutput() const override;
  // The port's reader thread receives the bytes itself, from every sender at once.
  int ReadByte(uint8_t*) override { return listenFd_ >= 0 ? kVosskMidiUnsupportedByPort : kVosskMidiNotOpen; }
  bool IsListening() const { return listenFd_ >= 0; }
  int Partner() const { return partner_; }

 private:
  // Serves every connected sender; each connection has its own parser (running status).
  void Read() {
    calder::platform::SetCurrentThreadName("Virtual MIDI in");
    struct Connection {
      int fd;
      std::unique_ptr<CVosskMidiStreamParser> parser;
    };
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    uint8_t bytes[256];
    for (;;) {
      // Built again for each round: entry 0 is the wake pipe, entry 1 the listening socket, and
      // entry i from 2 on belongs to connections[i - 2].
      fds.assign({{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}});
      for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents) break;
      if (fds[1].revents & POLLIN) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          auto parser = std::make_unique<CVosskMidiStreamParser>(&sinks_, [this] { return hub_->Time(); });
          if (!sysex_.empty()) parser->SetSysexBuffer(sysex_.data(), sysexSize_);
          connections.push_back({fd, std::move(parser)});
        }
      }
      // The bound is what was polled. A connection accepted just above has no entry yet and waits
      // for the next round.
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        Connection& c = connections[i - 2];
        const ssize_t n = recv(c.fd, bytes, sizeof bytes, 0);
        if (n <= 0) {  // closed by the peer (or failed): the next one is served
          close(c.fd);
          // Only marked here and removed after the loop; removing it now would shift the
          // connections that the remaining entries stand for.
          c.fd = -1;
          continue;
        }
        for (ssize_t k = 0; k < n; ++k) c.parser->Feed(bytes[k]);
      }
      connections.erase(std::remove_if(connections.begin(), connections.end(),
                                       [](const Connection& c) { return c.fd < 0; }),
                        connections.end());
    }
    for (const Connection& c : connections) close(c.fd);
  }

  // Stops the reader and lets go of the listening socket and the wake pipe (no table needed).
  void StopListening() {
    // The order matters: wake the reader, wait for its end, and only then close the descriptors it
    // was using. Each is set to -1, so that a second call, such as the destructor's after Close,
    // does nothing.
    if (wake_[1] >= 0) (void)!write(wake_[1], "q", 1);
    if (reader_.joinable()) reader_.join();
    if (listenFd_ >= 0) {
      close(listenFd_);
      unlink(path_.c_str());
      listenFd_ = -1;
    }
    for (int& fd : wake_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  CVosskMidiVIO* hub_;
  int record_;
  std::string name_;
  int partner_;
  CVosskMidiSinkFanout sinks_;
  std::vector<uint8_t> sysex_;
  int sysexSize_ = 0;
  int sysexCount_ = 0;
  bool open_ = false;
  int listenFd_ = -1;
  uint16_t socketId_ = 0;
  std::string path_;
  int wake_[2] = {-1, -1};
  std::thread reader_;
};

// This process's output end of one port record. The connection to the listener is made by the
// first send that finds one and is kept for later sends. sendMutex_ guards fd_ and keeps messages
// from two threads from mixing; open_ is atomic because Send reads it before taking the mutex.
class CVosskMidiVIOOutEndpoint : public VVosskMidiOutputPort {
 public:
  CVosskMidiVIOOutEndpoint(CVosskMidiVIO* hub, int record, std::string name, int partner)
      : hub_(hub), record_(record), name_(std::move(name)), partner_(partner) {}
  ~CVosskMidiVIOOutEndpoint() override {
    if (fd_ >= 0) close(fd_);
  }
  void OnChannelMessage(const uint8_t* bytes, uint32_t) override {
    Send(bytes, MidiShortMessageLength(bytes[0]));
  }
  void OnRealTimeMessage(const uint8_t* bytes, uint32_t) override {
    Send(bytes, MidiShortMessageLength(bytes[0]));
  }
  void OnSystemCommonMessage(const uint8_t* bytes, uint32_t) override {
    Send(bytes, MidiShortMessageLength(bytes[0]));
  }
  void OnSysexMessage(const VosskMidiSysexBuffer& buffer, uint32_t) override { SendSysex(buffer); }

  int Init() override { return kVosskMidiOk; }
  int SendSysex(const VosskMidiSysexBuffer& buffer) override {
    return Send(buffer.data, buffer.MessageLength());
  }
  int SendShortMessage(uint32_t message) override {
    const uint8_t bytes[3] = {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                              static_cast<uint8_t>(message >> 16)};
    return Send(bytes, MidiShortMessageLength(bytes[0]));
  }
  int Open() override {
    open_ = true;
    return kVosskMidiOk;
  }
  int Close() override {
    // The connection stays up, and sends after the next Open use it again.
    open_ = false;
    return kVosskMidiOk;
  }
  bool IsOpen() const override { return open_; }
  int Kind() const override { return kVosskMidiVirtualPort; }
  int DeviceIndex() const override { return record_; }
  const std::string& Name() const override { return name_; }
  VVosskMidiPort* PartnerInput() const override;
  int Partner() const { return partner_; }

  // Sends to the listening input end; bytes sent while nobody listens are dropped (0). A
  // connection the receiver reset is made again once and the bytes sent again.
  int Send(const uint8_t* bytes, int length) {
    if (!open_) return kVosskMidiNotOpen;
    if (!bytes || length <= 0) return kVosskMidiOk;
    // The table's lock is taken inside this one, so code that holds the table must not call Send:
    // each side could wait for the other.
    std::lock_guard<std::mutex> lock(sendMutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0) {
        if (const int result = hub_->LockTable()) return result;
        // Read anew for each connection, because a listener that closed and opened again has a new
        // id and path.
        const uint16_t id = ntohs(hub_->Table()->ports[record_].socketId);
        hub_->UnlockTable();
        if (id == 0) return kVosskMidiOk;
        if (const int error = ConnectLocal(hub_->SocketPath(record_, id), &fd_)) {
          fd_ = -1;
          return error;
        }
      }
      const int error = SendAll(fd_, bytes, length);
      if (error == 0) return kVosskMidiOk;
      close(fd_);
      fd_ = -1;
      // Only a reset or a broken pipe leads to the second attempt, which looks up the listener
      // again and sends from the first byte, so that a new listener gets the whole message. If
      // that fails too, the message is dropped and the result is still kVosskMidiOk.
      if (error != ECONNRESET && error != EPIPE) return kVosskMidiOk;  // dropped
    }
    return kVosskMidiOk;
  }

 private:
  CVosskMidiVIO* hub_;
  int record_;
  std::string name_;
  int partner_;
  std::atomic<bool> open_{false};
  std::mutex sendMutex_;
  int fd_ = -1;
};

// ---- hub ---------------------------------------------------------------------------------------

namespace {

// Walks the links instead of the records, so the head needs no case of its own: with 0, 1 and 2
// chained, taking out 1 makes record 0 point to 2. An index that is not on the list changes
// nothing. The links are record numbers, which hold wherever a process maps the table.
template <typename Record>
void Unlink(Record* records, int32_t* head, int index) {
  for (int32_t* link = head; *link >= 0; link = &records[*link].next) {
    if (*link == index) {
      *link = records[index].next;
      records[index].next = -1;
      return;
    }
  }
}

template <typename Record>
void PushHead(Record* records, int32_t* head, int index) {
  // next serves the free and the used list alike, so a record must be unlinked from the one before
  // it is pushed on the other.
  records[index].next = *head;
  *head = index;
}

// Chains all records on the two free lists in the order 0, 1, 2 and so on, with -1 as the end, and
// leaves the used lists empty. The zeroed fields already mean no process and no listener.
void InitialiseTable(uint8_t* bytes) {
  auto* table = reinterpret_cast<VosskMidiVIOSharedTable*>(bytes);
  std::memset(table, 0, sizeof *table);
  table->firstUsedClient = -1;
  table->firstFreeClient = 0;
  for (int i = 0; i < CVosskMidiVIO::kClientCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, CVosskMidiVIO::kEventFormat, i);
    for (int k = 0; name[k]; ++k) table->clients[i].eventName[k] = static_cast<char16_t>(name[k]);
    table->clients[i].next = i + 1 < CVosskMidiVIO::kClientCount ? i + 1 : -1;
  }
  table->firstUsedPort = -1;
  table->firstFreePort = 0;
  for (int i = 0; i < CVosskMidiVIO::kPortCount; ++i) {
    // Needs its own value, as 0 would name record 0 as the partner.
    table->ports[i].partner = -1;
    table->ports[i].next = i + 1 < CVosskMidiVIO::kPortCount ? i + 1 : -1;
  }
}

std::string EventName(const VosskMidiVIOClientRecord& record) {
  std::string name;
  for (int i = 0; i < 32 && record.eventName[i]; ++i) name.push_back(static_cast<char>(record.eventName[i]));
  return name;
}

}  // namespace

CVosskMidiVIO::CVosskMidiVIO(VVosskMidiVirtualPortObserver* observer, VVosskMidiPortManager* manager)
    : observer_(observer), manager_(manager) {}

// Looked up at each call, so the result is null for partner -1 and while this process holds no
// ends at that record.
VVosskMidiOutputPort* CVosskMidiVIOInEndpoint::PartnerOutput() const { return hub_->OutputAt(partner_); }
VVosskMidiPort* CVosskMidiVIOOutEndpoint::PartnerInput() const { return hub_->InputAt(partner_); }

VVosskMidiPort* CVosskMidiVIO::InputAt(int record) const {
  return record >= 0 && record < kPortCount ? inputs_[record] : nullptr;
}
VVosskMidiOutputPort* CVosskMidiVIO::OutputAt(int record) const {
  return record >= 0 && record < kPortCount ? outputs_[record] : nullptr;
}

// Listener and senders build the same path from the record and the id in host byte order: record 3
// with id 38706 gives port-3-38706 in the socket folder.
std::string CVosskMidiVIO::SocketPath(int record, uint16_t socketId) const {
  if (socketFolder_.empty()) return {};
  return socketFolder_ + "/port-" + std::to_string(record) + "-" + std::to_string(socketId);
}

void CVosskMidiVIO::UnlinkSharedObjects() {
  calder::platform::CRobustSharedRegion::Unlink(kMappingName);
  for (int i = 0; i < kClientCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, kEventFormat, i);
    CNamedEvent::Unlink(name);
  }
}

// On 0 the caller holds the lock and must call UnlockTable; on an error it does not hold it. When
// the last holder died with the lock, the records of dead processes are cleared before the caller
// sees the table.
int CVosskMidiVIO::LockTable() {
  bool ownerDied = false;
  if (const int result = region_.Lock(&ownerDied)) return result;
  if (ownerDied) Reclaim();
  return 0;
}

void CVosskMidiVIO::UnlockTable() { region_.Unlock(); }

// Moves the records of processes that no longer exist back to the free lists. The table must be
// locked. The result tells the caller whether the other members should be signalled, which has to
// wait until the lock is released.
bool CVosskMidiVIO::Reclaim() {
  VosskMidiVIOSharedTable* table = Table();
  bool changed = false;
  for (int32_t i = table->firstUsedClient; i >= 0;) {
    // Read first, because PushHead makes next point into the free list.
    const int32_t next = table->clients[i].next;
    if (ProcessGone(table->clients[i].processId)) {
      Unlink(table->clients, &table->firstUsedClient, i);
      table->clients[i].processId = 0;
      PushHead(table->clients, &table->firstFreeClient, i);
      CNamedEvent::Unlink(EventName(table->clients[i]));
      changed = true;
    }
    i = next;
  }
  for (int32_t i = table->firstUsedPort; i >= 0;) {
    const int32_t next = table->ports[i].next;
    VosskMidiVIOPortRecord& port = table->ports[i];
    if (ProcessGone(port.processId)) {
      // The path is built from socketId, so the file is removed before the record is cleared.
      if (port.socketId) unlink(SocketPath(i, ntohs(port.socketId)).c_str());
      // The surviving partner must not go on naming a record that another port may take.
      if (port.partner >= 0 && port.partner < kPortCount) table->ports[port.partner].partner = -1;
      Unlink(table->ports, &table->firstUsedPort, i);
      std::memset(&port, 0, offsetof(VosskMidiVIOPortRecord, partner));
      port.partner = -1;
      PushHead(table->ports, &table->firstFreePort, i);
      changed = true;
    }
    i = next;
  }
  return changed;
}

// Wakes the watcher of each member, this process's own included. The names are gathered under the
// lock and the events set after it is released, so that the woken watchers find the table free.
// The caller must not hold the lock.
void CVosskMidiVIO::SignalAll() {
  std::vector<std::string> names;
  if (LockTable() != 0) return;
  for (int32_t i = Table()->firstUsedClient; i >= 0; i = Table()->clients[i].next)
    names.push_back(EventName(Table()->clients[i]));
  UnlockTable();
  for (const std::string& name : names) CNamedEvent::SetByName(name);
}

// Joins the shared table: takes a client record, opens its event, makes ends for the ports that
// are already published and starts the watcher. The observer hears of these ports only after the
// lock is released. A second call while attached does nothing.
int CVosskMidiVIO::Attach() {
  if (attached_) return kVosskMidiOk;
  socketFolder_ = calder::platform::UserSocketFolder();
  if (const int result = region_.Open(kMappingName, sizeof(VosskMidiVIOSharedTable), &InitialiseTable))
    return result;
  if (const int result = LockTable()) return result;
  // Comes before a record is looked for, so that those of dead members can be taken.
  const bool reclaimed = Reclaim();
  VosskMidiVIOSharedTable* table = Table();
  const int32_t record = table->firstFreeClient;
  if (record < 0) {
    UnlockTable();
    return kVosskMidiNoClientRecord;
  }
  Unlink(table->clients, &table->firstFreeClient, record);
  PushHead(table->clients, &table->firstUsedClient, record);
  table->clients[record].processId = static_cast<uint32_t>(getpid());
  clientRecord_ = record;
  eventName_ = EventName(table->clients[record]);
  CNamedEvent::Unlink(eventName_);  // a dead member's event starts again unset
  if (!event_.Open(eventName_, true)) {
    const int error = errno;
    // Gives the client record back, or it would stay taken as long as this process lives.
    table->clients[record].processId = 0;
    Unlink(table->clients, &table->firstUsedClient, record);
    PushHead(table->clients, &table->firstFreeClient, record);
    UnlockTable();
    return error ? error : kVosskMidiNoHub;
  }
  std::vector<PairChange> added, removed;
  const int result = Synchronise(&added, &removed);
  UnlockTable();
  // Set before the thread is tried, because Detach returns at once unless it is set and would then
  // undo nothing.
  attached_ = true;
  quit_ = false;
  if (!calder::platform::TryStartThread(watcher_, [this] { Watch(); })) {
    Detach(false);  // the ends made above go again, unreported
    return EAGAIN;
  }
  Report(added, 0);
  if (reclaimed) SignalAll();
  return result;
}

CVosskMidiVIO::~CVosskMidiVIO() { Detach(true); }

// Leaves in the reverse order: the watcher first, then the ends, the client record and last the
// mapping they all use. It joins the watcher, so an observer must not destroy the hub from a call
// made on that thread.
void CVosskMidiVIO::Detach(bool report) {
  if (!attached_) return;
  attached_ = false;
  // Set before the event, so that the woken watcher sees it and ends.
  quit_ = true;
  event_.Set();
  if (watcher_.joinable()) watcher_.join();
  std::vector<PairChange> local;
  if (LockTable() == 0) {
    // The ends are only taken out of the arrays here. They are deleted after the unlock, because
    // an input end's destructor locks the table itself, and after the report, so that the observer
    // still gets live pointers.
    for (int r = 0; r < kPortCount; ++r) {
      if (inputs_[r] || outputs_[r]) local.push_back({inputs_[r], outputs_[r]});
      inputs_[r] = nullptr;
      outputs_[r] = nullptr;
    }
    UnlockTable();
  }
  if (report) Report(local, 1);
  for (const PairChange& p : local) {
    delete p.input;
    delete p.output;
  }
  if (LockTable() == 0) {
    VosskMidiVIOSharedTable* table = Table();
    // The record may have been reclaimed and given to another process, so it is freed only while
    // it bears this process's id.
    if (clientRecord_ >= 0 && table->clients[clientRecord_].processId == static_cast<uint32_t>(getpid())) {
      Unlink(table->clients, &table->firstUsedClient, clientRecord_);
      table->clients[clientRecord_].processId = 0;
      PushHead(table->clients, &table->firstFreeClient, clientRecord_);
    }
    UnlockTable();
  }
  event_.Close();
  CNamedEvent::Unlink(eventName_);
  region_.Close();
}

// Makes both ends for a record while the caller holds the table's lock, which is why the input is
// opened by OpenLocked. The arrays are filled only when both ends are open, so a failure leaves
// them as they were.
int CVosskMidiVIO::MakeEnds(int record, int partner, const std::string& inputName,
                            const std::string& outputName) {
  auto* input = new CVosskMidiVIOInEndpoint(this, record, inputName, partner);
  auto* output = new CVosskMidiVIOOutEndpoint(this, record, outputName, partner);
  int result = input->OpenLocked();
  if (result == 0) result = output->Open();
  if (result != 0) {
    delete output;
    // The input's Close would lock the table again: undo the listening end by hand.
    delete input;
    return result;
  }
  inputs_[record] = input;
  outputs_[record] = output;
  return 0;
}

// Brings this process's ends in line with the locked table by comparing it with the arrays, so a
// signal need not say which record changed. The caller reports both lists after unlocking and then
// deletes the removed ends.
int CVosskMidiVIO::Synchronise(std::vector<PairChange>* added, std::vector<PairChange>* removed) {
  VosskMidiVIOSharedTable* table = Table();
  for (int32_t r = table->firstUsedPort; r >= 0; r = table->ports[r].next) {
    // Ends that exist already are left alone. This also covers ports made here, for which
    // CreatePorts wakes this process's own watcher.
    if (inputs_[r]) continue;
    const VosskMidiVIOPortRecord& port = table->ports[r];
    // On a failure the pairs made so far remain in added, and the free list is not looked at.
    if (const int result = MakeEnds(r, port.partner, GetName(port.inputName), GetName(port.outputName)))
      return result;
    added->push_back({inputs_[r], outputs_[r]});
  }
  // Ends at a free record belong to a port that was deleted or whose process has gone.
  for (int32_t r = table->firstFreePort; r >= 0; r = table->ports[r].next) {
    if (!inputs_[r] && !outputs_[r]) continue;
    removed->push_back({inputs_[r], outputs_[r]});
    inputs_[r] = nullptr;
    outputs_[r] = nullptr;
  }
  return 0;
}

// change is 0 for pairs that were added and 1 for pairs that are going. Called without the table's
// lock, which the observer may need for what it does with the ports.
void CVosskMidiVIO::Report(const std::vector<PairChange>& pairs, int change) {
  if (!observer_) return;
  for (const PairChange& p : pairs) observer_->OnVirtualPortChange(change, p.input, p.output);
}

// Runs on its own thread until quit_ is set or the table fails it. A signal makes it match the
// ends with the table; in between it looks for dead processes, which cannot signal their own end.
void CVosskMidiVIO::Watch() {
  calder::platform::SetCurrentThreadName("Virtual MIDI watch");
  int idle = 0;
  while (!quit_) {
    const bool changed = event_.Wait(100);
    if (quit_) break;
    if (!changed) {
      // Ten waits of 100 ms without a signal make up the second.
      if (++idle < 10) continue;
      idle = 0;  // once a second: members and publishers that are gone
      bool reclaimed = false;
      if (LockTable() == 0) {
        reclaimed = Reclaim();
        UnlockTable();
      }
      if (reclaimed) SignalAll();
      continue;
    }
    std::vector<PairChange> added, removed;
    if (LockTable() != 0) break;
    const int result = Synchronise(&added, &removed);
    UnlockTable();
    Report(added, 0);
    Report(removed, 1);
    // Deleted after the report, and without the lock that the input's destructor takes.
    for (const PairChange& p : removed) {
      delete p.input;
      delete p.output;
    }
    if (result != 0) break;
  }
}

// Makes one port, or two that name each other as partners when partnerInputName is given. Ends are
// opened and records published under one lock, so that other members see both ports or neither.
// The pointers handed back belong to the hub, which deletes them in DeletePort, Watch or Detach.
int CVosskMidiVIO::CreatePorts(const std::string& inputName, const std::string& outputName, int32_t userValue,
                               const std::string* partnerInputName, const std::string& partnerOutputName,
                               int32_t partnerUserValue, VVosskMidiPort** input, VVosskMidiOutputPort** output,
                               VVosskMidiPort** partnerInput, VVosskMidiOutputPort** partnerOutput) {
  if (!attached_) return kVosskMidiNoHub;
  if (const int result = LockTable()) return result;
  VosskMidiVIOSharedTable* table = Table();
  const int32_t d = table->firstFreePort;
  // Both records are chosen before either is taken. With 4 and then 7 at the front of the free
  // list, d is 4 with partner 7, and g is 7 with partner 4.
  const int32_t g = d >= 0 ? table->ports[d].next : -1;
  if (d < 0 || (partnerInputName && g < 0)) {
    UnlockTable();
    return kVosskMidiNoPortRecord;
  }
  int result = MakeEnds(d, partnerInputName ? g : -1, CutName(inputName), CutName(outputName));
  if (result == 0 && partnerInputName) {
    result = MakeEnds(g, d, CutName(*partnerInputName), CutName(partnerOutputName));
    if (result != 0) {
      // CloseLocked clears the socketId in the table and marks the end closed, so that the delete
      // below does not ask for the lock that is already held.
      inputs_[d]->CloseLocked();
      delete inputs_[d];
      delete outputs_[d];
      inputs_[d] = nullptr;
      outputs_[d] = nullptr;
    }
  }
  if (result != 0) {
    UnlockTable();
    return result;
  }
  // Opening the ends has already written socketId into the record, so the fields are set one by
  // one and the record is not cleared.
  auto publish = [&](int32_t r, const std::string& in, const std::string& out, int32_t value, int32_t partner) {
    VosskMidiVIOPortRecord& port = table->ports[r];
    SetName(port.inputName, in);
    SetName(port.outputName, out);
    port.processId = static_cast<uint32_t>(getpid());
    port.userValue = value;
    port.partner = partner;
    Unlink(table->ports, &table->firstFreePort, r);
    PushHead(table->ports, &table->firstUsedPort, r);
  };
  publish(d, inputName, outputName, userValue, partnerInputName ? g : -1);
  if (partnerInputName) publish(g, *partnerInputName, partnerOutputName, partnerUserValue, d);
  // Copied while the lock is held, as the watcher may change the arrays once it is released.
  std::vector<PairChange> added = {{inputs_[d], outputs_[d]}};
  if (partnerInputName) added.push_back({inputs_[g], outputs_[g]});
  UnlockTable();
  Report(added, 0);
  SignalAll();
  if (input) *input = added[0].input;
  if (output) *output = added[0].output;
  if (partnerInput) *partnerInput = partnerInputName ? added[1].input : nullptr;
  if (partnerOutput) *partnerOutput = partnerInputName ? added[1].output : nullptr;
  return kVosskMidiOk;
}

// Deletes the first used record whose names match; an end passed as null is not compared. Names
// decide, so the port may have been created by another process. The ends held here are deleted
// too, which leaves the caller's pointers invalid. Without a match the result is still
// kVosskMidiOk.
int CVosskMidiVIO::DeletePort(VVosskMidiPort* input, VVosskMidiOutputPort* output) {
  if (!attached_) return kVosskMidiNoHub;
  if (const int result = LockTable()) return result;
  VosskMidiVIOSharedTable* table = Table();
  std::vector<PairChange> removed;
  for (int32_t r = table->firstUsedPort; r >= 0; r = table->ports[r].next) {
    VosskMidiVIOPortRecord& port = table->ports[r];
    if ((input && GetName(port.inputName) != input->Name()) ||
        (output && GetName(port.outputName) != output->Name()))
      continue;
    if (inputs_[r] || outputs_[r]) removed.push_back({inputs_[r], outputs_[r]});
    inputs_[r] = nullptr;
    outputs_[r] = nullptr;
    if (port.partner >= 0 && port.partner < kPortCount) table->ports[port.partner].partner = -1;
    Unlink(table->ports, &table->firstUsedPort, r);
    // This also clears socketId. A listening end, here or in another process, still stops its
    // reader and removes its socket file when it is deleted.
    std::memset(&port, 0, offsetof(VosskMidiVIOPortRecord, partner));
    port.partner = -1;
    PushHead(table->ports, &table->firstFreePort, r);
    // The loop could not go on from here: the record's next now leads into the free list.
    break;
  }
  UnlockTable();
  Report(removed, 1);
  for (const PairChange& p : removed) {
    delete p.input;
    delete p.output;
  }
  // The other members find the record on the free list and drop their own ends.
  SignalAll();
  return kVosskMidiOk;
}
