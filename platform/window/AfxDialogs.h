// The program's own common dialogs: file open and save, a folder picker and a plain message box;
// opening files, folders and links with the desktop's handler (xdg-open); and a notice when file
// systems are mounted or unmounted. User-interface thread, except where said.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/AfxBars.h"

// ---------------------------------------------------------------- message box

constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONWARNING = 0x0030;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr UINT MB_DEFBUTTON2 = 0x0100;

// A modal box with the text and the buttons of `type` over the main window; returns IDOK, IDYES,
// IDNO or IDCANCEL. A handler installed for tests (or a program without windows) answers instead.
int AfxMessageBox(const std::u16string& text, UINT type = MB_OK, const std::u16string& caption = u"");
using MessageBoxHandler = std::function<int(const std::u16string& text, UINT type)>;
void SetAfxMessageBoxHandler(MessageBoxHandler handler);

// ---------------------------------------------------------------- file dialogs

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_ENABLESIZING = 0x00800000;

// One entry of a filter string "Name|*.a;*.b|Name|*.c||".
struct FileFilterEntry {
  std::u16string name;
  std::vector<std::u16string> patterns;
};
std::vector<FileFilterEntry> ParseFileFilter(const std::u16string& filter);
// Whether a file name matches one of the patterns (* and ?; letters without regard to case).
bool MatchesFilePatterns(const std::u16string& name, const std::vector<std::u16string>& patterns);

// The path a typed name stands for: relative names are taken in `folder`, "~" is the home
// folder, and a name without an extension gets the default extension (without its dot). The
// result is normalised ("a/./b/../c" is "a/c").
std::u16string ResolveTypedPath(const std::u16string& folder, const std::u16string& typed, const std::u16string& defExt);

// The open and save dialog: the folder's path (editable), an Up button, the folders and the files
// matching the chosen filter, the file name, the filter list, and an optional extra area of
// controls below (a template; its commands reach this object's command map). OK checks the name
// with the flags (the folder must exist; an open file must exist; a save over an existing file
// asks first), then OnFileNameOK.
class CFileDialog : public CDialog {
 public:
  CFileDialog(BOOL openFileDialog, LPCWSTR defExt = nullptr, LPCWSTR fileName = nullptr,
              DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR filter = nullptr, CWnd* parent = nullptr);
  // The folder shown first (else the current directory, or the initial file name's folder).
  std::u16string m_initialDir;
  std::u16string m_title;
  DWORD m_flags;
  int m_filterIndex = 1;  // 1-based, as it is stored in settings
  void SetExtraTemplate(const DialogTemplate& extra) { extra_ = extra; hasExtra_ = true; }

  INT_PTR DoModal() override;
  BOOL CreateModeless();  // for tests and embedding: shows the dialog without a loop
  std::u16string GetPathName() const { return path_; }
  std::u16string GetFileName() const;
  std::u16string GetFileExt() const;
  std::u16string GetFolderPath() const { return folder_; }
  // The extension given to a typed name without one (without its dot).
  void SetDefExt(const std::u16string& ext) { defExt_ = ext; }
  const std::u16string& GetDefExt() const { return defExt_; }

  // Overridables: a nonzero result refuses the name (the dialog stays); the name in the edit
  // or the selection changed; the folder changed; the filter changed.
  virtual BOOL OnFileNameOK() { return FALSE; }
  virtual void OnFileNameChange() {}
  virtual void OnFolderChange() {}
  virtual void OnTypeChange() {}

  // What the controls do (also for tests).
  bool Navigate(const std::u16string& folder);
  void SetFileNameText(const std::u16string& text);
  std::u16string GetFileNameText() const;
  void SelectFilter(int index);  // 1-based
  std::vector<std::u16string> ListedNames() const;  // folders end with '/'
  BOOL PressOK();

  BOOL OnInitDialog() override;
  void OnOK() override { PressOK(); }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Control ids.
  static constexpr int kPathEdit = 1152;
  static constexpr int kUpButton = 1153;
  static constexpr int kList = 1120;
  static constexpr int kNameEdit = 1148;
  static constexpr int kFilterCombo = 1136;
  static constexpr int kExtraFirst = 2000;  // the extra area's controls keep their own ids

 protected:
  // The questions the dialog asks (a message box by default).
  virtual int Ask(const std::u16string& text, UINT type) { return AfxMessageBox(text, type, m_title); }

 private:
  DialogTemplate BuildTemplate() const;
  void Fill();
  bool open_;
  std::u16string defExt_;
  std::vector<FileFilterEntry> filters_;
  std::u16string folder_;
  std::u16string path_;
  std::u16string initialName_;
  DialogTemplate extra_;
  bool hasExtra_ = false;
  bool filling_ = false;
};

// The folder browser: the path, the subfolders of the shown folder, and OK enabled only while the
// filter accepts the shown folder. With a root, it does not leave the root's tree. The kit's
// folder picker runs it and follows it through the overridables.
class CBrowseForFolderDialog : public CDialog {
 public:
  explicit CBrowseForFolderDialog(std::u16string title = u"", std::u16string initial = u"", CWnd* parent = nullptr);
  std::function<bool(const std::u16string& folder)> m_okFilter;
  std::u16string m_root;  // empty: the whole file system
  INT_PTR DoModal() override;
  BOOL CreateModeless();
  std::u16string GetFolderPath() const { return folder_; }
  bool Navigate(const std::u16string& folder);
  std::vector<std::u16string> ListedFolders() const;
  bool IsOKEnabled() const;
  BOOL OnInitDialog() override;
  void OnOK() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  static constexpr int kPathEdit = 1152;
  static constexpr int kUpButton = 1153;
  static constexpr int kList = 1120;
  static constexpr int kTitle = 1154;

 protected:
  // The shown folder changed (also when the dialog opens).
  virtual void OnFolderChange() {}
  // OK with a typed path that names no folder: true closes the dialog with IDCANCEL, false keeps
  // it open.
  virtual bool OnTypedFolderInvalid(const std::u16string&) { return false; }

 private:
  bool InRoot(const std::u16string& folder) const;
  std::u16string title_;
  std::u16string folder_;
};

// ---------------------------------------------------------------- the desktop

// Opens a file, folder or link with the desktop's handler: `opener` (xdg-open) is started with
// the target as its only argument (no shell) and reaped in the background. False when it could
// not be started.
bool ShellOpen(const std::string& target, const std::string& opener = "xdg-open");

// A mount-change notice: a thread watches the mount table (the file given, /proc/self/mountinfo
// by default) and posts `message` to the window when file systems come or go: wParam
// DBT_DEVICEARRIVAL when some appeared (else DBT_DEVICEREMOVECOMPLETE). MountPoints() lists them.
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr UINT WM_DEVICECHANGE = 0x0219;
class CMountWatcher {
 public:
  CMountWatcher() = default;
  ~CMountWatcher() { Stop(); }
  CMountWatcher(const CMountWatcher&) = delete;
  CMountWatcher& operator=(const CMountWatcher&) = delete;
  bool Start(HWND target, UINT message = WM_DEVICECHANGE, std::string table = "/proc/self/mountinfo",
             int pollMilliseconds = 1000);
  void Stop();
  // The mount points of a table's text (the fifth field of mountinfo, the second of /proc/mounts).
  static std::vector<std::string> MountPoints(const std::string& tableText);

 private:
  std::thread thread_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
};
