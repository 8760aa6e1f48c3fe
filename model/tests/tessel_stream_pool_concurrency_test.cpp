// The stream pool's pages are faulted in on helper threads after SetBudget returns: a streaming
// thread reads into the pool before and while they are, and keeps what it read; a pool made
// smaller, larger or released while its pages are being faulted in leaves the right pages behind.
// Run under ThreadSanitizer as well.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "model/TesselStream.h"
#include "model/TesselStreamManager.h"
#include "model/TesselStreamSample.h"

namespace {

constexpr int64_t kPoolBytes = int64_t{96} << 20;

// The process's anonymous resident memory in MiB.
double ResidentAnonMiB() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) return 0.0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return static_cast<double>(kb) / 1024.0;
}

class StreamPoolTest : public ::testing::Test {
 protected:
  static constexpr int kFrames = 700000;

  void SetUp() override {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    dir_ = std::filesystem::temp_directory_path() / ("calder-streampool-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A bank of one 16-bit mono sample whose frame i holds i x 7, read back streaming through
  // `manager` into *owner; the sample, played by a voice.
  CTesselStreamSample* StreamRamp(CTsSampleStreamManager& manager, std::unique_ptr<CTesselData>* owner) {
    const std::string path = (dir_ / "ramp.kvb").string();
    CTesselData bank;
    auto* sample = new CTesselSample();
    sample->SetName(u"Ramp", 4);
    sample->channelMode = 1;
    sample->sampleRate = 44100;
    if (!sample->AllocateChannelData(kFrames, 2)) return nullptr;
    for (int i = 0; i < kFrames; ++i) static_cast<int16_t*>(sample->GetChannelData(0))[i] = static_cast<int16_t>(i * 7);
    bank.samples->SetAt(0, sample);
    if (TsSaveBankFile(bank, path, kTesselFormatNative) != 0) return nullptr;
    CTesselData* loaded = nullptr;
    if (TsLoadBankFile(path, kTesselLoadStreamed, &loaded, 0xFFFFFFFFu, &manager) != 0) return nullptr;
    owner->reset(loaded);
    auto* streamed = dynamic_cast<CTesselStreamSample*>(loaded->samples->At(0));
    if (streamed != nullptr) streamed->useCount = 1;
    return streamed;
  }

  // Asks for the blocks of frames [from, to) of the sample while a streaming thread serves the
  // manager; returns once all are read.
  static void Read(CTsSampleStreamManager& manager, CTesselStreamSample& streamed, double from, double to) {
    std::atomic<bool> asked{false};
    std::thread streaming([&] {
      while (!asked.load(std::memory_order_acquire) || manager.HasQueuedWork()) {
        if (manager.HasQueuedWork()) {
          manager.Service(false);
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
    });
    for (double frame = from; frame < to; frame += streamed.FramesPerBlock()) streamed.PrefetchFrom(frame, false);
    asked.store(true, std::memory_order_release);
    streaming.join();
  }

  // The ramp in every block the pool holds; the number of such blocks.
  static int CheckRamp(CTesselStreamSample& streamed) {
    int checked = 0;
    for (int64_t frame = streamed.PreloadEnd(0); frame < kFrames; frame += static_cast<int64_t>(streamed.FramesPerBlock())) {
      void* found = nullptr;
      streamed.FindBuffer(&found, static_cast<double>(frame), 0);
      auto* b = static_cast<CTsRTSampleBuffer*>(found);
      if (b == nullptr || b->resident) continue;
      SCOPED_TRACE("frame " + std::to_string(frame));
      EXPECT_TRUE(b->IsLoaded());
      const auto* got = reinterpret_cast<const int16_t*>(b->Frames());
      int wrong = 0;
      for (int i = 0; i < b->frameCount; ++i) wrong += got[i] != static_cast<int16_t>((b->firstFrame + i) * 7);
      EXPECT_EQ(wrong, 0);
      ++checked;
    }
    return checked;
  }

  std::filesystem::path dir_;
};

TEST_F(StreamPoolTest, ReadsIntoThePoolBeforeAndWhileItsPagesAreFaultedInKeepTheirData) {
  CTsSampleStreamManager manager(CTsSampleStreamManager::kMinPreloadFrames);
  manager.SetSampleRate(44100);
  manager.HoldPoolFill(true);
  manager.SetBudget(kPoolBytes);
  std::unique_ptr<CTesselData> owner;
  CTesselStreamSample* streamed = StreamRamp(manager, &owner);
  ASSERT_NE(streamed, nullptr);
  ASSERT_TRUE(streamed->IsFileBacked());

  // The first half is read ahead of the fill, into the slabs it starts with; the second while the
  // fill runs.
  Read(manager, *streamed, 0, kFrames / 2);
  EXPECT_EQ(manager.SlabsFilled(), 0);
  manager.HoldPoolFill(false);
  Read(manager, *streamed, kFrames / 2, kFrames);
  manager.WaitForPoolPages();
  EXPECT_GT(manager.SlabsFilled(), 40);  // 96 MiB
  EXPECT_EQ(manager.ReadErrors(), 0);
  EXPECT_GE(CheckRamp(*streamed), 20);  // the blocks after the preload
  streamed->useCount = 0;
  manager.Flush();
}

TEST_F(StreamPoolTest, APoolResizedOrReleasedWhileItsPagesAreFaultedInLeavesTheRightPages) {
  const double base = ResidentAnonMiB();
  const double pool = static_cast<double>(kPoolBytes) / 1048576.0;
  {
    // Made smaller before the fill gets far: the slabs it gave up are freed, not filled.
    CTsSampleStreamManager manager(CTsSampleStreamManager::kMinPreloadFrames);
    manager.HoldPoolFill(true);
    manager.SetBudget(kPoolBytes);
    manager.SetBudget(0);
    EXPECT_EQ(manager.PoolCount(), 16);
    manager.HoldPoolFill(false);
    manager.WaitForPoolPages();
    EXPECT_LE(manager.SlabsFilled(), 2);  // the slabs of the 16 buffers left
    EXPECT_LT(ResidentAnonMiB() - base, 16.0);

    // Made larger twice before the first fill gets far: the second fill takes over the slabs the
    // first had not reached, every page of the pool is faulted in, and the pool reads.
    manager.HoldPoolFill(true);
    manager.SetBudget(kPoolBytes / 2);
    manager.SetBudget(kPoolBytes);
    manager.HoldPoolFill(false);
    manager.WaitForPoolPages();
    EXPECT_GT(ResidentAnonMiB() - base, pool * 0.95);
    manager.SetSampleRate(44100);
    std::unique_ptr<CTesselData> owner;
    CTesselStreamSample* streamed = StreamRamp(manager, &owner);
    ASSERT_NE(streamed, nullptr);
    Read(manager, *streamed, 0, kFrames);
    EXPECT_EQ(manager.ReadErrors(), 0);
    EXPECT_GE(CheckRamp(*streamed), 20);
    streamed->useCount = 0;
    manager.Flush();
  }
  EXPECT_LT(ResidentAnonMiB() - base, 16.0);

  // Released while the fill runs, and while it is held: the manager goes with every slab, those
  // the helper threads still held included.
  for (const bool held : {false, true}) {
    auto manager = std::make_unique<CTsSampleStreamManager>(CTsSampleStreamManager::kMinPreloadFrames);
    manager->HoldPoolFill(held);
    manager->SetBudget(kPoolBytes);
    manager.reset();
    EXPECT_LT(ResidentAnonMiB() - base, 16.0) << held;
  }
}

}  // namespace
