// The plug-in instrument driven directly with a recording host callback: the instance count, the
// engine listener after a restart, MIDI program names, the offline flag, the state chunk's bytes,
// its round trip and damaged chunks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/TesselMidi.h"
#include "hub/TesselEngineLink.h"
#include "hub/TesselNexus.h"
#include "model/TesselData.h"
#include "model/TesselMultiSetup.h"
#include "model/TesselPlatform.h"
#include "model/TesselPreset.h"
#include "platform/PlatformText.h"
#include "tools/calder-bank/DemoBank.h"
#include "vst/TesselVstChunk.h"
#include "vst/TesselVstEditor.h"
#include "vst/TesselVstInstrument.h"

namespace calder::testing {
namespace {

// What the fake host answers, and what it saw.
struct FakeHost {
  // Answers the process-level query. It starts as realtime, and only the offline test changes it,
  // for a single call.
  int processLevel = vst2::kProcessLevelRealtime;
  // HostCallback returns the address of this record, so the fixture's host has to outlive each
  // instrument that may ask for the time.
  vst2::VstTimeInfo time{};
  CTesselVstInstrument* instrument = nullptr;
  // Gains one entry per time query made while an engine exists, so its length also shows how often
  // the host was asked.
  std::vector<bool> realTimeDuringCall;
};
// The callback is a plain function that ignores its effect and user arguments, so the fixture
// publishes its host here. While this is null the callback answers 0 to everything but the version
// query.
FakeHost* gHost = nullptr;

intptr_t HostCallback(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  switch (opcode) {
    // 2400 is how a host reports VST 2.4.
    case vst2::audioMasterVersion: return 2400;
    case vst2::audioMasterGetCurrentProcessLevel: return gHost ? gHost->processLevel : 0;
    case vst2::audioMasterGetTime:
      // Asked during processReplacing, after the offline flag is set.
      if (gHost && gHost->instrument && gHost->instrument->GetEngine())
        gHost->realTimeDuringCall.push_back(gHost->instrument->GetEngine()->IsRealTime());
      return gHost ? reinterpret_cast<intptr_t>(&gHost->time) : 0;
    default: return 0;
  }
}

// Gives each test its own temporary folder, registry directory and fake host. The instruments a
// test opens stay alive until TearDown, so references returned by Open are good for the whole
// test.
class InstrumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/calder-vst-XXXXXX";
    folder_ = mkdtemp(pattern);
    // Set before any instrument is made, and pointing inside the test's own folder, so TearDown
    // removes whatever was written there.
    setenv("CALDER_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    host_.time.tempo = 120.0;
    // The flags tell the plug-in which fields hold a value: without kTempoValid the 120 above
    // would not count.
    host_.time.flags = vst2::kTempoValid | vst2::kTransportPlaying;
    gHost = &host_;
  }
  void TearDown() override {
    // Instruments go first, while the host, the folder and the environment variable their
    // destructors may still use are in place.
    instruments_.clear();
    gHost = nullptr;
    std::filesystem::remove_all(folder_);
    unsetenv("CALDER_REGISTRY_DIR");
  }
  // Rate and block size are set before open and resume, so the instrument starts with them. A
  // second call redirects host_.instrument to the newer instance, while the earlier reference
  // stays valid because the vector holds pointers and only those move when it grows.
  CTesselVstInstrument& Open(int rate = 44100, int block = 512) {
    instruments_.push_back(std::make_unique<CTesselVstInstrument>(&HostCallback));
    CTesselVstInstrument& instrument = *instruments_.back();
    host_.instrument = &instrument;
    instrument.setSampleRate(static_cast<float>(rate));
    instrument.setBlockSize(block);
    instrument.open();
    instrument.resume();
    return instrument;
  }
  // Writes the demo bank to the test folder and returns its path. Building and saving the bank
  // happen with a platform installed: the current one if there is one, otherwise one owned by the
  // fixture. The global is put back afterwards, so the call works before or after Open.
  std::string WriteDemoBank() {
    const std::string path = folder_ + "/Demo.kvb";
    if (!gTesselPlatform) ownPlatform_ = std::make_unique<CTesselPCPlatform>(kTesselPlatformBlockSize);
    CTesselPlatform* saved = gTesselPlatform;
    if (!saved) gTesselPlatform = ownPlatform_.get();
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    EXPECT_EQ(TsSaveBankFile(*demo, path, kTesselFormatNative), 0);
    // The bank is destroyed before the global goes back, so its destructor sees the same platform
    // it was built under.
    demo.reset();
    gTesselPlatform = saved;
    return path;
  }
  // Copies the bytes out, so a result can be compared with later chunks whatever the instrument
  // does with its own buffer. A null pointer or a size of 0 or less gives an empty vector.
  static std::vector<uint8_t> Chunk(CTesselVstInstrument& instrument) {
    void* data = nullptr;
    const int32_t size = instrument.getChunk(&data, false);
    if (!data || size <= 0) return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  }
  // Builds a chunk that holds a path and no multisetup. The count is big-endian and includes the
  // closing zero unit, while the units themselves are little-endian: "/x" becomes 00 03, 2F 00, 78
  // 00, 00 00, which is 8 bytes. An empty path gives 00 01 00 00.
  static std::vector<uint8_t> PathChunk(const std::string& path) {
    const std::u16string wide = platform::Utf8ToWide(path);
    std::vector<uint8_t> bytes = {static_cast<uint8_t>((wide.size() + 1) >> 8),
                                  static_cast<uint8_t>((wide.size() + 1) & 0xFF)};
    for (char16_t c : wide) {
      bytes.push_back(static_cast<uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
  }

  std::string folder_;
  FakeHost host_;
  std::unique_ptr<CTesselPCPlatform> ownPlatform_;
  std::vector<std::unique_ptr<CTesselVstInstrument>> instruments_;
};

TEST_F(InstrumentTest, InstanceCountIsSymmetric) {
  // Read first and compared relatively, so instances alive elsewhere in the process do not matter.
  const int before = CTesselVstInstrument::InstanceCount();
  {
    CTesselVstInstrument counted(&HostCallback);
    EXPECT_EQ(CTesselVstInstrument::InstanceCount(), before + 1);
    {
      // Made without a callback: neither counts nor uncounts, has no outputs from the settings
      // and no editor.
      CTesselVstInstrument bare(nullptr);
      EXPECT_EQ(CTesselVstInstrument::InstanceCount(), before + 1);
      EXPECT_EQ(bare.getAeffect()->flags, 0x130);
      EXPECT_EQ(bare.GetEditorObject(), nullptr);
      // Null channel pointers make the check strict: writing even one frame would crash.
      float* outputs[2] = {nullptr, nullptr};
      bare.processReplacing(nullptr, outputs, 64);  // no hub: nothing happens
      EXPECT_EQ(bare.getParameter(3), 0.0f);
    }
    EXPECT_EQ(CTesselVstInstrument::InstanceCount(), before + 1);
  }
  EXPECT_EQ(CTesselVstInstrument::InstanceCount(), before);
}

TEST_F(InstrumentTest, RestartsKeepTheEngineListenerAndTheBank) {
  const std::string bank = WriteDemoBank();
  CTesselVstInstrument& instrument = Open(44100, 512);
  ASSERT_NE(instrument.GetEngine(), nullptr);
  EXPECT_EQ(instrument.GetSubBlockCount(), 2);  // 512 frames in blocks of 256
  std::vector<uint8_t> chunk = PathChunk(bank);
  // setChunk returns the full size when it accepts a chunk and 0 when it refuses one.
  ASSERT_EQ(instrument.setChunk(chunk.data(), static_cast<int32_t>(chunk.size()), false),
            static_cast<int32_t>(chunk.size()));
  EXPECT_FALSE(instrument.GetHub()->IsEmpty());
  // Asking for a channel's change also clears it. Clearing all 16 here means the change seen after
  // the restart can only come from the restarted engine.
  for (int ch = 0; ch < 16; ++ch) instrument.hasMidiProgramsChanged(ch);

  instrument.setSampleRate(48000.0f);
  instrument.setBlockSize(1024);
  // Fetched after both setters, since a pointer taken before the restart may no longer be the
  // current engine.
  CTesselVSTEngine* engine = instrument.GetEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->GetSampleRate(), 48000);
  EXPECT_EQ(engine->GetListener(), &instrument) << "the restarted engine reports program changes";
  EXPECT_EQ(engine->GetAutomationTarget(), &instrument);
  EXPECT_EQ(engine->GetHostBlockFrames(), 1024);
  EXPECT_FALSE(instrument.GetHub()->IsEmpty()) << "the bank survives the restart";
  engine->SelectMultiSetup(instrument.GetHub()->GetBank()->currentMultiSetup);
  // The first query reports the change made by SelectMultiSetup and consumes it, so the second is
  // false. Channel 16 lies outside 0 to 15 and reports no change.
  EXPECT_TRUE(instrument.hasMidiProgramsChanged(3));
  EXPECT_FALSE(instrument.hasMidiProgramsChanged(3));
  EXPECT_FALSE(instrument.hasMidiProgramsChanged(16));
}

TEST_F(InstrumentTest, MidiProgramNamesFollowTheBanksPresets) {
  CTesselVstInstrument& instrument = Open();
  vst2::MidiProgramName record{};
  record.thisProgramIndex = 0;
  // Ten bytes are the nine letters and the terminator. The text shows that a refused query leaves
  // the record alone.
  std::memcpy(record.name, "untouched", 10);
  EXPECT_EQ(instrument.getMidiProgramName(0, &record), 1) << "an empty bank";
  EXPECT_STREQ(record.name, "untouched");

  // Presets numbered 0, 130 and 16389.
  CTesselPresetList* presets = instrument.GetHub()->GetBank()->presets;
  // The gaps are deliberate: program index 1 must find preset 130, so the index counts existing
  // presets and not slots.
  const int numbers[] = {0, 130, 16389};
  const char16_t* names[] = {u"First", u"Second", u"Third"};
  for (int i = 0; i < 3; ++i) {
    auto* preset = new CTesselPreset();
    preset->SetName(static_cast<int>(std::char_traits<char16_t>::length(names[i])), names[i]);
    presets->SetAt(numbers[i], preset);
  }
  // A preset number splits into MSB * 16384 + LSB * 128 + program: 130 is 128 + 2, and 16389 is
  // 16384 + 5.
  const int expected[][3] = {{0, 0, 0}, {2, 1, 0}, {5, 0, 1}};  // program, LSB, MSB
  for (int i = 0; i < 3; ++i) {
    record = {};
    record.thisProgramIndex = i;
    // The return value is the number of presets, the same for each index asked.
    EXPECT_EQ(instrument.getMidiProgramName(2, &record), 3);
    EXPECT_EQ(record.midiProgram, expected[i][0]);
    EXPECT_EQ(record.midiBankLsb, expected[i][1]);
    EXPECT_EQ(record.midiBankMsb, expected[i][2]);
    EXPECT_EQ(record.parentCategoryIndex, -1);
    EXPECT_EQ(std::string(record.name), platform::WideToUtf8(names[i]));
  }
  EXPECT_EQ(instrument.getMidiProgramName(16, &record), 1);
  EXPECT_EQ(instrument.getMidiProgramName(0, nullptr), 1);
}

TEST_F(InstrumentTest, OfflineBlocksClearTheRealTimeFlagForTheCallOnly) {
  CTesselVstInstrument& instrument = Open(44100, 256);
  std::vector<float> left(256), right(256);
  float* outputs[2] = {left.data(), right.data()};
  host_.processLevel = vst2::kProcessLevelOffline;
  instrument.processReplacing(nullptr, outputs, 256);
  host_.processLevel = vst2::kProcessLevelRealtime;
  instrument.processReplacing(nullptr, outputs, 256);
  // Exactly two entries mean one time query per processing call and none during Open.
  EXPECT_EQ(host_.realTimeDuringCall, (std::vector<bool>{false, true}));
  EXPECT_TRUE(instrument.GetEngine()->IsRealTime());
}

TEST_F(InstrumentTest, ChunkBytes) {
  CTesselVstInstrument& instrument = Open();
  // An empty instance: path length 1, one zero unit, then the QMSl chunk.
  const std::vector<uint8_t> empty = Chunk(instrument);
  // Bytes 0 to 11 are read below: four of path, four of tag and four of length.
  ASSERT_GT(empty.size(), 12u);
  EXPECT_EQ(std::vector<uint8_t>(empty.begin(), empty.begin() + 8),
            (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00, 'Q', 'M', 'S', 'l'}));
  // The length is big-endian and counts only what follows it, hence the 12 added in the check.
  const uint32_t length = empty[8] << 24 | empty[9] << 16 | empty[10] << 8 | empty[11];
  EXPECT_EQ(length + 12, empty.size());
  void* data = nullptr;
  EXPECT_EQ(instrument.getChunk(&data, true), 0) << "a program chunk is empty";
  EXPECT_EQ(data, nullptr);

