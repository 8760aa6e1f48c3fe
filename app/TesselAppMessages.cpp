// The application's message side: the space bar as the audition command, the Knobsync relay, the
// audio driver's messages, and the commands that reach the application last (object numbers, the
// manual, the web links, About). User-interface thread, except OnKnobsyncMidi.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

#include "app/TesselAppStrings.h"
#include "app/TesselExplorerApp.h"
#include "controls/BusyCursor.h"
#include "controls/KitHelpers.h"
#include "controls/RegisteredMessages.h"
#include "controls/RestrictedEdit.h"
#include "controls/RvxMsgBox.h"
#include "platform/PlatformText.h"
#include "platform/window/AfxBars.h"
#include "hub/TesselDoc.h"
#include "CalderPaths.h"

// Handles what reaches the application rather than a frame: keys before dispatch, messages from
// the MIDI and audio side, and the last commands in the routing. The Knobsync path spans three
// methods: PreTranslateMessage switches edit-learn on and off, OnKnobsyncMidi reads that flag off
// the user-interface thread and posts the message, and OnMidiInput filters it and sends it to the
// editor pane. MapAppCommands ties the menu commands to their handlers; the manual and the web
// links both end in shellOpener_ or, when none is set, OpenWithDesktop.
extern char** environ;

namespace {

constexpr UINT kNcMouseMove = 0x00A0;
constexpr UINT kObjectNumbersHide = 32922;
// 32923, between them: show the numbers.
constexpr UINT kObjectNumbersBankProgram = 32924;
constexpr UINT kHelpFirst = 57667;
constexpr UINT kHelpOthersFirst = 57669;
constexpr UINT kHelpOthersLast = 57671;
constexpr UINT kVisitSite = 32956;
constexpr UINT kBuySounds = 32954;
constexpr UINT kUpgrade = 32955;

// The web links' values under the application key's "URLs", with their built-in addresses.
struct WebLink {
  UINT command;
  const char16_t* name;
  const char16_t* address;
};
constexpr WebLink kWebLinks[] = {
    {kVisitSite, u"Visit VOSSK", u"https://www.vossk.example/"},
    {kBuySounds, u"Buy Sounds", u"https://www.vossk.example/sounds/"},
    {kUpgrade, u"Upgrade", u"https://www.vossk.example/upgrade/"},
};

bool IsFile(const std::u16string& path) {
  // stat follows symbolic links, so a link to a regular file counts; a folder or a failed stat
  // does not.
  struct stat st;
  return ::stat(calder::platform::WideToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::u16string Join(std::u16string folder, const std::u16string& name) {
  // An empty folder gets no slash, so the result stays a relative name; "a" and "a/" both give
  // "a/b" for "b".
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  return folder + name;
}

// The editor pane of a frame: pane (0, 1) of its splitter; null while it has fewer columns.
HWND EditorPaneOf(CWnd* frame) {
  if (!frame || !frame->m_hWnd) return nullptr;
  auto* splitter = dynamic_cast<CSplitterWnd*>(frame->GetDlgItem(AFX_IDW_PANE_FIRST));
  if (!splitter || splitter->GetColumnCount() < 2) return nullptr;
  CWnd* pane = splitter->GetPane(0, 1);
  return pane ? pane->m_hWnd : nullptr;
}

}  // namespace

void CTesselExplorerApp::MapAppCommands() {
  // The offset from the first command is the display mode: 32922 gives 0, 32923 gives 1 and 32924
  // gives 2. The update handler below uses the same offset, so exactly the current mode carries
  // the radio mark.
  MapCommandRange(kObjectNumbersHide, kObjectNumbersBankProgram,
                  [this](UINT id) { OnObjectNumbers(static_cast<int>(id - kObjectNumbersHide)); });
  MapUpdateRange(kObjectNumbersHide, kObjectNumbersBankProgram, [this](CCmdUI* ui) {
    ui->SetRadio(static_cast<int>(ui->m_nID - kObjectNumbersHide) == objectNumbers_);
  });
  MapCommand(kHelpFirst, [this](UINT) { OpenManual(); });
  MapCommandRange(kHelpOthersFirst, kHelpOthersLast, [this](UINT) { OpenManual(); });
  // The range runs from the lowest number to the highest, 32954 to 32956, which is not the order
  // in which the constants are declared.
  MapCommandRange(kBuySounds, kVisitSite, [this](UINT id) { OpenWebLink(id); });
  MapCommand(ID_APP_ABOUT, [this](UINT) {
    if (aboutBox) {
      aboutBox();
      return;
    }
    // Without an installed aboutBox, a plain message with title and version stands in.
    RvxMsgBox(title_ + u" " + calder::platform::Utf8ToWide(CALDER_VERSION), 0, kIconInformation,
              {kButtonOk | kButtonDefault | kButtonIsCancel});
  });
  MapUpdate(ID_APP_ABOUT, [this](CCmdUI* ui) {
    ui->SetText(FormatMessageText(TesselAppString(kStringAboutFormat), {title_}).c_str());
  });
}

// ---- keyboard --------------------------------------------------------------------------------

BOOL CTesselExplorerApp::PreTranslateMessage(MSG* msg) {
  // The stand-alone program's edit-learn keys: while Alt and Ctrl are both held, Knobsync MIDI
  // reaches the editor pane.
  if (build_ == TesselBuild::Standalone && (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP ||
                                            msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSKEYUP) &&
      m_pMainWnd && m_pMainWnd->m_hWnd && IsWindowVisible(m_pMainWnd->m_hWnd)) {
    const HWND main = m_pMainWnd->m_hWnd;
    const HWND popup = GetLastActivePopup(main);
    // While another popup of the main window is open, the learn state is left as it was.
    if (!popup || popup == main || !IsWindow(popup)) {
      const bool learn = (GetKeyState(VK_MENU) & 0x8000) && (GetKeyState(VK_CONTROL) & 0x8000);
      // Only a change is stored and posted, so the auto-repeat of held keys does not flood the
      // frame. The key itself is not consumed and goes on to the code below.
      if (learn != GetEditLearn()) {
        SetEditLearn(learn);
        PostMessageW(main, RWM_KNOBSYNC_STATE, learn ? 1 : 0, 0);
      }
    }
  }
  if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) && msg->wParam == VK_SPACE &&
      !(GetKeyState(VK_SHIFT) & 0x8000) && m_pMainWnd && m_pMainWnd->m_hWnd) {
    const HWND main = m_pMainWnd->m_hWnd;
    const HWND popup = GetLastActivePopup(main);
    const HWND focus = GetFocus();
    // The space bar auditions only when the main window is visible with no popup over it and the
    // focus lies inside it, in a control that does not take the space as text.
    const bool inFront = IsWindowVisible(main) && (!popup || popup == main || !IsWindow(popup)) && focus &&
                         IsWindowDescendantOf(focus, main) && !EditAcceptsSpace(focus);
    if (inFront) {
      if (msg->message == WM_KEYDOWN) {
        // Bit 30: the key was down already (an auto-repeat).
        if (!(msg->lParam & (1 << 30)) &&
            SendMessageW(main, WM_COMMAND, MAKEWPARAM(kAuditionCommand, 1), 0) != 0) {
          // Set only when the frame answered the command with a non-zero result. Otherwise the
          // press, and later its release, take the normal path to the focused control.
          spaceDown_ = true;
          return TRUE;
        }
      } else if (spaceDown_) {
        spaceDown_ = false;
        // The release that belongs to a consumed press is blanked as well, so no control sees a
        // key-up without its key-down.
        msg->message = WM_NULL;
        msg->wParam = 0;
        msg->lParam = 0;
        return TRUE;
      }
    }
  }
  return CWinApp::PreTranslateMessage(msg);
}

