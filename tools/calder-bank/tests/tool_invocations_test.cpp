// What a user meets on the command line: each tool invocation gives the exit status and the
// message it should, damaged input included, and the files the tools write are what they say.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/TesselEngineStart.h"
#include "model/TesselData.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselPreset.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"
#include "platform/RegistryStore.h"
#include "tools/calder-bank/DemoBank.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error together
};

Outcome RunCommand(const std::string& command) {
  Outcome run;
  FILE* pipe = ::popen(("(" + command + ") 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int raw = ::pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return run;
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

class ToolInvocations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  }
  void SetUp() override {
    dir = fs::temp_directory_path() / ("calder-tools-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "copy");
    fs::create_directories(dir / "bad");
    ASSERT_EQ(RunCommand(Bank() + " demo " + P("demo.kvb")).status, 0);
    std::ofstream(P("notes.txt")) << "0 90 45 64\n22050 80 45 40\n";
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string P(const std::string& name) const { return (dir / name).string(); }
  static std::string Bank() { return CALDER_BANK_TOOL; }
  static std::string Render() { return CALDER_RENDER_TOOL; }
  static std::string Probe() { return CALDER_FXPROBE_TOOL; }
  static std::string Library() { return CALDER_LIBRARY_TOOL; }
  static std::string Live() { return CALDER_LIVE_TOOL; }
  std::string RenderDemo(const std::string& more) const {
    return Render() + " --bank " + P("demo.kvb") + " --script " + P("notes.txt") + " --seconds 1 " + more;
  }

  // The demo bank saved after `change`.
  std::string SaveChangedDemo(const std::string& name, void (*change)(CTesselData&)) const {
    std::unique_ptr<CTesselData> bank(MakeDemoBank());
    change(*bank);
    EXPECT_EQ(TsSaveBankFile(*bank, P(name), kTesselFormatNative), 0);
    return P(name);
  }

  fs::path dir;
};

TEST_F(ToolInvocations, EachInvocationGivesItsStatusAndMessage) {
  // Damaged inputs.
  const auto demo = Bytes(P("demo.kvb"));
  WriteBytes(P("bad/cut.kvb"), std::vector<uint8_t>(demo.begin(), demo.begin() + static_cast<long>(demo.size() / 2)));
  // Damaged inside, its length intact: every 97th byte past the header changed.
  std::vector<uint8_t> flipped = demo;
  for (size_t i = 64; i < flipped.size(); i += 97) flipped[i] ^= 0xA5;
  WriteBytes(P("bad/inside.kvb"), flipped);
  // A file whose every write fails for want of room.
  fs::create_symlink("/dev/full", dir / "full.wav");
  fs::copy_file(P("demo.kvb"), P("copy/demo.kvb"));  // without its SamplePool/
  WriteBytes(P("header.mid"), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96});
  WriteBytes(P("days.mid"), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0, 0, 11,
                             0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00});
  // No notes, its end of track four quarters in (2 s at the default tempo).
  WriteBytes(P("empty.mid"), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0, 0, 5,
                              0x83, 0x00, 0xFF, 0x2F, 0x00});
  std::ofstream(P("huge.txt")) << "9223372036854775807 90 3C 64\n";
  std::ofstream(P("cr.txt")) << "0 90 45 64\r11025 80 45 40\r";
  // A zone naming a sample the bank lacks; a folder the tool may not write in (permissions bind
  // every user but the superuser: the tool runs as another one then).
  const std::string dangling = SaveChangedDemo("dangling.kvb", [](CTesselData& bank) {
    bank.presets->At(2)->voices->At(0)->zones->At(0)->sampleNumber = 9;
  });
  fs::create_directories(dir / "limit");
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                      fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
  const std::string user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";

  struct Case {
    std::string command;
    int status;
    std::string message;  // a part of the output
  };
  const std::vector<Case> cases = {
      {Render() + " --help", 0, "usage: calder-render --bank FILE"},
      {Render() + " --version", 0, "calder-render 0."},
      {Bank() + " --help", 0, "sample numbers start at 1"},
      {Bank() + " --version", 0, "calder-bank 0."},
      {Probe() + " --help", 0, "usage: fxprobe LIB"},
      {Probe() + " --version", 0, "fxprobe 0."},
      {Library() + " --help", 0, "usage: calder-library"},
      {Library() + " --version", 0, "calder-library 0."},
      {Live() + " --help", 0, "usage: calder-live"},
      {Live() + " --version", 0, "calder-live 0."},
      {Live() + " --loud", 2, "unknown option --loud"},
      {Render() + " --script " + P("notes.txt") + " --out " + P("x.wav"), 2, "--bank is missing"},
      {Render(), 2, "usage: calder-render --bank FILE"},
      {RenderDemo("--out " + P("x.wav") + " --loud"), 2, "unknown option --loud"},
      {RenderDemo("--out"), 2, "missing value after --out"},
      {RenderDemo("--program -3 --out " + P("x.wav")), 2, "--program must be 0..32767"},
      {RenderDemo("--program 1.5 --out " + P("x.wav")), 2, "--program needs a whole number, not '1.5'"},
      {RenderDemo("--rate 44100.5 --out " + P("x.wav")), 2, "--rate needs a whole number"},
      {RenderDemo("--buffer many --out " + P("x.wav")), 2, "--buffer needs a number, not 'many'"},
      {Render() + " --bank " + P("demo.kvb") + " --script " + P("notes.txt") + " --seconds -2 --out " + P("x.wav"), 2,
       "--seconds must be more than 0"},
      {RenderDemo("--program 99 --out " + P("x.wav")), 1, "there is no program 99 (its presets: 0, 1, 2"},
      {Render() + " --bank " + P("bad/cut.kvb") + " --script " + P("notes.txt") + " --out " + P("x.wav"), 1,
       "cannot load the bank (result 4): damaged bank"},
      {Render() + " --bank " + P("copy/demo.kvb") + " --program 0 --script " + P("notes.txt") + " --out " + P("x.wav"), 3,
       "pool file " + P("copy/SamplePool/demoSL001.kbl") + " is missing"},
      {RenderDemo("--out " + P("x.ogg")), 2, "cannot tell the format from the name"},
      {Render() + " --bank " + P("demo.kvb") + " --midi " + P("header.mid") + " --out " + P("x.wav"), 1, "no track"},
      {Render() + " --bank " + P("demo.kvb") + " --midi " + P("empty.mid") + " --out " + P("x.wav"), 0,
       "0 events, 88200 frames (2.000 s)"},
      {Render() + " --bank " + P("demo.kvb") + " --midi " + P("days.mid") + " --out " + P("x.wav"), 1,
       "a render is at most 3600 s long"},
      {Render() + " --bank " + P("demo.kvb") + " --script " + P("huge.txt") + " --out " + P("x.wav"), 1, "is too large"},
      {Render() + " --bank " + P("demo.kvb") + " --script " + P("bad") + " --out " + P("x.wav"), 1,
       "cannot read " + P("bad") + ": Is a directory"},
      {Render() + " --bank " + P("demo.kvb") + " --script " + P("none.txt") + " --out " + P("x.wav"), 1,
       "cannot read " + P("none.txt") + ": No such file"},
      {Render() + " --bank " + P("bad") + " --script " + P("notes.txt") + " --out " + P("x.wav"), 1,
       "a folder, not a bank file"},
      {Render() + " --bank " + P("demo.kvb") + " --program 0 --script /dev/stdin --out " + P("x.wav") + " < " +
           P("notes.txt"),
       0, "2 events"},
      {Live() + " --driver Null --script " + P("bad") + " --seconds 1", 1, "cannot read " + P("bad") + ": Is a directory"},
      {Render() + " --bank " + P("demo.kvb") + " --program 0 --script " + P("cr.txt") + " --out " + P("x.wav"), 0, "2 events"},
      // The reader's reason, as calder-render gives it, and the file system's, in words, in place
      // of the result's.
      {Bank() + " roundtrip " + P("bad/cut.kvb") + " " + P("bad/out.kvb"), 1,
       P("bad/cut.kvb") + ": damaged bank: its form length ("},
      {Bank() + " dump " + P("bad/cut.kvb"), 1, P("bad/cut.kvb") + ": damaged bank: its form length ("},
      {Bank() + " dump " + dangling, 0, "preset 2 voice 0 zone 0 can never sound: sample 9: the bank has no such sample"},
      {Render() + " --bank " + dangling + " --program 0 --script " + P("notes.txt") + " --out " + P("x.wav"), 0,
       "warning: preset 2 voice 0 zone 0 can never sound: sample 9"},
      {user + Bank() + " demo " + P("locked/demo.kvb"), 1,
       P("locked/demo.kvb") + ": cannot create " + P("locked/demo.kvb") + ": permission denied"},
      {"ulimit -f 64; " + Bank() + " demo " + P("big.kvb"), 1, ": file too large"},
      // A save that made the pool folder and failed takes it away again (checked below).
      {"ulimit -f 64; " + Bank() + " roundtrip " + P("demo.kvb") + " " + P("limit/big.kvb"), 1,
       P("limit/big.kvb") + ": cannot write " + P("limit/SamplePool/big")},
      {Bank() + " dump " + P("bad/inside.kvb"), 1, P("bad/inside.kvb") + ": damaged bank: its "},
      {Bank() + " dump " + P("copy/demo.kvb"), 1, P("copy/demo.kvb") + ": sample 1: its pool file is missing or damaged"},
      {Render() + " --bank " + P("bad/inside.kvb") + " --script " + P("notes.txt") + " --out " + P("x.wav"), 1,
       "cannot load the bank (result 4): damaged bank: its "},
      {RenderDemo("--out " + P("full.wav")), 1, "cannot write " + P("full.wav") + ": disk full"},
      {"ulimit -f 64; " + RenderDemo("--out " + P("big.wav")), 1, "cannot write " + P("big.wav") + ": file too large"},
      {"ulimit -f 64; " + RenderDemo("--out " + P("big.aif")), 1, "cannot write " + P("big.aif") + ": file too large"},
      {"ulimit -f 1; " + Bank() + " export " + P("demo.kvb") + " 1 " + P("part.wav"), 1,
       "cannot write " + P("part.wav") + ": file too large"},
      {"ulimit -f 8; " + Library() + " --db " + P("limit.db") + " index " + P("copy"), 1,
       "limit.db: cannot be written: file too large"},
      {"ulimit -f 1; " + Probe() + " delay --impulse --seconds 1 --out " + P("fx.wav"), 1, "File too large"},
      {Bank() + " frob " + P("demo.kvb"), 2, "unknown command frob"},
      {Bank() + " dump", 2, "wrong number of arguments for dump"},
      {Bank() + " export " + P("demo.kvb") + " 0 " + P("s.wav"), 2, "a sample number from 1"},
      {Bank() + " export " + P("demo.kvb") + " 1 " + P("s.mp3"), 2, "writes .wav, .aif or .aiff files, not"},
      {Bank() + " export " + P("demo.kvb") + " 9 " + P("s.wav"), 1, "no sample with data at index 9"},
      {Probe() + " libdelay.so", 0, "name: "},
      {"cd " + P("") + " && " + Probe() + " notes.txt", 1, "cannot load ./notes.txt"},  // the file here, not a search
      {Probe() + " delay --sine abc", 2, "--sine needs a number, not 'abc'"},
      {Probe() + " delay --set 1=loud", 2, "--set needs INDEX=VALUE"},
      {Probe() + " delay --set 99=1", 2, "the library has"},
      {Probe() + " delay --set 0=1e99", 2, "--set 0=1e+99: the parameter takes 0..100"},
      {Probe() + " delay --set 3=1.5", 2, "--set 3=1.5: the parameter takes whole numbers"},
      {Probe() + " delay --set 0=50 --set 3=2", 0, "value 50"},
      {Probe() + " delay --out " + P("fx.wav"), 2, "--out needs a signal"},
      {Probe() + " --rate 44100", 2, "the effect library comes first"},
      {Probe() + " nosuchfx", 2, "no effect library nosuchfx"},
      {Library() + " --db " + P("library.db") + " reindex " + P("copy"), 2, "unknown command: reindex"},
      {Library() + " --db", 2, "--db needs a FILE"},
  };
  for (const Case& c : cases) {
    const Outcome run = RunCommand(c.command);
    EXPECT_EQ(run.status, c.status) << c.command << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.command << "\n" << run.output;
  }
  EXPECT_FALSE(fs::exists(P("bad/out.kvb")));  // a failed round trip leaves no file behind
  EXPECT_TRUE(fs::is_empty(dir / "limit"));    // nor a pool folder it made
  for (const char* partial : {"big.wav", "big.aif", "part.wav"})  // nor a failed render or export
    EXPECT_FALSE(fs::exists(P(partial))) << partial;
  EXPECT_TRUE(fs::is_symlink(dir / "full.wav"));  // a device under the name stays
  EXPECT_FALSE(fs::exists(P("library.db")));    // nor does a command the library tool does not know
}

