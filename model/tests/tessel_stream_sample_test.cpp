// The stream sample beyond playback (which the render tests compare with memory): the resident runs
// that zone starts lock and the look-ahead that starts after them, and the write of file-backed
// interleaved sources of every width into a bank.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
#include "testing/CountingAllocator.h"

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
  // A bank of one 16-bit mono sample whose frame i holds i x 7, written as `name` and read back
  // streaming through `manager` into *owner (made after the manager, so that it goes first); the
  // sample, played by a voice.
  CTesselStreamSample* StreamRamp(const char* name, int frames, CTsSampleStreamManager& manager,
                                  std::unique_ptr<CTesselData>* owner) {
    CTesselData bank;
    auto* sample = new CTesselSample();
    sample->SetName(u"Long", 4);
    sample->channelMode = 1;
    sample->sampleRate = 44100;
    if (!sample->AllocateChannelData(frames, 2)) return nullptr;
    for (int i = 0; i < frames; ++i) static_cast<int16_t*>(sample->GetChannelData(0))[i] = static_cast<int16_t>(i * 7);
    bank.samples->SetAt(0, sample);
    if (TsSaveBankFile(bank, Path(name), kTesselFormatNative) != 0) return nullptr;
    CTesselData* loaded = nullptr;
    if (TsLoadBankFile(Path(name), kTesselLoadStreamed, &loaded, 0xFFFFFFFFu, &manager) != 0) return nullptr;
    owner->reset(loaded);
    auto* streamed = dynamic_cast<CTesselStreamSample*>(loaded->samples->At(0));
    if (streamed != nullptr) streamed->useCount = 1;
    return streamed;
  }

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

