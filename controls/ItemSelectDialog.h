#pragma once
// The program's resizable modal picker: a list of objects with a toolbar switching the list's
// view mode, OK, Cancel and a size grip. The highlighted item is applied at once as a preview; the
// starting value is put back before the dialog ends, and the caller applies the chosen value
// itself (as one undoable command). Size, sort column, column widths and view mode are kept per
// caption in the application's settings. What the list holds and what applying a value means come
// from a subclass. User-interface thread only.

#include <cstdint>
#include <string>

#include "controls/KitViews.h"
#include "model/TesselValue.h"
#include "platform/window/AfxBars.h"
#include "platform/window/AfxCmd.h"

// Resources of the dialog (in the kit's module).
constexpr UINT kItemSelectTemplate = 9000;
constexpr UINT kItemSelectList = 9001;
constexpr UINT kItemSelectGrip = 9002;  // also the grip's bitmap
constexpr UINT kItemSelectToolbar = 9003;
constexpr UINT kItemSelectLabel = 9004;
// The view-mode commands and their string resources (status text, then the tip after a newline).
constexpr UINT ID_VIEW_SMALLICON = 59408;
constexpr UINT ID_VIEW_LARGEICON = 59409;
constexpr UINT ID_VIEW_LIST = 59410;
constexpr UINT ID_VIEW_DETAILS = 59411;
constexpr UINT ID_VIEW_LINEUP = 59412;
constexpr UINT ID_VIEW_BYNAME = 59413;

// The dialog's toolbar: while visible, it shows its commands' state against its parent (the
// dialog) at every idle turn.
class CObjectToolbar : public CToolBar {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Runs the update pass of every button against `target`.
  void UpdateButtons(CCmdTarget* target);
};

class CItemSelectDialog : public CDialog {
 public:
  CItemSelectDialog(CWnd* parent, UINT captionId, UINT labelId);
  // The caption and the list's label given as texts (strings of another module).
  CItemSelectDialog(CWnd* parent, std::u16string caption, std::u16string label);
  ~CItemSelectDialog() override;

  // The modal loop; the main window is repainted at once after it.
  INT_PTR DoModal() override;

  // The dialog's result: the current choice before it runs, the chosen item's value after OK.
  TesselValue value;

  // The list view and its header (valid while the dialog exists).
  HWND List() const { return list_; }
  CSortedHeaderCtrl& Header() { return header_; }
  CObjectToolbar& Toolbar() { return toolbar_; }
  const TesselValue& StartValue() const { return startValue_; }
  SIZE MinimumSize() const { return minimum_; }
  bool Ready() const { return ready_; }

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  // Inserts the columns and items into the list view.
  virtual void FillList() = 0;
  // Applies a value (the preview, and the restore of the starting value).
  virtual void ApplyValue(const TesselValue& value) = 0;
  // Sorts the list and shows the sort arrow in the header.
  virtual void SortByColumn(int column, bool ascending) = 0;
  // The value an item of the list stands for.
  virtual TesselValue GetItemValue(int item) = 0;

 private:
  // "Settings\<caption>\".
  std::u16string SettingsSection() const;
  UINT ReadSetting(const std::u16string& entry, UINT fallback) const;
  void WriteSetting(const std::u16string& entry, UINT value) const;
  void Layout(int cx, int cy);
  void SaveSelection();
  void SaveGeometry();
  void SetViewMode(UINT command);
  void UpdateViewModes();
  HBITMAP MakeGrip() const;
  LRESULT HandleNotify(NMHDR* header);

  UINT captionId_ = 0;
  UINT labelId_ = 0;
  std::u16string captionText_;
  std::u16string labelText_;
  std::u16string caption_;
  TesselValue startValue_;
  HWND list_ = nullptr;
  CSortedHeaderCtrl header_;
  CObjectToolbar toolbar_;
  HBITMAP grip_ = nullptr;
  SIZE minimum_{};
  int rightMargin_ = 0;
  int bottomMargin_ = 0;
  SIZE gripSize_{};
  bool ready_ = false;
};
