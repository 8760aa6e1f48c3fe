// The engine's feedback to the mixer page: the values as the page takes them, and a dense stream
// of changes from another thread arriving at the page with nothing lost (the last value of every
// controller shows), without the writer ever waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/editor/EngineFeedback.h"

namespace {

TEST(EngineFeedback, ValuesAreConvertedAsThePageShowsThem) {
  EXPECT_EQ(TesselEngineFeedback::UnitTo127(0.5f), 64);  // 63.5 rounds away from zero
  EXPECT_EQ(TesselEngineFeedback::UnitTo127(1.0f), 127);
  EXPECT_EQ(TesselEngineFeedback::UnitTo127(2.0f), 127);
  EXPECT_EQ(TesselEngineFeedback::UnitTo127(-1.0f), 0);
  EXPECT_EQ(TesselEngineFeedback::TempoValue(120.5f), 120500);
  EXPECT_EQ(TesselEngineFeedback::ProgramValue(2, 5), 261);
  EXPECT_EQ(TesselEngineFeedback::ProgramValue(0, -1), -1);
  EXPECT_EQ(TesselEngineFeedback::ProgramValue(0, 255), -1);
  // A bank at or above 0x8000 (a signed 16-bit bank reads negative) is no negative program.
  EXPECT_EQ(TesselEngineFeedback::ProgramValue(static_cast<int16_t>(0x8001), 3), 0x8001 * 128 + 3);
  EXPECT_EQ(TesselEngineFeedback::PanValue(0.0f), -64);
  EXPECT_EQ(TesselEngineFeedback::PanValue(1.0f), 63);

  TesselEngineFeedback f;
  f.OnPartController(3, 2, 0.25f);  // disabled: nothing
  f.SetEnabled(true);
  f.OnPartController(3, 2, 0.25f);
  f.OnPartController(3, 2, 0.5f);  // the same value again: one event, the last value
  f.OnTempo(99.0f);
  std::vector<TesselEngineFeedback::Event> events;
  f.Drain([&](const TesselEngineFeedback::Event& e) { events.push_back(e); });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, TesselEngineFeedback::kController);
  EXPECT_EQ(events[0].channel, 3);
  EXPECT_EQ(events[0].index, 2);
  EXPECT_EQ(events[0].value, 64);
  EXPECT_EQ(events[1].kind, TesselEngineFeedback::kTempo);
  EXPECT_EQ(events[1].value, 99000);
  EXPECT_EQ(f.Drain([](const TesselEngineFeedback::Event&) {}), 0);
}

TEST(EngineFeedback, DenseControllerStreamLosesNoFinalValue) {
  TesselEngineFeedback f;
  f.SetEnabled(true);
  int shown[TesselEngineFeedback::kChannels][TesselEngineFeedback::kControllers];
  for (auto& row : shown)
    for (int& v : row) v = -1;
  std::atomic<bool> done{false};
  constexpr int kRounds = 20000;
  std::thread writer([&] {
    for (int r = 0; r < kRounds; ++r)
      for (int c = 0; c < 16; ++c) f.OnPartController(c, r % 16, static_cast<float>((r + c) % 128) / 127.0f);
    done = true;
  });
  auto take = [&](const TesselEngineFeedback::Event& e) { shown[e.channel][e.index] = e.value; };
  while (!done.load()) f.Drain(take);
  writer.join();
  f.Drain(take);
  // The last value written to each (channel, controller) is what the page shows.
  for (int c = 0; c < 16; ++c)
    for (int i = 0; i < 16; ++i) {
      int last = -1;
      for (int r = kRounds - 1; r >= 0; --r)
        if (r % 16 == i) {
          last = (r + c) % 128;
          break;
        }
      EXPECT_EQ(shown[c][i], last) << c << " " << i;
    }
}

}  // namespace
