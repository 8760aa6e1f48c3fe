// The browser test program's process-wide set-up: the platform object, and a data folder of its own
// (GLib reads $XDG_DATA_HOME once, so it is set before any test runs).
#include <stdlib.h>

#include <filesystem>

#include "BrowserFixture.h"
#include "hub/TsSamplerCdVolume.h"

namespace calder::testing {

namespace {

std::string g_dataHome;

class BrowserEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    char pattern[] = "/tmp/calder-browser-data-XXXXXX";
    g_dataHome = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", g_dataHome.c_str(), 1);
    setenv("CALDER_REGISTRY_DIR", (g_dataHome + "/registry").c_str(), 1);
  }
  void TearDown() override {
    TsShutdownCdAccess();
    std::filesystem::remove_all(g_dataHome);
    delete gTesselPlatform;
    gTesselPlatform = nullptr;
  }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);

}  // namespace

const std::string& TestDataHome() { return g_dataHome; }

}  // namespace calder::testing
