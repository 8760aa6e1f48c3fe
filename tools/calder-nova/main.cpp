// calder-nova: the instrument as a musician opens it — the main frame with the browser and the
// editor pane on a bank, playing through an audio driver and a MIDI input.
//
//   calder-nova [BANK] [-ns] [--driver NAME] [--rate HZ] [--buffer FRAMES]
//               [--midi-in PORT | --script FILE] [--seconds S] [--page mixer|preset|browser]
//               [--screenshot FILE.png] [--headless] [--out FILE.wav]
//
// One instrument runs per display: a later start (not headless) hands its bank to the running
// one, which opens it, and ends.
//   calder-nova --help | --version
//
// Options for the tests that drive it (not for users): --tab sampler|system|library (the left pane's
// page), --ready-file F (once the bank is shown and painted, the frame's X window id is written to
// F), --result-file F (what the frame shows when the program ends: the current bridge, whether the
// bank changed, the status bar's message, the rows of every visible list), --exit-after MS,
// --handover-wait MS (how long a later start waits for a running instance that is still starting;
// 20000).
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CalderPaths.h"
#include "app/MainFrame.h"
#include "app/TesselExplorerApp.h"
#include "browser/TesselTabView.h"
#include "controls/DibCache.h"
#include "controls/RvxMsgBoxDialog.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselMidiSink.h"
#include "hub/TesselNexus.h"
#include "platform/PlatformText.h"
#include "platform/audio/AudioDriver.h"
#include "platform/window/ListView.h"
#include "platform/window/WindowBackend.h"
#include "app/TesselAppServicesImpl.h"
#include "controls/RegisteredMessages.h"
#include "platform/RegistryStore.h"
#include "standalone/TesselKnobsyncInput.h"
#include "standalone/TesselSingleInstance.h"
#include "standalone/TesselStandaloneStartup.h"
#include "standalone/TesselStandaloneStarter.h"
#include "tools/calder-render/RenderInput.h"
#include "tools/common/FileSizeLimit.h"
#include "vst/TesselASIO.h"
#include "vst/VosskMidi.h"

HINSTANCE CalderResources_kit();

namespace {

constexpr const char* kUsage =
    "usage: calder-nova [BANK] [-ns] [--driver NAME] [--rate HZ] [--buffer FRAMES]\n"
    "                   [--midi-in PORT | --script FILE] [--seconds S] [--page mixer|preset|browser]\n"
    "                   [--screenshot FILE.png] [--headless] [--out FILE.wav]\n"
    "       calder-nova --help | --version\n"
    "  Opens the instrument's window on BANK (a .kvb, .k8b or .b8k file). Without --driver the\n"
    "  audio settings choose the output (drivers: JACK, ALSA default, File, Null); without --midi-in\n"
    "  the \"MIDI Input 0\" setting plays the engine. A script has one event a line: the frame\n"
    "  offset at 44.1 kHz, then the MIDI bytes in hex (\"0 90 45 64\").\n"
    "  --page shows the mixer (the instrument), the first preset, or the browser's preset list.\n"
    "  --screenshot writes the window as PNG once it is painted with the bank; with --headless no\n"
    "  display is used (the window is drawn in memory). --seconds ends the program after S\n"
    "  seconds (with --screenshot and no --seconds it ends after the picture).\n"
    "  --out names the File driver's output with --driver File (a WAV file; the driver's own\n"
    "  setting is put back at the end).\n"
    "  -ns starts without the splash screen. While the instrument runs on a display, starting it\n"
    "  again there hands BANK to the running one (which opens it and comes to the front).\n";

int Fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "calder-nova: %s\n", message.c_str());
  return code;
}

// "-ns" in any letter case, or "/ns": no splash.
bool IsNoSplashSwitch(const std::string& option) {
  CTesselCommandLineInfo info;
  const bool flag = option.size() > 1 && option[0] == '-' && option[1] != '-';
  info.ParseParam(calder::platform::Utf8ToWide(flag ? option.substr(1) : option).c_str(), flag, TRUE);
  return !info.m_bShowSplash;
}

