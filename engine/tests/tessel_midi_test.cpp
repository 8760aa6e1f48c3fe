/*
 * Feeds raw MIDI bytes to the two input rings and compares the resulting calls on the execution
 * and the listener with expected texts. Bytes are first written to a ring and take effect only
 * when that ring is parsed, which also updates the per-channel state held by the MIDI input.
 * Further tests cover the limits of one parse, full rings, resets, clock tempo, and the curves for
 * velocity and volume. A manual clock supplies the time stamps for tempo measurement.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/TesselMidi.h"
#include "engine/tests/RecordingExecution.h"
#include "testing/CountingAllocator.h"

namespace calder::testing {
namespace {

using Calls = std::vector<std::string>;

// A MIDI input wired to a recording execution and listener.
struct MidiFixture {
  ScopedPlatform<ManualClockPlatform> platform;
  CTesselMidi midi;
  // Takes the address of midi, so midi is declared first. The link back from midi to the execution
  // is made in the constructor body.
  RecordingExecution execution{44100, 256, kTesselPartCount, &midi};
  RecordingListener listener;
  MidiFixture() {
    midi.SetExecution(&execution);
    // The listener writes into the execution's own list, so a single comparison also checks the
    // order between execution calls and listener calls.
    listener.sink = &execution.calls;
    midi.SetListener(&listener);
  }
  void Feed(int ring, const std::vector<uint8_t>& bytes) {
    CTesselMidiBuffer& r = ring == 1 ? midi.Ring1() : midi.Ring2();
    // A write is all or nothing, so a refused write must stop the helper here. The loop that
    // follows is needed because one Parse handles a limited number of messages and can leave bytes
    // unread.
    ASSERT_TRUE(r.WriteBytes(bytes.data(), static_cast<int>(bytes.size())));
    while (r.HasUnread()) r.Parse();
  }
};

struct Script {
  const char* name;
  int ring;
  std::vector<uint8_t> bytes;
  Calls expected;
  // These settings are applied before the bytes are fed. The defaults mean that each channel plays
  // its own part, velocities pass unchanged and program changes are obeyed.
  int midiMode = 0;
  int basicChannel = 0;
  int velocityCurve = 0;
  bool ignoreProgramChanges = false;
};

TEST(MidiParser, ByteScriptsReachTheExecutionAsCalls) {
  // Looked up from the table, so the note-off script checks that the curve is applied without
  // fixing its value here.
  const int curve1At64 = kTesselVelocityCurves[1][64];
  // Channels are port * 16 plus the low four status bits, so port 3 with 0x9F is 63. Bank 2 and 5
  // give 2 * 128 + 5 = 261. Offset bytes come lowest first, so 0x90, 0x80, 0, 0 is 32912. Pitch
  // bend 127, 127 is 16383, and (16383 - 8192) / 8192 = 0.99987793. Controllers divide by 127,
  // channel pressure by 128. A footswitch value of 10 counts as released, so it leaves the toggle
  // alone.
  const Script scripts[] = {
      {"note on", 2, {0x90, 60, 100}, {"NoteOn(0,60,100,0)"}},
      {"running status", 2, {0x91, 60, 100, 62, 90}, {"NoteOn(1,60,100,0)", "NoteOn(1,62,90,0)"}},
      {"velocity 0 releases with 127 whatever the curve", 2, {0x90, 60, 0}, {"NoteOff(0,60,127)"},
       0, 0, 5},
      {"note-off velocity goes through the curve", 2, {0x80, 60, 64},
       {Call("NoteOff", {0, 60, double(curve1At64)})}, 0, 0, 1},
      {"port prefix selects channels 16..", 2, {0xF5, 1, 0x90, 60, 100}, {"NoteOn(16,60,100,0)"}},
      {"a raw port byte beyond the ports is clamped", 1, {0xF5, 0x7F, 0x9F, 1, 2},
       {"NoteOn(63,1,2,0)"}},
      {"a basic channel beyond the channels is clamped", 2, {0x90, 1, 2}, {"NoteOn(63,1,2,0)"}, 2,
       500},
      {"port prefix holds for the rest of the call", 2, {0xF5, 3, 0x9F, 1, 2, 0x90, 3, 4},
       {"NoteOn(63,1,2,0)", "NoteOn(48,3,4,0)"}},
      {"offset prefix applies to the next note-on only", 2,
       {0xF4, 188, 0, 0, 0, 0xB0, 1, 5, 0x90, 60, 100, 0x90, 62, 100},
       {"SetPartModWheel(0,0.0393700786)", "NoteOn(0,60,100,188)", "NoteOn(0,62,100,0)"}},
      {"offset bytes are never status bytes", 2, {0xF4, 0x90, 0x80, 0, 0, 0x90, 60, 100},
       {"NoteOn(0,60,100,32912)"}},
      {"mode 1 drops other channels with their data", 2, {0x94, 60, 100, 0x93, 61, 100},
       {"NoteOn(3,61,100,0)"}, 1, 3},
      {"mode 2 sends everything to the basic channel", 2, {0x94, 60, 100}, {"NoteOn(3,60,100,0)"},
       2, 3},
      {"the first ring keeps mode 0", 1, {0x94, 60, 100}, {"NoteOn(4,60,100,0)"}, 1, 3},
      {"bank select and program change", 2, {0xB0, 0, 2, 0xB0, 32, 5, 0xC0, 7},
       {"SelectPartProgram(0,261,7)", "L:OnPartProgram(0,261,7)"}},
      {"program changes can be ignored", 2, {0xB0, 0, 2, 0xB0, 32, 5, 0xC0, 7}, {}, 0, 0, 0, true},
      {"the first ring does not tell the listener", 1, {0xC2, 9}, {"SelectPartProgram(2,0,9)"}},
      {"pitch bend extremes", 2, {0xE0, 0, 0, 0xE0, 127, 127, 0xE0, 0, 64},
       {"SetPartPitchWheel(0,-1)", "SetPartPitchWheel(0,0.99987793)", "SetPartPitchWheel(0,0)"}},
      {"channel pressure divides by 128", 2, {0xD5, 127}, {"SetPartPressure(5,0.9921875)"}},
      {"key pressure only updates channel state", 2, {0xA0, 60, 127}, {}},
      {"volume and pan tell the listener", 2, {0xB0, 7, 127, 0xB0, 10, 64},
       {"SetPartVolume(0,1)", "L:OnPartVolume(0,1)", "SetPartPan(0,0.5)", "L:OnPartPan(0,0.5)"}},
      {"expression", 2, {0xB0, 11, 0}, {"SetPartExpression(0,0)"}},
      {"all sound off, all notes off", 2, {0xB1, 120, 0, 0xB1, 123, 0},
       {"KillPart(1)", "ReleasePart(1)"}},
      {"real-time controller and pedal", 2, {0xB0, 21, 127, 0xB0, 4, 0},
       {"SetPartController(0,0,1)", "L:OnPartController(0,0,1)", "SetPartPedal(0,0)"}},
      {"footswitch follows the switch, the toggle flips on presses", 2,
       {0xB0, 64, 127, 0xB0, 64, 0, 0xB0, 64, 100, 0xB0, 64, 10},
       {"SetPartFootswitch(0,0,1,1)", "SetPartFootswitch(0,0,0,1)", "SetPartFootswitch(0,0,1,0)",
        "SetPartFootswitch(0,0,0,0)"}},
      {"no footswitch call for a channel without a part", 2, {0xF5, 1, 0xB0, 64, 127}, {}},
      {"system exclusive is swallowed", 2,
       {0xF0, 1, 2, 3, 0x7F, 0x7F, 0x7F, 0xF7, 0x90, 60, 1}, {"NoteOn(0,60,1,0)"}},
      {"stray data without status is dropped", 1, {60, 100}, {}},
      {"reset byte releases everything", 2, {0xFF}, {"ReleaseAllParts()"}},
  };
  for (const Script& s : scripts) {
    // A new fixture for each script keeps running status, port prefix and toggle states from
    // leaking into the next one.
    MidiFixture f;
    f.midi.SetMidiMode(s.midiMode);
    f.midi.SetBasicChannel(s.basicChannel);
    f.midi.SetVelocityCurve(s.velocityCurve);
    f.midi.ignoreProgramChanges = s.ignoreProgramChanges;
    // Setting the mode or the basic channel can itself release all parts, so those calls are
    // removed before the bytes are fed.
    f.execution.calls.clear();
    f.Feed(s.ring, s.bytes);
    EXPECT_EQ(f.execution.calls, s.expected) << s.name;
  }
}

TEST(MidiParser, BothRingsReadTheOneVelocityCurve) {
  MidiFixture f;
  // Setting the curve on one ring reaches the shared value in the MIDI input, so the other ring
  // sees it too.
  f.midi.Ring1().SetVelocityCurve(5);
  EXPECT_EQ(f.midi.GetVelocityCurve(), 5);
  EXPECT_EQ(f.midi.Ring2().GetVelocityCurve(), 5);
  // Valid curves are 0 to 23; an index outside that range falls back to curve 0 rather than to the
  // nearest one.
  f.midi.SetVelocityCurve(24);  // no such curve
  EXPECT_EQ(f.midi.Ring1().GetVelocityCurve(), 0);
  EXPECT_EQ(f.midi.Ring2().GetVelocityCurve(), 0);
  // A buffer built without a MIDI input keeps its own curve, and changing it leaves the shared one
  // untouched.
  CTesselMidiBuffer alone(256);
  alone.SetVelocityCurve(7);
  EXPECT_EQ(alone.GetVelocityCurve(), 7);
  EXPECT_EQ(f.midi.GetVelocityCurve(), 0);
}

TEST(MidiParser, ChannelStateFollowsTheMessages) {
  MidiFixture f;
  // Port 1 makes this channel 16, the first one beyond the sixteen parts. Its state must be stored
  // all the same, so the checks read the arrays and not the recorded calls.
  f.Feed(2, {0xF5, 1, 0x90, 60, 100, 0xA0, 60, 127, 0xB0, 0, 2, 0xB0, 32, 5, 0xC0, 7,
             0xB0, 10, 0, 0xB0, 21, 127});
  EXPECT_FLOAT_EQ(f.midi.keyPressure[16][60], 1.0f);  // kept for a channel without a part
  EXPECT_EQ(f.midi.bank[16], 261);
  EXPECT_EQ(f.midi.program[16], 7);
  EXPECT_FLOAT_EQ(f.midi.pan[16], 0.0f);
  EXPECT_FLOAT_EQ(f.midi.controller[16][0], 1.0f);

  // The port prefix is sent again because it holds only within one parse call. Pan returns to its
  // centre of 0.5 and the controllers to 0.
  f.Feed(2, {0xF5, 1, 0xB0, 121, 0});  // reset all controllers
  EXPECT_FLOAT_EQ(f.midi.pan[16], 0.5f);
  EXPECT_FLOAT_EQ(f.midi.controller[16][0], 0.0f);
  EXPECT_EQ(f.midi.bank[16], 261);  // programs stay
}

TEST(MidiParser, ResetAllControllersReportsEveryRealTimeController) {
  MidiFixture f;
  f.Feed(2, {0xB3, 121, 0});
  // One reset call for the execution is followed by one listener call for each of the 16
  // controllers, so the last entry is controller 15.
  ASSERT_EQ(f.execution.calls.size(), 17u);
  EXPECT_EQ(f.execution.calls[0], "ResetPartControllers(3,0)");
  EXPECT_EQ(f.execution.calls[16], "L:OnPartController(3,15,0)");
}

// Counts note-ons without allocating, so the parse itself can be checked for allocations.
class CountingExecution : public CTesselExecution {
 public:
  using CTesselExecution::CTesselExecution;
  int noteOns = 0;
  // Leaves the base class out and only counts, so an allocation seen during the parse must come
  // from the parser.
  void NoteOn(int, int, int, int, bool, bool, bool, int, int, float, float, float, float) override {
    ++noteOns;
  }
};

TEST(MidiParser, OneBlockHandlesAtMost512MessagesWithoutAllocating) {
  ScopedPlatform<> platform;
  CTesselMidi midi;
  CountingExecution execution(44100, 256, kTesselPartCount, &midi);
  midi.SetExecution(&execution);
  std::vector<uint8_t> bytes;
  // 600 complete three-byte messages are 1800 bytes, well within the ring, so the write cannot be
  // the limit being tested.
  for (int i = 0; i < 600; ++i) bytes.insert(bytes.end(), {0x90, uint8_t(i % 128), 100});
  CTesselMidiBuffer& ring = midi.Ring2();
  ASSERT_TRUE(ring.WriteBytes(bytes.data(), static_cast<int>(bytes.size())));
  // Opened after the vector has grown and the bytes are written, so only Parse is measured.
  AllocationScope scope;
  ring.Parse();
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(execution.noteOns, 512);
  EXPECT_TRUE(ring.HasUnread());
  // The first call stops after 512 messages and leaves 88 whole ones in the ring; the second picks
  // them up without losing any.
  ring.Parse();
  EXPECT_EQ(execution.noteOns, 600);
  EXPECT_FALSE(ring.HasUnread());
}

TEST(MidiParser, AFullRingRefusesWholeMessagesAndKeepsWhatItHolds) {
  MidiFixture f;
  CTesselMidiBuffer& ring = f.midi.Ring1();  // 32 KiB
  const uint8_t note[3] = {0x90, 60, 100};
  int written = 0;
  while (ring.WritePortMessage(0, 3, note)) ++written;
  // Each message takes five bytes, a two-byte port prefix and three bytes of data. One byte of the
  // ring stays free, so 32767 / 5 = 6553 messages fit, and the next is refused whole.
  EXPECT_EQ(written, (0x8000 - 1) / 5);
  int parsed = 0;
  while (ring.HasUnread()) {
    // Each note-on records exactly one call, so the size of the list after a parse is the number
    // of messages handled.
    f.execution.calls.clear();
    ring.Parse();
    parsed += static_cast<int>(f.execution.calls.size());
  }
  EXPECT_EQ(parsed, written);
  EXPECT_TRUE(ring.WritePortMessage(7, 3, note));  // room again; the port is clamped to 3
  ring.Parse();
  // Port 3 on channel 0 is 3 * 16 = 48.
  EXPECT_EQ(f.execution.calls.back(), "NoteOn(48,60,100,0)");
}

TEST(MidiParser, ClockTempoIsMeasuredPerQuarterNote) {
  MidiFixture f;
  const std::vector<uint8_t> quarter(24, 0xF8);
  f.platform->now = 1000;
  // The start byte sets the time from which the first quarter note is measured.
  f.Feed(2, {0xFA});  // start
  f.platform->now = 501000;
  // 24 clocks make one quarter note. 501000 - 1000 is 500000 microseconds, and 60000000 / 500000 =
  // 120 beats per minute.
  f.Feed(2, quarter);
  EXPECT_EQ(f.execution.calls, (Calls{"L:OnTempo(120)", "SetTempo(120)"}));
  EXPECT_FLOAT_EQ(f.midi.GetTempo(), 120.0f);

  // Two quarters parsed at the same time stamp (a stall): no tempo from the second, no crash.
  f.execution.calls.clear();
  f.platform->now = 751000;
  std::vector<uint8_t> two(48, 0xF8);
  // The first quarter ends 250000 microseconds after the previous one, giving 240. The second ends
  // at the same time stamp, and dividing by that zero interval has to be avoided.
  f.Feed(2, two);
  EXPECT_EQ(f.execution.calls, (Calls{"L:OnTempo(240)", "SetTempo(240)"}));

  // A long pause gives a tempo below 20, which is clamped; external tempo can be ignored.
  f.execution.calls.clear();
  // Ten seconds for a quarter note would be 6 beats per minute, so the lower limit of 20 applies.
  f.platform->now += 10000000;
  f.Feed(2, quarter);
  EXPECT_FLOAT_EQ(f.midi.GetTempo(), 20.0f);
  f.execution.calls.clear();
  f.midi.ignoreExternalTempo = true;
  // Half a second would give 120, so a tempo still at 20 shows that the measurement was ignored.
  f.platform->now += 500000;
  f.Feed(2, quarter);
  EXPECT_TRUE(f.execution.calls.empty());
  EXPECT_FLOAT_EQ(f.midi.GetTempo(), 20.0f);
}

TEST(MidiParser, ResetByteEmptiesBothRings) {
  MidiFixture f;
  const uint8_t note[3] = {0x90, 60, 100};
  ASSERT_TRUE(f.midi.Ring1().WriteBytes(note, 3));
  // The reset byte also discards the note-on that follows it, because those bytes were already in
  // the ring. It undoes the volume of 0 sent just before.
  f.Feed(2, {0xB0, 7, 0, 0xFF, 0x90, 61, 100});
  EXPECT_EQ(f.execution.calls.back(), "ReleaseAllParts()");
  EXPECT_FLOAT_EQ(f.midi.volume[0], 1.0f);
  f.execution.calls.clear();
  // Ring 1 still held a note from before the reset. Its own parse must drop that note and leave
  // the ring empty.
  f.midi.Ring1().Parse();
  EXPECT_TRUE(f.execution.calls.empty());
  EXPECT_FALSE(f.midi.Ring1().HasUnread());
}

TEST(MidiParser, AResetDiscardsOnlyWhatWasWrittenBeforeIt) {
  MidiFixture f;
  const uint8_t first[3] = {0x90, 60, 100}, second[3] = {0x90, 61, 100};
  ASSERT_TRUE(f.midi.Ring1().WriteBytes(first, 3));
  f.midi.Reset();  // from the user interface, before the next block
  ASSERT_TRUE(f.midi.Ring1().WriteBytes(second, 3));
  while (f.midi.Ring1().HasUnread()) f.midi.Ring1().Parse();
  // The first note was waiting at the time of the reset and is skipped. The second arrived
  // afterwards and must sound, even though both are read by the same later parse.
  EXPECT_EQ(f.execution.calls, Calls{"NoteOn(0,61,100,0)"});
  // A reset of an empty ring must not leave a pending skip behind, or the next note written would
  // be swallowed.
  f.midi.Reset();  // nothing unread: nothing to skip
  ASSERT_TRUE(f.midi.Ring1().WriteBytes(first, 3));
  while (f.midi.Ring1().HasUnread()) f.midi.Ring1().Parse();
  EXPECT_EQ(f.execution.calls.back(), "NoteOn(0,60,100,0)");
}

TEST(MidiInput, ModeAndBasicChannelChangesReleaseParts) {
  MidiFixture f;
  f.midi.SetBasicChannel(2);  // mode 0: nothing to release
  EXPECT_TRUE(f.execution.calls.empty());
  f.midi.SetMidiMode(1);
  // Setting the same mode again changes nothing and releases nothing.
  f.midi.SetMidiMode(1);
  f.midi.SetBasicChannel(3);
  f.midi.SetMidiMode(9);  // out of range: back to 0
  // The three releases come from entering mode 1, changing the basic channel while in mode 1, and
  // falling back to mode 0.
  EXPECT_EQ(f.execution.calls, Calls(3, "ReleaseAllParts()"));
  EXPECT_EQ(f.midi.Ring2().GetMidiMode(), 0);
  EXPECT_EQ(f.midi.GetControllerAssignment(0), 21);
  EXPECT_EQ(f.midi.GetControllerAssignment(16), -1);
  EXPECT_EQ(f.midi.GetFootswitchAssignment(2), 66);
  f.midi.SetControllerAssignment(4, 80);
  // Footswitch 0 reads the same assignment entry as controller 4, so changing one changes the
  // other.
  EXPECT_EQ(f.midi.GetFootswitchAssignment(0), 80);
}

TEST(MidiInput, VolumeCurvesAndSensitivity) {
  MidiFixture f;
  struct Case {
    int curve;
    float sensitivity, in, out;
  } cases[] = {
      {0, 1.0f, 0.5f, 0.5f},        {1, 1.0f, 0.5f, 0.75f},
      {2, 1.0f, 0.5f, 108 / 127.0f}, {2, 1.0f, 1.0f, 1.0f},
      {0, 0.5f, 0.5f, 0.75f},       {1, 0.0f, 0.0f, 0.0f},
      {0, 0.0f, 0.3f, 1.0f},
  };
  // Sensitivity blends the curve's result towards full volume: with a result of 0.5 and
  // sensitivity 0.5 the output is 1 - 0.5 * 0.5 = 0.75. At sensitivity 0 an input of 0.3 gives 1,
  // but an input of 0 stays silent.
  for (const Case& c : cases) {
    f.midi.SetVolumeCurve(c.curve);
    f.midi.SetVolumeSensitivity(c.sensitivity);
    EXPECT_FLOAT_EQ(f.midi.ApplyVolumeCurve(c.in), c.out) << c.curve << " " << c.in;
  }
  // Values above 1 are clamped, which keeps the blend from going below the curve.
  f.midi.SetVolumeSensitivity(3.0f);
  EXPECT_FLOAT_EQ(f.midi.volumeSensitivity, 1.0f);
}

TEST(VelocityCurves, PassThroughTheirAnchorsAndRiseExceptCurve21) {
  // These are the input velocities at which the anchor columns are read: the ends, the first
  // sounding velocity and the quarter points.
  const int xs[6] = {0, 1, 32, 64, 96, 127};
  // The six given points of every curve (curve 0 is checked whole below).
  const uint8_t anchors[kTesselVelocityCurveCount][6] = {
      {0, 1, 32, 64, 96, 127},  {1, 1, 13, 38, 76, 127},  {1, 2, 47, 64, 80, 127},
      {1, 2, 55, 95, 119, 127}, {2, 3, 74, 112, 126, 127}, {2, 2, 23, 48, 90, 127},
      {2, 2, 23, 51, 105, 127}, {2, 2, 23, 48, 105, 127}, {2, 4, 33, 58, 105, 127},
      {0, 1, 9, 23, 58, 125},   {0, 1, 8, 15, 45, 124},   {0, 2, 29, 43, 78, 127},
      {0, 4, 29, 40, 58, 127},  {0, 6, 90, 108, 118, 127}, {1, 1, 16, 43, 81, 127},
      {1, 1, 10, 33, 71, 127},  {1, 1, 8, 28, 66, 127},   {1, 1, 6, 22, 59, 127},
      {2, 2, 7, 24, 60, 127},   {2, 2, 6, 19, 54, 127},   {1, 1, 20, 33, 61, 127},
      {1, 2, 33, 33, 49, 127},  {1, 1, 8, 16, 49, 127},   {1, 2, 30, 44, 82, 127}};
  // Starts at 1 because the next loop checks curve 0 at all 128 positions.
  for (int c = 1; c < kTesselVelocityCurveCount; ++c)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(kTesselVelocityCurves[c][xs[i]], anchors[c][i]) << c << " " << xs[i];
  for (int v = 0; v < 128; ++v) EXPECT_EQ(kTesselVelocityCurves[0][v], v);
  for (int c = 0; c < kTesselVelocityCurveCount; ++c) {
    for (int v = 1; v < 128; ++v) {
      // Curve 21 drops from 34 to 33 at velocity 52. This single step is exempt from the rising
      // check, and the loops below pin the values on both sides of it.
      if (c == 21 && v == 52) continue;
      EXPECT_LE(kTesselVelocityCurves[c][v - 1], kTesselVelocityCurves[c][v]) << c << " " << v;
    }
  }
  for (int v = 36; v <= 51; ++v) EXPECT_EQ(kTesselVelocityCurves[21][v], 34);
  for (int v = 52; v <= 72; ++v) EXPECT_EQ(kTesselVelocityCurves[21][v], 33);
  // The dip ends here: 33 holds up to velocity 72 and 34 returns at 73, so the rising check
  // applies again from that point.
  EXPECT_EQ(kTesselVelocityCurves[21][73], 34);
}

}  // namespace
}  // namespace calder::testing
