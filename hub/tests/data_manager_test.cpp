// The hub's bank through its data manager: a bank loaded in streaming mode streams when the hub's
// engine plays it (sample for sample what the same bank plays from memory), and a merge places the
// merged objects as the merge rules say (equal samples shared, links and zones renumbered).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/TesselEngine.h"
#include "hub/tests/HubFixture.h"
#include "hub/TesselNexus.h"
#include "model/TesselDataManager.h"
#include "model/TesselPreset.h"
#include "model/TesselStreamManager.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"
#include "tools/calder-render/RenderInput.h"

namespace {

using calder::testing::HubFixture;

class HubDataManagerTest : public HubFixture {
 protected:
  // Plays a held chord on every part of the demo bank's multisetup for two seconds, offline.
  // afterLoad: called once the bank is loaded, before the notes play.
  std::vector<float> Render(bool streaming, int* streamedSamples = nullptr, int64_t* reads = nullptr,
                            const std::function<void()>& afterLoad = {}) {
    hub_ = std::make_unique<TesselNexus>();
    TesselEngineStartParams params;
    params.sampleRate = 44100;
    params.bufferSize = 441;
    params.streaming = streaming;
    params.streamedSampleLimit = 16;
    params.prerollMs = 100;
    EXPECT_EQ(hub_->StartEngine(params), 0);
    CTesselEngine* engine = hub_->GetEngine();
    engine->SetRealTime(false);  // the streamer serves each block in place: a repeatable render
    EXPECT_EQ(hub_->LoadBank(Wide(demoPath_), false, nullptr), 0);
    if (afterLoad) afterLoad();
    if (streamedSamples) {
      *streamedSamples = 0;
      for (int i = 0; i < Bank().samples->Count(); ++i)
        if (const CTesselSample* s = Bank().samples->At(i); s && s->IsFileBacked()) ++*streamedSamples;
    }
    std::vector<calder::render::RenderEvent> events;
    for (int channel = 0; channel < 3; ++channel)
      for (uint8_t key : {48, 55, 64}) events.push_back({0, {static_cast<uint8_t>(0x90 | channel), key, 100}, 3});
    std::vector<float> out;
    calder::render::RenderThroughEngine(*engine, events, 2 * 44100, 441,
                                        [&](const float* x, int frames, int channels) {
                                          out.insert(out.end(), x, x + static_cast<size_t>(frames) * channels);
                                        });
    if (reads) *reads = hub_->GetDataManager()->GetStreamManager()->ReadsDone();
    return out;
  }
};

TEST_F(HubDataManagerTest, AStreamedBankPlaysAsTheSameBankFromMemory) {
  int streamed = 0;
  int64_t reads = 0;
  const std::vector<float> fromMemory = Render(false);
  const std::vector<float> fromDisk = Render(true, &streamed, &reads);
  EXPECT_EQ(hub_->GetDataManager()->GetLoadMode(), kTesselLoadStreamed);
  EXPECT_GT(streamed, 0) << "samples longer than the preload stream";
  EXPECT_GT(reads, 0) << "the streamer read their data while the engine played";
  EXPECT_EQ(hub_->GetDataManager()->GetStreamManager()->LateRequests(), 0);
  ASSERT_EQ(fromDisk.size(), fromMemory.size());
  float peak = 0.0f;
  double worst = 0.0;
  for (size_t i = 0; i < fromMemory.size(); ++i) {
    peak = std::max(peak, std::abs(fromMemory[i]));
    worst = std::max(worst, static_cast<double>(std::abs(fromDisk[i] - fromMemory[i])));
  }
  EXPECT_GT(peak, 0.05f);
  EXPECT_LT(worst, 1e-6) << "sample for sample";
}

// The bank's pool files cut short while it streams: the hub tells the application which file
// failed and why; loading the bank again (its files whole once more) forgets that and plays it
// as before.
TEST_F(HubDataManagerTest, APoolFileThatCannotBeReadIsReportedUntilTheNextLoad) {
  namespace fs = std::filesystem;
  // Channel 1's preset plays the 4.8 s beat sample straight, at its own pitch for the chord's
  // lowest key: the chord reads blocks of it for all of its two seconds.
  std::unique_ptr<CTesselData> bank(MakeDemoBank());
  CTesselSampleZone* zone = bank->presets->At(0)->voices->At(0)->zones->At(0);
  zone->sampleNumber = 4;
  zone->rootKey = 48;
  ASSERT_EQ(TsSaveBankFile(*bank, demoPath_, kTesselFormatNative), 0);
  const std::vector<float> whole = Render(true);
  std::string file, reason;
  EXPECT_FALSE(hub_->GetStreamReadError(&file, &reason));
  const fs::path pool = fs::path(demoPath_).parent_path() / "SamplePool";
  const fs::path saved = fs::path(demoPath_).parent_path() / "saved";
  fs::copy(pool, saved, fs::copy_options::recursive);
  std::vector<std::string> poolFiles;
  Render(true, nullptr, nullptr, [&] {
    for (const auto& entry : fs::directory_iterator(pool)) {
      poolFiles.push_back(entry.path().string());
      fs::resize_file(entry.path(), 0);
    }
  });
  ASSERT_TRUE(hub_->GetStreamReadError(&file, &reason));
  EXPECT_NE(std::find(poolFiles.begin(), poolFiles.end(), file), poolFiles.end()) << file;
  EXPECT_NE(reason.find("ends before the sample's data"), std::string::npos) << reason;
  EXPECT_GT(hub_->GetDataManager()->GetStreamManager()->ReadErrors(), 0);

  fs::remove_all(pool);
  fs::rename(saved, pool);
  ASSERT_EQ(hub_->LoadBank(Wide(demoPath_), false, nullptr), 0);
  EXPECT_FALSE(hub_->GetStreamReadError(&file, &reason)) << "forgotten with the bank it belonged to";
  EXPECT_EQ(Render(true), whole);
  EXPECT_FALSE(hub_->GetStreamReadError(&file, &reason));
}

TEST_F(HubDataManagerTest, AMergeSharesEqualSamplesAndRenumbersWhatItMoves) {
  TesselNexus& hub = StartHub();
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  const int samples = Bank().samples->CountUsed();
  const int presets = Bank().presets->CountUsed();
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), true, nullptr), 0);
  EXPECT_TRUE(hub.IsModified());
  EXPECT_EQ(Bank().presets->CountUsed(), 2 * presets);
  EXPECT_EQ(Bank().samples->CountUsed(), samples) << "the merged bank's samples equal the held ones";
  // Every zone of every preset, merged ones included, plays a sample of the bank.
  for (int p = 0; p < Bank().presets->Count(); ++p) {
    CTesselPreset* preset = Bank().presets->At(p);
    if (!preset) continue;
    for (int v = 0; v < preset->voices->Count(); ++v) {
      CTesselVoice* voice = preset->voices->At(v);
      if (!voice || !voice->zones) continue;
      for (int z = 0; z < voice->zones->Count(); ++z) {
        const CTesselSampleZone* zone = voice->zones->At(z);
        if (!zone) continue;
        ASSERT_NE(zone->sample, nullptr) << "preset " << p;
        EXPECT_EQ(zone->sample, Bank().samples->At(zone->sampleNumber)) << "preset " << p;
      }
    }
  }
}

}  // namespace
