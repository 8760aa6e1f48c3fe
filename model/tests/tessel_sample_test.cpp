// Sample model: the sample chunk in both generations, annotations, tempo, slices and loop repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselSample.h"
#include "model/TesselStream.h"

namespace {

// The platform object is global to the process, so it is created only when no earlier suite has
// done so, and it stays in place for the suites that follow.
class SampleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  }
};

// Copies the whole stream from byte 0, wherever its position stands, so the result can still be
// compared after the stream is read or written again.
std::vector<uint8_t> Bytes(CTesselMemoryStream& s) { return std::vector<uint8_t>(s.Data(), s.Data() + s.GetLength()); }

// The marker is heap-allocated for a beat or marker list to take. Group values are set only when
// groupStart is nonzero; the comma in that branch keeps both assignments under the if.
CTsBeatMarker* Marker(int32_t position, bool anchor = false, uint16_t groupStart = 0) {
  auto* m = new CTsBeatMarker;
  m->position = position;
  m->tempoAnchor = anchor;
  m->groupStart = groupStart;
  if (groupStart) m->groupValue1 = 4, m->groupValue2 = 7;
  return m;
}

CTsNoteOnset* Onset(int32_t position, float strength = 0.5f, bool active = true) {
  auto* o = new CTsNoteOnset;
  o->position = position;
  o->strength = strength;
  o->active = active;
  return o;
}

// A sample with a ramp in each channel (the right channel negated).
void Fill(CTesselSample& s, int frames, int width, bool stereo) {
  // The channel mode comes before the allocation, which is told only frames and width and so has
  // to take the number of channels from the sample.
  s.channelMode = stereo ? 3 : 1;
  // A failed ASSERT in a helper leaves only the helper: the calling test goes on, with the failure
  // recorded.
  ASSERT_TRUE(s.AllocateChannelData(frames, width));
  for (int c = 0; c < s.ChannelCount(); ++c) {
    for (int f = 0; f < frames; ++f) {
      const int sign = c == 0 ? 1 : -1;
      if (width == 2) {
        // The modulo keeps the ramp within 16 bits: frame 810 holds 29970, and frame 811 (30007)
        // starts again at 7. Frame 0 is zero in both channels, which matters to tests that look at
        // single frames.
        static_cast<int16_t*>(s.GetChannelData(c))[f] = static_cast<int16_t>(sign * (f * 37 % 30000));
      } else {
        static_cast<float*>(s.GetChannelData(c))[f] = sign * static_cast<float>(f % 200) / 200.0f;
      }
    }
  }
}

// Gives a sample one or more of each kind of annotation. The tempo is estimated last because it is
// computed from the beats appended before it.
void Annotate(CTesselSample& s) {
  s.SetName(u"Break 94", 32);
  s.SetCategory(u"Drums", 32);
  s.loopKind = 1;
  s.loopInRelease = 1;
  // SetLoop takes the last frame of the loop, while a zone stores the frame after it: 100 and 199
  // become a zone from 100 to 200. The zone appended next is given in the stored form already.
  s.SetLoop(100, 199);
  s.loopZones->Append(new CTsSampleLoopZone(10, 60));
  s.beats->Append(Marker(0, true, 1));
  s.beats->Append(Marker(250, false));
  s.beats->Append(Marker(500, true));
  s.secondMarkers->Append(Marker(125));
  s.thirdMarkers->Append(Marker(375));
  s.onsets->Append(Onset(3, 0.25f));
  s.onsets->Append(Onset(251, 0.75f, false));
  s.tripleSubdivision = true;
  s.EstimateTempo();
}

struct Layout {
  const char* label;
  int width;
  bool stereo;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing parameter
// instead of the raw bytes of the struct.
void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.label; }

class SampleChunkTest : public SampleTest, public ::testing::WithParamInterface<Layout> {};

