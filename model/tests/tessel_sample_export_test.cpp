// WAV and AIFF export: golden bytes, and files read back by independent readers (libsndfile and
// `sox --i`) with the right format, length, loop and sample values.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/TesselPlatform.h"
#include "model/TesselSample.h"
#include "model/TesselSampleExport.h"
#include "model/TesselStream.h"

namespace {

class ExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  }
};

std::vector<uint8_t> Bytes(CTesselMemoryStream& s) { return std::vector<uint8_t>(s.Data(), s.Data() + s.GetLength()); }

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
uint16_t Be16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }

// Finds a chunk body in a RIFF or FORM file (chunks at even offsets after the 12-byte header).
// Returns the body offset, or 0 when absent.
size_t FindChunk(const std::vector<uint8_t>& b, const char* tag, bool bigEndian, uint32_t* size = nullptr) {
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const uint32_t length = bigEndian ? Be32(b, at + 4) : Le32(b, at + 4);
    if (std::memcmp(&b[at], tag, 4) == 0) {
      if (size) *size = length;
      return at + 8;
    }
    at += 8 + length + (length & 1);
  }
  return 0;
}

// A sample whose 16-bit values are f * 29 - 14000 (negated on the right), or whose float values are
// (f % 100) / 100 - 0.5 (negated on the right), with an over-range value at frame 0.
void Fill(CTesselSample& s, int frames, int width, bool stereo) {
  s.channelMode = stereo ? 3 : 1;
  ASSERT_TRUE(s.AllocateChannelData(frames, width));
  for (int c = 0; c < s.ChannelCount(); ++c) {
    const int sign = c == 0 ? 1 : -1;
    for (int f = 0; f < frames; ++f) {
      if (width == 2) {
        static_cast<int16_t*>(s.GetChannelData(c))[f] = static_cast<int16_t>(sign * (f * 29 - 14000));
      } else {
        s.GetFloatData(c)[f] = sign * ((f % 100) / 100.0f - 0.5f);
      }
    }
    if (width == 4) s.GetFloatData(c)[0] = sign * 1.5f;
  }
}

// The value the export writes at the output width (16 or 24 bits).
int32_t Expected(const CTesselSample& s, int c, int f) {
  if (s.width == 2) return static_cast<const int16_t*>(s.GetChannelData(c))[f];
  return TsFloatToPcm24(static_cast<const float*>(s.GetChannelData(c))[f]);
}

