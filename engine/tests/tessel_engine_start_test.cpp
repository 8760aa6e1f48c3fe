#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/TesselCreator.h"
#include "engine/TesselEngineStart.h"
#include "engine/TesselMidi.h"
#include "engine/tests/RecordingExecution.h"
#include "platform/RegistryStore.h"

namespace calder::testing {
namespace {

using platform::RegistryRoot;

class EngineSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calder-settings-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", folder_.c_str(), 1);
    hooks_.makeExecution = [this](int rate, int block, int parts, CTesselMidi* midi) {
      execution_ = new RecordingExecution(rate, block, parts, midi);
      return execution_;
    };
  }
  void TearDown() override {
    std::system(("rm -rf " + folder_).c_str());
    unsetenv("CALDER_REGISTRY_DIR");
  }
  void Set(const char16_t* name, int32_t value) {
    ASSERT_EQ(platform::RegistryCreateKey(RegistryRoot::CurrentUser, kTesselSettingsKey), 0);
    ASSERT_EQ(platform::RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, name,
                                         static_cast<uint32_t>(value)),
              0);
  }

  ScopedPlatform<> platform_;
  std::string folder_;
  TesselEngineStartHooks hooks_;
  RecordingExecution* execution_ = nullptr;
};

TEST_F(EngineSettingsTest, StartBuildsSixteenPartsAtTheComputedBlock) {
  int factoryRate = 0, factoryBlock = 0;
  bool quality = false;
  hooks_.prepareFactory = [&](int rate, int block) {
    factoryRate = rate;
    factoryBlock = block;
  };
  hooks_.setHighQuality = [&](CTesselEngine&, bool on) { quality = on; };
  CTesselEngine* engine = StartTesselEngine({48000, 1024, 1}, hooks_);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->GetBlockSize(), 256);
  EXPECT_EQ(engine->GetPartCount(), kTesselPartCount);
  EXPECT_EQ(engine->GetDataManagerGate(), -1);
  EXPECT_EQ(factoryRate, 48000);
  EXPECT_EQ(factoryBlock, 256);
  EXPECT_TRUE(quality);
  StopTesselEngine(engine);
  EXPECT_EQ(StartTesselEngine({0, 1024, 1}, hooks_), nullptr);
}

TEST_F(EngineSettingsTest, TheProcessFactoryFollowsTheEngineRateAndBlock) {
  CTesselEngine* first = StartTesselEngine({44100, 1024, 1}, {});
  ASSERT_NE(TesselCreator(), nullptr);
  EXPECT_EQ(TesselCreator()->sampleRate, 44100);
  EXPECT_EQ(TesselCreator()->blockSize, 256);
  StopTesselEngine(first);
  CTesselEngine* second = StartTesselEngine({48000, 441, 1}, {});
  EXPECT_EQ(TesselCreator()->sampleRate, 48000);
  EXPECT_EQ(TesselCreator()->blockSize, 440);
  StopTesselEngine(second);
  DeleteTesselCreator();
}

TEST_F(EngineSettingsTest, AnEmptyRegistryGivesTheDefaults) {
  CTesselEngine* engine = StartTesselEngine({44100, 441, 1}, hooks_);
  TesselEngineStartParams params;
  params.highQuality = 0;
  ApplyEngineSettings(*engine, &params);
  CTesselMidi& midi = *engine->GetMidi();
  EXPECT_FALSE(midi.ignoreProgramChanges);
  EXPECT_TRUE(midi.ignoreExternalTempo);
  EXPECT_EQ(engine->GetCpuLimit(), 60);
  EXPECT_FLOAT_EQ(midi.volumeSensitivity, 1.0f);
  EXPECT_EQ(midi.presetTempoChannel, 0);
  EXPECT_EQ(midi.GetControllerAssignment(0), 21);
  EXPECT_EQ(params.highQuality, 1);
  EXPECT_EQ(execution_->calls, std::vector<std::string>{"SetLimiterTime(50)"});
  StopTesselEngine(engine);
}

TEST_F(EngineSettingsTest, StoredValuesReachTheirTargets) {
  Set(u"Receive Program Changes", 0);
  Set(u"External Tempo", 1);
  Set(u"CPU Cap", 95);
  Set(u"Velocity Curve", 30);  // out of range: curve 0
  Set(u"Volume Sensitivity", 0);
  Set(u"Preset Tempo Channel", 3);
  Set(u"MIDI Mode", 1);
  Set(u"Basic Channel", 5);
  Set(u"Controller A", 74);
  Set(u"Footswitch 2", 67);
  Set(u"Tuning", -50);
  Set(u"Transpose", -12);
  Set(u"Limiter Enable", 1);
  Set(u"High Quality Interpolation", 0);
  CTesselEngine* engine = StartTesselEngine({44100, 441, 1}, hooks_);
  TesselEngineStartParams params;
  ApplyEngineSettings(*engine, &params);
  CTesselMidi& midi = *engine->GetMidi();
  EXPECT_TRUE(midi.ignoreProgramChanges);
  EXPECT_FALSE(midi.ignoreExternalTempo);
  EXPECT_EQ(engine->GetCpuLimit(), 80);
  EXPECT_EQ(midi.Ring1().GetVelocityCurve(), 0);
  EXPECT_FLOAT_EQ(midi.volumeSensitivity, 0.0f);
  EXPECT_EQ(midi.presetTempoChannel, 2);
  EXPECT_EQ(midi.Ring2().GetMidiMode(), 1);
  EXPECT_EQ(midi.Ring2().GetBasicChannel(), 5);
  EXPECT_EQ(midi.GetControllerAssignment(0), 74);
  EXPECT_EQ(midi.GetControllerAssignment(1), 22);  // absent: kept
  EXPECT_EQ(midi.GetFootswitchAssignment(1), 67);
  EXPECT_EQ(midi.Ring1().GetControllerMapEntry(5), 67);  // both rings
  EXPECT_EQ(params.highQuality, 0);
  // The mode change and then the basic channel change (mode not 0) each release every part.
  EXPECT_EQ(execution_->calls,
            (std::vector<std::string>{"ReleaseAllParts()", "ReleaseAllParts()", "SetTuning(-0.5)",
                                      "SetTranspose(-12)", "EnableLimiter(1)",
                                      "SetLimiterTime(50)"}));
  StopTesselEngine(engine);
}

}  // namespace
}  // namespace calder::testing