// The File driver's output for this run: its "Path" setting, put back as it was at the end.
class FileDriverOutput {
 public:
  explicit FileDriverOutput(const std::string& path) {
    if (path.empty()) return;
    using namespace calder::platform;
    key_ = std::u16string(kAudioDriverListKey) + u"\\File";
    had_ = RegistryGetString(RegistryRoot::LocalMachine, key_, u"Path", &old_);
    RegistryCreateKey(RegistryRoot::LocalMachine, key_);
    RegistrySetString(RegistryRoot::LocalMachine, key_, u"Path",
                      Utf8ToWide(std::filesystem::absolute(path).string()));
  }
  ~FileDriverOutput() {
    if (key_.empty()) return;
    using namespace calder::platform;
    if (had_) RegistrySetString(RegistryRoot::LocalMachine, key_, u"Path", old_);
    else RegistryDeleteValue(RegistryRoot::LocalMachine, key_, u"Path");
  }

 private:
  std::u16string key_, old_;
  bool had_ = false;
};

struct Options {
  std::string bank, driver, out, midiIn, script, page, tab, screenshot, readyFile, resultFile;
  double rate = 0, buffer = 0, seconds = -1, exitAfterMs = -1, handoverWaitMs = 20000;
  bool headless = false, noSplash = false;
};

// 0 parsed, 1 answered (help, version), 2 a usage error (told).
int Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 1;
    }
    if (option == "--version") {
      std::printf("calder-nova %s\n", CALDER_VERSION);
      return 1;
    }
    if (option == "--headless") {
      o.headless = true;
      continue;
    }
    if (option == "--ns" || IsNoSplashSwitch(option)) {
      o.noSplash = true;
      continue;
    }
    if (option.rfind("-", 0) != 0 || option == "-") {
      if (!o.bank.empty()) return Fail("one bank at most (" + o.bank + ", " + option + ")", 2), 2;
      o.bank = option;
      continue;
    }
    static const char* kValued[] = {"--driver",     "--rate",       "--buffer",      "--midi-in",   "--script",
                                    "--seconds",    "--page",       "--screenshot",  "--ready-file", "--result-file",
                                    "--exit-after", "--tab",        "--out",         "--handover-wait"};
    bool known = false;
    for (const char* v : kValued) known = known || option == v;
    if (!known) return Fail("unknown option " + option + " (see --help)", 2), 2;
    if (i + 1 >= argc) return Fail("missing value after " + option + " (see --help)", 2), 2;
    const std::string value = argv[++i];
    if (option == "--driver") o.driver = value;
    else if (option == "--midi-in") o.midiIn = value;
    else if (option == "--out") o.out = value;
    else if (option == "--script") o.script = value;
    else if (option == "--page") o.page = value;
    else if (option == "--tab") o.tab = value;
    else if (option == "--screenshot") o.screenshot = value;
    else if (option == "--ready-file") o.readyFile = value;
    else if (option == "--result-file") o.resultFile = value;
    else {
      char* end = nullptr;
      const double number = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end || !std::isfinite(number)) return Fail(option + " needs a number", 2), 2;
      (option == "--rate"          ? o.rate
       : option == "--buffer"      ? o.buffer
       : option == "--seconds"     ? o.seconds
       : option == "--exit-after"  ? o.exitAfterMs
                                   : o.handoverWaitMs) = number;
    }
  }
  if (!o.midiIn.empty() && !o.script.empty()) return Fail("give at most one of --midi-in and --script", 2), 2;
  if (o.rate != 0 && (o.rate < 8000 || o.rate > 384000)) return Fail("--rate must be 8000..384000", 2), 2;
  if (o.buffer != 0 && (o.buffer < 16 || o.buffer > 8192)) return Fail("--buffer must be 16..8192", 2), 2;
  if (!o.page.empty() && o.page != "mixer" && o.page != "preset" && o.page != "browser")
    return Fail("--page is mixer, preset or browser", 2), 2;
  if (!o.tab.empty() && o.tab != "sampler" && o.tab != "system" && o.tab != "library")
    return Fail("--tab is sampler, system or library", 2), 2;
  if (o.headless && o.screenshot.empty()) return Fail("--headless needs --screenshot FILE.png", 2), 2;
  if (!o.out.empty() && o.driver != "File") return Fail("--out needs --driver File", 2), 2;
  if (o.handoverWaitMs < 0) return Fail("--handover-wait must not be negative", 2), 2;
  return 0;
}

// The node a page shows: the instrument (mixer), its first preset, or its presets folder.
TesselNode* PageNode(CTesselDoc& document, const std::string& page) {
  TesselNode* instrument = document.rootNode.GetInstrumentNode();
  if (!instrument || page.empty() || page == "mixer") return instrument;
  instrument->EnsurePopulated();
  TesselNode* presets = instrument->FindChildByKind(TesselNode::kKindMemoryPresets);
  if (!presets) return instrument;
  if (page == "browser") return presets;
  presets->EnsurePopulated();
  return presets->GetChildCount() > 0 ? presets->GetChild(0) : presets;
}