// Write, read and write again: both writes are byte-identical, the data sit on 4-byte file positions,
// and everything the chunk carries comes back.
TEST_P(SampleChunkTest, NativeChunkRoundTripsByteIdentically) {
  const Layout layout = GetParam();
  CTesselSample original;
  // An odd frame count makes 16-bit channel data 2002 bytes long, not a multiple of 4, so in
  // stereo the second channel is aligned only if padding is written between the two.
  Fill(original, 1001, layout.width, layout.stereo);
  Annotate(original);

  CTesselMemoryStream first;
  first.Write("abc", 3);  // an unaligned body start
  original.Write(first, kTesselTagK9S1, 0);
  ASSERT_EQ(first.error, 0);
  EXPECT_EQ(first.byteOrder, 0) << "the caller's byte order is restored";
  // Offsets count from the start of the body, here at position 3, and the alignment is that of the
  // file position. An offset of 188 would not do here: it would land on 191.
  EXPECT_EQ((3 + original.dataOffset[0]) % 4, 0u);
  EXPECT_EQ((3 + original.dataOffset[1]) % 4, 0u);
  EXPECT_EQ(original.dataOffset[0] == original.dataOffset[1], !layout.stereo);

  first.Seek(3);
  CTesselSample read;
  read.ReadFrom(first, kTesselTagK9S1, nullptr, -1, 0);
  ASSERT_EQ(first.error, 0);
  EXPECT_TRUE(read.IsSameAs(original));
  EXPECT_EQ(read.GetName(), u"Break 94");
  EXPECT_EQ(read.tempo, original.tempo);
  EXPECT_TRUE(read.tripleSubdivision);
  EXPECT_EQ(read.secondMarkers->Count(), 1);
  EXPECT_EQ(read.thirdMarkers->At(0)->position, 375);
  EXPECT_EQ(read.beats->At(0)->groupValue2, 7);
  // A mono sample has one block of data, and both channel pointers refer to it; a stereo sample
  // has two separate ones.
  EXPECT_EQ(read.channelData[0] == read.channelData[1], !layout.stereo);
  for (int c = 0; c < read.ChannelCount(); ++c) {
    EXPECT_EQ(std::memcmp(read.GetChannelData(c), original.GetChannelData(c), static_cast<size_t>(original.dataBytes)), 0);
  }

  // The same three bytes go first again, since the padding depends on where the body starts;
  // without them the two streams could not match.
  CTesselMemoryStream second;
  second.Write("abc", 3);
  read.Write(second, kTesselTagK9S1, 0);
  EXPECT_EQ(Bytes(second), Bytes(first));
}

