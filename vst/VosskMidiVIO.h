#pragma once
// Virtual MIDI ports shared between the processes of one user. Every member process attaches to
// one table of members and ports in a named shared memory region (a robust process-shared mutex
// at its head guards it, so a member that dies holding it does not block the others); each member
// has a named event through which the others tell it that the table changed, and a watcher thread
// that mirrors the table's ports into its manager's lists. MIDI sent to a port's output end in any
// member travels over a local socket (in the user's private socket folder) to the input end in
// the member that listens for it, where it is parsed and delivered to the input's sinks.
//
// Records of members and publishers that no longer run are reclaimed (a process that is gone
// cannot detach), so crashed programs neither use up the table nor leave ports behind.
//
// Threads: Attach, CreatePorts, DeletePort and detaching on the user-interface thread; the
// watcher thread; one reader thread per listening input end (the sinks are called there).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi/SharedObjects.h"
#include "vst/VosskMidi.h"

#pragma pack(push, 1)
struct VosskMidiVIOClientRecord {
  uint32_t processId;
  char16_t eventName[32];
  int32_t next;
};
struct VosskMidiVIOPortRecord {
  char16_t inputName[64];
  char16_t outputName[64];
  uint32_t processId;
  uint16_t socketId;  // of the listening input end, in network byte order; 0 when nobody listens
  uint16_t padding;
  int32_t userValue;
  int32_t partner;
  int32_t next;
};
struct VosskMidiVIOSharedTable {
  VosskMidiVIOClientRecord clients[32];
  int32_t firstUsedClient;
  int32_t firstFreeClient;
  VosskMidiVIOPortRecord ports[64];
  int32_t firstUsedPort;
  int32_t firstFreePort;
};
#pragma pack(pop)
static_assert(sizeof(VosskMidiVIOClientRecord) == 72);
static_assert(sizeof(VosskMidiVIOPortRecord) == 276);
static_assert(sizeof(VosskMidiVIOSharedTable) == 19984);

// The MIDI parser of a virtual input: running status, real-time bytes delivered at once,
// system-exclusive messages into the port's buffer, system common messages.
class CVosskMidiStreamParser {
 public:
  CVosskMidiStreamParser(VVosskMidiMessageSink* sink, std::function<uint32_t()> clock)
      : sink_(sink), clock_(std::move(clock)) {}
  // The buffer system-exclusive messages are gathered in (null: they are skipped).
  void SetSysexBuffer(uint8_t* buffer, int size) {
    sysex_ = buffer;
    sysexSize_ = size;
  }
  void Feed(uint8_t byte);

 private:
  void Status(uint8_t byte);
  VVosskMidiMessageSink* sink_;
  std::function<uint32_t()> clock_;
  uint8_t* sysex_ = nullptr;
  int sysexSize_ = 0;
  uint8_t running_ = 0;   // channel running status, 0 for none
  uint8_t common_ = 0;    // system common status waiting for data
  uint8_t data_[2] = {};
  int count_ = 0;
  bool inSysex_ = false;  // inside F0 ... F7
  int sysexLength_ = 0;
};

class CVosskMidiVIOInEndpoint;
class CVosskMidiVIOOutEndpoint;

class CVosskMidiVIO : public VVosskMidiVIO {
 public:
  static constexpr int kClientCount = 32;
  static constexpr int kPortCount = 64;
  static constexpr char kMappingName[] = "VosskMidiVIOSharedMapping";
  static constexpr char kEventFormat[] = "VosskMidiLibClientEvent%d";

  CVosskMidiVIO(VVosskMidiVirtualPortObserver* observer, VVosskMidiPortManager* manager);
  ~CVosskMidiVIO() override;  // detaches

  int Attach() override;
  int CreatePorts(const std::string& inputName, const std::string& outputName, int32_t userValue,
                  const std::string* partnerInputName, const std::string& partnerOutputName,
                  int32_t partnerUserValue, VVosskMidiPort** input, VVosskMidiOutputPort** output,
                  VVosskMidiPort** partnerInput, VVosskMidiOutputPort** partnerOutput) override;
  int DeletePort(VVosskMidiPort* input, VVosskMidiOutputPort* output) override;

  // For the ends and tests.
  int LockTable();
  void UnlockTable();
  VosskMidiVIOSharedTable* Table() const {
    return reinterpret_cast<VosskMidiVIOSharedTable*>(region_.Data());
  }
  int ClientRecord() const { return clientRecord_; }
  std::string SocketPath(int record, uint16_t socketId) const;
  uint32_t Time() const { return manager_ ? manager_->GetTime() : 0; }
  // This process's ends of a port record (null when none).
  VVosskMidiPort* InputAt(int record) const;
  VVosskMidiOutputPort* OutputAt(int record) const;
  // Removes the region and the events of the current prefix (tests clean up with it).
  static void UnlinkSharedObjects();

 private:
  struct PairChange {
    CVosskMidiVIOInEndpoint* input;
    CVosskMidiVIOOutEndpoint* output;
  };
  int Synchronise(std::vector<PairChange>* added, std::vector<PairChange>* removed);
  bool Reclaim();
  void SignalAll();
  void Watch();
  // Stops the watcher, deletes this member's ends (reported as removed when `report`) and gives
  // back its client record and event.
  void Detach(bool report);
  int MakeEnds(int record, int partner, const std::string& inputName, const std::string& outputName);
  void Report(const std::vector<PairChange>& pairs, int change);

  VVosskMidiVirtualPortObserver* observer_;
  VVosskMidiPortManager* manager_;
  calder::platform::CRobustSharedRegion region_;
  calder::platform::CNamedEvent event_;
  std::string eventName_;
  std::string socketFolder_;
  int clientRecord_ = -1;
  bool attached_ = false;
  // Per port record, this process's ends (changed only with the table locked).
  CVosskMidiVIOInEndpoint* inputs_[kPortCount] = {};
  CVosskMidiVIOOutEndpoint* outputs_[kPortCount] = {};
  std::thread watcher_;
  std::atomic<bool> quit_{false};
};