// "Pluck" plays the demo's 4.8 s beat sample straight, at its own pitch for key 57.
void PluckPlaysTheBeat(CTesselData& bank) {
  CTesselSampleZone* zone = bank.presets->At(2)->voices->At(0)->zones->At(0);
  zone->sampleNumber = 4;
  zone->rootKey = 57;
}

// The pool file of the beat sample of the bank `stem` in `dir`: the largest of its pool files.
fs::path BeatPoolFile(const fs::path& dir, const std::string& stem) {
  fs::path pool;
  for (const auto& entry : fs::directory_iterator(dir / "SamplePool"))
    if (entry.path().filename().string().rfind(stem + "SL", 0) == 0 &&
        (pool.empty() || fs::file_size(entry.path()) > fs::file_size(pool)))
      pool = entry.path();
  return pool;
}

// A pool file cut short while a streamed render reads it: the render plays what it could read,
// names the file and the reason, and ends with status 4, for the file it wrote is not the render
// asked for. (The render writes to a pipe this test reads: it waits for the test, which cuts the
// file once the first frames have come, long before the voice reaches the data beyond its
// preload.)
TEST_F(ToolInvocations, AStreamedRenderNamesThePoolFileCutShortUnderIt) {
  SaveChangedDemo("long.kvb", &PluckPlaysTheBeat);
  std::ofstream(P("pluck.txt")) << "0 90 39 64\n";
  const std::string render = Render() + " --bank " + P("long.kvb") + " --stream --program 2 --script " + P("pluck.txt") +
                             " --seconds 4 --out -";
  const Outcome whole = RunCommand(render + " > /dev/null");
  EXPECT_EQ(whole.status, 0) << whole.output;
  const fs::path pool = BeatPoolFile(dir, "long");
  ASSERT_GT(fs::file_size(pool), 300000u) << "the beat sample's pool file";

  FILE* pipe = ::popen((render + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output(4096, '\0');
  output.resize(std::fread(output.data(), 1, output.size(), pipe));  // the render has begun
  fs::resize_file(pool, 70000);  // the preload whole, the rest gone
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int raw = ::pclose(pipe);
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 4);
  const std::string expected = "calder-render: error: cannot stream from " + pool.string() +
                               ": the file ends before the sample's data does (";
  EXPECT_NE(output.find(expected), std::string::npos) << output.substr(output.find("calder-render"));
  EXPECT_NE(output.find("so - is damaged"), std::string::npos);
}

// The same live: calder-live streaming the bank (as the settings ask) names the pool file cut
// short under it as soon as the streamer meets it, and plays on to its end.
TEST_F(ToolInvocations, LivePlaybackNamesThePoolFileCutShortUnderIt) {
  using namespace calder::platform;
  setenv("CALDER_REGISTRY_DIR", P("registry").c_str(), 1);
  ASSERT_EQ(RunCommand(Live() + " --list").status, 0);  // the driver list made
  const std::string out = P("live.wav");
  ASSERT_EQ(RegistrySetString(RegistryRoot::LocalMachine, u"Software\\ASIO\\File", u"Path",
                              std::u16string(out.begin(), out.end())),
            0);
  ASSERT_EQ(RegistryCreateKey(RegistryRoot::CurrentUser, kTesselSettingsKey), 0);
  RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Streaming Enable", 1);
  RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Streaming Max Voice Count", 16);
  RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Streaming Preroll", 500);
  SaveChangedDemo("long.kvb", &PluckPlaysTheBeat);
  const fs::path pool = BeatPoolFile(dir, "long");
  std::ofstream(P("pluck.txt")) << "0 90 39 64\n";

  FILE* pipe = ::popen((Live() + " --driver File --bank " + P("long.kvb") + " --program 2 --script " +
                        P("pluck.txt") + " --seconds 3 2>&1")
                           .c_str(),
                       "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char line[4096];
  // Once it plays (the note starts as it says so), the file loses all but the preload.
  while (output.find("calder-live: File") == std::string::npos && std::fgets(line, sizeof line, pipe)) output += line;
  fs::resize_file(pool, 70000);
  while (std::fgets(line, sizeof line, pipe)) output += line;
  const int raw = ::pclose(pipe);
  unsetenv("CALDER_REGISTRY_DIR");
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << output;
  EXPECT_NE(output.find("calder-live: error: cannot stream from " + pool.string() +
                        ": the file ends before the sample's data does ("),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("calder-live: stopped"), std::string::npos) << output;
}

TEST_F(ToolInvocations, TheOutputIsTheFormatItsNameSays) {
  ASSERT_EQ(RunCommand(RenderDemo("--program 0 --out " + P("x.flac"))).status, 0);
  const auto flac = Bytes(P("x.flac"));
  ASSERT_GE(flac.size(), 4u);
  EXPECT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
  ASSERT_EQ(RunCommand(RenderDemo("--program 0 --out " + P("x.aif"))).status, 0);
  const auto aiff = Bytes(P("x.aif"));
  ASSERT_GE(aiff.size(), 12u);
  EXPECT_EQ(std::string(aiff.begin(), aiff.begin() + 4), "FORM");

  // WAV on standard output: the audio alone there, the status lines on standard error.
  ASSERT_EQ(RunCommand(RenderDemo("--program 0 --out - > " + P("piped.wav") + " 2> " + P("status.txt"))).status, 0);
  ASSERT_EQ(RunCommand(RenderDemo("--program 0 --out " + P("direct.wav"))).status, 0);
  EXPECT_EQ(Bytes(P("piped.wav")), Bytes(P("direct.wav")));
  std::ifstream status(P("status.txt"));
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(status), {}).find("calder-render: peak"), std::string::npos);

  // Common readers take every tool's WAV without a warning.
  ASSERT_EQ(RunCommand(Probe() + " delay --impulse --seconds 0.1 --out " + P("fx.wav")).status, 0);
  ASSERT_EQ(RunCommand(Bank() + " export " + P("demo.kvb") + " 1 " + P("sine.wav")).status, 0);
  for (const char* name : {"direct.wav", "fx.wav", "sine.wav"}) {
    const Outcome soxi = RunCommand("soxi " + P(name));
    EXPECT_EQ(soxi.status, 0) << name;
    EXPECT_EQ(soxi.output.find("WARN"), std::string::npos) << name << "\n" << soxi.output;
  }
}

