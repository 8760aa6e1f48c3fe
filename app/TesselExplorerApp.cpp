// User-interface thread.
#include "app/TesselExplorerApp.h"

#include "app/TesselAppServicesImpl.h"

#include <algorithm>
#include <array>
#include <memory>
#include <filesystem>

#include "app/dialogs/FloatingKeyboard.h"
#include "app/dialogs/OtherDialogs.h"
#include "app/TesselAppStrings.h"
#include "app/TesselDocTemplate.h"
#include "app/dialogs/DialogsModule.h"
#include "app/editor/TesselEditorView.h"
#include "browser/TesselBrowserBranches.h"
#if __has_include("browser/BrowserViews.h")
#include "browser/BrowserViews.h"
// InitInstance calls RegisterBrowserViews only when this is defined, so the application also
// builds where the header does not exist.
#define CALDER_HAVE_BROWSER_VIEWS 1
#endif
#include "controls/DibControl.h"
#include "controls/DibKnob.h"
#include "controls/KitHelpers.h"
#include "controls/RegisteredMessages.h"
#include "controls/RvxMsgBox.h"
#include "engine/TesselCreator.h"
#include "engine/TsPCEffectCreator.h"
#include "hub/TesselDoc.h"
#include "hub/TesselHubStrings.h"
#include "hub/TesselLibIndex.h"
#include "model/TesselClipboard.h"
#include "model/TesselPlatform.h"
#include "model/TesselUtil.h"
#include "platform/PlatformText.h"
#include "CalderPaths.h"
#include "platform/window/WindowBackend.h"
#include "platform/window/Palette.h"

namespace {

// Starts and stops the application: it owns the shared services, the document templates, the
// settings and the list of frames. The constructor prepares a list of create and release steps;
// InitInstance installs the dialog services, runs the steps, registers the templates, and only
// then derives file types and extension lists from them. ExitInstance undoes the steps in reverse,
// and the destructor does so if ExitInstance did not run. The two MIDI hooks here are read when
// their step runs, so they must be set before InitInstance.
std::function<void()> gMidiCreate;
std::function<void()> gMidiRelease;

std::u16string TitleOf(TesselBuild build) {
  return build == TesselBuild::Plugin ? kTesselVstAppTitle : kTesselAppTitle;
}

// The extension of a path's file name, lower case, with its dot ("" without one).
std::u16string ExtensionOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  const size_t dot = path.rfind(u'.');
  // A dot before the last separator belongs to a folder: "/a.b/file" gives no extension, while
  // "/a/X.KVB" gives ".kvb".
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
  std::u16string ext = path.substr(dot);
  for (char16_t& c : ext)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return ext;
}

}  // namespace

// Appends the pictures one after another to a single array; a 48 by 48 picture adds 2 + 2304
// values. A picture that is missing or not 32 bits deep is skipped, so the result can be shorter
// or empty.
std::vector<uint32_t> TesselProgramIconData() {
  std::vector<uint32_t> data;
  // 48, 32 and 16 pixels, each as width, height, then rows of straight (not premultiplied) ARGB.
  for (uint32_t id : {131u, 132u, 133u}) {
    auto bitmap = static_cast<HBITMAP>(LoadImageW(TesselAppModule(), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0));
    if (!bitmap) continue;
    BITMAP info;
    if (GetObjectW(bitmap, sizeof info, &info) && info.bmBits && info.bmBitsPixel == 32) {
      data.push_back(static_cast<uint32_t>(info.bmWidth));
      data.push_back(static_cast<uint32_t>(info.bmHeight));
      for (LONG y = 0; y < info.bmHeight; ++y) {
        // Rows are found by bmWidthBytes, the stored length of a row, rather than by the width in
        // pixels.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(info.bmBits) + y * info.bmWidthBytes);
        for (LONG x = 0; x < info.bmWidth; ++x) {
          const uint32_t p = row[x];
          const uint32_t a = p >> 24;
          // Divides the alpha back out of a colour, with a / 2 added for rounding. Alpha 128 and
          // stored value 64 give (16320 + 64) / 128 = 128. Alpha 0 would divide by zero and yields
          // 0; the cap holds a colour larger than its alpha at 255.
          auto straight = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
          data.push_back(a << 24 | straight((p >> 16) & 0xFF) << 16 | straight((p >> 8) & 0xFF) << 8 | straight(p & 0xFF));
        }
      }
    }
    // Reached for a refused format too, so each loaded bitmap is freed.
    DeleteObject(bitmap);
  }
  return data;
}

