// A save through the instrument bridge killed at any moment leaves a whole bank on disk: the one
// before the save or the one it wrote, loadable with every preset and sample. The test runs this
// program again as a child that edits and saves in a loop, and kills it at random moments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "browser/tests/BridgeFixture.h"

extern char** environ;

namespace calder::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kChildBank[] = "CALDER_SAVE_KILL_BANK";
constexpr char kChildPipe[] = "CALDER_SAVE_KILL_FD";

class SaveKillTest : public BridgeFixture {};

// The child: opens the bank, then adds a preset and saves, over and over; it writes its scratch
// folder's path and a line feed to the pipe, then one byte before each save.
TEST_F(SaveKillTest, Child) {
  const char* bank = std::getenv(kChildBank);
  const char* pipe = std::getenv(kChildPipe);
  if (!bank || !pipe) GTEST_SKIP() << "run by KilledSavesLeaveAWholeBank";
  TesselNexus& hub = OpenFrame(false);
  ASSERT_TRUE(hub.Submit(new K8LoadFileObjectsCommand(&hub, false, false, Wide(bank)), true));
  Bridge().FinishLoad(true, false, false);
  const int fd = std::atoi(pipe);
  // The child's own scratch folder, for the parent to remove.
  const std::string line = folder_ + "\n";
  ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ScriptedMessages box;
  for (;;) {
    const char byte = 's';
    ASSERT_EQ(write(fd, &byte, 1), 1);
    ASSERT_TRUE(hub.Submit(new K8AddObjectCommand(&hub, kTagPreset, 0), true));
    ASSERT_TRUE(Bridge().Save(false));
  }
}

TEST_F(SaveKillTest, KilledSavesLeaveAWholeBank) {
  if (std::getenv(kChildBank)) GTEST_SKIP();
  std::mt19937 random(20261218);
  std::chrono::microseconds saveTime{0};
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    const std::string folder = folder_ + "/run" + std::to_string(run);
    fs::create_directories(folder);
    const std::string bank = folder + "/Bank.kvb";
    ASSERT_EQ(TsSaveBankFile(*std::unique_ptr<CTesselData>(MakeDemoBank()), bank, kTesselFormatNative), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string bankVar = std::string(kChildBank) + "=" + bank;
    const std::string fdVar = std::string(kChildPipe) + "=" + std::to_string(fds[1]);
    std::vector<std::string> environment = {bankVar, fdVar};
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SaveKillTest.Child";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    close(fds[1]);
    char byte = 0;
    std::string childFolder;
    while (read(fds[0], &byte, 1) == 1 && byte != '\n') childFolder += byte;
    ASSERT_EQ(read(fds[0], &byte, 1), 1) << "the child opened the bank";
    if (run == 0) {
      // How long one save takes here: the kills fall anywhere across three of them.
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(read(fds[0], &byte, 1), 1);
      ASSERT_EQ(read(fds[0], &byte, 1), 1);
      saveTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / 2;
    }
    std::uniform_int_distribution<int64_t> delay(0, 3 * saveTime.count() + 1000);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    if (childFolder.rfind("/tmp/", 0) == 0) fs::remove_all(childFolder);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child was saving, not stopped by a failure";
    // The bank on disk is whole: the demo presets and any number of new ones, every sample there.
    CTesselData* loaded = nullptr;
    ASSERT_EQ(TsLoadBankFile(bank, kTesselLoadMemory, &loaded), 0) << "loadable and complete";
    std::unique_ptr<CTesselData> reread(loaded);
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    EXPECT_GE(reread->presets->CountUsed(), demo->presets->CountUsed());
    EXPECT_EQ(reread->samples->CountUsed(), demo->samples->CountUsed());
    for (int i = 0; i < demo->presets->Count(); ++i)
      if (demo->presets->At(i)) {
        ASSERT_NE(reread->presets->At(i), nullptr);
        EXPECT_EQ(reread->presets->At(i)->GetName(), demo->presets->At(i)->GetName());
      }
  }
}

}  // namespace
}  // namespace calder::testing
