// The stream sample beyond playback (which the render tests compare with memory): the resident runs
// that zone starts lock and the look-ahead that starts after them, and the write of file-backed
// interleaved sources of every width into a bank.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/TesselData.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselStream.h"
#include "model/TesselStreamManager.h"
#include "model/TesselStreamSample.h"
#include "model/TesselVoice.h"

namespace {

class StreamSampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    dir_ = std::filesystem::temp_directory_path() / ("calder-streamsample-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(StreamSampleTest, LookAheadStartsAfterTheResidentRunAZoneStartLocks) {
  constexpr int kFrames = 441000;
  constexpr int kZoneStart = 200000;
  CTesselData bank;
  auto* sample = new CTesselSample();
  sample->SetName(u"Long", 4);
  sample->channelMode = 1;
  sample->sampleRate = 44100;
  ASSERT_TRUE(sample->AllocateChannelData(kFrames, 2));
  for (int i = 0; i < kFrames; ++i) static_cast<int16_t*>(sample->GetChannelData(0))[i] = static_cast<int16_t>(i * 7);
  bank.samples->SetAt(0, sample);
  auto* preset = new CTesselPreset();
  preset->SetName(4, u"Zone");
  preset->voices->At(0)->zones->At(0)->sampleNumber = 0;
  preset->voices->At(0)->zones->At(0)->startPoint = kZoneStart;
  preset->voices->At(0)->zones->At(0)->endPoint = kFrames;
  bank.presets->SetAt(0, preset);
  ASSERT_EQ(TsSaveBankFile(bank, Path("zone.kvb"), kTesselFormatNative), 0);

  CTsSampleStreamManager manager(CTsSampleStreamManager::kMinPreloadFrames);
  manager.SetSampleRate(44100);
  manager.SetBudget(32LL * kTesselPlatformBlockSize);
  CTesselData* loaded = nullptr;
  ASSERT_EQ(TsLoadBankFile(Path("zone.kvb"), kTesselLoadStreamed, &loaded, 0xFFFFFFFFu, &manager), 0);
  std::unique_ptr<CTesselData> owner(loaded);
  auto* streamed = dynamic_cast<CTesselStreamSample*>(loaded->samples->At(0));
  ASSERT_NE(streamed, nullptr);
  ASSERT_TRUE(streamed->IsFileBacked());

  // The zone's start and a preload's length after it are resident, in one run counted at its head.
  const int first = streamed->BlockOf(kZoneStart, 0);
  const int last = streamed->BlockOf(kZoneStart + manager.PreloadFrames(), 0);
  ASSERT_GT(first, 1);
  void* found = nullptr;
  for (int block = first; block <= last; ++block) {
    ASSERT_EQ(streamed->FindBuffer(&found, block == first ? kZoneStart : streamed->PreloadEnd(0) + (block - 1) * 32768.0, 0), block);
    auto* b = static_cast<CTsRTSampleBuffer*>(found);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->resident && b->IsLoaded());
    EXPECT_EQ(b->runStart, first);
    EXPECT_EQ(b->runHead, block == first ? last - first + 1 : 0);
  }
  // The block before the run is not held.
  streamed->FindBuffer(&found, streamed->PreloadEnd(0) + (first - 2) * 32768.0, 0);
  EXPECT_EQ(found, nullptr);

  // A note starting at the zone start asks only for the blocks after the run, up to a preload and
  // a block ahead; the resident blocks play at once.
  const int pooled = manager.PoolCount();
  TsStreamSegment segment;
  segment.end = kFrames;
  TsStreamRequest request;
  EXPECT_EQ(streamed->RequestBlock(256, kZoneStart, 1.0f, segment, &request), kTsStreamReady);
  const int reach = streamed->BlockOf(kZoneStart + manager.PreloadFrames() + 32768, 0);
  EXPECT_EQ(pooled - manager.PoolCount(), reach - last);
  EXPECT_EQ(streamed->CountPresent(0), 1 + (last - first + 1) + (reach - last));
  manager.Flush();
}

}  // namespace