// The manager's own rules: the preload floor, the service period, the pool's size from the
// budget, a pool that runs dry with every sample in use, and a slow disk served inline (offline
// rendering) dropping nothing.
TEST_F(StreamSampleTest, ManagerPreloadPeriodPoolAndInlineService) {
  for (const auto& [asked, kept] : {std::pair{10000, 22050}, {22050, 22050}, {44100, 44100}}) {
    EXPECT_EQ(CTsSampleStreamManager(asked).PreloadFrames(), kept) << asked;
  }
  CTsSampleStreamManager manager(CTsSampleStreamManager::kMinPreloadFrames);
  EXPECT_EQ(manager.ServicePeriodUs(), -1);
  for (const auto& [rate, period] : {std::pair{44100, 1263165}, {48000, 1160533}}) {
    manager.SetSampleRate(rate);
    EXPECT_EQ(manager.ServicePeriodUs(), period) << rate;
  }
  for (const auto& [bytes, buffers] : {std::pair<int64_t, int>{0, 16}, {4LL * kTesselPlatformBlockSize, 20}, {0, 16}}) {
    manager.SetBudget(bytes);
    EXPECT_EQ(manager.PoolCount(), buffers) << bytes;
    EXPECT_EQ(manager.BufferCount(), buffers) << bytes;
  }

  // Eight streamed 16-bit mono samples. A note just before the end of each one's preload asks
  // for the next two blocks: sixteen in all, the whole pool.
  constexpr int kSamples = 8;
  constexpr int kFrames = 300000;
  CTesselData bank;
  for (int n = 0; n < kSamples; ++n) {
    auto* sample = new CTesselSample();
    sample->SetName(u"Long", 4);
    sample->channelMode = 1;
    sample->sampleRate = 44100;
    ASSERT_TRUE(sample->AllocateChannelData(kFrames, 2));
    for (int i = 0; i < kFrames; ++i) static_cast<int16_t*>(sample->GetChannelData(0))[i] = static_cast<int16_t>(i * (n + 1));
    bank.samples->SetAt(n, sample);
  }
  ASSERT_EQ(TsSaveBankFile(bank, Path("long.kvb"), kTesselFormatNative), 0);
  CTesselData* loaded = nullptr;
  ASSERT_EQ(TsLoadBankFile(Path("long.kvb"), kTesselLoadStreamed, &loaded, 0xFFFFFFFFu, &manager), 0);
  std::unique_ptr<CTesselData> owner(loaded);
  std::vector<CTesselStreamSample*> streamed;
  for (int n = 0; n < kSamples; ++n) {
    streamed.push_back(dynamic_cast<CTesselStreamSample*>(loaded->samples->At(n)));
    ASSERT_NE(streamed.back(), nullptr);
  }
  auto playAll = [&] {
    for (CTesselStreamSample* s : streamed) {
      s->useCount = 1;
      s->TouchManager();
      TsStreamSegment segment;
      segment.end = kFrames;
      TsStreamRequest request;
      s->RequestBlock(256, s->PreloadEnd(0) - 1000.0, 1.0f, segment, &request);
    }
  };

  // The preload ends on a file block boundary at least one whole block after the data start,
  // and the block index counts blocks from there; frames past the end map to the last block.
  for (CTesselStreamSample* s : streamed) {
    const int64_t a = s->ChannelPosition(0);
    EXPECT_EQ(s->PreloadEnd(0) * 2, kTesselPlatformBlockSize * (a / kTesselPlatformBlockSize + 2) - a);
    const int64_t end = s->PreloadEnd(0);
    EXPECT_EQ(s->BlockOf(0, 0), 0);
    EXPECT_EQ(s->BlockOf(end - 1, 0), 0);
    EXPECT_EQ(s->BlockOf(end, 0), 1);
    EXPECT_EQ(s->BlockOf(end + 32767, 0), 1);
    EXPECT_EQ(s->BlockOf(end + 32768, 0), 2);
    EXPECT_EQ(s->BlockOf(kFrames, 0), s->BlockOf(kFrames - 1, 0));
    EXPECT_EQ(s->BlockOf(int64_t{10} * kFrames, 0), s->BlockOf(kFrames - 1, 0));
  }

  // With every streamed sample in use nothing can be taken from an empty pool; once the least
  // recently used one is idle, it gives its buffers up (keeping its preload).
  playAll();
  EXPECT_EQ(manager.PoolCount(), 0);
  EXPECT_EQ(manager.GetBuffer(), nullptr);
  streamed[0]->useCount = 0;
  CTsRTSampleBuffer* stolen = manager.GetBuffer();
  ASSERT_NE(stolen, nullptr);
  EXPECT_EQ(streamed[0]->CountPresent(0), 1);
  EXPECT_EQ(streamed[1]->CountPresent(0), 3);
  EXPECT_EQ(manager.PoolCount(), 1);
  // Giving back its pool buffers empties a sample's lists (its preload, resident, is listed apart
  // and stays), so an idle sample holding only its preload never stands in the way of stealing.
  EXPECT_TRUE(streamed[2]->ReleaseBuffers());
  EXPECT_EQ(streamed[2]->CountPresent(0), 1);
  EXPECT_EQ(manager.PoolCount(), 3);
  delete stolen;
  manager.Flush();

  // A slow disk (20 ms a read) at 384 kHz, a service period of 145 ms: served inline, as offline
  // rendering does, every read is made and nothing is dropped.
  manager.SetSampleRate(384000);
  manager.SetBudget(0);
  manager.SetExtraReadDelayUs(20000);
  CTesselPCSampleStreamer streamer;
  playAll();
  EXPECT_EQ(manager.PoolCount(), 0);
  streamer.SetManager(&manager);
  while (manager.HasQueuedWork()) streamer.ServiceNow();
  streamer.SetManager(nullptr);
  EXPECT_EQ(manager.ReadsDone(), 16);
  EXPECT_EQ(manager.DroppedReads(), 0);
  EXPECT_FALSE(manager.IsOverloaded());
  manager.SetExtraReadDelayUs(0);
  for (CTesselStreamSample* s : streamed) s->useCount = 0;
  manager.Flush();
}

