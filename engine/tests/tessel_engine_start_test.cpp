/*
 * Starts engines through StartTesselEngine and checks that the host's rate, buffer size and
 * interpolation setting arrive in the engine and in the process-wide creator. The fixture points
 * the registry at a temporary folder before each test and can swap in a recording execution
 * through the start hooks. Tests that pass empty hooks bypass that replacement. Engines are
 * stopped before the creator is deleted.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dsp/TesselRTOscillator.h"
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
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/calder-settings-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", folder_.c_str(), 1);
    hooks_.makeExecution = [this](int rate, int block, int parts, CTesselMidi* midi) {
      // The engine receives the new object through the return value; the fixture only borrows the
      // pointer and does not delete it.
      execution_ = new RecordingExecution(rate, block, parts, midi);
      return execution_;
    };
  }
  void TearDown() override {
    std::system(("rm -rf " + folder_).c_str());
    // The variable belongs to the whole process, so it is cleared here to keep later tests off the
    // deleted folder.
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
  // 1024 frames at 48 kHz last 21.3 ms and half of them 10.7 ms, both above the 10 ms limit, so
  // the block becomes a quarter, 256.
  CTesselEngine* engine = StartTesselEngine({48000, 1024, 1}, hooks_);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->GetBlockSize(), 256);
  EXPECT_EQ(engine->GetPartCount(), kTesselPartCount);
  EXPECT_EQ(engine->GetDataManagerGate(), -1);
  EXPECT_EQ(factoryRate, 48000);
  EXPECT_EQ(factoryBlock, 256);
  EXPECT_TRUE(quality);
  StopTesselEngine(engine);
  // A sample rate of zero yields no engine, so callers must check for null.
  EXPECT_EQ(StartTesselEngine({0, 1024, 1}, hooks_), nullptr);
}

// "High Quality Interpolation" reaches the oscillator creator every voice's oscillators ask:
// off, they interpolate linearly; on, with 8 taps.
TEST_F(EngineSettingsTest, TheInterpolationSettingReachesTheOscillatorCreator) {
  // The second 0 proves that a high-quality start leaves nothing behind for the next engine.
  for (uint8_t highQuality : {0, 1, 0}) {
    CTesselEngine* engine = StartTesselEngine({48000, 1024, highQuality}, {});
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(engine->GetExecution(), nullptr);
    ASSERT_NE(engine->GetExecution()->OscillatorCreator(), nullptr);
    EXPECT_EQ(engine->GetExecution()->OscillatorCreator()->IsHighQuality(), highQuality != 0);
    StopTesselEngine(engine);
  }
  DeleteTesselCreator();
}

TEST_F(EngineSettingsTest, TheProcessFactoryFollowsTheEngineRateAndBlock) {
  CTesselEngine* first = StartTesselEngine({44100, 1024, 1}, {});
  ASSERT_NE(TesselCreator(), nullptr);
  EXPECT_EQ(TesselCreator()->sampleRate, 44100);
  EXPECT_EQ(TesselCreator()->blockSize, 256);
  StopTesselEngine(first);
  CTesselEngine* second = StartTesselEngine({48000, 441, 1}, {});
  EXPECT_EQ(TesselCreator()->sampleRate, 48000);
  // 441 is rounded down to a multiple of four, and 440 frames at 48 kHz last 9.2 ms, so no further
  // division is needed.
  EXPECT_EQ(TesselCreator()->blockSize, 440);
  StopTesselEngine(second);
  DeleteTesselCreator();
}

}  // namespace
}  // namespace calder::testing
