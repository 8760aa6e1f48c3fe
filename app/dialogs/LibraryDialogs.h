#pragma once
// The library update dialogs: Update Library chooses the folders the library index covers (the
// machine's local file systems and the folders already indexed, plus any the user adds) and can
// clear the index; one progress dialog per chosen folder runs its indexing pass on the index's own
// thread and polls it. RunLibraryUpdate is the whole Update Library command. User-interface thread.

#include <string>
#include <vector>

#include "controls/FolderDialog.h"
#include "platform/window/AfxBars.h"
#include "platform/window/AfxCtrls.h"

class VTesselLibIndex;

// The places offered for indexing on this machine: the home folder and the mount points of local
// file systems (not proc, sysfs, tmpfs and their kin, nor "/" itself: a new library would index
// the whole system). `mountTable` is the text of /proc/self/mountinfo.
std::vector<std::u16string> LocalLibraryLocations(const std::string& mountTable, const std::u16string& home);
// The running system's mount table (/proc/self/mountinfo).
std::string ReadMountTable();
// Whether a folder may be added: it exists and lies on a local file system of the table.
bool IsLocalFolder(const std::u16string& folder, const std::string& mountTable);
// The same path written one way: no trailing slash (but "/"), "." and ".." resolved.
std::u16string NormalLocation(const std::u16string& path);

class CLibraryUpdateDialog : public CDialog {
 public:
  static constexpr UINT kTemplateId = 107;
  static constexpr int kIdAdd = 433, kIdClear = 435, kIdList = 437;
  static constexpr uint32_t kMessageClear = 193;

  // `locations`: the places of this machine (null: LocalLibraryLocations of the running system).
  CLibraryUpdateDialog(CWnd* parent, VTesselLibIndex* index, const std::vector<std::u16string>* locations = nullptr);
  // After IDOK: the checked locations in list order.
  std::vector<std::u16string> checkedLocations;
  // Set when the index was cleared (also when the dialog is then cancelled).
  bool libraryCleared = false;

  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  // Adds a location, checked; one already listed is only checked and shown (no second row, whose
  // pass would fail and stop the passes after it). False for an empty one.
  bool AddLocation(const std::u16string& folder);
  std::vector<std::u16string> Rows() const;
  void ClearLibrary();

 protected:
  // The folder picker (the tests answer it); empty when cancelled.
  virtual std::u16string BrowseForFolder();

 private:
  void UpdateOk();
  VTesselLibIndex* index_;
  std::vector<std::u16string> locations_;
  CListCtrl list_;
};

// The folder picker of "Add Location...": OK only for a local folder.
class CLibraryUpdateBrowseDialog : public CFolderDialog {
 public:
  static constexpr uint32_t kTitle = 1250;
  explicit CLibraryUpdateBrowseDialog(CWnd* owner);
  void OnInitialized() override;
  void OnSelChanged(const ItemIdList& item) override;
};

class CLibraryUpdateProgressDlg : public CDialog {
 public:
  static constexpr UINT kTemplateId = 376;
  static constexpr int kIdBar = 439, kIdStatus = 441;
  static constexpr UINT_PTR kPollTimer = 1;
  static constexpr uint32_t kStringStarting = 1248, kStringFailed = 1249;

  CLibraryUpdateProgressDlg(CWnd* parent, VTesselLibIndex* index, std::u16string location);
  BOOL OnInitDialog() override;
  void OnCancel() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // One poll of the index (the timer's work).
  void Poll();
  int StatusTextChanges() const { return statusChanges_; }

 private:
  VTesselLibIndex* index_;
  std::u16string location_;
  std::u16string shown_;
  int statusChanges_ = 0;
};

// The Update Library command: the dialog, then one pass per checked location in list order,
// stopping at the first that does not end by itself. True when the library node must be rebuilt
// (a pass ran to its end, or the index was cleared); `finished` gets the locations indexed.
bool RunLibraryUpdate(CWnd* parent, VTesselLibIndex* index, std::vector<std::u16string>* finished = nullptr);
