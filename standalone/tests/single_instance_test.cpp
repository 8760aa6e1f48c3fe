// One instrument per session: the lock, the hand-over of a file to the running instance (by value,
// acknowledged, queued whole), waiting for a first instance that is still starting, and a crashed
// first instance that does not block later starts. Also the command-line switch and the Knobsync
// port choice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "standalone/TesselSingleInstance.h"
#include "standalone/TesselStandaloneStartup.h"

namespace {

using namespace std::chrono_literals;
using Role = TesselSingleInstance::Role;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calder-nova-si-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_F(SingleInstance, LaterStartsHandTheirFileOverAndEnd) {
  TesselSingleInstance first(folder_);
  ASSERT_EQ(first.Start(u"first.kvb", 0ms), Role::kFirst);
  std::atomic<int> wakes{0};
  ASSERT_TRUE(first.Listen([&] { ++wakes; }));

  // A file, then a start without one (it only brings the window to the front), then one more file:
  // each arrives whole and in order, none overwrites another.
  for (const std::u16string& path : {std::u16string(u"/home/u/Banks/Piano ü.kvb"), std::u16string(),
                                     std::u16string(u"other.kvb")}) {
    TesselSingleInstance later(folder_);
    EXPECT_EQ(later.Start(path, 2s), Role::kHandedOver);
    EXPECT_FALSE(later.IsFirst());
  }
  EXPECT_EQ(wakes.load(), 3);
  EXPECT_EQ(first.TakeRequests(),
            (std::vector<std::u16string>{u"/home/u/Banks/Piano ü.kvb", u"", u"other.kvb"}));
  EXPECT_TRUE(first.TakeRequests().empty());

  // Many starts at once: every request is kept.
  std::vector<std::thread> starts;
  std::atomic<int> handed{0};
  for (int i = 0; i < 8; ++i)
    starts.emplace_back([&, i] {
      TesselSingleInstance later(folder_);
      if (later.Start(u"bank" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".kvb", 5s) ==
          Role::kHandedOver)
        ++handed;
    });
  for (std::thread& t : starts) t.join();
  EXPECT_EQ(handed.load(), 8);
  EXPECT_EQ(first.TakeRequests().size(), 8u);

  // Once the first instance closes, the next start is the first.
  first.Close();
  TesselSingleInstance next(folder_);
  EXPECT_EQ(next.Start(u"x.kvb", 0ms), Role::kFirst);
}

TEST_F(SingleInstance, AnOverLongPathIsDroppedNeverCut) {
  TesselSingleInstance first(folder_);
  ASSERT_EQ(first.Start({}, 0ms), Role::kFirst);
  ASSERT_TRUE(first.Listen(nullptr));
  const std::u16string fits(TesselSingleInstance::kMaxPathUnits, u'a');
  const std::u16string tooLong(2000, u'b');
  std::string message;
  TesselSingleInstance a(folder_);
  EXPECT_EQ(a.Start(fits, 2s, &message), Role::kHandedOver);
  EXPECT_TRUE(message.empty());
  TesselSingleInstance b(folder_);
  EXPECT_EQ(b.Start(tooLong, 2s, &message), Role::kHandedOver);
  EXPECT_NE(message.find("too long"), std::string::npos) << message;
  // The running instance only comes to the front: nothing of the long path is opened.
  EXPECT_EQ(first.TakeRequests(), (std::vector<std::u16string>{fits, u""}));
}

TEST_F(SingleInstance, WaitsForAFirstInstanceStillStartingThenRunsAlone) {
  TesselSingleInstance first(folder_);
  ASSERT_EQ(first.Start({}, 0ms), Role::kFirst);
  // No window yet (not listening): a later start waits out its deadline and runs on its own.
  TesselSingleInstance alone(folder_);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(alone.Start(u"a.kvb", 300ms), Role::kAlone);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_FALSE(alone.IsFirst());

  // The window comes while a later start waits: the file is handed over.
  std::thread late([&] {
    std::this_thread::sleep_for(250ms);
    first.Listen(nullptr);
  });
  TesselSingleInstance waiting(folder_);
  EXPECT_EQ(waiting.Start(u"b.kvb", 20s), Role::kHandedOver);
  late.join();
  EXPECT_EQ(first.TakeRequests(), std::vector<std::u16string>{u"b.kvb"});
}

TEST_F(SingleInstance, AKilledFirstInstanceDoesNotBlockTheNextStart) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TesselSingleInstance first(folder_);
    const bool ok = first.Start({}, 0ms) == Role::kFirst && first.Listen(nullptr);
    const char byte = ok ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // Its socket file stayed behind; its lock did not.
  ASSERT_TRUE(std::filesystem::exists(folder_ + "/calder-nova.sock"));
  TesselSingleInstance next(folder_);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(next.Start(u"bank.kvb", 20s), Role::kFirst);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(next.Listen(nullptr));
  TesselSingleInstance later(folder_);
  EXPECT_EQ(later.Start(u"c.kvb", 2s), Role::kHandedOver);
  EXPECT_EQ(next.TakeRequests(), std::vector<std::u16string>{u"c.kvb"});
}