TEST_F(ToolInvocations, HostileBanksRenderWithoutCrashOrHang) {
  // A gap in the preset list (a deleted preset), and a storm of links between two presets.
  const std::string hole = SaveChangedDemo("hole.kvb", [](CTesselData& b) { b.presets->SetAt(1, nullptr); });
  const std::string storm = SaveChangedDemo("storm.kvb", [](CTesselData& b) {
    for (int i = 0; i < 200; ++i) {
      b.presets->At(0)->AddLink(1);
      b.presets->At(1)->AddLink(0);
    }
  });
  for (const std::string& bank : {hole, storm}) {
    const Outcome run = RunCommand(Render() + " --bank " + bank + " --script " + P("notes.txt") + " --out " + P("x.wav"));
    EXPECT_EQ(run.status, 0) << bank << "\n" << run.output;
  }
  // A sample without a sample rate is refused when its pool file is read (its file named), so it is
  // never exported as a WAV file with rate 0.
  const std::string noRate = SaveChangedDemo("norate.kvb", [](CTesselData& b) { b.samples->At(1)->sampleRate = 0; });
  const Outcome run = RunCommand(Bank() + " export " + noRate + " 1 " + P("norate.wav"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("SamplePool/norateSL001.kbl: its header gives an impossible sample rate"), std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(P("norate.wav")));
}

}  // namespace
