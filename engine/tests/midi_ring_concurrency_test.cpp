#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace calder::testing
