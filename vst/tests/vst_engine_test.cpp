// The plug-in engine with a stand-in core: output continuity across host calls of any length,
// where host events land in the engine blocks, and the sub-block buffers' framing and overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "model/TesselValue.h"
#include "engine/tests/RecordingExecution.h"
#include "testing/CountingAllocator.h"
#include "vst/TesselVSTEngine.h"

namespace calder::testing {
namespace {

// A core whose bus `usedBus` (0 unless a test moves it) carries a running frame count (left +n,
// right -n) and is the only bus in use.
class RampExecution : public RecordingExecution {
 public:
  RampExecution(int rate, int block, int parts, CTesselMidi* midi)
      : RecordingExecution(rate, block, parts, midi), ramp_(static_cast<size_t>(2 * block)) {
    recordText = false;
    noteOnBlocks.reserve(4096);
  }
  void RenderBlock() override {
    RecordingExecution::RenderBlock();
    for (int i = 0; i < GetBlockSize(); ++i, ++next_) {
      ramp_[static_cast<size_t>(2 * i)] = static_cast<float>(next_);
      ramp_[static_cast<size_t>(2 * i + 1)] = static_cast<float>(-next_);
    }
  }
  void NoteOn(int part, int key, int velocity, int offset, bool a, bool b, bool c, int d, int e, float f,
              float g, float h, float i) override {
    RecordingExecution::NoteOn(part, key, velocity, offset, a, b, c, d, e, f, g, h, i);
    // The absolute engine frame the note starts at (it is parsed before its block renders).
    if (noteFrames.size() < noteFrames.capacity())
      noteFrames.push_back(static_cast<int64_t>(renderedBlocks) * GetBlockSize() + offset);
    keys.push_back(key + 1);
  }
  void NoteOff(int, int key, int) override { keys.push_back(-(key + 1)); }
  const float* GetBusSamples(int bus) const override {
    return bus == usedBus ? ramp_.data() : CTesselExecution::GetBusSamples(bus);
  }
  bool IsOutputBusUsed(int bus) const override { return bus == usedBus; }

  int usedBus = 0;
  std::vector<int64_t> noteFrames = [] {
    std::vector<int64_t> v;
    v.reserve(4096);
    return v;
  }();
  std::vector<int> keys = [] {
    std::vector<int> v;
    v.reserve(8192);
    return v;
  }();

 private:
  std::vector<float> ramp_;
  int64_t next_ = 0;
};

struct VstEngineFixture {
  VstEngineFixture(int hostBlock, int engineBlock, int channels = 4)
      : engine(44100, engineBlock, kTesselPartCount, [this](int r, int b, int p, CTesselMidi* m) {
          execution = new RampExecution(r, b, p, m);
          return execution;
        }) {
    const int count = hostBlock / engineBlock + (hostBlock % engineBlock ? 1 : 0);
    buffers = std::make_unique<CTesselVSTMidiBuffer[]>(static_cast<size_t>(count + spare));
    subBlocks = count;
    engine.SetSubBlockBuffers(buffers.get(), count + spare);
    engine.SetHostBlockSize(hostBlock);
    engine.SetHostChannelCount(channels);
    for (int c = 0; c < channels; ++c) {
      output.emplace_back(static_cast<size_t>(hostBlock) * 2, 99.0f);
      pointers.push_back(output.back().data());
    }
  }
  void Process(int frames) { engine.ProcessHostBuffer(pointers.data(), frames); }
  bool Note(int delta, int key, uint8_t status = 0x90) {
    const uint8_t bytes[3] = {status, static_cast<uint8_t>(key), 100};
    return engine.QueueMidiMessage(delta, bytes, 3);
  }
  std::vector<uint8_t> Bytes(int sub) const {
    const CTesselVSTMidiBuffer* b = engine.SubBlock(sub);
    return std::vector<uint8_t>(b->Data(), b->Data() + b->Fill());
  }