// Dispatches what waits, then lets every window paint.
void Settle(CWinApp& app) {
  for (int round = 0; round < 4; ++round) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      if (!app.PreTranslateMessage(&msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    app.OnIdle(0);
  }
}

std::string gResultFile;
CMainFrame* gFrame = nullptr;
HWND gFrameWnd = nullptr;  // the frame deletes itself with its window: ask this before using gFrame

void WriteResult() {
  if (gResultFile.empty() || !gFrame || !IsWindow(gFrameWnd)) return;
  FILE* f = std::fopen(gResultFile.c_str(), "w");
  if (!f) return;
  std::u16string name;
  if (CTesselUiBridge* bridge = gFrame->GetCurrentBridge(); bridge && bridge->GetNode())
    name = bridge->GetNode()->GetName();
  std::fprintf(f, "current=%s\n", calder::platform::WideToUtf8(name).c_str());
  TesselNexus* hub = gFrame->GetTesselDocument() ? gFrame->GetTesselDocument()->GetNexus() : nullptr;
  std::fprintf(f, "modified=%d\n", hub && hub->IsModified() ? 1 : 0);
  // The status bar's message pane (its idle text, or what a command or the driver's state says).
  char16_t status[256] = {};
  if (HWND bar = GetDlgItem(gFrame->m_hWnd, static_cast<int>(AFX_IDW_STATUS_BAR)))
    SendMessageW(bar, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(status));
  std::fprintf(f, "status=%s\n", calder::platform::WideToUtf8(status).c_str());
  // The rows of every visible list of the frame, first column, in their order.
  std::vector<HWND> pending{gFrame->m_hWnd};
  while (!pending.empty()) {
    const HWND w = pending.back();
    pending.pop_back();
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (!IsWindowVisible(c)) continue;
      pending.push_back(c);
      char16_t cls[32] = {};
      if (!GetClassNameW(c, cls, 32) || std::u16string(cls) != WC_LISTVIEWW) continue;
      std::fprintf(f, "list=");
      const int count = static_cast<int>(SendMessageW(c, LVM_GETITEMCOUNT, 0, 0));
      for (int i = 0; i < count; ++i) {
        char16_t text[256] = {};
        LVITEMW item;
        item.iSubItem = 0;
        item.pszText = text;
        item.cchTextMax = 256;
        SendMessageW(c, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        std::fprintf(f, "%s%s", i ? "|" : "", calder::platform::WideToUtf8(text).c_str());
      }
      std::fprintf(f, "\n");
    }
  }
  std::fclose(f);
}

// The end: what the frame shows is written, then the frame closes (its last close ends the loop).
void EndTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  WriteResult();
  // The end of the time asked for, or a request to terminate: no question can hold the program
  // (a changed bank's save question would wait for an answer no one gives); the window goes as
  // it does when it is closed otherwise (its state saved, later starts no longer reach it).
  if (gFrame && IsWindow(gFrameWnd)) ::DestroyWindow(gFrameWnd);
  else PostQuitMessage(0);
}

// SIGTERM and SIGINT (Ctrl+C in a terminal) end the program as the end of its time does: the
// handler only raises a flag, which a timer of the user-interface thread reads.
volatile sig_atomic_t gEndAsked = 0;
void AskEnd(int) { gEndAsked = 1; }
void EndAskedTimer(HWND, UINT, UINT_PTR id, DWORD) {
  if (gEndAsked) EndTimer(nullptr, 0, id, 0);
}

