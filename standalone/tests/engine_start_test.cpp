// The stand-alone engine start over the null driver and the fake ring device.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/TesselEngineBlock.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "engine/TesselVoiceExecution.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/RegistryStore.h"
#include "standalone/TesselDirectSound.h"
#include "standalone/TesselStandaloneEngine.h"
#include "tools/calder-bank/DemoBank.h"
#include "vst/TesselASIO.h"
#include "vst/TesselMatrixEngine.h"
#include "vst/tests/AsioTestSupport.h"

using namespace calder::platform;
using namespace calder::testing;

namespace {

// Gives each test a scratch registry with one registered test driver, so index 0 is the only
// driver there is.
class StandaloneStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a test and are reset here. A test changes the configuration before
    // Start, because it applies to drivers made afterwards.
    gNextDriverConfig = CNullAudioDriver::Config{};
    gDriversMade = 0;
    RegisterTestDriverClass();
    AddDriverKey(u"Test Driver", kTestDriverClass);
    RegistryCreateKey(RegistryRoot::CurrentUser, kTesselSettingsKey);
  }
  void Set(const char16_t* name, const std::u16string& text) {
    RegistrySetString(RegistryRoot::CurrentUser, kTesselSettingsKey, name, text);
  }
  void Set(const char16_t* name, uint32_t value) {
    RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, name, value);
  }
  TesselStandaloneStartParams Params() {
    // Reads the registry at the time of the call, so a test must call Set first. The null port
    // manager means no MIDI input port is looked up.
    TesselStandaloneStartParams p = ReadStandaloneEngineSettings(0, 0, nullptr);
    p.ringDevice = [] { return std::unique_ptr<VRingDevice>(new CFakeRingDevice); };
    return p;
  }
  ScratchRegistry registry_;
};

TEST_F(StandaloneStart, AudioTypeSetting) {
  EXPECT_EQ(Params().engineKind, kTesselEngineAsio);  // no value
  // Only the exact text "ASIO" selects the driver host; another letter case or an unknown type
  // selects the ring output.
  const std::pair<const char16_t*, int> cases[] = {
      {u"DirectSound", kTesselEngineDirectSound}, {u"ASIO", kTesselEngineAsio},
      {u"WaveOut", kTesselEngineDirectSound},     {u"asio", kTesselEngineDirectSound}};
  for (const auto& [text, kind] : cases) {
    Set(u"Audio Type", text);
    EXPECT_EQ(Params().engineKind, kind);
  }
  TesselStandaloneStartParams p = Params();
  // Params passes 0 for rate and buffer size and nothing is stored for them, so these are the
  // defaults.
  EXPECT_EQ(p.engine.sampleRate, 44100);
  EXPECT_EQ(p.engine.bufferSize, 128);
  EXPECT_EQ(p.asioDeviceIndex, 0);  // no index and no preferred hardware: the first driver
}

TEST_F(StandaloneStart, DriverAtAnotherRateIsReopened) {
  // The driver stands at 48000 but accepts the 44100 that the settings ask for.
  gNextDriverConfig.rate = 48000;
  gNextDriverConfig.acceptedRates = {44100, 48000};
  CTesselStandaloneEngine start;
  EXPECT_EQ(start.Start(Params()), 0);
  EXPECT_EQ(gDriversMade, 2);  // released and made again
  EXPECT_EQ(start.SampleRate(), 44100);
  EXPECT_EQ(start.Engine()->GetSampleRate(), 44100);
  EXPECT_TRUE(start.Asio()->IsRunning());
}

TEST_F(StandaloneStart, DriverRefusingTheRateKeepsItsOwn) {
  gNextDriverConfig.rate = 48000;
  gNextDriverConfig.acceptedRates = {48000};
  CTesselStandaloneEngine start;
  // 1 reports a start at a rate other than the requested one: the driver refuses 44100, so the
  // engine runs at 48000.
  EXPECT_EQ(start.Start(Params()), 1);
  EXPECT_EQ(start.Engine()->GetSampleRate(), 48000);
}

