// Stop against a buffer switch running on the driver's thread.
#include <chrono>
#include <memory>
#include <thread>

#include "AsioTestSupport.h"

using namespace calder::platform;
using namespace calder::testing;

TEST(AsioStop, WaitsForARunningBufferSwitch) {
  ScratchRegistry registry;
  gNextDriverConfig = CNullAudioDriver::Config{};
  RegisterTestDriverClass();
  AddDriverKey(u"Test Driver", kTestDriverClass);
  std::unique_ptr<CTesselMatrixEngine> engine(MakeRampEngine(44100, 64));
  CTesselASIO asio(nullptr, nullptr, 44100, 0);
  ASSERT_EQ(asio.Open(false), 0);
  ASSERT_TRUE(asio.Start(engine.get()));
  CNullAudioDriver* driver = gLastDriver;

  Ramp(*engine).sleepMs = 150;  // the driver thread is inside the engine while Stop runs
  std::thread audio([&] { driver->Tick(); });
  // Inside the engine, not only inside the switch: a Stop between the switch's start and its
  // check of the running state rightly renders nothing.
  while (Ramp(*engine).entered.load() == 0) std::this_thread::yield();
  ASSERT_TRUE(asio.IsInCallback());
  const auto start = std::chrono::steady_clock::now();
  asio.Stop();
  const auto waited = std::chrono::steady_clock::now() - start;
  audio.join();
  EXPECT_FALSE(asio.IsInCallback());
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  const int blocks = Ramp(*engine).blocks.load();
  EXPECT_EQ(blocks, 4);  // the switch that was running finished its buffer (256 / 64)
  asio.OnBufferSwitch(1);  // and a late one renders nothing
  EXPECT_EQ(Ramp(*engine).blocks.load(), blocks);
}