  // A path of 10 characters: 00 0B, then 22 bytes of UTF-16LE.
  CTesselPtrHandle buffer(16, 0, nullptr, true);
  // 2 count bytes plus 11 units of 2 bytes make 24. The null multisetup adds nothing.
  ASSERT_EQ(WriteTesselVstChunk(buffer, u"C:\\abc.kvb", nullptr), 24);
  const auto* bytes = static_cast<const uint8_t*>(buffer.GetData());
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x0B);
  EXPECT_EQ(bytes[2], 'C');
  EXPECT_EQ(bytes[3], 0x00);
  EXPECT_EQ(bytes[4], ':');
  EXPECT_EQ(bytes[22], 0x00);
  EXPECT_EQ(bytes[23], 0x00);
}

TEST_F(InstrumentTest, ChunkRoundTripRestoresBankAndMultisetup) {
  const std::string bank = WriteDemoBank();
  CTesselVstInstrument& first = Open();
  std::vector<uint8_t> chunk = PathChunk(bank);
  first.setChunk(chunk.data(), static_cast<int32_t>(chunk.size()), false);
  // Channel 2 plays the saw and channel 1 is quieter: the live state, not the bank's.
  CTesselMultiSetup changed;
  // A copy is edited so that the bank's own multisetup keeps its values, and a restored program 1
  // can only have come from the chunk.
  changed.CopyFrom(*first.GetHub()->GetBank()->currentMultiSetup);
  changed.channels[1].program = 1;
  changed.channels[0].volume = 64;
  TesselEngineLink::SelectMultiSetup(first.GetEngine(), first.GetHub()->GetDataManager(), &changed);
  first.GetHub()->SetModified(true);
  const std::vector<uint8_t> saved = Chunk(first);
  EXPECT_TRUE(first.GetHub()->IsModified()) << "asking for the chunk leaves the modified flag";

  CTesselVstInstrument& second = Open();
  ASSERT_EQ(second.setChunk(const_cast<uint8_t*>(saved.data()), static_cast<int32_t>(saved.size()), false),
            static_cast<int32_t>(saved.size()));
  EXPECT_EQ(second.GetHub()->GetName(), platform::Utf8ToWide(bank));
  EXPECT_EQ(second.GetEngine()->GetPartProgram(1), 1);
  // Comparing whole chunks also covers the changed volume, which has no check of its own.
  EXPECT_EQ(Chunk(second), saved) << "the same state gives the same bytes";
}