INSTANTIATE_TEST_SUITE_P(Layouts, SampleChunkTest,
                         ::testing::Values(Layout{"Int16Mono", 2, false}, Layout{"Int16Stereo", 2, true},
                                           Layout{"FloatMono", 4, false}, Layout{"FloatStereo", 4, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SampleTest, HeaderFieldsSitAtTheirOffsets) {
  CTesselSample s;
  Fill(s, 10, 2, false);
  s.sampleRate = 48000;
  s.randomId = 0x11223344;
  CTesselMemoryStream m;
  s.Write(m, kTesselTagK9S1, 0);
  const std::vector<uint8_t> b = Bytes(m);
  // Reads four bytes with the lowest first, which is how the chunk is laid out although the stream
  // itself is left at its own byte order. The top byte is widened to unsigned before the shift so
  // that it cannot run into the sign bit of an int.
  auto u32 = [&](size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24); };
  EXPECT_EQ(u32(0), 0x20000u);
  EXPECT_EQ(u32(68), 0x11223344u);
  EXPECT_EQ(u32(72), 188u);        // data offset, channel 0: the header rounded up to 4
  EXPECT_EQ(u32(76), 188u);        // mono: both channels point to the same data
  // Offset of the start of the last frame, not of the end of the data: 9 frames of 2 bytes past
  // 188 is 206.
  EXPECT_EQ(u32(80), 188u + 18);   // last frame
  EXPECT_EQ(u32(104), 48000u);
  EXPECT_EQ(b[114], 1);            // channel mode
  EXPECT_EQ(b[115], 2);            // width
  EXPECT_EQ(u32(181), 0u);         // no side chunks
  EXPECT_EQ(b.size(), 188u + 20);
}

// The older chunk holds 16-bit data: floats are scaled by 32767, truncated, and clipped (never
// wrapped) when they lie outside +-1.
TEST_F(SampleTest, OlderChunkStoresFloatsAsClipped16Bit) {
  CTesselSample s;
  Fill(s, 6, 4, false);
  // Traced through the scaling: 0.5 gives 16383.5 and is cut to 16383, -0.25 gives -8191.75 and is
  // cut toward zero to -8191. 1.5 and -2.0 are clipped to 32767 and -32767, so -32768 is not
  // produced.
  const float values[6] = {0.5f, -1.0f, 1.5f, -2.0f, 0.99999f, -0.25f};
  std::memcpy(s.GetChannelData(0), values, sizeof values);
  s.loopKind = 1;
  s.SetLoop(1, 4);
  s.SetName(u"An older sample name", 32);
  CTesselMemoryStream m;
  s.Write(m, kTesselTagK7S1, 0);
  ASSERT_EQ(m.error, 0);
  // A header of 92 bytes and 6 mono frames of 2 bytes.
  EXPECT_EQ(m.GetLength(), 92 + 12);

  m.Seek(0);
  CTesselSample read;
  // The pool number 3 passed in is not kept: the sample reports -1 afterwards.
  read.ReadFrom(m, kTesselTagK7S1, nullptr, 3, 0);
  ASSERT_EQ(m.error, 0);
  EXPECT_EQ(read.width, 2);
  EXPECT_EQ(read.poolNumber, -1);
  EXPECT_EQ(read.GetName(), u"An older sample ") << "16 ANSI characters";
  const auto* data = static_cast<const int16_t*>(read.GetChannelData(0));
  const int16_t expected[6] = {16383, -32767, 32767, -32767, 32766, -8191};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(data[i], expected[i]) << i;
  ASSERT_EQ(read.loopZones->Count(), 1);
  EXPECT_EQ(read.loopZones->At(0)->start, 1);
  // The loop was set with its last frame, 4, and comes back with the exclusive end 5.
  EXPECT_EQ(read.loopZones->At(0)->end, 5);

  CTesselMemoryStream again;
  // The sample is 16-bit by now, so a second write has nothing left to scale or cut and must give
  // the same bytes.
  read.Write(again, kTesselTagK7S1, 0);
  EXPECT_EQ(Bytes(again), Bytes(m));
}

TEST_F(SampleTest, BigEndianDataKindReadsWhatItWrote) {
  CTesselSample s;
  Fill(s, 50, 2, true);
  CTesselMemoryStream m;
  s.Write(m, kTesselTagK9S1, CTesselSample::kLoadBigEndianData);
  const std::vector<uint8_t> b = Bytes(m);
  // Frame 1 is used because frame 0 is zero and looks the same in either byte order. Its value 37
  // is 0x0025, so the first byte in the file is 0x00; little-endian data would begin with 0x25.
  const int16_t first = static_cast<const int16_t*>(s.GetChannelData(0))[1];
  EXPECT_EQ(b[s.dataOffset[0] + 2], static_cast<uint8_t>(first >> 8));
  m.Seek(0);
  CTesselSample read;
  read.ReadFrom(m, kTesselTagK9S1, nullptr, -1, CTesselSample::kLoadBigEndianData);
  EXPECT_EQ(std::memcmp(read.GetChannelData(1), s.GetChannelData(1), 100), 0);
  CTesselSample header;
  m.Seek(0);
  // A header-only read fills in the frame count but loads no channel data, so a sample can have
  // frames and still no audio.
  header.ReadFrom(m, kTesselTagK9S1, nullptr, -1, CTesselSample::kLoadHeaderOnly);
  EXPECT_EQ(header.frameCount, 50);
  EXPECT_FALSE(header.HasAudioData());
}

// Damaged bodies give an error code and no crash; nothing is allocated for data that is not there.
TEST_F(SampleTest, DamagedBodiesAreRefused) {
  CTesselSample s;
  Fill(s, 100, 2, false);
  Annotate(s);
  CTesselMemoryStream good;
  s.Write(good, kTesselTagK9S1, 0);
  const std::vector<uint8_t> bytes = Bytes(good);

  struct Case {
    const char* label;
    size_t length;                  // bytes kept
    std::vector<std::pair<size_t, uint8_t>> pokes;
    int error;
  };
  // The body has a 188-byte header and 200 bytes of data. A length of 100 cuts the header, and 250
  // leaves 62 bytes of data. Byte 115 is the width, and byte 83 the top byte of the last frame's
  // offset, which 0x7F moves about 2 GB out. Damage to header or data is an error; damage confined
  // to the side chunks is not.
  const Case cases[] = {
      {"header cut", 100, {}, 4},
      {"data cut", 250, {}, 4},
      {"zero width", bytes.size(), {{115, 0}}, 4},
      {"huge last frame", bytes.size(), {{83, 0x7F}}, 4},
      {"side chunk tag not printable", bytes.size(), {{s.sideChunkOffset, 0x01}}, 0},
      {"side chunk area empty", bytes.size(), {{s.sideChunkOffset, 0}, {s.sideChunkOffset + 1, 0}, {s.sideChunkOffset + 2, 0}, {s.sideChunkOffset + 3, 0}}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b(bytes.begin(), bytes.begin() + static_cast<long>(c.length));
    // The pokes index the shortened copy, so a case may only poke positions below its kept length.
    for (auto [at, value] : c.pokes) b[at] = value;
    CTesselMemoryStream m;
    m.Write(b.data(), static_cast<int64_t>(b.size()));
    m.Seek(0);
    CTesselSample read;
    read.ReadFrom(m, kTesselTagK9S1, nullptr, -1, 0);
    EXPECT_EQ(m.error, c.error) << c.label;
    // With unreadable side chunks the audio is kept and the annotations are dropped: neither beats
    // nor loop zones remain.
    if (c.error == 0) {
      EXPECT_TRUE(read.HasAudioData()) << c.label;
      EXPECT_EQ(read.beats->Count(), 0) << c.label;
      EXPECT_EQ(read.loopZones->Count(), 0) << c.label;
    }
  }
}

// Inside a bank the sample body is one chunk among others: the side chunks end with the body even
// when the next chunk of the file looks like one of them.
TEST_F(SampleTest, SideChunksEndWithTheEnclosingChunk) {
  CTesselSample s;
  Fill(s, 300, 2, false);
  s.SetLoop(100, 199);
  CTesselMemoryStream m;  // big-endian, as bank files are
  {
    // The writer's scope spans exactly the body, so that this chunk ends before the next one
    // begins.
    CTesselTagWriter body(m, kTesselTagK9S1);
    s.Write(m, kTesselTagK9S1, 0);
  }
  // Numbers are written little-endian from here, the order used inside the sample body, so that
  // the following chunk could pass for one of the body's own side chunks. Its values 5 and 6 would
  // show among the loop zones if reading ran on.
  m.byteOrder = 1;
  {
    CTesselTagWriter next(m, TesselTag("KVLZ"));
    {
      CTesselTagWriter info(m, TesselTag("INFO"));
      TsWriteU32(m, 1);
      TsWriteU32(m, 1);
    }
    CTesselTagWriter mark(m, TesselTag("MARK"));
    TsWriteU32(m, 5);
    TsWriteU32(m, 6);
  }
  // Back to the order in which the first chunk's tag was written, before that tag is read.
  m.byteOrder = 0;
  m.Seek(0);
  CTesselSample read;
  {
    CTesselTagReader body(m, kTesselTagK9S1);
    ASSERT_TRUE(body.ok);
    read.ReadFrom(m, kTesselTagK9S1, nullptr, -1, 0);
  }
  EXPECT_EQ(m.error, 0);
  ASSERT_EQ(read.loopZones->Count(), 1);
  EXPECT_EQ(read.loopZones->At(0)->start, 100);
}

// A sample read from a pool file keeps the file's stream; releasing it deletes the pool file only
// when the sample was marked for that and belongs to the bank's own pool.
TEST_F(SampleTest, KeptStreamIsReleasedAndThePoolFileDeletedOnRequest) {
  const std::string path = ::testing::TempDir() + "sample_pool_test.kbl";
  {
    CTesselSample s;
    Fill(s, 20, 2, false);
    auto* out = new CTesselFileStream(new CTesselPCFile(path), true, 1);
    s.Write(*out, kTesselTagK9S1, 0);
    ASSERT_EQ(out->error, 0);
    delete out;
  }
  const uint8_t ownPool[16] = {};
  uint8_t contentSet[16] = {};
  contentSet[3] = 7;
  // The order of the two passes matters: the content set's pass leaves the file on disk, and the
  // second pass needs it there before deleting it. The cast gives both list elements the same
  // pointer type, which the deduction of the list requires.
  for (const uint8_t* content : {static_cast<const uint8_t*>(contentSet), ownPool}) {
    auto* in = new CTesselFileStream(new CTesselPCFile(path), true, 0);
    in->byteOrder = 1;
    auto* s = new CTesselSample;
    s->ReadFrom(*in, kTesselTagK9S1, content, 2, 0);
    ASSERT_EQ(in->error, 0);
    // The sample holds on to the stream it was read from, and through it the pool file, until it
    // is deleted.
    ASSERT_EQ(s->stream, in);
    EXPECT_TRUE(s->HasAudioData());
    s->state |= CTesselSample::kStateDeletePoolFile;
    delete s;  // the last reference: the stream goes too
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(f != nullptr, content == contentSet) << "a content set's file is never deleted";
    if (f) std::fclose(f);
  }
}

TEST_F(SampleTest, LoopZonesAreRepaired) {
  struct Case {
    int frames;
    int32_t start, end;
    int32_t wantStart, wantEnd;
    bool modified;
  };
  // A zone keeps at least 2 frames: 5 to 5 becomes 3 to 5 by moving the start back. A zone from -3
  // to 0 becomes the whole sample. With 40 frames, 100 to 50 is first held to the end at 40 and
  // then starts at 38. Zones that already fit, even one covering the whole sample, stay as they
  // are.
  const Case cases[] = {
      {100, 5, 5, 3, 5, true},     {100, -3, 0, 0, 100, true}, {40, 100, 50, 38, 40, true},
      {100, 10, 20, 10, 20, false}, {100, 0, 100, 0, 100, false},
  };
  for (const Case& c : cases) {
    CTesselSample s;
    Fill(s, c.frames, 2, false);
    s.loopZones->Append(new CTsSampleLoopZone(c.start, c.end));
    // Filling and appending may have marked the sample modified; clearing the state leaves the
    // flag to show only what the repair does.
    s.state = 0;
    s.ValidateLoopZones();
    EXPECT_EQ(s.loopZones->At(0)->start, c.wantStart) << c.start << "," << c.end;
    EXPECT_EQ(s.loopZones->At(0)->end, c.wantEnd) << c.start << "," << c.end;
    EXPECT_EQ((s.state & CTesselSample::kStateModified) != 0, c.modified) << c.start << "," << c.end;
  }
}

TEST_F(SampleTest, GuardFramesAreZeroedAroundTheData) {
  CTesselSample s;
  Fill(s, 64, 4, true);
  // Overwrites the whole block, guard frames included. As a float the pattern is a large finite
  // number, so the later check that frame 0 is not zero proves that only the guards were cleared;
  // the ramp itself starts with zero.
  for (int c = 0; c < 2; ++c) std::memset(s.GetChannelBlock(c), 0x7F, static_cast<size_t>(s.GetChannelBlockBytes()));
  s.ValidateLoopZones();
  for (int c = 0; c < 2; ++c) {
    const float* data = s.GetFloatData(c);
    for (int f = -4; f < 0; ++f) EXPECT_EQ(data[f], 0.0f);
    for (int f = 64; f < 68; ++f) EXPECT_EQ(data[f], 0.0f);
    EXPECT_NE(data[0], 0.0f);
  }
  EXPECT_EQ(s.GetFloatData(0), s.GetChannelData(0));
}

TEST_F(SampleTest, GuardFramesCarryTheLoopAcrossItsSeams) {
  struct Case {
    int32_t start, end;
    bool before;  // frames -4..-1 hold the 4 frames before the loop end
    bool after;   // frames N..N+3 hold the loop's first 4 frames
  };
  // With 40 frames the front guard is filled when the loop starts before frame 4, and the end
  // guard when it ends after frame 36. For 3 to 37 the front takes frames 33 to 36 and the end
  // takes frames 3 to 6; a loop from 4 to 20 touches neither side.
  const Case cases[] = {{0, 40, true, true}, {10, 40, false, true}, {2, 30, true, false}, {3, 37, true, true},
                        {4, 20, false, false}};
  for (const Case& c : cases) {
    CTesselSample s;
    Fill(s, 40, 2, true);
    // Counting from 1 leaves no zero in the first channel, so a copied frame cannot be mistaken
    // for a cleared one.
    for (int f = 0; f < 40; ++f) static_cast<int16_t*>(s.GetChannelData(0))[f] = static_cast<int16_t>(f + 1);
    s.RefreshGuardFrames(c.start, c.end);
    for (int ch = 0; ch < 2; ++ch) {
      const int16_t* data = static_cast<const int16_t*>(s.GetChannelData(ch));
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(data[i - 4], c.before ? data[c.end - 4 + i] : 0) << c.start << "," << c.end << " channel " << ch;
        EXPECT_EQ(data[40 + i], c.after ? data[c.start + i] : 0) << c.start << "," << c.end << " channel " << ch;
      }
    }
    s.ClearEndGuardFrames();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<const int16_t*>(s.GetChannelData(1))[40 + i], 0);
  }
}

