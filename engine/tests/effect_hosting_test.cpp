// Effect hosting: discovery of the effect libraries, the effects manager's queue, load pass and
// swap in the execution core's slots, and what a library that fails leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CalderPaths.h"
#include "EffectHostingSupport.h"
#include "dsp/TesselTableSet.h"
#include "engine/TesselRTPreset.h"
#include "model/TesselModulation.h"
#include "engine/TesselEffectsManager.h"
#include "engine/TsPCEffectCreator.h"
#include "model/TesselEffect.h"
#include "platform/PlatformLibrary.h"
#include "platform/RegistryStore.h"
#include "testing/CountingAllocator.h"

namespace {

using hosting::ConstantVoice;
using hosting::FirstLeft;
using hosting::TestEffectFolder;

constexpr int kRate = 44100;
constexpr int kBlock = 64;

TEST(EffectDiscovery, TheTwentyThreeLibrariesOfTheBuild) {
  // Several separators at the end name the same folder.
  UTsPCEffectCreatorManager manager({std::string(CALDER_EFFECTS_BUILD_DIR) + "///"});
  UTsEffectCreator* creator = gTsEffectCreator;
  ASSERT_NE(creator, nullptr);
  ASSERT_NE(gTsRTEffectCreator, nullptr);
  ASSERT_EQ(creator->Count(), 23);
  for (int i = 0; i < creator->Count(); ++i) {
    std::u16string name;
    creator->Name(i, name);
    EXPECT_FALSE(name.empty());
    const TsFxGuid guid = creator->Guid(i);
    EXPECT_EQ(creator->IndexOfGuid(guid), i);
    EXPECT_EQ(creator->IndexOfTypeId(creator->TypeIdOfGuid(guid)), i);
    std::unique_ptr<TsFxData> data(creator->NewData(i));
    ASSERT_NE(data, nullptr);
    std::unique_ptr<TsFxData> byGuid(creator->NewDataByGuid(guid));
    EXPECT_NE(byGuid, nullptr);
  }
  // Type ids are the CRC-32 of the GUID's bytes in memory order (banks store them): the delay's
  // GUID {03203A9D-F122-42E5-AEBA-B060E08BC00C} and the all-zero GUID.
  const auto bits = [&](const TsFxGuid& guid) {
    const float id = creator->TypeIdOfGuid(guid);
    uint32_t b = 0;
    std::memcpy(&b, &id, sizeof b);
    return b;
  };
  EXPECT_EQ(bits(TsFxGuid{0x03203A9D, 0xF122, 0x42E5, {0xAE, 0xBA, 0xB0, 0x60, 0xE0, 0x8B, 0xC0, 0x0C}}), 0x58ACAD9Cu);
  EXPECT_EQ(bits(TsFxGuid{}), 0xECBB4B55u);
  std::u16string unchanged = u"kept";
  creator->Name(-1, unchanged);
  EXPECT_EQ(unchanged, u"kept");
  EXPECT_EQ(creator->Guid(creator->Count()), TsFxGuid{});
  EXPECT_EQ(creator->NewData(creator->Count()), nullptr);
  EXPECT_EQ(creator->IndexOfGuid(TsFxGuid{}), -1);
}

TEST(EffectDiscovery, BrokenLibrariesAreSkippedAndTheCreatorsGoWithTheManager) {
  const std::string folder =
      TestEffectFolder("broken", {0, 1, 2, 3}, {{"libnotalibrary.so", "text"}, {"readme.txt", "text"}});
  {
    testing::internal::CaptureStderr();
    UTsPCEffectCreatorManager manager({folder});
    const std::string told = testing::internal::GetCapturedStderr();
    // The invert and the status-0 library; not the one without RTFactory, not the one whose data
    // factory gives nothing, not the text file. Each one skipped is named.
    ASSERT_EQ(manager.Records().size(), 2u);
    for (const char* skipped : {"libtestfx1.so", "libtestfx3.so", "libnotalibrary.so"})
      EXPECT_NE(told.find(skipped), std::string::npos) << skipped << " not named in:\n" << told;
    EXPECT_NE(manager.Records()[0].path.find("libtestfx0.so"), std::string::npos);
    EXPECT_NE(manager.Records()[1].path.find("libtestfx2.so"), std::string::npos);
    EXPECT_EQ(manager.Records()[0].name, u"Test Invert");

    // A processor that reports status 0 is not handed out.
    std::unique_ptr<TsFxData> data(gTsEffectCreator->NewData(1));
    ASSERT_NE(data, nullptr);
    TsFxRTMaster master;
    int status = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gTsRTEffectCreator->NewRT(manager.Records()[1].guid, data.get(), &master, kRate, kBlock, &status),
              nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("libtestfx2.so"), std::string::npos);
    EXPECT_EQ(status, 0);
    std::unique_ptr<TsFxData> invertData(gTsEffectCreator->NewData(0));
    std::unique_ptr<TsFxRT> rt(
        gTsRTEffectCreator->NewRT(manager.Records()[0].guid, invertData.get(), &master, kRate, kBlock, &status));
    EXPECT_NE(rt, nullptr);
    EXPECT_EQ(status, 1);
  }
  EXPECT_EQ(gTsEffectCreator, nullptr);
  EXPECT_EQ(gTsRTEffectCreator, nullptr);
  std::filesystem::remove_all(folder);
}

