// The file and ALSA back ends driven through the driver interface with a callback of the test's.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/RegistryStore.h"
#include "platform/audio/AudioBackends.h"

using namespace calder::platform;

namespace {

// Exercises the file, ALSA and JACK back ends and the installed driver list through their public
// interface, with registry settings written by each test. SetUp creates a new temporary folder and
// names it in the environment before any key is written, and TearDown removes it. The buffer
// callback carries no context argument, so it finds its buffers through static members that a test
// fills in before Start. Tests wait on the atomic gSwitches to learn that callbacks have run.
class Backends : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/calder-audio-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", folder_.c_str(), 1);
    // The counter is static and would otherwise carry over from the test before.
    gSwitches = 0;
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    unsetenv("CALDER_REGISTRY_DIR");
  }
  std::u16string Key(const std::u16string& name) {
    const std::u16string key = std::u16string(kAudioDriverListKey) + u"\\" + name;
    RegistryCreateKey(RegistryRoot::LocalMachine, key);
    return key;
  }

  // The callback writes 0.25 into every created float buffer of the half it is given.
  static inline AudioBufferInfo* gInfos = nullptr;
  static inline int gCount = 0;
  static inline int gFrames = 0;
  static inline std::atomic<int> gSwitches{0};
  static void Switch(long index, bool) {
    for (int i = 0; i < gCount; ++i) {
      auto* out = static_cast<float*>(gInfos[i].buffers[index]);
      // Opposite signs let the file check notice swapped channels, and 0.25 is exact in binary, so
      // it can be compared for equality.
      for (int f = 0; f < gFrames; ++f) out[f] = i == 0 ? 0.25f : -0.25f;
    }
    gSwitches.fetch_add(1);
  }
  std::string folder_;
};

TEST_F(Backends, FileDriverWritesWhatTheHostRenders) {
  const std::u16string key = Key(u"File");
  const std::string path = folder_ + "/out.wav";
  RegistrySetString(RegistryRoot::LocalMachine, key, u"Path", std::u16string(path.begin(), path.end()));
  RegistrySetDword(RegistryRoot::LocalMachine, key, u"Real Time", 0);
  auto driver = CreateFileAudioDriver(key);
  ASSERT_TRUE(driver->Init(nullptr));
  EXPECT_EQ(driver->SetSampleRate(48000), kAudioOk);
  int32_t minimum, maximum, preferred, granularity;
  ASSERT_EQ(driver->GetBufferSize(&minimum, &maximum, &preferred, &granularity), kAudioOk);
  AudioBufferInfo infos[2];
  infos[0].channelNum = 0;
  infos[1].channelNum = 1;
  gInfos = infos;
  gCount = 2;
  // The callback reads these plain statics without a lock, so they must be set before Start and
  // left alone until Stop.
  gFrames = preferred;
  AudioCallbacks callbacks;
  callbacks.bufferSwitch = &Switch;
  ASSERT_EQ(driver->CreateBuffers(infos, 2, preferred, &callbacks), kAudioOk);
  ASSERT_EQ(driver->Start(), kAudioOk);
  while (gSwitches.load() < 10) std::this_thread::yield();
  // Stopping comes before the count is used below, because a further switch would make it disagree
  // with the file's length.
  driver->Stop();
  driver->DisposeBuffers();
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 2);
  // One switch yields one buffer: 10 switches of 256 frames would make 2560. The real count is
  // used, as more than 10 may have run before Stop.
  EXPECT_EQ(info.frames, static_cast<sf_count_t>(gSwitches.load()) * preferred);
  float frame[2];
  ASSERT_EQ(sf_readf_float(file, frame, 1), 1);
  EXPECT_EQ(frame[0], 0.25f);
  EXPECT_EQ(frame[1], -0.25f);
  sf_close(file);
}