std::string WriteTempFile(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = ::testing::TempDir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

std::string SoxInfo(const std::string& path) {
  std::string out;
  FILE* p = popen(("sox --i '" + path + "' 2>&1").c_str(), "r");
  if (!p) return out;
  char line[256];
  while (std::fgets(line, sizeof line, p)) out += line;
  pclose(p);
  return out;
}

struct Case {
  const char* label;
  bool aiff;
  int width;  // 2: 16-bit samples exported as 16-bit; 4: float samples exported as 24-bit
  bool stereo;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class ReadBackTest : public ExportTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ReadBackTest, IndependentReadersAgree) {
  const Case c = GetParam();
  constexpr int kFrames = 1001;  // odd: a mono 24-bit data chunk needs its pad byte
  CTesselSample s;
  Fill(s, kFrames, c.width, c.stereo);
  s.sampleRate = 48000;
  s.loopKind = 1;
  s.rootKey = 57;
  s.SetLoop(100, 199);

  CTesselMemoryStream m;
  if (c.aiff) {
    WriteAiff(s.width, &s, m);
  } else {
    WriteWav(m, s.width, &s);
  }
  ASSERT_EQ(m.error, 0);
  EXPECT_EQ(m.byteOrder, 0) << "the stream's byte order is restored";
  const std::vector<uint8_t> bytes = Bytes(m);
  const int channels = c.stereo ? 2 : 1;
  const int b = c.width == 2 ? 2 : 3;
  EXPECT_EQ(bytes.size() % 2, 0u) << "whole file padded to an even length";
  EXPECT_EQ(c.aiff ? Be32(bytes, 4) : Le32(bytes, 4), bytes.size() - 8);

  // Our own parse of the loop chunks.
  if (c.aiff) {
    const size_t inst = FindChunk(bytes, "INST", true);
    const size_t mark = FindChunk(bytes, "MARK", true);
    ASSERT_NE(inst, 0u);
    ASSERT_NE(mark, 0u);
    EXPECT_EQ(bytes[inst], 57);                            // base note
    EXPECT_EQ(Be16(bytes, inst + 8), 1);                   // sustain loop: forward
    EXPECT_EQ(Be16(bytes, inst + 10), 0);                  // begin marker id
    EXPECT_EQ(Be16(bytes, inst + 12), 1);                  // end marker id
    EXPECT_EQ(Be16(bytes, mark), 2);
    EXPECT_EQ(Be32(bytes, mark + 4), 100u);                // before frame 100
    EXPECT_EQ(Be32(bytes, mark + 20), 200u);               // after frame 199, the loop's last
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[mark + 25])), "end loop");
  } else {
    uint32_t size = 0;
    const size_t smpl = FindChunk(bytes, "smpl", false, &size);
    ASSERT_NE(smpl, 0u);
    EXPECT_EQ(size, 60u);
    EXPECT_EQ(Le32(bytes, smpl + 8), 20833u);  // sample period in ns at 48 kHz
    EXPECT_EQ(Le32(bytes, smpl + 40), 0u);     // loop type: forward
    EXPECT_EQ(Le32(bytes, smpl + 44), 100u);
    EXPECT_EQ(Le32(bytes, smpl + 48), 199u);   // inclusive end
  }

  // libsndfile.
  const std::string path = WriteTempFile(bytes, std::string("export_") + c.label + (c.aiff ? ".aiff" : ".wav"));
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, channels);
  EXPECT_EQ(info.frames, kFrames);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.width == 2 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
  SF_INSTRUMENT inst{};
  ASSERT_EQ(sf_command(file, SFC_GET_INSTRUMENT, &inst, sizeof inst), SF_TRUE);
  ASSERT_EQ(inst.loop_count, 1);
  EXPECT_EQ(inst.loops[0].mode, SF_LOOP_FORWARD);
  EXPECT_EQ(inst.loops[0].start, 100u);
  EXPECT_EQ(inst.loops[0].end, 200u);  // libsndfile's loop end is exclusive in both formats
  std::vector<int32_t> values(static_cast<size_t>(kFrames * channels));
  ASSERT_EQ(sf_readf_int(file, values.data(), kFrames), kFrames);
  sf_close(file);
  const int shift = 32 - 8 * b;
  int mismatches = 0;
  for (int f = 0; f < kFrames; ++f) {
    for (int ch = 0; ch < channels; ++ch) {
      if ((values[static_cast<size_t>(f * channels + ch)] >> shift) != Expected(s, ch, f)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(values[0] >> shift, c.width == 2 ? -14000 : 8388607) << "over-range floats are clipped";

  // sox.
  const std::string sox = SoxInfo(path);
  EXPECT_NE(sox.find("Channels       : " + std::to_string(channels)), std::string::npos) << sox;
  EXPECT_NE(sox.find("Sample Rate    : 48000"), std::string::npos) << sox;
  EXPECT_NE(sox.find("Precision      : " + std::to_string(8 * b) + "-bit"), std::string::npos) << sox;
  EXPECT_NE(sox.find("= 1001 samples"), std::string::npos) << sox;
  EXPECT_EQ(sox.find("WARN"), std::string::npos) << sox;
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadBackTest,
                         ::testing::Values(Case{"Wav16Mono", false, 2, false}, Case{"Wav16Stereo", false, 2, true},
                                           Case{"Wav24Mono", false, 4, false}, Case{"Wav24Stereo", false, 4, true},
                                           Case{"Aiff16Mono", true, 2, false}, Case{"Aiff16Stereo", true, 2, true},
                                           Case{"Aiff24Mono", true, 4, false}, Case{"Aiff24Stereo", true, 4, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ExportTest, StereoWavWithoutLoopHasTheCanonicalLayout) {
  CTesselSample s;
  Fill(s, 1000, 2, true);
  CTesselMemoryStream m;
  WriteWav(m, 2, &s);
  const std::vector<uint8_t> b = Bytes(m);
  ASSERT_EQ(b.size(), 46u + 4000);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(b, 4), 38u + 4000);
  const std::vector<uint8_t> fmt = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0, 1, 0, 2, 0,
                                    0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 8, b.begin() + 38), fmt);
  EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "data");
  EXPECT_EQ(Le32(b, 42), 4000u);
  EXPECT_EQ(FindChunk(b, "smpl", false), 0u);
}

