#pragma once
// The application object: one per process. Its start-up makes the process-wide services in a fixed
// order (the MIDI port manager, the platform object, the effect manager, the library index, the
// real-time factory, the object clipboard) and its end releases them in the reverse order; it
// registers the document templates and the bank file types, keeps the application flags of the
// settings, and makes one instrument instance (document, hub and main frame) on request — at once
// in the stand-alone program, per plug-in instance in the plug-in. It also answers what reaches it
// last in the frame's routing and the messages of worker threads (TesselAppMessages.cpp).
//
// User-interface thread, except OnKnobsyncMidi (any thread: it only posts).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub/TesselSettings.h"
#include "platform/window/AfxApp.h"

class CMainFrame;
class CTesselAppServices;
class CTesselDoc;
class CTesselDocTemplate;
class TesselNode;

// Which program the object runs in: the settings key and the window title follow from it.
enum class TesselBuild { Plugin, Standalone };

// What the display checks read; injectable so that tests and hosts without a display decide.
struct TesselDisplayMetrics {
  int width = 0;         // horizontal resolution in pixels
  int bitsPerPixel = 0;  // planes x bits per pixel
};
using TesselDisplayProbe = std::function<TesselDisplayMetrics()>;

// One process-wide service: made in list order at start-up, released in the reverse order.
struct TesselSingletonStep {
  const char* name;
  std::function<void()> create;  // makes it when it does not exist yet; failures leave it absent
  std::function<void()> release;
};

// Observers of the audio driver's messages (the settings sheet, the stand-alone engine).
class AsioMessageObserver {
 public:
  virtual void OnAsioMessage(int code, int value) = 0;

 protected:
  ~AsioMessageObserver() = default;
};

class CTesselExplorerApp : public CWinApp {
 public:
  explicit CTesselExplorerApp(TesselBuild build = TesselBuild::Plugin);
  ~CTesselExplorerApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL IsIdleMessage(MSG* msg) override;

  // ---- start-up pieces (public for the programs and the tests) ----
  // "Calder Nova VSTi" or "Calder Nova".
  const std::u16string& GetAppTitle() const { return title_; }
  TesselBuild GetBuild() const { return build_; }
  std::u16string GetAppRegistryPath() const { return TesselAppRegistryPath(title_); }
  std::u16string GetSettingsKey() const { return TesselSettingsRegistryPath(title_); }
  static std::u16string GetFamilyRegistryPath() { return TesselFamilyRegistryPath(); }
  static std::u16string GetProgramFolder() { return TesselProgramFolder(); }
  // Message 147 when the depth is 8 bits or less (start-up goes on); message 134 when the screen is
  // narrower than 1024 pixels. Both only warn: a plug-in must load in any host, and a display the
  // program cannot measure (none, or headless) is not checked. True when the display suits.
  bool CheckColourDepth();
  bool CheckScreenSize();
  void SetDisplayProbe(TesselDisplayProbe probe) { displayProbe_ = std::move(probe); }
  // The six services, in creation order; the defaults make the real ones (the MIDI port manager
  // only when a program installed its hooks: it lives above this layer).
  std::vector<TesselSingletonStep> DefaultSingletonSteps() const;
  void SetSingletonSteps(std::vector<TesselSingletonStep> steps) { steps_ = std::move(steps); }
  void InitPlatformSingletons();
  void ReleasePlatformSingletons();
  void BuildExtensionLists();
  const std::vector<std::u16string>& GetBankTypeList() const { return bankTypes_; }
  const std::vector<std::u16string>& GetAudioTypeList() const { return audioTypes_; }
  // True when the file's extension is registered under one of the list's type names (the bank
  // templates' extensions count without the registration too).
  bool PathHasExtension(const std::u16string& path, const std::vector<std::u16string>& typeNames) const;

  // ---- instances ----
  // The document (with its hub) and its frame; false when either could not be made.
  bool CreateInstanceWindows(CTesselDoc** document, CMainFrame** frame);
  CTesselDocTemplate* GetMainTemplate() const { return mainTemplate_; }
  // Loads a bank file into the current frame's instrument; its document, or null.
  CDocument* OpenDocumentFile(LPCWSTR path) override;
  // The frames list: a frame registers once its panes exist (it becomes the main window when there
  // is none) and leaves when it closes (the first other frame then becomes the main window).
  void RegisterFrame(CFrameWnd* frame);
  void UnregisterFrame(CFrameWnd* frame);
  const std::vector<CFrameWnd*>& GetFrames() const { return frames_; }
  CMainFrame* GetMainFrame() const;