TEST_F(Backends, AlsaNullDeviceNegotiatesIntegerFormatsAndPlays) {
  // The two arrays are paired by index. S24_3LE packs a sample into three bytes and S24_LE puts 24
  // bits into a four-byte word, hence their different types.
  const char* formats[] = {"", "S16_LE", "S24_3LE", "S24_LE", "S16_BE"};
  const int32_t types[] = {kAudioInt32LSB, kAudioInt16LSB, kAudioInt24LSB, kAudioInt32LSB24, kAudioInt16MSB};
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(formats[k]);
    const std::u16string key = Key(u"ALSA null");
    RegistrySetString(RegistryRoot::LocalMachine, key, u"Device", u"null");
    RegistrySetString(RegistryRoot::LocalMachine, key, u"Format",
                      std::u16string(formats[k], formats[k] + std::strlen(formats[k])));
    auto driver = CreateAlsaAudioDriver(key);
    ASSERT_TRUE(driver->Init(nullptr));
    AudioChannelInfo channel;
    channel.channel = 1;
    // Asked before CreateBuffers, so the sample type must already be settled once Init has
    // succeeded.
    ASSERT_EQ(driver->GetChannelInfo(&channel), kAudioOk);
    EXPECT_EQ(channel.type, types[k]);
    EXPECT_EQ(driver->CanSampleRate(48000), kAudioOk);
    AudioBufferInfo infos[2];
    infos[0].channelNum = 0;
    infos[1].channelNum = 1;
    // Without this reset, switches from the previous format would satisfy the wait below before
    // the new driver had played.
    gSwitches = 0;
    AudioCallbacks callbacks;
    // Only counts: Switch writes floats, which do not suit the integer buffers used here.
    callbacks.bufferSwitch = [](long, bool) { gSwitches.fetch_add(1); };
    ASSERT_EQ(driver->CreateBuffers(infos, 2, 128, &callbacks), kAudioOk);
    ASSERT_EQ(driver->Start(), kAudioOk);
    while (gSwitches.load() < 4) std::this_thread::yield();
    EXPECT_EQ(driver->Stop(), kAudioOk);
  }
}

TEST_F(Backends, MissingDevicesFailCleanly) {
  const std::u16string alsa = Key(u"ALSA missing");
  RegistrySetString(RegistryRoot::LocalMachine, alsa, u"Device", u"hw:29,0");
  auto pcm = CreateAlsaAudioDriver(alsa);
  EXPECT_FALSE(pcm->Init(nullptr));
  int32_t in, out;
  // The object outlives a failed Init, and queries on it must report the absent device.
  EXPECT_EQ(pcm->GetChannels(&in, &out), kAudioNotPresent);
  const std::u16string jack = Key(u"JACK missing");
  RegistrySetString(RegistryRoot::LocalMachine, jack, u"Server", u"calder-no-such-server");
  auto client = CreateJackAudioDriver(jack);
  EXPECT_FALSE(client->Init(nullptr));
  EXPECT_EQ(client->CanSampleRate(44100), kAudioNotPresent);
}

TEST_F(Backends, InstallFillsTheDriverListOnceAndKeepsSettings) {
  ASSERT_EQ(InstallAudioDrivers(), 0);
  const std::u16string alsa = std::u16string(kAudioDriverListKey) + u"\\ALSA default";
  // Changed between the two installs, so a second install that wrote its defaults again would show
  // up below.
  RegistrySetString(RegistryRoot::LocalMachine, alsa, u"Device", u"hw:1");
  ASSERT_EQ(InstallAudioDrivers(), 0);
  std::u16string name, text;
  const char16_t* expected[] = {u"ALSA default", u"File", u"JACK", u"Null"};
  // Names are compared by position, so the order of enumeration is checked as well.
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(RegistryEnumKey(RegistryRoot::LocalMachine, kAudioDriverListKey, i, &name), 0);
    EXPECT_EQ(name, expected[i]);
  }
  EXPECT_TRUE(RegistryGetString(RegistryRoot::LocalMachine, alsa, u"Device", &text));
  EXPECT_EQ(text, u"hw:1");
  AudioClassId id;
  ASSERT_TRUE(AudioClassIdFromString(kNullDriverClassId, &id));
  EXPECT_NE(CreateAudioDriver(id, std::u16string(kAudioDriverListKey) + u"\\Null"), nullptr);
  // The last group is one digit short here; in the next line it has the full twelve characters,
  // but G is not a hexadecimal digit.
  EXPECT_FALSE(AudioClassIdFromString(u"{5C7A4E21-8B1D-4C2F-9E6A-3D0B7F1A2C0}", &id));
  EXPECT_FALSE(AudioClassIdFromString(u"{5C7A4E21-8B1D-4C2F-9E6A-3D0B7F1A2C0G}", &id));
}

}  // namespace
