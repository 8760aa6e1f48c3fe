// Virtual ports shared between processes: the table, two members made with fork(), and a member
// killed while it holds the table's mutex. Each test uses its own name prefix for the shared
// objects and removes them at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/PlatformText.h"
#include "platform/midi/MidiSystem.h"
#include "controls/MidiInputComboBox.h"
#include "platform/window/Controls.h"
#include "vst/VosskMidi.h"
#include "vst/VosskMidiVIO.h"

namespace {

// Keeps only channel messages, as one flat run of bytes. The mutex is there because messages
// arrive on another thread while the test waits.
struct LockedSink : VVosskMidiMessageSink {
  void OnChannelMessage(const uint8_t* b, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex);
    bytes.insert(bytes.end(), b, b + MidiShortMessageLength(b[0]));
  }
  void OnRealTimeMessage(const uint8_t*, uint32_t) override {}
  void OnSystemCommonMessage(const uint8_t*, uint32_t) override {}
  void OnSysexMessage(const VosskMidiSysexBuffer&, uint32_t) override {}
  std::vector<uint8_t> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    // Empties the store as it reads, so the next stage of a test sees only bytes that arrived
    // since.
    return std::exchange(bytes, {});
  }
  std::mutex mutex;
  std::vector<uint8_t> bytes;
};

// One direction of talk between the test and a child process.
struct Pipe {
  // Must be made before the fork, so that both processes hold the same pipe. Each letter sent
  // through it marks a step the other side waits for.
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void Put(char c) { EXPECT_EQ(write(fds[1], &c, 1), 1); }
  char Get() {
    char c = 0;
    // Blocks until a byte arrives. 0 means the read failed, so it is not usable as a signal.
    return read(fds[0], &c, 1) == 1 ? c : 0;
  }
  int fds[2];
};

// Gives each test its own set of shared objects, and helpers for running a second member in a
// child process and waiting for what it does.
class VirtualPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs at the same time apart. Children inherit the variable
    // through fork and so join the same table.
    prefix_ = "calder-test-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    setenv("CALDER_SHARED_PREFIX", prefix_.c_str(), 1);
    // Removes what an earlier run with the same process id may have left, before a member can
    // attach to it.
    CVosskMidiVIO::UnlinkSharedObjects();
  }
  void TearDown() override {
    CVosskMidiVIO::UnlinkSharedObjects();
    std::error_code ignored;
    // The error_code overload does not throw, so a folder that was never made does no harm. The
    // prefix is unset last, since the clean-up needs it.
    std::filesystem::remove_all(calder::platform::UserSocketFolder(), ignored);
    unsetenv("CALDER_SHARED_PREFIX");
  }
  // Returns null on failure instead of asserting, because it also runs in children, which report
  // through their exit status.
  static std::unique_ptr<CVosskMidiPortManager> Member() {
    auto manager = std::make_unique<CVosskMidiPortManager>(std::make_unique<calder::platform::CFakeMidiSystem>());
    if (manager->Init() != 0) return nullptr;
    return manager;
  }
  static CVosskMidiVIO* Hub(VVosskMidiPortManager& manager);
  // Runs body in a child process; its result is the child's exit status.
  static pid_t Fork(const std::function<int()>& body) {
    const pid_t pid = fork();
    // _exit skips the destructors, exit handlers and buffered output copied from the parent, and
    // keeps the child from running on into the test. The different return values tell which step
    // failed.
    if (pid == 0) _exit(body());
    return pid;
  }
  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is mapped above the exit codes used here: SIGKILL, 9, gives 109.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
  template <typename F>
  static bool Within(int ms, F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the deadline, so it is tried at least once even with a limit
    // of 0 ms.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  std::string prefix_;
};

// The table as a member sees it.
const VosskMidiVIOSharedTable* TableOf(CVosskMidiVIO& hub) { return hub.Table(); }

