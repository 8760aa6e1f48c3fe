/*
 * Runs the driver host, CTesselASIO, against a null audio driver that is ticked by hand, and
 * checks sample conversion, driver choice, rate negotiation and what lands in the driver's
 * buffers. A test sets gNextDriverConfig before it opens the host, since the driver object is
 * built from that global. Open and then Start have to succeed before gLastDriver->Tick() can pull
 * engine blocks into one half of the driver's double buffers. The ramp engine makes a sample's
 * value tell its frame number, so lost, repeated or stale frames show up as wrong values.
 */
#include <cstring>
#include <memory>

#include "AsioTestSupport.h"
#include "engine/TesselEngineStart.h"
#include <cmath>
#include "testing/CountingAllocator.h"

using namespace calder::platform;
using namespace calder::testing;

namespace {

// Gives each test a registry of its own with one driver, "Test Driver", at index 0. The list is
// sorted by name, so a test that adds a key sorting earlier moves it to a higher index.
class AsioHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a test, and TestDriver::SetSampleRate writes into the configuration
    // too, so without this reset one test's outputs, rate or failing init would reach the next.
    gNextDriverConfig = CNullAudioDriver::Config{};
    gLastDriver = nullptr;
    gDriversMade = 0;
    RegisterTestDriverClass();
    AddDriverKey(u"Test Driver", kTestDriverClass);
  }
  // Built with the fixture, before SetUp runs, so AddDriverKey already writes to the scratch
  // folder.
  ScratchRegistry registry_;
};

// The 16 and 24 bit scales are 32768 and 8388608, so 0.5 gives exactly 16384 and 4194304, while
// 1.0 would overflow by one and is clipped to 32767 and 8388607. The 32 bit scale is 0x7FFF0000,
// which is why its limits are symmetric: 1e-6 gives 2147.4, cut to 2147.
TEST(AsioConversion, TableOfSamples) {
  struct Case {
    float x;
    int32_t s16, s24, s32;
  };
  // Products truncate toward zero; the clips continue the scale's own limits, so they are monotonic.
  const Case cases[] = {
      {1.0f, 32767, 8388607, 2147418112},
      {1.5f, 32767, 8388607, 2147418112},
      {-1.0f, -32768, -8388608, -2147418112},
      {-1.0001f, -32768, -8388608, -2147418112},
      {0.5f, 16384, 4194304, 1073709056},
      {-0.5f, -16384, -4194304, -1073709056},
      {0.99999994f, 32767, 8388607, 2147417984},
      {0.0f, 0, 0, 0},
      {1e-6f, 0, 8, 2147},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(TesselAsioSample16(c.x), c.s16);
    EXPECT_EQ(TesselAsioSample24(c.x), c.s24);
    EXPECT_EQ(TesselAsioSample32(c.x), c.s32);
  }
  // NaN fails every ordered comparison and converting it to an integer is undefined in C++, so
  // clipping by comparison alone does not settle this case.
  EXPECT_EQ(TesselAsioSample16(std::nanf("")), 0);
  // Monotonic across the clip points.
  for (float x = -1.01f; x < 1.01f; x += 0.0001f) {
    // The sweep starts and ends about a hundred steps outside the range -1 to 1, so both clip
    // points are crossed; a wrap there would make a neighbour smaller.
    EXPECT_LE(TesselAsioSample16(x), TesselAsioSample16(x + 0.0001f));
    EXPECT_LE(TesselAsioSample24(x), TesselAsioSample24(x + 0.0001f));
  }
}

