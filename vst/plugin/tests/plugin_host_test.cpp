// CalderNova.so through the project's headless test host: the entry, what the instance tells the
// host (within each field's limit), the output buses read once per process, a note rendered at
// its pitch and frame, the host's floating-point environment, the transport and the state chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <utility>
#include <string>
#include <vector>

#include "platform/RegistryStore.h"
#include "platform/vst2/Vst2Host.h"
#include "vst/plugin/tests/PluginTestSupport.h"
#include "testing/CountingAllocator.h"

namespace calder::testing {
namespace {

using namespace vst2;

class PluginTest : public PluginFolderTest {
 protected:
  void SetUp() override {
    PluginFolderTest::SetUp();
    Load();
  }
  void TearDown() override {
    library_.reset();
    PluginFolderTest::TearDown();
  }
  void Load() {
    library_.reset();
    std::string error;
    library_ = Vst2Library::Load(CALDER_PLUGIN_PATH, &error);
    ASSERT_NE(library_, nullptr) << error;
  }

  std::unique_ptr<Vst2Library> library_;
};

TEST_F(PluginTest, EntryRefusesOldHostsAndDescribesTheInstrument) {
  Vst2HostAnswers old;
  old.version = 1;
  Vst2Instance refused(*library_, old);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.versionQueries, 1);