void SetTesselMidiManagerHooks(std::function<void()> create, std::function<void()> release) {
  gMidiCreate = std::move(create);
  gMidiRelease = std::move(release);
}

// Null when there is no application object or when it is of another class, so callers must test
// the result.
CTesselExplorerApp* TesselApp() { return dynamic_cast<CTesselExplorerApp*>(AfxGetApp()); }

CTesselExplorerApp::CTesselExplorerApp(TesselBuild build)
    : CWinApp(TitleOf(build).c_str()),
      build_(build),
      title_(TitleOf(build)),
      settings_(TesselSettingsRegistryPath(title_)) {
  SetTesselUiThread(m_nThreadID);
  // Needs title_, from which the settings key of the real-time factory step is made.
  steps_ = DefaultSingletonSteps();
  MapAppCommands();
  MapThreadMessage(RWM_MIDI_INPUT, [this](WPARAM w, LPARAM l) { OnMidiInput(w, l); });
  MapThreadMessage(RWM_ASIO_MESSAGE, [this](WPARAM w, LPARAM l) { OnAsioMessage(w, l); });
  // An edited sample's message only wakes the idle processing.
  MapThreadMessage(RWM_SAMPLE_EDITED, [](WPARAM, LPARAM) {});
  aboutBox = [this] {
    CAboutBox box;
    // The main window is looked up when the box opens, since no frame exists yet while the
    // constructor runs.
    box.DoModal(m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr);
  };
  // The stand-alone program's F9 closes the floating keyboard from inside it too.
  CFloatingKeyboardDialog::handleF9 = build == TesselBuild::Standalone;
}

void CTesselExplorerApp::RegisterFrame(CFrameWnd* frame) {
  // Null and repeated frames are ignored, so a frame is listed once and a single UnregisterFrame
  // removes it.
  if (!frame || std::find(frames_.begin(), frames_.end(), frame) != frames_.end()) return;
  if (!m_pMainWnd) m_pMainWnd = frame;
  frames_.push_back(frame);
}

void CTesselExplorerApp::UnregisterFrame(CFrameWnd* frame) {
  const auto it = std::find(frames_.begin(), frames_.end(), frame);
  if (it == frames_.end()) return;
  frames_.erase(it);
  // The longest-registered remaining frame takes over: with A and B registered, removing A makes B
  // the main window.
  if (m_pMainWnd == frame) m_pMainWnd = frames_.empty() ? nullptr : frames_.front();
}

CTesselExplorerApp::~CTesselExplorerApp() {
  // Clears the global pointer before the member it refers to is destroyed. After ExitInstance
  // services_ is empty and initialised_ is false, so neither line repeats the work.
  if (services_) SetTesselAppServices(nullptr);
  if (initialised_) ReleasePlatformSingletons();
  // Clears the thread id only while it is still this object's, so one recorded since for another
  // thread survives.
  if (GetTesselUiThread() == m_nThreadID) SetTesselUiThread(0);
}

// ---- start-up -------------------------------------------------------------------------------

