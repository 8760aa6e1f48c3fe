// The data manager (load, merge, preview, save, parking, budget) and the merge and selection
// operations of the bank, on banks written by our own writer into a scratch folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "model/TesselConfig.h"
#include "model/TesselData.h"
#include "model/TesselDataManager.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselStream.h"
#include "model/TesselStreamManager.h"
#include "model/TesselStreamSample.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"

namespace {

CTesselSample* MakeSample(int frames, const char16_t* name, uint32_t id = 0) {
  auto* s = new CTesselSample();
  s->SetName(name, static_cast<int>(std::char_traits<char16_t>::length(name)));
  s->AllocateChannelData(frames, 2);
  auto* d = static_cast<int16_t*>(s->GetChannelData(0));
  for (int i = 0; i < frames; ++i) d[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
  if (id != 0) s->randomId = id;
  return s;
}

// A table-of-contents entry (names are whole 32-character fields).
CTesselTocEntry* Entry(const char (&tag)[5], int index) {
  static const char16_t name[kTesselNameChars] = u"Entry";
  return new CTesselTocEntry(TesselTag(tag), 0, 0, static_cast<int16_t>(index), name);
}

CTesselPreset* MakePreset(int sampleNumber, const char16_t* name) {
  auto* p = new CTesselPreset();
  p->SetName(static_cast<int>(std::char_traits<char16_t>::length(name)), name);
  p->voices->At(0)->zones->At(0)->sampleNumber = static_cast<int16_t>(sampleNumber);
  return p;
}

class DataManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    dir_ = std::filesystem::temp_directory_path() / ("calder-dm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string WriteBank(const std::string& name, CTesselData& bank) {
    const std::string path = Path(name);
    EXPECT_EQ(TsSaveBankFile(bank, path, kTesselFormatNative), 0);
    return path;
  }
  // A bank of three presets on samples 1..3.
  std::string SmallBank(const std::string& name, int frames = 30000) {
    CTesselData bank;
    for (int i = 1; i <= 3; ++i) {
      bank.samples->SetAt(i, MakeSample(frames + i, u"Sample", 0x1000u + static_cast<uint32_t>(i)));
      bank.presets->SetAt(i - 1, MakePreset(i, u"Pre"));
    }
    return WriteBank(name, bank);
  }

  std::filesystem::path dir_;
};

TEST_F(DataManagerTest, LoadingAMissingFileKeepsTheBankThatIsHeld) {
  CTesselDataManager manager(4, true, nullptr, 22050, kTesselLoadMemory);
  manager.Clear();
  ASSERT_EQ(manager.LoadBank(new CTesselPCFile(SmallBank("a.kvb")), nullptr), 0);
  CTesselData* held = manager.GetBank();
  EXPECT_EQ(held->presets->CountUsed(), 3);
  EXPECT_EQ(manager.LoadBank(new CTesselPCFile(Path("missing.kvb")), nullptr), 1);
  EXPECT_EQ(manager.GetBank(), held);
  // Not a bank: refused, the held bank stays.
  std::ofstream(Path("junk.kvb")) << "this is not a bank file at all";
  EXPECT_NE(manager.LoadBank(new CTesselPCFile(Path("junk.kvb")), nullptr), 0);
  EXPECT_EQ(manager.GetBank(), held);
  EXPECT_EQ(manager.LoadBank(nullptr, nullptr), 1);
}

TEST_F(DataManagerTest, StreamingLoadBudgetsTheLargestStreamedSamples) {
  // Samples 10, 30 and 20 bytes beyond the preload length (mono, 16-bit); two places counted.
  CTesselData bank;
  bank.samples->SetAt(1, MakeSample(22050 + 5, u"Ten"));
  bank.samples->SetAt(2, MakeSample(22050 + 15, u"Thirty"));
  bank.samples->SetAt(3, MakeSample(22050 + 10, u"Twenty"));
  bank.presets->SetAt(0, MakePreset(1, u"P"));
  const std::string path = WriteBank("stream.kvb", bank);
  CTesselPCSampleStreamer streamer;
  {
    CTesselDataManager manager(2, true, &streamer, 22050, kTesselLoadStreamed);
    manager.Clear();
    ASSERT_EQ(manager.LoadBank(new CTesselPCFile(path), nullptr), 0);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(manager.GetBank()->samples->At(i)->IsFileBacked());
    EXPECT_EQ(manager.GetStreamBudget(), 30 + 20 + 2 * 65536);
    EXPECT_EQ(manager.GetStreamManager()->BufferCount(), (30 + 20 + 2 * 65536) / 65536 + 16);
    EXPECT_GT(manager.GetSampleMemory(), 0);
    // In memory mode the stream manager's pool goes.
    manager.SetLoadMode(kTesselLoadMemory);
    manager.UpdateStreamBudget();
    EXPECT_EQ(manager.GetStreamBudget(), 0);
    EXPECT_EQ(streamer.GetManager(), manager.GetStreamManager());
  }
  EXPECT_EQ(streamer.GetManager(), nullptr);
}

// Long samples: a voice counts a preload and a block ahead (4 blocks of 16-bit mono with the
// least preload), a looping one as much again at its loop's start, and the voices of one sample
// together never more than the sample holds beyond its preload.
TEST_F(DataManagerTest, TheStreamBudgetCountsWhatEachVoiceHoldsNotWholeSamples) {
  constexpr int64_t kBlock = 65536;
  constexpr int kPreload = 22050;
  CTesselData bank;
  bank.samples->SetAt(1, MakeSample(kPreload + 40 * 32768, u"Looped"));  // 40 blocks beyond
  bank.samples->At(1)->SetLoop(100000, kPreload + 40 * 32768 - 1);
  bank.samples->At(1)->loopKind = 1;
  bank.samples->SetAt(2, MakeSample(kPreload + 6 * 32768, u"OneShot"));  // 6 blocks beyond
  bank.presets->SetAt(0, MakePreset(1, u"P"));
  CTsSampleStreamManager manager(kPreload);
  CTesselData* loaded = nullptr;
  ASSERT_EQ(TsLoadBankFile(WriteBank("budget.kvb", bank), kTesselLoadStreamed, &loaded, 0xFFFFFFFFu, &manager), 0);
  std::unique_ptr<CTesselData> owner(loaded);
  struct Case {
    int voices;
    int64_t blocks;
  };
  const Case cases[] = {
      {0, 0},
      {1, 8},              // a looping voice
      {2, 16},             // two on the looped sample
      {5, 40},             // five of them
      {6, 40 + 4},         // and a one-shot voice
      {7, 40 + 4 + 3},     // two one-shot voices hold all that sample has (its 6 blocks and one)
      {8, 40 + 4 + 3 + 1}, // a sixth looping voice: the looped sample's 40 blocks and one in all
      {64, 48},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TsStreamBudget(*loaded, c.voices, kPreload), c.blocks * kBlock) << c.voices << " voices";
  }
}