  // ---- application flags ----
  int GetObjectNumberDisplay() const { return objectNumbers_; }
  bool GetAutoClearClipIndicators() const { return clearClips_; }
  bool GetExpandTreeItems() const { return expandTree_; }
  bool GetSelectPresetInMultiMode() const { return selectPresetInMulti_; }
  void SetAutoClearClipIndicators(bool on) { clearClips_ = on; }
  void SetExpandTreeItems(bool on) { expandTree_ = on; }
  void SetSelectPresetInMultiMode(bool on) { selectPresetInMulti_ = on; }
  // Writes "Knobsync MIDI Input" and the five application values (each only when it changed).
  void SaveAppSettings();
  TesselSettings& Settings() { return settings_; }

  // ---- messages and commands (TesselAppMessages.cpp) ----
  // The audition command the space bar gives, and the Knobsync relay.
  static constexpr UINT kAuditionCommand = 33305;
  // Edit-learn: while set, Knobsync MIDI reaches the editor pane (the stand-alone program sets it).
  void SetEditLearn(bool on) { editLearn_.store(on, std::memory_order_relaxed); }
  bool GetEditLearn() const { return editLearn_.load(std::memory_order_relaxed); }
  // The Knobsync input's MIDI (any thread): posts RWM_MIDI_INPUT while edit-learn is on.
  void OnKnobsyncMidi(uint32_t packedMessage, uint32_t timeStamp);
  // The relay's filter: notes (0x80, 0x90 of any channel) and controllers 6, 96 and 97.
  static bool IsKnobsyncMessage(uint32_t packedMessage);
  void OnMidiInput(WPARAM packed, LPARAM time);
  // The Knobsync port's name for the settings (empty: none); the stand-alone program sets it.
  void SetKnobsyncPortName(std::u16string name) { knobsyncPort_ = std::move(name); }
  void AddAsioObserver(AsioMessageObserver* observer);
  void RemoveAsioObserver(AsioMessageObserver* observer);
  // Relays a driver message to the observers; a reset request (3) also has every document answer
  // its driver (so one that arrives while a modal window is up is answered at once).
  void OnAsioMessage(WPARAM code, LPARAM value);
  void OnObjectNumbers(int display);
  // The manual: "Documents/<Help File>" beside the program, else below the installation's "Path".
  void OpenManual();
  // 32956, 32954, 32955: the three web links.
  void OpenWebLink(UINT command);
  // Where the manual is looked for first (the program's folder; tests set it).
  void SetModuleFolder(std::u16string folder) { moduleFolder_ = std::move(folder); }
  // What opens a file or an address with the desktop's default program (xdg-open); tests replace it.
  using ShellOpener = std::function<bool(const std::u16string& target)>;
  void SetShellOpener(ShellOpener opener) { shellOpener_ = std::move(opener); }
  static bool OpenWithDesktop(const std::u16string& target);
  // Whether the frame is in front (the relay drops MIDI otherwise); tests replace it.
  std::function<bool()> isForeground;
  // The About box (the dialogs install theirs); without one a message names the program and its
  // version.
  std::function<void()> aboutBox;
  // What the browser's bridges open of the application (its dialogs): made and installed by
  // InitInstance, null before it and after ExitInstance.
  CTesselAppServices* GetServices() const { return services_.get(); }

 private:
  std::unique_ptr<CTesselAppServices> services_;
  void MapAppCommands();
  void ReadAppSettings();
  void RegisterTemplates();

  TesselBuild build_;
  std::u16string title_;
  TesselSettings settings_;
  TesselDisplayProbe displayProbe_;
  std::vector<TesselSingletonStep> steps_;
  std::vector<bool> made_;
  CTesselDocTemplate* mainTemplate_ = nullptr;
  std::vector<CFrameWnd*> frames_;
  std::vector<std::u16string> bankTypes_;
  std::vector<std::u16string> audioTypes_;
  std::vector<AsioMessageObserver*> asioObservers_;
  std::u16string knobsyncPort_;
  std::u16string moduleFolder_;
  ShellOpener shellOpener_;
  int objectNumbers_ = 0;
  bool clearClips_ = false;
  bool expandTree_ = false;
  bool selectPresetInMulti_ = true;
  std::atomic<bool> editLearn_{false};
  bool spaceDown_ = false;
  bool initialised_ = false;
};

// The MIDI port manager lives above this layer: the programs install how it is made and deleted
// (the first start-up step and the last release).
void SetTesselMidiManagerHooks(std::function<void()> create, std::function<void()> release);

// The program's icon in the window manager's layout (_NET_WM_ICON: 48, 32 and 16 pixels).
std::vector<uint32_t> TesselProgramIconData();

// The application object of the process, or null.
CTesselExplorerApp* TesselApp();

// The main frame for a document (the stand-alone program's and each plug-in instance's); with a
// node, its bridge is attached and selected. Null when the frame could not be made.
CMainFrame* CreateMainFrameWindow(TesselNode* node, CTesselDoc* document);
