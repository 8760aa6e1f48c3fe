// The instrument driven headless through its hub, with the engine rendering on its own thread
// throughout: open the demo bank, rename a preset and change a parameter, undo and redo, save,
// open the saved bank again and compare. Runs under AddressSanitizer and ThreadSanitizer.
#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "hub/K8Command.h"
#include "hub/K8LoadMergeCommand.h"
#include "hub/K8ParameterCommands.h"
#include "model/TesselDataManager.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselNexus.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "model/TesselStream.h"
#include "model/TesselStreamManager.h"
#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"
#include "testing/CountingAllocator.h"
#include "tools/calder-bank/DemoBank.h"

namespace {

using calder::platform::Utf8ToWide;

// Drives the engine as an audio driver would: a thread renders block after block; it stops before
// the hub deletes an engine and starts again on the new one.
class RenderThread final : public TesselNexusObserver {
 public:
  explicit RenderThread(TesselNexus& hub) : hub_(hub) { hub_.Attach(this); }
  ~RenderThread() {
    Stop();
    hub_.Detach(this);
  }
  void Update(TesselNexus* hub, TesselNexusEvent* event) override {
    if (*event == kNexusEngineStopping) Stop();
    if (*event == kNexusEngineStarted) Start(hub->GetEngine());
  }
  void Start(CTesselEngine* engine) {
    Stop();
    if (!engine) return;
    running_ = true;
    thread_ = std::thread([this, engine] {
      const calder::testing::AllocationScope scope;
      while (running_.load()) {
        engine->ProcessBlock();
        blocks_.fetch_add(1);
      }
      allocations_.fetch_add(scope.Count());
    });
  }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // Waits until the thread has rendered a few more blocks.
  void Advance(int blocks = 4) {
    const int64_t target = blocks_.load() + blocks;
    while (running_.load() && blocks_.load() < target) std::this_thread::yield();
  }
  // Renders until `done` holds or ten seconds have passed. The engine's processor guard holds new
  // voices back while its blocks run long, which a loaded machine's preemption can make them do:
  // such voices wait, they are not lost, and sound once a block runs in time again.
  template <class Condition>
  bool AdvanceUntil(Condition done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (!running_.load() || std::chrono::steady_clock::now() > limit) return false;
      Advance(1);
    }
    return true;
  }

 private:
  TesselNexus& hub_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<int64_t> blocks_{0};

 public:
  // Heap allocations the rendering made (on its own thread), over every engine it rendered.
  std::atomic<size_t> allocations_{0};
};

std::vector<uint8_t> PresetBytes(CTesselPreset& preset) {
  CTesselMemoryStream stream;
  preset.Write(stream, TesselTag("K9P1"));
  return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.Tell());
}

class HubSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gTesselPlatform) {
      gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
      ownsPlatform_ = true;
    }
    char pattern[] = "/tmp/calder-session-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    demo_ = folder_ + "/Demo.kvb";
    std::unique_ptr<CTesselData> bank(MakeDemoBank());
    ASSERT_EQ(TsSaveBankFile(*bank, demo_, kTesselFormatNative), 0);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    unsetenv("CALDER_REGISTRY_DIR");
    if (ownsPlatform_) {
      delete gTesselPlatform;
      gTesselPlatform = nullptr;
    }
  }
  std::string folder_;
  std::string demo_;
  bool ownsPlatform_ = false;
};