TEST_F(StandaloneStart, OptimalBufferSizeAndBusCount) {
  gNextDriverConfig.preferredBuffer = 512;
  gNextDriverConfig.outputs = 8;
  Set(u"Use Optimal Buffer Size", 1);
  CTesselStandaloneEngine start;
  ASSERT_EQ(start.Start(Params()), 0);
  // The driver's preferred 512 replaces the default setting of 128.
  EXPECT_EQ(start.Engine()->GetBlockSize(), ComputeEngineBlockSize(512, 44100));
  // Two outputs make one bus, so 8 outputs give 4.
  EXPECT_EQ(start.OutputBusCount(), 4);
  // The buffer the block came from is stored, so the next start builds the same engine.
  start.SaveEngineSettings();
  start.Stop();
  // With the option off, the 512 below can only come from the stored setting.
  Set(u"Use Optimal Buffer Size", 0u);
  TesselStandaloneStartParams again = Params();
  EXPECT_EQ(again.engine.bufferSize, 512);
  ASSERT_EQ(start.Start(again), 0);
  EXPECT_EQ(start.Engine()->GetBlockSize(), ComputeEngineBlockSize(512, 44100));
}

TEST_F(StandaloneStart, MissingDriverStillMakesAnEngine) {
  // Only index 0 exists, so no driver is found. The start returns 2 but still leaves an engine
  // with one bus.
  Set(u"ASIO Device Index", 5);
  CTesselStandaloneEngine start;
  EXPECT_EQ(start.Start(Params()), 2);
  ASSERT_NE(start.Engine(), nullptr);
  EXPECT_EQ(start.OutputBusCount(), 1);
}

