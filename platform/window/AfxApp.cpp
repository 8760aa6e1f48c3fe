// The application object, its message loop and idle passes, settings and the command line.
// User-interface thread only.
#include "platform/window/AfxApp.h"

#include <algorithm>
#include <utility>

#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"

namespace reg = calder::platform;

namespace {

// Keeps one application object in gApp and drives the program through it: Run alternates idle
// passes with PumpMessage, which offers each message to PreTranslateMessage before dispatching it.
// The constructor maps the file commands to document templates and the recent-file list, so a menu
// pick travels from a command handler to OpenDocumentFile and on to the template that matches
// best. The modal loop and the waiting-message pump at the end reach the same object through
// AfxGetApp and share its idle hold. Settings and the recent list live under GetAppSettingsKey, so
// the application name and registry key must be set before LoadStdProfileSettings reads them.
CWinApp* gApp = nullptr;

constexpr UINT WM_SYSTIMER = 0x0118;  // the caret's blink

}  // namespace

CWinApp* AfxGetApp() { return gApp; }
CWnd* AfxGetMainWnd() { return gApp ? gApp->m_pMainWnd : nullptr; }

// ================================================================ CRecentFileList

CRecentFileList::CRecentFileList(UINT firstId, std::u16string section, std::u16string entryFormat, int size)
    : firstId_(firstId), section_(std::move(section)), entryFormat_(std::move(entryFormat)), size_(std::clamp(size, 1, 16)) {}

// Moves a known path to the front instead of listing it twice, then cuts the oldest entry. With
// room for 3 and the list a, b, c, adding b gives b, a, c, and adding d then gives d, b, a. Paths
// are compared character by character, so two spellings of one file are two entries.
void CRecentFileList::Add(const std::u16string& path) {
  if (path.empty()) return;
  files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
  files_.insert(files_.begin(), path);
  if (static_cast<int>(files_.size()) > size_) files_.resize(static_cast<size_t>(size_));
}

void CRecentFileList::Remove(int index) {
  if (index >= 0 && index < GetCount()) files_.erase(files_.begin() + index);
}

std::u16string CRecentFileList::GetDisplayName(int index) const {
  if (index < 0 || index >= GetCount()) return u"";
  const std::u16string& path = files_[static_cast<size_t>(index)];
  const size_t slash = path.find_last_of(u'/');
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  // An ampersand in a name is shown, not taken as a mnemonic.
  std::u16string shown;
  // Doubling each ampersand makes the menu draw it: the first entry "a&b.txt" becomes "&1
  // a&&b.txt".
  for (char16_t c : name) {
    if (c == u'&') shown += u'&';
    shown += c;
  }
  const int number = index + 1;
  const std::u16string digits = Utf8ToWide(std::to_string(number));
  // The mnemonic is a single digit, so entries 1 to 9 underline their number, the tenth underlines
  // its 0 ("1&0"), and entries from 11 on have none.
  const std::u16string prefix = number < 10 ? u"&" + digits : number == 10 ? std::u16string(u"1&0") : digits;
  return prefix + u" " + shown;
}

// Rebuilds the entries on each update. All ids the list could use are deleted first, not just
// GetCount() of them, because the menu may still show more entries than the list now has.
void CRecentFileList::UpdateMenu(CCmdUI* ui) {
  HMENU menu = ui->m_pMenu;
  if (!menu) return;
  // Take out every entry, then put the list in where the first one stood.
  for (int i = 0; i < size_; ++i) DeleteMenu(menu, firstId_ + static_cast<UINT>(i), MF_BYCOMMAND);
  if (files_.empty()) {
    InsertMenuW(menu, ui->m_nIndex, MF_BYPOSITION | MF_STRING | MF_GRAYED, firstId_, m_strOriginal.c_str());
    ui->m_bEnableChanged = TRUE;
    return;
  }
  for (int i = 0; i < GetCount(); ++i)
    InsertMenuW(menu, ui->m_nIndex + static_cast<UINT>(i), MF_BYPOSITION | MF_STRING, firstId_ + static_cast<UINT>(i),
                GetDisplayName(i).c_str());
  // Leaves m_nIndex on the last inserted item, so a caller stepping through the menu goes on after
  // the list: from position 5 with three files it becomes 7. The item count has changed too, hence
  // the new m_nIndexMax.
  ui->m_nIndex += static_cast<UINT>(GetCount() - 1);
  ui->m_nIndexMax = static_cast<UINT>(GetMenuItemCount(menu));
  ui->m_bEnableChanged = TRUE;
}

