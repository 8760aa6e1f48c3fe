// editorlive: the mixer page or the preset page of an instrument holding the demo bank, shown
// through X11 and playing live through an audio driver (the file driver by default), for the
// end-to-end tests of the pages: input comes through XTest, the sound is measured in the file.
//
//   editorlive --out FILE.wav [--page mixer|preset] [--strips] [--effects N] [--preset N] [--cord]
//              [--script FILE] [--driver NAME] [--ready-file F] [--result-file R] [--exit-after MS]
//   editorlive --points [page options]
//
// --strips, --effects and --preset choose the page's view as editordemo's options do; --cord routes
// the preset's first cord from the DC offset to its post-effect main send, at amount 0. The script
// (one event a line: the frame offset at 44.1 kHz and the MIDI bytes in hex) plays from the moment
// the bank is shown. Ctrl+Z undoes the last command, as the program's frame does.
//
// --points prints the named points the tests drive, one "NAME X Y" a line (window coordinates):
// vol2 (channel 2's volume slider at its value), vol2low (the same slider near its bottom), fxtype
// (the type list of the master effect slot shown); on the preset page cord1 (the first cord's
// amount knob) and cord1low (a point low on its left).
//
// The result file lists, in seconds from the bank being shown: press, release (the first button
// press and the last release), undo, end (the session's end: the output file ends just after); the
// page's channel 2 volume (the first cord's amount on the preset page) at each (volume_press,
// volume_release, volume_undo) and at the end; the highest level channel 2's meter showed
// (meter2_max, dB) and whether its light was ever lit; the number of commands in the history; the
// first Home and R keys (key_home, key_r) and the type of master effect A at the end (fx_a).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/TesselMultisetupView.h"
#include "app/editor/TesselPresetGlobalsView.h"
#include "browser/EditorViewStates.h"
#include "controls/DibCache.h"
#include "controls/DibControl.h"
#include "controls/RegisteredMessages.h"
#include "engine/TesselCreator.h"
#include "engine/TesselEngine.h"
#include "engine/TsPCEffectCreator.h"
#include "hub/K8ParameterCommands.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselMidiSink.h"
#include "hub/TesselNexus.h"
#include "hub/TesselNode.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"
#include "platform/audio/AudioDriver.h"
#include "platform/window/Afx.h"
#include "platform/window/Palette.h"
#include "platform/window/Resources.h"
#include "platform/window/WindowBackend.h"
#include "standalone/TesselStandaloneStarter.h"
#include "tools/calder-bank/DemoBank.h"
#include "tools/calder-render/RenderInput.h"
#include "tools/editorlive/ViewHints.h"
#include "vst/TesselASIO.h"

HINSTANCE CalderResources_kit();

namespace {

constexpr int kHeight = 572;
constexpr UINT_PTR kPollTimer = 77;
constexpr UINT kPollMs = 10;

int Fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "editorlive: %s\n", message.c_str());
  return code;
}

