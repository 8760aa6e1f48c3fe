#pragma once
// The list of a bridge's children: columns, rows, sort order and edit rules come from the bridge.
// The control sorts by header clicks (the header shows the arrow), remembers the column widths in
// the bridge when it leaves it, edits names in place and other columns through a cell editor, and
// draws each row's icon from the row's bridge. CTesselListCtrlView hosts it on a list view's own
// window. User-interface thread only.

#include "browser/DropListView.h"
#include "controls/KitViews.h"
#include "controls/RestrictedEdit.h"
#include "platform/window/AfxCtrls.h"

class CTesselUiBridge;
class TesselNode;

class CTesselListCtrl : public CListCtrl {
 public:
  static constexpr int kRememberedColumns = 10;
  // Widths at or below this are not taken back from a bridge (never stored, or squeezed shut).
  static constexpr int kMinimumRememberedWidth = 10;

  CTesselListCtrl();
  ~CTesselListCtrl() override;

  // Takes over `window` (a list view): styles, header, image lists. `host` is the window object
  // whose default procedure the control's own handling falls back on (null: this object's).
  void AttachToWindow(HWND window, CWnd* host = nullptr);
  // Lets go of the window without destroying it.
  void ReleaseWindow();

  // Switches the listed bridge (null detaches); the old bridge keeps the column widths.
  void AttachBridge(CTesselUiBridge* bridge);
  CTesselUiBridge* GetBridge() const { return bridge_; }
  // Refills the rows from the bridge and sorts them.
  void Refill();
  // Sorts the rows again by the header's column and direction.
  void Resort();
  // Opens the cell editor over one cell; null when that is not possible.
  CInPlaceEdit* BeginColumnEdit(int row, int column);
  CInPlaceEdit* GetColumnEditor() const { return columnEditor_; }
  TesselNode* GetRowNode(int row) const;
  CTesselUiBridge* GetRowBridge(int row) const;
  int FindNodeRow(const TesselNode* node) const;
  // The row context menu, the "ListView Space" menu (no row) or the file dialog's row menu.
  void ShowContextMenu(CWnd* owner, POINT screen, bool fileDialogMenu);
  // Stores the current column widths into the bridge.
  void StoreColumnWidths();
  // The cell under a client point in report view: true with the row and column.
  bool CellFromPoint(POINT client, int* row, int* column) const;
  CSortedHeaderCtrl& Header() { return header_; }

  // The control's own handling of a message (or of a notification it sent, reflected back to
  // it); false when it leaves the message to the default procedure.
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  bool HandleReflectedNotify(NMHDR* header, LRESULT* result);

  // Hosted on its own window (not inside a list view): the same handling.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 protected:
  // The frame's bridge of a node (null when the frame keeps none).
  CTesselUiBridge* BridgeOf(const TesselNode* node) const;
  void OnColumnClick(int column);
  LRESULT OnBeginLabelEdit(NMLVDISPINFOW* di);
  LRESULT OnEndLabelEdit(NMLVDISPINFOW* di);
  void OnCustomDraw(NMLVCUSTOMDRAW* cd, LRESULT* result);
  void OnEditLabel(CTesselUiBridge* bridge);
  void OnButtonUp(POINT client);

  LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

  CWnd* host_ = nullptr;
  HIMAGELIST large_ = nullptr;
  HIMAGELIST small_ = nullptr;
  CSortedHeaderCtrl header_;
  CRestrictedEdit renameEdit_;
  CTesselUiBridge* bridge_ = nullptr;
  CInPlaceEdit* columnEditor_ = nullptr;
  // The press that may end as a click on a cell.
  bool pressed_ = false;
  POINT pressPoint_{0, 0};
};

// The list control as the list views create it.
class CLC : public CTesselListCtrl {};

class CTesselListCtrlView : public CDropListView {
 public:
  CTesselListCtrlView();
  ~CTesselListCtrlView() override;
  CTesselListCtrl& List() { return *list_; }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;

 protected:
  // The view's own handling; false passes the message on to the list control.
  virtual bool ViewMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual bool ViewNotify(NMHDR* header, LRESULT* result);

 private:
  CTesselListCtrl* list_;
};