// Value names count from 1, so the pattern "File%d" gives File1, File2 and so on. Unreadable or
// empty values are skipped and the gap closes: File1 and File3 alone load as entries 0 and 1.
void CRecentFileList::ReadList(const std::u16string& settingsKey) {
  files_.clear();
  const std::u16string key = settingsKey + u"\\" + section_;
  for (int i = 0; i < size_; ++i) {
    std::u16string name = entryFormat_;
    const size_t at = name.find(u"%d");
    if (at != std::u16string::npos) name.replace(at, 2, Utf8ToWide(std::to_string(i + 1)));
    std::u16string path;
    if (reg::RegistryGetString(reg::RegistryRoot::CurrentUser, key, name, &path) && !path.empty()) files_.push_back(path);
  }
}

void CRecentFileList::WriteList(const std::u16string& settingsKey) const {
  const std::u16string key = settingsKey + u"\\" + section_;
  if (reg::RegistryCreateKey(reg::RegistryRoot::CurrentUser, key) != reg::kRegistryOk) return;
  for (int i = 0; i < size_; ++i) {
    std::u16string name = entryFormat_;
    const size_t at = name.find(u"%d");
    if (at != std::u16string::npos) name.replace(at, 2, Utf8ToWide(std::to_string(i + 1)));
    // Names beyond the present count are deleted, otherwise a list that became shorter would get
    // its old tail back at the next ReadList.
    if (i < GetCount()) reg::RegistrySetString(reg::RegistryRoot::CurrentUser, key, name, files_[static_cast<size_t>(i)]);
    else reg::RegistryDeleteValue(reg::RegistryRoot::CurrentUser, key, name);
  }
}

// ================================================================ CCommandLineInfo

void CCommandLineInfo::ParseParam(const char16_t* param, BOOL isFlag, BOOL) {
  const std::u16string text = param ? param : u"";
  if (isFlag) {
    // Splits at the first '=' so the value may contain more of them: "size=3=4" is stored as
    // "size" with "3=4". Without one, substr(0, npos) takes the whole text as the name. A repeated
    // switch keeps its last value.
    const size_t eq = text.find(u'=');
    const std::u16string name = text.substr(0, eq);
    m_switches[name] = eq == std::u16string::npos ? u"" : text.substr(eq + 1);
    if (name == u"nologo") m_bShowSplash = FALSE;
    return;
  }
  if (m_strFileName.empty()) {
    m_strFileName = text;
    m_nShellCommand = FileOpen;
  } else {
    m_extra.push_back(text);
  }
}

// ================================================================ CWinApp

CWinApp::CWinApp(LPCWSTR appName) {
  if (appName) m_pszAppName = appName;
  gApp = this;
  m_nThreadID = GetCurrentThreadQueueId();
  SetThreadMessageHandler([this](const MSG& msg) { OnThreadMessage(msg); });
  MapCommand(ID_FILE_NEW, [this](UINT) { OnFileNew(); });
  MapCommand(ID_APP_EXIT, [this](UINT) {
    if (m_pMainWnd && m_pMainWnd->m_hWnd) m_pMainWnd->SendMessage(WM_CLOSE);
  });
  MapCommandRange(ID_FILE_MRU_FIRST, ID_FILE_MRU_LAST, [this](UINT id) {
    if (!m_pRecentFileList) return;
    const int index = static_cast<int>(id - ID_FILE_MRU_FIRST);
    if (index >= m_pRecentFileList->GetCount()) return;
    // The path is copied, because a reference into the list would change meaning as soon as an Add
    // or Remove shifted its entries.
    const std::u16string path = (*m_pRecentFileList)[index];
    // A file that no longer opens leaves the list.
    if (!OpenDocumentFile(path.c_str())) m_pRecentFileList->Remove(index);
  });
  MapUpdate(ID_FILE_MRU_FILE1, [this](CCmdUI* ui) {
    if (m_pRecentFileList) m_pRecentFileList->UpdateMenu(ui);
    else ui->Enable(FALSE);
  });
}

