// Program selection, multisetups and part parameters from the user-interface thread while an audio
// thread renders and plays notes: the user interface only hands the changes over, and the audio
// thread applies them at its next block (clean under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "dsp/tests/SoundTestSupport.h"
#include "engine/TesselEngine.h"
#include "engine/TesselMidi.h"
#include "engine/TesselVoiceExecution.h"
#include "model/TesselMultiSetup.h"
#include "model/TesselPreset.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"

namespace {

TEST(DispatchConcurrency, ProgramsAndMultisetupsWhileRendering) {
  sound_test::EnsurePlatform();
  // The sample and the bank outlive the engine.
  std::unique_ptr<CTesselSample> sample = sound_test::SineSample(441.0, 44100, 1000);
  sample->loopKind = 1;
  sample->SetLoop(0, 999);
  CTesselPresetList bank;
  for (int i = 0; i < 3; ++i) {
    auto* p = new CTesselPreset();
    auto* zone = new CTesselSampleZone;
    zone->sample = sample.get();
    p->voices->At(0)->zones->Append(zone);
    p->initialControllers[1] = static_cast<int8_t>(20 * i);
    bank.Append(p);
  }
  CTesselEngine engine(44100, 64, 16, &MakeTesselVoiceExecution);
  auto* execution = dynamic_cast<CTesselVoiceExecution*>(engine.GetExecution());
  ASSERT_NE(execution, nullptr);
  ASSERT_TRUE(execution->SetBankPresets(&bank));
  CTesselMultiSetup m;
  for (int c = 0; c < 4; ++c) m.channels[c].program = static_cast<int16_t>(c % 3);

  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    int n = 0;
    while (!stop.load()) {
      if (n % 8 == 0) {
        const uint8_t notes[] = {0x90, static_cast<uint8_t>(60 + n % 12), 100,
                                 0x91, static_cast<uint8_t>(64 + n % 12), 100};
        engine.GetMidi()->Ring2().WriteBytes(notes, sizeof notes);
      }
      if (n % 8 == 4) {
        const uint8_t off[] = {0xB0, 123, 0, 0xB1, 123, 0, 0xC1, static_cast<uint8_t>(n % 3), 0xB0, 121, 0};
        engine.GetMidi()->Ring2().WriteBytes(off, sizeof off);
      }
      engine.ProcessBlock();
      ++n;
      blocks.store(n);
    }
  });
  for (int i = 0; i < 300; ++i) {
    execution->SelectPartPreset(i % 4, i % 3);
    execution->SetPartParameter(323, i % 4, i % 128);
    execution->SetPartParameter(327, 1, (i * 7) % 128);
    execution->SetParameter(319, 0, TesselValue::Float(static_cast<float>(60 + i % 100)));
    if (i % 10 == 0) execution->ApplyMultiSetup(&m);
    if (i % 50 == 0) execution->OnParameterChanged(1, 3);  // an initial controller edit
    std::this_thread::yield();
  }
  const int target = blocks.load() + 4;
  while (blocks.load() < target) std::this_thread::yield();
  stop.store(true);
  audio.join();

  // Once the audio thread has run, each part plays what was selected last.
  CTesselMultiSetup back;
  execution->StoreToMultiSetup(&back);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(execution->GetPartPresetIndex(c), back.channels[c].program) << c;
}

// Preset edits while notes of the preset sound: the user interface reads the preset again and
// hands its image over; the audio thread takes it at its next block.
TEST(DispatchConcurrency, PresetEditsWhileRendering) {
  sound_test::EnsurePlatform();
  std::unique_ptr<CTesselSample> sample = sound_test::SineSample(441.0, 44100, 1000);
  sample->loopKind = 1;
  sample->SetLoop(0, 999);
  CTesselPresetList bank;
  auto* preset = new CTesselPreset();
  auto* zone = new CTesselSampleZone;
  zone->sample = sample.get();
  preset->voices->At(0)->zones->Append(zone);
  bank.Append(preset);
  CTesselEngine engine(44100, 64, 16, &MakeTesselVoiceExecution);
  auto* execution = dynamic_cast<CTesselVoiceExecution*>(engine.GetExecution());
  ASSERT_NE(execution, nullptr);
  ASSERT_TRUE(execution->SetBankPresets(&bank));
  execution->SelectPartPreset(0, 0);

  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    int n = 0;
    while (!stop.load()) {
      if (n % 16 == 0) {
        const uint8_t notes[] = {0x80, 60, 0, 0x90, 60, 100};
        engine.GetMidi()->Ring2().WriteBytes(notes, sizeof notes);
      }
      engine.ProcessBlock();
      blocks.store(++n);
    }
  });
  CTesselVoice& voice = *preset->voices->At(0);
  for (int i = 0; i < 400; ++i) {
    voice.oscillator.coarseTune = static_cast<int8_t>(i % 24);
    execution->OnParameterChanged(0, 41);
    voice.amp.volumeDb = -static_cast<float>(i % 30);
    execution->OnParameterChanged(0, 39);
    if (i % 100 == 50) {  // a new shape
      auto* more = new CTesselSampleZone;
      more->sample = sample.get();
      voice.zones->Append(more);
      execution->OnParameterChanged(0, 41);
    }
    std::this_thread::yield();
  }
  const int target = blocks.load() + 4;
  while (blocks.load() < target) std::this_thread::yield();
  stop.store(true);
  audio.join();
  EXPECT_GT(blocks.load(), 0);
}

}  // namespace