// A bank file of a given length whose pool folder holds `pool` bytes.
class SizedFile : public CTesselPCFile {
 public:
  SizedFile(std::string path, int64_t length, int64_t pool) : CTesselPCFile(std::move(path)), length_(length), pool_(pool) {}
  int64_t GetLength() override { return length_; }
  int64_t PoolSize() override { return pool_; }

 private:
  int64_t length_;
  int64_t pool_;
};

// The memory a load needs: the bank and, in memory mode, its pool files; a length that cannot be
// read is error 6. The meters: stream buffer memory is the pool's blocks (none without samples),
// and the disk load is the time spent reading over the service period, taken once.
TEST_F(DataManagerTest, MemoryNeededForALoadAndTheMeters) {
  const std::string path = SmallBank("sized.kvb");
  const int64_t free = static_cast<int64_t>(gTesselPlatform->GetFreeMemory());
  ASSERT_GT(free, 0);
  struct Case {
    int mode;
    int64_t length, pool;
    int result;
  };
  for (const Case& c : {Case{kTesselLoadMemory, free / 4, free, 8}, Case{kTesselLoadStreamed, free / 4, free, 0},
                        Case{kTesselLoadMemory, free / 4, 0, 0}, Case{kTesselLoadMemory, 2 * free, 0, 8},
                        Case{kTesselLoadStreamed, -1, 0, 6}}) {
    CTesselDataManager manager(4, true, nullptr, 22050, c.mode);
    SizedFile file(path, c.length, c.pool);
    EXPECT_EQ(manager.CheckMemoryForLoad(&file), c.result) << c.mode << " " << c.length << " " << c.pool;
  }

  CTesselData bank;
  bank.samples->SetAt(1, MakeSample(300000, u"Long"));
  bank.presets->SetAt(0, MakePreset(1, u"P"));
  const std::string streamedPath = WriteBank("meters.kvb", bank);
  CTesselDataManager manager(4, true, nullptr, 22050, kTesselLoadStreamed);
  manager.Clear();
  manager.SetSampleRate(44100);
  EXPECT_EQ(manager.GetStreamBufferMemory(), 0);  // no samples
  ASSERT_EQ(manager.LoadBank(new CTesselPCFile(streamedPath), nullptr), 0);
  CTsSampleStreamManager* streams = manager.GetStreamManager();
  EXPECT_EQ(manager.GetStreamBufferMemory(), int64_t{65536} * streams->BufferCount());
  auto* sample = dynamic_cast<CTesselStreamSample*>(manager.GetBank()->samples->At(1));
  ASSERT_NE(sample, nullptr);
  sample->useCount = 1;
  TsStreamSegment segment;
  segment.end = 300000;
  TsStreamRequest request;
  sample->RequestBlock(256, sample->PreloadEnd(0) - 1000.0, 1.0f, segment, &request);
  streams->SetExtraReadDelayUs(5000);
  while (streams->HasQueuedWork()) streams->Service(false);
  streams->SetExtraReadDelayUs(0);
  ASSERT_GT(streams->ReadsDone(), 0);
  const float load = manager.TakeDiskLoad();
  EXPECT_GE(load, 5000.0f * streams->ReadsDone() / streams->ServicePeriodUs());
  EXPECT_LT(load, 1.0f);
  EXPECT_EQ(manager.TakeDiskLoad(), 0.0f);
  sample->useCount = 0;
  manager.Clear();
  EXPECT_EQ(manager.GetStreamBufferMemory(), 0);
}

