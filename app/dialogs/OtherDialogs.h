#pragma once
// The application's small dialogs: the About box, the open-file dialog with audition, the category
// filter and category edit dialogs, and the Store Multisetup dialog. Each is modal and lives on the
// caller's stack: the caller presets the input fields, runs it and reads the result fields.
// User-interface thread.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "controls/DibView.h"
#include "controls/MciAudioPlayer.h"
#include "controls/RestrictedEdit.h"
#include "platform/window/AfxBars.h"
#include "platform/window/AfxCtrls.h"
#include "platform/window/AfxDialogs.h"

// The version text up to (not including) its second '.'; the whole text without a second '.'.
std::u16string ShortVersion(const std::u16string& version);
// The index of the entry to preselect for `current`: the entry equal to it (letter case counts),
// else the first that begins with it (letter case ignored); -1 for none or an empty `current`.
int PreselectIndex(const std::vector<std::u16string>& entries, const std::u16string& current);

class CAboutBox : public CDibDialog {
 public:
  static constexpr UINT kTemplateId = 100;
  static constexpr uint32_t kBackground = 158;
  static constexpr int kIdBuild = 438, kIdCredits = 434;
  static constexpr uint32_t kMessageBuild = 131, kMessageCredits = 149, kStringTitle = 57344;
  static constexpr UINT_PTR kScrollTimer = 11022004;

  CAboutBox();
  // The version text shown (the module's "FileVersion"; empty without a version record).
  const std::u16string& VersionText() const { return version_; }
  bool Scrolling() const { return scrollTimer_ != 0; }
  // One step of the credits' scroll (Ctrl+OK starts it).
  void ScrollStep();

 protected:
  BOOL OnInitDialog() override;
  BOOL OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  static DialogTemplate Template();
  std::u16string version_;
  UINT_PTR scrollTimer_ = 0;
};

// The open-file dialog of the instrument's Import command, with an audition area: Play, Stop and
// Autoplay (kept at once as the setting "Autoplay").
class CAudioFileDialog : public CFileDialog {
 public:
  static constexpr UINT kExtraTemplateId = 448;
  static constexpr int kIdPlay = 649, kIdStop = 651, kIdAutoplay = 1333;

  CAudioFileDialog(BOOL open, LPCWSTR defExt, LPCWSTR fileName, DWORD flags, LPCWSTR filter, CWnd* parent,
                   std::unique_ptr<MciAudioPlayer> player = nullptr);
  INT_PTR DoModal() override;
  BOOL OnInitDialog() override;
  void OnFileNameChange() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  MciAudioPlayer& Player() { return *player_; }

 private:
  void UpdateButtons();
  std::unique_ptr<MciAudioPlayer> player_;
};

class CCategoryFilterDialog : public CDialog {
 public:
  static constexpr UINT kTemplateId = 404;
  static constexpr int kIdList = 666;
  static constexpr uint32_t kStringAll = 676;

  CCategoryFilterDialog(CWnd* parent, std::set<std::u16string> categories);
  // In: the current filter (empty: none). Out after IDOK: the new filter.
  std::u16string filter;

  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  std::set<std::u16string> categories_;
  std::u16string original_;
  bool touched_ = false;
};

class CEditCategoriesDialog : public CDialog {
 public:
  static constexpr UINT kTemplateId = 337;
  static constexpr int kIdCombo = 592;
  static constexpr int kMaxLength = 32;

  CEditCategoriesDialog(CWnd* parent, std::set<std::u16string> categories);
  // In: the current category. Out after IDOK: the category text.
  std::u16string category;

  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  std::set<std::u16string> categories_;
  std::u16string original_;
  bool touched_ = false;
};

struct MultisetupListEntry {
  int number = 0;
  std::u16string name;
};

class CSaveMultisetupDialog : public CDialog {
 public:
  static constexpr UINT kTemplateId = 362;
  static constexpr int kIdNumber = 594, kIdName = 595, kIdList = 596, kIdSpin = 597;
  static constexpr uint32_t kIcon = 152;

  CSaveMultisetupDialog(CWnd* parent, std::vector<MultisetupListEntry> multisetups);
  ~CSaveMultisetupDialog() override;
  // Out after IDOK: the number (0..32767) and the name; -1 before the user chose.
  int number = -1;
  std::u16string name;

  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  std::vector<MultisetupListEntry> multisetups_;
  CRestrictedEdit numberEdit_;
  CListCtrl list_;
  HIMAGELIST images_ = nullptr;
};