struct Options {
  std::string page = "mixer";
  bool strips = false;
  int effects = 1;
  int preset = 1;
  std::string out, script, driver = "File", readyFile, resultFile;
  long exitAfter = 0;
  bool points = false;
  bool cord = false;
};

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// The page in a window of its own, as the application's editor pane holds it.
class PageHost {
 public:
  bool Create(const Options& o, CTesselDoc& doc) {
    width_ = o.page == "mixer" ? 700 : 694;
    if (!host_.CreateEx(0, nullptr, u"Calder Nova", WS_POPUP | WS_VISIBLE, RECT{0, 0, width_, kHeight}, nullptr, 0))
      return false;
    TesselNode* instrument = doc.rootNode.GetInstrumentNode();
    if (!instrument) return false;
    if (o.page == "mixer") {
      mixer_ = std::make_unique<CTesselMultisetupView>();
      mixer_->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, width_, kHeight}, &host_, 1);
      mixerState_.channelTab = o.strips ? 1 : 0;
      mixerState_.effectsTab = o.effects;
      mixer_->AttachInstrument(nullptr, instrument, &mixerState_);
      doc.AddView(mixer_.get());
    } else {
      TesselNode* folder = instrument->FindChildByKind(TesselNode::kKindMemoryPresets);
      if (!folder) return false;
      folder->EnsurePopulated();
      TesselNode* node = folder->FindChildByIndex(static_cast<uint16_t>(o.preset));
      if (!node) return false;
      preset_ = std::make_unique<CTesselPresetGlobalsView>();
      preset_->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, width_, kHeight}, &host_, 1);
      presetState_.effectsTab = o.effects > 1 ? 1 : 0;
      preset_->AttachPreset(nullptr, node, &presetState_);
      doc.AddView(preset_.get());
    }
    return true;
  }

  void Destroy(CTesselDoc& doc) {
    if (mixer_) {
      mixer_->StopFeedback();
      doc.RemoveView(mixer_.get());
    }
    if (preset_) doc.RemoveView(preset_.get());
    if (host_.m_hWnd) host_.DestroyWindow();
    mixer_.reset();
    preset_.reset();
  }

  CWnd& Window() { return host_; }
  CWnd* Page() { return mixer_ ? static_cast<CWnd*>(mixer_.get()) : static_cast<CWnd*>(preset_.get()); }
  CTesselMultisetupView* Mixer() { return mixer_.get(); }
  CTesselPresetGlobalsView* Preset() { return preset_.get(); }

  // What the session watches: channel 2's volume on the mixer (the strip view's slider), the first
  // cord's amount on the preset page.
  long Volume2() {
    if (!mixer_) return preset_ ? preset_->CordControls(0).amount->GetValue(0).AsLong() : -1;
    return mixer_->ChannelTab() == 1 ? mixer_->StripControls(1).volume->GetValue(0).AsLong()
                                     : mixer_->SingleVolume().GetValue(0).AsLong();
  }

  // The points of channel 2's volume slider at a value, in window coordinates.
  POINT Volume2At(const TesselValue& value) {
    CTesselMultiChannelVolumeSlider& slider = *mixer_->StripControls(1).volume;
    RECT r;
    slider.GetWindowRect(&r);
    host_.ScreenToClient(&r);
    const int along = slider.ValueToPosition(value);
    return slider.vertical_ ? POINT{(r.left + r.right) / 2, r.bottom - along} : POINT{r.left + along, (r.top + r.bottom) / 2};
  }

 private:
  int width_ = 700;
  CWnd host_;
  std::unique_ptr<CTesselMultisetupView> mixer_;
  std::unique_ptr<CTesselPresetGlobalsView> preset_;
  MultisetupViewState mixerState_;
  PresetViewState presetState_;
};

// What the session saw, in seconds from the bank being shown.
struct Record {
  double press = -1, release = -1, undo = -1, end = -1, keyHome = -1, keyR = -1;
  long volumePress = -1, volumeRelease = -1, volumeUndo = -1;
  float meterMax = -200.0f;
  bool lightLit = false;
};

std::string ResultText(const Record& r, PageHost& host, TesselNexus& hub) {
  char text[512];
  std::snprintf(text, sizeof text,
                "press=%.3f\nrelease=%.3f\nundo=%.3f\nend=%.3f\nvolume_press=%ld\nvolume_release=%ld\nvolume_undo=%ld\n"
                "volume_end=%ld\nmeter2_max=%.1f\nlight2=%d\nhistory=%d\nkey_home=%.3f\nkey_r=%.3f\n",
                r.press, r.release, r.undo, r.end, r.volumePress, r.volumeRelease, r.volumeUndo, host.Volume2(), r.meterMax,
                r.lightLit ? 1 : 0, hub.HistoryCount(), r.keyHome, r.keyR);
  std::string result = text;
  if (CTesselMultisetupView* mixer = host.Mixer()) {
    const CTesselMultiFxDropdown& type = *mixer->Slot(0).type;
    result += "fx_a=" + calder::platform::WideToUtf8(type.GetItemText(type.GetCurSel())) + "\n";
  }
  return result;
}