// Thread-wide hooks are taken down here because the message handler captures this. An object that
// is no longer the current one leaves them alone, since they may belong to its successor.
CWinApp::~CWinApp() {
  if (gApp == this) {
    gApp = nullptr;
    SetThreadMessageHandler(nullptr);
    SetMessageFilter(nullptr);
  }
}

// Run calls this after GetMessageW has stored WM_QUIT in m_msgCur, so wParam is the code given to
// PostQuitMessage. An override that skips this version also skips saving the recent-file list.
int CWinApp::ExitInstance() {
  SaveStdProfileSettings();
  return static_cast<int>(m_msgCur.wParam);
}

int CWinApp::Run() {
  bool idle = true;
  LONG count = 0;
  for (;;) {
    MSG peek;
    // While the queue is empty, passes are counted up from 0 until OnIdle answers FALSE;
    // PumpMessage then blocks until something arrives. With the OnIdle below, a quiet spell has
    // two passes: 0 does the work, 1 ends it.
    while (idle && !PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(count++)) idle = false;
    }
    do {
      if (!PumpMessage()) return ExitInstance();
      if (IsIdleMessage(&m_msgCur)) {
        idle = true;
        count = 0;
      }
    } while (PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE));
  }
}

BOOL CWinApp::OnIdle(LONG count) {
  if (idleHold_ > 0) return FALSE;
  if (count == 0) {
    if (m_pMainWnd && m_pMainWnd->m_hWnd) m_pMainWnd->SendMessage(WM_IDLEUPDATECMDUI, TRUE);
    for (const auto& tmpl : templates_) {
      // The vector is copied so that the loop does not iterate over the template's own list while
      // documents run their idle work. It holds plain pointers and keeps no document alive.
      const std::vector<CDocument*> docs = tmpl->Documents();
      for (CDocument* doc : docs) doc->OnIdle();
    }
    return TRUE;
  }
  return FALSE;
}

// Remembers the last mouse position as a side effect, so the loops call it once per message; a
// second call for the same move would report it as unchanged.
BOOL CWinApp::IsIdleMessage(MSG* msg) {
  if (msg->message == WM_MOUSEMOVE) {
    const POINT p{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)};
    const bool same = lastMouseMessage_ == msg->message && p.x == lastMouse_.x && p.y == lastMouse_.y;
    lastMouse_ = p;
    lastMouseMessage_ = msg->message;
    return same ? FALSE : TRUE;
  }
  return msg->message != WM_PAINT && msg->message != WM_SYSTIMER;
}

BOOL CWinApp::PumpMessage() {
  if (!GetMessageW(&m_msgCur, nullptr, 0, 0)) return FALSE;
  if (!PreTranslateMessage(&m_msgCur)) {
    TranslateMessage(&m_msgCur);
    DispatchMessageW(&m_msgCur);
  }
  return TRUE;
}

BOOL CWinApp::PreTranslateMessage(MSG* msg) {
  if (!msg->hwnd) return FALSE;  // thread messages reach their handlers through DispatchMessage
  const HWND main = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
  // Windows get the message before the application, and TRUE means it is used up: the caller then
  // neither translates nor dispatches it.
  if (CWnd::WalkPreTranslateTree(main, msg)) return TRUE;
  // A message for another top-level window (a modeless tool window) gets the main window's
  // accelerators as a last chance.
  if (main && ::GetAncestor(msg->hwnd, GA_ROOT) != main && ::IsWindow(main)) return m_pMainWnd->PreTranslateMessage(msg);
  return FALSE;
}

void CWinApp::SetPreDispatchFilter(MessageFilter filter) { SetMessageFilter(std::move(filter)); }

// One handler per message: a new one replaces the old, and an empty function removes the entry.
void CWinApp::MapThreadMessage(UINT message, std::function<void(WPARAM, LPARAM)> handler) {
  if (handler) threadMessages_[message] = std::move(handler);
  else threadMessages_.erase(message);
}

void CWinApp::OnThreadMessage(const MSG& msg) {
  auto it = threadMessages_.find(msg.message);
  if (it == threadMessages_.end()) return;
  const auto handler = it->second;  // it may map or unmap messages
  handler(msg.wParam, msg.lParam);
}

