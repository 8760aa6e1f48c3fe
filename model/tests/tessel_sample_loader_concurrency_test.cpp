// A bank read whole reads its pool files' sample data in batches on a few threads: the samples
// hold what was written, byte for byte, with clean guard frames; pool files that change under the
// load, samples dropped before or while their data is read and a load past the memory available
// are handled.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/TesselData.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselProgressClient.h"
#include "model/TesselSample.h"
#include "model/TesselSampleLoader.h"
#include "model/TesselStream.h"

namespace fs = std::filesystem;

namespace {

class SampleLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  }
  void SetUp() override {
    char pattern[] = "/tmp/calder-loader-XXXXXX";
    dir = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

// A sample of `frames` frames of `width` bytes, mono or stereo, filled with a pattern of its own
// (every byte different from its neighbours, so that a block read to the wrong place shows).
CTesselSample* PatternSample(int frames, int width, bool stereo, int seed) {
  auto* s = new CTesselSample();
  s->SetName(u"Pattern", 7);
  s->channelMode = stereo ? 3 : 1;
  if (!s->AllocateChannelData(frames, width)) return s;
  for (int c = 0; c < s->ChannelCount(); ++c) {
    auto* data = static_cast<uint8_t*>(s->GetChannelData(c));
    for (int i = 0; i < frames * width; ++i) data[i] = static_cast<uint8_t>((i * 7 + seed * 31 + c * 101) % 251);
  }
  return s;
}

// Channel data and the guard frames around it (lead-in and the frames after the end, which the
// oscillator reads past the last frame) of two samples.
void ExpectSameData(const CTesselSample& got, const CTesselSample& want, int index) {
  SCOPED_TRACE("sample " + std::to_string(index));
  ASSERT_EQ(got.frameCount, want.frameCount);
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.ChannelCount(), want.ChannelCount());
  const size_t bytes = static_cast<size_t>(want.frameCount) * static_cast<size_t>(want.width);
  for (int c = 0; c < want.ChannelCount(); ++c) {
    const auto* data = static_cast<const uint8_t*>(got.GetChannelData(c));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::memcmp(data, want.GetChannelData(c), bytes), 0) << "channel " << c;
    const size_t lead = static_cast<size_t>(kTesselSampleLeadInFrames) * static_cast<size_t>(want.width);
    const size_t tail = 4 * static_cast<size_t>(want.width);
    EXPECT_EQ(std::vector<uint8_t>(data - lead, data), std::vector<uint8_t>(lead, 0)) << "lead-in of channel " << c;
    EXPECT_EQ(std::vector<uint8_t>(data + bytes, data + bytes + tail), std::vector<uint8_t>(tail, 0))
        << "end guard of channel " << c;
  }
  if (!want.IsStereo()) {
    EXPECT_EQ(got.GetChannelData(1), got.GetChannelData(0));
  }
}