// The request's shortcut (a block inside the one buffer the last full request found) answers as a
// full request does, through buffer ends, look-ahead steps and loop wraps, and stops holding once
// a buffer of the sample is given back.
TEST_F(StreamSampleTest, RequestShortcutAnswersAsAFullRequestUntilABufferIsGivenBack) {
  constexpr double kLoopStart = 100000.0;
  constexpr double kLoopEnd = 300000.0;
  CTsSampleStreamManager manager(CTsSampleStreamManager::kMinPreloadFrames);
  manager.SetSampleRate(44100);
  manager.SetBudget(32LL * kTesselPlatformBlockSize);
  std::unique_ptr<CTesselData> owner;
  CTesselStreamSample* streamed = StreamRamp("walk.kvb", 441000, manager, &owner);
  ASSERT_NE(streamed, nullptr);

  TsStreamSegment segment;
  segment.start = kLoopStart;
  segment.end = kLoopEnd;
  constexpr int kBlock = 64;
  constexpr float kRatio = 1.37f;
  TsStreamRequest kept;
  double x = 3.25;
  int shortcuts = 0;
  int steps = 0;
  for (; steps < 12000; ++steps) {
    SCOPED_TRACE(testing::Message() << "position " << x);
    const bool shortcut = kept.Steady(0, kBlock + 4, x, kRatio, segment, streamed);
    const int result = shortcut ? kTsStreamReady : streamed->RequestBlock(kBlock, x, kRatio, segment, &kept);
    shortcuts += shortcut ? 1 : 0;
    TsStreamRequest full;
    ASSERT_EQ(streamed->RequestBlock(kBlock, x, kRatio, segment, &full), result);
    ASSERT_EQ(full.windowCount[0], kept.windowCount[0]);
    ASSERT_EQ(full.wrapWindow[0], kept.wrapWindow[0]);
    for (int w = 0; w < full.windowCount[0]; ++w) {
      EXPECT_EQ(full.window[0][w].data, kept.window[0][w].data);
      EXPECT_EQ(full.window[0][w].first, kept.window[0][w].first);
      EXPECT_EQ(full.window[0][w].end, kept.window[0][w].end);
    }
    manager.Service(false);  // the reads asked for arrive before the next block
    x += kBlock * static_cast<double>(kRatio);
    if (x >= kLoopEnd) x -= kLoopEnd - kLoopStart;
  }
  EXPECT_GT(shortcuts, steps * 9 / 10);

  // Inside a buffer the shortcut holds; once the sample's buffers go back it does not: the full
  // request finds the block missing, and once read again the block is found afresh.
  x = kLoopStart + 40000.0;
  ASSERT_EQ(streamed->RequestBlock(kBlock, x, kRatio, segment, &kept), kTsStreamReady);
  ASSERT_TRUE(kept.Steady(0, kBlock + 4, x + 100.0, kRatio, segment, streamed));
  ASSERT_TRUE(streamed->ReleaseBuffers());
  EXPECT_FALSE(kept.Steady(0, kBlock + 4, x + 100.0, kRatio, segment, streamed));
  EXPECT_EQ(streamed->RequestBlock(kBlock, x + 100.0, kRatio, segment, &kept) & kTsStreamMissing, kTsStreamMissing);
  streamed->PrefetchFrom(x, false);
  for (int pass = 0; pass < 2; ++pass) manager.Service(false);  // each pass serves one of the two queues
  EXPECT_EQ(streamed->RequestBlock(kBlock, x + 200.0, kRatio, segment, &kept), kTsStreamReady);
  const auto* frames = reinterpret_cast<const int16_t*>(kept.window[0][0].data);
  const int64_t i = static_cast<int64_t>(x + 200.0);
  EXPECT_EQ(frames[i - kept.window[0][0].first], static_cast<int16_t>(i * 7));
  streamed->useCount = 0;
  manager.Flush();
}