TEST_F(SampleTest, TempoIsTheMeanOfTheSummedIntervals) {
  struct Case {
    const char* label;
    std::vector<int32_t> beats;
    int frames;
    float tempo;
  };
  // The result is the mean of the beats' tempos, not of their lengths: three beats at 120 and one
  // at 30 give 97.5, where the mean length would give about 68.6. The slow last beat is dropped
  // with five beats but kept with four. The anchor's bar tempo still spans all frames: 176400 over
  // five beats is 0.8 seconds each, or 75.
  const Case cases[] = {
      {"three beats of 120 bpm", {0, 22050, 44100}, 66150, 120.0f},
      // The last interval (30 bpm) is implausible and left out; the mean is over the other four.
      {"five beats, last one long", {0, 22050, 44100, 66150, 88200}, 176400, 120.0f},
      {"five beats, last one plausible", {0, 22050, 44100, 66150, 88200}, 110250, 120.0f},
      {"four beats, short last one kept", {0, 22050, 44100, 66150}, 154350, (120.0f * 3 + 30.0f) / 4},
  };
  for (const Case& c : cases) {
    CTesselSample s;
    // No audio is allocated: the estimate needs only the frame count, the sample rate and the
    // beats.
    s.frameCount = c.frames;
    for (int32_t p : c.beats) s.beats->Append(Marker(p, p == 0));
    s.EstimateTempo();
    EXPECT_FLOAT_EQ(s.tempo, c.tempo) << c.label;
    // The only anchor covers every beat to the end of the sample.
    EXPECT_DOUBLE_EQ(s.beats->At(0)->barTempo, 60.0 / (double(c.frames) / c.beats.size() / 44100.0)) << c.label;
  }
}