// Full-scale floats as 24-bit PCM in both byte orders; values beyond full scale are clipped.
TEST_F(ExportTest, FloatsBecomeClipped24BitPcm) {
  CTesselSample s;
  Fill(s, 4, 4, false);
  const float values[4] = {1.0f, -1.0f, 2.0f, -3.0f};
  std::memcpy(s.GetFloatData(0), values, sizeof values);
  CTesselMemoryStream wav, aiff;
  WriteWav(wav, 4, &s);
  WriteAiff(4, &s, aiff);
  const std::vector<uint8_t> w = Bytes(wav), a = Bytes(aiff);
  const std::vector<uint8_t> wavData = {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80};
  const std::vector<uint8_t> aiffData = {0x7F, 0xFF, 0xFF, 0x80, 0x00, 0x01, 0x7F, 0xFF, 0xFF, 0x80, 0x00, 0x01};
  const size_t wd = FindChunk(w, "data", false);
  const size_t ad = FindChunk(a, "SSND", true) + 8;
  EXPECT_EQ(std::vector<uint8_t>(w.begin() + static_cast<long>(wd), w.begin() + static_cast<long>(wd) + 12), wavData);
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + static_cast<long>(ad), a.begin() + static_cast<long>(ad) + 12), aiffData);

  // 16-bit samples widened to 24 bits, and a sample without data (headers only, error 4).
  CTesselSample ints;
  Fill(ints, 1, 2, false);
  static_cast<int16_t*>(ints.GetChannelData(0))[0] = -2;
  CTesselMemoryStream wide;
  WriteWav(wide, 3, &ints);
  const std::vector<uint8_t> x = Bytes(wide);
  const size_t xd = FindChunk(x, "data", false);
  EXPECT_EQ(std::vector<uint8_t>(x.begin() + static_cast<long>(xd), x.begin() + static_cast<long>(xd) + 4),
            (std::vector<uint8_t>{0x00, 0xFE, 0xFF, 0x00})) << "value x 256, then the pad byte";
  CTesselSample empty;
  CTesselMemoryStream none;
  empty.frameCount = 10;
  WriteAiff(2, &empty, none);
  EXPECT_EQ(none.error, 4);
  EXPECT_NE(FindChunk(Bytes(none), "COMM", true), 0u);
}

TEST_F(ExportTest, ExtendedRateAndLoopVariants) {
  struct Rate {
    uint32_t hz;
    std::vector<uint8_t> bytes;
  };
  for (const Rate& r : {Rate{44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
                        Rate{48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
                        Rate{1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}}}) {
    uint8_t out[10];
    TsEncodeExtendedRate(r.hz, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 10), r.bytes) << r.hz;
  }

  // A looping sample without loop zones loops the whole sample; a release loop gets its own type.
  CTesselSample s;
  Fill(s, 500, 2, false);
  s.loopKind = 2;
  s.loopInRelease = 1;
  CTesselMemoryStream wav, aiff;
  WriteWav(wav, 2, &s);
  WriteAiff(2, &s, aiff);
  const std::vector<uint8_t> w = Bytes(wav), a = Bytes(aiff);
  const size_t smpl = FindChunk(w, "smpl", false);
  EXPECT_EQ(Le32(w, smpl + 8), 22675u);     // sample period at 44100 Hz
  EXPECT_EQ(Le32(w, smpl + 40), 2u + 31);   // manufacturer's range: loop kind + 31
  EXPECT_EQ(Le32(w, smpl + 44), 0u);
  EXPECT_EQ(Le32(w, smpl + 48), 499u);
  const size_t inst = FindChunk(a, "INST", true);
  const size_t mark = FindChunk(a, "MARK", true);
  EXPECT_EQ(Be16(a, inst + 8), 2);   // sustain loop
  EXPECT_EQ(Be16(a, inst + 14), 2);  // release loop, same markers
  EXPECT_EQ(Be16(a, inst + 18), 1);
  EXPECT_EQ(Be32(a, mark + 4), 0u);
  EXPECT_EQ(Be32(a, mark + 20), 500u);
}

}  // namespace