TEST_F(InstrumentTest, DamagedChunksAreRefusedWhole) {
  const std::string bank = WriteDemoBank();
  CTesselVstInstrument& instrument = Open();
  std::vector<uint8_t> good = PathChunk(bank);
  instrument.setChunk(good.data(), static_cast<int32_t>(good.size()), false);
  const std::vector<uint8_t> before = Chunk(instrument);
  ASSERT_FALSE(before.empty());

  std::vector<uint8_t> longPath = {0x01, 0x05};  // 261 units
  // The buffer really holds 261 units and ends in a zero unit, so the length is the only reason
  // left to refuse it.
  longPath.resize(2 + 2 * 261, 'a');
  longPath[longPath.size() - 1] = longPath[longPath.size() - 2] = 0;
  std::vector<uint8_t> unterminated = PathChunk("/x");
  // Replaces the low byte of the closing zero unit, so the count is right but the path never ends.
  unterminated[unterminated.size() - 2] = 'y';
  std::vector<uint8_t> cutMultisetup = before;
  // The path stays whole, but the multisetup's length now promises three bytes more than there
  // are.
  cutMultisetup.resize(before.size() - 3);
  std::vector<uint8_t> wrongTag = before;
  // The tag starts right after the count and the path units. Offset 3 is its last letter, so QMSl
  // becomes QMSX.
  wrongTag[2 + 2 * (before[0] << 8 | before[1]) + 3] = 'X';
  const std::vector<std::vector<uint8_t>> damaged = {
      {0xFF, 0xFF, 'a', 0, 'b', 0, 'c', 0, 0, 0},  // length 0xFFFF, size 10
      longPath,
      {0x00},         // size 1
      {0x00, 0x00},   // length 0
      unterminated,
      cutMultisetup,
      wrongTag,
  };
  for (size_t i = 0; i < damaged.size(); ++i) {
    std::vector<uint8_t> bytes = damaged[i];
    EXPECT_EQ(instrument.setChunk(bytes.data(), static_cast<int32_t>(bytes.size()), false), 0) << i;
    // Checked after each case, so a partly applied chunk is caught at the case that caused it.
    EXPECT_EQ(Chunk(instrument), before) << "case " << i << " left the instance as it was";
  }
  // Ignored as a program chunk.
  EXPECT_EQ(instrument.setChunk(good.data(), 5, true), 5);
}

