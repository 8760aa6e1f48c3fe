#pragma once
// The dialogs of parameter templates: Save Template asks for the name under which the current
// values are kept (offering the module's names, asking before one is replaced); Template
// Management picks a template to apply (select mode) or deletes, renames and reorders the module's
// templates (organise mode). Both work on names through the template store; the editor pages write,
// read and apply the templates themselves. User-interface thread.

#include <string>
#include <vector>

#include "controls/RestrictedEdit.h"
#include "platform/window/AfxBars.h"
#include "platform/window/AfxCtrls.h"

// Letter case ignored (simple case folding of the text's characters).
bool EqualIgnoringCase(const std::u16string& a, const std::u16string& b);

class CSaveTemplateDialog : public CDialog {
 public:
  static constexpr UINT kTemplateId = 244;
  static constexpr int kIdNames = 453;
  static constexpr uint32_t kMessageExists = 247;

  CSaveTemplateDialog(CWnd* parent, std::u16string module);
  // The chosen name after IDOK; an existing template's name keeps that template's spelling.
  std::u16string name;

  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Fill();
  void UpdateOk();
  std::u16string Typed() const;

  std::u16string module_;
  CRestrictedEdit edit_;
};

class CTemplateManagementDialog : public CDialog {
 public:
  static constexpr UINT kTemplateId = 321;
  static constexpr int kIdList = 453, kIdGrip = 455, kIdDelete = 527, kIdRename = 528, kIdExplore = 530,
                       kIdMoveUp = 1348, kIdMoveDown = 1349;
  static constexpr uint32_t kStringSelect = 697, kStringOrganize = 698;
  static constexpr uint32_t kMessageDeleteOne = 185, kMessageDeleteSeveral = 182, kMessageRenameFailed = 2402;

  CTemplateManagementDialog(CWnd* parent, std::u16string module, bool selectMode);
  // Select mode, after IDOK: the row chosen (the order of ListTemplates), -1 for none.
  int selectedIndex = -1;
  bool HasChanged() const { return changed_; }
  // The rows' names in the list's order.
  std::vector<std::u16string> RowNames() const;
  // The settings key of the dialog's size (below the application's settings key).
  std::u16string SizeKey() const;

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // What the buttons do (also for tests).
  void Delete();
  void Rename();
  void MoveUp();
  void MoveDown();
  void Explore();

 private:
  void Fill();
  void UpdateButtons();
  void Layout(int width, int height);
  void SetChanged();
  void SwapRows(int a, int b);
  std::vector<int> SelectedRows() const;
  // TRUE takes the edited text.
  BOOL EndLabelEdit(int row, const char16_t* text);
  void SaveSize();

  std::u16string module_;
  bool selectMode_;
  bool changed_ = false;
  CListCtrl list_;
  CRestrictedEdit labelEdit_;
  SIZE minSize_{0, 0};
  int buttonMargin_ = 0;  // right edge of the dialog to the buttons' right edge
  int listBottomMargin_ = 0;
  int buttonsLeftGap_ = 0;  // the buttons' left edge to the list's right edge
  std::u16string title_;
};