TEST_F(SampleLoaderTest, ABankReadWholeHoldsEverySampleAsWritten) {
  // Mono and stereo, 16-bit, 24-bit and float, tiny to larger than the pieces the threads share
  // (4 MiB), and a sample without frames.
  struct Shape {
    int frames, width;
    bool stereo;
  };
  const std::vector<Shape> shapes = {{1000, 2, false}, {33, 3, false},      {2'500'000, 2, false},
                                     {70'000, 4, true}, {1'200'000, 2, true}, {0, 2, false},
                                     {1, 2, false},      {300'000, 3, true}};
  CTesselData bank;
  for (size_t i = 0; i < shapes.size(); ++i)
    bank.samples->SetAt(static_cast<int>(i) + 1, PatternSample(shapes[i].frames, shapes[i].width, shapes[i].stereo,
                                                                static_cast<int>(i)));
  ASSERT_EQ(TsSaveBankFile(bank, Path("Whole.kvb"), kTesselFormatNative), 0);

  for (int round = 0; round < 2; ++round) {  // the second load follows the free of the first bank
    CTesselData* loaded = nullptr;
    std::string why;
    ASSERT_EQ(TsLoadBankFile(Path("Whole.kvb"), kTesselLoadMemory, &loaded, 0xFFFFFFFFu, nullptr, &why), 0) << why;
    std::unique_ptr<CTesselData> own(loaded);
    for (size_t i = 0; i < shapes.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      const CTesselSample* got = loaded->samples->At(index);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->dataLoader, nullptr);
      if (shapes[i].frames == 0) {
        EXPECT_EQ(got->frameCount, 0);
        continue;
      }
      ExpectSameData(*got, *bank.samples->At(index), index);
    }
    // Loaded samples are whole samples: freed one by one, copied and written again.
    loaded->samples->SetAt(3, nullptr);
    ASSERT_EQ(TsSaveBankFile(*loaded, Path("Again.kvb"), kTesselFormatNative), 0);
  }
  CTesselData* again = nullptr;
  ASSERT_EQ(TsLoadBankFile(Path("Again.kvb"), kTesselLoadMemory, &again), 0);
  std::unique_ptr<CTesselData> own(again);
  EXPECT_EQ(again->samples->At(3), nullptr);
  ExpectSameData(*again->samples->At(5), *bank.samples->At(5), 5);
}

TEST_F(SampleLoaderTest, ABankLargerThanABatchIsReadWhileTheReaderWalksOn) {
  // 40 samples of 2 MB: the first batches are read on the loader's threads while the reader reads
  // the next headers, the last when the walk ends.
  constexpr int kSamples = 40;
  CTesselData bank;
  for (int i = 0; i < kSamples; ++i) bank.samples->SetAt(i, PatternSample(1'000'000, 2, i % 5 == 0, i));
  ASSERT_EQ(TsSaveBankFile(bank, Path("Large.kvb"), kTesselFormatNative), 0);
  CTesselData* loaded = nullptr;
  std::string why;
  ASSERT_EQ(TsLoadBankFile(Path("Large.kvb"), kTesselLoadMemory, &loaded, 0xFFFFFFFFu, nullptr, &why), 0) << why;
  std::unique_ptr<CTesselData> own(loaded);
  for (int i = 0; i < kSamples; ++i) ExpectSameData(*loaded->samples->At(i), *bank.samples->At(i), i);
}

// Truncates the pool file of sample 1 once the reader has read its header (the file is then held
// open by the sample) and before its data is read.
class CutPoolFileOnceOpen : public TesselProgressClient {
 public:
  explicit CutPoolFileOnceOpen(std::string pool) : pool_(std::move(pool)) {}
  void Begin(int32_t, bool) override {}
  bool SetPosition(int32_t) override {
    if (!cut_ && HeldOpen()) {
      fs::resize_file(pool_, fs::file_size(pool_) / 2);
      cut_ = true;
    }
    return false;
  }
  bool Step() override { return false; }
  void End() override {}
  bool cut_ = false;

 private:
  bool HeldOpen() const {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (fs::read_symlink(entry.path(), error) == fs::path(pool_)) return true;
    }
    return false;
  }
  std::string pool_;
};

TEST_F(SampleLoaderTest, APoolFileCutShortUnderTheLoadLeavesItsSampleOutAsMissing) {
  CTesselData bank;
  for (int i = 1; i <= 3; ++i) bank.samples->SetAt(i, PatternSample(200'000, 2, i == 1, i));
  ASSERT_EQ(TsSaveBankFile(bank, Path("Cut.kvb"), kTesselFormatNative), 0);
  const std::string pool = CTesselPCFile::PoolPath(Path("Cut.kvb"), 1, false);

  CutPoolFileOnceOpen progress(fs::canonical(pool).string());
  CTesselPCFile file(Path("Cut.kvb"));
  CTesselFileStream stream(&file, false, kTesselFileReadBuffered);
  std::unique_ptr<CTesselData> loaded(
      CTesselData::ReadFrom(nullptr, stream, kTesselLoadMemory, nullptr, &progress, 0xFFFFFFFFu));
  ASSERT_TRUE(progress.cut_);
  EXPECT_EQ(loaded->Result(stream), kTesselErrPartial);
  EXPECT_EQ(loaded->samples->At(1)->GetName(), u"<missing>");
  EXPECT_EQ(loaded->samples->At(1)->poolNumber, 1);
  EXPECT_NE(loaded->errorText.find("its data could not be read"), std::string::npos) << loaded->errorText;
  EXPECT_NE(loaded->errorText.find("SL001.kbl"), std::string::npos) << loaded->errorText;
  for (int i = 2; i <= 3; ++i) ExpectSameData(*loaded->samples->At(i), *bank.samples->At(i), i);
}

// Streams over the pool files of a bank, released at the end of the test.
struct PoolStreams {
  ~PoolStreams() {
    for (CTesselFileStream* stream : streams) stream->Release();
  }
  std::vector<CTesselFileStream*> streams;
};

TEST_F(SampleLoaderTest, QueuedReadsFollowTheirSamplesAndTheMemoryAvailable) {
  CTesselData bank;
  // Samples of 6 MB: a batch of two is read by threads of the loader's own.
  constexpr int kBytes = 6'000'000;
  for (int i = 1; i <= 3; ++i) bank.samples->SetAt(i, PatternSample(kBytes / 2, 2, false, i));
  ASSERT_EQ(TsSaveBankFile(bank, Path("Queue.kvb"), kTesselFormatNative), 0);
  PoolStreams pools;
  // The header of pool file `number`'s sample, read with its data queued on `loader`.
  const auto readHeader = [&](CTsSampleDataLoader& loader, int number) {
    const std::string path = CTesselPCFile::PoolPath(Path("Queue.kvb"), number, false);
    auto* stream = new CTesselFileStream(new CTesselPCFile(path), true, kTesselFileRead);
    stream->AddRef();
    pools.streams.push_back(stream);
    stream->sampleLoader = &loader;
    // Past the file's FORM header and the chunks before the sample chunk, to the sample's body.
    int64_t at = 12;
    for (uint8_t head[8]; stream->Seek(at) && stream->Read(head, 8) == 8 && std::memcmp(head, "K9S1", 4) != 0;)
      at += 8 + ((int64_t{head[4]} << 24) | (head[5] << 16) | (head[6] << 8) | head[7]);
    stream->Seek(at + 8 + 2);
    auto* sample = new CTesselSample();
    const uint8_t zero[16] = {};
    sample->ReadFrom(*stream, TesselTag("K9S1"), zero, -1, CTesselSample::kLoadFull);
    stream->sampleLoader = nullptr;
    return std::make_pair(std::unique_ptr<CTesselSample>(sample), stream->error);
  };

  // A sample deleted before the flush takes its queued read with it; the others are read, in
  // flushes one after another.
  CTsSampleDataLoader loader(uint64_t{1} << 40);
  auto [first, firstError] = readHeader(loader, 1);
  auto [dropped, droppedError] = readHeader(loader, 2);
  EXPECT_EQ(firstError, kTesselOk);
  EXPECT_EQ(first->dataLoader, &loader);
  EXPECT_EQ(first->GetChannelData(0), nullptr);
  EXPECT_GT(loader.QueuedBytes(), 2 * kBytes);
  dropped.reset();
  EXPECT_LT(loader.QueuedBytes(), 2 * kBytes);
  CTsSampleDataLoader::Outcome outcome = loader.Flush();
  EXPECT_FALSE(outcome.noMemory);
  EXPECT_TRUE(outcome.failed.empty());
  EXPECT_EQ(first->dataLoader, nullptr);
  ExpectSameData(*first, *bank.samples->At(1), 1);
  auto [third, thirdError] = readHeader(loader, 3);
  EXPECT_EQ(loader.Flush().failed.size(), 0u);
  ExpectSameData(*third, *bank.samples->At(3), 3);
  EXPECT_EQ(loader.Flush().failed.size(), 0u);  // nothing queued

  // A batch read while the reader goes on: a sample deleted meanwhile waits for it; the others
  // get their data when the loader is flushed.
  auto [early, earlyError] = readHeader(loader, 1);
  auto [gone, goneError] = readHeader(loader, 2);
  loader.Start();
  auto [late, lateError] = readHeader(loader, 3);
  gone.reset();
  EXPECT_TRUE(loader.Flush().failed.empty());
  ExpectSameData(*early, *bank.samples->At(1), 1);
  ExpectSameData(*late, *bank.samples->At(3), 3);

  // Past the memory available a sample's block is refused as one that cannot be made.
  CTsSampleDataLoader small(kBytes * 3 / 2);
  auto [fits, fitsError] = readHeader(small, 1);
  auto [over, overError] = readHeader(small, 2);
  EXPECT_EQ(fitsError, kTesselOk);
  EXPECT_EQ(overError, kTesselErrNoMemory);
  EXPECT_EQ(small.Flush().failed.size(), 0u);
  ExpectSameData(*fits, *bank.samples->At(1), 1);

  // A loader that ends without a flush leaves its samples without data, and lets go of them.
  std::unique_ptr<CTesselSample> unread;
  {
    CTsSampleDataLoader ended(uint64_t{1} << 40);
    unread = readHeader(ended, 3).first;
    EXPECT_EQ(unread->dataLoader, &ended);
  }
  EXPECT_EQ(unread->dataLoader, nullptr);
  EXPECT_FALSE(unread->HasAudioData());
}

}  // namespace
