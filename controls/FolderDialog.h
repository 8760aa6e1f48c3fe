#pragma once
// The program's folder picker: runs the window layer's folder browser over a root folder and
// reports to its overridables as the user moves. The recording-folder and library-location
// pickers derive from it. User-interface thread.

#include <stdexcept>
#include <string>

#include "controls/UiUtilities.h"
#include "platform/window/AfxDialogs.h"

// Browse flags. BIF_VALIDATE makes a typed name that is no folder reach OnValidateFailed; the
// others are kept for the pickers that ask for them (the browser only ever offers folders).
constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
constexpr UINT BIF_STATUSTEXT = 0x0004;
constexpr UINT BIF_RETURNFSANCESTORS = 0x0008;
constexpr UINT BIF_EDITBOX = 0x0010;
constexpr UINT BIF_VALIDATE = 0x0020;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
constexpr UINT BIF_NONEWFOLDERBUTTON = 0x0200;

// Root folders: the desktop (the whole file system) and the user's folders.
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_DRIVES = 0x0011;
constexpr int CSIDL_PROFILE = 0x0028;

// What the picker's constructor throws: a root folder id it does not know (or whose folder is
// missing), or a title string the resources lack.
class CFolderDialogException : public std::runtime_error {
 public:
  enum Kind { kRootFolder, kTitle };
  CFolderDialogException(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind GetKind() const { return kind_; }

 private:
  Kind kind_;
};

class CFolderDialog : public CWnd {
 public:
  // The title is string `titleId` of the program's resources (or of `module` when given).
  CFolderDialog(int rootFolderId, UINT titleId, UINT flags, CWnd* owner, HINSTANCE module = nullptr);
  ~CFolderDialog() override;

  // IDOK with the chosen folder, or IDCANCEL.
  INT_PTR DoModal();
  const std::u16string& GetFolderPath() const { return path_; }
  const ItemIdList& GetSelectedItem() const { return chosen_; }
  const std::u16string& GetDisplayName() const { return displayName_; }
  const std::u16string& GetTitle() const { return title_; }
  const std::u16string& GetRootPath() const { return rootPath_; }
  UINT GetFlags() const { return flags_; }

  // While the browser is open (m_hWnd is its window): show a folder, enable or disable OK.
  bool SetSelection(const std::u16string& path);
  void EnableOK(bool enable);

  // Hooks for a picker that follows the browser: it has opened, the user moved to a folder. The
  // base picker needs neither.
  virtual void OnInitialized() {}
  virtual void OnSelChanged(const ItemIdList&) {}
  // A typed name that is no folder (with BIF_VALIDATE): true closes the browser without a choice,
  // false keeps it open for another try.
  virtual bool OnValidateFailed(const std::u16string&) { return false; }

  // The folder of a root folder id; empty when the id is unknown here.
  static std::u16string RootFolderPath(int rootFolderId);

 private:
  friend class FolderBrowseWindow;
  class FolderBrowseWindow* browser_ = nullptr;
  UINT flags_;
  CWnd* owner_;
  std::u16string title_;
  std::u16string rootPath_;
  ItemIdList root_;
  ItemIdList chosen_;
  std::u16string path_;
  std::u16string displayName_;
  bool okEnabled_ = true;
};