BOOL CTesselExplorerApp::IsIdleMessage(MSG* msg) {
  switch (msg->message) {
    // These messages arrive in a steady stream and must not start an idle pass; the frame's meter
    // timer alone would otherwise do so up to ten times a second.
    case WM_SETCURSOR:
    case kNcMouseMove:
    case WM_TIMER:
    case WM_MOUSEMOVE: return FALSE;
    default: return CWinApp::IsIdleMessage(msg);
  }
}

// ---- worker threads' messages ----------------------------------------------------------------

bool CTesselExplorerApp::IsKnobsyncMessage(uint32_t packed) {
  // The status is the lowest byte, and the mask drops its channel. For 0x0160B2 the status is 0xB0
  // and the controller 0x60, or 96, so it passes; 0x0107B2 is controller 7 and does not. Notes on
  // and off pass whatever their number.
  const uint32_t status = packed & 0xF0;
  if (status == 0x80 || status == 0x90) return true;
  if (status != 0xB0) return false;
  const uint32_t controller = (packed >> 8) & 0x7F;
  return controller == 6 || controller == 96 || controller == 97;
}

void CTesselExplorerApp::OnKnobsyncMidi(uint32_t packed, uint32_t time) {
  // Relaxed order is enough because no other data is read on the strength of this flag. This
  // method may run on another thread, so it touches no window and only posts.
  if (!editLearn_.load(std::memory_order_relaxed)) return;
  TesselPostToUiThread(RWM_MIDI_INPUT, packed, static_cast<LPARAM>(time));
}

void CTesselExplorerApp::OnMidiInput(WPARAM packed, LPARAM time) {
  const bool front = isForeground ? isForeground()
                                  : m_pMainWnd && m_pMainWnd->m_hWnd && GetForegroundWindow() == m_pMainWnd->m_hWnd;
  // The filter sits on the receiving side: everything is posted while learning, and what is not a
  // note or one of the three controllers is dropped here, as is all input while the program is in
  // the background.
  if (!front || !IsKnobsyncMessage(static_cast<uint32_t>(packed))) return;
  if (HWND pane = EditorPaneOf(m_pMainWnd)) SendMessageW(pane, RWM_KNOBSYNC_MIDI, packed, time);
}

