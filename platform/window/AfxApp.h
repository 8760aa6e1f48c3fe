// The application object: start and end (InitInstance, ExitInstance), the message loop with idle
// passes, the pre-translation of messages (windows first, then the application), handlers for
// thread messages, the document templates, the recent-file list, the main window and the
// command line. One application object per program; it lives on the user-interface thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/AfxFrame.h"

// The command of the first recent file; the list's entries take the ids after it.
constexpr UINT ID_FILE_MRU_FILE1 = 57616;
constexpr UINT ID_FILE_MRU_FIRST = ID_FILE_MRU_FILE1;
constexpr UINT ID_FILE_MRU_LAST = ID_FILE_MRU_FILE1 + 15;
constexpr UINT ID_FILE_NEW = 0xE100;
constexpr UINT ID_FILE_OPEN = 0xE101;
constexpr UINT ID_FILE_CLOSE = 0xE102;
constexpr UINT ID_FILE_SAVE = 0xE103;
constexpr UINT ID_FILE_SAVE_AS = 0xE104;
constexpr UINT ID_APP_EXIT = 0xE141;
constexpr UINT ID_APP_ABOUT = 0xE140;
constexpr UINT ID_EDIT_CUT = 0xE123;
constexpr UINT ID_EDIT_COPY = 0xE122;
constexpr UINT ID_EDIT_PASTE = 0xE125;
constexpr UINT ID_EDIT_UNDO = 0xE12B;
constexpr UINT ID_EDIT_REDO = 0xE12C;
constexpr UINT ID_VIEW_TOOLBAR = 0xE800;
constexpr UINT ID_VIEW_STATUS_BAR = 0xE801;

// The most recently used files, newest first, shown in a menu where the item ID_FILE_MRU_FILE1
// stands ("&1 name" items; one greyed item when the list is empty).
class CRecentFileList {
 public:
  // `section`/"File%d" are the values in the application's settings.
  CRecentFileList(UINT firstId, std::u16string section, std::u16string entryFormat, int size);
  int GetSize() const { return size_; }
  int GetCount() const { return static_cast<int>(files_.size()); }
  const std::u16string& operator[](int index) const { return files_[static_cast<size_t>(index)]; }
  void Add(const std::u16string& path);
  void Remove(int index);
  // The text of entry `index` in a menu: "&<n> <file name>".
  std::u16string GetDisplayName(int index) const;
  void UpdateMenu(CCmdUI* ui);
  void ReadList(const std::u16string& settingsKey);
  void WriteList(const std::u16string& settingsKey) const;
  std::u16string m_strOriginal = u"Recent File";  // the item shown while the list is empty

 private:
  UINT firstId_;
  std::u16string section_;
  std::u16string entryFormat_;
  int size_;
  std::vector<std::u16string> files_;
};