// Order matters: the template added first serves OnFileNew and the FileNew shell command, and wins
// ties in OpenDocumentFile.
void CWinApp::AddDocTemplate(CDocTemplate* tmpl) {
  if (tmpl) templates_.emplace_back(tmpl);
}

// Relies on the Confidence values being ordered. The strict comparison starting at noAttempt means
// a template that made no attempt is not picked and an equal later match does not displace an
// earlier one. A document that is already open ends the search at once.
CDocument* CWinApp::OpenDocumentFile(LPCWSTR path) {
  if (!path) return nullptr;
  CDocTemplate* best = nullptr;
  CDocTemplate::Confidence bestMatch = CDocTemplate::noAttempt;
  for (const auto& tmpl : templates_) {
    CDocument* open = nullptr;
    const CDocTemplate::Confidence c = tmpl->MatchDocType(path, &open);
    if (c == CDocTemplate::yesAlreadyOpen) {
      // Already open: show it.
      for (CView* view : open->Views()) {
        if (CFrameWnd* frame = view->m_hWnd ? view->GetParentFrame() : nullptr) {
          frame->ShowWindow(SW_SHOW);
          SetActiveWindow(frame->m_hWnd);
          break;
        }
      }
      return open;
    }
    if (c > bestMatch) {
      bestMatch = c;
      best = tmpl.get();
    }
  }
  return best ? best->OpenDocumentFile(path) : nullptr;
}

void CWinApp::CloseAllDocuments(BOOL endSession) {
  for (const auto& tmpl : templates_) tmpl->CloseAllDocuments(endSession);
}

// Stops at the first template that refuses, so later ones are not asked; the caller should then
// give up closing.
BOOL CWinApp::SaveAllModified() {
  for (const auto& tmpl : templates_)
    if (!tmpl->SaveAllModified()) return FALSE;
  return TRUE;
}

void CWinApp::OnFileNew() {
  if (!templates_.empty()) templates_.front()->OpenDocumentFile(nullptr);
}

// The cap of 16 matches the command ids ID_FILE_MRU_FIRST to ID_FILE_MRU_LAST. A count of 0 makes
// no list, and without one the menu item is greyed and saving does nothing. recent_ owns the list;
// m_pRecentFileList merely points at it.
void CWinApp::LoadStdProfileSettings(UINT count) {
  if (count == 0) return;
  recent_ = std::make_unique<CRecentFileList>(ID_FILE_MRU_FILE1, u"Recent File List", u"File%d",
                                              static_cast<int>(std::min<UINT>(count, 16)));
  recent_->ReadList(GetAppSettingsKey());
  m_pRecentFileList = recent_.get();
}

void CWinApp::SaveStdProfileSettings() {
  if (m_pRecentFileList) m_pRecentFileList->WriteList(GetAppSettingsKey());
}

void CWinApp::AddToRecentFileList(const std::u16string& path) {
  if (m_pRecentFileList) m_pRecentFileList->Add(path);
}

// With registry key "Org" and application "Demo" the result is Software\Org\Demo; with both empty
// it is Software\Application.
std::u16string CWinApp::GetAppSettingsKey() const {
  std::u16string key = u"Software";
  if (!m_pszRegistryKey.empty()) key += u"\\" + m_pszRegistryKey;
  return key + u"\\" + (m_pszAppName.empty() ? std::u16string(u"Application") : m_pszAppName);
}

std::u16string CWinApp::GetProfileString(const std::u16string& section, const std::u16string& entry,
                                         const std::u16string& fallback) const {
  std::u16string value;
  if (reg::RegistryGetString(reg::RegistryRoot::CurrentUser, GetAppSettingsKey() + u"\\" + section, entry, &value))
    return value;
  return fallback;
}

UINT CWinApp::GetProfileInt(const std::u16string& section, const std::u16string& entry, UINT fallback) const {
  return reg::RegistryGetDword(reg::RegistryRoot::CurrentUser, GetAppSettingsKey() + u"\\" + section, entry, fallback);
}

