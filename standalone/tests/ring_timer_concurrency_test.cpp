// The timer callback against a tick that is still running.
#include <gtest/gtest.h>

#include <thread>

#include "engine/TesselEngine.h"
#include "standalone/TesselDirectSound.h"

using calder::platform::CFakeRingDevice;

TEST(RingTimer, ATickWhileATickRunsDoesNothing) {
  CTesselEngine engine(44100, 256, 16);
  auto owned = std::make_unique<CFakeRingDevice>();
  CFakeRingDevice* device = owned.get();
  CTesselDirectSound output(nullptr, &engine, 44100, 256, std::move(owned));
  device->Create(44100, output.BufferBytes(), output.BlockBytes());
  device->playCursor = 10;  // block 0 is playing: a tick reads the cursors and stops
  device->writeCursor = 1034;
  device->cursorDelayMs = 200;
  std::thread first([&] { CTesselDirectSound::OnTimer(&output); });
  while (device->cursorReads.load() == 0) std::this_thread::yield();
  CTesselDirectSound::OnTimer(&output);  // returns at once
  EXPECT_EQ(device->cursorReads.load(), 1);
  first.join();
  device->cursorDelayMs = 0;
  CTesselDirectSound::OnTimer(&output);  // the flag is clear again
  EXPECT_EQ(device->cursorReads.load(), 2);
}