void CTesselExplorerApp::AddAsioObserver(AsioMessageObserver* observer) {
  // Null and repeated observers are ignored, so each hears a message once and a single removal is
  // enough.
  if (observer && std::find(asioObservers_.begin(), asioObservers_.end(), observer) == asioObservers_.end())
    asioObservers_.push_back(observer);
}

void CTesselExplorerApp::RemoveAsioObserver(AsioMessageObserver* observer) {
  asioObservers_.erase(std::remove(asioObservers_.begin(), asioObservers_.end(), observer), asioObservers_.end());
}

void CTesselExplorerApp::OnAsioMessage(WPARAM code, LPARAM value) {
  BusyCursorScope busy(500);
  // The loop runs over a copy, so an observer may add or remove observers from inside its call.
  // One added then waits for the next message; one removed then still gets this one.
  const std::vector<AsioMessageObserver*> observers = asioObservers_;
  for (AsioMessageObserver* observer : observers)
    observer->OnAsioMessage(static_cast<int>(code), static_cast<int>(value));
  // Code 3 alone goes on to the documents, after the observers have heard it, and each open
  // instrument polls its driver.
  if (code != 3) return;
  for (const auto& t : DocTemplates())
    for (CDocument* document : t->Documents())
      if (auto* tessel = dynamic_cast<CTesselDoc*>(document)) tessel->PollDriver();
}

// ---- commands --------------------------------------------------------------------------------

void CTesselExplorerApp::OnObjectNumbers(int display) {
  // The clamp keeps the value within the three modes the menu can mark, whoever calls. Windows are
  // told before the setting is saved, so they must read the new mode from memory.
  objectNumbers_ = std::clamp(display, 0, 2);
  if (m_pMainWnd && m_pMainWnd->m_hWnd) m_pMainWnd->SendMessageToDescendants(RWM_OBJECT_NUMBERS_CHANGED, 0, 0, TRUE);
  SaveAppSettings();
}

bool CTesselExplorerApp::OpenWithDesktop(const std::u16string& target) {
  const std::string path = calder::platform::WideToUtf8(target);
  pid_t pid = 0;
  // The target is passed as one argument with no shell between, so spaces and quotes in a path
  // need no escaping.
  const char* argv[] = {"xdg-open", path.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const bool started =
      posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // xdg-open hands over and ends; reap it without holding the user-interface thread.
  if (started) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  // True means that xdg-open was started, not that it managed to open the target; its exit status
  // is discarded.
  return started;
}

void CTesselExplorerApp::OpenManual() {
  using calder::platform::RegistryRoot;
  std::u16string file;
  if (!calder::platform::RegistryGetString(RegistryRoot::CurrentUser, GetAppRegistryPath(), u"Help File", &file) ||
      file.empty())
    file = u"Manual.pdf";
  // First choice is the Documents folder under the module's own folder. The installed path from
  // the machine-wide key is tried only if the file is not there and that key opens.
  std::u16string candidate = Join(Join(moduleFolder_, u"Documents"), file);
  if (!IsFile(candidate) &&
      calder::platform::RegistryOpenKey(RegistryRoot::LocalMachine, GetAppRegistryPath()) ==
          calder::platform::kRegistryOk) {
    std::u16string installed;
    calder::platform::RegistryGetString(RegistryRoot::LocalMachine, GetAppRegistryPath(), u"Path", &installed);
    candidate = Join(Join(installed, u"Documents"), file);
  }
  if (IsFile(candidate)) {
    (shellOpener_ ? shellOpener_ : OpenWithDesktop)(candidate);
    return;
  }
  // Names the last place tried: the installed folder if the machine-wide key was there, else the
  // module's.
  RvxMsgBox(TesselAppMessage(kMessageFileMissing, {RtfEscape(candidate)}), 0, kIconWarning,
            {kButtonOk | kButtonIsCancel});
}

void CTesselExplorerApp::OpenWebLink(UINT command) {
  for (const WebLink& link : kWebLinks) {
    if (link.command != command) continue;
    std::u16string address;
    // A value in the user's settings replaces the built-in address. The test below looks at the
    // very start and minds case, so an empty value or one beginning with capital HTTPS falls back
    // to the built-in one.
    if (!calder::platform::RegistryGetString(calder::platform::RegistryRoot::CurrentUser,
                                             GetAppRegistryPath() + u"\\URLs", link.name, &address))
      address = link.address;
    // Only addresses of the web: a value edited to name a program or a file is not run.
    if (address.rfind(u"https://", 0) != 0 && address.rfind(u"http://", 0) != 0) address = link.address;
    (shellOpener_ ? shellOpener_ : OpenWithDesktop)(address);
    return;
  }
}
