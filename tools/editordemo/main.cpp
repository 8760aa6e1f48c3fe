// editordemo: the mixer page or the preset page of an instrument holding the demo bank, rendered
// headless to PNG (the README's gallery of the pages), as the application's editor pane shows them.
//
//   editordemo --page mixer|preset [--strips] [--effects N] [--preset N] [--cords N] out.png
//
// --strips shows the mixer's strip view (else the single-channel view), --effects N its effects
// tab (0 none, 1..3 master effects A..C); --preset N the preset page of preset N, --cords N its
// cord page (0, 1).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/editor/TesselMultisetupView.h"
#include "app/editor/TesselPresetGlobalsView.h"
#include "browser/EditorViewStates.h"
#include "controls/DibCache.h"
#include "controls/DibControl.h"
#include "engine/TesselEngine.h"
#include "engine/TesselMidi.h"
#include "engine/TsPCEffectCreator.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNexus.h"
#include "hub/TesselNode.h"
#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "platform/PlatformText.h"
#include "platform/window/Afx.h"
#include "platform/window/Palette.h"
#include "platform/window/Resources.h"
#include "platform/window/WindowBackend.h"
#include "tools/calder-bank/DemoBank.h"

HINSTANCE CalderResources_kit();

namespace {

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: editordemo --page mixer|preset [--strips] [--effects N] [--preset N] [--cords N] out.png\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string page = "mixer", out;
  bool strips = false;
  int effects = 1, preset = 3, cords = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--page" && i + 1 < argc) page = argv[++i];
    else if (a == "--strips") strips = true;
    else if (a == "--effects" && i + 1 < argc) effects = std::atoi(argv[++i]);
    else if (a == "--preset" && i + 1 < argc) preset = std::atoi(argv[++i]);
    else if (a == "--cords" && i + 1 < argc) cords = std::atoi(argv[++i]);
    else if (a == "--help") return Usage(), 0;
    else if (!a.empty() && a[0] != '-') out = a;
    else return Usage();
  }
  if (out.empty() || (page != "mixer" && page != "preset")) return Usage();

  SetDefaultResourceModule(CalderResources_kit());
  // Disabled controls look as the application shows them.
  SetDibVeilAlpha(64);
  SetDibVeilColour(palette::kShadow);
  CDibCache::SetResourceModule(CalderResources_kit());
  gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  int status = 1;
  {
    UTsPCEffectCreatorManager effectsManager;
    // A scratch folder for the registry store and the demo bank.
    char pattern[] = "/tmp/editordemo-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    {
      CTesselDoc doc;
      TesselNexus* hub = doc.CreateNexus();
      TesselEngineStartParams params;
      params.sampleRate = 44100;
      params.bufferSize = 441;
      hub->StartEngine(params);
      // As the program's settings start it: "External Tempo" off, the engine keeps its own tempo.
      if (hub->GetMidi()) hub->GetMidi()->ignoreExternalTempo = true;
      const std::string path = folder + "/Demo.kvb";
      std::unique_ptr<CTesselData> demo(MakeDemoBank());
      TsSaveBankFile(*demo, path, kTesselFormatNative);
      hub->LoadBank(calder::platform::Utf8ToWide(path), false, nullptr);
      // A few blocks rendered in place: the effects load as the first notes would hear them.
      if (CTesselEngine* engine = hub->GetEngine()) {
        engine->SetRealTime(false);
        for (int b = 0; b < 16; ++b) engine->ProcessBlock();
      }

      CWnd host;
      const int w = page == "mixer" ? 700 : 694;
      host.CreateEx(0, nullptr, u"Calder Nova", WS_POPUP | WS_VISIBLE, RECT{0, 0, w, 572}, nullptr, 0);
      TesselNode* instrument = doc.rootNode.GetInstrumentNode();
      if (page == "mixer") {
        auto view = std::make_unique<CTesselMultisetupView>();
        view->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, w, 572}, &host, 1);
        MultisetupViewState state;
        state.channelTab = strips ? 1 : 0;
        state.effectsTab = effects;
        view->AttachInstrument(nullptr, instrument, &state);
        Pump();
        status = SaveWindowPng(host.m_hWnd, out) ? 0 : 1;
        view->StopFeedback();
      } else {
        TesselNode* folderNode = instrument->FindChildByKind(TesselNode::kKindMemoryPresets);
        folderNode->EnsurePopulated();
        TesselNode* node = folderNode->FindChildByIndex(static_cast<uint16_t>(preset));
        auto view = std::make_unique<CTesselPresetGlobalsView>();
        view->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, w, 572}, &host, 1);
        PresetViewState state;
        state.cordPage = cords;
        view->AttachPreset(nullptr, node, &state);
        Pump();
        status = SaveWindowPng(host.m_hWnd, out) ? 0 : 1;
      }
      host.DestroyWindow();
    }
    std::filesystem::remove_all(folder);
  }
  delete gTesselPlatform;
  gTesselPlatform = nullptr;
  if (status != 0) std::fprintf(stderr, "editordemo: cannot write %s\n", out.c_str());
  return status;
}
