// The effect loader thread against a running audio thread: changes queued from this thread are
// made on the loader thread and swapped in by the audio thread, which never allocates, and the
// effects swapped out are deleted on the loader thread, never on the audio thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "EffectHostingSupport.h"
#include "engine/TesselCreator.h"
#include "engine/TesselEffectsManager.h"
#include "engine/TesselEngine.h"
#include "engine/TesselPCEffectLoader.h"
#include "engine/TsPCEffectCreator.h"
#include "model/TesselEffect.h"
#include "platform/PlatformLibrary.h"
#include "testing/CountingAllocator.h"

namespace {

TEST(EffectLoaderConcurrency, ChangesLoadOnTheLoaderThreadAndRetireThere) {
  const std::string folder = hosting::TestEffectFolder("loader", {0});
  UTsPCEffectCreatorManager creators({folder});
  ASSERT_EQ(gTsEffectCreator->Count(), 1);
  auto deleteThread = reinterpret_cast<unsigned long (*)()>(
      calder::platform::LibraryEntry(creators.Records()[0].module, "TestFxDeleteThread"));
  ASSERT_NE(deleteThread, nullptr);

  CTesselExecution execution(44100, 64, 16, nullptr);
  execution.PartVoices(0).PushBack(new hosting::ConstantVoice(0.25f));
  CTesselEffectsManager* effects = execution.GetEffectsManager();
  {
    CTesselPCEffectLoader loader;
    loader.SetManager(effects);
    std::atomic<bool> stop{false};
    std::atomic<unsigned long> audioThread{0};
    std::atomic<size_t> audioAllocations{0};
    std::thread audio([&] {
      audioThread.store(static_cast<unsigned long>(pthread_self()));
      calder::testing::AllocationScope scope;
      while (!stop.load()) {
        execution.RenderBlock();
        loader.Kick();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      audioAllocations.store(scope.Count());
    });
    for (int change = 1; change <= 20; ++change) {
      auto* settings = new CTesselEffect(gTsEffectCreator->NewData(0));
      settings->Data()->SetParamValue(0, TsFxValue{kTsFxValueFloat, TsFxWord::Float(static_cast<float>(change))});
      effects->SetPartEffect(settings, 0, change % 2);
      if (change % 5 == 0) effects->SetMasterEffect(change % 10 ? settings : nullptr, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Until the last change is in and the loader has deleted what the swaps retired; the bound
    // only ends a failure (a loaded machine may take seconds).
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((effects->HasPendingEffects() || effects->IsWorkPending() || deleteThread() == 0) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.store(true);
    audio.join();
    EXPECT_FALSE(effects->HasPendingEffects());
    EXPECT_EQ(audioAllocations.load(), 0u);
    ASSERT_NE(deleteThread(), 0ul) << "nothing retired was deleted";
    EXPECT_NE(deleteThread(), audioThread.load());
    char name[16] = {};
    pthread_getname_np(static_cast<pthread_t>(deleteThread()), name, sizeof name);
    EXPECT_STREQ(name, "clnv-fxload") << "the loader thread carries its short name";
    // Slot A of part 0 runs the last change queued on it (19), slot B the 20th.
    EXPECT_NE(effects->PartSlot(0, 0)->instance.load(), nullptr);
    EXPECT_NE(effects->PartSlot(0, 1)->instance.load(), nullptr);
  }
  std::filesystem::remove_all(folder);
}

// The engine made with the process factory runs the loader thread: a change queued while the
// audio thread renders is loaded there and swapped in, and WaitForPendingEffects returns as soon
// as it is in (not after its 500 polls).
TEST(EffectLoaderConcurrency, WaitForPendingEffectsReturnsOnceTheLoaderThreadsChangeIsIn) {
  const std::string folder = hosting::TestEffectFolder("engine-wait", {0});
  {
    UTsPCEffectCreatorManager creators({folder});
    ASSERT_NE(EnsureTesselCreator(44100, 64), nullptr);
    CTesselEngine engine(44100, 64, 16, nullptr);
    CTesselEffectsManager* effects = engine.GetExecution()->GetEffectsManager();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
      while (!stop.load()) {
        engine.ProcessBlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    effects->SetPartEffect(new CTesselEffect(gTsEffectCreator->NewData(0)), 0, 0);
    const auto start = std::chrono::steady_clock::now();
    engine.WaitForPendingEffects();
    const auto waited = std::chrono::steady_clock::now() - start;
    stop.store(true);
    audio.join();
    EXPECT_FALSE(effects->HasPendingEffects());
    EXPECT_NE(effects->PartSlot(0, 0)->instance.load(), nullptr);
    EXPECT_LT(waited, std::chrono::seconds(4)) << "waited out every poll";
  }
  DeleteTesselCreator();
  std::filesystem::remove_all(folder);
}

}  // namespace