  static constexpr int spare = 4;
  ScopedPlatform<> platform;
  RampExecution* execution = nullptr;
  CTesselVSTEngine engine;
  std::unique_ptr<CTesselVSTMidiBuffer[]> buffers;
  int subBlocks = 0;
  std::vector<std::vector<float>> output;
  std::vector<float*> pointers;
};

TEST(VstEngine, HostOutputIsContinuousWhateverTheCallLengths) {
  struct Case {
    int hostBlock, engineBlock;
    std::vector<int> calls;
  } cases[] = {
      {100, 64, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
      {1023, 340, {1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023}},
      {512, 128, {64, 448, 200, 312, 512, 1, 511, 64, 448, 200}},
      {32, 64, {32, 32, 32, 32, 32, 32, 32, 32, 32, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hostBlock << "/" << c.engineBlock);
    VstEngineFixture f(c.hostBlock, c.engineBlock);
    int64_t expected = 0;
    for (int frames : c.calls) {
      for (auto& channel : f.output) std::fill(channel.begin(), channel.end(), 99.0f);
      f.Process(frames);
      for (int i = 0; i < frames; ++i, ++expected) {
        ASSERT_EQ(f.output[0][static_cast<size_t>(i)], static_cast<float>(expected)) << frames << " " << i;
        ASSERT_EQ(f.output[1][static_cast<size_t>(i)], static_cast<float>(-expected));
        ASSERT_EQ(f.output[2][static_cast<size_t>(i)], 0.0f);  // bus 1 is not in use: zeros
      }
      ASSERT_EQ(f.output[0][static_cast<size_t>(frames)], 99.0f);  // nothing past the call's frames
    }
    EXPECT_EQ(f.execution->renderedBlocks, (expected + c.engineBlock - 1) / c.engineBlock);
  }
}

TEST(VstEngine, CarryAcrossCallsRendersTwoTwoThenOneBlock) {
  VstEngineFixture f(100, 64);
  const int expectedBlocks[] = {2, 4, 5};
  const int expectedCarry[] = {28, 56, 20};
  for (int call = 0; call < 3; ++call) {
    f.Process(100);
    EXPECT_EQ(f.execution->renderedBlocks, expectedBlocks[call]);
    EXPECT_EQ(f.engine.GetCarriedFrames(), expectedCarry[call]);
  }
}

// Each note is sent for a frame of the coming call and must start at that frame of the host's
// timeline, or at the start of the next engine block when that frame was rendered already.
TEST(VstEngine, NotesStartAtTheirHostFrame) {
  struct Case {
    int hostBlock, engineBlock;
    std::vector<int> calls;
    std::vector<int> deltas;  // one note per call
  } cases[] = {
      {256, 128, {256, 256}, {200, 127}},
      {100, 64, {100, 100, 100, 100}, {10, 20, 70, 99}},
      {512, 128, {64, 448, 200, 312}, {63, 300, 10, 311}},
      {1023, 340, {1023, 1023, 1023}, {0, 1022, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hostBlock << "/" << c.engineBlock);
    VstEngineFixture f(c.hostBlock, c.engineBlock);
    int64_t start = 0;
    std::vector<int64_t> expected;
    for (size_t i = 0; i < c.calls.size(); ++i) {
      const int64_t rendered = start + f.engine.GetCarriedFrames();  // engine frames made so far
      const int64_t wanted = start + c.deltas[i];
      // Inside the carried frames: the next block's first frame.
      expected.push_back(wanted < rendered ? rendered : wanted);
      ASSERT_TRUE(f.Note(c.deltas[i], 60 + static_cast<int>(i)));
      f.Process(c.calls[i]);
      start += c.calls[i];
    }
    EXPECT_EQ(f.execution->noteFrames, expected);
  }
}

TEST(VstEngine, SubBlockTable) {
  VstEngineFixture f(256, 128);
  EXPECT_EQ(f.subBlocks, 2);
  ASSERT_TRUE(f.Note(200, 0x3C));
  EXPECT_EQ(f.Bytes(1), (std::vector<uint8_t>{0xF4, 0x48, 0x00, 0x00, 0x00, 0x90, 0x3C, 0x64}));
  EXPECT_TRUE(f.Bytes(0).empty());
  // Later in the list but earlier in the block: placed after the first note (the host sent it so).
  VstEngineFixture g(256, 128);
  ASSERT_TRUE(g.Note(127, 0x3C));
  EXPECT_EQ(g.Bytes(0), (std::vector<uint8_t>{0xF4, 0x7F, 0x00, 0x00, 0x00, 0x90, 0x3C, 0x64}));
  const uint8_t program[] = {0xC3, 0x05};
  const uint8_t bend[] = {0xE0, 0x00, 0x40};
  ASSERT_TRUE(g.engine.QueueMidiMessage(130, program, 2));
  ASSERT_TRUE(g.engine.QueueMidiMessage(131, bend, 3));
  EXPECT_EQ(g.Bytes(1), (std::vector<uint8_t>{0xC3, 0x05, 0xE0, 0x00, 0x40}));
}

TEST(VstEngine, AFullSubBlockPassesWholeMessagesOnAndDropsNone) {
  VstEngineFixture f(256, 128);
  // 765 program changes fill sub-block 0 to 1530 bytes: the 8-byte note-on goes whole into the
  // next sub-block, never its prefix alone.
  const uint8_t program[] = {0xC0, 0x01};
  for (int i = 0; i < 765; ++i) ASSERT_TRUE(f.engine.QueueMidiMessage(0, program, 2));
  ASSERT_TRUE(f.Note(5, 60));
  EXPECT_EQ(f.Bytes(0).size(), 1530u);
  EXPECT_EQ(f.Bytes(0)[1528], 0xC0);
  EXPECT_EQ(f.Bytes(1), (std::vector<uint8_t>{0xF4, 0, 0, 0, 0, 0x90, 60, 100}));

  // 256 simultaneous note-ons, then their note-offs: all reach the core, each key's off after
  // its on.
  VstEngineFixture g(256, 128);
  for (int k = 0; k < 256; ++k) ASSERT_TRUE(g.Note(10, k % 128, k < 128 ? 0x90 : 0x91));
  for (int k = 0; k < 256; ++k) ASSERT_TRUE(g.Note(20, k % 128, k < 128 ? 0x80 : 0x81));
  for (int call = 0; call < 4; ++call) g.Process(256);
  EXPECT_EQ(g.execution->noteOns, 256);
  EXPECT_EQ(g.engine.DroppedMessages(), 0);
  std::vector<int> on(129, 0);  // keys counted from 1: +on, -off
  for (int key : g.execution->keys) {
    if (key > 0)
      ++on[static_cast<size_t>(key)];
    else
      EXPECT_GT(on[static_cast<size_t>(-key)]--, 0) << "note-off before its note-on, key " << -key - 1;
  }
  EXPECT_EQ(g.execution->keys.size(), 512u);

  // Only when every buffer of the window is full is a message refused, and counted.
  VstEngineFixture h(128, 128);
  int accepted = 0;
  while (h.Note(0, 60)) ++accepted;
  EXPECT_EQ(accepted, (1 + VstEngineFixture::spare) * (1535 / 8));
  EXPECT_EQ(h.engine.DroppedMessages(), 1);
}

TEST(VstEngine, BytesWaitingForALaterCallKeepTheirPlace) {
  // The host announced 512 but renders 64 frames: a note for frame 300 waits in its sub-block and
  // starts at host frame 300 all the same.
  VstEngineFixture f(512, 64);
  ASSERT_TRUE(f.Note(300, 61));
  f.Process(64);
  EXPECT_TRUE(f.execution->noteFrames.empty());
  f.Process(448);
  EXPECT_EQ(f.execution->noteFrames, (std::vector<int64_t>{300}));
}

TEST(VstEngine, ResetDropsTheCarriedFrames) {
  VstEngineFixture f(100, 64);
  f.Process(100);  // 28 frames carried
  f.engine.ResetBlockPosition();
  EXPECT_EQ(f.engine.GetCarriedFrames(), 0);
  f.Process(100);
  EXPECT_EQ(f.output[0][0], 128.0f);  // a new block starts the call
}

// The host's channels follow a routing change from the refresh that commits it on.
TEST(VstEngine, ARefreshedRoutingReachesTheHostChannels) {
  VstEngineFixture f(100, 64);
  f.Process(100);
  f.execution->usedBus = 1;
  f.engine.RefreshOutputBusUsage(nullptr);  // drops the 28 carried frames
  f.Process(100);
  EXPECT_EQ(f.output[0][0], 0.0f);
  EXPECT_EQ(f.output[1][99], 0.0f);
  EXPECT_EQ(f.output[2][0], 128.0f);
  EXPECT_EQ(f.output[3][99], -227.0f);
  EXPECT_FALSE(f.engine.IsChannelUsed(0));
  EXPECT_TRUE(f.engine.IsChannelUsed(3));
}

TEST(VstEngine, TheAudioPathAllocatesNothing) {
  VstEngineFixture f(1024, 256);
  f.execution->noteOnBlocks.clear();
  AllocationScope scope;
  for (int call = 0; call < 20; ++call) {
    for (int k = 0; k < 16; ++k) f.Note(k * 60, 40 + k);
    f.Process(call % 2 ? 1024 : 333);
  }
  EXPECT_EQ(scope.Count(), 0u);
}

TEST(VstEngine, ControllerParametersAreReportedAsAutomation) {
  struct Target : CTesselVSTAutomationTarget {
    std::vector<std::pair<int, float>> moves;
    void AutomateController(int index, float value) override { moves.emplace_back(index, value); }
  } target;
  VstEngineFixture f(256, 128);
  f.engine.SetAutomationTarget(&target);
  f.engine.SetParameter(327, 0, TesselValue::Long(127));   // controller A of channel 1
  f.engine.SetParameter(338, 2, TesselValue::Long(0));     // L of channel 3
  f.engine.SetParameter(680, 15, TesselValue::Long(127));  // P of channel 16
  f.engine.SetParameter(400, 1, TesselValue::Long(64));    // not a controller
  ASSERT_EQ(target.moves.size(), 3u);
  EXPECT_EQ(target.moves[0], std::make_pair(0, 1.0f));
  EXPECT_EQ(target.moves[1], std::make_pair(2 * 16 + 11, 0.0f));
  EXPECT_EQ(target.moves[2], std::make_pair(255, 1.0f));
}

}  // namespace
}  // namespace calder::testing