// Half scale is 0x4000 in 16 bits and 0x400000 in 24, so the position of the single 0x40 byte
// shows both the byte order and, for the 24-in-32 types, which end holds the padding.
TEST(AsioConversion, ByteLayoutOfEachType) {
  const float x[1] = {0.5f};
  struct Case {
    int32_t type;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {kAudioInt16MSB, {0x40, 0x00}},
      {kAudioInt16LSB, {0x00, 0x40}},
      {kAudioInt24LSB, {0x00, 0x00, 0x40}},
      {kAudioInt32LSB, {0x00, 0x80, 0xFF, 0x3F}},  // 0x3FFF8000: half the scale 0x7FFF0000
      {kAudioInt32LSB24, {0x00, 0x00, 0x40, 0x00}},
      {kAudioInt32MSB24, {0x00, 0x40, 0x00, 0x00}},
      {kAudioFloat32LSB, {0x00, 0x00, 0x00, 0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_TRUE(TesselConvertAsioSamples(x, 1, c.type, out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes);
    // The byte after a short sample must keep its 0xAA filler: in a packed buffer a four byte
    // write would spill into the next sample. Four byte types fill the array and leave no byte to
    // check.
    if (c.bytes.size() < 4) {
      EXPECT_EQ(out[c.bytes.size()], 0xAA);
    }
  }
  uint8_t out[4] = {1, 2, 3, 4};
  // An unsupported type is refused before the first output byte is touched.
  EXPECT_FALSE(TesselConvertAsioSamples(x, 1, 3 /* big-endian float */, out));
  EXPECT_EQ(out[0], 1);
}

// A bus is a stereo pair, so bus b takes channels 2b and 2b + 1: buses 0 and 2 give channels 0, 1,
// 4 and 5, and the unused bus 1 between them gets no buffers.
TEST_F(AsioHost, BuffersForTheUsedBusesOnly) {
  gNextDriverConfig.outputs = 8;
  CTesselASIO asio(nullptr, nullptr, 44100, 0);
  ASSERT_EQ(asio.Open(false), 0);
  std::unique_ptr<CTesselMatrixEngine> engine(MakeRampEngine(44100, 64));
  // Has to come before Start, which picks the buffers from the buses in use at that moment.
  Ramp(*engine).used[0] = Ramp(*engine).used[2] = true;
  EXPECT_EQ(asio.GetCreatedOutputs(), 2);  // from construction until Start counts them
  ASSERT_TRUE(asio.Start(engine.get()));
  ASSERT_EQ(gLastDriver->Buffers().size(), 4u);
  const int expected[] = {0, 1, 4, 5};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gLastDriver->Buffers()[static_cast<size_t>(i)].channelNum, expected[i]);
  EXPECT_EQ(asio.GetCreatedOutputs(), 4);
  EXPECT_EQ(engine->GetAsioBufferCount(), 4);
  // This is the driver's buffer length, four of the engine's own 64 frame blocks.
  EXPECT_EQ(engine->GetBufferFrames(), 256);
  EXPECT_TRUE(gLastDriver->IsStarted());
}

TEST_F(AsioHost, OutputsAreCappedAt130) {
  gNextDriverConfig.outputs = 200;
  CTesselASIO asio(nullptr, nullptr, 44100, 0);
  ASSERT_EQ(asio.Open(false), 0);
  EXPECT_EQ(asio.GetOutputCount(), 130);
  // Channel indexes start at 0 but the names count from 1, so 129 is the last valid index.
  EXPECT_STREQ(asio.OutputChannelInfo(129).name, "Out 130");
}

TEST_F(AsioHost, HiddenDriversKeepTheOtherIndexes) {
  AddDriverKey(u"ASIO DirectX Full Duplex", kTestDriverClass);  // sorts first: index 0
  AddDriverKey(u"ASIO Multimedia", kTestDriverClass);           // index 1
  std::u16string text;
  EXPECT_FALSE(CTesselASIO::GetDriverClsid(0, &text));
  EXPECT_FALSE(CTesselASIO::GetDriverClsid(1, &text));
  EXPECT_TRUE(CTesselASIO::GetDriverClsid(2, &text));
  EXPECT_EQ(text, kTestDriverClass);
  const auto shown = CTesselASIO::ListDrivers();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, 2);
  EXPECT_EQ(CTesselASIO::DefaultDeviceIndex(), 2);  // the first driver that is shown
  // A hidden driver's index fails to open just as index 7, past the end of the list, does.
  EXPECT_EQ(CTesselASIO(nullptr, nullptr, 44100, 0).Open(false), 1);
  EXPECT_EQ(CTesselASIO(nullptr, nullptr, 44100, 7).Open(false), 1);
}

TEST_F(AsioHost, MissingClassOrFailingInitIsNoDriver) {
  // The key is listed, but no driver class is registered under this id.
  AddDriverKey(u"Unknown", u"{00000000-0000-0000-0000-00000000DEAD}");
  CTesselASIO unknown(nullptr, nullptr, 44100, 1);  // "Test Driver" is 0, "Unknown" 1
  EXPECT_EQ(unknown.Open(false), 1);
  EXPECT_TRUE(unknown.HasError());
  gNextDriverConfig.initSucceeds = false;
  CTesselASIO failing(nullptr, nullptr, 44100, 0);
  EXPECT_EQ(failing.Open(false), 1);
  EXPECT_EQ(failing.GetDriver(), nullptr);
  EXPECT_FALSE(failing.Start(nullptr));
}

// Open returns 0 when the driver is ready, 1 when there is none and 2 when it changed the device's
// rate and has to be opened again. In the first case 48000 is set to 44100, TestDriver stores that
// in gNextDriverConfig, and Open(true) finds the device already at 44100.
TEST_F(AsioHost, RateNegotiation) {
  struct Case {
    double driverRate;
    std::vector<double> accepted;
    int firstOpen;
    int reopen;  // -1: no reopen
    int rateAfter;
  };
  const Case cases[] = {
      {48000, {44100, 48000}, 2, 0, 44100},  // accepts: set, reopened with keepRate
      {48000, {48000}, 0, -1, 48000},        // refuses: keeps its own
      {44100, {44100, 48000}, 0, -1, 44100},  // already there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driverRate);
    // Set anew for each case, because an accepted rate change in the case before has overwritten
    // it.
    gNextDriverConfig.rate = c.driverRate;
    gNextDriverConfig.acceptedRates = c.accepted;
    CTesselASIO asio(nullptr, nullptr, 44100, 0);
    ASSERT_EQ(asio.Open(false), c.firstOpen);
    if (c.reopen >= 0) {
      EXPECT_EQ(asio.Open(true), c.reopen);  // the device kept the new rate
    }
    EXPECT_EQ(asio.GetSampleRate(), c.rateAfter);
  }
}

// Driver buffers of 100 frames over engine blocks of 64: the carried frames keep the stream whole.
TEST_F(AsioHost, DriverBuffersCarryTheRestOfEngineBlocks) {
  // The first tick renders two blocks, 128 frames, and carries 28; the second needs two more and
  // carries 56. After seven ticks 704 frames are rendered and 4 are left over.
  gNextDriverConfig.preferredBuffer = 100;
  CTesselASIO asio(nullptr, nullptr, 44100, 0);
  ASSERT_EQ(asio.Open(false), 0);
  std::unique_ptr<CTesselMatrixEngine> engine(MakeRampEngine(44100, 64));
  ASSERT_TRUE(asio.Start(engine.get()));
  int64_t frame = 0;
  for (int tick = 0; tick < 7; ++tick) {
    const int index = gLastDriver->Tick();
    const auto* left = static_cast<const float*>(gLastDriver->Buffers()[0].buffers[index]);
    const auto* right = static_cast<const float*>(gLastDriver->Buffers()[1].buffers[index]);
    for (int i = 0; i < 100; ++i, ++frame) {
      // Exact comparison works because the ramp's steps of 1/8192 are exact in a float.
      ASSERT_EQ(left[i], RampExecution::Expected(frame)) << "frame " << frame;
      ASSERT_EQ(right[i], -RampExecution::Expected(frame));
    }
  }
  EXPECT_EQ(Ramp(*engine).blocks.load(), 11);  // ceil(700 / 64)
}

// RampExecution skips an unused bus and leaves its old samples in place, so the zeros have to come
// from the host noticing that the bus is no longer used.
TEST_F(AsioHost, AQuietBusWritesSilenceNotItsLastBuffer) {
  gNextDriverConfig.outputs = 8;
  gNextDriverConfig.sampleType = kAudioInt16LSB;
  CTesselASIO asio(nullptr, nullptr, 44100, 0);
  ASSERT_EQ(asio.Open(false), 0);
  std::unique_ptr<CTesselMatrixEngine> engine(MakeRampEngine(44100, 64));
  Ramp(*engine).used[1] = true;
  ASSERT_TRUE(asio.Start(engine.get()));
  ASSERT_EQ(gLastDriver->Buffers().size(), 4u);
  gLastDriver->Tick();
  gLastDriver->Tick();
  const auto* bus1 = static_cast<const int16_t*>(gLastDriver->Buffers()[2].buffers[1]);
  EXPECT_NE(bus1[10], 0);
  Ramp(*engine).used[1] = false;  // the bus falls silent while the driver runs
  // Two ticks, one for each half of the double buffer; after one, the other half would still hold
  // the ramp.
  gLastDriver->Tick();
  gLastDriver->Tick();
  for (int half = 0; half < 2; ++half)
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(static_cast<const int16_t*>(gLastDriver->Buffers()[2].buffers[half])[i], 0);
  EXPECT_NE(static_cast<const int16_t*>(gLastDriver->Buffers()[0].buffers[1])[10], 0);
}

TEST_F(AsioHost, BusChangeAsksTheListenerForAReset) {
  struct Listener : CTesselASIOListener {
    void OnSampleRateChanged(double r) override { rate = r; }
    int OnDriverMessage(int selector, int value) override {
      messages.push_back({selector, value});
      return 0;
    }
    double rate = 0;
    std::vector<std::pair<int, int>> messages;
  } listener;
  CTesselASIO asio(nullptr, &listener, 44100, 0);
  ASSERT_EQ(asio.Open(false), 0);
  std::unique_ptr<CTesselMatrixEngine> engine(MakeRampEngine(44100, 64));
  ASSERT_TRUE(asio.Start(engine.get()));
  gLastDriver->Tick();
  EXPECT_TRUE(listener.messages.empty());
  // The ramp's used flags stay as they are, so it is the changed routing alone that brings the
  // request, selector 3 with value 0.
  engine->GetExecution()->SetPartOutputBus(3, 5);  // the configured routing changes
  gLastDriver->Tick();
  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_EQ(listener.messages[0], std::make_pair(3, 0));
  gLastDriver->Callbacks()->sampleRateDidChange(48000);
  EXPECT_EQ(listener.rate, 48000);
  EXPECT_EQ(gLastDriver->Callbacks()->asioMessage(7, 9, nullptr, nullptr), 0);
  EXPECT_EQ(listener.messages.back(), std::make_pair(7, 9));
}

TEST_F(AsioHost, OutputReadyIsCalledWhileTheDriverWantsIt) {
  gNextDriverConfig.outputReadyResult = kAudioOk;
  CTesselASIO asio(nullptr, nullptr, 44100, 0);
  ASSERT_EQ(asio.Open(false), 0);
  std::unique_ptr<CTesselMatrixEngine> engine(MakeRampEngine(44100, 64));
  ASSERT_TRUE(asio.Start(engine.get()));
  for (int i = 0; i < 3; ++i) gLastDriver->Tick();
  // One call per buffer switch, and none added by Start.
  EXPECT_EQ(gLastDriver->OutputReadyCalls(), 3);
}

TEST_F(AsioHost, LateCallbacksAfterStopRenderNothing) {
  CTesselASIO asio(nullptr, nullptr, 44100, 0);
  ASSERT_EQ(asio.Open(false), 0);
  std::unique_ptr<CTesselMatrixEngine> engine(MakeRampEngine(44100, 64));
  ASSERT_TRUE(asio.Start(engine.get()));
  gLastDriver->Tick();
  const int blocks = Ramp(*engine).blocks.load();
  asio.Stop();
  EXPECT_FALSE(asio.IsRunning());
  EXPECT_FALSE(gLastDriver->IsStarted());
  // Called on the host directly, since the stopped driver delivers nothing more.
  asio.OnBufferSwitch(0);  // a callback the driver delivers late
  EXPECT_EQ(Ramp(*engine).blocks.load(), blocks);
}

TEST_F(AsioHost, TheBufferSwitchAllocatesNothing) {
  gNextDriverConfig.sampleType = kAudioInt24LSB;
  CTesselASIO asio(nullptr, nullptr, 44100, 0);
  ASSERT_EQ(asio.Open(false), 0);
  // The real engine rather than the ramp, so that its rendering is counted along with the 24 bit
  // conversion.
  std::unique_ptr<CTesselMatrixEngine> engine(new CTesselMatrixEngine(44100, 64, 16));
  ASSERT_TRUE(asio.Start(engine.get()));
  // Runs before the counting scope opens, so whatever the first switch allocates is not counted.
  gLastDriver->Tick();
  AllocationScope scope;
  for (int i = 0; i < 8; ++i) gLastDriver->Tick();
  EXPECT_EQ(scope.Count(), 0u);
}

TEST_F(AsioHost, PreferredHardwareAndDefaultDriver) {
  struct FakeEnumerator : VTesselAudioDeviceEnumerator {
    bool Enumerate(int index, AudioClassId* id, TesselAudioDeviceRecord* record) override {
      // Returning false ends the enumeration after two devices. Both carry the test driver's
      // class, so only the vendor in the record tells them apart.
      if (index > 1) return false;
      AudioClassIdFromString(kTestDriverClass, id);
      // Device 0 is someone else's; device 1 is the preferred vendor's (0x1102).
      *record = index == 0 ? TesselAudioDeviceRecord{0x8086, 5, 0x40018086}
                           : TesselAudioDeviceRecord{0x1102, 5, 0x40021102};
      return true;
    }
  };
  SetTesselAudioDeviceEnumeratorFactory(
      [] { return std::unique_ptr<VTesselAudioDeviceEnumerator>(new FakeEnumerator); });
  AddDriverKey(u"Another", kNullDriverClassId);  // "Another" sorts first: index 0
  AudioClassId testClass;
  AudioClassIdFromString(kTestDriverClass, &testClass);
  EXPECT_FALSE(CTesselASIO::IsPreferredHardware(testClass));  // no setting: nothing preferred
  EXPECT_EQ(CTesselASIO::DefaultDeviceIndex(), 0);
  ASSERT_EQ(RegistryCreateKey(RegistryRoot::CurrentUser, kTesselSettingsKey), 0);
  ASSERT_EQ(RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey,
                             u"Preferred ASIO Hardware Vendor", 0x1102),
            0);
  // The same calls now answer differently, so the setting is read at each call and not remembered.
  // The preferred class belongs to "Test Driver", at index 1 behind "Another".
  EXPECT_TRUE(CTesselASIO::IsPreferredHardware(testClass));
  EXPECT_EQ(CTesselASIO::DefaultDeviceIndex(), 1);  // found on the second device
  CTesselASIO asio(nullptr, nullptr, 44100, 1);
  ASSERT_EQ(asio.Open(false), 0);
  EXPECT_TRUE(asio.IsPreferredHardwareDriver());
  // The factory is shared by the whole process and would otherwise serve the fake devices to later
  // tests.
  SetTesselAudioDeviceEnumeratorFactory(nullptr);
}

}  // namespace