  ASSERT_NE(library_->Symbol("main"), nullptr) << "the older entry name";
  Vst2Instance instance(*library_);
  ASSERT_TRUE(instance);
  const AEffect* e = instance.Effect();
  EXPECT_EQ(e->magic, kEffectMagic);
  EXPECT_EQ(e->uniqueID, 0x57515A42);
  EXPECT_EQ(e->numPrograms, 1);
  EXPECT_EQ(e->numParams, 256);
  EXPECT_EQ(e->numInputs, 0);
  EXPECT_EQ(e->numOutputs, 2);
  // Synth, program chunks, replacing, and an editor window (the application's frame).
  EXPECT_EQ(e->flags, 0x131);
  EXPECT_EQ(instance.Dispatch(effGetPlugCategory), kPlugCategorySynth);
  EXPECT_EQ(instance.Dispatch(effGetVstVersion), 2200);
  instance.Start(44100.0f, 512);
  EXPECT_EQ(instance.wantMidiCalls, 1) << "resume asks for MIDI";
}

TEST_F(PluginTest, TextsKeepWithinTheirFields) {
  Vst2Instance instance(*library_);
  instance.Start(44100.0f, 256);
  // Buffers of exactly the field's size: a longer write is a heap overflow under ASan.
  EXPECT_EQ(instance.String(effGetParamName, 0, kParamStringBytes), "Ch.1-A");
  EXPECT_EQ(instance.String(effGetParamName, 17, kParamStringBytes), "Ch.2-B");
  EXPECT_EQ(instance.String(effGetParamName, 255, kParamStringBytes), "Ch.16-P");
  EXPECT_EQ(instance.String(effGetEffectName, 0, kEffectNameBytes), "Calder Nova VSTi");
  EXPECT_EQ(instance.String(effGetProductString, 0, kProductStringBytes), "Calder Nova VSTi");
  EXPECT_EQ(instance.String(effGetVendorString, 0, kVendorStringBytes), "Halvard Ziviridadizu");
  EXPECT_EQ(instance.String(effGetParamLabel, 17, kParamStringBytes), "");
  instance.Effect()->setParameter(instance.Effect(), 17, 0.5f);
  EXPECT_EQ(instance.Effect()->getParameter(instance.Effect(), 17), 0.5f);
  EXPECT_EQ(instance.String(effGetParamDisplay, 17, kParamStringBytes), "63");

  const struct {
    const char* text;
    intptr_t answer;
  } capabilities[] = {{"receiveVstEvents", 1}, {"RECEIVEVSTEVENTS", 1}, {"receiveVstMidiEvent", 1},
                      {"receiveVstTimeInfo", 1}, {"conformsToWindowRules", 1}, {"midiProgramNames", 1},
                      {"sendVstEvents", -1}, {"", -1}};
  for (const auto& c : capabilities)
    EXPECT_EQ(instance.Dispatch(effCanDo, 0, 0, const_cast<char*>(c.text)), c.answer) << c.text;
}

TEST_F(PluginTest, OutputBusesAreReadOncePerProcess) {
  const std::u16string key = u"Software\\Halvard Ziviridadizu\\Calder Nova VSTi\\Settings";
  const struct {
    uint32_t stored;
    int outputs;
  } cases[] = {{0, 2}, {25, 38}, {3, 6}};
  for (const auto& c : cases) {
    platform::RegistryCreateKey(platform::RegistryRoot::CurrentUser, key);
    platform::RegistrySetDword(platform::RegistryRoot::CurrentUser, key, u"Output Buses", c.stored);
    // With no instance left the next one reads the settings again, as in a new host process.
    Vst2Instance first(*library_);
    EXPECT_EQ(first.Effect()->numOutputs, c.outputs) << c.stored;
    platform::RegistrySetDword(platform::RegistryRoot::CurrentUser, key, u"Output Buses", 1);
    Vst2Instance second(*library_);
    EXPECT_EQ(second.Effect()->numOutputs, c.outputs) << "a second instance keeps the first's value";
    if (c.stored != 3) continue;
    VstPinProperties pin{};
    pin.arrangementType = 77;
    ASSERT_EQ(first.Dispatch(effGetOutputProperties, 5, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Calder Nova VSTi Bus 3");
    EXPECT_STREQ(pin.shortLabel, "CdrQ 3");
    EXPECT_EQ(pin.flags, kPinIsActive | kPinIsStereo);
    EXPECT_EQ(pin.arrangementType, 77);
    EXPECT_EQ(first.Dispatch(effGetOutputProperties, 6, 0, &pin), 0);
  }
}

// The demo bank's effects load on the loader thread while the host plays, and once in they keep a
// noise floor far below hearing (a few nanounits): silence is anything under it.
constexpr float kSilence = 1e-6f;

// Frames between the upward zero crossings of the left channel: the pitch.
double Frequency(const std::vector<float>& samples, double rate) {
  int first = -1, last = -1, crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] <= 0.0f && samples[i] > 0.0f) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

TEST_F(PluginTest, ANoteSoundsAtItsPitchFromItsFrame) {
  const std::string bank = DemoBank();
  Vst2Instance instance(*library_);
  instance.Start(48000.0f, 256);
  ASSERT_GT(instance.SetChunk(PathChunk(bank)), 0);
  // A4 on MIDI channel 1 at frame 37 of the first block.
  ASSERT_EQ(instance.SendMidi({{37, {0x90, 69, 100}}}), 1);
  std::vector<float> left;
  instance.Process(256);
  left.insert(left.end(), instance.Output(0).begin(), instance.Output(0).begin() + 256);
  for (int block = 1; block < 188; ++block) {  // about one second
    instance.Process(256);
    left.insert(left.end(), instance.Output(0).begin(), instance.Output(0).begin() + 256);
  }
  size_t start = 0;
  while (start < left.size() && std::fabs(left[start]) < kSilence) ++start;
  EXPECT_GE(start, 37u);
  EXPECT_LE(start, 40u) << "the note starts at its frame";
  const std::vector<float> steady(left.begin() + 12000, left.end());
  EXPECT_NEAR(Frequency(steady, 48000.0), 440.0, 1.0);
  double sum = 0.0;
  for (float x : steady) sum += static_cast<double>(x) * x;
  const double rms = std::sqrt(sum / static_cast<double>(steady.size()));
  EXPECT_GT(rms, 0.02);
  EXPECT_LT(rms, 0.7);
}

TEST_F(PluginTest, TheAudioPathAllocatesNothing) {
  const std::string bank = DemoBank();
  Vst2Instance instance(*library_);
  instance.Start(44100.0f, 512);
  instance.SetChunk(PathChunk(bank));
  std::vector<Vst2MidiMessage> chord = {{0, {0x90, 60, 90}}, {100, {0x90, 64, 90}}, {300, {0x90, 67, 90}}};
  std::vector<Vst2MidiMessage> release = {{5, {0x80, 60, 0}}, {6, {0x80, 64, 0}}, {7, {0x80, 67, 0}}};
  instance.SendMidi(chord);
  instance.Process(512);  // the first block may set things up
  AllocationScope scope;
  for (int block = 0; block < 50; ++block) {
    instance.SendMidi(block % 10 == 9 ? release : chord);
    instance.Process(block % 3 ? 512 : 200);
  }
  EXPECT_EQ(scope.Count(), 0u);
}

#if defined(__x86_64__)
uint16_t X87() {
  uint16_t word;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
}
// The control bits (masks, rounding, flush-to-zero, denormals-are-zero); the sticky exception
// flags in bits 0-5 record what any code computed since and are not part of the environment.
uint32_t Mxcsr() {
  uint32_t word;
  __asm__ __volatile__("stmxcsr %0" : "=m"(word));
  return word & ~0x3Fu;
}
void SetFp(uint16_t x87, uint32_t mxcsr) {
  __asm__ __volatile__("fldcw %0" : : "m"(x87));
  __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
}
#endif

TEST_F(PluginTest, EveryCallGivesTheHostItsFloatingPointEnvironmentBack) {
#if defined(__x86_64__)
  const uint16_t savedX87 = X87();
  const uint32_t savedMxcsr = Mxcsr();
  // 53-bit precision; SSE rounding up with flush-to-zero: nothing the engine sets itself.
  const uint16_t hostX87 = 0x027F;
  const uint32_t hostMxcsr = 0x1F80 | 0x4000 | 0x8000;
  SetFp(hostX87, hostMxcsr);
  Vst2Instance instance(*library_);
  EXPECT_EQ(X87(), hostX87);
  EXPECT_EQ(Mxcsr(), hostMxcsr);
  instance.Start(44100.0f, 256);
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"processEvents", [&] { instance.SendMidi({{3, {0x90, 60, 100}}}); }},
      {"processReplacing", [&] { instance.Process(256); }},
      {"setParameter", [&] { instance.Effect()->setParameter(instance.Effect(), 3, 0.25f); }},
      {"getParameter", [&] { instance.Effect()->getParameter(instance.Effect(), 3); }},
      {"getChunk", [&] { instance.GetChunk(); }},
      {"setBlockSize", [&] { instance.Dispatch(effSetBlockSize, 0, 128); }},
      {"canDo", [&] { instance.Dispatch(effCanDo, 0, 0, const_cast<char*>("receiveVstEvents")); }},
  };
  for (const auto& [name, call] : calls) {
    SetFp(hostX87, hostMxcsr);
    call();
    EXPECT_EQ(X87(), hostX87) << name;
    EXPECT_EQ(Mxcsr(), hostMxcsr) << name;
  }
  instance.Close();
  SetFp(savedX87, savedMxcsr);
#else
  GTEST_SKIP() << "x86-64 only";
#endif
}