BOOL CTesselExplorerApp::InitInstance() {
  if (!CWinApp::InitInstance()) return FALSE;
  TsSetThreadName("Main Thread");
  CheckColourDepth();
  // A narrow screen only warns: the plug-in must load in any host, and the frame still opens.
  CheckScreenSize();
  // The hub's, the dialogs' and the application's message texts join the message box's modules.
  TesselHubModule();
  DialogsModule();
  AddMessageModule(TesselAppModule());
  services_ = std::make_unique<CTesselAppServices>(this);
  SetTesselAppServices(services_.get());
  // A folder set beforehand is kept. This matters to the plug-in, where /proc/self/exe names the
  // host program and not the plug-in.
  if (moduleFolder_.empty()) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) moduleFolder_ = calder::platform::Utf8ToWide(self.parent_path().string());
  }
  // Must precede LoadStdProfileSettings, which reads the recent-file list from the place chosen
  // here.
  SetRegistryKey(kTesselCompanyName);
  LoadStdProfileSettings(10);
  InitPlatformSingletons();
  initialised_ = true;
  // Has to come before the file-type registration and BuildExtensionLists, since both go through
  // DocTemplates().
  RegisterTemplates();
  // The root's desktop and library branches, and the views each bridge names for the editor pane.
  InstallBrowserBranches();
  RegisterEditorPages();
#ifdef CALDER_HAVE_BROWSER_VIEWS
  RegisterBrowserViews();
#endif
  ReadAppSettings();
  SetDibVeilAlpha(64);
  SetDibVeilColour(palette::kShadow);
  std::vector<const CDocTemplate*> templates;
  for (const auto& t : DocTemplates()) templates.push_back(t.get());
  // Stays empty for the plug-in, or when the link cannot be read, and then no desktop entry is
  // written.
  std::u16string program;
  if (build_ == TesselBuild::Standalone) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) program = calder::platform::Utf8ToWide(self.string());
  }
  RegisterTesselFileTypes(TesselFileTypes(templates), program, title_);
  // The window manager shows the program's icon on its windows (the plug-in's live in the host's).
  if (build_ == TesselBuild::Standalone) SetNativeApplicationIcon(TesselProgramIconData());
  // Follows the registration because the audio type names stored there fill the audio list.
  BuildExtensionLists();
  CopyTesselTemplatesKey(GetAppRegistryPath());
  return TRUE;
}

int CTesselExplorerApp::ExitInstance() {
  // The global pointer goes first, so nobody can fetch the services object while it is being
  // destroyed.
  SetTesselAppServices(nullptr);
  services_.reset();
  if (initialised_) {
    ReleasePlatformSingletons();
    // Stops the destructor from releasing the services a second time.
    initialised_ = false;
  }
  return CWinApp::ExitInstance();
}

bool CTesselExplorerApp::CheckColourDepth() {
  TesselDisplayMetrics metrics;
  if (displayProbe_) {
    metrics = displayProbe_();
  } else {
    metrics.width = GetSystemMetrics(SM_CXSCREEN);
    metrics.bitsPerPixel = GetScreenBitsPerPixel();
  }
  // A depth of zero or less counts as unknown and passes. 8 bits brings the warning, 16 does not.
  if (metrics.bitsPerPixel <= 0 || metrics.bitsPerPixel > 8) return true;
  // The title is put into an RTF text, where an unescaped brace or backslash would be read as
  // markup.
  RvxMsgBox(TesselAppMessage(kMessageFewColours, {RtfEscape(title_)}), 0, kIconWarning,
            {kButtonOk | kButtonIsCancel});
  return false;
}

bool CTesselExplorerApp::CheckScreenSize() {
  const int width = displayProbe_ ? displayProbe_().width : GetSystemMetrics(SM_CXSCREEN);
  // A width of zero or less counts as unknown and passes; 1023 brings the warning, 1024 does not.
  if (width <= 0 || width >= 1024) return true;
  RvxMsgBox(TesselAppMessage(kMessageScreenTooSmall, {RtfEscape(title_)}), 0, kIconWarning,
            {kButtonOk | kButtonIsCancel});
  return false;
}

