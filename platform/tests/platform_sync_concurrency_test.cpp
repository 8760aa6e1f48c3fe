/*
 * Runs the event, thread, critical section and registry code with real threads. The first three
 * tests each drive one synchronisation type, with short waits where a timeout is expected and five
 * seconds where success is. The last lets a plain file reader race repeated registry writes in a
 * scratch folder named by CALDER_REGISTRY_DIR.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/PlatformClock.h"
#include "platform/PlatformSync.h"
#include "platform/RegistryStore.h"

namespace calder::platform {
namespace {

TEST(PlatformSync, AutoResetEventReleasesOneWaitPerSet) {
  // The first argument chooses manual reset, the second the starting state.
  Event event(false, false);
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));  // cleared by the wait

  Event manual(true, true);
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));  // stays set
  manual.Reset();
  EXPECT_FALSE(manual.Wait(1));

  std::thread setter([&] {
    SleepMilliseconds(5);
    event.Set();
  });
  EXPECT_TRUE(event.Wait(5000));
  setter.join();
}

TEST(PlatformSync, ThreadsAreNamedAndJoinsGiveUpAfterTheirTime) {
  // Keeps the worker inside its body, so the second Start and the 20 ms Join both meet a running
  // thread.
  Event release(true, false);
  std::string seenName;
  Thread thread;
  ASSERT_TRUE(thread.Start("calder-streaming-thread", [&] {
    seenName = CurrentThreadName();
    release.Wait();
  }));
  EXPECT_FALSE(thread.Start("second", [] {}));  // already running
  EXPECT_FALSE(thread.Join(20));
  release.Set();
  EXPECT_TRUE(thread.Join(5000));
  EXPECT_EQ(seenName, "calder-streamin");  // the kernel keeps 15 bytes
}

TEST(PlatformSync, CriticalSectionsAreRecursiveAndExclusive) {
  CriticalSection section;
  InitCriticalSection(&section);
  int counter = 0;
  // The counter is a plain int: two threads of 10000 passes reach 20000 only if the lock excludes
  // them.
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      CriticalSectionLock outer(&section);
      CriticalSectionLock inner(&section);  // the owner may enter again
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 20000);
  DeleteCriticalSection(&section);
}

TEST(RegistryStoreConcurrency, ReadersNeverSeeAHalfWrittenStore) {
  char pattern[] = "/tmp/calder-registry-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  setenv("CALDER_REGISTRY_DIR", folder.c_str(), 1);
  ASSERT_EQ(RegistryCreateKey(RegistryRoot::CurrentUser, u"K"), kRegistryOk);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    const std::string file = RegistryFile(RegistryRoot::CurrentUser);
    while (!done.load()) {
      FILE* f = std::fopen(file.c_str(), "r");
      if (!f) continue;
      std::string text;
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      std::fclose(f);
      // The first and last bytes expose a cut at either end. An empty read fails the header test
      // first, so back() is not reached.
      if (text.rfind("calder-registry 1\n", 0) != 0 || text.back() != '\n') ++torn;
    }
  });
  const std::u16string longText(3000, u'x');
  // Names run from v0 to vW: 40 passes add values of 3000 characters, the last 20 overwrite.
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(RegistrySetString(RegistryRoot::CurrentUser, u"K",
                                u"v" + std::u16string(1, char16_t(u'0' + i % 40)), longText),
              kRegistryOk);
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  std::system(("rm -rf " + folder).c_str());
  unsetenv("CALDER_REGISTRY_DIR");
}

}  // namespace
}  // namespace calder::platform