TEST_F(PluginTest, TransportStopSilencesAndDropsTheCarriedFrames) {
  const std::string bank = DemoBank();
  Vst2Instance instance(*library_);
  instance.Start(44100.0f, 1000);  // engine blocks of 250 frames
  instance.SetChunk(PathChunk(bank));
  instance.SendMidi({{0, {0x90, 69, 100}}});
  for (int i = 0; i < 20; ++i) instance.Process(100);  // the note sounds; 150 frames carried
  const std::vector<float>& out = instance.Output(0);
  float peak = 0.0f;
  for (int i = 0; i < 100; ++i) peak = std::max(peak, std::fabs(out[static_cast<size_t>(i)]));
  ASSERT_GT(peak, 0.01f);
  // Playing -> stopped: silent from the first frame of the call.
  instance.Answers().timeInfo.flags = kTempoValid;
  instance.Process(100);
  for (int i = 0; i < 100; ++i) ASSERT_LT(std::fabs(out[static_cast<size_t>(i)]), kSilence) << i;
}

TEST_F(PluginTest, TheChunkBringsBackBankAndMultisetup) {
  const std::string bank = DemoBank();
  Vst2Instance first(*library_);
  first.Start(44100.0f, 256);
  const std::vector<uint8_t> empty = first.GetChunk();
  ASSERT_GE(empty.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(empty.begin(), empty.begin() + 4), (std::vector<uint8_t>{0, 1, 0, 0}))
      << "an empty instance: no path";
  first.SetChunk(PathChunk(bank));
  // Channel 1 plays preset 1 from a MIDI program change: the live state goes into the chunk.
  first.SendMidi({{0, {0xC0, 1, 0}}});
  first.Process(256);
  const std::vector<uint8_t> saved = first.GetChunk();
  const std::vector<uint8_t> path = PathChunk(bank);
  ASSERT_GT(saved.size(), path.size());
  EXPECT_TRUE(std::equal(path.begin(), path.end(), saved.begin()));
  first.Close();

  Vst2Instance second(*library_);
  second.Start(48000.0f, 512);
  ASSERT_EQ(second.SetChunk(saved), static_cast<intptr_t>(saved.size()));
  EXPECT_EQ(second.GetChunk(), saved);
  MidiProgramName record{};
  EXPECT_EQ(second.Dispatch(effGetCurrentMidiProgram, 0, 0, &record), 1);
  EXPECT_EQ(record.midiProgram, 1);
  EXPECT_STREQ(record.name, "Saw Lead");
}