TEST(EffectDiscovery, TheRegisteredPathIsTheOnlyFolderElseInstalledAndBuildFolders) {
  const std::filesystem::path registry =
      std::filesystem::temp_directory_path() / ("calder-fx-registry-" + std::to_string(::getpid()));
  std::filesystem::create_directories(registry);
  setenv("CALDER_REGISTRY_DIR", registry.c_str(), 1);
  using namespace calder::platform;
  const auto defaults = UTsPCEffectCreatorManager::EffectFolders();
  ASSERT_GE(defaults.size(), 2u);
  EXPECT_EQ(defaults.back(), CALDER_EFFECTS_BUILD_DIR);
  EXPECT_NE(defaults.front().find(CALDER_EFFECTS_INSTALL_DIR), std::string::npos);
  const std::u16string key = u"Software\\Halvard Ziviridadizu\\VOSSK FX";
  ASSERT_EQ(RegistryCreateKey(RegistryRoot::LocalMachine, key), 0);
  ASSERT_EQ(RegistrySetString(RegistryRoot::LocalMachine, key, u"Path", u"/opt/effects\\"), 0);
  EXPECT_EQ(UTsPCEffectCreatorManager::EffectFolders(), std::vector<std::string>{"/opt/effects\\"});
  {
    UTsPCEffectCreatorManager manager;  // a registered folder that does not exist: no effects
    EXPECT_EQ(gTsEffectCreator->Count(), 0);
  }
  unsetenv("CALDER_REGISTRY_DIR");
  std::filesystem::remove_all(registry);
}

// An execution with a constant voice on part 0 and the test libraries installed.
class EffectsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TestEffectFolder("manager", {0, 2});
    creators_ = std::make_unique<UTsPCEffectCreatorManager>(std::vector<std::string>{folder_});
    ASSERT_EQ(gTsEffectCreator->Count(), 2);
    ASSERT_TRUE(execution_.IsValid());
    execution_.PartVoices(0).PushBack(new ConstantVoice(0.25f));
    effects_ = execution_.GetEffectsManager();
    ASSERT_NE(effects_, nullptr);
  }
  void TearDown() override {
    effects_->LoadAndSwapNow();  // nothing pending
    std::filesystem::remove_all(folder_);
  }
  // A new effect record of the library at index (invert 0, status-0 1), gain for the invert.
  static CTesselEffect* NewSettings(int index, float gain = 1.0f) {
    auto* e = new CTesselEffect(gTsEffectCreator->NewData(index));
    e->Data()->SetParamValue(0, TsFxValue{kTsFxValueFloat, TsFxWord::Float(gain)});
    return e;
  }
  // Renders blocks as an offline host does (a load pass after each) until pred holds; the blocks
  // it took, or -1.
  template <typename Pred>
  int RenderUntil(Pred pred, int limit = 200) {
    for (int n = 1; n <= limit; ++n) {
      calder::testing::AllocationScope scope;
      execution_.RenderBlock();
      EXPECT_EQ(scope.Count(), 0u) << "the block allocated";
      if (pred()) return n;
      effects_->DoLoadWork();
    }
    return -1;
  }

  std::string folder_;
  std::unique_ptr<UTsPCEffectCreatorManager> creators_;
  CTesselExecution execution_{kRate, kBlock, 16, nullptr};
  CTesselEffectsManager* effects_ = nullptr;
};

