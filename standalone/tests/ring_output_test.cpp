#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/TesselEngine.h"
#include "standalone/TesselDirectSound.h"

using calder::platform::CFakeRingDevice;

namespace {

struct RingFixture {
  RingFixture() : engine(44100, 256, 16) {
    auto owned = std::make_unique<CFakeRingDevice>();
    device = owned.get();
    output = std::make_unique<CTesselDirectSound>(nullptr, &engine, 44100, 256, std::move(owned));
    device->Create(44100, output->BufferBytes(), output->BlockBytes());
  }
  // Cursors a few bytes into the given blocks.
  void Cursors(int playBlock, int writeBlock) {
    device->playCursor = static_cast<uint32_t>(playBlock) * 1024 + 10;
    device->writeCursor = static_cast<uint32_t>(writeBlock) * 1024 + 10;
  }
  CTesselEngine engine;
  CFakeRingDevice* device;
  std::unique_ptr<CTesselDirectSound> output;
};

TEST(RingOutput, BufferGeometry) {
  RingFixture f;
  EXPECT_EQ(f.output->BufferBytes(), 16384u);
  EXPECT_EQ(f.output->BlockAt(3).firstByte, 3072u);
  EXPECT_EQ(f.output->BlockAt(3).lastByte, 4095u);
  EXPECT_EQ(f.output->BlockAt(3).byteCount, 1024u);
}

TEST(RingOutput, SampleConversion) {
  const std::pair<float, int16_t> cases[] = {{1.0f, 32767},   {-1.0f, -32767}, {-1.5f, -32768},
                                             {0.5f, 16383},   {1.5f, 32767},   {-0.5f, -16383},
                                             {0.0f, 0},       {-1.0001f, -32768}};
  for (const auto& [x, s] : cases) EXPECT_EQ(TesselDirectSoundSample(x), s) << x;
}

TEST(RingOutput, FillBlocksStopsAtThePlayingBlockAndResumes) {
  RingFixture f;
  f.Cursors(4, 5);
  EXPECT_EQ(f.output->FillBlocks(), 4);  // 0..3, then block 4 is playing
  EXPECT_EQ(f.output->NextBlock(), 4);
  f.Cursors(2, 3);
  EXPECT_EQ(f.output->FillBlocks(), 14);  // 4..15, 0, 1
  EXPECT_EQ(f.output->NextBlock(), 2);
  EXPECT_EQ(f.output->FillBlocks(), 0);  // the play cursor has not moved on
  f.Cursors(3, 4);
  EXPECT_EQ(f.output->FillBlocks(), 1);  // it passed block 2: the next tick resumes there
  EXPECT_EQ(f.output->NextBlock(), 3);
  EXPECT_EQ(f.output->Underruns(), 0);
}

TEST(RingOutput, LateBlocksAreUnderruns) {
  RingFixture f;
  f.Cursors(15, 0);  // the write cursor is inside block 0, the next to fill
  EXPECT_EQ(f.output->FillBlocks(), 0);
  EXPECT_EQ(f.output->Underruns(), 1);
  // Block 0 inside the committed span from the play cursor (block 14) to the write cursor (block 1).
  f.Cursors(14, 1);
  EXPECT_EQ(f.output->FillBlocks(), 0);
  EXPECT_EQ(f.output->Underruns(), 2);
}

TEST(RingOutput, RenderBlockWritesBusZeroAsLittleEndianPairs) {
  RingFixture f;
  std::memset(const_cast<uint8_t*>(f.device->Data()) + 2048, 0x55, 1024);
  f.output->RenderBlock(2);  // an engine without presets renders silence
  for (uint32_t i = 2048; i < 3072; ++i) ASSERT_EQ(f.device->Data()[i], 0) << i;
  EXPECT_EQ(f.device->Data()[3072], 0);
}

TEST(RingOutput, OpenPlaysFromTheTimerAndCloses) {
  RingFixture f;
  f.Cursors(8, 9);
  ASSERT_TRUE(f.output->Open());
  EXPECT_TRUE(f.device->playing.load());
  EXPECT_TRUE(f.output->IsTimerRunning());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (f.output->NextBlock() != 8 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(f.output->NextBlock(), 8);
  f.output.reset();  // timer first, then the device; the fill thread ends
}

TEST(RingOutput, OpenFailsWithoutADevice) {
  CTesselEngine engine(44100, 256, 16);
  CTesselDirectSound output(nullptr, &engine, 44100, 256,
                            calder::platform::CreateAlsaRingDevice("hw:29,0"));
  EXPECT_FALSE(output.Open());
  CTesselDirectSound null(nullptr, &engine, 44100, 256, calder::platform::CreateAlsaRingDevice("null"));
  EXPECT_TRUE(null.Open());
}

}  // namespace