TEST_F(SampleTest, SubdivisionFollowsTheMinimumSliceLength) {
  struct Case {
    int frames;
    bool triple;
    int count;
  };
  // The counts give slices of about 5500 to 8000 frames: 22050 / 4 is 5512, 15000 / 2 is 7500,
  // 120000 / 16 is 7500. A beat of 8000 frames stays whole, as halves of 4000 would be too short.
  // Triple counts are multiples of three, 120000 / 15 being 8000.
  const Case cases[] = {{22050, false, 4}, {8000, false, 1}, {120000, false, 16}, {15000, false, 2},
                        {22050, true, 3},  {120000, true, 15}};
  for (const Case& c : cases) {
    CTesselSample s;
    s.tripleSubdivision = c.triple;
    const TsSubdivision sub = s.ChooseSubdivision(c.frames);
    EXPECT_EQ(sub.count, c.count) << c.frames << (c.triple ? " triple" : "");
    EXPECT_DOUBLE_EQ(sub.step, 1.0 / c.count);
  }
}

TEST_F(SampleTest, SlicesOnsetLevelsAndFades) {
  CTesselSample s;
  s.frameCount = 88200;
  s.tempo = 120.0f;
  s.beats->Append(Marker(30000, false, 1));
  s.beats->Append(Marker(52050));
  s.onsets->Append(Onset(30000 + 918));   // within one 24th of a beat (918 frames at 120 bpm)
  s.onsets->Append(Onset(52050 + 919));   // just outside
  s.onsets->Append(Onset(64100));         // a third into the last beat (52050 + 36150 / 3)
  s.secondMarkers->Append(Marker(64000));
  s.loopZones->Append(new CTsSampleLoopZone(40000, 60000));
  s.BuildSlices();

  EXPECT_EQ(s.onsets->At(0)->level, 3);
  EXPECT_EQ(s.onsets->At(0)->beatInGroup, 0);
  EXPECT_EQ(s.onsets->At(1)->level, -1);
  EXPECT_EQ(s.onsets->At(2)->level, 1) << "the thirds overwrite the second marker's level";

  // Two beats of 22050 and 36150 frames, 4 slices each (slices of 5512 and 9037 frames lie between
  // 2 and 4 minimum lengths); ahead of the first beat the slice spacing continues back toward 0.
  std::vector<int32_t> positions;
  for (int i = 0; i < s.slices->Count(); ++i) positions.push_back(s.slices->At(i)->position);
  // Within a beat the half frames are carried and cut per slice: 30000 + 5512.5 gives 35512, the
  // next is exactly 41025. Ahead of the first beat the positions are multiples of the whole
  // spacing 5512, up to 4 * 5512 = 22048, and frame 0 is not listed.
  const std::vector<int32_t> expected = {5512, 11024, 16536, 22048, 30000, 35512, 41025, 46537,
                                         52050, 61087, 70125, 79162};
  EXPECT_EQ(positions, expected);
  // The first slice at or after the zone's start at 40000: index 5 lies at 35512, index 6 at
  // 41025.
  EXPECT_EQ(s.loopZones->At(0)->firstSlice, 6);
  // 1764 steps are 40 ms at 44100 Hz; the extra entry lets the fade reach exactly 1 and puts its
  // midpoint at index 882, where the sine is that of 45 degrees.
  ASSERT_EQ(s.fadeLinear.size(), 1765u);
  EXPECT_EQ(s.fadeLinear[1764], 1.0f);
  EXPECT_FLOAT_EQ(s.fadeSine[882], 0.70710677f);
}