int Nova(int argc, char** argv) {
  Options o;
  if (const int parsed = Parse(argc, argv, o); parsed != 0) return parsed == 1 ? 0 : 2;
  gResultFile = o.resultFile;
  std::vector<calder::render::RenderEvent> events;
  if (!o.script.empty()) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!calder::render::ReadInputFile(o.script, bytes, error)) return Fail("cannot read " + o.script + ": " + error);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!calder::render::ParseScript(text, events, error)) return Fail(o.script + ": " + error);
  }
  std::u16string bank;
  if (!o.bank.empty()) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(o.bank, error)) return Fail(o.bank + ": no such bank file");
    bank = calder::platform::Utf8ToWide(std::filesystem::absolute(o.bank).string());
  }

  // One instrument per display: a later start hands its bank to the running one and ends (a
  // headless run draws a picture and is nobody's instrument).
  std::unique_ptr<TesselSingleInstance> single;
  if (!o.headless) {
    single = std::make_unique<TesselSingleInstance>(TesselSingleInstance::RuntimeFolder(),
                                                    TesselSingleInstance::NameForDisplay(std::getenv("DISPLAY")));
    std::string message;
    const auto role =
        single->Start(bank, std::chrono::milliseconds(static_cast<int64_t>(o.handoverWaitMs)), &message);
    if (!message.empty()) std::fprintf(stderr, "calder-nova: %s\n", message.c_str());
    if (role == TesselSingleInstance::Role::kHandedOver) return 0;
    if (role == TesselSingleInstance::Role::kAlone) single.reset();
  }

  // The display: X11 unless told otherwise (a missing display is said, never a crash).
  if (!o.headless && !UseX11Backend()) return Fail("cannot open the display (use --headless without one)");
  SetNativeApplicationIdentity("calder-nova", "CalderNova");

  calder::platform::InstallAudioDrivers();
  const FileDriverOutput fileOutput(o.out);
  SetTesselMidiManagerHooks([] { CreateMidiPortManager(); }, [] { DeleteMidiPortManager(); });
  CTesselExplorerApp app(TesselBuild::Standalone);
  // The kit's module is the program's: its skins, and the message boxes' button labels and icons.
  SetDefaultResourceModule(CalderResources_kit());
  CDibCache::SetResourceModule(CalderResources_kit());
  if (!o.headless) UseRvxMessageBoxDialog();
  app.SetCommandLine(argc, argv);
  if (!app.InitInstance()) return Fail("the program could not start");
  // The splash while the instrument starts (it closes itself, or on a key or a click).
  if (!o.headless && !o.noSplash) {
    auto* splash = new CDibSplash;
    if (!splash->Show(CDibSplash::kBitmapId, 0, CDibSplash::kDefaultMs)) delete splash;
    Settle(app);
  }

  auto starter = std::make_unique<CTesselStandaloneStarter>(GetMidiPortManager());
  if (!o.driver.empty()) {
    starter->audioTypeOverride = kTesselEngineAsio;
    for (const auto& [index, name] : CTesselASIO::ListDrivers())
      if (calder::platform::WideToUtf8(name) == o.driver) starter->deviceIndexOverride = index;
    if (starter->deviceIndexOverride < 0) {
      app.ExitInstance();
      return Fail("no audio driver named \"" + o.driver + "\"");
    }
  }
  if (!o.midiIn.empty()) {
    VVosskMidiPortManager* ports = GetMidiPortManager();
    starter->midiPortOverride = ports ? ports->FindInputPort(o.midiIn) : nullptr;
    if (!starter->midiPortOverride) {
      app.ExitInstance();
      return Fail("no MIDI input port named \"" + o.midiIn + "\"");
    }
  }
  if (!o.script.empty()) starter->noMidiInput = true;

  CTesselDoc* document = nullptr;
  CMainFrame* frame = nullptr;
  if (!app.CreateInstanceWindows(&document, &frame) || !frame) {
    app.ExitInstance();
    return Fail("the window could not be made");
  }
  gFrame = frame;
  gFrameWnd = frame->m_hWnd;
  frame->driveIdleFromTimer = false;  // this program runs its own loop with idle passes
  document->GetNexus()->SetEngineStarter(starter.get());
  if (!CMainFrame::StartInstance(frame, document, static_cast<int>(o.rate), static_cast<int>(o.buffer)))
    std::fprintf(stderr, "calder-nova: the audio device could not be started; the instrument plays silently\n");
  if (!bank.empty() && !app.OpenDocumentFile(bank.c_str())) {
    frame->DestroyWindow();
    app.ExitInstance();
    return Fail(o.bank + ": the bank could not be loaded");
  }
  // Without a bank named, the last one opened (when the setting asks for it and the file is there).
  if (bank.empty() && app.Settings().GetInt(u"Load Last File on Startup") != 0 && app.m_pRecentFileList &&
      app.m_pRecentFileList->GetCount() > 0) {
    const std::u16string last = (*app.m_pRecentFileList)[0];
    std::error_code error;
    if (!last.empty() && std::filesystem::is_regular_file(calder::platform::WideToUtf8(last), error))
      app.OpenDocumentFile(last.c_str());
  }
  // The Knobsync input: the port the setting names, else the first "Q-DSP" input.
  TesselKnobsyncInput knobsync(app);
  knobsync.Choose(GetMidiPortManager(), app.Settings().GetString(u"Knobsync MIDI Input"));
  if (auto* services = app.GetServices()) {
    services->completePreferences = [&knobsync](TesselPreferencesContext& context) {
      context.listDrivers = [] { return CTesselASIO::ListDrivers(); };
      context.setKnobsyncInput = [&knobsync](uintptr_t port) {
        knobsync.Set(reinterpret_cast<VVosskMidiPort*>(port));
      };
    };
  }
  // Later starts reach this instance once its frame exists.
  if (single) {
    const UINT openFile = RWM_OPEN_FILE;
    const HWND target = frame->m_hWnd;
    CMainFrame::takeHandOvers = [&single] { return single ? single->TakeRequests() : std::vector<std::u16string>(); };
    CMainFrame::releaseSingleInstance = [&single] {
      if (single) single->Close();
    };
    if (!single->Listen([openFile, target] { PostMessageW(target, openFile, 0, 0); }))
      std::fprintf(stderr, "calder-nova: later starts cannot reach this instance (no socket in %s)\n",
                   single->Folder().c_str());
  }
  if (TesselNode* node = PageNode(*document, o.page)) frame->SelectNode(node, true);
  if (!o.tab.empty())
    if (auto* tabs = dynamic_cast<CTesselTabView*>(frame->GetLeftPane()))
      tabs->ChoosePage(o.tab == "sampler" ? 0 : o.tab == "system" ? 1 : 2);
  frame->ShowWindow(SW_SHOW);
  frame->UpdateWindow();
  if (CDibSplash* splash = CDibSplash::Current()) splash->BringToFront();
  Settle(app);

  if (!o.screenshot.empty()) {
    frame->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    if (!SaveWindowPng(frame->m_hWnd, o.screenshot)) {
      frame->DestroyWindow();
      app.ExitInstance();
      return Fail("cannot write " + o.screenshot);
    }
    if (o.seconds < 0 && o.exitAfterMs < 0) {
      WriteResult();
      frame->DestroyWindow();
      Settle(app);
      starter.reset();
      app.ExitInstance();
      return 0;
    }
  }
  if (!o.readyFile.empty()) {
    SyncNativeDisplay();
    if (FILE* f = std::fopen(o.readyFile.c_str(), "w")) {
      std::fprintf(f, "%lu\n", static_cast<unsigned long>(GetNativeWindow(frame->m_hWnd)));
      std::fclose(f);
    }
  }
  // The script's events reach the hub's MIDI sink at their times, as a port's messages would.
  const auto begin = std::chrono::steady_clock::now();
  size_t next = 0;
  static std::function<void()> feed;
  feed = [&] {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    TesselNexus* hub = document->GetNexus();
    for (; hub && hub->GetMidiSink() && next < events.size() && events[next].frame / 44100.0 <= elapsed; ++next)
      hub->GetMidiSink()->OnMessage(events[next].bytes, 0);
  };
  if (!events.empty())
    SetTimer(nullptr, 0, 5, [](HWND, UINT, UINT_PTR, DWORD) { feed(); });
  double endMs = o.exitAfterMs;
  if (o.seconds >= 0) endMs = endMs < 0 ? o.seconds * 1000.0 : std::min(endMs, o.seconds * 1000.0);
  if (endMs >= 0) SetTimer(nullptr, 0, static_cast<UINT>(std::max(endMs, 1.0)), EndTimer);
  signal(SIGPIPE, SIG_IGN);
  calder::tools::FailWritesPastFileSizeLimit();  // a save past the limit says "file too large"
  signal(SIGTERM, AskEnd);
  signal(SIGINT, AskEnd);
  SetTimer(nullptr, 0, 50, EndAskedTimer);
  const int code = app.Run();
  WriteResult();
  if (single) single->Close();
  CMainFrame::takeHandOvers = nullptr;
  CMainFrame::releaseSingleInstance = nullptr;
  if (auto* services = app.GetServices()) services->completePreferences = nullptr;
  knobsync.Set(nullptr);
  starter.reset();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Nova(argc, argv);
  } catch (const std::exception& e) {
    return Fail(std::string("cannot go on: ") + e.what());
  }
}
