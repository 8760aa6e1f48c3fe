#include "vst/TesselVstAppFrame.h"

#include <cstdlib>
#include <memory>

#include "app/MainFrame.h"
#include "app/TesselExplorerApp.h"
#include "app/dialogs/TesselProgressDialog.h"
#include "controls/DibCache.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNexus.h"
#include "platform/window/AfxDialogs.h"
#include "platform/window/Resources.h"
#include "platform/window/User.h"
#include "platform/window/WindowBackend.h"
#include "vst/TesselVstEditor.h"

HINSTANCE CalderResources_vst();
HINSTANCE CalderResources_kit();

namespace {

constexpr UINT kBankFilterString = 239;

// The application object shared by the instances of this process.
struct PluginApplication {
  std::unique_ptr<CTesselExplorerApp> app;
  int users = 0;
};

PluginApplication& Application() {
  static PluginApplication application;
  return application;
}

CTesselExplorerApp* AcquireApplication() {
  PluginApplication& a = Application();
  if (!a.app) {
    // A host with a display: the windows are X11 windows the host's editor window can hold.
    const char* display = std::getenv("DISPLAY");
    if (display && *display) UseX11Backend(nullptr);
    // The MIDI ports are the instruments' own (the host's MIDI), so no port manager is installed.
    SetDefaultResourceModule(CalderResources_kit());
    CDibCache::SetResourceModule(CalderResources_kit());
    a.app = std::make_unique<CTesselExplorerApp>(TesselBuild::Plugin);
    if (!a.app->InitInstance()) {
      a.app.reset();
      return nullptr;
    }
  }
  ++a.users;
  return a.app.get();
}

void ReleaseApplication() {
  PluginApplication& a = Application();
  if (a.users == 0 || --a.users > 0 || !a.app) return;
  a.app->ExitInstance();
  a.app.reset();
}

class CTesselVstAppFrame : public TesselVstFrame {
 public:
  explicit CTesselVstAppFrame(CTesselDoc& document) : document_(document) {
    if (!AcquireApplication()) return;
    acquired_ = true;
    frame_ = CreateMainFrameWindow(nullptr, &document);
    if (!frame_) return;
    window_ = frame_->m_hWnd;
    if (TesselNexus* hub = document.GetNexus()) hub->SetProgressClient(frame_->GetProgressWindow());
  }

  ~CTesselVstAppFrame() override {
    // The frame goes before the document (its bridges hold the document's nodes).
    if (window_ && IsWindow(window_)) ::DestroyWindow(window_);
    Pump();
    if (acquired_) ReleaseApplication();
  }

  bool Valid() const { return frame_ != nullptr; }

  int Width() const override { return Size().cx; }
  int Height() const override { return Size().cy; }

  bool AttachToHost(void* hostWindow) override {
    if (!Alive() || !hostWindow) return false;
    if (!frame_->EmbedInto(reinterpret_cast<uintptr_t>(hostWindow))) return false;
    frame_->ShowWindow(SW_SHOWNA);
    frame_->UpdateWindow();
    SyncNativeDisplay();
    return true;
  }

  void DetachFromHost() override {
    if (!Alive()) return;
    frame_->ShowWindow(SW_HIDE);
    SetNativeParent(window_, 0);
    SyncNativeDisplay();
  }

  void InstanceStarted() override {
    if (!Alive()) return;
    frame_->SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE);
    if (TesselInstrumentNode* instrument = document_.rootNode.GetInstrumentNode()) frame_->SelectNode(instrument, false);
    frame_->UpdateWindow();
  }

  void Idle() override { Pump(); }

  bool LoadBank(const std::u16string& path) override {
    if (!Alive()) return false;
    auto* instrument = dynamic_cast<CTesselInstrumentUiBridge*>(frame_->GetInstrumentUiBridge());
    return instrument && instrument->LoadBankFile(path, false);
  }

  void InstrumentRestored() override {
    if (!Alive()) return;
    if (CTesselUiBridge* instrument = frame_->GetInstrumentUiBridge()) instrument->NotifyViews(kHintInstrumentRestored, 0);
  }

  std::u16string LocateBank(const std::u16string& oldPath) override {
    const std::u16string filter = LoadResourceString(CalderResources_vst(), kBankFilterString);
    CFileDialog dialog(TRUE, u"kvb", nullptr,
                       OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST | OFN_ENABLESIZING, filter.c_str(),
                       Alive() ? frame_ : nullptr);
    const size_t slash = oldPath.find_last_of(u"/\\");
    if (slash != std::u16string::npos) dialog.m_initialDir = oldPath.substr(0, slash);
    if (dialog.DoModal() != IDOK) return {};
    if (Alive()) frame_->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    return dialog.GetPathName();
  }

 private:
  bool Alive() const { return frame_ && window_ && IsWindow(window_); }
  SIZE Size() const {
    RECT r{};
    if (Alive()) ::GetWindowRect(window_, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
  }
  // The plug-in's own window events and timers (the host runs no loop of ours), then the
  // application's idle work.
  void Pump() {
    CTesselExplorerApp* app = Application().app.get();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) continue;
      if (app && app->PreTranslateMessage(&m)) continue;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (app) {
      LONG count = 0;
      while (app->OnIdle(count++) && count < 8) {
      }
    }
    // Nothing here waits for input (the host's idle timer calls again): once the queue has run dry,
    // the window layer hears so, as it does before a program's loop waits.
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) GetWindowBackend().Idle();
  }

  CTesselDoc& document_;
  CMainFrame* frame_ = nullptr;
  HWND window_ = nullptr;
  bool acquired_ = false;
};

}  // namespace

void InstallTesselVstFrames() {
  SetTesselVstFrameBuilder([](CTesselDoc& document) -> std::unique_ptr<TesselVstFrame> {
    auto frame = std::make_unique<CTesselVstAppFrame>(document);
    if (!frame->Valid()) return nullptr;
    return frame;
  });
}