// The editor under an X server, in a host with windows (vst_editor_host): each instance's frame
// becomes a child of its own host window on effEditOpen and shows that instance's bank, clicks reach
// it while the host pumps effEditIdle, effEditClose takes it out again (and a second open brings it
// back), and the plug-in leaves the host's signal and terminate handlers alone.
TEST_F(PluginTest, TheEditorLivesInTheHostsWindow) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  if (std::system("command -v xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  const std::string bank = DemoBank();
  std::filesystem::create_directories(folder_ + "/other");
  const std::string other = folder_ + "/other/Other.kvb";
  ASSERT_EQ(std::system((std::string(CALDER_BANK_TOOL) + " demo " + other + " > /dev/null").c_str()), 0);
  const std::string out = folder_ + "/editor.txt";
  const std::string command = "xvfb-run -a -s '-screen 0 2048x1024x24' " + std::string(CALDER_EDITOR_HOST) + " " +
                              CALDER_PLUGIN_PATH + " " + folder_ + " " + bank + " " + other + " > " + out + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(out);
  std::map<std::string, std::string> seen;
  std::string text, line;
  while (std::getline(in, line)) {
    text += line + "\n";
    const size_t eq = line.find('=');
    if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const char* key : {"hasEditor0", "open0", "open1", "children0", "children1", "shot0", "shot1", "click", "reopen",
                          "childrenReopened", "handlersKept"})
    EXPECT_EQ(seen[key], "1") << key << "\n" << text;
  for (const char* key : {"childrenAfterClose0", "childrenAfterClose1"})
    EXPECT_EQ(seen[key], "0") << key << ": the frame leaves the host's window on close\n" << text;
  EXPECT_GT(std::atoi(seen["instancesDiffer"].c_str()), 0) << "each instance shows its own bank\n" << text;
  EXPECT_GT(std::atoi(seen["clickChanged"].c_str()), 0) << "the click reached the editor\n" << text;
  EXPECT_GE(std::atoi(seen["rect0"].c_str()), 900) << "the rectangle holds the whole frame\n" << text;
}

}  // namespace
}  // namespace calder::testing