TEST_F(HubSessionTest, EditUndoRedoSaveReloadCompare) {
  auto document = std::make_unique<CTesselDoc>();
  TesselNexus& hub = *document->CreateNexus();
  auto audioThread = std::make_unique<RenderThread>(hub);
  RenderThread& audio = *audioThread;
  ASSERT_TRUE(ApplyEngineSettings(*document, 44100, 441));
  audio.Advance();

  // Notes keep sounding through the MIDI input while the bank changes under them.
  hub.GetMidiSink()->SetEngine(hub.GetEngine());
  const uint8_t noteOn[] = {0x90, 69, 100};
  hub.GetMidiSink()->OnMessage(noteOn, 0);

  ASSERT_TRUE(hub.Submit(new K8LoadFileObjectsCommand(&hub, false, false, Utf8ToWide(demo_)), true));
  EXPECT_EQ(hub.HistoryCount(), 0) << "opening a bank is not an undo step";
  EXPECT_FALSE(hub.IsModified());
  hub.GetMidiSink()->OnMessage(noteOn, 0);
  // Sounding before the edits (the engine takes the loaded bank on the audio thread's time).
  ASSERT_TRUE(audio.AdvanceUntil([&] { return hub.GetEngine()->GetExecution()->GetVoiceCount() > 0; }));

  CTesselData& bank = *hub.GetBank();
  CTesselPreset* preset = bank.presets->At(0);
  ASSERT_NE(preset, nullptr);
  const std::u16string oldName = preset->GetName();
  ASSERT_TRUE(hub.Submit(new K8SetObjectNameCommand(&hub, kTagPreset, 0, u"Edited Pad", oldName), true));
  TesselParameterRecord volume[] = {{1, TesselValue::Float(-6.0f)}};
  ASSERT_TRUE(hub.Submit(new K8SetPresetParametersCommand(&hub, 0, 1, nullptr, volume), true));
  // The engine follows the edit in the bank's own preset: the sounding notes go on.
  EXPECT_TRUE(audio.AdvanceUntil([&] { return hub.GetEngine()->GetExecution()->GetVoiceCount() > 0; }));
  // A sample of the bank auditions on the engine's audition voice, and stops.
  hub.GetAuditionAgent().AuditionSampleAt(1, 60);
  audio.Advance();
  EXPECT_TRUE(hub.GetAuditionAgent().IsAuditioning());
  hub.GetAuditionAgent().Stop();
  EXPECT_FALSE(hub.GetAuditionAgent().IsAuditioning());
  EXPECT_TRUE(hub.IsModified());
  EXPECT_EQ(preset->GetName(), u"Edited Pad");
  TesselParameterRecord read[] = {{1, {}}};
  ASSERT_TRUE(hub.Submit(new K8GetPresetParametersCommand(&hub, 0, 1, read), false));
  EXPECT_NEAR(read[0].value.AsFloat(), -6.0f, 1e-4);

  ASSERT_TRUE(hub.Undo());
  ASSERT_TRUE(hub.Undo());
  audio.Advance();
  EXPECT_EQ(preset->GetName(), oldName);
  ASSERT_TRUE(hub.Submit(new K8GetPresetParametersCommand(&hub, 0, 1, read), false));
  EXPECT_NEAR(read[0].value.AsFloat(), 20.0f * std::log10(0.45f), 1e-4);  // the demo preset's volume
  EXPECT_FALSE(hub.Undo()) << "nothing before the edits";
  ASSERT_TRUE(hub.Redo());
  ASSERT_TRUE(hub.Redo());
  EXPECT_FALSE(hub.Redo());
  audio.Advance();
  EXPECT_EQ(preset->GetName(), u"Edited Pad");

  // The engine restarts at another rate while the bank stays.
  ASSERT_TRUE(ApplyEngineSettings(*document, 48000, 480));
  audio.Advance();
  EXPECT_EQ(hub.GetEngine()->GetSampleRate(), 48000);
  EXPECT_EQ(hub.GetPartProgram(1), 1);

  // Save into a new folder of its own name, then open the saved bank in a second instrument.
  std::u16string saved = Utf8ToWide(folder_ + "/Saved.kvb");
  ASSERT_TRUE(hub.SaveBank(saved, TesselNexus::kFormatNative, nullptr));
  EXPECT_EQ(saved, Utf8ToWide(folder_ + "/Saved.kvb/Saved.kvb"));
  EXPECT_EQ(hub.GetName(), saved);
  EXPECT_FALSE(hub.IsModified());
  EXPECT_EQ(hub.HistoryCount(), 0) << "a save under a new name starts a new history";
  audio.Advance();

  auto second = std::make_unique<CTesselDoc>();
  TesselNexus& other = *second->CreateNexus();
  auto otherThread = std::make_unique<RenderThread>(other);
  RenderThread& otherAudio = *otherThread;
  ASSERT_TRUE(ApplyEngineSettings(*second, 44100, 256));
  ASSERT_TRUE(other.Submit(new K8LoadFileObjectsCommand(&other, false, false, saved), true));
  otherAudio.Advance();
  CTesselData& reloaded = *other.GetBank();
  ASSERT_EQ(reloaded.presets->Count(), bank.presets->Count());
  for (int i = 0; i < bank.presets->Count(); ++i) {
    ASSERT_EQ(reloaded.presets->At(i) != nullptr, bank.presets->At(i) != nullptr) << i;
    if (bank.presets->At(i)) {
      EXPECT_EQ(PresetBytes(*reloaded.presets->At(i)), PresetBytes(*bank.presets->At(i))) << "preset " << i;
    }
  }
  EXPECT_EQ(reloaded.presets->At(0)->GetName(), u"Edited Pad");
  TesselParameterRecord again[] = {{1, {}}};
  ASSERT_TRUE(other.Submit(new K8GetPresetParametersCommand(&other, 0, 1, again), false));
  EXPECT_NEAR(again[0].value.AsFloat(), -6.0f, 1e-4);
  ASSERT_EQ(reloaded.samples->Count(), bank.samples->Count());
  for (int i = 0; i < bank.samples->Count(); ++i) {
    ASSERT_EQ(reloaded.samples->At(i) != nullptr, bank.samples->At(i) != nullptr) << i;
    if (bank.samples->At(i)) {
      EXPECT_EQ(reloaded.samples->At(i)->GetName(), bank.samples->At(i)->GetName());
    }
  }
  EXPECT_EQ(reloaded.multisetups->CountUsed(), bank.multisetups->CountUsed());

  // Closing writes the engine settings back.
  EXPECT_EQ(audio.allocations_.load() + otherAudio.allocations_.load(), 0u) << "the audio threads allocated";
  otherThread.reset();
  second.reset();
  audioThread.reset();
  document.reset();
  EXPECT_EQ(calder::platform::RegistryGetDword(calder::platform::RegistryRoot::CurrentUser,
                                               kTesselSettingsKey, u"Sample Rate", 0),
            48000u);
}