TEST_F(SampleTest, CopyIsDeepAndIndependent) {
  auto* source = new CTesselSample;
  Fill(*source, 300, 4, true);
  Annotate(*source);
  CTesselSample copy;
  copy.CopyFrom(source);
  EXPECT_NE(copy.randomId, source->randomId);
  // The copy gets an id of its own; it is set equal here so that the comparison is about
  // everything else.
  copy.randomId = source->randomId;
  EXPECT_TRUE(copy.IsSameAs(*source));
  EXPECT_EQ(copy.state & CTesselSample::kStateModified, CTesselSample::kStateModified);
  // A snapshot of the right channel's whole block, guards included, taken because the source is
  // deleted before the copy's memory is compared.
  std::vector<uint8_t> expected(static_cast<const uint8_t*>(source->GetChannelBlock(1)),
                                static_cast<const uint8_t*>(source->GetChannelBlock(1)) + source->GetChannelBlockBytes());
  EXPECT_NE(copy.GetChannelBlock(1), source->GetChannelBlock(1));
  EXPECT_GT(copy.slices->Count(), 0);
  delete source;
  EXPECT_EQ(std::memcmp(copy.GetChannelBlock(1), expected.data(), expected.size()), 0);
}

TEST_F(SampleTest, InterleavedPcmSourcesBecomeMemoryFormats) {
  // One stereo frame per source width; the stream holds the source's bytes interleaved.
  struct Case {
    int width;
    bool floatSource;
    std::vector<uint8_t> bytes;  // little-endian, left then right
    int memoryWidth;
    float left, right;           // expected values (16-bit values as integers)
  };
  // 8-bit data are unsigned around 128 and scaled by 255: 0xFF gives 127 * 255. 16-bit data stay
  // as they are, and 24-bit data become floats, which is why width 3 turns into 4. The float flag
  // decides only at width 4, between 32-bit integers and floats; the narrower rows set it and are
  // still read as integers.
  const Case cases[] = {
      {1, true, {0xFF, 0x00}, 2, 127 * 255, -128 * 255},
      {2, true, {0x34, 0x12, 0xFE, 0xFF}, 2, 0x1234, -2},
      {3, true, {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80}, 4, 1.0f, -1.0f},
      {4, false, {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0xC0}, 4, 1.0f, -0.5f},
      {4, true, {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBF}, 4, 0.5f, -1.0f},
  };
  for (const Case& c : cases) {
    CTesselMemoryStream m;
    m.Write(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    m.byteOrder = 1;
    CTesselSample s;
    s.width = static_cast<int16_t>(c.width);
    s.floatSource = c.floatSource;
    s.frameCount = 1;
    s.channelMode = 3;
    s.LoadInterleavedPcm(m, 0, 0);
    ASSERT_EQ(m.error, 0);
    // The load replaces the source width with the memory width, so everything below has to use the
    // sample's width and not the case's.
    ASSERT_EQ(s.width, c.memoryWidth);
    float got[2];
    for (int ch = 0; ch < 2; ++ch) {
      got[ch] = s.width == 2 ? static_cast<const int16_t*>(s.GetChannelData(ch))[0] : s.GetFloatData(ch)[0];
    }
    EXPECT_FLOAT_EQ(got[0], c.left) << c.width;
    EXPECT_FLOAT_EQ(got[1], c.right) << c.width;

    // Written back interleaved at the memory width.
    CTesselMemoryStream out;
    out.byteOrder = 0;
    s.WriteNativeInterleaved(out);
    ASSERT_EQ(out.GetLength(), 2 * s.width);
    std::vector<uint8_t> b = Bytes(out);
    // The output is big-endian while memory is in the machine's little-endian order, so the left
    // value is turned round before the comparison. The right value after it is left alone and not
    // compared.
    std::reverse(b.begin(), b.begin() + s.width);
    EXPECT_EQ(std::memcmp(b.data(), s.GetChannelData(0), static_cast<size_t>(s.width)), 0);
  }
}

TEST_F(SampleTest, StreamedDataCopyChecksTheWidth) {
  CTesselSample s;
  Fill(s, 5, 2, false);
  CTesselMemoryStream in;
  const uint8_t big[10] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5};
  in.Write(big, 10);
  in.Seek(0);
  in.byteOrder = 0;
  CTesselMemoryStream out;
  out.byteOrder = 1;
  // The width given must be the sample's own. The bytes are swapped because the two streams differ
  // in byte order: 00 01 goes out as 01 00.
  s.CopyStreamedData(2, in, out);
  const std::vector<uint8_t> little = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0};
  EXPECT_EQ(Bytes(out), little);
  CTesselMemoryStream refused;
  s.CopyStreamedData(4, in, refused);
  // The refusal is reported on the output stream.
  EXPECT_EQ(refused.error, 3);
}