TEST_F(StandaloneStart, RingOutputHasOneBus) {
  Set(u"Audio Type", u"DirectSound");
  Set(u"Buffer Size", 256);
  CTesselStandaloneEngine start;
  ASSERT_EQ(start.Start(Params()), 0);
  EXPECT_EQ(start.Asio(), nullptr);
  ASSERT_NE(start.DirectSound(), nullptr);
  EXPECT_EQ(start.Engine()->GetBlockSize(), 256);  // the setting itself
  EXPECT_EQ(start.OutputBusCount(), 1);
  // Saving must keep the ring output as the stored type.
  start.SaveEngineSettings();
  std::u16string type;
  RegistryGetString(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Audio Type", &type);
  EXPECT_EQ(type, u"DirectSound");
}

TEST_F(StandaloneStart, TheDefaultMidiPortPlaysTheEngine) {
  auto system = std::make_unique<CFakeMidiSystem>();
  // The expected port is second in the list, so taking simply the first input would fail the test.
  for (const char* name : {"Keys", "Q-DSP MIDI In"}) {
    system->inputs.emplace_back();
    system->inputs.back().name = name;
  }
  // Taken before the move below, which hands the system to the port manager and leaves the
  // unique_ptr empty.
  CFakeMidiSystem* fake = system.get();
  ASSERT_EQ(CreateMidiPortManager(std::move(system), false), 0);
  TesselStandaloneStartParams params = Params();
  // Params reads without a port manager, so the port comes from a second read that has one.
  params.midiInputPort = ReadStandaloneEngineSettings(0, 0, GetMidiPortManager()).midiInputPort;
  ASSERT_NE(params.midiInputPort, nullptr);
  EXPECT_EQ(params.midiInputPort->Name(), "Q-DSP MIDI In");
  {
    // The inner scope destroys the engine start first: the port must be closed by then, and the
    // manager is deleted only after that check.
    CTesselStandaloneEngine start;
    start.Start(params);
    EXPECT_TRUE(params.midiInputPort->IsOpen());
    // Input 1 is the second port. The message bytes run from the low end: 0x90 note-on, 0x3C note
    // 60, 0x64 velocity 100.
    fake->Deliver(1, 0x00643C90, 0);
    EXPECT_TRUE(start.Engine()->GetMidi()->Ring2().HasUnread());
  }
  EXPECT_FALSE(params.midiInputPort->IsOpen());
  DeleteMidiPortManager();
}

// A note written with a block offset sounds from exactly that frame of the driver's buffer.
TEST_F(StandaloneStart, ANoteStartsAtItsBlockOffset) {
  // Made only if missing and not deleted here, so later tests may find it already present.
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  // The demo bank as the program meets it: written to a file and loaded.
  const std::string path = registry_.Folder() + "/demo.kvb";
  {
    std::unique_ptr<CTesselData> made(MakeDemoBank());
    ASSERT_EQ(TsSaveBankFile(*made, path, kTesselFormatNative), 0);
  }
  CTesselData* loaded = nullptr;
  ASSERT_EQ(TsLoadBankFile(path, 0, &loaded), 0);
  std::unique_ptr<CTesselData> bank(loaded);
  gNextDriverConfig.preferredBuffer = 256;
  TesselStandaloneStartParams params = Params();
  // The same size as the driver's preferred buffer, so one tick delivers 256 frames.
  params.engine.bufferSize = 256;
  TesselEngineStartHooks hooks;
  // Without this hook the cast to CTesselVoiceExecution below would have nothing to rely on.
  hooks.makeExecution = &MakeTesselVoiceExecution;
  CTesselStandaloneEngine start;
  ASSERT_EQ(start.Start(params, hooks), 0);
  auto* voices = dynamic_cast<CTesselVoiceExecution*>(start.Engine()->GetExecution());
  // The voices now use presets owned by the bank, so the bank must live as long as the engine
  // plays.
  ASSERT_TRUE(voices && voices->Voices().UsePresetList(*bank->presets));
  voices->Voices().SelectPartPreset(0, 0);
  ASSERT_TRUE(start.ResetAsioBuffers());  // buffers for the bus the preset plays on
  ASSERT_FALSE(gLastDriver->Buffers().empty());
  // Four buffers pass first, so the note reaches an engine that is already running.
  for (int i = 0; i < 4; ++i) gLastDriver->Tick();
  const int block = start.Engine()->GetBlockSize();
  const int offset = 37;
  // The offset counts frames within one engine block, so it has to be smaller than the block.
  ASSERT_LT(offset, block);
  // The offset 37 and three zero bytes follow 0xF4, then comes a note-on for note 69 at velocity
  // 100. The offset is a compile-time constant; a variable int would not be allowed in this byte
  // list.
  const uint8_t framed[] = {0xF4, offset, 0, 0, 0, 0x90, 0x45, 0x64};
  ASSERT_TRUE(start.Engine()->GetMidi()->Ring2().WriteBytes(framed, sizeof framed));
  int first = -1;
  for (int tick = 0; tick < 4 && first < 0; ++tick) {
    // Tick returns which of the channel's alternating buffers to read.
    const int index = gLastDriver->Tick();
    const auto* left = static_cast<const float*>(gLastDriver->Buffers()[0].buffers[index]);
    // Finds the first sample that is not silent, counted from the first tick: sample 37 of tick 0
    // gives 37, sample 5 of tick 1 gives 261. The search ends at the first hit, and complete
    // silence leaves -1, which fails the lower bound below.
    for (int i = 0; i < 256 && first < 0; ++i)
      if (left[i] != 0.0f) first = tick * 256 + i;
  }
  EXPECT_GE(first, offset);
  // The sine's first sample may be exactly 0 at frame 37, in which case the first audible one is
  // 38.
  EXPECT_LE(first, offset + 1);  // a sine starts at its zero
  // The engine stops before the bank is freed, because its voices play that bank's presets.
  start.Stop();
  bank.reset();
}

}  // namespace