TEST_F(HubSessionTest, ASecondInstanceAtAnotherRateLeavesTheFirstOneRendering) {
  auto first = std::make_unique<CTesselDoc>();
  TesselNexus& one = *first->CreateNexus();
  auto oneThread = std::make_unique<RenderThread>(one);
  ASSERT_TRUE(ApplyEngineSettings(*first, 44100, 441));
  ASSERT_TRUE(one.Submit(new K8LoadFileObjectsCommand(&one, false, false, Utf8ToWide(demo_)), true));
  one.GetMidiSink()->SetEngine(one.GetEngine());
  const uint8_t noteOn[] = {0x90, 57, 100};
  one.GetMidiSink()->OnMessage(noteOn, 0);
  oneThread->Advance();
  // The process-wide factory is made again for the second rate; the first engine keeps its tables.
  auto second = std::make_unique<CTesselDoc>();
  TesselNexus& two = *second->CreateNexus();
  auto twoThread = std::make_unique<RenderThread>(two);
  ASSERT_TRUE(ApplyEngineSettings(*second, 96000, 960));
  ASSERT_TRUE(two.Submit(new K8LoadFileObjectsCommand(&two, false, false, Utf8ToWide(demo_)), true));
  oneThread->Advance(50);
  twoThread->Advance(50);
  EXPECT_EQ(one.GetEngine()->GetSampleRate(), 44100);
  EXPECT_EQ(two.GetEngine()->GetSampleRate(), 96000);
  twoThread.reset();
  second.reset();
  oneThread->Advance(20);
  oneThread.reset();
  first.reset();
}


TEST_F(HubSessionTest, AStreamingBankStreamsFromTheHubWhileTheEngineRenders) {
  TesselNexus hub;
  auto audioThread = std::make_unique<RenderThread>(hub);
  TesselEngineStartParams params;
  params.sampleRate = 44100;
  params.bufferSize = 441;
  params.streaming = true;
  params.streamedSampleLimit = 16;
  ASSERT_EQ(hub.StartEngine(params), 0);
  hub.GetMidiSink()->SetEngine(hub.GetEngine());
  CTsSampleStreamManager* streams = hub.GetDataManager()->GetStreamManager();
  for (int round = 0; round < 3; ++round) {
    // The bank is opened again under sounding notes: the streamer lets go of the old samples and
    // serves the new ones.
    ASSERT_TRUE(hub.Submit(new K8LoadFileObjectsCommand(&hub, false, false, Utf8ToWide(demo_)), true));
    for (uint8_t channel = 0; channel < 3; ++channel) {
      const uint8_t noteOn[] = {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(48 + 7 * channel), 100};
      hub.GetMidiSink()->OnMessage(noteOn, 0);
    }
    audioThread->Advance(100);
  }
  EXPECT_GT(streams->ReadsDone(), 0) << "the streamer read for the voices the hub's engine plays";
  EXPECT_EQ(streams->ReadErrors(), 0);
  ASSERT_TRUE(hub.NewBank());
  audioThread->Advance(20);
  audioThread->Stop();
  EXPECT_EQ(audioThread->allocations_.load(), 0u) << "the audio thread allocated";
  audioThread.reset();
}

}  // namespace
