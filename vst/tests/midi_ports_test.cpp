/*
 * Drives a MIDI port manager over a fake MIDI system, so that device names, incoming messages and
 * failures can be set by hand. Input injected into the fake travels through the manager and an
 * opened port to a subscribed sink, which records it; output is read back from the fake's own
 * lists. The tests subscribe a sink before opening its port and take it off again before the sink
 * goes away. The byte-stream parser and the system-exclusive buffer are tested directly, without a
 * manager. The last test talks to the real ALSA sequencer and is skipped where there is none.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include <memory>
#include <vector>

#include "platform/midi/MidiSystem.h"
#include "vst/VosskMidi.h"
#include "vst/VosskMidiVIO.h"

using calder::platform::CFakeMidiSystem;

namespace {

// Records what a port delivers.
struct RecordingSink : VVosskMidiMessageSink {
  struct Call {
    // Tells which callback ran: 1 channel, 2 real time, 3 system common, 4 system exclusive. The
    // parser's expected results use the same numbers.
    int slot;
    std::vector<uint8_t> bytes;
    uint32_t time;
  };
  // The status byte decides how many bytes are copied, so b[0] must be one: 0x90 records three
  // bytes, 0xC2 two, while a data byte would record none.
  void OnChannelMessage(const uint8_t* b, uint32_t t) override { Add(1, b, MidiShortMessageLength(b[0]), t); }
  void OnRealTimeMessage(const uint8_t* b, uint32_t t) override { Add(2, b, 1, t); }
  void OnSystemCommonMessage(const uint8_t* b, uint32_t t) override { Add(3, b, MidiShortMessageLength(b[0]), t); }
  // Records the full length handed over and does not stop at an 0xF7, so a message cut to the size
  // of its buffer shows up as cut.
  void OnSysexMessage(const VosskMidiSysexBuffer& s, uint32_t t) override { Add(4, s.data, s.length, t); }
  // Copies the bytes, so a recorded call stays valid when the caller reuses its buffer after the
  // callback.
  void Add(int slot, const uint8_t* b, int n, uint32_t t) { calls.push_back({slot, std::vector<uint8_t>(b, b + n), t}); }
  std::vector<Call> calls;
};

// The default inputs include two names that differ in case, which the default port lookup depends
// on. Device indices follow the order of the lists, so "Keys" is input 0 and "Synth" is output 0.
struct ManagerFixture {
  explicit ManagerFixture(std::vector<std::string> inputs = {"Keys", "Q-DSP MIDI 1", "q-dsp MIDI"},
                          std::vector<std::string> outputs = {"Synth", "Module"}) {
    auto system = std::make_unique<CFakeMidiSystem>();
    for (auto& name : inputs) {
      system->inputs.emplace_back();
      system->inputs.back().name = name;
    }
    for (auto& name : outputs) {
      system->outputs.emplace_back();
      system->outputs.back().name = name;
    }
    // Taken before the move, which leaves system empty. This pointer owns nothing; the tests use
    // it to inject input and read output while the manager lives.
    fake = system.get();
    // Built with false, the manager answers kVosskMidiNotSupported when asked for a virtual port,
    // so these tests need no objects shared between processes.
    manager = std::make_unique<CVosskMidiPortManager>(std::move(system), false);
    // EXPECT because gtest's ASSERT macros cannot be used in a constructor; a failed Init is
    // reported and the test body still runs.
    EXPECT_EQ(manager->Init(), 0);
  }
  CFakeMidiSystem* fake;
  std::unique_ptr<CVosskMidiPortManager> manager;
};

TEST(MidiLibrary, ShortMessageLengthOfEveryByte) {
  for (int b = 0; b < 256; ++b) {
    // Zero remains for the data bytes 0x00 to 0x7F and for 0xF0, 0xF1, 0xF4, 0xF5, 0xF7, 0xF9 and
    // 0xFD, which have no short message length here.
    int expected = 0;
    if ((b >= 0x80 && b <= 0xBF) || (b >= 0xE0 && b <= 0xEF) || b == 0xF2) expected = 3;
    else if ((b >= 0xC0 && b <= 0xDF) || b == 0xF3) expected = 2;
    else if (b == 0xF6 || b == 0xF8 || b == 0xFA || b == 0xFB || b == 0xFC || b == 0xFE || b == 0xFF) expected = 1;
    EXPECT_EQ(MidiShortMessageLength(static_cast<uint8_t>(b)), expected) << std::hex << b;
  }
  EXPECT_EQ(MidiShortMessageLength(0xC5), 2);
  EXPECT_EQ(MidiShortMessageLength(0xE0), 3);
  EXPECT_EQ(MidiShortMessageLength(0xF8), 1);
  EXPECT_EQ(MidiShortMessageLength(0xF1), 0);
  EXPECT_EQ(MidiShortMessageLength(0x40), 0);
}

TEST(MidiLibrary, InputDeliversToSinksWithTheManagersClock) {
  ManagerFixture f;
  VVosskMidiPort* keys = f.manager->FindInputPort("Keys");
  ASSERT_NE(keys, nullptr);
  RecordingSink sink;
  ASSERT_EQ(f.manager->Subscribe(keys, &sink), 0);
  // Read before opening: the port takes its time offset while it opens, and the millisecond clock
  // may tick between that and a read after it.
  const uint32_t opened = f.manager->GetTime();
  ASSERT_EQ(f.manager->OpenInputPort(keys), 0);
  // Short messages are packed with the status in the lowest byte: 0x00003C93 is 93 3C 00. A
  // note-on with velocity 0 must reach the sink as a note-off on the same channel with velocity
  // 64, hence 83 3C 40 in hex.
  f.fake->Deliver(0, 0x00003C93, 5);  // note-on, velocity 0
  f.fake->Deliver(0, 0xF8, 6);
  f.fake->Deliver(0, 0x000201F2, 7);
  // A program change has one data byte, so only C2 7F of the packed value may arrive.
  f.fake->Deliver(0, 0x00007FC2, 8);
  ASSERT_EQ(sink.calls.size(), 4u);
  EXPECT_EQ(sink.calls[0].slot, 1);
  EXPECT_EQ(sink.calls[0].bytes, (std::vector<uint8_t>{0x83, 0x3C, 64}));
  // The delivered time is the device's stamp, here 5, plus the offset taken at opening. The offset
  // is not known exactly, so it is bounded by a clock reading from before the opening and one from
  // after the delivery.
  EXPECT_GE(sink.calls[0].time, 5 + opened);
  EXPECT_LE(sink.calls[0].time, 5 + f.manager->GetTime());
  EXPECT_EQ(sink.calls[1].slot, 2);
  EXPECT_EQ(sink.calls[2].slot, 3);
  EXPECT_EQ(sink.calls[2].bytes, (std::vector<uint8_t>{0xF2, 0x01, 0x02}));
  EXPECT_EQ(sink.calls[3].bytes, (std::vector<uint8_t>{0xC2, 0x7F}));
  EXPECT_EQ(f.manager->Unsubscribe(keys, &sink), 0);
  EXPECT_EQ(f.manager->CloseInputPort(keys), 0);
}

TEST(MidiLibrary, ReferenceCountsAndAnswers) {
  ManagerFixture f;
  VVosskMidiPort* keys = f.manager->FindInputPort("Keys");
  EXPECT_EQ(f.manager->OpenInputPort(keys), 0);
  // Openings are counted: after two, the first close leaves the port open, the second closes it
  // and a third is refused.
  EXPECT_EQ(f.manager->OpenInputPort(keys), 0);
  EXPECT_EQ(f.manager->CloseInputPort(keys), 0);
  EXPECT_TRUE(f.manager->IsInputPortOpen(keys));
  EXPECT_EQ(f.manager->CloseInputPort(keys), 0);
  EXPECT_FALSE(f.manager->IsInputPortOpen(keys));
  EXPECT_EQ(f.manager->CloseInputPort(keys), kVosskMidiNotOpen);
  EXPECT_EQ(f.manager->OpenInputPort(nullptr), kVosskMidiNoPort);
  RecordingSink sink;
  EXPECT_EQ(f.manager->Subscribe(keys, &sink), 0);
  EXPECT_EQ(f.manager->Subscribe(keys, &sink), kVosskMidiAlreadyPresent);
  EXPECT_EQ(f.manager->Unsubscribe(keys, &sink), 0);
  EXPECT_EQ(f.manager->Unsubscribe(keys, &sink), kVosskMidiNotPresent);
  // The two queries answer a missing port differently: one with 5, the other with -1.
  EXPECT_EQ(f.manager->GetPortKind(nullptr), 5);
  EXPECT_EQ(f.manager->GetPortKindOrNone(nullptr), -1);
  EXPECT_EQ(f.manager->GetPortKind(keys), kVosskMidiSystemPort);
  EXPECT_EQ(f.manager->GetPortDeviceIndex(keys), 0);
  // The base hub supports no virtual ports.
  VVosskMidiPort* in = nullptr;
  VVosskMidiOutputPort* out = nullptr;
  EXPECT_EQ(f.manager->CreateVirtualPort("a", "b", 0, &in, &out), kVosskMidiNotSupported);
  // Makes the fake refuse the next opening. The manager must answer with its own error code and
  // leave the port closed, without counting the failed attempt as an opening.
  f.fake->failOpenInput = 4;
  EXPECT_EQ(f.manager->OpenInputPort(keys), kVosskMidiInputOpenFailed);
  EXPECT_FALSE(f.manager->IsInputPortOpen(keys));
}

TEST(MidiLibrary, ListsInDeviceOrderAndTheDefaultPort) {
  ManagerFixture f;
  std::vector<VVosskMidiPort*> inputs;
  f.manager->ListInputPorts(&inputs);
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0]->Name(), "Keys");
  EXPECT_EQ(inputs[2]->Name(), "q-dsp MIDI");
  ASSERT_NE(f.manager->FindDefaultInputPort(), nullptr);
  // The match is case-sensitive: "Q-DSP MIDI 1" is chosen although "Keys" comes first, and a
  // system that has only the lower-case name has no default port.
  EXPECT_EQ(f.manager->FindDefaultInputPort()->Name(), "Q-DSP MIDI 1");
  ManagerFixture lower({"q-dsp MIDI", "Keys"});
  EXPECT_EQ(lower.manager->FindDefaultInputPort(), nullptr);
  EXPECT_EQ(lower.manager->FindInputPort("keys"), nullptr);  // exact names only
}

TEST(MidiLibrary, SysexGoesOutInPiecesOf256) {
  ManagerFixture f;
  VVosskMidiOutputPort* synth = f.manager->FindOutputPort("Synth");
  // 600 bytes make pieces of 256, 256 and 88. The 0xF7 is the very last byte, so it must end the
  // third piece.
  std::vector<uint8_t> message(600, 0x11);
  message.front() = 0xF0;
  message.back() = 0xF7;
  VosskMidiSysexBuffer buffer(message.data(), 600, false);
  EXPECT_EQ(f.manager->SendSysex(synth, buffer), kVosskMidiNotOpen);
  ASSERT_EQ(f.manager->OpenOutputPort(synth), 0);
  ASSERT_EQ(f.manager->SendSysex(synth, buffer), 0);
  // A reference, not a copy: the later checks of pieces.back() see the pieces added by the sends
  // that follow.
  auto& pieces = f.fake->outputs[0].pieces;
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 256u);
  EXPECT_EQ(pieces[1].size(), 256u);
  EXPECT_EQ(pieces[2].size(), 88u);
  EXPECT_EQ(pieces[2].back(), 0xF7);
  // Only up to the first 0xF7; the whole buffer without one.
  uint8_t early[] = {0xF0, 0x7E, 0xF7, 0x55, 0x55};
  VosskMidiSysexBuffer stop(early, 5, false);
  ASSERT_EQ(f.manager->SendSysex(synth, stop), 0);
  EXPECT_EQ(pieces.back().size(), 3u);
  uint8_t open[] = {0xF0, 0x01, 0x02};
  ASSERT_EQ(f.manager->SendSysex(synth, VosskMidiSysexBuffer(open, 3, false)), 0);
  EXPECT_EQ(pieces.back().size(), 3u);
  ASSERT_EQ(f.manager->SendShortMessage(synth, 0x00643C90), 0);
  EXPECT_EQ(f.fake->outputs[0].shortMessages.back(), 0x00643C90u);
  f.fake->failSend = 1;
  EXPECT_EQ(f.manager->SendShortMessage(synth, 0x00643C90), kVosskMidiSendFailed);
  EXPECT_EQ(f.manager->CloseOutputPort(synth), 0);
  // Closing the last opening of an output resets the device, once.
  EXPECT_EQ(f.fake->outputs[0].resets, 1);
}

TEST(MidiLibrary, SysexBufferOperations) {
  uint8_t a[] = {0xF0, 0x7E, 0x10, 0x01, 0xF7, 0x33};
  uint8_t b[] = {0xF0, 0x7E, 0x10, 0x01, 0xF7, 0x44};
  uint8_t bad[] = {0xF0, 0x7E, 0x90, 0xF7};
  VosskMidiSysexBuffer x(a, 6, false), y(b, 6, false), z(bad, 4, false);
  // The 0xF7 is at index 4, so the message is 5 bytes long and the 0x33 after it does not count.
  // That is also why x equals y, although their sixth bytes differ.
  EXPECT_EQ(x.MessageLength(), 5);
  EXPECT_TRUE(x.IsValid());
  // Invalid because 0x90 has its high bit set, which no data byte inside a system-exclusive
  // message may have.
  EXPECT_FALSE(z.IsValid());
  EXPECT_TRUE(x.Equals(y));  // equal up to the 0xF7
  // 0xFF and 0xFE cannot be data bytes, so the pattern can give them a meaning of their own: 0xFF
  // accepts the 0x7E, and 0xFE accepts the rest, 0x01 0xF7, although the pattern is a byte shorter
  // than the message. The other values must agree, so 0x11 against 0x10 fails.
  const uint8_t pattern[] = {0xF0, 0xFF, 0x10, 0xFE};
  EXPECT_TRUE(x.Matches(pattern, 4));
  const uint8_t other[] = {0xF0, 0xFF, 0x11, 0xFE};
  EXPECT_FALSE(x.Matches(other, 4));
  VosskMidiSysexBuffer copy;
  // Assignment makes a deep copy, so the copy does not depend on the array behind x.
  copy = x;
  EXPECT_TRUE(copy.ownsData);
  EXPECT_NE(copy.data, x.data);
  EXPECT_TRUE(copy.Equals(x));
}

TEST(MidiLibrary, SysexInputNeedsBuffers) {
  ManagerFixture f;
  VVosskMidiPort* keys = f.manager->FindInputPort("Keys");
  RecordingSink sink;
  f.manager->Subscribe(keys, &sink);
  f.manager->OpenInputPort(keys);
  // 18 bytes, two more than the buffers set below can hold. The sink then gets the first 16,
  // without the closing 0xF7.
  const std::vector<uint8_t> message = {0xF0, 0x7E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xF7};
  f.fake->DeliverLong(0, message, 1);
  EXPECT_TRUE(sink.calls.empty());  // no buffers: not received
  ASSERT_EQ(f.manager->SetSysexBuffers(keys, 16, 2), 0);
  EXPECT_TRUE(f.manager->IsInputPortOpen(keys));  // closed and opened again
  f.fake->DeliverLong(0, message, 1);
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0].slot, 4);
  EXPECT_EQ(sink.calls[0].bytes, std::vector<uint8_t>(message.begin(), message.begin() + 16));
  f.manager->CloseInputPort(keys);
  f.manager->Unsubscribe(keys, &sink);
}

TEST(MidiLibrary, ThruConnections) {
  ManagerFixture f;
  VVosskMidiPort* keys = f.manager->FindInputPort("Keys");
  VVosskMidiOutputPort* synth = f.manager->FindOutputPort("Synth");
  VVosskMidiOutputPort* module = f.manager->FindOutputPort("Module");
  ASSERT_EQ(f.manager->OpenOutputPort(synth), 0);
  // The input is still closed here, so the connection is only remembered. An input has at most one
  // thru output, which is why the second request is refused even for another output.
  ASSERT_EQ(f.manager->ConnectThru(keys, synth), 0);
  EXPECT_EQ(f.manager->ConnectThru(keys, module), kVosskMidiThruPresent);
  EXPECT_EQ(f.manager->GetThruOutput(keys), synth);
  ASSERT_EQ(f.manager->OpenInputPort(keys), 0);  // the system connection is made when it opens
  ASSERT_EQ(f.fake->thru.size(), 1u);
  EXPECT_EQ(f.fake->thru[0], std::make_pair(0, 0));
  // Naming the wrong output removes nothing; the real connection is still there for the next call
  // to undo, even though the input is open.
  EXPECT_EQ(f.manager->DisconnectThru(keys, module), kVosskMidiNotPresent);
  EXPECT_EQ(f.manager->DisconnectThru(keys, synth), 0);
  EXPECT_TRUE(f.fake->thru.empty());
  f.manager->CloseInputPort(keys);
}

TEST(MidiLibrary, ObserversHearOfPortChanges) {
  ManagerFixture f;
  struct Observer : VVosskMidiPortObserver {
    void OnPortChange(int change, void*) override { changes.push_back(change); }
    std::vector<int> changes;
  } observer;
  EXPECT_EQ(f.manager->AddPortObserver(&observer), 0);
  EXPECT_EQ(f.manager->AddPortObserver(&observer), kVosskMidiAlreadyPresent);
  VVosskMidiPort* keys = f.manager->FindInputPort("Keys");
  EXPECT_EQ(f.manager->RemoveInputPort(keys), 0);
  // A refused removal must not notify: the observer ends with two entries, 0 for the removal and 1
  // for the addition.
  EXPECT_EQ(f.manager->RemoveInputPort(keys), kVosskMidiNotPresent);
  EXPECT_EQ(f.manager->AddInputPort(keys), 0);
  EXPECT_EQ(observer.changes, (std::vector<int>{0, 1}));
  EXPECT_EQ(f.manager->RemovePortObserver(&observer), 0);
  EXPECT_EQ(f.manager->RemovePortObserver(&observer), kVosskMidiNotPresent);
}

TEST(MidiLibrary, VirtualInputParser) {
  struct Case {
    // The bytes fed in one at a time, and the callbacks expected from them as slot and bytes, in
    // order.
    std::vector<uint8_t> in;
    std::vector<std::pair<int, std::vector<uint8_t>>> out;
  };
  // Running status lets data bytes reuse the last channel status, so 3E 64 after a complete note
  // becomes 90 3E 64. A real-time byte may fall inside a message: F8 is delivered first and the
  // note still completes. Data without a status is dropped. The long system-exclusive message has
  // 19 bytes and is cut to the 16 of the buffer.
  const Case cases[] = {
      {{0x90, 0x3C, 0x64, 0x3E, 0x64}, {{1, {0x90, 0x3C, 0x64}}, {1, {0x90, 0x3E, 0x64}}}},
      {{0x90, 0x3C, 0xF8, 0x64}, {{2, {0xF8}}, {1, {0x90, 0x3C, 0x64}}}},
      {{0xC0, 0x05, 0x06}, {{1, {0xC0, 0x05}}, {1, {0xC0, 0x06}}}},
      {{0xF2, 0x01, 0x02, 0xF6}, {{3, {0xF2, 0x01, 0x02}}, {3, {0xF6}}}},
      {{0xF3, 0x07, 0x40}, {{3, {0xF3, 0x07}}}},  // F3 clears running status: 0x40 dropped
      {{0x3C, 0x40, 0xF9, 0xF1, 0x10, 0xF4, 0xF5, 0xF7}, {}},
      {{0x90, 0x3C, 0xB0, 0x07, 0x7F}, {{1, {0xB0, 0x07, 0x7F}}}},  // incomplete note replaced
      {{0xF0, 0x7E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0xF7},
       {{4, {0xF0, 0x7E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}}}},
      {{0xF0, 0x7E, 0x01, 0xF7}, {{4, {0xF0, 0x7E, 0x01, 0xF7}}}},
      {{0xF0, 0x7E, 0x90, 0x3C, 0x64}, {{1, {0x90, 0x3C, 0x64}}}},  // a status byte aborts the message
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    uint8_t buffer[16];
    // A fixed clock, so each callback must carry the time 7.
    CVosskMidiStreamParser parser(&sink, [] { return 7u; });
    parser.SetSysexBuffer(buffer, sizeof buffer);
    for (uint8_t b : c.in) parser.Feed(b);
    ASSERT_EQ(sink.calls.size(), c.out.size()) << testing::PrintToString(c.in);
    for (size_t i = 0; i < c.out.size(); ++i) {
      EXPECT_EQ(sink.calls[i].slot, c.out[i].first);
      EXPECT_EQ(sink.calls[i].bytes, c.out[i].second);
      EXPECT_EQ(sink.calls[i].time, 7u);
    }
  }
  RecordingSink sink;  // without a buffer a system-exclusive message is skipped
  CVosskMidiStreamParser parser(&sink, [] { return 0u; });
  // The 3C after the skipped message must be dropped too, as there is no running status yet; only
  // the complete note at the end arrives.
  for (uint8_t b : {0xF0, 0x7E, 0x01, 0xF7, 0x3C, 0x90, 0x3C, 0x64}) parser.Feed(b);
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
}

TEST(MidiLibrary, AlsaSequencerPorts) {
  struct stat st {};
  if (stat("/dev/snd/seq", &st) != 0)
    GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq is absent)";
  auto system = calder::platform::CreateAlsaMidiSystem("Calder test");
  ASSERT_NE(system, nullptr);
  // The kernel's "Midi Through" port is both an output and an input: what goes out comes back.
  auto outputs = system->OutputNames();
  auto inputs = system->InputNames();
  int out = -1, in = -1;
  for (size_t i = 0; i < outputs.size(); ++i)
    if (outputs[i].find("Midi Through") != std::string::npos) out = static_cast<int>(i);
  for (size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i].find("Midi Through") != std::string::npos) in = static_cast<int>(i);
  if (out < 0 || in < 0) GTEST_SKIP() << "no Midi Through port";
  CVosskMidiPortManager manager(std::move(system), false);
  ASSERT_EQ(manager.Init(), 0);
  VVosskMidiPort* input = manager.FindInputPort(inputs[static_cast<size_t>(in)]);
  VVosskMidiOutputPort* output = manager.FindOutputPort(outputs[static_cast<size_t>(out)]);
  ASSERT_TRUE(input && output);
  struct Sink : RecordingSink {
    std::mutex m;
  } sink;
  manager.Subscribe(input, &sink);
  ASSERT_EQ(manager.OpenInputPort(input), 0);
  ASSERT_EQ(manager.OpenOutputPort(output), 0);
  ASSERT_EQ(manager.SendShortMessage(output, 0x00643C90), 0);
  // The message comes back through the kernel at some later time. The loop ends with the first
  // delivery and gives up after 24000 waits of 5 ms, about two minutes.
  for (int i = 0; i < 24000 && sink.calls.empty(); ++i) usleep(5000);
  ASSERT_FALSE(sink.calls.empty());
  EXPECT_EQ(sink.calls[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
  // The sink is declared after the manager and so is destroyed before it; it must be unsubscribed
  // by then.
  manager.CloseInputPort(input);
  manager.Unsubscribe(input, &sink);
}

}  // namespace