// The table of contents of a bank file, read without loading it; a missing file is 1.
TEST_F(DataManagerTest, TableOfContentsOfAFile) {
  CTesselDataManager manager(4, true, nullptr, 22050, kTesselLoadMemory);
  CTesselTocEntryList list;
  CTesselPCFile missing(Path("none.kvb"));
  EXPECT_EQ(manager.ReadTocFromFile(&missing, &list), 1);
  EXPECT_EQ(list.Count(), 0);
  CTesselPCFile file(SmallBank("toc.kvb"));
  ASSERT_EQ(manager.ReadTocFromFile(&file, &list), 0);
  int presets = 0;
  int samples = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const CTesselTocEntry* e = list.At(i);
    ASSERT_NE(e, nullptr);
    if (e->tag == TesselTag("K9P1")) ++presets;
    if (e->tag == TesselTag("K9S1") || e->tag == TesselTag("K9SL")) ++samples;  // in the bank or its pool
  }
  EXPECT_EQ(presets, 3);
  EXPECT_EQ(samples, 3);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(DataManagerTest, ExportTypesOtherThanLegacyAndFloppyWriteNothing) {
  CTesselDataManager manager(4, true, nullptr, 22050, kTesselLoadMemory);
  manager.Clear();
  EXPECT_EQ(manager.ExportLegacyBank(new CTesselPCFile(Path("x.k8b")), 5, nullptr), 2);
  EXPECT_FALSE(std::filesystem::exists(Path("x.k8b")));
}

