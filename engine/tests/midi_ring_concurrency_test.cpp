#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>
#include <thread>

#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "engine/tests/RecordingExecution.h"

namespace calder::testing {
namespace {

// Checks every note-on against the order the writer used, without allocating.
class SequenceExecution : public CTesselExecution {
 public:
  using CTesselExecution::CTesselExecution;
  int received = 0;
  int mismatches = 0;
  void NoteOn(int part, int key, int velocity, int offset, bool, bool, bool, int, int, float, float,
              float, float) override {
    const int i = received++;
    if (part != i % 16 || key != i % 128 || velocity != 1 + i % 127 || offset != i) ++mismatches;
  }
};

TEST(MidiRingConcurrency, FramedMessagesArriveWholeAndInOrder) {
  ScopedPlatform<> platform;
  CTesselMidi midi;
  SequenceExecution execution(44100, 256, kTesselPartCount, &midi);
  midi.SetExecution(&execution);
  constexpr int kMessages = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    CTesselMidiBuffer& ring = midi.Ring2();
    for (int i = 0; i < kMessages;) {
      const uint8_t bytes[8] = {kTesselMidiOffsetPrefix, uint8_t(i), uint8_t(i >> 8),
                                uint8_t(i >> 16),      uint8_t(i >> 24),
                                uint8_t(0x90 | (i % 16)), uint8_t(i % 128), uint8_t(1 + i % 127)};
      if (ring.WriteBytes(bytes, 8))
        ++i;
      else
        std::this_thread::yield();  // full: the reader catches up
    }
    done = true;
  });
  while (!done.load() || midi.Ring2().HasUnread()) {
    if (midi.Ring2().HasUnread())
      midi.Ring2().Parse();
    else
      std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(execution.received, kMessages);
  EXPECT_EQ(execution.mismatches, 0);
}


// A listener whose report takes a while: the parse is often inside it when the listener is replaced.
class SlowListener : public CTesselEngineListener {
 public:
  std::atomic<bool> replaced{false};
  std::atomic<int> reports{0};
  std::atomic<int> lateReports{0};  // still running after SetListener had replaced this listener
  void OnPartVolume(int, float) override {
    ++reports;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    if (replaced.load()) ++lateReports;
  }
  void OnPartProgram(int, int, int) override {}
  void OnPartPan(int, float) override {}
  void OnPartController(int, int, float) override {}
  void OnTempo(float) override {}
};

// The page that listens goes away right after it stops listening: once SetListener has returned,
// no parse is still reporting to the listener it replaced.
TEST(MidiRingConcurrency, ReplacedListenerIsNeverStillInAReportWhenSetListenerReturns) {
  ScopedPlatform<> platform;
  CTesselMidi midi;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const uint8_t cc7[3] = {0xB0, 7, 100};
    while (!done.load())
      if (!midi.Ring2().WriteBytes(cc7, 3)) std::this_thread::yield();
  });
  std::thread reader([&] {
    while (!done.load()) midi.Ring2().Parse();
  });
  std::vector<std::unique_ptr<SlowListener>> listeners;
  int reported = 0;
  for (int round = 0; round < 300; ++round) {
    listeners.push_back(std::make_unique<SlowListener>());
    SlowListener& listener = *listeners.back();
    midi.SetListener(&listener);
    while (listener.reports.load() < 2) std::this_thread::yield();
    midi.SetListener(nullptr);
    listener.replaced = true;
    reported += listener.reports.load();
  }
  done = true;
  writer.join();
  reader.join();
  int late = 0;
  for (const auto& l : listeners) late += l->lateReports.load();
  EXPECT_GE(reported, 600);
  EXPECT_EQ(late, 0);
}

}  // namespace
}  // namespace calder::testing