// A voice looping through a pool far smaller than its loop: the blocks where the loop jumps back to
// are there at every wrap, the rest it has played go back to the pool, and a loop that replaces it
// far behind (a switch due at the wrap, the blocks there long given back) is read again in time.
TEST_F(StreamSampleTest, ALoopingVoiceFindsWhereItsLoopJumpsBackToThroughASmallPool) {
  CTsSampleStreamManager manager(CTsSampleStreamManager::kMinPreloadFrames);
  manager.SetSampleRate(44100);
  manager.SetBudget(0);  // 16 buffers; the loop spans 25 blocks
  std::unique_ptr<CTesselData> owner;
  CTesselStreamSample* streamed = StreamRamp("loop.kvb", 1000000, manager, &owner);
  ASSERT_NE(streamed, nullptr);
  streamed->TouchManager();

  TsStreamSegment segment;
  segment.start = 100000.0;
  segment.end = 900000.0;
  constexpr int kBlock = 256;
  constexpr float kRatio = 2.0f;
  TsStreamRequest request;
  double x = 0.0;
  int wraps = 0;
  size_t allocations = 0;
  for (int step = 0; step < 6000; ++step) {
    SCOPED_TRACE(testing::Message() << "position " << x << " after " << wraps << " wraps");
    if (wraps == 2 && x > 850000.0 && !segment.switchPending && segment.start == 100000.0) {
      // A loop far behind, whose blocks went back to the pool, takes over at the next wrap.
      segment.pendingStart = 200000.0;
      segment.pendingEnd = 330000.0;
      segment.switchPending = true;
    }
    // The audio thread's side: marks, requests, buffers taken back; nothing allocated.
    const calder::testing::AllocationScope scope;
    streamed->KeepFrom(x, segment.start, segment.switchPending ? segment.pendingStart : -1.0);
    const bool steady = request.Steady(0, kBlock + 4, x, kRatio, segment, streamed);
    const int result = steady ? kTsStreamReady : streamed->RequestBlock(kBlock, x, kRatio, segment, &request);
    allocations += scope.Count();
    ASSERT_EQ(result, kTsStreamReady);
    const auto at = static_cast<int64_t>(x);
    const TsStreamWindow& w = request.window[0][0];
    ASSERT_TRUE(at >= w.first && at < w.end);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(w.data)[at - w.first], static_cast<int16_t>(at * 7));
    // The block is played; the oscillator's wrap; the reads asked for arrive before the next
    // block (each pass serves one of the two queues).
    x += kBlock * static_cast<double>(kRatio);
    if (x >= segment.end) {
      ++wraps;
      if (segment.switchPending) {
        x += segment.pendingStart - segment.end;
        segment.start = segment.pendingStart;
        segment.end = segment.pendingEnd;
        segment.switchPending = false;
      } else {
        x -= segment.end - segment.start;
      }
    }
    manager.EndBlock();
    for (int pass = 0; pass < 2; ++pass) manager.Service(false);
  }
  EXPECT_GE(wraps, 6);  // three of the first loop, the rest of the second
  EXPECT_EQ(segment.start, 200000.0);
  EXPECT_GT(manager.ReclaimedBuffers(), 40);
  EXPECT_EQ(manager.LateRequests(), 0);
  EXPECT_EQ(allocations, 0u);
  streamed->useCount = 0;
  manager.Flush();
}