TEST_F(DataManagerTest, APreviewStaysOutOfTheBankUntilKept) {
  CTesselDataManager manager(4, true, nullptr, 22050, kTesselLoadMemory);
  manager.Clear();
  ASSERT_EQ(manager.LoadBank(new CTesselPCFile(SmallBank("a.kvb")), nullptr), 0);
  const std::string other = SmallBank("b.kvb", 1000);
  CTesselFile* holder = new CTesselPCFile(other);
  ASSERT_EQ(manager.LoadPreview(&holder, Entry("K9SL", 2), nullptr), 0);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(manager.GetPreviewSampleIndex(), 2);
  ASSERT_NE(manager.GetPreview()->samples->At(2), nullptr);
  EXPECT_EQ(manager.GetBank()->samples->CountUsed(), 3);
  EXPECT_EQ(manager.GetBank()->samples->IndexOf(manager.GetPreview()->samples->At(2)), -1);
  manager.DiscardPreview();
  EXPECT_EQ(manager.GetPreview(), nullptr);
  EXPECT_EQ(manager.GetBank()->samples->CountUsed(), 3);

  // A preset preview is merged while it lasts and taken out again.
  holder = new CTesselPCFile(other);
  ASSERT_EQ(manager.LoadPreview(&holder, Entry("K9P1", 1), nullptr), 0);
  EXPECT_EQ(manager.GetBank()->presets->CountUsed(), 4);
  EXPECT_GE(manager.GetPreviewPresetIndex(), 3);
  manager.DiscardPreview();
  EXPECT_EQ(manager.GetBank()->presets->CountUsed(), 3);
  EXPECT_EQ(manager.GetBank()->samples->CountUsed(), 3);

  // Kept, each joins the bank: the sample by a merge, the preset as it already stands in it; the
  // discard that follows finds nothing left to take out.
  holder = new CTesselPCFile(other);
  ASSERT_EQ(manager.LoadPreview(&holder, Entry("K9SL", 2), nullptr), 0);
  manager.KeepPreview();
  manager.DiscardPreview();
  EXPECT_EQ(manager.GetPreview(), nullptr);
  EXPECT_EQ(manager.GetBank()->samples->CountUsed(), 4);
  holder = new CTesselPCFile(other);
  ASSERT_EQ(manager.LoadPreview(&holder, Entry("K9P1", 1), nullptr), 0);
  manager.KeepPreview();
  manager.DiscardPreview();
  EXPECT_EQ(manager.GetBank()->presets->CountUsed(), 4);
}

TEST_F(DataManagerTest, MergeAndSaveKeepEverythingAndParkedSamplesFollowTheSave) {
  CTesselDataManager manager(4, true, nullptr, 22050, kTesselLoadMemory);
  manager.Clear();
  ASSERT_EQ(manager.LoadBank(new CTesselPCFile(SmallBank("a.kvb")), nullptr), 0);
  CTesselFile* holder = new CTesselPCFile(SmallBank("b.kvb", 1000));
  ASSERT_EQ(manager.MergeBank(&holder, nullptr, nullptr), 0);
  EXPECT_EQ(holder, nullptr);
  CTesselData* bank = manager.GetBank();
  EXPECT_EQ(bank->presets->CountUsed(), 6);
  EXPECT_EQ(bank->samples->CountUsed(), 6);
  // The merged presets' zones name the samples' new numbers.
  for (int p = 3; p < 6; ++p) {
    const int n = bank->presets->At(p)->voices->At(0)->zones->At(0)->sampleNumber;
    ASSERT_GE(n, 4);
    EXPECT_EQ(bank->samples->At(n)->frameCount, 1000 + (p - 2));
  }
  // Park a deleted sample, save over the file: it is marked for deletion with its pool file.
  CTesselSample* gone = static_cast<CTesselSample*>(bank->samples->DetachAt(6));
  manager.ParkDeletedSample(gone);
  EXPECT_TRUE(manager.UnparkDeletedSample(gone));
  EXPECT_FALSE(manager.UnparkDeletedSample(gone));
  manager.ParkDeletedSample(gone);
  ASSERT_EQ(manager.SaveBank(new CTesselPCFile(Path("c.kvb")), kTesselFormatNative, nullptr), 0);
  manager.ReleaseDeletedSamples(false, nullptr);
  EXPECT_EQ(gone->state, CTesselSample::kStateDeletePoolFile);
  manager.ReleaseDeletedSamples(true, nullptr);
  EXPECT_EQ(bank->parkedSamples->CountUsed(), 0);
  // The saved bank reads back with what was kept.
  CTesselData* back = nullptr;
  ASSERT_EQ(TsLoadBankFile(Path("c.kvb"), 0, &back), 0);
  EXPECT_EQ(back->presets->CountUsed(), 6);
  EXPECT_EQ(back->samples->CountUsed(), 5);
  delete back;
}

