// Disk streaming in real time: a render thread runs the engine block after block (waking the
// streaming thread at the end of each), the streaming thread reads blocks from the pool files, and
// the user-interface thread plays notes on every part, changes the stream budget and replaces the
// bank meanwhile. Run under ThreadSanitizer; the render thread must not allocate.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "engine/TesselEngine.h"
#include "engine/TesselEngineStart.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "engine/TesselVoiceExecution.h"
#include "model/TesselConfig.h"
#include "model/TesselData.h"
#include "model/TesselDataManager.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselStreamManager.h"
#include "testing/CountingAllocator.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSamples = 6;

CTesselSample* MakeSample(int frames, int width, bool stereo, int seed) {
  auto* s = new CTesselSample();
  s->SetName(u"Stream", 6);
  s->channelMode = stereo ? 3 : 1;
  s->sampleRate = kRate;
  if (!s->AllocateChannelData(frames, width)) return s;
  for (int c = 0; c < (stereo ? 2 : 1); ++c) {
    for (int i = 0; i < frames; ++i) {
      const double x = 0.3 * std::sin(2 * M_PI * (110.0 * (seed + 1) + 7 * c) * i / kRate);
      if (width == 2) {
        static_cast<int16_t*>(s->GetChannelData(c))[i] = static_cast<int16_t>(std::lround(x * 32767.0));
      } else {
        static_cast<float*>(s->GetChannelData(c))[i] = static_cast<float>(x);
      }
    }
  }
  // A long loop across several streamed blocks, so that held notes keep asking for data.
  s->SetLoop(frames / 4, frames - 1);
  s->loopKind = 1;
  return s;
}

void WriteBank(const std::string& path, int lengthSeconds) {
  CTesselData bank;
  for (int i = 0; i < kSamples; ++i) {
    CTesselSample* sample = MakeSample(lengthSeconds * kRate + 1000 * i, (i & 1) ? 4 : 2, i % 3 == 2, i);
    bank.samples->SetAt(i, sample);
    auto* p = new CTesselPreset();
    p->SetName(4, u"Strm");
    CTesselSampleZone* zone = p->voices->At(0)->zones->At(0);
    zone->sampleNumber = static_cast<int16_t>(i);
    zone->rootKey = 60;
    // Reverse zones (float mono, float stereo) and slices at the engine's tempo (16-bit stereo)
    // stream too.
    if (i == 1 || i == 5) zone->playMode = i == 1 ? 1 : 3;
    if (i == 2) {
      sample->tempo = 100.0f;
      for (int b = 0; b * 26460 < sample->frameCount; ++b) {
        auto* marker = new CTsBeatMarker;
        marker->position = b * 26460;
        marker->barTempo = 100.0;
        marker->tempoAnchor = b == 0;
        sample->beats->InsertByPosition(marker);
      }
      sample->BuildSlices();
      p->lockTempo = true;
      p->initialTempo = 0.0f;
    }
    bank.presets->SetAt(i, p);
  }
  ASSERT_EQ(TsSaveBankFile(bank, path, kTesselFormatNative), 0);
}

