/*
 * Checks the engine's time budget, load average, worker handling, MIDI parsing and notifications,
 * then the block-size rule, the floating-point guard and the splitter that fits host buffers to
 * engine blocks. Execution subclasses stand in for the real renderer: one advances a manual clock,
 * another emits a running frame count. The engine asks a maker callback for its execution while it
 * is being constructed, so the captured pointer is usable right after the constructor returns. The
 * platform object is declared before the engine in each test and therefore outlives it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/TesselEngine.h"
#include "engine/TesselEngineBlock.h"
#include "engine/TesselMidi.h"
#include "engine/tests/RecordingExecution.h"
#include "model/TesselValue.h"
#include "testing/CountingAllocator.h"

namespace calder::testing {
namespace {

// An execution whose blocks take a set time on the manual clock and report a cost.
class TimedExecution : public RecordingExecution {
 public:
  TimedExecution(int rate, int block, int parts, CTesselMidi* midi, ManualClockPlatform* clock)
      : RecordingExecution(rate, block, parts, midi), clock_(clock) {}
  // RenderBlock cycles through these durations, so the list must be filled before the first block:
  // an empty list would make the modulo divide by zero.
  std::vector<int> blockMicroseconds;
  std::vector<double> admittedAverages;
  // Records the average that the engine hands over at admission, which shows what it knew before
  // rendering the current block.
  void AdmitWaitingVoices(bool, double, double average, double, double) override {
    admittedAverages.push_back(average);
  }
  void RenderBlock() override {
    // The base call counts the block, so it must come first: the index below is renderedBlocks -
    // 1, which is 0 for the first block.
    RecordingExecution::RenderBlock();
    clock_->now += blockMicroseconds[static_cast<size_t>(renderedBlocks - 1) %
                                     blockMicroseconds.size()];
    // A fixed cost makes the time per cost unit easy to predict: an average of 600 microseconds
    // divided by 4 gives 150.
    costSum_ = 4.0;
  }

 private:
  ManualClockPlatform* clock_;
};

// The two calls return values from different ranges, so the result of ProcessBlock tells which one
// the engine used: 1 after a first Wake, 101 after a first RunPass.
class CountingWorker : public CTesselBackgroundWorker {
 public:
  int wakes = 0, passes = 0;
  uint8_t Wake() override { return static_cast<uint8_t>(++wakes); }
  uint8_t RunPass() override { return static_cast<uint8_t>(100 + ++passes); }
};

TEST(Engine, CpuLimitIsClampedAndSetsTheBudget) {
  ScopedPlatform<> platform;
  CTesselEngine engine(44100, 441, kTesselPartCount);
  // 441 frames at 44100 Hz last exactly 10 ms. The default budget of 6000 microseconds is 60
  // percent of that, and the overload threshold is 80 percent of the budget, 4800.
  EXPECT_EQ(engine.GetBlockTimeUs(), 10000);
  EXPECT_EQ(engine.GetAllowedTimeUs(), 6000);
  EXPECT_EQ(engine.GetOverloadThresholdUs(), 4800);
  struct Case {
    int in, limit, allowed;
  } cases[] = {{5, 10, 1000}, {95, 80, 8000}, {33, 33, 3300}};
  // Limits are held within 10 to 80 percent: 5 becomes 10 and 95 becomes 80, while 33 passes
  // unchanged and gives a budget of 3300 and a threshold of 2640.
  for (const Case& c : cases) {
    engine.SetCpuLimit(c.in);
    EXPECT_EQ(engine.GetCpuLimit(), c.limit);
    EXPECT_EQ(engine.GetAllowedTimeUs(), c.allowed);
    EXPECT_EQ(engine.GetOverloadThresholdUs(), static_cast<int>(c.allowed * 0.8));
  }
}

TEST(Engine, TheAverageChangesEverySecondBlock) {
  ScopedPlatform<ManualClockPlatform> clock;
  TimedExecution* execution = nullptr;
  CTesselEngine engine(44100, 256, kTesselPartCount,
                       [&](int rate, int block, int parts, CTesselMidi* midi) {
                         execution = new TimedExecution(rate, block, parts, midi, &*clock);
                         return execution;
                       });
  execution->blockMicroseconds = {100, 300, 500, 700};
  // Blocks take 100, 300, 500, 700 and again 100 microseconds. Admission runs before rendering, so
  // the third block is the first to see the mean of the first pair, 200, and the fifth sees the
  // mean of the second pair, 600.
  for (int i = 0; i < 5; ++i) engine.ProcessBlock();
  EXPECT_EQ(execution->admittedAverages, (std::vector<double>{0, 0, 200, 200, 600}));
  EXPECT_EQ(engine.GetLastBlockUs(), 100);
  // The fifth block opens a new pair, so the average is still 600 although the last block took
  // only 100.
  EXPECT_DOUBLE_EQ(engine.GetTimePerCostUnit(), 600 / 4.0);
}

TEST(Engine, WorkersAreWokenInRealTimeAndRunInPlaceOffline) {
  ScopedPlatform<> platform;
  CTesselEngine engine(44100, 256, kTesselPartCount);
  // Unlike the loader, the streamer lives on the stack, so the engine must not delete it.
  CountingWorker streamer;
  auto* loader = new CountingWorker;  // owned by the engine
  engine.SetStreamer(&streamer);
  engine.SetEffectLoader(loader);
  EXPECT_EQ(engine.ProcessBlock(), 1);
  engine.SetRealTime(false);
  EXPECT_EQ(engine.ProcessBlock(), 101);
  // The sums cover both workers: each was woken once by the real-time block and ran one pass in
  // the offline block.
  EXPECT_EQ(streamer.wakes + loader->wakes, 2);
  EXPECT_EQ(streamer.passes + loader->passes, 2);
}

TEST(Engine, ProcessBlockParsesBothRingsWithoutAllocating) {
  ScopedPlatform<> platform;
  RecordingExecution* execution = nullptr;
  CTesselEngine engine(44100, 256, kTesselPartCount,
                       [&](int rate, int block, int parts, CTesselMidi* midi) {
                         execution = new RecordingExecution(rate, block, parts, midi);
                         return execution;
                       });
  // The second message starts with the 0xF4 prefix and four offset bytes, lowest first, so its
  // note-on carries frame offset 9. The first has no prefix and keeps offset 0.
  const uint8_t a[3] = {0x90, 60, 100}, b[8] = {0xF4, 9, 0, 0, 0, 0x91, 61, 100};
  engine.GetMidi()->Ring1().WriteBytes(a, 3);
  engine.GetMidi()->Ring2().WriteBytes(b, 8);
  // Building the call texts would allocate and spoil the count, so only the counters stay active.
  execution->recordText = false;
  AllocationScope scope;
  engine.ProcessBlock();
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(execution->noteOns, 2);
  // Offset 9 belongs to the note from ring 2; seeing it last shows that ring 1 is parsed first.
  EXPECT_EQ(execution->lastNoteOffset, 9);
}

TEST(Engine, ProgramQueriesAndNotifications) {
  ScopedPlatform<> platform;
  CTesselEngine engine(44100, 256, kTesselPartCount);
  RecordingListener listener;
  std::vector<std::string> heard;
  listener.sink = &heard;
  CTesselMidi& midi = *engine.GetMidi();
  midi.bank[2] = 3;
  midi.program[2] = 4;
  // Bank and program combine into one number: 3 * 128 + 4 = 388. A part marked as having no
  // preset, or an index past the last channel, gives -1 instead.
  EXPECT_EQ(engine.GetPartProgram(2), 3 * 128 + 4);
  midi.noPreset[2] = true;
  EXPECT_EQ(engine.GetPartProgram(2), -1);
  EXPECT_EQ(engine.GetPartProgram(64), -1);

  engine.SetMidiListener(&listener);
  engine.NotifyPartProgram(2);
  // noPreset is still set for this part, so the MIDI listener hears 255 in place of program 4.
  EXPECT_EQ(heard.back(), "L:OnPartProgram(2,3,255)");
  EXPECT_EQ(engine.NotifyAllPartPrograms(), 0);  // the engine's own listener is not set
  engine.SetListener(&listener);
  heard.clear();
  EXPECT_EQ(engine.NotifyAllPartPrograms(), kTesselPartCount);
  // This route passes on the stored program 4 even though noPreset is still set, unlike the
  // single-part notification above.
  EXPECT_EQ(heard[2], "L:OnPartProgram(2,3,4)");

  heard.clear();
  // 500 is clamped to 240 before it is compared and reported, so the following call finds no
  // change and only one notification is heard.
  engine.SetTempo(500.0f);
  engine.SetTempo(240.0f);  // equal to the clamped tempo: nothing
  EXPECT_EQ(heard, std::vector<std::string>{"L:OnTempo(240)"});
}

TEST(Engine, GlobalValuesGoByKind) {
  ScopedPlatform<> platform;
  RecordingExecution* execution = nullptr;
  CTesselEngine engine(44100, 256, kTesselPartCount,
                       [&](int rate, int block, int parts, CTesselMidi* midi) {
                         execution = new RecordingExecution(rate, block, parts, midi);
                         return execution;
                       });
  engine.SetGlobalValue(681, TesselValue::Float(-6.0f));
  engine.SetGlobalValue(183, TesselValue::Long(50));
  engine.SetGlobalValue(184, TesselValue::Bool(true));
  engine.SetGlobalValue(184, TesselValue::Double(2.0));
  // The value's type selects the call: Float goes to the float setter and Long to the integer
  // setter. The Bool and Double values produce no call.
  EXPECT_EQ(execution->calls,
            (std::vector<std::string>{"SetGlobalFloat(681,-6)", "SetGlobalInt(183,50)"}));
}

TEST(EngineBlockSize, EveryBlockLastsAtMostTenMilliseconds) {
  struct Case {
    int buffer, rate, block;
  } cases[] = {
      {441, 44100, 440},   {1024, 44100, 256}, {1023, 44100, 340}, {512, 48000, 256},
      {64, 44100, 64},     {2048, 96000, 512}, {4096, 44100, 256}, {3, 44100, 3},
      {0, 44100, 0},       {1000, 0, 0},       {8000, 8000, 80},
  };
  // The buffer is cut into the fewest equal blocks that fit the limit. For 1023 at 44100 Hz it is
  // first rounded to 1020; halves of 510 would last 11.6 ms, so thirds of 340 are used. A zero
  // buffer or rate gives 0.
  for (const Case& c : cases) {
    const int block = ComputeEngineBlockSize(c.buffer, c.rate);
    EXPECT_EQ(block, c.block) << c.buffer << " at " << c.rate;
  }
  // A step of 7 visits every remainder modulo 4, so the rounding is exercised as well as the
  // division.
  for (int buffer = 1; buffer <= 9000; buffer += 7) {
    for (int rate : {8000, 22050, 44100, 48000, 96000, 192000}) {
      const int block = ComputeEngineBlockSize(buffer, rate);
      ASSERT_GT(block, 0);
      EXPECT_LE(static_cast<double>(block) / rate, kTesselMaxBlockSeconds) << buffer << " " << rate;
      // Buffers below four frames are left as they are, since rounding them down would give zero.
      // The blocks must divide the rounded size without remainder.
      const int rounded = buffer >= 4 ? buffer - buffer % 4 : buffer;
      EXPECT_EQ(rounded % block, 0) << buffer << " " << rate;
    }
  }
}

TEST(FpuGuard, LoadsTheRenderWordAndRestoresTheCallers) {
#if defined(__x86_64__) || defined(__i386__)
  // The control word belongs to the thread, so the original is kept and reloaded at the end;
  // otherwise later tests would run with the altered precision.
  const uint16_t original = TesselFpuGuard::ReadControlWord();
  TesselFpuGuard::LoadControlWord(0x027F);  // an odd caller word: 53-bit precision
  {
    TesselFpuGuard guard;
    EXPECT_EQ(TesselFpuGuard::ReadControlWord() & ~0x40, 0x0F3F);  // bit 6 always reads 1
    // volatile keeps the compiler from computing the result in advance with its own rounding.
    // Under round-to-nearest, 2.9 would become 3.
    volatile long double x = 2.9L;
    EXPECT_EQ(static_cast<long double>(__builtin_rintl(x)), 2.0L);  // x87 rounds toward zero
  }
  EXPECT_EQ(TesselFpuGuard::ReadControlWord(), 0x027F);
  TesselFpuGuard::LoadControlWord(original);
#else
  GTEST_SKIP() << "no x87 unit";
#endif
}

// An execution whose bus 0 carries a running frame count, to check the host's output.
class RampExecution : public RecordingExecution {
 public:
  using RecordingExecution::RecordingExecution;
  void RenderBlock() override {
    RecordingExecution::RenderBlock();
    for (int i = 0; i < GetBlockSize(); ++i) {
      // Samples are interleaved, left then right, with the right channel negated so that swapped
      // channels show up. The counter runs on across blocks, so a lost or repeated frame breaks
      // the sequence.
      ramp_[static_cast<size_t>(2 * i)] = static_cast<float>(next_);
      ramp_[static_cast<size_t>(2 * i + 1)] = static_cast<float>(-next_);
      ++next_;
    }
  }
  const float* GetBusSamples(int bus) const override {
    return bus == 0 ? ramp_.data() : CTesselExecution::GetBusSamples(bus);
  }

 private:
  // Holds 2048 stereo frames, which is the largest block this class can fill without writing past
  // the end.
  std::vector<float> ramp_ = std::vector<float>(4096, 0.0f);
  int next_ = 0;
};

struct SplitterFixture {
  // Maker's callback stores into execution while engine is being constructed. Members are
  // initialised in declaration order, so execution must stay above engine; below it, the nullptr
  // initialiser would overwrite the stored pointer.
  explicit SplitterFixture(int block) : engine(44100, block, kTesselPartCount, Maker()) {}
  CTesselEngine::ExecutionMaker Maker() {
    return [this](int rate, int block, int parts, CTesselMidi* midi) {
      execution = new RampExecution(rate, block, parts, midi);
      return execution;
    };
  }
  ScopedPlatform<> platform;
  RampExecution* execution = nullptr;
  CTesselEngine engine;
};

TEST(HostBlockSplitter, FourBlocksPerBufferAndNoteOnsAtTheirBlockOffset) {
  SplitterFixture f(256);
  CTesselHostBlockSplitter splitter(f.engine, 1024);
  TesselHostMidiEvent events[2];
  // Frame 700 lies in block 700 / 256 = 2, at offset 700 - 512 = 188. The note-off at frame 1000
  // falls in the fourth block.
  events[0].frame = 700;
  events[0].length = 3;
  events[0].bytes[0] = 0x90;
  events[0].bytes[1] = 60;
  events[0].bytes[2] = 100;
  events[1] = events[0];
  events[1].frame = 1000;
  events[1].bytes[0] = 0x80;
  std::vector<float> left(1024), right(1024);
  float* outputs[2] = {left.data(), right.data()};
  EXPECT_EQ(splitter.Render(events, 2, 1024, outputs, 2, true), 4);
  EXPECT_EQ(f.execution->renderedBlocks, 4);
  EXPECT_EQ(f.execution->calls,
            (std::vector<std::string>{"NoteOn(0,60,100,188)", "NoteOff(0,60,100)"}));
  EXPECT_EQ(f.execution->noteOnBlocks, std::vector<int>{2});  // the third block
  EXPECT_TRUE(f.engine.IsRealTime());
  // Again without recording text: the splitter's own path allocates nothing.
  f.execution->recordText = false;
  AllocationScope scope;
  EXPECT_EQ(splitter.Render(events, 1, 1024, outputs, 2), 4);
  EXPECT_EQ(scope.Count(), 0u);
  // The second buffer renders blocks 4 to 7, so the same event frame now lands in block 4 + 2 = 6.
  EXPECT_EQ(f.execution->noteOnBlocks, (std::vector<int>{2, 6}));
  EXPECT_EQ(f.execution->lastNoteOffset, 188);
  // The ramp has already passed through 1024 frames, so the second buffer starts at 1024 and ends
  // at 2047, negated on the right.
  EXPECT_EQ(left[0], 1024.0f);
  EXPECT_EQ(right[1023], -2047.0f);
}

TEST(HostBlockSplitter, BuffersThatAreNotAMultipleOfTheBlockStayContinuous) {
  SplitterFixture f(256);
  CTesselHostBlockSplitter splitter(f.engine, 1000);
  std::vector<float> left(1000, -1.0f), right(1000), unused(1000, 7.0f);
  // Outputs come in pairs per bus. The null entry checks that a missing channel is skipped, and
  // the 7.0 fill shows that the silent bus is really written.
  float* outputs[4] = {left.data(), right.data(), nullptr, unused.data()};
  int expected = 0;
  int blocks = 0;
  // Rendered frames that a buffer does not use are kept for the next one. The five calls render 2,
  // 4, 0, 1 and 3 blocks; the buffer of 5 frames is served wholly from the 212 left by the first.
  for (int frames : {300, 1000, 5, 256, 999}) {
    blocks += splitter.Render(nullptr, 0, frames, outputs, 4);
    for (int i = 0; i < frames; ++i, ++expected) {
      ASSERT_EQ(left[static_cast<size_t>(i)], static_cast<float>(expected)) << frames << " " << i;
      ASSERT_EQ(right[static_cast<size_t>(i)], static_cast<float>(-expected));
    }
    EXPECT_EQ(unused[0], 0.0f);  // bus 1 is silent
  }
  // The buffers total 2560 frames, exactly ten blocks, so no more is rendered than was asked for.
  EXPECT_EQ(blocks, (expected + 255) / 256);
}

}  // namespace
}  // namespace calder::testing

namespace calder::testing {
namespace {

TEST(HostBlockSplitter, NoteOnsBeyondABlocksRoomWaitForTheNextBlock) {
  // 256 note-ons at one frame: a block's MIDI buffer holds 191 of them, the rest start with the
  // next block; none is dropped.
  SplitterFixture f(256);
  f.execution->recordText = false;
  f.execution->noteOnBlocks.reserve(512);
  CTesselHostBlockSplitter splitter(f.engine, 1024);
  std::vector<TesselHostMidiEvent> events(256);
  for (int k = 0; k < 256; ++k) {
    events[static_cast<size_t>(k)].frame = 10;
    events[static_cast<size_t>(k)].length = 3;
    // The notes fill channels 0 and 1 with 128 different keys each, so no two events are the same
    // note.
    events[static_cast<size_t>(k)].bytes[0] = static_cast<uint8_t>(0x90 | (k / 128));
    events[static_cast<size_t>(k)].bytes[1] = static_cast<uint8_t>(k % 128);
    events[static_cast<size_t>(k)].bytes[2] = 100;
  }
  std::vector<float> left(1024), right(1024);
  float* outputs[2] = {left.data(), right.data()};
  splitter.Render(events.data(), 256, 1024, outputs, 2, true);
  EXPECT_EQ(f.execution->noteOns, 256);
  EXPECT_EQ(splitter.DroppedEvents(), 0);
  const auto& blocks = f.execution->noteOnBlocks;
  // 191 and 65 add up to the 256 events sent, so the overflow fits wholly into the second block.
  EXPECT_EQ(std::count(blocks.begin(), blocks.end(), 0), 191);
  EXPECT_EQ(std::count(blocks.begin(), blocks.end(), 1), 65);
  EXPECT_EQ(f.execution->lastNoteOffset, 0);  // the block's first frame
}

}  // namespace
}  // namespace calder::testing