int Run(const Options& o) {
  calder::platform::InstallAudioDrivers();
  if (!o.points && !o.out.empty()) {
    using namespace calder::platform;
    const std::u16string key = u"Software\\ASIO\\File";
    if (RegistryCreateKey(RegistryRoot::LocalMachine, key) != 0 ||
        RegistrySetString(RegistryRoot::LocalMachine, key, u"Path", Utf8ToWide(o.out)) != 0)
      return Fail("cannot set the file driver's output path");
  }
  std::vector<calder::render::RenderEvent> events;
  if (!o.script.empty()) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!calder::render::ReadInputFile(o.script, bytes, error)) return Fail("cannot read " + o.script + ": " + error);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!calder::render::ParseScript(text, events, error)) return Fail(o.script + ": " + error);
  }

  gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  CreateEffectCreatorManager();
  char pattern[] = "/tmp/editorlive-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return Fail("cannot make a scratch folder");
  const std::string folder = made;
  const std::string bankPath = folder + "/Demo.kvb";
  {
    std::unique_ptr<CTesselData> demo(MakeDemoBank());
    TsSaveBankFile(*demo, bankPath, kTesselFormatNative);
  }

  int status = 0;
  auto starter = std::make_unique<CTesselStandaloneStarter>(nullptr);
  starter->noMidiInput = true;
  auto document = std::make_unique<CTesselDoc>();
  TesselNexus& hub = *document->CreateNexus();
  if (o.points) {
    // The layout alone: an engine rendering nowhere.
    TesselEngineStartParams params;
    params.sampleRate = 44100;
    params.bufferSize = 441;
    hub.StartEngine(params);
  } else {
    starter->audioTypeOverride = kTesselEngineAsio;
    for (const auto& [index, name] : CTesselASIO::ListDrivers())
      if (calder::platform::WideToUtf8(name) == o.driver) starter->deviceIndexOverride = index;
    if (starter->deviceIndexOverride < 0) status = Fail("no audio driver named \"" + o.driver + "\"");
    hub.SetEngineStarter(starter.get());
    if (status == 0 && (!ApplyEngineSettings(*document, 44100, 0) || !hub.GetEngine()))
      status = Fail("the audio device could not be started");
  }
  if (status == 0) {
    const int loaded = hub.LoadBank(calder::platform::Utf8ToWide(bankPath), false, nullptr);
    if (loaded != 0 && loaded != 7) status = Fail("cannot load the demo bank (result " + std::to_string(loaded) + ")");
  }
  if (status == 0 && !o.points) hub.ResetAsioBuffers();
  if (status == 0 && o.points && hub.GetEngine()) {
    hub.GetEngine()->SetRealTime(false);
    for (int b = 0; b < 16; ++b) hub.GetEngine()->ProcessBlock();
  }

  if (status == 0 && o.cord && o.page == "preset") {
    // The shown preset's first cord: the DC offset into its post-effect main send, at amount 0.
    TesselParameterRecord before[3] = {{688, {}}, {689, {}}, {690, {}}};
    hub.Submit(new K8GetPresetParametersCommand(&hub, o.preset, 3, before), false);
    const TesselParameterRecord after[3] = {
        {688, TesselValue::Long(160)}, {689, TesselValue::Long(68)}, {690, TesselValue::Long(0)}};
    if (!hub.Submit(new K8SetPresetParametersCommand(&hub, o.preset, 3, before, after), false))
      status = Fail("cannot set the cord");
  }
  PageHost host;
  auto hints = std::make_unique<ViewHints>(*document);
  if (status == 0 && !host.Create(o, *document)) status = Fail("cannot show the page");
  if (status == 0 && o.points) {
    Pump();
    if (host.Mixer() && host.Mixer()->ChannelTab() == 1) {
      CTesselMultiChannelVolumeSlider& slider = *host.Mixer()->StripControls(1).volume;
      const POINT now = host.Volume2At(slider.GetValue(0));
      const POINT low = host.Volume2At(TesselValue::Long(20));
      std::printf("vol2 %ld %ld\nvol2low %ld %ld\n", static_cast<long>(now.x), static_cast<long>(now.y),
                  static_cast<long>(low.x), static_cast<long>(low.y));
    }
    if (CTesselPresetGlobalsView* preset = host.Preset()) {
      // The first cord's amount knob: its centre, and a point low on its left where a rotary drag
      // turns it near its minimum.
      RECT r;
      preset->CordControls(0).amount->GetWindowRect(&r);
      host.Window().ScreenToClient(&r);
      const long x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
      std::printf("cord1 %ld %ld\ncord1low %ld %ld\n", x, y, x - 30, y + 30);
    }
    if (CTesselMultisetupView* mixer = host.Mixer(); mixer && mixer->EffectsTab() > 0) {
      RECT r;
      mixer->Slot(mixer->EffectsTab() - 1).type->GetWindowRect(&r);
      host.Window().ScreenToClient(&r);
      std::printf("fxtype %ld %ld\n", static_cast<long>((r.left + r.right) / 2 - 10), static_cast<long>((r.top + r.bottom) / 2));
    }
  } else if (status == 0) {
    Pump();
    SyncNativeDisplay();
    if (!o.readyFile.empty())
      if (FILE* f = std::fopen(o.readyFile.c_str(), "w")) {
        std::fprintf(f, "%lu\n", static_cast<unsigned long>(GetNativeWindow(host.Window().m_hWnd)));
        std::fclose(f);
      }
    const auto begin = std::chrono::steady_clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    Record record;
    size_t next = 0;
    host.Window().SetTimer(kPollTimer, kPollMs, nullptr);
    bool done = false;
    while (!done) {
      if (!WaitMessage()) break;
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) done = true;
        // The window's close button ends the session as the end of its time does.
        if (m.message == WM_CLOSE && m.hwnd == host.Window().m_hWnd) {
          done = true;
          continue;
        }
        if (m.message == WM_KEYDOWN && m.wParam == VK_HOME && record.keyHome < 0) record.keyHome = seconds();
        if (m.message == WM_KEYDOWN && m.wParam == 'R' && record.keyR < 0) record.keyR = seconds();
        if (m.message == WM_LBUTTONDOWN && record.press < 0) {
          record.press = seconds();
          record.volumePress = host.Volume2();
        }
        // Ctrl+Z is the frame's Undo.
        if (m.message == WM_KEYDOWN && m.wParam == 'Z' && GetKeyState(VK_CONTROL) < 0) {
          hub.Undo();
          record.undo = seconds();
          Pump();
          record.volumeUndo = host.Volume2();
          continue;
        }
        if (m.message == WM_TIMER && m.hwnd == host.Window().m_hWnd && m.wParam == kPollTimer) {
          const double now = seconds();
          for (; next < events.size() && static_cast<double>(events[next].frame) / 44100.0 <= now; ++next)
            hub.GetMidiSink()->OnMessage(events[next].bytes, 0);
          if (CTesselMultisetupView* mixer = host.Mixer()) {
            record.meterMax = std::max(record.meterMax, mixer->Meter(1).Level());
            record.lightLit = record.lightLit || mixer->LightLit(1);
          }
          if (o.exitAfter > 0 && now * 1000.0 >= static_cast<double>(o.exitAfter)) done = true;
          continue;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
        if (m.message == WM_LBUTTONUP) {
          record.release = seconds();
          record.volumeRelease = host.Volume2();
        }
      }
      host.Page()->SendMessage(RWM_IDLE_UPDATE);
    }
    record.end = seconds();
    host.Window().KillTimer(kPollTimer);
    if (!o.resultFile.empty())
      if (FILE* f = std::fopen(o.resultFile.c_str(), "w")) {
        const std::string text = ResultText(record, host, hub);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
      }
  }
  host.Destroy(*document);
  hints.reset();
  hub.StopEngine();
  document.reset();
  starter.reset();
  DeleteTesselCreator();
  DeleteEffectCreatorManager();
  delete gTesselPlatform;
  gTesselPlatform = nullptr;
  std::filesystem::remove_all(folder);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--page" && value) o.page = argv[++i];
    else if (a == "--strips") o.strips = true;
    else if (a == "--effects" && value) o.effects = std::atoi(argv[++i]);
    else if (a == "--preset" && value) o.preset = std::atoi(argv[++i]);
    else if (a == "--out" && value) o.out = argv[++i];
    else if (a == "--script" && value) o.script = argv[++i];
    else if (a == "--driver" && value) o.driver = argv[++i];
    else if (a == "--ready-file" && value) o.readyFile = argv[++i];
    else if (a == "--result-file" && value) o.resultFile = argv[++i];
    else if (a == "--exit-after" && value) o.exitAfter = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--points") o.points = true;
    else if (a == "--cord") o.cord = true;
    else
      return Fail("usage: editorlive --out FILE.wav [--page mixer|preset] [--strips] [--effects N] [--preset N] "
                  "[--cord] [--script FILE] [--driver NAME] [--ready-file F] [--result-file R] [--exit-after MS] | --points",
                  2);
  }
  if (o.page != "mixer" && o.page != "preset") return Fail("--page is mixer or preset", 2);
  if (!o.points && o.out.empty() && o.driver == "File") return Fail("the file driver needs --out", 2);
  SetDefaultResourceModule(CalderResources_kit());
  // Disabled controls look as the application shows them.
  SetDibVeilAlpha(64);
  SetDibVeilColour(palette::kShadow);
  CDibCache::SetResourceModule(CalderResources_kit());
  if (!o.points && !UseX11Backend(nullptr)) return Fail("cannot open a 24-bit TrueColor X display");
  const int status = Run(o);
  if (!o.points) SetWindowBackend(nullptr);
  return status;
}