// The command line as parsed: switches start with '-' or "--" ("-name" or "--name=value"; a
// leading '/' is a path on this system); the first other argument is a file to open.
class CCommandLineInfo {
 public:
  virtual ~CCommandLineInfo() = default;
  enum { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppRegister, AppUnregister, FileNothing = -1 } m_nShellCommand =
      FileNew;
  std::u16string m_strFileName;
  BOOL m_bShowSplash = TRUE;  // "-nologo" clears it
  // Switches by name (without dashes, as given) with their values ("" without one).
  std::map<std::u16string, std::u16string> m_switches;
  // Extra arguments after the file name.
  std::vector<std::u16string> m_extra;
  bool HasSwitch(const std::u16string& name) const { return m_switches.count(name) != 0; }
  virtual void ParseParam(const char16_t* param, BOOL isFlag, BOOL isLast);
};

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(LPCWSTR appName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance();
  // The message loop: runs until WM_QUIT; returns ExitInstance's code.
  virtual int Run();
  // One idle pass (count: passes since the last message); TRUE to be called again. Pass 0 updates
  // the main frame's bars and the documents; nothing runs while idle is held.
  virtual BOOL OnIdle(LONG count);
  // Whether a message ends a time of idleness (mouse moves to the same point, paints and the
  // caret's blink do not).
  virtual BOOL IsIdleMessage(MSG* msg);
  // Takes, translates and dispatches one message; FALSE on WM_QUIT.
  virtual BOOL PumpMessage();
  virtual BOOL PreTranslateMessage(MSG* msg);
  // Messages retrieved in any loop of this thread (modal ones too) go through `filter` first.
  void SetPreDispatchFilter(MessageFilter filter);

  // Handlers for thread messages (PostThreadMessage with a null window), registered ones included;
  // they run from every loop of this thread.
  void MapThreadMessage(UINT message, std::function<void(WPARAM, LPARAM)> handler);
  DWORD m_nThreadID = 0;

  // Idle is held while a count is above 0 (progress pumps): no idle passes run.
  void HoldIdle() { ++idleHold_; }
  void ReleaseIdle() { if (idleHold_ > 0) --idleHold_; }
  bool IsIdleHeld() const { return idleHold_ > 0; }

  // Documents.
  void AddDocTemplate(CDocTemplate* tmpl);  // the application owns it
  const std::vector<std::unique_ptr<CDocTemplate>>& DocTemplates() const { return templates_; }
  // Opens the file through the template that matches it best (the first for a tie).
  virtual CDocument* OpenDocumentFile(LPCWSTR path);
  void CloseAllDocuments(BOOL endSession);
  BOOL SaveAllModified();
  virtual void OnFileNew();

  // Recent files: `count` entries (at most 16) read from the settings.
  void LoadStdProfileSettings(UINT count = 10);
  void SaveStdProfileSettings();
  virtual void AddToRecentFileList(const std::u16string& path);
  CRecentFileList* m_pRecentFileList = nullptr;

  // Settings (below HKEY_CURRENT_USER\Software\<registry key>\<application>\<section>).
  void SetRegistryKey(const std::u16string& company) { m_pszRegistryKey = company; }
  std::u16string GetAppSettingsKey() const;
  std::u16string GetProfileString(const std::u16string& section, const std::u16string& entry,
                                  const std::u16string& fallback = u"") const;
  UINT GetProfileInt(const std::u16string& section, const std::u16string& entry, UINT fallback) const;
  BOOL WriteProfileString(const std::u16string& section, const std::u16string& entry, const std::u16string& value);
  BOOL WriteProfileInt(const std::u16string& section, const std::u16string& entry, UINT value);

  // The command line.
  void SetCommandLine(int argc, char** argv);
  void ParseCommandLine(CCommandLineInfo& info) const;
  // FileNew makes a new document, FileOpen opens the file; FALSE when that failed.
  BOOL ProcessShellCommand(CCommandLineInfo& info);

  std::u16string m_pszAppName;
  std::u16string m_pszRegistryKey;
  CWnd* m_pMainWnd = nullptr;
  MSG m_msgCur;
  std::vector<std::u16string> m_argv;

  BOOL OnCmdMsg(UINT id, int code, void* extra) override;

 private:
  void OnThreadMessage(const MSG& msg);
  std::vector<std::unique_ptr<CDocTemplate>> templates_;
  std::unique_ptr<CRecentFileList> recent_;
  std::map<UINT, std::function<void(WPARAM, LPARAM)>> threadMessages_;
  int idleHold_ = 0;
  POINT lastMouse_{-1, -1};
  UINT lastMouseMessage_ = 0;
};

CWinApp* AfxGetApp();
// The application's main window, or null.
CWnd* AfxGetMainWnd();

// Holds idle passes back while it lives (a progress pump).
class CIdleHold {
 public:
  CIdleHold() { if (CWinApp* app = AfxGetApp()) app->HoldIdle(); }
  ~CIdleHold() { if (CWinApp* app = AfxGetApp()) app->ReleaseIdle(); }
  CIdleHold(const CIdleHold&) = delete;
  CIdleHold& operator=(const CIdleHold&) = delete;
};

// A modal loop for `window` (a dialog, a property sheet): dispatches messages (thread messages
// included, pre-translated by the application) until `done` says so; while the queue is empty
// the window gets WM_KICKIDLE (wParam 0, lParam the pass count) until it answers 0, unless idle
// is held. False when WM_QUIT arrived (it is posted again).
bool AfxModalLoop(HWND window, const std::function<bool()>& done);
// Dispatches what waits now with idle held (for long work); false on WM_QUIT (posted again).
bool AfxPumpWaitingMessages();
