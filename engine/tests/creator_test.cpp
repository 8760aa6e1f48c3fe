/*
 * Checks that the factory turns an SSE flag into the matching class for buffers, filters,
 * oscillator creators and oscillators, and that one shared factory serves the process. The class
 * checks cast each returned base pointer to its SSE type, where null means plain. The last test
 * walks the shared factory through create, keep, replace and delete; it depends on that order
 * because the factory is process-wide state.
 */
#include "engine/TesselCreator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselFilterTypes.h"
#include "dsp/TesselRTFilter.h"
#include "dsp/TesselRTOscillator.h"
#include "dsp/TesselRTSSEOscillator.h"

namespace {

TEST(Creator, PicksTheClassByTheSseFlag) {
  UTesselPCCreator creator(44100, 441);
  std::unique_ptr<CTesselBuffer> plain(creator.NewBuffer(0, 441, true));
  std::unique_ptr<CTesselBuffer> sse(creator.NewBuffer(1, 441, true));
  // Both must exist before the casts below: dynamic_cast of a null pointer is null too, so a
  // missing plain buffer would pass as a plain one.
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

// Filters, oscillator creators and oscillators follow the flag too: SSE classes for 1, plain for 0;
// the SSE creator's shared scratch is 16-byte aligned and interpolation starts linear.
TEST(Creator, MakesFiltersAndOscillatorsByTheFlag) {
  constexpr int32_t kRate = 48000;
  constexpr int32_t kBlock = 64;
  UTesselPCCreator factory(kRate, kBlock);
  // Declared before the filters, so it is destroyed after them; the oscillator creators outlive
  // their oscillators in the same way.
  CTesselFilterPluginList types(kRate);
  std::unique_ptr<CTesselRTFilter> plain(factory.NewFilter(0, kRate, nullptr, kBlock, &types));
  std::unique_ptr<CTesselRTFilter> sse(factory.NewFilter(1, kRate, nullptr, kBlock, &types));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(dynamic_cast<CTesselRTSSEFilter*>(plain.get()), nullptr);
  EXPECT_NE(dynamic_cast<CTesselRTSSEFilter*>(sse.get()), nullptr);

  std::unique_ptr<UTsRTOscillatorCreator> sseCreator(factory.NewOscillatorCreator(1, kBlock));
  std::unique_ptr<UTsRTOscillatorCreator> plainCreator(factory.NewOscillatorCreator(0, kBlock));
  ASSERT_NE(dynamic_cast<UTsRTSSEOscillatorCreator*>(sseCreator.get()), nullptr);
  ASSERT_NE(plainCreator, nullptr);
  EXPECT_EQ(dynamic_cast<UTsRTSSEOscillatorCreator*>(plainCreator.get()), nullptr);
  // The mask keeps the low four address bits, so an address ending in hex 8 would give 8 and fail.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sseCreator->GetScratch()) & 15, 0u);
  EXPECT_FALSE(plainCreator->IsHighQuality());
  plainCreator->SetHighQuality(true);
  EXPECT_TRUE(plainCreator->IsHighQuality());
  std::unique_ptr<CTesselRTOscillator> sseOsc(factory.NewOscillator(1, sseCreator.get(), kRate, kBlock));
  std::unique_ptr<CTesselRTOscillator> plainOsc(factory.NewOscillator(0, plainCreator.get(), kRate, kBlock));
  EXPECT_NE(dynamic_cast<CTesselRTSSEOscillator*>(sseOsc.get()), nullptr);
  ASSERT_NE(plainOsc, nullptr);
  EXPECT_EQ(dynamic_cast<CTesselRTSSEOscillator*>(plainOsc.get()), nullptr);
}

TEST(Creator, EnvironmentOverrideForcesPlain) {
  const char* old = std::getenv("CALDER_FORCE_PLAIN");
  // The last argument overwrites a value that is already set.
  setenv("CALDER_FORCE_PLAIN", "1", 1);
  EXPECT_EQ(TesselUseSse(), 0);
  if (old) {
    setenv("CALDER_FORCE_PLAIN", old, 1);
  } else {
    unsetenv("CALDER_FORCE_PLAIN");
  }
}

TEST(Creator, OneProcessFactoryKeptAtTheSameValues) {
  // Creating does nothing while a factory exists, so one left by another test would keep its own
  // rate and fail the 48000 check.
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
  // Different values replace the factory, so the pointer in first must not be used from here on.
  UTesselCreator* second = EnsureTesselCreator(44100, 441);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->sampleRate, 44100);
  // Still the old rate: the held reference names the first factory's tables, not the 44100 ones.
  EXPECT_EQ(engineTables->sampleRate, 48000);
  EXPECT_EQ(engineTables->envelope->data[0], 1.0);
  DeleteTesselCreator();
  EXPECT_EQ(TesselCreator(), nullptr);
}

}  // namespace