TEST_F(DataManagerTest, APastedSampleStreamsFromItsNewPoolFileAndSurvivesAFailedWrite) {
  CTesselPCSampleStreamer streamer;
  CTesselDataManager manager(4, true, &streamer, 22050, kTesselLoadStreamed);
  manager.Clear();
  ASSERT_EQ(manager.LoadBank(new CTesselPCFile(SmallBank("a.kvb", 70000)), nullptr), 0);
  CTesselSample* pasted = MakeSample(80000, u"Pasted");
  CTesselSample* holder = pasted;
  ASSERT_EQ(manager.LoadSampleData(&holder, 5), 0);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(manager.GetBank()->samples->At(5), holder);
  EXPECT_TRUE(holder->IsFileBacked());
  EXPECT_EQ(holder->frameCount, 80000);
  EXPECT_TRUE(std::filesystem::exists(CTesselPCFile::PoolPath(Path("a.kvb"), 5, false)));
  EXPECT_EQ(manager.LoadSampleData(nullptr, 6), 3);

  // The pool folder cannot be written: the pasted sample stays with the caller.
  std::filesystem::permissions(dir_ / "SamplePool", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  CTesselSample* second = MakeSample(1000, u"Second");
  holder = second;
  const int result = manager.LoadSampleData(&holder, 7);
  std::filesystem::permissions(dir_ / "SamplePool", std::filesystem::perms::owner_all);
  if (::geteuid() != 0) {  // root writes anyway
    EXPECT_NE(result, 0);
    EXPECT_EQ(holder, second);
    EXPECT_EQ(holder->frameCount, 1000);
    delete second;
  }
}

// ---------------------------------------------------------------------------------------------
// Merge and selection

TEST(BankMerge, EqualSamplesAreReusedAndZonesFollowTheirSamples) {
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  CTesselData target;
  target.samples->SetAt(1, MakeSample(100, u"One", 11));
  target.samples->SetAt(2, MakeSample(100, u"Two", 12));
  target.samples->SetAt(7, MakeSample(100, u"Seven", 77));
  target.presets->SetAt(1, MakePreset(1, u"T"));
  CTesselData source;
  source.samples->SetAt(3, MakeSample(100, u"Seven", 77));  // equal to the target's 7
  source.samples->SetAt(4, MakeSample(100, u"Four", 44));
  source.presets->SetAt(0, MakePreset(3, u"A"));
  source.presets->SetAt(5, MakePreset(4, u"B"));
  // Preset 5 links preset 0; a multisetup channel plays preset 0, another preset 5.
  source.presets->At(5)->AddLink(0);
  auto* m = new CTesselMultiSetup();
  m->channels[0].program = 0;
  m->channels[1].program = 5;
  source.multisetups->SetAt(0, m);
  CTesselData::Merge(target, source, nullptr, true, true);

  // The equal sample was reused; the other went to the first free slot from 1 (3).
  EXPECT_EQ(target.samples->CountUsed(), 4);
  EXPECT_EQ(target.samples->At(3)->randomId, 44u);
  // Preset slot 0 is free and taken; 5 goes to 2.
  ASSERT_NE(target.presets->At(0), nullptr);
  ASSERT_NE(target.presets->At(2), nullptr);
  EXPECT_EQ(target.presets->At(0)->voices->At(0)->zones->At(0)->sampleNumber, 7);
  EXPECT_EQ(target.presets->At(2)->voices->At(0)->zones->At(0)->sampleNumber, 3);
  EXPECT_EQ(CTesselPreset::LinkedPresetIndex(*target.presets->At(2)->GetLink(0)), 0);
  // Each channel moved once: 0 stays 0 (moved to 0), 5 became 2 (not moved again).
  CTesselMultiSetup* merged = target.multisetups->At(0);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->channels[0].program, 0);
  EXPECT_EQ(merged->channels[1].program, 2);
  EXPECT_EQ(source.samples->CountUsed(), 0);
  EXPECT_EQ(source.presets->CountUsed(), 0);
}