// A file-backed interleaved source of each width, mono and stereo, written into a bank: the bank
// holds 16-bit data from 8- and 16-bit sources and float data from 24- and 32-bit ones, each
// channel de-interleaved and converted by the rule of its width; loaded whole from its source, the
// sample holds the same values.
TEST_F(StreamSampleTest, InterleavedSourcesAreConvertedWhenWrittenIntoABank) {
  struct Case {
    int width;
    bool stereo;
    bool floatSource;
    int order;
  };
  const Case cases[] = {{1, false, false, kTesselLittleEndian}, {1, true, false, kTesselLittleEndian},
                        {2, true, false, kTesselBigEndian},     {3, false, false, kTesselLittleEndian},
                        {3, true, false, kTesselBigEndian},     {4, true, true, kTesselLittleEndian},
                        {4, false, false, kTesselLittleEndian}};
  constexpr int kFrames = 70000;  // more than one piece of the converting reads
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << (c.stereo ? " stereo" : " mono"));
    const int channels = c.stereo ? 2 : 1;
    // The source: a PCM file of interleaved frames, 100 bytes of something else before them.
    std::vector<uint8_t> raw(100, 0xEE);
    std::vector<double> expected[2];
    for (int i = 0; i < kFrames; ++i) {
      for (int ch = 0; ch < channels; ++ch) {
        const uint32_t v = static_cast<uint32_t>(i * 2654435761u + ch * 40503u);
        uint8_t bytes[4];
        double value;
        if (c.width == 1) {
          bytes[0] = static_cast<uint8_t>(v >> 24);
          value = static_cast<double>(bytes[0]) * 255 - 32640;
        } else if (c.width == 2) {
          const int16_t x = static_cast<int16_t>(v >> 16);
          std::memcpy(bytes, &x, 2);
          value = x;
        } else if (c.width == 3) {
          const int32_t x = static_cast<int32_t>(v) >> 8;
          bytes[0] = static_cast<uint8_t>(x);
          bytes[1] = static_cast<uint8_t>(x >> 8);
          bytes[2] = static_cast<uint8_t>(x >> 16);
          value = static_cast<float>(x * (1.0 / 8388607.0));
        } else if (c.floatSource) {
          const float x = static_cast<float>(std::sin(i * 0.001 + ch));
          std::memcpy(bytes, &x, 4);
          value = x;
        } else {
          const int32_t x = static_cast<int32_t>(v);
          std::memcpy(bytes, &x, 4);
          value = static_cast<float>(x * 4.656612875245797e-10);
        }
        if (c.order == kTesselBigEndian) std::reverse(bytes, bytes + c.width);
        raw.insert(raw.end(), bytes, bytes + c.width);
        expected[ch].push_back(value);
      }
    }
    {
      FILE* f = std::fopen(Path("source.pcm").c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(raw.data(), 1, raw.size(), f);
      std::fclose(f);
    }
    auto* source = new CTesselFileStream(new CTesselPCFile(Path("source.pcm")), true, kTesselFileRead);
    source->AddRef();
    source->byteOrder = c.order;
    auto* sample = new CTesselStreamSample();
    sample->SetName(u"Source", 6);
    sample->sampleRate = 44100;
    sample->channelMode = c.stereo ? 3 : 1;
    sample->width = static_cast<int16_t>(c.width);
    sample->frameCount = kFrames;
    sample->floatSource = c.floatSource;
    source->Seek(100);
    sample->ReadInterleavedPcm(*source);
    const int memoryWidth = c.width <= 2 ? 2 : 4;
    EXPECT_TRUE(sample->IsFileBacked());
    EXPECT_EQ(sample->width, memoryWidth);
    EXPECT_EQ(sample->GetChannelData(0), nullptr);  // nothing read yet

    CTesselData bank;
    bank.samples->SetAt(0, sample);
    ASSERT_EQ(TsSaveBankFile(bank, Path("converted.kvb"), kTesselFormatNative), 0);
    EXPECT_EQ(sample->GetChannelData(0), nullptr);  // the write did not keep the data loaded
    CTesselData* loaded = nullptr;
    ASSERT_EQ(TsLoadBankFile(Path("converted.kvb"), kTesselLoadMemory, &loaded), 0);
    std::unique_ptr<CTesselData> owner(loaded);
    const CTesselSample* back = loaded->samples->At(0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width, memoryWidth);
    ASSERT_EQ(back->frameCount, kFrames);
    ASSERT_EQ(back->IsStereo(), c.stereo);

    ASSERT_TRUE(sample->LoadWhole(true));
    EXPECT_FALSE(sample->IsFileBacked());
    for (int ch = 0; ch < channels; ++ch) {
      for (const CTesselSample* s : {back, static_cast<const CTesselSample*>(sample)}) {
        const auto* data = static_cast<const uint8_t*>(s->GetChannelData(ch));
        ASSERT_NE(data, nullptr);
        int wrong = 0;
        for (int i = 0; i < kFrames; ++i) {
          double got;
          if (memoryWidth == 2) {
            int16_t x;
            std::memcpy(&x, data + i * 2, 2);
            got = x;
          } else {
            float x;
            std::memcpy(&x, data + i * 4, 4);
            got = x;
          }
          wrong += got != expected[ch][static_cast<size_t>(i)];
        }
        EXPECT_EQ(wrong, 0) << "channel " << ch << (s == back ? " written into the bank" : " loaded");
      }
    }
    source->Release();
  }
}