TEST_F(EffectsManagerTest, AnInvertOnPartZeroSlotAInvertsThePartAFewBlocksLater) {
  execution_.RenderBlock();
  EXPECT_FLOAT_EQ(FirstLeft(execution_, 0), 0.25f);
  effects_->SetPartEffect(NewSettings(0), 0, 0);
  EXPECT_TRUE(effects_->HasPendingEffects());
  const int blocks = RenderUntil([&] { return FirstLeft(execution_, 0) == -0.25f; });
  ASSERT_GT(blocks, 0);  // after the part's insert path faded out, swapped and faded in
  EXPECT_FALSE(effects_->HasPendingEffects());
  CTesselRTEffect* running = effects_->PartSlot(0, 0)->instance.load();
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->GetSettings()->RefCount(), 1);  // only the running effect holds it

  // Removing it: the slot empties, the part plays dry again and the settings go.
  effects_->SetPartEffect(nullptr, 0, 0);
  ASSERT_GT(RenderUntil([&] { return FirstLeft(execution_, 0) == 0.25f && !effects_->HasPendingEffects(); }), 0);
  EXPECT_EQ(effects_->PartSlot(0, 0)->instance.load(), nullptr);
  // A null change on a slot that runs nothing and has nothing pending is not even queued.
  effects_->DoLoadWork();
  effects_->SetPartEffect(nullptr, 1, 1);
  EXPECT_FALSE(effects_->IsWorkPending());
  std::unique_ptr<CTesselEffect> ignored(NewSettings(0));
  effects_->SetPartEffect(ignored.get(), 64, 0);  // parts beyond 63 and masters beyond 2 are ignored
  effects_->SetMasterEffect(ignored.get(), 3);
  EXPECT_EQ(ignored->RefCount(), 0);
  EXPECT_FALSE(effects_->IsWorkPending());
}

TEST_F(EffectsManagerTest, TwoChangesBeforeTheLoaderRunsLoadOnlyTheLater) {
  CTesselEffect* first = NewSettings(0, 1.0f);
  CTesselEffect* later = NewSettings(0, 2.0f);
  first->AddRef();
  later->AddRef();
  effects_->SetPartEffect(first, 0, 0);
  effects_->SetPartEffect(later, 0, 0);
  EXPECT_EQ(first->RefCount(), 1);  // the replaced queue's reference went at once
  EXPECT_EQ(later->RefCount(), 2);
  auto made = reinterpret_cast<int (*)()>(calder::platform::LibraryEntry(creators_->Records()[0].module, "TestFxMade"));
  ASSERT_NE(made, nullptr);
  const int before = made();
  effects_->DoLoadWork();
  EXPECT_EQ(made() - before, 1);
  ASSERT_GT(RenderUntil([&] { return FirstLeft(execution_, 0) == -0.5f; }), 0);
  EXPECT_EQ(effects_->PartSlot(0, 0)->instance.load()->GetSettings(), later);
  first->Release();
  later->Release();
}

TEST_F(EffectsManagerTest, AChangeQueuedDuringALoadReplacesTheEarlierInstanceAtTheNextPass) {
  // The loader has taken the first change and made its instance, but a newer one came meanwhile:
  // the slot is not ready, and the next pass deletes the made instance and loads the newer one.
  CTesselEffectSlotLoader* loader = effects_->PartLoader(0, 1);
  CTesselEffect* first = NewSettings(0, 1.0f);
  effects_->SetPartEffect(first, 0, 1);
  {
    // What the loader pass does up to making the instance, with the newer change arriving then.
    calder::platform::CriticalSectionLock hold(&loader->lock);
    loader->taken = true;
  }
  effects_->SetPartEffect(NewSettings(0, 3.0f), 0, 1);
  EXPECT_FALSE(loader->taken);
  first->Release();  // the loader releases what it took once it has made the instance
  effects_->DoLoadWork();
  EXPECT_TRUE(effects_->PartSlot(0, 1)->ready.load());
  ASSERT_GT(RenderUntil([&] { return FirstLeft(execution_, 0) == -0.75f; }), 0);
}