TEST_F(VirtualPorts, FirstMemberInitialisesTheTableSecondTakesRecordOne) {
  // Children are forked before this process starts any thread (a thread holding an allocator
  // lock at the fork would leave the child stuck).
  Pipe go, answer;
  const pid_t child = Fork([&] {
    // Holds the child back until the parent has attached; otherwise the two could swap records.
    if (go.Get() != 'g') return 2;
    CVosskMidiVIO second(nullptr, nullptr);
    if (second.Attach() != 0) return 1;
    answer.Put(static_cast<char>('0' + second.ClientRecord()));
    return 0;
  });
  auto observerless = std::make_unique<CVosskMidiVIO>(nullptr, nullptr);
  ASSERT_EQ(observerless->Attach(), 0);
  const VosskMidiVIOSharedTable* table = TableOf(*observerless);
  EXPECT_EQ(observerless->ClientRecord(), 0);
  // Used and free records form chains of indices that end with -1. With one member, client 0 is
  // used and 1 is the next free one; no port is used, so the free port chain starts at 0.
  EXPECT_EQ(table->firstUsedClient, 0);
  EXPECT_EQ(table->firstFreeClient, 1);
  EXPECT_EQ(table->firstUsedPort, -1);
  EXPECT_EQ(table->firstFreePort, 0);
  for (int i = 0; i < 32; ++i) {
    const std::string expected = "VosskMidiLibClientEvent" + std::to_string(i);
    EXPECT_EQ(calder::platform::WideToUtf8(table->clients[i].eventName), expected);
  }
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(table->ports[i].partner, -1);
    // A fresh table links its ports in order, 0 to 1 and on to 63, which ends the chain.
    EXPECT_EQ(table->ports[i].next, i < 63 ? i + 1 : -1);
  }
  go.Put('g');
  EXPECT_EQ(answer.Get(), '1');
  EXPECT_EQ(Wait(child), 0);
}