std::vector<TesselSingletonStep> CTesselExplorerApp::DefaultSingletonSteps() const {
  const std::u16string key = TesselSettingsRegistryPath(title_);
  // Each step releases only what it made: a service that existed before start-up (a host's, a
  // test's) stays its owner's.
  auto made = std::make_shared<std::array<bool, 6>>();
  // The flags are held by shared pointer so that a step's create and release functions, and any
  // copies of them, see the same array. The index is the step's place in this list, so inserting a
  // step means renumbering the flags and resizing the array.
  return {
      {"MIDI port manager",
       [made] {
         if (gMidiCreate) gMidiCreate();
         (*made)[0] = gMidiCreate != nullptr;
       },
       [made] {
         if ((*made)[0] && gMidiRelease) gMidiRelease();
       }},
      {"platform",
       [made] {
         if (gTesselPlatform) return;
         gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
         (*made)[1] = true;
       },
       [made] {
         if (!(*made)[1]) return;
         delete gTesselPlatform;
         gTesselPlatform = nullptr;
       }},
      {"effect manager",
       [made] {
         (*made)[2] = gTsEffectCreatorManager == nullptr;
         // The flag has to be taken before this call; afterwards the pointer no longer tells
         // whether a manager was already there.
         CreateEffectCreatorManager();
       },
       [made] {
         if ((*made)[2]) DeleteEffectCreatorManager();
       }},
      {"library index",
       [made] {
         if (gTesselLibIndex) return;
         CreateLibraryIndex(DefaultLibraryIndexPath());
         (*made)[3] = true;
       },
       [made] {
         if ((*made)[3]) DeleteLibraryIndex();
       }},
      {"real-time factory",
       [made, key] {
         if (TesselCreator()) return;
         // The settings are read when the step runs, not when the list is built, so the stored
         // rate and buffer size are those at start-up.
         TesselSettings settings(key);
         CreateTesselCreator(settings.GetInt(u"Sample Rate"), settings.GetInt(u"Buffer Size"));
         (*made)[4] = true;
       },
       [made] {
         if ((*made)[4]) DeleteTesselCreator();
       }},
      {"clipboard",
       [made] {
         if (gTesselClipboard) return;
         gTesselClipboard = new CTesselClipboard();
         (*made)[5] = true;
       },
       [made] {
         if (!(*made)[5]) return;
         delete gTesselClipboard;
         gTesselClipboard = nullptr;
       }},
  };
}

// Marks each step after its create function returns, so if one throws, the release loop skips it
// and those after it.
void CTesselExplorerApp::InitPlatformSingletons() {
  made_.assign(steps_.size(), false);
  for (size_t i = 0; i < steps_.size(); ++i) {
    if (steps_[i].create) steps_[i].create();
    made_[i] = true;
  }
}

void CTesselExplorerApp::ReleasePlatformSingletons() {
  // Runs backwards so that a service goes before the ones created earlier, which it may use. The
  // test comes before the decrement: six steps give 5 down to 0, and an empty list does not wrap
  // around.
  for (size_t i = made_.size(); i-- > 0;) {
    if (!made_[i]) continue;
    // Cleared before the release function runs, so a second call finds nothing left to do.
    made_[i] = false;
    if (i < steps_.size() && steps_[i].release) steps_[i].release();
  }
}

void CTesselExplorerApp::RegisterTemplates() {
  const std::u16string key = GetSettingsKey();
  // No frame class: the template makes documents only; CreateMainFrameWindow makes their frames.
  auto* main = new CTesselDocTemplate(IDR_TESSEL_MAIN, RUNTIME_CLASS(CTesselDoc), nullptr, key);
  main->SetDocStrings(TesselDocStrings(IDR_TESSEL_MAIN, title_));
  AddDocTemplate(main);
  mainTemplate_ = main;
  for (UINT id : {IDR_TESSEL_K8B, IDR_TESSEL_KVB, IDR_TESSEL_B8K}) {
    // Without a document class these templates only carry strings; CreateNewDocument returns null
    // for them.
    auto* type = new CTesselDocTemplate(id, nullptr, nullptr, key);
    type->SetDocStrings(TesselDocStrings(id, title_));
    AddDocTemplate(type);
  }
}

