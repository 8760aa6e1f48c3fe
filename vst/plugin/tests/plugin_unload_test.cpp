// Hosts load and unload the plug-in library many times in one process: to scan it, around each
// instance, and from threads that come and go. Round after round, nothing may be lost (the leak
// checker looks at the whole process afterwards) and no load may hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/vst2/Vst2Host.h"
#include "vst/plugin/tests/PluginTestSupport.h"

// The leak checker comes with the address sanitizer (gcc and clang say so differently).
#if defined(__SANITIZE_ADDRESS__)
#define CALDER_LEAKS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALDER_LEAKS_CHECKED 1
#endif
#endif
#if defined(CALDER_LEAKS_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace calder::testing {
namespace {

using namespace vst2;

class PluginUnloadTest : public PluginFolderTest {
 protected:
  void SetUp() override {
    PluginFolderTest::SetUp();
    bank_ = DemoBank();
  }

  // One instance through a host's whole life: open, the bank, a note for a few blocks, close.
  void PlayOnce(const Vst2Library& library) {
    Vst2Instance instance(library);
    ASSERT_TRUE(instance);
    instance.Start(44100.0f, 256);
    EXPECT_GT(instance.SetChunk(PathChunk(bank_)), 0);
    instance.SendMidi({{0, {0x90, 60, 100}}});
    float loudest = 0.0f;
    for (int block = 0; block < 40; ++block) {
      instance.Process(256);
      const std::vector<float>& left = instance.Output(0);
      for (size_t i = 0; i < 256; ++i) loudest = std::max(loudest, std::abs(left[i]));
    }
    EXPECT_GT(loudest, 0.01f) << "the note sounds";
    instance.Close();
  }

  std::string bank_;
};

enum class Round { kScan, kInstanceHere, kInstanceOnAThreadThatEnds };

TEST_F(PluginUnloadTest, LoadingAndUnloadingAgainLosesNothingAndNeverHangs) {
  // A scan loads and unloads without an instance; an instance made on a thread that then ends
  // leaves nothing of that thread holding the library, so the unload after it is a real one and
  // the next round loads the library (and what it links) afresh.
  const Round rounds[] = {Round::kScan,
                          Round::kScan,
                          Round::kInstanceOnAThreadThatEnds,
                          Round::kInstanceOnAThreadThatEnds,
                          Round::kInstanceHere,
                          Round::kScan};
  int index = 0;
  for (const Round round : rounds) {
    SCOPED_TRACE("round " + std::to_string(index++));
    std::string error;
    std::unique_ptr<Vst2Library> library = Vst2Library::Load(CALDER_PLUGIN_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    if (round == Round::kInstanceHere) PlayOnce(*library);
    if (round == Round::kInstanceOnAThreadThatEnds) {
      // A library that cannot be loaded twice in one process hangs here (a type registered by
      // the first copy waits for the second forever): fail with a message, not a stalled run.
      std::packaged_task<void()> task([&] { PlayOnce(*library); });
      std::future<void> done = task.get_future();
      std::thread host(std::move(task));
      if (done.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
        std::fprintf(stderr, "an instance made after the library was unloaded once never started\n");
        std::fflush(stderr);
        std::_Exit(1);
      }
      host.join();
      done.get();
    }
    library.reset();
  }
#if defined(CALDER_LEAKS_CHECKED)
  // The report above names what was lost.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory was lost across the loads";
#endif
}

}  // namespace
}  // namespace calder::testing
