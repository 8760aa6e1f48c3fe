// calder-bank killed while it saves over a bank from elsewhere, at random moments of the save:
// the next save of that bank leaves nothing behind but the bank file and the pool files it names
// (no temporary files of the dead processes, no pool files they had written, none of the bank it
// replaced).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "model/TesselData.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselPreset.h"
#include "model/TesselSample.h"
#include "tools/calder-bank/DemoBank.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class BankSaveKill : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  }
  void SetUp() override {
    char pattern[] = "/tmp/calder-bank-kill-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    target_ = dir_ + "/Target/Bank.kvb";
    fs::create_directories(dir_ + "/Target");
    // The bank on disk: the demo bank. The one saved over it: another bank with large samples, so
    // that its save lasts long enough to be cut anywhere.
    ASSERT_EQ(TsSaveBankFile(*std::unique_ptr<CTesselData>(MakeDemoBank()), target_, kTesselFormatNative), 0);
    CTesselData source;
    auto* preset = new CTesselPreset();
    preset->SetName(5, u"Large");
    source.presets->SetAt(0, preset);
    for (int i = 1; i <= 6; ++i) {
      auto* sample = new CTesselSample();
      sample->SetName(u"Noise", 5);
      sample->channelMode = 1;
      ASSERT_TRUE(sample->AllocateChannelData(1 << 20, 2));
      auto* data = static_cast<int16_t*>(sample->GetChannelData(0));
      for (int f = 0; f < (1 << 20); ++f) data[f] = static_cast<int16_t>(f * (i + 7));
      source.samples->SetAt(i, sample);
    }
    source_ = dir_ + "/Source.kvb";
    ASSERT_EQ(TsSaveBankFile(source, source_, kTesselFormatNative), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts `calder-bank roundtrip SOURCE TARGET`.
  pid_t StartSave() const {
    std::string tool = CALDER_BANK_TOOL, verb = "roundtrip", in = source_, out = target_;
    char* argv[] = {tool.data(), verb.data(), in.data(), out.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    if (posix_spawn(&child, tool.c_str(), &actions, nullptr, argv, environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
  }

  // Every file and folder below the target's folder, by its path relative to it.
  std::set<std::string> Entries() const {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ + "/Target"))
      entries.insert(fs::relative(entry.path(), dir_ + "/Target").string());
    return entries;
  }

  // Waits until the running save has made its first new file (the entries differ from `before`).
  bool WaitForTheSaveToWrite(pid_t child, const std::set<std::string>& before) const {
    while (Entries() == before) {
      if (::waitpid(child, nullptr, WNOHANG) == child) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  // The bank file at the target and the pool files it names (with their folder); empty when it
  // does not load.
  std::set<std::string> Named() const {
    CTesselData* bank = nullptr;
    const int result = TsLoadBankFile(target_, 0, &bank);
    std::unique_ptr<CTesselData> owner(bank);
    if (result != 0) return {};
    std::set<std::string> named = {"Bank.kvb", "SamplePool"};
    for (int i = 0; i < bank->samples->Count(); ++i)
      if (const CTesselSample* s = bank->samples->At(i))
        named.insert("SamplePool/" + fs::path(CTesselPCFile::PoolPath(target_, s->poolNumber, false)).filename().string());
    return named;
  }

  std::string dir_;
  std::string source_;
  std::string target_;
};

TEST_F(BankSaveKill, TheSaveAfterFiveKilledSavesLeavesOnlyTheBankAndThePoolFilesItNames) {
  // An uninterrupted save, on a copy of the folder, tells how long its writing lasts here.
  const std::set<std::string> before = Entries();
  fs::copy(dir_ + "/Target", dir_ + "/Kept", fs::copy_options::recursive);
  pid_t child = StartSave();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WaitForTheSaveToWrite(child, before));
  const Clock::time_point writing = Clock::now();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - writing);
  fs::remove_all(dir_ + "/Target");
  fs::rename(dir_ + "/Kept", dir_ + "/Target");

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int littered = 0;
  for (int run = 0; run < 5; ++run) {
    const std::set<std::string> now = Entries();
    child = StartSave();
    ASSERT_GT(child, 0);
    if (WaitForTheSaveToWrite(child, now)) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, saveTime.count())(random)));
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    littered += Entries() != Named();
  }
  EXPECT_GT(littered, 0) << "no kill fell amid a save (each save wrote for " << saveTime.count() << " us)";

  child = StartSave();
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::set<std::string> named = Named();
  EXPECT_EQ(named.size(), 8u) << "the bank saved, with its 6 pool files";
  EXPECT_EQ(Entries(), named);
}

}  // namespace
