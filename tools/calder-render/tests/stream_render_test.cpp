// A bank played from disk (streaming mode) renders sample for sample what it renders from memory:
// long samples whose loops cross streamed blocks, a loop ending at the sample end, a short loop,
// 16-bit and float, mono and stereo, at several pitches, through loop wraps and releases; played
// forward, in reverse and in slices. The same banks also show a part's voices, filtered together,
// sounding as each note alone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/TesselCreator.h"
#include "engine/TesselEngine.h"
#include "engine/TesselEngineStart.h"
#include "engine/TesselStreamerWorker.h"
#include "engine/TesselVoiceExecution.h"
#include "model/TesselDataManager.h"
#include "model/TesselConfig.h"
#include "model/TesselData.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselStreamManager.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"
#include "tools/calder-render/RenderInput.h"

namespace {

constexpr int kRate = 44100;

// A deterministic signal with content at every frequency (so that any wrong frame shows).
double Signal(int64_t i, int channel) {
  const double t = static_cast<double>(i) / kRate;
  return 0.4 * std::sin(2 * M_PI * (220.0 + 30.0 * channel) * t) + 0.2 * std::sin(2 * M_PI * 1733.0 * t + channel) +
         0.1 * std::sin(2 * M_PI * 5021.0 * t * (1.0 + 0.00001 * static_cast<double>(i % 977)));
}

CTesselSample* MakeSample(int frames, int width, bool stereo, int loopStart, int loopEnd) {
  auto* s = new CTesselSample();
  s->SetName(u"Long", 4);
  s->channelMode = stereo ? 3 : 1;
  s->sampleRate = kRate;
  if (!s->AllocateChannelData(frames, width)) return s;
  for (int c = 0; c < (stereo ? 2 : 1); ++c) {
    for (int i = 0; i < frames; ++i) {
      const double x = Signal(i, c);
      if (width == 2) {
        static_cast<int16_t*>(s->GetChannelData(c))[i] = static_cast<int16_t>(std::lround(x * 32767.0));
      } else {
        static_cast<float*>(s->GetChannelData(c))[i] = static_cast<float>(x);
      }
    }
  }
  if (loopEnd > loopStart) {
    s->SetLoop(loopStart, loopEnd - 1);
    s->loopKind = 1;
  }
  return s;
}

// Eight beats at 100 bpm of the signal, each swelling and falling, with a marker on every beat
// (the slices are built from them when the bank is read).
CTesselSample* MakeBeatSample(int width, bool stereo) {
  constexpr double kBpm = 100.0;
  const int beat = static_cast<int>(kRate * 60.0 / kBpm);
  CTesselSample* s = MakeSample(8 * beat, width, stereo, 0, 0);
  for (int c = 0; c < (stereo ? 2 : 1); ++c) {
    for (int i = 0; i < 8 * beat; ++i) {
      const double x = Signal(i, c) * (0.35 + 0.65 * std::exp(-4.0 * (i % beat) / beat));
      if (width == 2) {
        static_cast<int16_t*>(s->GetChannelData(c))[i] = static_cast<int16_t>(std::lround(x * 32767.0));
      } else {
        static_cast<float*>(s->GetChannelData(c))[i] = static_cast<float>(x);
      }
    }
  }
  s->tempo = static_cast<float>(kBpm);
  for (int b = 0; b < 8; ++b) {
    auto* marker = new CTsBeatMarker;
    marker->position = b * beat;
    marker->barTempo = kBpm;
    marker->tempoAnchor = b == 0;
    marker->groupStart = b % 4 == 0 ? 1 : 0;
    s->beats->InsertByPosition(marker);
  }
  s->BuildSlices();
  return s;
}

CTesselPreset* MakePreset(int sampleNumber, int playMode, int startPoint = -1, int endPoint = -1) {
  auto* p = new CTesselPreset();
  p->SetName(4, u"Test");
  CTesselSampleZone* zone = p->voices->At(0)->zones->At(0);
  zone->sampleNumber = static_cast<int16_t>(sampleNumber);
  zone->rootKey = 60;
  zone->playMode = static_cast<uint8_t>(playMode);
  zone->startPoint = startPoint;
  zone->endPoint = endPoint;
  return p;
}

struct Rendered {
  std::vector<float> frames;
  int64_t starvedReads = 0;
  int64_t reads = 0;
  int64_t lateRequests = 0;
  int poolBuffers = 0;          // the stream pool's buffers
  int64_t reclaimedBuffers = 0;  // blocks taken back from samples in play
  bool readFailed = false;  // the streamer's first failed read: its file and why
  std::string failedFile;
  std::string failureReason;
};

// afterBuffer: called with the bank and the frames rendered so far after every host buffer.
Rendered Render(const std::string& bankPath, bool stream, int program, const std::vector<calder::render::RenderEvent>& events,
                int64_t totalFrames, const std::function<void(const CTesselData&, int64_t)>& afterBuffer = {},
                uint8_t highQuality = 1, int poolVoices = 0, int streamedSamples = 8) {
  Rendered r;
  std::unique_ptr<CTsSampleStreamManager> manager;
  std::unique_ptr<CTesselPCSampleStreamer> streamer;
  std::unique_ptr<CTesselStreamerWorker> worker;
  if (stream) {
    manager = std::make_unique<CTsSampleStreamManager>(CTsSampleStreamManager::kMinPreloadFrames);
    manager->SetSampleRate(kRate);
    manager->SetBudget(64LL * 1024 * 1024);
    streamer = std::make_unique<CTesselPCSampleStreamer>();
    streamer->SetManager(manager.get());
    worker = std::make_unique<CTesselStreamerWorker>(streamer.get());
  }
  CTesselData* bank = nullptr;
  const int result = TsLoadBankFile(bankPath, stream ? kTesselLoadStreamed : kTesselLoadMemory, &bank, 0xFFFFFFFFu,
                                    manager.get());
  EXPECT_EQ(result, 0);
  std::unique_ptr<CTesselData> owner(bank);
  if (!bank) return r;
  // A pool no larger than the streaming voices need (the size live playing gives it), so played
  // blocks go back to it.
  if (stream && poolVoices > 0) manager->SetBudget(TsStreamBudget(*bank, poolVoices, manager->PreloadFrames()));
  if (stream) {
    int streamed = 0;
    for (int i = 0; i < bank->samples->Count(); ++i) {
      if (bank->samples->At(i) != nullptr && bank->samples->At(i)->IsFileBacked()) ++streamed;
    }
    EXPECT_EQ(streamed, streamedSamples);
  }
  TesselEngineStartHooks hooks;
  hooks.makeExecution = &MakeTesselVoiceExecution;
  std::unique_ptr<CTesselEngine, void (*)(CTesselEngine*)> engine(StartTesselEngine({kRate, 256, highQuality}, hooks),
                                                                 &StopTesselEngine);
  EXPECT_TRUE(engine);
  if (!engine) return r;
  if (worker) engine->SetStreamer(worker.get());
  auto* voices = dynamic_cast<CTesselVoiceExecution*>(engine->GetExecution());
  EXPECT_TRUE(voices->Voices().UsePresetList(*bank->presets));
  for (int part = 0; part < kTesselPartCount; ++part) voices->Voices().SelectPartPreset(part, program);
  calder::render::RenderThroughEngine(*engine, events, totalFrames, 1024,
                                      [&](const float* interleaved, int frames, int channels) {
                                        r.frames.insert(r.frames.end(), interleaved, interleaved + frames * channels);
                                        if (afterBuffer) afterBuffer(*bank, static_cast<int64_t>(r.frames.size()) / channels);
                                      });
  engine.reset();
  streamer.reset();
  if (manager) {
    r.starvedReads = manager->ReadErrors();
    r.reads = manager->ReadsDone();
    r.lateRequests = manager->LateRequests();
    r.poolBuffers = manager->BufferCount();
    r.reclaimedBuffers = manager->ReclaimedBuffers();
    r.readFailed = manager->FirstReadError(&r.failedFile, &r.failureReason);
  }
  owner.reset();
  return r;
}

class StreamRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    dir_ = std::filesystem::temp_directory_path() / ("calder-stream-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    bankPath_ = (dir_ / "long.kvb").string();
    CTesselData bank;
    // 1: 10 s of 16-bit mono, a loop across several streamed blocks.
    bank.samples->SetAt(1, MakeSample(10 * kRate, 2, false, 150000, 260123));
    // 2: 4 s of float stereo, the loop ending at the sample end.
    bank.samples->SetAt(2, MakeSample(4 * kRate, 4, true, 120000, 4 * kRate));
    // 3: 6 s of 16-bit mono with a short loop across a block boundary.
    bank.samples->SetAt(3, MakeSample(6 * kRate, 2, false, 98290, 98400));
    // 4: 5 s of float mono played as a one-shot from the middle.
    bank.samples->SetAt(4, MakeSample(5 * kRate, 4, false, 0, 0));
    bank.presets->SetAt(0, MakePreset(1, 0));
    bank.presets->SetAt(1, MakePreset(2, 0));
    bank.presets->SetAt(2, MakePreset(3, 0));
    bank.presets->SetAt(3, MakePreset(4, 4));
    // Reverse: the 16-bit mono sample from its end into its loop (played backward), and a part of
    // the float stereo sample looped backward as a zone.
    // (Samples of their own: a reverse zone holds its sample's end in memory.)
    bank.samples->SetAt(7, MakeSample(10 * kRate, 2, false, 150000, 260123));
    bank.samples->SetAt(8, MakeSample(4 * kRate, 4, true, 120000, 4 * kRate));
    bank.presets->SetAt(4, MakePreset(7, 1));
    bank.presets->SetAt(5, MakePreset(8, 3, 30000, 150000));
    // Slices at the engine's tempo (120 over a recorded 100): 16-bit mono and float stereo.
    bank.samples->SetAt(5, MakeBeatSample(2, false));
    bank.samples->SetAt(6, MakeBeatSample(4, true));
    for (int i = 0; i < 2; ++i) {
      CTesselPreset* sliced = MakePreset(5 + i, 4);
      sliced->lockTempo = true;
      sliced->initialTempo = 0.0f;  // the engine's tempo
      bank.presets->SetAt(6 + i, sliced);
    }
    // Chorus pairs (each oscillator of the pair reads its own channel at its own detune): the
    // 16-bit mono sample and the float stereo one.
    for (int i = 0; i < 2; ++i) {
      CTesselPreset* chorus = MakePreset(1 + i, 0);
      chorus->voices->At(0)->oscillator.chorusAmount = 0.4f;
      bank.presets->SetAt(8 + i, chorus);
    }
    // 10: the 16-bit mono sample through a 2-pole low-pass.
    CTesselPreset* filtered = MakePreset(1, 0);
    filtered->voices->At(0)->filter.type = 1;
    filtered->voices->At(0)->filter.frequency = 0.45f;
    filtered->voices->At(0)->filter.gain = 0.3f;
    bank.presets->SetAt(10, filtered);
    ASSERT_EQ(TsSaveBankFile(bank, bankPath_, kTesselFormatNative), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string bankPath_;
};

calder::render::RenderEvent Note(int64_t frame, uint8_t status, uint8_t key, uint8_t velocity) {
  calder::render::RenderEvent e;
  e.frame = frame;
  e.bytes[0] = status;
  e.bytes[1] = key;
  e.bytes[2] = velocity;
  e.length = 3;
  return e;
}

// Renders one program from memory and streamed and expects the same samples, no late data and
// reads beyond the preload. The bank streams `streamedSamples` samples; *out gets the streamed
// render.
void ExpectStreamedAsMemory(const std::string& bankPath, int program, const std::vector<calder::render::RenderEvent>& events,
                            int64_t total, uint8_t highQuality = 1, int poolVoices = 0, int streamedSamples = 8,
                            Rendered* out = nullptr) {
  SCOPED_TRACE(testing::Message() << "program " << program << (highQuality ? " 8-tap" : " linear")
                                  << (poolVoices ? " pool for the voices" : ""));
  const Rendered memory = Render(bankPath, false, program, events, total, {}, highQuality);
  const Rendered streamed =
      Render(bankPath, true, program, events, total, {}, highQuality, poolVoices, streamedSamples);
  if (out != nullptr) *out = streamed;
  ASSERT_EQ(memory.frames.size(), streamed.frames.size());
  double peak = 0.0;
  size_t firstDifference = memory.frames.size();
  for (size_t i = 0; i < memory.frames.size(); ++i) {
    peak = std::max(peak, static_cast<double>(std::fabs(memory.frames[i])));
    if (memory.frames[i] != streamed.frames[i] && firstDifference == memory.frames.size()) firstDifference = i;
  }
  EXPECT_GT(peak, 0.1);
  EXPECT_EQ(firstDifference, memory.frames.size()) << "first difference at sample " << firstDifference;
  EXPECT_EQ(streamed.starvedReads, 0);
  EXPECT_EQ(streamed.lateRequests, 0);
  EXPECT_GT(streamed.reads, 0);  // the data beyond the preload came block by block
}

TEST_F(StreamRenderTest, StreamedBankRendersExactlyAsFromMemory) {
  // Keys at ratios 1, about 1.5, 0.7 and 2.9, held across loop wraps, then released.
  std::vector<calder::render::RenderEvent> events;
  const uint8_t keys[] = {60, 67, 54, 78};
  for (int k = 0; k < 4; ++k) {
    events.push_back(Note(k * 777, 0x90, keys[k], 100));
    events.push_back(Note(9 * kRate + k * 1111, 0x80, keys[k], 64));
  }
  const int64_t total = 11 * kRate;
  // 8-tap and linear interpolation (each has its own four-frame loop); programs 8 and 9 play
  // chorus pairs.
  for (const uint8_t highQuality : {1, 0}) {
    for (int program : {0, 1, 2, 3, 8, 9}) ExpectStreamedAsMemory(bankPath_, program, events, total, highQuality);
  }
  // With the pool sized for the four voices: blocks played past go back to it, and a looping voice
  // still finds its loop's blocks when it jumps back.
  for (int program : {0, 1, 2, 3, 8, 9}) ExpectStreamedAsMemory(bankPath_, program, events, total, 1, 4);
}

// Long looped samples played with a pool sized for the voices, far smaller than the looped data:
// a looping voice keeps the blocks where its loop jumps back to (or has them read again in time)
// and gives back the rest it has played, and the render equals memory mode sample for sample. A
// long loop over many blocks, a loop starting inside the preload, a loop shorter than a block
// across a block boundary, float stereo, two voices on one sample at different pitches, and the
// releases that carry the voices out of their loops to the sample end.
TEST(StreamLoopTest, LoopedBankStreamsAsFromMemoryThroughAPoolFarSmallerThanItsLoops) {
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("calder-stream-loops-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string bankPath = (dir / "loops.kvb").string();
  constexpr int kFrames = 60 * kRate;
  struct Looped {
    int width;
    bool stereo;
    int loopStart;
    int loopEnd;
    uint8_t rootKey;  // played by key 60 + its index
  };
  const Looped looped[] = {
      {2, false, 150000, 1200000, 60},  // over many blocks
      {2, false, 10000, 900000, 54},    // from inside the preload
      {4, false, 400100, 400700, 68},   // shorter than a block, across a block boundary
      {4, true, 300000, 1250000, 44},   // float stereo
  };
  int64_t loopedBytes = 0;
  {
    CTesselData bank;
    auto* preset = new CTesselPreset();
    preset->SetName(5, u"Loops");
    CTesselVoice* voice = preset->voices->At(0);
    for (int i = 0; i < 4; ++i) {
      const Looped& l = looped[i];
      bank.samples->SetAt(i + 1, MakeSample(kFrames, l.width, l.stereo, l.loopStart, l.loopEnd));
      loopedBytes += static_cast<int64_t>(kFrames) * l.width * (l.stereo ? 2 : 1);
      CTesselSampleZone* zone = i == 0 ? voice->zones->At(0) : new CTesselSampleZone();
      zone->sampleNumber = static_cast<int16_t>(i + 1);
      zone->rootKey = l.rootKey;
      const auto key = static_cast<uint8_t>(60 + i);
      zone->keyWindow = CTesselTrapWin(key, 0, 0, key);
      if (i > 0) voice->zones->Append(zone);
    }
    bank.presets->SetAt(0, preset);
    ASSERT_EQ(TsSaveBankFile(bank, bankPath, kTesselFormatNative), 0);
  }
  // Each key held for many loops (the one at three times the speed wraps every few seconds), a
  // second voice on the first sample a fifth up, then every note released.
  std::vector<calder::render::RenderEvent> events;
  for (int k = 0; k < 4; ++k) events.push_back(Note(k * 777, 0x90, static_cast<uint8_t>(60 + k), 100));
  events.push_back(Note(2 * kRate + 123, 0x90, 67, 100));
  for (int k = 0; k < 4; ++k) events.push_back(Note(18 * kRate + k * 1111, 0x80, static_cast<uint8_t>(60 + k), 64));
  events.push_back(Note(19 * kRate, 0x80, 67, 64));
  std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
  Rendered streamed;
  ExpectStreamedAsMemory(bankPath, 0, events, 21 * kRate, 1, 5, 4, &streamed);
  // The pool holds a quarter of the looped data at most (for five voices on the largest sample),
  // and the voices played through it.
  EXPECT_LT(static_cast<int64_t>(streamed.poolBuffers) * kTesselPlatformBlockSize * 4, loopedBytes);
  EXPECT_GT(streamed.reclaimedBuffers, 0);
  std::filesystem::remove_all(dir);
}

// A pool file that shrinks or goes away while a note streams from it. Shrunk: the reads past its
// new end come short, are counted, and the voice fades out and ends (silence, no crash). Unlinked:
// the open file still holds the data, so the note plays on exactly as from memory.
TEST_F(StreamRenderTest, PoolFileShrinkingOrVanishingWhileStreaming) {
  struct Case {
    const char* name;
    std::function<void(const std::string& pool)> damage;
    bool playsOn;
  };
  const Case cases[] = {
      {"shrunk past the preload", [](const std::string& pool) { std::filesystem::resize_file(pool, 200000); }, false},
      {"cut to nothing", [](const std::string& pool) { std::filesystem::resize_file(pool, 0); }, false},
      {"unlinked", [](const std::string& pool) { std::filesystem::remove(pool); }, true},
  };
  std::vector<calder::render::RenderEvent> events = {Note(0, 0x90, 60, 100), Note(9 * kRate, 0x80, 60, 64)};
  const int64_t total = 10 * kRate;
  const Rendered memory = Render(bankPath_, false, 0, events, total);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // the bank and its pool files written afresh
    bool damaged = false;
    std::string pool;
    const Rendered streamed = Render(bankPath_, true, 0, events, total, [&](const CTesselData& bank, int64_t done) {
      if (damaged || done < kRate) return;
      damaged = true;
      pool = CTesselPCFile::PoolPath(bankPath_, bank.samples->At(1)->poolNumber, false);
      c.damage(pool);
    });
    ASSERT_TRUE(damaged);
    ASSERT_EQ(streamed.frames.size(), memory.frames.size());
    if (c.playsOn) {
      EXPECT_EQ(streamed.frames, memory.frames);
      EXPECT_EQ(streamed.starvedReads, 0);
      EXPECT_FALSE(streamed.readFailed);
      continue;
    }
    EXPECT_GT(streamed.starvedReads, 0);   // the streamer counted the short reads
    // and kept the first one for the user: the file and why
    ASSERT_TRUE(streamed.readFailed);
    EXPECT_EQ(streamed.failedFile, pool);
    EXPECT_NE(streamed.failureReason.find("ends before the sample's data"), std::string::npos) << streamed.failureReason;
    EXPECT_GT(streamed.lateRequests, 0);   // the voice found its data missing
    // Identical up to the damage, silent from a little after it (the blocks read ahead play out).
    EXPECT_TRUE(std::equal(memory.frames.begin(), memory.frames.begin() + kRate * 2, streamed.frames.begin()));
    double tail = 0.0;
    for (size_t i = static_cast<size_t>(4 * kRate) * 2; i < streamed.frames.size(); ++i)
      tail = std::max(tail, static_cast<double>(std::fabs(streamed.frames[i])));
    EXPECT_LT(tail, 1e-5);
  }
  // The next load of an undamaged bank streams as before.
  SetUp();
  const Rendered again = Render(bankPath_, true, 0, events, total);
  EXPECT_EQ(again.frames, memory.frames);
}

// The plain oscillator class (a processor without SSE, or CALDER_FORCE_PLAIN) streams every loop
// family as it plays from memory too: straight, reverse and sliced, 16-bit and float, mono and
// stereo, 8-tap and linear.
TEST_F(StreamRenderTest, ThePlainClassStreamsExactlyAsFromMemory) {
  struct ForcePlain {
    ForcePlain() : saved(std::getenv("CALDER_FORCE_PLAIN") != nullptr), value(saved ? std::getenv("CALDER_FORCE_PLAIN") : "") {
      setenv("CALDER_FORCE_PLAIN", "1", 1);
    }
    ~ForcePlain() {
      if (saved) {
        setenv("CALDER_FORCE_PLAIN", value.c_str(), 1);
      } else {
        unsetenv("CALDER_FORCE_PLAIN");
      }
    }
    bool saved;
    std::string value;
  } forcePlain;
  ASSERT_EQ(TesselUseSse(), 0);
  std::vector<calder::render::RenderEvent> events;
  const uint8_t keys[] = {60, 67, 54, 78};
  for (int k = 0; k < 4; ++k) {
    events.push_back(Note(k * 777, 0x90, keys[k], 100));
    events.push_back(Note(3 * kRate + k * 1111, 0x80, keys[k], 64));
  }
  const int64_t total = 4 * kRate;
  for (int program = 0; program < 8; ++program) ExpectStreamedAsMemory(bankPath_, program, events, total, program % 2);
}

// Reverse and slice zones stream as they play from memory: reverse from the sample end down into
// its loop and a reverse zone loop, slices at tempo 120 over 100 (the voices jump between slices
// and the slice loop wraps), 16-bit mono and float stereo, at several pitches, with releases.
TEST_F(StreamRenderTest, ReverseAndSliceZonesStreamExactlyAsFromMemory) {
  std::vector<calder::render::RenderEvent> events;
  const uint8_t keys[] = {60, 67, 54, 78};
  for (int k = 0; k < 4; ++k) {
    events.push_back(Note(k * 777, 0x90, keys[k], 100));
    events.push_back(Note(9 * kRate + k * 1111, 0x80, keys[k], 64));
  }
  const int64_t total = 11 * kRate;
  for (int program = 4; program < 8; ++program) ExpectStreamedAsMemory(bankPath_, program, events, total);
  // Linear interpolation: reverse 16-bit mono, slices 16-bit mono and float stereo.
  for (int program : {4, 6, 7}) ExpectStreamedAsMemory(bankPath_, program, events, total, 0);
  // The beat samples were read with their slices, so those programs played in slices.
  Render(bankPath_, true, 6, {}, 256, [](const CTesselData& bank, int64_t) {
    for (int i : {5, 6}) {
      ASSERT_NE(bank.samples->At(i)->slices, nullptr);
      EXPECT_GE(bank.samples->At(i)->slices->Count(), 8);
    }
  });
}

// A part renders its voices a few at a time up to their filters, runs those together and then
// finishes each voice: seven filtered notes (a full group and one of three) starting and ending
// inside blocks, at different times, sound as the sum of each note rendered alone (up to the
// rounding of the sum's order).
TEST_F(StreamRenderTest, VoicesFilteredTogetherSoundAsEachAlone) {
  const uint8_t keys[] = {60, 67, 54, 78, 62, 71, 49};
  const int64_t total = 2 * kRate;
  std::vector<calder::render::RenderEvent> all;
  std::vector<std::vector<calder::render::RenderEvent>> alone;
  for (int k = 0; k < 7; ++k) {
    const std::vector<calder::render::RenderEvent> note = {Note(k * 777, 0x90, keys[k], 60),
                                                           Note(kRate / 2 + k * 9111, 0x80, keys[k], 64)};
    all.insert(all.end(), note.begin(), note.end());
    alone.push_back(note);
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
  for (const uint8_t highQuality : {1, 0}) {
    const Rendered together = Render(bankPath_, false, 10, all, total, {}, highQuality);
    std::vector<double> sum(together.frames.size(), 0.0);
    for (const auto& events : alone) {
      const Rendered one = Render(bankPath_, false, 10, events, total, {}, highQuality);
      ASSERT_EQ(one.frames.size(), sum.size());
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += one.frames[i];
    }
    double peak = 0.0;
    double worst = 0.0;
    for (size_t i = 0; i < sum.size(); ++i) {
      peak = std::max(peak, std::fabs(sum[i]));
      worst = std::max(worst, std::fabs(sum[i] - together.frames[i]));
    }
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(worst, 1e-5 * peak) << (highQuality ? "8-tap" : "linear");
  }
}

}  // namespace
