/*
 * Checks the path from input to engine: text scripts and Standard MIDI Files are parsed into
 * frame-stamped MIDI events, and those events are then played through a running engine in
 * host-sized buffers. Parser tests flatten the event list to a string, so that one comparison
 * covers frames, bytes, lengths and order. The MIDI file tests build their input byte by byte and
 * damage or extend copies at fixed offsets, so those offsets depend on the layout of the built
 * file. The last test swaps in an execution that records its calls, to see which block and offset
 * each note reaches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "engine/TesselEngineStart.h"
#include "engine/tests/RecordingExecution.h"
#include "tools/calder-render/RenderInput.h"

namespace calder::render {
namespace {

// Prints only the first e.length bytes of an event, in decimal, so a two-byte message shows two
// numbers: frame 0 with C0 05 gives "0: 192 5;".
std::string Describe(const std::vector<RenderEvent>& events) {
  std::string text;
  for (const RenderEvent& e : events) {
    text += std::to_string(e.frame) + ":";
    for (int i = 0; i < e.length; ++i) text += " " + std::to_string(e.bytes[i]);
    text += ";";
  }
  return text;
}

// The input mixes comments, a blank line, leading spaces, tabs and both hex cases. The two events
// at frame 700 must keep their script order (144 before 128) while frames 0 and 10 move ahead of
// them, so the sort has to be stable for equal frames.
TEST(RenderScript, LinesBecomeSortedEvents) {
  std::vector<RenderEvent> events;
  std::string error;
  ASSERT_TRUE(ParseScript("# demo\n\n 700 90 3c 64   # note\n0\tc0 05\n700 80 3C 00\n10 E0 00 40",
                          events, error))
      << error;
  EXPECT_EQ(Describe(events), "0: 192 5;10: 224 0 64;700: 144 60 100;700: 128 60 0;");
}

TEST(RenderScript, EveryLineEndingSeparatesLines) {
  // Line feed, carriage return with line feed, and a lone carriage return must all give the same
  // two events.
  for (const char* text : {"0 90 3c 64\n10 80 3c 00\n", "0 90 3c 64\r\n10 80 3c 00\r\n", "0 90 3c 64\r10 80 3c 00\r"}) {
    std::vector<RenderEvent> events;
    std::string error;
    ASSERT_TRUE(ParseScript(text, events, error)) << error;
    EXPECT_EQ(Describe(events), "0: 144 60 100;10: 128 60 0;");
  }
}

TEST(RenderScript, MistakesNameTheirLine) {
  // Errors are compared word for word, line number included. The last two offsets differ in kind:
  // 9223372036854775807 is the largest int64 and still converts, while 99999999999999999999 does
  // not fit one, yet both must be reported as too large rather than as not a number.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"0 90 3C", "line 1: status 90 takes 2 data bytes"},
      {"0 90 3C 64\nx 90 3C 64", "line 2: the frame offset must be a number of frames >= 0"},
      {"-5 90 3C 64", "line 1: the frame offset must be a number of frames >= 0"},
      {"0 90 3G 64", "line 1: '3G' is not a byte in hex"},
      {"0 90 3C 80", "line 1: data bytes must be below 80"},
      {"0 F8", "line 1: the first byte must be a channel status byte (80..EF)"},
      {"0", "line 1: expected 1 to 3 MIDI bytes in hex"},
      {"0 90 3C 64 00", "line 1: expected 1 to 3 MIDI bytes in hex"},
      {"9223372036854775807 90 3C 64", "line 1: the frame offset 9223372036854775807 is too large (at most 9007199254740992)"},
      {"99999999999999999999 90 3C 64", "line 1: the frame offset 99999999999999999999 is too large (at most 9007199254740992)"},
  };
  for (const Case& c : cases) {
    std::vector<RenderEvent> events;
    std::string error;
    EXPECT_FALSE(ParseScript(c.text, events, error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

// A format-1 file: a tempo track (120 BPM, then 60 BPM from tick 960) and a note track.
std::vector<uint8_t> TwoTrackFile() {
  std::vector<uint8_t> tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,   // 500000 us
                                0x87, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // +960: 1 s
                                0x00, 0xFF, 0x2F, 0x00};
  // Delta times hold seven bits a byte, high part first: 83 60 is 3 * 128 + 96 = 480, and 87 40 is
  // 7 * 128 + 64 = 960. The second note has no status byte and reuses 90.
  std::vector<uint8_t> notes = {0x00, 0x90, 0x3C, 0x64,        // tick 0
                                0x83, 0x60, 0x3E, 0x64,        // +480, running status
                                0x00, 0xF0, 0x02, 0x7E, 0xF7,  // a system exclusive
                                0x87, 0x40, 0x80, 0x3C, 0x00,  // tick 1440
                                0x00, 0xFF, 0x2F, 0x00};
  // The header gives a length of 6, format 1, two tracks and 0x01E0 = 480 ticks a quarter.
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
  for (const auto* track : {&tempo, &notes}) {
    // The chunk length is stored big-endian and taken from the track itself, so editing the byte
    // lists above keeps the file consistent.
    const auto n = static_cast<uint32_t>(track->size());
    file.insert(file.end(), {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16),
                             uint8_t(n >> 8), uint8_t(n)});
    file.insert(file.end(), track->begin(), track->end());
  }
  return file;
}

TEST(RenderMidiFile, TracksMergeThroughTheTempoMap) {
  std::vector<RenderEvent> events;
  std::string error;
  int64_t end = -1;
  // A rate of 1000 makes one frame a millisecond, so the expected frames read as times.
  ASSERT_TRUE(ParseStandardMidiFile(TwoTrackFile(), 1000, events, error, &end)) << error;
  // 480 ticks a quarter: tick 480 at 120 BPM = 0.5 s; tick 1440 = 1 s + 480 ticks at 60 BPM = 2 s.
  EXPECT_EQ(Describe(events), "0: 144 60 100;500: 144 62 100;2000: 128 60 0;");
  EXPECT_EQ(end, 2000);

  // The file's length is its latest track end, through the tempo map, with or without notes: a
  // tempo track ending at tick 1920 (1 s + 960 ticks at 60 BPM = 3 s), a track cut without its
  // end-of-track event after one note at tick 480.
  std::vector<uint8_t> file = TwoTrackFile();
  // Skips the 14-byte file header, the 8-byte chunk header and two tempo events of 7 and 8 bytes.
  // Changing TwoTrackFile's tempo track moves this offset.
  const size_t tempoEnd = 14 + 8 + 15;  // the tempo track's end-of-track delta
  file[tempoEnd] = 0x87;
  file.insert(file.begin() + static_cast<long>(tempoEnd) + 1, 0x40);  // +960 ticks
  // Low byte of the big-endian length, which goes from 19 to 20 without a carry. Without it the
  // chunk would end one byte early.
  file[14 + 7] += 1;                                                   // its chunk length
  ASSERT_TRUE(ParseStandardMidiFile(file, 1000, events, error, &end)) << error;
  EXPECT_EQ(end, 3000);
  // With no tempo event the default of 120 BPM applies, so 480 ticks last 0.5 s, or 500 frames.
  const std::vector<uint8_t> cut = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                    'M', 'T', 'r', 'k', 0, 0, 0, 5, 0x83, 0x60, 0x90, 0x3C, 0x64};
  ASSERT_TRUE(ParseStandardMidiFile(cut, 1000, events, error, &end)) << error;
  EXPECT_EQ(end, 500);
}

TEST(RenderMidiFile, DamagedFilesGiveErrorsNotCrashes) {
  const std::vector<uint8_t> good = TwoTrackFile();
  std::vector<RenderEvent> events;
  std::string error;
  EXPECT_FALSE(ParseStandardMidiFile({'R', 'I', 'F', 'F'}, 44100, events, error));
  EXPECT_EQ(error, "not a Standard MIDI File (no MThd header)");
  // Starts at 14 so that the header is whole and each cut falls in the track data. The result is
  // ignored because only the memory reads matter here.
  for (std::size_t cut = 14; cut < good.size(); ++cut) {
    std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(cut));
    ParseStandardMidiFile(truncated, 44100, events, error);  // must not read past the end
  }
  std::vector<uint8_t> format2 = good;
  // Low byte of the format field; byte 11, changed further down, is the low byte of the track
  // count.
  format2[9] = 2;
  EXPECT_FALSE(ParseStandardMidiFile(format2, 44100, events, error));

  // Only a header, or fewer tracks than it lists.
  const std::vector<uint8_t> header(good.begin(), good.begin() + 14);
  EXPECT_FALSE(ParseStandardMidiFile(header, 44100, events, error));
  EXPECT_EQ(error, "the MIDI file has no track (it is only a header)");
  std::vector<uint8_t> moreTracks = good;
  moreTracks[11] = 3;
  EXPECT_FALSE(ParseStandardMidiFile(moreTracks, 44100, events, error));
  EXPECT_EQ(error, "the MIDI file is cut short: its header lists 3 tracks, it holds 2");
}

TEST(RenderMidiFile, DeltaTimesPastTheFrameRangeAreHeldAtTheLatestFrame) {
  // One track of 200 deltas of 0x0FFFFFFF ticks at the slowest tempo: far more frames than an
  // int64 holds.
  std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF};
  // FF FF FF 7F is the longest four-byte delta. At one tick a quarter and 16.777215 s a quarter,
  // each is about 8.6e14 frames at 192000 Hz. All 200 notes must survive, with the late ones held
  // at kLatestFrame.
  for (int i = 0; i < 200; ++i) track.insert(track.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64});
  // Only the low two length bytes are filled in, which is enough for this track's 7 + 200 * 7 =
  // 1407 bytes.
  const uint8_t head[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 1, 'M', 'T', 'r', 'k', 0, 0,
                          static_cast<uint8_t>(track.size() >> 8), static_cast<uint8_t>(track.size())};
  // Sized first and copied into: GCC 12 warns falsely about inserting into the header's vector.
  std::vector<uint8_t> file(sizeof(head) + track.size());
  std::copy(std::begin(head), std::end(head), file.begin());
  std::copy(track.begin(), track.end(), file.begin() + sizeof(head));
  std::vector<RenderEvent> events;
  std::string error;
  ASSERT_TRUE(ParseStandardMidiFile(file, 192000, events, error)) << error;
  ASSERT_EQ(events.size(), 200u);
  EXPECT_EQ(events.back().frame, kLatestFrame);
}

TEST(RenderLoop, EachHostBufferCallsTheBlockEntryFourTimesAndFramesNoteOns) {
  calder::testing::ScopedPlatform<> platform;
  calder::testing::RecordingExecution* execution = nullptr;
  TesselEngineStartHooks hooks;
  // Keeps a bare pointer to the execution handed to the engine, so the test can read its records;
  // the test does not delete it.
  hooks.makeExecution = [&](int rate, int block, int parts, CTesselMidi* midi) {
    execution = new calder::testing::RecordingExecution(rate, block, parts, midi);
    return execution;
  };
  CTesselEngine* engine = StartTesselEngine({44100, 1024, 1}, hooks);
  ASSERT_NE(engine, nullptr);
  // The start asks for 1024 frames but the engine works in blocks of 256, hence four blocks to
  // each host buffer.
  ASSERT_EQ(engine->GetBlockSize(), 256);
  std::vector<RenderEvent> events;
  std::string error;
  // 700 = 2 * 256 + 188, so the first note falls in block 2 at offset 188. 1724 is 1024 later, the
  // same place in the second buffer, which is block 4 + 2 = 6.
  ASSERT_TRUE(ParseScript("700 90 3C 64\n1724 90 3E 64\n2100 80 3C 00", events, error));
  std::vector<int> sinkFrames;
  const RenderStats stats = RenderThroughEngine(
      *engine, events, 3 * 1024, 1024,
      [&](const float*, int frames, int channels) {
        sinkFrames.push_back(frames);
        EXPECT_EQ(channels, 2);
      });
  EXPECT_EQ(stats.hostBuffers, 3);
  EXPECT_EQ(stats.engineBlocks, 12);
  EXPECT_EQ(execution->renderedBlocks, 12);
  EXPECT_EQ(sinkFrames, (std::vector<int>{1024, 1024, 1024}));
  // Both note-ons reach the third block of their host buffer at offset 188.
  EXPECT_EQ(execution->noteOnBlocks, (std::vector<int>{2, 6}));
  EXPECT_EQ(execution->calls, (std::vector<std::string>{"NoteOn(0,60,100,188)",
                                                        "NoteOn(0,62,100,188)",
                                                        "NoteOff(0,60,0)"}));
  EXPECT_EQ(stats.peak, 0.0);
  // The checks on execution come before this call, since the pointer belongs to the engine's
  // setup.
  StopTesselEngine(engine);
}

}  // namespace
}  // namespace calder::render