TEST_F(SingleInstance, AFolderOthersCanWriteHoldsNoLock) {
  ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
  TesselSingleInstance instance(folder_);
  EXPECT_EQ(instance.Start({}, 0ms), Role::kAlone);
}

TEST_F(SingleInstance, OneInstancePerDisplay) {
  EXPECT_EQ(TesselSingleInstance::NameForDisplay(":0"), "calder-nova-0");
  EXPECT_EQ(TesselSingleInstance::NameForDisplay("host:10.0"), "calder-nova-host-10.0");
  EXPECT_EQ(TesselSingleInstance::NameForDisplay(nullptr), "calder-nova");
  TesselSingleInstance a(folder_, TesselSingleInstance::NameForDisplay(":1"));
  TesselSingleInstance b(folder_, TesselSingleInstance::NameForDisplay(":2"));
  EXPECT_EQ(a.Start({}, 0ms), Role::kFirst);
  EXPECT_EQ(b.Start({}, 0ms), Role::kFirst);
}

TEST(StandaloneCommandLine, SplashSwitch) {
  struct Case {
    const char16_t* param;
    BOOL isFlag;
    bool splash;
    const char16_t* file;
  };
  const Case cases[] = {
      {u"NS", TRUE, false, u""},   // -NS
      {u"ns", TRUE, false, u""},   // -ns
      {u"/ns", FALSE, false, u""}, // /ns
      {u"/NS", FALSE, false, u""},
      {u"ns", FALSE, true, u"ns"},  // a plain ns is a file name
      {u"x", TRUE, true, u""},      // other switches go to the framework's parser
      {u"/home/u/bank.kvb", FALSE, true, u"/home/u/bank.kvb"},
  };
  for (const Case& c : cases) {
    CTesselCommandLineInfo info;
    info.ParseParam(c.param, c.isFlag, TRUE);
    EXPECT_EQ(info.m_bShowSplash != FALSE, c.splash) << std::string(c.param, c.param + 3);
    EXPECT_EQ(info.m_strFileName, c.file);
  }
  CTesselCommandLineInfo info;
  info.ParseParam(u"x", TRUE, FALSE);
  EXPECT_TRUE(info.HasSwitch(u"x"));
}

TEST(StandaloneKnobsync, PortChoice) {
  const std::vector<std::u16string> ports{u"Midi Through", u"Q-DSP MIDI 1", u"Other", u"Q-DSP MIDI 2"};
  EXPECT_EQ(ChooseKnobsyncInput(u"", ports), 1);
  EXPECT_EQ(ChooseKnobsyncInput(u"Other", ports), 2);
  EXPECT_EQ(ChooseKnobsyncInput(u"Gone", ports), -1);
  EXPECT_EQ(ChooseKnobsyncInput(u"", {u"Midi Through"}), -1);
  EXPECT_EQ(ChooseKnobsyncInput(u"Q-DSP", ports), -1);  // a setting names the port exactly
}

}  // namespace