TEST_F(EffectsManagerTest, OfflineAMasterChangeLoadedAfterABlockIsSwappedInAtTheNext) {
  execution_.SetPartAuxRouting(0, -1);
  execution_.SetMasterOutputBus(0, 1);
  bool changed = false;
  execution_.RefreshOutputBusUsage(&changed);
  effects_->SetMasterEffect(NewSettings(0), 0);
  execution_.RenderBlock();
  EXPECT_EQ(effects_->MasterSlot(0)->instance.load(), nullptr);
  effects_->DoLoadWork();  // RunNow at the end of the block
  EXPECT_TRUE(effects_->MasterSlot(0)->HasPending());
  execution_.RenderBlock();
  EXPECT_NE(effects_->MasterSlot(0)->instance.load(), nullptr);
  EXPECT_FALSE(effects_->MasterSlot(0)->HasPending());
}

TEST_F(EffectsManagerTest, HostMastersAnswerTheTempoAndModulationInputs) {
  CTsFxRTMaster master(0, nullptr, nullptr);  // a master slot's: no preset, no MIDI input
  EXPECT_EQ(master.GetTempo(), 0.0f);
  EXPECT_EQ(master.GetModulationCount(), 0);
  EXPECT_EQ(master.GetModulation(0), 0.0f);
  EXPECT_EQ(master.GetModulation(4), 0.0f);
  // A part insert's master answers the preset's four modulation values of its effect (A here:
  // a cord from a constant source into effect A's first input), and holds them once frozen.
  TesselTableSet tables(kRate, kBlock);
  CTesselPartControls controls;
  CTesselRTPresetSettings presetSettings;
  std::vector<CTesselRouting> cords = {CTesselRouting(160, 140, 0.25f)};
  presetSettings.cords = cords.data();
  presetSettings.cordCount = 1;
  CTesselRTPreset preset(&tables, 0, kBlock, &controls, nullptr);
  preset.SetPreset(&presetSettings, 0);
  preset.Update();
  CTsFxRTMaster insertA(0, nullptr, &preset);
  CTsFxRTMaster insertB(1, nullptr, &preset);
  EXPECT_EQ(insertA.GetModulationCount(), 4);
  EXPECT_FLOAT_EQ(insertA.GetModulation(0), 0.25f);
  EXPECT_EQ(insertB.GetModulation(0), 0.0f);
  EXPECT_EQ(insertA.GetModulation(4), 0.0f);
  insertA.FreezeModulation();
  cords[0].amount = 0.5f;
  preset.ApplyParameter(690);
  preset.Update();
  EXPECT_FLOAT_EQ(preset.GetModulationValue(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(insertA.GetModulation(0), 0.25f);
  // A loaded plug-in effect wraps the processor with its master; without a library it has none.
  effects_->SetMasterEffect(NewSettings(0), 1);
  effects_->LoadAndSwapNow();
  auto* plugin = dynamic_cast<CTsRTPluginEffect*>(effects_->MasterSlot(1)->instance.load());
  ASSERT_NE(plugin, nullptr);
  ASSERT_NE(plugin->Processor(), nullptr);
  EXPECT_EQ(plugin->Processor()->master, plugin->Master());
  EXPECT_EQ(plugin->Master()->GetModulationCount(), 0);
}

TEST_F(EffectsManagerTest, AFailedLibraryOrAnUninstalledEffectLeavesTheSlotPassingTheSignal) {
  // Status 0 from the library, and a record kept from a bank whose effect is not installed.
  const uint8_t id[16] = {1, 2, 3};
  for (CTesselEffect* settings : {NewSettings(1), CTesselEffect::Kept(1, id, {1, 2, 3, 4}, {})}) {
    effects_->SetPartEffect(settings, 0, 0);
    effects_->LoadAndSwapNow();
    CTesselRTEffect* running = effects_->PartSlot(0, 0)->instance.load();
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->GetSettings(), settings);  // the slot keeps the settings
    EXPECT_FALSE(effects_->PartSlot(0, 0)->IsActive());
    execution_.RenderBlock();
    EXPECT_FLOAT_EQ(FirstLeft(execution_, 0), 0.25f);
  }
}

}  // namespace