// Two banks written into a folder of the test's own, the first loaded streamed into a data
// manager, and a real-time engine of the voice execution; a render thread runs the engine block
// after block at about twice real time (256 frames last 5.8 ms), counting its blocks and what it
// allocates.
class StreamConcurrencyTest : public ::testing::Test {
 protected:
  void Open(const std::string& name, int secondBankSeconds) {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    dir_ = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    banks_[0] = (dir_ / "a.kvb").string();
    banks_[1] = (dir_ / "b.kvb").string();
    WriteBank(banks_[0], 3);
    WriteBank(banks_[1], secondBankSeconds);
    data_.Clear();
    data_.SetSampleRate(kRate);
    ASSERT_EQ(data_.LoadBank(new CTesselPCFile(banks_[0]), nullptr), 0);
    manager_ = data_.GetStreamManager();
    TesselEngineStartHooks hooks;
    hooks.makeExecution = &MakeTesselVoiceExecution;
    engine_.reset(StartTesselEngine({kRate, 256, 0}, hooks));
    ASSERT_TRUE(engine_);
    engine_->SetRealTime(true);
    execution_ = engine_->GetExecution();
  }
  void StartRendering() {
    render_ = std::thread([this] {
      while (!stop_.load(std::memory_order_acquire)) {
        calder::testing::AllocationScope scope;
        engine_->ProcessBlock();
        allocations_.fetch_add(scope.Count(), std::memory_order_relaxed);
        blocks_.fetch_add(1, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::microseconds(2500));
      }
    });
  }
  void StopRendering() {
    stop_.store(true, std::memory_order_release);
    if (render_.joinable()) render_.join();
  }
  void TearDown() override {
    StopRendering();
    engine_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::string banks_[2];
  CTesselPCSampleStreamer streamer_;
  CTesselDataManager data_{kSamples, true, &streamer_, CTsSampleStreamManager::kMinPreloadFrames, kTesselLoadStreamed};
  CTsSampleStreamManager* manager_ = nullptr;
  std::unique_ptr<CTesselEngine, void (*)(CTesselEngine*)> engine_{nullptr, &StopTesselEngine};
  CTesselExecution* execution_ = nullptr;
  std::thread render_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> blocks_{0};
  std::atomic<size_t> allocations_{0};
};

TEST_F(StreamConcurrencyTest, NotesBudgetChangesAndBankReplacementWhileStreaming) {
  Open("calder-streamrt", 4);
  if (HasFatalFailure()) return;
  auto attach = [&] {
    ASSERT_TRUE(execution_->SetBankPresets(data_.GetBank()->presets));
    for (int part = 0; part < kTesselPartCount; ++part) execution_->SelectPartPreset(part, part % kSamples);
    engine_->AttachDataManager(&data_, false);
  };
  attach();

  StartRendering();

  std::mt19937 random(7);
  CTesselMidi* midi = engine_->GetMidi();
  int replaced = 0, budgets = 0;
  for (int step = 0; step < 200; ++step) {
    // Notes on and off on every channel; many voices at once.
    for (int channel = 0; channel < 16; ++channel) {
      const uint8_t key = static_cast<uint8_t>(36 + random() % 48);
      const uint8_t on[3] = {static_cast<uint8_t>(0x90 | channel), key, 100};
      const uint8_t off[3] = {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(36 + random() % 48), 0};
      midi->Ring1().WriteBytes(on, 3);
      if (random() % 3 == 0) midi->Ring1().WriteBytes(off, 3);
    }
    if (step % 20 == 7) {
      // The budget changes while the audio thread is held out of its block.
      ASSERT_TRUE(execution_->PauseAudio());
      if (budgets % 2 == 0) {
        manager_->SetBudget(static_cast<int64_t>(random() % 40) * kTesselPlatformBlockSize);
      } else {
        data_.UpdateStreamBudget();
      }
      execution_->ResumeAudio();
      ++budgets;
    }
    if (step % 60 == 59) {
      // The bank is replaced as the hub replaces it: detached, loaded, handed over, attached.
      engine_->DetachDataManager(true);
      ASSERT_TRUE(execution_->SetBankPresets(nullptr));
      ASSERT_EQ(data_.LoadBank(new CTesselPCFile(banks_[++replaced % 2]), nullptr), 0);
      attach();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(6));
  }
  StopRendering();
  engine_->DetachDataManager(true);
  execution_->SetBankPresets(nullptr);

  EXPECT_EQ(replaced, 3);
  EXPECT_EQ(budgets, 10);
  EXPECT_GT(blocks_.load(), 50);
  EXPECT_GT(manager_->ReadsDone(), 0);  // the streaming thread served the render thread's requests
  EXPECT_EQ(manager_->ReadErrors(), 0);
  EXPECT_EQ(allocations_.load(), 0u);
}

// Pool files cut short while the notes stream in real time: the streaming thread keeps the first
// failed read's file and reason while the user-interface thread asks for it, the render thread
// still allocates nothing, and replacing the bank forgets the failure.
TEST_F(StreamConcurrencyTest, AFailedReadIsToldWhileStreamingGoesOn) {
  Open("calder-streamcut", 3);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(execution_->SetBankPresets(data_.GetBank()->presets));
  for (int part = 0; part < kTesselPartCount; ++part) execution_->SelectPartPreset(part, part % kSamples);
  engine_->AttachDataManager(&data_, false);

  StartRendering();
  CTesselMidi* midi = engine_->GetMidi();
  for (int channel = 0; channel < 16; ++channel) {
    const uint8_t on[3] = {static_cast<uint8_t>(0x90 | channel), 60, 100};
    midi->Ring1().WriteBytes(on, 3);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string file, reason;
  EXPECT_FALSE(manager_->FirstReadError(&file, &reason));
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "SamplePool"))
    if (entry.path().filename().string().rfind("aSL", 0) == 0) std::filesystem::resize_file(entry.path(), 70000);
  bool told = false;
  for (int i = 0; i < 1000 && !told; ++i) {  // 5 s at most: the voices reach the cut within 2 s
    told = manager_->FirstReadError(&file, &reason);
    if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(told);
  EXPECT_EQ(std::filesystem::path(file).parent_path(), dir_ / "SamplePool");
  EXPECT_NE(reason.find("ends before the sample's data"), std::string::npos) << reason;

  engine_->DetachDataManager(true);
  ASSERT_TRUE(execution_->SetBankPresets(nullptr));
  ASSERT_EQ(data_.LoadBank(new CTesselPCFile(banks_[1]), nullptr), 0);
  EXPECT_FALSE(manager_->FirstReadError(&file, &reason)) << "forgotten with its bank";
  StopRendering();
  EXPECT_EQ(allocations_.load(), 0u);
}

// A note that reaches the engine after it was silenced for a bank replacement (it was on its
// way from the MIDI input) starts a voice on a preset of the bank about to go: the presets let go
// of, that voice is gone too, before the bank is replaced and its samples deleted.
TEST_F(StreamConcurrencyTest, ANoteAfterTheDetachGoesWithTheBankPresets) {
  Open("calder-streamlate", 3);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(execution_->SetBankPresets(data_.GetBank()->presets));
  for (int part = 0; part < kTesselPartCount; ++part) execution_->SelectPartPreset(part, part % kSamples);
  engine_->AttachDataManager(&data_, false);
  engine_->ProcessBlock();

  engine_->DetachDataManager(true);
  const uint8_t on[3] = {0x90, 60, 100};
  engine_->GetMidi()->Ring1().WriteBytes(on, 3);
  engine_->ProcessBlock();
  ASSERT_EQ(execution_->GetVoiceCount(), 1) << "the late note plays";
  ASSERT_TRUE(execution_->SetBankPresets(nullptr));
  engine_->ProcessBlock();
  EXPECT_EQ(execution_->GetVoiceCount(), 0);

  ASSERT_EQ(data_.LoadBank(new CTesselPCFile(banks_[1]), nullptr), 0);
  engine_->ProcessBlock();
}

}  // namespace
