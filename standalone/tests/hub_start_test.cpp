// The stand-alone engine start behind the instrument's hub: the document applies the settings, the
// hub makes the engine and its audio device through the stand-alone starter, names the buses after
// the driver's outputs, and the document answers the driver's reset requests (over the null driver
// and the fake ring device).
#include <gtest/gtest.h>

#include <memory>

#include "engine/TesselEngine.h"
#include "engine/TesselEngineBlock.h"
#include "engine/TesselMidi.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselNexus.h"
#include "model/TesselPlatform.h"
#include "platform/RegistryStore.h"
#include "platform/audio/AudioDriver.h"
#include "platform/midi/MidiSystem.h"
#include "standalone/TesselStandaloneStarter.h"
#include "vst/TesselMatrixEngine.h"
#include "vst/VosskMidi.h"
#include "vst/tests/AsioTestSupport.h"

using namespace calder::platform;
using namespace calder::testing;

namespace {

class HubStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gTesselPlatform) {
      gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
      ownsPlatform_ = true;
    }
    gNextDriverConfig = CNullAudioDriver::Config{};
    gDriversMade = 0;
    RegisterTestDriverClass();
    AddDriverKey(u"Test Driver", kTestDriverClass);
    RegistryCreateKey(RegistryRoot::CurrentUser, kTesselSettingsKey);
    starter_.ringDevice = [] { return std::unique_ptr<VRingDevice>(new CFakeRingDevice); };
  }
  void TearDown() override {
    document_.reset();
    if (ownsPlatform_) {
      delete gTesselPlatform;
      gTesselPlatform = nullptr;
    }
  }
  void Set(const char16_t* name, uint32_t value) {
    RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, name, value);
  }
  TesselNexus& Hub(CTesselStandaloneStarter* starter = nullptr) {
    document_ = std::make_unique<CTesselDoc>();
    TesselNexus& hub = *document_->CreateNexus();
    hub.SetEngineStarter(starter ? starter : &starter_);
    return hub;
  }
  // The driver asks for a reset from its own thread, as a device does.
  static void RequestReset() {
    ASSERT_NE(gLastDriver, nullptr);
    ASSERT_NE(gLastDriver->Callbacks(), nullptr);
    gLastDriver->Callbacks()->asioMessage(kAudioResetRequest, 0, nullptr, nullptr);
  }

  ScratchRegistry registry_;
  CTesselStandaloneStarter starter_{nullptr};
  std::unique_ptr<CTesselDoc> document_;
  bool ownsPlatform_ = false;
};

