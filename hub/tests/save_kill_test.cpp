// The instrument's Save killed at random moments: the bank at the path is either the old one,
// whole and with its own audio, or the new one, whole; and the next save leaves nothing behind
// but the bank and the pool files it names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "hub/K8Command.h"
#include "hub/tests/HubFixture.h"
#include "model/TesselPCFile.h"

namespace calder::testing {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), folder).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// What a bank plays: its preset names and every sample's name and audio.
std::string Digest(const CTesselData& bank) {
  std::string d;
  for (int i = 0; i < bank.presets->Count(); ++i)
    if (const CTesselPreset* p = bank.presets->At(i)) d += "P" + std::to_string(i) + platform::WideToUtf8(p->GetName()) + ";";
  for (int i = 0; i < bank.samples->Count(); ++i) {
    const CTesselSample* s = bank.samples->At(i);
    if (!s) continue;
    d += "S" + std::to_string(i) + platform::WideToUtf8(s->GetName()) + ":";
    for (int c = 0; c < s->ChannelCount(); ++c)
      if (const auto* data = static_cast<const char*>(s->GetChannelData(c))) d.append(data, static_cast<size_t>(s->dataBytes));
    d += ";";
  }
  return d;
}

// The digest of the bank at `path` loaded whole; empty when it does not load cleanly.
std::string DigestOf(const std::string& path) {
  CTesselData* bank = nullptr;
  const int result = TsLoadBankFile(path, 0, &bank);
  std::unique_ptr<CTesselData> owner(bank);
  return result == 0 ? Digest(*bank) : std::string();
}

// The file layer's steps in this process: recorded, and the process killed at step `gKillAt`.
int gKillAt = -1;
std::vector<std::string> gSteps;
bool KillAtStep(const char* step) {
  if (static_cast<int>(gSteps.size()) == gKillAt) ::raise(SIGKILL);
  gSteps.emplace_back(step);
  return false;
}

class SaveKillTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    // The bank on disk ("Other") and the one saved over it ("Changed": other audio, other names).
    target_ = folder_ + "/other/Other.kvb";
    fs::create_directories(folder_ + "/other");
    std::unique_ptr<CTesselData> other(MakeDemoBank());
    ASSERT_EQ(TsSaveBankFile(*other, target_, kTesselFormatNative), 0);
    oldDigest_ = DigestOf(target_);
    std::unique_ptr<CTesselData> changed(MakeDemoBank());
    changed->presets->At(0)->SetName(7, u"Changed");
    for (int i = 0; i < changed->samples->Count(); ++i)
      if (CTesselSample* s = changed->samples->At(i))
        for (int c = 0; c < s->ChannelCount(); ++c) {
          auto* data = static_cast<uint8_t*>(s->GetChannelData(c));
          for (int b = 0; b < s->dataBytes; ++b) data[b] ^= 0x5A;
        }
    changedPath_ = folder_ + "/Changed.kvb";
    ASSERT_EQ(TsSaveBankFile(*changed, changedPath_, kTesselFormatNative), 0);
    newDigest_ = DigestOf(changedPath_);
    ASSERT_FALSE(oldDigest_.empty());
    ASSERT_NE(oldDigest_, newDigest_);
  }

  // A process of its own opens `source` in a hub and saves it at the target; it is killed at step
  // `killAt` of the file layer (-1: never). The status of the process and the steps it took.
  std::pair<int, std::vector<std::string>> SaveInChild(const std::string& source, int killAt) {
    const std::string count = folder_ + "/steps";
    const pid_t child = ::fork();
    if (child == 0) {
      int result = 1;
      {
        TesselNexus& hub = StartHub();
        if (hub.LoadBank(Wide(source), false, nullptr) == 0 &&
            hub.Submit(new K8SetObjectNameCommand(&hub, kTagPreset, 1, u"Saved", u"Saw Lead"), true)) {
          gSteps.clear();
          gKillAt = killAt;
          TsSetFileFaultHook(&KillAtStep);
          std::u16string path = Wide(target_);
          result = hub.SaveBank(path, TesselNexus::kFormatNative, nullptr) ? 0 : 2;
          TsSetFileFaultHook(nullptr);
          std::ofstream out(count);
          for (const std::string& step : gSteps) out << step << '\n';
        }
        hub_.reset();
      }
      ::_exit(result);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<std::string> steps;
    std::ifstream in(count);
    for (std::string step; std::getline(in, step);) steps.push_back(step);
    in.close();
    fs::remove(count);
    return {status, steps};
  }

  std::string target_;
  std::string changedPath_;
  std::string oldDigest_;
  std::string newDigest_;
};