TEST_F(SampleTest, NamesAndLoopAccessors) {
  CTesselSample s;
  s.state = 0;
  s.SetName(u"A name that is far longer than thirty-two characters", 100);
  EXPECT_EQ(s.GetName().size(), 31u) << "the field keeps its terminator";
  EXPECT_EQ(s.state, CTesselSample::kStateModified);
  char16_t buffer[40];
  s.CopyName(buffer, 40);
  EXPECT_EQ(std::u16string(buffer), s.GetName());
  // The name takes 31 characters and a terminator at index 31; a zero in the last element of an
  // uninitialised buffer shows that the copy also writes past the terminator.
  EXPECT_EQ(buffer[39], 0);

  Fill(s, 80, 2, false);
  int32_t start = -1, end = -1;
  // Without any loop zone the loop is the whole sample, with an exclusive end.
  s.GetLoop(&start, &end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 80);
  s.loopZones->Append(new CTsSampleLoopZone(1, 2));
  s.loopZones->Append(new CTsSampleLoopZone(3, 4));
  // With two zones present the first one gives way and the new loop comes last, so the count stays
  // at 2 and the zone starting at 3 moves to the front.
  s.SetLoop(10, 19);
  ASSERT_EQ(s.loopZones->Count(), 2);
  EXPECT_EQ(s.loopZones->At(0)->start, 3);
  EXPECT_EQ(s.loopZones->At(1)->end, 20);
  // 80 mono frames of 2 bytes; the guard frames are not counted.
  EXPECT_EQ(s.GetMemorySize(), 160);
}

}  // namespace
