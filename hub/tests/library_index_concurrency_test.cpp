// The library index's update reads bank files ahead of the thread that writes their rows; searches
// run while it writes, and a stop ends both threads wherever they are.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hub/TesselLibIndex.h"
#include "model/TesselData.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"

namespace fs = std::filesystem;
using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;

namespace {

constexpr int kPresets = 3;
constexpr int kSamples = 2;

class LibraryIndexConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gTesselPlatform) {
      gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
      ownsPlatform_ = true;
    }
    char pattern[] = "/tmp/calder-libindex-conc-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override {
    fs::remove_all(folder_);
    if (ownsPlatform_) {
      delete gTesselPlatform;
      gTesselPlatform = nullptr;
    }
  }

  // One small bank, copied (with its pool files, renamed) to every path.
  void WriteBanks(const std::vector<std::string>& paths) {
    CTesselData bank;
    for (int p = 0; p < kPresets; ++p) {
      auto* preset = new CTesselPreset;
      const std::u16string name = u"Preset " + Utf8ToWide(std::to_string(p));
      preset->SetName(static_cast<int>(name.size()), name.c_str());
      bank.presets->SetAt(p, preset);
    }
    for (int s = 1; s <= kSamples; ++s) {
      auto* sample = new CTesselSample;
      sample->SetName(u"Wave", 4);
      sample->AllocateChannelData(64, 2);
      bank.samples->SetAt(s, sample);
    }
    const std::string first = folder_ + "/Model.kvb";
    ASSERT_EQ(TsSaveBankFile(bank, first, kTesselFormatNative), 0);
    for (const std::string& path : paths) {
      fs::create_directories(fs::path(path).parent_path());
      fs::copy_file(first, path);
      for (int s = 1; s <= kSamples; ++s) {
        const std::string pool = CTesselPCFile::PoolPath(path, s, false);
        fs::create_directories(fs::path(pool).parent_path());
        fs::copy_file(CTesselPCFile::PoolPath(first, s, false), pool);
      }
    }
  }

  std::string folder_;
  bool ownsPlatform_ = false;
};

// Rows per bank path, counted through a search.
std::map<std::u16string, int> RowsPerBank(VTesselLibIndex& index) {
  VTesselLibIndex::CQuery* query = nullptr;
  EXPECT_EQ(index.CreateQuery(kLibTypeAny, u"", u"", &query), 0) << WideToUtf8(index.GetFailureText());
  std::map<std::u16string, int> rows;
  for (bool done = false; !done;) {
    LibraryIndexRows batch;
    EXPECT_EQ(index.GetResults(query, batch, &done), 0) << WideToUtf8(index.GetFailureText());
    for (const auto& row : batch) ++rows[row->Path];
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(index.DeleteQuery(query), 0);
  return rows;
}

TEST_F(LibraryIndexConcurrencyTest, ReadAheadWritesEveryBankOnceWhileSearchesRunAndStopsAnywhere) {
  const std::string root = folder_ + "/Banks";
  std::vector<std::string> banks;
  // More bank files in one folder than the read-ahead holds at once, and a few in others.
  for (const auto& [sub, count] : std::vector<std::pair<std::string, int>>{{"A", 45}, {"B", 6}, {"B/Deep", 6}}) {
    for (int i = 0; i < count; ++i) banks.push_back(root + "/" + sub + "/Bank" + std::to_string(i) + ".kvb");
  }
  banks.push_back(root + "/Top.kvb");
  WriteBanks(banks);

  CTesselWinLibIndex index(Utf8ToWide(folder_ + "/Library.db"));
  ASSERT_EQ(index.Init(), 0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(index.StartUpdate(Utf8ToWide(root)), 0);
    int32_t state = kLibUpdateRunning;
    while (state == kLibUpdateRunning) {
      RowsPerBank(index);  // a search while the update writes
      ASSERT_EQ(index.GetStatus(&state, nullptr), 0);
    }
    ASSERT_EQ(index.StopUpdate(), 0);
    EXPECT_EQ(state, kLibUpdateIdle);
    const std::map<std::u16string, int> rows = RowsPerBank(index);
    ASSERT_EQ(rows.size(), banks.size()) << "round " << round;
    for (const std::string& bank : banks) {
      const auto it = rows.find(Utf8ToWide(bank));
      ASSERT_NE(it, rows.end()) << bank;
      EXPECT_EQ(it->second, 1 + kPresets + kSamples) << bank;
    }
  }

  // Stops at different points of the walk: each ends idle, and no bank is written twice.
  for (int delayUs : {0, 300, 3000}) {
    ASSERT_EQ(index.StartUpdate(Utf8ToWide(root)), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    ASSERT_EQ(index.StopUpdate(), 0);
    int32_t state = -1;
    ASSERT_EQ(index.GetStatus(&state, nullptr), 0);
    EXPECT_EQ(state, kLibUpdateIdle);
    for (const auto& [path, count] : RowsPerBank(index)) EXPECT_LE(count, 1 + kPresets + kSamples);
  }
}

}  // namespace

// Several programs (index objects of their own) and several threads of one open a new database at
// once: each finds the index's tables whole, never only some of them.
TEST_F(LibraryIndexConcurrencyTest, ConnectionsOpeningANewDatabaseAtOnceAllFindItsTables) {
  constexpr int kPrograms = 4;
  constexpr int kThreads = 3;
  for (int round = 0; round < 20; ++round) {
    const std::string database = folder_ + "/New" + std::to_string(round) + ".db";
    std::vector<std::unique_ptr<CTesselWinLibIndex>> programs;
    for (int p = 0; p < kPrograms; ++p) {
      programs.push_back(std::make_unique<CTesselWinLibIndex>(Utf8ToWide(database)));
      ASSERT_EQ(programs.back()->Init(), 0);
    }
    std::atomic<int> ready{0};
    std::vector<std::pair<int32_t, std::string>> results(kPrograms * kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kPrograms * kThreads; ++t) {
      threads.emplace_back([&, t] {
        CTesselWinLibIndex& index = *programs[static_cast<size_t>(t % kPrograms)];
        ready.fetch_add(1);
        while (ready.load() < kPrograms * kThreads) std::this_thread::yield();
        std::vector<std::u16string> roots;
        results[static_cast<size_t>(t)] = {index.GetRoots(&roots), WideToUtf8(index.GetFailureText())};
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& [status, text] : results) EXPECT_EQ(status, 0) << "round " << round << ": " << text;
  }
}