TEST_F(SaveKillTest, ASaveOverAnotherBankKilledAtRandomMomentsLeavesTheOldBankOrTheNewOne) {
  const auto before = Snapshot(folder_ + "/other");
  const auto [status, steps] = SaveInChild(changedPath_, -1);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(steps.size(), 10u);
  // Half the kills fall anywhere (mostly amid the writes), half on the steps between them: the
  // file creations, flushes and renames.
  std::vector<int> between;
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i] != "write") between.push_back(static_cast<int>(i));
  // The new bank's digest as the hub writes it (the renamed preset).
  const std::string saved = DigestOf(target_);
  ASSERT_NE(saved.find("Saved"), std::string::npos);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int oldKept = 0, newStands = 0;
  for (int run = 0; run < 20; ++run) {
    fs::remove_all(folder_ + "/other");
    for (const auto& [name, bytes] : before) {
      fs::create_directories((fs::path(folder_) / "other" / name).parent_path());
      std::ofstream(fs::path(folder_) / "other" / name, std::ios::binary) << bytes;
    }
    // The last run is killed at the last step, after the rename: the new bank stands.
    const int at = run == 19      ? static_cast<int>(steps.size()) - 1
                   : run % 2 == 0 ? std::uniform_int_distribution<int>(0, static_cast<int>(steps.size()) - 1)(random)
                                : between[std::uniform_int_distribution<size_t>(0, between.size() - 1)(random)];
    const int killed = SaveInChild(changedPath_, at).first;
    ASSERT_TRUE(WIFSIGNALED(killed)) << "step " << at;
    const std::string digest = DigestOf(target_);
    EXPECT_TRUE(digest == oldDigest_ || digest == saved)
        << "killed at step " << at << " (" << steps[static_cast<size_t>(at)] << ") of " << steps.size();
    oldKept += digest == oldDigest_;
    newStands += digest == saved;
  }
  EXPECT_GT(oldKept, 0);
  EXPECT_GT(newStands, 0);
}

TEST_F(SaveKillTest, TheSaveAfterKilledSavesLeavesOnlyTheBankAndThePoolFilesItNames) {
  ASSERT_EQ(SaveInChild(changedPath_, -1).first, 0);
  const auto [status, steps] = SaveInChild(changedPath_, -1);
  ASSERT_EQ(status, 0);
  std::mt19937 random(std::random_device{}());
  for (int run = 0; run < 5; ++run) {
    const int count = static_cast<int>(steps.size());
    const int at = std::uniform_int_distribution<int>(count / 4, count - 1)(random);
    ASSERT_TRUE(WIFSIGNALED(SaveInChild(changedPath_, at).first)) << "step " << at;
  }
  ASSERT_EQ(SaveInChild(changedPath_, -1).first, 0);

  CTesselData* bank = nullptr;
  ASSERT_EQ(TsLoadBankFile(target_, 0, &bank), 0);
  std::unique_ptr<CTesselData> owner(bank);
  std::set<std::string> named = {"Other.kvb"};
  for (int i = 0; i < bank->samples->Count(); ++i)
    if (const CTesselSample* s = bank->samples->At(i))
      named.insert("SamplePool/" + fs::path(CTesselPCFile::PoolPath(target_, s->poolNumber, false)).filename().string());
  std::set<std::string> present;
  for (const auto& [name, bytes] : Snapshot(folder_ + "/other")) present.insert(name);
  EXPECT_EQ(present, named);
}

}  // namespace
}  // namespace calder::testing