// The section's key is created first, so a first write into a new section works; FALSE reports a
// failure of either step.
BOOL CWinApp::WriteProfileString(const std::u16string& section, const std::u16string& entry,
                                 const std::u16string& value) {
  const std::u16string key = GetAppSettingsKey() + u"\\" + section;
  if (reg::RegistryCreateKey(reg::RegistryRoot::CurrentUser, key) != reg::kRegistryOk) return FALSE;
  return reg::RegistrySetString(reg::RegistryRoot::CurrentUser, key, entry, value) == reg::kRegistryOk;
}

BOOL CWinApp::WriteProfileInt(const std::u16string& section, const std::u16string& entry, UINT value) {
  const std::u16string key = GetAppSettingsKey() + u"\\" + section;
  if (reg::RegistryCreateKey(reg::RegistryRoot::CurrentUser, key) != reg::kRegistryOk) return FALSE;
  return reg::RegistrySetDword(reg::RegistryRoot::CurrentUser, key, entry, value) == reg::kRegistryOk;
}

// Arguments arrive as UTF-8, and a null one becomes an empty string. argv[0] is stored as well,
// which is why ParseCommandLine starts at 1.
void CWinApp::SetCommandLine(int argc, char** argv) {
  m_argv.clear();
  for (int i = 0; i < argc; ++i) m_argv.push_back(Utf8ToWide(argv[i] ? argv[i] : ""));
}

// "-nologo" and "--nologo" both reach ParseParam as "nologo". A lone "-" counts as a file name,
// and after a bare "--" everything does, so a file whose name begins with a dash can still be
// opened.
void CWinApp::ParseCommandLine(CCommandLineInfo& info) const {
  bool filesOnly = false;
  for (size_t i = 1; i < m_argv.size(); ++i) {
    const std::u16string& arg = m_argv[i];
    const BOOL last = i + 1 == m_argv.size();
    if (!filesOnly && arg == u"--") {
      filesOnly = true;
      continue;
    }
    if (!filesOnly && arg.size() > 1 && arg[0] == u'-') {
      const size_t skip = arg.size() > 2 && arg[1] == u'-' ? 2 : 1;
      info.ParseParam(arg.c_str() + skip, TRUE, last);
    } else {
      info.ParseParam(arg.c_str(), FALSE, last);
    }
  }
}

// Commands other than FileNew and FileOpen do nothing here and report TRUE, as does FileNew when
// there are no templates.
BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
  switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
      if (!templates_.empty()) return templates_.front()->OpenDocumentFile(nullptr) != nullptr;
      return TRUE;
    case CCommandLineInfo::FileOpen: return OpenDocumentFile(info.m_strFileName.c_str()) != nullptr;
    default: return TRUE;
  }
}

BOOL CWinApp::OnCmdMsg(UINT id, int code, void* extra) { return CCmdTarget::OnCmdMsg(id, code, extra); }

// ================================================================ modal loops

bool AfxModalLoop(HWND window, const std::function<bool()>& done) {
  CWinApp* app = AfxGetApp();
  bool idle = true;
  LONG count = 0;
  while (!done()) {
    MSG m;
    // done() is asked again before each idle pass, because the kick or a dispatched message may
    // have ended the dialog, and waiting in GetMessageW would then hang until some unrelated
    // message came.
    while (idle && !done() && !PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
      const bool held = app && app->IsIdleHeld();
      if (held || !IsWindow(window) || !SendMessageW(window, WM_KICKIDLE, 0, count++)) idle = false;
    }
    if (done()) break;
    if (!GetMessageW(&m, nullptr, 0, 0)) {
      // WM_QUIT has been taken off the queue here, so it is posted again for the enclosing loop,
      // which would otherwise go on running.
      PostQuitMessage(static_cast<int>(m.wParam));
      return false;
    }
    const bool used = app ? app->PreTranslateMessage(&m) != FALSE : CWnd::WalkPreTranslateTree(window, &m) != FALSE;
    if (!used) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (!app || app->IsIdleMessage(&m)) {
      idle = true;
      count = 0;
    }
  }
  return true;
}

// Drains the queue without blocking and returns once it is empty. The hold lasts for this scope,
// so loops started by a dispatched message run no idle passes either.
bool AfxPumpWaitingMessages() {
  CIdleHold hold;
  CWinApp* app = AfxGetApp();
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      return false;
    }
    if (!app || !app->PreTranslateMessage(&m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  return true;
}