TEST_F(InstrumentTest, EmptyPathAndMissingBankKeepTheBankAndApplyTheMultisetup) {
  const std::string bank = WriteDemoBank();
  CTesselVstInstrument& instrument = Open();
  std::vector<uint8_t> good = PathChunk(bank);
  instrument.setChunk(good.data(), static_cast<int32_t>(good.size()), false);
  std::vector<uint8_t> saved = Chunk(instrument);
  // Size of the count and path together. Everything from this offset on is the multisetup, which
  // is joined to other paths below.
  const size_t pathBytes = 2 + 2 * static_cast<size_t>(saved[0] << 8 | saved[1]);

  for (const std::string& other : {std::string(), folder_ + "/Gone.kvb"}) {
    // A new instance each time, so its bank starts empty and must stay so, whether the path is
    // empty or names a file that does not exist.
    CTesselVstInstrument& fresh = Open();
    std::vector<uint8_t> chunk = PathChunk(other);
    chunk.insert(chunk.end(), saved.begin() + static_cast<std::ptrdiff_t>(pathBytes), saved.end());
    ASSERT_EQ(fresh.setChunk(chunk.data(), static_cast<int32_t>(chunk.size()), false),
              static_cast<int32_t>(chunk.size()));
    EXPECT_TRUE(fresh.GetHub()->IsEmpty()) << other;
    EXPECT_EQ(fresh.GetEngine()->GetPartProgram(0), 0) << "the multisetup was applied";
  }
}

}  // namespace
}  // namespace calder::testing