// One service pass over blocks queued from two samples at once, adjacent blocks of a channel
// among them (read together) and the end block: every queued buffer is loaded with its own frames
// (pool buffers share slabs of pages: a read that ran into a neighbour would show here).
TEST_F(StreamSampleTest, OnePassReadsEveryQueuedBlockIntoItsOwnBuffer) {
  struct Source {
    int frames;
    int width;
    bool stereo;
  };
  const Source sources[] = {{300000, 2, false}, {200000, 4, true}};
  CTesselData bank;
  for (int n = 0; n < 2; ++n) {
    auto* sample = new CTesselSample();
    sample->SetName(u"Long", 4);
    sample->channelMode = sources[n].stereo ? 3 : 1;
    sample->sampleRate = 44100;
    ASSERT_TRUE(sample->AllocateChannelData(sources[n].frames, sources[n].width));
    for (int c = 0; c < (sources[n].stereo ? 2 : 1); ++c) {
      auto* bytes = static_cast<uint8_t*>(sample->GetChannelData(c));
      for (int64_t i = 0; i < static_cast<int64_t>(sources[n].frames) * sources[n].width; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 13 + i / 251 + c * 101 + n * 7) & 0xFF);
      }
    }
    bank.samples->SetAt(n, sample);
  }
  ASSERT_EQ(TsSaveBankFile(bank, Path("two.kvb"), kTesselFormatNative), 0);

  CTsSampleStreamManager manager(CTsSampleStreamManager::kMinPreloadFrames);
  manager.SetSampleRate(44100);
  manager.SetBudget(64LL * kTesselPlatformBlockSize);  // more buffers than one slab holds
  CTesselData* loaded = nullptr;
  ASSERT_EQ(TsLoadBankFile(Path("two.kvb"), kTesselLoadStreamed, &loaded, 0xFFFFFFFFu, &manager), 0);
  std::unique_ptr<CTesselData> owner(loaded);
  CTesselStreamSample* streamed[2];
  for (int n = 0; n < 2; ++n) {
    streamed[n] = dynamic_cast<CTesselStreamSample*>(loaded->samples->At(n));
    ASSERT_NE(streamed[n], nullptr);
    ASSERT_TRUE(streamed[n]->IsFileBacked());
    streamed[n]->useCount = 1;                   // a voice plays it
    streamed[n]->PrefetchFrom(90000.0, false);  // a preload's length and a block: 3 blocks
    streamed[n]->PrefetchFrom(sources[n].frames - 100.0, false);
  }
  ASSERT_TRUE(manager.HasQueuedWork());
  const int64_t readsBefore = manager.ReadsDone();
  while (manager.HasQueuedWork()) manager.Service(false);
  EXPECT_EQ(manager.ReadErrors(), 0);

  int checked = 0;
  for (int n = 0; n < 2; ++n) {
    for (int c = 0; c < (sources[n].stereo ? 2 : 1); ++c) {
      const auto* original = static_cast<const uint8_t*>(bank.samples->At(n)->GetChannelData(c));
      for (int64_t frame = streamed[n]->PreloadEnd(c); frame < sources[n].frames;
           frame += static_cast<int64_t>(streamed[n]->FramesPerBlock())) {
        void* found = nullptr;
        streamed[n]->FindBuffer(&found, static_cast<double>(frame), c);
        auto* b = static_cast<CTsRTSampleBuffer*>(found);
        if (b == nullptr || b->resident) continue;
        SCOPED_TRACE("sample " + std::to_string(n) + " channel " + std::to_string(c) + " frame " + std::to_string(frame));
        ASSERT_TRUE(b->IsLoaded());
        const size_t bytes = static_cast<size_t>(b->frameCount) * static_cast<size_t>(sources[n].width);
        EXPECT_EQ(std::memcmp(b->Frames(), original + b->firstFrame * sources[n].width, bytes), 0);
        if (b->holdsEnd) {
          const std::vector<uint8_t> zeros(kTsStreamEndGuardFrames * static_cast<size_t>(sources[n].width), 0);
          EXPECT_EQ(std::memcmp(b->Frames() + bytes, zeros.data(), zeros.size()), 0);
        }
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, manager.ReadsDone() - readsBefore);
  EXPECT_GE(checked, 12);  // 3 + 1 blocks of each of the three channels

  // Once no voice plays a sample, the reads still queued for it are not made: its buffers go back
  // to the pool, and a voice playing it again asks for the blocks anew.
  streamed[0]->useCount = 0;
  streamed[0]->PrefetchFrom(200000.0, false);
  ASSERT_TRUE(manager.HasQueuedWork());
  const int64_t readsBeforeSkip = manager.ReadsDone();
  const int64_t skippedBefore = manager.SkippedReads();
  while (manager.HasQueuedWork()) manager.Service(false);
  EXPECT_EQ(manager.ReadsDone(), readsBeforeSkip);
  const int64_t skipped = manager.SkippedReads() - skippedBefore;
  EXPECT_GE(skipped, 2);
  void* found = nullptr;
  streamed[0]->FindBuffer(&found, 230000.0, 0);
  EXPECT_EQ(found, nullptr);
  streamed[0]->useCount = 1;
  streamed[0]->PrefetchFrom(200000.0, false);
  while (manager.HasQueuedWork()) manager.Service(false);
  EXPECT_EQ(manager.ReadsDone() - readsBeforeSkip, skipped);
  streamed[0]->FindBuffer(&found, 230000.0, 0);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(static_cast<CTsRTSampleBuffer*>(found)->IsLoaded());
  for (CTesselStreamSample* s : streamed) s->useCount = 0;
  manager.Flush();
}

// A pool much smaller than the sample: a voice walking through it gets every block in time, the
// blocks it has played going back to the pool for those ahead of it.
TEST_F(StreamSampleTest, APoolSmallerThanTheSampleTakesBackTheBlocksItsVoicePlayedPast) {
  constexpr int kFrames = 400000;
  CTesselData bank;
  auto* sample = new CTesselSample();
  sample->SetName(u"Long", 4);
  sample->channelMode = 3;
  sample->sampleRate = 44100;
  ASSERT_TRUE(sample->AllocateChannelData(kFrames, 4));
  for (int c = 0; c < 2; ++c) {
    auto* data = static_cast<float*>(sample->GetChannelData(c));
    for (int f = 0; f < kFrames; ++f) data[f] = static_cast<float>(f % 977) + 0.25f * static_cast<float>(c);
  }
  bank.samples->SetAt(0, sample);
  ASSERT_EQ(TsSaveBankFile(bank, Path("long.kvb"), kTesselFormatNative), 0);

  CTsSampleStreamManager manager(CTsSampleStreamManager::kMinPreloadFrames);
  manager.SetSampleRate(44100);
  manager.SetBudget(0);  // 16 buffers: a sixth of the sample's blocks
  ASSERT_EQ(manager.BufferCount(), 16);
  CTesselData* loaded = nullptr;
  ASSERT_EQ(TsLoadBankFile(Path("long.kvb"), kTesselLoadStreamed, &loaded, 0xFFFFFFFFu, &manager), 0);
  std::unique_ptr<CTesselData> owner(loaded);
  auto* streamed = dynamic_cast<CTesselStreamSample*>(loaded->samples->At(0));
  ASSERT_NE(streamed, nullptr);
  streamed->useCount = 1;  // a voice plays it, from the start
  streamed->TouchManager();
  for (double x = 0.0; x < kFrames; x += 4096.0) {
    // One engine block: the voice marks where it reads and asks for what lies ahead; the reads
    // are served after the block.
    streamed->KeepFrom(x);
    streamed->PrefetchFrom(x, false);
    for (int c = 0; c < 2; ++c) {
      void* found = nullptr;
      streamed->FindBuffer(&found, x, c);
      auto* b = static_cast<CTsRTSampleBuffer*>(found);
      ASSERT_NE(b, nullptr) << "frame " << x;
      ASSERT_TRUE(b->resident || b->IsLoaded()) << "frame " << x;
      float value;
      std::memcpy(&value, b->Frames() + (static_cast<int64_t>(x) - b->firstFrame) * 4, 4);
      ASSERT_EQ(value, static_cast<float>(static_cast<int64_t>(x) % 977) + 0.25f * static_cast<float>(c));
    }
    manager.EndBlock();
    while (manager.HasQueuedWork()) manager.Service(false);
  }
  EXPECT_GT(manager.ReclaimedBuffers(), 16);
  EXPECT_EQ(manager.ReadErrors(), 0);

  streamed->useCount = 0;
  manager.Flush();
}

}  // namespace
