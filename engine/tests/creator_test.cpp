#include "engine/TesselCreator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "dsp/TesselBuffer.h"

namespace {

TEST(Creator, PicksTheClassByTheSseFlag) {
  UTesselPCCreator creator(44100, 441);
  std::unique_ptr<CTesselBuffer> plain(creator.NewBuffer(0, 441, true));
  std::unique_ptr<CTesselBuffer> sse(creator.NewBuffer(1, 441, true));
  ASSERT_TRUE(plain && sse);
  EXPECT_EQ(dynamic_cast<CTesselSSEBuffer*>(plain.get()), nullptr);
  EXPECT_NE(dynamic_cast<CTesselSSEBuffer*>(sse.get()), nullptr);
  EXPECT_EQ(plain->frames, 441);
  EXPECT_TRUE(plain->stereo);

  UTesselCreator base(44100, 441);  // the base factory always builds plain and has no loader
  std::unique_ptr<CTesselBuffer> basic(base.NewBuffer(1, 64, false));
  EXPECT_EQ(dynamic_cast<CTesselSSEBuffer*>(basic.get()), nullptr);
  EXPECT_EQ(base.NewEffectLoader(), nullptr);
}

TEST(Creator, EnvironmentOverrideForcesPlain) {
  const char* old = std::getenv("CALDER_FORCE_PLAIN");
  setenv("CALDER_FORCE_PLAIN", "1", 1);
  EXPECT_EQ(TesselUseSse(), 0);
  if (old) {
    setenv("CALDER_FORCE_PLAIN", old, 1);
  } else {
    unsetenv("CALDER_FORCE_PLAIN");
  }
}

TEST(Creator, OneProcessFactoryKeptAtTheSameValues) {
  DeleteTesselCreator();
  CreateTesselCreator(48000, 480);
  UTesselCreator* first = TesselCreator();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->Tables());
  EXPECT_EQ(first->Tables()->sampleRate, 48000);
  CreateTesselCreator(44100, 441);  // exists: nothing happens
  EXPECT_EQ(TesselCreator(), first);
  EXPECT_EQ(EnsureTesselCreator(48000, 480), first);  // same values: kept

  // An engine holds its own reference: replacing the factory leaves its tables alive.
  TesselTableRef engineTables = first->Tables();
  UTesselCreator* second = EnsureTesselCreator(44100, 441);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->sampleRate, 44100);
  EXPECT_EQ(engineTables->sampleRate, 48000);
  EXPECT_EQ(engineTables->envelope->data[0], 1.0);
  DeleteTesselCreator();
  EXPECT_EQ(TesselCreator(), nullptr);
}

}  // namespace