TEST(BankMerge, ASelectionSaveWritesThePresetWithItsSamplesAtTheirIndexes) {
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("calder-sel-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  CTesselData bank;
  for (int i = 1; i <= 9; ++i) bank.samples->SetAt(i, MakeSample(200 + i, u"S", 100u + static_cast<uint32_t>(i)));
  bank.presets->SetAt(4, MakePreset(2, u"Four"));
  auto* zone = new CTesselSampleZone();
  zone->sampleNumber = 8;
  bank.presets->At(4)->voices->At(0)->zones->Append(zone);
  bank.presets->SetAt(1, MakePreset(1, u"One"));
  CTesselTocEntryList selection;
  selection.Append(Entry("K9P1", 4));
  {
    CTesselFileStream out(new CTesselPCFile((dir / "sel.kvb").string()), true, kTesselFileCreate);
    ASSERT_TRUE(CTesselData::SaveSelection(&selection, bank, out, kTesselFormatNative, 0, nullptr));
  }
  CTesselData* back = nullptr;
  ASSERT_EQ(TsLoadBankFile((dir / "sel.kvb").string(), 0, &back), 0);
  EXPECT_EQ(back->presets->CountUsed(), 1);
  ASSERT_NE(back->presets->At(4), nullptr);
  EXPECT_EQ(back->samples->CountUsed(), 2);
  ASSERT_NE(back->samples->At(2), nullptr);
  ASSERT_NE(back->samples->At(8), nullptr);
  EXPECT_EQ(back->samples->At(8)->frameCount, 208);
  delete back;
  // The bank still owns everything it had.
  EXPECT_EQ(bank.presets->CountUsed(), 2);
  EXPECT_EQ(bank.samples->CountUsed(), 9);

  // A first entry tagged "WAVE" exports that sample, whatever follows.
  CTesselTocEntryList wave;
  wave.Append(Entry("WAVE", 3));
  wave.Append(Entry("K9P1", 4));
  {
    CTesselFileStream out(new CTesselPCFile((dir / "s3.wav").string()), true, kTesselFileCreate);
    ASSERT_TRUE(CTesselData::SaveSelection(&wave, bank, out, kTesselFormatNative, 0, nullptr));
  }
  std::ifstream in(dir / "s3.wav", std::ios::binary);
  char riff[4] = {};
  in.read(riff, 4);
  EXPECT_EQ(std::string(riff, 4), "RIFF");
  CTesselTocEntryList none;
  CTesselFileStream out(new CTesselPCFile((dir / "none.kvb").string()), true, kTesselFileCreate);
  EXPECT_FALSE(CTesselData::SaveSelection(&none, bank, out, kTesselFormatNative, 0, nullptr));
  std::filesystem::remove_all(dir);
}

}  // namespace