TEST_F(HubStart, TheDriverHostPlaysTheHubsEngineAndItsResetsAreAnswered) {
  gNextDriverConfig.outputs = 4;
  gNextDriverConfig.preferredBuffer = 512;
  Set(u"Use Optimal Buffer Size", 1);
  TesselNexus& hub = Hub();
  ASSERT_TRUE(ApplyEngineSettings(*document_, 0, 0));
  EXPECT_EQ(gDriversMade, 2) << "opened, then once more for the buses the restored multisetup uses";
  CTesselEngine* engine = hub.GetEngine();
  ASSERT_NE(dynamic_cast<CTesselMatrixEngine*>(engine), nullptr) << "the driver host's engine";
  EXPECT_EQ(engine->GetSampleRate(), 44100);
  EXPECT_EQ(engine->GetBlockSize(), ComputeEngineBlockSize(512, 44100));
  ASSERT_NE(hub.GetDriver(), nullptr);
  EXPECT_TRUE(hub.GetDriver()->IsRunning());
  EXPECT_EQ(hub.GetMidiSink()->GetEngine(), engine) << "the MIDI sink plays the engine";
  // The buses are the driver's output pairs.
  std::u16string name;
  bool active = false;
  EXPECT_TRUE(hub.GetOutputBusName(1, name, active));
  EXPECT_EQ(name, u"Out 3");
  EXPECT_FALSE(hub.GetOutputBusName(2, name, active)) << "four outputs are two buses";

  // A reset at the same rate and block: the driver is opened again and its buffers made anew for
  // the same engine.
  EXPECT_FALSE(document_->PollDriver());
  const int made = gDriversMade;
  RequestReset();
  EXPECT_TRUE(document_->PollDriver());
  EXPECT_FALSE(document_->PollDriver()) << "each request is answered once";
  EXPECT_EQ(gDriversMade, made + 1);
  EXPECT_EQ(hub.GetEngine(), engine);
  EXPECT_TRUE(hub.GetDriver()->IsRunning());

  // The device moved to another rate: the engine starts again at the driver's rate, the bank stays.
  CTesselDataManager* bank = hub.GetDataManager();
  gNextDriverConfig.rate = 48000;
  gNextDriverConfig.acceptedRates = {48000};
  RequestReset();
  EXPECT_TRUE(document_->PollDriver());
  ASSERT_NE(hub.GetEngine(), nullptr);
  EXPECT_EQ(hub.GetEngine()->GetSampleRate(), 48000);
  EXPECT_EQ(hub.GetDataManager(), bank);
  EXPECT_TRUE(hub.GetDriver()->IsRunning());

  // Closing writes the settings, the buffer the block came from among them.
  document_.reset();
  std::u16string type;
  RegistryGetString(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Audio Type", &type);
  EXPECT_EQ(type, u"ASIO");
  EXPECT_EQ(RegistryGetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Buffer Size", 0), 512u);
  EXPECT_EQ(RegistryGetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Sample Rate", 0), 48000u);
}

TEST_F(HubStart, TheRingOutputIsOneBusAndAFailedDeviceStillGivesAnEngine) {
  RegistrySetString(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Audio Type", u"DirectSound");
  Set(u"Buffer Size", 256);
  TesselNexus& hub = Hub();
  ASSERT_TRUE(ApplyEngineSettings(*document_, 0, 0));
  ASSERT_NE(hub.GetEngine(), nullptr);
  EXPECT_EQ(hub.GetEngine()->GetBlockSize(), 256);
  EXPECT_EQ(hub.GetDriver(), nullptr);
  std::u16string name;
  bool active = true;
  EXPECT_TRUE(hub.GetOutputBusName(0, name, active));
  EXPECT_EQ(name, u"DirectSound");
  EXPECT_EQ(starter_.LastResult(), 0);

  // A driver that is not there: the engine exists, no audio runs, the start says so.
  RegistrySetString(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Audio Type", u"ASIO");
  Set(u"ASIO Device Index", 5);
  ASSERT_TRUE(ApplyEngineSettings(*document_, 0, 0));
  ASSERT_NE(hub.GetEngine(), nullptr);
  EXPECT_EQ(starter_.LastResult(), 2);
  ASSERT_NE(hub.GetDriver(), nullptr);
  EXPECT_FALSE(hub.GetDriver()->IsRunning());
}


TEST_F(HubStart, TheHubsMidiSinkPlaysTheEngineFromTheSettingsPort) {
  auto system = std::make_unique<CFakeMidiSystem>();
  for (const char* name : {"Keys", "Q-DSP MIDI In"}) {
    system->inputs.emplace_back();
    system->inputs.back().name = name;
  }
  CFakeMidiSystem* fake = system.get();
  ASSERT_EQ(CreateMidiPortManager(std::move(system), false), 0);
  VVosskMidiPort* port = GetMidiPortManager()->FindInputPort("Keys");
  ASSERT_NE(port, nullptr);
  RegistrySetString(RegistryRoot::CurrentUser, kTesselSettingsKey, u"MIDI Input 0", u"Keys");
  {
    CTesselStandaloneStarter starter(GetMidiPortManager());
    TesselNexus& hub = Hub(&starter);
    ASSERT_TRUE(ApplyEngineSettings(*document_, 0, 0));
    EXPECT_TRUE(port->IsOpen());
    fake->Deliver(0, 0x00643C90, 0);  // a note-on from the keyboard
    EXPECT_TRUE(hub.GetEngine()->GetMidi()->Ring2().HasUnread()) << "through the hub's sink into the engine";
    // The port's name is what the settings keep.
    document_.reset();
    std::u16string name;
    RegistryGetString(RegistryRoot::CurrentUser, kTesselSettingsKey, u"MIDI Input 0", &name);
    EXPECT_EQ(name, u"Keys");
    EXPECT_FALSE(port->IsOpen()) << "closed with the engine";
  }
  DeleteMidiPortManager();
}

}  // namespace
