// The Preferences sheet over a running JACK dummy server: the buffer list the driver's rate and
// preferred size give, a new buffer size that restarts the engine, and the choice surviving a new
// start of the program from the settings. The server is started here under its own name.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/dialogs/SettingsSheet.h"
#include "controls/KitHelpers.h"
#include "engine/TesselEngine.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselNexus.h"
#include "model/TesselPlatform.h"
#include "platform/RegistryStore.h"
#include "platform/audio/AudioBackends.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Controls.h"
#include "standalone/TesselStandaloneStarter.h"
#include "testing/JackTestServer.h"
#include "vst/TesselASIO.h"

namespace {

using namespace calder::platform;

struct Sheet {
  int toPick = 0;
  int ticks = 0;
  std::vector<std::u16string> entries;
};
Sheet* gSheet = nullptr;

TEST(SettingsOnJack, ANewBufferSizeRestartsTheEngineAndIsKeptForTheNextStart) {
  const std::string server = "calder-settings-" + std::to_string(getpid());
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / server;
  std::filesystem::create_directories(dir);
  setenv("CALDER_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  calder::testing::JackTestServer jack(server, 44100, 512);
  ASSERT_TRUE(jack.Up()) << "no JACK server named " << server;
  ASSERT_EQ(InstallAudioDrivers(), 0);
  calder::testing::NameProgramJackClient(server);
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  int jackIndex = -1;
  for (const auto& [index, name] : CTesselASIO::ListDrivers())
    if (name == u"JACK") jackIndex = index;
  ASSERT_GE(jackIndex, 0);
  RegistryCreateKey(RegistryRoot::CurrentUser, kTesselSettingsKey);
  RegistrySetString(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Audio Type", u"ASIO");
  RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"ASIO Device Index", static_cast<uint32_t>(jackIndex));
  RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Buffer Size", 512);
  RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Use Optimal Buffer Size", 0);

  {
    CTesselStandaloneStarter starter(nullptr);
    CTesselDoc document;
    TesselNexus& hub = *document.CreateNexus();
    hub.SetEngineStarter(&starter);
    ASSERT_TRUE(ApplyEngineSettings(document, 0, 0));
    ASSERT_NE(hub.GetDriver(), nullptr);
    EXPECT_EQ(hub.GetEngine()->GetBlockSize(), 256);  // the engine block of the 512-frame buffer
    EXPECT_EQ(starter.DriverBufferSize(), 512);

    TesselPreferencesContext context;
    context.document = &document;
    context.standalone = true;
    context.listDrivers = [] { return CTesselASIO::ListDrivers(); };
    Sheet sheet;
    sheet.toPick = 128;
    gSheet = &sheet;
    // Once the sheet is up (its loop runs this timer; the first ticks may come before it is),
    // the size is picked and OK pressed; a sheet that never shows its page is cancelled after a
    // minute.
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
      HWND h = GetActiveWindow();
      // The sheet's Audio page is its first child dialog that has the buffer list.
      HWND page = nullptr;
      for (HWND c = h ? GetWindow(h, GW_CHILD) : nullptr; c && !page; c = GetWindow(c, GW_HWNDNEXT))
        if (GetDlgItem(c, CTesselAudioPropertiesPage::kIdBufferSize)) page = c;
      if (!page && ++gSheet->ticks < 6000) return;
      KillTimer(nullptr, id);
      if (!page) {
        PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
        return;
      }
      HWND list = GetDlgItem(page, CTesselAudioPropertiesPage::kIdBufferSize);
      for (int i = 0; i < SendMessageW(list, CB_GETCOUNT, 0, 0); ++i) {
        std::u16string text(64, u'\0');
        text.resize(static_cast<size_t>(SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()))));
        gSheet->entries.push_back(text);
      }
      SelectComboByItemData(list, static_cast<UINT_PTR>(gSheet->toPick));
      PostMessageW(h, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(RunPreferences(context, nullptr), IDOK);
    // The driver's preferred 512 frames give the optimal 256 (marked); the running 512 stays offered
    // above the list's 440.
    EXPECT_NE(std::find(sheet.entries.begin(), sheet.entries.end(), u"* 256 (5.8 msec)"), sheet.entries.end());
    ASSERT_FALSE(sheet.entries.empty());
    EXPECT_EQ(sheet.entries.back(), u"512 (11.6 msec)");
    EXPECT_EQ(hub.GetEngine()->GetBlockSize(), 128);
    EXPECT_EQ(starter.DriverBufferSize(), 128);
    EXPECT_NE(hub.GetDriver(), nullptr);
    EXPECT_EQ(RegistryGetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, u"Buffer Size", 0), 128u);
    hub.StopEngine();
  }
  // The program again: it starts with the buffer chosen.
  {
    CTesselStandaloneStarter starter(nullptr);
    CTesselDoc document;
    TesselNexus& hub = *document.CreateNexus();
    hub.SetEngineStarter(&starter);
    ASSERT_TRUE(ApplyEngineSettings(document, 0, 0));
    EXPECT_EQ(hub.GetEngine()->GetBlockSize(), 128);
    EXPECT_EQ(starter.DriverBufferSize(), 128);
    hub.StopEngine();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