TEST_F(VirtualPorts, PublishedPortsReachTheOtherMember) {
  Pipe toChild, toParent;
  // B: sees the port A publishes, sends to it, and sends again after A stopped and started listening.
  const pid_t child = Fork([&]() -> int {
    if (toChild.Get() != 'p') return 1;
    auto b = Member();
    if (!b) return 2;
    VVosskMidiOutputPort* out = nullptr;
    VVosskMidiPort* in = nullptr;
    // Both names are looked up by polling, because B learns of A's ports through the shared table.
    if (!Within(2000, [&] { return (out = b->FindOutputPort("Out X")) && (in = b->FindInputPort("In X")); }))
      return 3;
    if (b->GetPortKind(in) != kVosskMidiVirtualPort || out->Kind() != kVosskMidiVirtualPort) return 4;
    if (b->OpenOutputPort(out) != 0) return 5;
    if (b->SendShortMessage(out, 0x00643C90) != 0) return 6;
    toParent.Put('s');
    if (toChild.Get() != 'c') return 7;  // A is not listening
    if (b->SendShortMessage(out, 0x00643D90) != 0) return 8;
    toParent.Put('s');
    if (toChild.Get() != 'o') return 9;  // A listens again: the old connection is reset
    if (b->SendShortMessage(out, 0x00643E90) != 0) return 10;
    toParent.Put('s');
    return toChild.Get() == 'q' ? 0 : 11;
  });
  auto a = Member();
  ASSERT_NE(a, nullptr);
  VVosskMidiPort* in = nullptr;
  VVosskMidiOutputPort* out = nullptr;
  ASSERT_EQ(a->CreateVirtualPort("In X", "Out X", 7, &in, &out), 0);
  EXPECT_EQ(a->FindInputPort("In X"), in);
  LockedSink sink;
  // Subscribed once for the whole test; closing and reopening the port must not lose the sink.
  ASSERT_EQ(a->Subscribe(in, &sink), 0);
  ASSERT_EQ(a->OpenInputPort(in), 0);
  toChild.Put('p');
  ASSERT_EQ(toParent.Get(), 's');
  // The 's' says only that B's send returned. The bytes may reach the sink later, so they are
  // waited for.
  EXPECT_TRUE(Within(2000, [&] { return sink.bytes.size() >= 3; }));
  EXPECT_EQ(sink.Take(), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
  ASSERT_EQ(a->CloseInputPort(in), 0);  // stops listening
  toChild.Put('c');
  ASSERT_EQ(toParent.Get(), 's');
  // Nothing is expected here, so there is nothing to wait for; the pause gives a wrongly delivered
  // message time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(sink.Take().empty());
  ASSERT_EQ(a->OpenInputPort(in), 0);
  toChild.Put('o');
  ASSERT_EQ(toParent.Get(), 's');
  EXPECT_TRUE(Within(2000, [&] { return sink.bytes.size() >= 3; }));
  // Just the third message: the 0x3D note sent while A was closed is lost, not kept for the
  // reopening.
  EXPECT_EQ(sink.Take(), (std::vector<uint8_t>{0x90, 0x3E, 0x64}));
  toChild.Put('q');
  EXPECT_EQ(Wait(child), 0);
  a->CloseInputPort(in);
  a->Unsubscribe(in, &sink);
}

TEST_F(VirtualPorts, OneInputServesSeveralSenders) {
  Pipe go;
  std::vector<pid_t> children;
  for (int k = 0; k < 2; ++k)
    children.push_back(Fork([&, k]() -> int {
      if (go.Get() != 'g') return 1;
      auto b = Member();
      VVosskMidiOutputPort* o = nullptr;
      if (!b || !Within(2000, [&] { return (o = b->FindOutputPort("Many Out")) != nullptr; })) return 2;
      b->OpenOutputPort(o);
      // The sender is the channel and the counter is the note: k = 1 and i = 5 give 0x00400591,
      // sent as 91 05 40.
      for (int i = 0; i < 20; ++i)  // both keep their connection open while they send
        if (b->SendShortMessage(o, 0x00400090u | static_cast<uint32_t>(k) | (static_cast<uint32_t>(i) << 8)) != 0)
          return 3;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return 0;
    }));
  auto a = Member();
  ASSERT_NE(a, nullptr);
  VVosskMidiPort* in = nullptr;
  VVosskMidiOutputPort* out = nullptr;
  ASSERT_EQ(a->CreateVirtualPort("Many In", "Many Out", 0, &in, &out), 0);
  LockedSink sink;
  a->Subscribe(in, &sink);
  a->OpenInputPort(in);
  // One byte for each child, as each reads exactly one. They are sent after the port is open, so
  // no message can come too early.
  go.Put('g');
  go.Put('g');
  EXPECT_TRUE(Within(3000, [&] {
    std::lock_guard<std::mutex> lock(sink.mutex);
    // Two senders times 20 messages times 3 bytes. The exact count is checked again once both
    // children have ended, so that extra bytes would show.
    return sink.bytes.size() >= 120;
  }));
  for (pid_t c : children) EXPECT_EQ(Wait(c), 0);
  EXPECT_EQ(sink.Take().size(), 120u);
  a->CloseInputPort(in);
  a->Unsubscribe(in, &sink);
}

TEST_F(VirtualPorts, NamesAreCutAndDeletedPortsLeaveEveryList) {
  Pipe go, answer;
  const pid_t child = Fork([&]() -> int {
    if (go.Get() != 'g') return 4;
    auto b = Member();
    if (!b) return 1;
    // The name given has 80 characters; the table keeps 63, and the other member must find the
    // port under the cut name.
    if (!Within(2000, [&] { return b->FindInputPort(std::string(63, 'n')) != nullptr; })) return 2;
    answer.Put('y');
    // A deletes the port: it leaves this member's lists within a watcher wake-up.
    return Within(2000, [&] { return b->FindOutputPort("Short Out") == nullptr; }) ? 0 : 3;
  });
  auto a = Member();
  ASSERT_NE(a, nullptr);
  const std::string longName(80, 'n');
  VVosskMidiPort* in = nullptr;
  VVosskMidiOutputPort* out = nullptr;
  ASSERT_EQ(a->CreateVirtualPort(longName, "Short Out", 0, &in, &out), 0);
  EXPECT_EQ(in->Name(), std::string(63, 'n'));
  go.Put('g');
  ASSERT_EQ(answer.Get(), 'y');
  // The deletion takes both halves of the pair. A's own list must be right at once, while the
  // child is given up to 2 seconds to notice.
  ASSERT_EQ(a->DeleteVirtualPort(in, out), 0);
  EXPECT_EQ(a->FindOutputPort("Short Out"), nullptr);
  EXPECT_EQ(Wait(child), 0);
}

TEST_F(VirtualPorts, AMemberKilledHoldingTheMutexIsReclaimed) {
  Pipe ready;
  const pid_t child = Fork([&]() -> int {
    auto c = Member();
    if (!c) return 1;
    VVosskMidiPort* in = nullptr;
    VVosskMidiOutputPort* out = nullptr;
    if (c->CreateVirtualPort("Dead In", "Dead Out", 0, &in, &out) != 0) return 2;
    CVosskMidiVIO probe(nullptr, nullptr);  // a second member of the same process holds the lock
    if (probe.Attach() != 0 || probe.LockTable() != 0) return 3;
    // Sent only after the lock is taken, so the parent cannot kill the child too early.
    ready.Put('l');
    pause();
    return 4;
  });
  ASSERT_EQ(ready.Get(), 'l');
  kill(child, SIGKILL);
  // Also reaps the child, so its process id does not linger as a zombie when the next member
  // attaches.
  EXPECT_EQ(Wait(child), 100 + SIGKILL);
  auto a = Member();  // attaches although the dead member held the mutex
  ASSERT_NE(a, nullptr);
  CVosskMidiVIO* hub = nullptr;
  CVosskMidiVIO probe(nullptr, nullptr);
  ASSERT_EQ(probe.Attach(), 0);
  hub = &probe;
  // The lock keeps the chain still while it is walked. That it can be taken at all shows the mutex
  // works again after its holder died.
  ASSERT_EQ(hub->LockTable(), 0);
  const VosskMidiVIOSharedTable* table = hub->Table();
  int used = 0;
  for (int i = table->firstUsedClient; i >= 0; i = table->clients[i].next) {
    ++used;
    EXPECT_EQ(table->clients[i].processId, static_cast<uint32_t>(getpid()));
  }
  EXPECT_EQ(used, 2);  // the two members of this process; the dead one's records are free again
  EXPECT_EQ(table->firstUsedPort, -1);
  hub->UnlockTable();
  EXPECT_EQ(a->FindInputPort("Dead In"), nullptr);
}

// The settings page's MIDI input combo: the system's inputs and a shared port, then only the
// system's inputs once the shared kind is removed; a port deleted after the list was read is
// of no kind.
TEST_F(VirtualPorts, TheMidiInputComboShowsTheManagersPorts) {
  auto system = std::make_unique<calder::platform::CFakeMidiSystem>();
  for (const char* name : {"USB Keys", "Drum Pads"}) {
    system->inputs.emplace_back();
    system->inputs.back().name = name;
  }
  // Sets up the one manager for the whole process, which the combo boxes read their ports from; it
  // has to exist before they are created.
  ASSERT_EQ(CreateMidiPortManager(std::move(system)), 0);
  VVosskMidiPortManager* manager = GetMidiPortManager();
  ASSERT_NE(GetMidiInputPortList(), nullptr);
  VVosskMidiPort* in = nullptr;
  VVosskMidiOutputPort* out = nullptr;
  ASSERT_EQ(manager->CreateVirtualPort("Remote In", "Remote Out", 0, &in, &out), 0);

  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, u"settings", WS_POPUP, RECT{0, 0, 300, 200}, nullptr, 0));
  CMidiInputComboBox combo;
  ASSERT_TRUE(combo.CreateCombo(WS_VISIBLE, RECT{10, 10, 200, 150}, &parent, 5));
  // Two system inputs and one shared port, with the system's first.
  ASSERT_EQ(combo.GetCount(), 3);
  EXPECT_EQ(combo.GetText(0), u"USB Keys");
  EXPECT_EQ(combo.GetText(1), u"Drum Pads");
  EXPECT_EQ(combo.GetText(2), u"Remote In");
  EXPECT_EQ(combo.GetPort(2), in);

  CMidiInputComboBox systemOnly;
  ASSERT_TRUE(systemOnly.CreateCombo(WS_VISIBLE, RECT{10, 40, 200, 180}, &parent, 6));
  // Affects this combo's list only; the first one still shows the shared port in row 2.
  systemOnly.RemoveDevicePorts(kMidiPortKindShared);
  ASSERT_EQ(systemOnly.GetCount(), 2);
  EXPECT_EQ(systemOnly.GetText(1), u"Drum Pads");

  ASSERT_EQ(manager->DeleteVirtualPort(in, out), 0);
  // The combo is not told of the deletion and still hands out the old pointer. The list no longer
  // knows that port and answers with no kind, which is how the next call finds the row to drop.
  EXPECT_EQ(GetMidiInputPortList()->GetPortKind(combo.GetPort(2)), kMidiPortKindNone);
  combo.RemoveDevicePorts(kMidiPortKindNone);
  EXPECT_EQ(combo.GetCount(), 2);
  combo.DestroyWindow();
  systemOnly.DestroyWindow();
  parent.DestroyWindow();
  // Deleted after the windows that use it. The list getter then returns null again, so no manager
  // is left for a later test.
  DeleteMidiPortManager();
  EXPECT_EQ(GetMidiInputPortList(), nullptr);
}

}  // namespace