void CTesselExplorerApp::ReadAppSettings() {
  objectNumbers_ = settings_.GetInt(u"Show Object Numbers");
  clearClips_ = settings_.GetBool(u"Auto-clear Clip Indicators");
  expandTree_ = settings_.GetBool(u"Expand Tree Items When Selected");
  selectPresetInMulti_ = settings_.GetBool(u"Select Preset When Editing in Multi Mode");
  // This mode is kept by the controls, not in a member, which is why SaveAppSettings asks
  // GetKnobTrackingMode for it.
  SetKnobTrackingMode(settings_.GetInt(u"Knob Tracking"));
}

void CTesselExplorerApp::SaveAppSettings() {
  // Having no port is stored as the visible text "<None>" instead of an empty value.
  settings_.SetString(u"Knobsync MIDI Input", knobsyncPort_.empty() ? std::u16string(u"<None>") : knobsyncPort_);
  settings_.SetInt(u"Auto-clear Clip Indicators", clearClips_ ? 1 : 0);
  settings_.SetInt(u"Expand Tree Items When Selected", expandTree_ ? 1 : 0);
  settings_.SetInt(u"Select Preset When Editing in Multi Mode", selectPresetInMulti_ ? 1 : 0);
  settings_.SetInt(u"Show Object Numbers", objectNumbers_);
  settings_.SetInt(u"Knob Tracking", GetKnobTrackingMode());
}

void CTesselExplorerApp::BuildExtensionLists() {
  // Both lists are emptied first, so the method can run again without doubling its entries.
  bankTypes_.clear();
  for (const auto& t : DocTemplates()) {
    std::u16string name;
    t->GetDocString(name, CDocTemplate::regFileTypeName);
    // Adds an entry for each template, so the instrument's empty type name gets in too;
    // PathHasExtension refuses empty names for that reason.
    bankTypes_.push_back(name);
  }
  audioTypes_.clear();
  // ".rx2" and ".mp3" are not among the types registered by RegisterTesselFileTypes, so they
  // appear only when a description for them exists from elsewhere.
  for (const char16_t* ext : {u".wav", u".aif", u".aiff", u".rx2", u".mp3"}) {
    const std::u16string description = GetFileTypeDescription(ext);
    if (!description.empty()) audioTypes_.push_back(description);
  }
}

// Compares type names, not extensions: "/a/B.KVB" gives ".kvb", whose template is named
// "Tamberline Bank File", and the answer is whether typeNames contains that name.
bool CTesselExplorerApp::PathHasExtension(const std::u16string& path,
                                          const std::vector<std::u16string>& typeNames) const {
  const std::u16string ext = ExtensionOf(path);
  if (ext.empty()) return false;
  auto listed = [&](const std::u16string& name) {
    return !name.empty() && std::find(typeNames.begin(), typeNames.end(), name) != typeNames.end();
  };
  // The templates' own types count even when their registration could not be written.
  for (const auto& t : DocTemplates()) {
    std::u16string filterExt, name;
    t->GetDocString(filterExt, CDocTemplate::filterExt);
    t->GetDocString(name, CDocTemplate::regFileTypeName);
    // ExtensionOf lower-cases the template's extension just as it did the path's, so letter case
    // cannot keep the two apart.
    if (!filterExt.empty() && ExtensionOf(u"x" + filterExt) == ext && listed(name)) return true;
  }
  // Audio files get their answer here, as no template describes them. ".aif" and ".aiff" are
  // registered under one name, so listing that name admits both.
  const std::u16string description = GetFileTypeDescription(ext);
  if (description.empty()) return false;
  return listed(description);
}
